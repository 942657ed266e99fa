/*
 * Builds one of two settings pages, chosen by page kind, and runs the device lists, microphone
 * test and camera preview of the audio/video page. Showing the page fills the drop-downs and
 * starts the device watch; hiding it stops the watch, the preview and the test. A user's choice
 * goes to SIPManager, KTVideoDevices or the background hooks, and the controls are brought back
 * into line with what those report. A non-null micTest or camera means that the test or preview is
 * running, and late callbacks are checked against them. Widgets of the other page stay null, so
 * the shared methods test for them first.
 */
#include "PreferencesViewController.h"

#include "KTAppearance.h"
#include "KTImages.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTPlainText.h"
#include "KTSettings.h"
#include "KTSoundLevel.h"
#include "KTSoundServer.h"
#include "KTSoundThread.h"
#include "KTVideoDevices.h"
#include "SIPManager.h"

#include <QAudioDevice>
#include <QCamera>
#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

namespace {
const QString kCallWaitingKey = QStringLiteral("KTVideoCallWaiting");
// How long audioDevicesChanged waits before it reads the device lists again.
constexpr int kHotPlugDelayMs = 500;
// One reading every 50 ms moves the level meter 20 times a second while a test runs.
constexpr int kMeterIntervalMs = 50;
constexpr int kDeviceWatchMs = 1000;

QColor warningColour()
{
    return QColor(255, 149, 0);
}

// The functions behind the background drop-down: fill adds the rows, current names the value in
// use and apply carries out a choice. Each may be empty and is tested before it is called.
struct BackgroundHooks
{
    PreferencesViewController::BackgroundFill fill;
    PreferencesViewController::BackgroundCurrent current;
    PreferencesViewController::BackgroundApply apply;
};

BackgroundHooks &backgroundHooks()
{
    // One set serves all pages in the process, so the hooks can be installed before a page exists.
    static BackgroundHooks hooks;
    return hooks;
}

// A wrapped text keeps the height of all its lines as its minimum. The settings view measures
// the page at the width of its own content area, and a label measured that wide claims one line:
// the rows below would slide up under it (the camera preview under "Call waiting").
void holdWrappedHeight(QLabel *label)
{
    // The label needs its text and its fixed width before this call, because the height is worked
    // out from both. An empty text gives 0, so a status line with nothing to say reserves no
    // height. Call it again after each change of text.
    label->setMinimumHeight(label->text().isEmpty() ? 0 : label->heightForWidth(label->width()));
}

QIcon rescanIcon()
{
    return KTImages::symbolIcon(QStringLiteral("arrow.clockwise"), QColor(), 20);
}
} // namespace

// The microphone test under way: its recording waits on nothing (KTSoundLevel).
struct PreferencesViewController::MicTest
{
    // The test is the sole owner of its KTSoundLevel, so dropping the last reference to the test
    // also destroys the level reader.
    std::unique_ptr<KTSoundLevel> level;
};

// The camera preview surface: the last frame, scaled to cover the rounded rectangle.
class PreviewHost : public QWidget
{
public:
    explicit PreviewHost(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("previewHost"));
        setFixedSize(200, 113);
    }

    // While this is null, only the translucent dark backing is painted.
    QImage image;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 4, 4);
        painter.setClipPath(clip);
        painter.fillRect(rect(), QColor(0, 0, 0, 89));
        if (image.isNull())
            return;
        // The larger of the two ratios makes the frame cover the whole area. A 640x480 frame in
        // 200x113 gives 0.235 for the height and 0.3125 for the width, so it is drawn at 200x150
        // and starts at y = -18.5; the clip path cuts off the overhang above and below.
        const double s = qMax(double(height()) / image.height(), double(width()) / image.width());
        const QSizeF target = QSizeF(image.size()) * s;
        const QPointF topLeft((width() - target.width()) * 0.5, (height() - target.height()) * 0.5);
        painter.drawImage(QRectF(topLeft, target), image);
    }
};

PreferencesViewController::PreferencesViewController(int pageKind, QWidget *parent)
    : QWidget(parent)
    , page(pageKind)
{
    // A starting level far below the meter's range, which updateLevelMeter would show as an empty
    // bar.
    micLevelDb = -160;
    setWindowTitle(tr("Settings"));
    if (page == PreferencesPage::AudioVideo)
        setupAudioVideoUI();
    else
        setupGeneralUI();
    setFixedWidth(420);
    // Runs after the page is built, because it colours only labels that have already been
    // registered.
    refreshLabelColours();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, &PreferencesViewController::appearanceDidChange);
}

// Both stops touch child widgets. These still exist here, since QWidget deletes its children only
// after this body has finished.
PreferencesViewController::~PreferencesViewController()
{
    stopCameraPreview();
    stopMicTest();
}

// Replaces all three hooks for every page. An open page shows the new rows the next time
// refreshBackgroundCombo runs.
void PreferencesViewController::setVideoBackgroundHooks(BackgroundFill fill, BackgroundCurrent current, BackgroundApply apply)
{
    BackgroundHooks &hooks = backgroundHooks();
    hooks.fill = std::move(fill);
    hooks.current = std::move(current);
    hooks.apply = std::move(apply);
}

