// The side car's extension list: directory and presence loading, the busy-only filter, the rows
// with their status cells and actions.
#include "SideCarViewController.h"

#include "DirectoryManager.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTSymbolButton.h"
#include "KTTextLine.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QToolButton>

namespace {

constexpr int kRowHeight = 44;
constexpr int kStatusWidth = 22;
// Leaves a gap of 2 pixels after the status cell.
constexpr int kLabelX = 24;
// A button is 28 pixels wide, plus a gap of 2.
constexpr int kButtonStride = 30;
// The one status that paints a red dot and passes the busy-only filter.
constexpr int kBusy = 1;
// Stands for both a missing presence table and an extension that the table doesn't list.
constexpr int kNoStatus = -1;
// Up to this many changed rows are replaced with the list's updates left on.
constexpr int kQuietRowChanges = 16;

// The presence dot of an extension, or a symbol for other entries. Clicks pass to the row.
class StatusCell : public QWidget
{
public:
    // Keeps a copy of the entry and its status, so a change of presence reaches the screen through
    // a newly built row.
    StatusCell(const Directory &directory, int status, QWidget *parent)
        : QWidget(parent)
        , directory(directory)
        , status(status)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ~StatusCell() override = default;

    Directory directory;
    int status = kNoStatus;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int h = height();
        if (directory.isExtension()) {
            painter.setPen(Qt::NoPen);
            // Anything but busy is green, kNoStatus included.
            painter.setBrush(status == kBusy ? KTPhoneKit::redColor() : QColor(127, 184, 35));
            painter.drawEllipse(QRectF(8, (h - 10) * 0.5, 10, 10));
            return;
        }
        const QString symbol = directory.type == QLatin1String("dial") ? QStringLiteral("circle.grid.3x3.fill")
                                                                       : QStringLiteral("star.fill");
        painter.drawPixmap(QPoint(4, (h - 10) / 2),
                           KTImages::symbolPixmap(symbol, 10, KTPhoneKit::secondaryTextColor()));
    }
};

// One extension: status cell, label, and action buttons shown while the pointer is over it.
class SideCarRow : public QWidget
{
public:
    using QWidget::QWidget;
    ~SideCarRow() override = default;

    StatusCell *statusCell = nullptr;
    KTPhoneKit::KTTextLine *label = nullptr;
    QList<QAbstractButton *> buttons;
    bool hovered = false;

    // Places the children by hand. With a width of 300 and three buttons, a hovered label spans 24
    // to 210 and the buttons start at 211, 241 and 271; without hover the label takes the full 276
    // pixels. The null checks cover a resize that arrives before the children are assigned.
    void applyGeometry()
    {
        const int w = width();
        const int h = height();
        const int n = int(buttons.size());
        if (statusCell)
            statusCell->setGeometry(0, 0, kStatusWidth, h);
        if (label)
            label->setGeometry(kLabelX, 0, std::max(10, hovered ? w - kLabelX - kButtonStride * n : w - kLabelX), h);
        for (int i = 0; i < n; ++i)
            buttons.at(i)->setGeometry(w + 1 - kButtonStride * n + kButtonStride * i, (h - 30) / 2, 28, 30);
    }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        QWidget::enterEvent(event);
        hovered = true;
        // The label is narrowed before the buttons appear, so they don't cover its text.
        // leaveEvent widens it again.
        applyGeometry();
        for (QAbstractButton *button : std::as_const(buttons))
            button->show();
    }
    void leaveEvent(QEvent *event) override
    {
        QWidget::leaveEvent(event);
        hovered = false;
        applyGeometry();
        for (QAbstractButton *button : std::as_const(buttons))
            button->hide();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        applyGeometry();
    }
};

// The action is handed the clicked button, so that it can give feedback on it.
struct ButtonDef
{
    QString symbol;
    QString toolTip;
    std::function<void(QAbstractButton *)> action;
};

