#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "BrowserPasswordManager.h"
#include "BrowserQuitQuestion.h"

#include "KTDesktop.h"
#include "KTHttp.h"
#include "KTImages.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTSettings.h"
#include "KTSocketIOClient.h"
#include "KTSoundThread.h"
#include "KTVideoCallManager.h"
#include "KTWebProfiles.h"
#include "SIPManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cmath>

using AppDelegatePrivate::logLine;

namespace {
// Where an earlier version kept the SIP credentials in clear text.
const QString kLegacySIPCredentialsKey = QStringLiteral("com.keltrano.voice.sipCredentials");
const QString kProductName = QStringLiteral("Keltrano Voice");
const QString kVersion = QStringLiteral("5.1.7");
constexpr int kBuildNumber = 106;
constexpr int kParityNumber = 193;
constexpr int kPairingWindowDelayMs = 500;
constexpr int kSignedInShellDelayMs = 400;

double timeScale = 1.0;

} // namespace

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
}

// Guarded pointers do not own; the tray icon goes with the controller. The status menu has no
// parent, and the pairing window is a top-level window of its own.
AppDelegate::~AppDelegate()
{
    delete statusMenu;
    delete pairingWindowPtr;
}

void AppDelegate::setTimeScale(double scale)
{
    timeScale = scale > 0 ? scale : 1.0;
}

int AppDelegate::scaledDelay(int milliseconds)
{
    return int(std::lround(milliseconds * timeScale));
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (hasFinishedLaunching)
        return;
    removeLegacySIPCredentials();
    // Taken before anything of this run makes the password store, whose record it then is.
    sitesNotStoredAtLastEnd = BrowserPasswordManager::takeSitesNotStored();
    logLine(QStringLiteral("Application did finish launching (%1 %2 build %3, Mac parity %4)")
                .arg(kProductName, kVersion)
                .arg(kBuildNumber)
                .arg(kParityNumber));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    applyAppearanceMode();
    connectManagerSignals();
    startBookmarksSync();
    installWidgetHooks();
    installVideoWiring();
    connect(KTDesktop::instance(), &KTDesktop::notificationActivated, this, &AppDelegate::notificationActivated,
            Qt::UniqueConnection);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate, Qt::UniqueConnection);
    hasFinishedLaunching = true;

    KTLoginManager *login = KTLoginManager::instance();
    if (!login->isLoggedIn())
        QTimer::singleShot(scaledDelay(kPairingWindowDelayMs), this, [this] {
            // Signed in meanwhile (a pairing link, a token another start wrote): nothing to pair.
            if (!KTLoginManager::instance()->isLoggedIn())
                showPairingPopover();
        });

    if (!pendingURLs.isEmpty()) {
        logLine(QStringLiteral("Processing %1 pending URLs").arg(pendingURLs.size()));
        const QList<QUrl> urls = std::exchange(pendingURLs, {});
        performOnMainThreadGuarded(this, [this, urls] { processURLs(urls); });
    }

    logLine(QStringLiteral("Setting up tray icon"));
    setUpTrayIcon();

    if (login->isLoggedIn()) {
        logLine(QStringLiteral("User already logged in, fetching SIP credentials"));
        login->fetchSIPCredentials();
        login->startVersionPolling();
        logLine(QStringLiteral("Started version polling at launch"));
        login->startVoicemailPolling();
        QTimer::singleShot(scaledDelay(kSignedInShellDelayMs), this, [this] { openShellAndFlushSharedFiles(); });
    } else {
        logLine(QStringLiteral("User not logged in - showing pairing window"));
    }
}

void AppDelegate::openShellAndFlushSharedFiles()
{
    openShell();
    if (!pendingShareFiles.isEmpty())
        shareFilesToChat(std::exchange(pendingShareFiles, {}));
}

