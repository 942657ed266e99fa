/*
 * Builds a browser window around a list of tabs, each a view, a page and a script bridge created
 * together and torn down together. Page signals arrive in lambdas set up by createTab, which look
 * the tab up again through tabForPage, update its fields and refresh the toolbar only when that
 * tab is the current one. switchToTab is where those fields reach the widgets, so a background
 * tab's state waits in its BrowserTab until the tab is selected. Typed text goes through
 * addressForTypedText and the debug address check before it is loaded. The windows share one web
 * profile, which is replaced when the account changes; each window then closes its tabs and
 * restores those of the new account.
 */
#include "BrowserViewController.h"

#include "BrowserLog.h"
#include "BrowserHistoryManager.h"
#include "BrowserPage.h"
#include "BrowserPageScripts.h"
#include "BrowserTabBar.h"
#include "KTAccountStorage.h"
#include "KTAppearance.h"
#include "KTLoadStateView.h"
#include "KTNotificationCenter.h"
#include "KTPaths.h"
#include "KTServiceConfig.h"
#include "KTSettings.h"
#include "KTWebBridge.h"
#include "KTWebDebugAddress.h"
#include "KTWebProfiles.h"

#include <QAction>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSet>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <utility>

// The browser window's spine: the shared profile, the tabs and their life, and the address bar's
// navigation. The toolbar, the navigation policy and the stored state have files of their own.

namespace {
// Zero means that no test has set a delay, and hiddenPageDiscardMs falls back to the constant.
int g_hiddenPageDiscardMs = 0;

// A hidden page the engine would let go of (not playing sound, no inspector, no pending dialog)
// is discarded once it has stayed hidden for the delay; the engine shows it again, reloaded from
// its history, as soon as it is visible.
void releaseWhenHidden(QWebEnginePage *page)
{
    // The timer is a child of the page and so cannot outlive the page its lambdas capture.
    auto *timer = new QTimer(page);
    timer->setSingleShot(true);
    // All conditions are checked when the delay ends, not when it starts: a page that began to
    // play sound while hidden has Active as its recommended state by then and is kept.
    QObject::connect(timer, &QTimer::timeout, page, [page] {
        if (!page->isVisible() && page->lifecycleState() != QWebEnginePage::LifecycleState::Discarded
            && page->recommendedState() != QWebEnginePage::LifecycleState::Active)
            page->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
    });
    // Showing the page cancels the countdown, and every hide starts it from the full delay again,
    // so short absences do not add up.
    QObject::connect(page, &QWebEnginePage::visibleChanged, timer, [page, timer](bool visible) {
        if (visible) {
            timer->stop();
            if (page->lifecycleState() != QWebEnginePage::LifecycleState::Active)
                page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
        } else {
            timer->start(BrowserViewController::hiddenPageDiscardMs());
        }
    });
    // A page created behind another tab may never have been visible, and then no change to hidden
    // is signalled; its countdown has to start here.
    if (!page->isVisible())
        timer->start(BrowserViewController::hiddenPageDiscardMs());
}
} // namespace

int BrowserViewController::hiddenPageDiscardMs()
{
    // The constant is 10 * 60 * 1000 = 600000 ms, ten minutes. The value is read at each timer
    // start, so a new one does not alter a countdown already running.
    return g_hiddenPageDiscardMs > 0 ? g_hiddenPageDiscardMs : kHiddenPageDiscardMs;
}

void BrowserViewController::setHiddenPageDiscardMsForTesting(int ms)
{
    g_hiddenPageDiscardMs = ms;
}

