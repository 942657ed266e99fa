#include "KTPhoneStandIn.h"
#include "KTPhoneViewController.h"
#include "KTTextLine.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace KTPhoneStandIn;

namespace {
// Four cases: an owner who is also in contacts(), no owner, an entry whose type keeps it from
// being used as an extension, and an owner with no contact. One handle has a leading "@" to show
// that it is stripped.
QJsonArray directory()
{
    return QJsonArray{
        QJsonObject{{"number", "1001"}, {"value", "John Smith"}, {"owner_handle", "@jsmith"}},
        QJsonObject{{"number", "1002"}, {"value", "Front Desk"}},
        QJsonObject{{"number", "1003"}, {"value", "Paging"}, {"type", "dial"}, {"owner_handle", "pager"}},
        QJsonObject{{"number", "1004"}, {"value", "Kim Lee"}, {"owner_handle", "klee"}},
    };
}

// The first contact is found by handle, the other two by phone. One phone is written with dashes
// but must match 5551234567, and the last contact has neither a name nor a handle.
QJsonArray contacts()
{
    return QJsonArray{
        QJsonObject{{"firstname", "John"}, {"lastname", "Smith"}, {"organization", "<img src=x>Acme"},
                    {"email", "john@example.com"}, {"user_handle", "jsmith"}, {"mobile_phone", "5557778888"}},
        QJsonObject{{"firstname", "Carol"}, {"lastname", "Ng"}, {"mobile_phone", "555-123-4567"}, {"user_handle", "@carol"},
                    {"email", "carol@example.com"}, {"user_extension", "210"}},
        QJsonObject{{"organization", "Bolt"}, {"mobile_phone", "5552220000"}},
    };
}
} // namespace

