#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (session logout, Ctrl+C, a closed terminal) into a signal on
// the GUI thread, so the program shuts down as its Quit does. The handler itself only writes one
// byte to a pipe; everything else runs in the event loop. Once destroyed (the program is ending)
// it leaves these signals without effect, so that none ends the teardown half way. The pipe is
// made once per process and never closed (a handler on another thread may still write to it).
class KTTerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit KTTerminationSignals(QObject *parent = nullptr);
    ~KTTerminationSignals() override;

    // False when the pipe or a handler could not be set up (the signals then keep their defaults).
    bool install();

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