BrowserViewController::BrowserViewController(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Browser"));
    resize(900, 700);
    startBookmarksSync();

    // The first window creates the profile here; later windows of the same account get the same
    // one.
    QWebEngineProfile *profile = sharedProfile();
    // Every window sees every request of the shared profile; each keeps only its own tabs'.
    connect(profile, &QWebEngineProfile::downloadRequested, this, &BrowserViewController::handleDownloadRequest);
    downloadHistory = KTSettings::listValue(downloadHistoryKey());
    connect(KTAccountStorage::instance(), &KTAccountStorage::accountChanged, this,
            &BrowserViewController::accountDidChange);

    // The layout stacks widgets in the order they are added, so the order of the build calls below
    // is also the order on screen from top to bottom. loadBookmarks comes before
    // rebuildBookmarksBar because the bar is filled from the loaded lists.
    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    buildToolbar();
    buildTabStrip();
    loadBookmarks();
    createBookmarksBar();
    rebuildBookmarksBar();
    KTNotificationCenter::instance()->addObserver(
        BrowserBookmarksDidChangeNotification, this,
        [this](const KTNotification &notification) { bookmarksDidChange(notification); });
    buildAutofillBar();
    buildFindBar();
    // Right above the page, under the address bar: where the eye goes when nothing loads.
    refusedAddressNotice = new QLabel(QStringLiteral("This address can't be opened in Keltrano Voice."), this);
    refusedAddressNotice->setTextFormat(Qt::PlainText);
    refusedAddressNotice->setContentsMargins(10, 6, 10, 6);
    refusedAddressNotice->setAutoFillBackground(true);
    refusedAddressNotice->setBackgroundRole(QPalette::AlternateBase);
    refusedAddressNotice->setForegroundRole(QPalette::WindowText);
    refusedAddressNotice->hide();
    mainLayout->addWidget(refusedAddressNotice);
    pageStack = new QStackedWidget(this);
    mainLayout->addWidget(pageStack, 1);
    // A child of the stack but not one of its pages: it can cover whichever tab is current without
    // taking part in setCurrentWidget.
    pageFailure = new KTLoadStateView(pageStack);
    connect(pageFailure, &KTLoadStateView::retryRequested, this, &BrowserViewController::reloadAfterPageFailure);
    createSuggestionPopup();
    // The address bar has to exist by now, so these connections must stay below the toolbar's
    // construction.
    connect(addressBar, &QLineEdit::textEdited, this, &BrowserViewController::addressTextEdited);
    connect(addressBar, &QLineEdit::editingFinished, this, &BrowserViewController::addressEditingFinished);

    auto *find = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WindowShortcut);
    // Replaces the window-wide context given to the constructor. The browser can be embedded in
    // the shell's window, and there the key must act only while the focus is inside the browser.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &BrowserViewController::showFindBar);
    auto *focusAddress = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this, nullptr, nullptr, Qt::WindowShortcut);
    focusAddress->setContext(Qt::WidgetWithChildrenShortcut);
    connect(focusAddress, &QShortcut::activated, this, &BrowserViewController::focusAddressBar);

    // Runs last, when the buttons whose icons it sets have been built.
    refreshSymbolIcons();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this,
            &BrowserViewController::refreshSymbolIcons);
}

// Signals are cut before anything is deleted, because a page may still emit while it is torn down
// and its lambdas would then run on a window already half destroyed. Deletion is immediate here,
// unlike in closeTab.
BrowserViewController::~BrowserViewController()
{
    for (BrowserTab *tab : std::as_const(tabs)) {
        if (tab->page)
            tab->page->disconnect(this);
        if (tab->bridge)
            tab->bridge->disconnect(this);
        delete tab->page;
        delete tab->view;
        delete tab;
    }
    tabs.clear();
}

