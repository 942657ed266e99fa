#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QSystemTrayIcon;

// The program's reverse-domain identifier: desktop file name and the notifications' desktop entry.
extern const QString KTDesktopEntryIdentifier;

// The bridge to the desktop session: notifications with actions (with the tray balloon as
// fallback), the file manager, default handlers, clipboard and the machine's identity.
class KTDesktop : public QObject
{
    Q_OBJECT
public:
    // (identifier, label) of one notification button.
    using Action = QPair<QString, QString>;

    static KTDesktop *instance();

    // Not owned; the target of the fallback balloon.
    void setTrayIcon(QSystemTrayIcon *trayIcon);

    // Posts (or replaces) the notification of `key`; returns the server's id, or 0 when the
    // notification did not go over D-Bus.
    uint showNotification(const QString &key, const QString &title, const QString &body,
                          const QList<Action> &actions = {}, bool urgent = false, int timeoutMs = -1);
    void closeNotification(const QString &key);

    static bool openUrl(const QUrl &url);
    static bool openFile(const QString &path);
    static void revealInFileManager(const QString &path);
    static void copyToClipboard(const QString &text);
    static bool isWayland();
    static QString hostName();
    static QString osName();
    // The files are parameters only so that tests can offer their own.
    static QString machineId(const QStringList &files = {QStringLiteral("/etc/machine-id"),
                                                          QStringLiteral("/var/lib/dbus/machine-id")});
    static QString deviceModel(const QString &productNameFile = QStringLiteral("/sys/class/dmi/id/product_name"));

    // Upper bound for waiting on the notification server (the GUI thread waits for its reply);
    // tests shorten it.
    static void setReplyTimeout(int msec);

Q_SIGNALS:
    void notificationActivated(const QString &key, const QString &action);
    // The tray's own message balloon was shown in place of a notification (no server answered).
    void fallbackShown();

private Q_SLOTS:
    void onDBusActionInvoked(uint id, const QString &action);
    void onDBusNotificationClosed(uint id, uint reason);

private:
    explicit KTDesktop(QObject *parent);
    void showFallback(const QString &title, const QString &body, int timeoutMs);
    // Learns once whether the server reads markup; false when it did not answer in time.
    bool askServerCapabilities(QString *error);

    QHash<uint, QString> m_idToKey;
    QHash<QString, uint> m_keyToId;
    QPointer<QSystemTrayIcon> m_trayIcon;
    bool m_dbusAvailable = false;
    std::optional<bool> m_bodyMarkup;
};
