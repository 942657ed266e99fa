/*
 * Reacts to signals of the video call manager, to changes in phone calls and to requests for a
 * call, and steers the one video screen accordingly. installVideoWiring connects the manager to
 * the handlers and sets the hooks; the start methods then bring the screen up through
 * presentVideoSurface, which chooses between the full-screen window and the shell. videoFullScreen
 * and returnVideoToShell record where the screen is and where it goes back to, while
 * videoCallStartedAt and videoResumeTimer follow the room and the phone. Leaving a room, changing
 * account and ending the session all have to put this state back.
 */
#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "Contact.h"
#include "ContactManager.h"
#include "DirectoryManager.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTRingtoneManager.h"
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceID.h"
#include "KTSurfaceRegistry.h"
#include "KTVideoCallManager.h"
#include "KTVideoPeopleHooks.h"
#include "KTVideoSignalingManager.h"
#include "KTVideoViewController.h"
#include "PreferencesViewController.h"
#include "SIPManager.h"

#include <QComboBox>
#include <QDateTime>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

// The glue between the video engine, the video screen and the rest of the program: the one video
// screen and where it is shown (shell pane, pop-out window, full screen), calls to handles and by
// code, holding the phone call before a room is joined, stepping aside for phone calls, and the
// hooks the video screens and the settings read. The ring and the replies are in
// AppDelegateVideoRing.cpp.

using AppDelegatePrivate::logLine;

namespace {
constexpr int kVideoResumeDelayMs = 1500;

// Gives null when the widget is gone, was never created or has another type. Callers test the
// result each time instead of keeping it, because the widget can disappear between two events.
KTVideoViewController *videoScreen(const QPointer<QWidget> &screen)
{
    return qobject_cast<KTVideoViewController *>(screen.data());
}

KTShellWindowController *shellController(const QPointer<QWidget> &shell)
{
    return qobject_cast<KTShellWindowController *>(shell.data());
}

// The form in which the video screens see a contact.
QVariantMap personMap(const Contact &contact)
{
    // The keys are the contract with the readers of this map: a key renamed here alone yields an
    // empty value there, with no compile error.
    return {{QStringLiteral("displayName"), contact.displayName()},
            {QStringLiteral("organization"), contact.organization},
            {QStringLiteral("email"), contact.email},
            {QStringLiteral("userHandle"), contact.user_handle},
            {QStringLiteral("userExtension"), contact.user_extension},
            {QStringLiteral("phoneNumbers"), contact.phone_numbers},
            {QStringLiteral("mobilePhone"), contact.mobile_phone},
            {QStringLiteral("primaryPhoneNumber"), contact.primaryPhoneNumber()},
            {QStringLiteral("uuid"), contact.uuid}};
}

QVariantList personMaps(const QList<Contact> &contacts)
{
    QVariantList list;
    list.reserve(contacts.size());
    for (const Contact &contact : contacts)
        list.append(personMap(contact));
    return list;
}
} // namespace

// Meant to run once per delegate: these are plain connections, so a second run would call every
// handler twice for one signal. Using this as context ends the connections with the delegate.
void AppDelegate::installVideoWiring()
{
    KTVideoCallManager *manager = KTVideoCallManager::instance();
    connect(manager, &KTVideoCallManager::incomingCall, this, &AppDelegate::videoIncomingCall);
    connect(manager, &KTVideoCallManager::ringCanceled, this, &AppDelegate::videoRingCanceled);
    connect(manager, &KTVideoCallManager::startVideoRing, this,
            [] { KTRingtoneManager::instance()->startRinging(KTRingCategoryVideoCall); });
    connect(manager, &KTVideoCallManager::stopVideoRing, this, [] { KTRingtoneManager::instance()->stopRinging(); });
    // When signaling drops while a ring panel is open, the panel is closed here instead of waiting
    // for a ringCanceled signal.
    connect(manager, &KTVideoCallManager::signalingDidDisconnect, this, [this] {
        if (videoRingPanel)
            dismissVideoRing();
    });
    connect(manager, &KTVideoCallManager::didJoinRoom, this,
            [this](const QString &room, const QString &errorMessage, const QString &, const QString &) {
                videoDidJoinRoom(room, errorMessage);
            });
    connect(manager, &KTVideoCallManager::didLeaveRoom, this, &AppDelegate::videoDidLeaveRoom);
    connect(manager, &KTVideoCallManager::didGoOnline, this,
            [] { logLine(QStringLiteral("Video signaling registered - ringable")); });
    connect(manager, &KTVideoCallManager::registrationFailed, this,
            [](const QString &code) { logLine(QStringLiteral("Video registration failed: ") + code); });
    // Holding the phone hangs on this notification, so the start methods below contain no hold
    // step of their own. Without the observer, a phone call would go on unheld beside the video
    // call.
    KTNotificationCenter::instance()->addObserver(KTVideoCallWillJoinRoomNotification, this,
                                                  [this](const KTNotification &) { holdPhoneCallForVideo(); });
    installVideoPeopleHooks();
    installBackgroundChooser();
}

