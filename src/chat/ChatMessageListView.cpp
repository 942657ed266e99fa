/*
 * Lays out a conversation as a column of rows, holds the reader's place while heights change, and
 * turns pointer, tooltip, menu and drop events into controller calls. rebuildLayout gets rows from
 * controller->layoutMessage and keeps old ones that still fit; a long conversation starts with
 * estimates, which idle slices, scrolling and painting replace. After a row's height changes,
 * recomputeRowOffsets and then updateScrollRange must run, because rowTops, contentHeight and the
 * scroll bar are derived from rows. hitTest reads those tops to resolve pointer positions. Text
 * documents sit in a cache shared by painting and link lookup and trimmed around the view.
 */
#include "ChatMessageListView.h"

#include "ChatFillWidget.h"
#include "ChatViewController.h"
#include "KTAppearance.h"
#include "KTSettings.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// Shared by all views in the process: viewportEvent stops showing the long-press tip once this
// reaches 3.
int s_longPressHints = 0;
// Up to this many messages a conversation is measured whole at once.
int s_eagerRowLimit = 300;
// Time one idle slice of measuring may take on the GUI thread.
constexpr qint64 kSliceNanoseconds = 6000000;
int s_liveTextDocuments = 0;

// A message's laid-out text, counted so that tests see how many are alive.
class ChatTextDocument : public QTextDocument
{
public:
    ChatTextDocument() { ++s_liveTextDocuments; }
    ~ChatTextDocument() override { --s_liveTextDocuments; }
};

} // namespace

// Takes effect at the next rebuildLayout, for every view. Negative values count as 0, and with 0
// even a single message is estimated first when laid out afresh.
void ChatMessageListView::setEagerRowLimit(int rows)
{
    s_eagerRowLimit = std::max(0, rows);
}

ChatMessageListView::ChatMessageListView(ChatViewController *controller_, QWidget *parent)
    : QAbstractScrollArea(parent)
    , controller(controller_)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(20);
    // Without tracking, moves arrive only while a button is held, and the hover row and cursor
    // shape would not follow the pointer.
    viewport()->setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    m_measureTimer.setSingleShot(true);
    // An interval of 0 fires when the event loop gets round to it, so pending input is handled
    // between two slices. The timer is single-shot: measureSlice starts it again while estimates
    // remain.
    m_measureTimer.setInterval(0);
    connect(&m_measureTimer, &QTimer::timeout, this, &ChatMessageListView::measureSlice);
    m_documentTrimTimer.setSingleShot(true);
    m_documentTrimTimer.setInterval(0);
    connect(&m_documentTrimTimer, &QTimer::timeout, this, &ChatMessageListView::dropDocumentsAwayFromView);
    pressHighlightTimer.setSingleShot(true);
    // Both press timers start together in mousePressEvent: the row darkens after 200 ms and the
    // long press fires at 500 ms, so a quick click shows no highlight.
    pressHighlightTimer.setInterval(200);
    longPressTimer.setSingleShot(true);
    longPressTimer.setInterval(500);
    connect(&pressHighlightTimer, &QTimer::timeout, this, [this] {
        if (pressedRow >= 0 && !longPressFired) {
            highlightedRow = pressedRow;
            viewport()->update();
        }
    });
    connect(&longPressTimer, &QTimer::timeout, this, [this] {
        if (pressedRow < 0)
            return;
        // The flag outlives the timer: mouseReleaseEvent reads it and skips the click, so holding
        // a link does not open it as well. pressedRow stays set until the release.
        longPressFired = true;
        pressHighlightTimer.stop();
        highlightedRow = -1;
        viewport()->update();
        if (controller)
            controller->pinReactionOverlayForRow(pressedRow);
    });
}

int ChatMessageListView::longPressHintCount()
{
    return s_longPressHints;
}

void ChatMessageListView::resetLongPressHintCountForTesting()
{
    s_longPressHints = 0;
}

int ChatMessageListView::liveTextDocumentCount()
{
    return s_liveTextDocuments;
}

// ---- layout ---------------------------------------------------------------------------------

int ChatMessageListView::layoutWidth() const
{
    // Room for the scroll bar is taken off even while it is hidden, so text does not wrap anew
    // when the bar appears. A width of 420 with a 16-pixel bar gives 404. Below 100, as before the
    // widget has its real size, the page's width or 500 stands in.
    const int w = width() - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
    if (w >= 100)
        return w;
    if (controller && controller->conversationPage && controller->conversationPage->width() >= 100)
        return controller->conversationPage->width();
    return 500;
}

