/*
 * Shows the call log in a list and turns presses and menu choices into signals for others to act
 * on. Records flow from the manager through reloadData into the model, while layoutForRecord works
 * out the texts and places of a row for painting and for the floating hover buttons alike. Laying
 * out a row may queue a contact lookup, whose answer goes into m_matchCache and causes a repaint.
 * Summaries are kept by call uuid and make row heights differ, so a change to them or to the width
 * has to pass through relayoutRows.
 */
#include "CallHistoryViewController.h"

#include "CallHistoryListModel.h"
#include "CallHistoryManager.h"
#include "CallHistoryRowDelegate.h"
#include "CallHistoryScrollBar.h"
#include "ContactManager.h"
#include "KTAppearance.h"
#include "KTDesktop.h"
#include "KTPhoneKit.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTSettings.h"
#include "KTShellTheme.h"
#include "KTSymbolButton.h"
#include "KTTextLine.h"

#include <QCursor>
#include <algorithm>
#include <limits>
#include <utility>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Saving and restoring share this key; a changed key no longer finds frames stored before.
const QString kFrameKey = QStringLiteral("CallHistoryWindowFrame");

void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[CallHistoryViewController] " << text;
}

// Distances of each element's top edge above the bottom of the row's base part.
struct Offsets
{
    int icon, name, number, dot, button;
};
// With a compact base part 40 px high, the name's top lies at 40 - 34 = 6 and the number's at 40 -
// 18 = 22.
constexpr Offsets kNormal{47, 60, 34, 37, 50};
constexpr Offsets kCompact{26, 34, 18, 22, 34};
} // namespace

CallHistoryViewController::CallHistoryViewController(QWidget *parent)
    : QWidget(parent)
{
    resize(500, 600);
    // Comes before the connections below, whose handlers use the list and the model made here.
    setupUI();
    setUpLoadState();
    connect(CallHistoryManager::instance(), &CallHistoryManager::didUpdate, this, &CallHistoryViewController::reloadData);
    // Rows take their colours when painted; the hover buttons carry a fixed green and are made anew.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this](bool) {
        dropHoverButtons();
        m_listView->viewport()->update();
        // Dropping the buttons leaves the hovered row unchanged, so it takes this call, which
        // places buttons even for the same row, to bring them back.
        hoverAtCursor();
    });
}

void CallHistoryViewController::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_headerBar = new QWidget(this);
    m_headerBar->setFixedHeight(40);
    auto *header = new QHBoxLayout(m_headerBar);
    header->setContentsMargins(16, 0, 16, 0);
    m_titleLabel = new QLabel(QStringLiteral("Call History"), m_headerBar);
    m_titleLabel->setFont(KTPhoneKit::font(16, 600));
    header->addWidget(m_titleLabel);
    header->addStretch(1);
    m_refreshButton = KTPhoneKit::makeSymbolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"), QColor(),
                                                   m_headerBar, 14);
    connect(m_refreshButton, &QToolButton::clicked, this, &CallHistoryViewController::refreshButtonPressed);
    header->addWidget(m_refreshButton);
    layout->addWidget(m_headerBar);

    auto *border = new QFrame(this);
    border->setFrameShape(QFrame::HLine);
    border->setFrameShadow(QFrame::Sunken);
    border->setObjectName(QStringLiteral("headerBorder"));
    layout->addWidget(border);

    m_model = new CallHistoryListModel(this, this);
    m_listView = new QListView(this);
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Replaces the list's own bar, which Qt deletes. The valueChanged connection further down must
    // come after this, or it would be made to the deleted bar.
    m_listView->setVerticalScrollBar(new CallHistoryScrollBar(Qt::Vertical, m_listView));
    m_listView->setUniformItemSizes(true);
    m_listView->setSpacing(0);
    m_listView->setMouseTracking(true);
    m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listView->setModel(m_model);
    m_listView->setItemDelegate(new CallHistoryRowDelegate(this, m_listView));
    // Mouse events of an item view arrive at its viewport, so the filter sits there and not on the
    // list.
    m_listView->viewport()->installEventFilter(this);
    // Scrolling moves rows under a resting pointer without any mouse event, so the hovered row is
    // looked up again.
    connect(m_listView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { hoverAtCursor(); });

    m_emptyLabel = new QLabel(QStringLiteral("No Call History"), this);
    m_emptyLabel->setFont(KTPhoneKit::font(16, 500));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setTextFormat(Qt::PlainText);

    m_pageStack = new QStackedWidget(this);
    // The order matters: reloadData selects page 0 for the list and page 1 for the empty label.
    m_pageStack->addWidget(m_listView);
    m_pageStack->addWidget(m_emptyLabel);
    layout->addWidget(m_pageStack, 1);

    m_headerBar->setVisible(!m_headerHidden);
    border->setVisible(!m_headerHidden);
}