// The profile has no parent widget, since it serves all windows and must outlive any single one.
// Giving it a storage name is what makes it persistent; a profile constructed without a name keeps
// its data in memory only.
QWebEngineProfile *BrowserViewController::createBrowserProfile()
{
    // One storage name, and so one set of cookies, storage and cache, per account.
    const QString name = KTAccountStorage::instance()->scopedName(QStringLiteral("KeltranoBrowser"));
    auto *profile = new QWebEngineProfile(name);
    profile->setPersistentStoragePath(QDir(KTPaths::dataDirectory()).filePath(name));
    profile->setCachePath(QDir(KTPaths::cacheDirectory()).filePath(name));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    profile->setDownloadPath(KTPaths::downloadsDirectory());
    QWebEngineSettings *settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // A page's request for full screen is not supported, so a page stays within its tab.
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    KTWebBridge::installWebTheme(profile);
    KTWebProfiles::closeAtQuit(profile);
    return profile;
}

// Creates the profile on first use and again after an account change. The first caller to see a
// new account tag retires the old profile; callers after it find the tags equal and get the new
// one. Callers should ask again rather than keep the pointer across an account change.
QWebEngineProfile *BrowserViewController::sharedProfile()
{
    // A QPointer, so a profile destroyed elsewhere reads as null here and the next call creates a
    // fresh one instead of returning a dangling pointer.
    static QPointer<QWebEngineProfile> profile;
    static QString account;
    const QString current = KTAccountStorage::instance()->tag();
    if (profile && account != current) {
        KTWebProfiles::retire(profile);
        profile = nullptr;
    }
    if (!profile) {
        profile = createBrowserProfile();
        account = current;
    }
    return profile;
}

// Works in three stages: drop what belongs to the old account, tear down its tabs, then connect to
// the new profile and restore. The stages must keep this order, since createTab puts its pages on
// whatever sharedProfile returns at that moment.
void BrowserViewController::accountDidChange()
{
    browserLogLine(QStringLiteral("Account changed \u2014 closing the tabs of the previous account"));
    hideAutofillBar();
    hideSuggestions();
    // A login captured but not yet offered for saving must not end up among the new account's
    // logins.
    pendingCredentialsPage.clear();
    pendingUsername.clear();
    pendingPassword.clear();
    pdfDownloadRequests.clear();
    inlinePdfUrls.clear();
    // Questions about the old account's logins go with its pages.
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child->testAttribute(Qt::WA_DeleteOnClose))
            child->close();
    // The index and the list are emptied before any page is touched, so during the teardown
    // currentTab and tabForPage return nullptr and no callback can reach a tab that is about to be
    // deleted.
    currentTabIndex = -1;
    const QList<BrowserTab *> old = std::exchange(tabs, {});
    for (BrowserTab *tab : old) {
        pageStack->removeWidget(tab->view);
        tab->view->hide();
        tab->page->disconnect(this);
        tab->bridge->disconnect(this);
        // Pages and views go on a later turn of the event loop, as this may run while one of them
        // is still on the call stack. The BrowserTab is a plain struct that nothing finds any more
        // and can go at once.
        tab->page->deleteLater();
        tab->view->deleteLater();
        delete tab;
    }
    // When the tag turns out unchanged, sharedProfile returns the profile already connected in the
    // constructor; without the unique connection each download would then be handled twice.
    connect(sharedProfile(), &QWebEngineProfile::downloadRequested, this, &BrowserViewController::handleDownloadRequest,
            Qt::UniqueConnection);
    // The key depends on the account, so the list is read again now that the account is the new
    // one.
    downloadHistory = KTSettings::listValue(downloadHistoryKey());
    restoreTabs();
}

quint32 BrowserViewController::scriptWorld()
{
    return QWebEngineScript::ApplicationWorld;
}

// Returns nullptr while there is no tab, with the index at -1, and also for an index past the end
// of the list, so callers have to test the result.
BrowserTab *BrowserViewController::currentTab() const
{
    return currentTabIndex >= 0 && currentTabIndex < tabs.size() ? tabs.at(currentTabIndex) : nullptr;
}

