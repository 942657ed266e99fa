#include "KTLoginManager.h"

#include "KTLoginManager_p.h"
#include "KTNotificationCenter.h"
#include "KTRestingTimer.h"

#include <QDebug>
#include <QNetworkInformation>
#include <QStringList>
#include <QTimer>

#include <cstring>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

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
    interfacePollTimer->setTimerType(ktRestingTimerType(interfacePollTimer->interval()));
    QObject::connect(interfacePollTimer, &QTimer::timeout, q, [this] { checkNetworkStatus(); });
    interfacePollTimer->start();
    checkNetworkStatus();
}

namespace {

bool isIpv4Loopback(const unsigned char *a)
{
    return a[0] == 127;
}

// What the poll asks of an address: one the machine can be reached at from elsewhere. Mapped
// IPv4 addresses are judged as the IPv4 address they carry.
bool isReachableAddress(const sockaddr *address)
{
    if (address->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        return !isIpv4Loopback(reinterpret_cast<const unsigned char *>(&in->sin_addr));
    }
    if (address->sa_family != AF_INET6)
        return false;
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        const unsigned char *v4 = a.s6_addr + 12;
        return !isIpv4Loopback(v4) && !(v4[0] == 169 && v4[1] == 254);
    }
    return !IN6_IS_ADDR_LOOPBACK(&a) && !IN6_IS_ADDR_LINKLOCAL(&a);
}

} // namespace

// Polled every few seconds: one getifaddrs() read instead of building the full interface list
// (hardware addresses, netmasks, broadcast, one object per entry) only to keep the names.
QSet<QString> KTLoginManager::Private::currentNetworkInterfaces()
{
    if (interfaceSource)
        return interfaceSource();
    QSet<QString> names;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return names;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name)
            continue;
        const unsigned flags = entry->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK))
            continue;
        if (!isReachableAddress(entry->ifa_addr))
            continue;
        // An IPv4 address with a label ("eth0:1") belongs to the interface before the colon,
        // which an interface name never contains.
        const char *name = entry->ifa_name;
        const char *colon = std::strchr(name, ':');
        names.insert(QString::fromLocal8Bit(name, colon ? qsizetype(colon - name) : qsizetype(std::strlen(name))));
    }
    freeifaddrs(list);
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
