#pragma once

#include "CallHistory.h"

#include <QHash>
#include <QPoint>
#include <QSet>
#include <QVariantMap>
#include <QWidget>

class KTLoadStateView;
class QLabel;
class QListWidget;
class QMenu;
class QStackedWidget;
class QToolButton;
class QTimer;

namespace KTPhoneKit {
class KTTextLine;
}

// The call log screen: the shell's "callhistory" surface, and the phone screen's list of recent
// calls (header hidden, compact rows, hover buttons and call summaries). Every user request leaves
// it as a signal.
class CallHistoryViewController : public QWidget
{
    Q_OBJECT
public:
    explicit CallHistoryViewController(QWidget *parent = nullptr);

    void loadCallHistory();
    void reloadData();
    QVariantMap matchInfoForNumber(const QString &number);
    void setHeaderHidden(bool hidden);
    void setReservesStatusArea(bool reserves);
    void saveWindowFrame();
    static bool restoreWindowFrame(QWidget *window);
    void rowActionClicked(const QString &kind, int row);
    void showContextMenuForRow(int row, Qt::MouseButton button, const QPoint &globalPos);
    void fillRowMenu(QMenu *menu, int row);
    int summaryTextWidth() const;
    int summaryHeight(const CallHistoryPtr &record, int width) const;

    void setSummaryState(const QString &text, const QString &callUuid);
    QList<CallHistoryPtr> uuidsAwaitingSummary() const;
    QList<CallHistoryPtr> uuidsWithoutSummaryState() const;

    bool headerHidden() const { return m_headerHidden; }
    bool reservesStatusArea() const { return m_reservesStatusArea; }
    QString summaryForUuid(const QString &uuid) const { return m_summaries.value(uuid); }
    const QList<CallHistoryPtr> &shownRecords() const { return m_shownRecords; }
    QListWidget *listWidget() const { return m_listWidget; }
    QLabel *emptyLabel() const { return m_emptyLabel; }
    QStackedWidget *pageStack() const { return m_pageStack; }
    QWidget *headerBar() const { return m_headerBar; }
    QToolButton *refreshButton() const { return m_refreshButton; }

    // Digits of a number for the contact search; a leading 1 of an 11-digit number dropped.
    static QString lookupDigits(const QString &number);
    // The row's date text: time today, "Yesterday", else the date.
    static QString callDateLabel(const QDateTime &date);
    // The one set-up of a summary text, shared by the rows and the height measurement.
    static void styleSummaryLine(KTPhoneKit::KTTextLine *line, bool compact);

Q_SIGNALS:
    void didRequestCallToNumber(const QString &number);
    void didRequestTextToNumber(const QString &number);
    void didRequestContactForNumber(const QString &number, const QString &callerName);
    void didRequestSeeAllCallsForNumber(const QString &number);
    void didRequestVideoWithHandle(const QString &handle);
    void didRequestShowContactForNumber(const QString &number, const QString &name);
    void didRequestMessageForNumber(const QString &number, const QString &handle);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setupUI();
    void refreshButtonPressed();
    void scheduleReload(int delayMs = 0);
    int baseRowHeight() const { return m_headerHidden ? 38 : 70; }

    QWidget *m_headerBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QStackedWidget *m_pageStack = nullptr;
    QListWidget *m_listWidget = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QList<CallHistoryPtr> m_shownRecords;
    QHash<QString, QVariantMap> m_matchCache;
    QSet<QString> m_pendingLookups;
    QHash<QString, QString> m_summaries;
    bool m_headerHidden = false;
    bool m_reservesStatusArea = false;
    int m_lastViewportWidth = 0;
    // A rebuild asked for while rows are being built (a contact search that answers at once) is
    // queued; contact answers that arrive while other searches are still out are gathered for a
    // short while, so a log of many new numbers costs a few rebuilds, not one per answer.
    bool m_rebuilding = false;
    QTimer *m_reloadTimer = nullptr;

    // The loading and failure page over the list (CallHistoryViewControllerState.cpp): the log
    // reads as empty only once the service said so.
    void setUpLoadState();
    void loadStarted();
    void loadFinished(const QString &error);
    KTLoadStateView *m_loadState = nullptr;

public:
    // How long contact answers are gathered while other searches are out; tests shorten it.
    static void setContactAnswerWindow(int ms);
    KTLoadStateView *loadState() const { return m_loadState; }
};
