// The video hub against the stand-in's video and appointment services: people search and local
// matching, the "Add People" dialog, ringing rows, the meeting with a link and its countdown,
// booking a meeting with invitees (one POST, whatever the hosts do), the change of account, and
// the background choices. No test here starts a call: joins are faked in the manager's state.

#include "KTApptStandIn.h"
#include "KTAppearance.h"
#include "KTCallbackScope.h"
#include "KTFinishedReplies.h"
#include "KTHttp.h"
#include "KTJson.h"
#include "KTNotificationCenter.h"
#include "KTSettings.h"
#include "KTTestZoneIds.h"
#include "KTVideoCallManager.h"
#include "KTVideoChipView.h"
#include "KTVideoPeopleHooks.h"
#include "KTVideoPeoplePickerViewController.h"
#include "KTVideoSignalingManager.h"
#include "KTVideoViewController.h"
#include "RealtimeTestSupport.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QTimeZone>
#include <QToolButton>

struct KTVideoViewControllerTestAccess
{
    using S = KTVideoViewController;
    static QLabel *status(S *s) { return s->hubStatusLabel; }
    static QLineEdit *search(S *s) { return s->hubSearchField; }
    static QListWidget *results(S *s) { return s->hubResultList; }
    // Returned by reference, so a test can put rows of its own in place of a search's answer and
    // then pick one by its index.
    static QVariantList &rows(S *s) { return s->hubResults; }
    static QVariantList &contacts(S *s) { return s->contactsCache; }
    static QDateTime &contactsTime(S *s) { return s->contactsCacheTime; }
    // Goes straight to the search without the text field, so localMatching can read the rows as
    // soon as the call returns. The tests that type have to wait for the request instead.
    static void runHubSearch(S *s, const QString &q) { s->runHubSearch(q); }
    static void pick(S *s, int row) { s->pickHubResult(row); }
    static QStringList &picked(S *s) { return s->hubSelectedHandles; }
    static QHash<QString, QString> &pickedNames(S *s) { return s->hubSelectedNames; }
    static QWidget *chipStrip(S *s) { return s->hubChipStrip; }
    static void refreshChips(S *s) { s->refreshHubSelection(); }
    static void renderInvitees(S *s) { s->renderInvitees(); }
    static QPushButton *start(S *s) { return s->startButton; }
    static void startCall(S *s, const QStringList &h) { s->startCallWithHandles(h); }
    static void setRing(S *s, const QString &st, const QString &h, bool f) { s->setRingStatus(st, h, f); }
    static QHash<QString, QWidget *> &ringRows(S *s) { return s->ringRows; }
    static QStringList &ringOrder(S *s) { return s->ringOrder; }
    // Lower-cases the handle first, because the rows are keyed in lower case: "Mixed" finds the
    // row "mixed". A missing row or label gives a null text, which compares equal to an empty one.
    static QString ringText(S *s, const QString &h)
    {
        QWidget *row = s->ringRows.value(h.toLower());
        auto *l = row ? row->findChild<QLabel *>("ringLabel") : nullptr;
        return l ? l->text() : QString();
    }
    // Null when the handle has no row, so a caller must know that the row is still there before it
    // uses the result.
    static QToolButton *ringCancel(S *s, const QString &h)
    {
        QWidget *row = s->ringRows.value(h.toLower());
        return row ? row->findChild<QToolButton *>("ringCancel") : nullptr;
    }
    static QLineEdit *codeField(S *s) { return s->joinCodeField; }
    // Takes the code without its dash and the opening time as ISO text. With a time already past,
    // the meeting opens within this call, which openingJoinsUnlessOnThePhone relies on.
    static void wait(S *s, const QString &code, const QString &at) { s->showWaitingCountdown(code, at); }
    static void tick(S *s) { s->updateCountdown(); }
    static QString countdownText(qint64 ms) { return S::countdownText(ms); }
    static QTimer *countdown(S *s) { return s->countdownTimer; }
    static QString &waitingCode(S *s) { return s->waitingCode; }
    static QVariantMap &meeting(S *s) { return s->scheduledMeeting; }
    static QWidget *linkReady(S *s) { return s->linkReadyPanel; }
    static QLabel *linkReadyLabel(S *s) { return s->linkReadyLabel; }
    static QWidget *picker(S *s) { return s->hubPickerPanel; }
    // The menu is up by the time this returns: instantMeetingAndLinks looks for it with openMenu
    // right after, without a wait.
    static void shareMenu(S *s) { s->showShareMenu(s->linkShareButton); }
    static void startInstant(S *s) { s->startInstantMeeting(); }
    static bool creating(S *s) { return s->creatingMeeting; }
    // Tile 0 shows the people search and tile 2 the schedule form. The tests also select tile 2 to
    // have the boot bundle or the users requested when none are held.
    static void selectTile(S *s, int i) { s->selectHubTile(i); }
    // Appointments and the form.
    static void appt(S *s, const QByteArray &m, const QString &p, S::ApptCompletion c) { s->apptRequest(m, p, {}, c); }
    // Returned by reference, so a test can keep a copy, put a small bundle in its place and
    // restore the copy at the end.
    static QVariantMap &boot(S *s) { return s->apptBoot; }
    static QVariantList &users(S *s) { return s->accountUsers; }
    static QVariantMap mySchedule(const QVariantMap &b) { return S::mySchedule(b); }
    static QVariantMap videoType(const QVariantMap &sch, const QVariantMap &b) { return S::videoMeetingType(sch, b); }
    static QTimeZone zone(S *s) { return s->scheduleTimeZone(); }
    static QLabel *formStatus(S *s) { return s->scheduleStatusLabel; }
    static QLabel *slotStatus(S *s) { return s->slotStatusLabel; }
    // Lists the texts in the order of the buttons, so one comparison checks both which times are
    // offered and how they are sorted.
    static QStringList slotLabels(S *s)
    {
        QStringList out;
        for (QPushButton *b : s->slotButtons)
            out << b->text();
        return out;
    }
    static QList<QPushButton *> slotButtons(S *s) { return s->slotButtons; }
    static void pickDate(S *s, const QDate &d) { s->pickScheduleDate(d); }
    static QPushButton *otherTime(S *s) { return s->otherTimeButton; }
    static QTimeEdit *otherEdit(S *s) { return s->otherTimeEdit; }
    // A text in the form yyyy-MM-dd. Setting it directly runs none of pickDate's look-up of open
    // times, and formChecksBeforeBooking uses that to put in a text that is no date.
    static QString &date(S *s) { return s->scheduleDate; }
    // Not valid while neither an open time nor "Other time" is chosen.
    static QDateTime chosenStart(S *s) { return s->chosenMeetingStart(); }
    static QComboBox *length(S *s) { return s->scheduleLengthBox; }
    static QLineEdit *title(S *s) { return s->scheduleTitleField; }
    static QPushButton *book(S *s) { return s->scheduleButton; }
    static QWidget *donePanel(S *s) { return s->scheduledPanel; }
    static QLabel *doneLabel(S *s) { return s->scheduledLabel; }
    static QPushButton *doneJoin(S *s) { return s->scheduledJoinButton; }
    static void resetForm(S *s) { s->resetScheduleForm(); }
    static QLineEdit *inviteeField(S *s) { return s->inviteeField; }
    static QListWidget *suggestionList(S *s) { return s->inviteeSuggestionList; }
    static QVariantList &suggestions(S *s) { return s->inviteeSuggestions; }
    static QVariantList &invitees(S *s) { return s->invitees; }
    static void schedSearch(S *s, const QString &q) { s->runSchedSearch(q); }
    static void addInvitee(S *s, const QVariantMap &e) { s->addInvitee(e); }
    static void inviteeReturn(S *s) { s->inviteeReturnPressed(); }
};
using A = KTVideoViewControllerTestAccess;

// Reaches into the "Add People" dialog in the same way. pick takes an index into results, so a
// test can set a short list and pick row 0 without a search.
struct KTVideoPeoplePickerTestAccess
{
    using P = KTVideoPeoplePickerViewController;
    static QLineEdit *field(P *p) { return p->searchField; }
    static QListWidget *list(P *p) { return p->resultList; }
    static QVariantList &results(P *p) { return p->results; }
    static QPushButton *add(P *p) { return p->addButton; }
    static QStringList &selected(P *p) { return p->selectedHandles; }
    static void pick(P *p, int row) { p->pickResultAt(row); }
};
using PA = KTVideoPeoplePickerTestAccess;

// Captures the URLs the program hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Holds the links in the order they came. Nothing here empties it, so a test clears it before
    // each action whose links it wants to count.
    QList<QUrl> urls;
public Q_SLOTS:
    // Has to stay a slot of this name, since QDesktopServices::setUrlHandler is given the name as
    // text and calls it through the meta-object system.
    void open(const QUrl &url) { urls << url; }
};

namespace {
// Normalizes the handles, so that a contact's "@bobcat" compares equal to an expected "bobcat".
// The letter case is kept: "@BOB" comes out as "BOB".
QStringList handlesOf(const QVariantList &rows)
{
    QStringList out;
    for (const QVariant &r : rows)
        out << KTVideoViewController::normalizedHandle(r.toMap().value("handle").toString());
    return out;
}

// Reads the label widgets set on the items, not the items' own text. An item without a label is
// left out, so a position in the result is a row number only when each row has one.
QStringList labelTexts(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        if (auto *l = qobject_cast<QLabel *>(list->itemWidget(list->item(i))))
            out << l->text();
    }
    return out;
}

// Searches the top-level widgets, because the screen opens its question boxes without handing out
// a pointer. A box that is closed but not yet deleted is hidden and does not count.
QList<QMessageBox *> openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

// Gives the first visible menu, or null. A test must close one menu before it opens the next, or
// it may get the old one back.
QMenu *openMenu()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible())
            return m;
    }
    return nullptr;
}

// Leaves separators out, so the expected lists name just the entries. The positions the tests pass
// to actions() do count separators.
QStringList menuTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions()) {
        if (!a->isSeparator())
            out << a->text();
    }
    return out;
}

// The service's data for user 5: one active schedule (11), one video type (21) of 30 minutes tied
// to it, and people to invite. The schedule's zone differs from the account's, so a test can tell
// which was used: 03:30 on 14 March 2027 is 07:30 UTC in New York but 08:30 UTC in Chicago.
QJsonObject bootStore(const QString &scheduleZone = "America/New_York")
{
    using KTApptStandIn::J;
    QJsonObject store;
    store["auth"] = QJsonObject{{"user_rid", 5}, {"timezone", "America/Chicago"}};
    store["resources"] = QJsonArray{QJsonObject{{"rid", 11}, {"user_rid", 5}, {"active", true},
                                                {"name", "Ann's calendar"}, {"timezone", scheduleZone}}};
    store["appt_types"] = QJsonArray{QJsonObject{{"rid", 21}, {"name", "Video consult"}, {"video_enabled", true},
                                                 {"active", true}, {"resource_ids", QJsonArray{11}},
                                                 {"duration_minutes", 30}}};
    // Both names contain "co", yet neither may be suggested for that query: user 5 is the one
    // signed in, and the other name begins with "__".
    QJsonArray users{QJsonObject{{"rid", 5}, {"contact_name", "Ann Co Self"}, {"email_address", "ann@acme.test"}},
                     QJsonObject{{"rid", 60}, {"contact_name", "__co bot"}, {"email_address", "bot@acme.test"}}};
    // Eight colleagues match "co", two more than the six that inviteeSuggestions expects, so that
    // the limit shows.
    for (int i = 1; i <= 8; ++i)
        users.append(QJsonObject{{"rid", 100 + i},
                                 {"contact_name", QString("Colleague %1").arg(i)},
                                 {"email_address", QString("col%1@acme.test").arg(i)},
                                 {"userid_handle", QString("col%1").arg(i)}});
    // Has no name, so the suggestion has to show the handle.
    users.append(QJsonObject{{"rid", 200}, {"contact_name", ""}, {"userid_handle", "handleonly"}});
    // Has neither name nor handle: "nameless" finds it by its e-mail address, and the row then
    // reads "User 201".
    users.append(QJsonObject{{"rid", 201}, {"contact_name", ""}, {"email_address", "nameless@acme.test"}});
    store["accountUsers"] = users;
    return store;
}

