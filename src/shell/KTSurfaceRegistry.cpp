/*
 * Creates surface controllers on demand and moves them between hosts. Providers and will-host
 * handlers are stored by id; hostSurface then runs the handler, obtains the controller, clears the
 * target, takes the surface from its old host and hands it over. Controllers and host widgets are
 * held as QPointer, so one destroyed elsewhere reads as null instead of dangling.
 */
#include "KTSurfaceRegistry.h"

#include "KTLoginManager.h"
#include "KTSurfaceHosting.h"

#include <QDebug>
#include <QWidget>

KTSurfaceRegistry *KTSurfaceRegistry::instance()
{
    static KTSurfaceRegistry *registry = new KTSurfaceRegistry();
    return registry;
}

KTSurfaceRegistry::KTSurfaceRegistry()
    : QObject(nullptr)
{
}

void KTSurfaceRegistry::registerProvider(const KTSurfaceID &id, Provider provider)
{
    if (id.isEmpty() || !provider)
        return;
    m_providers.insert(id, std::move(provider));
}

void KTSurfaceRegistry::setWillHostHandler(const KTSurfaceID &id, WillHostHandler handler)
{
    if (id.isEmpty())
        return;
    m_willHostHandlers.insert(id, std::move(handler));
}

QWidget *KTSurfaceRegistry::controllerForSurface(const KTSurfaceID &id)
{
    if (id.isEmpty())
        return nullptr;
    // A controller deleted elsewhere reads as null here, so the provider is asked again and its
    // new widget replaces the dead entry.
    if (QWidget *live = m_controllers.value(id))
        return live;
    const Provider provider = m_providers.value(id);
    if (!provider) {
        qInfo() << "[KTSurfaceRegistry] No provider registered for '" << id << "'";
        return nullptr;
    }
    QWidget *controller = provider();
    if (controller)
        m_controllers.insert(id, controller);
    return controller;
}

bool KTSurfaceRegistry::hasController(const KTSurfaceID &id) const
{
    return !id.isEmpty() && !m_controllers.value(id).isNull();
}

KTSurfaceHosting *KTSurfaceRegistry::hostForSurface(const KTSurfaceID &id) const
{
    if (id.isEmpty())
        return nullptr;
    // The stored QWidget is cast across to the hosting interface, so this works only when the
    // widget returned by hostWidget() itself implements KTSurfaceHosting.
    return dynamic_cast<KTSurfaceHosting *>(m_hosts.value(id).data());
}

KTSurfaceID KTSurfaceRegistry::surfaceIDInHost(KTSurfaceHosting *host) const
{
    if (!host)
        return {};
    QWidget *widget = host->hostWidget();
    // A null widget must not reach the search: entries of destroyed hosts also read as null and
    // would match it.
    if (!widget)
        return {};
    for (auto it = m_hosts.cbegin(); it != m_hosts.cend(); ++it)
        if (it.value().data() == widget)
            return it.key();
    return {};
}

void KTSurfaceRegistry::takeOut(const KTSurfaceID &id)
{
    if (KTSurfaceHosting *current = hostForSurface(id))
        current->surfaceWillLeave(id);
    m_hosts.remove(id);
}

void KTSurfaceRegistry::hostSurface(const KTSurfaceID &surfaceID, KTSurfaceHosting *host)
{
    // A copy: hosts pass their own id member, which they clear while the surface leaves them.
    const KTSurfaceID id = surfaceID;
    if (id.isEmpty())
        return;
    if (!host) {
        if (hostForSurface(id))
            takeOut(id);
        return;
    }
    if (const WillHostHandler handler = m_willHostHandlers.value(id))
        handler();
    // Looked up only after the handler has run, since the handler may itself have moved the
    // surface.
    KTSurfaceHosting *current = hostForSurface(id);
    if (current == host)
        return;
    // The controller comes first: when none can be had, both hosts keep what they show.
    QWidget *controller = controllerForSurface(id);
    if (!controller) {
        qInfo() << "[KTSurfaceRegistry] Cannot host '" << id << "' — no controller";
        return;
    }
    // The target gives up its present surface before adopting another, which keeps one registry
    // surface per host.
    const KTSurfaceID evicted = surfaceIDInHost(host);
    if (!evicted.isEmpty() && evicted != id) {
        host->surfaceWillLeave(evicted);
        m_hosts.remove(evicted);
    }
    if (current) {
        current->surfaceWillLeave(id);
        m_hosts.remove(id);
    }
    m_hosts.insert(id, host->hostWidget());
    host->adoptSurface(id, controller);
}

void KTSurfaceRegistry::discardSurface(const KTSurfaceID &id)
{
    if (id.isEmpty())
        return;
    takeOut(id);
    // Taken out of the table before deletion, so a later request for the id cannot receive a
    // widget that is waiting to be deleted.
    QPointer<QWidget> controller = m_controllers.take(id);
    m_providers.remove(id);
    m_willHostHandlers.remove(id);
    if (controller)
        controller->deleteLater();
}

bool KTSurfaceRegistry::isSurfaceAvailable(const KTSurfaceID &id)
{
    if (id == KTSurfaceIDs::Phone || id == KTSurfaceIDs::Voicemail || id == KTSurfaceIDs::CallHistory)
        return KTLoginManager::instance()->isPhoneEnabled();
    return true;
}

KTSurfaceID KTSurfaceRegistry::browserSurfaceID(const QString &key)
{
    return KTSurfaceIDs::BrowserPrefix + key;
}

bool KTSurfaceRegistry::isBrowserSurfaceID(const KTSurfaceID &id)
{
    return id.startsWith(KTSurfaceIDs::BrowserPrefix);
}
