// The shell window at the first registration of a session, against sipp's registrar: it opens
// once with the side car docked; a later REGISTER of the same session does not open it again.
// A start of the engine that fails shows where the registration does, and the next network change
// starts it again.
#include "AppDelegate.h"
#include "DialViewController.h"
#include "KTNotificationCenter.h"
#include "KTAppTestWorld.h"
#include "KTLogCapture.h"
#include "KTPhoneViewController.h"
#include "KTShellWindowController.h"
#include "KTSurfaceRegistry.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SippProcess.h"
#include "StackRebinding.h"

#include <QApplication>
#include <QLabel>
#include <QTextDocumentFragment>
#include <memory>

class tst_AppShellRegistration : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    std::unique_ptr<SippProcess> registrar;
    AppDelegate *delegate = nullptr;

    int registers() const
    {
        int n = 0;
        for (const QString &m : registrar->messagesStartingWith(QStringLiteral("REGISTER")))
            n += m.contains(QLatin1String("Authorization")) ? 1 : 0;
        return n;
    }
    static int count(const KTLogCapture &log, const QString &line) { return int(log.lines.count(line)); }
    static int shellWindows()
    {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += w->inherits("KTShellWindowController") ? 1 : 0;
        return n;
    }

    // The phone screen's registration band as the user reads it.
    static QString phoneBandText()
    {
        for (QWidget *w : QApplication::allWidgets()) {
            if (!qobject_cast<KTPhoneViewController *>(w))
                continue;
            for (QLabel *label : w->findChildren<QLabel *>()) {
                if (label->isVisibleTo(w) && label->text().contains(QLatin1String("Extension")))
                    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
            }
        }
        return QString();
    }

    // The dial view's registration line as the user reads it.
    static QString dialStatusText()
    {
        for (QWidget *w : QApplication::allWidgets()) {
            if (!qobject_cast<DialViewController *>(w))
                continue;
            if (auto *label = w->findChild<QLabel *>(QStringLiteral("statusLabel")))
                return label->textFormat() == Qt::PlainText ? label->text() : QStringLiteral("(not plain text) ") + label->text();
        }
        return QString();
    }

    // The controller and its windows go, and the engine stops.
    void endSession()
    {
        for (const char *id : {"contacts", "voicemail", "chat", "callhistory", "intel", "settings", "phone"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete delegate;
        delegate = nullptr;
        SIPManager::instance()->stop();
        KTAppTest::deleteTopLevelWidgets();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
        SIPLinphoneBackend::setUseSoundFiles(true);
        AppDelegate::setTimeScale(0.1);
        SIPManager::setTimeScale(0.1);
    }

    void cleanupTestCase()
    {
        SIPManager::instance()->stop();
    }

    void shellOpensOnceAtTheFirstRegistration()
    {
        KTAppTest::signOutAndStopSIP();
        registrar = std::make_unique<SippProcess>();
        QVERIFY(registrar->start(QStringLiteral("server.xml")));
        QVERIFY(KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(registrar->port())));
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));
        delegate = new AppDelegate;
        KTLogCapture log;
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(delegate->isSessionActive(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(SIPManager::instance()->registrationState() == 2, 15000);
        QTRY_VERIFY(registers() >= 1);
        QTRY_VERIFY(log.contains("[AppDelegate] sidecar docked=true shown=true"));
        auto *shell = qobject_cast<KTShellWindowController *>(delegate->shellWindow());
        QVERIFY(shell && shell->isVisible());
        QVERIFY(shell->hasSideCar());
        QVERIFY(shell->sideCarController);
        QVERIFY(shell->sideCarController->isVisible());
        QCOMPARE(shellWindows(), 1);
        // The phone screen opened after the registration reads it from the controller.
        delegate->showShellSurface(QStringLiteral("phone"));
        QTRY_VERIFY(phoneBandText().contains(QLatin1String("Extension 1001")));
        QVERIFY2(phoneBandText().contains(QLatin1String("Connected")), qPrintable(phoneBandText()));
        QVERIFY(!phoneBandText().contains(QLatin1String("Not connected")));

        // The user closes the window; the registration is refreshed: the window stays closed.
        shell->close();
        QVERIFY(!shell->isVisible());
        const int before = registers();
        const int openings = count(log, "[AppDelegate] sidecar docked=true shown=true");
        QTest::qWait(400);
        SIPManager::instance()->handleNetworkChange();
        QTRY_VERIFY_WITH_TIMEOUT(registers() > before, 15000);
        QTRY_VERIFY(SIPManager::instance()->registrationState() == 2);
        QTest::qWait(500);
        QVERIFY(!shell->isVisible());
        QCOMPARE(delegate->shellWindow(), shell);
        QCOMPARE(shellWindows(), 1);
        QCOMPARE(count(log, "[AppDelegate] sidecar docked=true shown=true"), openings);

        endSession();
        registrar.reset();
    }

    // The engine's start fails (a correction of the SIP stack out of its reach, as a program
    // linked without its export has it): the dial view says so in words, the phone screen's band
    // says the phone is not connected, and once the stack is whole again a network change starts
    // the engine, which registers.
    void failedEngineStartIsShownAndTriedAgain()
    {
        KTAppTest::signOutAndStopSIP();
        SippProcess pbx;
        QVERIFY(pbx.start(QStringLiteral("server.xml")));
        QVERIFY(KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(pbx.port())));
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));
        delegate = new AppDelegate;
        {
            const StackRebinding outOfReach("poll");
            QVERIFY(outOfReach.rebound() > 0);
            delegate->applicationDidFinishLaunching();
            QTRY_VERIFY_WITH_TIMEOUT(delegate->isSessionActive(), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(dialStatusText(), QStringLiteral("Registration failed: the phone engine did not start"), 15000);
            QCOMPARE(SIPManager::instance()->registrationState(), 3);
            delegate->showShellSurface(QStringLiteral("phone"));
            QTRY_VERIFY(phoneBandText().contains(QLatin1String("Extension 1001")));
            QVERIFY2(phoneBandText().contains(QLatin1String("Not connected")), qPrintable(phoneBandText()));
        }
        QVERIFY(pbx.messagesStartingWith(QStringLiteral("REGISTER")).isEmpty());
        KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification);
        QTRY_COMPARE_WITH_TIMEOUT(SIPManager::instance()->registrationState(), 2, 20000);
        QTRY_COMPARE(dialStatusText(), QStringLiteral("Registered"));
        QTRY_VERIFY2(phoneBandText().contains(QLatin1String("Connected")) && !phoneBandText().contains(QLatin1String("Not connected")),
                     qPrintable(phoneBandText()));
        QVERIFY(!pbx.messagesStartingWith(QStringLiteral("REGISTER")).isEmpty());

        endSession();
    }
};

QTEST_MAIN(tst_AppShellRegistration)
#include "tst_appshellregistration.moc"
