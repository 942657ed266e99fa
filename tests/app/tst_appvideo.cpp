// The controller's video wiring against the stand-in's video, chat and contacts services, a test
// notification server and a scripted SIP stack: sign-in brings video signaling up without the web
// engine, the ring (panel, notification, answers, busy, cancel, time-out), replies through chat,
// calls to one handle, call-backs, holding the phone call before a join, stepping aside for phone
// calls, full screen, the hooks, and sign-out during a ring. Other people are plain real-time
// clients of the video service.
#include "AppDelegate.h"
#include "ChatViewController.h"
#include "ContactManager.h"
#include "KTAppScriptedPhone.h"
#include "KTCircleButton.h"
#include "KTLoginManager_p.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"
#include "KTTestDesktopServices.h"
#include "KTVideoCallManager.h"
#include "KTVideoPeopleHooks.h"
#include "KTVideoSignalingManager.h"
#include "KTVideoViewController.h"
#include "PreferencesViewController.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>

namespace {
// Uuid of the one conversation that seedServices puts into the chat account. Bob takes no part in
// it, which is what replyCreatesTheConversation relies on.
const QString kAnnConversation = QStringLiteral("C-ann");
// The event log is queried with this port, so only what the chat clients sent over that port is
// read back.
constexpr int kChatPort = 3003;

// Picks the entry of the next pop-up menu that opens (the reply menu runs modally).
void chooseInNextMenu(const QString &text)
{
    // Call this before the click that opens the menu: the menu's modal loop keeps that click from
    // returning, and the timer fires inside the loop. The timer has no parent and frees itself
    // once it has found its entry.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, text] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // The cast gives null while no pop-up is open or when the open one is not a menu; the next
        // tick, 20 ms later, looks again.
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            // An empty text accepts the first real entry. That only proves the menu is filled,
            // since the key sent below is then Escape and nothing is chosen.
            if (action->text() == text || (text.isEmpty() && !action->isSeparator())) {
                // This lambda runs from the timer's own signal, so the timer is released through
                // the event loop instead of being deleted here.
                poll->deleteLater();
                menu->setActiveAction(action);
                // Return triggers the action made active just above, so the menu closes as it
                // would for a user's choice. Escape closes it with no choice.
                QTest::keyClick(menu, text.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
                return;
            }
        }
    });
    poll->start(20);
}

// Answers the next text dialog: types `text` and accepts, or cancels when `accept` is false.
void answerNextInputDialog(const QString &text, bool accept, QString *label = nullptr)
{
    // Same pattern as the menu helper, to be armed before the dialog opens. When label is given it
    // is written from the timer, so the variable behind it must live until the dialog has been
    // answered.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, text, accept, label] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QInputDialog *>(w);
            // A dialog that was closed but not yet destroyed is still a top-level widget, so
            // hidden ones are passed over.
            if (!dialog || !dialog->isVisible())
                continue;
            poll->deleteLater();
            if (label)
                *label = dialog->labelText();
            // The text is set on the cancel path too, so a reply that is sent in spite of the
            // cancel would show up in the chat log.
            dialog->setTextValue(text);
            accept ? dialog->accept() : dialog->reject();
            return;
        }
    });
    poll->start(20);
}
} // namespace

