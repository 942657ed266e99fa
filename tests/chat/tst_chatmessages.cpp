// The message side of the chat screen on its own (no service): the image cache and avatars, link
// detection, the measured rows and their cards, the message list's pointer handling and painting,
// the conversation rows, the small chat widgets, the input bar and replies. Run offscreen.

#include "ChatConversationDelegate.h"
#include "ChatElidedLabel.h"
#include "ChatFillWidget.h"
#include "ChatImageCache.h"
#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "ChatTagFlowWidget.h"
#include "ChatTestSupport.h"
#include "ChatViewController.h"
#include "KTAppearance.h"
#include "KTSettings.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QJsonDocument>
#include <QPointer>
#include <QTextCursor>
#include <QToolTip>
#include <QApplication>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace {

// Two kinds of number identify a person: reactions list user ids (7, 8), while a message names its
// sender by participant id (71, 81). The values differ so that mixing them up shows.
const qint64 kMe = 7;
const qint64 kAlice = 8;
const qint64 kMePid = 71;
const qint64 kAlicePid = 81;

using Call = QPair<QString, QVariantList>;

// The zero point of the message times; msg() adds seconds to it, so gaps between messages are
// exact and do not depend on the clock.
QDateTime base()
{
    return QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
}

// Builds a message as the service would send it. The receive time is written as ISO text, so the
// fixtures go through the parser's date handling too.
QVariantMap msg(const QString &uuid, qint64 pid, const QString &type, const QString &text, int secs,
                const QVariantMap &extra = {})
{
    QVariantMap m{{"uuid", uuid},
                  {"conversation_uuid", "conv"},
                  {"participant_id", pid},
                  {"type", type},
                  {"message", text},
                  {"received", base().addSecs(secs).toString(Qt::ISODate)}};
    // Copied last, and insert() replaces an existing key, so a test can override a standard field
    // as well as add a new one.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

// A conversation shaped like the chat service's reply, parsed by the real parser.
ChatConversationPtr fixture(const QVariantList &messages)
{
    // Holds two participants, the user and one other. A message from any other participant id
    // therefore comes from someone the conversation does not know, which replyBanner() uses.
    const QVariantMap json{{"uuid", "conv"},
                           {"rid", 5},
                           {"open", true},
                           {"isRead", true},
                           {"participants",
                            QVariantList{QVariantMap{{"pid", kMePid}, {"user_id", kMe}, {"contact_name", "Me Myself"},
                                                     {"userid_handle", "me"}},
                                         QVariantMap{{"pid", kAlicePid}, {"user_id", kAlice},
                                                     {"contact_name", "Alice Archer"}, {"userid_handle", "alice"}}}}};
    ChatConversationPtr c = ChatConversation::fromMap(json);
    // Whatever the parser put there is dropped, so row numbers in the tests match the positions in
    // the list passed in.
    c->messages.clear();
    for (const QVariant &m : messages)
        c->messages << ChatMessage::fromMap(m.toMap());
    return c;
}

// Goes through blocks and their fragments and keeps the shown text with its target. A fragment is
// a run of one character format, so a link in a single format comes out as a single pair.
QList<QPair<QString, QString>> anchorsOf(const QTextDocument &document)
{
    QList<QPair<QString, QString>> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isAnchor())
                out << qMakePair(f.text(), f.charFormat().anchorHref());
        }
    }
    return out;
}

// Draws into an image of the widget's size with a pixel ratio of 1, so a position in the widget is
// the same position in the image, also on a scaled display.
QImage grab(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

// Compares each channel on its own and leaves alpha out. The tolerance takes up rounding in
// blending; tests that look for text or soft edges pass a larger one.
bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// A conversation list of its own, painted by the screen's row painter.
struct RowList
{
    // At 320 by 300 the rows used in the tests fit without scrolling: two headers, one
    // conversation and a "show more" row come to 32 + 74 + 32 + 28 = 166 px.
    explicit RowList(ChatViewController *screen)
        : delegate(screen)
    {
        list.setModel(&model);
        list.setItemDelegate(&delegate);
        list.resize(320, 300);
    }
    // Declared before the view on purpose: members are destroyed in reverse order, so the list
    // goes first and does not outlive the model and delegate it points to.
    ChatConversationListModel model;
    ChatConversationDelegate delegate;
    QListView list;
};

} // namespace

// The tests set the screen's state directly, ask for layouts or send events to the message list,
// then look at the measured rows, the painted pixels or the recorded calls. Each data row has a
// screen of its own; the hook, the avatar cache and the hint counter are shared by all of them.
class tst_ChatMessages : public QObject
{
    Q_OBJECT
    ChatViewController *screen = nullptr;
    // What the screen's message side reported through the testing hook, in order. Tests clear it
    // after opening a conversation, because laying out rows can itself ask for images.
    QList<Call> calls;

    // The names alone, for tests in which the order of calls matters and the arguments do not.
    QStringList callNames() const
    {
        QStringList out;
        for (const Call &c : calls)
            out << c.first;
        return out;
    }
    // Puts the conversation in place without the screen's own selection step. The page is shown
    // and events are processed before the rebuild, so the list has its final width when the rows
    // are measured.
    void open(const ChatConversationPtr &c)
    {
        screen->selectedConversation = c;
        screen->pageStack->setCurrentWidget(screen->conversationPage);
        QCoreApplication::processEvents();
        screen->messageListView->rebuildLayout();
    }
    // A row's rectangles are relative to its own top. With a row at 300 and the list scrolled by
    // 200, a local y of 10 becomes 110 in the viewport.
    QPoint pointInRow(int row, const QPoint &local)
    {
        ChatMessageListView *v = screen->messageListView;
        return QPoint(local.x(), v->rowTops.at(row) - v->verticalScrollBar()->value() + local.y());
    }
    void setDark(bool dark) { KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light); }

