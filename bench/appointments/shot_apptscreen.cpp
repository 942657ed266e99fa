// Screenshots of the appointments screen at its own size (980 x 640) with a year of stand-in data:
// the week, the day, the month and the year, then the same after a live appearance switch. Run on
// an X server (Xvfb); each state is saved with ImageMagick's `import -window root`.
//
//   shot_apptscreen OUTDIR light|dark [WIDTH HEIGHT]
//
// Files: OUTDIR/<start>-week.png, -day.png, -month.png, -year.png, and <start>-live-….png.

#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "ApptDayGridView.h"
#include "KTAppearance.h"
#include "KTLoginManager.h"
#include "KTSettings.h"
#include "KTSocketIOClient.h"
#include "KTTestStandIn.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {
const QString kToken = QStringLiteral("5a0700005a0700005a0700005a0700005a0700005a0700005a0700005a070000");

// Keeps handling events for at least the given time, so replies, timers and repaints go on during
// the wait, which a plain sleep would prevent.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Grabs the whole X display instead of the widget, so menus and dialogs, which are windows of
// their own, are in the picture too. execute() blocks until the tool ends, so the screen does not
// change meanwhile. A failed grab is reported and the run goes on with the next state.
void shoot(const QString &path)
{
    settle(400);
    if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
        fprintf(stderr, "import failed for %s\n", qPrintable(path));
}

