// The call-intelligence list as a model painted by a delegate: rows are laid out when they are
// painted or measured, heights are kept per row and width, a long list measures what is on screen
// first and the rest in idle slices while the row at the top of the view keeps its place, and a
// few live widgets sit over the painted rows where a user works with them (the playing row's time
// and slider, the selectable texts of the row under the pointer).

#include "CallIntelligenceViewController.h"

#include "CIKit.h"
#include "CIListModel.h"
#include "CIListView.h"
#include "CIRowStamps.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include "KTSoundPlayer.h"
#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>

namespace {
// One value for the whole process, so every controller instance shares the limit. The setter
// stores a negative argument as 0.
int g_eagerRowLimit = 200;
// One idle slice measures rows for about this long.
constexpr int kMeasureSliceMs = 6;
} // namespace

void CallIntelligenceViewController::setEagerRowLimit(int rows)
{
    g_eagerRowLimit = qMax(0, rows);
}

int CallIntelligenceViewController::eagerRowLimit()
{
    return g_eagerRowLimit;
}

// Identity of a row that outlives index changes: the address of its record plus its kind. The kind
// is needed because a Call row and its CallDetail row point at the same call, and they must not
// share a cached height. A record replaced by a new object gets a new key, so its row is measured
// afresh.
CallIntelligenceViewController::RowKey CallIntelligenceViewController::rowKey(const CIListRow &row)
{
    const void *pointer = nullptr;
    switch (row.kind) {
    case CIListRowKind::Group:
    case CIListRowKind::NumberSummary:
        pointer = row.group.data();
        break;
    case CIListRowKind::Call:
    case CIListRowKind::CallDetail:
        pointer = row.call.data();
        break;
    case CIListRowKind::Voicemail:
        pointer = row.voicemail.data();
        break;
    case CIListRowKind::Note:
        pointer = row.note.data();
        break;
    case CIListRowKind::DayHeader:
        pointer = row.day.data();
        break;
    }
    return {int(row.kind), quintptr(pointer)};
}

// Rows with wrapped text have a height for their width; the others have one height per shape.
bool CallIntelligenceViewController::rowNeedsMeasuring(const CIListRow &row) const
{
    switch (row.kind) {
    case CIListRowKind::Call:
        // Only a call with a non-empty summary has text that wraps. Other calls fall back to one
        // height per shape, which is why the height of such a row must depend on nothing that
        // rowShapeKey leaves out.
        return row.call->summary && !row.call->summary->summary.isEmpty();
    case CIListRowKind::Voicemail:
        return !row.voicemail->vmSummary.isEmpty() || !row.voicemail->vmTranscript.isEmpty();
    case CIListRowKind::Note:
    case CIListRowKind::CallDetail:
        return true;
    default:
        return false;
    }
}

// Rows with equal keys are given the same height without being laid out, so whatever changes the
// height of a row that needs no measuring has to be part of the key. For example, a rated call
// with a recording that is not playing gives "c110", and the same call while playing gives "c111".
QString CallIntelligenceViewController::rowShapeKey(int index) const
{
    const CIListRow &row = rows.at(index);
    // The playing row has a shape of its own while a player exists, so its height is never taken
    // from an idle row.
    const bool live = index == playingRowIndex && player;
    switch (row.kind) {
    case CIListRowKind::Group:
    case CIListRowKind::NumberSummary: {
        const QString title = row.group->displayName();
        const bool oneLine = title == ciFormattedNumber(row.group->number) || title == row.group->number;
        return QStringLiteral("g%1%2%3").arg(int(row.kind)).arg(oneLine).arg(row.group->missedCount > 0);
    }
    case CIListRowKind::Call: {
        const CICallAnalysis *analysis = row.call->summary.data();
        return QStringLiteral("c%1%2%3").arg(analysis && analysis->overallRating > 0)
            .arg(!row.call->recordingUrl.isEmpty())
            .arg(live);
    }
    case CIListRowKind::Voicemail:
        return QStringLiteral("v%1%2").arg(row.voicemail->hasAccess && row.voicemail->rid > 0).arg(live);
    case CIListRowKind::DayHeader:
        return QStringLiteral("d");
    default:
        return QString();
    }
}

