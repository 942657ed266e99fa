// Preloaded into every process of a test run (tests/support/run-test): a test stays on this machine.
// A connection, a datagram or a name lookup that would leave it is refused (as an unreachable
// network would refuse it), said on standard error, and written to the file KT_NETGUARD_LOG names,
// which run-test reads to fail the test.
//
// On this machine: loopback, the machine's own interface addresses (peers of one test reach each
// other through them: the web engine's and the SIP stack's media pick those, never loopback) and
// the unspecified address. Outside: everything else, multicast and broadcast too, and any DNS server
// (port 53), even one on loopback, which forwards what it cannot answer. A name is looked up
// without DNS when it is numeric or listed in /etc/hosts (so is "localhost", which the C library
// does not answer by itself). The machine's own host name is this machine too: where /etc/hosts
// does not list it, it is answered here as systemd's nss-myhostname answers it (the addresses of the
// machine's interfaces but loopback, or 127.0.0.2 and ::1 where there are none), since the C library
// would ask the name servers (Kamailio looks its host up at start). Any other name would be sent to
// the name servers, so its lookup is refused before it starts, except for the names reserved for
// tests and documentation (".test", "example.com"...), which are answered "no such name" here, as
// every name server answers them.
//
// A UDP socket may be connected to any address: that sends nothing (the web engine and the SIP
// stack connect one to a public address to learn their own), so only what is sent on it counts.
//
// Seen here: connect, send, sendto, sendmsg, sendmmsg, the getaddrinfo and gethostbyname families
// and res_query/res_search, called through the dynamic linker. Not seen: a statically linked
// program, raw system calls, and calls the C library makes to itself (its own resolver, which is
// why the lookups are caught by name). A network namespace with loopback alone would see those too,
// but needs root or user namespaces (which change who the test runs as) and takes away the own
// addresses that a test's peers reach each other through.
//
// Plain C library calls only, no Qt: nothing allocates on the way of a loopback call.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

#define KT_REAL(name) static const auto real = reinterpret_cast<decltype(&::name)>(dlsym(RTLD_NEXT, #name))

char logPath[1024];

__attribute__((constructor)) void readLogPath()
{
    // Read once: the process may change its environment later, from any thread.
    if (const char *path = getenv("KT_NETGUARD_LOG"))
        snprintf(logPath, sizeof logPath, "%s", path);
}

void report(const char *what)
{
    const int saved = errno;
    char comm[64] = "?";
    if (const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC); fd >= 0) {
        const ssize_t n = read(fd, comm, sizeof comm - 1);
        comm[n > 0 ? n : 0] = 0;
        if (char *end = strchr(comm, '\n'))
            *end = 0;
        close(fd);
    }
    char line[1400];
    const int size = snprintf(line, sizeof line, "[loopback guard] %s (pid %d) %s: refused, outside this machine\n",
                              comm, int(getpid()), what);
    const size_t length = size < 0 ? 0 : std::min(size_t(size), sizeof line - 1);
    (void)!write(STDERR_FILENO, line, length);
    if (logPath[0]) {
        if (const int fd = open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
            (void)!write(fd, line, length);
            close(fd);
        }
    }
    errno = saved;
}

// The machine's own addresses, read again at most once a second when an address is not among them.
struct OwnAddresses
{
    std::mutex lock;
    in_addr v4[64];
    in6_addr v6[64];
    int v4Count = 0, v6Count = 0;
    time_t readAt = 0;

    void reread()
    {
        v4Count = v6Count = 0;
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) != 0)
            return;
        for (const ifaddrs *it = list; it; it = it->ifa_next) {
            if (!it->ifa_addr)
                continue;
            if (it->ifa_addr->sa_family == AF_INET && v4Count < 64)
                v4[v4Count++] = reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr;
            else if (it->ifa_addr->sa_family == AF_INET6 && v6Count < 64)
                v6[v6Count++] = reinterpret_cast<const sockaddr_in6 *>(it->ifa_addr)->sin6_addr;
        }
        freeifaddrs(list);
    }
    bool holds(int family, const void *address)
    {
        const std::lock_guard<std::mutex> hold(lock);
        for (int pass = 0; pass < 2; ++pass) {
            if (family == AF_INET) {
                for (int i = 0; i < v4Count; ++i)
                    if (memcmp(&v4[i], address, sizeof(in_addr)) == 0)
                        return true;
            } else {
                for (int i = 0; i < v6Count; ++i)
                    if (memcmp(&v6[i], address, sizeof(in6_addr)) == 0)
                        return true;
            }
            const time_t now = time(nullptr);
            if (pass == 1 || now == readAt)
                break;
            readAt = now;
            reread();
        }
        return false;
    }
};

