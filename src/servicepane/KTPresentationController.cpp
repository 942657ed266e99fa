/*
 * Keeps the state of one slide show at a time: the presenting pane, the document, the position,
 * the display and an optional share into a call. Messages from panes enter through
 * handlePaneMessage; beginShow checks a request, stores it and gets the audience page loaded or
 * moved, while navigate turns key actions into positions. New positions reach the page through
 * scheduleGoto, and endShow takes everything down again. A show needs both locationCheckHook and
 * audienceURLHook to be set, and replies to panes leave through postToPaneHook.
 */
#include "KTPresentationController.h"

#include "KTJson.h"
#include "KTNotificationCenter.h"
#include "KTVideoCallManager.h"
#include "KTWebViewFrameProducer.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>
#include <QtDebug>

#include <cmath>
#include <optional>

// The show: who presents what, where and at which position; the messages with the presenting
// pane; key actions; the call-state message with its display list.

std::function<void(QObject *, const QVariantMap &)> KTPresentationController::postToPaneHook;
std::function<bool(const QString &, const QString &)> KTPresentationController::locationCheckHook;
std::function<void(QObject *, const QString &, const QString &, int, QObject *, KTPresentationController::AudienceURLDone)>
    KTPresentationController::audienceURLHook;

namespace {
// A second message of the same type within this time of the last accepted one is dropped, see
// isThrottled.
constexpr qint64 kThrottleMs = 1000;
// A longer list is treated as no list at all and is not cut short.
constexpr int kMaxStepCounts = 2000;

std::function<qint64()> &testClock()
{
    // While this is empty, currentTimeMs uses the system clock.
    static std::function<qint64()> clock;
    return clock;
}

// A finite number, rounded down and clamped, or nothing when the value is no number.
std::optional<int> clampedNumber(const QVariant &value, int low, int high)
{
    if (!KTJson::isNumber(value))
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    // Clamping comes before the cast, because converting a double outside the range of int is
    // undefined. With limits 0 and 99, 2.7 gives 2, -1 gives 0 and 150 gives 99.
    return int(std::clamp(std::floor(d), double(low), double(high)));
}

QVariantMap typed(const QString &type, QVariantMap map = {})
{
    map.insert(QStringLiteral("type"), type);
    return map;
}
} // namespace

void KTPresentationController::setClockForTesting(std::function<qint64()> clock)
{
    testClock() = std::move(clock);
}

qint64 KTPresentationController::currentTimeMs()
{
    return testClock() ? testClock()() : QDateTime::currentMSecsSinceEpoch();
}

KTPresentationController *KTPresentationController::instance()
{
    // The object is created on first use and not deleted here, so a show that is still running at
    // exit is ended by the aboutToQuit connection in the constructor.
    static KTPresentationController *controller = new KTPresentationController;
    return controller;
}

KTPresentationController::KTPresentationController()
    : QObject(nullptr)
{
    KTNotificationCenter::instance()->addObserver(KTVideoFrameShareDidEndNotification, this,
                                                  [this](const KTNotification &n) { frameShareDidEnd(n.userInfo); });
    // With only a core application there are no screens to follow, so none of these connections is
    // made.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this] { displaysChanged(); });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { displaysChanged(); });
        connect(qGuiApp, &QCoreApplication::aboutToQuit, this, [this] { endShow(QStringLiteral("closed"), false); });
    }
}

