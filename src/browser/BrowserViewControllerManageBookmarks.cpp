/*
 * Shows the bar items and the bookmarks in tables and writes each edit, move or deletion back to
 * the list behind them. Filling a table stores a record of title and address in both text cells of
 * a row. The handlers compare that record with the list entry at the same index; if they differ,
 * the list stays as it is and the table is filled again. After a real change persistBookmarks is
 * called. Code that writes cells blocks the table's signals, because itemChanged is how the user's
 * edits arrive.
 */
#include "BrowserViewController.h"

#include "BrowserDialogParts.h"
#include "BrowserLog.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTNotificationCenter.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// The Manage Bookmarks dialog: both lists in tables, edited in place, reordered and deleted row by
// row. The lists may change under the dialog (another window, the service's sync), so a row acts
// only while its list still holds, at its index, the entry the row was filled with.

namespace {
// The record lies beside the cell's text under a role of its own. While an edit is handled the
// text is already new and the record still old, which is what lets the row be matched with its
// entry.
constexpr int kRecordRole = Qt::UserRole + 1;

// Reduces an entry to the two values a row shows. Other keys an entry may have do not take part in
// the comparison, so a change in them alone leaves the row valid.
QVariantMap recordOf(const QVariant &entry)
{
    const QVariantMap map = entry.toMap();
    return {{QStringLiteral("title"), KTJson::stringValue(map, QStringLiteral("title"))},
            {QStringLiteral("url"), KTJson::stringValue(map, QStringLiteral("url"))}};
}

// True when entry `row` of the list is still the one a table row was filled with.
bool stillAt(const QVariantList &list, int row, const QVariantMap &record)
{
    return row >= 0 && row < list.size() && recordOf(list.at(row)) == record;
}

QTableWidget *makeTable(QWidget *parent)
{
    auto *table = new QTableWidget(0, 5, parent);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(28);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    // A long address is cut with an ellipsis, not wrapped into a half-shown second line.
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                           | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // Title and address share the free width; the three button columns stay at 28 pixels, the same
    // as the row height.
    for (int c = 0; c < 2; ++c)
        table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
    for (int c = 2; c < 5; ++c) {
        table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
        table->setColumnWidth(c, 28);
    }
    return table;
}
} // namespace

void BrowserViewController::showManageBookmarks()
{
    browserLogLine(QStringLiteral("Manage Bookmarks: %1 bar items, %2 bookmarks").arg(barItems.size()).arg(bookmarks.size()));
    // A table is made only for a list that has entries now. A list that is empty at this point
    // gets no table in this dialog, even if entries arrive while it is open; its pointer stays
    // null and the observer passes over it.
    const bool hasBar = !barItems.isEmpty();
    const bool hasBookmarks = !bookmarks.isEmpty();

    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Manage Bookmarks"));
    dialog->resize(560, 450);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(8);

    // The observer below outlives this call, and the tables go when the dialog deletes itself on
    // close, hence the guarded pointers.
    QPointer<QTableWidget> barTable;
    QPointer<QTableWidget> listTable;
    const auto addSection = [&](const QString &title, bool isBar, bool other) {
        layout->addWidget(browserDialogHeading(title, dialog));
        QTableWidget *table = makeTable(dialog);
        // When both tables are shown each asks for at least 140 pixels; a table on its own asks
        // for 300.
        table->setMinimumHeight(other ? 140 : 300);
        table->setProperty("ktIsBar", isBar);
        // Connected before the first fill, which is one reason fillBookmarksTable blocks signals:
        // each cell it sets would otherwise be handled as an edit by the user.
        connect(table, &QTableWidget::itemChanged, this,
                [this, isBar](QTableWidgetItem *item) { editBookmarkCell(item, isBar); });
        fillBookmarksTable(table, isBar);
        layout->addWidget(table, 1);
        return table;
    };
    if (hasBar) {
        barTable = addSection(QStringLiteral("Bookmarks Bar"), true, hasBookmarks);
        if (hasBookmarks)
            layout->addSpacing(8);
    }
    if (hasBookmarks)
        listTable = addSection(QStringLiteral("All Bookmarks"), false, hasBar);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setDefault(true);
    close->setMinimumWidth(80);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    // Changes made elsewhere show at once, so that no row stands for an entry that moved.
    KTNotificationCenter::instance()->addObserver(
        BrowserBookmarksDidChangeNotification, dialog, [this, barTable, listTable](const KTNotification &n) {
            // What this controller sent itself is skipped: its own handlers have already brought
            // the table up to date or have queued the refill.
            if (n.sender == this)
                return;
            if (barTable)
                fillBookmarksTable(barTable, true);
            if (listTable)
                fillBookmarksTable(listTable, false);
        });
    dialog->open();
}