void CallHistoryViewController::loadCallHistory()
{
    logLine(QStringLiteral("Loading call history"));
    loadStarted();
    CallHistoryManager::instance()->fetchHistory(this, [this](const QString &error) {
        if (!error.isEmpty())
            logLine(QStringLiteral("Error loading call history: ") + error);
        // Runs after an error too, so the list shows whatever history the manager holds before the
        // load is reported as finished.
        reloadData();
        loadFinished(error);
    });
}

void CallHistoryViewController::refreshButtonPressed()
{
    logLine(QStringLiteral("Refresh clicked"));
    loadCallHistory();
}

void CallHistoryViewController::scheduleReload()
{
    // Further requests before the event loop turns join the one already queued, so a burst of them
    // costs one reload.
    if (m_reloadQueued)
        return;
    m_reloadQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_reloadQueued = false;
        reloadData();
    });
}

void CallHistoryViewController::reloadData()
{
    // An update that arrives while the model is being changed is put off to the next turn of the
    // event loop, since a nested change would work on a half-updated list.
    if (m_rebuilding) {
        scheduleReload();
        return;
    }
    m_rebuilding = true;
    CallHistoryManager *manager = CallHistoryManager::instance();
    // Not kept beyond this: the manager's list stays unshared, so a new call is inserted into it
    // without copying the log.
    const QList<CallHistoryPtr> records = manager->history();
    // The change after the one shown, when it only inserted a call, is applied as that row.
    const quint64 revision = manager->revision();
    // With revision 7 shown and 8 at the manager, the manager is asked which row 8 inserted. At
    // revision 9 a step was missed, and with 0 nothing has been shown yet; both give -1 and the
    // whole list is handed over.
    const int insertedRow = m_shownRevision != 0 && revision == m_shownRevision + 1 ? manager->insertedRow(revision) : -1;
    m_shownRevision = revision;
    // Read before the model changes, because inserting or replacing rows can move the scroll bar.
    const int scroll = m_listView->verticalScrollBar()->value();
    const int changes = insertedRow >= 0 ? m_model->insertRecord(insertedRow, records) : m_model->setRecords(records);
    // When the model reports no change, layout, scroll position and hover stay untouched.
    // Otherwise rows of differing height are placed first, so that the old scroll value is set
    // against the new range.
    if (changes > 0) {
        if (!m_summaries.isEmpty())
            relayoutRows();
        m_listView->verticalScrollBar()->setValue(scroll);
        hoverAtCursor();
    }
    m_pageStack->setCurrentIndex(records.isEmpty() ? 1 : 0);
    m_rebuilding = false;
}

const QList<CallHistoryPtr> &CallHistoryViewController::shownRecords() const
{
    return m_model->records();
}

// Row heights changed (summaries, geometry): the list places its rows again.
void CallHistoryViewController::relayoutRows()
{
    // The uniform flag has to be right before the list measures its rows, and the buttons come
    // last because they take their places from the finished layout.
    useUniformRowsWhenEqual();
    m_listView->doItemsLayout();
    placeHoverButtons();
}

// Rows differ in height only by their summaries: without any, the list measures one row for all,
// which keeps a log of thousands cheap to place after a change.
void CallHistoryViewController::useUniformRowsWhenEqual()
{
    const bool uniform = m_summaries.isEmpty() || !m_reservesStatusArea;
    if (m_listView->uniformItemSizes() != uniform)
        m_listView->setUniformItemSizes(uniform);
}

int CallHistoryViewController::rowHeight(const CallHistoryPtr &record) const
{
    // Spares the width and text lookups for each row in the common case of a log without
    // summaries.
    if (m_summaries.isEmpty())
        return baseRowHeight();
    return baseRowHeight() + summaryHeight(record, summaryTextWidth());
}

int CallHistoryViewController::summaryTextWidth() const
{
    // A viewport of 400 px gives 400 - 66 - 10 = 324 px with the header shown and 334 px in
    // compact mode; a very narrow one still gives 80.
    int width = m_listView->viewport()->width() - 66;
    if (!m_headerHidden)
        width -= 10;
    return qMax(80, width);
}

void CallHistoryViewController::styleSummaryLine(KTPhoneKit::KTTextLine *line, bool compact)
{
    // Measuring in summaryHeight and the row widget's summary line both go through this function,
    // so the measured height belongs to the font that is shown.
    KTPhoneKit::applyFont(line, compact ? 10 : 11, 400);
    line->setColorRole(KTPhoneKit::KTTextLine::Secondary);
    line->setMaximumLines(0);
}

