// The appointments screen's structure: construction and wiring, settings, timers, show and hide,
// the pane interface, the window frame and teardown.
#include "AppointmentsViewController.h"

#include "ApptBlockView.h"
#include "ApptColumnHeaderView.h"
#include "ApptDayGridView.h"
#include "ApptEditSheetController.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "ApptMonthGridView.h"
#include "ApptSettingsViewController.h"
#include "ApptTasksPanelController.h"
#include "ApptTimeGutterView.h"
#include "ApptYearView.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTNotificationCenter.h"
#include "KTSettings.h"
#include "KTSocketIOClient.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

namespace {
// These strings name values in the user's stored settings. Renaming one makes the screen forget
// what was saved under the old name.
const QString kViewModeKey = QStringLiteral("AppointmentsViewMode");
const QString kTodosVisibleKey = QStringLiteral("AppointmentsTodosVisible");
const QString kWindowFrameKey = QStringLiteral("AppointmentsWindowFrame");
// teardown() removes the socket handlers by this owner name, so they have to be registered under
// the same one.
const QString kPushOwner = QStringLiteral("AppointmentsVC");

// The preview bar's tint is a resolved colour: it is taken again after every appearance switch.
void tintPreviewBar(QWidget *bar)
{
    if (!bar)
        return;
    // Starting from the application palette keeps the other colours in step with the current
    // appearance; just the window colour is replaced.
    QPalette palette = QGuiApplication::palette();
    const QColor tint = apptColorWithAlpha(apptColor(ApptColorRole::Accent), 0.12);
    // All three groups get the tint, so the bar looks the same when the window loses focus or the
    // bar is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, tint);
    bar->setPalette(palette);
}

// Focus by Tab only, so a click on the toolbar does not take the keyboard focus from the view in
// use. Buttons created with empty text get their icon in applyToolbarIcons(), and the tool tip is
// then the one text that names them.
QPushButton *toolbarButton(const QString &text, QWidget *parent, const QString &toolTip = {})
{
    auto *button = new QPushButton(text, parent);
    button->setFocusPolicy(Qt::TabFocus);
    if (!toolTip.isEmpty())
        button->setToolTip(toolTip);
    return button;
}
} // namespace

// The order matters: the view mode is read before buildToolbar(), which uses it to check a button,
// and relayout() comes last because the widgets it arranges must exist. The timers are just set up
// here. The two repeating ones run while the screen is shown.
AppointmentsViewController::AppointmentsViewController(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Appointments"));
    resize(980, 640);
    setAutoFillBackground(true);

    viewMode = KTSettings::intValue(kViewModeKey, 0);
    // The stored number is later used as an index into the view mode buttons, so a value out of
    // range has to be replaced before the toolbar is built.
    if (viewMode < Day || viewMode > Year)
        viewMode = Day;

    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(60000);
    // The timer ticks each minute but reloads only data that is at least a minute old. If
    // something else reloaded 20 seconds after the last tick, the next tick finds an age of 40
    // seconds and skips, and the one after it reloads at 100.
    connect(refreshTimer, &QTimer::timeout, this, [this] { refreshIfStale(60); });
    clockTimer = new QTimer(this);
    clockTimer->setInterval(60000);
    connect(clockTimer, &QTimer::timeout, this, &AppointmentsViewController::clockTick);
    toastTimer = new QTimer(this);
    // Single shot: starting it again while a toast is showing restarts the four seconds, so a new
    // message gets its full time.
    toastTimer->setSingleShot(true);
    toastTimer->setInterval(4000);
    connect(toastTimer, &QTimer::timeout, this, [this] {
        if (toastLabel)
            toastLabel->hide();
    });

    buildToolbar();
    setupContent();
    applyToolbarIcons();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this,
            &AppointmentsViewController::appearanceDidChange);
    relayout();
}

AppointmentsViewController::~AppointmentsViewController()
{
    // A sheet's dialog belongs to the top-level window and may outlive the screen: close it (and
    // the popover) now, so that nothing they show acts for a screen that is gone.
    dismissSheet();
    closePopover();
    teardown();
    // Needed when the screen is destroyed without a hide event before it; hideEvent() otherwise
    // has already cleared the connection.
    if (appStateConnection)
        disconnect(appStateConnection);
}

