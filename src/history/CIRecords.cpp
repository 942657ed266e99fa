/*
 * Turns parsed JSON, held as QVariant maps and lists, into shared record objects. The small
 * readers at the top check a value's kind before converting it, so a value of the wrong kind ends
 * as a default instead of an error. The group parsers fill their own fields and hand their
 * "records" value to CIRecord::fromMap, which picks the concrete parser by "recordType". That
 * parser creates its object, calls readBase for the shared fields and then reads its own keys.
 */
#include "CIRecords.h"

#include "KTJson.h"
#include "KTPhoneKit.h"

namespace {
// Numbers pass as well as strings, so an extension sent as a number is not lost. Booleans, lists,
// maps and missing keys give the empty text.
QString str(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    if (KTJson::isString(v) || KTJson::isNumber(v))
        return KTJson::toString(v, QString(QLatin1String("")));
    return QString(QLatin1String(""));
}

// The gate of int64 and real: a list, a map or a missing key gives 0 there without reaching the
// conversion.
bool numberLike(const QVariant &v)
{
    return KTJson::isNumber(v) || KTJson::isString(v) || KTJson::isBool(v);
}

qint64 int64(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    return numberLike(v) ? KTJson::toInt64(v, 0) : 0;
}

double real(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    return numberLike(v) ? KTJson::toDouble(v, 0.0) : 0.0;
}

// Only numbers and booleans count; anything else, "true" as text included, is missing.
bool flag(const QVariantMap &map, const char *key, bool missing)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    if (KTJson::isNumber(v) || KTJson::isBool(v))
        return KTJson::toBool(v, false);
    return missing;
}

// An absent or wrongly typed object reads as an empty map, so callers can look up keys in the
// result without a check of their own.
QVariantMap object(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    return KTJson::isMap(v) ? v.toMap() : QVariantMap();
}

// Elements are converted one for one and none is dropped: a list of three gives three entries,
// even if one of them is not text.
QStringList stringList(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    QStringList out;
    if (!KTJson::isList(v))
        return out;
    for (const QVariant &element : v.toList())
        out << KTJson::toString(element, QString(QLatin1String("")));
    return out;
}

// Takes seconds and has no hours step: 0 or less gives "0s", 59 gives "59s", 60 gives "1m", 125
// gives "2m 5s" and 3725 gives "62m 5s".
QString durationFor(qint64 n)
{
    if (n <= 0)
        return QStringLiteral("0s");
    if (n < 60)
        return QStringLiteral("%1s").arg(n);
    const qint64 m = n / 60;
    const qint64 s = n % 60;
    return s != 0 ? QStringLiteral("%1m %2s").arg(m).arg(s) : QStringLiteral("%1m").arg(m);
}

// The three texts come from the nested "call_summary" object, while the overall rating and the
// list of ratings sit beside it at the top level. The result is never null, even for an empty map.
QSharedPointer<CICallAnalysis> analysisFrom(const QVariantMap &map)
{
    auto analysis = QSharedPointer<CICallAnalysis>::create();
    const QVariantMap callSummary = object(map, "call_summary");
    analysis->summary = str(callSummary, "summary");
    analysis->callPurpose = str(callSummary, "call_purpose");
    analysis->serviceRepResponse = str(callSummary, "service_rep_response");
    analysis->overallRating = int64(map, "overall_rating");
    const QVariant ratings = map.value(QStringLiteral("analysis_and_ratings"));
    if (KTJson::isList(ratings)) {
        for (const QVariant &element : ratings.toList()) {
            if (!KTJson::isMap(element))
                continue;
            const QVariantMap r = element.toMap();
            // The braces fill CIAnalysisRating by position. Its last two fields have the same
            // type, so swapping them in the struct would still compile but exchange the two lists.
            analysis->ratings.append({str(r, "category"), int64(r, "score"), stringList(r, "what_went_well"),
                                      stringList(r, "what_could_be_improved")});
        }
    }
    return analysis;
}
} // namespace

// Each concrete fromMap calls this right after creating its object.
void CIRecord::readBase(const QVariantMap &map)
{
    rid = int64(map, "rid");
    sortableDate = real(map, "sortableDate");
    dateKey = str(map, "dateKey");
}

// Keeps the order of the input, but skipped elements leave no gap, so an index in the result need
// not match one in the JSON. The kinds are compared case-sensitively: "Call" is skipped, "call" is
// read.
QList<CIRecordPtr> CIRecord::fromMap(const QVariant &records)
{
    QList<CIRecordPtr> out;
    if (!KTJson::isList(records))
        return out;
    const QVariantList list = records.toList();
    out.reserve(list.size());
    for (const QVariant &element : list) {
        if (!KTJson::isMap(element))
            continue;
        const QVariantMap map = element.toMap();
        const QString type = str(map, "recordType");
        if (type == QLatin1String("call"))
            out.append(CICallRecord::fromMap(map));
        else if (type == QLatin1String("note"))
            out.append(CINoteRecord::fromMap(map));
        else if (type == QLatin1String("voicemail"))
            out.append(CIVoicemailRecord::fromMap(map));
    }
    return out;
}

