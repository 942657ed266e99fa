#pragma once

#include "CallHistory.h"

#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

// What one row of the call log shows and where (in the row's own coordinates): the list's
// delegate paints it, the hover buttons take their places from it.
struct CallHistoryRowLayout
{
    int row = 0;
    bool compact = false;
    bool local = false;
    bool hovered = false;
    QString arrowName;
    QString nameText;
    QString dateText;
    QString numberText;
    QString statusText;
    bool statusMissed = false;
    QString summaryText;
    QStringList actionKinds;
    QRect icon;
    QRect name;
    QRect date;
    QRect number;
    QRect status;
    QRect dot;
    QRect summary;
    QList<QRect> buttons;

    bool operator==(const CallHistoryRowLayout &other) const = default;

    // The fonts the row's texts are painted in.
    static QFont nameFont(bool compact);
    static QFont dateFont(bool compact);
    static QFont detailFont(bool compact); // number and status
    // The direction arrow's image name; empty for a direction outside the known three.
    static QString arrowImageName(const CallHistory &record);
    static QString symbolForKind(const QString &kind);
    static QString toolTipForKind(const QString &kind);
};
