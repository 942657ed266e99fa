// The appointments screen's actions against the stand-in, as a user meets them: moves, resizes
// and day changes with the service's refusals and the rollback, the questions before destructive
// changes and what each answer sends, the series extension, sheets, popovers, toasts and the
// tile panel, the slot and calendar menus and the user's own booking link.
#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "ApptBlockSheetController.h"
#include "ApptBookingLinkSheetController.h"
#include "ApptBookingPopoverController.h"
#include "ApptBookingSheetController.h"
#include "ApptCalendarEditorController.h"
#include "ApptCalendarSheetController.h"
#include "ApptChatTileController.h"
#include "ApptContactTileController.h"
#include "ApptDayGridView.h"
#include "ApptEditSheetController.h"
#include "ApptHelpers.h"
#include "ApptNotesTileController.h"
#include "ApptResourceSheetController.h"
#include "ApptShadowPopoverController.h"
#include "ApptTasksPanelController.h"
#include "KTApptStandIn.h"
#include "KTSettings.h"
#include "KTSocketIOClient.h"

#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

using namespace KTApptStandIn;

namespace {
// Upper limit in milliseconds for one wait. The QTRY macros and qWaitFor return as soon as their
// condition holds, so a large value costs time only when a check is about to fail, and a slow
// machine gets room.
constexpr int kWait = 20000;

// Dr Lee (mine, with a booking link, no weekly hours), Room B (hours 9–5, may be overridden, its
// bookings editable) and Desk C (hours 9–5, never overridden), all in New York, on my calendar 10;
// the shared calendar 11 is not in my menu. Appointment 100 is Ann's at 9:00 with Dr Lee, 101 a
// series at 11:00 in Room B.
QJsonObject baseStore()
{
    // The times are UTC, and the clock change on 8 March sits between them: 14:00Z on 4 March is
    // 9:00 in New York (five hours behind), while 15:00Z on 8 March, appointment 102, is already
    // 11:00 (four hours behind). Types 52 (no schedule) and 53 (inactive) are there to be absent:
    // no expected slot menu lists them. Exceptions 700 and 701 are the records the removal
    // questions delete.
    QJsonObject o = J(R"({
      'auth': {'user_rid': 1, 'is_admin': false, 'timezone': 'America/New_York'},
      'calendars': [
        {'rid': 10, 'name': 'Mine', 'active': true, 'kind': 'MINE', 'resource_ids': [1, 2, 3], 'can_add': true, 'can_edit': true},
        {'rid': 11, 'name': 'Team & Co', 'active': true, 'kind': 'SHARED', 'resource_ids': [2]}],
      'resources': [
        {'rid': 1, 'name': 'Dr Lee', 'active': true, 'calendar_ids': [10], 'timezone': 'America/New_York', 'sort_order': 1,
         'user_rid': 1, 'booking_link': {'url': 'https://book.standin.test/lee', 'enabled': true, 'has_windows': true}},
        {'rid': 2, 'name': 'Room B', 'active': true, 'calendar_ids': [10, 11], 'timezone': 'America/New_York', 'sort_order': 2,
         'can_override_hours': true, 'can_edit_booking': true},
        {'rid': 3, 'name': 'Desk C', 'active': true, 'calendar_ids': [10], 'timezone': 'America/New_York', 'sort_order': 3}],
      'appt_types': [
        {'rid': 50, 'name': 'Consult', 'duration_minutes': 30, 'active': true, 'resource_ids': [1]},
        {'rid': 51, 'name': 'Long & Deep', 'duration_minutes': 60, 'active': true, 'resource_ids': [1, 2]},
        {'rid': 52, 'name': 'Nowhere', 'duration_minutes': 15, 'active': true, 'resource_ids': []},
        {'rid': 53, 'name': 'Retired', 'duration_minutes': 15, 'active': false, 'resource_ids': [1, 2, 3]}],
      'appointments': [
        {'rid': 100, 'resource_id': 1, 'start_at': '2026-03-04T14:00:00Z', 'end_at': '2026-03-04T14:30:00Z',
         'timezone': 'America/New_York', 'title': 'Check-up', 'contact_name': 'Ann', 'rsvp_state': 'NONE', 'resource_name': 'Dr Lee'},
        {'rid': 101, 'resource_id': 2, 'series_id': 900, 'start_at': '2026-03-04T16:00:00Z', 'end_at': '2026-03-04T17:00:00Z',
         'timezone': 'America/New_York', 'title': 'Weekly', 'resource_name': 'Room B', 'series': {'until_date': '2026-03-11'}},
        {'rid': 102, 'resource_id': 1, 'start_at': '2026-03-08T15:00:00Z', 'end_at': '2026-03-08T15:30:00Z',
         'timezone': 'America/New_York', 'title': 'Sunday'}],
      'exceptions': [
        {'exception_rid': 700, 'resource_id': 2, 'kind': 'CLOSED', 'label': 'Lunch', 'date_start': '2026-03-04', 'date_end': '2026-03-04',
         'time_start': '12:00', 'time_end': '13:00'},
        {'exception_rid': 701, 'resource_id': 2, 'kind': 'BOOKING', 'date_start': '2026-03-01', 'date_end': '2026-03-31',
         'time_start': '09:00', 'time_end': '12:00'}]
    })")
                      .toObject();
    // One entry for each weekday 0 to 6, so no test date falls on a closed day. Dr Lee gets no
    // entry at all, which is why a move to 2:30 at night in that column is accepted while 8:00 in
    // the other two is refused.
    QJsonArray hours;
    for (int day = 0; day < 7; ++day)
        hours.append(QJsonObject{{"day_of_week", day}, {"start_time", "09:00"}, {"end_time", "17:00"}});
    // The keys are schedule ids written as text, since JSON object keys are strings. Both
    // schedules share the same week, so the difference between them in the refusal tests comes
    // from the override right alone.
    o["hours"] = QJsonObject{{"2", hours}, {"3", hours}};
    return o;
}

// A recorded request carries its body as text, so it is parsed again here. Text that is not a JSON
// object gives an empty object, and a comparison with the expected body then fails as an ordinary
// mismatch.
QJsonObject body(const QJsonValue &request)
{
    return QJsonDocument::fromJson(request["body"].toString().toUtf8()).object();
}

// A widget whose size hint is given.
class Sized : public QWidget
{
public:
    explicit Sized(QSize hint)
        : hint(hint)
    {
    }
    // The hint is handed on unchanged, also an invalid one of -1 by -1. The size test needs that
    // value to reach presentSheet(), which has to choose a size of its own for it.
    QSize sizeHint() const override { return hint; }
    QSize hint;
};

// Log texts since the last clear. init() empties the list for every case, and tests that look at
// the order or number of lines clear it again just before the step they watch.
QStringList logLines;
// The handler that was active before captureLog() was installed. It is set in initTestCase() from
// the return value of qInstallMessageHandler().
QtMessageHandler previousHandler = nullptr;
// Records the text and then passes the message on, so warnings still reach the normal test output.
// The null check covers messages that arrive before the earlier handler has been stored.
void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    logLines << text;
    if (previousHandler)
        previousHandler(type, context, text);
}
} // namespace

