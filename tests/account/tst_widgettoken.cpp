#include "KTCallbackScope.h"
#include "KTCrypto.h"
#include "KTFinishedReplies.h"
#include "KTHttp.h"
#include "KTJson.h"
#include "KTLogCapture.h"
#include "KTLoginManager.h"
#include "KTLoginTestAccess.h"
#include "KTTestStandIn.h"
#include "KTWidgetTokenManager.h"
#include "KTWidgetTokenManager_p.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <memory>

struct KTWidgetTokenTestAccess
{
    static KTWidgetTokenManager::Private *d(KTWidgetTokenManager *manager) { return manager->d; }
};

namespace {
constexpr int kPort = 3022;
const QByteArray kSigningKey = "00112233445566778899aabbccddeeff0123456789abcdef0123456789abcdef";
const QString kApiToken = QStringLiteral("api-token-one");
const QString kSecondApiToken = QStringLiteral("api-token-two");

struct Answer
{
    QString token;
    QString error;
};

// Records the answers of one caller, in order.
struct Answers
{
    QList<Answer> list;
    KTCallbackScope scope; // an answer after these are gone reaches nobody
    KTWidgetTokenManager::Completion completion()
    {
        return scope([this](const QString &token, const QString &error) { list << Answer{token, error}; });
    }
};

// Asks once and waits for the answer.
Answer ask(KTWidgetTokenManager &manager, QObject *context)
{
    Answers answers;
    manager.tokenWithCompletion(context, answers.completion());
    if (!QTest::qWaitFor([&answers] { return !answers.list.isEmpty(); }, 15000))
        return Answer{QString(), QStringLiteral("no answer")};
    return answers.list.first();
}

QString signatureOf(const QJsonObject &body)
{
    const QString message = QStringLiteral("%1\n%2\n%3\n%4\n%5")
                                .arg(body["api_key"].toString(), body["device_id"].toString(), body["app_id"].toString(),
                                     QString::number(qint64(body["ts"].toDouble())), body["nonce"].toString());
    return QString::fromLatin1(KTCrypto::hmacSha256(QByteArray::fromHex(kSigningKey), message.toUtf8()).toHex());
}
} // namespace

