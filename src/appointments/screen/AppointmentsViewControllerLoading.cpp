// The appointments screen's loading: the range of each view, cache first then one request, the
// stale-answer guard, the day and week grid's render and scroll position, the year counts, the
// empty states and the failure texts.
#include "AppointmentsViewController.h"

#include "AppointmentManager.h"
#include "ApptColumnHeaderView.h"
#include "ApptDayGridView.h"
#include "ApptHelpers.h"
#include "ApptLabel.h"
#include "ApptMonthGridView.h"
#include "ApptTimeGutterView.h"
#include "ApptYearView.h"
#include "KTJson.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {
QString failureText(const QString &message)
{
    return QStringLiteral("Couldn't load appointments — %1").arg(message);
}
} // namespace

void AppointmentsViewController::refreshPreservingScroll(bool quiet)
{
    updateTitle();
    if (!bootBundle)
        return;
    const quint64 generation = ++fetchGeneration;
    AppointmentManager *manager = AppointmentManager::instance();
    // Answers are cached only while the manager still serves the session they were asked in: a
    // reply that arrives after a sign-out must not be found by the next account's screen.
    const quint64 session = manager->sessionGeneration();

    switch (viewMode) {
    case Day:
        rangeFrom = currentDate;
        rangeTo = currentDate;
        break;
    case Week:
        rangeFrom = apptWeekStart(currentDate);
        rangeTo = apptAddDays(rangeFrom, 6);
        break;
    case Month:
        rangeFrom = apptWeekStart(apptMonthStart(currentDate));
        rangeTo = apptAddDays(rangeFrom, 41);
        break;
    default: {
        const QString year = currentDate.size() > 4 ? currentDate.left(4) : currentDate;
        rangeFrom = year + QStringLiteral("-01-01");
        rangeTo = year + QStringLiteral("-12-31");
        break;
    }
    }
    const std::optional<qint64> calendar = effectiveCalendarId();

    if (viewMode == Year) {
        const QString key = AppointmentManager::yearCacheKey(rangeFrom, resourceFilter, calendar);
        const QVariant cached = manager->yearCache.value(key);
        const bool dataShown = cached.isValid();
        if (dataShown)
            applyYearData(cached);
        manager->fetchYear(rangeFrom, rangeTo, resourceFilter, calendar, this,
                           [this, generation, session, key, calendar, dataShown](const QVariant &answer,
                                                                               const ApptError &error) {
                               if (generation != fetchGeneration)
                                   return;
                               if (error.isError) {
                                   if (calendarScopeRejected(calendar, error))
                                       return;
                                   qInfo().noquote()
                                       << QStringLiteral("[AppointmentsVC] Year fetch failed: ") + error.message;
                                   if (error.isSessionEnded())
                                       return;
                                   if (dataShown || yearShown()) {
                                       noteReloadFailure(error.message);
                                   } else {
                                       setContentState(3);
                                       placeholderLabel->setText(failureText(error.message));
                                   }
                                   return;
                               }
                               reloadFailureNoted = false;
                               AppointmentManager *m = AppointmentManager::instance();
                               if (answer.isValid() && m->sessionGeneration() == session)
                                   m->yearCache.insert(key, answer);
                               rangeLoadedAt = QDateTime::currentMSecsSinceEpoch();
                               applyYearData(answer);
                           });
        return;
    }

    const bool windows = viewMode != Month;
    const QString key = AppointmentManager::rangeCacheKey(rangeFrom, rangeTo, resourceFilter, windows, calendar);
    const QSharedPointer<ApptRangeBundle> cached = manager->rangeCache.value(key);
    bool keepScroll = quiet;
    if (cached) {
        rangeBundle = cached;
        if (viewMode == Month)
            applyMonthGrid();
        else
            renderGrid(quiet);
        keepScroll = true;
    }
    manager->fetchRange(rangeFrom, rangeTo, resourceFilter, calendar, windows, this,
                        [this, generation, session, key, calendar, keepScroll](
                            const QSharedPointer<ApptRangeBundle> &bundle, const ApptError &error) {
                            if (generation != fetchGeneration)
                                return;
                            if (error.isError && calendarScopeRejected(calendar, error))
                                return;
                            if (error.isError || !bundle) {
                                qInfo().noquote()
                                    << QStringLiteral("[AppointmentsVC] Range fetch failed: ") + error.message;
                                if (error.isSessionEnded())
                                    return;
                                if (!rangeBundle) {
                                    setContentState(3);
                                    placeholderLabel->setText(failureText(
                                        error.message.isEmpty() ? QStringLiteral("unknown error") : error.message));
                                } else {
                                    noteReloadFailure(error.message);
                                }
                                return;
                            }
                            reloadFailureNoted = false;
                            localizeToGridZone(bundle);
                            AppointmentManager *m = AppointmentManager::instance();
                            if (m->sessionGeneration() == session)
                                m->rangeCache.insert(key, bundle);
                            rangeBundle = bundle;
                            rangeLoadedAt = QDateTime::currentMSecsSinceEpoch();
                            if (viewMode == Month)
                                applyMonthGrid();
                            else
                                renderGrid(keepScroll);
                        });
}

