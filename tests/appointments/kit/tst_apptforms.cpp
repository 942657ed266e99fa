// The form kit without the service: the declarative form's baseline, dirty state and height, the
// weekly hours editor's wire rows, the appears-on list in collect-only mode and the layout
// emptying the live sections rebuild with.
#include "ApptAppearsOnView.h"
#include "ApptClearLayout.h"
#include "ApptFormView.h"
#include "ApptHoursGrid.h"
#include "ApptLabel.h"
#include "ApptLiveSectionView.h"
#include "KTLogCapture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

namespace {
// Longer than the form's 1.2 s settle, with room for a loaded machine.
constexpr int kSettled = 1700;

// Waits while running the event loop, so the form's timers, layout requests and deferred deletions
// go ahead during the wait. A plain sleep would hold them up and the baseline would not be taken.
void settle()
{
    QTest::qWait(kSettled);
}

// One scenario of the dirty table: a shown form with a line edit holding "Team".
struct DirtyFixture
{
    ApptFormView form{QStringLiteral("Schedule"), 460};
    QLineEdit *name = ApptFormView::makeLineEdit(QStringLiteral("Team"), QString());
    QCheckBox *check = new QCheckBox(QStringLiteral("Listed"));

    // Both rows go in before the form is shown, so a scenario starts from the snapshot
    // "f:Team|b:0|", with the name as field 0 and the check box as field 1. The form is left
    // unsettled on purpose: a scenario calls settle() itself when it wants the baseline taken
    // first.
    DirtyFixture()
    {
        form.addRow(QStringLiteral("Name"), name);
        form.addRow(QStringLiteral("Listed"), check);
        form.show();
        form.activateWindow();
        name->setFocus();
    }
};

using Scenario = std::function<void(DirtyFixture &)>;

// One row of the hours table: load goes into a grid, act changes it, then hours() compares the
// wire text and the validation message.
struct HoursCase
{
    const char *name;
    // hours() skips setHours() when this list is empty, so a case that wants an empty week loaded
    // calls setHours({}) from act, as the last one does.
    QVariantList load; // invalid: a fresh grid
    // Runs after the load and before both comparisons; a null function means the loaded state is
    // compared as it is.
    std::function<void(ApptHoursGrid &)> act;
    QString wire; // "day start-end;" for each row of hours()
    QString error;
};

// Builds one wire row as setHours() takes it. An invalid day leaves the day_of_week key out of the
// map altogether, which is how the table gets a row without a day.
QVariantMap span(const QVariant &day, const QVariant &start, const QVariant &end)
{
    QVariantMap m{{"start_time", start}, {"end_time", end}};
    if (day.isValid())
        m.insert("day_of_week", day);
    return m;
}

// Flattens wire rows into one string so that a failed comparison shows the whole week. The order
// of the rows is kept and so is tested too: Monday 09:00 to 12:00 becomes "1 09:00-12:00;". A
// value that is not a map would show as "0 -;" and would not vanish unnoticed.
QString wireText(const QVariantList &rows)
{
    QString out;
    for (const QVariant &r : rows) {
        const QVariantMap m = r.toMap();
        out += QStringLiteral("%1 %2-%3;").arg(m.value("day_of_week").toInt()).arg(m.value("start_time").toString(),
                                                                                  m.value("end_time").toString());
    }
    return out;
}

} // namespace

