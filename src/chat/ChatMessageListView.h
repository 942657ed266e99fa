#pragma once

#include <QListWidget>

class ChatViewController;

// The messages of the open conversation, one plain-text row each, oldest first.
class ChatMessageListView : public QListWidget
{
    Q_OBJECT
public:
    ChatMessageListView(ChatViewController *screen, QWidget *parent = nullptr);

    void rebuildLayout();
    void scrollToEnd();
    bool isNearBottom() const;
    void dropLayoutCache();

private:
    ChatViewController *m_screen;
};
