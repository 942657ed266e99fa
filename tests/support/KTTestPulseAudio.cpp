#include "KTTestPulseAudio.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <QUuid>

KTTestPulseAudio::~KTTestPulseAudio()
{
    stop();
}

bool KTTestPulseAudio::start(const QStringList &sinkNames)
{
    if (m_server)
        return isRunning();
    // The runtime folder the test runner made for this test (private to it), else the test's temp.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = qEnvironmentVariable("KT_TEST_TMP", QDir::tempPath());
    m_folder = base + QStringLiteral("/pulse-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    if (!QDir().mkpath(m_folder))
        return false;
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = m_folder + QStringLiteral("/native");
    m_address = QStringLiteral("unix:") + socket;

    QStringList args{QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"),
                     QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                     QStringLiteral("-L"),
                     QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket};
    for (const QString &name : sinkNames)
        args << QStringLiteral("-L") << QStringLiteral("module-null-sink sink_name=%1 sink_properties=device.description=%1").arg(name);
    m_server = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // State (cookie, device database) stays in the test's own folder.
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_folder);
    env.insert(QStringLiteral("PULSE_STATE_PATH"), m_folder + QStringLiteral("/state"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_server->setProcessEnvironment(env);
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->start(QStringLiteral("pulseaudio"), args);
    if (!m_server->waitForStarted(5000)) {
        stop();
        return false;
    }
    for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i) {
        if (m_server->state() != QProcess::Running)
            break;
        QThread::msleep(50);
    }
    if (!isRunning() || pactl({QStringLiteral("info")}).isNull()) {
        stop();
        return false;
    }
    if (!sinkNames.isEmpty())
        pactl({QStringLiteral("set-default-sink"), sinkNames.first()});
    qputenv("PULSE_SERVER", m_address.toUtf8());
    return true;
}

void KTTestPulseAudio::stop()
{
    if (!m_server)
        return;
    m_server->terminate();
    if (!m_server->waitForFinished(3000)) {
        m_server->kill();
        m_server->waitForFinished(3000);
    }
    delete m_server;
    m_server = nullptr;
    if (qgetenv("PULSE_SERVER") == m_address.toUtf8())
        qunsetenv("PULSE_SERVER");
}

bool KTTestPulseAudio::isRunning() const
{
    return m_server && m_server->state() == QProcess::Running;
}

QString KTTestPulseAudio::pactl(const QStringList &arguments) const
{
    if (!isRunning())
        return {};
    QProcess process;
    process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + m_address} + arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool KTTestPulseAudio::addNullSink(const QString &name, const QString &description)
{
    return !pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
                   QStringLiteral("sink_properties=device.description=") + (description.isEmpty() ? name : description)})
                .isNull();
}

bool KTTestPulseAudio::addSineSource(const QString &name, int frequency)
{
    return !pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"), QStringLiteral("source_name=") + name,
                   QStringLiteral("frequency=%1").arg(frequency)})
                .isNull();
}

namespace {
// "index name ..." lines of `pactl list short <kind>`: index to name.
QHash<QString, QString> namesByIndex(const QString &listing)
{
    QHash<QString, QString> names;
    for (const QString &line : listing.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() >= 2)
            names.insert(fields.at(0), fields.at(1));
    }
    return names;
}

// Column 1 (the device index) of each "index device client ..." line, as a device name.
QStringList devicesOfStreams(const QString &streams, const QHash<QString, QString> &names)
{
    QStringList out;
    for (const QString &line : streams.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() >= 2)
            out.append(names.value(fields.at(1), fields.at(1)));
    }
    return out;
}
} // namespace

QStringList KTTestPulseAudio::sinkInputSinks() const
{
    return devicesOfStreams(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}),
                            namesByIndex(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})));
}

QStringList KTTestPulseAudio::sourceOutputSources() const
{
    return devicesOfStreams(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}),
                            namesByIndex(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})));
}
