// The appointments screen as the controller creates, wires and ends it: the shell and the real
// screen on the offscreen platform, the stand-in's account, contacts, chat, intelligence,
// real-time and appointment services, and a scripted SIP stack.
#include "AppDelegate.h"
#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "ChatViewController.h"
#include "KTCallbackScope.h"
#include "KTFinishedReplies.h"
#include "KTHttp.h"
#include "Contact.h"
#include "ContactManager.h"
#include "KTAppScriptedPhone.h"
#include "KTLogCapture.h"
#include "KTNavRailView.h"
#include "KTNotificationCenter.h"
#include "KTNumberSummaryViewController.h"
#include "KTSettings.h"
#include "KTSettingsViewController.h"
#include "KTShellWindowController.h"
#include "KTSocketIOClient.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QScreen>

namespace {
// Ten bare digits, in the form the seeded contact and chat participant carry. The tests pass it to
// the screen's requests as it stands, or spaced and punctuated to check that formatting makes no
// difference.
const QString kNumber = QStringLiteral("5550100199");
// The same number as the note editor's label must print it: 5550100199 becomes (555) 010-0199.
const QString kShown = QStringLiteral("(555) 010-0199");
const QString kConversation = QStringLiteral("C-555");
constexpr int kApptPort = 4557;
constexpr int kContactsPort = 4607;
constexpr int kChatPort = 3003;
constexpr int kWait = 20000;

QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// Gives the first visible top-level dialog with exactly this title, or null. Null is an ordinary
// answer here, which lets QTRY_VERIFY poll the function until the dialog appears.
QDialog *visibleDialog(const QString &title)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *d = qobject_cast<QDialog *>(w);
        if (d && d->isVisible() && d->windowTitle() == title)
            return d;
    }
    return nullptr;
}

// An account's appointment store: one calendar of its own, named after the account.
QJsonObject apptStore(const QString &calendarName)
{
    // Calendar 10 and resource 1 name each other, and user_rid 1 is the same id as the resource.
    // Two accounts' stores differ in nothing but the calendar's name, so that name tells a test
    // whose data a screen holds.
    return QJsonObject{
        {"auth", QJsonObject{{"user_rid", 1}, {"timezone", "UTC"}}},
        {"calendars", QJsonArray{QJsonObject{{"rid", 10}, {"name", calendarName}, {"active", true}, {"kind", "MINE"},
                                             {"resource_ids", QJsonArray{1}}}}},
        {"resources", QJsonArray{QJsonObject{{"rid", 1}, {"name", "Dr Lee"}, {"active", true},
                                             {"calendar_ids", QJsonArray{10}}, {"timezone", "UTC"}}}},
    };
}

// Sees every log line as it is written (before a KTLogCapture made later), while it lives.
class LogHook
{
public:
    // One object at a time: the hook and the earlier handler sit in statics shared by the class. A
    // second LogHook would replace the first one's hook and record this class's own handler as the
    // one to pass lines on to. Message handlers made later must be gone before this one is, which
    // reverse destruction of locals gives.
    explicit LogHook(std::function<void(const QString &)> hook)
    {
        current() = std::move(hook);
        previous() = qInstallMessageHandler(&LogHook::handler);
    }
    ~LogHook()
    {
        // The earlier handler goes back in place before the hook is emptied, so new log lines no
        // longer come through here when the function and what it captured go away.
        qInstallMessageHandler(previous());
        current() = nullptr;
    }

private:
    // Qt takes a plain function pointer as message handler, with no room for an object, so the
    // state has to be reachable from a static function.
    static std::function<void(const QString &)> &current()
    {
        static std::function<void(const QString &)> hook;
        return hook;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    // Runs the hook inside the logging call itself, so it sees the program's state at the moment
    // the line is written. The line is then passed on, which keeps normal output and earlier
    // handlers working.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (current())
            current()(message);
        if (previous())
            previous()(type, context, message);
    }
};

// Derives the uuid from the first name, so contacts with different names differ in both. A contact
// can have a mobile, listed numbers, or both; the lookup rows use each form.
Contact contact(const QString &first, const QString &mobile, const QStringList &numbers = {})
{
    Contact c;
    c.uuid = "K-" + first;
    c.firstname = first;
    c.mobile_phone = mobile;
    c.phone_numbers = numbers;
    return c;
}
} // namespace