// Rebuilds the rows from the list as it stands. The row index is captured in the button handlers
// and equals the list index, so a table must be filled again whenever entries move or go.
void BrowserViewController::fillBookmarksTable(QTableWidget *table, bool isBar)
{
    const QVariantList &list = isBar ? barItems : bookmarks;
    // The earlier state is kept and put back at the end, so a caller that has blocked the signals
    // itself still finds them blocked.
    const bool wasBlocked = table->blockSignals(true);
    table->clearContents();
    table->setRowCount(int(list.size()));
    const QColor secondary = secondaryTextColor();
    const QColor red = KTAppearance::instance()->isDark() ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
    QPointer<QTableWidget> guard(table);
    for (int i = 0; i < list.size(); ++i) {
        const QVariantMap record = recordOf(list.at(i));
        auto *title = new QTableWidgetItem(record.value(QStringLiteral("title")).toString());
        // Both text cells carry the same record, so an edit in either column can be checked by
        // looking at the edited cell alone.
        title->setData(kRecordRole, record);
        table->setItem(i, 0, title);
        auto *url = new QTableWidgetItem(record.value(QStringLiteral("url")).toString());
        url->setData(kRecordRole, record);
        url->setForeground(secondary);
        QFont font = table->font();
        font.setPixelSize(11);
        url->setFont(font);
        table->setItem(i, 1, url);

        const auto button = [&](const QString &symbol, const QColor &colour, const QString &tip, bool enabled) {
            QToolButton *b = browserRowButton(symbol, colour, 12, tip, table);
            b->setEnabled(enabled);
            return b;
        };
        // The first row cannot go up and the last cannot go down: of three entries, row 0 has only
        // Down enabled and row 2 only Up. A single entry has both disabled.
        QToolButton *up = button(QStringLiteral("arrow.up"), secondary, QStringLiteral("Move Up"), i > 0);
        QToolButton *down =
            button(QStringLiteral("arrow.down"), secondary, QStringLiteral("Move Down"), i < list.size() - 1);
        QToolButton *remove = button(QStringLiteral("trash"), red, QStringLiteral("Delete"), true);
        // The entry a row stands for is read at click time: an edit of the row changes it.
        const auto rowRecord = [guard, i] {
            // If the table or the cell is gone the record is an empty map. recordOf always gives a
            // map with two keys, so stillAt fails and the handler leaves the list alone.
            QTableWidgetItem *cell = guard ? guard->item(i, 0) : nullptr;
            return cell ? cell->data(kRecordRole).toMap() : QVariantMap();
        };
        connect(up, &QToolButton::clicked, this,
                [this, i, guard, isBar, rowRecord] { moveBookmarkUp(i, guard, isBar, rowRecord()); });
        connect(down, &QToolButton::clicked, this,
                [this, i, guard, isBar, rowRecord] { moveBookmarkDown(i, guard, isBar, rowRecord()); });
        connect(remove, &QToolButton::clicked, this,
                [this, i, guard, isBar, rowRecord] { deleteBookmarkRow(i, guard, isBar, rowRecord()); });
        table->setCellWidget(i, 2, up);
        table->setCellWidget(i, 3, down);
        table->setCellWidget(i, 4, remove);
    }
    table->blockSignals(wasBlocked);
}

