#pragma once

#include <QString>

// The folder of messages written on this device and not yet confirmed by the chat service.
namespace ChatPendingQueue {
QString queueDirectory();
// Deletes the queued files of that message (its JSON and attachment files).
void remove(const QString &messageUuid);
} // namespace ChatPendingQueue
