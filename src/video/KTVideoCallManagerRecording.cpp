// Recording: the organizer's consent poll over the control channels, the announcements of a
// running recording over signaling, the page recorder's commands and the relay of its chunks.
// The files themselves are KTCallRecorder's.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"

#include "KTJson.h"
#include "KTVideoSignalingManager.h"

#include <QTimer>

namespace {
// A peer silent this long after being asked (or after the last answer) counts as refusing: a lost
// request would otherwise leave the poll, and the Record button, waiting for ever.
constexpr int kConsentSilenceMs = 30000;
constexpr int kRecordWidth = 1280;
constexpr int kRecordHeight = 720;
constexpr int kRecordFps = 24;
} // namespace

// Can still be empty when neither a display name nor a handle is known. askForConsent and the
// receiving side put "The organizer" in its place.
QString KTVideoCallManager::Private::ownRecordingName() const
{
    KTVideoSignalingManager *signaling = KTVideoSignalingManager::instance();
    const QString name = signaling->displayName();
    return name.isEmpty() ? signaling->handle() : name;
}

// ---- The consent poll (organizer) ----

void KTVideoCallManager::requestRecordingConsent()
{
    // The poll is granted when nobody is outstanding any more and denied by the first refusal.
    // With peers A and B, a yes from A leaves it waiting for B; a no from B then denies it for
    // everyone.
    if (!d->organizer || !d->inRoom)
        return;
    // A poll still running is dropped without a signal, and everyone now in the room is asked
    // anew.
    d->endConsentPoll();
    d->consentDenied = false;
    d->consentOutstanding = QSet<QString>(d->peers.keyBegin(), d->peers.keyEnd());
    // Alone in the room there is nobody to ask: consent is granted at once, and neither the
    // running flag nor the timer is set.
    if (d->consentOutstanding.isEmpty()) {
        Q_EMIT recordingConsentGranted();
        return;
    }
    d->consentPollRunning = true;
    if (!d->consentTimer) {
        d->consentTimer = new QTimer(this);
        d->consentTimer->setSingleShot(true);
        d->consentTimer->setInterval(kConsentSilenceMs);
        connect(d->consentTimer, &QTimer::timeout, this, [this] { d->consentTimedOut(); });
    }
    d->consentTimer->start();
    // A copy of the ids, because a refusal inside the loop emits a signal whose slots may change
    // the peer table. The same refusal ends the poll, which the test at the top of the loop
    // notices, so the remaining peers are not asked.
    const QStringList ids = d->peers.keys();
    for (const QString &id : ids) {
        if (!d->consentPollRunning)
            break;
        // Nobody can answer without a channel: that is a refusal, not an endless wait.
        if (!d->peers.value(id).controlChannelOpen) {
            d->log(QStringLiteral("No control channel with ") + id + QStringLiteral(" — counting as refusal"));
            d->consentRefusedBy(id);
            continue;
        }
        d->askForConsent(id);
    }
}

bool KTVideoCallManager::isConsentPollRunning() const
{
    return d->consentPollRunning;
}

// The request travels over the control channel, so the callers here turn to it only for a peer
// whose channel is open.
void KTVideoCallManager::Private::askForConsent(const QString &peerId)
{
    QString name = ownRecordingName();
    if (name.isEmpty())
        name = QStringLiteral("The organizer");
    q->sendControl({{QStringLiteral("t"), QStringLiteral("rec-req")}, {QStringLiteral("by"), name}}, peerId);
}

void KTVideoCallManager::Private::consentRefusedBy(const QString &peerId)
{
    consentOutstanding.remove(peerId);
    // consentDenied stays set until the next request, so one poll names one refusing peer, however
    // many refuse.
    const bool first = !consentDenied;
    consentDenied = true;
    // The poll is over before the signal goes out; a slot that starts a new poll right away does
    // not have it wiped afterwards.
    endConsentPoll();
    if (first)
        Q_EMIT q->recordingConsentDeniedBy(peerName(peerId));
}

