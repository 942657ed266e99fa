// The chat screen against the stand-in's real socket.io chat service: attaching and reusing the
// connection, the reconnect refetch, pushed events, every conversation action as it reaches the
// wire, the server search, and switching accounts without mixing them.

#include "ChatMessageListView.h"
#include "ChatInputTextEdit.h"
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
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QUrlQuery>

using namespace ChatTest;

namespace {

// The chat service's port, used in the control requests and in the second device's URL.
// serverConnects() spells the same number out in its query, and detachAndSignInAgain matches it in
// a log line, so a change has to reach those places too.
const int kChat = 3003;
// Each key belongs with a user id: alpha with 101, beta with 201, as passed to signIn(). The
// expected wire strings below repeat the key's text in full, so they change together with it.
const QString kAlpha = QStringLiteral("chat-key-alpha");
const QString kBeta = QStringLiteral("chat-key-beta");

QByteArray json(const QVariant &v)
{
    return KTJson::serialize(v);
}

// Runs `act` on the next modal dialog that opens.
void onNextDialog(std::function<void(QWidget *)> act)
{
    // Has to be armed before the call that opens the dialog, because a modal dialog holds that
    // call until it is closed. The timer has no parent and frees itself; until a dialog opens it
    // keeps polling.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            // Stopped before `act` runs, since `act` may let events through and a second tick
            // would act on the dialog again. deleteLater() is needed because this lambda runs
            // inside the timer's own signal.
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start(10);
}

} // namespace

// A second device of the same account (the official socket.io client).
class SecondDevice
{
public:
    // The device is a local variable in actions(), which can return early on a failed check or at
    // the end of the convert branch; the destructor ends the process on all those paths.
    ~SecondDevice() { stop(); }
    bool start(const KTTestStandIn &standIn, const QString &key)
    {
        m_process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NODE_PATH", KTTestStandIn::sourceDir() + "/standin/node_modules");
        m_process->setProcessEnvironment(env);
        // Only whole lines are parsed, so a JSON object split over two reads is not lost. A line
        // that is no JSON object becomes an empty one, which has neither "ready" nor "event" and
        // is passed over by the readers below.
        QObject::connect(m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process->canReadLine())
                m_lines << QJsonDocument::fromJson(m_process->readLine()).object();
        });
        m_process->start("node", {KTTestStandIn::sourceDir() + "/tests/support/peers/device.js", "--url",
                                  QString("wss://%1:%2").arg(standIn.primaryHost()).arg(kChat), "--key", key, "--ca",
                                  standIn.certificates().caPath(), "--ready", "get_sms_status"});
        QElapsedTimer t;
        t.start();
        // Node's start and a TLS handshake can take many seconds on a loaded machine; this bounds a
        // failure only.
        while (t.elapsed() < 60000) {
            for (const QJsonObject &o : std::as_const(m_lines)) {
                if (o.contains("ready"))
                    return o.value("ready").toBool();
            }
            // Runs the event loop, which delivers readyReadStandardOutput; a plain sleep would
            // leave m_lines empty for the whole wait.
            QTest::qWait(10);
        }
        return false;
    }
    // May be called when nothing was started or twice in a row: the pointer is null in both cases.
    void stop()
    {
        if (!m_process)
            return;
        // Closing its input lets the peer end by itself; it is killed only if it is still running
        // after 3 s.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(3000))
            m_process->kill();
        delete m_process;
        m_process = nullptr;
    }
    // "event args" lines seen, args as compact JSON.
    QStringList events() const
    {
        // The form matches the otherDevice column of actions_data():
        // {"event":"mark_as_read","args":[{"uuid":"A-2"}]} becomes mark_as_read [{"uuid":"A-2"}].
        // Lines without an event, such as the ready line, are left out.
        QStringList out;
        for (const QJsonObject &o : m_lines) {
            if (o.contains("event"))
                out << o.value("event").toString() + " " + QJsonDocument(o.value("args").toArray()).toJson(QJsonDocument::Compact);
        }
        return out;
    }

private:
    QProcess *m_process = nullptr;
    QList<QJsonObject> m_lines;
};

