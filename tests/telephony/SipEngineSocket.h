#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// The engine's UDP socket bound to this port (it runs in the caller's process), or -1.
inline int engineDatagramSocket(quint16 port)
{
    for (int fd = 3; fd < 4096; ++fd) {
        int type = 0;
        socklen_t length = sizeof(type);
        sockaddr_in local{};
        socklen_t localLength = sizeof(local);
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0 && local.sin_family == AF_INET
            && ntohs(local.sin_port) == port)
            return fd;
    }
    return -1;
}
