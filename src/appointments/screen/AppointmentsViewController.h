#pragma once

#include "ApptBootBundle.h"
#include "ApptCalendarInfo.h"
#include "ApptError.h"
#include "ApptException.h"
#include "ApptGridColumn.h"
#include "ApptRangeBundle.h"
#include "KTEmbeddable.h"

#include <QDialog>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

class ApptColumnHeaderView;
class ApptDayGridView;
class ApptLabel;
class ApptMonthGridView;
class ApptSettingsViewController;
class ApptTasksPanelController;
class ApptTimeGutterView;
class ApptYearView;
class KTSocketIOClient;
class QButtonGroup;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;

// The appointments screen: the account's calendars and schedules as a day or week time grid, a
// month grid or a twelve-month year view, with a toolbar for navigation, view modes and pickers,
// and a content area that also holds the to-dos panel, a side tile and a read-only preview bar.
// Everything is placed by hand in relayout (no Qt layout). Loads go through AppointmentManager
// with the screen as context; pushes of the appointment service's real-time channel refresh it.
// The members are public so that the screen's tests can read the state they check.
// GUI thread only.
class AppointmentsViewController : public QWidget, public KTEmbeddable
{
    Q_OBJECT
public:
    enum ViewMode : int { Day = 0, Week = 1, Month = 2, Year = 3 };

    explicit AppointmentsViewController(QWidget *parent = nullptr);
    ~AppointmentsViewController() override;

    // KTEmbeddable.
    void setCompactTileMode(bool compact) override;
    QString surfaceTitle() const override;

    // Lifecycle (structure).
    void teardown();
    void saveWindowFrame();
    static bool restoreWindowFrame(QWidget *window);
    void refreshIfStale(int seconds);

    // Boot bundle, pickers, preview and settings.
    void loadAppointments();
    void applyBootBundle(const QSharedPointer<ApptBootBundle> &bundle);
    bool rebuildPickers();
    QList<QSharedPointer<ApptResource>> visibleResources() const;
    QList<qint64> columnOrderForKey(const QString &key) const;
    void syncCalendarScope();
    void calendarPickerChanged();
    void schedulePickerChanged();
    void previewCalendar(const ApptCalendarInfo &calendar);
    void endPreview();
    bool calendarScopeRejected(std::optional<qint64> calendarId, const ApptError &error);
    void toggleSettings();
    void adoptManagerBootBundle();
    void settingsDidMutate();

    // Layout and the grid's zone.
    void relayout();
    void layoutToolbar(int width, int offset);
    int layoutViewModeButtons();
    void layoutDayGrid();
    void syncHeaderAndGutter();
    void layoutPreviewBar(const QRect &rect);
    int gutterWidth() const;
    qint64 gridCalendarId() const;
    QTimeZone gridTimeZone() const;
    QTimeZone timeZoneForCalendar(qint64 id) const;
    bool zonesDiffer() const;
    void updateZoneBanner();
    void setZoneLabelText(const QString &text, bool clickable);
    void toggleMyTimes();
    void updateTimeGutter();
    void localizeToGridZone(const QSharedPointer<ApptRangeBundle> &bundle);
    int currentMinuteInGridZone() const;
    void updateNowLine();
    void startClock();

    // Range and year loading.
    void refreshPreservingScroll(bool quiet);
    void renderGrid(bool keepScroll);
    // The placeholder page with the text that says why no schedule is shown.
    void showEmptyState();
    void setContentState(int page);
    void rerenderCurrent();
    void applyYearData(const QVariant &answer);

    // Columns and month data.
    QList<QSharedPointer<ApptGridColumn>> buildGridColumns();
    QList<QSharedPointer<Appointment>> itemsForColumn(const QString &date, qint64 resourceId) const;
    QList<ApptException> blocksForColumn(qint64 resourceId, const QString &date) const;
    static QVariantList mergeOpenWindows(const QVariantList &intervals);
    static QString weekdayTitle(const QString &date);
    static QString dayNumberText(const QString &date);
    static bool isHiddenShadow(const QSharedPointer<Appointment> &appointment, const QSet<qint64> &visibleIds);
    void applyMonthGrid();
    void showFeedPopoverForBlock(const ApptException &event, const QString &date, const QRect &rect);

    // View modes, navigation and to-dos.
    void setViewMode(int mode);
    void goToToday();
    void stepDate(int direction);
    void changeViewMode(int mode);
    void viewModeComboActivated(int index);
    void openDay(const QString &date);
    void showMonth(const QString &month);
    void updateTitle();
    void setCalendarFilter(std::optional<qint64> id);
    std::optional<qint64> effectiveCalendarId() const;
    const ApptCalendarInfo *selectedCalendar() const;
    QString visibleRangeFrom() const;
    QString visibleRangeTo() const;
    void toggleTodos();
    void updateTodosButton();
    void toolbarOverflowClicked();
    void addPickerSubmenu(QMenu *menu, const QString &title, QComboBox *combo, void (AppointmentsViewController::*handler)());

