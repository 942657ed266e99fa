#pragma once

#include "KTEmbeddable.h"
#include "Voicemail.h"

#include <QHash>
#include <QPair>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

class KTLoadStateView;
class KTSoundPlayer;
class KTSocketIOClient;
class QBuffer;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;
class QToolButton;
class VMTableView;
struct KTHttpResponse;

// The screen's window-modal confirmation box; the completion gets the index of the chosen button
// among `labels`, or -1 when the box was closed without one.
void showChoiceDialog(QWidget *parent, const QString &text, const QString &informativeText, const QStringList &labels,
                      bool destructive, std::function<void(int)> completion);

// The voicemail surface: the account's voicemails from the "voicemail" real-time service, with
// mailboxes, search, playback, forwarding, caller notes and bulk actions.
class VoicemailViewController : public QWidget, public KTEmbeddable
{
    Q_OBJECT
public:
    using RequestCompletion = std::function<void(const QVariant &value, const QString &error)>;

    explicit VoicemailViewController(QWidget *parent = nullptr);
    ~VoicemailViewController() override;

    // KTEmbeddable
    void setCompactTileMode(bool compact) override;
    QString surfaceTitle() const override { return QStringLiteral("Voicemail"); }

    // Window frame of the popped-out window
    void saveWindowFrame();
    static bool restoreWindowFrame(QWidget *window);

    // Real-time wiring
    void connectSocketIO();
    void disconnectSocketIO();
    void registerSocketIOHandlers();
    void socketDidConnect();
    void socketDidDisconnect();
    void fetchVmExtensions();
    void fetchVoicemails();
    void toggleShowArchived();
    void markVoicemailRead(const VoicemailPtr &vm);
    void markVoicemailUnread(const VoicemailPtr &vm);
    void readTogglePressed(int row);
    void archivePressed(int row);
    void unarchivePressed(int row);
    void emitPaced(const QString &event, const QList<VoicemailPtr> &voicemails, int start);
    static QString uuidFromPayload(const QVariant &payload);

    // Replies and pushed events
    void handleVoicemailsReply(const QVariantList &arguments);
    void handleVmExtensionsReply(const QVariantList &arguments);
    void handleReadEvent(const QVariant &payload, bool read);
    void handleArchivedEvent(const QVariant &payload);

    // List
    void rebuildMailboxes();
    void applyFilters();
    void updateSummaryLabel();
    void updateUnreadCount();
    QList<VoicemailPtr> voicemailsInScope() const;
    QString mailboxScopeLabel() const;
    void stopPlayback();
    void layoutHeader();

    // Bulk actions
    void showActionsMenu();
    void markAllReadPressed();
    void archiveAllPressed();
    void selectMailbox(const QString &value);

    // Caller notes
    void intelligenceRequest(const QByteArray &method, const QString &path, const QVariantMap &body, bool hasBody,
                             RequestCompletion completion);
    static void decodeIntelligenceReply(const KTHttpResponse &response, const RequestCompletion &completion);
    void fetchAuthTest();
    void showNoteInputForVoicemail(const VoicemailPtr &vm, const QSharedPointer<CINoteRecord> &note,
                                   const QString &text = {});
    void addNotePressed(int row);
    void editNoteClicked(qint64 noteId);
    void deleteNoteClicked(qint64 noteId);
    void performDeleteNote(qint64 noteId);

    // Rows, playback, forwarding
    int heightForRow(int row, int width);
    QWidget *viewForRow(int row, int width);
    void playPausePressed(int row);
    void updatePlaybackProgress(int row);
    qint64 shownPlaybackPosition() const;
    void forwardPressed(int row, QWidget *anchor);
    void forwardToExtension(const VoicemailPtr &vm, const QString &extension);
    void archiveAfterForward(const VoicemailPtr &vm);

    // Requests for the application controller
    void callBackPressed(int row);
    void contactPressed(int row);
    void messagePressed(int row);
    void seeAllCallsPressed(int row);

    QList<VoicemailPtr> allVoicemails;
    QList<VoicemailPtr> visibleVoicemails;
    KTSoundPlayer *player = nullptr;
    int playingRow = -1;
    bool isPlaying = false;
    bool compactTileMode = false;
    bool showArchived = false;
    QVariantList vmExtensions;
    bool hasMultipleMailboxes = false;
    QString mailboxFilter = QStringLiteral("all");
    QList<QPair<QString, QString>> mailboxOptions;
    qint64 userId = 0;
    qint64 orgId = 0;
    QMetaObject::Connection socketConnections[2];
    QLabel *statusLabel = nullptr;
    QComboBox *mailboxSelector = nullptr;
    QLineEdit *searchField = nullptr;
    QToolButton *menuButton = nullptr;
    QProgressBar *loadingBar = nullptr;
    VMTableView *tableView = nullptr;

Q_SIGNALS:
    void unreadCountChanged(int count);
    void didRequestCallToNumber(const QString &number);
    void didRequestContactForNumber(const QString &number, const QString &name);
    void didRequestTextToNumber(const QString &number);
    void didRequestSeeAllCallsForNumber(const QString &number);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupUI();
    void appearanceChanged();
    void applyStatusColour();
    VoicemailPtr visibleAt(int row) const;
    void removeVoicemail(const VoicemailPtr &vm);
    void startPlayer(int row, const VoicemailPtr &vm, const QByteArray &audio, const QUrl &url);
    // Tells the user why Play did not play (window-modal, not blocking).
    void showPlaybackProblem(const QString &text);
    // Why a recording cannot be played now (no sound output, or a sound server that does not answer).
    static QString cannotPlayText();
    int noteBlockHeight(const struct Voicemail &vm, int width) const;
    int summaryDocumentHeight(const QString &summary, int width) const;
    void seekFromSlider(int row, int value);
    // Where a row's first line puts the name, mailbox badge, date, number and "See All Calls", at
    // one width. Where that line leaves the name too little, the date, number and button move to a
    // line of their own under it (a number too long for that line takes one more), and everything
    // below moves down by `extraHeight`.
    struct HeaderLayout
    {
        QRect name, badge, date, number, seeAll;
        Qt::Alignment dateAlignment = Qt::AlignRight | Qt::AlignVCenter;
        int extraHeight = 0;
    };
    HeaderLayout headerLayout(const struct Voicemail &vm, int width) const;

    // Replies that belong to a session that has since been torn down are dropped.
    quint64 m_session = 0;
    QString m_sessionKey;
    quint64 m_playRequest = 0;
    // Row heights by voicemail, valid for one width, appearance and note count.
    struct HeightEntry
    {
        int width = -1;
        bool dark = false;
        qsizetype notes = -1;
        bool badge = false;
        int height = 0;
    };
    QHash<const struct Voicemail *, HeightEntry> m_heights;

    // A bounded wait for the list (VoicemailViewControllerLoadState.cpp): a service that never
    // answers ends in a failure page with a way to try again, never in "Connecting..." for good.
    // The loading bar is shown only with the wait armed and goes with it: an indeterminate bar
    // animates (and wakes the program) for as long as it is shown.
    void armLoadWait();
    void stopLoading();
    void loadWaitExpired();
    void listReplyArrived(bool ok);
    KTLoadStateView *m_loadState = nullptr;
    QTimer *m_loadWait = nullptr;

public:
    // How long the screen waits for its first list before it says so; tests shorten it.
    static void setLoadWaitForTesting(int ms);
    KTLoadStateView *loadState() const { return m_loadState; }
};
