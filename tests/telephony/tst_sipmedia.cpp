#include "FarEndCore.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <linphone/core.h>

// Media seen from the far end: DTMF that arrived, SRTP taken or declined, the local conference.
class tst_SipMedia : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;

private Q_SLOTS:
    void initTestCase() { sip = headlessEngine(); }
    void cleanup() { sip->stop(); }

    void dtmfArrivesAndSrtpIsTaken()
    {
        FarEndCore far(true);
        QVERIFY(startFarEndAsServer(sip, far));
        const int id = placeCallWithMedia(sip, far, QStringLiteral("bob"));
        QVERIFY(id >= 0);
        QVERIFY(far.callIsEncrypted());
        sip->sendDTMF(id, QStringLiteral("12#"));
        QTRY_COMPARE_WITH_TIMEOUT(far.receivedDtmf(), QStringLiteral("12#"), 20000);
    }

    // Keypad presses come faster than the stack plays digits out (about 200 ms each).
    void fastKeypadDigitsAllArriveInOrder()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        const int id = placeCallWithMedia(sip, far, QStringLiteral("ivr"));
        QVERIFY(id >= 0);
        for (const QString &digit : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("#"),
                                     QStringLiteral("4")}) {
            sip->sendDTMF(id, digit);
            QTest::qWait(50);
        }
        QTRY_COMPARE_WITH_TIMEOUT(far.receivedDtmf(), QStringLiteral("123#4"), 20000);
        QTest::qWait(500);
        QCOMPARE(far.receivedDtmf(), QStringLiteral("123#4"));
    }

    // Digits still queued when a call ends are dropped, never sent on the next call.
    void queuedDigitsDieWithTheirCall()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        const int id = placeCallWithMedia(sip, far, QStringLiteral("ivr"));
        QVERIFY(id >= 0);
        for (const QChar digit : QStringLiteral("1234567890"))
            sip->sendDTMF(id, QString(digit));
        QTest::qWait(300);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QTest::qWait(500);
        const QString sent = far.receivedDtmf();
        QVERIFY2(sent.size() < 10 && QStringLiteral("1234567890").startsWith(sent), qPrintable(sent));

        far.clearReceivedDtmf();
        const int next = placeCallWithMedia(sip, far, QStringLiteral("ivr"));
        QCOMPARE(next, id); // the same call id again
        QTest::qWait(1500);
        QCOMPARE(far.receivedDtmf(), QString());
        sip->sendDTMF(next, QStringLiteral("*"));
        QTRY_COMPARE_WITH_TIMEOUT(far.receivedDtmf(), QStringLiteral("*"), 20000);
    }

    void plainPeerStillGetsACall()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        QSignalSpy media(sip, &SIPManager::mediaActive);
        const int id = placeCallWithMedia(sip, far, QStringLiteral("carol"));
        QVERIFY(id >= 0);
        QVERIFY(!far.callIsEncrypted());
        QTRY_VERIFY(!media.isEmpty());
        QCOMPARE(media.last().first().value<SIPCallInfo>().callId, id);
        // The far end hangs up: the call leaves the map.
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        far.hangup();
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QCOMPARE(sip->callCount(), 0);
    }

    void conferenceOfTwoCallsAndItsEnd()
    {
        SippProcess server;
        QVERIFY(startAndRegister(sip, server));
        const int first = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(first >= 0);
        const int second = placeConnectedCall(sip, QStringLiteral("2001"));
        QVERIFY(second >= 0);
        QCOMPARE(sip->callInfo(first).state, int(SIPCallInfo::OnHold));
        // Let the offer/answer exchanges of both calls settle.
        QTest::qWait(1000);
        const qsizetype invitesBefore = server.messagesStartingWith(QStringLiteral("INVITE")).size();

        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        QVERIFY(sip->conferenceCalls());
        const QList<SIPCallInfo> members = updated.last().first().value<QList<SIPCallInfo>>();
        QCOMPARE(members.size(), 2);
        for (const SIPCallInfo &c : members) {
            QVERIFY(c.inConference);
            QCOMPARE(c.state, int(SIPCallInfo::Connected));
        }
        // The held call is taken off hold by a re-INVITE that no longer says sendonly.
        QTRY_VERIFY_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("INVITE")).size() > invitesBefore, 20000);
        const QString rejoin = server.messagesStartingWith(QStringLiteral("INVITE")).last();
        QVERIFY2(!rejoin.contains(QLatin1String("a=sendonly")), qPrintable(rejoin));
        QTest::qWait(500);
        QVERIFY(sip->callInfo(first).inConference);
        QVERIFY(!sip->callInfo(first).isOnHold);

        // One member hangs up: the other is left alone and no longer in a conference.
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(second);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QCOMPARE(sip->callCount(), 1);
        QVERIFY(!sip->callInfo(first).inConference);
    }
};

QTEST_GUILESS_MAIN(tst_SipMedia)
#include "tst_sipmedia.moc"