// Messages are compared by address, so a new object in the same place is measured again, while a
// change inside the same object goes unnoticed. For that, call relayoutRow, or dropLayoutCache
// before the next rebuild.
bool ChatMessageListView::canReuseRow(int index, const QList<ChatMessageLayout> &old, const ChatMessage *previousOld,
                                      const QList<QSharedPointer<ChatMessage>> &messages, bool pending) const
{
    if (index >= old.size())
        return false;
    const ChatMessageLayout &row = old.at(index);
    if (row.index != index || row.message.data() != messages.at(index).data() || row.pending != pending)
        return false;
    // A row also depends on the message above it, so an insertion or removal there makes it stale.
    // previousOld is passed in because the caller may already have overwritten that old row; it is
    // compared and not dereferenced.
    if (index > 0 && previousOld != messages.at(index - 1).data())
        return false;
    // Rows still waiting for a picture are measured again, which also asks for the picture again.
    if (row.kind == ChatMessageLayout::ImageLoading)
        return false;
    if (row.kind == ChatMessageLayout::File && !row.mediaUrl.isEmpty() && row.image.isNull())
        return false;
    return true;
}

// Brings rows in line with the selected conversation; without one the list ends up empty. The
// reading position is noted before rows are touched and restored after the new offsets and scroll
// range are known.
void ChatMessageListView::rebuildLayout()
{
    const int w = layoutWidth();
    const ChatConversationPtr conversation = controller ? controller->selectedConversation : ChatConversationPtr();
    const bool dark = ChatColors::isDark();
    const QDate today = QDate::currentDate();
    // One difference among these clears all rows, since each of them applies to the conversation
    // as a whole. When all match, canReuseRow decides row by row.
    const bool reusable = m_reusable && conversation && conversation.data() == m_layoutConversation
        && w == lastLayoutWidth && dark == m_layoutDark && controller->currentUserId == m_layoutUserId
        && conversation->participants.size() == m_layoutParticipants && today == m_layoutDay
        && conversation->displayName(controller->currentUserId) == m_layoutTitle;
    const int n = conversation ? int(conversation->messages.size()) : 0;
    // A long conversation laid out afresh measures what is on screen first and estimates the rest.
    const bool lazy = !reusable && n > s_eagerRowLimit;
    const bool sameConversation = conversation && conversation.data() == m_layoutConversation;
    QScrollBar *bar = verticalScrollBar();
    // Must be read before rows is cleared and the range changes. An empty list or another
    // conversation also counts as being at the end, so a conversation opens on its latest
    // messages.
    const bool pinnedToEnd = rows.isEmpty() || !sameConversation || bar->value() >= bar->maximum();
    const ChatMessage *anchorMessage = nullptr;
    int anchorOffset = 0;
    if (lazy && !pinnedToEnd && !rowTops.isEmpty()) {
        const int top = bar->value();
        const int r = rowAtContentY(top);
        anchorMessage = rows.at(r).message.data();
        // Zero or negative: a row starting at 480 with the view at 500 gives -20. If its top later
        // becomes 700, the bar is set to 720 and the same part of the row is at the top.
        anchorOffset = rowTops.at(r) - top;
    }
    if (!reusable)
        rows.clear();
    lastLayoutWidth = w;
    // Rows are replaced in place, so the rows of unchanged messages are neither measured nor moved.
    const ChatMessage *previousOld = nullptr;
    // Growing at least twofold keeps a conversation that gains one message at a time from moving
    // its rows on each rebuild: with a capacity of 100, the 101st message reserves 200.
    if (rows.capacity() < n)
        rows.reserve(std::max<qsizetype>(n, rows.capacity() * 2));
    for (int i = 0; i < n; ++i) {
        const ChatMessagePtr &message = conversation->messages.at(i);
        const bool pending = controller->unconfirmedMessageUuids.contains(message->uuid);
        if (i < rows.size()) {
            // Taken before the row is replaced, since the next row's check needs the message that
            // stood here before.
            const ChatMessage *oldMessage = rows.at(i).message.data();
            if (!canReuseRow(i, rows, previousOld, conversation->messages, pending))
                rows[i] = controller->layoutMessage(i, w);
            previousOld = oldMessage;
        } else {
            // A lazy pass has cleared rows first, so all its rows come through here as estimates.
            rows.append(lazy ? estimatedRow(i, message, pending) : controller->layoutMessage(i, w));
        }
    }
    if (rows.size() > n)
        rows.resize(n);
    // Counted afresh because kept rows may still be estimates from an earlier pass.
    m_unmeasured = int(std::count_if(rows.cbegin(), rows.cend(), [](const ChatMessageLayout &r) { return !r.measured; }));
    m_layoutConversation = conversation.data();
    m_layoutUserId = controller ? controller->currentUserId : 0;
    m_layoutDark = dark;
    m_layoutParticipants = conversation ? int(conversation->participants.size()) : 0;
    m_layoutDay = today;
    m_layoutTitle = conversation ? conversation->displayName(controller->currentUserId) : QString();
    m_reusable = true;

    if (hoveredRow >= n)
        hoveredRow = -1;
    // An index may now belong to another message, so a press under way is dropped; otherwise the
    // long press could open on the wrong row.
    pressHighlightTimer.stop();
    longPressTimer.stop();
    pressedRow = -1;
    if (highlightedRow >= 0)
        highlightedRow = -1;
    if (lazy) {
        int anchor = n - 1;
        if (anchorMessage) {
            for (int i = 0; i < n; ++i) {
                if (rows.at(i).message.data() == anchorMessage) {
                    anchor = i;
                    break;
                }
            }
        }
        // Needs row heights but no offsets, so it can run before recomputeRowOffsets, which then
        // covers estimates and measured rows in one go.
        measureAround(anchor, anchorMessage != nullptr);
    }
    // Offsets, range and value must be set in this order: the range comes from contentHeight, and
    // the bar clamps a value that lies beyond its range.
    recomputeRowOffsets();
    updateScrollRange();
    if (lazy) {
        if (anchorMessage) {
            for (int i = 0; i < n; ++i) {
                if (rows.at(i).message.data() == anchorMessage) {
                    bar->setValue(rowTops.at(i) - anchorOffset);
                    break;
                }
            }
        } else {
            bar->setValue(bar->maximum());
        }
    }
    if (m_unmeasured > 0)
        m_measureTimer.start();
    m_documentTrimTimer.start();
    viewport()->update();
}

