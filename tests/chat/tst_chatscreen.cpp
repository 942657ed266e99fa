// The chat screen on its own (no service): list sections and limits, clicks on the list, the
// header of a conversation, the input bar's geometry, the local search, and what stays local
// across list loads. Run offscreen.

#include "ChatConversationDelegate.h"
#include "ChatElidedLabel.h"
#include "ChatFillWidget.h"
#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "ChatTestSupport.h"
#include "ChatViewController.h"
#include "KTLoginManager.h"
#include "KTPaths.h"
#include "RealtimeTestSupport.h"

#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMenu>
#include <QTimer>
#include <QToolTip>
#include <QInputDialog>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

using namespace ChatTest;

namespace {

// The id has two uses: the built conversations carry it as one participant, and init() gives it to
// the screen as the current user. The log text in firstListRemovesTheOverlay() spells it out as
// userId=7, so change both together.
const qint64 kMe = 7;
// init() stores this key before each test. Tests that open a conversation mostly call setKey({})
// first, so that opening stays local.
const QString kKey = QStringLiteral("screen-test-key");

// Flattens the list model into strings, so that one comparison covers sections, order and limits.
// A header gives "H:title", a show-more row gives "M:" and its hidden count, and a conversation
// gives its uuid.
QStringList rowsOf(ChatViewController &screen)
{
    QStringList out;
    for (int i = 0; i < screen.conversationModel->rowCount(); ++i) {
        // The conversation pointer is read in the last branch only, after both special row kinds
        // have been ruled out.
        const ChatConversationListItem *item = screen.conversationModel->itemAt(i);
        if (item->kind == ChatConversationListItem::SectionHeaderRow)
            out << "H:" + item->title;
        else if (item->kind == ChatConversationListItem::ShowMoreRow)
            out << QString("M:%1").arg(item->count);
        else
            out << item->conversation->uuid;
    }
    return out;
}

// A larger number means an older time. The list sorts by activity, so these offsets decide the
// order the tests expect.
QDateTime minutesAgo(int minutes)
{
    return QDateTime::currentDateTimeUtc().addSecs(-60 * minutes);
}

// n conversations of one stored kind, newest first: prefix1, prefix2, ...
QVariantList ofKind(const QString &prefix, int n, const QString &kind = {})
{
    QVariantList out;
    for (int i = 1; i <= n; ++i) {
        QVariantMap extra;
        // With no kind given the key is left out altogether, and such conversations land in
        // "Direct Messages".
        if (!kind.isEmpty())
            extra.insert("kind", kind);
        // Entry i is i minutes old, so prefix1 is the newest and the numbers run in display order.
        out << conversation(prefix + QString::number(i), kMe, "Peer " + QString::number(i), true, minutesAgo(i), extra);
    }
    return out;
}

// Reads the entries of the next pop-up menu, then closes it.
// The reader ends with `owner` (the screen of the test), so one that saw no menu cannot outlive the
// test and write into its finished frame.
void readNextMenu(QStringList *entries, QObject *owner)
{
    // Must be called before the menu is opened: opening it blocks the caller, and this timer is
    // what reads and closes it from inside the menu's own event loop.
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, entries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // No menu is up yet, so the timer keeps polling every 10 ms until one appears.
        if (!menu)
            return;
        // Stopped before the menu is closed, so one reader handles one menu and adds its entries
        // once.
        timer->stop();
        timer->deleteLater();
        // Separators have no useful text, so they are recorded as "-" to keep their position
        // comparable.
        for (QAction *a : menu->actions())
            *entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        menu->close();
    });
    timer->start(10);
}

} // namespace

// Each test works on a fresh screen from init(), feeds it lists through load(), and then compares
// the model rows, the widgets and the screen's own fields. Rows are addressed by index, and
// section headers count as rows.
class tst_ChatScreen : public QObject
{
    Q_OBJECT
    ChatViewController *screen = nullptr;
    // Installed once for the whole run but cleared in init(), so the counts in a test cover that
    // test alone.
    LogCapture logs;

