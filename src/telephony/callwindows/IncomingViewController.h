#pragma once

#include "KTCallerPicture.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The strip that announces a ringing call: the caller's picture, name and number with Ignore and
// Accept, and beside it one desktop notification "Incoming Call" with Answer and Decline. Actions of
// notifications of earlier calls are refused, so an old notification never takes the current call.
class IncomingViewController : public QWidget
{
    Q_OBJECT

public:
    explicit IncomingViewController(QWidget *parent = nullptr);
    ~IncomingViewController() override;

    void setCaller(const QString &name);
    void setPhoneNumber(const QString &number);
    void setProfileImageData(const QString &base64);
    void postIncomingNotification();
    void dismissNotification();
    void updateCallerLabel();

    QString displayName() const { return m_displayName; }
    QString displayNumber() const { return m_displayNumber; }
    QString notificationKey() const { return m_notificationKey; }
    QString avatarInitials() const { return photo.initials(); }

    // The call being announced; the controller sets it before posting. -1 until then.
    int callId = -1;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public Q_SLOTS:
    void answerButtonPressed();
    void rejectButtonPressed();

Q_SIGNALS:
    void didAnswer();
    void didReject();
    void notificationClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setupUI();
    void layoutStrip();
    void applyColors();
    void refreshAvatarInitials();
    void updateProfileImage();
    void notificationActivated(const QString &key, const QString &action);
    QString currentKey() const;

    QLabel *photoLabel = nullptr;
    QLabel *nameLabel = nullptr;
    QLabel *numberLabel = nullptr;
    QPushButton *acceptButton = nullptr;
    QPushButton *ignoreButton = nullptr;
    QString callerName;
    QString phoneNumber;
    QString m_displayName;
    QString m_displayNumber;
    KTCallerPhoto photo;
    QString m_notificationKey;
};