ChatMessageLayout ChatMessageListView::estimatedRow(int index, const QSharedPointer<ChatMessage> &message,
                                                    bool pending) const
{
    // Copied from one made once: a new layout would make its empty pictures anew, which is most
    // of the cost of estimating a long conversation.
    static const ChatMessageLayout prototype;
    ChatMessageLayout row = prototype;
    row.index = index;
    row.message = message;
    row.uuid = message ? message->uuid : QString();
    row.pending = pending;
    row.measured = false;
    // The average of the rows measured so far keeps the scroll bar near its final size: 900 pixels
    // over 12 rows gives 75. Before the first measurement 60 is used.
    row.height = m_measuredCount > 0 ? int(m_measuredHeightSum / m_measuredCount) : 60;
    return row;
}

// Replaces an estimate by the real row and returns true only then. rowTops is left out of date on
// purpose, so that a batch of rows costs one recomputation; the caller has to do it.
// lastLayoutWidth gives these rows the same width as those of the last rebuild.
bool ChatMessageListView::measureRow(int index)
{
    if (index < 0 || index >= rows.size() || rows.at(index).measured || !controller)
        return false;
    rows[index] = controller->layoutMessage(index, lastLayoutWidth);
    --m_unmeasured;
    m_measuredHeightSum += rows.at(index).height;
    ++m_measuredCount;
    return true;
}

// Measures the rows that will be on screen around an anchor row: those above it (the end of the
// conversation is shown at the bottom), or those from it down when it is the top of the view.
void ChatMessageListView::measureAround(int anchor, bool downwards)
{
    // Two screens' worth, and at least 400 pixels when the viewport is still tiny. A viewport 600
    // high asks for 1200, and rows measured earlier count towards it.
    const int want = 2 * std::max(viewport()->height(), 200);
    int covered = 0;
    if (downwards) {
        for (int i = anchor; i < rows.size() && covered < want; ++i) {
            measureRow(i);
            covered += rows.at(i).height;
        }
        covered = 0;
        // One more screen above the anchor, so that a short scroll upwards meets real heights.
        for (int i = anchor - 1; i >= 0 && covered < want / 2; --i) {
            measureRow(i);
            covered += rows.at(i).height;
        }
        return;
    }
    for (int i = anchor; i >= 0 && covered < want; --i) {
        measureRow(i);
        covered += rows.at(i).height;
    }
}

