#pragma once

#include <QString>

// Log redaction of secrets that travel in URLs and messages (API tokens, pairing codes, keys).
namespace KTRedact {
// Every run of 32 or more hexadecimal digits becomes its first six digits and "…".
QString shortenHex(const QString &text);
// shortenHex, and also every other token-like run (UUIDs, base64, opaque ids: 20 or more
// letters, digits or "-_+=~%" holding at least one digit) cut to its first six characters and "…".
QString shortenSecrets(const QString &text);
// Text from outside (an address, a code from a link) cut for a log line: longer than `maxLength`
// characters, its start and end are kept around "…" and its length is given.
QString shortenForLog(const QString &text, int maxLength = 200);
} // namespace KTRedact
