// The block, booking-window, booking-link and import sheets against the stand-in's appointment
// service: what reaches the service (bodies and paths from its request log), what the user reads
// in the sheet, and that nothing is sent twice or sent at all when the form refuses it.
#include "AppointmentManager.h"
#include "ApptBlockSheetController.h"
#include "ApptLabel.h"
#include "KTApptStandIn.h"
#include "KTJson.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace KTApptStandIn;

namespace {
constexpr int kWait = 20000;

// A value that is not an object becomes an empty map, so a typing error in the JSON shows up as a
// bundle without schedules.
QSharedPointer<ApptBootBundle> bundleOf(const QJsonValue &value)
{
    return ApptBootBundle::fromMap(value.toObject().toVariantMap());
}

// Four active schedules (and one hidden, one inactive) of user 7 in Chicago.
QSharedPointer<ApptBootBundle> fourSchedules()
{
    // The hidden and the inactive schedule stand between the usable ones, so list position and rid
    // differ: Three is the fourth entry but has rid 3.
    return bundleOf(J("{'auth': {'user_rid': 7, 'timezone': 'America/Chicago'},"
                      " 'resources': [{'rid': 1, 'name': 'One', 'active': true},"
                      "  {'rid': 2, 'name': 'Two', 'active': true}, {'rid': 9, 'name': '__hidden', 'active': true},"
                      "  {'rid': 3, 'name': 'Three', 'active': true}, {'rid': 8, 'name': 'Off', 'active': false},"
                      "  {'rid': 4, 'name': 'Four', 'active': true}]}"));
}

// Returns the first button with exactly this caption, at any depth. Callers use the result without
// a null check, so a changed caption in the sheet has to be changed here too.
QPushButton *button(QWidget *w, const QString &text)
{
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The all-day box has no caption; tests look for it by its empty text instead.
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
    for (ApptLabel *l : w->findChildren<ApptLabel *>())
        if (l->colorRole == ApptColorRole::Red)
            return l->text();
    // A marker text instead of an empty string, so that a failed comparison tells a missing label
    // from a blank one.
    return QStringLiteral("<no error label>");
}

// The log holds the body as text. Anything that is not a JSON object gives an empty object, which
// then fails the comparison with the expected one.
QJsonObject bodyOf(const QJsonValue &request)
{
    return QJsonDocument::fromJson(request["body"].toString().toUtf8()).object();
}

// The logged requests whose "METHOD url" contains the part.
QJsonArray requestsWith(KTTestStandIn &standIn, const QString &part)
{
    QJsonArray out;
    // The match runs on text such as "POST /api/resources/2/exceptions": a part can pin the
    // method, or leave it open with just "/exceptions". Log order is kept, and
    // blockRetryDuplicatesNothing depends on it.
    for (const QJsonValue &r : standIn.requests({}, kPort))
        if ((r["method"].toString() + QLatin1Char(' ') + r["url"].toString()).contains(part))
            out.append(r);
    return out;
}
} // namespace

