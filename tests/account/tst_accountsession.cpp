#include "KTAccountStandIn.h"
#include "KTCallbackScope.h"
#include "KTJson.h"
#include "KTLogCapture.h"
#include "KTLoginTestAccess.h"
#include "KTPaths.h"
#include "KTSettings.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace KTAccountStandIn;

namespace {
const QString kToken = QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00");
// Configuration, version checks, account switches and unpairing are looked up on this port; unread
// counts and browser data on the next one.
constexpr int kVoicePort = 3022;
constexpr int kApiPort = 443;

// A missing file and an empty one give the same result, so tests that care also ask QFile::exists.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class tst_AccountSession : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTLoginManager *manager = nullptr;

    // Reaches the manager's private state, so tests can set versions and in-flight flags directly
    // and run a check without waiting for its timer.
    KTLoginManager::Private *d() { return KTLoginManagerTestAccess::d(manager); }
    QString credentialsPath() const { return KTPaths::dataFilePath("credentials.dat"); }
    QString authPath() const { return KTPaths::dataFilePath("auth.dat"); }

    // The profile is paired with this very device. With another device id in "pairedDevice" the
    // version check answers -1 and an account switch is refused.
    QJsonObject profile(int version = 3)
    {
        QJsonObject p = v2Profile(version);
        p["pairedDevice"] = manager->deviceIdentifier();
        return p;
    }
    void useProfile(const QJsonObject &p)
    {
        QVERIFY(setAccount(standIn, QJsonObject{{"profiles", QJsonObject{{kToken, p}}}}));
    }
    // Matches the start of the path, because the token and the query follow it. No role is named,
    // so requests to the primary and the secondary host both count.
    QJsonArray requestsTo(const QString &pathStart, int port)
    {
        QJsonArray out;
        for (const QJsonValue &r : standIn.requests(QString(), port))
            if (r["url"].toString().startsWith(pathStart))
                out << r;
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        // Set before the manager is built, and the two interval checks below confirm that its
        // timers took it: 300000 ms * 0.01 = 3000 ms and 120000 ms * 0.01 = 1200 ms.
        KTLoginManager::Private::timerScale = 0.01; // 5 min -> 3 s, 2 min -> 1.2 s
        manager = new KTLoginManager(this);
        QCOMPARE(d()->versionTimer->interval(), 3000);
        QCOMPARE(d()->voicemailPollTimer->interval(), 1200);
    }

    // Order matters here. The profile comes first, so the server is ready for whatever is asked
    // next; logout() must run before the token is written, because it deletes the token file.
    void init()
    {
        QVERIFY(standIn.reset());
        useProfile(profile());
        manager->logout();
        KTSettings::remove("KTConfigV2Paired");
        KTSettings::remove("lastBuildPromptDate");
        KTSettings::remove("KTBrowserBookmarksVersion");
        QVERIFY(manager->writeTokenFile(kToken));
        // logout() leaves this flag set and writing a token file is not a pairing, so it is
        // cleared by hand to make the manager count as signed in.
        d()->isLoggedOut = false;
        d()->configVersion = 0;
        d()->serverBookmarksVersion = 0;
        // Undoes a test that made the second server the primary one.
        d()->updatePrimaryServer(1);
        QTest::qWait(20); // let posted work of the previous test drain
    }

    // ---- device configuration ----------------------------------------------------------------