// Heights that change above the view would move what the user reads: the row at the top of the
// view keeps its place on screen, and a view at the very end stays at the end.
void ChatMessageListView::keepAnchorWhile(const std::function<void()> &measure)
{
    QScrollBar *bar = verticalScrollBar();
    const int value = bar->value();
    // Read before measuring, because new heights move the maximum and the comparison would then
    // fail. A conversation shorter than the view has a maximum of 0 and counts as at the end.
    const bool atEnd = value >= bar->maximum();
    const int anchor = rowTops.isEmpty() ? -1 : rowAtContentY(value);
    // If the top row starts at 300 and the view at 320, the offset is -20. When rows above grow by
    // 50, the row starts at 350 and the bar goes to 370.
    const int offset = anchor >= 0 ? rowTops.at(anchor) - value : 0;
    measure();
    recomputeRowOffsets();
    updateScrollRange();
    if (atEnd)
        bar->setValue(bar->maximum());
    else if (anchor >= 0 && anchor < rowTops.size())
        bar->setValue(rowTops.at(anchor) - offset);
}

void ChatMessageListView::measureSlice()
{
    if (m_unmeasured <= 0 || rows.isEmpty())
        return;
    QElapsedTimer slice;
    slice.start();
    // Offsets are recomputed once after the whole slice, not after each row.
    keepAnchorWhile([this, &slice] {
        // Nearest the end first: that is where a conversation opens.
        for (int pass = 0; pass < 2 && m_unmeasured > 0; ++pass) {
            // The cursor keeps its place between slices and wraps to the last row. With 1000 rows
            // and the cursor at 400, the first pass goes from 400 down to 0 and the second from
            // 999, so rows below the old position are reached too.
            if (m_measureCursor < 0 || m_measureCursor >= rows.size())
                m_measureCursor = int(rows.size()) - 1;
            for (; m_measureCursor >= 0 && m_unmeasured > 0; --m_measureCursor) {
                // Time is checked after a row has been measured, so each slice makes progress even
                // if one row takes longer than the limit. The return leaves just the lambda: the
                // anchor is still restored and the timer started again.
                if (measureRow(m_measureCursor) && slice.nsecsElapsed() > kSliceNanoseconds)
                    return;
            }
        }
    });
    if (m_unmeasured > 0)
        m_measureTimer.start();
}

// Does the remaining work at once with no time limit, for callers that need real heights
// everywhere. The idle timer then has nothing left to do.
void ChatMessageListView::measureAllRows()
{
    if (m_unmeasured <= 0)
        return;
    keepAnchorWhile([this] {
        for (int i = int(rows.size()) - 1; i >= 0 && m_unmeasured > 0; --i)
            measureRow(i);
    });
    m_measureTimer.stop();
    viewport()->update();
}

// Rows that are about to be painted are measured first. They lie in or below the view's top, so
// nothing above them moves.
void ChatMessageListView::measureVisibleRows()
{
    // Rows that turn out lower than estimated let further estimates move into view, so the check
    // is repeated, at most four times. It ends early once a pass measures nothing.
    for (int pass = 0; pass < 4 && m_unmeasured > 0 && !rows.isEmpty(); ++pass) {
        const int v = std::max(0, verticalScrollBar()->value());
        bool any = false;
        // measureRow stands left of the || so that it runs for each row; the other way round, the
        // first success would skip the rest.
        for (int i = rowAtContentY(v); i < rows.size() && rowTops.at(i) < v + viewport()->height(); ++i)
            any = measureRow(i) || any;
        if (!any)
            return;
        // Offsets go first: a range that shrinks can move the bar, which calls scrollContentsBy at
        // once, and that reads rowTops.
        recomputeRowOffsets();
        updateScrollRange();
    }
}

// Measures one row again even where canReuseRow would keep it, for instance after its message
// changed in place. Later rows get new tops but are not measured. An index out of range is
// ignored.
void ChatMessageListView::relayoutRow(int row)
{
    if (row < 0 || row >= rows.size() || !controller)
        return;
    rows[row] = controller->layoutMessage(row, layoutWidth());
    recomputeRowOffsets();
    updateScrollRange();
    viewport()->update();
}

// Heights of 60, 90 and 40 give tops 0, 60 and 150 and a contentHeight of 190. rowAtContentY
// relies on this ascending order.
void ChatMessageListView::recomputeRowOffsets()
{
    rowTops.resize(rows.size());
    int y = 0;
    for (int i = 0; i < rows.size(); ++i) {
        rowTops[i] = y;
        y += rows.at(i).height;
    }
    contentHeight = y;
}

void ChatMessageListView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // The maximum is what does not fit: content of 1200 in a viewport of 500 scrolls to 700, while
    // 190 gives 0 and no scrolling.
    bar->setRange(0, std::max(0, contentHeight - viewport()->height()));
}