OwnAddresses &ownAddresses()
{
    static OwnAddresses addresses;
    return addresses;
}

bool outsideV4(in_addr address, in_port_t port)
{
    const uint32_t a = ntohl(address.s_addr);
    if ((a >> 24) == 127)
        return ntohs(port) == 53;
    if (a == INADDR_ANY)
        return false;
    if ((a >> 28) == 0xE || a == INADDR_BROADCAST)
        return true;
    return !ownAddresses().holds(AF_INET, &address);
}

// Whether the address lies outside this machine; `text` then says which it is.
bool outside(const sockaddr *address, socklen_t length, char *text, size_t textSize)
{
    if (!address)
        return false;
    char host[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        if (!outsideV4(in->sin_addr, in->sin_port))
            return false;
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        snprintf(text, textSize, "%s:%d", host, ntohs(in->sin_port));
        return true;
    }
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const auto *in = reinterpret_cast<const sockaddr_in6 *>(address);
        const in6_addr &a = in->sin6_addr;
        bool away;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            in_addr v4;
            memcpy(&v4, a.s6_addr + 12, sizeof v4);
            away = outsideV4(v4, in->sin6_port);
        } else if (IN6_IS_ADDR_LOOPBACK(&a)) {
            away = ntohs(in->sin6_port) == 53;
        } else if (IN6_IS_ADDR_UNSPECIFIED(&a)) {
            away = false;
        } else {
            away = IN6_IS_ADDR_MULTICAST(&a) || !ownAddresses().holds(AF_INET6, &a);
        }
        if (!away)
            return false;
        inet_ntop(AF_INET6, &a, host, sizeof host);
        snprintf(text, textSize, "[%s]:%d", host, ntohs(in->sin6_port));
        return true;
    }
    return false;
}

int socketType(int fd)
{
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 ? type : -1;
}

const char *socketKind(int fd)
{
    switch (socketType(fd)) {
    case SOCK_STREAM:
        return "TCP";
    case SOCK_DGRAM:
        return "UDP";
    default:
        return "socket";
    }
}

int refused(const char *how, const char *where, const char *kind)
{
    char what[200];
    if (kind)
        snprintf(what, sizeof what, "%s (%s) to %s", how, kind, where);
    else
        snprintf(what, sizeof what, "%s to %s", how, where);
    report(what);
    errno = ENETUNREACH;
    return -1;
}

// UDP sockets connected to an address outside: what is sent on them without an address goes there.
constexpr int kMarkedFds = 65536;
std::atomic<bool> marked[kMarkedFds];

void setMarked(int fd, bool value)
{
    if (fd >= 0 && fd < kMarkedFds)
        marked[fd].store(value, std::memory_order_relaxed);
}

// For a send without an address: whether the socket's peer lies outside (then refused).
bool peerRefused(int fd)
{
    if (fd < 0 || (fd < kMarkedFds && !marked[fd].load(std::memory_order_relaxed)))
        return false;
    // The descriptor may have been closed and reused since.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    char where[80];
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0
        || !outside(reinterpret_cast<sockaddr *>(&peer), length, where, sizeof where)) {
        setMarked(fd, false);
        return false;
    }
    refused("sent a datagram", where, nullptr);
    return true;
}

bool addressRefused(int fd, const void *address, socklen_t length)
{
    char where[80];
    if (!outside(static_cast<const sockaddr *>(address), length, where, sizeof where))
        return false;
    refused("sent", where, socketKind(fd));
    return true;
}

