// The general page of PreferencesViewController: appearance, ringtones, reset.
#include "PreferencesViewController.h"


#include "KTAppearance.h"
#include "KTImages.h"
#include "KTRingtoneManager.h"
#include "KTSettings.h"
#include "KTSoundServer.h"
#include "KTSoundThread.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
// The stored number is both the id of a segment button and the mode given to
// KTAppearance::setMode, so the numbering of all three must agree.
const QString kAppearanceMode = QStringLiteral("AppearanceMode");
const QString kAppearanceModeHasBeenSet = QStringLiteral("AppearanceModeHasBeenSet");
// Item data of the "Custom…" entry. ringSoundChosen catches it before storing anything, so it does
// not reach setSoundForKind as a sound.
const QString kCustomMarker = QStringLiteral("__custom__");
const QString kPreviewSymbol = QStringLiteral("speaker.wave.2.fill");
// Put back by the reset, in this order, before the ringtone keys of each kind.
const QStringList kResetKeys{
    kAppearanceMode, kAppearanceModeHasBeenSet, QStringLiteral("SideCarShowExtensions"),
    QStringLiteral("SideCarShowBusyOnly"), QStringLiteral("SideCarShowVoicemail"), QStringLiteral("SideCarShowVideo"),
    QStringLiteral("SideCarShowChat"), QStringLiteral("SideCarHoverEnabled"), QStringLiteral("SideCarWindowFrame"),
    QStringLiteral("SideCarWindowVisible"), QStringLiteral("CallWindowFullFrame"),
    QStringLiteral("CallWindowMinimizedFrame"), QStringLiteral("IncomingCallWindowFrame")};
// %1 takes the kind's number: kind 1 gives RingSound_1, RingVolume_1 and RingLoops_1, so a reset
// removes nine such keys.
const QStringList kRingKeyPatterns{QStringLiteral("RingSound_%1"), QStringLiteral("RingVolume_%1"),
                                   QStringLiteral("RingLoops_%1")};
// Must match the rows setupGeneralUI builds, kinds 0 to 2: resetToDefaults would leave out a row
// beyond this count.
constexpr int kRingKinds = 3;

// Rounds instead of cutting off, because volumes are handed on as floats: 29 goes out as 0.29f,
// slightly below 0.29, and a hundred times that would be cut to 28.
int sliderValue(double volume)
{
    return int(std::lround(volume * 100.0));
}
} // namespace

// Each button's id is its label's position, and callers give the ids their meaning, so reordering
// labels changes what a click does. The container owns the group: the pointer handed out through
// group is good only while the container lives.
QWidget *PreferencesViewController::makeSegmentedControl(const QStringList &labels, int buttonWidth, QButtonGroup **group)
{
    auto *container = new QWidget(this);
    auto *layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *buttons = new QButtonGroup(container);
    buttons->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto *button = new QToolButton(container);
        button->setText(labels.at(i));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setFixedWidth(buttonWidth);
        buttons->addButton(button, i);
        layout->addWidget(button);
    }
    container->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (group)
        *group = buttons;
    return container;
}

