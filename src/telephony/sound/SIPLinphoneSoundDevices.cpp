#include "SIPLinphoneSoundDevices.h"

#include "SIPAlsaCards.h"
#include "SIPPulseAudioCard.h"

#include <linphone/core.h>
#include <linphone/factory.h>
#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/mssndcard.h>

#include <cstring>

namespace {
QString fromC(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// ALSA's "default" device when the system's sound configuration routes it through a plug-in to
// the sound server (as it does whenever a server ran when the configuration was read). On that
// path a server that dies and returns can hold the media thread for good, and a hung one holds
// the opening thread: the server is reached through its own devices instead (SIPPulseAudioCard).
bool isAlsaDefaultOnSoundServer(const MSSndCard *card)
{
    return std::strcmp(ms_snd_card_get_driver_type(card), "ALSA") == 0 && std::strcmp(ms_snd_card_get_name(card), "default") == 0
           && SIPAlsaCards::defaultOnSoundServer();
}

// What a device can do, as its sound card says: the stack leaves a device's own capabilities
// undefined for a card that can do neither (a "default" device with nothing behind it). ALSA's
// "default" device routed to the sound server can do nothing.
LinphoneAudioDeviceCapabilities deviceCapabilities(LinphoneCore *core, const LinphoneAudioDevice *device)
{
    MSSndCardManager *cards = ms_factory_get_snd_card_manager(linphone_core_get_ms_factory(core));
    const char *id = linphone_audio_device_get_id(device);
    unsigned int caps = 0;
    for (const bctbx_list_t *it = cards && id ? ms_snd_card_manager_get_list(cards) : nullptr; it; it = bctbx_list_next(it)) {
        const auto *card = static_cast<const MSSndCard *>(bctbx_list_get_data(it));
        if (std::strcmp(ms_snd_card_get_string_id(card), id) == 0) {
            caps = isAlsaDefaultOnSoundServer(card) ? 0 : ms_snd_card_get_capabilities(card);
            break;
        }
    }
    int result = 0;
    if (caps & MS_SND_CARD_CAP_CAPTURE)
        result |= LinphoneAudioDeviceCapabilityRecord;
    if (caps & MS_SND_CARD_CAP_PLAYBACK)
        result |= LinphoneAudioDeviceCapabilityPlay;
    return LinphoneAudioDeviceCapabilities(result);
}

} // namespace

SIPLinphoneSoundDevices::~SIPLinphoneSoundDevices()
{
    detach();
}

void SIPLinphoneSoundDevices::prepareStack()
{
    SIPPulseAudioCard::replaceStackDevices();
    SIPAlsaCards::replaceStackSearch();
}

void SIPLinphoneSoundDevices::attach(LinphoneCore *core)
{
    m_core = core;
    SIPPulseAudioCard::install(linphone_core_get_ms_factory(m_core));
    linphone_core_reload_sound_devices(m_core);
}

void SIPLinphoneSoundDevices::detach()
{
    m_core = nullptr;
    m_appliedCapture.clear();
    m_appliedPlayback.clear();
}

QList<SIPAudioDevice> SIPLinphoneSoundDevices::devices(bool capture) const
{
    QList<SIPAudioDevice> list;
    if (!m_core)
        return list;
    const QString byDefault = defaultDevice(capture);
    const LinphoneAudioDeviceCapabilities wanted =
        capture ? LinphoneAudioDeviceCapabilityRecord : LinphoneAudioDeviceCapabilityPlay;
    bctbx_list_t *devices = linphone_core_get_extended_audio_devices(m_core);
    int index = 0;
    for (bctbx_list_t *it = devices; it; it = bctbx_list_next(it), ++index) {
        auto *device = static_cast<LinphoneAudioDevice *>(bctbx_list_get_data(it));
        if (!(deviceCapabilities(m_core, device) & wanted))
            continue;
        const QString name = fromC(linphone_audio_device_get_id(device));
        list.append({index, name, name == byDefault});
    }
    bctbx_list_free_with_data(devices, (bctbx_list_free_func)linphone_audio_device_unref);
    return list;
}

QString SIPLinphoneSoundDevices::defaultDevice(bool capture) const
{
    if (!m_core)
        return {};
    const LinphoneAudioDeviceCapabilities wanted =
        capture ? LinphoneAudioDeviceCapabilityRecord : LinphoneAudioDeviceCapabilityPlay;
    const LinphoneAudioDevice *stackDefault = capture ? linphone_core_get_default_input_audio_device(m_core)
                                                      : linphone_core_get_default_output_audio_device(m_core);
    const QString stackDefaultId = stackDefault ? fromC(linphone_audio_device_get_id(stackDefault)) : QString();
    struct Entry
    {
        QString id, name, driver;
    };
    QList<Entry> devices;
    bctbx_list_t *list = linphone_core_get_extended_audio_devices(m_core);
    for (bctbx_list_t *it = list; it; it = bctbx_list_next(it)) {
        auto *device = static_cast<LinphoneAudioDevice *>(bctbx_list_get_data(it));
        if (deviceCapabilities(m_core, device) & wanted)
            devices.append({fromC(linphone_audio_device_get_id(device)), fromC(linphone_audio_device_get_device_name(device)),
                            fromC(linphone_audio_device_get_driver_name(device))});
    }
    bctbx_list_free_with_data(list, (bctbx_list_free_func)linphone_audio_device_unref);

    // The desktop's sound server first, then the system's default device. The server is reached
    // through a driver of its own (its devices are the server's sinks and sources, its defaults
    // first); of those, the stack's default when it is one of them, else the first.
    QString firstPulse;
    for (const Entry &device : std::as_const(devices)) {
        if (device.driver.compare(QLatin1String(SIPPulseAudioCard::kDriver), Qt::CaseInsensitive) != 0)
            continue;
        if (device.id == stackDefaultId)
            return device.id;
        if (firstPulse.isEmpty())
            firstPulse = device.id;
    }
    if (!firstPulse.isEmpty())
        return firstPulse;
    for (const QString &name : {QStringLiteral("pulse"), QStringLiteral("pipewire"), QStringLiteral("default")})
        for (const Entry &device : std::as_const(devices))
            if (device.name == name)
                return device.id;
    return stackDefaultId;
}

bool SIPLinphoneSoundDevices::apply(const QString &capture, const QString &playback, const QList<LinphoneCall *> &calls,
                                    QString *error)
{
    if (!m_core)
        return false;
    bool ok = true;
    QString applied[2];
    bctbx_list_t *devices = linphone_core_get_extended_audio_devices(m_core);
    auto pick = [&](const QString &name, bool isCapture) {
        const QString wanted = name.isEmpty() ? defaultDevice(isCapture) : name;
        const LinphoneAudioDeviceCapabilities capability =
            isCapture ? LinphoneAudioDeviceCapabilityRecord : LinphoneAudioDeviceCapabilityPlay;
        for (bctbx_list_t *it = devices; it; it = bctbx_list_next(it)) {
            auto *device = static_cast<LinphoneAudioDevice *>(bctbx_list_get_data(it));
            if (!(deviceCapabilities(m_core, device) & capability)
                || fromC(linphone_audio_device_get_id(device)) != wanted)
                continue;
            // The default serves every call whose audio starts from now on (a call's audio
            // starts before its connect report reaches the engine); the other setter moves the
            // calls whose audio runs.
            if (isCapture) {
                linphone_core_set_default_input_audio_device(m_core, device);
                linphone_core_set_input_audio_device(m_core, device);
            } else {
                linphone_core_set_default_output_audio_device(m_core, device);
                linphone_core_set_output_audio_device(m_core, device);
            }
            applied[isCapture ? 0 : 1] = wanted;
            return;
        }
        ok = false;
    };
    pick(capture, true);
    pick(playback, false);
    bctbx_list_free_with_data(devices, (bctbx_list_free_func)linphone_audio_device_unref);
    if (!ok) {
        // The stack cannot rebuild a call's audio without a device (it crashes): the calls keep
        // what they have until both directions have one again, and then are rebuilt.
        m_appliedCapture.clear();
        m_appliedPlayback.clear();
    } else if (applied[0] != m_appliedCapture || applied[1] != m_appliedPlayback) {
        m_appliedCapture = applied[0];
        m_appliedPlayback = applied[1];
        // The PulseAudio filters cannot change device while they run: the stack rebuilds a
        // call's audio on its next offer/answer exchange, so ask for one (the same session).
        for (LinphoneCall *call : calls)
            if (linphone_call_get_state(call) == LinphoneCallStateStreamsRunning && !linphone_call_get_conference(call))
                linphone_call_update(call, nullptr);
    }
    if (!ok && error)
        *error = QStringLiteral("device not present");
    return ok;
}

void SIPLinphoneSoundDevices::reload()
{
    if (!m_core)
        return;
    // The lists the sound server and ALSA last gave; neither is asked here (their searches run on
    // threads of their own and say when they found something new). The system's sound
    // configuration is not read here either: reading it can ask the sound server whether it runs.
    linphone_core_reload_sound_devices(m_core);
}
