#include "SIPLinphoneBackend.h"

#include "SIPRequestGuard.h"
#include "SIPTarget.h"

#include <QDebug>
#include <QRandomGenerator>

#include <cstring>
#include <optional>
#include <utility>

#include <linphone/core.h>
#include <linphone/factory.h>

// The calls of SIPLinphoneBackend: placing, answering and ending them, hold and resume (also once
// an offer/answer exchange under way lets them, and again after a 491), transfer, DTMF, mute and
// the local conference.

namespace {
QString remoteText(LinphoneCall *call)
{
    const LinphoneAddress *remote = linphone_call_get_remote_address(call);
    if (!remote)
        return {};
    char *text = linphone_address_as_string(remote);
    const QString result = text ? QString::fromUtf8(text) : QString();
    bctbx_free(text);
    return result;
}

SIPCallPhase phaseOf(LinphoneCallState state)
{
    switch (state) {
    case LinphoneCallStateIncomingReceived:
    case LinphoneCallStatePushIncomingReceived:
    case LinphoneCallStateIncomingEarlyMedia:
        return SIPCallPhase::Incoming;
    case LinphoneCallStateOutgoingInit:
    case LinphoneCallStateOutgoingProgress:
        return SIPCallPhase::Calling;
    case LinphoneCallStateOutgoingRinging:
    case LinphoneCallStateOutgoingEarlyMedia:
        return SIPCallPhase::Early;
    case LinphoneCallStateConnected:
    case LinphoneCallStateStreamsRunning:
    case LinphoneCallStateResuming:       // the far end was sent an active offer again
    case LinphoneCallStatePausedByRemote: // the far end holds us; we do not hold it
        return SIPCallPhase::Connected;
    case LinphoneCallStatePausing:
    case LinphoneCallStatePaused:
        return SIPCallPhase::Held;
    case LinphoneCallStateUpdatedByRemote:
    case LinphoneCallStateUpdating:
    case LinphoneCallStateEarlyUpdating:
    case LinphoneCallStateEarlyUpdatedByRemote:
        return SIPCallPhase::Updating;
    case LinphoneCallStateError:
    case LinphoneCallStateEnd:
        return SIPCallPhase::Disconnected;
    default:
        return SIPCallPhase::Unknown;
    }
}

// An offer/answer exchange is under way: the stack refuses to hold or resume until it ends.
bool isSettling(LinphoneCallState state)
{
    switch (state) {
    case LinphoneCallStateConnected:
    case LinphoneCallStateUpdating:
    case LinphoneCallStateUpdatedByRemote:
    case LinphoneCallStateResuming:
    case LinphoneCallStatePausing:
    case LinphoneCallStateEarlyUpdating:
    case LinphoneCallStateEarlyUpdatedByRemote:
        return true;
    default:
        return false;
    }
}

constexpr int kPendingMediaMs = 10000;

QByteArray callIdOf(LinphoneCall *call)
{
    const char *id = linphone_call_log_get_call_id(linphone_call_get_call_log(call));
    return id ? QByteArray(id) : QByteArray();
}
} // namespace

int SIPLinphoneBackend::idForCall(LinphoneCall *call, bool allocate)
{
    for (auto it = m_calls.cbegin(); it != m_calls.cend(); ++it)
        if (it.value() == call)
            return it.key();
    if (!allocate)
        return -1;
    for (int id = 0; id < 4; ++id) {
        if (!m_calls.contains(id)) {
            m_calls.insert(id, linphone_call_ref(call));
            return id;
        }
    }
    return -1;
}

LinphoneCall *SIPLinphoneBackend::callForId(int callId) const
{
    return m_calls.value(callId, nullptr);
}