void PreferencesViewController::setupGeneralUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 6, 20, 20);
    layout->setSpacing(10);

    auto *appearanceRow = new QHBoxLayout;
    QLabel *appearanceLabel = makeLabel(tr("Appearance:"), 14, false);
    appearanceLabel->setFixedWidth(100);
    appearanceRow->addWidget(appearanceLabel);
    // By position Auto gets id 0, Dark 1 and Light 2; setAppearanceMode stores and applies these
    // numbers as they are.
    appearanceSegments = makeSegmentedControl({tr("Auto"), tr("Dark"), tr("Light")}, 80, &appearanceGroup);
    appearanceSegments->setObjectName(QStringLiteral("appearanceSegments"));
    appearanceRow->addWidget(appearanceSegments);
    appearanceRow->addStretch();
    layout->addLayout(appearanceRow);
    // idClicked comes from clicks only, so the setChecked() at the end of this method neither
    // stores nor announces a mode.
    connect(appearanceGroup, &QButtonGroup::idClicked, this, &PreferencesViewController::setAppearanceMode);

    auto *noteRow = new QHBoxLayout;
    noteRow->addSpacing(100);
    noteRow->addWidget(makeMutedLabel(tr("Auto follows system appearance.\nChoose Dark or Light to override."), 11));
    noteRow->addStretch();
    layout->addLayout(noteRow);
    layout->addWidget(makeSeparator());

    layout->addWidget(makeLabel(tr("Ringtones:"), 14, false));
    layout->addWidget(buildRingRow(0, tr("Audio Ring")));
    layout->addWidget(buildRingRow(1, tr("Video Ring")));
    layout->addWidget(buildRingRow(2, tr("Chat Ring")));
    // Why a preview stays silent.
    ringStatusLabel = makeMutedLabel(QString(), 11);
    ringStatusLabel->setObjectName(QStringLiteral("ringStatusLabel"));
    ringStatusLabel->setTextFormat(Qt::PlainText);
    ringStatusLabel->setWordWrap(true);
    ringStatusLabel->setFixedWidth(380); // the page's width within its margins: wrapped at once
    layout->addWidget(ringStatusLabel);
    layout->addSpacing(6);
    layout->addWidget(makeSeparator());

    resetButton = new QPushButton(tr("Reset to Defaults"), this);
    resetButton->setObjectName(QStringLiteral("resetButton"));
    resetButton->setFixedWidth(150);
    layout->addWidget(resetButton, 0, Qt::AlignHCenter);
    connect(resetButton, &QPushButton::clicked, this, &PreferencesViewController::resetToDefaults);

    // With no mode recorded yet, Dark is stored and marked as set; from then on the stored mode is
    // read back and left alone.
    if (!KTSettings::boolValue(kAppearanceModeHasBeenSet, false)) {
        KTSettings::setValue(kAppearanceMode, int(KTAppearance::Dark));
        KTSettings::setValue(kAppearanceModeHasBeenSet, true);
    }
    // button() gives null for an id outside the group, so a stored 7, say, leaves every segment
    // unchecked.
    if (QAbstractButton *button = appearanceGroup->button(KTSettings::intValue(kAppearanceMode, KTAppearance::Dark)))
        button->setChecked(true);
}

// Fills one ring's controls from the manager's present values and connects them last, so that
// filling them in stores nothing. The kind is the suffix of the object names, the key under which
// later methods find the widgets, and the category passed to the manager.
QWidget *PreferencesViewController::buildRingRow(int kind, const QString &title)
{
    KTRingtoneManager *ringtones = KTRingtoneManager::instance();
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("ringRow%1").arg(kind));
    auto *grid = new QGridLayout(row);
    grid->setContentsMargins(0, 2, 0, 2);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);

    QLabel *label = makeLabel(title, 12, false);
    label->setParent(row);
    label->setFixedWidth(85);
    grid->addWidget(label, 0, 0);

    auto *combo = new QComboBox(row);
    combo->setObjectName(QStringLiteral("ringSoundCombo%1").arg(kind));
    combo->setFixedWidth(190);
    populateRingCombo(combo, kind);
    grid->addWidget(combo, 0, 1, 1, 2, Qt::AlignLeft);

    auto *preview = new QToolButton(row);
    preview->setObjectName(QStringLiteral("ringPreview%1").arg(kind));
    preview->setAutoRaise(true);
    preview->setToolTip(tr("Preview"));
    if (KTImages::hasSymbol(kPreviewSymbol))
        preview->setIcon(KTImages::symbolIcon(kPreviewSymbol, KTAppearance::accentColor(), 20));
    else
        preview->setText(QStringLiteral("▶"));
    grid->addWidget(preview, 0, 3);

    auto *slider = new QSlider(Qt::Horizontal, row);
    slider->setObjectName(QStringLiteral("ringVolume%1").arg(kind));
    slider->setRange(0, 100);
    slider->setValue(sliderValue(ringtones->volumeForKind(KTRingCategory(kind))));
    slider->setFixedWidth(150);
    slider->setTracking(true);
    grid->addWidget(slider, 1, 1);

    QButtonGroup *loopGroup = nullptr;
    QWidget *loops = makeSegmentedControl({tr("Loop"), tr("Once")}, 52, &loopGroup);
    // makeSegmentedControl parents its widget to the page; moved here, it is destroyed with the
    // row.
    loops->setParent(row);
    loops->setObjectName(QStringLiteral("ringLoops%1").arg(kind));
    loopGroup->button(ringtones->loopsForKind(KTRingCategory(kind)) ? 0 : 1)->setChecked(true);
    grid->addWidget(loops, 1, 2, 1, 2, Qt::AlignRight);
    grid->setColumnStretch(4, 1);

    ringSoundCombos.insert(kind, combo);
    ringPreviewButtons.insert(kind, preview);
    ringVolumeSliders.insert(kind, slider);
    ringLoopSegments.insert(kind, loops);
    ringLoopGroups.insert(kind, loopGroup);
    ringRows.insert(kind, row);

    // activated is sent for the user's choices and not for setCurrentIndex, so a refill of the
    // list is not taken for a choice.
    connect(combo, &QComboBox::activated, this, [this, kind] { ringSoundChosen(kind); });
    connect(preview, &QToolButton::clicked, this, [this, kind] { previewRingtone(kind); });
    // Turns 0 to 100 back into 0.0 to 1.0, the reverse of sliderValue: 35 becomes 0.35f.
    connect(slider, &QSlider::valueChanged, this, [kind](int value) {
        KTRingtoneManager::instance()->setVolumeForKind(float(value) / 100.0f, KTRingCategory(kind));
    });
    connect(loopGroup, &QButtonGroup::idClicked, this,
            [kind](int id) { KTRingtoneManager::instance()->setLoopsForKind(id == 0, KTRingCategory(kind)); });
    return row;
}

