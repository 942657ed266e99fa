#include "AppDelegate.h"

#include "ContactManager.h"
#include "HelpViewController.h"
#include "KTServiceCatalog.h"
#include "KTServiceViewController.h"
#include "KTShellWindowController.h"
#include "KTStartupEnvironment.h"
#include "KTSurfaceRegistry.h"
#include "KTTestSettingsViewController.h"
#include "KTWebUnavailableView.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QtDebug>

// The controller's side of the service panes: the hooks every pane reaches the application
// through, one surface per catalog entry and one per contact context, documents and files opened
// in the widget that handles them, and the reload after an account change.

void AppDelegate::installWidgetHooks()
{
    KTServiceViewController::Hooks &hooks = KTServiceViewController::hooks();
    QPointer<AppDelegate> self(this);
    hooks.dial = [self](const QUrl &link) {
        if (self)
            self->handleDialURL(link);
    };
    hooks.openFile = [self](const QString &loc, const QString &path, const std::shared_ptr<KTServiceEntry> &entry) {
        if (self)
            self->openFileWithMatchingWidget(loc, path, entry);
    };
    hooks.showDocument = [self](const QString &loc, const QString &path,
                                const std::shared_ptr<KTServiceEntry> &entry) {
        if (self)
            self->showDocumentInWidget(loc, path, entry);
    };
    hooks.openSettings = [self](const QString &section) {
        if (self)
            self->showSettingsItem(section, QString());
    };
    installPresentationHooks();
}

void AppDelegate::registerServiceSurfaces()
{
    KTSurfaceRegistry *registry = KTSurfaceRegistry::instance();
    QPointer<AppDelegate> self(this);
    for (const KTServiceCatalog::Entry &entry : KTServiceCatalog::instance()->entries()) {
        if (!entry)
            continue;
        const QString surfaceID = KTServiceCatalog::surfaceIDForEntry(entry);
        // A live pane stays; its provider is not replaced.
        if (registry->hasController(surfaceID))
            continue;
        const QString entryID = entry->id;
        registry->registerProvider(surfaceID, [self, entryID]() -> QWidget * {
            if (!self)
                return nullptr;
            const KTServiceCatalog::Entry current = KTServiceCatalog::instance()->entryWithID(entryID);
            if (!current)
                return nullptr;
            const QMap<QString, QString> parameters = self->pendingWidgetParameters.take(entryID);
            if (!KTStartupEnvironment::webEngineAvailable())
                return new KTWebUnavailableView;
            auto *pane = new KTServiceViewController(current, std::nullopt, parameters, nullptr);
            self->servicePanes.insert(entryID, pane);
            return pane;
        });
    }
}

bool AppDelegate::openWidget(const QString &id, const QString &type, const QMap<QString, QString> &parameters)
{
    const KTServiceCatalog::Entry entry = KTServiceCatalog::instance()->entryWithID(id);
    const std::optional<KTServiceContext> context = entry ? entry->contextWithID(type) : std::nullopt;
    qInfo() << "[Widgets] open id=" << id << " type=" << type << " entry=" << (entry ? "yes" : "NO")
            << " context=" << (context ? "yes" : "NO");
    if (!entry || !context)
        return false;
    const QString surfaceID = KTServiceCatalog::surfaceIDForEntryInContext(entry, type);
    if (KTServiceViewController *pane = contextPanes.value(surfaceID)) {
        pane->setParameters(parameters);
    } else {
        QPointer<AppDelegate> self(this);
        KTSurfaceRegistry::instance()->registerProvider(
            surfaceID, [self, id, type, parameters, surfaceID]() -> QWidget * {
                if (!self)
                    return nullptr;
                const KTServiceCatalog::Entry current = KTServiceCatalog::instance()->entryWithID(id);
                const std::optional<KTServiceContext> currentContext =
                    current ? current->contextWithID(type) : std::nullopt;
                if (!currentContext)
                    return nullptr;
                if (!KTStartupEnvironment::webEngineAvailable())
                    return new KTWebUnavailableView;
                auto *pane = new KTServiceViewController(current, currentContext, parameters, nullptr);
                self->contextPanes.insert(surfaceID, pane);
                return pane;
            });
    }
    bool shown = showSurfaceInVisibleShell(surfaceID);
    if (!shown) {
        openShell();
        shown = showSurfaceInVisibleShell(surfaceID);
    }
    qInfo() << "[Widgets] surface " << surfaceID << " shown=" << (shown ? "true" : "false");
    return shown;
}

