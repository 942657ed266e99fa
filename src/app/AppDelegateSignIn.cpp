/*
 * Carries the account through its life: pairing, credentials, refresh, unpairing and logout. A
 * pairing code is exchanged for a token, the token leads to a fetch of the SIP credentials, and
 * these set the account's storage and start the app's setup. A failure brings the pairing window
 * back, a refresh replaces the credentials and restarts SIP, and a logout tears the session down
 * in stages. Flags such as sessionActive, pairingInProgress, unpairInProgress and
 * sipRestartDeferred link these steps. Several steps run after a delay, and those that depend on
 * the session look at sessionActive again when they fire.
 */
#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "CallViewController.h"
#include "CodePairingViewController.h"
#include "DialViewController.h"
#include "IncomingViewController.h"
#include "KTAccountStorage.h"
#include "KTDesktop.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTServiceCatalog.h"
#include "KTServiceConfig.h"
#include "KTSettings.h"
#include "KTSocketIOClient.h"
#include "KTWidgetTokenManager.h"
#include "KeypadViewController.h"
#include "SIPManager.h"
#include "TransferViewController.h"

#include <QDateTime>
#include <QDebug>
#include <QFrame>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

using AppDelegatePrivate::logLine;
using AppDelegatePrivate::openAlert;

namespace {
// These delays go through scaledDelay() before they reach a timer, so the real wait may differ
// from the number here.
constexpr int kCloseAfterTokenMs = 1000;
constexpr int kLogoutAfterUnpairMs = 3000;
constexpr int kSIPRestartAfterRefreshMs = 500;
constexpr int kPairingAfterLogoutMs = 500;
constexpr int kReleaseAfterLogoutMs = 3000;
} // namespace

// Gives the key that names the account's storage and tells two accounts apart. With account_uuid
// "a1" and api_key "k9" the result is "a1"; without the uuid it is "k9"; with neither it is empty,
// which callers have to allow for.
QString AppDelegate::accountKeyFromCredentials(const QVariantMap &credentials)
{
    const QVariantMap sip = KTJson::mapValue(credentials, QStringLiteral("sip"));
    const QString uuid = KTJson::stringValue(sip, QStringLiteral("account_uuid"));
    return uuid.isEmpty() ? KTJson::stringValue(sip, QStringLiteral("api_key")) : uuid;
}

void AppDelegate::showPairingPopover()
{
    logLine(QStringLiteral("*** showPairingPopover CALLED ***"));
    if (pairingWindowPtr) {
        pairingWindowPtr->show();
        pairingWindowPtr->raise();
    } else {
        // With CustomizeWindowHint the window gets only the hints named here: a title and a close
        // button, but no minimize or maximize button.
        auto *window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                                                | Qt::CustomizeWindowHint);
        window->setWindowTitle(QStringLiteral("Pair Account"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *panel = new CodePairingViewController(window);
        layout->addWidget(panel);
        codePairingViewController = panel;
        connect(panel, &CodePairingViewController::didStartGetCode, this, &AppDelegate::openBrowserForPairingCode);
        connect(panel, &CodePairingViewController::didPairWithCode, this, &AppDelegate::pairWithCode);
        window->setFixedSize(400, 380);
        pairingWindowPtr = window;
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QPoint centre = screen->availableGeometry().center();
            // Half of the fixed 400 by 380 size, which puts the middle of the window on the centre
            // of the screen. Change both together.
            window->move(centre - QPoint(200, 190));
        }
        window->show();
        window->raise();
    }
    pairingWindowPtr->activateWindow();
    tellSitesNotStoredAtLastEnd(pairingWindowPtr);
}

void AppDelegate::closePairingWindowIfOpen()
{
    logLine(QStringLiteral("closePairingWindowIfOpen called"));
    // close() also deletes the window, through WA_DeleteOnClose, but only later. Both pointers are
    // cleared at once, so a showPairingPopover that follows directly builds a new window instead
    // of raising the dying one. The panel is a child of the window and goes with it.
    if (pairingWindowPtr) {
        pairingWindowPtr->close();
        pairingWindowPtr = nullptr;
    }
    codePairingViewController = nullptr;
}

// The sign-in service hands a code back only to a browser sign-in it started itself, so the
// browser is opened through it (same page, with the callback), never directly.
void AppDelegate::openBrowserForPairingCode()
{
    logLine(QStringLiteral("Opening browser to get code"));
    KTLoginManager::instance()->startLoginWithBrowser();
}

// The code is kept so that loginManagerDidFail can put it back into the field. The flag and the
// signal connections are in place before the exchange starts, so its answer finds them ready.
void AppDelegate::pairWithCode(const QString &code)
{
    logLine(QStringLiteral("Pairing with code (%1 chars)").arg(code.size()));
    pairingInProgress = true;
    pairingCode = code;
    closePairingWindowIfOpen();
    connectManagerSignals();
    KTLoginManager::instance()->exchangeCodeForToken(code);
}