// Runs after the user has changed a cell: the item has the new text, while its record still holds
// the title and address from before.
void BrowserViewController::editBookmarkCell(QTableWidgetItem *item, bool isBar)
{
    QTableWidget *table = item->tableWidget();
    QVariantList &list = isBar ? barItems : bookmarks;
    const int row = item->row();
    const QVariantMap record = item->data(kRecordRole).toMap();
    // A refill deletes the items of the table, among them the one whose change is being reported
    // here, so it waits for the event loop. The timer is tied to the table and is dropped if the
    // table goes first.
    if (!stillAt(list, row, record)) {
        // The row no longer shows that entry: show the lists as they are, change nothing.
        if (table)
            QTimer::singleShot(0, table, [this, table, isBar] { fillBookmarksTable(table, isBar); });
        return;
    }
    // The whole entry is copied and one key replaced, so that whatever else the entry holds
    // survives the edit.
    QVariantMap entry = list.at(row).toMap();
    entry.insert(item->column() == 0 ? QStringLiteral("title") : QStringLiteral("url"), item->text());
    list[row] = entry;
    // The row now stands for the edited entry.
    const QVariantMap updated = recordOf(entry);
    if (table) {
        // setData emits itemChanged as well; unblocked, it would call this method again for each
        // cell.
        const bool wasBlocked = table->blockSignals(true);
        // Both cells need the new record. If title "A" becomes "B" and only that cell were
        // updated, a following edit of the address would compare "A" with the list's "B" and be
        // rejected.
        for (int c = 0; c < 2; ++c)
            if (QTableWidgetItem *cell = table->item(row, c))
                cell->setData(kRecordRole, updated);
        table->blockSignals(wasBlocked);
    }
    persistBookmarks(isBar);
}

void BrowserViewController::moveBookmarkUp(int row, QTableWidget *table, bool isBar, const QVariantMap &record)
{
    QVariantList &list = isBar ? barItems : bookmarks;
    // Row 0 has nothing above it. The record test also covers an index that lies outside a list
    // that has become shorter.
    if (row < 1 || !stillAt(list, row, record)) {
        if (table)
            fillBookmarksTable(table, isBar);
        return;
    }
    // With A, B, C and row 2 the result is A, C, B. The refill then gives each position its new
    // record and the right enabled buttons.
    list.swapItemsAt(row - 1, row);
    if (table)
        fillBookmarksTable(table, isBar);
    persistBookmarks(isBar);
}

void BrowserViewController::moveBookmarkDown(int row, QTableWidget *table, bool isBar, const QVariantMap &record)
{
    QVariantList &list = isBar ? barItems : bookmarks;
    // With three entries row 2 is stopped, as 2 >= 3 - 1. For an empty list the limit is -1, so
    // each row from 0 up is stopped before the list is read.
    if (row >= list.size() - 1 || !stillAt(list, row, record)) {
        if (table)
            fillBookmarksTable(table, isBar);
        return;
    }
    list.swapItemsAt(row, row + 1);
    if (table)
        fillBookmarksTable(table, isBar);
    persistBookmarks(isBar);
}

void BrowserViewController::deleteBookmarkRow(int row, QTableWidget *table, bool isBar, const QVariantMap &record)
{
    QVariantList &list = isBar ? barItems : bookmarks;
    // Worked out once before the removal, because afterwards the index belongs to the next entry
    // or to none. A row that no longer matches deletes nothing, but its table is still refilled.
    const bool valid = stillAt(list, row, record);
    if (valid)
        list.removeAt(row);
    // The clicked button belongs to the table: it is refilled once the click has been handled.
    QPointer<QTableWidget> guard(table);
    QTimer::singleShot(0, this, [this, guard, isBar] {
        if (guard)
            fillBookmarksTable(guard, isBar);
    });
    // This runs before the queued refill, so the list may already be saved while the table still
    // shows the old rows for a moment.
    if (valid)
        persistBookmarks(isBar);
}
