#include "KTTestSystemBus.h"
#include "KTTestProcess.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QUuid>

KTTestSystemBus::~KTTestSystemBus()
{
    stop();
}

bool ktStartPrivateBus(const QString &type, const QString &folder, QProcess **daemon, QString *address)
{
    QDir().mkpath(folder);
    const QString config = folder + QStringLiteral("/bus.conf");
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Permissive policy: tests own well-known names such as org.freedesktop.login1. No
    // <servicedir>: a name nobody owns stays unowned, nothing is activated behind the test's back.
    f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
            "  <type>" + type.toUtf8() + "</type>\n  <listen>unix:dir=" + folder.toUtf8() + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n");
    f.close();
    *daemon = new QProcess;
    ktEndWithTest(**daemon);
    (*daemon)->start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!(*daemon)->waitForStarted(20000))
        return false;
    while (!(*daemon)->canReadLine()) {
        if (!(*daemon)->waitForReadyRead(20000))
            return false;
    }
    *address = QString::fromUtf8((*daemon)->readLine()).trimmed();
    return !address->isEmpty();
}

bool KTTestSystemBus::start()
{
    const QString folder = qEnvironmentVariable("KT_TEST_TMP", QDir::tempPath()) + QStringLiteral("/systembus-")
        + QUuid::createUuid().toString(QUuid::Id128).left(8);
    if (!ktStartPrivateBus(QStringLiteral("system"), folder, &m_daemon, &m_address))
        return false;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

void KTTestSystemBus::stop()
{
    if (!m_daemon)
        return;
    m_daemon->terminate();
    if (!m_daemon->waitForFinished(3000))
        m_daemon->kill();
    m_daemon->waitForFinished(1000);
    delete m_daemon;
    m_daemon = nullptr;
}

KTTestLogind::KTTestLogind(QObject *parent)
    : QObject(parent)
{
}

KTTestLogind::~KTTestLogind()
{
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool KTTestLogind::start(const QString &busAddress)
{
    m_connectionName = QStringLiteral("kt-test-logind");
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    if (!bus.isConnected())
        return false;
    return bus.registerService(QStringLiteral("org.freedesktop.login1"))
        && bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::ExportAllSlots);
}

void KTTestLogind::emitPrepareForSleep(bool start)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << start;
    QDBusConnection(m_connectionName).send(signal);
}
