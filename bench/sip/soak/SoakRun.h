#pragma once

#include "SoakEngineProcess.h"
#include "SoakGenerator.h"
#include "SoakPeer.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QString>
#include <QTextStream>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

// One run of the soak: the engine in a child process, registered at the soak's registrar, and
// case after case of generated SIP (each from its own stream of the run's seed). It watches for a
// death (the child ends), a hang (the registrar's OPTIONS, sent every half second, unanswered for
// a second, or the engine's event loop away for more than 100 ms while its thread works) and
// memory that is not given back (a case that grows the engine by tens of MB, or a climb from pass to
// pass), and writes each fault out with the datagrams that led to it.
class SoakRun : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        quint64 seed = 1;
        int cases = 500;
        int passSize = 100;
        QList<int> only;          // these case numbers only (a replay)
        quint32 leftOut = 0;
        QString outDir;
        QString program;          // this program, run with --engine
        bool gdb = false;
        int maxFaults = 20;
        int seconds = 0;          // stop starting cases after this long (0: no limit)
    };

    explicit SoakRun(const Options &options);
    // The run's exit code: 0 clean, 1 a fault was found, 2 the soak could not run.
    int run();

private:
    bool startEngine();
    void warmUp();
    void runCase(int index);
    void settle(int index);
    void checkCase(int index, const QString &kind, const QStringList &steps, qsizetype logFrom);
    void fault(const QString &kind, int index, const QString &detail, qsizetype logFrom);
    bool defaultAnswer(const SoakPeer::Received &in);
    bool background(const SoakPeer::Received &in);
    void probe();
    void passEnd(int pass);
    void summary();
    QString caseFile(int index) const;

    Options m_o;
    QTextStream m_out;
    std::unique_ptr<SoakPeer> m_peer;
    std::unique_ptr<SoakEngineProcess> m_engine;
    std::unique_ptr<SoakGenerator> m_generator;
    SoakGenerator::Addresses m_addresses;
    bool m_registrationCase = false;
    int m_engineStarts = 0;
    qsizetype m_engineLogStart = 0;

    // The registrar's keep-alive.
    QUdpSocket m_probe;
    QTimer m_probeTimer;
    struct Probe
    {
        QByteArray callId;
        QByteArray bytes;
        qint64 sentMs = 0;
        bool resent = false;
        bool answered = false;
        bool reported = false;
    };
    QList<Probe> m_probes;
    QElapsedTimer m_clock;
    int m_currentCase = -1;
    QStringList m_caseHangs;  // probes unanswered for a second during the current case
    qint64 m_worstProbeMs = 0;
    quint64 m_probesSent = 0, m_probesLate = 0;

    // What was seen.
    int m_casesRun = 0;
    quint64 m_sentBefore = 0; // by the peers of earlier engines
    int m_faults = 0;
    QMap<QString, int> m_kinds;
    QMap<QString, int> m_unanswered;
    QMap<int, int> m_engineAnswers; // status codes of the engine's answers
    int m_callsAnsweredByEngine = 0;  // calls to the engine it answered 200
    int m_callsAnsweredByPeer = 0;    // calls of the engine's the soak answered 200
    quint64 m_checkDropped = 0;
    quint64 m_lastDropped = 0;
    int m_dropEngine = 0;
    QList<int> m_droppedCases;
    qint64 m_lastRss = 0;
    QList<qint64> m_passRss;
    QList<int> m_passThreads, m_passFiles;
    QList<qint64> m_startGaps;
    int m_idleGaps = 0;
    qint64 m_longestIdleGap = 0;
    bool m_climbReported = false;
};
