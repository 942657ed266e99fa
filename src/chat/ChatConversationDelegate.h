#pragma once

#include <QStyledItemDelegate>

class ChatViewController;
struct ChatConversationListItem;

// Measures and paints the rows of the conversation list from the chat screen's state.
class ChatConversationDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    ChatConversationDelegate(ChatViewController *screen, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static QRect markAllReadRect(const QRect &row);

private:
    void paintConversationRow(QPainter *painter, const QStyleOptionViewItem &option,
                              const ChatConversationListItem &item) const;
    void paintSectionHeader(QPainter *painter, const QRect &rect, const ChatConversationListItem &item) const;
    void paintShowMoreRow(QPainter *painter, const QRect &rect, const ChatConversationListItem &item) const;

    ChatViewController *m_screen;
};
