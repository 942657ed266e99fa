// The sections that save at once and the new-schedule form, against the stand-in's appointment
// service: who sees a schedule (its viewer list), the calendars it appears on, and creating a
// schedule exactly once. What is checked is what reaches the service, in order, and what the
// user reads in the section.
#include "ApptAppearsOnView.h"
#include "ApptFormView.h"
#include "ApptLabel.h"
#include "ApptNewScheduleController.h"
#include "ApptSharingView.h"
#include "KTApptStandIn.h"
#include "KTFinishedReplies.h"
#include "KTHttp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace KTApptStandIn;

namespace {
// Upper bound in milliseconds for the polling QTRY macros; they go on as soon as the condition
// holds, so the large value costs time only when a check fails.
constexpr int kWait = 20000;

// Takes the first visible top-level QDialog, or null when there is none, so a test can poll it
// until a question appears or assert that none was asked.
QDialog *openAlert()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// The request lines of the appointments port that touch `part`, oldest first.
QStringList linesWith(KTTestStandIn &standIn, const QString &part)
{
    return requestLines(standIn).filter(part);
}

// isVisibleTo(view) asks whether a label would show if the view did, so this also works on a view
// that was never shown, as at the end of appearsOnTexts(). Empty labels are skipped, which lets
// tests compare the complete list of what the user reads.
QStringList visibleLabelTexts(QWidget *view)
{
    QStringList out;
    for (ApptLabel *l : view->findChildren<ApptLabel *>())
        if (l->isVisibleTo(view) && !l->text().isEmpty())
            out << l->text();
    return out;
}

// Listed people are recognised by the "Remove" tooltip, which keeps the "Add" button out. The raw
// button text is returned, so an ampersand appears doubled, as in "AT&&T Desk  ✕".
QStringList buttonTexts(QWidget *view)
{
    QStringList out;
    for (QPushButton *b : view->findChildren<QPushButton *>())
        if (b->toolTip() == QLatin1String("Remove"))
            out << b->text();
    return out;
}

// The text must match exactly. Callers use the result without a null check, so a changed radio
// caption has to be changed in the tests too.
QRadioButton *radio(QWidget *view, const QString &text)
{
    for (QRadioButton *r : view->findChildren<QRadioButton *>())
        if (r->text() == text)
            return r;
    return nullptr;
}

// A shown new-schedule sheet that records its completions, with a name typed and Create pressed.
struct NewSchedule
{
    ApptNewScheduleController sheet;
    // One entry for each completion call, in order: true after a schedule was created, false after
    // Escape.
    QList<bool> results;
    ApptFormView *form = nullptr;

    explicit NewSchedule(const QString &typed)
    {
        // Connected before anything can be submitted, so that no completion is missed.
        sheet.completion = [this](bool created) { results << created; };
        sheet.load();
        sheet.show();
        form = sheet.findChild<ApptFormView *>();
        // The click is delivered synchronously, so the constructor returns with the request just
        // started. Tests can check the disabled button right away, but overrides and faults must
        // be set up before a NewSchedule is constructed.
        QTest::keyClicks(sheet.findChild<QLineEdit *>(), typed);
        QTest::mouseClick(form->saveButton, Qt::LeftButton);
    }
};

// Covers the name fallbacks: 9 has only a handle and shows as "bob", 42 has neither name nor
// handle and shows as "User 42". The entries with rid 0 and "__system" must not be offered to the
// user, and "AT&T Desk" tests the escaping of "&".
QJsonArray accountUsers()
{
    return J("[{'rid': 7, 'contact_name': 'Ann Lee'}, {'rid': 8, 'contact_name': 'AT&T Desk'},"
             " {'rid': 9, 'userid_handle': 'bob'}, {'rid': 42}, {'rid': 0, 'contact_name': 'Nobody'},"
             " {'rid': 11, 'contact_name': '__system'}]")
        .toArray();
}
} // namespace

