#include "CIRowAccess.h"
#include "CallIntelligenceViewController.h"
#include "CIKit.h"
#include "KTHistoryStandIn.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

using namespace KTHistoryStandIn;

namespace {

QJsonObject numberGroup(const QString &number)
{
    return QJsonObject{{"number", number}, {"lastDate", "10:00"}, {"records", QJsonArray{}}};
}

QJsonObject overview(const QStringList &numbers)
{
    QJsonArray records;
    for (const QString &n : numbers)
        records.append(numberGroup(n));
    return QJsonObject{{"records", records}};
}

// Reads the model and keeps its order, so a comparison covers the sequence of the numbers as well.
QStringList shownNumbers(const CallIntelligenceViewController &vc)
{
    QStringList out;
    for (const auto &g : vc.numberGroups)
        out << g->number;
    return out;
}

// Joins the label and the stored scope id, as in "Sales=17", so that one comparison covers the
// text, the id and the order of the entries.
QStringList pickerItems(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << QString("%1=%2").arg(box->itemText(i)).arg(box->itemData(i).toLongLong());
    return out;
}

} // namespace

class TestCILoading : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;

    // The primary's requests come before the secondary's. Taking last() as the newest request
    // therefore holds only as long as nothing was sent to the secondary, and a retry there would
    // also raise the counts the cases wait for.
    QStringList intelRequests()
    {
        QStringList out;
        for (const QString &role : {QStringLiteral("primary"), QStringLiteral("secondary")})
            out << requestUrls(standIn, role, kIntelligencePort);
        return out;
    }

    bool seedIntel(const QJsonObject &intelligence)
    {
        return standIn.setState(QJsonObject{{"intelligence", intelligence}});
    }

