#include "ChatPendingQueue.h"

#include "KTJson.h"
#include "KTMainThread.h"
#include "KTPaths.h"
#include "KTSocketIOClient.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>

namespace {

std::function<qint64()> &clockOverride()
{
    static std::function<qint64()> clock;
    return clock;
}

qint64 nowMilliseconds()
{
    if (clockOverride())
        return clockOverride()();
    return QDateTime::currentMSecsSinceEpoch();
}

QStringList listedFiles(const QDir &dir)
{
    return dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// "<seconds>.<six decimals>" as microseconds; -1 when the name has no such stamp.
qint64 stampOfName(const QString &name)
{
    const int underscore = name.indexOf(QLatin1Char('_'));
    if (underscore < 0)
        return -1;
    const QString stamp = name.left(underscore);
    const int point = stamp.indexOf(QLatin1Char('.'));
    if (point <= 0 || stamp.size() - point - 1 != 6)
        return -1;
    bool secondsOk = false;
    bool fractionOk = false;
    const qint64 seconds = stamp.left(point).toLongLong(&secondsOk);
    const qint64 fraction = stamp.mid(point + 1).toLongLong(&fractionOk);
    if (!secondsOk || !fractionOk || seconds < 0 || fraction < 0)
        return -1;
    return seconds * 1000000 + fraction;
}

QString formatStamp(qint64 microseconds)
{
    return QStringLiteral("%1.%2")
        .arg(microseconds / 1000000)
        .arg(microseconds % 1000000, 6, 10, QLatin1Char('0'));
}

// The newest stamp handed out in this run: a message whose files are still being written is not
// in the folder yet, and a later one must still sort after it.
qint64 g_lastStamp = -1;
int g_writesInProgress = 0;

// Messages enqueued in the same millisecond must replay in the order they were written, so a
// new name always sorts after the newest one already in the folder (the last three decimals
// of the millisecond clock are free for that).
QString nextStamp(const QDir &dir)
{
    qint64 stamp = std::max(nowMilliseconds() * 1000, g_lastStamp + 1);
    for (const QString &name : listedFiles(dir)) {
        const qint64 existing = stampOfName(name);
        if (existing >= stamp)
            stamp = existing + 1;
    }
    g_lastStamp = stamp;
    return formatStamp(stamp);
}

bool writeAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    // Queued messages are the user's own words and files: owner-only, like the other stores.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The uuid part of "<stamp>_<uuid>.<json|bin>", compared as text and never joined into a path.
QString uuidOfName(const QString &name)
{
    const int underscore = name.indexOf(QLatin1Char('_'));
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (underscore < 0 || dot <= underscore)
        return {};
    const QString suffix = name.mid(dot);
    if (suffix != QLatin1String(".json") && suffix != QLatin1String(".bin"))
        return {};
    return name.mid(underscore + 1, dot - underscore - 1);
}

} // namespace

QString ChatPendingQueue::queueDirectory()
{
    return QDir(KTPaths::dataDirectory()).filePath(QStringLiteral("pending_messages"));
}

bool ChatPendingQueue::hasPendingMessages()
{
    const QDir dir(queueDirectory());
    if (!dir.exists())
        return false;
    for (const QString &name : listedFiles(dir)) {
        if (name.endsWith(QLatin1String(".json")))
            return true;
    }
    return false;
}

namespace {

// A message ready to be written: its folder, the base of its file names and its files' bytes.
struct PreparedMessage
{
    QString directory;
    QString base;
    QString uuid;
    QByteArray json;
    QByteArray attachment;
};

// Checks the message and takes its place in the queue's order; nothing is written yet.
bool prepare(const QVariantMap &payload, const QByteArray &attachment, PreparedMessage *out)
{
    const QString path = ChatPendingQueue::queueDirectory();
    QDir dir(KTPaths::ensureDirectory(path, true));
    if (!dir.exists()) {
        qInfo().noquote() << "[ChatPendingQueue] Failed to create queue directory: " + path;
        return false;
    }
    const QString uuid = KTJson::toString(payload.value(QStringLiteral("uuid")));
    if (uuid.isEmpty()) {
        qInfo().noquote() << "[ChatPendingQueue] Cannot enqueue message without UUID";
        return false;
    }
    // The uuid names the files: refuse anything that could leave the folder.
    if (uuid.contains(QLatin1Char('/')) || uuid.contains(QLatin1Char('\\')) || uuid.contains(QLatin1String(".."))) {
        qInfo().noquote() << "[ChatPendingQueue] Cannot enqueue message without UUID";
        return false;
    }

    QVariantMap stored = payload;
    const bool hasAttachment = !attachment.isEmpty();
    if (hasAttachment) {
        stored.remove(QStringLiteral("image"));
        stored.insert(QStringLiteral("_has_attachment"), true);
    }
    const QByteArray json = KTJson::serialize(stored, false);
    if (json.isEmpty()) {
        qInfo().noquote() << "[ChatPendingQueue] Failed to serialize message";
        return false;
    }
    *out = PreparedMessage{path, nextStamp(dir) + QLatin1Char('_') + uuid, uuid, json, attachment};
    return true;
}

// Writes the prepared files: the bytes first, so a message file on disk always has its attachment
// beside it. Any thread; logs nothing (the log is written on the GUI thread).
bool write(const PreparedMessage &message)
{
    const QDir dir(message.directory);
    const bool hasAttachment = !message.attachment.isEmpty();
    const QString bin = dir.filePath(message.base + QStringLiteral(".bin"));
    if (hasAttachment && !writeAtomically(bin, message.attachment)) {
        QFile::remove(bin);
        return false;
    }
    if (!writeAtomically(dir.filePath(message.base + QStringLiteral(".json")), message.json)) {
        if (hasAttachment)
            QFile::remove(bin);
        return false;
    }
    return true;
}

void logWritten(const PreparedMessage &message, bool stored)
{
    if (!stored) {
        qInfo().noquote() << "[ChatPendingQueue] Failed to store message " + message.uuid;
        return;
    }
    qInfo().noquote().nospace() << "[ChatPendingQueue] Enqueued message " << message.uuid
                                << " (attachment: " << (message.attachment.isEmpty() ? "no" : "yes") << ", "
                                << message.attachment.size() << " bytes)";
}

} // namespace

bool ChatPendingQueue::enqueue(const QVariantMap &payload, const QByteArray &attachment)
{
    PreparedMessage message;
    if (!prepare(payload, attachment, &message))
        return false;
    const bool stored = write(message);
    logWritten(message, stored);
    return stored;
}

void ChatPendingQueue::enqueueInBackground(const QVariantMap &payload, const QByteArray &attachment, QObject *context,
                                           std::function<void(bool stored)> done)
{
    PreparedMessage message;
    if (!prepare(payload, attachment, &message)) {
        if (done)
            done(false);
        return;
    }
    ++g_writesInProgress;
    const QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([message, guard, done = std::move(done)] {
        const bool stored = write(message);
        performOnMainThread([message, stored, guard, done] {
            --g_writesInProgress;
            logWritten(message, stored);
            if (guard && done)
                done(stored);
        });
    });
}

int ChatPendingQueue::writesInProgress()
{
    return g_writesInProgress;
}

namespace {

QVariantList loadEntries(bool readAttachments)
{
    QVariantList entries;
    const QDir dir(ChatPendingQueue::queueDirectory());
    if (!dir.exists())
        return entries;
    QStringList names;
    for (const QString &name : listedFiles(dir)) {
        if (name.endsWith(QLatin1String(".json")))
            names.append(name);
    }
    std::sort(names.begin(), names.end());
    for (const QString &name : std::as_const(names)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        file.close();
        if (data.isEmpty())
            continue;
        const QVariant parsed = KTJson::parse(data);
        if (!KTJson::isMap(parsed))
            continue;
        QVariantMap payload = parsed.toMap();
        const QString uuid = KTJson::stringValue(payload, QStringLiteral("uuid"), QString());
        QVariantMap entry;
        if (KTJson::boolValue(payload, QStringLiteral("_has_attachment"), false)) {
            const QString binName = name.left(name.size() - 5) + QStringLiteral(".bin");
            QFile bin(dir.filePath(binName));
            const bool present = readAttachments ? bin.open(QIODevice::ReadOnly) : bin.exists();
            if (!present) {
                // Sending it would post a file message without its file.
                qInfo().noquote() << "[ChatPendingQueue] Dropped message " + uuid + " (attachment missing)";
                QFile::remove(dir.filePath(name));
                continue;
            }
            if (readAttachments) {
                const QByteArray bytes = bin.readAll();
                payload.insert(QStringLiteral("image"), QString::fromLatin1(bytes.toBase64()));
                entry.insert(QStringLiteral("attachmentData"), bytes);
            } else {
                entry.insert(QStringLiteral("attachmentFile"), bin.fileName());
            }
        }
        payload.remove(QStringLiteral("_has_attachment"));
        entry.insert(QStringLiteral("payload"), payload);
        entry.insert(QStringLiteral("uuid"), uuid);
        entries.append(entry);
    }
    qInfo().noquote().nospace() << "[ChatPendingQueue] Loaded " << entries.size() << " pending messages";
    return entries;
}

} // namespace

QVariantList ChatPendingQueue::loadAll()
{
    return loadEntries(true);
}

QVariantList ChatPendingQueue::loadAllWithoutAttachments()
{
    return loadEntries(false);
}

QVariantMap ChatPendingQueue::withAttachment(const QVariantMap &entry)
{
    const QString path = entry.value(QStringLiteral("attachmentFile")).toString();
    if (path.isEmpty())
        return entry;
    QFile bin(path);
    if (!bin.open(QIODevice::ReadOnly))
        return {};
    QVariantMap loaded = entry;
    QVariantMap payload = entry.value(QStringLiteral("payload")).toMap();
    // Its Base64 text is made while the packet goes out, never whole in memory.
    payload.insert(QStringLiteral("image"), QVariant::fromValue(KTBase64Data{bin.readAll()}));
    loaded.insert(QStringLiteral("payload"), payload);
    loaded.remove(QStringLiteral("attachmentFile"));
    return loaded;
}

void ChatPendingQueue::remove(const QString &messageUuid)
{
    if (messageUuid.isEmpty())
        return;
    const QDir dir(queueDirectory());
    if (dir.exists()) {
        for (const QString &name : listedFiles(dir)) {
            if (uuidOfName(name) == messageUuid)
                QFile::remove(dir.filePath(name));
        }
    }
    qInfo().noquote() << "[ChatPendingQueue] Removed message " + messageUuid;
}

void ChatPendingQueue::clearAll()
{
    const QDir dir(queueDirectory());
    if (!dir.exists())
        return;
    for (const QString &name : listedFiles(dir))
        QFile::remove(dir.filePath(name));
    qInfo().noquote() << "[ChatPendingQueue] Cleared all pending messages";
}

void ChatPendingQueue::setClockForTesting(std::function<qint64()> clock)
{
    clockOverride() = std::move(clock);
}
