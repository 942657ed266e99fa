// The appointments screen from data to frame:
//   (a) a parsed range bundle to a painted frame: localizeToGridZone, buildGridColumns,
//       ApptDayGridView::render and the window's paint for a dense week (7 days of 60
//       appointments in clusters of up to 8 lanes), and localizeToGridZone, applyMonthGrid and
//       the paint for a month of 2,000 appointments kept in Chicago and shown in New York;
//   (b) the screen opened on a year of data held by the stand-in (15,000 appointments over 10
//       schedules): loadAppointments to the first painted week, then the switches to the month
//       and the year, while a 2 ms timer measures the longest GUI-thread stall.
//
//   bench_apptscreen [--rounds N] [--appointments N]
//
// Targets: (a) each within one 60 Hz frame (16 ms); (b) the first week painted within 300 ms
// over loopback, each switch's GUI-thread work within two frames (33 ms) after its answer, and no
// GUI-thread stall above 50 ms. Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise.

#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "ApptDayGridView.h"
#include "ApptColumnHeaderView.h"
#include "ApptMonthGridView.h"
#include "ApptYearView.h"
#include "KTLoginManager.h"
#include "KTSettings.h"
#include "KTSocketIOClient.h"
#include "KTTestStandIn.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <functional>

#include <algorithm>
#include <cstdio>

