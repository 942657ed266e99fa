// A new user's whole road on a real window system: pairing by the browser, registration at a
// digest registrar, the tray menu over the desktop's menu protocol, unpairing, pairing by code and
// quitting from the tray while the event loop runs.
#include "AppDelegate.h"
#include "CallHistory.h"
#include "CallHistoryManager.h"
#include "KTAppTestWorld.h"
#include "KTDesktop.h"
#include "KTLogCapture.h"
#include "KTSingleInstance.h"
#include "KTTestDesktopServices.h"
#include "KTTestTray.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QApplication>
#include <QDesktopServices>
#include <QRegularExpression>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrlQuery>

// Stands in for the user's browser: records what the program opens.
class BrowserRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

// A single slot walks the whole road because each step starts from what the one before it left:
// the paired account, the registrar's log and the recorded requests are not reset in between.
class tst_AppMainRoad : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    SippProcess registrar;
    KTTestStatusNotifierWatcher watcher;
    KTTestNotificationServer notifications;
    BrowserRecorder browser;

    static const QRegularExpression &expiresZero()
    {
        // Takes both ways a REGISTER asks for removal: a header line "Expires: 0" or a Contact
        // parameter ";expires=0". The line end and the \b keep longer numbers out, so "Expires:
        // 3600" does not match.
        static const QRegularExpression re(QStringLiteral("(?im)^expires:\\s*0\\s*$|;expires=0\\b"));
        return re;
    }
    static const QRegularExpression &digest()
    {
        // The dot does not cross line ends here, so the user name has to stand on the
        // Authorization line itself. A REGISTER sent without credentials does not match.
        static const QRegularExpression re(QStringLiteral("(?i)Authorization:\\s*Digest .*username=\"1001\""));
        return re;
    }
    // Counts over the registrar's whole log, so the number grows through the test: 1 after the
    // unpairing, 2 after the quit.
    int unregisters() const
    {
        int n = 0;
        for (const QString &m : registrar.messagesStartingWith(QStringLiteral("REGISTER")))
            n += m.contains(expiresZero()) ? 1 : 0;
        return n;
    }
    // An un-REGISTER can carry a digest too, so those with an expiry of 0 are left out. This count
    // also runs over the whole log: 1 after the browser pairing, 2 after the pairing by code.
    int authorisedRegisters() const
    {
        int n = 0;
        for (const QString &m : registrar.messagesStartingWith(QStringLiteral("REGISTER")))
            n += (m.contains(digest()) && !m.contains(expiresZero())) ? 1 : 0;
        return n;
    }
    // Gives an empty string while no tray item is registered, which lets the test poll it until
    // the icon is up.
    QString trayService() const
    {
        const QStringList items = watcher.items();
        return items.isEmpty() ? QString() : items.last();
    }
    // A menu that fails to open comes back as one "error: ..." entry, so a comparison with the
    // expected list fails and prints the reason. Entries reading "-" are dropped and the rest keep
    // their order.
    QStringList menuEntries(KTTestDBusMenu &menu)
    {
        QString error;
        if (!menu.open(&error))
            return {QStringLiteral("error: ") + error};
        QStringList entries = menu.labels();
        entries.removeAll(QStringLiteral("-"));
        return entries;
    }

    // The sign-in page as a browser works it: the form posted, the redirect read, not followed.
    QString signInAndReadRedirect(const QUrl &page)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(page);
        // The redirect leads to the program's own link scheme, not to a web page. With the manual
        // policy the 302 stays the final reply and its Location header can be read.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        QNetworkReply *reply = network.post(request, QByteArrayLiteral("callback=keltrano-voice"));
        QSignalSpy done(reply, &QNetworkReply::finished);
        // The spy exists before the event loop runs, so the finish cannot slip by. A timeout gives
        // an empty string, as does a status other than 302, and the caller's startsWith() check
        // then fails.
        if (!done.wait(10000))
            return {};
        reply->deleteLater();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 302)
            return {};
        return QString::fromUtf8(reply->rawHeader("Location"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The tray host must be there before the program's first tray icon.
        QVERIFY(watcher.start());
        QVERIFY(notifications.start());
        KTDesktop::setReplyTimeout(1000);
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
        QVERIFY(registrar.start(QStringLiteral("server.xml")));
        // The account's SIP profile names the registrar's port, so the registrar has to be running
        // before the account is seeded.
        QVERIFY(KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(registrar.port())));
        SIPLinphoneBackend::setUseSoundFiles(true);
        // From here QDesktopServices::openUrl() hands https links to browser.open(). The handler
        // holds for the whole process until cleanupTestCase() takes it off.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        QApplication::setApplicationVersion(QStringLiteral("5.1.7"));
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // A failed check ends the slot before its quit step, so SIP is stopped here as well.
        SIPManager::instance()->stop();
    }

    void newUserPairsRegistersUnpairsAndQuits()
    {
        // Both captures start before the program's objects are made, since the last checks search
        // what was written during the run for the token, the code and the passcode.
        KTLogCapture log;
        KTAppTest::StdoutCapture output;
        QVERIFY(!KTLoginManager::instance()->isLoggedIn());

        // As the program entry builds them.
        KTSingleInstance singleInstance;
        // Has to be started before the second process below, which finds this instance, passes its
        // arguments over and exits.
        QVERIFY(singleInstance.start({QStringLiteral("keltrano-voice")}));
        AppDelegate delegate;
        connect(&singleInstance, &KTSingleInstance::argumentsReceived, &delegate, &AppDelegate::handleArguments);
        delegate.handleArguments({QStringLiteral("keltrano-voice")});
        // Fires at the first turn of the event loop, inside the wait below, as it would once a
        // program has entered exec().
        QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);

        // Not paired: the tray is up with the signed-out menu, the pairing window comes after 500 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!trayService().isEmpty(), 20000);
        QVERIFY(delegate.statusTrayIcon()->isVisible());
        QVERIFY(!delegate.pairingWindow());
        QTRY_VERIFY_WITH_TIMEOUT(delegate.pairingWindow() && delegate.pairingWindow()->isVisible(), 20000);
        // Needs the tray's service name, so it is made after the icon is up. The same object then
        // serves the later menu checks, signed in and signed out.
        KTTestDBusMenu menu(trayService());
        const QStringList signedOut{QStringLiteral("Pair Account\u2026"), QStringLiteral("Settings\u2026"),
                                    QStringLiteral("About Keltrano Voice"), QStringLiteral("Quit Keltrano Voice"),
                                    QStringLiteral("Version 5.1.7 (106)")};
        QCOMPARE(menuEntries(menu), signedOut);
        QVERIFY(!menu.find(QStringLiteral("Version 5.1.7 (106)"))->enabled);

        // The browser road: the sign-in page opens with the callback, the browser hands the
        // program's link to a second start, which passes it over and ends.
        auto *login = delegate.pairingWindow()->findChild<QPushButton *>();
        QVERIFY(login);
        QCOMPARE(login->text(), QStringLiteral("Log In to Activate"));
        login->click();
        QTRY_COMPARE(browser.opened.size(), 1);
        const QUrl page = browser.opened.first();
        QCOMPARE(page.host(), standIn.primaryHost());
        QCOMPARE(QUrlQuery(page).queryItemValue(QStringLiteral("callback")), QStringLiteral("keltrano-voice"));
        const QString callback = signInAndReadRedirect(page);
        QVERIFY2(callback.startsWith(QLatin1String("keltrano-voice://auth?code=")), qPrintable(callback));
        QProcess secondStart;
        secondStart.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        secondStart.setProcessEnvironment(environment);
        secondStart.start(qEnvironmentVariable("KT_BINARY_DIR") + QStringLiteral("/src/keltrano-voice"), {callback});
        // qWaitFor() keeps this process's event loop turning, which it needs to take the link
        // over. QProcess::waitForFinished() would block that loop while the second start is trying
        // to reach it.
        QVERIFY(QTest::qWaitFor([&] { return secondStart.state() == QProcess::NotRunning; }, 15000));
        QCOMPARE(secondStart.exitCode(), 0);
        const QString secondOutput = QString::fromLocal8Bit(secondStart.readAll());
        QVERIFY2(secondOutput.contains(QLatin1String("Another instance is running")), qPrintable(secondOutput));

        // Paired with pairing on, registered with a digest the registrar verified.
        QTRY_VERIFY_WITH_TIMEOUT(delegate.isSessionActive(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(SIPManager::instance()->registrationState(), 2, 15000);
        QVERIFY(KTAppTest::requestsTo(standIn, QStringLiteral("pair=1")) >= 1);
        QTRY_VERIFY(!delegate.pairingWindow());
        QTRY_COMPARE(authorisedRegisters(), 1);
        // The registrar's log has what it sent only after it sent it.
        QTRY_VERIFY(registrar.messagesStartingWith(QStringLiteral("SIP/2.0 200"), false).size() >= 1);
        const QString summary = output.text();
        QVERIFY(summary.contains(QLatin1String("=== SIP CONNECTION INFO ===")));
        QVERIFY(summary.contains(QLatin1String("Passcode:        [PRESENT]\n")));
        QVERIFY(summary.contains(QLatin1String("Username:        1001\n")));
        QVERIFY(summary.contains(QLatin1String("Extension:       1001\n")));

        // The signed-in menu.
        QStringList signedIn = menuEntries(menu);
        for (const char *entry : {"Place a Call\u2026", "Extensions", "Keltrano Desktop", "Voicemail", "Contacts",
                                  "Chat", "Call History", "Call Intelligence", "Appointments", "Video", "Browser",
                                  "New Browser Window", "Calendar", "Help", "Unpair Account"})
            QVERIFY2(signedIn.contains(QString::fromUtf8(entry)), entry);
        QVERIFY(!signedIn.contains(QStringLiteral("Pair Account\u2026")));
        // This entry goes with a running call and is looked for again once the call is answered.
        QVERIFY(!signedIn.contains(QStringLiteral("On Call View")));
        QCOMPARE(menu.find(QStringLiteral("Place a Call\u2026"))->shortcut,
                 (QStringList{QStringLiteral("Control"), QStringLiteral("D")}));
        QCOMPARE(menu.find(QStringLiteral("Quit Keltrano Voice"))->shortcut,
                 (QStringList{QStringLiteral("Control"), QStringLiteral("Q")}));

        // A call rings in, is answered from its notification and ended by the caller 3 s later
        // (3 s on the call log's clock, which stands still otherwise). No audio server runs.
        const QString firstRegister = registrar.messagesStartingWith(QStringLiteral("REGISTER")).value(0);
        // The Via of the program's own REGISTER gives the host and port of its SIP side, and the
        // caller rings there directly, not through the registrar. With an empty log the string is
        // empty and the next check fails.
        const auto via = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+:\\d+)")).match(firstRegister);
        QVERIFY(via.hasMatch());
        const QDateTime clockBase = QDateTime::currentDateTimeUtc();
        qint64 clockOffset = 0;
        // The lambda holds both locals by reference: time stands at clockBase until clockOffset
        // changes, and the clock has to be put back before this slot returns.
        CallHistory::setClock([&] { return clockBase.addSecs(clockOffset); });
        QSignalSpy callStates(SIPManager::instance(), &SIPManager::callStateChanged);
        SippProcess caller;
        // SIPp places one call (-m 1), pauses for 3000 ms (-d) and fills the scenario's
        // caller_user and caller_name from the -key pairs.
        QVERIFY(caller.start(QStringLiteral("caller-bye.xml"),
                             {via.captured(1), QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-key"),
                              QStringLiteral("caller_user"), QStringLiteral("5551110001"), QStringLiteral("-key"),
                              QStringLiteral("caller_name"), QStringLiteral("Far End"), QStringLiteral("-d"),
                              QStringLiteral("3000")}));
        QTRY_VERIFY_WITH_TIMEOUT(!notifications.calls().isEmpty(), 20000);
        const KTTestNotificationServer::Call ringing = notifications.calls().first();
        QCOMPARE(ringing.summary, QStringLiteral("Incoming Call"));
        QVERIFY(ringing.actions.join(QLatin1Char(',')).contains(QLatin1String("answer,Answer,decline,Decline")));
        QTRY_COMPARE(KTAppTest::requestsTo(standIn, QStringLiteral("/apps.php/voice/CNAM/"), 443), 1);
        QCOMPARE(KTAppTest::requestsTo(standIn, QStringLiteral("/5551110001"), 443), 1);
        // Plays the user's click on Answer. The id has to be that of the ringing notification, or
        // the call is not answered and the next wait times out.
        notifications.emitActionInvoked(1, QStringLiteral("answer"));
        QVERIFY(waitForCallState(callStates, SIPCallInfo::Connected));
        // One 200 so far, the answer to the INVITE; the reply to the caller's BYE comes after its
        // pause.
        QTRY_COMPARE(caller.messagesStartingWith(QStringLiteral("SIP/2.0 200")).size(), 1);
        // The tray icon takes the call's green.
        const QImage trayImage = delegate.statusTrayIcon()->icon().pixmap(32, 32).toImage();
        QColor tint;
        // Takes the first fully opaque pixel, row by row, and passes over the half-transparent
        // edges. Both conditions test tint, so a hit ends the outer loop too. With no such pixel
        // tint stays invalid, reads as 0 in each channel, and the comparison fails.
        for (int y = 0; y < trayImage.height() && !tint.isValid(); ++y)
            for (int x = 0; x < trayImage.width() && !tint.isValid(); ++x)
                if (qAlpha(trayImage.pixel(x, y)) == 255)
                    tint = trayImage.pixelColor(x, y);
        // In 8 bits this is 127, 184 and 35 (0.498, 0.722 and 0.137 times 255). The margin of 2
        // per channel leaves room for rounding when the icon is drawn.
        const QColor green = QColor::fromRgbF(0.498f, 0.722f, 0.137f);
        QVERIFY2(qAbs(tint.red() - green.red()) <= 2 && qAbs(tint.green() - green.green()) <= 2
                     && qAbs(tint.blue() - green.blue()) <= 2,
                 qPrintable(tint.name()));
        QVERIFY(menuEntries(menu).contains(QStringLiteral("On Call View")));
        // Has to change between answer and hang-up: the call begins at clockBase and ends 3 s
        // later on this clock, so the log reads "3s" however long the test really took.
        clockOffset = 3;
        QVERIFY(waitForCallState(callStates, SIPCallInfo::Disconnected, 10000));
        QTRY_VERIFY(SIPManager::instance()->calls().isEmpty());
        const QList<CallHistoryPtr> calls = CallHistoryManager::instance()->history();
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls.first()->isLocal);
        QCOMPARE(calls.first()->direction, qint32(CallHistory::Incoming));
        QCOMPARE(calls.first()->statusText(), QStringLiteral("Answered"));
        QCOMPARE(calls.first()->duration, QStringLiteral("3s"));
        // Takes the lambda away before the locals it refers to go out of scope.
        CallHistory::setClock({});

        // Unpair from the tray: the service is told, the registrar sees the un-REGISTER, and the
        // pairing window and signed-out menu come back.
        QVERIFY(menu.click(QStringLiteral("Unpair Account")));
        QTRY_COMPARE_WITH_TIMEOUT(KTAppTest::requestsTo(standIn, QStringLiteral("/desktopMacUnpair/")), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(unregisters(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(delegate.pairingWindow() && delegate.pairingWindow()->isVisible(), 20000);
        QVERIFY(!KTLoginManager::instance()->isLoggedIn());
        QVERIFY(!delegate.isSessionActive());
        QCOMPARE(menuEntries(menu), signedOut);
        // Counted again now that the window and the menu are back, so a repeated unpair request
        // sent in the meantime would show.
        QCOMPARE(KTAppTest::requestsTo(standIn, QStringLiteral("/desktopMacUnpair/")), 1);

        // The code road.
        auto *field = delegate.pairingWindow()->findChild<QLineEdit *>();
        QVERIFY(field);
        QTest::keyClicks(field, KTAppTest::kCode);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(delegate.isSessionActive(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(authorisedRegisters(), 2, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(SIPManager::instance()->registrationState(), 2, 15000);
        QVERIFY(menuEntries(menu).contains(QStringLiteral("Unpair Account")));

        // Quit from the tray while the event loop runs: the terminate path un-REGISTERs.
        bool clicked = false;
        // Fires after exec() below has started, so the quit has a running event loop to end.
        QTimer::singleShot(100, &delegate, [&] { clicked = menu.click(QStringLiteral("Quit Keltrano Voice")); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Without this, a quit that does nothing would leave exec() running. After 20 s it returns
        // 1 instead, and the comparison with 0 fails.
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        watchdog.start(20000);
        QCOMPARE(QApplication::exec(), 0);
        // An exit code of 0 alone does not show that the entry was found and clicked.
        QVERIFY(clicked);
        QVERIFY(log.contains(QStringLiteral("[AppDelegate] Application will terminate")));
        QVERIFY(SIPManager::instance()->isDestroyed());
        // exec() has returned, but the QTRY macro still processes events while it waits for the
        // registrar's log. The 2 are the unpairing's un-REGISTER and the one sent on quitting.
        QTRY_COMPARE_WITH_TIMEOUT(unregisters(), 2, 20000);

        // Nothing written holds the token, the code or the passcode.
        const QString everything = log.lines.join(QLatin1Char('\n')) + output.text() + secondOutput;
        // The second start's output is searched too, because the callback link with its code was
        // on that process's command line.
        QVERIFY(!everything.contains(KTAppTest::kToken));
        QVERIFY(!everything.contains(KTAppTest::kCode));
        // As a word: the SIP stack's own lines speak of its "secrets" database.
        const QRegularExpression passcode(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(KTAppTest::kPasscode)));
        QVERIFY(!everything.contains(passcode));
    }
};

KT_TEST_MAIN_XVFB(tst_AppMainRoad)
#include "tst_appmainroad.moc"
