/*
 * Runs a Secret Service on a D-Bus session bus for tests and talks to it as a client. startBus()
 * or attach() must come first: they set the address and open the named connection that bus() looks
 * up for the calls here. startDaemon() then starts the daemon on that address, gives it the
 * password and waits until the default collection can be found. Calls to the service block for up
 * to ten seconds. Those that carry or fetch a secret share one session, which is opened when first
 * needed and forgotten when the daemon stops.
 */
#include "KTTestKeyring.h"
#include "KTTestPrompter.h"
#include "KTTestSystemBus.h"
#include "KTTestProcess.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QUuid>

namespace {
const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");

// The Secret Service's (oayays) secret.
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The order of the four fields is the wire format: "o" for the session path, "ay" twice for
// parameters and value, "s" for the content type, all inside one structure. Another order or type
// changes the signature, and the service's methods would no longer match the call.
QDBusArgument &operator<<(QDBusArgument &arg, const Secret &s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

// Reads the fields in the order in which operator<< writes them; the two have to change together.
const QDBusArgument &operator>>(const QDBusArgument &arg, Secret &s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}
} // namespace

// The macro specialises a Qt template, so it has to stand at global scope, outside the anonymous
// namespace.
Q_DECLARE_METATYPE(Secret)

KTTestKeyring::KTTestKeyring() = default;

KTTestKeyring::~KTTestKeyring()
{
    // The order matters: stopDaemon() asks the bus whether the service name is gone, so the
    // connection and the bus process have to outlive it.
    stopPrompter();
    stopDaemon();
    if (!m_connection.isEmpty())
        QDBusConnection::disconnectFromBus(m_connection);
    // Set only when startBus() started the bus. After attach() it is null, and the bus of the
    // other process is left running.
    if (m_bus) {
        m_bus->terminate();
        if (!m_bus->waitForFinished(3000))
            m_bus->kill();
        // After a kill this wait collects the ended process before its QProcess is deleted.
        m_bus->waitForFinished(1000);
        delete m_bus;
    }
}

bool KTTestKeyring::startBus()
{
    // Both types must be registered before a call carries them: Secret for unlocking and storing,
    // the string map for item attributes.
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    // Eight hex digits of a fresh UUID keep runs apart, as in "/tmp/keyring-1a2b3c4d" when
    // KT_TEST_TMP is unset and the temporary folder is /tmp.
    m_folder = qEnvironmentVariable("KT_TEST_TMP", QDir::tempPath()) + QStringLiteral("/keyring-")
        + QUuid::createUuid().toString(QUuid::Id128).left(8);
    if (!ktStartPrivateBus(QStringLiteral("session"), m_folder, &m_bus, &m_address))
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    m_connection = QStringLiteral("kt-test-keyring");
    return !m_address.isEmpty() && QDBusConnection::connectToBus(m_address, m_connection).isConnected();
}

bool KTTestKeyring::attach(const QString &busAddress)
{
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    m_address = busAddress;
    // The same name as in startBus(), since bus() finds the connection by it. connectToBus() hands
    // back an existing connection of that name, so a process has one keyring connection at a time.
    m_connection = QStringLiteral("kt-test-keyring");
    return QDBusConnection::connectToBus(m_address, m_connection).isConnected();
}

QDBusConnection KTTestKeyring::bus() const
{
    return QDBusConnection(m_connection);
}

bool KTTestKeyring::startDaemon(bool keepKeyrings)
{
    // An earlier daemon has to leave the bus first, or the wait below could take its service name
    // for the new one's.
    stopDaemon();
    const QString data = m_folder + QStringLiteral("/data");
    if (!keepKeyrings)
        QDir(data).removeRecursively();
    QDir().mkpath(data);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    // The daemon keeps its keyring files below XDG_DATA_HOME, so this holds them in the test's
    // folder and away from the user's own.
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    m_daemon = new QProcess;
    m_daemon->setProcessEnvironment(env);
    m_daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ktEndWithTest(*m_daemon);
    // "--foreground" keeps the daemon as this QProcess's child, so that state() and terminate()
    // act on the daemon itself. "--unlock" makes it read the password from standard input.
    m_daemon->start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_daemon->waitForStarted(20000)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // Written without an event loop running: flush it by hand, then end the input.
    m_daemon->write(password());
    m_daemon->waitForBytesWritten(5000);
    m_daemon->closeWriteChannel();
    const QDeadlineTimer deadline(20000);
    // Three ways out: the default collection answers, the process ends, or 20 seconds pass. After
    // a timeout m_daemon stays set, so the next stopDaemon() still ends the process.
    while (!deadline.hasExpired()) {
        // The name can be on the bus before the collection exists. An empty path means that the
        // call failed and "/" that the alias points to no collection; in both cases the loop goes
        // on.
        if (bus().interface()->isServiceRegistered(kService)) {
            // The login collection is made on the first start; wait until the alias answers.
            if (!defaultCollection().isEmpty() && defaultCollection() != QLatin1String("/"))
                return true;
        }
        if (m_daemon->state() != QProcess::Running) {
            m_error = QStringLiteral("gnome-keyring-daemon exited");
            return false;
        }
        QThread::msleep(50);
    }
    m_error = QStringLiteral("the Secret Service did not appear on the bus");
    return false;
}

void KTTestKeyring::stopDaemon()
{
    // A session path means something only to the daemon that issued it, so the next openSession()
    // has to ask for a new one.
    m_session.clear();
    if (!m_daemon)
        return;
    m_daemon->terminate();
    if (!m_daemon->waitForFinished(5000))
        m_daemon->kill();
    m_daemon->waitForFinished(1000);
    delete m_daemon;
    m_daemon = nullptr;
    // The bus may drop the name a little after the process has ended. Waiting here, for at most
    // five seconds, lets a restart begin without the old registration.
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && bus().interface()->isServiceRegistered(kService))
        QThread::msleep(20);
}

