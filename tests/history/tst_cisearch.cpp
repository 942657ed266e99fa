// The call-intelligence search field against the stand-in's directory and contacts service, and
// the per-number contact matches of the row actions.

#include "CIRowAccess.h"
#include "CallIntelligenceViewController.h"
#include "DirectoryManager.h"
#include "KTCallbackScope.h"
#include "KTFinishedReplies.h"
#include "KTHistoryStandIn.h"
#include "KTHttp.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

using namespace KTHistoryStandIn;

class TestCISearch : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    CallIntelligenceViewController *vc = nullptr;

    QStringList popupRows() const
    {
        QStringList out;
        for (int i = 0; i < vc->searchPopup->topLevelItemCount(); ++i)
            out << vc->searchPopup->topLevelItem(i)->text(0);
        return out;
    }
    int contactSearches(const QString &kind)
    {
        int n = 0;
        for (const QString &u : requestUrls(standIn, "primary", kContactsPort))
            n += u.contains("/contacts/search/" + kind);
        return n;
    }
    // Types the text and lets the typing pause and any answer pass.
    void type(const QString &text)
    {
        vc->searchField->setFocus();
        QTest::keyClicks(vc->searchField, text);
        QTest::qWait(600);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        const QJsonArray contacts{
            QJsonObject{{"firstname", "Carol"}, {"lastname", "Ng"}, {"mobile_phone", "5551230001"}, {"user_handle", "@@carol"}},
            QJsonObject{{"firstname", "Alice"}, {"lastname", "Smith"}, {"mobile_phone", "5551210000"}}};
        QVERIFY(seed(standIn, J("[]"), contacts));
        QJsonObject state = standIn.state();
        QJsonObject account = state["account"].toObject();
        QJsonObject profiles = account["profiles"].toObject();
        QJsonObject p = profiles[kToken].toObject();
        p["extdirectory"] = J("{'Acme':{'a':{'number':'121','value':'Alice Smith','order':1},"
                              "'b':{'number':'5552','value':'Bob','order':2},"
                              "'c':{'number':'300','value':'Desk 12','order':3}}}");
        profiles[kToken] = p;
        account["profiles"] = profiles;
        QVERIFY(standIn.setState(QJsonObject{{"account", account}}));
        signIn();
        KTCallbackScope scope;
        QString error = "pending";
        DirectoryManager::instance()->fetchDirectoriesWithAPIKey(kToken, this, scope([&](const QString &e) { error = e; }));
        QTRY_VERIFY_WITH_TIMEOUT(error != "pending", 10000);
        QCOMPARE(error, QString());
        QCOMPARE(DirectoryManager::instance()->directories().size(), 3);
    }

    void init()
    {
        vc = new CallIntelligenceViewController;
        vc->resize(700, 650);
        vc->show();
        QVERIFY(QTest::qWaitForWindowExposed(vc));
    }

    void cleanup()
    {
        QVERIFY(setFault(standIn, "primary", kContactsPort, "none"));
        delete vc;
        vc = nullptr;
    }

    void searches_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("remoteKind"); // which contacts search went out, empty for none
        // Two digits: the directory alone, by number prefix or by name.
        QTest::newRow("two digits") << "12" << QStringList{"Alice Smith", "Desk 12"} << "";
        // Three digits: also the contacts service by phone; directory entries first.
        QTest::newRow("three digits") << "555" << QStringList{"Bob", "Carol Ng", "Alice Smith"} << "mobile";
        // Letters: the contacts service by text; the directory by name in any case.
        QTest::newRow("letters") << "ALI" << QStringList{"Alice Smith", "Alice Smith"} << "nameandorg";
    }

    void searches()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        QFETCH(QString, remoteKind);
        const int mobile = contactSearches("mobile"), names = contactSearches("nameandorg");
        type(text);
        QTRY_COMPARE(popupRows(), rows);
        QVERIFY(vc->searchPopup->isVisible());
        QCOMPARE(vc->searchPopup->visualItemRect(vc->searchPopup->topLevelItem(0)).height(), 32);
        QCOMPARE(contactSearches("mobile") - mobile, remoteKind == "mobile" ? 1 : 0);
        QCOMPARE(contactSearches("nameandorg") - names, remoteKind == "nameandorg" ? 1 : 0);
        // A directory entry without a blank in its name is a first name only.
        if (text == "555")
            QCOMPARE(vc->searchResults.first().firstname, QString("Bob"));
    }

    // An answer that arrives after the text changed again is dropped.
    void lateAnswerDropped()
    {
        QVERIFY(standIn.holdAt("primary", kContactsPort, "carol"));
        KTFinishedReplies finished(KTHttp::networkManager());
        const int sentBefore = int(standIn.requests("primary", kContactsPort).size());
        type("carol");
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("carol"), 1, 20000);
        vc->searchField->setText("12");
        QTRY_COMPARE_WITH_TIMEOUT(popupRows(), (QStringList{"Alice Smith", "Desk 12"}), 20000);
        // The answer for "carol" comes only now; every search sent has ended after it.
        QVERIFY(standIn.release("carol"));
        const auto allAnswered = [&] {
            const int sent = int(standIn.requests("primary", kContactsPort).size()) - sentBefore;
            return finished.count("/contacts/") >= sent;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(), 20000);
        QCOMPARE(popupRows(), (QStringList{"Alice Smith", "Desk 12"}));
    }

    void keys()
    {
        // Up and Down are taken even while no popup shows.
        vc->searchField->setFocus();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QVERIFY(vc->eventFilter(vc->searchField, &down));
        type("12");
        QTRY_COMPARE(popupRows().size(), 2);
        QCOMPARE(vc->searchPopup->currentItem(), nullptr);
        QTest::keyClick(vc->searchField, Qt::Key_Down); // no current row: the first
        QCOMPARE(vc->searchPopup->indexOfTopLevelItem(vc->searchPopup->currentItem()), 0);
        QTest::keyClick(vc->searchField, Qt::Key_Up); // stays on the first
        QCOMPARE(vc->searchPopup->indexOfTopLevelItem(vc->searchPopup->currentItem()), 0);
        QTest::keyClick(vc->searchField, Qt::Key_Down);
        QTest::keyClick(vc->searchField, Qt::Key_Down);
        QCOMPARE(vc->searchPopup->indexOfTopLevelItem(vc->searchPopup->currentItem()), 1);
        QTest::keyClick(vc->searchField, Qt::Key_Up);
        QTest::keyClick(vc->searchField, Qt::Key_Up);
        QCOMPARE(vc->searchPopup->indexOfTopLevelItem(vc->searchPopup->currentItem()), 0);
        // Return opens the history of the current entry, named after it.
        QTest::keyClick(vc->searchField, Qt::Key_Return);
        QCOMPARE(vc->page, CIPage::NumberHistory);
        QCOMPARE(vc->currentGroup->number, QString("121"));
        QCOMPARE(vc->currentGroup->callerId, QString("Alice Smith"));
        QVERIFY(vc->searchField->text().isEmpty());
        QVERIFY(!vc->searchPopup->isVisible());
    }

    void escapeHidesAndClears()
    {
        type("12");
        QTRY_VERIFY(vc->searchPopup->isVisible());
        QTest::keyClick(vc->searchField, Qt::Key_Escape);
        QVERIFY(!vc->searchPopup->isVisible());
        QVERIFY(vc->searchField->text().isEmpty());
    }

    void returnOnTypedNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("number"); // empty: nothing opens
        QTest::newRow("north american") << "+1 (555) 123-4567" << "5551234567";
        QTest::newRow("two digits") << "x12" << "";
    }

    void returnOnTypedNumber()
    {
        QFETCH(QString, text);
        QFETCH(QString, number);
        vc->searchField->setText(text); // Return comes before the typing pause ends: no popup
        QTest::keyClick(vc->searchField, Qt::Key_Return);
        if (number.isEmpty()) {
            QCOMPARE(vc->page, CIPage::Overview);
            return;
        }
        QCOMPARE(vc->page, CIPage::NumberHistory);
        QCOMPARE(vc->currentGroup->number, number);
        QVERIFY(vc->currentGroup->callerId.isEmpty());
    }

    // A number is looked up once however often rows ask; a found handle re-renders the rows once.
    void contactMatches()
    {
        QCOMPARE(vc->matchInfoForNumber("12"), std::optional<QString>());
        const int before = contactSearches("mobile");
        QCOMPARE(vc->matchInfoForNumber("555-123-0001"), std::optional<QString>());
        QCOMPARE(vc->matchInfoForNumber("5551230001"), std::optional<QString>());
        QTRY_COMPARE(vc->matchInfoForNumber("5551230001"), std::optional<QString>("@carol"));
        QCOMPARE(contactSearches("mobile") - before, 1);
        QTRY_COMPARE(vc->matchInfoForNumber("5559999999"), std::optional<QString>(""));
        QCOMPARE(contactSearches("mobile") - before, 2);
    }

    // Once the number's contact has a handle, its row offers a video call that rings the handle.
    void videoCallAfterMatch()
    {
        auto group = QSharedPointer<CINumberGroup>::create();
        group->number = "5551230001";
        vc->numberGroups = {group};
        vc->rebuildList();
        const auto tips = [this] {
            QStringList out;
            out = ciRow(*vc, 0).buttonTips();
            return out;
        };
        QVERIFY(!tips().contains("Video call"));
        QTRY_VERIFY(tips().contains("Video call"));
        QSignalSpy spy(vc, &CallIntelligenceViewController::didRequestVideoWithHandle);
        vc->videoCallForRow(0);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().first().toString(), QString("@carol"));
    }
};

QTEST_MAIN(TestCISearch)
#include "tst_cisearch.moc"