class tst_ApptForms : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The snapshot walks into a plain container and writes one entry for a field, in layout order:
    // the line edit gives "f:Ann|", the unticked box "b:0|" and the combo box its index, "p:2|".
    // The read-only edit and the untagged list add nothing, not even an empty entry.
    void snapshotAndText()
    {
        ApptFormView form(QStringLiteral("Example"), 460);
        auto *fields = new QWidget;
        auto *layout = new QVBoxLayout(fields);
        layout->addWidget(ApptFormView::makeLineEdit(QStringLiteral("Ann"), QString()));
        layout->addWidget(new QCheckBox);
        layout->addWidget(ApptFormView::makeComboBox({"a", "b", "c"}, 2));
        auto *readOnly = ApptFormView::makeLineEdit(QStringLiteral("fixed"), QString());
        readOnly->setReadOnly(true);
        layout->addWidget(readOnly);
        layout->addWidget(new QListWidget); // an item view counts only when tagged
        form.addWidget(fields);
        QCOMPARE(form.currentSnapshot(), QStringLiteral("f:Ann|b:0|p:2|"));

        QCOMPARE(ApptFormView::variantText(2.5), QStringLiteral("2.5"));
        // A whole double drops its decimals, so 3.0 and the integer 3 read the same in a snapshot
        // and a change of number type alone is no difference.
        QCOMPARE(ApptFormView::variantText(3.0), QStringLiteral("3"));
        QCOMPARE(ApptFormView::variantText(1e15), QStringLiteral("1e+15"));
        QCOMPARE(ApptFormView::variantText(true), QStringLiteral("1"));
        QCOMPARE(ApptFormView::variantText(qlonglong(-12)), QStringLiteral("-12"));
        QCOMPARE(ApptFormView::variantText(QString()), QString());
        // A list has no text here and comes out empty, like the empty string above.
        QCOMPARE(ApptFormView::variantText(QVariantList{1}), QString());
        // These combo boxes have no parent, so the scoped pointer deletes them, the first one at
        // reset(). With two items the valid indexes are 0 and 1; both -1 and 2 fall back to 0.
        QScopedPointer<QComboBox> combo(ApptFormView::makeComboBox({"x", "y"}, -1));
        QCOMPARE(combo->currentIndex(), 0);
        combo.reset(ApptFormView::makeComboBox({"x", "y"}, 2));
        QCOMPARE(combo->currentIndex(), 0);
    }

    // The column holds the scenario itself as a function, and dirty() runs it on a new fixture. A
    // failing check inside a lambda leaves just that lambda, which is enough because dirty() does
    // nothing after the call.
    void dirty_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::newRow("left alone, then one character") << Scenario([](DirtyFixture &f) {
            settle();
            QVERIFY(!f.form.isDirty());
            // Capturing starts after the settle, so the lines compared below come from the typing
            // and the questions that follow it.
            KTLogCapture log;
            QTest::keyClick(f.name, Qt::Key_S);
            // Asked twice in a row: the log must still hold a single line, since the change to
            // dirty is logged once and not at each question.
            QVERIFY(f.form.isDirty());
            QVERIFY(f.form.isDirty());
            QCOMPARE(log.lines.filter("[ApptFormView]"),
                     QStringList{"[ApptFormView] 'Schedule' dirty at field 0: 'f:Team' -> 'f:Teams' (userEdited=true)"});
            // The baseline is now "Teams". Going back to "Team", the text the form opened with, is
            // therefore a change again, and it logs a second line.
            f.form.markClean();
            QVERIFY(!f.form.isDirty());
            QTest::keyClick(f.name, Qt::Key_Backspace);
            QVERIFY(f.form.isDirty());
            QCOMPARE(log.lines.filter("[ApptFormView]").size(), 2);
        });
        QTest::newRow("typing before the baseline") << Scenario([](DirtyFixture &f) {
            QTest::keyClicks(f.name, "B");
            QVERIFY(f.form.isDirty()); // the baseline is the text before the first key
            // The wait runs past the settle time. If the settle still took a baseline, "TeamB"
            // would become the clean text and the typed letter would be lost as an edit.
            settle();
            QVERIFY(f.form.isDirty());
            f.form.addWidget(new QLabel("late")); // no longer re-arms
            settle();
            QVERIFY(f.form.isDirty());
            // An explicit markClean() does replace the baseline, here with "TeamB", so the
            // Backspace after it makes the form dirty.
            f.form.markClean();
            QVERIFY(!f.form.isDirty());
            QTest::keyClick(f.name, Qt::Key_Backspace);
            QVERIFY(f.form.isDirty());
        });
        QTest::newRow("a click before the baseline") << Scenario([](DirtyFixture &f) {
            // A check box takes a click only over its indicator and text, so the click aims 6
            // pixels from the left edge. The middle of a box stretched over the row could miss.
            QTest::mouseClick(f.check, Qt::LeftButton, {}, QPoint(6, f.check->height() / 2));
            QVERIFY(f.check->isChecked());
            QVERIFY(f.form.isDirty());
            settle();
            QVERIFY(f.form.isDirty());
            // The second click brings "b:0" back, equal to the baseline kept from before the first
            // one. Dirty is thus a comparison of values and not a flag that stays up once set.
            QTest::mouseClick(f.check, Qt::LeftButton, {}, QPoint(6, f.check->height() / 2));
            QVERIFY(!f.form.isDirty()); // back to where the user started
        });
        // Input that changes nothing (a click into a field, Tab) leaves the settling alone: what
        // the owner fills in afterwards becomes the baseline, and only a real change counts.
        QTest::newRow("focusing input before a late fill") << Scenario([](DirtyFixture &f) {
            // One placeholder item stands in for a list still being fetched; the baseline taken by
            // the first settle holds it as index 0.
            auto *combo = ApptFormView::makeComboBox({"Loading…"}, 0);
            f.form.addRow(QStringLiteral("Owner"), combo);
            QTest::mouseClick(f.name, Qt::LeftButton);
            QTest::keyClick(f.name, Qt::Key_Tab);
            QTest::mouseClick(combo, Qt::LeftButton); // opens its list
            // The open list is a popup of its own, so Escape is sent there. It closes the list and
            // leaves the index as it was.
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
            settle();
            // The late answer, after the first baseline.
            combo->clear();
            combo->addItems({"Nobody", "Ann Lee"});
            combo->setCurrentIndex(1);
            // The fill moved the index from 0 to 1, which differs from the settled baseline.
            // Scheduling a new baseline is enough for the form to read as clean at once, before
            // the settle time has run out.
            f.form.scheduleMarkClean();
            QVERIFY(!f.form.isDirty());
            settle();
            QVERIFY(!f.form.isDirty());
            // The same harmless click again, now after the second baseline, must not turn the
            // filled-in owner into an edit.
            QTest::mouseClick(f.name, Qt::LeftButton);
            settle();
            QVERIFY(!f.form.isDirty());
            // A choice made with the keyboard in the list, no text typed: an edit.
            combo->setFocus();
            // Key_Up moves from "Ann Lee" at index 1 to "Nobody" at index 0. From here the form
            // counts as edited by the user, so the later settle must keep the old baseline.
            QTest::keyClick(combo, Qt::Key_Up);
            QCOMPARE(combo->currentIndex(), 0);
            QVERIFY(f.form.isDirty());
            f.form.addWidget(new QLabel("late")); // no longer re-arms
            settle();
            QVERIFY(f.form.isDirty());
        });
        QTest::newRow("mouse only") << Scenario([](DirtyFixture &f) {
            // Here the baseline is in place before the click, and no key is pressed at all: the
            // mouse alone has to be enough to count as the user's edit.
            settle();
            QVERIFY(!f.form.isDirty());
            QTest::mouseClick(f.check, Qt::LeftButton, {}, QPoint(6, f.check->height() / 2));
            QVERIFY(f.check->isChecked());
            QVERIFY(f.form.isDirty());
            // A row added after the click does not take the change into a new baseline.
            f.form.addRow(QStringLiteral("Note"), new QLabel("x"));
            settle();
            QVERIFY(f.form.isDirty());
        });
        QTest::newRow("a live section") << Scenario([](DirtyFixture &f) {
            // Fields inside a live section stay out of the snapshot, whether they are changed by
            // typed keys or from code. The final snapshot lists just the fixture's own two fields.
            auto *live = new ApptLiveSectionView;
            auto *inner = new QLineEdit("a");
            live->layout()->addWidget(inner);
            live->layout()->addWidget(new QCheckBox);
            f.form.addWidget(live);
            settle();
            QTest::keyClicks(inner, "bc");
            live->findChild<QCheckBox *>()->setChecked(true);
            QVERIFY(!f.form.isDirty());
            QCOMPARE(f.form.currentSnapshot(), QStringLiteral("f:Team|b:0|"));
        });
        QTest::newRow("apptFormValue stands for its subtree") << Scenario([](DirtyFixture &f) {
            auto *picker = new QWidget;
            // The property's value replaces whatever the widget contains: 3 gives "x:3|" and the
            // inner line edit gets no "f:" entry. Changing the inner text is therefore invisible,
            // while changing the property to 4 is a difference.
            picker->setProperty("apptFormValue", 3);
            auto *inner = new QLineEdit("x", picker);
            f.form.addRow(QStringLiteral("Picker"), picker);
            settle();
            QCOMPARE(f.form.currentSnapshot(), QStringLiteral("f:Team|b:0|x:3|"));
            inner->setText("changed");
            QVERIFY(!f.form.isDirty());
            picker->setProperty("apptFormValue", 4);
            QVERIFY(f.form.isDirty());
        });
        QTest::newRow("hidden, disabled, read-only") << Scenario([](DirtyFixture &f) {
            // A hidden or disabled field still counts, because its value can be changed from code;
            // a read-only line edit does not.
            auto *hidden = new QSpinBox;
            hidden->hide();
            auto *disabled = new QLineEdit("d");
            disabled->setEnabled(false);
            auto *readOnly = new QLineEdit("r");
            readOnly->setReadOnly(true);
            f.form.addRow("h", hidden);
            f.form.addRow("d", disabled);
            f.form.addRow("r", readOnly);
            settle();
            readOnly->setText("r2");
            QVERIFY(!f.form.isDirty());
            hidden->setValue(5);
            QVERIFY(f.form.isDirty());
            // Takes the spin box's 5 into the baseline, so the next dirty answer can come from the
            // disabled edit alone.
            f.form.markClean();
            disabled->setText("d2");
            QVERIFY(f.form.isDirty());
        });
        QTest::newRow("Escape clicks Cancel") << Scenario([](DirtyFixture &f) {
            QSignalSpy cancel(f.form.cancelButton, &QPushButton::clicked);
            // Escape is sent once the window is active, so that the keyboard handling is that of a
            // window in use.
            QVERIFY(QTest::qWaitForWindowActive(&f.form));
            QTest::keyClick(f.name, Qt::Key_Escape);
            QCOMPARE(cancel.size(), 1);
            f.form.cancelButton->setEnabled(false);
            QTest::keyClick(f.name, Qt::Key_Escape);
            // The button is enabled again before embedding. The third Escape then has just the
            // embedded state to stop it, and the count of 1 covers both cases without a click.
            f.form.cancelButton->setEnabled(true);
            f.form.setEmbedded(true);
            QTest::keyClick(f.name, Qt::Key_Escape);
            QCOMPARE(cancel.size(), 1);
        });
    }
    void dirty()
    {
        // The fixture is built anew for each row, so no baseline, focus or edit carries over from
        // the row before.
        QFETCH(Scenario, scenario);
        DirtyFixture fixture;
        scenario(fixture);
    }

    // On its own the form keeps its height between 200 and 560 and scrolls what does not fit.
    // Embedded, it drops the upper limit and takes the height of its content plus 8, leaving the
    // scrolling to its host.
    void heights()
    {
        ApptFormView nearlyEmpty(QStringLiteral("Small"), 460);
        nearlyEmpty.addRow(QStringLiteral("Name"), new QLineEdit);
        QCOMPARE(nearlyEmpty.height(), 200);
        QCOMPARE(nearlyEmpty.sizeHint(), QSize(460, 200));
        QCOMPARE(nearlyEmpty.width(), 460);

        ApptFormView tall(QStringLiteral("Tall"), 460);
        // The spy is attached before the rows go in, since the height is reported while they are
        // being added. The last value reported has to match the height the form ends with.
        QSignalSpy changes(&tall, &ApptFormView::preferredHeightChanged);
        for (int i = 0; i < 30; ++i)
            tall.addRow(QStringLiteral("Row %1").arg(i), new QLineEdit);
        QCOMPARE(tall.height(), 560);
        QVERIFY(!changes.isEmpty());
        QCOMPARE(changes.last().at(0).toInt(), 560);
        tall.show();
        auto *scroll = tall.findChild<QScrollArea *>();
        // The scroll range is worked out by the layout after the form is shown, hence the polling.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0); // the body scrolls

        tall.setEmbedded(true);
        // Read after the switch to embedded, so the hint belongs to the layout the height is
        // compared with.
        const int content = scroll->widget()->sizeHint().height();
        QCOMPARE(tall.height(), content + 8);
        QVERIFY(tall.height() > 560);
        QCOMPARE(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!tall.saveButton->isVisible());
        // A default button would answer Return for the whole window, which in an embedded form
        // belongs to the host.
        QVERIFY(!tall.saveButton->isDefault());
        // Showing more content later grows it again.
        auto *extra = new QLabel("extra");
        // A fixed height makes the growth independent of the font the machine uses.
        extra->setFixedHeight(100);
        tall.addWidget(extra);
        // Both sides are evaluated again at each try, so the comparison holds once the new label
        // has been laid out.
        QTRY_COMPARE(tall.height(), scroll->widget()->sizeHint().height() + 8);
        // Back on its own, the form returns to the limit of 560 although the content is now taller
        // than before, and Save is the default button again.
        tall.setEmbedded(false);
        QCOMPARE(tall.height(), 560);
        QVERIFY(tall.saveButton->isDefault());
    }

    // Wrapped notes in the body and in a live section get the height they need at the body's
    // width; nothing is drawn over anything else, also after a section grows.
    void wrappedNotesKeepTheirRoom()
    {
        ApptFormView form(QStringLiteral("Notes"), 460);
        const QString longText = QStringLiteral("A note long enough to wrap over several lines at the width of "
                                                "this form, as the sections' explanations do. ")
                                     .repeated(2);
        // ApptLabel is built without a parent here and gets one from addWidget(), while the inner
        // label below is given the section from the start.
        auto *note = new ApptLabel(longText, 10.5, 400, ApptColorRole::SecondaryText, nullptr);
        note->setWordWrap(true);
        form.addWidget(note);
        auto *section = new ApptLiveSectionView;
        auto *inner = new ApptLabel(longText, 10.5, 400, ApptColorRole::SecondaryText, section);
        inner->setWordWrap(true);
        section->layout()->addWidget(inner);
        form.addWidget(section);
        form.addRow(QStringLiteral("After"), new QLineEdit);
        form.show();
        // Compares neighbours from top to bottom. QRect::bottom() is the last pixel inside, so a
        // row ending at 49 and the next starting at 50 pass. Geometry is relative to the parent,
        // which is why the third entry is the widget around the line edit and not the edit itself.
        auto noOverlap = [&] {
            const QList<QWidget *> rows{note, section, form.findChildren<QLineEdit *>().first()->parentWidget()};
            for (int i = 0; i + 1 < rows.size(); ++i)
                if (rows[i]->geometry().bottom() >= rows[i + 1]->geometry().top())
                    return false;
            // Absence of overlap is not enough, as a label squeezed too low would cut its text;
            // both must have the height their own width asks for. The minimum of 300 rules out a
            // pass with the inner text pressed into a narrow column.
            return note->height() >= note->heightForWidth(note->width())
                   && inner->height() >= inner->heightForWidth(inner->width()) && inner->width() > 300;
        };
        QTRY_VERIFY(noOverlap());
        // The section grows while shown, rows of buttons inside a list with a row under it, as a
        // reply rebuilds the sharing list.
        auto *list = new QWidget(section);
        auto *listLayout = new QVBoxLayout(list);
        auto *rows = new QWidget(list);
        auto *rowsLayout = new QVBoxLayout(rows);
        listLayout->addWidget(rows);
        auto *under = new QPushButton(QStringLiteral("Under"), list);
        listLayout->addWidget(under);
        section->layout()->addWidget(list);
        // Widgets added to a shown layout become visible from the event loop. Waiting here makes
        // sure that the buttons below grow a section already laid out, and not one still being set
        // up.
        QTRY_VERIFY(under->isVisible());
        QList<QPushButton *> added;
        for (int i = 0; i < 4; ++i) {
            added << new QPushButton(QStringLiteral("Row %1").arg(i));
            added.last()->setFixedHeight(22);
            rowsLayout->addWidget(added.last(), 0, Qt::AlignLeft);
        }
        QTRY_VERIFY(added.last()->isVisible());
        // Four buttons of 22 pixels need at least 88, so the rows must have grown by pushing the
        // lower button down and not by sliding under it.
        QTRY_VERIFY(rows->geometry().bottom() < under->geometry().top() && rows->height() >= 4 * 22);
        // The section must pass the growth of its inner list on as its own height; otherwise the
        // next row of the form would be drawn over it.
        QTRY_VERIFY(section->height() >= section->heightForWidth(section->width()));
        QTRY_VERIFY(noOverlap());
    }

    // In a dialog the form re-fits the dialog when it grows.
    void dialogFollowsTheForm()
    {
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        // Without margins the dialog and the form have the same height, so the two can be compared
        // directly.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *form = new ApptFormView(QStringLiteral("In a dialog"), 460, &dialog);
        layout->addWidget(form);
        dialog.show();
        QTRY_COMPARE(dialog.height(), 200);
        for (int i = 0; i < 6; ++i)
            form->addRow(QStringLiteral("Row %1").arg(i), new QLineEdit);
        // Rows added to a shown form are measured once they are shown (the body's layout request).
        QTRY_VERIFY(form->height() > 250);
        QTRY_COMPARE(dialog.height(), form->height());
    }

    void hours_data()
    {
        QTest::addColumn<int>("index");
        // The table carries just an index, and hours() builds the list again to look the case up.
        // The row names are string literals, so they outlive this local list.
        const auto all = hoursCases();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(all[i].name) << i;
    }
    void hours()
    {
        QFETCH(int, index);
        // A copy, because the list is a temporary that is gone after this statement.
        const HoursCase c = hoursCases().at(index);
        ApptFormView form(QStringLiteral("Hours"), 460);
        auto *grid = new ApptHoursGrid(&form);
        if (!c.load.isEmpty())
            grid->setHours(c.load);
        if (c.act)
            c.act(*grid);
        // A failed check inside act returns from act alone, so these two comparisons still run
        // after it.
        QCOMPARE(wireText(grid->hours()), c.wire);
        QCOMPARE(grid->validationError(), c.error);
    }

    void hoursWidgets()
    {
        ApptFormView form(QStringLiteral("Hours"), 460);
        // Handing the form to the constructor is enough: no addRow() or addWidget() follows, yet
        // the grid is shown and its fields count for the dirty state further down.
        auto *grid = new ApptHoursGrid(&form);
        form.show();
        // The entries are half hours from midnight, so index n is n times 30 minutes: 25 is 750
        // minutes, 12:30 PM, and 47 is 11:30 PM.
        QCOMPARE(grid->startBoxes[0]->count(), 48);
        QCOMPARE(grid->startBoxes[0]->itemText(0), QStringLiteral("12:00 AM"));
        QCOMPARE(grid->startBoxes[0]->itemText(25), QStringLiteral("12:30 PM"));
        QCOMPARE(grid->startBoxes[0]->itemText(47), QStringLiteral("11:30 PM"));
        QCOMPARE(grid->startBoxes[0]->currentText(), QStringLiteral("8:00 AM"));
        // Day 6 is closed in a fresh grid but still has its default times, ready for when it is
        // ticked.
        QCOMPARE(grid->endBoxes[6]->currentText(), QStringLiteral("5:00 PM"));

        // An odd span goes in, in time order.
        grid->setHours({span(2, "09:15:00", "17:45:00")});
        QComboBox *start = grid->startBoxes[2];
        // 9:15 is not among the 48 half hours, so it is inserted as a 49th entry between its
        // neighbours; appended at the end, it would break the order.
        QCOMPARE(start->count(), 49);
        QCOMPARE(start->currentText(), QStringLiteral("9:15 AM"));
        QCOMPARE(start->itemText(start->currentIndex() - 1), QStringLiteral("9:00 AM"));
        QCOMPARE(start->itemText(start->currentIndex() + 1), QStringLiteral("9:30 AM"));
        QCOMPARE(grid->endBoxes[2]->currentText(), QStringLiteral("5:45 PM"));
        QVERIFY(grid->dayChecks[2]->isChecked());
        QVERIFY(!grid->dayChecks[1]->isChecked()); // no rows: closed

        // A split Monday: read-only list, then one span on request.
        grid->setHours({span(1, "13:00", "17:00"), span(1, "09:00", "12:00")});
        // Monday has two spans, which one pair of boxes cannot show, so the list takes the place
        // of the boxes. The spans are loaded afternoon first and listed by start time.
        QVERIFY(grid->mergeRows[1]->isVisible());
        QVERIFY(!grid->spanRows[1]->isVisible());
        QCOMPARE(grid->mergeLabels[1]->text(), QStringLiteral("9:00am–12:00pm, 1:00pm–5:00pm"));
        auto *mergeButton = grid->mergeRows[1]->findChild<QPushButton *>();
        QCOMPARE(mergeButton->text(), QStringLiteral("Edit as one span"));
        QTest::mouseClick(mergeButton, Qt::LeftButton);
        QVERIFY(!grid->mergeRows[1]->isVisible());
        QVERIFY(grid->spanRows[1]->isVisible());
        // The merged span runs from the 9:00 start of the morning to the 5:00 PM end of the
        // afternoon; the lunch gap is given up.
        QCOMPARE(grid->startBoxes[1]->currentText(), QStringLiteral("9:00 AM"));
        QCOMPARE(grid->endBoxes[1]->currentText(), QStringLiteral("5:00 PM"));

        // The merge is the user's edit: a late answer's settling does not take it into the baseline.
        form.scheduleMarkClean();
        settle();
        QVERIFY(form.isDirty());
        // The grid's widgets are the form's fields.
        form.markClean();
        QVERIFY(!form.isDirty());
        // The last load had rows for Monday alone, so Sunday was closed and ticking it is a real
        // change. After an explicit markClean() even a change made from code shows as dirty.
        grid->dayChecks[0]->setChecked(true);
        QVERIFY(form.isDirty());

        // Malformed times leave the box alone.
        const int before = start->count();
        const int current = start->currentIndex();
        // An hour of 24, a minute of 60, a one-digit hour, a missing colon with a trailing letter,
        // and nothing: none may add an entry or move the selection. The count is compared with one
        // read just before, since the grid was loaded again after the box had 49 entries.
        for (const char *bad : {"24:00", "09:60", "9:30", "0930x", ""})
            apptSelectTimeInComboBox(start, bad);
        QCOMPARE(start->count(), before);
        QCOMPARE(start->currentIndex(), current);
        // Hour 0 is written as 12am and hour 12 as 12pm; an empty time gives an empty label.
        QCOMPARE(apptCompactTimeLabel("00:30"), QStringLiteral("12:30am"));
        QCOMPARE(apptCompactTimeLabel("12:00"), QStringLiteral("12:00pm"));
        QCOMPARE(apptCompactTimeLabel(""), QString());
    }

    void collectOnly()
    {
        auto calendar = [](qint64 rid, const char *name, bool active, bool canAdd, const char *kind) {
            ApptCalendarInfo c;
            c.rid = rid;
            c.name = QString::fromUtf8(name);
            c.active = active;
            c.can_add = canAdd;
            c.kind = QString::fromLatin1(kind);
            return c;
        };
        // Just 5 and 9 get a box. Calendar 6 is inactive, 7 cannot be added to, and 8 drops out
        // although it is active and can be added to. The last argument ticks calendar 5 from the
        // start.
        ApptAppearsOnView view({calendar(5, "Front desk", true, true, "SHARED"), calendar(6, "Old", false, true, ""),
                                calendar(7, "Closed", true, false, ""), calendar(8, "__hidden", true, true, ""),
                                calendar(9, "R&D", true, true, "MINE")},
                               5);
        QVERIFY(view.property("apptLiveSection").toBool());
        const QList<QCheckBox *> boxes = view.findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0]->text(), QStringLiteral("Front desk   (Shared)"));
        QCOMPARE(boxes[1]->text(), QStringLiteral("R&&D")); // shown as R&D, no mnemonic
        QVERIFY(QKeySequence::mnemonic(boxes[1]->text()).isEmpty());
        QCOMPARE(view.checkedCalendarIds(), (QList<long long>{5}));
        boxes[1]->setChecked(true);
        QCOMPARE(view.checkedCalendarIds(), (QList<long long>{5, 9}));
        boxes[0]->setChecked(false);
        boxes[1]->setChecked(false);
        QVERIFY(view.checkedCalendarIds().isEmpty());
        QStringList notes;
        // Labels without text may be among the children, so empty ones are skipped. What remains
        // is what the user can read, in the order of the children.
        for (ApptLabel *l : view.findChildren<ApptLabel *>())
            if (!l->text().isEmpty())
                notes << l->text();
        QCOMPARE(notes, QStringList{"Nothing ticked: it goes on My Calendar."});

        // The one calendar is inactive, so the list has no boxes and says so, while the note about
        // where the appointment goes still appears.
        ApptAppearsOnView none({calendar(6, "Old", false, true, "")}, 0);
        notes.clear();
        for (ApptLabel *l : none.findChildren<ApptLabel *>())
            if (!l->text().isEmpty())
                notes << l->text();
        QCOMPARE(notes, (QStringList{"No calendars to put it on.", "Nothing ticked: it goes on My Calendar."}));
        QCOMPARE(apptCalendarKindLabel("OWNED"), QStringLiteral("Personal"));
        // The kind is matched with its case; an unknown kind gives no label text.
        QCOMPARE(apptCalendarKindLabel("owned"), QString());
    }

    void clearLayout()
    {
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        // QPointer turns null when the widget is deleted, which lets the test tell a widget that
        // is merely hidden from one that is gone.
        QPointer<QLabel> label = new QLabel("a");
        layout->addWidget(label);
        auto *nested = new QHBoxLayout;
        QPointer<QLabel> inner = new QLabel("b");
        nested->addWidget(inner);
        layout->addLayout(nested);
        layout->addStretch(1);
        host.show();
        apptClearLayout(layout);
        QCOMPARE(layout->count(), 0);
        // Straight after the call the label still exists, but hidden and without a parent.
        // Deletion is put off to the event loop, so a widget whose own signal led to the rebuild
        // is not destroyed in the middle of it.
        QVERIFY(label && !label->isVisible() && !label->parent());
        // The layout object itself stays on its host, empty and ready to be filled again.
        QCOMPARE(host.layout(), layout);
        // Polling runs the event loop, which carries out the deletions, including that of the
        // label in the nested layout.
        QTRY_VERIFY(!label && !inner);
    }

