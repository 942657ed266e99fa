/*
 * Gives the real-time tests a recorder for log lines, a counter for notifications and a driver for
 * a scripted WebSocket peer running in node. The peer reports one JSON object per line on its
 * standard output; RawPeer keeps these in a list, answers questions by scanning it, and sends
 * commands back as JSON lines. Its waits run the Qt event loop, because the process output is read
 * there. Log lines are guarded by a mutex, since Qt may call a message handler from any thread.
 */
#pragma once

// Helpers shared by the real-time channel tests: a capture of the log lines, and the scripted raw
// WebSocket peer of peers/rawpeer.js.

#include "KTNotificationCenter.h"
#include "KTTestStandIn.h"
#include "KTTestProcess.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include <functional>

// Records every log line of the process (and still passes it on to Qt Test's own handler).
class LogCapture
{
public:
    // Call from initTestCase: Qt Test installs its own handler when the run starts.
    void install()
    {
        // The handler is a plain function and finds its object through this pointer, so one
        // capture can be active at a time. It is set first so that the first message after
        // installing is recorded.
        s_self = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        // The old handler goes back before the pointer is cleared. If install() was not called,
        // the null pointer passed here selects Qt's default handler.
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }
    QStringList lines()
    {
        // Returns a copy taken under the lock, so callers can go through it while new lines are
        // being logged.
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Lines that contain `text`.
    QStringList matching(const QString &text)
    {
        QStringList out;
        for (const QString &line : lines()) {
            if (line.contains(text))
                out << line;
        }
        return out;
    }
    int count(const QString &text) { return int(matching(text).size()); }
    bool has(const QString &text) { return count(text) > 0; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (LogCapture *self = s_self) {
            {
                // The lock ends with this block, before the previous handler runs. The mutex is
                // not recursive, so a message logged from inside that handler would otherwise
                // block for good.
                QMutexLocker lock(&self->m_mutex);
                self->m_lines << message;
            }
            if (self->m_previous)
                self->m_previous(type, context, message);
        }
    }
    static inline LogCapture *s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    QMutex m_mutex;
    QStringList m_lines;
};

// Counts the notifications of one name that one sender posts.
class NotificationCount
{
public:
    NotificationCount(const QString &name, QObject *sender)
    {
        KTNotificationCenter::instance()->addObserver(name, &m_context, [this](const KTNotification &) { ++count; },
                                                      sender);
    }
    int count = 0;

private:
    QObject m_context;
};

// One node process running peers/rawpeer.js; everything it reports is kept as JSON objects.
class RawPeer
{
public:
    ~RawPeer() { stop(); }

    bool start(const QString &host, int port, const KTTestCertificates *certs, const QStringList &options)
    {
        // Ends the earlier process and empties the event list; the readiness check below looks at
        // the first event and must not see an old one.
        stop();
        m_process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NODE_PATH", KTTestStandIn::sourceDir() + "/standin/node_modules");
        m_process->setProcessEnvironment(env);
        QStringList args{KTTestStandIn::sourceDir() + "/tests/realtime/peers/rawpeer.js", "--host", host, "--port",
                         QString::number(port)};
        if (certs)
            args << "--cert" << certs->certPath() << "--key" << certs->keyPath();
        args << options;
        QObject::connect(m_process, &QProcess::readyReadStandardOutput, [this]() { readLines(); });
        ktEndWithTest(*m_process);
        m_process->start("node", args);
        // Waits for a report with "ready", then requires it to be true in the first event. A peer
        // that reports false, or something else first, counts as not started. The && also keeps
        // constFirst() away from an empty list.
        return waitFor([](const QJsonObject &o) { return o.contains("ready"); }, 10000)
            && m_events.constFirst().value("ready").toBool();
    }
    void stop()
    {
        if (!m_process)
            return;
        // Closing its standard input asks the peer to end by itself; it is killed if it is still
        // running after 3 s.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
        delete m_process;
        m_process = nullptr;
        m_events.clear();
    }
    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    // For reuse by the next test: waits until every earlier connection has closed, then forgets
    // what was seen.
    bool clearWhenIdle(int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        // Two reported connections need two "closed" reports, for example. On a time-out the
        // events are forgotten all the same and the result is false.
        while (countOf("closed") < connections() && t.elapsed() < timeoutMs)
            QTest::qWait(5);
        m_events.clear();
        return t.elapsed() < timeoutMs;
    }
    void command(const QJsonObject &cmd)
    {
        // Compact JSON holds no raw line break, so the newline marks the end of the command. A
        // started process is required.
        m_process->write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        m_process->waitForBytesWritten(1000);
    }
    void send(const QString &text) { command({{"send", text}}); }

    QList<QJsonObject> events() const { return m_events; }
    // Text messages the client sent, in order.
    QStringList messages() const
    {
        QStringList out;
        for (const QJsonObject &o : m_events) {
            if (o.contains("message"))
                out << o.value("message").toString();
        }
        return out;
    }
    int connections() const
    {
        int n = 0;
        // Both keys are needed: an event that has "connection" but no "url" is not counted as a
        // new connection.
        for (const QJsonObject &o : m_events)
            n += o.contains("connection") && o.contains("url") ? 1 : 0;
        return n;
    }
    int countOf(const QString &key) const
    {
        int n = 0;
        for (const QJsonObject &o : m_events)
            n += o.contains(key) ? 1 : 0;
        return n;
    }
    bool waitFor(const std::function<bool(const QJsonObject &)> &predicate, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        // Starts at the beginning of the list, so an event recorded before the call counts too.
        // The index is kept between rounds, so each event is tested once.
        int seen = 0;
        while (t.elapsed() < timeoutMs) {
            for (; seen < m_events.size(); ++seen) {
                if (predicate(m_events.at(seen)))
                    return true;
            }
            // Runs the event loop, which is what lets readLines() add new events.
            QTest::qWait(5);
        }
        return false;
    }
    bool waitForMessage(const QString &text, int timeoutMs = 5000)
    {
        return waitFor([&text](const QJsonObject &o) { return o.value("message").toString() == text; }, timeoutMs);
    }

private:
    void readLines()
    {
        // A line that has arrived in part stays in the process buffer until its end comes. Output
        // that is not a JSON object parses to an empty one and is skipped.
        while (m_process->canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(m_process->readLine()).object();
            if (!o.isEmpty())
                m_events << o;
        }
    }
    QProcess *m_process = nullptr;
    QList<QJsonObject> m_events;
};
