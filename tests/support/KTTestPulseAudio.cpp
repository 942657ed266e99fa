/*
 * Runs a sound server as a child process, drives it through the pactl and parec command-line
 * tools, and measures the recorded samples. start() launches the server and polls it until it
 * answers; signals, module loading and recordings then depend on that child and the address kept
 * with it. One parec process at a time feeds a growing buffer that takeRecording() and
 * stopRecording() return. The measuring functions are static and need no server.
 */
#include "KTTestPulseAudio.h"
#include "KTTestProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <cmath>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

KTTestPulseAudio::~KTTestPulseAudio()
{
    stop();
}

bool KTTestPulseAudio::start(const QStringList &extraModules)
{
    stop();
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    m_folder = runtime + QStringLiteral("/kt-pulse");
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = m_folder + QStringLiteral("/native");
    QFile::remove(socket);
    m_address = QStringLiteral("unix:") + socket;

    // The server stays in the foreground so that it remains the direct child whose process id gets
    // the signals, and an idle time of -1 keeps it alive with no client connected.
    QStringList args{QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                     QStringLiteral("--log-target=stderr"),
                     QStringLiteral("--load=module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                     QStringLiteral("--load=module-null-sink sink_name=kt_null rate=48000 channels=1")};
    for (const QString &m : extraModules)
        args << QStringLiteral("--load=") + m;

    m_server = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_folder);
    env.insert(QStringLiteral("PULSE_STATE_PATH"), m_folder);
    m_server->setProcessEnvironment(env);
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ktEndWithTest(*m_server);
    m_server->start(QStringLiteral("pulseaudio"), args);
    if (!m_server->waitForStarted(20000)) {
        qWarning("KTTestPulseAudio: pulseaudio did not start: %s", qPrintable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return false;
    }
    qputenv("PULSE_SERVER", m_address.toLocal8Bit());
    // Wait until the server answers, so Qt's first connection finds it.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_server->state() != QProcess::Running)
            break;
        // This text appears only when the server answers and the null sink is its default, so both
        // are ready once it is found.
        if (pactl({QStringLiteral("info")}).contains("Default Sink: kt_null"))
            return true;
        QThread::msleep(50);
    }
    qWarning("KTTestPulseAudio: pulseaudio did not answer");
    stop();
    return false;
}

bool KTTestPulseAudio::isRunning() const
{
    return m_server && m_server->state() == QProcess::Running;
}

qint64 KTTestPulseAudio::pid() const
{
    return isRunning() ? m_server->processId() : 0;
}

void KTTestPulseAudio::pause()
{
    // Process id 0 would make kill() signal the test's own process group, so the server must be
    // known to run.
    if (isRunning())
        ::kill(pid_t(m_server->processId()), SIGSTOP);
}

void KTTestPulseAudio::resume()
{
    if (isRunning())
        ::kill(pid_t(m_server->processId()), SIGCONT);
}

int KTTestPulseAudio::fillConnectionQueue() const
{
    const QByteArray path = QFile::encodeName(m_address.mid(5));
    sockaddr_un address{};
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // A connection closed before the server took it stays in its queue until it does.
    for (int queued = 0; queued < 1024; ++queued) {
        // Non-blocking, because connect() on a full queue would otherwise wait for the hung
        // server; here it fails with EAGAIN, and queued then holds the number of connections made
        // before.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        const int result = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (result != 0)
            return error == EAGAIN ? queued : -1;
    }
    return -1;
}

void KTTestPulseAudio::stop(int signal)
{
    // The recorder goes first and without a last read: what it had not handed over is lost, while
    // m_recorded keeps what was already collected.
    if (m_recorder) {
        m_recorder->kill();
        m_recorder->waitForFinished(3000);
        delete m_recorder;
        m_recorder = nullptr;
    }
    if (m_server) {
        // A paused server takes no signal but SIGKILL until it goes on.
        resume();
        if (isRunning())
            ::kill(pid_t(m_server->processId()), signal);
        if (!m_server->waitForFinished(3000)) {
            m_server->kill();
            m_server->waitForFinished(3000);
        }
        delete m_server;
        m_server = nullptr;
    }
}

// Names the server in the child's own environment, so pactl reaches this one whatever PULSE_SERVER
// says in the test. A paused server cannot answer: the call then blocks for its 20 seconds and
// returns nothing.
QByteArray KTTestPulseAudio::pactl(const QStringList &arguments) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), m_address);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("pactl"), arguments);
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

int KTTestPulseAudio::loadModule(const QString &name, const QString &arguments) const
{
    QStringList args{QStringLiteral("load-module"), name};
    if (!arguments.isEmpty())
        args += arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QByteArray out = pactl(args).trimmed();
    bool ok = false;
    const int index = out.toInt(&ok);
    return ok ? index : -1;
}

