// The built program, registered at sipp, in a video meeting shown in its pop-out window (joined
// from the ring's notification, popped out with the video pane's own button, as a user does), under
// Xvfb with a tray host; its windows read and pressed over the accessibility bus. Closing that
// window asks "Leave the video call?". A session's end asks nobody: the program leaves the meeting,
// writes what its quit writes and ends. A Quit that the question refuses (Cancel) leaves the phone
// registered, and a later Quit still quits.
#include "KTAppBuiltProgram.h"
#include "KTCallbackScope.h"
#include "KTSettings.h"
#include "KTSocketIOClient.h"
#include "KTTestAtSpi.h"
#include "KTTestDesktopServices.h"
#include "KTTestStandIn.h"
#include "KTTestTray.h"
#include "SippProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <csignal>
#include <functional>
#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
// What the quit itself removes from the settings: there from an earlier run, gone once the quit
// has written the settings.
const QString kRemovedAtQuit = QStringLiteral("BrowserOpenWindows");
const QString kWillTerminate = QStringLiteral("[AppDelegate] Application will terminate");
const QString kLeaveRoom = QStringLiteral("[KTVideoCallManager] leaveRoom");
const QString kRefused = QStringLiteral("[AppDelegate] Quit refused by a window that stayed open");
const QString kQuestion = QStringLiteral("Leave the video call?");
const QString kPopOut = QStringLiteral("Open in its own window");
constexpr int kVideoPort = 3030;
const QString kAnnKey = QStringLiteral("video-key-ann");
// The token KTAppBuiltProgram leaves the program: its key on the video service.
const QString kOwnKey = QStringLiteral("5157e4d05157e4d05157e4d05157e4d05157e4d05157e4d05157e4d05157e4d0");

using KTAppBuiltProgram::settingsOnDisk;
using Program = KTAppBuiltProgram::Run;

// Ann on the video service: a plain real-time client, with what the service pushed to her.
class Ann
{
public:
    bool start()
    {
        m_client = std::make_unique<KTSocketIOClient>(kVideoPort);
        for (const char *event : {"peer-joined", "peer-left"}) {
            const QString name = QString::fromLatin1(event);
            m_client->on(name, [this, name](const QVariant &data) { events.append({name, data.toMap()}); }, "ann");
        }
        m_client->connectToServer(kAnnKey);
        return QTest::qWaitFor([this] { return m_client->isConnected(); }, 10000)
            && request("register", {{"api_key", kAnnKey}, {"device", "peer"}}).value("ok").toBool();
    }
    QVariantMap request(const QString &event, const QVariantMap &payload)
    {
        KTCallbackScope scope;
        bool done = false;
        QVariantMap answer;
        m_client->emitEvent(event, payload, scope([&](const QList<QVariant> &ack) {
                                answer = ack.isEmpty() ? QVariantMap() : ack.constFirst().toMap();
                                done = true;
                            }),
                            10);
        (void)QTest::qWaitFor([&done] { return done; }, 20000);
        return answer;
    }
    // The ids of the people the service said joined (or left) Ann's room.
    QStringList ids(const QString &event) const
    {
        QStringList out;
        for (const auto &e : events)
            if (e.first == event)
                out << e.second.value("id").toString();
        return out;
    }
    QList<std::pair<QString, QVariantMap>> events;

private:
    std::unique_ptr<KTSocketIOClient> m_client;
};
} // namespace

class tst_AppVideoQuit : public QObject
{
    Q_OBJECT
    KTTestXvfb xvfb;
    KTTestStatusNotifierWatcher watcher;
    KTTestNotificationServer notifications;
    KTTestAtSpiBus accessibilityBus;
    KTTestAtSpi screen;
    SippProcess registrar;
    KTTestStandIn standIn;

    int registers() const { return KTAppBuiltProgram::registers(registrar, false); }
    int unregisters() const { return KTAppBuiltProgram::distinctUnregisters(registrar); }
    // The showing node of that role whose name (or tool tip) is `text`, in windows titled `window`.
    KTTestAtSpi::Node node(const QString &role, const QString &text, const QString &window) const
    {
        for (const KTTestAtSpi::Node &n : screen.find(text, window))
            if (n.role == role && (n.name == text || n.description == text))
                return n;
        return {};
    }
    bool showing(const QString &role, const QString &text, const QString &window) const
    {
        return !node(role, text, window).path.isEmpty();
    }
    bool questionShowing() const { return showing(QStringLiteral("push button"), QStringLiteral("Leave Call"), kQuestion); }
    QString windows() const { return screen.windows().join(QStringLiteral(", ")); }

