#include "CallViewController.h"

#include "KTAppearance.h"
#include "KTCallFlowControls.h"
#include "KTCallerPicture.h"
#include "KTCircleButton.h"
#include "KTImages.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>

using KTCallFlowControls::setTextColor;

namespace {
const char kSecondary[] = "ktSecondary";
const int kPhotoSize = 180;
// The height the page is designed for, and how much of it a shorter page takes from the picture
// (a window on a small screen, 800 x 600): everything below the picture moves up with it, so the
// buttons and the sound notice stay on the page.
const int kDesignHeight = 555;
const int kMostSqueeze = 100;
const QString kUnknownCaller = QStringLiteral("Unknown Caller");

QColor buttonGrey()
{
    return QColor::fromRgbF(0.55f, 0.55f, 0.57f);
}

QColor redColor()
{
    return KTAppearance::instance()->isDark() ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor orangeColor()
{
    return KTAppearance::instance()->isDark() ? QColor(255, 159, 10) : QColor(255, 149, 0);
}
} // namespace

CallViewController::CallViewController(QWidget *parent)
    : QWidget(parent)
    , photo(QStringLiteral("[CallViewController] "), [this] { updateProfileImage(); })
{
    resize(340, 555);
    setupUI();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] {
        applyTheme();
        updateProfileImage();
    });
}

CallViewController::~CallViewController()
{
    durationTimer->stop();
}

QSize CallViewController::sizeHint() const
{
    return {340, 555};
}

QSize CallViewController::minimumSizeHint() const
{
    return {340, kDesignHeight - kMostSqueeze};
}

QLabel *CallViewController::makeLabel(const QString &text, int pixelSize, bool secondary, bool stretch)
{
    auto *label = new QLabel(text, this);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setProperty(kSecondary, secondary);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    if (stretch)
        stretchLabels << label;
    return label;
}

KTCircleButton *CallViewController::makeCircleButton(const QString &symbol, const QString &fallback,
                                                     const QColor &fill)
{
    auto *button = new KTCircleButton(this);
    button->setDiameter(60);
    button->setFixedSize(60, 60);
    button->setSymbolColor(Qt::white);
    button->setFillColor(fill);
    button->setCursor(Qt::PointingHandCursor);
    button->setSymbolName((fallback.isEmpty() || KTImages::hasSymbol(symbol)) ? symbol : fallback);
    return button;
}

void CallViewController::place(QWidget *widget, const QRect &rect)
{
    widget->setGeometry(rect);
    designGeometry.insert(widget, rect);
}

void CallViewController::setupUI()
{
    photoLabel = new QLabel(this);
    photoLabel->setAlignment(Qt::AlignCenter);
    photoLabel->setObjectName(QStringLiteral("photoLabel"));
    place(photoLabel, {80, 34, 180, 186});

    // Calling..., Connected, On Hold: above the picture, where the design leaves a band free.
    statusLabel = makeLabel(QString(), 13, true, true);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    place(statusLabel, {20, 8, 300, 22});

    nameLabel = makeLabel(kUnknownCaller, 29, false, true);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    place(nameLabel, {20, 237, 300, 40});
    numberLabel = makeLabel(QString(), 18, true, true);
    numberLabel->setObjectName(QStringLiteral("numberLabel"));
    place(numberLabel, {20, 278, 300, 25});
    durationLabel = makeLabel(QStringLiteral("00:00"), 14, true, true);
    durationLabel->setObjectName(QStringLiteral("durationLabel"));
    place(durationLabel, {20, 309, 300, 20});

    // Below the buttons, in the video calls' notice colours: what the call goes without.
    audioNoticeLabel = new QLabel(this);
    audioNoticeLabel->setObjectName(QStringLiteral("audioNoticeLabel"));
    audioNoticeLabel->setTextFormat(Qt::PlainText);
    audioNoticeLabel->setAlignment(Qt::AlignCenter);
    audioNoticeLabel->setWordWrap(true);
    audioNoticeLabel->setStyleSheet(QStringLiteral("QLabel { background: rgba(115,84,26,240); color: white; border-radius: 8px;"
                                                   " font-size: 11px; padding: 0 6px; }"));
    place(audioNoticeLabel, {20, 522, 300, 31});
    stretchLabels << audioNoticeLabel;
    audioNoticeLabel->hide();

    struct KeyDef
    {
        KTCircleButton **button;
        const char *symbol;
        const char *fallback;
        const char *tooltip;
        const char *caption;
        void (CallViewController::*slot)();
    };
    const KeyDef defs[] = {
        {&audioButton, "phone.fill", "", "Audio", "audio", &CallViewController::audioButtonPressed},
        {&holdButton, "pause.fill", "", "Hold", "hold", &CallViewController::holdButtonPressed},
        {&muteButton, "mic.fill", "", "Mute", "mute", &CallViewController::muteButtonPressed},
        {&transferButton, "arrowshape.turn.up.right.fill", "arrowshape.turn.up.right", "Transfer", "transfer",
         &CallViewController::transferButtonPressed},
        {&endCallButton, "phone.down.fill", "", "End Call", "end", &CallViewController::endCallButtonPressed},
        {&keypadButton, "rectangle.grid.3x2.fill", "circle.grid.3x3.fill", "Keypad", "keypad",
         &CallViewController::keypadButtonPressed},
    };
    for (int i = 0; i < 6; ++i) {
        const KeyDef &s = defs[i];
        const bool end = s.button == &endCallButton;
        KTCircleButton *b = makeCircleButton(QString::fromLatin1(s.symbol), QString::fromLatin1(s.fallback),
                                             end ? QColor() : buttonGrey());
        b->setToolTip(QString::fromLatin1(s.tooltip));
        connect(b, &KTCircleButton::clicked, this, s.slot);
        *s.button = b;
        b->setObjectName(QString::fromLatin1(s.caption) + QStringLiteral("Button"));
        const int x = 50 + (i % 3) * 90;
        const int y = i < 3 ? 342 : 440;
        place(b, {x, y, 60, 60});
        QLabel *caption = makeLabel(QString::fromLatin1(s.caption), 11, true, false);
        place(caption, {x, y + 64, 60, 16});
        captions << caption;
    }

    durationTimer = new QTimer(this);
    durationTimer->setInterval(1000);
    connect(durationTimer, &QTimer::timeout, this, &CallViewController::tick);

    applyTheme();
    updateProfileImage();
}

