#include "KTJson.h"
#include "KTLogCapture.h"
#include "KTLoginTestAccess.h"

#include <QTest>

namespace {
QVariantMap json(const char *text)
{
    QString error;
    const QVariant value = KTJson::parse(QByteArray(text), &error);
    if (!KTJson::isMap(value))
        qFatal("bad test JSON: %s (%s)", text, qPrintable(error));
    return value.toMap();
}

// Compares through compact JSON so that number types (int / double / qlonglong) do not matter,
// but text versus number does.
QByteArray canonical(const QVariantMap &map)
{
    return KTJson::serialize(map);
}
} // namespace

class tst_ConfigParsers : public QObject
{
    Q_OBJECT
    KTLoginManager *manager = nullptr;
    KTLoginManager::Private *d() { return KTLoginManagerTestAccess::d(manager); }

private Q_SLOTS:
    void initTestCase() { manager = new KTLoginManager(this); }

    void credentialsMap_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("configVersion"); // -99: unchanged from the previous value 5
        QTest::addColumn<QStringList>("sms"); // "stale": left as it was
        QTest::addColumn<QString>("logLine");

        const QByteArray fullExtension =
            R"("extension":{"extnum":204,"name":"Front desk","id":17,"data":{"dns":"sip.example","port":5061,"username":"u204","passcode":"secret","transport":"UDP","account":"acct-from-data","account_uuid":"uuid-data","certificate":"CERT"}})";

