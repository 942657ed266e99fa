// The appointments screen's hand layout (wide and compact toolbar, content, side panel, column
// sizes) and the zone in which its grid shows times, with the banner that names it.
#include "AppointmentsViewController.h"

#include "ApptColumnHeaderView.h"
#include "ApptDayGridView.h"
#include "ApptHelpers.h"
#include "ApptLabel.h"
#include "ApptMonthGridView.h"
#include "ApptSettingsViewController.h"
#include "ApptTasksPanelController.h"
#include "ApptTimeGutterView.h"
#include "ApptYearView.h"

#include <QComboBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <cmath>

namespace {
// Half an hour label's box (12 px, centred on its line).
constexpr int kGutterOverhang = 6;
} // namespace

void AppointmentsViewController::relayout()
{
    // Setting geometry can lead back into this method, so layingOut stops it from entering itself;
    // the toolbar test covers calls made before the widgets exist. Code added below must not
    // return early, or the flag would stay set and block each later layout.
    if (layingOut || !toolbar)
        return;
    layingOut = true;
    const int W = width();
    const int H = height();
    toolbar->setGeometry(0, 0, W, 58);
    layoutToolbar(W, 17);
    if (settingsPanel) {
        settingsPanel->setGeometry(0, 58, W, H - 58);
        settingsPanel->setVisible(settingsShown);
    }
    const bool wide = !settingsShown && !compactToolbar;
    contentArea->setVisible(!settingsShown);
    viewModeBar->setVisible(wide);
    todayButton->setVisible(wide);
    importButton->setVisible(wide);
    todosButton->setVisible(wide);
    previousButton->setVisible(!settingsShown);
    nextButton->setVisible(!settingsShown);
    viewModeCombo->setVisible(compactToolbar && !settingsShown);
    moreButton->setVisible(compactToolbar && !settingsShown);

    int top = 58;
    if (settingsShown) {
        calendarPicker->hide();
        schedulePicker->hide();
        calendarMenuButton->hide();
        previewBar->hide();
    } else if (previewing) {
        previewBar->show();
        layoutPreviewBar(QRect(0, 58, W, 32));
        // The 58 px toolbar plus the 32 px preview bar.
        top = 90;
    } else {
        previewBar->hide();
    }
    contentArea->setGeometry(0, top, W, H - top);
    const int CH = contentArea->height();

    int D = W;
    if (tilePanel) {
        tasksPanel->hide();
        D = W - 380;
        tilePanel->setGeometry(W - 380, 0, 380, CH);
    } else {
        tasksPanel->setVisible(todosVisible);
        if (todosVisible) {
            tasksPanel->setGeometry(W - 380, 0, 380, CH);
            D = W - 380;
        }
    }
    const int G = gutterWidth();
    cornerView->setGeometry(0, 0, G, 48);
    headerHost->setGeometry(G, 0, qMax(0, D - G), 48);
    // The gutter shows a few pixels above the grid's top, beside the header's lower edge: an hour
    // label centred on the topmost line in view (07:00 when the day opens) is seen whole.
    gutterHost->setGeometry(0, 48 - kGutterOverhang, G, qMax(0, CH - 48 + kGutterOverhang));
    dayScrollArea->setGeometry(G, 48, qMax(0, D - G), qMax(0, CH - 48));
    monthGrid->setGeometry(0, 0, qMax(D, 0), CH);
    yearScrollArea->setGeometry(0, 0, qMax(D, 0), CH);

    // The year view is first measured at the width D. If it is taller than the area, the scroll
    // bar's width is taken off before the final height is computed, as a narrower view may need a
    // different height.
    int yearWidth = yearScrollArea->maximumViewportSize().width();
    if (yearView->heightForWidth(D) > CH)
        yearWidth -= yearScrollArea->verticalScrollBar()->sizeHint().width();
    yearWidth = qMax(1, yearWidth);
    yearView->resize(yearWidth, qMax(0, yearView->heightForWidth(yearWidth)));

    placeholderLabel->setGeometry(0, (CH - 22) / 2, qMax(D, 0), 22);
    const QSize hint = addSchedulesButton->sizeHint();
    addSchedulesButton->setGeometry((D - hint.width()) / 2, placeholderLabel->y() + 32, hint.width(), hint.height());

    if (toastLabel && toastLabel->isVisible()) {
        toastLabel->move((W - toastLabel->width()) / 2, H - 46);
        toastLabel->raise();
    }
    // Resizing the grid can shift the scroll positions, so the header and gutter are aligned after
    // it, not before.
    layoutDayGrid();
    syncHeaderAndGutter();
    layingOut = false;
}

