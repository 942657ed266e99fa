#include "FarEndCore.h"
#include "KTLogCapture.h"
#include "KTTestPulseAudio.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"

#include <QDir>
#include <QHash>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <linphone/core.h>

// Sound devices as a PulseAudio server sees them: which sink and source each call's audio uses.
class tst_SipAudioDevices : public QObject
{
    Q_OBJECT
    KTTestPulseAudio pulse;
    SIPManager *sip = nullptr;

    // The device (sink or source, by name) each playback or recording stream uses, in stream
    // order: from `pactl list short sink-inputs` (or source-outputs), whose second column is
    // the device's index.
    QStringList devicesInUse(const QString &streams, const QString &devices) const
    {
        QHash<QString, QString> names;
        for (const QByteArray &line : pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), devices}).split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() >= 2)
                names.insert(QString::fromUtf8(fields.at(0)), QString::fromUtf8(fields.at(1)));
        }
        QStringList used;
        for (const QByteArray &line : pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), streams}).split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() >= 2)
                used.append(names.value(QString::fromUtf8(fields.at(1))));
        }
        return used;
    }
    QStringList sinksInUse() const { return devicesInUse(QStringLiteral("sink-inputs"), QStringLiteral("sinks")); }
    QStringList sourcesInUse() const { return devicesInUse(QStringLiteral("source-outputs"), QStringLiteral("sources")); }

    static int threadCount() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }
    bool nothingMissing() const { return !sip->callMicrophoneMissing() && !sip->callSpeakerMissing(); }
    bool allMissing() const { return sip->callMicrophoneMissing() && sip->callSpeakerMissing(); }

    QString deviceNamed(const QList<SIPAudioDevice> &devices, const QString &part) const
    {
        for (const SIPAudioDevice &device : devices)
            if (device.name.contains(part))
                return device.name;
        return {};
    }

    // One call to the far end, up until its audio runs; the sinks and sources it uses; then ended.
    void callAndListDevices(FarEndCore &far, QStringList *sinks, QStringList *sources)
    {
        const int id = placeCallWithMedia(sip, far, QStringLiteral("bob"));
        QVERIFY(id >= 0);
        // The call's own streams: what only passes (the ring-back tone's stream, the streams of a
        // call just ended, which close from threads of their own) is waited out; a second stream
        // that stays is seen.
        QTRY_VERIFY_WITH_TIMEOUT(sinksInUse().size() == 1 && sourcesInUse().size() == 1, 20000);
        *sinks = sinksInUse();
        *sources = sourcesInUse();
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        // The sound server is free again once no call is up.
        QTRY_VERIFY_WITH_TIMEOUT(sinksInUse().isEmpty(), 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Before any SIP core exists: the stack connects to the sound server once per process.
        // Two sinks: the default "kt_null" (described "Null Output") and "kt_second"; one source.
        QVERIFY(pulse.start({QStringLiteral("module-null-sink sink_name=kt_second sink_properties=device.description=kt_second"),
                             QStringLiteral("module-sine-source source_name=kt_mic")}));
        enableStackLogIfAsked();
        SIPLinphoneBackend::setUseSoundFiles(false);
        sip = SIPManager::instance();
    }
    void cleanup()
    {
        sip->stop();
        sip->setInputDevice(QString());
        sip->setOutputDevice(QString());
    }

    void withoutChoiceTheSoundServerIsUsed()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        // The server's devices as it last said them: listed a moment after the start (which never
        // waits for the server).
        QTRY_VERIFY_WITH_TIMEOUT(!deviceNamed(sip->audioOutputDeviceNames(), QStringLiteral("kt_second")).isEmpty(), 10000);
        const QList<SIPAudioDevice> outputs = sip->audioOutputDeviceNames();
        const QList<SIPAudioDevice> inputs = sip->audioInputDeviceNames();
        QVERIFY(!deviceNamed(outputs, QStringLiteral("Null Output")).isEmpty());
        QVERIFY(!deviceNamed(outputs, QStringLiteral("kt_second")).isEmpty());
        // The server's devices come before the system's "default" device, listed as well.
        QVERIFY(!deviceNamed(outputs, QStringLiteral("default")).isEmpty());
        for (const SIPAudioDevice &device : outputs)
            QCOMPARE(device.isDefault, device.name.contains(QLatin1String("Null Output")));
        for (const SIPAudioDevice &device : inputs)
            QCOMPARE(device.isDefault, device.name.contains(QLatin1String("Sine")));
        QStringList sinks, sources;
        callAndListDevices(far, &sinks, &sources);
        QCOMPARE(sinks, QStringList{QStringLiteral("kt_null")});
        QCOMPARE(sources, QStringList{QStringLiteral("kt_mic")});
    }

    void chosenOutputServesEveryLaterCall()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        QTRY_VERIFY_WITH_TIMEOUT(!deviceNamed(sip->audioOutputDeviceNames(), QStringLiteral("kt_second")).isEmpty(), 10000);
        const QString second = deviceNamed(sip->audioOutputDeviceNames(), QStringLiteral("kt_second"));
        sip->setOutputDevice(second);
        for (int round = 0; round < 2; ++round) {
            QStringList sinks, sources;
            callAndListDevices(far, &sinks, &sources);
            QCOMPARE(sinks, QStringList{QStringLiteral("kt_second")});
        }
    }

    void choiceDuringACallMovesItAndStays()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        const int id = placeConnectedCall(sip, far.uri(QStringLiteral("bob")));
        QVERIFY(id >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(sinksInUse(), QStringList{QStringLiteral("kt_null")}, 20000);
        QVERIFY(!deviceNamed(sip->audioOutputDeviceNames(), QStringLiteral("kt_second")).isEmpty());
        sip->setOutputDevice(deviceNamed(sip->audioOutputDeviceNames(), QStringLiteral("kt_second")));
        QTRY_COMPARE_WITH_TIMEOUT(sinksInUse(), QStringList{QStringLiteral("kt_second")}, 20000);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QStringList sinks, sources;
        callAndListDevices(far, &sinks, &sources);
        QCOMPARE(sinks, QStringList{QStringLiteral("kt_second")});
    }

    // A microphone plugged in while the program runs: the engine notices and lists it (the
    // settings page lists what the engine lists).
    void aSourceAddedAtRunTimeIsListed()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        const QString plugged = QStringLiteral("523 Hz");
        QTRY_VERIFY_WITH_TIMEOUT(!deviceNamed(sip->audioInputDeviceNames(), QStringLiteral("Sine")).isEmpty(), 10000);
        QVERIFY(deviceNamed(sip->audioInputDeviceNames(), plugged).isEmpty());
        KTLogCapture log;
        const int module = pulse.loadModule(QStringLiteral("module-sine-source"),
                                            QStringLiteral("source_name=kt_plugged frequency=523"));
        QVERIFY(module >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("[SIPManager] System audio device list changed")), 10000);
        QVERIFY(!deviceNamed(sip->audioInputDeviceNames(), plugged).isEmpty());
        pulse.pactl({QStringLiteral("unload-module"), QString::number(module)});
        QTRY_VERIFY_WITH_TIMEOUT(deviceNamed(sip->audioInputDeviceNames(), plugged).isEmpty(), 10000);
    }

    // The sound server stops during a call and starts again (the stack's own connection to it is
    // made once per process and does not come back): the call says what it goes without, then
    // plays and records on the server that came back. Last: the server is a new one afterwards.
    void aCallFollowsTheSoundServerStartedAgain()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        QSignalSpy said(sip, &SIPManager::audioDevicesMissingChanged);
        const int id = placeCallWithMedia(sip, far, QStringLiteral("bob"));
        QVERIFY(id >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(sinksInUse(), QStringList{QStringLiteral("kt_null")}, 20000);
        QVERIFY(!sip->callMicrophoneMissing() && !sip->callSpeakerMissing());
        pulse.stop();
        QTRY_VERIFY_WITH_TIMEOUT(sip->callMicrophoneMissing() && sip->callSpeakerMissing(), 20000);
        QCOMPARE(said.size(), 1);
        QVERIFY(pulse.start({QStringLiteral("module-null-sink sink_name=kt_second sink_properties=device.description=kt_second"),
                             QStringLiteral("module-sine-source source_name=kt_mic")}));
        QTRY_VERIFY_WITH_TIMEOUT(!sip->callMicrophoneMissing() && !sip->callSpeakerMissing(), 20000);
        QCOMPARE(said.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(sinksInUse(), QStringList{QStringLiteral("kt_null")}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sourcesInUse(), QStringList{QStringLiteral("kt_mic")}, 20000);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
    }

    // The sound server hangs (it takes connections and answers nothing) during a call, across
    // several of the engine's device checks (every 2 s, as the program makes them: checks that
    // come faster fill the hung server's queue of connections, after which nothing waits on it):
    // the window thread is never held, the call goes on without sound and says so, hold, digits,
    // hanging up and a second call all reach the far end, the threads left waiting on the server
    // do not grow with each call, and the sound comes back when the server does.
    void aHungServerHoldsNothing()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        int id = placeCallWithMedia(sip, far, QStringLiteral("bob"));
        QVERIFY(id >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(sinksInUse(), QStringList{QStringLiteral("kt_null")}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sourcesInUse(), QStringList{QStringLiteral("kt_mic")}, 20000);
        QVERIFY(nothingMissing());
        const int threadsInACall = threadCount();
        GuiThreadGaps gaps;
        gaps.start();
        KTTestPulseAudio::Hang hang(pulse);
        QTRY_VERIFY_WITH_TIMEOUT(allMissing(), 10000);
        // Held and resumed, three times over (each time the call's audio is built again).
        for (int round = 0; round < 3; ++round) {
            sip->holdCall(id);
            QTRY_COMPARE_WITH_TIMEOUT(far.callState(), int(LinphoneCallStatePausedByRemote), 10000);
            sip->resumeCall(id);
            QTRY_COMPARE_WITH_TIMEOUT(far.callState(), int(LinphoneCallStateStreamsRunning), 10000);
        }
        sip->sendDTMF(id, QStringLiteral("5"));
        QTRY_COMPARE_WITH_TIMEOUT(far.receivedDtmf(), QStringLiteral("5"), 10000);
        QVERIFY(allMissing());
        // Ended, and a second call placed and ended, all while the server hangs.
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QTRY_VERIFY_WITH_TIMEOUT(far.callState() == int(LinphoneCallStateEnd) || far.callState() == int(LinphoneCallStateReleased),
                                 10000);
        id = placeCallWithMedia(sip, far, QStringLiteral("bob"));
        QVERIFY(id >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(allMissing(), 10000);
        // A call's streams, and no thread left behind by the first call's five sets of them.
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threadsInACall + 1, 10000);
        gaps.stop();
        QVERIFY2(gaps.longest() < 1000, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(gaps.longest())));
        // The server goes on: the call has its sound back, on the server's devices.
        hang.go();
        QTRY_VERIFY_WITH_TIMEOUT(nothingMissing(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sinksInUse(), QStringList{QStringLiteral("kt_null")}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sourcesInUse(), QStringList{QStringLiteral("kt_mic")}, 20000);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
    }

    // The microphone is PulseAudio's sine source, which hands its samples over in blocks of two
    // seconds (as a Bluetooth or a suspended source can): the call's sound flows, so the call says
    // nothing is missing, all along and after a hold.
    void aSourceThatDeliversInBlocksIsNoHang()
    {
        SIPManager::setTimeScale(0.1);
        const auto scale = qScopeGuard([] { SIPManager::setTimeScale(1.0); });
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        QSignalSpy said(sip, &SIPManager::audioDevicesMissingChanged);
        const int id = placeCallWithMedia(sip, far, QStringLiteral("bob"));
        QVERIFY(id >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(sourcesInUse(), QStringList{QStringLiteral("kt_mic")}, 20000);
        // Several of the source's blocks, and dozens of the engine's checks.
        QTest::qWait(6000);
        QCOMPARE(said.size(), 0);
        sip->holdCall(id);
        QTRY_COMPARE_WITH_TIMEOUT(far.callState(), int(LinphoneCallStatePausedByRemote), 10000);
        QTest::qWait(3000);
        sip->resumeCall(id);
        QTRY_COMPARE_WITH_TIMEOUT(far.callState(), int(LinphoneCallStateStreamsRunning), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(sourcesInUse(), QStringList{QStringLiteral("kt_mic")}, 20000);
        QTest::qWait(6000);
        QCOMPARE(said.size(), 0);
        QVERIFY(nothingMissing());
        QCOMPARE(sinksInUse(), QStringList{QStringLiteral("kt_null")});
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
    }

    // A hold the far end refuses leaves the call as it was, its sound included: the stack stops a
    // call's streams to hold it, and once the hold is refused for good they run again, on the
    // call's devices.
    void refusedHoldKeepsTheSound_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("refused") << 488;
        QTest::newRow("refused 491, then again") << 491;
    }
    void refusedHoldKeepsTheSound()
    {
        QFETCH(int, code);
        SippProcess server;
        QVERIFY(startAndRegister(sip, server));
        RawFarEnd far;
        QByteArray sdp;
        QString ok;
        const int id = answeredRawCall(sip, server, far, &sdp, &ok);
        QVERIFY(id >= 0);
        QVERIFY(far.startRtp(RawFarEnd::bodyOf(ok), 0));
        QTRY_VERIFY_WITH_TIMEOUT(far.rtpReceived() >= 25, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(sourcesInUse(), QStringList{QStringLiteral("kt_mic")}, 20000);

        QSignalSpy failed(sip, &SIPManager::holdFailed);
        sip->holdCall(id);
        for (int tries = code == 491 ? 2 : 1; tries > 0; --tries) {
            const QString hold = far.request("INVITE", 5000);
            QVERIFY(far.answer(hold, code));
            QVERIFY(!far.request("ACK").isEmpty());
        }
        QVERIFY(failed.wait(5000) || !failed.isEmpty());
        QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::Connected));
        const int before = far.rtpReceived();
        QVERIFY2(QTest::qWaitFor([&] { return far.rtpReceived() >= before + 25; }, 10000), "no sound after the refused hold");
        QTRY_COMPARE_WITH_TIMEOUT(sourcesInUse(), QStringList{QStringLiteral("kt_mic")}, 20000);
        QCOMPARE(sinksInUse(), QStringList{QStringLiteral("kt_null")});
        sip->hangupCall(id);
        QVERIFY(far.answer(far.request("BYE"), 200));
        QTRY_VERIFY(sip->calls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_SipAudioDevices)
#include "tst_sipaudiodevices.moc"
