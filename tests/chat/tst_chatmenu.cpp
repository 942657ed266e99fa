// The message list's acts on the chat screen: the message menu as the user sees it, links handed
// to the desktop by scheme, and the checks on action cards before their requests leave the screen.

#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "ChatTestSupport.h"
#include "ChatViewController.h"
#include "KTJson.h"
#include "KTLoginManager.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace ChatTest;

namespace {
// An action message: its map travels as JSON text in "message".
QVariantMap actionMessage(const QString &uuid, const QVariantMap &action, qint64 pid = 0)
{
    // With pid left at 0 the message names no sender in particular, which is enough for tests that
    // look at the action alone.
    return {{"uuid", uuid}, {"type", "action"}, {"participant_id", pid},
            {"message", QString::fromUtf8(KTJson::serialize(action))}};
}
} // namespace

// Records what the desktop was asked to open, per scheme.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Addresses in the order they arrived; init() empties the list, so a test row sees its own
    // opens and nothing from the row before.
    QStringList opened;
public Q_SLOTS:
    // Has to be a slot called "open": the desktop services invoke the handler by that name through
    // the meta-object, not through a function pointer.
    void open(const QUrl &url) { opened << url.toString(); }
};

// Each test row runs on its own ChatViewController, made in init() and deleted in cleanup(). The
// recorder and its scheme handlers are set up once and serve all rows, so recorder.opened is the
// state that has to be reset between them.
class tst_ChatMenu : public QObject
{
    Q_OBJECT
    ChatViewController *screen = nullptr;
    // A member rather than a local, because the handlers registered in initTestCase() keep
    // pointing at it through every later test.
    UrlRecorder recorder;
    // Also holds schemes that links() expects to be refused. Were one of them let through, the
    // recorder would catch it and the test would fail, instead of a real program being started on
    // the machine.
    const QStringList schemes{"http", "https", "ftp", "mailto", "file", "javascript", "tel", "keltrano", "smb", "data"};

    // Puts one conversation with the given messages on the screen. The user id is set before the
    // selection, so the conversation is taken in with the right idea of which messages are the
    // user's own.
    void open(const QVariantList &messages, const QVariantList &participants = {})
    {
        QVariantMap c = conversation("C-1", 101, "Ann Lee", true, {}, {{"messages", messages}});
        // An empty list means that the participants built by the helper stay; a test that needs
        // handles of its own passes a full list.
        if (!participants.isEmpty())
            c.insert("participants", participants);
        screen->currentUserId = 101;
        screen->selectConversation(ChatConversation::fromMap(c));
    }
    // The entries of the menu that the call opens, "-" for a separator, "React: ..." for the submenu.
    QStringList menuEntries(std::function<void()> act)
    {
        // Stays empty when no menu shows, which is how the tests express "no menu at all".
        QStringList entries;
        QObject reader; // a reader that found no menu ends here instead of writing into a finished frame
        // Armed before act() runs, because a menu may hold act() in an event loop of its own; the
        // timer then fires inside that loop, reads the entries and closes the menu so that act()
        // can return.
        QTimer::singleShot(50, &reader, [&entries] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *a : menu->actions()) {
                if (a->isSeparator())
                    entries << "-";
                else if (a->menu()) {
                    QStringList sub;
                    for (QAction *s : a->menu()->actions())
                        sub << s->text();
                    // The submenu becomes one entry, its title, a colon and its texts parted by
                    // blanks, so a whole menu compares as a flat string list.
                    entries << a->text() + ": " + sub.join(' ');
                } else
                    entries << a->text();
            }
            menu->close();
        });
        act();
        // Longer than the timer's 50 ms, so the reader also gets its turn when act() returned at
        // once without opening anything.
        QTest::qWait(100);
        return entries;
    }

