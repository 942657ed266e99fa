/*
 * Carries out call requests and follows what the stack reports about each call. A request checks
 * the call's entry, asks the backend, updates the entry and then sends signals; a report arrives
 * at a listener method, is posted, and changes the same entries in its on... counterpart. Both
 * sides share the call map, the active call number and the last reported snapshots. Signals and
 * backend calls can run other code that removes a call or stops the engine, so entries are looked
 * up again and the generation compared before work goes on.
 */
#include "SIPManager.h"
#include "SIPManagerPrivate.h"

#include "KTMainThread.h"
#include "SIPTarget.h"

#include <QDebug>
#include <QPointer>

using SIPManagerShared::sipGeneration;
using SIPManagerShared::sipShuttingDown;
using SIPManagerShared::yesNo;

// ---------------------------------------------------------------------------------------------
// Calls

SIPCallInfo *SIPManager::Private::findCall(int callId)
{
    // The pointer leads into the map and lasts only as long as the entry. Look it up again after a
    // backend call or a signal.
    auto it = calls.find(callId);
    return it == calls.end() ? nullptr : &it.value();
}

void SIPManager::Private::emitCallState(const SIPCallInfo &snapshot)
{
    // Remembers what receivers were last told, which onCallState() uses to suppress repeats. The
    // record is changed before the signal, so a slot that leads back here finds it current. An
    // ended call is forgotten, because its number may be used again.
    if (snapshot.state == SIPCallInfo::Disconnected)
        lastReported.remove(snapshot.callId);
    else
        lastReported.insert(snapshot.callId, snapshot);
    Q_EMIT q->callStateChanged(snapshot);
}

void SIPManager::Private::emitCallsUpdated()
{
    // Receivers would otherwise get an empty list in the middle of a shutdown, since calls() hides
    // the entries by then.
    if (sipShuttingDown.load())
        return;
    Q_EMIT q->callsUpdated(q->calls());
}

QString SIPManager::Private::buildTargetUri(const QString &target) const
{
    // An empty result means the target was refused; makeCall() treats it so.
    return SIPTarget::buildUri(target, serverHost, serverPort, serverTransport);
}

// Frees the line before another call takes over. Passing -1 exempts no call, as makeCall() does. A
// call that is still ringing is left alone, and the caller is not told whether the hold succeeded.
void SIPManager::Private::holdActiveConnectedCallOtherThan(int callId)
{
    const SIPCallInfo active = q->activeCall();
    if (active.callId >= 0 && active.callId != callId && active.state == SIPCallInfo::Connected)
        q->holdCall(active.callId);
}

// Two kinds of refusal differ here: the checks at the top return without a signal, while a bad
// target or a refusal by the stack is reported as a Disconnected call.
void SIPManager::makeCall(const QString &target)
{
    // A request that arrives once stopping has begun places nothing.
    if (!d->started || d->accountId == -1 || d->calls.size() > 3 || sipShuttingDown.load() || d->destroyed)
        return;
    if (!ensureThreadRegistered())
        return;
    const QString uri = d->buildTargetUri(target);
    QString error;
    int callId = -1;
    bool ok = false;
    if (uri.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Refusing call target that is neither a number nor a plain SIP address: " << target;
        error = QStringLiteral("invalid target");
    } else {
        // Holding the other call sends signals, and a slot may stop the engine, even restart it.
        // Comparing the generation afterwards catches both; the flags alone would miss a restart.
        const quint64 generation = sipGeneration.load();
        d->holdActiveConnectedCallOtherThan(-1);
        if (!d->stillRunning(generation))
            return;
        qInfo().noquote().nospace() << "[SIPManager] Making call to: " << target << " (URI: " << uri << ")";
        qInfo().noquote().nospace() << "[SIPManager] Account ID: " << d->accountId << ", Started: " << yesNo(d->started);
        d->sound->prepareDevicesForCall();
        ok = d->backend->makeCall(uri, &callId, &error);
    }
    if (!ok) {
        qInfo().noquote().nospace() << "[SIPManager] ERROR making call to " << target << ": " << error;
        // No entry is made in the map for this call; the target in remoteInfo is how a receiver
        // can tell which attempt failed.
        SIPCallInfo failed;
        failed.state = SIPCallInfo::Disconnected;
        failed.remoteInfo = target;
        performOnMainThreadGuarded(this, [this, failed] { Q_EMIT callStateChanged(failed); });
        return;
    }
    qInfo().noquote().nospace() << "[SIPManager] Call initiated successfully - Call ID: " << callId;
    // A report for this number may have been handled first, with onCallState() creating the entry.
    // Its state is then newer than Calling and is kept; only the remote text is replaced by what
    // was dialled.
    if (SIPCallInfo *existing = d->findCall(callId)) {
        existing->remoteInfo = target;
    } else {
        SIPCallInfo info;
        info.callId = callId;
        info.state = SIPCallInfo::Calling;
        info.remoteInfo = target;
        d->calls.insert(callId, info);
    }
    d->activeCallId = callId;
    d->emitCallsUpdated();
}

