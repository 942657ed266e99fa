/*
 * Connects the program to the Linux desktop: notifications, links, files, clipboard and facts
 * about the machine. A notification goes over D-Bus to the desktop's server, and two maps tie the
 * caller's key to the server's id, so that reposting replaces, closing finds the right one and a
 * click comes back as the key. Without a session bus, or when the server fails, the tray icon
 * shows the message instead. The D-Bus calls that need an answer block, each with a time limit.
 */
#include "KTDesktop.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostInfo>
#include <QSysInfo>
#include <QSystemTrayIcon>

// Sent as the desktop-entry hint when the application has set no desktop file name.
const QString KTDesktopEntryIdentifier = QStringLiteral("com.keltrano.voice");

namespace {
const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotifyInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kFileManagerInterface = QStringLiteral("org.freedesktop.FileManager1");
constexpr int kShowItemsTimeoutMs = 2000;
constexpr int kFallbackBalloonMs = 5000;
// Bounds the capability query and Notify separately, so one notification can hold the caller for
// up to about twice this time.
int replyTimeoutMs = 2000;

// Servers with "body-markup" read the body as markup; our bodies are plain text.
QString escapeMarkup(const QString &text)
{
    // Each input character is looked at once, so the ampersand of an entity just written is not
    // escaped again, as successive replacements could do.
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}
} // namespace

void KTDesktop::setReplyTimeout(int msec)
{
    replyTimeoutMs = msec;
}

KTDesktop *KTDesktop::instance()
{
    // The application object becomes the parent, so the first call has to come after that object
    // exists.
    static KTDesktop *desktop = new KTDesktop(QCoreApplication::instance());
    return desktop;
}

KTDesktop::KTDesktop(QObject *parent)
    : QObject(parent)
{
    // Decided once, here: without a bus at construction, m_dbusAvailable is not set and
    // showNotification goes straight to the tray.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_dbusAvailable = true;
    // Subscribed by the service's name, so only its owner's signals arrive.
    bus.connect(kNotifyService, kNotifyPath, kNotifyInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onDBusActionInvoked(uint,QString)));
    bus.connect(kNotifyService, kNotifyPath, kNotifyInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onDBusNotificationClosed(uint,uint)));
}

void KTDesktop::setTrayIcon(QSystemTrayIcon *trayIcon)
{
    m_trayIcon = trayIcon;
}

bool KTDesktop::askServerCapabilities(QString *error)
{
    // Tests whether an answer is held, not what it says: a remembered "no markup" also skips the
    // query.
    if (m_bodyMarkup)
        return true;
    const QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface,
                                                             QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, replyTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        m_bodyMarkup = reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
        return true;
    }
    // A server that does not answer this in time will not answer Notify either.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")) {
        *error = reply.errorMessage();
        return false;
    }
    // Other errors, such as an unknown method, leave the answer unset; Notify is still tried, with
    // the body escaped.
    return true;
}

uint KTDesktop::showNotification(const QString &key, const QString &title, const QString &body,
                                 const QList<Action> &actions, bool urgent, int timeoutMs)
{
    if (!m_dbusAvailable) {
        showFallback(title, body, timeoutMs);
        return 0;
    }

    // The list alternates action id and label. Servers report the id "default" when the
    // notification itself is clicked, and it reaches the caller through notificationActivated like
    // the other ids.
    QStringList actionList{QStringLiteral("default"), QStringLiteral("Open")};
    for (const Action &action : actions)
        actionList << action.first << action.second;
    QString desktopEntry = QGuiApplication::desktopFileName();
    if (desktopEntry.isEmpty())
        desktopEntry = KTDesktopEntryIdentifier;
    // The notification specification wants urgency as a byte, hence the uchar: 2 is critical, 1
    // normal. A plain int would travel as another D-Bus type.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), desktopEntry},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(urgent ? 2 : 1))}};

    // Shared way out for both blocking calls; the 0 it returns tells the caller that no server id
    // exists.
    auto fail = [&](const QString &error) {
        qWarning().noquote().nospace() << "[KTDesktop] Notify failed: " << error;
        m_bodyMarkup.reset(); // another server may answer next time
        showFallback(title, body, timeoutMs);
        return 0u;
    };
    QString error;
    if (!askServerCapabilities(&error))
        return fail(error);

    // Bodies are plain text; where the server reads markup they are escaped (unknown counts as
    // markup: escaping is what keeps such a server from interpreting them).
    const bool markup = m_bodyMarkup.value_or(true);
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface,
                                                       QStringLiteral("Notify"));
    // The second argument is the id to replace: 0 for a key not on screen, otherwise the earlier
    // id, so the server updates that notification instead of stacking another. The timeout is cast
    // because the signature asks for a 32-bit integer.
    call << QStringLiteral("Keltrano Voice") << m_keyToId.value(key, 0u) << QStringLiteral("keltrano-voice") << title
         << (markup ? escapeMarkup(body) : body) << actionList << hints << qint32(timeoutMs);

    // The id is needed for the bookkeeping, so this waits; but never longer than the bound, so a
    // hung notification server cannot freeze the program.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, replyTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fail(reply.errorMessage());
    const uint id = reply.arguments().constFirst().toUInt();
    // If the server answers with a new id for a known key, the old id stays in this map until its
    // closed signal arrives, while the key already points to the new one.
    m_idToKey.insert(id, key);
    m_keyToId.insert(key, id);
    return id;
}

