#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class KTWebBridge;
class KTWebViewFrameProducer;
class QScreen;
class QWebEngineLoadingInfo;
class QWebEngineView;
class QWidget;

// One show at a time for the whole program: a presenting pane's document shown to an audience,
// full screen on a chosen display or in a hidden host, steered by the pane and by keys, and
// optionally shared into the running video call as slides. Panes are known only as objects; the
// application fills the hooks through which the controller reaches them.
class KTPresentationController : public QObject
{
    Q_OBJECT
public:
    enum class Action { Next, Prev, First, Last, Escape };

    static KTPresentationController *instance();

    static std::function<void(QObject *pane, const QVariantMap &message)> postToPaneHook;
    static std::function<bool(const QString &loc, const QString &path)> locationCheckHook;
    using AudienceURLDone = std::function<void(const QUrl &url, const QByteArray &headerName,
                                               const QByteArray &headerValue, const QString &error)>;
    static std::function<void(QObject *pane, const QString &loc, const QString &path, int slide, QObject *context,
                              AudienceURLDone done)>
        audienceURLHook;

    void handlePaneMessage(const QString &type, const QVariantMap &message, QObject *pane);
    static QVariantMap callStateMessage();
    void postPresentState(QObject *pane);
    void paneWillClose(QObject *pane);
    void navigate(Action action);
    void endShow(const QString &reason, bool notifyPresenter);

    void beginShow(const QVariantMap &message, QObject *pane, bool share, bool present);
    void setPosition(int slide, int step);
    void postToPresenter(const QVariantMap &message);
    bool isThrottled(const QString &type);
    void postCallStateChanged();
    void displaysChanged();
    static qint64 screenIdentifier(QScreen *screen);
    static QScreen *screenForDisplayId(const QVariant &id);
    // "steps" of a start message: one count per slide, or none.
    static QList<int> stepCountsFrom(const QVariant &steps);

    // The audience page and its hosts.
    void loadAudience();
    void requestAudiencePage();
    void scheduleGoto();
    void sendAudienceGoto();
    void postToAudience(const QVariantMap &message);
    bool isAudienceOrigin(const QUrl &url) const;
    void handleAudienceMessage(const QVariantMap &message);
    void showAudienceWindow();
    void closeAudienceWindow();
    QWidget *ensureOffscreenHost();
    void showOffscreen();
    void attachAudienceView(QWidget *host);
    void watchAudienceView();
    bool eventFilter(QObject *object, QEvent *event) override;

    // Sharing into the call.
    void startShare();
    void frameShareDidEnd(const QVariantMap &userInfo);

    // Tests: the clock of the throttle and the session-reload guard (ms since the epoch).
    static void setClockForTesting(std::function<qint64()> clock);
    static qint64 currentTimeMs();

    QPointer<QObject> presenter;
    QObject *presenterIdentity = nullptr;
    QString documentLoc;
    QString documentPath;
    QList<int> stepCounts;
    int currentSlide = 0;
    int currentStep = 0;
    QString screenMode;
    bool presenting = false;
    QVariant displayId;
    QPointer<QWebEngineView> audienceView;
    KTWebBridge *audienceBridge = nullptr;
    QUrl audienceURL;
    bool tokenRetried = false;
    qint64 lastSessionReload = 0;
    QPointer<QWidget> audienceWindow;
    QPointer<QWidget> offscreenHost;
    QPointer<KTWebViewFrameProducer> frameProducer;
    QHash<QString, qint64> lastAccepted;
    bool gotoScheduled = false;
    QList<QPointer<QObject>> watchedObjects;

private:
    KTPresentationController();
    void audienceLoadingChanged(const QWebEngineLoadingInfo &info);
};