// Only a call still in the Incoming state is answered, so a repeated request does nothing once it
// has moved on. The entry's state is not changed here; that follows from the stack's report.
void SIPManager::answerCall(int callId)
{
    SIPCallInfo *call = d->findCall(callId);
    if (!call || call->state != SIPCallInfo::Incoming || !d->acting() || !ensureThreadRegistered())
        return;
    const quint64 generation = sipGeneration.load();
    d->holdActiveConnectedCallOtherThan(callId);
    // The caller may have given up while the other call was put on hold, in which case there is
    // nothing left to answer.
    if (!d->stillRunning(generation) || !d->findCall(callId))
        return;
    // liblinphone cancels every outgoing call that still rings when another call is answered;
    // there is no way around it, so at least say so.
    for (const SIPCallInfo &other : std::as_const(d->calls))
        if (other.callId != callId && !other.isIncoming
            && (other.state == SIPCallInfo::Calling || other.state == SIPCallInfo::Early))
            qInfo().noquote().nospace() << "[SIPManager] Answering call " << callId << " ends outgoing call " << other.callId
                                        << ", still ringing (the SIP stack cancels it)";
    d->sound->prepareDevicesForCall();
    QString error;
    if (d->backend->answer(callId, &error))
        d->activeCallId = callId;
}

// The entry stays until the stack reports Disconnected, which is where the map, the active call
// and the sound devices are dealt with.
void SIPManager::hangupCall(int callId)
{
    if (!d->findCall(callId) || !d->acting() || !ensureThreadRegistered())
        return;
    d->backend->hangup(callId);
}

// The entry shows the hold as soon as the stack accepts the request. If the far end refuses later,
// the Connected report in onCallState() takes it back. The active call number stays on the held
// call.
void SIPManager::holdCall(int callId)
{
    SIPCallInfo *call = d->findCall(callId);
    if (!call || call->isOnHold || !d->acting() || !ensureThreadRegistered())
        return;
    const bool wasInConference = call->inConference;
    QString error;
    // A conference member leaves the conference, which puts it on hold.
    const bool ok = wasInConference ? d->backend->removeFromConference(callId) : d->backend->hold(callId, &error);
    if (!ok)
        return;
    // The backend call may have led to the entry's removal, so the earlier pointer is not used
    // further.
    call = d->findCall(callId);
    if (!call)
        return;
    call->isOnHold = true;
    call->inConference = false;
    call->state = SIPCallInfo::OnHold;
    // With two members, holding one leaves the other alone in the conference, and its flag is
    // cleared as well. This has to follow the reset of this call's own flag to count correctly.
    d->clearLoneConference(QStringLiteral(" after hold"));
    // Copied before the signals: a slot of callsUpdated may change or remove the entry, and the
    // second signal must still describe this hold.
    const SIPCallInfo snapshot = *call;
    const quint64 generation = sipGeneration.load();
    d->emitCallsUpdated();
    if (d->stillRunning(generation))
        d->emitCallState(snapshot);
}