bool KTTestKeyring::isDaemonRunning() const
{
    return m_daemon && m_daemon->state() == QProcess::Running;
}

// Gives the collection's path, "/" when the alias is not set, or an empty string when the call
// fails.
QString KTTestKeyring::defaultCollection()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kServicePath, kServiceInterface, QStringLiteral("ReadAlias"));
    call << QStringLiteral("default");
    const QDBusReply<QDBusObjectPath> reply = bus().call(call, QDBus::Block, 10000);
    return reply.isValid() ? reply.value().path() : QString();
}

QString KTTestKeyring::openSession()
{
    if (!m_session.isEmpty())
        return m_session;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kServicePath, kServiceInterface, QStringLiteral("OpenSession"));
    call << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
    // The answer holds the algorithm's output and then the session path, hence two arguments and
    // index 1. A failure is not cached, so the next call tries again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {};
    m_session = reply.arguments().at(1).value<QDBusObjectPath>().path();
    return m_session;
}

bool KTTestKeyring::lock()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kServicePath, kServiceInterface, QStringLiteral("Lock"));
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(defaultCollection())});
    const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
    // Empty after a normal reply, so a success also clears the text of an earlier failure.
    m_error = reply.errorMessage();
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool KTTestKeyring::unlock()
{
    // Headless, the unlock prompt cannot appear; the daemon's own interface takes the password.
    Secret secret{QDBusObjectPath(openSession()), {}, password(), QStringLiteral("text/plain")};
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kServicePath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    // The secret names the session it was made for, which is why openSession() runs before this
    // call. Its parameters stay empty because a "plain" session does not encrypt.
    call << QVariant::fromValue(QDBusObjectPath(defaultCollection())) << QVariant::fromValue(secret);
    const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
    m_error = reply.errorMessage();
    return reply.type() == QDBusMessage::ReplyMessage;
}

