// The compose panel against the stand-in's socket.io chat service: searching, choosing people,
// caller IDs and modes; what creating a conversation, channel or notification list sends and how
// each answer shows; adding participants and members.

#include "ChatElidedLabel.h"
#include "ChatStandInFixture.h"
#include "ChatTagFlowWidget.h"
#include "ChatTestSupport.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

using namespace ChatTest;

namespace {

// A valid QVariant that holds nullptr, which is how Qt's JSON classes hand over a JSON null. A
// default-constructed QVariant is invalid and does not compare equal to it, so expected payloads
// must use this one for fields sent as null.
const QVariant kNull = QVariant::fromValue(nullptr);

// Builds one search result as the service would send it. The user ID fills both "user_id" and
// "id", the handle also "system_name", and the name both name fields. A text-only entry is made
// with user 0, an empty handle and a phone, as in row("sms", 0, "", "Dana", "14155550123").
QVariantMap row(const QString &type, qint64 userId, const QString &handle, const QString &name, const QString &phone = {})
{
    QVariantMap r{{"type", type}, {"user_id", userId}, {"id", userId}, {"handle", handle}, {"system_name", handle},
                  {"firstname", name}, {"filtername", name}};
    // Without a phone the key is left out altogether, so the panel sees a missing field and not an
    // empty one.
    if (!phone.isEmpty())
        r.insert("outside_phone", phone);
    return r;
}

} // namespace

class tst_ChatCompose : public QObject
{
    Q_OBJECT
    ChatStandInFixture f;