// The connected active call is held first, then this one resumes and becomes the active call. A
// call that left a conference by being held comes back as a single call, since its flag was
// cleared then.
void SIPManager::resumeCall(int callId)
{
    SIPCallInfo *call = d->findCall(callId);
    if (!call || !call->isOnHold || !d->acting() || !ensureThreadRegistered())
        return;
    const quint64 generation = sipGeneration.load();
    d->holdActiveConnectedCallOtherThan(callId);
    if (!d->stillRunning(generation) || !d->findCall(callId))
        return;
    QString error;
    // On refusal this call stays on hold, and so does the one just held to make room for it.
    if (!d->backend->resume(callId, &error)) {
        qInfo().noquote().nospace() << "[SIPManager] Could not resume call " << callId << ": " << error;
        return;
    }
    call = d->findCall(callId);
    if (!call)
        return;
    call->isOnHold = false;
    call->state = SIPCallInfo::Connected;
    d->activeCallId = callId;
    const SIPCallInfo snapshot = *call;
    d->emitCallsUpdated();
    if (d->stillRunning(generation))
        d->emitCallState(snapshot);
}

// Decides by the recorded flag, which already covers a hold that was requested but not yet
// confirmed.
void SIPManager::toggleHold(int callId)
{
    const SIPCallInfo *call = d->findCall(callId);
    if (!call)
        return;
    if (call->isOnHold)
        resumeCall(callId);
    else
        holdCall(callId);
}

// True means that the stack accepted the request, not that the far end took the transfer. The call
// remains listed until its own Disconnected report arrives.
bool SIPManager::transferCall(int callId, const QString &destination)
{
    if (sipShuttingDown.load() || d->destroyed) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot transfer - manager is shutting down or destroyed";
        return false;
    }
    if (!d->findCall(callId)) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot transfer - call " << callId << " not found";
        return false;
    }
    if (destination.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot transfer - destination is empty";
        return false;
    }
    if (!ensureThreadRegistered())
        return false;
    // Only the host is needed here, unlike for a new call; an empty result means the destination
    // was refused.
    const QString uri = SIPTarget::buildTransferUri(destination, d->serverHost);
    if (uri.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot transfer - destination is neither a number nor a plain SIP address";
        return false;
    }
    qInfo().noquote().nospace() << "[SIPManager] Transferring call " << callId << " to " << destination << " (URI: " << uri << ")";
    QString error;
    if (!d->backend->transfer(callId, uri, &error)) {
        qInfo().noquote().nospace() << "[SIPManager] Failed to transfer call " << callId << " to " << destination << ": " << error;
        return false;
    }
    qInfo().noquote().nospace() << "[SIPManager] Successfully initiated transfer of call " << callId << " to " << destination;
    return true;
}

void SIPManager::sendDTMF(int callId, const QString &digits)
{
    if (sipShuttingDown.load() || d->destroyed)
        return;
    if (!d->findCall(callId)) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot send DTMF - call " << callId << " not found";
        return;
    }
    if (digits.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot send DTMF - digit is empty";
        return;
    }
    if (!ensureThreadRegistered())
        return;
    QString error;
    // The whole string goes to the stack in one request, so "12#" is one call to sendDtmf() with
    // three digits.
    if (d->backend->sendDtmf(callId, digits, &error))
        qInfo().noquote().nospace() << "[SIPManager] Sent DTMF digit '" << digits << "' on call " << callId;
    else
        qInfo().noquote().nospace() << "[SIPManager] Failed to send DTMF digit '" << digits << "' on call " << callId << ": " << error;
}

SIPCallInfo SIPManager::callInfo(int callId) const
{
    // An unknown number yields a default-constructed SIPCallInfo, so compare callId before relying
    // on the result.
    return d->calls.value(callId);
}

SIPCallInfo SIPManager::activeCall() const
{
    // During shutdown there is no active call for callers, even though the entry is still in the
    // map; this also keeps holdActiveConnectedCallOtherThan() from acting then.
    if (sipShuttingDown.load() || d->destroyed || d->activeCallId < 0)
        return {};
    return d->calls.value(d->activeCallId);
}

QList<SIPCallInfo> SIPManager::calls() const
{
    if (sipShuttingDown.load() || d->destroyed)
        return {};
    return d->calls.values();
}

int SIPManager::callCount() const
{
    // Counts the raw map, also during shutdown. While stop() drains with two calls left, this can
    // still say 2 when calls() is already empty.
    return int(d->calls.size());
}

bool SIPManager::hasActiveCalls() const
{
    if (sipShuttingDown.load() || d->destroyed)
        return false;
    return !d->calls.isEmpty();
}

