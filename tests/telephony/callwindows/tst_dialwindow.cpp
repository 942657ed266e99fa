#include "DialViewController.h"
#include "DirectoryManager.h"
#include "KTAppearance.h"
#include "KTCallbackScope.h"
#include "KTFinishedReplies.h"
#include "KTHttp.h"
#include "KTContactsStandIn.h"
#include "KTLogCapture.h"

#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace KTContactsStandIn;

// The dial window as a user types, and its autocomplete against the stand-in's contacts service
// and extension directory.
class tst_DialWindow : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Created once in initTestCase and shared by the tests. The three pointers below are found by
    // object name among its descendants, so they are deleted with it and never on their own.
    DialViewController *dial = nullptr;
    QLineEdit *field = nullptr;
    QFrame *popup = nullptr;
    QTreeWidget *list = nullptr;

    // Types key by key, as a user does.
    void type(const QString &text)
    {
        for (QChar c : text) {
            // keyClicks turns each character into Latin-1, which would lose an Arabic-Indic digit.
            // Those characters need hand-made events that carry the text itself.
            if (c.unicode() < 0x80) {
                QTest::keyClicks(field, QString(c));
                continue;
            }
            // Characters of other scripts, as an input method delivers them.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            // sendEvent delivers before it returns, so an event on the stack is enough and the
            // field has handled the key when the next one comes.
            QCoreApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(field, &release);
        }
    }

    // The popup's rows from top to bottom, as "name | number", so one list comparison checks
    // content, order and count together.
    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(0) + " | " + list->topLevelItem(i)->text(1);
        return out;
    }

    // Counts what reached the primary host only; requests to the secondary are not included.
    QJsonArray contactRequests() { return standIn.requests("primary", kPort); }

    // Lets the search pause pass and the reply (if any) arrive.
    void settle(int expectedRequests)
    {
        // Must stay longer than the 60 ms search delay set in initTestCase. With 0 expected, the
        // comparison below passes at once, so a search that should not happen must have had time
        // to go out first.
        QTest::qWait(150);
        QTRY_COMPARE_WITH_TIMEOUT(int(contactRequests().size()), expectedRequests, 20000);
        QTest::qWait(200);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        QJsonObject p = profile();
        // Alice's value begins with her number, yet her row is expected as the bare "Alice Smith".
        // Lobby has no number but still counts among the four entries checked below.
        p["extdirectory"] = QJsonObject{
            {"Acme", QJsonObject{{"a", QJsonObject{{"number", "101"}, {"value", "101 - Alice Smith"}, {"order", 1}}},
                                 {"b", QJsonObject{{"number", "102"}, {"value", "Bob Jones"}, {"order", 2}}},
                                 {"c", QJsonObject{{"number", "201"}, {"value", "My Cell"}, {"type", "dial"},
                                                   {"order", 3}}},
                                 {"d", QJsonObject{{"value", "Lobby"}, {"order", 4}}}}}};
        // Chosen for a search for 101: Carol matches by her extension, Dan by digits inside
        // 5551019999, and Eve not at all. Eve's name holds markup that must show up as plain
        // characters.
        const QJsonArray contacts{
            QJsonObject{{"firstname", "Carol"}, {"lastname", "Ng"}, {"mobile_phone", "555-123-4567 x101"}},
            QJsonObject{{"firstname", "Dan"}, {"lastname", "Lee"}, {"mobile_phone", "5551019999"}},
            QJsonObject{{"firstname", "<b>Eve</b>"}, {"mobile_phone", "+44 20 7946 0000"}}};
        QVERIFY(seed(standIn, contacts));
        // QJsonObject values are copies, so each changed level is put back into its parent.
        // Starting from the account as it stands keeps its other fields when it is written back.
        QJsonObject state = standIn.state();
        QJsonObject account = state["account"].toObject();
        QJsonObject profiles = account["profiles"].toObject();
        profiles[kToken] = p;
        account["profiles"] = profiles;
        QVERIFY(standIn.setState(QJsonObject{{"account", account}}));
        signIn();
        KTCallbackScope scope;
        // An empty string means success, so the start value has to be something else to tell "no
        // answer yet" from "no error".
        QString error = "pending";
        DirectoryManager::instance()->fetchDirectoriesWithAPIKey(kToken, this, scope([&](const QString &e) { error = e; }));
        QTRY_VERIFY_WITH_TIMEOUT(error != "pending", 10000);
        QCOMPARE(error, QString());
        QCOMPARE(DirectoryManager::instance()->directories().size(), 4);

        DialViewController::setSearchDelay(60);
        dial = new DialViewController;
        dial->resize(375, 100);
        // A child widget's isVisible() is true only while its window is shown, and the status line
        // test relies on that.
        dial->show();
        QVERIFY(QTest::qWaitForWindowExposed(dial));
        field = dial->findChild<QLineEdit *>("numberField");
        popup = dial->findChild<QFrame *>("autocompletePopover");
        list = dial->findChild<QTreeWidget *>("autocompleteList");
    }

    // Also runs when initTestCase failed early; dial is then still null and the delete does
    // nothing.
    void cleanupTestCase() { delete dial; }

    void init()
    {
        popup->hide();
        field->clear();
        // Longer than the search delay, so a search left pending by the previous test goes out
        // before the reset and is not counted in the next one.
        QTest::qWait(100);
        QVERIFY(standIn.reset());
    }

    void typedKeyByKey_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("request"); // empty: no call
        // Digits fill the ten-digit pattern from the left, whatever their count: 5551234 shows as
        // (555) 123-4, and 1001 as (100) 1. The request carries the bare digits.
        QTest::newRow("seven digits") << "5551234" << "(555) 123-4" << "5551234";
        QTest::newRow("ten digits") << "5551234567" << "(555) 123-4567" << "5551234567";
        QTest::newRow("extension 1001") << "1001" << "(100) 1" << "1001";
        QTest::newRow("*72") << "*72" << "*72" << "*72";
        // A lone #, * or + stays in the field but is no number to call. Together with digits, *
        // and # are kept in the request and the text is left unformatted.
        QTest::newRow("#") << "#" << "#" << "";
        QTest::newRow("*") << "*" << "*" << "";
        QTest::newRow("+") << "+" << "+" << "";
        QTest::newRow("123#") << "123#" << "123#" << "123#";
        QTest::newRow("*86#101") << "*86#101" << "*86#101" << "*86#101";
        QTest::newRow("international") << "+44 20 7946 0000" << "+44 2079460000" << "+442079460000";
        // The +1 is dropped from both the field and the request, while another country code, as in
        // the row above, stays in both.
        QTest::newRow("+1 North American") << "+15551234567" << "(555) 123-4567" << "5551234567";
        QTest::newRow("name and digit") << "john 5" << "john 5" << "5";
        QTest::newRow("letters only") << "john" << "john" << "";
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٥٥٥١٢٣٤") << QString::fromUtf8("(٥٥٥) ١٢٣-٤")
                                             << "5551234";
        // The extension stays visible but is cut from the number called.
        QTest::newRow("extension after x") << "5551234567 x101" << "(555) 123-4567x101" << "5551234567";
    }

    void typedKeyByKey()
    {
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        QFETCH(QString, request);
        KTLogCapture log;
        QSignalSpy calls(dial, &DialViewController::didRequestCall);
        type(keys);
        QCOMPARE(field->text(), shown);
        // Formatting rewrites the text as keys arrive; a cursor left anywhere but at the end would
        // put the next key in the wrong place.
        QCOMPARE(field->cursorPosition(), int(shown.size()));
        QTest::mouseClick(dial->findChild<QPushButton *>("callButton"), Qt::LeftButton);
        if (request.isEmpty()) {
            QCOMPARE(calls.count(), 0);
            QVERIFY(log.contains("[DialViewController] Cannot make call - cleanNumber is empty"));
            // A refused call leaves the text for the user to go on with; a call that was requested
            // empties the field.
            QCOMPARE(field->text(), shown);
        } else {
            QCOMPARE(calls.count(), 1);
            QCOMPARE(calls.first().first().toString(), request);
            QVERIFY(field->text().isEmpty());
        }
        popup->hide();
    }

    void stepsWhileTyping()
    {
        QStringList seen;
        connect(field, &QLineEdit::textChanged, this, [&] { seen << field->text(); });
        type("5551234");
        // The lambda holds a reference to the local list, so it must be disconnected before this
        // test returns, or later typing would write to a dead object.
        disconnect(field, &QLineEdit::textChanged, this, nullptr);
        QStringList shown = seen;
        shown.removeDuplicates();
        QCOMPARE(shown.filter("(").last(), QString("(555) 123-4"));
        QVERIFY(shown.contains("555"));
        QVERIFY(shown.contains("(555) 1"));
        QVERIFY(shown.contains("(555) 123"));
        // The fourth digit must go straight from 555 to (555) 1. Seeing 5551 would mean that the
        // unformatted text was announced in between.
        QVERIFY(!shown.contains("5551"));
    }

    void returnCalls()
    {
        QSignalSpy calls(dial, &DialViewController::didRequestCall);
        type("*72");
        popup->hide();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(calls.count(), 1);
        QCOMPARE(calls.first().first().toString(), QString("*72"));
    }

    void title_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("title");
        // The separator appears only when both parts are present. Markup in a name must come out
        // literally, hence the plain text format checked in title().
        QTest::newRow("both") << "Alice Smith" << "101" << "101 - Alice Smith";
        QTest::newRow("name") << "Alice Smith" << "" << "Alice Smith";
        QTest::newRow("extension") << "" << "101" << "101";
        QTest::newRow("neither") << "" << "" << "";
        QTest::newRow("markup") << "<img src=x>" << "101" << "101 - <img src=x>";
    }

    void title()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, title);
        dial->setNameAndExtension(name, extension);
        auto *label = dial->findChild<QLabel *>("titleLabel");
        QCOMPARE(label->text(), title);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void statusLineAndAppearance()
    {
        dial->setStatusText("Registered", QColor(Qt::green));
        auto *status = dial->findChild<QLabel *>("statusLabel");
        QCOMPARE(status->text(), QString("Registered"));
        QVERIFY(status->isVisible());
        QCOMPARE(status->textFormat(), Qt::PlainText);
        auto *label = dial->findChild<QLabel *>("titleLabel");
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        // Read right after setMode, with no wait: the label has to take its new colour before that
        // call returns.
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
        KTAppearance::instance()->setMode(KTAppearance::Light);
        // QColor compares 16-bit components, so the expected grey is built from the same
        // fractions; an 8-bit 128 would not be equal.
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    }

    void twoDigitsStayLocal()
    {
        type("1");
        type("0");
        settle(0);
        QVERIFY(popup->isVisible());
        // "10" is found in 101 and 102 but not in 201, so My Cell is left out.
        QCOMPARE(rows(), QStringList({"Alice Smith | 101", "Bob Jones | 102"}));
        QCOMPARE(contactRequests().size(), 0);
    }

    void threeDigitsAskTheContactsService()
    {
        type("101");
        // The first two digits ask nothing and the third starts one search, so exactly one request
        // is expected.
        settle(1);
        const QJsonObject request = contactRequests().first().toObject();
        QVERIFY(request["url"].toString().endsWith("/contacts/search/mobile/like"));
        QCOMPARE(QJsonDocument::fromJson(request["body"].toString().toUtf8())["mobile_phone"].toString(),
                 QString("101"));
        // The directory match comes first, then the service's contacts. Bob's 102 and My Cell's
        // 201 do not contain 101.
        QTRY_COMPARE(rows(), QStringList({"Alice Smith | 101", "Carol Ng | (555) 123-4567 x101",
                                          "Dan Lee | (555) 101-9999"}));
    }

    void lettersSearchByName()
    {
        type("e");
        settle(1);
        QVERIFY(contactRequests().first()["url"].toString().endsWith("/contacts/search/nameandorg"));
        // Directory first (labels holding "e" in any case), then the service's contacts as they came.
        QTRY_VERIFY(rows().size() >= 4);
        QStringList shown = rows();
        QCOMPARE(shown.first(), QString("Alice Smith | 101"));
        QVERIFY(shown.contains("My Cell | 201"));
        QVERIFY(shown.contains("<b>Eve</b> | +44 2079460000"));
        QVERIFY(shown.indexOf("My Cell | 201") < shown.indexOf("Dan Lee | (555) 101-9999"));
    }

    void staleReplyIsDropped_data()
    {
        QTest::addColumn<QString>("then"); // what the user does while the reply for 101 is delayed
        QTest::newRow("typed on") << "2";
        QTest::newRow("emptied") << "\b\b\b";
    }

    void staleReplyIsDropped()
    {
        QFETCH(QString, then);
        QVERIFY(standIn.holdAt("primary", kPort, "stale"));
        // Made before typing, so that the held reply is counted too when it ends.
        KTFinishedReplies finished(KTHttp::networkManager());
        type("101");
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("stale"), 1, 20000);
        QCOMPARE(int(contactRequests().size()), 1);
        for (QChar c : then) {
            if (c == u'\b')
                QTest::keyClick(field, Qt::Key_Backspace);
            else
                QTest::keyClicks(field, QString(c));
        }
        // The reply for "101" comes only now: applied, it would open the popup.
        QVERIFY(standIn.release("stale"));
        // Every search sent so far (the held one first) has ended.
        const auto allAnswered = [&] {
            // Read afresh at each poll, since typing "2" starts a second search. No entry or
            // contact matches 1012, so only a reply for 101 could show rows. Emptying the field
            // needs no second search.
            const int sent = int(contactRequests().size());
            return finished.count("/contacts/search/") >= sent;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(), 20000);
        QVERIFY(!popup->isVisible());
    }

    void errorLeavesTheDirectoryRows()
    {
        KTLogCapture log;
        QVERIFY(setFault(standIn, "primary", "respond", 500, "{}", 0, 0));
        // Both hosts fail, so the secondary cannot supply the contacts in place of the primary.
        QVERIFY(setFault(standIn, "secondary", "respond", 500, "{}", 0, 0));
        type("102");
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("[DialViewController] Error searching contacts: "), 10000);
        QCOMPARE(rows(), QStringList({"Bob Jones | 102"}));
    }

    void contactWithExtensionDialsTheNumber()
    {
        QSignalSpy calls(dial, &DialViewController::didRequestCall);
        type("Carol");
        settle(1);
        // Letters search by name, and no directory label contains Carol, so the contact is the
        // only row.
        QTRY_COMPARE(rows(), QStringList({"Carol Ng | (555) 123-4567 x101"}));
        // A double click as the window system delivers it: a click, then a double-click press.
        const QPoint row = list->visualItemRect(list->topLevelItem(0)).center();
        // Item views take mouse events on their viewport, and visualItemRect gives viewport
        // coordinates. The first click only fills the field with the number as shown; the double
        // click requests the call, without x101.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
        QCOMPARE(field->text(), QString("(555) 123-4567 x101"));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
        QCOMPARE(calls.count(), 1);
        QCOMPARE(calls.first().first().toString(), QString("5551234567"));
        QVERIFY(!popup->isVisible());
    }

    void rowClickFillsTheField()
    {
        QSignalSpy calls(dial, &DialViewController::didRequestCall);
        type("10");
        settle(0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
        QCOMPARE(field->text(), QString("102"));
        // The popup may close a moment after the click, hence the retry. A single click requests
        // no call.
        QTRY_VERIFY(!popup->isVisible());
        QCOMPARE(calls.count(), 0);
    }

    void keyboardInThePopup()
    {
        QSignalSpy calls(dial, &DialViewController::didRequestCall);
        type("10");
        settle(0);
        QVERIFY(popup->isVisible());
        QTest::keyClick(list, Qt::Key_Up); // nothing selected: nothing happens
        QCOMPARE(list->selectedItems().size(), 0);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down); // the last row stays
        // Two rows match: the first Down selects row 0, the second row 1, and the third has
        // nowhere to go. Return then calls row 1, which is 102.
        QCOMPARE(list->indexOfTopLevelItem(list->currentItem()), 1);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(calls.count(), 1);
        QCOMPARE(calls.first().first().toString(), QString("102"));

        // Keys typed while the popup holds the keyboard go on in the field; Escape closes it.
        type("10");
        settle(0);
        QTest::keyClicks(list, "1");
        // Also shows that the call above emptied the field: "10" typed afresh plus the forwarded
        // "1" gives exactly 101.
        QCOMPARE(field->text(), QString("101"));
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(!popup->isVisible());
    }
};

// The class is declared in a .cpp file, so the code moc generates for it has to be included below,
// after the class.
QTEST_MAIN(tst_DialWindow)
#include "tst_dialwindow.moc"