void ChatMessageListView::scrollToEnd()
{
    updateScrollRange();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Up to 59 pixels may be hidden below. With content of 1200 and a viewport of 500, a scroll value
// of 650 leaves 50 and counts as near; 640 leaves 60 and does not.
bool ChatMessageListView::isNearBottom() const
{
    if (rows.isEmpty())
        return true;
    return contentHeight - (verticalScrollBar()->value() + viewport()->height()) <= 59;
}

// The rows themselves stay, so the list can still be painted; the next rebuildLayout sees
// m_reusable unset and lays them all out anew.
void ChatMessageListView::dropLayoutCache()
{
    documentCache.clear();
    m_reusable = false;
}

// The pointer refers into rows, so it must not be kept across a rebuild or any measuring. An index
// out of range gives null.
const ChatMessageLayout *ChatMessageListView::layoutAt(int row) const
{
    return row >= 0 && row < rows.size() ? &rows.at(row) : nullptr;
}

QRect ChatMessageListView::bubbleRectInViewport(int row) const
{
    if (row < 0 || row >= rows.size())
        return QRect();
    return rows.at(row).bubbleRect.translated(0, rowTops.at(row) - verticalScrollBar()->value());
}

// ---- text documents -------------------------------------------------------------------------

QSharedPointer<QTextDocument> ChatMessageListView::textDocumentForMessage(const QSharedPointer<ChatMessage> &message,
                                                                          const QString &text, int width,
                                                                          bool outgoing) const
{
    const bool dark = ChatColors::isDark();
    // Wrapping depends on the width, and the colours on theme and side, so all of them belong to
    // the key. The text is compared separately: an edited message replaces its entry rather than
    // adding one.
    const DocumentKey key{message.data(), width, dark, outgoing};
    const auto found = documentCache.constFind(key);
    if (found != documentCache.cend() && found->text == text)
        return found->document;

    QSharedPointer<QTextDocument> document = QSharedPointer<ChatTextDocument>::create();
    const QFont font = chatFont(13, 400);
    document->setDefaultFont(font);
    // Qt's default margin would shift the text away from textOrigin, which painting and link
    // lookup both count from.
    document->setDocumentMargin(0);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    // The floor of 10 matters for narrow rows: a width of 3 would give -1, which QTextDocument
    // takes as no wrapping at all.
    document->setTextWidth(std::max(10, width - 4));

    QTextCharFormat base;
    base.setFont(font);
    base.setForeground(outgoing ? QColor(255, 255, 255) : dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217));
    QTextCursor cursor(document.data());
    cursor.insertText(text, base);

    const QColor linkColor = outgoing ? QColor(255, 255, 255) : dark ? QColor(0x41, 0x9C, 0xFF) : QColor(0x00, 0x68, 0xDA);
    for (const ChatLinkSpan &span : chatLinkSpans(text)) {
        QTextCursor select(document.data());
        select.setPosition(span.start);
        select.setPosition(span.start + span.length, QTextCursor::KeepAnchor);
        QTextCharFormat link = base;
        link.setAnchor(true);
        // hitTest gets this address back through anchorAt, which is how a click on the span
        // becomes a link.
        link.setAnchorHref(span.href);
        link.setFontUnderline(true);
        link.setForeground(linkColor);
        select.setCharFormat(link);
    }
    // Callers hold shared pointers, so a document in use survives the clearing.
    if (documentCache.size() > 600)
        documentCache.clear();
    documentCache.insert(key, DocumentEntry{text, document});
    // Trimming is put off to the event loop, because a document can be requested before its row is
    // in place and would be dropped at once. A timer already running is left alone.
    if (!m_documentTrimTimer.isActive())
        m_documentTrimTimer.start();
    return document;
}

QSharedPointer<QTextDocument> ChatMessageListView::rowTextDocument(const ChatMessageLayout &row) const
{
    // Callers must expect null: for other kinds of row, and for a text row without a width or a
    // message.
    if (row.kind != ChatMessageLayout::Text || row.textWidth <= 0 || !row.message)
        return {};
    return textDocumentForMessage(row.message, row.text, row.textWidth, row.outgoing);
}

