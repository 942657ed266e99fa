#include "SIPStackSockets.h"
#include "SIPStackCorrections.h"

#include <QHash>

#include <belle-sip/belle-sip.h>

#include <mutex>
#include <sys/socket.h>
#include <utility>

namespace {
using SIPStackCorrections::libraryFunction;

struct Registry
{
    std::mutex mutex;
    QHash<const void *, QHash<const void *, int>> socketsByLoop; // loop → source → socket
    QHash<const void *, quint64> changesByLoop;
    QHash<const SIPStackSockets *, const void *> loopOf;
    quint64 sequence = 0;

    void changed(const void *loop) { changesByLoop.insert(loop, ++sequence); }
};

// Never destroyed: the stack may still remove sources while the program's statics are going.
Registry &registry()
{
    static auto *instance = new Registry;
    return *instance;
}

thread_local SIPStackSockets *t_claim = nullptr;

// The stack binds its listening sockets with address reuse. Linux then lets any later socket
// with the same option bind the same UDP address and port, whoever owns it, and gives that newest
// socket the datagrams: another user's process would read the phone's INVITEs and NOTIFYs. The
// kernel weighs the existing socket's options at the newcomer's bind, so clearing them on a bound
// socket keeps its port to itself.
void keepPortToItself(int socket)
{
    int type = 0;
    socklen_t length = sizeof(type);
    if (::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return;
    int listening = 0;
    length = sizeof(listening);
    if (type == SOCK_STREAM
        && (::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening))
        return; // a connection: it has no port of its own to share
    if (type != SOCK_DGRAM && type != SOCK_STREAM)
        return;
    const int off = 0;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &off, sizeof(off));
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &off, sizeof(off));
}

// The stack's header declares this one outside its C block, so it is looked up by its C name.
int socketOf(const belle_sip_source_t *source)
{
    using Get = belle_sip_socket_t (*)(const belle_sip_source_t *);
    static const Get get = libraryFunction<Get>("belle_sip_source_get_socket");
    return get ? int(get(source)) : -1;
}
} // namespace

// The stack's own calls to these reach the library through ours (SIPStackEntryPoints.cpp hands
// them here); each only takes note and hands the call on.
void SIPStackSockets::stackAddSource(belle_sip_main_loop_t *ml, belle_sip_source_t *source)
{
    using Add = void (*)(belle_sip_main_loop_t *, belle_sip_source_t *);
    static const Add add = libraryFunction<Add>("belle_sip_main_loop_add_source");
    if (add)
        add(ml, source);
    const int socket = socketOf(source);
    if (socket >= 0)
        keepPortToItself(socket);
    if (socket < 0 && !t_claim)
        return;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    if (t_claim && !r.loopOf.contains(t_claim))
        r.loopOf.insert(t_claim, ml);
    if (socket >= 0) {
        r.socketsByLoop[ml].insert(source, socket);
        r.changed(ml);
    }
}

void SIPStackSockets::stackRemoveSource(belle_sip_main_loop_t *ml, belle_sip_source_t *source)
{
    using Remove = void (*)(belle_sip_main_loop_t *, belle_sip_source_t *);
    static const Remove remove = libraryFunction<Remove>("belle_sip_main_loop_remove_source");
    {
        // By the source alone: a channel may have closed its socket before it goes.
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        auto loop = r.socketsByLoop.find(ml);
        if (loop != r.socketsByLoop.end() && loop->remove(source)) {
            if (loop->isEmpty())
                r.socketsByLoop.erase(loop);
            r.changed(ml);
        }
    }
    if (remove)
        remove(ml, source);
}

SIPStackSockets::~SIPStackSockets()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // The loop's sockets go with it: a later stack's loop may be made at the same address.
    if (const void *loop = r.loopOf.take(this)) {
        r.socketsByLoop.remove(loop);
        r.changesByLoop.remove(loop);
    }
}

SIPStackSockets::Claim::Claim(SIPStackSockets *owner)
    : m_previous(std::exchange(t_claim, owner))
{
}

SIPStackSockets::Claim::~Claim()
{
    t_claim = m_previous;
}

bool SIPStackSockets::followsLoop() const
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.loopOf.contains(this);
}

QList<int> SIPStackSockets::sockets() const
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const void *loop = r.loopOf.value(this);
    QList<int> out;
    if (!loop)
        return out;
    for (int socket : r.socketsByLoop.value(loop))
        if (!out.contains(socket))
            out.append(socket);
    return out;
}

quint64 SIPStackSockets::changes() const
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const void *loop = r.loopOf.value(this);
    return loop ? r.changesByLoop.value(loop) : 0;
}