class tst_AppAppointments : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;
    bool launched = false;

    // Null when there is no shell window yet, since qobject_cast passes null through.
    // signInRegistered() relies on that when it polls. The delegate itself must exist.
    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }
    // Looked up afresh on each call, so after an account change it gives the new screen and not
    // the discarded one. A test that wants to follow one particular screen keeps its own pointer.
    AppointmentsViewController *screen() const
    {
        return qobject_cast<AppointmentsViewController *>(delegate->screenForSurface("calendar"));
    }

    // The steps run in this order and stop at the first that fails: launch signed in, register the
    // phone, then wait for the shell to be visible. Tests need the visible shell because they read
    // its panes straight afterwards.
    bool signInRegistered(const QJsonObject &p = profile())
    {
        return KTAppScriptedPhone::launchSignedIn(standIn, delegate, p, launched) && phone.registerPhone()
            && QTest::qWaitFor([&] { return shell() && shell()->isVisible(); }, 20000);
    }
    static QJsonObject profile() { return KTAppTest::sipProfile(5060); }

    // Success means status 200; code starts at 0, so a call that sets no status counts as a
    // failure. The default account 7 is the one the usual sign-in uses, and the account change
    // test seeds 8 besides.
    bool seedAppointments(const QJsonObject &store, qint64 account = 7)
    {
        int code = 0;
        const QJsonObject body{{"account", account}, {"store", store}, {"replace", true}};
        standIn.control("POST", "/appointments/seed", QJsonDocument(body).toJson(QJsonDocument::Compact), &code);
        return code == 200;
    }
    // Files the contacts under uuid-7, the account the usual sign-in belongs to. Call it before
    // signing in when a test needs contacts other than those init() puts there.
    bool seedContacts(const QJsonArray &contacts)
    {
        return standIn.setState(QJsonObject{
            {"contacts", QJsonObject{{"accounts", QJsonObject{{"uuid-7", QJsonObject{{"contacts", contacts},
                                                                                     {"groups", QJsonArray{}}}}}}}}});
    }
    // Counts what the primary server received, with the query cut off before the path is compared
    // by its end. So /api/bundle/boot?x=1 counts for /bundle/boot, while
    // /contacts/search/mobile/like does not count for /contacts. Requests that went to the
    // secondary are left out.
    int requests(int port, const QString &method, const QString &pathEnd)
    {
        int n = 0;
        for (const QJsonValue &r : standIn.requests("primary", port))
            n += (r["method"].toString() == method && r["url"].toString().section('?', 0, 0).endsWith(pathEnd)) ? 1 : 0;
        return n;
    }
    int bootRequests() { return requests(kApptPort, "GET", "/bundle/boot"); }
    // Reads the server's event log, so it proves that the request arrived and not just that the
    // chat screen came up. The uuid must be an argument of its own; one nested inside an object
    // argument would not match.
    bool chatOpened(const QString &uuid)
    {
        const QJsonArray log = QJsonDocument::fromJson(
                                   standIn.control("GET", QStringLiteral("/realtime/log?port=%1&type=event").arg(kChatPort)))
                                   .array();
        for (const QJsonValue &e : log) {
            if (e["event"].toString() == QLatin1String("get_conversation") && e["args"].toArray().contains(QJsonValue(uuid)))
                return true;
        }
        return false;
    }
    // A reply without a count reads as 0, the same as an empty room, so the result can be polled
    // until the screen's socket has joined.
    int roomSize(qint64 account)
    {
        return QJsonDocument::fromJson(standIn.control("GET", QStringLiteral("/appointments/room?account=%1").arg(account)))
            .object()["count"]
            .toInt();
    }
    // "appt_changed" to every socket on the appointment port, whatever room it joined.
    void emitTasksChanged()
    {
        standIn.control("POST", "/realtime/emit",
                        QJsonDocument(QJsonObject{{"port", kApptPort},
                                                  {"event", "appt_changed"},
                                                  {"args", QJsonArray{QJsonObject{{"scope", "tasks"}}}}})
                            .toJson(QJsonDocument::Compact));
    }
    // The calendar in the primary pane, its boot bundle loaded.
    AppointmentsViewController *openCalendar()
    {
        // Waits for two things that are filled separately: the screen's own bundle and the
        // manager's cache. The cache can be full before a screen exists, so one does not imply the
        // other. Returns null on a missing screen or a timeout, and callers check that before they
        // use it.
        delegate->showShellSurface("calendar");
        AppointmentsViewController *s = screen();
        if (!s || !QTest::qWaitFor([&] { return s->bootBundle && AppointmentManager::instance()->cachedBoot(); }, kWait))
            return nullptr;
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(standIn, {"account", "contacts", "realtime", "appointments", "chat", "intelligence"}),
                 qPrintable(standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
        ContactManager::setTimeScale(0.1);
        KTSocketIOClient::setTimeScaleForTesting(0.1);
    }

    void init()
    {
        KTAppTest::signOutAndStopSIP();
        KTSocketIOClient::disconnectAll();
        phone.forgetStack();
        // The registry is shared by all delegates. A screen left in it would be handed to the next
        // test still holding the old bundle and connections to a delegate that is gone.
        for (const char *id : {"contacts", "voicemail", "chat", "callhistory", "intel", "settings", "phone", "calendar"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        QTest::qWait(20);
        // Everything seeded below must come after this reset, or it would be wiped again. Local
        // settings and the appointment manager's data are cleared too, as both survive from test
        // to test.
        QVERIFY(standIn.reset());
        standIn.control("DELETE", "/realtime/log");
        KTSettings::store()->clear();
        AppointmentManager::instance()->teardown();
        QVERIFY(seedAppointments(apptStore("Acme calendar")));
        // The outside number ties Ann to kNumber, which is how a request by number can end at
        // conversation C-555. The second participant, 55, is the user the chat key below signs in
        // as.
        const QJsonObject ann{{"user_id", 9}, {"contact_name", "Ann Lee"}, {"outside_number", kNumber}, {"is_read", true}};
        const QJsonObject me{{"user_id", 55}, {"is_read", true}};
        QVERIFY(standIn.setState(QJsonObject{
            {"chat",
             QJsonObject{{"keys", QJsonObject{{KTAppTest::kToken, QJsonObject{{"account", "acme"}, {"userId", 55}}}}},
                         {"accounts", QJsonObject{{"acme", QJsonObject{{"conversations",
                                                                          QJsonArray{QJsonObject{
                                                                              {"uuid", kConversation},
                                                                              {"open", true},
                                                                              {"participants", QJsonArray{ann, me}},
                                                                              {"messages", QJsonArray{}}}}}}}}}}}}));
        QVERIFY(seedContacts({QJsonObject{{"uuid", "K-1"}, {"firstname", "Ann"}, {"lastname", "Lee"},
                                          {"mobile_phone", kNumber}}}));
        // Made last, so that the delegate finds only the fresh settings and the seeded services.
        delegate = new AppDelegate;
        launched = false;
    }

    // QtTest runs this after a failed test as well. The delegate goes first and the manager is
    // torn down after it, so no live screen is left to ask for the bundle again.
    void cleanup()
    {
        KTAppScriptedPhone::tearDown(delegate);
        AppointmentManager::instance()->teardown();
    }

    // Two requests for the calendar make one screen with one set of connections, loaded by its
    // factory once; the rail shows that same screen again without a second load.
    void factoryMakesOneScreen()
    {
        QVERIFY(signInRegistered());
        AppointmentsViewController *first = openCalendar();
        QVERIFY(first);
        // The delegate's lookup and the registry must agree on one object; a screen made outside
        // the registry would show up here.
        QCOMPARE(KTSurfaceRegistry::instance()->controllerForSurface("calendar"), first);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("calendar"));
        QVERIFY(first->isVisible());
        QCOMPARE(first->bootBundle->calendars.size(), 1);
        QCOMPARE(bootRequests(), 1);

        delegate->showShellSurface("contacts");
        delegate->showShellSurface("calendar");
        Q_EMIT shell()->rail->didSelectSurface(QStringLiteral("calendar"), false);
        QCOMPARE(screen(), first);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("calendar"));
        // A second load would be sent asynchronously, so the count is read after a pause that
        // gives such a request time to arrive. Without the pause the check would pass too early.
        QTest::qWait(300);
        QCOMPARE(bootRequests(), 1);

        // One connection: one note request brings the intelligence screen up once.
        KTLogCapture log;
        // The signal is delivered directly and the log is read right after it. A factory that had
        // connected the screen twice would leave two lines here instead of one.
        Q_EMIT first->didRequestAddNoteForNumber(kNumber, "Ann Lee");
        QCOMPARE(log.lines.filter(QRegularExpression("^\\[Shell\\] showSurface intel ")).size(), 1);
        QTRY_VERIFY(visibleDialog("Add Note"));
        // visibleDialog() stops at the first match, so a duplicate editor has to be counted by
        // hand, after a moment in which a late second one could open.
        QTest::qWait(200);
        int editors = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            editors += (qobject_cast<QDialog *>(w) && w->isVisible() && w->windowTitle() == "Add Note") ? 1 : 0;
        QCOMPARE(editors, 1);
    }

    // Each request of the appointments screen ends where the controller's table says, seen as the
    // user sees it; the calendar is in front when the request comes.
    void requestsReachTheirTargets_data()
    {
        // The word selects the branch in the test body. A new row needs a branch of the same word
        // there, because a word that matches none runs the setup and checks nothing.
        QTest::addColumn<QString>("request");
        QTest::newRow("call") << "call";
        QTest::newRow("text: chat in front, not beside") << "text";
        QTest::newRow("contact: in front, not beside") << "contact";
        QTest::newRow("see all calls: summary beside") << "seeAll";
        QTest::newRow("add note") << "note";
        QTest::newRow("chat with a handle") << "handle";
        QTest::newRow("open a conversation") << "conversation";
        QTest::newRow("open a conversation by its number") << "conversationNumber";
        QTest::newRow("calendar settings") << "settings";
    }

    void requestsReachTheirTargets()
    {
        QFETCH(QString, request);
        QVERIFY(signInRegistered());
        AppointmentsViewController *s = openCalendar();
        QVERIFY(s);
        KTLogCapture log;
        // Baseline taken once the calendar is loaded, since signing in may load contacts itself.
        // The contact branch compares against it to show that opening a contact by number adds no
        // full list load.
        const int fullLoads = requests(kContactsPort, "GET", "/contacts");
        if (request == "call") {
            // The number is padded with blanks on purpose: it must still give exactly one call
            // whose remote info holds the ten digits.
            Q_EMIT s->didRequestCallToNumber(" " + kNumber + " ");
            QTRY_COMPARE(SIPManager::instance()->calls().size(), 1);
            QVERIFY(SIPManager::instance()->calls().first().remoteInfo.contains(kNumber));
        } else if (request == "text") {
            Q_EMIT s->didRequestTextToNumber(kNumber);
            QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("chat"));
            QCOMPARE(shell()->secondarySurfaceID(), QString());
            // The request carries a number but the log is searched for the uuid, so this passes
            // only if the number was resolved to the seeded conversation through Ann's outside
            // number.
            QTRY_VERIFY_WITH_TIMEOUT(chatOpened(kConversation), kWait);
        } else if (request == "contact") {
            Q_EMIT s->didRequestContactForNumber(kNumber);
            QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("contacts"));
            QCOMPARE(shell()->secondarySurfaceID(), QString());
            QTRY_COMPARE(requests(kContactsPort, "POST", "/contacts/search/mobile/like"), 1);
            // Time for an unwanted full load to reach the server before the count is compared.
            QTest::qWait(200);
            QCOMPARE(requests(kContactsPort, "GET", "/contacts"), fullLoads);
        } else if (request == "seeAll") {
            Q_EMIT s->didRequestSeeAllCallsForNumber(kNumber);
            // The calendar has to keep the primary pane; the summary is looked for among the
            // shell's children because it opens beside it.
            QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("calendar"));
            auto summaries = shell()->findChildren<KTNumberSummaryViewController *>();
            QCOMPARE(summaries.size(), 1);
            QVERIFY(summaries.first()->isVisible());
        } else if (request == "note") {
            Q_EMIT s->didRequestAddNoteForNumber(kNumber, "Ann Lee");
            QDialog *editor = nullptr;
            // The assignment inside the condition is repeated on each poll, so editor holds the
            // dialog that finally appeared.
            QTRY_VERIFY((editor = visibleDialog("Add Note")));
            QVERIFY2(labelTexts(editor).contains("Add Note for " + kShown), qPrintable(labelTexts(editor).join(" | ")));
            QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("intel"));
        } else if (request == "handle") {
            Q_EMIT s->didRequestChatWithHandle("zed");
            QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("chat"));
            QVERIFY(log.lines.contains("[ChatViewController] startConversationWithHandle: zed"));
        } else if (request == "conversation") {
            Q_EMIT s->didRequestOpenChatConversation(kConversation, QString());
            QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("chat"));
            QTRY_VERIFY_WITH_TIMEOUT(chatOpened(kConversation), kWait);
        } else if (request == "conversationNumber") {
            // The counterpart of the branch above: no uuid, just the number, and it must end at
            // the same conversation.
            Q_EMIT s->didRequestOpenChatConversation(QString(), kNumber);
            QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("chat"));
            QTRY_VERIFY_WITH_TIMEOUT(chatOpened(kConversation), kWait);
        } else if (request == "settings") {
            Q_EMIT s->didRequestCalendarSettings();
            auto *settings = qobject_cast<KTSettingsViewController *>(delegate->settingsViewController());
            QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("settings"));
            // The calendar section comes with the appointment settings; until then, General.
            QCOMPARE(settings->currentSectionID(),
                     settings->hasSection("calendar") ? QStringLiteral("calendar") : QStringLiteral("general"));
        }
    }

    // The contact of a number among the contacts a search gave.
    void contactForNumber_data()
    {
        // Expected is a first name, and an empty one means that no contact at all comes back.
        QTest::addColumn<QString>("number");
        QTest::addColumn<QList<Contact>>("contacts");
        QTest::addColumn<QString>("expected");
        // The digits are 15550100199 against Ann's 5550100199, which agree in their last ten. Bo's
        // number differs in the last digit, so being first in the list must not help him.
        QTest::newRow("country code, spaces, brackets and dashes; a mobile")
            << "+1 (555) 010-0199" << QList<Contact>{contact("Bo", "555 010 0198"), contact("Ann", "5550100199")}
            << "Ann";
        // Cy has an empty mobile and matches through the second of the listed numbers, so neither
        // the mobile nor the first entry may end the search.
        QTest::newRow("a listed number") << "555.010.0199"
                                         << QList<Contact>{contact("Bo", "5550100198"),
                                                           contact("Cy", "", {"1-555-010-0100", "+1 555 010 0199"})}
                                         << "Cy";
        QTest::newRow("several match: the first") << kNumber
                                                  << QList<Contact>{contact("Bo", "15550100199"), contact("Ann", kNumber)}
                                                  << "Bo";
        QTest::newRow("no match: the first result") << kNumber
                                                    << QList<Contact>{contact("Bo", "5550100198"), contact("Ann", "1")}
                                                    << "Bo";
        QTest::newRow("no result: nothing") << kNumber << QList<Contact>{} << "";
        // The digits 0100199 are also the end of Bo's number. Bo comes first, so a comparison by
        // ending would choose him; Ann is expected because her number is equal as a whole.
        QTest::newRow("ten digits or fewer: compared whole") << "010-0199"
                                                             << QList<Contact>{contact("Bo", "5550100199"),
                                                                               contact("Ann", "0100199")}
                                                             << "Ann";
        // 0199 ends both numbers but equals neither, so this is the no-match case and the first
        // contact is returned. Matching by ending would give the same name, so the row above is
        // the one that tells the two apart.
        QTest::newRow("short number is not a suffix match") << "0199"
                                                            << QList<Contact>{contact("Bo", "5550100199"),
                                                                              contact("Ann", "20199")}
                                                            << "Bo";
        // The number is written in Arabic-Indic fives. They count as digits, so Ann's brackets are
        // ignored, but they are not turned into ASCII: if they were, Bo's 555 would match first.
        QTest::newRow("other decimal digits") << QString::fromUtf8("\u0665\u0665\u0665")
                                              << QList<Contact>{contact("Bo", "555"),
                                                                contact("Ann", QString::fromUtf8("(\u0665\u0665\u0665)"))}
                                              << "Ann";
    }

    void contactForNumber()
    {
        QFETCH(QString, number);
        QFETCH(QList<Contact>, contacts);
        QFETCH(QString, expected);
        const QVariantMap map = AppDelegate::contactMapForNumber(number, contacts);
        QCOMPARE(map.value("firstname").toString(), expected);
        // A missing key also reads as an empty string, so the name alone cannot tell an empty map
        // from a contact without a first name. This line does.
        QCOMPARE(map.isEmpty(), expected.isEmpty());
    }

    // The hook the screen hands its contact tiles, against the contacts service: the contact
    // whose number matches, the first when none does, an empty map for no result or no service.
    void contactLookupHook()
    {
        // Bo's digits, 155501001990, contain 5550100199 in the middle but end in 5501001990. A
        // search by fragment can therefore return him ahead of Ann, and the comparison of the last
        // ten digits has to pass him over.
        QVERIFY(seedContacts({QJsonObject{{"uuid", "K-2"}, {"firstname", "Bo"}, {"mobile_phone", "+1 555 010 01990"}},
                              QJsonObject{{"uuid", "K-1"}, {"firstname", "Ann"}, {"mobile_phone", "+1 (555) 010-0199"}},
                              QJsonObject{{"uuid", "K-3"}, {"firstname", "Cy"}, {"mobile_phone", "7770100"}}}));
        QVERIFY(signInRegistered());
        AppointmentsViewController *s = openCalendar();
        QVERIFY(s);
        QVERIFY(s->contactLookup);
        // Keeps three outcomes apart: a first name, "-" for a map without one, and "no answer"
        // when the callback does not come in time. An unreachable service must give the second,
        // not the third.
        const auto lookUp = [&](const QString &number) {
            KTCallbackScope scope;
            QVariantMap result;
            bool answered = false;
            s->contactLookup(number, s, scope([&](const QVariantMap &map) {
                result = map;
                answered = true;
            }));
            return QTest::qWaitFor([&] { return answered; }, kWait) ? result.value("firstname", "-").toString()
                                                                    : QStringLiteral("no answer");
        };
        QCOMPARE(lookUp("555-010-0199"), QStringLiteral("Ann"));
        QCOMPARE(lookUp("+1 (555) 010-0199"), QStringLiteral("Ann"));
        // 0100 occurs in all three seeded numbers and equals none, so the first result, Bo, is
        // taken. 999 occurs in none, which gives the empty map.
        QCOMPARE(lookUp("0100"), QStringLiteral("Bo"));
        QCOMPARE(lookUp("999"), QStringLiteral("-"));
        // Both servers are put down, because with one left the lookup could still be answered.
        QVERIFY(standIn.setFault("primary", kContactsPort, "down") && standIn.setFault("secondary", kContactsPort, "down"));
        QCOMPARE(lookUp("555-010-0199"), QStringLiteral("-"));
        QVERIFY(standIn.setFault("primary", kContactsPort, "none") && standIn.setFault("secondary", kContactsPort, "none"));
    }

    // Work against the loaded calendar: at once when the bundle is there, otherwise each piece once
    // at the first boot refresh, on the same screen; a later refresh runs nothing again.
    void workWaitsForTheBundle()
    {
        QVERIFY(signInRegistered());
        // QPointer turns null when its screen is destroyed, so the comparisons with s below also
        // show that the work ran on a screen that still exists.
        QList<QPointer<AppointmentsViewController>> ranA, ranB;
        const auto recordInto = [](QList<QPointer<AppointmentsViewController>> &list) {
            // A failed QVERIFY leaves just this lambda, before the screen is added. The list then
            // stays short, and the size checks outside fail too.
            return [&list](AppointmentsViewController *s) {
                // What the work sees: the screen in front, its own bundle there.
                QVERIFY(s->bootBundle);
                list << s;
            };
        };
        // Another reader filled the manager's cache first; the new screen's own load comes late.
        bool cached = false;
        KTCallbackScope scope;
        // Fills the manager's cache while there is no calendar screen. The work must therefore
        // wait for the new screen's own bundle; going by the cache would run it too soon and break
        // the check in recordInto.
        AppointmentManager::instance()->fetchBoot(this, scope([&cached](const auto &, const auto &) { cached = true; }));
        QTRY_VERIFY_WITH_TIMEOUT(cached && AppointmentManager::instance()->cachedBoot(), kWait);
        // The boot answer comes late: both requests are made before it.
        QVERIFY(standIn.setFault("primary", kApptPort, "delay", 0, {}, 1500));
        delegate->withAppointmentsLoaded(recordInto(ranA));
        delegate->withAppointmentsLoaded(recordInto(ranB));
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("calendar"));
        AppointmentsViewController *s = screen();
        QVERIFY(s);
        QVERIFY(ranA.isEmpty() && ranB.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(ranA.size() == 1 && ranB.size() == 1, kWait);
        QCOMPARE(ranA.first().data(), s);
        QCOMPARE(ranB.first().data(), s);
        QVERIFY(standIn.setFault("primary", kApptPort, "none"));
        // Two more refreshes, with the event loop run in between, show that finished work was
        // taken off the waiting list: the sizes stay at 1.
        KTNotificationCenter::instance()->post(ApptBootDidRefreshNotification);
        QTest::qWait(100);
        KTNotificationCenter::instance()->post(ApptBootDidRefreshNotification);
        QCOMPARE(ranA.size(), 1);
        QCOMPARE(ranB.size(), 1);

        // Loaded already: at once, before returning.
        QList<QPointer<AppointmentsViewController>> ranC;
        delegate->withAppointmentsLoaded(recordInto(ranC));
        // No event loop runs between the call and this check, so the work must have been done
        // inside the call.
        QCOMPARE(ranC.size(), 1);
        QCOMPARE(ranC.first().data(), s);

        // A screen that existed while the bundle went is asked to load again, then the work runs.
        delegate->showShellSurface("contacts");
        AppointmentManager::instance()->teardown();
        // Taken after the teardown, so the difference at the end counts just the reload that the
        // waiting work asks for: exactly one.
        const int before = bootRequests();
        QList<QPointer<AppointmentsViewController>> ranD;
        delegate->withAppointmentsLoaded(recordInto(ranD));
        QCOMPARE(screen(), s);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("calendar"));
        QTRY_VERIFY_WITH_TIMEOUT(ranD.size() == 1, kWait);
        QCOMPARE(bootRequests(), before + 1);
    }

    // The pop-out calendar opens at its preset size, centred, the first time; its frame is kept
    // under its own key and given back to the next window. In the shell nothing is saved.
    void popOutWindowFrame()
    {
        QVERIFY(signInRegistered());
        QVERIFY(openCalendar());

        delegate->popOutSurface("calendar");
        QWidget *window = delegate->surfaceWindowForId("calendar");
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Appointments"));
        QCOMPARE(window->size(), QSize(980, 640));
        QCOMPARE(window->minimumSize(), QSize(720, 480));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // Half of 980 by 640 is taken off the centre of the usable area. On an area of 1920 by
        // 1080 at the origin QRect gives the centre (959, 539), so the window would stand at (469,
        // 219).
        QCOMPARE(window->pos(), QPoint(available.center().x() - 490, available.center().y() - 320));
        QCOMPARE(screen()->window(), window);

        // Differs from the preset in position and size and is above the minimum size, so finding
        // it again later can only come from the saved frame.
        window->setGeometry(QRect(40, 50, 1000, 700));
        window->close();
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(KTSettings::contains("AppointmentsWindowFrame"));
        // The calendar uses a key of its own; nothing may appear under the key built from the
        // surface's id.
        QVERIFY(!KTSettings::contains("SurfaceWindowFrame_calendar"));

        // A second delegate knows nothing of the first one's window, so the geometry it gives must
        // have come from the settings.
        AppDelegate next;
        QWidget *again = next.ensureSurfaceWindow("calendar");
        QCOMPARE(again->geometry(), QRect(40, 50, 1000, 700));
        delete again;

        // Back in the shell, the screen's frame is not the pop-out window's to save.
        delegate->showShellSurface("calendar");
        QCOMPARE(screen()->window(), shell());
        // The key saved by the close above is removed first; otherwise the last check could not
        // tell an old entry from a new one.
        KTSettings::remove("AppointmentsWindowFrame");
        delegate->saveSurfaceWindowFrame("calendar", window);
        QVERIFY(!KTSettings::contains("AppointmentsWindowFrame"));
    }

    // Sign-out: the screen's push handler goes first, then the data service's bundle and caches;
    // an "appt_changed" that reaches the program afterwards is handled by nobody.
    void signOutLeavesNothing()
    {
        QVERIFY(signInRegistered());
        AppointmentsViewController *s = openCalendar();
        QVERIFY(s);
        // The screen's socket has to be connected and in the account's room before a push is sent,
        // or the positive check below could miss it.
        QTRY_COMPARE_WITH_TIMEOUT(roomSize(7), 1, kWait);
        {
            // The push reaches the screen while signed in.
            KTLogCapture before;
            emitTasksChanged();
            QTRY_VERIFY_WITH_TIMEOUT(before.lines.contains("[AppointmentsVC] Push: tasks changed \u2014 refreshing badge"),
                                     kWait);
        }
        // A wait left pending by the sign-out runs nothing later: its boot answer is held back.
        QVERIFY(standIn.holdAt("primary", kApptPort, "held-boot", 0));
        KTFinishedReplies finished(KTHttp::networkManager());
        AppointmentManager::instance()->teardown();
        int lateRuns = 0;
        delegate->withAppointmentsLoaded([&](AppointmentsViewController *) { ++lateRuns; });

        // Started after the test's own teardown, so the manager's teardown line found below
        // belongs to the sign-out.
        KTLogCapture log;
        KTLoginManager::instance()->logout();
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains("[AppDelegate] Session torn down"), kWait);
        const qsizetype vc = log.lines.indexOf("[AppointmentsVC] Removed socket handlers");
        const qsizetype manager = log.lines.indexOf("[AppointmentManager] Teardown complete");
        // indexOf gives -1 for a missing line. With vc at 0 or more and manager above it, both
        // lines are known to be there and in the right order.
        QVERIFY(vc >= 0 && manager > vc);
        QVERIFY(manager < log.lines.indexOf("[AppDelegate] Session torn down"));
        QVERIFY(!AppointmentManager::instance()->cachedBoot());
        // Signing out keeps the screen object, unlike an account change, which replaces it. That
        // is why its handlers have to be removed explicitly.
        QCOMPARE(screen(), s);
        QVERIFY(standIn.setFault("primary", kApptPort, "none"));
        // The held boot answer arrives now, after the sign-out.
        QVERIFY(standIn.release("held-boot"));
        // Waits until the reply has finished on the client's side. Checking lateRuns before that
        // would prove nothing, as the answer might still be on its way.
        QTRY_VERIFY_WITH_TIMEOUT(finished.count("/api/bundle/boot") >= 1, kWait);

        // The socket is open again (as the next session opens it); the old handler is gone.
        KTSocketIOClient *client = KTSocketIOClient::clientForService("appointment");
        client->connectToServer(KTAppTest::kToken);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), kWait);
        emitTasksChanged();
        KTNotificationCenter::instance()->post(ApptBootDidRefreshNotification);
        // Absence cannot be polled for, so the push gets half a second to arrive before the log
        // and the counter are read.
        QTest::qWait(500);
        QVERIFY(!log.lines.contains("[AppointmentsVC] Push: tasks changed \u2014 refreshing badge"));
        QCOMPARE(lateRuns, 0);
        client->disconnectFromServer();
    }

    // A refresh that reveals another account: the old screen is torn down and discarded, the
    // data service forgets the old account's bundle, and a new screen shows the new account's.
    void accountChangeMakesANewScreen()
    {
        QVERIFY(seedAppointments(apptStore("Beta calendar"), 8));
        QVERIFY(signInRegistered());
        QPointer<AppointmentsViewController> old = openCalendar();
        QVERIFY(old);
        // The range cache has to hold something of the old account first, or finding it empty
        // later would show nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!AppointmentManager::instance()->rangeCache.isEmpty(), kWait);
        QCOMPARE(old->bootBundle->calendars.first().name, QStringLiteral("Acme calendar"));

        QJsonObject next = KTAppTest::sipProfile(5060, 2, QStringLiteral("uuid-8"));
        // QJsonObject hands out copies of nested objects, so each changed level is written back
        // into its parent, from the inside out.
        QJsonObject v2 = next["v2"].toObject();
        QJsonObject account = v2["account"].toObject();
        account["id"] = 8;
        v2["account"] = account;
        next["v2"] = v2;
        next["pairedDevice"] = KTLoginManager::instance()->deviceIdentifier();
        QVERIFY(KTAppTest::seedAccount(standIn, next));
        // When the new screen starts loading, nothing of the old account is left in the data
        // service: no boot bundle, no cached range that the new screen would show first.
        int newLoads = 0;
        bool oldDataLeft = false;
        // A captured log could be read only afterwards, when the new account's data is already in.
        // The hook looks at the manager in the instant the load begins. It is installed after the
        // first screen has loaded, so newLoads counts later loads alone.
        LogHook hook([&](const QString &line) {
            if (line != QLatin1String("[AppointmentsVC] Loading boot bundle"))
                return;
            ++newLoads;
            AppointmentManager *manager = AppointmentManager::instance();
            oldDataLeft = oldDataLeft || manager->cachedBoot() || !manager->rangeCache.isEmpty();
        });
        // Nothing else here tells the program that the account changed; the restarted polling has
        // to find the new profile.
        KTLoginManager::instance()->stopVersionPolling();
        KTLoginManager::instance()->startVersionPolling();

        KTLogCapture log;
        QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), kWait);
        QVERIFY(log.lines.contains("[AppointmentsVC] Removed socket handlers"));
        QVERIFY(log.lines.contains("[AppointmentManager] Teardown complete"));
        AppointmentsViewController *fresh = nullptr;
        // screen() is asked again on each poll, so fresh ends as the new screen once its bundle is
        // there.
        QTRY_VERIFY_WITH_TIMEOUT((fresh = screen()) && fresh->bootBundle, kWait);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("calendar"));
        QCOMPARE(fresh->bootBundle->calendars.first().name, QStringLiteral("Beta calendar"));
        // Screen and manager each keep a bundle, so both are checked for the new account's
        // calendar.
        QCOMPARE(AppointmentManager::instance()->cachedBoot()->calendars.first().name, QStringLiteral("Beta calendar"));
        QCOMPARE(newLoads, 1);
        QVERIFY(!oldDataLeft);
    }
};

// The Q_OBJECT class is defined in a source file, so its moc output has to be included after the
// class for the slots to be found and linked.
QTEST_MAIN(tst_AppAppointments)
#include "tst_appappointments.moc"
