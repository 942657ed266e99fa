#pragma once

#include "AppDelegate.h"
#include "BaresipPeer.h"
#include "CallHistory.h"
#include "CallHistoryManager.h"
#include "CallViewController.h"
#include "KTAppTestWorld.h"
#include "KTTestPulseAudio.h"
#include "KTTestSounds.h"
#include "KeypadViewController.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <QJsonObject>

namespace {
const QString kOurExtension = QStringLiteral("201");
const QString kOurUser = QStringLiteral("demo201");
const QString kPeerExtension = QStringLiteral("204");
const QString kPeerName = QStringLiteral("Baresip Tester");
// A second line of the same baresip, answering by itself: where our transfers send the peer.
const QString kTargetExtension = QStringLiteral("202");
// Further subscribers our account can be: one with an extension of its own, one with none.
const QString kOtherUser = QStringLiteral("desk205");
const QString kOtherExtension = QStringLiteral("205");
const QString kUserWithoutExtension = QStringLiteral("demo206");
// Shortened for the test (the program rings for minutes): long enough to answer by hand.
constexpr int kRingLimitS = 6;
// A desk phone whose codec of choice is PCMU: a third line of the same baresip.
const QString kDeskPhone = QStringLiteral("207");
// Our direct line: a number the registrar routes to our account, which is not its user name.
const QString kDirectLine = QStringLiteral("+15550100");
// A colleague at a desk phone: sipp, registered as a subscriber of its own.
const QString kColleague = QStringLiteral("203");
const QString kColleaguePassword = QStringLiteral("pw-203");
} // namespace

// The whole program (its AppDelegate) registered at the demo's Kamailio, Debian's baresip as the
// far end and a colleague's desk phone (sipp): what tst_sipbaresip's scenarios share.
class BaresipCallFixture : public QObject
{
protected:
    KTTestStandIn standIn;
    KamailioServer kamailio;
    BaresipPeer peer;
    // Started only by the scenarios that want one: the program starts without a sound server.
    KTTestPulseAudio pulse;
    AppDelegate *delegate = nullptr;
    QTemporaryDir sounds;
    // The colleague's phone sends from one port, the one it registered from (one the system
    // hands nobody else meanwhile).
    quint16 colleaguePort = 0;
    QTemporaryDir scenarios;