class tst_ApptSections : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;

    // Seeds schedule 12 ("Consults") with the given viewers.
    void seedViewers(const QJsonArray &viewers)
    {
        // The viewer list is kept under "resources/12", the key storedViewers() reads. An empty
        // list means the schedule is open to everyone in the account.
        QVERIFY(seedStore(standIn, QJsonObject{{"auth", J("{'user_rid': 7}")},
                                               {"accountUsers", accountUsers()},
                                               {"resources", J("[{'rid': 12, 'name': 'Consults'}]")},
                                               {"viewers", QJsonObject{{"resources/12", viewers}}}}));
    }

    // A member of the account's store as it is now.
    QJsonValue stored(const QString &key)
    {
        // Fetched anew on each call, so a test must first wait for the change it expects. A
        // missing key gives an undefined value, which toArray() turns into an empty array.
        const QJsonObject s = store(standIn);
        return s[key];
    }
    QJsonArray storedViewers() { return stored("viewers")["resources/12"].toArray(); }

    // A sharing view of schedule 12, shown, with its list loaded (account users, then viewers).
    ApptSharingView *sharing(long long owner, bool viewerIsOwner = false, bool canShare = true,
                             const QString &name = "Consults")
    {
        // An owner of 0 stands for a schedule without an owner. The view has no parent, so the
        // caller must delete it; most tests do so with a QScopedPointer.
        auto *view = new ApptSharingView(12, name, owner, QStringLiteral("Owner Name"), viewerIsOwner, canShare);
        view->resize(460, 300);
        view->show();
        return view;
    }

    // Neither radio is checked until the viewer list has arrived, so either one being checked
    // marks the end of loading.
    bool loaded(ApptSharingView *view)
    {
        return radio(view, "Everyone in the account")->isChecked() || radio(view, "Only these people")->isChecked();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(start(standIn), qPrintable(standIn.lastError())); }

    // Runs before each test and each data row, so no row sees the store, overrides or request log
    // of the one before.
    void init()
    {
        QVERIFY(standIn.reset());
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        signIn();
    }

    // Runs after a failed check too, when the test function has returned early. Dialogs left open
    // would be picked up by openAlert() in the next test, and the time scale shortened in
    // newScheduleBlackholed() would carry over.
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
        AppointmentManager::setTimeScale(1.0);
    }

    void sharingShowsTheList()
    {
        // The ids are deliberately unsorted, so that the button order below proves the reply's
        // order is kept.
        seedViewers(J("[9, 42, 8, 7]").toArray());
        QScopedPointer<ApptSharingView> view(sharing(7));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(view.data()), kWait);
        // Account users before the viewer list.
        QCOMPARE(linesWith(standIn, "/api/"),
                 (QStringList{"GET /api/account-users", "GET /api/resources/12/users"}));
        QVERIFY(radio(view.data(), "Only these people")->isChecked());
        // Reply order, name fallbacks, "&" shown as such.
        QCOMPARE(buttonTexts(view.data()),
                 (QStringList{"bob  ✕", "User 42  ✕", "AT&&T Desk  ✕", "Ann Lee  ✕"}));
        // A single "&" would make the next letter an Alt shortcut and vanish from the caption; an
        // empty mnemonic shows it was escaped.
        for (const QString &text : buttonTexts(view.data()))
            QVERIFY(QKeySequence::mnemonic(text).isEmpty());
        QCOMPARE(visibleLabelTexts(view.data()), QStringList{"Ann Lee always sees this schedule."});
        auto *combo = view->findChild<QComboBox *>();
        // Only the placeholder is left: 7, 8, 9 and 42 are already viewers, and the entries with
        // rid 0 and "__system" are filtered out.
        QCOMPARE(combo->count(), 1); // everyone is listed already
        QCOMPARE(combo->itemText(0), QStringLiteral("-- Add a person --"));

        // "Add" with nothing chosen sends nothing; a removal goes out and the list reloads.
        const int before = requestLines(standIn).size();
        // The placeholder is still selected here. That this click sends nothing is proven further
        // down, where the log since `before` starts with the DELETE.
        for (QPushButton *b : view->findChildren<QPushButton *>())
            if (b->text() == "Add")
                b->click();
        int changed = 0;
        view->onChanged = [&] { ++changed; };
        for (QPushButton *b : view->findChildren<QPushButton *>())
            if (b->text() == "User 42  ✕")
                b->click();
        // Three buttons can only be seen once the list shows the removal, so the requests compared
        // next have been logged by then.
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(view.data()).size(), 3, kWait);
        QCOMPARE(requestLines(standIn).mid(before),
                 (QStringList{"DELETE /api/resources/12/users/42", "GET /api/resources/12/users"}));
        QCOMPARE(changed, 1);
        // The removed person can be chosen again. Without a known name the combo says "User #42",
        // while the button said "User 42".
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(1), QStringLiteral("User #42"));
        combo->setCurrentIndex(1);
        for (QPushButton *b : view->findChildren<QPushButton *>())
            if (b->text() == "Add")
                b->click();
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(view.data()).size(), 4, kWait);
        // The last request is the reload that follows the POST, so an addition refreshes the list
        // just as a removal does.
        QCOMPARE(standIn.requests({}, kPort).last()["method"].toString(), QStringLiteral("GET"));
        // The service appends the new viewer: 42 was second in the seeded list and is now last.
        QCOMPARE(storedViewers(), J("[9, 8, 7, 42]").toArray());
        QCOMPARE(changed, 2);
    }

    void sharingReplyShapes()
    {
        seedViewers({});
        // Elements named by "user_rid", skipped when the id is a text or the element no object.
        QVERIFY(override(standIn, "GET", "/api/resources/12/users", 200,
                         J("[{'user_rid': 5, 'userid_handle': 'eve'}, {'rid': '6', 'contact_name': 'Text id'}, 3,"
                           " {'rid': 9, 'user_rid': 1, 'contact_name': 'Rid wins'}]")));
        QScopedPointer<ApptSharingView> view(sharing(0, false, false));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(view.data()), kWait);
        // Without the right to share: plain names, disabled radios, the note, no summary.
        QVERIFY(buttonTexts(view.data()).isEmpty());
        QVERIFY(!radio(view.data(), "Only these people")->isEnabled());
        QCOMPARE(visibleLabelTexts(view.data()),
                 (QStringList{"eve", "Rid wins", "Only an admin or the schedule’s owner can change this."}));
        // The combo for adding people must not exist at all here, not merely be hidden.
        QVERIFY(!view->findChild<QComboBox *>());
    }

    void summary_data()
    {
        QTest::addColumn<qlonglong>("owner");
        QTest::addColumn<bool>("viewerIsOwner");
        QTest::addColumn<QString>("ownerName");
        QTest::addColumn<QString>("text");
        // viewerIsOwner decides first: user 7 is also "Ann Lee" in the account list, yet the text
        // says "You".
        QTest::newRow("the viewer") << 7LL << true << "" << "You always see this schedule.";
        QTest::newRow("an account user") << 7LL << false << "" << "Ann Lee always sees this schedule.";
        // User 99 is not among the account users, so the name stored with the schedule is used;
        // the next row leaves that empty too and gets "Its owner".
        QTest::newRow("the record's name") << 99LL << false << "Zed" << "Zed always sees this schedule.";
        QTest::newRow("no name known") << 99LL << false << "" << "Its owner always sees this schedule.";
        // With owner 0 no sentence is shown, even though a name is given.
        QTest::newRow("no owner") << 0LL << false << "Zed" << "";
    }
    void summary()
    {
        QFETCH(qlonglong, owner);
        QFETCH(bool, viewerIsOwner);
        QFETCH(QString, ownerName);
        QFETCH(QString, text);
        seedViewers({});
        // Built directly because sharing() fixes the owner's name, which is what these rows vary.
        QScopedPointer<ApptSharingView> view(new ApptSharingView(12, "Consults", owner, ownerName, viewerIsOwner, true));
        view->show();
        QTRY_VERIFY_WITH_TIMEOUT(loaded(view.data()), kWait);
        QVERIFY(radio(view.data(), "Everyone in the account")->isChecked());
        // Stays empty for the row without an owner, so the comparison then demands that no label
        // is visible at all.
        QStringList expected;
        if (!text.isEmpty())
            expected << text;
        QCOMPARE(visibleLabelTexts(view.data()), expected);
    }

    // Restricting an open schedule lists its owner; without an owner nothing is sent.
    void restricting()
    {
        seedViewers({});
        QScopedPointer<ApptSharingView> view(sharing(7));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(view.data()), kWait);
        // An empty viewer list means "everyone", so the restriction can only be stored by listing
        // someone. The view lists owner 7, which keeps the schedule visible to its owner.
        QTest::mouseClick(radio(view.data(), "Only these people"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(view.data()), QStringList{"Ann Lee  ✕"}, kWait);
        const QJsonArray posts = standIn.requests({}, kPort);
        QJsonObject post;
        // Keeps the last POST in the log; the surrounding GETs are passed over.
        for (const QJsonValue &r : posts)
            if (r["method"].toString() == "POST")
                post = r.toObject();
        QCOMPARE(post["url"].toString(), QStringLiteral("/api/resources/12/users"));
        QCOMPARE(QJsonDocument::fromJson(post["body"].toString().toUtf8()).object(), J("{'user_rid': 7}").toObject());
        QCOMPARE(storedViewers(), J("[7]").toArray());

        seedViewers({});
        QScopedPointer<ApptSharingView> ownerless(sharing(0));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(ownerless.data()), kWait);
        // Counted after loading, so the two GETs of this second view are not mistaken for a result
        // of the clicks.
        const int before = requestLines(standIn).size();
        QTest::mouseClick(radio(ownerless.data(), "Only these people"), Qt::LeftButton);
        // The radio stays on the user's choice although nothing was saved; the label checked next
        // tells them that the schedule is still open to everyone.
        QVERIFY(radio(ownerless.data(), "Only these people")->isChecked());
        QTRY_VERIFY(visibleLabelTexts(ownerless.data())
                        .contains("Nobody yet — until you add someone, everyone can see it"));
        // Back to everyone with nobody listed: no question, nothing sent.
        QTest::mouseClick(radio(ownerless.data(), "Everyone in the account"), Qt::LeftButton);
        QVERIFY(!openAlert());
        // Gives a request sent by mistake time to reach the log before the counts are compared.
        QTest::qWait(300);
        QCOMPARE(requestLines(standIn).size(), before);
    }

    void everyone_data()
    {
        QTest::addColumn<QString>("answer"); // "Everyone", "Cancel", "Return", "close"
        // With 2, the first DELETE succeeds and the second gets the error.
        QTest::addColumn<int>("failAt"); // the DELETE that fails (1-based), 0: none
        QTest::addColumn<QStringList>("deletes");
        QTest::addColumn<QJsonArray>("left");
        const QStringList all{"DELETE /api/resources/12/users/9", "DELETE /api/resources/12/users/8",
                              "DELETE /api/resources/12/users/7"};
        QTest::newRow("Everyone") << "Everyone" << 0 << all << QJsonArray();
        QTest::newRow("Cancel") << "Cancel" << 0 << QStringList() << J("[9, 8, 7]").toArray();
        QTest::newRow("closed") << "close" << 0 << QStringList() << J("[9, 8, 7]").toArray();
        // Cancel is the default: Return keeps everyone listed.
        QTest::newRow("Return") << "Return" << 0 << QStringList() << J("[9, 8, 7]").toArray();
        // Viewer 9 is removed, the DELETE for 8 fails and the one for 7 is not sent any more, so
        // [8, 7] remain.
        QTest::newRow("the second fails") << "Everyone" << 2 << all.mid(0, 2) << J("[8, 7]").toArray();
    }
    void everyone()
    {
        QFETCH(QString, answer);
        QFETCH(int, failAt);
        QFETCH(QStringList, deletes);
        QFETCH(QJsonArray, left);
        seedViewers(J("[9, 8, 7]").toArray());
        // The empty name makes the question fall back to “this schedule” in its title.
        QScopedPointer<ApptSharingView> view(sharing(7, false, true, ""));
        int changed = 0;
        // Set before loading, so the rows that expect 0 also prove that loading alone reports no
        // change.
        view->onChanged = [&] { ++changed; };
        QTRY_VERIFY_WITH_TIMEOUT(loaded(view.data()), kWait);
        // The last argument is the number of matching requests let through first: failAt 2 passes
        // 1, so the DELETE for 9 works and the one for 8 gets the 500. It is installed after
        // loading and touches DELETE only, so the reload still gets a real answer.
        if (failAt)
            QVERIFY(override(standIn, "DELETE", "/api/resources/12/users/*", 500, J("{'error': 'Viewer is locked'}"), 1,
                             0, failAt - 1));
        const int before = requestLines(standIn).size();
        QTest::mouseClick(radio(view.data(), "Everyone in the account"), Qt::LeftButton);
        QDialog *dialog = nullptr;
        // The assignment inside the condition is evaluated on every poll, so `dialog` holds the
        // question as soon as it is open. The extra parentheses mark the assignment as intended.
        QTRY_VERIFY((dialog = openAlert()));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Let everyone in the account see “this schedule”?"));
        // Turns null when the dialog is destroyed. Waiting for that ensures that the answer was
        // taken and that the raw pointer is not used afterwards.
        QPointer<QDialog> guard(dialog);
        if (answer == "Return") {
            QTest::keyClick(dialog, Qt::Key_Return);
        } else if (answer == "close") {
            dialog->close();
        } else {
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->text() == answer)
                    b->click();
        }
        QTRY_VERIFY(!guard);
        // Rows that decline the question: the radio must go back to "Only these people", and
        // neither the log, the store nor the change count may move.
        if (deletes.isEmpty()) {
            QVERIFY(radio(view.data(), "Only these people")->isChecked());
            QTest::qWait(300);
            QCOMPARE(requestLines(standIn).size(), before);
            QCOMPARE(storedViewers(), left);
            QCOMPARE(changed, 0);
            return;
        }
        // One request more than the deletions, because the list is reloaded once at the end, also
        // when a removal failed: two DELETEs and one GET in the failing row.
        QTRY_COMPARE_WITH_TIMEOUT(requestLines(standIn).mid(before).size(), deletes.size() + 1, kWait);
        QCOMPARE(requestLines(standIn).mid(before), deletes + QStringList{"GET /api/resources/12/users"});
        QCOMPARE(storedViewers(), left);
        // Reported once for the whole run, not once per viewer. The failing row reports as well,
        // since viewer 9 is really gone.
        QCOMPARE(changed, 1);
        if (left.isEmpty()) {
            QTRY_VERIFY(radio(view.data(), "Everyone in the account")->isChecked());
        } else {
            // The two people still stored are listed again, and the service's error stays readable
            // after the reload.
            QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(view.data()), (QStringList{"AT&&T Desk  ✕", "Ann Lee  ✕"}), kWait);
            QVERIFY(visibleLabelTexts(view.data()).contains("Viewer is locked"));
        }
        // Catches a DELETE or a second reload that arrives after the expected requests.
        QTest::qWait(300);
        QCOMPARE(requestLines(standIn).mid(before).size(), deletes.size() + 1);
    }

    // A view closed while "Everyone" runs sends nothing more.
    void destroyedMidSequence()
    {
        seedViewers(J("[9, 8, 7]").toArray());
        // A raw pointer, because the test itself deletes the view in the middle of the run.
        auto *view = sharing(7);
        QTRY_VERIFY_WITH_TIMEOUT(loaded(view), kWait);
        // Placed after loading, so that the first request held back is the removal and not one of
        // the view's own GETs.
        QVERIFY(standIn.holdAt("primary", kPort, "first-removal"));
        // Watches the shared network manager rather than the view, so the reply can still be seen
        // to finish once the view is deleted.
        KTFinishedReplies finished(KTHttp::networkManager());
        const int before = requestLines(standIn).size();
        QTest::mouseClick(radio(view, "Everyone in the account"), Qt::LeftButton);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openAlert()));
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == "Everyone")
                b->click();
        // The first DELETE has reached the service but has no answer yet. Since removals go out
        // one at a time, it is the only new request in the log.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("first-removal"), 1, kWait);
        QCOMPARE(requestLines(standIn).mid(before).size(), 1);
        delete view;
        // The first removal is answered only now, with the view gone.
        QVERIFY(standIn.release("first-removal"));
        // The next removal would be sent when this reply finishes, so only from here on does an
        // unchanged log prove that the sequence stopped.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count("/api/resources/12/users/9"), 1, kWait);
        QCOMPARE(requestLines(standIn).mid(before), QStringList{"DELETE /api/resources/12/users/9"});
        // Deleting the view does not undo the request already sent: 9 is removed, while 8 and 7
        // stay.
        QCOMPARE(storedViewers(), J("[8, 7]").toArray());
    }

    void appearsOnTexts()
    {
        QVERIFY(seedStore(standIn, QJsonObject{{"resources", J("[{'rid': 12, 'name': 'Consults'}]")}}));
        // Each element varies one rule. A missing or null "active" does not count as inactive, a
        // missing "member" means unticked and a missing "can_toggle" means disabled. The two
        // calendars named "Team" must both appear, and the plain string must be skipped.
        QVERIFY(override(standIn, "GET", "/api/resources/12/calendars", 200,
                         J("[{'rid': 1, 'name': 'Team', 'kind': 'OWNED', 'active': false, 'member': true, 'can_toggle': false},"
                           " {'rid': 2, 'name': 'Team', 'kind': 'MINE', 'active': false, 'member': false, 'can_toggle': false},"
                           " {'rid': 3, 'name': 'Lobby', 'kind': 'SHARED', 'member': true, 'can_toggle': true},"
                           " {'rid': 4, 'name': 'Null', 'kind': 'SHARED', 'active': null, 'can_toggle': true},"
                           " 'not an object'," 
                           " {'rid': 5, 'name': 'R&D <b>x</b>', 'kind': 'SHARED', 'active': true}]")));
        ApptAppearsOnView view(12);
        view.show();
        // Six elements arrive, but the one that is no object gets no check box.
        QTRY_COMPARE_WITH_TIMEOUT(view.findChildren<QCheckBox *>().size(), 5, kWait);
        struct Row
        {
            QString text;
            bool checked, enabled;
            QString tip;
        };
        // When a box is disabled, the tooltip depends on membership: a ticked one explains who can
        // take the schedule off, an unticked one says it can't be added. Markup in a name is shown
        // literally.
        const QList<Row> expected{
            {"Team   (Personal · inactive)", true, false, "Only an admin or whoever added it can take it off"},
            {"Team   (inactive)", false, false, "You can’t add schedules to this calendar"},
            {"Lobby   (Shared)", true, true, ""},
            {"Null   (Shared)", false, true, ""},
            {"R&&D <b>x</b>   (Shared)", false, false, "You can’t add schedules to this calendar"},
        };
        const QList<QCheckBox *> boxes = view.findChildren<QCheckBox *>();
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(boxes[i]->text(), expected[i].text);
            QCOMPARE(boxes[i]->isChecked(), expected[i].checked);
            QCOMPARE(boxes[i]->isEnabled(), expected[i].enabled);
            QCOMPARE(boxes[i]->toolTip(), expected[i].tip);
            QVERIFY(QKeySequence::mnemonic(boxes[i]->text()).isEmpty());
        }

        clearOverrides(standIn);
        QVERIFY(override(standIn, "GET", "/api/resources/12/calendars", 500, J("{'error': 'Calendars are resting'}")));
        // This view and the next are never shown, so they also prove that loading starts without
        // show().
        ApptAppearsOnView failing(12);
        QTRY_VERIFY_WITH_TIMEOUT(visibleLabelTexts(&failing).contains("Could not load calendars: Calendars are resting"),
                                 kWait);
        clearOverrides(standIn);
        // With the override gone the real service answers, and the store seeded above has no
        // calendars.
        ApptAppearsOnView empty(12);
        QTRY_VERIFY_WITH_TIMEOUT(visibleLabelTexts(&empty).contains("No calendars to put it on."), kWait);
    }

    void appearsOnTicks()
    {
        // Calendar 5 belongs to the signed-in user 7 and so reads "Personal"; 6 has an empty name
        // and already holds schedule 12; 9 has no owner entry and is used for the refusal.
        QVERIFY(seedStore(standIn, QJsonObject{
                                       {"auth", J("{'user_rid': 7}")},
                                       {"resources", J("[{'rid': 12, 'name': 'Consults'}]")},
                                       {"calendars", J("[{'rid': 5, 'name': 'Team', 'owner_user_rid': 7, 'resource_ids': []},"
                                                       " {'rid': 6, 'name': '', 'resource_ids': [12]},"
                                                       " {'rid': 9, 'name': 'Locked', 'resource_ids': []}]")}}));
        ApptAppearsOnView view(12);
        int changed = 0;
        view.onChanged = [&] { ++changed; };
        view.show();
        // After a save the list is reloaded with new check boxes. The test sets the "gone"
        // property on a box it is about to click, so later lookups skip that one and find only its
        // replacement.
        auto boxNamed = [&](const QString &prefix) -> QCheckBox * {
            for (QCheckBox *b : view.findChildren<QCheckBox *>())
                if (b->text().startsWith(prefix) && !b->property("gone").toBool())
                    return b;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(boxNamed("Team"), kWait);
        QCOMPARE(boxNamed("Team")->text(), QStringLiteral("Team   (Personal)"));

        // Tick: saved, reported, reloaded.
        QCheckBox *team = boxNamed("Team");
        team->setProperty("gone", true);
        // Clicks near the left edge, on the tick mark itself. The default position is the centre
        // of the widget, which can lie beyond the clickable part of a wide check box.
        QTest::mouseClick(team, Qt::LeftButton, {}, QPoint(6, team->height() / 2));
        // Locked at once, so a second click can't send a competing change while the first is being
        // saved.
        QVERIFY(!team->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(visibleLabelTexts(&view).contains("Now on Team"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(boxNamed("Team") && boxNamed("Team")->isChecked() && boxNamed("Team")->isEnabled(),
                                 kWait);
        QCOMPARE(changed, 1);
        QVERIFY(requestLines(standIn).contains("POST /api/calendars/5/resources"));
        QCOMPARE(stored("calendars")[0]["resource_ids"].toArray(), J("[12]").toArray());

        // Untick a calendar without a name.
        QCheckBox *unnamed = boxNamed("   (Shared)");
        QVERIFY(unnamed && unnamed->isChecked());
        unnamed->setProperty("gone", true);
        QTest::mouseClick(unnamed, Qt::LeftButton, {}, QPoint(6, unnamed->height() / 2));
        // A calendar without a name is called "the calendar" in the message.
        QTRY_VERIFY_WITH_TIMEOUT(visibleLabelTexts(&view).contains("Removed from the calendar"), kWait);
        QVERIFY(requestLines(standIn).contains("DELETE /api/calendars/6/resources/12"));
        QCOMPARE(changed, 2);

        // A refused tick unticks again, says why in red and reloads.
        QVERIFY(override(standIn, "POST", "/api/calendars/9/resources", 403, J("{'error': 'Not yours to change', 'code': 'NOT_ALLOWED'}")));
        QTRY_VERIFY_WITH_TIMEOUT(boxNamed("Locked") && boxNamed("Locked")->isEnabled(), kWait);
        const int gets = linesWith(standIn, "GET /api/resources/12/calendars").size();
        QCheckBox *locked = boxNamed("Locked");
        // The reload may destroy this box whenever the event loop runs, so it is only looked at
        // through a guarded pointer.
        QPointer<QCheckBox> lockedGuard(locked);
        QTest::mouseClick(locked, Qt::LeftButton, {}, QPoint(6, locked->height() / 2));
        QTRY_VERIFY_WITH_TIMEOUT(visibleLabelTexts(&view).contains("Not yours to change"), kWait);
        if (lockedGuard) // until the reload replaces it
            QVERIFY(!lockedGuard->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(linesWith(standIn, "GET /api/resources/12/calendars").size(), gets + 1, kWait);
        for (ApptLabel *l : view.findChildren<ApptLabel *>())
            if (l->text() == "Not yours to change")
                QCOMPARE(l->palette().color(QPalette::WindowText), apptColor(ApptColorRole::Red));
        QTRY_VERIFY_WITH_TIMEOUT(boxNamed("Locked") && !boxNamed("Locked")->isChecked(), kWait);
        // Still 2 from the tick and the untick: a refused change is not reported.
        QCOMPARE(changed, 2);
        QVERIFY(stored("calendars")[2]["resource_ids"].toArray().isEmpty());
    }

    void newSchedule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("failure"); // JSON of a 500 reply; empty: none
        QTest::addColumn<QString>("shown"); // the error label; empty: hidden
        QTest::addColumn<QString>("sent"); // the POST's name; empty: nothing sent
        // Three spaces trim to nothing, so the form itself refuses and no request is made.
        QTest::newRow("blank") << "   " << "" << "Name required" << "";
        QTest::newRow("trimmed") << "  Consultations " << "" << "" << "Consultations";
        // A failure without the service's text shows the form's own words.
        QTest::newRow("failure without text") << "Desk" << "{'error': ''}" << "Couldn't create it" << "Desk";
        // The markup must come out letter for letter, which shows that the service's text is
        // treated as plain text.
        QTest::newRow("failure with text") << "Desk" << "{'error': 'Name <b>taken</b>'}" << "Name <b>taken</b>"
                                           << "Desk";
    }
    void newSchedule()
    {
        QFETCH(QString, typed);
        QFETCH(QString, failure);
        QFETCH(QString, shown);
        QFETCH(QString, sent);
        QVERIFY(seedStore(standIn, QJsonObject{}));
        // Must come before the NewSchedule, whose constructor already presses Create.
        if (!failure.isEmpty())
            QVERIFY(override(standIn, "POST", "/api/resources", 500, J(qPrintable(failure))));
        NewSchedule n(typed);
        auto &sheet = n.sheet;
        auto &results = n.results;
        auto *form = n.form;
        // The sheet was loaded once by NewSchedule; loading it again must not build a second form
        // or replace the one `form` points to.
        sheet.load();
        QCOMPARE(sheet.findChildren<ApptFormView *>().size(), 1);
        QCOMPARE(form->saveButton->text(), QStringLiteral("Create"));
        if (!sent.isEmpty()) {
            QVERIFY(!form->saveButton->isEnabled()); // while the request runs
            // The button is enabled again after success and failure alike, so it marks the end of
            // the request in both cases. The blank row has no request to wait for and uses a short
            // pause instead.
            QTRY_VERIFY_WITH_TIMEOUT(form->saveButton->isEnabled(), kWait);
        } else {
            QTest::qWait(300);
        }
        const QJsonArray requests = standIn.requests({}, kPort);
        if (sent.isEmpty()) {
            QCOMPARE(requests.size(), 0);
        } else {
            QCOMPARE(requests.size(), 1);
            // Compares the whole body, so a field besides the trimmed name would fail too.
            QCOMPARE(QJsonDocument::fromJson(requests[0]["body"].toString().toUtf8()).object(),
                     (QJsonObject{{"name", sent}}));
        }
        QStringList errors;
        // Error labels are found by colour role and visibility, so an error label that is merely
        // hidden does not count.
        for (ApptLabel *l : sheet.findChildren<ApptLabel *>())
            if (l->isVisibleTo(&sheet) && l->colorRole == ApptColorRole::Red)
                errors << l->text();
        QCOMPARE(errors, shown.isEmpty() ? QStringList() : QStringList{shown});
        // Completion is called only on success; after an error the sheet stays open for another
        // try.
        QCOMPARE(results, shown.isEmpty() ? QList<bool>{true} : QList<bool>{});
        if (shown.isEmpty())
            QCOMPARE(stored("resources")[0]["name"].toString(), sent);
    }

    // Two clicks while the first request runs make one schedule; Escape cancels.
    void newScheduleOnce()
    {
        QVERIFY(seedStore(standIn, QJsonObject{}));
        // The delay keeps the first request running long enough for the second click to fall into
        // it.
        QVERIFY(setFault(standIn, "primary", "delay", 0, {}, 800, 1));
        NewSchedule n("Front");
        auto &sheet = n.sheet;
        auto &results = n.results;
        QVERIFY(!n.form->saveButton->isEnabled());
        // The button is disabled at this moment, so the click must have no effect.
        QTest::mouseClick(n.form->saveButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(results, QList<bool>{true}, kWait);
        QCOMPARE(linesWith(standIn, "/api/resources").size(), 1);
        QCOMPARE(stored("resources").toArray().size(), 1);

        // Key events go where the focus is, and a widget only gets it in an active window; without
        // this step the Escape test would depend on the desktop.
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        sheet.findChild<QLineEdit *>()->setFocus();
        QTest::keyClick(sheet.findChild<QLineEdit *>(), Qt::Key_Escape);
        // Escape adds a false after the earlier true and sends nothing.
        QCOMPARE(results, (QList<bool>{true, false}));
        QCOMPARE(linesWith(standIn, "/api/resources").size(), 1);
    }

    // A POST to a primary that never answers is not sent again to the secondary.
    void newScheduleBlackholed()
    {
        QVERIFY(seedStore(standIn, QJsonObject{}));
        // Set before the form is submitted, so that giving up on the silent host fits into kWait.
        AppointmentManager::setTimeScale(0.1);
        QVERIFY(setFault(standIn, "primary", "blackhole"));
        NewSchedule n("Once");
        auto &sheet = n.sheet;
        // The button comes back only when the attempt has been given up, so the checks below see
        // the final state.
        QTRY_VERIFY_WITH_TIMEOUT(n.form->saveButton->isEnabled(), kWait);
        QVERIFY(n.results.isEmpty());
        // (A blackholed host never completes the TLS handshake, so it logs nothing.)
        QCOMPARE(standIn.requests("secondary", kPort).size(), 0);
        QVERIFY(stored("resources").toArray().isEmpty());
        // Any visible, non-empty red label will do; the exact wording is deliberately left open
        // here.
        bool errorShown = false;
        for (ApptLabel *l : sheet.findChildren<ApptLabel *>())
            errorShown = errorShown || (l->isVisibleTo(&sheet) && l->colorRole == ApptColorRole::Red && !l->text().isEmpty());
        QVERIFY(errorShown);
        QVERIFY(setFault(standIn, "primary", "none"));
    }
};

// Creates the QApplication the widgets need and runs the test slots. The .moc include that follows
// is required because a class with Q_OBJECT is defined in this .cpp.
QTEST_MAIN(tst_ApptSections)
#include "tst_apptsections.moc"
