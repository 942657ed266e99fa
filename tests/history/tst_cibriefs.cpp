#include "CallIntelligenceCallBriefDialog.h"
#include "CIRowAccess.h"
#include "CallIntelligenceViewController.h"
#include "CIKit.h"
#include "KTHistoryStandIn.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace KTHistoryStandIn;

namespace {

// Builds the state for one number with two calls under "Today". Only the first call, rid 1, gets
// the given callBrief. The second, rid 3, has no such key, so it stands for a call whose brief was
// never ordered.
QJsonObject timeline(const QString &brief1)
{
    QJsonObject intel = J("{'overviews':{'user':{'today':{'records':[{'number':'5551230001','records':[]}]}}},"
                          "'numbers':{'5551230001':{'days':[{'title':'Today','records':["
                          "{'recordType':'call','rid':1,'disposition':'ANSWERED','cidNumberUnivOutside':'+1 555 123 0001'},"
                          "{'recordType':'call','rid':3,'disposition':'ANSWERED'}]}]}}}")
                            .toObject();
    // QJsonObject and QJsonArray are values, and toObject() and toArray() return copies. The
    // change to the first record therefore has to be stored back level by level, from the inside
    // out. Leaving out one of the assignments below would silently lose the new callBrief.
    QJsonObject numbers = intel["numbers"].toObject();
    QJsonObject number = numbers["5551230001"].toObject();
    QJsonArray days = number["days"].toArray();
    QJsonObject day = days[0].toObject();
    QJsonArray records = day["records"].toArray();
    QJsonObject first = records[0].toObject();
    first["callBrief"] = brief1;
    records[0] = first;
    day["records"] = records;
    days[0] = day;
    number["days"] = days;
    numbers["5551230001"] = number;
    intel["numbers"] = numbers;
    return intel;
}

// Looks for a visible box and not merely an existing one, because a box that was closed but not
// yet destroyed is still a child of the parent. Returns null when none is showing, which lets
// callers poll it.
QMessageBox *openBox(QWidget *parent)
{
    for (QMessageBox *box : parent->findChildren<QMessageBox *>())
        if (box->isVisible())
            return box;
    return nullptr;
}

QString informative(QMessageBox *box)
{
    // A null box gives an empty string, so comparing with an expected text reports a mismatch and
    // does not dereference null.
    return box ? box->informativeText() : QString();
}

} // namespace

class TestCIBriefs : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;

    bool seedIntel(const QJsonObject &intel) { return standIn.setState(QJsonObject{{"intelligence", intel}}); }
    // Lists the requests of the primary first and then those of the secondary, so the order is by
    // server and not by time. The filter matches getCallBrief, orderCallBrief and
    // orderCallBriefWithOrg alike, which makes an empty result mean that no brief was fetched or
    // ordered on either server.
    QStringList briefRequests()
    {
        QStringList out;
        for (const QString &u : requestUrls(standIn, "primary", 443) + requestUrls(standIn, "secondary", 443))
            if (u.contains("CallBrief"))
                out << u;
        return out;
    }
    // Reads back how many orders the service counted for one call. A missing key at any level
    // turns into an empty object and finally into 0, so a call that was never ordered needs no
    // special case.
    int orders(int rid)
    {
        return standIn.state().value("intelligence").toObject().value("briefOrders").toObject().value(QString::number(rid)).toInt();
    }
    // Brings the controller to the state the row indexes in the cases rely on: row 2 is the call
    // with rid 1 and row 3 the call with rid 3. The overview has to arrive before the number is
    // opened, and the rows are complete only once the history reply is in.
    void openTimeline(CallIntelligenceViewController &vc)
    {
        vc.show();
        vc.loadIntelligence();
        QTRY_COMPARE(vc.numberGroups.size(), 1);
        vc.showNumberHistory("5551230001");
        QTRY_COMPARE(vc.rows.size(), 4); // summary, heading, call 1, call 3
    }
    // Closing hides the box, so openBox() no longer finds it and the loop moves on to the next one
    // until none is visible.
    void closeBoxes(QWidget *parent)
    {
        while (QMessageBox *box = openBox(parent))
            box->close();
    }

