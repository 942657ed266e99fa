/*
 * Declares a panel whose one output is didContinue; what comes after the greeting is up to the
 * receiver.
 */
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// First greeting of the account layer.
class WelcomeViewController : public QWidget
{
    Q_OBJECT
public:
    explicit WelcomeViewController(QWidget *parent = nullptr);

Q_SIGNALS:
    void didContinue();

private:
    void applyAppearance();

    QLabel *titleLabel = nullptr;
    QLabel *subtitleLabel = nullptr;
    QPushButton *continueButton = nullptr;
};
