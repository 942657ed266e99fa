// The appointment chat tile against the stand-in's real socket.io chat service (people, conversations,
// creation) and its contacts service (a number's chat handle), beside a real chat screen that
// owns the channel as in the program: which people become which participants, which conversation
// is taken or created, the one creation at a time, reconnections, and the lending of the view.
#include "ApptChatTileController.h"
#include "ApptChatTileController_p.h"
#include "ApptLabel.h"
#include "ChatTestSupport.h"
#include "ChatViewController.h"
#include "KTJson.h"
#include "KTSocketIOClient.h"
#include "KTTestRichText.h"
#include "RealtimeTestSupport.h"
#include "../contacts/KTContactsStandIn.h"

#include <QJsonArray>
#include <QPointer>
#include <QPushButton>

#include <memory>

using namespace ChatTest;

namespace {
// Every control request names the chat service by this port: scripted replies, pushed events,
// forced disconnects and the filter on the event log.
constexpr int kChat = 3003;
// An upper limit in milliseconds. The waits end as soon as their condition holds, so a passing run
// seldom comes near it.
constexpr int kWait = 15000;

// One entry of the tile's people. An invalid handle or empty digits leave the key out altogether,
// so the tile meets a missing key and not a null. The handle is a QVariant so that a row can also
// pass something that is no string, such as the number 7.
QVariantMap person(const QString &name, const QVariant &handle, const QString &digits)
{
    QVariantMap p{{"name", name}};
    if (handle.isValid())
        p.insert("handle", handle);
    if (!digits.isEmpty())
        p.insert("digits", digits);
    return p;
}

// All conversations share rid 1; the uuid is what the tests tell them apart by.
QVariantMap conv(const QString &uuid, const QVariantList &participants, bool open = true)
{
    return {{"uuid", uuid}, {"rid", 1}, {"open", open}, {"isRead", true}, {"participants", participants}};
}
} // namespace

class tst_ApptChatTile : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Held by pointer so that the destructor can end the capture at a chosen moment, before the
    // other members go.
    std::unique_ptr<LogCapture> logs = std::make_unique<LogCapture>();
    QPointer<ChatViewController> screen;

public:
    // The services' network managers still log while the application object goes, after the test
    // log has closed.
    ~tst_ApptChatTile() override
    {
        // The capture goes first, so the handler that swallows everything is the last one
        // installed and stays in force after this object is gone.
        logs.reset();
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    }

