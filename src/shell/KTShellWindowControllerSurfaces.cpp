// Which surface each pane of the shell window shows, and the secondary pane's life.
#include "KTNavRailView.h"
#include "KTSettings.h"
#include "KTShellHeaderView.h"
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"

#include <QDebug>
#include <QSplitter>

void KTShellWindowController::bringWindowToFront(QWidget *window)
{
    if (!window)
        return;
    // show() alone would leave a minimised window minimised. showNormal() is kept for that case
    // because it would also undo a maximised state.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

KTSurfaceID KTShellWindowController::primarySurfaceID() const
{
    return primaryHost->surfaceID();
}

// Empty both when there is no side pane and when that pane shows a widget that was handed in
// directly.
KTSurfaceID KTShellWindowController::secondarySurfaceID() const
{
    return secondaryHost ? secondaryHost->surfaceID() : KTSurfaceID();
}

// Reads the id back from the host, so the rail marks what the main pane really shows and not what
// was asked for.
void KTShellWindowController::markPrimaryInRail()
{
    rail->setSelectedSurface(primaryHost->surfaceID());
}

void KTShellWindowController::showSurface(KTSurfaceID surfaceID)
{
    bringWindowToFront(this);
    relayout();
    // An empty id means "just show the window": saved panes come back only into an empty main
    // pane, so a layout in use is left alone.
    if (surfaceID.isEmpty()) {
        if (primaryHost->surfaceID().isEmpty())
            restorePaneModel();
        return;
    }
    // An unavailable surface never replaces one that is shown and still available. Chat is the
    // fallback only when the main pane is empty or its own surface has become unavailable.
    if (!KTSurfaceRegistry::isSurfaceAvailable(surfaceID)) {
        const KTSurfaceID shown = primaryHost->surfaceID();
        if (!shown.isEmpty() && KTSurfaceRegistry::isSurfaceAvailable(shown))
            return;
        surfaceID = KTSurfaceIDs::Chat;
    }
    // A surface already in the side pane is moved across as a promotion, which closes that pane
    // and remembers what the main pane showed before.
    if (secondaryHost && secondaryHost->surfaceID() == surfaceID) {
        handlePromoteRequest(secondaryHost, surfaceID);
        return;
    }
    Q_EMIT willAdoptSurface(surfaceID);
    // Choosing a surface for the main pane ends any promotion, since the remembered surface to go
    // back to no longer applies.
    clearPromotion();
    const KTSurfaceID previous = primaryHost->surfaceID();
    qInfo().noquote().nospace() << "[Shell] showSurface " << surfaceID << " (was "
                                << (previous.isEmpty() ? QStringLiteral("-") : previous) << ")";
    primaryHost->showSurface(surfaceID);
    markPrimaryInRail();
    savePaneModel();
}

void KTShellWindowController::showSurfaceBeside(KTSurfaceID surfaceID)
{
    showSecondarySurface(surfaceID, true);
}

// Rebuilds main pane, side pane and promotion in that order, because each later step is checked
// against what the main pane ended up showing.
void KTShellWindowController::restorePaneModel()
{
    const QVariantMap model = KTSettings::mapValue(QStringLiteral("KTShellTileLayout"));
    KTSurfaceID p = model.value(QStringLiteral("primary")).toString();
    // Nothing saved gives Browser; a choice that is not available gives Chat.
    if (p.isEmpty())
        p = KTSurfaceIDs::Browser;
    if (!KTSurfaceRegistry::isSurfaceAvailable(p))
        p = KTSurfaceIDs::Chat;
    Q_EMIT willAdoptSurface(p);
    primaryHost->showSurface(p);
    markPrimaryInRail();
    if (primaryHost->surfaceID().isEmpty())
        primaryHost->setPlaceholderText(QStringLiteral("Pick a screen from the rail."));

    const KTSurfaceID s = model.value(QStringLiteral("secondary")).toString();
    // The comparison uses the surface actually shown: if the main pane fell back to Chat and the
    // saved side surface is also Chat, no side pane is opened.
    if (!s.isEmpty() && KTSurfaceRegistry::isSurfaceAvailable(s) && s != primaryHost->surfaceID()) {
        Q_EMIT willAdoptSurface(s);
        ensureSecondaryPane();
        secondaryHost->showSurface(s);
        // Closing the pane saves the layout again, but the values read below come from the copy
        // taken at the start.
        if (secondaryHost->surfaceID().isEmpty())
            closeSecondaryPane();
    }

    const KTSurfaceID promoted = model.value(QStringLiteral("promoted")).toString();
    const KTSurfaceID displaced = model.value(QStringLiteral("displaced")).toString();
    // A promotion is restored only if the promoted surface really is in the main pane; after a
    // fallback the pair is ignored. Both ids are needed, as closing or shrinking returns to the
    // displaced one.
    if (!promoted.isEmpty() && !displaced.isEmpty() && promoted == primaryHost->surfaceID()) {
        promotedSurfaceID = promoted;
        displacedSurfaceID = displaced;
        primaryHost->setPromoted(true);
        primaryHost->setPrimaryClosable(true);
        // Without a side pane the main header is normally hidden, yet a promoted surface needs it
        // for its shrink and close buttons.
        if (!secondaryHost)
            primaryHost->setHeaderVisible(true);
    }
}

// With sidePane true the surface is held in compact form and offers promotion; with false its
// width decides the form and no promote button is shown.
void KTShellWindowController::showSecondarySurface(KTSurfaceID surfaceID, bool sidePane)
{
    if (surfaceID.isEmpty() || !KTSurfaceRegistry::isSurfaceAvailable(surfaceID))
        return;
    bringWindowToFront(this);
    if (primaryHost->surfaceID() == surfaceID)
        return;
    Q_EMIT willAdoptSurface(surfaceID);
    ensureSecondaryPane();
    // Set before the surface arrives, because adopting it works out the compact state from this
    // flag straight away.
    secondaryHost->setForceCompact(sidePane);
    secondaryHost->setPromotable(sidePane);
    secondaryHost->showSurface(surfaceID);
    savePaneModel();
}

void KTShellWindowController::showWidgetBeside(QWidget *widget, QString title)
{
    if (!widget)
        return;
    bringWindowToFront(this);
    ensureSecondaryPane();
    secondaryHost->setForceCompact(true);
    // Promotion is requested by surface id, and a widget handed in directly has none.
    secondaryHost->setPromotable(false);
    secondaryHost->setContentWidget(widget, title);
    savePaneModel();
}

void KTShellWindowController::dismissSecondaryPane()
{
    closeSecondaryPane();
}

void KTShellWindowController::closeSecondaryPane()
{
    if (!secondaryHost)
        return;
    const KTSurfaceID shown = secondaryHost->surfaceID();
    // The surface is handed back to the registry while its pane still exists.
    if (!shown.isEmpty())
        KTSurfaceRegistry::instance()->hostSurface(shown, nullptr);
    KTSurfaceHost *old = secondaryHost;
    // The member is cleared before the pane is dismantled, so code that runs from here on sees no
    // side pane. Deletion waits for the event loop because this call can come from one of the
    // pane's own signals.
    secondaryHost = nullptr;
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
    primaryHost->setHeaderVisible(!promotedSurfaceID.isEmpty());
    relayout();
    savePaneModel();
}

void KTShellWindowController::clearPromotion()
{
    if (promotedSurfaceID.isEmpty() && displacedSurfaceID.isEmpty())
        return;
    promotedSurfaceID.clear();
    displacedSurfaceID.clear();
    primaryHost->setPromoted(false);
    primaryHost->setPrimaryClosable(false);
    if (!secondaryHost)
        primaryHost->setHeaderVisible(false);
}

void KTShellWindowController::handlePromoteRequest(KTSurfaceHost *host, KTSurfaceID surfaceID)
{
    if (host == primaryHost)
        return;
    // Must be read before the next line replaces it. With Browser in the main pane and Help beside
    // it, promoting Help records Help as promoted and Browser as displaced.
    const KTSurfaceID displaced = primaryHost->surfaceID();
    primaryHost->showSurface(surfaceID);
    markPrimaryInRail();
    // Follows the move on purpose: closing detaches whatever surface the side pane still names, so
    // the promoted one has to have left it by now.
    closeSecondaryPane();
    promotedSurfaceID = surfaceID;
    displacedSurfaceID = displaced;
    primaryHost->setPromoted(true);
    primaryHost->setPrimaryClosable(true);
    if (!secondaryHost)
        primaryHost->setHeaderVisible(true);
    // Closing the side pane saved the layout before the promotion existed; record it too.
    savePaneModel();
}

void KTShellWindowController::handleDemoteRequest(KTSurfaceHost *, KTSurfaceID surfaceID)
{
    // Copied first because clearPromotion empties the member.
    const KTSurfaceID displaced = displacedSurfaceID;
    clearPromotion();
    if (!displaced.isEmpty()) {
        // The displaced surface goes back first; showSecondarySurface does nothing while the main
        // pane still shows the surface it is asked for.
        primaryHost->showSurface(displaced);
        markPrimaryInRail();
        showSecondarySurface(surfaceID, true);
    }
    savePaneModel();
}

void KTShellWindowController::handleCloseRequest(KTSurfaceHost *host)
{
    if (host != primaryHost) {
        closeSecondaryPane();
        return;
    }
    // The main pane can be closed only while it holds a promotion; it then returns to the
    // displaced surface and, unlike shrinking, opens no side pane.
    if (promotedSurfaceID.isEmpty() || displacedSurfaceID.isEmpty())
        return;
    const KTSurfaceID displaced = displacedSurfaceID;
    clearPromotion();
    primaryHost->showSurface(displaced);
    markPrimaryInRail();
    savePaneModel();
}

void KTShellWindowController::handlePaneEmpty(KTSurfaceHost *host)
{
    // A late report from a pane that has already been let go no longer matches and is ignored, as
    // is one from the main pane.
    if (host && host == secondaryHost)
        closeSecondaryPane();
}

void KTShellWindowController::toggleHelpPane()
{
    if (secondaryHost && secondaryHost->surfaceID() == KTSurfaceIDs::Help) {
        closeSecondaryPane();
        return;
    }
    // When Help already fills the main pane the toggle does nothing.
    if (primaryHost->surfaceID() != KTSurfaceIDs::Help)
        showSecondarySurface(KTSurfaceIDs::Help, true);
}

void KTShellWindowController::handleRailSelection(KTSurfaceID surfaceID, bool secondary)
{
    // This rail item opens no surface. Listeners get its rectangle in the rail, and the selection
    // is put back on the surface really shown.
    if (surfaceID == KTSurfaceIDs::TestMenu) {
        Q_EMIT didInvokeTestMenu(rail, rail->rectForSurface(surfaceID));
        markPrimaryInRail();
        return;
    }
    if (secondary)
        showSecondarySurface(surfaceID, false);
    else
        showSurface(surfaceID);
}

void KTShellWindowController::setPhoneEnabled(bool enabled)
{
    header->setPhoneButtonsVisible(enabled);
    refreshRail();
    // A side pane with an empty id holds a direct widget, which availability does not concern, so
    // it stays open.
    if (secondaryHost && !secondaryHost->surfaceID().isEmpty()
        && !KTSurfaceRegistry::isSurfaceAvailable(secondaryHost->surfaceID()))
        closeSecondaryPane();
    const KTSurfaceID primary = primaryHost->surfaceID();
    if (!primary.isEmpty() && !KTSurfaceRegistry::isSurfaceAvailable(primary))
        showSurface(KTSurfaceIDs::Chat);
    relayout();
}
