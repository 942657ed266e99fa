/*
 * Edits made here change a window's own copies of the two lists, go through saveBookmarks() and,
 * where bar items changed, end in rebuildBookmarksBar(). The settings are the meeting point: a
 * window told of a change made elsewhere reads both lists back from there instead of receiving
 * them in the notification. Server data takes the same path, but is written straight to the
 * settings without passing through a window and is not uploaded again. The bar's buttons refer to
 * records by position, so the bar has to be rebuilt whenever barItems changes.
 */
#include "BrowserViewController.h"

#include "BrowserLog.h"
#include "BrowserPage.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTNotificationCenter.h"
#include "KTPlainText.h"
#include "KTSettings.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// The window's two bookmark lists, their bar and menus, and their sync: every change is stored,
// announced to the other windows and uploaded; lists from the service replace the stored ones.

namespace {
const QString kBookmarksKey = QStringLiteral("BrowserBookmarks");
const QString kBarItemsKey = QStringLiteral("BrowserBookmarksBarItems");
// Shared by all windows of the process, so the sync is connected once however many windows call
// startBookmarksSync().
bool syncConnected = false;

QString titleOf(const QVariant &record)
{
    return KTJson::stringValue(record.toMap(), QStringLiteral("title"));
}

QString urlOf(const QVariant &record)
{
    return KTJson::stringValue(record.toMap(), QStringLiteral("url"));
}
} // namespace

void BrowserViewController::startBookmarksSync()
{
    if (syncConnected)
        return;
    syncConnected = true;
    KTLoginManager *manager = KTLoginManager::instance();
    // The manager is both sender and context, so the connection does not end when a window closes.
    // Being direct, the handler runs inside the emit, and the settings are already replaced when
    // the emit returns.
    connect(manager, &KTLoginManager::didReceiveBookmarks, manager, &BrowserViewController::applyServerBookmarks,
            Qt::DirectConnection);
}

// Uses no window's state: it writes the settings and lets the notification bring the open windows
// up to date.
void BrowserViewController::applyServerBookmarks(const QVariantMap &data)
{
    browserLogLine(QStringLiteral("Received browser bookmarks from server"));
    const QVariant list = data.value(QStringLiteral("bookmarks"));
    // Each list is replaced on its own; a value that isList() rejects leaves the stored list as it
    // was.
    if (KTJson::isList(list))
        KTSettings::setValue(kBookmarksKey, list.toList());
    const QVariant bar = data.value(QStringLiteral("bar_items"));
    if (KTJson::isList(bar))
        KTSettings::setValue(kBarItemsKey, bar.toList());
    // With a null sender no window takes the change for its own, so bookmarksDidChange() reloads
    // in every window it reaches.
    KTNotificationCenter::instance()->post(BrowserBookmarksDidChangeNotification, nullptr, {});
    browserLogLine(QStringLiteral("Browser bookmarks updated from server sync"));
}

void BrowserViewController::createBookmarksBar()
{
    bookmarksBar = new QWidget(this);
    // 24 pixels less the 2-pixel margins above and below leave 20, the fixed height of the bar's
    // buttons.
    bookmarksBar->setFixedHeight(24);
    auto *row = new QHBoxLayout(bookmarksBar);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(4);
    bookmarksBar->hide();
    mainLayout->addWidget(bookmarksBar);
}

// Replaces both lists in memory, so an edit not yet saved would be lost. The bar is left alone;
// callers rebuild it.
void BrowserViewController::loadBookmarks()
{
    bookmarks = KTSettings::listValue(kBookmarksKey);
    barItems = KTSettings::listValue(kBarItemsKey);
}

void BrowserViewController::saveBookmarks()
{
    // Both lists are stored before the notification goes out, because the windows that receive it
    // read them back from the settings.
    KTSettings::setValue(kBookmarksKey, bookmarks);
    KTSettings::setValue(kBarItemsKey, barItems);
    // Passing this as sender makes the window skip its own notification, so a caller that changed
    // barItems must rebuild the bar itself.
    KTNotificationCenter::instance()->post(BrowserBookmarksDidChangeNotification, this, {});
    KTLoginManager::instance()->uploadBookmarks(
        {{QStringLiteral("bookmarks"), bookmarks}, {QStringLiteral("bar_items"), barItems}});
}

