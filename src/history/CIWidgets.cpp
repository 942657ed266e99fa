/*
 * Draws row backgrounds, separators, outline frames and rings. Each paintEvent opens a painter on
 * its widget and passes the widget's rectangle and fields to a static paint function, so a caller
 * with its own painter gets the same drawing without a widget. Separator and outline colours are
 * fetched during painting rather than stored. Functions that alter painter state save and restore
 * it, and the plain fills change none.
 */
#include "CIWidgets.h"

#include "CIKit.h"
#include "KTImages.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <cmath>

CIRowWidget::CIRowWidget(QWidget *parent)
    : QWidget(parent)
{
}

void CIRowWidget::setFillColor(const QColor &color)
{
    m_fillColor = color;
    update();
}

void CIRowWidget::setFullSeparator(bool full)
{
    m_fullSeparator = full;
    update();
}

void CIRowWidget::setSeparatorInset(int inset)
{
    m_separatorInset = inset;
    update();
}

void CIRowWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRow(&painter, rect(), m_fillColor, m_fullSeparator, m_separatorInset);
}

// The background goes down first so that the line stays visible on its bottom pixel row. A full
// separator takes precedence over the inset, and a negative inset without one draws no line.
void CIRowWidget::paintRow(QPainter *painter, const QRect &rect, const QColor &fillColor, bool fullSeparator,
                           int separatorInset)
{
    const int w = rect.width();
    const int h = rect.height();
    // An invalid colour, the field's default, leaves whatever lies beneath the row showing.
    if (fillColor.isValid())
        painter->fillRect(rect, fillColor);
    const QColor line = ciSeparatorColor();
    if (fullSeparator) {
        painter->fillRect(QRect(rect.x(), rect.y() + h - 1, w, 1), line);
    } else if (separatorInset >= 0) {
        // The inset applies at both ends: width 100 with inset 16 fills pixels 16 to 83. At width
        // 32 the end would be 15, before the start, so nothing is drawn.
        const int from = separatorInset;
        const int to = w - separatorInset - 1;
        if (to >= from)
            painter->fillRect(QRect(rect.x() + from, rect.y() + h - 1, to - from + 1, 1), line);
    }
}

CIRatingBox::CIRatingBox(QWidget *parent)
    : QWidget(parent)
{
}

void CIRatingBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBox(&painter, rect());
}

void CIRatingBox::paintBox(QPainter *painter, const QRect &rect)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(ciTertiaryText(), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);
    // The half-pixel shift centres the one-pixel pen on pixel centres. For width 100 the outline
    // runs from 0.5 to 99.5, so the stroke covers exactly 0 to 100.
    painter->drawRoundedRect(QRectF(rect.x() + 0.5, rect.y() + 0.5, rect.width() - 1, rect.height() - 1), 6, 6);
    painter->restore();
}

CIHairline::CIHairline(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CIHairline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintLine(&painter, rect());
}

void CIHairline::paintLine(QPainter *painter, const QRect &rect)
{
    painter->fillRect(rect, ciSeparatorColor());
}

CICircleView::CICircleView(const QColor &color, const QString &text, const QString &symbol, int diameter, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
    , m_text(text)
    , m_symbol(symbol)
    , m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
}

int CICircleView::textPixelSize(int diameter)
{
    return int(std::lround(0.4 * diameter));
}

int CICircleView::symbolSize(int diameter)
{
    return int(std::lround(0.45 * diameter));
}

void CICircleView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintCircle(&painter, rect(), m_color, m_text, m_symbol, m_diameter);
}

void CICircleView::paintCircle(QPainter *painter, const QRect &rect, const QColor &color, const QString &text,
                               const QString &symbol, int diameter)
{
    const int d = diameter;
    painter->save();
    painter->translate(rect.topLeft());
    painter->setRenderHint(QPainter::Antialiasing);
    QColor fill = color;
    fill.setAlphaF(0.1f);
    painter->setBrush(fill);
    painter->setPen(QPen(color, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // Half of the two-pixel pen falls outside the outline, so the ellipse is inset by one: for
    // diameter 40 it spans 1 to 39 and the stroke reaches 0 and 40.
    painter->drawEllipse(QRect(1, 1, d - 2, d - 2));
    if (!text.isEmpty()) {
        painter->setPen(color);
        QFont font = QApplication::font();
        font.setPixelSize(textPixelSize(d));
        font.setWeight(QFont::Bold);
        painter->setFont(font);
        painter->drawText(QRect(0, 0, rect.width(), rect.height()), Qt::AlignCenter, text);
    } else if (!symbol.isEmpty()) {
        const int s = symbolSize(d);
        // Diameter 40 gives a symbol of 18 at offset 11. When the difference is odd, the spare
        // pixel falls to the right and bottom.
        const int e = (d - s) / 2;
        painter->drawPixmap(QRect(e, e, s, s), KTImages::symbolPixmap(symbol, s, color));
    }
    painter->restore();
}
