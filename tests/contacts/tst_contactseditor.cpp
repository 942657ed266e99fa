#include "KTContactsScreenFixture.h"
#include "KTLogCapture.h"

#include <QSignalSpy>

using namespace KTContactsScreen;

namespace {
// Ann has one group and no further numbers, so tests can add to or empty both. Bo has six further
// numbers, two more than the editor shows.
QJsonArray book()
{
    return QJsonDocument::fromJson(J("["
                                     "{'uuid':'c-ann','firstname':'Ann','lastname':'Lee','mobile_phone':'5550102030',"
                                     " 'city':'Portland','zip':'97201','groups':['g1'],'version':3},"
                                     "{'uuid':'c-bo','firstname':'Bo','lastname':'Park','mobile_phone':'5551234567',"
                                     " 'phone_numbers':['5550000001','5550000002','5550000003','5550000004','5550000005',"
                                     "  '5550000006']}"
                                     "]"))
        .array();
}

// The third name holds markup and an ampersand, and sorts before "work" although it is listed
// after it, so menu checks cover both escaping and order.
QJsonArray groups()
{
    return QJsonDocument::fromJson(J("[{'uuid':'g1','name':'Friends'},{'uuid':'g2','name':'work'},"
                                     "{'uuid':'g3','name':'<b>VIP</b> & Co'}]"))
        .array();
}

// A value that is missing or no array gives an empty list, just like an empty array. Where that
// difference counts, the caller has to test for the key itself.
QStringList stringsOf(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &e : v.toArray())
        out << e.toString();
    return out;
}
} // namespace