void KTVideoCallManager::Private::handleRecordingAnswer(const QVariantMap &message, const QString &peerId)
{
    // Only a peer still being waited for is heard. A second answer, or one that comes after the
    // poll has ended, finds no entry and is dropped.
    if (!consentOutstanding.contains(peerId))
        return;
    consentOutstanding.remove(peerId);
    consentUnsent.remove(peerId);
    if (!KTJson::boolValue(message, QStringLiteral("ok"), false)) {
        consentRefusedBy(peerId);
        return;
    }
    // Each yes gives the others a fresh 30 seconds: after an answer at 20 seconds, silence counts
    // as refusal at 50.
    if (consentTimer && consentPollRunning)
        consentTimer->start();
    finishConsentPollIfDone();
}

void KTVideoCallManager::Private::finishConsentPollIfDone()
{
    // Reached after a yes and after a departure alike. The running flag keeps a poll that has
    // already ended from being granted.
    if (!consentPollRunning || !consentOutstanding.isEmpty() || consentDenied)
        return;
    endConsentPoll();
    Q_EMIT q->recordingConsentGranted();
}

void KTVideoCallManager::Private::consentTimedOut()
{
    if (!consentPollRunning || consentOutstanding.isEmpty())
        return;
    // A set has no dependable order; sorting makes the log line and the peer named in the refusal
    // repeatable.
    QStringList silent(consentOutstanding.cbegin(), consentOutstanding.cend());
    silent.sort();
    log(QStringLiteral("No consent answer from ") + silent.join(QStringLiteral(", "))
        + QStringLiteral(" — counting as refusal"));
    // One silent peer stands for all of them in the signal, the first by id; the log names the
    // rest.
    consentRefusedBy(silent.constFirst());
}

// Clearing the outstanding set is what makes late answers fall on deaf ears. consentDenied is left
// alone, since consentRefusedBy sets it just before coming here.
void KTVideoCallManager::Private::endConsentPoll()
{
    consentPollRunning = false;
    consentOutstanding.clear();
    consentUnsent.clear();
    if (consentTimer)
        consentTimer->stop();
}

void KTVideoCallManager::Private::peerLeftRecording(const QString &peerId)
{
    // Someone who left cannot answer: the poll goes on with the others.
    consentUnsent.remove(peerId);
    // True only for a peer whose answer was awaited. Leaving counts neither as yes nor as no, but
    // if it empties the set the poll is granted.
    if (consentOutstanding.remove(peerId))
        finishConsentPollIfDone();
}

void KTVideoCallManager::Private::peerChannelOpened(const QString &peerId)
{
    // Only peers that joined during the poll are in consentUnsent, and remove() takes them out, so
    // a channel that closes and opens again brings no second request.
    if (!consentPollRunning || !consentUnsent.remove(peerId))
        return;
    askForConsent(peerId);
}

// ---- Being asked (peer) ----

void KTVideoCallManager::Private::handleRecordingRequest(const QVariantMap &message, const QString &peerId)
{
    // The open question's answer goes to the one who asked it: another asker waits for it.
    if (!recordingRequester.isEmpty() && recordingRequester != peerId) {
        log(QStringLiteral("Recording request from ") + peerId + QStringLiteral(" dropped: ") + recordingRequester
            + QStringLiteral(" is being answered"));
        return;
    }
    // The same asker may ask again, after starting a new poll for instance; the question is then
    // shown once more.
    recordingRequester = peerId;
    QString by = KTJson::stringValue(message, QStringLiteral("by"));
    if (by.isEmpty())
        by = QStringLiteral("The organizer");
    Q_EMIT q->recordingRequestedBy(by);
}

