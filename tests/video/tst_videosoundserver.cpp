// The meeting page's microphone and sound on a real (private) PulseAudio that is started again (a
// new server on the same socket), with the web engine started as the program starts it. The web
// engine's sound runs in a helper process of its own that connects to the server once: once that
// helper has let go (the engine ends it when it is idle), a meeting joined on the new server opens
// its microphone and is heard, whether the server was started again between meetings or during
// one. A meeting under way keeps what the others say on the old server: it says so.

#include "KTJson.h"
#include "KTSoundServer.h"
#include "KTStartupEnvironment.h"
#include "KTTestPulseAudio.h"
#include "KTVideoCallManager.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <unistd.h>

namespace {
// The web engine's sound helpers of this process (its children).
int soundHelpers()
{
    int found = 0;
    const QString parent = QString::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the comm may hold blanks, its closing bracket ends it.
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1) == parent.toLatin1() && cmdline.readAll().contains("audio.mojom.AudioService"))
            ++found;
    }
    return found;
}
} // namespace

class tst_VideoSoundServer : public QObject
{
    Q_OBJECT
    KTTestPulseAudio m_pulse;

    bool loadFrame(QWebEnginePage &frame)
    {
        connect(&frame, &QWebEnginePage::featurePermissionRequested, &frame,
                [&frame](const QUrl &origin, QWebEnginePage::Feature feature) {
                    frame.setFeaturePermission(origin, feature, QWebEnginePage::PermissionGrantedByUser);
                });
        frame.settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
        QSignalSpy loaded(&frame, &QWebEnginePage::loadFinished);
        frame.load(QUrl("qrc:/tests/video/frame.html"));
        return loaded.wait(30000) && loaded.first().first().toBool()
            && evaluate(&frame, "window.__messages = []; true").toBool();
    }
    // The page's answer to a join's local media (gen `gen`), as compact JSON.
    QString join(QWebEnginePage &frame, int gen)
    {
        evaluate(&frame, QStringLiteral("window.__messages = []; ktEngine.startLocalMedia({gen: %1, camera: null}); true").arg(gen));
        QString answer;
        (void)QTest::qWaitFor(
            [&] {
                const QVariantList messages =
                    KTJson::parse(evaluate(&frame, "JSON.stringify(window.__messages.filter((m) => m.type === 'localMedia'))")
                                      .toString()
                                      .toUtf8())
                        .toList();
                if (!messages.isEmpty())
                    answer = QString::fromUtf8(compactJson(messages.first()));
                return !answer.isEmpty();
            },
            20000);
        return answer;
    }
    // A meeting's sound as the page plays another person's voice: a tone through an audio element.
    bool heard(QWebEnginePage &frame)
    {
        if (!m_pulse.startRecording())
            return false;
        evaluate(&frame, R"JS(
            (function () {
              const ctx = new AudioContext();
              const tone = ctx.createOscillator();
              tone.frequency.value = 880;
              const out = ctx.createMediaStreamDestination();
              tone.connect(out);
              tone.start();
              window.__voice = { ctx, el: document.createElement('audio') };
              window.__voice.el.srcObject = out.stream;
              window.__voice.el.play();
              return true;
            })())JS");
        const bool found = QTest::qWaitFor(
            [&] {
                const QByteArray rec = m_pulse.takeRecording();
                for (int at = 0; at + 100 <= KTTestPulseAudio::lengthMs(rec); at += 50)
                    if (KTTestPulseAudio::goertzel(KTTestPulseAudio::slice(rec, at, at + 100), 880) > 0.05)
                        return true;
                return false;
            },
            10000);
        evaluate(&frame, "window.__voice.el.srcObject = null; window.__voice.ctx.close(); true");
        m_pulse.stopRecording();
        return found;
    }
    bool startServer()
    {
        return m_pulse.start({QStringLiteral("module-sine-source source_name=kt_sine frequency=440 rate=48000")});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Before the web engine starts its sound helper, which finds the server by the environment.
        QVERIFY(startServer());
    }

    void joinedAfterTheServerCameBack_data()
    {
        QTest::addColumn<bool>("duringAMeeting");
        QTest::newRow("started again between meetings") << false;
        QTest::newRow("started again during a meeting") << true;
    }
    void joinedAfterTheServerCameBack()
    {
        QFETCH(bool, duringAMeeting);
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QVERIFY(loadFrame(frame));
        QCOMPARE(join(frame, 1), QString(R"({"audio":true,"audioError":"","cameraError":"no camera","cameraLabel":"","gen":1,"type":"localMedia","video":false})"));
        QVERIFY(heard(frame));
        if (!duringAMeeting)
            evaluate(&frame, "ktEngine.stopAll(); true");
        m_pulse.stop();
        QVERIFY(startServer());
        if (duringAMeeting)
            evaluate(&frame, "ktEngine.stopAll(); true");
        // Nothing of the old server's is left once the engine's sound helper has let go.
        QTRY_COMPARE_WITH_TIMEOUT(soundHelpers(), 0, 20000);
        QCOMPARE(join(frame, 2), QString(R"({"audio":true,"audioError":"","cameraError":"no camera","cameraLabel":"","gen":2,"type":"localMedia","video":false})"));
        QVERIFY2(heard(frame), "the meeting's sound was not heard on the server started again");
        evaluate(&frame, "ktEngine.stopAll(); true");
    }

    // A meeting whose sound server is started again under it says that joining again brings the
    // others back, once.
    void aMeetingSaysWhenItsServerIsStartedAgain()
    {
        KTVideoCallManager *manager = KTVideoCallManager::instance();
        KTVideoCallManager::Private *d = KTVideoCallManagerTestAccess::d(manager);
        QSignalSpy problems(manager, &KTVideoCallManager::engineProblem);
        QTRY_VERIFY_WITH_TIMEOUT(KTSoundServer::hasOutput(), 20000);
        // In a meeting joined on the server there now, as a join records it.
        d->inRoom = true;
        d->soundServerAtJoin = KTSoundServer::now();
        d->saidSoundServerChanged = false;
        m_pulse.stop();
        QVERIFY(startServer());
        QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 1, 20000);
        QCOMPARE(problems.first().first().toString(),
                 QString("The sound system restarted during the meeting — leave it and join again to hear the others and be heard."));
        // Further changes of the server's devices say nothing more.
        QVERIFY(m_pulse.loadModule("module-null-sink", "sink_name=kt_more") >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(KTSoundServer::devices().sinks.size() == 2, 20000);
        QTest::qWait(0);
        QCOMPARE(problems.size(), 1);
        d->inRoom = false;
    }
};

int main(int argc, char **argv)
{
    // The web engine's switches as the program starts it.
    KTStartupEnvironment::prepareProcess({KTVideoCallManager::chromiumFlags().toUtf8(), KTStartupEnvironment::webEngineMemorySwitches(),
                                          KTStartupEnvironment::webEngineSoundSwitches()},
                                         false);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_VideoSoundServer test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_videosoundserver.moc"
