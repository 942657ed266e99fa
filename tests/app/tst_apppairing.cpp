#include "AppDelegate.h"
#include "KTAccountStandIn.h"
#include "KTAppTestWorld.h"
#include "KTLoginTestAccess.h"
#include "KTTestCertificates.h"
#include "KTDesktop.h"
#include "KTLoginManager.h"
#include "KTPaths.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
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

    // Goes by title over the whole application instead of asking the delegate, so a second window
    // the delegate no longer points to is counted too. A closed window still waiting for its
    // deletion is not.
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

    void pairingFailures_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("lead");
        QTest::addColumn<QString>("detail");
        // With an empty lead the alert's text has to equal the detail exactly.
        QTest::newRow("wrong code") << "stand-in" << "999999" << "" << "HTTP error 404";
        QTest::newRow("connection refused") << "refused" << "246810" << "Could not reach the service." << "refused";
        // An empty detail is contained in any text, so this row checks the lead and that something
        // follows it, not the wording.
        QTest::newRow("certificate not trusted") << "untrusted" << "246810"
                                                 << "The service's certificate could not be verified." << "";
    }

    // A pairing that fails says why, in words a person understands first, and leaves the pairing
    // window with the code as typed, under the alert, to correct or try again.
    void pairingFailures()
    {
        QFETCH(QString, site);
        QFETCH(QString, code);
        QFETCH(QString, lead);
        QFETCH(QString, detail);
        QVERIFY(!KTLoginManager::instance()->isLoggedIn());
        // This is a reference into the login manager itself. Assigning to it below sends the
        // program to another server, and the old address has to be put back because the manager
        // outlives this slot.
        QString &siteBase = KTLoginManagerTestAccess::d(KTLoginManager::instance())->siteBaseURL;
        const QString standInSite = siteBase;
        // Declared before the server process, so the folder with the certificate files is removed
        // after the process object is gone.
        QTemporaryDir dir;
        KTTestCertificates untrusted;
        QProcess server;
        if (site == "refused") {
            QVERIFY(standIn.setFault("primary", 443, "down"));
        } else if (site == "untrusted") {
            // A server whose certificate (from a CA this process does not trust) names the address.
            QVERIFY(untrusted.create(dir.path(), {"127.0.0.1"}));
            // Port 0 lets the system pick a free port. The script prints the one it got, and the
            // address is built from that line below.
            server.start("node", {"-e", QString("const fs=require('fs');require('https').createServer({cert:fs."
                                                "readFileSync('%1'),key:fs.readFileSync('%2')},(q,r)=>r.end('{}'))"
                                                ".listen(0,'127.0.0.1',function(){console.log(this.address().port)});")
                                            .arg(untrusted.certPath(), untrusted.keyPath())});
            QVERIFY(server.waitForReadyRead(10000));
            siteBase = "https://127.0.0.1:" + QString::fromLatin1(server.readLine()).trimmed();
        }
        {
            AppDelegate delegate;
            KTAppTest::MessageBoxAnswerer answerer;
            delegate.showPairingPopover();
            QPointer<QWidget> first = delegate.pairingWindow();
            auto *field = first->findChild<QLineEdit *>();
            QTest::keyClicks(field, code);
            QTest::keyClick(field, Qt::Key_Return);
            QTRY_COMPARE_WITH_TIMEOUT(answerer.titles(), QStringList{"Login Failed"}, 15000);
            const QString text = answerer.seen.first().text;
            // For the refused connection the text has to be "Could not reach the service.", a
            // blank line, and then more that contains "refused" in upper or lower case.
            if (lead.isEmpty())
                QCOMPARE(text, detail);
            else
                QVERIFY2(text.startsWith(lead + "\n\n") && text.size() > lead.size() + 2
                             && text.contains(detail, Qt::CaseInsensitive),
                         qPrintable(text));
            QCOMPARE(answerer.seen.first().format, Qt::PlainText);
            // One pairing window, the code still in it, the alert over it.
            QTRY_COMPARE(visiblePairingWindows(), 1);
            // Asked for anew, because the window under the alert need not be the one the code was
            // typed into.
            QWidget *window = delegate.pairingWindow();
            QVERIFY(window && window->isVisible());
            QCOMPARE(window->findChild<QLineEdit *>()->text(), code);
            QCOMPARE(answerer.seen.first().parent.data(), window);
            // Gives a second alert time to appear; the list compared next still has to hold just
            // one.
            QTest::qWait(300);
            QCOMPARE(answerer.titles(), QStringList{"Login Failed"});
            QVERIFY(!KTLoginManager::instance()->isLoggedIn());
            window->close();
            QTRY_VERIFY(!delegate.pairingWindow());
        }
        siteBase = standInSite;
        // Also lifts the "down" fault, so the next row and the later slots find the service up.
        QVERIFY(standIn.reset());
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished();
        }
    }

    void firstLaunchPairsByCode()
    {
        QVERIFY(!KTLoginManager::instance()->isLoggedIn());
        AppDelegate delegate;
        delegate.handleArguments({"keltrano-voice"});
        // No event loop turn lies between this call and the check below, so the delayed window
        // cannot be there yet.
        delegate.applicationDidFinishLaunching();
        // The window comes half a second after launch.
        QVERIFY(!delegate.pairingWindow());
        QTRY_VERIFY_WITH_TIMEOUT(delegate.pairingWindow(), 20000);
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
        // The QPointer turns null when the window is deleted, so this waits for its deletion and
        // not just for it to hide.
        QTRY_VERIFY(!window);
        Q_EMIT KTDesktop::instance()->notificationActivated("any", "default");
        QVERIFY(delegate.pairingWindow() && delegate.pairingWindow()->isVisible());
        QCOMPARE(visiblePairingWindows(), 1);
        delegate.pairingWindow()->close();
        // Comes right after close() with no event loop turn in between, so the delegate has to
        // show a window even if the closed one is not yet deleted.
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
        // The window may be hidden or already deleted, so the pointer is tested before it is used.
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
        // Drops the requests recorded while pairing; their "pair=1" would fail the loop below.
        QVERIFY(standIn.reset());
        QSignalSpy credentials(KTLoginManager::instance(), &KTLoginManager::didReceiveSIPCredentials);
        // This is a check as well: Qt Test fails the slot when the expected message does not come.
        QTest::ignoreMessage(QtInfoMsg, "[AppDelegate] User already logged in, fetching SIP credentials");
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QVERIFY(!delegate.pairingWindow());
        QTRY_VERIFY_WITH_TIMEOUT(credentials.count() >= 1, 15000);
        // Over an empty list the loop below would pass without checking anything, so a request has
        // to be there first.
        QTRY_VERIFY_WITH_TIMEOUT(!standIn.requests("primary", 3022).isEmpty(), 20000);
        for (const QJsonValue &r : standIn.requests("primary", 3022))
            QVERIFY2(!r["url"].toString().contains("pair=1"), qPrintable(r["url"].toString()));
    }

    void logoutForgetsTheWidgetToken()
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        // The file was written in the first launch. Without this check the wait after logout()
        // could pass with nothing deleted.
        QVERIFY(QFileInfo::exists(KTPaths::dataFilePath("widget_token.dat")));
        KTLoginManager::instance()->logout();
        QTRY_VERIFY(!QFileInfo::exists(KTPaths::dataFilePath("widget_token.dat")));
        QVERIFY(!QFileInfo::exists(KTPaths::dataFilePath("auth.dat")));
    }
};

QTEST_MAIN(tst_AppPairing)
#include "tst_apppairing.moc"
