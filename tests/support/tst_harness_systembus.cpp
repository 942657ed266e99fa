#include "KTTestSystemBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

// The harness's own check: code that listens on the system bus sees the fake logind's signal.
class Listener : public QObject
{
    Q_OBJECT
public:
    QList<bool> seen;
public Q_SLOTS:
    void onPrepareForSleep(bool start) { seen << start; }
};

class tst_HarnessSystemBus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void prepareForSleepReachesSystemBusListeners()
    {
        KTTestSystemBus bus;
        QVERIFY(bus.start());
        KTTestLogind logind;
        QVERIFY(logind.start(bus.address()));
        QDBusConnection system = QDBusConnection::systemBus();
        QVERIFY(system.isConnected());
        QVERIFY(system.interface()->isServiceRegistered("org.freedesktop.login1"));
        Listener listener;
        QVERIFY(system.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "PrepareForSleep", &listener, SLOT(onPrepareForSleep(bool))));
        logind.emitPrepareForSleep(true);
        logind.emitPrepareForSleep(false);
        QTRY_COMPARE(listener.seen, QList<bool>({true, false}));
    }
};

QTEST_GUILESS_MAIN(tst_HarnessSystemBus)
#include "tst_harness_systembus.moc"
