#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// Pairing through the browser: one button that asks the receiver to start it.
class PairingViewController : public QWidget
{
    Q_OBJECT
public:
    explicit PairingViewController(QWidget *parent = nullptr);

Q_SIGNALS:
    void didStartPairing();

private:
    void applyAppearance();

    QLabel *titleLabel = nullptr;
    QLabel *descriptionLabel = nullptr;
    QPushButton *pairButton = nullptr;
};