    // Push refresh.
    void connectPush();
    void joinPushRoom(KTSocketIOClient *client);
    void handleApptChanged(const QVariant &payload);
    void refreshTasksSummary();

    // Sheets, popovers, the appointment editor and toasts.
    void presentSheet(QWidget *content);
    void dismissSheet();
    void closePopover();
    void showToast(const QString &text);
    void importClicked();
    void presentBlockSheetWithPreset(const QVariantMap &preset);
    void presentBookingSheetForResource(qint64 resourceId, const QVariantMap &window, const QVariantMap &preset);
    void openBookingLinkTileForResource(qint64 resourceId);
    void presentApptSheetForExisting(const QSharedPointer<Appointment> &appointment, const QVariantMap &preset);
    void showPopoverForAppointment(const QSharedPointer<Appointment> &appointment, QWidget *anchor, const QRect &rect);
    void showShadowPopoverForAppointment(const QSharedPointer<Appointment> &appointment, QWidget *anchor,
                                         const QRect &rect);
    void showBookingPopoverForBlock(const ApptException &window, const QRect &rect);
    // The people of an appointment a chat tile is opened with: the contact, then the participants,
    // each with a usable number.
    static QList<QVariantMap> chatPeopleOf(const QSharedPointer<Appointment> &appointment);

    // Moving, resizing and reordering; the screen's error alert and the two booking warnings.
    void commitMoveOfAppointment(const QSharedPointer<Appointment> &appointment, int startMinute,
                                 const QSharedPointer<ApptGridColumn> &column);
    void commitResizeOfAppointment(const QSharedPointer<Appointment> &appointment, int duration);
    void commitDateMoveOfAppointment(const QSharedPointer<Appointment> &appointment, const QString &date);
    void commitColumnReorder(int from, int to);
    void putMovePatch(const QVariantMap &patch, const QSharedPointer<Appointment> &appointment, int startMinute,
                      const std::function<void()> &rollback);
    void applyMutationBundle(const QSharedPointer<ApptRangeBundle> &bundle);
    void showApptError(const ApptError &error, const QString &title);
    void warnOutsideHoursForColumn(const QSharedPointer<ApptGridColumn> &column, int minute, const QPoint &point);
    void warnDayHasPassed(const QSharedPointer<ApptGridColumn> &column);
    static QVariantMap slotSnapshotOf(const QSharedPointer<Appointment> &appointment);
    static void restoreSlotSnapshot(const QSharedPointer<Appointment> &appointment, const QVariantMap &snapshot);

    // Confirmations and series extension.
    void confirmCancelAppointment(const QSharedPointer<Appointment> &appointment);
    void confirmCancelSeries(const QSharedPointer<Appointment> &appointment);
    void confirmLeaveAppointment(const QSharedPointer<Appointment> &appointment);
    void confirmRemoveOverlay(const ApptException &block);
    void confirmRemoveBookingWindow(const ApptException &window);
    void presentExtendSeriesForAppointment(const QSharedPointer<Appointment> &appointment);

    // Slot menu, calendar menu and booking links.
    void showSlotMenu(const QSharedPointer<ApptGridColumn> &column, int minute, const QPoint &point,
                      bool outside = false);
    void fillCalendarMenu(QMenu *menu);
    void showCalendarMenu();
    void calendarMenuNew();
    void presentCalendarEditor(const ApptCalendarInfo &calendar, bool addSchedulesMode);
    void calendarDeleted(qint64 calendarId);
    void previewAddToMenuClicked();
    void selectCreatedCalendar(const QSharedPointer<ApptBootBundle> &bundle, qint64 calendarId);
    void selectAddedCalendar(const QSharedPointer<ApptBootBundle> &bundle, qint64 calendarId);
    void resolveMyBookingLinkResource(std::function<void(const QSharedPointer<ApptResource> &)> done);
    void copyMyBookingLink();
    void shareMyBookingLink();
    // Resolves the user's schedule and runs use with it when it has a link with an address.
    void withMyBookingLink(std::function<void(AppointmentsViewController *, const QSharedPointer<ApptResource> &)> use);
    void updateBookingLinkButton();

    // Tile panel and side tiles.
    void presentTilePanel(QWidget *tile);
    void showTileWidget(QWidget *tile);
    void closeTilePanel();
    void presentContactTileForNumber(const QString &number, const QString &name);
    void presentNotesTileForNumber(const QString &number, const QString &name);
    void presentChatTileForPeople(const QList<QVariantMap> &people);
    void acceptBorrowedChatView(QWidget *chatView);
    static bool canManageCalendars(const QSharedPointer<ApptBootBundle> &bundle);

