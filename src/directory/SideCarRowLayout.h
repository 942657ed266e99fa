#pragma once

#include "SideCarRowModel.h"

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;

// What one extension row shows and where, in the row's own coordinates: the list's delegate paints
// the status mark and the label from it, and the hover buttons take their places from it.
struct SideCarRowLayout
{
    int row = -1;
    bool hovered = false;
    // The status mark: a dot for an extension (busy or free), else the symbol of the entry's type.
    QRect status;
    bool extension = false;
    bool busy = false;
    QString statusSymbol;
    // The label: number and name, or the name only.
    QRect label;
    QString labelText;
    bool highlighted = false;
    QColor labelColor;
    // The action buttons, left to right: their kinds, symbols, tool tips and places.
    QStringList buttonKinds;
    QStringList buttonSymbols;
    QStringList toolTips;
    QList<QRect> buttons;

    static SideCarRowLayout compute(const SideCarRowState &state, int row, const QSize &size, bool hovered);
    // Paints the status mark as the row shows it.
    static void paintStatus(QPainter *painter, const SideCarRowLayout &layout);
    static QColor freeColor() { return QColor(127, 184, 35); }
};
