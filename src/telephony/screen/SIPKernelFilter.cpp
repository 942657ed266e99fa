#include "SIPKernelFilter.h"

#include "SIPDatagramCheck.h"

#include <cerrno>
#include <cstring>
#include <linux/if_ether.h>
#include <sys/socket.h>

namespace {
// At the socket the packet starts at its UDP header (8 bytes); the network header is reached
// through SKF_NET_OFF. Loads are in host order (the first byte the highest).
constexpr quint32 kUdpHeader = 8;

constexpr quint32 word(const char (&text)[5])
{
    return quint32(quint8(text[0])) << 24 | quint32(quint8(text[1])) << 16 | quint32(quint8(text[2])) << 8 | quint8(text[3]);
}

// The first four bytes of what the engine takes: a status line, or a request of the methods its
// stack handles (REGISTER included: a registrar may test its own). During a flood only; other
// methods are judged one by one again once it is over.
constexpr quint32 kStarts[] = {word("SIP/"), word("INVI"), word("ACK "), word("BYE "), word("CANC"),
                               word("OPTI"), word("NOTI"), word("REFE"), word("INFO"), word("UPDA"),
                               word("PRAC"), word("SUBS"), word("MESS"), word("PUBL"), word("REGI")};

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

std::vector<sock_filter> SIPKernelFilter::program(const std::vector<quint32> &servers)
{
    const auto starts = quint8(std::size(kStarts));
    const auto n = quint8(servers.size());
    std::vector<sock_filter> code;
    // 0, 1: larger than the engine takes → drop (at `drop`, below).
    const quint8 drop = 3 + starts; // its index
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kUdpHeader + quint32(SIPDatagramCheck::kMaxMessageBytes), quint8(drop - 2), 0));
    // 2: the first four bytes (a datagram shorter than that ends the program: dropped).
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kUdpHeader));
    for (quint8 i = 0; i < starts; ++i)
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kStarts[i], quint8(drop - (3 + i)), 0)); // → after `drop`
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0)); // drop
    if (n == 0) {
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));
        return code;
    }
    // The source rule: IPv4 from the servers only (any other protocol is not ours to judge here).
    // Jumps count the instructions skipped: from the protocol test over the source load, the n
    // comparisons and the drop to the accept; from comparison i over the n - 1 - i after it and
    // the drop.
    code.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_ABS, quint32(SKF_AD_OFF + SKF_AD_PROTOCOL)));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, quint8(n + 2)));
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, quint32(SKF_NET_OFF + 12))); // the source address
    for (quint8 i = 0; i < n; ++i)
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, servers[i], quint8(n - i), 0));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));
    return code;
}

bool SIPKernelFilter::attach(int socket, const std::vector<sock_filter> &program, QString *error)
{
    const sock_fprog fprog{quint16(program.size()), const_cast<sock_filter *>(program.data())};
    if (::setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof(fprog)) == 0)
        return true;
    if (error)
        *error = reason(errno);
    return false;
}

bool SIPKernelFilter::detach(int socket, QString *error)
{
    // The option's value is not read, but one shorter than an int is refused before it is looked at.
    const int none = 0;
    if (::setsockopt(socket, SOL_SOCKET, SO_DETACH_FILTER, &none, sizeof(none)) == 0 || errno == ENOENT)
        return true;
    if (error)
        *error = reason(errno);
    return false;
}

int SIPKernelFilter::attachedLength(int socket)
{
    // Asked with no room, the system gives the number of instructions.
    socklen_t length = 0;
    if (::getsockopt(socket, SOL_SOCKET, SO_GET_FILTER, nullptr, &length) != 0)
        return -1;
    return int(length);
}