// Creates the toolbar's widgets and connects them, but gives them no positions. Those that start
// hidden depend on data or width that is not known yet.
void AppointmentsViewController::buildToolbar()
{
    toolbar = new QWidget(this);
    todayButton = toolbarButton(QStringLiteral("Today"), toolbar);
    connect(todayButton, &QPushButton::clicked, this, &AppointmentsViewController::goToToday);
    previousButton = toolbarButton(QString(), toolbar, QStringLiteral("Previous"));
    connect(previousButton, &QPushButton::clicked, this, [this] { stepDate(-1); });
    nextButton = toolbarButton(QString(), toolbar, QStringLiteral("Next"));
    connect(nextButton, &QPushButton::clicked, this, [this] { stepDate(1); });
    titleLabel = new ApptLabel(QString(), 20, 300, ApptColorRole::PrimaryText, toolbar);
    zoneLabel = new ApptLabel(QString(), 11, 400, ApptColorRole::SecondaryText, toolbar);

    viewModeBar = new QWidget(toolbar);
    viewModeGroup = new QButtonGroup(this);
    viewModeGroup->setExclusive(true);
    const QStringList names{QStringLiteral("Day"), QStringLiteral("Week"), QStringLiteral("Month"),
                            QStringLiteral("Year")};
    for (int i = 0; i < names.size(); ++i) {
        auto *button = new QToolButton(viewModeBar);
        button->setText(names[i]);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setAutoRaise(false);
        // The button's id is its index and equals the view mode value, so idClicked can pass it
        // straight to changeViewMode(). The names must stay in the order of the modes.
        viewModeGroup->addButton(button, i);
        viewModeButtons.append(button);
    }
    viewModeButtons[viewMode]->setChecked(true);
    // idClicked comes from user clicks and not from setChecked(), so code can update the checked
    // button without starting a mode change.
    connect(viewModeGroup, &QButtonGroup::idClicked, this, &AppointmentsViewController::changeViewMode);
    layoutViewModeButtons();

    // A second control for the same choice, with the items in the same order, so its index is the
    // view mode as well. Its activated signal also reports user choices alone, which keeps
    // setCurrentIndex() quiet.
    viewModeCombo = new QComboBox(toolbar);
    viewModeCombo->addItems(names);
    viewModeCombo->setCurrentIndex(viewMode);
    viewModeCombo->hide();
    connect(viewModeCombo, &QComboBox::activated, this, &AppointmentsViewController::viewModeComboActivated);

    moreButton = toolbarButton(QString(), toolbar, QStringLiteral("More"));
    moreButton->hide();
    connect(moreButton, &QPushButton::clicked, this, &AppointmentsViewController::toolbarOverflowClicked);

    calendarPicker = new QComboBox(toolbar);
    calendarPicker->hide();
    connect(calendarPicker, &QComboBox::activated, this, &AppointmentsViewController::calendarPickerChanged);
    calendarMenuButton =
        toolbarButton(QString(), toolbar, QStringLiteral("Edit calendar, add schedules, new calendar"));
    calendarMenuButton->hide();
    connect(calendarMenuButton, &QPushButton::clicked, this, &AppointmentsViewController::showCalendarMenu);
    schedulePicker = new QComboBox(toolbar);
    schedulePicker->hide();
    connect(schedulePicker, &QComboBox::activated, this, &AppointmentsViewController::schedulePickerChanged);

    todosButton = toolbarButton(QStringLiteral("✓ To-Dos"), toolbar);
    connect(todosButton, &QPushButton::clicked, this, &AppointmentsViewController::toggleTodos);
    bookingLinkButton = toolbarButton(QStringLiteral("Booking link"), toolbar,
                                      QStringLiteral("Copy or send the schedule's booking link"));
    bookingLinkButton->hide();
    connect(bookingLinkButton, &QPushButton::clicked, this, [this] { openBookingLinkTileForResource(0); });
    importButton = toolbarButton(QString(), toolbar, QStringLiteral("Import appointments from an .ics calendar"));
    connect(importButton, &QPushButton::clicked, this, &AppointmentsViewController::importClicked);
    settingsButton = toolbarButton(QString(), toolbar, QStringLiteral("Settings"));
    settingsButton->hide();
    connect(settingsButton, &QPushButton::clicked, this, &AppointmentsViewController::toggleSettings);
}