void SIPManager::Private::incomingCall(int callId, const QString &remote)
{
    post([callId, remote](Private *p) { p->onIncomingCall(callId, remote); });
}

// Fills the entry completely before any signal. An incoming call becomes the active one only if
// there is none, so a second caller does not displace the current conversation.
void SIPManager::Private::onIncomingCall(int callId, const QString &remote)
{
    SIPCallInfo info;
    info.callId = callId;
    info.state = SIPCallInfo::Incoming;
    info.remoteInfo = remote;
    info.isIncoming = true;
    calls.insert(callId, info);
    if (activeCallId == -1)
        activeCallId = callId;
    // Sent without a record in lastReported, so the next Incoming report for this call still
    // produces one callStateChanged.
    Q_EMIT q->incomingCall(info);
    emitCallsUpdated();
}

void SIPManager::Private::callStateChanged(int callId, SIPCallPhase phase, int rawState, const QString &remote)
{
    post([callId, phase, rawState, remote](Private *p) { p->onCallState(callId, phase, rawState, remote); });
}

namespace {
// Compares field by field to decide whether a report tells anything new. A field added to
// SIPCallInfo belongs here too, or a change in it alone would pass for already reported.
bool sameCall(const SIPCallInfo &a, const SIPCallInfo &b)
{
    return a.callId == b.callId && a.state == b.state && a.remoteInfo == b.remoteInfo && a.isOnHold == b.isOnHold
           && a.isMuted == b.isMuted && a.inConference == b.inConference && a.isIncoming == b.isIncoming
           && a.isRemoteHeld == b.isRemoteHeld;
}
} // namespace

// Brings one report into the call's entry and tells receivers only what they do not know yet.
// Disconnected has its own way out, because the entry is gone by then.
void SIPManager::Private::onCallState(int callId, SIPCallPhase phase, int rawState, const QString &remote)
{
    // Between running and held the stack may have moved on since this report was posted (a hold
    // or resume asked for meanwhile): what counts is where the call is now.
    if (phase == SIPCallPhase::Connected || phase == SIPCallPhase::Held) {
        // For example, a Held report waits in the queue while the user resumes the call: the
        // backend now says Connected, and that is used. Any other answer leaves the reported phase
        // as it was.
        const SIPCallPhase now = backend ? backend->currentPhase(callId) : SIPCallPhase::Unknown;
        if (now == SIPCallPhase::Connected || now == SIPCallPhase::Held)
            phase = now;
    }
    // Reports can come before makeCall() has entered its call, so an unknown number gets an entry
    // here rather than being dropped.
    if (!findCall(callId)) {
        if (phase == SIPCallPhase::Disconnected)
            return; // never known to us, nothing to report
        SIPCallInfo info;
        info.callId = callId;
        info.remoteInfo = remote;
        calls.insert(callId, info);
        if (activeCallId == -1)
            activeCallId = callId;
    }
    SIPCallInfo *call = findCall(callId);
    // A copy of the entry as it was, to be compared with the result below.
    const SIPCallInfo before = *call;
    bool othersChanged = false;
    switch (phase) {
    case SIPCallPhase::Calling:
        call->state = SIPCallInfo::Calling;
        break;
    case SIPCallPhase::Incoming:
        call->isIncoming = true;
        call->state = SIPCallInfo::Incoming;
        break;
    case SIPCallPhase::Early:
        call->state = SIPCallInfo::Early;
        break;
    case SIPCallPhase::Connected:
        // Running, so not held by us, whatever we asked before (a hold the far end refused).
        call->isOnHold = false;
        call->state = SIPCallInfo::Connected;
        // Opening devices may run other code, so the entry is looked up again; the check after the
        // switch handles its having gone.
        sound->activateAudioDevices();
        call = findCall(callId);
        break;
    case SIPCallPhase::Held:
        // The far end was sent a hold offer, by our request or by the stack itself; a held
        // call no longer takes part in the conference.
        call->isOnHold = true;
        call->state = SIPCallInfo::OnHold;
        // The flag is cleared before counting, so that clearLoneConference() sees just the
        // remaining members.
        if (call->inConference) {
            call->inConference = false;
            othersChanged = clearLoneConference(QStringLiteral(" after hold"));
        }
        sound->activateAudioDevices();
        call = findCall(callId);
        break;
    case SIPCallPhase::Updating:
        // An offer/answer exchange under way: its outcome comes as the next report.
        break;
    case SIPCallPhase::Disconnected: {
        // The last state is copied out first, because removing the entry destroys what the signal
        // must describe.
        SIPCallInfo snapshot = *call;
        snapshot.state = SIPCallInfo::Disconnected;
        calls.remove(callId);
        // The keys are sorted, so the lowest number left takes over: if 2, 5 and 7 are listed and
        // 5 was active, 2 becomes active, even when it is on hold.
        if (activeCallId == callId)
            activeCallId = calls.isEmpty() ? -1 : calls.firstKey();
        if (snapshot.inConference)
            clearLoneConference(QString());
        // Only the last call to end releases the sound devices; the others still need them.
        if (calls.isEmpty())
            sound->deactivateAudioDevices();
        emitCallState(snapshot);
        emitCallsUpdated();
        return;
    }
    case SIPCallPhase::Unknown:
        // Logged only; the entry keeps its state.
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << " state: UNKNOWN (" << rawState << ")";
        break;
    }
    if (!call)
        return;
    // One report per real change: the stack reports several states for one step of a call, and
    // the engine may have reported the step already (hold, resume).
    const auto reported = lastReported.constFind(callId);
    // Two comparisons are needed. After holdCall() has reported OnHold, the stack's Held report
    // changes nothing and matches the last snapshot, so it is silent. After a mute, which sends no
    // callStateChanged, the entry is unchanged too but differs from the snapshot, so the next
    // report goes out.
    const bool unchanged = sameCall(before, *call);
    const bool alreadyReported = unchanged && reported != lastReported.cend() && sameCall(*reported, *call);
    if (!alreadyReported)
        emitCallState(*call);
    if (!alreadyReported || othersChanged)
        emitCallsUpdated();
}

