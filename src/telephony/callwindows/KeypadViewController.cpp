/*
 * Builds a twelve-key dial pad and turns a mouse click or a typed character into a digit signal
 * accompanied by a short two-frequency tone. Both routes end in digitPressedAtIndex() with an
 * index into keypadDigits(); that index also decides a key's place in the grid and its pair of
 * frequencies, so the order of the list matters to all three. Each tone gets its own player, a
 * child of the widget that removes itself at its end, on an error or after a fixed time, so tones
 * of quick presses may overlap. Two process-wide counters follow the players' lives.
 */
#include "KeypadViewController.h"

#include "KTAppearance.h"
#include "KTCallFlowControls.h"
#include "KTCircleButton.h"
#include "KTSoundPlayer.h"
#include "KTSoundServer.h"

#include <QAbstractButton>
#include <QAudioFormat>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

// Looks pressed while the mouse holds it down or while the flash timer runs. The timer is what
// makes a keyboard press visible, since that does not put the button down.
class KeypadDigitButton : public QAbstractButton
{
public:
    explicit KeypadDigitButton(const QString &text, QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(text);
        flashTimer.setSingleShot(true);
        flashTimer.setInterval(250);
    }

    // Started by the keypad for clicks and typed digits alike. It does not repaint by itself: the
    // keypad connects its timeout to update(), otherwise the pressed look would stay until the
    // next paint.
    QTimer flashTimer;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool pressed = isDown() || flashTimer.isActive();
        // Two pixels smaller than the widget, to leave room for the shadow drawn 1.5 lower: a
        // 72-pixel key has a circle 70 high and a shadow that ends at 71.5.
        const QRectF circle(1, 0, width() - 2, height() - 2);
        p.setPen(Qt::NoPen);
        // The shadow goes first so that the circle covers its upper part; it is darker while
        // pressed.
        p.setBrush(QColor(0, 0, 0, pressed ? 64 : 26));
        p.drawEllipse(circle.translated(0, 1.5));
        p.setBrush(pressed ? KTCircleButton::defaultPressedColor() : KTCircleButton::defaultFillColor());
        p.drawEllipse(circle);
        QFont f = font();
        f.setPixelSize(32);
        f.setWeight(QFont::Normal);
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(circle, Qt::AlignCenter, text());
    }
};

namespace {
// Listed row by row, three to a row: index k is row k / 3 and column k % 3. "0" has index 10, so
// row 3, column 1, counted from zero.
const QStringList &keypadDigits()
{
    static const QStringList digits{"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
    return digits;
}

// At 44100 samples a second this makes 4410 frames.
constexpr double kToneSeconds = 0.1;
// A tone's player is let go at its end, or at the latest this long after the press.
constexpr int kToneLifeMs = 1000;

// The first counter only grows; the second falls again as players are destroyed. Being atomic,
// they can be read and changed from different threads without a lock.
std::atomic_int g_tonesMade{0};
std::atomic_int g_tonesAlive{0};

// Counts a tone's player while it lives (a child of it).
class ToneCount : public QObject
{
public:
    // As a child of the player it is destroyed together with it, so the count stays right
    // whichever way the player ends.
    explicit ToneCount(QObject *sink)
        : QObject(sink)
    {
        ++g_tonesMade;
        ++g_tonesAlive;
    }
    ~ToneCount() override { --g_tonesAlive; }
};

// What the tone is made in: the program's players take signed 16-bit samples.
QAudioFormat toneFormat()
{
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// Zero marks a format that toneSamples() cannot write.
int bytesPerSample(QAudioFormat::SampleFormat f)
{
    switch (f) {
    case QAudioFormat::UInt8:
        return 1;
    case QAudioFormat::Int16:
        return 2;
    case QAudioFormat::Int32:
    case QAudioFormat::Float:
        return 4;
    default:
        return 0;
    }
}

// Adds two sine waves and writes the same value to every channel of a frame, in the requested
// sample format. The result is empty for a format it cannot write or a rate that is not positive.
QByteArray toneSamples(const QAudioFormat &format, int rowHz, int columnHz)
{
    const int rate = format.sampleRate();
    const int frames = int(rate * kToneSeconds);
    const int channels = qMax(1, format.channelCount());
    const int bps = bytesPerSample(format.sampleFormat());
    if (bps == 0 || rate <= 0)
        return {};
    QByteArray bytes(qsizetype(frames) * channels * bps, '\0');
    char *out = bytes.data();
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // Two sines add up to at most 2, so the factor keeps the sum within 0.6 either way. In 16
        // bits that is about 19660 of 32767, so the tone does not clip.
        const float s = float((std::sin(2 * M_PI * rowHz * t) + std::sin(2 * M_PI * columnHz * t)) * 0.3);
        for (int c = 0; c < channels; ++c) {
            switch (format.sampleFormat()) {
            // Unsigned samples have their middle at 128: silence is 128, and the peaks of 0.6
            // become 204 and 52.
            case QAudioFormat::UInt8:
                *reinterpret_cast<quint8 *>(out) = quint8(std::lround(s * 127.0) + 128);
                break;
            case QAudioFormat::Int16:
                qToLittleEndian<qint16>(qint16(std::lround(s * 32767.0)), out);
                break;
            case QAudioFormat::Int32:
                // Computed in double and clamped, because a full-scale 1.0 would give 2147483648,
                // one more than the type can hold.
                qToLittleEndian<qint32>(qint32(std::clamp(double(s) * 2147483648.0, -2147483648.0, 2147483647.0)),
                                        out);
                break;
            // Only Float gets here, as formats without a sample size were turned away above; its
            // bytes are copied unchanged.
            default:
                std::memcpy(out, &s, sizeof s);
                break;
            }
            out += bps;
        }
    }
    return bytes;
}
} // namespace

KeypadViewController::KeypadViewController(QWidget *parent)
    : QWidget(parent)
{
    // Sized before setupUI(), whose layout step reads the width.
    resize(280, 424);
    setFocusPolicy(Qt::StrongFocus);
    setupUI();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, &KeypadViewController::applyAppearance);
}

