#pragma once

#include "CIListRow.h"
#include "CIRowLayout.h"
#include "Contact.h"
#include "KTEmbeddable.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CIListModel;
class CIListView;
class CIRowStamps;
class CIRowWidget;
class QAbstractScrollArea;
class QLayout;
class QLayoutItem;
class QPainter;
class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class KTSoundPlayer;
class QProgressBar;
class QScrollArea;
class QSlider;
class QTimer;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;

// Markup of a call's purpose and response, and of an AI summary; service text is escaped.
QString ciAnalysisTableHtml(const CICallAnalysis &analysis);
QString ciAiSummaryHtml(const QString &text);

// Playback position as minutes and two-digit seconds ("1:05").
QString ciFormatPlaybackTime(qint64 ms);

// The screen's alert and confirmation box: window-modal, non-blocking; the completion gets the
// index of the pressed button (-1 for none). Texts are shown as plain text.
void ciShowMessageBox(QWidget *parent, const QString &text, const QString &informativeText, const QStringList &buttons,
                      const std::function<void(int)> &completion, int highlight);

enum class CIPage : qint32 { Overview = 0, NumberHistory = 1 };

// The call-intelligence screen: the numbers of a period and scope, and one number's timeline.
class CallIntelligenceViewController : public QWidget, public KTEmbeddable
{
    Q_OBJECT
public:
    explicit CallIntelligenceViewController(QWidget *parent = nullptr);
    ~CallIntelligenceViewController() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    QString surfaceTitle() const override;
    QSize minimumSurfaceSize() const override;

    void loadIntelligence();
    void reload();
    void showOverview();
    void showNumberHistory(const QString &number);
    void showHistoryForGroup(const QSharedPointer<CINumberGroup> &group);
    void drillDownToRow(int index);
    void toggleCallDetail(int index);
    void stopPlayback();
    void playRecordingForRow(int row);
    void playVoicemailForRow(int row);
    void downloadAndPlay(const QString &address, const QString &fileName, int row, const QString &label);
    void playAudioFile(const QString &path, int row);
    void seekPlayback(int row, int value);
    void updatePlayerProgress(int row);
    // Row `row` shows something else now (playback, a brief): its layout is made again.
    void refreshRow(int row);
    void callBriefClicked(int row);
    void fetchAndShowCallBrief(const QSharedPointer<CICallRecord> &record);
    void orderCallBrief(const QSharedPointer<CICallRecord> &record, int row);
    static QString callBriefBaseName(const CICallRecord &record);
    void saveWindowFrame();
    static bool restoreWindowFrame(QWidget *window);
    // Scales the request time-outs (tests only).
    static void setRequestTimeScale(double scale) { requestTimeScale = scale; }

    void rebuildList();
    void renderRows();
    void scheduleRebuild();
    int rowIndexForRecord(const CIRecord *record) const;

    // The list's rows as painted layouts. rowLayout: what row `index` shows at the list's width;
    // layoutRow: a fresh layout at any width.
    CIRowLayout rowLayout(int index);
    CIRowLayout layoutRow(int index, int width);
    // The layout of a row at a width, made once and kept until the row changes (null: no such row).
    const CIRowLayout *cachedRowLayout(int index, int width);
    // The height of a row at the list's width: measured, or estimated until it is measured (a long
    // list measures what is on screen first and the rest in idle slices).
    int rowHeight(int index);
    void paintRow(QPainter *painter, int index, const QRect &rect);
    // Carries out what a row's button names (brief, expand, play, notes, the row actions).
    void performRowAction(const QString &action, int index);
    // Places the live widgets over the painted rows: the playing row's time and slider, and the
    // selectable texts of the row under the pointer.
    void updateLiveWidgets();
    void listWidthChanged();
    // Rows still waiting to be measured, and measuring them all now (what the idle slices do).
    int unmeasuredRows() const;
    void measureAllRows();
    // Lists with up to this many rows of wrapped text are measured whole at once; tests change it.
    static void setEagerRowLimit(int rows);

