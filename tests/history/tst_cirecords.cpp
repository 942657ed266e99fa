/*
 * Parses short JSON texts into call, voicemail, note, number and day objects and checks what their
 * fields hold when the input has odd types, missing keys or unknown kinds. M() and V() read the
 * text, the fromMap() functions build the objects, and the tests compare them with fixed values.
 * Mixed record lists go through describe(), which flattens a record into one line so that a whole
 * list compares as strings. The duration test skips JSON and sets the seconds directly.
 */
#include "CIRecords.h"
#include "KTJson.h"

#include <QTest>

namespace {
// Single quotes stand for double ones so the JSON needs no escaping in C++; a value therefore
// cannot contain an apostrophe. Input that is not an object comes back as an empty map.
QVariantMap M(const char *text)
{
    return KTJson::parse(QByteArray(text).replace('\'', '"')).toMap();
}
// Keeps the top-level value as it is, so a test can also pass an array or a lone object where a
// list is expected.
QVariant V(const char *text)
{
    return KTJson::parse(QByteArray(text).replace('\'', '"'));
}

// One line per field that matters for the table below.
QString describe(const CIRecordPtr &r)
{
    QString base = QString("rid=%1 sort=%2 key=%3").arg(r->rid).arg(r->sortableDate).arg(r->dateKey);
    // dynamicCast gives null for another class, so the first match picks the line. A missing
    // analysis prints as "null" while an empty one prints as "|0|0", which keeps the two apart in
    // the table.
    if (auto c = r.dynamicCast<CICallRecord>())
        return QString("call %1 out=%2 billsec=%3 disp=%4 path=%5 summary=%6 dur=%7")
            .arg(base)
            .arg(c->outgoing)
            .arg(c->billsec)
            .arg(c->disposition)
            .arg(c->callPath.size())
            .arg(c->summary ? QString("%1|%2|%3").arg(c->summary->summary).arg(c->summary->overallRating).arg(c->summary->ratings.size())
                            : QString("null"))
            .arg(c->durationText());
    if (auto v = r.dynamicCast<CIVoicemailRecord>())
        return QString("voicemail %1 name=%2 access=%3 dur=%4").arg(base, v->callerIdName).arg(v->hasAccess).arg(v->durationText());
    if (auto n = r.dynamicCast<CINoteRecord>())
        return QString("note %1 text=%2 author=%3 upd=%4").arg(base, n->noteText).arg(n->authorId).arg(n->updatedAtSortable);
    // A record of some other class becomes "?", which matches no expected line and so fails the
    // row.
    return "?";
}
} // namespace

