// A participant's shared screen as the other participants see it: the screen tile with its
// Request Control offer, the request and its answer, control of that screen through input captured
// over the tile, and the end of control. Also the answers to this user's requests to share.

#include "KTVideoViewController.h"

#include "KTVideoCallManager.h"
#include "KTVideoCircleButton.h"

#include <QTimer>

namespace {
// Appended to a peer id to make the key of that peer's screen tile: peer "p7" gives "p7#screen".
// handleTileActionRequested cuts it off again to get back to the peer.
const QString kScreenSuffix = QStringLiteral("#screen");
const QString kRequestControl = QStringLiteral("requestControl");

// The "enabled" value does more than grey the button: the timeout in requestControlClicked reads
// false as a request that still waits for its answer.
QVariantMap offer(const QString &title, bool enabled)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("enabled"), enabled}};
}
QVariantMap canAskOffer()
{
    return offer(QStringLiteral("⌨ Request Control"), true);
}
QVariantMap askingOffer()
{
    return offer(QStringLiteral("Requesting…"), false);
}
QVariantMap inControlOffer()
{
    return offer(QStringLiteral("✕ Stop Controlling"), true);
}
} // namespace

void KTVideoViewController::handlePeerScreenShareStarted(const QString &peerId, const QString &name, bool)
{
    const QString tileName = name.isEmpty() ? QStringLiteral("Shared screen") : QStringLiteral("%1's screen").arg(name);
    setTileProps(peerId + kScreenSuffix, {{QStringLiteral("name"), tileName},
                                          {QStringLiteral("avatarName"), name},
                                          {QStringLiteral("connected"), true},
                                          {QStringLiteral("videoActive"), true}});
    // Comes after setTileProps because a first offer is made only when tileProps already holds the
    // screen tile's key.
    updateRequestControlAction(peerId);
    applyStageLayout();
}

void KTVideoViewController::handlePeerScreenShareStopped(const QString &peerId)
{
    // Control has to end while the offer is still stored, since stopControllingPeer may write the
    // offer once more. The remove below then drops it for good.
    if (controlledPeerId == peerId)
        stopControllingPeer();
    controlOffers.remove(peerId);
    const QString key = peerId + kScreenSuffix;
    // The remove reports whether there was an entry, so a peer without a screen tile causes no
    // removeTile call.
    if (tileProps.remove(key))
        KTVideoCallManager::instance()->removeTile(key);
}

// The offer stored for a peer and drawn on that peer's screen tile when the tile is there.
void KTVideoViewController::setControlOffer(const QString &peerId, const QVariantMap &offer)
{
    controlOffers.insert(peerId, offer);
    const QString key = peerId + kScreenSuffix;
    if (tileProps.contains(key))
        setTileProps(key, {{kRequestControl, offer}});
}

// Brings the offer in line with what the manager says about the peer's screen. An offer that is
// already stored is left alone, so a repeated call doesn't turn "Requesting…" or "Stop
// Controlling" back into "Request Control".
void KTVideoViewController::updateRequestControlAction(const QString &peerId)
{
    const bool controllable = KTVideoCallManager::instance()->peerScreenIsControllable(peerId);
    qInfo().noquote() << "[KTVideoVC] Screen tile for " + peerId + ": controllable "
                             + (controllable ? QStringLiteral("YES") : QStringLiteral("no")) + " — Request Control "
                             + (controllable ? QStringLiteral("shown") : QStringLiteral("hidden"));
    const QString key = peerId + kScreenSuffix;
    if (controllable) {
        if (tileProps.contains(key) && !controlOffers.contains(peerId))
            setControlOffer(peerId, canAskOffer());
        return;
    }
    if (controlledPeerId == peerId)
        stopControllingPeer();
    controlOffers.remove(peerId);
    // The empty QVariant replaces the offer map in the tile's properties. controlOffers has no
    // entry for the peer any more, so a later controllable state starts from a fresh offer.
    if (tileProps.contains(key))
        setTileProps(key, {{kRequestControl, QVariant()}});
}

void KTVideoViewController::handleTileActionRequested(const QString &key, const QString &action)
{
    // The suffix test also guards the chop below, which removes a fixed number of characters
    // whatever they are.
    if (action != kRequestControl || !key.endsWith(kScreenSuffix, Qt::CaseSensitive))
        return;
    requestControlClicked(key.chopped(kScreenSuffix.size()));
}

