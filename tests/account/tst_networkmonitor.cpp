/*
 * Feeds made-up sets of interface names to the network check of KTLoginManager and compares the
 * notifications and log lines that come out. The static interfaceSource hook returns the
 * interfaces member, so a test changes that set and then calls checkNetworkStatus() itself, with
 * the poll timer stopped. The monitor compares each reading with the snapshot and online flag it
 * kept from the one before, so tests set these fields first. The last two tests remove the hook
 * and read the machine's real interfaces.
 */
#include "KTLogCapture.h"
#include "KTLoginTestAccess.h"

#include <QNetworkInterface>
#include <QTest>
#include <QTimer>

using Snapshots = QList<QStringList>;

class tst_NetworkMonitor : public QObject
{
    Q_OBJECT
    KTLoginManager *manager = nullptr;
    // What the hook reports. The lambda reads it anew on each call, so assigning to it is enough
    // to change the network.
    QSet<QString> interfaces;
    KTLoginManager::Private *d() { return KTLoginManagerTestAccess::d(manager); }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed before the manager is built, so a reading taken during construction already
        // comes from the test.
        KTLoginManager::Private::interfaceSource = [this] { return interfaces; };
        interfaces = {"eth0"};
        manager = new KTLoginManager(this);
        QVERIFY(d()->interfacePollTimer);
        QCOMPARE(d()->interfacePollTimer->interval(), 5000);
        QVERIFY(d()->interfacePollTimer->isActive());
        d()->interfacePollTimer->stop(); // the test drives the checks itself
        d()->hasNetworkInformation = false; // interface rule only
    }

    void transitions_data()
    {
        QTest::addColumn<Snapshots>("checks");
        QTest::addColumn<QStringList>("notifications");
        QTest::addColumn<QStringList>("logParts");
        const QString available = KTNetworkBecameAvailableNotification;
        const QString changed = KTNetworkInterfaceChangedNotification;
        QTest::newRow("online at start") << Snapshots{{"eth0"}} << QStringList() << QStringList();
        // The state starts as online, so the first empty reading is a change to unavailable. When
        // eth0 appears there is no earlier snapshot to compare it with, hence no interface change
        // is posted.
        QTest::newRow("offline at start, then eth0")
            << Snapshots{{}, {"eth0"}} << QStringList{available}
            << QStringList{"Network status changed: unavailable", "Network status changed: available",
                           "Network restored \u2014 posting KTNetworkBecameAvailableNotification"};
        // The expected part ends at the arrow, so the row does not depend on the order in which
        // the two names are printed.
        QTest::newRow("VPN comes up") << Snapshots{{"eth0"}, {"eth0", "tun0"}} << QStringList{changed}
                                      << QStringList{"Network interfaces changed: eth0 \u2192 "};
        QTest::newRow("eth0 replaced by wlan0 while online")
            << Snapshots{{"eth0"}, {"wlan0"}} << QStringList{changed}
            << QStringList{"Network interfaces changed: eth0 \u2192 wlan0"};
        // The snapshot of eth0 outlives the offline reading. When wlan0 appears, the check
        // therefore posts both notifications, availability first.
        QTest::newRow("eth0 down, then wlan0 up")
            << Snapshots{{"eth0"}, {}, {"wlan0"}} << QStringList{available, changed}
            << QStringList{"Network status changed: unavailable", "Network interfaces changed: eth0 \u2192 wlan0"};
        QTest::newRow("nothing changes") << Snapshots{{"eth0"}, {"eth0"}, {"eth0"}} << QStringList() << QStringList();
        QTest::newRow("offline stays offline") << Snapshots{{}, {}} << QStringList()
                                               << QStringList{"Network status changed: unavailable"};
    }
    void transitions()
    {
        QFETCH(Snapshots, checks);
        QFETCH(QStringList, notifications);
        QFETCH(QStringList, logParts);
        // A fresh monitor state: online, no snapshot yet.
        d()->networkAvailable = true;
        d()->knownInterfacesValid = false;
        d()->knownInterfaces.clear();
        KTNotificationRecorder recorder({KTNetworkBecameAvailableNotification, KTNetworkInterfaceChangedNotification});
        KTLogCapture log;
        for (const QStringList &names : checks) {
            interfaces = QSet<QString>(names.cbegin(), names.cend());
            d()->checkNetworkStatus();
        }
        // Compared as whole lists, so order and repeats count as well as names.
        QCOMPARE(recorder.posted, notifications);
        for (const QString &part : logParts)
            QVERIFY2(log.containsPart("[KTLoginManager] " + part), qPrintable(log.lines.join('\n')));
        // A row without log parts promises silence: no captured line may mention the network at
        // all.
        if (logParts.isEmpty())
            QVERIFY2(!log.containsPart("Network"), qPrintable(log.lines.join('\n')));
        const QStringList last = checks.last();
        // An offline reading leaves the older snapshot in place, so the known set is compared only
        // when the last reading had interfaces.
        if (!last.isEmpty())
            QCOMPARE(d()->knownInterfaces, QSet<QString>(last.cbegin(), last.cend()));
        QCOMPARE(d()->networkAvailable, !last.isEmpty());
    }

    void pollTimerRunsTheCheck()
    {
        d()->networkAvailable = true;
        d()->knownInterfacesValid = true;
        // Set up so that the first tick sees eth0 become eth1. Later ticks read eth1 again and
        // find no difference, so the count stays at 1 even if the 10 ms timer fires several times.
        d()->knownInterfaces = {"eth0"};
        interfaces = {"eth1"};
        KTNotificationRecorder recorder({KTNetworkInterfaceChangedNotification});
        d()->interfacePollTimer->setInterval(10);
        d()->interfacePollTimer->start();
        QTRY_COMPARE(recorder.count(KTNetworkInterfaceChangedNotification), 1);
        // Stopped again so that no tick runs during the tests that follow.
        d()->interfacePollTimer->stop();
    }

    void realInterfacesExcludeLoopback()
    {
        // Without a hook the real reader is used. The hook is static, so it also stays off for
        // later tests.
        KTLoginManager::Private::interfaceSource = nullptr;
        const QSet<QString> names = KTLoginManager::Private::currentNetworkInterfaces();
        QVERIFY(!names.contains("lo"));
    }

    // The poll's own reader names the same interfaces as Qt's full interface list, filtered the
    // same way: up and running, not loopback, with an address other hosts can reach.
    void readerMatchesQtInterfaceList()
    {
        KTLoginManager::Private::interfaceSource = nullptr;
        QSet<QString> expected;
        for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
            const auto flags = iface.flags();
            if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
                || (flags & QNetworkInterface::IsLoopBack))
                continue;
            // One usable address is enough to count the interface, hence the break. Link-local
            // addresses are skipped for IPv6 only; an interface with nothing but an IPv4
            // link-local address is still expected.
            for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
                const QHostAddress address = entry.ip();
                if (address.isNull() || address.isLoopback()
                    || (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal()))
                    continue;
                expected.insert(iface.name());
                break;
            }
        }
        QCOMPARE(KTLoginManager::Private::currentNetworkInterfaces(), expected);
    }
};

QTEST_GUILESS_MAIN(tst_NetworkMonitor)
#include "tst_networkmonitor.moc"
