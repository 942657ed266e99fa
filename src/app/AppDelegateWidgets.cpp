/*
 * Keeps a cached list of addable widgets and answers from it at once, while a newer list is
 * fetched for the next use. paletteInventory is empty as an optional until a first answer is
 * stored, which the menu tells apart from a stored list without entries. Two counters guard
 * against late answers: request numbers for the inventory and widgetAccountEpoch for additions,
 * both moved on by clearWidgetInventory. The menu and the palette lead to the same question in
 * offerToAddWidget before anything is added.
 */
#include "AppDelegate.h"

#include "KTImages.h"
#include "KTLoginManager.h"
#include "KTPlainText.h"
#include "KTServiceCatalog.h"
#include "KTShellWindowController.h"

#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

// Widgets the user can still add: the inventory cache behind the apps menu at the foot of the rail
// and the command palette, the question before adding, and the palette's results for the
// controller. The inventory belongs to the signed-in account: it is forgotten when the session
// ends, and answers to requests made before that are dropped.

QList<KTPaletteWidgetEntry> AppDelegate::shellPaletteAvailableWidgets()
{
    // Copied before the request goes out: the caller gets what was known until now, an empty list
    // if nothing was, and does not wait for the service.
    const QList<KTPaletteWidgetEntry> result = paletteInventory.value_or(QList<KTPaletteWidgetEntry>());
    if (KTLoginManager::instance()->isLoggedIn()) {
        // Numbers rise with each request, so answers can arrive in any order. If 5 and 6 are under
        // way and 6 answers first, inventoryAppliedThrough becomes 6 and the answer to 5 is
        // dropped.
        const quint64 request = ++inventoryRequests;
        KTServiceCatalog::instance()->availableWidgets(
            this, [this, request](const QList<KTWidgetInventoryItem> &items, bool ok, const QString &error) {
                // An answer older than one applied already, or asked for before the inventory
                // was forgotten, would bring back what is no longer true.
                if (request <= inventoryAppliedThrough)
                    return;
                inventoryAppliedThrough = request;
                updatePaletteInventory(items, ok, error);
            });
    }
    return result;
}

void AppDelegate::refreshWidgetInventory()
{
    shellPaletteAvailableWidgets();
}

void AppDelegate::clearWidgetInventory()
{
    paletteInventory.reset();
    // Marks all requests sent so far as settled. With 6 sent, answers up to 6 are ignored and the
    // next account's first request, 7, is accepted.
    inventoryAppliedThrough = inventoryRequests;
    // Raised before the cancellation below, so that a callback run during it already finds its
    // epoch outdated and shows nothing.
    ++widgetAccountEpoch;
    KTServiceCatalog::instance()->cancelWidgetAdditions();
}

void AppDelegate::updatePaletteInventory(const QList<KTWidgetInventoryItem> &items, bool ok, const QString &)
{
    // A failed refresh keeps the list fetched earlier, so the menu and the palette do not lose
    // their entries over a passing error.
    if (!ok && paletteInventory)
        return;
    QList<KTPaletteWidgetEntry> entries;
    entries.reserve(items.size());
    for (const KTWidgetInventoryItem &item : items) {
        KTPaletteWidgetEntry entry;
        entry.title = item.displayTitle();
        // Text for the palette's search. The fixed words at the end let a query such as "install"
        // find widgets whose own texts lack it.
        entry.keywords = QStringLiteral("%1 %2 %3 app widget add install").arg(item.name, item.description, item.id);
        entry.subtitle = item.description.isEmpty()
            ? QStringLiteral("The %1 app, which you have not added yet.").arg(entry.title)
            : item.description;
        // The whole item travels with the entry, since adding the widget later needs more than the
        // texts shown.
        entry.item = item;
        entries << entry;
    }
    qInfo().noquote().nospace() << "[Palette] inventory: " << entries.size() << " widgets available to add";
    paletteInventory = entries;
}

