#include "ChatPendingQueue.h"

#include "KTPaths.h"

#include <QDir>
#include <QFile>

QString ChatPendingQueue::queueDirectory()
{
    return QDir(KTPaths::dataDirectory()).filePath(QStringLiteral("pending_messages"));
}

void ChatPendingQueue::remove(const QString &messageUuid)
{
    if (messageUuid.isEmpty())
        return;
    const QDir dir(queueDirectory());
    if (!dir.exists())
        return;
    // Names are "<time>_<uuid>.json" and ".bin"; the uuid is compared, never joined into a path.
    const QStringList names = dir.entryList(QDir::Files);
    for (const QString &name : names) {
        const int underscore = name.indexOf(QLatin1Char('_'));
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (underscore < 0 || dot <= underscore)
            continue;
        const QString suffix = name.mid(dot);
        if (suffix != QLatin1String(".json") && suffix != QLatin1String(".bin"))
            continue;
        if (name.mid(underscore + 1, dot - underscore - 1) == messageUuid)
            QFile::remove(dir.filePath(name));
    }
}