// ---- labels and colours ---------------------------------------------------------------------

QLabel *PreferencesViewController::makeLabel(const QString &text, int pixelSize, bool muted)
{
    // The page is the parent from the start, so the font to be resized is the one a child of this
    // page gets.
    auto *label = new QLabel(text, this);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    if (muted)
        mutedLabels.append(label);
    return label;
}

QLabel *PreferencesViewController::makeMutedLabel(const QString &text, int pixelSize)
{
    return makeLabel(text, pixelSize, true);
}

QFrame *PreferencesViewController::makeSeparator()
{
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Colours the muted labels first and then those with an entry in labelColours. An invalid colour
// in that table means "muted", which lets a status label go back to normal without leaving the
// table.
void PreferencesViewController::refreshLabelColours()
{
    QColor muted = palette().color(QPalette::WindowText);
    muted.setAlphaF(0.55f);
    auto paint = [](QLabel *label, const QColor &colour) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    };
    // Labels can be deleted while they are listed, as the width probes of the audio/video page
    // are, so null entries are passed over. Those with a colour of their own are left to the
    // second loop.
    for (const QPointer<QLabel> &label : std::as_const(mutedLabels))
        if (label && !labelColours.contains(label))
            paint(label, muted);
    for (auto it = labelColours.cbegin(); it != labelColours.cend(); ++it)
        paint(it.key(), it.value().isValid() ? it.value() : muted);
}

QColor PreferencesViewController::errorColour()
{
    return QColor(255, 59, 48);
}

// Sets a status line's text, height, tool tip and colour together. Storing the colour, not just
// painting it, keeps an error red when the appearance changes. Pass an invalid QColor for an
// ordinary message.
void PreferencesViewController::setStatusText(QLabel *label, const QString &text, const QColor &colour)
{
    if (!label)
        return;
    label->setText(text);
    // Must follow setText, as it measures the text the label holds now.
    holdWrappedHeight(label);
    label->setToolTip(KTPlainText::toolTip(text));
    labelColours.insert(label, colour);
    refreshLabelColours();
}

void PreferencesViewController::appearanceDidChange()
{
    refreshLabelColours();
    // The mode may have been chosen elsewhere (another settings view, the reset).
    if (appearanceGroup) {
        // The buttons' ids in the group are the appearance modes; a mode without a button leaves
        // the present choice alone.
        if (QAbstractButton *button = appearanceGroup->button(KTAppearance::instance()->mode()))
            button->setChecked(true);
    }
    const QColor accent = KTAppearance::accentColor();
    for (QToolButton *button : std::as_const(ringPreviewButtons))
        if (button)
            button->setIcon(KTImages::symbolIcon(QStringLiteral("speaker.wave.2.fill"), accent, 20));
}

// ---- the audio/video page -------------------------------------------------------------------