QList<QVariantMap> KTTestKeyring::items(const QMap<QString, QString> &attributes)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kServicePath, kServiceInterface, QStringLiteral("SearchItems"));
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
    QList<QVariantMap> result;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return result;
    // SearchItems returns the unlocked items and the locked ones as two lists; both are joined
    // here.
    QList<QDBusObjectPath> paths = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    paths += qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    // Each further key is set only if its own call succeeds. A locked item refuses GetSecret, for
    // example, and is returned without "secret".
    for (const QDBusObjectPath &path : std::as_const(paths)) {
        QVariantMap item{{QStringLiteral("path"), path.path()}};
        QDBusMessage get = QDBusMessage::createMethodCall(kService, path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label");
        const QDBusMessage label = bus().call(get, QDBus::Block, 10000);
        if (label.type() == QDBusMessage::ReplyMessage)
            item.insert(QStringLiteral("label"), label.arguments().value(0).value<QDBusVariant>().variant().toString());
        QDBusMessage attrs = QDBusMessage::createMethodCall(kService, path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                            QStringLiteral("Get"));
        attrs << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Attributes");
        const QDBusMessage attrReply = bus().call(attrs, QDBus::Block, 10000);
        if (attrReply.type() == QDBusMessage::ReplyMessage) {
            // The map arrives inside a variant, still in wire form, and has to be read out by
            // hand. It is then copied to a QVariantMap so that it fits into the item.
            const QDBusArgument arg = attrReply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
            QMap<QString, QString> map;
            arg >> map;
            QVariantMap converted;
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                converted.insert(it.key(), it.value());
            item.insert(QStringLiteral("attributes"), converted);
        }
        QDBusMessage secretCall = QDBusMessage::createMethodCall(kService, path.path(), QStringLiteral("org.freedesktop.Secret.Item"),
                                                                 QStringLiteral("GetSecret"));
        secretCall << QVariant::fromValue(QDBusObjectPath(openSession()));
        const QDBusMessage secretReply = bus().call(secretCall, QDBus::Block, 10000);
        if (secretReply.type() == QDBusMessage::ReplyMessage)
            item.insert(QStringLiteral("secret"), qdbus_cast<Secret>(secretReply.arguments().value(0)).value);
        result << item;
    }
    return result;
}

bool KTTestKeyring::deleteItems(const QMap<QString, QString> &attributes)
{
    bool ok = true;
    for (const QVariantMap &item : items(attributes)) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, item.value(QStringLiteral("path")).toString(),
                                                           QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete"));
        // The call stands before "&& ok" so that it is made even after a failure: if the second of
        // three deletions fails, the third is still tried and the result is false. With no items
        // the result is true.
        ok = bus().call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage && ok;
    }
    return ok;
}

bool KTTestKeyring::storeItem(const QMap<QString, QString> &attributes, const QString &label, const QByteArray &secretValue)
{
    // CreateItem expects property names with their interface in front. The attributes are wrapped
    // as a string map to keep their own type inside the variant.
    QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Item.Label"), label},
                           {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
    Secret secret{QDBusObjectPath(openSession()), {}, secretValue, QStringLiteral("text/plain")};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, defaultCollection(), QStringLiteral("org.freedesktop.Secret.Collection"),
                                                       QStringLiteral("CreateItem"));
    // The final true asks the service to replace an item with the same attributes instead of
    // adding a second.
    call << properties << QVariant::fromValue(secret) << true;
    const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
    m_error = reply.errorMessage();
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool KTTestKeyring::startPrompter()
{
    // Made on first use with the address of the bus, so startBus() or attach() has to come before.
    // Later calls reuse the object until stopPrompter() destroys it.
    if (!m_prompter)
        m_prompter = std::make_unique<KTTestPrompter>(m_address);
    return m_prompter->start();
}

void KTTestKeyring::stopPrompter()
{
    m_prompter.reset();
}

bool KTTestKeyring::endOpenPrompt()
{
    // Closes one prompt per round until the prompter reports false; without a prompter the loop
    // ends at once. The unlock() that follows sends the password directly and needs no prompt.
    while (answerPrompt(false)) {
    }
    stopPrompter();
    return unlock();
}

int KTTestKeyring::openPrompts() const
{
    return m_prompter ? m_prompter->openPrompts() : 0;
}

bool KTTestKeyring::answerPrompt(bool unlock)
{
    return m_prompter && m_prompter->answer(unlock ? password() : QByteArray());
}
