#pragma once

#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QComboBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QShortcut;
class QVBoxLayout;

// The form the appointment sheets are built from: a fixed-width panel with a title, a scrolling
// body of labelled rows and section headers, and Cancel and Save. It sizes its height to its
// content (200..560 in a dialog, unlimited when embedded) and tells whether anything changed since
// a clean baseline by comparing text snapshots of the body's fields. The baseline is taken 1.2 s
// after the form stopped being built or filled (owners that fill fields from late answers call
// scheduleMarkClean), until the user's first input that changes a value: then the values just
// before that input are the baseline, and only the owner's markClean moves it afterwards. Input
// that changes nothing (a click that only focuses a field, Tab) leaves the settling alone. A plain
// push button is not read as a field: one that sets fields runs its change through
// applyUserChange, so that change is the user's edit too. A widget with the property
// "apptFormValue" stands for its subtree; one with "apptLiveSection" (a section that saves at
// once) stays out of the snapshot.
class ApptFormView : public QWidget
{
    Q_OBJECT
public:
    ApptFormView(const QString &title, int width, QWidget *parent = nullptr);
    ~ApptFormView() override;

    // Rows, appended to the body. The row operations re-measure the form and re-arm the baseline.
    QWidget *addRow(const QString &label, QWidget *field);
    void addWidget(QWidget *widget);
    void addSectionHeader(const QString &title);

    // Field factories: the widget has no parent until it is added.
    static QLineEdit *makeLineEdit(const QVariant &value, const QString &placeholder);
    static QPlainTextEdit *makePlainTextEdit(const QVariant &value, int height);
    static QComboBox *makeComboBox(const QStringList &items, int currentIndex);
    static QString variantText(const QVariant &value);

    // Owners call relayout after they change, show or hide content of the body.
    void relayout();
    void updatePreferredHeight();
    void setEmbedded(bool embedded);
    bool isEmbedded() const { return embedded; }
    const QString &formTitle() const { return title; }
    QSize sizeHint() const override;

    void markClean();
    bool isDirty();
    QString currentSnapshot() const;
    void scheduleMarkClean();
    // Runs a change the user asked for through a control that is not read as a field (a push
    // button that sets fields): when it changes a value, it counts as the user's input like a
    // typed one, so no later settling takes it into the baseline.
    void applyUserChange(const std::function<void()> &change);

    // The owner sets their texts, enables them and connects them; Escape clicks Cancel.
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;

Q_SIGNALS:
    void preferredHeightChanged(int height);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void addToBody(QWidget *widget);
    bool insideBody(const QWidget *widget) const;
    void noteUserInput();
    void settleUserInput();
    void settled();
    int bodyWidth() const;
    void appendFieldSnapshot(const QObject *parent, QString &out) const;

    QString title;
    int fixedWidth = 0;
    QLabel *titleLabel = nullptr;
    QScrollArea *scrollArea = nullptr;
    QWidget *body = nullptr;
    QVBoxLayout *bodyLayout = nullptr;
    QWidget *footer = nullptr;
    QVBoxLayout *mainLayout = nullptr;
    QShortcut *escapeShortcut = nullptr;
    bool embedded = false;
    QString cleanSnapshot;
    bool hasCleanSnapshot = false;
    bool userEdited = false;
    // The user changed a field's value: automatic baselines stop.
    bool userTouched = false;
    // The snapshot just before the latest user input reached a field, until that input has been
    // judged (at the next input, isDirty, markClean, the settle, or a turn of the event loop).
    QString inputBaseline;
    bool inputPending = false;
    bool inputCheckPosted = false;
    bool dirtyLogged = false;
    QTimer settleTimer;
    bool heightUpdateInProgress = false;
};
