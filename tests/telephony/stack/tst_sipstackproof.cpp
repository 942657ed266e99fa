#include "KTLogCapture.h"
#include "KTNotificationCenter.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SIPStackCorrections.h"
#include "SipTestUtil.h"
#include "SippProcess.h"
#include "StackRebinding.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <dlfcn.h>

// The engine starts only where each of its corrections to the SIP stack is in force: where the
// stack's own calls reach it. Each correction in turn is put out of the stack's reach, as a
// program linked without its export, or a stack built with -Bsymbolic-functions, puts it (the
// libraries' call slots for it point at their own definition): the engine then refuses to start,
// registers nowhere and names the correction; back in reach, it starts and registers.
namespace {
const QString kStartFailed = QStringLiteral("Registration failed: the phone engine did not start");
} // namespace

class tst_SipStackProof : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    SippProcess server;

private Q_SLOTS:
    void initTestCase()
    {
        SIPManager::setBackendFactory([] { return new SIPLinphoneBackend; });
        sip = headlessEngine();
    }
    void cleanup()
    {
        sip->stop();
        server.stop();
    }

    // Every function the program defines in front of the stack's is exported by it, and has a
    // correction with its proof.
    void everyExportedCorrectionIsProved()
    {
        QFile list(qEnvironmentVariable("KT_SOURCE_DIR") + QStringLiteral("/src/telephony/stack/SIPStackCorrections.exports"));
        QVERIFY2(list.open(QIODevice::ReadOnly), qPrintable(list.fileName()));
        QSet<QString> exported;
        static const QRegularExpression entry(QStringLiteral("^\\s*([A-Za-z_][A-Za-z0-9_]*);"), QRegularExpression::MultilineOption);
        for (auto it = entry.globalMatch(QString::fromLatin1(list.readAll())); it.hasNext();)
            exported.insert(it.next().captured(1));
        QSet<QString> proved;
        for (const SIPStackCorrections::Correction &correction : SIPStackCorrections::all()) {
            proved.insert(QString::fromLatin1(correction.function));
            // The dynamic linker finds this program's own definition first.
            Dl_info where{};
            QVERIFY2(dladdr(dlsym(RTLD_DEFAULT, correction.function), &where) != 0 && where.dli_fbase == programBase(),
                     correction.function);
        }
        QVERIFY(!proved.isEmpty());
        QCOMPARE(exported, proved);
    }

    // With every correction in reach, the engine starts and registers.
    void startsWithEveryCorrectionInForce()
    {
        QVERIFY(startAndRegister(sip, server));
    }

    void correctionOutOfReachStopsTheStart_data()
    {
        QTest::addColumn<QByteArray>("function");
        for (const SIPStackCorrections::Correction &correction : SIPStackCorrections::all())
            QTest::newRow(correction.function) << QByteArray(correction.function);
    }
    void correctionOutOfReachStopsTheStart()
    {
        QFETCH(QByteArray, function);
        {
            const StackRebinding outOfReach(function.constData());
            QVERIFY2(outOfReach.rebound() > 0, "no library calls it");
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[SIPManager\\] Error (creating|starting) linphone "
                                                                              "core: the stack's calls to %1 do not reach the "
                                                                              "engine's correction: \\S")
                                                                   .arg(QString::fromLatin1(function))));
            QVERIFY(server.start(QStringLiteral("server.xml")));
            QSignalSpy failed(sip, &SIPManager::registrationFailed);
            QVERIFY(!sip->addAccount(sipCredentials(server.port())));
            QCOMPARE(sip->registrationState(), 3);
            QVERIFY(failed.wait(5000));
            QCOMPARE(failed.first().first().toString(), kStartFailed);
            QVERIFY(server.messagesStartingWith(QStringLiteral("REGISTER")).isEmpty());
        }
        server.stop();
        QVERIFY(startAndRegister(sip, server));
    }

    // A start that fails (a correction out of the stack's reach: when the stack is made, or in the
    // start's proof) says so where the registration state shows, as a failed registration does,
    // and is tried again at the next network change: while the correction is out of reach it
    // fails again; once it is back, the engine starts and registers at the registrar.
    void failedStartIsToldAndTriedAgainAtANetworkChange_data()
    {
        QTest::addColumn<QByteArray>("function");
        QTest::newRow("when the stack is made") << QByteArray("belle_sip_listener_create_from_callbacks");
        QTest::newRow("in the start's proof") << QByteArray("poll");
    }
    void failedStartIsToldAndTriedAgainAtANetworkChange()
    {
        QFETCH(QByteArray, function);
        // The network-change debounce: 150 ms, not 3 s.
        SIPManager::setTimeScale(0.05);
        const auto restore = qScopeGuard([] { SIPManager::setTimeScale(1.0); });
        QVERIFY(server.start(QStringLiteral("server.xml")));
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        QSignalSpy registered(sip, &SIPManager::didRegister);
        const auto networkChanges = [] { KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification); };
        {
            const StackRebinding outOfReach(function.constData());
            QVERIFY(outOfReach.rebound() > 0);
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[SIPManager\\] Error (creating|starting) linphone core")));
            QVERIFY(!sip->addAccount(sipCredentials(server.port())));
            QVERIFY(failed.wait(5000));
            QCOMPARE(failed.last().first().toString(), kStartFailed);
            QCOMPARE(sip->registrationState(), 3);
            QVERIFY(!sip->ensureThreadRegistered());

            // Tried again at a network change, and failing again, says so again.
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[SIPManager\\] Error (creating|starting) linphone core")));
            QTest::qWait(200);
            networkChanges();
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 5000);
            QCOMPARE(failed.last().first().toString(), kStartFailed);
            QCOMPARE(sip->registrationState(), 3);
        }
        QVERIFY(server.messagesStartingWith(QStringLiteral("REGISTER")).isEmpty());
        QVERIFY(registered.isEmpty());
        // The stack is as it should be again: the next network change starts it, and it registers.
        QTest::qWait(200);
        networkChanges();
        QVERIFY(registered.wait(15000));
        QCOMPARE(sip->registrationState(), 2);
        QTRY_VERIFY(!server.messagesStartingWith(QStringLiteral("REGISTER")).isEmpty());
        QCOMPARE(failed.size(), 2);
    }

    // A failed start ends with the session: after a stop, a network change starts nothing.
    void stopEndsTheRetryOfAFailedStart()
    {
        SIPManager::setTimeScale(0.05);
        const auto restore = qScopeGuard([] { SIPManager::setTimeScale(1.0); });
        QVERIFY(server.start(QStringLiteral("server.xml")));
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        {
            const StackRebinding outOfReach("poll");
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[SIPManager\\] Error starting linphone core")));
            QVERIFY(!sip->addAccount(sipCredentials(server.port())));
            QVERIFY(failed.wait(5000));
        }
        sip->stop();
        QCOMPARE(sip->registrationState(), 0);
        QTest::qWait(200);
        KTLogCapture log;
        KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification);
        QTest::qWait(500);
        QVERIFY(!sip->ensureThreadRegistered());
        QVERIFY(!log.containsPart(QStringLiteral("[SIPManager] Starting the engine again")));
        QVERIFY(server.messagesStartingWith(QStringLiteral("REGISTER")).isEmpty());
        QCOMPARE(failed.size(), 1);
    }

private:
    static void *programBase()
    {
        Dl_info self{};
        dladdr(reinterpret_cast<void *>(&programBase), &self);
        return self.dli_fbase;
    }
};

QTEST_GUILESS_MAIN(tst_SipStackProof)
#include "tst_sipstackproof.moc"