private Q_SLOTS:
    void initTestCase()
    {
        // The hook is static and so covers each screen made later; it is set once and appends to
        // the member list through the captured test object.
        ChatViewController::setMessageSideHookForTesting(
            [this](const QString &name, const QVariantList &args) { calls << Call(name, args); });
    }
    void init()
    {
        // hoverFollowsTheSetting() stores this setting; removing it here gives each row the
        // default again, even after a failed one.
        KTSettings::remove(QStringLiteral("KTChatMessageAffordance"));
        // The appearance is shared by the whole process, so a test that switched to dark must not
        // colour the next one.
        setDark(false);
        screen = new ChatViewController;
        screen->currentUserId = kMe;
        screen->resize(900, 600);
        screen->show();
        // Sizes and focus are dependable once the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(screen));
        // Cleared after the screen is shown, so calls made while it came up do not count.
        calls.clear();
        // The counter is static and would otherwise carry hints from earlier tests into
        // atMostThreeHints().
        ChatMessageListView::resetLongPressHintCountForTesting();
    }
    void cleanup()
    {
        delete screen;
        screen = nullptr;
    }

    // ---- image cache and avatars ----

    void avatarInitials_data()
    {
        // Names give the first letters of two words, phone numbers the first three digits after a
        // country code. "+1 (415) 555-0100" has eleven digits, loses the leading 1 and gives 415.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "Mary Ann Smith" << "MA";
        QTest::newRow("one word") << "alice" << "A";
        // Splitting at single blanks leaves an empty second word, so the result is one letter.
        QTest::newRow("double blank") << "Bob  Jones" << "B";
        QTest::newRow("country code") << "+1 (415) 555-0100" << "415";
        QTest::newRow("ten digits") << "4155550100" << "415";
        // Eight digits are too many for a name and too few for a phone number here, hence the
        // question mark; the two digits of "Room 42" still count as a word.
        QTest::newRow("eight digits") << "Desk 12345678" << "?";
        QTest::newRow("few digits") << "Room 42" << "R4";
        QTest::newRow("empty") << "" << "?";
        // Digits of other scripts count as digits and are shown as they were written.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0664\u0661\u0665\u0665\u0665\u0665\u0660\u0661\u0660\u0660")
                                             << QString::fromUtf8("\u0664\u0661\u0665");
    }
    void avatarInitials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(chatAvatarInitials(name), initials);
    }

    void avatarCacheKeysByPixelRatio()
    {
        QWidget one;
        // The cache lives longer than a single test, so sizes are compared with the count at the
        // start instead of with fixed numbers.
        const int before = chatAvatarCacheSize();
        const QPixmap a = chatAvatarPixmap(&one, "ZQ", 28);
        const QPixmap again = chatAvatarPixmap(&one, "ZQ", 28);
        QCOMPARE(chatAvatarCacheSize(), before + 1);
        // Equal cache keys mean that both pixmaps share the same pixels, so the second call drew
        // nothing.
        QCOMPARE(a.cacheKey(), again.cacheKey());
        // The pixmap is measured in device pixels: 28 at a ratio of 1, 56 at a ratio of 2.
        QCOMPARE(a.width(), qRound(28 * one.devicePixelRatioF()));

        // Initials holding "%2" are a picture of their own, not another text's.
        const QPixmap percent = chatAvatarPixmap(&one, "%2", 28);
        // A key built by chained arg() calls shows the danger: "%1/%2" with "%2" and then 28
        // becomes "28/28", exactly what the initials "28" would give.
        const QPixmap digits = chatAvatarPixmap(&one, "28", 28);
        QVERIFY(percent.cacheKey() != digits.cacheKey());
        // Three new entries in all: "ZQ", "%2" and "28"; the repeated "ZQ" added none.
        QCOMPARE(chatAvatarCacheSize(), before + 3);
    }

    void imageCacheDropsLeastRecentlyUsed()
    {
        QPixmap small(4, 4);
        small.fill(Qt::red);
        // Fills the cache to its limit of 200 entries, the first one being the oldest.
        for (int i = 0; i < 200; ++i)
            screen->cachePixmapForURL(QString("https://x/%1").arg(i), small);
        QVERIFY(!screen->cachedPixmapForURL("https://x/0").isNull()); // refreshed: now the newest
        // One entry too many: since entry 0 was just read, entry 1 is the one unused for longest
        // and has to go, while entry 2 stays.
        screen->cachePixmapForURL("https://x/200", small);
        QVERIFY(!screen->cachedPixmapForURL("https://x/0").isNull());
        QVERIFY(screen->cachedPixmapForURL("https://x/1").isNull());
        QVERIFY(!screen->cachedPixmapForURL("https://x/2").isNull());
        QCOMPARE(screen->imageCache.size(), 200);
        // An empty address is not a key, so pictures of messages without an address cannot end up
        // being shown for one another.
        screen->cachePixmapForURL("", small);
        QVERIFY(screen->cachedPixmapForURL("").isNull());
        // A null pixmap is not stored either; a stored one would make a failed load look like a
        // cached picture.
        screen->cachePixmapForURL("https://x/null", QPixmap());
        QVERIFY(!screen->imageCache.contains("https://x/null"));
    }

    void imageCacheKeepsToItsByteBudget()
    {
        ChatImageCache cache;
        QPixmap big(1000, 1000); // 4 MB of pixels
        big.fill(Qt::blue);
        // Room for two of the 4 MB pictures, but not for three.
        cache.setByteBudget(10 * 1000 * 1000);
        cache.insert("a", big);
        cache.insert("b", big);
        // Despite its name take() leaves the entry in the cache, as the contains() check below
        // shows; it marks it as the one used last.
        QVERIFY(!cache.take("a").isNull());
        cache.insert("c", big); // 12 MB: "b" was used longest ago
        QVERIFY(cache.contains("a"));
        QVERIFY(!cache.contains("b"));
        QVERIFY(cache.contains("c"));
        QVERIFY(cache.bytes() <= cache.byteBudget());
        // A budget below a single picture trims the cache to one entry and not to none.
        cache.setByteBudget(1);
        QCOMPARE(cache.size(), 1); // the newest stays, so it can still be shown
    }

    // ---- links ----

    void links_data()
    {
        using Anchors = QList<QPair<QString, QString>>;
        // Each row gives a text and the links expected in it as pairs of shown text and target.
        // The shown text stays as typed; a missing scheme is added to the target alone.
        QTest::addColumn<QString>("text");
        QTest::addColumn<Anchors>("anchors");
        // The full stop ends the sentence and is left out of the link, and so are the closing
        // parenthesis and the exclamation mark in the next rows.
        QTest::newRow("bare domain and full stop")
            << "See example.com." << Anchors{{"example.com", "http://example.com"}};
        QTest::newRow("scheme in parentheses")
            << "(https://a.example.org/x)." << Anchors{{"https://a.example.org/x", "https://a.example.org/x"}};
        QTest::newRow("e-mail and exclamation")
            << "Write bob@mail.example.com!" << Anchors{{"bob@mail.example.com", "mailto:bob@mail.example.com"}};
        // Detection ignores case, but the target keeps the capitals as typed.
        QTest::newRow("capital www") << "Go to WWW.EXAMPLE.COM now"
                                     << Anchors{{"WWW.EXAMPLE.COM", "http://WWW.EXAMPLE.COM"}};
        // An "@" after a scheme is user information, so this must stay one ftp link and not become
        // a mail address.
        QTest::newRow("user information") << "ftp://user@files.example.net/a"
                                          << Anchors{{"ftp://user@files.example.net/a", "ftp://user@files.example.net/a"}};
        // The "@" comes after the first slash and so belongs to the path; the text before it must
        // not be read as a mailbox.
        QTest::newRow("at sign in a path") << "read blog.example.com/@alice/post today"
                                           << Anchors{{"blog.example.com/@alice/post", "http://blog.example.com/@alice/post"}};
        // The scheme inside the query must neither start a second link nor cut the first one
        // short.
        QTest::newRow("scheme in a query")
            << "www.example.com/login?next=https://example.com/"
            << Anchors{{"www.example.com/login?next=https://example.com/",
                        "http://www.example.com/login?next=https://example.com/"}};
        QTest::newRow("two links") << "a.io and b@c.de"
                                   << Anchors{{"a.io", "http://a.io"}, {"b@c.de", "mailto:b@c.de"}};
        // A domain without a dot is not enough for a mail address.
        QTest::newRow("no link after at") << "x@y" << Anchors{};
        QTest::newRow("empty") << "" << Anchors{};
        // Message text is plain text: the tags must appear as characters and not turn into bold
        // type.
        QTest::newRow("markup stays text") << "<b>hi</b>" << Anchors{};
    }
    void links()
    {
        QFETCH(QString, text);
        using Anchors = QList<QPair<QString, QString>>;
        QFETCH(Anchors, anchors);
        auto message = ChatMessagePtr::create();
        const auto doc = screen->messageListView->textDocumentForMessage(message, text, 300, false);
        // The document has to hold exactly the characters of the message; a text read as HTML
        // would have lost its tags here.
        QCOMPARE(doc->toPlainText(), text);
        QCOMPARE(anchorsOf(*doc), anchors);
    }

    // Text, width and the last flag are all part of what identifies a laid-out document. A change
    // in one of them must give a new document, or a row would be drawn with old wrapping, colours
    // or words.
    void documentsAreReusedForTheSameKey()
    {
        auto message = ChatMessagePtr::create();
        ChatMessageListView *v = screen->messageListView;
        // Held by a strong pointer for the whole test. Otherwise the first document could be freed
        // and a new one made at the same address, and comparing pointers would prove nothing.
        const auto first = v->textDocumentForMessage(message, "hello", 300, false);
        QCOMPARE(v->textDocumentForMessage(message, "hello", 300, false).data(), first.data());
        QVERIFY(v->textDocumentForMessage(message, "hello", 301, false).data() != first.data());
        QVERIFY(v->textDocumentForMessage(message, "hello", 300, true).data() != first.data());
        const auto changed = v->textDocumentForMessage(message, "hello!", 300, false);
        QVERIFY(changed.data() != first.data());
        // The changed text has become the reusable one: asking for it again gives the same
        // document.
        QCOMPARE(v->textDocumentForMessage(message, "hello!", 300, false).data(), changed.data());
    }

    // ---- layout ----

    void widthBudget_data()
    {
        // maxW is the widest bubble for a list of the given width. It has a lower bound: at 160 it
        // is still 200, wider than the list itself.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("maxW");
        QTest::newRow("160") << 160 << 200;
        QTest::newRow("400") << 400 << 251;
        QTest::newRow("500") << 500 << 322;
        QTest::newRow("600") << 600 << 392;
    }
    void widthBudget()
    {
        QFETCH(int, width);
        QFETCH(int, maxW);
        // Eighty words are far more than one line at any of the tested widths, so the text has to
        // wrap and the limit applies.
        const QString longText = QString("word ").repeated(80).trimmed();
        screen->selectedConversation = fixture({msg("in", kAlicePid, "text", longText, 0),
                                                msg("out", kMePid, "text", longText, 10)});
        const ChatMessageLayout in = screen->layoutMessage(0, width);
        const ChatMessageLayout out = screen->layoutMessage(1, width);
        // long text wraps inside the widest bubble: the document is maxW - 24 - 4 wide
        QCOMPARE(screen->messageListView->rowTextDocument(in)->textWidth(), qreal(maxW - 28));
        // Lines break between words, so the bubble may end short of the limit, but by less than
        // about one word.
        QVERIFY(in.bubbleRect.width() <= maxW && in.bubbleRect.width() > maxW - 40);
        // Incoming bubbles start at 42, just after the avatar, which covers 8 to 35; the width of
        // the list plays no part on this side.
        QCOMPARE(in.bubbleRect.left(), 42);
        // right() is the last column inside the rectangle. At a width of 500 that is column 425,
        // which leaves space for the avatar on the right.
        QCOMPARE(out.bubbleRect.right(), width - 75);
        QVERIFY(in.outgoing == false && out.outgoing == true);
        // The text starts 14 px in from the bubble's side and 10 px below its top, the offsets
        // that hit testing and the pointer positions in other tests build on.
        QCOMPARE(in.textOrigin, QPoint(42 + 14, in.bubbleRect.top() + 10));
    }

    void rowHeights_data()
    {
        // The extra parts add up independently: a quote takes 26 px and the reaction chips 24, so
        // both take 50.
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<int>("added");
        QTest::newRow("plain") << QVariantMap{} << 0;
        QTest::newRow("quote") << QVariantMap{{"reply_snippet", "earlier"}} << 26;
        QTest::newRow("chips") << QVariantMap{{"reactions", QVariantMap{{"👍", QVariantList{kAlice}}}}} << 24;
        // Here the quote comes from reply_to_uuid alone. The row must make room for it although
        // there is no snippet to show.
        QTest::newRow("both") << QVariantMap{{"reply_to_uuid", "x"}, {"reactions", QVariantMap{{"👍", QVariantList{kMe}}}}}
                              << 50;
    }
    void rowHeights()
    {
        QFETCH(QVariantMap, extra);
        QFETCH(int, added);
        screen->selectedConversation = fixture({msg("a", kAlicePid, "text", "Hi", 0, extra)});
        const ChatMessageLayout row = screen->layoutMessage(0, 600);
        // The first message of a conversation carries both the date line and the sender, so each
        // fixed part of the height is present.
        QVERIFY(row.showsTimestamp && row.showsSender);
        QCOMPARE(row.kind, int(ChatMessageLayout::Text));
        const int bh = row.bubbleRect.height();
        // Beside the bubble, 22 px belong to the date line and the remaining 50 to the sender
        // lines and margins; quote and chips come on top.
        QCOMPARE(row.height, 4 + bh + 22 + 46 + added);
        // A QRect made from two points includes both, so this is 600 wide and 22 high, and the
        // avatar below is 28 by 28.
        QCOMPARE(row.timestampRect, QRect(QPoint(0, 0), QPoint(599, 21)));
        QCOMPARE(row.avatarRect, QRect(QPoint(8, 22), QPoint(35, 49)));
        QCOMPARE(row.senderName, QString("Alice Archer"));
        QCOMPARE(row.senderDetail, QString("@alice"));
        QCOMPARE(row.senderNameRect, QRect(QPoint(42, 20), QPoint(579, 35)));
        // The bubble starts below the date line (22) and the sender block (43), at 65, and at 91
        // when a quote stands between them.
        const int bubbleTop = 22 + 43 + (row.hasReply ? 26 : 0);
        QCOMPARE(row.bubbleRect.top(), bubbleTop);
        if (row.hasReply) {
            // Without a snippet only the fixed lead-in remains, because value() on a missing key
            // gives an empty string.
            QCOMPARE(row.replyText, QString::fromUtf8("\u21A9 message: ") + extra.value("reply_snippet").toString());
            QCOMPARE(row.replyRect.left(), 42);
            // A quote has a minimum width, so a very short one still looks like a quote and can be
            // hit.
            QVERIFY(row.replyRect.width() >= 180);
        }
    }

    // A single line takes its width from the font's advance, a text with a line feed from the
    // laid-out document. The two ways round differently, so both are pinned down.
    void shortTextIsMeasuredByItsAdvance()
    {
        screen->selectedConversation = fixture({msg("a", kAlicePid, "text", "Hi there", 0),
                                                msg("b", kAlicePid, "text", "Hi\nthere", 1)});
        const ChatMessageLayout one = screen->layoutMessage(0, 600);
        QFont f = QApplication::font();
        // Size and weight have to match the message font, or the expected width would be measured
        // with other glyphs.
        f.setPixelSize(13);
        f.setWeight(QFont::Normal);
        // The 28 px are the 14 px of padding on both sides.
        QCOMPARE(one.bubbleRect.width(), QFontMetrics(f).horizontalAdvance("Hi there") + 28);
        ChatMessageListView *v = screen->messageListView;
        // The document's height is rounded up before the 10 px above and below are added; rounding
        // down could cut off the last line.
        QCOMPARE(one.bubbleRect.height(), int(std::ceil(v->rowTextDocument(one)->size().height())) + 20);
        const ChatMessageLayout two = screen->layoutMessage(1, 600);
        // The ideal width is the width of the longest line. It is rounded up, with 4 px for the
        // document and 24 for the bubble's padding.
        QCOMPARE(two.bubbleRect.width(), int(std::ceil(v->rowTextDocument(two)->idealWidth())) + 4 + 24);
        // The second message follows one second later from the same sender, so it repeats neither
        // the sender nor the date line.
        QVERIFY(!two.showsSender);
        QVERIFY(!two.showsTimestamp);
    }

    // For own messages the bubble, quote, chip and name all end at the same column, 500 - 75 =
    // 425, even though their widths differ. The avatar takes columns 432 to 459.
    void outgoingEdgesAlign()
    {
        screen->selectedConversation = fixture(
            {msg("o", kMePid, "text", "Mine", 0,
                 {{"reply_snippet", "a quoted line"}, {"reactions", QVariantMap{{"😀", QVariantList{kMe, kAlice}}}}})});
        const ChatMessageLayout row = screen->layoutMessage(0, 500);
        QVERIFY(row.outgoing);
        QCOMPARE(row.bubbleRect.right(), 500 - 75);
        QCOMPARE(row.replyRect.right(), 500 - 75);
        QCOMPARE(row.reactions.size(), 1);
        QCOMPARE(row.reactions.at(0).rect.right(), 500 - 75);
        QCOMPARE(row.avatarRect, QRect(QPoint(500 - 68, 22), QPoint(500 - 41, 49)));
        QCOMPARE(row.senderNameRect.right(), 500 - 75);
    }

    void dateLineAfterFifteenMinutes_data()
    {
        // A date line needs a gap of more than 900 seconds; exactly 900 is not enough. A message
        // dated before the one above it gives a negative gap and no line.
        QTest::addColumn<int>("gap");
        QTest::addColumn<bool>("dateLine");
        QTest::newRow("900 s") << 900 << false;
        QTest::newRow("901 s") << 901 << true;
        QTest::newRow("earlier") << -60 << false;
    }
    void dateLineAfterFifteenMinutes()
    {
        QFETCH(int, gap);
        QFETCH(bool, dateLine);
        screen->selectedConversation =
            fixture({msg("a", kAlicePid, "text", "one", 0), msg("b", kAlicePid, "text", "two", gap)});
        QCOMPARE(screen->layoutMessage(1, 500).showsTimestamp, dateLine);
        // The sender depends on who wrote the previous message, not on time, so a date line alone
        // does not bring the name back.
        QCOMPARE(screen->layoutMessage(1, 500).showsSender, false);
    }

    void reactionChips()
    {
        // Three reactions, one chip: an empty list of users and a value that is not a list must
        // both be dropped instead of showing a count of 0.
        screen->selectedConversation = fixture({msg(
            "a", kAlicePid, "text", "x", 0,
            {{"reactions", QVariantMap{{"👍", QVariantList{kMe, kAlice}}, {"😀", QVariantList{}}, {"🎉", "bad"}}}})});
        const ChatMessageLayout row = screen->layoutMessage(0, 500);
        QCOMPARE(row.reactions.size(), 1);
        const ChatReactionChip chip = row.reactions.at(0);
        QCOMPARE(chip.label, QString("👍 2"));
        QVERIFY(chip.mine);
        // The user comes first and is called "You"; the others appear by their contact names.
        QCOMPARE(chip.reactors, QString("You, Alice Archer"));
        // The width goes by UTF-16 units, not by visible characters: the thumb takes two units,
        // the blank and the digit one each, so the chip is 8 * 4 + 14 = 46 px wide.
        QCOMPARE(chip.rect.width(), 8 * int(chip.label.size()) + 14);
        QCOMPARE(chip.rect.left(), 42);
        // bottom() is the bubble's last row of pixels, so one free row lies between the bubble and
        // the chip.
        QCOMPARE(chip.rect.top(), row.bubbleRect.bottom() + 2);

        // A reaction key is the service's text: a "%2" in it stays as it is.
        screen->selectedConversation = fixture({msg("b", kAlicePid, "text", "x", 0,
                                                    {{"reactions", QVariantMap{{"%2", QVariantList{kMe, kAlice, 999}}}}})});
        // User 999 is not a participant but still counts, which gives 3.
        QCOMPARE(screen->layoutMessage(0, 500).reactions.value(0).label, QString("%2 3"));
    }

    // Measuring an image row has a side effect: with no picture in the cache it asks for the
    // picture and reserves a placeholder. Once the picture is cached, the same call gives the
    // final size and asks for nothing.
    void imageLoadingThenImage()
    {
        const QString url = "https://files.example.com/p.png";
        screen->selectedConversation = fixture({msg("i", kAlicePid, "image", url, 0)});
        calls.clear();
        ChatMessageLayout row = screen->layoutMessage(0, 600);
        QCOMPARE(row.kind, int(ChatMessageLayout::ImageLoading));
        // The placeholder has a fixed size, because the picture's own size is not known before it
        // is loaded.
        QCOMPARE(row.bubbleRect.size(), QSize(248, 150));
        QCOMPARE(calls, (QList<Call>{Call("loadImageForURL", {url, 0})}));
        QPixmap picture(2000, 1000);
        picture.fill(Qt::green);
        // With a ratio of 2 the 2000 by 1000 pixels stand for 1000 by 500 on screen; scaled to a
        // width of 240 that keeps the shape at 240 by 120.
        picture.setDevicePixelRatio(2);
        screen->cachePixmapForURL(url, picture);
        calls.clear();
        row = screen->layoutMessage(0, 600);
        QCOMPARE(row.kind, int(ChatMessageLayout::Image));
        QCOMPARE(row.bubbleRect.size(), QSize(240, 120));
        QCOMPARE(row.bubbleRect.left(), 42);
        // A picture starts 8 px lower than a text bubble would: 22 + 43 + 8 = 73.
        QCOMPARE(row.bubbleRect.top(), 22 + 43 + 8);
        QCOMPARE(row.mediaUrl, url);
        QVERIFY(calls.isEmpty());
    }

    void outOfRangeIndex()
    {
        screen->selectedConversation = fixture({msg("a", kAlicePid, "text", "x", 0)});
        // An index past the end, a negative one and a missing conversation all give a row of the
        // fixed height 50 instead of reading outside the message list.
        QCOMPARE(screen->layoutMessage(3, 500).height, 50);
        QCOMPARE(screen->layoutMessage(-1, 500).height, 50);
        screen->selectedConversation.reset();
        QCOMPARE(screen->layoutMessage(0, 500).height, 50);
    }

    // ---- cards ----

    void fileCards_data()
    {
        // Icon and type label follow the extension of the shown name, whatever its case; a name
        // with no extension, or with nothing after its last dot, is just a "File".
        QTest::addColumn<QVariantMap>("json");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail");
        QTest::newRow("upper-case pdf") << msg("f", kAlicePid, "pdf", "", 0, {{"image_name", "Report.PDF"}})
                                        << "doc.richtext.fill" << "Report.PDF" << "PDF File";
        // With no name given, the last part of the address serves: the query is cut off and %20
        // becomes a blank.
        QTest::newRow("encoded name and query")
            << msg("f", kAlicePid, "txt", "https://h.example.com/d/my%20notes.txt?x=1", 0) << "doc.fill"
            << "my notes.txt" << "TXT File";
        // Sizes count in units of 1024: 1536 / 1024 = 1.5 KB. Without a size the dot and the
        // number are left out, as in the other rows.
        QTest::newRow("zip with size") << msg("f", kAlicePid, "zip", "", 0, {{"image_name", "a.zip"}, {"file_size", 1536}})
                                       << "doc.zipper" << "a.zip" << QString::fromUtf8("ZIP File \u00B7 1.5 KB");
        QTest::newRow("no extension") << msg("f", kAlicePid, "bin", "", 0, {{"image_name", "README"}}) << "doc.fill"
                                      << "README" << "File";
        QTest::newRow("dot last") << msg("f", kAlicePid, "bin", "", 0, {{"image_name", "name."}}) << "doc.fill" << "name."
                                  << "File";
    }
    void fileCards()
    {
        QFETCH(QVariantMap, json);
        QFETCH(QString, icon);
        QFETCH(QString, name);
        QFETCH(QString, detail);
        screen->selectedConversation = fixture({json});
        const ChatMessageLayout row = screen->layoutMessage(0, 600);
        QCOMPARE(row.kind, int(ChatMessageLayout::File));
        QCOMPARE(row.fileIcon, icon);
        QCOMPARE(row.fileName, name);
        QCOMPARE(row.fileDetail, detail);
        // The card's size is fixed and does not grow with the name.
        QCOMPARE(row.bubbleRect.size(), QSize(240, 60));
    }

    // With neither a name nor an address there is nothing to open, so the row falls back to a
    // plain text bubble. The wording depends on the message type.
    void fileWithoutAddressIsText()
    {
        screen->selectedConversation = fixture({msg("f", kAlicePid, "pdf", "", 0), msg("g", kAlicePid, "doc", "", 1)});
        QCOMPARE(screen->layoutMessage(0, 600).kind, int(ChatMessageLayout::Text));
        QCOMPARE(screen->layoutMessage(0, 600).text, QString("[File]"));
        QCOMPARE(screen->layoutMessage(1, 600).text, QString("[Attachment]"));
    }

    void linkCards_data()
    {
        QTest::addColumn<QVariantMap>("json");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("title");
        QTest::newRow("www without scheme") << msg("w", kAlicePid, "website", "www.example.com/page", 0)
                                           << "https://www.example.com/page" << "example.com" << "example.com";
        QTest::newRow("titled") << msg("w", kAlicePid, "website", "https://news.example.org/a", 0, {{"title", "Story"}})
                                << "https://news.example.org/a" << "news.example.org" << "Story";
        // An empty address must still give a card with a readable title, and no invented link or
        // host.
        QTest::newRow("empty") << msg("w", kAlicePid, "website", "", 0) << "" << "" << "Link";
    }
    void linkCards()
    {
        QFETCH(QVariantMap, json);
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(QString, title);
        screen->selectedConversation = fixture({json});
        const ChatMessageLayout row = screen->layoutMessage(0, 500);
        QCOMPARE(row.kind, int(ChatMessageLayout::LinkPreview));
        QCOMPARE(row.linkUrl, url);
        QCOMPARE(row.linkHost, host);
        QCOMPARE(row.linkTitle, title);
        // The card is as wide as the widest bubble at this list width, 322 at 500, the value in
        // widthBudget_data().
        QCOMPARE(row.bubbleRect.size(), QSize(322, 90));
    }

    void favicon()
    {
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        QByteArray png;
        // The buffer has to be open for writing before the image is saved into it, or the PNG
        // would stay empty.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        icon.save(&buffer, "PNG");
        screen->selectedConversation = fixture({msg("w", kAlicePid, "website", "https://a.example.com", 0,
                                                    {{"thumbnail_base64", QString::fromLatin1(png.toBase64())}}),
                                                msg("v", kAlicePid, "website", "https://b.example.com", 1,
                                                    {{"thumbnail_base64", "not an image"}})});
        // The icon is decoded while the row is laid out and lands in the screen's image cache,
        // which is why the cache's size is checked next.
        QCOMPARE(screen->layoutMessage(0, 500).favicon.size(), QSize(16, 16));
        QCOMPARE(screen->imageCache.size(), 1);
        // A text that is no image gives a row without an icon and must not take up a place in the
        // cache either.
        QVERIFY(screen->layoutMessage(1, 500).favicon.isNull());
        QCOMPARE(screen->imageCache.size(), 1);
    }

    // A thumbnail already in the image cache is not decoded again when the list loads once more.
    void thumbnailCachedOnce()
    {
        // Makes a one-colour PNG as base64 text, so the two messages below differ in the colour of
        // their thumbnails and in nothing else.
        auto png = [](Qt::GlobalColor colour) {
            QImage image(8, 8, QImage::Format_ARGB32);
            image.fill(colour);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return QString::fromLatin1(bytes.toBase64());
        };
        const QString url = "https://files.example.com/once.png";
        screen->cacheThumbnailForMessage(
            ChatMessage::fromMap(msg("t1", kAlicePid, "image", url, 0, {{"thumbnail_base64", png(Qt::red)}})));
        // Thumbnails are kept under the address with "thumb:" in front, apart from the full
        // picture of the same address.
        const QPixmap first = screen->cachedPixmapForURL("thumb:" + url);
        QCOMPARE(first.toImage().pixelColor(4, 4), QColor(Qt::red));
        // Same address, other colour: if the thumbnail were decoded again, the pixel read below
        // would be blue.
        screen->cacheThumbnailForMessage(
            ChatMessage::fromMap(msg("t1", kAlicePid, "image", url, 0, {{"thumbnail_base64", png(Qt::blue)}})));
        const QPixmap again = screen->cachedPixmapForURL("thumb:" + url);
        QCOMPARE(again.cacheKey(), first.cacheKey());
        QCOMPARE(again.toImage().pixelColor(4, 4), QColor(Qt::red));
    }

    void actionCards_data()
    {
        // "button" is the kind of button on the card: 0 for none, 1 for calling back and 2 for
        // showing the file. The wording of text and button depends on who sent the message.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("buttonText");
        QTest::newRow("missed, received") << "missed_video_call" << "" << false << "video.slash.fill" << 1
                                          << "Missed video call" << "Tap to call back";
        // The name comes from the conversation's other participant; the name in the action itself,
        // "plan.txt" in this test, must not appear.
        QTest::newRow("missed, sent") << "missed_video_call" << "" << true << "video.slash.fill" << 1
                                      << "Alice Archer missed your video call" << "Tap to call again";
        // Here the action's name is the file's name and is shown; for the receiver the next row
        // expects a text without it.
        QTest::newRow("shared, sent") << "file_shared" << "" << true << "doc.on.doc" << 2
                                      << QString::fromUtf8("You shared \u201Cplan.txt\u201D") << "Show in Files";
        QTest::newRow("shared, received") << "file_shared" << "" << false << "doc.on.doc" << 2
                                          << "A file was shared with you" << "Show in Files";
        // An unknown kind shows the text the action brings, with a neutral icon and no button.
        QTest::newRow("unknown") << "Meeting" << "Room booked" << false << "info.circle" << 0 << "Room booked" << "";
    }
    void actionCards()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, mine);
        QFETCH(QString, icon);
        QFETCH(int, button);
        QFETCH(QString, shown);
        QFETCH(QString, buttonText);
        QVariantMap action{{"kind", kind}, {"name", "plan.txt"}};
        // Left out when empty, so the card has to find its own wording for the kind.
        if (!text.isEmpty())
            action.insert("text", text);
        const QString body = QString::fromUtf8(QJsonDocument::fromVariant(action).toJson(QJsonDocument::Compact));
        screen->selectedConversation = fixture({msg("a", mine ? kMePid : kAlicePid, "action", body, 0)});
        const ChatMessageLayout row = screen->layoutMessage(0, 500);
        QCOMPARE(row.kind, int(ChatMessageLayout::Action));
        QCOMPARE(row.actionIcon, icon);
        QCOMPARE(row.actionButton, button);
        QCOMPARE(row.actionText, shown);
        QCOMPARE(row.actionButtonText, buttonText);
        QVERIFY(!row.interactive);
    }

    // ---- the list view ----

    void hitTypes()
    {
        // One row for each sort of target: a text with a link, a link card, an action card and a
        // message with a reaction.
        open(fixture({msg("t", kAlicePid, "text", "go to example.com now", 0),
                      msg("w", kAlicePid, "website", "https://a.example.com", 1),
                      msg("m", kAlicePid, "action", R"({"kind":"missed_video_call"})", 2),
                      msg("r", kMePid, "text", "ok", 3, {{"reactions", QVariantMap{{"👍", QVariantList{kAlice}}}}})}));
        ChatMessageListView *v = screen->messageListView;
        QCOMPARE(v->rows.size(), 4);
        const ChatMessageLayout &t = v->rows.at(0);
        // Two pixels inside the lower right corner lie in the padding, beyond the text, so the
        // answer is the bubble and not the link.
        QCOMPARE(v->hitTest(pointInRow(0, QPoint(t.bubbleRect.right() - 2, t.bubbleRect.bottom() - 2))).type,
                 int(ChatMessageHit::Bubble));
        const QRectF linkRect = [&] {
            const QSharedPointer<QTextDocument> document = v->rowTextDocument(t);
            QTextCursor c(document.data());
            c.setPosition(8);
            return document->documentLayout()->blockBoundingRect(c.block());
        }();
        Q_UNUSED(linkRect);
        QFont f = QApplication::font();
        f.setPixelSize(13);
        // The advance of "go to exa" ends inside the link, so the point hits it whatever font the
        // platform supplies.
        const int linkX = t.textOrigin.x() + QFontMetrics(f).horizontalAdvance("go to exa");
        const ChatMessageHit link = v->hitTest(pointInRow(0, QPoint(linkX, t.textOrigin.y() + 6)));
        QCOMPARE(link.type, int(ChatMessageHit::Link));
        QCOMPARE(link.text, QString("http://example.com"));
        // Level with the bubble but 20 px to its right: being in the row is not enough for a hit.
        QCOMPARE(v->hitTest(pointInRow(0, QPoint(t.bubbleRect.right() + 20, t.bubbleRect.center().y()))).type,
                 int(ChatMessageHit::Outside));
        const ChatMessageHit preview = v->hitTest(pointInRow(1, v->rows.at(1).bubbleRect.center()));
        QCOMPARE(preview.type, int(ChatMessageHit::LinkPreview));
        QCOMPARE(preview.text, QString("https://a.example.com"));
        const ChatMessageHit action = v->hitTest(pointInRow(2, v->rows.at(2).bubbleRect.center()));
        QCOMPARE(action.type, int(ChatMessageHit::ActionButton));
        // For an action the hit carries the message's uuid, not an address; the click handler
        // needs it to find the message.
        QCOMPARE(action.text, QString("m"));
        const ChatMessageHit chip = v->hitTest(pointInRow(3, v->rows.at(3).reactions.at(0).rect.center()));
        QCOMPARE(chip.type, int(ChatMessageHit::Reaction));
        QCOMPARE(chip.text, QString("👍"));
        QCOMPARE(chip.row, 3);
        // Below the last row there is no row to look up, and the test must answer Outside rather
        // than take the last one.
        QCOMPARE(v->hitTest(QPoint(10, v->contentHeight + 5)).type, int(ChatMessageHit::Outside));
    }

    void clicksReachTheScreen()
    {
        open(fixture({msg("w", kAlicePid, "website", "https://a.example.com", 0),
                      msg("r", kMePid, "text", "ok", 1, {{"reactions", QVariantMap{{"👍", QVariantList{kAlice}}}}})}));
        ChatMessageListView *v = screen->messageListView;
        // Opening the conversation may have recorded calls of its own; from here on the list holds
        // just the effects of the clicks.
        calls.clear();
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, pointInRow(0, v->rows.at(0).bubbleRect.center()));
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, pointInRow(1, v->rows.at(1).reactions.at(0).rect.center()));
        // Each click must cause exactly one call, with the link's address or with the message and
        // its emoji.
        QCOMPARE(calls, (QList<Call>{Call("openLink", {"https://a.example.com"}), Call("toggleReaction", {"r", "👍"})}));
        // Focus is taken away first, so that having it afterwards can only come from the click on
        // the empty area.
        screen->inputTextEdit->clearFocus();
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, QPoint(5, v->viewport()->height() - 5));
        QVERIFY(screen->inputTextEdit->hasFocus());
    }

    void longPressPinsAndItsReleaseDoesNothing()
    {
        open(fixture({msg("w", kAlicePid, "website", "https://a.example.com", 0)}));
        ChatMessageListView *v = screen->messageListView;
        const QPoint p = pointInRow(0, v->rows.at(0).bubbleRect.center());
        calls.clear();
        QTest::mousePress(v->viewport(), Qt::LeftButton, {}, p);
        // The pressed bubble is highlighted first, and within 450 ms, so the user sees that
        // holding on leads somewhere before the pill appears.
        QTRY_COMPARE_WITH_TIMEOUT(v->highlightedRow, 0, 450);
        QTRY_COMPARE_WITH_TIMEOUT(callNames(), QStringList{"pinReactionOverlayForRow"}, 2000);
        QCOMPARE(calls.at(0).second, QVariantList{0});
        // The highlight marks a press under way and ends when the pill is pinned, while the button
        // is still down.
        QCOMPARE(v->highlightedRow, -1);
        // The press began on a link card. Its release would count as a click and open the page
        // unless the long press had used it up.
        QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, p);
        QCOMPARE(callNames(), QStringList{"pinReactionOverlayForRow"}); // no openLink
    }

    void moveCancelsThePress_data()
    {
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<bool>("pinned");
        // The row with 3 px on both axes is the telling one: it cancels although neither axis
        // moved as far as the 4 px that are allowed, so the two axes are judged together.
        QTest::newRow("4 px") << QPoint(4, 0) << true;
        QTest::newRow("3,3 px") << QPoint(3, 3) << false;
    }
    void moveCancelsThePress()
    {
        QFETCH(QPoint, move);
        QFETCH(bool, pinned);
        open(fixture({msg("t", kAlicePid, "text", "a fairly long line of words to press on", 0)}));
        ChatMessageListView *v = screen->messageListView;
        const QPoint p = pointInRow(0, v->rows.at(0).bubbleRect.center());
        calls.clear();
        QTest::mousePress(v->viewport(), Qt::LeftButton, {}, p);
        // Built by hand so that it states the left button as held; a move without it would be
        // plain hovering, not part of the press.
        QMouseEvent moveEvent(QEvent::MouseMove, p + move, v->viewport()->mapToGlobal(p + move), Qt::NoButton,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v->viewport(), &moveEvent);
        // Long enough for a press that still counts to have pinned the pill, as the 4 px row
        // confirms.
        QTest::qWait(650);
        QCOMPARE(callNames().contains("pinReactionOverlayForRow"), pinned);
        QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, p + move);
    }

    void hoverFollowsTheSetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("expected");
        // Entering the bubble shows the pill and leaving it reports the end, in that order and
        // once each; with the "press" setting hovering does nothing.
        QTest::newRow("hover") << "hover" << QStringList{"showReactionOverlay", "messageHoverEnded"};
        QTest::newRow("long press") << "press" << QStringList{};
    }
    void hoverFollowsTheSetting()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, expected);
        // Stored before the conversation is opened and the pointer moves; init() takes it away
        // again for the next row.
        KTSettings::setValue("KTChatMessageAffordance", setting);
        open(fixture({msg("t", kMePid, "text", "hello", 0)}));
        ChatMessageListView *v = screen->messageListView;
        calls.clear();
        QTest::mouseMove(v->viewport(), pointInRow(0, v->rows.at(0).bubbleRect.center()));
        // Below the last row and so outside any bubble, which ends the hover.
        QTest::mouseMove(v->viewport(), QPoint(5, v->contentHeight + 20));
        QCOMPARE(callNames(), expected);
        if (!expected.isEmpty()) {
            const QVariantList args = calls.at(0).second;
            QCOMPARE(args.at(0).toString(), QString("t"));
            QCOMPARE(args.at(2).toBool(), true); // outgoing
            const QRect bubble = args.at(3).toRect();
            QCOMPARE(bubble.size(), v->rows.at(0).bubbleRect.size());
            // The pill belongs to the conversation page, so the list has to hand over the bubble
            // in the page's coordinates and not in those of its own viewport.
            QCOMPARE(bubble.topLeft(), v->viewport()->mapTo(screen->conversationPage, v->bubbleRectInViewport(0).topLeft()));
        }
    }

    void atMostThreeHints()
    {
        open(fixture({msg("a", kAlicePid, "text", "one", 0), msg("b", kAlicePid, "text", "two", 1)}));
        ChatMessageListView *v = screen->messageListView;
        // Changes between two rows, so each tooltip event is for another message than the one
        // before and all five could have shown a hint.
        for (int i = 0; i < 5; ++i) {
            const QPoint p = pointInRow(i % 2, v->rows.at(i % 2).bubbleRect.center());
            QHelpEvent help(QEvent::ToolTip, p, v->viewport()->mapToGlobal(p));
            QApplication::sendEvent(v->viewport(), &help);
        }
        QCOMPARE(ChatMessageListView::longPressHintCount(), 3);
    }

    void resizeKeepsRowsAndBottom()
    {
        QVariantList list;
        // Messages lie 1000 s apart, more than the 900 s limit, so each row has a date line whose
        // text can be watched.
        for (int i = 0; i < 40; ++i)
            list << msg(QString("m%1").arg(i), i % 2 ? kMePid : kAlicePid, "text", QString("message %1").arg(i), i * 1000);
        open(fixture(list));
        ChatMessageListView *v = screen->messageListView;
        screen->scrollToBottom();
        QVERIFY(v->isNearBottom());
        // a row laid out again would format its date line anew
        const void *firstDateLine = v->rows.at(0).timestampText.constData();
        const int width = v->lastLayoutWidth;
        // One pixel more in width is not worth a new layout: the layout width stays as it was, and
        // the date line's text still sits at the same place in memory.
        v->resize(v->width() + 1, v->height());
        QCOMPARE(v->lastLayoutWidth, width);
        QCOMPARE(v->rows.at(0).timestampText.constData(), firstDateLine);
        // A real change of width measures the rows again, which alters the total height; the view
        // must then go to the new end, because it was at the end before.
        v->resize(v->width() - 120, v->height() - 50);
        QVERIFY(v->lastLayoutWidth != width);
        QVERIFY(v->verticalScrollBar()->maximum() > 0);
        QCOMPARE(v->verticalScrollBar()->value(), v->verticalScrollBar()->maximum());
    }

    // A long conversation lays out what is on screen first and measures the rest while idle: what
    // the user reads never moves, at the end of the conversation or scrolled up to a message. Texts
    // of different lengths make the estimates wrong in both directions.
    void longConversationKeepsItsPlaceWhileMeasured_data()
    {
        // The three places react differently when estimates are corrected: rows above the one
        // being read push it down, while at the top there are none.
        QTest::addColumn<int>("readRow"); // -1: the end of the conversation
        QTest::newRow("at the end") << -1;
        QTest::newRow("scrolled up to a message") << 90;
        QTest::newRow("scrolled to the top") << 0;
    }
    void longConversationKeepsItsPlaceWhileMeasured()
    {
        QFETCH(int, readRow);
        // The limit is static, so it is lowered before the conversation is opened and put back at
        // the end. With 240 messages against 30, most rows start with an estimated height.
        ChatMessageListView::setEagerRowLimit(30);
        QVariantList list;
        // (i * 37) % 90 spreads the lengths between 0 and 89 extra words without a visible
        // pattern, yet the same on each run.
        for (int i = 0; i < 240; ++i)
            list << msg(QString("L%1").arg(i), i % 3 ? kAlicePid : kMePid, "text",
                        QString("line %1 ").arg(i) + QString("word ").repeated((i * 37) % 90), i * 1000);
        ChatConversationPtr c = fixture(list);
        open(c);
        ChatMessageListView *v = screen->messageListView;
        screen->scrollToBottom();
        QCoreApplication::sendPostedEvents(); // the screen's second scroll to the end, queued
        // Makes sure the test has something to test: if the rows were all measured by now, nothing
        // could move later.
        QVERIFY(v->unmeasuredRows() > 100);
        QScrollBar *bar = v->verticalScrollBar();
        // Jumping to a row measures the rows that come into view, which changes the tops of those
        // after them. The jump is repeated until the scroll position and the row's top agree, for
        // at most 400 steps.
        if (readRow >= 0) {
            // The user scrolls up to the message (rows on the way are measured as they show).
            for (int step = 0; step < 400 && (v->rowTops.at(readRow) != bar->value()); ++step)
                bar->setValue(v->rowTops.at(readRow));
            QCOMPARE(bar->value(), v->rowTops.at(readRow));
            QVERIFY(v->unmeasuredRows() > 0);
        }
        const int row = readRow >= 0 ? readRow : int(v->rows.size()) - 1;
        // Taken in viewport coordinates, since what matters is where the reader sees the bubble;
        // row tops and scroll value may both change as long as they do so together.
        const QRect before = v->bubbleRectInViewport(row);
        QVERIFY(v->layoutAt(row)->measured);
        QVERIFY(before.intersects(v->viewport()->rect()));
        // The rest is measured in idle time, so the event loop has to run; the waiting macro keeps
        // it going for up to 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(v->unmeasuredRows(), 0, 20000);
        // The whole rectangle must be the same, so not even a shift by one pixel is allowed.
        QCOMPARE(v->bubbleRectInViewport(row), before);
        // A reader at the end must also still be at the end after the total height has changed.
        if (readRow < 0)
            QCOMPARE(bar->value(), bar->maximum());
        // Every row is measured as a short conversation's would be.
        for (int i = 0; i < v->rows.size(); i += 37)
            QCOMPARE(v->rows.at(i).height, screen->layoutMessage(i, v->lastLayoutWidth).height);
        ChatMessageListView::setEagerRowLimit(300);
    }

    // A thousand messages scrolled through from the end to the top: laid-out text stays alive only
    // for rows on screen or near it, never more than the cache's 600, and the end looks and links
    // as before once it is back on screen.
    void laidOutTextOnlyNearTheView()
    {
        // Each message has a link of its own and a length between 0 and 39 extra words, so a text
        // remade for the wrong row would be noticed.
        QVariantList list;
        for (int i = 0; i < 1000; ++i)
            list << msg(QString("D%1").arg(i), i % 3 ? kAlicePid : kMePid, "text",
                        QString("note %1 at example.com/n/%1 ").arg(i) + QString("word ").repeated((i * 7) % 40),
                        i * 60);
        // The counter covers the whole process, so documents that already exist elsewhere are
        // subtracted later.
        const int othersAlive = ChatMessageListView::liveTextDocumentCount();
        open(fixture(list));
        ChatMessageListView *v = screen->messageListView;
        // All heights are settled first; otherwise row tops would shift during the scroll and the
        // count of rows near the view would be unsteady.
        v->measureAllRows();
        screen->scrollToBottom();
        QCoreApplication::sendPostedEvents();
        QScrollBar *bar = v->verticalScrollBar();
        const int h = v->viewport()->height();
        const int last = int(v->rows.size()) - 1;
        // Taken before scrolling, for comparison with the end after its texts have been released
        // and made again.
        const QImage endBefore = grab(v->viewport());
        // Weak, so that the test does not itself keep the last row's text alive.
        const QWeakPointer<QTextDocument> endText = v->rowTextDocument(v->rows.at(last)).toWeakRef();

        // Goes up by half a screen at a time, so each row is painted on the way. max() makes the
        // last step land exactly on 0, where the loop ends.
        for (int value = bar->maximum();; value = std::max(0, value - h / 2)) {
            bar->setValue(value);
            v->viewport()->repaint();
            int near = 0; // rows within two screens of the view
            for (int i = 0; i < v->rows.size(); ++i) {
                const int top = v->rowTops.at(i) - value;
                // Counts a row if part of it lies between two screens above the view and two
                // below. With a view of 500 px that is from -1000 to 1500, the view itself ending
                // at 500.
                near += top + v->rows.at(i).height > -2 * h && top < 3 * h;
            }
            const int alive = ChatMessageListView::liveTextDocumentCount() - othersAlive;
            // Checked at each step and not just at the end, so a build-up in the middle of the
            // scroll is caught too; both numbers are printed on failure.
            QVERIFY2(alive <= near && alive <= 600, qPrintable(QString("%1 alive, %2 rows near").arg(alive).arg(near)));
            if (value == 0)
                break;
        }

        // The last row is by now far below the view, so its document must be gone and not merely
        // unused.
        QVERIFY(endText.isNull());

        // the end made again looks and links as it did
        bar->setValue(bar->maximum());
        // Compares every pixel, so the remade texts must wrap and colour as before.
        QCOMPARE(grab(v->viewport()), endBefore);
        const ChatMessageLayout &end = v->rows.at(last);
        QFont f = QApplication::font();
        f.setPixelSize(13);
        // The row number is part of the text before the link, so it has to be in the measured
        // string for the point to land inside the address.
        const int linkX = end.textOrigin.x() + QFontMetrics(f).horizontalAdvance(QString("note %1 at exa").arg(last));
        const ChatMessageHit link = v->hitTest(pointInRow(last, QPoint(linkX, end.textOrigin.y() + 6)));
        QCOMPARE(link.type, int(ChatMessageHit::Link));
        QCOMPARE(link.text, QString("http://example.com/n/%1").arg(last));
    }

    void rebuildReusesUnchangedRows()
    {
        QVariantList list;
        for (int i = 0; i < 5; ++i)
            list << msg(QString("m%1").arg(i), kAlicePid, "text", QString("message %1").arg(i), i);
        ChatConversationPtr c = fixture(list);
        open(c);
        ChatMessageListView *v = screen->messageListView;
        // a row measured before is kept as it was: a text changed behind the list's back stays unseen
        c->messages.at(2)->text = "changed";
        c->messages << ChatMessage::fromMap(msg("new", kMePid, "text", "sent", 10));
        // Marked before the rebuild, since a row takes its pending state from this set.
        screen->unconfirmedMessageUuids.insert("new");
        v->rebuildLayout();
        QCOMPARE(v->rows.size(), 6);
        QCOMPARE(v->rows.at(2).text, QString("message 2"));
        QVERIFY(v->rows.at(5).pending);
        screen->unconfirmedMessageUuids.remove("new");
        v->rebuildLayout();
        // The pending state is not frozen with the kept row: once the uuid has left the set, a
        // rebuild is enough to show the message as sent.
        QVERIFY(!v->rows.at(5).pending);
        // another width, appearance or conversation measures everything again
        v->dropLayoutCache();
        v->rebuildLayout();
        // With the cache dropped the row is measured from the message again, and the text changed
        // earlier comes through.
        QCOMPARE(v->rows.at(2).text, QString("changed"));
        // an image still loading is measured again, and asked for again
        c->messages << ChatMessage::fromMap(msg("img", kAlicePid, "image", "https://h.example.com/a.png", 20));
        calls.clear();
        v->rebuildLayout();
        v->rebuildLayout();
        // One request for each rebuild: an image that is still loading is not kept like a finished
        // row, or it would stay a placeholder.
        QCOMPARE(callNames(), (QStringList{"loadImageForURL", "loadImageForURL"}));
    }

    void dropsNeedAConversationAndFiles_data()
    {
        // A drop needs both an open conversation and something that can be sent as a file: a local
        // path or image data. A web address arrives as a URL too, but has no local file behind it.
        QTest::addColumn<bool>("conversation");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("local file") << true << "file" << true;
        QTest::newRow("image data") << true << "image" << true;
        QTest::newRow("web link") << true << "web" << false;
        QTest::newRow("text") << true << "text" << false;
        QTest::newRow("no conversation") << false << "file" << false;
    }
    void dropsNeedAConversationAndFiles()
    {
        QFETCH(bool, conversation);
        QFETCH(QString, kind);
        QFETCH(bool, accepted);
        // Otherwise the screen stays as init() made it, with no conversation to send to.
        if (conversation)
            open(fixture({msg("a", kAlicePid, "text", "x", 0)}));
        // Lives on the stack of the test, since the drag and drop events only point to it and do
        // not own it.
        QMimeData data;
        if (kind == "file")
            data.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
        else if (kind == "image")
            data.setImageData(QImage(4, 4, QImage::Format_RGB32));
        else if (kind == "web")
            data.setUrls({QUrl("https://example.com/a.txt")});
        else
            data.setText("words");
        ChatMessageListView *v = screen->messageListView;
        const QPoint p(50, 50);
        QDragEnterEvent enter(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v->viewport(), &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        // The overlay is the visible promise that a drop will work, so it must appear exactly when
        // the event is accepted.
        QCOMPARE(!screen->dropOverlay.isNull(), accepted);
        if (accepted) {
            QCOMPARE(screen->dropOverlay->geometry(), v->geometry());
            QDropEvent drop(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(v->viewport(), &drop);
            // The drop itself takes the overlay away at once, without waiting for its timer.
            QVERIFY(screen->dropOverlay.isNull());
            QCOMPARE(callNames(), QStringList{"handleDroppedMimeData"});
        }
    }

    void dropOverlayGoesAfterHalfASecond()
    {
        open(fixture({msg("a", kAlicePid, "text", "x", 0)}));
        screen->showDropOverlay();
        // A guarded pointer turns null when the widget is deleted, so the last check can tell
        // deleted from merely hidden.
        QPointer<QWidget> overlay = screen->dropOverlay;
        QVERIFY(overlay && overlay->isVisible());
        QTest::qWait(300);
        screen->showDropOverlay(); // a further drag event restarts the timer
        // 300 + 300 ms is past the half second since the first call, so the overlay can still be
        // there only if the second call started the time anew.
        QTest::qWait(300);
        QVERIFY(screen->dropOverlay);
        QTRY_VERIFY_WITH_TIMEOUT(screen->dropOverlay.isNull(), 600);
        // The screen forgets the overlay first, and the widget may be deleted a little later by
        // the event loop, hence a second wait.
        QTRY_VERIFY(overlay.isNull());
    }

    void contextMenuArguments()
    {
        open(fixture({msg("t", kAlicePid, "text", "see example.com here", 0),
                      msg("i", kAlicePid, "image", "https://h.example.com/p.png", 1)}));
        QPixmap pic(100, 100);
        pic.fill(Qt::red);
        // The conversation was opened before the picture was cached, so row 1 was laid out as
        // still loading; the next call measures that row again and makes it an image.
        screen->cachePixmapForURL("https://h.example.com/p.png", pic);
        ChatMessageListView *v = screen->messageListView;
        v->relayoutRow(1);
        calls.clear();
        // Taken after the row was laid out again, so the reference is to the list's current
        // layouts.
        const ChatMessageLayout &t = v->rows.at(0);
        QFont f = QApplication::font();
        f.setPixelSize(13);
        // The four points are a link, the bubble's padding, the space beside the bubble and a
        // picture; the expected texts below follow in that order.
        const QList<QPoint> points{pointInRow(0, QPoint(t.textOrigin.x() + QFontMetrics(f).horizontalAdvance("see exa"),
                                                        t.textOrigin.y() + 6)),
                                   pointInRow(0, QPoint(t.bubbleRect.right() - 3, t.bubbleRect.bottom() - 3)),
                                   pointInRow(0, QPoint(t.bubbleRect.right() + 30, t.bubbleRect.center().y())),
                                   pointInRow(1, v->rows.at(1).bubbleRect.center())};
        // Each event opens the message menu; it is closed as soon as it shows.
        QTimer closer;
        // Runs all the time and not just once, because four menus open one after the other and
        // each may block until it is closed.
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
        });
        closer.start(20);
        for (const QPoint &p : points) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, p, v->viewport()->mapToGlobal(p));
            QApplication::sendEvent(v->viewport(), &event);
        }
        QCOMPARE(calls.size(), 4);
        // Arguments 1 and 2 are the address to download and the text to copy, the order
        // showMessageContextMenu() takes them in after the row.
        auto texts = [&](int i) { return QStringList{calls.at(i).second.at(1).toString(), calls.at(i).second.at(2).toString()}; };
        // A link offers its address, the rest of the bubble the whole text, the space beside it
        // neither, and a picture its address for download and no text.
        QCOMPARE(texts(0), (QStringList{"", "http://example.com"}));
        QCOMPARE(texts(1), (QStringList{"", "see example.com here"}));
        QCOMPARE(texts(2), (QStringList{"", ""}));
        QCOMPARE(texts(3), (QStringList{"https://h.example.com/p.png", ""}));
    }

    void tooltipNamesAreEscaped()
    {
        QVariantMap json = msg("r", kAlicePid, "text", "ok", 0, {{"reactions", QVariantMap{{"👍", QVariantList{kAlice}}}}});
        ChatConversationPtr c = fixture({json});
        // Changed after parsing, so the name is certain to reach the tooltip with its tags in it.
        c->participants.at(1)->contactName = "<b>Eve</b>";
        open(c);
        ChatMessageListView *v = screen->messageListView;
        const QPoint p = pointInRow(0, v->rows.at(0).reactions.at(0).rect.center());
        QHelpEvent help(QEvent::ToolTip, p, v->viewport()->mapToGlobal(p));
        QApplication::sendEvent(v->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        // Tooltips read such text as rich text. The name is escaped and wrapped in "qt", so the
        // tags show as characters; the wrapper makes the escapes be read as such.
        QCOMPARE(QToolTip::text(), QString("<qt>&lt;b&gt;Eve&lt;/b&gt;</qt>"));
        // The tooltip is shared by the application and would otherwise stay up into the next test.
        QToolTip::hideText();
    }

    // ---- painting ----

    void pendingBubbleAtHalfOpacity_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void pendingBubbleAtHalfOpacity()
    {
        QFETCH(bool, dark);
        setDark(dark);
        // Set before opening, so the second message is pending from its first layout on; the first
        // one serves as the fully opaque control.
        screen->unconfirmedMessageUuids.insert("p");
        open(fixture({msg("s", kMePid, "text", "sent", 0), msg("p", kMePid, "text", "waiting", 1)}));
        ChatMessageListView *v = screen->messageListView;
        screen->scrollToBottom();
        const QImage image = grab(v->viewport());
        const QColor blue = dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
        const QColor window = QApplication::palette().color(QPalette::Window);
        // Reads a pixel 6 px inside the bubble at half its height. The text begins 14 px in, so
        // this is bare bubble colour.
        auto probe = [&](int row) {
            const QRect b = v->rows.at(row).bubbleRect;
            return image.pixelColor(pointInRow(row, QPoint(b.left() + 6, b.center().y())));
        };
        QVERIFY2(near(probe(0), blue, 2), qPrintable(probe(0).name()));
        // Half opacity over the window colour is the mean of the two. A blue of 255 over a window
        // of 239, for example, gives 247; the tolerance absorbs the painter's rounding.
        const QColor half((blue.red() + window.red()) / 2, (blue.green() + window.green()) / 2,
                          (blue.blue() + window.blue()) / 2);
        QVERIFY2(near(probe(1), half), qPrintable(probe(1).name() + " vs " + half.name()));
        QVERIFY(v->rows.at(1).pending && !v->rows.at(0).pending);
    }

    void incomingBubbleFollowsAppearance()
    {
        open(fixture({msg("a", kAlicePid, "text", "hello", 0)}));
        ChatMessageListView *v = screen->messageListView;
        // Grabs the view anew on each call, so the second check sees what is painted after the
        // switch to dark, with the conversation still open and not selected again.
        auto probe = [&] {
            const QRect b = v->rows.at(0).bubbleRect;
            return grab(v->viewport()).pixelColor(pointInRow(0, QPoint(b.left() + 6, b.center().y())));
        };
        QVERIFY2(near(probe(), QColor(237, 237, 237), 2), qPrintable(probe().name()));
        setDark(true);
        QVERIFY2(near(probe(), QColor(51, 51, 51), 2), qPrintable(probe().name()));
    }

    void linkTitleAtMostThreeLines()
    {
        // Sixty words are far more than fit in three lines of the card.
        const QString title = QString("Word ").repeated(60).trimmed();
        open(fixture({msg("w", kAlicePid, "website", "https://a.example.com", 0, {{"title", title}})}));
        ChatMessageListView *v = screen->messageListView;
        const QImage image = grab(v->viewport());
        // Moves the bubble from row to viewport coordinates, which are also those of the image.
        const QRect b = v->rows.at(0).bubbleRect.translated(0, v->rowTops.at(0) - v->verticalScrollBar()->value());
        const QColor card = image.pixelColor(b.left() + 3, b.center().y());
        // Counts the pixel rows in the title's column that hold at least one pixel clearly unlike
        // the card. Zero means an empty strip, and the wide tolerance leaves out faint
        // differences.
        auto inkRows = [&](int from, int to) {
            int rows = 0;
            for (int y = from; y <= to; ++y) {
                for (int x = b.left() + 42; x < b.right() - 9; ++x) {
                    if (!near(image.pixelColor(x, y), card, 40)) {
                        ++rows;
                        break;
                    }
                }
            }
            return rows;
        };
        // lines are drawn while their bottom stays within T + 51, at most three
        QFont f = QApplication::font();
        f.setPixelSize(12);
        f.setWeight(QFont::Bold);
        const int h = QFontMetrics(f).height();
        // Works out how many lines the font at hand allows. At 14 px a line, bottoms at 22, 36 and
        // 50 all fit within 51 and give three; at 15 px the third would end at 53, so two remain.
        int lines = 0;
        while (lines < 3 && 8 + (lines + 1) * h <= 51)
            ++lines;
        QVERIFY(lines >= 2);
        // The last permitted line must really carry text, while the strip below it and the one
        // above the first line stay empty, so no line is cut in half.
        QVERIFY(inkRows(b.top() + 8 + (lines - 1) * h, b.top() + 8 + lines * h - 1) > 3);
        QCOMPARE(inkRows(b.top() + 8 + lines * h + 1, b.top() + 49), 0);
        QCOMPARE(inkRows(b.top() + 1, b.top() + 6), 0);
    }

    // ---- conversation rows ----

    void conversationRows()
    {
        RowList rows(screen);
        ChatConversationListModel &model = rows.model;
        ChatConversationDelegate &delegate = rows.delegate;
        QListView &list = rows.list;
        ChatConversationPtr c = fixture({msg("a", kAlicePid, "text", "hi", 0)});
        // A header, a conversation, another header and a "show more" row: each kind has its own
        // height and its own flags.
        model.setItems({{ChatConversationListItem::SectionHeaderRow, "Unread", {}, 0},
                        {ChatConversationListItem::ConversationRow, {}, c, 0},
                        {ChatConversationListItem::SectionHeaderRow, "Direct Messages", {}, 0},
                        {ChatConversationListItem::ShowMoreRow, "Direct Messages", {}, 0}});
        // Headers and "show more" rows are enabled but not selectable, so the selection cannot
        // rest on a row without a conversation.
        QCOMPARE(model.flags(model.index(0, 0)), Qt::ItemIsEnabled);
        QCOMPARE(model.flags(model.index(1, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        QCOMPARE(model.flags(model.index(3, 0)), Qt::ItemIsEnabled);
        // The default role of a conversation row gives its uuid, not a title; what is seen comes
        // from the delegate.
        QCOMPARE(model.data(model.index(1, 0)).toString(), QString("conv"));
        QCOMPARE(delegate.sizeHint({}, model.index(0, 0)).height(), 32);
        QCOMPARE(delegate.sizeHint({}, model.index(1, 0)).height(), 74);
        QCOMPARE(delegate.sizeHint({}, model.index(3, 0)).height(), 28);

        // Counts are looked up by the section's title, so the second header gets a badge.
        screen->sectionUnreadCounts = {{"Direct Messages", 12}};
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QImage image = grab(list.viewport());
        // the painted "Mark all read" lies inside its hit rectangle
        const QRect header = list.visualRect(model.index(0, 0));
        // The painted label and the clickable area must agree; this function gives the latter, and
        // the pixels found below are checked against it.
        const QRect mark = ChatConversationDelegate::markAllReadRect(header);
        const QColor accent = KTAppearance::accentColor();
        // Grows to the smallest rectangle around all accent-coloured pixels of the header, the
        // true extent of the painted label.
        QRect ink;
        for (int y = header.top(); y <= header.bottom(); ++y)
            for (int x = header.left(); x <= header.right(); ++x)
                if (near(image.pixelColor(x, y), accent, 30) && image.pixelColor(x, y) != QColor(Qt::white))
                    ink |= QRect(x, y, 1, 1);
        QVERIFY(!ink.isEmpty());
        QVERIFY2(mark.contains(ink), qPrintable(QString("%1,%2 %3x%4").arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
        // the unread badge of 12 is 24 px wide
        const QRect dm = list.visualRect(model.index(2, 0));
        const QColor green = KTAppearance::greenColor();
        QRect badge;
        // The wide tolerance also takes in part of the badge's soft edge; as it may miss the
        // outermost column, 23 px are accepted besides 24.
        for (int y = dm.top(); y <= dm.bottom(); ++y)
            for (int x = dm.left(); x <= dm.right(); ++x)
                if (near(image.pixelColor(x, y), green, 60))
                    badge |= QRect(x, y, 1, 1);
        QVERIFY(badge.width() >= 23 && badge.width() <= 24);
        // The badge hangs on the right margin, 12 px from the row's end.
        QCOMPARE(badge.right(), dm.right() - 12);
    }

    void conversationRowThumbnail()
    {
        RowList rows(screen);
        ChatConversationListModel &model = rows.model;
        QListView &list = rows.list;
        const QString url = "https://h.example.com/p.png";
        ChatConversationPtr c = fixture({msg("a", kAlicePid, "image", url, 0)});
        QPixmap thumb(10, 10);
        // A strong colour that the row's own texts and background are not expected to use, so that
        // a pixel of it means the thumbnail.
        thumb.fill(QColor(255, 0, 255));
        // The row painter looks for the small picture under the "thumb:" key; the full image is
        // not in the cache at all.
        screen->cachePixmapForURL("thumb:" + url, thumb);
        model.setItems({{ChatConversationListItem::ConversationRow, {}, c, 0}});
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QImage image = grab(list.viewport());
        const QRect row = list.visualRect(model.index(0, 0));
        // The point is 16 px into the thumbnail's place, more than the 10 px of the picture
        // itself, so it must have been scaled up. At 34 px in, the next line expects it to have
        // ended.
        QCOMPARE(image.pixelColor(row.x() + 56 + 16, row.y() + 30 + 16), QColor(255, 0, 255));
        QVERIFY(image.pixelColor(row.x() + 56 + 34, row.y() + 30 + 16) != QColor(255, 0, 255));
        // the " Photo" label starts after the thumbnail, with the camera symbol at x + 94
        bool inkAfter = false;
        // Looks for any pixel in the label's strip that differs from an empty spot of the same
        // row, so the test does not depend on font or text colour.
        for (int x = row.x() + 94; x < row.x() + 160 && !inkAfter; ++x)
            for (int y = row.y() + 30; y < row.y() + 44; ++y)
                inkAfter = inkAfter || image.pixelColor(x, y) != image.pixelColor(row.right() - 20, row.y() + 50);
        QVERIFY(inkAfter);
    }

    // The search ignores case: "ab" marks "Ab" at the start of "Abba", while "ba" at the end stays
    // unmarked.
    void highlightRanges()
    {
        QImage image(200, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        QFont font = QApplication::font();
        font.setPixelSize(13);
        drawHighlightedText(&painter, QRect(0, 0, 200, 20), "Abba", "ab", font, Qt::black, 1);
        painter.end();
        int right = -1;
        // A highlighted pixel is high in red and low in blue. White fails on blue and black text
        // on red, so the rightmost match is the end of the mark.
        for (int x = 0; x < 200; ++x)
            for (int y = 0; y < 20; ++y)
                if (image.pixelColor(x, y).blue() < 200 && image.pixelColor(x, y).red() > 200)
                    right = qMax(right, x);
        const int ab = QFontMetrics(font).horizontalAdvance("Ab");
        // The mark must end where "Ab" ends, give or take a pixel or two for rounding and soft
        // edges.
        QVERIFY(right >= ab - 2);
        QVERIFY(right <= ab + 1);
    }

    // ---- widgets, input bar, replies ----

    void keys_data()
    {
        // Both Enter keys send, with Control or the keypad flag as well; Shift and Alt turn them
        // into a line break.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Return") << int(Qt::Key_Return) << 0 << true;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << 0 << true;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
        QTest::newRow("Control+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
        QTest::newRow("Alt+Return") << int(Qt::Key_Return) << int(Qt::AltModifier) << false;
        QTest::newRow("Shift+Enter") << int(Qt::Key_Enter) << int(Qt::ShiftModifier) << false;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, sends);
        ChatInputTextEdit edit;
        QSignalSpy spy(&edit, &ChatInputTextEdit::sendRequested);
        setTextAndMoveCursorToEnd(&edit, "hi");
        QTest::keyClick(&edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(spy.count(), sends ? 1 : 0);
        // Sending leaves the text in the field: the signal is just a request, and emptying the
        // field is up to whoever receives it.
        QCOMPARE(edit.toPlainText(), sends ? QString("hi") : QString("hi\n"));
    }

    void pasteAndDrop_data()
    {
        // Each kind of clipboard content must go one way only: image data to the image signal,
        // local files to the path signal and the rest into the field as plain text.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("images");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("text");
        QTest::newRow("screenshot") << "image" << 1 << QStringList{} << "";
        QTest::newRow("files") << "files" << 0 << QStringList{"/tmp/a.txt", "/tmp/b c.png"} << "";
        QTest::newRow("web link") << "link" << 0 << QStringList{} << "https://example.com/x";
        QTest::newRow("rich text") << "html" << 0 << QStringList{} << "bold words";
    }
    void pasteAndDrop()
    {
        QFETCH(QString, kind);
        QFETCH(int, images);
        QFETCH(QStringList, files);
        QFETCH(QString, text);
        ChatInputTextEdit edit;
        QSignalSpy imageSpy(&edit, &ChatInputTextEdit::pastedImage);
        QSignalSpy fileSpy(&edit, &ChatInputTextEdit::receivedFilePaths);
        // Allocated and not deleted here, because the clipboard takes ownership in setMimeData().
        auto *data = new QMimeData;
        if (kind == "image") {
            QImage shot(8, 6, QImage::Format_RGB32);
            shot.fill(Qt::red);
            data->setImageData(shot);
        } else if (kind == "files") {
            // The web address between the two files has to be left out without stopping the second
            // file from coming through, and the order is kept.
            data->setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.com/skip"),
                           QUrl::fromLocalFile("/tmp/b c.png")});
        } else if (kind == "link") {
            data->setUrls({QUrl("https://example.com/x")});
            data->setText("https://example.com/x");
        } else {
            // Both forms are offered, and the field must take the plain one, so no formatting gets
            // into a message.
            data->setHtml("<b>bold</b> words");
            data->setText("bold words");
        }
        QApplication::clipboard()->setMimeData(data);
        edit.paste();
        QCOMPARE(imageSpy.count(), images);
        if (images) {
            // The signal carries encoded PNG bytes and not an image; decoding them shows that they
            // are complete and of the right size.
            const QImage decoded = QImage::fromData(imageSpy.at(0).at(0).toByteArray(), "PNG");
            QCOMPARE(decoded.size(), QSize(8, 6));
        }
        QCOMPARE(fileSpy.isEmpty() ? QStringList() : fileSpy.at(0).at(0).toStringList(), files);
        // For images and files this is empty, so a paste that was handed on leaves no path or
        // placeholder in the field.
        QCOMPARE(edit.toPlainText(), text);
    }

    void fileDragOnTheField()
    {
        ChatInputTextEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QSignalSpy fileSpy(&edit, &ChatInputTextEdit::receivedFilePaths);
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
        // Sent to the viewport, the part of a text field that receives drags.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit.viewport(), &drop);
        QCOMPARE(fileSpy.count(), 1);
        // A text field would by default insert the file's address; here the drop must end in the
        // signal alone.
        QVERIFY(edit.toPlainText().isEmpty());
    }

    void barGrowsAndShrinks()
    {
        open(fixture({msg("a", kAlicePid, "text", "x", 0)}));
        screen->pageStack->setCurrentWidget(screen->conversationPage);
        // The bar's height follows from the laid-out field, so the page has to be showing first.
        QTRY_VERIFY(screen->inputTextEdit->isVisible());
        QCOMPARE(screen->inputBarHeight, 44);
        setTextAndMoveCursorToEnd(screen->inputTextEdit, "one line");
        QCOMPARE(screen->inputBarHeight, 44);
        setTextAndMoveCursorToEnd(screen->inputTextEdit, "1\n2\n3");
        // Between the two limits the height depends on the font, so a range is checked; the bar
        // widget itself must have followed the stored number.
        const int three = screen->inputBarHeight;
        QVERIFY(three > 44 && three < 120);
        QCOMPARE(screen->inputBar->height(), three);
        QCOMPARE(screen->inputTextEdit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        setTextAndMoveCursorToEnd(screen->inputTextEdit, QString("line\n").repeated(20));
        // Twenty lines hit the upper limit of 120. From there on the text scrolls, so the scroll
        // bar is permitted here and is off below the limit, where it would only take up width.
        QCOMPARE(screen->inputBarHeight, 120);
        QCOMPARE(screen->inputBar->height(), 120);
        QCOMPARE(screen->inputTextEdit->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        // Emptying the field must undo both the height and the scroll bar, not just the height.
        setTextAndMoveCursorToEnd(screen->inputTextEdit, QString());
        QCOMPARE(screen->inputBarHeight, 44);
        QCOMPARE(screen->inputTextEdit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    void sendButtonState_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "" << false;
        // Blanks, line feeds and tabs alone are not a message, although the field is not empty.
        QTest::newRow("blanks") << "  \n \t" << false;
        QTest::newRow("words") << " hi " << true;
    }
    void sendButtonState()
    {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        setTextAndMoveCursorToEnd(screen->inputTextEdit, text);
        // Look and state change together: the blue style belongs to the enabled button, and a
        // disabled one has no style sheet of its own.
        QCOMPARE(screen->sendButton->isEnabled(), enabled);
        if (enabled)
            QCOMPARE(screen->sendButton->styleSheet(),
                     QString("QPushButton { background: #007aff; color: white; border: none; border-radius: 6px; "
                             "font-weight: 500; }QPushButton:pressed { background: %1; }")
                         .arg(QColor(0x00, 0x7A, 0xFF).darker(120).name()));
        else
            QVERIFY(screen->sendButton->styleSheet().isEmpty());
    }

    void focusInputWhileHidden()
    {
        screen->hide();
        // Asking for focus on a hidden screen must do nothing harmful, and in particular not leave
        // the field focused.
        screen->focusInput();
        QVERIFY(!screen->inputTextEdit->hasFocus());
    }

    void tagGeometry()
    {
        // labels whose advance is exactly 50, 60 and 70 px are hard to type; take the widths the font gives
        ChatTagFlowWidget tags;
        QFont f = QApplication::font();
        f.setPixelSize(11);
        const QFontMetrics fm(f);
        const QStringList labels{"Ann", "Bartholomew", "Christopher Columbus"};
        // The first two chips need w0 + 40, a gap of 6 and w1 + 40, together w0 + w1 + 86. The 20
        // px left over cannot hold the gap and a third chip, which has to wrap.
        tags.resize(fm.horizontalAdvance(labels[0]) + fm.horizontalAdvance(labels[1]) + 40 + 46 + 20, 100);
        tags.setTags(labels);
        const auto &t = tags.tags();
        const int w0 = fm.horizontalAdvance(labels[0]);
        const int w1 = fm.horizontalAdvance(labels[1]);
        const int w2 = fm.horizontalAdvance(labels[2]);
        // Both corners are included, so a chip is its label plus 40 px wide and 24 high; the
        // second line starts at 28, after a gap of 4.
        QCOMPARE(t.at(0).chipRect, QRect(QPoint(0, 0), QPoint(w0 + 39, 23)));
        QCOMPARE(t.at(1).chipRect, QRect(QPoint(w0 + 46, 0), QPoint(w0 + 46 + w1 + 39, 23)));
        QCOMPARE(t.at(2).chipRect, QRect(QPoint(0, 28), QPoint(w2 + 39, 51)));
        QCOMPARE(t.at(0).removeRect, QRect(QPoint(w0 + 16, 3), QPoint(w0 + 33, 20)));
        // Two lines take 24 + 4 + 24 = 52, plus 16 of margin, which makes 68. At a width where all
        // chips fit in one line, 24 + 16 = 40 remains.
        QCOMPARE(tags.heightForWidth(tags.width()), 68);
        int removed = -1;
        tags.removeHandler = [&](int i) { removed = i; };
        // Two pixels right of the cross still count, so the area that reacts is a little larger
        // than the rectangle drawn.
        QTest::mouseClick(&tags, Qt::LeftButton, {}, QPoint(t.at(1).removeRect.right() + 2, t.at(1).removeRect.top()));
        QCOMPARE(removed, 1);
        removed = -1;
        // A click on the label itself must not remove the tag; removed was set back to -1 to show
        // that the handler stayed quiet.
        QTest::mouseClick(&tags, Qt::LeftButton, {}, QPoint(t.at(1).chipRect.left() + 12, 12));
        QCOMPARE(removed, -1);
        QCOMPARE(tags.heightForWidth(10000), 40);
    }

    void elidedLabelAndFill()
    {
        ChatElidedLabel label;
        QFont f = QApplication::font();
        f.setPixelSize(12);
        label.setFont(f);
        // The label can shrink to 20 px and show a cut-off text, so a long name cannot force the
        // window wider.
        QCOMPARE(label.minimumSizeHint(), QSize(20, QFontMetrics(f).height() + 2));
        ChatFillWidget fill;
        fill.resize(20, 20);
        // The colours are functions and so are asked for at painting time, which lets them follow
        // a change of appearance. Here both are fully transparent.
        fill.fillColor = [] { return QColor(255, 0, 0, 0); };
        fill.borderColor = [] { return QColor(0, 255, 0, 0); };
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Rendered without the window background, so a pixel that is not transparent afterwards
        // can only come from the widget's own painting.
        fill.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(image.pixelColor(10, 10).alpha(), 0);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    void replySnippets_data()
    {
        QTest::addColumn<QVariantMap>("json");
        QTest::addColumn<QString>("snippet");
        // 130 characters are cut to 120 and an ellipsis, 121 in all.
        QTest::newRow("long text") << msg("a", kAlicePid, "text", QString(130, 'x'), 0)
                                   << QString(120, 'x') + QChar(0x2026);
        // The banner has a single line, so a line feed becomes a blank.
        QTest::newRow("two lines") << msg("a", kAlicePid, "text", "one\ntwo", 0) << "one two";
        QTest::newRow("image") << msg("a", kAlicePid, "image", "https://h.example.com/p.png", 0)
                               << QString::fromUtf8("\U0001F4F7 Photo");
        // A file's own name is preferred; without one the symbol tells a PDF from other files.
        QTest::newRow("named pdf") << msg("a", kAlicePid, "pdf", "", 0, {{"image_name", "r.pdf"}}) << "r.pdf";
        QTest::newRow("pdf") << msg("a", kAlicePid, "pdf", "", 0) << QString::fromUtf8("\U0001F4C4 Attachment");
        QTest::newRow("file") << msg("a", kAlicePid, "zip", "", 0) << QString::fromUtf8("\U0001F4CE Attachment");
    }
    void replySnippets()
    {
        QFETCH(QVariantMap, json);
        QFETCH(QString, snippet);
        QCOMPARE(screen->replySnippet(ChatMessage::fromMap(json)), snippet);
    }

    void replyBanner()
    {
        // The second message has a sender who is not among the participants, so its banner has to
        // fall back to "Unknown".
        ChatConversationPtr c = fixture({msg("a", kAlicePid, "text", "first", 0), msg("b", 999, "image", "https://h.example.com/p.png", 1)});
        open(c);
        screen->replyToMessageWithUUID("nope");
        QVERIFY(!screen->replyTarget);
        // isHidden() asks about the bar's own state and not whether its parents are showing, so
        // the answer does not depend on the page on view.
        QVERIFY(screen->replyBar->isHidden());
        screen->replyToMessageWithUUID("a");
        QCOMPARE(screen->replyTarget, c->messages.at(0));
        QVERIFY(!screen->replyBar->isHidden());
        QCOMPARE(screen->replyLabel->text(), QString("Replying to Alice Archer: first"));
        // A second reply replaces the first without a cancel in between.
        screen->replyToMessageWithUUID("b");
        QCOMPARE(screen->replyLabel->text(), QString::fromUtf8("Replying to Unknown: \U0001F4F7 Photo"));
        screen->cancelReply();
        QVERIFY(!screen->replyTarget);
        QVERIFY(screen->replyBar->isHidden());
        // With no conversation there is no list to search, so even a uuid that was valid a moment
        // ago sets no target.
        screen->selectedConversation.reset();
        screen->replyToMessageWithUUID("a");
        QVERIFY(!screen->replyTarget);
    }
};

QTEST_MAIN(tst_ChatMessages)
#include "tst_chatmessages.moc"
