// Real-time channel benchmark: our client and the official Node socket.io-client, one after the
// other, against the same socket.io server of the stand-in (TLS, loopback), in the same run.
//
//   bench_realtime [--latency N] [--events N] [--burst N]
//
// Prints one table: acknowledgement round trip (median, p95), events per second client -> server
// (acknowledged at the end) and server -> client.

#include "KTSocketIOClient.h"
#include "KTTestStandIn.h"

#include <QCommandLineParser>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {
constexpr int kPort = 3003;

struct Result
{
    double medianMs = 0;
    double p95Ms = 0;
    double eventsPerSecondUp = 0;
    double eventsPerSecondDown = 0;
    double cpuMicrosPerEventDown = 0; // the client's own CPU time (user + system) per received event
};

// Adds user and system time over all threads of this process. The seconds are scaled as a double:
// 1 s and 250000 us make 1250000.
double processCpuMicros()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

// Drops debug and info messages and still prints warnings and worse, so a failing run can explain
// itself.
void discardLog(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

// Keeps the event loop turning until the condition holds or the time is up. The condition is
// called repeatedly and once more at the end, so one that comes true in the last pass still counts
// as success.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// Takes the samples by value, so sorting leaves the caller's list in order. With 2000 samples it
// picks index 1000 for the median and 1900 for p95; with none, the zeros in the result stay.
void percentiles(QList<double> samples, Result &r)
{
    std::sort(samples.begin(), samples.end());
    if (samples.isEmpty())
        return;
    r.medianMs = samples.at(samples.size() / 2);
    r.p95Ms = samples.at(qMin(samples.size() - 1, qsizetype(samples.size() * 0.95)));
}

void burst(KTTestStandIn &standIn, int count)
{
    const QJsonObject body{{"port", kPort}, {"event", "burst"}, {"args", QJsonArray{QJsonObject{{"n", 1}, {"text", "x"}}}},
                           {"count", count}};
    standIn.control("POST", "/realtime/emit", QJsonDocument(body).toJson(QJsonDocument::Compact));
}

bool runOurs(KTTestStandIn &standIn, int latencyRounds, int events, int burstCount, Result &r)
{
    KTSocketIOClient client(kPort);
    client.connectToServer(QStringLiteral("bench"));
    if (!waitUntil([&]() { return client.isConnected(); }, 10000))
        return false;

    QList<double> samples;
    // The next event leaves after the previous one is answered, so each sample is one round trip
    // with no queueing behind others.
    for (int i = 0; i < latencyRounds; ++i) {
        bool answered = false;
        QElapsedTimer t;
        t.start();
        client.emitEvent("bench-ack", QVariantMap{{"i", i}}, [&](const QList<QVariant> &) { answered = true; }, 0);
        if (!waitUntil([&]() { return answered; }))
            return false;
        samples << t.nsecsElapsed() / 1e6;
    }
    percentiles(samples, r);

    bool flushed = false;
    QElapsedTimer up;
    up.start();
    for (int i = 0; i < events; ++i)
        client.emitEventWithoutAck("bench-up", QVariantMap{{"i", i}, {"text", "payload"}});
    // The flood itself is not acknowledged. This last event follows it on the same connection, and
    // its answer stops the clock: 20000 events in 2 s would give 10000 per second, with the
    // closing event not counted.
    client.emitEvent("bench-ack", QVariant(), [&](const QList<QVariant> &) { flushed = true; }, 60);
    if (!waitUntil([&]() { return flushed; }))
        return false;
    r.eventsPerSecondUp = events / (up.nsecsElapsed() / 1e9);

    int received = 0;
    // Registered before the burst is requested, so the first events find a handler.
    client.on("burst", [&received](const QVariant &) { ++received; }, "bench");
    QElapsedTimer down;
    down.start();
    // Read before the request goes out, so the CPU time of making that request is included and
    // spread over the burst.
    const double cpuBefore = processCpuMicros();
    burst(standIn, burstCount);
    if (!waitUntil([&]() { return received >= burstCount; }))
        return false;
    r.eventsPerSecondDown = burstCount / (down.nsecsElapsed() / 1e9);
    r.cpuMicrosPerEventDown = (processCpuMicros() - cpuBefore) / burstCount;
    client.disconnectFromServer();
    return true;
}

// The script measures its own round trips and its flood to the server; this side times the burst.
// The two take turns through report keys: burstReady says the client is listening, burstDone that
// it has received the burst.
bool runOfficial(KTTestStandIn &standIn, int latencyRounds, int events, int burstCount, Result &r)
{
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NODE_PATH", KTTestStandIn::sourceDir() + "/standin/node_modules");
    node.setProcessEnvironment(env);
    // Errors go straight to our stderr, which leaves stdout to the report lines read below.
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start("node", {KTTestStandIn::sourceDir() + "/bench/realtime/official-client.js", "--url",
                        standIn.baseUrl(false, kPort), "--ca", standIn.certificates().caPath(), "--latency",
                        QString::number(latencyRounds), "--events", QString::number(events), "--burst",
                        QString::number(burstCount)});
    QJsonObject report;
    // Merges each line's keys into one report until the wanted key appears or Node stops. Waiting
    // lines are read before the process state is tested, so a key printed just before exit is
    // still found; an exit without it gives false.
    auto readReport = [&](const char *key) {
        return waitUntil([&]() {
            while (node.canReadLine()) {
                const QJsonObject o = QJsonDocument::fromJson(node.readLine()).object();
                for (auto it = o.begin(); it != o.end(); ++it)
                    report.insert(it.key(), it.value());
            }
            return report.contains(key) || node.state() == QProcess::NotRunning;
        }) && report.contains(key);
    };
    if (!readReport("burstReady"))
        return false;
    QElapsedTimer down;
    down.start();
    burst(standIn, burstCount);
    if (!readReport("burstDone"))
        return false;
    r.eventsPerSecondDown = burstCount / (down.nsecsElapsed() / 1e9);
    r.medianMs = report.value("medianMs").toDouble();
    r.p95Ms = report.value("p95Ms").toDouble();
    r.eventsPerSecondUp = report.value("eventsPerSecondUp").toDouble();
    // The script reports CPU time for the whole burst, so it is divided here to match the
    // per-event figure of runOurs.
    r.cpuMicrosPerEventDown = report.value("cpuMicros").toDouble() / burstCount;
    node.waitForFinished(10000);
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"latency", "acknowledged round trips", "n", "2000"});
    parser.addOption({"events", "events client -> server", "n", "20000"});
    parser.addOption({"burst", "events server -> client", "n", "20000"});
    parser.addHelpOption();
    parser.process(app);
    const int latency = parser.value("latency").toInt();
    const int events = parser.value("events").toInt();
    const int burstCount = parser.value("burst").toInt();

    QTemporaryDir scratch; // the stand-in's throw-away certificates
    qputenv("KT_TEST_TMP", scratch.path().toUtf8());
    KTTestStandIn standIn;
    if (!standIn.start({"realtime"})) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    const QString host = standIn.primaryHost();
    KTSocketIOClient::setAPIHostProviders([host]() { return host; }, {});
    standIn.control("POST", "/realtime/reply",
                    QJsonDocument(QJsonObject{{"port", kPort}, {"event", "bench-ack"}, {"mode", "args"}})
                        .toJson(QJsonDocument::Compact));
    // Installed before the runs, as the cost of printing a line per event would end up in our
    // client's times.
    qInstallMessageHandler(discardLog); // the client's per-event log lines are not what is measured

    Result ours, official;
    // The runs follow one another, so the clients do not compete for the processor or the server.
    if (!runOurs(standIn, latency, events, burstCount, ours)) {
        fprintf(stderr, "our client did not finish\n");
        return 1;
    }
    if (!runOfficial(standIn, latency, events, burstCount, official)) {
        fprintf(stderr, "socket.io-client did not finish\n");
        return 1;
    }
    printf("%-28s %16s %16s\n", "", "KTSocketIOClient", "socket.io-client");
    printf("%-28s %16.3f %16.3f\n", "ack round trip median (ms)", ours.medianMs, official.medianMs);
    printf("%-28s %16.3f %16.3f\n", "ack round trip p95 (ms)", ours.p95Ms, official.p95Ms);
    printf("%-28s %16.0f %16.0f\n", "events/s client -> server", ours.eventsPerSecondUp, official.eventsPerSecondUp);
    printf("%-28s %16.0f %16.0f\n", "events/s server -> client", ours.eventsPerSecondDown, official.eventsPerSecondDown);
    printf("%-28s %16.2f %16.2f\n", "client CPU us/event received", ours.cpuMicrosPerEventDown,
           official.cpuMicrosPerEventDown);
    return 0;
}