class tst_ChatRealtime : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Counts add up until clear(), so a test that expects exactly one line after some step either
    // clears first or compares with an earlier count.
    LogCapture logs;
    // Has no parent, so cleanup() is what deletes it.
    ChatViewController *screen = nullptr;

    QByteArray control(const QByteArray &method, const QString &path, const QVariant &body = {})
    {
        return standIn.control(method, path, body.isValid() ? json(body) : QByteArray());
    }
    // The events the chat service received, oldest first, as "name args" with args as JSON.
    QStringList serverEvents(const QString &role = {})
    {
        // An entry reads like get_sms_status ["chat-key-alpha"] ack, where the last word says that
        // the sender asked for an acknowledgement, so a request that loses its ack fails the
        // comparison. QJsonObject keeps its keys sorted, so expected strings must list keys
        // alphabetically: api, user_id, uuid.
        QUrlQuery q;
        q.addQueryItem("type", "event");
        q.addQueryItem("port", QString::number(kChat));
        if (!role.isEmpty())
            q.addQueryItem("role", role);
        QStringList out;
        // The log is fetched anew at each call, which is what lets the QTRY macros poll this
        // method until an event has arrived.
        const QJsonArray log = QJsonDocument::fromJson(standIn.control("GET", "/realtime/log?" + q.toString())).array();
        for (const QJsonValue &v : log) {
            const QJsonObject o = v.toObject();
            out << o.value("event").toString() + " " + QJsonDocument(o.value("args").toArray()).toJson(QJsonDocument::Compact)
                       + (o.value("hasAck").toBool() ? " ack" : "");
        }
        return out;
    }
    // Compares the whole first word, so asking for "star" does not also return "unstar" events.
    QStringList serverEventsNamed(const QString &name)
    {
        QStringList out;
        for (const QString &e : serverEvents()) {
            if (e.section(' ', 0, 0) == name)
                out << e;
        }
        return out;
    }
    // Counts connections since the log was last cleared. A test that never clears it after init()
    // sees 1 for a connection that was reused and 2 for one that was made afresh.
    int serverConnects()
    {
        return int(QJsonDocument::fromJson(standIn.control("GET", "/realtime/log?type=connect&port=3003")).array().size());
    }
    // Reply settings go with the log, so a test that needs both clears first and sets its reply
    // afterwards.
    void clearServerLog() { standIn.control("DELETE", "/realtime/log"); }
    // Only writes the token and credentials files. The screen is not told; the tests call
    // connectSocketIO() afterwards to make it take up the account.
    void signIn(const QString &key, qint64 userId)
    {
        QVERIFY(KTLoginManager::instance()->writeTokenFile(key));
        QVERIFY(KTLoginManager::instance()->writeCredentialsFile({{"userid", userId}}));
    }
    // Removes the key only; the credentials file with the user id stays.
    void signOut() { QFile::remove(KTPaths::dataFilePath("auth.dat")); }
    void connectAndLoad()
    {
        // Taking the count first makes the helper usable for a later load in the same test:
        // detachAndSignInAgain() has one line already and waits for the second. Once it returns,
        // find() has the account's conversations to look in.
        const int before = logs.count("[ChatViewController] Loaded ");
        screen->connectSocketIO();
        QTRY_COMPARE_WITH_TIMEOUT(logs.count("[ChatViewController] Loaded "), before + 1, 10000);
    }
    // Gives a null pointer for an unknown uuid, so QTRY_VERIFY(find("A-5")) can wait for a
    // conversation to appear. It searches all loaded conversations, also those that the current
    // filter keeps out of rows().
    ChatConversationPtr find(const QString &uuid)
    {
        for (const auto &c : std::as_const(screen->conversations)) {
            if (c->uuid == uuid)
                return c;
        }
        return {};
    }
    // Section headings are the items without a conversation and are written with "H:" in front, so
    // a single comparison covers grouping and order: H:Unread, A-2, H:Direct Messages, A-1.
    QStringList rows()
    {
        QStringList out;
        for (int i = 0; i < screen->conversationModel->rowCount(); ++i) {
            const ChatConversationListItem *item = screen->conversationModel->itemAt(i);
            out << (item->conversation ? item->conversation->uuid : "H:" + item->title);
        }
        return out;
    }
    // Reads the laid-out rows of the view and not the conversation's records, so it shows whether
    // a change really got as far as the display.
    QStringList shownMessages()
    {
        QStringList out;
        for (const ChatMessageLayout &row : std::as_const(screen->messageListView->rows))
            out << row.text;
        return out;
    }
    // Used when the chat service is to treat the message as a real one. Tests that need an exact
    // event shape use /realtime/emit instead, which pushes the named event with the given args.
    void post(const QVariantMap &body) { control("POST", "/chat/post", body); }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        QVERIFY2(standIn.start({"chat", "realtime"}), qPrintable(standIn.lastError()));
        const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
        // The host names are captured by value because the providers are called long after this
        // function's locals are gone.
        KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
        // With 0.05 a 5 s time-out lasts 250 ms and a 1 s reconnection delay 50 ms. Tests that
        // hold a reply back go to 1.0 for a while and must return to 0.05, since the setting is
        // shared by the whole run.
        KTSocketIOClient::setTimeScaleForTesting(0.05);
        ChatViewController::setTimeScaleForTesting(0.05);
    }
    void init()
    {
        // The order matters: the service's state is put back and its log emptied before the
        // sign-in and the new screen, so nothing from the previous test is counted. The tests rely
        // on this start, with alpha holding A-1 (read) and A-2 (unread).
        QVERIFY(standIn.reset());
        control("POST", "/state", QVariantMap{{"chat", QVariant()}});
        clearServerLog();
        signIn(kAlpha, 101);
        screen = new ChatViewController;
        screen->resize(900, 600);
        screen->show();
        // Comes last, so that lines written while the screen is built and shown do not enter a
        // test's counts.
        logs.clear();
    }
    void cleanup()
    {
        // The screen goes before the connections, so it is no longer there when they close. The
        // connections outlast a screen and would otherwise be reused by the next test, which
        // expects to connect afresh; the short wait lets the closing run through the event loop.
        delete screen;
        screen = nullptr;
        KTSocketIOClient::disconnectAll();
        QTest::qWait(50);
    }

    // Fixes the order on the wire for a new connection: join the room, ask for the list, then the
    // two text-message questions, both with an ack. On the screen A-2 stands under Unread although
    // it is a text conversation, because being unread outranks its kind.
    void firstConnection()
    {
        connectAndLoad();
        QCOMPARE(logs.count("[ChatViewController] Current user ID: 101"), 1);
        QCOMPARE(logs.count("[ChatViewController] Loaded 2 conversations (userId=101) selectedConv=(none)"), 1);
        QCOMPARE(rows(), (QStringList{"H:Unread", "A-2", "H:Direct Messages", "A-1"}));
        // Polled, since the text-message questions may still be on their way when the load has
        // been logged.
        QTRY_COMPARE(serverEvents(), (QStringList{"room [\"chat-key-alpha\"]", "get_allconversations [\"chat-key-alpha\"]",
                                                  "get_sms_status [\"chat-key-alpha\"] ack",
                                                  "get_sms_numbers [\"chat-key-alpha\"] ack"}));
        QVERIFY(!screen->loadingOverlay);
    }

    // A second connectSocketIO() on a live connection must not add a second set of handlers, or
    // each push would be handled twice. The test checks the reuse first and then counts how often
    // one pushed list is loaded.
    void connectTwiceHandlesEachPushOnce()
    {
        connectAndLoad();
        // The first connection's text-message questions go out after the list has loaded; the
        // second round is compared on its own only once they are all out.
        QTRY_COMPARE(serverEvents().size(), 4);
        screen->connectSocketIO();
        QTRY_COMPARE(logs.count("[ChatViewController] Loaded "), 2);
        QCOMPARE(logs.count("[ChatViewController] Reusing existing chat connection"), 1);
        QCOMPARE(serverConnects(), 1);
        // Reuse asks in the fixed order and does not reconnect.
        QTRY_COMPARE(serverEvents().mid(4), (QStringList{"room [\"chat-key-alpha\"]", "get_allconversations [\"chat-key-alpha\"]",
                                                         "get_sms_status [\"chat-key-alpha\"] ack",
                                                         "get_sms_numbers [\"chat-key-alpha\"] ack"}));
        // The two loads so far must not count: from here one push has to give exactly one Loaded
        // line.
        logs.clear();
        // The nesting is intended: the outer list holds the event's arguments, and the first
        // argument is itself the list of conversations, here with one entry.
        control("POST", "/realtime/emit",
                QVariantMap{{"port", kChat}, {"event", "conversations"},
                            {"args", QVariantList{QVariantList{conversation("P-1", 101, "Pat")}}}});
        QTRY_COMPARE(logs.count("[ChatViewController] Loaded 1 conversations"), 1);
        // The check above passes with the first line; this wait gives a doubled handler the time
        // to write a second one before the total is compared.
        QTest::qWait(100);
        QCOMPARE(logs.count("[ChatViewController] Loaded "), 1);
    }

    // Without a key the screen must neither connect nor send. That nothing happens cannot be
    // polled for, hence the fixed wait before the counts are read.
    void noApiKey()
    {
        signOut();
        QVERIFY(KTLoginManager::instance()->apiKey().isEmpty());
        screen->connectSocketIO();
        QTest::qWait(200);
        QCOMPARE(logs.count("[ChatViewController] Not authenticated"), 1);
        QCOMPARE(serverConnects(), 0);
        QVERIFY(serverEvents().isEmpty());
    }

    // After a reconnection the conversation that was open then is asked for again (5 s ack) and its
    // reply is applied to it in the server's order, even when another one is open by then.
    void reconnectRefetch()
    {
        // A-1 is open and its first history request is already on the wire before the log is
        // cleared, so a get_conversation seen later can only be the refetch.
        connectAndLoad();
        screen->selectConversation(find("A-1"));
        QTRY_COMPARE(serverEventsNamed("get_conversation").size(), 1);
        const QDateTime t = QDateTime::fromString("2026-01-05T10:00:00Z", Qt::ISODate);
        // r2 is the later message but comes first. The refetch has to keep this order, so index 0
        // must be r2 at the end; openingSortsTheHistory() covers the opposite case, where the rows
        // are ordered by date.
        QVariantMap reply{{"uuid", "A-1"},
                          {"messages", QVariantList{message("r2", "A-1", "second", t.addSecs(60)),
                                                    message("r1", "A-1", "first", t)}}};
        clearServerLog(); // also forgets earlier reply settings
        control("POST", "/realtime/reply",
                QVariantMap{{"port", kChat}, {"event", "get_conversation"}, {"args", QVariantList{reply}}, {"mode", "hold"}});
        // The refetch is held until the steps below are done: it gets the program's own 5 s
        // time-out, not the shortened 250 ms one that a loaded machine can spend before the release
        // (a timed-out refetch drops the reply). The reconnection then waits its full 1 s too.
        KTSocketIOClient::setTimeScaleForTesting(1.0);
        // Restores the short scale on each way out, also when a failed check returns early;
        // otherwise the rest of the run would wait in full seconds.
        auto shortAgain = qScopeGuard([] { KTSocketIOClient::setTimeScaleForTesting(0.05); });
        control("POST", "/realtime/disconnect", QVariantMap{{"port", kChat}, {"close", true}});
        QTRY_VERIFY_WITH_TIMEOUT(!serverEventsNamed("get_conversation").isEmpty(), 10000);
        // Keeps hold of the very record that was open at the reconnection. The list is asked for
        // again as well, so the end of the test checks both this record and the one found by uuid.
        const ChatConversationPtr a1 = screen->selectedConversation;
        // The user moves on before the reply comes (without a key nothing is asked for A-2); the
        // reply is let go after, inside the request's time-out.
        signOut();
        screen->selectConversation(find("A-2"));
        QVERIFY(KTLoginManager::instance()->writeTokenFile(kAlpha));
        // The count shows that the refetch was still being held, so the reply really arrives after
        // the switch to A-2.
        QVERIFY(control("POST", "/realtime/release", QVariantMap{{"port", kChat}, {"event", "get_conversation"}})
                    .contains("\"released\":1"));
        // Five events and no more: a get_conversation for A-2 would make the comparison fail.
        QTRY_COMPARE(serverEvents(), (QStringList{"room [\"chat-key-alpha\"]", "get_allconversations [\"chat-key-alpha\"]",
                                                  "get_sms_status [\"chat-key-alpha\"] ack",
                                                  "get_conversation [\"chat-key-alpha\",\"A-1\"] ack",
                                                  "get_sms_numbers [\"chat-key-alpha\"] ack"}));
        QCOMPARE(logs.count("[ChatViewController] Reconnected — refreshing messages for conversation A-1"), 1);
        QTRY_COMPARE(a1->messages.size(), 2);
        QCOMPARE(a1->messages.at(0)->uuid, QString("r2"));
        QCOMPARE(find("A-1")->messages.size(), 2);
        QCOMPARE(find("A-1")->messages.at(0)->uuid, QString("r2"));
        QCOMPARE(screen->selectedConversation->uuid, QString("A-2"));
        // The late reply belongs to A-1 and must leave the open conversation's rows alone.
        QCOMPARE(shownMessages(), QStringList{"Is the order ready?"});
    }

    // Opening a conversation orders the answered history by date. The reply lists second, undated,
    // first and the number 5; shown are undated, first, second, as the undated message goes ahead
    // of the dated ones and the entry that is no message is dropped.
    void openingSortsTheHistory()
    {
        connectAndLoad();
        const QDateTime t = QDateTime::fromString("2026-01-05T10:00:00Z", Qt::ISODate);
        QVariantMap undated = message("u0", "A-1", "undated");
        // The types are switched on purpose: owner_id comes as text and must end up as the number
        // 101, local_number comes as a number and must end up as the text 14155550100.
        QVariantMap reply{{"uuid", "A-1"},
                          {"owner_id", "101"},
                          {"local_number", 14155550100LL},
                          {"messages", QVariantList{message("r2", "A-1", "second", t.addSecs(60)), undated,
                                                    message("r1", "A-1", "first", t), 5}}};
        control("POST", "/realtime/reply", QVariantMap{{"port", kChat}, {"event", "get_conversation"}, {"args", QVariantList{reply}}});
        screen->selectConversation(find("A-1"));
        QTRY_COMPARE(shownMessages(), (QStringList{"undated", "first", "second"}));
        QCOMPARE(find("A-1")->ownerId, 101);
        QCOMPARE(find("A-1")->localNumber, QString("14155550100"));
        // An unconfirmed message written here survives the wholesale replace.
        auto mine = ChatMessage::fromMap(message("MINE-1", "A-1", "on its way"));
        // Both halves are needed: the record in the conversation and its uuid in
        // unconfirmedMessageUuids, which marks it as not yet confirmed. The service's history
        // lacks MINE-1, so after the next opening it has to stand behind the three answered rows.
        find("A-1")->messages << mine;
        screen->unconfirmedMessageUuids.insert("MINE-1");
        screen->selectConversation(find("A-1"));
        QTRY_COMPARE(shownMessages(), (QStringList{"undated", "first", "second", "on its way"}));
    }

    // The kind picks the branch in pushes() by exact text. A row whose kind has no branch would
    // load the list and check nothing more.
    void pushes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("message to the open conversation") << "open";
        QTest::newRow("message to a closed conversation") << "closed";
        QTest::newRow("message for an unknown conversation") << "unknown";
        QTest::newRow("server copy of an unconfirmed message") << "echo";
        QTest::newRow("message while the screen is hidden") << "hidden";
        QTest::newRow("history reply older than a pushed message") << "stale history";
        QTest::newRow("new conversation twice") << "duplicate";
        QTest::newRow("new conversation awaited") << "pending";
        QTest::newRow("mark_as_read as a bare uuid") << "bare read";
        QTest::newRow("mark_as_unread") << "unread";
        QTest::newRow("mark_as_is_read of a known conversation") << "is read";
        QTest::newRow("new_message naming its conversation by conv_uuid") << "conv_uuid";
    }
    void pushes()
    {
        QFETCH(QString, kind);
        connectAndLoad();
        // The current time makes a pushed message newer than the stored ones, so it is expected in
        // the last row.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (kind == "open" || kind == "hidden") {
            screen->selectConversation(find("A-1"));
            // The message is pushed only after the conversation's own text is shown, so the
            // comparison after it tests the adding of one row.
            QTRY_COMPARE(shownMessages(), QStringList{"Morning, Alex"});
            if (kind == "hidden")
                screen->hide();
            // Leaves only the events caused by the push for the conversation_read count.
            clearServerLog();
            post({{"apiKey", kAlpha}, {"conversation_uuid", "A-1"}, {"message", message("N-1", "A-1", "news", now)}});
            QTRY_COMPARE(shownMessages(), (QStringList{"Morning, Alex", "news"}));
            if (kind == "open") {
                QVERIFY(find("A-1")->isRead);
                // The conversation was read before the message came: the service, which counts
                // the message unread, is told it was read, and keeps the mark.
                QTRY_COMPARE(serverEventsNamed("conversation_read").size(), 1);
                QVERIFY(serverEventsNamed("conversation_read").constFirst().contains("\"uuid\":\"A-1\""));
                // Read only after the conversation_read event has been seen at the service; an
                // earlier look could find the message still counted as unread.
                const QJsonObject state = QJsonDocument::fromJson(control("GET", "/chat/state")).object();
                const QJsonArray stored =
                    state.value("accounts").toObject().value("alpha").toObject().value("conversations").toArray();
                bool keptRead = false;
                for (const QJsonValue &c : stored)
                    keptRead = keptRead || (c["uuid"] == "A-1" && c["isRead"].toBool());
                QVERIFY(keptRead);
            } else {
                // A hidden screen takes the message into its rows but does not count it as read.
                // Showing the screen then marks the conversation read at once, before show()
                // returns, and tells the service a single time.
                QVERIFY(!find("A-1")->isRead);
                clearServerLog();
                screen->show();
                QVERIFY(find("A-1")->isRead);
                QTRY_COMPARE(serverEventsNamed("conversation_read").size(), 1);
            }
        } else if (kind == "stale history") {
            // This answer holds only AM-1, as if it had been put together before N-3 existed.
            // Applying it must not take the pushed message away again.
            QVariantMap stale{{"uuid", "A-1"}, {"messages", QVariantList{message("AM-1", "A-1", "Morning, Alex")}}};
            clearServerLog();
            control("POST", "/realtime/reply",
                    QVariantMap{{"port", kChat}, {"event", "get_conversation"}, {"args", QVariantList{stale}}, {"mode", "hold"}});
            // The held request waits its full time-out, not the shortened one, while the push comes.
            KTSocketIOClient::setTimeScaleForTesting(1.0);
            auto shortAgain = qScopeGuard([] { KTSocketIOClient::setTimeScaleForTesting(0.05); });
            screen->selectConversation(find("A-1"));
            // The request must have reached the service before the push is sent; otherwise the
            // answer would not be the older of the two.
            QTRY_COMPARE(serverEventsNamed("get_conversation").size(), 1);
            post({{"apiKey", kAlpha}, {"conversation_uuid", "A-1"}, {"message", message("N-3", "A-1", "fresh", now)}});
            QTRY_COMPARE(shownMessages(), (QStringList{"Morning, Alex", "fresh"}));
            // The history answer, without the new message, comes only now.
            QVERIFY(control("POST", "/realtime/release", QVariantMap{{"port", kChat}, {"event", "get_conversation"}})
                        .contains("\"released\":1"));
            // The guard covers only the failing exits above. From here the scale is set back by
            // hand, so the remaining steps run at the short scale.
            shortAgain.dismiss();
            KTSocketIOClient::setTimeScaleForTesting(0.05);
            // The number holds only while the history request is the third on this connection to
            // ask for an ack, after get_sms_status and get_sms_numbers, counted from 0. Another
            // such request before it would shift the number.
            QTRY_COMPARE(logs.count("] Ack 2 received"), 1); // the history reply
            // The rows should look the same before and after the reply, so polling would pass at
            // once; the wait gives a wrong replacement time to show.
            QTest::qWait(50);
            QCOMPARE(shownMessages(), (QStringList{"Morning, Alex", "fresh"}));
        } else if (kind == "closed") {
            post({{"apiKey", kAlpha}, {"conversation_uuid", "A-1"}, {"wrap", "bare"}, {"message", message("N-2", "A-1", "psst")}});
            QTRY_VERIFY(!find("A-1")->isRead);
            // The unread message lifts A-1 into the Unread section, ahead of A-2 because its
            // activity is newer. Direct Messages has no entry left, so its heading goes as well.
            QCOMPARE(rows(), (QStringList{"H:Unread", "A-1", "A-2"}));
            QVERIFY(find("A-1")->lastActivity.secsTo(QDateTime::currentDateTimeUtc()) < 5);
        } else if (kind == "unknown") {
            // The maps and the list are copies, so the new conversation has to be put back level
            // by level, from the list up to the state. It is stored before the message is posted,
            // so that the list request caused by the message finds A-9.
            QVariantMap state = QJsonDocument::fromJson(control("GET", "/chat/state")).toVariant().toMap();
            QVariantMap accounts = state.value("accounts").toMap();
            QVariantMap alpha = accounts.value("alpha").toMap();
            QVariantList list = alpha.value("conversations").toList();
            list << conversation("A-9", 101, "Newcomer", true, now);
            alpha.insert("conversations", list);
            accounts.insert("alpha", alpha);
            state.insert("accounts", accounts);
            control("POST", "/chat/state", state);
            // Drops the list request of the first load, so the count of one below belongs to the
            // push alone.
            clearServerLog();
            post({{"apiKey", kAlpha}, {"conversation_uuid", "A-9"}, {"message", message("N-9", "A-9", "hello")}});
            QTRY_VERIFY(find("A-9"));
            QVERIFY(!find("A-9")->isRead);
            QCOMPARE(logs.count("[ChatViewController] new_message for unknown conversation A-9 — refetching list"), 1);
            QCOMPARE(serverEventsNamed("get_allconversations").size(), 1);
        } else if (kind == "echo") {
            screen->selectConversation(find("A-1"));
            QTRY_COMPARE(shownMessages(), QStringList{"Morning, Alex"});
            // An unconfirmed message has three traces: the record in the conversation, its uuid in
            // the set and its file in the queue. When the service's copy arrives, the row must
            // change from "sending" to "sent" instead of doubling, and the other two traces must
            // go.
            auto local = ChatMessage::fromMap(message("MINE-2", "A-1", "sending"));
            screen->selectedConversation->messages << local;
            screen->unconfirmedMessageUuids.insert("MINE-2");
            QDir().mkpath(ChatPendingQueue::queueDirectory());
            // The file stays empty, so only the uuid in its name can tie it to the message.
            const QString queued = ChatPendingQueue::queueDirectory() + "/1767261600.000000_MINE-2.json";
            QFile f(queued);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            post({{"apiKey", kAlpha}, {"conversation_uuid", "A-1"}, {"message", message("MINE-2", "A-1", "sent", now)}});
            QTRY_COMPARE(shownMessages(), (QStringList{"Morning, Alex", "sent"}));
            QVERIFY(!QFile::exists(queued));
            QVERIFY(!screen->unconfirmedMessageUuids.contains("MINE-2"));
        } else if (kind == "duplicate") {
            // A pushed conversation that is already known must not overwrite the loaded one: A-1
            // keeps its name and its read mark. A-5 is sent second and serves as the marker, since
            // once it is there the push for A-1 has been handled too.
            QVariantMap again = conversation("A-1", 101, "Impostor", false);
            control("POST", "/chat/new_conversation", QVariantMap{{"apiKey", kAlpha}, {"conversation", again}});
            control("POST", "/chat/new_conversation",
                    QVariantMap{{"apiKey", kAlpha}, {"wrap", "bare"}, {"conversation", conversation("A-5", 101, "Fresh", true, now)}});
            QTRY_VERIFY(find("A-5"));
            QVERIFY(find("A-1")->isRead);
            QCOMPARE(find("A-1")->displayName(101), QString("Ann Lee"));
            QVERIFY(!find("A-5")->isRead);
        } else if (kind == "pending") {
            // Selecting an unknown uuid selects nothing yet but is remembered. The push that
            // brings A-6 then opens it without a further call.
            screen->selectConversationWithUUID("A-6");
            QVERIFY(!screen->selectedConversation);
            control("POST", "/chat/new_conversation",
                    QVariantMap{{"apiKey", kAlpha}, {"conversation", conversation("A-6", 101, "Awaited", true, now)}});
            QTRY_VERIFY(screen->selectedConversation);
            QCOMPARE(screen->selectedConversation->uuid, QString("A-6"));
            QCOMPARE(screen->titleField->text(), QString("Awaited"));
        } else if (kind == "bare read") {
            // The argument is the uuid itself and not an object holding it. Once read, A-2 leaves
            // Unread and appears under its own kind, Text Messages.
            control("POST", "/realtime/emit", QVariantMap{{"port", kChat}, {"event", "mark_as_read"}, {"args", QVariantList{"A-2"}}});
            QTRY_VERIFY(find("A-2")->isRead);
            control("POST", "/realtime/emit",
                    QVariantMap{{"port", kChat}, {"event", "mark_as_is_read"}, {"args", QVariantList{QVariantMap{{"uuid", "nope"}}}}});
            QCOMPARE(rows(), (QStringList{"H:Direct Messages", "A-1", "H:Text Messages", "A-2"}));
        } else if (kind == "unread") {
            // The spy starts after the load, so its last entry comes from this push. A-2 was
            // unread already, so marking A-1 as well brings the reported count from 1 to 2.
            QSignalSpy unread(screen, &ChatViewController::didUpdateUnreadCount);
            control("POST", "/realtime/emit",
                    QVariantMap{{"port", kChat}, {"event", "mark_as_unread"}, {"args", QVariantList{QVariantMap{{"uuid", "A-1"}}}}});
            QTRY_VERIFY(!find("A-1")->isRead);
            QCOMPARE(unread.constLast().constFirst().toInt(), 2);
        } else if (kind == "is read") {
            // Another device read A-2 (the mark-all form names one conversation per event).
            QVERIFY(!find("A-2")->isRead);
            QSignalSpy unread(screen, &ChatViewController::didUpdateUnreadCount);
            control("POST", "/realtime/emit",
                    QVariantMap{{"port", kChat}, {"event", "mark_as_is_read"}, {"args", QVariantList{QVariantMap{{"uuid", "A-2"}}}}});
            QTRY_VERIFY(find("A-2")->isRead);
            // The signal is awaited separately from the read mark, because the next line takes the
            // last entry and needs the list to have one. The count falls from 1 to 0.
            QTRY_VERIFY(!unread.isEmpty());
            QCOMPARE(unread.constLast().constFirst().toInt(), 0);
            QCOMPARE(rows(), (QStringList{"H:Direct Messages", "A-1", "H:Text Messages", "A-2"}));
        } else if (kind == "conv_uuid") {
            // The message itself names no conversation; the wrapper's conv_uuid does.
            screen->selectConversation(find("A-1"));
            QTRY_COMPARE(shownMessages(), QStringList{"Morning, Alex"});
            // Removing the key, rather than leaving it empty, makes the wrapper the only source
            // for the conversation. The stored message must carry the uuid taken from there.
            QVariantMap bare = message("C-1", "", "by conv_uuid", now);
            bare.remove("conversation_uuid");
            control("POST", "/realtime/emit",
                    QVariantMap{{"port", kChat}, {"event", "new_message"},
                                {"args", QVariantList{QVariantMap{{"message", bare}, {"conv_uuid", "A-1"}}}}});
            QTRY_COMPARE(shownMessages(), (QStringList{"Morning, Alex", "by conv_uuid"}));
            QCOMPARE(find("A-1")->messages.constLast()->conversationUuid, QString("A-1"));
        }
    }

    // A burst of messages for a conversation the screen does not know costs one or two list
    // requests, not one per message.
    void unknownBurstIsCoalesced()
    {
        // GHOST is never added to the service's list, so no refetch makes it known and all 50
        // messages take the unknown path. The 50 log lines show that each was handled, although
        // only one or two requests went out.
        connectAndLoad();
        clearServerLog();
        for (int i = 0; i < 50; ++i)
            post({{"apiKey", kAlpha}, {"conversation_uuid", "GHOST"}, {"message", message(QString("G-%1").arg(i), "GHOST", "boo")}});
        QTRY_COMPARE_WITH_TIMEOUT(logs.count("new_message for unknown conversation GHOST"), 50, 10000);
        // Lets a delayed list request still go out before the requests are counted.
        QTest::qWait(300);
        QVERIFY(serverEventsNamed("get_allconversations").size() <= 2);
        QVERIFY(serverEventsNamed("get_allconversations").size() >= 1);
    }

    // The wire column holds the exact events the action may cause, in order. The otherDevice
    // column holds the line the second device must see; an empty text means that this is not
    // checked.
    void actions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("wire");
        QTest::addColumn<QString>("otherDevice");
        QTest::newRow("mark unread") << "unread" << QStringList{"conversation_unread [{\"api\":\"chat-key-alpha\",\"user_id\":101,\"uuid\":\"A-1\"}] ack"}
                                     << "mark_as_unread [{\"uuid\":\"A-1\"}]";
        QTest::newRow("mark read") << "read" << QStringList{"conversation_read [{\"api\":\"chat-key-alpha\",\"uuid\":\"A-2\"}]"}
                                   << "mark_as_read [{\"uuid\":\"A-2\"}]";
        // Only A-2 is unread at the start, so marking everything read reaches the other device as
        // a single event, here with the bare uuid.
        QTest::newRow("mark all read") << "all" << QStringList{"mark_all_read [{\"api_key\":\"chat-key-alpha\"}] ack"}
                                       << "mark_as_is_read [\"A-2\"]";
        QTest::newRow("star twice") << "star"
                                    << QStringList{"star [{\"user_id\":101,\"uuid\":\"A-1\"}]", "unstar [{\"user_id\":101,\"uuid\":\"A-1\"}]"}
                                    << "";
        QTest::newRow("hide") << "hide" << QStringList{"hide [{\"user_id\":101,\"uuid\":\"A-1\"}]"} << "";
        QTest::newRow("custom title") << "title"
                                      << QStringList{"save_custom_title [{\"title\":\"Ops\",\"user_id\":101,\"uuid\":\"A-1\"}]"} << "";
        // Lists only the first two events: the converted conversation is opened again afterwards,
        // which adds a get_conversation that the convert branch checks on its own.
        QTest::newRow("convert to a channel")
            << "convert"
            << QStringList{"convert_to_channel [{\"api\":\"chat-key-alpha\",\"name\":\"Ops Room\",\"uuid\":\"A-1\"}] ack",
                           "get_allconversations [\"chat-key-alpha\"]"}
            << "";
        QTest::newRow("leave a notification list")
            << "leave"
            << QStringList{"leave_channel [{\"api\":\"chat-key-alpha\",\"uuid\":\"A-1\"}] ack", "get_allconversations [\"chat-key-alpha\"]"}
            << "";
    }
    void actions()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, wire);
        QFETCH(QString, otherDevice);
        SecondDevice device;
        // The second device must be listening before the action is carried out, or it would miss
        // the event that the row expects.
        QVERIFY(device.start(standIn, kAlpha));
        const int smsChecks = logs.count("SMS numbers available");
        connectAndLoad();
        // The screen's SMS check follows the load: it is over before the log is cleared, so only
        // the action's events are left (under load its request came after the clearing).
        QTRY_COMPARE_WITH_TIMEOUT(logs.count("SMS numbers available"), smsChecks + 1, 10000);
        clearServerLog();
        if (action == "unread") {
            screen->markConversationUnread(find("A-1"));
            QTRY_COMPARE(logs.count("[ChatViewController] conversation_unread ack: [{\"ok\":true}]"), 1);
            QCOMPARE(logs.count("[ChatViewController] Emitting conversation_unread: uuid=A-1 user_id=101 connected=true"), 1);
        } else if (action == "read") {
            screen->markConversationRead(find("A-2"));
        } else if (action == "all") {
            screen->markAllReadClicked();
            QTRY_COMPARE(logs.count("[ChatViewController] mark_all_read ack: [{\"ok\":true}]"), 1);
        } else if (action == "star") {
            // The rows are compared right after each call without waiting, so the move to Starred
            // and back happens on the screen without an answer from the service. A-1 stays below
            // the Unread section in both states.
            screen->toggleConversationStar(find("A-1"));
            QCOMPARE(rows(), (QStringList{"H:Unread", "A-2", "H:★  Starred", "A-1"}));
            screen->toggleConversationStar(find("A-1"));
            QCOMPARE(rows(), (QStringList{"H:Unread", "A-2", "H:Direct Messages", "A-1"}));
        } else if (action == "hide") {
            screen->selectConversation(find("A-1"));
            // Opening A-1 sends a request of its own. Waiting for it before the log is cleared
            // keeps it out of the exact comparison at the end; the other branches that open a
            // conversation do the same.
            QTRY_VERIFY(!serverEventsNamed("get_conversation").isEmpty());
            clearServerLog();
            screen->hideConversation(find("A-1"));
            QCOMPARE(screen->pageStack->currentWidget(), screen->emptyPage);
            QCOMPARE(rows(), (QStringList{"H:Unread", "A-2"}));
        } else if (action == "title") {
            screen->selectConversation(find("A-1"));
            QTRY_VERIFY(!serverEventsNamed("get_conversation").isEmpty());
            clearServerLog();
            QTest::mouseClick(screen->titleField, Qt::LeftButton);
            // setText() does not count as finished editing in Qt, so the signal that ends the edit
            // is sent by hand.
            screen->titleField->setText("Ops");
            Q_EMIT screen->titleField->editingFinished();
            QCOMPARE(screen->titleField->text(), QString("Ops"));
        } else if (action == "convert") {
            screen->selectConversation(find("A-1"));
            QTRY_VERIFY(!serverEventsNamed("get_conversation").isEmpty());
            // With nothing selected, a selection seen later can only come from the conversion
            // reopening the conversation.
            screen->clearSelectedConversation();
            clearServerLog();
            // The dialog must offer the present name, Ann Lee. The spaces around the entered name
            // are part of the test: the wire row expects plain Ops Room.
            onNextDialog([](QWidget *w) {
                auto *dialog = qobject_cast<QInputDialog *>(w);
                QVERIFY(dialog);
                QCOMPARE(dialog->textValue(), QString("Ann Lee"));
                dialog->setTextValue("  Ops Room ");
                dialog->accept();
            });
            screen->convertToChannel(find("A-1"));
            // The new list reopens the converted conversation, now a channel.
            QTRY_VERIFY_WITH_TIMEOUT(screen->selectedConversation, 20000);
            QCOMPARE(screen->selectedConversation->uuid, QString("A-1"));
            QCOMPARE(screen->titleField->text(), QString("Ops Room"));
            QVERIFY(rows().contains("H:#  Channels"));
            QTRY_VERIFY(!serverEventsNamed("get_conversation").isEmpty());
            const QStringList all = serverEvents();
            QCOMPARE(all.mid(0, 2), wire);
            // The shared check below wants the whole log to equal the wire column, and here the
            // reopening has added events to it.
            return;
        } else if (action == "leave") {
            screen->selectConversation(find("A-1"));
            QTRY_VERIFY(!serverEventsNamed("get_conversation").isEmpty());
            clearServerLog();
            onNextDialog([](QWidget *w) {
                auto *box = qobject_cast<QMessageBox *>(w);
                QVERIFY(box);
                // Finds the button by its role, so the test does not depend on the wording of the
                // message box.
                for (QAbstractButton *b : box->buttons()) {
                    if (box->buttonRole(b) == QMessageBox::AcceptRole)
                        b->click();
                }
            });
            screen->notifLeaveClicked();
            QCOMPARE(screen->pageStack->currentWidget(), screen->emptyPage);
            // Of the two conversations one is left in the list that is loaded after leaving.
            QTRY_COMPARE(logs.count("[ChatViewController] Loaded 1 conversations"), 1);
        }
        // Compares the complete log, so an extra event fails the row just as a missing one does.
        QTRY_COMPARE(serverEvents(), wire);
        if (!otherDevice.isEmpty())
            QTRY_VERIFY(device.events().contains(otherDevice));
    }

    // Even when the user confirms, leaving needs a connection. Without one the screen beeps once
    // and keeps the conversation open, instead of closing something that the service still lists.
    void leavingWhileDisconnectedClosesNothing()
    {
        connectAndLoad();
        screen->selectConversation(find("A-1"));
        int beeps = 0;
        // The hook refers to the local counter, so it has to be taken out again before this
        // function ends.
        ChatViewController::setBeepHookForTesting([&beeps] { ++beeps; });
        KTSocketIOClient::clientForService("chat")->disconnectFromServer();
        onNextDialog([](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            for (QAbstractButton *b : box->buttons()) {
                if (box->buttonRole(b) == QMessageBox::AcceptRole)
                    b->click();
            }
        });
        screen->notifLeaveClicked();
        ChatViewController::setBeepHookForTesting({});
        QCOMPARE(beeps, 1);
        QCOMPARE(screen->pageStack->currentWidget(), screen->conversationPage);
        QCOMPARE(screen->selectedConversation->uuid, QString("A-1"));
    }

    void search()
    {
        connectAndLoad();
        clearServerLog();
        // Three letters are enough for a server search, as staleSearchReplyIsDropped() shows with
        // "Mor", yet only "Morn" is asked for here. Fast typing gives one request for the last
        // text and not one for each letter.
        QTest::keyClicks(screen->searchField, "Morn");
        QTRY_COMPARE(rows(), QStringList{"A-1"});
        QCOMPARE(serverEventsNamed("search"), QStringList{"search [\"chat-key-alpha\",\"Morn\"] ack"});
        QCOMPARE(screen->searchHighlightText, QString("Morn"));
        // The preview of a found conversation shows the message that matched the search text.
        QCOMPARE(screen->previewTextForConversation(find("A-1") ? screen->visibleConversations.constFirst() : nullptr),
                 QString("Morning, Alex"));
        // Back to two letters: the full list, filtered locally, asked for again.
        clearServerLog();
        QTest::keyClick(screen->searchField, Qt::Key_Backspace);
        QTest::keyClick(screen->searchField, Qt::Key_Backspace);
        QVERIFY(!screen->showingSearchResults);
        // With "Mo" only the local filter works, and it finds nothing, although A-1 contains
        // "Morning, Alex"; that text was found by the service's search.
        QCOMPARE(rows(), QStringList());
        QTRY_COMPARE(serverEventsNamed("get_allconversations").size(), 1);
        screen->searchField->clear();
        QCOMPARE(rows(), (QStringList{"H:Unread", "A-2", "H:Direct Messages", "A-1"}));
    }

    void staleSearchReplyIsDropped()
    {
        connectAndLoad();
        // The first request's answer is held, so it can be delivered after the second request has
        // gone out.
        control("POST", "/realtime/reply",
                QVariantMap{{"port", kChat}, {"event", "search"}, {"mode", "hold"},
                            {"args", QVariantList{QVariantList{conversation("STALE", 101, "Stale")}}}});
        QTest::keyClicks(screen->searchField, "Mor");
        // The reply setting is changed only after the first request has arrived, so the held
        // answer belongs to "Mor" and the new setting to "Morx" alone.
        QTRY_COMPARE(serverEventsNamed("search").size(), 1);
        // The next letter outdates the request; its next request is never answered.
        control("POST", "/realtime/reply", QVariantMap{{"port", kChat}, {"event", "search"}, {"mode", "none"}});
        QTest::keyClicks(screen->searchField, "x");
        QTRY_COMPARE(serverEventsNamed("search").size(), 2);
        // Only now does the first reply arrive: late, for an outdated request.
        QVERIFY(control("POST", "/realtime/release", QVariantMap{{"port", kChat}, {"event", "search"}})
                    .contains("\"released\":1"));
        // An event sent after it on the same connection arrives after it: once that is read, the
        // stale reply has been handled.
        control("POST", "/realtime/emit", QVariantMap{{"port", kChat}, {"event", "after_stale_reply"}});
        QTRY_VERIFY(logs.count("Received event: after_stale_reply") == 1);
        QVERIFY(!rows().contains("STALE"));
        // The second request gets no answer, so results on the screen could only come from the
        // outdated one.
        QVERIFY(!screen->showingSearchResults);
        QCOMPARE(serverEventsNamed("search").size(), 2);
    }

    // At logout the screen lets go of the service and of the account's records; the next sign-in
    // joins afresh instead of reusing the joined connection.
    void detachAndSignInAgain()
    {
        connectAndLoad();
        screen->selectConversation(find("A-1"));
        QTRY_COMPARE(shownMessages(), QStringList{"Morning, Alex"});
        // A planted uuid, which shows that detaching empties the set and carries no unconfirmed
        // message over to the next sign-in.
        screen->unconfirmedMessageUuids.insert("MINE-9");
        screen->detachFromSocketIO();
        QVERIFY(screen->unconfirmedMessageUuids.isEmpty());
        QCOMPARE(rows(), QStringList());
        QVERIFY(!screen->selectedConversation);
        QVERIFY(screen->loadingOverlay);
        QCOMPARE(logs.count("[KTSocketIOClient:3003] Removed handlers for owner 'ChatVC'"), 2);
        // Pushes no longer reach the screen.
        control("POST", "/realtime/emit",
                QVariantMap{{"port", kChat}, {"event", "conversations"}, {"args", QVariantList{QVariantList{conversation("P-1", 101, "Pat")}}}});
        // A fixed wait, since the rows are empty already and must stay so: a handler left behind
        // would have put P-1 into them by now.
        QTest::qWait(200);
        QCOMPARE(rows(), QStringList());
        connectAndLoad();
        // The second connection shows that signing in again did not take up the joined one. The
        // log was last cleared in init(), so both are counted.
        QCOMPARE(serverConnects(), 2);
        QCOMPARE(rows(), (QStringList{"H:Unread", "A-2", "H:Direct Messages", "A-1"}));
        QVERIFY(!screen->loadingOverlay);
    }

    // Moving the device to another account drops the first account's conversations, texts and
    // requests at once, reconnects instead of reusing the joined connection, and never sends or
    // shows the first account's conversations under the second, also while its host is silent.
    void accountSwitch()
    {
        connectAndLoad();
        screen->selectConversation(find("A-1"));
        QTRY_COMPARE(shownMessages(), QStringList{"Morning, Alex"});
        // Leaves three things behind that must not pass to the next account: a typed draft, a
        // selection waiting for A-404 and a conversation being started with a phone number.
        QTest::keyClicks(screen->inputTextEdit, "for Ann only");
        screen->selectConversationWithUUID("A-404");
        screen->startConversationWithPhoneNumber("4155550123");
        // Silencing the port before the switch separates two effects: the emptied screen checked
        // below is the result of the switch itself and not of beta's list arriving.
        QVERIFY(standIn.setFault("primary", kChat, "blackhole"));
        clearServerLog();
        signIn(kBeta, 201);
        // The checks that follow do not wait, so everything of alpha's must be gone by the time
        // this call returns.
        screen->connectSocketIO();
        QVERIFY(!screen->selectedConversation);
        QCOMPARE(rows(), QStringList());
        QCOMPARE(screen->inputTextEdit->toPlainText(), QString());
        QCOMPARE(screen->titleField->text(), QString());
        QCOMPARE(screen->pageStack->currentWidget(), screen->emptyPage);
        QVERIFY(screen->loadingOverlay);
        // Nothing of the first account shows while the second one's host does not answer.
        QTest::qWait(500);
        QCOMPARE(rows(), QStringList());
        QVERIFY(serverEvents().isEmpty());
        QVERIFY(standIn.setFault("primary", kChat, "none"));
        // The line names user 201 and no selection, so the waiting A-404 was not carried over. The
        // longer limit leaves room for the connection to be tried again once the port answers.
        QTRY_COMPARE_WITH_TIMEOUT(logs.count("[ChatViewController] Loaded 1 conversations (userId=201) selectedConv=(none)"), 1,
                                  15000);
        QCOMPARE(rows(), (QStringList{"H:Direct Messages", "B-1"}));
        screen->selectConversation(find("B-1"));
        QCOMPARE(screen->inputTextEdit->toPlainText(), QString());
        QTRY_COMPARE(serverEventsNamed("get_conversation").constLast(),
                     QString("get_conversation [\"chat-key-beta\",\"B-1\"] ack"));
        const QStringList sent = serverEvents();
        QVERIFY(!sent.isEmpty());
        // Covers everything sent since the switch: alpha's conversations all start with "A-", its
        // key contains "alpha", and the number belongs to the conversation begun before. Beta's
        // own uuid and key match none of these.
        for (const QString &e : sent) {
            QVERIFY2(!e.contains("A-") && !e.contains("alpha") && !e.contains("4155550123"), qPrintable(e));
        }
        QVERIFY(screen->pendingSelectUuid.isEmpty());
    }
};

// The class is declared in this source file, so the code that Qt's moc generates for it has to be
// included below.
QTEST_MAIN(tst_ChatRealtime)
#include "tst_chatrealtime.moc"
