/*
 * Reads and writes JSON held as QVariant trees. Parsing goes through QJsonDocument, and the typed
 * getters look a key up in a map and hand the value to a converter, which falls back to the
 * default when the value is missing, null or cannot be converted. Because a missing key gives an
 * invalid variant, absent and null entries take the same path. Compact output is written by a
 * template that walks the tree twice, once to count bytes and once to fill a buffer of that size;
 * indented output is left to QJsonDocument.
 */
#include "KTJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>
#include <cstring>
#include <utility>

namespace {
int typeOf(const QVariant &v)
{
    return v.metaType().id();
}

bool isNullPointer(const QVariant &v)
{
    return typeOf(v) == QMetaType::Nullptr;
}

bool isContainer(const QVariant &v)
{
    const int t = typeOf(v);
    return t == QMetaType::QVariantMap || t == QMetaType::QVariantHash || t == QMetaType::QVariantList
        || t == QMetaType::QStringList;
}
} // namespace

bool KTJson::isNull(const QVariant &v)
{
    // A JSON null arrives from QJsonValue as a variant holding nullptr, while a missing key gives
    // an invalid one; both count as null here.
    return !v.isValid() || v.isNull() || isNullPointer(v);
}

bool KTJson::isMap(const QVariant &v)
{
    const int t = typeOf(v);
    return t == QMetaType::QVariantMap || t == QMetaType::QVariantHash;
}

bool KTJson::isList(const QVariant &v)
{
    const int t = typeOf(v);
    return t == QMetaType::QVariantList || t == QMetaType::QStringList;
}

bool KTJson::isString(const QVariant &v)
{
    return typeOf(v) == QMetaType::QString;
}

bool KTJson::isBool(const QVariant &v)
{
    return typeOf(v) == QMetaType::Bool;
}

bool KTJson::isNumber(const QVariant &v)
{
    // Bool is left out on purpose of the switch's result: callers that accept flags test isBool
    // separately.
    switch (typeOf(v)) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

QString KTJson::toString(const QVariant &v, const QString &defaultValue)
{
    // Maps and lists have no sensible text form, so they give the default too.
    if (isNull(v) || isContainer(v))
        return defaultValue;
    // A whole number held as a double is written as an integer, so an id of 12345678.0 reads
    // "12345678", with no fraction or exponent. 5.5, infinities and NaN go on to QVariant's own
    // conversion.
    if (typeOf(v) == QMetaType::Double) {
        const double d = v.toDouble();
        // 2^63 is exactly representable; anything below it in magnitude fits in qint64.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return QString::number(static_cast<qint64>(d));
    }
    return v.toString();
}

qint64 KTJson::toInt64(const QVariant &v, qint64 defaultValue)
{
    if (isNull(v))
        return defaultValue;
    const int t = typeOf(v);
    if (t == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (t == QMetaType::Double || t == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return defaultValue;
        // Out-of-range doubles saturate rather than invoke undefined conversion.
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<qint64>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        // The cast drops the fraction towards zero: 3.9 gives 3 and -3.9 gives -3.
        return static_cast<qint64>(d);
    }
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok)
        return n;
    // Reached when the integer conversion failed, as for the text "12.7" or "1e3", which give 12
    // and 1000. Unlike a numeric double, text out of range does not saturate but gives the
    // default.
    const double d = v.toString().trimmed().toDouble(&ok);
    if (ok && std::isfinite(d) && d < 9223372036854775808.0 && d >= -9223372036854775808.0)
        return static_cast<qint64>(d);
    return defaultValue;
}

double KTJson::toDouble(const QVariant &v, double defaultValue)
{
    if (isNull(v))
        return defaultValue;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (ok)
        return d;
    const double t = v.toString().trimmed().toDouble(&ok);
    return ok ? t : defaultValue;
}

bool KTJson::toBool(const QVariant &v, bool defaultValue)
{
    if (isNull(v))
        return defaultValue;
    if (isBool(v))
        return v.toBool();
    if (isNumber(v))
        return v.toDouble() != 0.0; // NaN != 0 holds, so NaN counts as true
    // Case and outer spaces do not matter, so " YES " is true. Empty text is false even when the
    // default is true; only an unknown word such as "maybe" gives the default.
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("1") || s == QLatin1String("yes") || s == QLatin1String("true"))
        return true;
    if (s.isEmpty() || s == QLatin1String("0") || s == QLatin1String("no") || s == QLatin1String("false"))
        return false;
    return defaultValue;
}

QString KTJson::stringValue(const QVariantMap &map, const QString &key, const QString &defaultValue)
{
    return toString(map.value(key), defaultValue);
}

qint64 KTJson::int64Value(const QVariantMap &map, const QString &key, qint64 defaultValue)
{
    return toInt64(map.value(key), defaultValue);
}

