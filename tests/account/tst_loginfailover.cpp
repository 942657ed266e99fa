#include "KTCallbackScope.h"
#include "KTLoginTestAccess.h"
#include "KTSettings.h"
#include "KTTestStandIn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

namespace {
constexpr int kVoicePort = 3022;
constexpr int kApiPort = 443;
// Sixty-four hex digits, long enough to be cut in log lines: the tests below expect 0123ab and an
// ellipsis there, but the full value in the request itself.
const QString kToken = QStringLiteral("0123abcdef0123abcdef0123abcdef0123abcdef0123abcdef0123abcdef0123");

// elapsedMs is written by the completion alone, so it stays 0 when no answer came within the wait.
struct Outcome
{
    bool done = false;
    KTHttpResponse response;
    qint64 elapsedMs = 0;
};
} // namespace

class tst_LoginFailover : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTLoginManager *manager = nullptr;

    // Valid only once initTestCase() has built the manager.
    KTLoginManager::Private *d() { return KTLoginManagerTestAccess::d(manager); }

    // Turns an asynchronous send into a plain return value. The default wait of 20 s outlasts a
    // GET that times out on both hosts (5 s + 10 s), but not the 10 s + 15 s of the other methods
    // at full scale, so such a test must lower the scale or pass a longer wait.
    Outcome run(const std::function<void(QObject *, KTHttpCompletion)> &send, int waitMs = 20000)
    {
        KTCallbackScope scope;
        Outcome out;
        QElapsedTimer timer;
        timer.start();
        // The completion writes to locals of this call by reference, so it must not run after
        // run() has returned. It is therefore wrapped by scope, which lives exactly as long as the
        // call.
        send(this, scope([&](const KTHttpResponse &response) {
            out.response = response;
            out.done = true;
            out.elapsedMs = timer.elapsed();
        }));
        // Callers see a missing answer as done == false (and a default response).
        [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return out.done; }, waitMs);
        return out;
    }

    Outcome voiceGet(const QString &path)
    {
        return run([&](QObject *ctx, KTHttpCompletion done) { manager->voiceServerGet(path, ctx, done); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(standIn.start({"account"}), qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        qputenv("KT_WEB_BASE_URL1", "https://web-one.invalid:8443/portal");
        qputenv("KT_WEB_BASE_URL2", "https://web-two.invalid");
        qputenv("KT_SITE_BASE_URL", "https://site.invalid");
        // An ignored message is also an expected one: Qt Test fails the function if it never
        // arrives. It has to be registered before the constructor logs it.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^\\[KTLoginManager\\] Primary server set to 1 \\(API: "
                                                           + QRegularExpression::escape(standIn.primaryHost())
                                                           + ", Web: https://web-one.invalid:8443/portal\\)$"));
        // Recording starts before the manager exists and events are processed after it, so a
        // notification posted from the constructor would be counted. Settling on server 1 at
        // startup must not look like a change.
        KTNotificationRecorder recorder({KTPrimaryServerChangedNotification});
        manager = new KTLoginManager(this);
        QCoreApplication::processEvents();
        QCOMPARE(recorder.count(KTPrimaryServerChangedNotification), 0);
        QCOMPARE(KTSettings::intValue("KTPrimaryServer"), 1);
        // Version 4 is what the voice requests below look for in the answer. Nothing seeds this
        // profile again, so those tests rely on it still being there after the standIn.reset() in
        // init().
        QVERIFY(standIn.setState(QJsonObject{
            {"account", QJsonObject{{"profiles", QJsonObject{{kToken, QJsonObject{{"shape", "v2"}, {"version", 4}}}}}}}}));
    }

    void init()
    {
        QVERIFY(standIn.reset());
        // requestTimeoutScale is static and outlives a test, so the tenth set by the timeout test
        // must be undone here.
        KTLoginManager::Private::requestTimeoutScale = 1.0;
        d()->updatePrimaryServer(1);
        // Written directly, not reached through a request, so each test starts from a reachable
        // primary without a transition of its own.
        d()->primaryReachable = true;
    }

    void serverChoiceSwapsHostsAndUrls()
    {
        QCOMPARE(manager->primaryAPIHost(), standIn.primaryHost());
        QCOMPARE(manager->secondaryAPIHost(), standIn.secondaryHost());
        QCOMPARE(manager->webHost(), QString("web-one.invalid"));
        QCOMPARE(manager->siteBaseURL(), QString("https://site.invalid"));
        // The two service URLs follow opposite hosts: this one is built on the current primary,
        // the appointments fallback on the current secondary.
        QCOMPARE(manager->intelligenceBaseURL(), "https://" + standIn.primaryHost() + ":4101");
        QCOMPARE(manager->appointmentsFallbackBaseURL(), "https://" + standIn.secondaryHost() + ":4557");

        KTNotificationRecorder recorder({KTPrimaryServerChangedNotification});
        d()->updatePrimaryServer(2);
        QCOMPARE(manager->primaryAPIHost(), standIn.secondaryHost());
        QCOMPARE(manager->secondaryAPIHost(), standIn.primaryHost());
        QCOMPARE(manager->webHost(), QString("web-two.invalid"));
        QCOMPARE(manager->intelligenceBaseURL(), "https://" + standIn.secondaryHost() + ":4101");
        QCOMPARE(KTSettings::intValue("KTPrimaryServer"), 2);
        QCOMPARE(recorder.count(KTPrimaryServerChangedNotification), 0); // posted, not yet delivered
        QTRY_COMPARE(recorder.count(KTPrimaryServerChangedNotification), 1);
        // Choosing the server already in use is no change. The short wait lets a wrongly queued
        // second notification arrive before the count is read again.
        d()->updatePrimaryServer(2);
        QTest::qWait(50);
        QCOMPARE(recorder.count(KTPrimaryServerChangedNotification), 1);

        // Out-of-range choices change nothing and log nothing.
        QTest::failOnWarning(QRegularExpression(".*"));
        // The values lie on both sides of the valid 1 and 2. The current choice is 2, so a silent
        // fall back to 1 would show both in the field and in the stored setting.
        for (int invalid : {0, 3, -1}) {
            d()->updatePrimaryServer(invalid);
            QCOMPARE(d()->primaryServer, 2);
            QCOMPARE(KTSettings::intValue("KTPrimaryServer"), 2);
        }
        QTest::qWait(50);
        QCOMPARE(recorder.count(KTPrimaryServerChangedNotification), 1);
    }

    void webHostFallsBackToFirstWebServer()
    {
        // A text without a usable host makes the second server's web host fall back to that of the
        // first, although the API choice is still server 2.
        qputenv("KT_WEB_BASE_URL2", "not a url at all");
        d()->updatePrimaryServer(2);
        QCOMPARE(manager->webHost(), QString("web-one.invalid"));
        // The environment belongs to the whole process, so the value is put back for the tests
        // that follow.
        qputenv("KT_WEB_BASE_URL2", "https://web-two.invalid");
    }

    void voiceServerFailover_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<bool>("fromPrimary");
        QTest::addColumn<int>("minElapsedMs");
        QTest::addColumn<int>("secondaryRequests");
        QTest::newRow("refused") << "down" << 200 << false << 0 << 1;
        // The limit of 4500 ms leaves half a second of slack below the 5 s the primary is given
        // before the secondary is tried.
        QTest::newRow("black-holed: 5 s on the primary") << "blackhole" << 200 << false << 4500 << 1;
        // Any HTTP status counts as an answer: the 503 is handed to the caller as it is, the
        // secondary sees no request and the primary stays reachable.
        QTest::newRow("error status is an answer") << "respond" << 503 << true << 0 << 0;
    }
    void voiceServerFailover()
    {
        QFETCH(QString, mode);
        QFETCH(int, expectedStatus);
        QFETCH(bool, fromPrimary);
        QFETCH(int, minElapsedMs);
        QFETCH(int, secondaryRequests);
        QVERIFY(standIn.setFault("primary", kVoicePort, mode, 503, "{\"error\":\"busy\"}"));
        // The message is expected only in the rows that fail over; registering it for the 503 row
        // would fail that row, as nothing is logged there.
        if (mode != "respond")
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^\\[KTHttp\\] Primary failed .* trying secondary$"));
        const Outcome out = voiceGet("/desktopMacConfigurationV2/" + kToken + "?deviceId=x&type=LINUX");
        QCOMPARE(out.response.statusCode, expectedStatus);
        QCOMPARE(out.response.fromPrimary, fromPrimary);
        QVERIFY2(out.elapsedMs >= minElapsedMs, qPrintable(QString::number(out.elapsedMs)));
        // After 5 s spent on a silent primary, this leaves the secondary just under 4 s to answer.
        QVERIFY2(out.elapsedMs < 9000, qPrintable(QString::number(out.elapsedMs)));
        if (expectedStatus == 200)
            QCOMPARE(out.response.jsonObject().value("version").toInt(), 4);
        // A failed attempt clears the flag that init() set, while an answer of any status leaves
        // it standing, so it matches fromPrimary in all three rows.
        QCOMPARE(d()->primaryReachable, fromPrimary);
        QCOMPARE(standIn.requests("secondary", kVoicePort).size(), secondaryRequests);
    }

    // Both hosts silent: the attempt lengths add up (GET 5 s + 10 s, others 10 s + 15 s); run at a tenth.
    void attemptTimeoutsByMethod_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("expectedMs");
        // (5000 + 10000) ms * 0.1 = 1500 ms for GET, and (10000 + 15000) ms * 0.1 = 2500 ms for
        // POST.
        QTest::newRow("GET") << QByteArray("GET") << 1500;
        QTest::newRow("POST") << QByteArray("POST") << 2500;
    }
    void attemptTimeoutsByMethod()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, expectedMs);
        KTLoginManager::Private::requestTimeoutScale = 0.1;
        QVERIFY(standIn.setFault("primary", kVoicePort, "blackhole"));
        QVERIFY(standIn.setFault("secondary", kVoicePort, "blackhole"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^\\[KTHttp\\] Primary failed .* trying secondary$"));
        KTHttpRequest request;
        request.method = method;
        // Only a path is given; the manager supplies the host for each attempt.
        request.url = QUrl("/switchAccountV2/" + kToken);
        const Outcome out = run([&](QObject *ctx, KTHttpCompletion done) {
            manager->voiceServerRequest(request, ctx, done);
        });
        QCOMPARE(out.response.statusCode, 0);
        QVERIFY(out.response.timedOut);
        // The window is 1400 to 2399 ms for GET and 2400 to 3399 ms for POST. They do not overlap,
        // so a method that used the other's timeouts would fail.
        QVERIFY2(out.elapsedMs >= expectedMs - 100 && out.elapsedMs < expectedMs + 900,
                 qPrintable(QString::number(out.elapsedMs)));
    }

    void reachableNotificationOncePerTransition()
    {
        KTNotificationRecorder recorder({KTPrimaryServerReachableNotification});
        QVERIFY(standIn.setFault("primary", kVoicePort, "down"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^\\[KTHttp\\] Primary failed .* trying secondary$"));
        QVERIFY(!voiceGet("/desktopMacConfigurationV2/" + kToken).response.fromPrimary);
        QVERIFY(!d()->primaryReachable);
        // Losing the primary must not post the reachable notification; the wait gives a queued one
        // time to show up.
        QTest::qWait(50);
        QCOMPARE(recorder.count(KTPrimaryServerReachableNotification), 0);

        QVERIFY(standIn.setFault("primary", kVoicePort, "none"));
        // Only the first of the three answers takes the flag from false to true. The other two
        // find it already true and must post nothing.
        for (int i = 0; i < 3; ++i)
            QVERIFY(voiceGet("/desktopMacConfigurationV2/" + kToken).response.fromPrimary);
        QTRY_COMPARE(recorder.count(KTPrimaryServerReachableNotification), 1);
        QTest::qWait(100);
        QCOMPARE(recorder.count(KTPrimaryServerReachableNotification), 1);
        QVERIFY(d()->primaryReachable);
    }

    void deadContextStillUpdatesReachability()
    {
        QVERIFY(standIn.setFault("primary", kApiPort, "down"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^\\[KTHttp\\] Primary failed .* trying secondary$"));
        auto *context = new QObject;
        bool called = false;
        manager->getAPIPath("/apps.php/voice/hasVoicemailAndChats/" + kToken, context,
                            [&](const KTHttpResponse &) { called = true; });
        // Deleted before the event loop runs again, so the completion cannot have been called yet.
        // The request itself must go on: the secondary is still asked and the flag still cleared,
        // only the callback is dropped.
        delete context;
        QTRY_COMPARE_WITH_TIMEOUT(standIn.requests("secondary", kApiPort).size(), 1, 10000);
        QTRY_VERIFY(!d()->primaryReachable);
        QTest::qWait(100);
        QVERIFY(!called);
    }

    void apiPathFailsOverAndLogsShortened()
    {
        QVERIFY(standIn.setFault("primary", kApiPort, "down"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^\\[KTHttp\\] Primary failed .* trying secondary$"));
        QTest::ignoreMessage(QtInfoMsg, qPrintable("[KTLoginManager] API request (primary): https://"
                                                   + standIn.primaryHost()
                                                   + "/apps.php/voice/hasVoicemailAndChats/0123ab\u2026"));
        const Outcome out = run([&](QObject *ctx, KTHttpCompletion done) {
            manager->getAPIPath("/apps.php/voice/hasVoicemailAndChats/" + kToken, ctx, done);
        });
        QCOMPARE(out.response.statusCode, 200);
        QVERIFY(!out.response.fromPrimary);
        QCOMPARE(out.response.jsonObject().value("unreadVoicemailCount").toInt(), 0);
        // The token is shortened in the log line only; the URL that reached the secondary must
        // carry it whole.
        const QJsonArray seen = standIn.requests("secondary", kApiPort);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0)["url"].toString(), "/apps.php/voice/hasVoicemailAndChats/" + kToken);
    }

    void voiceLogLineShortensTokensOfEveryForm()
    {
        const QString uuid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
        // The query is cut after six characters as well, so deviceId=3F25... is logged as "device"
        // and an ellipsis and no part of the identifier appears.
        QTest::ignoreMessage(QtInfoMsg, qPrintable("[KTLoginManager] Voice server request (primary): GET https://"
                                                   + standIn.primaryHost()
                                                   + ":3022/desktopMacUnpair/0123ab\u2026?device\u2026"));
        voiceGet("/desktopMacUnpair/" + kToken + "?deviceId=" + uuid);
        // The run of 64 hex digits is cut to six, while the run of ten stays whole: short hex
        // values are left readable.
        QCOMPARE(KTLoginManager::shortenHexForLog("t=" + kToken + "&short=abcdef0123"),
                 QString("t=0123ab\u2026&short=abcdef0123"));
    }

    void identityAndUserAgent()
    {
        const QString id = manager->deviceIdentifier();
        QVERIFY(!id.isEmpty());
        QCOMPARE(manager->deviceIdentifier(), id);
        QFile machineId("/etc/machine-id");
        // Where the machine id file can be read and is not empty, the identifier is its first line
        // in upper case. Otherwise only the form can be checked: an upper-case UUID in groups of
        // 8, 4, 4, 4 and 12 digits.
        const QByteArray fromFile = machineId.open(QIODevice::ReadOnly) ? machineId.readLine().trimmed() : QByteArray();
        if (!fromFile.isEmpty())
            QCOMPARE(id, QString::fromUtf8(fromFile).toUpper());
        else
            QVERIFY(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$").match(id).hasMatch());

        const QString agent = manager->userAgent();
        // The parts may not contain commas themselves, so the text always splits into exactly
        // three at the commas.
        QVERIFY2(QRegularExpression("^KT Voice 5\\.1\\.7 \\(106\\), [^,]+ \\([^,]+\\), [^,]+$").match(agent).hasMatch(),
                 qPrintable(agent));
        const QString encoded = d()->encodedUserAgent();
        // Spaces become %20 while commas and parentheses stay as they are; decoding must give back
        // the very same agent text.
        QVERIFY(encoded.startsWith("KT%20Voice%205.1.7%20(106),%20"));
        QVERIFY(!encoded.contains(' '));
        QCOMPARE(QUrl::fromPercentEncoding(encoded.toLatin1()), agent);
    }
};

QTEST_GUILESS_MAIN(tst_LoginFailover)
#include "tst_loginfailover.moc"
