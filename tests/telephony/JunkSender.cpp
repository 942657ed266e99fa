#include "JunkSender.h"

#include <pthread.h>
#include <random>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

JunkSender::JunkSender(const QHostAddress &host, quint16 port)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_to.sin_family = AF_INET;
    m_to.sin_port = htons(port);
    m_to.sin_addr.s_addr = htonl(host.toIPv4Address());
    m_thread = std::thread([this] { run(); });
}

JunkSender::~JunkSender()
{
    m_quit = true;
    m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
}

double JunkSender::cpuSeconds()
{
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0)
        return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void JunkSender::run()
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> size(1, 1400);
    char datagram[1400];
    int rate = 0;
    timespec next{};
    while (!m_quit) {
        const int wanted = m_rate;
        if (wanted == 0) {
            rate = 0;
            usleep(5000);
            continue;
        }
        if (wanted != rate) {
            rate = wanted;
            clock_gettime(CLOCK_MONOTONIC, &next);
        }
        const int length = size(random);
        for (int i = 0; i < length; i += 4) {
            const quint32 word = random();
            for (int j = 0; j < 4 && i + j < length; ++j)
                datagram[i + j] = char(word >> (8 * j));
        }
        ::sendto(m_socket, datagram, size_t(length), MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&m_to), sizeof m_to);
        ++m_sent;
        if (rate > 0) {
            next.tv_nsec += 1000000000L / rate;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
}
