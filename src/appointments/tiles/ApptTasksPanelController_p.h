#pragma once

// The to-dos panel's private state, its list model and its row painter. Shared by the panel's
// list, row and editor sources (and readable by its tests); nothing else includes it.

#include "ApptAccountUser.h"
#include "ApptTask.h"
#include "ApptTasksPanelController.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QListView>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QStyledItemDelegate>
#include <QTimeZone>
#include <optional>

class ApptLabel;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// One line of the to-do list.
// The high-priority star: one warm colour that reads on light and dark rows alike.
inline QColor apptPriorityStarColor()
{
    return QColor(0xFF, 0x9F, 0x0A);
}

struct ApptTaskDisplayRow
{
    enum Kind { Header = 0, Task = 1, Empty = 2 };
    int kind = Header;
    QString title; // header text
    int count = 0; // header count
    bool collapsible = false; // the Done header
    QSharedPointer<ApptTask> task;
    bool done = false; // taken from the done list
    bool isSubtask = false; // shown indented under its parent
    QList<QSharedPointer<ApptTask>> children; // open sub-tasks of a top-level row, in list order
};

// The rows as a list model: one item per display row, read by the row painter.
class ApptTasksListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ApptTasksListModel(ApptTasksPanelController::Private *d, QObject *parent);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Replaces the rows: in place when the heights line up, else as a reset.
    void setRows(QList<ApptTaskDisplayRow> rows);
    const ApptTaskDisplayRow *row(int index) const;

private:
    ApptTasksPanelController::Private *d;
};

// What one point of a row does.
struct ApptTaskRowHit
{
    enum Kind { None, Check, Action, DoneHeader };
    Kind kind = None;
    int action = -1; // index into the row's actions
};

// The places of a task row's parts, relative to the row's top-left corner.
struct ApptTaskRowGeometry
{
    QRect check;
    QRect title;
    QRect subtitle;
    QRect notes; // empty without notes
    QList<QRect> actions; // open rows only, in the order of ApptTasksPanelController::Private::actions
};

// Paints the rows and turns clicks and hovers on them into the panel's actions.
class ApptTaskRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    ApptTaskRowDelegate(ApptTasksPanelController::Private *d, QObject *parent);

    static int rowHeight(const ApptTaskDisplayRow &row);
    static ApptTaskRowGeometry taskGeometry(const ApptTaskDisplayRow &row, int width);
    static ApptTaskRowHit hitTest(const ApptTaskDisplayRow &row, int width, const QPoint &pos);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    void paintTask(QPainter *painter, const QRect &rect, const ApptTaskDisplayRow &row, bool hovered,
                   int hoveredAction) const;

    ApptTasksPanelController::Private *d;
};

// The list view: the keys of a row's controls for the current row (Space its check box or the Done
// header, Return "Edit", Delete "Remove"), as the painted rows have no focusable children.
class ApptTasksListView : public QListView
{
    Q_OBJECT
public:
    ApptTasksListView(ApptTasksPanelController::Private *d, QWidget *parent);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    ApptTasksPanelController::Private *d;
};

class ApptTasksPanelController::Private
{
public:
    explicit Private(ApptTasksPanelController *q);
    // The private state of a panel (its tests and benchmark drive it directly).
    static Private *of(ApptTasksPanelController *panel) { return panel->d; }

