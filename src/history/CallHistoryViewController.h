#pragma once

#include "CallHistory.h"
#include "CallHistoryRowLayout.h"

#include <QHash>
#include <QPoint>
#include <QSet>
#include <QVariantMap>
#include <QWidget>

class CallHistoryListModel;
class KTLoadStateView;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace KTPhoneKit {
class KTTextLine;
}

// The call log screen: the shell's "callhistory" surface, and the phone screen's list of recent
// calls (header hidden, compact rows, hover buttons and call summaries). Every user request leaves
// it as a signal. The rows are a list model painted by a delegate: a change of the log changes
// only the rows it touches, and only the rows on screen are ever laid out for painting.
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
    const QList<CallHistoryPtr> &shownRecords() const;
    QListView *listView() const { return m_listView; }
    CallHistoryListModel *listModel() const { return m_model; }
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

    // Height of a shown record's row: the base height and its summary's.
    int rowHeight(const CallHistoryPtr &record) const;
    // What row `row` of the list shows and where, at a size (hovered as the pointer is now).
    CallHistoryRowLayout rowLayout(int row, const QSize &size);
    // The same for a record at a row number and size; may start the number's contact search.
    CallHistoryRowLayout layoutForRecord(const CallHistoryPtr &record, int row, const QSize &size, bool hovered);
    // The row under the pointer (-1 for none) and its hover buttons, in order, while shown.
    int hoveredRow() const { return m_hoveredRow; }
    QList<QToolButton *> shownHoverButtons() const;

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
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setupUI();
    void refreshButtonPressed();
    void scheduleReload();
    void scheduleMatchRefresh();
    void sendQueuedLookups();
    void lookUpNumber(const QString &key);
    void relayoutRows();
    void rebuildAllRows();
    void followViewportWidth();
    void useUniformRowsWhenEqual();
    void setHoveredRow(int row);
    void hoverAtCursor();
    void placeHoverButtons();
    void dropHoverButtons();
    int baseRowHeight() const { return m_headerHidden ? 38 : 70; }

    QWidget *m_headerBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QStackedWidget *m_pageStack = nullptr;
    QListView *m_listView = nullptr;
    CallHistoryListModel *m_model = nullptr;
    QLabel *m_emptyLabel = nullptr;
    // The manager's revision of the shown records (0: none shown yet).
    quint64 m_shownRevision = 0;
    // Date texts of the rows for the local day [m_dayStartMs, m_dayEndMs): converting a time to
    // local time per row and paint costs more than the rest of a row's layout.
    QString dateLabel(const QDateTime &date);
    qint64 m_dayStartMs = 0;
    qint64 m_dayEndMs = 0;
    QHash<qint64, QString> m_dateLabels;
    QHash<QString, QVariantMap> m_matchCache;
    QSet<QString> m_pendingLookups;
    QStringList m_queuedLookups; // searches to send after the paint that asked for them
    QHash<QString, QString> m_summaries;
    bool m_headerHidden = false;
    bool m_reservesStatusArea = false;
    int m_lastViewportWidth = 0;
    // A rebuild asked for while one runs (a contact search that answers at once) is queued.
    bool m_rebuilding = false;
    bool m_reloadQueued = false;
    // Contact answers only change what rows show: gathered into one repaint per event-loop turn.
    bool m_matchRefreshQueued = false;
    int m_hoveredRow = -1;
    // One green button per action kind, lent to the hovered row; made again on an appearance change.
    QHash<QString, QToolButton *> m_hoverButtons;
    // Summary height per call UUID, for the width and geometry it was measured at.
    struct MeasuredSummary
    {
        QString text;
        int width = 0;
        bool compact = false;
        int height = 0;
    };
    mutable QHash<QString, MeasuredSummary> m_summaryHeights;

    // The loading and failure page over the list (CallHistoryViewControllerState.cpp): the log
    // reads as empty only once the service said so.
    void setUpLoadState();
    void loadStarted();
    void loadFinished(const QString &error);
    KTLoadStateView *m_loadState = nullptr;

public:
    KTLoadStateView *loadState() const { return m_loadState; }
};
