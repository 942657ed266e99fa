// What the encrypted token and credential files may hold after damage or tampering: the blob is
// decrypted under a fixed key and, when that succeeds, read as the JSON the files carry. Every
// plaintext also goes through encryption and back.
#include "FuzzSupport.h"
#include "KTCrypto.h"
#include "KTJson.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QByteArray key = KTCrypto::sha256("fuzz-device:key");
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray plain = KTCrypto::decrypt(bytes, key);
    if (!plain.isEmpty())
        (void)KTJson::parse(plain);
    if (!bytes.isEmpty()) {
        const QByteArray blob = KTCrypto::encrypt(bytes, key);
        FuzzSupport::check(!blob.isEmpty() && KTCrypto::decrypt(blob, key) == bytes, "encryption round trip");
    }
    return 0;
}
