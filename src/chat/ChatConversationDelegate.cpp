#include "ChatConversationDelegate.h"

#include "ChatConversationListModel.h"
#include "ChatFillWidget.h"
#include "ChatViewController.h"
#include "KTAppearance.h"
#include "KTImages.h"

#include <QApplication>
#include <QListView>
#include <QPainter>

namespace {

QFont chatFont(int pixelSize, int weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

const ChatConversationListItem *rowOf(const QModelIndex &index)
{
    const auto *model = qobject_cast<const ChatConversationListModel *>(index.model());
    return model ? model->itemAt(index.row()) : nullptr;
}

QColor withAlphaScaled(QColor c, qreal factor)
{
    c.setAlphaF(float(c.alphaF() * factor));
    return c;
}

QColor separatorColor()
{
    return ChatColors::isDark() ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26);
}

} // namespace

ChatConversationDelegate::ChatConversationDelegate(ChatViewController *screen, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_screen(screen)
{
}

QRect ChatConversationDelegate::markAllReadRect(const QRect &row)
{
    const int tw = QFontMetrics(chatFont(11, 600)).horizontalAdvance(QStringLiteral("Mark all read"));
    return QRect(QPoint(row.right() - tw - 19, row.top() + 6), QPoint(row.right() - 12, row.top() + 25));
}

QSize ChatConversationDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    int width = option.rect.width();
    if (m_screen && m_screen->conversationListView)
        width = m_screen->conversationListView->viewport()->width();
    const ChatConversationListItem *item = rowOf(index);
    int height = 74;
    if (item && item->kind == ChatConversationListItem::SectionHeaderRow)
        height = 32;
    else if (item && item->kind == ChatConversationListItem::ShowMoreRow)
        height = 28;
    return QSize(width, height);
}

void ChatConversationDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const ChatConversationListItem *item = rowOf(index);
    if (!item)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    if (item->kind == ChatConversationListItem::ConversationRow)
        paintConversationRow(painter, option, *item);
    else if (item->kind == ChatConversationListItem::ShowMoreRow)
        paintShowMoreRow(painter, option.rect, *item);
    else if (item->kind == ChatConversationListItem::SectionHeaderRow)
        paintSectionHeader(painter, option.rect, *item);
    painter->restore();
}

void ChatConversationDelegate::paintConversationRow(QPainter *painter, const QStyleOptionViewItem &option,
                                                    const ChatConversationListItem &item) const
{
    const QRect r = option.rect;
    const ChatConversationPtr c = item.conversation;
    if (!c || !m_screen)
        return;
    const bool dark = ChatColors::isDark();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(r, withAlphaScaled(KTAppearance::accentColor(), dark ? 0.35 : 0.22));
    if (c->isUnread())
        painter->fillRect(QRect(QPoint(r.x(), r.y()), QPoint(r.x() + 2, r.bottom())), KTAppearance::greenColor());

    // Initials in a circle stand in for the avatar until the message side brings photos.
    QString initials = QStringLiteral("?");
    for (const auto &p : c->participants) {
        if (p->userId != m_screen->currentUserId) {
            const QStringList words = p->displayName().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            initials.clear();
            for (int i = 0; i < words.size() && i < 2; ++i)
                initials += words.at(i).left(1).toUpper();
            if (initials.isEmpty())
                initials = QStringLiteral("?");
            break;
        }
    }
    const QRect avatar(r.x() + 8, r.y() + 17, 40, 40);
    painter->setPen(Qt::NoPen);
    painter->setBrush(ChatColors::secondaryTint(0.25));
    painter->drawEllipse(avatar);
    painter->setPen(ChatColors::primaryText());
    painter->setFont(chatFont(14, 600));
    painter->drawText(avatar, Qt::AlignCenter, initials);

    painter->setFont(chatFont(10, 400));
    painter->setPen(ChatColors::tertiaryText());
    painter->drawText(QRect(QPoint(r.right() - 91, r.y() + 14), QPoint(r.right() - 12, r.y() + 27)),
                      Qt::AlignRight | Qt::AlignVCenter, m_screen->listTimestampText(c->lastActivity));

    const QFont titleFont = chatFont(13, c->isUnread() ? 600 : 400);
    painter->setFont(titleFont);
    painter->setPen(ChatColors::primaryText());
    const QRect titleBox(r.x() + 56, r.y() + 10, qMax(0, r.right() - r.x() - 151), 18);
    const QString title = c->displayName(m_screen->currentUserId).simplified();
    painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, titleBox.width()));

    const QFont previewFont = chatFont(11, 400);
    painter->setFont(previewFont);
    painter->setPen(ChatColors::secondaryText());
    const int left = r.x() + 56;
    const QRect previewBox(left, r.y() + 30, qMax(0, r.right() - 11 - left), 32);
    QString preview = m_screen->previewTextForConversation(c);
    preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter->drawText(previewBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      QFontMetrics(previewFont).elidedText(preview, Qt::ElideRight, previewBox.width() * 2 - 20));

    painter->setPen(QPen(separatorColor(), 1));
    painter->drawLine(QPointF(r.x(), r.bottom() + 0.5), QPointF(r.right() + 1, r.bottom() + 0.5));
}