void AppDelegate::loginManagerDidReceiveToken(const QString &token)
{
    logLine(QStringLiteral("*** didReceiveToken *** token length: %1").arg(token.size()));
    // Set here as well, because a token can arrive from a browser sign-in that never went through
    // pairWithCode.
    pairingInProgress = true;
    // A failure of the configuration fetch that follows brings the window back; this timer must
    // not close it again.
    QTimer::singleShot(scaledDelay(kCloseAfterTokenMs), this, [this, failures = pairingFailures] {
        // If the counter was 2 when the token came and a failure has made it 3, the timer leaves
        // the reopened window alone.
        if (failures == pairingFailures)
            closePairingWindowIfOpen();
    });
    KTLoginManager::instance()->fetchSIPCredentialsAfterPairing();
}

// The pairing state is cleared and the window closed before the content is checked, so an answer
// without a "sip" part also ends the pairing, but leaves the old credentials in place and starts
// no setup. From there on the order counts: the account's storage is chosen before
// proceedWithAppSetup is queued.
void AppDelegate::loginManagerDidReceiveSIPCredentials(const QVariantMap &credentials)
{
    logLine(QStringLiteral("SIP credentials received"));
    pairingInProgress = false;
    pairingCode.clear();
    KTWidgetTokenManager::instance()->prefetchToken();
    KTServiceCatalog::instance()->refreshFromGateway(nullptr, {});
    refreshWidgetInventory();
    closePairingWindowIfOpen();
    const QVariantMap sip = KTJson::mapValue(credentials, QStringLiteral("sip"));
    if (sip.isEmpty()) {
        logLine(QStringLiteral("ERROR: No 'sip' key in credentials (keys: %1)")
                    .arg(credentials.keys().join(QStringLiteral(", "))));
        return;
    }
    logLine(QStringLiteral("Username: %1 passcode length: %2")
                .arg(KTJson::stringValue(sip, QStringLiteral("username")))
                .arg(KTJson::stringValue(sip, QStringLiteral("passcode")).size()));
    sipCredentials = credentials;
    // Before any screen shows web data: the browser's and the panes' stores are the account's own.
    KTAccountStorage::instance()->setAccount(accountKeyFromCredentials(credentials));
    removeLegacySIPCredentials();
    if (!accountKeyFromCredentials(credentials).isEmpty())
        loadDirectoriesForAutocomplete();
    else
        logLine(QStringLiteral("WARNING: No account_uuid in SIP credentials"));
    updateExtensionDisplay(credentials);
    applyPhoneEnabledState();
    performOnMainThreadGuarded(this, [this] { proceedWithAppSetup(); });
}

void AppDelegate::loginManagerDidFail(KTLoginErrorCode code, const QString &message)
{
    logLine(QStringLiteral("Login failed (code %1): %2").arg(int(code)).arg(message));
    if (message.contains(QLatin1String("device_mismatch"))) {
        logLine(QStringLiteral("Device mismatch detected - logging out and showing pairing window"));
        pairingInProgress = false;
        performOnMainThreadGuarded(this, [this] { showDeviceReplaced(); });
        return;
    }
    QString text = message.isEmpty() ? QStringLiteral("Unknown error occurred") : message;
    // No answer, or a certificate refused: a sentence a person understands first, the technical
    // text after it.
    if (code == KTLoginErrorCode::NetworkError) {
        const QString lead = KTLoginManager::instance()->lastFailureWasCertificate()
            ? QStringLiteral("The service's certificate could not be verified.")
            : QStringLiteral("Could not reach the service.");
        text = message.isEmpty() ? lead : lead + QStringLiteral("\n\n") + message;
    }
    // A failed pairing leaves the pairing window, with the code as typed, under the alert.
    const bool reopenPairing = std::exchange(pairingInProgress, false);
    if (reopenPairing)
        ++pairingFailures;
    performOnMainThreadGuarded(this, [this, text, reopenPairing] {
        QWidget *parent = presentingWindow();
        if (reopenPairing) {
            // The window comes first: it creates the panel that takes the code, and it becomes the
            // parent of the alert.
            showPairingPopover();
            if (codePairingViewController)
                codePairingViewController->setCode(pairingCode);
            parent = pairingWindowPtr;
        }
        openAlert(parent, QMessageBox::Warning, QStringLiteral("Login Failed"), text);
    });
}