bool listedInHosts(const char *name)
{
    const int fd = open("/etc/hosts", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // On the stack (a lookup may come from any thread); a longer file is read as far as this goes.
    char text[16384];
    size_t size = 0;
    for (ssize_t n; size < sizeof text - 1 && (n = read(fd, text + size, sizeof text - 1 - size)) > 0;)
        size += size_t(n);
    close(fd);
    text[size] = 0;
    size_t nameLength = strlen(name);
    if (nameLength && name[nameLength - 1] == '.')
        --nameLength;
    for (char *line = text; line && *line;) {
        char *next = strchr(line, '\n');
        if (next)
            *next++ = 0;
        if (char *comment = strchr(line, '#'))
            *comment = 0;
        // The address first, then its names.
        char *save = nullptr;
        if (strtok_r(line, " \t\r", &save)) {
            for (char *word; (word = strtok_r(nullptr, " \t\r", &save));) {
                if (strlen(word) == nameLength && strncasecmp(word, name, nameLength) == 0)
                    return true;
            }
        }
        line = next;
    }
    return false;
}

// Whether looking `name` up stays on this machine.
bool localName(const char *name)
{
    if (!name || !*name)
        return true;
    in_addr v4;
    in6_addr v6;
    char bare[256];
    snprintf(bare, sizeof bare, "%s", name);
    if (char *scope = strchr(bare, '%'))
        *scope = 0;
    if (inet_aton(name, &v4) || inet_pton(AF_INET6, bare, &v6) == 1)
        return true;
    return listedInHosts(name);
}

// The names set aside for documentation and tests (RFC 2606, RFC 6761), which tests give hosts that
// must not exist. No name server knows them: "no such name" is answered here, without asking one,
// and nothing is reported.
bool reservedName(const char *name)
{
    char bare[256];
    snprintf(bare, sizeof bare, "%s", name ? name : "");
    size_t length = strlen(bare);
    if (length && bare[length - 1] == '.')
        bare[--length] = 0;
    for (const char *domain : {"test", "example", "invalid", "localhost", "example.com", "example.net", "example.org"}) {
        const size_t size = strlen(domain);
        if (length >= size && strcasecmp(bare + length - size, domain) == 0
            && (length == size || bare[length - size - 1] == '.'))
            return true;
    }
    return false;
}

// Whether `name` is the machine's own host name (case aside, with or without the final dot).
bool ownName(const char *name)
{
    char host[256] = {};
    if (!name || gethostname(host, sizeof host - 1) != 0 || !host[0])
        return false;
    size_t length = strlen(name);
    if (length && name[length - 1] == '.')
        --length;
    return length == strlen(host) && strncasecmp(name, host, length) == 0;
}

// One address of the machine's own name, as text that getaddrinfo takes as a number.
struct OwnNameAddress
{
    int family;
    unsigned char bytes[16];
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 1];
};

// The addresses of the machine's own name in `family` (AF_UNSPEC: both), as nss-myhostname gives
// them: every interface address but loopback's, those of wider scope first, IPv4 before IPv6; where
// there is none, 127.0.0.2 and ::1.
int ownNameAddresses(int family, OwnNameAddress *out, int max)
{
    int count = 0;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (int pass = 0; pass < 4; ++pass) {
            const int passFamily = pass % 2 == 0 ? AF_INET : AF_INET6;
            const bool linkLocalPass = pass >= 2;
            if (family != AF_UNSPEC && family != passFamily)
                continue;
            for (const ifaddrs *it = list; it && count < max; it = it->ifa_next) {
                if (!it->ifa_addr || it->ifa_addr->sa_family != passFamily || (it->ifa_flags & IFF_LOOPBACK))
                    continue;
                OwnNameAddress &address = out[count];
                address.family = passFamily;
                bool linkLocal;
                if (passFamily == AF_INET) {
                    const in_addr a = reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr;
                    if ((ntohl(a.s_addr) >> 24) == 127)
                        continue;
                    linkLocal = (ntohl(a.s_addr) >> 16) == 0xA9FE; // 169.254/16
                    memcpy(address.bytes, &a, 4);
                    inet_ntop(AF_INET, &a, address.text, sizeof address.text);
                } else {
                    const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(it->ifa_addr)->sin6_addr;
                    if (IN6_IS_ADDR_LOOPBACK(&a))
                        continue;
                    linkLocal = IN6_IS_ADDR_LINKLOCAL(&a);
                    memcpy(address.bytes, &a, 16);
                    inet_ntop(AF_INET6, &a, address.text, sizeof address.text);
                    if (linkLocal && it->ifa_name) {
                        const size_t used = strlen(address.text);
                        snprintf(address.text + used, sizeof address.text - used, "%%%s", it->ifa_name);
                    }
                }
                if (linkLocal == linkLocalPass)
                    ++count;
            }
        }
        freeifaddrs(list);
    }
    if (count == 0) {
        if (family != AF_INET6 && count < max) {
            out[count] = {AF_INET, {127, 0, 0, 2}, "127.0.0.2"};
            ++count;
        }
        if (family != AF_INET && count < max) {
            out[count] = {AF_INET6, {}, "::1"};
            out[count].bytes[15] = 1;
            ++count;
        }
    }
    return count;
}