    // Hands the list straight to the handler for conversation lists, which stands in for an answer
    // from the service.
    void load(const QVariantList &list) { screen->handleConversations(list); }
    // Looks the conversation up in the screen's current list and gives a null pointer for an
    // unknown uuid. Tests call it again after a load instead of keeping an earlier pointer.
    ChatConversationPtr find(const QString &uuid)
    {
        for (const auto &c : std::as_const(screen->conversations)) {
            if (c->uuid == uuid)
                return c;
        }
        return {};
    }
    // Clicks the middle of the row unless an offset from its top left corner is given. QPoint(0,
    // 0) counts as null, so it also means the middle.
    void clickRow(int row, const QPoint &offset = {})
    {
        const QRect r = screen->conversationListView->visualRect(screen->conversationModel->index(row, 0));
        QTest::mouseClick(screen->conversationListView->viewport(), Qt::LeftButton, {},
                          offset.isNull() ? r.center() : r.topLeft() + offset);
    }
    // An empty key deletes the stored token file; any other key is written to it. QVERIFY returns
    // from this helper only: a failed write is recorded, but the calling test runs on.
    void setKey(const QString &key)
    {
        if (key.isEmpty())
            QFile::remove(KTPaths::dataFilePath("auth.dat"));
        else
            QVERIFY(KTLoginManager::instance()->writeTokenFile(key));
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        // Set once for all tests; cleanup() puts back the clock but not this factor.
        ChatViewController::setTimeScaleForTesting(0.05);
    }
    // The key is stored before the screen is built. The 900 pixel width is also what
    // splitterSizes() calculates with.
    void init()
    {
        setKey(kKey);
        screen = new ChatViewController;
        // No login takes place here, so the id is set by hand. It has to be there before the first
        // load, because ownership, titles and mute state depend on who the current user is.
        screen->currentUserId = kMe;
        screen->resize(900, 600);
        screen->show();
        // Row rectangles and mouse clicks need a window that is laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(screen));
        // Comes last, so that messages logged while the screen was built and shown do not enter a
        // test's counts.
        logs.clear();
    }
    void cleanup()
    {
        delete screen;
        screen = nullptr;
        // An empty function takes out the clock that localStateAcrossLoads() installs. That clock
        // refers to a local variable of the test, so it must not stay in place for the next one.
        ChatViewController::setClockForTesting({});
    }

    void firstListRemovesTheOverlay()
    {
        QVERIFY(screen->loadingOverlay);
        QVERIFY(screen->emptyLabel->isHidden());
        QVariantList list = ofKind("d", 3);
        // Replaces d2 with a conversation that is not open. It is neither listed nor counted,
        // which is why the log below says 2 for a list of three.
        list[1] = QVariantMap{{"uuid", "closed"}, {"open", false}};
        load(list);
        // The pointer itself has to be null as soon as the handler returns, without another turn
        // of the event loop.
        QVERIFY(!screen->loadingOverlay);
        QVERIFY(!screen->emptyLabel->isHidden());
        QCOMPARE(logs.count("[ChatViewController] Loaded 2 conversations (userId=7) selectedConv=(none)"), 1);
        QCOMPARE(rowsOf(*screen), (QStringList{"H:Direct Messages", "d1", "d3"}));
        // An entry that is not a map has to be tolerated. The empty list that follows then clears
        // the rows of the earlier load.
        load(QVariantList{"not an object"});
        load({});
        QCOMPARE(rowsOf(*screen), QStringList());
        screen->handleConversations(QVariantMap{});
        // The count covers the whole test, so a total of 1 also shows that the list with the odd
        // entry and the empty list were not reported as invalid.
        QCOMPARE(logs.count("[ChatViewController] Invalid conversations data"), 1);
    }

    // "selected" is the uuid of a conversation to open before the list is loaded a second time; an
    // empty one skips that step.
    void sections_data()
    {
        QTest::addColumn<QVariantList>("list");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("rows");
        // The video section shows three rows before it cuts off, so five conversations leave 5 - 3
        // = 2 behind the show-more row.
        QTest::newRow("five video") << ofKind("v", 5, "video") << QString()
                                    << QStringList{"H:Video Chat", "v1", "v2", "v3", "M:2"};
        // The open conversation stays visible although it lies beyond the limit. Four rows are
        // then shown and the hidden count drops to 5 - 4 = 1.
        QTest::newRow("five video, the fifth open") << ofKind("v", 5, "video") << "v5"
                                                    << QStringList{"H:Video Chat", "v1", "v2", "v3", "v5", "M:1"};
        QStringList all25{"H:Direct Messages"};
        for (int i = 1; i <= 25; ++i)
            all25 << "d" + QString::number(i);
        // Direct messages are cut off after 25. Exactly 25 give no show-more row, and the 26th
        // gives "M:1".
        QTest::newRow("25 direct") << ofKind("d", 25) << QString() << all25;
        QTest::newRow("26 direct") << ofKind("d", 26) << QString() << (QStringList(all25) << "M:1");
        // Each entry probes one rule: unread wins over starred, a public visibility makes a
        // channel, and an unknown kind such as "whiteboard" falls into Groups. The sections keep
        // their fixed order whatever the activity times are.
        QVariantList mixed{conversation("u", kMe, "Unread Starred", false, minutesAgo(1), {{"isStarred", true}}),
                           conversation("s", kMe, "Starred", true, minutesAgo(2), {{"isStarred", true}}),
                           conversation("x", kMe, "Other kind", true, minutesAgo(3), {{"kind", "whiteboard"}}),
                           conversation("n", kMe, "Alerts", true, minutesAgo(4), {{"kind", "notification"}}),
                           conversation("c", kMe, "Room", true, minutesAgo(5), {{"chat_visibility", "public"}})};
        // Unread and the newest of all, yet expected under Direct Messages: a muted conversation
        // does not enter the Unread section.
        QVariantMap muted = conversation("m", kMe, "Muted", false, minutesAgo(0));
        QVariantList parts = muted.value("participants").toList();
        QVariantMap me = parts[0].toMap();
        me.insert("is_muted", true);
        // The lists and maps taken out of a QVariant are copies, so the changed participant has to
        // be written back at each level.
        parts[0] = me;
        muted.insert("participants", parts);
        mixed << muted;
        QTest::newRow("one of each")
            << mixed << QString()
            << QStringList{"H:Unread", "u", "H:★  Starred", "s", "H:#  Channels", "c", "H:🔔  Notifications", "n",
                           "H:Direct Messages", "m", "H:Groups", "x"};
    }
    void sections()
    {
        QFETCH(QVariantList, list);
        QFETCH(QString, selected);
        QFETCH(QStringList, rows);
        load(list);
        if (!selected.isEmpty()) {
            // The conversation must have been loaded before it can be found and opened. The second
            // load then builds the sections with a selection in place.
            setKey({});
            screen->selectConversation(find(selected));
            load(list);
        }
        QCOMPARE(rowsOf(*screen), rows);
    }