void AppointmentsViewController::layoutToolbar(int W, int offset)
{
    Q_UNUSED(offset) // the control row sits at y 15 for the only offset the screen uses
    const int y = 15;
    const int segW = layoutViewModeButtons();
    const int taskW = qMax(todosButton->sizeHint().width() + 8, 84);
    const int linkW = bookingLinkAvailable ? qMax(bookingLinkButton->sizeHint().width() + 8, 110) + 8 : 0;
    const bool mine = bootBundle && bootBundle->hasMyCalendar();
    const bool manage = bootBundle && ((bootBundle->auth && bootBundle->auth->is_admin) || mine);
    // An estimate of the wide row's width. With segW 258, taskW 84 and no booking link it is 1032;
    // a user with an own calendar adds 36 and 40, giving 1108, so a window of 1100 px gets the
    // compact row.
    int need = segW + taskW + linkW + 690;
    if (mine)
        need += 36;
    if (manage)
        need += 40;
    compactToolbar = need > W;

    int T = 0;
    int titleX = 0;
    if (compactToolbar) {
        todayButton->hide();
        previousButton->setGeometry(12, y, 32, 28);
        nextButton->setGeometry(46, y, 32, 28);
        moreButton->setGeometry(W - 44, y, 32, 28);
        moreButton->setVisible(!settingsShown);
        viewModeCombo->setGeometry(W - 148, y, 96, 28);
        viewModeCombo->setVisible(!settingsShown);
        viewModeCombo->setCurrentIndex(viewMode);
        for (QWidget *w : std::initializer_list<QWidget *>{viewModeBar, calendarPicker, calendarMenuButton,
                                                            schedulePicker, todosButton, bookingLinkButton,
                                                            importButton, settingsButton})
            w->hide();
        // Ends the title 8 px before the combo box: 86 + (W - 242) is W - 156, and the combo
        // starts at W - 148.
        T = qMax(60, W - 242);
        titleX = 86;
    } else {
        viewModeCombo->hide();
        moreButton->hide();
        todayButton->setGeometry(12, y, 64, 28);
        todayButton->setVisible(!settingsShown);
        previousButton->setGeometry(82, y, 32, 28);
        nextButton->setGeometry(116, y, 32, 28);
        viewModeBar->setVisible(!settingsShown);
        settingsButton->setVisible(manage);
        int R = W - 12;
        if (manage) {
            settingsButton->setGeometry(W - 44, y, 32, 28);
            R = W - 52;
        }
        importButton->setGeometry(R - 36, y, 32, 28);
        importButton->show();
        todosButton->setGeometry(R - 44 - taskW, y, taskW, 28);
        todosButton->show();
        // C is the left edge of the space already taken. Each control below is placed to the left
        // of it and then moves it on by its own width and gap, so the order of these blocks is the
        // order on screen from right to left.
        int C = R - 44 - taskW;
        bookingLinkButton->setVisible(bookingLinkAvailable && !settingsShown);
        if (bookingLinkAvailable) {
            bookingLinkButton->setGeometry(C - linkW + 8, y, linkW - 8, 28);
            C -= linkW;
        }
        schedulePicker->setVisible(schedulePickerShown && !settingsShown);
        if (schedulePickerShown) {
            schedulePicker->setGeometry(C - 148, y, 140, 28);
            C -= 148;
        }
        if (mine && calendarPickerShown) {
            calendarMenuButton->setVisible(!settingsShown);
            if (!settingsShown) {
                calendarMenuButton->setGeometry(C - 36, y, 32, 28);
                C -= 36;
            }
        } else {
            calendarMenuButton->hide();
        }
        calendarPicker->setVisible(calendarPickerShown && !settingsShown);
        if (calendarPickerShown) {
            calendarPicker->setGeometry(C - 148, y, 140, 28);
            C -= 148;
        }
        // Centres the view buttons, shifts them left when the controls on the right reach that
        // far, and stops at 314, which keeps T at 150 or more. With W 1400, segW 258 and C 1200
        // the centre is 571 and the right-hand limit 934, so x is 571 and T is 407.
        const int x = qMin(qMax(C - 8 - segW, 314), qMax((W - segW) / 2, 314));
        viewModeBar->setGeometry(x, y, segW, 26);
        T = x - 164;
        titleX = 156;
    }
    // Set before updateZoneBanner, because setZoneLabelText caps the zone label at this width.
    titleWidth = T;
    titleLabel->setGeometry(titleX, 11, T, 25);
    zoneLabel->setGeometry(titleX, 35, T, 17);
    updateZoneBanner();
    if (!settingsShown)
        updateTitle();
}