    SIPManager *sip() { return SIPManager::instance(); }
    QString statusText() const
    {
        auto *label = delegate->callView() ? delegate->callView()->findChild<QLabel *>(QStringLiteral("statusLabel")) : nullptr;
        return label ? label->text() : QString();
    }
    SIPCallInfo onlyCall() { return sip()->calls().size() == 1 ? sip()->calls().first() : SIPCallInfo(); }
    // The peer's tone (baresip's 440 Hz source) is heard on our sound server's sink now: in the
    // last half second recorded from its monitor.
    bool peerHeard()
    {
        const QByteArray recorded = pulse.takeRecording();
        const int ms = int(recorded.size() / 2 * 1000 / KTTestPulseAudio::sampleRate);
        if (ms < 500)
            return false;
        return KTTestPulseAudio::goertzel(KTTestPulseAudio::slice(recorded, ms - 500, ms), 440) > 0.02;
    }
    // ... and the peer hears a tone of ours (`hz`): in the last half second it received.
    bool peerHearsUs(double hz) const
    {
        int rate = 0;
        const QByteArray received = peer.lastReceivedSound(&rate);
        const int ms = rate > 0 ? KTTestPulseAudio::lengthMs(received, rate) : 0;
        return ms >= 500 && KTTestPulseAudio::goertzel(KTTestPulseAudio::slice(received, ms - 500, ms, rate), hz, rate) > 0.02;
    }
    // The stack started again on the account, registered.
    bool restartSip(const QVariantMap &account)
    {
        sip()->stop();
        return sip()->addAccount(account) && QTest::qWaitFor([&] { return sip()->registrationState() == 2; }, 15000);
    }
    // For one scenario: the engine on a sound server of the test's (a 1000 Hz microphone, the
    // speaker recorded), and the peer's desk phone (PCMU) as the line its commands act on.
    bool startDeskPhoneSound(const QVariantMap &account)
    {
        SIPLinphoneBackend::setUseSoundFiles(false);
        if (!pulse.start({QStringLiteral("module-sine-source source_name=kt_mic frequency=1000 rate=48000")}))
            return false;
        pulse.pactl({QStringLiteral("set-default-source"), QStringLiteral("kt_mic")});
        return restartSip(account) && QTest::qWaitFor([&] { return !sip()->audioInputDeviceNames().isEmpty(); }, 10000)
               && pulse.startRecording() && peer.command(QStringLiteral("uafind"), uri(kDeskPhone)).value("ok").toBool();
    }
    // ... and back: the sound files, the peer's first line.
    bool endDeskPhoneSound(const QVariantMap &account)
    {
        peer.command(QStringLiteral("uafind"), uri(kPeerExtension));
        pulse.stop();
        SIPLinphoneBackend::setUseSoundFiles(true, sounds.filePath(QStringLiteral("microphone.wav")));
        return restartSip(account);
    }
    QString audioNotice() const { return delegate->callView() ? delegate->callView()->audioNotice() : QString(); }
    static KeypadViewController *keypad()
    {
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *pad = qobject_cast<KeypadViewController *>(widget))
                return pad;
        return nullptr;
    }
    // The digits the peer was sent since event `from`, as it heard them.
    QString digitsHeard(int from) const
    {
        QString heard;
        const QList<QJsonObject> all = peer.events();
        for (int i = from; i < all.size(); ++i)
            if (all.at(i).value("type").toString() == QLatin1String("CALL_DTMF_START"))
                heard += all.at(i).value("param").toString();
        return heard;
    }
    static QString uri(const QString &user) { return QStringLiteral("sip:%1@%2").arg(user, KamailioServer::domain()); }
    // The peer's events for its own line (not the transfer target's), optionally of a call with
    // one party only.
    QJsonObject peerEvent(const QString &type, int from, const QString &with = {})
    {
        const QList<QJsonObject> all = peer.events();
        for (int i = from; i < all.size(); ++i)
            if (all.at(i).value("type").toString() == type && all.at(i).value("accountaor").toString() == uri(kPeerExtension)
                && (with.isEmpty() || all.at(i).value("peeruri").toString() == with))
                return all.at(i);
        return {};
    }
    bool waitForPeerEvent(const QString &type, int from, int ms = 10000, const QString &with = {})
    {
        return QTest::qWaitFor([&] { return !peerEvent(type, from, with).isEmpty(); }, ms);
    }
    QString peerEvents(int from) const
    {
        QStringList out;
        const QList<QJsonObject> all = peer.events();
        for (int i = from; i < all.size(); ++i)
            out << all.at(i).value("type").toString() + QLatin1Char('(') + all.at(i).value("param").toString() + QLatin1Char(')');
        return out.join(QLatin1Char(' '));
    }

    // The incoming-call window comes up and takes the key (Return answers, Escape turns away).
    bool pressOnIncomingWindow(Qt::Key key)
    {
        if (!QTest::qWaitFor([&] { return delegate->incomingWindow() && delegate->incomingWindow()->isVisible(); }, 10000))
            return false;
        QWidget *window = delegate->incomingWindow();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            return false;
        QTest::keyClick(window, key);
        return true;
    }
    // The peer calls us and the window takes the key.
    bool callIn(int from, Qt::Key key = Qt::Key_Return)
    {
        const QJsonObject dialled = peer.command(QStringLiteral("dial"), uri(kOurExtension));
        if (!dialled.value("ok").toBool() || !pressOnIncomingWindow(key))
            return false;
        return waitForPeerEvent(key == Qt::Key_Escape ? QStringLiteral("CALL_CLOSED") : QStringLiteral("CALL_ESTABLISHED"), from);
    }
    // Runs one scenario of the colleague's phone against the registrar; when it `rings` us, the
    // user turns the call away on the incoming-call window. Why it failed, empty when it ran.
    QString runColleague(SippProcess &phone, const QByteArray &scenario, const QString &name, bool rings)
    {
        QFile file(scenarios.filePath(name + QStringLiteral(".xml")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(scenario) != scenario.size())
            return QStringLiteral("the scenario was not written");
        file.close();
        phone.setPort(colleaguePort);
        if (!phone.start(file.fileName(), {QStringLiteral("127.0.0.1:%1").arg(kamailio.udpPort()), QStringLiteral("-m"), QStringLiteral("1"),
                                           QStringLiteral("-au"), kColleague, QStringLiteral("-ap"), kColleaguePassword, QStringLiteral("-s"), kColleague}))
            return QStringLiteral("sipp did not start: ") + phone.output().right(1000);
        if (rings && !pressOnIncomingWindow(Qt::Key_Escape))
            return QStringLiteral("no incoming-call window came up");
        // The program answers on this thread: the wait runs its events.
        if (!QTest::qWaitFor([&] { return !phone.isRunning(); }, 30000) || phone.exitCode() != 0)
            return QStringLiteral("the colleague's phone got, exit code %1: %2\n%3")
                .arg(phone.exitCode())
                .arg(phone.messagesStartingWith(QStringLiteral("SIP/2.0")).join(QStringLiteral("\n---\n")).left(3000),
                     kamailio.log().right(1500));
        return {};
    }
    // We call the peer and it answers.
    bool callOut(int from)
    {
        delegate->placeCallToNumber(kPeerExtension, true);
        if (!waitForPeerEvent(QStringLiteral("CALL_INCOMING"), from))
            return false;
        if (!peer.command(QStringLiteral("accept")).value("ok").toBool())
            return false;
        return waitForPeerEvent(QStringLiteral("CALL_ESTABLISHED"), from);
    }
};
