/*
 * Turns requests from the call view, keypad, transfer view, side car and shell pill into
 * SIPManager calls, then brings the windows back in line with the manager's state. Handlers ask
 * the manager for the call at the moment of use and treat a callId of -1 as "no such call".
 * Changes to calls flow through updateHeldCallsWindow, which may bring the call screen forward and
 * ends in updateCallIndicator; that in turn stores the surface that handleCallPillClicked opens
 * later. The transfer code sets isTransferInProgress and transferringCallId, which
 * updateHeldCallsWindow reads so that a call being handed away does not pull the screen back.
 */
#include "AppDelegate.h"
#include "AppDelegateCalls_p.h"
#include "AppDelegate_p.h"

#include "CallHistory.h"
#include "CallViewController.h"
#include "KTShellWindowController.h"
#include "KTVideoCallManager.h"
#include "KeypadViewController.h"
#include "SIPManager.h"
#include "SideCarViewController.h"
#include "TransferViewController.h"

#include <QAction>
#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

// The in-call controls: hold and resume, mute, hang-up, keypad and DTMF, blind transfer,
// conference and audio devices, and the two summaries of the calls (the side car's held calls and
// the shell's call indicator).

using AppDelegatePrivate::logLine;

namespace {
const QColor kConferencePurple(175, 82, 222);

// The manager object can still be reached after it has been destroyed in the SIP sense, so code
// that may run at that time tests this before asking for calls.
bool sipIsRunning()
{
    return !SIPManager::instance()->isDestroyed();
}

// An empty list stands for a destroyed manager as well as for no calls, so loops over the result
// need no check of their own. The call indicator, for example, then counts no held and no live
// call.
QList<SIPCallInfo> currentCalls()
{
    return sipIsRunning() ? SIPManager::instance()->calls() : QList<SIPCallInfo>();
}
} // namespace

// ---- Hold, mute, hang-up ----

void AppDelegate::callViewDidRequestHold()
{
    SIPManager *sip = SIPManager::instance();
    const SIPCallInfo active = sip->activeCall();
    if (active.callId == -1)
        return;
    // The state is taken before the toggle, because it decides what follows: a call that was
    // connected is now being put on hold, so the side car is shown, while a resume leaves the
    // shell as it is.
    const bool wasOnHold = active.isOnHold;
    sip->toggleHold(active.callId);
    updateHeldCallsWindow();
    if (!wasOnHold)
        showShellWithSideCar();
}

// Only the manager is changed here. The call view's mute display is set in sipManagerCallsUpdated,
// from the state the manager reports.
void AppDelegate::toggleMuteActiveCall()
{
    const SIPCallInfo active = SIPManager::instance()->activeCall();
    if (active.callId != -1)
        SIPManager::instance()->toggleMute(active.callId);
}

void AppDelegate::hangUpActiveCall()
{
    const SIPCallInfo active = SIPManager::instance()->activeCall();
    if (active.callId != -1)
        SIPManager::instance()->hangupCall(active.callId);
}

// The list passed in is ignored; the active call is read afresh from the manager. Without a
// session or a call view nothing is refreshed, and with no active call the view keeps its last
// mute and hold display while the held calls are still updated.
void AppDelegate::sipManagerCallsUpdated(const QList<SIPCallInfo> &)
{
    if (!sessionActive || !callViewController)
        return;
    const SIPCallInfo active = SIPManager::instance()->activeCall();
    if (active.callId != -1) {
        callViewController->setMuted(active.isMuted);
        callViewController->setHeld(active.isOnHold);
    }
    updateHeldCallsWindow();
}

