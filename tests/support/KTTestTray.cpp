/*
 * Runs a throwaway X server and both ends of a desktop tray, so that a tray icon and its menu can
 * be driven without a desktop session. The server has to be up before the application object,
 * which reads the display and platform that start() puts in the environment. The watcher answers
 * D-Bus on its own thread and collects registered services under a mutex. The menu client copies a
 * service's menu in open(); labels(), find() and click() then work on that copy until the next
 * open().
 */
#include "KTTestTray.h"
#include "KTTestProcess.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <QUuid>

KTTestXvfb::~KTTestXvfb()
{
    stop();
}

bool KTTestXvfb::start(const QSize &screen, const QStringList &options)
{
    // The environment changes only once the server is ready, so a failed start leaves DISPLAY and
    // the platform as they were.
    if (!startServer(screen, options))
        return false;
    qputenv("DISPLAY", m_display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

bool KTTestXvfb::startServer(const QSize &screen, const QStringList &options)
{
    // x-server takes a display number no other server of the machine holds and reports it on the
    // given descriptor once the server is ready.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    ktEndWithTest(m_process);
    // Descriptor 1 is standard output; the separate channels keep the server's messages on
    // standard error out of the number read below. A screen of 1400 by 900 becomes "1400x900x24".
    m_process.start(QStringLiteral(KT_TEST_X_SERVER),
                    QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                                QStringLiteral("-nolisten"), QStringLiteral("tcp")}
                        + options);
    if (!m_process.waitForStarted(10000))
        return failed(m_process.errorString());
    QByteArray number;
    const QDeadlineTimer deadline(20000);
    // The number may come in pieces, and only the newline shows that it is whole: without it, the
    // "1" of display 12 could be taken for :1. All reads share the one 20 s deadline.
    while (!number.contains('\n')) {
        if (!m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            return failed(m_process.state() == QProcess::NotRunning
                              ? QStringLiteral("it ended with status %1").arg(m_process.exitCode())
                              : QStringLiteral("it named no display within 20 s"));
        }
        number += m_process.readAllStandardOutput();
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
}

bool KTTestXvfb::failed(const QString &why)
{
    // The process has to end first, so that the standard error read below includes its last words.
    stop();
    qWarning().noquote() << "[KTTestXvfb] The X server did not start:" << why;
    const QList<QByteArray> words = m_process.readAllStandardError().split('\n');
    for (const QByteArray &line : words) {
        if (!line.trimmed().isEmpty())
            qWarning().noquote() << "[KTTestXvfb] Xvfb:" << QString::fromLocal8Bit(line);
    }
    return false;
}

void KTTestXvfb::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // A server still running 5 s after the request is killed, and the last wait lets QProcess
    // register that end.
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(2000);
}

// The connection name is random because connectToBus() hands back an existing connection of the
// same name, which two watchers in one process would then share.
KTTestStatusNotifierWatcher::KTTestStatusNotifierWatcher()
    : m_connectionName(QStringLiteral("kt-test-watcher-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

KTTestStatusNotifierWatcher::~KTTestStatusNotifierWatcher()
{
    stop();
}

bool KTTestStatusNotifierWatcher::start()
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties))
        return false;
    m_thread = new QThread;
    m_thread->start();
    moveToThread(m_thread);
    // The name comes last: whoever sees it appear finds the object registered and its thread
    // running.
    return bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

void KTTestStatusNotifierWatcher::stop()
{
    // A second call returns here, such as the destructor's after an explicit stop().
    if (!m_thread)
        return;
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread->quit();
    // A QThread must have finished before it is deleted.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

QStringList KTTestStatusNotifierWatcher::items() const
{
    // The list is read from the test's thread while registrations append to it on the watcher's;
    // the caller gets a copy made under the lock.
    QMutexLocker lock(&m_mutex);
    return m_items;
}

void KTTestStatusNotifierWatcher::RegisterStatusNotifierItem(const QString &service)
{
    QMutexLocker lock(&m_mutex);
    m_items << service;
}

void KTTestStatusNotifierWatcher::RegisterStatusNotifierHost(const QString &)
{
}

namespace {
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// Waits 2 s longer than the call's own 10 s timeout, so a silent service normally ends in D-Bus's
// error reply and the one made here covers the rest. Either way callers need only check the
// message type.
QDBusMessage callAndWait(const QDBusMessage &call)
{
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 10000);
    if (!QTest::qWaitFor([&pending] { return pending.isFinished(); }, 12000))
        return QDBusMessage::createError(QStringLiteral("kt.Timeout"), QStringLiteral("no answer"));
    return pending.isFinished() ? pending.reply()
                                : QDBusMessage::createError(QStringLiteral("kt.Timeout"), QStringLiteral("no answer"));
}

// Reads one node (id, properties, children) strictly in that order, as a QDBusArgument is read
// forwards. Each child is a variant holding another such node, hence the recursion; a leaf has an
// empty array.
KTTestDBusMenu::Item parseItem(const QDBusArgument &argument)
{
    KTTestDBusMenu::Item item;
    argument.beginStructure();
    argument >> item.id;
    QVariantMap properties;
    argument >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children << parseItem(child.variant().value<QDBusArgument>());
    }
    argument.endArray();
    argument.endStructure();
    item.label = properties.value(QStringLiteral("label")).toString();
    item.type = properties.value(QStringLiteral("type")).toString();
    // The menu protocol leaves out properties that have their default value, so a missing
    // "enabled" or "visible" counts as true.
    item.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
    item.visible = properties.value(QStringLiteral("visible"), true).toBool();
    const QVariant shortcut = properties.value(QStringLiteral("shortcut"));
    // A shortcut is a list of chords, each a list of keys, and only the first chord is kept:
    // [["Control", "D"], ["F2"]] gives {"Control", "D"}.
    if (shortcut.canConvert<QDBusArgument>()) {
        QList<QStringList> chords;
        shortcut.value<QDBusArgument>() >> chords;
        if (!chords.isEmpty())
            item.shortcut = chords.first();
    }
    return item;
}

// Searches depth first, an entry's sub-menu before its next sibling, so the first match in that
// order wins when a label occurs twice.
const KTTestDBusMenu::Item *findIn(const KTTestDBusMenu::Item &parent, const QString &label)
{
    for (const KTTestDBusMenu::Item &child : parent.children) {
        if (child.label == label)
            return &child;
        if (const KTTestDBusMenu::Item *found = findIn(child, label))
            return found;
    }
    return nullptr;
}
} // namespace