void KTPresentationController::handlePaneMessage(const QString &type, const QVariantMap &message, QObject *pane)
{
    if (type == QLatin1String("kt.call.get")) {
        // Each type has its own timer, so asking for the call state does not hold up a start.
        if (!isThrottled(type) && postToPaneHook)
            postToPaneHook(pane, callStateMessage());
        return;
    }
    if (type == QLatin1String("kt.present.start")) {
        if (!isThrottled(type))
            beginShow(message, pane, KTJson::boolValue(message, QStringLiteral("share"), false), true);
        return;
    }
    if (type == QLatin1String("kt.share.start")) {
        // Starts sharing with present set to false: the display chosen earlier is left alone, and
        // a refusal is reported as kt.share.ended.
        if (!isThrottled(type))
            beginShow(message, pane, true, false);
        return;
    }
    // The types above are accepted from any pane. Everything below changes a running show and is
    // taken only from the pane that presents it.
    if (!presenting || pane != presenterIdentity) {
        qInfo().noquote().nospace() << "[Presenting] " << type << " from a pane that is not presenting - ignored";
        return;
    }
    if (type == QLatin1String("kt.present.goto")) {
        const int step = clampedNumber(message.value(QStringLiteral("step")), 0, 99).value_or(0);
        // A missing or unreadable slide keeps the current one, while a missing step falls back to
        // 0. setPosition then limits both to the known counts.
        const int slide = clampedNumber(message.value(QStringLiteral("slide")), 0, 9999).value_or(currentSlide);
        setPosition(slide, step);
        const QString black = KTJson::stringValue(message, QStringLiteral("black"));
        // Any value other than these two, or none, brings the slide back.
        screenMode = (black == QLatin1String("black") || black == QLatin1String("white")) ? black : QString();
        scheduleGoto();
    } else if (type == QLatin1String("kt.present.stop")) {
        endShow(QStringLiteral("widget"), false);
    } else if (type == QLatin1String("kt.share.stop")) {
        // The show itself goes on. The producer is released in frameShareDidEnd, once the manager
        // announces the end.
        if (frameProducer)
            KTVideoCallManager::instance()->stopFrameShare(QStringLiteral("widget"));
    }
}

bool KTPresentationController::isThrottled(const QString &type)
{
    // Only accepted messages renew the time, so a steady stream still gets through now and then.
    // With messages at 0, 600 and 1100 ms the second is dropped and the third passes, as 1100 ms
    // have gone by since the first.
    const qint64 now = currentTimeMs();
    const auto it = lastAccepted.constFind(type);
    if (it != lastAccepted.constEnd() && now - it.value() < kThrottleMs)
        return true;
    lastAccepted.insert(type, now);
    return false;
}

QList<int> KTPresentationController::stepCountsFrom(const QVariant &steps)
{
    QList<int> counts;
    if (!KTJson::isList(steps))
        return counts;
    const QVariantList list = steps.toList();
    // An empty result means the steps are unknown; navigate then forwards keys to the presenter
    // and does not work out a position.
    if (list.isEmpty() || list.size() > kMaxStepCounts)
        return counts;
    counts.reserve(list.size());
    // An unreadable entry becomes 1 and not 0, because navigate skips slides with a count of 0.
    for (const QVariant &v : list)
        counts << clampedNumber(v, 0, 99).value_or(1);
    return counts;
}

void KTPresentationController::beginShow(const QVariantMap &message, QObject *pane, bool share, bool present)
{
    const QString loc = KTJson::stringValue(message, QStringLiteral("loc"));
    const QString path = KTJson::stringValue(message, QStringLiteral("path"));
    const QString refusal = present ? QStringLiteral("kt.present.ended") : QStringLiteral("kt.share.ended");
    const auto refuse = [&](const QString &reason) {
        if (postToPaneHook)
            postToPaneHook(pane, typed(refusal, {{QStringLiteral("reason"), reason}}));
    };
    // Both refusals come before any member is changed, so a rejected request leaves a running show
    // as it was.
    if (!locationCheckHook || !locationCheckHook(loc, path)) {
        qInfo().noquote() << "[Presenting] refused: a malformed loc/path";
        refuse(QStringLiteral("refused"));
        return;
    }
    // A second pane is turned away while a presenter is set. The presenting pane may start again,
    // with the same document or another.
    if (presenting && pane != presenterIdentity && presenter) {
        refuse(QStringLiteral("busy"));
        return;
    }
    const QList<int> counts = stepCountsFrom(message.value(QStringLiteral("steps")));
    // Has to be worked out before the members below are overwritten, since it compares the request
    // with the show still running.
    const bool sameShow = presenting && loc == documentLoc && path == documentPath && audienceView;
    presenter = pane;
    presenterIdentity = pane;
    documentLoc = loc;
    documentPath = path;
    // A repeated start for the same document may leave out the steps and keep the known counts.
    // For another document the old counts would be wrong, so they are replaced even by an empty
    // list.
    if (!counts.isEmpty() || !sameShow)
        stepCounts = counts;
    presenting = true;

    const int step = clampedNumber(message.value(QStringLiteral("step")), 0, 99).value_or(0);
    const int slide = clampedNumber(message.value(QStringLiteral("slide")), 0, 9999).value_or(0);
    // The counts must be in place by now, because setPosition limits the position to them.
    setPosition(slide, step);

    if (present) {
        const QVariant requested = message.value(QStringLiteral("displayId"));
        // An id is kept only if it matches a connected screen. Otherwise displayId is invalid,
        // which showAudienceWindow takes as a show without a window.
        displayId = (KTJson::isNumber(requested) && screenForDisplayId(requested)) ? requested : QVariant();
    }
    // The same document stays loaded and only moves to the new position.
    if (sameShow)
        scheduleGoto();
    else
        loadAudience();
    showAudienceWindow();
    if (share && !frameProducer)
        startShare();
    postCallStateChanged();
}