// Every connection targets a member function and is unique, so running this again (pairing by
// code does) adds nothing.
void AppDelegate::connectManagerSignals()
{
    KTLoginManager *login = KTLoginManager::instance();
    SIPManager *sip = SIPManager::instance();
    const auto unique = Qt::UniqueConnection;
    connect(login, &KTLoginManager::didReceiveToken, this, &AppDelegate::loginManagerDidReceiveToken, unique);
    connect(login, &KTLoginManager::didReceiveSIPCredentials, this, &AppDelegate::loginManagerDidReceiveSIPCredentials,
            unique);
    connect(login, &KTLoginManager::didFailWithError, this, &AppDelegate::loginManagerDidFail, unique);
    connect(login, &KTLoginManager::credentialsRefreshed, this, &AppDelegate::loginManagerCredentialsRefreshed, unique);
    connect(login, &KTLoginManager::userHasNoAccount, this, &AppDelegate::loginManagerUserHasNoAccount, unique);
    connect(login, &KTLoginManager::buildUpgradeAvailable, this, &AppDelegate::loginManagerBuildUpgradeAvailable,
            unique);
    connect(login, &KTLoginManager::voicemailUnreadCountChanged, this, &AppDelegate::voicemailUnreadCountChanged,
            unique);
    connect(login, &KTLoginManager::chatUnreadCountChanged, this, &AppDelegate::chatUnreadCountChanged, unique);
    connect(KTDesktop::instance(), &KTDesktop::fallbackShown, this, &AppDelegate::keepIncomingCallWindowClear, unique);
    connect(login, &KTLoginManager::didLogout, this, &AppDelegate::loginManagerDidLogout, unique);
    connect(login, &KTLoginManager::serviceReachabilityChanged, this, &AppDelegate::showServiceReachability, unique);
    connect(sip, &SIPManager::didRegister, this, &AppDelegate::sipManagerDidRegister, unique);
    connect(sip, &SIPManager::didUnregister, this, &AppDelegate::sipManagerDidUnregister, unique);
    connect(sip, &SIPManager::registrationFailed, this, &AppDelegate::sipManagerRegistrationFailed, unique);
    connect(sip, &SIPManager::incomingCall, this, &AppDelegate::sipManagerIncomingCall, unique);
    connect(sip, &SIPManager::callStateChanged, this, &AppDelegate::sipManagerCallStateChanged, unique);
    connect(sip, &SIPManager::mediaActive, this, &AppDelegate::sipManagerMediaActive, unique);
    connect(sip, &SIPManager::audioDevicesMissingChanged, this, &AppDelegate::sipManagerAudioDevicesMissingChanged,
            unique);
    connect(sip, &SIPManager::callsUpdated, this, &AppDelegate::sipManagerCallsUpdated, unique);
    connect(sip, &SIPManager::holdFailed, this, &AppDelegate::sipManagerHoldFailed, unique);
    // A refresh that came during a call restarts SIP once the last call has ended.
    connect(sip, &SIPManager::callsUpdated, this, &AppDelegate::restartDeferredSIP, unique);
}

void AppDelegate::setUpTrayIcon()
{
    if (trayIcon)
        return;
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setToolTip(kProductName);
    statusMenu = new QMenu;
    connect(statusMenu, &QMenu::aboutToShow, this, &AppDelegate::rebuildStatusMenu);
    rebuildStatusMenu();
    trayIcon->setContextMenu(statusMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { trayIconActivated(int(reason)); });
    updateTrayIcon();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon->show();
    } else {
        logLine(QStringLiteral("No system tray on this desktop \u2014 the main window is the way in (Ubuntu: the "
                               "AppIndicator extension shows it)"));
    }
    KTDesktop::instance()->setTrayIcon(trayIcon);
}

void AppDelegate::removeLegacySIPCredentials()
{
    if (!KTSettings::contains(kLegacySIPCredentialsKey))
        return;
    KTSettings::remove(kLegacySIPCredentialsKey);
    KTSettings::sync();
    logLine(QStringLiteral("Removed cleartext SIP credentials left in preferences by a previous version"));
}

void AppDelegate::notificationActivated(const QString &key, const QString &action)
{
    static const QString prefix = QStringLiteral("video-ring-");
    if (key.startsWith(prefix)) {
        if (ringingVideoRoomId.isEmpty() || key.mid(prefix.size()) != ringingVideoRoomId)
            return;
        if (action == QLatin1String("accept")) {
            acceptVideoRing(false);
        } else if (action == QLatin1String("decline")) {
            declineVideoRing();
        } else if (videoRingPanel) {
            videoRingPanel->show();
            videoRingPanel->raise();
        }
        return;
    }
    // A click on the body of any other notification while signed out: the pairing window is
    // the only way in then.
    if (action == QLatin1String("default") && !KTLoginManager::instance()->isLoggedIn())
        showPairingPopover();
}

