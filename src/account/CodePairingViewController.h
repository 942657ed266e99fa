#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// Activation by browser sign-in or by a pairing code typed by the person.
class CodePairingViewController : public QWidget
{
    Q_OBJECT
public:
    explicit CodePairingViewController(QWidget *parent = nullptr);
    // Puts a code back in the field (after a failed pairing).
    void setCode(const QString &code);

Q_SIGNALS:
    void didStartGetCode();
    void didPairWithCode(const QString &code);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyAppearance();
    void activateButtonPressed();
    void updateButtons();
    void applyActivateButtonStyle(bool codeEntered);

    QLabel *titleLabel = nullptr;
    QLabel *subtitleLabel = nullptr;
    QPushButton *loginButton = nullptr;
    QLabel *orLabel = nullptr;
    QLineEdit *codeField = nullptr;
    QPushButton *activateButton = nullptr;
};
