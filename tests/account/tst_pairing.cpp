#include "KTAccountStandIn.h"
#include "KTCrypto.h"
#include "KTJson.h"
#include "KTLogCapture.h"
#include "KTLoginTestAccess.h"
#include "KTPaths.h"
#include "KTSettings.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace KTAccountStandIn;

namespace {
const QString kToken = QStringLiteral("5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8");
// Nine characters long, which is the number the log shows in place of the code itself.
const QString kCode = QStringLiteral("ABCD-1234");

// Brings a text key to exactly 32 bytes: longer ones are cut, shorter ones filled with zero bytes.
// "x" becomes one x and 31 zeros. Cutting first keeps 32 - key.size() from going negative.
QByteArray keyBytes(const QByteArray &text)
{
    QByteArray key = text.left(32);
    key.append(QByteArray(32 - key.size(), '\0'));
    return key;
}

// Builds a pairing-data body the way the service does; tests vary single ingredients.
QByteArray pairingBody(const QByteArray &token, const QByteArray &outerKey = kOuterKey,
                       const QByteArray &innerKey = kInnerKey, int outerIvLength = 16)
{
    // Two layers: the token is encrypted with the inner key and wrapped as JSON, which is then
    // encrypted with the outer key. Each blob carries its 16-byte IV in front, so left(16) is the
    // IV and mid(16) the ciphertext; both travel as separate Base64 fields.
    const QByteArray innerBlob = KTCrypto::encrypt(token, keyBytes(innerKey));
    const QByteArray innerJson = QJsonDocument(QJsonObject{{"api_key", QString::fromLatin1(innerBlob.mid(16).toBase64())},
                                                           {"iv", QString::fromLatin1(innerBlob.left(16).toBase64())}})
                                     .toJson(QJsonDocument::Compact);
    const QByteArray outerBlob = KTCrypto::encrypt(innerJson, keyBytes(outerKey));
    // outerIvLength shortens only the IV that is sent. The ciphertext still starts at byte 16, so
    // with 15 the IV is the single wrong ingredient.
    return QJsonDocument(QJsonObject{{"encrypted_data", QString::fromLatin1(outerBlob.mid(16).toBase64())},
                                     {"iv", QString::fromLatin1(outerBlob.left(outerIvLength).toBase64())}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

// Stands in for the user's web browser: records what the program asks it to open.
class BrowserRecorder : public QObject
{
    Q_OBJECT
public:
    // Has to be empty at the start of a test, since tests wait for its size to become 1; init()
    // clears it.
    QList<QUrl> opened;
public Q_SLOTS:
    void openUrl(const QUrl &url) { opened << url; }
};

class tst_Pairing : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTLoginManager *manager = nullptr;
    BrowserRecorder browser;

    KTLoginManager::Private *d() { return KTLoginManagerTestAccess::d(manager); }
    // The token file. Tests take its absence as proof that a failed or dropped pairing stored
    // nothing.
    QString authPath() const { return KTPaths::dataFilePath("auth.dat"); }

    void seed()
    {
        QVERIFY(setAccount(standIn, QJsonObject{{"codes", QJsonObject{{kCode, kToken}}},
                                                {"profiles", QJsonObject{{kToken, v2Profile(3)}}}}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        // From here on, https links opened through QDesktopServices go to the recorder and no real
        // browser starts. The slot is named by a string, so renaming openUrl would break this only
        // at run time.
        QDesktopServices::setUrlHandler("https", &browser, "openUrl");
        manager = new KTLoginManager(this);
        // What the application controller does with a new token.
        connect(manager, &KTLoginManager::didReceiveToken, manager, &KTLoginManager::fetchSIPCredentialsAfterPairing);
    }

    // The handler is registered for the whole process and points at a member of this object, so it
    // must be removed before the object goes away.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("https"); }

    void init()
    {
        QVERIFY(standIn.reset());
        seed();
        // Drops the token a previous test may have stored; several tests check that the token file
        // does not exist.
        manager->logout();
        // Without this, a pairing completed in one test would make the next one look like a
        // restart, which asks for the configuration without pair=1.
        KTSettings::remove("KTConfigV2Paired");
        browser.opened.clear();
        // A sign-in left pending by an earlier test would let a link be accepted in a test that
        // expects it to be ignored.
        d()->browserSignInPending = false;
    }

    void codeToCredentialsEndToEnd()
    {
        QSignalSpy tokens(manager, &KTLoginManager::didReceiveToken);
        QSignalSpy credentials(manager, &KTLoginManager::didReceiveSIPCredentials);
        QSignalSpy failures(manager, &KTLoginManager::didFailWithError);
        KTLogCapture log;
        manager->exchangeCodeForToken(kCode);
        // Credentials are the last step of the chain, so once they are here the token signal and
        // both requests can be checked without more waiting.
        QTRY_COMPARE_WITH_TIMEOUT(credentials.size(), 1, 15000);
        QCOMPARE(failures.size(), 0);
        QCOMPARE(tokens.size(), 1);
        QCOMPARE(tokens.at(0).at(0).toString(), kToken);
        QCOMPARE(manager->apiKey(), kToken);
        QVERIFY(!log.containsPart(kCode));
        // Seven digits are searched for because the shortened form shows six: a log line with the
        // first six is allowed, one digit more is not.
        QVERIFY(!log.containsPart(kToken.left(7)));

        // The pairing-data request, then the configuration request asking for pairing.
        const QJsonArray seen = standIn.requests("primary");
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0)["url"].toString(), "/manage/controlpanel/account/get_pairing_data/" + kCode
                                                   + "?deviceId=" + manager->deviceIdentifier());
        QCOMPARE(seen.at(1)["port"].toInt(), 3022);
        QVERIFY(seen.at(1)["url"].toString().startsWith("/desktopMacConfigurationV2/" + kToken + "?"));
        // pair=1 appears because this configuration request follows a fresh pairing.
        QUrlQuery query = queryOf(seen.at(1));
        QCOMPARE(query.queryItemValue("pair"), QString("1"));
        QCOMPARE(query.queryItemValue("type"), QString("LINUX"));
        QCOMPARE(query.queryItemValue("deviceId"), manager->deviceIdentifier());
        QVERIFY(query.queryItemValue("appVersion", QUrl::FullyDecoded).startsWith("KT Voice 5.1.7 (106), "));
        QCOMPARE(standIn.state()
                     .value("account").toObject()
                     .value("profiles").toObject()
                     .value(kToken).toObject()
                     .value("pairedDevice").toString(), manager->deviceIdentifier());

        const QVariantMap received = credentials.at(0).at(0).toMap();
        QCOMPARE(received.value("sip").toMap().value("username").toString(), QString("u204"));
        QCOMPARE(received.value("extension").toMap().value("ext").toString(), QString("204"));
        QVERIFY(QFile::exists(KTPaths::dataFilePath("credentials.dat")));
        // The stored copy read back from disk must equal what the signal delivered; both are
        // compared in serialized form.
        QCOMPARE(KTJson::serialize(manager->cachedSIPCredentials()), KTJson::serialize(received));
        QVERIFY(KTSettings::boolValue("KTConfigV2Paired"));
        QCOMPARE(manager->currentAccount().value("name").toString(), QString("Acme"));

        // A restart asks without pairing.
        QVERIFY(standIn.reset());
        auto *restarted = new KTLoginManager(this);
        QSignalSpy again(restarted, &KTLoginManager::didReceiveSIPCredentials);
        restarted->fetchSIPCredentials();
        QTRY_COMPARE_WITH_TIMEOUT(again.size(), 1, 15000);
        const QJsonArray later = standIn.requests("primary", 3022);
        QCOMPARE(later.size(), 1);
        QVERIFY(!queryOf(later.at(0)).hasQueryItem("pair"));
        delete restarted;
    }

    void pairingFailures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logLine");
        const int invalid = int(KTLoginErrorCode::InvalidResponse);
        // An empty message column means the text is not compared, since a connection error brings
        // its own wording; the error code and the log line still are.
        QTest::newRow("refused") << "down" << 0 << QByteArray() << int(KTLoginErrorCode::NetworkError) << QString()
                                 << "[KTLoginManager] Error exchanging code: ";
        QTest::newRow("404") << "respond" << 404 << QByteArray("{}") << invalid << "HTTP error 404"
                             << "[KTLoginManager] HTTP error exchanging code: 404";
        QTest::newRow("empty") << "respond" << 200 << QByteArray() << invalid << "No data received from server"
                               << "[KTLoginManager] No data received for code exchange";
        // Valid JSON, but an array where an object is needed, so it gets the same message as text
        // that cannot be parsed.
        QTest::newRow("array") << "respond" << 200 << QByteArray("[1]") << invalid << "Invalid response format"
                               << "[KTLoginManager] Error parsing code exchange JSON: ";
        QTest::newRow("missing iv") << "respond" << 200 << QByteArray(R"({"encrypted_data":"AAAA"})") << invalid
                                    << "Invalid response format"
                                    << "[KTLoginManager] Missing encrypted_data or iv in response";
        // The length is checked and logged before decryption, while the user sees only the general
        // decryption message.
        QTest::newRow("15-byte iv") << "respond" << 200 << pairingBody(kToken.toUtf8(), kOuterKey, kInnerKey, 15)
                                    << invalid << "Failed to decrypt response"
                                    << "[KTLoginManager] Invalid IV length: 15 (expected 16)";
        // The outer layer opens as usual here, so the failure must come from the inner one and
        // carry its own message.
        QTest::newRow("wrong inner key") << "respond" << 200 << pairingBody(kToken.toUtf8(), kOuterKey, "x") << invalid
                                         << "Failed to decrypt API key" << "[KTLoginManager] Failed to decrypt API key";
    }
    void pairingFailures()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, logLine);
        QVERIFY(standIn.setFault("primary", 443, mode, status, body));
        QSignalSpy failures(manager, &KTLoginManager::didFailWithError);
        QSignalSpy tokens(manager, &KTLoginManager::didReceiveToken);
        // The capture has to exist before the exchange starts, as the expected line is logged
        // while the answer is handled.
        KTLogCapture log;
        manager->exchangeCodeForToken(kCode);
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 15000);
        QCOMPARE(failures.at(0).at(0).value<KTLoginErrorCode>(), KTLoginErrorCode(code));
        if (!message.isEmpty())
            QCOMPARE(failures.at(0).at(1).toString(), message);
        QVERIFY2(log.containsPart(logLine), qPrintable(log.lines.join('\n')));
        QCOMPARE(tokens.size(), 0);
        // No failure, whatever its stage, may leave a token behind on disk.
        QVERIFY(!QFile::exists(authPath()));
    }

    void wrongOuterKeyNeverYieldsAToken()
    {
        QVERIFY(standIn.setFault("primary", 443, "respond", 200, pairingBody(kToken.toUtf8(), "another outer key")));
        QSignalSpy failures(manager, &KTLoginManager::didFailWithError);
        manager->exchangeCodeForToken(kCode);
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 15000);
        const QString message = failures.at(0).at(1).toString();
        // Decrypting with a wrong key may fail outright or give bytes that are not the expected
        // JSON. Either message is right; what counts is that no token file appears.
        QVERIFY2(message == "Failed to decrypt response" || message == "Invalid decrypted JSON", qPrintable(message));
        QVERIFY(!QFile::exists(authPath()));
    }

    void pairingAnswerAfterLogoutIsDropped()
    {
        // Holding the answer fixes the order of events: request sent, logout, answer. Without it
        // the answer could arrive before logout() and the test would check an ordinary pairing.
        QVERIFY(standIn.holdAt("primary", 443, "pairing-answer"));
        QSignalSpy tokens(manager, &KTLoginManager::didReceiveToken);
        QSignalSpy failures(manager, &KTLoginManager::didFailWithError);
        KTLogCapture log;
        manager->exchangeCodeForToken(kCode);
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("pairing-answer"), 1, 20000);
        QCOMPARE(standIn.requests("primary", 443).size(), 1);
        manager->logout(); // the user unpairs while the code is being exchanged
        QVERIFY(standIn.release("pairing-answer")); // the answer comes after it
        // A dropped answer emits no signal, so the log line is the sign that it was handled. Only
        // after it do the zero counts below mean anything.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("[KTLoginManager] Ignoring pairing answer - logged out since it was asked"), 20000);
        QCOMPARE(tokens.size(), 0);
        QCOMPARE(failures.size(), 0);
        QVERIFY(!QFile::exists(authPath()));
        // With no token signal there must be no configuration request either.
        QCOMPARE(standIn.requests("primary", 3022).size(), 0);
        QVERIFY(log.contains("[KTLoginManager] Ignoring pairing answer - logged out since it was asked"));
    }

    void emptyCodeReportedAfterReturn()
    {
        QSignalSpy failures(manager, &KTLoginManager::didFailWithError);
        manager->exchangeCodeForToken(QString());
        // The failure is delivered through the event loop, not from inside the call, so a caller
        // never gets the signal before exchangeCodeForToken() has returned. No request is sent for
        // an empty code.
        QCOMPARE(failures.size(), 0);
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.at(0).at(1).toString(), QString("Code is required"));
        QCOMPARE(standIn.requests().size(), 0);
    }

    void browserRoadWithRecorder()
    {
        QSignalSpy willOpen(manager, &KTLoginManager::willOpenBrowser);
        QSignalSpy credentials(manager, &KTLoginManager::didReceiveSIPCredentials);
        // Starts at -1 so that "never announced" differs from "announced while nothing was
        // opened", which gives 0.
        int openedWhenAnnounced = -1;
        // Scoped to this test: later sign-ins must not write to its finished stack frame.
        QObject scope;
        connect(manager, &KTLoginManager::willOpenBrowser, &scope,
                [&] { openedWhenAnnounced = int(browser.opened.size()); });
        manager->startLoginWithBrowser();
        // Nothing is emitted during the call itself; both the announcement and the opening come
        // later from the event loop.
        QCOMPARE(willOpen.size(), 0);
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(openedWhenAnnounced, 0); // announced before the browser was asked
        const QUrl page = browser.opened.first();
        QCOMPARE(page.toString(), "https://" + standIn.primaryHost()
                                      + "/manage/controlpanel/login/auto/home/account*desktop_login_code?callback=keltrano-voice");

        // The browser shows the page, the user signs in, the site sends the browser to the callback.
        KTHttpRequest get;
        get.url = page;
        KTHttpResponse shown;
        bool done = false;
        KTHttp::send(get, &scope, [&](const KTHttpResponse &r) { shown = r; done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(shown.statusCode, 200);
        QVERIFY(shown.body.contains("<form method=\"post\">"));
        KTHttpRequest post;
        post.method = "POST";
        post.url = page;
        post.contentType = "application/x-www-form-urlencoded";
        post.body = "callback=keltrano-voice";
        // The redirect leads to the program's own scheme, which is not an HTTP address. The test
        // needs the 302 and its location header, so it must not be followed.
        post.followRedirects = false;
        // The flag is shared with the first request and still true; without the reset the wait
        // below would end at once with an empty redirect.
        done = false;
        KTHttpResponse redirect;
        KTHttp::send(post, &scope, [&](const KTHttpResponse &r) { redirect = r; done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(redirect.statusCode, 302);
        const QUrl callback(QString::fromUtf8(redirect.header("location")));
        QCOMPARE(callback.scheme(), QString("keltrano-voice"));

        // Handed over as a launch argument of a second start.
        KTLogCapture log;
        // From here the road is the same as for a typed code: the link carries a code, which is
        // exchanged for the token before credentials follow.
        QVERIFY(manager->handleCallbackURL(callback));
        QTRY_COMPARE_WITH_TIMEOUT(credentials.size(), 1, 15000);
        QCOMPARE(manager->apiKey(), kToken);
        // Everything after the question mark is hidden, and the code is logged only as its length,
        // 9.
        QVERIFY(log.contains("[KTLoginManager] Received callback URL: keltrano-voice://auth?\u2026"));
        QVERIFY(log.contains("[KTLoginManager] Received pairing code from URL: 9"));
        QVERIFY(!log.containsPart(kCode));

        // The same link again (a replay) is ignored: the sign-in is no longer pending.
        QSignalSpy tokens(manager, &KTLoginManager::didReceiveToken);
        // Still true although the link is ignored: the return value says that the scheme belongs
        // to this program, not that the link was used.
        QVERIFY(manager->handleCallbackURL(callback));
        QTest::qWait(300);
        QCOMPARE(tokens.size(), 0);
    }

    // Any program can hand a sign-in link over: one with an 18,000-character path, error or scheme
    // is logged shortened with its length, never whole.
    void longCallbackIsShortenedInTheLog()
    {
        const QString longText(20000, QLatin1Char('a'));
        // A sign-in must be pending, otherwise the link would be ignored before its error text was
        // ever read and logged.
        manager->startLoginWithBrowser();
        QTRY_COMPARE(browser.opened.size(), 1);
        KTLogCapture log;
        // Six characters repeated 3000 times make the 18,000-character path; the error in the
        // query adds another 20,000.
        QUrl callback("keltrano-voice://auth/" + QString("ab.cd/").repeated(3000));
        callback.setQuery("error=" + longText);
        QVERIFY(manager->handleCallbackURL(callback));
        // The scheme is not the program's own, so the link is refused, and the refusal is logged
        // with the scheme cut short.
        QVERIFY(!manager->handleCallbackURL(QUrl("x" + longText + "://auth")));
        QVERIFY(log.containsPart("[KTLoginManager] Received callback URL: keltrano-voice://auth/ab.cd/ab.cd/"));
        QVERIFY(log.containsPart("[KTLoginManager] Authentication error from server: aaaa"));
        QVERIFY(log.containsPart("[KTLoginManager] URL scheme mismatch: xaaa"));
        // The bound covers each captured line, so a new log line that prints one of these texts
        // whole would fail here too.
        for (const QString &line : std::as_const(log.lines))
            QVERIFY2(line.size() < 400, qPrintable(line.left(400)));
    }

    void codePairingEndsAPendingBrowserSignIn()
    {
        manager->startLoginWithBrowser();
        QTRY_COMPARE(browser.opened.size(), 1);
        QSignalSpy tokens(manager, &KTLoginManager::didReceiveToken);
        // Starting a code exchange also ends the waiting browser sign-in, so a link that arrives
        // afterwards cannot replace the token the code brought.
        manager->exchangeCodeForToken(kCode); // the user typed the code instead
        QTRY_COMPARE_WITH_TIMEOUT(tokens.size(), 1, 15000);
        QTest::ignoreMessage(QtInfoMsg,
                             "[KTLoginManager] Ignoring sign-in callback: no browser sign-in was started by this program");
        QVERIFY(manager->handleCallbackURL(QUrl("keltrano-voice://auth?token=late-token")));
        // Time for a second token signal to arrive, if the late link had been accepted after all.
        QTest::qWait(200);
        QCOMPARE(tokens.size(), 1);
        QCOMPARE(manager->apiKey(), kToken);
    }

    void unsolicitedCallbackNeverReplacesPairing()
    {
        // Stores a pairing directly, without signals or requests, so the counts below start at
        // zero and stay there unless a link has an effect.
        QVERIFY(manager->writeTokenFile(kToken));
        QSignalSpy tokens(manager, &KTLoginManager::didReceiveToken);
        QSignalSpy failures(manager, &KTLoginManager::didFailWithError);
        for (const char *link : {"keltrano-voice://auth?token=attacker-token", "keltrano-voice://auth?code=EVIL-0001",
                                 "keltrano-voice://auth?error=oops"}) {
            // One call covers one message, so it is registered anew for each link. All three kinds
            // (token, code and error) must be turned away by the same check.
            QTest::ignoreMessage(QtInfoMsg,
                                 "[KTLoginManager] Ignoring sign-in callback: no browser sign-in was started by this program");
            QVERIFY(manager->handleCallbackURL(QUrl(link)));
        }
        QTest::qWait(300);
        QCOMPARE(tokens.size(), 0);
        QCOMPARE(failures.size(), 0);
        QCOMPARE(manager->apiKey(), kToken);
        // No request means that the code in the second link was not even sent for exchange.
        QCOMPARE(standIn.requests().size(), 0);
    }

    void callbackContents_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("claimed");
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<QString>("failure");
        QTest::newRow("error wins over token") << "keltrano-voice://x?token=abc&error=denied" << true << QString()
                                               << "Authentication failed: denied";
        QTest::newRow("code wins over token") << "keltrano-voice://x?token=abc&code=" + kCode << true << kToken << QString();
        // An item that is present but empty is reported as a missing token; it does not count as a
        // link without content to act on.
        QTest::newRow("empty token") << "keltrano-voice://x?token=" << true << QString() << "No authentication token received";
        // Of repeated items the last one wins, and it is percent-decoded: se%20cond is stored as
        // "se cond".
        QTest::newRow("last token counts") << "keltrano-voice://x?token=first&token=se%20cond" << true << "se cond" << QString();
        // QUrl turns schemes into lower case while parsing, so the spelling of the link does not
        // matter.
        QTest::newRow("upper-case scheme") << "KELTRANO-VOICE://x?token=tok4" << true << "tok4" << QString();
        // The one row that is not claimed: the call returns false, and neither a token nor a
        // failure may follow.
        QTest::newRow("other scheme") << "https://x?token=abc" << false << QString() << QString();
    }
    void callbackContents()
    {
        QFETCH(QString, link);
        QFETCH(bool, claimed);
        QFETCH(QString, storedToken);
        QFETCH(QString, failure);
        // Set directly so that the link is accepted without opening the browser first.
        d()->browserSignInPending = true;
        QSignalSpy failures(manager, &KTLoginManager::didFailWithError);
        QSignalSpy tokens(manager, &KTLoginManager::didReceiveToken);
        QCOMPARE(manager->handleCallbackURL(QUrl(link)), claimed);
        // Holds for every row: token and failure signals come from the event loop after the call
        // has returned.
        QCOMPARE(failures.size() + tokens.size(), 0); // nothing during the call
        if (!failure.isEmpty()) {
            QTRY_COMPARE(failures.size(), 1);
            QCOMPARE(failures.at(0).at(1).toString(), failure);
        }
        if (!storedToken.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(tokens.size(), 1, 15000);
            QCOMPARE(tokens.at(0).at(0).toString(), storedToken);
        }
        QTest::qWait(100);
        // init() logged out, so for rows that expect no token the key must still be empty.
        QCOMPARE(manager->apiKey(), storedToken);
    }

    void shortTokenLoggedWhole()
    {
        d()->browserSignInPending = true;
        // At most six characters are shown, followed by the full length. A token of four therefore
        // appears whole as ab12, while 1234567890 is cut to 123456.
        QTest::ignoreMessage(QtInfoMsg, "[KTLoginManager] Received token: ab12... (length: 4)");
        manager->handleCallbackURL(QUrl("keltrano-voice://x?token=ab12"));
        // The first link used up the pending sign-in, so without setting it again the second would
        // be ignored and its message never logged.
        d()->browserSignInPending = true;
        QTest::ignoreMessage(QtInfoMsg, "[KTLoginManager] Received token: 123456... (length: 10)");
        manager->handleCallbackURL(QUrl("keltrano-voice://x?token=1234567890"));
        // Lets signals queued by the two links be delivered within this test, not during a later
        // one.
        QTest::qWait(50);
    }
};

// QDesktopServices is part of Qt Gui, so this program needs a GUI application object, unlike the
// tests with a guiless main.
QTEST_MAIN(tst_Pairing)
#include "tst_pairing.moc"
