#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

// The engine as the soak sees it: a child process (this program with --engine) it starts,
// commands, hears from and watches. Its standard error (the engine's log) goes to a file.
class SoakEngineProcess : public QObject
{
    Q_OBJECT
public:
    struct Sync
    {
        bool ok = false;
        qint64 longestGapMs = 0;
        int calls = 0;
        int registration = 0;
        quint64 dropped = 0;
    };
    struct Gap
    {
        qint64 wallMs = 0;
        qint64 cpuMs = 0;
    };

    explicit SoakEngineProcess(QObject *parent = nullptr);
    ~SoakEngineProcess() override;

    // Runs `program --engine <registrarPort>`, optionally under gdb (its backtrace then ends the log).
    bool start(const QString &program, quint16 registrarPort, const QString &logFile, bool underGdb);
    void stop();
    bool running() const { return m_process.state() == QProcess::Running && !m_died; }
    bool died() const { return m_died; }
    QString deathText() const { return m_deathText; }
    qint64 pid() const { return m_process.processId(); }

    void command(const QByteArray &line);
    // Waits until the engine says something that `match` takes (lines since the last take), or
    // it dies, or the time is up.
    bool waitForLine(const std::function<bool(const QByteArray &)> &match, int ms);
    // Asks the engine how it stands, and waits for its answer.
    Sync sync(int ms = 10000);
    // Lines since the last take.
    QList<QByteArray> takeLines() { return std::exchange(m_lines, {}); }
    QList<Gap> takeGaps() { return std::exchange(m_gaps, {}); }
    // What else came on its standard output (gdb's report of a death).
    QByteArray otherOutput() const { return m_other; }
    // The states of the engine's calls, as it last said them (id → state).
    int lastIncoming() const { return m_lastIncoming; }
    QList<int> liveCalls() const;
    int callState(int id) const { return m_states.value(id, -1); }
    int newestCall() const { return m_newestCall; }
    bool registered() const { return m_registered; }

    // The engine's memory, threads and open files (from /proc).
    qint64 rssKiB() const;
    int threads() const;
    int openFiles() const;

Q_SIGNALS:
    void line();
    void finished();

private:
    void readOutput();

    QProcess m_process;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
    QList<Gap> m_gaps;
    QByteArray m_other;
    QHash<int, int> m_states;
    int m_lastIncoming = -1;
    int m_newestCall = -1;
    bool m_registered = false;
    bool m_died = false;
    bool m_stopping = false;
    QString m_deathText;
    int m_syncSerial = 0;
};
