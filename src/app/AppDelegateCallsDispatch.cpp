#include "AppDelegate.h"
#include "AppDelegateCalls_p.h"
#include "AppDelegate_p.h"

#include "CallHistory.h"
#include "CallHistoryManager.h"
#include "CallViewController.h"
#include "IncomingViewController.h"
#include "SIPManager.h"
#include "SideCarViewController.h"

// The one place where the engine's call-state changes reach the user interface: the phone
// screen's call page, the in-call window of outgoing calls, per-call bookkeeping, the local call
// records and the tidying when the last call has gone.

using AppDelegatePrivate::logLine;

namespace {
const QColor kCallingBlue(0, 122, 255);

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

void AppDelegate::sipManagerCallStateChanged(const SIPCallInfo &call)
{
    if (!sessionActive)
        return;
    SIPManager *sip = SIPManager::instance();

    if (phoneViewController) {
        bool transferring = false;
        if (isTransferInProgress) {
            if (sip->callInfo(transferringCallId).callId == -1) {
                if (sip->calls().isEmpty())
                    isTransferInProgress = false;
            } else {
                transferring = true;
            }
        }
        const bool onCall = hasCallForCallScreen();
        if (onCall != phoneScreenIsOnCall()) {
            logLine(QStringLiteral("Phone pane onCall -> %1 (state %2 call %3 incoming=%4 transferring=%5)")
                        .arg(yesNo(onCall))
                        .arg(call.state)
                        .arg(call.callId)
                        .arg(yesNo(call.isIncoming), yesNo(transferring)));
        }
        phoneScreenSetOnCall(onCall);
        phoneScreenSetCallContextNumber(AppDelegateCalls::digitsFromRemote(call.remoteInfo));
    }

    if (isTransferInProgress && call.callId == transferringCallId && call.state != SIPCallInfo::Disconnected) {
        logLine(QStringLiteral("*** TRANSFER *** Ignoring call %1 state during transfer").arg(call.callId));
        return;
    }

    // Our outgoing call, as opposed to an answered incoming call or another call resumed.
    const bool ourOutgoing = !call.isIncoming && !incomingRinging && callPresentationMode != 1
        && call.callId == currentCallId;

    switch (call.state) {
    case SIPCallInfo::Incoming:
        incomingRinging = true;
        break;
    case SIPCallInfo::Calling: {
        forgetCallBookkeeping(call.callId);
        incomingRinging = false;
        currentCallId = call.callId;
        callerPictureData.clear();
        const QVariantMap info = callerInfoFromRemote(call.remoteInfo);
        openOutgoingCallRecord(call);
        if (!callViewController)
            ensureCallViewControllers();
        if (callViewController) {
            if (callViewController->minimized())
                callViewController->setMinimized(false);
            callViewController->setProfileImageData(QString());
            callViewController->resetDuration();
            updateCallViewExtensionName();
            showCallerInCallView(call.callId, call.remoteInfo);
            callViewController->setStatusText(QStringLiteral("Calling..."), kCallingBlue);
        }
        fetchCNAMDataForOutgoingCall(info.value(QStringLiteral("number")).toString());
        setCallPresentation(2);
        updateTrayIcon();
        break;
    }
    case SIPCallInfo::Early:
        if (ourOutgoing) {
            if (callViewController) {
                showCallerInCallView(call.callId, call.remoteInfo);
                callViewController->setStatusText(QStringLiteral("Calling..."), kCallingBlue);
            }
            setCallPresentation(2);
            updateTrayIcon();
        } else {
            logLine(QStringLiteral("Call %1 state Early but not our outgoing call - ignoring").arg(call.callId));
        }
        break;
    case SIPCallInfo::Connected: {
        if (!connectedAtByCall.contains(call.callId))
            connectedAtByCall.insert(call.callId, CallHistory::currentTime());
        if (!call.remoteInfo.isEmpty())
            remoteInfoByCall.insert(call.callId, call.remoteInfo);
        if (holdStartTimes.remove(call.callId) > 0) {
            logLine(QStringLiteral("Call %1 resumed from hold").arg(call.callId));
            refreshSideCarHeldCalls();
        }
        const QVariantMap info = callerInfoFromRemote(call.remoteInfo);
        // The name a lookup found outlives hold and resume; the time counts from the connect.
        const auto showConnected = [&] {
            updateCallViewExtensionName();
            showCallerInCallView(call.callId, call.remoteInfo);
            callViewController->setStatusText(QStringLiteral("Connected"), AppDelegatePrivate::statusGreen());
            callViewController->setHeld(false);
            durationTimerCallId = call.callId;
            callViewController->startDurationTimer(
                connectedAtByCall.value(call.callId).msecsTo(CallHistory::currentTime()));
        };
        if (ourOutgoing) {
            if (callViewController) {
                showConnected();
                fetchCNAMDataForOutgoingCall(info.value(QStringLiteral("number")).toString());
            }
            setCallPresentation(2);
        } else {
            logLine(QStringLiteral("Call connected but this is an incoming call - not surfacing it"));
            if (callViewController) {
                showConnected();
                if (!callerPictureData.isEmpty())
                    callViewController->setProfileImageData(callerPictureData);
            }
        }
        updateTrayIcon();
        updateHeldCallsWindow();
        break;
    }
    case SIPCallInfo::OnHold:
        holdStartTimes.insert(call.callId, double(CallHistory::currentTime().toMSecsSinceEpoch()) / 1000.0);
        if (callViewController) {
            callViewController->setStatusText(QStringLiteral("On Hold"), AppDelegatePrivate::onHoldOrange());
            callViewController->setHeld(true);
        }
        updateHeldCallsWindow();
        showShellWithSideCar();
        break;
    case SIPCallInfo::Disconnected:
        callDidDisconnect(call);
        break;
    default:
        return;
    }
    // A call the engine could not give a sound device says so (it looks fine and is silent).
    if (callViewController)
        callViewController->setMissingAudioDevices(sip->callMicrophoneMissing(), sip->callSpeakerMissing());

    if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
        sideCar->reloadExtensionList();
    updateVideoForPhoneCalls();
}

// A call of ours is never one the user missed: its record is an answered one from the start and
// stays so, connected or not.
void AppDelegate::openOutgoingCallRecord(const SIPCallInfo &call)
{
    const QVariantMap info = callerInfoFromRemote(call.remoteInfo);
    const QString uuid = CallHistory::newCallUuid();
    CallHistoryManager::instance()->addLocalCallRecord(
        CallHistory::makeLocal(info.value(QStringLiteral("number")).toString(), CallHistory::Outgoing,
                               CallHistory::Answered, uuid, info.value(QStringLiteral("name")).toString()));
    historyUuidByCall.insert(call.callId, uuid);
}

void AppDelegate::callDidDisconnect(const SIPCallInfo &call)
{
    const bool wasRinging = incomingRinging && call.callId == currentCallId;
    incomingRinging = false;
    if (isTransferInProgress && call.callId == transferringCallId) {
        logLine(QStringLiteral("*** TRANSFER *** transferred call disconnected, clearing isTransferInProgress"));
        isTransferInProgress = false;
    }
    closeCallRecord(call, wasRinging);
    forgetCallBookkeeping(call.callId);

    if (callViewController && durationTimerCallId == call.callId) {
        callViewController->stopDurationTimer();
        durationTimerCallId = -1;
    }
    if (wasRinging) {
        stopRingtone();
        hideIncomingCallWindow();
        if (incomingViewController)
            incomingViewController->setProfileImageData(QString());
    }
    if (incomingViewController && incomingViewController->callId == call.callId)
        incomingViewController->dismissNotification();
    updateHeldCallsWindow();
    refreshSideCarHeldCalls();

    if (!SIPManager::instance()->hasActiveCalls()) {
        if (callViewController && callViewController->minimized())
            callViewController->setMinimized(false);
        callerPictureData.clear();
        if (callViewController)
            callViewController->setProfileImageData(QString());
        hideIncomingCallWindow();
        if (incomingViewController)
            incomingViewController->setProfileImageData(QString());
        callPresentationMode = 0;
        updateTrayIcon();
    }
}

// Only a call that rang here until its caller gave up is missed (and counted as a new missed
// call); every other call ends answered: ours whether it connected or not, and a call the user
// turned down.
void AppDelegate::closeCallRecord(const SIPCallInfo &call, bool wasRinging)
{
    const QString uuid = historyUuidByCall.value(call.callId);
    if (uuid.isEmpty()) {
        historyUuidByCall.remove(call.callId);
        return;
    }
    qint64 seconds = 0;
    qint32 status = CallHistory::Answered;
    if (connectedAtByCall.contains(call.callId)) {
        seconds = std::max<qint64>(connectedAtByCall.value(call.callId).secsTo(CallHistory::currentTime()), 0);
        if (wasRinging && seconds < 1)
            seconds = 0;
    } else if (wasRinging) {
        status = CallHistory::Missed;
        countMissedCall();
    }
    CallHistoryManager::instance()->updateLocalCallRecord(uuid, callerNameByCall.value(call.callId),
                                                          CallHistory::durationText(seconds), status);
    historyUuidByCall.remove(call.callId);
}

// Also when a call starts: a call that ended while signed out left its entries under an id the
// engine hands out again.
void AppDelegate::forgetCallBookkeeping(int callId)
{
    connectedAtByCall.remove(callId);
    holdStartTimes.remove(callId);
    remoteInfoByCall.remove(callId);
    callerNameByCall.remove(callId);
}

void AppDelegate::countMissedCall()
{
    setMissedCallsBadgeCount(missedCallCount + 1);
}

void AppDelegate::refreshSideCarHeldCalls()
{
    if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
        sideCar->refreshHeldCalls();
}