void CallViewController::layoutForSize()
{
    const int w = width();
    const int offset = (w - 340) / 2;
    const int squeeze = qBound(0, kDesignHeight - height(), kMostSqueeze);
    const int belowPhoto = designGeometry.value(photoLabel).bottom();
    const QSize photoBefore = photoLabel->size();
    for (auto it = designGeometry.cbegin(); it != designGeometry.cend(); ++it) {
        QRect r = it.value();
        if (it.key() == photoLabel)
            r.adjust(squeeze / 2, 0, -(squeeze - squeeze / 2), -squeeze);
        else if (r.top() > belowPhoto)
            r.translate(0, -squeeze);
        if (stretchLabels.contains(it.key()))
            r.setWidth(qMax(0, w - 2 * r.x()));
        else
            r.moveLeft(r.x() + offset);
        if (it.key()->geometry() != r)
            it.key()->setGeometry(r);
    }
    if (photoLabel->size() != photoBefore)
        updateProfileImage();
}

void CallViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutForSize();
}

void CallViewController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
}

void CallViewController::applyTheme()
{
    const QColor t = palette().color(QPalette::WindowText);
    QColor s = t;
    s.setAlphaF(0.55f);
    const QList<QLabel *> labels = findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel *label : labels) {
        if (label == photoLabel || label == audioNoticeLabel)
            continue;
        if (label == statusLabel && statusColor.isValid())
            setTextColor(label, statusColor);
        else
            setTextColor(label, label->property(kSecondary).toBool() ? s : t);
    }
    endCallButton->setFillColor(redColor());
    refreshHoldButton();
}