void PreferencesViewController::setupAudioVideoUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 20);
    layout->setSpacing(6);

    layout->addWidget(makeLabel(tr("Audio"), 14, false));
    layout->addWidget(makeSeparator());

    // Both sections' drop-downs start at one x: their label columns are as wide as the widest
    // label of either.
    const QStringList columnLabels{tr("Input"), tr("Output"), tr("Level"), tr("Camera"), tr("Background"),
                                   tr("Call waiting")};
    // Starts at 66 and grows to the widest label plus 8: a label 80 wide makes the column 88,
    // while one of 50 changes nothing. Measuring makes room for longer translations.
    int labelColumn = 66;
    for (const QString &text : columnLabels) {
        // A throwaway label made by the same function as the real ones, so its font matches. It is
        // destroyed at the end of each turn, and its entry in mutedLabels then reads as null.
        const std::unique_ptr<QLabel> probe(makeMutedLabel(text, 12));
        labelColumn = qMax(labelColumn, probe->sizeHint().width() + 8);
    }
    auto *audioGrid = new QGridLayout;
    audioGrid->setHorizontalSpacing(0);
    audioGrid->setVerticalSpacing(6);
    audioGrid->setColumnMinimumWidth(0, labelColumn);
    audioGrid->setColumnStretch(2, 1);
    inputCombo = new QComboBox(this);
    inputCombo->setObjectName(QStringLiteral("inputCombo"));
    inputCombo->setFixedWidth(250);
    outputCombo = new QComboBox(this);
    outputCombo->setObjectName(QStringLiteral("outputCombo"));
    outputCombo->setFixedWidth(250);
    audioGrid->addWidget(makeMutedLabel(tr("Input"), 12), 0, 0);
    audioGrid->addWidget(inputCombo, 0, 1, 1, 2, Qt::AlignLeft);
    audioGrid->addWidget(makeMutedLabel(tr("Output"), 12), 1, 0);
    audioGrid->addWidget(outputCombo, 1, 1, 1, 2, Qt::AlignLeft);
    QLabel *note = makeMutedLabel(tr("Calls use these devices. Your desktop's default and other apps are not changed."), 10);
    note->setWordWrap(true);
    note->setFixedWidth(294);
    // The note's text and width do not change afterwards, so holding its height once is enough.
    holdWrappedHeight(note);
    audioGrid->addWidget(note, 2, 1, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    soundSettingsButton = new QPushButton(tr("Open Sound Settings…"), this);
    micTestButton = new QPushButton(tr("Test Mic"), this);
    micTestButton->setObjectName(QStringLiteral("micTestButton"));
    micTestButton->setMinimumWidth(90);
    buttons->addWidget(soundSettingsButton);
    buttons->addWidget(micTestButton);
    buttons->addStretch();
    audioGrid->addLayout(buttons, 3, 1, 1, 2);
    levelMeter = new QProgressBar(this);
    levelMeter->setObjectName(QStringLiteral("levelMeter"));
    // The full scale of 1000 matches the factor in updateLevelMeter; change both together.
    levelMeter->setRange(0, 1000);
    levelMeter->setValue(0);
    levelMeter->setTextVisible(false);
    levelMeter->setFixedSize(250, 12);
    levelMeter->setAccessibleName(tr("Microphone level"));
    levelMeter->setToolTip(tr("Microphone level while Test Mic runs"));
    QLabel *levelLabel = makeMutedLabel(tr("Level"), 12);
    levelLabel->setObjectName(QStringLiteral("levelLabel"));
    levelLabel->setBuddy(levelMeter);
    audioGrid->addWidget(levelLabel, 4, 0);
    audioGrid->addWidget(levelMeter, 4, 1, 1, 2, Qt::AlignLeft);
    micStatusLabel = makeMutedLabel(QString(), 11);
    micStatusLabel->setObjectName(QStringLiteral("micStatusLabel"));
    // Device names and error texts appear here, so nothing in them may be read as markup.
    micStatusLabel->setTextFormat(Qt::PlainText);
    micStatusLabel->setFixedWidth(294);
    micStatusLabel->setWordWrap(true); // long device names and errors stay readable
    audioGrid->addWidget(micStatusLabel, 5, 1, 1, 2);
    layout->addLayout(audioGrid);

    layout->addSpacing(14);
    layout->addWidget(makeLabel(tr("Video"), 14, false));
    layout->addWidget(makeSeparator());

    auto *videoGrid = new QGridLayout;
    videoGrid->setHorizontalSpacing(0);
    videoGrid->setVerticalSpacing(6);
    videoGrid->setColumnStretch(2, 1);
    cameraCombo = new QComboBox(this);
    cameraCombo->setObjectName(QStringLiteral("cameraCombo"));
    cameraCombo->setFixedWidth(250);
    auto *rescan = new QToolButton(this);
    rescan->setObjectName(QStringLiteral("rescanButton"));
    rescan->setAutoRaise(true);
    rescan->setToolTip(tr("Look for cameras again"));
    // Without the symbol the button shows an arrow character instead, so it is never blank.
    if (KTImages::hasSymbol(QStringLiteral("arrow.clockwise")))
        rescan->setIcon(rescanIcon());
    else
        rescan->setText(QStringLiteral("↻"));
    auto *cameraRow = new QHBoxLayout;
    cameraRow->setSpacing(6);
    cameraRow->addWidget(cameraCombo);
    cameraRow->addWidget(rescan);
    cameraRow->addStretch();
    videoGrid->addWidget(makeMutedLabel(tr("Camera"), 12), 0, 0);
    videoGrid->addLayout(cameraRow, 0, 1, 1, 2);
    cameraStatusLabel = makeMutedLabel(QString(), 11);
    cameraStatusLabel->setObjectName(QStringLiteral("cameraStatusLabel"));
    cameraStatusLabel->setTextFormat(Qt::PlainText);
    cameraStatusLabel->setFixedWidth(294);
    cameraStatusLabel->setWordWrap(true);
    videoGrid->addWidget(cameraStatusLabel, 1, 1, 1, 2);
    backgroundCombo = new QComboBox(this);
    backgroundCombo->setObjectName(QStringLiteral("backgroundCombo"));
    backgroundCombo->setFixedWidth(250);
    videoGrid->addWidget(makeMutedLabel(tr("Background"), 12), 2, 0);
    videoGrid->addWidget(backgroundCombo, 2, 1, 1, 2, Qt::AlignLeft);
    auto *previewRow = new QHBoxLayout;
    previewRow->setSpacing(10);
    previewHost = new PreviewHost(this);
    previewButton = new QPushButton(tr("Test"), this);
    previewButton->setObjectName(QStringLiteral("previewButton"));
    previewButton->setMinimumWidth(64);
    previewRow->addWidget(previewHost, 0, Qt::AlignTop);
    previewRow->addWidget(previewButton, 0, Qt::AlignVCenter);
    previewRow->addStretch();
    videoGrid->addLayout(previewRow, 3, 1, 1, 2);
    QLabel *callWaitingLabel = makeMutedLabel(tr("Call waiting"), 12);
    callWaitingCombo = new QComboBox(this);
    callWaitingCombo->setObjectName(QStringLiteral("callWaitingCombo"));
    callWaitingCombo->setFixedWidth(250);
    // The order of these two rows is part of the stored setting: row 0 saves true and row 1 saves
    // false, both when reading below and when saving on activation. With nothing stored, row 0 is
    // shown.
    callWaitingCombo->addItem(tr("Show incoming calls"));
    callWaitingCombo->addItem(tr("Busy — don't disturb me"));
    if (KTSettings::contains(kCallWaitingKey))
        callWaitingCombo->setCurrentIndex(KTSettings::boolValue(kCallWaitingKey, true) ? 0 : 1);
    else
        callWaitingCombo->setCurrentIndex(0);
    videoGrid->addWidget(callWaitingLabel, 4, 0);
    videoGrid->addWidget(callWaitingCombo, 4, 1, 1, 2, Qt::AlignLeft);
    videoGrid->setColumnMinimumWidth(0, labelColumn);
    layout->addLayout(videoGrid);
    layout->addStretch();

    // The device watcher meets the sound server when it is made: only once the sound thread has.
    KTSoundThread::instance()->whenReady(this, [this] {
        mediaDevices = new QMediaDevices(this);
        connect(mediaDevices, &QMediaDevices::audioInputsChanged, this, &PreferencesViewController::audioDevicesChanged);
        connect(mediaDevices, &QMediaDevices::audioOutputsChanged, this, &PreferencesViewController::audioDevicesChanged);
        connect(mediaDevices, &QMediaDevices::videoInputsChanged, this, &PreferencesViewController::videoDevicesChanged);
    });
    // Qt 6.4 updates its device lists without announcing the change: while the page is on
    // screen, a comparison of the lists once a second stands in for the announcement.
    deviceWatch = new QTimer(this);
    deviceWatch->setInterval(kDeviceWatchMs);
    // Compares the devices now present with those of the last look and refreshes only the kind
    // that changed. Where Qt does announce a change, the same change can be noticed twice, which
    // merely fills the list again.
    connect(deviceWatch, &QTimer::timeout, this, [this] {
        const DeviceSnapshot now = DeviceSnapshot::take();
        if (now.audio != seenDevices.audio)
            audioDevicesChanged();
        if (now.video != seenDevices.video)
            videoDevicesChanged();
        seenDevices = now;
    });
    KTNotificationCenter::instance()->addObserver(KTVideoBackgroundDidChange, this,
                                                  [this](const KTNotification &) { refreshBackgroundCombo(); });
    // The button is the context of this connection, so the connection ends with it and the
    // captured pointer is not used after its deletion.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, rescan, [rescan] {
        if (KTImages::hasSymbol(QStringLiteral("arrow.clockwise")))
            rescan->setIcon(rescanIcon());
    });

    // The activated signal comes only from the user's own choice, not from setCurrentIndex, so
    // refilling a drop-down does not write its value back to the settings.
    connect(inputCombo, &QComboBox::activated, this, &PreferencesViewController::inputDeviceChosen);
    connect(outputCombo, &QComboBox::activated, this, &PreferencesViewController::outputDeviceChosen);
    connect(soundSettingsButton, &QPushButton::clicked, this, [this] {
        qInfo().noquote() << "[PreferencesVC] Open Sound Settings requested";
        Q_EMIT didRequestOpenSoundSettings();
    });
    connect(micTestButton, &QPushButton::clicked, this, &PreferencesViewController::toggleMicTest);
    connect(cameraCombo, &QComboBox::activated, this, &PreferencesViewController::cameraChosen);
    connect(rescan, &QToolButton::clicked, this, &PreferencesViewController::refreshCameraList);
    connect(previewButton, &QPushButton::clicked, this, &PreferencesViewController::toggleCameraPreview);
    connect(backgroundCombo, &QComboBox::activated, this, &PreferencesViewController::backgroundChosen);
    connect(callWaitingCombo, &QComboBox::activated, this,
            [](int row) { KTSettings::setValue(kCallWaitingKey, row == 0); });
}

