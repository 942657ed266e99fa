#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One file to send or share: its whole content and its name without folders.
struct ChatShareFile
{
    QByteArray data;
    QString name;
};
