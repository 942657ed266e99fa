/*
 * Stands in for the SIP stack by reporting success straight away, without any signalling. Starting
 * a call hands back a new id and sends no event, while hanging up tells the listener at once that
 * the call is disconnected. A test drives the other call phases itself through events(). The sound
 * devices come from two static lists that the test fills.
 */
#pragma once

#include "SIPBackend.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// A SIP stack that does what it is asked at once and lists the sound devices a test gives it:
// enough for the engine to hold calls and report devices without a network or sound card.
class ScriptedSIPBackend : public SIPBackend
{
public:
    // Static, so a test can fill them before the engine has made a backend. They outlive every
    // instance, so what one test puts in is still there for the next.
    static inline QList<SIPAudioDevice> captureDevices;
    static inline QList<SIPAudioDevice> playbackDevices;
    // The first call gets 0, the next 1; ids are not reused within one backend.
    int nextCallId = 0;

    SIPBackendListener *events() const { return listener(); }

    bool create(QString *) override { return true; }
    // Reports the requested port as the one in use; nothing is opened.
    int listen(SIPTransportKind, int port, QString *) override { return port; }
    bool startStack(QString *) override { return true; }
    void destroy() override {}
    bool isCreated() const override { return true; }
    bool isOwnerThread() const override { return true; }
    bool addAccount(const SIPBackendAccount &, QString *) override { return true; }
    void unregisterAccount() override {}
    void hangupAll() override {}
    void drain() override {}
    bool makeCall(const QString &, int *callId, QString *) override
    {
        *callId = nextCallId++;
        return true;
    }
    bool answer(int, QString *) override { return true; }
    bool hangup(int callId) override
    {
        // The listener hears of the end before hangup() returns, so its code runs inside the
        // caller's hangup.
        if (listener())
            listener()->callStateChanged(callId, SIPCallPhase::Disconnected, 0, QString());
        return true;
    }
    bool hold(int, QString *) override { return true; }
    bool resume(int, QString *) override { return true; }
    bool transfer(int, const QString &, QString *) override { return true; }
    bool sendDtmf(int, const QString &, QString *) override { return true; }
    bool setMicrophoneMuted(int, bool) override { return true; }
    bool addToConference(int, QString *) override { return true; }
    bool removeFromConference(int) override { return true; }
    bool handleNetworkChange(QString *) override { return true; }
    QList<SIPAudioDevice> audioDevices(bool capture) const override { return capture ? captureDevices : playbackDevices; }
    QString defaultAudioDevice(bool capture) const override
    {
        const QList<SIPAudioDevice> &list = capture ? captureDevices : playbackDevices;
        // The first device listed counts as the default; an empty list gives an empty name.
        return list.isEmpty() ? QString() : list.first().name;
    }
    bool setAudioDevices(const QString &, const QString &, QString *) override { return true; }
    void reloadAudioDevices() override {}

    // Credentials that make the engine start this stack.
    static QVariantMap credentials()
    {
        return {{QStringLiteral("sip"), QVariantMap{{QStringLiteral("dns"), QStringLiteral("pbx.example")},
                                                    {QStringLiteral("port"), 5061},
                                                    {QStringLiteral("username"), QStringLiteral("1001")},
                                                    {QStringLiteral("passcode"), QStringLiteral("pw")}}}};
    }
};