int CallHistoryViewController::summaryHeight(const CallHistoryPtr &record, int width) const
{
    // Rows show summaries only where the status area is reserved; elsewhere no room is kept.
    if (!m_reservesStatusArea || !record || record->uuid.isEmpty() || width < 60)
        return 0;
    const QString text = m_summaries.value(record->uuid);
    if (text.isEmpty())
        return 0;
    // A measured height counts only for the same width, mode and text. On a mismatch the text is
    // measured again and the entry for this uuid replaced, so the cache holds one height per call.
    const auto known = m_summaryHeights.constFind(record->uuid);
    if (known != m_summaryHeights.cend() && known->width == width && known->compact == m_headerHidden
        && known->text == text)
        return known->height;
    KTPhoneKit::KTTextLine measure(text);
    styleSummaryLine(&measure, m_headerHidden);
    // The 8 px are the 4 above and 4 below the text; layoutForRecord takes them off again when it
    // places the summary, so both must change together.
    const int height = measure.heightForWidth(width) + 8;
    m_summaryHeights.insert(record->uuid, MeasuredSummary{text, width, m_headerHidden, height});
    return height;
}

CallHistoryRowLayout CallHistoryViewController::rowLayout(int row, const QSize &size)
{
    const CallHistoryPtr record = m_model->recordAt(row);
    if (!record)
        return {};
    return layoutForRecord(record, row, size, row == m_hoveredRow);
}

CallHistoryRowLayout CallHistoryViewController::layoutForRecord(const CallHistoryPtr &record, int row,
                                                                const QSize &size, bool hovered)
{
    CallHistoryRowLayout out;
    if (!record)
        return out;
    const bool compact = m_headerHidden;
    out.row = row;
    out.compact = compact;
    out.local = record->isLocal;
    out.hovered = hovered;
    out.arrowName = CallHistoryRowLayout::arrowImageName(*record);

    // Who called: the record's own name, else the name of the number's contact once known.
    const QVariantMap match = matchInfoForNumber(record->number);
    // Empty while the lookup for this number is still running. The row is laid out without the
    // contact then, and again once the answer has asked for a repaint.
    const QString contactName = match.value(QStringLiteral("name")).toString();
    // A record whose name is just its number 204 counts as unnamed: a contact called Front Desk
    // gives the first line and 204 moves to the second. Without a contact, 204 stands alone on the
    // first.
    const bool recordName = !record->name.isEmpty() && record->name != record->number;
    const bool showsName = recordName || !contactName.isEmpty();
    out.nameText = recordName ? record->name : !contactName.isEmpty() ? contactName : record->displayNumber();
    if (out.nameText.isEmpty())
        out.nameText = QStringLiteral("Unknown");
    out.dateText = dateLabel(record->date);
    out.numberText = showsName ? record->displayNumber() : QString();
    // How long an answered call lasted, beside the number.
    if (record->status == CallHistory::Answered && !record->duration.isEmpty()
        && record->duration != QLatin1String("0s"))
        out.numberText = out.numberText.isEmpty() ? record->duration
                                                  : out.numberText + QStringLiteral(" \u00B7 ") + record->duration;
    out.statusText = record->statusText();
    out.statusMissed = record->status == CallHistory::Missed;

    // The order in which kinds are added is the order of the buttons from left to right. Elsewhere
    // the list and the summary stay empty, so no buttons are placed and no height is taken.
    if (m_reservesStatusArea) {
        const QString key = lookupDigits(record->number);
        const bool hasHandle = !match.value(QStringLiteral("handle")).toString().isEmpty();
        if (match.value(QStringLiteral("hasContact")).toBool())
            out.actionKinds << QStringLiteral("contact");
        if (hasHandle || key.size() == 10)
            out.actionKinds << QStringLiteral("message");
        if (hasHandle)
            out.actionKinds << QStringLiteral("video");
        if (!key.isEmpty())
            out.actionKinds << QStringLiteral("call");
        if (!record->uuid.isEmpty())
            out.summaryText = m_summaries.value(record->uuid);
    }

    const int w = size.width();
    const int h = size.height();
    const Offsets &k = compact ? kCompact : kNormal;
    const int summaryWidth = summaryTextWidth();
    const int s = out.summaryText.isEmpty() ? 0 : summaryHeight(record, summaryWidth);
    const int textX = record->isLocal ? 48 : 42;
    const int iconX = record->isLocal ? 16 : 10;
    const int restWidth = qMax(10, w - 128 - textX);
    // For a width of 400 and texts starting at 42, this gives 230 px at rest and 100 px hovered.
    const int hoverWidth = m_reservesStatusArea ? qMax(60, w - 258 - textX) : restWidth;
    // Each line gives its left text (name, number) the room left of a 100 px column for the date
    // and status. A left text that would be cut there takes what the right one does not use, and
    // keeps at least half of the line (or its whole) before the right one is cut or left out.
    const auto share = [&](const QString &leftText, const QFont &leftFont, const QString &rightText,
                           const QFont &rightFont) -> std::pair<int, int> {
        const int leftAdvance = QFontMetrics(leftFont).horizontalAdvance(leftText) + 2;
        // The usual case: the left text fits beside a full 100 px column, so dates and statuses
        // line up from row to row.
        if (leftAdvance <= restWidth)
            return {restWidth, 100};
        // Leaves the 20 px right margin and an 8 px gap. At width 400 the room is 400 - 20 - 42 -
        // 8 = 330; a left text of 262 px beside a right one of 60 px gets 270 and is shown whole,
        // where 230 would have cut it.
        const int room = w - 20 - textX - 8;
        const int rightAdvance = rightText.isEmpty() ? 0 : QFontMetrics(rightFont).horizontalAdvance(rightText) + 2;
        int right = std::min(rightAdvance, 100);
        int left = room - right;
        // At width 200 the room is 130. A left text needing 90 beside a right one needing 100
        // would keep 30, so it is raised to half, 65, and the right one is cut to 65. Once fewer
        // than 24 px would remain for the right text, it is left out altogether.
        const int fair = std::min(leftAdvance, room / 2);
        if (left < fair) {
            left = fair;
            right = room - fair < 24 ? 0 : room - fair;
        }
        return {std::max(left, 10), right};
    };
    const auto [nameWidth, dateWidth] = share(out.nameText, CallHistoryRowLayout::nameFont(compact), out.dateText,
                                              CallHistoryRowLayout::dateFont(compact));
    const QFont detail = CallHistoryRowLayout::detailFont(compact);
    const auto [numberWidth, statusWidth] = share(out.numberText, detail, out.statusText, detail);
    // The hover buttons stand left of the date column; where that would leave the name too little
    // (or put them over the arrow), they stand in the date column, whose texts give way while the
    // row is hovered.
    const int n = int(out.actionKinds.size());
    // With four buttons and texts starting at 42, a width of 400 puts the first button at 153,
    // clear of the limit of 102. At width 300 it would start at 53, so the buttons move into the
    // date column, starting at 162, and the texts end at 158.
    const bool overDates = n > 0 && w - 127 - 30 * n < textX + 60;
    const int buttonsRight = overDates ? w - 18 : w - 127;
    const int textsEnd = n > 0 ? buttonsRight - 30 * n - 4 : w;
    const auto hoverable = [&](int width) {
        if (!hovered)
            return width;
        // In a row so narrow that the buttons leave no room at all, the limit is zero or negative
        // and the text keeps its width, as a rectangle needs a positive one.
        const int limit = overDates ? textsEnd - textX : hoverWidth;
        return limit > 0 ? std::min(width, limit) : width;
    };
    // The summary takes the lowest s pixels of the row; everything else is measured upwards from
    // this line.
    const int base = h - s;
    const int iconSize = compact ? 15 : 24;
    out.icon = QRect(iconX, base - k.icon, iconSize, iconSize);
    out.name = QRect(textX, base - k.name, hoverable(nameWidth), compact ? 14 : 20);
    // Anchored at the right margin, so a narrower or wider date still ends at w - 20.
    out.date = QRect(w - 20 - dateWidth, base - k.name, dateWidth, compact ? 14 : 20);
    out.number = QRect(textX, base - k.number, hoverable(numberWidth), compact ? 13 : 18);
    out.status = QRect(w - 20 - statusWidth, base - k.number, statusWidth, compact ? 13 : 18);
    // The text is cleared along with its room, so that nothing is painted in a rectangle of no
    // width or beneath the buttons.
    if (dateWidth == 0 || (hovered && overDates))
        out.dateText.clear();
    if (statusWidth == 0 || (hovered && overDates))
        out.statusText.clear();
    out.dot = QRect(5, base - k.dot, 6, 6);
    // Over the dates, the last button ends at w - 18 - 30 + 28 = w - 20, flush with the right edge
    // of the texts it replaces.
    for (int i = 0; i < n; ++i)
        out.buttons << QRect(buttonsRight - 30 * (n - i), base - k.button, 28, 30);
    if (s > 0)
        out.summary = QRect(textX, h - s + 4, summaryWidth, s - 8);
    else
        out.summaryText.clear();
    return out;
}