void KTVideoViewController::requestControlClicked(const QString &peerId)
{
    if (peerId.isEmpty())
        return;
    // While a screen is under control, a click on any screen tile's action means stop, even on
    // another peer's tile. Asking that other peer takes a second click.
    if (!controlledPeerId.isEmpty()) {
        stopControllingPeer();
        return;
    }
    setControlOffer(peerId, askingOffer());
    KTVideoCallManager::instance()->requestControlOfPeer(peerId);
    // New requests, answers and forgetRemoteControl raise the counter, which outdates earlier
    // timers. With a request at 4 and its answer raising it to 5, the timer that captured 4
    // returns without a banner.
    const int generation = ++controlRequestGeneration;
    QTimer::singleShot(controlAnswerTimeoutMs, this, [this, peerId, generation] {
        if (generation != controlRequestGeneration || !controlledPeerId.isEmpty())
            return;
        // Only the disabled "Requesting…" offer is put back. A peer whose offer was removed
        // meanwhile yields an empty map, and the default of true ends the timeout here too.
        if (controlOffers.value(peerId).value(QStringLiteral("enabled"), true).toBool())
            return;
        qInfo().noquote() << "[KTVideoVC] Control request to " + peerId + " — no answer after 30 s";
        setControlOffer(peerId, canAskOffer());
        showMeetingBanner(QStringLiteral("No answer to your control request — they may not have seen it"), true);
    });
}

void KTVideoViewController::handleControlResponseFromPeer(const QString &peerId, bool granted, double contentAspect)
{
    // Stops the pending timeout from reporting "No answer" after an answer has come.
    ++controlRequestGeneration;
    KTVideoCallManager *m = KTVideoCallManager::instance();
    if (granted) {
        controlledPeerId = peerId;
        m->setControlCapture(peerId + kScreenSuffix, true, contentAspect);
        setControlOffer(peerId, inControlOffer());
        if (engineView)
            engineView->setFocus(Qt::OtherFocusReason);
        // The controlled screen is shown in the speaker layout, and the button has to change with
        // it because it names the layout a click would lead to.
        speakerLayout = true;
        layoutButton->setSymbolName(QStringLiteral("square.grid.2x2"));
        layoutButton->setToolTip(QStringLiteral("Grid View"));
        applyStageLayout();
        return;
    }
    // A peer whose offer is gone, for example because the share stopped, doesn't get a new one
    // from a late refusal.
    if (controlOffers.contains(peerId))
        setControlOffer(peerId, canAskOffer());
    // A reason that matches none of the cases below, including an empty one, keeps the general
    // sentence.
    const QString reason = m->lastControlDenial();
    QString informative = QStringLiteral("They didn't grant control of their screen.");
    if (reason == QLatin1String("declined"))
        informative = QStringLiteral("They chose not to give you control.");
    else if (reason == QLatin1String("no-accessibility"))
        informative = QStringLiteral("Their computer hasn't allowed Keltrano Voice to control it yet (on a Mac: System "
                                     "Settings ▸ Privacy & Security ▸ Accessibility; on Linux it needs an X11 session). "
                                     "Ask again once they have.");
    else if (reason == QLatin1String("not-full-display"))
        informative = QStringLiteral("What they're sharing can't be controlled. Ask them to share their whole screen or "
                                     "a single window again.");
    else if (reason == QLatin1String("busy"))
        informative = QStringLiteral("Someone else is already controlling their screen.");
    presentDialog(QStringLiteral("Control request declined"), informative, {QStringLiteral("OK")}, {}, false);
}

void KTVideoViewController::stopControllingPeer()
{
    // The id is cleared before the manager is called, so code that reads controlledPeerId during
    // those calls already sees that nobody is controlled. endRemoteControl runs even when no peer
    // was set.
    const QString peer = std::exchange(controlledPeerId, QString());
    KTVideoCallManager *m = KTVideoCallManager::instance();
    if (!peer.isEmpty()) {
        m->setControlCapture(peer + kScreenSuffix, false, 0);
        if (controlOffers.contains(peer))
            setControlOffer(peer, canAskOffer());
    }
    m->endRemoteControl();
}

void KTVideoViewController::handleControlOfPeerEnded(const QString &peerId, const QString &reason)
{
    // The counterpart of stopControllingPeer for an end that is reported to this side: it releases
    // the capture but doesn't call endRemoteControl.
    if (controlledPeerId == peerId) {
        controlledPeerId.clear();
        if (tileProps.contains(peerId + kScreenSuffix))
            KTVideoCallManager::instance()->setControlCapture(peerId + kScreenSuffix, false, 0);
    }
    if (controlOffers.contains(peerId))
        setControlOffer(peerId, canAskOffer());
    // Other reasons, and an end reported outside a call, only reset the offer and show no banner.
    if (reason == QLatin1String("revoked") && inCall)
        showMeetingBanner(QStringLiteral("Screen control ended by the other person"), true);
}

// Drops the local state only: it neither calls the manager nor redraws a tile. Raising the counter
// makes a waiting request timeout do nothing.
void KTVideoViewController::forgetRemoteControl()
{
    controlledPeerId.clear();
    controlOffers.clear();
    ++controlRequestGeneration;
}

void KTVideoViewController::handleShareAskAnsweredByPeer(const QString &, const QString &name, bool accepted,
                                                         bool alreadySharing)
{
    // Tested first because it outranks the accepted flag, whichever value that has.
    if (alreadySharing)
        showMeetingBanner(QStringLiteral("%1 is already sharing their screen").arg(name), true);
    else if (accepted)
        showMeetingBanner(QStringLiteral("%1 is choosing what to share…").arg(name), true);
    else
        showMeetingBanner(QStringLiteral("%1 declined to share their screen").arg(name), true);
}