// Waits half a second before reading the lists, which gives a newly plugged device time to appear
// in them. Visibility is tested when the delay ends, not when the change came, and a page that was
// hidden meanwhile catches up in showEvent.
void PreferencesViewController::audioDevicesChanged()
{
    QTimer::singleShot(kHotPlugDelayMs, this, [this] {
        if (isVisible())
            refreshAudioDevices();
    });
}

void PreferencesViewController::videoDevicesChanged()
{
    // A hidden page does nothing here, because showEvent reads the cameras again anyway.
    if (isVisible())
        refreshCameraList();
}

void PreferencesViewController::refreshAudioDevices()
{
    populateAudioDeviceCombo(inputCombo, true);
    populateAudioDeviceCombo(outputCombo, false);
}

// Refills one drop-down from SIPManager and selects the saved device. The item data holds the name
// to be saved, with an empty one for the system default. A saved device that is absent gets a
// faint row of its own: with two devices present, the default is row 0, the devices are rows 1 and
// 2, and the missing one is added and selected as row 3.
void PreferencesViewController::populateAudioDeviceCombo(QComboBox *combo, bool isInput)
{
    if (!combo)
        return;
    SIPManager *sip = SIPManager::instance();
    const QList<SIPAudioDevice> devices = isInput ? sip->audioInputDeviceNames() : sip->audioOutputDeviceNames();
    const QString saved = isInput ? sip->savedInputDevice() : sip->savedOutputDevice();
    // Clearing and adding rows changes the current index several times; listeners must not see
    // these passing states.
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItem(tr("System Default"), QString());
    int selected = 0;
    for (const SIPAudioDevice &device : devices) {
        // A device without a name is left out, since its data would be the same as that of the
        // system default.
        if (device.name.isEmpty())
            continue;
        combo->addItem(device.name, device.name);
        if (!saved.isEmpty() && device.name == saved)
            selected = combo->count() - 1;
    }
    // Row 0 is the system default, so a selection still at 0 means that no listed device matched
    // the saved name.
    if (!saved.isEmpty() && selected == 0) {
        combo->addItem(tr("%1 (not connected)").arg(saved), saved);
        QColor faint = palette().color(QPalette::WindowText);
        faint.setAlphaF(0.4f);
        combo->setItemData(combo->count() - 1, faint, Qt::ForegroundRole);
        selected = combo->count() - 1;
    }
    combo->setEnabled(true);
    combo->setCurrentIndex(selected);
}

