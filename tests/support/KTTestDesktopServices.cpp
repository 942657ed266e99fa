/*
 * Stands in for desktop services on the session bus: notifications, portal settings, file manager
 * and screen saver. The shared base gives each service its own bus connection and thread, where
 * QtDBus runs the exported slots. These slots record what the program asked and answer according
 * to the mode the test has set. The test reads the records and changes the modes from its own
 * thread, so a mutex guards that state on both sides. Slots that must fail, stall or answer late
 * mark the message as delayed, which keeps QtDBus from sending their return value.
 */
#include "KTTestDesktopServices.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QThread>
#include <QTimer>
#include <QUuid>

// The random part of the connection name keeps several services in one process on separate
// connections, as QtDBus shares connections by name.
KTTestBusService::KTTestBusService(const QString &service, const QString &path)
    : m_service(service)
    , m_path(path)
    , m_connectionName(QStringLiteral("kt-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

KTTestBusService::~KTTestBusService()
{
    stop();
}

// The object is exported and moved to its running thread before the service name is claimed, so
// whoever sees the name can already call it. If claiming the name fails, the thread is left
// running and stop() still cleans up.
bool KTTestBusService::start()
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(m_path, this, QDBusConnection::ExportAllSlots))
        return false;
    m_thread = new QThread;
    m_thread->start();
    moveToThread(m_thread);
    return bus.registerService(m_service);
}

void KTTestBusService::stop()
{
    // The thread pointer tells whether there is anything to stop, so a second call, or the
    // destructor after an explicit stop(), does nothing.
    if (!m_thread)
        return;
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(m_service);
    bus.unregisterObject(m_path);
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread->quit();
    // Waits for a slot that is still running to return; a QThread must not be deleted before it
    // has finished.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void KTTestBusService::emitSignal(const QString &interface, const QString &name, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createSignal(m_path, interface, name);
    message.setArguments(arguments);
    // The connection is looked up by name, so this works from the test's thread as well as the
    // service's. send() queues the message and does not wait for a receiver.
    QDBusConnection(m_connectionName).send(message);
}

void KTTestBusService::sendReply(const QDBusMessage &reply)
{
    QDBusConnection(m_connectionName).send(reply);
}

KTTestNotificationServer::KTTestNotificationServer()
    : KTTestBusService(QStringLiteral("org.freedesktop.Notifications"),
                       QStringLiteral("/org/freedesktop/Notifications"))
{
}

void KTTestNotificationServer::setMode(Mode mode)
{
    QMutexLocker lock(&m_mutex);
    m_mode = mode;
}

void KTTestNotificationServer::setCapabilities(const QStringList &capabilities)
{
    QMutexLocker lock(&m_mutex);
    m_capabilities = capabilities;
}

void KTTestNotificationServer::setReplaceKeepsId(bool keep)
{
    QMutexLocker lock(&m_mutex);
    m_replaceKeepsId = keep;
}

QList<KTTestNotificationServer::Call> KTTestNotificationServer::calls() const
{
    // Returns a copy, since Notify may append on the service thread while the test looks at the
    // list.
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

QList<uint> KTTestNotificationServer::closeRequests() const
{
    QMutexLocker lock(&m_mutex);
    return m_closeRequests;
}

// Forgets the records only: the mode, the capabilities and the id counter carry on.
void KTTestNotificationServer::clear()
{
    QMutexLocker lock(&m_mutex);
    m_calls.clear();
    m_closeRequests.clear();
}

void KTTestNotificationServer::emitActionInvoked(uint id, const QString &action)
{
    emitSignal(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"), {id, action});
}

void KTTestNotificationServer::emitNotificationClosed(uint id, uint reason)
{
    emitSignal(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("NotificationClosed"), {id, reason});
}

uint KTTestNotificationServer::Notify(const QString &appName, uint replacesId, const QString &icon,
                                      const QString &summary, const QString &body, const QStringList &actions,
                                      const QVariantMap &hints, int timeout, const QDBusMessage &message)
{
    QMutexLocker lock(&m_mutex);
    // Recorded before the mode is looked at, so calls left hanging or refused show up in calls()
    // too.
    m_calls.append({appName, replacesId, icon, summary, body, actions, hints, timeout});
    if (m_mode == Hang) {
        message.setDelayedReply(true); // and never answer
        return 0;
    }
    if (m_mode == Refuse) {
        // The error goes out in place of the normal reply; the 0 returned below never reaches the
        // caller.
        message.setDelayedReply(true);
        sendReply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                           QStringLiteral("Too many notifications")));
        return 0;
    }
    // With the counter at 8, replacing id 5 returns 5 if ids are kept; otherwise it returns 8 and
    // the counter moves to 9. A new notification, with replacesId 0, takes the counter's value
    // either way.
    return replacesId != 0 && m_replaceKeepsId ? replacesId : m_nextId++;
}

