// Sharing, remote control, stills and recording end to end under the test's own X server: the
// manager with its real engine page against the stand-in's video service, other people played by
// engine pages of their own in this process. Remote input from a peer arrives over the real data
// channel and is injected into this X server through XTEST; the local user is played by xdotool.

#include "KTCallbackScope.h"
#include "KTCallRecorder.h"
#include "KTFrameShareProvider.h"
#include "KTJson.h"
#include "KTNotificationCenter.h"
#include "KTPaths.h"
#include "KTPresentationController.h"
#include "KTWebViewFrameProducer.h"
#include "KTSettings.h"
#include "KTTestTray.h"
#include "KTVideoCallManager.h"
#include "KTVideoEnginePage.h"
#include "KTVideoScreenCapturer.h"
#include "KTVideoSignalingManager.h"
#include "RealtimeTestSupport.h"
#include "VideoFarEnd.h"
#include "VideoPeerProcess.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <csignal>
#include <cstddef>
#include <dirent.h>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Frames on demand, as the presentation controller's producer hands them over.
class TestProvider : public KTFrameShareProvider
{
public:
    void start(std::function<void(const QImage &)> sink) override
    {
        this->sink = std::move(sink);
        ++starts;
    }
    void stop() override
    {
        sink = nullptr;
        ++stops;
    }
    void push(const QSize &size, const QColor &colour)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        if (sink)
            sink(image);
    }
    std::function<void(const QImage &)> sink;
    int starts = 0;
    int stops = 0;
};

QPoint pointerPosition(unsigned int *mask = nullptr)
{
    Display *display = XOpenDisplay(nullptr);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int m = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &m);
    XCloseDisplay(display);
    if (mask)
        *mask = m;
    return {rx, ry};
}

bool keyHeld(KeySym sym)
{
    Display *display = XOpenDisplay(nullptr);
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const KeyCode code = XKeysymToKeycode(display, sym);
    XCloseDisplay(display);
    return code != 0 && (keys[code / 8] & (1 << (code % 8)));
}

QString controlTypes(const QVariantList &controls)
{
    QStringList out;
    for (const QVariant &c : controls) {
        const QVariantMap m = c.toMap();
        QString line = m.value("t").toString();
        if (m.contains("why"))
            line += ":" + m.value("why").toString();
        if (m.contains("ok"))
            line += QString(":%1").arg(m.value("ok").toBool());
        out << line;
    }
    return out.join(' ');
}

QVariantMap lastAppState(const FarEnd &far, const QString &type)
{
    for (auto it = far.received.crbegin(); it != far.received.crend(); ++it) {
        if (it->second.value("type").toString() == type)
            return it->second;
    }
    return {};
}

// This process's open descriptors, each as "<number> <what it leads to>", a socket with the
// address of its far end ("socket:[…] to @/tmp/.X11-unix/X1"); the listing's own left out.
QStringList openDescriptors()
{
    QStringList out;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return out;
    const int own = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == own)
            continue;
        char target[512] = {};
        const ssize_t n = ::readlink(QByteArray("/proc/self/fd/").append(entry->d_name).constData(), target, sizeof target - 1);
        QString line = QString::number(fd) + ' ' + QString::fromLocal8Bit(target, n > 0 ? int(n) : 0);
        sockaddr_un peer{};
        socklen_t length = sizeof peer;
        if (line.contains(" socket:") && ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0
            && peer.sun_family == AF_UNIX && length > offsetof(sockaddr_un, sun_path)) {
            QByteArray path(peer.sun_path, int(length - offsetof(sockaddr_un, sun_path)));
            if (path.startsWith('\0'))
                path[0] = '@';
            line += " to " + QString::fromLocal8Bit(path.left(path.indexOf('\0', 1) > 0 ? path.indexOf('\0', 1) : path.size()));
        }
        out << line;
    }
    ::closedir(dir);
    return out;
}

// Of these, the connections to an X server.
qsizetype xConnections(const QStringList &descriptors)
{
    return descriptors.filter("/tmp/.X11-unix/").size();
}

// The last application state of `type` that `from` told a peer process.
QVariantMap lastSignal(const VideoPeerProcess &peer, const QString &from, const QString &type)
{
    for (auto it = peer.signalLog.crbegin(); it != peer.signalLog.crend(); ++it) {
        const QVariantMap data = it->value("data").toMap();
        if (it->value("from") == from && data.value("type") == type)
            return data;
    }
    return {};
}

// What `now` holds that `before` did not, by what it leads to.
QString newDescriptors(const QStringList &before, const QStringList &now)
{
    QStringList extra;
    for (const QString &fd : now) {
        if (!before.contains(fd))
            extra << fd;
    }
    return extra.join(", ");
}

} // namespace

class tst_VideoShare : public QObject
{
    Q_OBJECT
    LogCapture logs;
    VideoStandIn standIn;
    KTVideoCallManager *manager = nullptr;
    KTVideoCallManager::Private *d = nullptr;
    KTVideoSignalingManager *signaling = nullptr;

    QWebEnginePage *enginePage() { return qobject_cast<QWebEngineView *>(manager->engineView())->page(); }
    QString newRoom()
    {
        KTCallbackScope scope;
        QString room;
        signaling->createRoomForHandles({"cy"}, nullptr, scope([&room](const QString &r, const KTVideoSignalingError &) { room = r; }));
        (void)QTest::qWaitFor([&room] { return !room.isEmpty(); }, 20000);
        return room;
    }
    // Ann joins a new room with these people in it, and every control channel is open.
    bool meet(const QList<FarEnd *> &people)
    {
        const QString room = newRoom();
        for (FarEnd *far : people) {
            if (!far->start() || !far->join(room))
                return false;
        }
        QSignalSpy joinedSpy(manager, &KTVideoCallManager::didJoinRoom);
        manager->joinRoom(room);
        if (!QTest::qWaitFor([&] { return manager->isInRoom(); }, 20000))
            return false;
        if (!QTest::qWaitFor(
                [&] {
                    if (d->peers.size() != people.size())
                        return false;
                    for (const KTVideoPeer &p : std::as_const(d->peers)) {
                        if (!p.controlChannelOpen)
                            return false;
                    }
                    return true;
                },
                30000))
            return false;
        // And open on their side too, so that what they send now arrives now.
        const QString channel = QString("(function () { const p = __frame.peers.get(%1); return p && p.dc ? p.dc.readyState : ''; })()")
                                    .arg(QString::fromUtf8(KTJson::serialize(KTVideoSignalingTestAccess::d(signaling)->selfId, false)));
        for (FarEnd *far : people) {
            if (!QTest::qWaitFor([&] { return evaluate(far->page(), channel).toString() == "open"; }, 15000))
                return false;
        }
        return true;
    }
    // What a far end's page calls this client.
    QString annIdAt(FarEnd &)
    {
        return KTVideoSignalingTestAccess::d(signaling)->selfId;
    }
    void sendFrom(FarEnd &far, const QVariantMap &message) { far.call("sendControl", {annIdAt(far), message}); }
    // The control channel is ordered: once the client has answered a control request sent after
    // them, it has handled everything this far end sent before. Only where a request is refused
    // without asking (nothing shared, or someone else in control).
    bool refusedAfter(FarEnd &far, const QString &why)
    {
        const qsizetype before = far.controls.size();
        sendFrom(far, {{"t", "req"}});
        return QTest::qWaitFor([&] { return controlTypes(far.controls.mid(before)).split(' ').contains("deny:" + why); }, 20000);
    }
    // What the engine page posted so far is handled once a still of no tile came back: the page
    // answers that at once, through the same ordered posts.
    bool pagePostsHandled()
    {
        KTCallbackScope scope;
        bool answered = false;
        manager->grabFrame("nobody", nullptr, scope([&answered](const QImage &) { answered = true; }));
        return QTest::qWaitFor([&answered] { return answered; }, 20000);
    }
    // The other way: a marker the client sends after that reaches the far end after anything the
    // client sent before.
    bool markerArrives(FarEnd &far)
    {
        if (!pagePostsHandled())
            return false;
        manager->sendControl({{"t", "marker"}}, far.selfId);
        return QTest::qWaitFor([&] { return controlTypes(far.controls).endsWith("marker"); }, 20000);
    }
    bool shareScreen()
    {
        QSignalSpy changed(manager, &KTVideoCallManager::screenShareChanged);
        manager->startScreenShare();
        KTVideoScreenCapturer *capturer = d->screenCapturer;
        if (!QTest::qWaitFor([&] { return capturer->pickerDialog() != nullptr; }, 15000))
            return false;
        capturer->pickerDialog()->accept();
        return changed.wait(15000) && changed.last().at(0).toBool();
    }

