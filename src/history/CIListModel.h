#pragma once

#include "CIListRow.h"

#include <QAbstractListModel>
#include <QList>

class CallIntelligenceViewController;

// The rows of the call-intelligence list as a list model. New rows are applied as the smallest
// change: rows that stay are kept, an opened analysis inserts one row, a filter removes rows; only
// a list that differs almost everywhere is reset.
class CIListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    CIListModel(CallIntelligenceViewController *screen, QObject *parent = nullptr);

    // Whether two rows stand for the same thing on screen (the same record, group or day).
    static bool sameRow(const CIListRow &a, const CIListRow &b);

    // Applies the rows; returns how many model changes it took (0 when nothing moved).
    int setRows(const QList<CIListRow> &rows);
    // Rows first to last show something else now (painted again, heights asked again).
    void rowsChanged(int first, int last);
    int changeCount() const { return m_changes; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    CallIntelligenceViewController *m_screen;
    QList<CIListRow> m_rows;
    int m_changes = 0;
};