    // Muting changes three things: the conversation stays out of Unread, it adds nothing to its
    // section's unread count, and it sorts below the others. Here m is newer than b but comes
    // after it.
    void countsAndMuted()
    {
        QVariantMap muted = conversation("m", kMe, "Muted", false, minutesAgo(0));
        QVariantList parts = muted.value("participants").toList();
        QVariantMap me = parts[0].toMap();
        // The flag is given as the string "1" here and as a boolean in sections_data(); both forms
        // have to count as muted.
        me.insert("is_muted", "1");
        parts[0] = me;
        muted.insert("participants", parts);
        // The spy has to exist before the load, since the load is what emits the signal.
        QSignalSpy unread(screen, &ChatViewController::didUpdateUnreadCount);
        load({muted, conversation("a", kMe, "Ann", false, minutesAgo(3)), conversation("b", kMe, "Bob", true, minutesAgo(1))});
        QCOMPARE(rowsOf(*screen), (QStringList{"H:Unread", "a", "H:Direct Messages", "b", "m"}));
        QCOMPARE(screen->sectionUnreadCounts.value("Direct Messages"), 0);
        QCOMPARE(screen->sectionTotalCounts.value("Direct Messages"), 2);
        // The emitted total does include the muted conversation: m and a make 2, although the
        // section count for m is 0. The last emission is read because a load may emit more than
        // one.
        QCOMPARE(unread.constLast().constFirst().toInt(), 2);
    }

    void showMoreAndCollapse()
    {
        load(ofKind("v", 5, "video"));
        // Row 0 is the header and rows 1 to 3 are v1 to v3, so row 4 is the show-more row.
        clickRow(4); // "Show 2 more"
        // A count of 0 marks the expanded state, in which the same row offers to show less.
        QCOMPARE(rowsOf(*screen), (QStringList{"H:Video Chat", "v1", "v2", "v3", "v4", "v5", "M:0"}));
        clickRow(6); // "Show less"
        QCOMPARE(rowsOf(*screen), (QStringList{"H:Video Chat", "v1", "v2", "v3", "M:2"}));
        clickRow(0);
        QCOMPARE(rowsOf(*screen), (QStringList{"H:Video Chat"}));
        // Collapsing takes the rows out of the model, but the total still counts the hidden
        // conversations.
        QCOMPARE(screen->sectionTotalCounts.value("Video Chat"), 5);
        clickRow(0);
        // The header, three conversations and the show-more row: opening the section again returns
        // to the short form.
        QCOMPARE(rowsOf(*screen).size(), 5);
        // Pressing a header never selects it.
        QTest::mousePress(screen->conversationListView->viewport(), Qt::LeftButton, {},
                          screen->conversationListView->visualRect(screen->conversationModel->index(0, 0)).center());
        // Checked while the button is still down, because the press is the moment at which a view
        // normally selects.
        QVERIFY(screen->conversationListView->selectionModel()->selectedIndexes().isEmpty());
        QTest::mouseRelease(screen->conversationListView->viewport(), Qt::LeftButton);
    }

    void markAllReadArea()
    {
        load({conversation("a", kMe, "Ann", false, minutesAgo(1)), conversation("b", kMe, "Bob", false, minutesAgo(2))});
        const QRect header = screen->conversationListView->visualRect(screen->conversationModel->index(0, 0));
        const QRect mark = ChatConversationDelegate::markAllReadRect(header);
        // Both sides use QRect::right(), which is the last pixel inside the rectangle, so the gap
        // is exactly 12 pixels.
        QCOMPARE(mark.right(), header.right() - 12);
        QCOMPARE(mark.top(), header.top() + 6);
        QCOMPARE(mark.height(), 20);
        QSignalSpy unread(screen, &ChatViewController::didUpdateUnreadCount);
        QTest::mouseClick(screen->conversationListView->viewport(), Qt::LeftButton, {}, mark.center());
        // Both conversations leave Unread for Direct Messages. That they are still listed shows
        // that the click was not taken as one that collapses the header.
        QCOMPARE(rowsOf(*screen), (QStringList{"H:Direct Messages", "a", "b"}));
        QCOMPARE(unread.constLast().constFirst().toInt(), 0);
    }

