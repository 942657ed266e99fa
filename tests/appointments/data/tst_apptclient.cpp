// The appointment client's request path against the stand-in: the request as it goes out, the
// reply as it comes back, failover between the hosts with the lead flag, and the calendar file.
#include "KTApptStandIn.h"
#include "KTLogCapture.h"

#include <QElapsedTimer>
#include <QPointer>

using namespace KTApptStandIn;

namespace {
// The program's time-outs scaled by 0.1 where a silent host is waited for: 1.5 s while the
// primary leads, 1 s otherwise. Elsewhere the real ones, so a loaded machine never fails over.
constexpr double kScale = 0.1;

// Holds one open task due on the store's own "today", so the summary's due_today is 1 whatever the
// real date. Its rid 1 is the task that PUT and DELETE on /api/tasks/1 address, and failover
// counts on there being exactly one row before its POST.
QJsonObject tasksStore()
{
    return QJsonObject{{"tasks", J("[{'rid': 1, 'title': 'Call Ann', 'status': 'OPEN', 'due_date': '2025-03-04'}]")},
                       {"today", "2025-03-04"}};
}

// Keeps just the lines that begin with the manager's tag, so a line logged by another part of the
// program can't break a test that expects silence. No matching line gives an empty string, which
// those tests check for.
QString logOf(const KTLogCapture &capture)
{
    QStringList lines;
    for (const QString &line : capture.lines) {
        if (line.startsWith(QLatin1String("[AppointmentManager]")))
            lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}
} // namespace

class tst_ApptClient : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;

private Q_SLOTS:
    void initTestCase()
    {
        // Besides starting the server, start() sets the environment variables that name the two
        // hosts, so it has to come before the first manager sends anything. Qt Test runs none of
        // the tests when this check fails.
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
    }

    void init()
    {
        // The time scale is static and outlives a manager: without this line a failover row's 0.1
        // would stay in force for the tests after it.
        AppointmentManager::setTimeScale(1.0);
        QVERIFY(standIn.reset());
        // Overrides are removed by a request of their own, apart from the reset of faults and
        // logged requests. One left by a replyMapping row would otherwise answer the next test's
        // /api/organizations.
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        QVERIFY(seedStore(standIn, tasksStore()));
        // Writes the key and the credentials again, since notSignedIn removes the key file and
        // other tests sign in with a different id or key.
        signIn();
    }

    // Headers in order, the account id, the JSON body; and a completion never runs inside the call.
    void requestForm()
    {
        AppointmentManager manager;
        Result put, get;
        // An empty map is still a body: it goes out as "{}" with a content type. The GET below
        // passes no body, so it must carry neither.
        manager.requestWithMethod("PUT", "/api/tasks/1", QVariantMap(), {{"X-First", "1"}, {"X-Second", "2"}}, nullptr,
                                  collect(put));
        manager.getPath("/api/tasks/summary", nullptr, collect(get));
        QCOMPARE(put.calls + get.calls, 0);
        QTRY_VERIFY_WITH_TIMEOUT(put.calls == 1 && get.calls == 1, 20000);
        QVERIFY2(!put.error.isError, qPrintable(put.error.message));
        QCOMPARE(put.value.toMap().value("title").toString(), QString("Call Ann"));
        QCOMPARE(get.value.toMap().value("due_today").toInt(), 1);

        const QJsonArray log = standIn.requests("primary", kPort);
        QCOMPARE(log.size(), 2);
        QJsonValue putLog = log[0]["method"] == "PUT" ? log[0] : log[1];
        QJsonValue getLog = log[0]["method"] == "PUT" ? log[1] : log[0];
        QCOMPARE(putLog["url"].toString(), QString("/api/tasks/1"));
        QCOMPARE(putLog["body"].toString(), QString("{}"));
        QCOMPARE(putLog["headers"]["content-type"].toString(), QString("application/json"));
        QCOMPARE(putLog["headers"]["x-api-key"].toString(), kToken);
        QCOMPARE(putLog["headers"]["x-account-id"].toString(), QString("7"));
        // Compares the order of the "x-" headers alone, so headers that the network library adds
        // anywhere between them don't matter. The key and the account id come first, then the
        // caller's own in the order given.
        QStringList ours;
        for (const QString &name : headerOrder(putLog)) {
            if (name.startsWith("x-"))
                ours << name;
        }
        QCOMPARE(ours, (QStringList{"x-api-key", "x-account-id", "x-first", "x-second"}));
        QCOMPARE(getLog["body"].toString(), QString());
        QVERIFY(!getLog["headers"].toObject().contains("content-type"));
        QVERIFY(getLog["headers"]["user-agent"].toString().startsWith("KeltranoVoice/"));
    }

