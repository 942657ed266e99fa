// Datagrams at the engine's SIP port, judged before the SIP stack may parse them: whatever is
// read as a message is one the stack can take whole.
#include "FuzzSupport.h"
#include "SIPDatagramCheck.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *bytes = reinterpret_cast<const char *>(data);
    const QByteArray datagram = QByteArray::fromRawData(bytes, qsizetype(size));
    const SIPDatagramCheck::Count count = SIPDatagramCheck::count(bytes, qsizetype(size));
    const SIPDatagramCheck::Reading reading = SIPDatagramCheck::read(bytes, qsizetype(size));
    FuzzSupport::check(count.bytes <= qsizetype(size), "headers counted within the datagram");
    if (reading.kind == SIPDatagramCheck::Kind::NotSip)
        return 0;
    qsizetype start = 0;
    while (datagram.mid(start, 2) == "\r\n")
        start += 2;
    const qsizetype end = datagram.indexOf("\r\n\r\n", start);
    FuzzSupport::check(end > start, "a message's headers end with a blank line within it");
    const QByteArray headers = datagram.mid(start, end + 2 - start);
    for (qsizetype i = 0; i < headers.size(); ++i) {
        const auto c = static_cast<unsigned char>(headers.at(i));
        FuzzSupport::check(c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c != 0x7f), "no control bytes in the headers");
        if (c == '\n')
            FuzzSupport::check(i > 0 && headers.at(i - 1) == '\r', "header lines end in CR LF");
        if (c == '\r')
            FuzzSupport::check(i + 1 < headers.size() && headers.at(i + 1) == '\n', "no CR alone in the headers");
    }
    const QByteArray first = headers.left(headers.indexOf("\r\n"));
    FuzzSupport::check(reading.kind == SIPDatagramCheck::Kind::Response ? first.startsWith("SIP/2.0 ") : first.endsWith(" SIP/2.0"),
                       "the start line names the version");
    FuzzSupport::check(reading.branch.indexOf(';') < 0 && reading.branch.indexOf(',') < 0, "a branch is one parameter's value");
    return 0;
}
