// Quick replies against the stand-in's socket.io chat service: found among the loaded
// conversations, queued and sent at once, retried while the list is on its way, given up with a
// warning, and never sent into another account.

#include "ChatInputTextEdit.h"
#include "ChatPendingQueue.h"
#include "ChatStandInFixture.h"
#include "ChatTestSupport.h"

#include <QLineEdit>
#include <QMessageBox>

using namespace ChatTest;

class tst_ChatQuickReply : public QObject
{
    Q_OBJECT
    ChatStandInFixture f;

    QMessageBox *alert()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                return box;
        }
        for (QMessageBox *box : f.screen->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(f.startService(), qPrintable(f.standIn.lastError())); }
    void init()
    {
        ChatPendingQueue::clearAll();
        f.openScreen();
    }
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox *>(w))
                w->close();
        }
        ChatViewController::setTimeScaleForTesting(0.05);
        f.closeScreen();
        ChatPendingQueue::clearAll();
    }

    // Queued, marked unconfirmed and sent at once to the 1:1, even while a typed message waits
    // for its answer and the search text hides the conversation; the typed message then goes on.
    void sentAtOnce()
    {
        f.connectAndLoad();
        f.reply("add_message", {}, 0, "none");
        f.screen->selectConversation(f.find("A-2"));
        QTest::keyClicks(f.screen->inputTextEdit, "typed first");
        QTest::keyClick(f.screen->inputTextEdit, Qt::Key_Return);
        QTRY_COMPARE(f.count("add_message"), 1);
        f.screen->searchField->setText("Zz");
        f.screen->sendQuickReplyToHandle("On my way", "@ANN");
        QTRY_COMPARE(f.count("add_message"), 2);
        const QVariantMap data = f.sent("add_message").at(1).toMap();
        QCOMPARE(data.value("conv_uuid").toString(), QString("A-1"));
        QCOMPARE(data.value("to").toInt(), 11);
        QCOMPARE(data.value("from").toInt(), 101);
        QCOMPARE(data.value("text").toString(), QString("On my way"));
        const QString uuid = data.value("uuid").toString();
        QVERIFY(f.screen->unconfirmedMessageUuids.contains(uuid));
        QCOMPARE(ChatPendingQueue::loadAll().size(), 2);
        // No local copy in the conversation.
        for (const auto &m : f.find("A-1")->messages)
            QVERIFY(m->uuid != uuid);
        QCOMPARE(f.logs.count("[ChatViewController] Quick reply to @ANN in A-1"), 1);
    }

    // After the service confirms the reply, a typed message that waited behind it is sent.
    void typedMessageFollowsTheReply()
    {
        f.connectAndLoad();
        f.reply("add_message", {QVariantMap{{"success", true}}}, 300);
        f.screen->sendQuickReplyToHandle("Reply", "ann");
        QTRY_COMPARE(f.count("add_message"), 1);
        f.screen->selectConversation(f.find("A-2"));
        QTest::keyClicks(f.screen->inputTextEdit, "typed after");
        QTest::keyClick(f.screen->inputTextEdit, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(f.count("add_message"), 2, 20000);
        QCOMPARE(f.sent("add_message").at(1).toMap().value("text").toString(), QString("typed after"));
        QTRY_VERIFY(f.screen->unconfirmedMessageUuids.isEmpty());
        QTRY_VERIFY(ChatPendingQueue::loadAll().isEmpty());
    }

    // The list arrives while the reply is retried once a second: before the fourth try (which asks
    // for the list) nothing more is asked of the service; after it one list request is made.
    void listArrivesLate_data()
    {
        QTest::addColumn<int>("extraRequests");
        QTest::newRow("before the fourth try") << 0;
        QTest::newRow("after the fourth try") << 1;
    }
    void listArrivesLate()
    {
        QFETCH(int, extraRequests);
        const QVariantList full = f.serviceConversations();
        f.seedConversations("alpha", {});
        f.connectAndLoad();
        f.seedConversations("alpha", full);
        // Before: the fourth try is 3 s away when the list is pushed. After: the push waits for
        // the fourth try's list request.
        ChatViewController::setTimeScaleForTesting(extraRequests ? 0.2 : 1.0);
        f.clearServerLog();
        f.screen->sendQuickReplyToHandle("Late", "ann");
        if (extraRequests)
            QTRY_COMPARE_WITH_TIMEOUT(f.count("get_allconversations"), 1, 30000);
        f.control("POST", "/realtime/emit",
                  QVariantMap{{"port", ChatStandInFixture::kChat}, {"event", "conversations"}, {"args", QVariantList{full}}});
        QTRY_COMPARE_WITH_TIMEOUT(f.count("add_message"), 1, 30000);
        QCOMPARE(f.count("get_allconversations"), extraRequests);
        QCOMPARE(f.count("room"), extraRequests);
        QCOMPARE(f.sent("add_message").constFirst().toMap().value("conv_uuid").toString(), QString("A-1"));
    }

    // Never connected: no connection is asked for, and after the ninth try the user is told.
    void neverConnected()
    {
        f.screen->sendQuickReplyToHandle("Are you <b>there</b>?", "ann");
        QTRY_VERIFY_WITH_TIMEOUT(alert(), 20000);
        QCOMPARE(f.logs.count("[ChatViewController] Quick reply to @ann not sent — no conversation found"), 1);
        QCOMPARE(alert()->windowTitle(), QString("Not Sent"));
        QCOMPARE(alert()->text(), QString("Your reply to @ann could not be sent:\n\nAre you <b>there</b>?"));
        QCOMPARE(alert()->textFormat(), Qt::PlainText);
        QCOMPARE(f.logs.count("[ChatViewController] Current user ID"), 0);
        QVERIFY(f.received().isEmpty());
        QVERIFY(ChatPendingQueue::loadAll().isEmpty());
    }

    void nothingToSend_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("handle");
        QTest::newRow("empty text") << "" << "ann";
        QTest::newRow("at sign alone") << "Hi" << "@";
    }
    void nothingToSend()
    {
        QFETCH(QString, text);
        QFETCH(QString, handle);
        f.connectAndLoad();
        f.logs.clear();
        f.screen->sendQuickReplyToHandle(text, handle);
        QTest::qWait(600);
        QCOMPARE(f.count("add_message"), 0);
        QCOMPARE(f.logs.count("Quick reply"), 0);
        QVERIFY(!alert());
    }

    // Asked for under one account, the reply is never sent into the next one signed in meanwhile.
    void accountSwitchDropsTheReply()
    {
        f.seedConversations("alpha", {});
        f.connectAndLoad();
        f.screen->sendQuickReplyToHandle("For alpha's Bob", "bob");
        f.signIn("chat-key-beta", 201);
        f.screen->connectSocketIO();
        QTRY_VERIFY_WITH_TIMEOUT(alert(), 20000);
        QCOMPARE(f.logs.count("[ChatViewController] Quick reply to @bob not sent — the account changed"), 1);
        QTRY_VERIFY(f.find("B-1"));
        QTest::qWait(200);
        QCOMPARE(f.count("add_message"), 0);
    }
};

QTEST_MAIN(tst_ChatQuickReply)
#include "tst_chatquickreply.moc"