private:
    // A QPointer, because lending() deletes the tile itself: the pointer is then null and the
    // delete in closeAll() does nothing.
    QPointer<ApptChatTileController> tile;
    QStringList requested; // uuids the tile asked the chat view for
    // Times the tile handed the chat view back since the last makeTile().
    int returns = 0;

    // Without a body an empty byte array is sent, not the JSON text for null.
    QByteArray control(const QByteArray &method, const QString &path, const QVariant &body = {})
    {
        return standIn.control(method, path, body.isValid() ? KTJson::serialize(body) : QByteArray());
    }
    // Scripts how the service acknowledges one event. Mode "args" answers with the given
    // arguments, and "none" leaves the sender waiting until its own timeout. It has to be in place
    // before the tile sends that event.
    void reply(const QString &event, const QVariantList &args, const QString &mode = "args", int delayMs = 0)
    {
        control("POST", "/realtime/reply",
                QVariantMap{{"port", kChat}, {"event", event}, {"args", args}, {"mode", mode}, {"delayMs", delayMs}});
    }
    // The first arguments of every event of that name the chat service received.
    QVariantList sent(const QString &event)
    {
        // The log is filtered by type and port in the request and by event name here. An event
        // without arguments still adds an invalid entry, so the size of the result is the number
        // of events received.
        QVariantList out;
        const QByteArray raw = standIn.control("GET", QStringLiteral("/realtime/log?type=event&port=%1").arg(kChat));
        for (const QVariant &v : KTJson::parse(raw).toList()) {
            const QVariantMap e = v.toMap();
            if (e.value("event").toString() == event)
                out << e.value("args").toList().value(0);
        }
        return out;
    }
    // A hidden label reads as an empty string, so comparing with a text also proves that the user
    // can see it.
    QString status() const { return tile->d->statusLabel->isVisible() ? tile->d->statusLabel->text() : QString(); }

    // A signed-in chat screen (user `userId`) connected to the service holding these conversations,
    // and an address book with these contacts.
    bool openService(const QVariantList &conversations, const QJsonArray &contacts = {}, qint64 userId = 101)
    {
        // Starting from nothing lets one test call this twice, as reconnects() does.
        closeAll();
        if (!KTContactsStandIn::seed(standIn, contacts))
            return false;
        // The key belongs to user 101 whatever userId is. Only the credentials written below carry
        // userId, which is how one lookup row gets a program that believes its user is 0.
        const QVariantMap chat{
            {"keys", QVariantMap{{KTContactsStandIn::kToken, QVariantMap{{"account", "alpha"}, {"userId", 101}}}}},
            {"accounts", QVariantMap{{"alpha", QVariantMap{{"conversations", conversations}}}}}};
        if (!standIn.setState(QJsonObject{{"chat", QJsonObject::fromVariantMap(chat)}}))
            return false;
        // The log is emptied before the screen connects, so the single "room" event awaited at the
        // end can only be this screen's, and later counts start from zero.
        standIn.control("DELETE", "/realtime/log");
        KTContactsStandIn::signIn();
        // The user id written here is the one lookup() expects back as "fk_user" and "from_user"
        // in what the program sends.
        KTLoginManager::instance()->writeCredentialsFile(
            {{"userid", userId}, {"sip", QVariantMap{{"account_uuid", KTContactsStandIn::kAccount}, {"username", "u204"}}}});
        KTLoginManager::instance()->cachedSIPCredentials();
        screen = new ChatViewController;
        screen->resize(900, 600);
        screen->show();
        screen->connectSocketIO();
        // The "room" event shows that the screen has connected and joined. Tiles are made only
        // after this, so a lookup has a live channel to use.
        return QTest::qWaitFor([&] { return sent("room").size() == 1; }, kWait);
    }
    ApptChatTileController *makeTile(const QVariantList &people, const QString &uuid = {})
    {
        // The tile is returned unshown. Its first show starts the work, so a test can still
        // replace callbacks or shut it down before calling show().
        requested.clear();
        returns = 0;
        tile = new ApptChatTileController;
        for (const QVariant &p : people)
            tile->people << p.toMap();
        tile->conversationUuid = uuid;
        tile->onRequestChatView = [this](const QString &u) { requested << u; };
        tile->onReturnChatView = [this] { ++returns; };
        tile->resize(380, 600);
        return tile;
    }
    void closeAll()
    {
        // The tile goes before the screen whose channel it uses, and the sockets are closed last.
        // Both pointers become null, so calling this again is harmless.
        delete tile;
        delete screen;
        KTSocketIOClient::disconnectAll();
        // Runs the event loop for a moment so that what the closing left behind is handled now.
        // The log is cleared after it, and those messages do not enter the next test's counts.
        QTest::qWait(50);
        logs->clear();
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs->install();
        QVERIFY2(standIn.start({"account", "contacts", "chat", "chatpeople", "realtime"}), qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        // Copied into locals and captured by value, so the providers stay valid after this
        // function has returned.
        const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
        KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
        // Shortens the client's timeouts: at 0.05 the 15 s acknowledgement runs out after 0.75 s,
        // so "never answered" ends well inside kWait.
        KTSocketIOClient::setTimeScaleForTesting(0.05);
    }
    void cleanup() { closeAll(); }
    void cleanupTestCase() { closeAll(); }

    // Who is messaged and which conversation is taken: existing ones when their other participants
    // are exactly the targets, else a new one with the targets as the service expects them.
    void lookup_data()
    {
        QTest::addColumn<QVariantList>("people");
        QTest::addColumn<QVariantList>("conversations");
        QTest::addColumn<QJsonArray>("contacts");
        QTest::addColumn<qint64>("userId");
        QTest::addColumn<QStringList>("autoComplete"); // "number" of each auto_complete sent
        QTest::addColumn<QString>("taken"); // the existing conversation, or "" for a created one
        QTest::addColumn<QVariantList>("to"); // the created conversation's "to"

        const QVariantMap me = participant(101, "Me Myself", "me");
        const QVariantMap ann = participant(102, "Ann Lee", "ann");
        const QVariantMap bob = participant(103, "Bob", "bob");
        // A participant without a user: id 0, no name, and only an outside phone number to be
        // recognised by.
        const QVariantMap dana = participant(0, "", "", "+1 415-555-0123");
        const QVariantList existing{conv("A-1", {me, ann}), conv("A-2", {me, dana})};
        // The nulls are written with fromValue(nullptr) so that the keys are present in the JSON
        // with the value null. A missing key would make the comparison in lookup() fail.
        const QVariantMap annTarget{{"user_id", 102}, {"id", 102}, {"system_name", "ann"}, {"type", "keltrano_user"},
                                    {"outside_phone", QVariant::fromValue(nullptr)}, {"parent_id", QVariant::fromValue(nullptr)}};
        // The phone goes out as ten digits: "+1", spaces and punctuation are gone, and "1 415 555
        // 0123" would give the same 4155550123.
        const QVariantMap smsTarget{{"user_id", 0}, {"id", 0}, {"system_name", QVariant::fromValue(nullptr)}, {"type", "sms"},
                                    {"outside_phone", "4155550123"}, {"parent_id", QVariant::fromValue(nullptr)}};

        // Both handles come down to the same person. The "@" is dropped, the case of the first is
        // kept, and the second sends no request, hence the single "Ann".
        QTest::newRow("one handle entry for @Ann and ann")
            << QVariantList{person("Ann", "@Ann", ""), person("Ann again", "ann", "")} << existing << QJsonArray()
            << qint64(101) << QStringList{"Ann"} << "A-1" << QVariantList();
        // Both numbers reduce to 4155550123. With no handle there is nothing to complete, so no
        // auto_complete is expected.
        QTest::newRow("one number entry for two ways of writing it")
            << QVariantList{person("Dana", {}, "1 415 555 0123"), person("D", {}, "(415) 555-0123")} << existing
            << QJsonArray() << qint64(101) << QStringList() << "A-2" << QVariantList();
        // The handle 7 is not a string and is not asked about. The number 4155550199 leads to the
        // contact, whose "ann" is then looked up and matches A-1.
        QTest::newRow("a number whose contact has a chat handle")
            << QVariantList{person("Ann", QVariant(7), "4155550199")} << existing
            << QJsonArray{QJsonObject{{"uuid", "c-ann"}, {"firstname", "Ann"}, {"mobile_phone", "+1 (415) 555-0199"},
                                      {"user_handle", "ann"}}}
            << qint64(101) << QStringList{"ann"} << "A-1" << QVariantList();
        // The handle is asked about once and finds no user. The entry's digits then serve as the
        // target and match Dana's number in A-2.
        QTest::newRow("a handle that is nobody falls back to SMS")
            << QVariantList{person("Dana", "nobody", "4155550123")} << existing << QJsonArray() << qint64(101)
            << QStringList{"nobody"} << "A-2" << QVariantList();
        // A-3 does contain Ann, but Bob is there too. Taking it would show him messages meant for
        // her alone, so the match has to be exact.
        QTest::newRow("an extra participant: created")
            << QVariantList{person("Ann", "ann", "")} << QVariantList{conv("A-3", {me, ann, bob})} << QJsonArray()
            << qint64(101) << QStringList{"ann"} << "" << QVariantList{annTarget};
        QTest::newRow("a closed conversation is not taken")
            << QVariantList{person("Dana", {}, "4155550123")} << QVariantList{conv("A-2", {me, dana}, false)}
            << QJsonArray() << qint64(101) << QStringList() << "" << QVariantList{smsTarget};
        // With user id 0, participant 101 is not recognised as oneself. A-1 then has two others,
        // 101 and 102, against the one target 102, and no longer matches.
        QTest::newRow("user id 0: the signed-in user counts as another")
            << QVariantList{person("Ann", "ann", "")} << existing << QJsonArray() << qint64(0) << QStringList{"ann"}
            << "" << QVariantList{annTarget};
    }
    void lookup()
    {
        QFETCH(QVariantList, people);
        QFETCH(QVariantList, conversations);
        QFETCH(QJsonArray, contacts);
        QFETCH(qint64, userId);
        QFETCH(QStringList, autoComplete);
        QFETCH(QString, taken);
        QFETCH(QVariantList, to);
        QVERIFY(openService(conversations, contacts, userId));
        makeTile(people)->show();
        // A request for the chat view ends the lookup in both outcomes, so everything sent before
        // it is in the log by now.
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 1, kWait);
        QStringList numbers;
        for (const QVariant &a : sent("auto_complete")) {
            numbers << a.toMap().value("number").toString();
            QCOMPARE(a.toMap().value("fk_user").toLongLong(), userId);
        }
        QCOMPARE(numbers, autoComplete);
        const QVariantList created = sent("new_conversation");
        if (!taken.isEmpty()) {
            QCOMPARE(requested.constFirst(), taken);
            QVERIFY(created.isEmpty());
        } else {
            // The first conversation list has no match, one creation follows, and the second list
            // is fetched to find the new uuid in it: two get_conversations in all.
            QCOMPARE(created.size(), 1);
            const QVariantMap request = created.constFirst().toMap();
            // Compared as JSON text, so it does not matter whether a number arrived as an integer
            // or a double.
            QCOMPARE(KTJson::serialize(request.value("to")), KTJson::serialize(to)); // no "_digits" on the wire
            QCOMPARE(request.value("from_user").toLongLong(), userId);
            QVERIFY(requested.constFirst().startsWith("N-"));
            QCOMPARE(sent("get_conversations").size(), 2);
        }
        // The tile keeps the uuid it settled on, and the log line must appear once: a lookup that
        // resolved twice would show here.
        QCOMPARE(tile->conversationUuid, requested.constFirst());
        QCOMPARE(logs->count("[ApptChatTile] Conversation resolved: " + requested.constFirst()), 1);
    }

    // The creation's answer: a uuid is looked for in the next list; anything else is a failure.
    void creationAnswers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QVariantList>("args");
        QTest::newRow("refused") << "args" << QVariantList{"-1"};
        QTest::newRow("not a string") << "args" << QVariantList{42};
        QTest::newRow("empty answer") << "args" << QVariantList{};
        // This row has no answer to read and depends on the client's shortened acknowledgement
        // timeout.
        QTest::newRow("never answered") << "none" << QVariantList{};
    }
    void creationAnswers()
    {
        QFETCH(QString, mode);
        QFETCH(QVariantList, args);
        // The service holds no conversation at all, so the tile has no choice but to create one.
        QVERIFY(openService({}));
        reply("new_conversation", args, mode);
        makeTile({person("Ann", "ann", "")})->show();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("Could not start the conversation.\nUse Open in Chat to try there."),
                                  kWait);
        QCOMPARE(logs->count("[ApptChatTile] new_conversation failed: "), 1);
        QVERIFY(requested.isEmpty());
    }

    // A "conversations" list that comes while the creation is unanswered starts no second one.
    void oneCreationAtATime()
    {
        KTSocketIOClient::setTimeScaleForTesting(1.0); // the 15 s acknowledgement stays outstanding
        QVERIFY(openService({}));
        reply("new_conversation", {}, "none");
        makeTile({person("Dana", {}, "4155550123")})->show();
        QTRY_COMPARE_WITH_TIMEOUT(sent("new_conversation").size(), 1, kWait);
        QCOMPARE(status(), QString("Starting conversation\u2026"));
        // Taken before the push, so growth of this count shows that the new list has reached the
        // chat screen.
        const int loaded = logs->count("[ChatViewController] Loaded ");
        control("POST", "/realtime/emit",
                QVariantMap{{"port", kChat}, {"event", "conversations"}, {"args", QVariantList{QVariantList{}}}});
        QTRY_VERIFY_WITH_TIMEOUT(logs->count("[ChatViewController] Loaded ") > loaded, kWait);
        // The screen has handled the list, but the tile may react later. A second creation gets
        // 200 ms to show itself before the count is read.
        QTest::qWait(200);
        QCOMPARE(sent("new_conversation").size(), 1);
        // The time scale is shared by all clients in the process, so it is put back for the
        // functions that follow.
        KTSocketIOClient::setTimeScaleForTesting(0.05);
    }

    // Reconnections: one after a finished lookup starts nothing; one after a lookup that found
    // nobody starts it again. Nobody to message is said, not left at "Finding conversation…".
    void reconnects()
    {
        QVERIFY(openService({}));
        makeTile({person("Ghost", "nobody", "")})->show();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("No one to message."), kWait);
        QCOMPARE(sent("auto_complete").size(), 1);
        // Without a target there is nothing to match, so the conversation list is not even asked
        // for.
        QVERIFY(sent("get_conversations").isEmpty());
        // Only the connection is dropped. The client comes back by itself, and a second
        // auto_complete shows that the tile has started again.
        control("POST", "/realtime/disconnect", QVariantMap{{"port", kChat}});
        QTRY_COMPARE_WITH_TIMEOUT(sent("auto_complete").size(), 2, kWait);

        QVERIFY(openService({conv("A-1", {participant(101, "Me"), participant(102, "Ann", "ann")})}));
        makeTile({person("Ann", "ann", "")})->show();
        QTRY_COMPARE_WITH_TIMEOUT(requested, QStringList{"A-1"}, kWait);
        const int rooms = sent("room").size();
        control("POST", "/realtime/disconnect", QVariantMap{{"port", kChat}});
        QTRY_VERIFY_WITH_TIMEOUT(sent("room").size() > rooms, kWait); // the chat screen joined again
        // The rejoined room shows that the connection is back. The extra 300 ms would let an
        // unwanted second lookup reach the log.
        QTest::qWait(300);
        QCOMPARE(sent("auto_complete").size(), 1);
        QCOMPARE(sent("get_conversations").size(), 1);
    }

    // People's names come from the service: the title's tool tip shows them as they are.
    void namesInTheTitleStayText_data() { KTTestRichText::addHostileTextRows(); }
    void namesInTheTitleStayText()
    {
        QFETCH(QString, text);
        QVERIFY(openService({}));
        // The preset uuid skips the lookup, so only the names and the title are in play.
        makeTile({person(text, {}, "5550102000"), person("Bo", {}, "")}, "A-9");
        tile->show();
        const QString title = QString("Messages \u2014 %1, Bo").arg(text);
        QCOMPARE(tile->d->titleLabel->text(), title);
        QCOMPARE(KTTestRichText::findings(tile, text), QStringList());
        QCOMPARE(KTTestRichText::shownToolTip(tile->d->titleLabel->toolTip()), title);
    }

    // The frame and the lent view: asked for once, embedded once, given back once and never
    // destroyed with the tile; a view lent after shutdown goes straight back.
    void lending()
    {
        QVERIFY(openService({}));
        // The third person has no name and is left out of the title. Only the first person's
        // number is passed on by Open in Chat.
        makeTile({person("Ann", {}, "5550102000"), person("Bo", {}, ""), person("", {}, "1")}, "A-9");
        QStringList opened;
        tile->onOpenInChat = [&](const QString &uuid, const QString &number) { opened << uuid << number; };
        tile->show();
        QCOMPARE(tile->d->titleLabel->text(), QString("Messages \u2014 Ann, Bo"));
        QCOMPARE(requested, QStringList{"A-9"}); // preset: asked at once, no lookup
        QTest::qWait(200);
        QVERIFY(sent("auto_complete").isEmpty() && sent("get_conversations").isEmpty());
        tile->d->openButton->click();
        QCOMPARE(opened, (QStringList{"A-9", "5550102000"}));

        // A plain widget is enough to lend. The QPointer shows whether deleting the tile destroyed
        // it.
        QPointer<QWidget> view = new QWidget;
        // The second call with the same view must change nothing, which the single "Embedded" line
        // below confirms.
        tile->adoptSharedChatView(view);
        tile->adoptSharedChatView(view);
        QCOMPARE(view->parentWidget(), tile->d->body);
        QVERIFY(view->isVisible() && !tile->d->statusLabel->isVisible());
        QCOMPARE(logs->count("[ApptChatTile] Embedded shared chat view for A-9"), 1);
        // Qt deletes a widget's children with it, so the tile has to unparent the lent view before
        // its own destruction reaches the body.
        delete tile; // shuts down first
        QVERIFY(view);
        QVERIFY(!view->parentWidget());
        QCOMPARE(returns, 1);

        // makeTile() set returns to 0. Shutting down twice with no view lent adds nothing, and the
        // view offered afterwards makes it 1.
        makeTile({person("Ann", "ann", "")});
        tile->shutdown();
        tile->shutdown();
        tile->show(); // shut down before its first show: never starts
        QCOMPARE(status(), QString("Finding conversation\u2026"));
        tile->adoptSharedChatView(view);
        QCOMPARE(returns, 1);
        QVERIFY(!view->parentWidget());
        // Without a parent, the view belongs to the test again.
        delete view;

        makeTile({}, "A-9");
        // With nobody to ask for the view, the tile has to say so at once. Open in Chat still
        // works, with an empty number because there are no people.
        tile->onRequestChatView = nullptr;
        tile->show();
        QCOMPARE(tile->d->titleLabel->text(), QString("Messages"));
        QCOMPARE(status(), QString("Chat is unavailable right now.\nUse Open in Chat instead."));
        QStringList none;
        tile->onOpenInChat = [&](const QString &uuid, const QString &number) { none << uuid << number; };
        tile->d->openButton->click();
        QCOMPARE(none, (QStringList{"A-9", ""}));
        // Adopting a null view must leave the message up and not replace it with an empty body.
        tile->adoptSharedChatView(nullptr);
        QCOMPARE(status(), QString("Chat is unavailable right now.\nUse Open in Chat instead."));
    }
};

QTEST_MAIN(tst_ApptChatTile)
#include "tst_apptchattile.moc"