    void openCompose()
    {
        QTest::mouseClick(f.screen->newConversationButton, Qt::LeftButton);
        QTRY_VERIFY(f.screen->composeDialog && f.screen->composeDialog->isVisible());
    }
    // The conversation must be selected first, since without one the panel does not open (see
    // noConversationNoAddPanel()). Both uses of the panel share composeDialog, so the window title
    // is what proves that this is the adding mode.
    void openAddPanel(const QString &uuid)
    {
        f.screen->selectConversation(f.find(uuid));
        f.screen->showAddParticipantPanel();
        QTRY_VERIFY(f.screen->composeDialog && f.screen->composeDialog->isVisible());
        QCOMPARE(f.screen->composeDialog->windowTitle(), QString("Add Participant"));
    }
    // Types a text and waits for its answer, then for the number of rows. Waiting for the log line
    // matters when the row count does not change: the rows of the previous search would otherwise
    // pass at once. The text must be long enough to be sent; a single letter never produces the
    // log line (see searchRules()).
    void search(const QString &text, int rows)
    {
        // Counted before the text is set, so that an answer arriving right after setText() still
        // counts as new.
        const int before = f.logs.count("[ChatViewController] auto_complete returned ");
        f.screen->composeSearchField->setText(text);
        QTRY_VERIFY_WITH_TIMEOUT(f.logs.count("[ChatViewController] auto_complete returned ") > before, 20000);
        QTRY_COMPARE(f.screen->composeResultsList->count(), rows);
    }
    // Gives one string per row, its labels joined by " | ": a name label "Ann Lee" and a handle
    // label "@ann" become "Ann Lee | @ann". An empty extra label would show as a trailing " | "
    // and fail the comparison.
    QStringList rowTexts()
    {
        QStringList out;
        QListWidget *list = f.screen->composeResultsList;
        for (int i = 0; i < list->count(); ++i) {
            QStringList parts;
            for (ChatElidedLabel *l : list->itemWidget(list->item(i))->findChildren<ChatElidedLabel *>())
                parts << l->text();
            out << parts.join(" | ");
        }
        return out;
    }
    // visualItemRect() gives viewport coordinates, so the click goes to the viewport and not to
    // the list widget itself.
    void clickRow(int index)
    {
        QListWidget *list = f.screen->composeResultsList;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(index)).center());
    }
    // Searches and clicks the first result; waits until it is a tag.
    void pick(const QString &query)
    {
        const int before = int(f.screen->selectedParticipants.size());
        const int answers = f.logs.count("[ChatViewController] auto_complete returned ");
        f.screen->composeSearchField->setText(query);
        // The rows of an earlier search can still be listed here. Clicking before this query is
        // answered could choose the person found for the previous one.
        QTRY_VERIFY(f.logs.count("[ChatViewController] auto_complete returned ") > answers);
        QTRY_VERIFY(f.screen->composeResultsList->count() > 0);
        clickRow(0);
        // Exactly one more person must be chosen, so this helper does not suit results that are
        // refused or already chosen; those tests click the row or call selectComposeResult()
        // themselves.
        QTRY_COMPARE(int(f.screen->selectedParticipants.size()), before + 1);
    }
    QStringList tags()
    {
        QStringList out;
        for (const auto &t : f.screen->participantTagsWidget->tags())
            out << t.label;
        return out;
    }
    // Returns the first visible message box, or null when there is none. Top-level widgets are
    // searched first, then the screen's children, which finds a box that is embedded in the screen
    // and has no window of its own.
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
    // Starts what the panel holds with the acknowledgement time-out shortened: for an answer that
    // never comes.
    void startWithShortTimeOut()
    {
        // The short scale covers just this call, in which the request is started; what is
        // requested afterwards runs with the full interval again.
        KTSocketIOClient::setTimeScaleForTesting(0.05);
        f.screen->composeStartChat();
        KTSocketIOClient::setTimeScaleForTesting(1.0);
    }
    void closeAlerts()
    {
        // close() hides a box, so the next alert() finds another one or null, which ends the loop.
        // The wait afterwards lets the event loop handle what the closing has queued.
        while (QMessageBox *box = alert())
            box->close();
        QTest::qWait(20);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase() makes QTest skip the tests that follow, so a service that
        // cannot start is reported once with its own error text.
        QVERIFY2(f.startService(), qPrintable(f.standIn.lastError()));
        // The program's own intervals: on a loaded machine an answer may take a while. A test that
        // waits for a time-out shortens it for the one request never answered.
        KTSocketIOClient::setTimeScaleForTesting(1.0);
        KTSocketIOClient::setAnswerWindowScaleForTesting(1.0);
        ChatViewController::setTimeScaleForTesting(1.0);
    }
    // Opens the screen for user 101 with two SMS numbers. These fill the caller ID chooser, and
    // user 101 turns up in the expected payloads as "fk_user" and "from_user", so changing the
    // values here means changing them there.
    void init()
    {
        f.openScreen("chat-key-alpha", 101, {"14155550100", "14155550101"});
        f.connectAndLoad();
    }
    // QTest runs this after a failed test too, when alerts or the panel may still be open. They
    // are closed while the screen that owns them exists; the screen goes last.
    void cleanup()
    {
        closeAlerts();
        if (f.screen && f.screen->composeDialog)
            f.screen->composeDialog->reject();
        f.closeScreen();
    }

    // ---- searching ----

    void searchRules()
    {
        openCompose();
        QCOMPARE(f.screen->composeDialog->windowTitle(), QString("New Chat"));
        QCOMPARE(f.screen->composeDialog->size(), QSize(400, 436));
        // Trimmed, " a " is one letter, which is too short to search for. The wait gives a wrongly
        // sent request time to arrive before the count is checked.
        QTest::keyClicks(f.screen->composeSearchField, " a ");
        QTest::qWait(100);
        QCOMPARE(f.count("auto_complete"), 0);
        QCOMPARE(f.screen->composeResultsList->count(), 0);
        f.screen->composeSearchField->clear();
        QTest::keyClicks(f.screen->composeSearchField, " ann ");
        // The whole list of requests is compared, so the text must have gone out once, trimmed to
        // "ann". A request for the "an" passed through while typing would make the list longer and
        // fail the test.
        QTRY_COMPARE(f.sent("auto_complete"), (QVariantList{QVariantMap{{"number", "ann"}, {"new", true}, {"fk_user", 101}}}));
        QTRY_COMPARE(rowTexts(), QStringList{"Ann Lee | @ann"});
        // Shortened again: no request, the list empties.
        QTest::keyClick(f.screen->composeSearchField, Qt::Key_Backspace);
        // Together with the Backspace above, four of the five characters of " ann " go: " ann", "
        // an", " a" and finally " ". What is left trims to nothing, and the count below stays at
        // 1, so the "an" on the way was not searched for either.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(f.screen->composeSearchField, Qt::Key_Backspace);
        QTRY_COMPARE(f.screen->composeResultsList->count(), 0);
        QTest::qWait(100);
        QCOMPARE(f.count("auto_complete"), 1);
    }

    // "answer" holds the arguments of the acknowledgement. Rows may come as one array argument or
    // as one argument per row, and both must list the same; a plain text lists nothing, and an
    // empty list stands for no acknowledgement at all.
    void replyShapes_data()
    {
        QTest::addColumn<QVariantList>("answer");
        QTest::addColumn<QStringList>("rows");
        // The name already contains the handle, yet the expected row is "Ann Lee | @ann": the
        // handle must appear once, in its own label.
        const QVariantMap ann = row("keltrano_user", 102, "ann", "Ann Lee @ann");
        const QVariantMap dana = row("sms", 0, "", "Dana Fox", "14155550123");
        const QString danaPhone = formatChatPhoneNumber("14155550123");
        QTest::newRow("array of two") << QVariantList{QVariantList{ann, dana}}
                                      << QStringList{"Ann Lee | @ann", "Dana Fox | " + danaPhone};
        QTest::newRow("two objects") << QVariantList{ann, dana} << QStringList{"Ann Lee | @ann", "Dana Fox | " + danaPhone};
        QTest::newRow("a text") << QVariantList{"ann"} << QStringList{};
        QTest::newRow("no answer") << QVariantList{} << QStringList{};
        QTest::newRow("markup in a name stays text")
            << QVariantList{QVariantList{row("keltrano_group", 900, "", "<b>Sales</b> & Co")}} << QStringList{"<b>Sales</b> & Co"};
    }
    void replyShapes()
    {
        QFETCH(QVariantList, answer);
        QFETCH(QStringList, rows);
        openCompose();
        // Something is listed first, so an empty answer visibly empties it.
        search("bob", 1);
        // Scripted after the search for "bob", which therefore still gets the service's ordinary
        // answer. "none" leaves the next request unanswered and "args" answers it with the given
        // arguments.
        f.reply("auto_complete", answer, 0, answer.isEmpty() ? "none" : "args");
        if (answer.isEmpty()) // never answered: the search ends at its time-out, shortened here
            KTSocketIOClient::setTimeScaleForTesting(0.05);
        search("xy", int(rows.size()));
        KTSocketIOClient::setTimeScaleForTesting(1.0);
        QCOMPARE(rowTexts(), rows);
    }

    // An answer to an older text never fills the list: Enter must not add someone found for it.
    void staleReplyDropped()
    {
        // The answer for "ann" is held back until the one for "bob" is shown.
        f.reply("auto_complete", QVariantList{QVariantList{row("keltrano_user", 102, "ann", "Ann Lee @ann")}}, 0, "hold");
        openAddPanel("A-2");
        f.screen->composeSearchField->setText("ann");
        QTRY_COMPARE(f.count("auto_complete"), 1);
        // Replaces the script for the next request while the answer for "ann" is still held. The
        // order counts: the request for "ann" must have arrived, as the line above waits for, or
        // it would get this answer instead.
        f.reply("auto_complete", QVariantList{QVariantList{row("keltrano_user", 103, "bob", "Bob Stone @bob")}});
        search("bob", 1);
        QCOMPARE(rowTexts(), QStringList{"Bob Stone | @bob"});
        f.release("auto_complete");
        f.sync(); // the answer for "ann" has been read ...
        QCoreApplication::sendPostedEvents(); // ... and handled
        QCOMPARE(rowTexts(), QStringList{"Bob Stone | @bob"});
        QCOMPARE(f.screen->composeResultsList->currentRow(), 0);
        QVERIFY(f.screen->composeStartButton->isEnabled());
        QTest::keyClick(f.screen->composeResultsList, Qt::Key_Return);
        QTRY_COMPARE(f.count("add_participants"), 1);
        // Unwraps the first request, then its "to" list, then the first recipient. User 103 is
        // Bob; 102 would mean that the late answer for "ann" had replaced the row.
        const QVariantMap to = f.sent("add_participants").constFirst().toMap().value("to").toList().constFirst().toMap();
        QCOMPARE(to.value("user_id").toInt(), 103);
        QVERIFY(!f.screen->composeDialog);
    }

    void addPanelEmptyAnswerDisablesAdd()
    {
        openAddPanel("A-2");
        search("bob", 1);
        QVERIFY(f.screen->composeStartButton->isEnabled());
        search("zzzz", 0);
        QVERIFY(!f.screen->composeStartButton->isEnabled());
        // No valid row: Start logs and the panel stays.
        f.screen->composeStartChat();
        // The -1 in the log is the list's current row when it is empty. An exact count of 1 shows
        // that Start reached this check instead of being ignored.
        QCOMPARE(f.logs.count("[ChatViewController] composeStartChat: add-participant mode, no valid row selected (-1)"), 1);
        QVERIFY(f.screen->composeDialog);
    }

    void noConversationNoAddPanel()
    {
        f.screen->showAddParticipantPanel();
        // Time for a panel that opens late to appear, since checking at once could miss it.
        QTest::qWait(50);
        QVERIFY(!f.screen->composeDialog);
    }

    // ---- choosing ----

    void duplicates_data()
    {
        QTest::addColumn<QVariantList>("picks");
        QTest::addColumn<QStringList>("tags");
        const QString p1 = formatChatPhoneNumber("14155550123"), p2 = formatChatPhoneNumber("14155550188");
        QTest::newRow("same user twice") << QVariantList{row("keltrano_user", 102, "ann", "Ann Lee"), row("keltrano_user", 102, "@ann", "Ann")}
                                         << QStringList{"Ann Lee @ann"};
        QTest::newRow("same phone twice") << QVariantList{row("sms", 0, "", "Dana", "14155550123"), row("sms", 0, "", "D", "14155550123")}
                                          << QStringList{"Dana " + p1};
        QTest::newRow("two phones with user 0")
            << QVariantList{row("sms", 0, "", "Dana", "14155550123"), row("sms", 0, "", "", "14155550188")}
            << QStringList{"Dana " + p1, p2 + " " + p2};
        QTest::newRow("handle with and without at sign") << QVariantList{row("keltrano_user", 104, "@alice", "Alice")}
                                                         << QStringList{"Alice @alice"};
    }
    void duplicates()
    {
        QFETCH(QVariantList, picks);
        QFETCH(QStringList, tags);
        openCompose();
        // Results are handed in directly, so the cases do not depend on whom the service's search
        // finds.
        for (const QVariant &p : picks)
            f.screen->selectComposeResult(p.toMap());
        // The fetched local variable "tags" hides the method of that name, so this-> is needed to
        // call it.
        QCOMPARE(this->tags(), tags);
        QVERIFY(f.screen->participantTagsWidget->isVisible());
        QCOMPARE(f.screen->composeHintLabel->text(), QString("Want to add anyone else?"));
    }

    // The caller ID row belongs to text-message recipients: Dana, who has just a phone number,
    // brings it up. Each entry shows the formatted number but carries the plain digits as item
    // data.
    void callerIdRow()
    {
        openCompose();
        QVERIFY(f.screen->callerIdRow->isHidden());
        pick("dana");
        QVERIFY(!f.screen->callerIdRow->isHidden());
        QCOMPARE(f.screen->callerIdChooser->count(), 2);
        QCOMPARE(f.screen->callerIdChooser->itemText(1), formatChatPhoneNumber("14155550101"));
        QCOMPARE(f.screen->callerIdChooser->itemData(1).toString(), QString("14155550101"));
        // Removing the tag by its remove mark hides the row again.
        const QRect remove = f.screen->participantTagsWidget->tags().constFirst().removeRect;
        QTest::mouseClick(f.screen->participantTagsWidget, Qt::LeftButton, {}, remove.center());
        QTRY_VERIFY(f.screen->selectedParticipants.isEmpty());
        QVERIFY(f.screen->callerIdRow->isHidden());
        QVERIFY(f.screen->participantTagsWidget->isHidden());
        QCOMPARE(f.screen->composeHintLabel->text(), QString("Who do you want to chat with?"));
    }

    void noSmsNumbers()
    {
        // init() has already opened a screen with two numbers, so it is replaced by one that has
        // none.
        f.closeScreen();
        f.openScreen("chat-key-alpha", 101, {});
        f.connectAndLoad();
        openCompose();
        QCOMPARE(f.screen->callerIdChooser->count(), 1);
        QCOMPARE(f.screen->callerIdChooser->itemText(0), QString("No SMS numbers available"));
        QVERIFY(!f.screen->callerIdChooser->isEnabled());
        pick("dana");
        f.screen->composeStartChat();
        QTRY_COMPARE(f.count("new_conversation"), 1);
        // The chooser's single entry is a placeholder. Its text must not go out as a caller ID, so
        // "phone" is empty.
        QCOMPARE(f.sent("new_conversation").constFirst().toMap().value("phone"), QVariant(""));
    }

    void channelModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("button");
        QTest::newRow("channel") << 1 << "Channels" << "Create Channel";
        QTest::newRow("notification list") << 2 << "Notifications" << "Create Notification";
    }
    // Channels and notification lists are made of handles. Of the three chosen, Dana is a
    // text-only entry and Carol a member with an empty handle, so switching the mode leaves Ann
    // alone. Start also needs a title that is not blank: "   " keeps it disabled, " Ops " enables
    // it.
    void channelModes()
    {
        QFETCH(int, mode);
        QFETCH(QString, word);
        QFETCH(QString, button);
        openCompose();
        pick("ann");
        pick("dana");
        f.screen->selectComposeResult(row("keltrano_user", 104, "", "Carol"));
        QCOMPARE(tags().size(), 3);
        f.screen->composeModeChooser->setCurrentIndex(mode);
        QCOMPARE(tags(), QStringList{"Ann Lee @ann"});
        QCOMPARE(f.screen->composeStartButton->text(), button);
        QVERIFY(f.screen->composeTitleField->isVisible());
        QVERIFY(!f.screen->composeStartButton->isEnabled());
        f.screen->composeTitleField->setText("   ");
        QVERIFY(!f.screen->composeStartButton->isEnabled());
        f.screen->composeTitleField->setText(" Ops ");
        QVERIFY(f.screen->composeStartButton->isEnabled());
        // A text-only result is refused with a beep and a word why.
        search("dana", 1);
        clickRow(0);
        QTRY_COMPARE(f.beeps, 1);
        QCOMPARE(f.screen->composeHintLabel->text(), word + " need Keltrano members — that entry has no handle (text-only).");
        QCOMPARE(tags(), QStringList{"Ann Lee @ann"});
        // Back in chat mode the dropped entries stay dropped.
        f.screen->composeModeChooser->setCurrentIndex(0);
        QCOMPARE(tags(), QStringList{"Ann Lee @ann"});
        QCOMPARE(f.screen->composeStartButton->text(), QString("Start Chat"));
    }

    void reopenedPanelIsFresh()
    {
        openCompose();
        pick("ann");
        // A person and a mode other than the default are set before closing, so that anything
        // carried over to the next panel shows up in the checks below.
        f.screen->composeModeChooser->setCurrentIndex(1);
        f.screen->composeDialog->reject();
        QTRY_VERIFY(!f.screen->composeDialog);
        QVERIFY(f.screen->selectedParticipants.isEmpty());
        openCompose();
        QVERIFY(f.screen->selectedParticipants.isEmpty());
        QCOMPARE(f.screen->composeResultsList->count(), 0);
        QCOMPARE(f.screen->composeModeChooser->currentIndex(), 0);
        QVERIFY(!f.screen->composeIsChannel);
        QVERIFY(f.screen->participantTagsWidget->isHidden());
    }

    // ---- creating ----

    // Two members and a text-message number: one "new_conversation" with three recipients, the
    // chosen caller ID, and the new conversation opens once the list brings it.
    void newConversationRoad()
    {
        openCompose();
        pick("ann");
        pick("bob");
        pick("dana");
        // The second number is chosen because it is not the default; a payload that always took
        // the first would carry 14155550100 and fail.
        f.screen->callerIdChooser->setCurrentIndex(1);
        QTest::mouseClick(f.screen->composeStartButton, Qt::LeftButton);
        QTRY_VERIFY(!f.screen->composeDialog);
        QTRY_COMPARE(f.count("new_conversation"), 1);
        // The full payload is compared, including which fields are null and which are empty.
        // Members have a null "outside_phone"; the text-message recipient has a null
        // "system_name", an empty "handle" and user 0.
        const QVariantMap expected{
            {"from_user", 101},
            {"handle", ""},
            {"phone", "14155550101"},
            {"to", QVariantList{QVariantMap{{"user_id", 102}, {"id", 102}, {"system_name", "ann"}, {"type", "keltrano_user"},
                                            {"handle", "ann"}, {"outside_phone", kNull}, {"parent_id", kNull}},
                                QVariantMap{{"user_id", 103}, {"id", 103}, {"system_name", "bob"}, {"type", "keltrano_user"},
                                            {"handle", "bob"}, {"outside_phone", kNull}, {"parent_id", kNull}},
                                QVariantMap{{"user_id", 0}, {"id", 0}, {"system_name", kNull}, {"type", "sms"},
                                            {"handle", ""}, {"outside_phone", "14155550123"}, {"parent_id", kNull}}}}};
        QCOMPARE(f.sent("new_conversation").constFirst(), QVariant(expected));
        QTRY_VERIFY(f.openUuid().startsWith("N-"));
        // Three people were chosen, and the user who creates the conversation makes four.
        QCOMPARE(f.screen->selectedConversation->participants.size(), 4);
        QVERIFY(f.screen->rowForConversation(f.openUuid()) >= 0);
    }

    void membersOnlySendNoCallerId()
    {
        openCompose();
        pick("ann");
        QVERIFY(f.screen->callerIdRow->isHidden());
        f.screen->composeStartChat();
        QTRY_COMPARE(f.count("new_conversation"), 1);
        QCOMPARE(f.sent("new_conversation").constFirst().toMap().value("phone"), QVariant(""));
    }

    // Success is a non-empty text other than "-1", taken as the new conversation's UUID. An object
    // is rejected even when it contains a "uuid". An empty alertText marks the case that must
    // succeed.
    void newConversationAnswers_data()
    {
        QTest::addColumn<QVariantList>("answer");
        QTest::addColumn<QString>("alertText");
        const QString rejected = "The server rejected the request. SMS may be disabled for this number, or there was a "
                                 "server error. Check server logs for details.";
        QTest::newRow("text -1") << QVariantList{"-1"} << rejected;
        QTest::newRow("number -1") << QVariantList{-1} << rejected;
        QTest::newRow("empty text") << QVariantList{""} << rejected;
        QTest::newRow("object") << QVariantList{QVariantMap{{"uuid", "N-OBJ"}}} << rejected;
        QTest::newRow("no answer") << QVariantList{} << "The server did not respond. Please check your connection and try again.";
        QTest::newRow("uuid") << QVariantList{"N-NEW"} << "";
    }
    void newConversationAnswers()
    {
        QFETCH(QVariantList, answer);
        QFETCH(QString, alertText);
        f.reply("new_conversation", answer, 0, answer.isEmpty() ? "none" : "args");
        openCompose();
        pick("ann");
        // Noted before starting, because success must fetch the conversation list exactly once
        // more and failure must not fetch it at all.
        const int lists = f.count("get_allconversations");
        if (answer.isEmpty())
            startWithShortTimeOut();
        else
            f.screen->composeStartChat();
        if (alertText.isEmpty()) {
            QTRY_COMPARE(f.logs.count("[ChatViewController] new_conversation success, UUID: N-NEW"), 1);
            QTRY_COMPARE(f.count("get_allconversations"), lists + 1);
            QVERIFY(!alert());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(alert(), 20000);
        QCOMPARE(alert()->windowTitle(), QString("Failed to create conversation"));
        QCOMPARE(alert()->text(), alertText);
        QCOMPARE(alert()->icon(), QMessageBox::Warning);
        QCOMPARE(f.count("get_allconversations"), lists);
    }

    // The service refuses a text-message conversation while the account's text messaging is
    // disabled, in every form its status takes; the user is told, nothing is created.
    void smsDisabledRefusesTextConversations_data()
    {
        QTest::addColumn<QVariant>("disabled");
        QTest::addColumn<bool>("refused");
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("\"true\"") << QVariant("true") << true;
        QTest::newRow("1") << QVariant(1) << true;
        QTest::newRow("false") << QVariant(false) << false;
    }
    void smsDisabledRefusesTextConversations()
    {
        QFETCH(QVariant, disabled);
        QFETCH(bool, refused);
        f.control("POST", "/chat/sms", QVariantMap{{"account", "alpha"}, {"status", QVariantMap{{"sms_disabled", disabled}}}});
        // Counted at the service and not on the screen, so a conversation created in spite of an
        // alert would be noticed.
        const int before = int(f.serviceConversations().size());
        openCompose();
        pick("dana");
        f.screen->composeStartChat();
        QTRY_COMPARE(f.count("new_conversation"), 1);
        if (refused) {
            QTRY_VERIFY_WITH_TIMEOUT(alert(), 20000);
            QCOMPARE(alert()->windowTitle(), QString("Failed to create conversation"));
            QCOMPARE(int(f.serviceConversations().size()), before);
        } else {
            // The service makes up the UUID here, so the log line is matched without one.
            QTRY_COMPARE(f.logs.count("[ChatViewController] new_conversation success, UUID: "), 1);
            QCOMPARE(int(f.serviceConversations().size()), before + 1);
            QVERIFY(!alert());
        }
    }

    // The payloads are copies built on one another: a notification list is the channel payload
    // plus "type". "members" holds plain handles without the creator, and with nobody chosen it is
    // still sent, as an empty list.
    void createChannel_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("picks");
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<QString>("kind");
        const QVariantMap base{{"api", "chat-key-alpha"}, {"name", "Ops"}, {"visibility", "private"}};
        QVariantMap channel = base;
        channel.insert("members", QVariantList{"ann", "bob"});
        QVariantMap notification = channel;
        notification.insert("type", "notification");
        QVariantMap empty = base;
        empty.insert("members", QVariantList{});
        QTest::newRow("channel") << 1 << QStringList{"ann", "bob"} << channel << "channel";
        QTest::newRow("notification list") << 2 << QStringList{"ann", "bob"} << notification << "notification";
        QTest::newRow("channel without members") << 1 << QStringList{} << empty << "channel";
    }
    void createChannel()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, picks);
        QFETCH(QVariantMap, payload);
        QFETCH(QString, kind);
        openCompose();
        for (const QString &p : picks)
            pick(p);
        f.screen->composeModeChooser->setCurrentIndex(mode);
        // The title is sent trimmed, "  Ops  " as "Ops", and Return in the title field starts the
        // creation just as the button does.
        QTest::keyClicks(f.screen->composeTitleField, "  Ops  ");
        QTest::keyClick(f.screen->composeTitleField, Qt::Key_Return);
        QTRY_VERIFY(!f.screen->composeDialog);
        QTRY_COMPARE(f.sent("create_channel"), QVariantList{payload});
        QTRY_VERIFY(f.openUuid().startsWith("N-"));
        QCOMPARE(f.screen->selectedConversation->kind(), kind);
        // The creator is a participant as well, so a channel made without choosing anybody has
        // one.
        QCOMPARE(f.screen->selectedConversation->participants.size(), picks.size() + 1);
        QVERIFY(!alert());
    }

    // The refusal carries markup in its "error" field, while the expected alert is a fixed
    // sentence: the service's text is not shown to the user.
    void createChannelFails_data()
    {
        QTest::addColumn<QVariantList>("answer");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << QVariantList{QVariantMap{{"success", false}, {"error", "<i>taken</i>"}}}
                                 << "The server did not create the channel. Please try again.";
        QTest::newRow("no answer") << QVariantList{} << "The server did not respond. Please check your connection and try again.";
    }
    void createChannelFails()
    {
        QFETCH(QVariantList, answer);
        QFETCH(QString, text);
        f.reply("create_channel", answer, 0, answer.isEmpty() ? "none" : "args");
        openCompose();
        f.screen->composeModeChooser->setCurrentIndex(1);
        f.screen->composeTitleField->setText("Ops");
        const int lists = f.count("get_allconversations");
        if (answer.isEmpty())
            startWithShortTimeOut();
        else
            f.screen->composeStartChat();
        QTRY_VERIFY_WITH_TIMEOUT(alert(), 20000);
        QCOMPARE(alert()->windowTitle(), QString("Failed to create channel"));
        QCOMPARE(alert()->text(), text);
        // Unlike a failed new conversation, a failed channel does fetch the list again.
        // pendingSelectUuid must then be empty, or that list could open a conversation nobody
        // created.
        QTRY_COMPARE(f.count("get_allconversations"), lists + 1);
        QVERIFY(f.screen->pendingSelectUuid.isEmpty());
    }

    // With the channel down nothing can be created: the user is told instead of a silent close.
    void channelDown_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("chat") << 0;
        QTest::newRow("channel") << 1;
    }
    void channelDown()
    {
        QFETCH(int, mode);
        openCompose();
        pick("ann");
        f.screen->composeModeChooser->setCurrentIndex(mode);
        f.screen->composeTitleField->setText("Ops");
        QVERIFY(f.standIn.setFault("primary", ChatStandInFixture::kChat, "down"));
        // The client has to notice the loss first; a request started earlier would test an
        // unanswered request and not a missing connection.
        QTRY_VERIFY(!f.screen->socketClient->isConnected());
        // Empties the record so that the checks on sent requests below see just what Start causes.
        f.clearServerLog();
        f.screen->composeStartChat();
        QTRY_VERIFY(alert());
        QCOMPARE(alert()->text(), QString("The server did not respond. Please check your connection and try again."));
        QVERIFY(!f.screen->composeDialog);
        QVERIFY(f.sent("create_channel").isEmpty() && f.sent("new_conversation").isEmpty());
        QVERIFY(f.standIn.setFault("primary", ChatStandInFixture::kChat, "none"));
    }

    // ---- adding ----

    void addParticipants_data()
    {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<QString>("addedName");
        const QVariantMap bob{{"user_id", 103}, {"id", 103}, {"system_name", "bob"}, {"type", "keltrano_user"},
                              {"outside_phone", kNull}, {"parent_id", kNull}};
        const QVariantMap dana{{"user_id", 0}, {"id", 0}, {"system_name", kNull}, {"type", "sms"},
                               {"outside_phone", "14155550123"}, {"parent_id", kNull}};
        QTest::newRow("member to a text thread")
            << "A-2" << "bob" << "add_participants" << QVariantMap{{"uuid", "A-2"}, {"to", QVariantList{bob}}} << "Bob";
        QTest::newRow("number to a text thread keeps its line")
            << "A-2" << "dana" << "add_participants"
            << QVariantMap{{"uuid", "A-2"}, {"to", QVariantList{dana}}, {"inside_number", "14155550100"}} << "Dana";
        QTest::newRow("member to a channel")
            << "C-1" << "bob" << "add_channel_member"
            << QVariantMap{{"api", "chat-key-alpha"}, {"uuid", "C-1"}, {"handle", "bob"}} << "Bob";
    }
    void addParticipants()
    {
        QFETCH(QString, conversation);
        QFETCH(QString, query);
        QFETCH(QString, event);
        QFETCH(QVariantMap, payload);
        QFETCH(QString, addedName);
        // The new channel is appended to what the service already has, so that A-2 remains for the
        // other cases; the second connectAndLoad() brings C-1 to the screen.
        QVariantList list = f.serviceConversations();
        list << ChatTest::conversation("C-1", 101, "Ann Lee", true, {}, {{"kind", "channel"}, {"owner_id", 101}});
        f.seedConversations("alpha", list);
        f.connectAndLoad();
        openAddPanel(conversation);
        const int before = int(f.screen->selectedConversation->participants.size());
        search(query, 1);
        const int fetches = f.count("get_conversation");
        clickRow(0);
        // The signal is emitted directly on top of the click. The later comparison with a single
        // payload proves that the two together add the person once.
        Q_EMIT f.screen->composeResultsList->itemDoubleClicked(f.screen->composeResultsList->item(0));
        QTRY_VERIFY(!f.screen->composeDialog);
        // Checked without waiting: the new person appears in the conversation and its subtitle as
        // soon as the panel has closed, not when the service has answered.
        QCOMPARE(f.screen->selectedConversation->participants.size(), before + 1);
        QCOMPARE(f.screen->selectedConversation->participants.constLast()->contactName, addedName);
        QVERIFY(f.screen->subtitleLabel->text().contains(addedName));
        QTRY_COMPARE(f.sent(event), QVariantList{payload});
        // The answer fetches the conversation again.
        QTRY_VERIFY(f.count("get_conversation") > fetches);
    }

    // An empty alertTitle marks the quiet refusal: someone who is already in the conversation is
    // ignored without beep or alert. A number offered to a notification list has no handle, so the
    // user hears a beep and is told why.
    void addRefusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("result");
        QTest::addColumn<QString>("alertTitle");
        QTest::addColumn<int>("beeps");
        QTest::newRow("number to a notification list")
            << "notification" << row("sms", 0, "", "Dana", "14155550123") << "Members need a Keltrano handle" << 1;
        QTest::newRow("already a participant") << "group" << row("keltrano_user", 102, "ann", "Ann") << "" << 0;
    }
    void addRefusals()
    {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, result);
        QFETCH(QString, alertTitle);
        QFETCH(int, beeps);
        f.pushList({ChatTest::conversation("K-1", 101, "Ann Lee", true, {}, {{"kind", kind}, {"owner_id", 101}})});
        f.screen->selectConversation(f.find("K-1"));
        // Takes the ID of a person who really is in K-1, replacing the 102 from the table, so the
        // case holds whatever IDs the fixture gives its participants.
        if (alertTitle.isEmpty())
            result.insert("user_id", f.find("K-1")->participants.at(1)->userId);
        f.screen->addParticipantFromResult(result);
        QCOMPARE(f.beeps, beeps);
        if (alertTitle.isEmpty()) {
            QVERIFY(!alert());
        } else {
            QTRY_VERIFY(alert());
            QCOMPARE(alert()->windowTitle(), alertTitle);
            QCOMPARE(alert()->icon(), QMessageBox::Information);
        }
        QCOMPARE(f.find("K-1")->participants.size(), 2);
        // Nothing may be sent at all, so a request gets time to arrive before the record is
        // checked.
        QTest::qWait(100);
        QVERIFY(f.sent("add_participants").isEmpty() && f.sent("add_channel_member").isEmpty());
    }

    // With the channel down a person shown as added would never reach the service.
    void addWhileDown()
    {
        f.screen->selectConversation(f.find("A-1"));
        QVERIFY(f.standIn.setFault("primary", ChatStandInFixture::kChat, "down"));
        QTRY_VERIFY(!f.screen->socketClient->isConnected());
        // Refused with a beep and no change to the conversation: A-1 keeps its two participants.
        // The disconnect is awaited above, because while the client still counts as connected the
        // person would be added on screen.
        f.screen->addParticipantFromResult(row("keltrano_user", 103, "bob", "Bob"));
        QCOMPARE(f.beeps, 1);
        QCOMPARE(f.find("A-1")->participants.size(), 2);
        QVERIFY(f.standIn.setFault("primary", ChatStandInFixture::kChat, "none"));
    }
};

// Provides main() with the application object that the widgets need. The .moc include below it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_ChatCompose)
#include "tst_chatcompose.moc"
