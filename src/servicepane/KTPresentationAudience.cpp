/*
 * Runs the audience side of a slide show: it creates one web view, loads the address supplied by
 * audienceURLHook and moves the view between a full-screen window and a hidden host. The result of
 * a load comes back in audienceLoadingChanged, which sends the current position, tries once more
 * with a new token, or ends the show. Positions travel to the page as posted messages, and the
 * page's own messages return through the bridge. Keys and clicks in the window are caught by an
 * event filter and become navigate actions.
 */
#include "KTAudiencePage.h"
#include "KTPresentationController.h"

#include "KTDesktop.h"
#include "KTJson.h"
#include "KTMainThread.h"
#include "KTStartupEnvironment.h"
#include "KTWebBridge.h"
#include "KTWebViewFrameProducer.h"
#include "KTWidgetTokenManager.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtDebug>

// The audience page: its address with the widget credential, its retries, the messages with it,
// the full-screen window on a display or the hidden host, and the keys and clicks that steer.

namespace {
// Position changes that fall within this time leave as one message, see scheduleGoto.
constexpr int kGotoFoldMs = 30;
// The shortest time between two reloads that the page asks for with kt.sessionEnded.
constexpr qint64 kSessionReloadGapMs = 30000;

bool isWebScheme(const QUrl &url)
{
    return url.scheme().toLower().startsWith(QLatin1String("http"));
}
} // namespace

KTAudiencePage::~KTAudiencePage() = default;

QWebEnginePage *KTAudiencePage::createWindow(WebWindowType)
{
    // The request carries only a window type, not an address. A page that is never shown takes the
    // navigation so that its urlChanged can tell where it was going.
    auto *opened = new QWebEnginePage(this);
    auto handled = std::make_shared<bool>(false);
    connect(opened, &QWebEnginePage::urlChanged, opened, [opened, handled](const QUrl &url) {
        // deleteLater leaves the page alive until the event loop runs, so urlChanged could fire
        // again; only the first address is acted on.
        if (std::exchange(*handled, true))
            return;
        if (isWebScheme(url))
            KTDesktop::openUrl(url);
        opened->deleteLater();
    });
    return opened;
}

bool KTAudiencePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (isMainFrame) {
        // Without an isAllowed function every main-frame navigation is refused.
        if (isAllowed && isAllowed(url))
            return true;
        // Only a link that was clicked goes to the browser. A script's attempt to leave the origin
        // is refused and opens nothing.
        if (type == NavigationTypeLinkClicked && isWebScheme(url))
            KTDesktop::openUrl(url);
        if (type == NavigationTypeRedirect && redirectRefused)
            redirectRefused();
        return false;
    }
    const QString scheme = url.scheme().toLower();
    // Frames inside the page may come from other hosts, but only over https or from an about:
    // address.
    return scheme == QLatin1String("https") || scheme == QLatin1String("about");
}

void KTPresentationController::loadAudience()
{
    // The engine is asked about only when a view has yet to be made. Ending the show here also
    // tells the presenter why nothing appeared.
    if (!audienceView && !KTStartupEnvironment::webEngineAvailable()) {
        endShow(QStringLiteral("load-failed"), true);
        return;
    }
    if (!audienceView) {
        auto *view = new QWebEngineView;
        view->setContextMenuPolicy(Qt::NoContextMenu);
        view->resize(1920, 1080);
        auto *page = new KTAudiencePage(view);
        page->isAllowed = [this](const QUrl &url) { return isAudienceOrigin(url); };
        // The engine reports no failure for a refused redirect: without this the audience would
        // stay black while the show runs.
        page->redirectRefused = [this] {
            performOnMainThreadGuarded(this, [this] {
                if (!presenting)
                    return;
                qInfo().noquote() << "[Presenting] the audience page was redirected to another site - refused";
                endShow(QStringLiteral("load-failed"), true);
            });
        };
        page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        page->setBackgroundColor(Qt::black);
        view->setPage(page);
        audienceBridge = new KTWebBridge(page, {QStringLiteral("kt")}, view);
        connect(audienceBridge, &KTWebBridge::messageReceived, this,
                [this](const QString &, const QVariant &body, const QUrl &address) {
                    // A message counts only when its address is on the audience origin and its
                    // body is a map; others are dropped without a reply.
                    if (isAudienceOrigin(address) && KTJson::isMap(body))
                        handleAudienceMessage(body.toMap());
                });
        connect(page, &QWebEnginePage::loadingChanged, this, &KTPresentationController::audienceLoadingChanged);
        audienceView = view;
        // The view starts in the hidden host. beginShow calls showAudienceWindow right after this
        // method, and that moves the view if a display was chosen.
        showOffscreen();
    }
    // Each new document gets its own single retry with a fresh token.
    tokenRetried = false;
    requestAudiencePage();
}

