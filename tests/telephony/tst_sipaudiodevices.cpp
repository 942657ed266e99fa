#include "FarEndCore.h"
#include "KTTestPulseAudio.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"

#include <QSignalSpy>
#include <QTest>

#include <linphone/core.h>

// Sound devices as a PulseAudio server sees them: which sink and source each call's audio uses.
class tst_SipAudioDevices : public QObject
{
    Q_OBJECT
    KTTestPulseAudio pulse;
    SIPManager *sip = nullptr;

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
        QTRY_VERIFY_WITH_TIMEOUT(!pulse.sinkInputSinks().isEmpty() && !pulse.sourceOutputSources().isEmpty(), 5000);
        QTest::qWait(300);
        *sinks = pulse.sinkInputSinks();
        *sources = pulse.sourceOutputSources();
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        // The sound server is free again once no call is up.
        QTRY_VERIFY_WITH_TIMEOUT(pulse.sinkInputSinks().isEmpty(), 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Before any SIP core exists: the stack connects to the sound server once per process.
        QVERIFY(pulse.start({QStringLiteral("kt_first"), QStringLiteral("kt_second")}));
        QVERIFY(pulse.addSineSource(QStringLiteral("kt_mic")));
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
        const QList<SIPAudioDevice> outputs = sip->audioOutputDeviceNames();
        const QList<SIPAudioDevice> inputs = sip->audioInputDeviceNames();
        QVERIFY(!deviceNamed(outputs, QStringLiteral("kt_first")).isEmpty());
        QVERIFY(!deviceNamed(outputs, QStringLiteral("kt_second")).isEmpty());
        // The server's devices come before the system's "default" device, listed as well.
        QVERIFY(!deviceNamed(outputs, QStringLiteral("default")).isEmpty());
        for (const SIPAudioDevice &device : outputs)
            QCOMPARE(device.isDefault, device.name.contains(QLatin1String("kt_first")));
        for (const SIPAudioDevice &device : inputs)
            QCOMPARE(device.isDefault, device.name.contains(QLatin1String("Sine")));
        QStringList sinks, sources;
        callAndListDevices(far, &sinks, &sources);
        QCOMPARE(sinks, QStringList{QStringLiteral("kt_first")});
        QCOMPARE(sources, QStringList{QStringLiteral("kt_mic")});
    }

    void chosenOutputServesEveryLaterCall()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        const QString second = deviceNamed(sip->audioOutputDeviceNames(), QStringLiteral("kt_second"));
        QVERIFY(!second.isEmpty());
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
        QTRY_COMPARE_WITH_TIMEOUT(pulse.sinkInputSinks(), QStringList{QStringLiteral("kt_first")}, 5000);
        sip->setOutputDevice(deviceNamed(sip->audioOutputDeviceNames(), QStringLiteral("kt_second")));
        QTRY_COMPARE_WITH_TIMEOUT(pulse.sinkInputSinks(), QStringList{QStringLiteral("kt_second")}, 5000);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QStringList sinks, sources;
        callAndListDevices(far, &sinks, &sources);
        QCOMPARE(sinks, QStringList{QStringLiteral("kt_second")});
    }
};

QTEST_GUILESS_MAIN(tst_SipAudioDevices)
#include "tst_sipaudiodevices.moc"
