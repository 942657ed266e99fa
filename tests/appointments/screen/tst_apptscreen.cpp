// The appointments screen against the stand-in, as a user meets it: which calendars and schedules
// the pickers offer and which one is chosen, what each view asks the service for and when it
// shows cached data, what the grids receive (columns, zones, lanes, month days), where times land
// across zones and clock changes, how the toolbar and columns fit, and how navigation moves.
#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "ApptColumnHeaderView.h"
#include "ApptDayGridView.h"
#include "ApptHelpers.h"
#include "ApptLabel.h"
#include "ApptMonthGridView.h"
#include "ApptTimeGutterView.h"
#include "ApptYearView.h"
#include "KTApptStandIn.h"
#include "KTCallbackScope.h"
#include "KTFinishedReplies.h"
#include "KTHttp.h"
#include "KTLogCapture.h"
#include "KTSettings.h"

#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace KTApptStandIn;

namespace {
// An upper limit in milliseconds, not a pause: it goes to qWaitFor and the QTRY macros, which
// return as soon as their condition holds. Only a failing check uses it up.
constexpr int kWait = 20000;

// Three schedules: Dr Lee (New York) and Room B (Chicago) on the own calendar 10, Room B and the
// Berlin desk on the shared calendar 11.
QJsonObject baseStore()
{
    // Calendar 10 is the one of kind MINE, so a fresh screen chooses it and the first range
    // request carries calendar_id=10. Room B is on both calendars. The link is written from both
    // ends, as the calendar's resource_ids and the schedule's calendar_ids, and several tests
    // below change one end and leave the other.
    return J(R"({
      'auth': {'user_rid': 1, 'is_admin': false, 'timezone': 'America/New_York'},
      'calendars': [
        {'rid': 10, 'name': 'Mine', 'active': true, 'kind': 'MINE', 'resource_ids': [1, 2], 'can_add': true, 'can_edit': true},
        {'rid': 11, 'name': 'Team & Co', 'active': true, 'kind': 'SHARED', 'resource_ids': [2, 3]}],
      'resources': [
        {'rid': 1, 'name': 'Dr Lee', 'active': true, 'calendar_ids': [10], 'timezone': 'America/New_York', 'sort_order': 1},
        {'rid': 2, 'name': 'Room B', 'active': true, 'calendar_ids': [10, 11], 'timezone': 'America/Chicago', 'sort_order': 2},
        {'rid': 3, 'name': 'Berlin desk', 'active': true, 'calendar_ids': [11], 'timezone': 'Europe/Berlin', 'sort_order': 3}]
    })")
        .toObject();
}