// Creates the views for all modes at once and connects their callbacks to this screen's actions.
// The month and year views start hidden, as do the preview bar and the tasks panel.
void AppointmentsViewController::setupContent()
{
    contentArea = new QWidget(this);
    cornerView = new QWidget(contentArea);
    // The column header and the time gutter sit in hosts of their own beside the scroll area. A
    // child is clipped to its parent, so they can be larger than the visible part and be shifted
    // to match the scrolled grid.
    headerHost = new QWidget(contentArea);
    headerHost->setAttribute(Qt::WA_NoSystemBackground);
    columnHeader = new ApptColumnHeaderView(headerHost);
    gutterHost = new QWidget(contentArea);
    gutterHost->setAttribute(Qt::WA_NoSystemBackground);
    timeGutter = new ApptTimeGutterView(gutterHost);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it. The year view is handled the same way.
    dayGrid = new ApptDayGridView(nullptr);
    dayScrollArea = new QScrollArea(contentArea);
    dayScrollArea->setFrameShape(QFrame::NoFrame);
    // The scroll area does not stretch the grid, so the grid's size has to be set explicitly and
    // decides when scroll bars appear.
    dayScrollArea->setWidgetResizable(false);
    dayScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    dayScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    dayScrollArea->setWidget(dayGrid);
    monthGrid = new ApptMonthGridView(contentArea);
    monthGrid->hide();
    yearView = new ApptYearView();
    yearScrollArea = new QScrollArea(contentArea);
    yearScrollArea->setFrameShape(QFrame::NoFrame);
    yearScrollArea->setWidgetResizable(false);
    // There is no sideways scrolling here, so the year view has to be fitted to the available
    // width.
    yearScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    yearScrollArea->setWidget(yearView);
    yearScrollArea->hide();
    placeholderLabel =
        new ApptLabel(QStringLiteral("Loading appointments…"), 15, 300, ApptColorRole::SecondaryText, contentArea);
    placeholderLabel->setAlignment(Qt::AlignCenter);
    addSchedulesButton = new QPushButton(QStringLiteral("Add schedules…"), contentArea);
    addSchedulesButton->setAutoDefault(false);
    addSchedulesButton->hide();

    // A child of the screen and not of the content area, so it is laid out beside the content and
    // does not scroll with it.
    previewBar = new QWidget(this);
    previewBar->setAutoFillBackground(true);
    tintPreviewBar(previewBar);
    previewLabel = new ApptLabel(QString(), 12.5, 500, ApptColorRole::PrimaryText, previewBar);
    previewAddButton = apptSmallButton(QStringLiteral("Add to my menu"), previewBar);
    previewAddButton->setAutoDefault(false);
    previewCloseButton = apptSmallButton(QStringLiteral("Close"), previewBar);
    previewCloseButton->setAutoDefault(false);
    previewBar->hide();

    tasksPanel = new ApptTasksPanelController(contentArea);
    tasksPanel->hide();
    // Only the saved choice is read here; the panel itself stays hidden at this point.
    todosVisible = KTSettings::boolValue(kTodosVisibleKey, false);

    columnHeader->onColumnClicked = [this](const QSharedPointer<ApptGridColumn> &column) {
        // A header click opens a day just in the week view. In other modes, or without a column,
        // it does nothing.
        if (viewMode == Week && column)
            openDay(column->date);
    };
    columnHeader->onColumnsReordered = [this](int from, int to) { commitColumnReorder(from, to); };
    dayGrid->onAppointmentClicked = [this](const QSharedPointer<Appointment> &appointment, ApptBlockView *tile) {
        QWidget *anchor = tile;
        // The tile may be null; the popover call then gets a null anchor and an empty rectangle.
        showPopoverForAppointment(appointment, anchor, anchor ? anchor->rect() : QRect());
    };
    // A plain click and a context click lead to the same slot menu. The column may be null, in
    // which case the log line shows no date and resource 0.
    dayGrid->onSlotClicked = [this](const QSharedPointer<ApptGridColumn> &column, int minute, const QPoint &point) {
        qInfo().noquote() << QStringLiteral("[AppointmentsVC] Slot clicked: ") + (column ? column->date : QString())
                                 + QLatin1Char(' ') + apptHHMMFromMinutes(minute) + QStringLiteral(" resource=")
                                 + QString::number(column ? column->resourceId : 0);
        showSlotMenu(column, minute, point);
    };
    dayGrid->onSlotContextMenu = [this](const QSharedPointer<ApptGridColumn> &column, int minute,
                                        const QPoint &point) { showSlotMenu(column, minute, point); };
    dayGrid->onOutsideHoursClicked = [this](const QSharedPointer<ApptGridColumn> &column, int minute,
                                            const QPoint &point) { warnOutsideHoursForColumn(column, minute, point); };
    dayGrid->onPastDayClicked = [this](const QSharedPointer<ApptGridColumn> &column) { warnDayHasPassed(column); };
    dayGrid->onOverlayClicked = [this](const ApptException &exception, const QSharedPointer<ApptGridColumn> &) {
        confirmRemoveOverlay(exception);
    };
    dayGrid->onFeedEventClicked = [this](const ApptException &exception, const QSharedPointer<ApptGridColumn> &column,
                                         const QRect &rect) {
        // The column's date goes along with the event, because an event lasting several days can
        // be clicked on a day other than its first.
        showFeedPopoverForBlock(exception, column ? column->date : QString(), rect);
    };
    dayGrid->onBookingWindowClicked = [this](const ApptException &exception, const QSharedPointer<ApptGridColumn> &,
                                             const QRect &rect) { showBookingPopoverForBlock(exception, rect); };
    // Dragging and resizing in the grid only report the wish: the new start or duration is passed
    // to the commit methods, which take it from there.
    dayGrid->onAppointmentMoved = [this](const QSharedPointer<Appointment> &appointment, int start,
                                         const QSharedPointer<ApptGridColumn> &column) {
        commitMoveOfAppointment(appointment, start, column);
    };
    dayGrid->onAppointmentResized = [this](const QSharedPointer<Appointment> &appointment, int duration) {
        commitResizeOfAppointment(appointment, duration);
    };
    // Both scroll bars drive the same slot, so the header and the gutter are lined up with the
    // grid after movement in either direction.
    connect(dayScrollArea->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &AppointmentsViewController::syncHeaderAndGutter);
    connect(dayScrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &AppointmentsViewController::syncHeaderAndGutter);
    monthGrid->onDayClicked = [this](const QString &date) { openDay(date); };
    monthGrid->onAppointmentClicked = [this](const QSharedPointer<Appointment> &appointment, const QRect &rect) {
        // Month entries are anchored to the whole grid plus a rectangle within it, where the day
        // grid passes the tile widget itself.
        showPopoverForAppointment(appointment, monthGrid, rect);
    };
    monthGrid->onAppointmentMoved = [this](const QSharedPointer<Appointment> &appointment, const QString &date) {
        commitDateMoveOfAppointment(appointment, date);
    };
    yearView->onDayClicked = [this](const QString &date) { openDay(date); };
    yearView->onMonthClicked = [this](const QString &month) { showMonth(month); };
    connect(addSchedulesButton, &QPushButton::clicked, this, [this] {
        // The calendar is looked up at the click, so the button acts on the current selection.
        // With none selected the click does nothing.
        if (const ApptCalendarInfo *calendar = selectedCalendar())
            presentCalendarEditor(*calendar, true);
    });
    connect(previewAddButton, &QPushButton::clicked, this, &AppointmentsViewController::previewAddToMenuClicked);
    connect(previewCloseButton, &QPushButton::clicked, this, &AppointmentsViewController::endPreview);
    // Closing from inside the panel takes the same path as the toolbar button, which keeps the
    // visible state and the button in step.
    tasksPanel->onClose = [this] { toggleTodos(); };
    tasksPanel->onChanged = [this] { refreshTasksSummary(); };
}

