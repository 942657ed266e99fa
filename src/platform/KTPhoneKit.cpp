/*
 * Turns free-form telephone text into comparable, dialable and displayable forms. splitExtension
 * first cuts a trailing extension off, then the classify functions judge the remaining digits by
 * length and calling code, and the other functions build their result from that kind.
 * Classification accepts bare digits only, so punctuated input has to pass through
 * normalizedNumber first, as comparableDigits and lookupVariants do. Null and empty strings differ
 * here: several functions return null for "no result", and callers test isNull. The only shared
 * state is the constant table of calling codes.
 */
#include "KTPhoneKit.h"


namespace KTPhoneKit {

const QString internationalCallPrefix = QStringLiteral("011");

namespace {

// A plain range check, because QChar::isDigit would also accept the digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Differs from isAsciiSpace in both directions: it accepts Unicode spaces such as the no-break
// space, but leaves line feeds and carriage returns in place.
bool isTrimmable(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// True for an empty text as well, so the callers test for emptiness first.
bool allAsciiDigits(const QString &text)
{
    for (QChar c : text) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

// ASCII white space as the extension syntax knows it: space, tab, line feed, vertical tab, form
// feed, carriage return.
bool isAsciiSpace(QChar c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool hasUnpairedSurrogate(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= n || !text.at(i + 1).isLowSurrogate())
                return true;
            // Steps over the low half of a valid pair, which would otherwise be reported as
            // unpaired in the next round.
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

// Expects a lower-case ASCII letter; its capital lies 0x20 below, as "x" is 0x78 and "X" is 0x58.
bool isLetter(QChar c, char16_t lower)
{
    return c == QChar(lower) || c == QChar(lower - 0x20);
}

struct ExtensionMatch
{
    qsizetype numberEnd = -1; // -1: no extension syntax at the end of the text
    // The digits are the half-open range from digitsBegin to digitsEnd, meaningful only when
    // numberEnd is not -1.
    qsizetype digitsBegin = 0;
    qsizetype digitsEnd = 0;
};

// Finds the extension at the end of a text: the number, then any white space and commas, a marker
// ("x", "ext" or "ext." in any case, or "#"), any white space, dots and colons, and 1 to 7 digits
// with only white space after them. The number part is the shortest one that allows this and never
// spans a line feed. One backward scan: typed and pasted text of any length costs linear time,
// where a backtracking pattern for the same syntax costs quadratic time or worse.
ExtensionMatch findExtension(const QString &text)
{
    // Example: in "555-1234 ext. 89" the digits are 14 to 16, the separators end at 12, the marker
    // starts at 9 and the number ends at 8.
    ExtensionMatch m;
    const qsizetype n = text.size();
    qsizetype end = n;
    while (end > 0 && isAsciiSpace(text.at(end - 1)))
        --end;
    qsizetype begin = end;
    while (begin > 0 && isAsciiDigit(text.at(begin - 1)))
        --begin;
    const qsizetype digits = end - begin;
    // The whole run of digits counts, so "x12345678" has no extension rather than one made of its
    // last seven digits. An ordinary ten-digit number also leaves here.
    if (digits < 1 || digits > 7)
        return m;
    // Separators between marker and digits; the dot of "ext." also belongs here.
    qsizetype at = begin;
    while (at > 0) {
        const QChar c = text.at(at - 1);
        if (!(isAsciiSpace(c) || c == u'.' || c == u':'))
            break;
        --at;
    }
    // Nothing stands before the digits and separators, so there can be no marker.
    if (at == 0)
        return m;
    qsizetype markerBegin;
    const QChar last = text.at(at - 1);
    if (isLetter(last, u'x') || last == u'#')
        markerBegin = at - 1;
    else if (at >= 3 && isLetter(last, u't') && isLetter(text.at(at - 2), u'x') && isLetter(text.at(at - 3), u'e'))
        markerBegin = at - 3;
    else
        return m;
    qsizetype numberEnd = markerBegin;
    while (numberEnd > 0 && (isAsciiSpace(text.at(numberEnd - 1)) || text.at(numberEnd - 1) == u','))
        --numberEnd;
    // Line feeds directly before the marker were already skipped as white space; only one inside
    // the remaining number part rules the match out.
    for (qsizetype i = 0; i < numberEnd; ++i) {
        if (text.at(i) == u'\n')
            return m;
    }
    // Text that is not valid UTF-16 is never taken apart.
    if (hasUnpairedSurrogate(text))
        return m;
    m.numberEnd = numberEnd;
    m.digitsBegin = begin;
    m.digitsEnd = end;
    return m;
}

// Runs of consecutive codes are written as first-last pairs.
struct CodeRun
{
    int first;
    int last;
};

// Both ends are inclusive. No code in the table may be the beginning of another, because
// callingCodePrefix stops at the shortest match.
constexpr CodeRun kCodeRuns[] = {
    {1, 1}, {7, 7},
    {20, 20}, {27, 27}, {30, 34}, {36, 36}, {39, 41}, {43, 49}, {51, 58}, {60, 66}, {81, 82},
    {84, 84}, {86, 86}, {90, 95}, {98, 98},
    {211, 213}, {216, 216}, {218, 218}, {220, 258}, {260, 269}, {290, 291}, {297, 299},
    {350, 359}, {370, 383}, {385, 387}, {389, 389}, {420, 421}, {423, 423}, {500, 509},
    {590, 599}, {670, 670}, {672, 683}, {685, 692}, {800, 800}, {808, 808}, {850, 850},
    {852, 853}, {855, 856}, {870, 870}, {878, 878}, {880, 883}, {886, 886}, {888, 888},
    {960, 968}, {970, 977}, {979, 979}, {991, 996}, {998, 998},
};

// The 10-digit national part of a North American number part (10 or 11 digits).
QString nationalForm(const QString &number)
{
    // Callers pass only numbers classified as NorthAmerican, so the character dropped from an
    // 11-digit number is the leading 1.
    return number.size() == 10 ? number : number.mid(1);
}

// The number part of a trimmed, split text, or null when it has no digit at all.
QString numberPartWithDigits(const QString &text)
{
    if (text.isNull())
        return {};
    const QString trimmed = trimSpaces(text);
    if (trimmed.isEmpty())
        return {};
    const QString number = splitExtension(trimmed).number;
    return asciiDigits(number).isEmpty() ? QString() : number;
}

} // namespace

QString trimSpaces(const QString &text)
{
    if (text.isNull())
        return {};
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmable(text.at(end - 1)))
        --end;
    // Blank input gives an empty string that is not null; null is returned only for null input.
    if (begin == end)
        return QStringLiteral("");
    return text.mid(begin, end - begin);
}

NumberParts splitExtension(const QString &text)
{
    if (text.isNull())
        return {QStringLiteral(""), QString()};
    const ExtensionMatch match = findExtension(text);
    if (match.numberEnd >= 0) {
        const QString number = trimSpaces(text.left(match.numberEnd));
        // With nothing before the marker, as in "x123", the whole text is kept as the number and
        // no extension is reported.
        if (!number.isEmpty())
            return {number, text.mid(match.digitsBegin, match.digitsEnd - match.digitsBegin)};
    }
    return {text, QString()};
}

QString stripExtension(const QString &text)
{
    if (text.isNull())
        return {};
    const QString trimmed = trimSpaces(text);
    if (trimmed.isEmpty())
        return {};
    return splitExtension(trimmed).number;
}

QString asciiDigits(const QString &text)
{
    QString out(QStringLiteral(""));
    for (QChar c : text) {
        if (isAsciiDigit(c))
            out.append(c);
    }
    return out;
}

// Keeps decimal digits of every script as they were written, without converting them to ASCII;
// asciiDigits drops the non-ASCII ones.
QString digitsOnly(const QString &text)
{
    QString out(QStringLiteral(""));
    // By code point: the mathematical and other digits above U+FFFF are surrogate pairs.
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (isAsciiDigit(c)) {
            out.append(c);
        } else if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            const char32_t ucs4 = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (QChar::category(ucs4) == QChar::Number_DecimalDigit)
                out.append(text.constData() + i, 2);
            // The pair was handled as one character, so its low half is skipped whether or not it
            // was a digit.
            ++i;
        } else if (c.unicode() > 0x7F && c.category() == QChar::Number_DecimalDigit) {
            out.append(c);
        }
    }
    return out;
}

const QSet<QString> &callingCodes()
{
    // Built on the first call and kept for the life of the process; callers get a reference to
    // this one set.
    static const QSet<QString> codes = [] {
        QSet<QString> set;
        for (const CodeRun &run : kCodeRuns) {
            for (int code = run.first; code <= run.last; ++code)
                set.insert(QString::number(code));
        }
        return set;
    }();
    return codes;
}

QString callingCodePrefix(const QString &digits)
{
    const QSet<QString> &codes = callingCodes();
    // Tries one, two, then three digits: for "35312345678" neither "3" nor "35" is a code, so the
    // result is "353".
    for (int length = 1; length <= 3 && length <= digits.size(); ++length) {
        const QString prefix = digits.left(length);
        if (codes.contains(prefix))
            return prefix;
    }
    return {};
}

NumberKind classifyDigits(const QString &digits)
{
    if (digits.isEmpty() || !allAsciiDigits(digits))
        return Other;
    // The order matters: ten digits are North American even if they begin with another country's
    // code. Of the remaining lengths, 11 to 15 digits need a known calling code other than 1, so
    // twelve digits starting with 1 are Other.
    const qsizetype n = digits.size();
    if (n == 11 && digits.at(0) == u'1')
        return NorthAmerican;
    if (n == 10)
        return NorthAmerican;
    if (n < 10 || n > 15)
        return Other;
    const QString code = callingCodePrefix(digits);
    return (!code.isNull() && code != QLatin1String("1")) ? International : Other;
}

// Does not remove punctuation: "2125550100x7" is NorthAmerican, while "(212) 555-0100" is Other.
NumberKind classifyNumber(const QString &text)
{
    const QString number = splitExtension(text).number;
    if (number.isEmpty() || !allAsciiDigits(number))
        return Other;
    return classifyDigits(number);
}

// Example: "(212) 555-0100 ext 7" splits into ten digits and "7" and becomes "12125550100x7". Text
// that fits no canonical form, such as "911" or a name, comes back trimmed but otherwise
// unchanged, so a result is not proof of a valid number; isNormalized tells.
QString normalizedNumber(const QString &text)
{
    if (text.isNull())
        return {};
    const QString trimmed = trimSpaces(text);
    if (trimmed.isEmpty())
        return {};
    const NumberParts parts = splitExtension(trimmed);
    // A leading plus means the country code is already included, so a 1 must not be put before ten
    // such digits.
    const bool plus = trimSpaces(parts.number).startsWith(u'+');
    const QString digits = asciiDigits(parts.number);
    if (digits.isEmpty())
        return trimmed;

    QString canonical;
    if (!plus && digits.size() == 10)
        canonical = QLatin1Char('1') + digits;
    else if (digits.size() == 11 && digits.startsWith(u'1'))
        canonical = digits;
    else if (classifyDigits(digits) == International)
        canonical = digits;
    else
        return trimmed;

    // The "x" is a marker splitExtension recognises, so the result can be split again.
    if (!parts.extension.isNull())
        return QStringLiteral("%1x%2").arg(canonical, parts.extension);
    return canonical;
}

// Meant for bare digits with an optional extension: "12125550100x7" is shown as "(212) 555-0100
// x7" and "442079460018" as "+44 2079460018". Anything classified as Other is returned untouched.
QString formattedNumber(const QString &text)
{
    if (text.isNull())
        return QStringLiteral("");
    const NumberParts parts = splitExtension(text);
    QString shown;
    switch (classifyNumber(text)) {
    case NorthAmerican: {
        const QString national = nationalForm(parts.number);
        shown = QStringLiteral("(%1) %2-%3").arg(national.left(3), national.mid(3, 3), national.mid(6));
        break;
    }
    case International: {
        const QString code = callingCodePrefix(parts.number);
        shown = QStringLiteral("+%1 %2").arg(code, parts.number.mid(code.size()));
        break;
    }
    default:
        return text;
    }
    if (!parts.extension.isNull())
        return QStringLiteral("%1 x%2").arg(shown, parts.extension);
    return shown;
}

bool isNormalized(const QString &text)
{
    if (text.isNull() || trimSpaces(text).isEmpty())
        return false;
    const NumberParts parts = splitExtension(text);
    if (parts.number.isEmpty() || !allAsciiDigits(parts.number))
        return false;
    if (!parts.extension.isNull() && (parts.extension.isEmpty() || !allAsciiDigits(parts.extension)))
        return false;
    // Ten digits alone do not pass, although classifyNumber calls them NorthAmerican: the
    // canonical form carries the leading 1.
    if (parts.number.size() == 11 && parts.number.startsWith(u'1'))
        return true;
    return classifyDigits(parts.number) == International;
}

QString northAmericanNumber(const QString &text)
{
    if (text.isNull() || classifyNumber(text) != NorthAmerican)
        return {};
    return nationalForm(splitExtension(text).number);
}

// The extension is left out. North American numbers are dialled as ten digits, and "442079460018"
// becomes "011442079460018"; a null result means the text has no dialable form here.
QString dialString(const QString &text)
{
    if (text.isNull())
        return {};
    const QString number = splitExtension(text).number;
    switch (classifyNumber(text)) {
    case NorthAmerican:
        return nationalForm(number);
    case International:
        return internationalCallPrefix + number;
    default:
        return {};
    }
}

// Gives different spellings of one number the same key: "(212) 555-0100", "12125550100" and "+1
// 212 555 0100 x5" all yield "2125550100".
QString comparableDigits(const QString &text)
{
    const QString number = numberPartWithDigits(text);
    if (number.isNull())
        return QStringLiteral("");
    const QString canonical = normalizedNumber(number);
    switch (classifyNumber(canonical)) {
    case NorthAmerican:
        return nationalForm(splitExtension(canonical).number);
    case International:
        return canonical;
    default:
        // Short numbers such as "911" have no canonical form and are compared by their digits
        // alone.
        return asciiDigits(number);
    }
}

// A North American number yields two entries, the one with the leading 1 first. Unlike
// comparableDigits, a number of any other unrecognised form yields none.
QStringList lookupVariants(const QString &text)
{
    const QString number = numberPartWithDigits(text);
    if (number.isNull())
        return {};
    const QString canonical = normalizedNumber(number);
    switch (classifyNumber(canonical)) {
    case International:
        return {canonical};
    case NorthAmerican: {
        const QString national = nationalForm(splitExtension(canonical).number);
        return {QLatin1Char('1') + national, national};
    }
    default:
        return {};
    }
}

} // namespace KTPhoneKit