// ---- The video screen and where it is shown ----

void AppDelegate::presentVideoSurface()
{
    // In full screen the shell is left alone and only the full-screen window is raised, since
    // there is just one video screen to show. If the flag is set but the window is gone, nothing
    // happens.
    if (videoFullScreen) {
        if (videoFullScreenWindow)
            raiseVideoFullScreenWindow();
        return;
    }
    showShellSurface(KTSurfaceIDs::VideoHub);
}

void AppDelegate::raiseVideoFullScreenWindow()
{
    if (!videoFullScreenWindow)
        return;
    videoFullScreenWindow->show();
    videoFullScreenWindow->raise();
    videoFullScreenWindow->activateWindow();
}

// Asking for the state that already holds changes nothing. This matters on entry: a second pass
// would find the surface in the full-screen window and overwrite returnVideoToShell with a wrong
// origin.
void AppDelegate::setVideoFullScreen(bool fullScreen)
{
    if (!fullScreen) {
        if (videoFullScreen)
            leaveVideoFullScreen();
        return;
    }
    if (videoFullScreen)
        return;
    ensureVideoViewController();
    const QString id = KTSurfaceIDs::VideoHub;
    auto *popOut = qobject_cast<KTSurfaceHost *>(surfaceWindowForId(id));
    // Notes where the video came from, before the full-screen window takes the surface. No host
    // gives false; a host but no pop-out means the shell, so true; with a pop-out it is true only
    // if that window now shows something else. A pop-out showing VideoHub therefore gives false,
    // and leaving full screen returns to it.
    if (!KTSurfaceRegistry::instance()->hostForSurface(id))
        returnVideoToShell = false;
    else if (!popOut)
        returnVideoToShell = true;
    else
        returnVideoToShell = popOut->surfaceID() != id;

    // Built on first use and then reused, because leaveVideoFullScreen only hides it. The event
    // filter makes this object see the window's events.
    if (!videoFullScreenWindow) {
        auto *window = new KTSurfaceHost;
        window->setWindowFlag(Qt::Window);
        window->setHeaderVisible(false);
        window->setPrimary(true);
        window->setWindowTitle(QStringLiteral("Video"));
        window->setWindowIcon(QIcon(QStringLiteral(":/images/AppIcon.png")));
        window->setMinimumSize(640, 480);
        window->installEventFilter(this);
        installQuitShortcut(window);
        videoFullScreenWindow = window;
    }
    // The content of the pop-out moves to full screen, so its window is hidden rather than closed;
    // leaveVideoFullScreen looks it up and shows it again.
    if (popOut && popOut->surfaceID() == id)
        popOut->hide();
    // Set before the window is shown, so that a presentVideoSurface call arriving meanwhile raises
    // this window and does not send the surface to the shell.
    videoFullScreen = true;
    // The unchecked cast relies on videoFullScreenWindow holding the KTSurfaceHost created above;
    // storing another widget type there would break it.
    auto *window = static_cast<KTSurfaceHost *>(videoFullScreenWindow.data());
    window->showSurface(id);
    window->showFullScreen();
    window->raise();
    window->activateWindow();
    if (KTVideoViewController *video = videoScreen(videoViewController))
        video->updateFullScreenButton();
}

