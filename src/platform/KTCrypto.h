#pragma once

#include <QByteArray>

// The program's own primitives. An empty byte string is the failure result of every operation.
// Encrypted blob: 16-byte random IV followed by AES-256-CBC ciphertext with PKCS#7 padding.
namespace KTCrypto {
QByteArray sha256(const QByteArray &data);
QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);
QByteArray base64UrlEncode(const QByteArray &data);
QByteArray randomBytes(int count);
QByteArray encrypt(const QByteArray &plaintext, const QByteArray &key);
QByteArray decrypt(const QByteArray &blob, const QByteArray &key);
} // namespace KTCrypto
