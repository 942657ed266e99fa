/*
 * Declares a panel that only carries the user's answer outward: it offers no call to start or
 * finish an unpairing, just one signal for each choice.
 */
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// Confirms unpairing; Escape counts as Cancel.
class UnpairViewController : public QWidget
{
    Q_OBJECT
public:
    explicit UnpairViewController(QWidget *parent = nullptr);

Q_SIGNALS:
    void didConfirm();
    void didCancel();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyAppearance();

    QLabel *titleLabel = nullptr;
    QLabel *descriptionLabel = nullptr;
    QPushButton *unpairButton = nullptr;
    QPushButton *cancelButton = nullptr;
};
