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
    const int w = width();
    const int h = height();
    if (m_fillColor.isValid())
        painter.fillRect(rect(), m_fillColor);
    const QColor line = ciSeparatorColor();
    if (m_fullSeparator) {
        painter.fillRect(QRect(0, h - 1, w, 1), line);
    } else if (m_separatorInset >= 0) {
        const int from = m_separatorInset;
        const int to = w - m_separatorInset - 1;
        if (to >= from)
            painter.fillRect(QRect(from, h - 1, to - from + 1, 1), line);
    }
}

CIRatingBox::CIRatingBox(QWidget *parent)
    : QWidget(parent)
{
}

void CIRatingBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ciTertiaryText(), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 6, 6);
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
    painter.fillRect(rect(), ciSeparatorColor());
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
    const int d = m_diameter;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_color;
    fill.setAlphaF(0.1f);
    painter.setBrush(fill);
    painter.setPen(QPen(m_color, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(QRect(1, 1, d - 2, d - 2));
    if (!m_text.isEmpty()) {
        painter.setPen(m_color);
        QFont font = QApplication::font();
        font.setPixelSize(textPixelSize(d));
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    } else if (!m_symbol.isEmpty()) {
        const int s = symbolSize(d);
        const int e = (d - s) / 2;
        painter.drawPixmap(QRect(e, e, s, s), KTImages::symbolPixmap(m_symbol, s, m_color));
    }
}