bool AppointmentsViewController::yearShown() const
{
    // The year page shows this very year already (a reload, not a first load).
    return !yearScrollArea->isHidden() && !yearView->months.isEmpty()
        && yearView->months.first().key == rangeFrom.left(7);
}

void AppointmentsViewController::noteReloadFailure(const QString &message)
{
    // The data on screen stays; the user is told once per run of failures, not at every retry
    // of the background refresh.
    if (reloadFailureNoted)
        return;
    reloadFailureNoted = true;
    showToast(QStringLiteral("Couldn't refresh appointments — %1")
                  .arg(message.isEmpty() ? QStringLiteral("unknown error") : message));
}

void AppointmentsViewController::renderGrid(bool keepScroll)
{
    QScrollBar *vertical = dayScrollArea->verticalScrollBar();
    QScrollBar *horizontal = dayScrollArea->horizontalScrollBar();
    const int oldV = vertical->value();
    const int oldH = horizontal->value();
    const QList<QSharedPointer<ApptGridColumn>> columns = buildGridColumns();
    if (columns.isEmpty()) {
        showEmptyState();
        return;
    }
    setContentState(0);
    dayGrid->columns = columns;
    columnHeader->columns = columns;
    columnHeader->update();
    updateZoneBanner();
    layoutDayGrid();
    dayGrid->render();
    columnHeader->update();
    timeGutter->update();
    dayGrid->nowMinute = currentMinuteInGridZone();
    dayGrid->update();

    bool anyToday = false;
    for (const auto &column : columns)
        anyToday = anyToday || column->isToday;
    const int viewportH = dayScrollArea->viewport()->height();
    const int target = anyToday ? int(apptMinutesToPixels(dayGrid->nowMinute) - viewportH / 2.0)
                                : int(apptMinutesToPixels(420));
    int v = keepScroll ? oldV : target;
    const int h = keepScroll ? oldH : 0;
    v = qBound(0, v, qMax(0, dayGrid->height() - viewportH));
    // The scroll bars' ranges follow the grid's new size only once the area has laid it out.
    vertical->setRange(0, qMax(0, dayGrid->height() - viewportH));
    horizontal->setRange(0, qMax(0, dayGrid->width() - dayScrollArea->viewport()->width()));
    vertical->setValue(v);
    horizontal->setValue(h);
    syncHeaderAndGutter();
}

void AppointmentsViewController::showEmptyState()
{
    setContentState(3);
    const ApptCalendarInfo *inView = previewing ? &previewedCalendar : selectedCalendar();
    const bool admin = bootBundle && bootBundle->auth && bootBundle->auth->is_admin;
    QString text;
    bool showAdd = false;
    if (!bootBundle) {
        text = QStringLiteral("No calendars assigned");
    } else if (!inView || !bootBundle->hasMyCalendar() || resourceFilter) {
        text = admin ? QStringLiteral("No Appointment Resources configured") : QStringLiteral("No calendars assigned");
    } else if ((inView->can_add || inView->can_edit) && !previewing) {
        text = QStringLiteral("Nothing on this calendar yet");
        showAdd = true;
    } else {
        text = QStringLiteral("Nothing on this calendar yet — no schedules you can see are on it.");
    }
    placeholderLabel->setText(text);
    if (showAdd) {
        addSchedulesButton->show();
        addSchedulesButton->raise();
    }
}

void AppointmentsViewController::setContentState(int page)
{
    dayScrollArea->setVisible(page == 0);
    headerHost->setVisible(page == 0);
    gutterHost->setVisible(page == 0);
    cornerView->setVisible(page == 0);
    monthGrid->setVisible(page == 1);
    yearScrollArea->setVisible(page == 2);
    placeholderLabel->setVisible(page == 3);
    addSchedulesButton->hide();
}

void AppointmentsViewController::rerenderCurrent()
{
    if (viewMode == Day || viewMode == Week) {
        if (rangeBundle)
            renderGrid(true);
    } else if (viewMode == Month) {
        if (rangeBundle)
            applyMonthGrid();
    } else {
        yearView->update();
    }
}

void AppointmentsViewController::applyYearData(const QVariant &answer)
{
    QHash<QString, int> counts;
    const QVariant days = KTJson::isMap(answer) ? answer.toMap().value(QStringLiteral("days")) : QVariant();
    if (KTJson::isMap(days)) {
        const QVariantMap map = days.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            counts.insert(it.key(), int(KTJson::toInt64(it.value(), 0)));
    }
    const QString year = currentDate.size() > 4 ? currentDate.left(4) : currentDate;
    static const char *const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
    QList<ApptYearMonth> months;
    for (int m = 1; m <= 12; ++m) {
        ApptYearMonth month;
        month.title = QString::fromLatin1(names[m - 1]);
        month.key = year + QLatin1Char('-') + QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
        month.leadingBlanks = apptWeekdayIndex(month.key + QStringLiteral("-01"));
        month.days = apptDaysInMonth(month.key + QStringLiteral("-01"));
        months.append(month);
    }
    yearView->months = months;
    yearView->dayCounts = counts;
    yearView->today = apptTodayInZone(gridTimeZone());
    setContentState(2);
    relayout();
    yearView->update();
}
