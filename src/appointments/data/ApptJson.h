#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

// Lenient reading of the appointment service's JSON (a variant tree from KTJson::parse): every
// helper gives its field's default for an absent key, JSON null or a value of another type, and
// never fails. Text tells "no value" (a null QString) from an empty text.

// Text: a number as its decimal text ("5" for 5.0), a bool as "1" or "0"; no value for null,
// objects and arrays.
QString apptJsonString(const QVariant &value);
// The leading integer of a text, a number truncated (saturating like KTJson::toInt64), 1 or 0
// for a bool; 0 otherwise.
qint64 apptJsonLongLong(const QVariant &value);
// apptJsonLongLong kept to its low 32 bits.
qint32 apptJsonInt32(const QVariant &value);
// Present for a text, number or bool (read as apptJsonLongLong); absent for null, objects and arrays.
std::optional<qint64> apptJsonOptionalId(const QVariant &value);
// apptJsonOptionalId, present only when greater than 0.
std::optional<qint64> apptJsonPositiveId(const QVariant &value);
// A text "1", "yes", "true" (trimmed, any case), a non-zero number (NaN too), a bool as it is.
bool apptJsonBool(const QVariant &value);
// The elements of an array; empty for anything else.
QVariantList apptJsonList(const QVariant &value);
// An array as a present list of ids (elements without a value dropped); absent otherwise.
std::optional<QList<qint64>> apptJsonIdList(const QVariant &value);
// apptJsonIdList, empty for anything but an array.
QList<qint64> apptJsonIds(const QVariant &value);
// An object as received; empty for anything else.
QVariantMap apptJsonMap(const QVariant &value);

// Writing back: a text, or JSON null for one without value.
QVariant apptJsonTextOrNull(const QString &text);

// The records parsed from each object element of an array, in order; other elements skipped.
template<typename Parse>
auto apptJsonRecords(const QVariant &value, Parse parse) -> QList<decltype(parse(QVariantMap()))>
{
    QList<decltype(parse(QVariantMap()))> out;
    const QVariantList list = apptJsonList(value);
    out.reserve(list.size());
    for (const QVariant &element : list) {
        if (element.metaType().id() == QMetaType::QVariantMap)
            out.append(parse(*static_cast<const QVariantMap *>(element.constData())));
        else if (element.metaType().id() == QMetaType::QVariantHash)
            out.append(parse(element.toMap()));
    }
    return out;
}