    // The tray's Quit, over the desktop's menu protocol.
    bool trayQuit()
    {
        KTTestDBusMenu menu(watcher.items().constLast());
        QString error;
        if (!menu.open(&error) || !menu.click(QStringLiteral("Quit Keltrano Voice"), &error)) {
            qWarning().noquote() << "tray:" << error;
            return false;
        }
        return true;
    }

    // The shell's rail (the column at its left edge, below its header) and on it, by the tool tip
    // an entry shows while the pointer rests on it, the entry that says `toolTip`: a click shows
    // it in the main pane, Alt+click in a pane beside it, whose header offers a window of its own.
    bool clickRailEntry(const QString &toolTip, bool alt)
    {
        const QString shell = QStringLiteral("Keltrano Desktop");
        QRect window;
        QRect rail;
        for (const KTTestAtSpi::Node &n : screen.showingNodes(shell)) {
            const QRect at = screen.extents(n);
            if (window.isEmpty() && n.name == shell)
                window = at;
            else if (!window.isEmpty() && at.left() == window.left() && at.top() > window.top()
                     && at.width() < window.width() / 4 && at.height() > window.height() / 2)
                rail = at;
        }
        Display *display = rail.isEmpty() ? nullptr : XOpenDisplay(xvfb.display().toLatin1().constData());
        if (!display) {
            qWarning("no rail");
            return false;
        }
        const auto close = qScopeGuard([display] { XCloseDisplay(display); });
        const auto shownTip = [this] {
            for (const KTTestAtSpi::Node &n : screen.showingNodes())
                if (n.role == QLatin1String("tool tip"))
                    return n.name;
            return QString();
        };
        // A tip that changes while the pointer rests at a point is the tip of the entry there.
        QString tip;
        for (int y = rail.top() + 4; y < rail.bottom(); y += 18) {
            XTestFakeMotionEvent(display, -1, rail.center().x(), y, 0);
            XSync(display, False);
            const QString before = tip;
            (void)QTest::qWaitFor([&] { return (tip = shownTip()) != before && !tip.isEmpty(); }, 1500);
            if (tip != toolTip || before == toolTip)
                continue;
            const KeyCode altKey = XKeysymToKeycode(display, XK_Alt_L);
            if (alt)
                XTestFakeKeyEvent(display, altKey, True, 0);
            XTestFakeButtonEvent(display, 1, True, 0);
            XTestFakeButtonEvent(display, 1, False, 0);
            if (alt)
                XTestFakeKeyEvent(display, altKey, False, 0);
            XSync(display, False);
            return true;
        }
        qWarning().noquote() << "no rail entry" << toolTip;
        return false;
    }

    // What a window manager sends when the user clicks a window's close button.
    bool closeFromTheDesktop(const QString &title)
    {
        Display *display = XOpenDisplay(xvfb.display().toLatin1().constData());
        if (!display)
            return false;
        const auto close = qScopeGuard([display] { XCloseDisplay(display); });
        const std::function<Window(Window)> find = [&](Window window) -> Window {
            XWindowAttributes attributes;
            char *name = nullptr;
            if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable
                && XFetchName(display, window, &name) && name) {
                const bool match = title == QString::fromUtf8(name);
                XFree(name);
                if (match)
                    return window;
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            Window found = 0;
            if (XQueryTree(display, window, &root, &parent, &children, &count)) {
                for (unsigned i = 0; i < count && !found; ++i)
                    found = find(children[i]);
                if (children)
                    XFree(children);
            }
            return found;
        };
        const Window window = find(DefaultRootWindow(display));
        if (!window)
            return false;
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
        return true;
    }

