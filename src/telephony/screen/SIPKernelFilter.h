#pragma once

#include <QString>
#include <QtGlobal>

#include <linux/filter.h>

#include <vector>

// A classic socket filter for the engine's SIP datagram sockets, attached while a flood lasts: the
// kernel drops, before they are queued, datagrams larger than any the engine takes, those whose
// first bytes begin no SIP message (a request of a method the engine takes, or a status line;
// empty ones too), and, with a source rule, those from IPv4 addresses other than the servers'.
// The socket's queue then holds what the engine may read, and the flood costs its thread nothing.
namespace SIPKernelFilter {
// The program for these servers' IPv4 addresses (host order); none: no source rule.
std::vector<sock_filter> program(const std::vector<quint32> &servers);
// Each returns false with the system's reason on failure.
bool attach(int socket, const std::vector<sock_filter> &program, QString *error);
// True once none is attached (also when there was none).
bool detach(int socket, QString *error);
// The instructions of the filter attached now: 0 with none, -1 when the system does not say.
int attachedLength(int socket);
} // namespace SIPKernelFilter
