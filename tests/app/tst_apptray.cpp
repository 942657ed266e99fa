// The tray icon and its status menu as the desktop's tray host sees them: the menu read over the
// menu protocol after the host announced its opening, the icon's colour per phone state.
#include "AppDelegate.h"
#include "KTAppScriptedPhone.h"
#include "KTTestTray.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QImage>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

class tst_AppTray : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTTestStatusNotifierWatcher watcher;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;

    QStringList entries()
    {
        const QStringList items = watcher.items();
        if (items.isEmpty())
            return {QStringLiteral("no tray item")};
        KTTestDBusMenu menu(items.last());
        QString error;
        if (!menu.open(&error))
            return {QStringLiteral("error: ") + error};
        QStringList result = menu.labels();
        result.removeAll(QStringLiteral("-"));
        return result;
    }
    KTTestDBusMenu openMenu()
    {
        KTTestDBusMenu menu(watcher.items().isEmpty() ? QString() : watcher.items().last());
        menu.open();
        return menu;
    }
    // The colour of the icon's solid pixels.
    QColor iconColour() const
    {
        const QImage image = delegate->statusTrayIcon()->icon().pixmap(QSize(48, 48)).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    return QColor(image.pixel(x, y));
        return QColor();
    }
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(watcher.start());
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
    }

    void init()
    {
        KTAppTest::signOutAndStopSIP();
        phone.forgetStack();
        QVERIFY(standIn.setFault("primary", 0, "none"));
        // The icon registers asynchronously: the item of the program made here, not an earlier one's.
        const qsizetype trayItems = watcher.items().size();
        delegate = new AppDelegate;
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.items().size() > trayItems, 20000);
        QVERIFY(delegate->statusTrayIcon()->isVisible());
    }

    void cleanup()
    {
        delete delegate;
        delegate = nullptr;
        SIPManager::instance()->stop();
        KTAppTest::deleteTopLevelWidgets();
    }

    void signedOutMenu()
    {
        const QStringList signedOut{"Pair Account\u2026", "Settings\u2026", "About Keltrano Voice",
                                    "Quit Keltrano Voice", "Version 5.1.7 (106)"};
        QCOMPARE(entries(), signedOut);
        QCOMPARE(iconColour().rgb(), QColor(Qt::white).rgb());

        // A click on the icon while not signed in opens the pairing window.
        QTRY_VERIFY(delegate->pairingWindow());
        delegate->pairingWindow()->close();
        QTRY_VERIFY(!delegate->pairingWindow());
        QDBusMessage activate = QDBusMessage::createMethodCall(watcher.items().last(),
                                                               QStringLiteral("/StatusNotifierItem"),
                                                               QStringLiteral("org.kde.StatusNotifierItem"),
                                                               QStringLiteral("Activate"));
        activate.setArguments({10, 10});
        QDBusConnection::sessionBus().asyncCall(activate);
        QTRY_VERIFY(delegate->pairingWindow() && delegate->pairingWindow()->isVisible());
        delegate->pairingWindow()->close();

        // Paired, but the session is not set up yet (the configuration is on its way).
        QVERIFY(KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(5060)));
        QVERIFY(standIn.holdAt("primary", 3022, "configuration", 0));
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));
        KTLoginManager::instance()->fetchSIPCredentials();
        QTRY_VERIFY_WITH_TIMEOUT(standIn.heldAt("configuration") >= 1, 20000);
        QVERIFY(KTLoginManager::instance()->isLoggedIn());
        QVERIFY(!delegate->isSessionActive());
        QCOMPARE(entries(), signedOut);

        // "Pair Account…" opens the pairing window.
        KTTestDBusMenu menu = openMenu();
        QVERIFY(menu.click(QStringLiteral("Pair Account\u2026")));
        QTRY_VERIFY(delegate->pairingWindow() && delegate->pairingWindow()->isVisible());
        QVERIFY(standIn.setFault("primary", 3022, "none"));
        QVERIFY(standIn.release("configuration"));
    }

    // The About box is wide enough for its own title (a title bar's bold, larger font and buttons).
    void aboutBoxKeepsItsTitle()
    {
        int width = 0;
        QString title;
        int titleAdvance = 0;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (!box || !box->isVisible())
                    continue;
                title = box->windowTitle();
                width = box->width();
                QFont bold = box->font();
                bold.setBold(true);
                titleAdvance = QFontMetrics(bold).horizontalAdvance(title);
                box->accept();
            }
        });
        poll.start();
        delegate->showAboutBox();
        QCOMPARE(title, QString("About Keltrano Voice"));
        QVERIFY2(width >= titleAdvance + 150, qPrintable(QString("%1 < %2 + 150").arg(width).arg(titleAdvance)));
    }

    void accountWithoutPhone()
    {
        QVERIFY(phone.signIn(standIn, delegate, false));
        const QStringList expected{"Keltrano Desktop", "Search Screens and Actions\u2026", "Contacts", "Chat",
                                   "Call Intelligence", "Appointments", "Video", "Browser", "New Browser Window",
                                   "Calendar", "Help", "Settings\u2026", "About Keltrano Voice", "Unpair Account",
                                   "Quit Keltrano Voice", "Version 5.1.7 (106)"};
        QCOMPARE(entries(), expected);
        KTTestDBusMenu menu = openMenu();
        QCOMPARE(menu.find("Contacts")->shortcut, (QStringList{"Control", "2"}));
        QCOMPARE(menu.find("Video")->shortcut, (QStringList{"Control", "7"}));
        QVERIFY(menu.find("Copy My Booking Link"));
        QVERIFY(menu.find("Keltrano Documentation"));
        // No SIP stack was built for it.
        QVERIFY(!phone.backend);
        QCOMPARE(iconColour().rgb(), QColor(Qt::white).rgb());
    }

    // The call states the menu and the icon follow.
    void callStates_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("onCallView");
        QTest::addColumn<QColor>("colour");
        const QColor registered(255, 204, 0);
        const QColor inCall = QColor::fromRgbF(0.498f, 0.722f, 0.137f);
        QTest::newRow("registered, no call") << "none" << false << registered;
        QTest::newRow("calling (2)") << "calling" << true << registered;
        QTest::newRow("connected (4)") << "connected" << true << inCall;
        QTest::newRow("held (5)") << "held" << true << registered;
    }

    void callStates()
    {
        QFETCH(QString, step);
        QFETCH(bool, onCallView);
        QFETCH(QColor, colour);
        QVERIFY(phone.signIn(standIn, delegate, true));
        QVERIFY(phone.registerPhone());
        SIPManager *sip = SIPManager::instance();
        if (step != QLatin1String("none")) {
            sip->makeCall(QStringLiteral("2000"));
            QTRY_COMPARE(sip->calls().size(), 1);
            const int id = sip->calls().first().callId;
            if (step != QLatin1String("calling")) {
                phone.backend->events()->callStateChanged(id, SIPCallPhase::Connected, 0, QString());
                QTRY_COMPARE(sip->calls().first().state, int(SIPCallInfo::Connected));
            }
            if (step == QLatin1String("held")) {
                sip->holdCall(id);
                QTRY_COMPARE(sip->calls().first().state, int(SIPCallInfo::OnHold));
            }
        }
        // The icon is redrawn by the call handling on each change; here it is asked for directly.
        delegate->updateTrayIcon();
        const QStringList menu = entries();
        QVERIFY(menu.contains(QStringLiteral("Place a Call\u2026")));
        QCOMPARE(menu.contains(QStringLiteral("On Call View")), onCallView);
        QCOMPARE(iconColour().rgb(), colour.rgb());
    }

    void trayMenuQuitStopsSIP()
    {
        QVERIFY(phone.signIn(standIn, delegate, true));
        QVERIFY(phone.registerPhone());
        KTTestDBusMenu menu = openMenu();
        QVERIFY(!SIPManager::instance()->isDestroyed());
        // The entry quits the application (its event loop ends), and the application's end stops
        // SIP: SIP runs on while a quit only asks its windows.
        QString error;
        bool clicked = false;
        QTimer::singleShot(0, qApp, [&] { clicked = menu.click(QStringLiteral("Quit Keltrano Voice"), &error); });
        // A quit that never comes must not hang the test.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        connect(&giveUp, &QTimer::timeout, qApp, &QCoreApplication::quit);
        giveUp.start(30000);
        QCoreApplication::exec();
        QVERIFY2(clicked, qPrintable(error));
        QVERIFY2(giveUp.isActive(), "the tray's Quit did not quit the application");
        QVERIFY(SIPManager::instance()->isDestroyed());
    }
};

KT_TEST_MAIN_XVFB(tst_AppTray)
#include "tst_apptray.moc"