void KTPresentationController::requestAudiencePage()
{
    if (!audienceURLHook || !presenter) {
        endShow(QStringLiteral("load-failed"), true);
        return;
    }
    audienceURLHook(presenter, documentLoc, documentPath, currentSlide, this,
                    [this](const QUrl &url, const QByteArray &headerName, const QByteArray &headerValue,
                           const QString &error) {
                        // The answer can arrive after endShow has let go of the view, and is then
                        // ignored.
                        if (!audienceView)
                            return;
                        if (!url.isValid() || url.isEmpty()) {
                            qInfo().noquote().nospace() << "[Presenting] no audience address: " << error;
                            endShow(QStringLiteral("load-failed"), true);
                            return;
                        }
                        // Has to be set before load(): the page checks its main-frame navigations
                        // against audienceURL, and an empty one matches nothing, so the load
                        // itself would be refused.
                        audienceURL = url;
                        QWebEngineHttpRequest request(url);
                        if (!headerName.isEmpty() && !headerValue.isEmpty())
                            request.setHeader(headerName, headerValue);
                        // The query is left out of the log, as is the header.
                        qInfo().noquote().nospace() << "[Presenting] loading the audience page " << url.scheme()
                                                    << "://" << url.host() << url.path();
                        audienceView->page()->load(request);
                    });
}

void KTPresentationController::audienceLoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus
        || info.status() == QWebEngineLoadingInfo::LoadStoppedStatus)
        return;
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        // Once a page has loaded, a later refusal, as after a session reload, may again be
        // answered with one new token.
        tokenRetried = false;
        // Messages posted while the page was still loading may not have been received, so the
        // current position is sent again.
        sendAudienceGoto();
        if (frameProducer && frameProducer->active)
            frameProducer->requestBurst();
        return;
    }
    const int code = info.errorCode();
    // These three statuses are treated as a possible sign of a stale token. The first one drops
    // the token and asks for the address and header anew; a second one without a success in
    // between ends the show, as other failures do at once.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
        && (code == 401 || code == 403 || code == 404) && !tokenRetried) {
        tokenRetried = true;
        KTWidgetTokenManager::instance()->invalidateToken();
        requestAudiencePage();
        return;
    }
    qInfo().noquote().nospace() << "[Presenting] the audience page failed to load (" << code << ")";
    endShow(QStringLiteral("load-failed"), true);
}

void KTPresentationController::handleAudienceMessage(const QVariantMap &message)
{
    const QString type = KTJson::stringValue(message, QStringLiteral("type"));
    if (type == QLatin1String("kt.present.rendered")) {
        if (frameProducer && frameProducer->active)
            frameProducer->requestBurst();
    } else if (type == QLatin1String("kt.sessionEnded")) {
        const qint64 now = currentTimeMs();
        // Zero means no reload has happened yet. After a reload at 100000 ms, a request at 120000
        // is dropped because only 20000 have passed, while one at 130000 goes through. This keeps
        // a page whose session ends at once from reloading in a tight loop.
        if (lastSessionReload > 0 && now - lastSessionReload < kSessionReloadGapMs)
            return;
        lastSessionReload = now;
        qInfo().noquote() << "[Presenting] the audience page's session ended - reloading it";
        requestAudiencePage();
    }
}