// Compares addresses only and never dereferences the argument. The page callbacks use it to ask
// whether the page still belongs to a tab of this window; nullptr means the tab has been closed
// and the signal is to be ignored.
BrowserTab *BrowserViewController::tabForPage(const QObject *page) const
{
    if (!page)
        return nullptr;
    for (BrowserTab *tab : tabs) {
        if (tab->page == page)
            return tab;
    }
    return nullptr;
}

// Appends a tab without selecting it, loading anything or saving the list; those steps are left to
// the caller. The returned tab belongs to the window, and closeTab or accountDidChange may delete
// it.
BrowserTab *BrowserViewController::createTab(const QString &title)
{
    auto *tab = new BrowserTab;
    tab->title = title;
    tab->view = new QWebEngineView(pageStack);
    tab->page = new BrowserPage(sharedProfile(), this, tab->view);
    tab->view->setPage(tab->page);

    QStringList handlers{QStringLiteral("passwordManager")};
    // Read once per tab: a change of the setting reaches only tabs created afterwards.
    if (KTSettings::boolValue(QStringLiteral("BrowserPhoneDebug"), false))
        handlers << QStringLiteral("phoneDebug");
    tab->bridge = new KTWebBridge(tab->page, handlers, tab->page, scriptWorld());
    tab->bridge->addUserScript(BrowserPageScripts::PasswordScriptName, BrowserPageScripts::passwordDetection(), true,
                               false);
    tab->bridge->addUserScript(BrowserPageScripts::PhoneScriptName, BrowserPageScripts::phoneDetection(), true, true);

    // The lambdas capture the page and not the BrowserTab. The struct is no QObject and cannot be
    // watched for deletion, so each callback looks its tab up from the page.
    BrowserPage *page = tab->page;
    connect(tab->bridge, &KTWebBridge::messageReceived, this,
            [this, page](const QString &handler, const QVariant &body, const QUrl &) {
                if (tabForPage(page))
                    handlePageMessage(handler, body, page);
            });
    connect(page, &QWebEnginePage::loadingChanged, this, [this, page](const QWebEngineLoadingInfo &info) {
        BrowserTab *t = tabForPage(page);
        if (!t)
            return;
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            // Reset at the start so that an error seen in an earlier load does not mark this one;
            // certificateError sets it again if this load meets one.
            t->certificateErrorSeen = false;
            // A load of a debug address keeps the notice up; the start of any other load takes it
            // down.
            if (t->refusedAddress && !KTWebDebugAddress::isDebugAddress(info.url())) {
                t->refusedAddress = false;
                if (t == currentTab())
                    updateRefusedAddressNotice();
            }
            // A new load brings a new process: the page shows again.
            if (std::exchange(t->endedProcessStatus, 0) && t == currentTab())
                updatePageFailure();
        }
        // Secure only for what came over a verified connection: a failed load shows the engine's
        // error page under the address it could not reach. A navigation that was refused (a
        // telephone link), turned into a download or stopped ends as a stopped load and leaves the
        // page shown, and so its state, as it was.
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
            || info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            t->verified = info.url().scheme() == QLatin1String("https") && !t->certificateErrorSeen
                && (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
                    || info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain);
        // The flag passed on tells whether a page was delivered. A load that fails with an HTTP
        // status, such as 404, still brought the server's own page and counts as finished; an
        // unreachable host or a stopped load does not.
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            tabLoadStarted(t);
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            tabLoadFinished(t, false);
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            tabLoadFinished(t, true);
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            tabLoadFinished(t, info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain);
            break;
        }
        // The tab is looked up once more because the handlers above may have changed the list; t
        // is only dereferenced while it is still in it. The icon is refreshed here since verified
        // is settled only when the load ends, which can be after the address changed.
        if (tabForPage(page) == t && t == currentTab())
            updateSecurityIcon(t->url);
    });
    // Not accepted here, so the engine refuses the certificate; the tab only notes it.
    connect(page, &QWebEnginePage::certificateError, this, [this, page](const QWebEngineCertificateError &) {
        if (BrowserTab *t = tabForPage(page))
            t->certificateErrorSeen = true;
    });
    connect(page, &QWebEnginePage::titleChanged, this, [this, page](const QString &title) {
        if (BrowserTab *t = tabForPage(page))
            tabTitleChanged(t, title);
    });
    connect(page, &QWebEnginePage::urlChanged, this, [this, page](const QUrl &url) {
        if (BrowserTab *t = tabForPage(page))
            tabUrlChanged(t, url);
    });
    // Back and forward become available through changes of the page's own actions, which need not
    // coincide with a load or a new address.
    const auto historyChanged = [this, page] {
        BrowserTab *t = tabForPage(page);
        if (t && t == currentTab())
            updateNavigationButtons();
    };
    connect(page->action(QWebEnginePage::Back), &QAction::changed, this, historyChanged);
    connect(page->action(QWebEnginePage::Forward), &QAction::changed, this, historyChanged);
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this, page] { requestPageClose(page); });
    releaseWhenHidden(page);
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this, page](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (BrowserTab *t = tabForPage(page))
                    tabPageProcessEnded(t, int(status), exitCode);
            });

    pageStack->addWidget(tab->view);
    tabs.append(tab);
    return tab;
}