// The icons are drawn in a colour resolved now and do not change by themselves. The constructor
// calls this after buildToolbar(), and appearanceDidChange() calls it again for each switch.
void AppointmentsViewController::applyToolbarIcons()
{
    const QColor color = apptColor(ApptColorRole::PrimaryText);
    previousButton->setIcon(KTImages::symbolIcon(QStringLiteral("chevron.left"), color, 16));
    nextButton->setIcon(KTImages::symbolIcon(QStringLiteral("chevron.right"), color, 16));
    moreButton->setIcon(KTImages::symbolIcon(QStringLiteral("ellipsis"), color, 16));
    calendarMenuButton->setIcon(KTImages::symbolIcon(QStringLiteral("ellipsis.circle"), color, 16));
    bookingLinkButton->setIcon(KTImages::symbolIcon(QStringLiteral("link"), color, 14));
    importButton->setIcon(KTImages::symbolIcon(QStringLiteral("square.and.arrow.down"), color, 16));
    settingsButton->setIcon(KTImages::symbolIcon(QStringLiteral("gearshape"), color, 16));
}

// Renews what holds a resolved colour: the icons, the To-Dos button, the zone banner and the
// preview bar's tint. Anything new that stores such a colour has to be added here.
void AppointmentsViewController::appearanceDidChange()
{
    applyToolbarIcons();
    updateTodosButton();
    if (zoneLabel)
        updateZoneBanner();
    tintPreviewBar(previewBar);
    update();
}

void AppointmentsViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void AppointmentsViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    startClock();
    refreshTimer->start();
    // Guards against a second connection if show events arrive without a hide between them; each
    // return to the application would otherwise trigger the check twice.
    if (!appStateConnection) {
        appStateConnection = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                     [this](Qt::ApplicationState state) {
                                         if (state == Qt::ApplicationActive)
                                             refreshIfStale(15);
                                     });
    }
    relayout();
}

// Undoes what showEvent() started, so a hidden screen neither ticks nor reloads.
void AppointmentsViewController::hideEvent(QHideEvent *event)
{
    clockTimer->stop();
    QWidget::hideEvent(event);
    refreshTimer->stop();
    if (appStateConnection) {
        disconnect(appStateConnection);
        // Reset so that the test in showEvent() connects again at the next show.
        appStateConnection = {};
    }
}

void AppointmentsViewController::refreshIfStale(int seconds)
{
    // Nothing is reloaded before the first bundle has arrived, while the settings cover the
    // screen, or while it is not visible.
    if (!bootBundle || settingsShown || !isVisible())
        return;
    // The load time is in milliseconds, so the limit is scaled: 60 seconds become 60000. The
    // widening to 64 bits comes before the multiplication, which therefore cannot overflow an int.
    if (QDateTime::currentMSecsSinceEpoch() - rangeLoadedAt >= qint64(seconds) * 1000)
        refreshPreservingScroll(true);
}

void AppointmentsViewController::clockTick()
{
    // The day is taken in the grid's time zone, which may change date at another moment than this
    // computer's clock.
    const QString t = apptTodayInZone(gridTimeZone());
    if (t == today) {
        updateNowLine();
        return;
    }
    // Stored before the refresh, so the next tick finds the same day and just moves the now line.
    // Month and year views get the new value but no reload from here.
    today = t;
    if (viewMode == Day || viewMode == Week)
        refreshPreservingScroll(true);
}

void AppointmentsViewController::setCompactTileMode(bool compact)
{
    // Callers may report the mode on each layout pass; an unchanged value costs nothing and closes
    // no tile.
    if (compact == compactTileMode)
        return;
    compactTileMode = compact;
    // A narrowing pane closes the side tile, but never an editor holding unsaved changes: the
    // editor stays until it is saved or cancelled (no new tile opens meanwhile).
    auto *editor = qobject_cast<ApptEditSheetController *>(tilePanel.data());
    if (compact && !(editor && editor->hasUnsavedChanges()))
        closeTilePanel();
    // Runs in both directions and also when the editor stays open, since the new mode needs a new
    // arrangement either way.
    relayout();
}

QString AppointmentsViewController::surfaceTitle() const
{
    return QStringLiteral("Appointments");
}

void AppointmentsViewController::saveWindowFrame()
{
    QWidget *top = window();
    // Inside another window, that window's geometry is saved; standing alone, the screen's own is.
    // Both use one key, so the two forms share the last saved frame.
    if (top && top != this)
        KTSettings::saveWindowGeometry(kWindowFrameKey, top);
    else if (isWindow())
        KTSettings::saveWindowGeometry(kWindowFrameKey, this);
}

// Reads the key that saveWindowFrame() writes. The caller passes the window to place, which may be
// a host around this screen.
bool AppointmentsViewController::restoreWindowFrame(QWidget *window)
{
    return KTSettings::restoreWindowGeometry(kWindowFrameKey, window);
}

// Can run more than once, and the destructor calls it in any case. The flag and the cleared
// connection let a second run skip the observer part.
void AppointmentsViewController::teardown()
{
    closeTilePanel();
    // The client is fetched by service name and not owned here, so it lives on. Its handlers have
    // to go before the screen does, or a later push could reach a destroyed object.
    KTSocketIOClient::clientForService(QStringLiteral("appointment"))->removeHandlers(kPushOwner);
    if (pushObserverInstalled) {
        disconnect(pushConnectObserver);
        pushConnectObserver = {};
        pushObserverInstalled = false;
    }
    qInfo().noquote() << QStringLiteral("[AppointmentsVC] Removed socket handlers");
}
