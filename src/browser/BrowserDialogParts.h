#pragma once

#include "KTImages.h"

#include <QLabel>
#include <QToolButton>

// Pieces shared by the browser's list dialogs (saved passwords, bookmarks).

// A section heading: the label's font at 13 px, bold.
inline QLabel *browserDialogHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

// A table row's symbol button.
inline QToolButton *browserRowButton(const QString &symbol, const QColor &color, int size, const QString &tip,
                                     QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(KTImages::symbolIcon(symbol, color, size));
    button->setToolTip(tip);
    return button;
}