class tst_WidgetToken : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTLoginManager *login = nullptr;

    QJsonArray tokenRequests(const QString &role)
    {
        QJsonArray out;
        for (const QJsonValue &r : standIn.requests(role, kPort))
            if (r["url"].toString() == "/token")
                out.append(r);
        return out;
    }
    QJsonObject endpointState() { return standIn.state()["widgettoken"].toObject(); }
    bool configureEndpoint(QJsonObject extra = {})
    {
        extra.insert("key", QString::fromLatin1(kSigningKey));
        extra.insert("apiKeys", QJsonArray{kApiToken, kSecondApiToken});
        if (!extra.contains("lifetime"))
            extra.insert("lifetime", 7200);
        return standIn.setState(QJsonObject{{"widgettoken", extra}});
    }
    static qint64 secondsLeft(const QDateTime &expiry) { return QDateTime::currentDateTimeUtc().secsTo(expiry); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(standIn.start({"widgettoken"}), qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        qputenv("KT_WIDGET_SIGNING_KEY", kSigningKey);
        login = KTLoginManager::instance();
        QCOMPARE(login->primaryAPIHost(), standIn.primaryHost());
    }

    void init()
    {
        KTWidgetTokenManager::setTimeScale(1.0);
        qputenv("KT_WIDGET_SIGNING_KEY", kSigningKey);
        QVERIFY(standIn.reset());
        QVERIFY(configureEndpoint());
        QVERIFY(login->writeTokenFile(kApiToken));
        login->removeEncryptedString("widget_token");
        login->removeEncryptedString("widget_token_expiry");
    }

    // The body the endpoint verifies: members in name order, the fixed values, a fresh nonce and
    // a signature over the five texts.
    void mintIsSignedAndStored()
    {
        KTLogCapture log;
        KTNotificationRecorder notes({KTWidgetTokenDidChangeNotification});
        KTWidgetTokenManager manager;
        const Answer answer = ask(manager, this);
        QCOMPARE(answer.error, QString());
        QVERIFY(!answer.token.isEmpty());

        const QJsonArray minted = endpointState()["minted"].toArray();
        QCOMPARE(minted.size(), 1);
        QCOMPARE(minted[0]["token"].toString(), answer.token);
        QCOMPARE(minted[0]["role"].toString(), QString("primary"));

        const QJsonArray sent = tokenRequests("primary");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0]["method"].toString(), QString("POST"));
        QCOMPARE(sent[0]["headers"]["content-type"].toString(), QString("application/json"));
        QVERIFY(!sent[0]["headers"].toObject().contains("authorization"));
        const QByteArray raw = sent[0]["body"].toString().toUtf8();
        const QJsonObject body = QJsonDocument::fromJson(raw).object();
        QCOMPARE(body.keys(), (QStringList{"api_key", "app_id", "device_id", "device_type", "kid", "nonce", "sig", "ts",
                                           "user_agent"}));
        QVERIFY2(!raw.contains(' ') || raw.indexOf(' ') > raw.indexOf("user_agent"), raw.constData());
        QCOMPARE(body["api_key"].toString(), kApiToken);
        QCOMPARE(body["device_id"].toString(), login->deviceIdentifier());
        QCOMPARE(body["device_type"].toString(), QString("mac"));
        QCOMPARE(body["kid"].toString(), QString("v1"));
        QCOMPARE(body["user_agent"].toString(), login->userAgent());
        QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{22}$").match(body["nonce"].toString()).hasMatch());
        QVERIFY(raw.contains("\"ts\":" + QByteArray::number(qint64(body["ts"].toDouble())) + ","));
        QVERIFY(qAbs(QDateTime::currentSecsSinceEpoch() - qint64(body["ts"].toDouble())) <= 5);
        QCOMPARE(body["sig"].toString(), signatureOf(body));

        // Stored encrypted, owner-only, and announced once.
        QCOMPARE(manager.cachedToken(), answer.token);
        QVERIFY(qAbs(secondsLeft(manager.tokenExpiry()) - 7200) <= 5);
        const QString path = login->encryptedFilePath("widget_token");
        QVERIFY(path.endsWith("/widget_token.dat"));
        QFile file(path);
        QVERIFY(file.exists());
        QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QVERIFY(!file.open(QIODevice::ReadOnly) || !file.readAll().contains(answer.token.toUtf8()));
        QCOMPARE(login->loadEncryptedString("widget_token"), answer.token);
        QCOMPARE(login->loadEncryptedString("widget_token_expiry"),
                 QString::number(manager.tokenExpiry().toSecsSinceEpoch()));
        QCOMPARE(notes.count(KTWidgetTokenDidChangeNotification), 1);
        QVERIFY(log.contains("[WidgetToken] minted, good for 2.0 hours"));
        for (const QString &line : log.lines) {
            QVERIFY2(!line.contains(answer.token), qPrintable(line));
            QVERIFY2(!line.contains(body["sig"].toString()), qPrintable(line));
            QVERIFY2(!line.contains(QString::fromLatin1(kSigningKey)), qPrintable(line));
        }
    }

    void twoCallersShareOneRequest()
    {
        KTWidgetTokenManager manager;
        QList<QString> order;
        manager.tokenWithCompletion(this, [&order](const QString &token, const QString &) { order << "first:" + token; });
        manager.tokenWithCompletion(nullptr, [&order](const QString &token, const QString &) { order << "second:" + token; });
        QTRY_COMPARE(order.size(), 2);
        QVERIFY(order[0].startsWith("first:wt_"));
        QCOMPARE(order[1], "second:" + order[0].mid(6));
        QCOMPARE(tokenRequests("primary").size(), 1);
        QCOMPARE(tokenRequests("secondary").size(), 0);
    }

    void cachedTokenComesLaterWithoutRequest()
    {
        KTWidgetTokenManager manager;
        Answers first;
        manager.tokenWithCompletion(nullptr, first.completion());
        QTRY_COMPARE(first.list.size(), 1);
        QVERIFY(standIn.reset());

        Answers again;
        manager.tokenWithCompletion(this, again.completion());
        QCOMPARE(again.list.size(), 0); // never inside the call
        QTRY_COMPARE(again.list.size(), 1);
        QCOMPARE(again.list[0].token, first.list[0].token);
        QCOMPARE(tokenRequests("primary").size(), 0);
    }

    void deadContextIsSkipped()
    {
        KTWidgetTokenManager manager;
        auto *gone = new QObject;
        Answers skipped, kept;
        manager.tokenWithCompletion(gone, skipped.completion());
        manager.tokenWithCompletion(this, kept.completion());
        delete gone;
        QTRY_COMPARE(kept.list.size(), 1);
        QTest::qWait(50);
        QCOMPARE(skipped.list.size(), 0);
    }

    // No HTTP answer from the primary: the identical body goes once to the secondary, which the
    // endpoint accepts although it saw that nonce already.
    void unreachablePrimaryFailsOver_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("scale");
        QTest::newRow("refused") << "down" << 1.0;
        QTest::newRow("time-out") << "blackhole" << 0.05;
        QTest::newRow("answered then dropped") << "respond-delay" << 1.0;
    }
    void unreachablePrimaryFailsOver()
    {
        QFETCH(QString, mode);
        QFETCH(double, scale);
        KTWidgetTokenManager::setTimeScale(scale);
        KTLogCapture log;
        if (mode == "respond-delay") {
            // The primary receives the body (and records the nonce) but answers only after the
            // client's time-out.
            KTWidgetTokenManager::setTimeScale(0.05);
            QVERIFY(standIn.setFault("primary", kPort, "delay", 0, {}, 2000));
        } else {
            QVERIFY(standIn.setFault("primary", kPort, mode));
        }
        KTWidgetTokenManager manager;
        const Answer answer = ask(manager, this);
        QCOMPARE(answer.error, QString());
        QVERIFY(!answer.token.isEmpty());
        const QJsonArray secondary = tokenRequests("secondary");
        QCOMPARE(secondary.size(), 1);
        const QJsonArray minted = endpointState()["minted"].toArray();
        QCOMPARE(minted.last()["role"].toString(), QString("secondary"));
        if (mode == "respond-delay") {
            QCOMPARE(tokenRequests("primary").size(), 1);
            QCOMPARE(tokenRequests("primary")[0].toObject()["body"].toString(), secondary[0].toObject()["body"].toString());
        }
        QVERIFY(log.containsPart("[WidgetToken] primary unreachable ("));
        QVERIFY(log.containsPart(") — trying " + standIn.secondaryHost()));
        QTest::qWait(mode == "respond-delay" ? 2200 : 0); // let the late primary answer pass
    }

    void secondaryUnreachableGivesClientError()
    {
        QVERIFY(standIn.setFault("primary", kPort, "down"));
        QVERIFY(standIn.setFault("secondary", kPort, "down"));
        KTWidgetTokenManager manager;
        const Answer answer = ask(manager, nullptr);
        QVERIFY(answer.token.isEmpty());
        QVERIFY(!answer.error.isEmpty());
        QVERIFY(manager.cachedToken().isEmpty());
    }

    // An HTTP status from the primary is final; each refusal has its text and log line.
    void refusalsByStatus_data()
    {
        QTest::addColumn<QJsonObject>("endpoint");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QString>("message");
        QTest::newRow("401 wrong signing key")
            << QJsonObject{{"keyOverride", "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100"}} << 0
            << "the server refused this device (re-pair)";
        QTest::newRow("401 unknown app") << QJsonObject{{"appId", "org.example.other"}} << 0
                                         << "the server refused this device (re-pair)";
        QTest::newRow("401 stale clock") << QJsonObject{{"maxSkew", -1}} << 0 << "the server refused this device (re-pair)";
        QTest::newRow("429") << QJsonObject{{"rateLimit", QJsonObject{{"max", 0}, {"windowSeconds", 60}}}} << 0
                             << "rate limited";
        QTest::newRow("503") << QJsonObject{{"unavailable", true}} << 0 << "the server cannot mint right now";
        QTest::newRow("other status") << QJsonObject{} << 418 << "the server answered 418";
        QTest::newRow("200 without token") << QJsonObject{} << 200 << "the server sent no token";
    }
    void refusalsByStatus()
    {
        QFETCH(QJsonObject, endpoint);
        QFETCH(int, faultStatus);
        QFETCH(QString, message);
        if (endpoint.contains("keyOverride")) {
            QVERIFY(standIn.setState(QJsonObject{{"widgettoken", QJsonObject{{"key", endpoint["keyOverride"]},
                                                                             {"apiKeys", QJsonArray{kApiToken}}}}}));
        } else {
            QVERIFY(configureEndpoint(endpoint));
        }
        if (faultStatus)
            QVERIFY(standIn.setFault("primary", kPort, "respond", faultStatus, "{\"expires_at\":1}"));
        KTLogCapture log;
        KTNotificationRecorder notes({KTWidgetTokenDidChangeNotification});
        KTWidgetTokenManager manager;
        const Answer answer = ask(manager, this);
        QCOMPARE(answer.token, QString());
        QCOMPARE(answer.error, message);
        QCOMPARE(tokenRequests("primary").size(), 1);
        QCOMPARE(tokenRequests("secondary").size(), 0);
        QCOMPARE(notes.count(KTWidgetTokenDidChangeNotification), 0);
        QVERIFY(!QFile::exists(login->encryptedFilePath("widget_token")));
        if (faultStatus != 200)
            QVERIFY(log.contains("[WidgetToken] mint refused: " + message));
    }

    void coolDownAfterFailure()
    {
        KTWidgetTokenManager::setTimeScale(0.02); // 20 s -> 400 ms
        QVERIFY(configureEndpoint(QJsonObject{{"unavailable", true}}));
        KTWidgetTokenManager manager;
        Answers answers;
        manager.tokenWithCompletion(nullptr, answers.completion());
        QTRY_COMPARE(answers.list.size(), 1);
        QCOMPARE(answers.list[0].error, QString("the server cannot mint right now"));
        QVERIFY(configureEndpoint());

        // Asking again within the cool-down sends nothing, and each such answer restarts it.
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(250);
            manager.tokenWithCompletion(nullptr, answers.completion());
            QTRY_COMPARE(answers.list.size(), 2 + i);
            QCOMPARE(answers.list.last().error, QString("could not get an app token"));
        }
        QCOMPARE(tokenRequests("primary").size(), 1);

        QTest::qWait(500);
        manager.tokenWithCompletion(nullptr, answers.completion());
        QTRY_COMPARE(answers.list.size(), 5);
        QCOMPARE(answers.list.last().error, QString());
        QVERIFY(!answers.list.last().token.isEmpty());
        QCOMPARE(tokenRequests("primary").size(), 2);
    }

    void withoutSigningKeyNothingIsSent()
    {
        qputenv("KT_WIDGET_SIGNING_KEY", "00112233445566778899aabbccddeeff0123456789abcdef0123456789abcdeg");
        KTWidgetTokenManager manager;
        QVERIFY(!manager.hasAppTokenSecret());
        manager.prefetchToken();
        const Answer answer = ask(manager, nullptr);
        QCOMPARE(answer.error, QString("this build has no app-token secret"));
        QTest::qWait(50);
        QCOMPARE(tokenRequests("primary").size(), 0);
    }

    void notSignedIn()
    {
        login->removeEncryptedString("auth");
        QVERIFY(login->apiKey().isEmpty());
        KTWidgetTokenManager manager;
        const Answer answer = ask(manager, nullptr);
        QCOMPARE(answer.error, QString("not signed in"));
        QCOMPARE(tokenRequests("primary").size(), 0);
    }

    // How "expires_at" is read, and when the refresh falls.
    void expiryAndRefresh_data()
    {
        // The instants are made when the row runs (rows before it may take a while on a busy
        // machine): a number is that many seconds from then, a text "+N.F" the instant N seconds
        // from then written with the fraction F.
        QTest::addColumn<QJsonValue>("expiresAt"); // null: leave the stand-in's default
        QTest::addColumn<bool>("fromNow");
        QTest::addColumn<qint64>("expectedLeft"); // seconds left; -1: at the epoch
        QTest::addColumn<qint64>("refreshMs");
        QTest::addColumn<QString>("logHours");
        QTest::newRow("absent: 12 hours") << QJsonValue(QJsonValue::Null) << false << qint64(43200) << qint64(41400000) << "12.0";
        QTest::newRow("number") << QJsonValue(5400.0) << true << qint64(5400) << qint64(3600000) << "1.5";
        QTest::newRow("text with fraction") << QJsonValue("+7200.9") << true << qint64(7200) << qint64(5400000) << "2.0";
        QTest::newRow("text that is no number") << QJsonValue("soon") << false << qint64(-1) << qint64(60000) << "";
        QTest::newRow("short-lived") << QJsonValue(600.0) << true << qint64(600) << qint64(60000) << "0.2";
        QTest::newRow("over a day: capped") << QJsonValue(3 * 86400.0) << true << qint64(3 * 86400) << qint64(86400000)
                                            << "72.0";
    }
    void expiryAndRefresh()
    {
        QFETCH(QJsonValue, expiresAt);
        QFETCH(bool, fromNow);
        QFETCH(qint64, expectedLeft);
        QFETCH(qint64, refreshMs);
        QFETCH(QString, logHours);
        QElapsedTimer row;
        row.start();
        if (fromNow) {
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            if (expiresAt.isString()) {
                const QString text = expiresAt.toString().mid(1);
                expiresAt = QString::number(now + text.section(u'.', 0, 0).toLongLong()) + u'.' + text.section(u'.', 1);
            } else {
                expiresAt = double(now + qint64(expiresAt.toDouble()));
            }
        }
        QVERIFY(configureEndpoint(QJsonObject{{"expiresAt", expiresAt}}));
        KTLogCapture log;
        KTWidgetTokenManager manager;
        const Answer answer = ask(manager, nullptr);
        QVERIFY(!answer.token.isEmpty());
        // What went by since the instant was made is gone from the token's time (whole seconds).
        const qint64 elapsedMs = row.elapsed();
        if (expectedLeft < 0) {
            QCOMPARE(manager.tokenExpiry().toSecsSinceEpoch(), qint64(0));
        } else {
            const qint64 left = secondsLeft(manager.tokenExpiry());
            QVERIFY2(left <= expectedLeft + 1 && left >= expectedLeft - elapsedMs / 1000 - 2,
                     qPrintable(QString("%1 s left, %2 ms after the row began").arg(left).arg(elapsedMs)));
        }
        // A token with 30 minutes or less left is never served from the cache.
        QCOMPARE(manager.cachedToken().isEmpty(), expectedLeft <= 1800);
        QTimer *timer = KTWidgetTokenTestAccess::d(&manager)->refreshTimer;
        QVERIFY(timer->isActive());
        QVERIFY(timer->isSingleShot());
        QVERIFY2(timer->interval() <= refreshMs + 1000 && timer->interval() >= refreshMs - elapsedMs - 3000,
                 qPrintable(QString("%1 ms, %2 ms after the row began").arg(timer->interval()).arg(elapsedMs)));
        if (!logHours.isEmpty())
            QVERIFY(log.contains("[WidgetToken] minted, good for " + logHours + " hours"));
    }

    // The one-day cap fires while the token is still good: nothing is minted, and the next
    // refresh is scheduled again rather than never.
    void dayCapKeepsRefreshing()
    {
        QVERIFY(configureEndpoint(QJsonObject{{"lifetime", 3 * 86400}}));
        KTWidgetTokenManager manager;
        const Answer answer = ask(manager, nullptr);
        QTimer *timer = KTWidgetTokenTestAccess::d(&manager)->refreshTimer;
        QCOMPARE(timer->interval(), 86400000);
        timer->start(0); // the day has passed
        QTRY_VERIFY(!timer->isActive() || timer->interval() != 0);
        QTest::qWait(100);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 86400000);
        QCOMPARE(tokenRequests("primary").size(), 1);
        QCOMPARE(manager.cachedToken(), answer.token);
    }

    void dueTokenIsRenewedByTheTimer()
    {
        QVERIFY(configureEndpoint(QJsonObject{{"lifetime", 600}}));
        KTNotificationRecorder notes({KTWidgetTokenDidChangeNotification});
        KTWidgetTokenManager manager;
        manager.prefetchToken();
        QTRY_COMPARE(notes.count(KTWidgetTokenDidChangeNotification), 1);
        const QString first = login->loadEncryptedString("widget_token");
        QTimer *timer = KTWidgetTokenTestAccess::d(&manager)->refreshTimer;
        QCOMPARE(timer->interval(), 60000);
        timer->start(0);
        QTRY_COMPARE(notes.count(KTWidgetTokenDidChangeNotification), 2);
        QCOMPARE(tokenRequests("primary").size(), 2);
        QVERIFY(login->loadEncryptedString("widget_token") != first);
    }

    // After a restart the stored token is served without a request.
    void reloadAfterRestart()
    {
        QString token;
        QDateTime expiry;
        {
            KTWidgetTokenManager first;
            token = ask(first, nullptr).token;
            expiry = first.tokenExpiry();
        }
        QVERIFY(QFile::exists(login->encryptedFilePath("widget_token")));
        QVERIFY(standIn.reset());
        KTWidgetTokenManager second;
        QCOMPARE(second.cachedToken(), token);
        QCOMPARE(second.tokenExpiry().toSecsSinceEpoch(), expiry.toSecsSinceEpoch());
        QVERIFY(!KTWidgetTokenTestAccess::d(&second)->refreshTimer->isActive()); // nothing starts by itself
        QCOMPARE(ask(second, nullptr).token, token);
        second.prefetchToken();
        QVERIFY(KTWidgetTokenTestAccess::d(&second)->refreshTimer->isActive());
        QCOMPARE(tokenRequests("primary").size(), 0);

        // Only one of the two stored values: nothing is loaded.
        login->removeEncryptedString("widget_token_expiry");
        KTWidgetTokenManager third;
        QVERIFY(third.cachedToken().isEmpty());
        QVERIFY(!third.tokenExpiry().isValid());
    }

    void invalidateAndReset()
    {
        KTNotificationRecorder notes({KTWidgetTokenDidChangeNotification});
        KTWidgetTokenManager manager;
        const Answer answer = ask(manager, nullptr);
        manager.invalidateToken();
        QVERIFY(manager.cachedToken().isEmpty());
        QVERIFY(!QFile::exists(login->encryptedFilePath("widget_token")));
        QVERIFY(!QFile::exists(login->encryptedFilePath("widget_token_expiry")));
        QCOMPARE(notes.count(KTWidgetTokenDidChangeNotification), 1);
        manager.reset();
        QCOMPARE(notes.count(KTWidgetTokenDidChangeNotification), 2);
        QVERIFY(!KTWidgetTokenTestAccess::d(&manager)->refreshTimer->isActive());
    }

    // Logout while a mint is under way: the late answer belongs to the previous account and must
    // not come back into the store.
    void resetDropsTheLateResult()
    {
        QVERIFY(standIn.holdAt("primary", kPort, "late-mint"));
        KTNotificationRecorder notes({KTWidgetTokenDidChangeNotification});
        KTFinishedReplies finished(KTHttp::networkManager());
        KTWidgetTokenManager manager;
        manager.prefetchToken();
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-mint"), 1, 20000);
        QCOMPARE(tokenRequests("primary").size(), 1);
        manager.reset();
        QVERIFY(standIn.release("late-mint"));
        QTRY_COMPARE(endpointState()["minted"].toArray().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(finished.total() >= 1, 20000); // the mint's answer has come
        QVERIFY(manager.cachedToken().isEmpty());
        QVERIFY(!QFile::exists(login->encryptedFilePath("widget_token")));
        QCOMPARE(notes.count(KTWidgetTokenDidChangeNotification), 1); // the reset's own

        // The manager is idle again: the next request mints at once.
        QVERIFY(standIn.setFault("primary", kPort, "none"));
        const Answer answer = ask(manager, nullptr);
        QVERIFY(!answer.token.isEmpty());
    }

    // Account change while a mint is under way: the callers get a token of the new account.
    void resetThenPrefetchMintsForTheNewAccount()
    {
        QVERIFY(standIn.setFault("primary", kPort, "delay", 0, {}, 400));
        KTWidgetTokenManager manager;
        Answers early;
        manager.tokenWithCompletion(this, early.completion());
        QTRY_COMPARE(tokenRequests("primary").size(), 1);
        QVERIFY(login->writeTokenFile(kSecondApiToken));
        manager.reset();
        manager.prefetchToken();
        QTRY_COMPARE_WITH_TIMEOUT(early.list.size(), 1, 20000);
        const QJsonArray minted = endpointState()["minted"].toArray();
        QCOMPARE(minted.size(), 2);
        QCOMPARE(minted[0]["api_key"].toString(), kApiToken);
        QCOMPARE(minted[1]["api_key"].toString(), kSecondApiToken);
        QCOMPARE(early.list[0].token, minted[1]["token"].toString());
        QCOMPARE(login->loadEncryptedString("widget_token"), minted[1]["token"].toString());
        QCOMPARE(manager.cachedToken(), minted[1]["token"].toString());
    }

    // The endpoint itself: a nonce is good once per host pair, and only an identical body may
    // come again, at the secondary.
    void endpointRefusesReplays()
    {
        KTWidgetTokenManager manager;
        const Answer answer = ask(manager, nullptr);
        const QByteArray body = tokenRequests("primary")[0].toObject()["body"].toString().toUtf8();

        const auto post = [this](bool secondary, const QByteArray &payload) {
            KTHttpRequest request;
            request.method = "POST";
            request.url = QUrl(standIn.baseUrl(secondary, kPort) + "/token");
            request.contentType = "application/json";
            request.body = payload;
            KTCallbackScope scope;
            int status = -1;
            KTHttp::send(request, nullptr, scope([&status](const KTHttpResponse &r) { status = r.statusCode; }));
            if (!QTest::qWaitFor([&status] { return status != -1; }, 20000))
                return -2;
            return status;
        };
        const auto lastRefusal = [this] { return endpointState()["refusals"].toArray().last()["reason"].toString(); };
        QCOMPARE(post(false, body), 401); // same host again
        QCOMPARE(lastRefusal(), QString("replay"));

        // Same nonce, a new time and a valid signature: still not the identical body.
        QJsonObject resigned = QJsonDocument::fromJson(body).object();
        resigned["ts"] = resigned["ts"].toDouble() + 1;
        resigned["sig"] = signatureOf(resigned);
        QCOMPARE(post(true, QJsonDocument(resigned).toJson(QJsonDocument::Compact)), 401);
        QCOMPARE(lastRefusal(), QString("replay"));

        QCOMPARE(post(true, body), 200); // the client's failover
        QCOMPARE(post(true, body), 401); // but only once
        QCOMPARE(lastRefusal(), QString("replay"));

        // Members out of name order are refused although the signature is right.
        QJsonObject fresh = QJsonDocument::fromJson(body).object();
        fresh["nonce"] = QString::fromLatin1(KTCrypto::base64UrlEncode(KTCrypto::randomBytes(16)));
        fresh["sig"] = signatureOf(fresh);
        QByteArray unordered = QJsonDocument(fresh).toJson(QJsonDocument::Compact);
        const QByteArray kid = "\"kid\":\"v1\",";
        unordered.remove(unordered.indexOf(kid), kid.size());
        unordered.insert(1, kid);
        QCOMPARE(post(false, unordered), 401);
        QCOMPARE(lastRefusal(), QString("members out of order"));
    }
};

QTEST_GUILESS_MAIN(tst_WidgetToken)
#include "tst_widgettoken.moc"