QWidget *AppDelegate::presentingWindow() const
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    if (shellWindowController && shellWindowController->isVisible())
        return shellWindowController;
    return nullptr;
}

// SIP goes on until every window has agreed: the terminate path stops it (the registrar is told
// there), so a quit that a window refuses leaves the phone registered.
void AppDelegate::closeWindowsAndQuit()
{
    quitUnderway = true;
    // Qt closes the windows one after another in an order of its own (a hash of their addresses),
    // and those closed before the meeting's window refused would stay closed: the meeting's
    // question comes before any window closes, and a quit it refuses closes none.
    bool refused = false;
    if (QWidget *meeting = videoCallWindowThatAsks(); meeting && !quitAsksNobody) {
        refused = !userLeavesVideoCall(meeting);
        if (!refused)
            KTVideoCallManager::instance()->leaveRoom();
    }
    if (!refused)
        QCoreApplication::quit();
    if (terminating)
        return;
    // A window that refused to close keeps the program running (the event loop goes on, which it
    // does not after a quit): a later Quit is a new one, and a signal that came meanwhile quits.
    QTimer::singleShot(0, this, [this] {
        if (terminating || !quitUnderway)
            return;
        logLine(QStringLiteral("Quit refused by a window that stayed open"));
        quitUnderway = false;
        quitAsksNobody = false;
        if (std::exchange(terminationWhileQuitting, false))
            quitOnTerminationSignal();
    });
}

// Logins the user chose to save that still wait for the keyring are put to the user in a window
// first; with nothing waiting the program quits at once.
void AppDelegate::quitApplication()
{
    if (quitUnderway || terminating) {
        logLine(QStringLiteral("Quit already under way"));
        return;
    }
    BrowserQuitQuestion::instance()->requestQuit(presentingWindow(), [this] { closeWindowsAndQuit(); });
}

// A session logout or Ctrl+C quits as the Quit entry does, but asks nobody: at a logout nobody
// answers, and the session kills what is still running after its grace time. Logins that wait
// for the keyring are named in the log at once, and by their sites at the next start; a video
// call in its own window is left without its question, and that question, when it is open
// already, is answered so. A session's end sends more than one signal (SIGTERM, then SIGHUP):
// those that come while the quit is under way find it so.
void AppDelegate::quitOnTerminationSignal()
{
    if (!terminating) {
        quitAsksNobody = true;
        if (leaveVideoCallButton)
            leaveVideoCallButton->click();
    }
    if (quitUnderway || terminating) {
        terminationWhileQuitting = !terminating;
        logLine(QStringLiteral("Quit already under way"));
        return;
    }
    BrowserQuitQuestion::instance()->quitWithoutAsking([this] { closeWindowsAndQuit(); });
}

void AppDelegate::tellSitesNotStoredAtLastEnd(QWidget *window)
{
    if (!sitesNotStoredAtLastEnd.isEmpty())
        BrowserQuitQuestion::showSitesNotStored(window, std::exchange(sitesNotStoredAtLastEnd, {}));
}

bool AppDelegate::tearDownBeforeApplication()
{
    KTVideoCallManager::instance()->releaseEngine();
    KTWebProfiles::releasePages();
    KTWebProfiles::releaseProfiles();
    KTSocketIOClient::releaseAll();
    KTHttp::releaseNetworkManager();
    return KTSoundThread::finish();
}

void AppDelegate::applicationWillTerminate()
{
    terminating = true;
    logLine(QStringLiteral("Application will terminate"));
    saveShellBrowserTabs();
    browserWindowIds.clear();
    KTSettings::remove(QStringLiteral("BrowserOpenWindows"));
    for (auto it = surfaceWindows.cbegin(); it != surfaceWindows.cend(); ++it) {
        if (it.value() && it.value()->isVisible())
            saveSurfaceWindowFrame(it.key());
    }
    shutDownVideo();
    SIPManager::instance()->stop();
    KTSettings::sync();
}