void BrowserViewController::addNewTab()
{
    createTab(QStringLiteral("New Tab"));
    switchToTab(int(tabs.size()) - 1);
    browserLogLine(QStringLiteral("Added new tab (total: %1)").arg(tabs.size()));
    saveTabs();
}

// The index must be valid; selectTab is the entry that checks it. currentTabIndex is set first
// because the update calls below read currentTab. Calling this with an unchanged index is
// meaningful: closeTab does so when another tab has moved into the place.
void BrowserViewController::switchToTab(int index)
{
    currentTabIndex = index;
    BrowserTab *tab = tabs.at(index);
    pageStack->setCurrentWidget(tab->view);
    updateAddressBar();
    updateNavigationButtons();
    syncTabBar();
    updateReloadButton();
    updatePdfDownloadButton(tab);
    updatePageFailure();
    updateRefusedAddressNotice();
}

// Records the end of the process in the tab; for a background tab the failure view appears when
// switchToTab selects it.
void BrowserViewController::tabPageProcessEnded(BrowserTab *tab, int status, int exitCode)
{
    // NormalTerminationStatus has the value 0, which is also what endedProcessStatus holds when
    // nothing is wrong, so a normal end must not be recorded as a failure.
    if (status == int(QWebEnginePage::NormalTerminationStatus))
        return;
    browserLogLine(QStringLiteral("A tab's page process ended (status %1, exit code %2)").arg(status).arg(exitCode));
    tab->endedProcessStatus = status;
    // Without a process the load under way cannot go on, and the reload button must not keep
    // offering to stop it.
    tab->loading = false;
    if (tab == currentTab()) {
        updateReloadButton();
        updatePageFailure();
    }
}

void BrowserViewController::updatePageFailure()
{
    const BrowserTab *tab = currentTab();
    if (!tab || !tab->endedProcessStatus) {
        pageFailure->clear();
        return;
    }
    QString reason;
    switch (tab->endedProcessStatus) {
    case QWebEnginePage::CrashedTerminationStatus:
        reason = QStringLiteral("The process that showed it crashed.");
        break;
    case QWebEnginePage::KilledTerminationStatus:
        reason = QStringLiteral("The process that showed it was ended.");
        break;
    default:
        reason = QStringLiteral("The process that showed it ended unexpectedly.");
        break;
    }
    pageFailure->showFailure(QStringLiteral("This page could not be shown"), reason);
}