void ChatConversationDelegate::paintSectionHeader(QPainter *painter, const QRect &r,
                                                  const ChatConversationListItem &item) const
{
    const bool dark = ChatColors::isDark();
    painter->fillRect(r, dark ? QColor(255, 255, 255, 17) : withAlphaScaled(KTAppearance::accentColor(), 0.13));
    const bool collapsed = m_screen && m_screen->collapsedSections.contains(item.title);
    painter->drawPixmap(QRect(r.x() + 13, r.y() + 10, 12, 12),
                        KTImages::symbolPixmap(collapsed ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down"),
                                               12, ChatColors::secondaryText()));
    QString shown = item.title;
    QString icon;
    if (item.title.contains(QLatin1String("Notifications"))) {
        icon = QStringLiteral("bell.fill");
        shown = QStringLiteral("Notifications");
    } else if (item.title == QLatin1String("Video Chat")) {
        icon = QStringLiteral("video.fill");
    }
    int k = r.x() + 30;
    if (!icon.isEmpty()) {
        painter->drawPixmap(QRect(r.x() + 30, r.y() + 8, 16, 16), KTImages::symbolPixmap(icon, 16, ChatColors::primaryText()));
        k = r.x() + 50;
    }
    int w = r.right() - 11;
    if (item.title == QLatin1String("Unread")) {
        const QRect mark = markAllReadRect(r);
        painter->setFont(chatFont(11, 600));
        painter->setPen(KTAppearance::accentColor());
        painter->drawText(mark, Qt::AlignCenter, QStringLiteral("Mark all read"));
        w = mark.left() - 10;
    } else if (m_screen && m_screen->sectionTotalCounts.contains(item.title)) {
        painter->setFont(chatFont(11, 500));
        painter->setPen(ChatColors::tertiaryText());
        painter->drawText(QRect(QPoint(w - 30, r.y() + 8), QPoint(w - 1, r.y() + 23)), Qt::AlignRight | Qt::AlignVCenter,
                          QString::number(m_screen->sectionTotalCounts.value(item.title)));
        w -= 36;
    }
    const int unread = m_screen ? m_screen->sectionUnreadCounts.value(item.title) : 0;
    if (unread > 0) {
        const QString n = QString::number(unread);
        const int bw = qMax(7 * int(n.size()) + 10, 18);
        const QRectF box(w - bw, r.y() + 7, bw, 18);
        painter->setPen(QPen(KTAppearance::greenColor(), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 8.25, 8.25);
        painter->setFont(chatFont(11, 600));
        painter->drawText(box, Qt::AlignCenter, n);
    }
    const QFont titleFont = chatFont(13, 600);
    painter->setFont(titleFont);
    painter->setPen(ChatColors::primaryText());
    const QRect titleBox(k, r.y() + 7, qMax(0, r.right() - k - 79), 18);
    painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(titleFont).elidedText(shown, Qt::ElideRight, titleBox.width()));
}

void ChatConversationDelegate::paintShowMoreRow(QPainter *painter, const QRect &r,
                                                const ChatConversationListItem &item) const
{
    painter->setFont(chatFont(12, 500));
    painter->setPen(KTAppearance::accentColor());
    const QString text = item.count > 0 ? QStringLiteral("Show %1 more").arg(item.count) : QStringLiteral("Show less");
    painter->drawText(QRect(QPoint(r.x() + 56, r.top()), QPoint(r.right() - r.x(), r.bottom())),
                      Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->setPen(QPen(separatorColor(), 1));
    painter->drawLine(QPointF(r.x(), r.bottom() + 0.5), QPointF(r.right() + 1, r.bottom() + 0.5));
}
