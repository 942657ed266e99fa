// The voicemail screen against the stand-in's real socket.io voicemail service and the
// intelligence notes: attaching, pushes, reconnection, actions as they reach the store and a
// second device, bulk actions, forwarding and caller notes with host failover.

#include "KTLoadStateView.h"
#include "KTLoginManager.h"
#include "KTPaths.h"
#include "KTSocketIOClient.h"
#include "KTTestStandIn.h"
#include "RealtimeTestSupport.h"
#include "VoicemailTestSupport.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace VoicemailTest;

namespace {
const int kPort = 3013;
// `init` writes this key as the signed-in user's token and `seed` maps it to the account "alpha",
// so the same text turns up in the arguments of the events the service logs.
const QString kKey = QStringLiteral("vm-key-alpha");
// V1's caller id 4155550123 as the note dialog displays it. Requests and log lines carry the bare
// digits instead.
const QString kNumber = QStringLiteral("(415) 555-0123");

// Converts nested maps and lists along with the outer one, so `seed` can write a whole tree as
// QVariantMap braces and wrap it just once.
QJsonObject obj(const QVariantMap &m)
{
    return QJsonObject::fromVariantMap(m);
}

// Clicks the button of the open message box or dialog with that text.
void clickButton(QWidget *w, const QString &text)
{
    // The text has to match exactly, so a button whose label carries a mnemonic "&" would not be
    // found by its plain words.
    for (QAbstractButton *b : w->findChildren<QAbstractButton *>()) {
        if (b->text() == text) {
            b->click();
            // Leave at once: the click may close the window and delete its buttons, and the list
            // being walked holds plain pointers to them.
            return;
        }
    }
    // QFAIL marks the running test as failed but returns from this helper alone; the caller goes
    // on with its next statement.
    QFAIL(qPrintable("no button " + text));
}
// When the client sent each "read_voicemail" (ms on one clock): the pacing is the client's, and
// a loaded machine may deliver a delayed first batch right before the second one.
QList<qint64> g_readSentAt;
// Started by markAllReadIsPaced just before the press. Only differences between the recorded times
// are used, so the moment it starts has no effect on the result.
QElapsedTimer g_readClock;
QtMessageHandler g_previousHandler = nullptr;
// A message handler laid over the one already installed. It notes the time of each matching line
// and then passes every message on, so the LogCapture below it keeps seeing what the test also
// checks.
void recordReadSends(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Matching the end of the line, with the space and "Emit: " in front, leaves out other events
    // whose names merely contain these words, such as "unread_voicemail".
    if (message.endsWith(QLatin1String(" Emit: read_voicemail")))
        g_readSentAt << g_readClock.elapsed();
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

// Counts one type of event a widget receives.
class EventCounter : public QObject
{
public:
    // The counter is installed as a filter on `target` and writes through `count`, so the integer
    // has to outlive it. Declaring the integer first in the same scope ensures that, as locals are
    // destroyed in reverse order.
    EventCounter(QObject *target, QEvent::Type type, int *count)
        : m_type(type)
        , m_count(count)
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++*m_count;
        // False lets the event go on to the widget, which therefore behaves as it would without
        // the counter.
        return false;
    }

private:
    QEvent::Type m_type;
    int *m_count;
};

// Another client signed in with the same key, run as a Node process. It prints one JSON object per
// line: one with "ready" once it has attached or given up, and one with "event" and "args" for
// each push. The reader collects them in `m_lines`, and `events` turns them into text. Output is
// read only while the test's event loop runs, so expectations on it have to be polled.
class SecondDevice
{
public:
    ~SecondDevice() { stop(); }
    bool start(const KTTestStandIn &standIn, const QString &key)
    {
        m_process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NODE_PATH", KTTestStandIn::sourceDir() + "/standin/node_modules");
        m_process->setProcessEnvironment(env);
        QObject::connect(m_process, &QProcess::readyReadStandardOutput, [this] {
            // Output arrives in arbitrary pieces. Only complete lines are taken; half a line stays
            // in the process's buffer until the rest has come, as it could not be parsed as JSON.
            while (m_process->canReadLine())
                m_lines << QJsonDocument::fromJson(m_process->readLine()).object();
        });
        m_process->start("node", {KTTestStandIn::sourceDir() + "/tests/support/peers/device.js", "--url",
                                  QString("wss://%1:%2").arg(standIn.primaryHost()).arg(kPort), "--key", key, "--ca",
                                  standIn.certificates().caPath(), "--ready", "vmextensions"});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            // The first object with "ready" decides, and its value may be false. Without one, the
            // loop gives up after 10 s. The qWait in between is what lets the reader fill
            // `m_lines`.
            for (const QJsonObject &o : std::as_const(m_lines)) {
                if (o.contains("ready"))
                    return o.value("ready").toBool();
            }
            QTest::qWait(10);
        }
        return false;
    }
    void stop()
    {
        // Makes a second call harmless, so the destructor may follow an explicit stop, or run on a
        // device that was never started.
        if (!m_process)
            return;
        // Ends the child's standard input, which asks it to finish by itself; it is killed if it
        // has not done so within 3 s.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(3000))
            m_process->kill();
        // The pointer is cleared only after the wait and the deletion: output that arrives during
        // the wait still runs the reader, which uses `m_process`.
        delete m_process;
        m_process = nullptr;
    }
    // Each event becomes its name, a space and the compact JSON of its argument list, for example:
    // voicemail_read [{"uuid":"V1"}]. QJsonObject keeps its keys sorted, so the text does not
    // depend on the order in which they were sent.
    QStringList events() const
    {
        QStringList out;
        for (const QJsonObject &o : m_lines) {
            if (o.contains("event"))
                out << o.value("event").toString() + " " + QJsonDocument(o.value("args").toArray()).toJson(QJsonDocument::Compact);
        }
        return out;
    }

private:
    QProcess *m_process = nullptr;
    QList<QJsonObject> m_lines;
};

