/*
 * Shows the service catalog as an editable table and keeps a details panel in step with the
 * selected row. reloadTable copies the catalog's entries into rows, whose indexes must match the
 * table's rows, because edits, selection and removal all find their entry by row number. Edits go
 * through itemChanged into the shared entry, are saved by the catalog and end in a reload.
 * checkEntry asks a service for its manifest and keeps the result text by entry id, where
 * refreshDetails picks it up.
 */
#include "KTTestSettingsViewController.h"

#include "KTAppearance.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTServiceCatalog.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// refreshDetails recognises a failed check by this start of its text, so the failure message built
// in checkEntry must keep beginning with these words.
const QString kStatusFailurePrefix = QStringLiteral("Could not");

QFont withPixelSize(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    return font;
}

QFrame *sunkenLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Changes one role in a copy of the widget's own palette, for the active, inactive and disabled
// groups alike, and leaves the other roles as they were.
void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, colour);
    widget->setPalette(palette);
}
} // namespace

KTTestSettingsViewController::KTTestSettingsViewController(QWidget *parent)
    : QWidget(parent)
{
    resize(560, 470);

    titleLabel = new QLabel(QStringLiteral("Apps"), this);
    titleLabel->setFont(withPixelSize(titleLabel->font(), 14));
    topSeparator = sunkenLine(this);
    infoLabel = new QLabel(
        QStringLiteral("Apps open from the + item at the foot of the sidebar. Paste a service's address \u2014 just the "
                       "address. The credential is a short-lived token, minted when the app opens, sent in a header and "
                       "never written here or into the address. Addresses must be https. The widget is then asked for "
                       "its name and icon; seeing them below is how you know it connected. Tick Menu to give a widget "
                       "its own place on the sidebar."),
        this);
    infoLabel->setWordWrap(true);
    const QFont small = withPixelSize(infoLabel->font(), 11);
    infoLabel->setFont(small);

    table = new QTableWidget(0, 3, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Address"), QStringLiteral("Menu")});
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(22);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setAlternatingRowColors(true);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                           | QAbstractItemView::EditKeyPressed);
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->resizeSection(0, 140);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->resizeSection(2, 52);

    addButton = new QPushButton(QStringLiteral("+"), this);
    addButton->setFixedSize(32, 24);
    removeButton = new QPushButton(QStringLiteral("\u2212"), this);
    removeButton->setFixedSize(32, 24);

    detailsSeparator = sunkenLine(this);
    iconLabel = new QLabel(this);
    iconLabel->setFixedSize(18, 18);
    nameLabel = new QLabel(this);
    // Names and descriptions come from the service, so the labels show them as plain text; QLabel
    // would otherwise detect markup in them and render it.
    nameLabel->setTextFormat(Qt::PlainText);
    QFont nameFont = withPixelSize(nameLabel->font(), 13);
    nameFont.setWeight(QFont::Medium);
    nameLabel->setFont(nameFont);
    descriptionLabel = new QLabel(this);
    descriptionLabel->setTextFormat(Qt::PlainText);
    descriptionLabel->setWordWrap(true);
    descriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    descriptionLabel->setFont(small);
    statusLabel = new QLabel(this);
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setFont(small);
    checkButton = new QPushButton(QStringLiteral("Check"), this);
    checkButton->setFont(small);
    checkButton->setToolTip(QStringLiteral("Ask this service for its name, description and icon"));
    progressBar = new QProgressBar(this);
    // An equal minimum and maximum turns the bar into a busy indicator, as a check has no
    // measurable progress.
    progressBar->setRange(0, 0);
    progressBar->setTextVisible(false);
    progressBar->setFixedSize(40, 6);
    progressBar->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 20);
    layout->setSpacing(8);
    layout->addWidget(titleLabel);
    layout->addWidget(topSeparator);
    layout->addWidget(infoLabel);
    layout->addWidget(table, 1);
    layout->addWidget(detailsSeparator);
    auto *detailsRow = new QHBoxLayout;
    detailsRow->setSpacing(8);
    detailsRow->addWidget(iconLabel);
    detailsRow->addWidget(nameLabel, 1);
    detailsRow->addWidget(progressBar, 0, Qt::AlignVCenter);
    detailsRow->addWidget(checkButton);
    layout->addLayout(detailsRow);
    auto *notes = new QVBoxLayout;
    notes->setContentsMargins(26, 0, 0, 0);
    notes->setSpacing(2);
    notes->addWidget(descriptionLabel);
    notes->addWidget(statusLabel);
    layout->addLayout(notes);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(addButton);
    buttons->addWidget(removeButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    applyLabelColours();

    connect(table, &QTableWidget::itemChanged, this, &KTTestSettingsViewController::itemChanged);
    connect(table, &QTableWidget::itemSelectionChanged, this, &KTTestSettingsViewController::refreshDetails);
    connect(addButton, &QPushButton::clicked, this, &KTTestSettingsViewController::addApp);
    connect(removeButton, &QPushButton::clicked, this, &KTTestSettingsViewController::removeSelectedApp);
    connect(checkButton, &QPushButton::clicked, this, &KTTestSettingsViewController::checkSelectedApp);
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] {
        applyLabelColours();
        refreshDetails();
    });
    // While hidden nothing is reloaded: the next showing reloads.
    KTNotificationCenter::instance()->addObserver(KTServiceCatalogDidChange, this, [this](const KTNotification &) {
        if (isVisible())
            postReload();
    });

    refreshDetails();
    reloadTable();
}

