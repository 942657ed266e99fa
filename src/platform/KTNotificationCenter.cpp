/*
 * Broadcasts named notifications through a single signal. A post from any thread ends as an
 * emission on the application's thread, and each observer is a connection to that signal whose
 * lambda filters by name and, if asked, by sender. Every post therefore reaches every observer's
 * filter, and the callback runs only on a match.
 */
#include "KTNotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

// Names are matched by their full text, so poster and observer should share these constants.
const QString ApptBootDidRefreshNotification = QStringLiteral("ApptBootDidRefreshNotification");
const QString BrowserBookmarksDidChangeNotification = QStringLiteral("BrowserBookmarksDidChangeNotification");
const QString KTAppearanceDidChangeNotification = QStringLiteral("KTAppearanceDidChangeNotification");
const QString KTNetworkBecameAvailableNotification = QStringLiteral("KTNetworkBecameAvailableNotification");
const QString KTNetworkInterfaceChangedNotification = QStringLiteral("KTNetworkInterfaceChangedNotification");
const QString KTPrimaryServerChangedNotification = QStringLiteral("KTPrimaryServerChangedNotification");
const QString KTPrimaryServerReachableNotification = QStringLiteral("KTPrimaryServerReachableNotification");
const QString KTServiceCatalogDidChange = QStringLiteral("KTServiceCatalogDidChange");
const QString KTSideCarPaneWidthDidChange = QStringLiteral("KTSideCarPaneWidthDidChange");
const QString KTSocketIOClientDidConnectNotification = QStringLiteral("KTSocketIOClientDidConnectNotification");
const QString KTSocketIOClientDidDisconnectNotification = QStringLiteral("KTSocketIOClientDidDisconnectNotification");
const QString KTSurfaceAssistantDidChange = QStringLiteral("KTSurfaceAssistantDidChange");
const QString KTSurfaceTitleDidChange = QStringLiteral("KTSurfaceTitleDidChange");
const QString KTVideoBackgroundDidChange = QStringLiteral("KTVideoBackgroundDidChange");
const QString KTVideoCallStateDidChangeNotification = QStringLiteral("KTVideoCallStateDidChangeNotification");
const QString KTVideoCallWillJoinRoomNotification = QStringLiteral("KTVideoCallWillJoinRoomNotification");
const QString KTVideoCameraDidChangeNotification = QStringLiteral("KTVideoCameraDidChangeNotification");
const QString KTVideoFrameShareDidEndNotification = QStringLiteral("KTVideoFrameShareDidEndNotification");
const QString KTVideoScreenShareContentDidChangeNotification =
    QStringLiteral("KTVideoScreenShareContentDidChangeNotification");
const QString KTWidgetTokenDidChangeNotification = QStringLiteral("KTWidgetTokenDidChangeNotification");

KTNotificationCenter::KTNotificationCenter()
{
    // Registered so that a queued connection can copy the notification for a receiver in another
    // thread.
    qRegisterMetaType<KTNotification>("KTNotification");
}

KTNotificationCenter *KTNotificationCenter::instance()
{
    // Never destroyed: observers may still disconnect from it during process exit.
    static KTNotificationCenter *center = new KTNotificationCenter;
    return center;
}

void KTNotificationCenter::post(const QString &name, QObject *sender, const QVariantMap &userInfo)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object the notification is dropped.
    if (!app)
        return;
    KTNotification note{name, QPointer<QObject>(sender), userInfo};
    // On the application's thread the signal goes out at once, so observers living there have run
    // before post returns. From another thread post returns first and the emission follows from
    // the event loop.
    if (QThread::currentThread() == app->thread()) {
        Q_EMIT posted(note);
        return;
    }
    QMetaObject::invokeMethod(
        app, [this, note]() { Q_EMIT posted(note); }, Qt::QueuedConnection);
}

QMetaObject::Connection KTNotificationCenter::addObserver(const QString &name, QObject *context,
                                                          Callback callback, QObject *sender)
{
    // Remembered separately because the QPointer turns null when the sender is destroyed. Without
    // the flag, an observer of one dead sender would start to receive the notification from all
    // senders.
    const bool filterSender = sender != nullptr;
    QPointer<QObject> wanted(sender);
    // The connection ends with the context. With no context the center is the receiver, so the
    // connection lasts until the caller disconnects the returned handle.
    QObject *receiver = context ? context : this;
    return connect(this, &KTNotificationCenter::posted, receiver,
                   [name, filterSender, wanted, callback = std::move(callback)](const KTNotification &n) {
                       if (n.name != name)
                           return;
                       // A queued notification may outlive its sender, whose pointer is then null;
                       // such a notification does not match a sender filter but still reaches
                       // observers without one.
                       if (filterSender && (!wanted || !n.sender || n.sender.data() != wanted.data()))
                           return;
                       if (callback)
                           callback(n);
                   });
}
