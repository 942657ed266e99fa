#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "BrowserViewController.h"
#include "CallHistoryManager.h"
#include "CallHistoryViewController.h"
#include "CallIntelligenceViewController.h"
#include "ChatViewController.h"
#include "ContactManager.h"
#include "ContactsViewController.h"
#include "DirectoryManager.h"
#include "HelpViewController.h"
#include "KTCallSummaryService.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTNotificationCenter.h"
#include "KTPhoneViewController.h"
#include "KTRingtoneManager.h"
#include "KTServiceCatalog.h"
#include "KTServiceViewController.h"
#include "KTSettingsViewController.h"
#include "KTShellWindowController.h"
#include "KTSurfaceRegistry.h"
#include "KTVideoCallManager.h"
#include "KTWidgetTokenManager.h"
#include "SideCarViewController.h"
#include "VoicemailViewController.h"

#include <QFrame>
#include <QMenu>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

// The shell window: opening it, the surface factories, the two ways of bringing a surface to the
// user, the service manifests, the docked side car, the account's phone availability and the
// account-bound screens after an account change. The widget hooks and the service surfaces are in
// AppDelegateServicePanes.cpp.

using AppDelegatePrivate::logLine;

namespace {
KTShellWindowController *shellOf(const QPointer<QWidget> &shell)
{
    return qobject_cast<KTShellWindowController *>(shell.data());
}
} // namespace

void AppDelegate::openShell()
{
    if (!KTLoginManager::instance()->isLoggedIn()) {
        showPairingPopover();
        return;
    }
    if (!shellWindowController) {
        registerShellSurfaces();
        auto *shell = new KTShellWindowController;
        shellWindowController = shell;
        shell->setWindowIcon(QIcon(QStringLiteral(":/images/AppIcon.png")));
        connect(shell, &KTShellWindowController::didRequestPopOutSurface, this, &AppDelegate::popOutSurface);
        connect(shell, &KTShellWindowController::willAdoptSurface, this, &AppDelegate::surfaceWillBeAdopted);
        connect(shell, &KTShellWindowController::didInvokeDial, this, &AppDelegate::presentDialPopover);
        connect(shell, &KTShellWindowController::didInvokeNotifications, this, &AppDelegate::showNotificationsMenu);
        connect(shell, &KTShellWindowController::didInvokeTestMenu, this, &AppDelegate::shellDidInvokeTestMenu);
        connect(shell, &KTShellWindowController::didInvokeCallPill, this, &AppDelegate::handleCallPillClicked);
        connect(shell, &KTShellWindowController::didChoosePaletteResult, this, &AppDelegate::shellDidChoosePaletteResult);
        connect(shell, &KTShellWindowController::didInvokeOnCallView, this, &AppDelegate::showDialer);
        connect(shell, &KTShellWindowController::didInvokeExtensionsPanel, this, &AppDelegate::toggleExtensionsPanel);
        QPointer<AppDelegate> self(this);
        shell->paletteWidgetsProvider = [self] {
            return self ? self->shellPaletteAvailableWidgets() : QList<KTPaletteWidgetEntry>();
        };
        shell->paletteSettingsProvider = [] { return KTSettingsViewController::searchableItems(); };
        shell->accountMenuBuilder = [self](QMenu *menu) {
            if (self)
                self->buildAccountMenu(menu);
        };
        installShellShortcuts();
        KTVideoCallManager::instance()->setHostWidget(shell);

        QString name = KTJson::stringValue(KTJson::mapValue(sipCredentials, QStringLiteral("extension")),
                                           QStringLiteral("extname"));
        if (name.isEmpty())
            name = KTJson::stringValue(sipCredentials, QStringLiteral("name"));
        shell->setAccountInitials(initialsFromName(name));
        shell->setAccountName(accountDisplayName(sipCredentials));
        if (!KTLoginManager::instance()->isPhoneEnabled())
            shell->setPhoneEnabled(false);
        shell->setRailBadge(voicemailUnreadCount, KTSurfaceIDs::Voicemail);
        shell->setRailBadge(chatUnreadCount, KTSurfaceIDs::Chat);
        shell->setRailBadge(missedCallCount, KTSurfaceIDs::CallHistory);
        updatePhoneStatusBand(false);
        showServiceReachability();
        dockSideCarInShell();
    }
    if (KTShellWindowController *shell = shellOf(shellWindowController))
        shell->showSurface(KTSurfaceID());
    refreshServiceManifests();
    tellSitesNotStoredAtLastEnd(shellWindowController);
}

