// The WebSocket client's frame reader on what a server may send after the opening handshake, fed
// in chunks whose size the first byte chooses.
#include "FuzzSupport.h"
#include "KTWebSocket.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    constexpr qint64 kMaxMessage = 4096;
    KTWebSocket socket;
    socket.setMaxIncomingMessageSize(kMaxMessage);
    QObject::connect(&socket, &KTWebSocket::textMessageReceived, [](const QString &message) {
        FuzzSupport::check(message.toUtf8().size() <= kMaxMessage, "no message longer than the limit");
    });
    const size_t chunk = size_t(data[0] % 32) + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    for (size_t at = 0; at < length; at += chunk) {
        socket.receiveForTesting(QByteArray(bytes + at, qsizetype(qMin(chunk, length - at))));
        FuzzSupport::check(socket.queuedControlFrames() <= KTWebSocket::kMaxQueuedControl,
                           "the control frames waiting stay bounded");
    }
    return 0;
}