namespace {
const QString kToken = QStringLiteral("be5c0000be5c0000be5c0000be5c0000be5c0000be5c0000be5c0000be5c0000");
// Schedules are numbered 1 to this value in the boot data, and the generators take their resource
// ids from the same range, so no appointment refers to a schedule the screen does not know.
constexpr int kSchedules = 10;

void onlyWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

// The start must already be in UTC, because the ISO text gets its Z from the date's own zone. The
// zone argument only fills the timezone field and converts nothing.
QJsonObject appointment(int rid, int schedule, const QDateTime &startUtc, int minutes, const QString &zone)
{
    return QJsonObject{{"rid", rid},
                       {"resource_id", schedule},
                       {"resource_name", QStringLiteral("Schedule %1").arg(schedule)},
                       {"appt_type_name", rid % 3 ? "Consultation" : "Follow-up"},
                       {"appt_type_color", rid % 2 ? "#34C759" : "#0A84FF"},
                       {"status", "BOOKED"},
                       {"contact_name", QStringLiteral("Customer %1").arg(rid)},
                       {"contact_phone", QStringLiteral("+1555%1").arg(1000000 + rid)},
                       {"start_at", startUtc.toString(Qt::ISODate)},
                       {"end_at", startUtc.addSecs(minutes * 60).toString(Qt::ISODate)},
                       {"timezone", zone}};
}

QJsonObject bootStore()
{
    QJsonArray resources;
    QJsonArray ids;
    for (int s = 1; s <= kSchedules; ++s) {
        resources.append(QJsonObject{{"rid", s},
                                     {"name", QStringLiteral("Schedule %1").arg(s)},
                                     {"active", true},
                                     {"calendar_ids", QJsonArray{10}},
                                     {"timezone", "America/New_York"},
                                     {"slot_capacity", 1},
                                     {"sort_order", s}});
        // The link is written from both ends: each schedule names calendar 10 and the calendar
        // lists every schedule, so filtering by that calendar keeps them all.
        ids.append(s);
    }
    return QJsonObject{{"auth", QJsonObject{{"user_rid", 1}, {"timezone", "America/New_York"}}},
                       {"calendars", QJsonArray{QJsonObject{{"rid", 10}, {"name", "Practice"}, {"active", true},
                                                            {"kind", "MINE"}, {"resource_ids", ids}}}},
                       {"resources", resources}};
}

// A year of 2026: `count` appointments spread over the days and schedules, 45 minutes each.
QJsonArray year(int count)
{
    QJsonArray out;
    const QTimeZone ny("America/New_York");
    // Each pass over the 365 days moves the start by a quarter of an hour, and after 36 passes the
    // starts repeat from 8:00. i = 1000 is pass 2, day offset 270 and schedule 1 + 142 % 10 = 3:
    // 28 September at 8:30. With 15,000 appointments each day gets 41 or 42.
    for (int i = 0; i < count; ++i) {
        const QDate day = QDate(2026, 1, 1).addDays(i % 365);
        const int minute = 8 * 60 + 15 * ((i / 365) % 36);
        const QDateTime local(day, QTime(minute / 60, minute % 60), ny);
        out.append(appointment(100000 + i, 1 + (i / 7) % kSchedules, local.toUTC(), 45, "America/New_York"));
    }
    return out;
}

// The grids' dense week: 7 days x 60 appointments, clusters of 8 starting 5 minutes apart, kept
// in Chicago.
QVariantMap denseWeek()
{
    QJsonArray list;
    const QTimeZone chicago("America/Chicago");
    int rid = 1;
    for (int day = 0; day < 7; ++day) {
        const QDate date = QDate(2026, 12, 13).addDays(day);
        for (int i = 0; i < 60; ++i) {
            // The last 60 takes off the hour by which New York is ahead, so the shown times start
            // at 7:00. i = 9 gives 420 + 90 + 5 - 60 = 455, 7:35 in Chicago and 8:35 on the
            // screen. Eight starts within 35 minutes, each an hour long, all overlap and need
            // eight lanes.
            const int minute = 420 + (i / 8) * 90 + (i % 8) * 5 - 60;
            const QDateTime local(date, QTime(minute / 60, minute % 60), chicago);
            list.append(appointment(rid++, 1 + i % kSchedules, local.toUTC(), 60, "America/Chicago"));
        }
    }
    // Every schedule is open from 8:00 to 18:00 on each of the seven days, so the first and last
    // clusters reach outside the windows.
    QJsonObject windows;
    for (int s = 1; s <= kSchedules; ++s) {
        QJsonObject days;
        for (int day = 0; day < 7; ++day)
            days[QDate(2026, 12, 13).addDays(day).toString(Qt::ISODate)] =
                QJsonArray{QJsonObject{{"startMin", 480}, {"endMin", 1080}}};
        windows[QString::number(s)] = days;
    }
    // Converted to variants here, once, because the rounds read their records from a map and the
    // JSON step is not part of (a).
    return QJsonObject{{"from", "2026-12-13"}, {"to", "2026-12-19"}, {"appointments", list}, {"windows", windows}}
        .toVariantMap();
}

QVariantMap denseMonth()
{
    QJsonArray list;
    const QTimeZone chicago("America/Chicago");
    for (int i = 0; i < 2000; ++i) {
        const QDate date(2026, 4, 1 + i % 30);
        // Evaluated from left to right: i = 1000 gives 1000 / 30 = 33, 33 % 40 = 33 and 420 + 495
        // = 915, which is 15:15 on 11 April in Chicago and 16:15 on the screen. Each day gets 66
        // or 67 appointments.
        const int minute = 420 + (i / 30) % 40 * 15;
        list.append(appointment(10000 + i, 1 + i % kSchedules, QDateTime(date, QTime(minute / 60, minute % 60), chicago).toUTC(),
                                30, "America/Chicago"));
    }
    // The range covers the 42 days of a six-week grid although the appointments lie only in April,
    // so the cells at both ends stay empty.
    return QJsonObject{{"from", "2026-03-29"}, {"to", "2026-05-09"}, {"appointments", list}}.toVariantMap();
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

void report(const char *what, double value, double target)
{
    // A value equal to the target counts as met. The numbers are rounded only for printing; the
    // comparison uses the full value.
    std::printf("%-56s %8.2f ms  (target %.0f ms: %s)\n", what, value, target, value <= target ? "met" : "MISSED");
}

void waitExposed(QWidget *widget)
{
    QElapsedTimer timer;
    timer.start();
    // A widget has no window handle until its native window exists, so that is tested first. After
    // five seconds the function returns even without exposure, so a platform that does not report
    // it cannot hang the run.
    while (!(widget->windowHandle() && widget->windowHandle()->isExposed()) && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
}

// The time of a widget's first paint once `ready` holds.
class PaintWatch : public QObject
{
public:
    // Asked only on paint events and only until a time has been taken; an unset function means
    // that no paint counts.
    std::function<bool()> ready;
    // Nanoseconds on the shared clock; -1 stands for no paint yet. Once set it is kept, so later
    // paints do not move it.
    qint64 readyPaint = -1;
    // Borrowed, not owned: it has to be set before the first paint for which the condition holds,
    // and must outlive the watch.
    QElapsedTimer *clock = nullptr;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A filter runs before the widget handles the event, so the time recorded is the start of
        // that paint. Returning false below lets the widget paint as usual.
        if (event->type() == QEvent::Paint && readyPaint < 0 && ready && ready())
            readyPaint = clock->nsecsElapsed();
        return false;
    }
};
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir scratch;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "KT_TEST_TMP"})
        qputenv(name, scratch.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("KT_SOURCE_DIR"))
        qputenv("KT_SOURCE_DIR", KT_DEFAULT_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Set before the application and any date conversion, so the local zone is New York on every
    // machine and data kept in Chicago really has to be moved by an hour.
    qputenv("TZ", "America/New_York");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"appointments", "appointments in the stand-in's year", "n", "15000"},
                       {"rounds", "rounds per case", "n", "20"}});
    parser.addHelpOption();
    parser.process(app);
    const int count = parser.value("appointments").toInt();
    // At least 3, also for 0 or text that is no number, so the lists of results are not empty when
    // medians and maxima are taken.
    const int rounds = std::max(3, parser.value("rounds").toInt());
    qInstallMessageHandler(onlyWarnings);

    KTTestStandIn standIn;
    if (!standIn.start({"account", "realtime", "appointments"})) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
    // The functions hold their own copies of the hosts, so they stay valid for as long as the
    // client keeps them, whatever happens to the variables here.
    KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
    const QJsonObject profile{{"shape", "v2"}, {"v2", QJsonObject{{"account", QJsonObject{{"id", 7}}}}}};
    standIn.setState(QJsonObject{{"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile}}}}}});
    // The boot data plus the year's appointments form one store, seeded for account 7, the id the
    // profile gives to the token.
    QJsonObject store = bootStore();
    store["appointments"] = year(count);
    standIn.control("POST", "/appointments/seed",
                    QJsonDocument(QJsonObject{{"account", 7}, {"store", store}}).toJson(QJsonDocument::Compact));
    KTLoginManager::instance()->writeTokenFile(kToken);

    // ---- (a) parsed bundle to frame ----
    const QSharedPointer<ApptBootBundle> boot = ApptBootBundle::fromMap(bootStore().toVariantMap());
    const QVariantMap weekMap = denseWeek();
    const QVariantMap monthMap = denseMonth();
    {
        // Stored before the screen is constructed, so that it can start in the week view; the
        // value matches the viewMode of 1 set in the rounds.
        KTSettings::setValue("AppointmentsViewMode", 1);
        AppointmentsViewController screen;
        screen.resize(1280, 800);
        screen.show();
        waitExposed(&screen);
        screen.bootBundle = boot;
        // The rid of the one calendar in the boot data, which holds all ten schedules, so no
        // appointment is filtered out.
        screen.calendarFilter = 10;
        QList<double> localizes, builds, renders, paints, totals;
        for (int round = 0; round <= rounds; ++round) {
            // Localising changes the records, so a bundle used twice would already lie in the
            // grid's zone and the second round would measure less work. Reading the map comes
            // before the timer and is not counted.
            const QSharedPointer<ApptRangeBundle> bundle = ApptRangeBundle::fromMap(weekMap);
            screen.viewMode = 1;
            // Mode, date and range are set by hand because no load runs here. 16 December is the
            // Wednesday of the week from the 13th to the 19th that the map covers.
            screen.currentDate = "2026-12-16";
            screen.rangeFrom = "2026-12-13";
            screen.rangeTo = "2026-12-19";
            screen.setContentState(0);
            QElapsedTimer t;
            t.start();
            screen.localizeToGridZone(bundle);
            // buildGridColumns takes no argument and works from the screen's state, so the
            // localised bundle has to be in place before it is called.
            screen.rangeBundle = bundle;
            const qint64 l = t.nsecsElapsed();
            t.restart();
            const auto columns = screen.buildGridColumns();
            const qint64 b = t.nsecsElapsed();
            t.restart();
            // Grid and header get the same columns so that titles and tiles line up. The layout
            // comes before render, and both are timed together as one step.
            screen.dayGrid->columns = columns;
            screen.columnHeader->columns = columns;
            screen.layoutDayGrid();
            screen.dayGrid->render();
            const qint64 r = t.nsecsElapsed();
            t.restart();
            // repaint paints before it returns; update would only queue the paint, and its cost
            // would fall outside the timer.
            screen.repaint();
            const qint64 pt = t.nsecsElapsed();
            if (round == 0)
                continue; // first tiles and glyphs
            localizes << ms(l);
            builds << ms(b);
            renders << ms(r);
            paints << ms(pt);
            // The timer restarts between the steps, so the total is their sum and leaves out the
            // assignment of the round's state.
            totals << ms(l + b + r + pt);
        }
        std::printf("(a) Dense week, 7 x 60 appointments kept in Chicago, shown in New York, 1280 x 800, %d rounds\n",
                    rounds);
        report("  localizeToGridZone (median)", median(localizes), 16);
        report("  buildGridColumns (median)", median(builds), 16);
        report("  layoutDayGrid + ApptDayGridView::render (median)", median(renders), 16);
        report("  paint of the window (median)", median(paints), 16);
        report("  bundle to frame, total (median)", median(totals), 16);

        QList<double> mLocalizes, mApplies, mPaints, mTotals;
        for (int round = 0; round <= rounds; ++round) {
            const QSharedPointer<ApptRangeBundle> bundle = ApptRangeBundle::fromMap(monthMap);
            // The same screen goes on with the month, now for the six weeks from 29 March to 9
            // May. The mode is set directly, not through changeViewMode, so only the steps called
            // below are timed.
            screen.viewMode = 2;
            screen.currentDate = "2026-04-15";
            screen.rangeFrom = "2026-03-29";
            screen.rangeTo = "2026-05-09";
            QElapsedTimer t;
            t.start();
            screen.localizeToGridZone(bundle);
            screen.rangeBundle = bundle;
            const qint64 l = t.nsecsElapsed();
            t.restart();
            // Takes the place of the column and render steps of the week: it hands the bundle's
            // appointments to the month grid, which the repaint then draws.
            screen.applyMonthGrid();
            const qint64 a = t.nsecsElapsed();
            t.restart();
            screen.repaint();
            const qint64 pt = t.nsecsElapsed();
            if (round == 0)
                continue;
            mLocalizes << ms(l);
            mApplies << ms(a);
            mPaints << ms(pt);
            mTotals << ms(l + a + pt);
        }
        std::printf("(a) Month of 2,000 appointments kept in Chicago, shown in New York, 1280 x 800, %d rounds\n",
                    rounds);
        report("  localizeToGridZone (median)", median(mLocalizes), 16);
        report("  applyMonthGrid (median)", median(mApplies), 16);
        report("  paint of the window (median)", median(mPaints), 16);
        report("  bundle to frame, total (median)", median(mTotals), 16);
    }

    // ---- (b) the screen opened on a year of data ----
    QElapsedTimer clock;
    // Started once and not restarted, because the ticker, the paint watches and the start times
    // below all subtract readings of this one clock.
    clock.start();
    qint64 lastTick = 0, longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    // Keeps the largest gap between two ticks. Work that holds the thread delays the next tick and
    // so shows up in the gap, whichever part of the screen caused it.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    // Runs the event loop until the condition holds or 30 seconds have passed. The condition is
    // asked once more at the end, so the result tells success from a timeout.
    auto spinUntil = [](const std::function<bool()> &done) {
        QElapsedTimer limit;
        limit.start();
        while (!done() && limit.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return done();
    };

    QList<double> opens, openStalls, monthStalls, yearStalls, monthTimes, yearTimes;
    // Opening a year is slow, so at most 8 rounds are measured besides the warm-up, however many
    // were asked for: 20 gives 8, 3 gives 3.
    for (int round = 0; round <= std::min(rounds, 8); ++round) {
        AppointmentManager::instance()->teardown();
        KTSettings::setValue("AppointmentsViewMode", 1);
        auto *screen = new AppointmentsViewController();
        screen->resize(1280, 800);
        // Set between construction and load, so the week shown lies inside the seeded year
        // whatever today's date is.
        screen->currentDate = "2026-06-17";
        screen->show();
        waitExposed(screen);
        PaintWatch weekWatch, monthWatch, yearWatch;
        for (PaintWatch *w : {&weekWatch, &monthWatch, &yearWatch})
            w->clock = &clock;
        screen->dayGrid->installEventFilter(&weekWatch);
        screen->monthGrid->installEventFilter(&monthWatch);
        screen->yearView->installEventFilter(&yearWatch);
        // The empty grid is also painted while the request is on its way; asking for tiles makes
        // only a paint with appointments count.
        weekWatch.ready = [&] { return !screen->dayGrid->tiles.isEmpty(); };

        // Set afresh before each of the three phases, so that a long gap in one is not charged to
        // the next.
        lastTick = clock.nsecsElapsed();
        longest = 0;
        ticker.start();
        const qint64 started = clock.nsecsElapsed();
        screen->loadAppointments();
        const bool weekShown = spinUntil([&] { return weekWatch.readyPaint >= 0; });
        const double openMs = ms(weekWatch.readyPaint - started);
        const double openStall = ms(longest);

        lastTick = clock.nsecsElapsed();
        longest = 0;
        qint64 t0 = clock.nsecsElapsed();
        // Remembered before the switch: a paint of the month grid counts only once rangeLoadedAt
        // has changed, that is, after the new range has arrived. An earlier paint would show the
        // old data.
        qint64 loadedBefore = screen->rangeLoadedAt;
        monthWatch.ready = [&] { return screen->rangeLoadedAt != loadedBefore; };
        screen->changeViewMode(2);
        spinUntil([&] { return monthWatch.readyPaint >= 0; });
        const double monthMs = ms(monthWatch.readyPaint - t0);
        const double monthStall = ms(longest);

        lastTick = clock.nsecsElapsed();
        longest = 0;
        t0 = clock.nsecsElapsed();
        // The month watch captured this variable by reference as well, but it stops asking its
        // condition once it has recorded a paint, so the new value does not disturb it.
        loadedBefore = screen->rangeLoadedAt;
        yearWatch.ready = [&] { return screen->rangeLoadedAt != loadedBefore; };
        screen->changeViewMode(3);
        // The year view's own paint comes with its issue; until then its area shows the answer.
        spinUntil([&] { return screen->rangeLoadedAt != loadedBefore && !screen->yearScrollArea->isHidden(); });
        // Delivers the events still queued after the area became visible, so that the time read
        // next includes them.
        QCoreApplication::processEvents();
        const double yearMs = ms(clock.nsecsElapsed() - t0);
        const double yearStall = ms(longest);
        ticker.stop();
        if (!weekShown)
            fprintf(stderr, "the week was not shown\n");
        // Deleted while the watches still exist, so no event of a dying widget can reach a filter
        // that is already gone.
        delete screen;
        if (round == 0)
            continue; // warm-up: the stand-in's first pass over the year, first glyphs
        opens << openMs;
        openStalls << openStall;
        monthTimes << monthMs;
        monthStalls << monthStall;
        yearTimes << yearMs;
        yearStalls << yearStall;
    }
    // Prints the number of rounds really measured, which the cap of 8 can make smaller than the
    // number asked for.
    std::printf("(b) Screen opened on a year of %d appointments over %d schedules, 1280 x 800, %lld rounds\n", count,
                kSchedules, qlonglong(opens.size()));
    report("  loadAppointments to the first painted week (median)", median(opens), 300);
    report("  longest GUI-thread stall while opening (median)", median(openStalls), 50);
    // Printed without a target because this time includes the service's answer; only the GUI
    // thread's part of a switch, on the next line, is judged.
    std::printf("  switch to month, request to painted (median)             %8.2f ms\n", median(monthTimes));
    report("  longest GUI-thread stall of the month switch (median)", median(monthStalls), 33);
    std::printf("  switch to year, request to shown (median)                %8.2f ms\n", median(yearTimes));
    report("  longest GUI-thread stall of the year switch (median)", median(yearStalls), 33);
    // max_element needs a list that is not empty, which the minimum of 3 rounds ensures. One bad
    // round that the medians hide shows up here.
    const double worst = std::max({*std::max_element(openStalls.begin(), openStalls.end()),
                                   *std::max_element(monthStalls.begin(), monthStalls.end()),
                                   *std::max_element(yearStalls.begin(), yearStalls.end())});
    report("  worst GUI-thread stall of all rounds", worst, 50);
    AppointmentManager::instance()->teardown();
    KTSocketIOClient::disconnectAll();
    return 0;
}
