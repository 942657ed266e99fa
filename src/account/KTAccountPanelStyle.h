#pragma once

#include <QBoxLayout>
#include <QColor>
#include <QFont>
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

// `owner`'s current window-text colour at 55 % opacity.
inline QColor dimmedTextColor(const QWidget *owner)
{
    QColor color = owner->palette().color(QPalette::WindowText);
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