// QString's == treats a null and an empty string as equal; here they differ, so an entry whose
// field went from null to empty counts as changed.
bool sameText(const QString &a, const QString &b)
{
    return a == b && a.isNull() == b.isNull();
}

} // namespace

// replaceRows keeps a row when this returns true. A new Directory field that affects what a row
// shows or offers must be added here, or rows would go stale.
bool SideCarViewController::RowState::operator==(const RowState &other) const
{
    const Directory &a = entry;
    const Directory &b = other.entry;
    return status == other.status && transferMode == other.transferMode && showNumbers == other.showNumbers
           && sameText(a.account, b.account) && sameText(a.rawNumber, b.rawNumber) && sameText(a.value, b.value)
           && sameText(a.type, b.type) && sameText(a.voicemailExtension, b.voicemailExtension)
           && a.order == b.order && a.voicemailEnabled == b.voicemailEnabled && a.highlighted == b.highlighted
           && sameText(a.ownerHandle, b.ownerHandle) && sameText(a.ownerUserId, b.ownerUserId);
}

bool SideCarViewController::inCall() const
{
    // Asked anew on each call, so a click sees the call state of that moment and not the one the
    // row was built with.
    return callInProgressProvider && callInProgressProvider();
}

int SideCarViewController::statusForNumber(const QString &number) const
{
    if (!statusByExtension)
        return kNoStatus;
    return statusByExtension->value(number, kNoStatus);
}

void SideCarViewController::refreshFromMenu()
{
    qInfo().noquote() << "[SideCarViewController] Menu action: Refresh";
    loadDirectories();
}

void SideCarViewController::refreshTimerFired()
{
    qInfo().noquote() << "[SideCarViewController] Refresh timer fired - reloading directories";
    loadDirectories();
}

void SideCarViewController::reloadExtensionList()
{
    rebuildRows();
}

// Starts the chain that ends in new rows: directories, then presence hints, then filter and
// rebuild. Without a key, or when the load fails, the chain ends early with an empty list.
void SideCarViewController::loadDirectories()
{
    const QString apiKey = KTLoginManager::instance()->apiKey();
    // Numbered before the key is checked, so that a load without a key also outranks the requests
    // still under way.
    const quint64 serial = ++directoryLoadSerial;
    if (apiKey.isEmpty()) {
        // Both kinds of pending answers are outdated now. If load 5 is under way and this is load
        // 6, answer 5 finds 6 applied and is dropped; the hints number is raised for the same
        // reason.
        appliedDirectoryLoad = serial;
        appliedHints = ++hintsSerial;
        qInfo().noquote() << "[SideCarViewController] No user API key (pairing token) available";
        allDirectories.clear();
        // Refiltered at once: rows of an earlier account must not stay clickable.
        applyFilters();
        rebuildRows();
        return;
    }
    qInfo().noquote() << "[SideCarViewController] Fetching directories with API key";
    DirectoryManager::instance()->fetchDirectoriesWithAPIKey(apiKey, this, [this, serial](const QString &error) {
        // Compares with the last applied load, not the last requested one: with 3 applied and 5
        // requested, answer 4 is still used, but once 5 is applied it is dropped.
        if (serial < appliedDirectoryLoad) {
            qInfo().noquote() << "[SideCarViewController] Dropped the late answer of an earlier directory load";
            return;
        }
        appliedDirectoryLoad = serial;
        if (!error.isEmpty()) {
            qInfo().noquote() << "[SideCarViewController] Error fetching directories:" << error;
            // A failed load empties the list instead of leaving the previous entries in place.
            allDirectories.clear();
            applyFilters();
            rebuildRows();
            return;
        }
        const QList<Directory> &received = DirectoryManager::instance()->directories();
        QList<Directory> kept;
        kept.reserve(received.size());
        for (const Directory &entry : received) {
            // Entries with this text in their display name, in upper or lower case, are left out
            // of the list.
            if (!entry.displayName().toLower().contains(QLatin1String("my cell number")))
                kept.append(entry);
        }
        allDirectories = kept;
        qInfo().noquote().nospace() << "[SideCarViewController] Loaded " << kept.size() << " directories (of "
                                    << received.size() << " received)";
        // Only allDirectories has changed so far. The visible rows follow when the hints answer
        // arrives, on success and on error alike, so they are rebuilt once with entries and
        // presence together.
        refreshExtensionHints();
    });
}

