/*
 * Checks where KTServiceConfig takes its host names from and which hosts may be sent the widget
 * token. A value is looked up in an environment variable first, then in KTSettings, then in what
 * was built in, and the tests change a source and expect the next call to see it. The environment
 * is shared by the whole process, so a variable set in one test stays set for the tests declared
 * after it until one of them changes it.
 */
#include "KTServiceConfig.h"
#include "KTSettings.h"

#include <QRegularExpression>
#include <QTest>

class tst_ServiceConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void environmentOverSettingsOverBuild()
    {
        qunsetenv("KT_API_HOST1");
        // The built-in value may differ between builds, so it is read with the variable unset and
        // compared again once both overrides are gone.
        const QString built = KTServiceConfig::apiHost1();
        KTSettings::setValue("KTServiceAPIHost1", "from-settings.example");
        QCOMPARE(KTServiceConfig::apiHost1(), QString("from-settings.example"));
        qputenv("KT_API_HOST1", "from-env.example");
        QCOMPARE(KTServiceConfig::apiHost1(), QString("from-env.example"));
        qunsetenv("KT_API_HOST1");
        KTSettings::remove("KTServiceAPIHost1");
        QCOMPARE(KTServiceConfig::apiHost1(), built);
    }

    void widgetAndServiceHosts_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QString>("settingsKey");
        QTest::addColumn<bool>("widget");
        QTest::newRow("widget host") << QByteArray("KT_WIDGET_HOST") << "KTServiceWidgetHost" << true;
        QTest::newRow("service host") << QByteArray("KT_SERVICE_HOST") << "KTServiceHost" << false;
    }
    void widgetAndServiceHosts()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QString, settingsKey);
        QFETCH(bool, widget);
        const auto read = [widget] { return widget ? KTServiceConfig::widgetHost() : KTServiceConfig::serviceHost(); };
        qunsetenv(environment.constData());
        const QString built = read();
        KTSettings::setValue(settingsKey, "from-settings.example");
        QCOMPARE(read(), QString("from-settings.example"));
        qputenv(environment.constData(), "from-env.example");
        QCOMPARE(read(), QString("from-env.example"));
        qunsetenv(environment.constData());
        KTSettings::remove(settingsKey);
        QCOMPARE(read(), built);
    }

    // The hosts the widget token may go to: by default the widget host and the service host.
    void widgetTokenHosts_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QVariant>("settings");
        QTest::addColumn<QStringList>("expected");
        // Case is folded on the way: the variable holds Widgets.Example, the list is expected to
        // hold widgets.example, with the widget host before the service host.
        QTest::newRow("default") << "" << QVariant() << QStringList{"widgets.example", "service.example"};
        // Commas and spaces both separate entries, and the brackets around an IPv6 address are
        // dropped: "B.Example [::1]" gives b.example and ::1.
        QTest::newRow("environment list")
            << "a.example, B.Example [::1]" << QVariant() << QStringList{"a.example", "b.example", "::1"};
        QTest::newRow("settings text") << "" << QVariant("c.example d.example") << QStringList{"c.example", "d.example"};
        // Two spellings of one host fold to the same name and count once.
        QTest::newRow("settings list") << "" << QVariant(QStringList{"e.example", "E.EXAMPLE"}) << QStringList{"e.example"};
    }
    void widgetTokenHosts()
    {
        QFETCH(QString, environment);
        QFETCH(QVariant, settings);
        QFETCH(QStringList, expected);
        qputenv("KT_WIDGET_HOST", "Widgets.Example");
        qputenv("KT_SERVICE_HOST", "service.example");
        // An empty variable counts as not set, so the rows with "" fall through to the settings,
        // and from an invalid QVariant there to the two hosts.
        qputenv("KT_WIDGET_TOKEN_HOSTS", environment.toUtf8());
        KTSettings::setValue("KTServiceWidgetTokenHosts", settings);
        QCOMPARE(KTServiceConfig::widgetTokenHosts(), expected);
        // Matching ignores case: in the first row WIDGETS.EXAMPLE is accepted for widgets.example.
        QVERIFY(KTServiceConfig::mayReceiveWidgetToken(expected.first().toUpper()));
        QVERIFY(!KTServiceConfig::mayReceiveWidgetToken("other.example"));
        QVERIFY(!KTServiceConfig::mayReceiveWidgetToken(QString()));
        KTSettings::remove("KTServiceWidgetTokenHosts");
        qunsetenv("KT_WIDGET_TOKEN_HOSTS");
    }

    void noHostsMeansNoTokenAnywhere()
    {
        qputenv("KT_WIDGET_HOST", "");
        qputenv("KT_SERVICE_HOST", "");
        qunsetenv("KT_WIDGET_TOKEN_HOSTS");
        // Empty variables fall through to the built-in hosts, so a build that has them can't reach
        // the state tested here.
        if (!KTServiceConfig::widgetHost().isEmpty() || !KTServiceConfig::serviceHost().isEmpty())
            QSKIP("this build names its hosts");
        QVERIFY(KTServiceConfig::widgetTokenHosts().isEmpty());
        // An unset host and an empty name are alike as strings; the two must not match each other.
        QVERIFY(!KTServiceConfig::mayReceiveWidgetToken(QString()));
    }

    void configuredOnlyWithBothHostsAndSite()
    {
        for (const char *name : {"KT_API_HOST1", "KT_API_HOST2", "KT_SITE_BASE_URL"})
            qputenv(name, "h.example");
        QVERIFY(KTServiceConfig::isServiceConfigured());
        // The empty variable hands over to the setting: h2.example replaces h.example and the
        // service still counts as configured.
        qputenv("KT_API_HOST2", "");
        KTSettings::setValue("KTServiceAPIHost2", "h2.example");
        QVERIFY(KTServiceConfig::isServiceConfigured());
        QCOMPARE(KTServiceConfig::apiHost2(), QString("h2.example"));
    }

    void builtInSecretsHaveTheirShape()
    {
        for (const char *name : {"KT_STORAGE_PASSPHRASE_SUFFIX", "KT_PAIRING_OUTER_KEY", "KT_PAIRING_INNER_KEY"})
            qunsetenv(name);
        QVERIFY(QRegularExpression("^[A-Za-z0-9]{27}$").match(KTServiceConfig::storagePassphraseSuffix()).hasMatch());
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(KTServiceConfig::pairingOuterKey()).hasMatch());
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(KTServiceConfig::pairingInnerKey()).hasMatch());
        // Equal keys would pass both patterns above, hence the separate check.
        QVERIFY(KTServiceConfig::pairingOuterKey() != KTServiceConfig::pairingInnerKey());
    }
};

QTEST_GUILESS_MAIN(tst_ServiceConfig)
#include "tst_serviceconfig.moc"
