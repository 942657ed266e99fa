#pragma once

#include <QColor>
#include <QDebug>
#include <QPixmap>
#include <QString>

// What the controller's source files share.
namespace AppDelegatePrivate {

// Every line of the controller's log begins with its name.
inline void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[AppDelegate] " << text;
}

// "Registered", "Active", "Connected" and the tray icon during a call.
inline QColor statusGreen()
{
    return QColor::fromRgbF(0.498f, 0.722f, 0.137f, 1.0f);
}

// "On Hold", whichever side holds the call.
inline QColor onHoldOrange()
{
    return QColor(255, 149, 0);
}

// The program's icon as the controller's message boxes show it.
inline QPixmap appIconPixmap()
{
    return QPixmap(QStringLiteral(":/images/AppIcon.png")).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace AppDelegatePrivate
