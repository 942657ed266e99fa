// The engine's own logic (call map, ids, states, flags, posting and dropping of stack reports)
// over a scripted stack, plus the target rules.
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTPhoneKit.h"
#include "SIPBackend.h"
#include "SIPManager.h"
#include "SIPTarget.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {
// What the last stopped stack was asked to do.
QStringList lastStoppedOps;

// Stands in for the SIP stack under the engine. Each request that matters to a test is appended to
// ops as one line of text and answered with a preset result, and nothing is reported back on its
// own except the registration progress after a network change. Tests play the stack's side
// themselves through events().
class ScriptedBackend : public SIPBackend
{
public:
    // The wording and order of these lines are what the tests check, by last(), mid() or a filter
    // on the first word. Changing a format here means changing the expected strings below.
    QStringList ops;
    // The answer given to a mute request. The request is recorded either way, so a test can tell
    // "asked and refused" from "not asked"; holdWorks does the same for hold.
    bool muteWorks = true;
    bool holdWorks = true;
    // Counts from 0 in each new backend, so the first call a test places is 0 and the second is 1.
    // Calls that a test offers carry an id of the test's choosing and do not move this counter.
    int nextCallId = 0;

    // Hands out the engine's listener, so that a test can deliver a report just as a stack's
    // callback would.
    SIPBackendListener *events() const { return listener(); }

    bool create(QString *) override { return true; }
    int listen(SIPTransportKind, int port, QString *) override { return port; }
    bool startStack(QString *) override { return true; }
    void destroy() override
    {
        // Recorded before the copy is taken, so lastStoppedOps ends with "destroy" and is not
        // empty even if nothing else was asked.
        ops << QStringLiteral("destroy");
        lastStoppedOps = ops; // the engine deletes its stack right after
    }
    bool isCreated() const override { return true; }
    bool isOwnerThread() const override { return true; }
    bool addAccount(const SIPBackendAccount &a, QString *) override
    {
        ops << QStringLiteral("account %1 %2@%3:%4 %5").arg(a.displayName, a.username, a.host).arg(a.port).arg(a.transport);
        return true;
    }
    void unregisterAccount() override { ops << QStringLiteral("unregister"); }
    void hangupAll() override { ops << QStringLiteral("hangupAll"); }
    void drain() override {}
    // Placing a call succeeds and yields an id, but no state follows. The call stays in the
    // calling state until the test reports another phase, usually through connected().
    bool makeCall(const QString &uri, int *callId, QString *) override
    {
        ops << QStringLiteral("call ") + uri;
        *callId = nextCallId++;
        return true;
    }
    bool answer(int id, QString *) override { ops << QStringLiteral("answer %1").arg(id); return true; }
    bool hangup(int id) override { ops << QStringLiteral("hangup %1").arg(id); return true; }
    // The line is written before holdWorks is returned, so a refused hold still shows up as the
    // last op.
    bool hold(int id, QString *) override { ops << QStringLiteral("hold %1").arg(id); return holdWorks; }
    bool resume(int id, QString *) override { ops << QStringLiteral("resume %1").arg(id); return true; }
    bool transfer(int id, const QString &uri, QString *) override { ops << QStringLiteral("transfer %1 %2").arg(id).arg(uri); return true; }
    bool sendDtmf(int id, const QString &d, QString *) override { ops << QStringLiteral("dtmf %1 %2").arg(id).arg(d); return true; }
    bool setMicrophoneMuted(int id, bool m) override { ops << QStringLiteral("mute %1 %2").arg(id).arg(m); return muteWorks; }
    bool addToConference(int id, QString *) override { ops << QStringLiteral("conference %1").arg(id); return true; }
    bool removeFromConference(int id) override { ops << QStringLiteral("leave %1").arg(id); return true; }
    // When set, a network change is recorded and answered with true, but no registration report
    // follows. This is how a test plays a stack that ignores the change.
    bool silentOnNetworkChange = false;
    bool handleNetworkChange(QString *) override
    {
        ops << QStringLiteral("network");
        // A stack that acts on the change starts a REGISTER at once.
        if (!silentOnNetworkChange)
            events()->registrationChanged(SIPRegistrationEvent::Progress, 0, QString());
        return true;
    }
    // Directions the system has no device for.
    bool noCapture = false;
    bool noPlayback = false;
    QList<SIPAudioDevice> audioDevices(bool capture) const override
    {
        // Picks the flag of the asked direction, so one direction can be without devices while the
        // other still lists its two.
        if (capture ? noCapture : noPlayback)
            return {};
        if (capture)
            return {{0, QStringLiteral("Mic A"), true}, {2, QStringLiteral("Headset"), false}};
        // Headset is present in both lists, so the same name is a valid choice for input and for
        // output, and neither list has it as the default.
        return {{1, QStringLiteral("Speaker"), true}, {2, QStringLiteral("Headset"), false}};
    }
    QString defaultAudioDevice(bool capture) const override { return capture ? QStringLiteral("Mic A") : QStringLiteral("Speaker"); }
    bool setAudioDevices(const QString &in, const QString &out, QString *) override
    {
        ops << QStringLiteral("devices [%1] [%2]").arg(in, out);
        // One missing direction fails the whole request, and the result does not say which. That
        // can only be learned from the device list of each direction.
        return !noCapture && !noPlayback;
    }
    void reloadAudioDevices() override {}
};

// Builds the nested map that addAccount() takes. The port is a string, and there is no display
// name and no extension in it.
QVariantMap credentials(const QString &transport = QStringLiteral("TLS"))
{
    QVariantMap sip{{QStringLiteral("dns"), QStringLiteral("pbx.example")}, {QStringLiteral("port"), QStringLiteral("5061")},
                    {QStringLiteral("username"), QStringLiteral("1001")}, {QStringLiteral("passcode"), QStringLiteral("pw")}};
    // An empty transport leaves the key out altogether instead of storing an empty value, which
    // lets a test see what the engine falls back to.
    if (!transport.isEmpty())
        sip.insert(QStringLiteral("transport"), transport);
    return {{QStringLiteral("sip"), sip}};
}
} // namespace

