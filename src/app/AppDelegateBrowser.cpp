#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "BrowserViewController.h"
#include "KTShellWindowController.h"
#include "KTStartupEnvironment.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"
#include "KTWebUnavailableView.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QShortcut>
#include <QUuid>

// Browser windows: the shell's own browser (window id "shell", its tabs kept across starts) and
// separate browser windows, each with a fresh id, its state forgotten when it closes.

using AppDelegatePrivate::logLine;

namespace {
const QString kShellBrowserId = QStringLiteral("shell");
} // namespace

BrowserViewController *AppDelegate::browserController(const QString &windowId) const
{
    return browserControllers.value(windowId).data();
}

QWidget *AppDelegate::browserWindow(const QString &windowId) const
{
    return browserWindows.value(windowId).data();
}

void AppDelegate::registerBrowserSurface()
{
    QPointer<AppDelegate> self(this);
    KTSurfaceRegistry::instance()->registerProvider(KTSurfaceIDs::Browser, [self]() -> QWidget * {
        if (!self)
            return nullptr;
        if (BrowserViewController *existing = self->browserController(kShellBrowserId))
            return existing;
        if (!KTStartupEnvironment::webEngineAvailable())
            return new KTWebUnavailableView;
        auto *browser = new BrowserViewController;
        browser->windowId = kShellBrowserId;
        AppDelegate *app = self.data();
        connect(browser, &BrowserViewController::didRequestCallToNumber, app, [app](const QString &number) {
            logLine(QStringLiteral("Browser requested a call"));
            app->confirmDialNumber(number);
        });
        connect(browser, &BrowserViewController::didRequestNewWindow, app, &AppDelegate::openNewBrowserWindow);
        app->browserControllers.insert(kShellBrowserId, browser);
        browser->restoreTabs();
        return browser;
    });
}

void AppDelegate::openNewBrowserWindow()
{
    const QString windowId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString surfaceId = KTSurfaceRegistry::browserSurfaceID(windowId);
    QPointer<AppDelegate> self(this);
    KTSurfaceRegistry::instance()->registerProvider(surfaceId, [self, windowId]() -> QWidget * {
        if (!self)
            return nullptr;
        if (!KTStartupEnvironment::webEngineAvailable())
            return new KTWebUnavailableView;
        auto *browser = new BrowserViewController;
        browser->windowId = windowId;
        browser->isExtraWindow = true;
        AppDelegate *app = self.data();
        connect(browser, &BrowserViewController::didRequestCallToNumber, app, &AppDelegate::confirmDialNumber);
        connect(browser, &BrowserViewController::didRequestNewWindow, app, &AppDelegate::openNewBrowserWindow);
        app->browserControllers.insert(windowId, browser);
        return browser;
    });

    auto *window = new KTSurfaceHost;
    window->setWindowFlag(Qt::Window);
    window->setHeaderVisible(false);
    window->setPrimary(true);
    window->setWindowIcon(QIcon(QStringLiteral(":/images/AppIcon.png")));
    window->setWindowTitle(QStringLiteral("Keltrano Browser"));
    window->setMinimumSize(500, 400);
    window->resize(900, 700);
    if (!BrowserViewController::restoreWindowFrame(windowId, window)) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QPoint centre = screen->availableGeometry().center();
            window->move(centre.x() - 450, centre.y() - 350);
        }
    }
    window->installEventFilter(this);
    // The shell's Ctrl+R reaches only the shell window; a browser window reloads its own tab too.
    auto *reload = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), window);
    reload->setContext(Qt::WindowShortcut);
    connect(reload, &QShortcut::activated, this, &AppDelegate::reloadActiveBrowser);
    installQuitShortcut(window);
    browserWindowIds.append(windowId);
    browserWindows.insert(windowId, window);
    window->showSurface(surfaceId);
    window->show();
    window->raise();
    window->activateWindow();
    if (BrowserViewController *browser = browserController(windowId))
        browser->restoreTabs();
    logLine(QStringLiteral("Created new browser window: ") + windowId);
}

bool AppDelegate::browserWindowEvent(QWidget *window, QEvent *event)
{
    QString windowId;
    for (auto it = browserWindows.cbegin(); it != browserWindows.cend(); ++it) {
        if (it.value().data() == window) {
            windowId = it.key();
            break;
        }
    }
    if (windowId.isEmpty())
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::Close) {
        if (BrowserViewController *browser = browserController(windowId)) {
            browser->windowWillClose();
            browser->forgetWindowState();
        }
        browserWindowIds.removeAll(windowId);
        browserControllers.remove(windowId);
        browserWindows.remove(windowId);
        KTSurfaceRegistry::instance()->discardSurface(KTSurfaceRegistry::browserSurfaceID(windowId));
        window->deleteLater();
        return true;
    }
    if ((type == QEvent::Move || type == QEvent::Resize) && window->isVisible()) {
        if (BrowserViewController *browser = browserController(windowId))
            browser->windowWillClose();
    }
    return true;
}

void AppDelegate::reloadActiveBrowser()
{
    QWidget *active = QApplication::activeWindow();
    for (const QString &windowId : std::as_const(browserWindowIds)) {
        if (!active || browserWindow(windowId) != active)
            continue;
        if (BrowserViewController *browser = browserController(windowId))
            browser->reloadOrStop();
        return;
    }
    if (active && active == shellWindowController.data()
        && KTSurfaceRegistry::instance()->hostForSurface(KTSurfaceIDs::Browser)) {
        if (BrowserViewController *browser = browserController(kShellBrowserId))
            browser->reloadOrStop();
    }
}

void AppDelegate::saveShellBrowserTabs()
{
    if (BrowserViewController *browser = browserController(kShellBrowserId))
        browser->saveTabs();
}
