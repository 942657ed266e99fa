#include "SIPRequestSource.h"
#include "SIPStackCorrections.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <utility>

// Not in belle-sip's public headers, but exported (its transports call it across its sources).
extern "C" const struct addrinfo *belle_sip_channel_get_peer(belle_sip_channel *channel);
extern "C" int belle_sip_channel_is_reliable(const belle_sip_channel *channel);

namespace {
thread_local belle_sip_channel *t_reading = nullptr;
} // namespace

bool SIPRequestSource::current(QHostAddress *address, quint16 *port)
{
    const addrinfo *peer = t_reading ? belle_sip_channel_get_peer(t_reading) : nullptr;
    if (!peer || !peer->ai_addr)
        return false;
    const QHostAddress found(peer->ai_addr);
    if (found.isNull())
        return false;
    if (address)
        *address = found;
    if (port) {
        if (peer->ai_addr->sa_family == AF_INET)
            *port = ntohs(reinterpret_cast<const sockaddr_in *>(peer->ai_addr)->sin_port);
        else if (peer->ai_addr->sa_family == AF_INET6)
            *port = ntohs(reinterpret_cast<const sockaddr_in6 *>(peer->ai_addr)->sin6_port);
        else
            *port = 0;
    }
    return true;
}

bool SIPRequestSource::currentIsStream()
{
    return t_reading && belle_sip_channel_is_reliable(t_reading);
}

QHostAddress SIPRequestSource::current()
{
    QHostAddress address;
    return current(&address) ? address : QHostAddress();
}

int SIPRequestSource::stackProcessData(belle_sip_channel *channel, unsigned int revents)
{
    using Process = int (*)(belle_sip_channel *, unsigned int);
    static const Process process = SIPStackCorrections::libraryFunction<Process>("belle_sip_channel_process_data");
    if (!process)
        return BELLE_SIP_STOP;
    // Should a listener's work make the stack read another channel meanwhile, this one is the
    // channel being read again once that returns.
    belle_sip_channel *const previous = std::exchange(t_reading, channel);
    const int result = process(channel, revents);
    t_reading = previous;
    return result;
}