    void clickingARowOpensIt()
    {
        load({conversation("a", kMe, "Ann Lee", true, minutesAgo(1)), conversation("b", kMe, "Bob", true, minutesAgo(2))});
        // Removed after the load and before the click, so that opening the row does not ask the
        // service.
        setKey({});
        // With the header at row 0 and a at row 1, row 2 is b.
        clickRow(2);
        QVERIFY(screen->selectedConversation);
        QCOMPARE(screen->selectedConversation->uuid, QString("b"));
        QCOMPARE(screen->titleField->text(), QString("Bob"));
        QCOMPARE(screen->pageStack->currentWidget(), screen->conversationPage);
        QVERIFY(!screen->moreButton->isHidden());
        const QRect r = screen->conversationListView->visualRect(screen->conversationModel->index(2, 0));
        // The button sits on the selected row and is placed from that row's rectangle: 8 pixels in
        // from the right and 4 down from the top.
        QCOMPARE(screen->moreButton->geometry().right(), r.right() - 8);
        QCOMPARE(screen->moreButton->y(), r.top() + 4);
        // A reload keeps the selection on the same conversation.
        load({conversation("b", kMe, "Bob", true, minutesAgo(0)), conversation("a", kMe, "Ann Lee", true, minutesAgo(1))});
        // In the second list b is the newer one and moves from row 2 to row 1. The selection has
        // to follow the uuid, not the row number.
        QCOMPARE(screen->conversationListView->selectionModel()->selectedIndexes().constFirst().row(), 1);
    }

    void unsentTextsPerConversation()
    {
        setKey({});
        load({conversation("a", kMe, "Ann", true, minutesAgo(1)), conversation("b", kMe, "Bob", true, minutesAgo(2))});
        screen->selectConversation(find("a"));
        QTest::keyClicks(screen->inputTextEdit, "half a thought ");
        screen->selectConversation(find("b"));
        QCOMPARE(screen->inputTextEdit->toPlainText(), QString());
        screen->selectConversation(find("a"));
        // The text comes back without the trailing space that was typed, so it is trimmed on the
        // way.
        QCOMPARE(screen->inputTextEdit->toPlainText(), QString("half a thought"));
        // Putting the text back has to update the send button as typing does.
        QVERIFY(screen->sendButton->isEnabled());
        screen->inputTextEdit->clear();
        screen->selectConversation(find("b"));
        // Leaving a conversation with an empty input removes its entry instead of storing an empty
        // text.
        QVERIFY(!screen->unsentTexts.contains("a"));
        // Without an api key nothing is asked and nothing marked read.
        QVERIFY(find("b")->isRead);
    }

    // "banner" stands for the notification bar, which takes the place of the input bar and the
    // participants button.
    void headerControls_data()
    {
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<QVariantList>("participants");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<QString>("senderText");
        QTest::addColumn<bool>("video");
        const QVariantList annAndMe{participant(kMe, "Me"), participant(8, "Ann Lee", "ann")};
        // The owner id equals the current user, so the list is the user's own and keeps its input
        // bar.
        QTest::newRow("own notification list") << QVariantMap{{"kind", "notification"}, {"owner_id", kMe}} << annAndMe << false
                                               << "Message Sender" << false;
        QTest::newRow("someone else's list") << QVariantMap{{"kind", "notification"}, {"owner_id", 8}} << annAndMe << true
                                             << "Message Ann Lee" << false;
        // Nobody among the participants has id 99, so there is no name to show and the button
        // keeps its general text. The banner still appears, as the owner is someone else.
        QTest::newRow("owner not a participant") << QVariantMap{{"kind", "notification"}, {"owner_id", 99}} << annAndMe
                                                 << true << "Message Sender" << false;
        // An owner id of 0 does not make the list the user's own, so the banner is shown, again
        // without a name.
        QTest::newRow("owner 0") << QVariantMap{{"kind", "notification"}, {"owner_id", 0}} << annAndMe << true
                                 << "Message Sender" << false;
        // Qt reads a single ampersand in a button text as a shortcut marker. It is doubled so that
        // the name shows one.
        QTest::newRow("ampersand in the name")
            << QVariantMap{{"kind", "notification"}, {"owner_id", 9}}
            << QVariantList{participant(kMe, "Me"), participant(9, "Tom & Jerry")} << true << "Message Tom && Jerry" << false;
        QTest::newRow("direct with a handle") << QVariantMap{} << annAndMe << false << "Message Sender" << true;
        // The handle alone is not enough for a video call: a further participant known by phone
        // number only turns the button off.
        QTest::newRow("text thread") << QVariantMap{}
                                     << QVariantList{participant(kMe, "Me"), participant(8, "Ann", "ann"),
                                                     participant(0, "", "", "4155550123")}
                                     << false << "Message Sender" << false;
    }
    void headerControls()
    {
        QFETCH(QVariantMap, extra);
        QFETCH(QVariantList, participants);
        QFETCH(bool, banner);
        QFETCH(QString, senderText);
        QFETCH(bool, video);
        setKey({});
        QVariantMap c = conversation("n", kMe, "x", true, minutesAgo(1), extra);
        c.insert("participants", participants);
        load({c});
        screen->selectConversation(find("n"));
        // isHidden() reports whether the widget itself was hidden, whatever the state of its
        // parents, so it suits the bars and buttons checked here.
        QCOMPARE(!screen->notificationBar->isHidden(), banner);
        QCOMPARE(!screen->inputBar->isHidden(), !banner);
        QCOMPARE(!screen->participantsButton->isHidden(), !banner);
        QCOMPARE(screen->messageSenderButton->text(), senderText);
        QCOMPARE(!screen->videoCallButton->isHidden(), video);
    }

