/*
 * Presents application preferences as a QWidget whose int page value selects the General or the
 * Audio/Video setup. The host reaches it through the two settings-section interfaces, one called
 * before the page appears and one that looks up a single item by its string ID, while signals
 * carry requests and the appearance mode outwards. Device lists, microphone test and camera
 * preview belong to one group of methods, ring rows and appearance to the other. Both groups share
 * the label helpers and the colour bookkeeping behind them.
 */
#pragma once

#include "KTSettingsSection.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

// Forward declarations suffice because the class uses these types only through pointers,
// references and templates of pointers; a source file that calls into them must include the real
// Qt headers.
class QButtonGroup;
class QCamera;
class QCameraDevice;
class QComboBox;
class QFrame;
class QLabel;
class QMediaCaptureSession;
class QMediaDevices;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;
class QVideoFrame;
class QVideoSink;
class PreviewHost;

// Page kinds of PreferencesViewController.
namespace PreferencesPage {
enum Kind { General = 0, AudioVideo = 1 };
}

// The preferences pages of the settings window. One class, two kinds fixed at construction:
// General (appearance, ringtones, reset) and Audio/Video (microphone, speaker, mic test, camera
// with preview, video background, call waiting). Every change is stored at once.
class PreferencesViewController : public QWidget, public KTSettingsSectionAppearance, public KTSettingsSectionReveal
{
    Q_OBJECT
    Q_INTERFACES(KTSettingsSectionAppearance KTSettingsSectionReveal)
public:
    using BackgroundFill = std::function<void(QComboBox *)>;
    using BackgroundCurrent = std::function<int()>;
    using BackgroundApply = std::function<void(int choice, QWidget *window)>;

    explicit PreferencesViewController(int page, QWidget *parent = nullptr);
    ~PreferencesViewController() override;

    // Installed once by the video wiring; shared by every page, before or after its creation.
    static void setVideoBackgroundHooks(BackgroundFill fill, BackgroundCurrent current, BackgroundApply apply);

    void settingsSectionWillAppear() override;
    QWidget *revealSettingsItem(const QString &itemID) override;

Q_SIGNALS:
    void didRequestOpenSoundSettings();
    void didChangeAppearanceMode(int mode);
    void didRequestResetToDefaults();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Shared by both kinds
    QLabel *makeLabel(const QString &text, int pixelSize, bool muted);
    QLabel *makeMutedLabel(const QString &text, int pixelSize);
    QFrame *makeSeparator();
    void refreshLabelColours();
    void setStatusText(QLabel *label, const QString &text, const QColor &colour);
    static QColor errorColour();
    void appearanceDidChange();

    // Audio/Video
    void setupAudioVideoUI();
    void refreshAudioDevices();
    void audioDevicesChanged();
    void videoDevicesChanged();
    void populateAudioDeviceCombo(QComboBox *combo, bool isInput);
    void inputDeviceChosen(int row);
    void outputDeviceChosen(int row);
    void toggleMicTest();
    void startMicTest();
    void stopMicTest();
    void updateLevelMeter();
    void refreshCameraList();
    void updateCameraStatus();
    void cameraChosen(int row);
    void toggleCameraPreview();
    void startCameraPreview();
    void stopCameraPreview();
    void showPreviewFrame(const QVideoFrame &frame);
    // The failing camera is passed along so that it can be compared with the camera member, which
    // may have been replaced by then. The error is a plain int because QCamera is only forward
    // declared here and its nested enum cannot be named.
    void cameraFailed(QCamera *failing, const QCameraDevice &device, int error, const QString &text);
    void refreshBackgroundCombo();
    void backgroundChosen(int row);

    // General
    void setupGeneralUI();
    // Hands back two objects: the container widget as the return value and its button group
    // through the group pointer.
    QWidget *makeSegmentedControl(const QStringList &labels, int buttonWidth, QButtonGroup **group);
    QWidget *buildRingRow(int kind, const QString &title);
    void populateRingCombo(QComboBox *combo, int kind);
    void ringSoundChosen(int kind);
    void previewRingtone(int kind);
    void setAppearanceMode(int id);
    void resetToDefaults();
    void updateRingRow(int kind);

    int page = PreferencesPage::General;
    QWidget *appearanceSegments = nullptr;
    QButtonGroup *appearanceGroup = nullptr;
    QPushButton *soundSettingsButton = nullptr;
    QComboBox *backgroundCombo = nullptr;
    QComboBox *callWaitingCombo = nullptr;
    QComboBox *inputCombo = nullptr;
    QComboBox *outputCombo = nullptr;
    QPushButton *micTestButton = nullptr;
    QPushButton *resetButton = nullptr;
    QProgressBar *levelMeter = nullptr;
    QLabel *micStatusLabel = nullptr;
    // The microphone test under way: a recording of its own hands the level over.
    struct MicTest;
    // Shared ownership means that resetting this member destroys the test only once no other copy
    // of the pointer is held.
    std::shared_ptr<MicTest> micTest;
    QTimer *meterTimer = nullptr;
    // Decibels: as an amplitude ratio, -160 is 10^(-160/20) = 10^-8, so the level starts out as
    // practically silent.
    double micLevelDb = -160;
    QComboBox *cameraCombo = nullptr;
    QLabel *cameraStatusLabel = nullptr;
    QPushButton *previewButton = nullptr;
    PreviewHost *previewHost = nullptr;
    QCamera *camera = nullptr;
    QMediaCaptureSession *captureSession = nullptr;
    QVideoSink *videoSink = nullptr;
    QMediaDevices *mediaDevices = nullptr;
    struct DeviceSnapshot
    {
        // Audio and video are kept apart so a change in one can be told from a change in the
        // other. QList equality respects order: the same entries rearranged compare as different.
        QList<QByteArray> audio;
        QList<QByteArray> video;
        static DeviceSnapshot take();
    };
    QTimer *deviceWatch = nullptr;
    DeviceSnapshot seenDevices;
    // Keyed by ring kind. A QPointer turns null when its widget is destroyed, and value() on a
    // missing kind also yields null, so one null test covers both cases.
    QHash<int, QPointer<QComboBox>> ringSoundCombos;
    QHash<int, QPointer<QWidget>> ringRows;
    QHash<int, QPointer<QSlider>> ringVolumeSliders;
    QHash<int, QPointer<QWidget>> ringLoopSegments;
    QHash<int, QPointer<QButtonGroup>> ringLoopGroups;
    // Unlike the QPointer maps around it, this one holds plain pointers, which keep their value
    // after a button is destroyed; entries are usable only while the buttons live.
    QHash<int, QToolButton *> ringPreviewButtons;
    QLabel *ringStatusLabel = nullptr;
    QList<QPointer<QLabel>> mutedLabels;
    // Labels serve as keys by address, so an entry has meaning only during its label's lifetime.
    QHash<QLabel *, QColor> labelColours;
};