// ---- pointer ----------------------------------------------------------------------------------

bool CallHistoryViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_listView->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *move = static_cast<QMouseEvent *>(event);
        // Below the last row the index is invalid and its row is -1, which setHoveredRow takes as
        // no row.
        setHoveredRow(m_listView->indexAt(move->position().toPoint()).row());
        break;
    }
    case QEvent::Enter:
        hoverAtCursor();
        break;
    case QEvent::Leave:
        setHoveredRow(-1);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // A press on a row opens its menu; the list itself never sees it.
        const auto *press = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_listView->indexAt(press->position().toPoint());
        // A press beside the rows goes on to the list as usual.
        if (!index.isValid())
            break;
        showContextMenuForRow(index.row(), press->button(), press->globalPosition().toPoint());
        event->accept();
        return true;
    }
    case QEvent::Resize:
        // Heights are checked first. The buttons are placed in any case, since followViewportWidth
        // does nothing without summaries while button places still depend on the width.
        followViewportWidth();
        placeHoverButtons();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void CallHistoryViewController::hoverAtCursor()
{
    QWidget *viewport = m_listView->viewport();
    if (!viewport->isVisible() || !viewport->underMouse()) {
        setHoveredRow(-1);
        return;
    }
    setHoveredRow(m_listView->indexAt(viewport->mapFromGlobal(QCursor::pos())).row());
    // Needed even when the hovered row is the same: after scrolling, that row lies elsewhere in
    // the viewport and its buttons must follow.
    placeHoverButtons();
}