    void subtitleAndTooltip()
    {
        setKey({});
        // The number has eleven digits with a leading 1, while the participants' numbers have ten.
        // Both have to be shown in the same "(415) 555-0100" form.
        QVariantMap c = conversation("s", kMe, "x", true, minutesAgo(1), {{"local_number", "14155550100"}});
        c.insert("participants", QVariantList{participant(kMe, "Me"), participant(8, "Ann <b>Lee</b>", "ann"),
                                              participant(0, "Carl", "", "4155550123"), participant(0, "", "", "4155550199")});
        load({c});
        screen->selectConversation(find("s"));
        // The current user is left out. A participant without a name is shown by number once,
        // while a named one gets the handle or number added. The title drops these additions and
        // the "via" part.
        QCOMPARE(screen->subtitleLabel->text(),
                 QString::fromUtf8("Ann <b>Lee</b> (@ann), Carl · (415) 555-0123, (415) 555-0199 via (415) 555-0100"));
        QCOMPARE(screen->titleField->text(), QString("Ann <b>Lee</b>, Carl, (415) 555-0199"));
        // Shown as the tooltip shows it: the markup in a name stays text.
        QTextDocument shown;
        // If a name were put in unescaped, "<b>" would be read as markup and be missing from the
        // plain text.
        shown.setHtml(screen->participantsTooltipText());
        QCOMPARE(shown.toPlainText(), QString("Ann <b>Lee</b>  @ann\nCarl  (415) 555-0123\n(415) 555-0199  (415) 555-0199\n"
                                              "via (415) 555-0100"));
        // QToolTip uses this same check to choose between plain and rich text. If it failed, the
        // escaped names would appear with their entities.
        QVERIFY(Qt::mightBeRichText(screen->participantsTooltipText()));
    }

