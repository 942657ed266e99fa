#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>

// Starts a dbus-daemon of the given type ("system", "session") listening in folder.
bool ktStartPrivateBus(const QString &type, const QString &folder, QProcess **daemon, QString *address);

// A private "system" bus for one test process: a dbus-daemon of its own whose address is put in
// DBUS_SYSTEM_BUS_ADDRESS before anything in the process touches the system bus.
class KTTestSystemBus
{
public:
    KTTestSystemBus() = default;
    ~KTTestSystemBus();
    bool start();
    void stop();
    QString address() const { return m_address; }

private:
    QProcess *m_daemon = nullptr;
    QString m_address;
};

// Stands in for systemd-logind on a test bus: owns org.freedesktop.login1 and emits
// PrepareForSleep the way the real service does around suspend.
class KTTestLogind : public QObject
{
    Q_OBJECT
public:
    explicit KTTestLogind(QObject *parent = nullptr);
    ~KTTestLogind() override;
    bool start(const QString &busAddress);
    void emitPrepareForSleep(bool start);

private:
    QString m_connectionName;
};
