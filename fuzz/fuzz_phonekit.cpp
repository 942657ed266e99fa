// Every phone-kit function on arbitrary UTF-16 text, and the extension split against the
// backtracking pattern that describes the same syntax (on short texts, where that is fast).
#include "FuzzSupport.h"
#include "KTPhoneKit.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = FuzzSupport::utf16(data, size);
    using namespace KTPhoneKit;
    const NumberParts parts = splitExtension(text);
    (void)stripExtension(text);
    (void)digitsOnly(text);
    (void)classifyNumber(text);
    const QString normalized = normalizedNumber(text);
    (void)formattedNumber(text);
    (void)formattedNumber(normalized);
    (void)isNormalized(text);
    (void)northAmericanNumber(text);
    (void)dialString(text);
    (void)comparableDigits(text);
    (void)lookupVariants(text);
    (void)callingCodePrefix(asciiDigits(text));
    // A null result means there is no normalized form to test, so it is skipped.
    if (!normalized.isNull() && isNormalized(normalized))
        FuzzSupport::check(normalizedNumber(normalized) == normalized, "a normalized number stays as it is");

    if (text.size() <= 200) {
        // The lazy first group stops at the earliest marker from which the rest still matches to
        // the end: "5 x1 x2" gives "5 x1" and "2". Eight digits after a lone marker match nothing.
        static const QRegularExpression pattern(
            QStringLiteral("^(.*?)[\\s,]*(?:x|ext\\.?|#)[\\s.:]*([0-9]{1,7})\\s*$"),
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = pattern.match(text);
        // Without a match the number is the whole text, untrimmed, and the extension is null.
        NumberParts expected{text, QString()};
        if (match.hasMatch()) {
            const QString number = trimSpaces(match.captured(1));
            // A marker with nothing before it is no split: "x12" stays whole as the number.
            if (!number.isEmpty())
                expected = {number, match.captured(2)};
        }
        FuzzSupport::check(parts.number == expected.number, "number part as the pattern gives it");
        // QString compares null and empty as equal, so isNull is compared too, to tell no
        // extension from an empty one.
        FuzzSupport::check(parts.extension == expected.extension
                               && parts.extension.isNull() == expected.extension.isNull(),
                           "extension as the pattern gives it");
    }
    return 0;
}