// Can also run by itself to renew the presence of the directories already loaded.
void SideCarViewController::refreshExtensionHints()
{
    qInfo().noquote() << "[SideCarViewController] Refreshing extension hints";
    const quint64 serial = ++hintsSerial;
    KTLoginManager::instance()->fetchExtensionHintsWithCompletion(
        this, [this, serial](const QVariantMap &hints, const QString &error) {
            if (serial < appliedHints) {
                qInfo().noquote() << "[SideCarViewController] Dropped the late answer of an earlier hints request";
                return;
            }
            appliedHints = serial;
            if (!error.isEmpty()) {
                qInfo().noquote() << "[SideCarViewController] Error fetching hints:" << error;
                // Old presence is not kept after an error: extensions fall back to kNoStatus, and
                // the busy-only filter shows nothing.
                statusByExtension.reset();
                applyFilters();
                rebuildRows();
                return;
            }
            // Built from scratch, so an extension missing from this answer loses its earlier
            // status.
            QHash<QString, int> table;
            const QVariant extensions = hints.value(QStringLiteral("extensions"));
            // An answer without a list still counts as applied and leaves an empty table.
            if (KTJson::isList(extensions)) {
                for (const QVariant &element : extensions.toList()) {
                    if (!KTJson::isMap(element))
                        continue;
                    const QVariantMap hint = element.toMap();
                    const QString extension = KTJson::stringValue(hint, QStringLiteral("extension"), QString());
                    const QVariant status = hint.value(QStringLiteral("status"));
                    // An incomplete hint is skipped, which leaves the extension at kNoStatus. If
                    // an extension occurs twice, the later hint wins.
                    if (extension.isEmpty() || KTJson::isNull(status))
                        continue;
                    table.insert(extension, int(KTJson::toInt64(status, 0)));
                }
            }
            statusByExtension = table;
            qInfo().noquote().nospace() << "[SideCarViewController] Extension hints: " << table.size()
                                        << " extensions";
            applyFilters();
            rebuildRows();
        });
}

// Changes only the list of entries, not the widgets. Rows find their entry by index in
// directories, so rebuildRows has to follow before the user can click again.
void SideCarViewController::applyFilters()
{
    QList<Directory> shown = allDirectories;
    if (showBusyOnly) {
        QList<Directory> busy;
        // Without presence data no extension can be shown to be busy, so the filtered list stays
        // empty rather than falling back to all entries.
        if (statusByExtension && !statusByExtension->isEmpty()) {
            for (const Directory &entry : std::as_const(allDirectories)) {
                if (entry.isExtension() && statusByExtension->value(entry.number(), kNoStatus) == kBusy)
                    busy.append(entry);
            }
        }
        qInfo().noquote().nospace() << "[SideCarViewController] Busy-only filter: " << busy.size() << " of "
                                    << allDirectories.size() << " extensions";
        shown = busy;
    }
    directories = shown;
    if (showBusyOnly)
        autoResizeForBusyExtensions();
}

void SideCarViewController::rebuildRows()
{
    replaceRows(true);
}