// Makes one appointment row as the service stores it. The end is the start plus elapsed seconds,
// so a clock change in between doesn't alter the length: "2026-03-02T15:00:00Z" with 30 minutes
// ends at "2026-03-02T15:30:00Z". The start must carry its Z, or it would be read as local time.
// The title comes from the rid, "A1" for 1.
QJsonObject appt(qint64 rid, qint64 resource, const QString &startUtc, int minutes, const QString &zone,
                 const QJsonObject &extra = {})
{
    const QDateTime start = QDateTime::fromString(startUtc, Qt::ISODate);
    QJsonObject o{{"rid", rid},
                  {"resource_id", resource},
                  {"start_at", startUtc},
                  {"end_at", start.addSecs(minutes * 60).toUTC().toString(Qt::ISODate)},
                  {"timezone", zone},
                  {"title", QStringLiteral("A%1").arg(rid)},
                  {"status", "BOOKED"}};
    // Runs after the defaults are in place, and insert replaces a key that is already there, so a
    // test can override the title or status as well as add fields such as shadow.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

QStringList itemTexts(QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

QStringList columnTitles(const QList<QSharedPointer<ApptGridColumn>> &columns)
{
    QStringList out;
    for (const auto &c : columns)
        out << c->title;
    return out;
}

// Keeps the order of the list, so a comparison with the result checks the sorting as well as which
// appointments are there.
QList<qint64> rids(const QList<QSharedPointer<Appointment>> &items)
{
    QList<qint64> out;
    for (const auto &a : items)
        out << a->rid;
    return out;
}

// Turns a wall-clock time in a zone into the UTC text that appt() takes. 09:00 on 2026-03-04 in
// America/Chicago, six hours behind UTC on that date, gives "2026-03-04T15:00:00Z". The offset is
// the one in force on the given date, so tests can write local times on either side of a clock
// change.
QString utcOf(const QString &date, const QString &time, const QString &zone)
{
    return QDateTime(QDate::fromString(date, Qt::ISODate), QTime::fromString(time, "HH:mm"), QTimeZone(zone.toUtf8()))
        .toUTC()
        .toString(Qt::ISODate);
}
} // namespace

// Each test works the controller and reads its widgets and fields directly. The usual course is to
// seed the service's store, call open(), act on the screen, then compare the request lines the
// service logged and what the grids were given. AppointmentManager is a singleton with caches and
// a calendar scope, so init() and cleanup() tear it down around every test and data row.
class tst_ApptScreen : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;
    // Becomes null when the screen is deleted. Tests may therefore delete the screen themselves
    // and make another, and cleanup() can still delete whatever is left, since deleting a null
    // pointer does nothing.
    QPointer<AppointmentsViewController> screen;

    // The range and year requests since the last reset, as the service logged them. The boot
    // bundle and changes to appointments are left out, so the size of this list says how many
    // times a view asked for its data.
    QStringList rangeLines()
    {
        QStringList out;
        for (const QString &line : requestLines(standIn))
            if (line.contains("/api/bundle/range") || line.contains("/api/bundle/year"))
                out << line;
        return out;
    }

    // A screen loaded on `date` in `mode`, its first answer in.
    AppointmentsViewController *open(int mode, const QString &date, int width = 1200, bool wait = true)
    {
        // Must be set before the constructor runs, because a new screen takes its view mode from
        // this setting.
        KTSettings::setValue("AppointmentsViewMode", mode);
        screen = new AppointmentsViewController();
        screen->show();
        fit(width, 800);
        // Set before loadAppointments() so that the very first range request is for this date.
        // Tests that compare the first line or the number of requests depend on that.
        screen->currentDate = date;
        screen->loadAppointments();
        // rangeLoadedAt stays 0 until a range has loaded. A timeout gives only a warning here, and
        // the checks in the calling test then decide. Tests whose first answer is an error pass
        // wait = false.
        if (wait && !QTest::qWaitFor([&] { return screen->rangeLoadedAt > 0; }, kWait))
            qWarning("no range answer");
        return screen;
    }

    // The size and the layout it gives at once (a top-level window's resize event may come later).
    void fit(int width, int height)
    {
        screen->resize(width, height);
        screen->relayout();
    }

    // Waits for at least n requests since the test began, so it can't show that there were no
    // more; tests that care compare the exact size afterwards. A timeout marks the test as failed
    // but returns from this helper only, and the caller runs on.
    void waitRangeRequests(int n)
    {
        QTRY_VERIFY_WITH_TIMEOUT(rangeLines().size() >= n, kWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The viewer's zone comes from the process's local zone, so it is fixed here instead of
        // being left to the machine. The expected dates, minutes and banner texts depend on it.
        qputenv("TZ", "America/New_York");
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
    }

    // Runs before every test and data row. The request log, the overrides, the manager's caches
    // and the two saved settings would otherwise carry over, and counts such as "exactly one range
    // request" or a first view mode of Day would depend on which test ran before.
    void init()
    {
        // Set again here because zoneBanner() changes the zone for its own rows.
        qputenv("TZ", "America/New_York");
        QVERIFY(standIn.reset());
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        signIn();
        AppointmentManager::instance()->teardown();
        KTSettings::remove("AppointmentsViewMode");
        KTSettings::remove("AppointmentsTodosVisible");
    }

    // The screen goes first and the manager after it, so no live screen is left to react when the
    // manager drops its requests and caches.
    void cleanup()
    {
        delete screen;
        AppointmentManager::instance()->teardown();
    }

    // What the pickers offer and choose after the boot bundle, and what the first request asks.
    void bootToPickers_data()
    {
        QTest::addColumn<QJsonObject>("store");
        QTest::addColumn<QStringList>("calendars");
        QTest::addColumn<bool>("pickerShown");
        QTest::addColumn<qint64>("chosen"); // 0: none
        QTest::addColumn<QStringList>("schedules");
        QTest::addColumn<QString>("query"); // of the first range request, after "to=2026-03-04"

        // With a calendar of kind MINE the picker has no "All calendars" entry, is shown even for
        // a single calendar, and starts on that calendar.
        QJsonObject own = baseStore();
        own["calendars"] = J("[{'rid': 10, 'name': 'Mine', 'active': true, 'kind': 'MINE', 'resource_ids': [1, 2]}]");
        QTest::newRow("own calendar only") << own << QStringList{"Mine"} << true << qint64(10)
                                           << QStringList{"All Appointment Resources", "Dr Lee", "Room B"}
                                           << "&calendar_id=10";
        // No calendar is of kind MINE here, so none is chosen and the range request has no
        // calendar_id. "All calendars" leads the list, the picker stays hidden with one calendar
        // to offer, and the schedules of the whole bundle are listed, Dr Lee included although
        // calendar 10 is gone.
        QJsonObject shared = baseStore();
        shared["calendars"] = J("[{'rid': 11, 'name': 'Team', 'active': true, 'kind': 'SHARED', 'resource_ids': [2, 3]}]");
        QTest::newRow("none own, one listed")
            << shared << QStringList{"All calendars", "Team"} << false << qint64(0)
            << QStringList{"All Appointment Resources", "Dr Lee", "Room B", "Berlin desk"} << "";
        // Names that begin with "__" and inactive calendars are left out of the pickers. The
        // hidden calendar is the own one, so the result is the same as for an account with no own
        // calendar: nothing is chosen.
        QJsonObject hidden = baseStore();
        hidden["calendars"] = J("[{'rid': 10, 'name': '__system', 'active': true, 'kind': 'MINE'},"
                                " {'rid': 11, 'name': 'Team', 'active': true, 'kind': 'SHARED'},"
                                " {'rid': 12, 'name': 'Old', 'active': false, 'kind': 'SHARED'}]");
        hidden["resources"] = J("[{'rid': 1, 'name': 'Dr Lee', 'active': true, 'calendar_ids': [11]},"
                                " {'rid': 4, 'name': '__shadow', 'active': true, 'calendar_ids': [11]}]");
        QTest::newRow("hidden own calendar and schedule")
            << hidden << QStringList{"All calendars", "Team"} << false << qint64(0)
            << QStringList{"All Appointment Resources", "Dr Lee"} << "";
        // Schedules named in column_orders come first, in that order, and the others follow by
        // sort_order. '12, ,7' gives Twelve and Seven, with the blank part skipped, then Two (1),
        // One (5) and Three (9). Twelve and Seven are missing from the calendar's resource_ids but
        // name calendar 10 in their own calendar_ids, and that is enough to list them.
        QJsonObject ordered = baseStore();
        ordered["calendars"] = J("[{'rid': 10, 'name': 'Mine', 'active': true, 'kind': 'MINE', 'resource_ids': [1, 2, 3]}]");
        ordered["resources"] = J("[{'rid': 1, 'name': 'One', 'active': true, 'calendar_ids': [10], 'sort_order': 5},"
                                 " {'rid': 2, 'name': 'Two', 'active': true, 'calendar_ids': [10], 'sort_order': 1},"
                                 " {'rid': 3, 'name': 'Three', 'active': true, 'calendar_ids': [10], 'sort_order': 9},"
                                 " {'rid': 12, 'name': 'Twelve', 'active': true, 'calendar_ids': [10]},"
                                 " {'rid': 7, 'name': 'Seven', 'active': true, 'calendar_ids': [10]}]");
        ordered["column_orders"] = J("{'10': '12, ,7'}");
        QTest::newRow("column order as text with an empty part")
            << ordered << QStringList{"Mine"} << true << qint64(10)
            << QStringList{"All Appointment Resources", "Twelve", "Seven", "Two", "One", "Three"} << "&calendar_id=10";
        // The order may also be a JSON list. The entry 'x' is no schedule id and is skipped, so 2
        // and 1 put Room B before Dr Lee, the reverse of their sort_order.
        QJsonObject listOrder = baseStore();
        listOrder["column_orders"] = J("{'10': [2, 'x', 1]}");
        QTest::newRow("column order as a list") << listOrder << QStringList{"Mine", "Team & Co"} << true << qint64(10)
                                                << QStringList{"All Appointment Resources", "Room B", "Dr Lee"}
                                                << "&calendar_id=10";
    }
    // An unset filter is compared as 0, which works because no calendar in the rows has rid 0.
    void bootToPickers()
    {
        QFETCH(QJsonObject, store);
        QFETCH(QStringList, calendars);
        QFETCH(bool, pickerShown);
        QFETCH(qint64, chosen);
        QFETCH(QStringList, schedules);
        QFETCH(QString, query);
        QVERIFY(seedStore(standIn, store));
        open(AppointmentsViewController::Day, "2026-03-04");
        QCOMPARE(itemTexts(screen->calendarPicker), calendars);
        QCOMPARE(screen->calendarPickerShown, pickerShown);
        QCOMPARE(screen->calendarFilter.value_or(0), chosen);
        // The manager keeps its own copy of the chosen calendar and uses it for the requests it
        // builds, so it has to follow the screen's filter. The two are checked together here and
        // wherever the selection changes.
        QCOMPARE(AppointmentManager::instance()->calendarScope.value_or(0), chosen);
        QCOMPARE(itemTexts(screen->schedulePicker), schedules);
        QCOMPARE(rangeLines().value(0), "GET /api/bundle/range?from=2026-03-04&to=2026-03-04" + query);
        // The Day view shows one column per listed schedule, in the pickers' order.
        QCOMPARE(columnTitles(screen->dayGrid->columns), schedules.mid(1));
        // The header and the grid are separate widgets, each with its own column list. They have
        // to match, or a name would stand over another schedule's appointments. mid(1) drops the
        // "All Appointment Resources" entry, which has no column.
        QCOMPARE(columnTitles(screen->columnHeader->columns), schedules.mid(1));
    }

    // The picker's sub-menu shows a "&" as it is.
    void pickerSubmenuKeepsAmpersands()
    {
        QVERIFY(seedStore(standIn, baseStore()));
        open(AppointmentsViewController::Day, "2026-03-04");
        QMenu menu;
        screen->addPickerSubmenu(&menu, "Calendar", screen->calendarPicker,
                                 &AppointmentsViewController::calendarPickerChanged);
        const QList<QAction *> actions = menu.actions().first()->menu()->actions();
        QCOMPARE(actions.size(), 2);
        // Qt reads a single "&" in a menu text as the mark of a shortcut letter and would not draw
        // it. The name is therefore doubled to "&&" in the action, while the picker keeps "Team &
        // Co".
        QCOMPARE(actions[1]->text(), "Team && Co");
        // Choosing it selects the calendar and asks for its range.
        actions[1]->trigger();
        QCOMPARE(screen->calendarFilter.value_or(0), 11);
        QCOMPARE(AppointmentManager::instance()->calendarScope.value_or(0), 11);
        waitRangeRequests(2);
        QVERIFY(rangeLines().last().endsWith("&calendar_id=11"));
        // Changes ask for the range of the chosen calendar.
        bool done = false;
        KTCallbackScope scope;
        // The store holds no appointment 1, and the callback notes only that an answer came,
        // whatever it says. What is tested is the request line: the bundle dates passed here and
        // bundle_calendar=11, which comes from the manager's scope and not from an argument.
        AppointmentManager::instance()->updateAppointment(
            1, QVariantMap{{"title", "x"}}, "2026-03-04", "2026-03-04", nullptr,
            scope([&](const QVariant &, const QSharedPointer<ApptRangeBundle> &, const ApptError &) { done = true; }));
        QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
        QVERIFY(requestLines(standIn).last().endsWith("bundle_from=2026-03-04&bundle_to=2026-03-04&bundle_calendar=11"));
    }

    // A read-only preview: its bar, its requests, its empty state, and a previewed calendar the
    // service no longer knows.
    void previewAndEmptyStates()
    {
        QVERIFY(seedStore(standIn, baseStore()));
        open(AppointmentsViewController::Day, "2026-03-04");
        // A copy, so that clearing resource_ids does not touch the boot bundle the screen still
        // uses. An unset list differs from an empty one: here it leaves the preview with no
        // schedules to show, which leads to the "no schedules you can see" text.
        ApptCalendarInfo shared = screen->bootBundle->calendars[1];
        shared.resource_ids.reset();
        screen->previewCalendar(shared);
        QVERIFY(!screen->previewBar->isHidden());
        // The bar takes 32 px directly under the 58 px toolbar, so the content has to start at 58
        // + 32 = 90.
        QCOMPARE(screen->previewBar->geometry(), QRect(0, 58, screen->width(), 32));
        QCOMPARE(screen->contentArea->y(), 90);
        QCOMPARE(screen->previewLabel->text(), QString::fromUtf8("Previewing Team & Co — read-only"));
        QVERIFY(screen->previewAddButton->isHidden()); // the bundle lists it
        QCOMPARE(AppointmentManager::instance()->calendarScope.value_or(0), 11);
        QTRY_COMPARE_WITH_TIMEOUT(screen->placeholderLabel->text(),
                                  QString::fromUtf8("Nothing on this calendar yet — no schedules you can see are on it."),
                                  kWait);
        QVERIFY(rangeLines().last().endsWith("&calendar_id=11"));
        QVERIFY(screen->addSchedulesButton->isHidden());
        screen->endPreview();
        QVERIFY(screen->previewBar->isHidden());
        // Previewing moves the manager's scope to the previewed calendar. Ending it must put the
        // scope back to the own calendar, or later changes would go out for calendar 11.
        QCOMPARE(AppointmentManager::instance()->calendarScope.value_or(0), 10);

        // A calendar the service does not know: the preview ends and the own calendar comes back.
        ApptCalendarInfo gone;
        // Rid 99 is not in the boot bundle, so the button to add the calendar is offered, unlike
        // for calendar 11 above. The service refuses the range request for 99, and that refusal
        // ends the preview without a call to endPreview().
        gone.rid = 99;
        gone.name = "Gone";
        gone.resource_ids = QList<qint64>{1};
        screen->previewCalendar(gone);
        QVERIFY(!screen->previewAddButton->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->previewing, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rangeLines().last().endsWith("&calendar_id=10"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(columnTitles(screen->dayGrid->columns), (QStringList{"Dr Lee", "Room B"}), kWait);

        // The own calendar with nothing on it offers to add schedules.
        QJsonObject empty = baseStore();
        empty["calendars"] = J("[{'rid': 10, 'name': 'Mine', 'active': true, 'kind': 'MINE', 'resource_ids': [],"
                               " 'can_add': true}]");
        empty["resources"] = J("[{'rid': 3, 'name': 'Elsewhere', 'active': true, 'calendar_ids': [11]}]");
        QVERIFY(seedStore(standIn, empty));
        // The store was just replaced. The old screen and the manager's cached data both have to
        // go before open(), so that the new screen is built from the new boot bundle.
        delete screen;
        AppointmentManager::instance()->teardown();
        open(AppointmentsViewController::Day, "2026-03-04");
        QCOMPARE(screen->placeholderLabel->text(), "Nothing on this calendar yet");
        QVERIFY(!screen->addSchedulesButton->isHidden());
        QVERIFY(screen->dayScrollArea->isHidden());

        // The week of the same calendar says so too, instead of seven empty columns.
        screen->rangeLoadedAt = 0; // set again by the week's answer
        screen->changeViewMode(AppointmentsViewController::Week);
        // Both parts are needed: the time shows that an answer came, and rangeFrom that it was the
        // week's. 2026-03-01 is the Sunday that starts the week of Wednesday the 4th.
        QTRY_VERIFY_WITH_TIMEOUT(screen->rangeLoadedAt > 0 && screen->rangeFrom == "2026-03-01", kWait);
        QVERIFY(!screen->placeholderLabel->isHidden());
        QCOMPARE(screen->placeholderLabel->text(), "Nothing on this calendar yet");
        QVERIFY(!screen->addSchedulesButton->isHidden());
        QVERIFY(screen->dayScrollArea->isHidden());
        QVERIFY(screen->dayGrid->columns.isEmpty());
    }

    // An account without calendars says so in the month view too, instead of an empty grid.
    void monthEmptyStates_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("text");
        QTest::newRow("member") << int(AppointmentsViewController::Month) << false << "No calendars assigned";
        QTest::newRow("administrator") << int(AppointmentsViewController::Month) << true
                                              << "No Appointment Resources configured";
    }
    // The same empty account gets a different text depending on is_admin: a member has no
    // calendars assigned, while an administrator is told that nothing is configured yet. In both
    // cases the month grid must give way to the text.
    void monthEmptyStates()
    {
        QFETCH(int, mode);
        QFETCH(bool, admin);
        QFETCH(QString, text);
        QJsonObject none = baseStore();
        none["auth"] = QJsonObject{{"user_rid", 1}, {"is_admin", admin}, {"timezone", "America/New_York"}};
        none["calendars"] = QJsonArray();
        none["resources"] = QJsonArray();
        QVERIFY(seedStore(standIn, none));
        open(mode, "2026-03-04");
        QTRY_COMPARE_WITH_TIMEOUT(screen->placeholderLabel->text(), text, kWait);
        QVERIFY(!screen->placeholderLabel->isHidden());
        QVERIFY(screen->monthGrid->isHidden());
        QVERIFY(screen->dayScrollArea->isHidden());
    }

    // The selected calendar vanishes from a new bundle, and a 404 for the own calendar.
    void calendarGoneAnd404()
    {
        QVERIFY(seedStore(standIn, baseStore()));
        open(AppointmentsViewController::Day, "2026-03-04");
        // Index 1 is "Team & Co", because with an own calendar the list has no "All calendars"
        // entry in front. In the schedule picker below, index 1 is the first real schedule, after
        // "All Appointment Resources".
        screen->calendarPicker->setCurrentIndex(1);
        screen->calendarPickerChanged();
        QCOMPARE(screen->calendarFilter.value_or(0), 11);
        screen->schedulePicker->setCurrentIndex(1);
        screen->schedulePickerChanged();
        QVERIFY(screen->resourceFilter.has_value());

        // A changed copy stands for a newer answer from the service in which calendar 11 is gone.
        // The screen's present bundle is left alone, so the next check can show that rebuilding
        // from unchanged data reports false.
        auto bundle = QSharedPointer<ApptBootBundle>::create(*screen->bootBundle);
        bundle->calendars.removeLast();
        QVERIFY(screen->rebuildPickers() == false); // same bundle: nothing changed
        screen->bootBundle = bundle;
        // True tells the caller that the selection changed. With 11 gone the filter falls back to
        // the own calendar 10, and the schedule filter is cleared, since it was chosen among the
        // schedules of the calendar that went away.
        QVERIFY(screen->rebuildPickers());
        QCOMPARE(screen->calendarFilter.value_or(0), 10);
        QVERIFY(!screen->resourceFilter.has_value());

        // The service no longer knows calendar 10: the selection is dropped and not chosen again.
        const int before = rangeLines().size();
        // The last argument limits the override to one answer, so the request that follows the 404
        // reaches the store again.
        QVERIFY(override(standIn, "GET", "/api/bundle/range", 404, J("{'error': 'Calendar not found'}"), 1));
        screen->refreshPreservingScroll(false);
        QTRY_COMPARE_WITH_TIMEOUT(screen->rejectedCalendarId, qint64(10), kWait);
        // Two more requests: the one that got the 404 and the retry without a calendar.
        // rejectedCalendarId is what keeps the screen from choosing calendar 10 again, since the
        // boot bundle still lists it as the own one and the pickers would pick it once more.
        QTRY_VERIFY_WITH_TIMEOUT(rangeLines().size() >= before + 2, kWait);
        QVERIFY(!screen->calendarFilter.has_value());
        QVERIFY(!AppointmentManager::instance()->calendarScope.has_value());
        QVERIFY(!rangeLines().last().contains("calendar_id"));
        QVERIFY(!itemTexts(screen->calendarPicker).contains("All calendars"));
    }

    // What each view asks for.
    void viewRanges_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("line");
        // The modes are written as numbers here: 0 is Day, 1 Week, 2 Month and 3 Year, the same
        // values that are saved in the settings.
        QTest::newRow("day") << 0 << "2026-03-04" << "GET /api/bundle/range?from=2026-03-04&to=2026-03-04";
        QTest::newRow("week of a Wednesday") << 1 << "2026-03-04" << "GET /api/bundle/range?from=2026-03-01&to=2026-03-07";
        // The month asks for the 42 days its grid shows, not for the month itself. 1 March 2026 is
        // a Sunday, so the grid starts there, and 31 days of March plus 11 of April end it on 11
        // April.
        QTest::newRow("month: six rows, no windows")
            << 2 << "2026-03-15" << "GET /api/bundle/range?from=2026-03-01&to=2026-04-11&windows=0";
        QTest::newRow("year") << 3 << "2026-07-09" << "GET /api/bundle/year?from=2026-01-01&to=2026-12-31";
    }
    void viewRanges()
    {
        QFETCH(int, mode);
        QFETCH(QString, date);
        QFETCH(QString, line);
        QJsonObject store = baseStore();
        // Without a calendar of kind MINE none is chosen, which keeps calendar_id out of the
        // expected lines.
        store["calendars"] = J("[{'rid': 11, 'name': 'Team', 'active': true, 'kind': 'SHARED'}]");
        QVERIFY(seedStore(standIn, store));
        open(mode, date);
        // Comparing the whole list, not just its first line, also proves that opening the view
        // asked once and not twice.
        QCOMPARE(rangeLines(), QStringList{line});
    }

    // Revisiting a range shows the cached answer at once, then asks once; two quick refreshes
    // keep only the second answer.
    void cacheFirstAndStaleAnswers()
    {
        QJsonObject store = baseStore();
        store["appointments"] = QJsonArray{appt(1, 1, "2026-03-02T15:00:00Z", 30, "America/New_York")};
        QVERIFY(seedStore(standIn, store));
        open(AppointmentsViewController::Week, "2026-03-04");
        // Holding the pointer keeps this bundle alive, so later comparisons are by identity: the
        // same object means the cached answer, another object means a new answer, even if the
        // contents are equal.
        const auto first = screen->rangeBundle;
        QVERIFY(first);
        screen->stepDate(1);
        waitRangeRequests(2);
        QTRY_VERIFY_WITH_TIMEOUT(screen->rangeBundle != first, kWait);
        screen->stepDate(-1);
        // No event loop runs between stepDate() and this check, so no reply can have arrived and
        // the bundle must have come from the cache.
        QCOMPARE(screen->rangeBundle, first); // before any answer
        QCOMPARE(rids(screen->dayGrid->columns[1]->items), QList<qint64>{1});
        waitRangeRequests(3);
        // Gives an unwanted fourth request time to appear. Without the pause the exact count below
        // could pass too early.
        QTest::qWait(300);
        QCOMPARE(rangeLines().size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(screen->rangeBundle != first, kWait);

        // The first of two refreshes answers last, with an appointment the store does not hold.
        QJsonObject stale{{"from", "2026-03-01"}, {"to", "2026-03-07"},
                          {"appointments", QJsonArray{appt(999, 1, "2026-03-03T15:00:00Z", 30, "America/New_York")}}};
        // The service takes the request but keeps this answer back until release(), which lets the
        // test decide the order in which the two refreshes are answered. Appointment 999 exists
        // only in this answer, so seeing it anywhere would show that the old answer won.
        QVERIFY(overrideHeld(standIn, "stale-range", "GET", "/api/bundle/range", 200, stale));
        // Made after the earlier loads have finished, so its count starts at 0 and covers just the
        // two refreshes.
        KTFinishedReplies finished(KTHttp::networkManager());
        screen->refreshPreservingScroll(true);
        // The second refresh may start only when the first is known to be held. Otherwise it might
        // be the second that takes the held answer.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("stale-range"), 1, kWait);
        screen->refreshPreservingScroll(true);
        waitRangeRequests(5);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count("/api/bundle/range"), 1, kWait); // the second one
        QVERIFY(standIn.release("stale-range"));
        // The late answer must have reached the client before the checks below mean anything. It
        // has to be kept out of two places: the screen's bundle, and the cache, which would show
        // it on the next visit to this week.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count("/api/bundle/range"), 2, kWait);
        QCOMPARE(rids(screen->rangeBundle->appointments), QList<qint64>{1});
        // The key has to be built from the same dates and calendar as the week's own request, or
        // it would look up a different entry from the one the refreshes wrote.
        const QString key = AppointmentManager::rangeCacheKey("2026-03-01", "2026-03-07", std::nullopt, true, 10);
        QCOMPARE(rids(AppointmentManager::instance()->rangeCache.value(key)->appointments), QList<qint64>{1});
    }

    // Failures: the placeholder only when nothing is shown.
    void failures()
    {
        QVERIFY(seedStore(standIn, baseStore()));
        // One failure for the very first range. Nothing is on screen yet, so the error takes the
        // whole content area as a placeholder, with the service's own error text after the dash.
        QVERIFY(override(standIn, "GET", "/api/bundle/range", 500, J("{'error': 'Boom'}"), 1));
        open(AppointmentsViewController::Day, "2026-03-04", 1200, false);
        QTRY_VERIFY_WITH_TIMEOUT(screen->placeholderLabel->text() == "Couldn't load appointments — Boom", kWait);
        QVERIFY(!screen->placeholderLabel->isHidden());
        screen->refreshPreservingScroll(false);
        QTRY_VERIFY_WITH_TIMEOUT(screen->rangeBundle, kWait);
        QVERIFY(screen->placeholderLabel->isHidden());
        QVERIFY(!screen->dayScrollArea->isHidden());
        QVERIFY(override(standIn, "GET", "/api/bundle/range", 500, J("{'error': 'Again'}"), 1));
        const int before = rangeLines().size();
        screen->refreshPreservingScroll(true);
        waitRangeRequests(before + 1);
        // The data stays, and the user is told.
        QTRY_VERIFY_WITH_TIMEOUT(screen->toastLabel && screen->toastLabel->isVisible(), kWait);
        QCOMPARE(screen->toastLabel->text(), QString("Couldn't refresh appointments — Again"));
        QVERIFY(screen->placeholderLabel->isHidden());
        QVERIFY(!screen->dayScrollArea->isHidden());

        // A failed reload of the boot bundle keeps the screen as it is (after a good reload,
        // which ends the run of failures the toast was shown for).
        screen->rangeLoadedAt = 0;
        screen->refreshPreservingScroll(true);
        QTRY_VERIFY_WITH_TIMEOUT(screen->rangeLoadedAt > 0, kWait);
        screen->toastLabel->hide();
        QVERIFY(override(standIn, "GET", "/api/bundle/boot", 503, J("{'error': 'Down'}"), 1));
        screen->loadAppointments();
        QTRY_VERIFY_WITH_TIMEOUT(screen->toastLabel->isVisible(), kWait);
        QCOMPARE(screen->toastLabel->text(), QString("Couldn't refresh appointments — Down"));
        QVERIFY(screen->placeholderLabel->isHidden());
        QVERIFY(!screen->dayScrollArea->isHidden());

        // A year on screen stays when its reload fails, also with the cache emptied.
        screen->changeViewMode(AppointmentsViewController::Year);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->yearScrollArea->isHidden(), kWait);
        screen->toastLabel->hide();
        // With the caches empty the year can't be shown again from there. The view has to keep
        // what it already displays when the reload fails.
        AppointmentManager::instance()->clearCaches();
        QVERIFY(override(standIn, "GET", "/api/bundle/year", 500, J("{'error': 'Year boom'}"), 1));
        screen->refreshPreservingScroll(true);
        QTRY_VERIFY_WITH_TIMEOUT(screen->toastLabel->isVisible(), kWait);
        QCOMPARE(screen->toastLabel->text(), QString("Couldn't refresh appointments — Year boom"));
        QVERIFY(!screen->yearScrollArea->isHidden());
        QVERIFY(screen->placeholderLabel->isHidden());

        // A failing boot bundle.
        delete screen;
        // With the manager torn down and a new screen made, there is no earlier data to keep, so
        // the same 503 that gave a toast above now gives the placeholder.
        AppointmentManager::instance()->teardown();
        QVERIFY(override(standIn, "GET", "/api/bundle/boot", 503, J("{'error': 'Down'}"), 1));
        screen = new AppointmentsViewController();
        screen->loadAppointments();
        QTRY_COMPARE_WITH_TIMEOUT(screen->placeholderLabel->text(), QString("Couldn't load appointments — Down"), kWait);
    }

    // A range answer that arrives after the sign-out is not cached for the next account's screen.
    void noCacheAcrossSignOut()
    {
        QVERIFY(seedStore(standIn, baseStore()));
        open(AppointmentsViewController::Day, "2026-03-04");
        QVERIFY(overrideHeld(standIn, "late-range", "GET", "/api/bundle/range", 200,
                             J("{'from': '2026-03-05', 'to': '2026-03-05', 'appointments': [{'rid': 77, 'resource_id': 1,"
                               " 'start_local': '2026-03-05 09:00', 'end_local': '2026-03-05 10:00'}]}")));
        KTFinishedReplies finished(KTHttp::networkManager());
        // Emptied first, so that any entry found at the end can only have been put there by the
        // late answer.
        AppointmentManager::instance()->rangeCache.clear();
        screen->stepDate(1);
        // The request has to be under way when the manager is torn down; otherwise the sign-out
        // would have nothing to cut off and the test would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-range"), 1, kWait);
        AppointmentManager::instance()->teardown(); // the sign-out
        QVERIFY(standIn.release("late-range"));
        // An empty cache means something only after the reply has finished, since before that it
        // is empty in any case.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count("/api/bundle/range"), 1, kWait);
        QVERIFY(AppointmentManager::instance()->rangeCache.isEmpty());
    }

    // A screen kept across a sign-out says nothing of the replies the sign-out cut off.
    void sessionEndedRepliesAreQuiet()
    {
        QVERIFY(seedStore(standIn, baseStore()));
        QVERIFY(overrideHeld(standIn, "late-boot", "GET", "/api/bundle/boot", 200, QJsonValue()));
        KTLogCapture log;
        // Built by hand instead of through open(), which would wait for a range that can't come
        // while the boot bundle is held.
        screen = new AppointmentsViewController();
        screen->show();
        const QString before = screen->placeholderLabel->text();
        screen->loadAppointments();
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-boot"), 1, kWait);
        AppointmentManager::instance()->teardown(); // the sign-out
        QVERIFY(standIn.release("late-boot"));
        // The log line shows that the screen's failure handling has run. Checking the placeholder
        // and the toast before that would pass without testing anything. The toast label may still
        // be null, as it need not exist until a first message is shown.
        QTRY_VERIFY_WITH_TIMEOUT(!log.lines.filter("[AppointmentsVC] Boot fetch failed").isEmpty(), kWait);
        QCOMPARE(screen->placeholderLabel->text(), before);
        QVERIFY(!screen->toastLabel || !screen->toastLabel->isVisible());
    }

    // Day columns per schedule, with the zone note of a schedule in another zone.
    void dayColumnsAndZoneNotes()
    {
        QJsonObject store = baseStore();
        store["appointments"] = QJsonArray{
            appt(1, 1, utcOf("2026-03-04", "09:00", "America/New_York"), 60, "America/New_York"),
            appt(2, 1, utcOf("2026-03-04", "09:30", "America/New_York"), 60, "America/New_York"),
            appt(3, 2, utcOf("2026-03-04", "09:00", "America/Chicago"), 30, "America/Chicago")};
        // Windows are in minutes after midnight: 540 is 09:00 and 1020 is 17:00. Only schedule 1
        // gets a window from the service, so Room B has to fall back on its weekly hours.
        store["windows"] = J("{'1': {'2026-03-04': [{'startMin': 540, 'endMin': 1020}]}}");
        // Room B opens on Wednesdays (weekday 3) as its weekly hours say.
        store["hours"] = J("{'2': [{'day_of_week': 3, 'start_time': '10:00', 'end_time': '14:30'},"
                           " {'day_of_week': 4, 'start_time': '08:00', 'end_time': '09:00'}]}");
        QVERIFY(seedStore(standIn, store));
        open(AppointmentsViewController::Day, "2026-03-04");
        const auto columns = screen->dayGrid->columns;
        QCOMPARE(columnTitles(columns), (QStringList{"Dr Lee", "Room B"}));
        // Dr Lee's schedule is in the grid's own zone, and an empty name means that the column
        // needs no note. Room B differs from the grid, so its column gets both the short name and
        // the full sentence.
        QCOMPARE(columns[0]->zoneName, QString());
        QCOMPARE(columns[1]->zoneName, "Central");
        QCOMPARE(columns[1]->zoneNote, "Room B keeps Central time (-1 hour from Eastern)");
        QCOMPARE(rids(columns[0]->items), (QList<qint64>{1, 2}));
        // 09:00–10:00 and 09:30–10:30 overlap, so the two appointments share the column in two
        // lanes.
        QCOMPARE(columns[0]->items[1]->laneCount, 2);
        QCOMPARE(columns[0]->windows.size(), 1);
        // 4 March 2026 is a Wednesday, so the entry for weekday 3 applies and the one for weekday
        // 4 does not: 10:00 becomes 600 and 14:30 becomes 870.
        QCOMPARE(columns[1]->windows, (QVariantList{QVariantMap{{"startMin", 600}, {"endMin", 870}}}));
        // Room B's 09:00 Chicago is 10:00 on the New York grid.
        QCOMPARE(columns[1]->items[0]->startMinute, 600);
        QCOMPARE(screen->dayGrid->tiles.size(), 3);
    }

    // Merged and single weeks: shadow rows, windows, lanes.
    void weekColumns()
    {
        QJsonObject store = baseStore();
        store["appointments"] = QJsonArray{
            appt(1, 1, utcOf("2026-03-03", "09:00", "America/New_York"), 60, "America/New_York"),
            appt(2, 2, utcOf("2026-03-03", "09:00", "America/New_York"), 60, "America/New_York",
                 QJsonObject{{"shadow", true}, {"home_resource_id", 1}}),
            appt(3, 2, utcOf("2026-03-05", "11:00", "America/New_York"), 30, "America/New_York")};
        store["windows"] = J("{'1': {'2026-03-03': [{'startMin': 540, 'endMin': 720}, {'startMin': 900, 'endMin': 960}]},"
                             " '2': {'2026-03-03': [{'startMin': 660, 'endMin': 780}, {'startMin': 780, 'endMin': 840}]}}");
        QVERIFY(seedStore(standIn, store));
        open(AppointmentsViewController::Week, "2026-03-04");
        auto columns = screen->dayGrid->columns;
        QCOMPARE(columnTitles(columns), (QStringList{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}));
        QCOMPARE(columns[2]->dayNumber, "3");
        QVERIFY(columns[2]->allSchedules);
        QCOMPARE(columns[2]->resourceId, 0);
        QCOMPARE(rids(columns[2]->items), QList<qint64>{1}); // the shadow row is hidden
        // The windows of both schedules are joined where they overlap or touch. 540–720 and
        // 660–780 give 540–780, and 780–840, which starts where that ends, stretches it to 840.
        // 900–960 lies apart and stays a window of its own.
        QCOMPARE(columns[2]->windows, (QVariantList{QVariantMap{{"startMin", 540}, {"endMin", 840}},
                                                    QVariantMap{{"startMin", 900}, {"endMin", 960}}}));
        QCOMPARE(rids(columns[4]->items), QList<qint64>{3});

        // One schedule chosen: its own rows, shadow included, and its own windows.
        screen->schedulePicker->setCurrentIndex(screen->schedulePicker->findData(qlonglong(2)));
        screen->schedulePickerChanged();
        // Waits for both signs, since the columns are rebuilt when the selection changes and again
        // when the answer for the one schedule is in.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->dayGrid->columns[2]->allSchedules
                                     && rids(screen->dayGrid->columns[2]->items) == QList<qint64>{2},
                                 kWait);
        // The list read earlier still holds the old column objects, so it has to be read again
        // after the rebuild.
        columns = screen->dayGrid->columns;
        QCOMPARE(columns[2]->resourceId, 2);
        // Schedule 2 has 660–780 and 780–840, which touch, yet both stay: windows are joined in
        // the merged week but not for a single schedule.
        QCOMPARE(columns[2]->windows.size(), 2);
        QVERIFY(rangeLines().last().contains("resource_id=2"));
    }

    // The month map: visible schedules, shadow rows hidden, each day in start order.
    void monthMap()
    {
        QJsonObject store = baseStore();
        store["appointments"] = QJsonArray{
            appt(1, 1, utcOf("2026-03-10", "14:00", "America/New_York"), 60, "America/New_York"),
            appt(2, 2, utcOf("2026-03-10", "08:00", "America/New_York"), 60, "America/New_York"),
            appt(3, 2, utcOf("2026-03-10", "14:00", "America/New_York"), 60, "America/New_York"),
            appt(4, 2, utcOf("2026-03-10", "09:00", "America/New_York"), 60, "America/New_York",
                 QJsonObject{{"shadow", true}, {"home_resource_id", 1}}),
            appt(5, 3, utcOf("2026-03-10", "07:00", "America/New_York"), 60, "America/New_York")};
        // Expected on the 10th are 2, 1 and 3. Appointment 2 starts at 08:00, and 1 and 3 both
        // start at 14:00. Number 4 is a shadow row, and number 5 is on the Berlin desk, which is
        // not on the chosen calendar 10, so its 07:00 start must not put it first.
        QVERIFY(seedStore(standIn, store));
        open(AppointmentsViewController::Month, "2026-03-15");
        QVERIFY(!screen->monthGrid->isHidden());
        QCOMPARE(screen->monthGrid->dates.size(), 42);
        QCOMPARE(screen->monthGrid->dates.first(), "2026-03-01");
        QCOMPARE(screen->monthGrid->monthPrefix, "2026-03");
        QCOMPARE(rids(screen->monthGrid->appointmentsByDay.value("2026-03-10")), (QList<qint64>{2, 1, 3}));
    }

    // The zone banner.
    void zoneBanner_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("gridZone"); // of every schedule; empty: none
        QTest::addColumn<bool>("auth");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTipStart");
        QTest::newRow("Chicago grid, New York viewer")
            << "America/New_York" << "America/Chicago" << true << QString::fromUtf8("Central · you're +1h · ▸ Show my times")
            << QString::fromUtf8("Times shown in Central — you're in Eastern, +1 hour.");
        // In January Denver and Phoenix are both seven hours behind UTC. The ids differ but the
        // clocks agree, so the banner names the zone and offers no second set of times.
        QTest::newRow("same offset, other id")
            << "America/Denver" << "America/Phoenix" << true << "Times shown in Arizona" << "America/Phoenix";
        QTest::newRow("no zone at all: the viewer's")
            << "America/New_York" << "" << false << "Times shown in Eastern" << "America/New_York";
        // In January Lord Howe keeps summer time, 11 hours ahead of UTC, against Brisbane's 10, so
        // the viewer is one hour behind. With the standard offset of 10:30 the result would be
        // half an hour, so the row shows that the offset is taken for the date on screen.
        QTest::newRow("Lord Howe's summer hour")
            << "Australia/Brisbane" << "Australia/Lord_Howe" << true
            << QString::fromUtf8("Lord Howe · you're -1h · ▸ Show my times")
            << QString::fromUtf8("Times shown in Lord Howe — you're in");
    }
    void zoneBanner()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, gridZone);
        QFETCH(bool, auth);
        QFETCH(QString, text);
        QFETCH(QString, toolTipStart);
        // Must be in place before the screen is made, as it decides which zone counts as the
        // viewer's.
        qputenv("TZ", viewer.toUtf8());
        QJsonObject store = baseStore();
        QJsonArray resources;
        for (const QJsonValue &r : store["resources"].toArray()) {
            QJsonObject o = r.toObject();
            o["timezone"] = gridZone;
            resources.append(o);
        }
        store["resources"] = resources;
        // The zone in auth is another source for the grid's zone. Both it and the schedules' zones
        // have to be missing before the viewer's own zone is used.
        if (!auth)
            store.remove("auth");
        QVERIFY(seedStore(standIn, store));
        open(AppointmentsViewController::Day, "2026-01-15");
        QCOMPARE(screen->zoneLabel->text(), text);
        QVERIFY2(screen->zoneLabel->toolTip().startsWith(toolTipStart), qPrintable(screen->zoneLabel->toolTip()));
        // When both clocks agree there is nothing to switch on, so even a direct call to
        // toggleMyTimes() must leave the gutter at its single width of 58 px.
        if (!screen->zoneLabelClickable) {
            screen->toggleMyTimes();
            QCOMPARE(screen->gutterWidth(), 58);
            return;
        }
        screen->zoneLabel->onClick();
        QCOMPARE(screen->gutterWidth(), 104);
        // The header has to move by the same amount as the gutter grows, from 58 to 104 px, or the
        // day names would no longer stand over their columns.
        QCOMPARE(screen->headerHost->x(), 104);
        QVERIFY(screen->zoneLabel->text().endsWith(QString::fromUtf8("▾ Hide my times")));
        QVERIFY(screen->timeGutter->showSecondZone);
    }

    // A Berlin schedule seen from New York: its appointment lands on its New York date and minutes.
    void berlinFromNewYork()
    {
        QJsonObject store = baseStore();
        // Both schedules are on the one calendar, and the grid takes New York's zone, so the
        // Berlin appointment has to be converted to be placed.
        store["calendars"] = J("[{'rid': 10, 'name': 'Mine', 'active': true, 'kind': 'MINE', 'resource_ids': [1, 3]}]");
        store["resources"] = J("[{'rid': 1, 'name': 'Dr Lee', 'active': true, 'calendar_ids': [10], 'timezone': 'America/New_York'},"
                               " {'rid': 3, 'name': 'Berlin desk', 'active': true, 'calendar_ids': [10], 'timezone': 'Europe/Berlin'}]");
        // 04:00 in Berlin on the 10th is 23:00 in New York on the 9th.
        store["appointments"] = QJsonArray{appt(1, 3, "2026-03-10T03:00:00Z", 90, "Europe/Berlin")};
        QVERIFY(seedStore(standIn, store));
        open(AppointmentsViewController::Week, "2026-03-09");
        const auto columns = screen->dayGrid->columns;
        QCOMPARE(columns.size(), 7);
        // The week starts on Sunday the 8th, the day New York goes over to summer time. Berlin
        // changes later in the month, so the two are five hours apart here instead of the usual
        // six, and a fixed difference would put the appointment an hour off.
        QCOMPARE(columns[1]->date, "2026-03-09");
        QCOMPARE(rids(columns[1]->items), QList<qint64>{1});
        QVERIFY(columns[2]->items.isEmpty());
        QCOMPARE(columns[1]->items[0]->localDate, "2026-03-09");
        QCOMPARE(columns[1]->items[0]->startMinute, 23 * 60);
        // 23:00 plus 90 minutes runs to 00:30 on the next day. The item ends at 1440, the end of
        // its own day, and the check on the next column shows that the remaining half hour is not
        // repeated there.
        QCOMPARE(columns[1]->items[0]->endMinute, 1440);
        // The month shows it on the 9th too.
        screen->changeViewMode(AppointmentsViewController::Month);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->monthGrid->isHidden(), kWait);
        QCOMPARE(rids(screen->monthGrid->appointmentsByDay.value("2026-03-09")), QList<qint64>{1});
    }

    // A user far from the grid's zone: the columns, the year and the Today button agree on the
    // grid's today, and the now-line is drawn on that column.
    void oneToday()
    {
        QJsonObject store = baseStore();
        store["auth"] = J("{'user_rid': 1, 'timezone': 'Pacific/Kiritimati'}"); // 25 hours ahead of the grid
        QJsonArray resources;
        for (const QJsonValue &r : store["resources"].toArray()) {
            QJsonObject o = r.toObject();
            o["timezone"] = "Pacific/Pago_Pago";
            resources.append(o);
        }
        store["resources"] = resources;
        QVERIFY(seedStore(standIn, store));
        open(AppointmentsViewController::Week, "2026-03-04");
        // The grid's zone comes from the schedules and not from the signed-in user. With 25 hours
        // between the two zones their dates differ at every moment, so using the wrong one gives a
        // wrong today at whatever time the test runs.
        QCOMPARE(screen->gridTimeZone().id(), QByteArray("Pacific/Pago_Pago"));
        screen->goToToday();
        const QString gridToday = apptTodayInZone(QTimeZone("Pacific/Pago_Pago"));
        QCOMPARE(screen->currentDate, gridToday);
        // The size is checked first because at() needs a valid index; the grid may still have no
        // columns while the answer is on its way.
        QTRY_VERIFY_WITH_TIMEOUT(screen->dayGrid->columns.size() == 7
                                     && screen->dayGrid->columns.at(apptWeekdayIndex(gridToday))->date == gridToday,
                                 kWait);
        QStringList todays;
        for (const auto &c : screen->dayGrid->columns)
            if (c->isToday)
                todays << c->date;
        QCOMPARE(todays, QStringList{gridToday});
        QVERIFY(screen->dayGrid->nowMinute >= 0);
        screen->changeViewMode(AppointmentsViewController::Year);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->yearView->isHidden() && !screen->yearView->months.isEmpty(), kWait);
        QCOMPARE(screen->yearView->today, gridToday);
    }

    // Day views of clock-change days: appointments keep their wall-clock minutes on their date.
    void transitionDays_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("date");
        // In these rows the clocks change before 03:30 on the given day, so the three appointments
        // come after the change. Counting elapsed time from midnight would put them off by the
        // size of the change: an hour in most rows, half an hour at Lord Howe. In Santiago the day
        // has no 00:00 at all, so midnight can't serve as a starting point either.
        QTest::newRow("New York spring") << "America/New_York" << "2024-03-10";
        QTest::newRow("New York autumn") << "America/New_York" << "2024-11-03";
        QTest::newRow("Berlin spring") << "Europe/Berlin" << "2024-03-31";
        QTest::newRow("Lord Howe half hour") << "Australia/Lord_Howe" << "2024-10-06";
        QTest::newRow("Santiago midnight gap") << "America/Santiago" << "2024-09-08";
    }
    void transitionDays()
    {
        QFETCH(QString, zone);
        QFETCH(QString, date);
        QJsonObject store = baseStore();
        store["auth"] = QJsonObject{{"user_rid", 1}, {"timezone", zone}};
        store["calendars"] = J("[{'rid': 10, 'name': 'Mine', 'active': true, 'kind': 'MINE', 'resource_ids': [1]}]");
        store["resources"] = QJsonArray{QJsonObject{{"rid", 1}, {"name", "Desk"}, {"active", true},
                                                    {"calendar_ids", QJsonArray{10}}, {"timezone", zone}}};
        store["appointments"] = QJsonArray{appt(1, 1, utcOf(date, "03:30", zone), 60, zone),
                                           appt(2, 1, utcOf(date, "12:00", zone), 90, zone),
                                           appt(3, 1, utcOf(date, "23:30", zone), 60, zone)};
        QVERIFY(seedStore(standIn, store));
        open(AppointmentsViewController::Day, date);
        QTRY_VERIFY_WITH_TIMEOUT(screen->dayGrid->columns.size() == 1, kWait);
        const auto items = screen->dayGrid->columns[0]->items;
        QCOMPARE(rids(items), (QList<qint64>{1, 2, 3}));
        // Wall-clock minutes: 03:30 is 3 × 60 + 30 = 210, although on New York's spring day only
        // two and a half hours have passed since midnight.
        QCOMPARE(items[0]->startMinute, 210);
        QCOMPARE(items[1]->startMinute, 720);
        QCOMPARE(items[1]->endMinute, 810);
        QCOMPARE(items[2]->startMinute, 1410);
        // 23:30 plus 60 minutes would end at 1470; the item is cut off at the end of its day,
        // 1440.
        QCOMPARE(items[2]->endMinute, 1440);
        for (const auto &a : items)
            QCOMPARE(a->localDate, date);
    }

    // Previous and Next per view, and the drill-downs.
    void navigation_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("to");
        QTest::newRow("day") << 0 << "2024-03-10" << 1 << "2024-03-11";
        QTest::newRow("week across the year") << 1 << "2024-12-30" << 1 << "2025-01-06";
        // A month step lands on the first of the new month, so 31 January plus one month has no 31
        // February to deal with.
        QTest::newRow("month from the 31st") << 2 << "2024-01-31" << 1 << "2024-02-01";
        QTest::newRow("month back from the 31st") << 2 << "2024-03-31" << -1 << "2024-02-01";
        // A year step keeps the month and day and takes the last valid day when the date doesn't
        // exist: 29 February 2024 becomes 28 February 2025.
        QTest::newRow("year from a leap day") << 3 << "2024-02-29" << 1 << "2025-02-28";
    }
    void navigation()
    {
        QFETCH(int, mode);
        QFETCH(QString, from);
        QFETCH(int, direction);
        QFETCH(QString, to);
        screen = new AppointmentsViewController();
        screen->setViewMode(mode);
        screen->stepDate(direction); // nothing before a date is set
        QVERIFY(screen->currentDate.isEmpty());
        screen->currentDate = from;
        screen->stepDate(direction);
        QCOMPARE(screen->currentDate, to);
    }

    void drillDownsAndTitle()
    {
        QVERIFY(seedStore(standIn, baseStore()));
        open(AppointmentsViewController::Week, "2024-05-15");
        QCOMPARE(screen->titleLabel->text(), "May 2024");
        // A header click in the Week view opens that day and persists the Day view.
        screen->columnHeader->onColumnClicked(screen->dayGrid->columns[3]);
        QCOMPARE(screen->currentDate, "2024-05-15");
        QCOMPARE(screen->viewMode, 0);
        QCOMPARE(KTSettings::intValue("AppointmentsViewMode", -1), 0);
        QCOMPARE(screen->titleLabel->text(), "Wednesday, May 15, 2024");
        // In the Day view it does nothing.
        screen->columnHeader->onColumnClicked(screen->dayGrid->columns[0]);
        QCOMPARE(screen->currentDate, "2024-05-15");
        // A month must be written with two digits. "2024-5" is ignored, so the view and the date
        // stay as they were.
        screen->showMonth("2024-5");
        QCOMPARE(screen->viewMode, 0);
        screen->showMonth("2024-06");
        QCOMPARE(screen->currentDate, "2024-06-01");
        QCOMPARE(screen->viewMode, 2);
        QVERIFY(screen->viewModeButtons[2]->isChecked());
        // Switches the mode without asking for data, which is why the refresh is called next to
        // load the year.
        screen->setViewMode(3);
        screen->refreshPreservingScroll(false);
        QCOMPARE(screen->titleLabel->text(), "2024");
        QTRY_VERIFY_WITH_TIMEOUT(!screen->yearScrollArea->isHidden(), kWait);
        QCOMPARE(screen->rangeFrom, "2024-01-01");
    }

    // The title shows its whole date in the room the toolbar leaves it: the longest form that fits,
    // never an ellipsis in the middle of the date; its text stays the full date.
    void titleFitsItsRoom_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("forms"); // longest first
        QTest::addColumn<bool>("full"); // the full form shown
        const QStringList day{"Wednesday, September 30, 2026", "Wed, Sep 30, 2026", "Sep 30, 2026"};
        QTest::newRow("day, wide") << int(AppointmentsViewController::Day) << 2000 << day << true;
        // At 1120 px the wide toolbar is still in use and leaves the title little room. At 700 px
        // the compact one takes over and frees enough for the full date, so the narrower window
        // shows the longer title.
        QTest::newRow("day, crowded toolbar") << int(AppointmentsViewController::Day) << 1120 << day << false;
        QTest::newRow("day, compact toolbar") << int(AppointmentsViewController::Day) << 700 << day << true;
        QTest::newRow("month, crowded toolbar")
            << int(AppointmentsViewController::Month) << 1120 << QStringList{"September 2026", "Sep 2026"} << true;
    }
    void titleFitsItsRoom()
    {
        QFETCH(int, mode);
        QFETCH(int, width);
        QFETCH(QStringList, forms);
        QFETCH(bool, full);
        QVERIFY(seedStore(standIn, baseStore()));
        open(mode, "2026-09-30", width);
        ApptLabel *title = screen->titleLabel;
        QCOMPARE(title->text(), forms.first());
        const QString shown = title->shownText();
        // -1 if the text shown is none of the given forms, which is also how a date cut short with
        // an ellipsis would be caught.
        const qsizetype at = forms.indexOf(shown);
        QVERIFY2(at >= 0, qPrintable(shown));
        QCOMPARE(at == 0, full);
        const QFontMetrics metrics(title->font());
        QVERIFY2(metrics.horizontalAdvance(shown) <= title->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 in %2 px").arg(shown).arg(title->contentsRect().width())));
        // Every longer form must be too wide for the label. Together with the check that the shown
        // one fits, this proves that the longest possible form was picked, whatever font the
        // machine has.
        for (qsizetype longer = 0; longer < at; ++longer)
            QVERIFY(metrics.horizontalAdvance(forms.at(longer)) > title->contentsRect().width());
    }

    // The background refresh: only a shown screen, only a range old enough, and quietly.
    void staleRefresh()
    {
        QVERIFY(seedStore(standIn, baseStore()));
        open(AppointmentsViewController::Day, "2026-03-04");
        screen->dayScrollArea->verticalScrollBar()->setValue(300);
        screen->refreshIfStale(15); // just loaded
        // Time for an unwanted request to show up, as the absence of one can't be waited for.
        QTest::qWait(300);
        QCOMPARE(rangeLines().size(), 1);
        // refreshIfStale() takes seconds and rangeLoadedAt holds milliseconds. Moving it back by
        // 16000 makes the range 16 seconds old, just over the limit of 15, without a real wait.
        screen->rangeLoadedAt -= 16000;
        screen->hide();
        screen->refreshIfStale(15);
        QTest::qWait(300);
        QCOMPARE(rangeLines().size(), 1);
        screen->show();
        screen->refreshIfStale(15);
        waitRangeRequests(2);
        // The time was moved back by 16 seconds, so an age under 5 seconds can only come from the
        // new answer. The scroll position is checked after that, when the grid has been rebuilt.
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() - screen->rangeLoadedAt < 5000, kWait);
        QCOMPARE(screen->dayScrollArea->verticalScrollBar()->value(), 300);
        screen->toggleSettings();
        screen->rangeLoadedAt -= 61000;
        screen->refreshIfStale(60);
        QTest::qWait(300);
        QCOMPARE(rangeLines().size(), 2); // not behind the settings panel
        QCOMPARE(screen->titleLabel->text(), "Settings");
        QVERIFY(screen->contentArea->isHidden());
        QVERIFY(screen->previousButton->isHidden());
        screen->toggleSettings();
        QVERIFY(!screen->contentArea->isHidden());
        QCOMPARE(screen->titleLabel->text(), "Wednesday, March 4, 2026");
    }

    // The view mode survives a restart; anything but 0..3 gives the Day view.
    void viewModePersists()
    {
        screen = new AppointmentsViewController();
        QVERIFY(screen->viewModeButtons[0]->isChecked());
        // This saves the mode as well as switching to it, and the screen made after the delete
        // reads it back. The buttons and the combo box of the compact toolbar both have to show
        // it.
        screen->changeViewMode(1);
        delete screen;
        screen = new AppointmentsViewController();
        QCOMPARE(screen->viewMode, 1);
        QVERIFY(screen->viewModeButtons[1]->isChecked());
        QCOMPARE(screen->viewModeCombo->currentText(), "Week");
        delete screen;
        // A saved value can be anything, and it is used to choose a view and a button, so a number
        // outside the four modes must end as 0.
        KTSettings::setValue("AppointmentsViewMode", 7);
        screen = new AppointmentsViewController();
        QCOMPARE(screen->viewMode, 0);
    }

    // The toolbar turns compact exactly where the wide one no longer fits; a narrow week scrolls.
    void toolbarAndColumnWidths()
    {
        QJsonObject store = baseStore();
        // With one shared calendar the calendar picker is hidden, so it takes no room in the
        // toolbar and the width worked out below holds.
        store["calendars"] = J("[{'rid': 11, 'name': 'Team', 'active': true, 'kind': 'SHARED'}]");
        QVERIFY(seedStore(standIn, store));
        open(AppointmentsViewController::Week, "2026-03-04", 1400);
        const int segW = screen->layoutViewModeButtons();
        QVERIFY(segW >= 258);
        const int taskW = qMax(screen->todosButton->sizeHint().width() + 8, 84);
        // The least width at which the wide toolbar fits: the view buttons, the tasks button and
        // 690 px for the rest. With buttons of 258 and 90 px that is 1038. The first two depend on
        // the font, so the sum is worked out here and the fixed number is checked only for those
        // sizes.
        const int need = segW + taskW + 690;
        fit(need, 700);
        QVERIFY(!screen->compactToolbar);
        QVERIFY(!screen->viewModeBar->isHidden());
        QVERIFY(screen->viewModeBar->x() >= 314);
        // One pixel less must switch to the compact toolbar, which pins the limit from both sides.
        fit(need - 1, 700);
        QVERIFY(screen->compactToolbar);
        QVERIFY(screen->viewModeBar->isHidden());
        QVERIFY(!screen->viewModeCombo->isHidden());
        QCOMPARE(screen->viewModeCombo->geometry(), QRect(need - 1 - 148, 15, 96, 28));
        if (segW == 258 && taskW == 90)
            QCOMPARE(need, 1038);

        // 900 px of week: 130 px columns, 910 px of grid that scrolls sideways.
        const int bar = screen->dayScrollArea->verticalScrollBar()->sizeHint().width();
        // 58 px of gutter plus the scroll bar leave 900 px for seven days. A seventh is about
        // 128.6 px, under the least width of 130, so the columns stay at 130 and the grid becomes
        // 7 × 130 = 910 px wide.
        fit(58 + 900 + bar, 700);
        QCOMPARE(screen->dayGrid->columnWidth, 130.0);
        QCOMPARE(screen->dayGrid->width(), 910);
        QCOMPARE(screen->columnHeader->width(), 910);
        QTRY_VERIFY(screen->dayScrollArea->horizontalScrollBar()->maximum() > 0);
        screen->dayScrollArea->horizontalScrollBar()->setValue(10);
        // The header lies outside the scroll area, so it has to be moved left by the scroll value
        // to stay over its columns.
        QCOMPARE(screen->columnHeader->x(), -10);
        // Wide enough: the columns share the width.
        fit(58 + 1400 + bar, 700);
        // 1400 / 7 = 200, above the least width, so the columns fill the room exactly.
        QCOMPARE(screen->dayGrid->columnWidth, 200.0);
    }
};

QTEST_MAIN(tst_ApptScreen)
#include "tst_apptscreen.moc"
