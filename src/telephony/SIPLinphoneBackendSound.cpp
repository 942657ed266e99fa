#include "SIPLinphoneBackend.h"

// The sound devices of SIPLinphoneBackend, as SIPLinphoneSoundDevices keeps them (setting them
// is SIPLinphoneBackend.cpp's: it knows whether the core plays sound files instead).

QList<SIPAudioDevice> SIPLinphoneBackend::audioDevices(bool capture) const
{
    return m_sound.devices(capture);
}

QString SIPLinphoneBackend::defaultAudioDevice(bool capture) const
{
    return m_sound.defaultDevice(capture);
}

void SIPLinphoneBackend::reloadAudioDevices()
{
    m_sound.reload();
}