class tst_ContactsEditor : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Has no parent, so the tests own it. A test that deletes it early must set it to nullptr, or
    // cleanup() would delete it twice.
    ContactsViewController *screen = nullptr;

    QStringList puts()
    {
        QStringList out;
        for (const QString &l : writes(standIn))
            if (l.startsWith("PUT "))
                out << l;
        return out;
    }

    // Loads the list, shows the contact's card and opens its editor.
    void editContact(const QString &name)
    {
        // The load is asynchronous; a row can only be selected once the list has been filled.
        screen->loadContacts();
        QTRY_VERIFY(TA::list(screen)->count() > 0);
        QVERIFY(selectRow(screen, name));
        QTRY_VERIFY(TA::card(screen)->isVisible());
        TA::editButton(screen)->click();
        QVERIFY(TA::isEditing(screen));
        QVERIFY(!TA::isCreating(screen));
        QTest::qWait(50);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        // The service's real time-outs (5 s primary): the delays below stay under them.
        ContactsViewController::setTimeScale(0.2);
    }

    // The manager is a single instance that outlives the screen, so groups cached by one test
    // would still be there in the next; hence the clearing. The book is seeded before the screen
    // exists, so the screen cannot see an earlier test's data.
    void init()
    {
        QVERIFY(standIn.reset());
        QVERIFY(seed(standIn, book(), groups()));
        signIn();
        ContactManager::instance()->clearCachedGroups();
        screen = new ContactsViewController;
        screen->resize(800, 700);
        // The tests ask isVisible(), which is false for every child widget as long as its window
        // is not shown.
        screen->show();
    }

    void cleanup()
    {
        // A test may arm an answer that no box ever uses, as create() does for a name that is
        // accepted. It must not answer a box of the next test.
        cancelPendingAnswers();
        delete screen;
        screen = nullptr;
    }

    // The length of `expected` is the exact number of PUTs. "city=Salem;zip=97209" asks for both
    // fields in one PUT, while two list entries ask for two PUTs. "groups=" asks for a groups key
    // with an empty list.
    void autoSave_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expected"); // per PUT: the fields it must carry, "key=value;..."
        QTest::addColumn<QString>("status");        // the status line at the end ("" when hidden or none)
        QTest::newRow("change and change back") << "back" << QStringList{} << "";
        QTest::newRow("leave a changed field") << "leave" << QStringList{"city=Salem"} << "Saved";
        QTest::newRow("notes after the pause") << "notes" << QStringList{"note=abc"} << "Saved";
        QTest::newRow("edit during a delayed save")
            << "during" << QStringList{"city=Salem;zip=97209", "city=Salem;zip=97301"} << "Saved";
        QTest::newRow("edit then add phone") << "addphone" << QStringList{"city=Salem"} << "Saved";
        QTest::newRow("add a group") << "addgroup" << QStringList{"groups=g1,g2"} << "Saved";
        QTest::newRow("remove the last group") << "removegroup" << QStringList{"groups="} << "Saved";
        // The refused PUT is counted too, therefore two entries with the same city.
        QTest::newRow("failed save is sent again")
            << "retry" << QStringList{"city=Salem", "city=Salem"} << "Saved";
    }
    void autoSave()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, expected);
        QFETCH(QString, status);
        editContact("Ann Lee");
        // The status line exists only while an existing contact is edited; create() checks that a
        // new one has none.
        QVERIFY(TA::saveStatus(screen));
        QLineEdit *city = field(screen, "City");
        QLineEdit *zip = field(screen, "Zip");
        if (action == "back") {
            // The text goes from "Portland" to "Portlandx" and back. The signal is then emitted by
            // hand, so a save is considered, and it must find the value equal to the stored one
            // and send nothing.
            city->setFocus();
            QTest::keyClicks(city, "x");
            QTest::keyClick(city, Qt::Key_Backspace);
            Q_EMIT city->editingFinished();
        } else if (action == "leave") {
            typeAndLeave(city, "Salem");
        } else if (action == "notes") {
            // The pause at its real length here, so that 150 ms stay under it on a loaded machine.
            TA::autoSaveTimer(screen)->setInterval(1500);
            QTest::keyClicks(TA::notes(screen), "abc");
            QTest::qWait(150); // under the pause: nothing yet
            // The running timer shows that the typing was noticed and that the save is only
            // waiting.
            QVERIFY(TA::autoSaveTimer(screen)->isActive());
            QCOMPARE(puts().size(), 0);
        } else if (action == "during") {
            // Holding the first save keeps it running for as long as the test needs to type a
            // second change.
            QVERIFY(standIn.holdAt("primary", kPort, "first-save"));
            // setText() does not emit editingFinished, so the city waits until the zip field is
            // left. The first PUT then carries both fields.
            city->setText("Salem");
            typeAndLeave(zip, "97209");
            // Wait until the request has arrived at the gate; only then do the count and the
            // "Saving..." text below describe a running save.
            QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("first-save"), 1, 20000);
            QCOMPARE(puts().size(), 1);
            QCOMPARE(TA::saveStatus(screen)->text(), "Saving...");
            // Typed while the save runs, without leaving the field; then the save is answered.
            zip->setFocus();
            zip->selectAll();
            // The selected 97209 is replaced by 97301. Since the field is not left, the second PUT
            // has to come without an editingFinished from it.
            QTest::keyClicks(zip, "97301");
            QVERIFY(standIn.release("first-save"));
        } else if (action == "addphone") {
            city->setFocus();
            city->selectAll();
            QTest::keyClicks(city, "Salem");
            // click() does not move the focus, so adding the row itself has to get the typed city
            // sent. The new row is blank and must not cost a second PUT.
            buttonIn(TA::form(screen), "+ Add Phone")->click();
            QCOMPARE(TA::extraPhones(screen).size(), 1);
            QCOMPARE(TA::extraPhones(screen).first()->text(), "");
        } else if (action == "addgroup") {
            screen->loadContacts(); // fills the group cache
            QTRY_VERIFY(!ContactManager::instance()->cachedGroupMap().isEmpty());
            auto menu = answerNextMenu("work");
            buttonIn(TA::form(screen), "+ Add Group")->click();
            // Ann's own group g1 is not offered. The ampersand is doubled because a single one in
            // a Qt menu text marks the shortcut letter.
            QCOMPARE(*menu, (QStringList{"<b>VIP</b> && Co", "work"}));
            QCOMPARE(TA::editGroups(screen), (QStringList{"g1", "g2"}));
        } else if (action == "removegroup") {
            QToolButton *cross = nullptr;
            // Ann has one group, so the button found belongs to it, and clicking it leaves her
            // with none.
            for (QToolButton *b : TA::form(screen)->findChildren<QToolButton *>())
                if (b->text() == QStringLiteral("×"))
                    cross = b;
            QVERIFY(cross);
            cross->click();
            QCOMPARE(TA::editGroups(screen), QStringList());
        } else if (action == "retry") {
            // The last two arguments are the delay and the number of requests affected: only the
            // first save gets the 500, the next one is served normally.
            QVERIFY(setFault(standIn, "primary", "respond", 500, "{}", 0, 1));
            typeAndLeave(city, "Salem");
            QTRY_COMPARE(TA::saveStatus(screen)->text(), "Save failed");
            QCOMPARE(stored(standIn, "c-ann")["city"].toString(), "Portland");
            // Email itself was not changed. Leaving any field is enough to send the city again, as
            // it is still unsaved after the failure.
            Q_EMIT field(screen, "Email")->editingFinished();
        }
        // First wait for the expected number, then look again after 200 ms to catch a PUT too
        // many. Where none is expected the first check passes at once, and the second one does the
        // work.
        QTRY_COMPARE(puts().size(), expected.size());
        QTest::qWait(200);
        QCOMPARE(puts().size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const QJsonObject body = bodyOf(puts().at(i));
            // The space after c-ann ends the URL, so a longer uuid with the same beginning would
            // not match.
            QVERIFY2(puts().at(i).startsWith("PUT /api/" + kAccount + "/contacts/c-ann "), qPrintable(puts().at(i)));
            for (const QString &pair : expected.at(i).split(';')) {
                // The value is all that follows the first '=', so "groups=" gives an empty value.
                const QString key = pair.section('=', 0, 0), value = pair.section('=', 1);
                if (key == "groups") {
                    // Without this check a PUT lacking the key would pass as one that empties the
                    // groups, since both read as an empty list.
                    QVERIFY2(body.contains("groups"), qPrintable(puts().at(i)));
                    QCOMPARE(stringsOf(body["groups"]).join(','), value);
                } else {
                    QCOMPARE(body[key].toString(), value);
                }
            }
            // Holds for each PUT, but matters most after "+ Add Phone", when a blank row is open.
            QVERIFY(!stringsOf(body["phone_numbers"]).contains(QString()));
        }
        if (!expected.isEmpty()) {
            QTRY_COMPARE(TA::saveStatus(screen)->text(), status);
            // With the time scale of 0.2 the line hides after about 0.6 s, well within the 5 s
            // that QTRY_VERIFY waits.
            QTRY_VERIFY(!TA::saveStatus(screen)->isVisible()); // the scaled 3 s
        }
        QVERIFY(TA::isEditing(screen));
    }

    void leavingTheEditorSendsFirst_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("notes, then another row") << "row";
        QTest::newRow("notes, then the add button") << "add";
        QTest::newRow("notes, then a lookup") << "present";
    }
    // Typed notes wait for the pause timer. Leaving the contact earlier must send them at once,
    // for Ann and not for the contact that comes next, and the timer must not send them again.
    void leavingTheEditorSendsFirst()
    {
        QFETCH(QString, way);
        editContact("Ann Lee");
        QTest::keyClicks(TA::notes(screen), "call back");
        if (way == "row") {
            QVERIFY(selectRow(screen, "Bo Park"));
            QCOMPARE(TA::current(screen)->uuid, "c-bo");
        } else if (way == "add") {
            TA::addButton(screen)->click();
            QVERIFY(TA::isCreating(screen));
        } else {
            // A contact built by hand with a few fields only; it is shown without being picked
            // from the list.
            Contact bo;
            bo.uuid = "c-bo";
            bo.firstname = "Bo";
            screen->presentContact(bo);
        }
        // The add button opens the editor again for a new contact, so there the editor may be
        // open, but only in create mode.
        QVERIFY(!TA::isEditing(screen) || TA::isCreating(screen));
        QTRY_COMPARE(puts().size(), 1);
        QCOMPARE(bodyOf(puts().first())["note"].toString(), "call back");
        QVERIFY(puts().first().contains("/contacts/c-ann "));
        QTRY_COMPARE(stored(standIn, "c-ann")["note"].toString(), "call back");
        QTest::qWait(500); // the notes pause has passed: nothing more goes out
        QCOMPARE(puts().size(), 1);
        // The answer to Ann's save arrives after she was left and must not make her the current
        // contact again.
        QVERIFY(!TA::current(screen) || TA::current(screen)->uuid != "c-ann");
    }

    // The field is neither left nor confirmed, so deleting the screen is the only thing that can
    // send the city. The request has to outlive the screen that started it.
    void closingTheScreenSendsWhatIsUnsaved()
    {
        editContact("Ann Lee");
        field(screen, "City")->setText("Salem");
        delete screen;
        screen = nullptr;
        QTRY_COMPARE(stored(standIn, "c-ann")["city"].toString(), "Salem");
        QCOMPARE(puts().size(), 1);
    }

    // The refusal arrives when Bo is already shown. The box therefore has to name Ann, and closing
    // it must not lead back to her.
    void failedSaveAfterLeavingIsShown()
    {
        editContact("Ann Lee");
        QVERIFY(setFault(standIn, "primary", "respond", 500, "{}", 0, 1));
        field(screen, "City")->setText("Salem");
        auto box = answerNextBox("OK");
        QVERIFY(selectRow(screen, "Bo Park"));
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->title, "Failed to save contact");
        QVERIFY2(box->text.contains("Ann Lee") && box->text.contains("HTTP"), qPrintable(box->text));
        QCOMPARE(TA::current(screen)->uuid, "c-bo");
    }

    // Done during a running save must neither drop the newer zip nor overtake the first PUT. It
    // waits for the answer, sends the rest, and only then shows the card.
    void doneWaitsForRunningSave()
    {
        editContact("Ann Lee");
        QVERIFY(standIn.holdAt("primary", kPort, "first-save"));
        typeAndLeave(field(screen, "City"), "Salem");
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("first-save"), 1, 20000);
        QCOMPARE(puts().size(), 1);
        field(screen, "Zip")->setText("97301");
        buttonIn(TA::form(screen), "Done")->click();
        QVERIFY(TA::editor(screen)->isVisible()); // waiting for the answer
        QVERIFY(TA::busy(screen)->isVisible());
        buttonIn(TA::form(screen), "Done")->click(); // ignored while it waits
        QVERIFY(standIn.release("first-save"));
        QTRY_VERIFY(TA::card(screen)->isVisible());
        // One PUT from leaving the city and one from Done. The second click on Done has added
        // none.
        QCOMPARE(puts().size(), 2);
        QCOMPARE(bodyOf(puts().at(0))["city"].toString(), "Salem");
        // The zip was typed after this PUT had gone out, so it still carries the seeded value.
        QCOMPARE(bodyOf(puts().at(0))["zip"].toString(), "97201");
        QCOMPARE(bodyOf(puts().at(1))["zip"].toString(), "97301");
        QCOMPARE(stored(standIn, "c-ann")["zip"].toString(), "97301");
        QVERIFY(labelTexts(TA::cardContent(screen)).contains("Salem 97301"));
    }

    void doneRefusedKeepsTheEditor()
    {
        editContact("Ann Lee");
        QVERIFY(setFault(standIn, "primary", "respond", 500, "<p>down</p>", 0, 1));
        field(screen, "City")->setText("Salem");
        auto box = answerNextBox("OK");
        buttonIn(TA::form(screen), "Done")->click();
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->title, "Failed to save contact");
        // The service's answer contains markup; as plain text it is shown literally instead of
        // being rendered.
        QCOMPARE(box->format, Qt::PlainText);
        QVERIFY(TA::isEditing(screen));
        QCOMPARE(field(screen, "City")->text(), "Salem");
        // The editor must be usable again after the refusal, or the second Done could not be
        // clicked.
        QVERIFY(!TA::busy(screen)->isVisible());
        // Done again, now accepted, leaves with what was typed.
        buttonIn(TA::form(screen), "Done")->click();
        QTRY_VERIFY(TA::card(screen)->isVisible());
        QCOMPARE(stored(standIn, "c-ann")["city"].toString(), "Salem");
    }

    void doneWithoutChangesSendsNothing()
    {
        editContact("Ann Lee");
        buttonIn(TA::form(screen), "Done")->click();
        // Checked without waiting: with nothing to send there is no answer to wait for, and the
        // card appears within the click.
        QVERIFY(TA::card(screen)->isVisible());
        QTest::qWait(200);
        QCOMPARE(puts(), QStringList());
    }

    // The editor has four fields for further numbers and Bo has six. Changing the first must send
    // all six in their order, including the two that have no field.
    void numbersBeyondTheFourthAreKept()
    {
        editContact("Bo Park");
        const QList<QLineEdit *> phones = TA::extraPhones(screen);
        QCOMPARE(phones.size(), 4);
        QCOMPARE(phones.at(3)->placeholderText(), "Phone 5");
        // With the fourth field in use the button is gone, so no fifth one can be added.
        QVERIFY(!buttonIn(TA::form(screen), "+ Add Phone"));
        typeAndLeave(phones.at(0), "5550000009");
        QTRY_COMPARE(puts().size(), 1);
        QCOMPARE(stringsOf(bodyOf(puts().first())["phone_numbers"]),
                 (QStringList{"5550000009", "5550000002", "5550000003", "5550000004", "5550000005", "5550000006"}));
    }

    void headerFollowsTyping()
    {
        editContact("Ann Lee");
        QLabel *title = nullptr;
        // The header label is found by the name it shows, so this has to happen before the name is
        // changed.
        for (QLabel *l : TA::form(screen)->findChildren<QLabel *>())
            if (l->text() == "Ann Lee")
                title = l;
        QVERIFY(title);
        // The header follows each setText() at once. It falls back from "Ann Lee" to "Ann", then
        // to "No Name", and takes the organization when there is no personal name.
        field(screen, "Last Name")->setText("");
        QCOMPARE(title->text(), "Ann");
        field(screen, "First Name")->setText("");
        QCOMPARE(title->text(), "No Name");
        field(screen, "Organization")->setText("Acme");
        QCOMPARE(title->text(), "Acme");
        // Back as it was: closing the screen then has nothing to send into the next test.
        field(screen, "Organization")->setText("");
        field(screen, "First Name")->setText("Ann");
        field(screen, "Last Name")->setText("Lee");
        QCOMPARE(title->text(), "Ann Lee");
    }

    void create_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("status"); // 0: no fault
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning"); // title, or empty
        QTest::addColumn<QString>("text");
        QTest::newRow("missing information") << "" << 0 << QByteArray() << "Missing Information"
                                             << "Please enter at least a first name, last name, or organization.";
        // Three spaces pass the check for a name and are sent as typed, not trimmed.
        QTest::newRow("blanks are a name") << "   " << 0 << QByteArray() << "" << "";
        QTest::newRow("refused with markup") << "Cy" << 400 << QByteArray("<html><b>Bad</b> input</html>")
                                             << "Failed to create contact"
                                             << "HTTP error 400: <html><b>Bad</b> input</html>";
    }
    void create()
    {
        QFETCH(QString, first);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);
        QFETCH(QString, text);
        screen->loadContacts();
        QTRY_VERIFY(TA::list(screen)->count() > 0);
        TA::addButton(screen)->click();
        QVERIFY(TA::isCreating(screen));
        QVERIFY(!TA::saveStatus(screen));
        // A number alone does not count as a name. It also shows, after a warning, that the input
        // was kept.
        field(screen, "Mobile")->setText("5559990000");
        field(screen, "First Name")->setText(first);
        // Set after the list has loaded, as the fault is used up by a single request.
        if (status)
            QVERIFY(setFault(standIn, "primary", "respond", status, body, 0, 1));
        auto box = answerNextBox("OK");
        buttonIn(TA::form(screen), "Done")->click();
        if (!warning.isEmpty()) {
            QTRY_VERIFY(box->seen);
            QCOMPARE(box->title, warning);
            QCOMPARE(box->text, text);
            if (status)
                QCOMPARE(box->format, Qt::PlainText);
            QVERIFY(TA::isCreating(screen));
            QCOMPARE(field(screen, "Mobile")->text(), "5559990000");
            // Missing information is caught before anything is sent; a 400 has cost one request,
            // which is not repeated.
            QCOMPARE(writes(standIn).size(), status ? 1 : 0);
            return;
        }
        QTRY_VERIFY(TA::card(screen)->isVisible());
        QCOMPARE(writes(standIn).size(), 1);
        QCOMPARE(bodyOf(writes(standIn).first())["firstname"].toString(), first);
        // Rows, not contacts: three contacts are stored by now, so the list has other rows between
        // them.
        QTRY_COMPARE(TA::list(screen)->count(), 6); // reloaded with the new contact
    }

    // The answer is delayed by 500 ms, so the second Return falls into the wait and must be
    // ignored. Three stored contacts are the two seeded ones plus one.
    void twoReturnsCreateOnce()
    {
        TA::addButton(screen)->click();
        QVERIFY(setFault(standIn, "primary", "delay", 0, {}, 500, 1));
        QLineEdit *f = field(screen, "First Name");
        f->setText("Dee");
        QTest::keyClick(f, Qt::Key_Return);
        QVERIFY(TA::busy(screen)->isVisible());
        QTest::keyClick(f, Qt::Key_Return);
        QTRY_VERIFY(TA::card(screen)->isVisible());
        QTest::qWait(300);
        QCOMPARE(writes(standIn).size(), 1);
        QCOMPARE(storedContacts(standIn).size(), 3);
    }

    void cancelSendsNothing()
    {
        TA::addButton(screen)->click();
        field(screen, "First Name")->setText("Eve");
        buttonIn(TA::form(screen), "Cancel")->click();
        // No contact was shown before, so Cancel leads to the placeholder and not to a card.
        QVERIFY(TA::placeholder(screen)->isVisible());
        QVERIFY(!TA::current(screen));
        QTest::qWait(100);
        QCOMPARE(writes(standIn), QStringList());
    }

    void groupMenu_data()
    {
        QTest::addColumn<QByteArray>("contactGroups");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("offers the others by name")
            << J("['g1']") << QStringList{"<b>VIP</b> && Co", "work"};
        QTest::newRow("in every group") << J("['g1','g2','g3']") << QStringList{"No more groups available (disabled)"};
    }
    void groupMenu()
    {
        QFETCH(QByteArray, contactGroups);
        QFETCH(QStringList, entries);
        QJsonArray b = book();
        QJsonObject ann = b.at(0).toObject();
        ann["groups"] = QJsonDocument::fromJson(contactGroups).array();
        // at() and toObject() return copies, so the changed contact has to be put back into the
        // array before seeding.
        b[0] = ann;
        QVERIFY(seed(standIn, b, groups()));
        editContact("Ann Lee");
        // An empty cache is filled by asking the service.
        ContactManager::instance()->clearCachedGroups();
        auto menu = answerNextMenu(QString());
        buttonIn(TA::form(screen), "+ Add Group")->click();
        // The menu can open only once the service has sent the groups, hence the waiting
        // comparison.
        QTRY_COMPARE(*menu, entries);
        QTest::qWait(100);
        QCOMPARE(puts(), QStringList());
    }

    // The contact refers to a group the service does not list, so there is no name to show and the
    // uuid appears instead.
    void unknownGroupShowsItsUuid()
    {
        QJsonArray b = book();
        QJsonObject ann = b.at(0).toObject();
        ann["groups"] = QJsonArray{"g-gone"};
        b[0] = ann;
        QVERIFY(seed(standIn, b, groups()));
        editContact("Ann Lee");
        QVERIFY(labelTexts(TA::form(screen)).contains("g-gone"));
    }
};

QTEST_MAIN(tst_ContactsEditor)
#include "tst_contactseditor.moc"