int AppointmentsViewController::layoutViewModeButtons()
{
    int x = 0;
    for (QToolButton *button : std::as_const(viewModeButtons)) {
        const int w = qMax(QFontMetrics(button->font()).horizontalAdvance(button->text()) + 30, 64);
        button->setGeometry(x, 0, w, 26);
        x += w;
    }
    return x + 2;
}

// Shares the available width among the columns but keeps a minimum. A week in 800 px would get 114
// px a column, so 130 applies and the grid becomes 910 px wide and scrolls sideways; in 1000 px
// the columns are 142 and the grid fills the 1000.
void AppointmentsViewController::layoutDayGrid()
{
    const int n = dayGrid->columns.size();
    if (n == 0)
        return;
    const double minW = viewMode == Week ? 130.0 : 170.0;
    const double gridH = apptMinutesToPixels(1440);
    // maximumViewportSize() leaves scroll bars out of account, so the vertical bar's width is
    // subtracted by hand when the 24 hours are taller than the view. The result then does not
    // depend on whether the bar is showing already.
    const QSize viewport = dayScrollArea->maximumViewportSize();
    const int s = gridH > viewport.height() ? dayScrollArea->verticalScrollBar()->sizeHint().width() : 0;
    const double avail = qMax(viewport.width() - s, 1);
    const double colW = qMax(std::floor(avail / n), minW);
    const double oldW = dayGrid->columnWidth;
    dayGrid->columnWidth = colW;
    columnHeader->columnWidth = colW;
    columnHeader->update();
    const double total = qMax(avail, n * colW);
    dayGrid->resize(int(total), int(std::ceil(gridH)));
    columnHeader->resize(int(total), 48);
    timeGutter->resize(gutterWidth(), int(std::ceil(gridH)));
    // A relayout that leaves the column width alone skips the render.
    if (std::abs(colW - oldW) > 0.5) {
        dayGrid->render();
        columnHeader->update();
    }
}

// The gutter's host begins kGutterOverhang above the scroll area, so that amount is added back: at
// scroll position 120 the gutter moves to -114 and its hours stay level with the grid.
void AppointmentsViewController::syncHeaderAndGutter()
{
    columnHeader->move(-dayScrollArea->horizontalScrollBar()->value(), 0);
    timeGutter->move(0, kGutterOverhang - dayScrollArea->verticalScrollBar()->value());
}

void AppointmentsViewController::layoutPreviewBar(const QRect &rect)
{
    previewBar->setGeometry(rect);
    const int B = rect.width();
    const QSize close = previewCloseButton->sizeHint();
    const int closeX = B - 12 - close.width();
    previewCloseButton->setGeometry(closeX, (32 - close.height()) / 2, close.width(), close.height());
    int e = closeX;
    // isHidden() reports an explicit hide, whereas isVisible() would also be false while a parent
    // is not yet on screen, and the button would then get no place.
    if (!previewAddButton->isHidden()) {
        const QSize add = previewAddButton->sizeHint();
        e = closeX - 8 - add.width();
        previewAddButton->setGeometry(e, (32 - add.height()) / 2, add.width(), add.height());
    }
    previewLabel->setGeometry(14, 7, qMax(e - 24, 40), 17);
    previewBar->raise();
}

