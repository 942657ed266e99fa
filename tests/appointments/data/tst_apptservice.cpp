// The appointment service's operations against the stand-in: paths, queries and bodies, the
// changes with their fresh range bundle, the typed results, the boot bundle's cache and
// notification, and the sign-out reset.
#include "KTApptStandIn.h"
#include "KTCallbackScope.h"
#include "KTLogCapture.h"
#include "KTLoginTestAccess.h"

#include <QPointer>
#include <functional>

using namespace KTApptStandIn;

namespace {
using Operation = std::function<void(AppointmentManager &, const AppointmentManager::JsonCompletion &)>;
using Mutation = AppointmentManager::MutationCompletion;

// Adapts a mutation completion to the table's JSON one.
Mutation asMutation(const AppointmentManager::JsonCompletion &done)
{
    // The completion is captured by value, so the adapter can outlive the call that made it. The
    // bundle is dropped here, which means the path table cannot see it; mutationRange() and
    // mutationQueryJoin() check it instead.
    return [done](const QVariant &value, const QSharedPointer<ApptRangeBundle> &, const ApptError &error) {
        done(value, error);
    };
}

// One row of the path table: pathsAndBodies() runs the operation once and compares the single
// request it causes with line and body.
struct Case
{
    const char *name;
    // Operations whose completion has another type wrap the JSON completion in a small lambda that
    // passes on the error and drops the typed result.
    Operation run;
    QString line; // "METHOD /path?query"
    QString body; // compact JSON; empty: no body at all
};

// The list is built afresh on each call, always in the same order. That is what lets
// pathsAndBodies_data() hand over an index and pathsAndBodies() look the row up again.
QList<Case> cases()
{
    using M = AppointmentManager;
    using C = M::JsonCompletion;
    // The lambdas that use the two dates capture them by value with [=], because they run after
    // cases() has returned and these locals are gone.
    const QString d1 = QStringLiteral("2025-03-01");
    const QString d2 = QStringLiteral("2025-03-31");
    return {
        {"range: schedule, no windows",
         [=](M &m, const C &c) {
             // The false in fifth place is what puts windows=0 in the query; with true, as in the
             // next two rows, no windows parameter is sent at all. The missing calendar leaves no
             // trace in the query either.
             m.fetchRange(d1, d2, 7, std::nullopt, false, nullptr, [c](auto, const ApptError &e) { c({}, e); });
         },
         "GET /api/bundle/range?from=2025-03-01&to=2025-03-31&resource_id=7&windows=0", ""},
        {"range: schedule 0 is sent, calendar 0 is not",
         [=](M &m, const C &c) { m.fetchRange(d1, d2, 0, 0, true, nullptr, [c](auto, const ApptError &e) { c({}, e); }); },
         "GET /api/bundle/range?from=2025-03-01&to=2025-03-31&resource_id=0", ""},
        {"range: calendar",
         [=](M &m, const C &c) {
             m.fetchRange(d1, d2, std::nullopt, 4, true, nullptr, [c](auto, const ApptError &e) { c({}, e); });
         },
         "GET /api/bundle/range?from=2025-03-01&to=2025-03-31&calendar_id=4", ""},
        {"year", [=](M &m, const C &c) { m.fetchYear(d1, d2, 2, 9, nullptr, c); },
         "GET /api/bundle/year?from=2025-03-01&to=2025-03-31&resource_id=2&calendar_id=9", ""},
        {"availability: schedule before the excluded 0",
         [=](M &m, const C &c) { m.fetchAvailability(3, d1, d1, 5, 0, nullptr, c); },
         "GET /api/availability?appt_type_id=3&from=2025-03-01&to=2025-03-01&resource_id=5&exclude_appt_id=0", ""},
        // ({} is no to-do list: only the path counts here.)
        {"to-dos done", [](M &m, const C &c) { m.fetchTasksDone(true, nullptr, [c](auto, auto) { c({}, {}); }); },
         "GET /api/tasks?view=done", ""},
        {"settings calendars", [](M &m, const C &c) { m.fetchSettingsCalendars(nullptr, c); },
         "GET /api/calendars?scope=settings", ""},
        {"viewers of a schedule", [](M &m, const C &c) { m.fetchAccessUsers("/api/resources/12/users", nullptr, c); },
         "GET /api/resources/12/users", ""},
        {"recipients", [](M &m, const C &c) { m.fetchRecipientsForAppointment(5, nullptr, c); },
         "GET /api/appointments/5/recipients", ""},
        {"notes: plus stays, space and hash encoded",
         [](M &m, const C &c) { m.fetchNotesForNumber("+1 (555) 010-0199 #2", nullptr, c); },
         "GET /api/notes/+1%20(555)%20010-0199%20%232", ""},
        // A number cannot climb to another path with the account's key.
        {"notes: slash encoded", [](M &m, const C &c) { m.fetchNotesForNumber("../tasks", nullptr, c); },
         "GET /api/notes/..%2Ftasks", ""},
        {"notes: UTF-8 bytes", [](M &m, const C &c) { m.fetchNotesForNumber(QString::fromUtf8("\u00e9?&x"), nullptr, c); },
         "GET /api/notes/%C3%A9%3F&x", ""},
        {"mobile search of nothing", [](M &m, const C &c) { m.searchContactsByMobile(QString(), nullptr, c); },
         "POST /api/contacts/search/mobile/like", R"({"mobile_phone":""})"},
        {"name search", [](M &m, const C &c) { m.searchContactsByNameAndOrg("Ann", nullptr, c); },
         "POST /api/contacts/search/nameandorg", R"({"searchString":"Ann"})"},
        {"booking link, not rotated", [](M &m, const C &c) { m.createBookingLinkForResource(4, false, nullptr, c); },
         "POST /api/resources/4/booking-link", "{}"},
        {"booking link, rotated", [](M &m, const C &c) { m.createBookingLinkForResource(4, true, nullptr, c); },
         "POST /api/resources/4/booking-link", R"({"rotate":true})"},
        {"send link without name", [](M &m, const C &c) { m.sendBookingLinkForResource(4, "+15550100", "", nullptr, c); },
         "POST /api/resources/4/booking-link/send", R"({"phone":"+15550100"})"},
        {"send link with name",
         [](M &m, const C &c) { m.sendBookingLinkForResource(4, "+15550100", "Ann", nullptr, c); },
         "POST /api/resources/4/booking-link/send", R"({"name":"Ann","phone":"+15550100"})"},
        {"column order, empty", [](M &m, const C &c) { m.updateColumnOrder(0, {}, nullptr, c); },
         "PUT /api/column-order", R"({"calendar_id":0,"resource_order":[]})"},
        {"calendar members, duplicates kept",
         [](M &m, const C &c) { m.updateCalendarResources({3, 3, 1}, 9, nullptr, c); }, "PUT /api/calendars/9/resources",
         R"({"resource_ids":[3,3,1]})"},
        {"add schedule to calendar", [](M &m, const C &c) { m.addResourceToCalendar(12, 9, nullptr, c); },
         "POST /api/calendars/9/resources", R"({"resource_id":12})"},
        {"remove schedule from calendar", [](M &m, const C &c) { m.removeResourceFromCalendar(12, 9, nullptr, c); },
         "DELETE /api/calendars/9/resources/12", ""},
        {"add viewer", [](M &m, const C &c) { m.addAccessUser("/api/calendars/9/users", 5, nullptr, c); },
         "POST /api/calendars/9/users", R"({"user_rid":5})"},
        {"remove viewer, trailing slash kept",
         [](M &m, const C &c) { m.removeAccessUser("/api/resources/12/users/", 5, nullptr, c); },
         "DELETE /api/resources/12/users//5", ""},
        {"extend series", [](M &m, const C &c) { m.extendSeries(3, "2025-12-31", nullptr, c); },
         "POST /api/series/3/extend", R"({"until":"2025-12-31"})"},
        {"hours",
         [](M &m, const C &c) {
             // The body is compared as text, so the expected row must list the keys in the order
             // they are sent. QVariantMap keeps its keys sorted, hence day_of_week before
             // start_time.
             m.updateHoursForResource(2, {QVariantMap{{"day_of_week", 1}, {"start_time", "09:00"}}}, nullptr, c);
         },
         "PUT /api/resources/2/hours", R"({"hours":[{"day_of_week":1,"start_time":"09:00"}]})"},
        {"leave", [](M &m, const C &c) { m.leaveAppointment(5, nullptr, c); }, "POST /api/appointments/5/leave", "{}"},
        {"refresh feed", [](M &m, const C &c) { m.refreshResourceFeed(6, nullptr, c); },
         "POST /api/resource-feeds/6/refresh", "{}"},
        {"delete series", [](M &m, const C &c) { m.deleteSeries(3, nullptr, c); }, "DELETE /api/series/3", ""},
        {"delete exception", [](M &m, const C &c) { m.deleteException(8, nullptr, c); }, "DELETE /api/exceptions/8",
         ""},
        {"delete ref", [](M &m, const C &c) { m.deleteResourceRef(8, nullptr, c); }, "DELETE /api/resource-refs/8", ""},
        {"update recipient", [](M &m, const C &c) { m.updateRecipient(4, {{"rsvp_status", "ACCEPTED"}}, nullptr, c); },
         "PUT /api/recipients/4", R"({"rsvp_status":"ACCEPTED"})"},
        {"copy schedule", [](M &m, const C &c) { m.copyResource(4, {{"name", "Copy"}}, nullptr, c); },
         "POST /api/resources/4/copy", R"({"name":"Copy"})"},
        {"import", [](M &m, const C &c) { m.importICS({{"url", "https://cal.example/a.ics"}}, nullptr, c); },
         "POST /api/import/ics", R"({"url":"https://cal.example/a.ics"})"},
        {"delete appointment without range",
         [](M &m, const C &c) { m.deleteAppointment(5, "", "2025-03-31", nullptr, asMutation(c)); },
         "DELETE /api/appointments/5", ""},
        {"invite with range",
         [=](M &m, const C &c) { m.sendInviteForAppointment(5, d1, d2, nullptr, asMutation(c)); },
         "POST /api/appointments/5/invite?bundle_from=2025-03-01&bundle_to=2025-03-31", "{}"},
    };
}

// The month the expected numbers in the tests come from. Appointments 1 and 2 fall in March and 3
// on April 2, so a March range holds two. Calendar 42 lists only schedule 11, which leaves
// appointment 1 alone. Changing a row here changes the counts in mutationRange_data() and
// typedResults().
QJsonObject monthStore()
{
    // With today at March 4, to-do 1 is open and was due March 1, so it counts as overdue. To-do 2
    // is due today but done, so it does not count as due. The bare 3 among the users is no record
    // and has to be skipped by the parser.
    return QJsonObject{
        {"auth", J("{'user_rid': 9, 'user_name': 'Ann', 'timezone': 'America/Chicago'}")},
        {"calendars", J("[{'rid': 42, 'name': 'Front desk', 'kind': 'SHARED', 'active': true, 'resource_ids': [11]}]")},
        {"resources", J("[{'rid': 11, 'name': 'Ann', 'timezone': 'America/Chicago'}, {'rid': 12, 'name': 'Bay'}]")},
        {"appointments",
         J("[{'rid': 1, 'resource_id': 11, 'title': 'Cleaning', 'start_at': '2025-03-04T15:30:00Z', "
           "'end_at': '2025-03-04T16:15:00Z', 'timezone': 'America/Chicago'},"
           " {'rid': 2, 'resource_id': 12, 'start_at': '2025-03-10T04:30:00Z', 'end_at': '2025-03-10T06:00:00Z', "
           "'timezone': 'America/Chicago'},"
           " {'rid': 3, 'resource_id': 11, 'start_at': '2025-04-02T15:00:00Z', 'end_at': '2025-04-02T15:30:00Z', "
           "'timezone': 'America/Chicago'}]")},
        {"tasks", J("[{'rid': 1, 'title': 'Call', 'status': 'OPEN', 'due_date': '2025-03-01'},"
                    " {'rid': 2, 'title': 'Mail', 'status': 'DONE', 'due_date': '2025-03-04'}]")},
        {"accountUsers", J("[{'rid': 5, 'contact_name': 'Bob', 'userid_handle': 'bob'}, 3]")},
        {"today", "2025-03-04"},
    };
}

// Collects what a mutation completion delivers. The scope is declared last and so destroyed first,
// while the members the callback writes to still exist.
struct Mutated
{
    // Tests wait for this to become 1 before they read the other members.
    int calls = 0;
    QVariant value;
    // Stays null when the reply carries no usable bundle, which is not an error in itself.
    QSharedPointer<ApptRangeBundle> bundle;
    ApptError error;
    // An answer that comes after this result is gone reaches nobody.
    KTCallbackScope scope;
};

// The lambda holds r by reference, so r has to stay where it is while the call is pending.
// Wrapping the lambda in r.scope is what makes a late answer harmless once r is destroyed.
Mutation collectMutation(Mutated &r)
{
    return r.scope([&r](const QVariant &value, const QSharedPointer<ApptRangeBundle> &bundle, const ApptError &error) {
        ++r.calls;
        r.value = value;
        r.bundle = bundle;
        r.error = error;
    });
}
} // namespace

class tst_ApptService : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
    }

    // Qt Test calls this before each test function and also before each data row. The tests depend
    // on that: they count logged requests from zero and change the store, as the title update in
    // mutationRange() does.
    void init()
    {
        QVERIFY(standIn.reset());
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        // Tests that need other data seed again on top of this, as bootAfterTeardown() and
        // largeRange() do.
        QVERIFY(seedStore(standIn, monthStore()));
        signIn();
    }

    void pathsAndBodies_data()
    {
        // Only the index travels through the data table; the row itself, with its std::function,
        // is fetched again from cases().
        QTest::addColumn<int>("index");
        const QList<Case> all = cases();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(all[i].name) << i;
    }
    void pathsAndBodies()
    {
        QFETCH(int, index);
        const Case c = cases().at(index);
        // Every method and path is answered with an empty object, so a row passes or fails by its
        // request alone and may name ids the store does not hold.
        QVERIFY(override(standIn, "*", "/api/*", 200, J("{}")));
        AppointmentManager manager;
        Result r;
        c.run(manager, collect(r));
        QTRY_COMPARE_WITH_TIMEOUT(r.calls, 1, 20000);
        QVERIFY2(!r.error.isError, qPrintable(r.error.message));
        // Exactly one entry: an operation that sent a second request, such as a follow-up fetch,
        // would fail here.
        const QJsonArray log = standIn.requests("primary", kPort);
        QCOMPARE(log.size(), 1);
        // The logged URL is compared in its encoded form, which is how the rows for notes can tell
        // %2F from a plain slash.
        QCOMPARE(log[0]["method"].toString() + QLatin1Char(' ') + log[0]["url"].toString(), c.line);
        QCOMPARE(log[0]["body"].toString(), c.body);
        // The content type goes with a body and is absent without one. An empty object still
        // counts as a body: the "leave" row sends {} and so needs application/json, while the
        // deletes send neither.
        QCOMPARE(log[0]["headers"]["content-type"].toString(), c.body.isEmpty() ? QString() : "application/json");
        // The header must appear in exactly those requests whose query asks for a bundle. In the
        // "delete appointment without range" row the end date alone is not enough to ask for one.
        QCOMPARE(log[0]["headers"].toObject().contains("x-bundle"), c.line.contains("bundle_from"));
    }

    void mutationRange_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<qint64>("scope"); // 0: none
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("bundled"); // appointments in the returned bundle; -1: no bundle
        QTest::newRow("range") << "2025-03-01" << "2025-03-31" << qint64(0)
                               << "?bundle_from=2025-03-01&bundle_to=2025-03-31" << 2;
        // Calendar 42 holds schedule 11 only, so appointment 2 on schedule 12 drops out and one of
        // the two March appointments is left.
        QTest::newRow("range of calendar 42") << "2025-03-01" << "2025-03-31" << qint64(42)
                                              << "?bundle_from=2025-03-01&bundle_to=2025-03-31&bundle_calendar=42" << 1;
        QTest::newRow("scope below 1 is left out") << "2025-03-01" << "2025-03-31" << qint64(-1)
                                                   << "?bundle_from=2025-03-01&bundle_to=2025-03-31" << 2;
        // Without a start date the whole group is left out, the end date and the calendar scope of
        // 42 included.
        QTest::newRow("no from: no bundle") << "" << "2025-03-31" << qint64(42) << "" << -1;
    }
    void mutationRange()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(qint64, scope);
        QFETCH(QString, query);
        QFETCH(int, bundled);
        AppointmentManager manager;
        // 0 leaves the optional unset. -1 is nonzero and therefore is set, which is what puts the
        // "scope below 1" row to the test.
        if (scope)
            manager.calendarScope = scope;
        Mutated r;
        manager.updateAppointment(1, {{"title", "Deep cleaning"}}, from, to, nullptr, collectMutation(r));
        QTRY_COMPARE_WITH_TIMEOUT(r.calls, 1, 20000);
        QVERIFY2(!r.error.isError, qPrintable(r.error.message));
        QCOMPARE(r.value.toMap().value("title").toString(), QString("Deep cleaning"));
        const QJsonValue logged = standIn.requests("primary", kPort).last();
        // An empty query means that the path must end at the id, without even a question mark.
        QCOMPARE(logged["url"].toString(), "/api/appointments/1" + query);
        QCOMPARE(logged["headers"]["x-bundle"].toString(), query.isEmpty() ? QString() : "1");
        QCOMPARE(r.bundle.isNull(), bundled < 0);
        if (bundled >= 0) {
            QCOMPARE(r.bundle->appointments.size(), bundled);
            // The fresh bundle holds the change, placed in the appointment's own zone.
            const QSharedPointer<Appointment> changed = r.bundle->appointments.first();
            // In each row with a bundle the first appointment is number 1, the one just changed.
            // Its new title shows that the bundle was built after the change and not before it.
            QCOMPARE(changed->displayTitle(), QString("Deep cleaning"));
            QCOMPARE(changed->localDate, QString("2025-03-04"));
            // 15:30 UTC on March 4 is 09:30 in Chicago, six hours behind, as daylight saving time
            // starts there only on March 9. Counted from local midnight that is 570 minutes.
            QCOMPARE(changed->startMinute, 9 * 60 + 30);
            // 15:30 to 16:15 is 45 minutes, whatever the zone.
            QCOMPARE(changed->durationMinutes, 45);
        }
    }

    void mutationQueryJoin()
    {
        // A reply whose bundle has the wrong type: the change itself succeeded, so the completion
        // must report no error and still pass on the rest of the reply.
        QVERIFY(override(standIn, "*", "/api/*", 200, J("{'bundle': [1], 'ok': true}")));
        AppointmentManager manager;
        manager.calendarScope = 42;
        Mutated joined, noBundle;
        // The path brings its own query, so the range has to be joined with an ampersand; a second
        // question mark would become part of the value of b.
        manager.mutatePath("/api/appointments?preview=1&a=b", "POST", QVariantMap(), "2025-03-01", "2025-03-02", nullptr,
                           collectMutation(joined));
        QTRY_COMPARE_WITH_TIMEOUT(joined.calls, 1, 20000);
        QCOMPARE(standIn.requests("primary", kPort).last()["url"].toString(),
                 QString("/api/appointments?preview=1&a=b&bundle_from=2025-03-01&bundle_to=2025-03-02&bundle_calendar=42"));
        QVERIFY(joined.bundle.isNull()); // "bundle" is not an object
        QVERIFY(!joined.error.isError);
        QCOMPARE(joined.value.toMap().value("ok").toBool(), true);

        // Without a range the service may still send a bundle: it is parsed and handed over.
        clearOverrides(standIn);
        QVERIFY(override(standIn, "DELETE", "/api/appointments/9", 200,
                         J("{'bundle': {'from': '2025-03-01', 'appointments': [{'rid': 4}]}}")));
        // Both dates are empty, so the request asks for no bundle although calendarScope is still
        // 42.
        manager.deleteAppointment(9, "", "", nullptr, collectMutation(noBundle));
        QTRY_COMPARE_WITH_TIMEOUT(noBundle.calls, 1, 20000);
        QVERIFY(noBundle.bundle);
        QCOMPARE(noBundle.bundle->appointments.value(0)->rid, qint64(4));

        // An error: no value, no bundle.
        Mutated failed;
        manager.deleteAppointment(999, "2025-03-01", "2025-03-31", nullptr, collectMutation(failed));
        QTRY_COMPARE_WITH_TIMEOUT(failed.calls, 1, 20000);
        QCOMPARE(failed.error.status, 404);
        QCOMPARE(failed.error.code, QString("not_found"));
        QVERIFY(!failed.value.isValid());
        QVERIFY(failed.bundle.isNull());
    }

    // The keys are made by static functions from their arguments alone, so no request is sent and
    // no manager is needed.
    void cacheKeys()
    {
        // The fields are start, end, schedule, windows flag and calendar. An absent schedule is
        // written as 0 and true as 1, giving 0|1|42 at the end.
        QCOMPARE(AppointmentManager::rangeCacheKey("2025-03-01", "2025-03-31", std::nullopt, true, 42),
                 QString("range|2025-03-01|2025-03-31|0|1|42"));
        // An absent schedule and schedule 0 share a key, though their requests differ.
        QCOMPARE(AppointmentManager::rangeCacheKey("a", "b", 0, false, std::nullopt),
                 AppointmentManager::rangeCacheKey("a", "b", std::nullopt, false, 0));
        // The year key takes the start date but no end date, followed by schedule and calendar.
        QCOMPARE(AppointmentManager::yearCacheKey("2025-01-01", 7, std::nullopt), QString("year|2025-01-01|7|0"));
        // Dates that look like placeholders must come through unchanged. Filling a template with
        // chained QString::arg() calls would replace the %2 just inserted as the start date and
        // garble the key.
        QCOMPARE(AppointmentManager::rangeCacheKey("%2", "%1", 1, true, 2), QString("range|%2|%1|1|1|2"));
    }

    // Five requests are started on one manager before the first answer is awaited. The replies may
    // come in any order, since each callback fills its own variables and only the shared counter
    // is waited for.
    void typedResults()
    {
        AppointmentManager manager;
        QSharedPointer<ApptRangeBundle> range;
        QList<QSharedPointer<ApptTask>> open, done;
        QSharedPointer<ApptTasksSummary> summary;
        bool usersOk = false;
        QList<ApptAccountUser> users;
        int calls = 0;
        manager.fetchRange("2025-03-01", "2025-03-31", std::nullopt, 42, true, nullptr,
                           [&](const QSharedPointer<ApptRangeBundle> &b, const ApptError &) { range = b, ++calls; });
        manager.fetchTasksDone(false, nullptr, [&](auto t, auto) { open = t, ++calls; });
        manager.fetchTasksDone(true, nullptr, [&](auto t, auto) { done = t, ++calls; });
        manager.fetchTasksSummary(nullptr, [&](auto s, auto) { summary = s, ++calls; });
        // This completion has a success flag in front of the list and the error; wrongShapes()
        // shows the flag being false without an error being set.
        manager.fetchAccountUsers(nullptr, [&](bool ok, auto u, auto) { usersOk = ok, users = u, ++calls; });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 5, 20000);
        QVERIFY(range);
        QCOMPARE(range->appointments.size(), 1); // calendar 42 holds schedule 11 only
        // 15:30 UTC converted to the appointment's own zone, America/Chicago, not to the zone of
        // the machine running the test.
        QCOMPARE(range->appointments[0]->start_local, QString("2025-03-04 09:30"));
        QCOMPARE(open.size(), 1);
        QCOMPARE(open[0]->title, QString("Call"));
        QCOMPARE(done.size(), 1);
        // To-do 1 was due three days before the store's today. To-do 2 is due on that day but
        // already done, so due_today stays 0.
        QCOMPARE(summary->overdue, 1);
        QCOMPARE(summary->due_today, 0);
        QVERIFY(usersOk);
        QCOMPARE(users.size(), 1); // the number was skipped
        QCOMPARE(users[0].userid_handle, QString("bob"));
    }

    // Replies of the wrong shape, per typed operation.
    void wrongShapes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QString>("message"); // of the error; "-": no error
        QTest::addColumn<int>("items"); // records handed over; -1 null
        // A list without its surrounding object is accepted. Elements that are not objects are
        // skipped, so two of the three are handed over.
        QTest::newRow("to-dos as a bare array") << "/api/tasks" << J("[{'rid': 1}, 2, {'rid': 3}]") << "-" << 2;
        QTest::newRow("to-dos null") << "/api/tasks" << J("{'tasks': null}") << "Malformed tasks list" << 0;
        QTest::newRow("to-dos text") << "/api/tasks" << QJsonValue("\"done\"") << "Malformed tasks list" << 0;
        // An empty message stands for a failure without an error: the completion gets false and no
        // users, while the error stays unset with status 0.
        QTest::newRow("users as an object") << "/api/account-users" << J("{'users': []}") << "" << 0;
        // A summary that is no object arrives as a null pointer without an error, so callers have
        // to check the pointer and not just the error.
        QTest::newRow("summary as an array") << "/api/tasks/summary" << J("[1]") << "" << -1;
        QTest::newRow("range as an array") << "/api/bundle/range" << J("[]") << "Malformed range bundle" << -1;
    }
    void wrongShapes()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, body);
        QFETCH(QString, message);
        QFETCH(int, items);
        // The reply has status 200 in each row, so what is tested is the reading of the body and
        // not the handling of HTTP errors.
        QVERIFY(override(standIn, "GET", path, 200, body));
        AppointmentManager manager;
        int calls = 0, count = -1;
        // Starts as true so that the last check can only pass if the callback has written false.
        bool ok = true;
        ApptError error;
        if (path == "/api/tasks") {
            manager.fetchTasksDone(false, nullptr, [&](auto t, auto e) { count = int(t.size()), error = e, ++calls; });
        } else if (path == "/api/account-users") {
            manager.fetchAccountUsers(nullptr, [&](bool o, auto u, auto e) { ok = o, count = int(u.size()), error = e, ++calls; });
        } else if (path == "/api/tasks/summary") {
            manager.fetchTasksSummary(nullptr, [&](auto s, auto e) { count = s ? 1 : -1, error = e, ++calls; });
        } else {
            // The dates need not be real ones, as the override answers this path whatever the
            // query says.
            manager.fetchRange("a", "b", std::nullopt, std::nullopt, true, nullptr,
                               [&](auto b, auto e) { count = b ? 1 : -1, error = e, ++calls; });
        }
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);
        QCOMPARE(count, items);
        if (message == "-") {
            QVERIFY(!error.isError);
        } else {
            QCOMPARE(error.message, message);
            QCOMPARE(error.isError, !message.isEmpty());
            // The service answered 200, so the 500 is set on the client's side to mark a body it
            // could not read.
            QCOMPARE(error.status, message.isEmpty() ? 0 : 500);
        }
        if (path == "/api/account-users")
            QVERIFY(!ok);
    }

    void bootCachedAndAnnounced()
    {
        AppointmentManager manager;
        // Has to exist before the first fetch, since the counts below cover all notifications from
        // the start of the test.
        KTNotificationRecorder posts({ApptBootDidRefreshNotification});
        // A caller whose window closes before the answer: no completion, but cache and notice.
        QVERIFY(override(standIn, "GET", "/api/bundle/boot", 200, J("{'auth': {'user_name': 'Ann'}}"), 1, 300));
        auto *context = new QObject;
        int called = 0;
        manager.fetchBoot(context, [&](auto, auto) { ++called; });
        // The context goes before control returns to the event loop, so the answer cannot have
        // been delivered yet.
        delete context;
        // The completion never comes in this case, so the notification is the only sign that the
        // answer has been handled.
        QTRY_COMPARE_WITH_TIMEOUT(posts.count(ApptBootDidRefreshNotification), 1, 20000);
        QCOMPARE(called, 0);
        QVERIFY(manager.cachedBoot());
        QCOMPARE(manager.cachedBoot()->auth->user_name, QString("Ann"));

        // A malformed answer keeps the cached bundle and announces nothing.
        const QSharedPointer<ApptBootBundle> before = manager.cachedBoot();
        QVERIFY(override(standIn, "GET", "/api/bundle/boot", 200, J("[1, 2]"), 1));
        ApptError error;
        // A bundle would add 10 and a null one adds 1. called is still 0 here, so waiting for
        // exactly 1 also proves that no bundle was handed over.
        manager.fetchBoot(nullptr, [&](auto bundle, auto e) { error = e, called += bundle ? 10 : 1; });
        QTRY_COMPARE_WITH_TIMEOUT(called, 1, 20000);
        QCOMPARE(error.status, 500);
        QCOMPARE(error.message, QString("Malformed boot bundle"));
        // Compares the pointers: the cache must still hold the very same object, not an equal one.
        QCOMPARE(manager.cachedBoot(), before);

        // The stand-in's own bundle: the store's directory and the to-do counts.
        QSharedPointer<ApptBootBundle> fresh;
        manager.fetchBoot(nullptr, [&](auto bundle, auto) { fresh = bundle; });
        QTRY_VERIFY_WITH_TIMEOUT(fresh, 20000);
        QCOMPARE(manager.cachedBoot(), fresh);
        QCOMPARE(fresh->calendars.value(0).rid, qint64(42));
        QCOMPARE(fresh->tasks_summary->overdue, 1);
        // The first and the third fetch were announced. The malformed answer between them added
        // nothing.
        QCOMPARE(posts.count(ApptBootDidRefreshNotification), 2);
    }

    // Account A's boot answer, late behind a teardown and B's sign-in: B's bundle stays.
    void bootAfterTeardown()
    {
        // The second account gets a different user name, so the bundle found in the cache later
        // tells whose answer it was.
        QVERIFY(seedStore(standIn, QJsonObject{{"auth", J("{'user_name': 'Bea'}")}}, kOtherAccount));
        AppointmentManager manager;
        KTNotificationRecorder posts({ApptBootDidRefreshNotification});
        // The scope and both caches are filled by hand, so that the checks after the teardown have
        // something to find cleared.
        manager.calendarScope = 42;
        manager.rangeCache.insert("range|a|b|0|1|0", QSharedPointer<ApptRangeBundle>::create());
        manager.yearCache.insert("year|a|0|0", QVariantMap());
        QVERIFY(setFault(standIn, "primary", "delay", 0, {}, 1500, 1));
        ApptError aError;
        int aCalls = 0;
        manager.fetchBoot(this, [&](auto bundle, auto e) { aError = e, aCalls += bundle ? 10 : 1; });
        QTRY_COMPARE_WITH_TIMEOUT(standIn.requests("primary", kPort).size(), 1, 20000);

        // Only a change of the value is checked, not its size or direction.
        const quint64 generation = manager.sessionGeneration();
        KTLogCapture capture;
        manager.teardown();
        QVERIFY(capture.contains("[AppointmentManager] Teardown complete"));
        QVERIFY(manager.sessionGeneration() != generation);
        QVERIFY(!manager.cachedBoot());
        QVERIFY(!manager.calendarScope);
        QVERIFY(manager.rangeCache.isEmpty() && manager.yearCache.isEmpty());

        signIn(kOtherToken, kOtherAccount);
        QSharedPointer<ApptBootBundle> b;
        // Both fetches use the test object as context. It outlives them, so A's completion is not
        // dropped and has to be called with the error for an ended session.
        manager.fetchBoot(this, [&](auto bundle, auto) { b = bundle; });
        QTRY_VERIFY_WITH_TIMEOUT(b, 20000);
        QCOMPARE(b->auth->user_name, QString("Bea"));
        QTRY_COMPARE_WITH_TIMEOUT(aCalls, 1, 20000);
        QVERIFY(aError.isSessionEnded());
        QCOMPARE(manager.cachedBoot(), b);
        // The one notification is for B's bundle; A's late answer must not announce anything.
        QCOMPARE(posts.count(ApptBootDidRefreshNotification), 1);
        // The late answer was A's, sent with A's key.
        QCOMPARE(standIn.requests("primary", kPort).first()["headers"]["x-api-key"].toString(), kToken);

        // Twice in a row: logged twice, nothing else changes.
        manager.teardown();
        manager.teardown();
        // The capture still holds the line from the first teardown, so the two calls here bring
        // the count to 3.
        QCOMPARE(capture.lines.count("[AppointmentManager] Teardown complete"), 3);
        QVERIFY(!manager.cachedBoot());
    }

    // A month of 2,000 appointments is parsed off the GUI thread and still arrives whole.
    void largeRange()
    {
        QJsonArray appointments;
        for (int i = 0; i < 2000; ++i) {
            // Runs through days 1 to 28 and starts over: i = 27 gives 28 and i = 28 gives 1 again.
            // All appointments thus stay inside the requested month.
            const int day = 1 + i % 28;
            appointments.append(QJsonObject{
                {"rid", 1000 + i},
                {"resource_id", 11},
                {"contact_name", QStringLiteral("Customer %1").arg(i)},
                {"notes", QString(60, QLatin1Char('n'))},
                {"start_at", QString::asprintf("2025-03-%02dT15:00:00Z", day)},
                {"end_at", QString::asprintf("2025-03-%02dT15:30:00Z", day)},
                {"timezone", "America/Chicago"}});
        }
        // The new list has to take the place of the one from monthStore(). Appointment 1 there is
        // also on schedule 11 in March and would make the count below 2001.
        QVERIFY(seedStore(standIn, QJsonObject{{"appointments", appointments}}, kAccount, false));
        AppointmentManager manager;
        QSharedPointer<ApptRangeBundle> range;
        ApptError error;
        int calls = 0;
        manager.fetchRange("2025-03-01", "2025-03-31", 11, std::nullopt, false, nullptr,
                           [&](auto b, auto e) { range = b, error = e, ++calls; });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 30000);
        QVERIFY2(!error.isError, qPrintable(error.message));
        QCOMPARE(range->appointments.size(), 2000);
        int sum = 0;
        for (const auto &a : range->appointments)
            sum += a->durationMinutes;
        // Adding up all durations touches every record, so one that arrived with a missing or
        // wrong time would show although the count is right.
        QCOMPARE(sum, 2000 * 30);
        // i = 1999 falls on day 12, as 1999 % 28 is 11, while other appointments are as late as
        // day 28. Being last therefore means that the bundle keeps the order of the store and is
        // not sorted by date.
        QCOMPARE(range->appointments.last()->contact_name, QString("Customer 1999"));

        // A teardown before the answer is in withholds it.
        QVERIFY(setFault(standIn, "primary", "delay", 0, {}, 300, 1));
        // The counter has to go back to 0, or the wait below would be satisfied by the first
        // fetch.
        calls = 0;
        manager.fetchRange("2025-03-01", "2025-03-31", 11, std::nullopt, false, nullptr,
                           [&](auto b, auto e) { range = b, error = e, ++calls; });
        // Two entries are the first fetch and this one. Only when the second is logged is the
        // request really under way when the teardown comes.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.requests("primary", kPort).size(), 2, 20000);
        manager.teardown();
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 30000);
        QVERIFY(error.isSessionEnded());
        // range still held the 2,000 appointments of the first fetch, so it is null only if the
        // completion was called with a null bundle.
        QVERIFY(!range);
    }
};

// Creates a QCoreApplication, which gives the tests the event loop their waits need without
// requiring a display. The moc file is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ApptService)
#include "tst_apptservice.moc"
