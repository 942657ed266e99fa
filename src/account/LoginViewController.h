#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// Connect through the browser. The one panel that starts work itself: the browser sign-in.
class LoginViewController : public QWidget
{
    Q_OBJECT
public:
    explicit LoginViewController(QWidget *parent = nullptr);

Q_SIGNALS:
    void didStartConnect();
    // For receivers that finish the sign-in; the panel itself never emits it.
    void didConnect();

private:
    void applyAppearance();
    void connectButtonPressed();
    void showIdleState();

    QLabel *logoLabel = nullptr;
    QPushButton *connectButton = nullptr;
    QLabel *statusLabel = nullptr;
    bool busy = false;
};