void CallViewController::refreshHoldButton()
{
    holdButton->setSymbolName(m_held ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
    holdButton->setToolTip(m_held ? QStringLiteral("Resume") : QStringLiteral("Hold"));
    holdButton->setFillColor(m_held ? orangeColor() : buttonGrey());
}

void CallViewController::refreshMuteButton()
{
    muteButton->setSymbolName(m_muted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"));
    muteButton->setToolTip(m_muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
}

void CallViewController::setCallerName(const QString &name)
{
    callerName = name;
    updateCallerLabels();
}

void CallViewController::setPhoneNumber(const QString &number)
{
    phoneNumber = number;
    updateCallerLabels();
}

// Without a name the formatted number takes the name line, as in the incoming-call window, so
// a call to a number nobody named reads as that number rather than "Unknown Caller".
void CallViewController::updateCallerLabels()
{
    const KTCallerTexts shown = callerDisplayTexts(callerName, phoneNumber);
    nameLabel->setText(shown.name);
    numberLabel->setText(shown.number);
    if (!photo.hasImage())
        refreshAvatarInitials();
}

void CallViewController::refreshAvatarInitials()
{
    const QString name = nameLabel->text();
    photo.refreshInitials({name == kUnknownCaller ? QString() : name, numberLabel->text()});
}

void CallViewController::updateProfileImage()
{
    QColor placeholder = palette().color(QPalette::WindowText);
    placeholder.setAlphaF(0.55f);
    const int size = qMin(kPhotoSize, qMin(photoLabel->width(), photoLabel->height()));
    photoLabel->setPixmap(KTCallerPicture::picture(photo.image(), photo.initials(), size, devicePixelRatioF(),
                                                   QStringLiteral("person.circle.fill"), placeholder));
}

void CallViewController::setProfileImageData(const QString &base64)
{
    if (photo.setData(base64))
        refreshAvatarInitials();
}

void CallViewController::setExtensionName(const QString &name, const QString &extension)
{
    QString title;
    if (!name.isEmpty() && !extension.isEmpty())
        title = QStringLiteral("%1 - %2").arg(name, extension);
    else if (!name.isEmpty())
        title = name;
    else if (!extension.isEmpty())
        title = extension;
    m_extensionTitle = title;
    setWindowTitle(title.isEmpty() ? QStringLiteral("Keltrano") : title);
    emit extensionNameChanged(title);
}

void CallViewController::setHeld(bool held)
{
    m_held = held;
    refreshHoldButton();
}

void CallViewController::setMuted(bool muted)
{
    m_muted = muted;
    refreshMuteButton();
}

void CallViewController::setMinimized(bool)
{
    // Full mode only; the controller never asks for anything else.
}

void CallViewController::setStatusText(const QString &text, const QColor &color)
{
    statusLabel->setText(text);
    statusColor = color;
    QColor c = color;
    if (!c.isValid()) {
        c = palette().color(QPalette::WindowText);
        c.setAlphaF(0.55f);
    }
    setTextColor(statusLabel, c);
}

void CallViewController::setMissingAudioDevices(bool microphone, bool speaker)
{
    QString text;
    if (microphone && speaker)
        text = QStringLiteral("No microphone or speaker —\nyou can't hear or be heard.");
    else if (microphone)
        text = QStringLiteral("No microphone —\nthe other side can't hear you.");
    else if (speaker)
        text = QStringLiteral("No speaker —\nyou can't hear the other side.");
    if (text == audioNoticeLabel->text() && audioNoticeLabel->isVisibleTo(this) == !text.isEmpty())
        return;
    if (!text.isEmpty())
        qInfo().noquote().nospace() << "[CallViewController] Sound notice: " << QString(text).replace(u'\n', u' ');
    audioNoticeLabel->setText(text);
    audioNoticeLabel->setVisible(!text.isEmpty());
}

QString CallViewController::audioNotice() const
{
    return audioNoticeLabel->isVisibleTo(this) ? audioNoticeLabel->text() : QString();
}

QString CallViewController::formatDuration(qint64 seconds)
{
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds % 3600) / 60;
    const qint64 s = seconds % 60;
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

void CallViewController::startDurationTimer(qint64 elapsedMs)
{
    callClockBaseMs = qMax<qint64>(0, elapsedMs);
    callClock.restart();
    durationTimer->stop();
    durationTimer->start();
    durationLabel->setText(formatDuration(callClockBaseMs / 1000));
    qInfo().noquote().nospace() << "[CallViewController] Duration timer started";
}

void CallViewController::resetDuration()
{
    durationTimer->stop();
    callClock.invalidate();
    callClockBaseMs = 0;
    durationLabel->setText(formatDuration(0));
}

QString CallViewController::durationText() const
{
    return durationLabel->text();
}

void CallViewController::stopDurationTimer()
{
    durationTimer->stop();
}

void CallViewController::tick()
{
    if (!callClock.isValid())
        return;
    durationLabel->setText(formatDuration((callClockBaseMs + callClock.elapsed()) / 1000));
}

void CallViewController::holdButtonPressed()
{
    emit didRequestHold();
}

void CallViewController::muteButtonPressed()
{
    emit didRequestMute();
}

void CallViewController::endCallButtonPressed()
{
    durationTimer->stop();
    emit didRequestHangup();
}

void CallViewController::keypadButtonPressed()
{
    emit didRequestKeypad();
}

void CallViewController::audioButtonPressed()
{
    emit didRequestAudio();
}

void CallViewController::transferButtonPressed()
{
    emit didRequestTransfer();
}

void CallViewController::conferenceButtonPressed()
{
    emit didRequestConference();
}

void CallViewController::contactButtonPressed()
{
    emit didRequestContact();
}

void CallViewController::addContactButtonPressed()
{
    qInfo().noquote().nospace() << "[CallViewController] Add contact button pressed";
}
