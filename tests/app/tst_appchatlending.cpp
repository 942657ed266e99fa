// The one chat view lent by the controller to the appointments chat tile and to the video call's
// chat panel, and taken back: the real shell, chat, appointments and video screens on the
// offscreen platform, the chat surface in the shell, in its pop-out window or nowhere, against the
// stand-in's account, chat, contacts, real-time and appointment services; the SIP stack is scripted.
#include "AppDelegate.h"
#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "ApptChatTileController.h"
#include "ChatViewController.h"
#include "ContactManager.h"
#include "KTAppScriptedPhone.h"
#include "KTLogCapture.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTSocketIOClient.h"
#include "KTSurfaceID.h"
#include "KTSurfaceRegistry.h"
#include "KTVideoViewController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStackedWidget>

// The video screen's chat button road, as the screen runs it for a call's chat.
struct KTVideoViewControllerTestAccess
{
    static void openChatPanel(KTVideoViewController *v, const QVariantList &people, const QString &uuid)
    {
        v->openChatPanel(people, uuid);
    }
    static QWidget *chatPanel(KTVideoViewController *v) { return v->chatPanelWidget; }
    // The call page on screen, as during a call.
    static void showCallPage(KTVideoViewController *v) { v->mainStack->setCurrentWidget(v->callPage); }
};

namespace {
constexpr int kWait = 20000;
const QString kConversation = QStringLiteral("C-555");
const QString kNumber = QStringLiteral("5550100199");
const QString kReturnedTile = QStringLiteral("[AppDelegate] Chat view returned from the Calendar tile");
const QString kReturnedVideo = QStringLiteral("[AppDelegate] Chat view returned from the Video call panel");
} // namespace