// Builds the same data on every run: four schedules in three time zones with three to five
// appointments each weekday of 2026. Nothing depends on the current date, so pictures from
// different runs can be compared.
QJsonObject store()
{
    // Parallel to the names below: schedule s uses entry s - 1 of both lists, so they must keep
    // the same length and order.
    const QStringList zones{"America/New_York", "America/New_York", "America/Chicago", "Europe/Berlin"};
    const QStringList names{"Dr Lee", "Dr Okafor & Partners", "Room B (Chicago)", "Berlin desk"};
    QJsonArray resources, hours, ids;
    QJsonObject hoursMap;
    for (int s = 1; s <= 4; ++s) {
        resources.append(QJsonObject{{"rid", s}, {"name", names[s - 1]}, {"active", true},
                                     {"calendar_ids", QJsonArray{10}}, {"timezone", zones[s - 1]},
                                     {"slot_capacity", 1}, {"sort_order", s}});
        ids.append(s);
        QJsonArray week;
        // Days 1 to 5 are Monday to Friday. The Berlin desk, schedule 4, closes at 12:00 while the
        // others work from 09:00 to 17:00.
        for (int d = 1; d <= 5; ++d)
            week.append(QJsonObject{{"day_of_week", d}, {"start_time", s == 4 ? "07:00" : "09:00"},
                                    {"end_time", s == 4 ? "12:00" : "17:00"}});
        // JSON object keys are strings, so the schedule's id is converted to text here while the
        // records carry it as a number.
        hoursMap[QString::number(s)] = week;
    }
    QJsonArray appointments;
    const QStringList types{"Consultation", "Follow-up", "Cleaning"};
    const QStringList colors{"#34C759", "#0A84FF", "#FF9F0A"};
    int rid = 1;
    for (int day = 0; day < 365; ++day) {
        const QDate date = QDate(2026, 1, 1).addDays(day);
        // Qt numbers the days from Monday = 1 to Sunday = 7, so this skips the weekend.
        if (date.dayOfWeek() > 5)
            continue;
        for (int s = 1; s <= 4; ++s) {
            const QTimeZone zone(zones[s - 1].toUtf8());
            for (int k = 0; k < 3 + (day + s) % 3; ++k) {
                // Minutes after midnight in the schedule's own zone. Starts are 75 minutes apart
                // and last at most 60, so appointments on one schedule never overlap. Schedule 3
                // with k = 2 gives 540 + 150 + 45 = 735, or 12:15; the latest possible start is
                // 885, or 14:45, so QTime always gets a valid hour.
                const int minute = 9 * 60 + k * 75 + (s * 15) % 60;
                const QDateTime start(date, QTime(minute / 60, minute % 60), zone);
                // The start is fixed in local time and then sent as UTC, so daylight saving is
                // carried by the data: 09:15 in New York becomes 14:15 UTC in January and 13:15
                // UTC in July. Type and colour share the index rid % 3, which keeps each type in
                // one colour.
                QJsonObject a{{"rid", rid}, {"resource_id", s}, {"resource_name", names[s - 1]},
                              {"appt_type_name", types[rid % 3]}, {"appt_type_color", colors[rid % 3]},
                              {"status", "BOOKED"}, {"contact_name", QStringLiteral("Customer %1").arg(rid)},
                              {"contact_phone", QStringLiteral("+1555%1").arg(1000000 + rid)},
                              {"start_at", start.toUTC().toString(Qt::ISODate)},
                              {"end_at", start.addSecs((k % 2 ? 60 : 45) * 60).toUTC().toString(Qt::ISODate)},
                              {"timezone", zones[s - 1]}};
                // The first appointment of each weekday on schedule 2 has tags and an ampersand in
                // its title, so the pictures show whether a view draws them as plain text or as
                // markup.
                if (k == 0 && s == 2)
                    a["title"] = "<b>Quarterly review</b> & lunch";
                appointments.append(a);
                ++rid;
            }
        }
    }
    // The lunch closure on 14 December 2026 is the Monday of the week main opens, so it falls
    // within the week pictures. Calendar 10 holds all four schedules, calendar 11 only the last
    // two.
    return QJsonObject{
        {"auth", QJsonObject{{"user_rid", 1}, {"is_admin", true}, {"timezone", "America/New_York"}}},
        {"calendars", QJsonArray{QJsonObject{{"rid", 10}, {"name", "Practice"}, {"active", true}, {"kind", "MINE"},
                                             {"resource_ids", ids}, {"can_edit", true}, {"can_add", true}},
                                 QJsonObject{{"rid", 11}, {"name", "Front desk & co"}, {"active", true},
                                             {"kind", "SHARED"}, {"resource_ids", QJsonArray{3, 4}}}}},
        {"resources", resources},
        {"hours", hoursMap},
        {"appointments", appointments},
        {"exceptions", QJsonArray{QJsonObject{{"exception_rid", 1}, {"resource_id", 1}, {"kind", "CLOSED"},
                                              {"date_start", "2026-12-14"}, {"date_end", "2026-12-14"},
                                              {"time_start", "12:00"}, {"time_end", "13:00"},
                                              {"label", "Lunch"}}}},
        {"tasks", QJsonArray{QJsonObject{{"rid", 1}, {"title", "Call back"}, {"due_date", "2026-12-01"}, {"status", "OPEN"}}}}};
}
} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication and the login manager exist, so settings and the token file land in
    // a folder that is removed at the end of the run.
    QTemporaryDir scratch;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "KT_TEST_TMP"})
        qputenv(name, scratch.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("KT_SOURCE_DIR"))
        qputenv("KT_SOURCE_DIR", KT_DEFAULT_SOURCE_DIR);
    QApplication app(argc, argv);
    // Read from the application because QApplication has by then taken out Qt's own options, such
    // as -platform, which would shift the positions used below.
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        fprintf(stderr, "usage: shot_apptscreen OUTDIR light|dark [WIDTH HEIGHT]\n");
        return 2;
    }
    const QString out = args[1];
    // Anything other than "dark" selects light.
    const bool dark = args[2] == QLatin1String("dark");
    // Width and height count only as a pair: with a width alone there are four arguments, and both
    // fall back to 980 x 640.
    const int width = args.size() > 4 ? args[3].toInt() : 980;
    const int height = args.size() > 4 ? args[4].toInt() : 640;
    QDir().mkpath(out);

    KTTestStandIn standIn;
    if (!standIn.start({"account", "realtime", "appointments"})) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
    // The lambdas hold their own copies of the host names, so they stay valid however long the
    // socket client keeps them.
    KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
    const QJsonObject profile{{"shape", "v2"}, {"v2", QJsonObject{{"account", QJsonObject{{"id", 7}}}}}};
    standIn.setState(QJsonObject{{"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile}}}}}});
    standIn.control("POST", "/appointments/seed",
                    QJsonDocument(QJsonObject{{"account", 7}, {"store", store()}}).toJson(QJsonDocument::Compact));
    KTLoginManager::instance()->writeTokenFile(kToken);

    // Set before the screen is built, so the first round shows an appearance the screen started in
    // and the "-live" round one it was switched to.
    KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
    // Mode 1 is the week, as in changeViewMode below; it is stored before the constructor runs.
    KTSettings::setValue("AppointmentsViewMode", 1);
    AppointmentsViewController screen;
    screen.resize(width, height);
    screen.move(0, 0);
    // A Wednesday within the seeded year, set before the first load so that the range around it is
    // the one requested.
    screen.currentDate = "2026-12-16";
    screen.show();
    screen.loadAppointments();
    settle(1500);

    const QString start = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // Leaves the screen in the year view, so code that needs another view must switch to it first.
    auto round = [&](const QString &prefix) {
        screen.changeViewMode(1);
        settle(800);
        shoot(QStringLiteral("%1/%2-week.png").arg(out, prefix));
        screen.changeViewMode(0);
        settle(800);
        shoot(QStringLiteral("%1/%2-day.png").arg(out, prefix));
        screen.changeViewMode(2);
        settle(800);
        shoot(QStringLiteral("%1/%2-month.png").arg(out, prefix));
        screen.changeViewMode(3);
        settle(800);
        shoot(QStringLiteral("%1/%2-year.png").arg(out, prefix));
    };
    round(start);
    // The screen's actions: a toast, the slot menu and a question over the Day view.
    screen.changeViewMode(0);
    settle(800);
    screen.showToast(QStringLiteral("Booking link copied — This booking link is turned off."));
    // The second column is taken from the grid, which has columns only once the Day view has been
    // filled; without any, the picture is taken with no menu.
    if (!screen.dayGrid->columns.isEmpty())
        screen.showSlotMenu(screen.dayGrid->columns.value(1), 600, QPoint(40, 200));
    shoot(QStringLiteral("%1/%2-actions-menu.png").arg(out, start));
    // Closes the menu first, or it would still cover the screen in the next picture.
    for (QMenu *menu : screen.findChildren<QMenu *>())
        menu->close();
    // The bundle may be null or empty if nothing was loaded, and first() on an empty list is
    // invalid.
    if (screen.rangeBundle && !screen.rangeBundle->appointments.isEmpty())
        screen.confirmCancelAppointment(screen.rangeBundle->appointments.first());
    shoot(QStringLiteral("%1/%2-actions-alert.png").arg(out, start));
    // Dismisses the question through reject(), the answer that does not accept the cancellation.
    for (QDialog *dialog : screen.findChildren<QDialog *>())
        dialog->reject();
    // The editor for a slot of the Berlin desk, clicked at 3pm on the New York grid.
    screen.presentApptSheetForExisting(
        nullptr, QVariantMap{{"date", "2026-12-16"}, {"time", "15:00"}, {"resourceId", qint64(4)}, {"outside", true}});
    settle(1200);
    shoot(QStringLiteral("%1/%2-editor.png").arg(out, start));
    // The editor has to go before the second round, whose pictures are of the plain views.
    screen.closeTilePanel();
    // From here the appearance is the opposite of the one in the file names: dark-live-week.png
    // shows the light week after a start in dark.
    KTAppearance::instance()->setMode(dark ? KTAppearance::Light : KTAppearance::Dark);
    round(start + QStringLiteral("-live"));
    AppointmentManager::instance()->teardown();
    KTSocketIOClient::disconnectAll();
    return 0;
}