void AppDelegate::exitVideoFullScreen()
{
    if (videoFullScreen)
        leaveVideoFullScreen();
}

// Does not test videoFullScreen itself, so callers do that first; otherwise the video would be
// brought up in a window without need. The flag is cleared at the start so that code run while the
// surface moves already sees normal mode.
void AppDelegate::leaveVideoFullScreen()
{
    videoFullScreen = false;
    if (videoFullScreenWindow) {
        videoFullScreenWindow->showNormal();
        videoFullScreenWindow->hide();
    }
    const QString id = KTSurfaceIDs::VideoHub;
    // False covers two origins: a pop-out, which is shown again if it still exists, and no host at
    // all, in which case the video lands in the shell. With no shell, one is opened, and its
    // pointer is read anew because opening may not have produced it.
    if (!returnVideoToShell) {
        if (KTShellWindowController *shell = shellController(shellWindowController)) {
            if (auto *popOut = qobject_cast<KTSurfaceHost *>(surfaceWindowForId(id))) {
                popOut->showSurface(id);
                popOut->show();
                popOut->raise();
            } else {
                shell->showSurface(id);
            }
        } else {
            openShell();
            if (KTShellWindowController *opened = shellController(shellWindowController))
                opened->showSurface(id);
        }
    } else {
        returnVideoToShell = false;
        if (!shellWindowController)
            openShell();
        if (KTShellWindowController *shell = shellController(shellWindowController))
            shell->showSurface(id);
    }
    if (KTVideoViewController *video = videoScreen(videoViewController))
        video->updateFullScreenButton();
}

// ---- Starting calls ----

void AppDelegate::bringVideoOnline()
{
    // Does nothing without an API key or when already registered. Any other registration state,
    // including one between the two, leads to a connect call.
    const QString apiKey = KTLoginManager::instance()->apiKey();
    if (!apiKey.isEmpty()
        && KTVideoSignalingManager::instance()->registrationState() != KTVideoRegistrationState::Registered)
        KTVideoCallManager::instance()->connectWithAPIKey(apiKey);
}

void AppDelegate::startVideoCallWithHandles(const QStringList &handles)
{
    // The surface comes first so that the screen can exist by the time videoViewController is
    // read. Without a screen no call is started.
    presentVideoSurface();
    if (KTVideoViewController *video = videoScreen(videoViewController))
        video->startCallWithHandles(handles);
}

// Connects if needed, looks the handle up and decides in the callback. A user who is found and
// online is called; one who is offline or not found leads to a message box. The handle is captured
// by value because the callback can run after this method has returned.
void AppDelegate::startVideoCallToHandle(const QString &handle)
{
    if (handle.isEmpty())
        return;
    bringVideoOnline();
    KTVideoSignalingManager::instance()->resolveHandle(
        handle, this, [this, handle](const QVariantMap &user, const QString &) {
            QString name = KTJson::stringValue(user, QStringLiteral("name"));
            if (name.isEmpty())
                name = handle;
            // An empty map counts as no such user, and a missing "online" entry counts as offline,
            // so a call needs a clear yes from the lookup.
            if (!user.isEmpty() && KTJson::boolValue(user, QStringLiteral("online"), false)) {
                presentVideoSurface();
                if (KTVideoViewController *video = videoScreen(videoViewController)) {
                    const QString resolved = KTJson::stringValue(user, QStringLiteral("handle"));
                    // The handle from the lookup result wins over the one asked for, which serves
                    // only as a fallback when the result has none.
                    video->startCallWithHandles({resolved.isEmpty() ? handle : resolved});
                }
                return;
            }
            QMessageBox box(QMessageBox::Information, QStringLiteral("Keltrano Voice"),
                            QStringLiteral("%1 isn't available for video right now").arg(name), QMessageBox::Ok,
                            presentingWindow());
            // The name is the service's: shown as it is.
            box.setTextFormat(Qt::PlainText);
            box.setInformativeText(user.isEmpty() ? QStringLiteral("No Keltrano user was found with that handle.")
                                                  : QStringLiteral("They aren't online for video calls at the moment."));
            box.exec();
        });
}

