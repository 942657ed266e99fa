#pragma once

#include <QByteArrayList>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class SIPInboundFilter;
class SIPRequestGuard;

// Where the account's registrar (also its outbound proxy: every call reaches us through it) is
// found: the addresses its name has, and those the stack has sent a REGISTER to (its name may lead
// elsewhere after a fail-over). Requests that start a dialog and datagrams are taken only from
// them; the request guard and the datagram filter both learn them here.
class SIPRegistrarAddresses : public QObject
{
public:
    SIPRegistrarAddresses(std::shared_ptr<SIPRequestGuard> guard, SIPInboundFilter *filter, QObject *parent = nullptr);

    // A new account's registrar, by name or address (brackets around an IPv6 address are taken
    // off): what the last one's REGISTERs taught no longer counts.
    void setHost(const QString &host);
    QString host() const { return m_host; }
    // Looks the name up (again: after a registration, a failed one, a network change) and adds
    // every address it has; a literal address is taken as it is.
    void learn();
    QList<QHostAddress> addresses() const;

    // The filter learns where datagrams are taken from now: the registrar, and the calls under way
    // (by their Call-IDs). The REGISTER destinations the stack chose since are taken in, and a new
    // one is logged.
    void updateFilterPolicy(const QByteArrayList &callIds);

private:
    std::weak_ptr<SIPRequestGuard> m_guard;
    SIPInboundFilter *m_filter;
    QString m_host;
};