// Gives the page's current text colour at the wanted opacity; 0.6, for example, leaves it 60
// percent opaque. The colour is computed at the time of the call, which is why palette and
// appearance changes must apply it again.
QColor KTTestSettingsViewController::windowText(double alpha) const
{
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(alpha);
    return colour;
}

void KTTestSettingsViewController::applyLabelColours()
{
    setTextColour(infoLabel, windowText(0.6));
    setTextColour(descriptionLabel, windowText(0.6));
}

// A reload replaces the table items, which deletes the old ones. itemChanged holds a pointer to
// such an item, so it does not touch the item again after calling this.
void KTTestSettingsViewController::postReload()
{
    performOnMainThreadGuarded(this, [this] { reloadTable(); });
}

// The appearance signal can come before the new palette has reached this page: the colours are
// taken again once it has.
void KTTestSettingsViewController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Only the labels' palettes are set in response, not the page's own, so this handler does not
    // set itself off again.
    if (event->type() == QEvent::PaletteChange) {
        applyLabelColours();
        refreshDetails();
    }
}

void KTTestSettingsViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reloadTable();
}

void KTTestSettingsViewController::settingsSectionWillAppear()
{
    reloadTable();
    // Works on a copy of the list, because a check ends in reloadTable, which assigns rows and
    // would disturb a loop running over it. Only entries without a valid fetch time are asked, so
    // those already fetched are not contacted at each appearance.
    const QList<std::shared_ptr<KTServiceEntry>> shown = rows;
    for (const auto &entry : shown)
        if (entry && !entry->manifestFetchedAt.isValid())
            checkEntry(entry);
}

void KTTestSettingsViewController::reloadTable()
{
    // An open cell editor keeps its text: nothing is reloaded under it.
    QWidget *focus = QApplication::focusWidget();
    // An open cell editor is a descendant of the table and holds the focus, while the table having
    // the focus itself does not block a reload. A reload skipped here is not queued; the table
    // stays as it is until the next call.
    if (focus && focus != table && table->isAncestorOf(focus))
        return;
    // The selection is remembered by entry id, since additions and removals can move an entry to
    // another row.
    QString selectedID;
    const int current = table->currentRow();
    if (current >= 0 && current < rows.size() && !table->selectedItems().isEmpty() && rows.at(current))
        selectedID = rows.at(current)->id;

    rows = KTServiceCatalog::instance()->entries();
    // Filling the cells raises itemChanged just as a user's edit does. The flag makes the handler
    // ignore those signals, which would otherwise be treated as edits while the table is only half
    // filled.
    populating = true;
    table->setRowCount(int(rows.size()));
    for (int row = 0; row < rows.size(); ++row) {
        const auto &entry = rows.at(row);
        table->setItem(row, 0, new QTableWidgetItem(entry ? entry->label : QString()));
        table->setItem(row, 1, new QTableWidgetItem(entry ? entry->url : QString()));
        auto *menu = new QTableWidgetItem;
        // The flags leave out editing, so this column offers only its check box and no text
        // editor.
        menu->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        menu->setCheckState(entry && entry->menu ? Qt::Checked : Qt::Unchecked);
        table->setItem(row, 2, menu);
    }
    populating = false;

    if (!selectedID.isEmpty()) {
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row) && rows.at(row)->id == selectedID) {
                table->selectRow(row);
                break;
            }
        }
    }
    // Called even when the selection has not moved: the selected entry may have new contents, and
    // an unchanged selection sends no signal.
    refreshDetails();
}