int KTJson::intValue(const QVariantMap &map, const QString &key, int defaultValue)
{
    // Keeps the low 32 bits instead of saturating: 4294967297 becomes 1, while -1 and any other
    // value in int range come through unchanged.
    return static_cast<int>(static_cast<quint32>(toInt64(map.value(key), defaultValue)));
}

double KTJson::doubleValue(const QVariantMap &map, const QString &key, double defaultValue)
{
    return toDouble(map.value(key), defaultValue);
}

bool KTJson::boolValue(const QVariantMap &map, const QString &key, bool defaultValue)
{
    return toBool(map.value(key), defaultValue);
}

QVariantMap KTJson::mapValue(const QVariantMap &map, const QString &key)
{
    // A missing key or a value that is no map gives an empty map, so nested reads can be chained
    // without checks.
    return map.value(key).toMap();
}

QVariantList KTJson::listValue(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    // A single value where a list is expected gives an empty list, not a list of one.
    return isList(v) ? v.toList() : QVariantList();
}

QStringList KTJson::stringListValue(const QVariantMap &map, const QString &key)
{
    QStringList out;
    for (const QVariant &item : listValue(map, key)) {
        // Entries are dropped, not replaced, so positions may differ from the source: [7, null,
        // "", "a"] gives "7" and "a".
        if (isNull(item) || isContainer(item))
            continue;
        const QString s = toString(item);
        if (!s.isEmpty())
            out << s;
    }
    return out;
}

QVariant KTJson::parse(const QByteArray &text, QString *errorMessage)
{
    // The error object is reused by the second attempt, so the message reported is the one for the
    // wrapped text.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError)
        return doc.toVariant();
    // Accept a bare scalar as a whole document by parsing it as the only element of an array.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text + "]", &error);
    // The size check rejects what only the added brackets made valid: "1,2" would be two elements
    // and empty text none.
    if (error.error == QJsonParseError::NoError && wrapped.isArray() && wrapped.array().size() == 1)
        return wrapped.array().at(0).toVariant();
    if (errorMessage)
        *errorMessage = error.errorString();
    return {};
}

QVariantMap KTJson::parseObject(const QByteArray &text)
{
    // Broken text and a document of another kind both end as an empty map; use parse with an error
    // message to tell them apart from {}.
    return parse(text).toMap();
}

QVariantList KTJson::parseArray(const QByteArray &text)
{
    return parse(text).toList();
}

namespace {
// The compact JSON text written straight from the QVariant tree, the same bytes QJsonDocument
// would give, without its intermediate copy of every string: a request body that carries a
// calendar file of megabytes costs the file once more, not three times. The writer runs twice,
// first counting, so the output is allocated once at its final size.
template<typename Sink>
class CompactWriter
{
public:
    // The sink is held by reference and must outlive the writer. It needs a put for one character
    // and a put for a run of bytes, and what is written must not depend on the sink, or the two
    // passes would disagree.
    explicit CompactWriter(Sink &sink)
        : sink(sink)
    {
    }

