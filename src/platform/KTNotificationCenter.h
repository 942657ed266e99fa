#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>

struct KTNotification
{
    QString name;
    QPointer<QObject> sender;
    QVariantMap userInfo;
};
Q_DECLARE_METATYPE(KTNotification)

// Names shared across the program; each is defined once in KTNotificationCenter.cpp.
extern const QString ApptBootDidRefreshNotification;
extern const QString BrowserBookmarksDidChangeNotification;
extern const QString KTAppearanceDidChangeNotification;
extern const QString KTNetworkBecameAvailableNotification;
extern const QString KTNetworkInterfaceChangedNotification;
extern const QString KTPrimaryServerChangedNotification;
extern const QString KTPrimaryServerReachableNotification;
extern const QString KTServiceCatalogDidChange;
extern const QString KTSideCarPaneWidthDidChange;
extern const QString KTSocketIOClientDidConnectNotification;
extern const QString KTSocketIOClientDidDisconnectNotification;
extern const QString KTSurfaceAssistantDidChange;
extern const QString KTSurfaceTitleDidChange;
extern const QString KTVideoBackgroundDidChange;
extern const QString KTVideoCallStateDidChangeNotification;
extern const QString KTVideoCallWillJoinRoomNotification;
extern const QString KTVideoCameraDidChangeNotification;
extern const QString KTVideoFrameShareDidEndNotification;
extern const QString KTVideoScreenShareContentDidChangeNotification;
extern const QString KTWidgetTokenDidChangeNotification;

class KTNotificationCenter : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const KTNotification &)>;

    static KTNotificationCenter *instance();

    // Synchronous on the GUI thread (observers in the order they were added), queued otherwise.
    void post(const QString &name, QObject *sender = nullptr, const QVariantMap &userInfo = {});

    // Lives until the context dies (or forever with a null context). A non-null sender filters to
    // posts from that very object while it lives.
    QMetaObject::Connection addObserver(const QString &name, QObject *context, Callback callback,
                                        QObject *sender = nullptr);

Q_SIGNALS:
    void posted(const KTNotification &notification);

private:
    KTNotificationCenter();
};
