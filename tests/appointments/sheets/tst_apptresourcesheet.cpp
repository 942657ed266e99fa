// The schedule sheet against the stand-in's appointment service, hosted in a plain window as the
// settings screen would: its general fields and hours (one Save), and its live sections (booking
// line, booking windows, linked schedules, external calendars) that send each change at once.
// What is checked is what reaches the service (the request log), what the user reads, and that
// no retry or Return does what the user did not choose.
#include "AppointmentManager.h"
#include "ApptBookingSheetController.h"
#include "ApptFormView.h"
#include "ApptHoursGrid.h"
#include "ApptLabel.h"
#include "ApptResourceSheetController.h"
#include "KTApptStandIn.h"
#include "KTAppearance.h"
#include "KTCallbackScope.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace KTApptStandIn;

namespace {
constexpr int kWait = 20000;

// Finds a visible top-level dialog, by exact title or, with no title given, the first one met.
// Dialogs that hold an ApptBookingSheetController are skipped, so an open booking-window editor is
// not mistaken for a message or question. Returns null when nothing matches, which tests use both
// to poll for an alert and to show that none came up.
QDialog *openAlert(const QString &title = {})
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w);
            dialog && dialog->isVisible() && (title.isEmpty() || dialog->windowTitle() == title)
            && !dialog->findChild<ApptBookingSheetController *>())
            return dialog;
    return nullptr;
}

// Finds a button by its exact text, so "Add calendar" and "+ Add calendar" stay two different
// buttons. Visibility is judged relative to the window, which leaves out buttons in hidden parts
// of the form.
QPushButton *buttonIn(QWidget *w, const QString &text)
{
    // A null widget is accepted so that the result of openAlert() can be passed straight in.
    if (!w)
        return nullptr;
    // With several buttons of the same text the first in child order is returned. A test that
    // needs a later row, or a button without a telling text, searches by tooltip instead.
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisibleTo(w->window()))
            return b;
    return nullptr;
}

// The alert's detail text (the selectable label), or empty.
QString alertDetail(QDialog *dialog)
{
    // The first label whose text can be selected with the mouse counts as the detail. The dialog
    // must not be null here, so callers verify the alert before they read it.
    for (QLabel *l : dialog->findChildren<QLabel *>())
        if (l->textInteractionFlags() & Qt::TextSelectableByMouse)
            return l->text();
    return {};
}

// Return where the keyboard focus is in the alert, as a user presses it.
void pressReturn(QDialog *dialog)
{
    // QApplication::focusWidget() reports the focus of the active window, so the dialog has to be
    // made active before the focus is read.
    QApplication::setActiveWindow(dialog);
    QWidget *focus = QApplication::focusWidget();
    // The key goes to the focused widget only if that widget belongs to this dialog. Otherwise it
    // goes to the dialog itself, so a Return is not delivered to the settings window behind it.
    QTest::keyClick(focus && focus->window() == dialog ? focus : dialog, Qt::Key_Return);
}

// Visibility is taken relative to w and not to the screen: a label counts unless it or a parent
// below w is hidden. Empty labels are dropped.
QStringList visibleTexts(QWidget *w)
{
    QStringList out;
    for (QLabel *l : w->findChildren<QLabel *>())
        if (l->isVisibleTo(w) && !l->text().isEmpty())
            out << l->text();
    return out;
}

// Compares whole label texts, not parts of them. A negative check with this function therefore
// only rules out a label with exactly that text.
bool hasText(QWidget *w, const QString &text)
{
    return visibleTexts(w).contains(text);
}

// The request log holds the body as text, which is parsed here. A body that is empty or is not a
// JSON object comes back as an empty object, so a comparison with QJsonObject() holds for a
// missing body as well as for an empty one.
QJsonObject bodyOf(const QJsonValue &request)
{
    return QJsonDocument::fromJson(request["body"].toString().toUtf8()).object();
}

// Records the URLs handed to the desktop.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Keeps the order of the calls and duplicates, so comparing with a one-element list also shows
    // that the address was opened once.
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices finds this by its name, "open", at run time, so it must stay a slot and a
    // rename has to be repeated in initTestCase().
    void open(const QUrl &url) { urls << url; }
};

// Every info line of the program, to check what is never logged.
QStringList *logLines = nullptr;
// The handler that was installed before recordMessage. Messages are passed on to it, and
// cleanupTestCase() puts it back.
QtMessageHandler previousHandler = nullptr;
// Takes messages of every type, whatever their level, so a check that some text was never logged
// covers warnings and debug output too.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Null before initTestCase() and after cleanupTestCase(). Messages that arrive then are passed
    // on but not kept.
    if (logLines)
        logLines->append(text);
    if (previousHandler)
        previousHandler(type, context, text);
}
} // namespace