    void accountIdForms_data()
    {
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<QString>("header"); // empty: no header
        // Just the JSON number yields a header. The text "7" looks the same when printed but
        // counts as no id.
        QTest::newRow("number") << QJsonValue(7) << "7";
        QTest::newRow("text") << QJsonValue("7") << "";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "";
        // Undefined makes signIn leave the "id" entry out altogether, while the null row above
        // stores an entry with a null value. Both must end without a header.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "";
    }
    void accountIdForms()
    {
        QFETCH(QJsonValue, id);
        QFETCH(QString, header);
        signIn(kToken, id);
        AppointmentManager manager;
        // The manager's own view of the id and the header on the wire must agree: an absent
        // optional here means no x-account-id below.
        QCOMPARE(manager.accountId().has_value(), !header.isEmpty());
        Result r;
        manager.getPath("/api/tasks/summary", nullptr, collect(r));
        QTRY_COMPARE_WITH_TIMEOUT(r.calls, 1, 20000);
        // An unusable id doesn't stop the request: it goes out with the key alone and is still
        // answered without an error.
        QVERIFY(!r.error.isError);
        const QJsonObject headers = standIn.requests("primary", kPort).last()["headers"].toObject();
        QCOMPARE(headers.contains("x-account-id"), !header.isEmpty());
        if (!header.isEmpty())
            QCOMPARE(headers["x-account-id"].toString(), header);
    }

    void notSignedIn()
    {
        signOut();
        AppointmentManager manager;
        Result r;
        manager.requestWithMethod("POST", "/api/tasks", QVariantMap{{"title", "x"}}, {}, nullptr, collect(r));
        // Starts non-empty so that the check for empty bytes proves the callback handed over an
        // empty array, rather than that it never wrote here.
        QByteArray bytes = "untouched";
        ApptError icsError;
        int icsCalls = 0;
        manager.fetchICSForAppointment(5, nullptr, [&](const QByteArray &b, const ApptError &e) {
            bytes = b;
            icsError = e;
            ++icsCalls;
        });
        QCOMPARE(r.calls + icsCalls, 0); // posted, never inside the call
        QTRY_VERIFY_WITH_TIMEOUT(r.calls == 1 && icsCalls == 1, 10000);
        QCOMPARE(r.error.status, 401);
        QCOMPARE(r.error.message, QString("Not authenticated"));
        QVERIFY(!r.value.isValid());
        QCOMPARE(icsError.status, 401);
        QVERIFY(bytes.isEmpty());
        QVERIFY(requestLines(standIn).isEmpty());
    }

