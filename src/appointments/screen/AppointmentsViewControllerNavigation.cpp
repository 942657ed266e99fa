// The appointments screen's view modes and their persistence, Today, Previous and Next, the
// drill-downs, the date title, the to-dos button and panel, and the compact toolbar's More menu.
#include "AppointmentsViewController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "ApptTasksPanelController.h"
#include "ApptYearView.h"
#include "KTPlainText.h"
#include "KTSettings.h"

#include <QComboBox>
#include <QDate>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

// The position in the combo box is used directly as the mode, so its entries and the buttons must
// stand in the order of the mode values. A negative index means no selection.
void AppointmentsViewController::viewModeComboActivated(int index)
{
    if (index < 0)
        return;
    if (index < viewModeButtons.size())
        viewModeButtons[index]->setChecked(true);
    changeViewMode(index);
}

// Brings the mode, its button, the combo box and the saved setting into step, but loads nothing
// and does not check the mode. Callers pass a valid one, set currentDate first where it changes,
// and refresh afterwards. QComboBox does not emit activated for setCurrentIndex, as that signal is
// kept for the user's own choice.
void AppointmentsViewController::setViewMode(int mode)
{
    viewMode = mode;
    if (mode >= 0 && mode < viewModeButtons.size())
        viewModeButtons[mode]->setChecked(true);
    viewModeCombo->setCurrentIndex(mode);
    KTSettings::setValue(QStringLiteral("AppointmentsViewMode"), mode);
}

// The checked way to switch modes: values outside Day to Year are dropped before they can reach
// the setting. The date stays, so the new view opens around the same day.
void AppointmentsViewController::changeViewMode(int mode)
{
    if (mode < Day || mode > Year)
        return;
    setViewMode(mode);
    refreshPreservingScroll(false);
}

// Date and mode are both set before the single refresh, so no load runs for the new mode with the
// old date.
void AppointmentsViewController::openDay(const QString &date)
{
    if (date.isEmpty())
        return;
    currentDate = date;
    setViewMode(Day);
    refreshPreservingScroll(false);
}

// Takes a year and month of at least seven characters, such as "2024-03", and makes it the first
// day, "2024-03-01". Shorter text is ignored.
void AppointmentsViewController::showMonth(const QString &month)
{
    if (month.size() <= 6)
        return;
    currentDate = month + QStringLiteral("-01");
    setViewMode(Month);
    refreshPreservingScroll(false);
}

// Today is taken in the grid's zone, not the computer's: at 23:00 here, a grid two hours ahead
// already shows tomorrow. The view mode stays as it is.
void AppointmentsViewController::goToToday()
{
    currentDate = apptTodayInZone(gridTimeZone());
    refreshPreservingScroll(false);
}

// The direction is a factor, -1 for back and 1 for forward, and the view mode sets the size of the
// step. With no date yet there is nothing to step from.
void AppointmentsViewController::stepDate(int direction)
{
    if (currentDate.isEmpty())
        return;
    switch (viewMode) {
    case Day:
        currentDate = apptAddDays(currentDate, direction);
        break;
    case Week:
        currentDate = apptAddDays(currentDate, 7 * direction);
        break;
    case Month:
        // The Month view moves on to the first day of the new month, so the day of the month that
        // was current before is not kept.
        currentDate = apptMonthStart(apptAddMonths(currentDate, direction));
        break;
    default:
        // The Year view steps by twelve months in one call.
        currentDate = apptAddMonths(currentDate, 12 * direction);
        break;
    }
    refreshPreservingScroll(false);
}

void AppointmentsViewController::updateTitle()
{
    if (settingsShown)
        return;
    // The short forms are cleared before the early returns below, or those of an earlier date
    // could stand in for an empty or unparsed title.
    titleLabel->shorterForms.clear();
    if (currentDate.isEmpty()) {
        titleLabel->setText(QString());
        return;
    }
    const QDate date = QDate::fromString(currentDate, Qt::ISODate);
    // A date that does not parse is shown as it stands, so the title still says what the screen
    // was asked for.
    if (!date.isValid()) {
        titleLabel->setText(currentDate);
        return;
    }
    // Where the toolbar leaves the title too little room for the whole date, a shorter form shows
    // it whole rather than an ellipsis cutting off the day and the year.
    QStringList formats;
    switch (viewMode) {
    case Day:
        formats = {QStringLiteral("dddd, MMMM d, yyyy"), QStringLiteral("ddd, MMM d, yyyy"), QStringLiteral("MMM d, yyyy")};
        break;
    case Week:
    case Month:
        formats = {QStringLiteral("MMMM yyyy"), QStringLiteral("MMM yyyy")};
        break;
    default:
        formats = {QStringLiteral("yyyy")};
        break;
    }
    // The first format is the title itself, so the loop starts at 1. The rest follow from long to
    // short: the Day view offers two shorter forms, Week and Month one, and Year none.
    for (qsizetype i = 1; i < formats.size(); ++i)
        titleLabel->shorterForms << QLocale().toString(date, formats.at(i));
    titleLabel->setText(QLocale().toString(date, formats.first()));
    titleLabel->update();
}

// The manager's scope is set from effectiveCalendarId and not from the id given, so a change of
// filter during a preview leaves the scope on the previewed calendar.
void AppointmentsViewController::setCalendarFilter(std::optional<qint64> id)
{
    calendarFilter = id;
    AppointmentManager::instance()->calendarScope = effectiveCalendarId();
}

std::optional<qint64> AppointmentsViewController::effectiveCalendarId() const
{
    if (previewing)
        return previewedCalendar.rid;
    return calendarFilter;
}