// Guess for a row that has not been laid out: the mean of the measured heights of its kind, or a
// fixed starting value before the first one. Three measured notes totalling 270 pixels give 90
// instead of 80, so estimates get closer as measuring goes on.
int CallIntelligenceViewController::estimatedHeight(const CIListRow &row) const
{
    const auto known = measuredByKind.constFind(int(row.kind));
    if (known != measuredByKind.cend() && known->second > 0)
        return int(known->first / known->second);
    switch (row.kind) {
    case CIListRowKind::CallDetail:
        return 160;
    case CIListRowKind::Note:
        return 80;
    default:
        return 120;
    }
}

int CallIntelligenceViewController::listWidth() const
{
    return listView->viewport()->width();
}

// Central access to layouts: builds one when none is stored or the width differs, and keeps its
// height beside it. Returns null only for an index out of range. The pointer belongs to the cache
// and holds until the entry is laid out again or dropped, so use it at once; rowLayout hands out a
// copy instead.
const CIRowLayout *CallIntelligenceViewController::cachedRowLayout(int index, int width)
{
    if (index < 0 || index >= rows.size())
        return nullptr;
    RowCacheEntry &entry = rowCache[rowKey(rows.at(index))];
    if (!entry.layout || entry.width != width) {
        // The height so far counts only if it was for this width; -1 means there is nothing to
        // compare with. A real height that differs from an estimate the view may already have used
        // leads to a relayout below.
        const int before = entry.width == width ? entry.height : -1;
        entry.layout = QSharedPointer<CIRowLayout>::create(layoutRow(index, width));
        entry.width = width;
        entry.height = entry.layout->size.height();
        // Each entry adds to the mean on its first real measurement only. A layout rebuilt after
        // forgetRowLayouts finds measured still set and is not counted twice.
        if (!entry.measured && rowNeedsMeasuring(rows.at(index))) {
            auto &stats = measuredByKind[int(rows.at(index).kind)];
            stats.first += entry.height;
            ++stats.second;
        }
        entry.measured = true;
        if (before >= 0 && before != entry.height)
            scheduleRelayout();
    }
    // The cache is keyed by record, so a stored layout may come from a time when the row had
    // another index.
    entry.layout->row = index;
    return entry.layout.data();
}

CIRowLayout CallIntelligenceViewController::rowLayout(int index)
{
    const CIRowLayout *layout = cachedRowLayout(index, listWidth());
    return layout ? *layout : CIRowLayout();
}

// Gives a height as cheaply as possible: the cached one, the one shared by the row's shape, or an
// estimate when lazyMeasuring is on. Without lazyMeasuring a row with wrapped text is laid out on
// the spot. An index out of range gives 0.
int CallIntelligenceViewController::rowHeight(int index)
{
    if (index < 0 || index >= rows.size())
        return 0;
    const int width = listWidth();
    const CIListRow &row = rows.at(index);
    RowCacheEntry &entry = rowCache[rowKey(row)];
    // An estimate passes this test too, so repeated questions get the same answer until the row is
    // really measured.
    if (entry.width == width && entry.height >= 0)
        return entry.height;
    if (!rowNeedsMeasuring(row)) {
        // One height per shape: the first row of a shape is laid out, the others take its height.
        const QString shape = rowShapeKey(index);
        auto known = shapeHeights.constFind(shape);
        if (known == shapeHeights.cend())
            known = shapeHeights.insert(shape, cachedRowLayout(index, width)->size.height());
        RowCacheEntry &same = rowCache[rowKey(row)];
        // A layout made for another width is dropped before the entry takes the new width;
        // otherwise cachedRowLayout would see a matching width and return the old layout.
        if (same.width != width) {
            same.layout.reset();
            same.width = width;
        }
        same.height = *known;
        same.measured = true;
        return same.height;
    }
    if (!lazyMeasuring)
        return cachedRowLayout(index, width)->size.height();
    // Estimated until its turn comes (or it is painted).
    entry.layout.reset();
    entry.width = width;
    entry.height = estimatedHeight(row);
    // Keeps the row on the list of work for measureSlice, and lets its real height enter the mean
    // later.
    entry.measured = false;
    scheduleMeasuring();
    return entry.height;
}

