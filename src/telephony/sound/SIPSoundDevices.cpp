#include "SIPSoundDevices.h"

#include "KTMainThread.h"
#include "KTRestingTimer.h"
#include "KTSettings.h"
#include "SIPAlsaCards.h"
#include "SIPBackend.h"
#include "SIPPulseAudioCard.h"
#include "KTSoundServer.h"

#include <QDebug>
#include <QObject>
#include <QTimer>



namespace {
constexpr int kDeviceChangeDebounceMs = 300;
// While a call is up: how often the engine looks whether its sound server is still there and
// answers, and, while the call goes without a device, whether one has come (nothing announces
// either).
constexpr int kCallAudioCheckMs = 2000;

const QString kInputDeviceKey = QStringLiteral("KTAudioInputDevice");
// The devices whose watch the system's changes reach (only touched on the window thread).
SIPSoundDevices *g_listening = nullptr;
const QString kOutputDeviceKey = QStringLiteral("KTAudioOutputDevice");

} // namespace

SIPSoundDevices::SIPSoundDevices(SIPSoundDevicesHost &host, QObject *timerParent)
    : m_host(host)
{
    m_deviceChangeTimer = new QTimer(timerParent);
    m_deviceChangeTimer->setSingleShot(true);
    m_deviceChangeTimer->setInterval(kDeviceChangeDebounceMs);
    QObject::connect(m_deviceChangeTimer, &QTimer::timeout, timerParent, [this] { onAudioDeviceListChanged(); });
    m_callAudioCheck = new QTimer(timerParent);
    QObject::connect(m_callAudioCheck, &QTimer::timeout, timerParent, [this] { checkCallAudioDevices(); });
}

SIPSoundDevices::~SIPSoundDevices()
{
    if (g_listening == this)
        g_listening = nullptr;
}

void SIPSoundDevices::started()
{
    m_realAudioActive = false;
    // Only now: nothing is applied before the engine counts as started.
    applyChosenDevicesToNextCalls();
    if (m_listening)
        return;
    qInfo().noquote().nospace() << "[SIPManager] Registering audio device change listeners";
    m_listening = true;
    // The sound server's devices are followed by a connection of their own, ALSA's by the
    // searches the stack's look-ups start; either says so from its thread.
    g_listening = this;
    const auto changed = [] {
        performOnMainThread([] {
            if (g_listening)
                g_listening->systemDevicesChanged();
        });
    };
    SIPPulseAudioCard::setDevicesChangedHandler(changed);
    SIPAlsaCards::setDevicesChangedHandler(changed);
    SIPPulseAudioCard::watchServer();
}

void SIPSoundDevices::stopping()
{
    if (!m_listening)
        return;
    qInfo().noquote().nospace() << "[SIPManager] Unregistering audio device change listeners";
    m_listening = false;
    if (g_listening == this)
        g_listening = nullptr;
    m_listsStale = false;
    m_deviceChangeTimer->stop();
}

void SIPSoundDevices::stopped()
{
    m_realAudioActive = false;
    m_missingForHang = false;
    m_callAudioCheck->stop();
    setMissingDevices(false, false);
}

QString SIPSoundDevices::savedInputDevice() const
{
    return KTSettings::stringValue(kInputDeviceKey);
}

QString SIPSoundDevices::savedOutputDevice() const
{
    return KTSettings::stringValue(kOutputDeviceKey);
}

void SIPSoundDevices::setInputDevice(const QString &name)
{
    setChosenDevice(kInputDeviceKey, name, QStringLiteral("Input"));
}

void SIPSoundDevices::setOutputDevice(const QString &name)
{
    setChosenDevice(kOutputDeviceKey, name, QStringLiteral("Output"));
}

void SIPSoundDevices::setChosenDevice(const QString &key, const QString &name, const QString &direction)
{
    if (name == KTSettings::stringValue(key))
        return;
    if (name.isEmpty())
        KTSettings::remove(key);
    else
        KTSettings::setValue(key, name);
    qInfo().noquote().nospace() << "[SIPManager] " << direction << " device set to "
                                << (name.isEmpty() ? QStringLiteral("(default)") : name);
    if (m_host.soundActing() && m_realAudioActive)
        reopenAudioDevices(direction + QStringLiteral(" device changed"));
    else
        applyChosenDevicesToNextCalls();
}

QList<SIPAudioDevice> SIPSoundDevices::inputDevices()
{
    return deviceList(true);
}

QList<SIPAudioDevice> SIPSoundDevices::outputDevices()
{
    return deviceList(false);
}

QList<SIPAudioDevice> SIPSoundDevices::deviceList(bool capture)
{
    SIPBackend *backend = m_host.soundBackend();
    if (!backend || !m_host.soundActing() || !m_host.soundThreadAllowed())
        return {};
    // A list asked for right after a device came or went (the settings page reacts to the same
    // change) is the new one; so is an empty one (a device may have come that nothing announced).
    if (m_listsStale || backend->audioDevices(capture).isEmpty()) {
        m_listsStale = false;
        backend->reloadAudioDevices();
    }
    return backend->audioDevices(capture);
}

