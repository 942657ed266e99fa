#include "CallHistoryListModel.h"

#include "CallHistoryViewController.h"

#include <algorithm>

namespace {
// Above this share of the list, a difference is applied as one reset.
constexpr int kResetShare = 2;
} // namespace

CallHistoryListModel::CallHistoryListModel(CallHistoryViewController *screen, QObject *parent)
    : QAbstractListModel(parent)
    , m_screen(screen)
{
}

CallHistoryListModel::Shown CallHistoryListModel::shownOf(const CallHistory &record)
{
    return Shown{record.name,      record.duration, record.uuid, record.answeredBy, record.number,
                 record.direction, record.status,   record.date, record.isLocal};
}

// Server records never change once parsed: the same object shows the same. Local records are
// completed in place, so theirs is compared with what the row showed.
bool CallHistoryListModel::showsSame(int oldRow, const CallHistoryPtr &record) const
{
    const CallHistoryPtr &old = m_records.at(oldRow);
    if (old != record)
        return shownOf(*old) == shownOf(*record) && !old->isLocal && !record->isLocal;
    if (!record->isLocal)
        return true;
    const auto shown = m_localShown.constFind(record.data());
    return shown != m_localShown.cend() && *shown == shownOf(*record);
}

int CallHistoryListModel::setRecords(const QList<CallHistoryPtr> &records)
{
    const int oldCount = int(m_records.size());
    const int newCount = int(records.size());
    int prefix = 0;
    while (prefix < oldCount && prefix < newCount && showsSame(prefix, records.at(prefix)))
        ++prefix;
    int suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix
           && showsSame(oldCount - 1 - suffix, records.at(newCount - 1 - suffix)))
        ++suffix;
    const int removed = oldCount - prefix - suffix;
    const int inserted = newCount - prefix - suffix;
    // What the local rows show from now on (they are few: the calls of the last minutes).
    m_localShown.clear();
    for (const CallHistoryPtr &record : records)
        if (record->isLocal)
            m_localShown.insert(record.data(), shownOf(*record));

    if (removed == 0 && inserted == 0) {
        // Same calls, perhaps new record objects from a fetch: nothing to show again.
        adopt(records);
        return 0;
    }
    if (removed == inserted) {
        // The same number of rows: records completed in place, or replaced one for one.
        adopt(records);
        Q_EMIT dataChanged(index(prefix), index(prefix + removed - 1));
        ++m_changes;
        return 1;
    }
    if (removed + inserted > qMax(oldCount, newCount) / kResetShare + 8) {
        beginResetModel();
        adopt(records);
        endResetModel();
        ++m_changes;
        return 1;
    }
    int changes = 0;
    if (removed > 0) {
        beginRemoveRows(QModelIndex(), prefix, prefix + removed - 1);
        // In between, the rows are the kept ones only.
        m_records = records.mid(0, prefix) + records.mid(newCount - suffix);
        endRemoveRows();
        ++changes;
    }
    if (inserted > 0) {
        beginInsertRows(QModelIndex(), prefix, prefix + inserted - 1);
        adopt(records);
        endInsertRows();
        ++changes;
    } else {
        adopt(records);
    }
    m_changes += changes;
    return changes;
}

// A list of the model's own: the manager's list is not shared with it, so neither copies the
// whole log when a new call is inserted into both.
void CallHistoryListModel::adopt(const QList<CallHistoryPtr> &records)
{
    m_records = records;
    m_records.detach();
}

int CallHistoryListModel::insertRecord(int row, const QList<CallHistoryPtr> &records)
{
    const qsizetype oldCount = m_records.size();
    if (row < 0 || row > oldCount || records.size() != oldCount + 1 || !records.at(row)
        || m_localShown.contains(records.at(row).data()))
        return setRecords(records);
    // The other rows are the shown records in the same order (pointers only: cheap at any size),
    // and the local ones, completed in place, still show what they showed.
    if (!std::equal(records.cbegin(), records.cbegin() + row, m_records.cbegin())
        || !std::equal(records.cbegin() + row + 1, records.cend(), m_records.cbegin() + row))
        return setRecords(records);
    for (auto it = m_localShown.cbegin(); it != m_localShown.cend(); ++it)
        if (!(*it == shownOf(*it.key())))
            return setRecords(records);
    const CallHistoryPtr &record = records.at(row);
    beginInsertRows(QModelIndex(), row, row);
    m_records.insert(row, record);
    if (record->isLocal)
        m_localShown.insert(record.data(), shownOf(*record));
    endInsertRows();
    ++m_changes;
    return 1;
}

void CallHistoryListModel::resetAll()
{
    beginResetModel();
    endResetModel();
    ++m_changes;
}

CallHistoryPtr CallHistoryListModel::recordAt(int row) const
{
    return row >= 0 && row < m_records.size() ? m_records.at(row) : CallHistoryPtr();
}

int CallHistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_records.size());
}

QVariant CallHistoryListModel::data(const QModelIndex &index, int role) const
{
    const CallHistoryPtr record = index.isValid() ? recordAt(index.row()) : CallHistoryPtr();
    if (!record)
        return {};
    switch (role) {
    case Qt::SizeHintRole:
        return QSize(0, m_screen->rowHeight(record));
    case Qt::AccessibleTextRole:
        return record->name.isEmpty() ? record->displayNumber() : record->name;
    default:
        return {};
    }
}

Qt::ItemFlags CallHistoryListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}