    void configurationOutcomes_data()
    {
        QTest::addColumn<QString>("fault"); // "", down, respond
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withCache");
        QTest::addColumn<bool>("expectCached");
        // A "*" accepts whatever message arrives, for cases where just the failure itself matters.
        QTest::addColumn<QString>("expectError"); // empty: none
        QTest::addColumn<bool>("expectNoAccount");
        // The rule behind these rows: if the hosts can't be reached, answer with an error status
        // or send an empty body, the cache is delivered and no error is shown. A body that does
        // arrive but can't be used is reported even when a cache exists.
        QTest::newRow("both hosts down, cache") << "down" << 0 << QByteArray() << true << true << "" << false;
        QTest::newRow("both hosts down, no cache") << "down" << 0 << QByteArray() << false << false << "*" << false;
        QTest::newRow("503, cache") << "respond" << 503 << QByteArray("busy") << true << true << "" << false;
        QTest::newRow("503, no cache") << "respond" << 503 << QByteArray("busy") << false << false << "HTTP error 503" << false;
        QTest::newRow("empty, cache") << "respond" << 200 << QByteArray() << true << true << "" << false;
        QTest::newRow("not JSON even with cache") << "respond" << 200 << QByteArray("<html>") << true << false << "*" << false;
        QTest::newRow("array") << "respond" << 200 << QByteArray("[]") << true << false << "Invalid SIP credentials format"
                               << false;
        // "Account not found", "Invalid code" and an account that is null are answers about the
        // user, not failures. They raise userHasNoAccount, and an existing cache is not delivered
        // in their place.
        QTest::newRow("account not found") << "respond" << 200 << QByteArray(R"({"error":"Account not found"})") << true
                                           << false << "" << true;
        QTest::newRow("invalid code") << "respond" << 200 << QByteArray(R"({"error":"Invalid code"})") << false << false
                                      << "" << true;
        QTest::newRow("api 2, account null") << "respond" << 200 << QByteArray(R"({"api":2,"error":null,"account":null})")
                                             << false << false << "" << true;
        QTest::newRow("other error text") << "respond" << 200 << QByteArray(R"({"error":"maintenance"})") << true << false
                                          << "Server error: maintenance" << false;
        // An error that is an object still counts as an error, but has no text to show, so the
        // message ends after the colon.
        QTest::newRow("error object") << "respond" << 200 << QByteArray(R"({"error":{"x":1}})") << false << false
                                      << "Server error: " << false;
    }
    void configurationOutcomes()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, withCache);
        QFETCH(bool, expectCached);
        QFETCH(QString, expectError);
        QFETCH(bool, expectNoAccount);
        // The name "Cached" marks where the data came from, so a delivered result can be told
        // apart from one the server sent.
        const QVariantMap cache{{"name", "Cached"}, {"sip", QVariantMap{{"username", "cached"}}}};
        if (withCache)
            QVERIFY(manager->writeCredentialsFile(cache));
        const QByteArray cacheBefore = fileContent(credentialsPath());
        if (!fault.isEmpty()) {
            // Both hosts get the same fault; otherwise a good answer from the other one could hide
            // the case under test.
            QVERIFY(standIn.setFault("primary", kVoicePort, fault, status, body));
            QVERIFY(standIn.setFault("secondary", kVoicePort, fault, status, body));
        }
        QSignalSpy credentials(manager, &KTLoginManager::didReceiveSIPCredentials);
        QSignalSpy failures(manager, &KTLoginManager::didFailWithError);
        QSignalSpy noAccount(manager, &KTLoginManager::userHasNoAccount);
        manager->fetchSIPCredentials();
        // Waits for whichever of the three outcomes comes first. The extra 100 ms after it give a
        // wrong second signal time to show up, so the exact counts below mean something.
        QTRY_VERIFY_WITH_TIMEOUT(credentials.size() + failures.size() + noAccount.size() > 0, 20000);
        QTest::qWait(100);
        QCOMPARE(credentials.size(), expectCached ? 1 : 0);
        if (expectCached)
            QCOMPARE(credentials.at(0).at(0).toMap().value("name").toString(), QString("Cached"));
        QCOMPARE(failures.size(), expectError.isEmpty() ? 0 : 1);
        if (!expectError.isEmpty() && expectError != "*")
            QCOMPARE(failures.at(0).at(1).toString(), expectError);
        QCOMPARE(noAccount.size(), expectNoAccount ? 1 : 0);
        // A failure leaves the cache and the pairing mark as they were.
        QCOMPARE(QFile::exists(credentialsPath()), withCache);
        // Compares bytes, so rewriting the cache with other content would fail. Without a cache
        // both sides are empty.
        QCOMPARE(fileContent(credentialsPath()), cacheBefore);
        QVERIFY(!KTSettings::boolValue("KTConfigV2Paired"));
    }

    void noTokenUsesCacheOrReports()
    {
        // Removes token and cache together, so the first fetch has nothing to fall back on and
        // must report. Once a cache exists, the second fetch delivers it and the error count stays
        // at 1.
        manager->logout();
        QSignalSpy credentials(manager, &KTLoginManager::didReceiveSIPCredentials);
        QSignalSpy failures(manager, &KTLoginManager::didFailWithError);
        manager->fetchSIPCredentials();
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.at(0).at(0).value<KTLoginErrorCode>(), KTLoginErrorCode::AuthenticationFailed);
        QCOMPARE(failures.at(0).at(1).toString(), QString("No authentication token available"));
        QVERIFY(manager->writeCredentialsFile({{"name", "C"}}));
        manager->fetchSIPCredentials();
        QTRY_COMPARE(credentials.size(), 1);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(standIn.requests().size(), 0);
    }

    void legacyPairingAnswerAsksForPairingAgain()
    {
        // An answer in the older shape, with the credentials under "extensions". It is good enough
        // to deliver, but must not count as a finished pairing.
        QJsonObject legacy{{"shape", "legacy"},
                           {"version", 2},
                           {"legacy", QJsonObject{{"extensions", QJsonObject{{"a", QJsonObject{{"checked", "1"},
                                                                                             {"extnum", 300},
                                                                                             {"data", QJsonObject{{"username", "l300"}}}}}}}}}};
        useProfile(legacy);
        QSignalSpy credentials(manager, &KTLoginManager::didReceiveSIPCredentials);
        manager->fetchSIPCredentialsAfterPairing();
        QTRY_COMPARE_WITH_TIMEOUT(credentials.size(), 1, 10000);
        // The mark stays unset, which is why the next plain fetch asks with pair=1 again, as the
        // last line checks.
        QVERIFY(!KTSettings::boolValue("KTConfigV2Paired"));
        manager->fetchSIPCredentials();
        QTRY_COMPARE_WITH_TIMEOUT(credentials.size(), 2, 10000);
        const QJsonArray seen = standIn.requests("primary", kVoicePort);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(queryOf(seen.at(1)).queryItemValue("pair"), QString("1"));
    }

    void accessorsReadTheCacheFirst()
    {
        QVERIFY(manager->writeCredentialsFile({{"phone_enabled", false}, {"phone_reason", "no_license"},
                                               {"account", QVariantMap{{"name", "Cached Co"}}}}));
        // Empties the account data held in memory. With the loaded flag cleared as well, the
        // accessors have to read the file that was just written.
        d()->applyAccountInfo({});
        d()->cachedCredentialsLoaded = false;
        QVERIFY(!manager->isPhoneEnabled());
        QCOMPARE(manager->phoneDisabledReason(), QString("no_license"));
        QCOMPARE(manager->currentAccount().value("name").toString(), QString("Cached Co"));
        // The cache names a current account but holds no list, so the list is empty instead of
        // being made up from that one account.
        QVERIFY(manager->accounts().isEmpty());
    }

    void tokenIsOnePathSegment()
    {
        // Holds the characters that could break out of a path segment. Encoded, it becomes
        // "..%2Fx%3Fpair%3D1%26y", so the slash adds no path level and "pair=1" does not turn into
        // a query item.
        const QString odd = "../x?pair=1&y";
        manager->writeTokenFile(odd);
        QVERIFY(setAccount(standIn, QJsonObject{{"profiles", QJsonObject{{odd, profile()}}}}));
        QSignalSpy credentials(manager, &KTLoginManager::didReceiveSIPCredentials);
        // With the pairing mark set, the manager has no reason of its own to send "pair". If the
        // item appeared in the query, it would have come from the token.
        KTSettings::setValue("KTConfigV2Paired", true);
        manager->fetchSIPCredentials();
        QTRY_COMPARE_WITH_TIMEOUT(credentials.size(), 1, 10000);
        const QJsonArray seen = standIn.requests("primary", kVoicePort);
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.at(0)["url"].toString().startsWith("/desktopMacConfigurationV2/..%2Fx%3Fpair%3D1%26y?deviceId="),
                 qPrintable(seen.at(0)["url"].toString()));
        QVERIFY(!queryOf(seen.at(0)).hasQueryItem("pair"));
    }

    void noAccountSignalDroppedByLogout()
    {
        QSignalSpy noAccount(manager, &KTLoginManager::userHasNoAccount);
        // Returns true because the answer was recognised, but the signal is sent later from the
        // event loop. Logging out before the loop runs must cancel it, and the 50 ms give a signal
        // that was not cancelled time to arrive.
        QVERIFY(d()->handleNoAccountInResponse({{"error", "Account not found"}}));
        manager->logout();
        QTest::qWait(50);
        QCOMPARE(noAccount.size(), 0);
    }

    void answerAfterLogoutChangesNothing()
    {
        QVERIFY(standIn.holdAt("primary", kVoicePort, "late-configuration"));
        QSignalSpy credentials(manager, &KTLoginManager::didReceiveSIPCredentials);
        QSignalSpy failures(manager, &KTLoginManager::didFailWithError);
        KTLogCapture log;
        manager->fetchSIPCredentials();
        // The request must have reached the server before logout; otherwise the test would show a
        // fetch that was never sent instead of an answer that came too late.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-configuration"), 1, 20000);
        manager->logout();
        QVERIFY(standIn.release("late-configuration"));
        // This line proves that the answer was handled. Without it, the zero counts below could
        // just mean that it had not arrived yet.
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("Ignoring configuration answer - logged out since it was asked"), 20000);
        QCOMPARE(credentials.size(), 0);
        QCOMPARE(failures.size(), 0);
        QVERIFY(!QFile::exists(credentialsPath()));
        QVERIFY(!KTSettings::boolValue("KTConfigV2Paired"));
        // An ignored answer still has to end the fetch, since version checks put off their work
        // while this flag is set.
        QVERIFY(!d()->configurationFetchInFlight);
    }

    // ---- polling ------------------------------------------------------------------------------

    void startVersionPollingTwiceChecksOnce()
    {
        manager->startVersionPolling();
        // Registers the message for the second start. Qt Test fails the test if an expected
        // message is not printed, so this is a check and not just a way to quiet the log.
        QTest::ignoreMessage(QtInfoMsg, "[KTLoginManager] Version polling already active, skipping restart");
        // The timer does not have to be running when the first call returns. A second call made
        // too early would not find polling active and would not take the path under test.
        QTRY_VERIFY(d()->versionTimer->isActive());
        manager->startVersionPolling();
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/desktopMacCheckForUpdates/", kVoicePort).size(), 1, 10000);
        // The first check goes out at the start and the next one is due after 3 s, so a second
        // request within these 500 ms could only come from the second start.
        QTest::qWait(500); // and no second one
        QCOMPARE(requestsTo("/desktopMacCheckForUpdates/", kVoicePort).size(), 1);
        const QUrlQuery query = queryOf(requestsTo("/desktopMacCheckForUpdates/", kVoicePort).at(0));
        QCOMPARE(query.queryItemValue("type"), QString("LINUX"));
        QCOMPARE(query.queryItemValue("deviceId"), manager->deviceIdentifier());
        // The shortened interval drives the next check.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/desktopMacCheckForUpdates/", kVoicePort).size(), 2, 6000);
        manager->stopVersionPolling();
        QVERIFY(!d()->versionTimer->isActive());
    }

    void versionBumpRefreshesCredentials()
    {
        // The manager holds version 3 and the server offers 4, which is what triggers the refresh.
        d()->configVersion = 3;
        QJsonObject bumped = profile(4);
        QJsonObject v2 = bumped["v2"].toObject();
        QJsonObject ext = v2["extension"].toObject();
        QJsonObject data = ext["data"].toObject();
        data["passcode"] = "new-passcode";
        // QJsonObject hands out copies of nested objects, so a change must be written back level
        // by level: data into extension, extension into v2, v2 into the profile.
        ext["data"] = data;
        v2["extension"] = ext;
        bumped["v2"] = v2;
        useProfile(bumped);
        QSignalSpy refreshed(manager, &KTLoginManager::credentialsRefreshed);
        QSignalSpy credentials(manager, &KTLoginManager::didReceiveSIPCredentials);
        d()->checkVersionAndRefreshIfNeeded();
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, 10000);
        // A refresh in the background announces itself through credentialsRefreshed alone;
        // didReceiveSIPCredentials is left to fetches that were asked for.
        QCOMPARE(credentials.size(), 0);
        QCOMPARE(d()->configVersion, 4);
        QCOMPARE(manager->cachedSIPCredentials().value("sip").toMap().value("passcode").toString(),
                 QString("new-passcode"));
        QCOMPARE(requestsTo("/desktopMacConfigurationV2/", kVoicePort).size(), 1);
        // init() removed the pairing mark, yet the refresh does not ask for pairing: it renews
        // data for a device that is already paired.
        QVERIFY(!queryOf(requestsTo("/desktopMacConfigurationV2/", kVoicePort).at(0)).hasQueryItem("pair"));

        // Same version again: no refresh.
        d()->checkVersionAndRefreshIfNeeded();
        QTest::qWait(500);
        QCOMPARE(requestsTo("/desktopMacConfigurationV2/", kVoicePort).size(), 1);
    }

    void failedRefreshIsTriedAgain()
    {
        d()->configVersion = 3;
        QJsonObject p = profile(5);
        // The version check still reports 5, but the configuration request that follows is refused
        // with this error.
        p["error"] = "maintenance";
        useProfile(p);
        QSignalSpy refreshed(manager, &KTLoginManager::credentialsRefreshed);
        KTLogCapture log;
        d()->checkVersionAndRefreshIfNeeded();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("[KTLoginManager] Configuration refresh refused: maintenance"), 10000);
        // The new version may be stored only after the refresh has worked. Had 5 been stored here,
        // the next check would compare 5 with 5 and the refresh would not be tried again.
        QCOMPARE(d()->configVersion, 3);
        useProfile(profile(5));
        d()->checkVersionAndRefreshIfNeeded();
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, 10000);
        QCOMPARE(d()->configVersion, 5);
    }

    void versionNamesPrimaryServer()
    {
        QJsonObject p = profile(3);
        // The version answer also names the server to use as primary; 2 makes the manager exchange
        // its two hosts.
        p["primary"] = 2;
        useProfile(p);
        KTNotificationRecorder recorder({KTPrimaryServerChangedNotification, KTPrimaryServerReachableNotification});
        int primarySeen = 0;
        QString hostInCompletion;
        KTCallbackScope scope;
        manager->fetchVersionWithCompletion(this, scope([&](int, int, int primary, const QString &) {
            primarySeen = primary;
            hostInCompletion = manager->primaryAPIHost();
        }));
        QTRY_COMPARE_WITH_TIMEOUT(primarySeen, 2, 10000);
        QCOMPARE(hostInCompletion, standIn.secondaryHost()); // exchanged before the completion ran
        // The choice is written to the settings as well, not just kept in memory.
        QCOMPARE(KTSettings::intValue("KTPrimaryServer"), 2);
        QTRY_COMPARE(recorder.count(KTPrimaryServerChangedNotification), 1);

        // While the primary is reachable every successful check announces it again.
        d()->configVersion = 3;
        // The stored version equals the server's 3, so this check has nothing to refresh and the
        // notification comes from the successful check alone.
        d()->checkVersionAndRefreshIfNeeded();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(KTPrimaryServerReachableNotification), 1, 10000);
        QCOMPARE(requestsTo("/desktopMacCheckForUpdates/", kVoicePort).last()["role"].toString(), QString("secondary"));
    }

    void minusOneSignsOut()
    {
        QJsonObject p = profile(3);
        // The server sees the token paired with a different device and answers the version check
        // with -1, which means this device must sign out.
        p["pairedDevice"] = "ANOTHER-DEVICE";
        useProfile(p);
        QVERIFY(manager->writeCredentialsFile({{"name", "x"}}));
        // Started so that the test can see the sign-out stop both timers, not just the one whose
        // check received the -1.
        manager->startVoicemailPolling();
        QTRY_VERIFY(d()->voicemailPollTimer->isActive());
        d()->accountSwitchInFlight = true; // -1 is honoured before the in-flight rule
        QSignalSpy loggedOut(manager, &KTLoginManager::didLogout);
        manager->startVersionPolling();
        QTRY_COMPARE_WITH_TIMEOUT(loggedOut.size(), 1, 10000);
        QVERIFY(!QFile::exists(authPath()));
        QVERIFY(!QFile::exists(credentialsPath()));
        QVERIFY(!d()->versionTimer->isActive());
        QVERIFY(!d()->voicemailPollTimer->isActive());
        // Set by hand above, so it is cleared by hand. init() does not touch it, and later tests
        // would start with a switch in flight.
        d()->accountSwitchInFlight = false;
    }

    // After the new pairing isLoggedOut is false again, so that flag alone cannot tell that the
    // answer belongs to the session before. Taking its -1 at face value would sign out the device
    // that was just paired.
    void versionAnswerFromBeforeLogoutSparesANewPairing()
    {
        QJsonObject p = profile(3);
        p["pairedDevice"] = "ANOTHER-DEVICE"; // the old session's answer is -1
        useProfile(p);
        QVERIFY(standIn.holdAt("primary", kVoicePort, "late-version"));
        KTLogCapture log;
        d()->checkVersionAndRefreshIfNeeded();
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-version"), 1, 20000);
        manager->logout();
        // Paired again before the old answer arrives.
        QVERIFY(manager->writeTokenFile(kToken));
        // The code is empty because just the start of a pairing is needed: it clears the
        // logged-out flag, which writing the token file does not do.
        manager->exchangeCodeForToken(QString()); // starts a pairing: no longer logged out
        QVERIFY(!d()->isLoggedOut);
        // Created after the logout above, so it counts a sign-out caused by the old answer and
        // nothing else.
        QSignalSpy loggedOut(manager, &KTLoginManager::didLogout);
        QVERIFY(standIn.release("late-version"));
        // The old answer is read (and its -1 is the old session's: dropped there and then).
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("Parsed version: -1"), 20000);
        QCOMPARE(loggedOut.size(), 0);
        QVERIFY(QFile::exists(authPath()));
    }

    void inFlightFetchDefersVersionWork()
    {
        d()->configVersion = 1;
        // Gives the check three reasons to act: version 9 against 1, a newer build and newer
        // bookmarks. While a configuration fetch is in flight, none of them may be acted on.
        QJsonObject p = profile(9);
        p["build"] = 200;
        p["type"] = "LINUX";
        p["bookmarks_version"] = 4;
        useProfile(p);
        d()->configurationFetchInFlight = true;
        QSignalSpy build(manager, &KTLoginManager::buildUpgradeAvailable);
        KTLogCapture log;
        d()->checkVersionAndRefreshIfNeeded();
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("a configuration fetch is in flight"), 10000);
        QTest::qWait(300);
        // No real fetch is behind this flag, so nothing else would clear it and init() does not
        // reset it.
        d()->configurationFetchInFlight = false;
        QCOMPARE(build.size(), 0);
        // The version stays at 1, so a later check still finds the difference and can do the work
        // that was put off.
        QCOMPARE(d()->configVersion, 1);
        QCOMPARE(requestsTo("/apps.php/voice/browserData/", kApiPort).size(), 0);
    }

    void buildAnnouncement_data()
    {
        QTest::addColumn<int>("build");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("announced");
        // The program's own build number is 106. A build is announced when its number is higher
        // and its type is this platform's, compared without regard to case. A missing type is not
        // taken as a match.
        QTest::newRow("own build") << 106 << "LINUX" << false;
        QTest::newRow("newer, lower-case type") << 107 << "linux" << true;
        QTest::newRow("newer, no type") << 107 << "" << false;
        QTest::newRow("newer, other platform") << 107 << "MAC" << false;
    }
    void buildAnnouncement()
    {
        QFETCH(int, build);
        QFETCH(QString, type);
        QFETCH(bool, announced);
        d()->configVersion = 3;
        QJsonObject p = profile(3);
        p["build"] = build;
        // The key is left out altogether, so this row tests an absent type and not an empty one.
        if (!type.isEmpty())
            p["type"] = type;
        useProfile(p);
        QSignalSpy spy(manager, &KTLoginManager::buildUpgradeAvailable);
        KTLogCapture log;
        d()->checkVersionAndRefreshIfNeeded();
        // Shows that the answer has been read; the 100 ms after it then give an announcement time
        // to appear where none is expected.
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("Parsed version: "), 10000);
        QTest::qWait(100);
        QCOMPARE(spy.size(), announced ? 1 : 0);
        if (announced)
            QCOMPARE(spy.at(0).at(0).toInt(), build);
        // Announcing a build does not start the quiet day; no date is stored by the check.
        QVERIFY(!KTSettings::contains("lastBuildPromptDate"));
    }

    void buildPromptQuietDay_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("prompt");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QTest::newRow("never") << QVariant() << true;
        // One day is 86400 s. This entry is stored as 86397 s ago, which leaves a few seconds for
        // the test to run before the quiet day ends. The next row needs no margin, because it only
        // gets older.
        QTest::newRow("86399 s ago") << QVariant(now.addSecs(-86399 + 2)) << false;
        QTest::newRow("86400 s ago") << QVariant(now.addSecs(-86400)) << true;
        // A stored time ahead of the clock counts as recent and keeps the prompt quiet.
        QTest::newRow("in the future") << QVariant(now.addSecs(3600)) << false;
        // A plain number is read as seconds since the epoch: 100 s ago is within the day, 90000 s
        // is past 86400 and prompts again.
        QTest::newRow("epoch seconds, recent") << QVariant(now.toSecsSinceEpoch() - 100) << false;
        QTest::newRow("epoch seconds, old") << QVariant(now.toSecsSinceEpoch() - 90000) << true;
        // Text that is not a date is treated like no date at all, so it cannot silence the prompt
        // for good.
        QTest::newRow("other text") << QVariant(QString("yesterday")) << true;
    }
    void buildPromptQuietDay()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, prompt);
        KTSettings::setValue("lastBuildPromptDate", stored);
        QCOMPARE(d()->shouldPromptForBuild(107), prompt);
        // Whatever date is stored, the build that is already running does not cause a prompt.
        QVERIFY(!d()->shouldPromptForBuild(106));
    }

    void unreadCounts_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("voicemails"); // -99: no signals
        QTest::addColumn<int>("chats");
        QTest::newRow("counts") << QByteArray(R"({"unreadVoicemailCount":3,"unreadChatCount":0})") << 200 << 3 << 0;
        // With flags but no counts, true becomes -1, meaning unread items of unknown number, and
        // false becomes 0.
        QTest::newRow("flags only") << QByteArray(R"({"hasUnreadVoicemails":true,"hasUnreadChats":false})") << 200 << -1 << 0;
        // A count sent as text is not converted; the flag is used instead. Voicemail has no flag
        // here and gives 0, while the chat flag gives -1.
        QTest::newRow("count as text falls back") << QByteArray(R"({"unreadVoicemailCount":"3","hasUnreadChats":true})")
                                                  << 200 << 0 << -1;
        // An error status makes the whole answer void, even though its body holds a valid count.
        QTest::newRow("status 500") << QByteArray(R"({"unreadVoicemailCount":3})") << 500 << -99 << 0;
        QTest::newRow("array") << QByteArray("[]") << 200 << -99 << 0;
    }
    void unreadCounts()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(int, voicemails);
        QFETCH(int, chats);
        QVERIFY(standIn.setFault("primary", kApiPort, "respond", status, reply));
        QSignalSpy vm(manager, &KTLoginManager::voicemailUnreadCountChanged);
        QSignalSpy chat(manager, &KTLoginManager::chatUnreadCountChanged);
        // 0 and -1 are both possible results, so the start value has to lie outside them for the
        // wait below to notice the call.
        int completed = -1000;
        for (int round = 0; round < 2; ++round) {
            completed = -1000;
            KTCallbackScope scope;
            manager->checkVoicemailNotificationsWithCompletion(this, scope([&](int count) { completed = count; }));
            QTRY_VERIFY_WITH_TIMEOUT(completed != -1000, 10000);
        }
        if (voicemails == -99) {
            QCOMPARE(vm.size(), 0);
            // A failed check still completes, with 0, so a caller waiting for it is not left
            // hanging.
            QCOMPARE(completed, 0);
            return;
        }
        // The same reply came twice and was signalled twice: listeners get the state after every
        // good answer, not just changes.
        QCOMPARE(vm.size(), 2); // every answer, also unchanged ones
        QCOMPARE(chat.size(), 2);
        QCOMPARE(vm.at(1).at(0).toInt(), voicemails);
        QCOMPARE(chat.at(1).at(0).toInt(), chats);
        QCOMPARE(completed, voicemails);
        const QJsonArray seen = standIn.requests("primary", kApiPort);
        QCOMPARE(seen.at(0)["url"].toString(), "/apps.php/voice/hasVoicemailAndChats/" + kToken);
    }

    void unreadPollRunsOnItsTimerAndStopsAfterLogout()
    {
        QVERIFY(setAccount(standIn, QJsonObject{{"profiles", QJsonObject{{kToken, QJsonObject{
            {"unread", QJsonObject{{"unreadVoicemailCount", 2}, {"unreadChatCount", 1}}}}}}}}));
        QSignalSpy vm(manager, &KTLoginManager::voicemailUnreadCountChanged);
        manager->startVoicemailPolling();
        manager->startVoicemailPolling();
        QTRY_COMPARE_WITH_TIMEOUT(vm.size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(vm.size(), 2, 5000); // 1.2 s later, by the timer
        QCOMPARE(vm.at(0).at(0).toInt(), 2);

        // An answer that arrives after logout emits nothing.
        QVERIFY(standIn.holdAt("primary", kApiPort, "late-unread"));
        // Taken once the hold is in place, because the poll timer is still running and could
        // otherwise bring in another answer before the logout.
        const qsizetype before = vm.size();
        KTLogCapture log;
        // Neither a context nor a completion is given; the signal count is what this part looks
        // at.
        manager->checkVoicemailNotificationsWithCompletion(nullptr, {});
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-unread"), 1, 20000);
        manager->logout();
        QVERIFY(standIn.release("late-unread"));
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("Ignoring unread counts - logged out since they were asked"), 20000);
        QCOMPARE(vm.size(), before);
        QVERIFY(!d()->voicemailPollTimer->isActive());
    }

    void noTokenCompletesAtOnce()
    {
        manager->logout();
        int unread = -1;
        QString versionError;
        manager->checkVoicemailNotificationsWithCompletion(this, [&](int c) { unread = c; });
        manager->fetchVersionWithCompletion(this, [&](int, int, int, const QString &e) { versionError = e; });
        // Checked right after the calls, with no event loop in between: without a token both
        // completions run inside the call, and no request is sent.
        QCOMPARE(unread, 0);
        QCOMPARE(versionError, QString("No token available"));
        QCOMPARE(standIn.requests().size(), 0);
    }

    // ---- account switch, unpair, logout -----------------------------------------------------

    void switchRefusals_data()
    {
        QTest::addColumn<QString>("switchError");
        QTest::addColumn<QString>("pairedDevice"); // "self": this device
        QTest::addColumn<qint64>("accountId");
        QTest::addColumn<QString>("message");
        // The server offers account 8 as its one switch target, so asking for 99 is refused.
        QTest::newRow("account_not_allowed") << "" << "self" << qint64(99) << "You no longer have access to that account.";
        QTest::newRow("device_mismatch") << "" << "OTHER" << qint64(8)
                                         << "This computer has been replaced by another device. Pair it again to use it.";
        QTest::newRow("not_paired") << "" << "" << qint64(8)
                                    << "This computer is not paired. Pair it again to switch accounts.";
        // Codes are compared with their case: "NOT_PAIRED" is not the known "not_paired" and gets
        // the general message, which quotes the code as it came.
        QTest::newRow("other code") << "NOT_PAIRED" << "self" << qint64(8) << "The account could not be switched (NOT_PAIRED).";
    }
    void switchRefusals()
    {
        QFETCH(QString, switchError);
        QFETCH(QString, pairedDevice);
        QFETCH(qint64, accountId);
        QFETCH(QString, message);
        QJsonObject p = profile();
        p["pairedDevice"] = pairedDevice == "self" ? manager->deviceIdentifier() : pairedDevice;
        if (!switchError.isEmpty())
            p["switchError"] = switchError;
        p["switchTargets"] = QJsonObject{{"8", v2Profile(11, "Beta")["v2"]}};
        useProfile(p);
        QVERIFY(manager->writeCredentialsFile({{"name", "before"}}));
        QSignalSpy refreshed(manager, &KTLoginManager::credentialsRefreshed);
        // Starts with text that is not a possible result, since the completion reports success as
        // an empty string.
        QString result = "(none)";
        KTCallbackScope scope;
        manager->switchToAccountWithID(accountId, this, scope([&](const QString &error) { result = error; }));
        QTRY_COMPARE_WITH_TIMEOUT(result, message, 10000);
        QCOMPARE(refreshed.size(), 0);
        QVERIFY(!d()->accountSwitchInFlight);
        // A refused switch leaves the cached credentials of the current account in place.
        QCOMPARE(manager->cachedSIPCredentials().value("name").toString(), QString("before"));
        const QJsonArray seen = standIn.requests("primary", kVoicePort);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0)["method"].toString(), QString("POST"));
        const QVariantMap body = KTJson::parseObject(seen.at(0)["body"].toString().toUtf8());
        // The request carries the account as a number and names the device that asks, which the
        // server compares with the paired one.
        QCOMPARE(body.value("account_id").toLongLong(), accountId);
        QCOMPARE(body.value("deviceId").toString(), manager->deviceIdentifier());
        QCOMPARE(body.value("platform").toString(), QString("mac"));
    }

    void switchHttpFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("500 with JSON") << 500 << QByteArray(R"({"api":2})");
        // A successful status is not enough: a body that is not an object fails too, and the
        // message then reads "(HTTP 200)".
        QTest::newRow("200 array") << 200 << QByteArray("[]");
    }
    void switchHttpFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Just the primary host has the fault, and its reply settles the matter: the expected
        // message carries the status it sent.
        QVERIFY(standIn.setFault("primary", kVoicePort, "respond", status, body));
        QString result;
        KTCallbackScope scope;
        manager->switchToAccountWithID(8, nullptr, scope([&](const QString &error) { result = error; }));
        QTRY_COMPARE_WITH_TIMEOUT(result, QString("The server could not switch accounts (HTTP %1).").arg(status), 10000);
    }

    void switchWithoutTokenSendsNothing()
    {
        manager->logout();
        QString result;
        KTCallbackScope scope;
        manager->switchToAccountWithID(8, nullptr, scope([&](const QString &error) { result = error; }));
        QVERIFY(result.isEmpty()); // never inside the call
        // The completion arrives through the event loop, so a caller can finish its own setup
        // first. No request is needed to know that the device is not signed in.
        QTRY_COMPARE(result, QString("This computer is not signed in."));
        QCOMPARE(standIn.requests().size(), 0);
    }

    void switchSucceeds()
    {
        QJsonObject p = profile();
        QJsonObject target = v2Profile(11, "Beta")["v2"].toObject();
        // The version travels inside the new account's data. It ends up in configVersion, so the
        // next check compares against the new account's number and not the old one's.
        target["version"] = 11;
        p["switchTargets"] = QJsonObject{{"8", target}};
        useProfile(p);
        QSignalSpy refreshed(manager, &KTLoginManager::credentialsRefreshed);
        QString result = "(none)";
        KTCallbackScope scope;
        manager->switchToAccountWithID(8, this, scope([&](const QString &error) { result = error; }));
        // Set before the call returns, so a version check that runs while the answer is on its way
        // can already see it.
        QVERIFY(d()->accountSwitchInFlight);
        QTRY_COMPARE_WITH_TIMEOUT(result, QString(), 10000);
        QCOMPARE(refreshed.size(), 1);
        QVERIFY(!d()->accountSwitchInFlight);
        // Both the cache and the account held in memory must change; otherwise one of them would
        // still name the old account.
        QCOMPARE(manager->cachedSIPCredentials().value("account").toMap().value("name").toString(), QString("Beta"));
        QCOMPARE(manager->currentAccount().value("name").toString(), QString("Beta"));
        QCOMPARE(d()->configVersion, 11);
    }

    void logoutDuringSwitchDropsTheAnswer()
    {
        QJsonObject p = profile();
        p["switchTargets"] = QJsonObject{{"8", v2Profile(11, "Beta")["v2"]}};
        useProfile(p);
        QVERIFY(standIn.holdAt("primary", kVoicePort, "late-switch"));
        QSignalSpy refreshed(manager, &KTLoginManager::credentialsRefreshed);
        bool called = false;
        KTLogCapture log;
        KTCallbackScope scope;
        manager->switchToAccountWithID(8, this, scope([&](const QString &) { called = true; }));
        // The switch has reached the server by now, so the logout overtakes an answer that is sure
        // to come.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-switch"), 1, 20000);
        manager->logout();
        QVERIFY(standIn.release("late-switch"));
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("Ignoring account switch answer - logged out"), 20000);
        // The flag is cleared in a queued step after the log line, so comparing it right away
        // could be too early.
        QTRY_VERIFY_WITH_TIMEOUT(!d()->accountSwitchInFlight, 20000); // its last step, queued
        // After a logout the completion is dropped altogether, not called with an error.
        QVERIFY(!called);
        QCOMPARE(refreshed.size(), 0);
        // Storing the late answer would have brought back credentials that the logout had just
        // removed.
        QVERIFY(!QFile::exists(credentialsPath()));
        QVERIFY(!d()->accountSwitchInFlight);
    }

    void unpairBeforeLogout()
    {
        QVERIFY(manager->writeCredentialsFile({{"name", "x"}}));
        KTLogCapture log;
        manager->sendUnpairToServer();
        manager->logout(); // the notice already carries the token
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("[KTLoginManager] Unpair notification sent (HTTP 200)"), 10000);
        const QJsonArray seen = standIn.requests("primary", kVoicePort);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0)["url"].toString(),
                 "/desktopMacUnpair/" + kToken + "?deviceId=" + manager->deviceIdentifier());
        // isNull() is true for a JSON null but not for a missing key, so this also checks that the
        // profile is still there and just its pairing was cleared.
        QVERIFY(standIn.state().value("account").toObject().value("profiles").toObject().value(kToken).toObject()
                    .value("pairedDevice").isNull());
        QVERIFY(!QFile::exists(authPath()));
        QVERIFY(!QFile::exists(credentialsPath()));

        QTest::ignoreMessage(QtInfoMsg, "[KTLoginManager] No token available for unpair notification");
        manager->sendUnpairToServer();
        // The logout removed the token, so the second notice is not sent and the count stays at
        // the one request from before.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.requests("primary", kVoicePort).size(), 1, 10000);
    }

    void logoutWithoutTokenStillAnnounces()
    {
        // Removes the token file behind the manager's back, so logout() finds a cache but no
        // token.
        QFile::remove(authPath());
        QVERIFY(manager->writeCredentialsFile({{"name", "x"}}));
        QSignalSpy loggedOut(manager, &KTLoginManager::didLogout);
        KTLogCapture log;
        manager->logout();
        // The signal is sent inside logout() and also when there was no token to remove, so
        // listeners can rely on it to leave the signed-in state.
        QCOMPARE(loggedOut.size(), 1);
        QVERIFY(!log.containsPart("Token removed"));
        QVERIFY(!QFile::exists(credentialsPath()));
        QVERIFY(d()->isLoggedOut);
    }
};

// The manager needs an event loop for its timers and replies but no window, so the test runs
// without a GUI application.
QTEST_GUILESS_MAIN(tst_AccountSession)
#include "tst_accountsession.moc"
