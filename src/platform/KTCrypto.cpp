/*
 * Wraps Qt's hashes and OpenSSL's random bytes and cipher. encrypt draws a fresh IV, runs the
 * cipher and puts the IV in front of the result; decrypt splits the blob at the same place and
 * runs the same helper the other way.
 */
#include "KTCrypto.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QMessageAuthenticationCode>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {
constexpr int kKeyLength = 32;
constexpr int kIvLength = 16;

// One cipher pass (encrypt or decrypt) over the whole input; empty on any failure.
QByteArray runCipher(bool encrypting, const QByteArray &input, const QByteArray &key, const QByteArray &iv,
                     bool *ok)
{
    *ok = false;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return {};
    // Padding adds at most one 16-byte block, so 32 spare bytes hold whatever the two steps below
    // write.
    QByteArray out(input.size() + 32, Qt::Uninitialized);
    int produced = 0;
    int finalLen = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    const auto *in = reinterpret_cast<const unsigned char *>(input.constData());
    // The chain stops at the first failing step. The final step writes the padded last block when
    // encrypting and fails on malformed padding when decrypting.
    bool good = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, v, encrypting ? 1 : 0) == 1
        && EVP_CipherUpdate(ctx, o, &produced, in, static_cast<int>(input.size())) == 1
        && EVP_CipherFinal_ex(ctx, o + produced, &finalLen) == 1;
    // Freed before the result is looked at, so success and failure both release it.
    EVP_CIPHER_CTX_free(ctx);
    if (!good)
        return {};
    // Encrypting 20 bytes reserves 52; update yields 16 and final 16, so 32 remain.
    out.truncate(produced + finalLen);
    *ok = true;
    return out;
}
} // namespace

QByteArray KTCrypto::sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray KTCrypto::hmacSha256(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray KTCrypto::base64UrlEncode(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray KTCrypto::randomBytes(int count)
{
    if (count <= 0)
        return {};
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1) {
        qWarning().noquote().nospace() << "[KTCrypto] RAND_bytes failed";
        return {};
    }
    return bytes;
}

QByteArray KTCrypto::encrypt(const QByteArray &plaintext, const QByteArray &key)
{
    // A new IV for each call makes equal plaintexts give different blobs.
    const QByteArray iv = randomBytes(kIvLength);
    if (iv.isEmpty())
        return {};
    bool ok = false;
    QByteArray cipher;
    if (key.size() == kKeyLength && iv.size() == kIvLength)
        cipher = runCipher(true, plaintext, key, iv, &ok);
    // Padding gives even an empty plaintext one block, so an empty cipher text can only mean
    // failure.
    if (!ok || cipher.isEmpty()) {
        qWarning().noquote().nospace() << "[KTCrypto] Encryption failed";
        return {};
    }
    return iv + cipher;
}

QByteArray KTCrypto::decrypt(const QByteArray &blob, const QByteArray &key)
{
    // With 16 bytes or fewer there is at most an IV and nothing to decrypt.
    if (blob.size() <= kIvLength)
        return {};
    bool ok = false;
    QByteArray plain;
    if (key.size() == kKeyLength)
        plain = runCipher(false, blob.mid(kIvLength), key, blob.left(kIvLength), &ok);
    // An empty plaintext cannot be told from a failure here, so it ends in this branch too.
    if (!ok || plain.isEmpty()) {
        qWarning().noquote().nospace() << "[KTCrypto] Decryption failed";
        return {};
    }
    return plain;
}
