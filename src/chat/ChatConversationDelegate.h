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

class QFont;
class QPainter;
// Text with the case-insensitive matches of a highlight marked, on at most maxLines lines; a
// text that needs more ends its last line with an ellipsis (that line carries no marks).
void drawHighlightedText(QPainter *painter, const QRect &target, const QString &text, const QString &highlight,
                         const QFont &font, const QColor &color, int maxLines);