class tst_AppChatLending : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;
    bool launched = false;

    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }
    ChatViewController *chat() const { return qobject_cast<ChatViewController *>(delegate->screenForSurface("chat")); }
    bool signInRegistered()
    {
        return KTAppScriptedPhone::launchSignedIn(standIn, delegate, KTAppTest::sipProfile(5060), launched)
            && phone.registerPhone() && QTest::qWaitFor([&] { return shell() && shell()->isVisible(); }, 20000);
    }
    AppointmentsViewController *openCalendar()
    {
        delegate->showShellSurface("calendar");
        auto *s = qobject_cast<AppointmentsViewController *>(delegate->screenForSurface("calendar"));
        if (!s || !QTest::qWaitFor([&] { return s->bootBundle && AppointmentManager::instance()->cachedBoot(); }, kWait))
            return nullptr;
        return s;
    }
    bool chatInShell() const
    {
        return KTSurfaceRegistry::instance()->hostForSurface(KTSurfaceIDs::Chat) && chat() && chat()->isVisible();
    }
    // The chat screen hosted where the row says: the shell's primary pane, its pop-out window or nowhere.
    bool placeChat(const QString &where)
    {
        if (where == "shell") {
            delegate->showShellSurface("chat");
            return shell()->primarySurfaceID() == QLatin1String("chat") && chatInShell();
        }
        if (where == "window") {
            delegate->popOutSurface("chat");
            QWidget *w = delegate->surfaceWindowForId("chat");
            return w && w->isVisible() && chatInShell();
        }
        KTSurfaceRegistry::instance()->controllerForSurface(KTSurfaceIDs::Chat);
        return chat() && !KTSurfaceRegistry::instance()->hostForSurface(KTSurfaceIDs::Chat);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(standIn, {"account", "contacts", "realtime", "appointments", "chat", "chatpeople"}),
                 qPrintable(standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
        ContactManager::setTimeScale(0.1);
        KTSocketIOClient::setTimeScaleForTesting(0.1);
    }

    void init()
    {
        KTAppTest::signOutAndStopSIP();
        KTSocketIOClient::disconnectAll();
        phone.forgetStack();
        for (const char *id : {"chat", "calendar", "videohub"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        QTest::qWait(20);
        QVERIFY(standIn.reset());
        standIn.control("DELETE", "/realtime/log");
        KTSettings::store()->clear();
        AppointmentManager::instance()->teardown();
        const QJsonObject store{
            {"auth", QJsonObject{{"user_rid", 1}, {"timezone", "UTC"}}},
            {"calendars", QJsonArray{QJsonObject{{"rid", 10}, {"name", "Mine"}, {"active", true}, {"kind", "MINE"},
                                                 {"resource_ids", QJsonArray{1}}}}},
            {"resources", QJsonArray{QJsonObject{{"rid", 1}, {"name", "Dr Lee"}, {"active", true},
                                                 {"calendar_ids", QJsonArray{10}}, {"timezone", "UTC"}}}}};
        int code = 0;
        standIn.control("POST", "/appointments/seed",
                        QJsonDocument(QJsonObject{{"account", 7}, {"store", store}, {"replace", true}}).toJson(), &code);
        QCOMPARE(code, 200);
        const QJsonObject ann{{"user_id", 0}, {"contact_name", "Ann Lee"}, {"outside_number", kNumber}};
        QVERIFY(standIn.setState(QJsonObject{
            {"chat",
             QJsonObject{{"keys", QJsonObject{{KTAppTest::kToken, QJsonObject{{"account", "acme"}, {"userId", 55}}}}},
                         {"accounts", QJsonObject{{"acme", QJsonObject{{"conversations",
                                                                          QJsonArray{QJsonObject{
                                                                              {"uuid", kConversation},
                                                                              {"open", true},
                                                                              {"participants", QJsonArray{ann}},
                                                                              {"messages", QJsonArray{}}}}}}}}}}}}));
        delegate = new AppDelegate;
        launched = false;
    }

    void cleanup()
    {
        KTAppScriptedPhone::tearDown(delegate);
        AppointmentManager::instance()->teardown();
    }

    // Lend and return with the chat surface in the shell, in its pop-out window and nowhere: where
    // it comes back, what is logged, and the compact mode while lent.
    void lendAndReturn_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("reshown"); // back in the shell's primary pane, no log line
        for (bool video : {false, true}) {
            const char *holder = video ? "video panel" : "calendar tile";
            QTest::addRow("shell, %s", holder) << "shell" << video << true;
            QTest::addRow("pop-out window, %s", holder) << "window" << video << false;
            QTest::addRow("unhosted, %s", holder) << "unhosted" << video << false;
        }
    }
    void lendAndReturn()
    {
        QFETCH(QString, where);
        QFETCH(bool, video);
        QFETCH(bool, reshown);
        QVERIFY(signInRegistered());
        QVERIFY(placeChat(where));
        if (where == "shell")
            delegate->showShellSurface("contacts"); // something else can be primary meanwhile
        if (where == "shell")
            delegate->showShellSurface("chat");
        KTLogCapture log;
        ChatViewController *lent = video ? delegate->lendChatViewToVideoPanel() : delegate->lendChatViewToCalendarTile();
        QCOMPARE(lent, chat());
        QVERIFY(delegate->isChatViewLent());
        QCOMPARE(delegate->isChatViewLentToVideo(), video);
        QVERIFY(lent->isBorrowedMode());
        QVERIFY(!KTSurfaceRegistry::instance()->hostForSurface(KTSurfaceIDs::Chat));
        if (QWidget *w = delegate->surfaceWindowForId("chat"))
            QVERIFY(!w->isVisible());
        QCOMPARE(log.lines.count(video ? "[AppDelegate] Lending chat view to the Video call panel"
                                 : "[AppDelegate] Lending chat view to the Calendar tile"),
                 1);
        // The other holder's return changes nothing.
        video ? delegate->returnChatViewFromCalendarTile() : delegate->returnChatViewFromVideoPanel();
        QVERIFY(delegate->isChatViewLent());

        video ? delegate->returnChatViewFromVideoPanel() : delegate->returnChatViewFromCalendarTile();
        QVERIFY(!delegate->isChatViewLent() && !delegate->isChatViewLentToVideo() && !delegate->reshowsChatOnReturn());
        QVERIFY(!chat()->isBorrowedMode());
        QCOMPARE(chatInShell(), reshown);
        if (reshown)
            QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("chat"));
        QCOMPARE(log.lines.count(video ? kReturnedVideo : kReturnedTile), reshown ? 0 : 1);
    }

    // The calendar's chat tile talks in the shared view; opening "chat" takes it back first and
    // shows it once, whole.
    void calendarTileRoad()
    {
        QVERIFY(signInRegistered());
        QVERIFY(placeChat("shell"));
        AppointmentsViewController *calendar = openCalendar();
        QVERIFY(calendar);
        KTLogCapture log;
        calendar->presentChatTileForPeople({QVariantMap{{"name", "Ann"}, {"digits", kNumber}}});
        QPointer<ApptChatTileController> tile = calendar->findChild<ApptChatTileController *>();
        QVERIFY(tile);
        QTRY_VERIFY_WITH_TIMEOUT(chat()->parentWidget() && tile->isAncestorOf(chat()), kWait);
        QVERIFY(delegate->isChatViewLent() && chat()->isBorrowedMode() && chat()->isVisible());
        QVERIFY(!tile->conversationUuid.isEmpty());

        delegate->showShellSurface("chat");
        QTRY_VERIFY_WITH_TIMEOUT(!tile, kWait); // the tile panel closed
        QVERIFY(!delegate->isChatViewLent());
        QVERIFY(!chat()->isBorrowedMode());
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("chat"));
        QVERIFY(chatInShell());
        QCOMPARE(log.lines.count(kReturnedTile), 1);
        QCOMPARE(log.lines.count("[AppointmentsVC] Tile panel closed: ApptChatTileController"), 1);
    }

    // An account change discards the appointments screen: the view lent to its tile comes home first.
    void accountResetTakesTheViewBack()
    {
        QVERIFY(signInRegistered());
        QVERIFY(placeChat("window"));
        AppointmentsViewController *calendar = openCalendar();
        QVERIFY(calendar);
        calendar->presentChatTileForPeople({QVariantMap{{"name", "Ann"}, {"digits", kNumber}}});
        QPointer<ApptChatTileController> tile = calendar->findChild<ApptChatTileController *>();
        QTRY_VERIFY_WITH_TIMEOUT(tile && tile->isAncestorOf(chat()), kWait);
        QPointer<ChatViewController> view = chat();
        QPointer<AppointmentsViewController> discarded = calendar;
        KTLogCapture log;
        delegate->resetAccountSurfaces();
        QVERIFY(!delegate->isChatViewLent());
        QTest::qWait(50); // the discarded screen goes on a later turn
        QVERIFY(view);
        QVERIFY(!view->isBorrowedMode());
        QVERIFY(!discarded || !discarded->isAncestorOf(view));
        QCOMPARE(log.lines.count(kReturnedTile), 1);
    }

    // The video call's chat panel: the tile for the call's conversation holds the view; lending to
    // the calendar tile takes it out of the call first; the panel closing gives it back.
    void videoPanelRoad()
    {
        QVERIFY(signInRegistered());
        QVERIFY(placeChat("window"));
        auto *video = qobject_cast<KTVideoViewController *>(
            KTSurfaceRegistry::instance()->controllerForSurface(KTSurfaceIDs::VideoHub));
        QVERIFY(video && video->chatPanelProvider);
        video->resize(1000, 700);
        video->show();
        KTVideoViewControllerTestAccess::showCallPage(video);
        KTVideoViewControllerTestAccess::openChatPanel(
            video, {QVariantMap{{"name", "Ann"}, {"handle", "ann"}}}, kConversation);
        QPointer<ApptChatTileController> tile =
            qobject_cast<ApptChatTileController *>(KTVideoViewControllerTestAccess::chatPanel(video));
        QVERIFY(tile);
        QCOMPARE(tile->conversationUuid, kConversation);
        QTRY_VERIFY_WITH_TIMEOUT(tile->isAncestorOf(chat()), kWait);
        QVERIFY(delegate->isChatViewLentToVideo());
        QVERIFY(!delegate->surfaceWindowForId("chat")->isVisible());

        KTLogCapture log;
        ChatViewController *lent = delegate->lendChatViewToCalendarTile();
        QTRY_VERIFY_WITH_TIMEOUT(!tile, kWait); // shut down and deleted
        QVERIFY(!KTVideoViewControllerTestAccess::chatPanel(video));
        QVERIFY(delegate->isChatViewLent() && !delegate->isChatViewLentToVideo());
        QVERIFY(lent->isBorrowedMode());
        QCOMPARE(log.lines.count(kReturnedVideo), 1);
        QVERIFY(!lent->parentWidget()); // nobody is holding it but the calendar's claim
        delegate->returnChatViewFromCalendarTile();

        // The panel again, then the user closes it.
        KTVideoViewControllerTestAccess::openChatPanel(video, {QVariantMap{{"name", "Ann"}}}, kConversation);
        tile = qobject_cast<ApptChatTileController *>(KTVideoViewControllerTestAccess::chatPanel(video));
        QTRY_VERIFY_WITH_TIMEOUT(tile && tile->isAncestorOf(chat()), kWait);
        tile->onClose();
        QTRY_VERIFY_WITH_TIMEOUT(!tile, kWait);
        QVERIFY(!delegate->isChatViewLent() && !chat()->isBorrowedMode());
        QVERIFY(chat() && !chat()->parentWidget());
        QCOMPARE(log.lines.count(kReturnedVideo), 2);
    }

    // A holder that is gone: the borrow is answered by an immediate return, and a reclaim takes the
    // view back whole instead of leaving it compact.
    void holderGone()
    {
        QVERIFY(signInRegistered());
        QVERIFY(placeChat("unhosted"));
        QVERIFY(!delegate->screenForSurface("calendar"));
        delegate->appointmentsDidRequestBorrowChatView(kConversation);
        QVERIFY(!delegate->isChatViewLent() && !chat()->isBorrowedMode());

        delegate->lendChatViewToCalendarTile();
        QVERIFY(chat()->isBorrowedMode());
        KTLogCapture log;
        delegate->showShellSurface("chat"); // the will-host handler reclaims
        QVERIFY(!delegate->isChatViewLent());
        QVERIFY(!chat()->isBorrowedMode());
        QVERIFY(chatInShell());
        QCOMPARE(log.lines.count("[AppDelegate] Chat view taken back from the Calendar tile"), 1);
    }
};

QTEST_MAIN(tst_AppChatLending)
#include "tst_appchatlending.moc"