void SIPLinphoneBackend::onCallState(LinphoneCall *call, int state)
{
    keepBusy();
    const auto lstate = static_cast<LinphoneCallState>(state);
    if (lstate == LinphoneCallStateReleased) {
        const int id = idForCall(call, false);
        if (id >= 0) {
            m_dtmfQueues.remove(id);
            m_pendingMedia.remove(id);
            m_offers.remove(id);
            m_stoppedStreams.remove(id);
            linphone_call_unref(m_calls.take(id));
        }
        return;
    }
    const bool ends = lstate == LinphoneCallStateEnd || lstate == LinphoneCallStateError;
    const int id = idForCall(call, !ends);
    if (id < 0)
        return; // a call beyond our four, refused by the core
    if (ends) {
        m_dtmfQueues.remove(id); // digits not sent yet die with the call
        m_pendingMedia.remove(id);
        m_offers.remove(id);
        m_stoppedStreams.remove(id);
    }
    // An offer of ours goes out, or its exchange is over: answered, or refused while the stack reads
    // the refusal (it puts the call back as it was).
    std::optional<Offer> ended;
    int refusal = 0;
    if (lstate == LinphoneCallStatePausing || lstate == LinphoneCallStateResuming || lstate == LinphoneCallStateUpdating) {
        m_offers.insert(id, {lstate == LinphoneCallStatePausing    ? PendingMedia::Pause
                             : lstate == LinphoneCallStateResuming ? PendingMedia::Resume
                                                                   : PendingMedia::Update,
                             false});
    } else if (!ends && !isSettling(lstate) && m_offers.contains(id)) {
        ended = m_offers.take(id);
        refusal = m_guard ? m_guard->refusalBeingRead(callIdOf(call)) : 0;
    }
    // What follows a refusal is decided before the state is reported (a hold to be tried again
    // counts as done); a failure is told after it.
    const bool failed = ended && offerEnded(id, call, *ended, refusal);
    SIPBackendListener *l = listener();
    if (!l)
        return;
    if (lstate == LinphoneCallStateIncomingReceived) {
        // liblinphone has already answered 180 Ringing.
        l->incomingCall(id, remoteText(call));
        return;
    }
    if (lstate == LinphoneCallStateReferred)
        return;
    // liblinphone reports our call connected as it reads the 2xx, before it knows whether it can
    // take the answer's SDP (it ends the call when it cannot); the running media it reports next,
    // at once, is what connects the call.
    if (lstate == LinphoneCallStateConnected && linphone_call_get_dir(call) == LinphoneCallOutgoing)
        return;
    l->callStateChanged(id, phaseOf(lstate), state, remoteText(call));
    // The stack keeps an ended call until its last SIP transaction times out (up to 32 s after a
    // BYE it received); its slot is free at once, so a new call is not refused meanwhile.
    if (ends && m_calls.value(id) == call) {
        linphone_call_unref(m_calls.take(id));
        return;
    }
    switch (lstate) {
    case LinphoneCallStateStreamsRunning:
        l->mediaStateChanged(id, SIPMediaEvent::Active, state);
        break;
    case LinphoneCallStatePausedByRemote:
        l->mediaStateChanged(id, SIPMediaEvent::RemoteHold, state);
        break;
    case LinphoneCallStatePaused:
        l->mediaStateChanged(id, SIPMediaEvent::LocalHold, state);
        break;
    default:
        break;
    }
    if (failed)
        l->holdFailed(id, ended->action == PendingMedia::Resume);
}

bool SIPLinphoneBackend::offerEnded(int callId, LinphoneCall *call, const Offer &offer, int refusal)
{
    if (!refusal)
        return false; // answered
    const char *what = offer.action == PendingMedia::Pause ? "hold" : offer.action == PendingMedia::Resume ? "resume" : "offer";
    // Something asked for since goes out next instead: the other of a hold and a resume leaves the
    // call where the refusal put it back, which is what was asked last.
    if (const PendingMedia waiting = m_pendingMedia.value(callId).action; waiting != PendingMedia::None) {
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << ": the far end refused our " << what << " (" << refusal
                                    << "), and what was asked since stands";
        if (offer.action == PendingMedia::Pause && waiting == PendingMedia::Resume) {
            setPendingMedia(callId, PendingMedia::None);
            m_stoppedStreams.insert(callId);
        } else if (offer.action == PendingMedia::Resume && waiting == PendingMedia::Pause) {
            setPendingMedia(callId, PendingMedia::None);
        }
        return false;
    }
    if (refusal == 491 && !offer.again) {
        // The far end's offer crossed ours (RFC 3261 14.1): the owner of the Call-ID (the caller)
        // tries again after 2.1 to 4 s, the other side after 0 to 2 s, in steps of 10 ms.
        const bool owner = linphone_call_get_dir(call) == LinphoneCallOutgoing;
        const int delayMs = 10 * (owner ? 210 + int(QRandomGenerator::global()->bounded(191)) : int(QRandomGenerator::global()->bounded(201)));
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << ": the far end's offer crossed our " << what
                                    << " (491), trying again in " << delayMs << " ms";
        setPendingMedia(callId, offer.action, delayMs, true);
        return false;
    }
    qInfo().noquote().nospace() << "[SIPManager] Call " << callId << ": the far end refused our " << what << " (" << refusal
                                << (offer.again ? ", tried again" : "") << "), the call stays as it is";
    if (offer.action == PendingMedia::Pause)
        m_stoppedStreams.insert(callId);
    return offer.action != PendingMedia::Update;
}