bool KTTestPulseAudio::startRecording(const QString &source)
{
    if (m_recorder)
        stopRecording();
    m_recorded.clear();
    // A recorder that ends before it records is started again, and what it said is logged: one
    // started right after a hang ended once so on a loaded machine, its server busy with the
    // connections queued meanwhile.
    QDeadlineTimer deadline(20000);
    QByteArray said;
    while (!deadline.hasExpired()) {
        m_recorder = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), m_address);
        m_recorder->setProcessEnvironment(env);
        ktEndWithTest(*m_recorder);
        // Small latency so a recording stopped right after a sound still holds it.
        m_recorder->start(QStringLiteral("parec"),
                          {QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                           QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10"),
                           QStringLiteral("--device=") + source});
        if (!m_recorder->waitForStarted(20000))
            break;
        while (!deadline.hasExpired() && m_recorder->state() == QProcess::Running) {
            // Waiting in short steps lets the loop notice an ended parec or the deadline within
            // about 100 ms.
            if (m_recorder->waitForReadyRead(100)) {
                m_recorded += m_recorder->readAllStandardOutput();
                if (!m_recorded.isEmpty()) {
                    // These first bytes only prove that samples flow; they are dropped, so the
                    // recording begins after them.
                    m_recorded.clear();
                    return true;
                }
            }
        }
        said = m_recorder->readAllStandardError().trimmed();
        if (!deadline.hasExpired())
            qInfo().noquote() << "parec ended before it recorded, started again:" << QString::fromLocal8Bit(said);
        stopRecording();
        m_recorded.clear();
        QThread::msleep(100);
    }
    if (!said.isEmpty())
        qWarning().noquote() << "parec:" << QString::fromLocal8Bit(said);
    stopRecording();
    m_recorded.clear();
    return false;
}

// Returns everything since startRecording(), not just what is new since the last call. The buffer
// may end in half a sample, which only stopRecording() cuts off.
QByteArray KTTestPulseAudio::takeRecording()
{
    if (m_recorder) {
        QCoreApplication::processEvents();
        m_recorder->waitForReadyRead(50);
        m_recorded += m_recorder->readAllStandardOutput();
    }
    return m_recorded;
}

QByteArray KTTestPulseAudio::stopRecording()
{
    takeRecording();
    if (m_recorder) {
        m_recorder->terminate();
        m_recorder->waitForFinished(3000);
        m_recorded += m_recorder->readAllStandardOutput();
        delete m_recorder;
        m_recorder = nullptr;
    }
    // An odd trailing byte is half a sample.
    if (m_recorded.size() % 2)
        m_recorded.chop(1);
    return m_recorded;
}

// The Goertzel recursion keeps just the last two states and yields one frequency's DFT power. A
// full-scale sine over n samples has a magnitude of about n / 2, hence the factor 2 / n: with 4800
// samples, 2 * 2400 / 4800 = 1.
double KTTestPulseAudio::goertzel(const QByteArray &samples, double frequency, int rate)
{
    const int n = int(samples.size() / 2);
    if (n == 0)
        return 0;
    const auto *data = reinterpret_cast<const qint16 *>(samples.constData());
    const double w = 2.0 * M_PI * frequency / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double x = qFromLittleEndian(data[i]) / 32768.0;
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // Rounding can leave the power slightly below zero, where the square root would give NaN.
    return 2.0 * std::sqrt(std::max(0.0, power)) / n;
}

// A full-scale sine measures about 0.707 and a full-scale square wave about 1; empty input gives
// 0.
double KTTestPulseAudio::rms(const QByteArray &samples)
{
    const int n = int(samples.size() / 2);
    if (n == 0)
        return 0;
    const auto *data = reinterpret_cast<const qint16 *>(samples.constData());
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double x = qFromLittleEndian(data[i]) / 32768.0;
        sum += x * x;
    }
    return std::sqrt(sum / n);
}

QByteArray KTTestPulseAudio::slice(const QByteArray &samples, int fromMs, int toMs, int rate)
{
    // Dividing down to whole samples before doubling keeps the byte offset even, so a slice never
    // starts in mid-sample: 10 ms at 48000 gives 480 samples, 960 bytes. The wide type holds
    // products beyond int, such as 60000 ms * 48000.
    const qsizetype from = qsizetype(fromMs) * rate / 1000 * 2;
    const qsizetype to = qsizetype(toMs) * rate / 1000 * 2;
    if (from >= samples.size() || to <= from)
        return {};
    return samples.mid(from, std::min(to, samples.size()) - from);
}

int KTTestPulseAudio::firstSoundMs(const QByteArray &samples, double threshold, int rate)
{
    const qsizetype window = qsizetype(rate) / 100 * 2;
    // Steps through whole windows without overlap; a shorter rest at the end is not examined. At
    // 48000 a window has 960 bytes, so sound first found in the third one, at byte 1920, gives
    // 1920 / 2 * 1000 / 48000 = 20 ms.
    for (qsizetype at = 0; at + window <= samples.size(); at += window) {
        if (rms(samples.mid(at, window)) > threshold)
            return int(at / 2 * 1000 / rate);
    }
    return -1;
}