int CallIntelligenceViewController::unmeasuredRows() const
{
    const int width = listWidth();
    int count = 0;
    // Looks entries up without creating them. A row counts as unmeasured if it has no entry, an
    // entry for another width, or just an estimate.
    for (const CIListRow &row : rows) {
        const auto entry = rowCache.constFind(rowKey(row));
        if (entry == rowCache.cend() || entry->width != width || !entry->measured)
            ++count;
    }
    return count;
}

// Does in one blocking pass what the idle slices spread out, then places the rows once at the end.
void CallIntelligenceViewController::measureAllRows()
{
    const int width = listWidth();
    for (int i = 0; i < rows.size(); ++i) {
        const auto entry = rowCache.constFind(rowKey(rows.at(i)));
        if (entry == rowCache.cend() || entry->width != width || !entry->measured) {
            if (rowNeedsMeasuring(rows.at(i)))
                cachedRowLayout(i, width);
            else
                rowHeight(i);
        }
    }
    relayoutRows();
}

void CallIntelligenceViewController::scheduleMeasuring()
{
    // Many rows may ask during one layout pass; the flag folds their requests into a single timer
    // shot.
    if (measurePending)
        return;
    measurePending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the slice runs, because the slice itself calls scheduleMeasuring when
        // rows remain. With the flag still set that request would be ignored and measuring would
        // stop.
        measurePending = false;
        measureSlice();
    });
}

// Measures rows from where the last slice stopped until the time is used up or each row was
// visited once. The clock is read between rows, so one slow row can overrun the slice.
void CallIntelligenceViewController::measureSlice()
{
    const int width = listWidth();
    QElapsedTimer clock;
    clock.start();
    bool changed = false;
    const int n = int(rows.size());
    int visited = 0;
    while (visited < n && clock.elapsed() < kMeasureSliceMs) {
        // The cursor survives between slices and wraps, also after the list has shrunk. With 500
        // rows and the cursor at 498, the order is 498, 499, 0, 1 and so on.
        if (measureCursor >= n)
            measureCursor = 0;
        const int index = measureCursor++;
        ++visited;
        const CIListRow &row = rows.at(index);
        const auto entry = rowCache.constFind(rowKey(row));
        if (entry != rowCache.cend() && entry->width == width && entry->measured)
            continue;
        // Read before the measuring call, which overwrites the same cache entry. A row with no
        // height for this width yields -1 and so counts as changed.
        const int before = entry != rowCache.cend() && entry->width == width ? entry->height : -1;
        const int after = rowNeedsMeasuring(row) ? cachedRowLayout(index, width)->size.height() : rowHeight(index);
        changed = changed || before != after;
    }
    if (changed)
        relayoutRows();
    if (unmeasuredRows() > 0)
        scheduleMeasuring();
}

void CallIntelligenceViewController::scheduleRelayout()
{
    // Several height changes in one turn of the event loop end in one relayout. The delay also
    // keeps the view from being laid out again in the middle of a paint.
    if (relayoutPending)
        return;
    relayoutPending = true;
    QTimer::singleShot(0, this, [this] {
        relayoutPending = false;
        relayoutRows();
    });
}

// The rows are placed again with their new heights; the row at the top of the view stays where
// the user sees it.
void CallIntelligenceViewController::relayoutRows()
{
    QScrollBar *bar = listView->verticalScrollBar();
    // The top row and its offset must be taken before doItemsLayout moves everything.
    const QModelIndex top = listView->indexAt(QPoint(1, 1));
    const int topBefore = top.isValid() ? listView->visualRect(top).top() : 0;
    listView->doItemsLayout();
    if (top.isValid() && top.row() > 0) {
        const int topAfter = listView->visualRect(top).top();
        // If the rows above grew by 40 pixels, a top row at -30 is now at 10, and the bar moves on
        // by 40 to bring it back to -30. Row 0 needs no correction, having nothing above it.
        bar->setValue(bar->value() + (topAfter - topBefore));
    }
    // The live widgets are placed by coordinates and do not follow the painted rows by themselves.
    updateLiveWidgets();
}

// Drops the layouts but keeps heights and widths, so the rows keep their places. Each layout is
// rebuilt on its next use, and a height that then differs triggers a relayout.
void CallIntelligenceViewController::forgetRowLayouts()
{
    for (RowCacheEntry &entry : rowCache)
        entry.layout.reset();
}

