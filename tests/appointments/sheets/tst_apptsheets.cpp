// The block, booking-window, booking-link and import sheets against the stand-in's appointment
// service: what reaches the service (bodies and paths from its request log), what the user reads
// in the sheet, and that nothing is sent twice or sent at all when the form refuses it.
#include "AppointmentManager.h"
#include "ApptBlockSheetController.h"
#include "ApptBookingLinkSheetController.h"
#include "ApptBookingSheetController.h"
#include "ApptImportIntake.h"
#include "ApptImportSheetController.h"
#include "ApptLabel.h"
#include "KTApptStandIn.h"
#include "KTJson.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

using namespace KTApptStandIn;

namespace {
// Upper limit in milliseconds for the polling macros. They return as soon as their condition
// holds, so a passing test does not pay for the length; only a failing one waits the full 20
// seconds.
constexpr int kWait = 20000;

QSharedPointer<ApptBootBundle> bundleOf(const QJsonValue &value)
{
    // toObject() turns anything that is not a JSON object into an empty one, so a wrong literal
    // gives the sheet an empty map instead of stopping the test here.
    return ApptBootBundle::fromMap(value.toObject().toVariantMap());
}

// Four active schedules (and one hidden, one inactive) of user 7 in Chicago.
QSharedPointer<ApptBootBundle> fourSchedules()
{
    // The hidden and inactive entries sit between the active ones on purpose: tests pick schedules
    // by combo index, so a filter that let one through would shift the later positions. With an
    // "all" entry first, Three is index 3; without it, Two is index 1.
    return bundleOf(J("{'auth': {'user_rid': 7, 'timezone': 'America/Chicago'},"
                      " 'resources': [{'rid': 1, 'name': 'One', 'active': true},"
                      "  {'rid': 2, 'name': 'Two', 'active': true}, {'rid': 9, 'name': '__hidden', 'active': true},"
                      "  {'rid': 3, 'name': 'Three', 'active': true}, {'rid': 8, 'name': 'Off', 'active': false},"
                      "  {'rid': 4, 'name': 'Four', 'active': true}]}"));
}

// Schedules with links: 5 shared, 6 the user's own (link turned off), 7 without a link.
QSharedPointer<ApptBootBundle> linkBundle()
{
    // Schedule 5 comes first and has a working link, while 6 carries the signed-in user's user_rid
    // and a link that is off. That separates "the user's own" from "the first with a link". The
    // schedule rid 7 and the user_rid 7 are unrelated numbers.
    return bundleOf(J("{'auth': {'user_rid': 7}, 'resources': ["
                      " {'rid': 5, 'name': 'Shared', 'active': true, 'user_name': 'Bo',"
                      "  'booking_link': {'code': 's1', 'display': 'S-1', 'url': 'https://book.standin.test/s1',"
                      "   'enabled': true, 'has_windows': true}},"
                      " {'rid': 6, 'name': 'Mine', 'active': true, 'user_rid': 7,"
                      "  'booking_link': {'code': 'm1', 'display': 'MINE-1', 'url': 'https://book.standin.test/m1',"
                      "   'enabled': false}},"
                      " {'rid': 7, 'name': 'Plain', 'active': true}]}"));
}

QPushButton *button(QWidget *w, const QString &text)
{
    // The comparison is exact and includes mnemonic ampersands, so a caption with "&" must be
    // asked for as "&&". Hidden buttons are found too: a null result means that no such button
    // exists under the widget, not that it is out of sight.
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QCheckBox *check(QWidget *w, const QString &text)
{
    for (QCheckBox *c : w->findChildren<QCheckBox *>())
        if (c->text() == text)
            return c;
    return nullptr;
}

// The red line of a sheet: the word-wrapped label coloured red.
QString errorText(QWidget *w)
{
    // Visibility is not looked at, and the first red label in child order wins. A sheet without
    // such a label yields a non-empty marker, which cannot be mistaken for an error line that is
    // merely blank.
    for (ApptLabel *l : w->findChildren<ApptLabel *>())
        if (l->colorRole == ApptColorRole::Red)
            return l->text();
    return QStringLiteral("<no error label>");
}

QJsonObject bodyOf(const QJsonValue &request)
{
    // The log keeps a body as text, so it is parsed here. Text that is not a JSON object gives an
    // empty object, which then fails the comparison with the expected body.
    return QJsonDocument::fromJson(request["body"].toString().toUtf8()).object();
}

// The logged requests whose "METHOD url" contains the part.
QJsonArray requestsWith(KTTestStandIn &standIn, const QString &part)
{
    // A plain substring test over method and URL, in log order. "POST /api/resources/" ties the
    // method and the start of the path, while "/exceptions" catches a request of whatever method,
    // which is what the "nothing was sent" checks need.
    QJsonArray out;
    for (const QJsonValue &r : standIn.requests({}, kPort))
        if ((r["method"].toString() + QLatin1Char(' ') + r["url"].toString()).contains(part))
            out.append(r);
    return out;
}

// Records the URLs handed to the desktop (QDesktopServices::setUrlHandler receiver).
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // The desktop services call this slot by its name, given as the string "handle". Renaming it,
    // or taking it out of the slots section, compiles and then fails at run time.
    void handle(const QUrl &url) { urls << url; }
};

QLabel *labelWith(QWidget *w, const QString &part)
{
    // isVisibleTo(w) asks whether the label would show if w were shown. Labels on hidden pages are
    // skipped, yet tests that never call show() can still read their sheet.
    for (QLabel *l : w->findChildren<QLabel *>())
        if (l->isVisibleTo(w) && l->text().contains(part))
            return l;
    return nullptr;
}
} // namespace