// The far end did not take a hold or resume: the call window already shows the call as it stays,
// and the user is told that what they asked did not happen.
void AppDelegate::sipManagerHoldFailed(const SIPCallInfo &call, bool resume)
{
    // A failure that arrives after the session has ended is dropped, so no alert appears over a
    // signed-out window.
    if (!sessionActive)
        return;
    logLine(QStringLiteral("%1 of call %2 failed").arg(resume ? QStringLiteral("Resume") : QStringLiteral("Hold")).arg(call.callId));
    AppDelegatePrivate::openAlert(presentingWindow(), QMessageBox::Warning,
                                  resume ? QStringLiteral("Resume Failed") : QStringLiteral("Hold Failed"),
                                  resume ? QStringLiteral("Failed to take the call off hold. The call is still on hold.")
                                         : QStringLiteral("Failed to put the call on hold. The call is still connected."));
}

void AppDelegate::callViewDidRequestContact()
{
    logLine(QStringLiteral("Contact details requested"));
}

// ---- Held calls ----

void AppDelegate::resumeHeldCall(int callId)
{
    logLine(QStringLiteral("SideCar requested resume call %1").arg(callId));
    SIPManager *sip = SIPManager::instance();
    const SIPCallInfo active = sip->activeCall();
    // With call 3 connected and call 7 requested, 3 is held before 7 is resumed. Nothing is held
    // if 7 is already the active call, or if the active call is on hold anyway.
    if (active.callId != -1 && active.callId != callId && !active.isOnHold) {
        logLine(QStringLiteral("Putting current call %1 on hold before resuming call %2").arg(active.callId).arg(callId));
        sip->holdCall(active.callId);
    }
    sip->resumeCall(callId);
    // The call is looked up again after the resume, and an id the manager no longer knows leaves
    // the call view untouched. The remote text recorded for the call wins over the one the manager
    // holds.
    const SIPCallInfo resumed = sip->callInfo(callId);
    if (resumed.callId != -1 && callViewController) {
        showCallerInCallView(callId, remoteInfoByCall.value(callId, resumed.remoteInfo));
        callViewController->setStatusText(QStringLiteral("Connected"), AppDelegatePrivate::statusGreen());
        callViewController->setHeld(false);
        if (callViewController->minimized())
            callViewController->setMinimized(false);
    }
    // The current call is switched before the phone surface is presented, and later transfers try
    // this id first.
    currentCallId = callId;
    presentPhoneSurface();
}

// Runs after changes to calls. It decides whether the call screen must come forward, and on each
// path it refreshes the side car and the call indicator.
void AppDelegate::updateHeldCallsWindow()
{
    const QList<SIPCallInfo> calls = currentCalls();
    if (incomingRinging) {
        // While a call rings and no other call exists, the screen is left alone and only the
        // summaries are refreshed. An empty list also passes this test. A second call with a
        // different id fails it, and the normal path below runs.
        const bool onlyRinging = std::all_of(calls.cbegin(), calls.cend(),
                                             [this](const SIPCallInfo &c) { return c.callId == currentCallId; });
        if (onlyRinging) {
            refreshSideCarHeldCalls();
            updateCallIndicator();
            return;
        }
    }
    const SIPCallInfo active = sipIsRunning() ? SIPManager::instance()->activeCall() : SIPCallInfo();
    if (active.callId != -1 && !active.isOnHold) {
        bool showCall = true;
        if (isTransferInProgress) {
            // During a transfer, only a different call justifies showing the screen. If call 5 is
            // being transferred and is alone, the result is false; if call 6 is connected beside
            // it, the result is true. A call that is merely ringing in, or on hold, does not
            // count.
            showCall = std::any_of(calls.cbegin(), calls.cend(), [this](const SIPCallInfo &c) {
                return !c.isOnHold && c.callId != transferringCallId && c.state != SIPCallInfo::Incoming;
            });
        }
        // The surface is presented only when the phone is not already on the call, so repeated
        // updates do not present it again.
        if (showCall && hasCallForCallScreen() && (!phoneViewController || !phoneScreenIsOnCall())) {
            logLine(QStringLiteral("updateHeldCallsWindow: showing the call screen"));
            presentPhoneSurface();
        }
    }
    refreshSideCarHeldCalls();
    updateCallIndicator();
}