// A laid-out document is ~15 kB: only the rows on screen and a screen's height above and below keep
// theirs, so that small scrolls and the pointer reuse them. The others are made again when shown.
void ChatMessageListView::dropDocumentsAwayFromView() const
{
    // Painting calls this directly, which makes a pending timer run pointless.
    m_documentTrimTimer.stop();
    if (documentCache.isEmpty())
        return;
    QSet<DocumentKey> near;
    if (!rows.isEmpty() && rowTops.size() == rows.size()) {
        const int h = std::max(1, viewport()->height());
        const int v = verticalScrollBar()->value();
        const bool dark = ChatColors::isDark();
        // With the view at 1000 and 600 high, this covers rows from the one at 400 to the last
        // that starts before 2200.
        for (int i = rowAtContentY(std::max(0, v - h)); i < rows.size() && rowTops.at(i) < v + 2 * h; ++i) {
            const ChatMessageLayout &row = rows.at(i);
            // Must be built from the same four values as in textDocumentForMessage, or documents
            // in use would be dropped. Entries for an old width or theme find no match here and
            // go.
            if (row.kind == ChatMessageLayout::Text && row.textWidth > 0)
                near.insert(DocumentKey{row.message.data(), row.textWidth, dark, row.outgoing});
        }
    }
    // erase returns the next entry, so the iterator is advanced by hand only when an entry is
    // kept.
    for (auto it = documentCache.begin(); it != documentCache.end();) {
        if (near.contains(it.key()))
            ++it;
        else
            it = documentCache.erase(it);
    }
}

// ---- hit testing ----------------------------------------------------------------------------

int ChatMessageListView::rowAtContentY(int y) const
{
    // Finds the first top beyond y and steps back one. For tops 0, 60 and 150, y 59 is row 0, y 60
    // is row 1 and y 1000 is row 2; a negative y gives 0. So does an empty list, which is why
    // callers check for rows first.
    const auto it = std::upper_bound(rowTops.cbegin(), rowTops.cend(), y);
    return std::max(0, int(it - rowTops.cbegin()) - 1);
}

// Turns a viewport point into a row, a kind of target and its text, such as a link address, a
// media address or an emoji. Points above or below the content get no row.
ChatMessageHit ChatMessageListView::hitTest(const QPoint &point) const
{
    ChatMessageHit hit;
    const int y = verticalScrollBar()->value() + point.y();
    if (rows.isEmpty() || y < 0 || y >= contentHeight) {
        hit.type = ChatMessageHit::Outside;
        return hit;
    }
    hit.row = rowAtContentY(y);
    const ChatMessageLayout &row = rows.at(hit.row);
    const QPoint q(point.x(), y - rowTops.at(hit.row));
    // Chips are tested before the bubble, so they win where the two overlap and still react where
    // they lie outside it.
    for (const ChatReactionChip &chip : row.reactions) {
        if (chip.rect.contains(q)) {
            hit.type = ChatMessageHit::Reaction;
            hit.text = chip.emoji;
            return hit;
        }
    }
    // The row stays set although the type is Outside: hovering and the context menu work beside a
    // bubble, while presses there are not followed.
    if (!row.bubbleRect.contains(q)) {
        hit.type = ChatMessageHit::Outside;
        return hit;
    }
    switch (row.kind) {
    case ChatMessageLayout::Text: {
        hit.type = ChatMessageHit::Bubble;
        // The same cached document and origin as in painting, so a link reacts exactly where it is
        // drawn.
        if (const QSharedPointer<QTextDocument> document = rowTextDocument(row)) {
            const QString anchor = document->documentLayout()->anchorAt(QPointF(q - row.textOrigin));
            if (!anchor.isEmpty()) {
                hit.type = ChatMessageHit::Link;
                hit.text = anchor;
            }
        }
        break;
    }
    case ChatMessageLayout::Image:
        hit.type = ChatMessageHit::Image;
        hit.text = row.mediaUrl;
        break;
    case ChatMessageLayout::ImageLoading:
        hit.type = ChatMessageHit::Bubble;
        break;
    case ChatMessageLayout::File:
        hit.type = ChatMessageHit::File;
        hit.text = row.mediaUrl;
        break;
    case ChatMessageLayout::LinkPreview:
        hit.type = ChatMessageHit::LinkPreview;
        hit.text = row.linkUrl;
        break;
    case ChatMessageLayout::Action:
        // The whole bubble acts as the button once there is a button text, and the hit carries the
        // message's uuid instead of an address.
        if (!row.actionButtonText.isEmpty()) {
            hit.type = ChatMessageHit::ActionButton;
            hit.text = row.uuid;
        } else {
            hit.type = ChatMessageHit::Bubble;
        }
        break;
    default:
        hit.type = ChatMessageHit::None;
    }
    return hit;
}

// ---- pointer --------------------------------------------------------------------------------

bool ChatMessageListView::hoverAffordance() const
{
    // Read at each call, so a changed setting works at once. In hover mode the overlay follows the
    // pointer, and long presses and their tips are off.
    return KTSettings::stringValue(QStringLiteral("KTChatMessageAffordance")) == QLatin1String("hover");
}