private Q_SLOTS:
    // Runs once, before the first screen exists, so both the scheme handlers and the token file
    // are in place when a ChatViewController is made.
    void initTestCase()
    {
        for (const QString &s : schemes)
            QDesktopServices::setUrlHandler(s, &recorder, "open");
        QVERIFY(KTLoginManager::instance()->writeTokenFile("chat-key-alpha"));
    }
    void init()
    {
        // Cleared here and not at the end of a test, so a row that failed halfway leaves nothing
        // behind for the next one.
        recorder.opened.clear();
        screen = new ChatViewController;
        screen->resize(900, 600);
        // The menus, pills and pop-ups below are checked for visibility, which a child of a hidden
        // window does not have.
        screen->show();
    }
    void cleanup()
    {
        delete screen;
        screen = nullptr;
    }

    // The rows spell out the rule for each entry: Copy needs a text to copy, the download entry an
    // address, Reply a uuid, and React a uuid and a message that is not an action. The separator
    // shows when entries stand on both sides of it.
    void menuEntries_data()
    {
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QStringList>("entries");
        const QString react = "React: 👍 ❤️ 😂 😮 😢 👎";
        QTest::newRow("text") << message("T-1", "C-1", "hi") << "" << "hi" << QStringList{"Copy", "-", "Reply", react};
        QTest::newRow("picture") << QVariantMap{{"uuid", "P-1"}, {"type", "image"}, {"message", "https://h.example.com/p.png"}}
                                 << "https://h.example.com/p.png" << ""
                                 << QStringList{"Download and Reveal in File Manager", "-", "Reply", react};
        QTest::newRow("both") << message("T-2", "C-1", "hi") << "https://h.example.com/f.pdf" << "hi"
                              << QStringList{"Copy", "Download and Reveal in File Manager", "-", "Reply", react};
        // Without Copy or a download, Reply comes first, and no separator is put above it.
        QTest::newRow("action with uuid") << actionMessage("A-1", {{"kind", "note"}, {"text", "x"}})
                                          << "" << "" << QStringList{"Reply"};
        QTest::newRow("no uuid, copy") << message("", "C-1", "hi") << "" << "hi" << QStringList{"Copy"};
        // With no uuid, no text and no address there is no entry left, and the expected list is
        // empty because no menu opens.
        QTest::newRow("nothing to offer") << message("", "C-1", "hi") << "" << "" << QStringList{};
    }
    void menuEntries()
    {
        QFETCH(QVariantMap, message);
        QFETCH(QString, download);
        QFETCH(QString, copy);
        QFETCH(QStringList, entries);
        open({message});
        // Row 0 is the one message opened above; the same call is then made for row 7, which does
        // not exist, and has to open nothing whatever texts come with it.
        QCOMPARE(menuEntries([&] { screen->showMessageContextMenu(0, download, copy, screen->mapToGlobal(QPoint(50, 50))); }),
                 entries);
        QCOMPARE(menuEntries([&] { screen->showMessageContextMenu(7, download, copy, screen->mapToGlobal(QPoint(50, 50))); }),
                 QStringList{});
    }

    // An empty "opened" means the address must not reach the desktop. Web, ftp and mail addresses
    // pass unchanged; a web address also needs a host, so the one with three slashes is refused in
    // spite of its scheme.
    void links_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << "https://example.com/a?b=1" << "https://example.com/a?b=1";
        QTest::newRow("http") << "http://example.com" << "http://example.com";
        QTest::newRow("ftp") << "ftp://files.example.com/x" << "ftp://files.example.com/x";
        QTest::newRow("mail") << "mailto:ann@example.com" << "mailto:ann@example.com";
        QTest::newRow("web without host") << "https:///etc/passwd" << "";
        QTest::newRow("file") << "file:///etc/passwd" << "";
        QTest::newRow("script") << "javascript:alert(1)" << "";
        QTest::newRow("tel") << "tel:+14155550123" << "";
        QTest::newRow("own scheme") << "keltrano://dial/123" << "";
        QTest::newRow("share") << "smb://server/share" << "";
        QTest::newRow("empty") << "" << "";
    }
    void links()
    {
        QFETCH(QString, address);
        QFETCH(QString, opened);
        screen->openLink(address);
        // Comparing the whole list also catches an address that is opened twice.
        QCOMPARE(recorder.opened, opened.isEmpty() ? QStringList{} : QStringList{opened});
    }

    // The last message's laid-out text is let go while the user reads the start of a long
    // conversation; back at the end, its link still points, opens and copies, and its text copies.
    void linksOfTextMadeAgain()
    {
        QVariantList messages;
        // A fixed UTC start with one message a minute makes the rows the same on each run and in
        // each time zone.
        const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < 200; ++i)
            messages << message(QString("T-%1").arg(i), "C-1", QString("line %1 with a few words in it").arg(i),
                                start.addSecs(i * 60));
        const QString last = "the notes are at www.example.com/notes, read them";
        messages << message("T-200", "C-1", last, start.addSecs(200 * 60));
        // Painting is what lays out and lets go of the texts here, so the window has to be exposed
        // before the viewport is repainted.
        QVERIFY(QTest::qWaitForWindowExposed(screen));
        screen->currentUserId = 101;
        ChatConversationPtr c = ChatConversation::fromMap(conversation("C-1", 101, "Ann Lee"));
        c->messages.clear();
        for (const QVariant &m : messages)
            c->messages << ChatMessage::fromMap(m.toMap());
        screen->selectConversation(c);
        ChatMessageListView *v = screen->messageListView;
        QScrollBar *bar = v->verticalScrollBar();
        // The scroll to the end may come through the event loop, hence the waiting comparison.
        QTRY_COMPARE(bar->value(), bar->maximum());
        v->viewport()->repaint();
        const int row = int(v->rows.size()) - 1;
        // A weak reference, since a strong one would itself keep the document alive and the check
        // after scrolling away could not succeed.
        QWeakPointer<QTextDocument> before = v->rowTextDocument(v->rows.at(row)).toWeakRef();
        QVERIFY(!before.isNull());
        bar->setValue(0);
        // The repaint at the top is the moment when texts far from the view are released; setting
        // the scroll value alone is not relied on.
        v->viewport()->repaint();
        QVERIFY(before.isNull());
        bar->setValue(bar->maximum()); // not painted yet: the pointer finds no text laid out

        const ChatMessageLayout &end = v->rows.at(row);
        QFont f = QApplication::font();
        // Must be the size the message text is drawn with, because the points below are worked out
        // from the widths of partial strings in this font.
        f.setPixelSize(13);
        // From list to viewport coordinates: the row's top, less the scroll position, plus the
        // text's offset in the row, plus 6 px to land inside the first line.
        const int y = v->rowTops.at(row) - bar->value() + end.textOrigin.y() + 6;
        const QPoint onLink(end.textOrigin.x() + QFontMetrics(f).horizontalAdvance("the notes are at www.exa"), y);
        const QPoint onText(end.textOrigin.x() + QFontMetrics(f).horizontalAdvance("the no"), y);
        // What the Copy entry of the menu opened at a point puts on the clipboard.
        auto copied = [&](const QPoint &at) {
            // Emptied first, so a text left by an earlier copy cannot pass for the result of this
            // one.
            QGuiApplication::clipboard()->clear();
            // Fires on each turn of the event loop until a menu is up, then stops itself before it
            // acts. It is started before the event is sent, because the menu may not give control
            // back until it is closed.
            QTimer chooser;
            QObject::connect(&chooser, &QTimer::timeout, [&chooser] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                chooser.stop();
                for (QAction *a : menu->actions()) {
                    if (a->text() == "Copy")
                        a->trigger();
                }
                // Triggering an action from code does not close the menu, so it is closed by hand.
                menu->close();
            });
            chooser.start(0);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, v->viewport()->mapToGlobal(at));
            QApplication::sendEvent(v->viewport(), &event);
            return QGuiApplication::clipboard()->text();
        };
        // On a link the menu copies its address, with the http scheme added to the bare www form,
        // rather than the message's text.
        QCOMPARE(copied(onLink), QString("http://www.example.com/notes"));
        // Scrolls away and back once more, so that the second menu too meets a row whose text has
        // to be laid out again.
        bar->setValue(0);
        v->viewport()->repaint();
        bar->setValue(bar->maximum());
        QCOMPARE(copied(onText), last);
        QTest::mouseMove(v->viewport(), onText);
        QCOMPARE(v->viewport()->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseMove(v->viewport(), onLink);
        QCOMPARE(v->viewport()->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, onLink);
        QCOMPARE(recorder.opened, QStringList{"http://www.example.com/notes"});
    }

    // A card passes with a widget, a known place and a relative path. The place is "mine",
    // "shared" or "contact:" in lower case plus an id: eight letters, digits, "-" and "_" pass,
    // while five characters or a dot in the id do not.
    void sharedFileCard_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("loc");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("passed");
        QTest::newRow("mine") << "w1" << "mine" << "docs/a.pdf" << true;
        QTest::newRow("shared") << "w1" << "shared" << "a.pdf" << true;
        QTest::newRow("contact id") << "w1" << "contact:abc-12_Z" << "a.pdf" << true;
        // A doubled slash only makes an empty segment and is let through, unlike "." and "..",
        // which are refused as whole segments.
        QTest::newRow("empty segments") << "w1" << "mine" << "docs//a.pdf" << true;
        QTest::newRow("no widget") << "" << "mine" << "a.pdf" << false;
        QTest::newRow("other place") << "w1" << "theirs" << "a.pdf" << false;
        QTest::newRow("short contact id") << "w1" << "contact:abcde" << "a.pdf" << false;
        QTest::newRow("contact id with dot") << "w1" << "contact:abc.def" << "a.pdf" << false;
        QTest::newRow("Contact in capitals") << "w1" << "Contact:abcdef" << "a.pdf" << false;
        // Guards the end of the id check: in a regular expression "$" also matches just before a
        // final line feed, so a pattern closed that way would accept this id.
        QTest::newRow("contact id and a line feed") << "w1" << "contact:abcdef\n" << "a.pdf" << false;
        QTest::newRow("parent segment") << "w1" << "mine" << "docs/../a.pdf" << false;
        QTest::newRow("dot segment") << "w1" << "mine" << "./a.pdf" << false;
        QTest::newRow("from the root") << "w1" << "mine" << "/etc/passwd" << false;
        QTest::newRow("backslash") << "w1" << "mine" << "docs\\a.pdf" << false;
        QTest::newRow("control character") << "w1" << "mine" << "a\nb.pdf" << false;
        QTest::newRow("empty path") << "w1" << "mine" << "" << false;
        QTest::newRow("1025 bytes") << "w1" << "mine" << QString(1025, 'a') << false;
        // The limit counts UTF-8 bytes: 1022 letters plus a two-byte "é" are 1023 characters but
        // 1024 bytes, the longest path accepted here.
        QTest::newRow("1024 bytes") << "w1" << "mine" << QString(1022, 'a') + "é" << true;
    }
    void sharedFileCard()
    {
        QFETCH(QString, widget);
        QFETCH(QString, loc);
        QFETCH(QString, path);
        QFETCH(bool, passed);
        open({actionMessage("F-1", {{"kind", "file_shared"}, {"widget", widget}, {"loc", loc}, {"path", path}})});
        QSignalSpy spy(screen, &ChatViewController::didRequestFileInWidget);
        screen->handleActionClick("F-1");
        // A refused card must not emit the signal at all; an accepted one emits it once, with
        // place, path and widget in that order.
        QCOMPARE(spy.size(), passed ? 1 : 0);
        if (passed)
            QCOMPARE(spy.constFirst(), (QVariantList{loc, path, widget}));
    }

    // The sender ids tell the direction: 1011 stands for the user, whose call went unanswered,
    // while 1021 and 1031 stand for the two other participants.
    void missedCallBack_data()
    {
        QTest::addColumn<qint64>("senderPid");
        QTest::addColumn<QVariantList>("participants");
        QTest::addColumn<QString>("request"); // "handle|name|room", or the alert
        const QVariantList withHandles{participant(101, "Me Myself", "me"), participant(102, "Ann Lee", ""),
                                       participant(103, "Bo Park", "bo")};
        // The first other participant has an empty handle and is passed over, so the call goes to
        // the next one.
        QTest::newRow("placed by me: first other with a handle") << qint64(1011) << withHandles << "bo|Bo Park|R-9";
        QTest::newRow("received: the sender") << qint64(1031) << withHandles << "bo|Bo Park|R-9";
        // The sender has no handle among the participants, so the handle in the action's "from" is
        // used, with the name the action carries.
        QTest::newRow("received: sender without handle") << qint64(1021) << withHandles << "ann-map|Ann Map|R-9";
        QVariantList noHandles{participant(101, "Me Myself", "me"), participant(102, "Ann Lee", "")};
        QTest::newRow("placed by me: nobody") << qint64(1011) << noHandles << "No one to call back: This person has no Keltrano handle to call back.";
    }
    void missedCallBack()
    {
        QFETCH(qint64, senderPid);
        QFETCH(QVariantList, participants);
        QFETCH(QString, request);
        QVariantMap action{{"kind", "missed_video_call"}, {"name", "Ann Map"}, {"room", "R-9"}};
        // Added for this row alone; with "from" in the other rows, a fallback on it could hide a
        // wrong choice of participant.
        if (request.startsWith("ann-map"))
            action.insert("from", "ann-map");
        open({actionMessage("M-1", action, senderPid)}, participants);
        QSignalSpy spy(screen, &ChatViewController::didRequestCallBackWithHandle);
        screen->handleActionClick("M-1");
        // A bar in the expected text marks a request of handle, name and room; without one the
        // text is the alert's title and message.
        if (request.contains('|')) {
            QCOMPARE(spy.size(), 1);
            QCOMPARE(spy.constFirst(), (QVariantList{request.section('|', 0, 0), request.section('|', 1, 1), request.section('|', 2, 2)}));
        } else {
            QCOMPARE(spy.size(), 0);
            // The alert is looked up as a child of the screen after the click has returned, so it
            // must not block the caller.
            auto boxes = screen->findChildren<QMessageBox *>();
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.constFirst()->windowTitle() + ": " + boxes.constFirst()->text(), request);
        }
        // Without an open conversation nothing happens at all.
        screen->clearSelectedConversation();
        screen->handleActionClick("M-1");
        // The count is the same as before the second click, so the click added no request.
        QCOMPARE(spy.size(), request.contains('|') ? 1 : 0);
    }

    // The emoji pop-up: 6 rows of 8, a choice replaces the selection, Escape inserts nothing.
    void emojiPicker_data()
    {
        // The choice is the index in the grid counted row by row: 32 is 4 * 8 + 0, the start of
        // the fifth row, and 47 is 5 * 8 + 7, the last cell.
        QTest::addColumn<int>("choice"); // -1: Escape
        QTest::addColumn<QString>("expected");
        QTest::newRow("heart replaces the selection") << 32 << QString("say ") + QString::fromUcs4(U"\u2764\uFE0F") + " now";
        QTest::newRow("eyes, last of the grid") << 47 << QString("say ") + QString::fromUcs4(U"\U0001F440") + " now";
        QTest::newRow("escape") << -1 << QString("say this now");
    }
    void emojiPicker()
    {
        QFETCH(int, choice);
        QFETCH(QString, expected);
        open({message("T-1", "C-1", "hi")});
        auto *edit = screen->inputTextEdit;
        edit->setPlainText("say this now");
        QTextCursor cursor = edit->textCursor();
        // Positions 4 to 8 of "say this now" select "this", so a choice has to leave both blanks
        // in place.
        cursor.setPosition(4);
        cursor.setPosition(8, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        QStringList seen;
        QObject reader; // a reader that found no menu ends here instead of writing into a finished frame
        QTimer::singleShot(50, &reader, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Children are listed in the order they were added, so the last button is expected in
            // the last cell; its grid position is read to prove it.
            const QList<QToolButton *> buttons = menu->findChildren<QToolButton *>();
            auto *grid = qobject_cast<QGridLayout *>(buttons.constFirst()->parentWidget()->layout());
            int row = 0, column = 0, rs = 0, cs = 0;
            grid->getItemPosition(grid->indexOf(buttons.constLast()), &row, &column, &rs, &cs);
            seen << QString::number(buttons.size()) << QString("%1,%2").arg(row).arg(column) << buttons.constLast()->text();
            if (choice < 0)
                QTest::keyClick(menu, Qt::Key_Escape);
            else
                buttons.at(choice)->click();
        });
        QTest::mouseClick(screen->emojiButton, Qt::LeftButton);
        // Also shows that the reader ran: had no menu opened, the list would be empty and the
        // unchanged text alone could pass the Escape row.
        QCOMPARE(seen, (QStringList{"48", "5,7", QString::fromUcs4(U"\U0001F440")}));
        QCOMPARE(edit->toPlainText(), expected);
        QVERIFY(!QApplication::activePopupWidget());
    }

    // Where the pill goes: above the bubble, kept inside the conversation page.
    void reactionOverlayPlacement_data()
    {
        // In the plain cases the pill's top is 24 px above the bubble's, 200 - 24 = 176. A bubble
        // at 10 would give -14 and is held at 0, and a bubble at the left edge has its pill held 4
        // px in.
        QTest::addColumn<bool>("withEmoji");
        QTest::addColumn<bool>("alignRight");
        QTest::addColumn<QRect>("bubble");
        QTest::addColumn<QRect>("expected"); // x, y from the page's left and top; -1 x: 4 px from the right
        QTest::newRow("own message at the right edge") << true << true << QRect(500, 200, 300, 40) << QRect(-1, 176, 176, 30);
        QTest::newRow("other's message at the top") << true << false << QRect(60, 10, 200, 40) << QRect(60, 0, 176, 30);
        QTest::newRow("action: Reply alone") << false << false << QRect(60, 200, 200, 40) << QRect(60, 176, 32, 30);
        QTest::newRow("left edge") << true << false << QRect(0, 200, 200, 40) << QRect(4, 176, 176, 30);
    }
    void reactionOverlayPlacement()
    {
        QFETCH(bool, withEmoji);
        QFETCH(bool, alignRight);
        QFETCH(QRect, bubble);
        QFETCH(QRect, expected);
        open({message("T-1", "C-1", "hi")});
        QRect b = bubble;
        // Places the bubble 2 px from the page's edge whatever the page's width, closer than the
        // pill may come, so the limit on the right has to take hold.
        if (alignRight)
            b.moveRight(screen->conversationPage->width() - 2);
        screen->showReactionOverlay("T-1", withEmoji, alignRight, b);
        QWidget *overlay = screen->reactionOverlay;
        QVERIFY(overlay && overlay->isVisible());
        if (expected.x() < 0)
            expected.moveLeft(screen->conversationPage->width() - expected.width() - 4);
        QCOMPARE(overlay->geometry(), expected);
        // Six reactions and Reply make 7 buttons; without emoji Reply stands alone.
        QCOMPARE(overlay->findChildren<QToolButton *>().size(), withEmoji ? 7 : 1);
        // Leaving the message hides it after a short while.
        screen->messageHoverEnded();
        QTRY_VERIFY(!overlay->isVisible());
    }

    void pinnedOverlayGoesOnEscape()
    {
        open({message("T-1", "C-1", "hi")});
        screen->pinReactionOverlayForRow(0);
        QWidget *overlay = screen->reactionOverlay;
        QVERIFY(overlay && overlay->isVisible());
        // A pinned pill is wider than the 176 px of the hover pill in the placement test; its last
        // button shows the word Reply.
        QCOMPARE(overlay->width(), 214);
        QStringList texts;
        for (QToolButton *b : overlay->findChildren<QToolButton *>())
            texts << b->text();
        QCOMPARE(texts.constLast(), QString("Reply"));
        screen->messageHoverEnded(); // hover changes never hide a pinned pill
        // Gives a hide started by the hover change the time to happen, so the check after it means
        // something.
        QTest::qWait(200);
        QVERIFY(overlay->isVisible());
        // The key goes to the input field, not to the pill, so the screen has to pick Escape up
        // from there while a pill is pinned.
        QTest::keyClick(screen->inputTextEdit, Qt::Key_Escape);
        QVERIFY(!overlay->isVisible());
        QVERIFY(!screen->reactionOverlayPinned);
    }
};

// Supplies a main() with a QApplication, which widgets need. The moc file is included below
// because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(tst_ChatMenu)
#include "tst_chatmenu.moc"