// Returns the entry behind the selected row, or null. A table can keep a current row after its
// selection is gone, so both are tested, and the range check covers a row that has no counterpart
// in rows.
std::shared_ptr<KTServiceEntry> KTTestSettingsViewController::currentEntry() const
{
    const int row = table->currentRow();
    if (table->selectedItems().isEmpty() || row < 0 || row >= rows.size())
        return nullptr;
    return rows.at(row);
}

void KTTestSettingsViewController::refreshDetails()
{
    const auto entry = currentEntry();
    iconLabel->setVisible(entry != nullptr);
    checkButton->setEnabled(entry != nullptr);
    // Only an entry with an empty builtin value can be removed; for the others the button stays
    // disabled.
    removeButton->setEnabled(entry && entry->builtin.isEmpty());
    if (!entry) {
        nameLabel->clear();
        descriptionLabel->setText(QStringLiteral("Select a service to see what it reports about itself."));
        statusLabel->clear();
        return;
    }

    const QPixmap icon = KTServiceCatalog::iconForEntry(entry, 18, windowText(0.6));
    iconLabel->setPixmap(icon);
    iconLabel->setVisible(!icon.isNull());
    nameLabel->setText(entry->displayTitle());

    QString description = entry->description.isEmpty() ? QStringLiteral("This app has not described itself.")
                                                       : entry->description;
    // Collects the places where the app can open. A standalone entry with a contact context, for
    // example, ends up as "Opens in a screen of its own, and a pane beside Contacts." Contexts
    // with other ids add nothing.
    QStringList places;
    if (entry->standalone)
        places << QStringLiteral("a screen of its own");
    for (const KTServiceContext &context : entry->contexts) {
        if (context.id == KTServiceContextContact)
            places << QStringLiteral("a pane beside Contacts");
        else if (context.id == KTServiceContextCall)
            places << QStringLiteral("a pane beside a call record");
    }
    if (!places.isEmpty())
        description += QStringLiteral("\n\u2003Opens in %1.").arg(places.join(QStringLiteral(", and ")));
    if (!entry->builtin.isEmpty())
        description += QStringLiteral("\n\u2003Built in \u2014 always included. Edit the address to use your own server.");
    descriptionLabel->setText(description);

    // A text left by a check made on this page comes first. Without one, a valid fetch time in the
    // entry gives the "Connected" line with its time, and an entry with neither reads "Not checked
    // yet".
    const QString checked = statusByID.value(entry->id);
    QColor colour = windowText(0.4);
    if (!checked.isEmpty()) {
        statusLabel->setText(checked);
        if (checked.startsWith(kStatusFailurePrefix)) {
            colour = KTAppearance::color(QStringLiteral("Red"));
            // The named colour may come back invalid, so a fixed red stands in and the failure
            // still stands out.
            if (!colour.isValid())
                colour = QColor(QStringLiteral("#ff453a"));
        }
    } else if (entry->manifestFetchedAt.isValid()) {
        statusLabel->setText(QStringLiteral("Connected \u2014 checked %1").arg(relativeCheckTime(entry->manifestFetchedAt)));
    } else {
        statusLabel->setText(QStringLiteral("Not checked yet"));
    }
    setTextColour(statusLabel, colour);
}

// Compares calendar days in local time, not hours passed: a check made at 23:50 and viewed at
// 00:10 reads "yesterday", although only twenty minutes have gone by. Dates other than today and
// yesterday are written in the locale's short form with the time.
QString KTTestSettingsViewController::relativeCheckTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const QLocale locale;
    const QString clock = locale.toString(local.time(), QLocale::ShortFormat);
    const QDate today = QDate::currentDate();
    if (local.date() == today)
        return QStringLiteral("today at %1").arg(clock);
    if (local.date() == today.addDays(-1))
        return QStringLiteral("yesterday at %1").arg(clock);
    return locale.toString(local, QLocale::ShortFormat);
}

