// The engine page's host: creating the page on first use, the one command channel into it, the
// intake and routing of its messages, and recovery from a crashed renderer.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"
#include "KTVideoEnginePage.h"
#include "KTVideoScreenCapturer.h"

#include "KTJson.h"
#include "KTStartupEnvironment.h"
#include "KTWebBridge.h"

#include <QDebug>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {
// Used both to register the bridge and to filter its messages, so the two can't drift apart; the
// page must post under the same name.
const QString kHandlerName = QStringLiteral("ktVideo");
} // namespace

const QUrl &KTVideoCallManager::Private::engineUrl()
{
    static const QUrl url(QStringLiteral("qrc:/web/video/engine.html"));
    return url;
}

// ---- Creating the engine ----

void KTVideoCallManager::Private::ensureEngine()
{
    if (enginePage) {
        // The view is borrowed by screens; should one have taken it down with it, show the page
        // in a new one.
        if (!engineView)
            makeEngineView();
        return;
    }
    if (!KTStartupEnvironment::webEngineAvailable()) {
        // No page can run: calls stay queued and the user is told once.
        if (!std::exchange(engineUnavailableSaid, true)) {
            log(QStringLiteral("engine page cannot run: the web engine cannot show pages here"));
            Q_EMIT q->engineProblem(QStringLiteral("Video calls can't be made here: the web engine cannot show pages."));
        }
        return;
    }
    engineProfile = new QWebEngineProfile(q); // off the record: nothing survives the process
    createEnginePage();
    makeEngineView();

    // The page counts as not ready until it says "ready" itself, so calls made while it loads are
    // queued and not run against a half-loaded page.
    pageReady = false;
    enginePage->load(engineUrl());
    log(QStringLiteral("engine page loading"));
}

// Builds a page with its settings, handlers, screen capturer and bridge but does not load it. The
// callers load afterwards, so the bridge is already listening when the page reports "ready". Runs
// again after a crash and overwrites enginePage and engineBridge.
void KTVideoCallManager::Private::createEnginePage()
{
    auto *page = new KTVideoEnginePage(engineProfile, q);
    enginePage = page;
    QWebEngineSettings *settings = page->settings();
    // Sound and video may start without a click in the page, which a call needs because remote
    // media arrives on its own.
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    // Leaves WebRTC free to use local network interfaces too, so two peers on the same network can
    // connect directly.
    settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    page->setBackgroundColor(Qt::black);

    // The answer goes to the page captured here, not to enginePage, which may point to a newer
    // page by then.
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, q,
                     [this, page](const QUrl &origin, QWebEnginePage::Feature feature) {
                         // Desktop capture only after the user confirmed it.
                         if (feature == QWebEnginePage::DesktopVideoCapture
                             || feature == QWebEnginePage::DesktopAudioVideoCapture) {
                             screenCapturer->handleDesktopCaptureRequest(origin, feature);
                             return;
                         }
                         page->setFeaturePermission(origin, feature,
                                                    KTVideoEnginePage::grantsFeature(origin, feature)
                                                        ? QWebEnginePage::PermissionGrantedByUser
                                                        : QWebEnginePage::PermissionDeniedByUser);
                     });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, q,
                     [this, page](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                         // A late signal from a page already replaced is ignored; otherwise it
                         // would tear down the new page and its call.
                         if (page == enginePage)
                             handleRenderProcessTerminated(int(status), exitCode);
                     });

    screenCapturer->attachToPage(page);
    screenCapturer->setHostWidget(hostWidget);
    engineBridge = new KTWebBridge(page, {kHandlerName}, q);
    QObject::connect(engineBridge, &KTWebBridge::messageReceived, q,
                     [this](const QString &handler, const QVariant &body, const QUrl &pageUrl) {
                         handleBridgeMessage(handler, body, pageUrl);
                     });
}

void KTVideoCallManager::Private::makeEngineView()
{
    auto *view = new QWebEngineView; // no parent: it outlives the screens that borrow it
    view->setPage(enginePage);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAttribute(Qt::WA_OpaquePaintEvent);
    engineView = view;
}