void BrowserViewController::persistBookmarks(bool rebuildBar)
{
    saveBookmarks();
    if (rebuildBar)
        rebuildBookmarksBar();
}

void BrowserViewController::rebuildBookmarksBar()
{
    // The lists can be loaded or changed before createBookmarksBar() has run; there is nothing to
    // fill then.
    if (!bookmarksBar)
        return;
    QLayout *row = bookmarksBar->layout();
    // Each item is taken out of the layout first, then its widget is deleted, then the item, which
    // is still needed to reach the widget. The stretch at the end has no widget, and deleting null
    // does nothing.
    while (QLayoutItem *item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor colour = secondaryTextColor();
    for (int i = 0; i < barItems.size(); ++i) {
        QString title = titleOf(barItems.at(i));
        // A name may be stored empty, since the dialogs accept one; the button still needs
        // something to show and click.
        if (title.isEmpty())
            title = QStringLiteral("Bookmark");
        auto *button = new QToolButton(bookmarksBar);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        QFont font = button->font();
        font.setPixelSize(11);
        button->setFont(font);
        // Titles are the pages' text: a literal "&" and markup stay as they are.
        button->setText(KTPlainText::menuText(QFontMetrics(font).elidedText(title, Qt::ElideRight, 128)));
        button->setToolTip(KTPlainText::toolTip(urlOf(barItems.at(i))));
        button->setFixedHeight(20);
        button->setMaximumWidth(140);
        QPalette palette = button->palette();
        palette.setBrush(QPalette::ButtonText, colour);
        button->setPalette(palette);
        // The button keeps the index, not the record: after a change to barItems without a
        // rebuild, a click would open whatever now stands at that position.
        connect(button, &QToolButton::clicked, this, [this, i] { openBarItem(i); });
        row->addWidget(button);
    }
    // The cast relies on createBookmarksBar() having given the bar a QHBoxLayout. The stretch
    // takes the spare width, keeping the buttons together at the start of the row.
    static_cast<QHBoxLayout *>(row)->addStretch(1);
    bookmarksBar->setVisible(!barItems.isEmpty());
}

void BrowserViewController::openBarItem(int index)
{
    if (index < 0 || index >= barItems.size())
        return;
    const QString url = urlOf(barItems.at(index));
    if (!url.isEmpty())
        loadAddress(url);
}

void BrowserViewController::openBookmarkUrl(const QString &url)
{
    if (!url.isEmpty())
        loadAddress(url);
}

void BrowserViewController::bookmarksDidChange(const KTNotification &notification)
{
    // This window's lists already hold the change, and the code that made it rebuilds the bar
    // where needed.
    if (notification.sender == this)
        return;
    loadBookmarks();
    rebuildBookmarksBar();
}

void BrowserViewController::addBookmark()
{
    BrowserTab *tab = currentTab();
    if (!tab || tab->url.isEmpty())
        return;
    // Address and proposed name are copied before the dialog runs its own event loop, so the
    // record describes the page as it was when the user asked, even if the tab moves on meanwhile.
    const QString address = tab->url.toString();
    const QString proposed = tab->title.isEmpty() ? address : tab->title;
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Add Bookmark"),
                                               QStringLiteral("Enter a name for this bookmark:"), QLineEdit::Normal,
                                               proposed, &ok);
    if (!ok)
        return;
    bookmarks.append(QVariantMap{{QStringLiteral("title"), name}, {QStringLiteral("url"), address}});
    // No rebuild follows, because the bar shows only barItems.
    saveBookmarks();
    browserLogLine(QStringLiteral("Added bookmark: ") + name);
}

