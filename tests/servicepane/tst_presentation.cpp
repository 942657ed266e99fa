// Shows under Xvfb with two monitors: the presentation controller with panes as plain objects
// whose messages are recorded, the audience page from the stand-in's widget host over HTTPS with
// the real web engine, keys in the audience window, displays that go, and the frame producer.
#include "KTServicePaneFixture.h"

#include "KTPresentationController.h"
#include "KTStartupEnvironment.h"
#include "KTTestTray.h"
#include "KTWebViewFrameProducer.h"
#include "KTWidgetTokenManager.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWebEngineView>

using namespace KTServicePaneFixture;
using Action = KTPresentationController::Action;

namespace {
// The controller is one shared object, so a show left running would reach into the next test.
// cleanup() ends it for that reason.
KTPresentationController *controller()
{
    return KTPresentationController::instance();
}

// Works on its own copy of the map and sets the type last, so the type given here wins over one
// already in the map.
QVariantMap msg(const QString &type, QVariantMap map = {})
{
    map.insert(QStringLiteral("type"), type);
    return map;
}

// An empty step list and an unset display id leave their keys out of the message instead of
// sending an empty value, so the controller sees what it would see from a page that never
// mentioned them.
QVariantMap startMessage(const QVariantList &steps = {}, const QVariant &displayId = {}, const QString &path = "deck.kpr")
{
    QVariantMap m{{"loc", "mine"}, {"path", path}};
    if (!steps.isEmpty())
        m.insert("steps", steps);
    if (displayId.isValid())
        m.insert("displayId", displayId);
    return m;
}

// True only for exit code 0. A program that cannot be started or that crashes gives a negative
// code and counts as a failure too.
bool xrandr(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xrandr"), arguments) == 0;
}
} // namespace

