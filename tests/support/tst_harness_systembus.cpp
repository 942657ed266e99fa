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
        // The match rule reaches the bus on the connection's own thread after connect() returns:
        // announce the sleep until it is heard, then the wake.
        QTRY_VERIFY_WITH_TIMEOUT(listener.seen.isEmpty() ? (logind.emitPrepareForSleep(true), false) : true, 15000);
        logind.emitPrepareForSleep(false);
        QTRY_VERIFY(!listener.seen.isEmpty() && !listener.seen.last());
        // One sender's signals arrive in order: every announcement before the wake was a sleep.
        QCOMPARE(listener.seen.count(false), 1);
        QVERIFY(listener.seen.count(true) >= 1);
    }
};

QTEST_GUILESS_MAIN(tst_HarnessSystemBus)
#include "tst_harness_systembus.moc"
