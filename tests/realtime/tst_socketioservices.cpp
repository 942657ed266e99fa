// One real-time client per service name, and what sign-out does to them. No server is needed:
// nothing here connects.

#include "KTSocketIOClient.h"
#include "RealtimeTestSupport.h"

#include <QCoreApplication>
#include <QTest>

// The table of clients is shared by the whole process and outlives a test, so the order of the
// slots counts: disconnectAllWithNoClients() has to run before clientsPerService() fills it. Qt
// Test runs slots in the order they are declared.
class tst_SocketIOServices : public QObject
{
    Q_OBJECT
    LogCapture logs;

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        // No system bus at all: the clients must still be built and say why sleep goes unnoticed.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + qgetenv("KT_TEST_TMP") + "/no-such-bus");
    }
    // Runs before every data row as well, so the counts of log lines below hold for one row at a
    // time.
    void init() { logs.clear(); }

    void disconnectAllWithNoClients()
    {
        KTSocketIOClient::disconnectAll();
        // The whole log is compared, so a leftover client would fail the test with its own
        // "Disconnecting" line.
        QCOMPARE(logs.lines(), QStringList{"[KTSocketIOClient] Disconnecting all clients"});
    }

    void serviceTable()
    {
        const QHash<QString, int> expected{{"voicemail", 3013}, {"chat", 3003}, {"appointment", 4557}, {"video", 3030}};
        QCOMPARE(KTSocketIOClient::servicePorts(), expected);
    }

    void clientsPerService_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("port");
        QTest::newRow("voicemail") << "voicemail" << 3013;
        QTest::newRow("chat") << "chat" << 3003;
        QTest::newRow("appointment") << "appointment" << 4557;
        QTest::newRow("video") << "video" << 3030;
        // This row shares port 3013 with "voicemail" but must get a client of its own: the table
        // goes by name, not by port.
        QTest::newRow("unknown name keeps its name on the voicemail port") << "calendar" << 3013;
    }
    void clientsPerService()
    {
        QFETCH(QString, service);
        QFETCH(int, port);
        KTSocketIOClient *client = KTSocketIOClient::clientForService(service);
        QVERIFY(client);
        QCOMPARE(client->port(), port);
        QCOMPARE(client->serviceName(), service);
        QCOMPARE(client->parent(), QCoreApplication::instance());
        QVERIFY(!client->isConnected());
        QCOMPARE(client->currentHost(), QString());
        // A second request returns the same object, and the count of 1 below shows that it was not
        // built anew.
        QCOMPARE(KTSocketIOClient::clientForService(service), client);
        const QString created = QString("[KTSocketIOClient] Created client for service '%1' on port %2").arg(service).arg(port);
        QCOMPARE(logs.count(created), 1);
        // The attempt to listen for sleep is made when the client is built, without a connection,
        // and its failure is logged once.
        QCOMPARE(logs.count(QString("[KTSocketIOClient:%1] logind PrepareForSleep unavailable — relying on "
                                    "network/ping watchdog")
                                .arg(port)),
                 1);
    }

    // The reverse lookup, for clients built directly from a port. A port outside the table gives
    // an empty name and is still kept.
    void serviceNameFromThePort_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("service");
        QTest::newRow("appointment") << 4557 << "appointment";
        QTest::newRow("video") << 3030 << "video";
        QTest::newRow("not a service port") << 9999 << "";
    }
    void serviceNameFromThePort()
    {
        QFETCH(int, port);
        QFETCH(QString, service);
        KTSocketIOClient client(port);
        QCOMPARE(client.serviceName(), service);
        QCOMPARE(client.port(), port);
    }

    void disconnectAllForgetsTheClients()
    {
        KTSocketIOClient *chat = KTSocketIOClient::clientForService("chat");
        KTSocketIOClient *video = KTSocketIOClient::clientForService("video");
        // The clients may have been made here or by an earlier test. Clearing now drops their
        // creation lines either way.
        logs.clear();
        KTSocketIOClient::disconnectAll();
        QCOMPARE(logs.count("[KTSocketIOClient] Disconnecting all clients"), 1);
        QCOMPARE(logs.count("[KTSocketIOClient:3003] Disconnecting"), 1);
        QCOMPARE(logs.count("[KTSocketIOClient:3030] Disconnecting"), 1);
        QVERIFY(!chat->isConnected());
        logs.clear();
        KTSocketIOClient *fresh = KTSocketIOClient::clientForService("chat");
        // Certain to differ, since the old object is still alive and keeps its address.
        QVERIFY(fresh != chat);
        QCOMPARE(logs.count("[KTSocketIOClient] Created client for service 'chat' on port 3003"), 1);
        // the old objects stay valid children of the application
        QCOMPARE(chat->parent(), QCoreApplication::instance());
        QCOMPARE(video->serviceName(), QString("video"));
    }

    void emitOnAFreshClientIsRefused()
    {
        KTSocketIOClient client(3013);
        bool called = false;
        client.emitEvent("join", QVariantMap{{"room", 1}}, [&called](const QList<QVariant> &) { called = true; }, 0.01);
        // Five times the 10 ms time-out: a refused event calls back neither at once nor later with
        // an empty answer.
        QTest::qWait(50);
        QVERIFY(!called);
        QCOMPARE(logs.count("[KTSocketIOClient:3013] Cannot emit 'join' - not connected"), 1);
    }
};

QTEST_GUILESS_MAIN(tst_SocketIOServices)
#include "tst_socketioservices.moc"