// Creates the engine if needed and still owns the widget it lends out. Returns null when the web
// engine can't show pages here.
QWidget *KTVideoCallManager::engineView()
{
    d->ensureEngine();
    return d->engineView;
}

// ---- Calling the page ----

void KTVideoCallManager::callEngine(const QString &function, const QVariantList &arguments)
{
    d->ensureEngine();
    QStringList texts;
    texts.reserve(arguments.size());
    for (const QVariant &argument : arguments) {
        // An empty argument is written as null rather than skipped, so those after it keep their
        // positions.
        if (!argument.isValid() || KTJson::isNull(argument))
            texts.append(QStringLiteral("null"));
        else
            texts.append(QString::fromUtf8(KTJson::serialize(argument, false)));
    }
    // Both texts are passed to one arg() call, which fills the places in a single pass; with two
    // chained calls a "%2" inside the first text would be replaced as well.
    const QString script =
        QStringLiteral("window.ktEngine && ktEngine.%1(%2);").arg(function, texts.join(QLatin1Char(',')));
    if (d->pageReady)
        d->enginePage->runJavaScript(script, QWebEngineScript::MainWorld);
    else
        d->pendingScripts.append(script);
}

// Runs the queued calls in the order they were made. The list is taken out first, so a later
// "ready" from a reloaded page can't run them twice.
void KTVideoCallManager::Private::flushPendingScripts()
{
    const QStringList scripts = std::exchange(pendingScripts, {});
    for (const QString &script : scripts)
        enginePage->runJavaScript(script, QWebEngineScript::MainWorld);
}

// ---- Messages from the page ----

void KTVideoCallManager::Private::handleBridgeMessage(const QString &handler, const QVariant &body,
                                                      const QUrl &pageUrl)
{
    // Takes only object messages under our handler name from a page in the program's resources;
    // the rest is dropped silently.
    if (handler != kHandlerName || pageUrl.scheme() != QLatin1String("qrc") || !KTJson::isMap(body))
        return;
    handleEngineMessage(body.toMap());
}

// Maps a message's "type" to its handler. The flag marks messages about a certain peer, which are
// dropped if that peer is unknown; a handler with false must cope with an empty or stale peer id
// itself.
const QHash<QString, KTVideoCallManager::Private::EngineRoute> &KTVideoCallManager::Private::engineRoutes()
{
    // Each topic adds the rows of the messages it handles.
    static const QHash<QString, EngineRoute> routes{
        {QStringLiteral("ready"), {&Private::engineReady, false}},
        {QStringLiteral("log"), {&Private::engineLog, false}},
        {QStringLiteral("mediaError"), {&Private::engineMediaError, false}},
        {QStringLiteral("activity"), {&Private::engineActivity, false}},
        {QStringLiteral("localMedia"), {&Private::engineLocalMedia, false}},
        {QStringLiteral("cameraSwitch"), {&Private::engineCameraSwitch, false}},
        {QStringLiteral("cameraStarted"), {&Private::engineCameraStarted, false}},
        {QStringLiteral("signal"), {&Private::engineSignal, true}},
        {QStringLiteral("ice"), {&Private::engineIce, true}},
        {QStringLiteral("remoteTrack"), {&Private::engineRemoteTrack, true}},
        {QStringLiteral("channel"), {&Private::engineChannel, true}},
        {QStringLiteral("levels"), {&Private::engineLevels, false}},
        {QStringLiteral("tileAction"), {&Private::engineTileAction, false}},
        {QStringLiteral("screenShare"), {&Private::engineScreenShare, false}},
        {QStringLiteral("screenShareEnded"), {&Private::engineScreenShareEnded, false}},
        {QStringLiteral("frame"), {&Private::engineFrame, false}},
        {QStringLiteral("control"), {&Private::engineControl, true}},
        {QStringLiteral("controlInput"), {&Private::engineControlInput, false}},
        {QStringLiteral("recChunk"), {&Private::engineRecChunk, false}},
        {QStringLiteral("recError"), {&Private::engineRecError, false}},
        {QStringLiteral("segmentation"), {&Private::engineSegmentation, false}},
    };
    return routes;
}