// Tone players and keys are children of this widget, so QWidget's destructor deletes them;
// clearing the list merely drops the pointers.
KeypadViewController::~KeypadViewController()
{
    // The tones end with the keypad.
    digitButtons.clear();
}

int KeypadViewController::tonesMade()
{
    return g_tonesMade.load();
}

int KeypadViewController::tonesAlive()
{
    return g_tonesAlive.load();
}

QSize KeypadViewController::sizeHint() const
{
    return {280, 424};
}

QSize KeypadViewController::minimumSizeHint() const
{
    return {280, 424};
}

// "5" has index 4, so row 1 and column 1: 770 and 1336 Hz. The table is filled once from
// keypadDigits(), which keeps it in step with the grid.
QPair<int, int> KeypadViewController::dtmfFrequencies(const QString &digit)
{
    static const QHash<QString, QPair<int, int>> table = [] {
        const int rows[] = {697, 770, 852, 941};
        const int columns[] = {1209, 1336, 1477};
        QHash<QString, QPair<int, int>> t;
        for (int k = 0; k < keypadDigits().size(); ++k)
            t.insert(keypadDigits().at(k), {rows[k / 3], columns[k % 3]});
        return t;
    }();
    return table.value(digit, {0, 0});
}

void KeypadViewController::setupUI()
{
    titleLabel = KTCallFlowControls::makeTitleLabel(QStringLiteral("Dial Pad"), this);
    backButton = KTCallFlowControls::makeBackButton(this);
    // Neither this button nor the keys take focus; it stays on the keypad, whose keyPressEvent()
    // reads the typed digits even after a mouse click.
    backButton->setFocusPolicy(Qt::NoFocus);
    connect(backButton, &QPushButton::clicked, this, &KeypadViewController::backButtonPressed);

    for (int k = 0; k < keypadDigits().size(); ++k) {
        auto *key = new KeypadDigitButton(keypadDigits().at(k), this);
        key->setObjectName(QStringLiteral("key") + keypadDigits().at(k));
        key->setFixedSize(72, 72);
        key->setCursor(Qt::PointingHandCursor);
        key->setFocusPolicy(Qt::NoFocus);
        connect(&key->flashTimer, &QTimer::timeout, key, [key] { key->update(); });
        connect(key, &QAbstractButton::clicked, key, [key] {
            key->flashTimer.start();
            key->update();
        });
        // The index is captured by value, so each key keeps its own.
        connect(key, &QAbstractButton::clicked, this, [this, k] { digitPressedAtIndex(k); });
        digitButtons << key;
    }
    applyAppearance();
    layoutKeypad();
}

