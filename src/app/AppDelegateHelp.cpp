#include "AppDelegate.h"

#include "HelpViewController.h"
#include "KTPresentationController.h"
#include "KTServiceCatalog.h"
#include "KTServiceViewController.h"
#include "KTStartupEnvironment.h"
#include "KTSurfaceRegistry.h"
#include "KTWebUnavailableView.h"

// The assistant screen ("help") and the presentation controller's hooks: how a show reaches the
// panes, checks document references and gets the audience page's address.

QWidget *AppDelegate::ensureHelpViewController()
{
    if (helpViewController)
        return helpViewController;
    if (!KTStartupEnvironment::webEngineAvailable()) {
        helpViewController = new KTWebUnavailableView;
        return helpViewController;
    }
    auto *help = new HelpViewController;
    helpViewController = help;
    connect(help, &HelpViewController::didRequestDialURL, this, &AppDelegate::handleDialURL);
    return help;
}

void AppDelegate::registerHelpSurface()
{
    QPointer<AppDelegate> self(this);
    KTSurfaceRegistry::instance()->registerProvider(KTSurfaceIDs::Help, [self]() -> QWidget * {
        return self ? self->ensureHelpViewController() : nullptr;
    });
}

void AppDelegate::installPresentationHooks()
{
    KTServiceViewController::Hooks &hooks = KTServiceViewController::hooks();
    hooks.presentationMessage = [](const QString &type, const QVariantMap &message, KTServiceViewController *pane) {
        KTPresentationController::instance()->handlePaneMessage(type, message, pane);
    };
    hooks.callStateMessage = [] { return KTPresentationController::callStateMessage(); };
    hooks.presentState = [](KTServiceViewController *pane) { KTPresentationController::instance()->postPresentState(pane); };
    hooks.paneWillClose = [](KTServiceViewController *pane) { KTPresentationController::instance()->paneWillClose(pane); };

    KTPresentationController::postToPaneHook = [](QObject *pane, const QVariantMap &message) {
        if (auto *servicePane = qobject_cast<KTServiceViewController *>(pane))
            servicePane->postMessageToPage(message);
    };
    KTPresentationController::locationCheckHook = &KTServiceViewController::isValidFileReference;
    KTPresentationController::audienceURLHook = [](QObject *pane, const QString &loc, const QString &path, int slide,
                                                   QObject *context, KTPresentationController::AudienceURLDone done) {
        auto *servicePane = qobject_cast<KTServiceViewController *>(pane);
        if (!servicePane || !servicePane->entry) {
            done(QUrl(), QByteArray(), QByteArray(), QStringLiteral("The presenting app has gone away."));
            return;
        }
        KTServiceCatalog::instance()->presentationURLForEntry(servicePane->entry, loc, path, slide, context,
                                                              std::move(done));
    };
}