// Saves the choice, then refills the lists so that a "not connected" row disappears once another
// device has been chosen. The device name is read from the row before the refill, which renumbers
// the rows.
void PreferencesViewController::inputDeviceChosen(int row)
{
    if (row < 0)
        return;
    SIPManager::instance()->setInputDevice(inputCombo->itemData(row).toString());
    refreshAudioDevices();
    if (micTest) {
        // The test listens on what calls will use.
        stopMicTest();
        startMicTest();
    }
}

void PreferencesViewController::outputDeviceChosen(int row)
{
    if (row < 0)
        return;
    SIPManager::instance()->setOutputDevice(outputCombo->itemData(row).toString());
    refreshAudioDevices();
}

void PreferencesViewController::toggleMicTest()
{
    if (micTest)
        stopMicTest();
    else
        startMicTest();
}

// Picks a microphone, opens a KTSoundLevel on it and starts the meter timer. The choice starts
// from the server's default, or its first source, and gives way to a source that fits the saved
// input device. Every way out without a test leaves its reason in the status label, and micTest
// then stays null.
void PreferencesViewController::startMicTest()
{
    if (!micStatusLabel)
        return;
    const QString saved = SIPManager::instance()->savedInputDevice();
    // The microphones as the sound server last told them: a server started (or started again)
    // since the program started is there as soon as it answers.
    const KTSoundServer::Devices server = KTSoundServer::devices();
    // The server's default microphone, else its first.
    const KTSoundServer::Device *device = nullptr;
    for (const KTSoundServer::Device &source : server.sources) {
        if (source.name == server.defaultSource) {
            device = &source;
            break;
        }
        // The first source is kept as a fallback while the search for the default goes on.
        if (!device)
            device = &source;
    }
    // These three names stand for the sound system as a whole and not for one device, so the
    // server's default stays chosen.
    if (!saved.isEmpty() && saved != QLatin1String("pulse") && saved != QLatin1String("pipewire")
        && saved != QLatin1String("default")) {
        QString card;
        // Takes the card name out of an ALSA-style device name: "plughw:CARD=Headset,DEV=0" gives
        // "Headset,DEV=0" after the mark, then "Headset" once cut at the comma. Without the mark,
        // card stays empty and only the whole saved name is compared.
        const int mark = saved.indexOf(QLatin1String("CARD="));
        if (mark >= 0) {
            card = saved.mid(mark + 5);
            const int comma = card.indexOf(u',');
            if (comma >= 0)
                card.truncate(comma);
        }
        // The first source whose description contains the saved name, or whose description or name
        // contains the card, wins. Case is ignored. If nothing fits, the default picked above
        // remains.
        for (const KTSoundServer::Device &input : server.sources) {
            const QString description = QString::fromStdString(input.description);
            if (description.contains(saved, Qt::CaseInsensitive)
                || (!card.isEmpty()
                    && (description.contains(card, Qt::CaseInsensitive)
                        || QString::fromStdString(input.name).contains(card, Qt::CaseInsensitive)))) {
                device = &input;
                break;
            }
        }
    }
    if (!device) {
        // No answer from the server and an answer without microphones need different advice, so
        // the two cases are told apart.
        if (!server.reached)
            setStatusText(micStatusLabel, tr("No microphone found. Connect one (or start the sound system), then try again."),
                          errorColour());
        else
            setStatusText(micStatusLabel, tr("No microphone found."), errorColour());
        return;
    }
    const QString description = QString::fromStdString(device->description);
    // While the sound thread is held, the test ends here with a message and no KTSoundLevel is
    // created.
    if (KTSoundThread::instance()->isHeld()) {
        KTSoundThread::soundSkipped();
        setStatusText(micStatusLabel, tr("Could not open %1: %2").arg(description, tr("the sound server does not answer")),
                      errorColour());
        return;
    }
    auto test = std::make_shared<MicTest>();
    // The failure callback can outlive both the page and the test, so it holds each one weakly. A
    // strong reference to the test would also form a ring, as the test owns the level that is
    // given the callback, and neither would then be freed.
    const QPointer<PreferencesViewController> self(this);
    test->level = std::make_unique<KTSoundLevel>(
        QString::fromStdString(device->name), [self, test = std::weak_ptr<MicTest>(test), description](KTSoundLevel::Failure failure) {
            // A failure counts only for the test now running. Without this check, a late report
            // from a stopped test would end the one started after it.
            if (!self || !test.lock() || self->micTest != test.lock())
                return;
            QString status;
            switch (failure) {
            case KTSoundLevel::Failure::NotOpened:
                status = tr("Could not open %1: %2").arg(description, tr("the device could not be opened"));
                break;
            case KTSoundLevel::Failure::NotAnswering:
                status = tr("Could not open %1: %2").arg(description, tr("the sound server does not answer"));
                break;
            case KTSoundLevel::Failure::Stopped:
                status = tr("The microphone stopped responding.");
                break;
            }
            // Stopping comes first because it clears the status label; in the other order the
            // error message would be wiped at once.
            self->stopMicTest();
            self->setStatusText(self->micStatusLabel, status, self->errorColour());
        });
    micTest = test;
    micLevelDb = -160;
    micTestButton->setText(tr("Stop"));
    setStatusText(micStatusLabel, tr("Listening on %1 — say something.").arg(description), QColor());
    // Created at the first test and reused afterwards, so the timeout is connected only once.
    if (!meterTimer) {
        meterTimer = new QTimer(this);
        meterTimer->setInterval(kMeterIntervalMs);
        connect(meterTimer, &QTimer::timeout, this, &PreferencesViewController::updateLevelMeter);
    }
    meterTimer->start();
}

