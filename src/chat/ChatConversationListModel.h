/*
 * Declares the row record of the conversation list and the flat Qt model that owns a list of such
 * records.
 */
#pragma once

#include "ChatRecords.h"

#include <QAbstractListModel>
#include <QSharedPointer>

struct ChatConversationListItem
{
    enum Kind { SectionHeaderRow = 0, ConversationRow = 1, ShowMoreRow = 2 };
    int kind = ConversationRow;
    // What data() returns for section headers and show-more rows; conversation rows do not use it
    // there.
    QString title;
    // May be null even on a conversation row, so test it before use.
    QSharedPointer<ChatConversation> conversation;
    int count = 0;
};

// The rows of the conversation list exactly as the chat screen built them; every rebuild resets it.
class ChatConversationListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ChatConversationListModel(QObject *parent = nullptr);

    void setItems(const QList<ChatConversationListItem> &items);
    const ChatConversationListItem *itemAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<ChatConversationListItem> m_items;
};