// The machine's own name answered here for getaddrinfo: the numeric answer of each address, one
// list (each entry is freed on its own by freeaddrinfo, as the C library makes them), with the
// name itself as the canonical name where one is asked for.
int ownNameAddrinfo(const char *service, const addrinfo *hints, addrinfo **result,
                    decltype(&::getaddrinfo) real)
{
    OwnNameAddress addresses[32];
    const int count = ownNameAddresses(hints ? hints->ai_family : AF_UNSPEC, addresses, 32);
    addrinfo numeric{};
    if (hints)
        numeric = *hints;
    numeric.ai_flags = (numeric.ai_flags | AI_NUMERICHOST) & ~(AI_CANONNAME | AI_ADDRCONFIG);
    addrinfo *first = nullptr, **tail = &first;
    int error = EAI_NONAME;
    for (int i = 0; i < count; ++i) {
        addrinfo *part = nullptr;
        error = real(addresses[i].text, service, &numeric, &part);
        if (error != 0)
            continue;
        *tail = part;
        while (*tail)
            tail = &(*tail)->ai_next;
    }
    if (!first)
        return error;
    if (hints && (hints->ai_flags & AI_CANONNAME)) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        first->ai_canonname = strdup(host);
    }
    *result = first;
    return 0;
}

// The machine's own name as a host entry of `family`, in the caller's buffer; ERANGE where it is
// too small.
int ownNameHostent(int family, hostent *entry, char *buffer, size_t size, hostent **result, int *error)
{
    OwnNameAddress addresses[32];
    const int count = ownNameAddresses(family, addresses, 32);
    const size_t length = family == AF_INET6 ? 16 : 4;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const size_t pointers = (size_t(count) + 2) * sizeof(char *);
    const size_t need = pointers + size_t(count) * length + strlen(host) + 1 + alignof(char *);
    if (size < need) {
        *result = nullptr;
        *error = NETDB_INTERNAL;
        errno = ERANGE;
        return ERANGE;
    }
    char *at = buffer;
    at += (alignof(char *) - reinterpret_cast<uintptr_t>(at) % alignof(char *)) % alignof(char *);
    auto **list = reinterpret_cast<char **>(at);
    at += pointers;
    for (int i = 0; i < count; ++i) {
        memcpy(at, addresses[i].bytes, length);
        list[i] = at;
        at += length;
    }
    list[count] = nullptr;      // the addresses end
    list[count + 1] = nullptr;  // no aliases
    memcpy(at, host, strlen(host) + 1);
    entry->h_name = at;
    entry->h_aliases = list + count + 1;
    entry->h_addrtype = family;
    entry->h_length = int(length);
    entry->h_addr_list = list;
    *result = entry;
    *error = 0;
    return 0;
}

// How a lookup of `name` is answered.
enum class Lookup {
    Real,     // by the C library, which stays on this machine for it
    OwnName,  // here, with the machine's own addresses
    NoSuchName, // here, "no such name": a reserved name quietly, any other refused and reported
};

Lookup lookupOf(const char *name)
{
    if (localName(name))
        return Lookup::Real;
    if (ownName(name))
        return Lookup::OwnName;
    if (reservedName(name))
        return Lookup::NoSuchName;
    char what[400];
    snprintf(what, sizeof what, "looked up the name \"%.300s\"", name);
    report(what);
    return Lookup::NoSuchName;
}

// gethostbyname and gethostbyname2: the machine's own name from a buffer of their own, as the C
// library answers them from one.
template <typename Real>
hostent *hostentOf(const char *name, int family, Real real)
{
    switch (lookupOf(name)) {
    case Lookup::Real:
        return real();
    case Lookup::OwnName:
        if (family == AF_INET || family == AF_INET6) {
            static hostent entry;
            static char buffer[2048];
            hostent *result = nullptr;
            int error = 0;
            ownNameHostent(family, &entry, buffer, sizeof buffer, &result, &error);
            h_errno = error;
            return result;
        }
        break;
    case Lookup::NoSuchName:
        break;
    }
    h_errno = HOST_NOT_FOUND;
    return nullptr;
}

// The reentrant ones, in the caller's buffer.
template <typename Real>
int hostentOf(const char *name, int family, hostent *entry, char *buffer, size_t size, hostent **result,
              int *error, Real real)
{
    switch (lookupOf(name)) {
    case Lookup::Real:
        return real();
    case Lookup::OwnName:
        if (family == AF_INET || family == AF_INET6)
            return ownNameHostent(family, entry, buffer, size, result, error);
        break;
    case Lookup::NoSuchName:
        break;
    }
    *result = nullptr;
    *error = HOST_NOT_FOUND;
    return 0;
}

