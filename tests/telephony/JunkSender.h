#pragma once

#include <QHostAddress>

#include <atomic>
#include <netinet/in.h>
#include <thread>

// Junk datagrams at one address, as a scanner or a flood sends them: random bytes, 1 to 1,400 per
// datagram, from one socket, at a steady rate or as fast as the system takes them. It sends from
// a thread of its own, so the stream keeps its pace whatever the thread under test is doing.
class JunkSender
{
public:
    static constexpr int kFullSpeed = -1;

    JunkSender(const QHostAddress &host, quint16 port);
    ~JunkSender();
    JunkSender(const JunkSender &) = delete;
    JunkSender &operator=(const JunkSender &) = delete;

    // Datagrams a second; 0 stops, kFullSpeed floods.
    void setRate(int perSecond) { m_rate = perSecond; }
    quint64 sent() const { return m_sent; }
    // CPU seconds the sending thread used.
    double cpuSeconds();

private:
    void run();

    int m_socket = -1;
    sockaddr_in m_to{};
    std::atomic<int> m_rate{0};
    std::atomic<bool> m_quit{false};
    std::atomic<quint64> m_sent{0};
    std::thread m_thread;
};
