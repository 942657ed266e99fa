// The video screen against the real call manager: what building it starts (nothing), join results,
// the call bar's width rule, the widgets it is built from, banners, step-aside, the questions it
// asks during a call, and a real call with another person (their engine page of its own) on the
// stage. Under KT_VIDEO_SHOTS=<folder> (run under Xvfb with the xcb platform) the real call also
// leaves screenshots of the stage in dark, light and after a live switch.

#include "KTAppearance.h"
#include "KTCallbackScope.h"
#include "KTCallRecorder.h"
#include "KTFlowLayout.h"
#include "KTFrameShareProvider.h"
#include "KTJson.h"
#include "KTPhoneKitColors.h"
#include "KTSettings.h"
#include "KTTestTray.h"
#include "KTVideoCallManager.h"
#include "KTVideoCircleButton.h"
#include "KTVideoEnginePage.h"
#include "KTVideoFlowWidget.h"
#include "KTVideoHubTileView.h"
#include "KTVideoPeer.h"
#include "KTVideoScreenCapturer.h"
#include "KTVideoSignalingManager.h"
#include "KTVideoViewController.h"
#include "KTWebBridge.h"
#include "RealtimeTestSupport.h"
#include "VideoFarEnd.h"
#include "TestWav.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

// Every function here is static and holds no state of its own: it forwards to the controller
// passed in, so what comes back is the live widget or value at that moment. Some widgets may not
// exist yet when a test asks, which is why the tests check meetingBanner, recordingBadge and
// chatBadge for null before they call isHidden() on them.
struct KTVideoViewControllerTestAccess
{
    using S = KTVideoViewController;
    static QStackedWidget *mainStack(S *s) { return s->mainStack; }
    static QWidget *hubPage(S *s) { return s->hubPage; }
    static QWidget *callPage(S *s) { return s->callPage; }
    static QWidget *stageView(S *s) { return s->stageView; }
    static QWidget *engineView(S *s) { return s->engineView; }
    static QWidget *callBar(S *s) { return s->callBar; }
    static QLabel *status(S *s) { return s->hubStatusLabel; }
    static QTimer *countdown(S *s) { return s->countdownTimer; }
    static QTimer *hideTimer(S *s) { return s->controlsHideTimer; }
    static QList<KTVideoHubTileView *> tiles(S *s) { return s->hubTiles; }
    static QLineEdit *codeField(S *s) { return s->joinCodeField; }
    static QPushButton *joinButton(S *s) { return s->joinButton; }
    static QLabel *joinError(S *s) { return s->joinErrorLabel; }
    static QWidget *linkReady(S *s) { return s->linkReadyPanel; }
    // Gives the call bar's buttons short names, so that the width tests can go through them in a
    // list and compare names instead of pointers. The map is built anew on each call and holds
    // plain pointers. QMap::value() with a name that isn't listed gives null, so a mistyped name
    // ends in a null dereference at the caller, not in a failed check.
    static QMap<QString, KTVideoCircleButton *> bar(S *s)
    {
        return {{"share", s->shareButton}, {"camera", s->cameraButton}, {"hangup", s->hangUpButton},
                {"mute", s->muteButton},   {"add", s->addPeopleButton},  {"chat", s->chatButton},
                {"record", s->recordButton}, {"more", s->moreButton},    {"grid", s->layoutButton},
                {"full", s->fullScreenButton}};
    }
    static bool inCall(S *s) { return s->inCall; }
    static void setInCall(S *s, bool on) { s->setInCallControls(on); }
    // Runs both layout steps by hand, in this order. A test that has just called resize() on the
    // bar can then check positions at once. Qt holds back the resize event of a widget that isn't
    // visible, so waiting for that event would tie the result to whether the call page happens to
    // be showing.
    static void layoutBar(S *s)
    {
        s->layoutToolbar();
        s->layoutCallBar();
    }
    static bool micMuted(S *s) { return s->micMuted; }
    static void setMicMuted(S *s, bool muted) { s->setMicMuted(muted); }
    static bool cameraOff(S *s) { return s->cameraOff; }
    // Returned by reference, so tests see the screen's current map without a copy. Read it with
    // value() or contains(): operator[] on a key that isn't there would add an empty tile, and
    // later checks such as isEmpty() after a call would then fail because of the test itself.
    static QHash<QString, QVariantMap> &tileProps(S *s) { return s->tileProps; }
    static QWidget *meetingBanner(S *s) { return s->meetingBanner; }
    static QLabel *meetingBannerLabel(S *s) { return s->meetingBannerLabel; }
    static QWidget *phoneBanner(S *s) { return s->phoneBanner; }
    static QWidget *recordingBadge(S *s) { return s->recordingBadge; }
    static QString title(S *s) { return s->title; }
    static void armWarning(S *s) { s->armMeetingEndWarning(); }
    static QMessageBox *closingDialog(S *s) { return s->closingDialog; }
    // Hands a chat payload straight to the screen, with no network and no conversation behind it.
    // The badge appears for a payload whose conversation id equals the one given to setChatUuid(),
    // so a test has to call that first.
    static void chatMessage(S *s, const QVariant &payload) { s->handleNewChatMessageForBadge(payload); }
    static void setChatUuid(S *s, const QString &uuid) { s->videoChatUuid = uuid; }
    static QWidget *chatBadge(S *s) { return s->chatBadge; }
    static bool chatBadgeWanted(S *s) { return s->chatBadgeWanted; }
    static void roomInfoForChat(S *s, const QString &room, const QString &own, const QVariantList &people)
    {
        s->roomInfoForChat(room, own, people);
    }
    static bool controlsHidden(S *s) { return s->controlsHidden; }
    static bool cursorHidden(S *s) { return s->cursorHidden; }
    static void setControlsHidden(S *s, bool h) { s->setControlsHidden(h); }
    static QWidget *controlBanner(S *s) { return s->controlBanner; }
    static QLabel *controlBannerLabel(S *s) { return s->controlBannerLabel; }
    static QPushButton *controlPause(S *s) { return s->controlPauseButton; }
    static QPushButton *controlStop(S *s) { return s->controlStopButton; }
    // A reference to the live map again. An entry in it means that the peer's screen tile
    // currently carries a control offer. The tests check with contains() that a window share gets
    // no entry and that stopping a share removes the entry.
    static QHash<QString, QVariantMap> &controlOffers(S *s) { return s->controlOffers; }
    static QString controlledPeer(S *s) { return s->controlledPeerId; }
    // The time-out is a static of the controller class, so it holds for every screen in the
    // process and outlasts the test that changed it. Whoever lowers it has to put the old value
    // back, as controlRequestTimesOut() does in its scope guard. Otherwise later control requests
    // in this run would give up early.
    static void setControlAnswerTimeout(int ms) { S::controlAnswerTimeoutMs = ms; }
    static bool speakerLayout(S *s) { return s->speakerLayout; }
    static void setSpeakerLayout(S *s, bool on) { s->speakerLayout = on; }
    static KTCallRecorder *recorder(S *s) { return s->recorder; }
    // Writable on purpose: leavingEmptiesThePickedPeople() assigns through this reference to put
    // people in without working the hub's widgets.
    static QStringList &pickedHandles(S *s) { return s->hubSelectedHandles; }
};
using A = KTVideoViewControllerTestAccess;

namespace {

// The open message boxes, newest last.
QList<QMessageBox *> openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // The visibility test matters because a box that was closed can stay among the
        // application's top-level widgets until it is deleted. Without it the many checks for
        // exactly one open box, or for none, would count questions that have already been
        // answered.
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

// Reads the label that QMessageBox makes inside itself for the informative text, so the tests
// compare what the user sees. A box that was given no details has no such label, and the function
// then returns an empty string instead of following a null pointer.
QString informativeText(QMessageBox *box)
{
    auto *label = box->findChild<QLabel *>("qt_msgbox_informativelabel");
    return label ? label->text() : QString();
}

// Counts how often a window was made the active one.
class Activations : public QObject
{
public:
    // Counting starts here, so activations before this object was made don't count; tests
    // therefore create it after the window has settled. Qt drops an event filter when the filter
    // object is destroyed, so an instance on the stack needs no removal. It doesn't own the
    // window.
    explicit Activations(QWidget *window)
    {
        window->installEventFilter(this);
    }
    int count = 0;

protected:
    // Returning false lets the event travel on to the window, so watching the window doesn't
    // change how it behaves. Returning true would swallow the activation that the test wants to
    // observe.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate)
            ++count;
        return false;
    }
};