void KTVideoCallManager::respondToRecordingRequest(bool ok)
{
    if (d->recordingRequester.isEmpty())
        return;
    // The requester is cleared as the answer goes out: a second reply sends nothing, and a request
    // from someone else can get through again.
    sendControl({{QStringLiteral("t"), QStringLiteral("rec-ack")}, {QStringLiteral("ok"), ok}},
                std::exchange(d->recordingRequester, QString()));
}

// ---- Announcements ----

void KTVideoCallManager::broadcastRecordingState(bool active)
{
    // recordingActive says that somebody records, ownRecording that it is this user. While the
    // latter is set, handleRecordingState ignores what peers announce.
    d->recordingActive = active;
    d->ownRecording = active;
    const QString name = d->ownRecordingName();
    KTVideoSignalingManager *signaling = KTVideoSignalingManager::instance();
    // Consent false makes the far side show the state without asking; this goes to everyone in the
    // table, both at the start and at the stop.
    const QVariantMap state{{QStringLiteral("type"), QStringLiteral("rec-state")},
                            {QStringLiteral("active"), active},
                            {QStringLiteral("by"), name},
                            {QStringLiteral("consent"), false}};
    for (auto it = d->peers.cbegin(); it != d->peers.cend(); ++it)
        signaling->sendSignal(it.key(), state);
    Q_EMIT recordingStateChanged(active, name);
}

bool KTVideoCallManager::isRecordingActive() const
{
    return d->recordingActive;
}

void KTVideoCallManager::Private::handleRecordingState(const QVariantMap &data, const QString &peerId)
{
    // Only people in the call speak about its recording, and none of them about this user's own.
    if (!peers.contains(peerId)) {
        log(QStringLiteral("rec-state from unknown peer ") + peerId + QStringLiteral(" ignored"));
        return;
    }
    if (ownRecording) {
        log(QStringLiteral("rec-state from ") + peerId + QStringLiteral(" ignored while recording here"));
        return;
    }
    recordingActive = KTJson::boolValue(data, QStringLiteral("active"), false);
    const QString by = KTJson::stringValue(data, QStringLiteral("by"));
    // Only an active recording that asks for consent raises the question. A stop is always
    // reported as a plain state change, even if its message carries consent true.
    if (recordingActive && KTJson::boolValue(data, QStringLiteral("consent"), false)) {
        // Staying in the call is this user's consent: respondToRecordingRequest(true) says so.
        recordingRequester = peerId;
        Q_EMIT q->recordingInProgressLateJoinBy(by.isEmpty() ? QStringLiteral("The organizer") : by);
    } else {
        Q_EMIT q->recordingStateChanged(recordingActive, by);
    }
}

// ---- The page recorder ----

void KTVideoCallManager::startRecording()
{
    // The page does the recording. Its data comes back through engineRecChunk and a failure
    // through engineRecError.
    callEngine(QStringLiteral("startRecording"), {kRecordWidth, kRecordHeight, kRecordFps});
}

void KTVideoCallManager::stopRecording()
{
    callEngine(QStringLiteral("stopRecording"));
}

void KTVideoCallManager::setRecordingAudioMuted(bool muted)
{
    callEngine(QStringLiteral("setRecordingAudioMuted"), {muted});
}

void KTVideoCallManager::Private::engineRecChunk(const QVariantMap &message, const QString &)
{
    // The page's messages carry the binary data as base64 text. An empty chunk is passed on too,
    // so that a last mark without bytes still gets through.
    const QByteArray bytes =
        QByteArray::fromBase64(KTJson::stringValue(message, QStringLiteral("data")).toLatin1());
    Q_EMIT q->recordingChunk(bytes, KTJson::boolValue(message, QStringLiteral("last"), false));
}

void KTVideoCallManager::Private::engineRecError(const QVariantMap &message, const QString &)
{
    QString error = KTJson::stringValue(message, QStringLiteral("error"));
    if (error.isEmpty())
        error = QStringLiteral("Recording failed");
    Q_EMIT q->recordingFailed(error);
}
