#include "BrowserViewController.h"

#include "BrowserLog.h"
#include "BrowserPage.h"
#include "KTAccountStorage.h"
#include "KTJson.h"
#include "KTServiceConfig.h"
#include "KTSettings.h"

#include <QLineEdit>

// The window's stored state: its tabs, the selected tab, the last address and its frame, each
// under a base key + "_" + the window id. Only the shell's browser keeps them across starts.

namespace {
QString keyFor(const char *base, const QString &id)
{
    return QString::fromLatin1(base) + QLatin1Char('_') + id;
}

// The open tabs and last address are the account's browsing: kept per account.
QString accountKeyFor(const char *base, const QString &id)
{
    return KTAccountStorage::instance()->scopedName(QString::fromLatin1(base)) + QLatin1Char('_') + id;
}

// Loads a stored address into a tab, as any address the window loads (never one of the
// engine's debug addresses).
void loadInto(BrowserViewController *window, BrowserTab *tab, const QString &address)
{
    if (!address.isEmpty())
        window->loadUrlInTab(tab, QUrl(address, QUrl::TolerantMode));
}
} // namespace

QString BrowserViewController::savedTabsKey() const
{
    return accountKeyFor("BrowserSavedTabs", windowId);
}

QString BrowserViewController::selectedTabIndexKey() const
{
    return accountKeyFor("BrowserSelectedTabIndex", windowId);
}

QString BrowserViewController::lastUrlKey() const
{
    return accountKeyFor("BrowserLastURL", windowId);
}

QString BrowserViewController::windowFrameKey() const
{
    return keyFor("BrowserWindowFrame", windowId);
}

void BrowserViewController::saveTabs()
{
    if (isExtraWindow || restoringTabs || tabs.isEmpty())
        return;
    QStringList list;
    for (const BrowserTab *tab : std::as_const(tabs)) {
        const QString address = tab->url.toString();
        list << (address.isEmpty() ? tab->pendingUrl : address);
    }
    KTSettings::setValue(savedTabsKey(), list);
    KTSettings::setValue(selectedTabIndexKey(), currentTabIndex);
}

void BrowserViewController::windowWillClose()
{
    hideSuggestions();
    saveTabs();
    if (isExtraWindow)
        return;
    QWidget *top = window();
    if (top && top->isVisible())
        KTSettings::saveWindowGeometry(windowFrameKey(), top);
}

void BrowserViewController::forgetWindowState()
{
    KTSettings::remove(savedTabsKey());
    KTSettings::remove(selectedTabIndexKey());
    KTSettings::remove(windowFrameKey());
    KTSettings::remove(lastUrlKey());
}

bool BrowserViewController::restoreWindowFrame(const QString &id, QWidget *window)
{
    if (!window)
        return false;
    return KTSettings::restoreWindowGeometry(keyFor("BrowserWindowFrame", id), window);
}

void BrowserViewController::restoreSavedTabs()
{
    QVariantList list;
    int index = 0;
    if (!isExtraWindow) {
        list = KTSettings::listValue(savedTabsKey());
        index = KTSettings::intValue(selectedTabIndexKey(), 0);
    }
    restoringTabs = true;
    const auto usable = [](const QVariant &entry) { return KTJson::isString(entry) && !entry.toString().isEmpty(); };
    if (std::none_of(list.cbegin(), list.cend(), usable)) {
        addNewTab();
        if (BrowserTab *tab = currentTab())
            loadInto(this, tab, KTServiceConfig::defaultHomePage());
        restoringTabs = false;
        return;
    }
    for (const QVariant &entry : std::as_const(list)) {
        addNewTab();
        BrowserTab *tab = tabs.constLast();
        const QString address = usable(entry) ? entry.toString() : KTServiceConfig::defaultHomePage();
        tab->pendingUrl = address;
        loadInto(this, tab, address);
    }
    if (index >= 0 && index < tabs.size())
        switchToTab(index);
    restoringTabs = false;
    browserLogLine(QStringLiteral("Restored %1 tabs, selected index %2").arg(list.size()).arg(index));
}

void BrowserViewController::restoreTabs()
{
    if (tabs.isEmpty())
        restoreSavedTabs();
    const bool anyLoaded =
        std::any_of(tabs.cbegin(), tabs.cend(), [](const BrowserTab *tab) { return !tab->url.isEmpty() || tab->loading; });
    if (!anyLoaded) {
        QString address = isExtraWindow ? QString() : KTSettings::stringValue(lastUrlKey());
        BrowserTab *tab = currentTab();
        if (address.isEmpty() && tab)
            address = KTServiceConfig::defaultHomePage();
        if (!address.isEmpty() && tab) {
            addressBar->setText(address);
            updateSecurityIcon(QUrl(address, QUrl::TolerantMode));
            loadInto(this, tab, address);
            browserLogLine(QStringLiteral("No saved tabs — loading last URL: ") + address);
        }
    }
    addressBar->setFocus(Qt::OtherFocusReason);
}