int SIPSoundDevices::findAudioDevice(const QString &name, bool capture) const
{
    if (name.isEmpty())
        return -1;
    for (const SIPAudioDevice &device : m_host.soundBackend()->audioDevices(capture))
        if (device.name == name)
            return device.index;
    return -1;
}

QString SIPSoundDevices::chooseAudioDevice(const QString &key, bool capture) const
{
    const QString saved = KTSettings::stringValue(key);
    if (saved.isEmpty())
        return {};
    if (findAudioDevice(saved, capture) == -1) {
        qInfo().noquote().nospace() << "[SIPManager] Selected " << (capture ? "input" : "output") << " device '" << saved
                                    << "' not present — using the default";
        return {};
    }
    return saved;
}

void SIPSoundDevices::activateAudioDevices()
{
    if (!m_host.soundActing()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot activate audio devices - not started or shutting down";
        return;
    }
    if (m_realAudioActive) {
        // Every connect report of a call lands here; the devices stay as they are.
        qInfo().noquote().nospace() << "[SIPManager] Audio devices already active";
        return;
    }
    if (!m_host.soundThreadAllowed())
        return;
    SIPBackend *backend = m_host.soundBackend();
    // Nothing to open in a direction: the stack looks again first (a sound server or a device
    // may have come since it last looked, and nothing may have announced it).
    if (backend->audioDevices(true).isEmpty() || backend->audioDevices(false).isEmpty())
        backend->reloadAudioDevices();
    const QString capture = chooseAudioDevice(kInputDeviceKey, true);
    const QString playback = chooseAudioDevice(kOutputDeviceKey, false);
    qInfo().noquote().nospace() << "[SIPManager] Activating real audio devices for call (capture "
                                << (capture.isEmpty() ? QStringLiteral("default") : capture) << ", playback "
                                << (playback.isEmpty() ? QStringLiteral("default") : playback) << ")";
    // While a call is up, its devices are watched (and, when missing, looked for again).
    if (m_host.soundCallsUp() && !m_callAudioCheck->isActive()) {
        m_callAudioCheck->setInterval(m_host.soundScaledMs(kCallAudioCheckMs));
        m_callAudioCheck->setTimerType(ktRestingTimerType(m_callAudioCheck->interval()));
        m_callAudioCheck->start();
    }
    const quint64 server = KTSoundServer::now();
    m_missingForHang = false;
    QString error;
    if (!backend->setAudioDevices(capture, playback, &error)) {
        qInfo().noquote().nospace() << "[SIPManager] Failed to open chosen audio devices: " << error
                                    << " — retrying with the system defaults";
        if (!backend->setAudioDevices(QString(), QString(), &error)) {
            qInfo().noquote().nospace() << "[SIPManager] Failed to activate audio devices: " << error;
            // The call goes on without what is missing; the call page says so. A direction that
            // has devices but could not be opened is missing all the same.
            bool microphone = backend->audioDevices(true).isEmpty();
            bool speaker = backend->audioDevices(false).isEmpty();
            if (!microphone && !speaker)
                microphone = speaker = true;
            m_devicesAtFailure = stackAudioDevices();
            setMissingDevices(microphone, speaker);
            return;
        }
    }
    m_realAudioActive = true;
    m_soundServerAtOpen = server;
    m_devicesAtFailure.clear();
    setMissingDevices(false, false);
    qInfo().noquote().nospace() << "[SIPManager] Real audio devices activated (input: "
                                << (capture.isEmpty() ? backend->defaultAudioDevice(true) : capture) << ", output: "
                                << (playback.isEmpty() ? backend->defaultAudioDevice(false) : playback) << ")";
}

void SIPSoundDevices::setMissingDevices(bool microphone, bool speaker)
{
    if (microphone == m_microphoneMissing && speaker == m_speakerMissing)
        return;
    m_microphoneMissing = microphone;
    m_speakerMissing = speaker;
    m_host.soundMissingChanged(microphone, speaker);
}

QStringList SIPSoundDevices::stackAudioDevices() const
{
    QStringList names;
    SIPBackend *backend = m_host.soundBackend();
    for (const SIPAudioDevice &device : backend->audioDevices(true))
        names.append(QStringLiteral("in:") + device.name);
    for (const SIPAudioDevice &device : backend->audioDevices(false))
        names.append(QStringLiteral("out:") + device.name);
    return names;
}