int queryAnsweredHere(const char *name)
{
    if (!reservedName(name)) {
        char what[400];
        snprintf(what, sizeof what, "asked the name servers about \"%.300s\"", name ? name : "");
        report(what);
    }
    h_errno = HOST_NOT_FOUND;
    return -1;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int connect(int fd, const sockaddr *address, socklen_t length)
{
    KT_REAL(connect);
    char where[80];
    if (!outside(address, length, where, sizeof where)) {
        setMarked(fd, false);
        return real(fd, address, length);
    }
    // A UDP socket's connect only sets where it sends; any other's would send at once.
    if (socketType(fd) != SOCK_DGRAM)
        return refused("connected", where, socketKind(fd));
    const int result = real(fd, address, length);
    setMarked(fd, result == 0);
    return result;
}

__attribute__((visibility("default"))) ssize_t send(int fd, const void *buffer, size_t size, int flags)
{
    KT_REAL(send);
    if (peerRefused(fd))
        return -1;
    return real(fd, buffer, size, flags);
}

__attribute__((visibility("default"))) ssize_t sendto(int fd, const void *buffer, size_t size, int flags,
                                                      const sockaddr *address, socklen_t length)
{
    KT_REAL(sendto);
    if (address ? addressRefused(fd, address, length) : peerRefused(fd))
        return -1;
    return real(fd, buffer, size, flags, address, length);
}

__attribute__((visibility("default"))) ssize_t sendmsg(int fd, const msghdr *message, int flags)
{
    KT_REAL(sendmsg);
    if (message && message->msg_name ? addressRefused(fd, message->msg_name, message->msg_namelen) : peerRefused(fd))
        return -1;
    return real(fd, message, flags);
}

__attribute__((visibility("default"))) int sendmmsg(int fd, mmsghdr *messages, unsigned int count, int flags)
{
    KT_REAL(sendmmsg);
    for (unsigned int i = 0; messages && i < count; ++i) {
        const msghdr &message = messages[i].msg_hdr;
        if (message.msg_name ? addressRefused(fd, message.msg_name, message.msg_namelen) : peerRefused(fd))
            return -1;
    }
    return real(fd, messages, count, flags);
}

__attribute__((visibility("default"))) int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                                                       addrinfo **result)
{
    KT_REAL(getaddrinfo);
    if (hints && (hints->ai_flags & AI_NUMERICHOST))
        return real(node, service, hints, result);
    switch (lookupOf(node)) {
    case Lookup::Real:
        return real(node, service, hints, result);
    case Lookup::OwnName:
        return ownNameAddrinfo(service, hints, result, real);
    case Lookup::NoSuchName:
        break;
    }
    return EAI_NONAME;
}

__attribute__((visibility("default"))) hostent *gethostbyname(const char *name)
{
    KT_REAL(gethostbyname);
    return hostentOf(name, AF_INET, [&] { return real(name); });
}

__attribute__((visibility("default"))) hostent *gethostbyname2(const char *name, int family)
{
    KT_REAL(gethostbyname2);
    return hostentOf(name, family, [&] { return real(name, family); });
}

__attribute__((visibility("default"))) int gethostbyname_r(const char *name, hostent *entry, char *buffer,
                                                           size_t size, hostent **result, int *error)
{
    KT_REAL(gethostbyname_r);
    return hostentOf(name, AF_INET, entry, buffer, size, result, error,
                     [&] { return real(name, entry, buffer, size, result, error); });
}

__attribute__((visibility("default"))) int gethostbyname2_r(const char *name, int family, hostent *entry,
                                                            char *buffer, size_t size, hostent **result, int *error)
{
    KT_REAL(gethostbyname2_r);
    return hostentOf(name, family, entry, buffer, size, result, error,
                     [&] { return real(name, family, entry, buffer, size, result, error); });
}

// Queries of the name servers themselves (SRV, NAPTR...): none is answered on this machine.
__attribute__((visibility("default"))) int res_query(const char *name, int, int, unsigned char *, int)
{
    return queryAnsweredHere(name);
}

__attribute__((visibility("default"))) int res_search(const char *name, int, int, unsigned char *, int)
{
    return queryAnsweredHere(name);
}

} // extern "C"