void CallHistoryViewController::setHoveredRow(int row)
{
    // A row beyond the end of the model is treated as no row.
    if (row >= m_model->rowCount())
        row = -1;
    if (row == m_hoveredRow)
        return;
    const int old = m_hoveredRow;
    m_hoveredRow = row;
    // Hovered rows narrow their texts: both rows are painted again.
    if (old >= 0)
        m_listView->update(m_model->index(old));
    if (row >= 0)
        m_listView->update(m_model->index(row));
    placeHoverButtons();
}

void CallHistoryViewController::placeHoverButtons()
{
    // With no hovered row or no status area both lists stay empty, and the loop below hides
    // whatever is shown. There is one button per kind, moved from row to row instead of being made
    // for each.
    QStringList kinds;
    QList<QRect> places;
    if (m_hoveredRow >= 0 && m_reservesStatusArea) {
        const QRect rect = m_listView->visualRect(m_model->index(m_hoveredRow));
        const CallHistoryRowLayout row = rowLayout(m_hoveredRow, rect.size());
        kinds = row.actionKinds;
        // Layouts are in the row's own coordinates, the buttons are children of the viewport, so
        // each place is shifted by the row's top left corner.
        for (const QRect &place : row.buttons)
            places << place.translated(rect.topLeft());
    }
    for (auto it = m_hoverButtons.cbegin(); it != m_hoverButtons.cend(); ++it)
        if (!kinds.contains(it.key()))
            it.value()->hide();
    for (int i = 0; i < kinds.size(); ++i) {
        const QString kind = kinds.at(i);
        QToolButton *button = m_hoverButtons.value(kind);
        if (!button) {
            button = KTPhoneKit::makeSymbolButton(CallHistoryRowLayout::symbolForKind(kind),
                                                  CallHistoryRowLayout::toolTipForKind(kind), KTPhoneKit::greenColor(),
                                                  m_listView->viewport(), 14);
            const QPointer<CallHistoryViewController> screen(this);
            connect(button, &QToolButton::clicked, button, [screen, kind] {
                // The row is read at the moment of the click and not captured, because the same
                // button serves whichever row is hovered.
                const int row = screen ? screen->m_hoveredRow : -1;
                qInfo().noquote().nospace() << "[CallHistoryVC] rowActionClicked kind=" << kind << " row=" << row;
                if (screen)
                    screen->rowActionClicked(kind, row);
            });
            m_hoverButtons.insert(kind, button);
        }
        button->setGeometry(places.at(i));
        button->show();
        button->raise();
    }
}

void CallHistoryViewController::dropHoverButtons()
{
    for (QToolButton *button : std::as_const(m_hoverButtons)) {
        // Deletion waits for the event loop, so the button is hidden now and leaves the screen at
        // once.
        button->hide();
        button->deleteLater();
    }
    m_hoverButtons.clear();
}

QList<QToolButton *> CallHistoryViewController::shownHoverButtons() const
{
    QList<QToolButton *> shown;
    if (m_hoveredRow < 0 || !m_reservesStatusArea)
        return shown;
    const QRect rect = m_listView->visualRect(m_model->index(m_hoveredRow));
    // rowLayout is not const because it may queue a contact lookup and fill the label and height
    // caches.
    const CallHistoryRowLayout row = const_cast<CallHistoryViewController *>(this)->rowLayout(m_hoveredRow, rect.size());
    for (const QString &kind : row.actionKinds)
        if (QToolButton *button = m_hoverButtons.value(kind); button && button->isVisible())
            shown << button;
    return shown;
}

void CallHistoryViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    followViewportWidth();
}

// Summary heights follow the width of the list: the rows are placed again when it changed. The
// list's viewport may take its new width after the screen's own resize, so both ask.
void CallHistoryViewController::followViewportWidth()
{
    // Without summaries no row height depends on the width, so there is nothing to place again.
    if (m_summaries.isEmpty())
        return;
    const int width = m_listView->viewport()->width();
    if (width == m_lastViewportWidth)
        return;
    m_lastViewportWidth = width;
    relayoutRows();
}

void CallHistoryViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    KTShellTheme::applyScreenPalette(this);
}

QString CallHistoryViewController::lookupDigits(const QString &number)
{
    QString digits = KTPhoneKit::digitsOnly(number);
    // Brings numbers with and without the leading 1 to one key: 15550100123 becomes 5550100123 and
    // shares its cached match. Other lengths stay as they are.
    if (digits.size() == 11 && digits.startsWith(QLatin1Char('1')))
        digits.remove(0, 1);
    return digits;
}