// The wider gutter makes room for the second column of times, so a change of showMyTimes needs a
// relayout.
int AppointmentsViewController::gutterWidth() const
{
    return showMyTimes ? 104 : 58;
}

// A filtered schedule answers with its first calendar, or 0 if it has none, and does not fall
// through to another calendar. Otherwise the first active calendar is taken, then the first of
// all, then 0.
qint64 AppointmentsViewController::gridCalendarId() const
{
    if (!bootBundle)
        return 0;
    if (resourceFilter && *resourceFilter > 0) {
        if (const auto resource = bootBundle->resourceById(*resourceFilter)) {
            const QList<qint64> ids = resource->calendarIds();
            return ids.isEmpty() ? 0 : ids.first();
        }
    }
    for (const ApptCalendarInfo &calendar : std::as_const(bootBundle->calendars)) {
        if (calendar.active)
            return calendar.rid;
    }
    return bootBundle->calendars.isEmpty() ? 0 : bootBundle->calendars.first().rid;
}

// Goes from the most specific zone to the most general: the filtered schedule, the grid's
// calendar, the signed-in user, the system. Today, the now-line and the appointments' local times
// all depend on this answer, so a change to the order moves them together.
QTimeZone AppointmentsViewController::gridTimeZone() const
{
    if (resourceFilter && *resourceFilter > 0 && bootBundle) {
        const QTimeZone zone = bootBundle->timeZoneForResource(*resourceFilter);
        if (zone.isValid())
            return zone;
    }
    const QTimeZone calendarZone = timeZoneForCalendar(gridCalendarId());
    if (calendarZone.isValid())
        return calendarZone;
    if (bootBundle && bootBundle->auth)
        return bootBundle->auth->timeZone();
    return QTimeZone::systemTimeZone();
}

QTimeZone AppointmentsViewController::timeZoneForCalendar(qint64 id) const
{
    return bootBundle ? bootBundle->timeZoneForCalendar(id) : QTimeZone();
}

namespace {
QDateTime referenceInstant(const QString &currentDate)
{
    const QDateTime t = apptParseDateTime(currentDate);
    return t.isValid() ? t : QDateTime::currentDateTimeUtc();
}
} // namespace

bool AppointmentsViewController::zonesDiffer() const
{
    return apptZonesDiffer(gridTimeZone(), QTimeZone::systemTimeZone(), referenceInstant(currentDate));
}

void AppointmentsViewController::updateZoneBanner()
{
    const QTimeZone z = gridTimeZone();
    if (!z.isValid()) {
        zoneLabel->setText(QString());
        return;
    }
    const QDateTime t = referenceInstant(currentDate);
    const QString name = apptZoneDisplayName(z, t);
    const QTimeZone own = QTimeZone::systemTimeZone();
    if (apptZonesDiffer(z, own, t)) {
        const QString offset = apptZoneOffsetLabel(z, own, t);
        QString brief = offset;
        // The plural goes first: replacing " hour" before " hours" would turn "3 hours" into "3hs"
        // instead of "3h".
        brief.replace(QStringLiteral(" hours"), QStringLiteral("h"))
            .replace(QStringLiteral(" hour"), QStringLiteral("h"))
            .replace(QStringLiteral(" min"), QStringLiteral("m"));
        setZoneLabelText(QStringLiteral("%1 · you're %2 · %3")
                             .arg(name, brief,
                                  showMyTimes ? QStringLiteral("▾ Hide my times") : QStringLiteral("▸ Show my times")),
                         true);
        zoneLabel->setToolTip(
            QStringLiteral("Times shown in %1 — you're in %2, %3.\n\nCalendar: %4\nYou: %5\n\nClick to %6 your own "
                           "times in the left margin.")
                .arg(name, apptZoneDisplayName(own, t), offset, QString::fromUtf8(z.id()),
                     QString::fromUtf8(own.id()), showMyTimes ? QStringLiteral("hide") : QStringLiteral("show")));
        updateTimeGutter();
        // The banner is refreshed by every relayout (each resize step): the line is written when
        // it says something new, not once per step.
        const QString line = QStringLiteral("[AppointmentsVC] zones: grid=") + QString::fromUtf8(z.id())
            + QStringLiteral(" viewer=") + QString::fromUtf8(own.id()) + QStringLiteral(" differ=true offset=") + offset;
        if (line != lastZoneLog) {
            lastZoneLog = line;
            qInfo().noquote() << line;
        }
    } else {
        setZoneLabelText(QStringLiteral("Times shown in %1").arg(name), false);
        zoneLabel->setToolTip(QString::fromUtf8(z.id()));
        // With equal zones a second column would repeat the first, so the choice is dropped.
        // relayout reads gutterWidth() after this and returns the gutter to 58 px.
        showMyTimes = false;
        updateTimeGutter();
    }
}

