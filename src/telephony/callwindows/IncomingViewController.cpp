/*
 * Turns a caller's name, number and picture into a small strip of labels and into one desktop
 * notification, and turns buttons, shortcuts and notification actions back into didAnswer and
 * didReject. Both text setters store the raw text and go through updateCallerLabel, which derives
 * the shown texts and refreshes a notification already posted for the same call. The notification
 * key is built from callId, so callId has to be set before postIncomingNotification. Each path
 * that answers or rejects closes the notification before it emits.
 */
#include "IncomingViewController.h"

#include "KTAppearance.h"
#include "KTCallFlowControls.h"
#include "KTCallerPicture.h"
#include "KTDesktop.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

using KTCallFlowControls::setTextColor;

namespace {
// Marks the keys that belong to this class: currentKey appends callId, so call 7 gets
// "incoming-call-7", and notificationActivated drops a key that starts differently.
const QString kKeyPrefix = QStringLiteral("incoming-call-");
const int kPhotoSize = 55;
} // namespace

// The redraw callback needs photoLabel, which setupUI creates later; that works because
// KTCallerPhoto's constructor only stores the callback.
IncomingViewController::IncomingViewController(QWidget *parent)
    : QWidget(parent)
    , photo(QStringLiteral("[IncomingViewController] "), [this] { updateProfileImage(); })
{
    setupUI();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, &IncomingViewController::applyColors);
    connect(KTDesktop::instance(), &KTDesktop::notificationActivated, this,
            &IncomingViewController::notificationActivated);
}

// Without this the notification could outlive the strip and offer actions that no object handles
// any more.
IncomingViewController::~IncomingViewController()
{
    dismissNotification();
}

QSize IncomingViewController::sizeHint() const
{
    return {446, 80};
}

// At 75 pixels the picture still fits, as it ends at 11 + 61 = 72.
QSize IncomingViewController::minimumSizeHint() const
{
    return {446, 75};
}

void IncomingViewController::setupUI()
{
    photoLabel = new QLabel(this);
    photoLabel->setObjectName(QStringLiteral("photoLabel"));
    photoLabel->setAlignment(Qt::AlignCenter);
    photoLabel->setGeometry(20, 11, 55, 61);

    nameLabel = new QLabel(QStringLiteral("Unknown Caller"), this);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    QFont nameFont = nameLabel->font();
    nameFont.setPixelSize(18);
    nameFont.setWeight(QFont::Bold);
    nameLabel->setFont(nameFont);
    // The name is whatever setCaller was given; plain text keeps markup in it from being rendered,
    // so "<b>Ann</b>" shows its tags.
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    numberLabel = new QLabel(this);
    numberLabel->setObjectName(QStringLiteral("numberLabel"));
    QFont numberFont = numberLabel->font();
    numberFont.setPixelSize(14);
    numberLabel->setFont(numberFont);
    numberLabel->setTextFormat(Qt::PlainText);
    numberLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    ignoreButton = new QPushButton(QStringLiteral("Ignore"), this);
    ignoreButton->setObjectName(QStringLiteral("ignoreButton"));
    ignoreButton->setCursor(Qt::PointingHandCursor);
    ignoreButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(230,51,51); color: white; border: none; border-radius: 8px; }"
        "QPushButton:pressed { background-color: rgb(200,40,40); }"));
    connect(ignoreButton, &QPushButton::clicked, this, &IncomingViewController::rejectButtonPressed);

    acceptButton = new QPushButton(QStringLiteral("Accept"), this);
    acceptButton->setObjectName(QStringLiteral("acceptButton"));
    acceptButton->setCursor(Qt::PointingHandCursor);
    acceptButton->setDefault(true);
    acceptButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(127,184,35); color: white; border: none; border-radius: 8px; }"
        "QPushButton:pressed { background-color: rgb(108,160,28); }"));
    connect(acceptButton, &QPushButton::clicked, this, &IncomingViewController::answerButtonPressed);

    // The window is no dialog, so a default button alone takes no key: Return and Enter answer,
    // Escape ignores, wherever the focus is in the window.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, this, nullptr, nullptr, Qt::WindowShortcut), &QShortcut::activated, this,
                &IncomingViewController::answerButtonPressed);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WindowShortcut),
            &QShortcut::activated, this, &IncomingViewController::rejectButtonPressed);

    resize(sizeHint());
    // A hidden widget gets its resize event only when it is about to be shown, so the children are
    // placed here directly.
    layoutStrip();
    applyColors();
    updateProfileImage();
}

// The buttons stay at fixed places up to a width of 446 and follow the right edge beyond it. The
// two rules meet without a jump: 446 - 190 = 256 and 446 - 97 = 349. At 500 the buttons start at
// 310 and 403, and the labels, 220 wide from 84, end at 304, again 6 pixels before Ignore.
void IncomingViewController::layoutStrip()
{
    const int w = width();
    int ignoreX = 256;
    int acceptX = 349;
    if (w > 446) {
        ignoreX = w - 190;
        acceptX = w - 97;
    }
    ignoreButton->setGeometry(ignoreX, 24, 83, 33);
    acceptButton->setGeometry(acceptX, 24, 83, 33);
    const int labelWidth = qMax(0, w - 280);
    nameLabel->setGeometry(84, 16, labelWidth, 25);
    numberLabel->setGeometry(84, 42, labelWidth, 17);
}

void IncomingViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutStrip();
}

void IncomingViewController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The labels carry their own text colour from setTextColor, so a new window palette does not
    // reach them unless it is applied again.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void IncomingViewController::applyColors()
{
    const QColor t = palette().color(QPalette::WindowText);
    QColor s = t;
    s.setAlphaF(0.55f);
    setTextColor(nameLabel, t);
    setTextColor(numberLabel, s);
    // Only the placeholder symbol is drawn in the window's text colour. It shows until the first
    // refresh of the initials, which leaves at least "-".
    if (!photo.hasImage() && photo.initials().isEmpty())
        updateProfileImage();
}

void IncomingViewController::updateProfileImage()
{
    photoLabel->setPixmap(KTCallerPicture::picture(photo.image(), photo.initials(), kPhotoSize, devicePixelRatioF(),
                                                   QStringLiteral("person.crop.circle"),
                                                   palette().color(QPalette::WindowText)));
}

// The name comes first and the number is the fallback: an empty name with "5551234567" gives
// "555".
void IncomingViewController::refreshAvatarInitials()
{
    photo.refreshInitials({callerName, phoneNumber});
}

void IncomingViewController::setCaller(const QString &name)
{
    qInfo().noquote().nospace() << "[IncomingViewController] setCaller called with: " << name;
    callerName = name;
    updateCallerLabel();
    // While a photo is in use the initials may be out of date; setProfileImageData rebuilds them
    // from the stored texts when the photo is cleared.
    if (!photo.hasImage())
        refreshAvatarInitials();
}

// May come before or after setCaller, since the shown texts and the initials are worked out from
// both stored values each time.
void IncomingViewController::setPhoneNumber(const QString &number)
{
    qInfo().noquote().nospace() << "[IncomingViewController] setPhoneNumber called with: " << number;
    phoneNumber = number;
    updateCallerLabel();
    if (!photo.hasImage())
        refreshAvatarInitials();
}

void IncomingViewController::setProfileImageData(const QString &base64)
{
    // Clearing a photo does not redraw by itself; the refresh of the initials does that.
    if (photo.setData(base64))
        refreshAvatarInitials();
}

void IncomingViewController::updateCallerLabel()
{
    const KTCallerTexts shown = callerDisplayTexts(callerName, phoneNumber);
    m_displayName = shown.name;
    m_displayNumber = shown.number;
    nameLabel->setText(m_displayName);
    numberLabel->setText(m_displayNumber);
    qInfo().noquote().nospace() << "[IncomingViewController] updateCallerLabel: Name='" << m_displayName
                                << "' Number='" << m_displayNumber << "'";
    // A posted notification follows later changes of the texts. The key test stops one left from
    // an earlier call from being posted again as the current call's.
    if (!m_notificationKey.isEmpty() && m_notificationKey == currentKey())
        postIncomingNotification();
}

QString IncomingViewController::currentKey() const
{
    return kKeyPrefix + QString::number(callId);
}

void IncomingViewController::postIncomingNotification()
{
    const QString key = currentKey();
    // Only one key is remembered, so another call's notification has to be closed before its key
    // is overwritten.
    if (!m_notificationKey.isEmpty() && m_notificationKey != key)
        KTDesktop::instance()->closeNotification(m_notificationKey);
    m_notificationKey = key;
    // The number is empty when there is none or when it already serves as the name line; the body
    // then has one line.
    const QString body = m_displayNumber.isEmpty() ? m_displayName : m_displayName + u'\n' + m_displayNumber;
    KTDesktop::instance()->showNotification(key, QStringLiteral("Incoming Call"), body,
                                            {{QStringLiteral("answer"), QStringLiteral("Answer")},
                                             {QStringLiteral("decline"), QStringLiteral("Decline")}},
                                            true, 0);
}

// Closes by the remembered key, not by callId, so it still finds the notification after callId has
// moved on. A second call does nothing.
void IncomingViewController::dismissNotification()
{
    if (m_notificationKey.isEmpty())
        return;
    KTDesktop::instance()->closeNotification(m_notificationKey);
    m_notificationKey.clear();
}

void IncomingViewController::notificationActivated(const QString &key, const QString &action)
{
    if (!key.startsWith(kKeyPrefix))
        return;
    // Both tests are needed: with a notification posted for call 3 and callId already 4,
    // "incoming-call-3" matches the remembered key but not the current one, and its Answer must
    // not take call 4.
    if (key == m_notificationKey && key == currentKey()) {
        qInfo().noquote().nospace() << "[IncomingViewController] Notification action '" << action << "' for " << key;
        if (action == QLatin1String("answer")) {
            dismissNotification();
            emit didAnswer();
        } else if (action == QLatin1String("decline")) {
            dismissNotification();
            emit didReject();
        } else {
            // Any other action leaves the notification posted and the call undecided.
            emit notificationClicked();
        }
        return;
    }
    qInfo().noquote().nospace() << "[IncomingViewController] Ignoring notification action '" << action
                                << "' for stale " << key;
    KTDesktop::instance()->closeNotification(key);
}

void IncomingViewController::answerButtonPressed()
{
    // Closing comes before the signal: if a slot posts the next call's notification, a later
    // dismissal would close that one instead.
    dismissNotification();
    emit didAnswer();
}

void IncomingViewController::rejectButtonPressed()
{
    dismissNotification();
    emit didReject();
}