namespace {
constexpr int kLookupDelayMs = 30;
}

QVariantMap CallHistoryViewController::matchInfoForNumber(const QString &number)
{
    const QString key = lookupDigits(number);
    // Numbers of one or two digits, and those without any, are never looked up and count as having
    // no match.
    if (key.size() < 3)
        return {};
    // A number found to have no contact is cached as well, so repainting its row does not search
    // again.
    const auto cached = m_matchCache.constFind(key);
    if (cached != m_matchCache.constEnd())
        return *cached;
    // Already asked and not yet answered; without this, each repaint in the meantime would send
    // another search.
    if (m_pendingLookups.contains(key))
        return {};
    m_pendingLookups.insert(key);
    // Asked while a row is laid out for painting: the searches (each reads the stored credentials
    // afresh) go out together a moment later, so a new call's row is on screen first and rows
    // scrolled into view in one go are looked up in one go. An answer takes longer anyway.
    m_queuedLookups.append(key);
    // Only the first key starts the timer; keys added before it fires go out with it.
    if (m_queuedLookups.size() == 1)
        QTimer::singleShot(kLookupDelayMs, this, &CallHistoryViewController::sendQueuedLookups);
    return {};
}

void CallHistoryViewController::sendQueuedLookups()
{
    // The queue is emptied before the searches start, so a key queued from then on is first again
    // and starts its own timer.
    const QStringList keys = std::exchange(m_queuedLookups, {});
    for (const QString &key : keys)
        lookUpNumber(key);
}

void CallHistoryViewController::lookUpNumber(const QString &key)
{
    ContactManager::instance()->searchContactsByPhone(key, this, [this, key](const QList<Contact> &contacts, const QString &) {
        // The key leaves the pending set as its answer enters the cache, so matchInfoForNumber
        // finds it in one or the other.
        m_pendingLookups.remove(key);
        QVariantMap match{{QStringLiteral("hasContact"), !contacts.isEmpty()},
                          {QStringLiteral("handle"), QString()},
                          {QStringLiteral("name"), QString()}};
        if (!contacts.isEmpty()) {
            // When several contacts share the number, the first in the answer gives handle and
            // name.
            const Contact &first = contacts.first();
            QString handle = first.user_handle;
            // Stored without its leading @, so users of the handle get one form.
            if (handle.startsWith(QLatin1Char('@')))
                handle.remove(0, 1);
            QStringList parts;
            for (const QString &part : {first.firstname, first.lastname})
                if (!part.isEmpty())
                    parts << part;
            // Empty parts are skipped, so a contact with one name shows it without a stray space;
            // one with neither falls back to its organization.
            const QString name = parts.isEmpty() ? first.organization : parts.join(QLatin1Char(' '));
            match[QStringLiteral("handle")] = handle;
            match[QStringLiteral("name")] = name;
        }
        m_matchCache.insert(key, match);
        // An answer changes what rows show and offer, never which rows there are.
        scheduleMatchRefresh();
    });
}

void CallHistoryViewController::scheduleMatchRefresh()
{
    // Answers that arrive together share one repaint.
    if (m_matchRefreshQueued)
        return;
    m_matchRefreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_matchRefreshQueued = false;
        // A repaint is enough: row heights depend on summaries and not on matches. The buttons are
        // placed separately because a match can add kinds to the hovered row.
        m_listView->viewport()->update();
        placeHoverButtons();
    });
}

void CallHistoryViewController::rowActionClicked(const QString &kind, int row)
{
    // The row can be -1 from a hover button, or past the end when the log changed while a menu was
    // open.
    if (row < 0 || row >= shownRecords().size())
        return;
    const CallHistoryPtr record = shownRecords().at(row);
    const QVariantMap match = matchInfoForNumber(record->number);
    const QString handle = match.value(QStringLiteral("handle")).toString();
    const QString matchedName = match.value(QStringLiteral("name")).toString();

    if (kind == QLatin1String("call")) {
        Q_EMIT didRequestCallToNumber(record->number);
    } else if (kind == QLatin1String("video")) {
        if (!handle.isEmpty())
            Q_EMIT didRequestVideoWithHandle(handle);
    } else if (kind == QLatin1String("message")) {
        // The signal that also carries the handle is preferred, but it would be lost with no one
        // connected; the plain number signal is then sent in its place. The contact branch below
        // chooses in the same way.
        if (isSignalConnected(QMetaMethod::fromSignal(&CallHistoryViewController::didRequestMessageForNumber)))
            Q_EMIT didRequestMessageForNumber(record->number, handle);
        else
            Q_EMIT didRequestTextToNumber(record->number);
    } else if (kind == QLatin1String("contact")) {
        const QString name = matchedName.isEmpty() ? record->name : matchedName;
        if (isSignalConnected(QMetaMethod::fromSignal(&CallHistoryViewController::didRequestShowContactForNumber)))
            Q_EMIT didRequestShowContactForNumber(record->number, name);
        else
            Q_EMIT didRequestContactForNumber(record->number, name);
    }
}

