// Holding the phone call for video against a real SIP far end: the controller signed in at the
// stand-in (account and video services), registered at a sipp exchange. Accepting a video ring
// while a phone call is connected sends the exchange a hold offer (a=sendonly) before the room is
// joined; a call the user already held is not offered again.
#include "AppDelegate.h"
#include "KTAppTestWorld.h"
#include "KTSettings.h"
#include "KTVideoCallManager.h"
#include "KTVideoSignalingManager.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"
#include "VideoTestSupport.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

class tst_AppVideoHold : public QObject
{
    Q_OBJECT
    VideoStandIn standIn;
    SippProcess exchange;
    AppDelegate *delegate = nullptr;

    static SIPManager *sip() { return SIPManager::instance(); }
    int invitesWith(const QString &part) const
    {
        int n = 0;
        for (const QString &invite : exchange.messagesStartingWith(QStringLiteral("INVITE")))
            n += invite.contains(part) ? 1 : 0;
        return n;
    }
    // The INVITE transactions (CSeq numbers) of one dialog: a retransmission on a loaded machine,
    // or a late one of an earlier test's call, is no new offer.
    QSet<QString> inviteTransactions(const QString &callIdHeader) const
    {
        static const QRegularExpression callId(QStringLiteral("(?im)^(?:Call-ID|i):\\s*(\\S+)"));
        static const QRegularExpression cseq(QStringLiteral("(?im)^CSeq:\\s*(\\d+)\\s+INVITE"));
        QSet<QString> transactions;
        for (const QString &invite : exchange.messagesStartingWith(QStringLiteral("INVITE")))
            if (callId.match(invite).captured(1) == callIdHeader)
                transactions.insert(cseq.match(invite).captured(1));
        return transactions;
    }
    int placeConnectedCall()
    {
        QSignalSpy states(sip(), &SIPManager::callStateChanged);
        delegate->placeCallToNumber(QStringLiteral("2000"), true);
        if (!waitForCallState(states, SIPCallInfo::Connected))
            return -1;
        return sip()->activeCall().callId;
    }
    // Ann rings us; true once the ring panel is up.
    bool ringFromAnn(VideoPeer &ann)
    {
        const QString room = ann.request("create-room", {{"toHandles", QStringList{"me"}}}).value("room").toString();
        ann.request("join", {{"room", room}});
        ann.request("invite", {{"room", room}, {"toHandles", QStringList{"me"}}});
        return QTest::qWaitFor([&] { return delegate->ringPanelWidget() != nullptr; }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(standIn, {"account", "realtime", "video"}), qPrintable(standIn.lastError()));
        QVERIFY(exchange.start(QStringLiteral("pbx.xml"), {QStringLiteral("-timeout"), QStringLiteral("600s")}));
        QVERIFY(KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(exchange.port())));
        const QJsonObject users{{KTAppTest::kToken, QJsonObject{{"handle", "me"}, {"displayName", "Me Myself"}}},
                                {"video-key-ann", QJsonObject{{"handle", "ann"}, {"displayName", "Ann Lee"}}}};
        QVERIFY(standIn.setUsers(users));
        // The call's page asks a STUN server on this machine, never the program's public default.
        KTSettings::setValue("KTVideoStunServer", "stun:127.0.0.1:9");
        SIPLinphoneBackend::setUseSoundFiles(true);
        AppDelegate::setTimeScale(0.1);
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));
        delegate = new AppDelegate;
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(delegate->isSessionActive(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sip()->registrationState(), 2, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(KTVideoSignalingManager::instance()->registrationState(), 2, 15000);
    }

    void cleanup()
    {
        KTVideoCallManager *manager = KTVideoCallManager::instance();
        if (manager->isInRoom() || manager->isJoining())
            manager->leaveRoom();
        for (const SIPCallInfo &call : sip()->calls())
            sip()->hangupCall(call.callId);
        QVERIFY(QTest::qWaitFor([] { return sip()->calls().isEmpty(); }, 20000));
        QTest::qWait(200);
    }

    void cleanupTestCase()
    {
        delete delegate;
        sip()->stop();
        KTSocketIOClient::disconnectAll();
    }

    void acceptingARingHoldsTheConnectedCall()
    {
        const int id = placeConnectedCall();
        QVERIFY(id >= 0);
        const int holdsBefore = invitesWith(QStringLiteral("a=sendonly"));
        VideoPeer ann(QStringLiteral("video-key-ann"));
        QVERIFY(ann.start());
        QVERIFY(ringFromAnn(ann));
        QCOMPARE(invitesWith(QStringLiteral("a=sendonly")), holdsBefore);
        delegate->acceptVideoRing(false);
        QTRY_VERIFY_WITH_TIMEOUT(invitesWith(QStringLiteral("a=sendonly")) > holdsBefore, 10000);
        QTRY_VERIFY(sip()->callInfo(id).isOnHold);
        QCOMPARE(ann.next(QStringLiteral("invite-response")).value("accept").toBool(), true);
    }

    void aHeldCallIsNotOfferedAgain()
    {
        const qsizetype start = exchange.messages().size();
        const int id = placeConnectedCall();
        QVERIFY(id >= 0);
        sip()->holdCall(id);
        QTRY_VERIFY(sip()->callInfo(id).isOnHold);
        // This call's own hold offer: the earlier test's call left one in the exchange's log too, and
        // this one may reach the log after the call already reads as held.
        static const QRegularExpression callIdLine(QStringLiteral("(?im)^(?:Call-ID|i):\\s*(\\S+)"));
        QString dialog;
        const auto holdOfferDialog = [&] {
            for (const QString &message : exchange.messages().mid(start)) {
                // The log's line about the message, then the message.
                const QString header = message.section(u'\n', 0, 0);
                const QString body = message.section(u'\n', 1).trimmed();
                if (header.contains(QLatin1String("received")) && body.startsWith(QLatin1String("INVITE"))
                    && body.contains(QLatin1String("a=sendonly")))
                    dialog = callIdLine.match(body).captured(1);
            }
            return !dialog.isEmpty();
        };
        QVERIFY(QTest::qWaitFor(holdOfferDialog, 10000));
        const QSet<QString> invites = inviteTransactions(dialog);
        VideoPeer ann(QStringLiteral("video-key-ann"));
        QVERIFY(ann.start());
        QVERIFY(ringFromAnn(ann));
        delegate->acceptVideoRing(false);
        QVERIFY(KTVideoCallManager::instance()->isJoining() || KTVideoCallManager::instance()->isInRoom());
        QTest::qWait(1000);
        QCOMPARE(inviteTransactions(dialog), invites);
        QVERIFY(sip()->callInfo(id).isOnHold);
    }
};

QTEST_MAIN(tst_AppVideoHold)
#include "tst_appvideohold.moc"
