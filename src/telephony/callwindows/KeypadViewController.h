#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class KeypadDigitButton;
class QLabel;
class QPushButton;

// The DTMF keypad opened from a running call. A key press plays a short local dual-tone burst on
// the default audio output, as feedback only, then emits the key's character; the application
// controller sends the digit on the call. Each tone's sink lives on the sound thread
// (KTSoundThread): a hung sound server never holds a key press, the tone is skipped instead.
class KeypadViewController : public QWidget
{
    Q_OBJECT

public:
    explicit KeypadViewController(QWidget *parent = nullptr);
    ~KeypadViewController() override;

    // (row, column) frequencies in Hz of a key character; (0, 0) for anything else.
    static QPair<int, int> dtmfFrequencies(const QString &digit);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The tones' players made so far, and those still alive, in the whole process (tests).
    static int tonesMade();
    static int tonesAlive();

public Q_SLOTS:
    void backButtonPressed();

Q_SIGNALS:
    void didPressDigit(const QString &digit);
    void didGoBack();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setupUI();
    void applyAppearance();
    void layoutKeypad();
    void digitPressedAtIndex(int index);
    void playLocalTone(const QString &digit);

    QPushButton *backButton = nullptr;
    QLabel *titleLabel = nullptr;
    QList<KeypadDigitButton *> digitButtons;
};