// Brings the list widget in line with directories and touches only the rows that differ. rowStates
// runs parallel to the items of rowList, so each step that adds, replaces or removes an item does
// the same there. With reuseUnchanged false, every row is built again even if its state is equal.
void SideCarViewController::replaceRows(bool reuseUnchanged)
{
    if (!rowList)
        return;
    const int n = int(directories.size());
    // Read once, so that all states of this pass agree on the mode.
    const bool transfer = inCall();
    QList<RowState> states;
    states.reserve(n);
    for (const Directory &entry : std::as_const(directories))
        states.append(RowState{entry, statusForNumber(entry.number()), transfer, showExtensionNumbers});
    // Nothing to do when every row already shows what it would be rebuilt with; the list is not
    // even repainted then.
    if (reuseUnchanged && rowList->count() == n && rowStates == states)
        return;

    // Adding and removing rows can move the scroll position; it is put back at the end, limited by
    // Qt to the new range.
    const int scroll = rowList->verticalScrollBar()->value();
    // Turning updates off walks every widget of every row: only worth it when many rows change.
    int changed = std::abs(int(rowList->count()) - n);
    // Counting stops at 17, since only passing the limit matters. Going from 40 to 45 rows starts
    // at 5, so twelve differing rows are enough to get there.
    for (int i = 0; i < std::min(int(rowStates.size()), n) && changed <= kQuietRowChanges; ++i)
        if (!(rowStates.at(i) == states.at(i)))
            ++changed;
    // 16 changes still run with updates on; 17 or a full rebuild turn them off.
    const bool quiet = !reuseUnchanged || changed > kQuietRowChanges;
    if (quiet)
        rowList->setUpdatesEnabled(false);
    if (!reuseUnchanged) {
        // With items and states both empty, the loop below takes the appending path for every row.
        rowList->clear();
        rowStates.clear();
    }
    while (rowList->count() > n) {
        // takeItem hands the item over to the caller, so it must be deleted here. Removing from
        // the end leaves the indexes of the remaining rows as they are.
        delete rowList->takeItem(rowList->count() - 1);
        rowStates.removeLast();
    }
    for (int i = 0; i < n; ++i) {
        const RowState &state = states.at(i);
        // count() grows as rows are appended, yet the next index is again just past the end, so
        // existing rows are replaced first and the rest are appended.
        if (i < rowList->count()) {
            // A row showing exactly this already stays: its actions read the entry by index.
            if (rowStates.at(i) == state)
                continue;
            // The list disposes of the widget it showed before. The item itself stays, which keeps
            // its place and size.
            rowList->setItemWidget(rowList->item(i), rowWidgetForRow(i));
            rowStates[i] = state;
            continue;
        }
        // Passing rowList to the constructor already appends the item, so its index is i.
        auto *item = new QListWidgetItem(rowList);
        item->setSizeHint(QSize(0, kRowHeight));
        rowList->setItemWidget(item, rowWidgetForRow(i));
        rowStates.append(state);
    }
    // Must be reached whenever updates were turned off, or the list would stay frozen; keep early
    // returns out of the steps between.
    if (quiet)
        rowList->setUpdatesEnabled(true);
    rowList->verticalScrollBar()->setValue(scroll);
}

// Recolours the labels in place after a change of the accent colour. Rows that are not highlighted
// don't use that colour and are skipped.
void SideCarViewController::restyleRows()
{
    if (!rowList)
        return;
    const int n = std::min(rowList->count(), int(rowStates.size()));
    for (int i = 0; i < n; ++i) {
        if (!rowStates.at(i).entry.highlighted)
            continue;
        // The cast relies on every item widget coming from rowWidgetForRow, which builds nothing
        // but SideCarRow.
        if (auto *row = static_cast<SideCarRow *>(rowList->itemWidget(rowList->item(i))); row && row->label)
            row->label->setColor(KTAppearance::accentColor());
    }
}