// Clears the failure first, so the view disappears even when there turns out to be no address to
// load. If the new process ends as well, tabPageProcessEnded brings the view back.
void BrowserViewController::reloadAfterPageFailure()
{
    BrowserTab *tab = currentTab();
    if (!tab)
        return;
    tab->endedProcessStatus = 0;
    updatePageFailure();
    // The page's own address when it had one; the tab's when the process ended before it did.
    const QUrl address = tab->page->url().isEmpty() ? tab->url : tab->page->url();
    if (address.isEmpty())
        return;
    // A page that never got an address has nothing to reload, so the tab's address is loaded from
    // the start. loadUrlInTab sets the loading flag itself; the reload branch has to do it here.
    if (tab->page->url().isEmpty()) {
        loadUrlInTab(tab, address);
    } else {
        tab->loading = true;
        tab->page->triggerAction(QWebEnginePage::Reload);
    }
    updateReloadButton();
}

void BrowserViewController::selectTab(int index)
{
    if (index >= 0 && index < tabs.size())
        switchToTab(index);
}

// An index out of range is ignored. The window is never left without a tab: closing the last one
// opens a new one. Page and view are deleted later because the call can come from code that is
// still using them.
void BrowserViewController::closeTab(int index)
{
    if (index < 0 || index >= tabs.size())
        return;
    // Taken out of the list first, so lookups by page no longer find this tab while it is
    // dismantled.
    BrowserTab *tab = tabs.takeAt(index);
    // The bar's logins were offered to this tab's page: they go with it.
    if (autofillPage && tab->page == autofillPage)
        hideAutofillBar();
    pageStack->removeWidget(tab->view);
    tab->view->hide();
    tab->page->disconnect(this);
    tab->bridge->disconnect(this);
    tab->page->deleteLater();
    tab->view->deleteLater();
    delete tab;

    const int remaining = int(tabs.size());
    // The index is reset before addNewTab, which selects the new tab and saves the list, so
    // neither is repeated here.
    if (remaining == 0) {
        currentTabIndex = -1;
        addNewTab();
        return;
    }
    int k = currentTabIndex;
    // With tabs A, B, C and C current, the index is 2. Closing C or A leaves two tabs and 2 >= 2,
    // so the index becomes 1: that is B in the first case and still C in the second.
    if (k >= remaining) {
        k = remaining - 1;
        currentTabIndex = k;
        if (k >= 0)
            switchToTab(k);
    } else if (k > index) {
        // With A, B, C, D and C current at 2, closing A leaves three tabs; the index drops to 1,
        // where C now stands.
        currentTabIndex = --k;
        switchToTab(k);
    } else if (k >= 0) {
        // Either a tab to the right was closed and the current one stays, or the current one was
        // closed and its right neighbour now has its index: with A, B, C and B closed, index 1 is
        // C.
        switchToTab(k);
    }
    saveTabs();
    browserLogLine(QStringLiteral("Closed tab at index %1 (remaining: %2)").arg(index).arg(remaining));
}

// Returns the page in which the requested window is to load. The tab has no address yet, so the
// list is not saved here; tabUrlChanged saves it once the address is known.
BrowserPage *BrowserViewController::openTabForNewWindow(BrowserPage *requestingPage)
{
    Q_UNUSED(requestingPage)
    BrowserTab *tab = createTab(QStringLiteral("Loading..."));
    // Set before switchToTab, which refreshes the reload button from the tab's state.
    tab->loading = true;
    switchToTab(int(tabs.size()) - 1);
    browserLogLine(QStringLiteral("Opened target=_blank link in new tab"));
    return tab->page;
}

// The page's signal must return before its page goes: the close runs on a later turn, and only
// when the page is still at the same place.
void BrowserViewController::requestPageClose(BrowserPage *page)
{
    BrowserTab *tab = tabForPage(page);
    if (!tab)
        return;
    const int index = int(tabs.indexOf(tab));
    QPointer<BrowserPage> guard(page);
    QTimer::singleShot(0, this, [this, guard, index] {
        // The checks run left to right: a deleted page or a shortened list ends the test before
        // tabs.at is reached.
        if (!guard || index >= tabs.size() || tabs.at(index)->page != guard.data())
            return;
        closeTab(index);
    });
}