bool KTPresentationController::isAudienceOrigin(const QUrl &url) const
{
    // Before the address is known, and for addresses without a host such as about:blank, nothing
    // counts as the audience origin.
    if (audienceURL.host().isEmpty() || url.host().isEmpty())
        return false;
    if (audienceURL.scheme().compare(url.scheme(), Qt::CaseInsensitive) != 0
        || audienceURL.host().compare(url.host(), Qt::CaseInsensitive) != 0)
        return false;
    // Filling in the default port makes an https address without a port equal to the same one with
    // port 443. The schemes are already known to match, so one default serves both sides.
    const int defaultPort = audienceURL.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    return audienceURL.port(defaultPort) == url.port(defaultPort);
}

void KTPresentationController::scheduleGoto()
{
    // The waiting timer reads the position only when it fires, so later changes need no timer of
    // their own. Three quick steps from slide 4 to slide 7 within 30 ms send one message, with
    // slide 7.
    if (gotoScheduled)
        return;
    gotoScheduled = true;
    QTimer::singleShot(kGotoFoldMs, this, [this] {
        gotoScheduled = false;
        sendAudienceGoto();
    });
}

void KTPresentationController::sendAudienceGoto()
{
    if (!audienceView)
        return;
    QVariantMap message{{QStringLiteral("type"), QStringLiteral("kt.present.goto")},
                        {QStringLiteral("slide"), currentSlide},
                        {QStringLiteral("step"), currentStep}};
    // The key is present only while the screen is blanked, and its value names the colour.
    if (!screenMode.isEmpty())
        message.insert(QStringLiteral("black"), screenMode);
    postToAudience(message);
}

void KTPresentationController::postToAudience(const QVariantMap &message)
{
    if (!audienceView)
        return;
    // JSON text is valid as a JavaScript expression, so the page receives an object and not a
    // string.
    const QString json = QString::fromUtf8(KTJson::serialize(message));
    audienceView->page()->runJavaScript(QStringLiteral("window.postMessage(%1, window.location.origin);").arg(json));
}

void KTPresentationController::showAudienceWindow()
{
    QScreen *screen = screenForDisplayId(displayId);
    if (!screen) {
        // With no matching display the window goes first, which frees the view, and the hidden
        // host then takes it in. The page keeps running throughout.
        closeAudienceWindow();
        showOffscreen();
        return;
    }
    if (!audienceWindow) {
        auto *window = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        // Closing the window must not free it behind the audienceWindow pointer;
        // closeAudienceWindow does the deleting.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setStyleSheet(QStringLiteral("background: black;"));
        window->setWindowTitle(QStringLiteral("Keltrano Presentation"));
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        window->installEventFilter(this);
        audienceWindow = window;
    }
    // An existing window is reused, so a start with another display moves it there without
    // reloading the page.
    audienceWindow->setScreen(screen);
    audienceWindow->setGeometry(screen->geometry());
    if (audienceView && audienceView->parentWidget() != audienceWindow)
        attachAudienceView(audienceWindow);
    audienceWindow->showFullScreen();
    audienceWindow->raise();
    audienceWindow->activateWindow();
    if (audienceView)
        audienceView->setFocus(Qt::OtherFocusReason);
    if (offscreenHost)
        offscreenHost->hide();
}

void KTPresentationController::closeAudienceWindow()
{
    if (!audienceWindow)
        return;
    // The view is a child of the window and would be destroyed with it. Taking it out first lets
    // showOffscreen adopt it, or endShow delete it in its own time.
    if (audienceView && audienceView->parentWidget() == audienceWindow) {
        audienceView->setParent(nullptr);
        audienceView->hide();
    }
    audienceWindow->hide();
    audienceWindow->deleteLater();
    audienceWindow = nullptr;
}

