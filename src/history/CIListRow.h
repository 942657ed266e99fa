#pragma once

#include "CIRecords.h"

#include <QSharedPointer>

enum class CIListRowKind : qint32 {
    Group = 0,
    Call = 1,
    Voicemail = 2,
    Note = 3,
    CallDetail = 4,
    DayHeader = 5,
    NumberSummary = 6,
};

// One row of the call-intelligence list: a kind and the record or group it shows. Rows share the
// records with the groups they come from.
struct CIListRow
{
    CIListRowKind kind = CIListRowKind::Group;
    QSharedPointer<CINumberGroup> group;
    QSharedPointer<CICallRecord> call;
    QSharedPointer<CIVoicemailRecord> voicemail;
    QSharedPointer<CINoteRecord> note;
    QSharedPointer<CIDayGroup> day;

    CIListRow(CIListRowKind groupKind, const QSharedPointer<CINumberGroup> &g) : kind(groupKind), group(g) {}
    CIListRow(CIListRowKind callKind, const QSharedPointer<CICallRecord> &c) : kind(callKind), call(c) {}
    explicit CIListRow(const QSharedPointer<CIVoicemailRecord> &v) : kind(CIListRowKind::Voicemail), voicemail(v) {}
    explicit CIListRow(const QSharedPointer<CINoteRecord> &n) : kind(CIListRowKind::Note), note(n) {}
    explicit CIListRow(const QSharedPointer<CIDayGroup> &d) : kind(CIListRowKind::DayHeader), day(d) {}
};

// Decimal digits of a text, ASCII or any other Unicode decimal digit, in order.
QString ciDigitsOnly(const QString &text);
// The digits without a leading North-American country code.
QString ciMatchKey(const QString &text);
// True for an empty text or an internal extension of 1 to 5 digits, optionally after one "x".
bool ciIsShortExtension(const QString &text);

// The system time zone for the intelligence server's "tz" query, percent-encoded except for "/".
QString ciTimeZoneParam();
