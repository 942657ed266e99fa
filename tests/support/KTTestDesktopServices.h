#pragma once

#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QThread;

// Stand-ins for desktop services on the test's private session bus. Each one has a bus connection
// and a thread of its own, so code under test may wait for their answers on the GUI thread.
class KTTestBusService : public QObject
{
    Q_OBJECT
public:
    ~KTTestBusService() override;
    bool start();
    void stop();

protected:
    KTTestBusService(const QString &service, const QString &path);
    void emitSignal(const QString &interface, const QString &name, const QVariantList &arguments);
    void sendReply(const QDBusMessage &reply);

private:
    QString m_service;
    QString m_path;
    QString m_connectionName;
    QThread *m_thread = nullptr;
};

// org.freedesktop.Notifications: records Notify and CloseNotification and can refuse Notify or
// hang (no answer to any call).
class KTTestNotificationServer : public KTTestBusService
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    enum Mode { Answer, Refuse, Hang };
    struct Call
    {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    KTTestNotificationServer();
    void setMode(Mode mode);
    void setCapabilities(const QStringList &capabilities);
    // Some servers give a replacing notification a new id; by default the id is kept.
    void setReplaceKeepsId(bool keep);
    QList<Call> calls() const;
    // The id the server handed out for the call at `index` while a replacing one keeps its id:
    // one new id for each that replaced none.
    uint idOf(qsizetype index) const
    {
        const QList<Call> all = calls();
        uint next = 1;
        for (qsizetype i = 0; i < all.size(); ++i) {
            const uint id = all.at(i).replacesId != 0 ? all.at(i).replacesId : next++;
            if (i == index)
                return id;
        }
        return 0;
    }
    QList<uint> closeRequests() const;
    void clear();
    void emitActionInvoked(uint id, const QString &action);
    void emitNotificationClosed(uint id, uint reason);

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout,
                const QDBusMessage &message);
    void CloseNotification(uint id);
    QStringList GetCapabilities(const QDBusMessage &message);

private:
    mutable QMutex m_mutex;
    Mode m_mode = Answer;
    QStringList m_capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    QList<Call> m_calls;
    QList<uint> m_closeRequests;
    uint m_nextId = 1;
    bool m_replaceKeepsId = true;
};

// org.freedesktop.portal.Desktop's Settings interface, holding the colour-scheme setting.
class KTTestPortalSettings : public KTTestBusService
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit KTTestPortalSettings(uint colorScheme);
    // Stores the value and emits SettingChanged as the portal does.
    void setColorScheme(uint colorScheme);

public Q_SLOTS:
    QDBusVariant ReadOne(const QString &group, const QString &key, const QDBusMessage &message);

private:
    mutable QMutex m_mutex;
    uint m_colorScheme = 0;
};

// org.freedesktop.FileManager1: records ShowItems, or refuses it.
class KTTestFileManager : public KTTestBusService
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    KTTestFileManager();
    void setRefuse(bool refuse);
    QList<QStringList> shownItems() const;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId, const QDBusMessage &message);

private:
    mutable QMutex m_mutex;
    bool m_refuse = false;
    QList<QStringList> m_shown;
};

// org.freedesktop.ScreenSaver: records Inhibit and UnInhibit. It can answer late (Delay, after
// setDelay milliseconds) or stay silent (Hang: Inhibit is never answered).
class KTTestScreenSaver : public KTTestBusService
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    enum Mode { Answer, Delay, Hang };
    struct Call
    {
        QString method;
        QVariantList arguments;
        uint cookie = 0; // the cookie an Inhibit was given
    };

    KTTestScreenSaver();
    void setMode(Mode mode, int delayMs = 0);
    QList<Call> calls() const;
    int count(const QString &method) const;
    void clear();

public Q_SLOTS:
    uint Inhibit(const QString &applicationName, const QString &reason, const QDBusMessage &message);
    void UnInhibit(uint cookie);

private:
    mutable QMutex m_mutex;
    Mode m_mode = Answer;
    int m_delayMs = 0;
    QList<Call> m_calls;
    uint m_nextCookie = 41;
};
