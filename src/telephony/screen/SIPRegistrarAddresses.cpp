#include "SIPRegistrarAddresses.h"

#include "SIPInboundFilter.h"
#include "SIPRequestGuard.h"

#include <QDebug>
#include <QHostInfo>

#include <algorithm>

SIPRegistrarAddresses::SIPRegistrarAddresses(std::shared_ptr<SIPRequestGuard> guard, SIPInboundFilter *filter, QObject *parent)
    : QObject(parent)
    , m_guard(guard)
    , m_filter(filter)
{
}

void SIPRegistrarAddresses::setHost(const QString &host)
{
    m_host = host;
    if (m_host.startsWith(QLatin1Char('[')) && m_host.endsWith(QLatin1Char(']')))
        m_host = m_host.mid(1, m_host.size() - 2);
    if (const std::shared_ptr<SIPRequestGuard> guard = m_guard.lock())
        guard->clearRegistrar();
    if (m_filter)
        m_filter->forgetRegistrarDestinations();
    learn();
}

void SIPRegistrarAddresses::learn()
{
    const std::shared_ptr<SIPRequestGuard> guard = m_guard.lock();
    if (!guard || m_host.isEmpty())
        return;
    QHostAddress literal;
    if (literal.setAddress(m_host)) {
        guard->addRegistrarAddresses({literal});
        return;
    }
    // liblinphone resolves the name on its own: every address the name has counts as the
    // registrar's. Looked up again at each registration, so a changed address is learnt.
    const std::weak_ptr<SIPRequestGuard> weakGuard = guard;
    const QString host = m_host;
    QHostInfo::lookupHost(host, this, [weakGuard, host](const QHostInfo &info) {
        const std::shared_ptr<SIPRequestGuard> guard = weakGuard.lock();
        if (!guard)
            return;
        if (info.error() != QHostInfo::NoError) {
            qInfo().noquote().nospace() << "[SIPManager] Could not look up the registrar " << host << ": " << info.errorString();
            return;
        }
        guard->addRegistrarAddresses(info.addresses());
    });
}

QList<QHostAddress> SIPRegistrarAddresses::addresses() const
{
    const std::shared_ptr<SIPRequestGuard> guard = m_guard.lock();
    return guard ? guard->registrarAddresses() : QList<QHostAddress>();
}

void SIPRegistrarAddresses::updateFilterPolicy(const QByteArrayList &callIds)
{
    if (!m_filter)
        return;
    const std::shared_ptr<SIPRequestGuard> guard = m_guard.lock();
    m_filter->setPolicy(guard ? guard->registrarAddresses() : QList<QHostAddress>(), callIds);
    // The stack sends its REGISTERs where the registrar's name leads it now: requests from there
    // are the registrar's too.
    const QList<QHostAddress> moved = m_filter->takeRegistrarDestinations();
    if (!guard || moved.isEmpty())
        return;
    const QList<QHostAddress> known = guard->registrarAddresses();
    for (const QHostAddress &address : moved)
        if (std::none_of(known.begin(), known.end(),
                         [&](const QHostAddress &have) { return have.isEqual(address, QHostAddress::TolerantConversion); }))
            qInfo().noquote().nospace() << "[SIPManager] The registrar is reached at " << address.toString() << " now";
    guard->addRegistrarAddresses(moved);
}
