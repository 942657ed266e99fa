#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <cstdint>

// Shared by the fuzz targets: inputs as text, and a check that aborts so the fuzzer keeps the input.
namespace FuzzSupport {

// Quiet: the parsers log every packet, which would bury the fuzzer's own output.
inline void silenceLog()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

// The input as UTF-16 units (pairs of bytes), so lone surrogates and any unit are reachable.
inline QString utf16(const uint8_t *data, size_t size)
{
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    for (size_t i = 0; i + 1 < size; i += 2)
        text[qsizetype(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));
    return text;
}

// The input split at line feeds, as separate UTF-8 texts.
inline QList<QString> lines(const uint8_t *data, size_t size)
{
    QList<QString> out;
    for (const QByteArray &line : QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)).split('\n'))
        out << QString::fromUtf8(line);
    return out;
}

inline void check(bool condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace FuzzSupport