// Ends the test and returns the meter, button and status label to their idle state. It may be
// called when no test runs, as hideEvent does, and then still clears an old message.
void PreferencesViewController::stopMicTest()
{
    if (!micStatusLabel)
        return;
    if (meterTimer)
        meterTimer->stop();
    micTest.reset();
    levelMeter->setValue(0);
    micTestButton->setText(tr("Test Mic"));
    micStatusLabel->setText(QString());
    holdWrappedHeight(micStatusLabel);
    micStatusLabel->setToolTip(QString());
    // An invalid colour brings the label back to the muted one, so the next ordinary text does not
    // inherit the red of an error.
    labelColours.insert(micStatusLabel, QColor());
    refreshLabelColours();
}

void PreferencesViewController::updateLevelMeter()
{
    if (!levelMeter)
        return;
    if (!micTest) {
        levelMeter->setValue(0);
        return;
    }
    micLevelDb = micTest->level->levelDb();
    // Maps -50 to 0 dB onto 0 to 1 and clamps the rest: -25 dB gives 0.5 and a bar at 500, while
    // the starting value of -160 gives -2.2 and becomes 0. The added 0.5 rounds to the nearest
    // step.
    const double v = qBound(0.0, (micLevelDb + 50.0) / 50.0, 1.0);
    levelMeter->setValue(int(v * 1000 + 0.5));
}

// Rebuilds the camera rows in order: the system default, the cameras present, the chosen one if it
// is missing, then the remembered others. The camera id is the item data, so cameras sharing a
// description can still be told apart.
void PreferencesViewController::refreshCameraList()
{
    if (!cameraCombo)
        return;
    const QList<QCameraDevice> cams = KTVideoDevices::availableCameras();
    qInfo().noquote().nospace() << "[PreferencesVC] Cameras found: " << cams.size();
    // Keeps the clearing and refilling from being reported as index changes.
    const QSignalBlocker blocker(cameraCombo);
    cameraCombo->clear();
    cameraCombo->addItem(tr("System Default"), QString());
    for (const QCameraDevice &cam : cams)
        cameraCombo->addItem(cam.description(), KTVideoDevices::cameraID(cam));
    QColor faint = palette().color(QPalette::WindowText);
    faint.setAlphaF(0.4f);
    auto addMissing = [&](const QString &name, const QString &id) {
        cameraCombo->addItem(tr("%1 (not connected)").arg(name), id);
        cameraCombo->setItemData(cameraCombo->count() - 1, faint, Qt::ForegroundRole);
    };
    const QString chosen = KTVideoDevices::chosenCameraID();
    if (!chosen.isEmpty() && KTVideoDevices::isChosenCameraMissing()) {
        // A missing camera is shown by its remembered name, or by its id when no name is known.
        const QString name = KTVideoDevices::chosenCameraName(chosen);
        addMissing(name.isEmpty() ? chosen : name, chosen);
    }
    for (const QVariant &value : KTVideoDevices::knownCameras()) {
        const QVariantMap known = value.toMap();
        const QString id = known.value(QStringLiteral("uniqueID")).toString();
        // The chosen camera has been dealt with above; another row with the same id would only
        // repeat it.
        if (id == chosen)
            continue;
        const QString name = known.value(QStringLiteral("name")).toString();
        addMissing(name.isEmpty() ? id : name, id);
    }
    const int row = cameraCombo->findData(chosen);
    // With no row for the chosen id, the selection falls back to row 0, the system default.
    cameraCombo->setCurrentIndex(row >= 0 ? row : 0);
    updateCameraStatus();
}