// Only notes the request. No NotificationClosed signal follows unless the test emits one.
void KTTestNotificationServer::CloseNotification(uint id)
{
    QMutexLocker lock(&m_mutex);
    m_closeRequests.append(id);
}

QStringList KTTestNotificationServer::GetCapabilities(const QDBusMessage &message)
{
    QMutexLocker lock(&m_mutex);
    // Refuse has no effect here: only Hang withholds the list.
    if (m_mode == Hang)
        message.setDelayedReply(true);
    return m_capabilities;
}

KTTestPortalSettings::KTTestPortalSettings(uint colorScheme)
    : KTTestBusService(QStringLiteral("org.freedesktop.portal.Desktop"),
                       QStringLiteral("/org/freedesktop/portal/desktop"))
    , m_colorScheme(colorScheme)
{
}

void KTTestPortalSettings::setColorScheme(uint colorScheme)
{
    {
        // The new value is stored and the lock released before the signal goes out, so a program
        // that reads the setting back on the signal gets the new value.
        QMutexLocker lock(&m_mutex);
        m_colorScheme = colorScheme;
    }
    emitSignal(QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"),
               {QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                QVariant::fromValue(QDBusVariant(colorScheme))});
}

QDBusVariant KTTestPortalSettings::ReadOne(const QString &group, const QString &key, const QDBusMessage &message)
{
    // The colour scheme is the one setting known here; any other pair gets a NotFound error
    // instead of the empty value returned below.
    if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
        message.setDelayedReply(true);
        sendReply(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                           QStringLiteral("Requested setting not found")));
        return {};
    }
    QMutexLocker lock(&m_mutex);
    return QDBusVariant(m_colorScheme);
}

KTTestFileManager::KTTestFileManager()
    : KTTestBusService(QStringLiteral("org.freedesktop.FileManager1"),
                       QStringLiteral("/org/freedesktop/FileManager1"))
{
}

void KTTestFileManager::setRefuse(bool refuse)
{
    QMutexLocker lock(&m_mutex);
    m_refuse = refuse;
}

QList<QStringList> KTTestFileManager::shownItems() const
{
    QMutexLocker lock(&m_mutex);
    return m_shown;
}

void KTTestFileManager::ShowItems(const QStringList &uris, const QString &startupId, const QDBusMessage &message)
{
    Q_UNUSED(startupId)
    QMutexLocker lock(&m_mutex);
    // One entry per call, holding all its URIs, and kept even when the call is then refused.
    m_shown.append(uris);
    if (m_refuse) {
        message.setDelayedReply(true);
        sendReply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                           QStringLiteral("No file manager")));
    }
}

KTTestScreenSaver::KTTestScreenSaver()
    : KTTestBusService(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"))
{
}

void KTTestScreenSaver::setMode(Mode mode, int delayMs)
{
    QMutexLocker lock(&m_mutex);
    m_mode = mode;
    // The delay is read when Inhibit is called, so replies already scheduled keep their old one.
    m_delayMs = delayMs;
}

QList<KTTestScreenSaver::Call> KTTestScreenSaver::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

int KTTestScreenSaver::count(const QString &method) const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const Call &call : m_calls)
        n += call.method == method ? 1 : 0;
    return n;
}

void KTTestScreenSaver::clear()
{
    QMutexLocker lock(&m_mutex);
    m_calls.clear();
}

uint KTTestScreenSaver::Inhibit(const QString &applicationName, const QString &reason, const QDBusMessage &message)
{
    QMutexLocker lock(&m_mutex);
    // The cookie is used up and recorded in every mode, so a test can learn the one a hanging or
    // late call was given.
    const uint cookie = m_nextCookie++;
    m_calls.append({QStringLiteral("Inhibit"), {applicationName, reason}, cookie});
    if (m_mode == Hang) {
        message.setDelayedReply(true); // and never answer
        return 0;
    }
    if (m_mode == Delay) {
        message.setDelayedReply(true);
        // The reply is built now and captured by value, as the message reference does not outlive
        // this call.
        const QDBusMessage reply = message.createReply(QVariantList{cookie});
        // This object lives on the service's own thread, so the timer fires there.
        QTimer::singleShot(m_delayMs, this, [this, reply] { sendReply(reply); });
        return 0;
    }
    return cookie;
}

void KTTestScreenSaver::UnInhibit(uint cookie)
{
    QMutexLocker lock(&m_mutex);
    // Recorded whatever the mode and without checking the cookie, so an unknown or repeated one
    // appears in calls() as well.
    m_calls.append({QStringLiteral("UnInhibit"), {cookie}});
}
