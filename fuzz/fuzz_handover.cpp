// The single-instance hand-over reader, fed in chunks of varying size, against QDataStream's own
// decoding of the same bytes.
#include "FuzzSupport.h"
#include "KTHandoverReader.h"

#include <QDataStream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the chunk size, so trickled and whole arrivals are both covered.
    const size_t chunk = size_t(data[0] % 16) + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    KTHandoverReader reader;
    for (size_t at = 0; at < length; at += chunk)
        reader.feed(bytes + at, qsizetype(qMin(chunk, length - at)));
    const KTHandoverReader::State state = reader.state();
    const QStringList arguments = reader.takeArguments();

    // QDataStream allocates what a string declares (up to 2 MiB at a time) before reading it, which
    // would make the fuzzer crawl: it only gets inputs whose declarations the bytes cover.
    const auto *u = reinterpret_cast<const uchar *>(bytes);
    auto word = [u](size_t at) {
        return (quint32(u[at]) << 24) | (quint32(u[at + 1]) << 16) | (quint32(u[at + 2]) << 8) | quint32(u[at + 3]);
    };
    if (length < 4)
        return 0;
    const quint32 count = word(0);
    if (count > (length - 4) / 4) {
        FuzzSupport::check(state != KTHandoverReader::Complete, "more strings than bytes is never complete");
        return 0;
    }
    size_t at = 4;
    for (quint32 i = 0; i < count; ++i) {
        if (at + 4 > length)
            return 0;
        const quint32 bytesOfText = word(at);
        at += 4;
        if (bytesOfText == 0xFFFFFFFFu)
            continue;
        if (bytesOfText > length - at)
            return 0;
        at += bytesOfText;
    }
    QDataStream in(QByteArray::fromRawData(bytes, qsizetype(length)));
    QStringList expected;
    in >> expected;
    const bool decodes = in.status() == QDataStream::Ok;
    FuzzSupport::check(decodes == (state == KTHandoverReader::Complete), "complete exactly when QDataStream decodes");
    if (decodes) {
        FuzzSupport::check(arguments == expected, "the same list as QDataStream");
        for (qsizetype i = 0; i < arguments.size(); ++i)
            FuzzSupport::check(arguments.at(i).isNull() == expected.at(i).isNull(), "null strings stay null");
    }
    return 0;
}