QList<SideCarHeldCallInfo> AppDelegate::heldCallInfos() const
{
    QList<SideCarHeldCallInfo> held;
    // Seconds since the epoch, with the milliseconds as a fraction. It is read once, so held calls
    // without a recorded start share the same fallback and count as held from now.
    const double now = double(CallHistory::currentTime().toMSecsSinceEpoch()) / 1000.0;
    for (const SIPCallInfo &call : currentCalls()) {
        if (!call.isOnHold)
            continue;
        const QVariantMap info = callerInfoFromRemote(remoteInfoByCall.value(call.callId, call.remoteInfo));
        SideCarHeldCallInfo entry;
        entry.callId = call.callId;
        // A name found for this call by lookup is preferred; the name parsed from the remote text
        // is used only when the lookup gave none.
        const QString looked = callerNameByCall.value(call.callId);
        entry.callerName = looked.isEmpty() ? info.value(QStringLiteral("name")).toString() : looked;
        entry.phoneNumber = AppDelegateCalls::displayNumber(info.value(QStringLiteral("number")).toString());
        entry.holdStartTime = holdStartTimes.value(call.callId, now);
        held << entry;
    }
    return held;
}

// ---- The shell's call indicator ----

void AppDelegate::updateCallIndicator()
{
    const bool inMeeting = KTVideoCallManager::instance()->isInRoom();
    int held = 0;
    // Points into the local list below, so it is valid only within this method. A call in the
    // Incoming state is not live, and if several calls qualify the last one in the list is shown.
    const SIPCallInfo *live = nullptr;
    const QList<SIPCallInfo> calls = currentCalls();
    for (const SIPCallInfo &call : calls) {
        if (call.isOnHold)
            ++held;
        else if (call.state == SIPCallInfo::Calling || call.state == SIPCallInfo::Early
                 || call.state == SIPCallInfo::Connected)
            live = &call;
    }
    auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data());
    if (shell) {
        shell->setRailCallActive(inMeeting, QStringLiteral("videohub"));
        shell->setRailCallActive(held > 0 || live, QStringLiteral("phone"));
    }
    QString text;
    if (inMeeting) {
        text = QStringLiteral("Video call") + videoCallDurationSuffix();
        callPillSurfaceID = QStringLiteral("videohub");
    } else if (live) {
        text = AppDelegateCalls::digitsFromRemote(live->remoteInfo);
        // The fallback word matters beyond display: an empty text means "nothing to show" further
        // down and would stop the timer during a live call.
        if (text.isEmpty())
            text = QStringLiteral("Call");
        callPillSurfaceID = QStringLiteral("phone");
    } else if (held == 1) {
        text = QStringLiteral("1 call on hold");
        callPillSurfaceID = QStringLiteral("phone");
    } else if (held > 1) {
        text = QStringLiteral("%1 calls on hold").arg(held);
        callPillSurfaceID = QStringLiteral("phone");
    } else {
        callPillSurfaceID.clear();
    }
    m_callPillText = text;
    if (shell)
        shell->setCallPillText(text);
    // The timer exists only while there is text. Each second it calls this same method, which is
    // what makes the meeting's duration advance.
    if (!text.isEmpty() && !callIndicatorTimer) {
        callIndicatorTimer = new QTimer(this);
        callIndicatorTimer->setInterval(1000);
        connect(callIndicatorTimer, &QTimer::timeout, this, &AppDelegate::updateCallIndicator);
        callIndicatorTimer->start();
    } else if (text.isEmpty() && callIndicatorTimer) {
        callIndicatorTimer->stop();
        // This code can be running inside the timer's own timeout signal, so the object is
        // released through the event loop instead of being deleted on the spot. Clearing the
        // pointer lets the next call create a new timer.
        callIndicatorTimer->deleteLater();
        callIndicatorTimer = nullptr;
    }
}

