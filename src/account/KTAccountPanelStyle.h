#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QWidget>

// Small layout and colour rules shared by the account panels and the account picker.
namespace KTAccountPanelStyle {

// A centred label whose font is its default font with only the pixel size (and weight) changed.
inline QLabel *makeLabel(const QString &text, int pixelSize, int weight = -1, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    if (weight > 0)
        font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    return label;
}

// A title in its given size when it fits the panel's width, else a smaller one, down to
// `minimumPixels`: a wide system font must not cut the words off at the edges.
inline void fitToWidth(QLabel *label, int width, int minimumPixels)
{
    QFont font = label->font();
    while (font.pixelSize() > minimumPixels && QFontMetrics(font).horizontalAdvance(label->text()) > width)
        font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
}

// `owner`'s current window-text colour at 55 % opacity. Qt hands a new application palette to
// widgets through posted events, so while the appearance flips a widget's own palette still holds
// the old colours; a widget without a palette of its own reads the application's at once.
inline QColor dimmedTextColor(const QWidget *owner)
{
    const QPalette current = owner->testAttribute(Qt::WA_SetPalette) ? owner->palette() : QApplication::palette(owner);
    QColor color = current.color(owner->palette().currentColorGroup(), QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}

inline void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(color, Qt::SolidPattern));
    label->setPalette(palette);
}

inline void dim(const QWidget *owner, QLabel *label)
{
    setTextColor(label, dimmedTextColor(owner));
}

} // namespace KTAccountPanelStyle