// Builds the widget for one index of directories, or returns null outside the range. Which buttons
// it gets depends on the call state at this moment, and the transferMode in RowState makes
// replaceRows build it again when that state changes.
QWidget *SideCarViewController::rowWidgetForRow(int row)
{
    if (!rowList || row < 0 || row >= directories.size())
        return nullptr;
    const Directory entry = directories.at(row);
    auto *rowWidget = new SideCarRow(rowList->viewport());
    rowWidget->setAttribute(Qt::WA_Hover);

    rowWidget->statusCell = new StatusCell(entry, statusForNumber(entry.number()), rowWidget);

    QList<ButtonDef> defs;
    if (inCall()) {
        // Checked here to decide on the button and again in the action, because the entry at this
        // index may be another one by the time of the click.
        if (!entry.number().isEmpty()) {
            defs.append({QStringLiteral("arrow.uturn.right"), QStringLiteral("Transfer Call"),
                          [this, row](QAbstractButton *) {
                              runRowAction(row, [this](const Directory &d) {
                                  if (d.number().isEmpty())
                                      return;
                                  qInfo().noquote() << "[SideCarViewController] Transfer button pressed:" << d.number();
                                  Q_EMIT didRequestTransferToExtension(d.number());
                              });
                          }});
        }
        if (entry.isExtension()) {
            defs.append({QStringLiteral("envelope.fill"), QStringLiteral("Transfer to Voicemail"),
                          [this, row](QAbstractButton *button) {
                              // The signal below may lead to a rebuild that destroys this button
                              // before the blink starts; the guard then turns null.
                              QPointer<QAbstractButton> guard(button);
                              runRowAction(row, [this, guard](const Directory &d) {
                                  if (d.number().isEmpty()) {
                                      qInfo().noquote()
                                          << "[SideCarViewController] Cannot access voicemail - no extension for directory:"
                                          << d.displayName();
                                      return;
                                  }
                                  // The number is prefixed with 99, so extension 204 gives 99204,
                                  // for the transfer as well as for the call.
                                  const QString target = QStringLiteral("99") + d.number();
                                  // The call may have ended since the row was built. The same
                                  // target is then called instead of being used for a transfer,
                                  // and the button doesn't blink.
                                  if (inCall()) {
                                      qInfo().noquote().nospace()
                                          << "[SideCarViewController] Voicemail button pressed (transfer): "
                                          << d.displayName() << " -> " << target;
                                      Q_EMIT didRequestVoicemailForExtension(target);
                                      if (guard)
                                          blinkButton(guard);
                                  } else {
                                      qInfo().noquote().nospace()
                                          << "[SideCarViewController] Voicemail button pressed (call): "
                                          << d.displayName() << " -> " << target;
                                      Q_EMIT didRequestCallToExtension(target);
                                  }
                              });
                          }});
        }
    } else {
        // Video and chat are addressed by the owner's handle, the phone button by the number, so
        // an entry can offer either kind without the other.
        if (!entry.ownerHandle.isEmpty()) {
            defs.append({QStringLiteral("video.fill"), QStringLiteral("Video Call"), [this, row](QAbstractButton *) {
                              runRowAction(row, [this](const Directory &d) {
                                  if (d.ownerHandle.isEmpty())
                                      return;
                                  qInfo().noquote().nospace() << "[SideCarViewController] Video button pressed: "
                                                              << d.nameOnly() << " (handle: " << d.ownerHandle << ")";
                                  Q_EMIT didRequestVideoCallToHandle(d.ownerHandle, d.nameOnly());
                              });
                          }});
            defs.append({QStringLiteral("message.fill"), QStringLiteral("Chat"), [this, row](QAbstractButton *) {
                              runRowAction(row, [this](const Directory &d) {
                                  if (d.ownerHandle.isEmpty())
                                      return;
                                  qInfo().noquote().nospace() << "[SideCarViewController] Chat button pressed: "
                                                              << d.nameOnly() << " (handle: " << d.ownerHandle << ")";
                                  Q_EMIT didRequestChatWithHandle(d.ownerHandle, d.nameOnly());
                              });
                          }});
        }
        if (!entry.number().isEmpty()) {
            defs.append({QStringLiteral("phone.fill"), QStringLiteral("Call"), [this, row](QAbstractButton *) {
                              runRowAction(row, [this](const Directory &d) {
                                  if (d.number().isEmpty())
                                      return;
                                  qInfo().noquote() << "[SideCarViewController] Phone button pressed (call):"
                                                    << d.number();
                                  Q_EMIT didRequestCallToExtension(d.number());
                              });
                          }});
        }
    }

    // Entries that aren't extensions show just the name, whatever the setting.
    const QString text =
        showExtensionNumbers && entry.isExtension() ? entry.displayLabel() : entry.nameOnly();
    auto *label = new KTPhoneKit::KTTextLine(text, rowWidget);
    if (entry.highlighted) {
        KTPhoneKit::applyFont(label, 13, 600);
        label->setColor(KTAppearance::accentColor());
    } else {
        KTPhoneKit::applyFont(label, 13, 400);
    }
    label->setCursor(Qt::PointingHandCursor);
    // Captures the index and not the entry, so a row that is kept acts on the current contents of
    // directories.
    label->onClick = [this, row] { labelClicked(row); };
    rowWidget->label = label;

    // The order of defs is the order of the buttons from left to right.
    for (const ButtonDef &def : std::as_const(defs)) {
        QToolButton *button = KTPhoneKit::makeSymbolButton(def.symbol, def.toolTip, QColor(), rowWidget, 14);
        // defs is gone when this method returns, so the connection needs its own copy of the
        // action.
        const auto action = def.action;
        connect(button, &QToolButton::clicked, this, [button, action] { action(button); });
        rowWidget->buttons.append(button);
    }
    // enterEvent shows them.
    for (QAbstractButton *button : std::as_const(rowWidget->buttons))
        button->hide();
    return rowWidget;
}

