#pragma once

#include "SIPAudioDevice.h"

#include <QList>
#include <QString>

struct _LinphoneCore;
struct _LinphoneCall;

// The SIP stack's sound devices, as SIPLinphoneBackend offers them: the lists, the default, the
// devices the calls use. The desktop's sound server is reached through devices of our own
// (SIPPulseAudioCard) and ALSA's are found off the caller's thread (SIPAlsaCards), so nothing here
// waits on the sound server: lists are what the server and ALSA last said.
class SIPLinphoneSoundDevices
{
public:
    SIPLinphoneSoundDevices() = default;
    ~SIPLinphoneSoundDevices();
    SIPLinphoneSoundDevices(const SIPLinphoneSoundDevices &) = delete;
    SIPLinphoneSoundDevices &operator=(const SIPLinphoneSoundDevices &) = delete;

    // Before a core is made: the stack's own searches of the sound server and of ALSA are
    // replaced (their first search would wait on the server).
    static void prepareStack();
    // With the core just made: the sound server's devices join the stack's.
    void attach(_LinphoneCore *core);
    void detach();

    QList<SIPAudioDevice> devices(bool capture) const;
    // The sound server's ("pulse", then "pipewire"), then the system's "default", then the
    // stack's own default.
    QString defaultDevice(bool capture) const;
    // Empty names choose the defaults; `calls` are the calls up now, whose audio is rebuilt on the
    // new devices. False when a device could not be taken.
    bool apply(const QString &capture, const QString &playback, const QList<_LinphoneCall *> &calls, QString *error);
    // The stack takes the lists the server and ALSA last gave.
    void reload();

private:
    _LinphoneCore *m_core = nullptr;
    QString m_appliedCapture, m_appliedPlayback;
};
