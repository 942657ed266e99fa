/*
 * Holds the rows of the extension list and turns each new list into few model signals, so that
 * views keep selection and scroll position. setRows() sets aside the equal rows at both ends, then
 * reports the middle as changed in place when the lengths match, or as removed and inserted when
 * they differ. It relies on the full comparison in SideCarRowState to find the rows that differ.
 */
#include "SideCarRowModel.h"

#include <QSize>

namespace {
constexpr int kRowHeight = 44;

bool sameText(const QString &a, const QString &b)
{
    // QString's == treats null and empty as equal, but nameOnly() shows "Unknown" for a null name
    // and nothing for an empty one.
    return a == b && a.isNull() == b.isNull();
}
} // namespace

bool SideCarRowState::operator==(const SideCarRowState &other) const
{
    // Compares every field by hand: a field added to either struct must be added here too, or
    // setRows() will miss its changes.
    const Directory &a = entry;
    const Directory &b = other.entry;
    return status == other.status && transferMode == other.transferMode && showNumbers == other.showNumbers
           && sameText(a.account, b.account) && sameText(a.rawNumber, b.rawNumber) && sameText(a.value, b.value)
           && sameText(a.type, b.type) && sameText(a.voicemailExtension, b.voicemailExtension)
           && a.order == b.order && a.voicemailEnabled == b.voicemailEnabled && a.highlighted == b.highlighted
           && sameText(a.ownerHandle, b.ownerHandle) && sameText(a.ownerUserId, b.ownerUserId);
}

int SideCarRowModel::setRows(const QList<SideCarRowState> &rows)
{
    const int oldCount = int(m_rows.size());
    const int newCount = int(rows.size());
    int prefix = 0;
    while (prefix < oldCount && prefix < newCount && m_rows.at(prefix) == rows.at(prefix))
        ++prefix;
    if (prefix == oldCount && prefix == newCount)
        return 0;
    // Counting stops at the prefix, so no row is counted twice. From A A to A the prefix is 1 and
    // the suffix 0, which leaves one row to remove.
    int suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix
           && m_rows.at(oldCount - 1 - suffix) == rows.at(newCount - 1 - suffix))
        ++suffix;
    const int removed = oldCount - prefix - suffix;
    const int inserted = newCount - prefix - suffix;
    int changes = 0;
    if (removed == inserted) {
        // Statuses changed in place: only the rows that differ are painted again, each run of
        // neighbours as one change.
        QList<QPair<int, int>> runs;
        for (int i = prefix; i < prefix + removed; ++i) {
            if (m_rows.at(i) == rows.at(i))
                continue;
            // Extends the last run when this row follows it directly: differing rows 2, 3 and 5
            // give the runs 2-3 and 5-5, hence two signals.
            if (!runs.isEmpty() && runs.last().second == i - 1)
                runs.last().second = i;
            else
                runs.append({i, i});
        }
        // Stored before the signals, because views read data() while handling them.
        m_rows = rows;
        for (const auto &run : std::as_const(runs))
            Q_EMIT dataChanged(index(run.first), index(run.second));
        changes = int(runs.size());
    } else {
        // Different lengths: the middle part goes and the new one comes in its place.
        if (removed > 0) {
            beginRemoveRows(QModelIndex(), prefix, prefix + removed - 1);
            // Between the two steps the model holds just the equal ends, so rowCount() is right
            // after each signal. From A B C to A D E C, row 1 is removed, leaving A C, then rows 1
            // to 2 are inserted.
            m_rows = m_rows.mid(0, prefix) + m_rows.mid(oldCount - suffix);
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

int SideCarRowModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SideCarRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    switch (role) {
    case Qt::SizeHintRole:
        // The same height for each row, which the list view's uniform item sizes depend on.
        return QSize(0, kRowHeight);
    case Qt::AccessibleTextRole: {
        const SideCarRowState &state = m_rows.at(index.row());
        return state.showNumbers && state.entry.isExtension() ? state.entry.displayLabel() : state.entry.nameOnly();
    }
    default:
        return {};
    }
}

Qt::ItemFlags SideCarRowModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}