// UTC with milliseconds. A negative number gives a time that has already passed.
QString isoIn(qint64 secs)
{
    return QDateTime::currentDateTimeUtc().addSecs(secs).toString(Qt::ISODateWithMs);
}
} // namespace

// The members hold what initTestCase sets up for the whole run. manager and signaling come from
// instance() and are not deleted here, while screen is created with new and belongs to this class.
class tst_VideoHub : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;
    VideoStandIn *video = nullptr; // the same process, reached through the video controls
    LogCapture logs;
    KTVideoCallManager *manager = nullptr;
    KTVideoCallManager::Private *d = nullptr;
    KTVideoSignalingManager *signaling = nullptr;
    KTVideoViewController *screen = nullptr;
    // Each query the contact-search hook was given, in order. A test that counts its own queries
    // empties the list first.
    QStringList searchQueries;

    // Fetches the log afresh on each call, so it can be polled with QTRY_COMPARE, and gives the
    // first argument of each event of this name. Entries stay until the log is deleted, which is
    // why tests that count clear it first.
    QList<QJsonValue> sentOf(const QString &event)
    {
        QList<QJsonValue> out;
        QUrlQuery q;
        q.addQueryItem("port", "3030");
        q.addQueryItem("type", "event");
        for (const QJsonValue &e : QJsonDocument::fromJson(standIn.control("GET", "/realtime/log?" + q.toString())).array()) {
            if (e["event"].toString() == event)
                out << e["args"].toArray().at(0);
        }
        return out;
    }
    void clearRealtimeLog() { standIn.control("DELETE", "/realtime/log"); }
    // mode "hold": the answers wait until releaseReplies(event).
    bool scriptReply(const QString &event, const QByteArray &args, int delayMs, const QString &mode = "args")
    {
        // The answer's arguments are given as a JSON array in text. A text that does not parse
        // becomes an empty array here and is not reported.
        const QJsonObject body{{"port", 3030}, {"event", event}, {"mode", mode},
                               {"args", QJsonDocument::fromJson(args).array()}, {"delayMs", delayMs}};
        // Starts at 0, so that a script counts as accepted just when a status of 200 was really
        // reported.
        int status = 0;
        standIn.control("POST", "/realtime/reply", QJsonDocument(body).toJson(QJsonDocument::Compact), &status);
        return status == 200;
    }
    // Lets the held answers out. The tests first script an immediate answer for the same event, so
    // that requests sent later are not held as well.
    void releaseReplies(const QString &event)
    {
        standIn.control("POST", "/realtime/release", QJsonDocument(QJsonObject{{"port", 3030}, {"event", event}}).toJson());
    }
    // Returns once everything the service sent before now on the video connection has been read.
    bool sync()
    {
        // Numbered anew on each call, so that the log line of an earlier marker cannot end this
        // wait. It relies on the program logging the events it receives and on the capture
        // installed in initTestCase.
        const QString marker = QStringLiteral("sync_%1").arg(++syncs);
        standIn.control("POST", "/realtime/emit", QJsonDocument(QJsonObject{{"port", 3030}, {"event", marker}}).toJson());
        return QTest::qWaitFor([&] { return logs.count("Received event: " + marker) == 1; }, 30000);
    }
    int syncs = 0;
    QJsonArray apptRequests(const QString &role = {}) { return standIn.requests(role, KTApptStandIn::kPort); }
    // Compares the start of the address, so a query string does not matter: "/api/availability"
    // also counts "/api/availability?from=...". Tests compare with a count taken beforehand, since
    // earlier tests send the same kinds of request.
    int countRequests(const QString &method, const QString &pathStart, const QString &role = {})
    {
        int n = 0;
        for (const QJsonValue &r : apptRequests(role)) {
            if (r["method"].toString() == method && r["url"].toString().startsWith(pathStart))
                ++n;
        }
        return n;
    }
    // Each match overwrites the one before, so the newest request wins. The result is empty when
    // nothing matches or when the body is not a JSON object.
    QJsonObject lastBody(const QString &method, const QString &pathStart)
    {
        QJsonObject body;
        for (const QJsonValue &r : apptRequests()) {
            if (r["method"].toString() == method && r["url"].toString().startsWith(pathStart))
                body = QJsonDocument::fromJson(r["body"].toString().toUtf8()).object();
        }
        return body;
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        // The installed presets: a generated folder beside this binary.
        QDir folder(QCoreApplication::applicationDirPath() + "/resources/video-backgrounds");
        // Pictures left by a run that was cut short would add presets and upset the counts in
        // backgroundPresets.
        folder.removeRecursively();
        QVERIFY(folder.mkpath("."));
        QImage picture(32, 18, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        // Has a prefix that the shown name drops and an extension in capitals. The two numbered
        // files below check the sorting: 2 has to come before 10, where plain text order would put
        // 10 first.
        QVERIFY(picture.save(folder.filePath("keltrano-Beach.PNG"), "PNG"));
        QVERIFY(picture.save(folder.filePath("2-forest.jpg"), "JPG"));
        QVERIFY(picture.save(folder.filePath("10-city.jpg"), "JPG"));
        // Not a picture, so it must not turn up among the presets.
        QFile notes(folder.filePath("readme.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));

        QVERIFY2(standIn.start({"account", "realtime", "video", "appointments"}), qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        QVERIFY(KTApptStandIn::seedProfiles(standIn));
        QVERIFY(KTApptStandIn::seedStore(standIn, bootStore()));
        KTApptStandIn::signIn();
        KTSettings::setValue("KTVideoStunServer", "stun:127.0.0.1:9");
        // Mode 3 is a plain colour, and index 7 is the one that backgroundCurrentChoice expects to
        // be called "Dusty Blue".
        KTSettings::setValue("KTVideoBackgroundMode", 3);
        KTSettings::setValue("KTVideoBackgroundColorIndex", 7);

        manager = KTVideoCallManager::instance();
        d = KTVideoCallManagerTestAccess::d(manager);
        signaling = KTVideoSignalingManager::instance();
        // Made before the connection is started. wait() sees just the signals that come while it
        // runs, so the registration state is asked as well, in case the signal came earlier.
        QSignalSpy online(manager, &KTVideoCallManager::didGoOnline);
        manager->connectWithAPIKey("video-key-ann");
        QVERIFY(online.wait(15000) || signaling->registrationState() == KTVideoRegistrationState::Registered);

        // Stands in for the contact search. It answers 50 ms later and never within the call, so a
        // test can see the rows the screen has at once apart from those that follow. The lambda
        // keeps a pointer to this object, and cleanupTestCase clears the hook.
        KTVideoPeopleHooks::contactSearch = [this](const QString &q, QObject *context, KTVideoPeopleHooks::ListCompletion done) {
            searchQueries << q;
            // The timer is bound to the asker as its context, and the guard checks it once more,
            // so a dialog deleted within the 50 ms gets no answer.
            QPointer<QObject> guard(context);
            QTimer::singleShot(50, context, [guard, q, done] {
                if (!guard)
                    return;
                // A query that fits neither prefix below is still answered, with an empty list.
                QVariantList out;
                // The name is markup, which the tests expect to see as plain text. The handle
                // differs from the service's "alice" in case alone, so the two have to become one
                // row.
                if (q.startsWith("al", Qt::CaseInsensitive))
                    out << QVariantMap{{"userHandle", "Alice"}, {"displayName", "<img src=x>"}};
                if (q.startsWith("co", Qt::CaseInsensitive)) {
                    // The address of colleague 1 in capitals, which has to be recognised as the
                    // same person. The six contacts after it would make twelve rows with the six
                    // colleagues, so the limit of ten shows too.
                    out << QVariantMap{{"displayName", "Col One Again"}, {"email", "COL1@acme.test"}};
                    for (int i = 0; i < 6; ++i)
                        out << QVariantMap{{"displayName", QString("Contact %1").arg(i)},
                                           {"email", QString("c%1@x.test").arg(i)},
                                           {"uuid", QString("u-%1").arg(i)}};
                }
                done(out);
            });
        };
        screen = new KTVideoViewController;
        screen->resize(900, 640);
    }
    // The screen goes first, while the hooks, the manager and the service are still there, and the
    // service stops last, after the manager has shut down.
    void cleanupTestCase()
    {
        delete screen;
        KTVideoPeopleHooks::clear();
        manager->shutdown();
        standIn.stop();
        // Removes the whole resources folder beside the binary, not just the generated presets, so
        // nothing that must last may be kept there.
        QDir(QCoreApplication::applicationDirPath() + "/resources").removeRecursively();
    }
    // Runs after each test function and each data row, also when a failed check has returned
    // early, so a faked room cannot reach the next test. The screen's picked people, invitees and
    // chosen time are left as they are: a test that sets them has to clear them.
    void cleanup()
    {
        for (QMessageBox *box : openBoxes())
            box->close();
        if (QMenu *m = openMenu())
            m->close();
        d->inRoom = false;
        d->joining = false;
        d->peers.clear();
        d->roomInfo.clear();
        KTApptStandIn::clearOverrides(standIn);
        // Lifted on both hosts, because a failed check in bookingIsSentOnce returns before that
        // test's own reset.
        standIn.setFault("primary", KTApptStandIn::kPort, "none");
        standIn.setFault("secondary", KTApptStandIn::kPort, "none");
        standIn.control("DELETE", "/realtime/log");
    }

    // ---- Input helpers ----

    void inputHelpers()
    {
        using S = KTVideoViewController;
        // This line and the next fix the order of the steps: blanks at the ends go first, then the
        // leading @ signs, and nothing is trimmed after that. So "@ bob" keeps its inner blank.
        QCOMPARE(S::normalizedHandle("  @@bob  "), QString("bob"));
        QCOMPARE(S::normalizedHandle("@ bob"), QString(" bob"));
        QCOMPARE(S::digitsOnly("+1 (212) 555-0100"), QString("12125550100"));
        // Digits of other scripts count as digits here, while phoneDigitsOfQuery below gives
        // nothing for the same characters.
        QCOMPARE(S::digitsOnly(QString::fromUtf8("٣٤x5")), QString::fromUtf8("٣٤5"));
        // Something before the @ and a dot after it are enough, so "a@.b" passes. "a.b@c" fails,
        // because its dot stands before the @.
        QVERIFY(S::looksLikeEmail("a@.b"));
        QVERIFY(!S::looksLikeEmail(""));
        QVERIFY(!S::looksLikeEmail("@a.b"));
        QVERIFY(!S::looksLikeEmail("a b@c.d"));
        QVERIFY(!S::looksLikeEmail("a.b@c"));
        QCOMPARE(S::guestPhoneDigits("(212) 555-0100"), QString("2125550100"));
        QCOMPARE(S::guestPhoneDigits("555-0100"), QString("5550100"));
        // Seven digits are the least that counts: "555-0100" has seven and passes, this one has
        // six. In the lines below, a letter or a slash makes the whole text no number, instead of
        // being skipped.
        QCOMPARE(S::guestPhoneDigits("555-010"), QString());
        QCOMPARE(S::guestPhoneDigits("555-0100x"), QString());
        QCOMPARE(S::guestPhoneDigits("555/0100"), QString());
        QVERIFY(S::isSamePerson({{"email", "A@x.t"}}, {{"email", "a@X.t"}}));
        // Two empty addresses are no match, or people without an e-mail address would all be taken
        // for one person.
        QVERIFY(!S::isSamePerson({{"email", ""}, {"phone", "1"}}, {{"email", ""}, {"phone", "2"}}));
        QCOMPARE(S::phoneDigitsOfQuery("555 1234"), QString("5551234"));
        // The letters make the whole query a text search. The digits 555 are not looked up by
        // themselves.
        QCOMPARE(S::phoneDigitsOfQuery("555-CALL"), QString());
        QCOMPARE(S::phoneDigitsOfQuery(QString::fromUtf8("٣٤")), QString());
        // The open-time buttons' labels.
        QCOMPARE(S::slotLabel("2026-03-02 09:00"), QString("9am"));
        QCOMPARE(S::slotLabel("2026-03-02 13:30"), QString("1:30pm"));
        // Hour 0 reads as 12am and hour 12 as 12pm, and minutes are shown only when they are not
        // 00.
        QCOMPARE(S::slotLabel("2026-03-02 00:05"), QString("12:05am"));
        QCOMPARE(S::slotLabel("2026-03-02 12:00"), QString("12pm"));
        // Expects a date, one blank and HH:mm. A "T" or a second blank between them gives "?"
        // instead of a guessed time.
        QCOMPARE(S::slotLabel("2026-03-02T09:00"), QString("?"));
        QCOMPARE(S::slotLabel("2026-03-02  09:00"), QString("?"));
    }

    // ---- Local matching ----

    void localMatching_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("handles");
        // One entry for each expected handle, in the same order: the extension or number that
        // matched, else the contact's primary number, else an empty text.
        QTest::addColumn<QStringList>("phones");
        QTest::addColumn<QString>("status"); // "" : the status line is left alone
        // The extension "1-2" counts as 12 once its dash is dropped. The number 555-1212 holds 12
        // as well, but two digits are not looked for in phone numbers, so "phone12" stays out.
        QTest::newRow("12: extension 1-2, not a number") << "12" << QStringList{"twelve"} << QStringList{"ext 12"} << "";
        // 5551234 is one contact's extension and also the end of another's number, whose digits
        // are 12125551234. The blank in the query is ignored.
        QTest::newRow("seven digits with a space")
            << "555 1234" << QStringList{"seven", "sevenph"} << QStringList{"ext 5551234", "+1 (212) 555-1234"} << "";
        // The query's eleven digits have to be contained in a number. 2125550100 has ten, so it
        // does not match, and the message quotes the query's digits.
        QTest::newRow("+1 and ten digits") << "+1 212 555 0100" << QStringList{} << QStringList{}
                                           << "No contact has a number containing 12125550100.";
        QTest::newRow("555-CALL is text") << "555-CALL" << QStringList{} << QStringList{} << "";
        QTest::newRow("bob: handle, name, e-mail") << "bob" << QStringList{"Bobby", "bobcat", "zz"}
                                                   << QStringList{"", "", "555-0199"} << "";
        // "desk" and "@Desk" are one handle once the @ and the case are ignored, so the first
        // contact stays and the second goes. "Front Desk" matches by name too but has no handle to
        // call.
        QTest::newRow("desk and @Desk once") << "desk" << QStringList{"desk"} << QStringList{""} << "";
        // The directory answers "@owner" and the contact list has "@Owner" with extension 77. The
        // directory's row comes first and the contact's is dropped as a repeat, hence the small
        // letter.
        QTest::newRow("directory owner first, once") << "77" << QStringList{"owner"} << QStringList{"ext 77"} << "";
        QTest::newRow("4321 without a handle")
            << "4321" << QStringList{} << QStringList{}
            << "Front Desk has extension 4321 but no Keltrano handle, so they can't be video called.";
        // Five digits are reported as an extension, where the eleven digits further up were
        // reported as a number.
        QTest::newRow("nobody") << "99999" << QStringList{} << QStringList{} << "No contact has extension 99999.";
        QTest::newRow("unknown name") << "unk" << QStringList{"nameless"} << QStringList{""} << "";
    }
    void localMatching()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, handles);
        QFETCH(QStringList, phones);
        QFETCH(QString, status);
        // The same list serves each data row, so a contact added here must not match the queries
        // of the other rows, or their expected lists change too.
        A::contacts(screen) = QVariantList{
            QVariantMap{{"displayName", "Ext Twelve"}, {"userHandle", "twelve"}, {"userExtension", "1-2"}},
            QVariantMap{{"displayName", "Twelve Phone"}, {"userHandle", "phone12"}, {"phoneNumbers", QStringList{"555-1212"}}},
            QVariantMap{{"displayName", "Seven Ext"}, {"userHandle", "seven"}, {"userExtension", "5551234"}},
            QVariantMap{{"displayName", "Seven Phone"}, {"userHandle", "sevenph"},
                        {"phoneNumbers", QStringList{"", "+1 (212) 555-1234"}}},
            QVariantMap{{"displayName", "Ten Digits"}, {"userHandle", "tendig"}, {"phoneNumbers", QStringList{"2125550100"}}},
            QVariantMap{{"displayName", "Robert"}, {"userHandle", "Bobby"}},
            QVariantMap{{"displayName", "Bobcat Tools"}, {"userHandle", "@bobcat"}},
            QVariantMap{{"displayName", "Zed"}, {"email", "ZBOB@x.test"}, {"userHandle", "zz"},
                        {"primaryPhoneNumber", "555-0199"}},
            QVariantMap{{"displayName", "Desk One"}, {"userHandle", "desk"}},
            QVariantMap{{"displayName", "Desk Two"}, {"userHandle", "@Desk"}},
            QVariantMap{{"displayName", "Front Desk"}, {"userExtension", "4321"}, {"userHandle", ""}},
            QVariantMap{{"displayName", "Owner Contact"}, {"userHandle", "@Owner"}, {"userExtension", "77"}},
            QVariantMap{{"displayName", "Unknown"}, {"userHandle", "nameless"}},
        };
        QStringList asked;
        // Holds a reference to the local list asked, which is why the hook is emptied again at the
        // end of the test. An empty map means that the directory knows nobody with that number.
        KTVideoPeopleHooks::extensionLookup = [&asked](const QString &number) -> QVariantMap {
            asked << number;
            if (number == "77")
                return {{"ownerHandle", "@owner"}, {"nameOnly", "Owner Desk"}, {"number", "77"}};
            return {};
        };
        // A text to be left alone: without it, a row that expects no message could not tell an
        // untouched status line from a cleared one.
        A::status(screen)->setText("before");
        A::runHubSearch(screen, query);
        const QVariantList rows = A::rows(screen);
        QCOMPARE(handlesOf(rows), handles);
        QStringList shownPhones;
        for (const QVariant &r : rows)
            shownPhones << r.toMap().value("phone").toString();
        QCOMPARE(shownPhones, phones);
        QCOMPARE(A::status(screen)->text(), status.isEmpty() ? QString("before") : status);
        // The directory is asked only for 2 to 9 digits.
        const int n = int(KTVideoViewController::phoneDigitsOfQuery(query).size());
        // "12" and "5551234" lie in the range and ask once. "+1 212 555 0100" has eleven digits
        // and "desk" none, so neither asks.
        QCOMPARE(asked.size(), n >= 2 && n <= 9 ? 1 : 0);
        KTVideoPeopleHooks::extensionLookup = {};
        A::search(screen)->clear();
    }

    void localMatchingStopsAfterEight()
    {
        QVariantList many;
        for (int i = 0; i < 20; ++i)
            many << QVariantMap{{"displayName", QString("Sam %1").arg(i)}, {"userHandle", QString("sam%1").arg(i)}};
        // All twenty names match, so it is the limit and not the supply that gives eight.
        QCOMPARE(KTVideoViewController::matchLocalPeople(many, "sam", {}).size(), 8);
    }

    // ---- Hub search against the video service ----

    void hubSearchMergesServerRows()
    {
        VideoPeer bob("video-key-bob"); // online, so the presence look-up says so
        QVERIFY(bob.start());
        A::contacts(screen) = QVariantList{QVariantMap{{"displayName", "Bob Local"}, {"userHandle", "@BOB"}},
                                           QVariantMap{{"displayName", "Ann"}, {"userHandle", "ann"}}};
        A::contactsTime(screen) = QDateTime::currentDateTimeUtc();
        clearRealtimeLog();
        // The word is typed in two steps, yet one request with the whole of "bob" is expected: the
        // search waits for a pause in the typing before it asks the service.
        QTest::keyClicks(A::search(screen), "bo");
        QTest::keyClick(A::search(screen), Qt::Key_B);
        QTRY_COMPARE_WITH_TIMEOUT(sentOf("search-handles").size(), 1, 20000);
        QCOMPARE(sentOf("search-handles").at(0)["q"].toString(), QString("bob"));
        // The local row first; the service's bob (another case) is the same person; presence
        // from resolve-handle turns the local row green.
        QTRY_VERIFY_WITH_TIMEOUT(A::rows(screen).value(0).toMap().value("online").toBool(), 10000);
        // The spelling is the contact's own, since the service's row was folded into the local one
        // and not the other way round.
        QCOMPARE(handlesOf(A::rows(screen)), QStringList{"BOB"});
        QVERIFY(labelTexts(A::results(screen)).at(0).contains("<b>Bob Local</b><span style='color:gray'> (@BOB)</span>"));
        QVERIFY(!A::results(screen)->isHidden());
        QCOMPARE(A::results(screen)->height(), 140);

        // Picking adds a chip with the name and empties the field and the list.
        A::pick(screen, 0);
        QCOMPARE(A::picked(screen), QStringList{"BOB"});
        QCOMPARE(A::search(screen)->text(), QString());
        QVERIFY(A::results(screen)->isHidden());
        auto chips = A::chipStrip(screen)->findChildren<KTVideoChipView *>();
        QCOMPARE(chips.size(), 1);
        QCOMPARE(chips.at(0)->text, QString("Bob Local (@BOB)  ✕"));
        QCOMPARE(A::start(screen)->text(), QString("Start Video Call"));
        // Once more in another case: still one chip.
        A::rows(screen) = {QVariantMap{{"handle", "bob"}, {"name", "bob"}}};
        A::pick(screen, 0);
        QCOMPARE(A::picked(screen).size(), 1);
        QTest::mouseClick(chips.at(0), Qt::LeftButton);
        QVERIFY(A::picked(screen).isEmpty());
        // With nobody picked, the button is back to the meeting with a link. The doubled ampersand
        // is how Qt shows a single one on a button.
        QCOMPARE(A::start(screen)->text(), QString("Start && Get Link"));
    }

    void hubSearchDropsLateAnswer()
    {
        // With no contacts held, a row that appears can have come from the service alone.
        A::contacts(screen).clear();
        clearRealtimeLog();
        const QByteArray answer = R"([{"ok":true,"users":[{"handle":"late","name":"<img src=x>"}]}])";
        // Held and not merely delayed, so the test decides when the answer comes and does not
        // depend on the machine's speed.
        QVERIFY(scriptReply("search-handles", answer, 0, "hold"));
        QTest::keyClicks(A::search(screen), "la");
        QTRY_COMPARE_WITH_TIMEOUT(sentOf("search-handles").size(), 1, 20000);
        A::search(screen)->clear();
        // The answer comes once the query was cleared (later ones at once).
        QVERIFY(scriptReply("search-handles", answer, 0));
        releaseReplies("search-handles");
        // The marker is sent after the late answer, so the empty list below shows that the answer
        // was read and dropped, not that it is still on its way.
        QVERIFY(sync());
        QVERIFY(A::rows(screen).isEmpty());
        // The same answer for the current query is listed, its name as text.
        QTest::keyClicks(A::search(screen), "la");
        QTRY_COMPARE_WITH_TIMEOUT(A::rows(screen).size(), 1, 20000);
        const QString label = labelTexts(A::results(screen)).at(0);
        // The label shows rich text, so the name has to be in it in escaped form, with no tag left
        // that would be drawn as a picture.
        QVERIFY2(label.contains("&lt;img src=x&gt;") && !label.contains("<img"), qPrintable(label));
        A::search(screen)->clear();
    }

    // ---- "Add People" ----

    void pickerSearchesOnceAndMerges()
    {
        clearRealtimeLog();
        searchQueries.clear();
        QVERIFY(scriptReply("search-handles", R"([{"ok":true,"users":[{"handle":"alice","name":"Alice A","online":true}]}])", 0));
        auto *picker = new KTVideoPeoplePickerViewController;
        QStringList got;
        int calls = 0;
        picker->completion = [&](const QStringList &h) {
            got = h;
            ++calls;
        };
        picker->show();
        QTest::keyClicks(PA::field(picker), "al");
        QTest::keyClick(PA::field(picker), Qt::Key_I);
        QTRY_COMPARE_WITH_TIMEOUT(PA::results(picker).size(), 1, 20000);
        // Longer than the contact hook's 50 ms, so both sources have answered, and a search set
        // off by the first letters alone has had time to show up.
        QTest::qWait(500);
        QCOMPARE(searchQueries, QStringList{"ali"});
        QCOMPARE(sentOf("search-handles").size(), 1);
        QCOMPARE(PA::results(picker).size(), 1); // Alice and alice are one person
        for (const QString &t : labelTexts(PA::list(picker)))
            QVERIFY2(!t.contains("<img"), qPrintable(t));
        // One character empties the list; nothing more is sent.
        PA::field(picker)->setText("a");
        QVERIFY(PA::results(picker).isEmpty());
        QTest::qWait(400);
        QCOMPARE(sentOf("search-handles").size(), 1);
        delete picker;
        // Deleting the dialog without closing it is no answer, so completion must not run from the
        // destructor. Closing it is one, as pickerCompletesOnce checks.
        QCOMPARE(calls, 0);
    }

    void pickerDropsAnOlderQuerysAnswer()
    {
        clearRealtimeLog();
        QVERIFY(scriptReply("search-handles", R"([{"ok":true,"users":[{"handle":"late","name":"Late"}]}])", 0, "hold"));
        auto *picker = new KTVideoPeoplePickerViewController;
        picker->show();
        QTest::keyClicks(PA::field(picker), "xq");
        QTRY_COMPARE_WITH_TIMEOUT(sentOf("search-handles").size(), 1, 20000);
        // Applies to the requests from now on. The one for "xq" is already waiting and keeps its
        // held answer.
        QVERIFY(scriptReply("search-handles", R"([{"ok":true,"users":[]}])", 0));
        PA::field(picker)->setText("xr");
        QTRY_COMPARE_WITH_TIMEOUT(sentOf("search-handles").size(), 2, 20000);
        // The first answer comes after the second.
        releaseReplies("search-handles");
        QVERIFY(sync());
        // Were answers not tied to the query they belong to, "late" would now be listed under
        // "xr".
        QVERIFY(PA::results(picker).isEmpty());
        QCOMPARE(PA::list(picker)->count(), 0);
        delete picker;
    }

    void pickerCompletesOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("handles");
        QTest::newRow("cancel") << "cancel" << QStringList{};
        QTest::newRow("escape") << "escape" << QStringList{};
        QTest::newRow("close") << "close" << QStringList{};
        // Confirming gives the handles in the order they were picked, while the three other ways
        // out give an empty list.
        QTest::newRow("confirm") << "confirm" << QStringList{"zoe", "yan"};
    }
    void pickerCompletesOnce()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, handles);
        auto *picker = new KTVideoPeoplePickerViewController;
        QPointer<KTVideoPeoplePickerViewController> guard(picker);
        // The dialog deletes itself once closed. Waiting for the guard to turn null therefore lets
        // the closing run to its end before the calls are counted, so a second call on the way
        // would be seen.
        picker->setAttribute(Qt::WA_DeleteOnClose);
        int calls = 0;
        // Differs from an empty list, so a completion that never ran cannot pass for a cancelled
        // one.
        QStringList got{"unset"};
        picker->completion = [&](const QStringList &h) {
            ++calls;
            got = h;
        };
        picker->show();
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        PA::results(picker) = {QVariantMap{{"handle", "zoe"}}, QVariantMap{{"handle", "yan"}}};
        PA::pick(picker, 0);
        // The list now holds yan alone, and zoe, picked a moment ago, has to stay picked without
        // her row.
        PA::results(picker) = {QVariantMap{{"handle", "yan"}}};
        PA::pick(picker, 0);
        QVERIFY(PA::add(picker)->isEnabled());
        if (how == "cancel") {
            for (QPushButton *b : picker->findChildren<QPushButton *>())
                if (b->text() == "Cancel")
                    b->click();
        } else if (how == "escape") {
            QTest::keyClick(picker, Qt::Key_Escape);
        } else if (how == "close") {
            picker->close();
        } else {
            PA::add(picker)->click();
        }
        QTRY_VERIFY(!guard);
        QCOMPARE(calls, 1);
        QCOMPARE(got, handles);
    }

    // ---- Ringing ----

    void ringRows()
    {
        // Goes in with a capital while the service's acknowledgement says "mixed". Both have to
        // mean one row, whose text then takes the service's spelling.
        A::setRing(screen, "Calling…", "Mixed", false);
        A::setRing(screen, "Calling…", "zed", false);
        Q_EMIT manager->didSendInvites({{"ringing", QStringList{"mixed"}}, {"unknown", QStringList{"zed"}}});
        QCOMPARE(A::ringOrder(screen), (QStringList{"mixed", "zed"}));
        QCOMPARE(A::ringText(screen, "mixed"), QString("@mixed — Ringing…"));
        QVERIFY(!A::ringCancel(screen, "mixed")->isHidden());
        QCOMPARE(A::ringText(screen, "zed"), QString("@zed — No such handle"));
        // Nothing rings at an unknown handle, so there is nothing to cancel.
        QVERIFY(A::ringCancel(screen, "zed")->isHidden());

        const struct
        {
            const char *reason;
            // An unknown reason such as "weird" and an empty one both fall back to "Declined".
            const char *label;
        } answers[] = {{"timeout", "No answer"}, {"busy", "Busy"}, {"offline", "Offline"}, {"weird", "Declined"}, {"", "Declined"}};
        for (const auto &a : answers) {
            // These handles have no row yet: a refusal alone is enough to make one.
            Q_EMIT manager->inviteeDidRespond(QString("p-%1").arg(a.reason), false, a.reason);
            QCOMPARE(A::ringText(screen, QString("p-%1").arg(a.reason)), QString("@p-%1 — %2").arg(a.reason, a.label));
        }
        // An accepted call leaves the list at once and without a final text, again whatever the
        // case of the handle.
        Q_EMIT manager->inviteeDidRespond("MIXED", true, QString());
        QVERIFY(!A::ringRows(screen).contains("mixed"));
        // Final rows leave by themselves 4 s later.
        QTRY_VERIFY_WITH_TIMEOUT(A::ringRows(screen).isEmpty(), 6000);

        // Stop ringing withdraws the invitation on the wire and drops the row.
        d->inRoom = true;
        d->roomId = "room-xyz";
        clearRealtimeLog();
        A::setRing(screen, "Ringing…", "cy", false);
        A::ringCancel(screen, "cy")->click();
        QVERIFY(A::ringRows(screen).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(sentOf("cancel-invite").size(), 1, 20000);
        QCOMPARE(sentOf("cancel-invite").at(0)["toHandle"].toString(), QString("cy"));
        // cleanup resets inRoom but not the room's id, so it has to be cleared here, or later
        // tests would find it.
        d->roomId.clear();
        d->inRoom = false;
        // A long handle is elided.
        A::setRing(screen, "Calling…", QString(60, 'w'), false);
        // Just the label is shortened. The row is still found under all sixty letters.
        QVERIFY(A::ringText(screen, QString(60, 'w')).endsWith(QString::fromUtf8("…")));
        A::ringRows(screen).clear();
        A::ringOrder(screen).clear();
    }

    // The whole road once: the hub rings a person through a real room (the engine page comes up
    // offscreen with a fake camera), the service's acknowledgement and the person's answer.
    void ringingARealCall()
    {
        VideoPeer bob("video-key-bob");
        QVERIFY(bob.start());
        QSignalSpy joined(manager, &KTVideoCallManager::didJoinRoom);
        A::startCall(screen, {"Bob"});
        QCOMPARE(A::status(screen)->text(), QString("Calling @Bob…"));
        QCOMPARE(A::ringText(screen, "bob"), QString("@Bob — Calling…"));
        // Up to a minute, because this one wait spans the start of the engine page, the join of
        // the room and the service's acknowledgement.
        QTRY_COMPARE_WITH_TIMEOUT(A::ringText(screen, "bob"), QString("@bob — Ringing…"), 60000);
        QVERIFY(joined.size() >= 1);
        QVERIFY(joined.constFirst().at(1).toString().isEmpty());
        const QVariantMap call = bob.next("incoming-call");
        QVERIFY(!call.value("room").toString().isEmpty());
        // Names the room from the call bob received, so the answer belongs to this invitation. The
        // reason has to come through as "Busy" and not as a plain refusal.
        bob.send("invite-response", {{"room", call.value("room")}, {"accept", false}, {"reason", "busy"}});
        QTRY_COMPARE_WITH_TIMEOUT(A::ringText(screen, "bob"), QString("@bob — Busy"), 10000);
        QVERIFY(A::ringCancel(screen, "bob")->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(A::ringRows(screen).isEmpty(), 6000);
        QSignalSpy left(manager, &KTVideoCallManager::didLeaveRoom);
        manager->leaveRoom();
        // A real room has to be left here, as cleanup merely overwrites the flags. Both are waited
        // for, so that no join or leave runs on into the next test.
        QTRY_VERIFY_WITH_TIMEOUT(!manager->isInRoom() && !manager->isJoining(), 15000);
    }

    void startCallStates_data()
    {
        QTest::addColumn<int>("peers");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("informative"); // "" : no question
        QTest::addColumn<QString>("status");
        QTest::newRow("one other") << 1 << false << true
                                   << "1 other person is in this call. Add @cy to it, or end it and call @cy instead?" << "";
        QTest::newRow("three others") << 3 << false << true
                                      << "3 other people are in this call. Add @cy to it, or end it and call @cy instead?"
                                      << "";
        // With nobody else there, a scheduled meeting still brings up the question. The ad-hoc
        // room in the next row is simply left, so no box opens for it.
        QTest::newRow("alone in a meeting") << 0 << true << true
                                            << "Add @cy to this meeting, or leave it and call @cy instead?" << "";
        QTest::newRow("alone ad hoc, offline") << 0 << false << false << "" << "Not connected to video yet.";
    }
    void startCallStates()
    {
        QFETCH(int, peers);
        QFETCH(bool, scheduled);
        QFETCH(bool, registered);
        QFETCH(QString, informative);
        QFETCH(QString, status);
        d->inRoom = true;
        // Default-made entries are enough, because the question needs just the number of others.
        for (int i = 0; i < peers; ++i)
            d->peers.insert(QString("p%1").arg(i), KTVideoPeer{});
        if (scheduled)
            d->roomInfo = {{"display", "ABCD-2345"}};
        auto *sd = KTVideoSignalingTestAccess::d(signaling);
        const int was = sd->registrationState;
        if (!registered)
            sd->registrationState = KTVideoRegistrationState::Disconnected;
        // Emptied, so that the line looked for below can have come from this call alone.
        logs.clear();
        A::startCall(screen, {"cy"});
        // Put back before the first check, because a failed check returns at once and would leave
        // the later tests offline.
        sd->registrationState = was;
        if (informative.isEmpty()) {
            QVERIFY(openBoxes().isEmpty());
            QVERIFY(logs.has("[KTVideoVC] startCallWithHandles: alone in an ad-hoc room - leaving it for the new call"));
            QCOMPARE(A::status(screen)->text(), status);
            QVERIFY(A::ringRows(screen).isEmpty());
            return;
        }
        QCOMPARE(openBoxes().size(), 1);
        QMessageBox *box = openBoxes().at(0);
        QCOMPARE(box->findChild<QLabel *>("qt_msgbox_informativelabel")->text(), informative);
        QStringList buttons;
        for (QAbstractButton *b : box->buttons())
            buttons << b->text();
        // In a meeting with nobody else there is no call to end, so the button speaks of leaving.
        QVERIFY(buttons.contains(peers > 0 ? "End Call and Call" : "Leave and Call"));
        // Add to This Call rings into the room.
        for (QAbstractButton *b : box->buttons())
            if (b->text() == "Add to This Call")
                b->click();
        QCOMPARE(A::ringText(screen, "cy"), QString("@cy — Calling…"));
        A::ringRows(screen).clear();
        A::ringOrder(screen).clear();
    }

    // ---- Meeting codes and the countdown ----

    void countdownTexts_data()
    {
        QTest::addColumn<qint64>("left");
        QTest::addColumn<QString>("text");
        // Time left is rounded up to whole seconds, so the clock does not read 0:00 early.
        // 3,599,001 ms becomes 3600 s, shown as 1:00:00, and 3,604,500 ms becomes 3605 s, shown as
        // 1:00:05.
        QTest::newRow("1 ms") << qint64(1) << "0:01";
        QTest::newRow("3,599,000 ms") << qint64(3599000) << "59:59";
        QTest::newRow("3,599,001 ms") << qint64(3599001) << "1:00:00";
        QTest::newRow("3,604,500 ms") << qint64(3604500) << "1:00:05";
    }
    void countdownTexts()
    {
        QFETCH(qint64, left);
        QFETCH(QString, text);
        QCOMPARE(A::countdownText(left), text);
    }

    void openingJoinsUnlessOnThePhone_data()
    {
        QTest::addColumn<bool>("onThePhone");
        QTest::newRow("no phone call") << false;
        QTest::newRow("phone call up") << true;
    }
    void openingJoinsUnlessOnThePhone()
    {
        QFETCH(bool, onThePhone);
        KTVideoPeopleHooks::phoneCallActive = [onThePhone] { return onThePhone; };
        A::wait(screen, "ABCD2345", isoIn(90));
        QVERIFY(A::countdown(screen)->isActive());
        // The few milliseconds gone since the 90 s were set are rounded up again, which is why the
        // text still says 1:30.
        QVERIFY(A::status(screen)->text().startsWith("Meeting ABCD-2345 opens in 1:30 — you'll be joined automatically."));
        // The opening time comes; the manager is faked as busy joining, so nothing real starts.
        d->joining = true;
        A::wait(screen, "ABCD2345", isoIn(-1));
        QVERIFY(!A::countdown(screen)->isActive());
        // With or without a phone call the wait is over and the code stands in the field, so a
        // user on the phone can join later by hand.
        QVERIFY(A::waitingCode(screen).isEmpty());
        QCOMPARE(A::codeField(screen)->text(), QString("ABCD-2345"));
        if (onThePhone)
            QCOMPARE(A::status(screen)->text(), QString("Meeting ABCD-2345 is open — join when your phone call ends."));
        else
            QCOMPARE(A::status(screen)->text(), QString("Joining meeting ABCD-2345…"));
        KTVideoPeopleHooks::phoneCallActive = {};
        A::codeField(screen)->clear();
        // Joining with handles names them; a text without a code changes nothing.
        screen->joinRoomWithCode("https://x.test/r/WXYZ-2345", {"a", "b"});
        // The code is taken out of a whole link, and its dash is kept in the text.
        QCOMPARE(A::status(screen)->text(), QString("Calling 2 person(s) into WXYZ-2345…"));
        A::status(screen)->setText("kept");
        screen->joinRoomWithCode("---");
        QCOMPARE(A::status(screen)->text(), QString("kept"));
        A::codeField(screen)->clear();
    }

    void instantMeetingAndLinks()
    {
        UrlCatcher catcher;
        // Both kinds of link go to a catcher that lives on this function's stack, so the handlers
        // are taken off again at the end. Until then no mail program or browser opens.
        QDesktopServices::setUrlHandler("mailto", &catcher, "open");
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        clearRealtimeLog();
        A::start(screen)->click(); // nobody picked: the meeting with a link
        QVERIFY(A::creating(screen));
        QVERIFY(!A::start(screen)->isEnabled());
        A::startInstant(screen); // a second click while it is set up does nothing
        QTRY_VERIFY_WITH_TIMEOUT(!A::linkReady(screen)->isHidden(), 10000);
        QCOMPARE(sentOf("create-scheduled-room").size(), 1);
        const QJsonValue sent = sentOf("create-scheduled-room").at(0);
        QCOMPARE(sent["policy"].toString(), QString("open"));
        QCOMPARE(sent["title"].toString(), QString("Video call"));
        // The room is asked for with a length of 3600 s, the hour that the text of the panel
        // promises.
        QCOMPARE(QDateTime::fromString(sent["startAt"].toString(), Qt::ISODateWithMs)
                     .secsTo(QDateTime::fromString(sent["endAt"].toString(), Qt::ISODateWithMs)),
                 3600);
        const QVariantMap m = A::meeting(screen);
        const QString display = m.value("display").toString();
        QVERIFY(m.value("link").toString().startsWith("keltrano://meet/r/")); // the code link first
        QCOMPARE(A::linkReadyLabel(screen)->text(),
                 QString("Your meeting is ready — share the link, then join when you're set. The room stays open for "
                         "an hour.\n\n%1\nMeeting code  %2")
                     .arg(m.value("link").toString(), display));
        QVERIFY(A::picker(screen)->isHidden());
        QCOMPARE(A::status(screen)->text(), QString("Meeting room is open now."));
        QVERIFY(A::start(screen)->isEnabled());

        // Menus: a bare code has two entries; an https link three; the mail body is one value.
        struct Row
        {
            QString link;
            QStringList entries;
        };
        // "httpx" begins like a web address but is another scheme, so it gets no browser entry.
        // The link in the second row carries an & and a #, which have a meaning of their own
        // inside a mail link.
        const QList<Row> rows{{"", {"Copy Link", "Email Link…"}},
                              {"https://x.test/r/AB?x=1&cc=evil@x.test#frag", {"Copy Link", "Email Link…", "Open in Browser"}},
                              {"httpx://x.test/r/AB", {"Copy Link", "Email Link…"}}};
        for (const Row &row : rows) {
            QVariantMap record{{"code", "ABCD2345"}, {"display", "ABCD-2345"}};
            if (!row.link.isEmpty())
                record.insert("link", row.link);
            A::meeting(screen) = record;
            A::shareMenu(screen);
            QMenu *menu = openMenu();
            QVERIFY(menu);
            QCOMPARE(menuTexts(menu), row.entries);
            catcher.urls.clear();
            menu->actions().at(1)->trigger();
            QCOMPARE(catcher.urls.size(), 1);
            const QUrlQuery q(catcher.urls.at(0));
            // Exactly subject and body. An unescaped & from the link would add "cc" as a third
            // item, and an unescaped # would cut the body short and turn up as the fragment
            // checked below.
            QCOMPARE(q.queryItems(QUrl::FullyDecoded).size(), 2);
            QCOMPARE(q.queryItemValue("subject", QUrl::FullyDecoded), QString("Join my Keltrano video meeting"));
            QCOMPARE(q.queryItemValue("body", QUrl::FullyDecoded), row.link.isEmpty() ? QString("ABCD-2345") : row.link);
            QCOMPARE(catcher.urls.at(0).fragment(), QString());
            if (row.entries.size() == 3) {
                catcher.urls.clear();
                menu->actions().at(2)->trigger();
                QCOMPARE(catcher.urls, QList<QUrl>{QUrl(row.link)});
            }
            // Closed before the next round, since openMenu gives the first visible menu it meets.
            menu->close();
        }
        // Copy Link without a link copies the code and says so.
        A::meeting(screen) = {{"display", "ABCD-2345"}};
        screen->findChild<QPushButton *>(); // (the screen lives)
        for (QPushButton *b : A::linkReady(screen)->findChildren<QPushButton *>())
            if (b->text() == "Copy Link")
                b->click();
        QCOMPARE(A::status(screen)->text(), QString("Meeting code copied"));
        QCOMPARE(QApplication::clipboard()->text(), QString("ABCD-2345"));
        for (QPushButton *b : A::linkReady(screen)->findChildren<QPushButton *>())
            if (b->text() == "Back")
                b->click();
        QVERIFY(A::meeting(screen).isEmpty());
        QVERIFY(A::linkReady(screen)->isHidden());
        QDesktopServices::unsetUrlHandler("mailto");
        QDesktopServices::unsetUrlHandler("https");
    }

    // ---- Appointment requests ----

    void apptReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("code");
        // The service's own error text is passed on as it is. The general text with the status
        // number is for answers that bring none, as in the two rows below.
        QTest::newRow("404 with error and code") << 404 << QByteArray(R"({"error":"Gone away","code":"gone"})")
                                                 << "Gone away" << "gone";
        QTest::newRow("500 empty") << 500 << QByteArray() << "Server error (HTTP 500)" << "";
        // The code is handed on even when the answer has no error text.
        QTest::newRow("503 without error") << 503 << QByteArray(R"({"code":"busy"})") << "Server error (HTTP 503)" << "busy";
    }
    void apptReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, code);
        QVERIFY(KTApptStandIn::override(standIn, "GET", "/api/account-users", status,
                                        body.isEmpty() ? QJsonValue("") : QJsonValue(QJsonDocument::fromJson(body).object())));
        int calls = 0;
        QString gotError, gotCode;
        // Starts as a valid value, so the check below proves that a failure really hands over an
        // invalid one.
        QVariant value{"unset"};
        // Declared after the locals that the callback writes to, and therefore destroyed before
        // them. That order has to stay.
        KTCallbackScope scope;
        A::appt(screen, "GET", "/api/account-users", scope([&](const QVariant &v, const QString &e, const QString &c) {
            ++calls;
            value = v;
            gotError = e;
            gotCode = c;
        }));
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);
        QVERIFY(!value.isValid());
        QCOMPARE(gotError, error);
        QCOMPARE(gotCode, code);
    }

    void apptBootChecks()
    {
        // A 200 that is not an object is a malformed bundle; without a key nothing is sent.
        A::boot(screen).clear();
        QVERIFY(KTApptStandIn::override(standIn, "GET", "/api/bundle/boot", 200, QJsonArray{1, 2}));
        QLabel *status = A::formStatus(screen);
        A::selectTile(screen, 2);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Malformed boot bundle"), 10000);
        QVERIFY(A::boot(screen).isEmpty());
        KTApptStandIn::clearOverrides(standIn);

        KTApptStandIn::signOut();
        // Signing out is not enough for this case: the cached credentials go as well, so that the
        // request finds no key.
        KTLoginManager::instance()->clearCachedCredentials();
        const int before = int(apptRequests().size());
        int calls = 0;
        QString error;
        A::appt(screen, "GET", "/api/bundle/boot", [&](const QVariant &, const QString &e, const QString &) {
            ++calls;
            error = e;
        });
        QCOMPARE(calls, 1); // before the call returned
        QCOMPARE(error, QString("Not authenticated"));
        QTest::qWait(200);
        QCOMPARE(int(apptRequests().size()), before);
        // The tests that follow need the account again.
        KTApptStandIn::signIn();
    }

    void scheduleChoices()
    {
        using KTApptStandIn::J;
        const QVariantMap boot = J("{'auth':{'user_rid':5},'resources':[{'rid':1,'user_rid':6,'active':true},"
                                   "{'rid':2,'user_rid':5,'active':false},{'rid':3,'user_rid':5,'active':true},"
                                   "{'rid':4,'user_rid':5,'active':false}],"
                                   "'appt_types':[{'rid':7,'name':'Consult','video_enabled':true,'active':true,'resource_ids':[3]},"
                                   "{'rid':8,'name':'VIDEO call','video_enabled':true,'active':true,'resource_ids':['3']},"
                                   "{'rid':9,'name':'video off','video_enabled':true,'active':false,'resource_ids':[3]},"
                                   "{'rid':10,'name':'video elsewhere','video_enabled':true,'active':true,'resource_ids':[2]}]}")
                                     .toObject()
                                     .toVariantMap();
        // Schedule 1 belongs to another user, and 2 is the user's but not active, so 3 is taken
        // although it comes later in the list.
        QCOMPARE(A::mySchedule(boot).value("rid").toInt(), 3);
        QVariantMap noActive = boot;
        QVariantList res = boot.value("resources").toList();
        res.removeAt(2);
        noActive["resources"] = res;
        // With 3 gone the user has no active schedule left, and the first inactive one, 2, is
        // taken before 4.
        QCOMPARE(A::mySchedule(noActive).value("rid").toInt(), 2);
        QVariantMap zeroUser = boot;
        zeroUser["auth"] = QVariantMap{{"user_rid", 0}};
        // A user number of 0 stands for nobody and gives no schedule at all.
        QVERIFY(A::mySchedule(zeroUser).isEmpty());
        // Type 8 wins over the earlier 7 because its name holds "video", in whatever case, and its
        // schedule "3" given as text counts as the number 3. Type 9 is not active, and 10 belongs
        // to schedule 2.
        QCOMPARE(A::videoType(A::mySchedule(boot), boot).value("rid").toInt(), 8);
        QVariantMap firstOnly = boot;
        QVariantList types = boot.value("appt_types").toList();
        types.removeAt(1);
        firstOnly["appt_types"] = types;
        // With 8 gone no usable type is named after video, so the first one that is active and
        // fits the schedule is taken.
        QCOMPARE(A::videoType(A::mySchedule(firstOnly), firstOnly).value("rid").toInt(), 7);

        // The form's zone: schedule, else account, else New York, else the system's.
        const QVariantMap held = A::boot(screen);
        A::boot(screen) = {{"auth", QVariantMap{{"user_rid", 5}, {"timezone", "Europe/Paris"}}},
                           {"resources", QVariantList{QVariantMap{{"rid", 3}, {"user_rid", 5}, {"timezone", "Asia/Tokyo"}}}}};
        QCOMPARE(A::zone(screen).id(), QByteArray("Asia/Tokyo"));
        // "Mars/Base" is no zone the system knows, so it is passed over just like a missing one.
        A::boot(screen)["resources"] = QVariantList{QVariantMap{{"rid", 3}, {"user_rid", 5}, {"timezone", "Mars/Base"}}};
        QCOMPARE(A::zone(screen).id(), QByteArray("Europe/Paris"));
        A::boot(screen)["auth"] = QVariantMap{{"user_rid", 5}};
        QCOMPARE(A::zone(screen).id(), QByteArray("America/New_York"));
        A::boot(screen).clear();
        // New York stands in when a bundle is there but names no usable zone. With no bundle at
        // all, the system's own zone is used.
        QCOMPARE(A::zone(screen), QTimeZone::systemTimeZone());
        A::boot(screen) = held;
    }

    // The form's zone comes from the service: a schedule's id the system does not know is never
    // opened as a path, and the account's zone stands in.
    void scheduleZoneFromOutside_data() { KTTestZoneIds::addZoneRows(); }
    void scheduleZoneFromOutside()
    {
        QFETCH(QString, zone);
        QFETCH(bool, known);
        const QVariantMap held = A::boot(screen);
        A::boot(screen) = {{"auth", QVariantMap{{"user_rid", 5}, {"timezone", "Europe/Paris"}}},
                           {"resources", QVariantList{QVariantMap{{"rid", 3}, {"user_rid", 5}, {"timezone", zone}}}}};
        QCOMPARE(A::zone(screen).id(), known ? zone.toUtf8() : QByteArray("Europe/Paris"));
        // Now the account names the same zone, so an unknown one has nothing left behind it but
        // New York.
        A::boot(screen)["auth"] = QVariantMap{{"user_rid", 5}, {"timezone", zone}};
        QCOMPARE(A::zone(screen).id(), known ? zone.toUtf8() : QByteArray("America/New_York"));
        A::boot(screen) = held;
    }

    // ---- The schedule form ----

    void prepareForm()
    {
        // This slot is a test and also the set-up for those after it: the bundle, the users and
        // the form's zone that they use are loaded here, so it has to stay ahead of them.
        QVERIFY(KTApptStandIn::seedStore(standIn, bootStore()));
        A::boot(screen).clear();
        A::users(screen).clear();
        A::resetForm(screen);
        QTRY_COMPARE_WITH_TIMEOUT(A::formStatus(screen)->text(),
                                  QString("Booked on Ann's calendar · invitations go out on save"), 10000);
        // The 30 minutes come from the appointment type in the bundle, not from a fixed list.
        QCOMPARE(A::length(screen)->itemText(0), QString("30 min (default)"));
        QTRY_VERIFY_WITH_TIMEOUT(!A::users(screen).isEmpty(), 10000);
        // bootStore holds no availability, hence no open times. Waiting for this text also lets
        // the form's first look-up finish, so its answer cannot fall into the next test.
        QTRY_VERIFY_WITH_TIMEOUT(A::slotStatus(screen)->text().startsWith("No open times"), 10000);
    }

    void slotsOfTheLastDayPicked()
    {
        QVERIFY(!A::boot(screen).isEmpty());
        const QDate a = QDate::currentDate().addDays(3), b = a.addDays(1);
        // The local text and the UTC time are made from the same day and hour in New York, the
        // schedule's zone, so the two agree on either side of a clock change.
        auto slot = [](const QDate &day, const char *hm) {
            const QDateTime at = QDateTime(day, QTime::fromString(hm, "HH:mm"), QTimeZone("America/New_York"));
            return QJsonObject{{"start_local", day.toString("yyyy-MM-dd") + " " + hm},
                               {"start_at", at.toUTC().toString(Qt::ISODate)},
                               {"resource_id", 11},
                               {"appt_type_id", 21}};
        };
        QJsonObject store = bootStore();
        store["availability"] = QJsonArray{slot(a, "09:00"), slot(b, "13:30"), slot(b, "14:00")};
        QVERIFY(KTApptStandIn::seedStore(standIn, store));
        // Day A answers late; day B is picked meanwhile: only B's open times show.
        QVERIFY(standIn.holdAt("primary", KTApptStandIn::kPort, "day-a"));
        // Made before the request is sent, so that its end cannot be missed.
        KTFinishedReplies finished(KTHttp::networkManager());
        A::pickDate(screen, a);
        QCOMPARE(A::slotStatus(screen)->text(), QString("Checking your calendar…"));
        // Day B is picked only once the service really holds day A's request. Otherwise the first
        // request might not have gone out, and the late answer would not be tested.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("day-a"), 1, 20000);
        A::pickDate(screen, b);
        QTRY_COMPARE_WITH_TIMEOUT(A::slotLabels(screen), (QStringList{"1:30pm", "2pm"}), 20000);
        // Day A's answer arrives now, after B's; the screen's handler runs within its end.
        QVERIFY(standIn.release("day-a"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count("from=" + a.toString("yyyy-MM-dd")), 1, 20000);
        QCOMPARE(A::slotLabels(screen), (QStringList{"1:30pm", "2pm"}));
        QCOMPARE(A::slotStatus(screen)->text(), QString("Open times on your calendar (2)"));
        // The same day again sends nothing and keeps the choice.
        A::slotButtons(screen).at(1)->click();
        const int sent = countRequests("GET", "/api/availability");
        A::pickDate(screen, b);
        QCOMPARE(countRequests("GET", "/api/availability"), sent);
        QVERIFY(A::slotButtons(screen).at(1)->isChecked());
        // Other time… clears the slot; unchecking it leaves none.
        A::otherTime(screen)->setChecked(true);
        QVERIFY(!A::slotButtons(screen).at(1)->isChecked());
        A::otherTime(screen)->setChecked(false);
        // Unchecking does not bring the earlier open time back, so there is no start until the
        // user chooses again.
        QVERIFY(!A::chosenStart(screen).isValid());
    }

    void daylightSaving_data()
    {
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("utc");
        // The clock jumps from 02:00 to 03:00 that night, so 02:30 does not exist. Read as 03:30
        // at four hours behind UTC, it is 07:30 UTC.
        QTest::newRow("skipped 02:30 reads as 03:30") << "2027-03-14" << "02:30" << "2027-03-14T07:30:00Z";
        // 01:30 comes twice that night. The first, four hours behind UTC, is 05:30 UTC; the second
        // would be 06:30.
        QTest::newRow("repeated 01:30 is the first") << "2027-11-07" << "01:30" << "2027-11-07T05:30:00Z";
        QTest::newRow("ordinary") << "2027-06-01" << "09:30" << "2027-06-01T13:30:00Z";
    }
    void daylightSaving()
    {
        QFETCH(QString, day);
        QFETCH(QString, time);
        QFETCH(QString, utc);
        // The expected times hold for New York alone, so the row stops here when the bundle from
        // prepareForm is not loaded.
        QCOMPARE(A::zone(screen).id(), QByteArray("America/New_York"));
        A::date(screen) = day;
        A::otherTime(screen)->setChecked(true);
        A::otherEdit(screen)->setTime(QTime::fromString(time, "HH:mm"));
        QCOMPARE(A::chosenStart(screen).toUTC().toString(Qt::ISODate), utc);
        A::otherTime(screen)->setChecked(false);
    }

    void bookingBody_data()
    {
        QTest::addColumn<int>("lengthIndex");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QVariantList>("people");
        QTest::addColumn<QString>("expected"); // the JSON body with single quotes
        // The test enters 02:30 on the night when that time is skipped, and the body has to carry
        // 03:30, the time the meeting really has.
        const QString base = "'appt_type_id':21,'override':true,'resource_id':11,'start_date':'2027-03-14',"
                             "'start_time':'03:30','video_enabled':true";
        // A title of blanks counts as none and is left out of the body, as is the length when the
        // default is kept.
        QTest::newRow("default length, no title") << 0 << "   " << QVariantList{} << "{" + base + "}";
        // Entry 2 names 30 minutes outright, but since that equals the type's own length nothing
        // is sent. 45 minutes in the next row differ and are sent, with the title trimmed.
        QTest::newRow("30 min equals the default") << 2 << "" << QVariantList{} << "{" + base + "}";
        QTest::newRow("45 min, a title")
            << 3 << " Plan " << QVariantList{} << "{" + base + ",'duration_minutes':45,'title':'Plan'}";
        QTest::newRow("a guest by e-mail")
            << 0 << "" << QVariantList{QVariantMap{{"name", "g@x.test"}, {"email", "g@x.test"}, {"kind", "guest"}}}
            << "{" + base
                   + ",'participants':[{'contact_email':'g@x.test','contact_name':'g@x.test','contact_phone':null,"
                     "'contact_uuid':null}]}";
    }
    void bookingBody()
    {
        QFETCH(int, lengthIndex);
        QFETCH(QString, title);
        QFETCH(QVariantList, people);
        QFETCH(QString, expected);
        // Still showing from the row before. Hidden here, so that its coming back below can only
        // mean this row's booking.
        A::donePanel(screen)->hide();
        A::date(screen) = "2027-03-14";
        A::otherTime(screen)->setChecked(true);
        A::otherEdit(screen)->setTime(QTime(2, 30));
        A::length(screen)->setCurrentIndex(lengthIndex);
        A::title(screen)->setText(title);
        A::invitees(screen) = people;
        const int before = countRequests("POST", "/api/appointments");
        A::book(screen)->click();
        A::book(screen)->click(); // a double click books once
        // Checked without a wait, while the answer cannot have been handled yet because the event
        // loop has not run.
        QCOMPARE(A::formStatus(screen)->text(), QString("Scheduling…"));
        QTRY_VERIFY_WITH_TIMEOUT(!A::donePanel(screen)->isHidden(), 10000);
        QCOMPARE(countRequests("POST", "/api/appointments"), before + 1);
        // QJsonObject keeps its keys sorted, so the two compact texts are equal whatever the order
        // in which the fields were written.
        QCOMPARE(QJsonDocument(lastBody("POST", "/api/appointments")).toJson(QJsonDocument::Compact),
                 QJsonDocument::fromJson(expected.replace('\'', '"').toUtf8()).toJson(QJsonDocument::Compact));
        // The service made a room: its code ends the confirmation; the meeting is months away.
        const QString text = A::doneLabel(screen)->text();
        QVERIFY2(text.contains("\n\nMeeting code  " + A::meeting(screen).value("display").toString()), qPrintable(text));
        QCOMPARE(text.contains("invited — invitations are on their way"), !people.isEmpty());
        if (!people.isEmpty())
            QVERIFY(text.contains("\n1 person invited — invitations are on their way"));
        QVERIFY(A::doneJoin(screen)->isHidden());
        // The service's meeting opens at the booked time: 03:30 New York time is 07:30 UTC.
        const QJsonObject meetings =
            QJsonDocument::fromJson(standIn.control("GET", "/video/state")).object()["meetings"].toObject();
        QCOMPARE(meetings[A::meeting(screen).value("code").toString()]["startAt"].toString(),
                 QString("2027-03-14T07:30:00.000Z"));
        // cleanup does not touch the form, so people or a title left here would go into the
        // bookings of the next row or test.
        A::invitees(screen).clear();
        A::title(screen)->clear();
        A::otherTime(screen)->setChecked(false);
    }

    void bookingIsSentOnce_data()
    {
        QTest::addColumn<QString>("primaryFault");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("atPrimary");
        QTest::addColumn<int>("atSecondary");
        QTest::addColumn<bool>("booked");
        // The primary takes the booking but answers after the 5 s time-out: the user is told, and
        // the secondary never gets a second booking.
        QTest::newRow("timed-out primary: reported, not repeated") << "delay" << 8000 << 1 << 0 << false;
        // A black hole logs nothing at the primary (-1: not observable); the secondary stays untouched.
        QTest::newRow("black-holed primary: reported, not repeated") << "blackhole" << 0 << -1 << 0 << false;
        // A refused connection means that the primary received nothing, so a second try at the
        // other host cannot book twice.
        QTest::newRow("refusing primary: once at the secondary") << "down" << 0 << 0 << 1 << true;
    }
    void bookingIsSentOnce()
    {
        QFETCH(QString, primaryFault);
        QFETCH(int, delayMs);
        QFETCH(int, atPrimary);
        QFETCH(int, atSecondary);
        QFETCH(bool, booked);
        A::donePanel(screen)->hide();
        A::date(screen) = "2027-06-01";
        A::otherTime(screen)->setChecked(true);
        A::otherEdit(screen)->setTime(QTime(10, 0));
        // Counted for each host beforehand, since the bookings of earlier tests are in the same
        // logs.
        const int p0 = countRequests("POST", "/api/appointments", "primary");
        const int s0 = countRequests("POST", "/api/appointments", "secondary");
        QVERIFY(standIn.setFault("primary", KTApptStandIn::kPort, primaryFault, 0, {}, delayMs, delayMs ? 1 : 0));
        A::book(screen)->click();
        // The flag that guards the setting up of an instant meeting also covers a booking. It
        // drops again on success and on failure, so it can be waited for in each row.
        QVERIFY(A::creating(screen));
        QTRY_VERIFY_WITH_TIMEOUT(!A::creating(screen), 20000);
        if (atPrimary >= 0)
            QTRY_COMPARE_WITH_TIMEOUT(countRequests("POST", "/api/appointments", "primary") - p0, atPrimary, 12000);
        QCOMPARE(countRequests("POST", "/api/appointments", "secondary") - s0, atSecondary);
        QCOMPARE(!A::donePanel(screen)->isHidden(), booked);
        if (!booked)
            QVERIFY2(A::formStatus(screen)->text().startsWith("Couldn't schedule: "), qPrintable(A::formStatus(screen)->text()));
        standIn.setFault("primary", KTApptStandIn::kPort, "none");
        A::otherTime(screen)->setChecked(false);
    }

    void formChecksBeforeBooking()
    {
        A::donePanel(screen)->hide();
        A::otherTime(screen)->setChecked(false);
        const int before = countRequests("POST", "/api/appointments");
        A::book(screen)->click();
        QCOMPARE(A::formStatus(screen)->text(), QString("Pick a time for the meeting."));
        A::date(screen) = "2020-01-01";
        A::otherTime(screen)->setChecked(true);
        A::book(screen)->click();
        QCOMPARE(A::formStatus(screen)->text(), QString("Pick a time that hasn't passed."));
        // With the trailing letter this is no date, so no start can be worked out although "Other
        // time" is checked. That gives another message than having chosen nothing.
        A::date(screen) = "2027-03-14x";
        A::book(screen)->click();
        QCOMPARE(A::formStatus(screen)->text(), QString("Enter a time."));
        // None of the three refused attempts may have reached the service.
        QCOMPARE(countRequests("POST", "/api/appointments"), before);
        A::otherTime(screen)->setChecked(false);
    }

    // ---- Invitees ----

    void inviteeSuggestions()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!A::users(screen).isEmpty(), 10000);
        // Colleagues: six at most, never the user nor "__" accounts; contacts after them, to ten.
        A::inviteeField(screen)->setText("co");
        A::schedSearch(screen, "co");
        QVariantList rows = A::suggestions(screen);
        // Colleagues come from the users already loaded, so six are listed before the search
        // returns. The contacts follow 50 ms later, and just four of the six fit before the limit
        // of ten.
        QCOMPARE(rows.size(), 6);
        for (const QVariant &r : rows) {
            QCOMPARE(r.toMap().value("kind").toString(), QString("staff"));
            QVERIFY(!r.toMap().value("name").toString().startsWith("__"));
            QVERIFY(r.toMap().value("name").toString() != "Ann Co Self");
        }
        QTRY_COMPARE_WITH_TIMEOUT(A::suggestions(screen).size(), 10, 20000);
        rows = A::suggestions(screen);
        for (const QVariant &r : rows)
            QVERIFY(r.toMap().value("name").toString() != "Col One Again"); // same e-mail as a colleague
        QVERIFY(!A::suggestionList(screen)->isHidden());
        QVERIFY(labelTexts(A::suggestionList(screen)).at(0).endsWith("&nbsp;&nbsp;· colleague</span>"));

        struct Guest
        {
            QString query;
            QString kind; // "" : no guest row
            QString phone;
        };
        // "55-0100" has six digits, one too few, "555-0100a" ends in a letter, and "@ha" has
        // nothing before its @. None of these may offer a guest.
        const QList<Guest> guests{{"g@x.test", "email", ""},
                                  {"(212) 555-0100", "phone", "2125550100"},
                                  {"555-0100", "phone", "5550100"},
                                  {"55-0100", "", ""},
                                  {"555-0100a", "", ""},
                                  {"@ha", "", ""}};
        for (const Guest &g : guests) {
            A::inviteeField(screen)->setText(g.query);
            A::schedSearch(screen, g.query);
            QVariantMap guest;
            for (const QVariant &r : A::suggestions(screen))
                if (r.toMap().value("kind") == "guest")
                    guest = r.toMap();
            QCOMPARE(guest.isEmpty(), g.kind.isEmpty());
            if (g.kind == "phone")
                QCOMPARE(guest.value("phone").toString(), g.phone);
            if (g.kind == "email")
                QCOMPARE(guest.value("email").toString(), g.query);
        }
        // "@ha" searches colleagues for "ha": the one listed under its handle.
        A::inviteeField(screen)->setText("@ha");
        A::schedSearch(screen, "@ha");
        QCOMPARE(A::suggestions(screen).value(0).toMap().value("name").toString(), QString("handleonly"));
        A::inviteeField(screen)->setText("nameless");
        A::schedSearch(screen, "nameless");
        QCOMPARE(A::suggestions(screen).value(0).toMap().value("name").toString(), QString("User 201"));
        A::inviteeField(screen)->clear();
    }

    void inviteeList()
    {
        A::invitees(screen).clear();
        A::addInvitee(screen, {{"name", "Contact"}, {"email", "c@x.test"}, {"kind", "contact"}});
        // A text is put in, so that its clearing by the repeated person can be seen.
        A::inviteeField(screen)->setText("zz");
        A::addInvitee(screen, {{"name", "Again"}, {"email", "C@X.test"}, {"kind", "contact"}});
        QCOMPARE(A::invitees(screen).size(), 1);
        QCOMPARE(A::inviteeField(screen)->text(), QString()); // the duplicate clears the field silently
        // One person is in already, so P0 to P8 make ten. Each has a phone number of its own, so
        // that none counts as a repeat.
        for (int i = 0; A::invitees(screen).size() < 10; ++i)
            A::addInvitee(screen, {{"name", QString("P%1").arg(i)}, {"phone", QString("555000%1").arg(i)}});
        A::inviteeField(screen)->setText("eleventh@x.test");
        A::inviteeReturn(screen);
        QCOMPARE(A::invitees(screen).size(), 10);
        QCOMPARE(A::formStatus(screen)->text(), QString("Up to 10 people per meeting."));
        // The eleventh address stays in the field, unlike the repeated one above, so what the user
        // typed is not lost along with the refusal.
        QCOMPARE(A::inviteeField(screen)->text(), QString("eleventh@x.test"));
        A::invitees(screen).clear();
        A::inviteeField(screen)->clear();
    }

    // ---- A change of account ----

    void accountChangeForgetsTheOldAccount()
    {
        using namespace KTApptStandIn;
        // The other account has a single user, so one name is enough to tell whose list was
        // loaded.
        QJsonObject other = bootStore();
        other["accountUsers"] = QJsonArray{QJsonObject{{"rid", 900}, {"contact_name", "Bea Other"}}};
        QVERIFY(seedStore(standIn, other, kOtherAccount));
        QVERIFY(!A::users(screen).isEmpty());
        A::contacts(screen) = {QVariantMap{{"displayName", "A Contact"}, {"userHandle", "acol"}}};
        A::contactsTime(screen) = QDateTime::currentDateTimeUtc();
        A::picked(screen) = {"acol"};
        A::meeting(screen) = {{"code", "ABCD2345"}};
        // Opens in 2 s, well within the 3 s waited at the end, so a countdown that outlived the
        // change of account would have tried to join by then.
        A::wait(screen, "ABCD2345", isoIn(2));
        QVERIFY(A::countdown(screen)->isActive());

        screen->resetForAccountChange();
        signIn(kOtherToken, kOtherAccount);
        QVERIFY(A::contacts(screen).isEmpty() && A::picked(screen).isEmpty() && A::meeting(screen).isEmpty());
        QVERIFY(!A::countdown(screen)->isActive());
        const int before = int(apptRequests().size());
        A::selectTile(screen, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!A::users(screen).isEmpty(), 10000);
        QCOMPARE(A::users(screen).size(), 1);
        QCOMPARE(A::users(screen).at(0).toMap().value("contact_name").toString(), QString("Bea Other"));
        const QJsonArray after = apptRequests();
        QVERIFY(after.size() > before);
        // The requests already counted were sent with the first account's key. Those from this
        // position on have to carry the new one.
        for (qsizetype i = before; i < after.size(); ++i)
            QCOMPARE(after[i]["headers"]["x-api-key"].toString(), kOtherToken);
        // A's opening time passes: nothing is joined.
        logs.clear();
        QTest::qWait(3000);
        QVERIFY(!logs.has("joinRoomWithCode"));
        QVERIFY(!manager->isJoining());
        A::selectTile(screen, 0);
        signIn();
    }

    // The line under "Who would you like to call?" shows whole in a wide window: its height holds
    // its wrapped text at the width it has, in both appearances and after a switch between them.
    void hubHintFits()
    {
        screen->resize(1500, 940);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen));
        A::selectTile(screen, 0);
        auto *hint = screen->findChild<QLabel *>("hubSearchHint");
        QVERIFY(hint);
        // Dark comes twice, so both directions of the switch are tried and a height kept from the
        // light appearance would show.
        for (const auto mode : {KTAppearance::Dark, KTAppearance::Light, KTAppearance::Dark}) {
            KTAppearance::instance()->setMode(mode);
            QTRY_VERIFY_WITH_TIMEOUT(hint->isVisible() && hint->width() > 0, 5000);
            // Qt posts layout changes as events. They are delivered here, so that the label is
            // measured at its final size.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // The height of 10000 px is mere room. The text wraps at the label's present width,
            // and the returned rectangle says how much height it takes.
            const int needed = hint->fontMetrics()
                                   .boundingRect(QRect(0, 0, hint->contentsRect().width(), 10000),
                                                 Qt::TextWordWrap | Qt::AlignHCenter, hint->text())
                                   .height();
            QVERIFY2(hint->contentsRect().height() >= needed,
                     qPrintable(QStringLiteral("%1 px for %2 px of text").arg(hint->contentsRect().height()).arg(needed)));
        }
        screen->hide();
    }

    // ---- Looks (KT_VIDEO_SHOTS=<folder>, under Xvfb with the xcb platform) ----

    void shots()
    {
        const QString folder = qEnvironmentVariable("KT_VIDEO_SHOTS");
        if (folder.isEmpty())
            QSKIP("screenshots only with KT_VIDEO_SHOTS");
        auto shoot = [&](const QString &name) {
            QTest::qWait(600);
            // Takes the whole display and not just the window, and waits until the command has
            // ended, so the next step cannot change the picture.
            QProcess::execute("import", {"-window", "root", folder + "/" + name + ".png"});
        };
        screen->resize(900, 640);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen));
        for (const char *mode : {"dark", "light"}) {
            KTAppearance::instance()->setMode(QByteArray(mode) == "dark" ? KTAppearance::Dark : KTAppearance::Light);
            A::selectTile(screen, 0);
            // Set behind the screen's back, so the chips show it only after the refresh further
            // down. Just one of the two people has a name in the map below.
            A::picked(screen) = {"bob", "cy"};
            A::pickedNames(screen) = {{"bob", "Bob Stone"}};
            A::contacts(screen) = {QVariantMap{{"displayName", "Ann Local"}, {"userHandle", "ann"},
                                               {"primaryPhoneNumber", "+1 (212) 555-0100"}}};
            QTest::keyClicks(A::search(screen), "an");
            QTRY_VERIFY_WITH_TIMEOUT(!A::rows(screen).isEmpty(), 20000);
            A::refreshChips(screen);
            shoot(QString("hub-search-%1").arg(mode));
            A::search(screen)->clear();
            A::selectTile(screen, 2);
            QTRY_VERIFY_WITH_TIMEOUT(!A::formStatus(screen)->text().isEmpty(), 20000);
            A::invitees(screen) = {QVariantMap{{"name", "Colleague 1"}, {"email", "col1@acme.test"}},
                                   QVariantMap{{"name", "g@x.test"}, {"email", "g@x.test"}}};
            A::renderInvitees(screen);
            shoot(QString("hub-schedule-%1").arg(mode));
        }
        // The form is still open from the light round, so this picture shows it after a switch
        // while it is visible.
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        shoot("hub-schedule-switched");
        A::picked(screen).clear();
        A::refreshChips(screen);
        A::invitees(screen).clear();
        A::renderInvitees(screen);
        screen->hide();
    }

    // ---- Backgrounds ----

    void backgroundPresets()
    {
        const QVariantList presets = KTVideoViewController::presetBackgrounds();
        QStringList names, files;
        for (const QVariant &p : presets) {
            names << p.toMap().value("name").toString();
            files << p.toMap().value("file").toString();
        }
        // The numbers sort by value, 2 before 10, and the file names keep their spelling and
        // capitals.
        QCOMPARE(files, (QStringList{"2-forest.jpg", "10-city.jpg", "keltrano-Beach.PNG"}));
        // The shown name drops the extension and the "keltrano-" prefix, turns the dash into a
        // blank and capitalizes the word: "2-forest.jpg" becomes "2 Forest".
        QCOMPARE(names, (QStringList{"2 Forest", "10 City", "Beach"}));
        QCOMPARE(KTVideoViewController::presetIndexForFile("10-city.jpg"), 1);
        QCOMPARE(KTVideoViewController::presetIndexForFile(""), -1);
        const auto entries = KTVideoViewController::backgroundChoices();
        // Three fixed entries, ten colours and three presets. So entry 3 is the first colour and
        // entry 13 the first preset, the two places where a separator is expected below.
        QCOMPARE(entries.size(), 3 + 10 + 3);
        QCOMPARE(entries.at(3).text, QString("Slate Blue"));
        QVERIFY(entries.at(3).separatorBefore && entries.at(13).separatorBefore && !entries.at(4).separatorBefore);
        QCOMPARE(entries.at(13).icon.availableSizes().value(0), QSize(24, 14));
    }

    void backgroundCurrentChoice_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("colour");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("checked");
        QTest::newRow("colour 7") << 3 << 7 << "" << "Dusty Blue";
        // A chosen preset whose file is gone leaves no entry of its own to check, so "No
        // Background" is checked instead.
        QTest::newRow("removed preset") << 4 << 0 << "gone.jpg" << "No Background";
        QTest::newRow("preset") << 4 << 0 << "10-city.jpg" << "10 City";
        QTest::newRow("blur") << 1 << 0 << "" << "Blur";
    }
    void backgroundCurrentChoice()
    {
        QFETCH(int, mode);
        QFETCH(int, colour);
        QFETCH(QString, preset);
        QFETCH(QString, checked);
        KTSettings::setValue("KTVideoBackgroundMode", mode);
        KTSettings::setValue("KTVideoBackgroundColorIndex", colour);
        KTSettings::setValue("KTVideoBackgroundPresetFile", preset);
        QMenu *menu = KTVideoViewController::buildBackgroundMenu(nullptr);
        // Collects each checked entry and not just the first, so two checks at once would fail as
        // well.
        QStringList on;
        for (QAction *a : menu->actions())
            if (a->isChecked())
                on << a->text();
        // Built without a parent, so the test has to delete it. The texts were copied out before.
        delete menu;
        QCOMPARE(on, QStringList{checked});
    }

    void backgroundApplyAndRestore()
    {
        // The screen built in initTestCase restored colour 7 (mode 3) into the manager.
        NotificationCount changes(KTVideoBackgroundDidChange, nullptr);
        // Numbers from 200 on mean presets by position, so 201 is the second one, and those from
        // 100 on mean colours. 110 below would be an eleventh colour, one past the last.
        KTVideoViewController::applyBackgroundChoice(201, nullptr);
        QCOMPARE(KTSettings::intValue("KTVideoBackgroundMode"), 4);
        QCOMPARE(KTSettings::stringValue("KTVideoBackgroundPresetFile"), QString("10-city.jpg"));
        // The saved mode and the manager's mode are different numbers: a preset is saved as 4 and
        // a colour as 3, and both reach the manager as 2.
        QCOMPARE(manager->backgroundMode(), 2);
        KTVideoViewController::applyBackgroundChoice(1, nullptr);
        QCOMPARE(manager->backgroundMode(), 1);
        KTVideoViewController::applyBackgroundChoice(110, nullptr); // no colour 10
        KTVideoViewController::applyBackgroundChoice(299, nullptr); // no such preset
        // Still the blur chosen before: the two refused choices changed neither the setting nor
        // the manager, and they posted no notification, which leaves two changes.
        QCOMPARE(KTSettings::intValue("KTVideoBackgroundMode"), 1);
        QTRY_COMPARE(changes.count, 2);
        // A deleted own image: the entry offers to choose one, and the start falls back to none.
        const QString image = QDir::temp().filePath("kt-own-bg.png");
        QImage(8, 8, QImage::Format_RGB32).save(image);
        KTSettings::setValue("KTVideoBackgroundImagePath", image);
        QCOMPARE(KTVideoViewController::backgroundChoices().at(2).text, QString("Image: kt-own-bg.png"));
        QFile::remove(image);
        QCOMPARE(KTVideoViewController::backgroundChoices().at(2).text, QString("Choose Image..."));
        KTSettings::setValue("KTVideoBackgroundMode", 2);
        KTVideoViewController::applySavedBackground();
        QCOMPARE(manager->backgroundMode(), 0);
        KTSettings::setValue("KTVideoBackgroundMode", 3);
        KTSettings::setValue("KTVideoBackgroundColorIndex", 42);
        KTVideoViewController::applySavedBackground();
        // A saved colour out of range is not refused as choice 110 was: the manager still ends up
        // in the mode used for colours.
        QCOMPARE(manager->backgroundMode(), 2);
        QCOMPARE(changes.count, 2); // restoring posts nothing
    }
};

int main(int argc, char **argv)
{
    // Set before the application and the web engine start. It gives the one real call in
    // ringingARealCall a made-up camera and microphone, so no device is needed.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream");
    // Qt wants this attribute set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int result = 0;
    {
        // Has a block of its own, so that the test object and what it holds are gone before the
        // message handler is reset, while the application still lives.
        tst_VideoHub test;
        result = QTest::qExec(&test, argc, argv);
    }
    // Puts Qt's own handler back, so that messages logged while the application is taken down do
    // not go to the capture, which no longer exists.
    qInstallMessageHandler(nullptr);
    return result;
}

#include "tst_videohub.moc"
