#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Reads one hand-over message (a string list as QDataStream writes it: a 32-bit big-endian count,
// then for each string a 32-bit byte length, 0xFFFFFFFF for a null string, and the UTF-16
// big-endian text) from bytes that arrive in chunks of any size. Each byte is looked at once, and
// no more memory is taken than the message declares, up to a bound that any real command line
// stays far below.
class KTHandoverReader
{
public:
    enum State { Incomplete, Complete, Invalid };

    // Count, lengths and texts together. A command line on Linux holds at most 6 MiB of
    // arguments and environment, which is 12 MiB as UTF-16.
    static constexpr qint64 maxMessageBytes = 16 * 1024 * 1024;

    // Takes the next bytes; bytes after a complete message are ignored.
    State feed(const char *data, qsizetype size);
    State state() const { return m_state; }
    // Whether any byte has arrived.
    bool started() const { return m_started; }
    // The decoded list once the state is Complete.
    QStringList takeArguments();

private:
    enum Need { Count, Length, Text };
    void fail();
    void stringDone();

    State m_state = Incomplete;
    Need m_need = Count;
    bool m_started = false;
    quint32 m_header = 0;
    int m_headerBytes = 0;
    quint32 m_remainingStrings = 0;
    qint64 m_declared = 0;
    QString m_current;
    qsizetype m_currentUnits = 0;
    qsizetype m_currentFill = 0;
    int m_pendingByte = -1; // first byte of a UTF-16 unit whose second byte has not come yet
    QStringList m_list;
};