class tst_VoicemailRealtime : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // The stand-in's recordings (--voice-dir).
    QTemporaryDir voices;
    LogCapture logs;
    VoicemailViewController *screen = nullptr;

    // An invalid variant, the default, sends an empty body. Anything else is serialized to JSON
    // first.
    QByteArray control(const QByteArray &method, const QString &path, const QVariant &body = {})
    {
        return standIn.control(method, path, body.isValid() ? KTJson::serialize(body) : QByteArray());
    }
    // Events the voicemail service received, oldest first: "name args[ ack]".
    QStringList serverEvents(const QString &name = {})
    {
        QStringList out;
        // The log runs from the last DELETE of /realtime/log, which `init` does for every test. A
        // test that wants only the events after some step clears it again itself.
        const QJsonArray log = QJsonDocument::fromJson(standIn.control("GET", "/realtime/log?type=event&port=3013")).array();
        for (const QJsonValue &v : log) {
            const QJsonObject o = v.toObject();
            if (!name.isEmpty() && o.value("event").toString() != name)
                continue;
            // " ack" is appended when the client asked for an answer. That tells a request such as
            // "voicemails" from a plain emit such as "archive_voicemail".
            out << o.value("event").toString() + " " + QJsonDocument(o.value("args").toArray()).toJson(QJsonDocument::Compact)
                       + (o.value("hasAck").toBool() ? " ack" : "");
        }
        return out;
    }
    // The times are the service's own. markAllReadIsPaced uses only how many there are, to know
    // that all events arrived; the spacing it checks comes from the client's side.
    QList<qint64> serverEventTimes(const QString &name)
    {
        QList<qint64> out;
        const QJsonArray log = QJsonDocument::fromJson(standIn.control("GET", "/realtime/log?type=event&port=3013")).array();
        for (const QJsonValue &v : log) {
            if (v["event"].toString() == name)
                out << qint64(v["time"].toDouble());
        }
        return out;
    }
    // An unknown uuid gives an empty object, whose fields read as false and 0. A comparison with
    // true or 1 therefore also proves that the voicemail is there.
    QJsonObject storedVoicemail(const QString &uuid)
    {
        const QJsonValue state = QJsonDocument::fromJson(standIn.control("GET", "/voicemail/state")).object();
        for (const QJsonValue &v : state["accounts"]["alpha"]["voicemails"].toArray()) {
            if (v["uuid"].toString() == uuid)
                return v.toObject();
        }
        return {};
    }
    QJsonArray storedNotes()
    {
        return standIn.state()["intelligence"].toObject()["notes"].toArray();
    }
    // Restricted to the notes path, so other requests to the same port are not counted. `role`
    // names the host, as in "secondary".
    QJsonArray noteRequests(const QString &role = {})
    {
        QJsonArray out;
        for (const QJsonValue &r : standIn.requests(role, 4101)) {
            if (r["url"].toString().startsWith("/api/intelligence/notes"))
                out << r;
        }
        return out;
    }
    // Replaces the state the tests depend on. The key belongs to user 7 managing organization 3,
    // the two numbers the screen must learn from its auth-test, and to the voicemail account
    // "alpha". The second key leads to "beta", for which no voicemails are given;
    // accountSwitchDropsTheLateReply relies on that. The only forward target is 101, so the
    // forward menu has one entry.
    void seed(const QVariantList &voicemails, const QVariantList &notes = {})
    {
        QVERIFY(standIn.setState(QJsonObject{
            {"account", QJsonObject{{"profiles", QJsonObject{{kKey, QJsonObject{}}}}}},
            {"intelligence", obj({{"users", QVariantMap{{kKey, QVariantMap{{"rid", 7}, {"name", "Alex"},
                                                                            {"managedOrgs", QVariantList{QVariantMap{{"id", 3}}}}}}}},
                                  {"notes", notes}})},
            {"voicemail", obj({{"keys", QVariantMap{{kKey, "alpha"}, {"vm-key-beta", "beta"}}},
                               {"accounts", QVariantMap{{"alpha", QVariantMap{
                                                            {"voicemails", voicemails},
                                                            {"extensions", QVariantList{QVariantMap{{"extension", "101"}, {"name", "Sales"}},
                                                                                        QVariantMap{{"extension", "102"}, {"name", "Support"}}}},
                                                            {"forwardTargets", QVariantList{QVariantMap{{"extension", "101"}, {"name", "Front desk"}}}}}}}}})}}));
    }
    // Newest first, the order in which the tests expect the rows. V1 is unread, V2 read, and V3
    // both unread and archived, so the plain list reads "2 voicemails (1 unread)": V3 counts in
    // neither number. V1 and V2 lie in different mailboxes, which lets archiveAll show that only
    // the chosen one is touched.
    QVariantList defaultVoicemails()
    {
        return {voicemail("V1", "101", "2026-01-05T10:00:00Z", {{"caller_id", "4155550123"}, {"caller_name", "Ann Lee"}, {"is_read", false}}),
                voicemail("V2", "102", "2026-01-04T10:00:00Z", {{"caller_id", "4155550199"}, {"caller_name", "Bob"}, {"is_read", true}}),
                voicemail("V3", "101", "2026-01-03T10:00:00Z", {{"caller_id", "4155550100"}, {"is_read", false}, {"is_archived", 1}})};
    }
    void connectAndLoad()
    {
        // Two log lines begin like this, one for the mailboxes and one for the voicemails, and
        // they may come in either order. Waiting for two more than before covers both replies,
        // whatever was logged earlier. The auth-test is awaited too, since creating a note sends
        // the organization it yields.
        const int before = logs.count("[VoicemailViewController] Loaded ");
        screen->connectSocketIO();
        QTRY_VERIFY_WITH_TIMEOUT(logs.count("[VoicemailViewController] Loaded ") >= before + 2, 10000);
        QTRY_VERIFY(logs.has("[VoicemailViewController] Auth-test: userId=7, orgId=3"));
    }
    // Gives the index to pass to `rowWidget` and the screen's row methods, or -1 when the
    // voicemail is not listed. Lists are reloaded during the tests, so ask again after each step
    // that may move rows.
    int rowOf(const QString &uuid)
    {
        for (int i = 0; i < screen->visibleVoicemails.size(); ++i) {
            if (screen->visibleVoicemails[i]->uuid == uuid)
                return i;
        }
        return -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        // A recording of 2.6 s.
        QFile wav(voices.filePath("rec.wav"));
        QVERIFY(voices.isValid() && wav.open(QIODevice::WriteOnly));
        wav.write(wavFile(48000, 2600, 440));
        wav.close();
        QVERIFY2(standIn.start({"realtime", "voicemail", "intelligence"}, {"--voice-dir", voices.path()}),
                 qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
        KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
        KTSocketIOClient::setTimeScaleForTesting(0.02);
    }
    void init()
    {
        // State and log are emptied before seeding, and the token is in place before a screen can
        // attach. The captured log is cleared last: tests count lines from here, and lines left
        // from the setup or the previous test would spoil the totals.
        QVERIFY(standIn.reset());
        control("DELETE", "/realtime/log");
        seed(defaultVoicemails());
        QVERIFY(KTLoginManager::instance()->writeTokenFile(kKey));
        screen = new VoicemailViewController;
        screen->resize(700, 600);
        screen->show();
        logs.clear();
    }
    void cleanup()
    {
        // The load wait belongs to the class and not to one screen, so a test's short or long
        // value would carry over into the next. Putting it back here also covers tests that
        // returned early on a failure.
        VoicemailViewController::setLoadWaitForTesting(20000);
        // The screen goes before the connections, so it does not react to their closing; the short
        // wait then lets work that was already queued run out.
        delete screen;
        screen = nullptr;
        KTSocketIOClient::disconnectAll();
        QTest::qWait(50);
    }

    void attach()
    {
        QSignalSpy unread(screen, &VoicemailViewController::unreadCountChanged);
        connectAndLoad();
        // Comparing the whole log fixes the order as well: the room is joined first, without an
        // answer being asked for, then mailboxes and voicemails are requested, once each.
        QCOMPARE(serverEvents(), (QStringList{"room [\"vm-key-alpha\"]", "vmextensions [\"vm-key-alpha\"] ack",
                                              "voicemails [\"vm-key-alpha\"] ack"}));
        QCOMPARE(uuids(screen->visibleVoicemails), (QStringList{"V1", "V2"}));
        QCOMPARE(screen->statusLabel->text(), QString("2 voicemails (1 unread)"));
        QCOMPARE(unread.last().at(0).toInt(), 1);
        QVERIFY(logs.has("[VoicemailViewController] Loaded 2 mailboxes from vmextensions"));
        QCOMPARE(screen->mailboxOptions.value(1).first, QString("101 — Sales"));
        QCOMPARE(screen->userId, 7);
        QCOMPARE(screen->orgId, 3);
    }

    void noApiKey()
    {
        // Removes the token `init` has just written. The next test's `init` writes it again.
        QFile::remove(KTPaths::dataFilePath("auth.dat"));
        screen->connectSocketIO();
        QCOMPARE(screen->statusLabel->text(), QString("Not authenticated"));
        // An absence cannot be polled for, so the test gives a stray request 200 ms to show up
        // before finding both services untouched.
        QTest::qWait(200);
        QVERIFY(serverEvents().isEmpty());
        QVERIFY(standIn.requests({}, 4101).isEmpty());
    }

    void attachingTwiceReactsOncePerPush()
    {
        connectAndLoad();
        screen->connectSocketIO();
        // The second attach joins the room and asks for the list again, but over the existing
        // connection. If it also registered its push handlers a second time, the one push below
        // would be announced twice.
        QTRY_COMPARE(serverEvents("voicemails").size(), 2);
        QCOMPARE(logs.count("[VoicemailViewController] Reusing existing voicemail connection"), 1);
        QCOMPARE(serverEvents("room").size(), 2);
        QTRY_COMPARE(logs.count("[VoicemailViewController] Loaded 2 voicemails"), 2);
        QSignalSpy unread(screen, &VoicemailViewController::unreadCountChanged);
        control("POST", "/realtime/emit", QVariantMap{{"port", kPort}, {"event", "voicemail_read"}, {"args", QVariantList{"V1"}}});
        QTRY_COMPARE(unread.count(), 1);
        QTest::qWait(100);
        QCOMPARE(unread.count(), 1);
        QCOMPARE(unread.at(0).at(0).toInt(), 0);
        QVERIFY(screen->allVoicemails[0]->isRead);
    }

    void reconnectRejoinsAndReloads()
    {
        connectAndLoad();
        // Cleared before the connection is cut, so the events compared below can only be those of
        // the rejoin.
        control("DELETE", "/realtime/log");
        control("POST", "/realtime/disconnect", QVariantMap{{"port", kPort}, {"close", true}});
        QTRY_VERIFY(logs.has("[VoicemailViewController] Socket.IO disconnected"));
        QTRY_COMPARE_WITH_TIMEOUT(serverEvents(), (QStringList{"room [\"vm-key-alpha\"]", "vmextensions [\"vm-key-alpha\"] ack",
                                                               "voicemails [\"vm-key-alpha\"] ack"}),
                                  15000);
        QTRY_COMPARE(screen->statusLabel->text(), QString("2 voicemails (1 unread)"));
    }

    // After a logout and another account's sign-in, nothing of the first account is shown, also
    // when its list reply comes late.
    void accountSwitchDropsTheLateReply()
    {
        connectAndLoad();
        control("POST", "/realtime/reply", QVariantMap{{"port", kPort}, {"event", "voicemails"}, {"mode", "hold"},
                                                       {"args", QVariantList{QVariantList{voicemail("LATE")}}}});
        screen->fetchVoicemails();
        // Only when the service reports one held answer has the request surely arrived. Switching
        // accounts earlier could leave no late reply to test.
        QTRY_COMPARE_WITH_TIMEOUT(
            QJsonDocument::fromJson(control("GET", QString("/realtime/held?port=%1&event=voicemails").arg(kPort))).object()["held"].toInt(),
            1, 20000);
        control("DELETE", "/realtime/log"); // clears the reply rule; the held answer stays held
        screen->disconnectSocketIO();
        QVERIFY(KTLoginManager::instance()->writeTokenFile("vm-key-beta"));
        screen->connectSocketIO();
        // Checked without polling: the first account's rows must be gone as soon as the other one
        // attaches, not just when its own empty list arrives.
        QCOMPARE(screen->visibleVoicemails.size(), 0);
        QTRY_VERIFY(logs.has("[VoicemailViewController] Loaded 0 voicemails"));
        // The old answer goes out now; whatever of it could still arrive is read before a marker
        // the service sends after it.
        control("POST", "/realtime/release", QVariantMap{{"port", kPort}, {"event", "voicemails"}});
        control("POST", "/realtime/emit", QVariantMap{{"port", kPort}, {"event", "vm_marker"}});
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("Received event: vm_marker"), 20000);
        QCOMPARE(screen->allVoicemails.size(), 0);
        QCOMPARE(screen->statusLabel->text(), QString("0 voicemails (0 unread)"));
        QVERIFY(serverEvents("room").contains("room [\"vm-key-beta\"]"));
    }

    void showArchivedSendsTwoArguments()
    {
        connectAndLoad();
        screen->toggleShowArchived();
        // Entry 1 is the second list request, the first being that of the load. value() gives an
        // empty string until it exists, so polling can begin before the request has arrived.
        QTRY_COMPARE(serverEvents("voicemails").value(1),
                     QString("voicemails [\"vm-key-alpha\",{\"include_archived\":true}] ack"));
        QTRY_COMPARE(uuids(screen->visibleVoicemails), (QStringList{"V1", "V2", "V3"}));
        QVERIFY(screen->allVoicemails[2]->isArchived);
    }

    void newVoicemailReloadsOnce()
    {
        connectAndLoad();
        control("POST", "/voicemail/new",
                QVariantMap{{"account", "alpha"}, {"voicemail", voicemail("V9", "101", "2026-01-06T10:00:00Z")}});
        QTRY_COMPARE(uuids(screen->visibleVoicemails), (QStringList{"V9", "V1", "V2"}));
        QTest::qWait(100);
        // One request from the load and one caused by the push. The wait before gives a needless
        // third one time to appear.
        QCOMPARE(serverEvents("voicemails").size(), 2);
    }

    // A list request that is never answered keeps the rows.
    void unansweredListKeepsRows()
    {
        connectAndLoad();
        // Set after the first load, so there are rows to keep. The connection stays up and only
        // this event goes unanswered, so the request ends by its timeout.
        control("POST", "/realtime/reply", QVariantMap{{"port", kPort}, {"event", "voicemails"}, {"mode", "none"}});
        QSignalSpy unread(screen, &VoicemailViewController::unreadCountChanged);
        screen->fetchVoicemails();
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("timed out for event 'voicemails'"), 20000);
        QCOMPARE(screen->statusLabel->text(), QString("Error loading voicemails"));
        QCOMPARE(uuids(screen->visibleVoicemails), (QStringList{"V1", "V2"}));
        QCOMPARE(unread.count(), 0);
    }

    void loaderGivesWay_data()
    {
        QTest::addColumn<QString>("fault"); // "none": the list events unanswered; otherwise the port's fault
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("settled"); // the log line each attempt ends with
        // Here the connection works and just the two list events stay unanswered. In the other row
        // neither host answers at all, so no request can even be sent and the wait for the list is
        // what ends the attempt.
        QTest::newRow("list unanswered") << "none" << "did not answer" << "timed out for event 'voicemails'";
        QTest::newRow("service silent") << "blackhole" << "could not be reached" << "No voicemail list after";
    }

    // A service that does not answer leaves the failure page, and no loading bar shown or animating
    // once the wait is over: not after the first attempt, not when the screen is shown again, not
    // after the archived list is asked for.
    void loaderGivesWay()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QFETCH(QString, settled);
        // Shortens the wait before anything attaches, so four attempts in a row stay within a
        // reasonable time.
        VoicemailViewController::setLoadWaitForTesting(1500);
        if (fault == "none") {
            for (const char *event : {"voicemails", "vmextensions"})
                control("POST", "/realtime/reply", QVariantMap{{"port", kPort}, {"event", event}, {"mode", "none"}});
        } else {
            QVERIFY(standIn.setFault("primary", kPort, fault) && standIn.setFault("secondary", kPort, fault));
        }
        QProgressBar *bar = screen->loadingBar;
        int animationTicks = 0;
        EventCounter ticks(bar, QEvent::StyleAnimationUpdate, &animationTicks);
        // One attempt and the state it must end in. `attempts` is the total of "settled" lines
        // since the test began, so the calls pass 1 to 4 and not 1 each time. A failing check
        // returns from the lambda only, which is why every call is followed by a look at
        // currentTestFailed().
        const auto attempt = [&](const std::function<void()> &start, int attempts) {
            start();
            QTRY_VERIFY_WITH_TIMEOUT(logs.count(settled) >= attempts, 15000);
            QVERIFY(screen->loadState());
            QTRY_VERIFY(screen->loadState()->isShowingFailure());
            QVERIFY(screen->loadState()->isVisible());
            QCOMPARE(screen->loadState()->titleText(), QString("Voicemails could not be loaded"));
            QVERIFY2(screen->loadState()->reasonText().contains(reason), qPrintable(screen->loadState()->reasonText()));
            QVERIFY(bar->isHidden());
            // The failure page has a progress bar of its own besides the screen's; neither may be
            // left showing.
            QVERIFY(!screen->loadState()->findChild<QProgressBar *>()->isVisible());
        };
        attempt([&] {
            screen->connectSocketIO();
            QVERIFY(bar->isVisible());
        }, 1);
        if (QTest::currentTestFailed())
            return;
        // The next animation tick finds the bar hidden and stops; none after it.
        QCoreApplication::processEvents();
        QTest::qWait(50);
        // Ticks of the first attempt, when the bar was rightly visible, are dropped here. What is
        // counted from now on belongs to the second and third attempts.
        animationTicks = 0;
        // Shown again: the shell attaches the screen each time.
        attempt([&] {
            screen->hide();
            screen->show();
            screen->connectSocketIO();
        }, 2);
        if (QTest::currentTestFailed())
            return;
        attempt([&] { screen->toggleShowArchived(); }, 3);
        if (QTest::currentTestFailed())
            return;
        // Has to come before the retry, which shows the bar and so sets it ticking again.
        QCOMPARE(animationTicks, 0);
        // Trying again shows the bar until that attempt has waited its time too.
        attempt([&] {
            screen->loadState()->retryButton()->click();
            QVERIFY(bar->isVisible());
        }, 4);
        if (QTest::currentTestFailed())
            return;
    }

    // A logout while the list loads leaves no bar running.
    void logoutStopsTheLoader()
    {
        // A minute is far longer than this test runs, so the bar cannot be hidden by the wait
        // running out: the logout must have done it.
        VoicemailViewController::setLoadWaitForTesting(60000);
        QVERIFY(standIn.setFault("primary", kPort, "blackhole") && standIn.setFault("secondary", kPort, "blackhole"));
        screen->connectSocketIO();
        QVERIFY(screen->loadingBar->isVisible());
        screen->disconnectSocketIO();
        QVERIFY(screen->loadingBar->isHidden());
    }

    void actionsReachStoreAndOtherDevice()
    {
        connectAndLoad();
        SecondDevice device;
        // Attached before the first action, as the device reports only the pushes it receives
        // itself.
        QVERIFY(device.start(standIn, kKey));
        // Clicking the unread row's name marks it read.
        QTest::mouseClick(rowWidget(screen, 0)->findChild<QWidget *>("readToggle"), Qt::LeftButton, {}, QPoint(4, 4));
        QTRY_COMPARE(storedVoicemail("V1")["is_read"].toBool(), true);
        QTRY_VERIFY(device.events().contains("voicemail_read [{\"uuid\":\"V1\"}]"));
        screen->readTogglePressed(0);
        QTRY_COMPARE(storedVoicemail("V1")["is_read"].toBool(), false);
        QTRY_VERIFY(device.events().contains("voicemail_unread [{\"uuid\":\"V1\"}]"));
        rowWidget(screen, 1)->findChild<QToolButton *>("archiveButton")->click();
        // The row leaves the list at once, before the service has stored or announced anything;
        // the store is polled afterwards.
        QCOMPARE(uuids(screen->visibleVoicemails), QStringList{"V1"});
        QTRY_COMPARE(storedVoicemail("V2")["is_archived"].toInt(), 1);
        QTRY_VERIFY(device.events().contains("voicemail_archived [{\"uuid\":\"V2\"}]"));
        // Shown archived and restored.
        screen->toggleShowArchived();
        QTRY_COMPARE(screen->visibleVoicemails.size(), 3);
        // With archived voicemails shown the rows have changed, so V2 is looked up again.
        const int row = rowOf("V2");
        QSignalSpy unread(screen, &VoicemailViewController::unreadCountChanged);
        rowWidget(screen, row)->findChild<QToolButton *>("archiveButton")->click();
        QTRY_COMPARE(storedVoicemail("V2")["is_archived"].toInt(), 0);
        QVERIFY(!screen->visibleVoicemails[row]->isArchived);
        // V2 was already read, so restoring it does not change the unread count and nothing is
        // announced. It keeps its row too, as the line above finds it at the same index.
        QCOMPARE(unread.count(), 0);
    }

    void markAllReadIsPaced()
    {
        // 23 makes two full batches of ten and a rest of three. The minutes run down from 59 to
        // 37, so M00 is the newest and M22 the oldest.
        QVariantList list;
        for (int i = 0; i < 23; ++i)
            list << voicemail(QString("M%1").arg(i, 2, 10, QChar('0')), "101",
                              QString("2026-01-05T10:%1:00Z").arg(59 - i, 2, 10, QChar('0')), {{"is_read", false}});
        seed(list);
        connectAndLoad();
        SecondDevice device;
        QVERIFY(device.start(standIn, kKey));
        QSignalSpy unread(screen, &VoicemailViewController::unreadCountChanged);
        g_readSentAt.clear();
        g_readClock.start();
        // Installed over the log capture and after the times are cleared, so the list holds this
        // press only. The guard puts the old handler back even when a check returns early.
        g_previousHandler = qInstallMessageHandler(recordReadSends);
        auto restore = qScopeGuard([] { qInstallMessageHandler(g_previousHandler); });
        screen->markAllReadPressed();
        // One announcement for all 23, made during the press and ahead of the paced sending.
        QCOMPARE(unread.count(), 1);
        QCOMPARE(unread.at(0).at(0).toInt(), 0);
        QVERIFY(logs.has("[VoicemailViewController] Mark all read: 23 in all mailboxes"));
        QTRY_COMPARE_WITH_TIMEOUT(serverEventTimes("read_voicemail").size(), 23, 30000);
        QCOMPARE(g_readSentAt.size(), 23);
        const QList<qint64> t = g_readSentAt;
        // Ten at once, then the next ten no sooner than 400 ms later (a timer may fire a little early).
        QStringList shown;
        for (qint64 ms : t)
            shown << QString::number(ms);
        const QString times = shown.join(QLatin1Char(' '));
        // Indexes 0 to 9 are the first batch, 10 to 19 the second and 20 to 22 the rest. A batch
        // must fit within 200 ms, while the first events of neighbouring batches must lie at least
        // 350 ms apart.
        QVERIFY2(t[9] - t[0] < 200 && t[19] - t[10] < 200, qPrintable(times));
        QVERIFY2(t[10] - t[0] >= 350 && t[20] - t[10] >= 350, qPrintable(times));
        QTRY_COMPARE(device.events().filter("voicemail_read").size(), 23);
        const QJsonObject state = standIn.state();
        for (const QJsonValue &v : QJsonValue(state)["voicemail"]["accounts"]["alpha"]["voicemails"].toArray())
            QVERIFY(v["is_read"].toBool());
    }

    void archiveAll_data()
    {
        QTest::addColumn<QString>("reply"); // "" module's own, "fail", "none"
        QTest::addColumn<bool>("oneByOne");
        QTest::newRow("confirmed") << "" << false;
        QTest::newRow("success false") << "fail" << true;
        QTest::newRow("no answer") << "none" << true;
    }
    void archiveAll()
    {
        QFETCH(QString, reply);
        QFETCH(bool, oneByOne);
        if (reply == "fail")
            control("POST", "/realtime/reply", QVariantMap{{"port", kPort}, {"event", "archive_all_voicemails"},
                                                           {"args", QVariantList{QVariantMap{{"success", false}}}}});
        else if (reply == "none")
            control("POST", "/realtime/reply", QVariantMap{{"port", kPort}, {"event", "archive_all_voicemails"}, {"mode", "none"}});
        connectAndLoad();
        screen->selectMailbox("101");
        // Armed before the press, since the question opens during it and the poller has to be
        // running to answer it.
        onNextDialog(screen, [](QWidget *box) { clickButton(box, "Archive All"); });
        screen->archiveAllPressed();
        QTRY_COMPARE(serverEvents("archive_all_voicemails"),
                     QStringList{"archive_all_voicemails [{\"api\":\"vm-key-alpha\",\"extension\":\"101\"}] ack"});
        // V1 is gone from the screen's list in all three cases, before any fallback has run. V2 is
        // in mailbox 102 and stays.
        QCOMPARE(uuids(screen->allVoicemails), QStringList{"V2"});
        if (oneByOne) {
            QTRY_VERIFY_WITH_TIMEOUT(logs.has("[VoicemailViewController] Bulk archive unsupported or failed — archiving one by one"), 20000);
            // One event only: V2 is outside the chosen mailbox, and V3 was archived already and is
            // not in the loaded list.
            QTRY_COMPARE(serverEvents("archive_voicemail"), QStringList{"archive_voicemail [{\"uuid\":\"V1\"}]"});
            QTRY_COMPARE(storedVoicemail("V1")["is_archived"].toInt(), 1);
        } else {
            // The second list request is the reload after the confirmed bulk action. By then the
            // store must have V1 archived, so it is read without polling.
            QTRY_COMPARE(serverEvents("voicemails").size(), 2);
            QCOMPARE(storedVoicemail("V1")["is_archived"].toInt(), 1);
            QCOMPARE(storedVoicemail("V2")["is_archived"].toInt(), 0);
            QTest::qWait(100);
            QVERIFY(serverEvents("archive_voicemail").isEmpty());
        }
    }

    void forward()
    {
        connectAndLoad();
        QToolButton *button = rowWidget(screen, 0)->findChild<QToolButton *>("forwardButton");
        button->click();
        QTRY_VERIFY(screen->findChild<QMenu *>("forwardMenu"));
        QMenu *menu = screen->findChild<QMenu *>("forwardMenu");
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions()[0]->text(), QString("Front desk (101)"));
        menu->actions()[0]->trigger();
        // Triggering an action from code does not close the menu as a user's click would, so the
        // test closes it.
        menu->close();
        QTRY_COMPARE(serverEvents("forward_voicemail"), QStringList{"forward_voicemail [{\"extension\":\"101\",\"uuid\":\"V1\"}]"});
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = screen->findChild<QMessageBox *>()));
        QCOMPARE(box->informativeText(), QString("Would you like to archive your copy?"));
        // The forwarded copy arrives as a new voicemail.
        QTRY_VERIFY(rowOf("V1-fwd1") >= 0);
        // Answered only after the copy has joined the list: the archiving has to reach V1 itself,
        // wherever its row is by now.
        clickButton(box, "Archive");
        QTRY_COMPARE(storedVoicemail("V1")["is_archived"].toInt(), 1);
        QCOMPARE(rowOf("V1"), -1);
    }

    void forwardTargetsRefused()
    {
        control("POST", "/realtime/reply", QVariantMap{{"port", kPort}, {"event", "forward_extensions"},
                                                       {"args", QVariantList{QVariantMap{{"success", false}}}}});
        connectAndLoad();
        // Called directly with no button to open the menu at; the refusal comes before a menu
        // would be needed.
        screen->forwardPressed(0, nullptr);
        QTRY_VERIFY(logs.matching("[VoicemailViewController] Forward extensions failed: ").contains(
            "[VoicemailViewController] Forward extensions failed: "));
        QVERIFY(!screen->findChild<QMenu *>("forwardMenu"));
    }

    // The channel would drop the event: the user is told, no archiving is offered.
    // A voicemail is listed with the length of the recording the service holds, whatever length was
    // filed with it: the row's duration is the one its playback ends at.
    void listedWithTheRecordingsLength()
    {
        seed({voicemail("R1", "101", "2026-01-05T10:00:00Z",
                        {{"vm_duration", "9"}, {"voice_file", QString("https://%1:3013/voice/rec.wav").arg(standIn.primaryHost())}}),
              voicemail("R2", "101", "2026-01-04T10:00:00Z",
                        {{"vm_duration", "9"}, {"voice_file", QString("https://%1:3013/voice/none.wav").arg(standIn.primaryHost())}})});
        connectAndLoad();
        QTRY_VERIFY(rowWidget(screen, 0) && rowWidget(screen, 1));
        // R1 was filed with 9 s, but its recording lasts 2.6 s, shown as 0:02. R2 names a
        // recording that does not exist, so the filed 9 s stand and read 0:09.
        QCOMPARE(rowWidget(screen, rowOf("R1"))->findChild<QLabel *>("durationLabel")->text(), QString("0:02"));
        QCOMPARE(rowWidget(screen, rowOf("R2"))->findChild<QLabel *>("durationLabel")->text(), QString("0:09"));
    }

    void forwardWhileDisconnected()
    {
        connectAndLoad();
        // A shared pointer of its own keeps the voicemail alive for the call below, whatever
        // happens to the rows on the disconnect.
        const VoicemailPtr vm = screen->visibleVoicemails[0];
        KTSocketIOClient::disconnectAll();
        QTRY_VERIFY(!KTSocketIOClient::clientForService("voicemail")->isConnected());
        control("DELETE", "/realtime/log");
        screen->forwardToExtension(vm, "101");
        auto *box = screen->findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Message Not Forwarded"));
        // A single button means that the box only informs; the question after a successful forward
        // offers archiving as well.
        QCOMPARE(box->buttons().size(), 1);
        QTest::qWait(100);
        QVERIFY(serverEvents().isEmpty());
        clickButton(box, "OK");
        QCOMPARE(rowOf("V1"), 0);
    }

    void notesCreateEditDelete()
    {
        connectAndLoad();
        // Create.
        rowWidget(screen, 0)->findChild<QToolButton *>("addNoteButton")->click();
        auto *dialog = screen->findChild<QDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Add Note"));
        QVERIFY(!dialog->findChildren<QLabel *>().isEmpty());
        QCOMPARE(dialog->findChildren<QLabel *>().first()->text(), QString("Add Note for %1").arg(kNumber));
        dialog->findChild<QPlainTextEdit *>()->setPlainText("  Gate code 4411  ");
        clickButton(dialog, "Save");
        QTRY_COMPARE(storedNotes().size(), 1);
        const QJsonObject post = noteRequests().last().toObject();
        QCOMPARE(post["method"].toString(), QString("POST"));
        // The text is sent without its surrounding spaces, the number as bare digits, and the
        // organization is the one learned by the auth-test.
        QCOMPARE(QJsonDocument::fromJson(post["body"].toString().toUtf8()).object(),
                 (QJsonObject{{"note", "Gate code 4411"}, {"orgId", 3}, {"phoneNumber", "4155550123"}}));
        // The new note appears without a list reload: it already has the id the store gave it, and
        // "You" stands in for the author's name.
        QTRY_COMPARE(screen->allVoicemails[0]->notes.size(), 1);
        QCOMPARE(screen->allVoicemails[0]->notes[0]->authorName, QString("You"));
        QCOMPARE(screen->allVoicemails[0]->notes[0]->rid, qint64(storedNotes()[0].toObject()["rid"].toInt()));
        QTRY_VERIFY(rowWidget(screen, 0));
        QCOMPARE(rowWidget(screen, 0)->findChild<QLabel *>("noteText")->text(), QString("Gate code 4411"));
        const qint64 rid = screen->allVoicemails[0]->notes[0]->rid;

        // The next list reply brings the stored note with its author: the user's own note can be edited.
        screen->fetchVoicemails();
        // The row may be rebuilt by the reload, so each poll looks it up afresh and checks it for
        // null. The buttons carry the note's id in their names, so the test reaches this very
        // note.
        QTRY_VERIFY(rowWidget(screen, 0) && rowWidget(screen, 0)->findChild<QToolButton *>(QString("editNote_%1").arg(rid)));
        rowWidget(screen, 0)->findChild<QToolButton *>(QString("editNote_%1").arg(rid))->click();
        dialog = nullptr;
        QTRY_VERIFY((dialog = screen->findChild<QDialog *>()));
        QCOMPARE(dialog->windowTitle(), QString("Edit Note"));
        QCOMPARE(dialog->findChild<QPlainTextEdit *>()->toPlainText(), QString("Gate code 4411"));
        dialog->findChild<QPlainTextEdit *>()->setPlainText("Gate code 5522");
        clickButton(dialog, "Save");
        QTRY_COMPARE(storedNotes()[0].toObject()["note_text"].toString(), QString("Gate code 5522"));
        QCOMPARE(noteRequests().last().toObject()["method"].toString(), QString("PUT"));
        QCOMPARE(noteRequests().last().toObject()["url"].toString(), QString("/api/intelligence/notes/%1").arg(rid));
        QTRY_VERIFY(rowWidget(screen, 0) && rowWidget(screen, 0)->findChild<QLabel *>("noteText")
                    && rowWidget(screen, 0)->findChild<QLabel *>("noteText")->text() == "Gate code 5522");

        // Delete, after asking.
        onNextDialog(screen, [](QWidget *box) { clickButton(box, "Delete"); });
        rowWidget(screen, 0)->findChild<QToolButton *>(QString("deleteNote_%1").arg(rid))->click();
        QTRY_COMPARE(storedNotes().size(), 0);
        QTRY_VERIFY(screen->allVoicemails[0]->notes.isEmpty());
        QTRY_VERIFY(logs.has(QString("[VoicemailViewController] Note %1 deleted").arg(rid)));
    }

    void notesOnTheSecondaryHost_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("primaryPosts");
        QTest::addColumn<int>("secondaryPosts");
        QTest::addColumn<QString>("error");
        // A host that is down has certainly not stored the note, so the secondary is tried. An
        // answer of 500 is an answer: it is reported and not repeated elsewhere. "*" accepts any
        // error text.
        QTest::newRow("primary down") << "down" << 0 << 1 << "";
        QTest::newRow("primary 500") << "respond" << 1 << 0 << "Server error: 500";
        // The primary may have stored it: not sent again.
        QTest::newRow("primary blackholed") << "blackhole" << 1 << 0 << "*";
    }
    void notesOnTheSecondaryHost()
    {
        QFETCH(QString, fault);
        QFETCH(int, primaryPosts);
        QFETCH(int, secondaryPosts);
        QFETCH(QString, error);
        connectAndLoad();
        // Set only after loading, so the auth-test is already through and the fault meets nothing
        // but the note. The status and body matter to the "respond" fault.
        QVERIFY(standIn.setFault("primary", 4101, fault, 500, "{}"));
        screen->addNotePressed(0);
        auto *dialog = screen->findChild<QDialog *>();
        dialog->findChild<QPlainTextEdit *>()->setPlainText("Call after 5");
        clickButton(dialog, "Save");
        if (error.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(storedNotes().size(), 1, 10000);
            QTRY_VERIFY(logs.has("[VoicemailViewController] Note created for 4155550123"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(logs.has("[VoicemailViewController] Create note failed: "), 20000);
            if (error != "*")
                QVERIFY(logs.has("[VoicemailViewController] Create note failed: " + error));
            // The editor comes back with the text.
            QDialog *again = nullptr;
            QTRY_VERIFY((again = screen->findChild<QDialog *>()));
            QCOMPARE(again->findChild<QPlainTextEdit *>()->toPlainText(), QString("Call after 5"));
            again->reject();
        }
        QCOMPARE(noteRequests("secondary").size(), secondaryPosts);
        // A blackholed host logs nothing: the secondary count is what tells.
        if (fault == "respond")
            QCOMPARE(noteRequests("primary").size(), primaryPosts);
        QVERIFY(standIn.reset());
    }
};

// As QTEST_MAIN, but the log capture's handler is gone before the application winds down: the
// network threads still log then, after Qt Test has stopped logging.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Makes Qt assume 96 DPI whatever the display reports, so text and row sizes are the same on
    // every machine.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    int rc = 0;
    {
        tst_VoicemailRealtime tc;
        QTEST_SET_MAIN_SOURCE_PATH
        rc = QTest::qExec(&tc, argc, argv);
    }
    qInstallMessageHandler(nullptr);
    return rc;
}
#include "tst_voicemailrealtime.moc"