// What the address bar makes of typed text: an address loads as it is (or over https when it has
// no scheme); only text that is no address goes to the search engine. Hosts without a dot
// (localhost, an intranet name with a port, a bracketed IPv6 literal) are addresses too. Only the
// schemes of the list load: the engine runs a typed javascript: address in the page shown, past
// the navigation policy, so text with any other scheme is searched for.
QUrl BrowserViewController::addressForTypedText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    static const QRegularExpression blank(QStringLiteral("\\s"));
    if (!t.contains(blank)) {
        // host:port, host a name or a bracketed IPv6 literal: "intranet:8080" is no scheme.
        static const QRegularExpression hostAndPort(QStringLiteral(
            "^(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*\\.?"
            "|\\[[0-9A-Fa-f:.]+\\]):[0-9]{1,5}(?:[/?#].*)?$"));
        static const QRegularExpression hostOnly(QStringLiteral(
            "^(?:localhost|\\[[0-9A-Fa-f:.]+\\])(?:[/?#].*)?$"), QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
        static const QSet<QString> typedSchemes{
            QStringLiteral("about"),  QStringLiteral("data"),   QStringLiteral("blob"), QStringLiteral("view-source"),
            QStringLiteral("mailto"), QStringLiteral("tel"),    QStringLiteral("file"), QStringLiteral("http"),
            QStringLiteral("https"),  QStringLiteral("chrome")};
        if (hostAndPort.match(t).hasMatch() || hostOnly.match(t).hasMatch()) {
            const QUrl u(QStringLiteral("https://") + t, QUrl::TolerantMode);
            if (u.isValid() && !u.host().isEmpty())
                return u;
        }
        // A scheme with a dot is a host name followed by a port.
        const QRegularExpressionMatch m = scheme.match(t);
        const bool hasScheme = m.hasMatch() && !m.captured(1).contains(QLatin1Char('.'));
        // Here "javascript:a.b()" fails the list, and because hasScheme is true it also skips the
        // test for a dot below, so it reaches the search.
        if (hasScheme && typedSchemes.contains(m.captured(1).toLower())) {
            const QUrl u(t, QUrl::StrictMode);
            if (u.isValid())
                return u;
        }
        if (!hasScheme && t.contains(QLatin1Char('.'))) {
            QUrl u(t, QUrl::StrictMode);
            if (!u.isValid() || u.scheme().isEmpty() || u.scheme().contains(QLatin1Char('.')))
                u = QUrl(QStringLiteral("https://") + t, QUrl::TolerantMode);
            if (u.isValid() && typedSchemes.contains(u.scheme().toLower()))
                return u;
        }
    }
    // Encoding keeps the typed text one value of the search address: "a&b" is sent as "a%26b" and
    // does not start a second parameter.
    return QUrl(KTServiceConfig::searchAddressPrefix() + QString::fromLatin1(QUrl::toPercentEncoding(t)),
                QUrl::TolerantMode);
}

// The tab may be null, in which case the address is refused and logged without a notice. For a
// background tab only the flag is set, and switchToTab shows the notice later.
bool BrowserViewController::refuseDebugAddress(const QUrl &url, BrowserTab *tab)
{
    if (!KTWebDebugAddress::isDebugAddress(url))
        return false;
    browserLogLine(QStringLiteral("Refused the web engine's debug address: ") + url.toString());
    if (tab) {
        tab->refusedAddress = true;
        if (tab == currentTab())
            updateRefusedAddressNotice();
    }
    return true;
}

void BrowserViewController::updateRefusedAddressNotice()
{
    const BrowserTab *tab = currentTab();
    refusedAddressNotice->setVisible(tab && tab->refusedAddress);
}

