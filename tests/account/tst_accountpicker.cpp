/*
 * Opens the account picker over a real window and checks its rows, its filter and what it hands
 * back. A Sheet owns the window, keeps the dialog in a QPointer and writes signal and completion
 * into one list, so a test sees their order as well as their number. The dialog deletes itself
 * after it closes, so tests wait for the pointer to turn null. Widgets are found by type or by
 * visible text, which ties the tests to the picker's wording.
 */
#include "KTAccountPickerViewController.h"
#include "KTLogCapture.h"
#include "KTTestRichText.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
using Chosen = std::optional<qint64>;

// The order matters, because tests address rows by index: row 0 is the active account, rows 4 and
// 5 have no usable id. The entries also cover an id given as text ("2"), an empty company and an
// account with nothing but an id.
QVariantList sampleAccounts()
{
    return {
        QVariantMap{{"id", 1}, {"name", "Ann"}, {"company", "Café Société"}, {"active", true}},
        QVariantMap{{"id", "2"}, {"name", "bob"}, {"company", ""}},
        QVariantMap{{"id", 3}, {"name", "Zed"}, {"company", "Zeta Corp"}},
        QVariantMap{{"id", 4}},
        QVariantMap{{"name", "No Id"}, {"company", "Ghost Ltd"}},
        QVariantMap{{"id", QVariant()}, {"company", "Null Id"}},
    };
}

// The picker of a window, with what it hands back recorded in order.
struct Sheet
{
    QWidget window;
    // Turns null when the dialog is deleted, which is how tests detect that it is gone.
    QPointer<KTAccountPickerViewController> dialog;
    QStringList events;

    // The context is passed on when withContext is true; otherwise beginSheet gets null, whatever
    // the second argument was.
    explicit Sheet(const QVariantList &accounts = sampleAccounts(), QObject *context = nullptr, bool withContext = false)
    {
        window.resize(600, 600);
        window.show();
        dialog = KTAccountPickerViewController::beginSheet(&window, accounts, withContext ? context : nullptr,
                                                            [this](Chosen id) {
                                                                events << (id ? "completion:" + QString::number(*id)
                                                                              : QStringLiteral("completion:none"));
                                                            });
        // Connected after beginSheet has returned, with the dialog as context, so the connection
        // ends with the dialog. The lambda writes to the list the completion uses, which makes
        // "signal before completion" something a test can compare.
        QObject::connect(dialog.data(), &KTAccountPickerViewController::accountChosen, dialog.data(),
                         [this](qlonglong id) { events << "signal:" + QString::number(id); });
    }
    QLineEdit *search() const { return dialog->findChild<QLineEdit *>(); }
    QListWidget *list() const { return dialog->findChild<QListWidget *>(); }
    // Matches the visible label, so renaming the button makes this return nullptr.
    QPushButton *switchButton() const
    {
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == "Switch")
                return b;
        return nullptr;
    }
    // Reads every item of the list, and count() includes hidden ones. The filter tests therefore
    // pass only if rows that don't match are taken out of the list, not just hidden.
    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < list()->count(); ++i)
            out << list()->item(i)->text();
        return out;
    }
};
} // namespace