void AppointmentsViewController::setZoneLabelText(const QString &text, bool clickable)
{
    zoneLabel->setText(text);
    zoneLabel->setColorRole(clickable ? ApptColorRole::SecondaryText : ApptColorRole::TertiaryText);
    zoneLabelClickable = clickable;
    // The label shrinks to its text, so that empty space beside the words does not react to
    // clicks. Before the first toolbar layout titleWidth is not yet positive, and the label's
    // present width is the limit.
    const int limit = titleWidth < 1 ? zoneLabel->width() : titleWidth;
    const int w = qMin(limit, QFontMetrics(zoneLabel->font()).horizontalAdvance(text) + 2);
    zoneLabel->setGeometry(zoneLabel->x(), zoneLabel->y(), w, zoneLabel->height());
    if (clickable) {
        zoneLabel->setCursor(Qt::PointingHandCursor);
        zoneLabel->onClick = [this] { toggleMyTimes(); };
    } else {
        zoneLabel->unsetCursor();
        zoneLabel->onClick = nullptr;
    }
}

// The banner text changes with the flag, and relayout then applies the new gutter width to the
// header, the grid and the scroll area.
void AppointmentsViewController::toggleMyTimes()
{
    if (!zonesDiffer())
        return;
    showMyTimes = !showMyTimes;
    updateZoneBanner();
    relayout();
    layoutDayGrid();
    timeGutter->update();
    syncHeaderAndGutter();
}

void AppointmentsViewController::updateTimeGutter()
{
    // Here viewerZone receives the grid's zone; the zone of the user's own system goes into
    // secondZone.
    timeGutter->viewerZone = gridTimeZone();
    timeGutter->secondZone = QTimeZone::systemTimeZone();
    timeGutter->date = currentDate;
    timeGutter->showSecondZone = showMyTimes;
    timeGutter->update();
}

// Works in place on shared appointments, so each holder of the same pointers sees the new local
// times. It uses the grid zone of the moment, so a bundle kept across a change of zone has to pass
// through here again before its dates are matched to columns.
void AppointmentsViewController::localizeToGridZone(const QSharedPointer<ApptRangeBundle> &bundle)
{
    if (!bundle)
        return;
    const QTimeZone zone = gridTimeZone();
    if (!zone.isValid())
        return;
    for (const QSharedPointer<Appointment> &appointment : std::as_const(bundle->appointments))
        appointment->localizeToZone(zone);
}

// Minutes since midnight on the grid zone's clock, from 0 to 1439: 14:35 gives 875.
int AppointmentsViewController::currentMinuteInGridZone() const
{
    const QDateTime now = QDateTime::currentDateTimeUtc().toTimeZone(gridTimeZone());
    return now.time().hour() * 60 + now.time().minute();
}

void AppointmentsViewController::updateNowLine()
{
    dayGrid->nowMinute = currentMinuteInGridZone();
    dayGrid->update();
}

void AppointmentsViewController::startClock()
{
    today = apptTodayInZone(gridTimeZone());
    clockTimer->start();
    // Places the line at once instead of waiting for the timer's first tick.
    updateNowLine();
}