    void callNumberForRow(int index);
    void messageNumberForRow(int index);
    void showContactForRow(int index);
    void videoCallForRow(int index);
    void addNoteClicked(int index);
    void addNoteForNumber(const QString &number);
    void editNoteClicked(int index);
    void deleteNoteClicked(int index);
    void performDeleteNote(const QSharedPointer<CINoteRecord> &note);
    void showNoteInputForNumber(const QString &number, const QSharedPointer<CINoteRecord> &note, const QString &dateTime);
    QString numberForRow(int index) const;

    void searchTextChanged(const QString &text);
    void performSearchQuery(const QString &query);
    void showSearchResults(const QList<Contact> &localMatches, qint64 generation, const QList<Contact> &remote,
                           const QString &error);
    void showSearchPopup();
    void hideSearchPopup();
    void activateSearch();
    void selectSearchResult(int index);


    using IntelligenceCompletion = std::function<void(const QVariant &value, const QString &error)>;
    void intelligenceRequest(const QByteArray &method, const QString &path, const QVariant &body,
                             const IntelligenceCompletion &completion);
    void intelligenceGet(const QString &path, const IntelligenceCompletion &completion);
    void intelligencePost(const QString &path, const QVariantMap &body, const IntelligenceCompletion &completion);
    void intelligencePut(const QString &path, const QVariantMap &body, const IntelligenceCompletion &completion);
    void intelligenceDelete(const QString &path, const IntelligenceCompletion &completion);
    void fetchNumberHistory(const QString &number);

    std::optional<QString> matchInfoForNumber(const QString &number);

    // Widgets.
    CIRowWidget *headerBar = nullptr;
    QToolButton *backButton = nullptr;
    QLabel *titleLabel = nullptr;
    QComboBox *orgPicker = nullptr;
    QComboBox *periodPicker = nullptr;
    QToolButton *refreshButton = nullptr;
    CIRowWidget *filterBar = nullptr;
    QHBoxLayout *chipLayout = nullptr;
    QButtonGroup *chipGroup = nullptr;
    QLineEdit *searchField = nullptr;
    // The list (scrollArea is the same widget, as the scroll area its users know).
    CIListView *listView = nullptr;
    QAbstractScrollArea *scrollArea = nullptr;
    CIListModel *listModel = nullptr;
    QLabel *emptyLabel = nullptr;
    QProgressBar *loadingBar = nullptr;

    // State.
    CIPage page = CIPage::Overview;
    QList<QSharedPointer<CINumberGroup>> numberGroups;
    QList<QSharedPointer<CINumberGroup>> visibleGroups;
    QList<QSharedPointer<CIDayGroup>> dayGroups;
    QList<QSharedPointer<CIDayGroup>> visibleDayGroups;
    QList<CIListRow> rows;
    QSet<qint64> expandedCallIds;
    QString period = QStringLiteral("today");
    QString accountId;
    QSharedPointer<CINumberGroup> currentGroup;
    qint32 filterIndex = 0;
    QString userName;
    qint64 userId = 0;
    qint64 orgId = 0;
    bool hasAccountAccess = false;
    QVariantList managedOrgs;
    qint64 selectedOrgId = 0;
    QTimer *searchTimer = nullptr;
    QTreeWidget *searchPopup = nullptr;
    QList<Contact> searchResults;
    qint64 searchGeneration = 0;
    QHash<QString, QString> contactMatches;
    QSet<QString> contactLookupsPending;
    CIRecordPtr playingRecord;
    QPointer<QLabel> playerTimeLabel;
    QPointer<QSlider> playerSlider;
    qint32 playingRowIndex = -1;
    KTSoundPlayer *player = nullptr;
    bool isPlaying = false;
    qint64 playbackGeneration = 0;
    // The downloaded file the player holds; removed when the player is released.
    QString playingFilePath;
    // Calls whose brief order is on its way; a second press waits for the reply.
    QSet<qint64> briefOrdersInFlight;
    bool rowsRenderPending = false;
    // Each overview and history load takes a number; only the newest one's reply is applied.
    quint64 overviewGeneration = 0;
    quint64 historyGeneration = 0;

signals:
    void didRequestCallToNumber(const QString &number);
    void didRequestTextToNumber(const QString &number);
    void didRequestContactForNumber(const QString &number);
    void didRequestNotesForNumber(const QString &number);
    void didRequestVideoWithHandle(const QString &handle);

protected:
    void hideEvent(QHideEvent *event) override;


private:
    static double requestTimeScale;
    static int scaledTimeout(int milliseconds);
    void fetchAuthTest(const std::function<void()> &onSuccess);
    void rebuildOrgPicker();
    void loadGroupsForScope();
    void fetchUserIntelligence();
    void fetchAccountIntelligence();
    void fetchOrgIntelligence();
    void fetchGroupsAtPath(const QString &path, const QString &scope);
    void orgPickerChanged(int index);
    void periodPickerChanged(int index);
    void refreshClicked();
    void setLoading(bool on);