void KTTestSettingsViewController::itemChanged(QTableWidgetItem *item)
{
    if (populating || !item || !item->tableWidget())
        return;
    const int row = item->row();
    if (row < 0 || row >= rows.size() || !rows.at(row))
        return;
    const auto entry = rows.at(row);
    KTServiceCatalog *catalog = KTServiceCatalog::instance();

    switch (item->column()) {
    case 2: {
        const bool checked = item->checkState() == Qt::Checked;
        // The signal also comes for changes that leave the tick as it was; stopping here avoids a
        // needless save and reload.
        if (entry->menu == checked)
            return;
        entry->menu = checked;
        catalog->saveEntries();
        postReload();
        // Ticking an entry that has not been fetched yet starts a check at once, so that its name
        // and icon can be asked for.
        if (checked && !entry->manifestFetchedAt.isValid())
            checkEntry(entry);
        return;
    }
    case 0: {
        const QString text = item->text();
        if (text == entry->label)
            return;
        entry->label = text;
        // The title falls back to the label only without a manifest name or a reported title.
        entry->reportedTitle.clear();
        entry->name.clear();
        catalog->saveEntries();
        postReload();
        return;
    }
    case 1: {
        const QString address = KTServiceCatalog::normalizedAddress(item->text());
        if (address == entry->url) {
            // The cell still holds what was typed, which can differ from the normalised address
            // that matched. The reload puts the stored form back.
            catalog->saveEntries();
            postReload();
            return;
        }
        // The name, description, icon and fetch time belong to the old address and are dropped
        // with it. The invalid time also marks the entry as unchecked, so
        // settingsSectionWillAppear asks again if this check brings no manifest.
        entry->url = address;
        entry->name.clear();
        entry->description.clear();
        entry->iconSymbol.clear();
        entry->iconFallback.clear();
        entry->iconData.clear();
        entry->manifestFetchedAt = QDateTime();
        catalog->saveEntries();
        postReload();
        checkEntry(entry);
        return;
    }
    default:
        return;
    }
}

// Marks the entry as being checked, shows the busy bar and asks the catalog for the manifest. The
// answer is filed under the entry's id, so it appears in the details whenever that entry is
// selected, even if another row was selected in the meantime. An entry without an id is refused,
// since its result could not be found again.
void KTTestSettingsViewController::checkEntry(const std::shared_ptr<KTServiceEntry> &entry)
{
    if (!entry || entry->id.isEmpty())
        return;
    const QString id = entry->id;
    checkingID = id;
    statusByID.insert(id, QStringLiteral("Checking\u2026"));
    progressBar->show();
    refreshDetails();
    KTServiceCatalog::instance()->refreshManifestForEntry(entry, true, this, [this, id](bool ok, const QString &error) {
        // The entry is looked up again by id because it may have been removed or replaced while
        // the check ran; when it is gone, the name stays empty.
        const auto current = KTServiceCatalog::instance()->entryWithID(id);
        QString name;
        if (current)
            name = current->name.isEmpty() ? current->displayTitle() : current->name;
        // A failure without an error text reads "Could not connect — no answer".
        if (ok)
            statusByID.insert(id, QStringLiteral("Connected \u2014 reports \u201c%1\u201d").arg(name));
        else
            statusByID.insert(id, QStringLiteral("Could not connect \u2014 %1")
                                      .arg(error.isEmpty() ? QStringLiteral("no answer") : error));
        if (checkingID == id)
            checkingID.clear();
        progressBar->hide();
        reloadTable();
    });
}

// Adds an entry with an empty address, then opens the address cell for typing. The new entry is
// taken to be the last row, so this relies on the catalog placing additions at the end.
void KTTestSettingsViewController::addApp()
{
    KTServiceCatalog::instance()->addEntryWithURL(QStringLiteral("New app"), QString());
    reloadTable();
    const int last = table->rowCount() - 1;
    if (last < 0)
        return;
    table->selectRow(last);
    if (QTableWidgetItem *address = table->item(last, 1)) {
        table->setCurrentItem(address);
        table->editItem(address);
    }
}

// Removal goes by the id found through the selected row, and the reload that follows brings rows
// and the table back into step with the catalog.
void KTTestSettingsViewController::removeSelectedApp()
{
    const int row = table->currentRow();
    if (table->selectedItems().isEmpty() || row < 0 || row >= rows.size() || !rows.at(row))
        return;
    KTServiceCatalog::instance()->removeEntry(rows.at(row)->id);
    reloadTable();
}

void KTTestSettingsViewController::checkSelectedApp()
{
    if (const auto entry = currentEntry())
        checkEntry(entry);
}