QSharedPointer<CICallRecord> CICallRecord::fromMap(const QVariantMap &map)
{
    auto r = QSharedPointer<CICallRecord>::create();
    r->readBase(map);
    const QVariant direction = map.value(QStringLiteral("direction"));
    // Just the exact text "OUTGOING" sets this; a missing or unknown direction counts as not
    // outgoing.
    r->outgoing = KTJson::isString(direction) && direction.toString() == QLatin1String("OUTGOING");
    r->calldate = str(map, "calldate");
    r->billsec = int64(map, "billsec");
    r->disposition = str(map, "disposition");
    r->cidNameOutside = str(map, "cidNameOutside");
    r->cidNumberUnivOutside = str(map, "cidNumberUnivOutside");
    r->lastExt = str(map, "lastExt");
    r->lastExtName = str(map, "lastExtName");
    r->cidExtInside = str(map, "cidExtInside");
    const QVariant path = map.value(QStringLiteral("callPath"));
    // The path's elements are kept as they came; whoever reads them has to check their kinds.
    if (KTJson::isList(path))
        r->callPath = path.toList();
    r->recordingUrl = str(map, "recordingUrl");
    // Without an analysis object the pointer stays null, which tells "no analysis" from an
    // analysis whose fields are all defaults.
    const QVariant summary = map.value(QStringLiteral("summary"));
    if (KTJson::isMap(summary))
        r->summary = analysisFrom(summary.toMap());
    r->callBrief = str(map, "callBrief");
    return r;
}

QString CICallRecord::durationText() const
{
    return durationFor(billsec);
}

QSharedPointer<CIVoicemailRecord> CIVoicemailRecord::fromMap(const QVariantMap &map)
{
    auto r = QSharedPointer<CIVoicemailRecord>::create();
    r->readBase(map);
    r->callerIdName = str(map, "callerIdName");
    r->vmExtension = str(map, "vmExtension");
    r->extensionName = str(map, "extensionName");
    r->date = str(map, "date");
    r->vmDuration = int64(map, "vmDuration");
    r->vmMessageUrl = str(map, "vmMessageUrl");
    r->vmSummary = str(map, "vmSummary");
    r->vmTranscript = str(map, "vmTranscript");
    r->vmSentiment = str(map, "vmSentiment");
    // A missing or non-boolean, non-numeric value means access is granted; only an explicit false
    // value takes it away.
    r->hasAccess = flag(map, "hasAccess", true);
    return r;
}

QString CIVoicemailRecord::durationText() const
{
    return durationFor(vmDuration);
}

QSharedPointer<CINoteRecord> CINoteRecord::fromMap(const QVariantMap &map)
{
    auto r = QSharedPointer<CINoteRecord>::create();
    r->readBase(map);
    r->noteText = str(map, "noteText");
    r->date = str(map, "date");
    r->authorName = str(map, "authorName");
    r->authorId = int64(map, "authorId");
    r->updatedAt = str(map, "updatedAt");
    r->updatedAtSortable = real(map, "updatedAtSortable");
    return r;
}

QSharedPointer<CINumberGroup> CINumberGroup::fromMap(const QVariantMap &map)
{
    auto g = QSharedPointer<CINumberGroup>::create();
    g->number = str(map, "number");
    g->callerId = str(map, "callerId");
    g->lastDate = str(map, "lastDate");
    g->state = str(map, "state");
    g->lastDateSortable = real(map, "lastDateSortable");
    g->missedCount = int64(map, "missedCount");
    g->contactInfo = object(map, "contactInfo");
    // Without a flags object the members keep the defaults of the struct, which equal the
    // fallbacks passed below.
    const QVariant flagsValue = map.value(QStringLiteral("flags"));
    if (KTJson::isMap(flagsValue)) {
        const QVariantMap flags = flagsValue.toMap();
        g->aged = flag(flags, "aged", false);
        const QVariant hours = flags.value(QStringLiteral("agedHours"));
        // Stricter than real(): hours sent as text count as 0.
        g->agedHours = KTJson::isNumber(hours) ? hours.toDouble() : 0.0;
        g->hasVoicemail = flag(flags, "hasVoicemail", false);
        g->hasRecording = flag(flags, "hasRecording", false);
        g->hasCallBrief = flag(flags, "hasCallBrief", false);
        g->hasNotes = flag(flags, "hasNotes", false);
        g->returnedCall = flag(flags, "returnedCall", false);
    }
    g->records = CIRecord::fromMap(map.value(QStringLiteral("records")));
    return g;
}

// Tries the contact's name, then the caller id, then the formatted number. The name must be a
// non-empty string, so a contact without one falls through to the caller id.
QString CINumberGroup::displayName() const
{
    const QVariant name = contactInfo.value(QStringLiteral("name"));
    if (!contactInfo.isEmpty() && KTJson::isString(name) && !name.toString().isEmpty())
        return name.toString();
    if (!callerId.isEmpty())
        return callerId;
    return ciFormattedNumber(number);
}

// Builds its records through the same CIRecord::fromMap as a number group, so both kinds of group
// skip the same elements.
QSharedPointer<CIDayGroup> CIDayGroup::fromMap(const QVariantMap &map)
{
    auto d = QSharedPointer<CIDayGroup>::create();
    d->title = str(map, "title");
    d->lastDate = str(map, "lastDate");
    d->state = str(map, "state");
    d->lastDateSortable = real(map, "lastDateSortable");
    d->records = CIRecord::fromMap(map.value(QStringLiteral("records")));
    return d;
}

// Normalizes before formatting, so the formatter gets the number in one form however it was
// written in the record.
QString ciFormattedNumber(const QString &number)
{
    return KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(number));
}