void KTVideoCallManager::Private::handleEngineMessage(const QVariantMap &message)
{
    const QString type = KTJson::stringValue(message, QStringLiteral("type"));
    const QString peer = KTJson::stringValue(message, QStringLiteral("peer"));
    const auto route = engineRoutes().constFind(type);
    if (route == engineRoutes().cend())
        return;
    // The page may still report on a peer that has just been removed, such as a late "ice", and
    // handlers marked this way rely on the peer being in the table.
    if (route->aboutPeer && !peers.contains(peer))
        return;
    (this->*(route->handler))(message, peer);
}

// Arrives after the first load and again after each reload that follows a crash, and each time
// releases whatever was queued in between.
void KTVideoCallManager::Private::engineReady(const QVariantMap &, const QString &)
{
    log(QStringLiteral("engine page ready"));
    pageReady = true;
    flushPendingScripts();
}

void KTVideoCallManager::Private::engineLog(const QVariantMap &message, const QString &)
{
    qInfo().noquote().nospace() << "[KTVideoEngine] " << KTJson::stringValue(message, QStringLiteral("text"));
}

void KTVideoCallManager::Private::engineMediaError(const QVariantMap &message, const QString &)
{
    Q_EMIT q->engineProblem(KTJson::stringValue(message, QStringLiteral("message")));
}

void KTVideoCallManager::Private::engineTileAction(const QVariantMap &message, const QString &)
{
    Q_EMIT q->tileActionRequested(KTJson::stringValue(message, QStringLiteral("key")),
                                  KTJson::stringValue(message, QStringLiteral("action")));
}

void KTVideoCallManager::Private::engineActivity(const QVariantMap &, const QString &)
{
    Q_EMIT q->stageActivity();
}

// ---- A crashed renderer ----

void KTVideoCallManager::Private::handleRenderProcessTerminated(int status, int exitCode)
{
    qWarning().noquote().nospace() << "[KTVideoCallManager] engine renderer terminated (status " << status
                                   << ", code " << exitCode << ")";
    handleEngineStopped();
}

// Ends the call, if there is one, and puts a new page in the place of the dead one. The order
// matters: pageReady is cleared first so that the teardown's calls are queued, and the old queue
// is emptied before the teardown, or its stop-all would be thrown away too.
void KTVideoCallManager::Private::handleEngineStopped()
{
    pageReady = false;
    pendingScripts.clear();
    if (inRoom || joining) {
        // Queues the page's stop-all, which the reloaded page runs once it is ready.
        tearDownCall(true);
        Q_EMIT q->didLeaveRoom();
        Q_EMIT q->engineProblem(QStringLiteral("The video engine stopped unexpectedly, so the call ended."));
    }
    if (!enginePage)
        return;
    // The engine URL is loaded again in a fresh page on the same profile: Qt 6.4 reloading the
    // crashed page itself can leave out the page's scripts (the bridge among them) once the page
    // has had a sub-frame, and then "ready" never comes.
    KTVideoEnginePage *crashed = enginePage;
    KTWebBridge *crashedBridge = engineBridge;
    createEnginePage();
    // If a screen has destroyed the view, there is none to switch over, and the next ensureEngine
    // makes one for the new page.
    if (auto *view = qobject_cast<QWebEngineView *>(engineView.data()))
        view->setPage(enginePage);
    // Cuts off messages still on their way from the old bridge: a late "ready" would mark the new
    // page as ready before it has loaded.
    QObject::disconnect(crashedBridge, nullptr, q, nullptr);
    crashedBridge->deleteLater();
    // Deleted later, not now, because this code can be running inside that page's own
    // renderProcessTerminated signal.
    crashed->deleteLater();
    enginePage->load(engineUrl());
}