void CallIntelligenceViewController::forgetRow(int index)
{
    if (index < 0 || index >= rows.size())
        return;
    rowCache.remove(rowKey(rows.at(index)));
}

void CallIntelligenceViewController::listWidthChanged()
{
    // Heights for the old width no longer hold: rows with wrapped text are measured again.
    if (rows.isEmpty())
        return;
    // No cache is cleared here: each entry carries its width, and rowHeight treats a mismatch as
    // unknown.
    scheduleRelayout();
}

void CallIntelligenceViewController::paintRow(QPainter *painter, int index, const QRect &rect)
{
    const CIRowLayout *layout = cachedRowLayout(index, rect.width());
    if (!layout)
        return;
    // Typical for a row that was placed with an estimate and has now been laid out for real.
    if (layout->size.height() != rect.height())
        scheduleRelayout();
    // Items drawn by live widgets are left out of the painting, or they would show twice. Time and
    // slider are skipped on every row, selectable texts only on the row that currently has labels.
    QList<int> skip;
    for (int i = 0; i < layout->items.size(); ++i) {
        const CIRowItem::Type type = layout->items.at(i).type;
        if (type == CIRowItem::TimeLabel || type == CIRowItem::Slider)
            skip << i;
        else if (index == liveLabelsRow && layout->items.at(i).selectable)
            skip << i;
    }
    const bool hovered = listView->hoveredRow() == index;
    const bool pressed = listView->pressedRow() == index;
    // A pressed item is drawn as pressed only while the pointer is still over it; -1 stands for no
    // item.
    rowStamps->paint(painter, *layout, rect.topLeft(), listView->viewport(), hovered ? listView->hoveredItem() : -1,
                     pressed && listView->hoveredItem() == listView->pressedItem() ? listView->pressedItem() : -1,
                     skip);
}

// Turns the action name of a clicked item into the matching handler. A name outside this chain
// does nothing, and the index is passed on unchecked.
void CallIntelligenceViewController::performRowAction(const QString &action, int index)
{
    if (action == QLatin1String("brief"))
        callBriefClicked(index);
    else if (action == QLatin1String("expand"))
        toggleCallDetail(index);
    else if (action == QLatin1String("playRecording"))
        playRecordingForRow(index);
    else if (action == QLatin1String("playVoicemail"))
        playVoicemailForRow(index);
    else if (action == QLatin1String("addNote"))
        addNoteClicked(index);
    else if (action == QLatin1String("editNote"))
        editNoteClicked(index);
    else if (action == QLatin1String("deleteNote"))
        deleteNoteClicked(index);
    else if (action == QLatin1String("seeAll"))
        drillDownToRow(index);
    else if (action == QLatin1String("contact"))
        showContactForRow(index);
    else if (action == QLatin1String("message"))
        messageNumberForRow(index);
    else if (action == QLatin1String("video"))
        videoCallForRow(index);
    else if (action == QLatin1String("call"))
        callNumberForRow(index);
}

// Call this after the data behind one row has changed. The old height is read first, because
// forgetRow throws it away; the whole list is placed again only if the height differs.
void CallIntelligenceViewController::refreshRow(int row)
{
    if (row < 0 || row >= rows.size())
        return;
    const int before = rowHeight(row);
    forgetRow(row);
    if (row == playingRowIndex || row == liveStripRow) {
        // The playing row's time and slider are made again with it.
        delete playerTimeLabel.data();
        delete playerSlider.data();
        // Makes updateLiveWidgets treat the strip as new and create the widgets again.
        liveStripRow = -1;
    }
    listModel->rowsChanged(row, row);
    if (rowHeight(row) != before)
        relayoutRows();
    else
        updateLiveWidgets();
}

void CallIntelligenceViewController::dropLiveSelectableLabels()
{
    for (const QPointer<QLabel> &label : std::as_const(liveLabels)) {
        if (!label)
            continue;
        label->hide();
        // Deferred deletion, since a label may still be handling an event of its own when the
        // pointer leaves the row.
        label->deleteLater();
    }
    liveLabels.clear();
    const int old = liveLabelsRow;
    // Reset before the repaint, so that paintRow stops skipping these texts and draws them again.
    liveLabelsRow = -1;
    if (old >= 0 && old < rows.size())
        listView->viewport()->update(listView->visualRect(listModel->index(old)));
}