// Lists the available sounds, the custom file if one is set, "Custom…" and "Silent", then selects
// the manager's current sound. As everything comes from the manager, a refill also undoes a
// selection that was not stored.
void PreferencesViewController::populateRingCombo(QComboBox *combo, int kind)
{
    if (!combo)
        return;
    // The earlier state is kept and put back, so a caller that had blocked the signals itself
    // finds them still blocked.
    const bool wasBlocked = combo->blockSignals(true);
    combo->clear();
    const QString current = KTRingtoneManager::instance()->soundForKind(KTRingCategory(kind));
    for (const QVariant &value : KTRingtoneManager::availableSounds()) {
        const QVariantMap sound = value.toMap();
        combo->addItem(sound.value(QStringLiteral("label")).toString(), sound.value(QStringLiteral("value")));
    }
    combo->insertSeparator(combo->count());
    // The prefix is five characters, hence mid(5): "file:/tmp/ring.wav" shows as "Custom:
    // ring.wav" with the path as its tooltip. The item data keeps the prefix, or the search below
    // would not find the entry.
    if (current.startsWith(QLatin1String("file:"))) {
        const QString path = current.mid(5);
        combo->addItem(tr("Custom: %1").arg(QFileInfo(path).fileName()), current);
        combo->setItemData(combo->count() - 1, path, Qt::ToolTipRole);
    }
    combo->addItem(tr("Custom…"), kCustomMarker);
    combo->insertSeparator(combo->count());
    combo->addItem(tr("Silent"), QStringLiteral("silent"));
    // Stays at the first entry when the current sound is not in the list; only the display falls
    // back, nothing is stored.
    int selected = 0;
    for (int i = 0; i < combo->count(); ++i) {
        // Separators carry no data and would read as an empty string: without isValid() an empty
        // current sound could select one.
        if (combo->itemData(i).isValid() && combo->itemData(i).toString() == current) {
            selected = i;
            break;
        }
    }
    combo->setCurrentIndex(selected);
    combo->blockSignals(wasBlocked);
}

