#pragma once

#include "KTCallerPicture.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

class KTCircleButton;
class QLabel;
class QTimer;

// The window of a call being placed or up: the other party's picture, name and number, a status
// line, the duration and six round call-control buttons. It never talks to the SIP engine: every
// button emits a request, and the application controller drives it back through the setters.
class CallViewController : public QWidget
{
    Q_OBJECT

public:
    explicit CallViewController(QWidget *parent = nullptr);
    ~CallViewController() override;

    void setCallerName(const QString &name);
    void setPhoneNumber(const QString &number);
    void setProfileImageData(const QString &base64);
    void setExtensionName(const QString &name, const QString &extension);
    void setHeld(bool held);
    void setMuted(bool muted);
    // Times the call from `elapsedMs` on (the time it has already been connected, so a call
    // resumed from hold keeps counting from its connect) and shows that time at once.
    void startDurationTimer(qint64 elapsedMs = 0);
    void stopDurationTimer();
    // A new call takes the window: no time of an earlier call stays on it.
    void resetDuration();
    // The window has no compact mode: it always stays in full mode.
    void setMinimized(bool minimized);
    bool minimized() const { return false; }
    void setStatusText(const QString &text, const QColor &color = QColor());
    // Says what the call goes without (no microphone, no speaker); hidden when it has both.
    void setMissingAudioDevices(bool microphone, bool speaker);
    // The notice shown, empty when none.
    QString audioNotice() const;

    QString extensionTitle() const { return m_extensionTitle; }
    QString avatarInitials() const { return photo.initials(); }
    QString durationText() const;
    bool isHeld() const { return m_held; }
    bool isMuted() const { return m_muted; }

    // "mm:ss" below an hour, "h:mm:ss" from then on.
    static QString formatDuration(qint64 seconds);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public Q_SLOTS:
    void holdButtonPressed();
    void muteButtonPressed();
    void endCallButtonPressed();
    void keypadButtonPressed();
    void audioButtonPressed();
    void transferButtonPressed();
    void conferenceButtonPressed();
    void contactButtonPressed();
    void addContactButtonPressed();

Q_SIGNALS:
    void didRequestHold();
    void didRequestMute();
    void didRequestHangup();
    void didRequestKeypad();
    void didRequestAudio();
    void didRequestContact();
    void didRequestTransfer();
    void didRequestConference();
    void extensionNameChanged(const QString &title);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setupUI();
    QLabel *makeLabel(const QString &text, int pixelSize, bool secondary, bool stretch);
    KTCircleButton *makeCircleButton(const QString &symbol, const QString &fallback, const QColor &fill);
    void place(QWidget *widget, const QRect &rect);
    void layoutForSize();
    void applyTheme();
    void refreshHoldButton();
    void refreshMuteButton();
    void refreshAvatarInitials();
    void updateCallerLabels();
    void updateProfileImage();
    void tick();

    QLabel *photoLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *nameLabel = nullptr;
    QLabel *numberLabel = nullptr;
    QLabel *durationLabel = nullptr;
    QLabel *audioNoticeLabel = nullptr;
    KTCircleButton *audioButton = nullptr;
    KTCircleButton *holdButton = nullptr;
    KTCircleButton *muteButton = nullptr;
    KTCircleButton *transferButton = nullptr;
    KTCircleButton *endCallButton = nullptr;
    KTCircleButton *keypadButton = nullptr;
    QList<QLabel *> captions;
    QHash<QWidget *, QRect> designGeometry;
    QList<QWidget *> stretchLabels;
    QTimer *durationTimer = nullptr;
    QElapsedTimer callClock;
    qint64 callClockBaseMs = 0;
    QString callerName;
    QString phoneNumber;
    QColor statusColor;
    bool m_held = false;
    bool m_muted = false;
    KTCallerPhoto photo;
    QString m_extensionTitle;
};