// Each test follows one order: seed the store, add any override or hold, then build a Host. The
// Host's constructor already starts the loads, so a reply prepared after it could come too late.
// The test then drives the widgets, polls for the visible outcome, and compares the request log
// and the store with what was expected.
class tst_ApptResourceSheet : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;
    // One recorder serves the whole run; init() empties it, so each test sees only the addresses
    // it caused itself.
    UrlRecorder recorder;
    // The list goes beyond the web schemes on purpose. If the sheet wrongly opened a file, smb or
    // javascript address, the recorder would catch it and the test would fail, instead of the
    // desktop acting on it.
    const QStringList schemes{"http", "https", "file", "javascript", "webcal", "smb", "data", "ftp"};
    QStringList log;

    // The settings screen's stand-in: a plain window holding the sheet.
    struct Host
    {
        // Declared as a value, so the window and the sheet inside it go when the Host leaves its
        // scope. A test can thus run several Hosts one after another in blocks of their own.
        QWidget window;
        // The window owns the sheet once it is in the layout. The QPointer turns null when the
        // sheet is deleted, also when a test deletes it directly.
        QPointer<ApptResourceSheetController> sheet;
        // One entry for each completion call. Comparing the list with a single true checks the
        // outcome and also that the completion has not been called twice; an empty list means that
        // the sheet has not finished.
        QList<bool> results;
        // Counts the onChanged calls, by which the live sections report a change without ending
        // the sheet.
        int changes = 0;

        // The sheet's inputs and callbacks are set before load(), which builds the form from them.
        // The sheet joins the window only afterwards, so the form already exists when the window
        // is shown.
        Host(const QVariantMap &resource, const QVariantMap &bootMap, bool ownerMode = false)
        {
            window.setWindowTitle(QStringLiteral("Appointment settings"));
            window.resize(560, 900);
            auto *layout = new QVBoxLayout(&window);
            sheet = new ApptResourceSheetController;
            sheet->resource = resource;
            sheet->bootMap = bootMap;
            sheet->ownerMode = ownerMode;
            // Both callbacks write into this Host, so the Host has to stay at its address as long
            // as the sheet lives.
            sheet->completion = [this](bool saved) { results << saved; };
            sheet->onChanged = [this] { ++changes; };
            sheet->load();
            // Adding the sheet to the layout gives it the window as parent, and with that its
            // owner.
            layout->addWidget(sheet);
            window.show();
        }
        ApptFormView *form() const { return sheet->findChild<ApptFormView *>(); }
        QPushButton *button(const QString &text) const { return buttonIn(sheet, text); }
        // Fields are told apart by placeholder, which stays the same while the text changes: "1"
        // is the slot capacity and "7" is the days-ahead field, whatever numbers they hold at the
        // moment. Returns null when the form has no such field, and some tests check for exactly
        // that. Hidden fields are found too.
        QLineEdit *edit(const QString &placeholder) const
        {
            for (QLineEdit *e : sheet->findChildren<QLineEdit *>())
                if (e->placeholderText() == placeholder)
                    return e;
            return nullptr;
        }
        // The combo of a form row, by its caption.
        QComboBox *combo(const QString &caption) const
        {
            // Goes from the caption label to its parent and takes the first combo box below it. A
            // label with the right text but no combo near it is passed over and the search goes
            // on. Null tells a test that the form lacks the row.
            for (ApptLabel *l : sheet->findChildren<ApptLabel *>())
                if (l->text() == caption)
                    if (auto *c = l->parentWidget()->findChild<QComboBox *>())
                        return c;
            return nullptr;
        }
    };

    // The stored schedule 12 as the settings screen would hand it over. The extra text is put in
    // before the closing brace, so it must begin with a comma. It may repeat a key: with ",
    // 'ai_access': 'book'" the later value takes the place of READ, which adminSaveBodies() relies
    // on.
    static QVariantMap consults(const QString &extra = {})
    {
        return J(qPrintable(QStringLiteral("{'rid': 12, 'name': 'Consults', 'description': 'Walk-ins',"
                                           " 'slot_capacity': 2, 'ai_access': 'READ', 'hours_schedule_id': 5,"
                                           " 'user_rid': 7, 'user_name': 'Ann Lee'%1}")
                                .arg(extra)))
            .toObject()
            .toVariantMap();
    }

    // Boot data of an administrator. The resources are chosen for the link chooser in
    // linkedSchedules(): 12 is the schedule itself, 14 is inactive, 15 has no active flag and 16
    // has a name that starts with "__", so these four are not offered. 13, the nameless 17 and 18,
    // whose flag is the number 1 instead of true, are offered.
    static QVariantMap adminBoot()
    {
        return J("{'auth': {'user_rid': 7, 'is_admin': true},"
                 " 'calendars': [{'rid': 3, 'name': 'Front desk', 'active': true, 'can_add': true},"
                 "  {'rid': 4, 'name': 'Clinic', 'active': true, 'can_add': true}],"
                 " 'resources': [{'rid': 12, 'name': 'Consults', 'active': true},"
                 "  {'rid': 13, 'name': 'Room B', 'active': true}, {'rid': 14, 'name': 'Old', 'active': false},"
                 "  {'rid': 15, 'name': 'No flag'}, {'rid': 16, 'name': '__system', 'active': true},"
                 "  {'rid': 17, 'active': true}, {'rid': 18, 'name': 'Bay 2', 'active': 1}]}")
            .toObject()
            .toVariantMap();
    }

    void seed(const QJsonObject &more = {})
    {
        // Two entries test the lists themselves: phone schedule 6 has its name under
        // "schedule_name" instead of "name", and user 11 has a name with leading underscores,
        // which the owner list leaves out.
        QJsonObject s{{"auth", J("{'user_rid': 7, 'is_admin': true}")},
                      {"accountUsers", J("[{'rid': 7, 'contact_name': 'Ann Lee'}, {'rid': 8, 'contact_name': 'Bo Ray'},"
                                         " {'rid': 11, 'contact_name': '__system'}]")},
                      {"organizations", J("[{'rid': 2, 'organization_name': 'North'}]")},
                      {"phoneSchedules", J("[{'rid': 5, 'name': 'Day line'}, {'rid': 6, 'schedule_name': 'Night'}]")},
                      {"calendars", J("[{'rid': 3, 'name': 'Front desk'}, {'rid': 4, 'name': 'Clinic'}]")},
                      {"resources", J("[{'rid': 12, 'name': 'Consults', 'active': true},"
                                      " {'rid': 13, 'name': 'Room B', 'active': true}]")},
                      {"hours", J("{'12': [{'day_of_week': 1, 'start_time': '09:00', 'end_time': '17:00'}]}")}};
        // A key in "more" replaces the default as a whole; nothing is merged. A test that passes
        // its own "resources" with one schedule ends up with that one only.
        for (auto it = more.begin(); it != more.end(); ++it)
            s[it.key()] = it.value();
        QVERIFY(seedStore(standIn, s));
    }

    // Matches any part of a line. "PUT /api/resources/12" therefore also finds the PUT of that
    // schedule's hours, and tests use this to show that a Save sent one of them, both or neither.
    QStringList lines(const QString &part) { return requestLines(standIn).filter(part); }

    // Like lines(), but returns the full log entries, so that bodyOf() can read what was sent. The
    // log's order is kept: at(0) of "PUT /api/resources/12" is the schedule itself, because its
    // hours are sent after it.
    QJsonArray requestsWith(const QString &part)
    {
        QJsonArray out;
        for (const QJsonValue &r : standIn.requests({}, kPort))
            if ((r["method"].toString() + QLatin1Char(' ') + r["url"].toString()).contains(part))
                out.append(r);
        return out;
    }

    // The loads of an administrator's form of schedule 12 (no windows, no feeds) have all answered.
    bool adminLoaded(Host &host)
    {
        // Each condition stands for one load: phone schedules, owners, external calendars, linked
        // schedules and hours. The owner box can hold an empty choice and the stored owner before
        // its list arrives, hence more than two. The host must show the administrator's form, as
        // the two combos are used without a null check. A failed hours load also ends in the
        // "Closed" text, so this turns true in hoursNotLoadedAreNotSent() as well.
        return host.combo("Phone schedule")->count() > 1 && host.combo("Belongs to")->count() > 2
               && hasText(host.sheet, "No external calendars.") && hasText(host.sheet, "None") // linked schedules
               && hasText(host.sheet, "Closed to self-service booking — the AI attendant and the booking website "
                                      "offer to take a message."); // the hours reply
    }

    // For checks that something did not happen. There is no condition to poll for then, so a fixed
    // pause gives an unwanted request time to reach the log before the log is read.
    void waitIdle() { QTest::qWait(200); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        for (const QString &s : schemes)
            QDesktopServices::setUrlHandler(s, &recorder, "open");
        // The target is set before the handler is installed, so the first message that
        // recordMessage receives is already kept.
        logLines = &log;
        previousHandler = qInstallMessageHandler(recordMessage);
    }

    void cleanupTestCase()
    {
        // The handlers are removed while the recorder still exists, so the desktop services keep
        // no receiver that is gone.
        for (const QString &s : schemes)
            QDesktopServices::unsetUrlHandler(s);
        // The earlier handler returns first and the list is let go afterwards. The list is a
        // member of this object, so the global pointer must not outlive it.
        qInstallMessageHandler(previousHandler);
        logLines = nullptr;
    }

    void init()
    {
        // Every test starts with an empty request log. Many checks compare the whole list of
        // matching requests or its size, and they would count those of an earlier test otherwise.
        QVERIFY(standIn.reset());
        // An override or a hold can outlast the test that set it if that test ended early, so
        // leftovers are cleared before the next one.
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        signIn();
        recorder.urls.clear();
        log.clear();
        // The manager is one instance for the whole program and keeps its state between tests.
        // Without this, the scope of 4 set by newScheduleDefaultsAndCreate() would still apply in
        // later tests.
        AppointmentManager::instance()->calendarScope.reset();
    }

    void cleanup()
    {
        // Alerts are top-level windows that do not go with the Host. One left open could be picked
        // up by openAlert() in the next test.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
        // Returns to the event loop once, so that dialogs which delete themselves on closing are
        // really gone before the next test.
        QTest::qWait(0);
    }

    // ---- the frame ----

    void newScheduleDefaultsAndCreate()
    {
        seed();
        // Must be set before the Host is built. It names calendar 4, which is why "Clinic" is the
        // one calendar ticked in the new form below.
        AppointmentManager::instance()->calendarScope = 4;
        Host host({}, adminBoot());
        host.sheet->load(); // a second load builds nothing
        QCOMPARE(host.sheet->findChildren<ApptFormView *>().size(), 1);
        QVERIFY(hasText(host.sheet, "New Appointment Resource"));
        QCOMPARE(host.edit("1")->text(), QStringLiteral("1"));
        QCOMPARE(host.combo("AI access")->currentText(), QStringLiteral("NONE"));
        // "None" and the two seeded phone schedules make three. The box is filled by a reply, so
        // its count is polled, while the current choice must remain "None".
        QTRY_COMPARE_WITH_TIMEOUT(host.combo("Phone schedule")->count(), 3, kWait);
        QCOMPARE(host.combo("Phone schedule")->currentText(), QStringLiteral("None"));
        // These sections change a stored schedule directly. A new one has no id yet to send such
        // changes to, so none of them may show.
        for (const char *absent : {"Self-service booking", "Linked schedules", "External calendars",
                                   "Who can see this schedule"})
            QVERIFY2(!hasText(host.sheet, absent), absent);
        QStringList ticked;
        // The form has other check boxes too, so only those with the name of a calendar are
        // collected.
        for (QCheckBox *c : host.sheet->findChildren<QCheckBox *>())
            if (c->isChecked() && (c->text() == "Clinic" || c->text() == "Front desk"))
                ticked << c->text();
        QCOMPARE(ticked, QStringList{"Clinic"});

        host.edit("Appointment Resource name")->setText("  Room C ");
        // The name was typed with spaces around it, and the body checked below has it trimmed.
        QTest::mouseClick(host.form()->saveButton, Qt::LeftButton);
        // Checked right after the click, before the event loop runs again, so no reply can have
        // enabled the button in the meantime.
        QVERIFY(!host.form()->saveButton->isEnabled()); // a second click sends nothing
        QTRY_COMPARE_WITH_TIMEOUT(host.results, QList<bool>{true}, kWait);
        const QJsonArray posts = requestsWith("POST /api/resources");
        QCOMPARE(posts.size(), 1);
        const QJsonObject body = bodyOf(posts.at(0));
        QCOMPARE(body["name"].toString(), QStringLiteral("Room C"));
        QCOMPARE(body["calendar_ids"].toArray(), J("[4]").toArray());
        QCOMPARE(body["slot_capacity"].toInt(), 1);
        // isNull() is false for a key that is missing, so these three lines check that the fields
        // are sent as explicit nulls and not just left out.
        QVERIFY(body["hours_schedule_id"].isNull());
        QVERIFY(body["user_rid"].isNull());
        QVERIFY(body["organization_id"].isNull());
        const qint64 id = store(standIn)["resources"].toArray().last()["rid"].toInteger();
        // The filter takes any method, so this one line shows two things: the hours are sent once
        // under the new id, and a new schedule does not ask for hours before it exists.
        QCOMPARE(lines("/hours"), QStringList{QStringLiteral("PUT /api/resources/%1/hours").arg(id)});
    }

    void ownerFormTitleAndSave_data()
    {
        // The title is the schedule's name, and the general "My schedule" stands in when the name
        // is empty.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("unnamed") << "" << "My schedule";
        QTest::newRow("named") << "Ann's day" << "Ann's day";
    }
    void ownerFormTitleAndSave()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        seed();
        QVariantMap resource{{"rid", 12}, {"name", name}, {"description", "Mine"}};
        Host host(resource, J("{'auth': {'is_admin': false}}").toObject().toVariantMap(), true);
        QVERIFY(hasText(host.sheet, title));
        QVERIFY(!host.combo("AI access")); // the owner's form has none of the admin fields
        // The Host has only just been built, so the hours reply cannot have been handled yet. A
        // Save at this moment would have no loaded hours to send.
        QVERIFY(!host.form()->saveButton->isEnabled()); // until the hours have loaded
        QTRY_VERIFY_WITH_TIMEOUT(host.form()->saveButton->isEnabled(), kWait);
        host.edit("What this schedule is for (optional)")->clear();
        host.edit("Schedule name")->setText("Ann's hours");
        QTest::mouseClick(host.form()->saveButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(host.results, QList<bool>{true}, kWait);
        const QJsonObject body = bodyOf(requestsWith("PUT /api/resources/12").at(0));
        // Compares the whole object, so it also shows that the owner's Save sends none of the
        // administrator's fields. The cleared description goes out as null and not as an empty
        // text.
        QCOMPARE(body, (QJsonObject{{"name", "Ann's hours"}, {"description", QJsonValue::Null}}));
        QCOMPARE(lines("PUT /api/resources/12/hours").size(), 1);
    }

    // The administrator's Save of an existing schedule, as the service receives it.
    void adminSaveBodies_data()
    {
        // Capacity is trimmed and read as a number, and anything that gives no number of at least
        // 1 is sent as 1: "0", "-1" and "abc" become 1, while " 4 " becomes 4. The AI access is
        // shown in upper case, with NONE for a null.
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("capacity");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("aiShown");
        QTest::addColumn<int>("sentCapacity");
        QTest::newRow("zero") << "" << "0" << "Walk-ins" << "READ" << 1;
        QTest::newRow("negative") << "" << "-1" << "Walk-ins" << "READ" << 1;
        QTest::newRow("text") << "" << "abc" << "Walk-ins" << "READ" << 1;
        QTest::newRow("spaces") << "" << " 4 " << "Walk-ins" << "READ" << 4;
        QTest::newRow("cleared description") << "" << "2" << "" << "READ" << 2;
        QTest::newRow("lower-case ai") << ", 'ai_access': 'book'" << "2" << "x" << "BOOK" << 2;
        QTest::newRow("no ai") << ", 'ai_access': null" << "2" << "x" << "NONE" << 2;
    }
    void adminSaveBodies()
    {
        QFETCH(QString, extra);
        QFETCH(QString, capacity);
        QFETCH(QString, description);
        QFETCH(QString, aiShown);
        QFETCH(int, sentCapacity);
        seed();
        Host host(consults(extra), adminBoot());
        QVERIFY(hasText(host.sheet, "Appointment Resource"));
        QCOMPARE(host.combo("AI access")->currentText(), aiShown);
        // Save only after every list is in, so that the body reflects loaded values and not a form
        // that is half filled.
        QTRY_VERIFY_WITH_TIMEOUT(adminLoaded(host), kWait);
        QCOMPARE(host.combo("Phone schedule")->currentText(), QStringLiteral("Day line"));
        QCOMPARE(host.combo("Belongs to")->currentText(), QStringLiteral("Ann Lee"));
        host.edit("1")->setText(capacity);
        host.edit("AI matching hint (optional)")->setText(description);
        QTest::mouseClick(host.form()->saveButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(host.results, QList<bool>{true}, kWait);
        const QJsonObject body = bodyOf(requestsWith("PUT /api/resources/12").at(0));
        QCOMPARE(body["slot_capacity"].toInt(), sentCapacity);
        // An emptied description has to arrive as null, so the two cases need different checks:
        // toString() would give an empty text for null and would hide the difference.
        if (description.isEmpty())
            QVERIFY(body["description"].isNull());
        else
            QCOMPARE(body["description"].toString(), description);
        QCOMPARE(body["ai_access"].toString(), aiShown);
        // The test never touched these two boxes. Their stored ids must survive the Save, or
        // editing a description would also clear the phone schedule or the owner.
        QCOMPARE(body["hours_schedule_id"].toInt(), 5);
        QCOMPARE(body["user_rid"].toInt(), 7);
        // Only a create sends the calendars. For a stored schedule each tick is sent at once, as
        // appearsOnTellsThePresenter() shows, and repeating the list here would mean two ways to
        // change it.
        QVERIFY(!body.contains("calendar_ids"));
        QCOMPARE(requestsWith("PUT /api/resources/12/hours").size(), 1);
    }

    void ownerMatchingAndStoredOwner()
    {
        seed();
        {
            // A new schedule named like an account user belongs to them.
            Host host({}, adminBoot());
            // An empty choice and users 7 and 8 make three entries. The list has to be there
            // before the name is typed, since the name is matched against it.
            QTRY_COMPARE_WITH_TIMEOUT(host.combo("Belongs to")->count(), 3, kWait); // "__system" left out
            QLineEdit *name = host.edit("Appointment Resource name");
            name->setFocus();
            // Other letter case and extra spaces on purpose: the match must ignore both.
            name->setText("  bo RAY ");
            // setText() does not emit editingFinished, which Qt sends when a user leaves the field
            // or presses Return, so the signal is raised by hand.
            QMetaObject::invokeMethod(name, "editingFinished");
            QCOMPARE(host.combo("Belongs to")->currentText(), QStringLiteral("Bo Ray"));
            // A choice the user made stays.
            host.combo("Belongs to")->setCurrentIndex(1);
            // The name now matches user 8 again, so the owner would jump back if a choice made by
            // hand did not take precedence.
            name->setText("Bo Ray");
            QMetaObject::invokeMethod(name, "editingFinished");
            QCOMPARE(host.combo("Belongs to")->currentText(), QStringLiteral("Ann Lee"));
        }
        {
            // An owner who is not among the account users keeps the stored name.
            Host host(J("{'rid': 12, 'name': 'Consults', 'user_rid': 11, 'user_name': ''}").toObject().toVariantMap(),
                      adminBoot());
            // User 11 is stored as the owner but is left out of the list because of the name, and
            // the stored user_name is empty. The form needs an entry all the same, or a Save would
            // lose the owner, so it shows "Current owner".
            QTRY_VERIFY_WITH_TIMEOUT(host.combo("Belongs to")->findText("Current owner") >= 0, kWait);
            QCOMPARE(host.combo("Belongs to")->currentText(), QStringLiteral("Current owner"));
        }
    }

    void hoursNotLoadedAreNotSent()
    {
        seed();
        // Only the GET of the hours fails; a PUT would succeed. If none is seen, it is because the
        // sheet did not send one.
        QVERIFY(override(standIn, "GET", "/api/resources/12/hours", 500, J("{'error': 'Hours are down'}")));
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(adminLoaded(host), kWait);
        // Requires exactly one such line, so a silent failure and a repeated load would both fail
        // here.
        QTRY_VERIFY_WITH_TIMEOUT(log.filter("[ApptResourceSheet] hours load failed for 12: Hours are down").size() == 1,
                                 kWait);
        QTest::mouseClick(host.form()->saveButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(host.results, QList<bool>{true}, kWait);
        // The filter would also match the PUT of the hours, so a list with just this line shows
        // that the hours were left out. Sending them would replace stored hours that the sheet
        // never managed to read.
        QCOMPARE(lines("PUT /api/resources/12"), QStringList{"PUT /api/resources/12"});
    }

    // A create whose hours failed is not repeated by the next Save: that one updates the new
    // schedule and sends its hours.
    void retryAfterHoursFailureCreatesOnce()
    {
        seed();
        // The final 1 limits the failure to one request. The create is a POST and does not match,
        // so the PUT of the hours that follows it is the one that fails, and the second Save meets
        // a working service.
        QVERIFY(override(standIn, "PUT", "/api/resources/*", 500, J("{'error': 'Hours store busy'}"), 1));
        Host host({}, adminBoot());
        host.edit("Appointment Resource name")->setText("Room C");
        QTest::mouseClick(host.form()->saveButton, Qt::LeftButton);
        QDialog *alert = nullptr;
        // The assignment runs again at each poll, so the pointer is set as soon as the alert
        // exists. The inner parentheses make its value the condition.
        QTRY_VERIFY_WITH_TIMEOUT((alert = openAlert("Couldn't save")), kWait);
        QCOMPARE(alertDetail(alert), QStringLiteral("Hours store busy"));
        QVERIFY(log.contains("[ApptResourceSheet] Couldn't save: Hours store busy"));
        alert->close();
        // A failed Save must not report completion, not even with false: the sheet stays open so
        // that the user can try again.
        QVERIFY(host.results.isEmpty());
        QVERIFY(host.form()->saveButton->isEnabled());
        QTest::mouseClick(host.form()->saveButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(host.results, QList<bool>{true}, kWait);
        const qint64 id = store(standIn)["resources"].toArray().last()["rid"].toInteger();
        // The expression leaves only the writing requests. The expected order is the create, its
        // failed hours, then an update of the same id and its hours; a second POST would mean that
        // the retry had created another schedule.
        QCOMPARE(lines("/api/resources").filter(QRegularExpression("^(POST|PUT)")),
                 (QStringList{"POST /api/resources", QStringLiteral("PUT /api/resources/%1/hours").arg(id),
                              QStringLiteral("PUT /api/resources/%1").arg(id),
                              QStringLiteral("PUT /api/resources/%1/hours").arg(id)}));
        // Two seeded schedules and the new one. A repeated create would make it four.
        QCOMPARE(store(standIn)["resources"].toArray().size(), 3);
        QVERIFY(store(standIn)["hours"][QString::number(id)].isArray());
    }

    // Without the phone-schedule list the stored phone schedule is sent back, not null.
    void phoneSchedulesFailingKeepTheStoredOne()
    {
        seed();
        QVERIFY(override(standIn, "GET", "/api/phone-schedules", 500, J("{'error': 'down'}")));
        Host host(consults(), adminBoot());
        // The owner list shows that the form is loading, and the log shows that the phone
        // schedules were asked for. Their failure changes nothing that can be seen, so there is no
        // text to poll for.
        QTRY_VERIFY_WITH_TIMEOUT(host.combo("Belongs to")->count() > 2 && lines("/api/phone-schedules").size() == 1,
                                 kWait);
        // Gives the failed reply time to be handled, so that the Save below really starts from the
        // state after the failure.
        waitIdle();
        // Only "None" is in the box, so the value sent cannot come from what the box shows. The
        // stored id 5 has to be remembered apart from it.
        QCOMPARE(host.combo("Phone schedule")->count(), 1);
        QTest::mouseClick(host.form()->saveButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(host.results, QList<bool>{true}, kWait);
        QCOMPARE(bodyOf(requestsWith("PUT /api/resources/12").at(0))["hours_schedule_id"].toInt(), 5);
    }

    // A tick in the live "Appears on" list reaches the service at once and tells the presenter;
    // the sheet stays open and its Save is not involved.
    void appearsOnTellsThePresenter()
    {
        seed();
        Host host(consults(), adminBoot());
        QCheckBox *frontDesk = nullptr;
        // The box is looked up again at each poll, because it can be used only once the sheet has
        // enabled it. Its text may go on after the calendar's name, hence startsWith().
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     for (QCheckBox *c : host.sheet->findChildren<QCheckBox *>())
                                         if (c->text().startsWith("Front desk") && c->isEnabled())
                                             frontDesk = c;
                                     return frontDesk != nullptr;
                                 }()),
                                 kWait);
        QVERIFY(!frontDesk->isChecked());
        // A check box reacts to clicks on its indicator and text, not over its full width. The
        // default click position is the centre, which can miss both in a wide row, so the click
        // goes six pixels from the left edge.
        QTest::mouseClick(frontDesk, Qt::LeftButton, {}, QPoint(6, frontDesk->height() / 2));
        QTRY_COMPARE_WITH_TIMEOUT(host.changes, 1, kWait);
        QCOMPARE(lines("POST /api/calendars"), QStringList{"POST /api/calendars/3/resources"});
        // Neither a completion nor a PUT of the schedule: the tick is a change of its own and does
        // not end or save the form.
        QVERIFY(host.results.isEmpty());
        QVERIFY(lines("PUT /api/resources/12").isEmpty());
    }

    // In the owner's form a window reload that finishes while a Save is out leaves Save disabled,
    // so a second click cannot send the change twice.
    void ownerSaveStaysDisabledThroughAReload()
    {
        // One booking window, so that there is something to remove. Removing it is what sets off
        // the reload during the Save.
        seed(QJsonObject{{"exceptions", J("[{'exception_rid': 31, 'resource_id': 12, 'mode': 'BOOKING'}]")}});
        // The service receives the PUT but keeps its answer back until release(), so the Save
        // stays out for as long as the test needs.
        QVERIFY(hold(standIn, "save", "PUT", "/api/resources/12"));
        QVariantMap resource{{"rid", 12}, {"name", "Mine"}, {"can_edit_booking", true}};
        Host host(resource, J("{'auth': {'is_admin': false}}").toObject().toVariantMap(), true);
        // Waits for both, because Save is enabled by the hours and the "Edit" button belongs to
        // the row of the booking window.
        QTRY_VERIFY_WITH_TIMEOUT(host.form()->saveButton->isEnabled() && host.button("Edit"), kWait);
        QTest::mouseClick(host.form()->saveButton, Qt::LeftButton);
        QPushButton *cross = nullptr;
        for (QPushButton *b : host.sheet->findChildren<QPushButton *>())
            if (b->toolTip() == "Close this window")
                cross = b;
        QTest::mouseClick(cross, Qt::LeftButton);
        QTest::mouseClick(buttonIn(openAlert("Close this time to self-service booking?"), "Remove"), Qt::LeftButton);
        // The first GET is the load of the form, the second is the reload after the removal.
        QTRY_VERIFY_WITH_TIMEOUT(lines("GET /api/resources/12/hours").size() == 2, kWait);
        // The request alone is not enough: this text shows that the reply has been handled, which
        // is the moment at which Save could wrongly become enabled.
        QTRY_VERIFY_WITH_TIMEOUT(hasText(host.sheet, "Closed to self-service booking — the AI attendant and the "
                                                      "booking website offer to take a message."),
                                 kWait);
        // Exactly one request is held, so the first Save is still unanswered and no second one has
        // joined it.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("save"), 1, kWait); // the save is still out
        QVERIFY(host.results.isEmpty());
        QVERIFY(!host.form()->saveButton->isEnabled());
        // A click on a disabled button has no effect. If the button had been enabled, this click
        // would appear as another PUT in the list compared at the end.
        QTest::mouseClick(host.form()->saveButton, Qt::LeftButton);
        QVERIFY(standIn.release("save"));
        QTRY_COMPARE_WITH_TIMEOUT(host.results, QList<bool>{true}, kWait);
        QCOMPARE(lines("PUT /api/resources/12"), (QStringList{"PUT /api/resources/12", "PUT /api/resources/12/hours"}));
    }

    // ---- booking line ----

    void bookingLineCreate()
    {
        seed();
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(adminLoaded(host), kWait);
        QVERIFY(hasText(host.sheet, "not created"));
        QVERIFY(!host.button("Copy"));
        QTest::mouseClick(host.button("Create link"), Qt::LeftButton);
        QDialog *alert = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((alert = openAlert("Booking link created")), kWait);
        alert->close();
        // Creating sends no fields, unlike rotating, which uses the same address with "rotate"
        // set.
        QCOMPARE(bodyOf(requestsWith("POST /api/resources/12/booking-link").at(0)), QJsonObject());
        const QString url = store(standIn)["resources"][0]["booking_link"]["url"].toString();
        QVERIFY(url.startsWith("https://"));
        // Cuts off the first eight characters, the https prefix checked just above, since the
        // booking line shows the address without it.
        QVERIFY(hasText(host.sheet, url.mid(8)));
        QVERIFY(host.button("Disable"));
        // The cached boot data is refreshed for the other screens.
        QTRY_VERIFY_WITH_TIMEOUT(!lines("GET /api/bundle/boot").isEmpty(), kWait);
    }

    void bookingLineAddress_data()
    {
        // The prefix is removed for display only if it stands at the very start in lower case.
        // Upper case and a prefix in the middle of the text are shown unchanged.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("https") << "https://book.standin.test/a1" << "book.standin.test/a1";
        QTest::newRow("http") << "http://book.standin.test/a1" << "book.standin.test/a1";
        QTest::newRow("upper case") << "HTTPS://book.standin.test/a1" << "HTTPS://book.standin.test/a1";
        QTest::newRow("inside") << "see https://x.test" << "see https://x.test";
    }
    void bookingLineAddress()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        seed();
        QVariantMap resource = consults();
        resource["booking_link"] = QVariantMap{{"url", url}, {"enabled", true}, {"has_windows", true}};
        Host host(resource, adminBoot());
        QVERIFY(hasText(host.sheet, shown));
        QTest::mouseClick(host.button("Copy"), Qt::LeftButton);
        // Copy has to give the complete address, with the prefix that the display leaves out, or
        // the pasted text would not work as a link.
        QCOMPARE(QGuiApplication::clipboard()->text(), url);
        QVERIFY(openAlert("Booking link copied"));
    }

    void copyOfEmptyUrlDoesNothing()
    {
        seed();
        // The clipboard is shared and can hold anything, so it gets a known value first. Finding
        // it again at the end shows that nothing was written.
        QGuiApplication::clipboard()->setText("before");
        QVariantMap resource = consults();
        resource["booking_link"] = QVariantMap{{"url", ""}, {"enabled", true}};
        Host host(resource, adminBoot());
        QTest::mouseClick(host.button("Copy"), Qt::LeftButton);
        QTest::qWait(100);
        QVERIFY(!openAlert());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void enableADisabledLink()
    {
        // The store has a horizon of 9 days, while the schedule passed to the sheet has none. A 9
        // in the field later on can therefore only come from the service's reply.
        seed(QJsonObject{{"resources", J("[{'rid': 12, 'name': 'Consults', 'booking_link': {'code': 'c',"
                                         " 'url': 'https://book.standin.test/c', 'enabled': false, 'horizon_days': 9}}]")}});
        QVariantMap resource = consults();
        resource["booking_link"] = QVariantMap{{"url", "https://book.standin.test/c"}, {"enabled", false}};
        Host host(resource, adminBoot());
        QVERIFY(hasText(host.sheet, "This booking link is turned off."));
        QTest::mouseClick(host.button("Enable"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(openAlert("Booking link turned on"), kWait);
        // The flag goes out as the number 1. The comparison would fail for true, as these are
        // different JSON types.
        QCOMPARE(bodyOf(requestsWith("PUT /api/resources/12/booking-link").at(0)), J("{'enabled': 1}").toObject());
        QVERIFY(host.button("Disable"));
        QCOMPARE(host.edit("7")->text(), QStringLiteral("9")); // the reply's horizon
    }

    void horizonOnlyForEditors()
    {
        seed();
        // The same schedule is opened three times in the owner's form, with only the rights
        // differing. The field needs an administrator or can_edit_booking; one of the two is
        // enough.
        QVariantMap resource{{"rid", 12}, {"name", "Mine"}, {"can_edit_booking", false}};
        resource["booking_link"] = QVariantMap{{"url", "https://b.test/x"}, {"enabled", true}, {"horizon_days", 7}};
        // An administrator without can_edit_booking in the owner's form: the field.
        Host admin(resource, adminBoot(), true);
        QVERIFY(admin.edit("7"));
        Host owner(resource, J("{'auth': {'is_admin': false}}").toObject().toVariantMap(), true);
        // The whole section is missing here, although the schedule has a link, because this user
        // has neither right.
        QVERIFY(!hasText(owner.sheet, "Self-service booking")); // neither admin nor allowed
        resource["can_edit_booking"] = true;
        Host allowed(resource, J("{'auth': {'is_admin': false}}").toObject().toVariantMap(), true);
        QVERIFY(allowed.edit("7"));
        QVERIFY(hasText(allowed.sheet, "Your booking link opens these times to the public right away. The AI phone "
                                       "attendant joins once an admin turns it on for this schedule."));
    }

    void daysAhead_data()
    {
        // Valid are whole numbers from 1 to 31, read without the spaces around them. " 14 " is
        // sent as 14 and "07" as 7. "10" equals the stored value, so it is neither sent nor an
        // error.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("sent"); // 0: nothing sent
        QTest::addColumn<QString>("error");
        QTest::newRow("0") << "0" << 0 << "1 to 31 days";
        QTest::newRow("32") << "32" << 0 << "1 to 31 days";
        QTest::newRow("abc") << "abc" << 0 << "1 to 31 days";
        QTest::newRow("7.5") << "7.5" << 0 << "1 to 31 days";
        QTest::newRow("empty") << "" << 0 << "1 to 31 days";
        QTest::newRow("unchanged") << "10" << 0 << "";
        QTest::newRow(" 14 ") << " 14 " << 14 << "";
        QTest::newRow("07") << "07" << 7 << "";
    }
    void daysAhead()
    {
        QFETCH(QString, typed);
        QFETCH(int, sent);
        QFETCH(QString, error);
        seed(QJsonObject{{"resources", J("[{'rid': 12, 'name': 'Consults', 'booking_link': {'code': 'c',"
                                         " 'url': 'https://book.standin.test/c', 'enabled': true, 'horizon_days': 10}}]")}});
        QVariantMap resource = consults();
        resource["booking_link"] = QVariantMap{{"url", "https://book.standin.test/c"}, {"enabled", true},
                                               {"has_windows", true}, {"horizon_days", 10}};
        Host host(resource, adminBoot());
        // The "7" is the placeholder by which the field is found; its value is the stored 10.
        QLineEdit *field = host.edit("7");
        QCOMPARE(field->text(), QStringLiteral("10"));
        field->setText(typed);
        QMetaObject::invokeMethod(field, "editingFinished");
        if (sent) {
            QTRY_VERIFY_WITH_TIMEOUT(openAlert(QStringLiteral("Booking window: %1 days").arg(sent)), kWait);
            QCOMPARE(bodyOf(requestsWith("PUT /api/resources/12/booking-link").at(0)),
                     (QJsonObject{{"horizon_days", sent}}));
            QCOMPARE(host.edit("7")->text(), QString::number(sent));
            return;
        }
        // Applies to the rejected and the unchanged entries alike: no request may go out and the
        // field must show the stored 10 again. Only the rejected ones also show an error.
        waitIdle();
        QVERIFY(lines("booking-link").isEmpty());
        QCOMPARE(field->text(), QStringLiteral("10"));
        if (!error.isEmpty())
            QVERIFY(hasText(host.sheet, error));
    }

    // Rotating replaces the address at once, so only a deliberate click on "Rotate" does it.
    void rotateQuestion_data()
    {
        // "return" and "escape" in lower case stand for keys; any other answer is the text of the
        // button to click.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("rotates");
        QTest::newRow("Return") << "return" << false;
        QTest::newRow("Cancel") << "Cancel" << false;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("Rotate") << "Rotate" << true;
    }
    void rotateQuestion()
    {
        QFETCH(QString, answer);
        QFETCH(bool, rotates);
        seed(QJsonObject{{"resources", J("[{'rid': 12, 'name': 'Consults', 'booking_link': {'code': 'c', 'display': 'C',"
                                         " 'url': 'https://book.standin.test/c', 'enabled': true}}]")}});
        QVariantMap resource = consults();
        resource["booking_link"] = QVariantMap{{"url", "https://book.standin.test/c"}, {"enabled", true}};
        Host host(resource, adminBoot());
        QTest::mouseClick(host.button("Rotate"), Qt::LeftButton);
        // The question is open as soon as the click returns, and it does not block, so the test
        // can go on and answer it.
        QDialog *question = openAlert("Change the booking link?");
        QVERIFY(question);
        QCOMPARE(alertDetail(question),
                 QStringLiteral("The old link stops working immediately. Anyone who has it will need the new one."));
        if (answer == "return")
            pressReturn(question);
        else if (answer == "escape")
            QTest::keyClick(question, Qt::Key_Escape);
        else
            QTest::mouseClick(buttonIn(question, answer), Qt::LeftButton);
        if (!rotates) {
            waitIdle();
            QVERIFY(lines("booking-link").isEmpty());
            return;
        }
        QDialog *done = nullptr;
        // The title contains a code that is not known beforehand, so the alert is taken without a
        // title and only the start of its title is checked. The question must have closed before
        // this matches.
        QTRY_VERIFY_WITH_TIMEOUT((done = openAlert()) && done->windowTitle().startsWith("Booking link changed to B12-"),
                                 kWait);
        QCOMPARE(bodyOf(requestsWith("POST /api/resources/12/booking-link").at(0)), J("{'rotate': true}").toObject());
        // The address is read from the store after the change, so the sheet has to show the new
        // one and not the one it was opened with.
        QVERIFY(hasText(host.sheet, store(standIn)["resources"][0]["booking_link"]["url"].toString().mid(8)));
    }

    // ---- booking windows ----

    void bookingWindowsRows()
    {
        // Each window tests other defaults. 31 has no description, no types and no end, which
        // reads "Open for booking", "any type" and "ongoing"; its days '1,3' read "Mon, Wed". 32
        // starts and ends on the same day and so shows a single date, without days or times of its
        // own. 33 is CLOSED and must not be listed.
        seed(QJsonObject{
            {"appt_types", J("[{'rid': 21, 'name': 'Checkup', 'active': true}, {'rid': 22, 'name': 'Fill', 'active': true}]")},
            {"exceptions",
             J("[{'exception_rid': 31, 'resource_id': 12, 'mode': 'BOOKING', 'description': '', 'capacity': 3,"
               "  'days_of_week': '1,3', 'time_start': '09:00', 'time_end': '12:30', 'date_start': '2026-03-02',"
               "  'date_end': null},"
               " {'exception_rid': 32, 'resource_id': 12, 'mode': 'BOOKING', 'description': 'Evenings',"
               "  'appt_type_ids': [22], 'date_start': '2026-04-01', 'date_end': '2026-04-01'},"
               " {'exception_rid': 33, 'resource_id': 12, 'mode': 'CLOSED', 'description': 'Holiday'}]")}});
        // The type names come from the cached boot bundle.
        bool booted = false;
        KTCallbackScope scope;
        AppointmentManager::instance()->fetchBoot(nullptr, scope([&](const QSharedPointer<ApptBootBundle> &, const ApptError &) {
            booted = true;
        }));
        // The bundle has to be in before the Host is built. Without it the sheet has no name for
        // type 22, and the row could not read "Fill".
        QTRY_VERIFY_WITH_TIMEOUT(booted, kWait);
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(hasText(host.sheet, "Evenings — Fill"), kWait);
        QVERIFY(hasText(host.sheet, "Open for booking — any type · up to 3"));
        QVERIFY(hasText(host.sheet, "Mon, Wed · 9am–12:30pm · from Mar 2, 2026, ongoing"));
        QVERIFY(hasText(host.sheet, "every day · any time during hours · Apr 1, 2026"));
        QVERIFY(!hasText(host.sheet, "Holiday — any type"));

        // Return in the removal question cancels; "Remove" removes and the list reloads.
        QList<QPushButton *> crosses;
        for (QPushButton *b : host.sheet->findChildren<QPushButton *>())
            if (b->toolTip() == "Close this window")
                crosses << b;
        // Two crosses for three exceptions: the closed one has no row. They come in the order of
        // the rows, so at(1) belongs to window 32.
        QCOMPARE(crosses.size(), 2);
        QTest::mouseClick(crosses.at(1), Qt::LeftButton);
        QDialog *question = openAlert("Close this time to self-service booking?");
        QVERIFY(question);
        // Removal cannot be undone, so the key that a user may press without reading must not
        // confirm it.
        pressReturn(question);
        waitIdle();
        QVERIFY(lines("DELETE").isEmpty());
        QTest::mouseClick(crosses.at(1), Qt::LeftButton);
        QTest::mouseClick(buttonIn(openAlert("Close this time to self-service booking?"), "Remove"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!hasText(host.sheet, "Evenings — Fill"), kWait);
        // The complete list of DELETE requests, so the Return before it caused none and the right
        // window was removed once.
        QCOMPARE(lines("DELETE"), QStringList{"DELETE /api/exceptions/32"});
        QVERIFY(hasText(host.sheet, "Open for booking — any type · up to 3"));
    }

    void bookingWindowsEmptyAndSaved()
    {
        seed();
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(hasText(host.sheet, "Closed to self-service booking — the AI attendant and the "
                                                     "booking website offer to take a message."),
                                 kWait);
        QTest::mouseClick(host.button("+ Open time for booking"), Qt::LeftButton);
        QDialog *dialog = nullptr;
        // openAlert() passes over dialogs that hold a booking sheet, so this one is found by its
        // content.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->findChild<ApptBookingSheetController *>())
                dialog = d;
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), &host.window);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Appointment settings"));
        QVERIFY(dialog->width() >= 420 && dialog->height() >= 200);
        // A second opening while one is open does nothing.
        QTest::mouseClick(host.button("+ Open time for booking"), Qt::LeftButton);
        // Counts every visible dialog, whatever it holds, to show that the second click did not
        // open another one.
        int dialogs = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                ++dialogs;
        QCOMPARE(dialogs, 1);
        // Turns null when the dialog is deleted, which shows below that it is gone and not merely
        // hidden.
        QPointer<QDialog> guard(dialog);
        auto *booking = dialog->findChild<ApptBookingSheetController *>();
        QCOMPARE(booking->resourceId, 12);
        // An empty map means a new window. When an existing one is edited the map carries its id,
        // as closingTheSheetClosesItsDialogs() checks.
        QVERIFY(booking->window.isEmpty());
        QPushButton *save = buttonIn(booking, "Open for booking");
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!guard, kWait);
        // One GET from opening the sheet and one after the booking sheet has saved. The text
        // checked next disappears only with that second reply.
        QTRY_VERIFY_WITH_TIMEOUT(lines("GET /api/resources/12/hours").size() == 2, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!hasText(host.sheet, "Closed to self-service booking — the AI attendant and the "
                                                      "booking website offer to take a message."),
                                 kWait);
    }

    // Closing the schedule sheet closes its booking-window dialog; an open question's late answer
    // does nothing.
    void closingTheSheetClosesItsDialogs()
    {
        seed(QJsonObject{{"exceptions", J("[{'exception_rid': 31, 'resource_id': 12, 'mode': 'BOOKING'}]")}});
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(host.button("Edit"), kWait);
        QTest::mouseClick(host.button("Edit"), Qt::LeftButton);
        QPointer<QDialog> dialog;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->findChild<ApptBookingSheetController *>())
                dialog = d;
        QVERIFY(dialog);
        // The service calls the id exception_rid, while the booking sheet gets it under "rid".
        // Without it a Save there could not tell which window is meant.
        QCOMPARE(dialog->findChild<ApptBookingSheetController *>()->window.value("rid").toInt(), 31);
        QPushButton *cross = nullptr;
        for (QPushButton *b : host.sheet->findChildren<QPushButton *>())
            if (b->toolTip() == "Close this window")
                cross = b;
        QTest::mouseClick(cross, Qt::LeftButton);
        QPointer<QDialog> question = openAlert("Close this time to self-service booking?");
        QVERIFY(question);
        // Deletes the sheet while both the editor and the question are open. The window drops it
        // from its children, so it is not deleted again when the Host goes.
        delete host.sheet.data();
        // Checked without returning to the event loop: the dialog has to go together with the
        // sheet and not at some later time, when it could still call into it.
        QVERIFY(!dialog);
        // The question has outlived the sheet and its button still works. The answer must find
        // that its sheet is gone and send nothing.
        QTest::mouseClick(buttonIn(question, "Remove"), Qt::LeftButton);
        waitIdle();
        QVERIFY(lines("DELETE").isEmpty());
    }

    // ---- linked schedules ----

    void linkedSchedules()
    {
        // Link 42 has neither a name nor a reduction and appears as "?" with 0. Link 43 has an
        // ampersand in its name, which Qt would take as the mark of a shortcut key, so the
        // button's text has to carry it doubled.
        seed(QJsonObject{{"refs", J("[{'rid': 41, 'resource_id': 12, 'ref_resource_name': 'Room B', 'capacity_reduction': 2},"
                                    " {'rid': 42, 'resource_id': 12},"
                                    " {'rid': 43, 'resource_id': 12, 'ref_resource_name': 'R&D', 'capacity_reduction': 1}]")}});
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(host.button(QStringLiteral("Room B −2  ✕")), kWait);
        QVERIFY(host.button(QStringLiteral("R&&D −1  ✕"))); // shown as "R&D −1  ✕"
        QVERIFY(host.button(QStringLiteral("? −0  ✕")));
        QTest::mouseClick(host.button("+ Link a schedule"), Qt::LeftButton);
        QComboBox *chooser = nullptr;
        // The form has several combo boxes, and this one is known by its first entry. The count is
        // checked first so that empty boxes are skipped.
        for (QComboBox *c : host.sheet->findChildren<QComboBox *>())
            if (c->count() && c->itemText(0) == QStringLiteral("Choose a schedule…"))
                chooser = c;
        QVERIFY(chooser);
        QStringList offered;
        for (int i = 0; i < chooser->count(); ++i)
            offered << chooser->itemText(i);
        // Not itself, not inactive or unflagged ones, not "__" ones; a nameless one as "?".
        QCOMPARE(offered, (QStringList{"Choose a schedule…", "Room B", "?", "Bay 2"}));
        // With nothing chosen the sheet answers with a text of its own, and no POST of any kind
        // leaves it.
        QTest::mouseClick(host.button("Add link"), Qt::LeftButton);
        QVERIFY(hasText(host.sheet, "Choose a schedule"));
        QVERIFY(lines("POST").isEmpty());

        // Entry 3 is "Bay 2", schedule 18. The position in the list is not the id, so the body
        // below also shows that the id is looked up.
        chooser->setCurrentIndex(3);
        // Text that is not a number counts as 1, as the body and the new chip show.
        host.edit("Slots to subtract")->setText("abc");
        QTest::mouseClick(host.button("Add link"), Qt::LeftButton);
        QTest::mouseClick(host.button("Add link"), Qt::LeftButton); // before the reply: ignored
        // Accepts the chip with or without the name, because it depends on whether the service's
        // reply includes the name of the linked schedule. The reduction of 1 has to be there in
        // both cases.
        QTRY_VERIFY_WITH_TIMEOUT(host.button(QStringLiteral("Bay 2 −1  ✕")) || host.button(QStringLiteral("? −1  ✕")),
                                 kWait);
        QCOMPARE(lines("POST"), QStringList{"POST /api/resources/12/refs"});
        QCOMPARE(bodyOf(requestsWith("POST /api/resources/12/refs").at(0)),
                 J("{'ref_resource_id': 18, 'capacity_reduction': 1}").toObject());
        // The button to start a link is back, so the entry row has closed after the success.
        QVERIFY(host.button("+ Link a schedule"));

        // A chip's click removes that link at once.
        QTest::mouseClick(host.button(QStringLiteral("Room B −2  ✕")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!host.button(QStringLiteral("Room B −2  ✕")), kWait);
        QCOMPARE(lines("DELETE"), QStringList{"DELETE /api/resource-refs/41"});
    }

    // The colours of the feed titles and of the booking line's warning follow a live switch of
    // the appearance. With KT_SCREENSHOT_DIR set, the sheet is also saved as it looks.
    void appearanceSwitch()
    {
        seed(QJsonObject{{"feeds", J("[{'rid': 51, 'resource_id': 12, 'name': 'Team', 'provider': 'GOOGLE',"
                                     " 'web_url': 'https://calendar.example/x', 'last_success_at': '2026-03-04T15:30:00Z',"
                                     " 'event_count': 4},"
                                     " {'rid': 52, 'resource_id': 12, 'name': 'Old feed', 'mode': 'IMPORT',"
                                     "  'last_error': 'HTTP 404'}]")},
                         {"refs", J("[{'rid': 41, 'resource_id': 12, 'ref_resource_name': 'Room B', 'capacity_reduction': 2}]")},
                         {"exceptions", J("[{'exception_rid': 31, 'resource_id': 12, 'mode': 'BOOKING', 'capacity': 3,"
                                          "  'days_of_week': '1,3', 'time_start': '09:00', 'time_end': '12:30',"
                                          "  'date_start': '2026-03-02'}]")}});
        QVariantMap resource = consults();
        resource["booking_link"] = QVariantMap{{"url", "https://book.standin.test/c"}, {"enabled", false},
                                               {"horizon_days", 14}};
        // The mode is set before the sheet is built, so the first check covers colours chosen at
        // creation and the later ones cover the change while it is open.
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        Host host(resource, adminBoot());
        // Lower than the usual window, so that the form is longer than its visible part and
        // scrolling shows different parts of it.
        host.window.resize(560, 700);
        QTRY_VERIFY_WITH_TIMEOUT(host.button("Refresh") && host.button(QStringLiteral("Room B −2  ✕"))
                                     && hasText(host.sheet, "Open for booking — any type · up to 3"),
                                 kWait);
        // The titles are rich text with the colours written into it, so the colour can be checked
        // as a part of the text. The property tells feed titles from other labels. An empty result
        // means that no visible title has this name.
        const auto titleOf = [&host](const QString &name) {
            for (QLabel *l : host.sheet->findChildren<QLabel *>())
                if (l->property("apptFeedTitle").toBool() && l->isVisibleTo(host.sheet) && l->text().contains(name))
                    return l->text();
            return QString();
        };
        // Returns an invalid colour if the warning is not visible, so a missing warning fails the
        // comparison too.
        const auto warningColor = [&host] {
            for (ApptLabel *l : host.sheet->findChildren<ApptLabel *>())
                if (l->text() == "This booking link is turned off." && l->isVisibleTo(host.sheet))
                    return l->explicitColor;
            return QColor();
        };
        const QByteArray dir = qgetenv("KT_SCREENSHOT_DIR");
        const auto shoot = [&](const QString &name) {
            if (dir.isEmpty())
                return;
            // As the user scrolls through the form: top, middle, bottom.
            QScrollBar *bar = host.form()->findChild<QScrollArea *>()->verticalScrollBar();
            // Four pictures, at 0, 1/3, 2/3 and 3/3 of the scroll range: with a maximum of 300
            // these are 0, 100, 200 and 300. Multiplying before dividing keeps the last one
            // exactly at the end.
            for (int step = 0; step <= 3; ++step) {
                bar->setValue(bar->maximum() * step / 3);
                // Lets the scrolled form lay itself out and repaint before the picture is taken.
                QApplication::processEvents();
                host.sheet->grab().save(QStringLiteral("%1/resourcesheet-%2-%3.png").arg(QString::fromUtf8(dir), name).arg(step));
            }
        };
        QVERIFY(titleOf("Team").contains("#ff9f0a")); // "Paused" (no "active") in the dark orange
        QCOMPARE(warningColor(), QColor(0xff, 0x9f, 0x0a));
        shoot("dark");
        KTAppearance::instance()->setMode(KTAppearance::Light);
        // Polled, since the titles may be rewritten a moment after the switch. A colour written
        // into the text does not change by itself, so the sheet has to build the text again.
        QTRY_VERIFY(titleOf("Team").contains("#ff9500"));
        QVERIFY(titleOf("Team").contains(apptColor(ApptColorRole::PrimaryText).name()));
        QCOMPARE(warningColor(), QColor(0xff, 0x95, 0x00));
        shoot("light-after-switch");
        // Switches back as well, to show that the sheet follows every switch and not only the
        // first.
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        QTRY_VERIFY(titleOf("Team").contains("#ff9f0a"));
        shoot("dark-after-switch");
    }

    // ---- external calendars ----

    void feedListReplies_data()
    {
        // A reply without the "feeds" list and a failed request must both end in the text for an
        // empty list. The entry under "items" must not be taken for a feed.
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<int>("status");
        QTest::newRow("object without feeds") << J("{'items': [{'rid': 1, 'name': 'X'}]}") << 200;
        QTest::newRow("failure") << J("{'error': 'down'}") << 500;
    }
    void feedListReplies()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(int, status);
        seed();
        QVERIFY(override(standIn, "GET", "/api/resources/12/feeds", status, reply));
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(hasText(host.sheet, "No external calendars."), kWait);
    }

    void feedSummaries()
    {
        seed();
        // The feeds leave out different fields to show the defaults. Feed 1 has no mode and reads
        // as reserving one slot, with its count taken from last_event_count because event_count is
        // null. Feeds 2 and 4 have no interval and read 15 minutes. Feed 3 imports, so its
        // reserve_full is not mentioned, while for feed 4 it reads "closes the schedule". The last
        // entry is no object and is skipped.
        QVERIFY(override(standIn, "GET", "/api/resources/12/feeds", 200,
                         J("{'feeds': ["
                           " {'rid': 1, 'name': 'Plain', 'active': true, 'last_success_at': '2026-03-04T15:30:00Z',"
                           "  'event_count': null, 'last_event_count': 4, 'refresh_minutes': 30},"
                           " {'rid': 2, 'name': '<b>Bo</b>', 'provider': 'GOOGLE', 'mode': 'SHOW', 'active': true},"
                           " {'rid': 3, 'name': 'Imp', 'mode': 'IMPORT', 'reserve_full': true, 'show_details': true,"
                           "  'refresh_minutes': 5, 'last_error': 'HTTP 404', 'active': true},"
                           " {'rid': 4, 'name': 'Full', 'mode': 'RESERVE', 'reserve_full': true, 'active': false},"
                           " 'not a feed']}")));
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(hasText(host.sheet, "Shows only · shown as Busy · every 15 min"), kWait);
        QVERIFY(hasText(host.sheet, "Reserves time (one slot) · shown as Busy · every 30 min"));
        QVERIFY(hasText(host.sheet, "Imports as appointments · titles shown · every 5 min"));
        QVERIFY(hasText(host.sheet, "Reserves time (closes the schedule) · shown as Busy · every 15 min"));
        QVERIFY(hasText(host.sheet, "Error: HTTP 404"));
        QVERIFY(hasText(host.sheet, "Not synced yet"));
        // The time is shown in the time zone of the machine, so 15:30 UTC can read 9:30am or
        // 3:30pm. The pattern accepts other zones as long as the day is still March 4.
        QVERIFY(hasText(host.sheet, "Synced Mar 4 9:30am · 4 events") || hasText(host.sheet, "Synced Mar 4 3:30pm · 4 events")
                || visibleTexts(host.sheet).filter(QRegularExpression("^Synced Mar 4 .* · 4 events$")).size() == 1);
        // Names are the service's text: escaped in the title line, "Paused" only for the inactive one.
        QStringList titles;
        for (QLabel *l : host.sheet->findChildren<QLabel *>())
            if (l->property("apptFeedTitle").toBool())
                titles << l->text();
        QCOMPARE(titles.size(), 4);
        // A name with tags must be shown as typed. Unescaped, the rich text label would take it
        // for markup.
        QVERIFY(titles.at(1).contains("&lt;b&gt;Bo&lt;/b&gt;"));
        QVERIFY(titles.at(1).contains("Google Calendar"));
        // The three feeds marked active must not read "Paused"; the count shows that, and the next
        // line shows that the right one does.
        QCOMPARE(titles.filter("Paused").size(), 1);
        QVERIFY(titles.at(3).contains("Paused"));
    }

    void addAndEditFeed()
    {
        seed();
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(hasText(host.sheet, "No external calendars."), kWait);
        QTest::mouseClick(host.button("+ Add calendar"), Qt::LeftButton);
        QPushButton *add = host.button("Add calendar");
        QVERIFY(add);
        // A name of spaces only counts as missing. The name is checked before the address, so this
        // error comes first although both are missing.
        host.edit("e.g. Brisko’s Google calendar")->setText("   ");
        QTest::mouseClick(add, Qt::LeftButton);
        QVERIFY(hasText(host.sheet, "Name required"));
        host.edit("e.g. Brisko’s Google calendar")->setText(" Team ");
        QTest::mouseClick(add, Qt::LeftButton);
        QVERIFY(hasText(host.sheet, "Feed address required"));
        // The middle part is unusual enough to be searched for in the log at the end of the test.
        const QString secret = QStringLiteral("https://calendar.example/ical/secret-7c1f/basic.ics");
        host.edit("https://… or webcal://…")->setText(secret);
        // "Show only" hides the busy-event and all-day rows.
        QComboBox *mode = host.combo("Effect");
        mode->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated, which Qt keeps for choices made by the user.
        // The form hides its rows on that signal, so the test sends it itself.
        emit mode->activated(1);
        QVERIFY(!host.combo("A busy event")->isVisibleTo(host.sheet));
        QTest::mouseClick(add, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(openAlert("Calendar added · 0 events"), kWait);
        // Compares the whole body. The name is trimmed, the missing web address is null, and the
        // settings in the hidden rows are still sent with their defaults.
        QCOMPARE(bodyOf(requestsWith("POST /api/resources/12/feeds").at(0)),
                 (QJsonObject{{"name", "Team"}, {"web_url", QJsonValue::Null}, {"mode", "SHOW"}, {"reserve_full", true},
                              {"include_all_day", true}, {"show_details", true}, {"refresh_minutes", 15},
                              {"feed_url", secret}}));
        QTRY_VERIFY_WITH_TIMEOUT(hasText(host.sheet, "Shows only · titles shown · every 15 min"), kWait);
        // Closed so that the alert of the add is not still open while the feed is edited.
        openAlert("Calendar added · 0 events")->close();

        // Editing with the address left empty keeps the stored one: no "feed_url".
        QTest::mouseClick(host.button("Edit"), Qt::LeftButton);
        QCOMPARE(host.edit("e.g. Brisko’s Google calendar")->text(), QStringLiteral("Team"));
        // The placeholder is different when editing, and it tells the user that a stored address
        // exists without showing it.
        QVERIFY(host.edit("Leave blank to keep the current address"));
        QCOMPARE(host.combo("Effect")->currentIndex(), 1);
        QCOMPARE(host.combo("Refresh")->currentIndex(), 1);
        QTest::mouseClick(host.button("Save"), Qt::LeftButton);
        // The id of the new feed is not fixed by the test, so the request is matched by the start
        // of its path.
        QTRY_VERIFY_WITH_TIMEOUT(requestsWith("PUT /api/resource-feeds/").size() == 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(host.button("+ Add calendar"), kWait);
        QVERIFY(!bodyOf(requestsWith("PUT /api/resource-feeds/").at(0)).contains("feed_url"));
        // The secret address never reaches the log.
        QVERIFY(log.filter("secret-7c1f").isEmpty());
    }

    void refreshTexts_data()
    {
        // The changed count is added only if it is above 0, and a null event count reads as 0. The
        // last row is a reply with status 200 that carries an error of its own, which must read as
        // a failure.
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("changed") << J("{'events': 12, 'changed': 3}") << "Refreshed · 12 events (3 changed)";
        QTest::newRow("unchanged") << J("{'events': 12, 'changed': 0}") << "Refreshed · 12 events";
        QTest::newRow("no count") << J("{'events': null}") << "Refreshed · 0 events";
        QTest::newRow("sync error") << J("{'error': 'HTTP 403', 'events': 0}") << "Refresh failed: HTTP 403";
    }
    void refreshTexts()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(QString, message);
        seed(QJsonObject{{"feeds", J("[{'rid': 51, 'resource_id': 12, 'name': 'Team', 'active': true}]")}});
        QVERIFY(override(standIn, "POST", "/api/resource-feeds/51/refresh", 200, reply));
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(host.button("Refresh"), kWait);
        QTest::mouseClick(host.button("Refresh"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(message), kWait);
        QCOMPARE(bodyOf(requestsWith("POST /api/resource-feeds/51/refresh").at(0)), QJsonObject());
        // The list is loaded again after every one of these replies, including the one with an
        // error, so the row can show the new state.
        QTRY_COMPARE_WITH_TIMEOUT(lines("GET /api/resources/12/feeds").size(), 2, kWait);
    }

    // Removing a feed that imports appointments cancels them: the question says so, and Return
    // answers "Cancel".
    void removeFeedQuestion_data()
    {
        // Only a feed in IMPORT mode has appointments of its own that are lost with it, so only
        // then is the longer warning shown.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("detail");
        QTest::newRow("import") << "IMPORT"
                                << "Its events disappear from this schedule and the appointments it imported are cancelled.";
        QTest::newRow("reserve") << "RESERVE" << "Its events disappear from this schedule.";
    }
    void removeFeedQuestion()
    {
        QFETCH(QString, mode);
        QFETCH(QString, detail);
        seed(QJsonObject{{"feeds", QJsonArray{QJsonObject{{"rid", 51}, {"resource_id", 12}, {"name", "Team"},
                                                          {"mode", mode}, {"active", true}}}}});
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(host.button("Refresh"), kWait);
        QPushButton *cross = nullptr;
        for (QPushButton *b : host.sheet->findChildren<QPushButton *>())
            if (b->toolTip() == "Remove this calendar")
                cross = b;
        QTest::mouseClick(cross, Qt::LeftButton);
        QDialog *question = openAlert(QStringLiteral("Remove the calendar “Team”?"));
        QVERIFY(question);
        QCOMPARE(alertDetail(question), detail);
        pressReturn(question);
        waitIdle();
        QVERIFY(lines("DELETE").isEmpty());
        // The same button is used again: after a cancelled question the row has to be still there
        // and working.
        QTest::mouseClick(cross, Qt::LeftButton);
        QTest::mouseClick(buttonIn(openAlert(QStringLiteral("Remove the calendar “Team”?")), "Remove"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(hasText(host.sheet, "No external calendars."), kWait);
        // Just one DELETE in the whole test, so the Return before it sent nothing.
        QCOMPARE(lines("DELETE"), QStringList{"DELETE /api/resource-feeds/51"});
    }

    // "Open" hands only a web page to the desktop.
    void openFeedPage_data()
    {
        // Only http and https with a host may be opened. The last row has the right scheme but no
        // host and is refused as well.
        QTest::addColumn<QString>("webUrl");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://calendar.example/u/0/r" << true;
        QTest::newRow("http") << "http://cal.example/page" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("webcal") << "webcal://cal.example/feed.ics" << false;
        QTest::newRow("smb") << "smb://server/share" << false;
        QTest::newRow("no host") << "https:///path" << false;
    }
    void openFeedPage()
    {
        QFETCH(QString, webUrl);
        QFETCH(bool, opens);
        seed(QJsonObject{{"feeds", QJsonArray{QJsonObject{{"rid", 51}, {"resource_id", 12}, {"name", "Team"},
                                                          {"provider", "ICLOUD"}, {"web_url", webUrl}}}}});
        Host host(consults(), adminBoot());
        QTRY_VERIFY_WITH_TIMEOUT(host.button("Open"), kWait);
        // The button shows for every one of these addresses, refused ones included, so the
        // decision is made at the click and not by hiding the button.
        QCOMPARE(host.button("Open")->toolTip(), QStringLiteral("Open the calendar in iCloud"));
        QTest::mouseClick(host.button("Open"), Qt::LeftButton);
        // QDesktopServices calls its handler directly, so the recorder is already up to date when
        // the click returns and no wait is needed.
        if (opens)
            QCOMPARE(recorder.urls, QList<QUrl>{QUrl(webUrl)});
        else
            QVERIFY(recorder.urls.isEmpty());
    }

    // The demo account's calendar as the program meets it: the booking windows its calendar grid
    // paints are the ones the schedule sheet lists (Settings ▸ Calendar ▸ Demo User), and a
    // window written with the sheet's keys reaches the grid under its own.
    void demoWindowsAgreeWithTheGrid()
    {
        const QJsonObject store = demoStore(standIn);
        QVERIFY(!store.isEmpty());
        // The demo data replaces the default seed, since seed() would set its own values below it.
        QVERIFY(seedStore(standIn, store));
        const QVariantMap resource = store["resources"].toArray().first().toObject().toVariantMap();
        const qint64 rid = resource.value("rid").toLongLong();
        QCOMPARE(resource.value("name").toString(), QStringLiteral("Demo User"));

        // The grid's windows: the booking windows among the blocks of the week around today.
        const QDate today = QDate::currentDate();
        // Loads the week around today, three days to each side, in the way the calendar does, and
        // keeps the booking windows of this schedule. With days, each label is followed by its
        // weekdays.
        const auto gridWindows = [&](bool withDays = false) {
            QStringList labels;
            Result done;
            QSharedPointer<ApptRangeBundle> bundle;
            AppointmentManager::instance()->fetchRange(
                today.addDays(-3).toString(Qt::ISODate), today.addDays(3).toString(Qt::ISODate), rid, {}, true,
                nullptr, done.scope([&](const QSharedPointer<ApptRangeBundle> &b, const ApptError &) {
                    ++done.calls;
                    bundle = b;
                }));
            // A failed or missing reply gives a marker text and not an empty list, so it cannot be
            // mistaken for a week without windows, and it appears in the message of the failing
            // check.
            if (!QTest::qWaitFor([&] { return done.calls > 0; }, kWait) || !bundle)
                return QStringList{QStringLiteral("no range")};
            // The blocks also hold exceptions that are not open for booking and may belong to
            // other schedules, so both are filtered out.
            for (const ApptException &e : std::as_const(bundle->blocks))
                if (e.isBookingWindow() && e.resource_id == rid)
                    labels << (withDays ? e.label + " · " + e.days_of_week : e.label);
            return labels;
        };
        const QStringList painted = gridWindows();
        // Without a painted window the comparison below could succeed with two empty lists and
        // would prove nothing.
        QVERIFY2(!painted.isEmpty(), "the demo's calendar paints no booking window around today");

        Host host(resource, store.toVariantMap());
        // The rows' titles: "<label> — <types>…", each with its Edit button beside it.
        const auto listed = [&] {
            // Starts from the "Edit" buttons and reads the labels beside them. Of these only a
            // text with a dash between spaces is a title, and the part before the first dash is
            // the label: "Evenings — Fill" would give "Evenings".
            QStringList titles;
            for (QPushButton *edit : host.sheet->findChildren<QPushButton *>())
                if (edit->text() == QLatin1String("Edit") && edit->isVisibleTo(host.sheet->window()))
                    for (const QString &text : visibleTexts(edit->parentWidget()))
                        if (text.contains(QStringLiteral(" — ")))
                            titles << text.section(QStringLiteral(" — "), 0, 0);
            return titles;
        };
        // Compares the order as well as the labels, so the sheet and the calendar have to agree in
        // both. Both lists are in the failure message.
        QTRY_VERIFY2_WITH_TIMEOUT(listed() == painted, qPrintable(listed().join(", ") + " / " + painted.join(", ")),
                                  kWait);
        QVERIFY(!hasText(host.sheet, "Closed to self-service booking — the AI attendant and the booking website "
                                     "offer to take a message."));

        // A window as the booking-window sheet writes it ("mode", "description", weekdays as a list).
        Result made;
        AppointmentManager::instance()->createExceptionForResource(
            rid,
            {{"mode", "BOOKING"}, {"description", "Evening calls"}, {"date_start", today.toString(Qt::ISODate)},
             {"date_end", QVariant()}, {"time_start", "18:00"}, {"time_end", "20:00"},
             {"days_of_week", QVariantList{0, 1, 2, 3, 4, 5}}},
            nullptr, collect(made));
        // Counts the calls before the error is read, since the error only means something once the
        // reply has come.
        QTRY_COMPARE_WITH_TIMEOUT(made.calls, 1, kWait);
        QVERIFY2(!made.error.isError, qPrintable(made.error.message));
        // Fetches the week again, now with weekdays. The window was written with "description" and
        // a list of numbers, and it has to come back as a label and the text "0,1,2,3,4,5".
        QVERIFY2(gridWindows(true).contains(QStringLiteral("Evening calls · 0,1,2,3,4,5")),
                 qPrintable(gridWindows(true).join(", ")));
    }
};

// Starts a QApplication and runs the private slots in the order in which they are declared. The
// classes with Q_OBJECT are defined in this source file, so their generated moc code has to be
// included after them.
QTEST_MAIN(tst_ApptResourceSheet)
#include "tst_apptresourcesheet.moc"