void CallHistoryViewController::showContextMenuForRow(int row, Qt::MouseButton button, const QPoint &globalPos)
{
    if (row < 0 || row >= shownRecords().size())
        return;
    // The list never sees the press, so the row is selected here.
    m_listView->setCurrentIndex(m_model->index(row));
    auto *menu = new QMenu(this);
    fillRowMenu(menu, row);
    if (menu->isEmpty()) {
        menu->deleteLater();
        return;
    }
    QPoint pos = globalPos;
    // A left press drops the menu below the row, 44 px in, close to where the texts start; other
    // buttons open it at the pointer.
    if (button == Qt::LeftButton) {
        const QRect rect = m_listView->visualRect(m_model->index(row));
        pos = m_listView->viewport()->mapToGlobal(QPoint(rect.left() + 44, rect.bottom()));
    }
    // The menu hides before the chosen action is triggered, so it must not be deleted on the spot;
    // deleteLater keeps it alive until control is back in the event loop.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(pos);
}

void CallHistoryViewController::fillRowMenu(QMenu *menu, int row)
{
    if (!menu || row < 0 || row >= shownRecords().size())
        return;
    const CallHistoryPtr record = shownRecords().at(row);
    // Copied into the handlers below, so copying and showing all calls use the number the menu was
    // opened for.
    const QString number = record->number;
    const QVariantMap match = matchInfoForNumber(number);
    const QString handle = match.value(QStringLiteral("handle")).toString();
    const bool hasContact = match.value(QStringLiteral("hasContact")).toBool();
    const QString key = lookupDigits(number);

    // Call, video and message follow the same conditions as the hover buttons, but do not depend
    // on the status area.
    if (!key.isEmpty())
        menu->addAction(QStringLiteral("Call %1").arg(record->displayNumber()), this,
                        [this, row] { rowActionClicked(QStringLiteral("call"), row); });
    if (!handle.isEmpty())
        menu->addAction(QStringLiteral("Video Call"), this, [this, row] { rowActionClicked(QStringLiteral("video"), row); });
    if (!handle.isEmpty() || key.size() == 10)
        menu->addAction(QStringLiteral("Send Message"), this, [this, row] { rowActionClicked(QStringLiteral("message"), row); });
    // A number without digits or handle has none of the entries above, and the menu then starts
    // without a separator.
    if (!menu->isEmpty())
        menu->addSeparator();
    // Offered for each row, unlike the hover button, which needs a known contact.
    menu->addAction(hasContact ? QStringLiteral("Show Contact") : QStringLiteral("Add to Contacts\u2026"), this,
                    [this, row] { rowActionClicked(QStringLiteral("contact"), row); });
    menu->addAction(QStringLiteral("See All Calls"), this, [this, row, number] {
        if (row >= 0 && row < shownRecords().size())
            Q_EMIT didRequestSeeAllCallsForNumber(number);
    });
    if (!key.isEmpty()) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Copy Number"), this, [number] {
            if (number.isEmpty())
                return;
            KTDesktop::copyToClipboard(number);
            logLine(QStringLiteral("Copied number: ") + number);
        });
    }
}

void CallHistoryViewController::setHeaderHidden(bool hidden)
{
    if (hidden == m_headerHidden)
        return;
    m_headerHidden = hidden;
    m_headerBar->setVisible(!hidden);
    // The border is not kept as a member; it is found by the object name given in setupUI, so the
    // two names must match.
    if (auto *border = findChild<QFrame *>(QStringLiteral("headerBorder")))
        border->setVisible(!hidden);
    rebuildAllRows();
}

void CallHistoryViewController::setReservesStatusArea(bool reserves)
{
    if (reserves == m_reservesStatusArea)
        return;
    m_reservesStatusArea = reserves;
    rebuildAllRows();
}

void CallHistoryViewController::saveWindowFrame()
{
    if (QWidget *top = window())
        KTSettings::saveWindowGeometry(kFrameKey, top);
}

bool CallHistoryViewController::restoreWindowFrame(QWidget *window)
{
    if (!window)
        return false;
    return KTSettings::restoreWindowGeometry(kFrameKey, window);
}

