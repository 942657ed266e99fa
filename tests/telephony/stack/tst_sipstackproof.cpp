#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SIPStackCorrections.h"
#include "SipTestUtil.h"
#include "SippProcess.h"
#include "StackRebinding.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <dlfcn.h>

// The engine starts only where each of its corrections to the SIP stack is in force: where the
// stack's own calls reach it. Each correction in turn is put out of the stack's reach, as a
// program linked without its export, or a stack built with -Bsymbolic-functions, puts it (the
// libraries' call slots for it point at their own definition): the engine then refuses to start,
// registers nowhere and names the correction; back in reach, it starts and registers.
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
            QVERIFY(!sip->addAccount(sipCredentials(server.port())));
            QCOMPARE(sip->registrationState(), 0);
            QVERIFY(server.messagesStartingWith(QStringLiteral("REGISTER")).isEmpty());
        }
        server.stop();
        QVERIFY(startAndRegister(sip, server));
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