private slots:
    void initTestCase() { QVERIFY2(start(standIn), qPrintable(standIn.lastError())); }

    // Runs before each case and before each data row. The cases compare complete request lists and
    // absolute order counts, so anything left from an earlier row would break them. The reset has
    // to come before the seeding, and the sign-in supplies the account that appears in the request
    // paths.
    void init()
    {
        QVERIFY(standIn.reset());
        QVERIFY(seed(standIn, J("[]")));
        signIn();
    }

    // The brief is Markdown stored under rid 1. The dialog has to show it as HTML with the bold
    // text converted and the leading HTML comment gone.
    void availableBriefOpensDialog()
    {
        QJsonObject intel = timeline("AVAILABLE");
        intel["briefs"] = J("{'1':'<!-- generated -->\\n# Brief\\n\\nAll **good**.'}");
        QVERIFY(seedIntel(intel));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        vc.callBriefClicked(2);
        QTRY_VERIFY(vc.findChild<CallIntelligenceCallBriefDialog *>());
        auto *dialog = vc.findChild<CallIntelligenceCallBriefDialog *>();
        // Either bold tag will do, so the check does not depend on how the converter spells it.
        QVERIFY(dialog->html().contains("<strong>good</strong>") || dialog->html().contains("<b>good</b>"));
        QVERIFY(!dialog->html().contains("generated"));
        // Comparing the whole list also proves that there was exactly one request over both
        // servers. The path ends in 1 because row 2 holds the call with rid 1.
        QCOMPARE(briefRequests(), QStringList{"GET /apps.php/voice/getCallBrief/" + kToken + "/acme204/1"});
        QVERIFY(!openBox(&vc));
        dialog->close();
    }

    // A reply with status 500 carries an HTML body that could be displayed as if it were a brief.
    // The status has to win: the user gets an error box with the code, and no dialog is created.
    void errorPageIsNotABrief()
    {
        QJsonObject intel = timeline("AVAILABLE");
        intel["briefs"] = J("{'1':{'status':500,'html':'<html><body>Internal error</body></html>'}}");
        QVERIFY(seedIntel(intel));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        vc.callBriefClicked(2);
        QTRY_VERIFY(openBox(&vc));
        QCOMPARE(openBox(&vc)->text(), QString("Error"));
        QCOMPARE(informative(openBox(&vc)), QString("HTTP 500"));
        QVERIFY(!vc.findChild<CallIntelligenceCallBriefDialog *>());
        closeBoxes(&vc);
    }

    // The state is compared with its exact case: "AVAILABLE" opens the brief in the case above,
    // while "available" is treated like an empty state and leads to the question whether to order.
    void pressByState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("title");
        QTest::newRow("pending") << "PENDING" << "Call Brief Pending";
        QTest::newRow("lower-case available asks to order") << "available" << "Order Call Brief";
        QTest::newRow("none") << "" << "Order Call Brief";
    }

    void pressByState()
    {
        QFETCH(QString, state);
        QFETCH(QString, title);
        QVERIFY(seedIntel(timeline(state)));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        vc.callBriefClicked(2);
        // No polling here: the state is already in the row, so the box has to be open when
        // callBriefClicked() returns.
        QVERIFY(openBox(&vc));
        QCOMPARE(openBox(&vc)->text(), title);
        QTest::keyClick(openBox(&vc), Qt::Key_Escape);
        QTRY_VERIFY(!openBox(&vc));
        QTest::qWait(200);
        QCOMPARE(briefRequests(), QStringList{});
        // The timeline has rows 0 to 3, so 7 is past the end, and row 1 exists but holds no call.
        // Both presses must be ignored without opening a box.
        vc.callBriefClicked(7); // out of range
        vc.callBriefClicked(1); // the day heading
        QVERIFY(!openBox(&vc));
    }

    // Scopes 0 and -1 order by account name, while a positive scope is an organisation id that
    // takes the place of the account and switches to the WithOrg path. In "acme 2/4" the space
    // becomes %20 and the slash %2F; an unescaped slash would split the name into two path
    // segments.
    void orderPathByScope_data()
    {
        QTest::addColumn<qint64>("scope");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("path");
        QTest::newRow("my calls") << qint64(0) << "acme204" << "/apps.php/voice/orderCallBrief/" + kToken + "/acme204/3";
        QTest::newRow("all calls, name needing escapes")
            << qint64(-1) << "acme 2/4" << "/apps.php/voice/orderCallBrief/" + kToken + "/acme%202%2F4/3";
        QTest::newRow("organisation") << qint64(17) << "acme204" << "/apps.php/voice/orderCallBriefWithOrg/" + kToken + "/17/3";
    }

    void orderPathByScope()
    {
        QFETCH(qint64, scope);
        QFETCH(QString, account);
        QFETCH(QString, path);
        // Replaces the sign-in done by init(), because the account name is part of the expected
        // path.
        signIn(account);
        QVERIFY(seedIntel(timeline("")));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        // The scope is changed only after the timeline is open. The seeded overview exists under
        // "user" alone, so loading has to take place in the default scope.
        vc.selectedOrgId = scope;
        vc.callBriefClicked(3);
        QMessageBox *ask = openBox(&vc);
        QVERIFY(ask);
        QCOMPARE(ask->defaultButton()->text(), QString("Order Brief"));
        ask->defaultButton()->click();
        // The question and the confirmation are both found by openBox(), so the wait has to look
        // at the text as well; any visible box would also match the question that was just
        // answered.
        QTRY_VERIFY(openBox(&vc) && openBox(&vc)->text() == "Call Brief Ordered");
        QCOMPARE(briefRequests(), QStringList{"GET " + path});
        // The row is updated in place, without a reload, and this is what the second press below
        // depends on.
        QCOMPARE(vc.rows.at(3).call->callBrief, QString("PENDING"));
        closeBoxes(&vc);
        // The row now says pending: a second press only tells so.
        vc.callBriefClicked(3);
        QCOMPARE(openBox(&vc)->text(), QString("Call Brief Pending"));
        closeBoxes(&vc);
        QCOMPARE(orders(3), 1);
    }

    // An order succeeds only if the reply says so, and "error" counts only when it is text:
    // {'success':true,'error':5} is still a success and sets the row to PENDING. Replies with
    // neither success nor an error text give the general message. In all failing rows callBrief
    // stays empty, so the call can be ordered again.
    void orderReplies_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("brief");
        QTest::newRow("success with a non-text error") << QJsonValue(J("{'success':true,'error':5}")) << "Call Brief Ordered"
                                                      << "Call Brief has been ordered. It will be available shortly." << "PENDING";
        QTest::newRow("success false") << QJsonValue(J("{'success':false}")) << "Error" << "Unexpected response from server." << "";
        QTest::newRow("empty object") << QJsonValue(J("{}")) << "Error" << "Unexpected response from server." << "";
        QTest::newRow("not an object") << QJsonValue("[1]") << "Error" << "Unexpected response from server." << "";
        // Text from the server may contain markup and has to appear character for character.
        QTest::newRow("server error with markup") << QJsonValue(QJsonObject{{"error", "<a href=\"http://x\">no</a>"}}) << "Error"
                                                  << "<a href=\"http://x\">no</a>" << "";
    }

    void orderReplies()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(QString, title);
        QFETCH(QString, info);
        QFETCH(QString, brief);
        QJsonObject intel = timeline("");
        intel["orderReply"] = reply;
        QVERIFY(seedIntel(intel));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        // Calls the order step directly and so skips the question that callBriefClicked() asks
        // first. The first box to appear is then already the result.
        vc.orderCallBrief(vc.rows.at(3).call, 3);
        QTRY_VERIFY(openBox(&vc));
        QCOMPARE(openBox(&vc)->text(), title);
        QCOMPARE(informative(openBox(&vc)), info);
        // This is the object name Qt itself gives to the label of the informative text, which
        // QMessageBox offers no accessor for. The format has to be PlainText, because with
        // automatic detection the link in the last data row would be rendered as a link.
        auto *label = openBox(&vc)->findChild<QLabel *>("qt_msgbox_informativelabel");
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(vc.rows.at(3).call->callBrief, brief);
        closeBoxes(&vc);
    }

    void secondPressWhileOrderingSendsOneOrder()
    {
        QVERIFY(seedIntel(timeline("")));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        // The event loop does not run between the two calls, so no reply can have arrived when the
        // second one is made. It has to be dropped because the first is still under way.
        vc.orderCallBrief(vc.rows.at(3).call, 3);
        vc.orderCallBrief(vc.rows.at(3).call, 3);
        QTRY_VERIFY(openBox(&vc));
        QTest::qWait(300);
        QCOMPARE(orders(3), 1);
        // Counts hidden boxes too, so a second result box that was already closed would also be
        // noticed.
        QCOMPARE(vc.findChildren<QMessageBox *>().size(), 1);
        closeBoxes(&vc);
    }

    // The order may have reached a primary that is merely slow: it is never sent to the secondary.
    void lateOrderAnswerIsNotRepeated()
    {
        QVERIFY(seedIntel(timeline("")));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        // Set after the timeline is open, so that loading still has the full time limits. The
        // primary then gets 500 ms but answers after 1500 ms, so the controller gives up while the
        // order is still being handled.
        CallIntelligenceViewController::setRequestTimeScale(0.1); // 500 ms for the primary
        QVERIFY(setFault(standIn, "primary", 443, "delay", 0, {}, 1500));
        vc.orderCallBrief(vc.rows.at(3).call, 3);
        QTRY_VERIFY(openBox(&vc));
        QCOMPARE(openBox(&vc)->text(), QString("Error"));
        // The error box appears long before the primary records the order, hence the long limit.
        // The count has to reach 1 first; the check after the extra 300 ms then shows that it
        // stays there.
        QTRY_COMPARE_WITH_TIMEOUT(orders(3), 1, 20000); // the primary acts on it late
        QTest::qWait(300);
        // The scale is static and applies to every controller, so later cases need it back at 1.
        CallIntelligenceViewController::setRequestTimeScale(1.0);
        QCOMPARE(orders(3), 1);
        QStringList secondary;
        for (const QString &u : requestUrls(standIn, "secondary", 443))
            if (u.contains("CallBrief"))
                secondary << u;
        QCOMPARE(secondary, QStringList{});
        closeBoxes(&vc);
    }

    // A refused primary never saw the order: then the secondary takes it.
    void refusedPrimaryOrderGoesToSecondary()
    {
        QVERIFY(seedIntel(timeline("")));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        // The fault is set once the timeline is loaded, so it affects only the order. Unlike a
        // delay, a refused connection proves that the primary did not receive the order, which is
        // what makes sending it to the secondary free of duplicates.
        QVERIFY(setFault(standIn, "primary", 443, "down"));
        vc.orderCallBrief(vc.rows.at(3).call, 3);
        QTRY_VERIFY(openBox(&vc));
        QCOMPARE(openBox(&vc)->text(), QString("Call Brief Ordered"));
        QCOMPARE(orders(3), 1);
        QCOMPARE(requestUrls(standIn, "secondary", 443).filter("orderCallBrief").size(), 1);
        closeBoxes(&vc);
    }

    // After an order the service lists the call as pending: the reloaded row says so.
    void orderedCallIsPendingAfterReload()
    {
        QVERIFY(seedIntel(timeline("")));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        vc.orderCallBrief(vc.rows.at(3).call, 3);
        QTRY_VERIFY(openBox(&vc));
        closeBoxes(&vc);
        // Finds the button by its tooltip because its text is the very thing that changes with the
        // state. A row without such a button gives an empty string, which fails the comparison.
        const auto briefButtonText = [&vc](int row) {
            for (const CIRowButton &b : ciRow(vc, row).buttons())
                if (b.toolTip().contains("Call Brief"))
                    return b.text();
            return QString();
        };
        QCOMPARE(briefButtonText(3), QString("Pending..."));
        const auto before = vc.rows.at(3).call;
        vc.reload();
        // There are four rows before and after the reload, so the size alone would be satisfied at
        // once. A different call pointer shows that the rows were rebuilt from the new reply.
        QTRY_VERIFY(vc.rows.size() == 4 && vc.rows.at(3).call != before);
        QCOMPARE(vc.rows.at(3).call->callBrief, QString("PENDING"));
        QCOMPARE(briefButtonText(3), QString("Pending..."));
        QCOMPARE(briefButtonText(2), QString("+Call Brief"));
    }

    void messageBoxButtons()
    {
        QWidget parent;
        parent.show();
        // No button has index -2, so a callback that has not run can be told from one that
        // reported a button.
        int got = -2;
        // With -1 as the last argument no button is marked as destructive: the icon is Information
        // and the first label is the default. Escape reports the position of "Cancel" in the list,
        // here 0.
        ciShowMessageBox(&parent, "Delete Note", "Sure?", {"Cancel", "Delete"}, [&got](int i) { got = i; }, -1);
        QMessageBox *box = openBox(&parent);
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->defaultButton()->text(), QString("Cancel"));
        QCOMPARE(box->escapeButton()->property("text").toString(), QString("Cancel"));
        // Accepts the role on either button, since the order in which buttons() returns them is
        // not assumed.
        QCOMPARE(box->buttonRole(box->buttons().at(0)) == QMessageBox::ActionRole
                     || box->buttonRole(box->buttons().at(1)) == QMessageBox::ActionRole,
                 true);
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_COMPARE(got, 0);

        got = -2;
        // Index 0 marks "Delete" as destructive, which changes the icon to Warning and colours its
        // text red. "Cancel" is now second, so Escape has to report 1: the result follows the
        // position of the label and is not a fixed number.
        ciShowMessageBox(&parent, "Delete Note", "Sure?", {"Delete", "Cancel"}, [&got](int i) { got = i; }, 0);
        box = openBox(&parent);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->defaultButton()->text(), QString("Delete"));
        QCOMPARE(box->defaultButton()->palette().color(QPalette::ButtonText), ciRed());
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_COMPARE(got, 1);
    }

    // The name consists of "Call Brief", the digits of the number and the day, so "+1 555" becomes
    // 1555. An empty number is replaced by "Unknown", while a missing date leaves just the
    // trailing space. Slashes in the day key turn into underscores, "../../x" giving ".._.._x", so
    // the result cannot name another directory.
    void baseName_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<double>("sortable");
        QTest::addColumn<QString>("dateKey");
        QTest::addColumn<QString>("name");
        QTest::newRow("no date at all") << "+1 555" << 0.0 << "" << "Call Brief 1555 ";
        QTest::newRow("day key") << "" << 0.0 << "2026-01-02" << "Call Brief Unknown 2026-01-02";
        QTest::newRow("day key with a path") << "7" << 0.0 << "../../x" << "Call Brief 7 .._.._x";
    }

    void baseName()
    {
        QFETCH(QString, number);
        QFETCH(double, sortable);
        QFETCH(QString, dateKey);
        QFETCH(QString, name);
        CICallRecord record;
        record.cidNumberUnivOutside = number;
        record.sortableDate = sortable;
        record.dateKey = dateKey;
        QCOMPARE(CallIntelligenceViewController::callBriefBaseName(record), name);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc file has to be included here; without it
// the program does not link.
QTEST_MAIN(TestCIBriefs)
#include "tst_cibriefs.moc"
