#pragma once

#include "CallHistory.h"
#include "Contact.h"
#include "KTNumberSummaryViewController.h"
#include "KTSurfaceID.h"
#include "PhoneSearchResult.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class CallHistoryViewController;
class KTDialKey;
class KTPhoneStatusBand;
class KTSurfaceHost;
class LayoutBox;
class OverlayBackdrop;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace KTPhoneKit {
class KTTextLine;
}

// The phone surface: registration band, dial area (search, results, dial pad), recent calls with
// their AI summaries, the call page with the in-call view and a panel about the other party, a
// detail pane hosting another surface or a number's recent activity, and a dimmed backdrop for the
// call windows' overlays. Every user request leaves it as a signal; it places no call itself.
class KTPhoneViewController : public QWidget
{
    Q_OBJECT
public:
    explicit KTPhoneViewController(QWidget *parent = nullptr);
    ~KTPhoneViewController() override;

    // Hooks the application controller installs right after construction.
    std::function<QWidget *()> sideCarProvider;
    std::function<void()> sideCarUndockedHandler;
    std::function<QWidget *()> callViewProvider;

    // Frame.
    void setOnCall(bool onCall);
    bool isOnCall() const { return m_onCall; }
    void restoreCallView();
    bool presentCallOverlay(QWidget *overlay);
    bool dismissCallOverlay(QWidget *overlay);
    void dismissAllCallOverlays();
    void dockSideCar();
    void undockSideCar();

    // Status band and dial area.
    void setRegistrationStatus(int state, const QString &extension);
    // The hosted service did not answer: the band says so beside the registration state.
    void setServiceUnavailable(bool unavailable);
    QString statusBandText() const;
    void callFromSearchField();
    // Empties the dial field and its results (the session that typed them has ended).
    void clearDialField();
    void appendToSearch(const QString &text);
    void deleteLastCharacter();
    void setKeypadMode(bool on);
    bool layoutKeypad(const QRect &area);
    void selectResultRow(int row);
    int selectedResultRow() const;

    // Search, rows and their actions.
    void runSearch();
    void reloadSearchResults();
    QWidget *pickerRowWidget(int index);
    void showResultMenu(int row);
    void performResultAction(const QString &kind, const PhoneSearchResult &result);
    const QList<PhoneSearchResult> &searchResults() const { return m_results; }
    // Actions a result offers, in the row's button order (contact, message, video, call).
    static QStringList offeredActions(const PhoneSearchResult &result);

    // Recents and detail pane.
    void reloadCallHistory();
    void showDetailSurface(const KTSurfaceID &surfaceID);
    void closeDetailSurface();
    void showRecentActivity(const QString &number, const QString &name);
    void setDetailPaneVisible(bool visible);
    QString detailSurfaceID() const;

    // Call context panel.
    void setCallContextNumber(const QString &number);
    QString callContextNumber() const { return m_contextNumber; }
    QString callContextHandle() const { return m_contextHandle; }

    // Call summaries of the recents.
    void startSummaryPolling();
    void scheduleSummaryPoll();
    void fetchSummariesForCalls(const QList<CallHistoryPtr> &calls);
    int summaryPollAttempt() const { return m_pollAttempt; }
    QTimer *summaryPollTimer() const { return m_pollTimer; }
    static int summaryPollPauseMs(int attempt);

    // Read by tests.
    QSplitter *outerSplitter() const { return m_outerSplitter; }
    QSplitter *innerSplitter() const { return m_innerSplitter; }
    QSplitter *idleSplitter() const { return m_idlePage; }
    QStackedWidget *pageStack() const { return m_pageStack; }
    QWidget *detailPane() const { return m_detailPane; }
    QWidget *sideCarColumn() const { return m_sideCarColumn; }
    QWidget *callPage() const;
    QWidget *contextPanel() const;
    QWidget *backdrop() const;
    QWidget *dialArea() const;
    QWidget *recentsArea() const;
    QWidget *statusBand() const;
    QLabel *statusLabel() const { return m_statusLabel; }
    QLabel *headingLabel() const { return m_heading; }
    QLabel *recentsHeader() const { return m_recentsHeader; }
    QLineEdit *searchField() const { return m_searchField; }
    QPushButton *callButton() const { return m_callButton; }
    QListWidget *resultsList() const { return m_resultsList; }
    QLabel *emptyStateLabel() const { return m_emptyState; }
    QWidget *keypad() const { return m_keypad; }
    QWidget *modeRow() const { return m_modeRow; }
    QToolButton *keypadModeButton() const { return m_keypadModeButton; }
    const QList<KTDialKey *> &dialKeys() const { return m_dialKeys; }
    KTDialKey *callKey() const { return m_callKey; }
    KTDialKey *deleteKey() const { return m_deleteKey; }
    QTimer *searchTimer() const { return m_searchTimer; }
    QTimer *longPressTimer() const { return m_longPressTimer; }
    CallHistoryViewController *historyList() const { return m_historyList; }
    KTSurfaceHost *detailHost() const { return m_detailHost; }
    KTNumberSummaryViewController *recentActivity() const { return m_recentActivity; }
    KTPhoneKit::KTTextLine *contextTitle() const { return m_contextTitle; }
    QLabel *contextDetailLabel() const { return m_contextDetail; }
    QLabel *contextNoMatchLabel() const { return m_contextNoMatch; }
    QToolButton *switchToVideoButton() const { return m_videoButton; }
    QToolButton *openContactButton() const { return m_openContactButton; }
    QToolButton *addNoteButton() const { return m_addNoteButton; }