KTTestDBusMenu::KTTestDBusMenu(const QString &service, const QString &path)
    : m_service(service)
    , m_path(path)
{
}

bool KTTestDBusMenu::open(QString *error)
{
    QDBusMessage show = QDBusMessage::createMethodCall(m_service, m_path, kMenuInterface, QStringLiteral("AboutToShow"));
    show.setArguments({0});
    QDBusMessage reply = callAndWait(show);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error)
            *error = reply.errorMessage();
        return false;
    }
    QDBusMessage layout = QDBusMessage::createMethodCall(m_service, m_path, kMenuInterface, QStringLiteral("GetLayout"));
    // Parent 0 is the root, depth -1 asks for all levels and the empty list for all properties.
    // The reply carries a revision before the layout, hence at(1) below.
    layout.setArguments({0, -1, QStringList()});
    reply = callAndWait(layout);
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().size() < 2) {
        if (error)
            *error = reply.errorMessage();
        return false;
    }
    m_root = parseItem(reply.arguments().at(1).value<QDBusArgument>());
    return true;
}

QStringList KTTestDBusMenu::labels() const
{
    QStringList result;
    for (const Item &child : m_root.children) {
        if (!child.visible)
            continue;
        result << (child.type == QLatin1String("separator") ? QStringLiteral("-") : child.label);
    }
    return result;
}

// The pointer leads into m_root, so the next open() invalidates it. Hidden and disabled entries
// match too.
const KTTestDBusMenu::Item *KTTestDBusMenu::find(const QString &label) const
{
    return findIn(m_root, label);
}

bool KTTestDBusMenu::click(const QString &label, QString *error)
{
    const Item *item = find(label);
    if (!item) {
        if (error)
            *error = QStringLiteral("no entry ") + label;
        return false;
    }
    QDBusMessage event = QDBusMessage::createMethodCall(m_service, m_path, kMenuInterface, QStringLiteral("Event"));
    // The argument types must marshal as "isvu": QDBusVariant makes the data a variant, and 0u
    // keeps the timestamp unsigned.
    event.setArguments({item->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
    const QDBusMessage reply = callAndWait(event);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error)
            *error = reply.errorMessage();
        return false;
    }
    return true;
}