        QTest::newRow("current, phone on")
            << R"({"api":2,"version":12,"name":"Ann","userid":55,"account":{"id":7,"name":"Acme","company":"Acme Inc","uuid":"u-7","extra":1},
                  "accounts":[{"id":7,"name":"Acme","uuid":"u-7","active":true},{"id":8,"name":"Beta"},{"name":"no id"},{"id":null},"junk"],
                  "phone":{"enabled":true},)" + fullExtension + R"(,"sms":["+15550001","",3]})"
            << QByteArray(R"({"accounts":[{"active":true,"id":7,"name":"Acme","uuid":"u-7"},{"active":false,"id":8,"name":"Beta"}],
                  "account":{"company":"Acme Inc","id":7,"name":"Acme","uuid":"u-7"},"api":2,"certificate":"CERT",
                  "extension":{"ext":"204","extname":"Front desk","id":"17"},"name":"Ann","phone_enabled":true,
                  "sip":{"account":"acct-from-data","account_uuid":"uuid-data","dns":"sip.example","passcode":"secret","port":5061,"transport":"UDP","username":"u204"},
                  "sms":["+15550001"],"userid":55,"version":12})")
            << 12 << QStringList{"+15550001"} << "[KTLoginManager] V2 configuration: account=Acme phone=on accounts=2";

        QTest::newRow("current, phone off with reason")
            << R"({"api":2,"version":3,"account":{"name":"Acme","uuid":"u-7"},"phone":{"enabled":false,"reason":"no_license"},)"
                   + fullExtension + "}"
            << QByteArray(R"({"accounts":[],"account":{"name":"Acme","uuid":"u-7"},"api":2,"extension":{},"name":"Front desk",
                  "phone_enabled":false,"phone_reason":"no_license","sip":{"account":"Acme","account_uuid":"u-7"},"sms":[],"version":3})")
            << 3 << QStringList() << "[KTLoginManager] V2 configuration: account=Acme phone=no_license accounts=0";

        QTest::newRow("current, enabled but no data, reason not text")
            << QByteArray(R"({"api":2,"phone":{"enabled":true,"reason":5},"extension":{"extnum":1,"name":"E"}})")
            << QByteArray(R"({"accounts":[],"api":2,"extension":{},"name":"E","phone_enabled":false,"phone_reason":"no_extension","sip":{},"sms":[]})")
            << -99 << QStringList() << "[KTLoginManager] V2 configuration: account=- phone=no_extension accounts=0";

        QTest::newRow("current, enabled as text yes, no transport")
            << QByteArray(R"({"api":2,"version":"9","phone":{"enabled":"yes"},"extension":{"extnum":"300","data":{"username":"x","transport":null}}})")
            << QByteArray(R"({"accounts":[],"api":2,"extension":{"ext":"300"},"name":"User","phone_enabled":true,"sip":{"transport":"TLS","username":"x"},"sms":[]})")
            << -99 << QStringList() << "[KTLoginManager] V2 configuration: account=- phone=on accounts=0";

        QTest::newRow("current, enabled as number 1")
            << QByteArray(R"({"api":2,"phone":{"enabled":1},"extension":{"data":{}}})")
            << QByteArray(R"({"accounts":[],"api":2,"extension":{},"name":"User","phone_enabled":true,"sip":{"transport":"TLS"},"sms":[]})")
            << -99 << QStringList() << "[KTLoginManager] V2 configuration: account=- phone=on accounts=0";

        QTest::newRow("current, unknown enabled text is off")
            << QByteArray(R"({"api":2,"phone":{"enabled":"maybe"},"extension":{"data":{}},"account":{"name":null}})")
            << QByteArray(R"({"account":{},"accounts":[],"api":2,"extension":{},"name":"User","phone_enabled":false,"phone_reason":"no_extension","sip":{},"sms":[]})")
            << -99 << QStringList() << "[KTLoginManager] V2 configuration: account= phone=no_extension accounts=0";

        QTest::newRow("legacy, only the second key is checked")
            << QByteArray(R"({"version":4,"userid":"u1","extensions":{
                  "A":{"checked":"0","name":"Alpha","extnum":201,"id":1,"data":{"username":"a"}},
                  "B":{"checked":"1","name":"Beta","extnum":202,"id":2,"data":{"username":"b","dns":"d","port":"5061","passcode":"p","account":"acc","account_uuid":"au","certificate":"C"}}},
                  "sms":["+1",""]})")
            << QByteArray(R"({"certificate":"C","extension":{"ext":202,"extname":"Beta","id":2},"name":"Beta",
                  "sip":{"account":"acc","account_uuid":"au","dns":"d","passcode":"p","port":"5061","transport":"TLS","username":"b"},
                  "sms":["+1"],"userid":"u1","version":4})")
            << 4 << QStringList{"+1"} << "[KTLoginManager] Found default extension: 202 (Beta)";

        QTest::newRow("legacy, checked entry without data falls back to the first")
            << QByteArray(R"({"extensions":{"A":{"name":"Alpha","extnum":201,"data":{"username":"a","transport":"UDP"}},
                  "B":{"checked":1,"name":"Beta","extnum":202}}})")
            << QByteArray(R"({"extension":{"ext":201,"extname":"Alpha"},"name":"Alpha","sip":{"transport":"UDP","username":"a"}})")
            << -99 << QStringList() << "[KTLoginManager] No default extension, using first: 201 (Alpha)";

        QTest::newRow("legacy, checked true is not checked")
            << QByteArray(R"({"extensions":{"A":{"extnum":1,"data":{}},"B":{"checked":true,"extnum":2,"data":{}}}})")
            << QByteArray(R"({"extension":{"ext":1},"name":"User","sip":{"transport":"TLS"}})")
            << -99 << QStringList() << "[KTLoginManager] No default extension, using first: 1 ()";

        QTest::newRow("legacy, no extensions: reply unchanged")
            << QByteArray(R"({"version":2,"userid":3})")
            << QByteArray(R"({"userid":3,"version":2})")
            << 2 << QStringList{"stale"} << "[KTLoginManager] Error: No extension data found in response";
    }
    void credentialsMap()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, expected);
        QFETCH(int, configVersion);
        QFETCH(QStringList, sms);
        QFETCH(QString, logLine);
        d()->configVersion = 5;
        d()->smsNumbers = {"stale"};
        const QVariantMap input = json(reply.constData());
        KTLogCapture log;
        const QVariantMap result = KTJson::intValue(input, "api") == 2 ? d()->parseConfigurationV2(input)
                                                                        : d()->parseLegacyConfiguration(input);
        QCOMPARE(canonical(result), canonical(json(expected.constData())));
        QCOMPARE(d()->configVersion, configVersion == -99 ? 5 : configVersion);
        QCOMPARE(manager->smsNumbers(), sms);
        QVERIFY2(log.contains(logLine), qPrintable(log.lines.join('\n')));
        QVERIFY(!result.contains("api_key"));
        QVERIFY(!log.containsPart("secret"));
    }

    void legacyLogsTransformedLineWithoutPasscode()
    {
        KTLogCapture log;
        d()->parseLegacyConfiguration(json(
            R"({"extensions":{"1":{"checked":"1","extnum":9,"name":"N","data":{"username":"u9","dns":"h","port":5060,"passcode":"hunter2"}}}})"));
        QVERIFY(log.contains("[KTLoginManager] Transformed credentials - using desktoptls username: u9, dns: h, port: 5060"));
        QVERIFY(!log.containsPart("hunter2"));
    }

    void applyAccountInfo_data()
    {
        QTest::addColumn<QByteArray>("map");
        QTest::addColumn<bool>("phoneEnabled");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("accountKeys");
        QTest::addColumn<int>("accountCount");
        QTest::newRow("legacy map") << QByteArray(R"({"sip":{}})") << true << "" << 0 << 0;
        QTest::newRow("bool false") << QByteArray(R"({"phone_enabled":false,"phone_reason":"x"})") << false << "x" << 0 << 0;
        QTest::newRow("number 0") << QByteArray(R"({"phone_enabled":0})") << false << "" << 0 << 0;
        QTest::newRow("text false counts as on") << QByteArray(R"({"phone_enabled":"false","phone_reason":3})") << true << "" << 0 << 0;
        QTest::newRow("account and accounts")
            << QByteArray(R"({"account":{"id":1,"name":"A"},"accounts":[{"id":1},{"id":2}]})") << true << "" << 2 << 2;
        QTest::newRow("wrong types") << QByteArray(R"({"account":[1],"accounts":{"id":1}})") << true << "" << 0 << 0;
    }
    void applyAccountInfo()
    {
        QFETCH(QByteArray, map);
        QFETCH(bool, phoneEnabled);
        QFETCH(QString, reason);
        QFETCH(int, accountKeys);
        QFETCH(int, accountCount);
        d()->cachedCredentialsLoaded = false;
        d()->applyAccountInfo(json(map.constData()));
        QCOMPARE(d()->phoneEnabled, phoneEnabled);
        QCOMPARE(d()->phoneReason, reason);
        QCOMPARE(d()->account.size(), accountKeys);
        QCOMPARE(d()->accounts.size(), accountCount);
        QVERIFY(d()->cachedCredentialsLoaded);
    }
};

QTEST_GUILESS_MAIN(tst_ConfigParsers)
#include "tst_configparsers.moc"