    ApptTasksPanelController *q;
    ApptLabel *titleLabel = nullptr;
    QToolButton *closeButton = nullptr;
    QPushButton *addButton = nullptr;
    // The list: a model and a row painter in one scrolling view.
    QListView *listView = nullptr;
    ApptTasksListModel *model = nullptr;
    ApptTaskRowDelegate *delegate = nullptr;
    QWidget *form = nullptr;
    ApptLabel *formTitleLabel = nullptr;
    QLineEdit *titleEdit = nullptr;
    QFrame *formSeparator = nullptr;
    ApptLabel *whenLabel = nullptr;
    ApptLabel *detailsLabel = nullptr;
    ApptLabel *notesLabel = nullptr;
    ApptLabel *dueLabel = nullptr;
    ApptLabel *repeatLabel = nullptr;
    ApptLabel *assignLabel = nullptr;
    QComboBox *dueCombo = nullptr;
    QDateEdit *dueDateEdit = nullptr;
    QCheckBox *priorityCheck = nullptr;
    QComboBox *repeatCombo = nullptr;
    QComboBox *recurFromCombo = nullptr;
    QWidget *chipsBox = nullptr;
    QPlainTextEdit *notesEdit = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QSharedPointer<ApptTask> editingTask;
    QSharedPointer<ApptTask> parentTask;
    ApptLabel *parentLabel = nullptr;
    QLineEdit *assignInput = nullptr;
    QListWidget *suggestionList = nullptr;
    QList<ApptAccountUser> suggestions;
    QSet<qint64> assigneeIds;
    QHash<qint64, QSharedPointer<ApptTask>> openById;
    QList<QSharedPointer<ApptTask>> openTasks;
    QList<QSharedPointer<ApptTask>> doneTasks;
    QList<ApptAccountUser> accountUsers;
    QList<ApptTaskDisplayRow> rows;
    bool showDone = false;
    bool formOpen = false;

    // Check boxes clicked since the last rebuild: the state the user gave them until the list
    // is rebuilt from the service's answer (or from a dismissed prompt).
    QHash<qint64, bool> clickedChecks;
    // The row and action under the mouse, for the hover look.
    int hoverRow = -1;
    int hoverAction = -1;
    // Replies of an older request than the last applied one are dropped, and so are replies of
    // requests sent for another signed-in user or account.
    quint64 openSeq = 0, openApplied = 0, doneSeq = 0, doneApplied = 0, usersSeq = 0;
    QString cacheOwner; // "account/user" the lists and users were fetched for
    // One save at a time per opening of the editor.
    quint64 formGeneration = 0;
    quint64 savingGeneration = 0;
    bool saving = false;

    // The actions of an open row, in order.
    struct RowAction
    {
        QString text;
        QString toolTip;
    };
    static QList<RowAction> actions(const ApptTaskDisplayRow &row);
    void runAction(const ApptTaskDisplayRow &row, int action);
    // The row's check box was used (mouse or Space): shows the new state until the next rebuild.
    void toggleCheck(const ApptTaskDisplayRow &row);

    // Panel and list.
    void buildFrame();
    void layoutChildren();
    void rebuildList();
    void renderRows();
    void toggleDone();
    QSharedPointer<ApptTask> findTask(qint64 rid) const;
    void patchTask(qint64 rid, const QVariantMap &fields);
    QTimeZone panelTimeZone() const;
    QString today() const;
    qint64 me() const;
    static QString formatDueDate(const QString &text);
    static QString userLabel(const ApptAccountUser &user);
    std::optional<ApptAccountUser> accountUserById(qint64 rid) const;
    QString formDueDate() const;
    void refreshAssigneeSuggestions();
    void checkOwner();

    // Rows.
    QString taskSubtitle(const ApptTask &task) const;
    QString taskTitleText(const ApptTaskDisplayRow &row) const;
    QString taskSubtitleText(const ApptTaskDisplayRow &row) const;
    static QString taskNotesText(const ApptTask &task);
    const ApptTaskDisplayRow *firstTaskRow(qint64 rid) const;
    void taskChecked(qint64 rid, bool checked);
    void deferTask(qint64 rid, int days);
    void deleteTask(qint64 rid);

    // Editor.
    void buildForm();
    void openForm(const QSharedPointer<ApptTask> &task);
    void openNewForm();
    void openEditForm(qint64 rid);
    void openSubtaskForm(qint64 rid);
    void closeForm();
    void formSaveClicked();
    void rebuildAssigneeChips();
    void pickSuggestion(int row);
    void layoutForm();
};
