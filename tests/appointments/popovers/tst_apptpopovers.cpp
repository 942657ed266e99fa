// The four appointment popovers as the user sees them: the detail popover's sections, its people
// and statuses, its invitation, history and calendar file against the stand-in's appointment
// service; the shadow, booking-window and external-event popovers; and which service addresses
// the desktop is ever asked to open. A plain window stands in for the appointments screen.
#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "ApptDayGridView.h"
#include "ApptGridColumn.h"
#include "ApptHelpers.h"
#include "ApptBookingPopoverController.h"
#include "ApptDetailPopoverController.h"
#include "ApptFeedPopoverController.h"
#include "ApptLabel.h"
#include "ApptShadowPopoverController.h"
#include "KTFinishedReplies.h"
#include "KTHttp.h"
#include "KTApptStandIn.h"
#include "KTPlainText.h"
#include "KTTestZoneIds.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

using namespace KTApptStandIn;

namespace {
// Milliseconds given to the QTRY macros as an upper bound. They return as soon as their condition
// holds, so a passing test does not spend this time and only a failing one waits it out.
constexpr int kWait = 20000;

// Records what the desktop was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Addresses in the order they were opened, as text. init() empties the list, so a test may
    // compare its size with a fixed count.
    QStringList opened;
public Q_SLOTS:
    // initTestCase() registers this slot by its name as a string, so renaming it or changing its
    // QUrl parameter breaks the recording without a compile error.
    void open(const QUrl &url) { opened << url.toString(); }
};

// Text that is not a JSON object gives an empty map, because toObject() falls back to an empty
// object. The texts in this file use single quotes to stay readable inside C++ strings, which J
// has to accept.
QVariantMap M(const char *text)
{
    return J(text).toObject().toVariantMap();
}

// A booked appointment in New York (10:00–10:30 on 5 March 2026), changed by `changes`.
QSharedPointer<Appointment> appointmentWith(const QVariantMap &changes = {})
{
    // New York is still on winter time on 5 March 2026, five hours behind UTC, so start_at 15:00Z
    // and start_local 10:00 name the same moment. A row that changes one of these fields must
    // change the other too, unless it wants them to disagree.
    QVariantMap map = M("{'rid': 501, 'status': 'BOOKED', 'appt_type_name': 'Consult', 'appt_type_color': '#336699',"
                        " 'title': 'Checkup', 'contact_name': 'Ann Lee', 'contact_phone': '+1 (555) 010-0199',"
                        " 'contact_email': 'ann@example.com', 'resource_name': 'Front desk',"
                        " 'timezone': 'America/New_York', 'start_at': '2026-03-05T15:00:00Z',"
                        " 'end_at': '2026-03-05T15:30:00Z', 'start_local': '2026-03-05 10:00',"
                        " 'end_local': '2026-03-05 10:30', 'reminder_enabled': true, 'type_reminder_enabled': true}");
    // A change replaces the whole value of its key; nested maps and lists are not merged.
    // {'contact_phone': ''} therefore takes the phone away, and a new 'recipients' list replaces
    // any earlier one.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        map.insert(it.key(), it.value());
    return Appointment::fromMap(map);
}

// What a popover shows: label texts, "[button]" (with "x" when disabled), "tip:" tool tips and
// "#name" of named rows.
QStringList shown(QWidget *popover)
{
    // One widget can add several entries, for instance a label's text, its tool tip and its object
    // name. Tests look for whole entries, so "Checkup" is not found in "▶ Checkup", and "[Edit]"
    // is not found when the button reads "[Edit]x".
    QStringList out;
    for (QWidget *w : popover->findChildren<QWidget *>()) {
        // Visibility is judged relative to the popover, so children of a hidden section are left
        // out while the popover itself may be open or closed.
        if (!w->isVisibleTo(popover))
            continue;
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty())
            out << label->text();
        if (auto *button = qobject_cast<QPushButton *>(w))
            out << QStringLiteral("[%1]%2").arg(button->text(), button->isEnabled() ? QString() : QStringLiteral("x"));
        if (!w->toolTip().isEmpty())
            out << QStringLiteral("tip:") + w->toolTip();
        // Names beginning with qt_ are the ones Qt gives to its own inner widgets, so they say
        // nothing about the popover's rows.
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            out << QLatin1Char('#') + w->objectName();
    }
    return out;
}

// Gives the first button with exactly this text, or nullptr. Hidden buttons are found as well, so
// finding one does not prove that the user sees it; shown() is the check for that.
QPushButton *button(QWidget *popover, const QString &text)
{
    for (QPushButton *b : popover->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Finds the first visible top-level dialog. A test that expects several alerts in a row has to
// close one before waiting for the next, or it gets the old one back.
QDialog *openAlert()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// A missing dialog and a missing label both give an empty string, so the comparison in the test
// fails with a readable message instead of crashing on a null pointer.
QString alertText(QDialog *dialog, const char *name)
{
    auto *label = dialog ? dialog->findChild<QLabel *>(QLatin1String(name)) : nullptr;
    return label ? label->text() : QString();
}

void closeAlerts()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(w))
            w->close();
}

// Chooses a menu entry of the menu that opens next (from inside its own event loop).
void chooseInNextMenu(const QString &text)
{
    // Must be called before the click that opens the menu. That click does not return until the
    // menu closes, so the choice has to come from a timer which fires inside the menu's own event
    // loop.
    QTimer::singleShot(100, [text] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions()) {
            if (a->text() == text) {
                // Highlighting the entry and pressing Return takes the same path as a user at the
                // keyboard, so the menu closes and reports its choice in the normal way.
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        // Without a matching entry the menu is closed anyway. Otherwise the click that opened it
        // would never return and the test would hang instead of failing at its next check.
        menu->close();
    });
}

// The folder in which the calendar tests expect the downloaded file. They also delete it, replace
// it with a link and change its owner, so this path has to stay the same as the one the detail
// popover writes to.
QString calendarFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/KeltranoVoice/ics");
}

// Gives the permission bits of the path itself, or -1 when it can't be read. lstat does not follow
// links, so a link is not mistaken for its target. The mask drops the file type: a regular file
// with st_mode 0100600 gives 0600.
int modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}
} // namespace

