// The appointments screen's push refresh over the stand-in's real socket.io server: the join after
// every connection, what each "appt_changed" payload refreshes, the pushes the service sends for
// changes made through it, and a changed key that must not keep the previous account's room.
#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "KTApptStandIn.h"
#include "KTCallbackScope.h"
#include "KTSettings.h"
#include "KTSocketIOClient.h"

#include <QJsonArray>
#include <QPushButton>

using namespace KTApptStandIn;

namespace {
constexpr int kWait = 20000;

QJsonObject store()
{
    return J(R"({
      'auth': {'user_rid': 1, 'timezone': 'America/New_York'},
      'calendars': [{'rid': 10, 'name': 'Mine', 'active': true, 'kind': 'MINE', 'resource_ids': [1]}],
      'resources': [{'rid': 1, 'name': 'Dr Lee', 'active': true, 'calendar_ids': [10], 'timezone': 'America/New_York'}],
      'appointments': [{'rid': 5, 'resource_id': 1, 'start_at': '2026-03-03T15:00:00Z', 'end_at': '2026-03-03T16:00:00Z',
                        'timezone': 'America/New_York', 'title': 'Check-up'}],
      'tasks': [{'rid': 1, 'title': 'Call back', 'due_date': '2026-03-01', 'status': 'OPEN'}],
      'today': '2026-03-04'
    })")
        .toObject();
}
} // namespace

