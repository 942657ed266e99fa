#include "KTDialKey.h"
#include "KTPhoneStandIn.h"
#include "KTPhoneViewController_p.h"
#include "KTPhoneViewController.h"
#include "KTTextLine.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

using namespace KTPhoneStandIn;

namespace {
// Three named entries and a hundred queues numbered 55500 to 55599, 103 in all. The zero padding
// keeps the numbers at five digits and the names in order, and the queues outnumber the rows a
// search may show.
QJsonArray directory()
{
    QJsonArray entries{
        QJsonObject{{"number", "101"}, {"value", "John Smith"}, {"owner_handle", "@jsmith"}},
        QJsonObject{{"number", "102"}, {"value", "Joan Park"}},
        QJsonObject{{"number", "300"}, {"value", "Front Desk"}, {"type", "dial"}},
    };
    // A hundred queues whose numbers all hold 555.
    for (int i = 0; i < 100; ++i)
        entries.append(QJsonObject{{"number", QString("555%1").arg(i, 2, 10, QChar('0'))},
                                   {"value", QString("Queue %1").arg(i, 2, 10, QChar('0'))}});
    return entries;
}

// The entries differ on purpose in where the number and handle stand. Joanna has no mobile number,
// so her row uses the first of her phone numbers; Jolene's first one is empty, and no row for her
// is expected under "jo". Carol's handle is stored with "@" and Bob's without, yet both rows show
// it with one.
QJsonArray contacts()
{
    return QJsonArray{
        QJsonObject{{"firstname", "Carol"}, {"lastname", "Ng"}, {"mobile_phone", "555-123-4567"}, {"user_handle", "@carol"},
                    {"organization", "Acme"}, {"user_extension", "210"}},
        QJsonObject{{"firstname", "Joanna"}, {"lastname", "Fox"}, {"mobile_phone", ""},
                    {"phone_numbers", QJsonArray{"5552220000", "5552220001"}}},
        QJsonObject{{"firstname", "Jolene"}, {"mobile_phone", ""}, {"phone_numbers", QJsonArray{"", "5552220002"}}},
        QJsonObject{{"firstname", "Bob"}, {"lastname", "Stone"}, {"user_handle", "bob"}, {"mobile_phone", "5553334444"}},
    };
}

// Flattens each result to "title | subtitle | number", so that a whole result list can be compared
// at once, order included.
QStringList rowTexts(KTPhoneViewController *screen)
{
    QStringList out;
    for (const PhoneSearchResult &r : screen->searchResults())
        out << r.title + " | " + r.subtitle + " | " + r.number;
    return out;
}
} // namespace