    void inputBarGeometry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QRect>("field");
        QTest::addColumn<QPoint>("send");
        // The field takes the bar's width less 150, here 400 - 150 = 250, and its height less 12.
        // The send button is placed from the right edge: 400 - 68 = 332.
        QTest::newRow("400") << 400 << 44 << QRect(74, 6, 250, 32) << QPoint(332, 8);
        // 120 - 150 would be negative, so the field stops at its minimum width of 40. The send
        // button still follows the right edge: 120 - 68 = 52.
        QTest::newRow("120") << 120 << 44 << QRect(74, 6, 40, 32) << QPoint(52, 8);
        // Only the field grows. The buttons stay 36 pixels above the bottom: 120 - 36 = 84.
        QTest::newRow("grown to 120") << 400 << 120 << QRect(74, 6, 250, 108) << QPoint(332, 84);
    }
    void inputBarGeometry()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QRect, field);
        QFETCH(QPoint, send);
        setKey({});
        load({conversation("a", kMe, "Ann", true, minutesAgo(1))});
        screen->selectConversation(find("a"));
        // resize() is held within the widget's minimum and maximum size, so the height has to be
        // fixed first or the grown case could be clamped.
        screen->inputBar->setFixedHeight(height);
        screen->inputBar->resize(width, height);
        QCOMPARE(screen->inputField->geometry(), field);
        QCOMPARE(screen->sendButton->pos(), send);
        QCOMPARE(screen->attachButton->pos(), QPoint(8, send.y()));
        QCOMPARE(screen->emojiButton->pos(), QPoint(40, send.y()));
        // The text edit lies inside the field, so its position is relative to the field and starts
        // at 0, 0.
        QCOMPARE(screen->inputTextEdit->geometry(), QRect(0, 0, field.width(), field.height()));
    }

    void splitterSizes()
    {
        // The left pane has a width of 260, and the rest after the handle goes to the right one.
        QCOMPARE(screen->splitter->sizes(), (QList<int>{260, 900 - screen->splitter->handleWidth() - 260}));
        screen->setCompactTileMode(true);
        QVERIFY(screen->leftPane->isHidden());
        // The window changes its width while the left pane is hidden. Leaving compact mode has to
        // calculate from the new width of 700 and not bring back the old sizes.
        screen->resize(700, 600);
        screen->setCompactTileMode(false);
        QCOMPARE(screen->splitter->sizes(), (QList<int>{260, 700 - screen->splitter->handleWidth() - 260}));
        QCOMPARE(logs.count("[ChatViewController] Compact tile mode ON"), 1);
        QCOMPARE(logs.count("[ChatViewController] Compact tile mode OFF"), 1);
    }

    void localFilter()
    {
        load({conversation("a", kMe, "Ann", true, minutesAgo(1)), conversation("b", kMe, "Bob", true, minutesAgo(2)),
              conversation("c", kMe, "Anna", true, minutesAgo(3))});
        QTest::keyClicks(screen->searchField, "AN");
        // Matching ignores case, and the result is a flat list without section headers.
        QCOMPARE(rowsOf(*screen), (QStringList{"a", "c"}));
        screen->searchField->clear();
        QCOMPARE(rowsOf(*screen), (QStringList{"H:Direct Messages", "a", "b", "c"}));
        screen->currentUserId = kMe;
    }

    void selectByUuidWhileFiltered()
    {
        load({conversation("a", kMe, "Ann", true, minutesAgo(1)), conversation("b", kMe, "Bob", true, minutesAgo(2))});
        QTest::keyClicks(screen->searchField, "An");
        screen->selectConversationWithUUID("b");
        // Bob is loaded but filtered out of the rows, so nothing is selected. The uuid is kept as
        // pending instead.
        QVERIFY(!screen->selectedConversation);
        QCOMPARE(screen->pendingSelectUuid, QString("b"));
    }

    // What the user did locally survives list loads: a conversation marked unread, and a touched one
    // for 300 seconds.
    void localStateAcrossLoads()
    {
        const QDateTime server = QDateTime::fromString("2026-01-01T10:00:00Z", Qt::ISODate);
        QDateTime now = QDateTime::fromString("2026-01-01T12:00:00Z", Qt::ISODate);
        // The clock holds a reference, so each later change to "now" takes effect at once without
        // installing it again.
        ChatViewController::setClockForTesting([&now] { return now; });
        // The same list is loaded every time and calls both conversations read, with a one minute
        // ahead of b. Whatever differs from that afterwards is local state.
        const QVariantList list{conversation("a", kMe, "Ann", true, server.addSecs(60)),
                                conversation("b", kMe, "Bob", true, server)};
        load(list);
        screen->markConversationUnread(find("a"));
        load(list);
        QVERIFY(!find("a")->isRead);
        screen->handleMarkAsRead(QString("a"));
        QVERIFY(find("a")->isRead);
        // Loaded once more to show that marking as read also ended the local unread mark;
        // otherwise a would turn unread again.
        load(list);
        QVERIFY(find("a")->isRead);

        screen->touchedConversationUuid = "b";
        screen->touchedAt = now;
        // One second before the limit: b still counts as active at 12:00:00, the time it was
        // touched, and so stands above a.
        now = now.addSecs(299);
        load(list);
        QCOMPARE(rowsOf(*screen), (QStringList{"H:Direct Messages", "b", "a"}));
        QCOMPARE(find("b")->lastActivity, now.addSecs(-299));
        // Now exactly 300 seconds have passed, and that already counts as expired. The server's
        // order returns and the remembered uuid is cleared.
        now = now.addSecs(1);
        load(list);
        QCOMPARE(rowsOf(*screen), (QStringList{"H:Direct Messages", "a", "b"}));
        QVERIFY(screen->touchedConversationUuid.isEmpty());
    }

    void markUnreadOfTheOpenConversation()
    {
        load({conversation("a", kMe, "Ann", true, minutesAgo(1))});
        setKey({});
        screen->selectConversation(find("a"));
        // The conversation was opened without a key so that this stayed local; marking it unread
        // then runs with the key in place.
        setKey(kKey);
        screen->markConversationUnread(find("a"));
        QVERIFY(!screen->selectedConversation);
        // The selection and the title are gone, but the page stays. Hiding the open conversation,
        // by contrast, switches to the empty page.
        QCOMPARE(screen->pageStack->currentWidget(), screen->conversationPage);
        QCOMPARE(screen->titleField->text(), QString());
        QCOMPARE(rowsOf(*screen), (QStringList{"H:Unread", "a"}));
    }

    void customTitle()
    {
        QVariantMap c = conversation("t", kMe, "x", true, minutesAgo(1));
        c.insert("participants", QVariantList{participant(kMe, "Me"), participant(8, "Ann"), participant(9, "Bob")});
        load({c});
        setKey({});
        screen->selectConversation(find("t"));
        QTest::mouseClick(screen->titleField, Qt::LeftButton);
        QVERIFY(screen->titleEditing);
        QVERIFY(!screen->titleField->isReadOnly());
        screen->titleField->setText("  Project  ");
        // Emitted by hand in place of pressing Return or leaving the field. It has to save the
        // trimmed text and end the editing.
        Q_EMIT screen->titleField->editingFinished();
        QCOMPARE(screen->titleField->text(), QString("Project"));
        QVERIFY(screen->titleField->isReadOnly());
        QTest::mouseClick(screen->titleField, Qt::LeftButton);
        // This is the title the participants' names give anyway, so it is stored as no custom
        // title at all.
        screen->titleField->setText("Ann, Bob");
        Q_EMIT screen->titleField->editingFinished();
        QCOMPARE(find("t")->participantWithUserId(kMe)->customTitle, QString());
        QCOMPARE(screen->titleField->text(), QString("Ann, Bob"));
    }

    // Times without seconds; the bare "C" locale reads as the phone screen does ("6:20 AM").
    void timestamps_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("older");
        // The older date is 4 March 2025. Day and month differ, so a swapped order would show, as
        // would missing padding.
        QTest::newRow("C") << "C" << "9:30 PM" << "03/04/25";
        QTest::newRow("en_US") << "en_US" << "9:30 PM" << "3/4/25";
        QTest::newRow("de_DE") << "de_DE" << "21:30" << "04.03.25";
    }
    void timestamps()
    {
        QFETCH(QString, locale);
        QFETCH(QString, time);
        QFETCH(QString, older);
        // A default constructed QLocale copies the current default. It is put back at the end
        // because the default applies to the whole process.
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(screen->messageTimestampText(QDateTime()), QString());
        QCOMPARE(screen->listTimestampText(QDateTime()), QString());
        // The 15 seconds are there to show that they do not turn up in any of the texts.
        const QDateTime today(QDate::currentDate(), QTime(21, 30, 15));
        QCOMPARE(screen->listTimestampText(today), time);
        QCOMPARE(screen->messageTimestampText(today), time);
        const QDateTime yesterday = today.addDays(-1);
        // The message text adds the time to the day, while the list has the day alone. The same
        // holds for older dates; the two agree only for today.
        QCOMPARE(screen->messageTimestampText(yesterday), "Yesterday " + time);
        QCOMPARE(screen->listTimestampText(yesterday), QString("Yesterday"));
        const QDateTime old(QDate(2025, 3, 4), QTime(21, 30, 15));
        QCOMPARE(screen->listTimestampText(old), older);
        QCOMPARE(screen->messageTimestampText(old), older + " " + time);
        QLocale::setDefault(saved);
    }

    void contextMenu_data()
    {
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("read direct") << QVariantMap{} << true
                                     << QStringList{"Mark as Unread", "Star", "Convert to Channel…", "-", "Hide Conversation"};
        QTest::newRow("unread starred group") << QVariantMap{{"isStarred", true}, {"kind", "group"}} << false
                                              << QStringList{"Mark as Read", "Unstar", "Convert to Channel…", "-", "Hide Conversation"};
        // Channels and notification lists are not offered the conversion. Here a private
        // visibility is enough to make a channel.
        QTest::newRow("channel") << QVariantMap{{"chat_visibility", "private"}} << true
                                 << QStringList{"Mark as Unread", "Star", "-", "Hide Conversation"};
        QTest::newRow("notification list") << QVariantMap{{"kind", "notification"}} << true
                                           << QStringList{"Mark as Unread", "Star", "-", "Hide Conversation"};
    }
    void contextMenu()
    {
        QFETCH(QVariantMap, extra);
        QFETCH(bool, read);
        QFETCH(QStringList, entries);
        load({conversation("k", kMe, "Kim", read, minutesAgo(1), extra)});
        QStringList seen;
        readNextMenu(&seen, screen);
        const QRect r = screen->conversationListView->visualRect(screen->conversationModel->index(1, 0));
        Q_EMIT screen->conversationListView->customContextMenuRequested(r.center());
        // No wait is needed, because the signal returns only after the reader has closed the menu.
        QCOMPARE(seen, entries);
        // Headers have no menu.
        seen.clear();
        readNextMenu(&seen, screen);
        Q_EMIT screen->conversationListView->customContextMenuRequested(
            screen->conversationListView->visualRect(screen->conversationModel->index(0, 0)).center());
        // The reader polls every 10 ms, so 50 ms give it several chances to catch a menu that
        // should not be there.
        QTest::qWait(50);
        QVERIFY(seen.isEmpty());
    }

    void moreButtonWithoutSelection()
    {
        load({conversation("k", kMe, "Kim", true, minutesAgo(1))});
        QStringList seen;
        readNextMenu(&seen, screen);
        screen->showSelectedConversationMenu();
        QTest::qWait(50);
        QVERIFY(seen.isEmpty());
        setKey({});
        clickRow(1);
        // The reader started above has seen no menu and is still polling, so it picks up this one.
        // The five entries are those of the "read direct" case, separator included.
        screen->showSelectedConversationMenu();
        QTRY_COMPARE(seen.size(), 5);
    }

    void convertWithoutAName()
    {
        load({conversation("k", kMe, "Kim", true, minutesAgo(1))});
        int beeps = 0;
        ChatViewController::setBeepHookForTesting([&beeps] { ++beeps; });
        auto *timer = new QTimer(this);
        // The dialog blocks convertToChannel(), so it is answered from a timer that was started
        // beforehand. A failed comparison in here leaves this function only, not the test.
        connect(timer, &QTimer::timeout, this, [timer] {
            if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
                timer->stop();
                QCOMPARE(dialog->textValue(), QString("Kim"));
                QCOMPARE(dialog->windowTitle(), QString("Convert to Channel"));
                // Three blanks trim to nothing, so accepting them has to beep and leave the
                // conversation as it was.
                dialog->setTextValue("   ");
                dialog->accept();
            }
        });
        timer->start(10);
        screen->convertToChannel(find("k"));
        // Removed at once, because the hook refers to the local counter.
        ChatViewController::setBeepHookForTesting({});
        QCOMPARE(beeps, 1);
        QCOMPARE(find("k")->kind(), QString("dm"));
    }

    void hidingAnotherConversation()
    {
        load({conversation("a", kMe, "Ann", true, minutesAgo(1)), conversation("b", kMe, "Bob", true, minutesAgo(2))});
        setKey({});
        screen->selectConversation(find("a"));
        screen->hideConversation(find("b"));
        QCOMPARE(screen->pageStack->currentWidget(), screen->conversationPage);
        QCOMPARE(screen->selectedConversation->uuid, QString("a"));
        QCOMPARE(rowsOf(*screen), (QStringList{"H:Direct Messages", "a"}));
        QCOMPARE(logs.count("[ChatViewController] Hidden conversation: b"), 1);
        // Now the open conversation itself is hidden, so no page is left to show and the empty one
        // takes over.
        screen->hideConversation(find("a"));
        QCOMPARE(screen->pageStack->currentWidget(), screen->emptyPage);
    }

    void subtitleHover()
    {
        QVariantMap c = conversation("s", kMe, "x", true, minutesAgo(1));
        c.insert("participants", QVariantList{participant(kMe, "Me"), participant(8, "Ann <i>Lee</i>", "ann")});
        load({c});
        setKey({});
        screen->selectConversation(find("s"));
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(screen->subtitleLabel, &enter);
        // The tooltip does not have to appear at once, so the check polls for it.
        QTRY_VERIFY(QToolTip::isVisible());
        QTextDocument shown;
        shown.setHtml(QToolTip::text());
        // There is one other participant and no local number, so the text is a single line without
        // the "via" part.
        QCOMPARE(shown.toPlainText(), QString("Ann <i>Lee</i>  @ann"));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(screen->subtitleLabel, &leave);
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    void highlightFromQuery_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("highlight");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("caret token only") << "^from:ann" << "";
        // Each run of tabs and blanks becomes one blank.
        QTest::newRow("tabs and blanks") << "red\t\t car  park" << "red car park";
        // Everything from the first caret token on is dropped, so "march" goes too, and in the
        // next case "x" as well.
        QTest::newRow("caret token runs to the end") << "invoice ^from:ann march" << "invoice";
        QTest::newRow("two caret tokens") << "^a x ^b y" << "";
    }
    void highlightFromQuery()
    {
        QFETCH(QString, query);
        QFETCH(QString, highlight);
        QCOMPARE(searchHighlightFromQuery(query), highlight);
    }

    void alerts()
    {
        screen->showAlert("Title", "<b>not bold</b>", true);
        // Found right after the call, so showAlert() must return without waiting for the box to be
        // closed.
        auto *box = screen->findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        box->close();
        // The box is destroyed some time after closing, so its end is waited for.
        QTRY_VERIFY(!screen->findChild<QMessageBox *>());
        // With the screen hidden the box must not be its child, so it has to be looked for among
        // the top level windows.
        screen->hide();
        screen->showAlert("Title", "Text", false);
        QMessageBox *top = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                top = b;
        }
        QVERIFY(top);
        QVERIFY(!top->parent());
        QCOMPARE(top->icon(), QMessageBox::Information);
        top->close();
    }

    void helpers()
    {
        // The ids are random, so several are tried. The size of 36 is 32 hex digits and 4 hyphens,
        // without the braces that QUuid adds by default.
        for (int i = 0; i < 20; ++i) {
            const QString uuid = ChatViewController::generateUUID();
            QVERIFY(!uuid.contains('{') && uuid == uuid.toUpper() && uuid.size() == 36);
        }
        auto c = ChatConversation::fromMap({{"owner_id", 0}});
        screen->currentUserId = 0;
        // Both ids are 0 and so equal, but 0 stands for no user and must not count as ownership.
        QVERIFY(!screen->isOwnedByCurrentUser(c));
        screen->unconfirmedMessageUuids.insert("X");
        screen->detachFromSocketIO();
        QVERIFY(screen->unconfirmedMessageUuids.isEmpty());
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The class is declared
// in a .cpp file, so its moc output has to be included below.
QTEST_MAIN(tst_ChatScreen)
#include "tst_chatscreen.moc"