// The meeting's start time is kept by the video wiring.
QString AppDelegate::videoCallDurationSuffix() const
{
    const qint64 started = videoCallStartedAt;
    if (started <= 0)
        return {};
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - started;
    // A start up to 999 ms in the future is tolerated, since integer division turns it into 0
    // seconds and shows 0:00. Anything further ahead gives no suffix.
    if (elapsed < -999)
        return {};
    const qint64 s = elapsed / 1000;
    // Minutes are not folded into hours: 125 seconds gives 2:05 and 3725 seconds gives 62:05.
    return QStringLiteral(" \u00b7 %1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void AppDelegate::handleCallPillClicked()
{
    if (callPillSurfaceID.isEmpty())
        return;
    QList<int> held;
    bool live = false;
    for (const SIPCallInfo &call : currentCalls()) {
        if (call.isOnHold || call.state == SIPCallInfo::OnHold)
            held << call.callId;
        else if (call.state == SIPCallInfo::Calling || call.state == SIPCallInfo::Connected
                 || (call.state == SIPCallInfo::Early && !call.isIncoming))
            live = true;
    }
    // A lone held call is resumed directly. With two held calls, a live call, or a meeting as the
    // pill's target, the click only opens the stored surface.
    if (!live && held.size() == 1 && callPillSurfaceID == QLatin1String("phone")) {
        resumeHeldCall(held.first());
        return;
    }
    if (auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data()))
        shell->showSurface(callPillSurfaceID);
}

// ---- Keypad and DTMF ----

void AppDelegate::callViewDidRequestKeypad()
{
    logLine(QStringLiteral("Keypad requested"));
    // The keypad is built on the first request and reused while the pointer is set, so its signals
    // are connected once per widget.
    if (!keypadViewController) {
        auto *keypad = new KeypadViewController;
        keypadViewController = keypad;
        connect(keypad, &KeypadViewController::didPressDigit, this, &AppDelegate::keypadViewDidPressDigit);
        connect(keypad, &KeypadViewController::didGoBack, this, &AppDelegate::keypadViewDidGoBack);
    }
    if (!presentCallOverlay(keypadViewController))
        logLine(QStringLiteral("Cannot show keypad - no call on screen"));
}

void AppDelegate::keypadViewDidPressDigit(const QString &digit)
{
    const SIPCallInfo active = SIPManager::instance()->activeCall();
    if (active.callId == -1) {
        logLine(QStringLiteral("Cannot send DTMF - no active call"));
        return;
    }
    SIPManager::instance()->sendDTMF(active.callId, digit);
}

void AppDelegate::keypadViewDidGoBack()
{
    logLine(QStringLiteral("Keypad back button pressed - returning to call view"));
    // If there is no overlay to dismiss, the phone's call context is refreshed instead, so Back
    // still leads to a current view.
    if (keypadViewController && phoneViewController && phoneScreenDismissCallOverlay(keypadViewController))
        return;
    refreshPhoneCallContext();
}

// Tries to place the widget over the call, and if that fails presents the phone surface and tries
// once more. False means there was still no call screen to put it on; callers log that.
bool AppDelegate::presentCallOverlay(QWidget *widget)
{
    if (!widget)
        return false;
    if (phoneViewController && phoneScreenPresentCallOverlay(widget))
        return true;
    presentPhoneSurface();
    return phoneViewController && phoneScreenPresentCallOverlay(widget);
}

bool AppDelegate::dismissCallOverlay(QObject *widget)
{
    auto *overlay = qobject_cast<QWidget *>(widget);
    if (!overlay || !phoneViewController)
        return false;
    return phoneScreenDismissCallOverlay(overlay);
}

// ---- Transfer ----

void AppDelegate::callViewDidRequestTransfer()
{
    logLine(QStringLiteral("Transfer requested"));
    if (!transferViewController) {
        auto *transfer = new TransferViewController;
        transferViewController = transfer;
        connect(transfer, &TransferViewController::didGoBack, this, &AppDelegate::transferViewDidGoBack);
        connect(transfer, &TransferViewController::didRequestTransferToExtension, this,
                [this](const QString &target) { transferCallToTarget(target, false); });
        connect(transfer, &TransferViewController::didRequestVoicemailForExtension, this,
                [this](const QString &target) { transferCallToTarget(target, true); });
    }
    if (!presentCallOverlay(transferViewController))
        logLine(QStringLiteral("Cannot show transfer - no call on screen"));
}

void AppDelegate::transferViewDidGoBack()
{
    logLine(QStringLiteral("Transfer back button pressed - returning to call view"));
    if (transferViewController && phoneViewController && phoneScreenDismissCallOverlay(transferViewController))
        return;
    refreshPhoneCallContext();
}

// Shared by the transfer view and the side car. toVoicemail selects the wording of logs and
// alerts; the target goes to the manager unchanged in both cases.
void AppDelegate::transferCallToTarget(const QString &target, bool toVoicemail)
{
    logLine(QStringLiteral("Transfer to ") + (toVoicemail ? QStringLiteral("voicemail ") : QStringLiteral("extension "))
            + target + QStringLiteral(" requested"));
    SIPManager *sip = SIPManager::instance();
    int callId = -1;
    // The call on screen is preferred as long as the manager still knows it, otherwise the active
    // call is taken. With a destroyed manager the id stays -1 and the user gets the alert below.
    if (sipIsRunning())
        callId = sip->callInfo(currentCallId).callId != -1 ? currentCallId : sip->activeCall().callId;
    if (callId == -1 || target.isEmpty()) {
        logLine(QStringLiteral("Cannot transfer - no active call or extension"));
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Cannot Transfer"),
                        toVoicemail ? QStringLiteral("No active call or invalid voicemail extension")
                                    : QStringLiteral("No active call or invalid extension"),
                        QMessageBox::Ok, presentingWindow());
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    if (sip->transferCall(callId, target)) {
        logLine(QStringLiteral("*** TRANSFER *** initiated to %1, callId=%2, setting isTransferInProgress")
                    .arg(target)
                    .arg(callId));
        // Both values are set only once the manager has accepted the transfer, and before the
        // screen state is worked out again. A refused transfer leaves them, and the transfer
        // overlay, as they were.
        isTransferInProgress = true;
        transferringCallId = callId;
        if (transferViewController && phoneViewController)
            phoneScreenDismissCallOverlay(transferViewController);
        if (phoneViewController)
            phoneScreenSetOnCall(hasCallForCallScreen());
        setCallPresentation(0);
        updateTrayIcon();
        return;
    }
    logLine(QStringLiteral("Failed to initiate transfer to ") + target);
    // The target comes from the directory: shown as it is, never as markup.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Transfer Failed"),
                    (toVoicemail ? QStringLiteral("Failed to transfer call to voicemail %1")
                                 : QStringLiteral("Failed to transfer call to extension %1"))
                        .arg(target),
                    QMessageBox::Ok, presentingWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// ---- Conference ----

void AppDelegate::callViewDidRequestConference()
{
    if (SIPManager::instance()->conferenceCalls()) {
        logLine(QStringLiteral("Successfully conferenced all calls"));
        updateHeldCallsWindow();
    } else {
        logLine(QStringLiteral("Failed to conference calls"));
    }
}

// Uses the same manager call as callViewDidRequestConference, but also labels the call view and
// reports a failure to the user in an alert instead of only in the log.
void AppDelegate::mergeCallsIntoConference()
{
    logLine(QStringLiteral("SideCar requested merge calls"));
    if (SIPManager::instance()->conferenceCalls()) {
        logLine(QStringLiteral("Conference call created successfully"));
        if (callViewController)
            callViewController->setStatusText(QStringLiteral("Conference"), kConferencePurple);
        refreshSideCarHeldCalls();
        updateHeldCallsWindow();
        return;
    }
    logLine(QStringLiteral("Failed to create conference call"));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Cannot Merge Calls"),
                    QStringLiteral("Failed to merge calls into a conference."), QMessageBox::Ok, presentingWindow());
    box.exec();
}

// ---- Audio devices ----

namespace {
void populateAudioDeviceMenu(QMenu *menu, bool input)
{
    SIPManager *sip = SIPManager::instance();
    const QString saved = input ? sip->savedInputDevice() : sip->savedOutputDevice();
    // Captures the direction by value, because the menu actions call it after this function has
    // returned.
    const auto choose = [input](const QString &name) {
        if (input)
            SIPManager::instance()->setInputDevice(name);
        else
            SIPManager::instance()->setOutputDevice(name);
    };
    QAction *systemDefault = menu->addAction(QStringLiteral("  System Default"));
    systemDefault->setCheckable(true);
    // An empty saved name means the system default, and choosing this entry passes an empty name
    // back. It is added before the list is checked, so it is offered even when no devices are
    // found.
    systemDefault->setChecked(saved.isEmpty());
    QObject::connect(systemDefault, &QAction::triggered, menu, [choose] { choose(QString()); });
    const QList<SIPAudioDevice> devices = input ? sip->audioInputDeviceNames() : sip->audioOutputDeviceNames();
    if (devices.isEmpty()) {
        QAction *none = menu->addAction(input ? QStringLiteral("  No input devices") : QStringLiteral("  No output devices"));
        none->setEnabled(false);
        return;
    }
    for (const SIPAudioDevice &device : devices) {
        QAction *item = menu->addAction(QStringLiteral("  ") + device.name
                                        + (device.isDefault ? QStringLiteral(" (System Default)") : QString()));
        item->setCheckable(true);
        // Devices are matched by name. If the saved device is not in the list, no entry is
        // checked, not even the system default.
        item->setChecked(device.name == saved);
        // The action keeps its own copy of the name, since the device list is gone by the time the
        // menu is open.
        const QString name = device.name;
        QObject::connect(item, &QAction::triggered, menu, [choose, name] { choose(name); });
    }
}

QAction *addHeader(QMenu *menu, const QString &title)
{
    QAction *header = menu->addAction(title);
    header->setEnabled(false);
    QFont bold = header->font();
    bold.setWeight(QFont::Bold);
    header->setFont(bold);
    return header;
}
} // namespace

void AppDelegate::callViewDidRequestAudio()
{
    logLine(QStringLiteral("Audio device selection requested"));
    QMenu menu;
    addHeader(&menu, QStringLiteral("Input"));
    populateAudioDeviceMenu(&menu, true);
    menu.addSeparator();
    addHeader(&menu, QStringLiteral("Output"));
    populateAudioDeviceMenu(&menu, false);
    menu.addSeparator();
    QAction *settings = menu.addAction(QStringLiteral("Open Sound Settings\u2026"));
    connect(settings, &QAction::triggered, this, &AppDelegate::openSoundSettings);
    // Blocks until the menu closes, which keeps the stack-allocated menu alive while its actions
    // are handled.
    menu.exec(QCursor::pos());
}

// ---- The side car ----

void AppDelegate::connectSideCarCalls(QWidget *widget)
{
    auto *sideCar = qobject_cast<SideCarViewController *>(widget);
    if (!sideCar)
        return;
    const auto unique = Qt::UniqueConnection;
    connect(sideCar, &SideCarViewController::didRequestResumeCall, this, &AppDelegate::resumeHeldCall, unique);
    connect(sideCar, &SideCarViewController::didRequestMergeCalls, this, &AppDelegate::mergeCallsIntoConference,
            unique);
    connect(sideCar, &SideCarViewController::didRequestTransferToExtension, this,
            [this](const QString &target) { transferCallToTarget(target, false); });
    connect(sideCar, &SideCarViewController::didRequestVoicemailForExtension, this,
            [this](const QString &target) { transferCallToTarget(target, true); });
    // The side car stores these callbacks and may call them after the delegate is gone. The
    // guarded pointer then turns null, and they answer with an empty list and false.
    QPointer<AppDelegate> self(this);
    sideCar->heldCallsProvider = [self] { return self ? self->heldCallInfos() : QList<SideCarHeldCallInfo>(); };
    sideCar->activeCallProvider = [self] { return self && self->hasActiveCall(); };
}