void AppDelegate::joinVideoMeetingWithCode(const QString &code, const QStringList &handles)
{
    // Returns before connecting, so an empty code neither registers nor opens the video screen.
    if (code.isEmpty())
        return;
    bringVideoOnline();
    presentVideoSurface();
    if (KTVideoViewController *video = videoScreen(videoViewController))
        video->joinRoomWithCode(code, handles);
}

// ---- Phone calls beside video ----

bool AppDelegate::hasActivePhoneCallForVideo()
{
    // Looks at all calls, not just the active one. A held Connected call beside an Early one gives
    // true; a held call alone gives false. States other than Calling, Early and Connected do not
    // count.
    const QList<SIPCallInfo> calls = SIPManager::instance()->calls();
    for (const SIPCallInfo &call : calls) {
        if (call.isOnHold)
            continue;
        if (call.state == SIPCallInfo::Calling || call.state == SIPCallInfo::Early
            || call.state == SIPCallInfo::Connected)
            return true;
    }
    return false;
}

void AppDelegate::holdPhoneCallForVideo()
{
    const SIPCallInfo active = SIPManager::instance()->activeCall();
    // Call number 0 is valid and only a negative one means none. A call already on hold is left as
    // it is.
    if (active.callId < 0 || active.isOnHold)
        return;
    logLine(QStringLiteral("Video call starting - holding active SIP call %1").arg(active.callId));
    SIPManager::instance()->holdCall(active.callId);
}

// Video steps aside at once when a phone call is up but comes back only after a delay. The
// indicator is updated before the early return, so it stays right outside a room too.
void AppDelegate::updateVideoForPhoneCalls()
{
    updateCallIndicator();
    if (!KTVideoCallManager::instance()->isInRoom() || !videoScreen(videoViewController))
        return;
    const bool active = hasActivePhoneCallForVideo();
    if (!videoResumeTimer) {
        videoResumeTimer = new QTimer(this);
        videoResumeTimer->setSingleShot(true);
        // The room may have been left or the screen destroyed during the delay, so both are
        // checked again when the timer fires.
        connect(videoResumeTimer, &QTimer::timeout, this, [this] {
            KTVideoViewController *video = videoScreen(videoViewController);
            if (KTVideoCallManager::instance()->isInRoom() && video)
                video->endPhoneCallStepAside();
        });
    }
    if (active) {
        // Cancels a pending return: if one call ends and the next begins 500 ms later, before the
        // unscaled 1500 ms are over, video stays aside.
        videoResumeTimer->stop();
        setVideoSteppedAside(true);
    } else {
        // Starting a running timer restarts it, so every further update without an active call
        // pushes the return back. This also runs if video never stepped aside, so
        // endPhoneCallStepAside can be called with nothing to end.
        videoResumeTimer->start(scaledDelay(kVideoResumeDelayMs));
    }
}

void AppDelegate::setVideoSteppedAside(bool aside)
{
    KTVideoViewController *video = videoScreen(videoViewController);
    if (!KTVideoCallManager::instance()->isInRoom() || !video)
        return;
    if (aside)
        video->stepAsideForPhoneCall();
    else
        video->endPhoneCallStepAside();
}

// ---- Joining and leaving ----

void AppDelegate::videoDidJoinRoom(const QString &, const QString &errorMessage)
{
    // A failed join leaves the start time, the surface and the indicator untouched.
    if (!errorMessage.isEmpty())
        return;
    // Set only when no start time is held, so a second join report without a leave in between
    // keeps the duration counting from the first.
    if (videoCallStartedAt <= 0)
        videoCallStartedAt = QDateTime::currentMSecsSinceEpoch();
    presentVideoSurface();
    updateCallIndicator();
}

