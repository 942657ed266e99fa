#pragma once

#include "Directory.h"

#include <QAbstractListModel>
#include <QList>

// What one extension row shows and does: its entry, presence, the call mode it was made in and
// whether extensions are labelled with their numbers.
struct SideCarRowState
{
    Directory entry;
    int status = -1;
    bool transferMode = false;
    bool showNumbers = false;
    bool operator==(const SideCarRowState &other) const;
};

// The side car's extension rows as a list model. A new list is applied as the smallest change:
// rows whose state is unchanged are not touched, one changed status repaints one row.
class SideCarRowModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Applies the list; returns how many model changes it took (0 when it shows the same).
    int setRows(const QList<SideCarRowState> &rows);
    const QList<SideCarRowState> &rows() const { return m_rows; }
    // Model changes applied since the model was made.
    int changeCount() const { return m_changes; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<SideCarRowState> m_rows;
    int m_changes = 0;
};