QWidget *KTPresentationController::ensureOffscreenHost()
{
    if (!offscreenHost) {
        auto *host = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        // Qt treats the host as shown although nothing appears on a display, so the view inside it
        // counts as visible.
        host->setAttribute(Qt::WA_DontShowOnScreen);
        host->setAttribute(Qt::WA_ShowWithoutActivating);
        host->resize(1920, 1080);
        auto *layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        offscreenHost = host;
    }
    return offscreenHost;
}

void KTPresentationController::showOffscreen()
{
    QWidget *host = ensureOffscreenHost();
    if (audienceView && audienceView->parentWidget() != host)
        attachAudienceView(host);
    host->show();
}

void KTPresentationController::attachAudienceView(QWidget *host)
{
    if (!audienceView || !host)
        return;
    audienceView->setParent(host);
    if (host->layout())
        host->layout()->addWidget(audienceView);
    // setParent hides a widget, so the view has to be shown again after each move.
    audienceView->show();
    watchAudienceView();
    if (frameProducer && frameProducer->active)
        frameProducer->requestBurst();
}

void KTPresentationController::watchAudienceView()
{
    // The filters are removed from the old set before the new one is built. The entries are
    // guarded pointers because the engine may already have deleted some of its widgets.
    for (const QPointer<QObject> &watched : std::as_const(watchedObjects))
        if (watched)
            watched->removeEventFilter(this);
    watchedObjects.clear();
    if (!audienceView)
        return;
    QList<QObject *> objects{audienceView.data()};
    // Focus given to the view is passed to this proxy, so key presses arrive there and not at the
    // view.
    if (QWidget *proxy = audienceView->focusProxy())
        objects << proxy;
    for (QWidget *child : audienceView->findChildren<QWidget *>())
        if (!objects.contains(child))
            objects << child;
    for (QObject *object : std::as_const(objects)) {
        object->installEventFilter(this);
        watchedObjects << object;
    }
}

bool KTPresentationController::eventFilter(QObject *object, QEvent *event)
{
    // The engine replaces its input widget when the view moves to another window, before that
    // window is shown: new children are watched whatever the window's state, or keys would be lost.
    if (event->type() == QEvent::ChildAdded) {
        performOnMainThreadGuarded(this, [this] { watchAudienceView(); });
        return false;
    }
    // Keys and clicks steer the show only while the full-screen window is up. In the hidden host
    // they take their usual course.
    if (!presenting || !audienceWindow || !audienceWindow->isVisible())
        return QObject::eventFilter(object, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Combinations with Ctrl, Alt or Meta stay available for shortcuts. Shift is let through
        // because Shift+Space goes back.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        std::optional<Action> action;
        switch (key->key()) {
        case Qt::Key_Space:
            action = (key->modifiers() & Qt::ShiftModifier) ? Action::Prev : Action::Next;
            break;
        case Qt::Key_N:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Right:
        case Qt::Key_Down:
        case Qt::Key_PageDown:
            action = Action::Next;
            break;
        case Qt::Key_P:
        case Qt::Key_Backspace:
        case Qt::Key_Left:
        case Qt::Key_Up:
        case Qt::Key_PageUp:
            action = Action::Prev;
            break;
        case Qt::Key_Home:
            action = Action::First;
            break;
        case Qt::Key_End:
            action = Action::Last;
            break;
        case Qt::Key_Escape:
            action = Action::Escape;
            break;
        default:
            break;
        }
        // A key without an action is passed on to the page.
        if (!action)
            return false;
        navigate(*action);
        // The press stops here. If it went on, it would reach the page and could climb to a parent
        // widget that carries the same filter, and one press might count twice.
        return true;
    }
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
            return false;
        navigate(Action::Next);
        return true;
    default:
        return false;
    }
}
