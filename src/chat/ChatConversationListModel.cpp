/*
 * Serves a flat list of rows to a view, replaced whole by setItems. The read methods look their
 * row up through itemAt, whose null becomes an empty value or no flags.
 */
#include "ChatConversationListModel.h"

ChatConversationListModel::ChatConversationListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ChatConversationListModel::setItems(const QList<ChatConversationListItem> &items)
{
    beginResetModel();
    m_items = items;
    endResetModel();
}

const ChatConversationListItem *ChatConversationListModel::itemAt(int row) const
{
    if (row < 0 || row >= m_items.size())
        return nullptr;
    // Points into m_items, so the pointer must not be kept across the next setItems.
    return &m_items.at(row);
}

int ChatConversationListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ChatConversationListModel::data(const QModelIndex &index, int role) const
{
    const ChatConversationListItem *item = itemAt(index.row());
    if (!index.isValid() || !item || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    // A conversation row answers with its uuid, not its title, and with an empty string when it
    // has no conversation.
    if (item->kind == ChatConversationListItem::ConversationRow)
        return item->conversation ? item->conversation->uuid : QString();
    return item->title;
}

Qt::ItemFlags ChatConversationListModel::flags(const QModelIndex &index) const
{
    const ChatConversationListItem *item = index.isValid() ? itemAt(index.row()) : nullptr;
    if (!item)
        return Qt::NoItemFlags;
    if (item->kind == ChatConversationListItem::ConversationRow)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Headers and show-more rows stay enabled but cannot be selected.
    return Qt::ItemIsEnabled;
}
