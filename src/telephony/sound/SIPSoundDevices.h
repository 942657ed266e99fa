#pragma once

#include "SIPAudioDevice.h"

#include <QList>
#include <QString>
#include <QStringList>

class QObject;
class QTimer;
class SIPBackend;

// What the sound-device policy needs of the engine it serves.
class SIPSoundDevicesHost
{
public:
    virtual ~SIPSoundDevicesHost() = default;
    // The stack is started and not being stopped: devices may be opened and changed.
    virtual bool soundActing() const = 0;
    virtual bool soundCallsUp() const = 0;
    virtual SIPBackend *soundBackend() const = 0;
    virtual bool soundThreadAllowed() const = 0;
    virtual int soundScaledMs(int ms) const = 0;
    // What the calls go without changed.
    virtual void soundMissingChanged(bool microphone, bool speaker) = 0;
};

// SIPManager's sound devices: the user's choice (two settings), the devices a call opens, the
// device lists, and the watch over a call's devices while it is up (the sound server going,
// coming back or hanging; devices plugged in or out). The engine holds the sound devices only
// while a call is up. Everything runs on the window thread and waits on nothing: the stack's
// device lists are what the sound server and ALSA last said (SIPLinphoneSoundDevices), and a call
// whose server hangs goes on without sound until the server answers again.
class SIPSoundDevices
{
public:
    // Timers are children of `timerParent`.
    SIPSoundDevices(SIPSoundDevicesHost &host, QObject *timerParent);
    ~SIPSoundDevices();
    SIPSoundDevices(const SIPSoundDevices &) = delete;
    SIPSoundDevices &operator=(const SIPSoundDevices &) = delete;

    // The stack started: the chosen devices are handed to it and the system's devices watched.
    void started();
    // Before the stack stops (no more device changes are followed), and once it is gone.
    void stopping();
    void stopped();

    QString savedInputDevice() const;
    QString savedOutputDevice() const;
    void setInputDevice(const QString &name);
    void setOutputDevice(const QString &name);
    QList<SIPAudioDevice> inputDevices();
    QList<SIPAudioDevice> outputDevices();
    bool microphoneMissing() const { return m_microphoneMissing; }
    bool speakerMissing() const { return m_speakerMissing; }
    bool realAudioActive() const { return m_realAudioActive; }

    // A call connected (every connect report of any call comes here).
    void activateAudioDevices();
    // The last call left.
    void deactivateAudioDevices();
    void reopenAudioDevices(const QString &reason);
    // Before a call's audio starts (it starts with the stack's devices of that moment).
    void prepareDevicesForCall();
    // The system's devices changed (the sound server's, or ALSA's).
    void systemDevicesChanged();

private:
    void setMissingDevices(bool microphone, bool speaker);
    QStringList stackAudioDevices() const;
    void checkCallAudioDevices();
    // Makes the chosen devices the stack's devices for the calls to come, without opening them:
    // a call's audio starts before its connect report reaches the engine.
    void applyChosenDevicesToNextCalls();
    QString chooseAudioDevice(const QString &key, bool capture) const;
    void setChosenDevice(const QString &key, const QString &name, const QString &direction);
    int findAudioDevice(const QString &name, bool capture) const;
    void onAudioDeviceListChanged();
    QList<SIPAudioDevice> deviceList(bool capture);

    SIPSoundDevicesHost &m_host;
    bool m_realAudioActive = false;
    // Directions the last attempt to open the devices found nothing to open in.
    bool m_microphoneMissing = false;
    bool m_speakerMissing = false;
    // The call goes without sound because its server does not answer (not for want of devices):
    // it has its sound back as soon as the server answers again.
    bool m_missingForHang = false;
    // While a call is up: the sound server the devices were opened with (0: none answered), and
    // the stack's devices when an open failed (tried again once they differ).
    QTimer *m_callAudioCheck = nullptr;
    quint64 m_soundServerAtOpen = 0;
    QStringList m_devicesAtFailure;
    QTimer *m_deviceChangeTimer = nullptr;
    bool m_listening = false;
    // The system's devices changed since the stack's lists were last read again.
    bool m_listsStale = false;
};