void BrowserViewController::loadAddress(const QString &text)
{
    hideSuggestions();
    const QUrl u = addressForTypedText(text);
    if (u.isEmpty())
        return;
    if (!u.isValid())
        return;
    // Typed, a bookmark or a suggestion: refused before any tab is made for it; the address bar
    // shows the current page's address again and the tab says why.
    if (refuseDebugAddress(u, currentTab())) {
        updateAddressBar();
        return;
    }
    BrowserTab *target = currentTab();
    // addNewTab selects the tab it creates, so currentTab is not null after it.
    if (!target) {
        addNewTab();
        target = currentTab();
    }
    browserLogLine(QStringLiteral("Navigating to: ") + u.toString());
    loadUrlInTab(target, u);
}

// Replaces whatever the address bar holds, including text being typed, with the current tab's
// address, or clears it when there is none.
void BrowserViewController::updateAddressBar()
{
    hideSuggestions();
    BrowserTab *tab = currentTab();
    if (tab && !tab->url.isEmpty()) {
        const QString text = tab->url.toString();
        // setText does not emit textEdited, so writing the address here does not start the
        // suggestions.
        addressBar->setText(text);
        // Puts the start of a long address, with its scheme and host, in view instead of its end.
        addressBar->setCursorPosition(0);
        updateSecurityIcon(tab->url);
        // The last address is remembered for the main window only; an extra window must not
        // overwrite it.
        if (!isExtraWindow)
            KTSettings::setValue(lastUrlKey(), text);
        return;
    }
    addressBar->clear();
    updateSecurityIcon(QUrl());
}

// Runs for background tabs too: their address is stored and the list saved, while the toolbar is
// left alone.
void BrowserViewController::tabUrlChanged(BrowserTab *tab, const QUrl &url)
{
    tab->url = url;
    if (!tab->pendingUrl.isEmpty())
        tab->pendingUrl.clear();
    if (tab == currentTab()) {
        updateAddressBar();
        updateNavigationButtons();
        updatePdfDownloadButton(tab);
    }
    saveTabs();
}

// A title can arrive before or after the load ends, so both this and tabLoadFinished record the
// visit, and one load may report the same address more than once.
void BrowserViewController::tabTitleChanged(BrowserTab *tab, const QString &title)
{
    tab->title = title;
    syncTabBar();
    const QString u = tab->page->url().toString();
    if (!u.isEmpty() && !title.isEmpty())
        BrowserHistoryManager::instance()->recordVisit(u, title);
}

// When ok is false the page gets no script run and no history entry, only the loading state ends.
void BrowserViewController::tabLoadFinished(BrowserTab *tab, bool ok)
{
    tab->loading = false;
    if (tab == currentTab()) {
        updateReloadButton();
        updateNavigationButtons();
    }
    if (!ok)
        return;
    // createTab installs the same script as a user script in this world; running it again covers
    // the document as it stands at the end of the load. The script therefore has to bear running
    // twice in one document.
    tab->page->runJavaScript(BrowserPageScripts::phoneDetection(), scriptWorld());
    const QString u = tab->page->url().toString();
    if (!u.isEmpty())
        BrowserHistoryManager::instance()->recordVisit(u, tab->page->title());
}

// Returning true swallows the key, so the field never sees it. Keys the two handlers decline, and
// events of other kinds, go on to the base class.
bool BrowserViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == addressBar && addressBarKey(key))
            return true;
        if (watched == findField && findFieldKey(key))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void BrowserViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateTabWidths();
    // The pointer starts out null, so a resize before the popup exists must not touch it. A
    // visible popup is placed again to follow the address bar.
    if (suggestionPopup && suggestionPopup->isVisible())
        positionSuggestionPopup();
}

void BrowserViewController::hideEvent(QHideEvent *event)
{
    // Suggestions belong to the visible address bar and must not stay open once the browser is
    // hidden, for instance behind another surface of the shell.
    hideSuggestions();
    QWidget::hideEvent(event);
}