void KTDesktop::showFallback(const QString &title, const QString &body, int timeoutMs)
{
    if (!m_trayIcon || !QSystemTrayIcon::supportsMessages())
        return;
    // A negative timeout leaves the choice to a notification server; the tray call gets 5000 ms in
    // that case.
    m_trayIcon->showMessage(title, body, QSystemTrayIcon::Information,
                            timeoutMs >= 0 ? timeoutMs : kFallbackBalloonMs);
    Q_EMIT fallbackShown();
}

void KTDesktop::closeNotification(const QString &key)
{
    if (m_keyToId.isEmpty())
        return;
    const auto it = m_keyToId.constFind(key);
    if (it == m_keyToId.constEnd())
        return;
    // Copied first, because erasing the entry invalidates the iterator.
    const uint id = it.value();
    m_keyToId.erase(it);
    if (id == 0)
        return;
    // Both entries are gone before the server is told, so the closed signal it sends back finds no
    // id and changes nothing.
    m_idToKey.remove(id);
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    // Sent without waiting for an answer, so closing does not block.
    QDBusConnection::sessionBus().send(call);
}

void KTDesktop::onDBusActionInvoked(uint id, const QString &action)
{
    // Servers may broadcast these signals for other programs' notifications too; an id not in the
    // map gives an empty key and is ignored.
    const QString key = m_idToKey.value(id);
    if (!key.isEmpty())
        Q_EMIT notificationActivated(key, action);
}

void KTDesktop::onDBusNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    if (m_idToKey.isEmpty())
        return;
    const auto it = m_idToKey.constFind(id);
    if (it == m_idToKey.constEnd())
        return;
    const QString key = it.value();
    // If a key was shown as id 5 and then as id 7, closing 5 removes just that entry, while
    // closing 7 clears both directions.
    m_idToKey.erase(it);
    // A key reposted meanwhile points to its newer id and keeps it.
    if (!key.isEmpty() && m_keyToId.value(key) == id)
        m_keyToId.remove(key);
}

bool KTDesktop::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

bool KTDesktop::openFile(const QString &path)
{
    return openUrl(QUrl::fromLocalFile(path));
}

void KTDesktop::revealInFileManager(const QString &path)
{
    const QFileInfo info(path);
    // Percent-encoded, so file managers get the exact path back also with blanks or '#' in it.
    const QString uri = QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerInterface,
                                                       QStringLiteral("ShowItems"));
    // The second argument is a startup id, left empty here.
    call << QStringList{uri} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kShowItemsTimeoutMs);
    // With no file manager answering within two seconds, the containing folder is opened instead,
    // without the item selected.
    if (reply.type() != QDBusMessage::ReplyMessage)
        openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

void KTDesktop::copyToClipboard(const QString &text)
{
    // Sets the regular clipboard and leaves the X11 middle-click selection alone.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

bool KTDesktop::isWayland()
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return true;
    // Also true for a program running through XWayland, whose platform name is "xcb" while the
    // session still sets this variable.
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString KTDesktop::hostName()
{
    // Each source is tried only when the one before gave nothing, and the fixed text ensures the
    // result is not empty.
    QString name = QSysInfo::machineHostName();
    if (name.isEmpty())
        name = QHostInfo::localHostName();
    if (name.isEmpty())
        name = QStringLiteral("Linux PC");
    return name;
}

QString KTDesktop::osName()
{
    return QSysInfo::prettyProductName();
}

QString KTDesktop::machineId(const QStringList &files)
{
    // Order matters: the first readable file with more than blanks in it wins, and Qt's own id is
    // used when none does. Both ways return upper case.
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString id = QString::fromLatin1(file.readAll()).trimmed();
        if (!id.isEmpty())
            return id.toUpper();
    }
    return QString::fromLatin1(QSysInfo::machineUniqueId()).toUpper();
}

QString KTDesktop::deviceModel(const QString &productNameFile)
{
    QFile file(productNameFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Unknown Model");
    // Commas become dots, so "Model 5,1" reads "Model 5.1".
    const QString model = QString::fromUtf8(file.readAll()).trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
    // Blank content and this generic firmware text both count as no model, the same as an
    // unreadable file.
    if (model.isEmpty() || model == QLatin1String("System Product Name"))
        return QStringLiteral("Unknown Model");
    return model;
}