void AppDelegate::showDeviceReplaced()
{
    SIPManager::instance()->stop();
    KTLoginManager::instance()->logout();
    showPairingPopover();
    QMessageBox box(QMessageBox::Information, QStringLiteral("Device Replaced"),
                    QStringLiteral("This device has been replaced by another device. Please pair again if you want "
                                   "to use this device."),
                    QMessageBox::Ok, pairingWindowPtr);
    // exec() runs its own event loop, so timers and network answers are still handled while this
    // box is open.
    box.exec();
}

void AppDelegate::loginManagerUserHasNoAccount()
{
    // While an unpair runs the computer is already being signed out (and told so).
    if (!KTLoginManager::instance()->isLoggedIn() || unpairInProgress)
        return;
    logLine(QStringLiteral("No account for this person \u2014 signing out"));
    // performUnpair sets unpairInProgress at once, so a second reply of this kind during its wait
    // ends at the check above.
    performUnpair();
    openAlert(presentingWindow(), QMessageBox::Information, QStringLiteral("Signed out"),
              QStringLiteral("You are no longer part of any Keltrano account, so this computer has been signed out. "
                             "Pair it again once you have been added to an account."));
}

void AppDelegate::loginManagerCredentialsRefreshed()
{
    logLine(QStringLiteral("Configuration refreshed \u2014 re-applying"));
    performOnMainThreadGuarded(this, [this] { reapplyRefreshedCredentials(); });
}

void AppDelegate::reapplyRefreshedCredentials()
{
    if (!sessionActive) {
        logLine(QStringLiteral("Ignoring credential refresh - not logged in"));
        return;
    }
    KTLoginManager *login = KTLoginManager::instance();
    const QVariantMap fresh = login->cachedSIPCredentials();
    if (fresh.isEmpty()) {
        logLine(QStringLiteral("ERROR: No cached credentials available after refresh"));
        return;
    }
    // The old key has to be read before sipCredentials is overwritten. Going from "a1" to "b2"
    // counts as a change of account; going from an empty key to "b2" does not, so the screens are
    // not reloaded for it.
    const QString oldKey = accountKeyFromCredentials(sipCredentials);
    const QString newKey = accountKeyFromCredentials(fresh);
    const bool accountChanged = !oldKey.isEmpty() && !newKey.isEmpty() && oldKey != newKey;
    sipCredentials = fresh;
    KTAccountStorage::instance()->setAccount(newKey);
    removeLegacySIPCredentials();
    updateExtensionDisplay(fresh);

    if (SIPManager::instance()->hasActiveCalls()) {
        // Stopping the engine hangs every call up: the new credentials wait for the last call.
        logLine(QStringLiteral("Configuration refreshed during a call \u2014 SIP restarts when the calls have ended"));
        sipRestartDeferred = true;
    } else {
        restartSIPAfterRefresh();
    }
    applyPhoneEnabledState();
    // The reload drops the old account's widget token itself: once, so only one is minted.
    if (accountChanged)
        reloadScreensForAccountChange();
}

// Stops the engine and starts it again after a pause. With the phone disabled it stays stopped. A
// logout may fall into the pause, so sessionActive is read again before the start.
void AppDelegate::restartSIPAfterRefresh()
{
    sipRestartDeferred = false;
    logLine(QStringLiteral("Stopping current SIP registration"));
    SIPManager::instance()->stop();
    if (!KTLoginManager::instance()->isPhoneEnabled())
        return;
    QTimer::singleShot(scaledDelay(kSIPRestartAfterRefreshMs), this, [this] {
        if (!sessionActive) {
            logLine(QStringLiteral("Skipping SIP restart - no longer logged in"));
            return;
        }
        logLine(QStringLiteral("Re-starting SIP manager with refreshed credentials"));
        startSIP();
    });
}

// Acts when the call list has become empty and a refresh is waiting. The conditions are tested
// again inside the queued step, because a new call may have begun by then; the flag then stays
// set, and the next empty list tries again.
void AppDelegate::restartDeferredSIP(const QList<SIPCallInfo> &calls)
{
    if (!sipRestartDeferred || !calls.isEmpty())
        return;
    // After the engine has finished reporting the call's end.
    performOnMainThreadGuarded(this, [this] {
        if (!sipRestartDeferred || SIPManager::instance()->hasActiveCalls())
            return;
        if (!sessionActive) {
            sipRestartDeferred = false;
            return;
        }
        restartSIPAfterRefresh();
    });
}

