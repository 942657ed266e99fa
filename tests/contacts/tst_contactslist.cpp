#include "KTContactsScreenFixture.h"
#include "KTFinishedReplies.h"
#include "KTHttp.h"
#include "KTLogCapture.h"
#include "KTNotificationCenter.h"

#include <QSignalSpy>
#include <QSplitter>

using namespace KTContactsScreen;

namespace {
// Three contacts with three different family initials, so a full load gives six rows: [L] Ann Lee,
// [O] Cy Ode, [P] Bo Park. The tests that wait for a count of 6 depend on this, so adding a
// contact here changes them too.
QJsonArray book()
{
    return QJsonDocument::fromJson(J("["
                                     "{'uuid':'c-ann','firstname':'Ann','lastname':'Lee','mobile_phone':'+1 (555) 010-2030'},"
                                     "{'uuid':'c-bo','firstname':'Bo','lastname':'Park','organization':'Northwind',"
                                     " 'mobile_phone':'5551234567'},"
                                     "{'uuid':'c-cy','firstname':'Cy','lastname':'Ode','mobile_phone':'5550107777'}"
                                     "]"))
        .array();
}
} // namespace

class tst_ContactsList : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    ContactsViewController *screen = nullptr;

    // Types through key events rather than setText(), so the field reacts as it does to a user.
    // presentContactShowsItAlone() checks the opposite case, where text set by the program starts
    // no search.
    void typeSearch(const QString &text)
    {
        QLineEdit *f = TA::searchField(screen);
        f->setFocus();
        QTest::keyClicks(f, text);
    }
    void clearSearchByHand()
    {
        QLineEdit *f = TA::searchField(screen);
        f->setFocus();
        // The cursor must be at the end with nothing marked: Backspace deletes to the left, so
        // from position 0 the loop below would never empty the field.
        f->end(false);
        while (!f->text().isEmpty())
            QTest::keyClick(f, Qt::Key_Backspace);
    }
    // Reduces the server's record to contact loads and searches, cut to start at "/contacts", so
    // the HTTP verb is gone and a request body, if there is one, stays. Requests for other things,
    // such as the groups prefetch, are left out.
    QStringList searches()
    {
        QStringList out;
        // && binds tighter than ||, so a line counts if it holds "/search/" with whatever verb, or
        // if it is a GET that mentions "/contacts".
        for (const QString &l : wire(standIn))
            if (l.contains("/search/") || l.startsWith("GET ") && l.contains("/contacts"))
                out << l.mid(l.indexOf("/contacts"));
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        // The service's real time-outs (5 s primary): the delays below stay under them.
        ContactsViewController::setTimeScale(0.2);
    }

    void init()
    {
        QVERIFY(standIn.reset());
        QVERIFY(seed(standIn, book()));
        signIn();
        // ContactManager is a single instance that outlives the screen, so groups cached by one
        // test would otherwise carry over into the next.
        ContactManager::instance()->clearCachedGroups();
        screen = new ContactsViewController;
        screen->resize(800, 600);
        screen->show();
    }

    void cleanup()
    {
        cancelPendingAnswers();
        delete screen;
        // Leaves no dangling pointer behind; deleting a null pointer on a later pass does nothing.
        screen = nullptr;
    }

    void orderAndSections_data()
    {
        QTest::addColumn<QByteArray>("contacts");
        QTest::addColumn<QStringList>("titles");
        // Zed Adams comes before John Smith although J sorts before Z, because the family name
        // gives both the section and the order.
        QTest::newRow("family name decides")
            << J("[{'uuid':'1','firstname':'John','lastname':'Smith'},{'uuid':'2','firstname':'Zed','lastname':'Adams'}]")
            << QStringList{"[A]", "Zed Adams", "[S]", "John Smith"};
        // A contact without a family name is filed by what it has: Mia by her first name,
        // Northwind by its organisation.
        QTest::newRow("organisation only")
            << J("[{'uuid':'1','organization':'Northwind'},{'uuid':'2','firstname':'Mia'}]")
            << QStringList{"[M]", "Mia", "[N]", "Northwind"};
        // Titles that don't begin with a letter share the # section, which comes first. Inside it
        // the contact with no name at all leads and is shown as "Unknown", then "(x)", then "3M",
        // as '(' sorts before '3'.
        QTest::newRow("digits and nothing under #")
            << J("[{'uuid':'1','firstname':'Al','lastname':'Bee'},{'uuid':'2','organization':'3M'},{'uuid':'3'},"
                 "{'uuid':'4','lastname':'(x)'}]")
            << QStringList{"[#]", "Unknown", "(x)", "3M", "[B]", "Al Bee"};
        // A plain comparison of character codes would put "adams" after "Baker", since 'a' is 97
        // and 'B' is 66; the expected order shows that case is ignored.
        QTest::newRow("lower case files under upper case")
            << J("[{'uuid':'1','firstname':'John','lastname':'adams'},{'uuid':'2','lastname':'Baker'}]")
            << QStringList{"[A]", "John adams", "[B]", "Baker"};
        QTest::newRow("accented letter is a section of its own")
            << J("[{'uuid':'1','lastname':'\\u00c9lan'},{'uuid':'2','lastname':'Ebert'}]")
            << QStringList{"[E]", "Ebert", QString::fromUtf8("[\xc3\x89]"), QString::fromUtf8("\xc3\x89lan")};
        // With no contacts there are no section rows either, so the list is completely empty.
        QTest::newRow("empty book") << J("[]") << QStringList{};
    }
    void orderAndSections()
    {
        QFETCH(QByteArray, contacts);
        QFETCH(QStringList, titles);
        // The expected titles contain nobody from book(), so this seeding has to replace the
        // contacts that init() put in.
        QVERIFY(seed(standIn, QJsonDocument::fromJson(contacts).array()));
        screen->loadContacts();
        // The busy sign must be up as soon as loadContacts() returns, before the event loop runs
        // again. Its disappearance then marks the end of the load.
        QVERIFY(TA::busy(screen)->isVisible());
        QTRY_VERIFY(!TA::busy(screen)->isVisible());
        QCOMPARE(listTitles(screen), titles);
        // Section rows cannot be selected.
        for (int i = 0; i < TA::list(screen)->count(); ++i)
            if (TA::list(screen)->item(i)->data(ContactListRole::IsHeader).toBool())
                QVERIFY(!(TA::list(screen)->item(i)->flags() & Qt::ItemIsSelectable));
    }

    void typingSearchesOnceAfterThePause()
    {
        screen->loadContacts();
        QTRY_COMPARE(TA::list(screen)->count(), 6);
        // The reset wipes the recorded requests, so the load above isn't counted among the
        // searches. The contacts have to be seeded again after it.
        standIn.reset();
        QVERIFY(seed(standIn, book()));
        typeSearch("Lee");
        QTRY_COMPARE(listTitles(screen), (QStringList{"[L]", "Ann Lee"}));
        // The list is already right here; the wait gives a surplus request time to show up. Three
        // keystrokes must lead to one search for "Lee", with none for "L" or "Le".
        QTest::qWait(200);
        QCOMPARE(searches(), QStringList{"/contacts/search/nameandorg {\"searchString\":\"Lee\"}"});
    }

    void queryKinds_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QStringList>("titles");
        // Digits and phone punctuation alone make a number query: "(555) 123-4567" is stripped to
        // 5551234567 and sent to the mobile search, where it finds Bo.
        QTest::newRow("bracketed number") << "(555) 123-4567"
                                          << "/contacts/search/mobile/like {\"mobile_phone\":\"5551234567\"}"
                                          << QStringList{"[P]", "Bo Park"};
        // Stripping a lone plus would leave no digits to look for, so it goes to the name search
        // as typed.
        QTest::newRow("plus alone is a query") << "+" << "/contacts/search/nameandorg {\"searchString\":\"+\"}"
                                               << QStringList{};
        // One letter is enough to make the text a name query, and then its digits and spaces are
        // left as they are.
        QTest::newRow("letters go unchanged") << "a 555" << "/contacts/search/nameandorg {\"searchString\":\"a 555\"}"
                                              << QStringList{};
    }
    void queryKinds()
    {
        QFETCH(QString, typed);
        QFETCH(QString, request);
        QFETCH(QStringList, titles);
        screen->loadContacts();
        QTRY_COMPARE(TA::list(screen)->count(), 6);
        standIn.reset();
        QVERIFY(seed(standIn, book()));
        typeSearch(typed);
        QTRY_COMPARE(searches(), QStringList{request});
        // Where no titles are expected this still proves something: the list held six rows before,
        // so it gets empty only once the answer has been applied.
        QTRY_COMPARE(listTitles(screen), titles);
    }

    void onlyTheLastSearchIsShown()
    {
        screen->loadContacts();
        QTRY_COMPARE(TA::list(screen)->count(), 6);
        // The hold catches the answer to the "Park" search, so that it can be delivered after the
        // newer one for "Lee".
        QVERIFY(standIn.holdAt("primary", kPort, "park"));
        KTFinishedReplies finished(KTHttp::networkManager());
        typeSearch("Park");
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("park"), 1, 20000);
        QCOMPARE(searches().size(), 2); // the load and the held search
        clearSearchByHand();
        typeSearch("Lee");
        QTRY_COMPARE(listTitles(screen), (QStringList{"[L]", "Ann Lee"}));
        // The answer for "Park" arrives now.
        const int done = finished.total();
        // The reply count was read just before this release, so a rise of one means the held reply
        // has finished. Without that wait the last comparison could pass simply because the old
        // answer hadn't arrived yet.
        QVERIFY(standIn.release("park"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.total(), done + 1, 20000);
        QCOMPARE(listTitles(screen), (QStringList{"[L]", "Ann Lee"}));
    }

    void emptiedFieldGivesWayToALaterQuery()
    {
        screen->loadContacts();
        QTRY_COMPARE(TA::list(screen)->count(), 6);
        typeSearch("Lee");
        QTRY_COMPARE(listTitles(screen), (QStringList{"[L]", "Ann Lee"}));
        // The groups prefetch and the full load both answer late.
        QVERIFY(standIn.holdAt("primary", kPort, "late-load", 2));
        KTFinishedReplies finished(KTHttp::networkManager());
        // Two requests get held below, but searches() grows by one, because the groups prefetch is
        // not a contact request.
        const int before = int(searches().size());
        clearSearchByHand();
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-load"), 2, 20000);
        QCOMPARE(searches().size(), before + 1); // the full load, held
        QVERIFY(searches().last().startsWith("/contacts"));
        // Both holds are taken by now, so this search is answered at once and overtakes the full
        // load.
        typeSearch("Park");
        QTRY_COMPARE(listTitles(screen), (QStringList{"[P]", "Bo Park"}));
        // Both late answers arrive now.
        const int done = finished.total();
        QVERIFY(standIn.release("late-load"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.total(), done + 2, 20000);
        QCOMPARE(listTitles(screen), (QStringList{"[P]", "Bo Park"}));
        // Emptying it by hand with nothing typed after shows everyone again.
        clearSearchByHand();
        QTRY_COMPARE(TA::list(screen)->count(), 6);
    }

    void reloadKeepsTheSelectionWithoutRebuildingTheCard()
    {
        screen->loadContacts();
        QTRY_COMPARE(TA::list(screen)->count(), 6);
        QVERIFY(selectRow(screen, "Bo Park"));
        QTRY_VERIFY(TA::cardContent(screen));
        // A QPointer turns null when its widget is deleted, so a card that was rebuilt during the
        // reload can't compare equal to the old one by a reused address.
        QPointer<QWidget> card = TA::cardContent(screen);
        screen->loadContacts();
        QTRY_VERIFY(!TA::busy(screen)->isVisible());
        QCOMPARE(TA::list(screen)->currentItem()->data(ContactListRole::Title).toString(), "Bo Park");
        // Gives work that is queued for the event loop, such as a deferred deletion, time to run
        // before the card is compared.
        QTest::qWait(50);
        QCOMPARE(TA::cardContent(screen), card.data());
    }

    // The title shown before the answer is the name, or the number if the name is empty. Without a
    // match, the name is split at its first space: "Mary Ann Smith" gives "Mary" and "Ann Smith",
    // and "Mary  Smith" keeps its second space in " Smith". The number goes into the form as
    // typed, with its dash.
    void numberLookup_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("titleBefore");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("form"); // first, last, mobile of the new contact
        QTest::newRow("match") << "+1 (555) 010-2030" << "" << "+1 (555) 010-2030" << true << QStringList{};
        QTest::newRow("no match, three words") << "555-0199" << "Mary Ann Smith" << "Mary Ann Smith" << false
                                               << QStringList{"Mary", "Ann Smith", "555-0199"};
        QTest::newRow("no match, one word") << "5550199" << "Mary" << "Mary" << false
                                            << QStringList{"Mary", "", "5550199"};
        QTest::newRow("no match, double space kept") << "5550199" << "Mary  Smith" << "Mary  Smith" << false
                                                     << QStringList{"Mary", " Smith", "5550199"};
    }
    void numberLookup()
    {
        QFETCH(QString, number);
        QFETCH(QString, name);
        QFETCH(QString, titleBefore);
        QFETCH(bool, found);
        QFETCH(QStringList, form);
        QStringList titles;
        KTNotificationCenter::instance()->addObserver(
            KTSurfaceTitleDidChange, screen, [&titles, this](const KTNotification &) { titles << screen->surfaceTitle(); },
            screen);
        screen->searchForPhoneNumber(number, name);
        // Checked without waiting: the provisional title has to be there before the server has
        // answered.
        QCOMPARE(screen->surfaceTitle(), titleBefore);
        if (found) {
            QTRY_VERIFY(TA::card(screen)->isVisible());
            QCOMPARE(TA::searchField(screen)->text(), number);
            QCOMPARE(listTitles(screen), (QStringList{"[L]", "Ann Lee"}));
            QCOMPARE(screen->surfaceTitle(), "Ann Lee");
            QCOMPARE(TA::toolbarLabel(screen)->text(), "Ann Lee");
            QCOMPARE(titles.last(), "Ann Lee");
            // The field keeps the number as it was given, while the request carries digits alone:
            // "+1 (555) 010-2030" becomes 15550102030, country code included.
            QVERIFY(searches().contains("/contacts/search/mobile/like {\"mobile_phone\":\"15550102030\"}"));
        } else {
            QTRY_VERIFY(TA::editor(screen)->isVisible());
            QVERIFY(TA::isCreating(screen));
            // The form list is filled just for the rows without a match, so it may be indexed in
            // this branch but not in the one above.
            QCOMPARE(field(screen, "First Name")->text(), form.at(0));
            QCOMPARE(field(screen, "Last Name")->text(), form.at(1));
            QCOMPARE(field(screen, "Mobile")->text(), form.at(2));
            QVERIFY(labelTexts(TA::form(screen)).contains("New Contact"));
        }
    }

    void nameLookupWithoutMatchOpensANewContact()
    {
        screen->searchForContactByName("Nobody Here");
        QTRY_VERIFY(TA::editor(screen)->isVisible());
        QCOMPARE(field(screen, "First Name")->text(), "Nobody");
        QCOMPARE(field(screen, "Last Name")->text(), "Here");
        QCOMPARE(field(screen, "Mobile")->text(), "");
    }

    void emptyLookupSearchesNothing()
    {
        QSignalSpy titleSpy(KTNotificationCenter::instance(), &KTNotificationCenter::posted);
        screen->searchForPhoneNumber("", "");
        QCOMPARE(screen->surfaceTitle(), "Contacts");
        // The spy sees notifications of whatever name, hence a lower bound and not an exact count.
        QVERIFY(titleSpy.size() >= 1);
        QTest::qWait(100);
        // Compares the whole record, not just searches(), so a request of another kind would fail
        // the test as well.
        QCOMPARE(wire(standIn), QStringList());
    }

    // Clearing the selection is announced even on a new screen, with two empty strings. Setting
    // the same contact twice is announced once, so the count stays at 2. A contact with just an
    // organisation gives "Acme" in the signal but leaves the surface title at "Contacts".
    void currentContactSignals()
    {
        QSignalSpy spy(screen, &ContactsViewController::didChangeSelectedContactUUID);
        screen->setCurrentContact(std::nullopt);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.last(), (QVariantList{QString(), QString()}));
        Contact c;
        c.uuid = "u1";
        c.organization = "Acme";
        screen->setCurrentContact(c);
        QCOMPARE(spy.last(), (QVariantList{"u1", "Acme"}));
        QCOMPARE(screen->surfaceTitle(), "Contacts"); // organisation only
        screen->setCurrentContact(c);
        QCOMPARE(spy.size(), 2);
    }

    void compactMode()
    {
        KTLogCapture log;
        // The mode is off from the start, so switching it off again must log nothing; a line is
        // written on a real change.
        screen->setCompactTileMode(false);
        QVERIFY(!log.containsPart("Compact tile mode"));
        screen->setCompactTileMode(true);
        QVERIFY(!TA::listPane(screen)->isVisible());
        QVERIFY(log.contains("[ContactsViewController] Compact tile mode ON"));
        screen->setCompactTileMode(false);
        QVERIFY(TA::listPane(screen)->isVisible());
        // Leaving compact mode must bring the list pane back at a width of 280, not merely make it
        // visible.
        QCOMPARE(TA::splitter(screen)->sizes().first(), 280);
        QVERIFY(log.contains("[ContactsViewController] Compact tile mode OFF"));
        QVERIFY(screen->prefersOwnHeader());
    }

    void presentContactShowsItAlone()
    {
        // Index 1 is Bo Park. The contact is handed over directly with no load before it, so what
        // the screen shows comes from this object and not from the server.
        Contact c = Contact::fromVariantMap(book().at(1).toObject().toVariantMap());
        screen->presentContact(c);
        QCOMPARE(TA::searchField(screen)->text(), "Bo Park");
        QCOMPARE(listTitles(screen), (QStringList{"[P]", "Bo Park"}));
        QVERIFY(TA::card(screen)->isVisible());
        QCOMPARE(screen->surfaceTitle(), "Bo Park");
        QTest::qWait(100);
        QCOMPARE(searches(), QStringList()); // setting the field searches nothing
    }

    void windowFrameRoundTrip()
    {
        QWidget window;
        window.setGeometry(100, 120, 640, 480);
        QVERIFY(!ContactsViewController::restoreWindowFrame(&window));
        // saveWindowFrame() works on the window that holds the screen, so the screen is made a
        // child of one with a known size.
        screen->setParent(&window);
        screen->saveWindowFrame();
        QWidget other;
        QVERIFY(ContactsViewController::restoreWindowFrame(&other));
        QCOMPARE(other.size(), QSize(640, 480));
        // A QWidget deletes its children, so the screen must be detached before the local window
        // goes out of scope; cleanup() deletes it afterwards.
        screen->setParent(nullptr);
    }
};

// The tests use widgets, so the generated main() creates a QApplication. The moc output is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_ContactsList)
#include "tst_contactslist.moc"
