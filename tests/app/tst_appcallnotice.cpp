// The call page's sound notice (what the call goes without) in the shell as the controller shows
// it during a call, under Xvfb on a screen of 800 x 600, light and dark: the whole
// notice is on screen, inside the window, drawn where it is, and over no text or button of the
// page. The stand-in's account service and a scripted SIP stack; the engine says what is missing.
// Under KT_SCREENSHOTS=<folder> each state leaves a picture, for a person to look at.
#include "AppDelegate.h"
#include "CallViewController.h"
#include "KTAppScriptedPhone.h"
#include "KTAppearance.h"
#include "KTCircleButton.h"
#include "KTShellWindowController.h"
#include "KTTestOnScreen.h"
#include "KTTestTray.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>

class tst_AppCallNotice : public QObject
{
    Q_OBJECT
    KTTestStandIn m_standIn;
    KTAppScriptedPhone m_phone;
    AppDelegate *m_delegate = nullptr;

    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(m_delegate->shellWindow()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(m_standIn), qPrintable(m_standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
        m_delegate = new AppDelegate;
        m_delegate->applicationDidFinishLaunching();
        QVERIFY(m_phone.signIn(m_standIn, m_delegate, true));
        QVERIFY(m_phone.registerPhone());
        QTRY_VERIFY_WITH_TIMEOUT(shell() && shell()->isVisible(), 20000);
        // A call up, as the shell shows it.
        SIPManager *sip = SIPManager::instance();
        sip->makeCall(QStringLiteral("2000"));
        QTRY_COMPARE(sip->calls().size(), 1);
        m_phone.backend->events()->callStateChanged(sip->calls().first().callId, SIPCallPhase::Connected, 0, QString());
        QTRY_COMPARE(sip->calls().first().state, int(SIPCallInfo::Connected));
        QTRY_VERIFY_WITH_TIMEOUT(m_delegate->callView() && m_delegate->callView()->isVisible(), 20000);
    }

    void cleanupTestCase()
    {
        KTAppScriptedPhone::tearDown(m_delegate);
    }

    void noticeOnScreen_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void noticeOnScreen()
    {
        QFETCH(bool, dark);
        KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
        QWidget *window = shell();
        // The shell fits its screen.
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::primaryScreen()->geometry().contains(window->geometry()), 10000);
        // The sound server went while the call is up: the engine says the call goes without sound.
        Q_EMIT SIPManager::instance()->audioDevicesMissingChanged(true, true);
        CallViewController *call = m_delegate->callView();
        QTRY_COMPARE(call->audioNotice(), QStringLiteral("No microphone or speaker —\nyou can't hear or be heard."));
        auto *notice = call->findChild<QLabel *>(QStringLiteral("audioNoticeLabel"));
        QVERIFY(notice);
        QTRY_VERIFY(notice->isVisible());
        QTest::qWait(200);
        const QString shots = qEnvironmentVariable("KT_SCREENSHOTS");
        if (!shots.isEmpty())
            KTTestOnScreen::pixels(window).save(
                QDir(shots).filePath(QStringLiteral("call-notice-800x600-%1.png").arg(dark ? "dark" : "light")));
        // Whole, where the page is not cut by what holds it, inside the window and the screen.
        QTRY_COMPARE(notice->visibleRegion().boundingRect(), notice->rect());
        const QRect onScreen(notice->mapToGlobal(QPoint(0, 0)), notice->size());
        QVERIFY2(window->geometry().contains(onScreen), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                       .arg(onScreen.x()).arg(onScreen.y())
                                                                       .arg(onScreen.width()).arg(onScreen.height())));
        QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(onScreen));
        QVERIFY(notice->heightForWidth(notice->width()) <= notice->height());
        // Over nothing else of the page.
        for (QLabel *label : call->findChildren<QLabel *>())
            if (label != notice && label->isVisible() && !label->text().isEmpty())
                QVERIFY2(!label->geometry().intersects(notice->geometry()), qPrintable(label->text()));
        for (KTCircleButton *button : call->findChildren<KTCircleButton *>())
            if (button->isVisible())
                QVERIFY2(!button->geometry().intersects(notice->geometry()), qPrintable(button->toolTip()));
        // Drawn there: the notice's own brown, not the page's background.
        QTRY_VERIFY_WITH_TIMEOUT(KTTestOnScreen::distance(KTTestOnScreen::pixels(notice).pixelColor(3, notice->height() / 2),
                                                          QColor(115, 84, 26))
                                     < 40,
                                 10000);
        Q_EMIT SIPManager::instance()->audioDevicesMissingChanged(false, false);
        QTRY_VERIFY(!notice->isVisible());
    }
};

KT_TEST_MAIN_XVFB_SCREEN(tst_AppCallNotice, QSize(800, 600))
#include "tst_appcallnotice.moc"