class tst_Presentation : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTServiceCatalog::Entry entry;
    QObject *paneA = nullptr;
    QObject *paneB = nullptr;
    // Messages to both panes in the order they were posted. Tests clear it after the start of a
    // show when only the effect of the next action matters.
    QList<QPair<QObject *, QVariantMap>> sent;
    qint64 now = 1'000'000;
    bool twoMonitors = false;

    QList<QVariantMap> sentTo(QObject *pane, const QString &type)
    {
        QList<QVariantMap> out;
        for (const auto &m : std::as_const(sent))
            if (m.first == pane && m.second.value("type").toString() == type)
                out << m.second;
        return out;
    }

    // Starts always pass the throttle: the clock moves on by 2 s first.
    void start(QObject *pane, const QVariantMap &m, const QString &type = "kt.present.start")
    {
        now += 2000;
        controller()->handlePaneMessage(type, msg(type, m), pane);
    }

    bool waitAudienceLoaded()
    {
        return QTest::qWaitFor([&] { return !receivedOfType(standIn, "kt.present.goto").isEmpty(); }, 60000);
    }

    // The widget that takes the audience window's input, once the controller watches it.
    QWidget *keyTarget()
    {
        QWebEngineView *view = controller()->audienceView;
        // A web view passes its focus to an inner widget, and that widget gets the keys and
        // clicks. Events sent to the view itself would miss the page's input path, so the view
        // serves only while it has no such proxy.
        QWidget *target = view && view->focusProxy() ? view->focusProxy() : view;
        if (!QTest::qWaitFor([&] { return controller()->watchedObjects.contains(QPointer<QObject>(target)); }, 20000))
            qWarning() << "the audience view's input widget is not watched";
        return target;
    }

    static qint64 idOf(QScreen *screen) { return KTPresentationController::screenIdentifier(screen); }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(KTServicePaneFixture::start(standIn, &error), qPrintable(error));
        // Two monitors side by side on the one Xvfb screen.
        if (!QStandardPaths::findExecutable("xrandr").isEmpty()) {
            // The geometry reads pixels/millimetres for width and height, followed by the offset.
            // Two monitors of 1400 pixels side by side fill the 2800 by 900 screen that main()
            // starts.
            QVERIFY(xrandr({"--setmonitor", "KT-LEFT", "1400/370x900/230+0+0", "screen"}));
            QVERIFY(xrandr({"--setmonitor", "KT-RIGHT", "1400/370x900/230+1400+0", "none"}));
            // Qt learns of the new monitors through X events, so the list of screens is polled
            // before a test relies on it.
            QVERIFY(QTest::qWaitFor([&] { return QGuiApplication::screens().size() == 2; }, 10000));
            twoMonitors = true;
        }
        KTPresentationController::setClockForTesting([this] { return now; });
        // These hooks stand in for the panes' side of the program and stay set for the whole run.
        // They read the members at the time of the call, so each test's new panes and entry are
        // used.
        KTPresentationController::postToPaneHook = [this](QObject *pane, const QVariantMap &m) { sent << qMakePair(pane, m); };
        KTPresentationController::locationCheckHook = &KTServiceViewController::isValidFileReference;
        KTPresentationController::audienceURLHook = [this](QObject *pane, const QString &loc, const QString &path,
                                                           int slide, QObject *context,
                                                           KTPresentationController::AudienceURLDone done) {
            // A pane that is not one of the two current ones is answered with an error and no
            // address. The callback is still called, since the controller waits for it to go on or
            // to end the show.
            if (pane != paneA && pane != paneB) {
                done({}, {}, {}, QStringLiteral("The presenting app has gone away."));
                return;
            }
            KTServiceCatalog::instance()->presentationURLForEntry(entry, loc, path, slide, context, std::move(done));
        };
    }

    void init()
    {
        QVERIFY(resetForTest(standIn));
        entry = KTServiceCatalog::instance()->addEntryWithURL(QStringLiteral("Slides"), siteAddress(standIn, kEmailPort));
        QVERIFY(seed(standIn, site(kEmailPort), {{"page", page("Audience")}}));
        paneA = new QObject;
        paneB = new QObject;
        sent.clear();
    }

    void cleanup()
    {
        // The show ends while its pane still exists. The panes are deleted next, and the event
        // loop runs briefly so that queued work is finished before the entries it may refer to are
        // removed.
        controller()->endShow(QStringLiteral("test"), false);
        delete std::exchange(paneA, nullptr);
        delete std::exchange(paneB, nullptr);
        QTest::qWait(50);
        for (const auto &e : KTServiceCatalog::instance()->entries())
            KTServiceCatalog::instance()->removeEntry(e->id);
    }

    void stepCounts_data()
    {
        QTest::addColumn<QVariant>("steps");
        QTest::addColumn<QList<int>>("counts");
        // A value that is not a number counts as one step, so "3" gives 1 and not 3. Numbers lose
        // their fraction and are held between 0 and 99: 2.7 becomes 2, -1 becomes 0 and 500
        // becomes 99.
        QTest::newRow("mixed") << QVariant(QVariantList{"3", 2.7, -1, 500}) << QList<int>{1, 2, 0, 99};
        QTest::newRow("not finite") << QVariant(QVariantList{qQNaN(), 4}) << QList<int>{1, 4};
        QTest::newRow("2000") << QVariant(QVariantList(2000, 1)) << QList<int>(2000, 1);
        // One item over the limit of 2000 drops the whole list instead of cutting it short. The
        // show then runs as one without step counts.
        QTest::newRow("2001") << QVariant(QVariantList(2001, 1)) << QList<int>{};
        QTest::newRow("empty") << QVariant(QVariantList{}) << QList<int>{};
        QTest::newRow("a text") << QVariant(QStringLiteral("3,2")) << QList<int>{};
    }

    void stepCounts()
    {
        QFETCH(QVariant, steps);
        QFETCH(QList<int>, counts);
        QCOMPARE(KTPresentationController::stepCountsFrom(steps), counts);
    }

    // Another pane meets a running show with "busy", a malformed reference with "refused", and
    // starts within a second of the last accepted one are dropped without a word.
    void busyRefusedAndThrottled()
    {
        // The helper moves the clock by 2 seconds before each start, so the answers in this first
        // part come from the busy and reference checks and not from the throttle.
        start(paneA, startMessage({3, 3}));
        QVERIFY(controller()->presenting);
        start(paneB, startMessage());
        // The refusal uses the family of the request: a share start is answered with
        // kt.share.ended, a show start with kt.present.ended.
        start(paneB, startMessage(), "kt.share.start");
        QCOMPARE(sentTo(paneB, "kt.present.ended").value(0).value("reason").toString(), QStringLiteral("busy"));
        QCOMPARE(sentTo(paneB, "kt.share.ended").value(0).value("reason").toString(), QStringLiteral("busy"));
        QVERIFY(controller()->presenterIdentity == paneA);

        QVariantMap malformed = startMessage();
        malformed["path"] = "../../etc/passwd";
        start(paneA, malformed);
        QCOMPARE(sentTo(paneA, "kt.present.ended").value(0).value("reason").toString(), QStringLiteral("refused"));
        // The refused start came from the presenter itself, and it leaves the running show and its
        // document as they were.
        QCOMPARE(controller()->documentPath, QStringLiteral("deck.kpr"));

        // 500 ms after an accepted start: dropped; 1200 ms after it: handled.
        QVariantMap moved = startMessage({3, 3});
        moved["slide"] = 1;
        now += 2000;
        controller()->handlePaneMessage("kt.present.start", msg("kt.present.start", startMessage({3, 3})), paneA);
        now += 500;
        controller()->handlePaneMessage("kt.present.start", msg("kt.present.start", moved), paneA);
        QCOMPARE(controller()->currentSlide, 0);
        // 500 + 700 makes 1200 ms since the accepted start but only 700 since the dropped one.
        // That this start is handled shows that a dropped start does not restart the interval. It
        // comes from the presenter, so it moves its own show to slide 1.
        now += 700;
        controller()->handlePaneMessage("kt.present.start", msg("kt.present.start", moved), paneA);
        QCOMPARE(controller()->currentSlide, 1);

        // A presenter gone without its closing hook leaves the show to the next pane.
        delete std::exchange(paneA, nullptr);
        start(paneB, startMessage());
        QVERIFY(controller()->presenterIdentity == paneB);
        // The one message is the "busy" from the beginning of the test; taking over from the
        // vanished pane brought no second refusal.
        QVERIFY(sentTo(paneB, "kt.present.ended").size() == 1);
    }

    // Keys in the audience window on a display, with the step counts [3, 0, 2] and without any.
    void keys_data()
    {
        QTest::addColumn<QVariantList>("steps");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QString>("presenterGets");
        // Slide 0 has steps 0 to 2, slide 1 has none and slide 2 has steps 0 and 1. Points hold
        // slide and step, so a next from (0, 2) passes over slide 1 and lands on (2, 0).
        const QVariantList counts{3, 0, 2};
        const int none = Qt::NoModifier;
        QTest::newRow("next skips an empty slide") << counts << QPoint(0, 2) << int(Qt::Key_Right) << none << QPoint(2, 0) << "position";
        QTest::newRow("prev skips it back") << counts << QPoint(2, 0) << int(Qt::Key_Left) << none << QPoint(0, 2) << "position";
        // At either end the position stays and the presenter hears nothing. The Home row differs:
        // it reports the position even when the show is already at the first slide.
        QTest::newRow("next at the end") << counts << QPoint(2, 1) << int(Qt::Key_Space) << none << QPoint(2, 1) << "";
        QTest::newRow("prev at the start") << counts << QPoint(0, 0) << int(Qt::Key_PageUp) << none << QPoint(0, 0) << "";
        QTest::newRow("shift space goes back") << counts << QPoint(0, 1) << int(Qt::Key_Space) << int(Qt::ShiftModifier) << QPoint(0, 0) << "position";
        QTest::newRow("keypad enter") << counts << QPoint(0, 0) << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << QPoint(0, 1) << "position";
        QTest::newRow("home") << counts << QPoint(0, 0) << int(Qt::Key_Home) << none << QPoint(0, 0) << "position";
        QTest::newRow("end") << counts << QPoint(0, 0) << int(Qt::Key_End) << none << QPoint(2, 1) << "position";
        QTest::newRow("control right") << counts << QPoint(0, 0) << int(Qt::Key_Right) << int(Qt::ControlModifier) << QPoint(0, 0) << "";
        // Without counts the controller cannot tell where a slide ends. It leaves the position
        // alone and passes the presenter the meaning of the key, "next" or "prev", so that the
        // presenter can move the show.
        QTest::newRow("no counts: right") << QVariantList{} << QPoint(4, 0) << int(Qt::Key_Right) << none << QPoint(4, 0) << "key:next";
        QTest::newRow("no counts: P") << QVariantList{} << QPoint(4, 0) << int(Qt::Key_P) << none << QPoint(4, 0) << "key:prev";
        // Escape ends the show, with or without counts in the controller's hands here being of no
        // use to it; the presenter gets the reason "escape" and no key message.
        QTest::newRow("no counts: escape") << QVariantList{} << QPoint(4, 0) << int(Qt::Key_Escape) << none << QPoint(4, 0) << "ended:escape";
    }

    void keys()
    {
        QFETCH(QVariantList, steps);
        QFETCH(QPoint, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QPoint, to);
        QFETCH(QString, presenterGets);
        // Starting on a real screen gives the show a window, which it needs to take keys at all;
        // an offscreen show ignores them, as the next test checks.
        QVariantMap m = startMessage(steps, idOf(QGuiApplication::primaryScreen()));
        m["slide"] = from.x();
        m["step"] = from.y();
        start(paneA, m);
        QVERIFY(controller()->audienceWindow);
        QVERIFY(QTest::qWaitForWindowExposed(controller()->audienceWindow));
        QCOMPARE(QPoint(controller()->currentSlide, controller()->currentStep), from);
        // Messages sent by the start itself are dropped, so what the list holds below was caused
        // by the key.
        sent.clear();
        QTest::keyClick(keyTarget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(QPoint(controller()->currentSlide, controller()->currentStep), to);
        const QList<QVariantMap> toA = sentTo(paneA, sent.isEmpty() ? QString() : sent.first().second["type"].toString());
        if (presenterGets.isEmpty()) {
            QVERIFY(sent.isEmpty());
        } else if (presenterGets == "position") {
            QCOMPARE(sentTo(paneA, "kt.present.position").size(), 1);
            const QVariantMap p = sentTo(paneA, "kt.present.position").first();
            QCOMPARE(QPoint(p["slide"].toInt(), p["step"].toInt()), to);
            QCOMPARE(p["by"].toString(), QStringLiteral("host"));
        } else if (presenterGets.startsWith("key:")) {
            QCOMPARE(sentTo(paneA, "kt.present.key").size(), 1);
            // The expectation holds its kind as a prefix: mid(4) cuts off "key:", and mid(6) below
            // cuts off "ended:".
            QCOMPARE(sentTo(paneA, "kt.present.key").first()["key"].toString(), presenterGets.mid(4));
        } else {
            QCOMPARE(sentTo(paneA, "kt.present.ended").value(0).value("reason").toString(), presenterGets.mid(6));
            QVERIFY(!controller()->presenting);
        }
    }

    // A left click anywhere advances; keys do nothing while the show has no window.
    void clickAdvancesAndOffscreenIgnoresKeys()
    {
        start(paneA, startMessage({2, 2}, idOf(QGuiApplication::primaryScreen())));
        QVERIFY(QTest::qWaitForWindowExposed(controller()->audienceWindow));
        QTest::mouseClick(keyTarget(), Qt::LeftButton, {}, QPoint(300, 300));
        QCOMPARE(QPoint(controller()->currentSlide, controller()->currentStep), QPoint(0, 1));

        // A start with this display id gets no window. The same pane replaces its own show, and
        // the new view is kept in a hidden host so that the page goes on running.
        start(paneA, startMessage({2, 2}, 424242));
        QVERIFY(!controller()->audienceWindow);
        QVERIFY(controller()->audienceView);
        QCOMPARE(controller()->audienceView->window(), controller()->offscreenHost.data());
        sent.clear();
        QTest::keyClick(keyTarget(), Qt::Key_Right);
        QCOMPARE(QPoint(controller()->currentSlide, controller()->currentStep), QPoint(0, 0));
        QVERIFY(sent.isEmpty());
        controller()->postPresentState(paneA);
        const QVariantMap state = sentTo(paneA, "kt.present.state").value(0);
        // The key has to be present and null. Reading a missing key would also give a null value,
        // so its presence is checked separately.
        QVERIFY(state.contains("displayId"));
        QVERIFY(state["displayId"].isNull());
        QCOMPARE(state["sharing"].toBool(), false);
    }

    // The audience page is loaded with the widget credential; a 403 gets one fresh token, a
    // second one ends the show.
    void audienceRefusals_data()
    {
        QTest::addColumn<QJsonArray>("answers");
        QTest::addColumn<bool>("shown");
        const QJsonObject refused{{"status", 403}, {"contentType", "text/html"}, {"body", "<p>" + QString(600, 'x')}};
        const QJsonObject ok{{"widgetPage", true}};
        QTest::newRow("403 once") << QJsonArray{refused, ok} << true;
        QTest::newRow("403 twice") << QJsonArray{refused, refused, ok} << false;
    }

    void audienceRefusals()
    {
        QFETCH(QJsonArray, answers);
        QFETCH(bool, shown);
        QVERIFY(seed(standIn, site(kEmailPort), {{"page", page("Audience")}, {"pages", QJsonObject{{"/show", answers}}}}));
        start(paneA, startMessage({}, 424242));
        if (shown) {
            QVERIFY(waitAudienceLoaded());
            QVERIFY(controller()->presenting);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !controller()->presenting; }, 60000));
            QCOMPARE(sentTo(paneA, "kt.present.ended").value(0).value("reason").toString(), QStringLiteral("load-failed"));
        }
        // Both rows end at two requests. With the refusal repeated, this count proves that there
        // was no third try.
        const QJsonArray shows = requestsFor(standIn, "/show");
        QCOMPARE(shows.size(), 2);
        QVERIFY(shows[0]["token"].toString() != shows[1]["token"].toString());
        for (const QJsonValue &r : shows)
            QVERIFY(mintedTokens(standIn).contains(r["token"].toString()));
    }

    // A redirect of the audience page to another origin is refused: the credential never leaves
    // the widget's host, and the show ends as a failed load.
    void audienceRedirectElsewhereIsRefused()
    {
        // The redirect leads to the site's secondary address, which is another origin even though
        // the port constant is the same.
        const QString landing = siteAddress(standIn, kEmailPort, true) + "landing";
        QVERIFY(seed(standIn, site(kEmailPort), {{"pages", QJsonObject{{"/show", QJsonObject{{"location", landing}}}}}}));
        QVERIFY(seed(standIn, site(kEmailPort, true), {{"page", page("Elsewhere")}}));
        start(paneA, startMessage({}, 424242));
        QVERIFY(QTest::qWaitFor([&] { return !controller()->presenting; }, 60000));
        QCOMPARE(sentTo(paneA, "kt.present.ended").value(0).value("reason").toString(), QStringLiteral("load-failed"));
        // The first request has to carry the credential, or the check below would prove nothing.
        // The loop accepts that the other site was never asked, and fails if a request arrived
        // there with the credential.
        QVERIFY(requestsFor(standIn, "/show").first().toObject()["authorization"].toBool());
        for (const QJsonValue &r : requestsFor(standIn, "/landing", "secondary"))
            QVERIFY2(!r.toObject()["authorization"].toBool(), "the credential reached another origin");
    }

    // Gotos within 30 ms reach the audience page as one message with the last position; the
    // blank mode travels with it and the next goto without one clears it.
    void gotosFold()
    {
        start(paneA, startMessage({}, 424242));
        QVERIFY(waitAudienceLoaded());
        // The three gotos are handled without returning to the event loop, so they all fall into
        // one folding interval and slides 3 and 4 are never sent to the page.
        for (int slide : {3, 4, 5})
            controller()->handlePaneMessage("kt.present.goto", msg("kt.present.goto", {{"slide", slide}, {"black", "white"}}), paneA);
        QVERIFY(QTest::qWaitFor([&] { return receivedOfType(standIn, "kt.present.goto").size() >= 2; }, 30000));
        // The pause gives a goto that was not folded time to arrive before the count. The two
        // expected ones are the first position after loading and the folded one for slide 5.
        QTest::qWait(1000);
        QJsonArray gotos = receivedOfType(standIn, "kt.present.goto");
        QCOMPARE(gotos.size(), 2);
        QCOMPARE(gotos[1].toObject()["data"].toObject()["slide"].toInt(), 5);
        QCOMPARE(gotos[1].toObject()["data"].toObject()["black"].toString(), QStringLiteral("white"));
        controller()->handlePaneMessage("kt.present.goto", msg("kt.present.goto", {{"slide", 6}}), paneA);
        QVERIFY(QTest::qWaitFor([&] { return receivedOfType(standIn, "kt.present.goto").size() == 3; }, 30000));
        QVERIFY(!receivedOfType(standIn, "kt.present.goto")[2].toObject()["data"].toObject().contains("black"));

        // Steering from another pane is ignored.
        controller()->handlePaneMessage("kt.present.goto", msg("kt.present.goto", {{"slide", 9}}), paneB);
        // The goto from the other pane asked for slide 9; the position is still that of the
        // presenter's last goto.
        QCOMPARE(controller()->currentSlide, 6);
    }

    // Without a call every share is refused "no-call"; the show goes on offscreen.
    void shareWithoutACall()
    {
        // The share is refused, but the show begins all the same, with neither a window nor a
        // frame producer.
        start(paneA, startMessage(), "kt.share.start");
        QCOMPARE(sentTo(paneA, "kt.share.ended").value(0).value("reason").toString(), QStringLiteral("no-call"));
        QVERIFY(controller()->presenting);
        QVERIFY(!controller()->frameProducer);
        QVERIFY(!controller()->audienceWindow);
        QVariantMap withShare = startMessage({}, idOf(QGuiApplication::primaryScreen()), "other.kpr");
        // Here sharing is a flag on an ordinary start. It meets the same refusal, while the window
        // opens on the chosen display as it would without the flag.
        withShare["share"] = true;
        start(paneA, withShare);
        QCOMPARE(sentTo(paneA, "kt.share.ended").size(), 2);
        QCOMPARE(sentTo(paneA, "kt.share.ended").value(1).value("reason").toString(), QStringLiteral("no-call"));
        QVERIFY(controller()->audienceWindow);
        // A running show does not count as sharing: "presenting" is true while "sharing" stays
        // "none".
        const QVariantMap call = KTPresentationController::callStateMessage();
        QCOMPARE(call["active"].toBool(), false);
        QCOMPARE(call["canShare"].toBool(), false);
        QCOMPARE(call["presenting"].toBool(), true);
        QCOMPARE(call["sharing"].toString(), QStringLiteral("none"));
    }

    // Both monitors are in the display list; removing the show's monitor ends a show without a
    // share with "display-removed".
    void displayRemoved()
    {
        if (!twoMonitors)
            QSKIP("xrandr (x11-xserver-utils) is not installed");
        QScreen *right = nullptr;
        for (QScreen *s : QGuiApplication::screens())
            if (s->name() == "KT-RIGHT")
                right = s;
        QVERIFY(right);
        const QVariantList displays = KTPresentationController::callStateMessage()["displays"].toList();
        QCOMPARE(displays.size(), 2);
        // The list follows the order of the screens, so the right monitor is second, and its id is
        // the one a start message has to send back to choose it.
        QCOMPARE(displays.value(1).toMap()["id"].toLongLong(), idOf(right));
        start(paneA, startMessage({}, idOf(right)));
        QVERIFY(QTest::qWaitForWindowExposed(controller()->audienceWindow));
        QCOMPARE(controller()->audienceWindow->screen(), right);
        QCOMPARE(controller()->audienceWindow->geometry(), right->geometry());
        // The monitor is not put back afterwards. Test functions run in the order they are
        // declared, so a test that needs both monitors belongs above this one.
        QVERIFY(xrandr({"--delmonitor", "KT-RIGHT"}));
        QVERIFY(QTest::qWaitFor([&] { return !controller()->presenting; }, 10000));
        QCOMPARE(sentTo(paneA, "kt.present.ended").value(0).value("reason").toString(), QStringLiteral("display-removed"));
    }

    // Every frame leaves the producer 1920 wide, its aspect kept.
    void producerScales_data()
    {
        QTest::addColumn<QSize>("snapshot");
        QTest::addColumn<QSize>("frame");
        // The height follows the width: 1440 x 1920 / 2560 = 1080, and a small snapshot is
        // enlarged, 720 x 1920 / 1280 = 1080. At a width of 1920 the size stays as it is.
        QTest::newRow("2560") << QSize(2560, 1440) << QSize(1920, 1080);
        QTest::newRow("1280") << QSize(1280, 720) << QSize(1920, 1080);
        QTest::newRow("1920") << QSize(1920, 1200) << QSize(1920, 1200);
    }

    void producerScales()
    {
        QFETCH(QSize, snapshot);
        QFETCH(QSize, frame);
        QWidget view;
        KTWebViewFrameProducer producer(&view, nullptr);
        QImage source(snapshot, QImage::Format_RGB32);
        source.fill(Qt::darkCyan);
        // The grabber replaces the real snapshot of the view, so size and colour are known and the
        // empty widget never has to be shown.
        producer.grabber = [&](QWidget *) { return source; };
        QList<QImage> frames;
        producer.start([&](const QImage &image) { frames << image; });
        // The first frame is delivered inside start() itself, before the event loop runs again.
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.first().size(), frame);
        QCOMPARE(frames.first().pixelColor(frame.width() / 2, frame.height() / 2), QColor(Qt::darkCyan));
        // A burst: nine more snapshots 100 ms apart, then only the resends and the slow capture.
        QVERIFY(QTest::qWaitFor([&] { return frames.size() >= 10; }, 20000));
        producer.stop();
        const int stopped = int(frames.size());
        // A timer still running after stop() would deliver another frame within this pause, and
        // the count would no longer match.
        QTest::qWait(700);
        QCOMPARE(frames.size(), stopped);
    }

    // Three empty snapshots in a row report a stall once; two followed by a good one do not.
    void producerStalls_data()
    {
        QTest::addColumn<QList<bool>>("good");
        QTest::addColumn<int>("stalls");
        QTest::newRow("three empty") << QList<bool>{false, false, false} << 1;
        // The good snapshot sets the count back to zero. The longest run of empty ones is
        // therefore two, although four of the five are empty.
        QTest::newRow("two empty, one good") << QList<bool>{false, false, true, false, false} << 0;
    }

    void producerStalls()
    {
        QFETCH(QList<bool>, good);
        QFETCH(int, stalls);
        QWidget view;
        KTWebViewFrameProducer producer(&view, nullptr);
        int next = 0;
        producer.grabber = [&](QWidget *) {
            // Each capture uses up one value of the row, and captures beyond its end are good. An
            // image of 1 by 1 pixel plays the empty snapshot.
            const bool ok = good.value(next++, true);
            QImage image(ok ? QSize(1920, 1080) : QSize(1, 1), QImage::Format_RGB32);
            image.fill(Qt::white);
            return image;
        };
        int stalled = 0;
        producer.onStalled = [&] { ++stalled; };
        producer.start([](const QImage &) {});
        // start() has already taken the first snapshot. The burst timer is stopped so that the
        // row's remaining values are used by the loop, which therefore begins at 1.
        producer.burstTimer.stop();
        for (int i = 1; i < good.size(); ++i)
            producer.captureFrame();
        QCOMPARE(stalled, stalls);
        producer.stop();
    }
};

int main(int argc, char **argv)
{
    // The display has to be running before the application object connects to it, and the screen
    // must be wide enough for the two monitors that initTestCase() lays out on it.
    KTTestXvfb xvfb;
    if (!xvfb.start(QSize(2800, 900))) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    int status = 0;
    {
        // Drawn as the program draws on X11: without OpenGL.
        KTStartupEnvironment::preferSoftwareRendering();
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        KTStartupEnvironment::completeSoftwareRendering(QGuiApplication::platformName());
        tst_Presentation test;
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_presentation.moc"