// Each factory holds the controller weakly and yields nothing once it is gone; the registry runs
// a factory only while it holds no live screen for the id.
void AppDelegate::registerShellSurfaces()
{
    KTSurfaceRegistry *registry = KTSurfaceRegistry::instance();
    QPointer<AppDelegate> self(this);
    // A screen's factory: its ensure operation, then what the surface needs on first showing.
    const auto provide = [registry, self](const QString &id, QWidget *(AppDelegate::*ensure)(),
                                          std::function<void(AppDelegate *, QWidget *)> prepare) {
        registry->registerProvider(id, [self, ensure, prepare]() -> QWidget * {
            if (!self)
                return nullptr;
            QWidget *screen = (self.data()->*ensure)();
            if (prepare)
                prepare(self, screen);
            return screen;
        });
    };
    provide(KTSurfaceIDs::Voicemail, &AppDelegate::ensureVoicemailViewController,
            [](AppDelegate *, QWidget *screen) { static_cast<VoicemailViewController *>(screen)->connectSocketIO(); });
    provide(KTSurfaceIDs::Contacts, &AppDelegate::ensureContactsViewController, [](AppDelegate *app, QWidget *screen) {
        if (!std::exchange(app->skipNextContactsLoad, false))
            static_cast<ContactsViewController *>(screen)->loadContacts();
    });
    registerChatSurfaceReclaim();
    registerPhoneSurface();
    provide(KTSurfaceIDs::CallHistory, &AppDelegate::ensureCallHistoryViewController,
            [](AppDelegate *, QWidget *screen) { static_cast<CallHistoryViewController *>(screen)->loadCallHistory(); });
    provide(KTSurfaceIDs::Intel, &AppDelegate::ensureCallIntelligenceViewController, [](AppDelegate *, QWidget *screen) {
        static_cast<CallIntelligenceViewController *>(screen)->loadIntelligence();
    });
    provide(KTSurfaceIDs::Calendar, &AppDelegate::ensureAppointmentsViewController, [](AppDelegate *, QWidget *screen) {
        static_cast<AppointmentsViewController *>(screen)->loadAppointments();
    });
    provide(KTSurfaceIDs::Settings, &AppDelegate::settingsViewController, {});
    provide(KTSurfaceIDs::VideoHub, &AppDelegate::ensureVideoViewController, {});
    registerHelpSurface();
    registerServiceSurfaces();
    registerBrowserSurface();
    refreshServiceManifests();
    if (!std::exchange(catalogObserverInstalled, true)) {
        KTNotificationCenter::instance()->addObserver(KTServiceCatalogDidChange, this,
                                                      [this](const KTNotification &) { registerServiceSurfaces(); });
    }
}

// Unforced and without waiting: the catalog skips entries whose manifest came within 300 s.
void AppDelegate::refreshServiceManifests()
{
    KTServiceCatalog *catalog = KTServiceCatalog::instance();
    for (const KTServiceCatalog::Entry &entry : catalog->entries())
        if (entry && entry->enabled)
            catalog->refreshManifestForEntry(entry, false, nullptr, {});
}

void AppDelegate::showShellSurface(const QString &surfaceID)
{
    if (surfaceID.isEmpty() || !KTSurfaceRegistry::isSurfaceAvailable(surfaceID))
        return;
    if (surfaceID == KTSurfaceIDs::Chat)
        KTRingtoneManager::instance()->stopMessageAlert();
    if (!shellWindowController)
        openShell();
    KTShellWindowController *shell = shellOf(shellWindowController);
    if (!shell)
        return;
    shell->showSurface(surfaceID);
    KTShellWindowController::bringWindowToFront(shell);
    afterSurfaceShown(surfaceID);
}

bool AppDelegate::showSurfaceInVisibleShell(const QString &surfaceID)
{
    KTShellWindowController *shell = shellOf(shellWindowController);
    if (!shell || !shell->isVisible())
        return false;
    if (shell->primarySurfaceID() == surfaceID) {
        afterSurfaceShown(surfaceID);
        return true;
    }
    auto *phone = qobject_cast<KTPhoneViewController *>(phoneViewController.data());
    if (phone && shell->primarySurfaceID() == KTSurfaceIDs::Phone) {
        // Beside the phone means in its detail area.
        shell->dismissSecondaryPane();
        phone->showDetailSurface(surfaceID);
        afterSurfaceShown(surfaceID);
        return true;
    }
    if (phone)
        phone->closeDetailSurface();
    shell->showSurfaceBeside(surfaceID);
    afterSurfaceShown(surfaceID);
    return true;
}

void AppDelegate::afterSurfaceShown(const QString &surfaceID)
{
    if (surfaceID != KTSurfaceIDs::Chat)
        return;
    if (auto *chat = qobject_cast<ChatViewController *>(chatViewController.data()))
        chat->connectSocketIO();
}

