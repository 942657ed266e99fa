#pragma once

#include "Directory.h"
#include "SideCarHeldCallInfo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class SideCarBannerView;
class SideCarHeldCallsView;

// The compact side panel of the softphone: banners for new voicemails, messages and missed calls,
// the held calls, and the extensions of the account with their presence and call, transfer, chat
// and video actions. It never talks to the SIP engine: the application controller assigns the
// three providers and carries out what the signals ask for. Docked in the shell or a window of
// its own; only a window resizes itself to the busy extensions.
class SideCarViewController : public QWidget
{
    Q_OBJECT
public:
    explicit SideCarViewController(QWidget *parent = nullptr);
    ~SideCarViewController() override;

    // Unset providers count as false and as an empty list.
    std::function<bool()> callInProgressProvider;
    std::function<QList<SideCarHeldCallInfo>()> heldCallsProvider;
    std::function<bool()> activeCallProvider;

    void setEmbeddedInShell(bool embedded);
    void setMyExtension(const QString &name, const QString &extension);
    void applyAppearance();
    void stopRefreshTimer();
    void autoResizeForBusyExtensions();
    void layoutSections();

    // Extension rows.
    void loadDirectories();
    void refreshFromMenu();
    void refreshExtensionHints();
    void applyFilters();
    void rebuildRows();
    void reloadExtensionList();
    QWidget *rowWidgetForRow(int row);

    // Held calls.
    void refreshHeldCalls();

    // Banners.
    void setNewVoicemailCount(int count);
    void setNewMessageCount(int count);
    void setMissedCallCount(int count);

    // Scales the 10 s refresh, the 1 s hold tick and the 300 ms resize flag; tests only.
    static void setTimeScale(double scale);
    // The clock of the hold times in milliseconds since the epoch (empty: the system clock);
    // tests only.
    static void setClockForTesting(std::function<qint64()> clock);

Q_SIGNALS:
    void didRequestTransferToExtension(const QString &extension);
    void didRequestVoicemailForExtension(const QString &extension);
    void didRequestCallToExtension(const QString &extension);
    void didRequestVideoCallToHandle(const QString &handle, const QString &name);
    void didRequestChatWithHandle(const QString &handle, const QString &name);
    void didRequestResumeCall(int callId);
    void didRequestMergeCalls();
    void didRequestOpenVoicemail();
    void didRequestOpenChat();
    void didToggleHover(bool hoverEnabled);
    void didRequestOpenContacts();
    void didRequestOpenCallHistory();
    void didRequestOpenCallIntelligence();
    void didRequestOpenBrowser();
    void didRequestOpenAppointments();
    void didRequestOpenVideo();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    friend struct SideCarTestAccess;

    // What a row shows and does; a rebuild keeps a row whose state is unchanged.
    struct RowState
    {
        Directory entry;
        int status = -1;
        bool transferMode = false;
        bool showNumbers = false;
        bool operator==(const RowState &other) const;
    };

    void setupUI();
    void setupHeldCallsView();
    void startRefreshTimer();
    void discardRefreshTimer();
    void refreshTimerFired();
    void replaceRows(bool reuseUnchanged);
    void restyleRows();
    bool inCall() const;
    int statusForNumber(const QString &number) const;
    void runRowAction(int row, const std::function<void(const Directory &)> &action);
    void labelClicked(int row);
    void blinkButton(QWidget *button);

    QWidget *createHeldCallRow(const SideCarHeldCallInfo &info);
    void startHeldCallTimer();
    void updateHeldCallTimers();
    void mergeCallsClicked();
    void heldCallRowClicked(int callId);

    void updateBanner(SideCarBannerView *banner, const QString &text, bool shown);

    QListWidget *rowList = nullptr;
    QList<Directory> allDirectories;
    QList<Directory> directories;
    std::optional<QHash<QString, int>> statusByExtension;
    QList<RowState> rowStates;
    // Requests are numbered; an answer older than one already applied (an earlier refresh that
    // came late, or one sent before a load without API key) is dropped, never shown over newer
    // state. A slow answer with nothing newer applied still counts.
    quint64 directoryLoadSerial = 0;
    quint64 appliedDirectoryLoad = 0;
    quint64 hintsSerial = 0;
    quint64 appliedHints = 0;
    QTimer *refreshTimer = nullptr;
    bool autoResizing = false;

    SideCarBannerView *voicemailBanner = nullptr;
    int newVoicemailCount = 0;
    SideCarBannerView *messagesBanner = nullptr;
    int newMessageCount = 0;
    SideCarBannerView *missedCallsBanner = nullptr;
    int missedCallCount = 0;

    SideCarHeldCallsView *heldCallsView = nullptr;
    QLabel *onHoldLabel = nullptr;
    QWidget *heldRowsContainer = nullptr;
    QPushButton *mergeButton = nullptr;
    QTimer *heldCallTimer = nullptr;
    QList<SideCarHeldCallInfo> heldCalls;
    std::optional<QHash<int, QLabel *>> heldCallTimeLabels;

    QString myExtensionText;
    bool showExtensionNumbers = false;
    bool showBusyOnly = false;
    bool embeddedInShell = false;
};