void AppDelegate::showDocumentInWidget(const QString &loc, const QString &path,
                                       const std::shared_ptr<KTServiceEntry> &entry)
{
    if (!entry)
        return;
    registerServiceSurfaces();
    const QString surfaceID = KTServiceCatalog::surfaceIDForEntry(entry);
    const QMap<QString, QString> parameters{{QStringLiteral("loc"), loc}, {QStringLiteral("path"), path}};
    if (KTServiceViewController *pane = servicePanes.value(entry->id)) {
        if (pane->pageLoaded)
            pane->openPath(loc, path);
        else
            pane->setParameters(parameters);
    } else {
        pendingWidgetParameters.insert(entry->id, parameters);
    }
    if (!shellWindowController || !shellWindowController->isVisible())
        openShell();
    if (auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data())) {
        shell->showSurface(surfaceID);
        KTShellWindowController::bringWindowToFront(shell);
    }
}

QString AppDelegate::openFileWithMatchingWidget(const QString &loc, const QString &path,
                                                const std::shared_ptr<KTServiceEntry> &)
{
    const KTServiceCatalog::Entry target = KTServiceCatalog::instance()->entryThatOpens(QFileInfo(path).suffix());
    if (!target)
        return QString();
    showDocumentInWidget(loc, path, target);
    return target->displayTitle();
}

void AppDelegate::chatDidRequestFileInWidget(const QString &loc, const QString &path, const QString &manifestId)
{
    const KTServiceCatalog::Entry entry = KTServiceCatalog::instance()->entryWithManifestID(manifestId);
    if (!entry) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Files isn't set up"),
                        QStringLiteral("This file is in the Files app. Add it in Settings \u25b8 Apps (and refresh it "
                                       "there if it is already added), then click the message again."),
                        QMessageBox::Ok, presentingWindow());
        box.exec();
        return;
    }
    showDocumentInWidget(loc, path, entry);
}

QMap<QString, QString> AppDelegate::contactContextParameters(const QString &contactUUID, const QString &name) const
{
    QMap<QString, QString> parameters;
    parameters.insert(QStringLiteral("contact_uuid"), contactUUID);
    const QString account = ContactManager::instance()->accountUUID();
    if (!account.isEmpty())
        parameters.insert(QStringLiteral("account_uuid"), account);
    if (!name.isEmpty())
        parameters.insert(QStringLiteral("contact_name"), name);
    return parameters;
}

void AppDelegate::updateContextPanes(const QString &type, const QMap<QString, QString> &parameters)
{
    const QString suffix = QStringLiteral(":ctx:") + type;
    for (auto it = contextPanes.cbegin(); it != contextPanes.cend(); ++it) {
        if (it.key().endsWith(suffix) && it.value() && KTSurfaceRegistry::instance()->hostForSurface(it.key()))
            it.value()->setParameters(parameters);
    }
}

void AppDelegate::reloadWidgetPages()
{
    QList<QWidget *> widgets;
    for (const auto &pane : std::as_const(servicePanes))
        if (pane)
            widgets << pane;
    for (const auto &pane : std::as_const(contextPanes))
        if (pane)
            widgets << pane;
    if (appsSettingsPage)
        widgets << appsSettingsPage;
    if (aiSettingsPage)
        widgets << aiSettingsPage;
    if (auto *help = qobject_cast<HelpViewController *>(helpViewController.data()))
        help->accountDidChange();
    int count = 0;
    for (QWidget *widget : std::as_const(widgets)) {
        auto *pane = qobject_cast<KTServiceViewController *>(widget);
        if (pane && pane->pageLoaded) {
            pane->refresh();
            ++count;
        }
    }
    qInfo() << "[AppDelegate] Account changed \u2014 reloaded " << count << " widget page(s)";
}

QWidget *AppDelegate::servicePane(const QString &entryID) const
{
    return servicePanes.value(entryID).data();
}

QWidget *AppDelegate::contextPane(const QString &surfaceID) const
{
    return contextPanes.value(surfaceID).data();
}

QWidget *AppDelegate::settingsServicePage(const QString &tab)
{
    const KTServiceCatalog::Entry entry = KTServiceCatalog::instance()->builtinSettingsEntry();
    // Without a widget host there is no hosted page to show: our own page stands in.
    if (!entry || entry->url.isEmpty())
        return new KTTestSettingsViewController;
    if (!KTStartupEnvironment::webEngineAvailable())
        return new KTWebUnavailableView;
    auto *pane = new KTServiceViewController(
        entry, std::nullopt, {{QStringLiteral("tab"), tab}, {QStringLiteral("only"), QStringLiteral("1")}}, nullptr);
    pane->setHostChrome(true);
    return pane;
}