// Brings the widgets over the list in line with the playing row, the hovered row and the current
// scroll position. It can be called repeatedly: existing widgets are only moved, and new ones are
// made when their row changes.
void CallIntelligenceViewController::updateLiveWidgets()
{
    if (!listView || !listModel)
        return;
    const int width = listWidth();

    // The playing row's time and slider, where its strip shows them.
    const int strip = playingRowIndex >= 0 && playingRowIndex < rows.size() && player ? playingRowIndex : -1;
    const CIRowLayout *stripLayout = strip >= 0 ? cachedRowLayout(strip, width) : nullptr;
    const CIRowItem *timeItem = nullptr;
    const CIRowItem *sliderItem = nullptr;
    if (stripLayout) {
        for (const CIRowItem &item : stripLayout->items) {
            if (item.type == CIRowItem::TimeLabel)
                timeItem = &item;
            else if (item.type == CIRowItem::Slider)
                sliderItem = &item;
        }
    }
    // Widgets go away when playback ends, when the layout has no strip, or when another row plays.
    // The creation check below relies on the pointers reading null after the delete.
    if (!timeItem || !sliderItem || strip != liveStripRow) {
        delete playerTimeLabel.data();
        delete playerSlider.data();
        liveStripRow = -1;
    }
    if (timeItem && sliderItem) {
        const QPoint origin = listView->visualRect(listModel->index(strip)).topLeft();
        if (!playerTimeLabel || !playerSlider) {
            QLabel *time = ciLabel(timeItem->text, 400, ciSecondaryText(), listView->viewport(), 10);
            QFont font = time->font();
            font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
            font.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
            time->setFont(font);
            time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            auto *slider = new QSlider(Qt::Horizontal, listView->viewport());
            slider->setRange(0, 1000);
            slider->setFocusPolicy(Qt::NoFocus);
            const qint64 duration = player->duration();
            // The slider counts in thousandths of the duration: position 30 of 120 gives 250. An
            // unknown duration of 0 would divide by zero, so the slider then stays at its start.
            if (duration > 0)
                slider->setValue(int(player->position() * 1000 / duration));
            // sliderMoved reports dragging by the user, not setValue, so progress updates do not
            // cause seeks. The captured row stays right because the slider is deleted when the
            // strip moves to another row.
            connect(slider, &QSlider::sliderMoved, this, [this, strip](int value) { seekPlayback(strip, value); });
            playerTimeLabel = time;
            playerSlider = slider;
            liveStripRow = strip;
        }
        // Item rectangles are relative to their row, so the row's position in the viewport is
        // added.
        playerTimeLabel->setGeometry(timeItem->rect.translated(origin));
        playerSlider->setGeometry(sliderItem->rect.translated(origin));
        playerTimeLabel->show();
        playerSlider->show();
    }

    // Texts that can be selected with the mouse are live labels while the pointer is on their row.
    const int hovered = listView->hoveredRow();
    if (hovered != liveLabelsRow)
        dropLiveSelectableLabels();
    if (hovered < 0 || hovered >= rows.size())
        return;
    const CIRowLayout *row = cachedRowLayout(hovered, width);
    const QPoint origin = listView->visualRect(listModel->index(hovered)).topLeft();
    QList<const CIRowItem *> selectable;
    for (const CIRowItem &item : row->items)
        if (item.selectable)
            selectable << &item;
    if (liveLabelsRow != hovered) {
        liveLabels.clear();
        for (const CIRowItem *item : std::as_const(selectable)) {
            QLabel *label = ciLabel(item->text, 400, item->color, listView->viewport(), item->font.pixelSize());
            label->setWordWrap(true);
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            liveLabels << label;
        }
        // A row without selectable texts is not recorded as live, so it is painted in full.
        liveLabelsRow = selectable.isEmpty() ? -1 : hovered;
        if (liveLabelsRow >= 0)
            listView->viewport()->update(listView->visualRect(listModel->index(hovered)));
    }
    // The row may have been laid out again since its labels were made, so neither list's length is
    // taken for granted.
    for (int i = 0; i < liveLabels.size() && i < selectable.size(); ++i) {
        if (!liveLabels.at(i))
            continue;
        liveLabels.at(i)->setGeometry(selectable.at(i)->rect.translated(origin));
        liveLabels.at(i)->show();
    }
}
