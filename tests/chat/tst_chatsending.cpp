// Typed messages against the stand-in's socket.io chat service: what reaches the wire, how each
// acknowledgement settles the message (queue files, half opacity, the "Not Sent" alert), the
// ordered replay with one message in flight, and the queue of another account left alone.

#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "ChatPendingQueue.h"
#include "ChatTestSupport.h"
#include "ChatViewController.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTPaths.h"
#include "KTSocketIOClient.h"
#include "RealtimeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QUrlQuery>

using namespace ChatTest;

namespace {

const int kChat = 3003;
const QString kAlpha = QStringLiteral("chat-key-alpha");

QStringList queueFiles()
{
    return QDir(ChatPendingQueue::queueDirectory()).entryList(QDir::Files, QDir::Name);
}

QVariantMap queuedPayload(const QString &uuid, const QString &conv, qint64 from, const QString &text)
{
    return {{"text", text}, {"to", 11}, {"from", from}, {"uuid", uuid}, {"conv_uuid", conv}};
}

} // namespace

class tst_ChatSending : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    LogCapture logs;
    ChatViewController *screen = nullptr;

    QByteArray control(const QByteArray &method, const QString &path, const QVariant &body = {})
    {
        return standIn.control(method, path, body.isValid() ? KTJson::serialize(body) : QByteArray());
    }
    void replyWith(const QVariantMap &reply)
    {
        QVariantMap body = reply;
        body.insert("port", kChat);
        body.insert("event", "add_message");
        control("POST", "/realtime/reply", body);
    }
    // The "add_message" events the service received: their payloads and arrival times.
    QList<QPair<QVariantMap, qint64>> addMessages()
    {
        QList<QPair<QVariantMap, qint64>> out;
        const QJsonArray log = QJsonDocument::fromJson(control("GET", "/realtime/log?type=event&port=3003")).array();
        for (const QJsonValue &v : log) {
            const QJsonObject o = v.toObject();
            if (o.value("event").toString() == "add_message")
                out.append({o.value("args").toArray().at(0).toObject().toVariantMap(), qint64(o.value("time").toDouble())});
        }
        return out;
    }
    QStringList sentTexts()
    {
        QStringList out;
        for (const auto &e : addMessages())
            out << e.first.value("text").toString();
        return out;
    }
    int serverConnects()
    {
        return int(QJsonDocument::fromJson(control("GET", "/realtime/log?type=connect&port=3003")).array().size());
    }
    // How many messages with that uuid the service stored in the conversation.
    int storedCopies(const QString &conv, const QString &uuid)
    {
        const QVariantMap state = KTJson::parse(control("GET", "/chat/state")).toMap();
        int n = 0;
        for (const QVariant &c : state.value("accounts").toMap().value("alpha").toMap().value("conversations").toList()) {
            if (c.toMap().value("uuid") != conv)
                continue;
            for (const QVariant &m : c.toMap().value("messages").toList())
                n += m.toMap().value("uuid").toString() == uuid;
        }
        return n;
    }
    void connectAndLoad()
    {
        const int before = logs.count("[ChatViewController] Loaded ");
        screen->connectSocketIO();
        // A pushed message of a conversation not yet listed may bring a second list.
        QTRY_VERIFY_WITH_TIMEOUT(logs.count("[ChatViewController] Loaded ") > before, 10000);
    }
    ChatConversationPtr find(const QString &uuid)
    {
        for (const auto &c : std::as_const(screen->conversations)) {
            if (c->uuid == uuid)
                return c;
        }
        return {};
    }
    void open(const QString &uuid)
    {
        screen->selectConversation(find(uuid));
        QVERIFY(screen->selectedConversation);
    }
    void type(const QString &text)
    {
        setTextAndMoveCursorToEnd(screen->inputTextEdit, text);
        screen->sendCurrentMessage();
    }
    // Rows of the message list as "text" or "text (pending)".
    QStringList shownRows()
    {
        QStringList out;
        for (const ChatMessageLayout &row : std::as_const(screen->messageListView->rows))
            out << row.text + (row.pending ? " (pending)" : "");
        return out;
    }
    QString takeAlertText()
    {
        for (QMessageBox *box : screen->findChildren<QMessageBox *>()) {
            if (!box->isVisible())
                continue;
            const QString text = box->windowTitle() + ": " + box->text();
            box->close();
            return text;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        QVERIFY2(standIn.start({"chat", "realtime"}), qPrintable(standIn.lastError()));
        const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
        KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
        KTSocketIOClient::setTimeScaleForTesting(0.05);
        ChatViewController::setTimeScaleForTesting(0.05);
    }
    void init()
    {
        QVERIFY(standIn.reset());
        control("POST", "/state", QVariantMap{{"chat", QVariant()}});
        control("DELETE", "/realtime/log");
        const QString queue = ChatPendingQueue::queueDirectory();
        QDir(queue).removeRecursively();
        QFile::remove(queue);
        QVERIFY(KTLoginManager::instance()->writeTokenFile(kAlpha));
        QVERIFY(KTLoginManager::instance()->writeCredentialsFile({{"userid", 101}}));
        screen = new ChatViewController;
        screen->resize(900, 600);
        screen->show();
        logs.clear();
    }
    void cleanup()
    {
        delete screen;
        screen = nullptr;
        KTSocketIOClient::disconnectAll();
        QTest::qWait(50);
    }

    void typedMessageOnTheWire()
    {
        connectAndLoad();
        open("A-1");
        screen->beginReply(screen->messageWithUUID("AM-1"));
        type("  Hello there \n");
        QTRY_COMPARE(addMessages().size(), 1);
        const QVariantMap sent = addMessages().constFirst().first;
        QCOMPARE(sent.value("text").toString(), QString("Hello there"));
        QCOMPARE(sent.value("to").toLongLong(), 11);
        QCOMPARE(sent.value("from").toLongLong(), 101);
        QCOMPARE(sent.value("conv_uuid").toString(), QString("A-1"));
        QCOMPARE(sent.value("reply_to_uuid").toString(), QString("AM-1"));
        QCOMPARE(sent.value("reply_snippet").toString(), QString("Morning, Alex"));
        QCOMPARE(sent.value("reply_sender").toString(), QString("Ann Lee"));
        const QString uuid = sent.value("uuid").toString();
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(uuid).hasMatch());
        // The service's copy replaces the echo, the queue empties and the input is ready again.
        QTRY_COMPARE(shownRows(), (QStringList{"Morning, Alex", "Hello there"}));
        QTRY_VERIFY(queueFiles().isEmpty());
        QCOMPARE(storedCopies("A-1", uuid), 1);
        QCOMPARE(screen->inputTextEdit->toPlainText(), QString());
        QVERIFY(!screen->replyTarget);
        QVERIFY(logs.has("[ChatViewController] Message " + uuid + " confirmed by server"));
    }

    void nothingToSend_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("openConversation");
        QTest::addColumn<bool>("readOnlyList");
        QTest::addColumn<int>("beeps");
        QTest::newRow("blanks and line breaks") << " \n \t\n" << true << false << 0;
        QTest::newRow("no open conversation") << "Hi" << false << false << 0;
        QTest::newRow("someone else's notification list") << "Hi" << true << true << 1;
    }
    void nothingToSend()
    {
        QFETCH(QString, text);
        QFETCH(bool, openConversation);
        QFETCH(bool, readOnlyList);
        QFETCH(int, beeps);
        int beeped = 0;
        ChatViewController::setBeepHookForTesting([&beeped] { ++beeped; });
        connectAndLoad();
        if (openConversation)
            open("A-1");
        if (readOnlyList) {
            find("A-1")->storedKind = "notification";
            find("A-1")->ownerId = 102;
        }
        setTextAndMoveCursorToEnd(screen->inputTextEdit, text);
        screen->sendCurrentMessage();
        QTest::qWait(200);
        ChatViewController::setBeepHookForTesting({});
        QCOMPARE(beeped, beeps);
        QCOMPARE(addMessages().size(), 0);
        QVERIFY(queueFiles().isEmpty());
        QCOMPARE(screen->inputTextEdit->toPlainText(), text);
    }

    // The service's answer decides what becomes of the message.
    void acknowledgements_data()
    {
        QTest::addColumn<QVariant>("reply"); // null: the module answers itself
        QTest::addColumn<QString>("fileName"); // the echo's file name, when the message is a file
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("stays"); // still queued and drawn at half opacity
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("alert");
        auto args = [](const QVariant &first) { return QVariant(QVariantMap{{"args", QVariantList{first}}}); };
        const QVariantMap readonly{{"success", false}, {"error", "NOTIFICATION_READONLY: owner only"}};
        QTest::newRow("module") << QVariant() << "" << "confirmed by server" << false << true << "";
        QTest::newRow("success true") << args(QVariantMap{{"success", true}}) << "" << "confirmed by server" << false << true << "";
        QTest::newRow("success \"false\"") << args(QVariantMap{{"success", "false"}}) << "" << "confirmed by server" << false
                                           << true << "";
        QTest::newRow("empty object") << args(QVariantMap{}) << "" << "confirmed by server" << false << true << "";
        QTest::newRow("success 0") << args(QVariantMap{{"success", 0}}) << "" << "rejected by server: " << false << false
                                   << "Not Sent: Message not sent.";
        QTest::newRow("too large, no name")
            << args(QVariantMap{{"success", false}, {"error", "ATTACHMENT_TOO_LARGE"}}) << "" << "rejected by server: ATTACHMENT_TOO_LARGE"
            << false << false << "Not Sent: \"The attachment\" was not sent: it is larger than the 100 MB attachment limit.";
        QTest::newRow("too large, named")
            << args(QVariantMap{{"success", false}, {"error", "ATTACHMENT_TOO_LARGE"}}) << "plan %2.pdf"
            << "rejected by server: ATTACHMENT_TOO_LARGE" << false << false
            << "Not Sent: \"plan %2.pdf\" was not sent: it is larger than the 100 MB attachment limit.";
        QTest::newRow("read-only with suffix") << args(readonly) << "" << "rejected by server: NOTIFICATION_READONLY: owner only"
                                               << false << false << "Not Sent: Only the owner can post to a notification list.";
        QTest::newRow("lower-case reason")
            << args(QVariantMap{{"success", false}, {"error", "attachment_too_large"}}) << ""
            << "rejected by server: attachment_too_large" << false << false << "Not Sent: Message not sent: attachment_too_large";
        QTest::newRow("named, other reason") << args(QVariantMap{{"success", false}, {"error", "<b>busy</b>"}}) << "a.txt"
                                             << "rejected by server: <b>busy</b>" << false << false
                                             << "Not Sent: \"a.txt\" was not sent: <b>busy</b>";
        QTest::newRow("a string") << args("ok") << "" << "ack timed out — left queued for replay" << true << true << "";
        QTest::newRow("silence") << QVariant(QVariantMap{{"mode", "none"}}) << ""
                                 << "ack timed out — left queued for replay" << true << true << "";
    }
    void acknowledgements()
    {
        QFETCH(QVariant, reply);
        QFETCH(QString, fileName);
        QFETCH(QString, logLine);
        QFETCH(bool, stays);
        QFETCH(bool, listed);
        QFETCH(QString, alert);
        if (reply.isValid())
            replyWith(reply.toMap());
        connectAndLoad();
        open("A-1");
        QString uuid;
        if (fileName.isEmpty()) {
            type("Quarterly numbers");
            QTRY_COMPARE(addMessages().size(), 1);
            uuid = addMessages().constFirst().first.value("uuid").toString();
        } else {
            // A file's echo, waiting in the queue, goes out with the next connection's flush.
            uuid = "FILE-1";
            auto echo = ChatMessage::fromMap({{"uuid", uuid}, {"conversation_uuid", "A-1"}, {"type", "file"},
                                              {"message", "Quarterly numbers"}, {"image_name", fileName}, {"participant_id", 1}});
            find("A-1")->messages << echo;
            screen->unconfirmedMessageUuids.insert(uuid);
            QVariantMap payload = queuedPayload(uuid, "A-1", 101, "Quarterly numbers");
            payload.insert("image_name", fileName);
            payload.insert("image", QByteArray("data").toBase64());
            QVERIFY(ChatPendingQueue::enqueue(payload, "data"));
            screen->flushNextPendingMessage();
            QTRY_COMPARE(addMessages().size(), 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[ChatViewController] Message " + uuid + " " + logLine), 10000);
        QTest::qWait(50);
        QCOMPARE(queueFiles().isEmpty(), !stays);
        QCOMPARE(screen->unconfirmedMessageUuids.contains(uuid), stays);
        QCOMPARE(shownRows().contains("Quarterly numbers (pending)"), stays);
        QCOMPARE(shownRows().contains("Quarterly numbers"), listed && !stays);
        QCOMPARE(takeAlertText(), alert);
    }

    // Five messages typed while each answer takes a while reach the service one at a time, in the
    // order typed, without a reconnect.
    void backlogIsSentInOrderOneAtATime()
    {
        const int delay = 150;
        replyWith({{"args", QVariantList{QVariantMap{{"success", true}}}}, {"delayMs", delay}});
        connectAndLoad();
        open("A-1");
        const int emptied = logs.count("[ChatViewController] Pending queue empty — all messages flushed");
        const QStringList texts{"one", "two", "three", "four", "five"};
        for (const QString &t : texts)
            type(t);
        QVERIFY(logs.has(" pending) — queuing "));
        QVERIFY(logs.has("[ChatViewController] Backlog detected (2 pending)"));
        QCOMPARE(shownRows().mid(1), (QStringList{"one (pending)", "two (pending)", "three (pending)", "four (pending)",
                                                  "five (pending)"}));
        QTRY_VERIFY_WITH_TIMEOUT(queueFiles().isEmpty(), 10000);
        QTRY_COMPARE(logs.count("[ChatViewController] Pending queue empty — all messages flushed"), emptied + 1);
        const auto sent = addMessages();
        QCOMPARE(sentTexts(), texts);
        for (int i = 1; i < sent.size(); ++i)
            QVERIFY2(sent.at(i).second - sent.at(i - 1).second >= delay - 20, "a message went out before the previous answer");
        QCOMPARE(serverConnects(), 1);
        QCOMPARE(shownRows().mid(1), texts);
        QVERIFY(screen->unconfirmedMessageUuids.isEmpty());
    }

    // A message whose answer never comes is sent again by the next connection, under the same
    // uuid, and the service keeps one copy.
    void timedOutMessageIsReplayedAfterReconnect()
    {
        replyWith({{"mode", "none"}});
        connectAndLoad();
        open("A-1");
        type("are you there?");
        QTRY_COMPARE(addMessages().size(), 1);
        const QString uuid = addMessages().constFirst().first.value("uuid").toString();
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[ChatViewController] Message " + uuid + " ack timed out"), 10000);
        type("still here");
        QVERIFY(logs.has("[ChatViewController] Backlog detected (2 pending)"));
        QCOMPARE(addMessages().size(), 1);
        control("DELETE", "/realtime/log"); // the service answers again
        control("POST", "/realtime/disconnect", QVariantMap{{"port", kChat}, {"close", true}});
        QTRY_VERIFY_WITH_TIMEOUT(queueFiles().isEmpty(), 15000);
        QCOMPARE(sentTexts(), (QStringList{"are you there?", "still here"}));
        QCOMPARE(addMessages().constFirst().first.value("uuid").toString(), uuid);
        QCOMPARE(storedCopies("A-1", uuid), 1);
        QVERIFY(logs.has("[ChatViewController] Flushing queued message " + uuid + " (2 remaining)"));
    }

    // After an account change only the signed-in user's queued messages are sent; the others'
    // files stay where they are.
    void onlyTheCurrentUsersQueueIsFlushed()
    {
        QVERIFY(ChatPendingQueue::enqueue(queuedPayload("OTHER-1", "A-1", 999, "from the old account"), {}));
        QVERIFY(ChatPendingQueue::enqueue(queuedPayload("MINE-1", "A-1", 101, "mine"), {}));
        connectAndLoad();
        QTRY_COMPARE(logs.count("[ChatViewController] Pending queue empty — all messages flushed"), 1);
        QCOMPARE(sentTexts(), QStringList{"mine"});
        QCOMPARE(queueFiles().size(), 1);
        QVERIFY(queueFiles().constFirst().contains("_OTHER-1."));
        QVERIFY(logs.has("[ChatViewController] Flushing queued message MINE-1 (1 remaining)"));
    }

    // The module's own refusal of a post to someone else's notification list, on a replayed message.
    void replayIntoReadOnlyListIsRejected()
    {
        QVariantMap list = conversation("N-1", 101, "Bulletin");
        list.insert("kind", "notification");
        list.insert("owner_id", 555);
        list.insert("rid", 31);
        control("POST", "/chat/new_conversation", QVariantMap{{"account", "alpha"}, {"conversation", list}});
        QVERIFY(ChatPendingQueue::enqueue(queuedPayload("RO-1", "N-1", 101, "news"), {}));
        connectAndLoad();
        QTRY_VERIFY(logs.has("[ChatViewController] Message RO-1 rejected by server: NOTIFICATION_READONLY"));
        QTRY_VERIFY(!screen->findChildren<QMessageBox *>().isEmpty());
        QCOMPARE(takeAlertText(), QString("Not Sent: Only the owner can post to a notification list."));
        QVERIFY(queueFiles().isEmpty());
        QCOMPARE(storedCopies("N-1", "RO-1"), 0);
    }

    // A queue that cannot be written: nothing goes out, the text stays for another try.
    void unwritableQueueIsNotSent()
    {
        QFile blocker(ChatPendingQueue::queueDirectory());
        QVERIFY(QDir().mkpath(QFileInfo(blocker).path()));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        connectAndLoad();
        open("A-1");
        type("keep me");
        QCOMPARE(takeAlertText(), QString("Not Sent: Message not sent: it could not be stored on this computer."));
        QCOMPARE(screen->inputTextEdit->toPlainText(), QString("keep me"));
        QCOMPARE(shownRows(), QStringList{"Morning, Alex"});
        QVERIFY(screen->unconfirmedMessageUuids.isEmpty());
        QTest::qWait(200);
        QCOMPARE(addMessages().size(), 0);
        QFile::remove(ChatPendingQueue::queueDirectory());
    }
};

QTEST_MAIN(tst_ChatSending)
#include "tst_chatsending.moc"