SIPRefusal SIPLinphoneBackend::referralRefusal(const QByteArray &referTo, QByteArray *callAs) const
{
    // liblinphone 5.1 follows a REFER in a call at once: it reads the target as an address, then
    // as a URL to call (linphone_core_invite_with_params), and ends the program when that gives it
    // no call (Call::startReferredCall reads the call it did not get). The same readings, here.
    if (!m_core)
        return {};
    QByteArray target = referTo;
    // A number (RFC 3966; a PBX names an outside line so) is placed as the user's own call to it:
    // through the account's server. Its visual separators go; a local number's context is the
    // server's. What else a number may ask (an extension, a subaddress, …) cannot be dialled.
    if (target.left(4).compare("tel:", Qt::CaseInsensitive) == 0) {
        QByteArrayList parts = target.mid(4).split(';');
        const QByteArray number = QByteArray::fromPercentEncoding(parts.takeFirst());
        bool dialable = true;
        for (const QByteArray &parameter : std::as_const(parts))
            dialable = dialable && parameter.left(parameter.indexOf('=')).trimmed().compare("phone-context", Qt::CaseInsensitive) == 0;
        const QString uri = dialable ? SIPTarget::buildUri(QString::fromLatin1(number), m_callHost, m_callPort, m_callTransport) : QString();
        if (uri.isEmpty())
            return {400, QByteArrayLiteral("Refer-To Number Cannot Be Dialled"), QStringLiteral("its Refer-To names a number the engine cannot dial")};
        target = uri.toUtf8();
        if (callAs)
            *callAs = target;
    }
    LinphoneAddress *address = linphone_address_new(target.constData());
    if (address) {
        // A REFER to anything but a call (method=BYE, …) is only reported by the stack.
        const char *method = linphone_address_get_method_param(address);
        if (method && *method && std::strcmp(method, "INVITE") != 0) {
            linphone_address_unref(address);
            return {};
        }
    }
    char *text = address ? linphone_address_as_string(address) : nullptr;
    LinphoneAddress *callee = text && *text ? linphone_core_interpret_url(m_core, text) : nullptr;
    bctbx_free(text);
    if (address)
        linphone_address_unref(address);
    if (!callee)
        return {400, QByteArrayLiteral("Bad Refer-To Header Field"), QStringLiteral("its Refer-To names no address the engine can call")};
    linphone_address_unref(callee);
    if (linphone_core_get_calls_nb(m_core) >= linphone_core_get_max_calls(m_core))
        return {486, QByteArrayLiteral("Busy Here"), QStringLiteral("every line the engine has is taken")};
    return {};
}

bool SIPLinphoneBackend::makeCall(const QString &uri, int *callId, QString *error)
{
    keepBusy();
    if (!m_core)
        return false;
    LinphoneAddress *address = linphone_factory_create_address(linphone_factory_get(), uri.toUtf8().constData());
    if (!address) {
        if (error)
            *error = QStringLiteral("invalid SIP address");
        return false;
    }
    LinphoneCallParams *params = linphone_core_create_call_params(m_core, nullptr);
    linphone_call_params_enable_video(params, FALSE);
    LinphoneCall *call = linphone_core_invite_address_with_params(m_core, address, params);
    linphone_call_params_unref(params);
    linphone_address_unref(address);
    if (!call) {
        if (error)
            *error = QStringLiteral("liblinphone refused the call");
        return false;
    }
    const int id = idForCall(call, true);
    if (id < 0) {
        linphone_call_terminate(call);
        if (error)
            *error = QStringLiteral("no free call slot");
        return false;
    }
    if (callId)
        *callId = id;
    return true;
}

bool SIPLinphoneBackend::answer(int callId, QString *error)
{
    keepBusy();
    LinphoneCall *call = callForId(callId);
    if (!call)
        return false;
    LinphoneCallParams *params = linphone_core_create_call_params(m_core, call);
    linphone_call_params_enable_video(params, FALSE);
    const bool ok = linphone_call_accept_with_params(call, params) == 0;
    linphone_call_params_unref(params);
    if (!ok && error)
        *error = QStringLiteral("accept refused");
    return ok;
}

bool SIPLinphoneBackend::hangup(int callId)
{
    keepBusy();
    LinphoneCall *call = callForId(callId);
    if (!call)
        return false;
    m_dtmfQueues.remove(callId);
    return linphone_call_terminate(call) == 0;
}

void SIPLinphoneBackend::setPendingMedia(int callId, PendingMedia action, int delayMs, bool again)
{
    if (action == PendingMedia::None) {
        m_pendingMedia.remove(callId);
        return;
    }
    if (!m_pendingClock.isValid())
        m_pendingClock.start();
    const qint64 notBefore = m_pendingClock.elapsed() + delayMs;
    m_pendingMedia.insert(callId, {action, notBefore, notBefore + kPendingMediaMs, again});
}

