#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>

class VoicemailViewController;

// The voicemail rows: real widgets of different heights, made only for the rows in view.
class VMTableView : public QAbstractScrollArea
{
public:
    explicit VMTableView(VoicemailViewController *controller);
    ~VMTableView() override;

    void relayout();
    void layoutVisibleRows();
    void reloadRow(int row);
    // Drops every row widget, then lays the rows out again.
    void reloadAll();

    VoicemailViewController *controller = nullptr;
    QList<int> rowOffsets;
    QHash<int, QWidget *> *rowWidgets = nullptr;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void applyRowBackground(QWidget *widget, int row) const;
    void dropAllRows();
    void updateScrollRange();
};
