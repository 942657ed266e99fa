#pragma once

#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "screen/SipDatagramKit.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

// The engine registered at a sipp registrar, and far ends calling our extension through the
// registrar's address: what tst_sipincoming and tst_sipcallrequests share. Each test class
// derives from it and calls its start, registerEngine and stopEngine from its own slots.
class IncomingCallFixture : public QObject
{
protected:
    SIPManager *sip = nullptr;
    SIPLinphoneBackend *stack = nullptr;
    SippProcess server;
    QString ourAddress;

    // Starts a far end placing `count` calls at once.
    bool call(SippProcess &caller, int count, const QString &scenario = QStringLiteral("caller.xml"))
    {
        return caller.start(scenario,
                            {ourAddress, QStringLiteral("-m"), QString::number(count), QStringLiteral("-l"),
                             QString::number(count), QStringLiteral("-r"), QStringLiteral("50")});
    }

    // A far end calls once; the user answers and hangs up.
    void answerOneCallAndHangUp(SippProcess &caller, const QString &scenario = QStringLiteral("caller.xml"))
    {
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(call(caller, 1, scenario));
        QVERIFY(incoming.wait(20000));
        const int callId = incoming.first().first().value<SIPCallInfo>().callId;
        sip->answerCall(callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        sip->hangupCall(callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
    }

    // A call the PBX at `pbx` (the registrar's address) relays to us, answered by the user and
    // acknowledged (or left ringing): its call id, and the tag the engine gave the dialog. -1 when
    // it did not connect.
    int relayedCall(QUdpSocket &pbx, QByteArrayList &seen, const QByteArray &tag, QByteArray *ourTag, bool answer = true)
    {
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        const QByteArray from = "127.0.0.1:" + QByteArray::number(pbx.localPort());
        const QByteArray invite = request("INVITE", ourAddress.toLatin1(), from, "Content-Type: application/sdp\r\n", kSdp, tag);
        if (pbx.writeDatagram(invite, QHostAddress::LocalHost, ourPort()) != invite.size() || !incoming.wait(10000))
            return -1;
        const int id = incoming.first().first().value<SIPCallInfo>().callId;
        if (!answer) {
            *ourTag = tagOf(received(pbx, seen, "SIP/2.0 180 ", "Call-ID: " + tag + "@127.0.0.1\r\n"), "To");
            return ourTag->isEmpty() ? -1 : id;
        }
        sip->answerCall(id);
        const QByteArray ok = received(pbx, seen, "SIP/2.0 200 ", "Call-ID: " + tag + "@127.0.0.1\r\n");
        *ourTag = tagOf(ok, "To");
        const QByteArray ack = ackOf(ok, ourAddress.toLatin1(), from, tag);
        if (ok.isEmpty() || pbx.writeDatagram(ack, QHostAddress::LocalHost, ourPort()) != ack.size())
            return -1;
        return waitForCallState(states, SIPCallInfo::Connected) ? id : -1;
    }
    quint16 ourPort() const { return quint16(ourAddress.section(u':', 1).toUInt()); }


    void start()
    {
        // Each start builds a new stack: keep hold of the newest one.
        SIPManager::setBackendFactory([this] {
            stack = new SIPLinphoneBackend;
            return stack;
        });
        sip = headlessEngine();
    }
    void registerEngine()
    {
        QVERIFY(startAndRegister(sip, server));
        // Our listening address, as the registrar learnt it.
        const QString first = server.messagesStartingWith(QStringLiteral("REGISTER")).value(0);
        const auto via = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+:\\d+)")).match(first);
        QVERIFY(via.hasMatch());
        ourAddress = via.captured(1);
    }
    void stopEngine()
    {
        sip->stop();
        server.stop();
    }
};