// Tells the user which camera calls will use. No camera at all is shown as an error, a missing
// choice as a warning that names the substitute, and the normal case in the muted colour.
void PreferencesViewController::updateCameraStatus()
{
    if (!cameraStatusLabel)
        return;
    if (QMediaDevices::videoInputs().isEmpty()) {
        setStatusText(cameraStatusLabel, tr("No cameras found. Check the connection, then Rescan."), errorColour());
        return;
    }
    const QCameraDevice device = KTVideoDevices::chosenCamera();
    const QString name = device.isNull() ? tr("no camera") : device.description();
    if (KTVideoDevices::isChosenCameraMissing())
        setStatusText(cameraStatusLabel, tr("Not connected — calls will use %1.").arg(name), warningColour());
    else
        setStatusText(cameraStatusLabel, tr("Calls will use %1.").arg(name), QColor());
}

void PreferencesViewController::cameraChosen(int row)
{
    if (row < 0)
        return;
    KTVideoDevices::setChosenCamera(cameraCombo->itemData(row).toString());
    updateCameraStatus();
    // A running preview is restarted so that it shows the newly chosen camera instead of the old
    // one.
    if (camera) {
        stopCameraPreview();
        startCameraPreview();
    }
}

void PreferencesViewController::toggleCameraPreview()
{
    if (camera)
        stopCameraPreview();
    else
        startCameraPreview();
}

void PreferencesViewController::startCameraPreview()
{
    if (!previewHost)
        return;
    const QCameraDevice device = KTVideoDevices::chosenCamera();
    // With no camera to open, the status line is brought up to date to give the reason, and the
    // button keeps its "Test" text.
    if (device.isNull()) {
        updateCameraStatus();
        return;
    }
    auto *newCamera = new QCamera(device, this);
    // The session and its sink are made at the first preview and kept, so frames are connected
    // once; only the QCamera is new each time.
    if (!captureSession) {
        captureSession = new QMediaCaptureSession(this);
        videoSink = new QVideoSink(this);
        captureSession->setVideoSink(videoSink);
        connect(videoSink, &QVideoSink::videoFrameChanged, this, &PreferencesViewController::showPreviewFrame);
    }
    // The handler remembers which camera it belongs to, so cameraFailed can ignore an error from
    // one that has since been replaced.
    connect(newCamera, &QCamera::errorOccurred, this, [this, newCamera, device](QCamera::Error error, const QString &text) {
        cameraFailed(newCamera, device, int(error), text);
    });
    // Set before start(), because frames and errors are accepted only while this member names the
    // running camera. An error raised during the start would otherwise be dropped.
    camera = newCamera;
    captureSession->setCamera(camera);
    previewButton->setText(tr("Stop"));
    camera->start();
}

void PreferencesViewController::stopCameraPreview()
{
    if (!previewHost)
        return;
    if (camera) {
        // The member is cleared before the camera is stopped, so any frame or error sent during
        // the stop is ignored. Deletion waits for the event loop because this can be reached
        // through cameraFailed, from within the camera's own error signal.
        QCamera *old = camera;
        camera = nullptr;
        old->stop();
        captureSession->setCamera(nullptr);
        old->deleteLater();
    }
    // Dropping the last frame leaves the empty backing on screen instead of a frozen picture.
    previewHost->image = QImage();
    previewHost->update();
    previewButton->setText(tr("Test"));
}

// Turns an incoming frame into the image that PreviewHost paints. Frames that come after the
// preview has stopped, or that cannot be converted, are dropped, so the previous content stays.
void PreferencesViewController::showPreviewFrame(const QVideoFrame &frame)
{
    if (!camera || !frame.isValid())
        return;
    QImage image = frame.toImage();
    if (image.isNull())
        return;
    // Large frames are reduced before they are kept, so repainting handles less data: 1920x1080
    // becomes 640x360, still well above the 200 pixel wide preview. Narrower frames are kept as
    // they are.
    if (image.width() > 640)
        image = image.scaledToWidth(640, Qt::FastTransformation);
    previewHost->image = image;
    previewHost->update();
}

void PreferencesViewController::cameraFailed(QCamera *failing, const QCameraDevice &device, int error, const QString &text)
{
    if (error == QCamera::NoError || failing != camera)
        return;
    // The preview is stopped before the message is set, so the button is ready for another try.
    // Stopping leaves the camera status label alone.
    stopCameraPreview();
    setStatusText(cameraStatusLabel,
                  tr("Could not open %1: %2").arg(device.description(), text.isEmpty() ? tr("unknown error") : text),
                  errorColour());
}