    // The service's answer as value and error.
    void replyMapping_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("body"); // a string is sent as it is
        QTest::addColumn<bool>("isError");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("detailKeys");
        QTest::addColumn<QVariant>("value");
        // The details hold the whole error object, the message and code included: error, code and
        // at make 3 keys.
        QTest::newRow("error object") << 422 << J("{'error': 'That slot is taken', 'code': 'SLOT_UNAVAILABLE', 'at': 1}")
                                      << true << "That slot is taken" << "SLOT_UNAVAILABLE" << 3 << QVariant();
        // An "error" that isn't a string is replaced by the generic message with the status, yet
        // the code and the details are still taken from the object.
        QTest::newRow("error not a string") << 400 << J("{'error': 5, 'code': 'bad'}") << true
                                            << "Server error (HTTP 400)" << "bad" << 2 << QVariant();
        // A code must be a string too: the number 9 becomes an empty code, though it still counts
        // among the 2 details.
        QTest::newRow("null error, numeric code") << 500 << J("{'error': null, 'code': 9}") << true
                                                  << "Server error (HTTP 500)" << "" << 2 << QVariant();
        QTest::newRow("HTML page") << 502 << QJsonValue("<html><body>Bad gateway</body></html>") << true
                                   << "Server error (HTTP 502)" << "" << 0 << QVariant();
        // Valid JSON that isn't an object has no error fields to read, so it gives the generic
        // message and no details, just as the HTML page does.
        QTest::newRow("array") << 409 << J("[1, 2]") << true << "Server error (HTTP 409)" << "" << 0 << QVariant();
        QTest::newRow("503 is an answer") << 503 << J("{'error': 'Busy'}") << true << "Busy" << "" << 1 << QVariant();
        QTest::newRow("empty 204") << 204 << QJsonValue(QJsonValue::Null) << false << "" << "" << 0 << QVariant();
        // A body that can't be parsed doesn't turn a 200 into an error. The caller gets success
        // with an invalid value, the same as for an empty 204, and has to cope with that.
        QTest::newRow("unparsable 200") << 200 << QJsonValue("not json{") << false << "" << "" << 0 << QVariant();
        // The string is sent raw, so the body is the two characters 42: JSON without an object or
        // array around it, which must still arrive as the number.
        QTest::newRow("bare scalar") << 200 << QJsonValue("42") << false << "" << "" << 0 << QVariant(42);
    }
    void replyMapping()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(bool, isError);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(int, detailKeys);
        QFETCH(QVariant, value);
        QVERIFY(override(standIn, "GET", "/api/organizations", status, body));
        AppointmentManager manager;
        Result r;
        manager.fetchOrganizations(nullptr, collect(r));
        QTRY_COMPARE_WITH_TIMEOUT(r.calls, 1, 20000);
        QCOMPARE(r.error.isError, isError);
        // A success leaves the error's status at 0, not at 200 or 204, so the status alone can't
        // tell how a request was answered.
        QCOMPARE(r.error.status, isError ? status : 0);
        QCOMPARE(r.error.message, message);
        // What a sheet shows: the service's words, else its own fallback, never the bare status.
        QCOMPARE(r.error.text("Couldn't save"), !isError || message.startsWith("Server error") ? "Couldn't save" : message);
        QCOMPARE(r.error.code, code);
        QCOMPARE(r.error.details.size(), detailKeys);
        QVERIFY(!r.error.timedOut);
        // Validity is compared first because an invalid QVariant converts to 0, which would look
        // like a real zero.
        QCOMPARE(r.value.isValid(), value.isValid());
        if (value.isValid())
            QCOMPARE(r.value.toInt(), value.toInt());
        QVERIFY(requestLines(standIn, "secondary").isEmpty()); // an HTTP answer never fails over
        QVERIFY(!manager.secondaryLeads());
    }

    // Which host is asked, what the caller gets, the log and the lead flag afterwards.
    void failover_data()
    {
        QTest::addColumn<bool>("secondaryLeadsBefore");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("primaryFault");
        QTest::addColumn<QString>("secondaryFault");
        // A host that is down or blackholed logs no request, so these counts show which host got
        // to answer, not how many attempts were made.
        QTest::addColumn<int>("primaryRequests"); // as the stand-in logged them
        QTest::addColumn<int>("secondaryRequests");
        // Three cases share this column: -1 is success, 0 is an error without any HTTP answer, and
        // a larger number is the HTTP status that came back.
        QTest::addColumn<int>("errorStatus"); // -1: success
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<bool>("secondaryLeadsAfter");
        QTest::addColumn<QStringList>("logParts");
        const QString getLine = QStringLiteral("[AppointmentManager] Primary request failed (GET /api/tasks/summary): ");
        const QString secondaryAnswered = QStringLiteral(
            "[AppointmentManager] Secondary answered \u2014 leading with secondary until primary recovers");
        QTest::newRow("primary down") << false << QByteArray("GET") << "down" << "none" << 0 << 1 << -1 << false << true
                                      << QStringList{getLine, "\u2014 trying secondary", secondaryAnswered};
        QTest::newRow("primary blackholed") << false << QByteArray("GET") << "blackhole" << "none" << 0 << 1 << -1
                                            << false << true << QStringList{getLine, secondaryAnswered};
        // An HTTP error is still an answer from a working host: the caller gets the 503, the
        // secondary is not asked, the lead stays and nothing is logged.
        QTest::newRow("primary 503") << false << QByteArray("GET") << "respond503" << "none" << 1 << 0 << 503 << false
                                     << false << QStringList{};
        // The lead moves when the other host answers, not when the first one fails. With neither
        // answering, the primary still goes first next time.
        QTest::newRow("both down") << false << QByteArray("GET") << "down" << "down" << 0 << 0 << 0 << false << false
                                   << QStringList{getLine};
        QTest::newRow("both blackholed") << false << QByteArray("GET") << "blackhole" << "blackhole" << 0 << 0 << 0
                                         << true << false << QStringList{getLine};
        // A POST that may have arrived is not sent again: no twice-made appointment.
        QTest::newRow("POST, primary blackholed") << false << QByteArray("POST") << "blackhole" << "none" << 0 << 0
                                                  << 0 << true << false
                                                  << QStringList{"not sent to the secondary host"};
        // A refused connection means the request never reached the primary, so even a POST can go
        // to the secondary without being made twice. That is the difference from the blackholed
        // row above.
        QTest::newRow("POST, primary refuses") << false << QByteArray("POST") << "down" << "none" << 0 << 1 << -1
                                               << false << true << QStringList{"\u2014 trying secondary"};
        // Unlike a POST, a DELETE is idempotent in HTTP, so it is repeated on the secondary
        // although the silent primary may have received it.
        QTest::newRow("DELETE, primary blackholed") << false << QByteArray("DELETE") << "blackhole" << "none" << 0 << 1
                                                    << -1 << false << true << QStringList{"\u2014 trying secondary"};
        QTest::newRow("secondary leads and is down")
            << true << QByteArray("GET") << "none" << "down" << 1 << 0 << -1 << false << false
            << QStringList{"[AppointmentManager] Secondary request failed (GET /api/tasks/summary): ",
                           "\u2014 trying primary",
                           "[AppointmentManager] Primary answered on fallback \u2014 leading with primary again"};
        // A healthy primary doesn't take the lead back by itself: while the secondary answers, the
        // primary gets 0 requests and the flag stays set.
        QTest::newRow("secondary leads and answers") << true << QByteArray("GET") << "none" << "none" << 0 << 1 << -1
                                                     << false << true << QStringList{};
    }
    void failover()
    {
        QFETCH(bool, secondaryLeadsBefore);
        QFETCH(QByteArray, method);
        QFETCH(QString, primaryFault);
        QFETCH(QString, secondaryFault);
        QFETCH(int, primaryRequests);
        QFETCH(int, secondaryRequests);
        QFETCH(int, errorStatus);
        QFETCH(bool, timedOut);
        QFETCH(bool, secondaryLeadsAfter);
        QFETCH(QStringList, logParts);
        AppointmentManager::setTimeScale(kScale);

        AppointmentManager manager;
        // The flag is brought about by a real failover on the same manager: the primary is down,
        // the secondary answers, and from then on it leads.
        if (secondaryLeadsBefore) {
            QVERIFY(setFault(standIn, "primary", "down"));
            Result first;
            manager.getPath("/api/organizations", nullptr, collect(first));
            QTRY_COMPARE_WITH_TIMEOUT(first.calls, 1, 20000);
            QVERIFY(manager.secondaryLeads());
            // Lifts the fault and empties the request log, so the counts below begin at zero. The
            // lead flag lives in the manager and survives this.
            QVERIFY(standIn.reset());
        }
        const auto apply = [this](const QString &role, const QString &fault) {
            if (fault == "respond503")
                return setFault(standIn, role, "respond", 503, "{\"error\":\"Busy\"}");
            return fault == "none" || setFault(standIn, role, fault);
        };
        QVERIFY(apply("primary", primaryFault));
        QVERIFY(apply("secondary", secondaryFault));

        // Created after the preparation above, whose own failover lines would otherwise show up in
        // rows that expect an empty log.
        KTLogCapture capture;
        Result r;
        const QString path = method == "GET" ? QStringLiteral("/api/tasks/summary")
            : method == "POST"               ? QStringLiteral("/api/tasks")
                                             : QStringLiteral("/api/tasks/1");
        // GET and DELETE get an invalid QVariant, meaning no body, which is not the same as an
        // empty map.
        const QVariant body = method == "POST" ? QVariant(QVariantMap{{"title", "New"}}) : QVariant();
        manager.requestWithMethod(method, path, body, {}, nullptr, collect(r));
        QTRY_COMPARE_WITH_TIMEOUT(r.calls, 1, 30000);
        QCOMPARE(requestLines(standIn, "primary").size(), primaryRequests);
        QCOMPARE(requestLines(standIn, "secondary").size(), secondaryRequests);
        // Status 0 counts as an error here, so the test is for 0 and above, not for a non-zero
        // status.
        QCOMPARE(r.error.isError, errorStatus >= 0);
        if (errorStatus >= 0) {
            QCOMPARE(r.error.status, errorStatus);
            QCOMPARE(r.error.timedOut, timedOut);
            QVERIFY(!r.error.message.isEmpty());
        }
        QCOMPARE(manager.secondaryLeads(), secondaryLeadsAfter);
        const QString log = logOf(capture);
        // Each part is looked for on its own and without regard to order, because the reason text
        // between "failed (…): " and "trying secondary" depends on the network error.
        for (const QString &part : logParts)
            QVERIFY2(log.contains(part), qPrintable(log));
        if (logParts.isEmpty())
            QVERIFY2(log.isEmpty(), qPrintable(log));
        // At most one failure line: no second failover.
        QVERIFY(log.count(QStringLiteral(" request failed (")) <= 1);
        // A POST was stored at most once.
        QVERIFY(store(standIn)["tasks"].toArray().size() <= 2);
    }

    // Once the secondary has answered for a silent primary, it goes first with the shorter
    // time-out; the primary is not asked again while the secondary answers.
    void secondaryLeadsWithShorterTimeout()
    {
        // 3 s and 2 s here: room for a loaded machine between the two.
        AppointmentManager::setTimeScale(0.2);
        AppointmentManager manager;
        QVERIFY(setFault(standIn, "primary", "blackhole"));
        Result first;
        QElapsedTimer clock;
        clock.start();
        manager.getPath("/api/organizations", nullptr, collect(first));
        QTRY_COMPARE_WITH_TIMEOUT(first.calls, 1, 30000);
        // 15 s times 0.2 is 3000 ms, and the bound of 2850 ms leaves 5 % for a timer that fires a
        // little early.
        QVERIFY(clock.elapsed() >= 3000 * 0.95); // the primary had its 15 s (scaled)
        QVERIFY(manager.secondaryLeads());

        // Starts after the first request, which logged its failover, so that silence below speaks
        // for the second request alone.
        KTLogCapture capture;
        Result second;
        manager.getPath("/api/organizations", nullptr, collect(second));
        QTRY_COMPARE_WITH_TIMEOUT(second.calls, 1, 30000);
        QVERIFY(!second.error.isError);
        // One request from the failover and one from the direct call.
        QCOMPARE(requestLines(standIn, "secondary").size(), 2);
        // This is what shows the primary was left alone: it is still blackholed and would log no
        // request, but trying it first would have left a failure line here.
        QVERIFY2(logOf(capture).isEmpty(), qPrintable(logOf(capture)));

        // Now the secondary falls silent: it is given 10 s (scaled), not 15, before the primary.
        QVERIFY(setFault(standIn, "primary", "none"));
        // The primary has to be well again before the secondary falls silent, or the third request
        // would end in an error instead of coming back to the primary.
        QVERIFY(setFault(standIn, "secondary", "blackhole"));
        Result third;
        clock.restart();
        manager.getPath("/api/organizations", nullptr, collect(third));
        QTRY_COMPARE_WITH_TIMEOUT(third.calls, 1, 30000);
        const qint64 elapsed = clock.elapsed();
        // 10 s times 0.2 is 2000 ms, so the accepted range is 1900 to 2899 ms. A wait with the
        // primary's time-out would take about 3000 ms and fall outside it.
        QVERIFY2(elapsed >= 2000 * 0.95 && elapsed < 2900, qPrintable(QString::number(elapsed)));
        QVERIFY(!third.error.isError);
        QVERIFY(!manager.secondaryLeads());
    }

    // The caller's window closed before the answer: no completion, but the answer is handled.
    void contextGuard()
    {
        AppointmentManager manager;
        QVERIFY(setFault(standIn, "primary", "down"));
        // The primary refuses, so this answer comes from the secondary, 300 ms late. The context
        // is long gone by then.
        QVERIFY(override(standIn, "GET", "/api/organizations", 200, J("[]"), 0, 300));
        auto *context = new QObject;
        Result gone;
        manager.getPath("/api/organizations", context, collect(gone));
        // Deleted before control returns to the event loop, so no answer can have been delivered
        // while it still existed.
        delete context;
        // The completion must not run, so there is nothing of it to wait for. The lead flag moving
        // is the visible sign that the answer was received and handled.
        QTRY_VERIFY_WITH_TIMEOUT(manager.secondaryLeads(), 20000);
        QCOMPARE(requestLines(standIn, "secondary").size(), 1);
        // Gives a completion queued just after the flag changed time to run, so that a count of 0
        // means it was dropped and not merely late.
        QTest::qWait(100);
        QCOMPARE(gone.calls, 0);
    }

    void calendarFile_data()
    {
        QTest::addColumn<int>("status"); // 0: the stand-in's own answer
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<int>("errorStatus"); // -1: success
        QTest::addColumn<QString>("message");
        QTest::newRow("the file") << 0 << QJsonValue() << -1 << "";
        // An empty file is of no use to the caller, so it is reported as an error that carries the
        // successful status 200.
        QTest::newRow("empty 200") << 200 << QJsonValue(QJsonValue::Null) << 200 << "The calendar file was empty.";
        // The service's error object is ignored for this download: the message is the program's
        // own, and "Gone" and "not_found" must not come through.
        QTest::newRow("404 with an error object") << 404 << J("{'error': 'Gone', 'code': 'not_found'}") << 404
                                                  << "The calendar file couldn't be downloaded (HTTP 404).";
    }
    void calendarFile()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(int, errorStatus);
        QFETCH(QString, message);
        // Replaces the tasks store with a single appointment. The semicolon in the title makes the
        // file need escaping, and the time zone differs from the UTC times so that a shifted start
        // would be noticed.
        QVERIFY(seedStore(standIn, QJsonObject{{"appointments", J("[{'rid': 5, 'title': 'Check-up; annual', 'start_at': "
                                                                  "'2025-03-04T15:00:00Z', 'end_at': '2025-03-04T15:30:00Z', "
                                                                  "'timezone': 'America/Chicago'}]")}}));
        if (status)
            QVERIFY(override(standIn, "GET", "/api/appointments/5/ics", status, body));
        AppointmentManager manager;
        // Every row goes through failover: the primary refuses and the file, or its error, comes
        // from the secondary.
        QVERIFY(setFault(standIn, "primary", "down"));
        QByteArray bytes = "untouched";
        ApptError error;
        int calls = 0;
        KTLogCapture capture;
        manager.fetchICSForAppointment(5, nullptr, [&](const QByteArray &b, const ApptError &e) {
            bytes = b;
            error = e;
            ++calls;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);
        QCOMPARE(requestLines(standIn, "secondary"), QStringList{"GET /api/appointments/5/ics"});
        QVERIFY(!manager.secondaryLeads()); // the calendar file never moves the lead
        // This failover also leaves no line of the manager's in the log, unlike the one behind
        // requestWithMethod.
        QVERIFY2(logOf(capture).isEmpty(), qPrintable(logOf(capture)));
        if (errorStatus < 0) {
            QVERIFY(!error.isError);
            QVERIFY(bytes.startsWith("BEGIN:VCALENDAR\r\n"));
            // 15:00 UTC is written as 150000Z, not converted to the appointment's America/Chicago
            // time.
            QVERIFY(bytes.contains("DTSTART:20250304T150000Z\r\n"));
            QVERIFY(bytes.contains("SUMMARY:Check-up\\; annual\r\n"));
        } else {
            QVERIFY(bytes.isEmpty());
            QCOMPARE(error.status, errorStatus);
            QCOMPARE(error.message, message);
            // Code and details stay empty even in the 404 row, whose body holds both an error and
            // a code.
            QCOMPARE(error.code, QString());
            QVERIFY(error.details.isEmpty());
        }
    }

    // Another key is another account's store; a key the service does not know is refused.
    void keysAndAccounts()
    {
        QVERIFY(seedStore(standIn, QJsonObject{{"organizations", J("[{'rid': 1, 'name': 'Seven'}]")}}, kAccount));
        QVERIFY(seedStore(standIn, QJsonObject{{"organizations", J("[{'rid': 2, 'name': 'Eight'}]")}}, kOtherAccount));
        // One manager serves all three sign-ins, so the key must be read anew for each request.
        // Every answer is awaited before the next signIn, which rewrites the files the request is
        // built from.
        AppointmentManager manager;
        Result seven, eight, unknown;
        manager.fetchOrganizations(nullptr, collect(seven));
        QTRY_COMPARE_WITH_TIMEOUT(seven.calls, 1, 20000);
        signIn(kOtherToken, kOtherAccount);
        manager.fetchOrganizations(nullptr, collect(eight));
        QTRY_COMPARE_WITH_TIMEOUT(eight.calls, 1, 20000);
        QCOMPARE(seven.value.toList().value(0).toMap().value("name").toString(), QString("Seven"));
        QCOMPARE(eight.value.toList().value(0).toMap().value("name").toString(), QString("Eight"));
        // This key is in no seeded profile, while the account id is still the valid 7: the id
        // alone opens nothing.
        signIn(QStringLiteral("feedfeed"), kAccount);
        manager.fetchOrganizations(nullptr, collect(unknown));
        QTRY_COMPARE_WITH_TIMEOUT(unknown.calls, 1, 20000);
        QCOMPARE(unknown.error.status, 401);
        // The code comes from the service's reply, so this 401 was answered by a host, whereas the
        // one in notSignedIn is made without sending anything.
        QCOMPARE(unknown.error.code, QString("unauthorized"));
    }
};

// Runs the tests under a QCoreApplication: the event loop that network replies and time-outs need,
// without a display.
QTEST_GUILESS_MAIN(tst_ApptClient)
#include "tst_apptclient.moc"