class tst_ApptActions : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;
    // A QPointer, because several tests delete the screen themselves. It then turns null, which
    // makes the delete in cleanup() harmless and tells alert() to search the host window instead.
    QPointer<AppointmentsViewController> screen;
    // Null unless open() was asked for a hosted screen. Tests that destroy the screen while an
    // alert is open need it: the alert belongs to the window, so it survives the screen only when
    // the window is a different widget.
    QPointer<QWidget> host; // a window that holds the screen, as the shell does

    // Builds the screen, moves it to the date and waits for a range answer. Modes are 0 for Day, 1
    // for Week and 2 for Month. Seeding has to come before this call, because the first load takes
    // its schedules, rights and zones from the store as it stands then.
    AppointmentsViewController *open(int mode, const QString &date, bool hosted = false)
    {
        // The mode travels through the stored setting and is written before the screen exists, so
        // the screen starts in that view and needs no switch afterwards.
        KTSettings::setValue("AppointmentsViewMode", mode);
        if (hosted) {
            // The host is shown after the screen has been created as its child, so both become
            // visible together. Without a host the screen is its own top-level window and is shown
            // directly.
            host = new QWidget;
            host->resize(1200, 800);
            screen = new AppointmentsViewController(host);
            host->show();
        } else {
            screen = new AppointmentsViewController();
            screen->show();
        }
        // The size is fixed and the layout forced at once, because later checks use plain numbers:
        // the tile panel, for example, is expected at x = 1200 - 380 = 820.
        screen->resize(1200, 800);
        screen->relayout();
        screen->currentDate = date;
        screen->loadAppointments();
        // This wait proves that a range has arrived, not that a given record or column is there,
        // so callers still wait for shown() or column(). The QTRY macros return without a value
        // and cannot be used in a function that returns a pointer; a timeout therefore only warns,
        // and the caller's next check fails.
        if (!QTest::qWaitFor([&] { return screen->rangeLoadedAt > 0; }, kWait))
            qWarning("no range answer");
        return screen;
    }

    // Returns the very record the screen's current bundle holds, or null while there is no bundle
    // or no such id. A local change or rollback shows up through an earlier returned pointer,
    // while a newly adopted bundle brings other objects; acceptedChanges() tells the two apart by
    // comparing pointers.
    QSharedPointer<Appointment> shown(qint64 rid)
    {
        if (screen && screen->rangeBundle)
            for (const auto &a : std::as_const(screen->rangeBundle->appointments))
                if (a->rid == rid)
                    return a;
        return {};
    }

    // Finds a live column of the grid by day and schedule, or returns null. A merged Week column
    // has the schedule id 0, so column(date, 0) finds it.
    QSharedPointer<ApptGridColumn> column(const QString &date, qint64 resourceId)
    {
        for (const auto &c : std::as_const(screen->dayGrid->columns))
            if (c->date == date && c->resourceId == resourceId)
                return c;
        return {};
    }

    // The path is compared as a prefix, so query parameters don't matter, and "/api/appointments/"
    // matches a change to any appointment. That is useful for counts: one PUT under the short
    // prefix also shows that no second appointment was touched.
    QJsonArray requestsTo(const QString &method, const QString &pathStart)
    {
        QJsonArray out;
        for (const QJsonValue &r : standIn.requests({}, kPort))
            if (r["method"].toString() == method && r["url"].toString().startsWith(pathStart))
                out.append(r);
        return out;
    }
    // Opening the screen already fetches ranges, so the absolute number means little. Tests take
    // it before an action and compare the difference.
    int rangeGets() { return int(requestsTo("GET", "/api/bundle/range").size()); }

    QJsonObject storedAppointment(qint64 rid)
    {
        for (const QJsonValue &a : store(standIn)["appointments"].toArray())
            if (a["rid"].toInteger() == rid)
                return a.toObject();
        return {};
    }

    // The newest open alert of the screen's window.
    QDialog *alert()
    {
        // For a hosted screen window() is the host, otherwise the screen itself. Once the screen
        // is deleted the host is searched, which is how a question that outlives the screen is
        // still found.
        QWidget *top = screen ? screen->window() : host.data();
        if (!top)
            return nullptr;
        QDialog *found = nullptr;
        // Sheets are dialogs too, so an alert is recognised by its message label. Hidden ones are
        // skipped because a closed dialog can remain a child for a while. Children come in the
        // order they were added, so the last match is the newest.
        for (QDialog *d : top->findChildren<QDialog *>())
            if (d->isVisible() && d->findChild<QLabel *>("apptAlertMessage"))
                found = d;
        return found;
    }
    // Neither the dialog nor the label is checked for null, so wait for alert() before calling
    // this.
    QString alertText(QDialog *d, const char *name) { return d->findChild<QLabel *>(name)->text(); }
    // The buttons carry running names from apptAlertButton0 upwards, and the loop ends at the
    // first missing number. The list is therefore in index order, the same index that answer()
    // takes.
    QStringList alertButtons(QDialog *d)
    {
        QStringList out;
        for (int i = 0; QPushButton *b = d->findChild<QPushButton *>(QStringLiteral("apptAlertButton%1").arg(i)); ++i)
            out << b->text();
        return out;
    }
    // Presses a button of the newest alert (-1 closes it otherwise).
    void answer(int index)
    {
        // A failed check in this helper returns from the helper alone; the test is marked as
        // failed, but the calling function carries on with its next line.
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        // The dialog is remembered here because alert() may soon return another one: when an
        // override is refused again, the error alert can open right after the question closes, and
        // the wait below must watch the question.
        QDialog *d = alert();
        if (index < 0)
            d->reject();
        else
            d->findChild<QPushButton *>(QStringLiteral("apptAlertButton%1").arg(index))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), kWait);
    }

    // Visibility is not asked for, so a closed menu still counts until the event loop has deleted
    // it. Tests that open one menu after another wait for this to become null in between, or they
    // would read the old one.
    QMenu *newestMenu()
    {
        const QList<QMenu *> menus = screen->findChildren<QMenu *>();
        return menus.isEmpty() ? nullptr : menus.last();
    }
    // The texts are returned raw, with "&&" for a visible ampersand, because a single "&" in an
    // action's text marks a shortcut letter. Separators have no text worth comparing and are left
    // out.
    QStringList actionTexts(QMenu *menu)
    {
        QStringList out;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                out << a->text();
        return out;
    }
    // Needs the exact raw text, including the leading spaces of the type entries, and returns null
    // when there is none. Compare the list of texts first and trigger afterwards.
    QAction *action(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // Menus are closed here, not deleted, so findChildren() may still return them directly after
    // this call.
    void closeMenus()
    {
        for (QMenu *m : screen->findChildren<QMenu *>())
            m->close();
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "America/New_York");
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
        // The hosts are copied into the lambdas, since the client keeps calling them long after
        // this function and its local strings are gone.
        KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
        KTSocketIOClient::setTimeScaleForTesting(0.05);
        previousHandler = qInstallMessageHandler(captureLog);
    }

    void init()
    {
        // Set again for every row because one row of acceptedChanges() replaces the zone with an
        // invalid one, and the environment belongs to the whole process.
        qputenv("TZ", "America/New_York");
        QVERIFY(standIn.reset());
        clearOverrides(standIn);
        standIn.control("POST", "/appointments/push-delay", R"({"ms": 0})");
        QVERIFY(seedProfiles(standIn));
        QVERIFY(seedStore(standIn, baseStore()));
        signIn();
        // The manager is a singleton and would carry its calendar scope and cached state from one
        // case into the next. It is torn down before a screen exists, so the next open() starts
        // from nothing.
        AppointmentManager::instance()->teardown();
        // Settings outlast a screen as well. The to-dos panel's visibility and the remembered
        // booking-link schedule would otherwise change the layout or the preselection of a later
        // case.
        KTSettings::remove("AppointmentsViewMode");
        KTSettings::remove("AppointmentsTodosVisible");
        KTSettings::remove("ApptBookingLinkPreferredResource");
        logLines.clear();
    }

    void cleanup()
    {
        // The screen goes first, then its window, then the manager, so no live screen is left to
        // react when the session and the sockets are closed. Either pointer may already be null,
        // which delete accepts.
        delete screen;
        delete host;
        AppointmentManager::instance()->teardown();
        KTSocketIOClient::disconnectAll();
    }

    // Accepted changes: the body on the wire, what the service stored, and what the screen shows
    // afterwards (Day and Week adopt the returned bundle, Month refetches quietly).
    void acceptedChanges_data()
    {
        // A row names the gesture and what must follow on three levels: the exact body, the stored
        // times and the record on screen. Take the first row: minute 600 is 10:00, New York is
        // five hours behind, so 15:00Z is sent; the visit keeps its 30 minutes and ends at 15:30Z.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("date");
        QTest::addColumn<qint64>("rid");
        QTest::addColumn<QString>("action"); // "move", "day", "resize"
        QTest::addColumn<QString>("columnDate"); // move: the target column; day: the new date
        QTest::addColumn<qint64>("columnResource");
        QTest::addColumn<int>("value"); // move: start minute; resize: minutes
        QTest::addColumn<QJsonObject>("sent");
        QTest::addColumn<bool>("bundleAsked");
        QTest::addColumn<QString>("storedStart");
        QTest::addColumn<QString>("storedEnd");
        QTest::addColumn<bool>("noZone"); // the grid has no valid zone

        QTest::newRow("day: another time and schedule")
            << 0 << "2026-03-04" << qint64(100) << "move" << "2026-03-04" << qint64(2) << 600
            << J("{'start_at': '2026-03-04T15:00:00Z', 'resource_id': 2}").toObject() << true << "2026-03-04T15:00:00Z"
            << "2026-03-04T15:30:00Z" << false;
        // Column schedule 0 stands for a merged column, which names no schedule. The body must
        // still carry the appointment's own schedule, 1, and not the 0. Minute 540 is 9:00, hence
        // 14:00Z on the new day.
        QTest::newRow("week: merged column keeps the schedule")
            << 1 << "2026-03-04" << qint64(100) << "move" << "2026-03-05" << qint64(0) << 540
            << J("{'start_at': '2026-03-05T14:00:00Z', 'resource_id': 1}").toObject() << true << "2026-03-05T14:00:00Z"
            << "2026-03-05T14:30:00Z" << false;
        // A day change sends a start and no schedule, and it keeps the wall-clock time: 9:00 on
        // the 4th becomes 9:00 on the 6th, 14:00Z both times.
        QTest::newRow("month: day change") << 2 << "2026-03-04" << qint64(100) << "day" << "2026-03-06" << qint64(0) << 0
                                           << J("{'start_at': '2026-03-06T14:00:00Z'}").toObject() << false
                                           << "2026-03-06T14:00:00Z" << "2026-03-06T14:30:00Z" << false;
        // A resize sends a length and no start, so the stored start must stay at 14:00Z while the
        // end moves to 14:00 + 90 minutes = 15:30Z.
        QTest::newRow("day: resize") << 0 << "2026-03-04" << qint64(100) << "resize" << "" << qint64(0) << 90
                                     << J("{'duration_minutes': 90}").toObject() << true << "2026-03-04T14:00:00Z"
                                     << "2026-03-04T15:30:00Z" << false;
        // 2:30 does not exist on 2026-03-08 in New York: read with the offset before the gap (EST).
        QTest::newRow("day: spring-forward hour")
            << 0 << "2026-03-08" << qint64(102) << "move" << "2026-03-08" << qint64(1) << 150
            << J("{'start_at': '2026-03-08T07:30:00Z', 'resource_id': 1}").toObject() << true << "2026-03-08T07:30:00Z"
            << "2026-03-08T08:00:00Z" << false;
        // Without any valid zone the service is told the local date and time.
        QTest::newRow("day: no valid grid zone")
            << 0 << "2026-03-04" << qint64(100) << "move" << "2026-03-04" << qint64(1) << 600
            << J("{'start_date': '2026-03-04', 'start_time': '10:00', 'resource_id': 1}").toObject() << true
            << "2026-03-04T15:00:00Z" << "2026-03-04T15:30:00Z" << true;
    }
    void acceptedChanges()
    {
        QFETCH(int, mode);
        QFETCH(QString, date);
        QFETCH(qint64, rid);
        QFETCH(QString, action);
        QFETCH(QString, columnDate);
        QFETCH(qint64, columnResource);
        QFETCH(int, value);
        QFETCH(QJsonObject, sent);
        QFETCH(bool, bundleAsked);
        QFETCH(QString, storedStart);
        QFETCH(QString, storedEnd);
        QFETCH(bool, noZone);

        // First half of taking every zone away: the schedules lose theirs in the store, before the
        // screen loads it. The user's and the system's zones follow after loading.
        if (noZone) {
            QJsonObject s = baseStore();
            QJsonArray resources = s["resources"].toArray();
            // Elements of a QJsonArray are read as copies, so the changed object has to be written
            // back into its place, and the array back into the store.
            for (qsizetype i = 0; i < resources.size(); ++i) {
                QJsonObject r = resources[i].toObject();
                r.remove("timezone");
                resources[i] = r;
            }
            s["resources"] = resources;
            QVERIFY(seedStore(standIn, s));
        }
        open(mode, date);
        if (noZone) {
            // No zone of the user, none of the schedules or the calendar, none of the system.
            screen->bootBundle->auth.reset();
            // Done only after open(), so the range has been loaded under the real zone and the
            // grid has columns to aim at; the move itself then finds no valid zone. The check
            // below proves this precondition, without which the row would repeat the ordinary
            // move.
            qputenv("TZ", "Bogus/Nowhere");
            QVERIFY(!screen->gridTimeZone().isValid());
        }
        QSharedPointer<Appointment> a;
        // The Month view is first checked for having a bundle at all, then the record is taken
        // from it once. In Day and Week the record itself is waited for.
        if (mode == 2) {
            QTRY_VERIFY_WITH_TIMEOUT(screen->rangeBundle, kWait);
            a = shown(rid);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(shown(rid), kWait);
            a = shown(rid);
        }
        QVERIFY(a);
        // Counted directly before the gesture, because the Month branch below recognises its quiet
        // refetch by a higher number.
        const int before = rangeGets();
        if (action == "move") {
            const auto target = column(columnDate, columnResource);
            QVERIFY(target);
            // The change is applied to the record inside this call, before control returns to the
            // event loop. That is why the next comparisons don't wait: a wait there would also
            // accept a screen that moves only after the service has answered.
            screen->commitMoveOfAppointment(a, value, target);
            // Shown at once, before any answer.
            QCOMPARE(a->startMinute, value);
            QCOMPARE(a->localDate, columnDate);
            // For a merged column no schedule is compared here; the exact body further down shows
            // that the old one was kept.
            if (columnResource != 0) {
                QCOMPARE(a->resource_id, columnResource);
                if (columnResource == 2)
                    QCOMPARE(a->resource_name, QString("Room B")); // the target schedule's name at once
            }
        } else if (action == "day") {
            screen->commitDateMoveOfAppointment(a, columnDate);
            QCOMPARE(a->localDate, columnDate);
            // The local text keeps its time of day and gets the new date, so "2026-03-04 09:00"
            // reads "2026-03-06 09:00".
            QCOMPARE(a->start_local, columnDate + " 09:00");
        } else {
            screen->commitResizeOfAppointment(a, value);
            QCOMPARE(a->durationMinutes, value);
        }
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("PUT", "/api/appointments/").size(), 1, kWait);
        const QJsonValue put = requestsTo("PUT", "/api/appointments/").at(0);
        // The whole object is compared, so an additional key, such as an override sent without
        // asking, fails as well as a wrong value.
        QCOMPARE(body(put), sent);
        QVERIFY(put["url"].toString().startsWith(QStringLiteral("/api/appointments/%1").arg(rid)));
        // The range parameters in the query ask the service to return a fresh bundle with its
        // answer. Day and Week send them; Month does not and has to refetch.
        QCOMPARE(put["url"].toString().contains("bundle_from="), bundleAsked);
        QTRY_COMPARE_WITH_TIMEOUT(storedAppointment(rid)["start_at"].toString(), storedStart, kWait);
        QCOMPARE(storedAppointment(rid)["end_at"].toString(), storedEnd);
        if (bundleAsked) {
            // The answer's bundle is adopted: the service's records. (Whether its own push then
            // refetches is pushAfterOwnChange's matter: a push may overtake the answer.)
            QTRY_VERIFY_WITH_TIMEOUT(shown(rid) && shown(rid) != a, kWait);
            // The wait above compares pointers: the moved record already shows the expected
            // values, so only a different object proves that the service's version has replaced
            // it. This time stamp is also what the push test relies on to know that the answer was
            // adopted.
            QVERIFY(screen->mutationAppliedAt > 0);
            // The first ten characters are the date. The resize row has no target column date, so
            // outside the Week view the opened date is used, which is the target date in the Day
            // rows too.
            QCOMPARE(shown(rid)->start_local.left(10), mode == 1 ? columnDate : date);
        } else {
            // No bundle in the Month view: a quiet refetch instead.
            QTRY_VERIFY_WITH_TIMEOUT(rangeGets() > before, kWait);
        }
        QVERIFY(!alert());
    }

    // A resize on the night the clocks go forward: 1:30am to 4am on the wall is 90 minutes.
    void resizeAcrossClockChange()
    {
        // The extra visit starts at 06:30Z, which is 1:30 before the change, and ends at 07:00Z,
        // the moment the clock jumps from 2:00 to 3:00.
        QJsonObject s = baseStore();
        QJsonArray appointments = s["appointments"].toArray();
        appointments.append(J("{'rid': 103, 'resource_id': 1, 'start_at': '2026-03-08T06:30:00Z',"
                              " 'end_at': '2026-03-08T07:00:00Z', 'timezone': 'America/New_York', 'title': 'Night'}"));
        s["appointments"] = appointments;
        QVERIFY(seedStore(standIn, s));
        open(0, "2026-03-08");
        QTRY_VERIFY_WITH_TIMEOUT(shown(103), kWait);
        const auto a = shown(103);
        QCOMPARE(a->startMinute, 90);
        // The grid counts 150 wall minutes from 1:30 to 4:00, but the hour from 2:00 to 3:00 does
        // not exist that night. So 90 real minutes are sent, and 06:30Z plus 90 minutes is the
        // stored 08:00Z, which is 4:00 in summer time.
        screen->commitResizeOfAppointment(a, 150);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("PUT", "/api/appointments/103").size(), 1, kWait);
        QCOMPARE(body(requestsTo("PUT", "/api/appointments/103").at(0)), J("{'duration_minutes': 90}").toObject());
        QTRY_COMPARE_WITH_TIMEOUT(storedAppointment(103)["end_at"].toString(), QString("2026-03-08T08:00:00Z"), kWait);
    }

    // Refusals: the question an outside-hours refusal asks, what each answer sends, and the
    // rollback with the alert for everything else.
    void refusals_data()
    {
        // Minute 480 is 8:00, an hour before both rooms open. Room B permits an override, so the
        // refusal turns into a question; Desk C does not, so the same refusal goes straight to the
        // error alert. The number of PUTs counts the first try and the repeat with the override.
        QTest::addColumn<QString>("action"); // "move" or "resize"
        QTest::addColumn<qint64>("targetResource");
        QTest::addColumn<int>("value");
        QTest::addColumn<QJsonValue>("refusal"); // an override of the PUT, or undefined
        QTest::addColumn<QList<int>>("answers"); // one per question asked, in order
        QTest::addColumn<int>("puts");
        QTest::addColumn<bool>("lastHasOverride");
        QTest::addColumn<QString>("errorTitle"); // empty: no error alert
        QTest::addColumn<bool>("rolledBack");

        QTest::newRow("outside hours, move anyway")
            << "move" << qint64(2) << 480 << QJsonValue() << QList<int>{0} << 2 << true << "" << false;
        QTest::newRow("outside hours, cancel") << "move" << qint64(2) << 480 << QJsonValue() << QList<int>{1} << 1 << false
                                               << "" << true;
        QTest::newRow("outside hours, dialog closed")
            << "move" << qint64(2) << 480 << QJsonValue() << QList<int>{-1} << 1 << false << "" << true;
        QTest::newRow("outside hours, no override allowed")
            << "move" << qint64(3) << 480 << QJsonValue() << QList<int>{} << 1 << false << "Could not move the appointment"
            << true;
        QTest::newRow("override refused again")
            << "move" << qint64(2) << 480
            << J("{'status': 409, 'body': {'error': 'Still closed', 'code': 'OUTSIDE_HOURS', 'can_override': true}}")
            << QList<int>{0} << 2 << true << "Could not move the appointment" << true;
        QTest::newRow("resize refused") << "resize" << qint64(0) << 120
                                        << J("{'status': 500, 'body': {'error': 'Database busy', 'code': 'BUSY'}}")
                                        << QList<int>{} << 1 << false << "Could not resize the appointment" << true;
    }
    void refusals()
    {
        QFETCH(QString, action);
        QFETCH(qint64, targetResource);
        QFETCH(int, value);
        QFETCH(QJsonValue, refusal);
        QFETCH(QList<int>, answers);
        QFETCH(int, puts);
        QFETCH(bool, lastHasOverride);
        QFETCH(QString, errorTitle);
        QFETCH(bool, rolledBack);

        if (refusal.isObject())
            QVERIFY(override(standIn, "PUT", "/api/appointments/101", refusal["status"].toInt(), refusal["body"]));
        open(0, "2026-03-04");
        QTRY_VERIFY_WITH_TIMEOUT(shown(101), kWait);
        const auto a = shown(101);
        // Taken before the change from the record that the change edits in place. The rollback
        // must bring the same record back to exactly these values, not just to its old start.
        const QVariantMap snapshot = AppointmentsViewController::slotSnapshotOf(a);
        if (action == "move")
            screen->commitMoveOfAppointment(a, value, column("2026-03-04", targetResource));
        else
            screen->commitResizeOfAppointment(a, value);

        // One pass for each question expected. Rows with an empty list skip the loop, so an
        // unexpected question would show up below, as a wrong alert title or as an alert still
        // open at the end.
        for (int i = 0; i < answers.size(); ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
            QCOMPARE(alertText(alert(), "apptAlertMessage"), QStringLiteral("8am is outside Room B’s hours."));
            QCOMPARE(alertText(alert(), "apptAlertDetail"), QStringLiteral("Move it anyway?"));
            QCOMPARE(alertButtons(alert()), (QStringList{"Move anyway", "Cancel"}));
            // The move stays on screen while the user decides.
            QCOMPARE(a->startMinute, value);
            answer(answers[i]);
        }
        // A cancelled or closed question leaves the count at 1, "Move anyway" makes it 2. The last
        // body then has to carry the override exactly when a second request was sent.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("PUT", "/api/appointments/101").size(), puts, kWait);
        const QJsonArray sent = requestsTo("PUT", "/api/appointments/101");
        QCOMPARE(body(sent.last()).contains("override"), lastHasOverride);
        if (lastHasOverride)
            QCOMPARE(body(sent.last())["override"].toBool(), true);
        // An alert reading "Could not move the appointment" may follow a question that was already
        // answered, as in the row where the service refuses the override too. The reason below the
        // title has to be filled in, whatever its wording.
        if (!errorTitle.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
            QCOMPARE(alertText(alert(), "apptAlertMessage"), errorTitle);
            QCOMPARE(alertButtons(alert()), QStringList{"OK"});
            QVERIFY(!alertText(alert(), "apptAlertDetail").isEmpty());
            answer(0);
        }
        // After a rollback the store still has 16:00Z, so nothing went through. In the remaining
        // row the move was kept: 8:00 in New York is 13:00Z.
        if (rolledBack) {
            QTRY_COMPARE_WITH_TIMEOUT(AppointmentsViewController::slotSnapshotOf(a), snapshot, kWait);
            QCOMPARE(storedAppointment(101)["start_at"].toString(), QString("2026-03-04T16:00:00Z"));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(storedAppointment(101)["start_at"].toString(), QString("2026-03-04T13:00:00Z"), kWait);
        }
        // A short pause with the event loop running, so that a second alert opened late would be
        // seen.
        QTest::qWait(100);
        QVERIFY(!alert());
    }

    // A refusal that arrives after the sign-out belongs to the ended session: the move is taken
    // back without an alert.
    void refusalAfterSignOut()
    {
        QVERIFY(overrideHeld(standIn, "late", "PUT", "/api/appointments/100", 500, J("{'error': 'Late', 'code': 'X'}")));
        open(0, "2026-03-04");
        QTRY_VERIFY_WITH_TIMEOUT(shown(100), kWait);
        const auto a = shown(100);
        screen->commitMoveOfAppointment(a, 600, column("2026-03-04", 2));
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late"), 1, kWait);
        // The teardown ends the session while the request is waiting. The record must still show
        // the moved time, 600, directly afterwards: it is the arriving refusal that takes it back
        // to 540, not the sign-out.
        AppointmentManager::instance()->teardown();
        QCOMPARE(a->startMinute, 600);
        QVERIFY(standIn.release("late"));
        QTRY_COMPARE_WITH_TIMEOUT(a->startMinute, 540, kWait);
        QTest::qWait(300);
        QVERIFY(!alert());
    }

    // A screen destroyed while the override question is open: answering runs nothing.
    void overrideQuestionOutlivesScreen()
    {
        // Hosted, so that the question belongs to a window that is still there after the screen
        // has been deleted.
        open(0, "2026-03-04", true);
        QTRY_VERIFY_WITH_TIMEOUT(shown(101), kWait);
        screen->commitMoveOfAppointment(shown(101), 480, column("2026-03-04", 2));
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QPointer<QDialog> question = alert();
        delete screen;
        // The button's handler runs with its screen already gone. The count must remain 1, the
        // first request, since a repeat with the override would make it 2.
        question->findChild<QPushButton *>("apptAlertButton0")->click();
        QTest::qWait(300);
        QCOMPARE(requestsTo("PUT", "/api/appointments/101").size(), 1);
    }

    // The service's own push after the answer to the screen's change: within the echo window of
    // adopting the answer it refetches nothing, later it does. The window is widened for the first
    // case, so a loaded machine that delivers the push late cannot move it out.
    void pushAfterOwnChange_data()
    {
        // With a window of 60000 ms the push after 100 ms counts as the echo of the own change and
        // no fetch follows. With a window of 400 ms the push after 1000 ms comes too late to be an
        // echo and causes one fetch.
        QTest::addColumn<int>("echoMs");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("refetches");
        QTest::newRow("soon after") << 60000 << 100 << 0;
        QTest::newRow("later") << 400 << 1000 << 1;
    }
    void pushAfterOwnChange()
    {
        QFETCH(int, echoMs);
        QFETCH(int, delay);
        QFETCH(int, refetches);
        // The window is a static value shared by all screens. The guard puts the old one back on
        // every way out, including the early return of a failed check, so later cases see the
        // normal length.
        const int echoBefore = std::exchange(AppointmentsViewController::ownChangeEchoMs, echoMs);
        const auto restore = qScopeGuard([echoBefore] { AppointmentsViewController::ownChangeEchoMs = echoBefore; });
        open(0, "2026-03-04");
        auto roomSize = [this] {
            return QJsonDocument::fromJson(standIn.control("GET", "/appointments/room?account=7")).object()["count"].toInt();
        };
        QTRY_COMPARE_WITH_TIMEOUT(roomSize(), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(shown(100), kWait);
        standIn.control("POST", "/appointments/push-delay", QStringLiteral(R"({"ms": %1})").arg(delay).toUtf8());
        const int before = rangeGets();
        // The spy is attached before the change is committed, so the push cannot slip by
        // unrecorded.
        QSignalSpy pushes(KTSocketIOClient::clientForService(QStringLiteral("appointment")), &KTSocketIOClient::eventReceived);
        screen->commitMoveOfAppointment(shown(100), 600, column("2026-03-04", 1));
        QTRY_VERIFY_WITH_TIMEOUT(screen->mutationAppliedAt > 0, kWait);
        // The screen has seen the push once the socket has delivered it (the screen's handler runs
        // in the same emission).
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(pushes.cbegin(), pushes.cend(),
                                             [](const QList<QVariant> &e) { return e.at(0).toString() == QLatin1String("appt_changed"); }),
                                 kWait);
        // When no refetch is expected this holds at once and proves nothing yet. The pause and the
        // second comparison below catch a fetch that starts late or twice.
        QTRY_COMPARE_WITH_TIMEOUT(rangeGets(), before + refetches, kWait);
        QTest::qWait(300);
        QCOMPARE(rangeGets(), before + refetches);
    }

    // The reorder of Day columns: the body, the order kept, and the rollback of a refusal.
    void columnReorder()
    {
        open(0, "2026-03-04");
        QTRY_COMPARE_WITH_TIMEOUT(screen->dayGrid->columns.size(), 3, kWait);
        // The arguments are the old and the new position: taking the column at 2 to position 0
        // turns 1, 2, 3 into 3, 1, 2. The grid is read back without a wait, as the new order must
        // appear before the answer.
        screen->commitColumnReorder(2, 0);
        QList<qint64> order;
        for (const auto &c : std::as_const(screen->dayGrid->columns))
            order << c->resourceId;
        QCOMPARE(order, (QList<qint64>{3, 1, 2}));
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("PUT", "/api/column-order").size(), 1, kWait);
        // The whole order is sent together with the calendar it belongs to, not just the column
        // that was moved.
        QCOMPARE(body(requestsTo("PUT", "/api/column-order").at(0)),
                 J("{'calendar_id': 10, 'resource_order': [3, 1, 2]}").toObject());
        QTRY_COMPARE_WITH_TIMEOUT(store(standIn)["column_orders"].toObject()["10"].toArray(), J("[3, 1, 2]").toArray(), kWait);

        QVERIFY(override(standIn, "PUT", "/api/column-order", 500, J("{'error': 'No luck', 'code': 'X'}"), 1));
        // Moves the first column to the end, 3, 1, 2 to 1, 2, 3. The service refuses, so after the
        // alert the columns must stand as they did before this call, not as the bundle first had
        // them.
        screen->commitColumnReorder(0, 2);
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), QString("Could not save the column order"));
        QCOMPARE(alertText(alert(), "apptAlertDetail"), QString("No luck"));
        QVERIFY(logLines.contains("[AppointmentsVC] Column order save failed: No luck — rolling back"));
        order.clear();
        for (const auto &c : std::as_const(screen->dayGrid->columns))
            order << c->resourceId;
        QCOMPARE(order, (QList<qint64>{3, 1, 2}));
        answer(0);

        // A refusal that arrives after a later reorder the service kept leaves the later one. The
        // pushes of the changes come late, so the screen's own bundle is the one rolled back.
        standIn.control("POST", "/appointments/push-delay", QByteArray("{\"ms\": 8000}"));
        // Resets the delay on every way out of the function, also when one of the following checks
        // fails and returns early.
        const auto pushesAtOnce = qScopeGuard([this] {
            standIn.control("POST", "/appointments/push-delay", QByteArray("{\"ms\": 0}"));
        });
        QVERIFY(overrideHeld(standIn, "late-order", "PUT", "/api/column-order", 500, J("{'error': 'Late no', 'code': 'X'}")));
        screen->commitColumnReorder(0, 1); // 1, 3, 2: refused, late
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-order"), 1, kWait);
        screen->commitColumnReorder(2, 0); // 2, 1, 3: kept
        QTRY_COMPARE_WITH_TIMEOUT(store(standIn)["column_orders"].toObject()["10"].toArray(), J("[2, 1, 3]").toArray(), kWait);
        QVERIFY(!alert());
        // Before the refused reorder the order was 3, 1, 2. Putting that back blindly would wipe
        // out the later order 2, 1, 3, which the service has stored, so the refusal may raise its
        // alert but must leave the columns alone.
        QVERIFY(standIn.release("late-order"));
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertDetail"), QString("Late no"));
        order.clear();
        for (const auto &c : std::as_const(screen->dayGrid->columns))
            order << c->resourceId;
        QCOMPARE(order, (QList<qint64>{2, 1, 3}));
        answer(0);
    }

    // The questions before destructive changes: their texts, Return on the safe button, and the
    // request the first button sends.
    void confirmations_data()
    {
        // The record column holds just the fields a question depends on. The request column is
        // matched as the start of a request line: the first row spells out the Day view's full
        // range query, while the other cancel rows stop at the question mark.
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("record"); // appointment or exception fields
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("request"); // method and path start
        QTest::addColumn<QString>("toast");

        // Shared by the three cancel rows, which differ in their detail text alone: a missing name
        // changes how the sentence begins, and of these states only PENDING adds the line about
        // cancellation emails.
        const QStringList cancelButtons{"Cancel Appointment", "Keep"};
        QTest::newRow("cancel, name, no invitations")
            << "cancel" << J("{'rid': 100, 'contact_name': 'Ann', 'rsvp_state': 'NONE'}").toObject()
            << "Cancel this appointment?" << "Ann's appointment will be cancelled. History is kept." << cancelButtons
            << "DELETE /api/appointments/100?bundle_from=2026-03-04&bundle_to=2026-03-04&bundle_calendar=10" << "";
        QTest::newRow("cancel, invitations pending")
            << "cancel" << J("{'rid': 100, 'contact_name': 'Ann', 'rsvp_state': 'PENDING'}").toObject()
            << "Cancel this appointment?"
            << "Ann's appointment will be cancelled. History is kept. Invited people will receive a cancellation email."
            << cancelButtons << "DELETE /api/appointments/100?" << "";
        QTest::newRow("cancel, no name, empty state")
            << "cancel" << J("{'rid': 100}").toObject() << "Cancel this appointment?"
            << "The appointment will be cancelled. History is kept." << cancelButtons << "DELETE /api/appointments/100?"
            << "";
        QTest::newRow("cancel series") << "series" << J("{'rid': 101, 'series_id': 900}").toObject()
                                       << "Cancel all FUTURE appointments in this series?" << "Past visits are kept."
                                       << QStringList{"Cancel Series", "Keep"} << "DELETE /api/series/900" << "";
        QTest::newRow("leave, no host name")
            << "leave" << J("{'rid': 100, 'shadow': true}").toObject() << "Remove yourself from this meeting?"
            << "It stays on the host’s schedule." << QStringList{"Remove me", "Keep"}
            << "POST /api/appointments/100/leave" << "You left the meeting";
        QTest::newRow("leave, host named")
            << "leave" << J("{'rid': 100, 'home_resource_name': 'Dr <b>Who</b>'}").toObject()
            << "Remove yourself from this meeting?" << "It stays on Dr <b>Who</b>’s schedule."
            << QStringList{"Remove me", "Keep"} << "POST /api/appointments/100/leave" << "You left the meeting";
        QTest::newRow("remove labelled block")
            << "block" << J("{'exception_rid': 700, 'resource_id': 2, 'kind': 'CLOSED', 'label': 'Lunch'}").toObject()
            << "Remove this block?" << "\"Lunch\" will no longer limit this schedule." << QStringList{"Remove", "Cancel"}
            << "DELETE /api/exceptions/700" << "";
        QTest::newRow("remove block without label")
            << "block" << J("{'exception_rid': 700, 'resource_id': 2, 'kind': 'CLOSED'}").toObject()
            << "Remove this block?" << "This time will become bookable again." << QStringList{"Remove", "Cancel"}
            << "DELETE /api/exceptions/700" << "";
        QTest::newRow("remove booking window")
            << "window" << J("{'exception_rid': 701, 'resource_id': 2, 'kind': 'BOOKING'}").toObject()
            << "Close this time to self-service booking?"
            << "The AI attendant and the booking website will no longer book inside this window. Staff bookings are "
               "unaffected."
            << QStringList{"Remove", "Cancel"} << "DELETE /api/exceptions/701" << "";
    }
    void confirmations()
    {
        QFETCH(QString, op);
        QFETCH(QJsonObject, record);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QStringList, buttons);
        QFETCH(QString, request);
        QFETCH(QString, toast);

        open(0, "2026-03-04");
        const QVariantMap map = record.toVariantMap();
        // Both record types are built from the same map; each operation uses one of them and
        // ignores the other.
        const auto appointment = Appointment::fromMap(map);
        const ApptException exception = ApptException::fromMap(map);
        // The question is asked twice in each row, so the call is kept in one place. Once a
        // question has been closed there is nothing left to answer, and the second round needs a
        // new one.
        const auto ask = [&] {
            if (op == "cancel")
                screen->confirmCancelAppointment(appointment);
            else if (op == "series")
                screen->confirmCancelSeries(appointment);
            else if (op == "leave")
                screen->confirmLeaveAppointment(appointment);
            else if (op == "block")
                screen->confirmRemoveOverlay(exception);
            else
                screen->confirmRemoveBookingWindow(exception);
        };
        // Counts request lines from the whole log of this case. It is called again after the
        // second round to show that the total is one, not one for each question.
        const auto sent = [&] {
            int n = 0;
            for (const QString &line : requestLines(standIn))
                n += line.startsWith(request) ? 1 : 0;
            return n;
        };

        ask();
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), title);
        QCOMPARE(alertText(alert(), "apptAlertDetail"), detail);
        // Plain text matters for names from records: the row with "<b>" in the host's name must
        // show the tags as typed, not turn them into bold type.
        QCOMPARE(alert()->findChild<QLabel *>("apptAlertDetail")->textFormat(), Qt::PlainText);
        QCOMPARE(alertButtons(alert()), buttons);
        // Return answers the safe button: nothing is sent.
        QPointer<QDialog> first = alert();
        // The key goes to the dialog itself, as for a user who presses Return without looking. The
        // dialog may be hidden or already deleted afterwards; the next line accepts both, which is
        // why it is held in a QPointer.
        QTest::keyClick(first, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!first || !first->isVisible(), kWait);
        // Time for a request that should not come. A count of zero checked immediately would miss
        // one that is still on its way.
        QTest::qWait(200);
        QCOMPARE(sent(), 0);

        ask();
        answer(0);
        QTRY_COMPARE_WITH_TIMEOUT(sent(), 1, kWait);
        if (!toast.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(screen->toastLabel ? screen->toastLabel->text() : QString(), toast, kWait);
        QTest::qWait(100);
        QVERIFY(!alert()); // success shows no error
        QCOMPARE(sent(), 1); // and the safe button sent nothing, not even late
    }

    // A failed change reports under its own title; nothing at all for a record without its id.
    void confirmationFailures()
    {
        open(0, "2026-03-04");
        QVERIFY(override(standIn, "DELETE", "/api/series/900", 500, J("{'error': 'Series locked', 'code': 'LOCKED'}")));
        // The record is built by hand with the two ids the question needs, so the test doesn't
        // depend on the range being loaded.
        auto series = Appointment::fromMap({{"rid", 101}, {"series_id", 900}});
        screen->confirmCancelSeries(series);
        // This answers the question; the alert awaited next is the error. The two cannot be
        // confused, as answer() returns once the question is no longer visible.
        answer(0);
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), QString("Could not cancel the series"));
        QCOMPARE(alertText(alert(), "apptAlertDetail"), QString("Series locked"));
        answer(0);

        // Four records without the id that their request would need: no series for the first and
        // last, no exception id for the two in between. Each call must return without asking,
        // since no answer could be carried out.
        screen->confirmCancelSeries(Appointment::fromMap({{"rid", 100}}));
        screen->confirmRemoveOverlay(ApptException::fromMap({{"resource_id", 2}, {"kind", "CLOSED"}}));
        screen->confirmRemoveBookingWindow(ApptException::fromMap({{"resource_id", 2}, {"kind", "BOOKING"}}));
        screen->presentExtendSeriesForAppointment(Appointment::fromMap({{"rid", 100}}));
        QTest::qWait(100);
        QVERIFY(!alert());
    }

    // An answer after the screen is gone sends nothing (the alert belongs to the host window).
    void confirmationAfterScreenGone()
    {
        open(0, "2026-03-04", true);
        QTRY_VERIFY_WITH_TIMEOUT(shown(100), kWait);
        screen->confirmCancelAppointment(shown(100));
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QPointer<QDialog> question = alert();
        delete screen;
        QVERIFY(question);
        // The dialog is still alive in the host window, but its answer belongs to a screen that no
        // longer exists. No DELETE may go out.
        question->findChild<QPushButton *>("apptAlertButton0")->click();
        QTest::qWait(300);
        QCOMPARE(requestsTo("DELETE", "/api/appointments/100").size(), 0);
    }

    // The extension: the proposed date, the request, and the report of full dates.
    void extendSeries_data()
    {
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<QString>("reportTitle"); // empty: none
        QTest::addColumn<QString>("reportDetail");
        QTest::newRow("with a full date") << true << "Booked 2 more." << "No room on: 2026-03-18";
        QTest::newRow("all booked") << false << "" << "";
    }
    void extendSeries()
    {
        QFETCH(bool, conflict);
        QFETCH(QString, reportTitle);
        QFETCH(QString, reportDetail);
        // The visit in the way runs from 15:30Z to 16:30Z. On 18 March New York is four hours
        // behind, so the series' 11:00 hour is 15:00Z to 16:00Z, and the two overlap by half an
        // hour.
        if (conflict) {
            QJsonObject s = baseStore();
            QJsonArray list = s["appointments"].toArray();
            list.append(J("{'rid': 110, 'resource_id': 2, 'start_at': '2026-03-18T15:30:00Z', 'end_at': "
                          "'2026-03-18T16:30:00Z', 'timezone': 'America/New_York', 'title': 'In the way'}"));
            s["appointments"] = list;
            QVERIFY(seedStore(standIn, s));
        }
        open(0, "2026-03-04");
        QTRY_VERIFY_WITH_TIMEOUT(shown(101), kWait);
        screen->presentExtendSeriesForAppointment(shown(101));
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), QString("Extend Series"));
        QCOMPARE(alertText(alert(), "apptAlertDetail"),
                 QString("Currently repeats until 2026-03-11. New appointments are booked where the slot is open; full "
                         "dates are reported."));
        QCOMPARE(alertButtons(alert()), (QStringList{"Extend", "Cancel"}));
        QDateEdit *field = alert()->findChild<QDateEdit *>();
        QVERIFY(field);
        // The proposal is 90 days after the series' present end: 11 March plus 90 days is 9 June.
        // The test then picks 25 March, which keeps the number of new visits small.
        QCOMPARE(field->date(), QDate(2026, 6, 9));
        field->setDate(QDate(2026, 3, 25));
        // Counted before the answer, as a finished extension has to refetch the range whether or
        // not a date was full.
        const int before = rangeGets();
        answer(0);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("POST", "/api/series/900/extend").size(), 1, kWait);
        QCOMPARE(body(requestsTo("POST", "/api/series/900/extend").at(0)), J("{'until': '2026-03-25'}").toObject());
        QTRY_VERIFY_WITH_TIMEOUT(rangeGets() > before, kWait);
        if (reportTitle.isEmpty()) {
            QTest::qWait(200);
            QVERIFY(!alert());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
            QCOMPARE(alertText(alert(), "apptAlertMessage"), reportTitle);
            QCOMPARE(alertText(alert(), "apptAlertDetail"), reportDetail);
            answer(0);
        }
        // The fixture holds one visit of series 900. The extension adds three when all the dates
        // are open, giving 4; with one date full it adds two, giving 3, which agrees with "Booked
        // 2 more."
        int booked = 0;
        for (const QJsonValue &a : store(standIn)["appointments"].toArray())
            booked += a["series_id"].toInteger() == 900 ? 1 : 0;
        QCOMPARE(booked, conflict ? 3 : 4);
    }

    // Sheets: one at a time with the log line, the size rules, and no callback after the screen.
    void sheetSizes_data()
    {
        // A hint below the minimum is raised to 420 by 200, a larger one is taken as it is, and a
        // content widget without a valid hint gets 620 by 640.
        QTest::addColumn<QSize>("hint");
        QTest::addColumn<QSize>("size");
        QTest::newRow("small") << QSize(300, 150) << QSize(420, 200);
        QTest::newRow("large") << QSize(700, 500) << QSize(700, 500);
        QTest::newRow("invalid") << QSize(-1, -1) << QSize(620, 640);
    }
    void sheetSizes()
    {
        QFETCH(QSize, hint);
        QFETCH(QSize, size);
        // Built without open(): the size rules depend on the content's hint, so no data has to be
        // loaded.
        screen = new AppointmentsViewController();
        screen->show();
        screen->presentSheet(new Sized(hint));
        QVERIFY(screen->sheetDialog);
        QCOMPARE(screen->sheetDialog->size(), size);
        QCOMPARE(screen->sheetDialog->windowModality(), Qt::WindowModal);
    }

    void secondSheetReplacesFirst()
    {
        open(0, "2026-03-04");
        // The block sheet is opened first and left open, so the next sheet has to clear it away by
        // itself.
        screen->presentBlockSheetWithPreset({{"date", "2026-03-04"}});
        QPointer<QDialog> first = screen->sheetDialog;
        QVERIFY(first && first->isVisible());
        screen->openBookingLinkTileForResource(1);
        QVERIFY(logLines.contains(
            "[AppointmentsVC] presentSheet: dismissing a stale sheet first (ApptBlockSheetController)"));
        QVERIFY(logLines.contains("[AppointmentsVC] Presenting sheet: ApptBookingLinkSheetController"));
        // Waits for the old dialog to be deleted, not just hidden. The new dialog and its content
        // must be unaffected by that later deletion.
        QTRY_VERIFY_WITH_TIMEOUT(!first, kWait);
        QVERIFY(screen->sheetDialog && screen->sheetDialog->isVisible());
        QVERIFY(qobject_cast<ApptBookingLinkSheetController *>(screen->sheetContent));
        QCOMPARE(qobject_cast<ApptBookingLinkSheetController *>(screen->sheetContent)->resourceId, qint64(1));
    }

    void sheetFinishingAfterScreenGone()
    {
        open(0, "2026-03-04", true);
        screen->presentBlockSheetWithPreset({{"date", "2026-03-04"}});
        QPointer<ApptBlockSheetController> sheet = qobject_cast<ApptBlockSheetController *>(screen->sheetContent);
        QVERIFY(sheet);
        QPointer<QDialog> dialog = screen->sheetDialog;
        // The callback is copied because the sheet is destroyed together with the screen. Calling
        // the copy afterwards imitates a save whose answer arrives when nobody is left to receive
        // it.
        const auto finished = sheet->completion;
        const int before = rangeGets();
        delete screen;
        // The dialog is closed with the screen; a late finish does nothing.
        QVERIFY(!dialog || !dialog->isVisible());
        finished(true);
        QTest::qWait(200);
        QCOMPARE(rangeGets(), before);
    }

    // The booking sheet's toast says whether a window was opened or edited; cancel refreshes nothing.
    void bookingSheetFinish_data()
    {
        // No row combines editing with a cancel: without a save there is no toast to tell the two
        // apart.
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("toast");
        QTest::newRow("new, saved") << false << true << "Time opened for booking";
        QTest::newRow("edited, saved") << true << true << "Booking window saved";
        QTest::newRow("cancelled") << false << false << "";
    }
    void bookingSheetFinish()
    {
        QFETCH(bool, editing);
        QFETCH(bool, saved);
        QFETCH(QString, toast);
        open(0, "2026-03-04");
        // An empty map means a new window, one with an id means an existing window is edited. The
        // sheet keeps the map, and the toast's wording follows from it.
        screen->presentBookingSheetForResource(2, editing ? QVariantMap{{"rid", 701}} : QVariantMap(), {});
        auto *sheet = qobject_cast<ApptBookingSheetController *>(screen->sheetContent);
        QVERIFY(sheet);
        QCOMPARE(sheet->resourceId, qint64(2));
        QCOMPARE(sheet->window.isEmpty(), !editing);
        QPointer<QDialog> dialog = screen->sheetDialog;
        // The save's push would refetch as well, merged with the sheet's refetch or not depending
        // on when it comes: the case counts the sheet's own.
        standIn.control("POST", "/appointments/push-delay", QByteArray("{\"off\": true}"));
        const auto pushesAgain = qScopeGuard([this] {
            standIn.control("POST", "/appointments/push-delay", QByteArray("{\"ms\": 0}"));
        });
        const int before = rangeGets();
        // Calls the callback the way the sheet does when it finishes, without filling in a form or
        // sending a save. What is tested is the screen's part: close the dialog, show the toast,
        // refetch once.
        sheet->completion(saved);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, kWait);
        QCOMPARE(screen->toastLabel ? screen->toastLabel->text() : QString(), toast);
        if (saved) {
            QTRY_COMPARE_WITH_TIMEOUT(rangeGets(), before + 1, kWait);
        } else {
            QTest::qWait(200);
            QCOMPARE(rangeGets(), before);
        }
    }

    // Toasts: elided to the screen, plain text, 4 s after the newest.
    void toasts()
    {
        // With the screen 300 wide the numbers below can be followed: the label may be 260 wide,
        // 40 less than the screen, and its text 228, another 32 less.
        screen = new AppointmentsViewController();
        screen->resize(300, 400);
        screen->show();
        // An empty text must not even create the label, so other tests may read a missing label as
        // "no toast was shown".
        screen->showToast(QString());
        QVERIFY(!screen->toastLabel);
        const QString longText = QString("<b>Booking</b> link copied — ").repeated(6);
        screen->showToast(longText);
        QVERIFY(screen->toastLabel && screen->toastLabel->isVisible());
        QCOMPARE(screen->toastLabel->textFormat(), Qt::PlainText);
        QVERIFY(screen->toastLabel->text().startsWith("<b>Booking</b>"));
        QVERIFY(screen->toastLabel->text().endsWith(QChar(0x2026)));
        QVERIFY(QFontMetrics(screen->toastLabel->font()).horizontalAdvance(screen->toastLabel->text()) <= 228);
        QVERIFY(screen->toastLabel->width() <= 260);
        // QRect::bottom() is y + height - 1, so 381 is what a label 28 high with its top at 354,
        // 46 above the lower edge, gives.
        QCOMPARE(screen->toastLabel->geometry().bottom(), 400 - 46 + 27);
        QCOMPARE(screen->toastLabel->x(), (300 - screen->toastLabel->width()) / 2);
        QVERIFY(screen->toastTimer->isActive());
        QCOMPARE(screen->toastTimer->interval(), 4000);
        // After one second the first toast has about 3000 ms left. More than 3500 ms after the
        // second toast therefore shows that the timer was started afresh.
        QTest::qWait(1000);
        screen->showToast("Second");
        QCOMPARE(screen->toastLabel->text(), QString("Second"));
        QVERIFY(screen->toastTimer->remainingTime() > 3500);
        screen->toastTimer->setInterval(50); // the hide itself, without waiting 4 s
        screen->toastTimer->start();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->toastLabel->isVisible(), kWait);
    }

    // Popovers: one at a time; a shadow appointment gets its own popover; a booking window's
    // edit and link rights follow the schedule.
    void popovers()
    {
        open(0, "2026-03-04");
        QTRY_VERIFY_WITH_TIMEOUT(shown(100), kWait);
        screen->showPopoverForAppointment(shown(100), screen->dayGrid, QRect(0, 0, 10, 10));
        QPointer<QWidget> first = screen->openPopover;
        // Compared by class name, which needs no header for that popover here.
        QVERIFY(first && first->metaObject()->className() == QByteArray("ApptDetailPopoverController"));
        auto shadow = Appointment::fromMap({{"rid", 5}, {"shadow", true}});
        screen->showPopoverForAppointment(shadow, screen->dayGrid, QRect(0, 0, 10, 10));
        QVERIFY(qobject_cast<ApptShadowPopoverController *>(screen->openPopover));
        QTRY_VERIFY_WITH_TIMEOUT(!first, kWait);
        // A null appointment opens nothing, but it still closes the popover that is open.
        screen->showPopoverForAppointment(nullptr, screen->dayGrid, QRect());
        QVERIFY(!screen->openPopover);

        // The window carries the schedule's id and no rights of its own. Both rights are looked up
        // in the schedule: Room B has the edit right and no link, Dr Lee has a link and no edit
        // right.
        const ApptException window = ApptException::fromMap({{"exception_rid", 701}, {"resource_id", 2}, {"kind", "BOOKING"}});
        screen->showBookingPopoverForBlock(window, QRect(0, 0, 10, 10));
        auto *booking = qobject_cast<ApptBookingPopoverController *>(screen->openPopover);
        QVERIFY(booking);
        QVERIFY(booking->canEdit); // Room B lets me edit its bookings
        QVERIFY(!booking->bookingLink);
        const ApptException mine = ApptException::fromMap({{"exception_rid", 702}, {"resource_id", 1}, {"kind", "BOOKING"}});
        screen->showBookingPopoverForBlock(mine, QRect(0, 0, 10, 10));
        booking = qobject_cast<ApptBookingPopoverController *>(screen->openPopover);
        QVERIFY(!booking->canEdit);
        QVERIFY(booking->bookingLink);
        // Emptied first, so that the address found afterwards must come from this click.
        QGuiApplication::clipboard()->clear();
        booking->onCopyLink(booking->bookingLink);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("https://book.standin.test/lee"));
        QCOMPARE(screen->toastLabel->text(), QString("Booking link copied"));
        // Schedule 99 is not in the boot bundle. The popover still opens, with neither the edit
        // right nor a link.
        const ApptException unknown = ApptException::fromMap({{"exception_rid", 703}, {"resource_id", 99}, {"kind", "BOOKING"}});
        screen->showBookingPopoverForBlock(unknown, QRect(0, 0, 10, 10));
        booking = qobject_cast<ApptBookingPopoverController *>(screen->openPopover);
        QVERIFY(!booking->canEdit && !booking->bookingLink);
    }

    // The tile panel: one tile at a time with its log lines, the to-dos panel giving way, compact
    // mode, chat people and the lent chat view.
    void tilePanel()
    {
        // Stored before open(), so that the screen comes up with the to-dos panel, which the tile
        // then has to push aside.
        KTSettings::setValue("AppointmentsTodosVisible", true);
        open(0, "2026-03-04");
        QVERIFY(screen->tasksPanel->isVisible());
        // Measured with the to-dos panel open. The tile takes over that panel's place, so the grid
        // must have the same width before, during and after.
        const int gridWidth = screen->dayScrollArea->width();

        screen->presentContactTileForNumber("+1 (555) 010-2000", "Ann");
        QVERIFY(qobject_cast<ApptContactTileController *>(screen->tilePanel));
        QVERIFY(logLines.contains("[AppointmentsVC] Tile panel opened: ApptContactTileController"));
        QVERIFY(!screen->tasksPanel->isVisible());
        QCOMPARE(screen->tilePanel->geometry(), QRect(1200 - 380, 0, 380, screen->contentArea->height()));
        QCOMPARE(screen->dayScrollArea->width(), gridWidth);

        logLines.clear();
        screen->presentNotesTileForNumber("5550102000", "Ann");
        // Checked on its own because indexOf() gives -1 for a missing line, and -1 would satisfy
        // the "comes before" comparison that follows.
        QCOMPARE(logLines.indexOf("[AppointmentsVC] Tile panel closed: ApptContactTileController") >= 0, true);
        QVERIFY(logLines.indexOf("[AppointmentsVC] Tile panel closed: ApptContactTileController")
                < logLines.indexOf("[AppointmentsVC] Tile panel opened: ApptNotesTileController"));

        // Chat: the people with usable numbers; none opens nothing.
        auto appointment = Appointment::fromMap(
            {{"rid", 1},
             {"contact_name", "Ann"},
             {"contact_phone", "1-555-010-2000"},
             {"participants", QVariantList{QVariantMap{{"contact_name", "Bo"}, {"contact_phone", "n/a"}},
                                           QVariantMap{{"contact_name", "Cy"}, {"contact_phone", "(555) 010-3000"}}}}});
        // Numbers are reduced to ten digits: "1-555-010-2000" loses its punctuation and the
        // leading 1 and becomes 5550102000. "n/a" leaves no digits, so Bo is dropped and two
        // people remain.
        const QList<QVariantMap> people = AppointmentsViewController::chatPeopleOf(appointment);
        QCOMPARE(people.size(), 2);
        QCOMPARE(people[0], (QVariantMap{{"name", "Ann"}, {"digits", "5550102000"}}));
        QCOMPARE(people[1], (QVariantMap{{"name", "Cy"}, {"digits", "5550103000"}}));
        // With nobody to talk to the call has no effect, and the notes tile opened before stays
        // where it is.
        screen->presentChatTileForPeople({});
        QVERIFY(qobject_cast<ApptNotesTileController *>(screen->tilePanel));

        QSignalSpy returned(screen.data(), &AppointmentsViewController::requestReturnChatView);
        QWidget lent;
        // The view is on loan from its owner. With no chat tile to put it in, the screen must ask
        // for its return at once instead of holding on to it.
        screen->acceptBorrowedChatView(&lent); // no chat tile: straight back
        QCOMPARE(returned.size(), 1);
        screen->presentChatTileForPeople(people);
        auto *chat = qobject_cast<ApptChatTileController *>(screen->tilePanel);
        QVERIFY(chat);
        QCOMPARE(chat->people, people);
        QStringList order;
        // Records the state of the panel at the moment the signal arrives. The result must be
        // "closed": the tile has to be gone before another part of the program is asked to open
        // the conversation.
        connect(screen.data(), &AppointmentsViewController::didRequestOpenChatConversation, this,
                [&] { order << (screen->tilePanel ? "open" : "closed"); });
        chat->onOpenInChat("uuid-1", "5550102000");
        QCOMPARE(order, QStringList{"closed"});

        // The panel closed: the to-dos panel and the full grid come back.
        QVERIFY(screen->tasksPanel->isVisible());
        QCOMPARE(screen->dayScrollArea->width(), gridWidth);

        // Compact mode: a beep, the tile is thrown away.
        screen->setCompactTileMode(true);
        // The screen owns a tile from the moment it is handed over, even when it refuses to show
        // it. The QPointer shows that the refused one is deleted and not left without an owner.
        QPointer<QWidget> discarded = new ApptNotesTileController;
        screen->presentTilePanel(discarded);
        QVERIFY(!screen->tilePanel);
        QTRY_VERIFY_WITH_TIMEOUT(!discarded, kWait);
        screen->setCompactTileMode(false);
        screen->presentTilePanel(new ApptNotesTileController);
        QVERIFY(screen->tilePanel);
        // Turning compact mode on with a tile already open closes that tile, unlike the case
        // above, where the tile came afterwards.
        screen->setCompactTileMode(true);
        QVERIFY(!screen->tilePanel);

        // An editor with unsaved changes stays when the pane narrows; a clean one closes.
        screen->setCompactTileMode(false);
        const QVariantMap slot{{"date", "2026-03-04"}, {"time", "09:00"}, {"resourceId", qint64(1)}};
        // The edited editor comes first and is closed by hand at the end of its pass, so the
        // second pass starts with an empty panel and a clean editor.
        for (const bool edited : {true, false}) {
            screen->presentApptSheetForExisting(nullptr, slot);
            QPointer<ApptEditSheetController> editor = qobject_cast<ApptEditSheetController *>(screen->tilePanel);
            QVERIFY(editor);
            if (edited) {
                auto *notes = editor->findChild<QPlainTextEdit *>();
                QVERIFY(notes);
                QTest::keyClicks(notes, "Bring the forms");
                QVERIFY(editor->hasUnsavedChanges());
            }
            screen->setCompactTileMode(true);
            // Not just any editor has to remain but the same object, since the typed text lives in
            // its widgets. The clean editor leaves the panel empty.
            QCOMPARE(screen->tilePanel.data(), edited ? editor.data() : nullptr);
            if (edited) {
                QVERIFY(editor->isVisible());
                QCOMPARE(editor->findChild<QPlainTextEdit *>()->toPlainText(), QString("Bring the forms"));
                screen->closeTilePanel();
            }
            screen->setCompactTileMode(false);
        }

        // The seeded user is no admin, so the answer comes from the bundle's other rights. Without
        // a bundle nothing is known and the answer is no.
        QVERIFY(AppointmentsViewController::canManageCalendars(screen->bootBundle));
        QVERIFY(!AppointmentsViewController::canManageCalendars(nullptr));
    }

    // The slot menu: the entries a user is offered, and what they open.
    void slotMenu_data()
    {
        // The entries are the whole menu in order. Types are listed for the schedules that offer
        // them, so Desk C has none; "Booking link…" needs a schedule of one's own with a link,
        // "Open for booking" the edit right or an admin. In the titles a length of 60 minutes
        // reads "1hr".
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("resource"); // 0: a merged week column
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("outside");
        QTest::addColumn<QStringList>("entries");

        QTest::newRow("mine, with a link")
            << 0 << qint64(1) << false << false
            << QStringList{"9am · Dr Lee", "New Appointment…", "    Consult (30 min)", "    Long && Deep (1hr)",
                           "Block Time", "Booking link…"};
        QTest::newRow("editable bookings")
            << 0 << qint64(2) << false << false
            << QStringList{"9am · Room B", "New Appointment…", "    Long && Deep (1hr)", "Block Time", "Open for booking"};
        QTest::newRow("neither, not admin")
            << 0 << qint64(3) << false << false << QStringList{"9am · Desk C", "New Appointment…", "Block Time"};
        QTest::newRow("admin") << 0 << qint64(3) << true << false
                               << QStringList{"9am · Desk C", "New Appointment…", "Block Time", "Open for booking"};
        QTest::newRow("outside hours")
            << 0 << qint64(3) << false << true
            << QStringList{"9am · Desk C · outside hours", "New Appointment…", "Block Time"};
        QTest::newRow("merged week column")
            << 1 << qint64(0) << false << false
            << QStringList{"9am", "New Appointment…", "    Consult (30 min)", "    Long && Deep (1hr)", "Block Time"};
    }
    void slotMenu()
    {
        QFETCH(int, mode);
        QFETCH(qint64, resource);
        QFETCH(bool, admin);
        QFETCH(bool, outside);
        QFETCH(QStringList, entries);
        // The admin right comes with the boot bundle, so the store is seeded again before the
        // screen opens.
        if (admin) {
            QJsonObject s = baseStore();
            s["auth"] = J("{'user_rid': 1, 'is_admin': true, 'timezone': 'America/New_York'}");
            QVERIFY(seedStore(standIn, s));
        }
        open(mode, "2026-03-04");
        QTRY_VERIFY_WITH_TIMEOUT(column("2026-03-04", resource), kWait);
        screen->showSlotMenu(column("2026-03-04", resource), 540, QPoint(10, 10), outside);
        QMenu *menu = newestMenu();
        QVERIFY(menu);
        QCOMPARE(actionTexts(menu), entries);
        // The first entry is a heading that names the slot; it must not be selectable.
        QVERIFY(!menu->actions().first()->isEnabled());

        // A type entry opens the editor with the slot and the type.
        const QString typeEntry = entries.contains("    Long && Deep (1hr)") ? "    Long && Deep (1hr)" : "New Appointment…";
        action(menu, typeEntry)->trigger();
        auto *editor = qobject_cast<ApptEditSheetController *>(screen->tilePanel);
        QVERIFY(editor);
        // Minute 540 reaches the editor as "09:00". The merged column passes schedule 0 on, so the
        // choice is left to the editor, and the type id is there only when a type entry was used.
        QVariantMap preset{{"time", "09:00"}, {"date", "2026-03-04"}, {"resourceId", resource}, {"outside", outside}};
        if (typeEntry != "New Appointment…")
            preset.insert("typeId", qint64(51));
        QCOMPARE(editor->prefill, preset);
        QVERIFY(!editor->appointment);
        // The editor works with the screen's loaded range, so its save can ask for the same days.
        QCOMPARE(editor->rangeFrom, screen->rangeFrom);
        closeMenus();
    }

    // A left press logs the slot, a right press opens the same menu without the line; a preview
    // offers no menu.
    void slotPresses()
    {
        open(0, "2026-03-04");
        QTRY_VERIFY_WITH_TIMEOUT(column("2026-03-04", 2), kWait);
        // Cleared so that the single "Slot clicked" line found later must stem from the left press
        // below.
        logLines.clear();
        screen->dayGrid->onSlotContextMenu(column("2026-03-04", 2), 540, QPoint(5, 5));
        QVERIFY(newestMenu());
        const QStringList right = actionTexts(newestMenu());
        closeMenus();
        // A closed menu would still be found until it is deleted, and the next comparison would
        // then read the first menu twice.
        QTRY_VERIFY_WITH_TIMEOUT(!newestMenu(), kWait);
        screen->dayGrid->onSlotClicked(column("2026-03-04", 2), 540, QPoint(5, 5));
        QVERIFY(newestMenu());
        QCOMPARE(actionTexts(newestMenu()), right);
        // Comparing the whole filtered list proves two things: the left press writes the line
        // once, and the right press before it wrote none.
        QCOMPARE(logLines.filter("Slot clicked"), QStringList{"[AppointmentsVC] Slot clicked: 2026-03-04 09:00 resource=2"});
        closeMenus();
        QTRY_VERIFY_WITH_TIMEOUT(!newestMenu(), kWait);

        // Calendar 11 includes Room B, so the schedule is part of the preview, and it is the
        // preview state that keeps the menu away.
        screen->previewCalendar(*screen->bootBundle->calendarById(11));
        screen->showSlotMenu(column("2026-03-04", 2), 540, QPoint(5, 5));
        QVERIFY(!newestMenu());
    }

    // "Book anyway" of the outside-hours warning opens the slot menu marked outside; a preview
    // or a passed day offers no booking.
    void bookingWarnings()
    {
        open(0, "2026-03-04");
        QTRY_VERIFY_WITH_TIMEOUT(column("2026-03-04", 3), kWait);
        // The grid's warning is called directly with minute 480, which is 8:00. The menu opened by
        // the first button must keep that time and carry the "outside hours" mark in its heading.
        screen->warnOutsideHoursForColumn(column("2026-03-04", 3), 480, QPoint(5, 5));
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), QString("8am is outside Desk C’s hours."));
        QCOMPARE(alertText(alert(), "apptAlertDetail"), QString("Book anyway?"));
        answer(0);
        QVERIFY(newestMenu());
        QCOMPARE(newestMenu()->actions().first()->text(), QString("8am · Desk C · outside hours"));
        closeMenus();

        // A copy of the column, so that the changed id doesn't reach the grid's own column.
        // Schedule 99 has no record and thus no name, and the message falls back to "this
        // schedule".
        auto unnamed = QSharedPointer<ApptGridColumn>::create(*column("2026-03-04", 3));
        unnamed->resourceId = 99;
        screen->warnOutsideHoursForColumn(unnamed, 480, QPoint());
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), QString("8am is outside this schedule’s hours."));
        answer(1);

        // The message does not mention the column, so null is accepted.
        screen->warnDayHasPassed(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), QString("Day Has Passed"));
        QCOMPARE(alertText(alert(), "apptAlertDetail"),
                 QString("Appointments can't be booked on days that have already passed."));
        answer(0);
    }

    // The calendar menu for the selected calendar's rights; a name with "&" is shown as it is.
    void calendarMenu_data()
    {
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<bool>("canAdd");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("edit wins") << true << true << QStringList{"R&&D", "Edit calendar…", "New calendar…"};
        QTest::newRow("add only") << false << true << QStringList{"R&&D", "Add schedules…", "New calendar…"};
        QTest::newRow("neither") << false << false << QStringList{"R&&D", "New calendar…"};
    }
    void calendarMenu()
    {
        QFETCH(bool, canEdit);
        QFETCH(bool, canAdd);
        QFETCH(QStringList, entries);
        // Element 0 is calendar 10, the user's own, which is the one selected after opening; its
        // rights decide the second entry.
        QJsonObject s = baseStore();
        QJsonArray calendars = s["calendars"].toArray();
        QJsonObject mine = calendars[0].toObject();
        mine["name"] = "R&D";
        mine["can_edit"] = canEdit;
        mine["can_add"] = canAdd;
        calendars[0] = mine;
        s["calendars"] = calendars;
        QVERIFY(seedStore(standIn, s));
        open(0, "2026-03-04");
        screen->showCalendarMenu();
        QMenu *menu = newestMenu();
        QVERIFY(menu);
        QCOMPARE(actionTexts(menu), entries);
        // With neither right the menu has two entries and there is nothing to trigger. Otherwise
        // both variants lead to the same editor; with the add right alone it starts in adding
        // mode.
        if (entries.size() == 3) {
            action(menu, entries[1])->trigger();
            auto *editor = qobject_cast<ApptCalendarEditorController *>(screen->sheetContent);
            QVERIFY(editor);
            QCOMPARE(editor->calendar.rid, qint64(10));
            QCOMPARE(editor->startAdding, !canEdit);
        }
        closeMenus();
    }

    // A calendar created through "New calendar…" becomes the selection and opens in its editor on
    // adding schedules; a deleted one is dropped from the selection with a toast.
    void newAndDeletedCalendar()
    {
        open(0, "2026-03-04");
        screen->calendarMenuNew();
        auto *sheet = qobject_cast<ApptCalendarSheetController *>(screen->sheetContent);
        QVERIFY(sheet);
        QVERIFY(!sheet->shared);
        // What the sheet does when it saved: the service has the calendar, the sheet reports it.
        QJsonObject s = baseStore();
        QJsonArray calendars = s["calendars"].toArray();
        calendars.append(J("{'rid': 12, 'name': 'Evenings', 'active': true, 'kind': 'MINE', 'resource_ids': [], 'can_edit': true}"));
        s["calendars"] = calendars;
        QVERIFY(seedStore(standIn, s));
        // The id is reported first and the sheet finished afterwards. The editor can open only
        // once the new calendar has come with a fresh boot bundle, hence the wait that follows.
        sheet->onSaved(12);
        sheet->completion(true);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ApptCalendarEditorController *>(screen->sheetContent), kWait);
        auto *editor = qobject_cast<ApptCalendarEditorController *>(screen->sheetContent);
        QCOMPARE(editor->calendar.rid, qint64(12));
        QVERIFY(editor->startAdding);
        // The selection exists twice, as the screen's filter and as the manager's scope, and the
        // two must agree. The fallback 0 is no calendar's id, so an empty selection fails the
        // comparison.
        QCOMPARE(screen->calendarFilter.value_or(0), qint64(12));
        QCOMPARE(AppointmentManager::instance()->calendarScope.value_or(0), qint64(12));

        // Deleted: the selection goes, the boot bundle is fetched again.
        QVERIFY(seedStore(standIn, baseStore()));
        // Counted after calendar 12 has vanished from the store, so a boot request beyond this
        // number is the one caused by the deletion and brings a bundle without it.
        const int boots = int(requestsTo("GET", "/api/bundle/boot").size());
        editor->onDeleted(12);
        QCOMPARE(screen->toastLabel->text(), QString("Calendar deleted"));
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo("GET", "/api/bundle/boot").size() > boots, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(screen->calendarFilter.value_or(0), qint64(10), kWait); // back on my own
        editor->completion();
        QVERIFY(!screen->sheetDialog);
    }

    // "Add to my menu" of a previewed calendar: the request, the toast and the selection; a
    // refusal keeps the preview and says why in the calendar editor's words.
    void addPreviewToMenu_data()
    {
        // The refusal's message is a general "Server error (403)", which tells the user nothing;
        // the toast must replace it with the sentence for a missing right.
        QTest::addColumn<QJsonValue>("refusal");
        QTest::addColumn<QString>("toast");
        QTest::newRow("added") << QJsonValue() << "Team & Co added to your menu";
        QTest::newRow("refused") << J("{'error': 'Server error (403)', 'code': 'NOT_ALLOWED'}")
                                 << "You can’t change that on this calendar";
    }
    void addPreviewToMenu()
    {
        QFETCH(QJsonValue, refusal);
        QFETCH(QString, toast);
        if (refusal.isObject())
            QVERIFY(override(standIn, "POST", "/api/calendars/11/users", 403, refusal));
        open(0, "2026-03-04");
        const ApptCalendarInfo *shared = screen->bootBundle->calendarById(11);
        QVERIFY(shared);
        screen->previewCalendar(*shared);
        QVERIFY(screen->previewing);
        screen->previewAddButton->click();
        // The button is disabled while the request is running, so a second click cannot send
        // another one. It has to work again after either answer, as after a refusal the preview
        // stays and the user may try once more.
        QVERIFY(!screen->previewAddButton->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("POST", "/api/calendars/11/users").size(), 1, kWait);
        QCOMPARE(body(requestsTo("POST", "/api/calendars/11/users").at(0)), J("{'user_rid': 1}").toObject());
        QTRY_COMPARE_WITH_TIMEOUT(screen->toastLabel ? screen->toastLabel->text() : QString(), toast, kWait);
        QVERIFY(screen->previewAddButton->isEnabled());
        if (refusal.isObject()) {
            QVERIFY(screen->previewing);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!screen->previewing, kWait);
            QCOMPARE(screen->calendarFilter.value_or(0), qint64(11));
        }
    }

    // The user's own booking link with none, one and two schedules of their own.
    void myBookingLink_data()
    {
        QTest::addColumn<QJsonValue>("resources");
        QTest::addColumn<qint64>("remembered");
        QTest::addColumn<QString>("alertTitle"); // empty: no question
        QTest::addColumn<qint64>("preselected"); // in the chooser
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<qint64>("stored");

        const QString on = "'booking_link': {'url': 'https://book.standin.test/%1', 'enabled': true, 'has_windows': true}";
        // Builds a schedule as text. The link goes in last, because each arg() call fills the
        // lowest place marker left in the string, and text inserted earlier would be searched
        // again.
        const auto res = [](qint64 rid, const QString &name, qint64 user, const QString &link) {
            return QStringLiteral("{'rid': %1, 'name': '%2', 'active': true, 'calendar_ids': [10], 'user_rid': %3%4}")
                .arg(rid)
                .arg(name)
                .arg(user)
                .arg(link.isEmpty() ? QString() : ", " + link);
        };
        const auto list = [](const QStringList &items) { return J(("[" + items.join(", ") + "]").toUtf8()); };

        // One schedule belonging to user 2, while the signed-in user is 1: its link exists but
        // must not be offered.
        QTest::newRow("none of mine") << list({res(1, "Dr Lee", 2, on.arg("lee"))}) << qint64(0) << "No booking link"
                                      << qint64(0) << "" << "" << qint64(0);
        QTest::newRow("one of mine") << list({res(1, "Dr Lee", 1, on.arg("lee")), res(2, "Room B", 2, on.arg("b"))})
                                     << qint64(0) << "" << qint64(0) << "https://book.standin.test/lee"
                                     << "Booking link copied" << qint64(0);
        QTest::newRow("one, turned off")
            << list({res(1, "Dr Lee", 1,
                         "'booking_link': {'url': 'https://book.standin.test/off', 'enabled': false, 'has_windows': true}")})
            << qint64(0) << "" << qint64(0) << "https://book.standin.test/off"
            << "Booking link copied — This booking link is turned off." << qint64(0);
        QTest::newRow("two, remembered")
            << list({res(1, "Dr Lee", 1, on.arg("lee")), res(2, "Room B", 1, on.arg("b"))}) << qint64(2)
            << "Which schedule?" << qint64(2) << "https://book.standin.test/b" << "Booking link copied" << qint64(2);
        // With nothing remembered the first schedule is preselected. It has no link, so the
        // clipboard stays as it was and the toast says why, yet the choice is remembered all the
        // same.
        QTest::newRow("two, chosen one has no link")
            << list({res(1, "Dr Lee", 1, QString()), res(2, "Room B", 1, on.arg("b"))}) << qint64(0) << "Which schedule?"
            << qint64(1) << "" << "This schedule has no booking link yet — it is created when an admin opens time for booking."
            << qint64(1);
    }
    void myBookingLink()
    {
        QFETCH(QJsonValue, resources);
        QFETCH(qint64, remembered);
        QFETCH(QString, alertTitle);
        QFETCH(qint64, preselected);
        QFETCH(QString, clipboard);
        QFETCH(QString, toast);
        QFETCH(qint64, stored);
        QJsonObject s = baseStore();
        s["resources"] = resources;
        QVERIFY(seedStore(standIn, s));
        if (remembered)
            KTSettings::setValue("ApptBookingLinkPreferredResource", remembered);
        open(0, "2026-03-04");
        // A known text instead of an empty clipboard, so "nothing copied" can be told from
        // "something empty copied".
        QGuiApplication::clipboard()->setText("before");
        screen->copyMyBookingLink();
        if (alertTitle == "No booking link") {
            QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
            QCOMPARE(alertText(alert(), "apptAlertDetail"),
                     QString("No schedule belongs to you — ask an admin to set one in Settings → Resources → Belongs to."));
            answer(0);
            QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
            return;
        }
        if (!alertTitle.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
            QCOMPARE(alertText(alert(), "apptAlertMessage"), alertTitle);
            QComboBox *chooser = alert()->findChild<QComboBox *>();
            QVERIFY(chooser);
            // The chooser's entries carry the schedule ids as data, so the preselection is
            // compared by id and not by position or name.
            QCOMPARE(chooser->currentData().toLongLong(), preselected);
            answer(0);
        } else {
            QVERIFY(!alert());
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard.isEmpty() ? QString("before") : clipboard);
        QCOMPARE(screen->toastLabel ? screen->toastLabel->text() : QString(), toast);
        // The choice is stored only when a question was asked; with a single schedule of one's own
        // the setting remains at 0.
        QCOMPARE(KTSettings::int64Value("ApptBookingLinkPreferredResource", 0), stored);
    }

    void bookingLinkWithoutBundle()
    {
        // No load is started or waited for here, so there is no boot bundle yet. The user is told
        // that the calendar is not loaded, which is different from owning no schedule.
        screen = new AppointmentsViewController();
        screen->show();
        screen->copyMyBookingLink();
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), QString("No booking link"));
        QCOMPARE(alertText(alert(), "apptAlertDetail"), QString("The calendar hasn't loaded yet."));
        answer(0);
    }

    // The calendar editor's user text for a failed request.
    void calendarErrorText_data()
    {
        // A message of the service's own is shown as it is. A general "Server error" text or an
        // empty one is replaced: by the sentence about rights for status 403 or the code
        // NOT_ALLOWED, and otherwise by "Something went wrong".
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("server message") << 400 << "BAD" << "Name is taken" << "Name is taken";
        QTest::newRow("server error, 403") << 403 << "" << "Server error 403" << "You can’t change that on this calendar";
        QTest::newRow("not allowed, empty") << 400 << "NOT_ALLOWED" << "" << "You can’t change that on this calendar";
        QTest::newRow("server error, other") << 500 << "" << "Server error (500)" << "Something went wrong";
        QTest::newRow("nothing") << 0 << "" << "" << "Something went wrong";
    }
    void calendarErrorText()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, text);
        // ApptError takes the message before the code, while the columns above list the code
        // first.
        QCOMPARE(ApptCalendarEditorController::errorText(ApptError(status, message, code)), text);
    }

    // The schedule sheet's layout clearing, which the live sections use.
    void clearLayout()
    {
        QWidget owner;
        // The layout holds the three kinds of item the clearing must handle: a widget, a nested
        // layout with a widget of its own, and a spacer.
        auto *layout = new QVBoxLayout(&owner);
        QPointer<QLabel> top = new QLabel("top");
        layout->addWidget(top);
        auto *nested = new QHBoxLayout;
        QPointer<QLabel> inner = new QLabel("inner");
        nested->addWidget(inner);
        layout->addLayout(nested);
        layout->addSpacerItem(new QSpacerItem(10, 10));
        owner.show();
        ApptResourceSheetController::clearLayout(layout);
        QCOMPARE(layout->count(), 0);
        // Right after the call the labels are detached and hidden but still alive. Deletion waits
        // for the event loop, so a section can be cleared from within a signal of one of its own
        // widgets.
        QVERIFY(top && inner);
        QVERIFY(!top->parent() && !top->isVisible());
        QVERIFY(!inner->parent());
        QTRY_VERIFY_WITH_TIMEOUT(!top && !inner, kWait);
        // The layout itself must stay in place on its owner, because the section is filled again
        // through the same object.
        QCOMPARE(owner.layout(), layout);
    }
};

// Supplies main() with an application object for the widgets and runs the private slots. The moc
// output is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(tst_ApptActions)
#include "tst_apptactions.moc"