void PreferencesViewController::refreshBackgroundCombo()
{
    if (!backgroundCombo)
        return;
    const BackgroundHooks &hooks = backgroundHooks();
    const QSignalBlocker blocker(backgroundCombo);
    backgroundCombo->clear();
    // Filling the list without being able to tell the current value would show a false selection,
    // so both hooks are needed; otherwise one disabled row remains.
    if (hooks.fill && hooks.current) {
        backgroundCombo->setEnabled(true);
        hooks.fill(backgroundCombo);
        const int row = backgroundCombo->findData(hooks.current());
        backgroundCombo->setCurrentIndex(row >= 0 ? row : 0);
    } else {
        backgroundCombo->addItem(tr("No Background"), 0);
        backgroundCombo->setEnabled(false);
    }
}

void PreferencesViewController::backgroundChosen(int row)
{
    const BackgroundHooks &hooks = backgroundHooks();
    const QVariant data = backgroundCombo->itemData(row);
    // A row without data stands for no background and is ignored, as is any choice made while no
    // apply hook is set.
    if (row < 0 || !hooks.apply || !data.isValid())
        return;
    hooks.apply(data.toInt(), window());
    // A choice may open a dialog that the user cancels: show what is really in use.
    QTimer::singleShot(0, this, [this] {
        const BackgroundHooks &now = backgroundHooks();
        if (!now.current)
            return;
        // The hooks are read again, as the deferred call runs later than the choice. A value that
        // is not in the list leaves the selection as it is.
        const int current = backgroundCombo->findData(now.current());
        if (current >= 0)
            backgroundCombo->setCurrentIndex(current);
    });
}

// ---- showing and hiding ---------------------------------------------------------------------

PreferencesViewController::DeviceSnapshot PreferencesViewController::DeviceSnapshot::take()
{
    DeviceSnapshot snapshot;
    for (const QAudioDevice &device : KTSoundThread::instance()->audioInputs())
        snapshot.audio << "in:" + device.id();
    for (const QAudioDevice &device : KTSoundThread::instance()->audioOutputs())
        snapshot.audio << "out:" + device.id();
    for (const QCameraDevice &device : QMediaDevices::videoInputs())
        snapshot.video << device.id();
    return snapshot;
}

void PreferencesViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (deviceWatch) {
        // Taken before the timer starts, so the first tick compares with the devices of this
        // moment. An older snapshot would make changes from the hidden time look new and cause a
        // second refresh.
        seenDevices = DeviceSnapshot::take();
        deviceWatch->start();
    }
    // Changes are not followed while the page is hidden, so each showing reads everything again.
    refreshAudioDevices();
    refreshCameraList();
    refreshBackgroundCombo();
}

void PreferencesViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (deviceWatch)
        deviceWatch->stop();
    // Ends both, so neither the camera nor the microphone stays in use behind a hidden page.
    stopCameraPreview();
    stopMicTest();
}

void PreferencesViewController::settingsSectionWillAppear()
{
    refreshAudioDevices();
    refreshCameraList();
}

// Translates a settings item id into the widget to reveal. Unknown ids give null, and so do ids of
// the page this instance did not build, whose members are null.
QWidget *PreferencesViewController::revealSettingsItem(const QString &itemID)
{
    if (itemID.isEmpty())
        return nullptr;
    const QHash<QString, QWidget *> fixed{
        {QStringLiteral("appearance"), appearanceSegments},
        {QStringLiteral("reset"), resetButton},
        {QStringLiteral("audio.input"), inputCombo},
        {QStringLiteral("audio.output"), outputCombo},
        {QStringLiteral("audio.soundSettings"), soundSettingsButton},
        {QStringLiteral("audio.micTest"), micTestButton},
        {QStringLiteral("video.camera"), cameraCombo},
        {QStringLiteral("video.background"), backgroundCombo},
        {QStringLiteral("video.preview"), previewButton},
        {QStringLiteral("video.callWaiting"), callWaitingCombo},
    };
    if (fixed.contains(itemID))
        return fixed.value(itemID);
    if (!itemID.startsWith(QLatin1String("ring.")))
        return nullptr;
    // Ring ids have exactly three parts: "ring.video.volume" splits into "ring", "video" and
    // "volume", video is kind 1, and the result is the volume slider stored under 1. Any other
    // number of parts is refused, so the accesses below stay in range.
    const QStringList parts = itemID.split(u'.');
    if (parts.size() != 3)
        return nullptr;
    // These numbers are the keys under which the ring controls are stored, so they must match the
    // ones used when the controls are created.
    static const QHash<QString, int> kinds{{QStringLiteral("audio"), 0}, {QStringLiteral("video"), 1},
                                           {QStringLiteral("chat"), 2}};
    if (!kinds.contains(parts.at(1)))
        return nullptr;
    const int kind = kinds.value(parts.at(1));
    const QString &control = parts.at(2);
    if (control == QLatin1String("sound")) {
        // The whole row is preferred for "sound"; the drop-down stands in when no row is stored
        // for this kind.
        if (QWidget *row = ringRows.value(kind))
            return row;
        return ringSoundCombos.value(kind);
    }
    if (control == QLatin1String("volume"))
        return ringVolumeSliders.value(kind);
    if (control == QLatin1String("loop"))
        return ringLoopSegments.value(kind);
    return nullptr;
}