// Qt Test runs the private slots; a slot ending in _data supplies the rows of its namesake, and
// init() and cleanup() run around each row.
class TestApptSheets : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;

    // Gives the service the same rids 1 to 4 and the same user 7 that fourSchedules() gives the
    // sheet, so the paths the sheet posts to exist there.
    bool seedSchedules()
    {
        return seedStore(standIn, QJsonObject{{"auth", J("{'user_rid': 7}")},
                                              {"resources", J("[{'rid': 1, 'name': 'One', 'active': true},"
                                                              " {'rid': 2, 'name': 'Two', 'active': true},"
                                                              " {'rid': 3, 'name': 'Three', 'active': true},"
                                                              " {'rid': 4, 'name': 'Four', 'active': true}]")}});
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(start(standIn), qPrintable(standIn.lastError())); }

    // The reset comes before the seeding, which fills the store anew. Overrides are cleared as
    // well, so a refusal that one test set up cannot answer a request of the next.
    void init()
    {
        QVERIFY(standIn.reset());
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        signIn();
        QVERIFY(seedSchedules());
    }

    // Also runs after a failed check has left the test early. Dialogs are closed and not deleted,
    // because their creator still owns them.
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
    }

    // ---- block sheet ----

    void blockOpensFromPreset_data()
    {
        // start and end are the data of the two time combos, in minutes after midnight: 720 is
        // 12:00 and 780 is 13:00.
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::newRow("none") << QString() << true << 720 << 780;
        QTest::newRow("9:00") << "9:00" << false << 540 << 600;
        // The start goes down to 23:00 (1380). A full hour later would be 1440, the next midnight,
        // so the end is 23:30 (1410).
        QTest::newRow("23:15") << "23:15" << false << 1380 << 1410;
        QTest::newRow("0:10") << "0:10" << false << 0 << 60;
        // Text without a colon still counts as a given time, so all day is off, but the combos
        // then show 0:00 and 0:30 instead of a full hour.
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
        // The null string of the row "none" means that the key is left out altogether, and that is
        // the case in which the sheet opens on all day.
        if (!time.isNull())
            sheet.preset.insert("time", time);
        sheet.load();
        // Loading again must not add entries or widgets: the counts of 5 schedules and 2 check
        // boxes below would grow.
        sheet.load();
        const auto combos = sheet.findChildren<QComboBox *>();
        QComboBox *resources = combos.at(0);
        QCOMPARE(resources->currentText(), QStringLiteral("All Appointment Resources"));
        QCOMPARE(resources->count(), 5); // all, One, Two, Three, Four
        QCOMPARE(combos.at(1)->currentText(), QStringLiteral("Block completely"));
        QCOMPARE(sheet.findChildren<QCheckBox *>().size(), 2);
        QCheckBox *allDayBox = nullptr;
        for (QCheckBox *c : sheet.findChildren<QCheckBox *>())
            if (c->text().isEmpty())
                allDayBox = c;
        QVERIFY(allDayBox);
        QCOMPARE(allDayBox->isChecked(), allDay);
        QCOMPARE(combos.at(2)->currentData().toInt(), start);
        QCOMPARE(combos.at(3)->currentData().toInt(), end);
        // The sheet is never shown in this test, so isVisible() would be false for every child;
        // isVisibleTo() tells whether the combo would show together with the sheet.
        QCOMPARE(combos.at(2)->isVisibleTo(&sheet), !allDay);
        // No preset date: today in the user's zone (Chicago), both dates.
        const QDate today = QDateTime::currentDateTime().toTimeZone(QTimeZone("America/Chicago")).date();
        for (QDateEdit *e : sheet.findChildren<QDateEdit *>())
            QCOMPARE(e->date(), today);
    }

    // Bodies as the service receives them, one schedule chosen.
    void blockBodies_data()
    {
        // kind is the index in the mode combo: 0 sends CLOSED, 1 LIMIT and 2 OPEN. offDays counts
        // from Sunday as 0.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("capacity");
        QTest::addColumn<bool>("ongoing");
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<QList<int>>("offDays");
        QTest::addColumn<QJsonObject>("expected");
        // The capacity 7 is typed but not sent, since only LIMIT carries one. All day sends null
        // times, and with all seven weekdays on there is no days_of_week.
        QTest::newRow("closed, all day, every day")
            << 0 << "7" << false << true << QList<int>{}
            << J("{'date_start': '2026-03-04', 'date_end': '2026-03-06', 'ongoing': false, 'time_start': null,"
                 " 'time_end': null, 'mode': 'CLOSED', 'description': 'Lunch'}").toObject();
        // " 2 crew" is read as 2. Switching off 0 and 6 (Sunday and Saturday) leaves 1 to 5, and
        // the preset "9:00" goes out padded as 09:00 with an end one hour later.
        QTest::newRow("limit, timed, weekdays")
            << 1 << " 2 crew" << false << false << QList<int>{0, 6}
            << J("{'date_start': '2026-03-04', 'date_end': '2026-03-06', 'ongoing': false, 'time_start': '09:00',"
                 " 'time_end': '10:00', 'mode': 'LIMIT', 'capacity': 2, 'days_of_week': [1, 2, 3, 4, 5],"
                 " 'description': 'Lunch'}").toObject();
        // Ongoing sends a null date_end although the end date field holds 6 March. The capacity
        // "0" is no obstacle here, because the mode is not LIMIT.
        QTest::newRow("open, ongoing")
            << 2 << "0" << true << false << QList<int>{3}
            << J("{'date_start': '2026-03-04', 'date_end': null, 'ongoing': true, 'time_start': '09:00',"
                 " 'time_end': '10:00', 'mode': 'OPEN', 'days_of_week': [0, 1, 2, 4, 5, 6],"
                 " 'description': 'Lunch'}").toObject();
        // The two bytes are the UTF-8 form of the Arabic-Indic digit three, so digits of other
        // scripts count as numbers too.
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
        // Only the day of the date counts: the start comes from "time" (9:00), not from the
        // T10:00. The resourceId is a number here and a string in blockOpensFromPreset.
        sheet.preset = {{"date", "2026-03-04T10:00"}, {"time", "9:00"}, {"resourceId", 2}};
        sheet.load();
        sheet.show();
        const auto combos = sheet.findChildren<QComboBox *>();
        QCOMPARE(combos.at(0)->currentText(), QStringLiteral("Two"));
        combos.at(1)->setCurrentIndex(kind);
        sheet.findChildren<QLineEdit *>().at(0)->setText("  Lunch ");
        QLineEdit *capacityEdit = sheet.findChildren<QLineEdit *>().at(1);
        QCOMPARE(capacityEdit->isVisibleTo(&sheet), kind == 1);
        capacityEdit->setText(capacity);
        sheet.findChildren<QDateEdit *>().at(1)->setDate(QDate(2026, 3, 6));
        check(&sheet, "Ongoing (no end date)")->setChecked(ongoing);
        for (QCheckBox *c : sheet.findChildren<QCheckBox *>())
            if (c->text().isEmpty())
                c->setChecked(allDay);
        // The weekday buttons are checkable and start switched on, so only the days to leave out
        // are touched.
        for (int day : offDays)
            button(&sheet, QStringList{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}.at(day))->setChecked(false);
        QTest::mouseClick(button(&sheet, "Save"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(results, QList<bool>{true}, kWait);
        const QJsonArray posts = requestsWith(standIn, "POST /api/resources/");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0]["url"].toString(), QStringLiteral("/api/resources/2/exceptions"));
        QCOMPARE(bodyOf(posts[0]), expected);
        // Save stays off after a success, so another click cannot post the same block again.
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
        // The rows fix the order of the checks. This one has every fault at once and must report
        // the label; each of the next three drops the fault reported before it.
        QTest::newRow("blank label") << "   " << 0 << "1" << true << true << true << "Give the block a label.";
        QTest::newRow("end before start") << "x" << 0 << "1" << true << true << true
                                          << "The end date is before the start date.";
        QTest::newRow("same half hour") << "x" << 0 << "1" << false << true << true
                                        << "The end time must be after the start time.";
        QTest::newRow("no weekday") << "x" << 0 << "1" << false << false << true << "Select at least one weekday.";
        // Zero, nothing, a negative number and a sign without digits all get the same message.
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
        sheet.preset = {{"date", "2026-03-04"}, {"time", "9:00"}};
        sheet.load();
        sheet.findChildren<QLineEdit *>().at(0)->setText(label);
        sheet.findChildren<QComboBox *>().at(1)->setCurrentIndex(kind);
        sheet.findChildren<QLineEdit *>().at(1)->setText(capacity);
        // One day before the preset start of 4 March.
        if (endBefore)
            sheet.findChildren<QDateEdit *>().at(1)->setDate(QDate(2026, 3, 3));
        if (sameTimes)
            sheet.findChildren<QComboBox *>().at(3)->setCurrentIndex(sheet.findChildren<QComboBox *>().at(2)->currentIndex());
        if (noDays)
            for (const char *day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
                button(&sheet, day)->setChecked(false);
        button(&sheet, "Save")->click();
        QCOMPARE(errorText(&sheet), error);
        QVERIFY(button(&sheet, "Save")->isEnabled());
        // Gives a request sent in spite of the refusal time to reach the log before it is counted.
        QTest::qWait(200);
        QCOMPARE(requestsWith(standIn, "/exceptions").size(), 0);
    }

    // All schedules, the third refusing once: the first two get the block, the fourth is not
    // tried; a second Save sends only to the third and fourth, so nobody has two blocks.
    void blockRetryDuplicatesNothing()
    {
        // The refusal holds for one request only, so the second Save gets through to schedule 3.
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
        // Save coming back on marks the end of the run. This needs it to be off by the time
        // click() returns, or the wait would pass before any answer.
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), kWait);
        QVERIFY(results.isEmpty());
        QCOMPARE(errorText(&sheet), QStringLiteral("Schedule is locked\n2 of 4 schedules already have this block; "
                                                   "Save sends it only to the others."));
        QStringList urls;
        for (const QJsonValue &r : requestsWith(standIn, "/exceptions"))
            urls << r["url"].toString();
        QCOMPARE(urls, (QStringList{"/api/resources/1/exceptions", "/api/resources/2/exceptions",
                                    "/api/resources/3/exceptions"}));
        save->click();
        QTRY_COMPARE_WITH_TIMEOUT(results, QList<bool>{true}, kWait);
        urls.clear();
        for (const QJsonValue &r : requestsWith(standIn, "/exceptions"))
            urls << r["url"].toString();
        // The log keeps growing: the first three entries belong to the first Save and are skipped.
        QCOMPARE(urls.mid(3), (QStringList{"/api/resources/3/exceptions", "/api/resources/4/exceptions"}));
        QMap<int, int> perSchedule;
        // Counts what the service stored, not what was sent: schedule 3 was posted to twice but
        // holds one block.
        for (const QJsonValue &e : store(standIn)["exceptions"].toArray())
            ++perSchedule[e["resource_id"].toInt()];
        QCOMPARE(perSchedule, (QMap<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
        // Cancel and Escape report false.
        button(&sheet, "Cancel")->click();
        QCOMPARE(results, (QList<bool>{true, false}));
    }

    // Without a bundle there is no schedule to send to. The completion then runs inside click(),
    // so the result is compared without waiting.
    void blockWithoutSchedulesCompletesAtOnce()
    {
        ApptBlockSheetController sheet;
        QList<bool> results;
        sheet.completion = [&results](bool saved) { results << saved; };
        sheet.load();
        sheet.findChildren<QLineEdit *>().at(0)->setText("Holiday");
        button(&sheet, "Save")->click();
        QCOMPARE(results, QList<bool>{true});
        QCOMPARE(requestsWith(standIn, "/exceptions").size(), 0);
    }
};

QTEST_MAIN(TestApptSheets)
#include "tst_apptsheets.moc"