// Draws the widget into an image of its own size, one pixel for each logical unit, so tests can
// use widget coordinates directly. The fill is needed because a new QImage has undefined contents.
// DrawChildren without the window background flag leaves unpainted places transparent, which is
// how roundButtonStates() can read alpha 0 at a corner of the button.
QImage render(QWidget *w)
{
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

// The tests share one manager and one screen and run in the order they are declared, as Qt Test
// calls private slots. buildingStartsNoEngine() makes the screen that the later ones use, and
// stageFollowsRealCall() loads the engine page with the hook that later tests read. Running a
// single function by name therefore needs those before it. Each test has to leave the call, the
// peers and the screen's size as the next one expects.
class tst_VideoScreen : public QObject
{
    Q_OBJECT
    LogCapture logs;
    VideoStandIn standIn;
    KTVideoCallManager *manager = nullptr;
    KTVideoCallManager::Private *d = nullptr;
    // Null until buildingStartsNoEngine() creates it, and null again after
    // destroyingKeepsTheEngineView(). cleanupTestCase() deletes it too, which does nothing on null
    // and covers a run in which that last test wasn't reached.
    KTVideoViewController *screen = nullptr;

    // The result of the cast is used without a null test, so this may be called only where
    // engineView() yields a web engine view. The first test looks at the manager's enginePage
    // field instead, because it has to show that no engine exists yet.
    QWebEnginePage *enginePage() { return qobject_cast<QWebEngineView *>(manager->engineView())->page(); }

    // The stage's tile props as the engine page holds them.
    QVariantMap pageTile(const QString &key)
    {
        // The key has to reach the script as a quoted JavaScript string. It is serialized as a
        // list of one and the brackets are cut off: ["peer-a"] loses its first character through
        // mid(1) and its last through chopped(1), leaving "peer-a" with its quotes. A tile the
        // page doesn't hold gives '{}', hence an empty map, so isEmpty() on the result means that
        // the tile is gone.
        return KTJson::parse(evaluate(enginePage(),
                                      QString("(function(){const t=__frame.tiles.get(%1);return t?JSON.stringify(t.props):'{}';})()")
                                          .arg(QString::fromUtf8(compactJson(QVariantList{key})).mid(1).chopped(1)))
                                 .toString()
                                 .toUtf8())
            .toMap();
    }
    // Pretends the manager is in a scheduled room closing `secondsAhead` from now (nothing sent).
    void fakeScheduledRoom(qint64 secondsAhead, bool organizer)
    {
        // Writes the manager's fields without emitting a signal, so the screen knows nothing of
        // the room yet: the callers go on with setInCall() or armWarning(). The closing time is in
        // UTC with milliseconds, counted from the moment of this call, so closingWarning() can
        // rely on spans of a second or two.
        d->inRoom = true;
        d->organizer = organizer;
        d->roomInfo = {{"closesAt", QDateTime::currentDateTimeUtc().addSecs(secondsAhead).toString(Qt::ISODateWithMs)},
                       {"title", "Planning"},
                       {"display", "ABCD-2345"}};
    }
    void forgetFakeRoom()
    {
        // The organizer flag goes as well as the room. Left set, it would give the next test an
        // organizer's menu and recording rights. cleanup() calls this after every test function
        // and every data row.
        d->inRoom = false;
        d->organizer = false;
        d->roomInfo.clear();
    }
    void shoot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("KT_VIDEO_SHOTS");
        // Returns before the wait below, so an ordinary run, with no folder set, doesn't pay a
        // second and a half for each picture.
        if (folder.isEmpty())
            return;
        QTest::qWait(1500); // let the page paint its frames: the picture is the point here
        // The whole X screen, as a user sees it (the stage is the web engine's own surface).
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name + ".png");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The log capture comes first, so that it also holds what the manager prints while it
        // starts. The local server has to be running before its host names can go into the
        // environment, and they are set before the manager is first asked for, so that nothing is
        // sent elsewhere. The STUN setting points at this machine for the same reason.
        logs.install();
        QVERIFY2(standIn.start({"realtime", "video", "chat"}), qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        KTSettings::setValue("KTVideoStunServer", "stun:127.0.0.1:9");
        manager = KTVideoCallManager::instance();
        d = KTVideoCallManagerTestAccess::d(manager);
    }
    void cleanupTestCase()
    {
        // The order counts: the screen uses the manager, and the manager talks to the local
        // server, so they go in that order, with the server last. The closing wait runs the event
        // loop once more, so that work still queued by the shutdown is carried out while the test
        // object exists.
        delete screen;
        manager->shutdown();
        standIn.stop();
        QTest::qWait(200);
    }
    void cleanup()
    {
        // Runs after a failed check too, so a question left open can't be counted by the next
        // test. Closing a box counts as an answer, namely its last button (see dialogAnswers), so
        // a callback may still run here, when the test that opened the box has already returned.
        // openBoxes() hands back a list of its own, so closing boxes while going through it is no
        // problem.
        for (QMessageBox *box : openBoxes())
            box->close();
        forgetFakeRoom();
    }

    // ---- Building ----

    void buildingStartsNoEngine()
    {
        // Made without a parent and kept in the member for all later tests. The checks up to the
        // first click describe the state a user meets when opening the page: hub in front, first
        // tile chosen, and neither the countdown nor the hide timer running.
        screen = new KTVideoViewController;
        screen->resize(900, 600);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen));
        // Neither building nor showing the hub loads the web engine.
        QVERIFY(!d->enginePage);
        QVERIFY(!A::engineView(screen));
        QCOMPARE(A::mainStack(screen)->currentWidget(), A::hubPage(screen));
        QVERIFY(A::tiles(screen).at(0)->isSelected());
        QVERIFY(!A::tiles(screen).at(1)->isSelected());
        QVERIFY(A::linkReady(screen)->isHidden());
        QVERIFY(!A::countdown(screen)->isActive());
        QVERIFY(!A::hideTimer(screen)->isActive());
        QCOMPARE(A::status(screen)->text(), QString("Not connected"));
        QCOMPARE(screen->surfaceTitle(), QString("Video"));
        QCOMPARE(screen->minimumSurfaceSize(), QSize(320, 480));
        // The code field's empty text is refused on the status line; nothing is joined.
        A::tiles(screen).at(1)->click();
        QCOMPARE(A::tiles(screen).at(1)->isSelected(), true);
        A::joinButton(screen)->click();
        QCOMPARE(A::status(screen)->text(), QString("Enter the meeting code (XXXX-XXXX)."));
        QVERIFY(!manager->isJoining());
        // The refusal stays next to the field (in the error colour) until the field changes,
        // and Return in the field joins as the button does.
        QVERIFY(!A::joinError(screen)->isHidden());
        QCOMPARE(A::joinError(screen)->text(), QString("Enter the meeting code (XXXX-XXXX)."));
        QCOMPARE(A::joinError(screen)->palette().color(QPalette::WindowText), KTPhoneKit::redColor());
        // Setting a text is a change of the field, and that has to take the old refusal away even
        // if the new text is no better. The new text is judged when Return is pressed, and the
        // message then quotes it exactly as typed.
        A::codeField(screen)->setText("--- ?");
        QVERIFY(A::joinError(screen)->isHidden());
        QTest::keyClick(A::codeField(screen), Qt::Key_Return);
        QCOMPARE(A::joinError(screen)->text(),
                 QString::fromUtf8("“--- ?” isn't a meeting code. Enter it as XXXX-XXXX or paste the meeting link."));
        // The message now contains what the user typed, so the label must not read it as markup.
        // With Qt's automatic format, a typed tag would be interpreted instead of shown.
        QCOMPARE(A::joinError(screen)->textFormat(), Qt::PlainText);
        QVERIFY(!A::joinError(screen)->isHidden());
        QVERIFY(!manager->isJoining());
        // Lower case is accepted as a code. The button becomes the default one while the field
        // holds something that reads as a code and loses that role when the field is cleared.
        A::codeField(screen)->setText("abcd-2345");
        QVERIFY(A::joinButton(screen)->isDefault());
        A::codeField(screen)->clear();
        QVERIFY(!A::joinButton(screen)->isDefault());
        // Checked again at the end because several refused attempts to join lie between: none of
        // them may load the engine as a side effect.
        QVERIFY(!d->enginePage);
    }

    // ---- Join results ----

    void joinFailures_data()
    {
        // The columns room, message, code and opensAt are the arguments of the manager's
        // didJoinRoom signal. The remaining three are what the screen should make of them: the
        // start of the status line, whether the countdown runs, and the text by the code field,
        // where empty means hidden.
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("opensAt");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("countdown");
        QTest::addColumn<QString>("joinError");
        // 3725 s is 1 h 2 min 5 s (3600 + 120 + 5). The expected text stops at "1:02:0" because
        // time goes by between building this table and showing the line: with up to five seconds
        // lost the display still reads 1:02:05 down to 1:02:00, and the prefix fits all of them.
        const QString later = QDateTime::currentDateTimeUtc().addSecs(3725).toString(Qt::ISODateWithMs);
        QTest::newRow("not open yet") << "sched-ABCD2345" << "" << "not-open-yet" << later
                                      << "Meeting ABCD-2345 opens in 1:02:0" << true << "";
        // A time that can't be parsed leaves nothing to count down to, so a general sentence is
        // shown and the timer stays off.
        QTest::newRow("not open, bad time") << "sched-ABCD2345" << "" << "not-open-yet" << "soon"
                                            << "This meeting isn't open yet — try again closer to the start." << false << "";
        // The same code for a room that isn't a scheduled meeting gets no waiting text: it is
        // reported as a failed call like other errors.
        QTest::newRow("not-open-yet outside a meeting") << "room-1" << "Room is closed" << "not-open-yet" << ""
                                                        << "Call failed: Room is closed" << false << "";
        // Of these rows this is the one that expects a text by the code field: a meeting, a
        // refusal, and no opening time to wait for. The others leave that label hidden.
        QTest::newRow("meeting refused") << "sched-ABCD2345" << "Meeting not found" << "" << ""
                                         << "Couldn't join: Meeting not found" << false
                                         << "Couldn't join: Meeting not found";
        // With no message from the server the status has just its fixed beginning as expectation.
        // Since the check uses startsWith(), this row doesn't pin down what, if anything, follows
        // it.
        QTest::newRow("code only") << "room-2" << "" << "room-full" << "" << "Call failed: " << false << "";
        QTest::newRow("markup stays text") << "room-3" << "<b>M</b><a href='x'>x</a>" << "failed" << ""
                                           << "Call failed: <b>M</b><a href='x'>x</a>" << false << "";
    }
    void joinFailures()
    {
        QFETCH(QString, room);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(QString, opensAt);
        QFETCH(QString, status);
        QFETCH(bool, countdown);
        QFETCH(QString, joinError);
        // Cleared first because QLineEdit reports no change when it is given the text it already
        // has. From the second row on the field would hold the same code, the refusal of the row
        // before would stay on show, and the check for a hidden label would fail.
        A::codeField(screen)->clear();
        A::codeField(screen)->setText("ABCD-2345");
        // Emitting the manager's signal from here runs the screen's handler directly, so the
        // checks below need no wait and no server. The arguments are the ones a failed join would
        // bring.
        Q_EMIT manager->didJoinRoom(room, message, code, opensAt);
        // A meeting code refused while the join page shows: the reason stays by the field.
        QCOMPARE(A::joinError(screen)->isHidden(), joinError.isEmpty());
        if (!joinError.isEmpty())
            QCOMPARE(A::joinError(screen)->text(), joinError);
        QCOMPARE(A::mainStack(screen)->currentWidget(), A::hubPage(screen));
        QVERIFY2(A::status(screen)->text().startsWith(status), qPrintable(A::status(screen)->text()));
        QCOMPARE(A::status(screen)->textFormat(), Qt::PlainText);
        QCOMPARE(A::countdown(screen)->isActive(), countdown);
        QVERIFY(!A::inCall(screen));
        // A later failure of another kind ends the waiting.
        Q_EMIT manager->scheduledRoomClosed("ABCD2345", "canceled");
        QVERIFY(!A::countdown(screen)->isActive());
        QCOMPARE(A::status(screen)->text(), QString("The meeting was canceled."));
    }

    // A call joined without a microphone or camera does not look like a normal one: the
    // buttons show what is missing (also after they are pressed), and the stage says it.
    void missingDevicesShown_data()
    {
        // The tips and banner texts are expected in pairs of device states. With both devices
        // there is no banner at all, which the empty string stands for.
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<QString>("muteTip");
        QTest::addColumn<QString>("cameraTip");
        QTest::addColumn<QString>("banner");
        QTest::newRow("both") << true << true << "Mute" << "Camera" << "";
        QTest::newRow("no microphone") << false << true << "No microphone available" << "Camera"
                                       << "Your microphone couldn't be opened — others won't hear you.";
        QTest::newRow("no camera") << true << false << "Mute" << "No camera available"
                                   << "No camera — others can hear you but not see you.";
        QTest::newRow("neither") << false << false << "No microphone available" << "No camera available"
                                 << "No microphone or camera — others can't hear or see you.";
    }
    void missingDevicesShown()
    {
        QFETCH(bool, audio);
        QFETCH(bool, camera);
        QFETCH(QString, muteTip);
        QFETCH(QString, cameraTip);
        QFETCH(QString, banner);
        // The banner outlives the row that showed it, so it is hidden first. Without this the row
        // with both devices could find the text of an earlier test and take it for its own.
        if (A::meetingBanner(screen))
            A::meetingBanner(screen)->hide();
        // These fields have to be set before the signal below, because the screen reads the
        // manager's state while it handles the join. An empty message, code and opening time make
        // the signal a successful join.
        d->localHasAudio = audio;
        d->cameraAvailable = camera;
        d->inRoom = true;
        Q_EMIT manager->didJoinRoom("room-devices", {}, {}, {});
        QVERIFY(A::inCall(screen));
        const auto bar = A::bar(screen);
        QCOMPARE(bar.value("mute")->toolTip(), muteTip);
        QCOMPARE(bar.value("mute")->symbolName(), audio ? QString("mic.fill") : QString("mic.slash.fill"));
        QCOMPARE(bar.value("camera")->toolTip(), cameraTip);
        QCOMPARE(bar.value("camera")->symbolName(), camera ? QString("video.fill") : QString("video.slash.fill"));
        // The banner may not exist at all if no notice was ever shown, and that counts as not
        // shown. Both halves are needed, since a hidden banner still exists.
        const bool bannerShown = A::meetingBanner(screen) && !A::meetingBanner(screen)->isHidden();
        QCOMPARE(bannerShown, !banner.isEmpty());
        if (bannerShown)
            QCOMPARE(A::meetingBannerLabel(screen)->text(), banner);
        // Pressing the buttons (or a phone call muting) keeps what is missing shown.
        bar.value("mute")->click();
        bar.value("camera")->click();
        // The click above has toggled the mute state, so it is set back to unmuted explicitly.
        // That is the case where a plain button would return to "Mute": without a microphone it
        // has to go on saying that none is available.
        A::setMicMuted(screen, false);
        QCOMPARE(bar.value("mute")->toolTip(), audio ? QString("Mute") : muteTip);
        // Checked just without a camera: with one, the click has switched it off, and the tip then
        // differs from the one the row starts with.
        if (!camera)
            QCOMPARE(bar.value("camera")->toolTip(), cameraTip);
        d->inRoom = false;
        Q_EMIT manager->didLeaveRoom();
        QVERIFY(!A::inCall(screen));
        // Once out of the call the tips are the neutral ones again, whatever was lacking before.
        // Otherwise the next call would begin with the last call's warning on its buttons.
        QCOMPARE(bar.value("mute")->toolTip(), QString("Mute"));
        QCOMPARE(bar.value("camera")->toolTip(), QString("Camera"));
        d->localHasAudio = false;
        d->cameraAvailable = false;
    }

    // ---- The call bar ----

    void barWidths_data()
    {
        // The rest is the bar's width less the reserve, and the optional buttons show while the
        // centred group fits in it. Five fixed buttons need 5 x 44 + 4 x 16 = 284 px, six need 344
        // and seven 404. At 511 the rest is 511 - 168 = 343, one short of six; at 512 it is 344
        // and Add People appears. At 680 the larger reserve applies: 680 - 276 = 404, exactly
        // enough for seven.
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("optional"); // shown among Add People, Message the Call, Grid View
        QTest::newRow("679: grid hidden, reserve 168") << 679 << QStringList{"add", "chat"};
        QTest::newRow("680: grid shown, reserve 276") << 680 << QStringList{"add", "chat", "grid"};
        QTest::newRow("rest 343") << 511 << QStringList{};
        QTest::newRow("rest 344") << 512 << QStringList{"add"};
        QTest::newRow("wide") << 1200 << QStringList{"add", "chat", "grid"};
    }
    void barWidths()
    {
        QFETCH(int, width);
        QFETCH(QStringList, optional);
        QWidget *bar = A::callBar(screen);
        // The controls are put in their in-call state before the layout runs, and the layout is
        // called by hand after the resize, so each row measures its own width and not a state left
        // by the row before.
        A::setInCall(screen, true);
        bar->resize(width, 64);
        A::layoutBar(screen);
        const auto buttons = A::bar(screen);
        QStringList shown;
        // The names are collected in the same order as in the data table, because QStringList
        // comparison is sensitive to order.
        for (const char *name : {"add", "chat", "grid"}) {
            if (!buttons.value(name)->isHidden())
                shown << name;
        }
        QCOMPARE(shown, optional);
        // Record Call is hidden for everybody until this build records; it takes no slot.
        QVERIFY(buttons.value("record")->isHidden());
        QVERIFY(!buttons.value("more")->isHidden());
        // The centred group: 44 px buttons 16 px apart; the pinned pair at the right end.
        QList<KTVideoCircleButton *> group;
        for (const char *name : {"share", "camera", "hangup", "mute", "add", "chat", "record", "more"}) {
            if (!buttons.value(name)->isHidden())
                group << buttons.value(name);
        }
        const int n = int(group.size());
        // The group is centred as a whole. At 680 px with seven buttons it is 404 px wide and
        // starts at (680 - 404) / 2 = 138. The 10 px from the top centre a 44 px button in the 64
        // px bar.
        QCOMPARE(group.first()->pos(), QPoint((width - (44 * n + 16 * (n - 1))) / 2, 10));
        // One step is a button and its gap, 44 + 16 = 60, so the distance from first to last also
        // shows that a hidden button leaves no hole in the row.
        QCOMPARE(group.last()->x() - group.first()->x(), 60 * (n - 1));
        // The pinned pair is measured from the right end: full screen starts 60 px before it,
        // which leaves a 16 px margin after its 44 px. Grid starts at 114 px, so 10 px lie between
        // the two. These places don't depend on how many buttons the centred group has.
        QCOMPARE(buttons.value("full")->pos(), QPoint(width - 60, 10));
        QCOMPARE(buttons.value("grid")->x(), width - 114);
        A::setInCall(screen, false);
    }

    void leavingFullScreenShowsControls()
    {
        bool full = true;
        // Replaces the question whether the window is in full screen, so the test needs no window
        // manager. The lambda refers to a local variable, so the query has to be emptied before
        // this function returns, as is done near its end.
        screen->fullScreenQuery = [&full] { return full; };
        A::setInCall(screen, true);
        A::setControlsHidden(screen, true);
        QVERIFY(A::callBar(screen)->isHidden());
        // QApplication::overrideCursor() gives null while no override is set, so this shows that
        // the pointer was hidden for the whole application. That is why leaving it behind would
        // matter: the pointer would be gone in every window.
        QVERIFY(QApplication::overrideCursor());
        full = false;
        // No window has really changed its state, so nothing tells the screen that full screen has
        // ended. The call stands for that moment and has to bring back the bar, the pointer and
        // the button's first tip in one go.
        screen->updateFullScreenButton();
        QVERIFY(!A::controlsHidden(screen));
        QVERIFY(!A::cursorHidden(screen));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!A::callBar(screen)->isHidden());
        QCOMPARE(A::bar(screen).value("full")->toolTip(), QString("Full Screen"));
        // The hidden controls come back for a question too.
        full = true;
        screen->updateFullScreenButton();
        QCOMPARE(A::bar(screen).value("full")->toolTip(), QString("Exit Full Screen"));
        A::setControlsHidden(screen, true);
        // The question is given no callback and isn't answered here; cleanup() closes it. What
        // counts is that the controls are back as soon as it opens, since a user without a pointer
        // couldn't answer it.
        screen->presentDialog("Q", "", {"OK"}, {}, false);
        QVERIFY(!A::controlsHidden(screen));
        QVERIFY(!QApplication::overrideCursor());
        screen->fullScreenQuery = {};
        A::setInCall(screen, false);
    }

    void controlsHideAndComeBackInFullScreen()
    {
        screen->fullScreenQuery = [] { return true; };
        A::setInCall(screen, true);
        QCursor::setPos(screen->mapToGlobal(QPoint(5, 5))); // over the stage, away from the bar
        QVERIFY(A::hideTimer(screen)->isActive());
        // 3 s without activity: the bar and the pointer go.
        QTRY_VERIFY_WITH_TIMEOUT(A::controlsHidden(screen), 6000);
        QVERIFY(A::callBar(screen)->isHidden());
        QVERIFY(QApplication::overrideCursor());
        // The pointer moves over the meeting: both come back and the count starts again.
        Q_EMIT manager->stageActivity();
        QVERIFY(!A::controlsHidden(screen));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(A::hideTimer(screen)->isActive());
        screen->fullScreenQuery = {};
        // Taking the query away changes nothing by itself. The refresh makes the screen look
        // again, find that it isn't in full screen, and stop the timer. A timer left running would
        // hide the controls of an ordinary window later.
        screen->updateFullScreenButton();
        QVERIFY(!A::hideTimer(screen)->isActive());
        A::setInCall(screen, false);
    }

    void leavingTheCallInFullScreen()
    {
        // In full screen with the controls hidden, a banner up and the chat open, the call ends:
        // the hub comes back with the pointer, no notice, and the chat view handed back.
        screen->fullScreenQuery = [] { return true; };
        d->inRoom = true;
        A::setInCall(screen, true);
        // A guarded pointer, so that it becomes null if the screen deletes the chat view instead
        // of handing it back. The view is borrowed: the provider creates it and it returns through
        // chatPanelReturned.
        QPointer<QWidget> view;
        screen->chatPanelProvider = [&view](const QVariantList &, const QString &, std::function<void()>) {
            view = new QLabel("chat");
            return view.data();
        };
        // The screen outlives this test: what writes into its locals ends with it, also on a failure.
        auto forget = qScopeGuard([this] {
            screen->chatPanelProvider = {};
            screen->fullScreenQuery = {};
        });
        // The connection below is tied to this object and ends with it. Without it the lambda
        // would stay connected to a screen that lives on, and would write into a local variable
        // that no longer exists when a later test closes a chat panel.
        QObject context;
        QWidget *returned = nullptr;
        connect(screen, &KTVideoViewController::chatPanelReturned, &context, [&returned](QWidget *w) { returned = w; });
        // With another person in the room the panel asks the provider for its view within this
        // call, which is why the check right after it needs no wait.
        A::roomInfoForChat(screen, "room-9", "ann", {QVariantMap{{"handle", "bob"}, {"name", "Bob"}}});
        QVERIFY(view);
        screen->showMeetingBanner("Asked Bob to share their screen…", false);
        A::setControlsHidden(screen, true);
        QVERIFY(QApplication::overrideCursor());
        // This single signal has to undo everything set up above: page, pointer, hidden controls,
        // banner and chat panel. A user who ends a call in full screen would otherwise sit on the
        // hub without a pointer.
        Q_EMIT manager->didLeaveRoom();
        QCOMPARE(A::mainStack(screen)->currentWidget(), A::hubPage(screen));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!A::controlsHidden(screen));
        QVERIFY(A::meetingBanner(screen)->isHidden());
        QCOMPARE(returned, view.data());
        QVERIFY(!A::callBar(screen)->isHidden());
        QCOMPARE(A::tiles(screen).at(0)->isSelected() || A::tiles(screen).at(1)->isSelected(), true);
        // The screen has given the view back, so it belongs to the test again and is deleted here.
        delete view;
    }

    // ---- Widgets ----

    void flowLayout_data()
    {
        // The items are 100 x 40 with gaps of 4. Three in a row need 3 x 100 + 2 x 4 = 308, so 307
        // sends the third to a new row at y = 44, and the height becomes 40 + 4 + 40 = 84. With
        // the second hidden, two items take 204 px and fit in 210. At 50 px each item still gets a
        // row: 3 x 40 + 2 x 4 = 128.
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("hidden");
        QTest::addColumn<QList<QPoint>>("places");
        QTest::addColumn<int>("height");
        QTest::newRow("308 fits three") << 308 << QList<int>{} << QList<QPoint>{{0, 0}, {104, 0}, {208, 0}} << 40;
        QTest::newRow("307 wraps the third") << 307 << QList<int>{} << QList<QPoint>{{0, 0}, {104, 0}, {0, 44}} << 84;
        QTest::newRow("hidden takes no place") << 210 << QList<int>{1} << QList<QPoint>{{0, 0}, {}, {104, 0}} << 40;
        QTest::newRow("narrower than an item") << 50 << QList<int>{} << QList<QPoint>{{0, 0}, {0, 44}, {0, 88}} << 128;
    }
    void flowLayout()
    {
        QFETCH(int, width);
        QFETCH(QList<int>, hidden);
        QFETCH(QList<QPoint>, places);
        QFETCH(int, height);
        KTVideoFlowWidget host(nullptr, 4, 4);
        QList<QWidget *> items;
        for (int i = 0; i < 3; ++i) {
            auto *w = new QWidget(&host);
            w->setFixedSize(100, 40);
            host.flowLayout()->addWidget(w);
            items << w;
        }
        for (int i : hidden)
            items.at(i)->hide();
        // The geometry is set on the layout itself, so the places can be checked without showing
        // the host. The height of 500 is more than any row of the table needs.
        host.flowLayout()->setGeometry(QRect(0, 0, width, 500));
        for (int i = 0; i < 3; ++i) {
            if (!hidden.contains(i))
                QCOMPARE(items.at(i)->pos(), places.at(i));
        }
        // The height is worked out from the width alone, so it has to agree with the rows that
        // setGeometry() has just made. If the two counted differently, a host would get too little
        // room for its last row.
        QCOMPARE(host.flowLayout()->heightForWidth(width), height);
        QCOMPARE(host.flowLayout()->minimumSize(), QSize(100, 40));
        // The cap acts on the host and not on its layout: the tall case of 128 is reported as 104,
        // while 40 and 84 stay as they are.
        host.setMaxFlowHeight(104);
        QCOMPARE(host.heightForWidth(width), qMin(height, 104));
        // Positions outside the list have to give null, at both ends: Qt's own layout code walks a
        // layout by raising the index until itemAt() returns null. Taking a position that doesn't
        // exist must not remove anything either, as the count after it shows.
        QCOMPARE(host.flowLayout()->itemAt(3), nullptr);
        QCOMPARE(host.flowLayout()->itemAt(-1), nullptr);
        QCOMPARE(host.flowLayout()->takeAt(3), nullptr);
        QCOMPARE(host.flowLayout()->count(), 3);
    }
    void emptyFlow()
    {
        KTVideoFlowWidget host(nullptr, 6, 4);
        // Without items there is no row, so no height and no gaps are counted. The minimum size
        // stays the invalid QSize that an empty maximum starts from, instead of a real size of
        // zero.
        QCOMPARE(host.flowLayout()->heightForWidth(300), 0);
        QCOMPARE(host.flowLayout()->minimumSize(), QSize(-1, -1));
        QCOMPARE(host.sizeHint().width(), 386);
    }

    void roundButtonStates()
    {
        KTVideoCircleButton button;
        button.setFillColor(QColor::fromRgbF(0.22f, 0.22f, 0.22f));
        button.setSymbolName("mic.fill");
        QVERIFY(!button.icon().isNull());
        QCOMPARE(button.size(), QSize(44, 44));
        QCOMPARE(button.focusPolicy(), Qt::NoFocus);
        // A point inside the disc, away from the symbol.
        const QPoint probe(8, 22);
        QCOMPARE(render(&button).pixelColor(probe).rgb(), QColor::fromRgbF(0.22f, 0.22f, 0.22f).rgb());
        QCOMPARE(render(&button).pixelColor(0, 0).alpha(), 0); // outside the disc
        button.setDown(true);
        // Pressed, the disc is painted in a lighter shade of its own fill colour, so the effect
        // follows whatever colour was set, such as the blue one while sharing.
        QCOMPARE(render(&button).pixelColor(probe).rgb(), QColor::fromRgbF(0.22f, 0.22f, 0.22f).lighter(130).rgb());
        button.setDown(false);
        button.setEnabled(false);
        // Disabled, the disc is painted at 40 % opacity: 0.4 x 255 = 102. The margin of 2 takes up
        // rounding in the premultiplied image.
        QVERIFY(qAbs(render(&button).pixelColor(probe).alpha() - 102) <= 2);
        // An unknown name has to clear the icon. If the old one stayed, a button could go on
        // showing a symbol that no longer matches its state.
        button.setSymbolName("no.such.symbol");
        QVERIFY(button.icon().isNull());
    }

    void hubTileFollowsAppearance()
    {
        KTVideoHubTileView tile("video.fill", "Start a call", "Ring people now", nullptr);
        QCOMPARE(tile.size(), QSize(184, 96));
        QCOMPARE(tile.accessibleName(), QString("Start a call"));
        // The mode is set on a shared object and so applies to the whole application. The tile
        // already exists when it changes, so the test shows that a living tile repaints in the new
        // colours. The light mode set last stays on for the tests after this one.
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        const QRgb dark = render(&tile).pixel(20, 80);
        KTAppearance::instance()->setMode(KTAppearance::Light);
        const QRgb light = render(&tile).pixel(20, 80);
        QVERIFY(dark != light);
        QCOMPARE(light, QApplication::palette().color(QPalette::Base).rgb());
    }

    // ---- Banners ----

    void bannerKeepsNewestText()
    {
        QElapsedTimer clock;
        clock.start();
        // The second argument makes a banner go away by itself. The test shows one text at 0 s and
        // another just after 2 s, so that the timer of the first runs out while the second is on
        // show.
        screen->showMeetingBanner("First", true);
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 2000, 3000);
        screen->showMeetingBanner("Second", true);
        // The first timer fires at 6 s and finds another text: the banner stays.
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 6600, 8000);
        QVERIFY(!A::meetingBanner(screen)->isHidden());
        QCOMPARE(A::meetingBannerLabel(screen)->text(), QString("Second"));
        QTRY_VERIFY_WITH_TIMEOUT(A::meetingBanner(screen)->isHidden(), 8000);
        // The second text appears after 2000 ms at the earliest. Six seconds less 5 % are 5700 ms,
        // which makes 7700 ms in all, and 7600 leaves a little for the clock. A banner that went
        // away sooner was hidden by the first text's timer.
        QVERIFY(clock.elapsed() >= 7600); // 6 s after "Second", less a coarse timer's 5 %
        // Markup from a peer is shown as it is.
        screen->showMeetingBanner("<b>M</b>", false);
        QCOMPARE(A::meetingBannerLabel(screen)->textFormat(), Qt::PlainText);
    }

    // ---- Questions ----

    void dialogAnswers_data()
    {
        // The answer is the index in the list of buttons passed to presentDialog(), not a place on
        // the screen. Return means the first entry here, and Escape and the window's close button
        // mean the last, so callers put the choice that changes least at the end. With a single
        // button both rules give index 0.
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("action"); // "return", "escape", "close", "click <i>"
        QTest::addColumn<int>("answer");
        QTest::newRow("return is the first") << QStringList{"Extend 30 Minutes", "Not Now"} << "return" << 0;
        QTest::newRow("escape is the last") << QStringList{"Allow", "Leave Call"} << "escape" << 1;
        QTest::newRow("close is the last") << QStringList{"Allow", "Leave Call"} << "close" << 1;
        QTest::newRow("click the second") << QStringList{"A", "B", "C"} << "click 1" << 1;
        QTest::newRow("single button") << QStringList{"OK"} << "escape" << 0;
    }
    void dialogAnswers()
    {
        QFETCH(QStringList, buttons);
        QFETCH(QString, action);
        QFETCH(int, answer);
        // A value that no answer can have, so the last check can't pass before the callback has
        // run.
        int got = -2;
        KTCallbackScope scope; // a box left open is closed by cleanup(), after this frame
        QMessageBox *box = screen->presentDialog("Question", "Details", buttons, scope([&got](int i) { got = i; }), false);
        // Keys sent to a window that isn't shown yet could be lost, so the test waits until the
        // box is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->windowTitle(), QString("Keltrano Voice"));
        QCOMPARE(box->buttons().size(), buttons.size());
        if (action == "return")
            QTest::keyClick(box, Qt::Key_Return);
        else if (action == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (action == "close")
            box->close();
        if (action.startsWith("click")) {
            // "click 1" is split at the space and the second part is the index, here of the button
            // "B". The button is then found by its label, because QMessageBox orders its buttons
            // by the platform's rules and not by the order in which they were added.
            const QString label = buttons.at(action.section(' ', 1).toInt());
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == label)
                    b->click();
            }
        }
        QTRY_COMPARE(got, answer);
    }

    // Asked for attention while the screen is hidden in its window (another pane in front): the
    // box has no parent, and the window the screen is in is raised and flagged first.
    void hiddenScreenRaisesItsWindow()
    {
        QWidget window;
        auto *panes = new QStackedWidget(&window);
        // The stacked widget takes ownership, so this second screen is deleted together with the
        // window at the end of the function. The scope guard below was declared after the window,
        // so it runs first and the manager has its old host widget back before this screen goes.
        auto *video = new KTVideoViewController;
        // That screen takes the call manager's host widget: the test's own gets it back.
        auto restore = qScopeGuard([this] { manager->setHostWidget(screen); });
        panes->addWidget(video);
        panes->addWidget(new QLabel("Another pane"));
        // Puts the other pane in front. The screen is then hidden although its window is visible,
        // which is the situation this test is about.
        panes->setCurrentIndex(1);
        panes->resize(640, 480);
        window.resize(640, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!video->isVisible());
        // A second window takes the activation away. If the first were still active, raising it
        // would bring no activation event and there would be nothing to count.
        QWidget elsewhere;
        elsewhere.resize(200, 100);
        elsewhere.show();
        elsewhere.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &elsewhere);
        // Created after the other window has become active, so the activation from showing the
        // window at the start isn't counted.
        Activations raised(&window);
        // The last argument asks for attention. That the box has no parent is checked next: with
        // the hidden screen as its parent it would be tied to a widget the user can't see.
        QMessageBox *box = video->presentDialog("Question", QString(), {"OK"}, {}, true);
        QVERIFY(!box->parentWidget());
        QTRY_VERIFY(raised.count > 0);
        // The box itself ends on top, to be answered.
        QTRY_COMPARE(QApplication::activeWindow(), box);
        box->close();
    }

    void peerNamesStayText()
    {
        // A peer chooses its own name, so it reaches this text from outside. The name used here
        // would turn into bold type and a link if a label took it for rich text.
        const QString name = "<b>M</b><a href=\"https://x.example\">x</a>";
        d->inRoom = true;
        A::setInCall(screen, true);
        Q_EMIT manager->recordingInProgressLateJoinBy(name);
        QTRY_COMPARE(openBoxes().size(), 1);
        QMessageBox *box = openBoxes().constFirst();
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(informativeText(box), name + " is recording this call. You can stay in the recorded call or leave.");
        // The question and its details are shown by two different labels inside the box, so the
        // format of the box alone doesn't cover the details, and it is there that the name
        // appears.
        auto *info = box->findChild<QLabel *>("qt_msgbox_informativelabel");
        QCOMPARE(info->textFormat(), Qt::PlainText);
        QVERIFY(!info->openExternalLinks());
        // The end of the call closes the question, so the test needs no click to put things back.
        Q_EMIT manager->didLeaveRoom();
        QTRY_VERIFY(openBoxes().isEmpty());
    }

    void lateJoinerHeldUntilStay_data()
    {
        QTest::addColumn<bool>("mutedBefore");
        QTest::addColumn<bool>("cameraOffBefore");
        QTest::addColumn<QString>("answer");
        QTest::newRow("stay gives both back") << false << false << "Stay";
        QTest::newRow("stay keeps a muted mic") << true << false << "Stay";
        QTest::newRow("escape leaves") << false << false << "escape";
    }
    void lateJoinerHeldUntilStay()
    {
        QFETCH(bool, mutedBefore);
        QFETCH(bool, cameraOffBefore);
        QFETCH(QString, answer);
        d->inRoom = true;
        A::setInCall(screen, true);
        QSignalSpy left(manager, &KTVideoCallManager::didLeaveRoom);
        // The state before the question is set through the button, as a user would do it, so that
        // the screen itself remembers it. Writing the manager's field would leave the two apart.
        if (mutedBefore)
            A::bar(screen).value("mute")->click();
        if (cameraOffBefore)
            A::bar(screen).value("camera")->click();
        Q_EMIT manager->recordingInProgressLateJoinBy("Ann");
        QTRY_COMPARE(openBoxes().size(), 1);
        // Nothing of this user is recorded before they agree.
        QVERIFY(A::micMuted(screen));
        QVERIFY(A::cameraOff(screen));
        QVERIFY(manager->isMicMuted());
        QVERIFY(!manager->isCameraOn());
        QMessageBox *box = openBoxes().constFirst();
        if (answer == "escape") {
            // Escape means the last button, here the one that leaves. The manager then emits
            // didLeaveRoom itself, so this row has nothing left to undo and returns early.
            QTest::keyClick(box, Qt::Key_Escape);
            QTRY_COMPARE(left.size(), 1);
            QCOMPARE(A::mainStack(screen)->currentWidget(), A::hubPage(screen));
            return;
        }
        // The platform decides which of the two buttons comes first, so the one labelled "Stay" is
        // looked up before it is clicked.
        box->buttons().at(0)->text() == "Stay" ? box->buttons().at(0)->click() : box->buttons().at(1)->click();
        // Agreeing restores what was there before, not simply "on": a microphone the user had
        // muted on their own stays muted. The restoring may take a moment, hence the check with a
        // wait.
        QTRY_COMPARE(A::micMuted(screen), mutedBefore);
        QCOMPARE(A::cameraOff(screen), cameraOffBefore);
        QCOMPARE(manager->isMicMuted(), mutedBefore);
        QVERIFY(A::recordingBadge(screen) && !A::recordingBadge(screen)->isHidden());
        QCOMPARE(left.size(), 0);
        Q_EMIT manager->didLeaveRoom();
        // The badge belongs to the call. If it stayed after leaving, the next call would claim to
        // be recorded from its first second.
        QVERIFY(A::recordingBadge(screen)->isHidden());
    }

    // ---- Peers' requests, recording and the own share ----

    void recordingQuestion_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("leaves");
        // Of the four ways to answer, just an explicit click on "Allow" stays in the call. The two
        // keys are listed separately because they take different routes: Escape is the box's
        // escape button and Return its default button.
        QTest::newRow("allow stays") << "Allow" << false;
        QTest::newRow("leave call leaves") << "Leave Call" << true;
        QTest::newRow("escape refuses and leaves") << "escape" << true;
        QTest::newRow("return refuses and leaves") << "return" << true;
    }
    void recordingQuestion()
    {
        QFETCH(QString, answer);
        QFETCH(bool, leaves);
        const QString name = "<b>M</b><a href=\"https://x.example\">x</a>";
        d->inRoom = true;
        A::setInCall(screen, true);
        // The signal emitted below doesn't carry who is asking, and no message was handled that
        // would have noted it, so the field is set by hand. Answering clears it, which the test
        // later uses as the sign that the answer went out.
        d->recordingRequester = "peer-org";
        QSignalSpy left(manager, &KTVideoCallManager::didLeaveRoom);
        logs.clear();
        Q_EMIT manager->recordingRequestedBy(name);
        QTRY_COMPARE(openBoxes().size(), 1);
        QMessageBox *box = openBoxes().constFirst();
        QCOMPARE(box->text(), name + " wants to record this call");
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->buttons().size(), 2);
        // The default shares nothing: Return, or a key typed as the box opens, records nobody.
        QCOMPARE(box->defaultButton()->text(), QString("Leave Call"));
        if (answer == "escape") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (answer == "return") {
            QTest::keyClick(box, Qt::Key_Return);
        } else {
            // Found by label, as the order of the buttons differs between platforms.
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == answer)
                    b->click();
            }
        }
        // The organizer's question is answered exactly once.
        QTRY_VERIFY(d->recordingRequester.isEmpty());
        QTRY_COMPARE(left.size(), leaves ? 1 : 0);
        // The wait gives a second departure time to show up. Without it the count would be read
        // right after the first and an answer handled twice would go unnoticed.
        QTest::qWait(50);
        QCOMPARE(left.size(), leaves ? 1 : 0);
        // Ends the call in the row that stayed. In the others the call is already over, and the
        // spy's count has been read by now.
        Q_EMIT manager->didLeaveRoom();
    }

    // A peer that repeats a request opens one question of each kind; another peer's gets its own.
    // The recording question goes to one organizer at a time.
    void repeatedRequestsAskOnce()
    {
        d->inRoom = true;
        A::setInCall(screen, true);
        // Both peers are entered in the manager because the recording messages below go through
        // the manager's own handling and don't begin at one of its signals.
        for (const char *id : {"peer-a", "peer-b"}) {
            KTVideoPeer peer;
            peer.id = id;
            peer.name = id;
            d->peers.insert(peer.id, peer);
        }
        auto forget = qScopeGuard([this] {
            d->peers.clear();
            d->recordingRequester.clear();
        });
        logs.clear();
        // Fifty rounds of three requests lead to three questions from the first peer. With the
        // share question of the second peer that makes four. The second peer's recording request
        // opens none, because the first peer's is still waiting for an answer.
        for (int i = 0; i < 50; ++i) {
            Q_EMIT manager->shareAskFromPeer("peer-a", "Ann");
            Q_EMIT manager->controlRequestFromPeer("peer-a", "Ann");
            d->handleControlMessage({{"t", "rec-req"}, {"by", "Ann"}}, "peer-a");
        }
        d->handleControlMessage({{"t", "rec-req"}, {"by", "Bob"}}, "peer-b");
        Q_EMIT manager->shareAskFromPeer("peer-b", "Bob");
        QTRY_COMPARE(openBoxes().size(), 4);
        QTest::qWait(100);
        QStringList texts;
        for (QMessageBox *box : openBoxes())
            texts << box->text();
        QCOMPARE(texts.filter("Ann asks you to share your screen").size(), 1);
        QCOMPARE(texts.filter("Ann wants to record this call").size(), 1);
        // Matched by a pattern because the wording depends on the machine: "Allow Ann to control
        // your screen?" where control is possible, and "Ann wants to control your screen" where
        // there is no X11 display. Both contain the part that is looked for.
        QCOMPARE(texts.filter(QRegularExpression("Ann.* control your screen")).size(), 1);
        QCOMPARE(texts.filter("Bob asks you to share your screen").size(), 1);
        QCOMPARE(d->recordingRequester, QString("peer-a"));
        // Of the 50 share requests the first opens the question and the other 49 leave this line
        // in the log.
        QCOMPARE(logs.matching("[KTVideoVC] Repeated request dropped while its question is open: share:peer-a").size(), 49);
        QVERIFY(!logs.matching("Recording request from peer-b dropped").isEmpty());
        // Once answered, the next request asks again.
        for (QMessageBox *box : openBoxes()) {
            if (box->text() == "Bob asks you to share your screen")
                box->buttons().at(1)->click();
        }
        QTRY_COMPARE(openBoxes().size(), 3);
        Q_EMIT manager->shareAskFromPeer("peer-b", "Bob");
        QTRY_COMPARE(openBoxes().size(), 4);
        Q_EMIT manager->didLeaveRoom();
        QTRY_VERIFY(openBoxes().isEmpty());
    }

    void recordingAloneAndRefused()
    {
        fakeScheduledRoom(3600, true);
        A::setInCall(screen, true);
        KTVideoCircleButton *record = A::bar(screen).value("record");
        // Alone in the call: nobody to ask, recording starts at once and the call says so.
        record->click();
        QTRY_COMPARE(record->toolTip(), QString("Stop Recording"));
        QVERIFY(manager->isRecordingActive());
        QVERIFY(A::recordingBadge(screen) && !A::recordingBadge(screen)->isHidden());
        record->click();
        QTRY_COMPARE(record->toolTip(), QString("Record Call"));
        QVERIFY(!manager->isRecordingActive());
        // A peer refuses: nothing records and the organizer is told who.
        Q_EMIT manager->recordingConsentDeniedBy("Ann <i>B</i>");
        QTRY_COMPARE(openBoxes().size(), 1);
        QCOMPARE(openBoxes().constFirst()->text(), QString("Ann <i>B</i> declined recording"));
        QCOMPARE(record->toolTip(), QString("Record Call"));
        QVERIFY(!manager->isRecordingActive());
        Q_EMIT manager->didLeaveRoom();
    }

    // A recording hears the meeting unless the user is on a phone call at that moment; a phone
    // call that outlasts its meeting leaves the next recording its sound. What the page's mix
    // was told since it last started: "start", "mute", "unmute".
    void recordingSoundAndPhoneCalls_data()
    {
        QTest::addColumn<bool>("meetingEndsFirst");
        QTest::newRow("recording starts during the phone call") << false;
        QTest::newRow("meeting ends during the phone call") << true;
    }
    void recordingSoundAndPhoneCalls()
    {
        QFETCH(bool, meetingEndsFirst);
        KTVideoCircleButton *record = A::bar(screen).value("record");
        // Returns a bool instead of checking by itself: Qt Test's macros leave a function with a
        // plain return, which doesn't compile in a lambda that gives back a value. The room is set
        // up on every call, because leave() forgets it.
        auto startRecording = [&] {
            fakeScheduledRoom(3600, true);
            A::setInCall(screen, true);
            // Alone in the call: nobody to ask.
            record->click();
            return QTest::qWaitFor([&] { return record->toolTip() == "Stop Recording"; }, 15000);
        };
        // Waits until the recorder has finished writing the old recording. A new one started while
        // it is still stopping would mix the two up, and the test would read the wrong calls.
        auto leave = [&] {
            Q_EMIT manager->didLeaveRoom();
            forgetFakeRoom();
            return QTest::qWaitFor([&] { return !A::recorder(screen)->isStopping(); }, 15000);
        };
        // Also when a check fails: the next row starts with no recording running.
        auto tidy = qScopeGuard([&] {
            if (A::recorder(screen) && A::recorder(screen)->isRecording())
                record->click();
            Q_EMIT manager->didLeaveRoom();
            forgetFakeRoom();
        });
        QVERIFY(d->enginePage);
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
        // An earlier recording may still be finishing its bundle.
        QTRY_VERIFY_WITH_TIMEOUT(!A::recorder(screen) || !A::recorder(screen)->isStopping(), 15000);
        // Puts a note in front of two functions of the page and then calls the real ones, so the
        // recording works as usual. The outer test on __recLog wraps them once for each loaded
        // page: in the second row they would otherwise be wrapped twice, and one call would be
        // noted as "start start". The list itself is emptied every time.
        evaluate(enginePage(), R"JS(
            (function () {
              if (!window.__recLog) {
                const start = ktEngine.startRecording, mute = ktEngine.setRecordingAudioMuted;
                ktEngine.startRecording = function (...a) { __recLog.push('start'); return start(...a); };
                ktEngine.setRecordingAudioMuted = function (m) { __recLog.push(m ? 'mute' : 'unmute'); return mute(m); };
              }
              window.__recLog = [];
            })();
            true)JS");
        // Read after whatever the program sent the page before.
        auto mix = [this] { return evaluate(enginePage(), "__recLog.join(' ')").toString(); };

        if (!meetingEndsFirst) {
            // On the phone when the recording starts: it starts silent, and hears the meeting
            // again when the phone call ends.
            fakeScheduledRoom(3600, true);
            A::setInCall(screen, true);
            screen->stepAsideForPhoneCall();
            QVERIFY(startRecording());
            // The order matters as well as the content: the mix has to exist before it can be
            // muted, so "start" comes first and the mute follows it.
            QCOMPARE(mix(), QString("start mute"));
            screen->endPhoneCallStepAside();
            QCOMPARE(mix(), QString("start mute unmute"));
            record->click();
            QVERIFY(leave());
            return;
        }
        QVERIFY(startRecording());
        screen->stepAsideForPhoneCall();
        QCOMPARE(mix(), QString("start mute"));
        // The meeting ends first, then the phone call; the next meeting's recording hears it.
        QVERIFY(leave());
        // The phone call ends when no meeting is left, so there is nothing to un-mute. The log is
        // then emptied, so what the page was told up to here doesn't count for the next recording.
        screen->endPhoneCallStepAside();
        evaluate(enginePage(), "__recLog = []; true");
        QVERIFY(startRecording());
        // Just "start", with no mute after it: the next recording begins with sound because the
        // phone call is over. A flag left from the earlier step-aside would show up here as "start
        // mute".
        QCOMPARE(mix(), QString("start"));
        record->click();
        QVERIFY(leave());
    }

    void controlQuestionDeniesByDefault()
    {
        // Remote control needs an X server with XTEST: the test's own, for this test only.
        // -noreset: each availability check opens and closes a connection, and a server that
        // resets when its last client leaves refuses the next check for a moment.
        KTTestXvfb xvfb;
        QVERIFY(xvfb.startServer(QSize(640, 480), {"-noreset"}));
        // The old value is kept and put back by the guard, which then stops the server. The order
        // inside the guard means that the variable doesn't name a server that has already gone.
        // The server object is declared before the guard and so is still alive when the guard
        // runs.
        const QByteArray oldDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", xvfb.display().toLatin1());
        auto restore = qScopeGuard([&] {
            qputenv("DISPLAY", oldDisplay);
            xvfb.stop();
        });
        d->inRoom = true;
        A::setInCall(screen, true);
        logs.clear();
        Q_EMIT manager->controlRequestFromPeer("peer-a", "<b>Ann</b>");
        QTRY_COMPARE(openBoxes().size(), 1);
        QMessageBox *box = openBoxes().constFirst();
        QCOMPARE(box->text(), QString("Allow <b>Ann</b> to control your screen?"));
        QCOMPARE(box->defaultButton()->text(), QString("Deny"));
        // A key typed on the shared screen as the box opens grants nothing.
        QTest::keyClick(box, Qt::Key_Return);
        // There is no real peer behind this id, so the manager's log line is what shows the
        // answer. It also names the reason that would be sent.
        QTRY_VERIFY(!logs.matching("[KTVideoCallManager] Refusing control to peer-a (declined)").isEmpty());
        QTRY_VERIFY(openBoxes().isEmpty());

        // Two ask; once one is allowed, the other's open question is answered no.
        logs.clear();
        Q_EMIT manager->controlRequestFromPeer("peer-a", "Ann");
        Q_EMIT manager->controlRequestFromPeer("peer-b", "Bob");
        QTRY_COMPARE(openBoxes().size(), 2);
        for (QMessageBox *b : openBoxes()) {
            // Whichever side the platform puts "Allow" on, the button is found by its text.
            // Allowing one peer has to settle the other question as well, since one person at a
            // time can control the screen.
            if (b->text().contains("Ann"))
                b->buttons().at(0)->text() == "Allow" ? b->buttons().at(0)->click() : b->buttons().at(1)->click();
        }
        QTRY_VERIFY(!logs.matching("[KTVideoCallManager] Refusing control to peer-b (declined)").isEmpty());
        // The allowed peer must not appear among the refusals. Without this check, an answer that
        // turned both down would pass the line before.
        QVERIFY(logs.matching("Refusing control to peer-a (declined)").isEmpty());
        QTRY_VERIFY(openBoxes().isEmpty());
        Q_EMIT manager->didLeaveRoom();
    }

    void controlQuestionWithoutX11()
    {
        const QByteArray oldDisplay = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        auto restore = qScopeGuard([&] {
            // An unset variable is left unset and not written back as an empty one, since the two
            // differ for programs that look at whether it exists.
            if (!oldDisplay.isEmpty())
                qputenv("DISPLAY", oldDisplay);
        });
        d->inRoom = true;
        A::setInCall(screen, true);
        logs.clear();
        Q_EMIT manager->controlRequestFromPeer("peer-a", "Ann");
        QTRY_COMPARE(openBoxes().size(), 1);
        QMessageBox *box = openBoxes().constFirst();
        QCOMPARE(box->text(), QString("Ann wants to control your screen"));
        QVERIFY(informativeText(box).startsWith("No X11 display is available for remote control."));
        QCOMPARE(box->buttons().size(), 1);
        QVERIFY(!logs.matching("[KTVideoCallManager] Refusing control to peer-a (no-accessibility)").isEmpty());
        // Asked again while the notice is open: no second notice, the window is left alone, and
        // every request is refused at once (the asker would otherwise wait for an answer).
        QTRY_COMPARE(QApplication::activeWindow(), box);
        Activations raised(screen);
        for (int i = 0; i < 3; ++i)
            Q_EMIT manager->controlRequestFromPeer("peer-a", "Ann");
        QTest::qWait(100);
        QCOMPARE(openBoxes().size(), 1);
        QCOMPARE(raised.count, 0);
        QCOMPARE(QApplication::activeWindow(), box);
        // One refusal for the first request and one for each of the three repeats, four in all,
        // although a single notice was shown.
        QCOMPARE(logs.matching("[KTVideoCallManager] Refusing control to peer-a (no-accessibility)").size(), 4);
        Q_EMIT manager->didLeaveRoom();
    }

    // The hub's three pages in a narrow pane (the screen beside another is 320 px at the least):
    // every control and text lies inside the screen and off the others, each label shows its
    // whole text (wrapped where it wraps), and each tile's title fits it.
    void hubFitsANarrowPane_data()
    {
        QTest::addColumn<int>("width");
        for (const int width : {320, 360, 470, 900})
            QTest::newRow(qPrintable(QString::number(width))) << width;
    }
    void hubFitsANarrowPane()
    {
        QFETCH(int, width);
        // The width is the subject and 640 px of height is fixed. The later wait for the width is
        // there because a window system may apply the new size with a delay.
        screen->resize(width, 640);
        QCOMPARE(A::mainStack(screen)->currentWidget(), A::hubPage(screen));
        QTRY_COMPARE(screen->width(), width);
        for (int page = 0; page < 3; ++page) {
            A::tiles(screen).at(page)->click();
            // Changing the page lays it out again through posted events. Without handling them
            // here the places measured below could still be those from before the click.
            QCoreApplication::processEvents();
            const QString at = QStringLiteral("page %1 at %2: ").arg(page).arg(width);
            QList<QWidget *> shown;
            // Collects the widgets that show text or take input. Plain containers are left out,
            // because they lie under their contents and would count as overlapping. Widgets
            // without width take up no place and can't cover another.
            for (QWidget *w : A::hubPage(screen)->findChildren<QWidget *>()) {
                if (!w->isVisible() || w->width() == 0
                    || !(qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                         || qobject_cast<QComboBox *>(w)))
                    continue;
                // Parts of a control (a line edit's button) go with it.
                if (w->parentWidget() && (qobject_cast<QLineEdit *>(w->parentWidget()) || qobject_cast<QComboBox *>(w->parentWidget())))
                    continue;
                shown << w;
            }
            // Without a lower limit the loops below would pass on an empty list, for instance if
            // the filter above no longer matched the widgets the page uses.
            QVERIFY(shown.size() >= 4);
            for (QWidget *w : std::as_const(shown)) {
                const QRect r(w->mapTo(screen, QPoint(0, 0)), w->size());
                // QRect::right() is the last column inside the rectangle, left + width - 1, so in
                // a 320 px screen 319 is the largest value allowed and "less than the width" is
                // the exact limit.
                QVERIFY2(r.left() >= 0 && r.right() < width, qPrintable(at + w->metaObject()->className() + " " + w->objectName()
                                                                        + QStringLiteral(" at %1..%2").arg(r.left()).arg(r.right())));
                for (QWidget *other : std::as_const(shown)) {
                    const QRect o(other->mapTo(screen, QPoint(0, 0)), other->size());
                    // A widget naturally lies on its own ancestors, so those pairs are exempt, as
                    // is a widget compared with itself. For the rest, a single shared pixel counts
                    // as an overlap.
                    QVERIFY2(other == w || w->isAncestorOf(other) || other->isAncestorOf(w) || !r.intersects(o),
                             qPrintable(at + w->metaObject()->className() + " over " + other->metaObject()->className()));
                }
                auto *label = qobject_cast<QLabel *>(w);
                // Rich text is skipped because the font metrics below would measure the tags along
                // with the words and give a size that has nothing to do with what is shown.
                if (!label || label->text().isEmpty() || label->textFormat() == Qt::RichText)
                    continue;
                // The box for measuring has the label's width and far more height than needed, so
                // the result is the height the wrapped text really takes. A label that doesn't
                // wrap is measured in one line, and a text too long for it then shows up in the
                // width.
                const QRect needed = QFontMetrics(label->font()).boundingRect(
                    QRect(0, 0, label->width(), 10000), label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
                QVERIFY2(needed.width() <= label->width() && needed.height() <= label->height(),
                         qPrintable(at + label->text()));
            }
            // The tiles' titles are measured with the tile's own title font and title area,
            // separately from the labels above. The accessible name serves as the text because it
            // equals the title, as hubTileFollowsAppearance() shows for "Start a call".
            for (KTVideoHubTileView *tile : A::tiles(screen)) {
                const QRect needed = QFontMetrics(KTVideoHubTileView::titleFont(tile->font()))
                                         .boundingRect(QRect(QPoint(0, 0), tile->titleRect().size()),
                                                       tile->wrapsTitle() ? Qt::TextWordWrap : 0, tile->accessibleName());
                QVERIFY2(needed.width() <= tile->titleRect().width() && needed.height() <= tile->titleRect().height(),
                         qPrintable(at + tile->accessibleName()));
            }
        }
        // The later tests expect the first page and the usual size, so both are put back after
        // every width.
        A::tiles(screen).at(0)->click();
        screen->resize(900, 600);
    }

    // The stage's notices in a narrow pane (a meeting beside another screen): each stays on the
    // stage, its text wraps inside it and is shown whole, and the control banner's buttons stay
    // clear of its text.
    void noticesWrapOnANarrowStage_data()
    {
        QTest::addColumn<int>("width");
        for (const int width : {320, 360, 470, 900})
            QTest::newRow(qPrintable(QString::number(width))) << width;
    }
    void noticesWrapOnANarrowStage()
    {
        QFETCH(int, width);
        screen->resize(width, 600);
        // Lacking both devices gives the longest of the three device notices used here, which
        // makes the first of three banners that this test has on the stage at the same time.
        d->localHasAudio = false;
        d->cameraAvailable = false;
        d->inRoom = true;
        Q_EMIT manager->didJoinRoom("room-narrow", {}, {}, {});
        QVERIFY(A::inCall(screen));
        QTRY_COMPARE(screen->width(), width);
        // The stage follows the window's width through its layouts, perhaps one event pass later.
        // The banners are placed within the stage, so the test waits for it before bringing them
        // up.
        QTRY_COMPARE(A::stageView(screen)->width(), width);
        screen->stepAsideForPhoneCall();
        // The id is set before the signal, so that the Stop button at the end of the test finds
        // somebody to take control away from. The name is long on purpose, since the banner's text
        // has to wrap at 320 px.
        d->controlledByPeerId = "peer-a";
        Q_EMIT manager->beingControlledBy("peer-a", "Annabelle Whitfield-Okonkwo", false);
        // One entry for each banner, so the three go through the same checks. The first field is
        // there for the failure messages, which would otherwise not say which banner was meant.
        struct Notice
        {
            const char *what;
            QWidget *banner;
            QLabel *label;
            QString text;
        };
        // Built after the three notices were brought up, since the pointers are read at this
        // moment and a banner that doesn't exist yet would be entered as null.
        const QList<Notice> notices{
            {"meeting", A::meetingBanner(screen), A::meetingBannerLabel(screen),
             "No microphone or camera — others can't hear or see you."},
            {"phone", A::phoneBanner(screen), A::phoneBanner(screen)->findChild<QLabel *>(),
             "📞 On a phone call — your video is paused"},
            {"control", A::controlBanner(screen), A::controlBannerLabel(screen),
             "Annabelle Whitfield-Okonkwo is controlling your screen"}};
        for (const Notice &n : notices) {
            QVERIFY2(n.banner && n.banner->isVisible(), n.what);
            const QRect banner = n.banner->geometry();
            QVERIFY2(banner.left() >= 0 && banner.right() < width, qPrintable(QStringLiteral("%1 leaves the stage").arg(n.what)));
            QCOMPARE(n.label->text(), n.text);
            QVERIFY(n.label->wordWrap());
            QVERIFY(n.banner->rect().contains(n.label->geometry()));
            // The whole text, wrapped at the label's width, fits the label.
            const QRect needed = QFontMetrics(n.label->font())
                                     .boundingRect(QRect(0, 0, n.label->width(), 10000), Qt::TextWordWrap, n.text);
            QVERIFY2(needed.width() <= n.label->width() && needed.height() <= n.label->height(),
                     qPrintable(QStringLiteral("%1: %2x%3 in %4x%5")
                                    .arg(n.what)
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(n.label->width())
                                    .arg(n.label->height())));
        }
        for (QWidget *button : {static_cast<QWidget *>(A::controlPause(screen)), static_cast<QWidget *>(A::controlStop(screen))}) {
            QVERIFY(A::controlBanner(screen)->rect().contains(button->geometry()));
            QVERIFY(!button->geometry().intersects(A::controlBannerLabel(screen)->geometry()));
        }
        // Undone one by one: Stop ends the control, the step-aside is taken back while the call
        // still runs, and the call ends last. Ending the call first would leave the phone call to
        // be closed without a meeting, which is another test's subject.
        A::controlStop(screen)->click();
        screen->endPhoneCallStepAside();
        d->inRoom = false;
        Q_EMIT manager->didLeaveRoom();
        d->localHasAudio = true;
        d->cameraAvailable = true;
        screen->resize(900, 600);
    }

    void controlBannerPauseAndStop()
    {
        d->inRoom = true;
        A::setInCall(screen, true);
        // The signal alone would bring up the banner. The field is needed too, because Pause and
        // Stop act on the manager, and the test reads from it that nobody is in control any more
        // after Stop.
        d->controlledByPeerId = "peer-a";
        Q_EMIT manager->beingControlledBy("peer-a", "Ann", false);
        QVERIFY(A::controlBanner(screen) && !A::controlBanner(screen)->isHidden());
        QCOMPARE(A::controlBannerLabel(screen)->text(), QString("Ann is controlling your screen"));
        QVERIFY(A::controlPause(screen)->isEnabled());
        QVERIFY(A::controlStop(screen)->isEnabled());
        // The same button pauses and resumes. Its label, the banner's text and the manager's state
        // have to change together, since a banner that says "paused" while input still arrives
        // would mislead the user.
        A::controlPause(screen)->click();
        QVERIFY(manager->isRemoteControlPaused());
        QVERIFY(A::controlBannerLabel(screen)->text().startsWith("Control paused"));
        QCOMPARE(A::controlPause(screen)->text(), QString("Resume"));
        A::controlPause(screen)->click();
        QVERIFY(!manager->isRemoteControlPaused());
        QCOMPARE(A::controlPause(screen)->text(), QString("Pause"));
        A::controlStop(screen)->click();
        QVERIFY(manager->controlledByPeerId().isEmpty());
        QVERIFY(A::controlBanner(screen)->isHidden());
        Q_EMIT manager->didLeaveRoom();
    }

    // ---- A peer's shared screen and control of it ----

    // Fake peers in the manager (no media): Ann shares a whole display, Bob a window.
    void addSharingPeers()
    {
        // The caller has to clear the peers and end the call itself, which the tests do with a
        // scope guard right after this call. Bob's entry isn't marked as controllable, and that
        // alone decides later that his tile carries no offer.
        d->inRoom = true;
        A::setInCall(screen, true);
        KTVideoPeer ann;
        ann.id = "peer-a";
        ann.name = "Ann";
        ann.sharingScreen = true;
        ann.controllable = true;
        KTVideoPeer bob;
        bob.id = "peer-b";
        bob.name = "Bob";
        bob.sharingScreen = true;
        d->peers.insert(ann.id, ann);
        d->peers.insert(bob.id, bob);
    }
    QVariantMap offerOf(const QString &peer)
    {
        // Screen tiles have the peer's id with "#screen" added as their key, so a person's camera
        // and screen are two tiles. Without a tile, or with an offer that is null, the result is
        // an empty map.
        return A::tileProps(screen).value(peer + "#screen").value("requestControl").toMap();
    }

    void peerScreenTiles()
    {
        addSharingPeers();
        auto forget = qScopeGuard([this] {
            d->peers.clear();
            Q_EMIT manager->didLeaveRoom();
        });
        logs.clear();
        Q_EMIT manager->peerScreenShareStarted("peer-a", "Ann", false);
        QCOMPARE(A::tileProps(screen).value("peer-a#screen").value("name").toString(), QString("Ann's screen"));
        QCOMPARE(A::tileProps(screen).value("peer-a#screen").value("videoActive").toBool(), true);
        // Compared as a whole map, so an additional entry in the offer would fail here as well.
        // The log line checked after it gives the reason for the decision.
        QCOMPARE(offerOf("peer-a"), QVariantMap({{"title", "⌨ Request Control"}, {"enabled", true}}));
        QVERIFY(!logs.matching("[KTVideoVC] Screen tile for peer-a: controllable YES — Request Control shown").isEmpty());
        // A window share: a tile without an offer.
        Q_EMIT manager->peerScreenShareStarted("peer-b", "Bob", true);
        QCOMPARE(A::tileProps(screen).value("peer-b#screen").value("name").toString(), QString("Bob's screen"));
        // The entry has to be there and be null. Properties are merged into what a tile already
        // has, so leaving the entry out would keep an older offer on the tile, whereas an explicit
        // null takes it away.
        QVERIFY(A::tileProps(screen).value("peer-b#screen").contains("requestControl"));
        QVERIFY(A::tileProps(screen).value("peer-b#screen").value("requestControl").isNull());
        QVERIFY(!A::controlOffers(screen).contains("peer-b"));
        // Nameless sharer.
        Q_EMIT manager->peerScreenShareStarted("peer-x", QString(), true);
        QCOMPARE(A::tileProps(screen).value("peer-x#screen").value("name").toString(), QString("Shared screen"));
        // Stopping removes the tile and the offer.
        Q_EMIT manager->peerScreenShareStopped("peer-a");
        QVERIFY(!A::tileProps(screen).contains("peer-a#screen"));
        QVERIFY(!A::controlOffers(screen).contains("peer-a"));
    }

    void tileActionsOnlyFromScreenTiles_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("asks");
        // The key decides whose screen is meant and whether it is a screen at all. The suffix is
        // compared with its exact case, a camera tile has no such suffix, and an action with
        // another name does nothing even on the right tile.
        QTest::newRow("screen tile") << "peer-a#screen" << "requestControl" << true;
        QTest::newRow("camera tile") << "peer-a" << "requestControl" << false;
        QTest::newRow("other case") << "peer-a#Screen" << "requestControl" << false;
        QTest::newRow("other action") << "peer-a#screen" << "pin" << false;
    }
    void tileActionsOnlyFromScreenTiles()
    {
        QFETCH(QString, key);
        QFETCH(QString, action);
        QFETCH(bool, asks);
        addSharingPeers();
        auto forget = qScopeGuard([this] {
            d->peers.clear();
            Q_EMIT manager->didLeaveRoom();
        });
        Q_EMIT manager->peerScreenShareStarted("peer-a", "Ann", true);
        logs.clear();
        // The page sends such an action when a tile's button is pressed. The key is text from the
        // page, so the screen has to check it before a request goes to a peer.
        Q_EMIT manager->tileActionRequested(key, action);
        QCOMPARE(!logs.matching("[KTVideoCallManager] Requesting control of peer-a").isEmpty(), asks);
        QCOMPARE(offerOf("peer-a").value("title").toString(), asks ? QString("Requesting…") : QString("⌨ Request Control"));
        // While the request is waiting the offer stays visible but disabled, so a second press
        // can't send another. In the rows that ask nobody it stays enabled.
        QCOMPARE(offerOf("peer-a").value("enabled").toBool(), !asks);
    }

    void controlRefusals_data()
    {
        // The reason is a short code that the other side sends. Known ones have a sentence of
        // their own. An unknown or empty one falls back to a general sentence, so text chosen by a
        // peer isn't shown in its place.
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        QTest::newRow("declined") << "declined" << "They chose not to give you control.";
        QTest::newRow("no accessibility") << "no-accessibility"
                                          << "Their computer hasn't allowed Keltrano Voice to control it yet (on a Mac: "
                                             "System Settings ▸ Privacy & Security ▸ Accessibility; on Linux it needs an "
                                             "X11 session). Ask again once they have.";
        QTest::newRow("not full display") << "not-full-display"
                                          << "What they're sharing can't be controlled. Ask them to share their whole "
                                             "screen or a single window again.";
        QTest::newRow("busy") << "busy" << "Someone else is already controlling their screen.";
        QTest::newRow("other") << "<b>odd</b>" << "They didn't grant control of their screen.";
        QTest::newRow("none") << "" << "They didn't grant control of their screen.";
    }
    void controlRefusals()
    {
        QFETCH(QString, reason);
        QFETCH(QString, text);
        addSharingPeers();
        auto forget = qScopeGuard([this] {
            d->peers.clear();
            Q_EMIT manager->didLeaveRoom();
        });
        Q_EMIT manager->peerScreenShareStarted("peer-a", "Ann", true);
        Q_EMIT manager->tileActionRequested("peer-a#screen", "requestControl");
        // The signal says just that the answer was no. The reason is taken from this field, so it
        // has to be set before the signal is emitted.
        d->lastControlDenial = reason;
        Q_EMIT manager->controlResponseFromPeer("peer-a", false, 0);
        QTRY_COMPARE(openBoxes().size(), 1);
        QCOMPARE(openBoxes().constFirst()->text(), QString("Control request declined"));
        QCOMPARE(informativeText(openBoxes().constFirst()), text);
        // After a refusal the offer is enabled for another try, and nobody is recorded as being
        // controlled.
        QCOMPARE(offerOf("peer-a").value("title").toString(), QString("⌨ Request Control"));
        QVERIFY(A::controlledPeer(screen).isEmpty());
    }

    void controlRequestTimesOut()
    {
        addSharingPeers();
        // Short enough to wait for in a test. The guard restores the usual value even after a
        // failed check, because the setting is shared by the whole class.
        A::setControlAnswerTimeout(400);
        auto forget = qScopeGuard([this] {
            A::setControlAnswerTimeout(30000);
            d->peers.clear();
            Q_EMIT manager->didLeaveRoom();
        });
        Q_EMIT manager->peerScreenShareStarted("peer-a", "Ann", true);
        // Silence: the offer comes back with a notice.
        Q_EMIT manager->tileActionRequested("peer-a#screen", "requestControl");
        QCOMPARE(offerOf("peer-a").value("enabled").toBool(), false);
        QTRY_COMPARE(offerOf("peer-a").value("title").toString(), QString("⌨ Request Control"));
        QVERIFY(A::meetingBanner(screen)->isVisible() || !A::meetingBanner(screen)->isHidden());
        QCOMPARE(A::meetingBannerLabel(screen)->text(),
                 QString("No answer to your control request — they may not have seen it"));
        QVERIFY(!logs.matching("[KTVideoVC] Control request to peer-a — no answer after 30 s").isEmpty());
        // A grant after the time-out still gives control.
        Q_EMIT manager->controlResponseFromPeer("peer-a", true, 1.5);
        // The time-out ends the waiting on this side and not the request itself: somebody who
        // takes longer to answer can still say yes, and the tile then offers to stop.
        QCOMPARE(A::controlledPeer(screen), QString("peer-a"));
        QCOMPARE(offerOf("peer-a").value("title").toString(), QString("✕ Stop Controlling"));
        // Control switches to the speaker layout, where the shared screen gets the most room. The
        // button's tip names the way back, which is why it reads "Grid View" now.
        QVERIFY(A::speakerLayout(screen));
        QCOMPARE(A::bar(screen).value("grid")->toolTip(), QString("Grid View"));
        // An answer disarms the time-out: no second notice.
        screen->showMeetingBanner("marker", false);
        QTest::qWait(700);
        QCOMPARE(A::meetingBannerLabel(screen)->text(), QString("marker"));
        // Pressing the offer while in control stops it, and nobody new is asked.
        logs.clear();
        // The same action means two things, depending on who is in control. While this peer is
        // being controlled it ends that, and the empty log shows that no new request went out.
        Q_EMIT manager->tileActionRequested("peer-a#screen", "requestControl");
        QVERIFY(A::controlledPeer(screen).isEmpty());
        QCOMPARE(offerOf("peer-a").value("title").toString(), QString("⌨ Request Control"));
        QVERIFY(logs.matching("Requesting control of").isEmpty());
        // The sharer revokes: told, and the offer is back.
        Q_EMIT manager->controlResponseFromPeer("peer-a", true, 1.5);
        Q_EMIT manager->controlOfPeerEnded("peer-a", "revoked");
        QVERIFY(A::controlledPeer(screen).isEmpty());
        QCOMPARE(offerOf("peer-a").value("title").toString(), QString("⌨ Request Control"));
        QCOMPARE(A::meetingBannerLabel(screen)->text(), QString("Screen control ended by the other person"));
        // The sharer stops sharing while asked: no tile, no offer, no late notice.
        Q_EMIT manager->tileActionRequested("peer-a#screen", "requestControl");
        Q_EMIT manager->peerScreenShareStopped("peer-a");
        screen->showMeetingBanner("marker", false);
        QTest::qWait(700);
        QCOMPARE(A::meetingBannerLabel(screen)->text(), QString("marker"));
        QVERIFY(!A::controlOffers(screen).contains("peer-a"));
    }

    void shareAskAnswers_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("already");
        QTest::addColumn<QString>("text");
        // "Already sharing" arrives as accepted with a second flag, so that flag has to be looked
        // at first. Judged by the first flag alone, the last row would give the text about
        // choosing.
        QTest::newRow("choosing") << true << false << "<b>Ann</b> is choosing what to share…";
        QTest::newRow("declined") << false << false << "<b>Ann</b> declined to share their screen";
        QTest::newRow("already") << true << true << "<b>Ann</b> is already sharing their screen";
    }
    void shareAskAnswers()
    {
        QFETCH(bool, accepted);
        QFETCH(bool, already);
        QFETCH(QString, text);
        d->inRoom = true;
        A::setInCall(screen, true);
        Q_EMIT manager->shareAskAnsweredByPeer("peer-a", "<b>Ann</b>", accepted, already);
        QCOMPARE(A::meetingBannerLabel(screen)->text(), text);
        QCOMPARE(A::meetingBannerLabel(screen)->textFormat(), Qt::PlainText);
        Q_EMIT manager->didLeaveRoom();
    }

    // The in-call menu by bar width and role: what the bar hides comes first, then control of
    // shared screens, muting, asking to share, transfer, and the background last.
    void inCallMenu_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("organizer");
        QTest::addColumn<QStringList>("entries");
        // These two lines stand in every row, because they depend on the peers and not on the
        // width. A menu entry marked [off] is one the test found disabled.
        const QStringList tail{"Request Control of Ann's Screen", "Bob's share can't be controlled from here [off]"};
        QTest::newRow("wide, organizer")
            << 1000 << true
            << (tail + QStringList{"Mute", "Ask Cy to Share Screen", "-", "Transfer Video to Another Device", "-", "Background"});
        QTest::newRow("wide, guest")
            << 1000 << false << (tail + QStringList{"Ask Cy to Share Screen", "-", "Transfer Video to Another Device", "-", "Background"});
        // At 600 px the reserve leaves 600 - 168 = 432, enough for the 404 px of Add People and
        // Chat, but the width is below 680, so Grid View moves into the menu. At 500 px the rest
        // is 332, less than the 344 that Add People needs, so both move there as well.
        QTest::newRow("medium, organizer")
            << 600 << true
            << (QStringList{"Record…", "Grid View"} + tail
                + QStringList{"Mute", "Ask Cy to Share Screen", "-", "Transfer Video to Another Device", "-", "Background"});
        QTest::newRow("narrow, organizer")
            << 500 << true
            << (QStringList{"Add People…", "Chat", "Record…", "Grid View"} + tail
                + QStringList{"Mute", "Ask Cy to Share Screen", "-", "Transfer Video to Another Device", "-", "Background"});
        QTest::newRow("narrow, guest")
            << 500 << false
            << (QStringList{"Add People…", "Chat", "Grid View"} + tail
                + QStringList{"Ask Cy to Share Screen", "-", "Transfer Video to Another Device", "-", "Background"});
    }
    void inCallMenu()
    {
        QFETCH(int, width);
        QFETCH(bool, organizer);
        QFETCH(QStringList, entries);
        addSharingPeers();
        // A third peer who shares nothing. Ann and Bob already share, so Cy is the one person left
        // to ask, and the entry can name him directly instead of opening a submenu.
        KTVideoPeer cy;
        cy.id = "peer-c";
        cy.name = "Cy";
        d->peers.insert(cy.id, cy);
        // Set before the menu is opened, because its entries are chosen at that moment. The role
        // decides about recording and muting.
        d->organizer = organizer;
        auto forget = qScopeGuard([this] {
            d->peers.clear();
            Q_EMIT manager->didLeaveRoom();
        });
        Q_EMIT manager->peerScreenShareStarted("peer-a", "Ann", true);
        A::callBar(screen)->resize(width, 64);
        A::layoutBar(screen);
        A::bar(screen).value("more")->click();
        QMenu *menu = nullptr;
        // Direct children are searched because submenus are menus too, and one of them could be
        // found first otherwise. The pointer is assigned inside the condition, so each new try
        // looks for the menu again.
        QTRY_VERIFY((menu = screen->findChild<QMenu *>(QString(), Qt::FindDirectChildrenOnly)) && menu->isVisible());
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << (a->isSeparator() ? "-" : a->text() + (a->isEnabled() ? "" : " [off]"));
        QCOMPARE(texts, entries);
        // The control entry asks Ann.
        logs.clear();
        for (QAction *a : menu->actions()) {
            if (a->text() == "Request Control of Ann's Screen")
                a->trigger();
        }
        QVERIFY(!logs.matching("[KTVideoCallManager] Requesting control of peer-a").isEmpty());
        menu->close();
    }

    // The own share: the Share button turns blue with what stopping it does, and the stage gets a
    // preview tile named for what is shared.
    void ownShareTileAndButton()
    {
        // A source of slides that accepts the callback but delivers no picture. It lives on the
        // stack of this test, so the share has to be stopped before the function ends, or the
        // manager would keep a pointer to an object that is gone.
        struct Slides : KTFrameShareProvider
        {
            void start(std::function<void(const QImage &)>) override {}
            void stop() override {}
        } slides;
        d->inRoom = true;
        A::setInCall(screen, true);
        KTVideoCircleButton *share = A::bar(screen).value("share");
        QString error;
        // This goes through the manager's real start, so the screen learns of it by the manager's
        // own notification and not from a signal the test emits.
        QVERIFY2(manager->startFrameShareWithProvider(&slides, &error), qPrintable(error));
        QCOMPARE(share->toolTip(), QString("Stop Sharing Slides"));
        QCOMPARE(share->fillColor(), QColor::fromRgbF(0.04f, 0.52f, 1.0f, 1.0f));
        QCOMPARE(A::tileProps(screen).value("__local__#screen").value("name").toString(), QString("Your slides"));
        QCOMPARE(A::tileProps(screen).value("__local__#screen").value("paused").toBool(), false);
        // A share that has just begun isn't paused, and it carries no still picture for the paused
        // state.
        QCOMPARE(A::tileProps(screen).value("__local__#screen").value("pausedImage").toString(), QString());
        manager->stopFrameShare("test");
        // Stopping has to take back the tile, the button's tip and its colour together. The
        // colours are the same two that the chat button uses for open and closed.
        QVERIFY(!A::tileProps(screen).contains("__local__#screen"));
        QCOMPARE(share->toolTip(), QString("Share Screen"));
        QCOMPARE(share->fillColor(), QColor::fromRgbF(0.22f, 0.22f, 0.22f, 1.0f));
        Q_EMIT manager->didLeaveRoom();
    }

    // Leaving a call empties the people picked for it on the hub.
    void leavingEmptiesThePickedPeople()
    {
        A::pickedHandles(screen) = QStringList{"bob", "cy"};
        d->inRoom = true;
        A::setInCall(screen, true);
        Q_EMIT manager->didLeaveRoom();
        QVERIFY(A::pickedHandles(screen).isEmpty());
    }

    void shareAskStartsAShareOnlyWhenConfirmed_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("share screen") << "Share Screen";
        QTest::newRow("not now") << "Not Now";
    }
    void shareAskStartsAShareOnlyWhenConfirmed()
    {
        QFETCH(QString, answer);
        d->inRoom = true;
        A::setInCall(screen, true);
        KTVideoCircleButton *share = A::bar(screen).value("share");
        // Checked beforehand because the button is disabled later while the engine asks for the
        // screen. A button that was disabled from the start would make that check worthless.
        QVERIFY(share->isEnabled());
        QSignalSpy changed(manager, &KTVideoCallManager::screenShareChanged);
        Q_EMIT manager->shareAskFromPeer("peer-a", "Ann");
        QTRY_COMPARE(openBoxes().size(), 1);
        QMessageBox *box = openBoxes().constFirst();
        QCOMPARE(box->text(), QString("Ann asks you to share your screen"));
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == answer)
                b->click();
        }
        if (answer == "Not Now") {
            // A share that was started by mistake would take a moment to show. The pause gives it
            // that time before the test concludes that nothing happened.
            QTest::qWait(300);
            QVERIFY(changed.isEmpty());
            QVERIFY(share->isEnabled());
            Q_EMIT manager->didLeaveRoom();
            return;
        }
        // The share starts: the button waits while the engine asks for the screen, and nothing
        // is shared before the user confirms in the picker.
        QVERIFY(!share->isEnabled());
        // The long limit covers an engine page that has to load first. The picker is the program's
        // own dialog, so its Cancel button can be pressed like any other.
        QTRY_VERIFY_WITH_TIMEOUT(d->screenCapturer->pickerDialog() && d->screenCapturer->pickerDialog()->isVisible(),
                                 30000);
        QVERIFY(changed.isEmpty());
        QVERIFY(!manager->isScreenShareActive());
        auto *buttons = d->screenCapturer->pickerDialog()->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        buttons->button(QDialogButtonBox::Cancel)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 30000);
        // Cancelling is reported in the same way as any end of a share, with false and a text. The
        // button is released after that: if the report didn't come, it would stay disabled for the
        // rest of the call.
        QCOMPARE(changed.constFirst().at(0).toBool(), false);
        QCOMPARE(changed.constFirst().at(1).toString(), QString("Screen sharing was cancelled."));
        QTRY_VERIFY(share->isEnabled());
        if (manager->isScreenShareActive()) {
            QCOMPARE(share->toolTip(), QString("Stop Sharing"));
            share->click();
            QTRY_VERIFY(!manager->isScreenShareActive());
        }
        QCOMPARE(share->toolTip(), QString("Share Screen"));
        Q_EMIT manager->didLeaveRoom();
    }

    void organizerMenuMutesAndAsksToShare()
    {
        fakeScheduledRoom(3600, true);
        A::setInCall(screen, true);
        KTVideoPeer ann;
        ann.id = "peer-a";
        ann.name = "Ann";
        KTVideoPeer bob;
        bob.id = "peer-b";
        bob.name = "Bob";
        // Somebody who is already muted is still listed, marked and disabled, so the organizer
        // sees the state and can't send a request without effect.
        bob.micOn = false;
        d->peers.insert(ann.id, ann);
        d->peers.insert(bob.id, bob);
        auto forget = qScopeGuard([this] { d->peers.clear(); });
        logs.clear();
        A::bar(screen).value("more")->click();
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = screen->findChild<QMenu *>(QString(), Qt::FindDirectChildrenOnly)) && menu->isVisible());
        // Gives null if no entry has exactly this text, so the callers check the result before
        // they use it where the entry is in doubt.
        auto entry = [](QMenu *in, const QString &text) -> QAction * {
            for (QAction *a : in->actions()) {
                if (a->text() == text)
                    return a;
            }
            return nullptr;
        };
        QAction *mute = entry(menu, "Mute");
        QVERIFY(mute && mute->menu());
        QStringList texts;
        for (QAction *a : mute->menu()->actions())
            texts << (a->isSeparator() ? "-" : a->text() + (a->isEnabled() ? "" : " [off]"));
        QCOMPARE(texts, QStringList({"Ann", "Bob (muted) [off]", "-", "Mute Everyone Else"}));
        QAction *ask = entry(menu, "Ask to Share Screen");
        QVERIFY(ask && ask->menu());
        // With two people who could share, the entry becomes a submenu with one line for each. The
        // case with a single person follows below.
        QCOMPARE(ask->menu()->actions().size(), 2);
        entry(mute->menu(), "Ann")->trigger();
        QVERIFY(!logs.matching("[KTVideoCallManager] Organizer muting peer-a").isEmpty());
        menu->close();
        // With one other person left to ask, the entry names them.
        d->peers.remove(ann.id);
        A::bar(screen).value("more")->click();
        QTRY_VERIFY((menu = screen->findChild<QMenu *>(QString(), Qt::FindDirectChildrenOnly)) && menu->isVisible());
        QAction *askBob = entry(menu, "Ask Bob to Share Screen");
        QVERIFY(askBob);
        askBob->trigger();
        QCOMPARE(A::meetingBannerLabel(screen)->text(), QString("Asked Bob to share their screen…"));
        QVERIFY(!entry(menu, "Mute")->menu()->actions().contains(nullptr));
        QCOMPARE(entry(menu, "Mute")->menu()->actions().size(), 1); // no "Mute Everyone Else" for one
        menu->close();
        Q_EMIT manager->didLeaveRoom();
    }

    void callEndClosesQuestionsUnanswered()
    {
        d->inRoom = true;
        A::setInCall(screen, true);
        QSignalSpy left(manager, &KTVideoCallManager::didLeaveRoom);
        Q_EMIT manager->recordingInProgressLateJoinBy("Ann");
        QTRY_COMPARE(openBoxes().size(), 1);
        // The call ends while the question is open: it closes, and its "Leave Call" does not
        // leave whatever call comes next.
        Q_EMIT manager->didLeaveRoom();
        QTRY_VERIFY(openBoxes().isEmpty());
        // An answer given by the closing box would reach the manager a little later. After this
        // pause the spy has to hold one entry, the one emitted above.
        QTest::qWait(50);
        QCOMPARE(left.size(), 1); // only the test's own emission
    }

    void closingWarning_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<bool>("organizer");
        QTest::addColumn<QString>("shows"); // "" nothing; "dialog"; "banner"
        QTest::addColumn<QString>("text");
        // The warning is due 300 s before the end, so with 302 s left it comes after about two
        // seconds. The pattern allows 5 or 6 because the remaining time lies right around five
        // minutes and a fraction of a second decides how it is rounded. The text column is used as
        // a regular expression for this row's sake.
        QTest::newRow("302 s: after 1-2 s") << 302 << true << "dialog" << "This meeting ends in [56] minutes";
        QTest::newRow("120 s: at once") << 120 << true << "dialog" << "This meeting ends in 2 minutes";
        // So close to the end no warning is given at all. The row shows that being late doesn't
        // lead to a message about zero minutes.
        QTest::newRow("19 s: nothing") << 19 << true << "" << "";
        QTest::newRow("participant: banner") << 120 << false << "banner" << "about 2 min left";
    }
    void closingWarning()
    {
        QFETCH(int, secondsLeft);
        QFETCH(bool, organizer);
        QFETCH(QString, shows);
        QFETCH(QString, text);
        QElapsedTimer clock;
        clock.start();
        fakeScheduledRoom(secondsLeft, organizer);
        A::setInCall(screen, true);
        if (A::meetingBanner(screen))
            A::meetingBanner(screen)->hide();
        // The warning is armed by hand because no join took place that would have done it. The
        // room's closing time and the role have to be in place by now, since both are read from
        // here on.
        A::armWarning(screen);
        if (shows == "dialog") {
            // Five minutes before the end: 302 s ahead waits a second or two, 120 s shows at once
            // (on the event loop's next pass, whatever the machine's load).
            if (secondsLeft <= 300) {
                QCoreApplication::processEvents();
                QVERIFY(A::closingDialog(screen));
            }
            QTRY_VERIFY_WITH_TIMEOUT(A::closingDialog(screen), 20000);
            QVERIFY2(QRegularExpression("^" + text + "$").match(A::closingDialog(screen)->text()).hasMatch(),
                     qPrintable(A::closingDialog(screen)->text()));
            // Measured from before the room was set up. It shows that the warning really waited,
            // and the limit is well below the two seconds expected, to allow for rounding and for
            // time spent in between.
            if (secondsLeft > 300)
                QVERIFY(clock.elapsed() >= 900);
            QCOMPARE(A::closingDialog(screen)->buttons().size(), 2);
            // The call ends: the warning goes with it.
            Q_EMIT manager->didLeaveRoom();
            // The pointer to the dialog has to become null along with the box, since it is what
            // keeps a second warning from being mistaken for the first.
            QTRY_VERIFY(!A::closingDialog(screen));
            QTRY_VERIFY(openBoxes().isEmpty());
        } else if (shows == "banner") {
            QTRY_VERIFY_WITH_TIMEOUT(A::meetingBanner(screen) && !A::meetingBanner(screen)->isHidden(), 20000);
            QVERIFY(A::meetingBannerLabel(screen)->text().startsWith("⏱ This meeting ends at "));
            QVERIFY(A::meetingBannerLabel(screen)->text().endsWith(text));
        } else {
            QTest::qWait(1500);
            // After 1.5 s with neither a dialog nor a banner the case counts as silent. The banner
            // was hidden at the start of the row, so a text from an earlier test can't be confused
            // with it.
            QVERIFY(!A::closingDialog(screen));
            QVERIFY(!A::meetingBanner(screen) || A::meetingBanner(screen)->isHidden());
        }
        Q_EMIT manager->didLeaveRoom();
    }

    void rearmingDropsTheOldWarning()
    {
        // With 301 s left the first warning is due about one second from now. The second room
        // closes in an hour, so its own warning is 55 minutes away. A dialog within the two
        // seconds waited below could therefore come just from the first, which leaving should have
        // cancelled.
        fakeScheduledRoom(301, true);
        A::setInCall(screen, true);
        A::armWarning(screen);
        // Left and joined again before the first warning's time: it must not show.
        Q_EMIT manager->didLeaveRoom();
        fakeScheduledRoom(3600, true);
        A::setInCall(screen, true);
        QTest::qWait(2000);
        QVERIFY(!A::closingDialog(screen));
        Q_EMIT manager->didLeaveRoom();
    }

    // ---- Step-aside ----

    void stepAside_data()
    {
        // What matters is the state before the phone call: coming back has to restore it, and a
        // microphone or camera that the user had switched off must not be switched on by the end
        // of a phone call.
        QTest::addColumn<bool>("mutedBefore");
        QTest::addColumn<bool>("cameraOffBefore");
        QTest::newRow("both on") << false << false;
        QTest::newRow("muted, camera on") << true << false;
        QTest::newRow("camera off") << false << true;
    }
    void stepAside()
    {
        QFETCH(bool, mutedBefore);
        QFETCH(bool, cameraOffBefore);
        d->inRoom = true;
        A::setInCall(screen, true);
        if (mutedBefore)
            A::bar(screen).value("mute")->click();
        if (cameraOffBefore)
            A::bar(screen).value("camera")->click();
        screen->stepAsideForPhoneCall();
        // Both are off during the phone call, whatever they were before, so these two lines are
        // the same for all rows. The differences appear after the phone call ends.
        QVERIFY(A::micMuted(screen));
        QVERIFY(A::cameraOff(screen));
        QVERIFY(!A::phoneBanner(screen)->isHidden());
        QCOMPARE(A::phoneBanner(screen)->geometry().top(), 48);
        QVERIFY(!logs.matching("[KTVideoVC] Phone call — video stepped aside (mic+camera muted)").isEmpty());
        screen->endPhoneCallStepAside();
        QVERIFY(A::phoneBanner(screen)->isHidden());
        // Restoring doesn't have to happen within the call to endPhoneCallStepAside(), so the test
        // waits for it. After that the manager has to agree with the screen, as sound and picture
        // depend on the manager.
        QTRY_COMPARE(A::micMuted(screen), mutedBefore);
        QTRY_COMPARE(A::cameraOff(screen), cameraOffBefore);
        QCOMPARE(manager->isMicMuted(), mutedBefore);
        QCOMPARE(manager->isCameraOn(), !cameraOffBefore);
        Q_EMIT manager->didLeaveRoom();
        QCOMPARE(A::bar(screen).value("mute")->toolTip(), QString("Mute"));
    }

    void phoneCallEndingAfterTheMeetingRestoresNothing()
    {
        d->inRoom = true;
        A::setInCall(screen, true);
        screen->stepAsideForPhoneCall();
        Q_EMIT manager->didLeaveRoom();
        // Emptied here so that the check below sees just what ending the phone call produces.
        logs.clear();
        screen->endPhoneCallStepAside();
        // Longer than the restoring may be delayed. If it had been planned in spite of the
        // finished meeting, its log line would have appeared by then.
        QTest::qWait(800);
        QVERIFY(logs.matching("[KTVideoVC] Phone call ended — restoring video audio").isEmpty());
        QVERIFY(!A::micMuted(screen));
        QVERIFY(A::phoneBanner(screen)->isHidden());
    }

    // ---- Chat badge ----

    void chatBadge_data()
    {
        QTest::addColumn<QVariant>("payload");
        QTest::addColumn<bool>("badge");
        // The same message may come as a map or as a list with one map in it, and the
        // conversation's id may be under either of two names. Ids are compared exactly, so a
        // difference in case means another conversation.
        const QVariantMap mine{{"conv_uuid", "C-1"}, {"text", "hi"}};
        QTest::newRow("map") << QVariant(mine) << true;
        QTest::newRow("list of one") << QVariant(QVariantList{mine}) << true;
        QTest::newRow("conversation_uuid") << QVariant(QVariantMap{{"conversation_uuid", "C-1"}}) << true;
        QTest::newRow("other conversation") << QVariant(QVariantMap{{"conv_uuid", "C-2"}}) << false;
        QTest::newRow("empty list") << QVariant(QVariantList{}) << false;
        QTest::newRow("case differs") << QVariant(QVariantMap{{"conv_uuid", "c-1"}}) << false;
    }
    void chatBadge()
    {
        QFETCH(QVariant, payload);
        QFETCH(bool, badge);
        A::setInCall(screen, true);
        // At 900 px the chat button has its place on the bar (900 - 276 = 624, more than the 404
        // needed). The badge sits on that button, so its position can be checked.
        A::callBar(screen)->resize(900, 64);
        A::layoutBar(screen);
        A::setChatUuid(screen, "C-1");
        A::chatMessage(screen, payload);
        QCOMPARE(A::chatBadgeWanted(screen), badge);
        if (badge) {
            QVERIFY(!A::chatBadge(screen)->isHidden());
            // The button is 44 px wide, so the badge begins 8 px before its right edge and 2 px
            // above its top, which puts it across the upper right corner.
            QCOMPARE(A::chatBadge(screen)->pos(), A::bar(screen).value("chat")->pos() + QPoint(36, -2));
        }
        Q_EMIT manager->didLeaveRoom();
        QVERIFY(!A::chatBadgeWanted(screen));
        // The badge is removed with the call, together with the wish to show it. If the wish
        // stayed, the next layout of the bar would bring the badge back.
        QVERIFY(!A::chatBadge(screen) || A::chatBadge(screen)->isHidden());
    }

    void chatPanelBorrowsAndReturns()
    {
        QVariantList given;
        int provided = 0;
        QPointer<QWidget> view;
        std::function<void()> close;
        // The provider hands out the view and receives a function that closes the panel. The test
        // keeps that function and calls it later, the way the chat view's own close button would.
        screen->chatPanelProvider = [&](const QVariantList &people, const QString &, std::function<void()> c) {
            ++provided;
            given = people;
            close = c;
            view = new QLabel("chat");
            return view.data();
        };
        // The screen outlives this test: what writes into its locals ends with it, also on a failure.
        auto forget = qScopeGuard([this] { screen->chatPanelProvider = {}; });
        QObject context;
        QWidget *returned = nullptr;
        connect(screen, &KTVideoViewController::chatPanelReturned, &context, [&](QWidget *w) { returned = w; });
        A::setInCall(screen, true);
        // No API key here: the panel opens for the people without a conversation.
        A::roomInfoForChat(screen, "room-9", "Ann",
                           {QVariantMap{{"handle", "ann"}, {"name", "Ann"}}, QVariantMap{{"handle", "bob"}, {"name", "Bob"}},
                            QVariantMap{{"handle", ""}, {"name", "Nobody"}}});
        QCOMPARE(provided, 1);
        QCOMPARE(given, (QVariantList{QVariantMap{{"name", "Bob"}, {"handle", "bob"}}}));
        // The screen has put the view into its own panel, hence the parent. While the panel is
        // open the view belongs there, and the test must not delete it.
        QVERIFY(view && !view->isHidden() && view->parentWidget());
        QCOMPARE(A::bar(screen).value("chat")->fillColor(), QColor::fromRgbF(0.04f, 0.52f, 1.0f));
        // Closing takes the view out of the panel first and then reports it as returned, so it
        // arrives without a parent. Whoever receives it owns it again, here the test.
        close();
        QCOMPARE(returned, view.data());
        QVERIFY(!view->parent());
        QCOMPARE(A::bar(screen).value("chat")->fillColor(), QColor::fromRgbF(0.22f, 0.22f, 0.22f));
        delete view;
        A::setInCall(screen, false);
    }

    // ---- A real call ----

    void stageFollowsRealCall()
    {
        // Ann is this program; Bob joins first with a page of his own (fake camera and microphone).
        d->inRoom = false;
        QSignalSpy online(manager, &KTVideoCallManager::didGoOnline);
        manager->connectWithAPIKey("video-key-ann");
        // The real sign-in against the local server. The tests that follow rely on being online,
        // so this test has to come before them.
        QVERIFY(online.wait(15000));
        QTRY_COMPARE(A::status(screen)->text(), QString("Online as @ann — ready for calls"));
        A::tiles(screen).at(0)->click();
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        shoot("hub-dark");
        KTAppearance::instance()->setMode(KTAppearance::Light);
        shoot("hub-light");
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        QVERIFY(manager->engineView());
        // Scripts of a profile take effect in pages loaded after they were added. The page is
        // already there, so it is loaded again below. The hook is what makes __frame available to
        // the tests.
        d->engineProfile->scripts()->insert(frameHook());
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
        // Reset by hand before loading. The flag is still true from the first load, so the wait
        // below would otherwise end at once and the next script would run in the old page.
        d->pageReady = false;
        d->enginePage->load(QUrl("qrc:/web/video/engine.html"));
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
        // Count what the screen sends to the stage, and note each tile that was drawn speaking (the
        // ring comes and goes with the far end's tone: a poll of the state now could miss it).
        evaluate(enginePage(), "window.__upserts = []; window.__speaking = []; const up = ktEngine.upsertTile;"
                               "ktEngine.upsertTile = function (k, p) { __upserts.push(k);"
                               " if (p && p.speaking === true) __speaking.push(k); return up(k, p); }; 1");

        KTCallbackScope scope;
        QString room;
        // The room is made by this program's own sign-in, but Ann joins it just after Bob. The
        // handle named here is somebody who doesn't come, so the room has two people.
        KTVideoSignalingManager::instance()->createRoomForHandles(
            {"cy"}, nullptr, scope([&room](const QString &r, const KTVideoSignalingError &) { room = r; }));
        QTRY_VERIFY_WITH_TIMEOUT(!room.isEmpty(), 20000);
        FarEnd bob("video-key-bob");
        QVERIFY(bob.start());
        QVERIFY(bob.join(room));
        manager->joinRoom(room);
        QTRY_COMPARE_WITH_TIMEOUT(A::mainStack(screen)->currentWidget(), A::callPage(screen), 20000);
        QCOMPARE(A::engineView(screen)->parentWidget(), A::stageView(screen));
        // The page fills the stage, below the meeting's notice while one is shown.
        const QWidget *notice = A::meetingBanner(screen);
        // QRect::bottom() is the last row inside the banner, top + height - 1, so 1 is added to
        // get the first free row below it.
        const int below = notice && !notice->isHidden() ? notice->geometry().bottom() + 1 : 0;
        QCOMPARE(A::engineView(screen)->geometry(), A::stageView(screen)->rect().adjusted(0, below, 0, 0));
        QCOMPARE(A::bar(screen).value("hangup")->isEnabled(), true);

        // Bob's tile: made when the connection starts, connected once media flows, his name from
        // the signaling, read back from the page.
        const QString bobId = bob.selfId;
        QTRY_VERIFY_WITH_TIMEOUT(A::tileProps(screen).value(bobId).value("connected").toBool(), 30000);
        // The name takes its own way through the signaling and may come later than the connection,
        // so it is waited for separately. The initials are derived from it: "Bob Stone" gives
        // "BS".
        QTRY_COMPARE_WITH_TIMEOUT(pageTile(bobId).value("name").toString(), QString("Bob Stone"), 10000);
        QCOMPARE(pageTile(bobId).value("initials").toString(), QString("BS"));
        QCOMPARE(pageTile("__local__").value("name").toString(), QString("You"));
        QCOMPARE(pageTile("__local__").value("avatarName").toString(), QString("Ann Lee"));

        // The same map again sends nothing; one change sends the whole merged map.
        const QString countProbe = "__upserts.filter((k) => k === 'probe').length";
        screen->setTileProps("probe", {{"name", "Probe"}, {"connected", true}});
        QTRY_COMPARE(evaluate(enginePage(), countProbe).toInt(), 1);
        // This repeat and the change after it are sent one after the other. The count goes from 1
        // to 2: had the repeat been sent too, it would be 3. The name is still there after a map
        // with just "muted", which shows that the screen merges before it sends.
        screen->setTileProps("probe", {{"name", "Probe"}, {"connected", true}});
        screen->setTileProps("probe", {{"muted", true}});
        QTRY_COMPARE(evaluate(enginePage(), countProbe).toInt(), 2);
        QCOMPARE(pageTile("probe").value("name").toString(), QString("Probe"));
        QVERIFY(pageTile("probe").value("muted").toBool());
        // The tile has no real peer behind it, so it is removed with the signal that a leaving
        // peer would cause. Left in place, it would spoil the check for an empty stage at the end.
        Q_EMIT manager->peerDidLeave("probe");
        QTRY_VERIFY(pageTile("probe").isEmpty());

        // Bob speaks (the fake microphone's voice, without pause): the speaking ring and the active
        // speaker follow.
        const QString spoke = QString("__speaking.includes(%1)").arg(QString::fromUtf8(compactJson(QVariantList{bobId})).mid(1).chopped(1));
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(enginePage(), spoke).toBool(), 30000);
        // Speaking comes from measured sound levels, so this also shows that Bob's audio arrives
        // and is assigned to his id. The limits are generous because levels are read at intervals.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(enginePage(), "__frame.layout.activeSpeaker").toString(), bobId, 10000);

        // Mute before the tile: a peer's mic state that arrives first shows when the tile is made.
        Q_EMIT manager->peerMicChanged("late-peer", false);
        Q_EMIT manager->peerIceStateChanged("late-peer", "checking");
        QTRY_VERIFY(pageTile("late-peer").value("muted").toBool());
        QCOMPARE(pageTile("late-peer").value("connected").toBool(), false);
        Q_EMIT manager->peerDidLeave("late-peer");
        QTRY_VERIFY(pageTile("late-peer").isEmpty());

        A::callBar(screen)->resize(900, 64);
        screen->resize(900, 600);
        shoot("stage-dark");
        KTAppearance::instance()->setMode(KTAppearance::Light);
        shoot("stage-light");
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        shoot("stage-switched");
        // The notices are brought up just for their picture, so an ordinary run skips the block.
        // Everything it turns on is turned off again, as the checks below expect the plain stage.
        if (!qEnvironmentVariableIsEmpty("KT_VIDEO_SHOTS")) {
            screen->stepAsideForPhoneCall();
            screen->showMeetingBanner("Bob Stone muted you — unmute when you're ready to talk", false);
            Q_EMIT manager->recordingStateChanged(true, "Bob Stone");
            shoot("stage-notices");
            Q_EMIT manager->recordingStateChanged(false, "Bob Stone");
            screen->endPhoneCallStepAside();
        }

        // Bob leaves: his tile goes from the screen and the page.
        bob.leave();
        QTRY_VERIFY_WITH_TIMEOUT(!A::tileProps(screen).contains(bobId), 15000);
        QTRY_VERIFY(pageTile(bobId).isEmpty());

        // Hanging up brings back the hub and an empty stage.
        A::bar(screen).value("hangup")->click();
        QTRY_COMPARE(A::mainStack(screen)->currentWidget(), A::hubPage(screen));
        QVERIFY(A::tileProps(screen).isEmpty());
        // The page is kept for the next call and not closed, so it has to be emptied. Tiles left
        // in it would appear at the start of that call.
        QTRY_COMPARE(evaluate(enginePage(), "__frame.tiles.size").toInt(), 0);
        QCOMPARE(screen->surfaceTitle(), QString("Video"));
        QVERIFY(!A::inCall(screen));
        shoot("hub-after-call");
    }

    // Where the stage's page draws each tile, in the stage's coordinates.
    QHash<QString, QRect> pageTileRects()
    {
        // The page measures from its own corner. The engine view may start lower on the stage
        // while a notice is shown, so its position is added at the end, and the result can be
        // compared with the banner's geometry, which is in stage coordinates. Values are rounded
        // to whole pixels.
        const QString script = "JSON.stringify(Array.from(__frame.tiles.values()).map(function (t) {"
                               " const r = t.el.getBoundingClientRect();"
                               " return [t.key, Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]; }))";
        QHash<QString, QRect> rects;
        const QPoint page = A::engineView(screen)->pos();
        for (const QVariant &v : KTJson::parse(evaluate(enginePage(), script).toString().toUtf8()).toList()) {
            const QVariantList t = v.toList();
            if (t.size() == 5)
                rects.insert(t.at(0).toString(), QRect(t.at(1).toInt(), t.at(2).toInt(), t.at(3).toInt(), t.at(4).toInt()).translated(page));
        }
        return rects;
    }

    // A call joined without a camera while the screen is shared, on the stage of a small window:
    // the "No camera" notice covers none of the tiles ("Your screen" among them), in the grid and
    // in the speaker layout; once it goes, the tiles have the whole stage again.
    void meetingNoticeCoversNoTile()
    {
        // The page's __frame comes from the hook that stageFollowsRealCall() installed. Without
        // that test before it this one can't measure tiles, and it says so instead of failing
        // later with a puzzling message.
        QVERIFY2(evaluate(enginePage(), "typeof __frame").toString() == "object", "the stage's page as the real call left it");
        const bool hadAudio = d->localHasAudio;
        const bool hadCamera = d->cameraAvailable;
        screen->resize(780, 500);
        d->localHasAudio = true;
        d->cameraAvailable = false;
        d->inRoom = true;
        Q_EMIT manager->didJoinRoom("room-notice", {}, {}, {});
        QVERIFY(A::inCall(screen));
        const QString noCamera = "No camera — others can hear you but not see you.";
        QVERIFY(A::meetingBanner(screen) && !A::meetingBanner(screen)->isHidden());
        QCOMPARE(A::meetingBannerLabel(screen)->text(), noCamera);
        // Held for as long as the test looks (it goes by itself after a few seconds).
        screen->showMeetingBanner(noCamera, false);
        // Your own tile without a camera, and your shared screen's.
        screen->setTileProps("__local__", {{"name", "You"}, {"connected", true}, {"videoActive", false}});
        screen->setTileProps("__local__#screen", {{"name", "Your screen"}, {"connected", true}, {"videoActive", true}});
        QString why;
        // Looks at the page anew on each try and writes what it found into the message as it goes,
        // so a failure reports the last places measured. The heights are checked first: a tile
        // that isn't there gives an empty rectangle, which would intersect nothing and pass.
        const auto clear = [&] {
            const QHash<QString, QRect> tiles = pageTileRects();
            const QRect notice = A::meetingBanner(screen)->geometry();
            why = QStringLiteral("the notice at %1,%2 %3 x %4").arg(notice.x()).arg(notice.y()).arg(notice.width()).arg(notice.height());
            bool ok = tiles.value("__local__").height() > 100 && tiles.value("__local__#screen").height() > 100;
            for (auto it = tiles.cbegin(); it != tiles.cend(); ++it) {
                why += QStringLiteral(", %1 at %2,%3 %4 x %5").arg(it.key()).arg(it->x()).arg(it->y()).arg(it->width()).arg(it->height());
                ok = ok && !it->intersects(notice) && A::stageView(screen)->rect().contains(*it);
            }
            return ok;
        };
        for (const bool speaker : {false, true}) {
            // The button toggles the layout, so it is pressed just if the wanted layout isn't
            // there yet. This way the loop doesn't depend on the layout an earlier test left.
            if (A::speakerLayout(screen) != speaker)
                A::bar(screen).value("grid")->click();
            QTRY_VERIFY2_WITH_TIMEOUT(clear(), qPrintable(why), 10000);
            KTAppearance::instance()->setMode(KTAppearance::Dark);
            shoot(speaker ? "notice-speaker-dark" : "notice-grid-dark");
            KTAppearance::instance()->setMode(KTAppearance::Light);
            shoot(speaker ? "notice-speaker-light" : "notice-grid-light");
        }
        A::meetingBanner(screen)->hide();
        // The engine view has to get the whole stage back as soon as the banner is hidden, so this
        // is checked without waiting. The page inside learns its new size a little later, hence
        // the wait for the tile to move to the top.
        QCOMPARE(A::engineView(screen)->geometry(), A::stageView(screen)->rect());
        QTRY_COMPARE(pageTileRects().value("__local__#screen").top(), 8);
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        d->inRoom = false;
        Q_EMIT manager->didLeaveRoom();
        d->localHasAudio = hadAudio;
        d->cameraAvailable = hadCamera;
        screen->resize(900, 600);
    }

    // Bob (an engine page of his own) shares a picture of known colours: Ann's stage shows it on
    // his screen tile, Ann asks for control, gets it, drives it, loses it, and records the call.
    // Ann (this program) and Bob in a new room, each one's control channel open.
    bool meetBob(FarEnd &bob)
    {
        // Returns false instead of using Qt Test's checks, which leave a function with a plain
        // return and would let the calling test go on. Callers wrap it in QVERIFY. Bob belongs to
        // the caller and stays in the room as long as the caller keeps him.
        KTCallbackScope scope;
        QString room;
        KTVideoSignalingManager::instance()->createRoomForHandles(
            {"cy"}, nullptr, scope([&room](const QString &r, const KTVideoSignalingError &) { room = r; }));
        if (!QTest::qWaitFor([&room] { return !room.isEmpty(); }, 20000) || !bob.start() || !bob.join(room))
            return false;
        manager->joinRoom(room);
        if (!QTest::qWaitFor([this] { return A::mainStack(screen)->currentWidget() == A::callPage(screen); }, 20000))
            return false;
        const QString bobId = bob.selfId;
        // Both ends of the channel are waited for, first Ann's and then Bob's. One end can report
        // itself open a little before the other, and sending on a data channel that is still
        // connecting is an error in the browser.
        if (!QTest::qWaitFor([&] { return d->peers.value(bobId).controlChannelOpen; }, 30000))
            return false;
        const QString bobChannel = QString("(function () { const p = __frame.peers.get(%1); return p && p.dc ? p.dc.readyState : ''; })()")
                                       .arg(QString::fromUtf8(KTJson::serialize(annId(), false)));
        return QTest::qWaitFor([&] { return evaluate(bob.page(), bobChannel).toString() == "open"; }, 15000);
    }
    // The id under which Bob's page keeps his connection to Ann, as the lookup above shows. It
    // isn't her handle.
    QString annId() { return KTVideoSignalingTestAccess::d(KTVideoSignalingManager::instance())->selfId; }

    void peerScreenSeenAndControlled()
    {
        FarEnd bob("video-key-bob");
        QVERIFY(meetBob(bob));
        const QString bobId = bob.selfId;
        const QString annId = this->annId();
        screen->resize(900, 600);
        auto bobSends = [&](const QVariantMap &message) { bob.call("sendControl", {annId, message}); };
        // Joins the types of the messages that Bob has received into one line, so a whole exchange
        // can be compared at once, for instance "m m m k k". The list grows until a step clears
        // it, so some checks look at the end of the line and others at all of it.
        auto bobGot = [&bob] {
            QStringList types;
            for (const QVariant &m : std::as_const(bob.controls))
                types << m.toMap().value("t").toString();
            return types.join(' ');
        };

        // Bob shares: red on the left, blue on the right.
        QImage pattern(320, 180, QImage::Format_RGB32);
        pattern.fill(QColor(220, 30, 30));
        // The painter is a temporary and is gone at the end of this statement, so painting has
        // ended before the picture is saved below.
        QPainter(&pattern).fillRect(160, 0, 160, 180, QColor(30, 60, 220));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pattern.save(&buffer, "PNG");
        bob.call("startFrameShare", {});
        bob.call("pushFrame", {QString("data:image/png;base64,") + QString::fromLatin1(png.toBase64())});
        // Kept in a variable because the end of the share sends the same map with "active" set to
        // false.
        const QVariantMap sharing{{"type", "screen-share"}, {"active", true}, {"fullDisplay", true},
                                  {"controllable", true}, {"kind", "screen"}};
        bob.sendAppState(annId, sharing);
        const QString key = bobId + "#screen";
        QTRY_COMPARE_WITH_TIMEOUT(pageTile(key).value("name").toString(), QString("Bob Stone's screen"), 15000);
        QCOMPARE(pageTile(key).value("requestControl").toMap().value("title").toString(), QString("⌨ Request Control"));
        const QString keyJson = QString::fromUtf8(KTJson::serialize(key, false));
        // Video compression and the conversion of colours shift the values, so up to 59 in each
        // channel is accepted. The two colours are far enough apart that one can't be taken for
        // the other: their red differs by 190.
        auto near = [](QRgb pixel, const QColor &want) {
            return qAbs(qRed(pixel) - want.red()) < 60 && qAbs(qGreen(pixel) - want.green()) < 60
                && qAbs(qBlue(pixel) - want.blue()) < 60;
        };
        // The tile shows frames at once: at first the small black ones that Bob's screen lane
        // carried before he shared. His picture comes with the first frame of his share's own size,
        // which on a loaded machine comes late (a large frame, at the link's starting bandwidth).
        // Waited for in the page, from the frame's size and two of its pixels (a quarter and three
        // quarters across), so that looking costs the call next to nothing; bounded by the clock
        // (a retry loop counts only its pauses, not the time each look takes).
        const int shareWidth = evaluate(bob.page(), "__frame.state.slides.canvas.width").toInt();
        // Ann recognises Bob's picture by its width, so this has to differ from that of the small
        // frames sent before he shared. If it were 320 or less, the wait below could end on the
        // wrong frames.
        QVERIFY(shareWidth > 320);
        // Drawing the frame onto a canvas of two pixels leaves one pixel for the left half and one
        // for the right. The answer is a line of eight numbers: frame width, tile width, and red,
        // green and blue of both pixels. The fourth value of a pixel is its opacity, which is why
        // the second begins at px[4].
        const QString shown = QString(R"JS((function () {
              const t = __frame.tiles.get(%1);
              if (!t || !t.video.videoWidth) return 'no frame';
              const c = document.createElement('canvas');
              c.width = 2;
              c.height = 1;
              const g = c.getContext('2d');
              g.drawImage(t.video, 0, 0, 2, 1);
              const px = g.getImageData(0, 0, 2, 1).data;
              return [t.video.videoWidth, Math.round(t.el.getBoundingClientRect().width), px[0], px[1], px[2], px[4], px[5], px[6]].join(' ');
            })())JS").arg(keyJson);
        const auto picture = [&] {
            const QStringList parts = evaluate(enginePage(), shown).toString().split(' ');
            // Before a frame exists the script answers "no frame", which splits into two parts.
            // That and any other short answer count as not yet.
            if (parts.size() != 8)
                return false;
            const auto pixel = [&](int at) { return qRgb(parts.at(at).toInt(), parts.at(at + 1).toInt(), parts.at(at + 2).toInt()); };
            return parts.at(0).toInt() == shareWidth && parts.at(1).toInt() > 0 && near(pixel(2), QColor(220, 30, 30))
                && near(pixel(5), QColor(30, 60, 220));
        };
        QVERIFY2(QTest::qWaitFor(picture, 90000), qPrintable(evaluate(enginePage(), shown).toString()));
        // What the tile shows is Bob's picture, and so is its still.
        QImage still;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The scope belongs to a single try. If the answer comes after the five seconds,
                // the scope has already ended and keeps the callback from writing to a local
                // variable that is gone.
                KTCallbackScope scope;
                bool done = false;
                manager->grabFrame(key, this, scope([&](const QImage &image) {
                    still = image;
                    done = true;
                }));
                (void)QTest::qWaitFor([&] { return done; }, 5000);
                return !still.isNull() && near(still.pixel(still.width() / 4, still.height() / 2), QColor(220, 30, 30))
                    && near(still.pixel(still.width() * 3 / 4, still.height() / 2), QColor(30, 60, 220));
            }(),
            30000);
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        shoot("stage-share-dark");
        KTAppearance::instance()->setMode(KTAppearance::Light);
        shoot("stage-share-light");
        KTAppearance::instance()->setMode(KTAppearance::Dark);

        // Ann presses the tile's offer: Bob is asked, and the offer waits.
        bob.controls.clear();
        evaluate(enginePage(), QString("__frame.tiles.get(%1).button.click(); true").arg(keyJson));
        QTRY_COMPARE_WITH_TIMEOUT(bobGot(), QString("req"), 10000);
        QTRY_COMPARE(pageTile(key).value("requestControl").toMap().value("title").toString(), QString("Requesting…"));
        QCOMPARE(evaluate(enginePage(), QString("__frame.tiles.get(%1).button.disabled").arg(keyJson)).toBool(), true);

        // Bob grants: Ann's pointer, wheel and keys over his tile reach him as remote input.
        bobSends({{"t", "grant"}, {"ar", 16.0 / 9.0}});
        QTRY_COMPARE_WITH_TIMEOUT(A::controlledPeer(screen), bobId, 10000);
        QTRY_COMPARE(pageTile(key).value("requestControl").toMap().value("title").toString(), QString("✕ Stop Controlling"));
        QTRY_COMPARE(evaluate(enginePage(), QString("__frame.tiles.get(%1).el.classList.contains('controlling')").arg(keyJson)).toBool(),
                     true);
        // Gaining control switches the page to the speaker layout, as controlRequestTimesOut()
        // checks on the screen's side.
        QCOMPARE(evaluate(enginePage(), "__frame.layout.mode").toString(), QString("speaker"));
        shoot("stage-share-controlling");
        bob.controls.clear();
        // For a tile of 900 x 500 the picture is min(900, 500 x 16 / 9) = 889 px wide, with about
        // 5.5 px of border on each side. A quarter into it is then about 5.5 + 222 px from the
        // tile's left edge, and Bob should receive x = 0.25. Measured from the tile's edge and not
        // the picture's, pointers would be off wherever there is a border.
        evaluate(enginePage(), QString(R"JS(
            (function () {
              const t = __frame.tiles.get(%1);
              const r = t.el.getBoundingClientRect();
              // A quarter into the picture, which the tile letterboxes to the granted 16:9.
              const cw = Math.min(r.width, r.height * 16 / 9);
              const at = { clientX: r.left + (r.width - cw) / 2 + cw / 4, clientY: r.top + r.height / 2, bubbles: true, button: 0 };
              t.el.dispatchEvent(new MouseEvent('mousemove', at));
              t.el.dispatchEvent(new MouseEvent('mousedown', at));
              t.el.dispatchEvent(new MouseEvent('mouseup', at));
              document.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyK', bubbles: true }));
              document.dispatchEvent(new KeyboardEvent('keyup', { code: 'KeyK', bubbles: true }));
              return true;
            })())JS").arg(keyJson));
        // Three pointer messages for move, press and release, then two for the key going down and
        // up. The exact line also shows that nothing is sent twice.
        QTRY_COMPARE_WITH_TIMEOUT(bobGot(), QString("m m m k k"), 10000);
        QVERIFY(qAbs(bob.controls.at(0).toMap().value("x").toDouble() - 0.25) < 0.02);
        QCOMPARE(bob.controls.at(1).toMap().value("e").toString(), QString("down"));
        QCOMPARE(bob.controls.at(3).toMap().value("key").toInt(), 0x28); // K on the wire

        // Bob takes his screen back: Ann is told and may ask again.
        bobSends({{"t", "revoke"}});
        QTRY_VERIFY_WITH_TIMEOUT(A::controlledPeer(screen).isEmpty(), 10000);
        QTRY_COMPARE(pageTile(key).value("requestControl").toMap().value("title").toString(), QString("⌨ Request Control"));
        QCOMPARE(A::meetingBannerLabel(screen)->text(), QString("Screen control ended by the other person"));
        QCOMPARE(evaluate(enginePage(), QString("__frame.tiles.get(%1).el.classList.contains('controlling')").arg(keyJson)).toBool(),
                 false);

        // Granted again, Ann stops it herself: Bob is told it ended.
        evaluate(enginePage(), QString("__frame.tiles.get(%1).button.click(); true").arg(keyJson));
        // The list hasn't been cleared since the pointer test, so the earlier messages still stand
        // before this one, and just the end of the line is compared.
        QTRY_VERIFY_WITH_TIMEOUT(bobGot().endsWith("req"), 10000);
        bobSends({{"t", "grant"}, {"ar", 16.0 / 9.0}});
        QTRY_COMPARE_WITH_TIMEOUT(A::controlledPeer(screen), bobId, 10000);
        bob.controls.clear();
        // The same button ends the control while Ann has it. Bob has to be told, because his side
        // would otherwise go on believing that his screen is being controlled.
        evaluate(enginePage(), QString("__frame.tiles.get(%1).button.click(); true").arg(keyJson));
        QTRY_COMPARE_WITH_TIMEOUT(bobGot(), QString("end"), 10000);
        QVERIFY(A::controlledPeer(screen).isEmpty());
        QTRY_COMPARE(pageTile(key).value("requestControl").toMap().value("title").toString(), QString("⌨ Request Control"));

        // Bob refuses: the reason is explained.
        evaluate(enginePage(), QString("__frame.tiles.get(%1).button.click(); true").arg(keyJson));
        QTRY_VERIFY_WITH_TIMEOUT(bobGot().endsWith("req"), 10000);
        bobSends({{"t", "deny"}, {"why", "declined"}});
        QTRY_COMPARE_WITH_TIMEOUT(openBoxes().size(), 1, 10000);
        QCOMPARE(openBoxes().constFirst()->text(), QString("Control request declined"));
        QCOMPARE(informativeText(openBoxes().constFirst()), QString("They chose not to give you control."));
        openBoxes().constFirst()->close();

        // Ann is the one controlled: her banner's Stop tells Bob, who is controlling.
        d->controlledByPeerId = bobId;
        Q_EMIT manager->beingControlledBy(bobId, "Bob Stone", false);
        bob.controls.clear();
        A::controlStop(screen)->click();
        QTRY_COMPARE_WITH_TIMEOUT(bobGot(), QString("revoke"), 10000);
        QVERIFY(A::controlBanner(screen)->isHidden());

        // Bob stops sharing: his screen tile goes.
        bob.call("stopFrameShare", {});
        // Stopping the pictures alone isn't what removes the tile: Bob also announces the end of
        // the share, as he announced its start, with the same map.
        QVariantMap stopped = sharing;
        stopped.insert("active", false);
        bob.sendAppState(annId, stopped);
        QTRY_VERIFY_WITH_TIMEOUT(!A::tileProps(screen).contains(key), 15000);
        QTRY_VERIFY(pageTile(key).isEmpty());

        // A recording while Bob talks: its timeline names him. Stepping aside for a phone call
        // mutes the recording's sound and coming back un-mutes it.
        d->organizer = true;
        bob.controls.clear();
        A::bar(screen).value("record")->click();
        // Bob has to agree before anything is recorded, so the recorder may start just after his
        // answer. The check uses contains() because other messages may have arrived since the list
        // was cleared.
        QTRY_VERIFY_WITH_TIMEOUT(bobGot().contains("rec-req"), 10000);
        bobSends({{"t", "rec-ack"}, {"ok", true}});
        QTRY_VERIFY_WITH_TIMEOUT(A::recorder(screen) && A::recorder(screen)->isRecording(), 10000);
        // Wrapped again here, with a list of its own, around whatever the function is at this
        // point. Every call is still passed on, so the recording is really muted and un-muted.
        evaluate(enginePage(), "window.__recMuted = []; const rm = ktEngine.setRecordingAudioMuted;"
                               "ktEngine.setRecordingAudioMuted = function (m) { __recMuted.push(m); return rm(m); }; 1");
        // A level report naming Bob the speaker reaches the screen (connected before this spy).
        QSignalSpy levels(manager, &KTVideoCallManager::didUpdateAudioLevels);
        // The recording's timeline is made from these reports, so the test waits until one has
        // named Bob before it stops the recording. Without that, the timeline could rightly hold
        // no entry for him.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(levels.cbegin(), levels.cend(),
                                             [&](const QList<QVariant> &l) { return l.at(1).toString() == bobId; }),
                                 20000);
        screen->stepAsideForPhoneCall();
        screen->endPhoneCallStepAside();
        QTRY_COMPARE(evaluate(enginePage(), "JSON.stringify(__recMuted)").toString(), QString("[true,false]"));
        // Moving the call elsewhere while recording asks first; Cancel keeps both.
        A::bar(screen).value("more")->click();
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = screen->findChild<QMenu *>(QString(), Qt::FindDirectChildrenOnly)) && menu->isVisible());
        for (QAction *a : menu->actions()) {
            if (a->text() == "Transfer Video to Another Device")
                a->trigger();
        }
        menu->close();
        QTRY_COMPARE(openBoxes().size(), 1);
        QMessageBox *question = openBoxes().constFirst();
        QCOMPARE(question->text(), QString("Stop recording and transfer?"));
        QCOMPARE(informativeText(question), QString("The recording is made on this computer and ends when the call leaves it."));
        for (QAbstractButton *b : question->buttons()) {
            if (b->text() == "Cancel")
                b->click();
        }
        // After Cancel the call and the recording both have to go on: the question comes before
        // the transfer starts and not halfway through it.
        QTRY_VERIFY(openBoxes().isEmpty());
        QVERIFY(manager->isInRoom());
        QVERIFY(A::recorder(screen)->isRecording());
        logs.clear();
        A::bar(screen).value("record")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!logs.matching("[KTVideoVC] Recording saved:").isEmpty(), 15000);
        // The folder's name is chosen by the program and announced in the log, so it is cut out of
        // that line: whatever follows "saved: ", without the spaces around it.
        const QString path = logs.matching("[KTVideoVC] Recording saved:").constFirst().section("saved: ", 1).trimmed();
        QFile timeline(path + "/timeline.json");
        QVERIFY2(timeline.open(QIODevice::ReadOnly), qPrintable(timeline.fileName()));
        const QVariantList runs = KTJson::parse(timeline.readAll()).toMap().value("runs").toList();
        bool bobRun = false;
        for (const QVariant &run : runs) {
            const QVariantMap r = run.toMap();
            // A run counts for Bob if the id and the name both fit, and its end must not lie
            // before its start. One such run is enough, since how often he is heard depends on the
            // timing of the call.
            if (r.value("key").toString() == bobId && r.value("name").toString() == "Bob Stone")
                bobRun = r.value("end_ms").toLongLong() >= r.value("start_ms").toLongLong();
        }
        QVERIFY2(bobRun, qPrintable(QString::fromUtf8(KTJson::serialize(runs, false))));

        A::bar(screen).value("hangup")->click();
        QTRY_COMPARE(A::mainStack(screen)->currentWidget(), A::hubPage(screen));
        QVERIFY(A::controlOffers(screen).isEmpty());
    }

    // A call joined with the camera off opens no camera; turning the camera on opens it, and Bob
    // gets its picture on Ann's camera lane instead of the still black one.
    void cameraHeldBackOpensWhenTurnedOn()
    {
        FarEnd bob("video-key-bob");
        QVERIFY(meetBob(bob));
        QVERIFY(!manager->hasLocalVideo());
        // Puts the manager in the state of a call joined with a camera that hasn't been opened.
        // This has to happen before the button is pressed the second time, because that press
        // looks for a camera that was held back.
        d->cameraHeldBack = {{"id", "x"}, {"label", "fake_device_0"}, {"explicit", false}};
        KTVideoCircleButton *camera = A::bar(screen).value("camera");
        camera->click(); // off, as the accepted call started
        QVERIFY(A::cameraOff(screen));
        logs.clear();
        camera->click();
        QVERIFY(!logs.matching("[KTVideoCallManager] Opening the camera held back at the join").isEmpty());
        // That the manager has a picture and that Ann's own tile shows it are two steps, so both
        // are waited for. What Bob receives is checked separately after this.
        QTRY_VERIFY_WITH_TIMEOUT(manager->hasLocalVideo(), 15000);
        QTRY_VERIFY(pageTile("__local__").value("videoActive").toBool());
        // Bob decodes Ann's camera at the fake camera's size, not the 320-wide still black track.
        const QString width = QString(R"JS(
            window.__camWidth = -1;
            (function () {
              const p = __frame.peers.get(%1);
              const track = p && p.cameraStream && p.cameraStream.getVideoTracks()[0];
              const r = track && p.pc.getReceivers().find((x) => x.track === track);
              if (!r) { window.__camWidth = 0; return; }
              r.getStats().then((report) => {
                let w = 0;
                report.forEach((s) => { if (s.type === 'inbound-rtp' && s.framesDecoded > 0) w = s.frameWidth || 0; });
                window.__camWidth = w;
              });
            })();
            true)JS").arg(QString::fromUtf8(KTJson::serialize(annId(), false)));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Each try asks for new statistics and waits for that answer. Reading the variable
                // without asking again would repeat the first result until the time is up.
                evaluate(bob.page(), width);
                int w = -1;
                (void)QTest::qWaitFor([&] { return (w = evaluate(bob.page(), "window.__camWidth").toInt()) >= 0; }, 5000);
                return w > 320;
            }(),
            30000);
        A::bar(screen).value("hangup")->click();
        QTRY_COMPARE(A::mainStack(screen)->currentWidget(), A::hubPage(screen));
    }

    // "Accept Without Camera" while in another call: that call is left on the way, and the new
    // one still starts with the camera off and the button saying so; its first press opens it.
    void acceptWithoutCameraFromAnotherCall()
    {
        // The callback isn't tied to a scope here. It shares ownership of the string instead, so
        // it has something valid to write to even if the answer comes after a failed check has
        // ended this function.
        auto first = std::make_shared<QString>();
        KTVideoSignalingManager::instance()->createRoomForHandles(
            {"cy"}, nullptr, [first](const QString &r, const KTVideoSignalingError &) { *first = r; });
        QTRY_VERIFY_WITH_TIMEOUT(!first->isEmpty(), 10000);
        manager->joinRoom(*first);
        QTRY_COMPARE_WITH_TIMEOUT(A::mainStack(screen)->currentWidget(), A::callPage(screen), 20000);
        // Bob rings Ann from a room of his own.
        FarEnd bob("video-key-bob");
        QVERIFY(bob.start());
        // Bob makes his own room and joins it before he invites, so there is somebody in it when
        // Ann accepts. The ringing then reaches Ann through the server, as with a real call.
        const QString room = bob.request("create-room", {{"toHandles", QVariantList{"ann"}}}).value("room").toString();
        QVERIFY(bob.join(room));
        QVERIFY(bob.request("invite", {{"room", room}, {"toHandles", QVariantList{"ann"}}}).value("ok").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(manager->ringingRoom(), room, 10000);
        // As the ringing panel's button does.
        manager->setCameraOffForNextJoin(true);
        screen->acceptIncomingCall(room);
        manager->setCameraOffForNextJoin(false);
        // This machine lists no camera the program could open: one held back at the join stands
        // in for it, as the start of local media leaves it.
        d->cameraHeldBack = {{"id", "x"}, {"label", "fake_device_0"}, {"explicit", false}};
        d->cameraAvailable = true;
        // The room's id is waited for before the page, because the call page is already showing
        // for the first call and says nothing about which call it belongs to.
        QTRY_COMPARE_WITH_TIMEOUT(manager->roomId(), room, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(A::mainStack(screen)->currentWidget(), A::callPage(screen), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(A::tileProps(screen).contains("__local__"), 20000);
        KTVideoCircleButton *camera = A::bar(screen).value("camera");
        QVERIFY(A::cameraOff(screen));
        QCOMPARE(camera->symbolName(), QString("video.slash.fill"));
        // The camera can be opened, so the tip invites the user to do that. It differs from the
        // "No camera available" of a computer without one, though the symbol is the same.
        QCOMPARE(camera->toolTip(), QString("Turn Camera On"));
        logs.clear();
        // One press is enough here, unlike in the test before: the call already began with the
        // camera off.
        camera->click();
        QVERIFY(!logs.matching("[KTVideoCallManager] Opening the camera held back at the join").isEmpty());
        QCOMPARE(camera->toolTip(), QString("Turn Camera Off"));
        QTRY_VERIFY_WITH_TIMEOUT(manager->hasLocalVideo(), 15000);
        QTRY_VERIFY(pageTile("__local__").value("videoActive").toBool());
        A::bar(screen).value("hangup")->click();
        QTRY_COMPARE(A::mainStack(screen)->currentWidget(), A::hubPage(screen));
    }

    void destroyingKeepsTheEngineView()
    {
        // The view belongs to the manager and was merely shown inside the screen. Qt deletes a
        // widget's children together with it, so the screen has to release the view in its
        // destructor. The guarded pointer becomes null if that doesn't happen.
        QPointer<QWidget> view = manager->engineView();
        delete screen;
        // cleanupTestCase() deletes this member as well. Setting it to null turns that second
        // delete into one without effect.
        screen = nullptr;
        QVERIFY(view);
        QVERIFY(!view->parentWidget());
    }
};

int main(int argc, char **argv)
{
    // The fake microphone speaks without pause. Chromium's own beeps come every 500 ms, as often
    // as the levels are polled, so every poll of a call could land between two beeps.
    QTemporaryDir voiceDir(qEnvironmentVariable("KT_TEST_TMP", QDir::tempPath()) + "/voice-XXXXXX");
    const QString voice = voiceDir.filePath("voice.wav");
    if (!voiceDir.isValid() || !writePulsedWav(voice, 150, 1000, 1000)) {
        fprintf(stderr, "tst_videoscreen: cannot write the fake microphone's voice\n");
        return 1;
    }
    // The engine reads this variable when it starts, so it has to be set before anything loads a
    // page. Placing it ahead of the application object makes the order certain. With these flags
    // no real camera or microphone is opened.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--use-fake-device-for-media-stream --use-file-for-fake-audio-capture=" + QFile::encodeName(voice));
    // Qt requires this attribute to be set before the application object exists, and Qt WebEngine
    // needs the shared OpenGL contexts for drawing its pages in widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int result = 0;
    {
        // The inner block destroys the test object, and the log capture in it, while the
        // application object is still alive.
        tst_VideoScreen test;
        result = QTest::qExec(&test, argc, argv);
    }
    // The web engine reports its own shutdown after the test log is gone.
    qInstallMessageHandler(nullptr);
    return result;
}

#include "tst_videoscreen.moc"