bool SIPLinphoneBackend::hold(int callId, QString *error)
{
    keepBusy();
    LinphoneCall *call = callForId(callId);
    if (!call)
        return false;
    const LinphoneCallState state = linphone_call_get_state(call);
    if (state == LinphoneCallStatePausing || state == LinphoneCallStatePaused) {
        setPendingMedia(callId, PendingMedia::None); // held already; a resume asked for is dropped
        return true;
    }
    if (linphone_call_pause(call) == 0) {
        setPendingMedia(callId, PendingMedia::None);
        return true;
    }
    // Asked again while an exchange runs (a hold right after a resume, a conference change):
    // hold as soon as it ends.
    if (isSettling(state)) {
        setPendingMedia(callId, PendingMedia::Pause);
        return true;
    }
    if (error)
        *error = QStringLiteral("pause refused in call state %1").arg(state);
    return false;
}

bool SIPLinphoneBackend::resume(int callId, QString *error)
{
    keepBusy();
    LinphoneCall *call = callForId(callId);
    if (!call)
        return false;
    const LinphoneCallState state = linphone_call_get_state(call);
    if (const Pending pending = m_pendingMedia.value(callId); pending.action == PendingMedia::Pause) {
        setPendingMedia(callId, PendingMedia::None); // never held: nothing to resume
        if (pending.again)
            m_stoppedStreams.insert(callId); // but its refused hold stopped the sound
        return true;
    }
    if (linphone_call_resume(call) == 0) {
        setPendingMedia(callId, PendingMedia::None);
        return true;
    }
    // The hold is still on its way, or another call's exchange keeps the sound locked for a
    // moment: resume as soon as that is over.
    bool othersSettling = false;
    for (LinphoneCall *other : std::as_const(m_calls))
        othersSettling = othersSettling || (other != call && isSettling(linphone_call_get_state(other)));
    if (state == LinphoneCallStatePausing || (state == LinphoneCallStatePaused && othersSettling)) {
        setPendingMedia(callId, PendingMedia::Resume);
        return true;
    }
    if (error)
        *error = QStringLiteral("resume refused in call state %1").arg(state);
    return false;
}

void SIPLinphoneBackend::runPendingMedia()
{
    // A pass may change the map (the stack reports the offer it makes at once).
    const QList<int> waiting = m_pendingMedia.keys();
    for (int callId : waiting) {
        const auto it = m_pendingMedia.constFind(callId);
        if (it == m_pendingMedia.cend())
            continue;
        const Pending pending = *it;
        LinphoneCall *call = callForId(callId);
        if (!call) {
            m_pendingMedia.remove(callId);
            continue;
        }
        if (m_pendingClock.elapsed() < pending.notBefore)
            continue;
        const LinphoneCallState state = linphone_call_get_state(call);
        const bool running = state == LinphoneCallStateStreamsRunning || state == LinphoneCallStatePausedByRemote;
        bool done = false;
        m_pendingMedia.remove(callId);
        if (pending.action == PendingMedia::Pause && running) {
            done = linphone_call_pause(call) == 0;
        } else if (pending.action == PendingMedia::Resume && state == LinphoneCallStatePaused) {
            done = linphone_call_resume(call) == 0;
        } else if (pending.action == PendingMedia::Update && (running || state == LinphoneCallStatePaused)) {
            LinphoneCallParams *params = linphone_call_params_copy(linphone_call_get_params(call));
            done = linphone_call_update(call, params) == 0;
            linphone_call_params_unref(params);
        }
        if (done) {
            if (auto offer = m_offers.find(callId); offer != m_offers.end())
                offer->again = pending.again;
            continue;
        }
        if (m_pendingClock.elapsed() <= pending.deadline) {
            m_pendingMedia.insert(callId, pending);
            continue;
        }
        const char *what = pending.action == PendingMedia::Pause ? "hold" : pending.action == PendingMedia::Resume ? "resume" : "offer";
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << ": " << what << " could not be carried out, the call stays as it is";
        if (pending.action == PendingMedia::Pause && pending.again)
            m_stoppedStreams.insert(callId);
        SIPBackendListener *l = listener();
        if (!l)
            continue;
        // Tell the engine where the call really is.
        l->callStateChanged(callId, phaseOf(state), state, remoteText(call));
        if (pending.action != PendingMedia::Update)
            l->holdFailed(callId, pending.action == PendingMedia::Resume);
    }
}

