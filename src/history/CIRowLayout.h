#pragma once

#include "CIListRow.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QLabel;

// One painted piece of a call-intelligence row, in the row's own coordinates.
struct CIRowItem
{
    enum Type {
        Text,       // a plain-text label (one line, or wrapped)
        RichText,   // a rich-text body label (summaries, the purpose table)
        Symbol,     // a symbol picture
        Circle,     // a ring with a score or a symbol
        RatingBox,  // the rounded outline around a rating's entries
        Hairline,   // a one-pixel separator
        ToolButton, // an icon button, with its text beside the icon when it has one
        PushButton, // a push button ("See All Calls")
        TimeLabel,  // the playing strip's time: a live label over the painted row
        Slider,     // the playing strip's slider: a live slider over the painted row
    };
    Type type = Text;
    QRect rect;
    QString text;   // label text, markup of a rich label, button text, circle text
    QString symbol; // symbol of a picture, circle or button
    QColor color;   // text, symbol, circle or button-text colour
    QFont font;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool wrap = false;
    // A label that gives way to its neighbours: cut with "…" where its place is narrower.
    bool elides = false;
    bool selectable = false;
    int size = 0; // symbol or icon size, circle diameter
    QString toolTip;
    // What a press on the item does (buttons): an action name the screen carries out for the row.
    QString action;
    bool pointingHand = false;
    // A rich label's own label, which measured it and paints it.
    QSharedPointer<QLabel> richLabel;
};

// What one row of the call-intelligence list shows and where, at one width: the list's delegate
// paints it, the pointer's presses and tool tips are looked up in it.
struct CIRowLayout
{
    int row = -1;
    CIListRowKind kind = CIListRowKind::Group;
    QSize size;
    QColor fill;
    bool fullSeparator = false;
    int separatorInset = -1;
    QList<CIRowItem> items;

    bool isValid() const { return row >= 0; }
    // Texts of the labels (plain and rich) with any text, in order.
    QStringList texts() const;
    // Tool tips of the icon buttons, in order.
    QStringList buttonToolTips() const;
    // The first icon button with this tool tip, or null.
    const CIRowItem *button(const QString &toolTip) const;
    int count(CIRowItem::Type type) const;
    QList<const CIRowItem *> itemsOf(CIRowItem::Type type) const;
    // The topmost item under a point of the row, or null.
    const CIRowItem *itemAt(const QPoint &point) const;
};
