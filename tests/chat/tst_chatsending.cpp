// Typed messages against the stand-in's socket.io chat service: what reaches the wire, how each
// acknowledgement settles the message (queue files, half opacity, the "Not Sent" alert), the
// ordered replay with one message in flight, and the queue of another account left alone.

#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "ChatPendingQueue.h"
#include "ChatTestSupport.h"
#include "ChatViewController.h"
#include "Contact.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTPaths.h"
#include "KTPhoneKit.h"
#include "KTSocketIOClient.h"
#include "RealtimeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include "ChatElidedLabel.h"
#include "ChatFillWidget.h"
#include <QUrlQuery>

using namespace ChatTest;

namespace {

// The log queries in this class and the awaited client log lines spell 3003 out, so a change of
// port has to be made there too.
const int kChat = 3003;
// init() signs in with this key, and reactionsOnTheWire() expects it back, spelled out, as the
// "api" field of each reaction event.
const QString kAlpha = QStringLiteral("chat-key-alpha");

// Names come back sorted. A missing directory gives an empty list, so right after init() has
// removed the queue this already reads as an empty queue.
QStringList queueFiles()
{
    return QDir(ChatPendingQueue::queueDirectory()).entryList(QDir::Files, QDir::Name);
}

// The fields of a typed message without a reply, for tests that put a message straight into the
// queue. "from" decides whose message it is: 101 is the user init() signs in, any other id stands
// for another account.
QVariantMap queuedPayload(const QString &uuid, const QString &conv, qint64 from, const QString &text)
{
    return {{"text", text}, {"to", 11}, {"from", from}, {"uuid", uuid}, {"conv_uuid", conv}};
}

} // namespace

