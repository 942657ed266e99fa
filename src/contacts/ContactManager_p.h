#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <utility>

// Shared by the source files of ContactManager (frame, operations, groups).
namespace ContactManagerDetail {

// The completion, called only while `context` lives. A null context keeps it unchanged; an empty
// completion stays empty.
template <typename Function>
Function guarded(QObject *context, Function completion)
{
    if (!context || !completion)
        return completion;
    return [guard = QPointer<QObject>(context), completion](auto &&...args) {
        if (guard)
            completion(std::forward<decltype(args)>(args)...);
    };
}

// Logs why a finished answer is not sent again (404 and 429); nothing for other statuses.
void explainStatus(int status, const QByteArray &method);

// Writes "[ContactManager] " + text at info level.
void logLine(const QString &text);

} // namespace ContactManagerDetail
