// The real-time client's handling of incoming text messages, one message per line of the input,
// on a client that the first byte leaves unconnected or lets into the namespace first.
#include "FuzzSupport.h"
#include "KTSocketIOClient.h"

#include <QCoreApplication>

namespace {
int s_argc = 1;
char s_name[] = "fuzz_socketio";
char *s_argv[] = {s_name, nullptr};
// One client for the run (building one subscribes to the system bus, which is slow); stopping it
// before each input forgets its connection state and awaited acknowledgements.
KTSocketIOClient *s_client = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silenceLog();
    new QCoreApplication(s_argc, s_argv);
    s_client = new KTSocketIOClient(3013);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    KTSocketIOClient &client = *s_client;
    client.disconnectFromServer();
    client.removeHandlers(QStringLiteral("fuzz"));
    static int calls = 0;
    for (const char *name : {"ev", "", "1", "true", "message"})
        client.on(QString::fromLatin1(name), [](const QVariant &) { ++calls; }, QStringLiteral("fuzz"));
    if (data[0] & 1) {
        client.handleMessageForTesting(QStringLiteral("0{\"sid\":\"f\",\"pingInterval\":25000,\"pingTimeout\":20000}"));
        client.handleMessageForTesting(QStringLiteral("40"));
        FuzzSupport::check(client.isConnected(), "the connect acknowledgement connects");
        for (int i = 0; i < 3; ++i)
            client.emitEvent(QStringLiteral("ask"), i, [](const QList<QVariant> &) { ++calls; }, 0);
    }
    for (const QString &message : FuzzSupport::lines(data + 1, size - 1))
        client.handleMessageForTesting(message);
    QCoreApplication::processEvents();
    return 0;
}
