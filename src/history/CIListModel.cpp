#include "CIListModel.h"

#include "CallIntelligenceViewController.h"

namespace {
// Above this share of the list, a difference is applied as one reset.
constexpr int kResetShare = 2;
} // namespace

CIListModel::CIListModel(CallIntelligenceViewController *screen, QObject *parent)
    : QAbstractListModel(parent)
    , m_screen(screen)
{
}

bool CIListModel::sameRow(const CIListRow &a, const CIListRow &b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case CIListRowKind::Group:
    case CIListRowKind::NumberSummary:
        return a.group == b.group;
    case CIListRowKind::Call:
    case CIListRowKind::CallDetail:
        return a.call == b.call;
    case CIListRowKind::Voicemail:
        return a.voicemail == b.voicemail;
    case CIListRowKind::Note:
        return a.note == b.note;
    case CIListRowKind::DayHeader:
        // Headings are made anew by every build of the overview and by the filters.
        return a.day == b.day
               || (a.day && b.day && a.day->title == b.day->title && a.day->lastDate == b.day->lastDate
                   && a.day->lastDateSortable == b.day->lastDateSortable);
    }
    return false;
}

int CIListModel::setRows(const QList<CIListRow> &rows)
{
    const int oldCount = int(m_rows.size());
    const int newCount = int(rows.size());
    int prefix = 0;
    while (prefix < oldCount && prefix < newCount && sameRow(m_rows.at(prefix), rows.at(prefix)))
        ++prefix;
    int suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix
           && sameRow(m_rows.at(oldCount - 1 - suffix), rows.at(newCount - 1 - suffix)))
        ++suffix;
    const int removed = oldCount - prefix - suffix;
    const int inserted = newCount - prefix - suffix;
    int changes = 0;
    if (removed == 0 && inserted == 0) {
        m_rows = rows;
    } else if (removed + inserted > qMax(oldCount, newCount) / kResetShare + 8) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        changes = 1;
    } else if (removed == inserted) {
        m_rows = rows;
        Q_EMIT dataChanged(index(prefix), index(prefix + removed - 1));
        changes = 1;
    } else {
        if (removed > 0) {
            beginRemoveRows(QModelIndex(), prefix, prefix + removed - 1);
            m_rows = rows.mid(0, prefix) + m_rows.mid(oldCount - suffix);
            endRemoveRows();
            ++changes;
        }
        if (inserted > 0) {
            beginInsertRows(QModelIndex(), prefix, prefix + inserted - 1);
            m_rows = rows;
            endInsertRows();
            ++changes;
        }
        m_rows = rows;
    }
    m_changes += changes;
    return changes;
}

void CIListModel::rowsChanged(int first, int last)
{
    first = qMax(0, first);
    last = qMin(int(m_rows.size()) - 1, last);
    if (first > last)
        return;
    Q_EMIT dataChanged(index(first), index(last));
    ++m_changes;
}

int CIListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CIListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    switch (role) {
    case Qt::SizeHintRole:
        return QSize(0, m_screen->rowHeight(index.row()));
    default:
        return {};
    }
}

Qt::ItemFlags CIListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}