void SIPLinphoneBackend::restartStoppedStreams()
{
    for (int callId : std::exchange(m_stoppedStreams, {})) {
        // Not running again (the far end's offer under way, or it holds us): its next exchange
        // sets the streams.
        LinphoneCall *call = callForId(callId);
        if (call && linphone_call_get_state(call) == LinphoneCallStateStreamsRunning && linphone_call_update(call, nullptr) == 0)
            qInfo().noquote().nospace() << "[SIPManager] Call " << callId << ": streams set up again after the refused hold";
    }
}

SIPCallPhase SIPLinphoneBackend::currentPhase(int callId) const
{
    LinphoneCall *call = callForId(callId);
    if (!call)
        return SIPCallPhase::Unknown;
    // A hold or resume waiting for an exchange to end counts as done.
    switch (m_pendingMedia.value(callId).action) {
    case PendingMedia::Pause:
        return SIPCallPhase::Held;
    case PendingMedia::Resume:
        return SIPCallPhase::Connected;
    case PendingMedia::Update:
    case PendingMedia::None:
        break;
    }
    return phaseOf(linphone_call_get_state(call));
}

bool SIPLinphoneBackend::transfer(int callId, const QString &uri, QString *error)
{
    keepBusy();
    LinphoneCall *call = callForId(callId);
    if (!call)
        return false;
    LinphoneAddress *target = linphone_factory_create_address(linphone_factory_get(), uri.toUtf8().constData());
    if (!target) {
        if (error)
            *error = QStringLiteral("invalid SIP address");
        return false;
    }
    const bool ok = linphone_call_transfer_to(call, target) == 0;
    linphone_address_unref(target);
    if (!ok && error)
        *error = QStringLiteral("REFER refused");
    return ok;
}

bool SIPLinphoneBackend::sendDtmf(int callId, const QString &digits, QString *error)
{
    keepBusy();
    if (!callForId(callId)) {
        if (error)
            *error = QStringLiteral("no such call");
        return false;
    }
    // The stack refuses a new sequence while one is still being played out (about 200 ms a
    // digit): queue, and hand the queue over whenever the stack is free again.
    m_dtmfQueues[callId] += digits;
    sendQueuedDtmf(callId);
    return true;
}

void SIPLinphoneBackend::sendQueuedDtmf(int callId)
{
    auto it = m_dtmfQueues.find(callId);
    if (it == m_dtmfQueues.end())
        return;
    LinphoneCall *call = callForId(callId);
    if (!call || it->isEmpty()) {
        m_dtmfQueues.erase(it);
        return;
    }
    if (linphone_call_send_dtmfs(call, it->toUtf8().constData()) == 0)
        m_dtmfQueues.erase(it);
}

bool SIPLinphoneBackend::setMicrophoneMuted(int callId, bool muted)
{
    LinphoneCall *call = callForId(callId);
    if (!call)
        return false;
    linphone_call_set_microphone_muted(call, muted ? TRUE : FALSE);
    return bool(linphone_call_get_microphone_muted(call)) == muted;
}

bool SIPLinphoneBackend::addToConference(int callId, QString *error)
{
    keepBusy();
    LinphoneCall *call = callForId(callId);
    if (!call)
        return false;
    if (linphone_call_get_conference(call))
        return true; // joined already, with the others
    bool ok;
    if (!linphone_core_get_conference(m_core)) {
        // Creating the local conference takes in every established call at once (held ones are
        // resumed by re-INVITE); adding them one by one races the first call's own update.
        ok = linphone_core_add_all_to_conference(m_core) == 0 && linphone_call_get_conference(call);
    } else {
        ok = linphone_core_add_to_conference(m_core, call) == 0;
    }
    if (!ok && error)
        *error = QStringLiteral("the conference refused the call in state %1").arg(linphone_call_get_state(call));
    return ok;
}

bool SIPLinphoneBackend::removeFromConference(int callId)
{
    keepBusy();
    LinphoneCall *call = callForId(callId);
    if (!call)
        return false;
    if (LinphoneConference *conference = linphone_call_get_conference(call)) {
        // The result says little: leaving a conference of two reports failure although the
        // member is out and held. Judge by the call itself.
        Q_UNUSED(conference);
        linphone_core_remove_from_conference(m_core, call);
        if (linphone_call_get_conference(call))
            return false;
    }
    switch (linphone_call_get_state(call)) {
    case LinphoneCallStatePausing:
    case LinphoneCallStatePaused:
        return true;
    default:
        // Out of the conference but not put on hold by the stack: hold it ourselves.
        return hold(callId, nullptr);
    }
}


