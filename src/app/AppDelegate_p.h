#pragma once

#include <QColor>
#include <QDebug>
#include <QMessageBox>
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

// An alert that needs no answer: window-modal, not blocking, gone when closed. Service text is
// shown as plain text, never as markup.
inline void openAlert(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The program's icon as the controller's message boxes show it.
inline QPixmap appIconPixmap()
{
    return QPixmap(QStringLiteral(":/images/AppIcon.png")).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace AppDelegatePrivate
