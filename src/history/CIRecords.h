/*
 * Declares the record classes and the two groups that hold them. Records share the base CIRecord
 * and are passed around as CIRecordPtr, so one list can mix calls, voicemails and notes;
 * recordType() tells which concrete class to cast to. The static fromMap functions build the
 * objects, and the in-class initializers supply the values of fields the parser leaves alone.
 * Fields are public and unguarded, and copies of a shared pointer see the same record.
 */
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// Value records of the intelligence server's replies: calls, voicemails and notes of a number,
// grouped by number or by day, with the AI analysis of calls. Parsing never fails: a missing or
// malformed value gets its default.

enum CIRecordType : qint32 { Call = 0, Voicemail = 1, Note = 2 };

// Declared ahead so that the pointer alias exists before the class, whose own fromMap returns a
// list of it.
class CIRecord;
using CIRecordPtr = QSharedPointer<CIRecord>;

class CIRecord
{
public:
    virtual ~CIRecord() = default;
    // Must agree with the object's real class, since a cast chosen by it depends on that.
    virtual CIRecordType recordType() const = 0;

    qint64 rid = 0;
    double sortableDate = 0.0;
    QString dateKey;

    // The records of a JSON array; elements that are not objects or of an unknown kind are skipped.
    static QList<CIRecordPtr> fromMap(const QVariant &records);

protected:
    // Fills rid, sortableDate and dateKey; a new record class has to call it from its own fromMap.
    void readBase(const QVariantMap &map);
};

// An aggregate that the parser fills by position, so the order of the fields matters.
struct CIAnalysisRating
{
    QString category;
    qint64 score = 0;
    QStringList whatWentWell;
    QStringList whatCouldBeImproved;
};

struct CICallAnalysis
{
    QString summary;
    QString callPurpose;
    QString serviceRepResponse;
    qint64 overallRating = 0;
    QList<CIAnalysisRating> ratings;
};

class CICallRecord : public CIRecord
{
public:
    CIRecordType recordType() const override { return Call; }

    bool outgoing = false;
    QString calldate;
    qint64 billsec = 0;
    QString disposition;
    QString cidNameOutside;
    QString cidNumberUnivOutside;
    QString lastExt;
    QString lastExtName;
    QString cidExtInside;
    QVariantList callPath;
    QString recordingUrl;
    // Null when the reply held no analysis object; check before use.
    QSharedPointer<CICallAnalysis> summary;
    QString callBrief;

    static QSharedPointer<CICallRecord> fromMap(const QVariantMap &map);
    QString durationText() const;
};

class CIVoicemailRecord : public CIRecord
{
public:
    CIRecordType recordType() const override { return Voicemail; }

    QString callerIdName;
    QString vmExtension;
    QString extensionName;
    QString date;
    qint64 vmDuration = 0;
    QString vmMessageUrl;
    QString vmSummary;
    QString vmTranscript;
    QString vmSentiment;
    // Starts true, matching the parser's fallback for a missing value.
    bool hasAccess = true;

    static QSharedPointer<CIVoicemailRecord> fromMap(const QVariantMap &map);
    QString durationText() const;
};

class CINoteRecord : public CIRecord
{
public:
    CIRecordType recordType() const override { return Note; }

    QString noteText;
    QString date;
    QString authorName;
    qint64 authorId = 0;
    QString updatedAt;
    double updatedAtSortable = 0.0;

    static QSharedPointer<CINoteRecord> fromMap(const QVariantMap &map);
};

struct CINumberGroup
{
    QString number;
    QString callerId;
    QString lastDate;
    double lastDateSortable = 0.0;
    QString state;
    qint64 missedCount = 0;
    // Empty when the reply has no contact object; displayName() looks for "name" in it.
    QVariantMap contactInfo;
    QList<CIRecordPtr> records;
    bool aged = false;
    // Stays 0.0 unless the reply gives a JSON number.
    double agedHours = 0.0;
    bool hasVoicemail = false;
    bool hasRecording = false;
    bool hasCallBrief = false;
    bool hasNotes = false;
    bool returnedCall = false;

    static QSharedPointer<CINumberGroup> fromMap(const QVariantMap &map);
    QString displayName() const;
};

struct CIDayGroup
{
    QString title;
    QString lastDate;
    double lastDateSortable = 0.0;
    QString state;
    QList<CIRecordPtr> records;

    static QSharedPointer<CIDayGroup> fromMap(const QVariantMap &map);
};

QString ciFormattedNumber(const QString &number);
