/*
 * Decodes a string list from chunks that may split it anywhere, even inside a number or a UTF-16
 * unit. feed() runs a state machine that reads the count, then alternates between a length and its
 * text, keeping partial values in members between calls. stringDone() picks the next step, and
 * fail() ends in Invalid, after which further bytes are ignored.
 */
#include "KTHandoverReader.h"

KTHandoverReader::State KTHandoverReader::feed(const char *data, qsizetype size)
{
    // Unsigned, because a plain char of 0x80 or more could sign-extend and spoil the shifts and
    // ORs below.
    const auto *bytes = reinterpret_cast<const uchar *>(data);
    if (size > 0)
        m_started = true;
    qsizetype i = 0;
    while (i < size && m_state == Incomplete) {
        if (m_need == Count || m_need == Length) {
            m_header = (m_header << 8) | bytes[i++];
            if (++m_headerBytes < 4)
                continue;
            const quint32 value = m_header;
            m_header = 0;
            m_headerBytes = 0;
            m_declared += 4;
            if (m_need == Count) {
                // Every string takes at least its 4-byte length.
                if (qint64(value) > (maxMessageBytes - m_declared) / 4) {
                    fail();
                    break;
                }
                m_remainingStrings = value;
                if (m_remainingStrings == 0)
                    m_state = Complete;
                else
                    m_need = Length;
                continue;
            }
            // Must precede the checks below, which would reject this odd, huge value as a length.
            if (value == 0xFFFFFFFFu) {
                m_list.append(QString());
                stringDone();
                continue;
            }
            m_declared += value;
            if (value % 2 != 0 || m_declared > maxMessageBytes) {
                fail();
                break;
            }
            // Finished here because the loop needs another byte to enter the Text step, and none
            // may follow the last string.
            if (value == 0) {
                m_list.append(QStringLiteral(""));
                stringDone();
                continue;
            }
            m_current = QString();
            m_currentUnits = qsizetype(value / 2);
            m_currentFill = 0;
            m_need = Text;
            continue;
        }
        // Text: pairs of bytes become UTF-16 units. The string grows with what arrives (never
        // beyond its declared length), so a declaration alone takes no memory.
        const qsizetype available = (size - i + (m_pendingByte >= 0 ? 1 : 0)) / 2;
        // With a pending byte and 4 new ones, available is (4 + 1) / 2 = 2 units; they use 3 new
        // bytes and the last becomes pending.
        const qsizetype take = qMin(m_currentUnits - m_currentFill, available);
        if (take > 0) {
            const qsizetype needed = m_currentFill + take;
            if (needed > m_current.capacity())
                m_current.reserve(qMin(m_currentUnits, qMax(needed, 2 * m_current.capacity())));
            m_current.resize(needed);
            QChar *out = m_current.data();
            if (m_pendingByte >= 0) {
                out[m_currentFill++] = QChar(char16_t((m_pendingByte << 8) | bytes[i++]));
                m_pendingByte = -1;
            }
            while (m_currentFill < needed) {
                out[m_currentFill++] = QChar(char16_t((bytes[i] << 8) | bytes[i + 1]));
                i += 2;
            }
        }
        if (m_currentFill < m_currentUnits && i < size) {
            m_pendingByte = bytes[i++];
            continue;
        }
        if (m_currentFill == m_currentUnits) {
            m_list.append(std::move(m_current));
            m_current = QString();
            stringDone();
        }
    }
    return m_state;
}

QStringList KTHandoverReader::takeArguments()
{
    // Moves the list out while the state stays Complete, so take it only once.
    return m_state == Complete ? std::move(m_list) : QStringList();
}

void KTHandoverReader::fail()
{
    m_state = Invalid;
    m_list.clear();
    m_current = QString();
}

void KTHandoverReader::stringDone()
{
    // Never starts from 0, which would wrap: feed() completes an empty list itself.
    if (--m_remainingStrings == 0)
        m_state = Complete;
    else
        m_need = Length;
}