// The start time always goes with the room: kept, a later call would count from the old one.
void AppDelegate::videoDidLeaveRoom()
{
    videoCallStartedAt = 0;
    updateCallIndicator();
    if (videoFullScreen) {
        // The flag is tested again inside because full screen may have ended by another route
        // before this runs, and leaveVideoFullScreen does not check.
        performOnMainThreadGuarded(this, [this] {
            if (videoFullScreen)
                leaveVideoFullScreen();
        });
    }
}

// ---- Sign-out, account change and quit ----

void AppDelegate::resetVideoForAccountChange()
{
    dismissVideoRing();
    KTVideoCallManager *manager = KTVideoCallManager::instance();
    // A join still in progress is left as well, or it could complete after the account has
    // changed.
    if (manager->isInRoom() || manager->isJoining())
        manager->leaveRoom();
    // A return still pending could otherwise fire into a room joined after the change.
    if (videoResumeTimer)
        videoResumeTimer->stop();
    videoCallStartedAt = 0;
    // Full screen ends while the old screen content is still in place; the screen itself is reset
    // last.
    if (videoFullScreen)
        leaveVideoFullScreen();
    if (KTVideoViewController *video = videoScreen(videoViewController))
        video->resetForAccountChange();
}

void AppDelegate::endVideoSession()
{
    // The session ends before the reset, whose leaveRoom then runs only if the manager still
    // reports a room or a join.
    KTVideoCallManager::instance()->endSession();
    resetVideoForAccountChange();
}

void AppDelegate::shutDownVideo()
{
    KTVideoCallManager::instance()->shutdown();
}

// ---- Hooks of the video screens and the settings ----

void AppDelegate::installVideoPeopleHooks()
{
    // The hooks capture nothing from this object, so they do not depend on its lifetime. The
    // context passed in goes on to the fetch, and a missing completion is tolerated.
    KTVideoPeopleHooks::contactSearch = [](const QString &query, QObject *context,
                                           KTVideoPeopleHooks::ListCompletion completion) {
        ContactManager::instance()->fetchContactsForQuery(
            query, context, [completion](const QList<Contact> &contacts, const QString &) {
                if (completion)
                    completion(personMaps(contacts));
            });
    };
    KTVideoPeopleHooks::contactList = [](QObject *context, KTVideoPeopleHooks::ListCompletion completion) {
        ContactManager::instance()->fetchAllContacts(context, [completion](const QList<Contact> &contacts, const QString &) {
            if (completion)
                completion(personMaps(contacts));
        });
    };
    KTVideoPeopleHooks::extensionLookup = [](const QString &number) -> QVariantMap {
        const std::optional<Directory> entry = DirectoryManager::instance()->userExtensionForNumber(number);
        // An extension without an owner handle is treated like an unknown number: both give an
        // empty map, so a filled map always carries a handle.
        if (!entry || entry->ownerHandle.isEmpty())
            return {};
        return {{QStringLiteral("ownerHandle"), entry->ownerHandle},
                {QStringLiteral("nameOnly"), entry->nameOnly()},
                {QStringLiteral("number"), entry->number()}};
    };
    // An automatic join (a meeting that opens) waits for the user while a phone call is up.
    KTVideoPeopleHooks::phoneCallActive = [] { return hasActivePhoneCallForVideo(); };
}

void AppDelegate::installBackgroundChooser()
{
    PreferencesViewController::setVideoBackgroundHooks(
        [](QComboBox *combo) {
            if (!combo)
                return;
            for (const KTVideoViewController::BackgroundChoiceEntry &choice : KTVideoViewController::backgroundChoices()) {
                // No separator is put at the top of an empty list. A separator takes up an index
                // of its own: with one before the second choice, that choice sits at index 2, so
                // the choice number is stored as item data and must not be derived from the index.
                if (choice.separatorBefore && combo->count() > 0)
                    combo->insertSeparator(combo->count());
                combo->addItem(choice.icon, choice.text, choice.choice);
            }
        },
        [] { return KTVideoViewController::currentBackgroundChoice(); },
        [](int choice, QWidget *window) { KTVideoViewController::applyBackgroundChoice(choice, window); });
}