class tst_AppVideo : public QObject
{
    Q_OBJECT
    VideoStandIn standIn;
    KTTestNotificationServer notifications;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;
    // Handed to launchSignedIn together with the delegate and set back to false whenever init
    // makes a new delegate.
    bool launched = false;

    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }
    static KTVideoCallManager *manager() { return KTVideoCallManager::instance(); }

    // annName changes Ann's name in the video service only. Her chat and contacts entries stay Ann
    // Lee, so a test can tell which source a shown name came from.
    bool seedServices(const QString &annName = QStringLiteral("Ann Lee"))
    {
        // The keys are the tokens that clients connect with. Two of them carry the handle me, so a
        // peer using video-key-me2 acts as a second device of the signed-in user.
        const QJsonObject users{{KTAppTest::kToken, QJsonObject{{"handle", "me"}, {"displayName", "Me Myself"}}},
                                {"video-key-ann", QJsonObject{{"handle", "ann"}, {"displayName", annName}}},
                                {"video-key-bob", QJsonObject{{"handle", "bob"}, {"displayName", "Bob Stone"}}},
                                {"video-key-me2", QJsonObject{{"handle", "me"}, {"displayName", "Me Myself"}}}};
        const bool usersSet = standIn.setUsers(users);
        // The handle ann is the link between the video caller and this chat participant, user 9.
        // User 55 is ourselves, the same id that the chat key below maps to.
        const QJsonObject ann{{"user_id", 9}, {"contact_name", "Ann Lee"}, {"userid_handle", "ann"}, {"is_read", true}};
        const QJsonObject me{{"user_id", 55}, {"is_read", true}};
        // Ann has a conversation with us; Bob is only in the chat directory.
        const QJsonObject conversation{{"uuid", kAnnConversation},
                                       {"open", true},
                                       {"participants", QJsonArray{ann, me}},
                                       {"messages", QJsonArray{}}};
        // Id 103 is what replyCreatesTheConversation expects as the recipient of the new
        // conversation.
        const QJsonObject bob{{"type", "keltrano_user"}, {"user_id", 103}, {"id", 103}, {"handle", "bob"},
                              {"system_name", "bob"}, {"firstname", "Bob"}, {"filtername", "Bob Stone @bob"}};
        const QJsonObject acme{{"conversations", QJsonArray{conversation}}, {"directory", QJsonArray{bob}}};
        // False when either service refuses its data, so callers wrap the call in QVERIFY. In the
        // contacts, K-2 has an organization but no personal name and no handle, and two numbers,
        // which the hooks test uses to check the fallbacks.
        return usersSet
            && standIn.setState(QJsonObject{
                {"chat", QJsonObject{{"keys", QJsonObject{{KTAppTest::kToken, QJsonObject{{"account", "acme"}, {"userId", 55}}}}},
                                     {"accounts", QJsonObject{{"acme", acme}}}}},
                {"contacts",
                 QJsonObject{{"accounts",
                              QJsonObject{{"uuid-7",
                                           QJsonObject{{"contacts",
                                                        QJsonArray{QJsonObject{{"uuid", "K-1"}, {"firstname", "Ann"},
                                                                               {"lastname", "Lee"}, {"email", "ann@acme.test"},
                                                                               {"user_handle", "ann"},
                                                                               {"phone_numbers", QJsonArray{"5550100199"}}},
                                                                   QJsonObject{{"uuid", "K-2"}, {"organization", "Acme Depot"},
                                                                               {"phone_numbers", QJsonArray{"5550100200", "5550100201"}}}}},
                                                       {"groups", QJsonArray{}}}}}}}}});
    }

    // Signed in, the phone registered and video signaling registered for this sign-in (the state
    // of the one before may still read registered for a moment).
    bool signIn()
    {
        // The spy is set up before the launch, so a registration that completes while the phone is
        // still registering is not missed.
        QSignalSpy registered(KTVideoSignalingManager::instance(), &KTVideoSignalingManager::didRegister);
        // The steps run in this order and stop at the first failure: launch signed in, register
        // the phone, then wait up to 15 s for a fresh didRegister. The state is read last, when it
        // can only belong to this sign-in.
        return KTAppScriptedPhone::launchSignedIn(standIn, delegate, KTAppTest::sipProfile(5060), launched)
            && phone.registerPhone() && QTest::qWaitFor([&] { return !registered.isEmpty(); }, 15000)
            && KTVideoSignalingManager::instance()->registrationState() == 2;
    }

    // Ann rings us from a room she is in; the room id.
    static QString ringFrom(VideoPeer &caller, const QString &callee = QStringLiteral("me"))
    {
        // The room must exist before it can be joined, and the caller joins before inviting so
        // that she is inside while it rings. This returns once the requests are made, not when the
        // app shows the ring, so tests wait for the panel themselves.
        const QString room = caller.request("create-room", {{"toHandles", QStringList{callee}}}).value("room").toString();
        caller.request("join", {{"room", room}});
        caller.request("invite", {{"room", room}, {"toHandles", QStringList{callee}}});
        return room;
    }
    // Tests pick buttons by index: 0 declines with a message, 1 declines, 2 accepts without
    // camera, 3 accepts. ringAndDeclineFromNotification pins that order through the tool tips.
    static QList<KTCircleButton *> ringButtons(QWidget *panel)
    {
        return panel->findChildren<KTCircleButton *>(QString(), Qt::FindDirectChildrenOnly);
    }
    // Reads what reached the chat service instead of what the app believes it sent, in log order.
    // Events other than add_message are skipped.
    QStringList chatTexts()
    {
        QStringList texts;
        const QJsonArray log = QJsonDocument::fromJson(
                                   standIn.control("GET", QStringLiteral("/realtime/log?port=%1&type=event").arg(kChatPort)))
                                   .array();
        for (const QJsonValue &e : log) {
            if (e["event"].toString() == QLatin1String("add_message"))
                texts << e["args"].toArray().at(0)["text"].toString();
        }
        return texts;
    }
    int videoRequests(const QString &event) { return int(standIn.sent(event).size()); }
    // A phone call of the scripted stack in the given phase; its id.
    int phoneCall(SIPCallPhase phase)
    {
        // Stays -1 when an outgoing call does not show up within 3 s; joiningHoldsPhoneCall checks
        // for that.
        int id = -1;
        if (phase == SIPCallPhase::Incoming) {
            // The counter is not reset between tests, so incoming ids run 901, 902 and so on
            // without a repeat in the whole run.
            id = 900 + ++incomingCalls;
            phone.backend->events()->callStateChanged(id, SIPCallPhase::Incoming, 0,
                                                      QStringLiteral("<sip:5550100300@pbx.example>"));
        } else {
            // The ids known before dialing are noted, and the call whose id is not among them is
            // the new one. This works even when other calls are still listed.
            QSet<int> before;
            for (const SIPCallInfo &call : SIPManager::instance()->calls())
                before.insert(call.callId);
            SIPManager::instance()->makeCall(QStringLiteral("5550100300"));
            const bool made = QTest::qWaitFor(
                [&] {
                    for (const SIPCallInfo &call : SIPManager::instance()->calls()) {
                        if (!before.contains(call.callId))
                            id = call.callId;
                    }
                    return id >= 0;
                },
                3000);
            if (!made)
                return -1;
            // The placed call is moved to the wanted phase by reporting it from the stack's side,
            // just as a real stack would announce progress.
            phone.backend->events()->callStateChanged(id, phase, 0, QStringLiteral("<sip:5550100300@pbx.example>"));
        }
        return id;
    }
    // Number of incoming calls made so far by phoneCall, the source of their ids.
    int incomingCalls = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(notifications.start());
        QVERIFY2(KTAccountStandIn::start(standIn, {"account", "realtime", "chat", "chatpeople", "contacts", "video"}),
                 qPrintable(standIn.lastError()));
        // The timings in the tests below rest on this factor. With 0.1, the 1.5 s before the video
        // comes back after a phone call shrink to 150 ms.
        AppDelegate::setTimeScale(0.1);
        ChatViewController::setTimeScaleForTesting(0.15);
        ContactManager::setTimeScale(0.1);
        KTLoginManager::Private::requestTimeoutScale = 0.3;
    }

    void init()
    {
        KTAppTest::signOutAndStopSIP();
        KTSocketIOClient::disconnectAll();
        phone.forgetStack();
        // Lets the event loop run for a moment, so that queued disconnects and deletions are done
        // before the reset.
        QTest::qWait(20);
        QVERIFY(standIn.reset());
        standIn.clearLog();
        // Seeding has to follow the reset, so that the test finds exactly these users,
        // conversations and contacts.
        QVERIFY(seedServices());
        // The settings are emptied before the delegate is made, so it starts from the defaults and
        // not from what an earlier test stored.
        KTSettings::store()->clear();
        notifications.clear();
        delegate = new AppDelegate;
        launched = false;
    }

    void cleanup()
    {
        // The call manager is a single shared instance that outlives the delegate. A room left
        // open here would still be open when the next test begins.
        if (manager()->isInRoom() || manager()->isJoining())
            manager()->leaveRoom();
        // Some tests set this flag by hand without a real room, so it is also cleared by hand.
        KTVideoCallManagerTestAccess::d(manager())->inRoom = false;
        // The registry is shared as well. Dropping the video screen makes the next test build its
        // own, which signInRegistersWithoutScreen needs for its first check.
        KTSurfaceRegistry::instance()->discardSurface(QStringLiteral("videohub"));
        KTAppScriptedPhone::tearDown(delegate);
        QVERIFY(standIn.reset());
    }

    // Signed in: video signaling is registered, but neither the video screen nor the web engine
    // exists; showing the surface makes the screen, once.
    void signInRegistersWithoutScreen()
    {
        QVERIFY(signIn());
        QVERIFY(!KTSurfaceRegistry::instance()->hasController(QStringLiteral("videohub")));
        // Page and profile are both checked, because either of them would mean that the web engine
        // had been brought up.
        QVERIFY(!KTVideoCallManagerTestAccess::d(manager())->enginePage);
        QVERIFY(!KTVideoCallManagerTestAccess::d(manager())->engineProfile);
        delegate->showShellSurface(QStringLiteral("videohub"));
        QWidget *screen = delegate->screenForSurface(QStringLiteral("videohub"));
        QVERIFY(qobject_cast<KTVideoViewController *>(screen));
        // Showing the surface a second time must give back the same widget, so the pointers are
        // compared.
        delegate->showShellSurface(QStringLiteral("videohub"));
        QCOMPARE(delegate->screenForSurface(QStringLiteral("videohub")), screen);
    }

    // The ring: panel, notification, a second caller answered busy, the notification's Decline.
    void ringAndDeclineFromNotification()
    {
        QVERIFY(signIn());
        VideoPeer ann(QStringLiteral("video-key-ann"));
        VideoPeer bob(QStringLiteral("video-key-bob"));
        // Both callers are online before the first ring, so Bob's invitation meets an app that is
        // already ringing.
        QVERIFY(ann.start() && bob.start());
        const QString room = ringFrom(ann);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->ringPanelWidget(), 10000);
        QWidget *panel = delegate->ringPanelWidget();
        QCOMPARE(panel->size(), QSize(384, 76));
        QCOMPARE(panel->findChild<QLabel *>("ringTitle")->text(), QStringLiteral("Ann Lee"));
        QStringList tips;
        for (KTCircleButton *b : ringButtons(panel))
            tips << b->toolTip();
        QCOMPARE(tips, (QStringList{"Decline with a Message", "Decline", "Accept Without Camera", "Accept"}));
        QTRY_VERIFY(!notifications.calls().isEmpty());
        const KTTestNotificationServer::Call posted = notifications.calls().last();
        QCOMPARE(posted.summary, QStringLiteral("Incoming video call"));
        QCOMPARE(posted.body, QStringLiteral("Ann Lee is calling (Keltrano Video)"));
        QVERIFY(posted.actions.contains("accept") && posted.actions.contains("decline"));
        // In the desktop notification standard urgency 2 is critical, and a timeout of 0 means
        // that the notification does not expire by itself. Together they keep it up for as long as
        // the ring lasts.
        QCOMPARE(posted.hints.value("urgency").toInt(), 2);
        QCOMPARE(posted.timeout, 0);

        // A second caller while the first rings: busy, and the panel stays Ann's.
        const QString second = ringFrom(bob);
        // Bob is answered without any action by the user. The reason busy is what tells this apart
        // from a real decline, which carries no reason.
        const QVariantMap busy = bob.next(QStringLiteral("invite-response"));
        QCOMPARE(busy.value("accept").toBool(), false);
        QCOMPARE(busy.value("reason").toString(), QStringLiteral("busy"));
        QCOMPARE(delegate->ringingRoom(), room);
        // Makes sure the check above compared two different rooms.
        QVERIFY(second != room);
        // The ringing room's invitation pushed again is not a second caller.
        const QJsonObject again{{"room", room}, {"fromHandle", "ann"}, {"fromName", "Ann Lee"}, {"participants", QJsonArray{}}};
        QVERIFY(standIn.push(QStringLiteral("incoming-call"), QJsonDocument(QJsonArray{again}).toJson()));
        // Nothing is expected to happen, so there is no event to wait for; the pause gives a wrong
        // reaction time to show.
        QTest::qWait(500);
        QCOMPARE(delegate->ringingRoom(), room);
        // Ann must not have been answered by now. A repeated invitation taken for a second caller
        // would have sent her a busy.
        QVERIFY(std::none_of(ann.events.cbegin(), ann.events.cend(),
                             [](const auto &e) { return e.first == QLatin1String("invite-response"); }));

        // The notification's Decline declines the ringing call.
        uint issued = 0;
        // Only a call with replacesId 0 asks for a new notification; others update an existing
        // one. With one new and two updates the sum is 1, which is the id as the server numbers
        // new notifications from 1.
        for (const auto &c : notifications.calls())
            issued += c.replacesId == 0 ? 1 : 0;
        notifications.emitActionInvoked(issued, QStringLiteral("decline"));
        const QVariantMap answer = ann.next(QStringLiteral("invite-response"));
        // A missing value would also read as false, so the key itself is checked before the answer
        // is compared.
        QVERIFY(answer.contains("accept"));
        QCOMPARE(answer.value("accept").toBool(), false);
        QVERIFY(!answer.contains("reason"));
        QTRY_VERIFY(!delegate->ringPanelWidget());
        QTRY_VERIFY(!notifications.closeRequests().isEmpty());
    }

    // A name that looks like markup is shown as it is; the caller's cancel ends the ring with no
    // answer; the caller's ring from another device of ours hides the reply button.
    void ringCancelledAndPlainName()
    {
        // Seeds again before the sign-in, this time with a display name made of markup. The
        // contacts entry still says Ann Lee, so the title must come from the video service's name.
        QVERIFY(seedServices(QStringLiteral("<b>x</b>")));
        QVERIFY(signIn());
        VideoPeer ann(QStringLiteral("video-key-ann"));
        QVERIFY(ann.start());
        const QString room = ringFrom(ann);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->ringPanelWidget(), 10000);
        auto *title = delegate->ringPanelWidget()->findChild<QLabel *>("ringTitle");
        QCOMPARE(title->text(), QStringLiteral("<b>x</b>"));
        // The text alone would match even if the label detected rich text and drew a bold x. The
        // plain format is what keeps the tags visible.
        QCOMPARE(title->textFormat(), Qt::PlainText);
        // isVisibleTo asks about the button's own state within the panel and does not depend on
        // whether the panel's window is on screen.
        QVERIFY(ringButtons(delegate->ringPanelWidget()).at(0)->isVisibleTo(delegate->ringPanelWidget()));
        ann.request("cancel-invite", {{"room", room}, {"toHandle", "me"}});
        QTRY_VERIFY_WITH_TIMEOUT(!delegate->ringPanelWidget(), 10000);
        QTRY_VERIFY(!notifications.closeRequests().isEmpty());
        // Gives a late answer time to arrive before the count of zero is trusted. The log was
        // cleared in init, so the count covers this test alone.
        QTest::qWait(300);
        QCOMPARE(videoRequests("invite-response"), 0);

        VideoPeer otherDevice(QStringLiteral("video-key-me2"));
        QVERIFY(otherDevice.start());
        // The caller has our own handle, and a reply would go to ourselves, so the reply button is
        // hidden while the others stay.
        ringFrom(otherDevice);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->ringPanelWidget(), 10000);
        QList<KTCircleButton *> buttons = ringButtons(delegate->ringPanelWidget());
        QVERIFY(!buttons.at(0)->isVisibleTo(delegate->ringPanelWidget()));
        // Pins the place of Decline when the reply button to its left is hidden.
        QCOMPARE(buttons.at(1)->geometry().topLeft(), QPoint(256, 22));
    }

    // Nobody answers: declined at the fifteenth tick; the signaling drop dismisses without answer.
    void ringTimesOutAndDrops()
    {
        QVERIFY(signIn());
        VideoPeer ann(QStringLiteral("video-key-ann"));
        QVERIFY(ann.start());
        ringFrom(ann);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->ringPanelWidget(), 10000);
        // A full ring is 15 x 200 = 3000 ms. The clock starts only when polling notices the panel,
        // so the lower bound of 2600 ms leaves 400 ms for that delay.
        QElapsedTimer clock;
        clock.start();
        // The 15 s are only the limit of the wait; the answer is due after about 3 s.
        const QVariantMap answer = ann.next(QStringLiteral("invite-response"), 15000);
        QVERIFY(answer.contains("accept"));
        QCOMPARE(answer.value("accept").toBool(), false);
        // 15 ticks of 200 ms (scaled): not before the fourteenth.
        QVERIFY2(clock.elapsed() >= 2600, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY(!delegate->ringPanelWidget());

        // The same caller can ring again after a time-out, which also shows that the finished ring
        // left nothing behind that blocks the next.
        ringFrom(ann);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->ringPanelWidget(), 10000);
        // The signal is emitted by hand, so its direct handlers have run when the statement ends.
        // That is why the panel is checked without waiting.
        Q_EMIT manager()->signalingDidDisconnect();
        QVERIFY(!delegate->ringPanelWidget());
    }

    // Replies: a canned one declines and arrives in Ann's conversation; a custom one is trimmed;
    // a blank or cancelled one sends nothing.
    void declineWithReplies()
    {
        QVERIFY(signIn());
        VideoPeer ann(QStringLiteral("video-key-ann"));
        QVERIFY(ann.start());

        ringFrom(ann);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->ringPanelWidget(), 10000);
        // Escaping the menu keeps the ring.
        chooseInNextMenu(QString());
        // The click returns only after the modal menu has closed, so the next line sees the state
        // after Escape.
        ringButtons(delegate->ringPanelWidget()).at(0)->click();
        QVERIFY(delegate->ringPanelWidget());
        // The text must equal the menu entry exactly, since the helper compares whole strings and
        // keeps polling when none matches.
        chooseInNextMenu(QStringLiteral("I'm on another call. I'll call you shortly."));
        ringButtons(delegate->ringPanelWidget()).at(0)->click();
        const QVariantMap declined = ann.next(QStringLiteral("invite-response"));
        QVERIFY(declined.contains("accept"));
        QCOMPARE(declined.value("accept").toBool(), false);
        QVERIFY(!delegate->ringPanelWidget());
        // The decline goes through the video service and the reply through chat, so the reply is
        // awaited on its own after the decline has been seen.
        QTRY_COMPARE_WITH_TIMEOUT(chatTexts(), QStringList{"I'm on another call. I'll call you shortly."}, 15000);

        struct Custom
        {
            QString typed;
            bool accept;
        };
        // Blank and accepted, typed but cancelled, and padded with spaces. All three decline the
        // call, but only the last may add a chat message, and it must arrive as On my way.
        for (const Custom &c : {Custom{"   ", true}, Custom{"Not now", false}, Custom{"  On my way  ", true}}) {
            ringFrom(ann);
            QTRY_VERIFY_WITH_TIMEOUT(delegate->ringPanelWidget(), 10000);
            QString label;
            chooseInNextMenu(QStringLiteral("Custom Message\u2026"));
            // Both helpers are armed before the click, because menu and dialog open one after the
            // other within it. The label is therefore filled in by the time the click returns.
            answerNextInputDialog(c.typed, c.accept, &label);
            ringButtons(delegate->ringPanelWidget()).at(0)->click();
            QCOMPARE(label, QStringLiteral("Sent to @ann in Chat, under the missed-call note."));
            const QVariantMap answer = ann.next(QStringLiteral("invite-response"));
            QVERIFY(answer.contains("accept"));
            QCOMPARE(answer.value("accept").toBool(), false);
        }
        // Two messages in all: the canned reply from before the loop and the trimmed one from its
        // last round.
        QTRY_COMPARE_WITH_TIMEOUT(chatTexts().size(), 2, 15000);
        // Leaves time for an unwanted message from the blank or the cancelled round, which would
        // make the list below longer.
        QTest::qWait(400);
        QCOMPARE(chatTexts(), (QStringList{"I'm on another call. I'll call you shortly.", "On my way"}));
    }

    // A reply to a caller without a conversation yet: the conversation is made once, in the
    // background, and the reply arrives in it.
    void replyCreatesTheConversation()
    {
        QVERIFY(signIn());
        VideoPeer bob(QStringLiteral("video-key-bob"));
        QVERIFY(bob.start());
        ringFrom(bob);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->ringPanelWidget(), 10000);
        chooseInNextMenu(QStringLiteral("Can't talk now \u2014 I'll call you back."));
        ringButtons(delegate->ringPanelWidget()).at(0)->click();
        // The text can arrive only after the conversation exists, so once it is here the log must
        // already hold the new_conversation event counted below.
        QTRY_COMPARE_WITH_TIMEOUT(chatTexts(), QStringList{"Can't talk now \u2014 I'll call you back."}, 15000);
        int created = 0;
        const QJsonArray log = QJsonDocument::fromJson(
                                   standIn.control("GET", QStringLiteral("/realtime/log?port=%1&type=event").arg(kChatPort)))
                                   .array();
        for (const QJsonValue &e : log) {
            if (e["event"].toString() == QLatin1String("new_conversation")) {
                ++created;
                // The conversation has to be addressed to Bob's directory id, not just to his
                // handle.
                QCOMPARE(e["args"].toArray().at(0)["to"].toArray().at(0)["user_id"].toInt(), 103);
            }
        }
        QCOMPARE(created, 1);
    }

    // One handle: online starts the call in the video surface; offline, unknown and a failed lookup
    // explain themselves and start nothing.
    void callOneHandle_data()
    {
        // An empty title marks the row in which a call must start. The other rows give the title
        // and text of the message box that must appear instead.
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // Bob is a known user, but this test starts no peer for him, so he is offline and the box
        // can still use his full name.
        QTest::newRow("offline") << "bob" << "" << "Bob Stone isn't available for video right now"
                                 << "They aren't online for video calls at the moment.";
        // No seeded user has the handle zed, so there is no name to show and the title falls back
        // to the handle.
        QTest::newRow("unknown") << "zed" << "" << "zed isn't available for video right now"
                                 << "No Keltrano user was found with that handle.";
        // Ann is online in this row, but the lookup itself is made to fail. The user sees the same
        // text as for an unknown handle, with the bare handle in the title.
        QTest::newRow("failed") << "ann" << "refuse" << "ann isn't available for video right now"
                                << "No Keltrano user was found with that handle.";
        QTest::newRow("online") << "ann" << "" << "" << "";
    }
    void callOneHandle()
    {
        QFETCH(QString, handle);
        QFETCH(QString, fault);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QVERIFY(signIn());
        VideoPeer ann(QStringLiteral("video-key-ann"));
        QVERIFY(ann.start());
        if (!fault.isEmpty())
            QVERIFY(standIn.reply("resolve-handle", "args", R"([{"ok":false,"error":"internal"}])"));
        // Has to exist before the call starts, since it both answers the message box and records
        // it in seen.
        KTAppTest::MessageBoxAnswerer answerer;
        delegate->startVideoCallToHandle(handle);
        if (title.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(KTSurfaceRegistry::instance()->hostForSurface(QStringLiteral("videohub")), 10000);
            // Either state counts, because the manager may already have gone from joining to being
            // in the room when the poll looks.
            QTRY_VERIFY_WITH_TIMEOUT(manager()->isJoining() || manager()->isInRoom(), 10000);
            QVERIFY(answerer.seen.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 10000);
        QCOMPARE(answerer.seen.first().text, title);
        QCOMPARE(answerer.seen.first().informative, text);
        // After the explanation no call may be under way.
        QVERIFY(!manager()->isJoining() && !manager()->isInRoom());
    }

    // Call-back from a missed-call note: the room is joined only while the caller is in it.
    void callBack_data()
    {
        QTest::addColumn<bool>("withRoom");
        QTest::addColumn<bool>("callerInside");
        QTest::addColumn<bool>("joins");
        QTest::newRow("caller still in the room") << true << true << true;
        // The room still exists and has someone in it, but not the person who called, so a new
        // call to Ann is expected instead of a join.
        QTest::newRow("only others in the room") << true << false << false;
        QTest::newRow("no room") << false << false << false;
    }
    void callBack()
    {
        QFETCH(bool, withRoom);
        QFETCH(bool, callerInside);
        QFETCH(bool, joins);
        QVERIFY(signIn());
        VideoPeer ann(QStringLiteral("video-key-ann"));
        VideoPeer bob(QStringLiteral("video-key-bob"));
        QVERIFY(ann.start() && bob.start());
        // The chosen peer makes the room and is the only one to join it, so this line alone
        // decides whether the caller is found inside.
        VideoPeer &inside = callerInside ? ann : bob;
        const QString room = inside.request("create-room", {{"toHandles", QStringList{"me"}}}).value("room").toString();
        inside.request("join", {{"room", room}});
        // Taken before the request, since the number of lookups reveals the path: a direct join
        // needs none, a fresh call needs exactly one.
        const int lookups = videoRequests("resolve-handle");
        // The at sign and the capitals are deliberate input: @ANN has to match the handle ann,
        // both among the people in the room and in the lookup.
        delegate->chatDidRequestCallBack(QStringLiteral("@ANN"), QStringLiteral("Ann Lee"), withRoom ? room : QString());
        if (joins) {
            QTRY_VERIFY_WITH_TIMEOUT(manager()->isJoining() || manager()->isInRoom(), 10000);
            QCOMPARE(videoRequests("resolve-handle"), lookups);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(videoRequests("resolve-handle"), lookups + 1, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(manager()->isJoining() || manager()->isInRoom(), 10000);
            // The fresh call must get a room of its own and not end up in the one Bob is sitting
            // in.
            QVERIFY(manager()->roomId() != room);
        }
    }

    // A meeting link asks first, saying that the phone call will be held; Cancel joins nothing and
    // leaves the call alone, Join joins the normalized code and holds the call.
    void meetingLinks_data()
    {
        // The button to press in the question; an empty text stands for dismissing it, as the row
        // named escape does.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("withCall");
        QTest::newRow("cancel during a call") << "Cancel" << true;
        QTest::newRow("escape") << "" << false;
        QTest::newRow("join during a call") << "Join" << true;
    }
    void meetingLinks()
    {
        QFETCH(QString, button);
        QFETCH(bool, withCall);
        QVERIFY(signIn());
        int callId = -1;
        if (withCall) {
            callId = phoneCall(SIPCallPhase::Connected);
            // Waits until the phone side regards the call as active, because the question's
            // wording and the hold both depend on it.
            QTRY_COMPARE(SIPManager::instance()->activeCall().callId, callId);
        }
        KTAppTest::MessageBoxAnswerer answerer(button);
        // Small letters, a dash and a handle with an at sign are used on purpose. The code
        // abcd-2345 must become ABCD2345, and @Ann must be shown as ann.
        delegate->openURLs({QUrl(QStringLiteral("keltrano://meet/abcd-2345?ring=@Ann"))});
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 10000);
        QCOMPARE(answerer.seen.first().text, QStringLiteral("Join meeting ABCD2345?"));
        QVERIFY(answerer.seen.first().informative.contains(QLatin1String("Joining rings ann.")));
        // Compared with withCall instead of just being required, so the hold notice must also be
        // absent when there is no phone call.
        QCOMPARE(answerer.seen.first().informative.contains(QLatin1String("will be put on hold")), withCall);
        if (button != QLatin1String("Join")) {
            // Both declining rows end here after a short pause that would let a wrongly started
            // join show itself.
            QTest::qWait(300);
            QVERIFY(!manager()->isJoining() && !manager()->isInRoom());
            if (withCall)
                QVERIFY(!SIPManager::instance()->callInfo(callId).isOnHold);
            return;
        }
        QVERIFY(manager()->isJoining() || manager()->isInRoom());
        // The hold is awaited, as it need not be finished when the join begins.
        QTRY_VERIFY(SIPManager::instance()->callInfo(callId).isOnHold);
        // The request can follow well after the manager reports that it is joining, hence the long
        // limit.
        QTRY_VERIFY_WITH_TIMEOUT(!standIn.sent("join-by-code").isEmpty(), 20000);
        QCOMPARE(standIn.sent("join-by-code").first()["code"].toString(), QStringLiteral("ABCD2345"));
    }

    // Joining a video room holds the connected phone call; a held call stays as it is.
    void joiningHoldsPhoneCall()
    {
        QVERIFY(signIn());
        const int callId = phoneCall(SIPCallPhase::Connected);
        QVERIFY(callId >= 0);
        QTRY_COMPARE(SIPManager::instance()->activeCall().callId, callId);
        VideoPeer ann(QStringLiteral("video-key-ann"));
        QVERIFY(ann.start());
        ringFrom(ann);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->ringPanelWidget(), 10000);
        // Ringing alone must not touch the phone call; only accepting does.
        QVERIFY(!SIPManager::instance()->activeCall().isOnHold);
        // Index 3 is the plain Accept, with camera.
        ringButtons(delegate->ringPanelWidget()).at(3)->click();
        QVERIFY(manager()->isJoining() || manager()->isInRoom());
        QTRY_VERIFY(SIPManager::instance()->callInfo(callId).isOnHold);
        QCOMPARE(ann.next(QStringLiteral("invite-response")).value("accept").toBool(), true);
    }

    // During a video call: a connected phone call steps the video aside, its end restores it
    // 1.5 s (scaled) later, a second call within that time keeps it aside, a ringing one does not
    // count.
    void stepAsideForPhoneCalls()
    {
        QVERIFY(signIn());
        delegate->showShellSurface(QStringLiteral("videohub"));
        auto *video = qobject_cast<KTVideoViewController *>(delegate->screenForSurface(QStringLiteral("videohub")));
        QVERIFY(video);
        // The meeting is simulated: the flag is set and the signal sent by hand, so no real room
        // is needed. The flag comes first so that handlers of the signal that ask isInRoom get the
        // right answer.
        KTVideoCallManagerTestAccess::d(manager())->inRoom = true;
        Q_EMIT manager()->didJoinRoom(QStringLiteral("room-fake"), {}, {}, {});
        // The delegate notes a start time when it hears of the join; 0 stands for no meeting, as
        // signOutDuringRing checks.
        QVERIFY(delegate->videoCallStart() > 0);
        // Looks for the banner by its wording and gives false both when no such label exists and
        // when it is hidden.
        const auto banner = [video] {
            for (QLabel *l : video->findChildren<QLabel *>()) {
                if (l->text().contains(QLatin1String("your video is paused")))
                    return l->isVisibleTo(video);
            }
            return false;
        };
        QVERIFY(!banner());

        // This call keeps ringing until the end of the test, so the later return of the video also
        // shows that a ringing call does not hold it back.
        phoneCall(SIPCallPhase::Incoming);
        QTest::qWait(300);
        QVERIFY(!banner());
        QVERIFY(!manager()->isMicMuted());

        const int first = phoneCall(SIPCallPhase::Connected);
        QTRY_VERIFY(banner());
        QVERIFY(manager()->isMicMuted());
        // The first call ends and the next one is placed straight away, inside the scaled 150 ms
        // before the video would come back.
        phone.backend->events()->callStateChanged(first, SIPCallPhase::Disconnected, 0, QString());
        const int second = phoneCall(SIPCallPhase::Calling);
        // 400 ms is well past the 150 ms delay, so a return that the second call had failed to
        // stop would be visible by now.
        QTest::qWait(400);
        QVERIFY(banner());
        phone.backend->events()->callStateChanged(second, SIPCallPhase::Disconnected, 0, QString());
        // 60 ms is less than the 150 ms delay, so the video must still be aside; the lines after
        // it wait for banner and mute to go.
        QTest::qWait(60);
        QVERIFY(banner());
        QTRY_VERIFY_WITH_TIMEOUT(!banner(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!manager()->isMicMuted(), 3000);
    }

    // Full screen from the shell's pane and back; from the pop-out window and back into it;
    // closing the full-screen window leaves full screen.
    void fullScreenAndBack()
    {
        QVERIFY(signIn());
        delegate->showShellSurface(QStringLiteral("videohub"));
        auto *video = qobject_cast<KTVideoViewController *>(delegate->screenForSurface(QStringLiteral("videohub")));
        QVERIFY(video);
        QVERIFY(!video->fullScreenQuery());
        // Sent in place of the user's click. The move happens within the signal, so the state is
        // checked directly afterwards.
        Q_EMIT video->fullScreenRequested(true);
        QVERIFY(delegate->isVideoFullScreen());
        QVERIFY(video->fullScreenQuery());
        auto *full = qobject_cast<KTSurfaceHost *>(delegate->videoFullScreenHost());
        QVERIFY(full && full->isVisible());
        QCOMPARE(full->surfaceID(), QStringLiteral("videohub"));
        Q_EMIT video->fullScreenRequested(false);
        QVERIFY(!delegate->isVideoFullScreen());
        QVERIFY(!full->isVisible());
        auto *host = dynamic_cast<QWidget *>(KTSurfaceRegistry::instance()->hostForSurface(QStringLiteral("videohub")));
        QVERIFY(host);
        // The video must be back in the shell's own window, not left in the host that showed it
        // full screen.
        QCOMPARE(host->window(), delegate->shellWindow());

        delegate->popOutSurface(QStringLiteral("videohub"));
        QWidget *popOut = delegate->surfaceWindowForId(QStringLiteral("videohub"));
        QTRY_VERIFY(popOut && popOut->isVisible());
        Q_EMIT video->fullScreenRequested(true);
        // The video surface has moved to the full-screen host, so the pop-out window hides instead
        // of staying open without it.
        QVERIFY(!popOut->isVisible());
        QCOMPARE(full->surfaceID(), QStringLiteral("videohub"));
        // Closing the window must have the same effect as asking to leave full screen: the surface
        // returns to where it came from, here the pop-out.
        full->close();
        QVERIFY(!delegate->isVideoFullScreen());
        QVERIFY(popOut->isVisible());
        QCOMPARE(qobject_cast<KTSurfaceHost *>(popOut)->surfaceID(), QStringLiteral("videohub"));
    }

    // Closing the pop-out video window during a meeting asks first: Cancel keeps window and call,
    // Leave Call leaves the room and closes; without a meeting it closes without a question.
    void popOutCloseAsksDuringAMeeting()
    {
        QVERIFY(signIn());
        delegate->showShellSurface(QStringLiteral("videohub"));
        delegate->popOutSurface(QStringLiteral("videohub"));
        QWidget *popOut = delegate->surfaceWindowForId(QStringLiteral("videohub"));
        QTRY_VERIFY(popOut && popOut->isVisible());
        // Only the flag is needed here, since closing asks the manager whether a room is open.
        KTVideoCallManagerTestAccess::d(manager())->inRoom = true;
        KTAppTest::MessageBoxAnswerer answerer(QStringLiteral("Cancel"));
        // The question is answered while close is still running, so its outcome can be checked on
        // the next lines.
        popOut->close();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Leave the video call?"));
        QCOMPARE(answerer.seen.first().text, QStringLiteral("Closing this window hangs up the video call."));
        QCOMPARE(answerer.seen.first().buttons, (QStringList{"Leave Call", "Cancel"}));
        QVERIFY(popOut->isVisible());
        QVERIFY(manager()->isInRoom());

        // The same answerer goes on recording, so the number of questions grows to 2 here and must
        // still be 2 at the end of the test.
        answerer.setButton(QStringLiteral("Leave Call"));
        popOut->close();
        QCOMPARE(answerer.seen.size(), 2);
        QVERIFY(!popOut->isVisible());
        QVERIFY(!manager()->isInRoom());

        // The window closed above is shown again when the surface is popped out anew, so the
        // earlier pointer is used on.
        delegate->popOutSurface(QStringLiteral("videohub"));
        QTRY_VERIFY(popOut->isVisible());
        popOut->close();
        QVERIFY(!popOut->isVisible());
        QCOMPARE(answerer.seen.size(), 2);
    }

    // The people and background hooks.
    void hooks()
    {
        QVERIFY(signIn());
        QVariantList people;
        bool answered = false;
        QObject context;
        KTVideoPeopleHooks::contactList(&context, [&](const QVariantList &list) {
            people = list;
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        QCOMPARE(people.size(), 2);
        QVariantMap first = people.at(0).toMap();
        QVariantMap second = people.at(1).toMap();
        // The order of the list is not part of what is tested, so the entries are swapped if
        // needed to put K-1 first.
        if (first.value("uuid") != QLatin1String("K-1"))
            std::swap(first, second);
        QCOMPARE(first.value("displayName").toString(), QStringLiteral("Ann Lee"));
        QCOMPARE(first.value("userHandle").toString(), QStringLiteral("ann"));
        QCOMPARE(first.value("email").toString(), QStringLiteral("ann@acme.test"));
        // K-2 has no first or last name, so the organization serves as its display name, and the
        // first of its two numbers is the primary one.
        QCOMPARE(second.value("displayName").toString(), QStringLiteral("Acme Depot"));
        QCOMPARE(second.value("primaryPhoneNumber").toString(), QStringLiteral("5550100200"));
        QCOMPARE(second.value("phoneNumbers").toStringList(), (QStringList{"5550100200", "5550100201"}));

        // The contacts service fails: an empty list, once.
        QVERIFY(standIn.setFault("primary", 4607, "respond", 500) && standIn.setFault("secondary", 4607, "respond", 500));
        int calls = 0;
        // Filled with a dummy entry first, so that the empty list checked below can only have come
        // from the callback.
        people = {QVariant(1)};
        KTVideoPeopleHooks::contactSearch(QStringLiteral("Ann"), &context, [&](const QVariantList &list) {
            people = list;
            ++calls;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 15000);
        QVERIFY(people.isEmpty());

        // None of the seeded data has extension 9999, and the lookup answers with an empty result.
        QVERIFY(KTVideoPeopleHooks::extensionLookup(QStringLiteral("9999")).isEmpty());

        // The settings' background list: the choices in order, separators only between them.
        PreferencesViewController page(1);
        page.show();
        auto *combo = page.findChild<QComboBox *>(QStringLiteral("backgroundCombo"));
        QVERIFY(combo);
        const QList<KTVideoViewController::BackgroundChoiceEntry> choices = KTVideoViewController::backgroundChoices();
        QStringList expected;
        for (const auto &choice : choices) {
            // A combo box counts a separator as an item with empty text. With A followed by B that
            // has a separator before it, the expected list is A, empty, B; a separator before the
            // very first choice is dropped.
            if (choice.separatorBefore && !expected.isEmpty())
                expected << QString();
            expected << choice.text;
        }
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        QCOMPARE(shown, expected);
    }

    // Sign-out during a meeting in full screen with a second call ringing: the panel and
    // notification go, nothing is answered, the meeting is left and full screen with it.
    void signOutDuringRing()
    {
        QVERIFY(signIn());
        delegate->showShellSurface(QStringLiteral("videohub"));
        auto *video = qobject_cast<KTVideoViewController *>(delegate->screenForSurface(QStringLiteral("videohub")));
        QVERIFY(video);
        // The simulated meeting of stepAsideForPhoneCalls again, this time as the state that
        // signing out has to clean up.
        KTVideoCallManagerTestAccess::d(manager())->inRoom = true;
        Q_EMIT manager()->didJoinRoom(QStringLiteral("room-fake"), {}, {}, {});
        Q_EMIT video->fullScreenRequested(true);
        QVERIFY(delegate->isVideoFullScreen());
        VideoPeer ann(QStringLiteral("video-key-ann"));
        QVERIFY(ann.start());
        ringFrom(ann);
        // With a meeting but no other ring in progress, the new caller gets a panel and is not
        // turned away as busy.
        QTRY_VERIFY_WITH_TIMEOUT(delegate->ringPanelWidget(), 10000);
        QVERIFY(delegate->videoCallStart() > 0);
        KTLoginManager::instance()->logout();
        QTRY_VERIFY(!manager()->isInRoom());
        // Checked without waiting: once the room is left, the start time must already be back at
        // 0.
        QCOMPARE(delegate->videoCallStart(), qint64(0));
        QTRY_VERIFY(!delegate->isVideoFullScreen());
        QVERIFY(!delegate->videoFullScreenHost()->isVisible());
        QTRY_VERIFY(!delegate->ringPanelWidget());
        QVERIFY(delegate->ringingRoom().isEmpty());
        QTRY_VERIFY(!notifications.closeRequests().isEmpty());
        // State 2 is registered, as signIn uses it. Waiting for it to change ensures that
        // signaling has really gone down before the final check.
        QTRY_VERIFY_WITH_TIMEOUT(KTVideoSignalingManager::instance()->registrationState() != 2, 10000);
        QTest::qWait(300);
        // Ann is still connected, so an answer sent during the sign-out would be among her events.
        QVERIFY(std::none_of(ann.events.cbegin(), ann.events.cend(),
                             [](const auto &e) { return e.first == QLatin1String("invite-response"); }));
    }
};

// Creates the application object and runs the test slots. The moc output is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_AppVideo)
#include "tst_appvideo.moc"
