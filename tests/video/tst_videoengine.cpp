// The engine page in the real web engine: made on first use, calls in order across "ready" and a
// killed renderer, the arguments as the page receives them, its messages, permissions, navigation,
// console, and the page frame's own functions.

#include "KTJson.h"
#include "KTVideoCallManager.h"
#include "KTVideoEnginePage.h"
#include "KTVideoScreenCapturer.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <csignal>
#include <memory>

namespace {

// One captured log line. The type is kept beside the text because the tests tell the same prefix
// at info level from the same prefix at warning level.
struct Line
{
    QtMsgType type;
    QString text;
};
// Guards lines. Qt calls the message handler on whichever thread logs, while the tests read the
// list on the main thread, so both capture and logged take this lock.
QMutex linesMutex;
QList<Line> lines;
// The handler that was active before initTestCase installed capture. Messages are passed on to it,
// so the test run still prints its usual output.
QtMessageHandler previousHandler = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The inner scope ends the lock before the message is forwarded, so slow output never
        // keeps another thread waiting to log or to read the list.
        QMutexLocker lock(&linesMutex);
        lines.append({type, message});
    }
    previousHandler(type, context, message);
}

// Returns the texts of one level that begin with the prefix, oldest first. Nothing ever empties
// the list, so a count covers the whole run: a test either compares with a count taken beforehand
// or looks for text that no earlier test has logged. Warnings must be asked for explicitly, since
// the default is info.
QStringList logged(const QString &prefix, QtMsgType type = QtInfoMsg)
{
    QMutexLocker lock(&linesMutex);
    QStringList out;
    for (const Line &line : std::as_const(lines)) {
        if (line.type == type && line.text.startsWith(prefix))
            out << line.text;
    }
    return out;
}

// Installed into the engine page before its script runs: gives `ktEngine` a `probe` (and a
// `stopAll`) that report their arguments back through the bridge as log messages.
const char kProbeScript[] = R"JS(
(function () {
  let engine;
  Object.defineProperty(window, 'ktEngine', {
    configurable: true,
    get() { return engine; },
    set(value) {
      engine = value;
      const say = (name) => function () {
        window.webkit.messageHandlers.ktVideo.postMessage(
          { type: 'log', text: name + ' ' + JSON.stringify(Array.from(arguments)) });
      };
      value.probe = say('probe');
      value.stopAll = say('stopAll');
    },
  });
})();
)JS";