void KTPresentationController::setPosition(int slide, int step)
{
    if (!stepCounts.isEmpty()) {
        // Callers pass values of 0 or more, so only the upper end needs a limit. With counts 3, 1,
        // 2, a request for slide 9, step 5 becomes slide 2, step 1. A slide with a count of 0 gets
        // step 0.
        slide = std::min(slide, int(stepCounts.size()) - 1);
        step = std::min(step, std::max(stepCounts.at(slide) - 1, 0));
    } else {
        // Without counts no step can be checked, so it is dropped while the slide is kept as
        // given.
        step = 0;
    }
    currentSlide = slide;
    currentStep = step;
}

void KTPresentationController::postToPresenter(const QVariantMap &message)
{
    if (presenter && postToPaneHook)
        postToPaneHook(presenter, message);
}

void KTPresentationController::navigate(Action action)
{
    if (action == Action::Escape) {
        endShow(QStringLiteral("escape"), true);
        return;
    }
    // Without counts the next position cannot be worked out here. The presenter is told which key
    // was pressed, and nothing moves until it sends a position.
    if (stepCounts.isEmpty()) {
        static const QHash<Action, QString> keys{{Action::Next, QStringLiteral("next")},
                                                 {Action::Prev, QStringLiteral("prev")},
                                                 {Action::First, QStringLiteral("first")},
                                                 {Action::Last, QStringLiteral("last")}};
        postToPresenter(typed(QStringLiteral("kt.present.key"), {{QStringLiteral("key"), keys.value(action)}}));
        return;
    }
    const int n = int(stepCounts.size());
    const auto hasSteps = [&](int s) { return stepCounts.at(s) > 0; };
    int slide = -1;
    int step = 0;
    switch (action) {
    case Action::Next:
        // Goes through the steps of the slide first, then to the next slide that has any. With
        // counts 2, 0, 3, Next from slide 0, step 1 passes over slide 1 and lands on slide 2, step
        // 0.
        if (currentSlide < n && currentStep < stepCounts.at(currentSlide) - 1) {
            slide = currentSlide;
            step = currentStep + 1;
        } else {
            for (int s = currentSlide + 1; s < n; ++s)
                if (hasSteps(s)) {
                    slide = s;
                    break;
                }
        }
        break;
    case Action::Prev:
        if (currentStep > 0) {
            slide = currentSlide;
            step = currentStep - 1;
        } else {
            // Arrives at the last step of the earlier slide, so Prev retraces Next: from slide 2,
            // step 0 in the same example it returns to slide 0, step 1.
            for (int s = std::min(currentSlide, n) - 1; s >= 0; --s)
                if (hasSteps(s)) {
                    slide = s;
                    step = stepCounts.at(s) - 1;
                    break;
                }
        }
        break;
    case Action::First:
        for (int s = 0; s < n; ++s)
            if (hasSteps(s)) {
                slide = s;
                break;
            }
        break;
    case Action::Last:
        for (int s = n - 1; s >= 0; --s)
            if (hasSteps(s)) {
                slide = s;
                step = stepCounts.at(s) - 1;
                break;
            }
        break;
    // Escape has already returned at the top; the case only completes the switch.
    case Action::Escape:
        break;
    }
    // At either end of the show no target is found. Nothing is sent then, and a blanked screen
    // stays blank.
    if (slide < 0)
        return;
    currentSlide = slide;
    currentStep = step;
    // A move made on the audience side also lifts a black or white screen.
    screenMode.clear();
    scheduleGoto();
    postToPresenter(typed(QStringLiteral("kt.present.position"), {{QStringLiteral("slide"), currentSlide},
                                                                  {QStringLiteral("step"), currentStep},
                                                                  {QStringLiteral("by"), QStringLiteral("host")}}));
}