class tst_PhoneSearch : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Shared by all tests, so text, mode or an open menu left by one is seen by the next. Created
    // in initTestCase() and deleted in cleanupTestCase().
    KTPhoneViewController *screen = nullptr;
    int beeps = 0;

    // Types the text into an empty field and lets the search (and its contacts answer) finish.
    void search(const QString &text, int expectedSearches)
    {
        screen->searchField()->clear();
        // Lets a search still pending from earlier text run out before the requests are cleared;
        // otherwise it could be counted with the new ones.
        QTest::qWait(350);
        QVERIFY(standIn.reset());
        QTest::keyClicks(screen->searchField(), text);
        QTRY_VERIFY(!screen->searchTimer()->isActive());
        // With 0 expected this passes at once, so a caller that wants to prove silence has to wait
        // longer itself. A failed check in here leaves only this helper, and the calling test goes
        // on.
        QTRY_COMPARE_WITH_TIMEOUT(int(contactSearches(standIn).size()), expectedSearches, 10000);
        // The request is counted when it reaches the server, which is before the screen has
        // received the answer and rebuilt its rows.
        QTest::qWait(150);
    }

    // The cast is unchecked: it relies on the list holding PickerRow widgets only. The row must
    // exist in the current results.
    PickerRow *rowWidget(int row) { return static_cast<PickerRow *>(screen->resultsList()->itemWidget(screen->resultsList()->item(row))); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        QVERIFY(seedPhone(standIn, directory(), contacts()));
        signIn();
        QVERIFY(loadDirectory());
        QCOMPARE(DirectoryManager::instance()->directories().size(), 103);
        // Replaces the sound with a counter, so a refused call can be verified. The hook is set on
        // the class, not on one screen.
        KTPhoneViewController::setBeepHookForTesting([this] { ++beeps; });
        screen = new KTPhoneViewController;
        screen->resize(900, 640);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen));
    }

    void cleanupTestCase() { delete screen; }

    // The text decides the request: only digits and number punctuation search by mobile number, a
    // leading "@" searches by handle without the sign, anything else goes out as a name. Each
    // search is written as path and body, and rows come as dial row, directory, contacts.
    void rowsAndRequests_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("searches");
        QTest::addColumn<QStringList>("rows");
        // The request carries the bare ten digits, while the number to dial gets a leading 1. The
        // contact's row keeps its number as stored, hyphens included.
        QTest::newRow("ten digits") << "555 123 4567" << QStringList{R"(mobile/like {"mobile_phone":"5551234567"})"}
                                    << QStringList{"(555) 123-4567 | Dial this number | 15551234567",
                                                   "Carol Ng | (555) 123-4567  ·  ext 210  ·  @carol  ·  Acme | 555-123-4567"};
        QTest::newRow("short name") << "jo" << QStringList{R"(nameandorg {"searchString":"jo"})"}
                                    << QStringList{"John Smith | Extension 101 | 101", "Joan Park | Extension 102 | 102",
                                                   "Joanna Fox | (555) 222-0000 | 5552220000"};
        QTest::newRow("name") << "john" << QStringList{R"(nameandorg {"searchString":"john"})"}
                              << QStringList{"John Smith | Extension 101 | 101"};
        // Digits inside a text don't make it a number: no dial row is offered and the whole text
        // is searched as a name.
        QTest::newRow("address") << "Suite 201" << QStringList{R"(nameandorg {"searchString":"Suite 201"})"} << QStringList{};
        QTest::newRow("handle") << "@bob" << QStringList{R"(handle {"handle":"bob"})"}
                                << QStringList{"Bob Stone | (555) 333-4444  ·  @bob | 5553334444"};
        // Only the request is stripped to digits. The dial row keeps the brackets, and no queue is
        // listed, although a plain 555 finds forty of them.
        QTest::newRow("brackets") << "(555)" << QStringList{R"(mobile/like {"mobile_phone":"555"})"}
                                  << QStringList{"(555) | Dial this number | (555)",
                                                 "Carol Ng | (555) 123-4567  ·  ext 210  ·  @carol  ·  Acme | 555-123-4567",
                                                 "Bob Stone | (555) 333-4444  ·  @bob | 5553334444"};
        // Punctuation without a digit is not a number, so there is no dial row and the search goes
        // by name.
        QTest::newRow("hyphens") << "--" << QStringList{R"(nameandorg {"searchString":"--"})"} << QStringList{};
        QTest::newRow("case") << "FRONT" << QStringList{R"(nameandorg {"searchString":"FRONT"})"}
                              << QStringList{"Front Desk | Extension 300 | 300"};
    }

    void rowsAndRequests()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, searches);
        QFETCH(QStringList, rows);
        search(text, searches.size());
        QCOMPARE(contactSearches(standIn), searches);
        QCOMPARE(rowTexts(screen), rows);
        QCOMPARE(screen->resultsList()->count(), rows.size());
        QCOMPARE(screen->resultsList()->isVisible(), !rows.isEmpty());
        QCOMPARE(screen->emptyStateLabel()->isVisible(), rows.isEmpty());
        // No row is selected by a search alone; Return then acts on the typed text, which the call
        // tests build on.
        QCOMPARE(screen->selectedResultRow(), -1);
    }

    void oneCharacterSearchesNothing()
    {
        search("5", 0);
        // The helper came back at once, as it expected no request. This wait gives an unwanted one
        // time to arrive before the check.
        QTest::qWait(300);
        QCOMPARE(contactSearches(standIn), QStringList{});
        QVERIFY(screen->searchResults().isEmpty());
        QVERIFY(screen->emptyStateLabel()->isVisible());
    }

    // The directory is cut at forty rows, and neither the dial row nor the contacts count towards
    // that. Index 0 is the dial row, 1 to 40 are Queue 00 to Queue 39, and Carol and Bob follow at
    // 41 and 42.
    void hundredEntriesGiveFortyRows()
    {
        search("555", 1);
        const QList<PhoneSearchResult> &rows = screen->searchResults();
        QCOMPARE(rows.first().subtitle, QString("Dial this number"));
        QCOMPARE(rows.at(1).title, QString("Queue 00"));
        QCOMPARE(rows.at(40).title, QString("Queue 39"));
        QCOMPARE(rows.at(41).title, QString("Carol Ng"));
        QCOMPARE(rows.size(), 41 + 2);
        QCOMPARE(screen->resultsList()->count(), rows.size());
    }

    // Makes the older of two answers arrive last. The delay is set before "jo" is typed and lifted
    // before the "h", so the second answer overtakes the first.
    void lateContactsAnswerIsDropped()
    {
        screen->searchField()->clear();
        QTest::qWait(350);
        QVERIFY(standIn.reset());
        QVERIFY(standIn.setFault("primary", kContactsPort, "delay", 0, {}, 1500));
        QTest::keyClicks(screen->searchField(), "jo");
        // The first request must have reached the server before the delay is lifted, or it would
        // be answered promptly and nothing would arrive late.
        QTRY_COMPARE_WITH_TIMEOUT(int(contactSearches(standIn).size()), 1, 20000);
        QVERIFY(standIn.setFault("primary", kContactsPort, "none"));
        QTest::keyClicks(screen->searchField(), "h");
        QTRY_COMPARE_WITH_TIMEOUT(int(contactSearches(standIn).size()), 2, 20000);
        // Longer than the 1500 ms delay, so the outdated answer has arrived by the time the rows
        // are checked.
        QTest::qWait(2500);
        // The answer for "jo" (Joanna) came after "joh" was typed: only the newer search shows.
        QCOMPARE(rowTexts(screen), QStringList{"John Smith | Extension 101 | 101"});
    }

    // An empty last column means that no call is made and the screen beeps instead. Two digits are
    // too few, while "*72" with its three characters is dialled as typed.
    void callAction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("called");
        QTest::newRow("short number") << "555" << QList<int>{Qt::Key_Return} << "555";
        QTest::newRow("two digits") << "12" << QList<int>{Qt::Key_Return} << QString();
        QTest::newRow("name") << "john" << QList<int>{Qt::Key_Return} << QString();
        QTest::newRow("address") << "Suite 201" << QList<int>{Qt::Key_Enter} << QString();
        QTest::newRow("mail") << "bob2@example.com" << QList<int>{Qt::Key_Return} << QString();
        QTest::newRow("star code") << "*72" << QList<int>{Qt::Key_Return} << "*72";
        QTest::newRow("ten digits") << "555 123 4567" << QList<int>{Qt::Key_Return} << "15551234567";
        QTest::newRow("down") << "jo" << QList<int>{Qt::Key_Down, Qt::Key_Return} << "101";
        QTest::newRow("down down") << "jo" << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return} << "102";
        // Four steps down in a list of three rows: the selection stops at the last one, Joanna,
        // and does not wrap round to the first.
        QTest::newRow("past the end") << "jo" << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}
                                      << "5552220000";
        // Up from the first row clears the selection, so Return falls back to the typed "jo",
        // which cannot be called.
        QTest::newRow("up from first") << "jo" << QList<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_Return} << QString();
        // The first step selects the dial row and the second Carol, whose number is called as
        // stored, without the leading 1.
        QTest::newRow("down on a number") << "555 123 4567" << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}
                                          << "555-123-4567";
    }

    void callAction()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, keys);
        QFETCH(QString, called);
        // Each text in the table is at least two characters long and therefore causes exactly one
        // contacts request.
        search(text, 1);
        QSignalSpy spy(screen, &KTPhoneViewController::didRequestCallToNumber);
        beeps = 0;
        for (int key : keys)
            QTest::keyClick(screen->searchField(), Qt::Key(key));
        QCOMPARE(spy.size(), called.isEmpty() ? 0 : 1);
        if (!called.isEmpty())
            QCOMPARE(spy.first().first().toString(), called);
        // Call and beep exclude each other: a key sequence ends in exactly one of them.
        QCOMPARE(beeps, called.isEmpty() ? 1 : 0);
    }

    void callButtonAndDialPad()
    {
        search("Suite 201", 1);
        QSignalSpy spy(screen, &KTPhoneViewController::didRequestCallToNumber);
        beeps = 0;
        QTest::mouseClick(screen->callButton(), Qt::LeftButton);
        QCOMPARE(beeps, 1);
        screen->keypadModeButton()->click();
        screen->searchField()->clear();
        for (int i : {0, 1, 2})
            screen->dialKeys().at(i)->click(); // 1 2 3
        QCOMPARE(screen->searchField()->text(), QString("123"));
        // Removes the last digit, so "123" becomes "12" and the 9 makes it "129".
        screen->deleteKey()->click();
        screen->dialKeys().at(8)->click(); // 9
        QVERIFY(screen->callKey()->isVisible());
        screen->callKey()->click();
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().first().toString(), QString("129"));

        // A long press of 0 types "+" once, its release nothing; a short press "0".
        screen->searchField()->clear();
        // The keys are stored in reading order, 1 to 9 and then the bottom row, which puts 0 at
        // index 10.
        KTDialKey *zero = screen->dialKeys().at(10);
        QTest::mousePress(zero, Qt::LeftButton);
        // The button is still held down here. The retrying check runs the event loop until the
        // long press takes effect and types the "+".
        QTRY_COMPARE(screen->searchField()->text(), QString("+"));
        QTest::mouseRelease(zero, Qt::LeftButton);
        QTest::mouseClick(zero, Qt::LeftButton);
        QCOMPARE(screen->searchField()->text(), QString("+0"));
        // Leaves keypad mode again, because the tests after this one use the same screen.
        screen->keypadModeButton()->setChecked(false);
        screen->searchField()->clear();
    }

    // What a row offers depends on its data. A message from the dial row needs ten digits, video
    // needs a handle, and only contacts can be opened. Buttons run from the least to the most
    // direct action with call last, while the menu lists the call first.
    void rowButtonsAndMenu_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("menu");
        QTest::newRow("dial row, ten digits") << "555 123 4567" << 0 << QStringList{"message", "call"}
                                              << QStringList{"Audio Call", "Message", "-", "Cancel"};
        QTest::newRow("dial row, seven digits") << "555 1234" << 0 << QStringList{"call"}
                                                << QStringList{"Audio Call", "-", "Cancel"};
        QTest::newRow("extension with handle") << "john" << 0 << QStringList{"message", "video", "call"}
                                               << QStringList{"Audio Call", "Video Call", "Message", "-", "Cancel"};
        QTest::newRow("extension without handle") << "Joan P" << 0 << QStringList{"call"}
                                                  << QStringList{"Audio Call", "-", "Cancel"};
        QTest::newRow("contact with handle") << "555 123 4567" << 1 << QStringList{"contact", "message", "video", "call"}
                                             << QStringList{"Audio Call", "Video Call", "Message", "Show Contact", "-", "Cancel"};
    }

    void rowButtonsAndMenu()
    {
        QFETCH(QString, text);
        QFETCH(int, row);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, menu);
        search(text, 1);
        PickerRow *widget = rowWidget(row);
        QVERIFY(widget);
        QStringList names;
        // The order counts as well as the names: findChildren() returns direct children in the
        // order they were added to the row.
        for (QToolButton *b : widget->findChildren<QToolButton *>())
            names << b->objectName();
        QCOMPARE(names, buttons);

        // A right press opens nothing; a left press the row's menu.
        QTest::mousePress(widget, Qt::RightButton, {}, QPoint(20, 20));
        QVERIFY(!screen->findChild<QMenu *>());
        QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(20, 20));
        // The menu is a child of the screen and does not block, so the press has already returned
        // while it is open.
        QMenu *m = screen->findChild<QMenu *>();
        QVERIFY(m);
        QStringList texts;
        for (QAction *a : m->actions())
            texts << (a->isSeparator() ? QString("-") : a->text());
        QCOMPARE(texts, menu);
        QCOMPARE(screen->selectedResultRow(), row);
        m->close();
        // The closed menu is destroyed a little later. Without this wait the next data row could
        // find it and fail its check that a right press opens nothing.
        QTRY_VERIFY(!screen->findChild<QMenu *>());
    }

    void actionsEmitTheirSignals()
    {
        search("555 123 4567", 1);
        QSignalSpy call(screen, &KTPhoneViewController::didRequestCallToNumber);
        QSignalSpy video(screen, &KTPhoneViewController::didRequestVideoWithHandle);
        QSignalSpy message(screen, &KTPhoneViewController::didRequestMessageForNumber);
        QSignalSpy contact(screen, &KTPhoneViewController::didRequestOpenContactForNumber);
        PickerRow *carol = rowWidget(1);
        for (const char *name : {"contact", "message", "video", "call"})
            carol->findChild<QToolButton *>(name)->click();
        QCOMPARE(contact.first().first().toString(), QString("555-123-4567"));
        // The number goes out as stored, but the handle without the "@" that the contact has.
        QCOMPARE(message.first(), (QVariantList{"555-123-4567", "carol"}));
        QCOMPARE(video.first().first().toString(), QString("carol"));
        QCOMPARE(call.first().first().toString(), QString("555-123-4567"));

        // The dial row's message has no handle.
        rowWidget(0)->findChild<QToolButton *>("message")->click();
        // The handle argument is still present, as an empty string, and the number carries the
        // leading 1 of the dial row.
        QCOMPARE(message.last(), (QVariantList{"15551234567", ""}));

        // A menu item acts on the row it was opened for.
        QTest::mousePress(rowWidget(1), Qt::LeftButton, {}, QPoint(20, 20));
        QMenu *m = screen->findChild<QMenu *>();
        QVERIFY(m);
        m->actions().at(1)->trigger(); // Video Call
        // One from the button above and one from the menu item.
        QCOMPARE(video.size(), 2);
        m->close();
        QTRY_VERIFY(!screen->findChild<QMenu *>());

        // A double-click calls the row's number.
        call.clear();
        QTest::mouseDClick(rowWidget(0), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(call.size(), 1);
        QCOMPARE(call.first().first().toString(), QString("15551234567"));
        // The double-click may have left the row's menu open. It is closed only if it exists,
        // since the test makes no claim about that.
        if (QMenu *left = screen->findChild<QMenu *>())
            left->close();
    }
};

QTEST_MAIN(tst_PhoneSearch)
#include "tst_phonesearch.moc"
