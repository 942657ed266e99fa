#pragma once

#include "CallHistory.h"

#include <QAbstractListModel>
#include <QHash>

class CallHistoryViewController;

// The shown calls of the call log as a list model. A new list is applied as the smallest change
// (rows inserted or removed where the lists differ, rows of records changed in place repainted),
// so one new call never rebuilds the other rows.
class CallHistoryListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    CallHistoryListModel(CallHistoryViewController *screen, QObject *parent = nullptr);

    // Applies the list; returns how many model changes it took (0 when it shows the same).
    int setRecords(const QList<CallHistoryPtr> &records);
    // Applies a list that differs from the shown one by the record at `row` only (a new call):
    // one row inserted there without comparing the lists' rows. Anything else falls back to
    // setRecords().
    int insertRecord(int row, const QList<CallHistoryPtr> &records);
    // Every row again, for a change of row geometry or content seen by all rows.
    void resetAll();
    const QList<CallHistoryPtr> &records() const { return m_records; }
    CallHistoryPtr recordAt(int row) const;
    // Model changes applied since the model was made (resets and row changes).
    int changeCount() const { return m_changes; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Shown
    {
        QString name, duration, uuid, answeredBy, number;
        qint32 direction = 0;
        qint32 status = 0;
        QDateTime date;
        bool isLocal = false;
        bool operator==(const Shown &other) const = default;
    };
    static Shown shownOf(const CallHistory &record);
    void adopt(const QList<CallHistoryPtr> &records);
    bool showsSame(int oldRow, const CallHistoryPtr &record) const;

    CallHistoryViewController *m_screen;
    QList<CallHistoryPtr> m_records;
    // What each local row showed when it was last applied: the manager completes them in place.
    QHash<const CallHistory *, Shown> m_localShown;
    int m_changes = 0;
};