// Bringing a target surface up: "in place" first tries the visible shell.
void AppDelegate::bringUpSurface(const QString &surfaceID, bool inVisibleShell)
{
    if (!inVisibleShell || !showSurfaceInVisibleShell(surfaceID))
        showShellSurface(surfaceID);
}

void AppDelegate::dockSideCarInShell()
{
    QWidget *sideCar = ensureSideCarViewController();
    if (auto *phone = qobject_cast<KTPhoneViewController *>(phoneViewController.data()))
        phone->undockSideCar();
    if (!KTLoginManager::instance()->isPhoneEnabled()) {
        KTShellWindowController *shell = shellOf(shellWindowController);
        if (shell && shell->hasSideCar())
            shell->dockSideCarController(nullptr);
        return;
    }
    static_cast<SideCarViewController *>(sideCar)->setEmbeddedInShell(true);
    if (!shellWindowController)
        openShell();
    KTShellWindowController *shell = shellOf(shellWindowController);
    if (shell)
        shell->dockSideCarController(sideCar);
    const bool docked = shell && shell->hasSideCar();
    const bool shown = docked && !shell->sideCarCollapsed;
    logLine(QStringLiteral("sidecar docked=%1 shown=%2")
                .arg(docked ? QStringLiteral("true") : QStringLiteral("false"),
                     shown ? QStringLiteral("true") : QStringLiteral("false")));
}

// The own extension in the side car's header and the account in the shell's header.
void AppDelegate::showExtensionInShell(const QVariantMap &credentials, const QString &name, const QString &extension)
{
    if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
        sideCar->setMyExtension(name, extension);
    if (KTShellWindowController *shell = shellOf(shellWindowController)) {
        shell->setAccountInitials(initialsFromName(name));
        shell->setAccountName(accountDisplayName(credentials));
    }
}

void AppDelegate::showShellWithSideCar()
{
    if (!KTLoginManager::instance()->isPhoneEnabled())
        return;
    openShell();
    dockSideCarInShell();
    if (shellWindowController)
        KTShellWindowController::bringWindowToFront(shellWindowController);
    if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
        sideCar->refreshHeldCalls();
}

void AppDelegate::toggleExtensionsPanel()
{
    if (!KTLoginManager::instance()->isPhoneEnabled())
        return;
    openShell();
    dockSideCarInShell();
    if (KTShellWindowController *shell = shellOf(shellWindowController))
        shell->toggleSideCar();
}

void AppDelegate::applyPhoneEnabledState()
{
    applyPhoneAvailability();
}

void AppDelegate::applyPhoneAvailability()
{
    const bool enabled = KTLoginManager::instance()->isPhoneEnabled();
    if (lastPhoneEnabledKnown && lastPhoneEnabled == enabled)
        return;
    lastPhoneEnabled = enabled;
    lastPhoneEnabledKnown = true;
    logLine(enabled ? QStringLiteral("Phone available") : QStringLiteral("Phone not available in this account"));
    updatePhoneStatusBand(false);
    KTShellWindowController *shell = shellOf(shellWindowController);
    if (shell)
        shell->setPhoneEnabled(enabled);
    if (!enabled) {
        if (dialPopover)
            dialPopover->hide();
        for (const QString &id : {KTSurfaceIDs::Voicemail, KTSurfaceIDs::CallHistory}) {
            if (QWidget *window = surfaceWindowForId(id))
                window->close();
        }
    }
    if (shell)
        dockSideCarInShell();
}

void AppDelegate::buildAccountMenu(QMenu *menu)
{
    const auto icon = [](const QString &symbol) {
        return KTImages::hasSymbol(symbol) ? KTImages::symbolIcon(symbol, QColor(), 20) : QIcon();
    };
    menu->addAction(icon(QStringLiteral("gearshape")), QStringLiteral("Settings\u2026"), this,
                    [this] { showSettings(); });
    menu->addSeparator();
    if (!KTLoginManager::instance()->isPhoneEnabled())
        return;
    KTShellWindowController *shell = shellOf(shellWindowController);
    const bool shown = shell && shell->hasSideCar() && !shell->sideCarCollapsed;
    menu->addAction(icon(QStringLiteral("sidebar.right")),
                    shown ? QStringLiteral("Hide Extensions Panel") : QStringLiteral("Show Extensions Panel"), this,
                    [this] { toggleExtensionsPanel(); });
}

