#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QElapsedTimer>
#include <QTimer>

class SIPManager;
class SIPLinphoneBackend;

// The soak's child process: the real engine (SIPManager on liblinphone, on sound files),
// registered at the soak's registrar, driven by lines on its standard input and reporting on its
// standard output, so that the soak sees it die without dying with it.
//   in:  call <target> | answer [id] | hangup [id|all] | hold <id> | resume <id>
//        | transfer <id> <target> | dtmf <id> <digits> | network | sync <n> | quit
//   out: ready | registered | unregistered | registration-failed <text> | incoming <id>
//        | state <id> <state> | gap <wall ms> <cpu ms>
//        | sync <n> <longest gap ms> <calls> <registration state> <dropped datagrams>
// A gap is a time the window's thread did not come back to its event loop (a 5 ms beat that came
// late by more than 100 ms), said as soon as the loop comes back, with the thread's own CPU time
// in it (a loaded machine delays a beat without the thread doing anything).
class SoakEngine : public QObject
{
    Q_OBJECT
public:
    explicit SoakEngine(quint16 registrarPort);
    bool start();

private:
    void command(const QByteArray &line);
    void say(const QByteArray &line);
    void beat();
    int callOrActive(const QByteArray &word) const;

    quint16 m_registrarPort;
    SIPManager *m_sip = nullptr;
    SIPLinphoneBackend *m_stack = nullptr;
    QSocketNotifier *m_input = nullptr;
    QByteArray m_pending;
    QTimer m_beat;
    QElapsedTimer m_clock;
    qint64 m_lastBeatMs = 0;
    qint64 m_lastBeatCpuNs = 0;
    qint64 m_longestGapMs = 0;
    int m_lastIncoming = -1;
};