void PreferencesViewController::ringSoundChosen(int kind)
{
    QComboBox *combo = ringSoundCombos.value(kind);
    if (!combo)
        return;
    const QString data = combo->currentData().toString();
    if (data == kCustomMarker) {
        const QString path = QFileDialog::getOpenFileName(
            window(), tr("Choose a sound file for this ring"), QString(),
            tr("Audio files (*.wav *.oga *.ogg *.mp3 *.flac *.m4a *.aac *.opus *.aiff *.aif);;All files (*)"));
        // On cancel nothing is stored, and the refill below moves the selection from "Custom…"
        // back to the sound in use.
        if (!path.isEmpty())
            KTRingtoneManager::instance()->setSoundForKind(QStringLiteral("file:") + path, KTRingCategory(kind));
        // The file dialog runs its own event loop: the page may be rebuilt meanwhile.
        populateRingCombo(ringSoundCombos.value(kind), kind);
        return;
    }
    if (data.isEmpty())
        return;
    KTRingtoneManager::instance()->setSoundForKind(data, KTRingCategory(kind));
    // The list depends on the sound in use: once a listed one is chosen, the "Custom: " entry of
    // the former file goes.
    populateRingCombo(combo, kind);
}

void PreferencesViewController::previewRingtone(int kind)
{
    // Without a sound server (or one that answers) nothing can be heard: the page says so instead
    // of staying silent. A server started or started again since is found by itself.
    if (!KTSoundServer::hasOutput())
        setStatusText(ringStatusLabel,
                      tr("No audio output is available. Connect speakers or headphones (or start the sound system), "
                         "then try again."),
                      errorColour());
    else if (KTSoundThread::instance()->isHeld())
        setStatusText(ringStatusLabel, tr("The sound system does not answer. Try again in a moment."), errorColour());
    else
        setStatusText(ringStatusLabel, QString(), QColor());
    // Asked for in all three cases: the text above only informs and does not hold the preview
    // back.
    KTRingtoneManager::instance()->previewSound(KTRingCategory(kind));
}

void PreferencesViewController::setAppearanceMode(int id)
{
    if (id < 0 || id > 2)
        return;
    // Stored before the mode is applied and announced, so that whoever reads the setting in
    // response finds the new id.
    KTSettings::setValue(kAppearanceMode, id);
    KTSettings::setValue(kAppearanceModeHasBeenSet, true);
    KTAppearance::instance()->setMode(id);
    qInfo().noquote().nospace() << "[PreferencesVC] Appearance mode changed to " << id;
    Q_EMIT didChangeAppearanceMode(id);
}

void PreferencesViewController::updateRingRow(int kind)
{
    KTRingtoneManager *ringtones = KTRingtoneManager::instance();
    populateRingCombo(ringSoundCombos.value(kind), kind);
    if (QSlider *slider = ringVolumeSliders.value(kind)) {
        // Without it setValue would send valueChanged and pass the volume back to setVolumeForKind
        // as if the user had moved the slider. The loop buttons need no blocker, as setChecked
        // sends no idClicked.
        const QSignalBlocker blocker(slider);
        slider->setValue(sliderValue(ringtones->volumeForKind(KTRingCategory(kind))));
    }
    if (QButtonGroup *group = ringLoopGroups.value(kind)) {
        if (QAbstractButton *button = group->button(ringtones->loopsForKind(KTRingCategory(kind)) ? 0 : 1))
            button->setChecked(true);
    }
}

void PreferencesViewController::resetToDefaults()
{
    for (const QString &key : kResetKeys)
        KTSettings::remove(key);
    for (int kind = 0; kind < kRingKinds; ++kind)
        for (const QString &pattern : kRingKeyPatterns)
            KTSettings::remove(pattern.arg(kind));
    // Both keys went with the removals above; written again, they make Dark the recorded mode
    // instead of leaving none.
    KTSettings::setValue(kAppearanceMode, int(KTAppearance::Dark));
    KTSettings::setValue(kAppearanceModeHasBeenSet, true);
    if (appearanceGroup) {
        if (QAbstractButton *button = appearanceGroup->button(KTAppearance::Dark))
            button->setChecked(true);
    }
    // Comes after the removals, since updateRingRow shows whatever the manager answers at that
    // moment.
    for (int kind = 0; kind < kRingKinds; ++kind)
        updateRingRow(kind);
    // Checking the button above sends no idClicked, so setAppearanceMode does not run and the mode
    // has to be applied and announced here.
    KTAppearance::instance()->setMode(KTAppearance::Dark);
    Q_EMIT didChangeAppearanceMode(KTAppearance::Dark);
    // Sent last, so that receivers find the settings, the controls and the mode already reset.
    Q_EMIT didRequestResetToDefaults();
}
