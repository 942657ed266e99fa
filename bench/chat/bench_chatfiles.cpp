// Run: QT_QPA_PLATFORM=offscreen ./bench_chatfiles   (needs node and the stand-in's packages)
// Sends a 100 MB file into a conversation of the stand-in's chat service and prints how long the
// GUI thread was blocked (the call itself, target 50 ms: the file is stored in the pending queue on
// a worker; and the longest event-loop gap until the service confirmed), against the time Base64
// alone takes, and the process's peak memory against the
// file size (targets: at most 2x the Base64 time; at most 5x the file size). Then queues three
// 100 MB files and prints the cost of one flush step (target: it reads only the file it sends).

#include "ChatPendingQueue.h"
#include "ChatViewController.h"
#include "KTLoginManager.h"
#include "KTSocketIOClient.h"
#include "KTTestStandIn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

namespace {

constexpr qint64 kSize = 104857600;

double peakMB()
{
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Runs the event loop until `done`, recording the longest gap between two timer ticks.
double longestGapMs(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer total, tick;
    total.start();
    tick.start();
    double longest = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        longest = std::max(longest, double(tick.nsecsElapsed()) / 1e6);
        tick.restart();
    });
    timer.start();
    while (!done() && total.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return longest;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    QApplication app(argc, argv);
    QTextStream out(stdout);

    KTTestStandIn standIn;
    if (!standIn.start({"chat", "realtime"})) {
        out << "stand-in failed: " << standIn.lastError() << Qt::endl;
        return 1;
    }
    const QString host = standIn.primaryHost();
    KTSocketIOClient::setAPIHostProviders([host] { return host; }, {});
    // The stand-in's one thread is busy for seconds with a 140 MB packet.
    KTSocketIOClient::setTimeScaleForTesting(5.0);
    KTLoginManager::instance()->writeTokenFile(QStringLiteral("chat-key-alpha"));
    KTLoginManager::instance()->writeCredentialsFile({{"userid", 101}});

    ChatViewController screen;
    screen.resize(900, 600);
    screen.show();
    screen.connectSocketIO();
    longestGapMs([&] { return !screen.conversations.isEmpty(); }, 10000);
    for (const auto &c : std::as_const(screen.conversations)) {
        if (c->uuid == QLatin1String("A-1"))
            screen.selectConversation(c);
    }
    if (!screen.selectedConversation) {
        out << "no conversation" << Qt::endl;
        return 1;
    }

    QByteArray data(kSize, 'k');
    const double before = peakMB();
    QElapsedTimer t;
    t.start();
    screen.sendFileWithData(data, QStringLiteral("big.bin"));
    const double callMs = t.nsecsElapsed() / 1e6;
    const double gapMs = longestGapMs([&] { return screen.unconfirmedMessageUuids.isEmpty(); }, 300000);
    const double sendPeak = peakMB();

    // Measured after the send: its own 133 MB would otherwise count in the send's peak.
    t.restart();
    const QByteArray base64 = data.toBase64();
    const double base64Ms = t.nsecsElapsed() / 1e6;
    Q_UNUSED(base64);
    out << "Base64 of 100 MB:                 " << base64Ms << " ms\n"
        << "sendFileWithData call (GUI):      " << callMs << " ms (target <= 50: "
        << (callMs <= 50 ? "met" : "missed") << ")\n"
        << "longest GUI gap until confirmed:  " << gapMs << " ms (target <= " << 2 * base64Ms << ")\n"
        << "peak memory:                      " << sendPeak << " MB (before the send " << before
        << " MB; target <= " << 5 * kSize / 1048576.0 << " MB)\n";

    // One flush step with three 100 MB files waiting.
    for (int i = 0; i < 3; ++i) {
        ChatPendingQueue::enqueue({{"conv_uuid", "A-1"}, {"uuid", QStringLiteral("Q-%1").arg(i)}, {"from", 101},
                                   {"to", 11}, {"text", QString()}, {"image_name", QStringLiteral("q%1.bin").arg(i)}},
                                  data);
    }
    t.restart();
    screen.flushNextPendingMessage();
    out << "one flush step, 3 x 100 MB queued: " << t.nsecsElapsed() / 1e6 << " ms, peak memory " << peakMB()
        << " MB\n";
    out.flush();
    ChatPendingQueue::clearAll();
    return 0;
}