class tst_ChatSending : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Counts taken here are absolute within a test because init() clears the capture last. Where a
    // line may have been logged earlier in the same test, the helpers take a count first and wait
    // for it to grow.
    LogCapture logs;
    ChatViewController *screen = nullptr;

    // An omitted body is an invalid QVariant and goes out as empty bytes, not as a JSON null. The
    // answer's raw bytes are returned for the callers to parse.
    QByteArray control(const QByteArray &method, const QString &path, const QVariant &body = {})
    {
        return standIn.control(method, path, body.isValid() ? KTJson::serialize(body) : QByteArray());
    }
    // Sets how the service answers "add_message" on the chat port, whatever port or event the
    // given map holds, since both are inserted after the copy. The setting lasts until the log is
    // deleted, which is how tests let the service answer normally again, and it has to be made
    // before the message is sent.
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
        // The log is fetched anew on each call, so a QTRY macro around this polls the service. The
        // time is compared with millisecond delays in the backlog test.
        QList<QPair<QVariantMap, qint64>> out;
        const QJsonArray log = QJsonDocument::fromJson(control("GET", "/realtime/log?type=event&port=3003")).array();
        for (const QJsonValue &v : log) {
            const QJsonObject o = v.toObject();
            // The log also holds the other events the screen sends, such as reactions, so the name
            // has to be checked before the arguments are read.
            if (o.value("event").toString() == "add_message")
                out.append({o.value("args").toArray().at(0).toObject().toVariantMap(), qint64(o.value("time").toDouble())});
        }
        return out;
    }
    // "react_message" events as "api conv uuid from emoji op ack?".
    QStringList reactEvents()
    {
        QStringList ops;
        const QJsonArray log = QJsonDocument::fromJson(control("GET", "/realtime/log?type=event&port=3003")).array();
        for (const QJsonValue &v : log) {
            const QJsonObject o = v.toObject();
            if (o.value("event").toString() != "react_message")
                continue;
            const QJsonObject a = o.value("args").toArray().at(0).toObject();
            // For example "chat-key-alpha A-1 AM-1 101", then the emoji, then "add no ack". One
            // string per event lets a single comparison check fields, order and number of events.
            ops << QStringList{a.value("api").toString(), a.value("conv_uuid").toString(), a.value("uuid").toString(),
                               QString::number(a.value("from").toInteger()), a.value("emoji").toString(),
                               a.value("op").toString(), o.value("hasAck").toBool() ? "ack" : "no ack"}
                       .join(' ');
        }
        return ops;
    }
    QStringList sentTexts()
    {
        QStringList out;
        for (const auto &e : addMessages())
            out << e.first.value("text").toString();
        return out;
    }
    // Counts the connections since the log was last deleted; the backlog test uses it to show that
    // no reconnect helped the queue along.
    int serverConnects()
    {
        return int(QJsonDocument::fromJson(control("GET", "/realtime/log?type=connect&port=3003")).array().size());
    }
    // How many messages with that uuid the service stored in the conversation.
    int storedCopies(const QString &conv, const QString &uuid)
    {
        // Looks at the alpha account only. An unknown conversation gives 0 just like an unknown
        // message, so a test that expects 0 must be sure the conversation exists.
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
        // The count is taken before connecting, so only a list loaded by this call ends the wait.
        // That lets accountChangeSendsNothingOfTheOldAccount() call it twice within one test.
        const int before = logs.count("[ChatViewController] Loaded ");
        screen->connectSocketIO();
        // A pushed message of a conversation not yet listed may bring a second list.
        QTRY_VERIFY_WITH_TIMEOUT(logs.count("[ChatViewController] Loaded ") > before, 10000);
    }
    // Returns the record the screen itself works with, not a copy: tests change its kind or add
    // messages through it and expect the screen to act on that. Null if the conversation is not
    // listed.
    ChatConversationPtr find(const QString &uuid)
    {
        for (const auto &c : std::as_const(screen->conversations)) {
            if (c->uuid == uuid)
                return c;
        }
        return {};
    }
    // Returns once everything the service sent before now on the connection has been read: an
    // event sent after it arrives after it.
    void sync()
    {
        // Each call uses a new number, so the wait cannot be ended by the marker of an earlier
        // call. Tests need this where the expected result is that nothing changes, which leaves
        // nothing else to wait for.
        const QString marker = QStringLiteral("sync_%1").arg(++syncs);
        control("POST", "/realtime/emit", QVariantMap{{"port", kChat}, {"event", marker}});
        QTRY_VERIFY_WITH_TIMEOUT(logs.count("Received event: " + marker) == 1, 30000);
    }
    // Not reset between tests; the test object lives for the whole run, so markers stay unique
    // throughout it.
    int syncs = 0;
    void open(const QString &uuid)
    {
        // Counted before the selection, since connecting has already produced acknowledgements.
        // Any acknowledgement on the chat connection ends the wait, so no other request should be
        // outstanding when this is called.
        const int acks = logs.count("[KTSocketIOClient:3003] Ack ");
        screen->selectConversation(find(uuid));
        QVERIFY(screen->selectedConversation);
        // The conversation's full content replaces its records once it arrives.
        QTRY_VERIFY(logs.count("[KTSocketIOClient:3003] Ack ") > acks);
        // The awaited line only tells that an acknowledgement came in; a little more event loop
        // time lets the screen finish with its content before the test reads or changes the
        // records.
        QTest::qWait(20);
    }
    // Sends by calling the screen directly, without key events and without running the event loop
    // here. Several calls in a row therefore queue their messages before any answer can be read.
    void type(const QString &text)
    {
        setTextAndMoveCursorToEnd(screen->inputTextEdit, text);
        screen->sendCurrentMessage();
    }
    // Rows of the message list as "text" or "text (pending)".
    QStringList shownRows()
    {
        // Reads the rows laid out for drawing rather than the conversation's records, so a record
        // that was changed without the list being updated shows up as a difference.
        QStringList out;
        for (const ChatMessageLayout &row : std::as_const(screen->messageListView->rows))
            out << row.text + (row.pending ? " (pending)" : "");
        return out;
    }
    QString takeAlertText()
    {
        // Takes the first visible message box below the screen, closes it and returns "title:
        // text", or an empty string if there is none, which is what rows without an alert expect.
        // It suits alerts that let the test run on; boxes that hold up the caller need
        // answerNextDialog().
        for (QMessageBox *box : screen->findChildren<QMessageBox *>()) {
            if (!box->isVisible())
                continue;
            const QString text = box->windowTitle() + ": " + box->text();
            box->close();
            return text;
        }
        return {};
    }

    // The banner as the user reads it: hidden, or its lines and the buttons shown.
    QString banner()
    {
        // A widget counts as visible only if its parents are shown too, which is one reason init()
        // shows the screen.
        if (!screen->smsBanner->isVisible())
            return "hidden";
        // Both lines are always included, so an empty detail leaves an empty field: title, " |  |
        // ", then the buttons. The buttons follow in a fixed order, with "disabled" added inside
        // the brackets.
        QStringList parts{screen->smsBannerTitle->text(), screen->smsBannerDetail->text()};
        for (QPushButton *b : {screen->smsMoreOptionsButton, screen->smsEnableButton}) {
            if (b->isVisible())
                parts << "[" + b->text() + (b->isEnabled() ? "" : " disabled") + "]";
        }
        return parts.join(" | ");
    }
    // Answers the next modal dialog with the button of that text, and remembers what it said.
    void answerNextDialog(const QString &button, QStringList *said)
    {
        // Has to be called before the action that opens the dialog. A modal dialog may run its own
        // event loop inside the click, and then only something already waiting in that loop, like
        // this timer, can answer it.
        auto *timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, timer, [timer, button, said] {
            // The cast gives null both when no modal window is open and when the modal window is
            // not a message box; in either case the next tick looks again.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopped before the button is clicked, because the click can run further code and
            // open another dialog, which this timer must not answer. Each dialog needs its own
            // call.
            timer->stop();
            timer->deleteLater();
            *said << box->windowTitle() + ": " + box->text() + (box->informativeText().isEmpty() ? "" : " " + box->informativeText());
            for (QAbstractButton *b : box->buttons()) {
                // Button texts may carry an ampersand marking the shortcut key, so "&OK" is
                // compared as "OK". Apart from that the whole text has to match.
                if (b->text().remove('&') == button) {
                    b->click();
                    // The click may end the dialog, so neither the box nor its buttons are touched
                    // afterwards.
                    return;
                }
            }
        });
        timer->start(10);
    }
    // Call it before connectAndLoad(): the banner is decided by the check made on connecting.
    void seedSms(const QVariantMap &status, const QVariantList &numbers)
    {
        control("POST", "/chat/sms", QVariantMap{{"account", "alpha"}, {"status", status}, {"numbers", numbers}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        QVERIFY2(standIn.start({"chat", "realtime"}), qPrintable(standIn.lastError()));
        const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
        // The lambdas hold their own copies of the host names, so they remain usable after this
        // function has returned.
        KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
        // Shortens the waits of client and screen to a twentieth: 10 seconds become half a second.
        // The limits in the tests are real time and leave ample room above the scaled values.
        KTSocketIOClient::setTimeScaleForTesting(0.05);
        ChatViewController::setTimeScaleForTesting(0.05);
    }
    // Runs before each test and each data row. The sign-in files are written before the screen is
    // built, and the log capture is cleared last so that nothing logged during set-up counts in a
    // test.
    void init()
    {
        QVERIFY(standIn.reset());
        control("POST", "/state", QVariantMap{{"chat", QVariant()}});
        // Empties the event log and also drops the replies a previous test has set.
        control("DELETE", "/realtime/log");
        const QString queue = ChatPendingQueue::queueDirectory();
        QDir(queue).removeRecursively();
        // unwritableQueueIsNotSent() puts a plain file at the directory's path.
        // removeRecursively() does not remove that, so it is deleted here in case that test ended
        // early.
        QFile::remove(queue);
        QVERIFY(KTLoginManager::instance()->writeTokenFile(kAlpha));
        // User 101 is the "from" of everything sent by the alpha account and the id that appears
        // in its reactions.
        QVERIFY(KTLoginManager::instance()->writeCredentialsFile({{"userid", 101}}));
        screen = new ChatViewController;
        screen->resize(900, 600);
        screen->show();
        logs.clear();
    }
    void cleanup()
    {
        // The screen goes first, so closing the connections afterwards finds no screen that could
        // react to it. The short wait lets the event loop finish the closing before the next test
        // resets the service.
        delete screen;
        screen = nullptr;
        KTSocketIOClient::disconnectAll();
        QTest::qWait(50);
    }

    void typedMessageOnTheWire()
    {
        connectAndLoad();
        open("A-1");
        // Choosing AM-1 as the reply target is what adds the three reply fields to the payload:
        // its uuid, its text as the snippet and its sender's name.
        screen->beginReply(screen->messageWithUUID("AM-1"));
        // Blanks and the line break around the text are cut off before sending; the payload below
        // holds "Hello there" alone.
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
        // The id must be in upper case and without braces.
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(uuid).hasMatch());
        // The service's copy replaces the echo, the queue empties and the input is ready again.
        QTRY_COMPARE(shownRows(), (QStringList{"Morning, Alex", "Hello there"}));
        QTRY_VERIFY(queueFiles().isEmpty());
        QCOMPARE(storedCopies("A-1", uuid), 1);
        QCOMPARE(screen->inputTextEdit->toPlainText(), QString());
        // The reply target belongs to one message; if it stayed, the next message would quote AM-1
        // as well.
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
        // The only row that beeps. In the other two the send request is ignored without a sound.
        QTest::newRow("someone else's notification list") << "Hi" << true << true << 1;
    }
    void nothingToSend()
    {
        QFETCH(QString, text);
        QFETCH(bool, openConversation);
        QFETCH(bool, readOnlyList);
        QFETCH(int, beeps);
        int beeped = 0;
        // The hook holds a reference to a local variable, so it is taken out again before the
        // function ends.
        ChatViewController::setBeepHookForTesting([&beeped] { ++beeped; });
        connectAndLoad();
        if (openConversation)
            open("A-1");
        if (readOnlyList) {
            // Changed on the local record only: a notification list owned by 102 while 101 is
            // signed in. The refusal therefore comes from the screen itself, before anything is
            // queued.
            find("A-1")->storedKind = "notification";
            find("A-1")->ownerId = 102;
        }
        setTextAndMoveCursorToEnd(screen->inputTextEdit, text);
        screen->sendCurrentMessage();
        // Something that must not happen cannot be waited for, so the test gives a wrongly sent
        // message 200 ms to reach the service.
        QTest::qWait(200);
        ChatViewController::setBeepHookForTesting({});
        QCOMPARE(beeped, beeps);
        QCOMPARE(addMessages().size(), 0);
        QVERIFY(queueFiles().isEmpty());
        // The input keeps the text exactly as typed, blanks included, so nothing is lost when a
        // message is refused.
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
        // Wraps one value as the acknowledgement's only argument. It need not be an object, which
        // the "a string" row makes use of.
        auto args = [](const QVariant &first) { return QVariant(QVariantMap{{"args", QVariantList{first}}}); };
        const QVariantMap readonly{{"success", false}, {"error", "NOTIFICATION_READONLY: owner only"}};
        QTest::newRow("module") << QVariant() << "" << "confirmed by server" << false << true << "";
        QTest::newRow("success true") << args(QVariantMap{{"success", true}}) << "" << "confirmed by server" << false << true << "";
        // The text "false" does not count as a refusal, and neither does a missing "success" in
        // the next row; a real false or the number 0 does.
        QTest::newRow("success \"false\"") << args(QVariantMap{{"success", "false"}}) << "" << "confirmed by server" << false
                                           << true << "";
        QTest::newRow("empty object") << args(QVariantMap{}) << "" << "confirmed by server" << false << true << "";
        // Without an "error" the logged reason is empty and the alert falls back to its general
        // wording.
        QTest::newRow("success 0") << args(QVariantMap{{"success", 0}}) << "" << "rejected by server: " << false << false
                                   << "Not Sent: Message not sent.";
        QTest::newRow("too large, no name")
            << args(QVariantMap{{"success", false}, {"error", "ATTACHMENT_TOO_LARGE"}}) << "" << "rejected by server: ATTACHMENT_TOO_LARGE"
            << false << false << "Not Sent: \"The attachment\" was not sent: it is larger than the 100 MB attachment limit.";
        // The "%2" in the name looks like a placeholder of QString::arg(). It has to come out
        // unchanged, so the name must not go through a second round of substitution.
        QTest::newRow("too large, named")
            << args(QVariantMap{{"success", false}, {"error", "ATTACHMENT_TOO_LARGE"}}) << "plan %2.pdf"
            << "rejected by server: ATTACHMENT_TOO_LARGE" << false << false
            << "Not Sent: \"plan %2.pdf\" was not sent: it is larger than the 100 MB attachment limit.";
        // The code is recognised although more text follows it after the colon. The log keeps the
        // whole reason, while the alert shows only the wording for the code.
        QTest::newRow("read-only with suffix") << args(readonly) << "" << "rejected by server: NOTIFICATION_READONLY: owner only"
                                               << false << false << "Not Sent: Only the owner can post to a notification list.";
        // Codes are matched with their exact case; in lower case the reason is unknown and is
        // shown as it came.
        QTest::newRow("lower-case reason")
            << args(QVariantMap{{"success", false}, {"error", "attachment_too_large"}}) << ""
            << "rejected by server: attachment_too_large" << false << false << "Not Sent: Message not sent: attachment_too_large";
        // An unknown reason is quoted in full, and its angle brackets stay in the alert's text as
        // they are.
        QTest::newRow("named, other reason") << args(QVariantMap{{"success", false}, {"error", "<b>busy</b>"}}) << "a.txt"
                                             << "rejected by server: <b>busy</b>" << false << false
                                             << "Not Sent: \"a.txt\" was not sent: <b>busy</b>";
        // An acknowledgement that is not an object settles nothing: the message is treated like
        // one without an answer and stays queued.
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
            // Record, unconfirmed id and queue file together make up the state a message is in
            // while it waits. All three are set, because the checks below look at the queue, the
            // id set and the drawn row.
            find("A-1")->messages << echo;
            screen->unconfirmedMessageUuids.insert(uuid);
            QVariantMap payload = queuedPayload(uuid, "A-1", 101, "Quarterly numbers");
            payload.insert("image_name", fileName);
            payload.insert("image", QByteArray("data").toBase64());
            // The same bytes are given twice, as base64 text in the payload and as the attachment
            // data of the queue entry.
            QVERIFY(ChatPendingQueue::enqueue(payload, "data"));
            // Starts the flush directly; the connection is already up, so there is no need to
            // force a new one.
            screen->flushNextPendingMessage();
            QTRY_COMPARE(addMessages().size(), 1);
        }
        // The log line marks the moment the answer, or the timeout, has been dealt with. The short
        // wait after it lets the list and the alert follow.
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[ChatViewController] Message " + uuid + " " + logLine), 10000);
        QTest::qWait(50);
        // The three outcomes: a confirmed message has no file and a normal row, a refused one has
        // no file and no row, and an unanswered one keeps its file, its unconfirmed id and its
        // pending row.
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
        // Connecting with an empty queue may already log this line, so the test counts from here.
        const int emptied = logs.count("[ChatViewController] Pending queue empty — all messages flushed");
        const QStringList texts{"one", "two", "three", "four", "five"};
        for (const QString &t : texts)
            type(t);
        // No event loop runs while the five are typed, so no answer can come in between. "one"
        // goes out at once, and "two" finds it still waiting, which gives the "2 pending" in the
        // next check.
        QVERIFY(logs.has(" pending) — queuing "));
        QVERIFY(logs.has("[ChatViewController] Backlog detected (2 pending)"));
        // The first row is the conversation's existing message, "Morning, Alex", and is skipped.
        QCOMPARE(shownRows().mid(1), (QStringList{"one (pending)", "two (pending)", "three (pending)", "four (pending)",
                                                  "five (pending)"}));
        QTRY_VERIFY_WITH_TIMEOUT(queueFiles().isEmpty(), 10000);
        // Exactly one more than before: the queue is reported empty once at the end, not after
        // each message.
        QTRY_COMPARE(logs.count("[ChatViewController] Pending queue empty — all messages flushed"), emptied + 1);
        const auto sent = addMessages();
        QCOMPARE(sentTexts(), texts);
        // The service holds each answer for 150 ms and the next message may leave only after it,
        // so arrivals lie at least that far apart. 20 ms are allowed for timing, making the limit
        // 130 ms.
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
        // The first message is still at the head of the queue, so this one is stored behind it and
        // not sent past it; the service still has seen one message.
        type("still here");
        QVERIFY(logs.has("[ChatViewController] Backlog detected (2 pending)"));
        QCOMPARE(addMessages().size(), 1);
        // This also forgets the first attempt, so the texts compared below are those of the replay
        // alone.
        control("DELETE", "/realtime/log"); // the service answers again
        control("POST", "/realtime/disconnect", QVariantMap{{"port", kChat}, {"close", true}});
        QTRY_VERIFY_WITH_TIMEOUT(queueFiles().isEmpty(), 15000);
        QCOMPARE(sentTexts(), (QStringList{"are you there?", "still here"}));
        QCOMPARE(addMessages().constFirst().first.value("uuid").toString(), uuid);
        QCOMPARE(storedCopies("A-1", uuid), 1);
        // The number includes the message being sent: here the unanswered one and the one typed
        // after it.
        QVERIFY(logs.has("[ChatViewController] Flushing queued message " + uuid + " (2 remaining)"));
    }

    // After an account change only the signed-in user's queued messages are sent; the others'
    // files stay where they are.
    void onlyTheCurrentUsersQueueIsFlushed()
    {
        // The other user's message is stored first. If the queue were not filtered by sender, it
        // would be the first to go out.
        QVERIFY(ChatPendingQueue::enqueue(queuedPayload("OTHER-1", "A-1", 999, "from the old account"), {}));
        QVERIFY(ChatPendingQueue::enqueue(queuedPayload("MINE-1", "A-1", 101, "mine"), {}));
        connectAndLoad();
        QTRY_COMPARE(logs.count("[ChatViewController] Pending queue empty — all messages flushed"), 1);
        QCOMPARE(sentTexts(), QStringList{"mine"});
        QCOMPARE(queueFiles().size(), 1);
        QVERIFY(queueFiles().constFirst().contains("_OTHER-1."));
        // Counts the current user's messages only; with the other account's file included it would
        // say 2.
        QVERIFY(logs.has("[ChatViewController] Flushing queued message MINE-1 (1 remaining)"));
    }

    // The module's own refusal of a post to someone else's notification list, on a replayed message.
    void replayIntoReadOnlyListIsRejected()
    {
        QVariantMap list = conversation("N-1", 101, "Bulletin");
        list.insert("kind", "notification");
        list.insert("owner_id", 555);
        list.insert("rid", 31);
        // Added before connecting, so the conversation is already known to the service when the
        // queued message arrives.
        control("POST", "/chat/new_conversation", QVariantMap{{"account", "alpha"}, {"conversation", list}});
        // Put straight into the queue because the screen refuses to send a typed message to such a
        // list, as nothingToSend() shows. Only a replay gets as far as the service's own refusal.
        QVERIFY(ChatPendingQueue::enqueue(queuedPayload("RO-1", "N-1", 101, "news"), {}));
        connectAndLoad();
        QTRY_VERIFY(logs.has("[ChatViewController] Message RO-1 rejected by server: NOTIFICATION_READONLY"));
        QTRY_VERIFY(!screen->findChildren<QMessageBox *>().isEmpty());
        QCOMPARE(takeAlertText(), QString("Not Sent: Only the owner can post to a notification list."));
        // A refused message must leave the queue; otherwise each new connection would send it
        // again and show the alert again.
        QVERIFY(queueFiles().isEmpty());
        QCOMPARE(storedCopies("N-1", "RO-1"), 0);
    }

    // A queue that cannot be written: nothing goes out, the text stays for another try.
    void unwritableQueueIsNotSent()
    {
        // A plain file in the directory's place keeps the directory from being created, and this
        // works the same whatever rights the user running the tests has.
        QFile blocker(ChatPendingQueue::queueDirectory());
        QVERIFY(QDir().mkpath(QFileInfo(blocker).path()));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        connectAndLoad();
        open("A-1");
        type("keep me");
        // Read without waiting: the failure is known within the send call itself. No row is added
        // and no id is marked as unconfirmed, so there is nothing to undo when the user tries
        // again.
        QCOMPARE(takeAlertText(), QString("Not Sent: Message not sent: it could not be stored on this computer."));
        QCOMPARE(screen->inputTextEdit->toPlainText(), QString("keep me"));
        QCOMPARE(shownRows(), QStringList{"Morning, Alex"});
        QVERIFY(screen->unconfirmedMessageUuids.isEmpty());
        QTest::qWait(200);
        QCOMPARE(addMessages().size(), 0);
        QFile::remove(ChatPendingQueue::queueDirectory());
    }

    // Toggling the user's own reaction, on the local record (no connection needed).
    void toggleReactionLocally_data()
    {
        QTest::addColumn<QVariantList>("start");
        QTest::addColumn<int>("toggles");
        QTest::addColumn<QVariant>("result"); // null: the emoji's key is gone
        QTest::newRow("not used, twice") << QVariantList{} << 2 << QVariant();
        // Removing and adding is not a round trip for the order: 101, 102 becomes 102, and then
        // 102, 101, as a new reaction goes to the end.
        QTest::newRow("user first, twice") << QVariantList{101, 102} << 2 << QVariant(QVariantList{102, 101});
        // One toggle removes one entry, the first that matches: 101, 102, 101 becomes 102, 101.
        QTest::newRow("user twice, once") << QVariantList{101, 102, 101} << 1 << QVariant(QVariantList{102, 101});
        QTest::newRow("last reactor") << QVariantList{101} << 1 << QVariant();
        // The id is given as text here, as it may occur in a record; the comparison below turns
        // both sides into numbers.
        QTest::newRow("others only") << QVariantList{"102"} << 1 << QVariant(QVariantList{102, 101});
    }
    void toggleReactionLocally()
    {
        QFETCH(QVariantList, start);
        QFETCH(int, toggles);
        QFETCH(QVariant, result);
        const QString thumbs = ChatViewController::reactionEmoji().constFirst();
        QVariantMap m = message("R-1", "L-1", "hello");
        if (!start.isEmpty())
            m.insert("reactions", QVariantMap{{thumbs, start}});
        auto conv = ChatConversation::fromMap(conversation("L-1", 101, "Local Person", true, {}, {{"messages", QVariantList{m}}}));
        // Set by hand because this test does not connect. The toggle looks for this id in the
        // reactor list to decide between adding and removing.
        screen->currentUserId = 101;
        screen->selectConversation(conv);
        for (int i = 0; i < toggles; ++i)
            screen->toggleReaction("R-1", thumbs);
        const QVariantMap reactions = screen->messageWithUUID("R-1")->reactions;
        if (result.isNull()) {
            QVERIFY(!reactions.contains(thumbs));
        } else {
            QVariantList ids;
            for (const QVariant &v : reactions.value(thumbs).toList())
                ids << v.toLongLong();
            QVariantList expected;
            for (const QVariant &v : result.toList())
                expected << v.toLongLong();
            QCOMPARE(ids, expected);
        }
    }

    void reactionsOnTheWire()
    {
        connectAndLoad();
        open("A-1");
        const QString heart = ChatViewController::reactionEmoji().at(1);
        screen->toggleReaction("AM-1", heart);
        QTRY_COMPARE(screen->messageWithUUID("AM-1")->reactions.value(heart).toList().size(), 1);
        // The user's id is in the map by now, so the same call means removal this time.
        screen->toggleReaction("AM-1", heart);
        QTRY_COMPARE(reactEvents().size(), 2);
        const QStringList ops = reactEvents();
        // Reactions are sent without asking for an acknowledgement, so they do not pass through
        // the queue and are not replayed.
        QCOMPARE(ops, (QStringList{"chat-key-alpha A-1 AM-1 101 " + heart + " add no ack",
                                   "chat-key-alpha A-1 AM-1 101 " + heart + " remove no ack"}));
        QTRY_VERIFY(screen->messageWithUUID("AM-1")->reactions.isEmpty());
    }

    // Reaction maps pushed by the service (another device's reaction) replace the message's map.
    void pushedReactions_data()
    {
        QTest::addColumn<QVariant>("reactions");
        QTest::addColumn<QString>("conv");
        QTest::addColumn<QString>("expected");
        QTest::newRow("map") << QVariant(QVariantMap{{"👍", QVariantList{102}}}) << "A-1" << "{\"👍\":[102]}";
        QTest::newRow("JSON text") << QVariant(QString("{\"😂\":[102,103]}")) << "A-1" << "{\"😂\":[102,103]}";
        // This is a real null in the event's JSON. It clears the map, as do empty text and values
        // of the wrong kind; such a push is not ignored.
        QTest::newRow("null clears") << QVariant::fromValue(nullptr) << "A-1" << "{}";
        QTest::newRow("empty text clears") << QVariant(QString()) << "A-1" << "{}";
        QTest::newRow("a list clears") << QVariant(QVariantList{1}) << "A-1" << "{}";
        QTest::newRow("text of a list clears") << QVariant(QString("[1]")) << "A-1" << "{}";
        // The message id matches but the conversation does not, so the map planted by the test has
        // to survive.
        QTest::newRow("other conversation") << QVariant(QVariantMap{{"👍", QVariantList{102}}}) << "A-2" << "{\"👎\":[101]}";
    }
    void pushedReactions()
    {
        QFETCH(QVariant, reactions);
        QFETCH(QString, conv);
        QFETCH(QString, expected);
        connectAndLoad();
        open("A-1");
        // Starting with a different reaction makes the outcomes distinguishable: replaced, cleared
        // or left alone. It also shows that a pushed map is not merged into the old one.
        screen->messageWithUUID("AM-1")->reactions = {{"👎", QVariantList{101}}};
        control("POST", "/realtime/emit",
                QVariantMap{{"port", kChat}, {"event", "message_reaction"},
                            {"args", QVariantList{QVariantMap{{"conv_uuid", conv}, {"uuid", "AM-1"}, {"reactions", reactions}}}}});
        // Works for all rows, including the one where the event must have no effect and there is
        // no change to wait for.
        sync();
        QCOMPARE(QString::fromUtf8(KTJson::serialize(screen->messageWithUUID("AM-1")->reactions)), expected);
    }

    // The service's own push after a reaction, in both of its forms.
    void serviceEchoesReactionMap_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("map") << "map";
        QTest::newRow("text") << "text";
    }
    void serviceEchoesReactionMap()
    {
        QFETCH(QString, format);
        control("POST", "/chat/reaction_format", QVariantMap{{"format", format}});
        connectAndLoad();
        open("A-1");
        screen->toggleReaction("AM-1", "😮");
        screen->messageWithUUID("AM-1")->reactions.clear(); // only the push can bring it back
        QTRY_COMPARE(QString::fromUtf8(KTJson::serialize(screen->messageWithUUID("AM-1")->reactions)), QString("{\"😮\":[101]}"));
    }

    // A text-message conversation has no reactions: the reaction goes out as a quoting message.
    void reactionInTextMessageConversation()
    {
        connectAndLoad();
        open("A-2");
        screen->toggleReaction("AM-2", "👍");
        // The emoji, a blank and the original text in curly quotes go out as an ordinary
        // "add_message".
        QTRY_COMPARE(sentTexts(), QStringList{QString::fromUtf8("👍 “Is the order ready?”")});
        QTest::qWait(100);
        // Searches the raw log for the event name, so no form of the reaction event can slip
        // through. The wait before it gives a wrongly sent one time to arrive.
        QVERIFY(!control("GET", "/realtime/log?type=event&port=3003").contains("react_message"));
        QVERIFY(screen->messageWithUUID("AM-2")->reactions.isEmpty());
    }

    // What the banner shows after the connection's check.
    void smsBannerAfterConnecting_data()
    {
        QTest::addColumn<QVariantMap>("status");
        QTest::addColumn<QVariantList>("numbers");
        QTest::addColumn<QString>("shown");
        const QString off = "SMS is not enabled for your account.";
        QTest::newRow("enabled with a number") << QVariantMap{} << QVariantList{"14155550100"} << "hidden";
        QTest::newRow("no number") << QVariantMap{} << QVariantList{}
                                   << "You need a messaging phone number to send text messages. |  | [More Options] | [Configure]";
        QTest::newRow("disabled, administrator") << QVariantMap{{"sms_disabled", true}, {"is_admin", true}} << QVariantList{}
                                                 << off + " | You will need to enable it to send SMS. | [Enable]";
        // "sms_disabled" counts as set when it is true, the text "true" or 1. Without "is_admin"
        // the banner names the administrator and offers no button.
        QTest::newRow("disabled as text, not administrator") << QVariantMap{{"sms_disabled", "true"}} << QVariantList{}
                                                             << off + " | Contact your administrator to enable SMS.";
        // A number is available here, yet the banner stays: being disabled is looked at before the
        // numbers are.
        QTest::newRow("disabled as 1") << QVariantMap{{"sms_disabled", 1}} << QVariantList{"1"}
                                       << off + " | Contact your administrator to enable SMS.";
    }
    void smsBannerAfterConnecting()
    {
        QFETCH(QVariantMap, status);
        QFETCH(QVariantList, numbers);
        QFETCH(QString, shown);
        seedSms(status, numbers);
        connectAndLoad();
        QTRY_VERIFY(logs.has("[ChatViewController] SMS status: disabled="));
        // The banner may be hidden before the check as well, so for this row the test first waits
        // for the numbers to arrive. Otherwise it could pass too early.
        if (shown == "hidden")
            QTRY_VERIFY(logs.has("[ChatViewController] SMS numbers available: 1"));
        QTRY_COMPARE(banner(), shown);
    }

    void enablingSms()
    {
        seedSms({{"sms_disabled", true}, {"is_admin", true}}, {"14155550100"});
        connectAndLoad();
        QTRY_COMPARE(banner(), QString("SMS is not enabled for your account. | You will need to enable it to send SMS. | [Enable]"));
        // The 300 ms delay keeps the request open long enough to see the button in its
        // "Enabling..." state, which the click sets at once.
        control("POST", "/realtime/reply",
                QVariantMap{{"port", kChat}, {"event", "enable_account_sms"}, {"mode", "echo"}, {"delayMs", 300}});
        screen->smsEnableButton->click();
        QCOMPARE(banner(), QString("SMS is not enabled for your account. | You will need to enable it to send SMS. | [Enabling... disabled]"));
        // The echoed key is not an object: an invalid answer gives the button back.
        QTRY_COMPARE(banner(), QString("SMS is not enabled for your account. | You will need to enable it to send SMS. | [Enable]"));
        // Drops the echo reply, so the second click gets the service's regular answer.
        control("DELETE", "/realtime/log");
        screen->smsEnableButton->click();
        QTRY_COMPARE(banner(), QString("SMS has been enabled. | It may take up to 1 hour for numbers to activate with the carrier."));
        QTRY_COMPARE_WITH_TIMEOUT(banner(), QString("hidden"), 3000); // 10 s, scaled
    }

    void enablingSmsRefusedShowsTheErrorAsText()
    {
        seedSms({{"sms_disabled", true}, {"is_admin", true}}, {});
        connectAndLoad();
        QTRY_VERIFY(banner().endsWith("[Enable]"));
        control("POST", "/realtime/reply",
                QVariantMap{{"port", kChat}, {"event", "enable_account_sms"}, {"args", QVariantList{QVariantMap{{"error", "<b>Nope</b>"}}}}});
        QStringList said;
        // Prepared before the click, since the error box is modal and nothing after the click may
        // run until it is closed.
        answerNextDialog("OK", &said);
        screen->smsEnableButton->click();
        // The brackets are still there: the error reaches the box as it was sent. Afterwards the
        // button is offered again for another try.
        QTRY_COMPARE(said, QStringList{"Error: <b>Nope</b>"});
        QTRY_VERIFY(banner().endsWith("[Enable]"));
    }

    void enablingWhileDisconnectedKeepsTheButton()
    {
        seedSms({{"sms_disabled", true}, {"is_admin", true}}, {});
        connectAndLoad();
        QTRY_VERIFY(banner().endsWith("[Enable]"));
        KTSocketIOClient::disconnectAll();
        QTRY_VERIFY(!screen->socketClient || !screen->socketClient->isConnected());
        // Without a connection the click must not switch the button to "Enabling...", because no
        // answer would ever come to switch it back.
        screen->smsEnableButton->click();
        QCOMPARE(banner(), QString("SMS is not enabled for your account. | You will need to enable it to send SMS. | [Enable]"));
    }

    void configuringTheCallerId()
    {
        seedSms({{"callerid", "14155550177"}}, {});
        connectAndLoad();
        QTRY_VERIFY(banner().endsWith("[Configure]"));
        QStringList said;
        answerNextDialog("Configure", &said);
        // The click is left to the event loop, so the dialog opens while the test is waiting in
        // the next statement and not inside a direct call.
        QTimer::singleShot(0, screen->smsEnableButton, &QPushButton::click);
        QTRY_COMPARE(said.size(), 1);
        // The first timer stopped at the question, so the confirmation that follows gets an answer
        // of its own.
        answerNextDialog("OK", &said);
        QTRY_COMPARE(said.size(), 2);
        // Formatted by the same function the application uses, so the test does not depend on how
        // numbers are written.
        const QString number = KTPhoneKit::formattedNumber("14155550177");
        // "Configure SMS" appears twice because the window title and the box's main text are the
        // same; the question itself is the informative text.
        QCOMPARE(said.at(0), "Configure SMS: Configure SMS Would you like to use " + number + " to send SMS messages?");
        QCOMPARE(said.at(1), "SMS Configured: " + number
                                 + " has been configured for SMS. It may take up to 1 hour for the activation to be accepted by "
                                   "the carrier. Please wait before sending text messages.");
        // The number now exists, so the check that follows hides the banner.
        QTRY_COMPARE(banner(), QString("hidden"));
        QVERIFY(control("GET", "/realtime/log?type=event&port=3003").contains("add_sms_owner"));
    }

    void configuringWithoutCallerId()
    {
        seedSms({}, {});
        connectAndLoad();
        QTRY_VERIFY(banner().endsWith("[Configure]"));
        QStringList said;
        // With no caller id there is nothing to ask about: the click leads to a notice with only
        // OK, and no request is sent.
        answerNextDialog("OK", &said);
        QTimer::singleShot(0, screen->smsEnableButton, &QPushButton::click);
        QTRY_COMPARE(said, QStringList{"No Caller ID: No caller ID is configured for your extension. Contact your administrator."});
        QTest::qWait(100);
        QVERIFY(!control("GET", "/realtime/log?type=event&port=3003").contains("add_sms_owner"));
    }

    void preferencesPage_data()
    {
        QTest::addColumn<QVariantMap>("status");
        QTest::addColumn<QString>("url");
        QTest::newRow("service host") << QVariantMap{{"www_host", "panel.example.com"}, {"account_name", "acme"}}
                                      << "https://panel.example.com/manage/controlpanel/login/auto/acme/messagepreferences";
        // The account name has to stay a single path segment. Its slashes become %2F, the question
        // mark %3F and the blank %20, so it can neither add path levels nor start a query.
        QTest::newRow("name as one segment") << QVariantMap{{"www_host", "panel.example.com"}, {"account_name", "a b/../c?d"}}
                                             << "https://panel.example.com/manage/controlpanel/login/auto/a%20b%2F..%2Fc%3Fd/messagepreferences";
        QTest::newRow("empty name") << QVariantMap{{"www_host", "panel.example.com"}}
                                    << "https://panel.example.com/manage/controlpanel/login/auto//messagepreferences";
        // The host from the service is used only if it is a plain host name. With a path, a user
        // part or a line feed in it, the address falls back to the login manager's web host, which
        // is known only at run time and is filled in for %WEB%.
        QTest::newRow("host with a path") << QVariantMap{{"www_host", "evil.example.com/x?"}, {"account_name", "acme"}}
                                          << "https://%WEB%/manage/controlpanel/login/auto/acme/messagepreferences";
        QTest::newRow("host with user") << QVariantMap{{"www_host", "me@evil.example.com"}, {"account_name", "acme"}}
                                        << "https://%WEB%/manage/controlpanel/login/auto/acme/messagepreferences";
        QTest::newRow("host and a line feed") << QVariantMap{{"www_host", "panel.example.com\n"}, {"account_name", "acme"}}
                                              << "https://%WEB%/manage/controlpanel/login/auto/acme/messagepreferences";
    }
    void preferencesPage()
    {
        QFETCH(QVariantMap, status);
        QFETCH(QString, url);
        seedSms(status, {});
        connectAndLoad();
        QTRY_VERIFY(banner().contains("[More Options]"));
        // Compared fully encoded, because a decoded form would hide whether the slashes in the
        // name had been escaped.
        QCOMPARE(screen->messagePreferencesUrl().toString(QUrl::FullyEncoded),
                 QString(url).replace("%WEB%", KTLoginManager::instance()->webHost()));
    }

    // The reply's two forms give the same list; unusable templates are left out.
    void templatesReply_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("one array") << "array";
        QTest::newRow("one argument each") << "spread";
    }
    void templatesReply()
    {
        QFETCH(QString, form);
        // Of the four entries two are usable. The one without a text and the plain string are
        // dropped, while an empty label becomes "Untitled" and the number 42 is taken as the text
        // "42".
        const QVariantList templates{QVariantMap{{"label", "Hello"}, {"message_template", "Hi {{first_name}} {{last_name}} / {{full_name}} / {{company}}"}},
                                     QVariantMap{{"label", "No text"}},
                                     QVariantMap{{"label", ""}, {"message_template", 42}}, "junk"};
        control("POST", "/chat/templates", QVariantMap{{"templates", templates}, {"form", form}});
        connectAndLoad();
        open("A-1");
        screen->showTemplatePanel();
        QTRY_VERIFY(screen->templateDialog);
        QCOMPARE(screen->templateDialog->windowTitle(), QString("Template Message"));
        QStringList labels;
        for (int i = 0; i < screen->templateCombo->count(); ++i)
            labels << screen->templateCombo->itemText(i);
        QCOMPARE(labels, (QStringList{"Hello", "Untitled"}));
        // The names come from the conversation's participant. No company is known, so that
        // placeholder stays visible for the user to fill in.
        QCOMPARE(screen->templatePreview->toPlainText(), QString("Hi Ann Lee / Ann Lee / {{company}}"));
        // Choosing another template fills the preview anew.
        screen->templateCombo->setCurrentIndex(1);
        QCOMPARE(screen->templatePreview->toPlainText(), QString("42"));
        // The window's close button ends it like Cancel.
        screen->templateDialog->close();
        QTRY_VERIFY(!screen->templateDialog);
        // The templates and the merge data belong to one opening of the window; clearing them
        // keeps the next conversation from being filled in with this person's name.
        QVERIFY(screen->messageTemplates.isEmpty());
        QVERIFY(screen->mergeName.isEmpty());
        QVERIFY(!screen->mergeParticipant);
    }

    void noTemplates_data()
    {
        QTest::addColumn<QVariantList>("templates");
        QTest::addColumn<bool>("silence");
        QTest::newRow("none") << QVariantList{} << false;
        QTest::newRow("only one without text") << QVariantList{QVariantMap{{"label", "x"}, {"message_template", QVariant::fromValue(nullptr)}}}
                                              << false;
        // The service has a usable template here but does not answer. Once the request times out
        // the user sees the same alert as for an empty list.
        QTest::newRow("no answer") << QVariantList{QVariantMap{{"label", "x"}, {"message_template", "y"}}} << true;
    }
    void noTemplates()
    {
        QFETCH(QVariantList, templates);
        QFETCH(bool, silence);
        control("POST", "/chat/templates", QVariantMap{{"templates", templates}});
        if (silence)
            control("POST", "/realtime/reply", QVariantMap{{"port", kChat}, {"event", "get_templates"}, {"mode", "none"}});
        connectAndLoad();
        open("A-1");
        screen->showTemplatePanel();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->findChildren<QMessageBox *>().isEmpty(), 20000);
        QCOMPARE(takeAlertText(), QString("No Templates Available: There are no message templates configured for this account."));
        QVERIFY(!screen->templateDialog);
    }

    void sendingAnEditedTemplate()
    {
        connectAndLoad();
        open("A-1");
        screen->showTemplatePanel();
        QTRY_VERIFY(screen->templateDialog);
        QCOMPARE(screen->templatePreview->toPlainText(), QString("Hi Ann, thanks for reaching {{company}}."));
        // Taken as the last button in the window; the text check below fails clearly if the order
        // of the buttons changes.
        auto *send = screen->templateDialog->findChildren<QPushButton *>().constLast();
        QCOMPARE(send->text(), QString("Send"));
        screen->templatePreview->setPlainText("  \n ");
        // A preview of blanks only is not sent, and the window stays open with it. Both the
        // pointer and the visibility are checked, as a closed window may exist for a moment
        // longer.
        send->click();
        QVERIFY(screen->templateDialog && screen->templateDialog->isVisible());
        screen->templatePreview->setPlainText("  Hi Ann, see you at 3.  ");
        send->click();
        QTRY_VERIFY(!screen->templateDialog);
        // The edited text goes out without its outer blanks, and the blank attempt has left no
        // message of its own.
        QTRY_COMPARE(sentTexts(), QStringList{"Hi Ann, see you at 3."});
    }

    void mergingTemplates_data()
    {
        QTest::addColumn<bool>("withContact");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("merged");
        const QString text = "{{first_name}}|{{last_name}}|{{full_name}}|{{company}}|{{phone}}|{{First_Name}}|{{other}}";
        // The number in the conversation comes before the contact's mobile number. The latter is
        // used only when the conversation has none, as in the next row.
        QTest::newRow("contact, text-message number wins") << true << "" << "14155550123"
                                                           << "Dana|Reyes|Dana Reyes|Reyes Tiles|14155550123|{{First_Name}}|{{other}}";
        QTest::newRow("contact, its own number") << true << "" << "" << "Dana|Reyes|Dana Reyes|Reyes Tiles|14155550999|{{First_Name}}|{{other}}";
        // The first word is the first name and the rest the last name, with runs of blanks reduced
        // to one: "Ann  de Vries" becomes "Ann de Vries". The full name keeps its blanks as they
        // were.
        QTest::newRow("name of three words") << false << "Mary   Ann  de Vries" << "14155550123"
                                             << "Mary|Ann de Vries|Mary   Ann  de Vries|{{company}}|14155550123|{{First_Name}}|{{other}}";
        // What is not known keeps its placeholder instead of becoming empty: one word gives no
        // last name. Placeholders are matched by exact case, so First_Name stays in each row.
        QTest::newRow("one word") << false << "Cher" << "" << "Cher|{{last_name}}|Cher|{{company}}|{{phone}}|{{First_Name}}|{{other}}";
        QTest::newRow("nothing known") << false << "" << ""
                                       << "{{first_name}}|{{last_name}}|{{full_name}}|{{company}}|{{phone}}|{{First_Name}}|{{other}}";
        QTest::newRow("only the number") << false << "" << "14155550123"
                                         << "{{first_name}}|{{last_name}}|{{full_name}}|{{company}}|14155550123|{{First_Name}}|{{other}}";
    }
    void mergingTemplates()
    {
        QFETCH(bool, withContact);
        QFETCH(QString, name);
        QFETCH(QString, outside);
        QFETCH(QString, merged);
        Contact contact;
        contact.firstname = "Dana";
        contact.lastname = "Reyes";
        contact.organization = "Reyes Tiles";
        contact.mobile_phone = "14155550999";
        auto participant = ChatParticipant::fromMap(ChatTest::participant(500, "", "", outside));
        // The name is used only when no contact is passed; the rows with a contact leave it empty.
        screen->mergeName = name;
        QCOMPARE(screen->mergeTemplate("{{first_name}}|{{last_name}}|{{full_name}}|{{company}}|{{phone}}|{{First_Name}}|{{other}}",
                                       withContact ? &contact : nullptr, participant),
                 merged);
    }

    // The program dies while the service holds back its answer; started again on the same home,
    // it replays the stored message and the service confirms it without a second copy.
    void messageSurvivesAKill()
    {
        replyWith({{"mode", "none"}});
        // The separate processes know nothing of the host names set in initTestCase(), so these
        // and the certificate authority are handed over on the command line.
        const QStringList hostArgs{"--ca", standIn.certificates().caPath(), "--primary", standIn.primaryHost(), "--secondary",
                                   standIn.secondaryHost()};
        QProcess first;
        // The child's error output appears in the test's own, which helps when it fails to start
        // or connect.
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(CHAT_SCREEN_HOST, hostArgs + QStringList{"--send", "kept across a crash"});
        QTRY_COMPARE_WITH_TIMEOUT(addMessages().size(), 1, 20000);
        const QString uuid = addMessages().constFirst().first.value("uuid").toString();
        // The file already exists while the answer is outstanding: the message is stored before it
        // is sent, and that is what makes the replay possible.
        QCOMPARE(queueFiles().size(), 1);
        QVERIFY(queueFiles().constFirst().endsWith("_" + uuid + ".json"));
        first.kill();
        QVERIFY(first.waitForFinished(20000));
        // Confirms that the process was really killed and had no chance to tidy up or save
        // anything on its way out.
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        QCOMPARE(queueFiles().size(), 1);

        control("DELETE", "/realtime/log"); // the service answers again
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Started without "--send", so the one message the service receives can only come from the
        // queue file.
        second.start(CHAT_SCREEN_HOST, hostArgs);
        QTRY_VERIFY_WITH_TIMEOUT(queueFiles().isEmpty(), 20000);
        QCOMPARE(addMessages().size(), 1);
        QCOMPARE(addMessages().constFirst().first.value("uuid").toString(), uuid);
        QCOMPARE(addMessages().constFirst().first.value("text").toString(), QString("kept across a crash"));
        QCOMPARE(storedCopies("A-1", uuid), 1);
        second.kill();
        second.waitForFinished(5000);
    }

    // A message of the first account, unanswered, is not sent by the second one after an account
    // change; its file stays for its own account.
    void accountChangeSendsNothingOfTheOldAccount()
    {
        replyWith({{"mode", "none"}});
        connectAndLoad();
        open("A-1");
        type("alpha only");
        QTRY_COMPARE(addMessages().size(), 1);
        const QString alphaUuid = addMessages().constFirst().first.value("uuid").toString();
        QCOMPARE(queueFiles().size(), 1);
        // Also clears the first account's message from the log, so that only the second account's
        // traffic is compared.
        control("DELETE", "/realtime/log");
        // Only the sign-in files change. The same screen object is kept and picks up the new
        // account on its next connection.
        QVERIFY(KTLoginManager::instance()->writeTokenFile("chat-key-beta"));
        QVERIFY(KTLoginManager::instance()->writeCredentialsFile({{"userid", 201}}));
        const int emptied = logs.count("[ChatViewController] Pending queue empty — all messages flushed");
        connectAndLoad();
        // The queue is reported as empty although the first account's file is still there, because
        // only the signed-in user's messages count.
        QTRY_VERIFY(logs.count("[ChatViewController] Pending queue empty — all messages flushed") > emptied);
        open("B-1");
        type("beta here");
        QTRY_COMPARE(sentTexts(), QStringList{"beta here"});
        // The second account's own file goes once its message is confirmed; the one that remains
        // is identified by the first message's uuid.
        QTRY_COMPARE(queueFiles().size(), 1);
        QVERIFY(queueFiles().constFirst().endsWith("_" + alphaUuid + ".json"));
    }

    // A reply that comes after the user opened another conversation opens nothing.
    void lateTemplatesReplyIsDropped()
    {
        // In "hold" mode the service keeps the answer back until it is released, so the test alone
        // decides when it arrives. The inner list is the single argument, an array of templates.
        control("POST", "/realtime/reply",
                QVariantMap{{"port", kChat}, {"event", "get_templates"}, {"mode", "hold"},
                            {"args", QVariantList{QVariantList{QVariantMap{{"label", "x"}, {"message_template", "y"}}}}}});
        connectAndLoad();
        open("A-1");
        screen->showTemplatePanel();
        // The request has to have reached the service before the conversation is changed;
        // otherwise there would be no held answer to release.
        QTRY_COMPARE_WITH_TIMEOUT(
            QJsonDocument::fromJson(control("GET", QString("/realtime/held?port=%1&event=get_templates").arg(kChat))).object()["held"].toInt(),
            1, 20000);
        screen->selectConversation(find("A-2"));
        control("POST", "/realtime/release", QVariantMap{{"port", kChat}, {"event", "get_templates"}});
        sync(); // the answer has come
        QVERIFY(!screen->templateDialog);
        // No message box either: a dropped reply must not be reported as a lack of templates.
        QVERIFY(screen->findChildren<QMessageBox *>().isEmpty());
    }
};

// Supplies main() with the application object the widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_ChatSending)
#include "tst_chatsending.moc"