// ---------------------------------------------------------------------------------------------
// Media, conference, mute

void SIPManager::Private::mediaStateChanged(int callId, SIPMediaEvent event, int rawState)
{
    // Only Active and RemoteHold go further. Our own hold reaches the entry as a Held phase
    // through onCallState(), so LocalHold is just logged.
    switch (event) {
    case SIPMediaEvent::Active:
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << " media is ACTIVE";
        break;
    case SIPMediaEvent::RemoteHold:
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << " media is REMOTE HOLD";
        break;
    case SIPMediaEvent::LocalHold:
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << " media is LOCAL HOLD";
        return;
    case SIPMediaEvent::Other:
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << " media status: " << rawState;
        return;
    }
    const bool remoteHeld = event == SIPMediaEvent::RemoteHold;
    post([callId, remoteHeld](Private *p) { p->onMediaState(callId, remoteHeld); });
}

void SIPManager::Private::onMediaState(int callId, bool remoteHeld)
{
    SIPCallInfo *call = findCall(callId);
    // An Active event clears a remote hold, a RemoteHold event sets it. Repeats of the same event
    // do not send the list again.
    if (call && call->isRemoteHeld != remoteHeld) {
        call->isRemoteHeld = remoteHeld;
        emitCallsUpdated();
    }
    if (call && call->inConference && !call->isOnHold)
        qInfo().noquote().nospace() << "[SIPManager] Conference: call " << callId << " is mixed by the local conference";
    // Sent for a remote hold too, and with a default-constructed SIPCallInfo when the call is not
    // listed; receivers should look at the fields, not at the signal's name.
    Q_EMIT q->mediaActive(call ? *call : SIPCallInfo());
}

void SIPManager::Private::holdFailed(int callId, bool resume)
{
    post([callId, resume](Private *p) { p->onHoldFailed(callId, resume); });
}

void SIPManager::Private::onHoldFailed(int callId, bool resume)
{
    // Its state was reported before: the call is as the refusal left it.
    const SIPCallInfo *call = findCall(callId);
    // If the call ended while the report was queued, there is nothing left that the refusal
    // concerns.
    if (!call)
        return;
    qInfo().noquote().nospace() << "[SIPManager] Call " << callId << ": " << (resume ? "resume" : "hold") << " failed";
    Q_EMIT q->holdFailed(*call, resume);
}

