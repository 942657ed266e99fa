#pragma once

#include <QDialog>
#include <QList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Lets a person who belongs to several accounts choose the one to switch this computer to. It
// performs no switch: the chosen id goes back through `accountChosen` and the completion.
class KTAccountPickerViewController : public QDialog
{
    Q_OBJECT
public:
    using Completion = std::function<void(std::optional<qint64> accountId)>;

    // Opens the picker without blocking; the completion is skipped once `context` (when given) died.
    static KTAccountPickerViewController *beginSheet(QWidget *parent, const QVariantList &accounts, QObject *context,
                                                     Completion completion);

    KTAccountPickerViewController(const QList<QVariant> &accounts, Completion completion, QWidget *parent = nullptr);

    void reject() override;

Q_SIGNALS:
    void accountChosen(qlonglong accountId);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildList();
    void updateSwitchButton();
    void applyFilter();
    void switchButtonPressed();
    void finish(std::optional<qint64> chosen);
    void applyAppearance();
    static QString displayTitle(const QVariantMap &account);
    static QString foldForSearch(const QString &text);

    QList<QVariant> allAccounts;
    QList<QVariant> shownAccounts;
    Completion completion;
    QLineEdit *searchField = nullptr;
    QListWidget *listWidget = nullptr;
    QPushButton *switchButton = nullptr;
    QLabel *hintLabel = nullptr;
    bool finished = false;
};
