#pragma once

// Drives a kt-video-peer process (tests/video/kt-video-peer.cpp): another person in the call with
// the video library of their own, a HOME of their own and a microphone that plays a given WAV.

#include "KTTestProcess.h"
#include "TestWav.h"
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

#include <csignal>
#include <functional>
#include <memory>

class VideoPeerProcess
{
public:
    // `wav` empty: Chromium's own fake microphone (a beep). `camera`: Chromium's fake camera runs.
    explicit VideoPeerProcess(const QString &apiKey, const QString &wav = {}, bool camera = false)
        : m_apiKey(apiKey)
        , m_wav(wav)
        , m_camera(camera)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    }
    ~VideoPeerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            resume();
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    // Starts the process in a HOME of its own and waits until it is registered.
    bool start()
    {
        // Owner-only, removed with this object.
        const QString base = qEnvironmentVariable("KT_TEST_TMP", QDir::tempPath());
        m_home = std::make_unique<QTemporaryDir>(base + "/peer-" + m_apiKey + "-XXXXXX");
        if (!m_home->isValid())
            return false;
        const QString home = m_home->path();
        QDir().mkpath(home + "/.config");
        QDir().mkpath(home + "/run");
        QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_STATE_HOME", home + "/.local/state");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.remove("QTWEBENGINE_CHROMIUM_FLAGS");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(qEnvironmentVariableIsSet("KT_PEER_DEBUG") ? QProcess::ForwardedErrorChannel
                                                                                   : QProcess::SeparateChannels);
        m_process.setStandardErrorFile(qEnvironmentVariableIsSet("KT_PEER_DEBUG") ? QString() : QProcess::nullDevice());
        QStringList args{"--key", m_apiKey, "--ca", trustedCa};
        if (!m_wav.isEmpty())
            args << "--wav" << m_wav;
        if (m_camera)
            args << "--camera";
        ktEndWithTest(m_process);
        m_process.start(QStringLiteral(KT_VIDEO_PEER), args);
        if (!m_process.waitForStarted(10000))
            return false;
        const QVariantMap online = next("online", 90000);
        selfId = online.value("selfId").toString();
        return !selfId.isEmpty();
    }

    // A command, waited for: the reply map, empty when none came.
    QVariantMap request(const QString &op, QVariantMap fields = {}, int timeoutMs = 20000)
    {
        const int id = ++m_lastId;
        fields.insert("op", op);
        fields.insert("id", id);
        m_process.write(QJsonDocument::fromVariant(fields).toJson(QJsonDocument::Compact) + '\n');
        QVariantMap found;
        (void)QTest::qWaitFor(
            [&] {
                found = m_replies.take(id);
                return !found.isEmpty();
            },
            timeoutMs);
        return found;
    }
    bool join(const QString &room)
    {
        request("join", {{"room", room}});
        return next("didJoinRoom", 40000).value("room").toString() == room;
    }
    void leave() { request("leave"); }
    QVariantMap state() { return request("state"); }
    QVariantMap peerState(const QString &id) { return state().value("peers").toMap().value(id).toMap(); }
    QString media(const QString &peer) { return request("media", {{"peer", peer}}).value("media").toString(); }
    // This person's camera lane to `peer` (cameraLane in VideoFarEnd.h).
    QVariantMap cameraLane(const QString &peer) { return request("cameraLane", {{"peer", peer}}).value("lane").toMap(); }

    // The first `event` still unread that `match` accepts, waiting for it; empty when none came.
    QVariantMap next(const QString &event, int timeoutMs = 20000,
                     const std::function<bool(const QVariantMap &)> &match = {})
    {
        QVariantMap found;
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype i = 0; i < events.size(); ++i) {
                    if (events.at(i).value("event") == event && (!match || match(events.at(i)))) {
                        found = events.takeAt(i);
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found;
    }
    // The application state others told this person, as "type:value" in arrival order.
    QStringList appState(const QString &from) const
    {
        QStringList out;
        for (const QVariantMap &e : signalLog) {
            const QVariantMap data = e.value("data").toMap();
            const QString type = data.value("type").toString();
            if (e.value("from") != from)
                continue;
            if (type == "camera" || type == "mic")
                out << type + ":" + (data.value("on").toBool() ? "on" : "off");
            else if (type == "video-channel")
                out << type + ":" + data.value("uuid").toString();
        }
        return out;
    }
    QStringList logsMatching(const QString &text) const { return logLines.filter(text); }

    qint64 pid() const { return m_process.processId(); }
    // Stops (SIGSTOP) the whole person: the process and its renderer; resume() lets it go on.
    bool stop()
    {
        m_stoppedRenderer = state().value("rendererPid").toLongLong();
        if (m_stoppedRenderer <= 0)
            return false;
        ::kill(pid_t(m_stoppedRenderer), SIGSTOP);
        ::kill(pid_t(pid()), SIGSTOP);
        return true;
    }
    void resume()
    {
        if (m_stoppedRenderer > 0) {
            ::kill(pid_t(pid()), SIGCONT);
            ::kill(pid_t(m_stoppedRenderer), SIGCONT);
            m_stoppedRenderer = 0;
        }
    }

    // The stand-in's CA, which the process trusts as this one does.
    static inline QString trustedCa;

    QString selfId;
    QList<QVariantMap> events;
    QList<QVariantMap> signalLog;
    QStringList logLines;

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QVariantMap line = QJsonDocument::fromJson(m_process.readLine()).toVariant().toMap();
            if (line.contains("reply"))
                m_replies.insert(line.value("reply").toInt(), line);
            else if (line.contains("log"))
                logLines << line.value("log").toString();
            else if (line.value("event") == "signal")
                signalLog << line;
            else if (line.contains("event"))
                events << line;
        }
    }

    std::unique_ptr<QTemporaryDir> m_home;
    QString m_apiKey;
    QString m_wav;
    bool m_camera = false;
    QProcess m_process;
    int m_lastId = 0;
    QHash<int, QVariantMap> m_replies;
    qint64 m_stoppedRenderer = 0;
};