    void value(const QVariant &v)
    {
        switch (typeOf(v)) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            sink.put("null", 4);
            return;
        case QMetaType::Bool:
            v.toBool() ? sink.put("true", 4) : sink.put("false", 5);
            return;
        case QMetaType::Int:
        case QMetaType::LongLong: {
            const QByteArray digits = QByteArray::number(v.toLongLong());
            sink.put(digits.constData(), digits.size());
            return;
        }
        case QMetaType::QString:
            // The cast reads the stored string in place without a copy. It is valid only because
            // the type was matched by the case label; the map and list cases rely on the same.
            string(*static_cast<const QString *>(v.constData()));
            return;
        case QMetaType::QVariantMap:
            object(*static_cast<const QVariantMap *>(v.constData()));
            return;
        case QMetaType::QVariantHash:
            object(v.toMap()); // keys in order, as a JSON object has them
            return;
        case QMetaType::QVariantList: {
            sink.put('[');
            bool first = true;
            for (const QVariant &item : *static_cast<const QVariantList *>(v.constData())) {
                // exchange returns the old value and leaves false behind, so the first item gets
                // no comma and each later one does.
                if (!std::exchange(first, false))
                    sink.put(',');
                value(item);
            }
            sink.put(']');
            return;
        }
        case QMetaType::QStringList: {
            sink.put('[');
            bool first = true;
            for (const QString &item : *static_cast<const QStringList *>(v.constData())) {
                if (!std::exchange(first, false))
                    sink.put(',');
                string(item);
            }
            sink.put(']');
            return;
        }
        default: {
            // Doubles and every other type: exactly as QJsonValue writes them (small values).
            const QByteArray text =
                QJsonDocument(QJsonArray{QJsonValue::fromVariant(v)}).toJson(QJsonDocument::Compact);
            // QJsonDocument holds only an object or array at the top, so the value travels in a
            // one-element array and the brackets are cut off: "[1.5]" gives "1.5".
            sink.put(text.constData() + 1, text.size() - 2);
            return;
        }
        }
    }

private:
    void object(const QVariantMap &map)
    {
        sink.put('{');
        bool first = true;
        // QVariantMap iterates in key order, so equal maps give equal bytes.
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!std::exchange(first, false))
                sink.put(',');
            string(it.key());
            sink.put(':');
            value(it.value());
        }
        sink.put('}');
    }

    static char hex(uint digit) { return char(digit < 10 ? '0' + digit : 'a' + digit - 10); }

    void escape(char16_t unit)
    {
        const char text[6] = {'\\', 'u', hex((unit >> 12) & 0xf), hex((unit >> 8) & 0xf), hex((unit >> 4) & 0xf),
                              hex(unit & 0xf)};
        sink.put(text, 6);
    }

    // QJsonDocument's escaping: quote, backslash and control characters escaped, everything else
    // as UTF-8; a lone surrogate as a six-character escape.
    void string(const QString &text)
    {
        sink.put('"');
        const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
        const char16_t *end = p + text.size();
        while (p != end) {
            const char16_t u = *p++;
            if (u < 0x80) {
                if (u >= 0x20 && u != u'"' && u != u'\\') {
                    sink.put(char(u));
                    continue;
                }
                // The backslash is common to all the escapes below; the switch adds only what
                // follows it.
                sink.put('\\');
                switch (u) {
                case u'"':
                    sink.put('"');
                    break;
                case u'\\':
                    sink.put('\\');
                    break;
                case 0x08:
                    sink.put('b');
                    break;
                case 0x0c:
                    sink.put('f');
                    break;
                case 0x0a:
                    sink.put('n');
                    break;
                case 0x0d:
                    sink.put('r');
                    break;
                case 0x09:
                    sink.put('t');
                    break;
                default: {
                    const char text[5] = {'u', '0', '0', hex(u >> 4), hex(u & 0xf)};
                    sink.put(text, 5);
                    break;
                }
                }
            } else if (u < 0x800) {
                // Two bytes, with six bits in the second: U+00E9 gives c3 a9.
                const char text[2] = {char(0xc0 | (u >> 6)), char(0x80 | (u & 0x3f))};
                sink.put(text, 2);
            } else if (QChar::isHighSurrogate(u) && p != end && QChar::isLowSurrogate(*p)) {
                // The increment also consumes the low half of the pair: d83d de00 joins to U+1F600
                // and gives f0 9f 98 80.
                const char32_t c = QChar::surrogateToUcs4(u, *p++);
                const char text[4] = {char(0xf0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3f)),
                                      char(0x80 | ((c >> 6) & 0x3f)), char(0x80 | (c & 0x3f))};
                sink.put(text, 4);
            } else if (QChar::isSurrogate(u)) {
                // Half a pair has no valid UTF-8 form, so it is kept as an escape.
                escape(u);
            } else {
                // Three bytes for the rest of the basic plane: U+20AC gives e2 82 ac.
                const char text[3] = {char(0xe0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3f)), char(0x80 | (u & 0x3f))};
                sink.put(text, 3);
            }
        }
        sink.put('"');
    }

    Sink &sink;
};

// First-pass sink: adds up lengths and stores nothing.
struct CountingSink
{
    qsizetype size = 0;
    void put(char) { ++size; }
    void put(const char *, qsizetype n) { size += n; }
};

struct BufferSink
{
    // Write position, moved on by each put. There is no bounds check: the buffer must have the
    // size counted for the same value.
    char *at = nullptr;
    void put(char c) { *at++ = c; }
    void put(const char *text, qsizetype n)
    {
        memcpy(at, text, size_t(n));
        at += n;
    }
};
} // namespace

QByteArray KTJson::serialize(const QVariant &value, bool pretty)
{
    if (!pretty) {
        CountingSink counter;
        CompactWriter<CountingSink>(counter).value(value);
        // Left uninitialized because the second pass overwrites every byte. The value must not
        // change between the passes.
        QByteArray out(counter.size, Qt::Uninitialized);
        BufferSink buffer{out.data()};
        CompactWriter<BufferSink>(buffer).value(value);
        return out;
    }
    const auto format = QJsonDocument::Indented;
    if (isMap(value))
        return QJsonDocument::fromVariant(value.toMap()).toJson(format);
    if (isList(value))
        return QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(format);
    // A scalar has nothing to indent, so it is written compactly through the same one-element
    // array as in the writer.
    QByteArray text = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}