void KTPresentationController::endShow(const QString &reason, bool notifyPresenter)
{
    if (!presenting)
        return;
    // presenter is cleared further down, before the notice is sent, so its value is kept here.
    const QPointer<QObject> kept = presenter;
    // Lowered before anything is torn down, so that a call to endShow arriving during the steps
    // below returns at once.
    presenting = false;
    if (frameProducer) {
        KTVideoCallManager::instance()->stopFrameShare(QStringLiteral("widget"));
        // The end notice normally took the producer already; a manager that did not know it leaves it here.
        if (frameProducer) {
            frameProducer->deleteLater();
            frameProducer = nullptr;
        }
    }
    closeAudienceWindow();
    if (offscreenHost)
        offscreenHost->hide();
    for (const QPointer<QObject> &watched : std::as_const(watchedObjects))
        if (watched)
            watched->removeEventFilter(this);
    watchedObjects.clear();
    if (audienceView) {
        audienceView->page()->triggerAction(QWebEnginePage::Stop);
        // endShow can run inside a signal of this page or inside an event of its widgets, as with
        // a failed load or the Escape key, so deletion waits for the event loop.
        audienceView->deleteLater();
        audienceView = nullptr;
    }
    // The bridge was created as a child of the view and is deleted with it.
    audienceBridge = nullptr;
    audienceURL = QUrl();
    presenter = nullptr;
    presenterIdentity = nullptr;
    displayId = QVariant();
    stepCounts.clear();
    screenMode.clear();
    qInfo().noquote().nospace() << "[Presenting] the show ended (" << reason << ")";
    // Sent after the state has been cleared, so a pane that answers with a new start is not told
    // that the show is busy.
    if (notifyPresenter && kept && postToPaneHook)
        postToPaneHook(kept, typed(QStringLiteral("kt.present.ended"), {{QStringLiteral("reason"), reason}}));
    postCallStateChanged();
}

QVariantMap KTPresentationController::callStateMessage()
{
    KTVideoCallManager *video = KTVideoCallManager::instance();
    const bool inRoom = video->isInRoom();
    const bool frameShare = video->isFrameShareActive();
    const bool screenShare = video->isScreenShareActive();
    QVariantList displays;
    for (QScreen *screen : QGuiApplication::screens()) {
        displays << QVariantMap{{QStringLiteral("id"), screenIdentifier(screen)},
                                {QStringLiteral("name"), screen->name().isEmpty() ? QStringLiteral("Display") : screen->name()},
                                {QStringLiteral("primary"), screen == QGuiApplication::primaryScreen()}};
    }
    // A frame share is reported ahead of a screen share. canShare needs a room and neither kind of
    // share running.
    return typed(QStringLiteral("kt.call"),
                 {{QStringLiteral("active"), inRoom},
                  {QStringLiteral("sharing"), frameShare ? QStringLiteral("slides")
                                                         : (screenShare ? QStringLiteral("screen") : QStringLiteral("none"))},
                  {QStringLiteral("canShare"), inRoom && !screenShare && !frameShare},
                  {QStringLiteral("presenting"), instance()->presenting},
                  {QStringLiteral("displays"), displays}});
}

void KTPresentationController::postPresentState(QObject *pane)
{
    if (!presenting || pane != presenterIdentity || !postToPaneHook)
        return;
    // displayId is sent as null when the show has no display of its own.
    postToPaneHook(pane, typed(QStringLiteral("kt.present.state"),
                               {{QStringLiteral("presenting"), true},
                                {QStringLiteral("sharing"), !frameProducer.isNull()},
                                {QStringLiteral("loc"), documentLoc},
                                {QStringLiteral("path"), documentPath},
                                {QStringLiteral("slide"), currentSlide},
                                {QStringLiteral("step"), currentStep},
                                {QStringLiteral("displayId"),
                                 displayId.isValid() ? QVariant(KTJson::toInt64(displayId, -1)) : QVariant::fromValue(nullptr)}}));
}