void KeypadViewController::applyAppearance()
{
    KTCallFlowControls::applyAppearance(backButton, titleLabel, this);
    // The keys look up their colours while painting, so a repaint is enough to follow the new
    // appearance.
    for (KeypadDigitButton *key : std::as_const(digitButtons))
        key->update();
}

void KeypadViewController::layoutKeypad()
{
    // The grid is laid out for a width of 280 and centred in anything wider; narrower windows get
    // no margin. At width 400 the margin is 60, and "5" (k = 4) lands at x = 60 + 20 + 84 = 164, y
    // = 80 + 84 = 164.
    const int spare = width() - 280;
    const int m = spare > 1 ? spare >> 1 : 0;
    titleLabel->setGeometry(m, 20, 280, 40);
    backButton->move(m + 20, 16);
    for (int k = 0; k < digitButtons.size(); ++k)
        digitButtons.at(k)->move(m + 20 + (k % 3) * 84, 80 + (k / 3) * 84);
}

void KeypadViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutKeypad();
}

void KeypadViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    qInfo().noquote().nospace() << "[KeypadViewController] viewDidAppear";
    applyAppearance();
    // Takes the focus so that digits can be typed as soon as the keypad appears.
    setFocus(Qt::OtherFocusReason);
}

void KeypadViewController::keyPressEvent(QKeyEvent *event)
{
    // Matched by the text produced, not by key code, so "*" and "#" work wherever the keyboard
    // layout has them. Shift is left out of the blocked modifiers because those characters may
    // need it.
    const int index = keypadDigits().indexOf(event->text());
    const Qt::KeyboardModifiers blocked = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (index >= 0 && !(event->modifiers() & blocked)) {
        // Each press is one digit at once: an animated click would fold a press that follows
        // within its 100 ms into the previous one, and a held key's repeats are not presses.
        event->accept();
        if (event->isAutoRepeat())
            return;
        KeypadDigitButton *key = digitButtons.at(index);
        key->flashTimer.start();
        key->update();
        digitPressedAtIndex(index);
        return;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Escape) {
        backButtonPressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KeypadViewController::digitPressedAtIndex(int index)
{
    if (index < 0 || index >= keypadDigits().size())
        return;
    const QString digit = keypadDigits().at(index);
    // The tone is feedback only: whether or not it can be played, the digit is emitted.
    playLocalTone(digit);
    emit didPressDigit(digit);
}

void KeypadViewController::backButtonPressed()
{
    qInfo().noquote().nospace() << "[KeypadViewController] ===== BACK BUTTON PRESSED =====";
    emit didGoBack();
}

void KeypadViewController::playLocalTone(const QString &digit)
{
    const QPair<int, int> hz = dtmfFrequencies(digit);
    if (hz.first == 0)
        return;
    if (!KTSoundServer::hasOutput()) {
        qInfo().noquote().nospace() << "[KeypadViewController] No audio output for the local DTMF tone";
        return;
    }
    const QAudioFormat format = toneFormat();
    // The program's own player: it plays on the server's default sink of the moment and waits on
    // nothing; a tone that cannot start within a second (a server that does not answer) is skipped.
    auto *tone = new KTSoundPlayer(this);
    // Not stored anywhere, since the player owns it as its parent.
    new ToneCount(tone);
    tone->setSourceSamples(toneSamples(format, hz.first, hz.second), format.sampleRate(), format.channelCount());
    // The player is the context of all these callbacks, so none runs after it is gone. More than
    // one may fire for the same tone; repeated deleteLater() calls still delete it once.
    connect(tone, &KTSoundPlayer::mediaStatusChanged, tone, [tone](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia)
            tone->deleteLater();
    });
    connect(tone, &KTSoundPlayer::errorOccurred, tone, [tone](QMediaPlayer::Error, const QString &error) {
        qInfo().noquote().nospace() << "[KeypadViewController] DTMF tone playback error: " << error;
        tone->deleteLater();
    });
    QTimer::singleShot(kToneLifeMs, tone, [tone] { tone->deleteLater(); });
    if (!tone->play())
        tone->deleteLater();
}