// Leaves longPressFired alone; the press and release handlers reset it themselves.
void ChatMessageListView::cancelPress()
{
    pressHighlightTimer.stop();
    longPressTimer.stop();
    pressedRow = -1;
    if (highlightedRow >= 0) {
        highlightedRow = -1;
        viewport()->update();
    }
}

void ChatMessageListView::mousePressEvent(QMouseEvent *event)
{
    longPressFired = false;
    cancelPress();
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const ChatMessageHit hit = hitTest(pos);
    // Holding works on the bubble itself: reaction chips keep their plain click, and a row without
    // a uuid has no message the overlay could refer to.
    if (hit.row >= 0 && hit.type != ChatMessageHit::Outside && hit.type != ChatMessageHit::Reaction
        && !hoverAffordance() && !rows.at(hit.row).uuid.isEmpty()) {
        pressedRow = hit.row;
        pressPosition = pos;
        pressHighlightTimer.start();
        longPressTimer.start();
    }
    event->accept();
}

void ChatMessageListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    // Kept aside before the reset, since the release that ends a long press must not count as a
    // click too.
    const bool fired = longPressFired;
    longPressFired = false;
    cancelPress();
    if (fired || !controller)
        return;
    const ChatMessageHit hit = hitTest(event->position().toPoint());
    // Clicks act on what lies under the pointer at release. Pictures and files do nothing here, as
    // they open on a double click.
    switch (hit.type) {
    case ChatMessageHit::None:
    case ChatMessageHit::Outside:
        controller->returnFocusToInput();
        break;
    case ChatMessageHit::Link:
    case ChatMessageHit::LinkPreview:
        controller->openLink(hit.text);
        break;
    case ChatMessageHit::ActionButton:
        controller->handleActionClick(hit.text);
        break;
    case ChatMessageHit::Reaction:
        if (!rows.at(hit.row).uuid.isEmpty() && !hit.text.isEmpty())
            controller->toggleReaction(rows.at(hit.row).uuid, hit.text);
        break;
    default:
        break;
    }
}

void ChatMessageListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    cancelPress();
    if (event->button() != Qt::LeftButton || !controller)
        return;
    const ChatMessageHit hit = hitTest(event->position().toPoint());
    // The text is the row's mediaUrl; while it is empty there is nothing to open.
    if ((hit.type == ChatMessageHit::Image || hit.type == ChatMessageHit::File) && !hit.text.isEmpty())
        controller->imageClicked(hit.text);
}

void ChatMessageListView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (pressedRow >= 0 && !longPressFired) {
        const QPoint d = pos - pressPosition;
        // Small tremors are tolerated: a move of 3 by 2 pixels is about 3.6 and keeps the press, 4
        // by 1 is about 4.1 and cancels it.
        if (std::hypot(d.x(), d.y()) > 4.0)
            cancelPress();
    }
    const ChatMessageHit hit = hitTest(pos);
    hoverRow(hit.row);
    const bool pointing = hit.type == ChatMessageHit::Link || hit.type == ChatMessageHit::LinkPreview
        || hit.type == ChatMessageHit::ActionButton || hit.type == ChatMessageHit::Reaction;
    viewport()->setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ChatMessageListView::hoverRow(int row)
{
    if (row == hoveredRow)
        return;
    // Stored in either mode, and before the overlay is touched, so moves within one row cause no
    // further calls.
    hoveredRow = row;
    if (!hoverAffordance() || !controller)
        return;
    if (row >= 0 && row < rows.size() && !rows.at(row).uuid.isEmpty()) {
        QRect bubble = bubbleRectInViewport(row);
        // mapTo requires conversationPage to be an ancestor of the viewport.
        if (controller->conversationPage)
            bubble.moveTopLeft(viewport()->mapTo(controller->conversationPage, bubble.topLeft()));
        controller->showReactionOverlay(rows.at(row).uuid, rows.at(row).interactive, rows.at(row).outgoing, bubble);
    } else {
        controller->messageHoverEnded();
    }
}

void ChatMessageListView::leaveEvent(QEvent *event)
{
    if (hoveredRow >= 0) {
        // Forgetting the row makes a return to the same one count as a change, so the overlay
        // shows again.
        hoveredRow = -1;
        if (hoverAffordance() && controller)
            controller->messageHoverEnded();
    }
    QAbstractScrollArea::leaveEvent(event);
}