class tst_PhoneContext : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTPhoneViewController *screen = nullptr;

    // The count is the total since init(), not the searches since the last call, so a second
    // lookup in the same test needs settle(2). The wait after it leaves time for the last answer
    // to reach the screen.
    void settle(int searches)
    {
        QTRY_COMPARE_WITH_TIMEOUT(int(contactSearches(standIn).size()), searches, 10000);
        QTest::qWait(300);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        QVERIFY(seedPhone(standIn, directory(), contacts()));
        signIn();
        QVERIFY(loadDirectory());
        // Created after the directory is loaded, so the first extension lookup can already find
        // its entry. It also has to be shown, since isVisible() is false for every child of a
        // hidden window.
        screen = new KTPhoneViewController;
        screen->resize(1100, 640);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen));
        screen->setOnCall(true);
    }

    // If setup stopped early the pointer is still null, and deleting null does nothing.
    void cleanupTestCase() { delete screen; }

    void init()
    {
        // A number equal to the current one is not looked up again, so without this a test
        // starting with the number the last one ended on would send no search. The log is reset
        // afterwards. Nothing is seeded again, so the contacts must outlast the reset.
        screen->setCallContextNumber(QString());
        QVERIFY(standIn.reset());
    }

    void lookups_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QStringList>("searches");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("noMatch");
        QTest::addColumn<QString>("handle");
        QTest::addColumn<bool>("contactEnabled");
        // The owner "@jsmith" is searched for as "jsmith", and the contact found adds the
        // organization, email and handle around the extension line.
        QTest::newRow("extension with owner") << "1001" << QStringList{R"(handle {"handle":"jsmith"})"} << "John Smith"
                                              << "<img src=x>Acme\nExtension 1001\njohn@example.com\n@jsmith" << false
                                              << "jsmith" << true;
        QTest::newRow("extension without owner") << "1002" << QStringList{} << "Front Desk" << "Extension 1002" << false
                                                 << "" << false;
        // Its owner is ignored too: no search, no handle and the bare number as title.
        QTest::newRow("not an extension type") << "1003" << QStringList{} << "1003" << "Extension 1003" << false << ""
                                               << false;
        // The search finds nobody, yet the directory's name and handle stay. Video is therefore
        // offered while the contact button is off.
        QTest::newRow("owner without contact") << "1004" << QStringList{R"(handle {"handle":"klee"})"} << "Kim Lee"
                                               << "Extension 1004" << false << "klee" << false;
        // A short number missing from the directory is not searched for as a phone, and does not
        // count as "no match" either.
        QTest::newRow("unknown extension") << "2045" << QStringList{} << "2045" << "Extension 2045" << false << ""
                                           << false;
        QTest::newRow("ten digits") << "5551234567" << QStringList{R"(mobile/like {"mobile_phone":"5551234567"})"}
                                    << "Carol Ng" << "(555) 123-4567\ncarol@example.com\n@carol\nExtension 210" << false
                                    << "carol" << true;
        QTest::newRow("no match") << "5559990000" << QStringList{R"(mobile/like {"mobile_phone":"5559990000"})"}
                                  << "(555) 999-0000" << "" << true << "" << false;
        QTest::newRow("organisation only") << "5552220000" << QStringList{R"(mobile/like {"mobile_phone":"5552220000"})"}
                                           << "Bolt" << "Bolt\n(555) 222-0000" << false << "" << true;
        // Nothing can be searched for, so "no match" shows without a request.
        QTest::newRow("no digits") << "anonymous" << QStringList{} << "anonymous" << "" << true << "" << false;
    }

    void lookups()
    {
        QFETCH(QString, number);
        QFETCH(QStringList, searches);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(bool, noMatch);
        QFETCH(QString, handle);
        QFETCH(bool, contactEnabled);
        screen->setCallContextNumber(number);
        QTest::qWait(100);
        // Where no search is expected this passes at once; the fixed waits then give a wrong one
        // time to appear before the lists are compared.
        settle(searches.size());
        QCOMPARE(contactSearches(standIn), searches);
        QCOMPARE(screen->contextTitle()->text(), title);
        QCOMPARE(screen->contextDetailLabel()->text(), detail);
        QCOMPARE(screen->contextDetailLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(screen->contextNoMatchLabel()->isVisible(), noMatch);
        QCOMPARE(screen->callContextHandle(), handle);
        QCOMPARE(screen->switchToVideoButton()->isVisible(), !handle.isEmpty());
        QCOMPARE(screen->openContactButton()->isEnabled(), contactEnabled);
        QVERIFY(screen->addNoteButton()->isEnabled());
        // Buttons move up when there is no video button.
        QCOMPARE(screen->openContactButton()->y(), handle.isEmpty() ? 156 : 200);
        // Both buttons shift by the same 44 pixels: 200 - 156 and 236 - 192.
        QCOMPARE(screen->addNoteButton()->y(), handle.isEmpty() ? 192 : 236);
    }

    // Covers a repeat while the search is still under way and another after its answer has been
    // shown.
    void sameNumberLooksUpOnce()
    {
        screen->setCallContextNumber("5551234567");
        screen->setCallContextNumber("5551234567");
        settle(1);
        screen->setCallContextNumber("5551234567");
        QTest::qWait(300);
        QCOMPARE(contactSearches(standIn).size(), 1);
    }

    void lateAnswerLeavesNewCallAlone()
    {
        QVERIFY(standIn.setFault("primary", kContactsPort, "delay", 0, {}, 1500));
        screen->setCallContextNumber("5551234567");
        // The delay must already apply to the first search when it is lifted; the second number is
        // then answered ahead of it.
        QTRY_COMPARE_WITH_TIMEOUT(int(contactSearches(standIn).size()), 1, 20000);
        QVERIFY(standIn.setFault("primary", kContactsPort, "none"));
        screen->setCallContextNumber("5559990000");
        QTRY_VERIFY_WITH_TIMEOUT(screen->contextNoMatchLabel()->isVisible(), 20000);
        // Long enough for the delayed answer to arrive. It carries a contact with a handle, so a
        // wrong update would change the title and hide the "no match" label.
        QTest::qWait(2000);
        QCOMPARE(screen->contextTitle()->text(), QString("(555) 999-0000"));
        QVERIFY(screen->contextNoMatchLabel()->isVisible());
        QVERIFY(!screen->openContactButton()->isEnabled());
        QCOMPARE(screen->callContextHandle(), QString());
    }

    void buttons()
    {
        QSignalSpy video(screen, &KTPhoneViewController::didRequestVideoWithHandle);
        QSignalSpy contact(screen, &KTPhoneViewController::didRequestOpenContact);
        QSignalSpy byNumber(screen, &KTPhoneViewController::didRequestOpenContactForNumber);
        QSignalSpy note(screen, &KTPhoneViewController::didRequestAddNoteForNumber);
        screen->setCallContextNumber("5551234567");
        settle(1);
        screen->switchToVideoButton()->click();
        screen->openContactButton()->click();
        screen->addNoteButton()->click();
        QCOMPARE(video.first().first().toString(), QString("carol"));
        QCOMPARE(contact.size(), 1);
        QCOMPARE(contact.first().first().value<Contact>().firstname, QString("Carol"));
        QCOMPARE(note.first().first().toString(), QString("5551234567"));

        // No contact: "Open in Contacts" is off; the note still works.
        screen->setCallContextNumber("5559990000");
        // One search from the first number plus one from this.
        settle(2);
        // click() on a disabled button emits nothing, so the contact count stays at 1, and no
        // request by number takes its place.
        screen->openContactButton()->click();
        QCOMPARE(contact.size(), 1);
        QCOMPARE(byNumber.size(), 0);
        screen->addNoteButton()->click();
        QCOMPARE(note.last().first().toString(), QString("5559990000"));
    }
};

QTEST_MAIN(tst_PhoneContext)
#include "tst_phonecontext.moc"