class tst_ApptPopovers : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;
    // Registered application-wide as the handler for all entries of schemes, so it must outlive
    // those registrations; cleanupTestCase() takes them back while this object still exists.
    UrlRecorder recorder;
    // Parent of the popovers the tests create on the heap. They may stay open or be forgotten at
    // the end of a test, because deleting the screen in cleanup() deletes them too.
    QWidget *screen = nullptr;
    // Holds the schemes that should open as well as those that should not. A refused scheme needs
    // a handler too: if a popover did ask for it, the request would be recorded and fail the test
    // instead of reaching the real desktop.
    const QStringList schemes{"http", "https", "file", "javascript", "smb", "data", "ssh", "ftp"};

    // Opens a detail popover that belongs to the screen. The appointment and the range are set
    // before popup(), which builds the content. The range is what the invitation request later
    // sends as bundle_from and bundle_to.
    ApptDetailPopoverController *detail(const QSharedPointer<Appointment> &appointment)
    {
        auto *popover = new ApptDetailPopoverController(screen);
        popover->appointment = appointment;
        popover->rangeFrom = QStringLiteral("2026-03-01");
        popover->rangeTo = QStringLiteral("2026-03-07");
        popover->popup(screen, QRect(20, 20, 80, 30));
        return popover;
    }

    // Seeds appointment 501 with the given changes (and its recipients in the store's list too,
    // where the recipients' PUT finds them).
    void seedAppointment(const QVariantMap &changes, const QJsonObject &extra = {})
    {
        // This is the service's copy of the appointment. The popover's copy comes from
        // appointmentWith(), and the two are tied only by rid 501, so a test that needs both must
        // give the same recipients to each.
        QVariantMap a = M("{'rid': 501, 'status': 'BOOKED', 'title': 'Checkup', 'resource_id': 11,"
                          " 'timezone': 'America/New_York', 'start_at': '2026-03-05T15:00:00Z',"
                          " 'end_at': '2026-03-05T15:30:00Z', 'contact_name': 'Ann Lee'}");
        for (auto it = changes.begin(); it != changes.end(); ++it)
            a.insert(it.key(), it.value());
        // Starts from the caller's extra collections. An "appointments" entry among them is
        // overwritten by the next line, while a "recipients" entry is kept and stops the list from
        // being derived below.
        QJsonObject store = extra;
        store["appointments"] = QJsonArray{QJsonObject::fromVariantMap(a)};
        if (a.contains("recipients") && !store.contains("recipients")) {
            QJsonArray list;
            for (const QVariant &r : a.value("recipients").toList()) {
                QVariantMap m = r.toMap();
                // A recipient inside an appointment does not say where it belongs, so the flat
                // list needs the appointment's rid added.
                m.insert("appointment_id", 501);
                list << QJsonObject::fromVariantMap(m);
            }
            store["recipients"] = list;
        }
        // A failed QVERIFY marks the test as failed but returns only from this helper; the lines
        // after the call in the test still run.
        QVERIFY(seedStore(standIn, store));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        for (const QString &s : schemes)
            QDesktopServices::setUrlHandler(s, &recorder, "open");
    }

    // The handlers are global to the application and point at recorder, a member of this object,
    // so they are removed before it is destroyed.
    void cleanupTestCase()
    {
        for (const QString &s : schemes)
            QDesktopServices::unsetUrlHandler(s);
    }

    void init()
    {
        // What an earlier test left behind goes first, both stored data and overridden answers.
        // Then the profiles are seeded and the user is signed in, so a test begins signed in
        // against a known store and adds only what it needs.
        QVERIFY(standIn.reset());
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        signIn();
        recorder.opened.clear();
        screen = new QWidget;
        screen->resize(900, 700);
        screen->show();
    }

    // Runs after a failed test as well. An alert left open by an early return would otherwise be
    // found by openAlert() in the next test and be taken for its own.
    void cleanup()
    {
        closeAlerts();
        delete screen;
        screen = nullptr;
    }

    // ---- detail popover: sections ----

    void detailSections_data()
    {
        // Each row gives changes to the standard appointment, entries that shown() must list and
        // entries it must not. "#name" stands for a whole section, so its absence proves that the
        // row is hidden and not merely empty.
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // Used in both directions: the ordinary row expects these enabled forms, and the row
        // without a phone lists them as absent while expecting the same buttons with "x".
        const QStringList contactButtons{"[Contact]", "[See All Calls]", "[Message]", "[Notes]"};
        // The standard appointment shows both times: 10am in the appointment's zone and 3pm for
        // the user, because main() sets the computer's zone to UTC. The plain status BOOKED gets
        // no pill.
        QTest::newRow("booked by staff") << QVariantMap()
                                         << (QStringList{"Consult", "Checkup", "Thursday, March 5, 2026",
                                                         "10am \u2013 10:30am Eastern \u00B7 Front desk",
                                                         "3pm \u2013 3:30pm your time", "[Cancel Appt]", "[Edit]"}
                                             + contactButtons)
                                         << QStringList{"#statusPill", "#bookingPill", "#meetingRow", "#importRow",
                                                        "#invitationStrip", "#reminderStrip", "#repeatRow", "#notes"};
        QTest::newRow("no-show") << M("{'status': 'NOSHOW'}") << QStringList{"NOSHOW", "[Cancel Appt]", "[Edit]"}
                                 << QStringList{"#bookingPill"};
        // The row carries an invitation, a due reminder, a sent reminder and an online source on
        // purpose. Each of them brings up a strip or a pill in other rows, so their absence here
        // can only come from the status.
        QTest::newRow("cancelled: no strips")
            << M("{'status': 'CANCELLED', 'created_via': 'WEB',"
                 " 'recipients': [{'rid': 1, 'contact_email': 'a@x.test', 'invite_sent_at': '2026-03-02T10:00:00Z'}],"
                 " 'next_notify': {'kind': 'REMINDER', 'due_at': '2026-03-04T15:00:00Z'},"
                 " 'notify_sent': {'REMINDER': {'last': '2026-03-04T15:00:00Z'}}}")
            << QStringList{"CANCELLED", "[Cancel Appt]", "[Edit]"}
            << QStringList{"#invitationStrip", "#reminderStrip", "#bookingPill", "[Add to calendar]", "[History]"};
        // 14:05Z reads as 2:05pm because the user's zone is UTC here. The source pill appears
        // without a status pill, since the status is still BOOKED.
        QTest::newRow("booked online")
            << M("{'created_via': 'WEB', 'created_at': '2026-03-01T14:05:00Z'}")
            << QStringList{"Booked online", "tip:Booked Mar 1 2:05pm by the guest on the booking page"}
            << QStringList{"#statusPill"};
        // Without created_at the tool tip ends after "Booked " with its blank; neither a date nor
        // an error text takes its place.
        QTest::newRow("booked by the AI, no creation time")
            << M("{'created_via': 'AI'}") << QStringList{"Booked by phone (AI)", "tip:Booked "} << QStringList{};
        QTest::newRow("booked by phone: no pill") << M("{'created_via': 'PHONE'}") << QStringList{}
                                                  << QStringList{"#bookingPill"};
        // The display code is preferred over the room code, and the policy "open" adds the
        // sentence about who can join. There is no video_link, so only the code can be copied.
        QTest::newRow("open meeting, room not open")
            << M("{'video_enabled': true, 'video_room_code': 'ROOM1', 'video_code_display': '123-456',"
                 " 'video_policy': 'open', 'video_state': 'scheduled'}")
            << QStringList{"\u25B6 Checkup", "\u25B6 Video meeting \u00B7 123-456 \u00B7 anyone with the code can join",
                           "[Join]", "[Copy code]", "tip:The room opens 15 minutes before the start"}
            << QStringList{"[Copy link]"};
        // Without a display code the room code is shown, and without a policy nothing follows it.
        // The link brings the second copy button, and the open state changes the tool tip of Join.
        QTest::newRow("meeting with link, room open")
            << M("{'video_enabled': true, 'video_room_code': 'ROOM1', 'video_state': 'open', 'video_link': 'https://m.test/r'}")
            << QStringList{"\u25B6 Video meeting \u00B7 ROOM1", "[Copy link]", "tip:Join the meeting"}
            << QStringList{};
        // The meeting's own state is enough to hide its row and to take the ▶ off the title,
        // although the appointment is still booked and the video fields are still set.
        QTest::newRow("meeting cancelled")
            << M("{'video_enabled': true, 'video_room_code': 'ROOM1', 'video_state': 'canceled'}")
            << QStringList{"Checkup"} << QStringList{"#meetingRow", "\u25B6 Checkup"};
        QTest::newRow("imported")
            << M("{'imported_from': 'ann@gmail.com', 'imported_provider': 'GOOGLE', 'imported_web_url': 'https://c.test/e'}")
            << QStringList{"Imported from ann@gmail.com \u00B7 Google Calendar \u2014 changes there sync here", "[Open]"}
            << QStringList{};
        // A provider with no name of its own reads "External calendar". Without a web address
        // there is nothing to open, so the button is missing and not just disabled.
        QTest::newRow("imported without address")
            << M("{'imported_from': 'feed', 'imported_provider': 'CALDAV'}")
            << QStringList{"Imported from feed \u00B7 External calendar \u2014 changes there sync here"}
            << QStringList{"[Open]"};
        // The date is the latest invite_sent_at, 3 March and not 2 March. Only invited people are
        // counted: recipient 3 has declined but was never invited, so the summary says one
        // accepted, one no reply and nothing about a refusal.
        QTest::newRow("invited")
            << M("{'recipients': [{'rid': 1, 'contact_email': 'a@x.test', 'invite_sent_at': '2026-03-02T10:00:00Z',"
                 " 'rsvp_status': 'ACCEPTED'}, {'rid': 2, 'contact_email': 'b@x.test',"
                 " 'invite_sent_at': '2026-03-03T09:00:00Z', 'rsvp_status': 'PENDING'},"
                 " {'rid': 3, 'rsvp_status': 'DECLINED'}]}")
            << QStringList{"Invited Mar 3 \u00B7 1 accepted \u00B7 1 no reply", "[Resend invitation]", "[Add to calendar]"}
            << QStringList{"[Send invitation]"};
        // Having an address is enough for the strip to appear; whether an invitation was ever sent
        // decides between the "Send" and "Resend" wording.
        QTest::newRow("never invited")
            << M("{'recipients': [{'rid': 1, 'contact_email': 'a@x.test', 'rsvp_status': 'PENDING'}]}")
            << QStringList{"[Send invitation]", "[Add to calendar]"} << QStringList{"[Resend invitation]"};
        QTest::newRow("nobody with an address")
            << M("{'recipients': [{'rid': 1, 'contact_phone': '5550100'}]}") << QStringList{}
            << QStringList{"#invitationStrip", "[Add to calendar]"};
        // Covers the full line: the next notice, then the day-before ask with its answers, then
        // the reminder. The two confirm_status values give "1 confirmed" and "1 can't make it".
        // The HEADSUP entry is no map and must be passed over without upsetting the rest.
        QTest::newRow("reminders")
            << M("{'next_notify': {'kind': 'CONFIRM_ASK', 'due_at': '2026-03-04T15:00:00Z'},"
                 " 'notify_sent': {'CONFIRM_ASK': {'last': '2026-03-04T15:00:00Z'}, 'REMINDER': {'last': '2026-03-05T13:00:00Z'},"
                 " 'HEADSUP': 'not a map'},"
                 " 'recipients': [{'rid': 1, 'confirm_status': 'CONFIRMED'}, {'rid': 2, 'confirm_status': 'DECLINED'}]}")
            << QStringList{"Next: day-before ask, Mar 4 3:00pm \u00B7 Day-before ask sent Mar 4 \u00B7 1 confirmed"
                           " \u00B7 1 can\u2019t make it \u00B7 Reminder sent Mar 5",
                           "[History]"}
            << QStringList{};
        // An unknown kind is shown in lower case instead of being dropped, so a kind the service
        // adds later still reads sensibly.
        QTest::newRow("reminder kind not in the table")
            << M("{'next_notify': {'kind': 'SURVEY', 'due_at': '2026-03-04T15:30:00Z'}}")
            << QStringList{"Next: survey, Mar 4 3:30pm", "[History]"} << QStringList{};
        // An invitation is no reminder, yet it is part of the message history, so the strip
        // appears for the sake of its History button.
        QTest::newRow("only an invitation sent") << M("{'notify_sent': {'INVITE': {'last': '2026-03-02T10:00:00Z'}}}")
                                                 << QStringList{"#reminderStrip", "[History]"} << QStringList{};
        QTest::newRow("series")
            << M("{'series_id': 9, 'series': {'freq': 'BIWEEKLY', 'until_date': '2026-06-30'}}")
            << QStringList{"\u21BB Repeats every 2 weeks until Jun 30", "[Cancel Series]", "[Extend\u2026]"}
            << QStringList{};
        // A series id without its rule gives no text to show, so the row is left out together with
        // its buttons.
        QTest::newRow("series without rule") << M("{'series_id': 9}") << QStringList{}
                                             << QStringList{"#repeatRow", "[Cancel Series]"};
        QTest::newRow("no phone: contact buttons disabled")
            << M("{'contact_phone': ''}") << QStringList{"[Contact]x", "[See All Calls]x", "[Message]x", "[Notes]x"}
            << contactButtons;
        // With no zone the time comes from start_local: start_at would read 3pm in UTC. The zone
        // name and the line with the user's own time are both dropped, since there is nothing to
        // compare.
        QTest::newRow("no zones") << M("{'timezone': ''}") << QStringList{"10am \u2013 10:30am \u00B7 Front desk"}
                                  << QStringList{"#yourTime"};
        QTest::newRow("notes") << M("{'notes': 'Bring the <b>forms</b>'}") << QStringList{"Bring the <b>forms</b>"}
                               << QStringList{};
    }
    void detailSections()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        ApptDetailPopoverController *popover = detail(appointmentWith(changes));
        QVERIFY(popover->isVisible());
        // Read once while the popover is open; all checks of the row then work on this list and
        // not on the live widgets.
        const QStringList seen = shown(popover);
        for (const QString &p : present) {
            const bool prefix = p == QLatin1String("tip:Booked ");
            const bool found = prefix ? seen.contains(QStringLiteral("tip:Booked ")) : seen.contains(p);
            QVERIFY2(found, qPrintable(QStringLiteral("missing \"%1\" in %2").arg(p, seen.join(" | "))));
        }
        for (const QString &a : absent)
            QVERIFY2(!seen.contains(a), qPrintable(QStringLiteral("unexpected \"%1\"").arg(a)));
        // Notes and other service text stay plain text.
        for (QLabel *l : popover->findChildren<QLabel *>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
        // A second popup shows the same content without building it again.
        const int children = int(popover->findChildren<QWidget *>().size());
        // popup() must be repeatable on the same object. If it built the sections again, the
        // number of child widgets would grow with each opening and the old rows would remain
        // beneath the new ones.
        popover->close();
        popover->popup(screen, QRect(20, 20, 80, 30));
        QCOMPARE(int(popover->findChildren<QWidget *>().size()), children);
    }

    // Checks the layout with texts that are too long for their row. Long names and rules must give
    // way, while the pills and buttons keep their full place inside the popover.
    void pillsAndHeaderGeometry()
    {
        ApptDetailPopoverController *popover = detail(appointmentWith(
            M("{'status': 'NOSHOW', 'appt_type_name': 'A very long appointment type name that never fits the header row'}")));
        auto *pill = popover->findChild<ApptLabel *>("statusPill");
        QVERIFY(pill);
        QCOMPARE(int(pill->colorRole), int(ApptColorRole::Red));
        // However long the type name is, it stops early enough for the pill to start at 205, so
        // the name can neither cover the pill nor push it out.
        QCOMPARE(pill->x(), 15 + 182 + 8);
        ApptDetailPopoverController *booked = detail(appointmentWith(
            M("{'created_via': 'WEB', 'appt_type_name': 'A very long appointment type name that never fits'}")));
        auto *source = booked->findChild<ApptLabel *>("bookingPill");
        QVERIFY(source);
        // The source pill is wider than the status pill, so its right edge is tested here and not
        // a fixed start.
        QVERIFY(source->x() + source->width() <= 332);
        QCOMPARE(int(source->colorRole), int(ApptColorRole::Green));
        // A long repeat rule gives way to its two buttons, which stay inside the row.
        ApptDetailPopoverController *series =
            detail(appointmentWith(M("{'series_id': 9, 'series': {'freq': 'BIWEEKLY', 'until_date': '2026-06-30'}}")));
        QPushButton *extend = button(series, "Extend\u2026");
        QVERIFY(extend->x() + extend->width() <= 332);
        // The two buttons sit side by side with a gap of 4: the right edge of the first plus 4 is
        // the left edge of the second.
        QCOMPARE(button(series, "Cancel Series")->x() + button(series, "Cancel Series")->width() + 4, extend->x());
        // CANCELLED has the same pill as NOSHOW but in the quieter secondary colour, so the two
        // statuses can be told apart by colour.
        ApptDetailPopoverController *cancelled = detail(appointmentWith(M("{'status': 'CANCELLED'}")));
        QCOMPARE(int(cancelled->findChild<ApptLabel *>("statusPill")->colorRole), int(ApptColorRole::SecondaryText));
    }

    // ---- detail popover: leaving actions ----

    void closeThenCall()
    {
        // Has a meeting and a series, and the standard appointment adds the phone number, so all
        // the buttons in the table below exist in a single popover.
        const QVariantMap changes = M("{'video_enabled': true, 'video_room_code': 'ROOM1', 'video_code_display': '123-456',"
                                      " 'series_id': 9, 'series': {'freq': 'WEEKLY'}}");
        struct Case
        {
            QString button;
            QString expected;
        };
        // The number reaches the callbacks in normalised form: '+1 (555) 010-0199' loses its
        // punctuation and the leading 1 and becomes 5550100199.
        const QList<Case> cases{{"Edit", "edit 501"},
                                {"Cancel Appt", "cancel 501"},
                                {"Cancel Series", "cancel series 501"},
                                {"Extend\u2026", "extend 501"},
                                {"Join", "join ROOM1"},
                                {"Contact", "contact 5550100199 Ann Lee"},
                                {"See All Calls", "calls 5550100199"},
                                {"Message", "message 5550100199"},
                                {"Notes", "notes 5550100199 Ann Lee"}};
        for (const Case &c : cases) {
            ApptDetailPopoverController *popover = detail(appointmentWith(changes));
            QStringList calls;
            // Turns null when the popover is deleted, which lets the callback ask about visibility
            // without touching a dead object and lets the end of the loop prove that the deletion
            // took place.
            QPointer<ApptDetailPopoverController> guard(popover);
            // Each callback records whether the popover was hidden when it ran, then deletes it.
            const auto record = [&calls, guard](const QString &text) {
                // A popover that is still open adds " (visible)" to the entry. The expected texts
                // don't have it, so the comparison fails if a callback runs before the popover has
                // closed.
                calls << text + (guard && guard->isVisible() ? QStringLiteral(" (visible)") : QString());
                // The screen is allowed to delete the popover from within a callback. After
                // calling one, the click handler must therefore not use any member of the popover
                // again.
                delete guard.data();
            };
            const auto id = [](const QSharedPointer<Appointment> &a) { return QString::number(a->rid); };
            popover->onEdit = [&](const auto &a) { record("edit " + id(a)); };
            popover->onCancel = [&](const auto &a) { record("cancel " + id(a)); };
            popover->onCancelSeries = [&](const auto &a) { record("cancel series " + id(a)); };
            popover->onExtendSeries = [&](const auto &a) { record("extend " + id(a)); };
            popover->onJoin = [&](const QString &code) { record("join " + code); };
            popover->onContact = [&](const QString &n, const QString &name) { record("contact " + n + ' ' + name); };
            popover->onSeeAllCalls = [&](const QString &n) { record("calls " + n); };
            popover->onMessage = [&](const QString &n) { record("message " + n); };
            popover->onNotes = [&](const QString &n, const QString &name) { record("notes " + n + ' ' + name); };
            QPushButton *b = button(popover, c.button);
            QVERIFY2(b, qPrintable(c.button));
            QTest::mouseClick(b, Qt::LeftButton);
            // Comparing the whole list also proves that one click reaches one callback, once.
            QCOMPARE(calls, QStringList{c.expected});
            QVERIFY(!guard);
        }
        // Unset callbacks only close the popover; copying keeps it open.
        ApptDetailPopoverController *popover = detail(appointmentWith(changes));
        QStringList toasts;
        popover->onToast = [&](const QString &t) { toasts << t; };
        // Copying is no leaving action: the popover stays open, the display code and not the room
        // code goes to the clipboard, and the toast repeats what was copied.
        QTest::mouseClick(button(popover, "Copy code"), Qt::LeftButton);
        QVERIFY(popover->isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("123-456"));
        QCOMPARE(toasts, QStringList{"Copied: 123-456"});
        QTest::mouseClick(button(popover, "Edit"), Qt::LeftButton);
        QVERIFY(!popover->isVisible());
    }

    // ---- detail popover: people and statuses ----

    void findRecipientPasses()
    {
        auto a = appointmentWith(M(
            "{'contact_name': 'Ann Lee', 'contact_phone': '', 'contact_email': '',"
            " 'participants': [{'contact_name': 'Bo', 'contact_email': '  BO@X.test '},"
            "                  {'contact_name': 'Cy', 'contact_phone': '1-555-010-0177'},"
            "                  {'contact_name': 'Di', 'contact_email': 'di@x.test'}],"
            " 'recipients': [{'rid': 1, 'kind': 'RESOURCE', 'contact_name': 'Room 1', 'contact_email': 'bo@x.test'},"
            "                {'rid': 2, 'kind': 'PRIMARY', 'is_primary': true, 'contact_name': 'Primary'},"
            "                {'rid': 3, 'kind': 'STAFF', 'contact_email': 'bo@x.test'},"
            "                {'rid': 4, 'kind': 'STAFF', 'contact_email': 'bo@x.test'},"
            "                {'rid': 5, 'kind': 'CUSTOMER', 'contact_phone': '(555) 010-0177'}]}"));
        // Has no parent and is never shown: collectPeople() needs only the appointment, so the
        // pairing can be tested without building any widgets.
        ApptDetailPopoverController popover;
        popover.appointment = a;
        const QList<ApptDetailPopoverController::Person> people = popover.collectPeople();
        QStringList summary;
        // Written as name, recipient rid, then c for the contact and r for a resource. A rid of 0
        // here means that no recipient was found.
        for (const auto &p : people)
            summary << QStringLiteral("%1:%2%3%4").arg(p.name).arg(p.recipient ? p.recipient->rid : 0)
                           .arg(p.isContact ? "c" : "").arg(p.isResource ? "r" : "");
        // The contact falls back to the primary; e-mail ignores case and blanks (resources never
        // match); phones compare normalised; Di matches nothing, not even the primary.
        QCOMPARE(summary, (QStringList{"Ann Lee:2c", "Bo:3", "Cy:5", "Di:0", "Room 1:1r"}));
        // Even an appointment with no contact details keeps one row for the contact. It shows a
        // substitute name and has no click action, because there is no number to open.
        ApptDetailPopoverController empty;
        empty.appointment = appointmentWith(M("{'contact_name': '', 'contact_phone': '', 'contact_email': ''}"));
        empty.popup(screen, QRect(0, 0, 10, 10));
        const auto rows = empty.findChildren<QWidget *>("personRow");
        QCOMPARE(rows.size(), 1);
        auto *name = rows.first()->findChild<ApptLabel *>("name");
        QCOMPARE(name->text(), QStringLiteral("(no name)"));
        QCOMPARE(name->font().weight(), QFont::Weight(500));
        QVERIFY(!name->onClick);
    }

    // The rows fix an order of precedence: a final confirmation answer, then a final reply to the
    // invitation, then an open confirmation request, then an open invitation. The row "final reply
    // over open request" guards the middle step.
    void statusRules_data()
    {
        QTest::addColumn<QVariantMap>("recipient");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mark");
        // Both fields hold a final answer and contradict each other; the confirmation wins, so the
        // mark is a tick although the invitation was declined.
        QTest::newRow("confirmed by staff") << M("{'confirm_status': 'CONFIRMED', 'confirm_at': '2026-03-05T12:00:00Z',"
                                                 " 'confirm_via': 'STAFF', 'rsvp_status': 'DECLINED'}")
                                            << "Confirmed Mar 5 by staff" << "\u2713";
        QTest::newRow("can't make it over accepted")
            << M("{'confirm_status': 'DECLINED', 'confirm_at': '2026-03-04T12:00:00Z', 'rsvp_status': 'ACCEPTED',"
                 " 'confirm_via': 'EMAIL_REPLY'}")
            << "Can\u2019t make it Mar 4 by email" << "\u2717";
        // The person made the booking, so accepting it was no separate act and no date is shown,
        // although rsvp_at is set.
        QTest::newRow("own booking") << M("{'rsvp_status': 'ACCEPTED', 'rsvp_via': 'SELF', 'rsvp_at': '2026-03-01T00:00:00Z'}")
                                     << "Accepted (own booking)" << "\u2713";
        // 01:00Z on 5 March is still the evening of 4 March in New York. "Mar 5" thus shows that
        // the date is read in the user's zone, which the test sets to UTC, and not in the
        // appointment's. A reply by phone adds no source.
        QTest::newRow("accepted by phone") << M("{'rsvp_status': 'ACCEPTED', 'rsvp_via': 'PHONE', 'rsvp_at': '2026-03-05T01:00:00Z'}")
                                           << "Accepted Mar 5" << "\u2713";
        QTest::newRow("declined on joining") << M("{'rsvp_status': 'DECLINED', 'rsvp_via': 'MEET_JOIN', 'rsvp_at': '2026-03-05T01:00:00Z'}")
                                             << "Declined Mar 5 (joined)" << "\u2717";
        QTest::newRow("final reply over open request")
            << M("{'rsvp_status': 'ACCEPTED', 'confirm_status': 'PENDING', 'rsvp_at': '2026-03-02T01:00:00Z'}")
            << "Accepted Mar 2" << "\u2713";
        QTest::newRow("asked to confirm") << M("{'confirm_status': 'PENDING', 'rsvp_status': 'PENDING'}")
                                          << "Asked to confirm \u2014 no reply" << "\u25CB";
        // The two blanks are intended: the date between them is empty because invite_sent_at is
        // missing.
        QTest::newRow("invited, no time") << M("{'rsvp_status': 'PENDING'}") << "Invited  \u2014 no reply" << "\u25CB";
        QTest::newRow("nothing") << M("{'rsvp_status': 'NONE', 'confirm_status': 'NONE'}") << "" << "";
    }
    // The appointment's zone from the service: a known id names the zone of its times, any other
    // is never opened as a path and the user's zone stands in.
    void zoneIdsFromOutside_data() { KTTestZoneIds::addZoneRows(); }
    // The id is used twice, first as the appointment's zone and then as the user's own. Each has a
    // different substitute: the user's zone for the first, the computer's zone for the second.
    void zoneIdsFromOutside()
    {
        QFETCH(QString, zone);
        QFETCH(bool, known);
        ApptDetailPopoverController popover(screen);
        // Differs from both the appointment's usual New York and the computer's UTC, so the name
        // in the time line tells which zone was really used.
        popover.userTimeZone = QStringLiteral("America/Chicago");
        popover.appointment = appointmentWith({{"timezone", zone}});
        popover.popup(screen, QRect(0, 0, 10, 10));
        const QString name = apptZoneDisplayName(QTimeZone(known ? zone.toUtf8() : QByteArray("America/Chicago")),
                                                 apptParseDateTime("2026-03-05T15:00:00Z"));
        QVERIFY(!name.isEmpty());
        QCOMPARE(popover.findChild<QLabel *>("time")->text(), "10am \u2013 10:30am " + name + " \u00B7 Front desk");
        // displayZone() is asked again after the change, on the popover that is already open. With
        // an unknown id there is no user zone left to fall back on, so the system's zone must come
        // out.
        popover.userTimeZone = zone;
        QCOMPARE(popover.displayZone().id(), known ? zone.toUtf8() : QTimeZone::systemTimeZone().id());
    }

    void statusRules()
    {
        QFETCH(QVariantMap, recipient);
        QFETCH(QString, text);
        QFETCH(QString, mark);
        recipient.insert("rid", 7);
        // The address equals the contact's in the standard appointment. This pairs the recipient
        // with the first person, so people.first() below holds it; without the match the status
        // would belong to nobody.
        recipient.insert("contact_email", "ann@example.com");
        ApptDetailPopoverController popover(screen);
        popover.userTimeZone = QStringLiteral("UTC");
        popover.appointment = appointmentWith({{"recipients", QVariantList{recipient}}});
        popover.popup(screen, QRect(0, 0, 10, 10));
        QCOMPARE(popover.statusText(popover.people.first().recipient), text);
        auto *row = popover.findChildren<QWidget *>("personRow").first();
        QCOMPARE(row->findChild<ApptLabel *>("mark")->text(), mark);
        // The status shows only as the mark and in tool tips, never as row text.
        QVERIFY(!shown(row).contains(text) || text.isEmpty());
        // Only the beginning is compared, because the tool tip may go on after the status, for
        // example with the reminder line.
        if (!text.isEmpty())
            QVERIFY(row->findChild<ApptLabel *>("name")->toolTip().startsWith(text));
    }

    void peopleRows()
    {
        // Three people for three kinds of row. user_rid 9 equals myUserRid and gives "(you)", Bo
        // is paired by phone with a staff recipient, and the resource has a row of its own. The
        // first recipient has rid 0 and its row has no status button, while 12 and 13 have one.
        auto a = appointmentWith(M(
            "{'participants': [{'contact_name': 'Bo Chen', 'contact_phone': '5550100177'}],"
            " 'recipients': [{'rid': 0, 'kind': 'PRIMARY', 'is_primary': true, 'contact_email': 'ann@example.com',"
            "                 'user_rid': 9, 'channel_next': '', 'skip_reason': 'no_channel'},"
            "                {'rid': 12, 'kind': 'STAFF', 'contact_phone': '5550100177', 'channel_next': 'TEXT'},"
            "                {'rid': 13, 'kind': 'RESOURCE', 'contact_name': 'Room 1', 'contact_phone': '5550100000'}]}"));
        ApptDetailPopoverController popover(screen);
        popover.myUserRid = 9;
        popover.appointment = a;
        popover.popup(screen, QRect(0, 0, 10, 10));
        QStringList rows;
        // findChildren() returns siblings in the order they were created, so the list follows the
        // rows from top to bottom and the indexes used further down are stable.
        for (QWidget *row : popover.findChildren<QWidget *>("personRow")) {
            auto *tag = row->findChild<ApptLabel *>("tag");
            rows << row->findChild<ApptLabel *>("name")->text() + (tag ? " |" + tag->text() : QString())
                        + (row->findChild<QPushButton *>("statusButton") ? " [\u2026]" : "");
        }
        QCOMPARE(rows, (QStringList{
                           "Ann Lee (you) \u00B7 (555) 010-0199 \u00B7 ann@example.com |  no reminder \u2014 no phone or email",
                           "Bo Chen (staff) \u00B7 (555) 010-0177 [\u2026]",
                           "Room 1 (schedule) |  no reminder [\u2026]"}));
        // The schedule row is not clickable; a person with a number is, and opens the contact tile.
        QStringList opened;
        popover.onContact = [&](const QString &n, const QString &name) { opened << n + ' ' + name; };
        auto rowsList = popover.findChildren<QWidget *>("personRow");
        // The room does have a phone number in the data, but it is a schedule and not a person, so
        // the number is neither shown nor callable.
        QVERIFY(!rowsList.at(2)->findChild<ApptLabel *>("name")->onClick);
        QTest::mouseClick(rowsList.at(1)->findChild<ApptLabel *>("name"), Qt::LeftButton);
        QCOMPARE(opened, QStringList{"5550100177 Bo Chen"});
        QVERIFY(!popover.isVisible());
        // Out of range does nothing.
        popover.personClicked(7);
        QCOMPARE(opened.size(), 1);
    }

    void statusMenu_data()
    {
        // The columns are the reply before the click, the menu entry, and the two values the store
        // must hold afterwards. An empty sentConfirm means that the entry does not touch the
        // confirmation, which then keeps its PENDING.
        QTest::addColumn<QString>("rsvp");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("sentRsvp");
        QTest::addColumn<QString>("sentConfirm");
        // Clearing takes back an answer but not the invitation: ACCEPTED returns to PENDING.
        // Someone who was never invited stays at NONE, as the next row shows, and must not turn
        // into an invited person. The confirmation becomes NONE in both cases.
        QTest::newRow("clear after an answer") << "ACCEPTED" << "Clear status" << "PENDING" << "NONE";
        QTest::newRow("clear never invited") << "NONE" << "Clear status" << "NONE" << "NONE";
        QTest::newRow("mark can't make it") << "PENDING" << "Mark can\u2019t make it" << "PENDING" << "DECLINED";
        QTest::newRow("mark accepted") << "PENDING" << "Mark accepted" << "ACCEPTED" << "";
    }
    void statusMenu()
    {
        QFETCH(QString, rsvp);
        QFETCH(QString, entry);
        QFETCH(QString, sentRsvp);
        QFETCH(QString, sentConfirm);
        const QVariantMap recipient{{"rid", 31}, {"kind", "CUSTOMER"}, {"contact_email", "ann@example.com"},
                                    {"rsvp_status", rsvp}, {"confirm_status", "PENDING"}};
        // The same recipient goes into the store and into the popover. The update is addressed to
        // rid 31, so the service has to know it before the click.
        seedAppointment({{"recipients", QVariantList{recipient}}});
        ApptDetailPopoverController *popover = detail(appointmentWith({{"recipients", QVariantList{recipient}}}));
        int bundles = 0;
        bool nullBundle = false;
        // A status change reports back with a null bundle, unlike an invitation, which brings the
        // fresh range. Whoever sets onBundle must be ready for both.
        popover->onBundle = [&](const QSharedPointer<ApptRangeBundle> &b) { ++bundles, nullBundle = b.isNull(); };
        chooseInNextMenu(entry);
        QTest::mouseClick(popover->findChild<QPushButton *>("statusButton"), Qt::LeftButton);
        // The popover closes once an entry is chosen and does not wait for the service, which is
        // why the result is awaited through the callback.
        QVERIFY(!popover->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(bundles, 1, kWait);
        QVERIFY(nullBundle);
        // Read only after the callback has come, when the service has already answered the update;
        // an earlier look could still find the old values.
        const QJsonObject stored = store(standIn)["recipients"].toArray().first().toObject();
        QCOMPARE(stored["rsvp_status"].toString(), sentRsvp);
        QCOMPARE(stored["confirm_status"].toString(), sentConfirm.isEmpty() ? QStringLiteral("PENDING") : sentConfirm);
        // The menu offers all five, always in this order.
        QStringList texts;
        // The entries are asked for with an empty recipient, so their number and order cannot
        // depend on the person's present status.
        for (const auto &e : ApptDetailPopoverController::statusMenuEntries(ApptRecipient()))
            texts << e.first;
        QCOMPARE(texts, (QStringList{"Mark accepted", "Mark declined", "Mark confirmed", "Mark can\u2019t make it",
                                     "Clear status"}));
    }

    void statusUpdateFails()
    {
        const QVariantMap recipient{{"rid", 31}, {"contact_email", "ann@example.com"}};
        // The refusal is set up in advance, so no appointment has to be seeded. applyStatus() is
        // called directly to leave out the menu, which statusMenu() covers.
        QVERIFY(override(standIn, "PUT", "/api/recipients/31", 409, J("{'error': 'Recipient is locked'}")));
        ApptDetailPopoverController *popover = detail(appointmentWith({{"recipients", QVariantList{recipient}}}));
        int bundles = 0;
        popover->onBundle = [&](const auto &) { ++bundles; };
        popover->applyStatus(31, {{"rsvp_status", "ACCEPTED"}});
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        QCOMPARE(alertText(openAlert(), "apptAlertMessage"), QStringLiteral("Could not update the status"));
        QCOMPARE(alertText(openAlert(), "apptAlertDetail"), QStringLiteral("Recipient is locked"));
        // After a failure the screen must not be told to refresh, because nothing has changed.
        QCOMPARE(bundles, 0);
    }

    // ---- detail popover: invitation, history, calendar file ----

    void invitationSummary()
    {
        const QVariantMap recipient{{"rid", 31}, {"contact_email", "ann@example.com"}};
        // Mixes usable and odd entries. "sent" is counted by its length whatever it holds. A
        // skipped entry needs to be an object: the one without a name becomes "?", and the plain
        // text is dropped. Failed entries are written out as they are, objects as compact JSON.
        QVERIFY(override(standIn, "POST", "/api/appointments/501/invite", 200,
                         J("{'sent': [1, 2], 'skipped': [{'name': 'X', 'reason': 'no_mailer'}, {'reason': 'x'}, 'text'],"
                           " 'failed': ['Y', 5, {'a': 1}]}"),
                         1));
        ApptDetailPopoverController *popover = detail(appointmentWith({{"recipients", QVariantList{recipient}}}));
        QStringList toasts;
        popover->onToast = [&](const QString &t) { toasts << t; };
        QTest::mouseClick(button(popover, "Send invitation"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(toasts.size(), 1, kWait);
        QCOMPARE(toasts.first(), QStringLiteral("Invitation sent to 2 people \u00B7 skipped: X (mail not configured), ?"
                                                " \u00B7 failed: Y, 5, {\"a\":1}"));
        // A list that is not empty but holds nothing usable still gives the heading "skipped: "
        // with nothing after it, while an empty list leaves its part out. One entry in "sent"
        // switches the wording to "person".
        QCOMPARE(ApptDetailPopoverController::invitationSummary(M("{'sent': ['a'], 'skipped': [3], 'failed': []}")),
                 QStringLiteral("Invitation sent to 1 person \u00B7 skipped: "));
        // Missing keys count as empty lists, so even an empty answer gives a complete sentence.
        QCOMPARE(ApptDetailPopoverController::invitationSummary({}), QStringLiteral("Invitation sent to 0 people"));
    }

    void invitationAgainstService()
    {
        // Only Ann has an address, so she is the one person counted. Bo is reported as skipped,
        // and the room is mentioned in neither part, because a schedule is not somebody to invite.
        const QVariantList recipients{
            QVariantMap{{"rid", 31}, {"kind", "CUSTOMER"}, {"contact_name", "Ann Lee"}, {"contact_email", "ann@example.com"}},
            QVariantMap{{"rid", 32}, {"kind", "STAFF"}, {"contact_name", "Bo"}},
            QVariantMap{{"rid", 33}, {"kind", "RESOURCE"}, {"contact_name", "Room"}}};
        seedAppointment({{"recipients", recipients}, {"start_local", "2026-03-05 10:00"}});
        ApptDetailPopoverController *popover = detail(appointmentWith({{"recipients", recipients}}));
        QStringList calls;
        QSharedPointer<ApptRangeBundle> bundle;
        QPointer<ApptDetailPopoverController> guard(popover);
        // The toast has to come after the popover has closed. If it were still open, the entry
        // would begin with "visible " and the comparison below would fail.
        popover->onToast = [&](const QString &t) { calls << (guard && guard->isVisible() ? "visible " : "") + t; };
        popover->onBundle = [&](const QSharedPointer<ApptRangeBundle> &b) {
            calls << QStringLiteral("bundle");
            bundle = b;
            delete guard.data(); // the screen may delete the popover here
        };
        QTest::mouseClick(button(popover, "Send invitation"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 2, kWait);
        QCOMPARE(calls, (QStringList{"Invitation sent to 1 person \u00B7 skipped: Bo", "bundle"}));
        QVERIFY(bundle);
        // The range given to the popover by detail() returns in the bundle, so the screen can tell
        // which days the answer covers.
        QCOMPARE(bundle->from, QStringLiteral("2026-03-01"));
        QCOMPARE(bundle->appointments.size(), 1);
        // The bundle must show the state after sending. An empty invite_sent_at would make the
        // next popover offer "Send invitation" again.
        QVERIFY(!bundle->appointments.first()->recipients.first().invite_sent_at.isEmpty());
        QVERIFY(requestLines(standIn).contains(
            "POST /api/appointments/501/invite?bundle_from=2026-03-01&bundle_to=2026-03-07"));
    }

    void invitationFaults_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QString>("detail");
        // The service's own message is preferred. In the next row the body holds none, so the
        // status code is all that can be reported.
        QTest::newRow("error with message") << 500 << J("{'error': 'Mailer down', 'code': 'mail'}") << "Mailer down";
        QTest::newRow("error without message") << 502 << QJsonValue("") << "Server error (HTTP 502)";
    }
    void invitationFaults()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(QString, detail);
        QVERIFY(override(standIn, "POST", "/api/appointments/501/invite", status, body));
        const QVariantMap recipient{{"rid", 31}, {"contact_email", "ann@example.com"}};
        // The fetched column "detail" hides the helper method of the same name, hence the explicit
        // this.
        ApptDetailPopoverController *popover = this->detail(appointmentWith({{"recipients", QVariantList{recipient}}}));
        int toasts = 0;
        popover->onToast = [&](const QString &) { ++toasts; };
        QPushButton *send = button(popover, "Send invitation");
        QTest::mouseClick(send, Qt::LeftButton);
        // The button is locked while the request is under way, so a second click cannot send the
        // invitation twice. It is released after the failure, as checked below, so the user can
        // try again.
        QVERIFY(!send->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        QCOMPARE(alertText(openAlert(), "apptAlertMessage"), QStringLiteral("Could not send the invitation"));
        QCOMPARE(alertText(openAlert(), "apptAlertDetail"), detail);
        QVERIFY(send->isEnabled());
        QCOMPARE(toasts, 0);
    }

    void slowAnswerAfterThePopoverIsGone()
    {
        QVERIFY(override(standIn, "POST", "/api/appointments/501/invite", 200, J("{'sent': [1]}"), 1, 600));
        // Created before the click so that it sees the reply finish on the shared network manager.
        // The popover, the usual witness, will be gone by then.
        KTFinishedReplies finished(KTHttp::networkManager());
        const QVariantMap recipient{{"rid", 31}, {"contact_email", "ann@example.com"}};
        ApptDetailPopoverController *popover = detail(appointmentWith({{"recipients", QVariantList{recipient}}}));
        int calls = 0;
        popover->onToast = [&](const QString &) { ++calls; };
        QTest::mouseClick(button(popover, "Send invitation"), Qt::LeftButton);
        // The request is still on its way at this point. Its answer must find out that the popover
        // no longer exists and do nothing.
        delete popover; // the screen opened another popover meanwhile
        QTRY_VERIFY_WITH_TIMEOUT(requestLines(standIn).filter("/invite").size() == 1, kWait);
        // Without this wait the two checks below would hold merely because the answer had not come
        // yet.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count("/invite"), 1, kWait); // the answer has come
        QCOMPARE(calls, 0);
        QVERIFY(!openAlert());
    }

    void history()
    {
        const QVariantList recipients{
            QVariantMap{{"rid", 31}, {"contact_name", "X"}, {"contact_email", "x@x.test"}},
            QVariantMap{{"rid", 32}, {"contact_name", "Bo"}}};
        // The log entries differ in one thing each: a recipient id as text, an unknown recipient,
        // a time that is no text, an unknown kind and status, and an entry of appointment 502,
        // which must not appear in the history of 501.
        seedAppointment({{"recipients", recipients},
                         {"next_notify", QVariantMap{{"kind", "REMINDER"}, {"due_at", "2026-03-05T13:00:00Z"}}}},
                        QJsonObject{{"messageLog",
                                     J("[{'appointment_id': 501, 'recipient_id': 31, 'kind': 'REMINDER', 'status': 'SENT',"
                                       "  'channel': 'EMAIL', 'created_at': '2026-03-05T14:30:00Z'},"
                                       " {'appointment_id': 501, 'recipient_id': '32', 'kind': 'REPLY', 'status': 'RECEIVE',"
                                       "  'channel': 'TEXT', 'skip_reason': 'no_phone', 'sent_at': '2026-03-05T15:00:00Z'},"
                                       " {'appointment_id': 501, 'recipient_id': 99, 'kind': 'INVITE', 'status': 'SKIPPED',"
                                       "  'skip_reason': 'no_email'},"
                                       " {'appointment_id': 501, 'kind': 'SURVEY', 'status': 'BOUNCED', 'error': 'Mailbox full',"
                                       "  'created_at': 5},"
                                       " {'appointment_id': 502, 'kind': 'REMINDER', 'status': 'SENT'}]")}});
        // next_notify is there because it brings up the strip with the History button. The
        // recipients provide the names: the log itself holds only their ids.
        ApptDetailPopoverController *popover = detail(appointmentWith(
            {{"recipients", recipients}, {"next_notify", QVariantMap{{"kind", "REMINDER"}, {"due_at", "2026-03-05T13:00:00Z"}}}}));
        popover->userTimeZone = QStringLiteral("UTC");
        QPushButton *historyButton = button(popover, "History");
        QTest::mouseClick(historyButton, Qt::LeftButton);
        QVERIFY(!historyButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        QVERIFY(historyButton->isEnabled());
        auto *text = openAlert()->findChild<QPlainTextEdit *>("historyText");
        QVERIFY(text);
        QVERIFY(text->isReadOnly());
        // sent_at gives the time where present, as in the second line, and created_at where it is
        // not, as in the first. Line two also has a skip reason, but that is shown only for
        // skipped messages. Recipient 99 has no name to show, and the number 5 is no usable time,
        // so that line ends without brackets.
        QCOMPARE(text->toPlainText().split('\n'),
                 (QStringList{"reminder \u2192 X by email \u00B7 sent  [Mar 5 2:30pm]",
                              "reply from \u2192 Bo by text \u00B7 received  [Mar 5 3:00pm]",
                              "invitation \u2192  \u00B7 skipped (no email)",
                              "survey \u2192  \u00B7 bounced \u2014 Mailbox full"}));
        // The first alert has to go before the next step; otherwise the wait below would end at
        // once with the old dialog.
        closeAlerts();

        // Nothing in the log: a short message instead of the box.
        QVERIFY(override(standIn, "GET", "/api/appointments/501/recipients", 200, J("{'recipients': []}"), 1));
        // The same popover and button are used again, which works only because the button was
        // enabled when the first answer came.
        QTest::mouseClick(historyButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        QCOMPARE(alertText(openAlert(), "apptAlertDetail"), QStringLiteral("Nothing sent yet."));
        QVERIFY(!openAlert()->findChild<QPlainTextEdit *>());
        closeAlerts();
        // Waits until the dialog is really gone, so that the alert found in the failure step is a
        // new one.
        QTRY_VERIFY(!openAlert());

        // A failure re-enables the button and says so.
        QVERIFY(override(standIn, "GET", "/api/appointments/501/recipients", 503, J("{'error': 'Busy'}"), 1));
        QTest::mouseClick(historyButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        QCOMPARE(alertText(openAlert(), "apptAlertMessage"), QStringLiteral("Could not load the history"));
        QCOMPARE(alertText(openAlert(), "apptAlertDetail"), QStringLiteral("Busy"));
    }

    void reminderLines()
    {
        ApptDetailPopoverController popover;
        popover.appointment = appointmentWith();
        // Builds a recipient with just the two fields that matter. It refers to the popover and
        // not to a copy of the appointment, so the checks at the end can exchange the appointment
        // and call it again.
        const auto line = [&](const QString &channel, const QString &skip) {
            ApptRecipient r;
            r.channel_next = channel;
            r.skip_reason = skip;
            return popover.reminderLine(r);
        };
        // No channel and an explained reason give "none" with the reason in words. Two lines
        // further down an unknown reason is shown exactly as the service wrote it.
        QCOMPARE(line("", "no_channel"), QStringLiteral("Reminder: none \u2014 no phone or email"));
        QCOMPARE(line("TEXT", ""), QStringLiteral("Reminder: text"));
        QCOMPARE(line("EMAIL", "odd_reason"), QStringLiteral("Reminder: email \u2014 odd_reason"));
        // These two reasons mean that no reminder is meant for the person at all, so the line
        // disappears even though a channel is named.
        QCOMPARE(line("TEXT", "staff"), QString());
        QCOMPARE(line("TEXT", "removed"), QString());
        QCOMPARE(popover.reminderLine(std::nullopt), QString());
        // The appointment can rule out reminders for everyone: here because it is over, and below
        // because its type has them switched off.
        popover.appointment = appointmentWith(M("{'status': 'COMPLETED'}"));
        QCOMPARE(line("TEXT", ""), QString());
        popover.appointment = appointmentWith(M("{'type_reminder_enabled': false}"));
        QCOMPARE(line("TEXT", ""), QString());
    }

    void calendarFile()
    {
        // Bytes the service chose, byte for byte (a NUL and a non-UTF-8 byte included).
        const QByteArray body("BEGIN:VCALENDAR\r\nX-TEST:\x01\xff\r\nEND:VCALENDAR\r\n");
        seedAppointment({});
        // fromLatin1 turns each byte into the character of the same number, so 0xFF becomes
        // U+00FF. As UTF-8 that is the two bytes C3 BF, which is why the file is later compared
        // with the toUtf8() form and not with body itself.
        QVERIFY(override(standIn, "GET", "/api/appointments/501/ics", 200, QJsonValue(QString::fromLatin1(body))));
        const QVariantMap recipient{{"rid", 31}, {"contact_email", "ann@example.com"}};
        // The recipient with an address is needed only because "Add to calendar" is missing
        // without one. The popover is returned so that the caller can look at its button while the
        // download is running.
        const auto download = [&] {
            ApptDetailPopoverController *popover = detail(appointmentWith({{"recipients", QVariantList{recipient}}}));
            QTest::mouseClick(button(popover, "Add to calendar"), Qt::LeftButton);
            return popover;
        };
        // Done: the file was handed to the desktop, or an alert says why not.
        const auto finished = [&] { return !recorder.opened.isEmpty() || openAlert(); };
        ApptDetailPopoverController *popover = download();
        QVERIFY(!button(popover, "Add to calendar")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(finished(), kWait);
        const QString path = calendarFolder() + QStringLiteral("/appointment-501.ics");
        // The whole list is compared, so the file must be opened once and nothing else with it.
        // The address is a local file and not the service's own.
        QCOMPARE(recorder.opened, QStringList{QUrl::fromLocalFile(path).toString()});
        QVERIFY(!popover->isVisible());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Line ends and the control character must survive: writing in text mode or trimming the
        // answer would show up here.
        QCOMPARE(file.readAll(), QString::fromLatin1(body).toUtf8());
        // The file holds a customer's data in a shared cache location, so only its owner may read
        // it, and the folder is closed to others as well.
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(calendarFolder()), 0700);

        // A link planted at the file's name is replaced, never written through.
        const QString victim = QDir::homePath() + QStringLiteral("/victim.txt");
        {
            // The inner block closes the file at its end, so its text is on disk before the
            // download runs.
            QFile v(victim);
            QVERIFY(v.open(QIODevice::WriteOnly));
            v.write("keep me");
        }
        // A link cannot be created under a name that exists, so the file of the first download has
        // to go first.
        QFile::remove(path);
        QVERIFY(QFile::link(victim, path));
        // The first download is still recorded, and finished() would be true at once without this.
        recorder.opened.clear();
        download();
        QTRY_VERIFY_WITH_TIMEOUT(finished(), kWait);
        QVERIFY(!recorder.opened.isEmpty());
        // The name must now be a file of its own. Together with the unchanged text read back
        // below, this shows that the link was replaced and not followed.
        QVERIFY(!QFileInfo(path).isSymLink());
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("keep me"));

        // A folder that is a link, or that another user owns, is never written into.
        QVERIFY(QDir(calendarFolder()).removeRecursively());
        const QString elsewhere = QDir::homePath() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, calendarFolder()));
        recorder.opened.clear();
        download();
        QTRY_VERIFY_WITH_TIMEOUT(finished(), kWait);
        QVERIFY(recorder.opened.isEmpty());
        QCOMPARE(alertText(openAlert(), "apptAlertMessage"), QStringLiteral("Could not download the calendar file"));
        QVERIFY(QDir(elsewhere).entryList(QDir::Files).isEmpty());
        closeAlerts();
        // Removes the link itself, not the folder it points to.
        QFile::remove(calendarFolder());
        // Only root may give a folder away, so this part is skipped for an ordinary user. Any
        // owner other than the test's own would do.
        if (::geteuid() == 0) {
            QVERIFY(QDir().mkpath(calendarFolder()));
            QVERIFY(::chown(QFile::encodeName(calendarFolder()).constData(), 65534, 65534) == 0);
            recorder.opened.clear();
            download();
            QTRY_VERIFY_WITH_TIMEOUT(finished(), kWait);
            QVERIFY(recorder.opened.isEmpty());
            QVERIFY(alertText(openAlert(), "apptAlertDetail").contains("belongs to another user"));
            QVERIFY(QDir(calendarFolder()).entryList(QDir::Files).isEmpty());
            closeAlerts();
            // The folder still belongs to another user here; if it were left, the later test that
            // expects a successful download would be refused too.
            QVERIFY(QDir(calendarFolder()).removeRecursively());
        }
    }

    void calendarFileFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("detail");
        QTest::newRow("empty body") << "empty" << "The calendar file was empty.";
        QTest::newRow("error status") << "404" << "The calendar file couldn't be downloaded (HTTP 404).";
        // "ok" is no message but a marker for the row that must succeed. With the primary server
        // down the file has to come from the secondary one, and the user must notice nothing.
        QTest::newRow("primary down: secondary serves") << "primary-down" << "ok";
    }
    void calendarFileFaults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, detail);
        seedAppointment({});
        if (fault == QLatin1String("empty"))
            QVERIFY(override(standIn, "GET", "/api/appointments/501/ics", 200, QJsonValue("")));
        else if (fault == QLatin1String("404"))
            QVERIFY(override(standIn, "GET", "/api/appointments/501/ics", 404, J("{'error': 'gone'}")));
        else
            QVERIFY(setFault(standIn, "primary", "down"));
        const QVariantMap recipient{{"rid", 31}, {"contact_email", "ann@example.com"}};
        ApptDetailPopoverController *popover = this->detail(appointmentWith({{"recipients", QVariantList{recipient}}}));
        QPushButton *add = button(popover, "Add to calendar");
        QTest::mouseClick(add, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.opened.isEmpty() || openAlert(), kWait);
        // The button is released after success as well as after failure, although the popover is
        // closed on success, because the same popover can be opened again.
        QVERIFY(add->isEnabled());
        if (detail == QLatin1String("ok")) {
            QFile file(calendarFolder() + QStringLiteral("/appointment-501.ics"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().startsWith("BEGIN:VCALENDAR"));
            return;
        }
        QVERIFY(recorder.opened.isEmpty());
        QCOMPARE(alertText(openAlert(), "apptAlertMessage"), QStringLiteral("Could not download the calendar file"));
        QCOMPARE(alertText(openAlert(), "apptAlertDetail"), detail);
    }

    // ---- service addresses ----

    void onlyWebAddressesOpen_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://calendar.example.com/event?id=1" << true;
        QTest::newRow("http") << "http://calendar.example.com/e" << true;
        QTest::newRow("HTTPS upper case") << "HTTPS://calendar.example.com/e" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("smb") << "smb://10.0.0.1/share/x.desktop" << false;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
        QTest::newRow("ssh") << "ssh://host.example.com" << false;
        QTest::newRow("ftp") << "ftp://files.example.com/x" << false;
        QTest::newRow("https without host") << "https:///etc/passwd" << false;
        QTest::newRow("relative") << "calendar/event/1" << false;
    }
    void onlyWebAddressesOpen()
    {
        QFETCH(QString, address);
        QFETCH(bool, opens);
        // The recorder is not cleared between the three popovers, so the count grows with each of
        // them: 1, 2, 3 for an allowed address and 0 throughout for a refused one.
        const int expected = opens ? 1 : 0;
        // The detail popover's "Open" of an imported appointment.
        ApptDetailPopoverController *popover =
            detail(appointmentWith({{"imported_from", "feed"}, {"imported_web_url", address}}));
        // The button is offered even for an address that will not be opened. The decision falls on
        // the click, and the popover closes in both cases.
        QTest::mouseClick(button(popover, "Open"), Qt::LeftButton);
        QVERIFY(!popover->isVisible());
        QCOMPARE(recorder.opened.size(), expected);
        // The external event's "Open in …".
        auto *feed = new ApptFeedPopoverController(screen);
        feed->feedEvent = ApptException::fromMap(M("{'kind': 'FEED', 'provider': 'GOOGLE', 'label': 'Lunch'}"));
        // Set directly on the event, so the address reaches the popover exactly as written in the
        // row.
        feed->feedEvent.web_url = address;
        feed->popup(screen, QRect(0, 0, 10, 10));
        QTest::mouseClick(button(feed, "Open in Google Calendar"), Qt::LeftButton);
        QVERIFY(!feed->isVisible());
        QCOMPARE(recorder.opened.size(), 2 * expected);
        // The shadow appointment's "Manage my response".
        auto *shadow = new ApptShadowPopoverController(screen);
        shadow->appointment = appointmentWith({{"shadow", true}, {"manage_url", address}});
        shadow->popup(screen, QRect(0, 0, 10, 10));
        QTest::mouseClick(button(shadow, "Manage my response"), Qt::LeftButton);
        QVERIFY(!shadow->isVisible());
        QCOMPARE(recorder.opened.size(), 3 * expected);
        if (opens)
            QCOMPARE(QUrl(recorder.opened.first()).host(), QStringLiteral("calendar.example.com"));
    }

    // ---- booking-window popover ----

    void describeWindow_data()
    {
        QTest::addColumn<QStringList>("fields"); // days, start, end, date start, date end
        QTest::addColumn<QStringList>("words"); // days, times, dates
        // Day numbers run from 0 for Sunday to 6 for Saturday, so 1 to 5 are the weekdays. The end
        // date 9999-12-31 stands for no end and is worded as "ongoing", just like the empty end
        // further down.
        QTest::newRow("weekdays, times, ongoing")
            << QStringList{"1,2,3,4,5", "09:00:00", "17:30:00", "2026-03-03", "9999-12-31"}
            << QStringList{"Mon, Tue, Wed, Thu, Fri", "9am\u20135:30pm", "from Mar 3, 2026, ongoing"};
        // The days are listed as given, neither sorted nor made unique. Equal start and end dates
        // shrink to one date instead of a range.
        QTest::newRow("order and repeats kept") << QStringList{"5,1,5", "", "", "2026-03-03", "2026-03-03"}
                                                << QStringList{"Fri, Mon, Fri", "any time during hours", "Mar 3, 2026"};
        // 7 is no day. When no valid day is left the window counts as open every day, the same as
        // with an empty list.
        QTest::newRow("out of range only") << QStringList{"7", "09:00", "5:00", "2026-03-03", "2026-04-01"}
                                           << QStringList{"every day", "any time during hours",
                                                          "Mar 3, 2026 \u2013 Apr 1, 2026"};
        QTest::newRow("empty days, empty end") << QStringList{"", "08:15", "12:00", "2026-03-03", ""}
                                               << QStringList{"every day", "8:15am\u201312pm", "from Mar 3, 2026, ongoing"};
        // Blanks around a number are ignored, and "x" and the empty part are dropped, leaving 0
        // and 6. Dates that can't be read are shown as they came, so the user still sees
        // something.
        QTest::newRow("blanks and junk") << QStringList{" 0 , x,,6", "", "", "soon", "2026-13-45"}
                                         << QStringList{"Sun, Sat", "any time during hours", "soon \u2013 2026-13-45"};
    }
    void describeWindow()
    {
        QFETCH(QStringList, fields);
        QFETCH(QStringList, words);
        // The function needs no popover and returns its three texts under the keys days, times and
        // dates, which are compared in this order.
        const QVariantMap d =
            ApptBookingPopoverController::describeWindow(fields[0], fields[1], fields[2], fields[3], fields[4]);
        QCOMPARE((QStringList{d["days"].toString(), d["times"].toString(), d["dates"].toString()}), words);
    }

    void typesText()
    {
        // Without a cached boot bundle only the names count.
        QCOMPARE(ApptBookingPopoverController::typesText({}, {1, 2}), QStringLiteral("any type"));
        // Type 2 has an empty name on purpose, and no type 9 exists; both must drop out of the
        // text below.
        QVERIFY(seedStore(standIn, QJsonObject{{"appt_types", J("[{'rid': 1, 'name': 'Consult'}, {'rid': 2, 'name': ''},"
                                                                "{'rid': 3, 'name': 'Follow-up'}]")}}));
        bool loaded = false;
        // typesText() looks up names in the boot data kept by the manager, so the data has to be
        // loaded before the checks that use ids. The check above, which expects no names, has to
        // stay ahead of this call.
        AppointmentManager::instance()->fetchBoot(nullptr, [&](auto, auto) { loaded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, kWait);
        // Names given directly win over ids and keep their order; type 1 is not added to them.
        QCOMPARE(ApptBookingPopoverController::typesText({"B", "A"}, {1}), QStringLiteral("B, A"));
        QCOMPARE(ApptBookingPopoverController::typesText({}, {}), QStringLiteral("any type"));
        // The result does not follow the order of the ids: 3 was asked for first, but Consult,
        // which is type 1, comes first.
        QCOMPARE(ApptBookingPopoverController::typesText({}, {3, 1, 2, 9}), QStringLiteral("Consult, Follow-up"));
        // With ids that lead to no name at all the text falls back to "any type", the same as for
        // an empty list.
        QCOMPARE(ApptBookingPopoverController::typesText({}, {2, 9}), QStringLiteral("any type"));
    }

    void bookingActions_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<bool>("hasRid");
        QTest::addColumn<QStringList>("buttons");
        // Two conditions decide: a link with an address gives Copy and Share, while Edit and
        // Remove need both the right to edit and a stored window with a rid.
        QTest::newRow("everything") << "https://book.test/x" << true << true
                                    << QStringList{"Copy link", "Share\u2026", "Edit", "Remove"};
        QTest::newRow("no rid, admin") << "https://book.test/x" << true << false
                                       << QStringList{"Copy link", "Share\u2026"};
        QTest::newRow("cannot edit") << "" << false << true << QStringList{};
        QTest::newRow("edit only") << "" << true << true << QStringList{"Edit", "Remove"};
    }
    void bookingActions()
    {
        QFETCH(QString, url);
        QFETCH(bool, canEdit);
        QFETCH(bool, hasRid);
        QFETCH(QStringList, buttons);
        auto *popover = new ApptBookingPopoverController(screen);
        // The empty label brings up the standard heading, days 1 and 3 read "Mon, Wed", and a
        // capacity of 1 needs the singular "booking".
        popover->bookingWindow = ApptException::fromMap(
            M("{'kind': 'BOOKING', 'label': '', 'capacity': 1, 'days_of_week': '1,3', 'date_start': '2026-03-03'}"));
        if (hasRid)
            popover->bookingWindow.exception_rid = 77;
        popover->canEdit = canEdit;
        // In the row "edit only" a link object exists but its address is empty, which must count
        // as no link. In "cannot edit" there is no link object at all.
        if (!url.isEmpty() || canEdit) {
            popover->bookingLink = QSharedPointer<ApptBookingLink>::create();
            popover->bookingLink->url = url;
        }
        QStringList calls;
        QPointer<ApptBookingPopoverController> guard(popover);
        // Marks calls made while the popover is still open. Copying is expected to carry the mark
        // and sharing is not.
        const auto note = [&](const QString &what) { calls << what + (guard && guard->isVisible() ? " (open)" : ""); };
        popover->onCopyLink = [&](const auto &link) { note("copy " + link->url); };
        popover->onShare = [&](const ApptException &w) { note(QStringLiteral("share %1").arg(w.exception_rid.value_or(0))); };
        popover->onEdit = [&](const ApptException &w) { note(QStringLiteral("edit %1").arg(w.exception_rid.value_or(0))); };
        popover->onRemove = [&](const ApptException &w) { note(QStringLiteral("remove %1").arg(w.exception_rid.value_or(0))); };
        popover->popup(screen, QRect(0, 0, 10, 10));
        const QStringList seen = shown(popover);
        QVERIFY(seen.contains("Open for booking"));
        QVERIFY(seen.contains("Mon, Wed \u00B7 any time during hours"));
        QVERIFY(seen.contains("Up to 1 online booking in this window each day"));
        QVERIFY(seen.contains("Types: any type"));
        QStringList offered;
        // Hidden buttons would be collected as well, so the comparison proves that buttons which
        // are not offered are not created at all. It also fixes their order.
        for (QPushButton *b : popover->findChildren<QPushButton *>())
            offered << b->text();
        QCOMPARE(offered, buttons);
        QCOMPARE(seen.contains("#actionRow"), !buttons.isEmpty());
        if (buttons.contains("Copy link")) {
            QTest::mouseClick(button(popover, "Copy link"), Qt::LeftButton);
            QTest::mouseClick(button(popover, "Share\u2026"), Qt::LeftButton);
            // Share works for a window without a rid too; value_or(0) turns the missing rid into
            // the 0 expected here.
            QCOMPARE(calls, (QStringList{"copy " + url + " (open)", hasRid ? "share 77" : "share 0"}));
            QVERIFY(!popover->isVisible());
        }
        if (buttons.contains("Edit")) {
            // Share has closed the popover in the first row, so it is opened again. The same
            // object must still have working buttons.
            popover->popup(screen, QRect(0, 0, 10, 10));
            QTest::mouseClick(button(popover, "Remove"), Qt::LeftButton);
            QCOMPARE(calls.last(), QStringLiteral("remove 77"));
        }
    }

    // A capacity of 0 means no limit to report, so the line is left out. The label given here also
    // takes the place of the standard heading.
    void bookingCapacityLine()
    {
        for (const auto &[capacity, line] : QList<std::pair<int, QString>>{
                 {3, "Up to 3 online bookings in this window each day"}, {0, ""}}) {
            auto *popover = new ApptBookingPopoverController(screen);
            popover->bookingWindow = ApptException::fromMap(
                {{"kind", "BOOKING"}, {"capacity", capacity}, {"label", "Saturday clinic"}});
            popover->popup(screen, QRect(0, 0, 10, 10));
            QCOMPARE(popover->findChild<ApptLabel *>("capacity") ? popover->findChild<ApptLabel *>("capacity")->text()
                                                                  : QString(),
                     line);
            QVERIFY(shown(popover).contains("Saturday clinic"));
        }
    }

    // ---- shadow popover ----

    void shadowContent_data()
    {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<qint64>("me");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // The appointment does have the title "Checkup", but a shadow shows only display_title and
        // otherwise says "Meeting". The place of the missing schedule name is taken by "another
        // schedule".
        QTest::newRow("bare") << M("{'created_by_rid': 4}") << qint64(9)
                              << QStringList{"Meeting", "On another schedule", "Thursday, March 5, 2026",
                                             "10am \u2013 10:30am Eastern"}
                              << QStringList{"#personRow", "#meetingRow", "#responseRow", "#actionRow"};
        // The user both created the appointment and attends it. Being the creator comes first, so
        // the whole appointment can be cancelled and "Remove me" is not offered as well.
        QTest::newRow("creator listed as me")
            << M("{'created_by_rid': 9, 'home_resource_name': 'Dr. Ng', 'display_title': 'Board review',"
                 " 'people': [{'name': 'Ann', 'is_me': true}]}")
            << qint64(9)
            << QStringList{"[Cancel appointment]", "Board review", "On Dr. Ng",
                           "tip:This appointment lives on Dr. Ng\u2019s schedule; you are attending"}
            << QStringList{"[Remove me]"};
        QTest::newRow("attending") << M("{'created_by_rid': 4, 'people': [{'name': '', 'is_me': true}]}") << qint64(9)
                                   << QStringList{"[Remove me]", "(no name) (you)"}
                                   << QStringList{"[Cancel appointment]"};
        // Both rids are 0, which means unknown and not equal. A plain comparison would let a user
        // without a rid cancel somebody else's appointment.
        QTest::newRow("no user rid is never the creator")
            << M("{'created_by_rid': 0}") << qint64(0) << QStringList{} << QStringList{"#actionRow"};
        QTest::newRow("meeting without link")
            << M("{'video_enabled': true, 'video_room_code': 'R1', 'video_code_display': '123'}") << qint64(0)
            << QStringList{"\u25B6 Video meeting \u00B7 123", "[Join]", "[Copy code]"} << QStringList{"[Copy link]"};
    }
    void shadowContent()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(qint64, me);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        changes.insert("shadow", true);
        auto *popover = new ApptShadowPopoverController(screen);
        popover->appointment = appointmentWith(changes);
        popover->myUserRid = me;
        popover->popup(screen, QRect(0, 0, 10, 10));
        const QStringList seen = shown(popover);
        for (const QString &p : present)
            QVERIFY2(seen.contains(p), qPrintable(QStringLiteral("missing \"%1\" in %2").arg(p, seen.join(" | "))));
        for (const QString &a : absent)
            QVERIFY2(!seen.contains(a), qPrintable(a));
        auto *schedule = popover->findChild<ApptLabel *>("schedule");
        // The schedule name sits at the right of its row and must not run past 312, whatever its
        // length.
        QVERIFY(schedule->x() + schedule->width() <= 312);
    }

    // Service text in tool tips reads as it is, never as markup.
    void toolTipsArePlain()
    {
        auto *shadow = new ApptShadowPopoverController(screen);
        shadow->appointment = appointmentWith(M("{'shadow': true, 'home_resource_name': '<b>Dr</b> Ng'}"));
        shadow->popup(screen, QRect(0, 0, 10, 10));
        const QString tip = shadow->findChild<ApptLabel *>("schedule")->toolTip();
        // Qt shows a tool tip as rich text when it looks like markup, so service text has to be
        // escaped first. The next line makes sure that this has really happened and that both
        // sides are not merely equally unescaped.
        QCOMPARE(tip, KTPlainText::toolTip("This appointment lives on <b>Dr</b> Ng\u2019s schedule; you are attending"));
        QVERIFY(tip.contains("&lt;b&gt;"));
        ApptDetailPopoverController *popover = detail(appointmentWith(M(
            "{'recipients': [{'rid': 4, 'contact_email': 'ann@example.com', 'channel_next': 'TEXT',"
            " 'skip_reason': '<img src=x>'}]}")));
        // The same rule for the detail popover: an unknown skip reason is shown as the service
        // sent it, so it can carry markup into the tool tip.
        auto *name = popover->findChild<QWidget *>("personRow")->findChild<ApptLabel *>("name");
        QCOMPARE(name->toolTip(), KTPlainText::toolTip("Reminder: text \u2014 <img src=x>"));
    }

    void shadowGlyphs_data()
    {
        QTest::addColumn<QVariantMap>("person");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QString>("tip");
        // The order of precedence matches that of statusRules_data(): a final confirmation, a
        // final reply, an open request, an open invitation. The tool tips are shorter here and
        // show no dates.
        QTest::newRow("can't over accepted") << M("{'confirm_status': 'DECLINED', 'rsvp_status': 'ACCEPTED'}") << "\u2717"
                                             << "Can\u2019t make it";
        QTest::newRow("confirmed") << M("{'confirm_status': 'CONFIRMED', 'rsvp_status': 'DECLINED'}") << "\u2713"
                                   << "Confirmed";
        QTest::newRow("declined") << M("{'rsvp_status': 'DECLINED', 'confirm_status': 'PENDING'}") << "\u2717"
                                  << "Declined";
        QTest::newRow("asked") << M("{'confirm_status': 'PENDING', 'rsvp_status': 'PENDING'}") << "\u25CB"
                               << "Asked to confirm \u2014 no reply";
        QTest::newRow("invited") << M("{'rsvp_status': 'PENDING'}") << "\u25CB" << "Invited \u2014 no reply";
        // Status words are compared with their exact case, so "accepted" is unknown and gives
        // neither a mark nor a tool tip.
        QTest::newRow("nothing") << M("{'rsvp_status': 'accepted'}") << "" << "";
    }
    void shadowGlyphs()
    {
        QFETCH(QVariantMap, person);
        QFETCH(QString, glyph);
        QFETCH(QString, tip);
        person.insert("name", "Bo");
        person.insert("kind", "STAFF");
        auto *popover = new ApptShadowPopoverController(screen);
        popover->appointment = appointmentWith({{"shadow", true}, {"people", QVariantList{person}}});
        popover->popup(screen, QRect(0, 0, 10, 10));
        auto *row = popover->findChild<QWidget *>("personRow");
        QCOMPARE(row->findChild<ApptLabel *>("mark")->text(), glyph);
        QCOMPARE(row->findChild<ApptLabel *>("mark")->toolTip(), tip);
        QCOMPARE(row->findChild<ApptLabel *>("name")->text(), QStringLiteral("Bo (staff)"));
    }

    void shadowActions()
    {
        // created_by_rid equals the myUserRid set below, which gives the Cancel button, and the
        // meeting has both a code and a link, so both copy buttons exist.
        auto a = appointmentWith(M("{'shadow': true, 'created_by_rid': 9, 'video_enabled': true, 'video_room_code': 'R1',"
                                   " 'video_code_display': '123-9', 'video_link': 'https://m.test/R1'}"));
        QStringList calls;
        // Makes a new popover for each round, because Join deletes the one it was clicked in and
        // the old pointer must not be used afterwards.
        auto make = [&] {
            auto *popover = new ApptShadowPopoverController(screen);
            popover->appointment = a;
            popover->myUserRid = 9;
            QPointer<ApptShadowPopoverController> guard(popover);
            // Holds the guard by value, so each popover's callbacks look at their own popover,
            // while all of them write into the one shared list.
            const auto note = [&calls, guard](const QString &t) {
                calls << t + (guard && guard->isVisible() ? " (open)" : "");
            };
            popover->onToast = note;
            popover->onJoin = [note, guard](const QString &code) {
                note("join " + code);
                // As in closeThenCall(), the popover has to survive being deleted by its own
                // callback.
                delete guard.data();
            };
            popover->onCancel = [note](const auto &x) { note(QStringLiteral("cancel %1").arg(x->rid)); };
            popover->popup(screen, QRect(0, 0, 10, 10));
            return popover;
        };
        auto *popover = make();
        QTest::mouseClick(button(popover, "Copy code"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("123-9"));
        QTest::mouseClick(button(popover, "Copy link"), Qt::LeftButton);
        QTest::mouseClick(button(popover, "Join"), Qt::LeftButton);
        popover = make();
        QTest::mouseClick(button(popover, "Cancel appointment"), Qt::LeftButton);
        // Copying leaves the popover open, while joining and cancelling close it before they call;
        // the " (open)" marks show which is which.
        QCOMPARE(calls, (QStringList{"Copied: 123-9 (open)", "Copied: https://m.test/R1 (open)", "join R1",
                                     "cancel 501"}));
    }

    // ---- external-event popover ----

    void feedContent_data()
    {
        QTest::addColumn<QVariantMap>("event");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // The event began on 5 March but was clicked in the column of 6 March, so the popover
        // names the clicked day. An informational event says that it takes no time from the
        // schedule.
        QTest::newRow("informational, all day")
            << M("{'kind': 'FEED', 'provider': 'OUTLOOK', 'informational': true, 'all_day': true, 'label': 'Offsite',"
                 " 'feed_name': 'Team', 'date_start': '2026-03-05'}")
            << "2026-03-06"
            << QStringList{"Outlook", "INFO", "Offsite", "Friday, March 6, 2026", "All day",
                           "From Team \u00B7 information only"}
            << QStringList{"#openRow"};
        // Each gap has its own substitute: no label gives "Busy", a missing end counts as midnight
        // and reads 12am, and without a column day the start date is used. "someday" is no date
        // and is shown as it is.
        QTest::newRow("busy, start only")
            << M("{'kind': 'FEED', 'provider': 'X', 'time_start': '09:30', 'date_start': 'someday',"
                 " 'web_url': 'https://c.test/e'}")
            << ""
            << QStringList{"External calendar", "Busy", "someday", "9:30am \u2013 12am",
                           "From an external calendar \u00B7 reserves this schedule", "[Open in External calendar]"}
            << QStringList{"#info"};
        // Two empty times mean the whole day, even though the event does not carry the all_day
        // mark.
        QTest::newRow("neither time") << M("{'kind': 'FEED', 'time_start': '', 'time_end': ''}") << ""
                                      << QStringList{"All day"} << QStringList{};
    }
    void feedContent()
    {
        QFETCH(QVariantMap, event);
        QFETCH(QString, day);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        auto *popover = new ApptFeedPopoverController(screen);
        popover->feedEvent = ApptException::fromMap(event);
        popover->dayDate = day;
        popover->popup(screen, QRect(0, 0, 10, 10));
        const QStringList seen = shown(popover);
        for (const QString &p : present)
            QVERIFY2(seen.contains(p), qPrintable(QStringLiteral("missing \"%1\" in %2").arg(p, seen.join(" | "))));
        for (const QString &a : absent)
            QVERIFY2(!seen.contains(a), qPrintable(a));
        QVERIFY(requestLines(standIn).filter("/api/feed-events").isEmpty()); // no event_rid, no request
    }

    // The screen opens the popover for a clicked overlay with the column's day, one at a time.
    void screenOpensFeedPopover()
    {
        auto *view = new AppointmentsViewController(screen);
        view->resize(800, 600);
        view->show();
        auto column = QSharedPointer<ApptGridColumn>::create();
        column->date = QStringLiteral("2026-03-06");
        // Starts a day before the column's date, so the check on dayDate can tell whether the
        // column or the event was used.
        const ApptException event =
            ApptException::fromMap(M("{'kind': 'FEED', 'label': 'Offsite', 'date_start': '2026-03-05', 'all_day': true}"));
        // Set by the screen when it builds its grid. The test calls it directly, which stands for
        // a click on the overlay without needing its position.
        QVERIFY(view->dayGrid->onFeedEventClicked);
        view->dayGrid->onFeedEventClicked(event, column, QRect(10, 10, 100, 40));
        // A QPointer, because the second click is expected to delete this popover; it turns null
        // when that happens.
        QPointer<ApptFeedPopoverController> first = view->findChild<ApptFeedPopoverController *>();
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->dayDate, QStringLiteral("2026-03-06"));
        QVERIFY(shown(first).contains("Friday, March 6, 2026"));
        QVERIFY(shown(first).contains("Offsite"));
        view->dayGrid->onFeedEventClicked(event, column, QRect(10, 10, 100, 40));
        // The old popover may be removed only once the event loop runs again, so the check waits
        // instead of looking at once.
        QTRY_VERIFY(!first);
        QCOMPARE(view->findChildren<ApptFeedPopoverController *>().size(), 1);
    }

    void feedDetails_data()
    {
        QTest::addColumn<QJsonValue>("served");
        QTest::addColumn<QString>("details");
        // Place and description are joined by a line break, and the markup in the description must
        // stay visible as text. The following rows leave out whatever is not a non-empty string:
        // the number 12, the empty text and null.
        QTest::newRow("both") << J("{'rid': 41, 'location': 'Room 4', 'description': 'Bring <i>slides</i>'}")
                              << "Room 4\nBring <i>slides</i>";
        QTest::newRow("only strings count") << J("{'rid': 41, 'location': 12, 'description': 'Agenda'}") << "Agenda";
        QTest::newRow("nothing usable") << J("{'rid': 41, 'location': '', 'description': null}") << "";
    }
    void feedDetails()
    {
        QFETCH(QJsonValue, served);
        QFETCH(QString, details);
        QVERIFY(seedStore(standIn, QJsonObject{{"feedEvents", QJsonArray{served}}}));
        auto *popover = new ApptFeedPopoverController(screen);
        // event_rid is what makes the popover ask the service for details; it has to equal the rid
        // in the seeded store.
        popover->feedEvent = ApptException::fromMap(M("{'kind': 'FEED', 'event_rid': 41, 'label': 'Review'}"));
        popover->userTimeZone = QStringLiteral("America/Chicago");
        popover->popup(screen, QRect(0, 0, 10, 10));
        QTRY_VERIFY_WITH_TIMEOUT(!requestLines(standIn).filter("GET /api/feed-events/41").isEmpty(), kWait);
        auto *label = popover->findChild<ApptLabel *>("details");
        if (details.isEmpty()) {
            // Nothing visible can be awaited when the details are to stay hidden, so the answer
            // gets a short time to arrive before the check.
            QTest::qWait(300);
            QVERIFY(!label->isVisibleTo(popover));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisibleTo(popover), kWait);
        QCOMPARE(label->text(), details);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // A long description must not stretch the popover, so the height of the text is limited.
        QVERIFY(label->height() <= 68);
    }

};

// The zone is set before QApplication exists, so nothing can have read the computer's real zone
// yet. Setting it later could leave some times in the old zone. The value of qExec becomes the
// exit code, and it is 0 only when all tests have passed.
int main(int argc, char **argv)
{
    // Times are checked in UTC as the computer's own zone.
    qputenv("TZ", "UTC");
    QApplication app(argc, argv);
    tst_ApptPopovers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_apptpopovers.moc"
