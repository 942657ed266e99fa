// Peers' requests to this user (recording, control of the shared screen, sharing the screen),
// the local recording on the organizer's computer and the user's own screen share.

#include "KTVideoViewController.h"

#include "KTCallRecorder.h"
#include "KTJson.h"
#include "KTRemoteInputInjector.h"
#include "KTVideoCallManager.h"
#include "KTVideoCircleButton.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

namespace {
QColor rgb(float r, float g, float b)
{
    return QColor::fromRgbF(r, g, b, 1.0f);
}

// Which peer's question of which kind an open box asks ("kind" or "kind:peer").
const char *const kPeerQuestion = "ktPeerQuestion";

// Marks the notice that refused control because this computer cannot be controlled.
const char *const kControlRefusal = "ktControlRefusal";

// A peer may send the same request many times a second: while its question is open, a repeat
// opens no second box and is dropped. Returns that open box, else null.
QMessageBox *dropRepeatedQuestion(const QList<QPointer<QMessageBox>> &open, const QString &key)
{
    for (const QPointer<QMessageBox> &box : open) {
        if (box && box->isVisible() && !box->property("ktRetired").toBool()
            && box->property(kPeerQuestion).toString() == key) {
            qInfo().noquote() << "[KTVideoVC] Repeated request dropped while its question is open:" << key;
            return box;
        }
    }
    return nullptr;
}
} // namespace

void KTVideoViewController::connectRequests()
{
    KTVideoCallManager *m = KTVideoCallManager::instance();
    connect(m, &KTVideoCallManager::recordingRequestedBy, this, &KTVideoViewController::recordingRequestedBy);
    connect(m, &KTVideoCallManager::recordingConsentGranted, this, &KTVideoViewController::handleRecordingConsentGranted);
    connect(m, &KTVideoCallManager::recordingConsentDeniedBy, this, &KTVideoViewController::handleRecordingConsentDeniedBy);
    connect(m, &KTVideoCallManager::controlRequestFromPeer, this, &KTVideoViewController::controlRequestFromPeer);
    connect(m, &KTVideoCallManager::shareAskFromPeer, this, &KTVideoViewController::shareAskFromPeer);
}

// ---- Recording ----

void KTVideoViewController::recordClicked()
{
    if (recorder && recorder->isRecording()) {
        stopRecording();
        return;
    }
    if (recordingConsentPending)
        return;
    recordingConsentPending = true;
    recordButton->setToolTip(QStringLiteral("Requesting consent…"));
    recordButton->setFillColor(rgb(0.38f, 0.38f, 0.38f));
    KTVideoCallManager::instance()->requestRecordingConsent();
}

void KTVideoViewController::stopRecording()
{
    KTVideoCallManager::instance()->broadcastRecordingState(false);
    recordButton->setFillColor(rgb(0.22f, 0.22f, 0.22f));
    recordButton->setToolTip(QStringLiteral("Record Call"));
    if (!recorder)
        return;
    recorder->stopWithCompletion(this, [this](const QString &path) {
        if (path.isEmpty())
            return;
        hubStatusLabel->setText(QStringLiteral("Recording saved to %1").arg(QFileInfo(path).fileName()));
        qInfo().noquote() << "[KTVideoVC] Recording saved:" << path;
    });
}

void KTVideoViewController::recordingRequestedBy(const QString &name)
{
    // One recording question at a time: its answer goes to the one organizer who asked.
    if (dropRepeatedQuestion(callQuestions, QStringLiteral("recording")))
        return;
    // "Leave Call" is the default: Return, or a key typed as the box opens, records nothing.
    QMessageBox *box = presentDialog(
        QStringLiteral("%1 wants to record this call").arg(name),
        QStringLiteral("If you allow it, the call will be recorded on their computer. You can leave the call "
                       "instead."),
        {QStringLiteral("Allow"), QStringLiteral("Leave Call")},
        [](int index) {
            KTVideoCallManager *m = KTVideoCallManager::instance();
            m->respondToRecordingRequest(index == 0);
            if (index != 0)
                m->leaveRoom();
        },
        false, true, 1);
    box->setProperty(kPeerQuestion, QStringLiteral("recording"));
}

void KTVideoViewController::handleRecordingConsentGranted()
{
    recordingConsentPending = false;
    KTVideoCallManager *m = KTVideoCallManager::instance();
    QStringList names;
    for (const QVariant &t : m->tileList()) {
        const QVariantMap map = t.toMap();
        if (!KTJson::boolValue(map, QStringLiteral("isScreen"), false))
            names << map.value(QStringLiteral("name")).toString();
    }
    if (!recorder) {
        recorder = new KTCallRecorder(this);
        connect(recorder, &KTCallRecorder::failed, this, [this](const QString &message) {
            recordButton->setFillColor(rgb(0.22f, 0.22f, 0.22f));
            recordButton->setToolTip(QStringLiteral("Record Call"));
            KTVideoCallManager::instance()->broadcastRecordingState(false);
            presentDialog(QStringLiteral("Recording stopped"), message, {QStringLiteral("OK")}, {}, false);
        });
    }
    const QString title = m->roomId().isEmpty() ? QStringLiteral("call") : m->roomId();
    // Each recording hears the meeting, unless the user is on a phone call right now.
    recorder->setAudioMuted(steppedAside);
    if (recorder->start(m, title, names)) {
        m->broadcastRecordingState(true);
        recordButton->setFillColor(rgb(1.0f, 0.23f, 0.19f));
        recordButton->setToolTip(QStringLiteral("Stop Recording"));
        return;
    }
    recordButton->setFillColor(rgb(0.22f, 0.22f, 0.22f));
    recordButton->setToolTip(QStringLiteral("Record Call"));
    presentDialog(QStringLiteral("Couldn't start recording"), QString(), {QStringLiteral("OK")}, {}, false);
}