class tst_AccountPicker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listShowsTitlesAndMarksTheActiveAccount()
    {
        Sheet sheet;
        QVERIFY(sheet.dialog->isVisible());
        QCOMPARE(sheet.dialog->windowTitle(), QString("Switch Account"));
        QCOMPARE(sheet.dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet.dialog->size(), QSize(420, 440));
        // A title is the company, then the name, then "Account". An empty company counts as none,
        // so the second entry shows "bob", while "Ghost Ltd" wins over the name "No Id". The
        // active account gets a check mark and two spaces in front.
        QCOMPARE(sheet.rows(),
                 (QStringList{"✓  Café Société", "bob", "Zeta Corp", "Account", "Ghost Ltd", "Null Id"}));
        QListWidgetItem *active = sheet.list()->item(0);
        QCOMPARE(active->font().weight(), QFont::DemiBold);
        QCOMPARE(active->font().pixelSize(), 13);
        // The tool tip holds the bare title, without the check mark.
        QCOMPARE(active->toolTip(), QString("Café Société"));
        QCOMPARE(sheet.list()->item(1)->font().weight(), QFont::Normal);
        QCOMPARE(sheet.search()->placeholderText(), QString("Search accounts"));
        // Nothing is selected on opening, so Switch stays disabled until a row is picked or the
        // filter selects one.
        QCOMPARE(sheet.list()->currentRow(), -1);
        QVERIFY(!sheet.switchButton()->isEnabled());
        // Focus arrives through the event loop, so it is polled for and not compared at once.
        QTRY_VERIFY(sheet.search()->hasFocus());
    }

    // Account names and companies come from the service: seeded with markup, the rows show them
    // as typed and their tool tips never render them.
    void accountNamesAreNeverMarkup()
    {
        const QString hostile = KTTestRichText::hostileMarker();
        // The first row takes its title from the company and the second falls back to the name, so
        // the marker reaches the list by both ways.
        Sheet sheet({QVariantMap{{"id", 1}, {"name", hostile}, {"company", hostile}, {"active", true}},
                     QVariantMap{{"id", 2}, {"name", hostile}}});
        QCOMPARE(sheet.rows(), (QStringList{"✓  " + hostile, hostile}));
        const QStringList found = KTTestRichText::findings(sheet.dialog);
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    // Case and accents play no part; company and name are both searched.
    void filterFoldsCaseAndAccents_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows");
        // Expected state of Switch after the filter has selected the first hit. It is false when
        // that hit is the active account, and also when there is no hit.
        QTest::addColumn<bool>("switchEnabled");
        QTest::newRow("plain e finds é") << "societe" << QStringList{"✓  Café Société"} << false;
        QTest::newRow("upper case") << "CAFÉ" << QStringList{"✓  Café Société"} << false;
        QTest::newRow("upper case finds lower") << "BOB" << QStringList{"bob"} << true;
        // The spaces around the query are ignored. The match is on the name "Zed", although the
        // row shows the company "Zeta Corp".
        QTest::newRow("name behind a company") << "  zed " << QStringList{"Zeta Corp"} << true;
        // "Account" stands in no field of the fourth entry, so the title made up for it is
        // searched too.
        QTest::newRow("fallback title") << "account" << QStringList{"Account"} << true;
        QTest::newRow("accented query") << "Zéta" << QStringList{"Zeta Corp"} << true;
        QTest::newRow("nothing") << "qqq" << QStringList{} << false;
    }
    void filterFoldsCaseAndAccents()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        QFETCH(bool, switchEnabled);
        Sheet sheet;
        sheet.search()->setText(query); // typed text may hold letters keyClicks cannot send
        QCOMPARE(sheet.rows(), rows);
        // Filtering selects the first hit by itself, which lets Return choose it without a trip to
        // the list.
        QCOMPARE(sheet.list()->currentRow(), rows.isEmpty() ? -1 : 0);
        QCOMPARE(sheet.switchButton()->isEnabled(), switchEnabled);

        // Emptying the field brings back the six rows but selects row 0, unlike a freshly opened
        // sheet, which has no selection.
        sheet.search()->clear();
        QCOMPARE(sheet.rows().size(), 6);
        QCOMPARE(sheet.list()->currentRow(), 0);
        QVERIFY(!sheet.switchButton()->isEnabled()); // row 0 is the account in use
    }

    void choosingEmitsThenCompletesOnce()
    {
        KTLogCapture log;
        Sheet sheet;
        QTest::keyClicks(sheet.search(), "bob");
        QTest::keyClick(sheet.search(), Qt::Key_Return);
        // The id was stored as the text "2" and comes out as the number 2. Both entries are there
        // without waiting, so signal and completion run inside the key press.
        QCOMPARE(sheet.events, (QStringList{"signal:2", "completion:2"}));
        QVERIFY(log.contains("[KTAccountPickerViewController] Chose account 2"));
        QTRY_VERIFY(!sheet.dialog); // closed and deleted
        // Closing the dialog after a choice must not add a "completion:none" behind the real
        // result.
        QCOMPARE(sheet.events.size(), 2);
    }

    void switchButtonAndDoubleClick()
    {
        {
            Sheet sheet;
            sheet.list()->setCurrentRow(2);
            QVERIFY(sheet.switchButton()->isEnabled());
            sheet.switchButton()->click();
            QCOMPARE(sheet.events, (QStringList{"signal:3", "completion:3"}));
            // The dialog can still be read here, because its deletion waits for the event loop.
            QCOMPARE(sheet.dialog->result(), int(QDialog::Accepted));
        }
        {
            Sheet sheet;
            QListWidget *list = sheet.list();
            // The row's rectangle is used for real mouse events, so the window has to be on screen
            // and laid out first.
            QVERIFY(QTest::qWaitForWindowExposed(sheet.dialog));
            const QRect rect = list->visualItemRect(list->item(3));
            // A single click just selects the row; the double click that follows makes the choice.
            // Row 3 has an id and nothing else, which is enough to be chosen.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
            QCOMPARE(list->currentRow(), 3);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
            QCOMPARE(sheet.events, (QStringList{"signal:4", "completion:4"}));
        }
    }

    // The active account and accounts without a usable id cannot be chosen; the dialog stays.
    void unchoosableRowsDoNothing_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("active") << 0;
        QTest::newRow("no id") << 4;
        QTest::newRow("null id") << 5;
    }
    void unchoosableRowsDoNothing()
    {
        QFETCH(int, row);
        Sheet sheet;
        sheet.list()->setCurrentRow(row);
        // Qt reports the keypad key as Key_Enter and the main one as Key_Return, so both are
        // tried.
        QTest::keyClick(sheet.search(), Qt::Key_Enter);
        QTest::keyClick(sheet.search(), Qt::Key_Return);
        QVERIFY(QTest::qWaitForWindowExposed(sheet.dialog));
        const QRect rect = sheet.list()->visualItemRect(sheet.list()->item(row));
        QTest::mouseClick(sheet.list()->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(sheet.list()->viewport(), Qt::LeftButton, {}, rect.center());
        // An empty list also rules out "completion:none": a refused row is not a cancellation.
        QVERIFY(sheet.events.isEmpty());
        QVERIFY(sheet.dialog && sheet.dialog->isVisible());
    }

    void upAndDownStayWithinTheRows()
    {
        Sheet sheet;
        QLineEdit *search = sheet.search();
        QTest::keyClicks(search, "o"); // Café Société, bob, Zeta Corp, Account, No Id/Ghost Ltd
        const int shown = sheet.list()->count();
        QVERIFY(shown >= 3);
        QCOMPARE(sheet.list()->currentRow(), 0);
        QTest::keyClick(search, Qt::Key_Up);
        QCOMPARE(sheet.list()->currentRow(), 0);
        // Two presses more than there are rows, to show that Down stops at the last row and does
        // not wrap. With five hits, seven presses end on row 4 and the Up after them gives row 3.
        for (int i = 0; i < shown + 2; ++i)
            QTest::keyClick(search, Qt::Key_Down);
        QCOMPARE(sheet.list()->currentRow(), shown - 1);
        QTest::keyClick(search, Qt::Key_Up);
        QCOMPARE(sheet.list()->currentRow(), shown - 2);
        // The arrow keys move the selection but leave the typed text and its cursor alone.
        QCOMPARE(search->text(), QString("o"));
        QCOMPARE(search->cursorPosition(), 1);

        sheet.search()->setText("qqq");
        QTest::keyClick(search, Qt::Key_Down);
        QCOMPARE(sheet.list()->currentRow(), -1);
        sheet.search()->clear();
        // Clearing the filter has just selected row 0, so the selection is removed by hand to
        // reach the "no row" state.
        sheet.list()->setCurrentRow(-1);
        QTest::keyClick(search, Qt::Key_Down); // from no row, Down selects row 0
        QCOMPARE(sheet.list()->currentRow(), 0);
    }

    // Cancel, Escape and the window frame all end with no value, once, and emit nothing.
    void cancellingDeliversNothingOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel button") << "cancel";
        QTest::newRow("escape in search") << "escape";
        QTest::newRow("window frame") << "close";
    }
    void cancellingDeliversNothingOnce()
    {
        QFETCH(QString, how);
        Sheet sheet;
        QSignalSpy chosen(sheet.dialog.data(), &KTAccountPickerViewController::accountChosen);
        if (how == "cancel") {
            for (QPushButton *b : sheet.dialog->findChildren<QPushButton *>())
                if (b->text() == "Cancel")
                    b->click();
        } else if (how == "escape") {
            QTest::keyClick(sheet.search(), Qt::Key_Escape);
        } else {
            sheet.dialog->close();
        }
        // Compared without waiting: the completion runs inside the click, key press or close()
        // itself.
        QCOMPARE(sheet.events, QStringList{"completion:none"});
        QCOMPARE(chosen.count(), 0);
        // The dialog may live on until its deferred deletion runs. Rejecting and closing it again
        // in that gap must not complete a second time.
        if (sheet.dialog) {
            sheet.dialog->reject();
            sheet.dialog->close();
        }
        QTRY_VERIFY(!sheet.dialog);
        QCOMPARE(sheet.events, QStringList{"completion:none"});
    }

    void emptyListCanOnlyBeCancelled()
    {
        Sheet sheet(QVariantList{});
        QCOMPARE(sheet.list()->count(), 0);
        QVERIFY(!sheet.switchButton()->isEnabled());
        // With no row to choose, Return neither completes nor closes the sheet, so the Escape
        // after it can still deliver its one completion.
        QTest::keyClick(sheet.search(), Qt::Key_Return);
        QVERIFY(sheet.events.isEmpty());
        QTest::keyClick(sheet.search(), Qt::Key_Escape);
        QCOMPARE(sheet.events, QStringList{"completion:none"});
    }

    void deadContextSkipsTheCompletion()
    {
        auto *context = new QObject;
        Sheet sheet(sampleAccounts(), context, true);
        QSignalSpy chosen(sheet.dialog.data(), &KTAccountPickerViewController::accountChosen);
        // Destroyed while the sheet is open, before a choice is made. The choice is then still
        // signalled, and only the completion tied to the context is dropped.
        delete context;
        sheet.list()->setCurrentRow(1);
        sheet.switchButton()->click();
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(sheet.events, QStringList{"signal:2"});
    }

    void withoutParentTheSheetIsApplicationModal()
    {
        QStringList events;
        QPointer<KTAccountPickerViewController> dialog = KTAccountPickerViewController::beginSheet(
            nullptr, sampleAccounts(), nullptr, [&events](Chosen id) { events << QString::number(id.value_or(-1)); });
        // Without a parent there is no window to block, so the sheet blocks the whole application.
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        dialog->reject();
        QCOMPARE(events, QStringList{"-1"});
        QTRY_VERIFY(!dialog);
    }

    void hintIsDimmed()
    {
        Sheet sheet;
        QLabel *hint = nullptr;
        for (QLabel *l : sheet.dialog->findChildren<QLabel *>())
            if (l->text() == "Switching moves all of your devices to the account you choose.")
                hint = l;
        QVERIFY(hint);
        QColor expected = QApplication::palette().color(QPalette::WindowText);
        // Built with setAlphaF from the same palette colour, so the stored alpha is rounded in the
        // same way and an exact comparison works.
        expected.setAlphaF(0.55f);
        QCOMPARE(hint->palette().color(QPalette::WindowText), expected);
        QCOMPARE(hint->font().pixelSize(), 11);
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates.
QTEST_MAIN(tst_AccountPicker)
#include "tst_accountpicker.moc"