// Drives the one SIPManager instance through its public calls and through scripted stack reports,
// then checks state, signals and the recorded ops. Reports are posted, so they take effect only
// after the event loop has run. The instance is shared by the tests, so whatever a test changes
// outside the stack (time scale, credentials provider, chosen devices) it sets back itself.
class tst_SipEngine : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    // Points to the backend of the latest start and is owned by the engine, which deletes it on
    // stop. The factory sets the pointer anew at each start, so flags and ops begin fresh there.
    ScriptedBackend *stack = nullptr;

    // Reports a call as connected and lets the posted report run, so the new state can be checked
    // on the next line. Called again for the same id, it plays a repeated report from the stack.
    void connected(int id)
    {
        stack->events()->callStateChanged(id, SIPCallPhase::Connected, 0, QStringLiteral("<sip:x@h>"));
        QCoreApplication::processEvents();
    }
    // Offers an incoming call under an id the test picks. It must be one that is free in the
    // engine, for example 2 while calls 0 and 1 are up.
    void offered(int id)
    {
        stack->events()->incomingCall(id, QStringLiteral("\"Bob\" <sip:bob@h>"));
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to be in place before the first start, which happens in init(). The assignment
        // inside the return gives the engine its backend and keeps the same pointer for the tests.
        SIPManager::setBackendFactory([this] { return stack = new ScriptedBackend; });
        sip = SIPManager::instance();
    }
    // The script does not answer the registration, so each test begins with the account sent and
    // registrationState() at 1.
    void init() { QVERIFY(sip->addAccount(credentials())); }
    // Runs after a failed check too, and stopping drops the calls, so the next test starts with an
    // empty call map and ids from 0.
    void cleanup() { sip->stop(); }

    void accountIsBuiltFromCredentials()
    {
        // The credentials carry no display name, yet the account is called "User", and the
        // transport given as "TLS" reaches the stack in lower case.
        QVERIFY(stack->ops.contains(QStringLiteral("account User 1001@pbx.example:5061 tls")));
        QVERIFY(sip->addAccount(credentials(QStringLiteral("UDP"))));
        QVERIFY(stack->ops.contains(QStringLiteral("account User 1001@pbx.example:5061 udp")));
        // With no transport in the map the account is set up for tls.
        QVERIFY(sip->addAccount(credentials(QString())));
        QVERIFY(stack->ops.contains(QStringLiteral("account User 1001@pbx.example:5061 tls")));
    }

    void identityIsTheUserName_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::newRow("an extension of its own") << "201";
        QTest::newRow("none") << "";
        QTest::newRow("a full number") << "+15550100";
    }

    // The account is named and signed as the SIP user name, whatever the extension: the
    // extension is only logged.
    void identityIsTheUserName()
    {
        QFETCH(QString, ext);
        QVariantMap withExtension = credentials();
        withExtension.insert(QStringLiteral("extension"), QVariantMap{{QStringLiteral("ext"), ext}});
        QVERIFY(sip->addAccount(withExtension));
        // Compared with the last op, not just searched for, so this also pins that adding the
        // account is the final thing asked of the stack here.
        QCOMPARE(stack->ops.last(), QStringLiteral("account User 1001@pbx.example:5061 tls"));
    }

    void registrationIsMappedByState_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("signal");
        QTest::newRow("ok") << int(SIPRegistrationEvent::Ok) << 200 << 2 << "didRegister";
        QTest::newRow("cleared") << int(SIPRegistrationEvent::Cleared) << 200 << 0 << "didUnregister";
        QTest::newRow("refused") << int(SIPRegistrationEvent::Failed) << 403 << 3 << "Registration failed: 403";
        // The test passes the same reason text, "io error", for each row. With code 403 the
        // message shows the code, and only with code 0 does it fall back to the text.
        QTest::newRow("no response") << int(SIPRegistrationEvent::Failed) << 0 << 3 << "Registration failed: io error";
        QTest::newRow("progress") << int(SIPRegistrationEvent::Progress) << 0 << 1 << "";
    }
    void registrationIsMappedByState()
    {
        QFETCH(int, event);
        QFETCH(int, code);
        QFETCH(int, state);
        QFETCH(QString, signal);
        QSignalSpy reg(sip, &SIPManager::didRegister);
        QSignalSpy unreg(sip, &SIPManager::didUnregister);
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        stack->events()->registrationChanged(SIPRegistrationEvent(event), code, QStringLiteral("io error"));
        // Always posted: nothing happens inside the stack's callback.
        QCOMPARE(sip->registrationState(), 1);
        // Runs the posted report. Until this line the state is still the 1 left by init(),
        // whatever was reported.
        QCoreApplication::processEvents();
        QCOMPARE(sip->registrationState(), state);
        // Reduces the three spies to one string for the comparison: the signal's name, or the
        // message in the case of a failure. Progress emits none of the three and leaves the string
        // empty, as its row expects.
        QString seen = !reg.isEmpty() ? QStringLiteral("didRegister") : !unreg.isEmpty() ? QStringLiteral("didUnregister")
                     : !failed.isEmpty() ? failed.first().first().toString() : QString();
        QCOMPARE(seen, signal);
    }

    // Queues three stack reports and a dial request without running the event loop, then stops.
    // None of them may have an effect afterwards, neither a signal nor a call in the map.
    void reportsPostedBeforeStopAreDropped()
    {
        QSignalSpy reg(sip, &SIPManager::didRegister);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        stack->events()->registrationChanged(SIPRegistrationEvent::Ok, 200, QString());
        stack->events()->incomingCall(0, QStringLiteral("<sip:a@b>"));
        stack->events()->callStateChanged(0, SIPCallPhase::Connected, 0, QString());
        // A dial request already queued runs during the drain and must place nothing.
        performOnMainThread([this] { sip->makeCall(QStringLiteral("2000")); });
        // Read before the stop to pin the step: stopping raises the generation by exactly one, and
        // the restart at the end leaves it alone.
        const quint64 generation = SIPManager::generation();
        ScriptedBackend *old = stack;
        sip->stop();
        QCOMPARE(SIPManager::generation(), generation + 1);
        QVERIFY(!old->ops.join(u'|').contains(QLatin1String("call ")));
        // Gives anything still queued its chance to run after the stop. Without this the empty
        // spies would prove nothing.
        QCoreApplication::processEvents();
        QVERIFY(reg.isEmpty());
        QVERIFY(states.isEmpty());
        QVERIFY(updated.isEmpty());
        QVERIFY(sip->calls().isEmpty());
        QVERIFY(!sip->hasActiveCalls());
        // Restart: a fresh stack, the generation kept.
        QVERIFY(sip->addAccount(credentials()));
        QVERIFY(!sip->isDestroyed());
        QCOMPARE(SIPManager::generation(), generation + 1);
    }

    void callIdsStatesAndActiveCall()
    {
        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        sip->makeCall(QStringLiteral("2000"));
        // A bare number is completed with the account's host, port and transport. The full SIP
        // address dialled further down goes to the stack unchanged.
        QCOMPARE(stack->ops.last(), QStringLiteral("call sip:2000@pbx.example:5061;transport=tls"));
        QCOMPARE(sip->activeCall().state, int(SIPCallInfo::Calling));
        QCOMPARE(updated.size(), 1);
        connected(0);
        QCOMPARE(sip->callInfo(0).state, int(SIPCallInfo::Connected));
        // A second call holds the connected one first and becomes active.
        sip->makeCall(QStringLiteral("sip:carol@pbx.example"));
        // Takes the last two ops together to pin their order: the running call is held before the
        // new one is placed.
        QCOMPARE(stack->ops.mid(stack->ops.size() - 2),
                 (QStringList{QStringLiteral("hold 0"), QStringLiteral("call sip:carol@pbx.example")}));
        QCOMPARE(sip->callInfo(0).state, int(SIPCallInfo::OnHold));
        QCOMPARE(sip->activeCall().callId, 1);
        // The stack's report of the held call keeps it held.
        stack->events()->callStateChanged(0, SIPCallPhase::Held, 0, QStringLiteral("<sip:x@h>"));
        QCoreApplication::processEvents();
        QCOMPARE(sip->callInfo(0).state, int(SIPCallInfo::OnHold));
        // Offered call while busy: known, not active.
        offered(2);
        QCOMPARE(sip->callInfo(2).state, int(SIPCallInfo::Incoming));
        QCOMPARE(sip->activeCall().callId, 1);
        // Active call ends: the smallest remaining id takes over and stays held.
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        // Call 1 is active while 0 is held and 2 is ringing. When 1 ends, 0 takes over as the
        // smaller id, without being resumed.
        stack->events()->callStateChanged(1, SIPCallPhase::Disconnected, 0, QString());
        QCoreApplication::processEvents();
        QCOMPARE(states.last().first().value<SIPCallInfo>().state, int(SIPCallInfo::Disconnected));
        QCOMPARE(states.last().first().value<SIPCallInfo>().callId, 1);
        QCOMPARE(sip->activeCall().callId, 0);
        QCOMPARE(sip->activeCall().state, int(SIPCallInfo::OnHold));
        // Four calls: a fifth is not placed.
        offered(1);
        // Id 1 is free again since its call ended, so the map now holds 0, 1, 2 and 3, which is
        // the limit of four.
        offered(3);
        QCOMPARE(sip->callCount(), 4);
        const qsizetype before = stack->ops.size();
        sip->makeCall(QStringLiteral("2001"));
        // An unchanged count means the refused fifth call caused no op whatever, not just no
        // "call" line.
        QCOMPARE(stack->ops.size(), before);
    }

    // The stack may report a call the engine has not heard of. Such a report creates the entry,
    // and with no other call present the new one also becomes the active one.
    void unknownCallReportIsAdded()
    {
        stack->events()->callStateChanged(3, SIPCallPhase::Incoming, 0, QStringLiteral("<sip:z@h>"));
        QCoreApplication::processEvents();
        QVERIFY(sip->callInfo(3).isIncoming);
        QCOMPARE(sip->callInfo(3).state, int(SIPCallInfo::Incoming));
        QCOMPARE(sip->activeCall().callId, 3);
    }

    void holdFailureChangesNothing()
    {
        sip->makeCall(QStringLiteral("2000"));
        connected(0);
        // Set only once the call is connected, so that the refusal hits the explicit holdCall()
        // below.
        stack->holdWorks = false;
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->holdCall(0);
        QVERIFY(states.isEmpty());
        QCOMPARE(sip->callInfo(0).state, int(SIPCallInfo::Connected));
        sip->toggleHold(7); // unknown: nothing
        // The last op is still the refused "hold 0", so the unknown id 7 did not reach the stack.
        QCOMPARE(stack->ops.last(), QStringLiteral("hold 0"));
    }

    void muteReportedOnlyWhenItTookEffect()
    {
        sip->makeCall(QStringLiteral("2000"));
        connected(0);
        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        stack->muteWorks = false;
        // The refused toggle must leave the flag at false. If it flipped anyway, the second toggle
        // would unmute and the check for isMuted would fail.
        sip->toggleMute(0);
        QVERIFY(!sip->callInfo(0).isMuted);
        QVERIFY(updated.isEmpty());
        stack->muteWorks = true;
        sip->toggleMute(0);
        QVERIFY(sip->callInfo(0).isMuted);
        QCOMPARE(updated.size(), 1);
    }

    // A conference needs an active call and at least one held call. The first two checks each lack
    // one of these and must be refused.
    void conferenceJoinsHeldCallsAndDissolves()
    {
        QVERIFY(!sip->conferenceCalls()); // no active call
        sip->makeCall(QStringLiteral("2000"));
        connected(0);
        QVERIFY(!sip->conferenceCalls()); // no held calls
        sip->makeCall(QStringLiteral("2001"));
        connected(1);
        // Placing the second call put the first on hold, which provides the held call the
        // conference needs.
        QCOMPARE(sip->callInfo(0).state, int(SIPCallInfo::OnHold));
        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        QVERIFY(sip->conferenceCalls());
        QVERIFY(stack->ops.contains(QStringLiteral("conference 1")));
        QVERIFY(stack->ops.contains(QStringLiteral("conference 0")));
        // The list carried by the signal is checked, not callInfo(), so listeners are known to
        // receive the joined state for both calls in a single update.
        const QList<SIPCallInfo> list = updated.last().first().value<QList<SIPCallInfo>>();
        QCOMPARE(list.size(), 2);
        for (const SIPCallInfo &c : list) {
            QVERIFY(c.inConference);
            QCOMPARE(c.state, int(SIPCallInfo::Connected));
        }
        // Holding one member takes it out; the lone remaining member is no conference either.
        sip->holdCall(0);
        // Holding a member is asked of the stack as "leave 0" and is not followed by a "hold 0",
        // since leave is the last op.
        QCOMPARE(stack->ops.last(), QStringLiteral("leave 0"));
        QVERIFY(!sip->callInfo(0).inConference);
        QVERIFY(!sip->callInfo(1).inConference);
        QCOMPARE(sip->callInfo(0).state, int(SIPCallInfo::OnHold));
    }

    void transferAndDtmfChecks()
    {
        QVERIFY(!sip->transferCall(0, QStringLiteral("3000"))); // no such call
        sip->makeCall(QStringLiteral("2000"));
        connected(0);
        QVERIFY(!sip->transferCall(0, QString()));
        // A header part after the question mark is refused, so a transfer target cannot bring its
        // own Replaces along.
        QVERIFY(!sip->transferCall(0, QStringLiteral("sip:x@h?Replaces=abc")));
        QVERIFY(sip->transferCall(0, QStringLiteral("3000")));
        // Named in our domain, as the transferee would dial it, not at our server's port.
        QCOMPARE(stack->ops.last(), QStringLiteral("transfer 0 sip:3000@pbx.example"));
        QVERIFY(sip->transferCall(0, QStringLiteral("sip:3001@other.example:5070")));
        QCOMPARE(stack->ops.last(), QStringLiteral("transfer 0 sip:3001@other.example:5070"));
        sip->sendDTMF(0, QStringLiteral("12#"));
        QCOMPARE(stack->ops.last(), QStringLiteral("dtmf 0 12#"));
        // An empty digit string sends nothing. Had it been passed on, the last op would read "dtmf
        // 0 " without the digits.
        sip->sendDTMF(0, QString());
        QCOMPARE(stack->ops.last(), QStringLiteral("dtmf 0 12#"));
    }

    void cachedCredentialsStartTheEngine()
    {
        sip->stop();
        SIPManager::setCachedCredentialsProvider([] { return QVariantMap(); });
        // An empty map still starts the engine. It runs with no account added, which the check on
        // the ops confirms, and waits in state 1.
        QVERIFY(sip->startWithCachedCredentials());
        QCOMPARE(sip->registrationState(), 1);
        QVERIFY(!stack->ops.join(u'|').contains(QLatin1String("account")));
        // Already running: nothing else happens.
        ScriptedBackend *running = stack;
        QVERIFY(sip->startWithCachedCredentials());
        // The same pointer means the factory was not called again, so the second request did not
        // build another stack.
        QCOMPARE(stack, running);
        sip->stop();
        SIPManager::setCachedCredentialsProvider([] { return credentials(QStringLiteral("UDP")); });
        QVERIFY(sip->startWithCachedCredentials());
        QVERIFY(stack->ops.contains(QStringLiteral("account User 1001@pbx.example:5061 udp")));
        // Removes the provider, which is set on the class and would otherwise stay for the tests
        // that follow.
        SIPManager::setCachedCredentialsProvider({});
    }

    void audioDeviceChoice()
    {
        QCOMPARE(sip->audioInputDeviceNames().size(), 2);
        QCOMPARE(sip->audioOutputDeviceNames().first().name, QStringLiteral("Speaker"));
        QVERIFY(sip->audioOutputDeviceNames().first().isDefault);
        sip->setInputDevice(QStringLiteral("Headset"));
        // "Gone" is in neither device list. It is saved under that name all the same, but the
        // stack is given an empty name in its place.
        sip->setOutputDevice(QStringLiteral("Gone"));
        QCOMPARE(sip->savedInputDevice(), QStringLiteral("Headset"));
        // Without a call the choice is handed to the stack for the calls to come (the default
        // standing in for one that is not present); the first connected call opens them.
        QCOMPARE(stack->ops.filter(QStringLiteral("devices")).last(), QStringLiteral("devices [Headset] []"));
        sip->makeCall(QStringLiteral("2000"));
        connected(0);
        // Connecting hands over the devices again, after the "call" line, with the same two names
        // as before the call.
        QCOMPARE(stack->ops.last(), QStringLiteral("devices [Headset] []"));
        QCOMPARE(sip->savedOutputDevice(), QStringLiteral("Gone"));
        // During a call a new choice is applied at once; the same choice again does nothing.
        sip->setOutputDevice(QStringLiteral("Headset"));
        QCOMPARE(stack->ops.last(), QStringLiteral("devices [Headset] [Headset]"));
        const qsizetype before = stack->ops.size();
        sip->setOutputDevice(QStringLiteral("Headset"));
        // Repeating the current choice adds no op, so the devices of a running call are not
        // reopened for nothing.
        QCOMPARE(stack->ops.size(), before);
        sip->setInputDevice(QString());
        QCOMPARE(sip->savedInputDevice(), QString());
        QCOMPARE(stack->ops.last(), QStringLiteral("devices [] [Headset]"));
        // Clears the choice again. If Headset were still chosen, a later test that picks it to
        // force a reopen would only repeat the choice, which does nothing.
        sip->setOutputDevice(QString());
    }

    void missingDevicesAreSaid_data()
    {
        QTest::addColumn<bool>("noCapture");
        QTest::addColumn<bool>("noPlayback");
        QTest::newRow("no microphone") << true << false;
        QTest::newRow("no speaker") << false << true;
        QTest::newRow("neither") << true << true;
        QTest::newRow("both there") << false << false;
    }

    // A call whose devices cannot be opened goes on; which of them it goes without is known
    // until the last call ends.
    void missingDevicesAreSaid()
    {
        QFETCH(bool, noCapture);
        QFETCH(bool, noPlayback);
        stack->noCapture = noCapture;
        stack->noPlayback = noPlayback;
        sip->makeCall(QStringLiteral("2000"));
        // Nothing counts as missing while the call is only being placed, even though the backend
        // already lacks the devices.
        QVERIFY(!sip->callMicrophoneMissing() && !sip->callSpeakerMissing());
        connected(0);
        QCOMPARE(sip->callMicrophoneMissing(), noCapture);
        QCOMPARE(sip->callSpeakerMissing(), noPlayback);
        QCOMPARE(sip->calls().size(), 1);
        // Each later report tries again.
        const qsizetype attempts = stack->ops.filter(QStringLiteral("devices")).size();
        stack->noCapture = stack->noPlayback = false;
        connected(0);
        QVERIFY(!sip->callMicrophoneMissing() && !sip->callSpeakerMissing());
        // Only a call that goes without something tries again on the repeated report. In the row
        // with both devices present the number of requests must stay the same.
        QCOMPARE(stack->ops.filter(QStringLiteral("devices")).size() > attempts, noCapture || noPlayback);
        // The devices are gone again when the call ends. If ending it tried to open them once
        // more, the flags checked last would turn true.
        stack->noCapture = noCapture;
        stack->noPlayback = noPlayback;
        stack->events()->callStateChanged(0, SIPCallPhase::Disconnected, 0, QStringLiteral("<sip:x@h>"));
        QCoreApplication::processEvents();
        QVERIFY(sip->calls().isEmpty());
        QVERIFY(!sip->callMicrophoneMissing() && !sip->callSpeakerMissing());
    }

    // What a call goes without is said whenever it changes during the call, and a device that
    // comes while the call goes without one is taken, though nothing announced it.
    void missingDevicesFollowTheCall()
    {
        SIPManager::setTimeScale(0.05);
        // Restores the time scale on leaving the function, also when a failed check returns early,
        // so that other tests do not run with shortened times.
        const auto scale = qScopeGuard([] { SIPManager::setTimeScale(1.0); });
        QSignalSpy said(sip, &SIPManager::audioDevicesMissingChanged);
        sip->makeCall(QStringLiteral("2000"));
        connected(0);
        QCOMPARE(said.size(), 0);
        // The speaker goes; the next reopen (here for a new choice) finds none.
        stack->noPlayback = true;
        sip->setOutputDevice(QStringLiteral("Headset"));
        QCOMPARE(said.size(), 1);
        // The arguments are microphone first, then speaker, so false and true mean that only the
        // speaker is missing.
        QCOMPARE(said.last(), (QVariantList{false, true}));
        QVERIFY(sip->callSpeakerMissing());
        // It comes back: the engine finds it by itself and opens it.
        stack->noPlayback = false;
        // Nothing is reported or chosen here. The repeated check runs the event loop, which lets
        // the engine's own retry fire, shortened by the time scale of 0.05.
        QTRY_COMPARE(said.size(), 2);
        QCOMPARE(said.last(), (QVariantList{false, false}));
        QVERIFY(!sip->callSpeakerMissing());
        QCOMPARE(stack->ops.filter(QStringLiteral("devices")).last(), QStringLiteral("devices [] [Headset]"));
        // Lost again, then the last call ends: nothing is missing any more, and that is said too.
        stack->noCapture = true;
        // Goes back to the default and at the same time forces the reopen that discovers the lost
        // microphone.
        sip->setOutputDevice(QString());
        QCOMPARE(said.size(), 3);
        QCOMPARE(said.last(), (QVariantList{true, false}));
        stack->events()->callStateChanged(0, SIPCallPhase::Disconnected, 0, QStringLiteral("<sip:x@h>"));
        QCoreApplication::processEvents();
        // The capture flag is still set at this point, so the change to "nothing missing" comes
        // from the end of the call and not from a device that returned.
        QCOMPARE(said.size(), 4);
        QCOMPARE(said.last(), (QVariantList{false, false}));
        stack->noCapture = false;
    }

    void laterConnectReportKeepsDevicesOpen()
    {
        // The chosen devices are the stack's before the call is placed, so its audio starts on them.
        stack->ops.clear();
        sip->makeCall(QStringLiteral("2000"));
        // The regular expression has to match a whole entry, so this finds the first "call" line.
        // The list was cleared before dialling, which keeps the lines from the start of the engine
        // out of the search.
        const int placed = int(stack->ops.indexOf(QRegularExpression(QStringLiteral("call .*"))));
        // An index above 0 makes sure there is an entry before the call, which must then be the
        // device request.
        QVERIFY2(placed > 0 && stack->ops.at(placed - 1).startsWith(QLatin1String("devices ")), qPrintable(stack->ops.join(u'\n')));
        connected(0);
        const qsizetype opened = stack->ops.filter(QStringLiteral("devices")).size();
        // An expected message that does not appear fails the test, so this also proves that the
        // second report reached the device code and was turned away there.
        QTest::ignoreMessage(QtInfoMsg, "[SIPManager] Audio devices already active");
        connected(0);
        QCOMPARE(stack->ops.filter(QStringLiteral("devices")).size(), opened);
    }

    void networkChangesAreDebouncedAndReopenDevices()
    {
        // Debounce window 300 ms, device reopen 150 ms after the change.
        SIPManager::setTimeScale(0.1);
        // The scale of 0.1 shortens the waits tenfold, so the 300 ms window stands for 3 seconds
        // and the 150 ms for 1.5 seconds.
        sip->makeCall(QStringLiteral("2000"));
        connected(0);
        const qsizetype opened = stack->ops.filter(QStringLiteral("devices")).size();
        auto *center = KTNotificationCenter::instance();
        center->post(KTNetworkInterfaceChangedNotification);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(
            QStringLiteral("^\\[SIPManager\\] handleNetworkChange: debounced \\(0\\.[0-2]s since last call\\)$")));
        // Puts the second notification about 100 ms into the 300 ms window. It is of another kind
        // than the first, which shows that both share one window.
        QTest::qWait(100);
        center->post(KTNetworkBecameAvailableNotification);
        QCoreApplication::processEvents();
        QCOMPARE(stack->ops.filter(QStringLiteral("network")).size(), 1);
        // With a call up the sound devices are reopened once the media has moved.
        QTest::ignoreMessage(QtInfoMsg, "[SIPManager] Post-IP-change: reopening audio devices");
        // One reopen is due, not two, because the debounced notification must not schedule its
        // own.
        QTRY_COMPARE_WITH_TIMEOUT(stack->ops.filter(QStringLiteral("devices")).size(), opened + 1, 2000);
        // Past the window a change is handled again.
        QTest::qWait(350);
        center->post(KTNetworkInterfaceChangedNotification);
        QCoreApplication::processEvents();
        // Three notifications were posted in total and two reached the stack, the middle one being
        // dropped.
        QCOMPARE(stack->ops.filter(QStringLiteral("network")).size(), 2);
        SIPManager::setTimeScale(1.0);
    }

    void stateAndHoldFollowTheStack()
    {
        sip->makeCall(QStringLiteral("2000"));
        connected(0);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        auto report = [this](SIPCallPhase phase) {
            stack->events()->callStateChanged(0, phase, 0, QStringLiteral("<sip:x@h>"));
            QCoreApplication::processEvents();
        };
        // Reports that change nothing are not passed on.
        report(SIPCallPhase::Connected);
        // An update in progress on a connected call is not a change of state, so it is swallowed
        // just like the repeated Connected.
        report(SIPCallPhase::Updating);
        QVERIFY(states.isEmpty());
        QVERIFY(updated.isEmpty());
        // The stack holds the call by itself: held, once.
        report(SIPCallPhase::Held);
        report(SIPCallPhase::Held);
        // Two Held reports give one signal, since the second finds the call already on hold.
        QCOMPARE(states.size(), 1);
        QCOMPARE(updated.size(), 1);
        QCOMPARE(states.last().first().value<SIPCallInfo>().state, int(SIPCallInfo::OnHold));
        QVERIFY(sip->callInfo(0).isOnHold);
        // Resumed by the stack (or a hold the far end refused): running again.
        report(SIPCallPhase::Connected);
        QCOMPARE(states.size(), 2);
        QCOMPARE(sip->callInfo(0).state, int(SIPCallInfo::Connected));
        QVERIFY(!sip->callInfo(0).isOnHold);
    }

    // Here the hold comes from the stack's report, not from holdCall(), and must have the same
    // result: the member leaves, and the one left over is no conference.
    void memberHeldByTheStackLeavesTheConference()
    {
        sip->makeCall(QStringLiteral("2000"));
        connected(0);
        sip->makeCall(QStringLiteral("2001"));
        connected(1);
        QVERIFY(sip->conferenceCalls());
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        stack->events()->callStateChanged(0, SIPCallPhase::Held, 0, QStringLiteral("<sip:x@h>"));
        QCoreApplication::processEvents();
        QCOMPARE(sip->callInfo(0).state, int(SIPCallInfo::OnHold));
        QVERIFY(!sip->callInfo(0).inConference);
        QVERIFY(!sip->callInfo(1).inConference);
        // The call left behind loses its conference flag but stays in the same state, so only the
        // held call is reported.
        QCOMPARE(states.size(), 1);
    }

    // A listener may stop the engine from a slot of a signal emitted inside an operation.
    void stopFromASlotEndsTheOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("makeCall") << "makeCall";
        QTest::newRow("answerCall") << "answerCall";
        QTest::newRow("resumeCall") << "resumeCall";
    }
    void stopFromASlotEndsTheOperation()
    {
        QFETCH(QString, operation);
        // Each row begins with call 0 connected, so that whichever operation is tested must hold a
        // call first. That hold is what triggers the signal in which the engine is stopped.
        sip->makeCall(QStringLiteral("2000"));
        connected(0);
        if (operation == QLatin1String("answerCall")) {
            offered(1);
        } else if (operation == QLatin1String("resumeCall")) {
            sip->makeCall(QStringLiteral("2001"));
            connected(1);
            // Placing call 1 held call 0, so this swaps them and leaves 1 on hold. The operation
            // under test can then resume 1 while 0 is the connected call.
            sip->resumeCall(0); // holds 1, resumes 0
            QCOMPARE(sip->callInfo(1).state, int(SIPCallInfo::OnHold));
        }
        // Marks where the tested operation begins. lastStoppedOps is a copy of this same list, so
        // mid(before) cuts off the preparation.
        const qsizetype before = stack->ops.size();
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        // callsUpdated follows the hold, before the second half of the operation. After the emit
        // returns, the engine has to notice that it was stopped and give up the rest.
        const auto stopper = connect(sip, &SIPManager::callsUpdated, this, [this] { sip->stop(); });
        if (operation == QLatin1String("makeCall"))
            sip->makeCall(QStringLiteral("2001"));
        else if (operation == QLatin1String("answerCall"))
            sip->answerCall(1);
        else
            sip->resumeCall(1);
        // Must come before the restart below, or the next callsUpdated would stop the engine
        // again.
        disconnect(stopper);
        QVERIFY(sip->isDestroyed());
        // The connected call was held, then nothing more reached the stack that was stopped.
        const QStringList after = lastStoppedOps.mid(before);
        QVERIFY2(after.first().startsWith(QLatin1String("hold ")), qPrintable(after.join(u'|')));
        for (const QString &op : after)
            QVERIFY2(!op.startsWith(QLatin1String("call ")) && !op.startsWith(QLatin1String("answer "))
                         && !op.startsWith(QLatin1String("resume ")), qPrintable(after.join(u'|')));
        // The stop came from callsUpdated, so no state change may be emitted after it for the call
        // that had just been held.
        QVERIFY(states.isEmpty());
        QVERIFY(sip->addAccount(credentials()));
    }

    void ignoredNetworkChangeIsAskedForOnceMore()
    {
        // Check after 400 ms instead of 4 s.
        SIPManager::setTimeScale(0.1);
        stack->silentOnNetworkChange = true;
        QTest::ignoreMessage(QtInfoMsg, "[SIPManager] handleNetworkChange: no re-registration followed — asking the stack again");
        sip->handleNetworkChange();
        QCOMPARE(stack->ops.filter(QStringLiteral("network")).size(), 1);
        // The second request comes from the engine's own check after 400 ms, since the test calls
        // handleNetworkChange() only once up to here.
        QTRY_COMPARE_WITH_TIMEOUT(stack->ops.filter(QStringLiteral("network")).size(), 2, 2000);
        // One more request only, even when that one is ignored too.
        QTest::qWait(700);
        // The 700 ms wait is longer than another 400 ms check would need, so a third request would
        // have shown up by now.
        QCOMPARE(stack->ops.filter(QStringLiteral("network")).size(), 2);
        // A stack that registers again needs no second request.
        stack->silentOnNetworkChange = false;
        QTest::qWait(350);
        sip->handleNetworkChange();
        QTest::qWait(700);
        // Two requests from the ignored change plus one from this call make three. A needless
        // repeat would have made it four.
        QCOMPARE(stack->ops.filter(QStringLiteral("network")).size(), 3);
        SIPManager::setTimeScale(1.0);
    }

    // An empty uri column means that the target is refused.
    void targets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("uri");
        QTest::newRow("extension") << "1001" << "sip:1001@h:5061;transport=tls";
        // Spaces, brackets and dashes are dropped while the leading plus is kept, so the stack
        // gets +15550102000.
        QTest::newRow("formatted number") << "+1 (555) 010-2000" << "sip:+15550102000@h:5061;transport=tls";
        // The hash cannot stand in a URI's user part as it is and becomes %23; the star stays.
        QTest::newRow("star and hash") << "*72#" << "sip:*72%23@h:5061;transport=tls";
        QTest::newRow("plain sip") << "sip:bob@pbx.example" << "sip:bob@pbx.example";
        QTest::newRow("sip with port and transport") << "sip:bob@10.0.0.1:5070;transport=udp" << "sip:bob@10.0.0.1:5070;transport=udp";
        QTest::newRow("header smuggled") << "sip:bob@h?Call-Info=x" << "";
        QTest::newRow("parameter smuggled") << "sip:bob@h;lr;maddr=1.2.3.4" << "";
        QTest::newRow("angle bracket") << "sip:bob@h>" << "";
        QTest::newRow("no user") << "sip:h" << "";
        // The scheme is matched in lower case only, so this is not taken for a SIP address, and it
        // is not a number either.
        QTest::newRow("capital scheme") << "SIP:bob@h" << "";
        QTest::newRow("letters") << "call me" << "";
        QTest::newRow("empty") << "" << "";
        // Only the true end of the text ends a target.
        QTest::newRow("number and line feed") << "123\n" << "";
        QTest::newRow("sip and line feed") << "sip:alice@example.com\n" << "";
        // Addresses no server can use.
        QTest::newRow("port 0") << "sip:bob@h:0" << "";
        QTest::newRow("port 65536") << "sip:bob@h:65536" << "";
        QTest::newRow("port 99999") << "sip:bob@h:99999" << "";
        // Ports 1 and 65535 are the two ends of the accepted range; the rows for 0 and 65536 lie
        // just outside it.
        QTest::newRow("port 65535") << "sip:bob@h:65535" << "sip:bob@h:65535";
        QTest::newRow("port 1") << "sip:bob@h:1" << "sip:bob@h:1";
        QTest::newRow("host [.]") << "sip:bob@[.]" << "";
        QTest::newRow("host [:]") << "sip:bob@[:]" << "";
        QTest::newRow("host IPv6") << "sip:bob@[2001:db8::1]:5060" << "sip:bob@[2001:db8::1]:5060";
        // Escapes the stack would decode into a cut or a broken address.
        QTest::newRow("escaped NUL") << "sip:bob%00evil@h" << "";
        QTest::newRow("escaped angle brackets") << "sip:%3C%3E@h" << "";
        QTest::newRow("escaped line feed") << "sip:bob%0A@h" << "";
        QTest::newRow("escaped space") << "sip:bob%20x@h" << "";
        // An escape is not refused as such: %23 stands for a hash, which is allowed, and is passed
        // on without being escaped a second time.
        QTest::newRow("escaped hash") << "sip:*72%23@h" << "sip:*72%23@h";
        // Length caps: 64 characters for a number, 128 for a user part, 512 for a SIP target.
        QTest::newRow("number at cap") << QString(64, u'1') << "sip:" + QString(64, u'1') + "@h:5061;transport=tls";
        QTest::newRow("number over cap") << QString(65, u'1') << "";
        // The cap applies to the text as typed. This is 3 + 62 + 10 = 75 characters, over 64,
        // although only 11 digits would remain after cleaning.
        QTest::newRow("formatted number over cap") << "+1 " + QString(62, u' ') + "5551234567" << "";
        QTest::newRow("user at cap") << "sip:" + QString(128, u'a') + "@h" << "sip:" + QString(128, u'a') + "@h";
        QTest::newRow("user over cap") << "sip:" + QString(129, u'a') + "@h" << "";
        QTest::newRow("long user part") << "sip:" + QString(8000, u'a') + "@h" << "";
        // A DNS name has at most 253 characters, so 254 is the first length that is too long.
        QTest::newRow("host over DNS limit") << "sip:bob@" + QString(254, u'h') << "";
        QTest::newRow("target over cap") << "sip:bob@" + QString(250, u'h') + "." + QString(250, u'h') << "";
    }
    void targets()
    {
        QFETCH(QString, target);
        QFETCH(QString, uri);
        // The host, port and transport given here are used only to complete a number. A target
        // that is already a SIP address keeps its own, as its expected value shows.
        QCOMPARE(SIPTarget::buildUri(target, QStringLiteral("h"), QStringLiteral("5061"), QStringLiteral("tls")), uri);
    }

    // Every form the phone kit gives a typed number is either dialled as a number or refused:
    // an extension ("x22") is not dialled, since nothing would carry it to the far end.
    void normalizedNumbersAsTargets_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("uri");
        const QString at = QStringLiteral("@h:5061;transport=tls");
        // Ten digits are taken as a national number and get a leading 1, which gives 15551234567.
        QTest::newRow("national") << "(555) 123-4567" << "sip:15551234567" + at;
        QTest::newRow("international") << "+44 20 7946 0958" << "sip:442079460958" + at;
        QTest::newRow("short extension") << " 101 " << "sip:101" + at;
        // The plus survives here, unlike in the international row above, where the recognised
        // number comes out without it.
        QTest::newRow("plus and 10 digits") << "+1234567890" << "sip:+1234567890" + at;
        QTest::newRow("unknown code") << "99912345678" << "sip:99912345678" + at;
        QTest::newRow("8 digits with plus") << "+49 30 1234" << "sip:+49301234" + at;
        // The normalizer removes the line feed, so the number is dialled. Given straight to
        // buildUri(), as in targets(), a number with a line feed is refused.
        QTest::newRow("number and line feed") << "5551234567\n" << "sip:15551234567" + at;
        QTest::newRow("16 digits") << "1234567890123456" << "sip:1234567890123456" + at;
        // The extension stays part of the normalized text, and the letter in it makes buildUri()
        // refuse the whole number instead of dialling it without the extension.
        QTest::newRow("with extension") << "555 123 4567 x 22" << "";
        QTest::newRow("with ext.") << "5551234567,ext.89" << "";
        QTest::newRow("7 digits with ext.") << "555-1234 ext. 42" << "";
        QTest::newRow("8-digit extension") << "5551234567 x12345678" << "";
        QTest::newRow("extension alone") << "x12" << "";
        QTest::newRow("letters") << "abc" << "";
        QTest::newRow("unrecognised and line feed") << "555-12\n" << "";
    }
    void normalizedNumbersAsTargets()
    {
        QFETCH(QString, typed);
        QFETCH(QString, uri);
        // Chains the two steps a typed number goes through. A refusal shows only at the end, as an
        // empty URI.
        const QString normalized = KTPhoneKit::normalizedNumber(typed);
        QCOMPARE(SIPTarget::buildUri(normalized, QStringLiteral("h"), QStringLiteral("5061"), QStringLiteral("tls")), uri);
    }

    void refusedExtensionNumberIsLoggedAndReported()
    {
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QTest::ignoreMessage(QtInfoMsg, "[SIPManager] Refusing call target that is neither a number nor a plain SIP address: 15551234567x22");
        sip->makeCall(QStringLiteral("15551234567x22"));
        QVERIFY(!stack->ops.join(u'|').contains(QLatin1String("call ")));
        // wait() needs a signal that arrives after it has begun, so this also shows that
        // makeCall() reports the refusal later through the event loop and not before it returns.
        QVERIFY(states.wait(1000));
        // The caller learns of the refusal as a call that is already disconnected, and that call
        // is not counted in the map.
        QCOMPARE(states.first().first().value<SIPCallInfo>().state, int(SIPCallInfo::Disconnected));
        QCOMPARE(sip->callCount(), 0);
    }
};

// Runs on a QCoreApplication, which is enough for the posted events and timers used here and needs
// no display.
QTEST_GUILESS_MAIN(tst_SipEngine)
#include "tst_sipengine.moc"