    // One meeting with Bob in it: media both ways, the whole screen shared and decoded by Bob, then
    // the share stopped first or not, the meeting left, and Bob left; `xWhileSharing`: this
    // process's connections to the X server while the share ran. Empty, or the step that failed.
    QString shareScreenInAMeeting(VideoPeerProcess &bob, bool stopFirst, qsizetype *xWhileSharing)
    {
        const QString room = newRoom();
        if (!bob.join(room))
            return "Bob did not join";
        manager->joinRoom(room);
        if (!QTest::qWaitFor([&] { return manager->isInRoom() && d->peers.contains(bob.selfId); }, 20000))
            return "not in the room with Bob";
        const QString ann = KTVideoSignalingTestAccess::d(signaling)->selfId;
        if (!QTest::qWaitFor([&] { return hasMediaBothLanes(bob.media(ann)); }, 30000))
            return "no media at Bob: " + bob.media(ann);
        if (!shareScreen())
            return "the share did not start";
        if (!QTest::qWaitFor([&] { return lastSignal(bob, ann, "screen-share").value("active").toBool(); }, 10000))
            return "Bob was not told of the share";
        // Bob decodes the screen as it goes on.
        const int frames = bob.media(ann).section(' ', 0, 0).toInt();
        if (!QTest::qWaitFor([&] { return bob.media(ann).section(' ', 0, 0).toInt() > frames + 10; }, 20000))
            return "Bob decodes no more frames";
        *xWhileSharing = xConnections(openDescriptors());
        if (stopFirst) {
            manager->stopScreenShare();
            if (!QTest::qWaitFor([&] { return !lastSignal(bob, ann, "screen-share").value("active").toBool(); }, 10000))
                return "Bob was not told the share ended";
        }
        manager->leaveRoom();
        if (bob.next("peerDidLeave").isEmpty())
            return "Bob did not see Ann leave";
        if (manager->isScreenShareActive())
            return "still sharing";
        bob.leave();
        return bob.next("didLeaveRoom").isEmpty() ? "Bob did not leave" : "";
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        QVERIFY2(standIn.start({"realtime", "video"}), qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        VideoPeerProcess::trustedCa = standIn.certificates().caPath();
        KTSettings::setValue("KTVideoStunServer", "stun:127.0.0.1:9");
        manager = KTVideoCallManager::instance();
        d = KTVideoCallManagerTestAccess::d(manager);
        signaling = KTVideoSignalingManager::instance();
        QVERIFY(manager->engineView());
        d->engineProfile->scripts()->insert(frameHook());
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
        d->pageReady = false;
        d->enginePage->load(QUrl("qrc:/web/video/engine.html"));
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
        QSignalSpy online(manager, &KTVideoCallManager::didGoOnline);
        manager->connectWithAPIKey("video-key-ann");
        QVERIFY(online.wait(15000));
    }
    void init() { logs.clear(); }
    void cleanup()
    {
        if (manager->isInRoom() || manager->isJoining())
            manager->leaveRoom();
        QTRY_VERIFY_WITH_TIMEOUT(!manager->isInRoom(), 10000);
    }
    void cleanupTestCase()
    {
        manager->shutdown();
        standIn.stop();
        QTest::qWait(200);
    }

    // ---- Screen share ----

    void screenShareIsConfirmedFirst()
    {
        FarEnd bob("video-key-bob");
        QVERIFY(meet({&bob}));
        QSignalSpy changed(manager, &KTVideoCallManager::screenShareChanged);
        KTVideoScreenCapturer *capturer = d->screenCapturer;

        // Cancelled: nothing is captured.
        manager->startScreenShare();
        QTRY_VERIFY_WITH_TIMEOUT(capturer->pickerDialog() != nullptr, 15000);
        QCOMPARE(capturer->pickerDialog()->windowTitle(), QString("Share Screen"));
        capturer->pickerDialog()->reject();
        QVERIFY(changed.wait(15000));
        QCOMPARE(changed.last(), QVariantList({false, "Screen sharing was cancelled."}));
        QVERIFY(!manager->isScreenShareActive());

        // Confirmed: the whole screen goes to Bob's screen lane.
        changed.clear();
        QVERIFY(shareScreen());
        QVERIFY(manager->isScreenShareActive());
        QCOMPARE(manager->sharedDisplayGeometry(), QRect(0, 0, 1400, 900));
        QTRY_VERIFY_WITH_TIMEOUT(lastAppState(bob, "screen-share").value("active").toBool(), 10000);
        const QVariantMap state = lastAppState(bob, "screen-share");
        QCOMPARE(state.value("fullDisplay").toBool(), true);
        QCOMPARE(state.value("controllable").toBool(), true);
        QCOMPARE(state.value("kind").toString(), QString("screen"));
        // Ann has no camera here: every video frame Bob decodes came over the screen lane.
        const QString annId = annIdAt(bob);
        QVERIFY(QTest::qWaitFor([&] { return inboundMedia(bob.page(), annId).section(' ', 0, 0).toInt() > 0; }, 30000));

        // A second start while sharing does nothing.
        changed.clear();
        manager->startScreenShare();
        QTest::qWait(300);
        QVERIFY(!capturer->pickerDialog());
        QCOMPARE(changed.size(), 0);

        manager->stopScreenShare();
        QCOMPARE(changed.last(), QVariantList({false, ""}));
        QTRY_VERIFY_WITH_TIMEOUT(!lastAppState(bob, "screen-share").value("active").toBool(), 10000);
        QVERIFY(manager->sharedDisplayGeometry().isNull());
    }

    void screenShareMeetingLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("share stopped, then the meeting left") << true;
        QTest::newRow("meeting left while sharing") << false;
    }
    // A meeting in which the whole screen was shared, with another person in a process of their
    // own, gives back every descriptor it opened in this process once it is left, whether the
    // share ended first or with the meeting: no more descriptors than before it, and no more
    // connections to the X server. Counted from the end of a first such meeting, which opens what
    // the process keeps for good (the web engine's shared memory and X connection, the picker's
    // icon theme); each meeting is over once the capture's own X connection closed.
    void screenShareMeetingLeavesNothingBehind()
    {
        QFETCH(bool, stopFirst);
        VideoPeerProcess bob("video-key-bob", {}, true);
        QVERIFY(bob.start());
        qsizetype xWhileSharing = 0;
        QCOMPARE(shareScreenInAMeeting(bob, stopFirst, &xWhileSharing), QString());
        QTRY_VERIFY_WITH_TIMEOUT(xConnections(openDescriptors()) < xWhileSharing, 15000);
        const QStringList before = openDescriptors();

        QCOMPARE(shareScreenInAMeeting(bob, stopFirst, &xWhileSharing), QString());
        QTRY_VERIFY_WITH_TIMEOUT(xConnections(openDescriptors()) < xWhileSharing, 15000);
        const auto leftBehind = [&before] {
            const QStringList now = openDescriptors();
            return QString("%1 descriptors, %2 before; new: %3").arg(now.size()).arg(before.size()).arg(newDescriptors(before, now));
        };
        QVERIFY2(xConnections(openDescriptors()) <= xConnections(before), qPrintable(leftBehind()));
        QTRY_VERIFY2_WITH_TIMEOUT(openDescriptors().size() <= before.size(), qPrintable(leftBehind()), 15000);
    }

