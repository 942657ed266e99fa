#include "ChatMessageListView.h"

#include "ChatViewController.h"

#include <QScrollBar>

ChatMessageListView::ChatMessageListView(ChatViewController *screen, QWidget *parent)
    : QListWidget(parent)
    , m_screen(screen)
{
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(true);
    setTextElideMode(Qt::ElideNone);
    setFocusPolicy(Qt::NoFocus);
    setSpacing(4);
}

void ChatMessageListView::rebuildLayout()
{
    const int keep = verticalScrollBar()->value();
    clear();
    const ChatConversationPtr conversation = m_screen ? m_screen->selectedConversation : ChatConversationPtr();
    if (conversation) {
        for (const ChatMessagePtr &message : conversation->messages) {
            QString text;
            switch (message->type) {
            case ChatMessageType::Text:
            case ChatMessageType::Website:
                text = message->text;
                break;
            case ChatMessageType::Action:
                text = message->actionText();
                break;
            default: {
                ChatConversation single;
                single.messages << message;
                text = single.lastMessagePreview();
            }
            }
            // Plain items: peer text never goes through a rich-text renderer here.
            auto *item = new QListWidgetItem(text, this);
            item->setData(Qt::UserRole, message->uuid);
            item->setFlags(Qt::ItemIsEnabled);
        }
    }
    verticalScrollBar()->setValue(keep);
}

void ChatMessageListView::scrollToEnd()
{
    doItemsLayout();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

bool ChatMessageListView::isNearBottom() const
{
    if (count() == 0)
        return true;
    const QScrollBar *bar = verticalScrollBar();
    return bar->maximum() - bar->value() <= 59;
}

void ChatMessageListView::dropLayoutCache()
{
}