void AppDelegate::loginManagerBuildUpgradeAvailable(int serverBuild)
{
    logLine(QStringLiteral("Build upgrade available: server build %1").arg(serverBuild));
    performOnMainThreadGuarded(this, [this] {
        // Stored before the box opens, so the prompt is on record from the moment it is shown,
        // whatever the answer and however long it takes.
        KTSettings::setValue(QStringLiteral("lastBuildPromptDate"), QDateTime::currentDateTimeUtc());
        QMessageBox box(QMessageBox::Information, QStringLiteral("Update Available"),
                        QStringLiteral("A new version of Keltrano Voice is available. Would you like to upgrade?"),
                        QMessageBox::NoButton, presentingWindow());
        QPushButton *upgrade = box.addButton(QStringLiteral("Upgrade"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        box.setDefaultButton(upgrade);
        box.exec();
        if (box.clickedButton() == upgrade) {
            const QString page = KTServiceConfig::downloadPageURL();
            if (!page.isEmpty())
                KTDesktop::openUrl(QUrl(page));
        }
    });
}

void AppDelegate::performUnpair()
{
    // An unpair already on its way (a version answer or a no-account reply during its 3 s) is not
    // started a second time.
    if (unpairInProgress)
        return;
    unpairInProgress = true;
    logLine(QStringLiteral("Unpairing - removing token"));
    KTLoginManager *login = KTLoginManager::instance();
    // The server is told and SIP is stopped right away, while logout() waits 3000 ms (scaled), so
    // the unpair request goes out before the local sign-in is dropped.
    login->stopVersionPolling();
    login->sendUnpairToServer();
    SIPManager::instance()->stop();
    logLine(QStringLiteral("SIP manager stopped"));
    QTimer::singleShot(scaledDelay(kLogoutAfterUnpairMs), this, [this] {
        closePairingWindowIfOpen();
        KTLoginManager::instance()->logout();
        // Lowered only after logout() has returned, so whatever logout() sets off directly still
        // counts as part of this unpair.
        unpairInProgress = false;
        logLine(QStringLiteral("Unpairing complete"));
    });
}

void AppDelegate::loginManagerDidLogout()
{
    logLine(QStringLiteral("Login manager triggered logout (device mismatch or forced unregister)"));
    pairingInProgress = false;
    pairingCode.clear();
    KTWidgetTokenManager::instance()->reset();
    performOnMainThreadGuarded(this, [this] {
        SIPManager::instance()->stop();
        // Has to be false before tearDownSession, which ends by redrawing the tray icon from it.
        // It also keeps a SIP restart that is still waiting on its timer from starting.
        sessionActive = false;
        shellShownAfterRegistration = false;
        sipCredentials.clear();
        sipRestartDeferred = false;
        reloadAfterSignIn = true;
        tearDownSession();
        QTimer::singleShot(scaledDelay(kPairingAfterLogoutMs), this, [this] {
            if (sessionActive)
                return;
            logLine(QStringLiteral("Showing pairing window after device logout"));
            showPairingPopover();
        });
        // The screens are hidden at once but deleted only after this longer wait. If someone pairs
        // again within it, sessionActive is true and the screens are kept.
        QTimer::singleShot(scaledDelay(kReleaseAfterLogoutMs), this, [this] {
            if (!sessionActive)
                releaseSessionScreens();
        });
    });
}

// Silences and hides the session's windows without deleting them; releaseSessionScreens does that
// later. AppDelegate's chat handlers are removed before disconnectAll, so they are gone when the
// connections drop. The counters are set to zero before the badges and the tray icon are brought
// up to date.
void AppDelegate::tearDownSession()
{
    if (callViewController)
        callViewController->stopDurationTimer();
    hideIncomingCallWindow();
    if (dialPopover)
        dialPopover->hide();
    stopSessionScreens();
    KTSocketIOClient::clientForService(QStringLiteral("chat"))->removeHandlers(QStringLiteral("AppDelegate"));
    dismissVideoRing();
    endVideoSession();
    KTSocketIOClient::disconnectAll();
    for (const QPointer<QWidget> &window : std::as_const(surfaceWindows)) {
        if (window)
            window->hide();
    }
    if (videoFullScreenWindow)
        videoFullScreenWindow->hide();
    missedCallCount = 0;
    voicemailUnreadCount = 0;
    chatUnreadCount = 0;
    clearShellBadges();
    clearWidgetInventory();
    if (shellWindowController)
        shellWindowController->hide();
    updateTrayIcon();
    logLine(QStringLiteral("Session torn down"));
}

// Deletion is only queued, and Qt drops a queued deletion when the object goes earlier with its
// parent, so a screen inside the popover may be queued as well. The side car is taken out of the
// shell before its deletion is queued.
void AppDelegate::releaseSessionScreens()
{
    if (dialPopover)
        dialPopover->deleteLater();
    if (incomingCallWindow)
        incomingCallWindow->deleteLater();
    for (QWidget *screen : std::initializer_list<QWidget *>{dialViewController, callViewController,
                                                            keypadViewController, transferViewController}) {
        if (screen)
            screen->deleteLater();
    }
    if (sideCarViewController) {
        undockSideCarFromShell();
        sideCarViewController->deleteLater();
    }
    logLine(QStringLiteral("Session screens released"));
}