// Posts a message from the engine page as its own script would.
QString postFromPage(const QString &bodyLiteral)
{
    // The argument is JavaScript source, not only JSON, so a bare string or an array can be posted
    // too. The closing "true" becomes the value of the script, which callers check to see that the
    // post ran through.
    return QStringLiteral("window.webkit.messageHandlers.ktVideo.postMessage(%1); true").arg(bodyLiteral);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and the order matters here. The tests up
// to killedRendererEndsTheCall share one manager and its engine page: firstUseLoadsThePage must
// come first because it expects no page yet and installs the probe, and the tests that kill the
// renderer come after those that expect exactly one "ready" line. The later tests each make a
// profile and page of their own and do not depend on one another.
class tst_VideoEngine : public QObject
{
    Q_OBJECT
    KTVideoCallManager *manager = nullptr;
    // The manager's internals, reached through the test access class. Tests read the ready state
    // from it, feed it bridge messages directly and put it into a room without a real call.
    KTVideoCallManager::Private *d = nullptr;
    // The engine's page of the moment (a crash replaces it).
    QWebEnginePage *page() { return qobject_cast<QWebEngineView *>(manager->engineView())->page(); }

    // The probe lines logged so far, without their prefix.
    QStringList probes(const QString &name = "probe")
    {
        // The space after the name belongs to the prefix, so asking for "probe" cannot pick up a
        // longer name that starts the same way. A result reads like: probe ["first"].
        QStringList out;
        for (const QString &line : logged("[KTVideoEngine] " + name + " "))
            out << line.mid(QString("[KTVideoEngine] ").size());
        return out;
    }
    // A barrier for counting. The marker travels the same way as the messages posted before it, so
    // once it is in the log those have been handled too, and a test can then check that something
    // did not happen. Each marker text must be new, because an old one is still in the log and
    // would end the wait at once.
    void waitForMarker(const QString &marker)
    {
        const QVariantMap body{{"type", "log"}, {"text", marker}};
        QVERIFY(evaluate(page(), postFromPage(QString::fromUtf8(compactJson(body)))).toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!logged("[KTVideoEngine] " + marker).isEmpty(), 15000);
    }
    // Kills the render process of the current page and returns once the manager has logged its
    // end, which is seen as one more warning than before. The count makes the helper usable
    // repeatedly in one run. The prefix stops at "(status " so that the code after it does not
    // matter.
    void killRenderer()
    {
        const QString terminated = "[KTVideoCallManager] engine renderer terminated (status ";
        const int before = int(logged(terminated, QtWarningMsg).size());
        const qint64 pid = page()->renderProcessPid();
        // This check has to come before the kill: the pid is 0 while no render process runs, and
        // kill() with pid 0 signals the whole process group, the test itself included.
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(logged(terminated, QtWarningMsg).size(), before + 1, 15000);
    }

    // Loads the frame into `frame` and answers its device requests with `grant`.
    bool loadFrame(QWebEnginePage &frame, bool grant = true)
    {
        // The frame is also the context object of the connection, so the lambda's reference to it
        // cannot be used once the page is gone.
        connect(&frame, &QWebEnginePage::featurePermissionRequested, &frame,
                [&frame, grant](const QUrl &origin, QWebEnginePage::Feature feature) {
                    frame.setFeaturePermission(origin, feature,
                                               grant ? QWebEnginePage::PermissionGrantedByUser
                                                     : QWebEnginePage::PermissionDeniedByUser);
                });
        // The spy has to exist before load() is called, or an early loadFinished could be missed
        // and the wait would run into its timeout.
        QSignalSpy loaded(&frame, &QWebEnginePage::loadFinished);
        frame.load(QUrl("qrc:/tests/video/frame.html"));
        // The signal's argument tells whether the load succeeded, so a finished but failed load
        // counts as failure too. Emptying the message list drops the "ready" that the frame posts
        // while loading, and tests then see only what they caused themselves.
        return loaded.wait(30000) && loaded.first().first().toBool()
            && evaluate(&frame, "window.__messages = []; true").toBool();
    }
    // The messages of `type` the frame posted so far, as compact JSON, waiting up to `waitMs` for one.
    QStringList frameMessages(QWebEnginePage &frame, const QString &type, int waitMs = 15000)
    {
        // Polls the page until at least one message of the type is there. A timeout is not an
        // error here: the result is then an empty list, which the caller compares. A waitMs of 0
        // takes the list as it stands. Messages are parsed and written again, so their keys come
        // out sorted, and the expected strings spell them in that order.
        const QString script = QString("JSON.stringify(window.__messages.filter((m) => m.type === '%1'))").arg(type);
        QStringList out;
        (void)QTest::qWaitFor(
            [&] {
                // The lambda runs once per poll and fetches the full list each time; without the
                // clear, a message could be counted twice.
                out.clear();
                for (const QVariant &m : KTJson::parse(evaluate(&frame, script).toString().toUtf8()).toList())
                    out << QString::fromUtf8(compactJson(m));
                return !out.isEmpty();
            },
            waitMs);
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed before the manager is first touched, because firstUseLoadsThePage counts its
        // log lines from the very beginning.
        previousHandler = qInstallMessageHandler(capture);
        manager = KTVideoCallManager::instance();
        d = KTVideoCallManagerTestAccess::d(manager);
    }

    // Covers the lazy creation of the page and the queue in front of it. The call to engineView()
    // is what creates the page, so the check that there is none has to precede it.
    void firstUseLoadsThePage()
    {
        QVERIFY(!d->enginePage);
        auto *view = qobject_cast<QWebEngineView *>(manager->engineView());
        QVERIFY(view);
        // On the profile: a page made after a crash has it too.
        page()->profile()->scripts()->insert([] {
            // The probe must run at document creation, because its setter on window.ktEngine has
            // to be in place when the page's script assigns that object. It must run in the main
            // world, since a script in an isolated world would define the property on a window
            // object the page never sees.
            QWebEngineScript probe;
            probe.setName("probe");
            probe.setSourceCode(QString::fromLatin1(kProbeScript));
            probe.setInjectionPoint(QWebEngineScript::DocumentCreation);
            probe.setWorldId(QWebEngineScript::MainWorld);
            return probe;
        }());
        QCOMPARE(view->parent(), nullptr);
        QCOMPARE(view->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(logged("[KTVideoCallManager] engine page loading").size(), 1);
        // An off-the-record profile keeps cookies, cache and granted permissions in memory only,
        // so nothing of a call is left on disk.
        QVERIFY(page()->profile()->isOffTheRecord());

        // Calls made while it loads wait for "ready" and then run in call order.
        manager->callEngine("probe", {"first"});
        manager->callEngine("probe", {"second"});
        // Checked after the two calls, which shows that both were made before the page was ready
        // and so had to wait in the queue.
        QVERIFY(!d->pageReady);
        QTRY_COMPARE_WITH_TIMEOUT(logged("[KTVideoCallManager] engine page ready").size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(probes().size(), 2, 15000);
        // Made after "ready", so this one takes the direct way. The comparison below shows that it
        // does not overtake or repeat the queued ones.
        manager->callEngine("probe", {"third"});
        QTRY_COMPARE_WITH_TIMEOUT(probes().size(), 3, 15000);
        QCOMPARE(probes(), QStringList({R"(probe ["first"])", R"(probe ["second"])", R"(probe ["third"])"}));

        // One page for the life of the program.
        QCOMPARE(manager->engineView(), view);
        QCOMPARE(page()->url(), QUrl("qrc:/web/video/engine.html"));
        QCOMPARE(evaluate(page(), "document.title").toString(), QString("Keltrano Video"));
        QCOMPARE(evaluate(page(), "getComputedStyle(document.getElementById('stage')).backgroundColor").toString(),
                 QString("rgb(0, 0, 0)"));
        // stageLayout defines this hook to get at the frame's internals. The engine page as the
        // program loads it must not have it.
        QCOMPARE(evaluate(page(), "typeof window.__ktEngineFrameTest").toString(), QString("undefined"));
        QCOMPARE(logged("[KTVideoCallManager] engine page loading").size(), 1);
    }

    void argumentsAsThePageSeesThem_data()
    {
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QByteArray>("received");
        QTest::newRow("none") << QVariantList() << QByteArray("[]");
        QTest::newRow("two strings") << QVariantList{"a", "b c"} << QByteArray(R"(["a","b c"])");
        // The next rows separate absent values from empty ones. An invalid QVariant and a null
        // pointer both arrive as null, while a null QString is still a string and arrives as "",
        // just like an empty one.
        QTest::newRow("no value") << QVariantList{QVariant()} << QByteArray("[null]");
        QTest::newRow("null pointer") << QVariantList{QVariant::fromValue(nullptr)} << QByteArray("[null]");
        QTest::newRow("empty string") << QVariantList{QString("")} << QByteArray(R"([""])");
        QTest::newRow("null string") << QVariantList{QString()} << QByteArray(R"([""])");
        // These would come out changed if the script text were built with chained QString::arg()
        // calls, where a later call also replaces a %1 that an earlier argument brought in.
        QTest::newRow("placeholders") << QVariantList{"%1", "%2 and %1"} << QByteArray(R"(["%1","%2 and %1"])");
        // (moc misreads backslashes in raw strings: plain literals here)
        QTest::newRow("quotes and backslashes") << QVariantList{"it's \"quoted\" \\ end"}
                                                << QByteArray("[\"it's \\\"quoted\\\" \\\\ end\"]");
        // U+2028 and U+2029 may stand unescaped in JSON, but older JavaScript treats them as line
        // ends inside a string literal. The expected value is made with compactJson, so the row
        // fixes the characters that arrive and not how they were escaped on the way.
        QTest::newRow("line separators") << QVariantList{QString::fromUtf16(u"a\u2028b\u2029c\nd")}
                                         << compactJson(QVariantList{QString::fromUtf16(u"a\u2028b\u2029c\nd")});
        QTest::newRow("script end tag") << QVariantList{"</script><b>x"} << QByteArray(R"(["</script><b>x"])");
        QTest::newRow("numbers, flags, objects and arrays")
            << QVariantList{42, -1.5, true, QVariantMap{{"k", QVariantList{1, "x", QVariant()}}}}
            << QByteArray(R"([42,-1.5,true,{"k":[1,"x",null]}])");
    }
    void argumentsAsThePageSeesThem()
    {
        QFETCH(QVariantList, arguments);
        QFETCH(QByteArray, received);
        // With the page ready, the rows test the direct call and not the queue.
        QVERIFY(d->pageReady);
        const int before = int(probes().size());
        manager->callEngine("probe", arguments);
        QTRY_COMPARE_WITH_TIMEOUT(probes().size(), before + 1, 15000);
        // Cuts the name off the line, so that probe ["a","b c"] leaves ["a","b c"]. Both sides are
        // then parsed and written again, which makes spacing and key order irrelevant to the
        // comparison.
        const QString text = probes().constLast().mid(QString("probe ").size());
        QCOMPARE(compactJson(KTJson::parse(text.toUtf8())), compactJson(KTJson::parse(received)));
    }

    // Posts well-formed and malformed bodies in one go and counts what comes out. A plain string,
    // an unknown type, a missing type and an array around a valid message must all pass without
    // any signal. Of the two bodies that mention "activity" only the bare object counts, hence
    // exactly one.
    void messagesFromThePage()
    {
        QSignalSpy problems(manager, &KTVideoCallManager::engineProblem);
        QSignalSpy activity(manager, &KTVideoCallManager::stageActivity);
        QSignalSpy tileActions(manager, &KTVideoCallManager::tileActionRequested);
        for (const char *body : {"{type: 'log', text: 'hello <b>there</b>'}", "{type: 'mediaError', message: 'No mic'}",
                                 "{type: 'activity', peer: 'nobody'}", "'just text'", "{type: 'nonsense'}",
                                 "{text: 'no type'}", "[{type: 'activity'}]",
                                 "{type: 'tileAction', key: 'p1#screen', action: 'requestControl'}"})
            QVERIFY(evaluate(page(), postFromPage(QString::fromLatin1(body))).toBool());
        // Needed before the counts below, since they also claim that no further signals are on
        // their way.
        waitForMarker("marker 1");
        QCOMPARE(logged("[KTVideoEngine] hello <b>there</b>").size(), 1);
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems.first().first().toString(), QString("No mic"));
        QCOMPARE(activity.size(), 1);
        QCOMPARE(tileActions.size(), 1);
        QCOMPARE(tileActions.first(), QVariantList({"p1#screen", "requestControl"}));

        // What comes from elsewhere than our page, or for another handler, is dropped.
        d->handleBridgeMessage("ktVideo", QVariantMap{{"type", "activity"}}, QUrl("https://elsewhere.example/"));
        d->handleBridgeMessage("other", QVariantMap{{"type", "activity"}}, page()->url());
        // The counterpart to the two calls above: with the right handler name and the page's own
        // address the same body does count, taking activity from 1 to 2. Without it the two drops
        // could have any cause.
        d->handleBridgeMessage("ktVideo", QVariantMap{{"type", "activity"}}, page()->url());
        QCOMPARE(activity.size(), 2);
    }

    void pointerActivityAndContextMenu()
    {
        // The events are dispatched synchronously within one script, so the real clock has no
        // influence. The base lies 100 seconds ahead, so the first movement is far from any
        // reported earlier. Deleting the replacement uncovers the built-in performance.now again,
        // and the script returns whether that worked.
        QSignalSpy activity(manager, &KTVideoCallManager::stageActivity);
        // Movements at chosen moments: the page's clock is replaced for the run.
        QVERIFY(evaluate(page(), R"JS(
            (function () {
              const real = performance.now;
              const base = real.call(performance) + 100000;
              let at = 0;
              performance.now = () => at;
              for (const offset of [0, 100, 401, 801, 1300]) {
                at = base + offset;
                document.getElementById('stage').dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
              }
              delete performance.now;
              return performance.now === real;
            })())JS")
                    .toBool());
        waitForMarker("marker 2");
        // Three is what a gap of more than 400 ms since the last reported movement gives. Offset 0
        // counts, 100 is too soon, 401 counts, 801 is exactly 400 after that and does not, and
        // 1300 counts again.
        QCOMPARE(activity.size(), 3);

        // The event has to be cancelable, or preventDefault() would have no effect on it. Handlers
        // run before dispatchEvent returns, so the flag can be read straight away.
        const QVariant prevented = evaluate(page(), R"JS(
            (function () {
              const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
              document.getElementById('stage').dispatchEvent(e);
              return e.defaultPrevented;
            })())JS");
        QCOMPARE(prevented.toBool(), true);
    }

    void permissionRule_data()
    {
        QTest::addColumn<QUrl>("origin");
        QTest::addColumn<int>("feature");
        QTest::addColumn<bool>("granted");
        // Each row needs both parts of the rule, origin and feature. The qrc origin gets the
        // camera and the microphone, alone or together, but not screen capture, notifications,
        // location or mouse lock; another origin does not get even the camera or the microphone.
        const QUrl qrc("qrc:");
        const QUrl web("https://meet.example");
        QTest::newRow("camera, ours") << qrc << int(QWebEnginePage::MediaVideoCapture) << true;
        QTest::newRow("microphone, ours") << qrc << int(QWebEnginePage::MediaAudioCapture) << true;
        QTest::newRow("both, ours") << qrc << int(QWebEnginePage::MediaAudioVideoCapture) << true;
        QTest::newRow("camera, a web page") << web << int(QWebEnginePage::MediaVideoCapture) << false;
        QTest::newRow("microphone, a file") << QUrl("file:///tmp/x.html") << int(QWebEnginePage::MediaAudioCapture) << false;
        QTest::newRow("screen, ours") << qrc << int(QWebEnginePage::DesktopVideoCapture) << false;
        QTest::newRow("screen with sound, ours") << qrc << int(QWebEnginePage::DesktopAudioVideoCapture) << false;
        QTest::newRow("notifications, ours") << qrc << int(QWebEnginePage::Notifications) << false;
        QTest::newRow("location, ours") << qrc << int(QWebEnginePage::Geolocation) << false;
        QTest::newRow("mouse lock, ours") << qrc << int(QWebEnginePage::MouseLock) << false;
    }
    void permissionRule()
    {
        QFETCH(QUrl, origin);
        QFETCH(int, feature);
        QFETCH(bool, granted);
        // The rule is a static function of origin and feature, so the table needs no page.
        // permissionsInThePage checks that real requests are answered accordingly.
        QCOMPARE(KTVideoEnginePage::grantsFeature(origin, QWebEnginePage::Feature(feature)), granted);
    }

    // Starts three requests in one script. Each posts its outcome under its own prefix, whether
    // granted or refused, so each can be awaited separately and the order in which they settle
    // does not matter.
    void permissionsInThePage()
    {
        QList<int> asked;
        QObject context; // the page outlives this test: the connection ends with it, also on a failure
        connect(page(), &QWebEnginePage::featurePermissionRequested, &context,
                [&asked](const QUrl &, QWebEnginePage::Feature f) { asked << int(f); });
        // The fake camera and microphone open for our own page.
        evaluate(page(), R"JS(
            navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then((s) => {
              window.webkit.messageHandlers.ktVideo.postMessage({ type: 'log',
                text: 'media ' + s.getAudioTracks().length + ' ' + s.getVideoTracks().length });
              s.getTracks().forEach((t) => t.stop());
            }, (e) => window.webkit.messageHandlers.ktVideo.postMessage({ type: 'log', text: 'media ' + e.name }));
            Notification.requestPermission().then((p) => window.webkit.messageHandlers.ktVideo.postMessage(
              { type: 'log', text: 'notifications ' + p }));
            navigator.mediaDevices.getDisplayMedia({ video: true }).then(
              (s) => { s.getTracks().forEach((t) => t.stop());
                       window.webkit.messageHandlers.ktVideo.postMessage({ type: 'log', text: 'screen shared' }); },
              (e) => window.webkit.messageHandlers.ktVideo.postMessage({ type: 'log', text: 'screen ' + e.name }));
            true)JS");
        QTRY_COMPARE_WITH_TIMEOUT(logged("[KTVideoEngine] media ").size(), 1, 20000);
        // One audio and one video track. A refusal would put the error's name here instead of the
        // two numbers.
        QCOMPARE(logged("[KTVideoEngine] media ").first(), QString("[KTVideoEngine] media 1 1"));
        QTRY_COMPARE_WITH_TIMEOUT(logged("[KTVideoEngine] notifications ").size(), 1, 20000);
        QCOMPARE(logged("[KTVideoEngine] notifications ").first(), QString("[KTVideoEngine] notifications denied"));
        // The whole screen is never handed over unasked: the user is asked, and a cancel refuses.
        QTRY_VERIFY_WITH_TIMEOUT(d->screenCapturer->pickerDialog() != nullptr, 20000);
        // While the picker is open the page's request must still be pending, with neither a stream
        // nor an error reported.
        QVERIFY(logged("[KTVideoEngine] screen ").isEmpty());
        d->screenCapturer->pickerDialog()->reject();
        QTRY_COMPARE_WITH_TIMEOUT(logged("[KTVideoEngine] screen ").size(), 1, 20000);
        // The wait above ends on either outcome, because both lines begin with "screen ". This
        // check is what tells a refusal from a shared screen.
        QVERIFY(logged("[KTVideoEngine] screen shared").isEmpty());
        // Asking for audio and video in one getUserMedia call reaches the page as a single
        // combined feature, so the rule has to cover that value as well as the two separate ones.
        QVERIFY(asked.contains(int(QWebEnginePage::MediaAudioVideoCapture)));
    }

    // The rule depends on the frame. The main frame may only go to addresses under
    // qrc:/web/video/, while a sub-frame may load qrc, blob and data content. Web and file
    // addresses are refused to sub-frames as well.
    void navigationRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("mainFrame");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the engine") << "qrc:/web/video/engine.html" << true << true;
        QTest::newRow("beside the engine") << "qrc:/web/video/vendor/x.html" << true << true;
        // A prefix test without the closing slash would let this one through, as "videos" begins
        // with "video".
        QTest::newRow("a similar folder") << "qrc:/web/videos/x.html" << true << false;
        QTest::newRow("other resources") << "qrc:/colors.json" << true << false;
        // The path resolves to /colors.json, though its text begins with the permitted folder. In
        // the next row the dots are written as %2e, so the path has to be judged after both
        // decoding and resolving.
        QTest::newRow("climbing out") << "qrc:/web/video/../../colors.json" << true << false;
        QTest::newRow("climbing out, encoded") << "qrc:/web/video/%2e%2e/%2e%2e/colors.json" << true << false;
        QTest::newRow("other case") << "qrc:/Web/Video/engine.html" << true << false;
        QTest::newRow("blob, main frame") << "blob:qrc:/1234" << true << false;
        QTest::newRow("blob, sub-frame") << "blob:qrc:/1234" << false << true;
        QTest::newRow("data, main frame") << "data:text/html,x" << true << false;
        QTest::newRow("data, sub-frame") << "data:text/html,x" << false << true;
        QTest::newRow("qrc, sub-frame") << "qrc:/images/x.png" << false << true;
        QTest::newRow("web, main frame") << "https://meet.example/" << true << false;
        QTest::newRow("web, sub-frame") << "https://meet.example/" << false << false;
        QTest::newRow("file, sub-frame") << "file:///etc/passwd" << false << false;
    }
    void navigationRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, mainFrame);
        QFETCH(bool, accepted);
        QCOMPARE(KTVideoEnginePage::allowsNavigation(QUrl(url), mainFrame), accepted);
    }

    // The live side of the "blob, sub-frame" row. The text can only be read through
    // contentDocument if the blob really loaded and shares the page's origin, so the log line
    // proves both.
    void subFrameFromABlob()
    {
        evaluate(page(), R"JS(
            const frame = document.createElement('iframe');
            frame.onload = () => {
              window.webkit.messageHandlers.ktVideo.postMessage({ type: 'log',
                text: 'frame ' + frame.contentDocument.getElementById('x').textContent });
              frame.remove();
            };
            frame.src = URL.createObjectURL(new Blob(['<p id="x">inner</p>'], { type: 'text/html' }));
            document.body.appendChild(frame);
            true)JS");
        QTRY_COMPARE_WITH_TIMEOUT(logged("[KTVideoEngine] frame inner").size(), 1, 15000);
    }

    void mainFrameStaysHome()
    {
        evaluate(page(), "location.href = 'qrc:/colors.json'; true");
        // A refused navigation gives no signal that could be awaited, so the test allows it some
        // time to happen. If the document had been replaced, the address would differ or a second
        // "ready" would be logged.
        QTest::qWait(500);
        waitForMarker("marker 3"); // the same document still answers
        QCOMPARE(page()->url(), QUrl("qrc:/web/video/engine.html"));
        QCOMPARE(logged("[KTVideoCallManager] engine page ready").size(), 1);
    }

    void consoleLines()
    {
        evaluate(page(), "console.log('said <i>quietly</i>'); console.warn('careful');\nconsole.error('it broke'); true");
        // The error is the last of the three, so waiting for it means the two info lines are
        // already there to be counted.
        QTRY_COMPARE_WITH_TIMEOUT(logged("[KTVideoEngine] it broke", QtWarningMsg).size(), 1, 15000);
        QCOMPARE(logged("[KTVideoEngine] it broke", QtWarningMsg).first(), QString("[KTVideoEngine] it broke (line 2)"));
        QCOMPARE(logged("[KTVideoEngine] said <i>quietly</i>").size(), 1);
        QCOMPARE(logged("[KTVideoEngine] careful").size(), 1);
    }

    // Outside a room a crash must pass unnoticed: the page is loaded again, queued calls run in
    // order, and neither a leave nor a problem is signalled. The probe lines from the new page
    // also show that scripts put on the profile reach it.
    void killedRendererOutsideACall()
    {
        QSignalSpy left(manager, &KTVideoCallManager::didLeaveRoom);
        QSignalSpy problems(manager, &KTVideoCallManager::engineProblem);
        QWidget *view = manager->engineView();
        const int readies = int(logged("[KTVideoCallManager] engine page ready").size());
        const int before = int(probes().size());
        killRenderer();
        // The ready state has to be reset by the time the end of the renderer is logged. Otherwise
        // the two calls below would go to a page that can no longer run them.
        QVERIFY(!d->pageReady);
        // Calls made now wait for the reloaded page.
        manager->callEngine("probe", {"after the crash"});
        manager->callEngine("probe", {"and then"});
        QTRY_COMPARE_WITH_TIMEOUT(logged("[KTVideoCallManager] engine page ready").size(), readies + 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(probes().size(), before + 2, 15000);
        QCOMPARE(probes().mid(before), QStringList({R"(probe ["after the crash"])", R"(probe ["and then"])"}));
        QCOMPARE(left.size(), 0);
        QCOMPARE(problems.size(), 0);
        // The screens keep the same view; it shows the engine again.
        QCOMPARE(manager->engineView(), view);
        QCOMPARE(page()->url(), QUrl("qrc:/web/video/engine.html"));
    }

    void killedRendererEndsTheCall()
    {
        // Puts the manager into a room by setting its state directly, since only the teardown is
        // under test and no connection is needed.
        d->inRoom = true;
        d->roomId = "r1";
        // Inserted as p-b, p-a, while the leave signals below are expected as p-a, p-b: the order
        // goes by id and not by arrival.
        for (const QString &id : QStringList{"p-b", "p-a"})
            d->peers.insert(id, KTVideoPeer{id, id});
        QStringList seen;
        QObject context; // the connections end with this test, also on a failure
        connect(manager, &KTVideoCallManager::peerDidLeave, &context, [&seen](const QString &id) { seen << "left " + id; });
        connect(manager, &KTVideoCallManager::didLeaveRoom, &context, [&seen] { seen << "didLeaveRoom"; });
        connect(manager, &KTVideoCallManager::engineProblem, &context,
                [&seen](const QString &message) { seen << "problem " + message; });
        const int readies = int(logged("[KTVideoCallManager] engine page ready").size());
        killRenderer();
        // Compared without further waiting, so the whole teardown must be done by the time
        // killRenderer returns and not only once the page is back. Peers leave first, then the
        // room, and the message for the user comes last, when the call is already over.
        QCOMPARE(seen, QStringList({"left p-a", "left p-b", "didLeaveRoom",
                                       "problem The video engine stopped unexpectedly, so the call ended."}));
        QVERIFY(!manager->isInRoom());
        QCOMPARE(manager->peerCount(), 0);
        // The call's stop-all, queued by the teardown, reaches the reloaded page.
        QTRY_COMPARE_WITH_TIMEOUT(logged("[KTVideoCallManager] engine page ready").size(), readies + 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(probes("stopAll").size(), 1, 15000);
        QCOMPARE(probes("stopAll").first(), QString("stopAll []"));
    }

    // ---- The page frame, loaded into a page of the test's own ----

    void frameStartsAndPosts()
    {
        // The profile is declared before the page here and in the tests below, so it is destroyed
        // after it; Qt requires a profile to outlive its pages. A profile of its own also keeps
        // the probe script out of these pages.
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QSignalSpy loaded(&frame, &QWebEnginePage::loadFinished);
        frame.load(QUrl("qrc:/tests/video/frame.html"));
        QVERIFY(loaded.wait(30000) && loaded.first().first().toBool());
        // Loaded by hand and not through loadFrame, which would have emptied the list and with it
        // this "ready" message.
        QCOMPARE(evaluate(&frame, "JSON.stringify(window.__messages)").toString(), QString(R"([{"type":"ready"}])"));
        QCOMPARE(evaluate(&frame, "typeof window.ktEngine").toString(), QString("object"));
        // post: the body's own fields, with the given type over one of its own.
        const QString posted = evaluate(&frame, R"JS(
            (function () {
              window.__messages = [];
              const body = { type: 'theirs', a: 1 };
              __frame.post('ours', body);
              __frame.post('bare');
              __frame.post('null body', null);
              return JSON.stringify([window.__messages, body.type]);
            })())JS")
                                   .toString();
        // The final "theirs" shows that post works on a copy: the given type replaces the body's
        // own in the message, but the caller's object stays as it was. A missing and a null body
        // both give a message with only a type.
        QCOMPARE(compactJson(KTJson::parse(posted.toUtf8())),
                 QByteArray(R"([[{"a":1,"type":"ours"},{"type":"bare"},{"type":"null body"}],"theirs"])"));
        const QString logLine = evaluate(&frame, R"JS(
            (function () {
              window.__messages = [];
              __frame.log('a', 1, new Error('boom'), null, undefined, { x: 1 });
              return JSON.stringify(window.__messages);
            })())JS")
                                    .toString();
        // The parts are joined with single spaces. An Error contributes its message, null and
        // undefined appear as words, and other objects take JavaScript's default text.
        QCOMPARE(logLine, QString(R"([{"text":"a 1 boom null undefined [object Object]","type":"log"}])"));
    }

    void frameWithoutABridge_data()
    {
        QTest::addColumn<QString>("bridge");
        // The bridge value goes into the page's query string and selects how frame.html sets
        // itself up.
        QTest::newRow("no bridge") << "none";
        QTest::newRow("a bridge that throws") << "throws";
    }
    void frameWithoutABridge()
    {
        QFETCH(QString, bridge);
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QSignalSpy loaded(&frame, &QWebEnginePage::loadFinished);
        frame.load(QUrl("qrc:/tests/video/frame.html?bridge=" + bridge));
        QVERIFY(loaded.wait(30000) && loaded.first().first().toBool());
        // The script ran to its end, and posting stays quiet.
        QCOMPARE(evaluate(&frame, "typeof window.ktEngine + ' ' + typeof window.__frame").toString(),
                 QString("object object"));
        // A thrown error is turned into text, so a failure shows what was thrown and not just an
        // empty result.
        QCOMPARE(evaluate(&frame, "(function () { try { __frame.post('x', { a: 1 }); __frame.log('y'); return 'quiet'; }"
                                  " catch (e) { return 'threw ' + e; } })()")
                     .toString(),
                 QString("quiet"));
    }

    // ---- Local media in the page (Chromium's fake camera "fake_device_0" and microphone) ----

    void localMediaInThePage_data()
    {
        QTest::addColumn<bool>("grant");
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("expected");
        // A missing camera does not cost the call its microphone: audio still opens and only
        // cameraError is filled. The gen of the request, 7, comes back in the answer, so the
        // receiver can tell which start it belongs to.
        QTest::newRow("no camera") << true << "null"
                                   << R"({"audio":true,"audioError":"","cameraError":"no camera","cameraLabel":"","gen":7,"type":"localMedia","video":false})";
        QTest::newRow("camera by its label") << true << R"({"id":"x","label":"fake_device_0","explicit":true})"
                                             << R"({"audio":true,"audioError":"","cameraError":"","cameraLabel":"fake_device_0","gen":7,"type":"localMedia","video":true})";
        // When everything is refused an answer is still posted, with both errors filled in, so the
        // side that asked is not left waiting.
        QTest::newRow("devices refused") << false << R"({"id":"x","label":"fake_device_0","explicit":false})"
                                         << R"({"audio":false,"audioError":"NotAllowedError: Invalid state","cameraError":"NotAllowedError: Invalid state","cameraLabel":"","gen":7,"type":"localMedia","video":false})";
    }
    void localMediaInThePage()
    {
        QFETCH(bool, grant);
        QFETCH(QString, camera);
        QFETCH(QString, expected);
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QVERIFY(loadFrame(frame, grant));
        evaluate(&frame, QString(R"(ktEngine.startLocalMedia({gen: 7, iceServers: [{urls: ['stun:127.0.0.1:9']}], camera: %1}); true)").arg(camera));
        QCOMPARE(frameMessages(frame, "localMedia"), QStringList{expected});
        QCOMPARE(evaluate(&frame, "JSON.stringify(__frame.state.iceServers)").toString(),
                 QString(R"([{"urls":["stun:127.0.0.1:9"]}])"));
        // What the camera sender would carry, and the idle screen lane every connection gets.
        QCOMPARE(evaluate(&frame, "String(!!__frame.state.sendVideoTrack) + ' ' + String(!!__frame.state.audioTrack)").toString(),
                 QString("%1 %2").arg(expected.contains(R"("video":true)") ? "true" : "false", grant ? "true" : "false"));
        // The placeholder is there in every row, even with all devices refused, and its track
        // starts disabled. It also keeps the track list in the next check from being empty, where
        // every() would be true without testing anything.
        QCOMPARE(evaluate(&frame, "__frame.state.placeholder.track.enabled + ' ' + __frame.state.placeholder.canvas.width").toString(),
                 QString("false 320"));

        // The page half of a teardown stops and forgets every device.
        QCOMPARE(evaluate(&frame, R"JS(
            (function () {
              const tracks = [__frame.state.audioTrack, __frame.state.rawVideoTrack, __frame.state.placeholder.track]
                  .filter((t) => t);
              ktEngine.stopAll();
              return tracks.every((t) => t.readyState === 'ended') + ' ' + (__frame.state.audioTrack === null)
                  + ' ' + (__frame.state.placeholder === null);
            })())JS").toString(),
                 QString("true true true"));
    }

    // Start and stop run in one script, so no promise can settle between them and the stop is
    // certain to arrive while the devices are still opening.
    void stopWhileDevicesOpen()
    {
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QVERIFY(loadFrame(frame));
        evaluate(&frame, R"(ktEngine.startLocalMedia({gen: 1, camera: {id: 'x', label: 'fake_device_0', explicit: false}});
                          ktEngine.stopAll(); true)");
        // A second start after it answers; the stopped one never does.
        evaluate(&frame, "ktEngine.startLocalMedia({gen: 2, camera: null}); true");
        const QStringList answers = frameMessages(frame, "localMedia");
        QCOMPARE(answers.size(), 1);
        QVERIFY2(answers.first().contains(R"("gen":2)"), qPrintable(answers.first()));
        // Gives a late answer from the stopped start time to show up. The list was not emptied, so
        // the count must stay at 1, which is the answer for gen 2.
        QTest::qWait(1000);
        QCOMPARE(frameMessages(frame, "localMedia", 0).size(), 1);
    }

    void choosingTheCamera_data()
    {
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("expected");
        // The microphone "m" has exactly this label but is not a video input. Of the cameras, "b"
        // equals the hint once the ids in brackets are left out, which beats "c", whose name only
        // begins with it.
        QTest::newRow("label with usb ids") << R"({"label":"HD Webcam"})" << "b";
        QTest::newRow("upper-case ids") << R"({"label":"integrated camera"})" << "a";
        QTest::newRow("hint longer than the device") << R"({"label":"Integrated Camera Front"})" << "a";
        // The name of "b" is a prefix of this hint and comes earlier in the list, yet "c" must win
        // because it matches in full.
        QTest::newRow("exact match wins over a prefix") << R"({"label":"HD Webcam Pro"})" << "c";
        QTest::newRow("no match") << R"({"label":"Studio Cam"})" << "null";
        // An empty text is a prefix of every label, so without a case of its own it would pick
        // some camera at random.
        QTest::newRow("no label") << R"({"label":""})" << "null";
        QTest::newRow("no hint") << "null" << "null";
    }
    void choosingTheCamera()
    {
        QFETCH(QString, hint);
        QFETCH(QString, expected);
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QVERIFY(loadFrame(frame));
        const QString devices = R"J([{"kind":"audioinput","deviceId":"m","label":"HD Webcam"},
            {"kind":"videoinput","deviceId":"a","label":"Integrated Camera (04F2:B6EA)"},
            {"kind":"videoinput","deviceId":"b","label":"HD Webcam (046d:0825)"},
            {"kind":"videoinput","deviceId":"c","label":"HD Webcam Pro"}])J";
        // The two-argument form of arg() fills both places in one pass, so nothing inside the
        // device list can be taken for a placeholder. String() turns a null result into the text
        // "null", which the rows expect.
        QCOMPARE(evaluate(&frame, QString("String(__frame.pickCamera(%1, %2))").arg(devices, hint)).toString(), expected);
    }

    void cameraNotFoundKeepsTheDefault()
    {
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QVERIFY(loadFrame(frame));
        // A chosen camera that is not present is no error, even with explicit set. The default
        // camera is opened and reported under its real label, and a log message names the wanted
        // camera and those that were found.
        evaluate(&frame, "ktEngine.startLocalMedia({gen: 3, camera: {id: 'x', label: 'Studio Cam', explicit: true}}); true");
        const QStringList answers = frameMessages(frame, "localMedia");
        QCOMPARE(answers.size(), 1);
        QVERIFY2(answers.first().contains(R"("cameraLabel":"fake_device_0")"), qPrintable(answers.first()));
        QCOMPARE(evaluate(&frame, "window.__messages.filter((m) => m.type === 'log').map((m) => m.text).join('|')").toString(),
                 QString::fromUtf8("chosen camera \"Studio Cam\" not found among fake_device_0"));
    }

    void switchingTheCamera()
    {
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QVERIFY(loadFrame(frame));
        // No camera running: refused.
        evaluate(&frame, "ktEngine.switchCamera({id: 'x', label: 'fake_device_0', explicit: true}); true");
        QCOMPARE(frameMessages(frame, "cameraSwitch"), QStringList{R"({"ok":false,"type":"cameraSwitch"})"});
        // The list is emptied in the same script, so the refusal from above cannot be mistaken for
        // the answer to the second switch.
        evaluate(&frame, "window.__messages = []; ktEngine.startLocalMedia({gen: 1, camera: {id: 'x', label: 'fake_device_0', explicit: false}}); true");
        QCOMPARE(frameMessages(frame, "localMedia").size(), 1);
        // The one fake camera again: a new track in place of the old, keeping the camera switched off.
        evaluate(&frame, R"(window.__old = __frame.state.rawVideoTrack; ktEngine.setCameraEnabled(false);
                          ktEngine.switchCamera({id: 'x', label: 'fake_device_0', explicit: true}); true)");
        QCOMPARE(frameMessages(frame, "cameraSwitch"), QStringList{R"({"label":"fake_device_0","ok":true,"type":"cameraSwitch"})"});
        // The old track is ended, so the device is not held twice. The new one is a different
        // track that is still disabled, and a localeCompare result of 0 means the preview shows
        // the very track that is sent.
        QCOMPARE(evaluate(&frame, R"(window.__old.readyState + ' ' + (__frame.state.rawVideoTrack !== window.__old) + ' '
                                   + __frame.state.sendVideoTrack.enabled + ' ' + __frame.state.previewStream.getVideoTracks()[0].id
                                   .localeCompare(__frame.state.sendVideoTrack.id))").toString(),
                 QString("ended true false 0"));
    }

    void microphoneReopened()
    {
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QVERIFY(loadFrame(frame));
        evaluate(&frame, "ktEngine.startLocalMedia({gen: 1, camera: null}); true");
        QCOMPARE(frameMessages(frame, "localMedia").size(), 1);
        // Muted before the phone call, muted after it.
        evaluate(&frame, "window.__old = __frame.state.audioTrack; ktEngine.setMicEnabled(false); ktEngine.restartAudio(false); true");
        QCOMPARE(frameMessages(frame, "log"), QStringList{R"({"text":"microphone re-opened","type":"log"})"});
        // The old track has ended, and the mute is found both on the new track and in the state,
        // so reopening the microphone does not switch it back on.
        QCOMPARE(evaluate(&frame, "window.__old.readyState + ' ' + __frame.state.audioTrack.enabled + ' ' + __frame.state.micEnabled").toString(),
                 QString("ended false false"));
    }

    void audioInputChanges_data()
    {
        // A device change reopens the microphone only if the set of inputs differs from the
        // remembered one and the page has not just opened devices itself, which can cause such an
        // event too. An empty "remembered" leaves the page's own list in place and so stands for
        // no change.
        QTest::addColumn<int>("sinceOwnRequestMs");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<int>("reopened");
        QTest::newRow("inputs changed") << 5000 << "another-set" << 1;
        QTest::newRow("same inputs") << 5000 << "" << 0;
        QTest::newRow("right after our own request") << 500 << "another-set" << 0;
    }
    void audioInputChanges()
    {
        QFETCH(int, sinceOwnRequestMs);
        QFETCH(QString, remembered);
        QFETCH(int, reopened);
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QVERIFY(loadFrame(frame));
        evaluate(&frame, "ktEngine.startLocalMedia({gen: 1, camera: null}); true");
        QCOMPARE(frameMessages(frame, "localMedia").size(), 1);
        // The list of inputs may be filled in after the localMedia answer. Without this wait, a
        // late update could overwrite the value the script below plants.
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(&frame, "__frame.state.lastAudioInputs.length > 0").toBool(), 15000);
        evaluate(&frame, QString(R"(
            window.__messages = [];
            if ('%1') __frame.state.lastAudioInputs = '%1';
            __frame.state.lastOwnGumAt = Date.now() - %2;
            navigator.mediaDevices.dispatchEvent(new Event('devicechange'));
            setTimeout(() => navigator.mediaDevices.dispatchEvent(new Event('devicechange')), 300);
            true)").arg(remembered).arg(sinceOwnRequestMs));
        // A fixed wait, because two of the rows expect nothing to happen. The script sends two
        // events 300 ms apart, and in the first row they must lead to one reopening and not two.
        QTest::qWait(2500);
        QCOMPARE(frameMessages(frame, "log", 0).filter("audio inputs changed").size(), reopened);
        QCOMPARE(frameMessages(frame, "log", 0).filter("microphone re-opened").size(), reopened);
    }

    // ---- The stage ----

    void stageLayout_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("speaker");
        QTest::addColumn<QString>("expected"); // key:left,top,width,height in key order
        // The stage is 1000 x 600.
        QTest::newRow("one tile") << "speaker" << QStringList{"__local__"} << ""
                                  << "__local__:8,8,984,584";
        // With 8 pixels around and between tiles, the large tile is 472 high and the strip starts
        // at 8 + 472 + 8 = 488, leaving 104 for its tiles. At 16:9 these are 184.89 wide, and a
        // single one centred in 1000 starts at 407.56, rounded to 408. With no active speaker the
        // peer gets the large place, not the local tile.
        QTest::newRow("speaker, one peer") << "speaker" << QStringList{"__local__", "p1"} << ""
                                           << "__local__:408,488,185,104 p1:8,8,984,472";
        QTest::newRow("speaker follows the active speaker") << "speaker" << QStringList{"__local__", "p1", "p2"} << "p2"
                                                            << "__local__:311,488,185,104 p1:504,488,185,104 p2:8,8,984,472";
        // The peer's shared screen takes the large place before both the active speaker and our
        // own screen. Rounding comes last: three tiles of 184.89 with two gaps start at 214.67,
        // 407.56 and 600.44, giving 215, 408 and 600. Adding up already rounded widths would put
        // the third at 601.
        QTest::newRow("a peer's screen wins") << "speaker" << QStringList{"__local__", "__local__#screen", "p1", "p1#screen"} << "p1"
                                              << "__local__:215,488,185,104 __local__#screen:408,488,185,104 p1:600,488,185,104 p1#screen:8,8,984,472";
        QTest::newRow("grid, two") << "grid" << QStringList{"__local__", "p1"} << ""
                                   << "__local__:8,8,488,584 p1:504,8,488,584";
        // Five tiles make three columns and two rows: (1000 - 32) / 3 = 322.67 wide and (600 - 24)
        // / 2 = 288 high. The second row starts at the left edge and is not centred.
        QTest::newRow("grid, five") << "grid" << QStringList{"__local__", "p1", "p2", "p3", "p4"} << ""
                                    << "__local__:8,8,323,288 p1:339,8,323,288 p2:669,8,323,288 p3:8,304,323,288 p4:339,304,323,288";
    }
    void stageLayout()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, keys);
        QFETCH(QString, speaker);
        QFETCH(QString, expected);
        // The engine document itself (its style sheet lays the stage over the page), with no bridge.
        QWebEngineProfile profile;
        QWebEngineScript hook;
        // The engine script calls this function, if it exists, with its internals. It therefore
        // has to be defined at document creation, before that script runs.
        hook.setSourceCode("window.__ktEngineFrameTest = function (frame) { window.__frame = frame; };");
        hook.setInjectionPoint(QWebEngineScript::DocumentCreation);
        hook.setWorldId(QWebEngineScript::MainWorld);
        profile.scripts()->insert(hook);
        // Declared after the profile and owning the page, so the view and its page are destroyed
        // before the profile is.
        QWebEngineView view;
        auto *frame = new QWebEnginePage(&profile, &view);
        view.setPage(frame);
        view.resize(1000, 600);
        view.show();
        QSignalSpy loaded(frame, &QWebEnginePage::loadFinished);
        frame->load(QUrl("qrc:/web/video/engine.html"));
        QVERIFY(loaded.wait(30000));
        // The layout is computed from the stage's size, so the tiles may only be added once the
        // page has taken on the size of the view.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(frame, "__frame.stage.clientWidth + 'x' + __frame.stage.clientHeight").toString(),
                                  QString("1000x600"), 15000);
        QString calls;
        for (const QString &key : keys)
            calls += QString("ktEngine.upsertTile('%1', {name: 'N'});").arg(key);
        // Everything runs in one script and reads the inline styles that setLayout wrote, so no
        // repaint has to be awaited. parseFloat drops the "px", and sorting the keys makes the
        // text independent of the order of insertion.
        const QString geometry = evaluate(frame, calls + QString(R"JS(
            ktEngine.setLayout('%1', '%2');
            Array.from(__frame.tiles.keys()).sort().map((k) => {
              const s = __frame.tiles.get(k).el.style;
              return k + ':' + [s.left, s.top, s.width, s.height].map(parseFloat).join(',');
            }).join(' '))JS").arg(mode, speaker)).toString();
        QCOMPARE(geometry, expected);
    }

    void tiles()
    {
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QVERIFY(loadFrame(frame));
        // Names are text, never markup; a later update keeps what it does not name.
        evaluate(&frame, R"(ktEngine.upsertTile('p1', {name: '<b>Bob</b>', videoActive: false, connected: true,
                                                      avatarColor: 'url(http://example.com/x)'}); true)");
        evaluate(&frame, "ktEngine.upsertTile('p1', {muted: true}); true");
        // The name shows its tags as text and produces no b element, which is also why the initial
        // is "<". The colour, which was not a plain colour, has been replaced by an rgb() one. The
        // second update only set "muted", and the classes from the first are still there.
        QCOMPARE(evaluate(&frame, R"((function () {
            const t = __frame.tiles.get('p1');
            return [t.name.textContent, t.el.querySelectorAll('b').length, t.el.className, t.avatarInitials,
                    t.avatarColor.startsWith('rgb('), t.button.classList.contains('shown')].join('|');
          })())").toString(),
                 QString("<b>Bob</b>|0|tile no-video connected muted|<|true|false"));
        // A paused tile without a still shows the placeholder; only our own data URLs are shown.
        evaluate(&frame, R"(ktEngine.upsertTile('p1', {paused: true, pausedImage: 'http://example.com/x.png',
                                                      requestControl: {title: 'Request Control', enabled: false}}); true)");
        // The web address is not taken as the still, so the src attribute is missing and the tile
        // counts as having none. A button that is not enabled is still shown, only disabled.
        QCOMPARE(evaluate(&frame, R"((function () {
            const t = __frame.tiles.get('p1');
            return [t.el.classList.contains('no-still'), t.still.hasAttribute('src'), t.button.textContent,
                    t.button.disabled, t.button.classList.contains('shown')].join('|');
          })())").toString(),
                 QString("true|false|Request Control|true|true"));
        // Disabled, the button does nothing; enabled, it asks for control of that tile.
        evaluate(&frame, "window.__messages = []; __frame.tiles.get('p1').button.click(); true");
        // Nothing is expected, so this runs through its full 500 ms before returning the empty
        // list.
        QCOMPARE(frameMessages(frame, "tileAction", 500), QStringList());
        // Leaving out "enabled" means enabled. The list still dates from before the disabled
        // click, so the single message below also shows that the earlier click posted nothing.
        evaluate(&frame, "ktEngine.upsertTile('p1', {requestControl: {title: 'Request Control'}}); "
                         "__frame.tiles.get('p1').button.click(); true");
        QCOMPARE(frameMessages(frame, "tileAction"), QStringList{R"({"action":"requestControl","key":"p1","type":"tileAction"})"});
        evaluate(&frame, "ktEngine.upsertTile('p2', {}); ktEngine.removeTile('p1'); true");
        QCOMPARE(evaluate(&frame, "Array.from(__frame.tiles.keys()).join() + ' ' + __frame.stage.children.length").toString(),
                 QString("p2 1"));
        // The next tile (made of the removed one) shows nothing of it, and acts for itself.
        evaluate(&frame, "ktEngine.upsertTile('p3', {}); true");
        QCOMPARE(evaluate(&frame, R"((function () {
            const t = __frame.tiles.get('p3');
            return [t.name.textContent, t.el.className, t.still.hasAttribute('src'), t.button.textContent,
                    t.button.classList.contains('shown'), t.avatarInitials, t.el.style.cssText !== ''].join('|');
          })())").toString(),
                 QString("|tile|false||false|?|true"));
        evaluate(&frame, "window.__messages = []; ktEngine.upsertTile('p3', {requestControl: {title: 'Request Control'}}); "
                         "__frame.tiles.get('p3').button.click(); true");
        QCOMPARE(frameMessages(frame, "tileAction"), QStringList{R"({"action":"requestControl","key":"p3","type":"tileAction"})"});
        evaluate(&frame, "ktEngine.clearTiles(); true");
        // Neither number can be negative, so a sum of 0 means that both the map and the stage are
        // empty.
        QCOMPARE(evaluate(&frame, "__frame.tiles.size + __frame.stage.children.length").toInt(), 0);
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("first and last name") << "ann lee" << "AL";
        QTest::newRow("handle") << "@bob" << "B";
        // Only the digits count for a phone number: 14155550100 has eleven and begins with 1,
        // which is dropped, and the next three are shown. Ten digits give their first three
        // directly, while seven give "?".
        QTest::newRow("eleven digits from 1") << "+1 (415) 555-0100" << "415";
        QTest::newRow("ten digits") << "0301234567" << "030";
        QTest::newRow("seven digits") << "555-0100" << "?";
        QTest::newRow("two spaces") << "ann  lee" << "A";
        QTest::newRow("empty") << "" << "";
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile);
        QVERIFY(loadFrame(frame));
        QCOMPARE(evaluate(&frame, QString("__frame.initialsFromName(%1)").arg(QString::fromUtf8(KTJson::serialize(name, false))))
                     .toString(),
                 initials);
        // The colour follows the documented hash, checked against a reference written here.
        const auto reference = [](const QString &text) {
            // The sum starts with the length and takes four characters at a time. The factors are
            // powers of 257, the first being the low 32 bits of its fourth power; unsigned
            // arithmetic wraps at 64 bits. For "AL": 2 * 257 + 65 = 579, then 579 * 257 + 76 =
            // 148879, and shifted by the length 148879 + 148879 * 4 = 744395.
            quint64 r = quint64(text.size());
            const qsizetype full = text.size() - text.size() % 4;
            qsizetype i = 0;
            for (; i < full; i += 4) {
                r = r * 67503105u + quint64(text.at(i).unicode()) * 16974593u + quint64(text.at(i + 1).unicode()) * 66049u
                    + quint64(text.at(i + 2).unicode()) * 257u + quint64(text.at(i + 3).unicode());
            }
            for (; i < text.size(); ++i)
                r = r * 257u + text.at(i).unicode();
            return r + (r << (text.size() % 32));
        };
        // The initials in the table have at most three characters and so only reach the loop for
        // the remainder. The five characters used for the empty row are what tests a full block of
        // four plus a remainder.
        const QString sample = initials.isEmpty() ? QString("ABCDE") : initials;
        // Compared as text, because a JavaScript number cannot hold every 64-bit value exactly.
        QCOMPARE(evaluate(&frame, QString("String(__frame.macStringHash('%1'))").arg(sample)).toString(),
                 QString::number(reference(sample)));
    }

    void hiddenTickerKeepsItsRate()
    {
        QWebEngineProfile profile;
        QWebEnginePage frame(&profile); // no view: the page is hidden
        QSignalSpy loaded(&frame, &QWebEnginePage::loadFinished);
        frame.load(QUrl("qrc:/tests/video/frame.html"));
        QVERIFY(loaded.wait(30000) && loaded.first().first().toBool());
        // The precondition of the test: timers of a visible page would not be slowed down, and the
        // comparison would say nothing.
        QCOMPARE(evaluate(&frame, "document.visibilityState").toString(), QString("hidden"));
        // Both counters ask for 50 ms, which is about 60 runs in the 3 seconds below. The third
        // tick throws on purpose: the error must end up in the log without stopping the ticker.
        evaluate(&frame, R"JS(
            window.__messages = [];
            window.__ticks = 0;
            window.__plain = 0;
            window.__ticker = __frame.makeTicker(50, () => { if (++window.__ticks === 3) throw new Error('boom'); });
            window.__timer = setInterval(() => ++window.__plain, 50);
            true)JS");
        QTest::qWait(3000);
        const int ticks = evaluate(&frame, "window.__ticks").toInt();
        const int plain = evaluate(&frame, "window.__plain").toInt();
        // The page's own timer is slowed down here, which is why the ticker exists.
        QVERIFY2(plain <= 12, qPrintable(QString("a hidden page's timer ran %1 times").arg(plain)));
        // Half of the ideal 60 leaves room for a busy machine and is still well above the 12
        // allowed to the plain timer. It also shows that the ticks went on after the third one
        // threw.
        QVERIFY2(ticks >= 30, qPrintable(QString("the ticker ran %1 times in 3 s").arg(ticks)));
        QCOMPARE(evaluate(&frame, "JSON.stringify(window.__messages)").toString(),
                 QString(R"([{"text":"ticker: boom","type":"log"}])"));
        // Stopping and reading happen in one script, so no tick can fall between them, and any
        // later increase would come from a ticker that still runs.
        const int stoppedAt = evaluate(&frame, "window.__ticker.stop(); window.__ticks").toInt();
        QTest::qWait(400);
        QCOMPARE(evaluate(&frame, "window.__ticks").toInt(), stoppedAt);
    }
};

int main(int argc, char **argv)
{
    // The engine's camera and microphone are Chromium's fake devices; the permission rule stays ours.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream");
    // Has to be set before the application object exists, as Qt reads it while setting up. Qt
    // WebEngine needs shared contexts to display its pages.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_VideoEngine test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_videoengine.moc"