class tst_CIRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void records_data()
    {
        QTest::addColumn<QVariant>("json");
        QTest::addColumn<QStringList>("parsed");
        // Six elements go in and two come out: 5 and null are not objects, and "Call" and "" are
        // not known kinds, because the kind is matched by exact case. The text '17' still becomes
        // rid 17.
        QTest::newRow("kinds, skipped elements, rid as text")
            << V("[{'recordType':'call'}, 5, {'recordType':'Call'}, {'recordType':'note','rid':'17'}, {'recordType':''}, null]")
            << QStringList{"call rid=0 sort=0 key= out=0 billsec=0 disp= path=0 summary=null dur=0s",
                           "note rid=17 sort=0 key= text= author=0 upd=0"};
        QTest::newRow("not an array") << V("{'recordType':'call'}") << QStringList{};
        // Here "exact" means upper case: 'outgoing' gives out=0 and 'OUTGOING' gives out=1.
        QTest::newRow("outgoing is exact")
            << V("[{'recordType':'call','direction':'outgoing'},{'recordType':'call','direction':'OUTGOING','billsec':125}]")
            << QStringList{"call rid=0 sort=0 key= out=0 billsec=0 disp= path=0 summary=null dur=0s",
                           "call rid=0 sort=0 key= out=1 billsec=125 disp= path=0 summary=null dur=2m 5s"};
        // The number 20260310 becomes text, but true leaves the disposition empty. The text
        // '1.5e3' is read as 1500, 2.9 is cut to 2, and a callPath that is not a list counts as no
        // entries.
        QTest::newRow("strings from numbers, others empty")
            << V("[{'recordType':'call','dateKey':20260310,'disposition':true,'sortableDate':'1.5e3','billsec':2.9,'callPath':'x'}]")
            << QStringList{"call rid=0 sort=1500 key=20260310 out=0 billsec=2 disp= path=0 summary=null dur=2s"};
        // Text gives no analysis, {} gives an empty one. In the nested shape the summary text is
        // taken from call_summary but its rating 9 is not, and the stray 3 among the ratings is
        // dropped. In the flat shape '8' is read as 8, and the path counts the record's own two
        // entries, not the one inside summary.
        QTest::newRow("summary shapes")
            << V("[{'recordType':'call','summary':'text'},{'recordType':'call','summary':{}},"
                 "{'recordType':'call','summary':{'call_summary':{'summary':'Hi','overall_rating':9},'analysis_and_ratings':[{'category':'Tone'},3]}},"
                 "{'recordType':'call','summary':{'overall_rating':'8','callPath':[1]},'callPath':[{'a':1},2]}]")
            << QStringList{"call rid=0 sort=0 key= out=0 billsec=0 disp= path=0 summary=null dur=0s",
                           "call rid=0 sort=0 key= out=0 billsec=0 disp= path=0 summary=|0|0 dur=0s",
                           "call rid=0 sort=0 key= out=0 billsec=0 disp= path=0 summary=Hi|0|1 dur=0s",
                           "call rid=0 sort=0 key= out=0 billsec=0 disp= path=2 summary=|8|0 dur=0s"};
        // A missing hasAccess means access, the number 0 removes it, and the text 'no' leaves it
        // on. A negative duration reads as 0s.
        QTest::newRow("voicemail access")
            << V("[{'recordType':'voicemail','vmDuration':60},{'recordType':'voicemail','hasAccess':0,'vmDuration':61},"
                 "{'recordType':'voicemail','hasAccess':'no','vmDuration':-5,'callerIdName':null}]")
            << QStringList{"voicemail rid=0 sort=0 key= name= access=1 dur=1m", "voicemail rid=0 sort=0 key= name= access=0 dur=1m 1s",
                           "voicemail rid=0 sort=0 key= name= access=1 dur=0s"};
        QTest::newRow("note values")
            << V("[{'recordType':'note','noteText':{'a':1},'authorId':'12','updatedAtSortable':true}]")
            << QStringList{"note rid=0 sort=0 key= text= author=12 upd=1"};
    }
    void records()
    {
        QFETCH(QVariant, json);
        QStringList got;
        for (const CIRecordPtr &r : CIRecord::fromMap(json)) {
            // describe() dereferences the record at once, so a null entry has to stop the test
            // here.
            QVERIFY(r);
            got << describe(r);
        }
        QTEST(got, "parsed");
    }

    // Here the ratings sit directly in summary, with no call_summary beside them.
    void ratingLists()
    {
        const auto call = CICallRecord::fromMap(
            M("{'summary':{'analysis_and_ratings':[{'category':'Tone','score':'7','what_went_well':['a',null,3],'what_could_be_improved':'x'}]}}"));
        QVERIFY(call->summary);
        const CIAnalysisRating r = call->summary->ratings.first();
        QCOMPARE(r.category, QString("Tone"));
        QCOMPARE(r.score, 7);
        // List entries keep their places: null turns into an empty text and 3 into "3". Plain text
        // instead of a list gives an empty list.
        QCOMPARE(r.whatWentWell, (QStringList{"a", "", "3"}));
        QCOMPARE(r.whatCouldBeImproved, QStringList{});
    }

    // The flags column lists aged, agedHours, hasVoicemail, hasRecording, hasCallBrief, hasNotes
    // and returnedCall, in the order numberGroups() prints them.
    void numberGroups_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<qint64>("missed");
        QTest::addColumn<QString>("displayName");
        QTest::newRow("no flags") << M("{'number':'5553330000','missedCount':'3'}") << "0 0 0 0 0 0 0" << qint64(3) << "(555) 333-0000";
        // Flags take true or 1 but not the text 'true', and agedHours does not read the text '12',
        // although missedCount reads '3' in the row above.
        QTest::newRow("flag values") << M("{'flags':{'aged':'true','agedHours':'12','hasVoicemail':1,'hasNotes':true},'callerId':'ACME','missedCount':2.9}")
                                     << "0 0 1 0 0 1 0" << qint64(2) << "ACME";
        QTest::newRow("aged 1") << M("{'flags':{'aged':1,'agedHours':12.5},'contactInfo':{'name':'Ann'}}") << "1 12.5 0 0 0 0 0" << qint64(0) << "Ann";
        // Flags count only inside the flags object. An empty contact name falls through to
        // callerId; with neither, the formatted number is shown.
        QTest::newRow("flags outside") << M("{'aged':true,'hasRecording':true,'contactInfo':{'name':''},'callerId':'ACME'}")
                                       << "0 0 0 0 0 0 0" << qint64(0) << "ACME";
        QTest::newRow("name not text") << M("{'number':'5553330000','contactInfo':{'name':5}}") << "0 0 0 0 0 0 0" << qint64(0) << "(555) 333-0000";
        QTest::newRow("contact not object") << M("{'number':' 101 ','contactInfo':'Ann'}") << "0 0 0 0 0 0 0" << qint64(0) << "101";
    }
    void numberGroups()
    {
        QFETCH(QVariantMap, map);
        const auto g = CINumberGroup::fromMap(map);
        QTEST(QString("%1 %2 %3 %4 %5 %6 %7").arg(g->aged).arg(g->agedHours).arg(g->hasVoicemail).arg(g->hasRecording)
                  .arg(g->hasCallBrief).arg(g->hasNotes).arg(g->returnedCall), "flags");
        QTEST(g->missedCount, "missed");
        QTEST(g->displayName(), "displayName");
        // Keys missing from the map must leave empty strings, not null ones; Qt tells the two
        // apart with isNull().
        QVERIFY(!g->number.isNull() && !g->state.isNull());
    }

    void dayGroupWithoutTitle()
    {
        const auto d = CIDayGroup::fromMap(M("{'records':[{'recordType':'voicemail'}],'lastDateSortable':'7'}"));
        QVERIFY(!d->title.isNull() && d->title.isEmpty());
        QCOMPARE(d->records.size(), 1);
        QCOMPARE(d->records.first()->recordType(), Voicemail);
        QCOMPARE(d->lastDateSortable, 7.0);
    }

    // Minutes never roll over into hours and zero seconds are left out: 3600 gives "60m", and 3725
    // is 62 * 60 + 5, so "62m 5s". The expected text doubles as the row name.
    void callDurations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        for (auto [n, t] : std::initializer_list<std::pair<qint64, const char *>>{
                 {-5, "0s"}, {0, "0s"}, {59, "59s"}, {60, "1m"}, {61, "1m 1s"}, {3600, "60m"}, {3725, "62m 5s"}})
            QTest::newRow(t) << n << QString(t);
    }
    // Calls and voicemails keep their length in different fields but must word it the same way.
    void callDurations()
    {
        QFETCH(qint64, seconds);
        CICallRecord c;
        c.billsec = seconds;
        CIVoicemailRecord v;
        v.vmDuration = seconds;
        QTEST(c.durationText(), "text");
        QTEST(v.durationText(), "text");
    }
};

// Runs without a GUI application, so tests added here cannot create widgets.
QTEST_GUILESS_MAIN(tst_CIRecords)
#include "tst_cirecords.moc"
