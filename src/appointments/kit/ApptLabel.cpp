/*
 * Paints one line of text that shortens itself to the label's width, and falls back to QLabel for
 * wrapped, rich or unelided text. Role and explicit colour both go through applyColor, which
 * writes the result into the label's own palette, where paintEvent reads it back.
 */
#include "ApptLabel.h"

#include "KTAppearance.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

ApptLabel::ApptLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    applyColor();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, &ApptLabel::applyColor);
}

ApptLabel::ApptLabel(const QString &text, double pixelSize, int weight, ApptColorRole role, QWidget *parent)
    : ApptLabel(text, parent)
{
    setFont(apptFont(pixelSize, weight));
    colorRole = role;
    explicitColor = QColor();
    // The delegated constructor has already coloured the label with the default role, so the new
    // role needs a second pass.
    applyColor();
}

void ApptLabel::applyColor()
{
    QPalette p = palette();
    p.setBrush(QPalette::All, QPalette::WindowText,
               QBrush(explicitColor.isValid() ? explicitColor : apptColor(colorRole)));
    setPalette(p);
    update();
}

void ApptLabel::setColorRole(ApptColorRole role)
{
    colorRole = role;
    explicitColor = QColor();
    applyColor();
}

void ApptLabel::setColor(const QColor &color)
{
    explicitColor = color;
    applyColor();
}

void ApptLabel::paintEvent(QPaintEvent *event)
{
    if (wordWrap() || textFormat() == Qt::RichText || elideMode == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

QString ApptLabel::shownText() const
{
    const QFontMetrics metrics(font());
    const int width = contentsRect().width();
    QString form = text();
    // With 50 px of room, a text of 80 px and forms of 60 and 45 px, the loop passes the first
    // form and stops at the second; elidedText then returns it unchanged.
    for (qsizetype i = 0; metrics.horizontalAdvance(form) > width && i < shorterForms.size(); ++i)
        form = shorterForms.at(i);
    return metrics.elidedText(form, elideMode, width);
}

void ApptLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (onClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // Called through a copy, so the closure outlives a handler that replaces onClick or
        // deletes the label; nothing of the label is touched afterwards.
        const auto handler = onClick;
        handler();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}
