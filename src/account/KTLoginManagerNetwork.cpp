#include "KTLoginManager.h"

#include "KTLoginManager_p.h"
#include "KTNotificationCenter.h"

#include <QDebug>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QStringList>
#include <QTimer>

void KTLoginManager::Private::startNetworkMonitor()
{
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        if (QNetworkInformation *info = QNetworkInformation::instance()) {
            hasNetworkInformation = true;
            qInfo().noquote().nospace() << "[KTLoginManager] Network monitor: QNetworkInformation backend '"
                                        << info->backendName() << "'";
            QObject::connect(info, &QNetworkInformation::reachabilityChanged, q,
                             [this](QNetworkInformation::Reachability) { checkNetworkStatus(); });
            QObject::connect(info, &QNetworkInformation::transportMediumChanged, q,
                             [this](QNetworkInformation::TransportMedium) { checkNetworkStatus(); });
        }
    }
    if (!hasNetworkInformation)
        qInfo().noquote().nospace()
            << "[KTLoginManager] Network monitor: no QNetworkInformation backend \u2014 polling interfaces";
    interfacePollTimer = new QTimer(q);
    interfacePollTimer->setInterval(scaledTimer(kInterfacePollIntervalMs));
    QObject::connect(interfacePollTimer, &QTimer::timeout, q, [this] { checkNetworkStatus(); });
    interfacePollTimer->start();
    checkNetworkStatus();
}

QSet<QString> KTLoginManager::Private::currentNetworkInterfaces()
{
    if (interfaceSource)
        return interfaceSource();
    QSet<QString> names;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress address = entry.ip();
            if (address.isNull() || address.isLoopback())
                continue;
            if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal())
                continue;
            names.insert(iface.name());
            break;
        }
    }
    return names;
}

void KTLoginManager::Private::checkNetworkStatus()
{
    const QSet<QString> current = currentNetworkInterfaces();
    bool online = !current.isEmpty();
    QNetworkInformation *info = hasNetworkInformation ? QNetworkInformation::instance() : nullptr;
    if (info && info->reachability() != QNetworkInformation::Reachability::Unknown)
        online = info->reachability() != QNetworkInformation::Reachability::Disconnected;

    const bool wasOnline = networkAvailable;
    networkAvailable = online;
    if (online != wasOnline) {
        qInfo().noquote().nospace() << "[KTLoginManager] Network status changed: "
                                    << (online ? "available" : "unavailable");
        if (!online)
            return;
        qInfo().noquote().nospace()
            << "[KTLoginManager] Network restored \u2014 posting KTNetworkBecameAvailableNotification";
        KTNotificationCenter::instance()->post(KTNetworkBecameAvailableNotification);
    } else if (!online) {
        return;
    }

    if (knownInterfacesValid && knownInterfaces != current) {
        const QStringList before(knownInterfaces.cbegin(), knownInterfaces.cend());
        const QStringList after(current.cbegin(), current.cend());
        qInfo().noquote().nospace() << "[KTLoginManager] Network interfaces changed: " << before.join(QLatin1Char(','))
                                    << " \u2192 " << after.join(QLatin1Char(','));
        KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification);
    }
    knownInterfaces = current;
    knownInterfacesValid = true;
}