    // ---- Remote control ----

    void remoteControlFromAPeer()
    {
        FarEnd bob("video-key-bob");
        QVERIFY(meet({&bob}));
        const QString bobId = bob.selfId;
        QSignalSpy asked(manager, &KTVideoCallManager::controlRequestFromPeer);
        QSignalSpy controlled(manager, &KTVideoCallManager::beingControlledBy);

        // Nothing shared: refused without asking.
        sendFrom(bob, {{"t", "req"}});
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("deny:not-full-display"), 10000);
        QCOMPARE(asked.size(), 0);

        QVERIFY(shareScreen());
        // The user declines without a reason.
        bob.controls.clear();
        sendFrom(bob, {{"t", "req"}});
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 10000);
        QCOMPARE(asked.last().at(0).toString(), bobId);
        QCOMPARE(asked.last().at(1).toString(), QString("Bob Stone"));
        manager->respondToControlRequestFromPeer(bobId, false, QString());
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("deny:declined"), 10000);

        // Granted: the grant carries the display's aspect.
        bob.controls.clear();
        sendFrom(bob, {{"t", "req"}});
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, 10000);
        manager->respondToControlRequestFromPeer(bobId, true, QString());
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("grant"), 10000);
        QCOMPARE(bob.controls.last().toMap().value("ar").toDouble(), 1400.0 / 900.0);
        QCOMPARE(controlled.last(), QVariantList({bobId, "Bob Stone", false}));
        QVERIFY(!logs.matching("Granting control to " + bobId + " (display 0,0 1400x900)").isEmpty());

        // Bob's pointer, wheel and keys land on this X server.
        sendFrom(bob, {{"t", "m"}, {"x", 0.5}, {"y", 0.5}, {"e", "move"}, {"b", 0}});
        QTRY_COMPARE_WITH_TIMEOUT(pointerPosition(), QPoint(700, 450), 20000);
        sendFrom(bob, {{"t", "m"}, {"x", 1}, {"y", 1}, {"e", "move"}, {"b", 0}});
        QTRY_COMPARE_WITH_TIMEOUT(pointerPosition(), QPoint(1399, 899), 20000);
        sendFrom(bob, {{"t", "s"}, {"x", 0.25}, {"y", 0.25}, {"dx", 0}, {"dy", 2}});
        QTRY_COMPARE_WITH_TIMEOUT(pointerPosition(), QPoint(350, 225), 20000);
        sendFrom(bob, {{"t", "k"}, {"key", 0x00}, {"d", true}, {"f", 0x00100000}});
        QTRY_VERIFY_WITH_TIMEOUT(keyHeld(XK_Control_L) && keyHeld(XK_a), 10000);
        QCOMPARE(logs.matching("First remote input from Bob Stone").size(), 1);

        // A second request from the controller is "busy".
        bob.controls.clear();
        sendFrom(bob, {{"t", "req"}});
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("deny:busy"), 10000);

        // The person at this computer takes over: paused, and nothing of Bob's stays held.
        QCOMPARE(QProcess::execute("xdotool", {"keydown", "x"}), 0);
        QTest::qWait(200);
        QCOMPARE(QProcess::execute("xdotool", {"keyup", "x"}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(controlled.last(), QVariantList({bobId, "Bob Stone", true}), 20000);
        QVERIFY(manager->isRemoteControlPaused());
        QTRY_VERIFY_WITH_TIMEOUT(!keyHeld(XK_Control_L) && !keyHeld(XK_a), 20000);
        // Input while paused is dropped.
        sendFrom(bob, {{"t", "m"}, {"x", 0}, {"y", 0}, {"e", "move"}, {"b", 0}});
        QVERIFY(refusedAfter(bob, "busy"));
        QCOMPARE(pointerPosition(), QPoint(350, 225));
        // Resumed: it lands again, without a second "first input" line.
        manager->setRemoteControlPaused(false);
        sendFrom(bob, {{"t", "m"}, {"x", 0}, {"y", 0}, {"e", "move"}, {"b", 0}});
        QTRY_COMPARE_WITH_TIMEOUT(pointerPosition(), QPoint(0, 0), 10000);
        QCOMPARE(logs.matching("First remote input from Bob Stone").size(), 1);
        // "nan" and "inf" read as numbers: such input is dropped, not sent to a corner or key 0.
        sendFrom(bob, {{"t", "m"}, {"x", "nan"}, {"y", 0.5}, {"e", "down"}, {"b", 0}});
        sendFrom(bob, {{"t", "s"}, {"x", 0.5}, {"y", 0.5}, {"dx", 0}, {"dy", "inf"}});
        sendFrom(bob, {{"t", "k"}, {"key", "inf"}, {"d", true}, {"f", 0}});
        QVERIFY(refusedAfter(bob, "busy"));
        unsigned int mask = 0;
        QCOMPARE(pointerPosition(&mask), QPoint(0, 0));
        QVERIFY(!(mask & Button1Mask));
        QVERIFY(!keyHeld(XK_a));

        // The user stops it: Bob is told, and an injector no longer exists.
        bob.controls.clear();
        manager->endRemoteControl();
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("revoke"), 10000);
        QCOMPARE(controlled.last(), QVariantList({"", "", false}));
        QVERIFY(!d->remoteInputInjector);
        sendFrom(bob, {{"t", "m"}, {"x", 1}, {"y", 0}, {"e", "move"}, {"b", 0}});

        // Granted again, then the share ends: revoked too. The request comes after the move on
        // the same channel: once it is asked, the move was handled (and went nowhere).
        sendFrom(bob, {{"t", "req"}});
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 3, 20000);
        QCOMPARE(pointerPosition(), QPoint(0, 0));
        manager->respondToControlRequestFromPeer(bobId, true, QString());
        QTRY_VERIFY_WITH_TIMEOUT(d->remoteInputInjector != nullptr, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(controlTypes(bob.controls).endsWith("grant"), 10000);
        bob.controls.clear();
        manager->stopScreenShare();
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("revoke"), 10000);
        QVERIFY(!d->remoteInputInjector);
        // Allowing a request after the share stopped.
        bob.controls.clear();
        manager->respondToControlRequestFromPeer(bobId, true, QString());
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("deny:not-full-display"), 10000);
    }

    void controllingAPeersScreen()
    {
        FarEnd bob("video-key-bob");
        QVERIFY(meet({&bob}));
        const QString bobId = bob.selfId;
        QWidget *view = manager->engineView();
        view->resize(800, 450);
        view->show();
        QSignalSpy response(manager, &KTVideoCallManager::controlResponseFromPeer);
        QSignalSpy ended(manager, &KTVideoCallManager::controlOfPeerEnded);

        // A grant nobody asked for changes nothing.
        sendFrom(bob, {{"t", "grant"}, {"ar", 2.0}});
        QVERIFY(refusedAfter(bob, "not-full-display"));
        QCOMPARE(response.size(), 0);
        QVERIFY(manager->controllingPeerId().isEmpty());

        bob.controls.clear();
        manager->requestControlOfPeer(bobId);
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("req"), 10000);
        sendFrom(bob, {{"t", "grant"}, {"ar", 2.0}});
        QTRY_COMPARE_WITH_TIMEOUT(response.size(), 1, 10000);
        QCOMPARE(response.last(), QVariantList({bobId, true, 2.0}));
        QCOMPARE(manager->controllingPeerId(), bobId);

        // Capture over Bob's screen tile: what the user does there goes to Bob as wire input.
        const QString key = bobId + "#screen";
        manager->upsertTile(key, {{"name", "Bob's screen"}});
        manager->setControlCapture(key, true, 0); // no aspect: 16:9
        bob.controls.clear();
        const QString keyJson = QString::fromUtf8(KTJson::serialize(key, false));
        QCOMPARE(evaluate(enginePage(), QString(R"JS(
            (function () {
              const t = __frame.tiles.get(%1);
              if (!t || !t.el.classList.contains('controlling')) return 'no capture';
              const r = t.el.getBoundingClientRect();
              const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true };
              t.el.dispatchEvent(new MouseEvent('mousemove', at));
              t.el.dispatchEvent(new WheelEvent('wheel', Object.assign({ deltaY: 120, deltaMode: 0, cancelable: true }, at)));
              document.dispatchEvent(new KeyboardEvent('keydown', { code: 'ShiftLeft', shiftKey: true, bubbles: true }));
              document.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyC', ctrlKey: true, bubbles: true }));
              document.dispatchEvent(new KeyboardEvent('keyup', { code: 'KeyC', bubbles: true }));
              document.dispatchEvent(new KeyboardEvent('keydown', { code: 'MediaPlayPause', bubbles: true }));
              return 'sent';
            })())JS").arg(keyJson)).toString(), QString("sent"));
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("m s k k"), 10000);
        const QVariantMap move = bob.controls.at(0).toMap();
        QCOMPARE(move.value("e").toString(), QString("move"));
        QVERIFY(qAbs(move.value("x").toDouble() - 0.5) < 0.01 && qAbs(move.value("y").toDouble() - 0.5) < 0.01);
        QCOMPARE(bob.controls.at(1).toMap().value("dy").toDouble(), -3.0);
        QCOMPARE(bob.controls.at(2).toMap().value("key").toInt(), 0x08);
        QCOMPARE(bob.controls.at(2).toMap().value("d").toBool(), true);
        QCOMPARE(bob.controls.at(2).toMap().value("f").toLongLong(), 0x00100000LL);
        QCOMPARE(bob.controls.at(3).toMap().value("d").toBool(), false);

        // Bob revokes: what is still captured goes nowhere.
        sendFrom(bob, {{"t", "revoke"}});
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
        QCOMPARE(ended.last(), QVariantList({bobId, "revoked"}));
        bob.controls.clear();
        evaluate(enginePage(), "document.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyA', bubbles: true })); true");
        QVERIFY(markerArrives(bob));
        QCOMPARE(controlTypes(bob.controls), QString("marker"));
        manager->setControlCapture(key, false, 0);
        QCOMPARE(evaluate(enginePage(), QString("String(__frame.tiles.get(%1).el.classList.contains('controlling'))").arg(keyJson)).toString(),
                 QString("false"));
        manager->removeTile(key);
        view->hide();
    }

    void controlEndsWhenTheControllerLeaves()
    {
        FarEnd bob("video-key-bob");
        QVERIFY(meet({&bob}));
        QVERIFY(shareScreen());
        QSignalSpy asked(manager, &KTVideoCallManager::controlRequestFromPeer);
        sendFrom(bob, {{"t", "req"}});
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 10000);
        const QString bobId = bob.selfId;
        // Bob leaves while the user decides: a late "allow" creates nothing.
        bob.leave();
        QTRY_VERIFY_WITH_TIMEOUT(!d->peers.contains(bobId), 15000);
        manager->respondToControlRequestFromPeer(bobId, true, QString());
        QVERIFY(!d->remoteInputInjector);
        QVERIFY(manager->controlledByPeerId().isEmpty());
    }

    void organizerMute_data()
    {
        QTest::addColumn<QString>("organizer");
        QTest::addColumn<bool>("honoured");
        QTest::newRow("organizer") << "bob" << true;
        QTest::newRow("organizer in other case") << "BOB" << true;
        QTest::newRow("someone else") << "cy" << false;
    }
    void organizerMute()
    {
        QFETCH(QString, organizer);
        QFETCH(bool, honoured);
        FarEnd bob("video-key-bob");
        QVERIFY(meet({&bob}));
        d->inviterHandle = organizer;
        QSignalSpy muted(manager, &KTVideoCallManager::mutedByOrganizer);
        sendFrom(bob, {{"t", "mute"}});
        QTRY_VERIFY_WITH_TIMEOUT(!logs.matching("[KTVideoCallManager] Mute from Bob Stone").isEmpty(), 10000);
        QCOMPARE(muted.size(), honoured ? 1 : 0);
        QVERIFY(!logs.matching(honoured ? "-> honoured" : "-> ignored").isEmpty());
    }

    // ---- Frame share ----

    void frameShareRefusals()
    {
        TestProvider provider;
        QString error;
        QVERIFY(!manager->startFrameShareWithProvider(&provider, &error));
        QCOMPARE(error, QString("Not in a call"));
        FarEnd bob("video-key-bob");
        QVERIFY(meet({&bob}));
        QVERIFY(shareScreen());
        QVERIFY(!manager->startFrameShareWithProvider(&provider, &error));
        QCOMPARE(error, QString("The screen is being shared"));
        manager->stopScreenShare();
        TestProvider other;
        QVERIFY(manager->startFrameShareWithProvider(&provider, &error));
        QVERIFY(!manager->startFrameShareWithProvider(&other, &error));
        QCOMPARE(error, QString("Something is already being shared"));
        QCOMPARE(other.starts, 0);
        // A screen share asked for while slides run.
        QSignalSpy changed(manager, &KTVideoCallManager::screenShareChanged);
        manager->startScreenShare();
        QCOMPARE(changed.last(), QVariantList({false, "Slides are being shared"}));
        // Leaving the call ends the slides with "call-ended".
        QStringList reasons;
        QObject context;
        KTNotificationCenter::instance()->addObserver(KTVideoFrameShareDidEndNotification, &context,
                                                      [&](const KTNotification &n) { reasons << n.userInfo.value("reason").toString(); });
        manager->leaveRoom();
        QCOMPARE(reasons, QStringList({"call-ended"}));
        QCOMPARE(provider.stops, 1);
        QVERIFY(!manager->isFrameShareActive());
    }

    void framesReachTheCallPaced()
    {
        FarEnd bob("video-key-bob");
        QVERIFY(meet({&bob}));
        TestProvider provider;
        QStringList reasons;
        QObject context;
        KTNotificationCenter::instance()->addObserver(KTVideoFrameShareDidEndNotification, &context,
                                                      [&](const KTNotification &n) { reasons << n.userInfo.value("reason").toString(); });
        QVERIFY(manager->startFrameShareWithProvider(&provider, nullptr));
        QCOMPARE(provider.starts, 1);
        QTRY_COMPARE_WITH_TIMEOUT(lastAppState(bob, "screen-share").value("kind").toString(), QString("slides"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(enginePage(), "String(!!__frame.state.slides)").toString() == "true", 20000);

        // Ten frames within one period: one push, the newest, cut down to 1920 wide.
        for (int i = 0; i < 9; ++i)
            provider.push(QSize(640, 360), Qt::red);
        provider.push(QSize(3840, 2160), Qt::blue);
        provider.push(QImage().size(), Qt::black); // a null image is ignored
        if (provider.sink)
            provider.sink(QImage());
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(enginePage(), "String(__frame.state.slides.pushed || 0)").toString(), QString("1"), 20000);
        QTest::qWait(300);
        QCOMPARE(evaluate(enginePage(), "String(__frame.state.slides.pushed)").toString(), QString("1"));
        QCOMPARE(evaluate(enginePage(), "__frame.state.slides.picture.width + 'x' + __frame.state.slides.picture.height").toString(),
                 QString("1920x1080"));
        // A smaller one goes unscaled.
        provider.push(QSize(1280, 720), Qt::green);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(enginePage(), "String(__frame.state.slides.pushed)").toString(), QString("2"), 20000);
        QCOMPARE(evaluate(enginePage(), "String(__frame.state.slides.picture.width)").toString(), QString("1280"));

        // A still of the local screen lane shows the slide. The lane is a video element fed from
        // the slide canvas's stream, so it shows the new picture a frame or more after the page
        // drew it (under load, the blue one was still showing): wait for the green one to arrive.
        QImage still;
        const auto showsGreen = [&] {
            KTCallbackScope scope;
            bool got = false;
            manager->grabFrame("__local__#screen", this, scope([&](const QImage &image) {
                still = image;
                got = true;
            }));
            if (!QTest::qWaitFor([&] { return got; }, 5000) || still.isNull())
                return false;
            const QColor middle = still.pixelColor(still.width() / 2, still.height() / 2);
            return middle.green() > 150 && middle.red() < 80 && middle.blue() < 80;
        };
        QVERIFY(QTest::qWaitFor(showsGreen, 15000));
        QCOMPARE(still.size(), QSize(1920, 1080));

        // The provider goes away mid-share: the share goes on until stopped, and its stop is skipped.
        manager->stopFrameShare(QString());
        QCOMPARE(reasons, QStringList({"widget"}));
        QCOMPARE(provider.stops, 1);
        QVERIFY(!logs.matching("[KTVideoCallManager] Frame share ended (?)").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!lastAppState(bob, "screen-share").value("active").toBool(), 10000);
        auto *gone = new TestProvider;
        QVERIFY(manager->startFrameShareWithProvider(gone, nullptr));
        delete gone;
        manager->stopFrameShare("stalled");
        QCOMPARE(reasons, QStringList({"widget", "stalled"}));
        // Nothing runs: no notification.
        manager->stopFrameShare("call-ui");
        QCOMPARE(reasons.size(), 2);
    }

    // A show's frames through the real manager: the presentation controller's producer shares
    // the audience view into the call as slides, 1920 wide, and the presenter hears of the end.
    void presentationShareReachesTheCall()
    {
        FarEnd bob("video-key-bob");
        QVERIFY(meet({&bob}));
        QObject presenter;
        QList<QVariantMap> toPresenter;
        KTPresentationController::postToPaneHook = [&](QObject *pane, const QVariantMap &m) {
            if (pane == &presenter)
                toPresenter << m;
        };
        // The hooks outlive this test: they end with it, also on a failure.
        auto forgetHooks = qScopeGuard([] {
            KTPresentationController::postToPaneHook = nullptr;
            KTPresentationController::audienceURLHook = nullptr;
            KTPresentationController::locationCheckHook = nullptr;
        });
        KTPresentationController::locationCheckHook = [](const QString &, const QString &) { return true; };
        // The audience page's address never comes: the view stays blank (black), which is shared all the same.
        KTPresentationController::audienceURLHook = [](QObject *, const QString &, const QString &, int, QObject *,
                                                       KTPresentationController::AudienceURLDone) {};
        KTPresentationController *show = KTPresentationController::instance();
        show->handlePaneMessage("kt.share.start", {{"type", "kt.share.start"}, {"loc", "mine"}, {"path", "deck.kpr"}},
                                &presenter);
        QVERIFY(show->presenting);
        QVERIFY(show->frameProducer);
        QVERIFY(manager->isFrameShareActive());
        QCOMPARE(KTPresentationController::callStateMessage().value("sharing").toString(), QString("slides"));
        QTRY_COMPARE_WITH_TIMEOUT(lastAppState(bob, "screen-share").value("kind").toString(), QString("slides"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(enginePage(), "String(__frame.state.slides && __frame.state.slides.pushed || 0)")
                                         .toString().toInt() >= 1, 10000);
        QCOMPARE(evaluate(enginePage(), "__frame.state.slides.picture.width + 'x' + __frame.state.slides.picture.height").toString(),
                 QString("1920x1080"));

        show->handlePaneMessage("kt.share.stop", {{"type", "kt.share.stop"}}, &presenter);
        QVERIFY(!manager->isFrameShareActive());
        QVERIFY(!show->frameProducer);
        QCOMPARE(toPresenter.size(), 1);
        QCOMPARE(toPresenter.first().value("type").toString(), QString("kt.share.ended"));
        QCOMPARE(toPresenter.first().value("reason").toString(), QString("widget"));
        QVERIFY(show->presenting);
        QTRY_VERIFY_WITH_TIMEOUT(!lastAppState(bob, "screen-share").value("active").toBool(), 10000);
        show->endShow("widget", false);
    }

    // ---- Stills ----

    void stills()
    {
        // An unknown tile comes back null, once, later.
        const int first = d->grabTokenCounter;
        KTCallbackScope scope;
        int calls = 0;
        QImage image(1, 1, QImage::Format_RGB32);
        manager->grabFrame("nobody", nullptr, scope([&](const QImage &i) {
            image = i;
            ++calls;
        }));
        QCOMPARE(calls, 0);
        QCOMPARE(d->grabTokenCounter, first + 1);
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);
        QVERIFY(image.isNull());

        // The page never answers: null after 3 s; its late answer is ignored.
        evaluate(enginePage(), "window.__grab = ktEngine.grabFrame; ktEngine.grabFrame = function () {}; true");
        calls = 0;
        QElapsedTimer clock;
        clock.start();
        manager->grabFrame("nobody", nullptr, scope([&](const QImage &i) {
            image = i;
            ++calls;
        }));
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);
        QVERIFY(clock.elapsed() >= 2900);
        QVERIFY(image.isNull());
        d->handleEngineMessage({{"type", "frame"}, {"token", first + 1}, {"dataUrl", "data:image/png;base64,AAAA"}});
        QCOMPARE(calls, 1);

        // A context that dies first: the completion never runs.
        auto *context = new QObject;
        calls = 0;
        manager->grabFrame("nobody", context, [&](const QImage &) { ++calls; });
        delete context;
        // Its wait ends (3 s) with nobody to tell.
        QTRY_VERIFY_WITH_TIMEOUT(d->pendingGrabs.isEmpty(), 20000);
        QCOMPARE(calls, 0);
        evaluate(enginePage(), "ktEngine.grabFrame = window.__grab; true");
    }

    // ---- Recording consent ----

    void recordingConsent()
    {
        FarEnd bob("video-key-bob");
        FarEnd cy("video-key-cy");
        QVERIFY(meet({&bob, &cy}));
        d->organizer = true;
        QSignalSpy granted(manager, &KTVideoCallManager::recordingConsentGranted);
        QSignalSpy denied(manager, &KTVideoCallManager::recordingConsentDeniedBy);
        QSignalSpy asked(manager, &KTVideoCallManager::recordingRequestedBy);

        struct Case
        {
            const char *name;
            QVariantMap bob; // empty: silent
            QVariantMap cy;
            QString outcome;
        };
        const QList<Case> cases{
            {"all yes", {{"t", "rec-ack"}, {"ok", true}}, {{"t", "rec-ack"}, {"ok", true}}, "granted"},
            {"one no", {{"t", "rec-ack"}, {"ok", true}}, {{"t", "rec-ack"}, {"ok", false}}, "denied:Cy Park"},
            {"both no", {{"t", "rec-ack"}, {"ok", false}}, {{"t", "rec-ack"}, {"ok", false}}, "denied:Bob Stone"},
            {"no ok", {{"t", "rec-ack"}}, {{"t", "rec-ack"}, {"ok", true}}, "denied:Bob Stone"},
            {"silent peer", {{"t", "rec-ack"}, {"ok", true}}, {}, "denied:Cy Park"},
        };
        for (const Case &c : cases) {
            granted.clear();
            denied.clear();
            bob.controls.clear();
            cy.controls.clear();
            manager->requestRecordingConsent();
            QVERIFY(d->consentTimer);
            d->consentTimer->setInterval(30000);
            d->consentTimer->start();
            QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("rec-req"), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(controlTypes(cy.controls), QString("rec-req"), 20000);
            QCOMPARE(bob.controls.first().toMap().value("by").toString(), QString("Ann Lee"));
            // Bob answers first: handled before Cy says anything (or the poll times out on Cy).
            sendFrom(bob, c.bob);
            QVERIFY(refusedAfter(bob, "not-full-display"));
            if (!c.cy.isEmpty()) {
                sendFrom(cy, c.cy);
            } else {
                d->consentTimer->setInterval(1500);
                d->consentTimer->start();
            }
            QTRY_VERIFY_WITH_TIMEOUT(granted.size() + denied.size() > 0, 20000);
            // Whatever Cy sent is handled too: no second outcome, nothing left for the next poll.
            QVERIFY(refusedAfter(cy, "not-full-display"));
            const QString outcome = granted.size() == 1 && denied.isEmpty()
                ? QString("granted")
                : denied.size() == 1 && granted.isEmpty() ? "denied:" + denied.first().at(0).toString() : QString("mixed");
            QVERIFY2(outcome == c.outcome, qPrintable(QString("%1: %2").arg(c.name, outcome)));
            QVERIFY(!manager->isConsentPollRunning());
        }
        d->consentTimer->setInterval(30000);

        // A peer who leaves during the poll drops out of it.
        granted.clear();
        bob.controls.clear();
        cy.controls.clear();
        manager->requestRecordingConsent();
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(cy.controls), QString("rec-req"), 10000);
        sendFrom(bob, {{"t", "rec-ack"}, {"ok", true}});
        QVERIFY(refusedAfter(bob, "not-full-display"));
        QCOMPARE(granted.size(), 0);
        cy.leave();
        QTRY_COMPARE_WITH_TIMEOUT(granted.size(), 1, 15000);

        // Asked by a peer: answered once.
        sendFrom(bob, {{"t", "rec-req"}});
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 10000);
        QCOMPARE(asked.last().at(0).toString(), QString("The organizer"));
        bob.controls.clear();
        manager->respondToRecordingRequest(true);
        manager->respondToRecordingRequest(false);
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("rec-ack:1"), 20000);
        QVERIFY(markerArrives(bob));
        QCOMPARE(controlTypes(bob.controls), QString("rec-ack:1 marker"));
    }

    void consentAloneAndOutsideACall()
    {
        QSignalSpy granted(manager, &KTVideoCallManager::recordingConsentGranted);
        manager->requestRecordingConsent(); // not in a room
        QCOMPARE(granted.size(), 0);
        FarEnd bob("video-key-bob");
        QVERIFY(meet({&bob}));
        d->organizer = false;
        manager->requestRecordingConsent(); // not the organizer
        QCOMPARE(granted.size(), 0);
        bob.leave();
        QTRY_VERIFY_WITH_TIMEOUT(d->peers.isEmpty(), 15000);
        d->organizer = true;
        manager->requestRecordingConsent();
        QCOMPARE(granted.size(), 1);
    }

    void recordingAnnouncements()
    {
        FarEnd bob("video-key-bob");
        QVERIFY(meet({&bob}));
        d->organizer = true;
        QSignalSpy state(manager, &KTVideoCallManager::recordingStateChanged);
        manager->broadcastRecordingState(true);
        QCOMPARE(state.last(), QVariantList({true, "Ann Lee"}));
        QTRY_VERIFY_WITH_TIMEOUT(lastAppState(bob, "rec-state").value("active").toBool(), 10000);
        QCOMPARE(lastAppState(bob, "rec-state").value("consent").toBool(), false);

        // Someone joining now is told at once, as a late joiner.
        FarEnd cy("video-key-cy");
        QVERIFY(cy.start() && cy.join(manager->roomId()));
        QTRY_VERIFY_WITH_TIMEOUT(lastAppState(cy, "rec-state").value("consent").toBool(), 20000);
        QCOMPARE(lastAppState(cy, "rec-state").value("by").toString(), QString("Ann Lee"));

        // Nobody else speaks for this user's own recording; strangers are not heard at all.
        state.clear();
        d->handleSignal("stranger", {{"type", "rec-state"}, {"active", false}, {"by", "x"}});
        d->handleSignal(bob.selfId, {{"type", "rec-state"}, {"active", false}, {"by", "Bob"}});
        QCOMPARE(state.size(), 0);
        QVERIFY(manager->isRecordingActive());
        manager->broadcastRecordingState(false);
        QTRY_VERIFY_WITH_TIMEOUT(!lastAppState(bob, "rec-state").value("active").toBool(), 10000);

        // A peer's recording, joined late: "Stay" goes back as consent.
        QSignalSpy late(manager, &KTVideoCallManager::recordingInProgressLateJoinBy);
        d->handleSignal(bob.selfId, {{"type", "rec-state"}, {"active", true}, {"by", ""}, {"consent", true}});
        QCOMPARE(late.last().at(0).toString(), QString("The organizer"));
        bob.controls.clear();
        manager->respondToRecordingRequest(true);
        QTRY_COMPARE_WITH_TIMEOUT(controlTypes(bob.controls), QString("rec-ack:1"), 10000);
        d->handleSignal(bob.selfId, {{"type", "rec-state"}, {"active", false}, {"by", "Bob"}, {"consent", true}});
        QCOMPARE(state.last(), QVariantList({false, "Bob"}));
    }

    // ---- Background effects ----

    void backgroundPictures()
    {
        QTemporaryDir dir;
        QImage photo(4000, 3000, QImage::Format_RGB32);
        photo.fill(Qt::darkCyan);
        QVERIFY(photo.save(dir.filePath("photo.png")));
        QFile text(dir.filePath("notes.png"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a picture");
        text.close();

        QVERIFY(manager->setBackgroundImage(dir.filePath("photo.png")));
        const QString kept = d->backgroundImage;
        QVERIFY(kept.startsWith("data:image/jpeg;base64,"));
        QImage sent;
        QVERIFY(sent.loadFromData(QByteArray::fromBase64(kept.mid(kept.indexOf(',') + 1).toLatin1()), "JPEG"));
        QCOMPARE(sent.size(), QSize(1920, 1440));
        QVERIFY(logs.matching("[KTVideoCallManager] Background image loaded: photo.png").size() == 1);

        QVERIFY(!manager->setBackgroundImage(dir.filePath("notes.png")));
        QCOMPARE(d->backgroundImage, kept);
        QVERIFY(!logs.matching("Could not load background image at " + dir.filePath("notes.png")).isEmpty());

        manager->setBackgroundMode(1);
        manager->setBackgroundColor(QColor(10, 200, 30));
        QCOMPARE(manager->backgroundMode(), 1); // a colour changes the picture, not the mode
        QVERIFY(d->backgroundImage.startsWith("data:image/png;base64,"));
        QVERIFY(sent.loadFromData(QByteArray::fromBase64(d->backgroundImage.mid(22).toLatin1()), "PNG"));
        QCOMPARE(sent.size(), QSize(64, 36));
        QCOMPARE(sent.pixelColor(10, 10), QColor(10, 200, 30));
        manager->setBackgroundMode(0);
    }

    void backgroundWithoutTheKitSaysSoOnce()
    {
        // The page's camera, played by a canvas track: this machine has no camera.
        QCOMPARE(evaluate(enginePage(), R"JS(
            (function () {
              const c = document.createElement('canvas'); c.width = 320; c.height = 180;
              const g = c.getContext('2d');
              setInterval(function () { g.fillStyle = '#3a6'; g.fillRect(0, 0, 320, 180); }, 50);
              const t = c.captureStream(15).getVideoTracks()[0];
              __frame.state.rawVideoTrack = t; __frame.state.sendVideoTrack = t;
              return 'ok';
            })())JS").toString(), QString("ok"));
        QSignalSpy unavailable(manager, &KTVideoCallManager::backgroundEffectUnavailable);
        manager->setBackgroundMode(1);
        QVERIFY(unavailable.wait(10000));
        QCOMPARE(unavailable.last().at(0).toString(), QString("Background blur and images aren't available in this installation."));
        // The camera goes out unprocessed.
        QCOMPARE(evaluate(enginePage(), "String(__frame.state.sendVideoTrack === __frame.state.rawVideoTrack)").toString(), QString("true"));
        // Once per configuration: the same one again through a camera switch is not repeated.
        evaluate(enginePage(), "ktEngine.setCameraEnabled(true); true");
        QVERIFY(pagePostsHandled());
        QCOMPARE(unavailable.size(), 1);
        QVERIFY(!logs.matching("[KTVideoCallManager] background effects unavailable: Background blur").isEmpty());
        manager->setBackgroundMode(0);
        evaluate(enginePage(), "__frame.state.rawVideoTrack.stop(); __frame.state.rawVideoTrack = null; __frame.state.sendVideoTrack = null; true");
    }

    // ---- The recording bundle ----

    void bundlePrefix_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("punctuation") << "Room 42/a!" << "Room42a";
        QTest::newRow("long") << "abcdefghijkl" << "abcdefgh";
        QTest::newRow("empty") << "" << "call";
        QTest::newRow("only punctuation") << "!!/ -" << "call";
        QTest::newRow("non-ASCII letters") << "Zoë Ærø" << "Zor";
    }
    void bundlePrefix()
    {
        QFETCH(QString, title);
        QFETCH(QString, prefix);
        QCOMPARE(KTCallRecorder::titlePrefix(title), prefix);
    }

    void recordingBundleLifecycle()
    {
        KTCallRecorder recorder;
        QVERIFY(!recorder.start(nullptr, "x", {}));
        // Outside a call the page recorder still runs: a bundle of the user's own tile.
        QVERIFY(recorder.start(manager, "Room 42/a!", {"Ann Lee", "Bob Stone"}));
        QVERIFY(!recorder.start(manager, "again", {}));
        const QString first = recorder.bundlePath();
        QVERIFY(QFileInfo(first).fileName().startsWith("Room42a_" + QDate::currentDate().toString("yyyy-MM-dd") + "_"));
        QCOMPARE(QFileInfo(first).absolutePath(), QDir(KTPaths::videosDirectory()).absolutePath());
        // Private to this user: nothing for the group or others.
        QCOMPARE(int(QFileInfo(first).permissions() & 0x7077), 0x7000);
        recorder.noteActiveSpeaker("a", "A");
        QTest::qWait(50);
        recorder.noteActiveSpeaker("a", "A again");
        recorder.noteActiveSpeaker("b", "B");
        QString done = "not yet";
        recorder.stopWithCompletion(this, [&done](const QString &path) { done = path; });
        QCOMPARE(done, QString("not yet")); // never from inside the call
        // A start while the last chunk is awaited would write into the wrong bundle.
        QVERIFY(recorder.isStopping());
        QVERIFY(!recorder.start(manager, "Room 42/a!", {}));
        QTRY_COMPARE_WITH_TIMEOUT(done, first, 20000);

        QFile timelineFile(first + "/timeline.json");
        QVERIFY(timelineFile.open(QIODevice::ReadOnly));
        const QVariantMap timeline = KTJson::parse(timelineFile.readAll()).toMap();
        QFile manifestFile(first + "/manifest.json");
        QVERIFY(manifestFile.open(QIODevice::ReadOnly));
        const QVariantMap manifest = KTJson::parse(manifestFile.readAll()).toMap();
        QCOMPARE(manifest.value("session_id"), timeline.value("session_id"));
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(manifest.value("session_id").toString())
                    .hasMatch());
        QCOMPARE(manifest.value("participants").toStringList(), QStringList({"Ann Lee", "Bob Stone"}));
        QCOMPARE(manifest.value("files").toMap(), QVariantMap({{"video", "video.webm"}, {"timeline", "timeline.json"}}));
        QCOMPARE(manifest.value("layout").toString(), QString("speaker-filmstrip"));
        QCOMPARE(manifest.value("version").toInt(), 1);
        const QVariantList runs = timeline.value("runs").toList();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.at(0).toMap().value("key").toString(), QString("a"));
        QCOMPARE(runs.at(0).toMap().value("name").toString(), QString("A"));
        QCOMPARE(runs.at(0).toMap().value("end_ms"), runs.at(1).toMap().value("start_ms"));
        QVERIFY(runs.at(0).toMap().value("end_ms").toLongLong() >= 50);
        for (const char *name : {"video.webm", "timeline.json", "manifest.json"})
            QCOMPARE(int(QFileInfo(first + "/" + QString(name)).permissions() & 0x7077), 0x6000);

        // Two recordings within one second with one title: two folders, nothing overwritten.
        QVERIFY(recorder.start(manager, "Room 42/a!", {}));
        QString second;
        recorder.stopWithCompletion(nullptr, [&second](const QString &path) { second = path; });
        QTRY_VERIFY_WITH_TIMEOUT(!second.isEmpty(), 20000);
        QVERIFY(second != first);
        QVERIFY(QFileInfo::exists(first + "/manifest.json"));

        // Stopping when nothing records answers at once with nothing.
        QString none = "x";
        recorder.stopWithCompletion(this, [&none](const QString &path) { none = path; });
        QCOMPARE(none, QString());
    }

    void recordingWriteFailureStops()
    {
        KTCallRecorder recorder;
        QSignalSpy failed(&recorder, &KTCallRecorder::failed);
        QVERIFY(recorder.start(manager, "full disk", {}));
        // The disk fills up: writes beyond 1 KiB fail.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        Q_EMIT manager->recordingChunk(QByteArray(64 * 1024, 'x'), false);
        setrlimit(RLIMIT_FSIZE, &saved);
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.first().at(0).toString().startsWith("The recording could not be written"));
        QVERIFY(!recorder.isRecording());
        QVERIFY(QFileInfo::exists(recorder.bundlePath() + "/manifest.json"));
        // A page failure while recording is reported too.
        QVERIFY(recorder.start(manager, "page fails", {}));
        d->handleEngineMessage({{"type", "recError"}});
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.last().at(0).toString(), QString("Recording failed"));
        QTest::qWait(1500); // the page recorder's own stop settles
    }

    void recordingWithAPeerIsPlayable()
    {
        FarEnd bob("video-key-bob");
        QVERIFY(meet({&bob}));
        KTCallRecorder recorder;
        qint64 bytes = 0;
        auto counter = std::make_unique<QObject>(); // the count ends with this test, also on a failure
        connect(manager, &KTVideoCallManager::recordingChunk, counter.get(),
                [&bytes](const QByteArray &chunk, bool) { bytes += chunk.size(); });
        QVERIFY(recorder.start(manager, manager->roomId(), {"Ann Lee", "Bob Stone"}));
        // Five seconds from the first data (a loaded machine may take a moment to start encoding).
        QTRY_VERIFY_WITH_TIMEOUT(bytes > 0, 20000);
        QTest::qWait(5000);
        counter.reset();
        QString path;
        recorder.stopWithCompletion(this, [&path](const QString &p) { path = p; });
        QTRY_VERIFY_WITH_TIMEOUT(!path.isEmpty(), 20000);
        QVERIFY(!logs.matching("[KTVideoEngine] recording video/webm").isEmpty());
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-count_frames", "-show_entries", "stream=codec_type,codec_name,width,height,nb_read_frames",
                                "-of", "compact", path + "/video.webm"});
        QVERIFY(probe.waitForFinished(60000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput() + probe.readAllStandardError())
            + QString(" (%1 bytes)").arg(QFileInfo(path + "/video.webm").size());
        QVERIFY2(out.contains("codec_name=vp9|codec_type=video|width=1280|height=720")
                     || out.contains("codec_name=vp8|codec_type=video|width=1280|height=720"),
                 qPrintable(out));
        QVERIFY2(out.contains("codec_name=opus|codec_type=audio"), qPrintable(out));
        const QRegularExpressionMatch frames = QRegularExpression("codec_type=video.*nb_read_frames=(\\d+)").match(out);
        QVERIFY2(frames.hasMatch() && frames.captured(1).toInt() >= 5, qPrintable(out));
    }
};

int main(int argc, char **argv)
{
    KTTestXvfb xvfb;
    if (!xvfb.start()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int result = 0;
    {
        tst_VideoShare test;
        result = QTest::qExec(&test, argc, argv);
    }
    // The web engine reports its own shutdown after the test log is gone.
    qInstallMessageHandler(nullptr);
    return result;
}
#include "tst_videoshare.moc"
