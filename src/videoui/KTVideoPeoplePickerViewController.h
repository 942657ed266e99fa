#pragma once

#include <QDialog>
#include <QStringList>
#include <QVariantList>

#include <functional>

class QHBoxLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

// The "Add People" dialog: search the video service and the account's contacts by handle, name or
// number, pick people as chips, confirm. The completion runs exactly once, with the picked handles
// in picking order, or an empty list when the dialog is cancelled, escaped or closed.
class KTVideoPeoplePickerViewController : public QDialog
{
    Q_OBJECT
public:
    explicit KTVideoPeoplePickerViewController(QWidget *parent = nullptr);

    std::function<void(const QStringList &)> completion;
    void setActionTitle(const QString &title);
    void reject() override;

private:
    friend struct KTVideoPeoplePickerTestAccess;

    void onSearchTextChanged(const QString &text);
    void runSearch(const QString &query);
    void mergeResults(const QVariantList &incoming);
    void renderResults();
    void pickResultAt(int row);
    void rebuildChips();
    void finishWithHandles(const QStringList &handles);

    QString actionTitle = QStringLiteral("Add");
    QLineEdit *searchField = nullptr;
    QListWidget *resultList = nullptr;
    QWidget *chipRow = nullptr;
    QHBoxLayout *chipLayout = nullptr;
    QPushButton *addButton = nullptr;
    QVariantList results;
    QStringList selectedHandles;
    QString pendingQuery;
    QString currentQuery;
    QTimer *debounceTimer = nullptr;
    bool finished = false;
};
