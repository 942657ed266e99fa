#include "ChatTagFlowWidget.h"

#include "ChatMessageLayout.h"
#include "KTAppearance.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

ChatTagFlowWidget::ChatTagFlowWidget(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::ArrowCursor);
}

int ChatTagFlowWidget::layoutTags(int width, QList<Tag> &tags)
{
    if (tags.isEmpty())
        return 0;
    const QFontMetrics fm(chatFont(11, 400));
    int x = 0;
    int r = 0;
    for (Tag &tag : tags) {
        const int w = fm.horizontalAdvance(tag.label);
        if (x + w + 40 > width && x > 0) {
            x = 0;
            ++r;
        }
        tag.chipRect = QRect(QPoint(x, 28 * r), QPoint(x + w + 39, 28 * r + 23));
        tag.removeRect = QRect(QPoint(x + w + 16, 28 * r + 3), QPoint(x + w + 33, 28 * r + 20));
        x += w + 46;
    }
    return 28 * r + 40;
}

void ChatTagFlowWidget::setTags(const QStringList &labels)
{
    m_tags.clear();
    for (const QString &label : labels)
        m_tags << Tag{label, QRect(), QRect()};
    layoutTags(width(), m_tags);
    updateGeometry();
    update();
}

int ChatTagFlowWidget::heightForWidth(int width) const
{
    QList<Tag> copy = m_tags;
    return layoutTags(width, copy);
}

QSize ChatTagFlowWidget::sizeHint() const
{
    const int w = qMax(100, width());
    return QSize(w, heightForWidth(w));
}

void ChatTagFlowWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutTags(width(), m_tags);
}

void ChatTagFlowWidget::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    for (int i = 0; i < m_tags.size(); ++i) {
        if (m_tags.at(i).removeRect.adjusted(-3, -3, 3, 3).contains(pos)) {
            if (removeHandler)
                removeHandler(i);
            return;
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void ChatTagFlowWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont labelFont = chatFont(11, 400);
    const QFont markFont = chatFont(13, 500);
    for (const Tag &tag : std::as_const(m_tags)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(KTAppearance::accentColor());
        const QRectF chip(tag.chipRect);
        painter.drawRoundedRect(chip, tag.chipRect.height() / 2.0, tag.chipRect.height() / 2.0);
        painter.setPen(Qt::white);
        painter.setFont(labelFont);
        painter.drawText(QRect(QPoint(tag.chipRect.left() + 10, tag.chipRect.top()),
                               QPoint(tag.chipRect.right() - 24, tag.chipRect.bottom())),
                         Qt::AlignLeft | Qt::AlignVCenter, tag.label);
        painter.setFont(markFont);
        painter.drawText(tag.removeRect, Qt::AlignCenter, QStringLiteral("\u00D7"));
    }
}
