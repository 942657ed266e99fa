/*
 * Sizes a pill from its text, paints it with the text shortened where it doesn't fit, and turns a
 * left release inside it into clicked().
 */
#include "KTVideoChipView.h"

#include "KTAppearance.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

KTVideoChipView::KTVideoChipView(const QString &label, QWidget *parent)
    : QFrame(parent)
    , text(label + QStringLiteral("  ✕"))
{
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Remove"));
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    setFont(f);
    setFixedHeight(26);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize KTVideoChipView::sizeHint() const
{
    // The 21 px are 11 before the text and 10 after it. A 200 px text asks for 221; a 250 px text
    // is capped at 260, leaving 239, so painting elides it.
    return QSize(qMin(fontMetrics().horizontalAdvance(text) + 21, 260), 26);
}

void KTVideoChipView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = KTAppearance::accentColor();
    // The 1.5 px pen is centred on its path, so an inset of half that keeps the outline from being
    // cut off at the edges.
    const QRectF r(0.75, 0.75, width() - 1.5, height() - 1.5);
    QColor fill = accent;
    fill.setAlphaF(0.08f);
    p.setPen(QPen(accent, 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(r, 12.5, 12.5);
    p.setPen(accent);
    // The chip is sized to the text plus 21: a text that fits that width is drawn whole.
    const QRect textRect(11, 0, qMax(0, width() - 21), height());
    const QFontMetrics fm = fontMetrics();
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               fm.horizontalAdvance(text) <= textRect.width() ? text
                                                              : fm.elidedText(text, Qt::ElideRight, width() - 22));
}

void KTVideoChipView::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // Dragging off the chip before releasing cancels the removal.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}
