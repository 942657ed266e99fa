#pragma once

#include "ChatRecords.h"

#include <QDialog>

#include <functional>

class QLineEdit;
class QListWidget;

// Asks which conversation receives files shared into chat from outside: a search field over the
// loaded conversations, Cancel and Send. Never blocks; its completion runs exactly once.
class ChatSharePicker : public QDialog
{
    Q_OBJECT
public:
    ChatSharePicker(const QList<ChatConversationPtr> &conversations, qint64 currentUserId, const QString &prompt,
                    QWidget *parent = nullptr);

    void openWithCompletion(std::function<void(const ChatConversationPtr &)> completion);
    void finish(const ChatConversationPtr &conversation);
    void confirmSelection();
    void applyFilter();
    void populateList();

    QLineEdit *searchField = nullptr;
    QListWidget *list = nullptr;
    QList<ChatConversationPtr> filteredConversations;

private:
    QList<ChatConversationPtr> allConversations;
    qint64 userId = 0;
    std::function<void(const ChatConversationPtr &)> completion;
    bool finished = false;
};
