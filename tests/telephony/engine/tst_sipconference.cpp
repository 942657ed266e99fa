#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// The local conference against three real far ends (one sipp peer answering every call):
// holding a member, the conference of one that is left, resuming.
class tst_SipConference : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    SippProcess server;

    // The SDP direction of the last INVITE (initial or re-INVITE) the far end `user` received.
    QString direction(const QString &user) const
    {
        static const QRegularExpression callIdHeader(QStringLiteral("(?m)^Call-ID:\\s*(\\S+)"));
        static const QRegularExpression sdpDirection(QStringLiteral("a=(sendrecv|sendonly|recvonly|inactive)"));
        QString callId;
        QString last;
        for (const QString &invite : server.messagesStartingWith(QStringLiteral("INVITE"))) {
            const QString id = callIdHeader.match(invite).captured(1);
            if (callId.isEmpty() && invite.startsWith(QStringLiteral("INVITE sip:%1@").arg(user)))
                callId = id;
            if (!callId.isEmpty() && id == callId)
                last = invite;
        }
        if (last.isEmpty())
            return {};
        const QRegularExpressionMatch m = sdpDirection.match(last);
        return m.hasMatch() ? m.captured(1) : QStringLiteral("sendrecv");
    }

    static int reportsFor(const QSignalSpy &spy, int callId)
    {
        int n = 0;
        for (const auto &args : spy)
            n += args.first().value<SIPCallInfo>().callId == callId ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase() { sip = headlessEngine(); }
    void init() { QVERIFY(startAndRegister(sip, server)); }
    void cleanup()
    {
        sip->stop();
        server.stop();
    }

    void holdingMembersAndResuming()
    {
        const int a = placeConnectedCall(sip, QStringLiteral("2000"));
        const int b = placeConnectedCall(sip, QStringLiteral("2001"));
        const int c = placeConnectedCall(sip, QStringLiteral("2002"));
        QVERIFY(a >= 0 && b >= 0 && c >= 0);
        QCOMPARE(sip->callInfo(a).state, int(SIPCallInfo::OnHold));
        QCOMPARE(sip->callInfo(b).state, int(SIPCallInfo::OnHold));
        QTRY_COMPARE_WITH_TIMEOUT(direction(QStringLiteral("2001")), QStringLiteral("sendonly"), 20000);
        QTest::qWait(800);

        // All three in one conference, each far end sent an active offer again.
        QVERIFY(sip->conferenceCalls());
        for (int id : {a, b, c}) {
            QVERIFY(sip->callInfo(id).inConference);
            QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::Connected));
        }
        QTRY_COMPARE_WITH_TIMEOUT(direction(QStringLiteral("2000")), QStringLiteral("sendrecv"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(direction(QStringLiteral("2001")), QStringLiteral("sendrecv"), 20000);
        QTest::qWait(1000);
        for (int id : {a, b, c}) {
            QVERIFY(sip->callInfo(id).inConference);
            QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::Connected));
        }

        // Holding a member takes it out and holds it; the other two stay in the conference.
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->holdCall(b);
        QCOMPARE(sip->callInfo(b).state, int(SIPCallInfo::OnHold));
        QVERIFY(sip->callInfo(b).isOnHold);
        QVERIFY(!sip->callInfo(b).inConference);
        QTRY_COMPARE_WITH_TIMEOUT(direction(QStringLiteral("2001")), QStringLiteral("sendonly"), 20000);
        QTest::qWait(1000);
        QCOMPARE(sip->callInfo(b).state, int(SIPCallInfo::OnHold));
        QVERIFY(sip->callInfo(a).inConference);
        QVERIFY(sip->callInfo(c).inConference);
        QCOMPARE(sip->callInfo(a).state, int(SIPCallInfo::Connected));
        QCOMPARE(sip->callInfo(c).state, int(SIPCallInfo::Connected));
        QCOMPARE(reportsFor(states, b), 1);
        QCOMPARE(reportsFor(states, a) + reportsFor(states, c), 0);

        // Holding another leaves one member: no conference any more, still connected.
        states.clear();
        sip->holdCall(a);
        QCOMPARE(sip->callInfo(a).state, int(SIPCallInfo::OnHold));
        QVERIFY(!sip->callInfo(c).inConference);
        QTRY_COMPARE_WITH_TIMEOUT(direction(QStringLiteral("2000")), QStringLiteral("sendonly"), 20000);
        QTest::qWait(1000);
        QCOMPARE(sip->callInfo(a).state, int(SIPCallInfo::OnHold));
        QCOMPARE(sip->callInfo(c).state, int(SIPCallInfo::Connected));
        QVERIFY(!sip->callInfo(c).inConference);
        QCOMPARE(direction(QStringLiteral("2002")), QStringLiteral("sendrecv"));
        QCOMPARE(reportsFor(states, a), 1);

        // Resuming a held member: the connected call is held first, the member gets its call back.
        states.clear();
        sip->resumeCall(b);
        QCOMPARE(sip->callInfo(b).state, int(SIPCallInfo::Connected));
        QCOMPARE(sip->callInfo(c).state, int(SIPCallInfo::OnHold));
        QCOMPARE(sip->activeCall().callId, b);
        QTRY_COMPARE_WITH_TIMEOUT(direction(QStringLiteral("2001")), QStringLiteral("sendrecv"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(direction(QStringLiteral("2002")), QStringLiteral("sendonly"), 20000);
        QTest::qWait(1000);
        QCOMPARE(sip->callInfo(b).state, int(SIPCallInfo::Connected));
        QVERIFY(!sip->callInfo(b).isOnHold);
        QCOMPARE(reportsFor(states, b), 1);
        QCOMPARE(reportsFor(states, c), 1);

        // A new conference after the first one dissolved takes the held calls in again.
        QVERIFY(sip->conferenceCalls());
        QTRY_COMPARE_WITH_TIMEOUT(direction(QStringLiteral("2000")), QStringLiteral("sendrecv"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(direction(QStringLiteral("2002")), QStringLiteral("sendrecv"), 20000);
        QTest::qWait(1000);
        for (int id : {a, b, c}) {
            QVERIFY(sip->callInfo(id).inConference);
            QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::Connected));
        }

        // A member that hangs up leaves the other two in the conference.
        states.clear();
        sip->hangupCall(a);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QTest::qWait(500);
        QVERIFY(sip->callInfo(b).inConference);
        QVERIFY(sip->callInfo(c).inConference);

        // And the toggle works on a member like on any call.
        sip->toggleHold(b);
        QTRY_COMPARE_WITH_TIMEOUT(direction(QStringLiteral("2001")), QStringLiteral("sendonly"), 20000);
        QCOMPARE(sip->callInfo(b).state, int(SIPCallInfo::OnHold));
        QVERIFY(!sip->callInfo(c).inConference);
        QTest::qWait(800);
        QCOMPARE(sip->callInfo(c).state, int(SIPCallInfo::Connected));
        QCOMPARE(direction(QStringLiteral("2002")), QStringLiteral("sendrecv"));
    }
};

QTEST_GUILESS_MAIN(tst_SipConference)
#include "tst_sipconference.moc"