private:
    static QList<HoursCase> hoursCases()
    {
        // What a fresh grid sends: Monday to Friday open, with closed days left out. Times go out
        // without seconds, so a loaded "09:15:00" comes back as "09:15".
        const QString weekdays = "1 08:00-17:00;2 08:00-17:00;3 08:00-17:00;4 08:00-17:00;5 08:00-17:00;";
        // Expected for a single span whose end is not later than its start on the same day, which
        // includes an end of "00:00" because midnight counts as the beginning of the day.
        const QString endError = "End time must be after start time.";
        // Days with one span come first and split days after them, sorted by start, so day 3
        // precedes the two Monday rows. Merging uses the end of the span that starts last, not the
        // latest end: 09:00-18:00 with 10:00-11:00 becomes 09:00-11:00.
        return {
            {"fresh grid", {}, nullptr, weekdays, ""},
            {"odd Tuesday span", {span(2, "09:15:00", "17:45:00")}, nullptr, "2 09:15-17:45;", ""},
            {"split Monday after the single days",
             {span(1, "13:00", "17:00"), span(1, "09:00", "12:00"), span(3, "10:00", "11:00")},
             nullptr,
             "3 10:00-11:00;1 09:00-12:00;1 13:00-17:00;",
             ""},
            {"Edit as one span",
             {span(1, "13:00", "17:00"), span(1, "09:00", "12:00")},
             [](ApptHoursGrid &g) { g.mergeDayIntoOneSpan(1); },
             "1 09:00-17:00;",
             ""},
            {"one span from the first start to the last start's end",
             {span(4, "09:00", "18:00"), span(4, "10:00", "11:00")},
             [](ApptHoursGrid &g) { g.mergeDayIntoOneSpan(4); },
             "4 09:00-11:00;",
             ""},
            {"end at the start", {span(5, "09:00", "09:00")}, nullptr, "5 09:00-09:00;", endError},
            {"end at midnight", {span(5, "09:00", "00:00")}, nullptr, "5 09:00-00:00;", endError},
            {"split days are not checked",
             {span(0, "12:00", "11:00"), span(0, "13:00", "13:00")},
             nullptr,
             "0 12:00-11:00;0 13:00-13:00;",
             ""},
            {"rows that are not maps, day 7 and -1; no day is Sunday",
             {QVariant("x"), QVariant(3), span(7, "09:00", "10:00"), span(-1, "09:00", "10:00"),
              span(QVariant(), "07:00", "08:00")},
             nullptr,
             "0 07:00-08:00;",
             ""},
            {"a day with no rows keeps its times",
             {},
             [](ApptHoursGrid &g) {
                 // The empty load closes the days but leaves their boxes alone. Ticking day 3
                 // again therefore sends the chosen 10:00 with the default end of 17:00, and no
                 // other day.
                 apptSelectTimeInComboBox(g.startBoxes[3], "10:00");
                 g.setHours({});
                 QVERIFY(!g.dayChecks[3]->isChecked());
                 g.dayChecks[3]->setChecked(true);
             },
             "3 10:00-17:00;",
             ""},
        };
    }
};

// Provides main() with a QApplication, which the widgets need. The test class is declared in this
// source file, so its moc output has to be included here as well.
QTEST_MAIN(tst_ApptForms)
#include "tst_apptforms.moc"