    struct RowCacheEntry
    {
        int width = -1;
        int height = -1;
        bool measured = false;
        QSharedPointer<CIRowLayout> layout;
    };
    using RowKey = QPair<int, quintptr>;
    static RowKey rowKey(const CIListRow &row);
    static int eagerRowLimit();
    bool rowNeedsMeasuring(const CIListRow &row) const;
    QString rowShapeKey(int index) const;
    int estimatedHeight(const CIListRow &row) const;
    int listWidth() const;
    void forgetRowLayouts();
    void forgetRow(int index);
    void relayoutRows();
    void scheduleRelayout();
    void scheduleMeasuring();
    void measureSlice();
    void dropLiveSelectableLabels();

    std::unique_ptr<CIRowStamps> rowStamps;
    QHash<RowKey, RowCacheEntry> rowCache;
    QHash<QString, int> shapeHeights;
    QHash<int, QPair<qint64, int>> measuredByKind;
    bool lazyMeasuring = false;
    bool relayoutPending = false;
    bool measurePending = false;
    int measureCursor = 0;
    int liveStripRow = -1;
    int liveLabelsRow = -1;
    QList<QPointer<QLabel>> liveLabels;

    void buildPage();
    void buildSearch();
    void updatePageChrome();
    void setFilterChips(const QStringList &labels);
    void filterChipClicked(int id);
    QLayout *rowActionsLayout(CIRowLayout &out, const QString &number);
    void applyAppearance();

    void applyGroupFilter();
    void applyDayFilter();
    void buildOverviewRows();
    void buildHistoryRows();
    void appendRecordRows(QList<CIListRow> &list, const CIRecordPtr &record) const;

    QLayout *layoutGroupRow(CIRowLayout &out, const QSharedPointer<CINumberGroup> &group, int width, int *minimumHeight);
    QLayout *layoutNumberSummaryRow(CIRowLayout &out, const QSharedPointer<CINumberGroup> &group, int index,
                                    int *minimumHeight);
    QLayout *layoutCallRow(CIRowLayout &out, const QSharedPointer<CICallRecord> &call, int index, int *minimumHeight);
    QLayout *layoutCallDetailRow(CIRowLayout &out, const QSharedPointer<CICallRecord> &call, int *minimumHeight);
    QLayout *layoutVoicemailRow(CIRowLayout &out, const QSharedPointer<CIVoicemailRecord> &voicemail, int index,
                                int *minimumHeight);
    QLayout *layoutNoteCard(CIRowLayout &out, const QSharedPointer<CINoteRecord> &note, int index, int *minimumHeight);
    QLayout *layoutDayHeaderRow(CIRowLayout &out, const QSharedPointer<CIDayGroup> &day, int index, int *minimumHeight);
    QLayoutItem *layoutPlayerStrip(CIRowLayout &out, int row, const QString &caption, bool voicemail, int rightMargin);
    QLayout *nameColumn(CIRowLayout &out, const QSharedPointer<CINumberGroup> &group, bool *oneLine);
    const CIListRow *groupRowAt(int index) const;
    void playRecordForRow(int row, bool voicemail);
    void playbackEnded();
    std::optional<QString> callBriefPath(const QString &operation, qint64 rid);
};