void BrowserViewController::addToBookmarksBar()
{
    BrowserTab *tab = currentTab();
    if (!tab || tab->url.isEmpty())
        return;
    const QString address = tab->url.toString();
    const QString proposed = tab->title.isEmpty() ? tab->url.host(QUrl::FullyDecoded) : tab->title;
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Add to Bookmarks Bar"),
                                               QStringLiteral("Enter a short name:"), QLineEdit::Normal, proposed, &ok);
    if (!ok)
        return;
    barItems.append(QVariantMap{{QStringLiteral("title"), name}, {QStringLiteral("url"), address}});
    saveBookmarks();
    rebuildBookmarksBar();
    browserLogLine(QStringLiteral("Added to bookmarks bar: ") + name);
}

void BrowserViewController::showAddBookmarkMenu()
{
    BrowserTab *tab = currentTab();
    // Both actions would return silently without a page, so the beep tells the user why no menu
    // opens.
    if (!tab || tab->url.isEmpty()) {
        QApplication::beep();
        return;
    }
    QMenu menu(this);
    menu.addAction(QStringLiteral("Add Bookmark..."), this, &BrowserViewController::addBookmark);
    menu.addAction(QStringLiteral("Add to Bookmarks Bar..."), this, &BrowserViewController::addToBookmarksBar);
    menu.exec(addBookmarkButton->mapToGlobal(QPoint(0, addBookmarkButton->height())));
}

void BrowserViewController::showBookmarksMenu()
{
    QMenu menu(QStringLiteral("Bookmarks"), this);
    // Each action holds its own copy of the address, so it still opens the entry shown if the
    // lists are reloaded while the menu is open.
    const auto addEntries = [this, &menu](const QVariantList &list) {
        for (const QVariant &record : list) {
            const QString title = titleOf(record);
            const QString url = urlOf(record);
            menu.addAction(KTPlainText::menuText(title.isEmpty() ? QStringLiteral("Untitled") : title), this,
                           [this, url] { openBookmarkUrl(url); });
        }
    };
    if (bookmarks.isEmpty() && barItems.isEmpty()) {
        menu.addAction(QStringLiteral("No Bookmarks"))->setEnabled(false);
    } else {
        if (!barItems.isEmpty()) {
            // The disabled action serves as a heading. With two bar items and no bookmarks the
            // menu starts with the heading and two entries, and the inner separator is left out.
            menu.addAction(QStringLiteral("Bookmarks Bar"))->setEnabled(false);
            addEntries(barItems);
        }
        if (!bookmarks.isEmpty()) {
            if (!barItems.isEmpty())
                menu.addSeparator();
            addEntries(bookmarks);
        }
    }
    menu.addSeparator();
    if (!bookmarks.isEmpty() || !barItems.isEmpty()) {
        menu.addAction(QStringLiteral("Clear All Bookmarks..."), this, &BrowserViewController::clearAllBookmarks);
        menu.addAction(QStringLiteral("Manage Bookmarks..."), this, &BrowserViewController::showManageBookmarks);
    }
    menu.addAction(QStringLiteral("Add Bookmark..."), this, &BrowserViewController::addBookmark);
    menu.addAction(QStringLiteral("Add to Bookmarks Bar..."), this, &BrowserViewController::addToBookmarksBar);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Manage Saved Passwords..."), this, &BrowserViewController::showSavedPasswordsDialog);
    menu.exec(bookmarksButton->mapToGlobal(QPoint(0, bookmarksButton->height())));
}

void BrowserViewController::clearAllBookmarks()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Clear All Bookmarks?"),
                    QStringLiteral("This will remove all bookmarks and bookmarks bar items."), QMessageBox::NoButton,
                    this);
    QPushButton *clear = box.addButton(QStringLiteral("Clear"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.exec();
    // Only a click on Clear goes on; Cancel, Escape and closing the box all leave the lists
    // untouched.
    if (box.clickedButton() != clear)
        return;
    bookmarks.clear();
    barItems.clear();
    // Saving the emptied lists also clears the other windows and uploads two empty lists, so the
    // removal is not limited to this window.
    saveBookmarks();
    rebuildBookmarksBar();
    browserLogLine(QStringLiteral("Cleared all bookmarks"));
}
