/*
 * Pins how a call record comes out of a service reply and out of locally supplied values, down to
 * the texts shown for its duration and status. Table rows supply a field map, CallHistory::fromMap
 * turns it into a record, and its fields are compared with the row's expected values. The JSON
 * reader has no expected values of its own: it is held against the map reader, so a wrong rule in
 * the map reader would go unnoticed there. The clock is replaced before each run, because a record
 * without a readable date takes the current moment.
 */
#include "CallHistory.h"
#include "KTJson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QTest>
#include <QTimeZone>

namespace {
// JSON written with single quotes, for readable tables.
QByteArray J(const char *text)
{
    // Every single quote becomes a double one, so a table text cannot hold an apostrophe.
    return QByteArray(text).replace('\'', '"');
}

const QDateTime kNow(QDate(2026, 3, 10), QTime(8, 30, 0), QTimeZone::utc());
}

class tst_CallHistoryRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs this before each table row too, so the date that replaces an unreadable one is
    // the same in each row.
    void init() { CallHistory::setClock([] { return kNow; }); }
    void cleanup() { CallHistory::setClock({}); }

    void emptyMapGetsDefaults()
    {
        const CallHistoryPtr r = CallHistory::fromMap({});
        // A null QString is also empty, so isEmpty alone would let a null name pass.
        QVERIFY(!r->name.isNull() && r->name.isEmpty());
        QVERIFY(!r->uuid.isNull() && !r->answeredBy.isNull() && !r->number.isNull());
        QCOMPARE(r->duration, QString("0s"));
        QCOMPARE(r->direction, int(CallHistory::Incoming));
        QCOMPARE(r->status, int(CallHistory::Answered));
        QCOMPARE(r->date, kNow);
        QCOMPARE(r->date.timeSpec(), Qt::UTC);
        QVERIFY(!r->isLocal);
        QVERIFY(!r->localCreatedAt.isValid());
    }

    void fields_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("statusText");
        using H = CallHistory;
        QTest::newRow("outgoing lower case") << QVariantMap{{"direction", "outgoing"}} << int(H::Outgoing) << int(H::Answered) << "0s" << "Answered";
        QTest::newRow("inside") << QVariantMap{{"direction", "inside"}} << int(H::Inside) << int(H::Answered) << "0s" << "Answered";
        QTest::newRow("other word") << QVariantMap{{"direction", "sideways"}} << int(H::Incoming) << int(H::Answered) << "0s" << "Answered";
        QTest::newRow("no answer lower") << QVariantMap{{"disposition", "no answer"}} << int(H::Incoming) << int(H::Missed) << "0s" << "Missed";
        QTest::newRow("pending lower") << QVariantMap{{"disposition", "pending"}} << int(H::Incoming) << int(H::Pending) << "0s" << "Processing...";
        // A disposition without a status of its own counts as answered, just as a missing one
        // does.
        QTest::newRow("busy") << QVariantMap{{"disposition", "BUSY"}} << int(H::Incoming) << int(H::Answered) << "0s" << "Answered";
        QTest::newRow("answered by 204") << QVariantMap{{"cidfinal_inside", "204"}} << int(H::Incoming) << int(H::Answered) << "0s" << "Ans: 204";
        // The missed status wins over the answerer, so 204 does not reach the text.
        QTest::newRow("missed with answerer") << QVariantMap{{"cidfinal_inside", "204"}, {"disposition", "MISSED"}} << int(H::Incoming) << int(H::Missed) << "0s" << "Missed";
        QTest::newRow("59") << QVariantMap{{"billsec", 59}} << int(H::Incoming) << int(H::Answered) << "59s" << "Answered";
        QTest::newRow("60") << QVariantMap{{"billsec", 60}} << int(H::Incoming) << int(H::Answered) << "1m 0s" << "Answered";
        QTest::newRow("3599 as text") << QVariantMap{{"billsec", "3599"}} << int(H::Incoming) << int(H::Answered) << "59m 59s" << "Answered";
        // There is no hour part: 3725 = 62 * 60 + 5 gives "62m 5s".
        QTest::newRow("3725") << QVariantMap{{"billsec", 3725}} << int(H::Incoming) << int(H::Answered) << "62m 5s" << "Answered";
        // A negative value is not split into minutes and keeps its sign.
        QTest::newRow("-5") << QVariantMap{{"billsec", -5}} << int(H::Incoming) << int(H::Answered) << "-5s" << "Answered";
    }
    void fields()
    {
        QFETCH(QVariantMap, map);
        const CallHistoryPtr r = CallHistory::fromMap(map);
        QTEST(r->direction, "direction");
        QTEST(r->status, "status");
        QTEST(r->duration, "duration");
        QTEST(r->statusText(), "statusText");
    }

    void callDate_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime march(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc());
        QTest::newRow("pattern") << QVariant("2024-03-05 14:07:09") << march;
        // Date and time must be parted by a space; with a T the text counts as unreadable and the
        // clock's moment is taken.
        QTest::newRow("with T") << QVariant("2024-03-05T14:07:09") << kNow;
        QTest::newRow("empty") << QVariant("") << kNow;
        QTest::newRow("number") << QVariant(1709647629) << kNow;
        QTest::newRow("fraction") << QVariant("2024-03-05 14:07:09.5") << kNow;
        // A UTC time that lies in the machine zone's spring-forward gap is a real moment.
        QTest::newRow("in a local DST gap") << QVariant("2024-03-10 02:30:00")
                                            << QDateTime(QDate(2024, 3, 10), QTime(2, 30), QTimeZone::utc());
        // This fits the pattern, but February 2024 ends on the 29th, so the value counts as
        // unreadable.
        QTest::newRow("no such day") << QVariant("2024-02-30 10:00:00") << kNow;
    }
    void callDate()
    {
        QFETCH(QVariant, value);
        QFETCH(QDateTime, expected);
        // The server's text is UTC whatever the machine's zone.
        qputenv("TZ", "America/Los_Angeles");
        // The zone has to be in force while the text is read: taken as Los Angeles time, 14:07:09
        // on that March day would come out eight hours late.
        const CallHistoryPtr r = CallHistory::fromMap({{"calldate", value}});
        qunsetenv("TZ");
        QCOMPARE(r->date, expected);
        QCOMPARE(r->date.toUTC().time(), expected.time());
    }

    // A reply's record read straight from JSON is the record its variant form gives, field by
    // field, whatever type the service chose for each field.
    void jsonReadsAsVariants_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("all texts") << J("{'cidname_outside':'Ann','uid':'u-1','cidfinal_inside':'204',"
                                        "'cidnumber_outside':'5551234567','billsec':'75','direction':'Outgoing',"
                                        "'disposition':'no answer','calldate':'2024-03-05 14:07:09'}");
        // 5551234567 does not fit a 32-bit integer, and 61.9 has to give the same duration text in
        // both readers.
        QTest::newRow("numbers and flags") << J("{'cidname_outside':12,'uid':3.5,'cidfinal_inside':true,"
                                                "'cidnumber_outside':5551234567,'billsec':61.9,'direction':1,"
                                                "'disposition':false,'calldate':1709647629}");
        QTest::newRow("nulls") << J("{'cidname_outside':null,'uid':null,'cidfinal_inside':null,'cidnumber_outside':null,"
                                    "'billsec':null,'direction':null,'disposition':null,'calldate':null}");
        QTest::newRow("containers") << J("{'cidname_outside':{'a':1},'uid':[1,2],'cidfinal_inside':[],"
                                         "'cidnumber_outside':{},'billsec':[60],'direction':{'x':'OUTGOING'},"
                                         "'disposition':['MISSED'],'calldate':['2024-03-05 14:07:09']}");
        // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly; both readers still
        // have to arrive at the same digits.
        QTest::newRow("huge and odd numbers")
            << J("{'billsec':1e300,'cidnumber_outside':9007199254740993,'uid':-0.0,'cidname_outside':1e-7}");
        QTest::newRow("negative text duration") << J("{'billsec':' -12 ','disposition':'Pending'}");
        // Both parsers have to settle on the same one of the two values.
        QTest::newRow("duplicate key") << J("{'cidnumber_outside':'1','cidnumber_outside':'2'}");
        // The doubled backslashes leave single ones in the JSON, so its parser sees the escapes,
        // among them a surrogate pair that makes one character.
        QTest::newRow("unicode and escapes")
            << J("{'cidname_outside':'J\\u00fcrgen \\\\ \\ud83d\\ude00 \\t','direction':'inside',"
                 "'calldate':'2024-02-30 10:00:00'}");
        QTest::newRow("empty") << J("{}");
    }
    void jsonReadsAsVariants()
    {
        QFETCH(QByteArray, json);
        const CallHistoryPtr fromJson = CallHistory::fromJson(QJsonDocument::fromJson(json).object());
        const CallHistoryPtr fromMap = CallHistory::fromMap(KTJson::parseObject(json));
        QCOMPARE(fromJson->name, fromMap->name);
        // QString's comparison takes null and empty as equal, so the null state is compared on its
        // own.
        QCOMPARE(fromJson->name.isNull(), fromMap->name.isNull());
        QCOMPARE(fromJson->uuid, fromMap->uuid);
        QCOMPARE(fromJson->answeredBy, fromMap->answeredBy);
        QCOMPARE(fromJson->number, fromMap->number);
        QCOMPARE(fromJson->duration, fromMap->duration);
        QCOMPARE(fromJson->direction, fromMap->direction);
        QCOMPARE(fromJson->status, fromMap->status);
        QCOMPARE(fromJson->date, fromMap->date);
        // Two QDateTime values are equal when they name the same moment, even if their time specs
        // differ, so the spec needs its own check.
        QCOMPARE(fromJson->date.timeSpec(), fromMap->date.timeSpec());
    }

    void localRecords()
    {
        const CallHistoryPtr in = CallHistory::makeLocal("5551234567", CallHistory::Incoming, CallHistory::Pending,
                                                         CallHistory::newCallUuid(), QString());
        QVERIFY(in->isLocal);
        QCOMPARE(in->statusText(), QString("Processing..."));
        QCOMPARE(in->duration, QString("0s"));
        // The name went in as a null QString; the record has to hold an empty one that is not
        // null.
        QVERIFY(!in->name.isNull());
        QCOMPARE(in->date, kNow);
        QCOMPARE(in->localCreatedAt, kNow);
        // The 36 characters are 32 hex digits and four hyphens, without the braces of QUuid's
        // default text form.
        QVERIFY(in->uuid.size() == 36 && in->uuid == in->uuid.toUpper() && !in->uuid.contains('{'));
        QCOMPARE(in->displayNumber(), QString("(555) 123-4567"));
    }
};

// The guiless main creates just a QCoreApplication, so tests here cannot use widgets. The moc
// include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_CallHistoryRecord)
#include "tst_callhistoryrecord.moc"
