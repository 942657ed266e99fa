#pragma once

#include "KTSurfaceID.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class KTSurfaceHosting;
class QWidget;

// The one table that knows, per surface id, how to create the surface's controller, whether it
// exists, and which host shows it. Moves controllers so that a surface is in at most one host and
// a host shows at most one registry surface. Holds guarded pointers only; GUI thread only.
class KTSurfaceRegistry : public QObject
{
    Q_OBJECT
public:
    using Provider = std::function<QWidget *()>;
    using WillHostHandler = std::function<void()>;

    static KTSurfaceRegistry *instance();

    void registerProvider(const KTSurfaceID &id, Provider provider);
    void setWillHostHandler(const KTSurfaceID &id, WillHostHandler handler);
    QWidget *controllerForSurface(const KTSurfaceID &id);
    bool hasController(const KTSurfaceID &id) const;
    KTSurfaceHosting *hostForSurface(const KTSurfaceID &id) const;
    KTSurfaceID surfaceIDInHost(KTSurfaceHosting *host) const;
    // Shows the surface in the host, moving it from wherever it is; a null host takes it out.
    void hostSurface(const KTSurfaceID &id, KTSurfaceHosting *host);
    // Forgets the surface and deletes its controller on a later turn of the event loop.
    void discardSurface(const KTSurfaceID &id);

    // Helpers on ids; no registry state involved.
    static bool isSurfaceAvailable(const KTSurfaceID &id);
    static KTSurfaceID browserSurfaceID(const QString &key);
    static bool isBrowserSurfaceID(const KTSurfaceID &id);

private:
    KTSurfaceRegistry();
    void takeOut(const KTSurfaceID &id);

    QHash<KTSurfaceID, Provider> m_providers;
    QHash<KTSurfaceID, WillHostHandler> m_willHostHandlers;
    QHash<KTSurfaceID, QPointer<QWidget>> m_controllers;
    QHash<KTSurfaceID, QPointer<QWidget>> m_hosts;
};
