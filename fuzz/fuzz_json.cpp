// The JSON helpers on arbitrary bytes: what parses serialises and parses again to the same value.
#include "FuzzSupport.h"
#include "KTJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const QVariant value = KTJson::parse(bytes, &error);
    if (!value.isValid())
        return 0;
    const QByteArray compact = KTJson::serialize(value, false);
    const QVariant again = KTJson::parse(compact, &error);
    FuzzSupport::check(KTJson::serialize(again, false) == compact, "serialising is stable");
    return 0;
}