// Neither a sound server that goes (or is started again, or hangs) nor one that comes is
// announced to the engine in time: a call's devices are looked after here.
void SIPSoundDevices::checkCallAudioDevices()
{
    if (!m_host.soundActing() || !m_host.soundCallsUp()) {
        m_callAudioCheck->stop();
        return;
    }
    if (!m_host.soundThreadAllowed())
        return;
    SIPBackend *backend = m_host.soundBackend();
    if (m_missingForHang) {
        // The call's streams wait for their server, which has them back as soon as it answers.
        const SIPPulseAudioCard::StreamHealth health = SIPPulseAudioCard::streamHealth();
        if (KTSoundServer::now() != m_soundServerAtOpen) {
            m_missingForHang = false;
            backend->reloadAudioDevices();
            reopenAudioDevices(QStringLiteral("Sound server gone"));
        } else if (health.answered > 0 && health.stalled == 0) {
            qInfo().noquote().nospace() << "[SIPManager] Sound server answers again: the call has its sound back";
            m_missingForHang = false;
            setMissingDevices(false, false);
        }
        return;
    }
    if (m_microphoneMissing || m_speakerMissing) {
        backend->reloadAudioDevices();
        if (stackAudioDevices() != m_devicesAtFailure)
            reopenAudioDevices(QStringLiteral("Sound devices changed"));
        return;
    }
    if (m_realAudioActive && m_soundServerAtOpen != 0 && KTSoundServer::now() != m_soundServerAtOpen) {
        backend->reloadAudioDevices();
        reopenAudioDevices(QStringLiteral("Sound server gone"));
        return;
    }
    // A server that still takes connections but no longer answers (hung): the call goes without
    // sound until it answers again.
    if (m_realAudioActive && SIPPulseAudioCard::streamHealth().stalled > 0) {
        qInfo().noquote().nospace() << "[SIPManager] Sound server does not answer: the call goes without sound";
        m_missingForHang = true;
        setMissingDevices(true, true);
    }
}

void SIPSoundDevices::applyChosenDevicesToNextCalls()
{
    if (!m_host.soundActing() || !m_host.soundThreadAllowed())
        return;
    QString error;
    if (!m_host.soundBackend()->setAudioDevices(chooseAudioDevice(kInputDeviceKey, true),
                                                chooseAudioDevice(kOutputDeviceKey, false), &error))
        qInfo().noquote().nospace() << "[SIPManager] Could not prepare the chosen audio devices: " << error;
}

void SIPSoundDevices::prepareDevicesForCall()
{
    if (!m_host.soundActing() || m_realAudioActive || !m_host.soundThreadAllowed())
        return;
    SIPBackend *backend = m_host.soundBackend();
    if (backend->audioDevices(true).isEmpty() || backend->audioDevices(false).isEmpty())
        backend->reloadAudioDevices();
    // The call's audio starts on the chosen devices: moving it there once it runs costs a new
    // offer/answer exchange, which some far ends answer by starting their media again.
    applyChosenDevicesToNextCalls();
}

void SIPSoundDevices::deactivateAudioDevices()
{
    if (!m_host.soundActing()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot deactivate audio devices - not started or shutting down";
        return;
    }
    // No call is up any more: none goes without a device.
    m_callAudioCheck->stop();
    m_missingForHang = false;
    setMissingDevices(false, false);
    if (!m_realAudioActive) {
        qInfo().noquote().nospace() << "[SIPManager] Audio devices already deactivated (no sound device open)";
        return;
    }
    if (!m_host.soundThreadAllowed())
        return;
    // liblinphone closes the sound card with the last call's audio stream.
    m_realAudioActive = false;
    qInfo().noquote().nospace() << "[SIPManager] Sound device released with the last call";
}

void SIPSoundDevices::reopenAudioDevices(const QString &reason)
{
    qInfo().noquote().nospace() << "[SIPManager] " << reason << ": reopening audio devices";
    m_realAudioActive = false;
    activateAudioDevices();
}

void SIPSoundDevices::systemDevicesChanged()
{
    if (!m_listening)
        return;
    // A burst of changes is handled once, a moment after the last.
    m_listsStale = true;
    m_deviceChangeTimer->start();
}

void SIPSoundDevices::onAudioDeviceListChanged()
{
    if (!m_host.soundActing() || !m_host.soundThreadAllowed())
        return;
    qInfo().noquote().nospace() << "[SIPManager] System audio device list changed";
    m_listsStale = false;
    m_host.soundBackend()->reloadAudioDevices();
    // A call that goes without a device tries the new ones too; with none up, the calls to come
    // start on the chosen devices, which may only now be listed.
    if (!m_host.soundCallsUp()) {
        applyChosenDevicesToNextCalls();
        return;
    }
    if (!m_realAudioActive && !m_microphoneMissing && !m_speakerMissing)
        return;
    qInfo().noquote().nospace() << "[SIPManager] Force-reopening audio devices for active call";
    m_realAudioActive = false;
    activateAudioDevices();
}