void ChatMessageListView::contextMenuEvent(QContextMenuEvent *event)
{
    cancelPress();
    const ChatMessageHit hit = hitTest(event->pos());
    if (hit.row < 0 || !controller)
        return;
    const ChatMessageLayout &row = rows.at(hit.row);
    QString download;
    QString copy;
    if (hit.type == ChatMessageHit::Image || hit.type == ChatMessageHit::File)
        download = hit.text;
    // Beside the bubble the menu still opens for the row, but with nothing to copy or download.
    if (hit.type == ChatMessageHit::None || hit.type == ChatMessageHit::Outside) {
        if (row.uuid.isEmpty())
            return;
    } else if (row.kind == ChatMessageLayout::Text) {
        // On a link its address is copied, elsewhere in the bubble the whole text.
        copy = hit.type == ChatMessageHit::Link ? hit.text : row.text;
    } else if (row.kind == ChatMessageLayout::LinkPreview) {
        copy = row.linkUrl;
    }
    controller->showMessageContextMenu(hit.row, download, copy, event->globalPos());
}

// Only tooltips are handled here. The base class must get the other events, since it passes them
// on to the mouse, drag and resize handlers.
bool ChatMessageListView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const ChatMessageHit hit = hitTest(help->pos());
    if (hit.type == ChatMessageHit::Reaction) {
        // The hit carries just the emoji, so the chip is looked up again for its names.
        for (const ChatReactionChip &chip : rows.at(hit.row).reactions) {
            if (chip.emoji == hit.text) {
                // Names come from the service: escaped inside a rich-text tip, so they show as typed.
                QToolTip::showText(help->globalPos(),
                                   QStringLiteral("<qt>%1</qt>").arg(chip.reactors.toHtmlEscaped()), viewport());
                return true;
            }
        }
    }
    if (hit.row >= 0 && hit.type != ChatMessageHit::Outside && !hoverAffordance() && !rows.at(hit.row).uuid.isEmpty()
        && s_longPressHints < 3) {
        ++s_longPressHints;
        QToolTip::showText(help->globalPos(),
                           rows.at(hit.row).interactive ? QStringLiteral("Long press to reply or react")
                                                        : QStringLiteral("Long press to reply"),
                           viewport());
        return true;
    }
    // A tip left from another spot is taken down when there is nothing to show here.
    QToolTip::hideText();
    event->ignore();
    return true;
}

void ChatMessageListView::resizeEvent(QResizeEvent *event)
{
    // Read before the relayout, which changes heights and range and would make a view at the end
    // look scrolled up.
    const bool nearBottom = isNearBottom();
    QAbstractScrollArea::resizeEvent(event);
    // A change of one pixel, or of the height alone, keeps the measured rows and adjusts just the
    // range.
    if (std::abs(layoutWidth() - lastLayoutWidth) >= 2)
        rebuildLayout();
    else
        updateScrollRange();
    if (nearBottom && !rows.isEmpty())
        scrollToEnd();
}

// The distances are not needed: painting reads the bar's value itself. Rows coming into view are
// measured first, so that they appear at their real height.
void ChatMessageListView::scrollContentsBy(int, int)
{
    measureVisibleRows();
    viewport()->update();
}

// ---- drag and drop --------------------------------------------------------------------------

bool ChatMessageListView::canAcceptDrop(const QMimeData *data) const
{
    if (!controller || !controller->selectedConversation || !data)
        return false;
    // One local file among the addresses is enough. With web addresses alone, the data can still
    // be accepted for the picture it carries.
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        if (std::any_of(urls.cbegin(), urls.cend(), [](const QUrl &url) { return url.isLocalFile(); }))
            return true;
    }
    return data->hasImage();
}

void ChatMessageListView::acceptDrag(QDropEvent *event)
{
    // A true result implies a controller, so it is not checked again before the overlay call.
    if (canAcceptDrop(event->mimeData())) {
        controller->showDropOverlay();
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void ChatMessageListView::dragEnterEvent(QDragEnterEvent *event)
{
    acceptDrag(event);
}

void ChatMessageListView::dragMoveEvent(QDragMoveEvent *event)
{
    acceptDrag(event);
}

void ChatMessageListView::dragLeaveEvent(QDragLeaveEvent *event)
{
    QAbstractScrollArea::dragLeaveEvent(event);
}

void ChatMessageListView::dropEvent(QDropEvent *event)
{
    // The overlay goes away whether or not the drop is taken.
    if (controller)
        controller->hideDropOverlay();
    // The order matters: canAcceptDrop also guards against a missing controller, and the drop is
    // accepted only if the controller reports that it handled the data.
    if (canAcceptDrop(event->mimeData()) && controller->handleDroppedMimeData(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}