// All clicks in a row pass through here. The entry is looked up at the time of the click, and an
// index beyond a list that has become shorter is ignored.
void SideCarViewController::runRowAction(int row, const std::function<void(const Directory &)> &action)
{
    if (row < 0 || row >= directories.size())
        return;
    // A copy, because the action emits signals whose handlers may reload directories while the
    // action is still reading the entry.
    const Directory entry = directories.at(row);
    action(entry);
}

// Does what the Transfer or Call button would do, chosen by the call state at the moment of the
// click.
void SideCarViewController::labelClicked(int row)
{
    runRowAction(row, [this](const Directory &d) {
        const QString number = d.number();
        if (number.isEmpty()) {
            qInfo().noquote() << "[SideCarViewController] Cannot perform action - no number for directory:"
                              << d.displayName();
            return;
        }
        if (inCall()) {
            qInfo().noquote().nospace() << "[SideCarViewController] Extension button pressed (transfer): "
                                        << d.displayName() << " (number: " << number << ")";
            Q_EMIT didRequestTransferToExtension(number);
        } else {
            qInfo().noquote().nospace() << "[SideCarViewController] Extension button pressed (call): "
                                        << d.displayName() << " (number: " << number << ")";
            Q_EMIT didRequestCallToExtension(number);
        }
    });
}

void SideCarViewController::blinkButton(QWidget *button)
{
    auto *effect = new QGraphicsOpacityEffect(button);
    effect->setOpacity(1.0);
    // The button takes ownership of the effect and deletes the one it had, so a second blink
    // replaces the first.
    button->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", button);
    animation->setDuration(1500);
    // Seven key frames, 250 ms apart: opaque at even steps, nearly transparent at odd ones. That
    // makes three dips, and step 6 ends opaque.
    for (int step = 0; step <= 6; ++step)
        animation->setKeyValueAt(step / 6.0, step % 2 == 0 ? 1.0 : 0.1);
    QPointer<QWidget> guard(button);
    // Removing the effect deletes it and returns the button to normal drawing. With the button as
    // context, nothing runs once a rebuild has destroyed it.
    connect(animation, &QPropertyAnimation::finished, button, [guard] {
        if (guard)
            guard->setGraphicsEffect(nullptr);
    });
    // The animation deletes itself at the end; as a child of the button it also goes away if the
    // row is replaced during the blink.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