    // Toolbar.
    QWidget *toolbar = nullptr;
    QPushButton *todayButton = nullptr;
    QPushButton *previousButton = nullptr;
    QPushButton *nextButton = nullptr;
    ApptLabel *titleLabel = nullptr;
    ApptLabel *zoneLabel = nullptr;
    QWidget *viewModeBar = nullptr;
    QButtonGroup *viewModeGroup = nullptr;
    QList<QToolButton *> viewModeButtons;
    QComboBox *viewModeCombo = nullptr;
    QPushButton *moreButton = nullptr;
    QComboBox *calendarPicker = nullptr;
    QPushButton *calendarMenuButton = nullptr;
    QComboBox *schedulePicker = nullptr;
    QPushButton *todosButton = nullptr;
    QPushButton *bookingLinkButton = nullptr;
    QPushButton *importButton = nullptr;
    QPushButton *settingsButton = nullptr;

    // Content.
    QWidget *contentArea = nullptr;
    QWidget *cornerView = nullptr;
    QWidget *headerHost = nullptr;
    ApptColumnHeaderView *columnHeader = nullptr;
    QWidget *gutterHost = nullptr;
    ApptTimeGutterView *timeGutter = nullptr;
    ApptDayGridView *dayGrid = nullptr;
    QScrollArea *dayScrollArea = nullptr;
    ApptMonthGridView *monthGrid = nullptr;
    ApptYearView *yearView = nullptr;
    QScrollArea *yearScrollArea = nullptr;
    ApptLabel *placeholderLabel = nullptr;
    QPushButton *addSchedulesButton = nullptr;
    QWidget *previewBar = nullptr;
    ApptLabel *previewLabel = nullptr;
    QPushButton *previewAddButton = nullptr;
    QPushButton *previewCloseButton = nullptr;
    ApptTasksPanelController *tasksPanel = nullptr;
    ApptSettingsViewController *settingsPanel = nullptr;
    QPointer<QWidget> tilePanel;
    QPointer<QLabel> toastLabel; // created by the first toast
    QPointer<QWidget> openPopover;
    QPointer<QDialog> sheetDialog;
    QPointer<QWidget> sheetContent;

    // State.
    int viewMode = Day;
    QString currentDate;
    QSharedPointer<ApptBootBundle> bootBundle;
    QSharedPointer<ApptRangeBundle> rangeBundle;
    QString rangeFrom;
    QString rangeTo;
    qint64 rangeLoadedAt = 0;
    std::optional<qint64> calendarFilter;
    std::optional<qint64> resourceFilter;
    qint64 rejectedCalendarId = 0;
    bool previewing = false;
    ApptCalendarInfo previewedCalendar;
    bool settingsShown = false;
    bool compactToolbar = false;
    bool bookingLinkAvailable = false;
    bool calendarPickerShown = false;
    bool schedulePickerShown = false;
    bool showMyTimes = false;
    bool zoneLabelClickable = false;
    int titleWidth = 0;
    bool todosVisible = false;
    QSharedPointer<ApptTasksSummary> tasksSummary;
    QString today;
    QTimer *refreshTimer = nullptr;
    QTimer *clockTimer = nullptr;
    QTimer *toastTimer = nullptr;
    QMetaObject::Connection appStateConnection;
    bool compactTileMode = false;
    bool layingOut = false;
    quint64 fetchGeneration = 0;
    bool pushObserverInstalled = false;
    QMetaObject::Connection pushConnectObserver;
    qint64 mutationAppliedAt = 0;
    // A push that arrives this soon after the screen adopted its own change is that change's echo.
    static inline int ownChangeEchoMs = 400;
    QString lastZoneLog; // the last "zones:" line written
    bool reloadFailureNoted = false; // the toast of a failed reload was shown since the last success
    std::function<void(const QString &number, QObject *context, std::function<void(const QVariantMap &)> done)>
        contactLookup;

Q_SIGNALS:
    void didRequestCallToNumber(const QString &number);
    void didRequestTextToNumber(const QString &number);
    void didRequestContactForNumber(const QString &number);
    void didRequestSeeAllCallsForNumber(const QString &number);
    void didRequestAddNoteForNumber(const QString &number, const QString &contactName);
    void requestBorrowChatView(const QString &conversationUuid);
    void requestReturnChatView();
    void didRequestOpenChatConversation(const QString &uuid, const QString &fallbackNumber);
    void didRequestChatWithHandle(const QString &handle);
    void didRequestVideoWithHandle(const QString &handle);
    void didRequestJoinVideoRoomWithCode(const QString &code);
    void didRequestCalendarSettings();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildToolbar();
    void setupContent();
    void applyToolbarIcons();
    void appearanceDidChange();
    void clockTick();
    bool yearShown() const;
    void noteReloadFailure(const QString &message);
};
