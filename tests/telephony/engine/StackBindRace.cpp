/*
 * Interposes on bctbx_bind: a constructed race arms the atomics below, the first matching bind
 * disarms them and loses its port to a second socket, and every bind is then passed on to the next
 * definition.
 */
#include "StackBindRace.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
std::atomic<quint32> g_address{0}; // IPv4, host order; with a port: armed
std::atomic<quint16> g_port{0};
std::atomic<int> g_taker{-1};      // the socket that took the port
std::atomic<bool> g_happened{false};
} // namespace

extern "C" int bctbx_bind(int socket, const struct sockaddr *address, socklen_t length)
{
    using Bind = int (*)(int, const struct sockaddr *, socklen_t);
    static const Bind next = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bctbx_bind"));
    const quint16 port = g_port.load();
    if (port && address && address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        // The exchange comes last, so a bind of another port or address leaves the race armed; of
        // several matching binds only one gets the port back and goes on.
        if (ntohs(in->sin_port) == port && ntohl(in->sin_addr.s_addr) == g_address.load() && g_port.exchange(0) == port) {
            int type = 0;
            socklen_t typeLength = sizeof(type);
            ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &typeLength);
            // Same type as the caller's socket, since UDP and TCP ports don't collide.
            const int taker = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            if (taker >= 0 && ::bind(taker, address, length) == 0) {
                g_taker.store(taker);
                g_happened.store(true);
            } else if (taker >= 0) {
                ::close(taker);
            }
        }
    }
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(socket, address, length);
}

StackBindRace::StackBindRace(const QHostAddress &address, quint16 port)
{
    g_happened.store(false);
    g_address.store(address.toIPv4Address());
    // Stored last: a non-zero port arms the hook, which then reads the address.
    g_port.store(port);
}

StackBindRace::~StackBindRace()
{
    g_port.store(0);
    const int taker = g_taker.exchange(-1);
    if (taker >= 0)
        ::close(taker);
}

bool StackBindRace::happened() const
{
    return g_happened.load();
}