// Looks at the filter alone, so a preview does not change the answer. Callers must expect null
// when no calendar is chosen or the boot data is not loaded.
const ApptCalendarInfo *AppointmentsViewController::selectedCalendar() const
{
    if (!bootBundle || !calendarFilter)
        return nullptr;
    return bootBundle->calendarById(*calendarFilter);
}

// Empty in Month and Year. The changes pass this range along with their request, and
// applyMutationBundle reloads in those views in any case.
QString AppointmentsViewController::visibleRangeFrom() const
{
    return viewMode == Day || viewMode == Week ? rangeFrom : QString();
}

QString AppointmentsViewController::visibleRangeTo() const
{
    return viewMode == Day || viewMode == Week ? rangeTo : QString();
}

void AppointmentsViewController::toggleTodos()
{
    todosVisible = !todosVisible;
    KTSettings::setValue(QStringLiteral("AppointmentsTodosVisible"), todosVisible);
    if (todosVisible) {
        // The panel gets the current boot data before it reloads, since that may have been
        // replaced while the panel was hidden. Hiding the panel loads nothing.
        tasksPanel->bundle = bootBundle;
        tasksPanel->reload();
    }
    relayout();
    rerenderCurrent();
}

void AppointmentsViewController::updateTodosButton()
{
    // The separately fetched summary wins over the one that came with the boot data, which serves
    // until the first fetch succeeds.
    QSharedPointer<ApptTasksSummary> counts = tasksSummary;
    if (!counts && bootBundle)
        counts = bootBundle->tasks_summary;
    // Two overdue and three due today show as (5), while zero drops the brackets. Only overdue
    // tasks turn the text red; tasks due today alone leave it in the normal colour.
    const int n = counts ? counts->overdue + counts->due_today : 0;
    todosButton->setText(n != 0 ? QStringLiteral("✓ To-Dos (%1)").arg(n) : QStringLiteral("✓ To-Dos"));
    const QColor color = counts && counts->overdue > 0 ? apptColor(ApptColorRole::Red)
                                                       : QGuiApplication::palette().color(QPalette::ButtonText);
    QPalette palette = QGuiApplication::palette();
    // A palette holds a colour per group, so all three are set; otherwise the text would change
    // colour when the window loses focus.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::ButtonText, color);
    todosButton->setPalette(palette);
    // The count changes the width of the button, so the toolbar has to be laid out again.
    relayout();
}

// Mirrors a combo box as a checkable submenu. A choice sets the index first and then calls the
// handler, which takes no argument and so depends on the combo box already holding the new choice.
void AppointmentsViewController::addPickerSubmenu(QMenu *menu, const QString &title, QComboBox *combo,
                                                  void (AppointmentsViewController::*handler)())
{
    QMenu *sub = menu->addMenu(title);
    // The menu can outlive the combo box, so each action checks the guarded pointer before it uses
    // it.
    QPointer<QComboBox> guarded(combo);
    for (int i = 0; i < combo->count(); ++i) {
        QAction *action = sub->addAction(KTPlainText::menuText(combo->itemText(i)));
        action->setCheckable(true);
        action->setChecked(i == combo->currentIndex());
        connect(action, &QAction::triggered, this, [this, guarded, i, handler] {
            if (!guarded)
                return;
            guarded->setCurrentIndex(i);
            (this->*handler)();
        });
    }
}

void AppointmentsViewController::toolbarOverflowClicked()
{
    auto *menu = new QMenu(this);
    // popup returns at once, so the menu cannot be deleted here and deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Today and the two pickers appear here only when the toolbar has hidden them, so nothing is
    // offered twice.
    if (todayButton->isHidden()) {
        menu->addAction(QStringLiteral("Today"), this, &AppointmentsViewController::goToToday);
        menu->addSeparator();
    }
    bool calendarAdded = false;
    if (calendarPicker->isHidden() && calendarPicker->count() > 0) {
        addPickerSubmenu(menu, QStringLiteral("Calendar"), calendarPicker,
                         &AppointmentsViewController::calendarPickerChanged);
        calendarAdded = true;
    }
    // The actions for the user's own calendar follow the Schedules submenu directly when there is
    // one, and otherwise stand in a group of their own. They are left out while the settings are
    // open.
    const bool calendarActions = bootBundle && bootBundle->hasMyCalendar() && !settingsShown;
    if (schedulePicker->isHidden() && schedulePicker->count() > 0) {
        addPickerSubmenu(menu, QStringLiteral("Schedules"), schedulePicker,
                         &AppointmentsViewController::schedulePickerChanged);
        if (calendarActions)
            fillCalendarMenu(menu);
        menu->addSeparator();
    } else if (calendarActions) {
        fillCalendarMenu(menu);
        // With Today hidden but both pickers visible, two separators can follow each other. QMenu
        // draws neighbouring separators as one by default, so no gap shows.
        menu->addSeparator();
    } else if (calendarAdded || !menu->isEmpty()) {
        menu->addSeparator();
    }
    menu->addAction(QStringLiteral("To-Dos"), this, &AppointmentsViewController::toggleTodos);
    if (bookingLinkAvailable)
        menu->addAction(QStringLiteral("Booking link…"), this, [this] { openBookingLinkTileForResource(0); });
    menu->addAction(QStringLiteral("Import…"), this, &AppointmentsViewController::importClicked);
    // Settings are offered to an administrator and to a user who has a calendar of their own.
    if (bootBundle && ((bootBundle->auth && bootBundle->auth->is_admin) || bootBundle->hasMyCalendar())) {
        menu->addSeparator();
        menu->addAction(settingsShown ? QStringLiteral("Close Settings") : QStringLiteral("Settings…"), this,
                        &AppointmentsViewController::toggleSettings);
    }
    menu->popup(moreButton->mapToGlobal(QPoint(0, moreButton->height() + 4)));
}