class TestApptSheets : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;

    bool seedSchedules()
    {
        // The service's side of fourSchedules(): the same ids 1 to 4, without the hidden and
        // inactive ones, since no test here expects a request for those.
        return seedStore(standIn, QJsonObject{{"auth", J("{'user_rid': 7}")},
                                              {"resources", J("[{'rid': 1, 'name': 'One', 'active': true},"
                                                              " {'rid': 2, 'name': 'Two', 'active': true},"
                                                              " {'rid': 3, 'name': 'Three', 'active': true},"
                                                              " {'rid': 4, 'name': 'Four', 'active': true}]")}});
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(start(standIn), qPrintable(standIn.lastError())); }

    void init()
    {
        // Qt Test calls init() once per data row, not once per function. The tests compare exact
        // request counts, such as one POST, so a row must not see what the previous row left in
        // the log.
        QVERIFY(standIn.reset());
        // Some tests replace the answer of a route, for instance the 409 in
        // bookingErrorShowsServiceText. Such a replacement must not reach the next row, which
        // expects the ordinary service.
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        signIn();
        QVERIFY(seedSchedules());
    }

    void cleanup()
    {
        // A failed check returns from the test at once and can leave a dialog open that the share
        // menu created. Sheets on the stack go away by themselves; this closes the remaining
        // dialogs so that the next test does not find them among the top-level widgets.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
    }

    // ---- block sheet ----

    void blockOpensFromPreset_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        // Without a time the sheet starts as all day, and the two time lists still stand ready at
        // 720 and 780 minutes, that is 12:00 to 13:00.
        QTest::newRow("none") << QString() << true << 720 << 780;
        QTest::newRow("9:00") << "9:00" << false << 540 << 600;
        // 23:15 goes back to 23:00, which is 23 * 60 = 1380. An hour later would be 1440, which is
        // midnight of the next day, so the expected end is 1410, or 23:30.
        QTest::newRow("23:15") << "23:15" << false << 1380 << 1410;
        QTest::newRow("0:10") << "0:10" << false << 0 << 60;
        // Text without a colon still counts as a given time, so all day is off. The expected pair
        // is 0 and 30, not the 0 and 60 that "0:10" leads to.
        QTest::newRow("no colon") << "930" << false << 0 << 30;
    }
    void blockOpensFromPreset()
    {
        QFETCH(QString, time);
        QFETCH(bool, allDay);
        QFETCH(int, start);
        QFETCH(int, end);
        ApptBlockSheetController sheet;
        sheet.bundle = fourSchedules();
        sheet.preset = {{"resourceId", "8"}}; // inactive: stays on all schedules
        // The test is for a null string, not an empty one: the "none" row leaves the key out of
        // the preset altogether, which is a different case from a key with an empty time.
        if (!time.isNull())
            sheet.preset.insert("time", time);
        // Loading twice must leave one set of widgets. The counts below, five entries in the
        // schedule list and two check boxes, would double if the second call built the form again.
        sheet.load();
        sheet.load();
        // findChildren returns children in creation order, which gives 0 the schedule, 1 the kind
        // of block, 2 the start and 3 the end. A new combo box placed before one of these shifts
        // the indexes in all the block tests.
        const auto combos = sheet.findChildren<QComboBox *>();
        QComboBox *resources = combos.at(0);
        QCOMPARE(resources->currentText(), QStringLiteral("All Appointment Resources"));
        QCOMPARE(resources->count(), 5); // all, One, Two, Three, Four
        QCOMPARE(combos.at(1)->currentText(), QStringLiteral("Block completely"));
        QCOMPARE(sheet.findChildren<QCheckBox *>().size(), 2);
        // The all-day box has no caption of its own, so the empty text is what tells it from the
        // "Ongoing" box.
        QCheckBox *allDayBox = nullptr;
        for (QCheckBox *c : sheet.findChildren<QCheckBox *>())
            if (c->text().isEmpty())
                allDayBox = c;
        QVERIFY(allDayBox);
        QCOMPARE(allDayBox->isChecked(), allDay);
        // The item data are minutes since midnight, so the check does not depend on how the times
        // are written in the list.
        QCOMPARE(combos.at(2)->currentData().toInt(), start);
        QCOMPARE(combos.at(3)->currentData().toInt(), end);
        QCOMPARE(combos.at(2)->isVisibleTo(&sheet), !allDay);
        // No preset date: today in the user's zone (Chicago), both dates.
        const QDate today = QDateTime::currentDateTime().toTimeZone(QTimeZone("America/Chicago")).date();
        for (QDateEdit *e : sheet.findChildren<QDateEdit *>())
            QCOMPARE(e->date(), today);
    }

    // Bodies as the service receives them, one schedule chosen.
    void blockBodies_data()
    {
        // kind is the index in the second combo box: 0 sends CLOSED, 1 LIMIT and 2 OPEN. offDays
        // holds weekday numbers with 0 for Sunday and 6 for Saturday, the same numbering as
        // days_of_week in the body.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("capacity");
        QTest::addColumn<bool>("ongoing");
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<QList<int>>("offDays");
        QTest::addColumn<QJsonObject>("expected");
        // A capacity of 7 is typed but must not be sent, as this kind has no limit. With all seven
        // days on, days_of_week is left out rather than listed, and an all-day block sends null
        // for both times.
        QTest::newRow("closed, all day, every day")
            << 0 << "7" << false << true << QList<int>{}
            << J("{'date_start': '2026-03-04', 'date_end': '2026-03-06', 'ongoing': false, 'time_start': null,"
                 " 'time_end': null, 'mode': 'CLOSED', 'description': 'Lunch'}").toObject();
        // The number is read from the front of the text, so " 2 crew" gives 2. Turning off days 0
        // and 6 leaves 1 to 5, and because the set is no longer complete it is sent.
        QTest::newRow("limit, timed, weekdays")
            << 1 << " 2 crew" << false << false << QList<int>{0, 6}
            << J("{'date_start': '2026-03-04', 'date_end': '2026-03-06', 'ongoing': false, 'time_start': '09:00',"
                 " 'time_end': '10:00', 'mode': 'LIMIT', 'capacity': 2, 'days_of_week': [1, 2, 3, 4, 5],"
                 " 'description': 'Lunch'}").toObject();
        // The test still sets an end date of March 6, and the ongoing flag has to win over it with
        // a null date_end. The capacity "0" would be refused for a limit but is ignored for this
        // kind.
        QTest::newRow("open, ongoing")
            << 2 << "0" << true << false << QList<int>{3}
            << J("{'date_start': '2026-03-04', 'date_end': null, 'ongoing': true, 'time_start': '09:00',"
                 " 'time_end': '10:00', 'mode': 'OPEN', 'days_of_week': [0, 1, 2, 4, 5, 6],"
                 " 'description': 'Lunch'}").toObject();
        // A digit outside ASCII has to arrive as the plain JSON number 3; the typed character
        // itself must not end up in the body.
        QTest::newRow("limit, arabic-indic digit")
            << 1 << QString::fromUtf8("\xd9\xa3") << false << true << QList<int>{}
            << J("{'date_start': '2026-03-04', 'date_end': '2026-03-06', 'ongoing': false, 'time_start': null,"
                 " 'time_end': null, 'mode': 'LIMIT', 'capacity': 3, 'description': 'Lunch'}").toObject();
    }
    void blockBodies()
    {
        QFETCH(int, kind);
        QFETCH(QString, capacity);
        QFETCH(bool, ongoing);
        QFETCH(bool, allDay);
        QFETCH(QList<int>, offDays);
        QFETCH(QJsonObject, expected);
        ApptBlockSheetController sheet;
        QList<bool> results;
        sheet.completion = [&results](bool saved) { results << saved; };
        sheet.bundle = fourSchedules();
        // The date carries a time part that must be dropped, since date_start is expected as
        // 2026-03-04. The time "9:00" sets the range 09:00 to 10:00. The id is a number here and
        // text in blockOpensFromPreset; a preset may hold either.
        sheet.preset = {{"date", "2026-03-04T10:00"}, {"time", "9:00"}, {"resourceId", 2}};
        sheet.load();
        sheet.show();
        const auto combos = sheet.findChildren<QComboBox *>();
        QCOMPARE(combos.at(0)->currentText(), QStringLiteral("Two"));
        combos.at(1)->setCurrentIndex(kind);
        sheet.findChildren<QLineEdit *>().at(0)->setText("  Lunch ");
        // Index 0 is the label and 1 the capacity. A QDateEdit has a line edit inside it that
        // findChildren also returns, so these indexes hold only as long as both fields are created
        // before the dates.
        QLineEdit *capacityEdit = sheet.findChildren<QLineEdit *>().at(1);
        QCOMPARE(capacityEdit->isVisibleTo(&sheet), kind == 1);
        // The text is set even when the field is hidden, which is how the closed and open rows
        // check that a leftover value stays out of the body.
        capacityEdit->setText(capacity);
        sheet.findChildren<QDateEdit *>().at(1)->setDate(QDate(2026, 3, 6));
        check(&sheet, "Ongoing (no end date)")->setChecked(ongoing);
        for (QCheckBox *c : sheet.findChildren<QCheckBox *>())
            if (c->text().isEmpty())
                c->setChecked(allDay);
        // The position in this list is the weekday number, so day 3 in the "open, ongoing" row
        // switches off "Wed" and leaves 0, 1, 2, 4, 5 and 6.
        for (int day : offDays)
            button(&sheet, QStringList{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}.at(day))->setChecked(false);
        QTest::mouseClick(button(&sheet, "Save"), Qt::LeftButton);
        // Comparing the whole list proves that the completion ran once and with true; a second
        // call would make the list longer.
        QTRY_COMPARE_WITH_TIMEOUT(results, QList<bool>{true}, kWait);
        const QJsonArray posts = requestsWith(standIn, "POST /api/resources/");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0]["url"].toString(), QStringLiteral("/api/resources/2/exceptions"));
        // Whole objects are compared, so an extra key fails just as a missing one does. This is
        // what checks that capacity and days_of_week are absent where the row leaves them out.
        QCOMPARE(bodyOf(posts[0]), expected);
        // Save stays off after a success, so another press cannot send the same block again while
        // the sheet is still there.
        QVERIFY(!button(&sheet, "Save")->isEnabled());
    }

    void blockRefusals_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("capacity");
        QTest::addColumn<bool>("endBefore");
        QTest::addColumn<bool>("sameTimes");
        QTest::addColumn<bool>("noDays");
        QTest::addColumn<QString>("error");
        // The rows follow the order of the checks. This one is also wrong in its dates, times and
        // weekdays and must still report the label; each later row removes the first remaining
        // mistake, so the next message comes up.
        QTest::newRow("blank label") << "   " << 0 << "1" << true << true << true << "Give the block a label.";
        QTest::newRow("end before start") << "x" << 0 << "1" << true << true << true
                                          << "The end date is before the start date.";
        QTest::newRow("same half hour") << "x" << 0 << "1" << false << true << true
                                        << "The end time must be after the start time.";
        QTest::newRow("no weekday") << "x" << 0 << "1" << false << false << true << "Select at least one weekday.";
        // With everything else valid, these four isolate the capacity: zero, blank, a negative
        // number and a sign without digits.
        for (const char *bad : {"0", "", "-2", "+"})
            QTest::newRow(qPrintable(QStringLiteral("capacity '%1'").arg(bad)))
                << "x" << 1 << bad << false << false << false
                << "Enter the maximum concurrent appointments (1 or more).";
    }
    void blockRefusals()
    {
        QFETCH(QString, label);
        QFETCH(int, kind);
        QFETCH(QString, capacity);
        QFETCH(bool, endBefore);
        QFETCH(bool, sameTimes);
        QFETCH(bool, noDays);
        QFETCH(QString, error);
        ApptBlockSheetController sheet;
        sheet.bundle = fourSchedules();
        // The time in the preset turns all day off, which is needed for the "same half hour" row
        // to have start and end times that count.
        sheet.preset = {{"date", "2026-03-04"}, {"time", "9:00"}};
        sheet.load();
        sheet.findChildren<QLineEdit *>().at(0)->setText(label);
        sheet.findChildren<QComboBox *>().at(1)->setCurrentIndex(kind);
        sheet.findChildren<QLineEdit *>().at(1)->setText(capacity);
        // March 3 is one day before the preset start of March 4, the smallest step that makes the
        // range run backwards.
        if (endBefore)
            sheet.findChildren<QDateEdit *>().at(1)->setDate(QDate(2026, 3, 3));
        // Giving the end list the index of the start list makes both times equal. This relies on
        // the same position meaning the same time in the two lists.
        if (sameTimes)
            sheet.findChildren<QComboBox *>().at(3)->setCurrentIndex(sheet.findChildren<QComboBox *>().at(2)->currentIndex());
        if (noDays)
            for (const char *day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
                button(&sheet, day)->setChecked(false);
        button(&sheet, "Save")->click();
        QCOMPARE(errorText(&sheet), error);
        QVERIFY(button(&sheet, "Save")->isEnabled());
        // A request that must not happen cannot be waited for, so the test gives a wrongly sent
        // one 200 ms to reach the log before counting.
        QTest::qWait(200);
        QCOMPARE(requestsWith(standIn, "/exceptions").size(), 0);
    }

    // All schedules, the third refusing once: the first two get the block, the fourth is not
    // tried; a second Save sends only to the third and fourth, so nobody has two blocks.
    void blockRetryDuplicatesNothing()
    {
        // The last argument limits the refusal to one request. The second Save then reaches the
        // ordinary service for schedule 3, with no need to clear the override in between.
        QVERIFY(override(standIn, "POST", "/api/resources/3/exceptions", 500,
                         J("{'error': 'Schedule is locked', 'code': 'locked'}"), 1));
        ApptBlockSheetController sheet;
        QList<bool> results;
        sheet.completion = [&results](bool saved) { results << saved; };
        sheet.bundle = fourSchedules();
        sheet.load();
        sheet.show();
        sheet.findChildren<QLineEdit *>().at(0)->setText("Holiday");
        QPushButton *save = button(&sheet, "Save");
        save->click();
        // Save is off while the requests run, so its return marks the end of the round. The error
        // text and the log are read only after that.
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), kWait);
        QVERIFY(results.isEmpty());
        QCOMPARE(errorText(&sheet), QStringLiteral("Schedule is locked\n2 of 4 schedules already have this block; "
                                                   "Save sends it only to the others."));
        QStringList urls;
        for (const QJsonValue &r : requestsWith(standIn, "/exceptions"))
            urls << r["url"].toString();
        // The exact order shows that the schedules are served one after another in list order and
        // that the run stops at the first refusal. The hidden 9 and the inactive 8 do not appear.
        QCOMPARE(urls, (QStringList{"/api/resources/1/exceptions", "/api/resources/2/exceptions",
                                    "/api/resources/3/exceptions"}));
        save->click();
        QTRY_COMPARE_WITH_TIMEOUT(results, QList<bool>{true}, kWait);
        urls.clear();
        for (const QJsonValue &r : requestsWith(standIn, "/exceptions"))
            urls << r["url"].toString();
        // The log still holds the first round, so its three requests are skipped. What remains is
        // the second round: 3 again, because it was refused, and 4 for the first time.
        QCOMPARE(urls.mid(3), (QStringList{"/api/resources/3/exceptions", "/api/resources/4/exceptions"}));
        // The request log alone cannot show this, as schedule 3 was asked twice. Counting the
        // stored blocks proves that the refused request left nothing behind and each schedule
        // ended with one.
        QMap<int, int> perSchedule;
        for (const QJsonValue &e : store(standIn)["exceptions"].toArray())
            ++perSchedule[e["resource_id"].toInt()];
        QCOMPARE(perSchedule, (QMap<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
        // Cancel and Escape report false.
        button(&sheet, "Cancel")->click();
        QCOMPARE(results, (QList<bool>{true, false}));
    }

    // ---- booking-window sheet ----

    void bookingNewWindow_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        // A new window lasts two hours: 540 to 660 is 9:00 to 11:00. For 23:00 the sum 1380 + 120
        // = 1500 lies past midnight, so the end is held at 1410, the same last half hour as in the
        // block sheet.
        QTest::newRow("no preset") << QString() << 540 << 660;
        QTest::newRow("16:00") << "16:00" << 960 << 1080;
        QTest::newRow("23:00") << "23:00" << 1380 << 1410;
    }
    void bookingNewWindow()
    {
        QFETCH(QString, time);
        QFETCH(int, start);
        QFETCH(int, end);
        ApptBookingSheetController sheet;
        QList<bool> results;
        sheet.completion = [&results](bool saved) { results << saved; };
        sheet.bundle = fourSchedules();
        sheet.resourceId = 2;
        if (!time.isNull())
            sheet.preset = {{"date", "2026-05-01"}, {"time", time}};
        sheet.load();
        sheet.show();
        QVERIFY(labelWith(&sheet, "Open time for booking"));
        QVERIFY(labelWith(&sheet, "Two"));
        const auto combos = sheet.findChildren<QComboBox *>();
        // With the schedule fixed through resourceId, the start and end lists are at index 0 and
        // 1. In bookingErrorShowsServiceText no schedule is fixed, and index 0 is the schedule
        // list instead.
        QCOMPARE(combos.size(), 2); // no schedule list for a fixed schedule
        QCOMPARE(combos.at(0)->currentData().toInt(), start);
        QCOMPARE(combos.at(1)->currentData().toInt(), end);
        QVERIFY(!check(&sheet, "Any time")->isChecked());
        QVERIFY(check(&sheet, "Ongoing")->isChecked());
        QVERIFY(!sheet.findChildren<QDateEdit *>().at(1)->isEnabled());
        QVERIFY(labelWith(&sheet, "No appointment types are mapped to this schedule yet."));
        button(&sheet, "Mon")->setChecked(false);
        button(&sheet, "Open for booking")->click();
        QTRY_COMPARE_WITH_TIMEOUT(results, QList<bool>{true}, kWait);
        const QJsonArray posts = requestsWith(standIn, "/exceptions");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0]["method"].toString(), QStringLiteral("POST"));
        QCOMPARE(posts[0]["url"].toString(), QStringLiteral("/api/resources/2/exceptions"));
        // Without a preset the start is today in the time zone of the bundle's user, which can
        // differ from the date on the machine that runs the test.
        const QString today = time.isNull()
            ? QDateTime::currentDateTime().toTimeZone(QTimeZone("America/Chicago")).date().toString("yyyy-MM-dd")
            : QStringLiteral("2026-05-01");
        // Unlike the block sheet, this one sends a blank capacity and description as null instead
        // of leaving them out. "Mon" is day 1, so the list runs 0, 2 to 6. For the last row, 1410
        // minutes become 23 and 30, giving "23:30".
        QJsonObject expected{{"mode", "BOOKING"}, {"date_start", today}, {"date_end", QJsonValue::Null},
                             {"ongoing", true}, {"time_start", QString::asprintf("%02d:%02d", start / 60, start % 60)},
                             {"time_end", QString::asprintf("%02d:%02d", end / 60, end % 60)},
                             {"days_of_week", QJsonArray{0, 2, 3, 4, 5, 6}}, {"capacity", QJsonValue::Null},
                             {"description", QJsonValue::Null}};
        QCOMPARE(bodyOf(posts[0]), expected);
        QCOMPARE(sheet.savedWindow().value("mode").toString(), QStringLiteral("BOOKING"));
    }

    // An existing window is changed with PUT by its id; one without an id is created with POST.
    void bookingEditsByRid_data()
    {
        QTest::addColumn<QJsonValue>("rid");
        QTest::addColumn<QString>("line");
        // An id may come as a number or as text, and both must lead to the same path. The zero row
        // below shows that 0 counts as no id and so creates a window.
        QTest::newRow("rid 701") << QJsonValue(701) << "PUT /api/exceptions/701";
        QTest::newRow("rid as text") << QJsonValue("701") << "PUT /api/exceptions/701";
        QTest::newRow("rid 0") << QJsonValue(0) << "POST /api/resources/3/exceptions";
        QTest::newRow("no rid") << QJsonValue() << "POST /api/resources/3/exceptions";
    }
    void bookingEditsByRid()
    {
        QFETCH(QJsonValue, rid);
        QFETCH(QString, line);
        // Gives the PUT rows a stored window 701 on schedule 3 to change.
        QVERIFY(seedStore(standIn, QJsonObject{{"exceptions", J("[{'exception_rid': 701, 'resource_id': 3, "
                                                                "'mode': 'BOOKING'}]")}},
                          kAccount, false));
        ApptBookingSheetController sheet;
        QList<bool> results;
        sheet.completion = [&results](bool saved) { results << saved; };
        // Types 50 and 51 belong to schedule 3 and 52 to schedule 4, so 52 must not be offered.
        // The ampersand in the name of 51 checks that it is shown and not swallowed as a keyboard
        // mnemonic.
        sheet.bundle = bundleOf(J("{'resources': [{'rid': 3, 'name': 'Three', 'active': true}],"
                                  " 'appt_types': [{'rid': 50, 'name': 'Visit', 'active': true, 'resource_ids': [3]},"
                                  "  {'rid': 51, 'name': 'Call & Text', 'active': true, 'resource_ids': [3]},"
                                  "  {'rid': 52, 'name': 'Elsewhere', 'active': true, 'resource_ids': [4]}]}"));
        sheet.resourceId = 3;
        // Values in awkward shapes: the days are text with uneven spaces, the end date is the
        // far-off 9999-12-31 that has to read as ongoing, and the list of types has an empty entry
        // that must be dropped. The body further down shows them as [1, 3, 5], null and, with
        // "Visit" ticked as well, [50, 51].
        QVariantMap window{{"description", "Web"}, {"days_of_week", "1, 3,5"}, {"date_start", "2026-04-01"},
                           {"date_end", "9999-12-31"}, {"appt_type_ids", QVariantList{51, QVariant()}},
                           {"capacity", 4}};
        if (!rid.isUndefined())
            window.insert("rid", rid.toVariant());
        sheet.window = window;
        sheet.load();
        sheet.show();
        QVERIFY(labelWith(&sheet, "Edit booking window"));
        QVERIFY(check(&sheet, "Any time")->isChecked()); // no times: the whole of the hours
        QVERIFY(!sheet.findChildren<QComboBox *>().at(0)->isEnabled());
        QVERIFY(check(&sheet, "Ongoing")->isChecked());
        // The far-off end date is not put in the field. It shows the start date, so switching
        // "Ongoing" off begins from a sensible day.
        QCOMPARE(sheet.findChildren<QDateEdit *>().at(1)->date(), QDate(2026, 4, 1));
        QVERIFY(!button(&sheet, "Elsewhere"));
        QPushButton *call = button(&sheet, "Call && Text"); // shown as "Call & Text"
        QVERIFY(call);
        QVERIFY(call->isChecked());
        button(&sheet, "Visit")->setChecked(true);
        button(&sheet, "Save")->click();
        QTRY_COMPARE_WITH_TIMEOUT(results, QList<bool>{true}, kWait);
        const QJsonArray sent = requestsWith(standIn, "/exceptions");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0]["method"].toString() + ' ' + sent[0]["url"].toString(), line);
        // Type 50 is ticked after 51 was already on and still comes first in the body, so the
        // order does not follow the order of the clicks.
        QCOMPARE(bodyOf(sent[0]),
                 J("{'mode': 'BOOKING', 'date_start': '2026-04-01', 'date_end': null, 'ongoing': true,"
                   " 'time_start': null, 'time_end': null, 'days_of_week': [1, 3, 5], 'appt_type_ids': [50, 51],"
                   " 'capacity': 4, 'description': 'Web'}").toObject());
    }

    void bookingRefusals_data()
    {
        QTest::addColumn<QString>("max");
        QTest::addColumn<QString>("timeEnd");
        QTest::addColumn<QString>("error");
        // Blank is allowed here and means no limit, so unlike the block capacity the empty string
        // is not among the refused values.
        for (const char *bad : {"0", "-1", "+"})
            QTest::newRow(bad) << bad << "10:00" << "Max online must be 1 or more, or blank for no limit.";
        // An end of "24:00" is not taken as the end of the day. With a start of 9:00 it is refused
        // as not being later.
        QTest::newRow("24:00 end") << "" << "24:00" << "The end time must be after the start time.";
    }
    void bookingRefusals()
    {
        QFETCH(QString, max);
        QFETCH(QString, timeEnd);
        QFETCH(QString, error);
        ApptBookingSheetController sheet;
        sheet.resourceId = 3;
        // The start has seconds and the end does not; both forms have to be read, or the rows
        // about the maximum would stop at the time check.
        sheet.window = {{"rid", 701}, {"time_start", "09:00:00"}, {"time_end", timeEnd}};
        sheet.load();
        QVERIFY(labelWith(&sheet, "#3")); // no bundle anywhere: the id
        // The maximum is the last line edit of the sheet, counting the ones inside the date
        // fields, so a text field added after it would receive this value instead.
        sheet.findChildren<QLineEdit *>().last()->setText(max);
        button(&sheet, "Save")->click();
        QCOMPARE(errorText(&sheet), error);
        QVERIFY(button(&sheet, "Save")->isEnabled());
    }

    void bookingErrorShowsServiceText()
    {
        // The message has tags in it to check that the service's text reaches the error line
        // unchanged.
        QVERIFY(override(standIn, "POST", "/api/resources/2/exceptions", 409, J("{'error': 'Overlaps <i>another</i> window'}")));
        ApptBookingSheetController sheet;
        QList<bool> results;
        sheet.completion = [&results](bool saved) { results << saved; };
        sheet.bundle = fourSchedules();
        sheet.load();
        QComboBox *schedules = sheet.findChildren<QComboBox *>().at(0);
        // Four entries and no "all" choice, as a window belongs to one schedule. Index 1 is
        // therefore Two, which matches the overridden path.
        QCOMPARE(schedules->count(), 4);
        schedules->setCurrentIndex(1);
        // Typing key by key passes each character through a validator if the field has one, which
        // setText() would not do. Either way the number in front, 3, is what must be sent.
        QTest::keyClicks(sheet.findChildren<QLineEdit *>().last(), "3 per day");
        button(&sheet, "Open for booking")->click();
        QTRY_COMPARE_WITH_TIMEOUT(errorText(&sheet), QStringLiteral("Overlaps <i>another</i> window"), kWait);
        // A refusal does not run the completion, so the caller does not treat the sheet as
        // finished, and the button is on again for another try.
        QVERIFY(results.isEmpty());
        QVERIFY(button(&sheet, "Open for booking")->isEnabled());
        QCOMPARE(bodyOf(requestsWith(standIn, "/exceptions")[0])["capacity"].toInt(), 3);
    }

    // ---- booking-link sheet ----

    void linkFallsBackToOwnSchedule()
    {
        ApptBookingLinkSheetController sheet;
        sheet.bundle = linkBundle();
        sheet.load();
        // load() writes the schedule it picked back into resourceId. Schedule 5 is first in the
        // bundle and has a link too, so 6 can only come from matching the user.
        QCOMPARE(sheet.resourceId, qint64(6)); // own, active, with a link
        QVERIFY(labelWith(&sheet, "Booking link — Mine"));
        QComboBox *chooser = sheet.findChild<QComboBox *>();
        QVERIFY(chooser);
        QStringList items;
        for (int i = 0; i < chooser->count(); ++i)
            items << chooser->itemText(i);
        // Only schedules with a link are listed, so "Plain" is missing, and the user's own is
        // marked.
        QCOMPARE(items, (QStringList{"Shared", "Mine (mine)"}));
        QCOMPARE(chooser->currentText(), QStringLiteral("Mine (mine)"));
        // The text uses the display form of the code, "MINE-1" and not "m1", and takes the host
        // from the link's URL.
        QVERIFY(labelWith(&sheet, "Code MINE-1 — guests can also type it at book.standin.test."));
        QVERIFY(labelWith(&sheet, "This booking link is turned off."));
        // A schedule without a link: its name, the note, the chooser on its first item.
        ApptBookingLinkSheetController bare;
        bare.bundle = linkBundle();
        bare.resourceId = 7;
        bare.load();
        QVERIFY(labelWith(&bare, "Booking link — Plain"));
        QVERIFY(labelWith(&bare, "This schedule has no booking link yet."));
        // Schedule 7 is not in the list, so there is no entry to select and the chooser rests on
        // its first one, although the sheet is about "Plain".
        QCOMPARE(bare.findChild<QComboBox *>()->currentIndex(), 0);
        QVERIFY(!button(&bare, "Copy"));
    }

    void linkSendsText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("phone"); // empty: refused
        QTest::addColumn<QString>("message");
        // Stripped of punctuation this is 13125550100, eleven digits with a leading 1. The 1 is
        // the country code and is dropped, which leaves the ten digits that are sent.
        QTest::newRow("+1 with punctuation") << "+1 (312) 555-0100" << "  Ann  " << "3125550100"
                                             << "Booking link sent to Ann";
        // A name of blanks counts as no name: the confirmation falls back to the formatted number,
        // and the body has no name key.
        QTest::newRow("ten digits, no name") << "312.555.0100" << "   " << "3125550100"
                                             << "Booking link sent to (312) 555-0100";
        QTest::newRow("seven digits") << "555-0100" << "" << "" << "";
        // The leading 1 does not help here: dropping it would leave eleven digits. The next row
        // has eleven digits but starts with 2, so nothing may be dropped there either.
        QTest::newRow("twelve digits") << "131255501001" << "" << "" << "";
        QTest::newRow("eleven not 1") << "23125550100" << "" << "" << "";
    }
    void linkSendsText()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QFETCH(QString, phone);
        QFETCH(QString, message);
        QVERIFY(seedStore(standIn, QJsonObject{{"resources", J("[{'rid': 6, 'name': 'Mine', 'booking_link': "
                                                               "{'code': 'm1', 'url': 'https://book.standin.test/m1'}}]")}}));
        ApptBookingLinkSheetController sheet;
        QStringList messages;
        sheet.onMessage = [&messages](const QString &text) { messages << text; };
        sheet.bundle = linkBundle();
        sheet.resourceId = 6;
        sheet.load();
        sheet.show();
        button(&sheet, "Text…")->click();
        // The form is waited for, because the button must exist before the edits are counted by
        // index.
        QTRY_VERIFY_WITH_TIMEOUT(button(&sheet, "Send text"), kWait);
        QList<QLineEdit *> edits = sheet.findChildren<QLineEdit *>();
        QCOMPARE(edits.size(), 3); // link, mobile, name
        edits[1]->setText(typed);
        edits[2]->setText(name);
        QVERIFY(labelWith(&sheet, "Book an appointment with Mine: https://book.standin.test/m1"));
        // Return in the number field must do the same as pressing "Send text"; the button itself
        // is clicked in linkSendFailures.
        QTest::keyClick(edits[1], Qt::Key_Return);
        if (phone.isEmpty()) {
            QCOMPARE(labelWith(&sheet, "Enter a 10-digit")->text(), QStringLiteral("Enter a 10-digit mobile number."));
            QTest::qWait(200);
            QCOMPARE(requestsWith(standIn, "/send").size(), 0);
            // Refused rows end here; the rest of the test is about a message that was sent.
            return;
        }
        // With onMessage set, the confirmation goes to that callback. linkShareMenu covers the
        // other case, where nobody listens.
        QTRY_COMPARE_WITH_TIMEOUT(messages, QStringList{message}, kWait);
        const QJsonArray sends = requestsWith(standIn, "POST /api/resources/6/booking-link/send");
        QCOMPARE(sends.size(), 1);
        QJsonObject expected{{"phone", phone}};
        if (!name.trimmed().isEmpty())
            expected.insert("name", name.trimmed());
        QCOMPARE(bodyOf(sends[0]), expected);
        QTRY_VERIFY_WITH_TIMEOUT(!button(&sheet, "Send text"), kWait); // the form closed
    }

    void linkSendFailures_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QString>("error");
        // This code is recognised and gets the sheet's own sentence, with a hint to copy the link.
        // Other codes, as in the next row, show the service's text as it is.
        QTest::newRow("no text line") << J("{'error': 'No SMS', 'code': 'NO_SMS_LINE'}")
                                      << "This account has no text number — copy the link instead.";
        QTest::newRow("service text") << J("{'error': '<b>Blocked</b>', 'code': 'x'}") << "<b>Blocked</b>";
    }
    void linkSendFailures()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(QString, error);
        QVERIFY(override(standIn, "POST", "/api/resources/6/booking-link/send", 403, reply));
        ApptBookingLinkSheetController sheet;
        sheet.bundle = linkBundle();
        sheet.resourceId = 6;
        sheet.load();
        sheet.show();
        button(&sheet, "Text…")->click();
        QTRY_VERIFY_WITH_TIMEOUT(button(&sheet, "Send text"), kWait);
        sheet.findChildren<QLineEdit *>()[1]->setText("3125550100");
        button(&sheet, "Send text")->click();
        // This has to be checked before the wait below. It proves that the button went off with
        // the click, so its coming back on really marks the service's answer.
        QVERIFY(!button(&sheet, "Send text")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(button(&sheet, "Send text")->isEnabled(), kWait);
        ApptLabel *line = nullptr;
        for (ApptLabel *l : sheet.findChildren<ApptLabel *>())
            if (l->colorRole == ApptColorRole::Red)
                line = l;
        QVERIFY(line);
        QCOMPARE(line->text(), error);
        // text() returns the same string whether or not the label renders tags, so only the format
        // proves that "<b>" is shown as characters.
        QCOMPARE(line->textFormat(), Qt::PlainText);
        // The typed number must survive the failure, so the user can try again without entering it
        // anew.
        QCOMPARE(sheet.findChildren<QLineEdit *>()[1]->text(), QStringLiteral("3125550100"));
    }

    // Copy confirms only a copy that happened; Email hands a mailto: address to the desktop.
    void linkCopyAndEmail()
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler("mailto", &recorder, "handle");
        // The handler applies to the whole process, so it is removed even when a check returns
        // early. The guard is declared after the recorder and therefore runs before the recorder
        // is destroyed.
        auto restore = qScopeGuard([] { QDesktopServices::unsetUrlHandler("mailto"); });
        // A known text makes it possible to show that the failed copy left the clipboard alone.
        QGuiApplication::clipboard()->setText("before");
        ApptBookingLinkSheetController sheet;
        QStringList messages;
        sheet.onMessage = [&messages](const QString &text) { messages << text; };
        // The link exists but its URL is empty, so the Copy button is there and has nothing to
        // copy. It must stay silent instead of confirming.
        sheet.bundle = bundleOf(J("{'resources': [{'rid': 6, 'name': 'Mine & Co', 'active': true, "
                                  "'booking_link': {'code': 'm1', 'url': ''}}]}"));
        sheet.resourceId = 6;
        sheet.load();
        button(&sheet, "Copy")->click();
        QCOMPARE(messages, QStringList());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

        ApptBookingLinkSheetController full;
        full.onMessage = [&messages](const QString &text) { messages << text; };
        full.bundle = linkBundle();
        full.resourceId = 6;
        full.load();
        button(&full, "Copy")->click();
        QCOMPARE(messages, QStringList{"Booking link copied"});
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://book.standin.test/m1"));
        button(&full, "Email")->click();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.urls.size(), 1, kWait);
        const QUrl mail = recorder.urls.first();
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        const QUrlQuery query(mail);
        // Decoding fully checks the percent-encoding on the way: the spaces, colons and slashes of
        // the message have to come back unchanged.
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), QStringLiteral("Book an appointment with Mine"));
        QCOMPARE(query.queryItemValue("body", QUrl::FullyDecoded),
                 QStringLiteral("Book an appointment with Mine: https://book.standin.test/m1"));
    }

    // The share menu offers "Text…" only for a link of the cached boot bundle; its dialog opens
    // the sheet with the text form, whose confirmation comes as an alert.
    void linkShareMenu()
    {
        QVERIFY(seedStore(standIn, QJsonObject{{"auth", J("{'user_rid': 7}")},
                                               {"resources", J("[{'rid': 6, 'name': 'Mine', 'active': true, "
                                                               "'user_rid': 7, 'booking_link': {'code': 'm1', "
                                                               "'url': 'https://book.standin.test/m1'}}]")}}));
        bool fetched = false;
        AppointmentManager::instance()->fetchBoot(this, [&fetched](const QSharedPointer<ApptBootBundle> &b, const ApptError &) {
            fetched = !b.isNull();
        });
        // The cache has to be filled before the menu is opened, because the cached bundle decides
        // whether "Text…" is offered; the test also reads its own link from it below.
        QTRY_VERIFY_WITH_TIMEOUT(fetched, kWait);
        QWidget anchorWindow;
        auto *anchor = new QPushButton("Share…", &anchorWindow);
        anchorWindow.show();
        // Collects the actions of all visible menus together, so two open menus would give one
        // joined list. That is why the first menu is closed and waited for before the second is
        // opened.
        const auto menuTexts = [] {
            QStringList texts;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
                    for (QAction *a : menu->actions())
                        texts << a->text();
            return texts;
        };
        // A link with a URL that does not occur in the cached bundle, so the service has no
        // schedule to send the text for.
        auto foreign = QSharedPointer<ApptBookingLink>::create();
        foreign->url = "https://book.standin.test/other";
        ApptBookingLinkSheetController::shareLink(foreign, "Other", anchor);
        QTRY_COMPARE_WITH_TIMEOUT(menuTexts(), (QStringList{"Copy Link", "Email…"}), kWait);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMenu *>(w))
                w->close();
        QTRY_VERIFY_WITH_TIMEOUT(menuTexts().isEmpty(), kWait);

        const auto own = AppointmentManager::instance()->cachedBoot()->resourceById(6)->booking_link;
        ApptBookingLinkSheetController::shareLink(own, "Mine", anchor);
        QTRY_COMPARE_WITH_TIMEOUT(menuTexts(), (QStringList{"Copy Link", "Email…", "Text…"}), kWait);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
                menu->actions().last()->trigger();
        QDialog *dialog = nullptr;
        // The lambda runs again on each poll, and the assignment inside the condition keeps the
        // dialog it found. The cast of nullptr gives both returns the same type, without which the
        // lambda's return type could not be deduced.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = [] {
                                     for (QWidget *w : QApplication::topLevelWidgets())
                                         if (auto *d = qobject_cast<QDialog *>(w);
                                             d && d->isVisible() && d->windowTitle() == "Booking link")
                                             return d;
                                     return static_cast<QDialog *>(nullptr);
                                 }()),
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(button(dialog, "Send text"), kWait);
        // The parent is the window that holds the button, not the button itself.
        QCOMPARE(dialog->parentWidget(), &anchorWindow);
        dialog->findChildren<QLineEdit *>()[1]->setText("(312) 555-0100");
        button(dialog, "Send text")->click();
        // No onMessage: the confirmation is an alert, and the dialog stays with the form closed.
        QTRY_VERIFY_WITH_TIMEOUT(labelWith(&anchorWindow, "Booking link sent to (312) 555-0100")
                                     || [] {
                                            // The alert may be a label inside the anchor's window
                                            // or a window of its own with the message as its
                                            // title; either one satisfies the check.
                                            for (QWidget *w : QApplication::topLevelWidgets())
                                                if (w->isVisible() && w->windowTitle() == "Booking link sent to (312) 555-0100")
                                                    return true;
                                            return false;
                                        }(),
                                 kWait);
        QVERIFY(dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!button(dialog, "Send text"), kWait);
        // A QPointer turns null when its object is destroyed, so the last check proves that Close
        // deletes the dialog and does not merely hide it.
        QPointer<QDialog> guarded(dialog);
        button(dialog, "Close")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!guarded, kWait);
    }

    // ---- import sheet ----

    // Files that must never be sent: each is refused with its reason and nothing is uploaded.
    void importRefusesHostileFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("over the cap") << "big" << "The file is larger than 10 MB.";
        // Opening a fifo to read blocks until a writer appears, and reading /dev/zero has no end.
        // The kind of file must be checked first, or this row and the next would hang.
        QTest::newRow("fifo") << "fifo" << "This is not a regular file.";
        QTest::newRow("/dev/zero") << "zero" << "This is not a regular file.";
        QTest::newRow("a folder") << "dir" << "This is not a regular file.";
        QTest::newRow("missing") << "missing" << "No such file or directory";
        if (::geteuid() != 0) // root reads any file
            QTest::newRow("unreadable") << "unreadable" << "Permission denied";
        // The byte 0xE9 followed by a carriage return is not a valid UTF-8 sequence, which is what
        // tells this file from a proper one.
        QTest::newRow("latin-1") << "latin1" << "The file is not UTF-8 text. Save it as UTF-8 and try again.";
        // ASCII characters in UTF-16 have a zero byte each. The file is invalid UTF-8 as well, so
        // the message shows that the search for zero bytes comes before the check of the encoding.
        QTest::newRow("utf-16") << "utf16" << "The file holds binary data, not calendar text.";
        QTest::newRow("nul") << "nul" << "The file holds binary data, not calendar text.";
        QTest::newRow("empty") << "empty" << "Could not read the file.";
        // A byte order mark followed by blanks alone counts as empty, so it gets the same message
        // as a file of zero bytes.
        QTest::newRow("bom only") << "bom" << "Could not read the file.";
        QTest::newRow("not a calendar") << "vcard" << "The file is not an iCalendar (.ics) file.";
    }
    void importRefusesHostileFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = dir.filePath("cal.ics");
        // A proper calendar beginning for the rows that write one, so they are refused for their
        // own flaw and not for a wrong first line.
        const QByteArray head("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n");
        // Captures the path by reference, so it uses the value at the time of the call. The file
        // is closed, and so flushed, when f goes out of scope, before the sheet reads it.
        const auto write = [&path](const QByteArray &bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        // The 30 bytes of the heading come on top of the full cap, so the file is just over the
        // limit.
        if (kind == "big")
            QVERIFY(write(head + QByteArray(kApptIcsMaxBytes, 'x')));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "zero")
            path = "/dev/zero";
        else if (kind == "dir")
            path = dir.path();
        else if (kind == "missing")
            path = dir.filePath("nothing.ics");
        else if (kind == "unreadable") {
            QVERIFY(write(head));
            QFile::setPermissions(path, QFileDevice::WriteOwner);
        } else if (kind == "latin1")
            QVERIFY(write(head + "SUMMARY:Caf\xe9\r\n"));
        else if (kind == "utf16") {
            // utf16() gives the units in the machine's own byte order, which agrees with the mark
            // 0xFF 0xFE on little-endian machines. Two bytes per unit make up the length.
            const QString text = QString::fromLatin1(head);
            QVERIFY(write(QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2)));
        } else if (kind == "nul")
            QVERIFY(write(head + QByteArray("SUMMARY:a\0b\r\n", 14)));
        else if (kind == "empty")
            QVERIFY(write(QByteArray()));
        else if (kind == "bom")
            QVERIFY(write("\xef\xbb\xbf \r\n"));
        else if (kind == "vcard")
            QVERIFY(write("BEGIN:VCARD\r\nEND:VCARD\r\n"));
        ApptImportSheetController sheet;
        sheet.bundle = fourSchedules();
        sheet.load();
        sheet.show();
        sheet.chooseFilePath(path);
        QTRY_COMPARE_WITH_TIMEOUT(errorText(&sheet), error, kWait);
        // The refused file must not stay chosen. Preview then finds neither file nor address and
        // replaces the reason with the general request.
        button(&sheet, "Preview")->click();
        QCOMPARE(errorText(&sheet), QStringLiteral("Choose an .ics file or enter a calendar URL."));
        QTest::qWait(200);
        QCOMPARE(requestsWith(standIn, "/import").size(), 0);
    }

    // A valid file previews what the service found; the commit sends only the ticked refs.
    void importPreviewsAndCommits()
    {
        // Prepares three outcomes: a contact that one event can be linked to, an event "ev-3" that
        // was imported before, and an event "ev-2" that will fail at the commit.
        QVERIFY(seedStore(standIn, QJsonObject{{"contacts", J("[{'firstname': 'Dana', 'lastname': 'Reyes'}]")},
                                               {"imports", J("[{'ref': 'ev-3', 'resource_id': 2}]")},
                                               {"importFailures", J("['ev-2']")}},
                          kAccount, false));
        ApptImportSheetController sheet;
        QList<bool> results;
        sheet.completion = [&results](bool imported) { results << imported; };
        // The hidden and the private schedule must both be left out, so the list holds only "Two".
        sheet.bundle = bundleOf(J("{'resources': [{'rid': 9, 'name': '__hidden', 'active': true},"
                                  " {'rid': 2, 'name': 'Two', 'active': true},"
                                  " {'rid': 3, 'name': 'Private', 'active': true, 'is_private': true}],"
                                  " 'appt_types': [{'rid': 50, 'name': 'Visit', 'active': true}]}"));
        sheet.load();
        sheet.show();
        // The run needs KT_SOURCE_DIR in its environment, pointing at the source tree, because the
        // fixture is read from there.
        const QString fixture = qEnvironmentVariable("KT_SOURCE_DIR") + "/tests/appointments/import-week.ics";
        QVERIFY(!fixture.isEmpty());
        // Typed before the file is chosen, so that there is something for the choice to clear.
        sheet.findChild<QLineEdit *>()->setText("https://example.test/secret.ics");
        sheet.chooseFilePath(fixture);
        QTRY_VERIFY_WITH_TIMEOUT(labelWith(&sheet, "import-week.ics"), kWait);
        QVERIFY(sheet.findChild<QLineEdit *>()->text().isEmpty()); // a file clears the address
        QComboBox *resources = sheet.findChildren<QComboBox *>().at(0);
        QCOMPARE(resources->count(), 1);
        sheet.findChildren<QComboBox *>().at(1)->setCurrentIndex(1);
        button(&sheet, "Preview")->click();
        QTreeWidget *list = sheet.findChild<QTreeWidget *>();
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 3, kWait);
        const QJsonArray previews = requestsWith(standIn, "POST /api/import/ics");
        QCOMPARE(previews.size(), 1);
        QJsonObject previewBody = bodyOf(previews[0]);
        // take() removes the long calendar text, so the remaining keys can be compared as a whole.
        // Its beginning also shows that the CRLF line ends survive the upload.
        QVERIFY(previewBody.take("ics").toString().startsWith("BEGIN:VCALENDAR\r\n"));
        QCOMPARE(previewBody, J("{'resource_id': 2, 'appt_type_id': 50, 'horizon_months': 6}").toObject());
        // The first line counts the three rows of the list, two open and one done. The skipped
        // events are only counted and have no row.
        QCOMPARE(labelWith(&sheet, "to import")->text(),
                 QStringLiteral("2 to import · 1 already imported\n"
                                "Skipped: 1 all-day events, 1 cancelled, 1 unsupported repeat rules"));
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Mar 15 9:30am"));
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("Checkup with Dana Reyes   [linked: Dana Reyes]"));
        QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("Follow-up <b>call</b>   [no contact match]"));
        QCOMPARE(list->topLevelItem(2)->text(1), QStringLiteral("Early slot   [already imported]"));
        // An event that is already imported is listed but cannot be ticked, so it cannot be
        // selected for a second import.
        QVERIFY(!(list->topLevelItem(2)->flags() & Qt::ItemIsEnabled));
        QCOMPARE(list->topLevelItem(2)->checkState(0), Qt::Unchecked);
        // The pointer is kept because the caption follows the ticks; a later search for "Import 2"
        // would find nothing.
        QPushButton *primary = button(&sheet, "Import 2");
        QVERIFY(primary && primary->isEnabled());
        list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(primary->text(), QStringLiteral("Import 0"));
        QVERIFY(!primary->isEnabled());
        list->topLevelItem(1)->setCheckState(0, Qt::Checked);
        QCOMPARE(primary->text(), QStringLiteral("Import 1"));
        primary->click();
        // ev-2 fails on the service: the alert lists it, and the completion waits for it.
        QWidget *alert = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((alert = [] {
                                     for (QWidget *w : QApplication::topLevelWidgets())
                                         if (w->isVisible() && w->windowTitle() == "Imported 0 appointment(s).")
                                             return w;
                                     return static_cast<QWidget *>(nullptr);
                                 }()),
                                 kWait);
        QVERIFY(labelWith(alert, "Follow-up <b>call</b> — That time is already taken"));
        // The completion must wait until the user has closed the alert, so the caller does not
        // move on while the failures are still being read.
        QVERIFY(results.isEmpty());
        QJsonObject commit = bodyOf(requestsWith(standIn, "POST /api/import/ics").last());
        commit.remove("ics");
        // The commit repeats the settings of the preview and adds the selection. Only the second
        // row is ticked, so "ev-2" alone is sent.
        QCOMPARE(commit, J("{'resource_id': 2, 'appt_type_id': 50, 'horizon_months': 6, 'commit': true,"
                           " 'selected': ['ev-2'], 'link_contacts': true}").toObject());
        button(alert, "OK")->click();
        // Nothing was imported, so the result is false even though the commit itself was answered.
        QTRY_COMPARE_WITH_TIMEOUT(results, QList<bool>{false}, kWait);
    }

    // Back and Preview again ask anew; an address wins over a file; a commit without failures
    // completes at once.
    void importFromAddress()
    {
        QFile fixture(qEnvironmentVariable("KT_SOURCE_DIR") + "/tests/appointments/import-week.ics");
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QString secret = "https://cal.standin.test/private-4f2a/basic.ics";
        QVERIFY(seedStore(standIn, QJsonObject{{"icsSources", QJsonObject{{secret, QString::fromUtf8(fixture.readAll())}}}},
                          kAccount, false));
        ApptImportSheetController sheet;
        QList<bool> results;
        sheet.completion = [&results](bool imported) { results << imported; };
        sheet.bundle = fourSchedules();
        sheet.load();
        sheet.show();
        sheet.chooseFilePath(fixture.fileName());
        QTRY_VERIFY_WITH_TIMEOUT(labelWith(&sheet, "import-week.ics"), kWait);
        // The address is entered after the file, and it must win. The spaces around it have to be
        // trimmed, because the bodies are compared with the bare address.
        sheet.findChild<QLineEdit *>()->setText("  " + secret + " ");
        button(&sheet, "Preview")->click();
        // All three events are open here, since this test stores no earlier import as
        // importPreviewsAndCommits does.
        QTRY_VERIFY_WITH_TIMEOUT(button(&sheet, "Import 3"), kWait);
        button(&sheet, "Back")->click();
        QVERIFY(sheet.findChild<QStackedWidget *>()->currentIndex() == 0);
        button(&sheet, "Preview")->click();
        QTRY_VERIFY_WITH_TIMEOUT(button(&sheet, "Import 3"), kWait);
        // The commit is held back: Back waits for it, and its answer is read as a commit.
        int code = 0;
        // With "pass" the real answer comes through, 1.5 seconds late, for one request. It has to
        // be set after the second preview, which would otherwise use up the single count.
        standIn.control("POST", "/appointments/override",
                        QJsonDocument(QJsonObject{{"method", "POST"}, {"path", "/api/import/ics"}, {"pass", true},
                                                  {"delayMs", 1500}, {"count", 1}})
                            .toJson(QJsonDocument::Compact),
                        &code);
        QCOMPARE(code, 200);
        button(&sheet, "Import 3")->click();
        QVERIFY(!button(&sheet, "Back")->isEnabled());
        // click() on a disabled button does nothing, so the page must still be the list while the
        // commit is on its way.
        button(&sheet, "Back")->click();
        QCOMPARE(sheet.findChild<QStackedWidget *>()->currentIndex(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(results, QList<bool>{true}, kWait);
        const QJsonArray posts = requestsWith(standIn, "POST /api/import/ics");
        // Two previews and one commit. The count shows that the second Preview asked the service
        // again instead of reusing the first answer.
        QCOMPARE(posts.size(), 3);
        for (const QJsonValue &p : posts) {
            QCOMPARE(bodyOf(p)["url"].toString(), secret);
            QVERIFY(!bodyOf(p).contains("ics"));
        }
        QCOMPARE(store(standIn)["appointments"].toArray().size(), 3);
    }

    void blockWithoutSchedulesCompletesAtOnce()
    {
        ApptBlockSheetController sheet;
        QList<bool> results;
        sheet.completion = [&results](bool saved) { results << saved; };
        sheet.load();
        sheet.findChildren<QLineEdit *>().at(0)->setText("Holiday");
        button(&sheet, "Save")->click();
        // With no schedule there is nothing to send, so the completion runs inside click() and is
        // compared without waiting. The result is true, the same as for a saved block.
        QCOMPARE(results, QList<bool>{true});
        QCOMPARE(requestsWith(standIn, "/exceptions").size(), 0);
    }
};

// The macro's main() creates the QApplication that the widgets need. The moc output is included
// below because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(TestApptSheets)
#include "tst_apptsheets.moc"
