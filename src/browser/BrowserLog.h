#pragma once

#include <QDebug>
#include <QString>

// The browser window's log lines: "[BrowserViewController] " and the text, as one info line.
inline void browserLogLine(const QString &text)
{
    qInfo().noquote() << QStringLiteral("[BrowserViewController] ") + text;
}