    // Started, registered at sipp and on the video service, ringed by Ann and in her room from the
    // ring's notification, the meeting popped out into its own window: Ann's room joined, and
    // the program's id there.
    bool startInAMeetingInItsOwnWindow(Program &program, Ann &ann, QString *ownId)
    {
        {
            QSettings settings = settingsOnDisk();
            settings.setValue(kRemovedAtQuit, QStringList{QStringLiteral("A1B2")});
            settings.sync();
        }
        const int registersBefore = registers();
        const qsizetype trayItems = watcher.items().size();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
        if (!KTAppBuiltProgram::start(program.process, environment))
            return false;
        if (!program.waitFor(
                [&] {
                    return registers() > registersBefore && watcher.items().size() > trayItems
                        && program.output.contains(QLatin1String("[KTVideoSignaling] registered as @me"))
                        && screen.findApplication(QStringLiteral("Keltrano Voice"));
                },
                60000)) {
            qWarning("registered at sipp: %d, tray icon: %d, on the video service: %d, accessible: %d",
                     registers() > registersBefore, int(watcher.items().size() > trayItems),
                     int(program.output.contains(QLatin1String("[KTVideoSignaling] registered as @me"))),
                     int(screen.findApplication(QStringLiteral("Keltrano Voice"))));
            return false;
        }

        const qsizetype notificationsBefore = notifications.calls().size();
        const QString room = ann.request("create-room", {{"toHandles", QStringList{"me"}}}).value("room").toString();
        if (room.isEmpty() || !ann.request("join", {{"room", room}}).value("ok").toBool()
            || !ann.request("invite", {{"room", room}, {"toHandles", QStringList{"me"}}}).value("ok").toBool()) {
            qWarning("Ann could not ring");
            return false;
        }
        qsizetype ring = -1;
        if (!program.waitFor(
                [&] {
                    const QList<KTTestNotificationServer::Call> calls = notifications.calls();
                    for (qsizetype i = notificationsBefore; i < calls.size(); ++i)
                        if (calls.at(i).summary == QLatin1String("Incoming video call"))
                            ring = i;
                    return ring >= 0;
                },
                20000)) {
            qWarning("no ring");
            return false;
        }
        notifications.emitActionInvoked(notifications.idOf(ring), QStringLiteral("accept"));
        if (!program.waitFor([&] { return !ann.ids(QStringLiteral("peer-joined")).isEmpty(); }, 30000)) {
            qWarning("not in Ann's room");
            return false;
        }
        *ownId = ann.ids(QStringLiteral("peer-joined")).constFirst();

        // The meeting shows in the shell's main pane. The browser there instead, the meeting in a
        // pane beside it, whose header has the button.
        if (!clickRailEntry(QStringLiteral("A web browser inside the app, where numbers on a page can be dialled."), false)
            || !program.waitFor([&] { return program.output.contains(QLatin1String("[Shell] showSurface browser (was videohub)")); },
                                10000)
            || !clickRailEntry(QStringLiteral("Start or join a video meeting, or schedule one and send the link."), true))
            return false;
        KTTestAtSpi::Node popOut;
        if (!program.waitFor(
                [&] {
                    popOut = node(QStringLiteral("push button"), kPopOut, QStringLiteral("Keltrano Desktop"));
                    return !popOut.path.isEmpty();
                },
                20000)) {
            qWarning().noquote() << "no pop-out button; windows:" << windows();
            return false;
        }
        screen.press(popOut);
        if (!program.waitFor([&] { return screen.windows().contains(QStringLiteral("Video")); }, 20000)) {
            qWarning().noquote() << "no pop-out window; windows:" << windows();
            return false;
        }
        return true;
    }