// Keeps the rule that a conference has at least two members. With three members, one leaving gives
// a count of 2 and nothing changes; with two, the count is 1 and the last flag is cleared. It
// sends no signal; that is left to the caller.
bool SIPManager::Private::clearLoneConference(const QString &suffix)
{
    int count = 0;
    SIPCallInfo *lone = nullptr;
    for (auto &call : calls) {
        if (call.inConference) {
            ++count;
            lone = &call;
        }
    }
    if (count != 1)
        return false;
    qInfo().noquote().nospace() << "[SIPManager] Conference: only 1 participant remaining (call " << lone->callId << ")"
                                << suffix << ", clearing conference flag";
    lone->inConference = false;
    return true;
}

// Joins every held call with the active one, which must not be on hold itself. Each held call
// succeeds or fails on its own: with 1 active and 2 and 3 held, if 3 is refused then 2 stays
// joined, 3 goes back on hold, and the result is false.
bool SIPManager::conferenceCalls()
{
    if (sipShuttingDown.load() || d->destroyed) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot conference - manager is shutting down or destroyed";
        return false;
    }
    SIPCallInfo *active = d->findCall(d->activeCallId);
    if (!active || active->isOnHold) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot conference - no active call";
        return false;
    }
    if (!ensureThreadRegistered())
        return false;
    // Numbers are collected, not pointers, because entries may disappear while the stack is being
    // asked in the loop below.
    QList<int> held;
    for (const SIPCallInfo &call : std::as_const(d->calls))
        if (call.isOnHold && call.callId != d->activeCallId)
            held.append(call.callId);
    if (held.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot conference - no held calls";
        return false;
    }
    const int activeId = d->activeCallId;
    qInfo().noquote().nospace() << "[SIPManager] Conferencing " << held.size() << " held calls with active call " << activeId;
    QString error;
    active->inConference = true;
    if (d->backend->addToConference(activeId, &error))
        qInfo().noquote().nospace() << "[SIPManager] Conference: added active call " << activeId << " to the local conference";
    else
        qInfo().noquote().nospace() << "[SIPManager] Conference: active call " << activeId << " not added: " << error;
    bool allOk = true;
    for (int id : held) {
        SIPCallInfo *call = d->findCall(id);
        if (!call)
            continue;
        // Set before the stack is asked, so that the entry already shows the joined call; undone
        // below on refusal.
        call->inConference = true;
        call->isOnHold = false;
        call->state = SIPCallInfo::Connected;
        // Joining the local conference resumes the held call with a re-INVITE.
        if (!d->backend->addToConference(id, &error)) {
            qInfo().noquote().nospace() << "[SIPManager] Failed to unhold call " << id << " for conference: " << error
                                        << " — rolling back flags";
            // Looked up again, since the failed attempt may have gone along with the end of the
            // call.
            call = d->findCall(id);
            if (call) {
                call->inConference = false;
                call->isOnHold = true;
                call->state = SIPCallInfo::OnHold;
            }
            allOk = false;
        } else {
            qInfo().noquote().nospace() << "[SIPManager] Conference: sent re-INVITE to unhold call " << id
                                        << ", audio will connect via callback";
        }
    }
    // One list update covers all the changes above. No callStateChanged is sent here; the stack's
    // next report for each joined call brings that.
    d->emitCallsUpdated();
    return allOk;
}

// Muting belongs to the single call, not to the engine: the flag is kept in the call's entry. The
// change is announced by callsUpdated alone.
void SIPManager::setMuted(int callId, bool mute)
{
    SIPCallInfo *call = d->findCall(callId);
    if (!call || !d->acting() || !ensureThreadRegistered())
        return;
    // Reported only when the stack really changed the microphone of this call.
    if (!d->backend->setMicrophoneMuted(callId, mute)) {
        qInfo().noquote().nospace() << "[SIPManager] Could not " << (mute ? "mute" : "unmute") << " call " << callId;
        return;
    }
    call = d->findCall(callId);
    if (!call)
        return;
    call->isMuted = mute;
    d->emitCallsUpdated();
}

void SIPManager::toggleMute(int callId)
{
    // Works from the last state the stack accepted, so after a refused change the next toggle asks
    // for the same thing again.
    if (const SIPCallInfo *call = d->findCall(callId))
        setMuted(callId, !call->isMuted);
}

