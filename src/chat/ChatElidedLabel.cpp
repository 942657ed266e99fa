/*
 * Paints one line of text, shortened to the current width on each paint. The setters store a value
 * and ask for a repaint; colour and elision are worked out only in paintEvent, so the full text is
 * kept and returns when the widget grows.
 */
#include "ChatElidedLabel.h"

#include "ChatFillWidget.h"
#include "KTAppearance.h"

#include <QPainter>

ChatElidedLabel::ChatElidedLabel(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ChatElidedLabel::setText(const QString &text)
{
    m_text = text;
    update();
}

void ChatElidedLabel::setColorRole(int role)
{
    m_colorRole = role;
    update();
}

void ChatElidedLabel::setCustomColor(std::function<QColor()> color)
{
    // Takes effect only while the role is Custom; the role itself is not switched here.
    m_customColor = std::move(color);
    update();
}

void ChatElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void ChatElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

QColor ChatElidedLabel::resolvedColor() const
{
    switch (m_colorRole) {
    case Secondary:
        return ChatColors::secondaryText();
    case Tertiary:
        return ChatColors::tertiaryText();
    case Accent:
        return KTAppearance::accentColor();
    case Custom:
        return m_customColor ? m_customColor() : ChatColors::primaryText();
    default:
        return ChatColors::primaryText();
    }
}

QSize ChatElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(m_text) + 4, fm.height() + 2);
}

QSize ChatElidedLabel::minimumSizeHint() const
{
    // Far narrower than sizeHint for most texts, so a layout may squeeze the label and let elision
    // take over.
    return QSize(20, QFontMetrics(font()).height() + 2);
}

void ChatElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(resolvedColor());
    painter.setFont(font());
    QString line = m_text;
    // A newline left in would make drawText start a second line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString shown = QFontMetrics(font()).elidedText(line, m_elideMode, width());
    painter.drawText(rect(), int(m_alignment), shown);
}