void KTVideoViewController::handleRecordingConsentDeniedBy(const QString &name)
{
    recordingConsentPending = false;
    recordButton->setFillColor(rgb(0.22f, 0.22f, 0.22f));
    recordButton->setToolTip(QStringLiteral("Record Call"));
    presentDialog(QStringLiteral("%1 declined recording").arg(name),
                  QStringLiteral("Recording won't start unless everyone agrees."), {QStringLiteral("OK")}, {}, false);
}

// ---- Control and share requests ----

void KTVideoViewController::controlRequestFromPeer(const QString &peerId, const QString &name)
{
    const QString key = QStringLiteral("control:") + peerId;
    // A repeat leaves the window alone. The open question answers every request when the user
    // does; the notice answered only the first, so each repeat gets the same refusal at once
    // (the asker would otherwise wait for an answer that never comes).
    if (QMessageBox *open = dropRepeatedQuestion(callQuestions, key)) {
        if (open->property(kControlRefusal).toBool())
            KTVideoCallManager::instance()->respondToControlRequestFromPeer(peerId, false, QStringLiteral("no-accessibility"));
        return;
    }
    if (QWidget *top = window()) {
        top->raise();
        top->activateWindow();
        QApplication::alert(top, 0);
    }
    QString why;
    const bool available = KTRemoteInputInjector::isAvailable(&why);
    qInfo().noquote() << "[KTVideoVC] Control request from" << name << "— input injection"
                      << (available ? "available" : "NOT available");
    KTVideoCallManager *m = KTVideoCallManager::instance();
    if (!available) {
        QMessageBox *notice =
            presentDialog(QStringLiteral("%1 wants to control your screen").arg(name),
                          why + QStringLiteral("\n\nThey've been told your screen can't be controlled right now."),
                          {QStringLiteral("OK")}, {}, true, true);
        notice->setProperty(kPeerQuestion, key);
        notice->setProperty(kControlRefusal, true);
        m->respondToControlRequestFromPeer(peerId, false, QStringLiteral("no-accessibility"));
        return;
    }
    // "Deny" is the default: a key typed on the shared screen as the box opens grants nothing.
    QMessageBox *box = presentDialog(
        QStringLiteral("Allow %1 to control your screen?").arg(name),
        QStringLiteral("They'll be able to move your pointer, click, and type on the screen you're sharing. You can "
                       "pause or stop at any time, and any key or click you make pauses their control instantly."),
        {QStringLiteral("Allow"), QStringLiteral("Deny")},
        [this, peerId](int index) {
            KTVideoCallManager::instance()->respondToControlRequestFromPeer(peerId, index == 0, QString());
            if (index == 0)
                denyOtherControlQuestions(peerId);
        },
        true, true, 1);
    box->setProperty("ktControlPeer", peerId);
    box->setProperty(kPeerQuestion, key);
}

void KTVideoViewController::denyOtherControlQuestions(const QString &allowedPeer)
{
    // One peer controls at a time: the others' open questions are answered no.
    for (const QPointer<QMessageBox> &box : std::as_const(callQuestions)) {
        if (!box || box->property("ktControlPeer").toString().isEmpty()
            || box->property("ktControlPeer").toString() == allowedPeer)
            continue;
        const QString peer = box->property("ktControlPeer").toString();
        box->setProperty("ktRetired", true);
        box->close();
        KTVideoCallManager::instance()->respondToControlRequestFromPeer(peer, false, QString());
    }
}

void KTVideoViewController::shareAskFromPeer(const QString &peerId, const QString &name)
{
    const QString key = QStringLiteral("share:") + peerId;
    if (dropRepeatedQuestion(callQuestions, key))
        return;
    QMessageBox *box = presentDialog(QStringLiteral("%1 asks you to share your screen").arg(name),
                  QStringLiteral("Share Screen opens the picker, where you choose a window or your whole screen. "
                                 "Nothing is shared until you pick."),
                  {QStringLiteral("Share Screen"), QStringLiteral("Not Now")},
                  [this, peerId](int index) {
                      KTVideoCallManager *m = KTVideoCallManager::instance();
                      m->respondToShareAsk(peerId, index == 0);
                      if (index == 0 && m->isInRoom() && !m->isScreenShareActive() && !m->isFrameShareActive())
                          shareClicked();
                  },
                  !isVisible(), true);
    box->setProperty(kPeerQuestion, key);
}

void KTVideoViewController::shareClicked()
{
    KTVideoCallManager *m = KTVideoCallManager::instance();
    if (m->isFrameShareActive()) {
        m->stopFrameShare(QStringLiteral("call-ui"));
        return;
    }
    if (m->isScreenShareActive()) {
        m->stopScreenShare();
        return;
    }
    if (fullScreenQuery && fullScreenQuery())
        Q_EMIT fullScreenRequested(false);
    shareButton->setEnabled(false);
    m->startScreenShare();
}