QString CallHistoryViewController::dateLabel(const QDateTime &date)
{
    const QDateTime now = CallHistory::currentTime();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // Labels such as Yesterday hold for one local day. The cache is emptied as soon as the current
    // time leaves the day it was filled in, whether past midnight or by a clock set back.
    if (nowMs < m_dayStartMs || nowMs >= m_dayEndMs) {
        m_dateLabels.clear();
        const QDate today = now.toLocalTime().date();
        const QDateTime start(today, QTime(0, 0)), end(today.addDays(1), QTime(0, 0));
        // A day whose midnight the local zone skips is not cached.
        const bool whole = start.isValid() && end.isValid() && start.time() == QTime(0, 0) && end.time() == QTime(0, 0);
        // Two zeros make an empty range, so the next call enters this branch again and no label is
        // kept on such a day.
        m_dayStartMs = whole ? start.toMSecsSinceEpoch() : 0;
        m_dayEndMs = whole ? end.toMSecsSinceEpoch() : 0;
        if (!whole)
            return callDateLabel(date);
    }
    // Invalid dates have no time of their own and share one key, set apart from real times; their
    // label is empty.
    const qint64 key = date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    const auto known = m_dateLabels.constFind(key);
    if (known != m_dateLabels.cend())
        return *known;
    // Keeps the cache bounded: at 4096 labels it starts afresh, and the visible rows fill it
    // again.
    if (m_dateLabels.size() >= 4096)
        m_dateLabels.clear();
    const QString label = callDateLabel(date);
    m_dateLabels.insert(key, label);
    return label;
}

QString CallHistoryViewController::callDateLabel(const QDateTime &date)
{
    if (!date.isValid())
        return QString();
    const QDateTime local = date.toLocalTime();
    const QDate today = CallHistory::currentTime().toLocalTime().date();
    // The C locale keeps the formats the same whatever language the system uses.
    const QLocale c = QLocale::c();
    if (local.date() == today)
        return c.toString(local, QStringLiteral("h:mm AP"));
    // Tested before the year, so on 1 January a call from the day before reads Yesterday and not a
    // date with last year in it.
    if (local.date() == today.addDays(-1))
        return QStringLiteral("Yesterday");
    if (local.date().year() < today.year())
        return c.toString(local, QStringLiteral("MM/dd/yy"));
    return c.toString(local, QStringLiteral("MM/dd"));
}

void CallHistoryViewController::setSummaryState(const QString &text, const QString &callUuid)
{
    if (callUuid.isEmpty())
        return;
    const QString trimmed = text.trimmed();
    const QString before = m_summaries.value(callUuid);
    // Text of nothing but spaces removes the summary, so m_summaries never holds an empty one and
    // its being empty reliably means uniform rows.
    if (!trimmed.isEmpty())
        m_summaries.insert(callUuid, trimmed);
    else
        m_summaries.remove(callUuid);
    // Brings the shown records up to date first, so the search below runs over the current log.
    reloadData();
    // A summary changes its row's height only: the rows are placed again when it did.
    if (before != trimmed && std::any_of(shownRecords().cbegin(), shownRecords().cend(),
                                         [&](const CallHistoryPtr &r) { return r->uuid == callUuid; }))
        relayoutRows();
}

QList<CallHistoryPtr> CallHistoryViewController::uuidsAwaitingSummary() const
{
    // Half an hour back: at 12:00 a call dated 11:31 still waits for its summary, while one dated
    // 11:29 counts as too old.
    const QDateTime cutoff = CallHistory::currentTime().addSecs(-1800);
    QList<CallHistoryPtr> result;
    int noUuid = 0, have = 0, missed = 0, tooOld = 0;
    for (const CallHistoryPtr &record : shownRecords()) {
        // Each record is counted under the first reason that applies, so a missed call without a
        // uuid adds to noUuid alone and the counts add up to the whole log.
        if (record->uuid.isEmpty())
            ++noUuid;
        else if (m_summaries.contains(record->uuid))
            ++have;
        else if (record->status == CallHistory::Missed)
            ++missed;
        else if (!record->date.isValid() || record->date < cutoff)
            ++tooOld;
        else
            result.append(record);
    }
    if (result.isEmpty() && !shownRecords().isEmpty())
        qInfo().noquote().nospace() << "[KTCallSummary] none awaiting: noUuid=" << noUuid << " have=" << have
                                    << " missed=" << missed << " tooOld=" << tooOld << " of " << shownRecords().size();
    return result;
}

QList<CallHistoryPtr> CallHistoryViewController::uuidsWithoutSummaryState() const
{
    QList<CallHistoryPtr> result;
    // Has no age limit, unlike uuidsAwaitingSummary, so old calls are included.
    for (const CallHistoryPtr &record : shownRecords())
        if (!record->uuid.isEmpty() && !m_summaries.contains(record->uuid) && record->status != CallHistory::Missed)
            result.append(record);
    return result;
}

// Every row's geometry changed (compact rows, status area): one reset, the scroll position kept.
void CallHistoryViewController::rebuildAllRows()
{
    // The records are brought up to date and the uniform flag set before the reset, since the list
    // measures its rows afresh after it. The scroll value is read last, just before the reset
    // would lose it.
    reloadData();
    useUniformRowsWhenEqual();
    const int scroll = m_listView->verticalScrollBar()->value();
    m_model->resetAll();
    m_listView->verticalScrollBar()->setValue(scroll);
    hoverAtCursor();
}