void AppDelegate::shellDidInvokeTestMenu(QWidget *rail, QRect itemFrame)
{
    QMenu menu;
    menu.setToolTipsVisible(true);
    if (paletteInventory) {
        for (const KTPaletteWidgetEntry &entry : std::as_const(*paletteInventory)) {
            QAction *action = menu.addAction(KTPlainText::menuText(entry.item.displayTitle()));
            if (!entry.subtitle.isEmpty()) {
                action->setToolTip(KTPlainText::toolTip(entry.subtitle));
                action->setStatusTip(entry.subtitle);
            }
            // A symbol name the program has no image for leaves the action without an icon.
            if (!entry.item.iconSymbol.isEmpty() && KTImages::hasSymbol(entry.item.iconSymbol))
                action->setIcon(KTImages::symbolIcon(entry.item.iconSymbol, QColor(), 20));
            // A copy for the lambda: the refresh started below can replace paletteInventory while
            // the menu is open, and a reference to the entry would then dangle.
            const KTWidgetInventoryItem item = entry.item;
            connect(action, &QAction::triggered, this, [this, item] { offerToAddWidget(item); });
        }
    }
    // Checked before the separator and the manage action are added, as the menu would not be empty
    // after them. The disabled line tells a list still awaited from one that has nothing left to
    // offer.
    if (menu.actions().isEmpty()) {
        QAction *none = menu.addAction(paletteInventory ? QStringLiteral("Everything available is already added")
                                                        : QStringLiteral("Looking for apps\u2026"));
        none->setEnabled(false);
    }
    menu.addSeparator();
    menu.addAction(QStringLiteral("Manage Apps\u2026"), this,
                   [this] { showSettingsItem(QStringLiteral("test"), QString()); });
    // The next opening gets a fresh inventory.
    shellPaletteAvailableWidgets();

    QPoint at;
    if (!rail)
        at = QCursor::pos();
    else if (itemFrame.right() < itemFrame.left() || itemFrame.bottom() < itemFrame.top())
        at = rail->mapToGlobal(QPoint(rail->width(), qMax(0, rail->height() - 80)));
    else
        at = rail->mapToGlobal(QPoint(itemFrame.right(), itemFrame.top()));
    menu.exec(at);
}

void AppDelegate::offerToAddWidget(const KTWidgetInventoryItem &item)
{
    const QString sidebar = QStringLiteral("It will be added to your apps and put on the sidebar.");
    const QString title = item.displayTitle();
    QMessageBox box(presentingWindow());
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Add %1?").arg(title));
    box.setTextFormat(Qt::PlainText);
    box.setText(item.description.isEmpty() ? sidebar : QStringLiteral("%1\n\n%2").arg(item.description, sidebar));
    QPushButton *add = box.addButton(QStringLiteral("Add"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.exec();
    // Compared with the Add button itself, so that Cancel, Escape and closing the box all add
    // nothing.
    if (box.clickedButton() != add)
        return;

    // Captured by value and compared when the answer arrives, which can be after a sign-out.
    const quint64 epoch = widgetAccountEpoch;
    KTServiceCatalog::instance()->addWidget(item, true, this, [this, item, title, epoch](bool ok, const QString &error) {
        // Signed out (or another account) since: nothing of the old one is shown.
        if (epoch != widgetAccountEpoch)
            return;
        if (ok) {
            const KTServiceCatalog::Entry entry = KTServiceCatalog::instance()->entryWithID(item.id);
            auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data());
            if (entry && shell) {
                // Registered first, so that the shell knows the new widget's surface when asked to
                // show it. Without a catalog entry or a shell, the success passes without a change
                // of view.
                registerServiceSurfaces();
                shell->showSurface(KTServiceCatalog::surfaceIDForEntry(entry));
            }
            return;
        }
        // Created on the heap because open() returns at once and the box outlives this callback.
        // It deletes itself when closed.
        auto *failure = new QMessageBox(QMessageBox::Warning, QStringLiteral("%1 could not be added.").arg(title),
                                        error.isEmpty() ? QStringLiteral("The service did not accept the change.") : error,
                                        QMessageBox::Ok, presentingWindow());
        failure->setTextFormat(Qt::PlainText);
        failure->setAttribute(Qt::WA_DeleteOnClose);
        failure->open();
    });
}

// Hands each kind to the flow that owns it. A number goes to a confirmation, not straight to
// dialling, and a widget to the same question as in the menu. Results without a value or item, and
// kinds not listed, do nothing.
void AppDelegate::shellDidChoosePaletteResult(const KTPaletteResult &result)
{
    switch (result.kind) {
    case KTPaletteResult::Number:
        if (!result.value.isEmpty())
            confirmDialNumber(result.value);
        return;
    case KTPaletteResult::MeetingCode:
        if (!result.value.isEmpty())
            joinVideoMeetingWithCode(result.value, {});
        return;
    case KTPaletteResult::Setting:
        showSettingsItem(result.targetId, result.value);
        return;
    case KTPaletteResult::Widget:
        if (result.widgetItem)
            offerToAddWidget(*result.widgetItem);
        return;
    default:
        return;
    }
}
