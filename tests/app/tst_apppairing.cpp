#include "AppDelegate.h"
#include "KTAccountStandIn.h"
#include "KTDesktop.h"
#include "KTLoginManager.h"
#include "KTPaths.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// The first start of a new user: the pairing window, a code typed, the device paired against the
// stand-in's demo account; the next launch goes straight to the credentials.
class tst_AppPairing : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    static inline const char *kWidgetKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

    int tokenRequests()
    {
        int n = 0;
        for (const QJsonValue &r : standIn.requests("primary", 3022))
            n += r["url"].toString().startsWith("/token") ? 1 : 0;
        return n;
    }

    static int visiblePairingWindows()
    {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += (w->isVisible() && w->windowTitle() == QLatin1String("Pair Account")) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion("5.1.7");
        const QString seed = KTTestStandIn::sourceDir() + "/standin/demo-seed.json";
        qputenv("KT_WIDGET_SIGNING_KEY", kWidgetKey);
        QVERIFY2(standIn.start({"account", "widgettoken"}, {"--seed", seed, "--widget-signing-key", kWidgetKey,
                                                             "--pairing-outer-key",
                                             QString::fromLatin1(KTAccountStandIn::kOuterKey),
                                             "--pairing-inner-key", QString::fromLatin1(KTAccountStandIn::kInnerKey)}),
                 qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        qputenv("KT_SITE_BASE_URL", ("https://" + standIn.primaryHost()).toUtf8());
        qputenv("KT_WEB_BASE_URL1", ("https://" + standIn.primaryHost()).toUtf8());
        qputenv("KT_WEB_BASE_URL2", ("https://" + standIn.secondaryHost()).toUtf8());
        qputenv("KT_PAIRING_OUTER_KEY", KTAccountStandIn::kOuterKey);
        qputenv("KT_PAIRING_INNER_KEY", KTAccountStandIn::kInnerKey);
    }

    void firstLaunchPairsByCode()
    {
        QVERIFY(!KTLoginManager::instance()->isLoggedIn());
        AppDelegate delegate;
        delegate.handleArguments({"keltrano-voice"});
        delegate.applicationDidFinishLaunching();
        // The window comes half a second after launch.
        QVERIFY(!delegate.pairingWindow());
        QTRY_VERIFY_WITH_TIMEOUT(delegate.pairingWindow(), 3000);
        QPointer<QWidget> window = delegate.pairingWindow();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QString("Pair Account"));
        QCOMPARE(window->size(), QSize(400, 380));
        // A title and a close button, no minimise or maximise.
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        // Closed, then brought forward again by a click on a notification and by a second start;
        // there is never more than one.
        window->close();
        QTRY_VERIFY(!window);
        Q_EMIT KTDesktop::instance()->notificationActivated("any", "default");
        QVERIFY(delegate.pairingWindow() && delegate.pairingWindow()->isVisible());
        QCOMPARE(visiblePairingWindows(), 1);
        delegate.pairingWindow()->close();
        delegate.handleArguments({"keltrano-voice"});
        QVERIFY(delegate.pairingWindow() && delegate.pairingWindow()->isVisible());
        QCOMPARE(visiblePairingWindows(), 1);
        window = delegate.pairingWindow();

        QSignalSpy credentials(KTLoginManager::instance(), &KTLoginManager::didReceiveSIPCredentials);
        auto *field = window->findChild<QLineEdit *>();
        QVERIFY(field);
        QTest::keyClicks(field, "246810");
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(credentials.count(), 1, 15000);
        const QVariantMap sip = credentials.at(0).at(0).toMap().value("sip").toMap();
        QCOMPARE(sip.value("username").toString(), QString("demo201"));
        QVERIFY(QFileInfo::exists(KTPaths::dataFilePath("auth.dat")));
        QVERIFY(QFileInfo::exists(KTPaths::dataFilePath("credentials.dat")));
        QTRY_VERIFY(!window || !window->isVisible());

        // What the service saw: the code exchanged, then the configuration fetched with pairing on.
        bool sawPairedFetch = false;
        for (const QJsonValue &r : standIn.requests("primary", 3022))
            sawPairedFetch = sawPairedFetch || r["url"].toString().contains("pair=1");
        QVERIFY(sawPairedFetch);

        // Paired: the widget token is fetched ahead of its first use and kept for the account.
        QTRY_COMPARE_WITH_TIMEOUT(tokenRequests(), 1, 10000);
        QTRY_VERIFY(QFileInfo::exists(KTPaths::dataFilePath("widget_token.dat")));
    }

    void nextLaunchFetchesCredentialsWithoutPairingWindow()
    {
        QVERIFY(KTLoginManager::instance()->isLoggedIn());
        QVERIFY(standIn.reset());
        QSignalSpy credentials(KTLoginManager::instance(), &KTLoginManager::didReceiveSIPCredentials);
        QTest::ignoreMessage(QtInfoMsg, "[AppDelegate] User already logged in, fetching SIP credentials");
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QVERIFY(!delegate.pairingWindow());
        QTRY_VERIFY_WITH_TIMEOUT(credentials.count() >= 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!standIn.requests("primary", 3022).isEmpty(), 5000);
        for (const QJsonValue &r : standIn.requests("primary", 3022))
            QVERIFY2(!r["url"].toString().contains("pair=1"), qPrintable(r["url"].toString()));
    }

    void logoutForgetsTheWidgetToken()
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QVERIFY(QFileInfo::exists(KTPaths::dataFilePath("widget_token.dat")));
        KTLoginManager::instance()->logout();
        QTRY_VERIFY(!QFileInfo::exists(KTPaths::dataFilePath("widget_token.dat")));
        QVERIFY(!QFileInfo::exists(KTPaths::dataFilePath("auth.dat")));
    }
};

QTEST_MAIN(tst_AppPairing)
#include "tst_apppairing.moc"