class tst_ApptScreenPush : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;
    QPointer<AppointmentsViewController> screen;

    QJsonArray joins()
    {
        QJsonArray out;
        const QJsonArray log =
            QJsonDocument::fromJson(standIn.control("GET", "/realtime/log?type=event&port=4557")).array();
        for (const QJsonValue &e : log)
            if (e["event"].toString() == "join")
                out.append(e);
        return out;
    }
    int connects()
    {
        return int(QJsonDocument::fromJson(standIn.control("GET", "/realtime/log?type=connect&port=4557")).array().size());
    }
    int roomSize(qint64 account)
    {
        return QJsonDocument::fromJson(standIn.control("GET", QStringLiteral("/appointments/room?account=%1").arg(account)))
            .object()["count"]
            .toInt();
    }
    int count(const QString &prefix)
    {
        int n = 0;
        for (const QString &line : requestLines(standIn))
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }
    void push(const QJsonValue &payload, qint64 account = kAccount)
    {
        QJsonObject body{{"account", account}};
        if (!payload.isUndefined())
            body["payload"] = payload;
        standIn.control("POST", "/appointments/push", QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    void openWeek()
    {
        KTSettings::setValue("AppointmentsViewMode", 1);
        screen = new AppointmentsViewController();
        screen->currentDate = "2026-03-04";
        screen->loadAppointments();
        QTRY_VERIFY_WITH_TIMEOUT(screen->rangeLoadedAt > 0, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(roomSize(kAccount), 1, kWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "America/New_York");
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
        KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
        KTSocketIOClient::setTimeScaleForTesting(0.05);
    }

    void init()
    {
        QVERIFY(standIn.reset());
        standIn.control("DELETE", "/realtime/log");
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        QVERIFY(seedStore(standIn, store()));
        signIn();
        AppointmentManager::instance()->teardown();
    }

    void cleanup()
    {
        delete screen;
        AppointmentManager::instance()->teardown();
        KTSocketIOClient::disconnectAll();
    }

    // The join carries the key and the account, and follows every reconnection.
    void joinOnEveryConnection()
    {
        openWeek();
        QJsonArray j = joins();
        QCOMPARE(j.size(), 1);
        const QJsonObject args = j.at(0).toObject().value("args").toArray().at(0).toObject();
        QCOMPARE(args["api_key"].toString(), kToken);
        QCOMPARE(args["account_id"].toInteger(), kAccount);
        QVERIFY(!j.at(0).toObject().value("hasAck").toBool());

        // The server drops the socket; the client comes back and joins again by itself.
        standIn.control("POST", "/realtime/disconnect", R"({"port": 4557, "close": true})");
        QTRY_VERIFY_WITH_TIMEOUT(joins().size() >= 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(roomSize(kAccount), 1, kWait);

        // A second boot load replaces the handler instead of adding one: one refetch per push.
        screen->loadAppointments();
        QTRY_VERIFY_WITH_TIMEOUT(joins().size() >= 3, kWait);
        QTest::qWait(300);
        const int before = count("GET /api/bundle/range");
        push(J("{'dates': ['2026-03-02']}"));
        QTRY_COMPARE_WITH_TIMEOUT(count("GET /api/bundle/range"), before + 1, kWait);
        QTest::qWait(500);
        QCOMPARE(count("GET /api/bundle/range"), before + 1);

        // Gone screens hold no handler: a push reaches nobody.
        delete screen;
        QTest::qWait(200);
        const int after = count("GET /api/bundle/range");
        push(J("{}"));
        QTest::qWait(500);
        QCOMPARE(count("GET /api/bundle/range"), after);
    }

    // What each payload refreshes, with the week 2026-03-01..07 on screen.
    void payloads_data()
    {
        QTest::addColumn<QString>("payload"); // JSON; "-" for no data at all
        QTest::addColumn<bool>("range");
        QTest::addColumn<bool>("boot");
        QTest::addColumn<bool>("cachesKept");
        QTest::newRow("tasks") << "{'scope': 'tasks'}" << false << false << true;
        QTest::newRow("Tasks in other case") << "{'scope': 'Tasks'}" << true << false << false;
        QTest::newRow("settings") << "{'scope': 'settings'}" << true << true << false;
        QTest::newRow("SETTINGS in other case") << "{'scope': 'SETTINGS'}" << true << false << false;
        QTest::newRow("a date inside") << "{'dates': ['2026-03-09', '2026-03-04']}" << true << false << false;
        QTest::newRow("first bound") << "{'dates': ['2026-03-01']}" << true << false << false;
        QTest::newRow("last bound") << "{'dates': ['2026-03-07']}" << true << false << false;
        QTest::newRow("outside only") << "{'dates': ['2026-03-09', '2026-02-28']}" << false << false << false;
        QTest::newRow("no strings") << "{'dates': [20260303, null]}" << false << false << false;
        QTest::newRow("empty dates") << "{'dates': []}" << true << false << false;
        QTest::newRow("no dates") << "{'scope': 'appointments'}" << true << false << false;
        QTest::newRow("dates not a list") << "{'dates': '2026-03-09'}" << true << false << false;
        QTest::newRow("scope not text") << "{'scope': 5, 'dates': ['2026-03-02']}" << true << false << false;
        QTest::newRow("not an object") << "['2026-03-09']" << true << false << false;
        QTest::newRow("no data") << "-" << true << false << false;
    }
    void payloads()
    {
        QFETCH(QString, payload);
        QFETCH(bool, range);
        QFETCH(bool, boot);
        QFETCH(bool, cachesKept);
        openWeek();
        QVERIFY(!AppointmentManager::instance()->rangeCache.isEmpty());
        const int ranges = count("GET /api/bundle/range");
        const int boots = count("GET /api/bundle/boot");
        const int summaries = count("GET /api/tasks/summary");
        push(payload == "-" ? QJsonValue(QJsonValue::Undefined) : J(payload.toUtf8().constData()));
        // A tasks push after it: once its summary request is in, the first push was handled.
        push(J("{'scope': 'tasks'}"));
        QTRY_VERIFY_WITH_TIMEOUT(count("GET /api/tasks/summary") >= summaries + 1, kWait);
        if (range)
            QTRY_COMPARE_WITH_TIMEOUT(count("GET /api/bundle/range"), ranges + 1, kWait);
        QTest::qWait(300);
        QCOMPARE(count("GET /api/bundle/range"), ranges + (range ? 1 : 0));
        QCOMPARE(count("GET /api/bundle/boot"), boots + (boot ? 1 : 0));
        if (!range)
            QCOMPARE(AppointmentManager::instance()->rangeCache.isEmpty(), !cachesKept);
        // The to-dos badge follows the summary: one overdue.
        QTRY_COMPARE_WITH_TIMEOUT(screen->todosButton->text(), QString::fromUtf8("✓ To-Dos (1)"), kWait);
    }

    // Changes made through the service push their dates; the screen refetches the week it shows.
    void serviceChangesPush()
    {
        openWeek();
        int ranges = count("GET /api/bundle/range");
        ApptError failure;
        bool done = false;
        KTCallbackScope scope;
        AppointmentManager::instance()->updateAppointment(
            5, QVariantMap{{"title", "Moved"}}, QString(), QString(), nullptr,
            scope([&](const QVariant &, const QSharedPointer<ApptRangeBundle> &, const ApptError &e) {
                failure = e;
                done = true;
            }));
        QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
        QVERIFY(!failure.isError);
        QTRY_COMPARE_WITH_TIMEOUT(count("GET /api/bundle/range"), ranges + 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(screen->rangeBundle->appointments.value(0)
                                     && screen->rangeBundle->appointments[0]->title == "Moved",
                                 kWait);

        // A to-do change refreshes the badge only.
        ranges = count("GET /api/bundle/range");
        const int summaries = count("GET /api/tasks/summary");
        done = false;
        AppointmentManager::instance()->updateTask(1, QVariantMap{{"status", "DONE"}}, nullptr,
                                                   scope([&](const QVariant &, const ApptError &) { done = true; }));
        QTRY_VERIFY_WITH_TIMEOUT(count("GET /api/tasks/summary") > summaries, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(screen->todosButton->text(), QString::fromUtf8("✓ To-Dos"), kWait);
        QCOMPARE(count("GET /api/bundle/range"), ranges);
    }

    // A reload under another account's key reconnects before joining: the previous account's room
    // keeps no socket of this program.
    void changedKeyReconnects()
    {
        openWeek();
        const int before = connects();
        signIn(kOtherToken, kOtherAccount);
        AppointmentManager::instance()->teardown();
        QVERIFY(seedStore(standIn, store(), kOtherAccount));
        screen->loadAppointments();
        QTRY_COMPARE_WITH_TIMEOUT(roomSize(kOtherAccount), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(roomSize(kAccount), 0, kWait);
        QVERIFY(connects() > before);
        const QJsonArray j = joins();
        const QJsonObject last = j.last().toObject().value("args").toArray().at(0).toObject();
        QCOMPARE(last["api_key"].toString(), kOtherToken);
        QCOMPARE(last["account_id"].toInteger(), kOtherAccount);
        // The old account's pushes no longer reach the screen.
        const int ranges = count("GET /api/bundle/range");
        push(J("{}"), kAccount);
        QTest::qWait(500);
        QCOMPARE(count("GET /api/bundle/range"), ranges);
        push(J("{}"), kOtherAccount);
        QTRY_COMPARE_WITH_TIMEOUT(count("GET /api/bundle/range"), ranges + 1, kWait);
    }
};

QTEST_MAIN(tst_ApptScreenPush)
#include "tst_apptscreenpush.moc"
