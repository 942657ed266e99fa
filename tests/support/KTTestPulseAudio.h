#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <utility>

// A private PulseAudio server for one test process: `pulseaudio -n` with only the native protocol
// (a socket in the test's runtime folder) and a null sink "kt_null" (48 kHz, mono) as the default
// sink. start() puts PULSE_SERVER into the environment. Qt Multimedia connects once, when the process
// first touches it: a server started (or started again) later is never seen by Qt, so a test that
// plays through Qt starts the server first. A test may start it later, or stop and start it again,
// to act out a sound server that comes or goes while the program runs.
//
// What the program plays is recorded from the sink's monitor with parec as signed 16-bit mono
// samples at 48 kHz; goertzel() measures one frequency in such a recording.
class KTTestPulseAudio
{
public:
    KTTestPulseAudio() = default;
    ~KTTestPulseAudio();
    KTTestPulseAudio(const KTTestPulseAudio &) = delete;
    KTTestPulseAudio &operator=(const KTTestPulseAudio &) = delete;

    static constexpr int sampleRate = 48000;

    // extraModules: further "--load" arguments, e.g. "module-sine-source source_name=kt_sine".
    bool start(const QStringList &extraModules = {});
    // Ends the server with the signal (SIGTERM: as a user or the session ends it; SIGKILL: a
    // crash), then with SIGKILL if it is still there after 3 s.
    void stop(int signal = SIGTERM);
    // Stops the server where it stands (SIGSTOP), as a hung server, and lets it go on (SIGCONT).
    void pause();
    void resume();
    // Connects to the hung server until its queue of connections is full, as clients that met it
    // meanwhile do: the next connection is refused at once, as it would be by a server that is
    // gone. Returns how many it queued, or -1 when the queue did not fill.
    int fillConnectionQueue() const;
    // The server hung from its making until go() or its end.
    class Hang
    {
    public:
        explicit Hang(KTTestPulseAudio &server) : m_server(server) { m_server.pause(); }
        ~Hang() { go(); }
        Hang(const Hang &) = delete;
        Hang &operator=(const Hang &) = delete;
        void go()
        {
            if (std::exchange(m_hung, false))
                m_server.resume();
        }

    private:
        KTTestPulseAudio &m_server;
        bool m_hung = true;
    };
    bool isRunning() const;
    // The server's process id (0 when none runs), for a thread of the test's own to signal it.
    qint64 pid() const;
    QString serverAddress() const { return m_address; }

    // pactl with this server; returns its standard output (empty on failure).
    QByteArray pactl(const QStringList &arguments) const;
    // Loads a module at run time; returns its index or -1.
    int loadModule(const QString &name, const QString &arguments = {}) const;

    // Recording of the default sink's monitor (or the given source). startRecording returns once
    // parec delivered its first bytes, so nothing played afterwards is missed.
    bool startRecording(const QString &source = QStringLiteral("kt_null.monitor"));
    QByteArray takeRecording(); // samples so far, recording goes on
    QByteArray stopRecording(); // samples so far, recording ends

    // Magnitude of one frequency in s16le mono samples, normalised so a full-scale sine gives 1.
    static double goertzel(const QByteArray &samples, double frequency, int rate = sampleRate);
    // How long a recording (s16le mono samples) lasts, in ms.
    static int lengthMs(const QByteArray &samples, int rate = sampleRate) { return int(samples.size() / 2 * 1000 / rate); }
    // Root mean square of the samples, full scale = 1.
    static double rms(const QByteArray &samples);
    // The samples of [fromMs, toMs).
    static QByteArray slice(const QByteArray &samples, int fromMs, int toMs, int rate = sampleRate);
    // Time in ms of the first window of 10 ms whose RMS exceeds threshold, or -1.
    static int firstSoundMs(const QByteArray &samples, double threshold = 0.01, int rate = sampleRate);

private:
    QProcess *m_server = nullptr;
    QProcess *m_recorder = nullptr;
    QByteArray m_recorded;
    QString m_address;
    QString m_folder;
};