private slots:
    void initTestCase()
    {
        // Fixes the zone before the first load, since the tz parameter of the expected URLs comes
        // from it. This name contains a plus sign, which makes the escaping visible.
        qputenv("TZ", "Etc/GMT+5");
        QVERIFY2(start(standIn, {"account", "contacts", "intelligence"}), qPrintable(standIn.lastError()));
    }

    void init()
    {
        QVERIFY(standIn.reset());
        QVERIFY(seed(standIn, J("[]")));
        signIn();
    }

    void timeZoneParam()
    {
        // A bare plus in a query is commonly read as a space, so it has to be sent as %2B, while
        // the slash may stay as it is.
        QCOMPARE(ciTimeZoneParam(), QString("Etc/GMT%2B5"));
    }

    // Ids may arrive as numbers or as text: account 42 becomes "42" and organisation '18' becomes
    // 18. An organisation without a name is shown as "Organization". Access given as the text
    // 'true' does not count, and with neither access nor organisations the picker stays empty and
    // hidden.
    void authReplies_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QStringList>("picker");
        QTest::addColumn<bool>("pickerShown");
        QTest::newRow("numeric account id only") << QByteArray("{'accountId':42}") << "42" << QStringList{} << false;
        QTest::newRow("account access and two organisations")
            << QByteArray("{'accountId':'a1','hasAccountAccess':true,'managedOrgs':[{'id':17,'name':'Sales'},{'id':'18'}]}")
            << "a1" << QStringList{"My Calls=0", "All Calls=-1", "Sales=17", "Organization=18"} << true;
        QTest::newRow("access as a string is ignored")
            << QByteArray("{'accountId':'a2','hasAccountAccess':'true'}") << "a2" << QStringList{} << false;
        QTest::newRow("organisations only")
            << QByteArray("{'accountId':'a3','managedOrgs':[{'id':5,'name':'Support'}]}") << "a3"
            << QStringList{"My Calls=0", "Support=5"} << true;
    }

    void authReplies()
    {
        QFETCH(QByteArray, user);
        QFETCH(QString, accountId);
        QFETCH(QStringList, picker);
        QFETCH(bool, pickerShown);
        QVERIFY(seedIntel(QJsonObject{{"authTest", QJsonObject{{"user", J(user.constData())}}},
                                      {"overviews", QJsonObject{{"user", QJsonObject{{"today", overview({"5551230001"})}}}}}}));
        CallIntelligenceViewController vc;
        vc.show();
        vc.loadIntelligence();
        QTRY_COMPARE(shownNumbers(vc), QStringList{"5551230001"});
        QCOMPARE(vc.accountId, accountId);
        QCOMPARE(pickerItems(vc.orgPicker), picker);
        QCOMPARE(vc.orgPicker->isVisible(), pickerShown);
        // Wider access only adds choices; the view still starts with the user's own calls.
        QCOMPARE(vc.selectedOrgId, 0);
        QVERIFY(!vc.loadingBar->isVisible());
        QCOMPARE(intelRequests().first(), QString("GET /api/intelligence/auth-test"));
        QCOMPARE(intelRequests().last(), QString("GET /api/intelligence/user?period=today&tz=Etc/GMT%2B5"));

        // A second load does not repeat the authentication test.
        vc.loadIntelligence();
        // Three requests in all: the authentication test and one overview from the first load, and
        // one overview from the second.
        QTRY_COMPARE(intelRequests().size(), 3);
        QVERIFY(!intelRequests().last().contains("auth-test"));
    }

    // Scope index 0 is "My Calls", 1 "All Calls" and 2 the organisation; period indexes 1 to 3 are
    // yesterday, week and month. The number is sent as a single path segment, so "+1 555 123"
    // becomes %2B1%20555%20123. The period belongs to the overview alone and does not appear in
    // the history URL.
    void scopeAndPeriod_data()
    {
        QTest::addColumn<int>("scopeIndex");
        QTest::addColumn<int>("periodIndex");
        QTest::addColumn<QString>("overviewUrl");
        QTest::addColumn<QString>("historyUrl");
        QTest::newRow("my calls, week") << 0 << 2 << "GET /api/intelligence/user?period=week&tz=Etc/GMT%2B5"
                                        << "GET /api/intelligence/number/%2B1%20555%20123?tz=Etc/GMT%2B5";
        QTest::newRow("all calls, yesterday") << 1 << 1
                                              << "GET /api/intelligence/account?period=yesterday&tz=Etc/GMT%2B5"
                                              << "GET /api/intelligence/account/number/%2B1%20555%20123?tz=Etc/GMT%2B5";
        QTest::newRow("organisation, month") << 2 << 3
                                             << "GET /api/intelligence/organization/17?period=month&tz=Etc/GMT%2B5"
                                             << "GET /api/intelligence/organization/17/number/%2B1%20555%20123?tz=Etc/GMT%2B5";
    }

    void scopeAndPeriod()
    {
        QFETCH(int, scopeIndex);
        QFETCH(int, periodIndex);
        QFETCH(QString, overviewUrl);
        QFETCH(QString, historyUrl);
        // Access is given as the number 1 here, which has to count as true, unlike the text in
        // authReplies_data(). Otherwise "All Calls" would be missing and the organisation would
        // move to index 1.
        QVERIFY(seedIntel(QJsonObject{
            {"authTest", J("{'user':{'accountId':'a1','hasAccountAccess':1,'managedOrgs':[{'id':17,'name':'Sales'}]}}")}}));
        CallIntelligenceViewController vc;
        vc.show();
        vc.loadIntelligence();
        QTRY_COMPARE(intelRequests().size(), 2);
        // The first load has to be finished before the pickers are used, so that the following
        // requests come from the pickers alone.
        QTRY_VERIFY(!vc.loadingBar->isVisible());

        vc.orgPicker->setCurrentIndex(scopeIndex);
        // Changing the index from code does not emit activated(), which QComboBox reserves for
        // choices made by the user, so the signal is sent by hand.
        emit vc.orgPicker->activated(scopeIndex);
        QTRY_COMPARE(intelRequests().size(), 3);
        vc.periodPicker->setCurrentIndex(periodIndex);
        emit vc.periodPicker->activated(periodIndex);
        QTRY_COMPARE(intelRequests().size(), 4);
        QCOMPARE(intelRequests().last(), overviewUrl);

        // Enters the history page by setting the page and the group directly, without a request.
        // The refresh button then has to reload the history of this group and not the overview,
        // which makes it the fifth request.
        vc.page = CIPage::NumberHistory;
        vc.currentGroup = QSharedPointer<CINumberGroup>::create();
        vc.currentGroup->number = "+1 555 123";
        vc.refreshButton->click();
        QTRY_COMPARE(intelRequests().size(), 5);
        QCOMPARE(intelRequests().last(), historyUrl);
    }

    void noApiKeyNoTraffic()
    {
        signOut();
        CallIntelligenceViewController vc;
        vc.show();
        vc.loadIntelligence();
        // No polling: without a key the message has to be there as soon as loadIntelligence()
        // returns. The wait below then shows that not even the authentication test is sent.
        QCOMPARE(vc.emptyLabel->text(), QString("Unable to connect to intelligence server"));
        QVERIFY(vc.emptyLabel->isVisible());
        QVERIFY(!vc.scrollArea->isVisible());
        QTest::qWait(200);
        QCOMPARE(intelRequests(), QStringList{});
    }

    // Neither reply has a usable list: in one "records" is a number, in the other it is absent.
    void failedOverviewEmptiesList_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        QTest::newRow("server error") << QJsonValue(QJsonObject{{"records", 5}});
        QTest::newRow("no records array") << QJsonValue(QJsonObject{{"other", 1}});
    }

    void failedOverviewEmptiesList()
    {
        QFETCH(QJsonValue, reply);
        QVERIFY(seedIntel(QJsonObject{{"overviews", QJsonObject{{"user", QJsonObject{{"today", overview({"5551230001"})},
                                                                                      {"week", reply}}}}}}));
        CallIntelligenceViewController vc;
        vc.show();
        vc.loadIntelligence();
        QTRY_COMPARE(shownNumbers(vc), QStringList{"5551230001"});
        // Today's list is loaded first, so there is something to clear. Keeping the old numbers
        // would present them as the activity of the newly chosen week.
        emit vc.periodPicker->activated(2);
        QTRY_COMPARE(shownNumbers(vc), QStringList{});
        QTRY_VERIFY(vc.emptyLabel->isVisible());
        QCOMPARE(vc.emptyLabel->text(), QString("No call activity for this period"));
    }

    // A slow earlier load must not replace the answer of the one the user asked for last.
    void staleOverviewDropped()
    {
        // Only the reply for the week is held back, by 600 ms, and each period has its own number,
        // so the list tells which reply was applied.
        QVERIFY(seedIntel(QJsonObject{
            {"overviews", QJsonObject{{"user", QJsonObject{{"today", overview({"5551230001"})},
                                                           {"week", overview({"5559990000"})}}}}},
            {"delays", QJsonObject{{"/api/intelligence/user?period=week", 600}}}}));
        CallIntelligenceViewController vc;
        vc.show();
        vc.loadIntelligence();
        QTRY_COMPARE(intelRequests().size(), 2);
        QTRY_COMPARE(shownNumbers(vc), QStringList{"5551230001"});
        emit vc.periodPicker->activated(2); // "This Week", held back
        // The request for the week has to be on its way before "Today" is chosen; otherwise the
        // two would not overlap and the case would prove nothing.
        QTRY_COMPARE(intelRequests().size(), 3);
        emit vc.periodPicker->activated(0); // "Today"
        QTRY_COMPARE(intelRequests().size(), 4);
        // Twice the delay, so the late reply has arrived by now and had its chance to replace the
        // list.
        QTest::qWait(1200);
        QCOMPARE(shownNumbers(vc), QStringList{"5551230001"});
        QCOMPARE(vc.period, QString("today"));
    }

    void staleHistoryDropped()
    {
        // The first number has one record and the second has two. Both have a single day, so only
        // the record count shows which reply was kept.
        const QJsonObject dayA = J("{'days':[{'title':'Today','records':[{'recordType':'call','rid':1,'disposition':'ANSWERED'}]}]}").toObject();
        const QJsonObject dayB = J("{'days':[{'title':'Today','records':[{'recordType':'call','rid':2},{'recordType':'call','rid':3}]}]}").toObject();
        QVERIFY(seedIntel(QJsonObject{{"numbers", QJsonObject{{"5550000001", dayA}, {"5550000002", dayB}}},
                                      {"delays", QJsonObject{{"/api/intelligence/number/5550000001", 600}}}}));
        CallIntelligenceViewController vc;
        vc.show();
        vc.page = CIPage::NumberHistory;
        auto a = QSharedPointer<CINumberGroup>::create();
        a->number = "5550000001";
        auto b = QSharedPointer<CINumberGroup>::create();
        b->number = "5550000002";
        // The group is set before each fetch, as the page would do it. The reply for the first
        // number then arrives when another group is current and has to be discarded.
        vc.currentGroup = a;
        vc.fetchNumberHistory(a->number);
        vc.currentGroup = b;
        vc.fetchNumberHistory(b->number);
        QTRY_COMPARE(vc.dayGroups.size(), 1);
        QTest::qWait(1200);
        QCOMPARE(vc.dayGroups.first()->records.size(), 2);
        QCOMPARE(vc.rows.first().group, b);
    }

    void drillDownAndBack()
    {
        const QJsonObject days = J("{'days':[{'title':'Today','records':[{'recordType':'call','rid':1,'disposition':'ANSWERED'},"
                                   "{'recordType':'voicemail','rid':2},{'recordType':'call','rid':3,'disposition':'NO ANSWER'}]}]}")
                                     .toObject();
        QVERIFY(seedIntel(QJsonObject{{"overviews", QJsonObject{{"user", QJsonObject{{"today", overview({"5551230001"})}}}}},
                                      {"numbers", QJsonObject{{"5551230001", days}}}}));
        CallIntelligenceViewController vc;
        vc.show();
        vc.loadIntelligence();
        QTRY_COMPARE(shownNumbers(vc), QStringList{"5551230001"});
        // The only row of the overview belongs to the seeded number, and its push button leads to
        // the history page. The page, title and controls have to change at once, before the
        // history reply arrives.
        const auto seeAll = ciRow(vc, 0).pushButton();
        QVERIFY(seeAll);
        QCOMPARE(seeAll->text(), QString("See All Calls"));
        seeAll->click();
        QCOMPARE(vc.page, CIPage::NumberHistory);
        QVERIFY(vc.backButton->isVisible());
        QVERIFY(!vc.periodPicker->isVisible());
        QVERIFY(!vc.searchField->isVisible());
        QCOMPARE(vc.titleLabel->text(), ciFormattedNumber("5551230001") + QString::fromUtf8(" \u2014 All Calls"));
        QStringList chips;
        // Button ids count up from 0, and button() returns null for an unknown id, which ends the
        // loop.
        for (int id = 0; QAbstractButton *b = vc.chipGroup->button(id); ++id)
            chips << b->text();
        QCOMPARE(chips, QStringList({"All", "Answered", "Missed", "Alerts"}));
        QTRY_COMPARE(vc.rows.size(), 5); // summary, heading, call, voicemail, call
        QCOMPARE(intelRequests().last(), QString("GET /api/intelligence/number/5551230001?tz=Etc/GMT%2B5"));

        // The filter works on the loaded records, so the result is there without waiting. Of the
        // five rows, the summary, the heading and the NO ANSWER call with rid 3 remain; the
        // answered call and the voicemail drop out.
        vc.chipGroup->button(2)->click(); // "Missed"
        QCOMPARE(vc.rows.size(), 3);
        QCOMPARE(vc.rows.at(2).call->rid, 3);

        const int before = intelRequests().size();
        // Going back shows the overview that is still held in memory, so the request count must
        // not change. The filter also returns to "All", or the next number would open with
        // "Missed" still chosen.
        vc.backButton->click();
        QCOMPARE(vc.page, CIPage::Overview);
        QCOMPARE(vc.rows.size(), 1);
        QVERIFY(vc.chipGroup->button(0)->isChecked());
        QTest::qWait(200);
        QCOMPARE(intelRequests().size(), before);
    }

    void showNumberHistoryUsesMatchKey()
    {
        CallIntelligenceViewController vc;
        // The number is reduced to its match key, without punctuation and the leading 1, so "+1
        // (555) 123-0002" is requested as 5551230002. The history can be opened without
        // loadIntelligence(), so this is the only request and no authentication test precedes it.
        vc.showNumberHistory("+1 (555) 123-0002");
        QCOMPARE(vc.currentGroup->number, QString("5551230002"));
        QTRY_COMPARE(intelRequests().size(), 1);
        QCOMPARE(intelRequests().last(), QString("GET /api/intelligence/number/5551230002?tz=Etc/GMT%2B5"));
        // The history reply failed (404): the list keeps the number's own row.
        QTRY_COMPARE(vc.rows.size(), 1);
        QCOMPARE(vc.rows.first().kind, CIListRowKind::NumberSummary);
    }
};

QTEST_MAIN(TestCILoading)
#include "tst_ciloading.moc"
