#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class QObject;

// The folder of messages written on this device and not yet confirmed by the chat service.
// The folder is the only state: every call reads the disk again. GUI thread only.
namespace ChatPendingQueue {
QString queueDirectory();
// True when the folder holds at least one queued message file.
bool hasPendingMessages();
// Stores the payload (and its attachment bytes, if any). Returns false when the message could
// not be stored completely, so the caller does not treat it as safely queued.
bool enqueue(const QVariantMap &payload, const QByteArray &attachment);
// As enqueue, with the files written on a worker thread: the message takes its place in the
// queue's order now (a message enqueued later sorts after it), `done` gets the outcome on the GUI
// thread, and only while `context` lives. A large attachment never holds the GUI thread.
void enqueueInBackground(const QVariantMap &payload, const QByteArray &attachment, QObject *context,
                         std::function<void(bool stored)> done);
// Messages whose files are still being written: until then the folder does not show them, so the
// queue must not be read for replay (a later message would go out first).
int writesInProgress();
// Entries oldest first: "payload", "uuid" and, for a file, "attachmentData".
QVariantList loadAll();
// The same entries without reading any attachment: a file's entry has "attachmentFile" (the
// path of its bytes) and its payload no "image" yet.
QVariantList loadAllWithoutAttachments();
// That entry with its attachment read into the payload's "image"; an empty map when the bytes
// can no longer be read.
QVariantMap withAttachment(const QVariantMap &entry);
// Deletes the queued files of that message (its JSON and attachment files).
void remove(const QString &messageUuid);
// Deletes every queued file; the folder stays.
void clearAll();
// Milliseconds since the epoch used for new names; an empty function restores the real clock.
void setClockForTesting(std::function<qint64()> clock);
} // namespace ChatPendingQueue