    // Tests hear the beep of a call that cannot be placed through this hook.
    static void setBeepHookForTesting(std::function<void()> beep);

Q_SIGNALS:
    void didRequestCallToNumber(const QString &number);
    void didRequestOpenContactForNumber(const QString &number);
    void didRequestOpenContact(const Contact &contact);
    void didRequestAddNoteForNumber(const QString &number);
    void didRequestVideoWithHandle(const QString &handle);
    void didRequestMessageForNumber(const QString &number, const QString &handle);
    void didRequestPromoteSurface(const KTSurfaceID &surfaceID);
    void didRequestIntelligenceForNumber(const QString &number);
    void callOverlayDismissed(QWidget *overlay);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Frame.
    void applySideCarPaneWidth();
    void applyDetailPaneWidth();
    void applyDefaultIdleSplit();
    void setSplitterSizes(QSplitter *splitter, const QList<int> &sizes);
    void updateContextPanelVisibility();
    void insertCallView(QWidget *view);
    bool hasCallOverlay(QWidget *overlay) const;
    void layoutCallOverlays();
    void updateSideCarDockVisibility();
    void applyAppearance();

    // Dial area.
    void buildDialArea();
    void buildKeypad();
    void layoutDialArea();
    void scheduleSearch();
    void dialKeyClicked(KTDialKey *key);
    void zeroLongPressed();
    void updateStatusBand();
    static void beep();

    // Rows.
    void rowDoubleClicked(int index);

    // Recents and detail pane.
    void buildHistoryArea();
    void layoutRecentsArea();
    void ensureDetailHost();

    // Context panel.
    void buildContextPanel();
    void refreshCallContext();
    void refreshCallContextForExtension(const QString &extension, const QString &number);
    void layoutContextPanel();
    void styleContextButtons();

    // Frame members.
    QSplitter *m_outerSplitter = nullptr;
    QSplitter *m_innerSplitter = nullptr;
    QWidget *m_column = nullptr;
    QWidget *m_detailPane = nullptr;
    QWidget *m_sideCarColumn = nullptr;
    KTPhoneStatusBand *m_statusBand = nullptr;
    QLabel *m_statusLabel = nullptr;
    QStackedWidget *m_pageStack = nullptr;
    QSplitter *m_idlePage = nullptr;
    LayoutBox *m_callPage = nullptr;
    QPointer<QWidget> m_callView;
    LayoutBox *m_contextPanel = nullptr;
    QPointer<QWidget> m_dockedSideCar;
    OverlayBackdrop *m_backdrop = nullptr;
    QList<QPointer<QWidget>> m_callOverlays;
    bool m_onCall = false;
    bool m_idleSplitInitialised = false;
    bool m_programmaticResize = false;

    // Dial area members.
    LayoutBox *m_dialArea = nullptr;
    QLabel *m_heading = nullptr;
    QLineEdit *m_searchField = nullptr;
    QPushButton *m_callButton = nullptr;
    QWidget *m_modeRow = nullptr;
    QToolButton *m_searchModeButton = nullptr;
    QToolButton *m_keypadModeButton = nullptr;
    QListWidget *m_resultsList = nullptr;
    QLabel *m_emptyState = nullptr;
    QTimer *m_searchTimer = nullptr;
    QWidget *m_keypad = nullptr;
    QList<KTDialKey *> m_dialKeys;
    KTDialKey *m_callKey = nullptr;
    KTDialKey *m_deleteKey = nullptr;
    QTimer *m_longPressTimer = nullptr;
    bool m_keypadMode = false;
    bool m_zeroLongPressed = false;
    int m_registrationState = 0;
    QString m_ownExtension;
    bool m_serviceUnavailable = false;

    // Search.
    QList<PhoneSearchResult> m_results;

    // Recents and detail pane.
    LayoutBox *m_recentsArea = nullptr;
    QLabel *m_recentsHeader = nullptr;
    CallHistoryViewController *m_historyList = nullptr;
    KTSurfaceHost *m_detailHost = nullptr;
    QPointer<KTNumberSummaryViewController> m_recentActivity;
    // The detail pane is open (showing a surface or a summary). Too narrow for both side by side,
    // the column and the pane take turns: voicemail, the pane's default, gives way to the column,
    // and what the user opened there takes the whole width until it is closed.
    bool m_detailOpen = false;
    bool detailTakesTurns() const;

    // Context panel.
    QString m_contextNumber;
    QString m_contextHandle;
    Contact m_matchedContact;
    bool m_contactMatched = false;
    KTPhoneKit::KTTextLine *m_contextTitle = nullptr;
    QLabel *m_contextDetail = nullptr;
    QLabel *m_contextNoMatch = nullptr;
    QToolButton *m_videoButton = nullptr;
    QToolButton *m_openContactButton = nullptr;
    QToolButton *m_addNoteButton = nullptr;

    // Summary polling.
    QPointer<QTimer> m_pollTimer;
    int m_pollAttempt = 0;
};