// After an account change the account-bound screens are discarded and created again by their
// factories where they were shown.
void AppDelegate::resetAccountSurfaces()
{
    static const QStringList accountBound{KTSurfaceIDs::Contacts, KTSurfaceIDs::Voicemail, KTSurfaceIDs::CallHistory,
                                          KTSurfaceIDs::Intel, KTSurfaceIDs::Calendar};
    KTShellWindowController *shell = shellOf(shellWindowController);
    const QString primary = shell ? shell->primarySurfaceID() : QString();
    const QString secondary = shell ? shell->secondarySurfaceID() : QString();
    KTSurfaceRegistry *registry = KTSurfaceRegistry::instance();
    QWidget *voicemailWindow = surfaceWindowForId(KTSurfaceIDs::Voicemail);
    // Voicemail shown somewhere that is neither a pane nor its visible window: the phone
    // screen's detail area.
    const bool voicemailInDetail = registry->hostForSurface(KTSurfaceIDs::Voicemail) && primary != KTSurfaceIDs::Voicemail
                                   && secondary != KTSurfaceIDs::Voicemail
                                   && (!voicemailWindow || !voicemailWindow->isVisible());
    if (auto *voicemail = qobject_cast<VoicemailViewController *>(voicemailViewController.data()))
        voicemail->disconnectSocketIO();
    // A lent chat view comes home before its holder's screen is discarded.
    reclaimLentChatView();
    if (auto *appointments = qobject_cast<AppointmentsViewController *>(appointmentsViewController.data())) {
        appointments->closeTilePanel();
        appointments->teardown();
    }
    // Work waiting for the old account's calendar is not run on the new one.
    dropAppointmentsWaits();
    if (auto *intel = qobject_cast<CallIntelligenceViewController *>(callIntelligenceViewController.data()))
        intel->stopPlayback();
    for (const QString &id : accountBound) {
        if (QWidget *window = surfaceWindowForId(id))
            window->hide();
    }
    for (const QString &id : accountBound) {
        if (registry->hasController(id))
            registry->discardSurface(id);
    }
    voicemailViewController = nullptr;
    contactsViewController = nullptr;
    callHistoryViewController = nullptr;
    callIntelligenceViewController = nullptr;
    appointmentsViewController = nullptr;
    registerShellSurfaces();
    if (!shell)
        return;
    if (accountBound.contains(primary))
        shell->showSurface(KTSurfaceRegistry::isSurfaceAvailable(primary) ? primary : KTSurfaceIDs::Chat);
    if (accountBound.contains(secondary) && KTSurfaceRegistry::isSurfaceAvailable(secondary))
        shell->showSurfaceBeside(secondary);
    auto *phone = qobject_cast<KTPhoneViewController *>(phoneViewController.data());
    if (voicemailInDetail && KTLoginManager::instance()->isPhoneEnabled() && phone)
        phone->showDetailSurface(KTSurfaceIDs::Voicemail);
}

// Everything cached for the old account goes and every open screen comes back with the new one,
// strictly in this order: the token first (the catalog and the pages ask for it), the caches
// before the screens that read them.
void AppDelegate::reloadScreensForAccountChange()
{
    logLine(QStringLiteral("Account changed \u2014 reloading every screen"));
    KTWidgetTokenManager::instance()->reset();
    KTWidgetTokenManager::instance()->prefetchToken();
    KTServiceCatalog::instance()->refreshFromGateway(nullptr, {});
    // The old account's apps must not be offered while the new inventory is asked for.
    clearWidgetInventory();
    shellPaletteAvailableWidgets();
    // The pages must not come back signed in with the old account's web sessions.
    forgetAccountWebSessions();
    reloadWidgetPages();
    DirectoryManager::instance()->clearDirectories();
    ContactManager::instance()->clearCachedGroups();
    CallHistoryManager::instance()->clear();
    AppointmentManager::instance()->teardown();
    KTCallSummaryService::instance()->reset();
    loadDirectoriesForAutocomplete();
    if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
        sideCar->refreshFromMenu();
    resetAccountSurfaces();
    resetVideoForAccountChange();
    auto *phone = qobject_cast<KTPhoneViewController *>(phoneViewController.data());
    if (phone && KTLoginManager::instance()->isPhoneEnabled())
        phone->reloadCallHistory();
    if (auto *chat = qobject_cast<ChatViewController *>(chatViewController.data()))
        chat->connectSocketIO();
    if (settingsController)
        refreshCalendarSettingsSection();
}

// The widget panes move to the new account's profile as they reload; the assistant gets a fresh
// profile of its own when it is told of the change (reloadWidgetPages).
void AppDelegate::forgetAccountWebSessions()
{
    KTServiceViewController::forgetAccountSessions();
}

// Lists from the service are stored even while no browser window is open.
void AppDelegate::startBookmarksSync()
{
    BrowserViewController::startBookmarksSync();
}