    // The orderly end of a quit: exit code 0, the terminate path once, the meeting left (Ann told
    // so by the service), the registrar told once, and the settings the quit writes on disk.
    void verifyQuitLeavingTheMeeting(Program &program, Ann &ann, const QString &ownId, int unregistersBefore)
    {
        QVERIFY2(program.runUntilEnded(15000), qPrintable(windows()));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        QCOMPARE(int(program.output.count(kWillTerminate)), 1);
        QVERIFY(!program.output.contains(QLatin1String("ended by one of its libraries")));
        QCOMPARE(int(program.output.count(kLeaveRoom)), 1);
        QTRY_COMPARE_WITH_TIMEOUT(ann.ids(QStringLiteral("peer-left")), QStringList{ownId}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(unregisters(), unregistersBefore + 1, 20000);
        QVERIFY(!settingsOnDisk().contains(kRemovedAtQuit));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(xvfb.start());
        // The program exports its accessibility tree on the test's session bus.
        QVERIFY(accessibilityBus.start());
        QVERIFY(watcher.start());
        QVERIFY(notifications.start());
        QVERIFY2(standIn.start({QStringLiteral("realtime"), QStringLiteral("video")}, {QStringLiteral("--video-plain")}),
                 qPrintable(standIn.lastError()));
        const QJsonObject users{{kOwnKey, QJsonObject{{"handle", "me"}, {"displayName", "Me Myself"}}},
                                {kAnnKey, QJsonObject{{"handle", "ann"}, {"displayName", "Ann Lee"}}}};
        int status = 0;
        standIn.control("POST", "/video/state", QJsonDocument(QJsonObject{{"users", users}}).toJson(), &status);
        QCOMPARE(status, 200);
        // The video service over plain HTTP on loopback, for this test and the program alike.
        const QString plain = QJsonDocument::fromJson(standIn.control("GET", "/video/plain")).object().value("host").toString();
        QVERIFY(!plain.isEmpty());
        KTSettings::setValue(QStringLiteral("KTVideoHostOverride"), plain);
        // No STUN server beyond this machine.
        KTSettings::setValue(QStringLiteral("KTVideoStunServer"), QStringLiteral("stun:127.0.0.1:9"));
        KTSettings::sync();
    }

    // A registrar of each program's own (sipp ends a minute after its start).
    void init()
    {
        QVERIFY(registrar.start(QStringLiteral("server.xml")));
        // No account service answers: the program starts from the credentials it keeps.
        QVERIFY(KTAppBuiltProgram::keepCredentials(registrar));
    }

    // A session's end (or Ctrl+C) with the meeting in its own window, also while the window's
    // question waits for an answer (from a Quit, or from the window's own close button): nobody
    // answers, and the program leaves the meeting.
    void aSessionsEndLeavesTheMeetingWithoutAsking_data()
    {
        QTest::addColumn<QString>("askedBy"); // what put the question first, left unanswered
        QTest::addColumn<QList<int>>("signalNumbers");
        QTest::newRow("SIGTERM, then SIGHUP (a session's end)") << QString() << QList<int>{SIGTERM, SIGHUP};
        QTest::newRow("SIGINT (Ctrl+C)") << QString() << QList<int>{SIGINT};
        QTest::newRow("the tray's Quit asking, then SIGTERM and SIGHUP") << "quit" << QList<int>{SIGTERM, SIGHUP};
        QTest::newRow("the window's close asking, then SIGTERM and SIGHUP") << "close" << QList<int>{SIGTERM, SIGHUP};
    }
    void aSessionsEndLeavesTheMeetingWithoutAsking()
    {
        QFETCH(QString, askedBy);
        QFETCH(QList<int>, signalNumbers);
        Program program;
        Ann ann;
        QVERIFY(ann.start());
        QString ownId;
        QVERIFY(startInAMeetingInItsOwnWindow(program, ann, &ownId));
        const int unregistersBefore = unregisters();
        if (askedBy == QLatin1String("quit"))
            QVERIFY(trayQuit());
        else if (askedBy == QLatin1String("close"))
            QVERIFY(closeFromTheDesktop(QStringLiteral("Video")));
        if (!askedBy.isEmpty())
            QVERIFY2(program.waitFor([&] { return questionShowing(); }, 20000), qPrintable(windows()));
        for (int number : std::as_const(signalNumbers))
            program.send(number);
        verifyQuitLeavingTheMeeting(program, ann, ownId, unregistersBefore);
    }

    // The tray's Quit asks in the meeting's window; Cancel keeps the window, the meeting and the
    // phone (the registrar is told nothing, and the program still answers it); a later Quit with
    // "Leave Call" quits as usual.
    void aQuitRefusedInTheMeetingsWindowKeepsThePhone()
    {
        Program program;
        Ann ann;
        QVERIFY(ann.start());
        QString ownId;
        QVERIFY(startInAMeetingInItsOwnWindow(program, ann, &ownId));
        const int unregistersBefore = unregisters();

        QVERIFY(trayQuit());
        QVERIFY2(program.waitFor([&] { return questionShowing(); }, 20000), qPrintable(windows()));
        QVERIFY(showing(QStringLiteral("label"), QStringLiteral("Closing this window hangs up the video call."), kQuestion));
        QVERIFY(screen.press(node(QStringLiteral("push button"), QStringLiteral("Cancel"), kQuestion)));
        QVERIFY(program.waitFor([&] { return program.output.contains(kRefused); }, 20000));
        QVERIFY(!questionShowing());
        QVERIFY(screen.windows().contains(QStringLiteral("Video")));
        // Still registered: no un-REGISTER, and the extension answers the registrar's OPTIONS.
        QCOMPARE(unregisters(), unregistersBefore);
        QVERIFY(!program.output.contains(QLatin1String("[SIPManager] stop() called")));
        const QString lastRegister = registrar.messagesStartingWith(QStringLiteral("REGISTER")).constLast();
        const auto via = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+:\\d+)")).match(lastRegister);
        QVERIFY(via.hasMatch());
        SippProcess options;
        QVERIFY(options.start(QStringLiteral("options.xml"), {via.captured(1), QStringLiteral("-m"), QStringLiteral("1")}));
        QVERIFY2(options.waitForFinished(20000), qPrintable(options.output()));
        QCOMPARE(options.exitCode(), 0);
        QVERIFY(ann.ids(QStringLiteral("peer-left")).isEmpty());
        QVERIFY(!program.output.contains(kLeaveRoom));

        QVERIFY(trayQuit());
        QVERIFY2(program.waitFor([&] { return questionShowing(); }, 20000), qPrintable(windows()));
        // The program may end before it answers the press.
        (void)screen.press(node(QStringLiteral("push button"), QStringLiteral("Leave Call"), kQuestion));
        verifyQuitLeavingTheMeeting(program, ann, ownId, unregistersBefore);
    }
};

QTEST_GUILESS_MAIN(tst_AppVideoQuit)
#include "tst_appvideoquit.moc"