void KTPresentationController::paneWillClose(QObject *pane)
{
    // The pane is about to go, so it gets no end notice.
    if (presenting && pane == presenterIdentity)
        endShow(QStringLiteral("presenter-gone"), false);
}

void KTPresentationController::displaysChanged()
{
    if (presenting && displayId.isValid() && !screenForDisplayId(displayId)) {
        // With the display gone, a shared show still has viewers in the call: showAudienceWindow
        // finds no screen and moves the page to the hidden host. Without a share nobody could see
        // it, so the show ends.
        displayId = QVariant();
        if (frameProducer)
            showAudienceWindow();
        else
            endShow(QStringLiteral("display-removed"), true);
    }
    if (presenting && audienceWindow) {
        // Adding or removing one screen can shift the others, so the window is fitted again.
        if (QScreen *screen = screenForDisplayId(displayId))
            audienceWindow->setGeometry(screen->geometry());
    }
    postCallStateChanged();
}

void KTPresentationController::postCallStateChanged()
{
    KTNotificationCenter::instance()->post(KTVideoCallStateDidChangeNotification, this);
}

qint64 KTPresentationController::screenIdentifier(QScreen *screen)
{
    if (!screen)
        return -1;
    const QString key = screen->name() + QLatin1Char('|') + screen->serialNumber() + QLatin1Char('|') + screen->model();
    // The fixed seed gives a screen the same number in each run, where a random one would change
    // it. The mask keeps 31 bits, so the result is never negative and cannot collide with -1,
    // which stands for no screen.
    return qint64(qHash(key, 0) & 0x7fffffff);
}

QScreen *KTPresentationController::screenForDisplayId(const QVariant &id)
{
    if (!id.isValid() || id.isNull())
        return nullptr;
    // An id that cannot be read becomes -1 and so matches no screen.
    const qint64 wanted = KTJson::toInt64(id, -1);
    for (QScreen *screen : QGuiApplication::screens())
        if (screenIdentifier(screen) == wanted)
            return screen;
    return nullptr;
}

// ---- Sharing into the call ----

void KTPresentationController::startShare()
{
    // Without a window the view lives in the hidden host, which the end of an earlier share may
    // have hidden, so it is shown again before frames are taken.
    if (!audienceWindow)
        showOffscreen();
    auto *producer = new KTWebViewFrameProducer(audienceView.data(), this);
    producer->onStalled = [] { KTVideoCallManager::instance()->stopFrameShare(QStringLiteral("stalled")); };
    // Set before the manager is called, so that code reached during the start already finds the
    // producer.
    frameProducer = producer;
    QString error;
    KTVideoCallManager *video = KTVideoCallManager::instance();
    if (video->startFrameShareWithProvider(producer, &error))
        return;
    // A refused share does not end the show; the presenter only learns that sharing stopped.
    // Inside a room the reason given is "busy", outside one it is "no-call".
    frameProducer = nullptr;
    producer->deleteLater();
    const QString reason = video->isInRoom() ? QStringLiteral("busy") : QStringLiteral("no-call");
    qInfo().noquote().nospace() << "[Presenting] share refused: " << error;
    postToPresenter(typed(QStringLiteral("kt.share.ended"), {{QStringLiteral("reason"), reason}}));
}

void KTPresentationController::frameShareDidEnd(const QVariantMap &userInfo)
{
    // The notice can arrive when no share of this controller is active, and then there is nothing
    // to release or report.
    if (!frameProducer)
        return;
    frameProducer->deleteLater();
    frameProducer = nullptr;
    const QString reason = KTJson::stringValue(userInfo, QStringLiteral("reason"), QStringLiteral("widget"));
    postToPresenter(typed(QStringLiteral("kt.share.ended"), {{QStringLiteral("reason"), reason}}));
    // Without a window the hidden host was kept up for the share alone. The show stays active, and
    // the next startShare brings the host back.
    if (!audienceWindow && presenting && offscreenHost)
        offscreenHost->hide();
}
