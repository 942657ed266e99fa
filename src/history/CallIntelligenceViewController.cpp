/*
 * Runs a two-page screen of call activity: an overview of number groups and a day-by-day history
 * of one number. Server replies fill numberGroups or dayGroups; rebuildList filters these,
 * flattens them into rows and passes the rows to the list model. Clicks come back as row indexes,
 * which are checked against rows before they lead to another page, a call brief, audio playback or
 * a signal. Loads and playback carry generation counters, so a reply that arrives after a newer
 * action is dropped. page, currentGroup and filterIndex decide what a rebuild shows, so they are
 * set before it.
 */
#include "CallIntelligenceViewController.h"

#include "CIKit.h"
#include "CIListModel.h"
#include "CIListView.h"
#include "CIRowDelegate.h"
#include "CIRowStamps.h"
#include "CallIntelligenceCallBriefDialog.h"
#include "CIWidgets.h"
#include "KTAppearance.h"
#include "KTHttp.h"
#include "KTImages.h"
#include "KTThemedIcon.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTPlainText.h"
#include "KTSettings.h"
#include "KTSoundPlayer.h"
#include "KTSoundServer.h"

#include "KTPaths.h"

#include <QAction>
#include <QDir>
#include <QTemporaryFile>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char kFrameKey[] = "CallIntelligenceWindowFrame";

void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[CallIntelligenceVC] " << text;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    // A plain label draws its text in the WindowText role. The palette is edited as a copy and has
    // no effect until it is set back on the widget.
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

// A request the service must not act on twice (a create, an order): the secondary host gets it
// only when the primary certainly never received it. A time-out may mean the primary is still
// working on it, so it is reported, not repeated.
void sendAtMostOnce(const KTHttpRequest &request, const QString &primaryBase, const QString &secondaryBase,
                    QObject *context, const KTHttpCompletion &completion, int primaryTimeoutMs, int secondaryTimeoutMs)
{
    // The request comes in with a path but no host. Each attempt works on its own copy, so the
    // second one starts from the untouched path and keeps the same method, headers and body.
    KTHttpRequest primary = request;
    primary.url = KTHttp::urlWithBase(primaryBase, request.url);
    primary.timeoutMs = primaryTimeoutMs;
    QPointer<QObject> guard(context);
    KTHttp::send(primary, context, [=](const KTHttpResponse &answer) {
        // The first answer is final in three cases: the primary may have received the request,
        // there is no secondary host, or both hosts are the same. An HTTP error status from the
        // primary is therefore passed on as it is.
        if (!answer.certainlyNotDelivered() || secondaryBase.isEmpty() || secondaryBase == primaryBase) {
            completion(answer);
            return;
        }
        // The context can be destroyed while the primary is being tried. Then no second request
        // goes out and the completion is not called, since it may use the destroyed object.
        if (!guard)
            return;
        KTHttpRequest secondary = request;
        secondary.url = KTHttp::urlWithBase(secondaryBase, request.url);
        secondary.timeoutMs = secondaryTimeoutMs;
        KTHttp::send(secondary, guard.data(), [completion](const KTHttpResponse &second) {
            // The response is const, so a copy is marked. The completion can then tell that the
            // secondary host gave this answer.
            KTHttpResponse copy = second;
            copy.fromPrimary = false;
            completion(copy);
        });
    });
}

} // namespace

double CallIntelligenceViewController::requestTimeScale = 1.0;

// Multiplies a timeout by the shared requestTimeScale and cuts off the fraction. With a scale of
// 0.01, 15000 ms becomes 150 ms. The lower bound of 1 keeps a very small scale from giving 0.
int CallIntelligenceViewController::scaledTimeout(int milliseconds)
{
    return qMax(1, int(milliseconds * requestTimeScale));
}

CallIntelligenceViewController::CallIntelligenceViewController(QWidget *parent)
    : QWidget(parent)
    , rowStamps(std::make_unique<CIRowStamps>())
{
    setWindowTitle(QStringLiteral("Call Intelligence"));
    resize(700, 650);
    buildPage();
    buildSearch();
    // Audio of an earlier run (or one that crashed mid-download) is not kept.
    const QDir cache(KTPaths::cacheDirectory());
    for (const QString &name : cache.entryList({QStringLiteral("ci_recording_*"), QStringLiteral("ci_voicemail_*")}, QDir::Files))
        QFile::remove(cache.filePath(name));
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this,
            [this](bool) { applyAppearance(); });
}

// playingFilePath is set only once a download has been saved completely, so a non-empty path names
// a file this object put into the cache. It goes away with the screen; whatever an aborted run
// leaves is removed by the next constructor.
CallIntelligenceViewController::~CallIntelligenceViewController()
{
    if (!playingFilePath.isEmpty())
        QFile::remove(playingFilePath);
}

// Builds the widgets once, in dependency order: filterBar, chipGroup and chipLayout must exist
// before setFilterChips fills them. Pages do not have widgets of their own; updatePageChrome
// shows, hides and relabels these.
void CallIntelligenceViewController::buildPage()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    headerBar = new CIRowWidget(this);
    headerBar->setFullSeparator(true);
    headerBar->setFixedHeight(48);
    auto *header = new QHBoxLayout(headerBar);
    header->setContentsMargins(12, 0, 16, 0);
    header->setSpacing(0);

    backButton = ciIconButton(QStringLiteral("chevron.left"), ciPrimaryText(), 14, QStringLiteral("Back"), headerBar);
    backButton->setFixedWidth(28);
    backButton->hide();
    connect(backButton, &QToolButton::clicked, this, &CallIntelligenceViewController::showOverview);
    header->addWidget(backButton);
    header->addSpacing(4);

    titleLabel = ciLabel(QStringLiteral("Call Intelligence"), 600, ciPrimaryText(), headerBar, 16);
    // With the Ignored policy the length of the title does not count towards the header's width. A
    // long history title is cut off instead of pushing the pickers and the refresh button out.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(titleLabel, 1);

    orgPicker = new QComboBox(headerBar);
    orgPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    orgPicker->hide();
    // activated is sent for a choice by the user, not for setCurrentIndex. rebuildOrgPicker can
    // therefore refill and reset the picker without starting a load.
    connect(orgPicker, &QComboBox::activated, this, &CallIntelligenceViewController::orgPickerChanged);
    header->addWidget(orgPicker);
    header->addSpacing(8);

    periodPicker = new QComboBox(headerBar);
    periodPicker->addItems({QStringLiteral("Today"), QStringLiteral("Yesterday"), QStringLiteral("This Week"),
                            QStringLiteral("This Month")});
    periodPicker->setCurrentIndex(0);
    connect(periodPicker, &QComboBox::activated, this, &CallIntelligenceViewController::periodPickerChanged);
    header->addWidget(periodPicker);
    header->addSpacing(8);

    refreshButton = ciIconButton(QStringLiteral("arrow.clockwise"), ciPrimaryText(), 16, QStringLiteral("Refresh"),
                                 headerBar);
    connect(refreshButton, &QToolButton::clicked, this, &CallIntelligenceViewController::refreshClicked);
    header->addWidget(refreshButton);
    root->addWidget(headerBar);

    filterBar = new CIRowWidget(this);
    filterBar->setFullSeparator(true);
    filterBar->setFixedHeight(36);
    auto *filters = new QHBoxLayout(filterBar);
    filters->setContentsMargins(16, 0, 16, 0);
    filters->setSpacing(0);
    chipGroup = new QButtonGroup(this);
    chipGroup->setExclusive(true);
    connect(chipGroup, &QButtonGroup::idClicked, this, &CallIntelligenceViewController::filterChipClicked);
    chipLayout = new QHBoxLayout;
    chipLayout->setSpacing(0);
    filters->addLayout(chipLayout);
    filters->addStretch(1);
    setFilterChips({QStringLiteral("All"), QStringLiteral("Alerts"), QStringLiteral("Aged")});

    searchField = new QLineEdit(filterBar);
    searchField->setPlaceholderText(QStringLiteral("Search number or name"));
    searchField->setFont(ciFont(400, 12));
    searchField->setClearButtonEnabled(true);
    KTThemedIcon::bind(searchField->addAction(QIcon(), QLineEdit::LeadingPosition), QStringLiteral("magnifyingglass"), 14,
                       &ciSecondaryText);
    // 180 px where there is room; in a narrow pane it gives way before the chips.
    searchField->setMinimumWidth(100);
    searchField->setMaximumWidth(180);
    searchField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    searchField->installEventFilter(this);
    filters->addWidget(searchField);
    root->addWidget(filterBar);

    auto *content = new QWidget(this);
    auto *grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);

    // The model, the view and the delegate each get this controller as well as a Qt parent. The
    // row data stays in rows here, and a change reaches the view through the model's setRows and
    // rowsChanged.
    listModel = new CIListModel(this, this);
    listView = new CIListView(this, content);
    listView->setFrameShape(QFrame::NoFrame);
    listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    listView->setSelectionMode(QAbstractItemView::NoSelection);
    listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView->setUniformItemSizes(false);
    listView->setSpacing(0);
    // The rows lie on the screen's own background, as rows of a scroll area did.
    listView->viewport()->setBackgroundRole(QPalette::Window);
    listView->setModel(listModel);
    listView->setItemDelegate(new CIRowDelegate(this, listView));
    // scrollArea is a second name for the list view, not another widget. Hiding it when there are
    // no rows uncovers emptyLabel, which lies in the same grid cell.
    scrollArea = listView;
    grid->addWidget(listView, 0, 0);

    emptyLabel = ciLabel(QStringLiteral("No call activity for this period"), 500, ciSecondaryText(), content, 16);
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLabel->hide();
    grid->addWidget(emptyLabel, 0, 0, Qt::AlignCenter);

    loadingBar = new QProgressBar(content);
    // A range of 0 to 0 makes the progress bar a busy indicator without a percentage, as the
    // length of a load is not known.
    loadingBar->setRange(0, 0);
    loadingBar->setTextVisible(false);
    loadingBar->setFixedSize(120, 8);
    loadingBar->hide();
    grid->addWidget(loadingBar, 0, 0, Qt::AlignCenter);
    loadingBar->raise();

    root->addWidget(content, 1);
}

QString CallIntelligenceViewController::surfaceTitle() const
{
    return QStringLiteral("Call Intelligence");
}

QSize CallIntelligenceViewController::minimumSurfaceSize() const
{
    return QSize(520, 360);
}

// Brings header and chips in line with page and currentGroup, so both must be set first. It puts
// in new chips with the first one checked but leaves filterIndex alone; callers set that to 0,
// because the same index means different things on the two pages (2 is Aged in the overview and
// Missed in the history).
void CallIntelligenceViewController::updatePageChrome()
{
    const bool history = page == CIPage::NumberHistory;
    backButton->setVisible(history);
    periodPicker->setVisible(!history);
    searchField->setVisible(!history);
    if (history) {
        orgPicker->hide();
        titleLabel->setText(QStringLiteral("%1 — All Calls")
                                .arg(ciFormattedNumber(currentGroup ? currentGroup->number : QString())));
        setFilterChips({QStringLiteral("All"), QStringLiteral("Answered"), QStringLiteral("Missed"),
                        QStringLiteral("Alerts")});
    } else {
        // The picker is worth showing only if there is something to choose besides the user's own
        // calls: a managed organization or access to the whole account.
        orgPicker->setVisible(!managedOrgs.isEmpty() || hasAccountAccess);
        titleLabel->setText(QStringLiteral("Call Intelligence"));
        setFilterChips({QStringLiteral("All"), QStringLiteral("Alerts"), QStringLiteral("Aged")});
    }
}

// Returns to the overview without a request: numberGroups still holds the last loaded groups, and
// rebuildList makes the rows from them. Playback stops first, while playingRowIndex still refers
// to the rows of the page being left.
void CallIntelligenceViewController::showOverview()
{
    logLine(QStringLiteral("Back to main view"));
    stopPlayback();
    page = CIPage::Overview;
    currentGroup.reset();
    filterIndex = 0;
    updatePageChrome();
    rebuildList();
}

void CallIntelligenceViewController::showNumberHistory(const QString &number)
{
    if (number.isEmpty())
        return;
    const QString key = ciMatchKey(number);
    logLine(QStringLiteral("showNumberHistory: ") + key);
    // The caller has only a number, so a group with nothing but the match key stands in for one
    // from the overview. The history is then loaded by that key, and the summary row at the top
    // shows this bare group.
    auto group = QSharedPointer<CINumberGroup>::create();
    group->number = key;
    showHistoryForGroup(group);
}

// Common entry to the history page, from a clicked group or from a bare number. currentGroup has
// to be set before updatePageChrome, which puts its number in the title, and before
// fetchNumberHistory, which remembers it to recognise a late reply.
void CallIntelligenceViewController::showHistoryForGroup(const QSharedPointer<CINumberGroup> &group)
{
    stopPlayback();
    currentGroup = group;
    page = CIPage::NumberHistory;
    filterIndex = 0;
    updatePageChrome();
    fetchNumberHistory(group ? group->number : QString());
}

void CallIntelligenceViewController::drillDownToRow(int index)
{
    if (index < 0 || index >= rows.size())
        return;
    // A copy, not a reference: the history load can fail at once, for example without an API key,
    // and then rebuildList replaces rows before this method returns. The copy also keeps the group
    // alive through that.
    const CIListRow row = rows.at(index);
    if (row.kind != CIListRowKind::Group)
        return;
    logLine(QStringLiteral("Drill down to ") + row.group->number);
    showHistoryForGroup(row.group);
}

// Opens or closes the detail of a call by its rid, not its row index, so the state outlives a
// rebuild or reload in which rows move. Calls without a summary are ignored. Whether a detail row
// really appears is decided in appendRecordRows, which also asks for a rating above 0.
void CallIntelligenceViewController::toggleCallDetail(int index)
{
    if (index < 0 || index >= rows.size())
        return;
    const CIListRow &row = rows.at(index);
    if (row.kind != CIListRowKind::Call || !row.call->summary)
        return;
    const qint64 rid = row.call->rid;
    if (expandedCallIds.contains(rid))
        expandedCallIds.remove(rid);
    else
        expandedCallIds.insert(rid);
    rebuildList();
}

// Shows a window-modal box without blocking and reports the pressed button later as its index in
// buttons. With Order Brief and Cancel, the first gives 0 and the second 1. An empty list gives a
// single OK button. A highlight of 0 or more turns that button's text red and the icon into a
// warning; -1 means neither.
void ciShowMessageBox(QWidget *parent, const QString &text, const QString &informativeText, const QStringList &buttons,
                      const std::function<void(int)> &completion, int highlight)
{
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(highlight >= 0 ? QMessageBox::Warning : QMessageBox::Information);
    // Service texts are never markup: no rich text, no links to follow.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    KTPlainText::setInformativeText(box, informativeText);
    if (auto *info = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QStringList titles = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    QList<QPushButton *> added;
    for (int i = 0; i < titles.size(); ++i) {
        const QString &title = titles.at(i);
        QPushButton *button;
        // The title Cancel is special wherever it stands in the list: it takes the reject role and
        // the Escape key. Of the other titles only the first is accepting and default; later ones
        // are plain actions.
        if (title == QLatin1String("Cancel")) {
            button = box->addButton(title, QMessageBox::RejectRole);
            box->setEscapeButton(button);
            if (i == 0)
                box->setDefaultButton(button);
        } else if (i == 0) {
            button = box->addButton(title, QMessageBox::AcceptRole);
            box->setDefaultButton(button);
        } else {
            button = box->addButton(title, QMessageBox::ActionRole);
        }
        if (i == highlight) {
            QPalette pal = button->palette();
            pal.setColor(QPalette::All, QPalette::ButtonText, ciRed());
            button->setPalette(pal);
        }
        added.append(button);
    }
    // With one button, Escape and the window's close control count as pressing it, so the box can
    // be dismissed whatever the button's title is.
    if (added.size() == 1)
        box->setEscapeButton(added.first());
    QObject::connect(box, &QDialog::finished, parent, [box, added, completion](int) {
        // The button is looked up by pointer, which keeps the index in the order of the caller's
        // list even if the platform arranges the buttons differently. If no button was clicked the
        // result is -1, so callers compare with the exact index they want.
        const int index = added.indexOf(qobject_cast<QPushButton *>(box->clickedButton()));
        if (completion)
            completion(index);
    });
    box->open();
}

// Proposes a file name from the outside number and the local time of the call. Without any digits
// the number reads Unknown; without a positive timestamp the service's day key takes the place of
// the time. In that key slashes, backslashes and control characters become underscores, so a/b
// turns into a_b.
QString CallIntelligenceViewController::callBriefBaseName(const CICallRecord &record)
{
    const QString digits = ciDigitsOnly(record.cidNumberUnivOutside);
    QString when;
    if (record.sortableDate > 0)
        when = QDateTime::fromSecsSinceEpoch(qint64(record.sortableDate)).toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HHmm"));
    else
        when = record.dateKey;
    // The service's day key becomes part of a file name: it must stay one plain name.
    for (QChar &c : when)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    return QStringLiteral("Call Brief %1 %2").arg(digits.isEmpty() ? QStringLiteral("Unknown") : digits, when);
}

// Builds the host-less path for the get or order operation, or returns nothing if a required part
// is missing, in which case callers send no request. A positive selectedOrgId names the
// organization in the path; 0 and -1 both use the SIP account name. The last arg call takes its
// values together, so a percent sign in an encoded account is not read as a place marker.
std::optional<QString> CallIntelligenceViewController::callBriefPath(const QString &operation, qint64 rid)
{
    const QString key = KTLoginManager::instance()->apiKey();
    if (key.isEmpty()) {
        logLine(QStringLiteral("No API key for ") + operation + QStringLiteral("CallBrief"));
        return std::nullopt;
    }
    if (selectedOrgId > 0)
        return QStringLiteral("/apps.php/voice/%1CallBriefWithOrg/%2/%3/%4")
            .arg(operation, key, QString::number(selectedOrgId), QString::number(rid));
    const QString account =
        KTLoginManager::instance()->cachedSIPCredentials().value(QStringLiteral("sip")).toMap().value(QStringLiteral("account")).toString();
    if (account.isEmpty()) {
        logLine(QStringLiteral("No account name for ") + operation + QStringLiteral("CallBrief"));
        return std::nullopt;
    }
    return QStringLiteral("/apps.php/voice/%1CallBrief/%2/%3/%4")
        .arg(operation, key, KTHttp::percentEncode(account), QString::number(rid));
}

void CallIntelligenceViewController::callBriefClicked(int row)
{
    if (row < 0 || row >= rows.size())
        return;
    // The row is copied and the record held by a shared pointer. The answer to the order question
    // comes later, when rows may have been rebuilt and this index may mean something else.
    const CIListRow item = rows.at(row);
    if (item.kind != CIListRowKind::Call || !item.call)
        return;
    const QSharedPointer<CICallRecord> record = item.call;
    // callBrief has two values with a meaning of their own: AVAILABLE fetches the text and PENDING
    // only informs. Anything else, an empty value included, offers to order a brief.
    if (record->callBrief == QLatin1String("AVAILABLE")) {
        fetchAndShowCallBrief(record);
    } else if (record->callBrief == QLatin1String("PENDING")) {
        ciShowMessageBox(this, QStringLiteral("Call Brief Pending"),
                         QStringLiteral("A Call Brief has already been requested for this call record. It will be available shortly."),
                         {}, {}, -1);
    } else {
        QPointer<CallIntelligenceViewController> self(this);
        ciShowMessageBox(this, QStringLiteral("Order Call Brief"), QStringLiteral("Would you like to order a call brief for this call?"),
                         {QStringLiteral("Order Brief"), QStringLiteral("Cancel")},
                         [self, record, row](int index) {
                             if (index == 0 && self)
                                 self->orderCallBrief(record, row);
                         },
                         -1);
    }
}

void CallIntelligenceViewController::fetchAndShowCallBrief(const QSharedPointer<CICallRecord> &record)
{
    const auto path = callBriefPath(QStringLiteral("get"), record->rid);
    if (!path)
        return;
    logLine(QStringLiteral("Fetching call brief for rid=") + QString::number(record->rid));
    // The reply is checked in order of severity: transport error, status outside 200 to 299, then
    // empty text. Only what passes all three opens a dialog. The lambda holds the record, so its
    // number and date are still there for the file name if the list was reloaded meanwhile.
    KTLoginManager::instance()->getAPIPath(*path, this, [this, record](const KTHttpResponse &response) {
        if (!response.errorString.isEmpty()) {
            logLine(QStringLiteral("fetchCallBrief error: ") + response.errorString);
            ciShowMessageBox(this, QStringLiteral("Error"), response.errorString, {}, {}, -1);
            return;
        }
        // An error page is not a brief.
        if (response.statusCode < 200 || response.statusCode > 299) {
            ciShowMessageBox(this, QStringLiteral("Error"), QStringLiteral("HTTP %1").arg(response.statusCode), {}, {}, -1);
            return;
        }
        const QString text = QString::fromUtf8(response.body);
        if (text.isEmpty()) {
            ciShowMessageBox(this, QStringLiteral("Error"), QStringLiteral("No call brief content returned."), {}, {}, -1);
            return;
        }
        auto *dialog = new CallIntelligenceCallBriefDialog(stripLeadingCommentLines(text), callBriefBaseName(*record), this);
        dialog->open();
    });
}

void CallIntelligenceViewController::orderCallBrief(const QSharedPointer<CICallRecord> &record, int row)
{
    Q_UNUSED(row);
    // The order path is not idempotent: while one order of this call is on its way no second one goes out.
    if (briefOrdersInFlight.contains(record->rid))
        return;
    const auto path = callBriefPath(QStringLiteral("order"), record->rid);
    if (!path)
        return;
    logLine(QStringLiteral("Ordering call brief for rid=") + QString::number(record->rid));
    // The rid is entered before the request goes out and removed as the first step of the reply,
    // ahead of all its early returns. A failed order can thus be tried again, while a second click
    // during the wait does nothing.
    briefOrdersInFlight.insert(record->rid);
    const KTHttpCompletion done = [this, record](const KTHttpResponse &response) {
        briefOrdersInFlight.remove(record->rid);
        if (!response.errorString.isEmpty()) {
            logLine(QStringLiteral("orderCallBrief error: ") + response.errorString);
            ciShowMessageBox(this, QStringLiteral("Error"), response.errorString, {}, {}, -1);
            return;
        }
        // The reply must be a JSON object. A text under error is shown as it stands and wins over
        // success; without it success must be true. An empty body, another JSON type or a missing
        // success ends in the message about an unexpected response.
        const QVariant value = response.body.isEmpty() ? QVariant() : KTJson::parse(response.body);
        if (value.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = value.toMap();
            if (map.value(QStringLiteral("error")).typeId() == QMetaType::QString) {
                ciShowMessageBox(this, QStringLiteral("Error"), map.value(QStringLiteral("error")).toString(), {}, {}, -1);
                return;
            }
            if (KTJson::boolValue(map, QStringLiteral("success"), false)) {
                // The state is changed on the shared record, so later rebuilds show the brief as
                // pending without a reload. The row is searched for again because it may have
                // moved since the click; with -1 the record is not on screen and there is nothing
                // to redraw.
                record->callBrief = QStringLiteral("PENDING");
                const int index = rowIndexForRecord(record.data());
                if (index >= 0 && index < rows.size())
                    refreshRow(index);
                ciShowMessageBox(this, QStringLiteral("Call Brief Ordered"),
                                 QStringLiteral("Call Brief has been ordered. It will be available shortly."), {}, {}, -1);
                return;
            }
        }
        logLine(QStringLiteral("Unexpected orderCallBrief response"));
        ciShowMessageBox(this, QStringLiteral("Error"), QStringLiteral("Unexpected response from server."), {}, {}, -1);
    };
    // An order is a GET, but not a read: it goes to the secondary host only when the primary
    // certainly never received it.
    KTHttpRequest request;
    request.method = "GET";
    request.url = QUrl(*path, QUrl::TolerantMode);
    auto *login = KTLoginManager::instance();
    const QString secondary = login->secondaryAPIHost();
    sendAtMostOnce(request, QStringLiteral("https://%1").arg(login->primaryAPIHost()),
                   secondary.isEmpty() ? QString() : QStringLiteral("https://%1").arg(secondary), this, done,
                   scaledTimeout(5000), scaledTimeout(10000));
}

// Formats milliseconds as minutes and two-digit seconds, dropping the fraction: 65900 gives 1:05.
// There is no hours part, so 3725000 gives 62:05. Negative input counts as 0.
QString ciFormatPlaybackTime(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    return QStringLiteral("%1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
}

void CallIntelligenceViewController::playRecordingForRow(int row)
{
    playRecordForRow(row, false);
}

void CallIntelligenceViewController::playVoicemailForRow(int row)
{
    playRecordForRow(row, true);
}

// Starts, pauses or resumes the audio of a row. The expected row kind follows from the voicemail
// flag, so a recording request on a voicemail row is ignored, and the other way round. Both kinds
// end up as a common record pointer and differ below only in address, file name and label.
void CallIntelligenceViewController::playRecordForRow(int row, bool voicemail)
{
    if (row < 0 || row >= rows.size())
        return;
    const CIListRow item = rows.at(row);
    if (item.kind != (voicemail ? CIListRowKind::Voicemail : CIListRowKind::Call))
        return;
    const CIRecordPtr record = voicemail ? CIRecordPtr(item.voicemail) : CIRecordPtr(item.call);
    if (!record)
        return;
    // A player exists only after a download has finished. A second click on the same row while it
    // is still downloading therefore does not pause anything: it falls through to stopPlayback and
    // starts the download afresh.
    if (row == playingRowIndex && player) {
        if (isPlaying) {
            player->pause();
            isPlaying = false;
        } else {
            isPlaying = player->play();
        }
        refreshRow(row);
        return;
    }
    // Stops the old audio before the new record is set, because stopPlayback clears playingRecord
    // and playingRowIndex. It also comes before the checks for key and account, so a click that
    // cannot start anything still ends the old playback.
    stopPlayback();
    const QString apiKey = KTLoginManager::instance()->apiKey();
    if (apiKey.isEmpty() || accountId.isEmpty())
        return;
    if (voicemail && record->rid <= 0)
        return;
    const QString base = KTLoginManager::instance()->intelligenceBaseURL();
    // The three values go into one arg call and are put in together. An encoded account with %2 in
    // it would otherwise be taken for a place marker by a later call.
    const QString address = (voicemail ? QStringLiteral("%1/api/intelligence/audio/voicemail/%2?accountId=%3")
                                       : QStringLiteral("%1/api/intelligence/recording/%2?accountId=%3"))
                                .arg(base, QString::number(record->rid), KTHttp::percentEncode(accountId));
    logLine((voicemail ? QStringLiteral("Downloading voicemail audio for rid ") : QStringLiteral("Downloading recording for call "))
            + QString::number(record->rid));
    playingRecord = record;
    downloadAndPlay(address,
                    (voicemail ? QStringLiteral("ci_voicemail_%1.wav") : QStringLiteral("ci_recording_%1.wav")).arg(record->rid),
                    row, voicemail ? QStringLiteral("Voicemail") : QStringLiteral("Recording"));
}

// Fetches the audio, saves it in the cache directory and starts it. Expects playingRecord to be
// set already; each failure path clears it again, so no row counts as playing. The player gets a
// local file, never the address, because the request needs the key in a header.
void CallIntelligenceViewController::downloadAndPlay(const QString &address, const QString &fileName, int row,
                                                     const QString &label)
{
    const QUrl url(address);
    if (!url.isValid() || url.isRelative()) {
        playingRecord.reset();
        return;
    }
    KTHttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeoutMs = 30000;
    request.followRedirects = true;
    request.headers.append({"X-API-Key", KTLoginManager::instance()->apiKey().toUtf8()});
    playingRowIndex = row;
    // Gives this download its own number. stopPlayback raises the counter too, so after a stop, a
    // page change or a click on another row the token no longer matches, and the late reply
    // neither writes a file nor starts to play.
    const qint64 token = ++playbackGeneration;
    KTHttp::send(request, this, [this, fileName, label, token](const KTHttpResponse &response) {
        if (token != playbackGeneration)
            return;
        if (!response.errorString.isEmpty() || response.statusCode < 200 || response.statusCode > 299) {
            logLine(label + QStringLiteral(" download failed: ") + response.errorMessage());
            playingRowIndex = -1;
            playingRecord.reset();
            return;
        }
        // The audio is written owner-only from its first byte into a temporary name and renamed
        // into place only when complete, so no partial or readable-by-others file is left.
        const QString dir = KTPaths::cacheDirectory();
        const QString path = QDir(dir).filePath(fileName);
        QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
        bool ok = file.open() && file.write(response.body) == response.body.size() && file.flush();
        if (ok) {
            // QTemporaryFile's rename does not overwrite, so an older file of the same record must
            // go first. Automatic removal is switched off before the rename, as the file would
            // otherwise vanish when this object goes out of scope; if the rename fails, the
            // temporary file is therefore removed by hand.
            QFile::remove(path);
            file.setAutoRemove(false);
            ok = file.rename(path);
            if (!ok)
                file.remove();
        }
        if (!ok) {
            logLine(QStringLiteral("Failed to save ") + label + QStringLiteral(": ") + file.errorString());
            playingRowIndex = -1;
            playingRecord.reset();
            return;
        }
        file.close();
        // Recorded before playing starts, because playAudioFile calls stopPlayback when there is
        // no output device, and that deletes just the file named here.
        playingFilePath = path;
        // The row is looked up anew, since the list may have been rebuilt during the download. If
        // a filter hides the record the index is -1: the audio still plays, and rebuildList finds
        // the row again once it is shown.
        playAudioFile(path, rowIndexForRecord(playingRecord.data()));
    });
}

// Makes the player on first use and starts the file. stopPlayback throws the player away, so each
// newly started recording gets a fresh one with fresh connections. isPlaying takes the result of
// play(), and the row is redrawn after that so that its button shows the real state.
void CallIntelligenceViewController::playAudioFile(const QString &path, int row)
{
    logLine(QStringLiteral("Playing audio from ") + path);
    if (!player) {
        if (!KTSoundServer::hasOutput()) {
            logLine(QStringLiteral("No audio output device; not playing"));
            stopPlayback();
            return;
        }
        player = new KTSoundPlayer(this);
        // A recording waits for a sound server that takes it late, and goes on where it was
        // when its server comes back.
        player->setWaitsForServer(true);
        const auto progress = [this] {
            if (playingRowIndex >= 0)
                updatePlayerProgress(playingRowIndex);
        };
        connect(player, &KTSoundPlayer::positionChanged, this, progress);
        connect(player, &KTSoundPlayer::durationChanged, this, progress);
        connect(player, &KTSoundPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                playbackEnded();
        });
        connect(player, &KTSoundPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString &text) { logLine(QStringLiteral("Player error: ") + text); });
    }
    player->setSource(QUrl::fromLocalFile(path));
    playingRowIndex = row;
    isPlaying = player->play();
    if (!isPlaying)
        logLine(QStringLiteral("The sound server does not answer; not playing"));
    if (row >= 0 && row < rows.size())
        refreshRow(row);
}

// The end of the audio keeps the player, its file and the playing row. Another click on that row
// thus takes the short path in playRecordForRow and calls play() again without a new download.
void CallIntelligenceViewController::playbackEnded()
{
    isPlaying = false;
    if (playingRowIndex >= 0 && playingRowIndex < rows.size())
        refreshRow(playingRowIndex);
}

// Ends playback and any download on its way, and may be called when nothing plays. Raising the
// counter disowns a pending reply; then the player, the cached file and the playing state go.
void CallIntelligenceViewController::stopPlayback()
{
    ++playbackGeneration;
    if (player) {
        // Disconnected before it is stopped, so that signals sent by stop() no longer reach this
        // object. Deletion is deferred because this can run while the player is still handling a
        // signal of its own.
        player->disconnect(this);
        player->stop();
        player->deleteLater();
        player = nullptr;
    }
    if (!playingFilePath.isEmpty()) {
        QFile::remove(playingFilePath);
        playingFilePath.clear();
    }
    // The old index is kept so that the row can be redrawn after the state is cleared. Redrawn
    // earlier, it would still look like the playing one.
    const int old = playingRowIndex;
    isPlaying = false;
    playingRowIndex = -1;
    playingRecord.reset();
    if (old >= 0 && old < rows.size())
        refreshRow(old);
}

void CallIntelligenceViewController::seekPlayback(int row, int value)
{
    if (row != playingRowIndex || !player)
        return;
    // The slider counts in thousandths of the length, from 0 to 1000. A value of 250 in a
    // recording of 80000 ms seeks to 20000 ms. While the length is still unknown a seek is
    // ignored.
    const qint64 duration = player->duration();
    if (duration > 0)
        player->setPosition(qint64((value / 1000.0) * double(duration)));
}

void CallIntelligenceViewController::updatePlayerProgress(int row)
{
    if (row < 0 || row >= rows.size() || !player)
        return;
    if (playerTimeLabel)
        playerTimeLabel->setText(ciFormatPlaybackTime(player->position()));
    const qint64 duration = player->duration();
    // The reverse of seekPlayback: 20000 ms of 80000 ms sets the slider to 250. It is left alone
    // while the user drags it, as it would jump back under the mouse, and while the length is 0,
    // which would be a division by zero.
    if (playerSlider && !playerSlider->isSliderDown() && duration > 0)
        playerSlider->setValue(int(player->position() * 1000 / duration));
}

// Replaces the chips. Each gets its position in labels as its id, which is the number
// filterChipClicked stores in filterIndex. Checking the first one in code does not emit idClicked,
// so there is no rebuild from here and filterIndex remains the caller's task.
void CallIntelligenceViewController::setFilterChips(const QStringList &labels)
{
    const auto old = chipGroup->buttons();
    for (QAbstractButton *button : old) {
        chipGroup->removeButton(button);
        chipLayout->removeWidget(button);
        // Deletion waits for the event loop, so a chip is not destroyed inside its own signal. It
        // leaves group and layout at once, which frees its id for the new chip.
        button->deleteLater();
    }
    for (int i = 0; i < labels.size(); ++i) {
        auto *chip = new QToolButton(filterBar);
        chip->setText(labels.at(i));
        chip->setCheckable(true);
        chip->setFont(ciFont(400, 12));
        chip->setMinimumWidth(56);
        chip->setFocusPolicy(Qt::NoFocus);
        chipGroup->addButton(chip, i);
        chipLayout->addWidget(chip);
    }
    if (QAbstractButton *first = chipGroup->button(0))
        first->setChecked(true);
}

void CallIntelligenceViewController::filterChipClicked(int id)
{
    // Filters work on data already loaded, so a chip needs no request. numberGroups and dayGroups
    // stay complete, and returning to the first chip brings everything back.
    filterIndex = id;
    rebuildList();
}

// Gives the row at index if it carries a number group, else null. The pointer leads into rows and
// is void once the list is rebuilt, so it must be used at once and not stored.
const CIListRow *CallIntelligenceViewController::groupRowAt(int index) const
{
    if (index < 0 || index >= rows.size())
        return nullptr;
    const CIListRow &row = rows.at(index);
    if (row.kind != CIListRowKind::Group && row.kind != CIListRowKind::NumberSummary)
        return nullptr;
    return &row;
}

void CallIntelligenceViewController::callNumberForRow(int index)
{
    if (const CIListRow *row = groupRowAt(index))
        emit didRequestCallToNumber(row->group->number);
}

void CallIntelligenceViewController::messageNumberForRow(int index)
{
    if (const CIListRow *row = groupRowAt(index))
        emit didRequestTextToNumber(row->group->number);
}

void CallIntelligenceViewController::showContactForRow(int index)
{
    if (const CIListRow *row = groupRowAt(index))
        emit didRequestContactForNumber(row->group->number);
}

void CallIntelligenceViewController::videoCallForRow(int index)
{
    const CIListRow *row = groupRowAt(index);
    if (!row)
        return;
    // Both no result and an empty handle mean that the number cannot be reached by video; nothing
    // is emitted then.
    const std::optional<QString> handle = matchInfoForNumber(row->group->number);
    if (handle.has_value() && !handle->isEmpty())
        emit didRequestVideoWithHandle(*handle);
}

// Colours were fixed when the widgets were set up, so header icons and label palettes are set
// again by hand. The stamp caches must be emptied before renderRows, or the rows would be painted
// with icons in the old colours.
void CallIntelligenceViewController::applyAppearance()
{
    backButton->setIcon(KTImages::symbolIcon(QStringLiteral("chevron.left"), ciPrimaryText(), 14));
    refreshButton->setIcon(KTImages::symbolIcon(QStringLiteral("arrow.clockwise"), ciPrimaryText(), 16));
    setTextColor(titleLabel, ciPrimaryText());
    setTextColor(emptyLabel, ciSecondaryText());
    // Colours are taken when rows are laid out and icons are tinted once: both are made again.
    rowStamps->clearCaches();
    renderRows();
}

void CallIntelligenceViewController::saveWindowFrame()
{
    if (QWidget *top = window())
        KTSettings::saveWindowGeometry(QString::fromLatin1(kFrameKey), top);
}

bool CallIntelligenceViewController::restoreWindowFrame(QWidget *window)
{
    if (!window)
        return false;
    return KTSettings::restoreWindowGeometry(QString::fromLatin1(kFrameKey), window);
}

// ---- The list of rows ----

void CallIntelligenceViewController::applyGroupFilter()
{
    // The first chip shows every group. The second keeps groups with at least one missed call or
    // the state UNANSWERED, the third those marked aged. Any other index leaves visibleGroups as
    // it was.
    if (filterIndex == 0) {
        visibleGroups = numberGroups;
        return;
    }
    if (filterIndex != 1 && filterIndex != 2)
        return;
    visibleGroups.clear();
    for (const auto &group : std::as_const(numberGroups)) {
        const bool keep = filterIndex == 1
                              ? (group->missedCount > 0 || group->state == QLatin1String("UNANSWERED"))
                              : group->aged;
        if (keep)
            visibleGroups.append(group);
    }
}

// Filters the records inside each day. Index 1 keeps calls with the disposition ANSWERED, 2 and 3
// keep the other calls, and voicemails and notes appear only under index 0. Days left without
// records are dropped together with their header.
void CallIntelligenceViewController::applyDayFilter()
{
    if (filterIndex == 0) {
        visibleDayGroups = dayGroups;
        return;
    }
    QList<QSharedPointer<CIDayGroup>> kept;
    for (const auto &day : std::as_const(dayGroups)) {
        QList<CIRecordPtr> records;
        for (const CIRecordPtr &record : day->records) {
            if (record->recordType() != CIRecordType::Call || filterIndex > 3)
                continue;
            const bool answered = static_cast<const CICallRecord &>(*record).disposition == QLatin1String("ANSWERED");
            if (filterIndex == 1 ? answered : !answered)
                records.append(record);
        }
        if (records.isEmpty())
            continue;
        // A filtered day is a new object with the same heading data. Cutting down the records of
        // the original would lose them for the next filter, since dayGroups shares it.
        auto copy = QSharedPointer<CIDayGroup>::create();
        copy->title = day->title;
        copy->lastDate = day->lastDate;
        copy->lastDateSortable = day->lastDateSortable;
        copy->state = day->state;
        copy->records = records;
        kept.append(copy);
    }
    visibleDayGroups = kept;
}

// Turns one record into its rows. A call is followed directly by a second row with its detail if
// it is expanded, has a summary and is rated above 0, so one record can take two rows and row
// indexes do not match record positions.
void CallIntelligenceViewController::appendRecordRows(QList<CIListRow> &list, const CIRecordPtr &record) const
{
    switch (record->recordType()) {
    case CIRecordType::Call: {
        const auto call = record.staticCast<CICallRecord>();
        list.append(CIListRow(CIListRowKind::Call, call));
        if (expandedCallIds.contains(call->rid) && call->summary && call->summary->overallRating > 0)
            list.append(CIListRow(CIListRowKind::CallDetail, call));
        break;
    }
    case CIRecordType::Voicemail:
        list.append(CIListRow(record.staticCast<CIVoicemailRecord>()));
        break;
    case CIRecordType::Note:
        list.append(CIListRow(record.staticCast<CINoteRecord>()));
        break;
    }
}

// Flattens the visible groups into rows: a group row, then its records, with day headers if the
// group spans more than one day. Records of days A, A and B give group, header A, two records,
// header B, one record; three records of day A alone get no header.
void CallIntelligenceViewController::buildOverviewRows()
{
    QList<CIListRow> list;
    for (const auto &group : std::as_const(visibleGroups)) {
        list.append(CIListRow(CIListRowKind::Group, group));
        QSet<QString> keys;
        for (const CIRecordPtr &record : group->records) {
            if (!record->dateKey.isNull())
                keys.insert(record->dateKey);
        }
        QString current;
        for (const CIRecordPtr &record : group->records) {
            // A header is added when the day differs from the last one seen, so the records are
            // expected in day order; a day that comes back later gets a second header. Records
            // without a day key add none and stay under the header above them.
            if (keys.size() > 1 && !record->dateKey.isNull() && record->dateKey != current) {
                current = record->dateKey;
                auto day = QSharedPointer<CIDayGroup>::create();
                day->title = record->dateKey;
                day->lastDateSortable = record->sortableDate;
                list.append(CIListRow(day));
            }
            appendRecordRows(list, record);
        }
    }
    rows = list;
}

// Puts the summary of the number on top, then each visible day with its records. Unlike in the
// overview, a day always has its header here, even if it is the only one.
void CallIntelligenceViewController::buildHistoryRows()
{
    QList<CIListRow> list;
    if (currentGroup)
        list.append(CIListRow(CIListRowKind::NumberSummary, currentGroup));
    for (const auto &day : std::as_const(visibleDayGroups)) {
        list.append(CIListRow(day));
        for (const CIRecordPtr &record : day->records)
            appendRecordRows(list, record);
    }
    rows = list;
}

// The one place where loaded data, filter and expanded calls become rows. It must run after a
// change to any of them. Order matters: filter, build rows, find the playing row again, trim the
// cache, then tell model and view, which need the final rows.
void CallIntelligenceViewController::rebuildList()
{
    if (page == CIPage::Overview) {
        applyGroupFilter();
        buildOverviewRows();
    } else {
        applyDayFilter();
        buildHistoryRows();
    }
    // Row numbers from before the rebuild are void. The search goes by object first, which is
    // enough after a filter or an opened detail, and by kind and rid only if that fails. A hidden
    // record gives -1 but stays in playingRecord, so it can be found in a later rebuild.
    playingRowIndex = rowIndexForRecord(playingRecord.data());
    if (playingRowIndex < 0 && playingRecord) {
        // A reload brings new record objects: the playing one is found again by kind and rid.
        const bool voicemail = playingRecord->recordType() == Voicemail;
        for (int i = 0; i < rows.size(); ++i) {
            const CIListRow &row = rows.at(i);
            const CIRecordPtr candidate = voicemail ? CIRecordPtr(row.voicemail) : CIRecordPtr(row.call);
            if (row.kind == (voicemail ? CIListRowKind::Voicemail : CIListRowKind::Call) && candidate
                && candidate->rid == playingRecord->rid) {
                playingRecord = candidate;
                playingRowIndex = i;
                break;
            }
        }
    }
    // What no row shows any more is forgotten; a long list of wrapped texts is measured as it
    // comes into view.
    QHash<RowKey, RowCacheEntry> kept;
    // Counts the rows whose height has to be worked out. Up to eagerRowLimit the list is measured
    // directly; above it lazyMeasuring is on, and measureCursor starts again at the top.
    int toMeasure = 0;
    for (const CIListRow &row : std::as_const(rows)) {
        const RowKey key = rowKey(row);
        if (const auto found = rowCache.constFind(key); found != rowCache.cend())
            kept.insert(key, *found);
        if (rowNeedsMeasuring(row))
            ++toMeasure;
    }
    rowCache = kept;
    lazyMeasuring = toMeasure > eagerRowLimit();
    measureCursor = 0;
    if (listModel->setRows(rows) > 0)
        listView->doItemsLayout();
    renderRows();
    const bool empty = rows.isEmpty();
    emptyLabel->setVisible(empty);
    scrollArea->setVisible(!empty);
    if (empty)
        emptyLabel->setText(QStringLiteral("No call activity for this period"));
}

// Repaints the present rows without filtering or building them anew. The labels and player
// controls lying over the list belong to old row positions, so they are deleted first and
// updateLiveWidgets starts with none. Between the two, updatePlayerProgress has to cope with
// missing controls, which is why it tests for them.
void CallIntelligenceViewController::renderRows()
{
    // Every row is laid out again when it is next painted; heights stay unless a row's changes.
    forgetRowLayouts();
    dropLiveSelectableLabels();
    delete playerTimeLabel.data();
    delete playerSlider.data();
    liveStripRow = -1;
    listModel->rowsChanged(0, int(rows.size()) - 1);
    listView->resetPointer();
    updateLiveWidgets();
}

// Joins several requests into one: while a pass is pending, further calls do nothing. The flag is
// cleared before renderRows, so a request made during the rendering is not lost but sets up
// another pass. Rows are drawn again, not rebuilt.
void CallIntelligenceViewController::scheduleRebuild()
{
    if (rowsRenderPending)
        return;
    rowsRenderPending = true;
    performOnMainThreadGuarded(this, [this] {
        rowsRenderPending = false;
        renderRows();
    });
}

// Finds the row that shows exactly this object, or -1 for null or a record not shown. The kind is
// tested as well because a detail row holds the same call as the row above it, and the play button
// belongs to the call row.
int CallIntelligenceViewController::rowIndexForRecord(const CIRecord *record) const
{
    if (!record || rows.isEmpty())
        return -1;
    for (int i = 0; i < rows.size(); ++i) {
        const CIListRow &row = rows.at(i);
        if ((row.kind == CIListRowKind::Call && row.call.data() == record)
            || (row.kind == CIListRowKind::Voicemail && row.voicemail.data() == record))
            return i;
    }
    return -1;
}

// ---- The intelligence server ----

namespace {

// Numbers come from the service; they go into paths encoded so they stay one path segment.
QString pathSegment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// Sends one request and reports through completion(value, error). An empty error means success,
// but value can still be invalid if the reply had no body, so callers also check its type.
void CallIntelligenceViewController::intelligenceRequest(const QByteArray &method, const QString &path,
                                                         const QVariant &body,
                                                         const IntelligenceCompletion &completion)
{
    auto *login = KTLoginManager::instance();
    const QString key = login->apiKey();
    if (key.isEmpty()) {
        // Without a key, and with an invalid path below, the completion runs before this method
        // returns. Callers must therefore have their state, such as loading bar and generation, in
        // place before they call.
        completion(QVariant(), QStringLiteral("Not authenticated"));
        return;
    }
    KTHttpRequest request;
    request.method = method;
    request.url = QUrl(path, QUrl::TolerantMode);
    if (!request.url.isValid()) {
        completion(QVariant(), QStringLiteral("Invalid URL"));
        return;
    }
    request.headers.append({QByteArrayLiteral("X-API-Key"), key.toUtf8()});
    if (body.isValid())
        request.setJsonBody(body);
    const KTHttpCompletion done = [method, completion](const KTHttpResponse &response) {
        // Status 0 means that no HTTP answer came back at all, so the transport error is the
        // message. Any other status outside 200 to 299 is reported by its number and the body is
        // not looked at.
        if (response.statusCode == 0) {
            const QString error = response.errorString.isEmpty() ? response.errorMessage() : response.errorString;
            logLine(QString::fromLatin1(method) + QStringLiteral(" failed: ") + error);
            completion(QVariant(), error);
            return;
        }
        if (response.statusCode < 200 || response.statusCode > 299) {
            completion(QVariant(), QStringLiteral("Server error: %1").arg(response.statusCode));
            return;
        }
        if (response.body.trimmed().isEmpty()) {
            completion(QVariant(), QString());
            return;
        }
        QString parseError;
        const QVariant value = KTJson::parse(response.body, &parseError);
        if (!parseError.isEmpty()) {
            completion(QVariant(), parseError);
            return;
        }
        completion(value, QString());
    };
    // A create must not be made twice; reads, updates and deletes may be repeated.
    if (method == "POST")
        sendAtMostOnce(request, login->intelligenceBaseURL(), login->intelligenceFallbackBaseURL(), this, done,
                       scaledTimeout(15000), scaledTimeout(10000));
    else
        KTHttp::sendWithFailover(request, login->intelligenceBaseURL(), login->intelligenceFallbackBaseURL(), this, done,
                                 scaledTimeout(15000), scaledTimeout(10000));
}

void CallIntelligenceViewController::intelligenceGet(const QString &path, const IntelligenceCompletion &completion)
{
    intelligenceRequest("GET", path, QVariant(), completion);
}

void CallIntelligenceViewController::intelligencePost(const QString &path, const QVariantMap &body,
                                                      const IntelligenceCompletion &completion)
{
    intelligenceRequest("POST", path, body, completion);
}

void CallIntelligenceViewController::intelligencePut(const QString &path, const QVariantMap &body,
                                                     const IntelligenceCompletion &completion)
{
    intelligenceRequest("PUT", path, body, completion);
}

void CallIntelligenceViewController::intelligenceDelete(const QString &path, const IntelligenceCompletion &completion)
{
    intelligenceRequest("DELETE", path, QVariant(), completion);
}

void CallIntelligenceViewController::setLoading(bool on)
{
    // Starting a load takes away the empty message, which would otherwise stand behind the busy
    // bar. Ending it does not bring the message back; rebuildList decides that from the rows.
    if (on) {
        loadingBar->show();
        loadingBar->raise();
        emptyLabel->hide();
    } else {
        loadingBar->hide();
    }
}

void CallIntelligenceViewController::loadIntelligence()
{
    logLine(QStringLiteral("loadIntelligence"));
    // An empty accountId means that the account is not known yet. The test runs first then and the
    // groups load from its success callback; later calls go straight to the groups.
    if (accountId.isEmpty())
        fetchAuthTest([this] { loadGroupsForScope(); });
    else
        loadGroupsForScope();
}

// Asks the server who the user is and takes over account, name, rid and rights. Each field is
// accepted only if it has a suitable type, so a missing or odd one leaves the old value. On
// failure onSuccess is not called and accountId stays empty, so the next loadIntelligence tries
// again.
void CallIntelligenceViewController::fetchAuthTest(const std::function<void()> &onSuccess)
{
    setLoading(true);
    intelligenceGet(QStringLiteral("/api/intelligence/auth-test"), [this, onSuccess](const QVariant &value,
                                                                                     const QString &error) {
        if (!error.isEmpty() || value.typeId() != QMetaType::QVariantMap) {
            logLine(QStringLiteral("Auth test failed: ") + error);
            loadingBar->hide();
            // Nothing has been loaded at this point, so rebuildList is not used: it would replace
            // this text with the one about no call activity.
            emptyLabel->setText(QStringLiteral("Unable to connect to intelligence server"));
            emptyLabel->show();
            scrollArea->hide();
            return;
        }
        const QVariant userValue = value.toMap().value(QStringLiteral("user"));
        if (userValue.typeId() == QMetaType::QVariantMap) {
            const QVariantMap user = userValue.toMap();
            const QVariant account = user.value(QStringLiteral("accountId"));
            if (KTJson::isString(account) || KTJson::isNumber(account))
                accountId = KTJson::toString(account);
            const QVariant name = user.value(QStringLiteral("name"));
            if (KTJson::isString(name))
                userName = name.toString();
            const QVariant rid = user.value(QStringLiteral("rid"));
            if (KTJson::isString(rid) || KTJson::isNumber(rid))
                userId = KTJson::toInt64(rid);
            const QVariant access = user.value(QStringLiteral("hasAccountAccess"));
            if (KTJson::isNumber(access) || KTJson::isBool(access))
                hasAccountAccess = KTJson::toBool(access);
            const QVariant orgs = user.value(QStringLiteral("managedOrgs"));
            if (orgs.typeId() == QMetaType::QVariantList && !orgs.toList().isEmpty()) {
                managedOrgs = orgs.toList();
                const QVariant first = managedOrgs.first();
                if (first.typeId() == QMetaType::QVariantMap) {
                    // orgId takes the id of the first managed organization. It does not choose
                    // what is shown; that is selectedOrgId, which rebuildOrgPicker sets to 0.
                    const QVariant id = first.toMap().value(QStringLiteral("id"));
                    if (KTJson::isString(id) || KTJson::isNumber(id))
                        orgId = KTJson::toInt64(id);
                }
            }
            if (!managedOrgs.isEmpty() || hasAccountAccess)
                rebuildOrgPicker();
        }
        logLine(QStringLiteral("Auth test succeeded, accountId=%1, userId=%2, orgId=%3, managedOrgs=%4, hasAccountAccess=%5")
                    .arg(accountId)
                    .arg(userId)
                    .arg(orgId)
                    .arg(managedOrgs.size())
                    .arg(hasAccountAccess ? QStringLiteral("true") : QStringLiteral("false")));
        if (onSuccess)
            onSuccess();
    });
}

void CallIntelligenceViewController::rebuildOrgPicker()
{
    orgPicker->clear();
    // The item data is the scope itself: 0 for the user's own calls, -1 for the whole account,
    // above 0 the id of an organization. orgPickerChanged copies it into selectedOrgId, and the
    // fetch methods and callBriefPath branch on it.
    orgPicker->addItem(QStringLiteral("My Calls"), qint64(0));
    if (hasAccountAccess)
        orgPicker->addItem(QStringLiteral("All Calls"), qint64(-1));
    for (const QVariant &entry : std::as_const(managedOrgs)) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap org = entry.toMap();
        QString name = KTJson::stringValue(org, QStringLiteral("name"));
        if (name.isEmpty())
            name = QStringLiteral("Organization");
        orgPicker->addItem(name, KTJson::int64Value(org, QStringLiteral("id")));
    }
    orgPicker->setVisible(page == CIPage::Overview);
    // Filling the picker again sets the scope back to the user's own calls. Variable and visible
    // entry are set together, since setting the index in code does not call orgPickerChanged.
    selectedOrgId = 0;
    orgPicker->setCurrentIndex(orgPicker->findData(qint64(0)));
}

void CallIntelligenceViewController::loadGroupsForScope()
{
    if (selectedOrgId > 0)
        fetchOrgIntelligence();
    else if (selectedOrgId == -1)
        fetchAccountIntelligence();
    else
        fetchUserIntelligence();
}

void CallIntelligenceViewController::fetchUserIntelligence()
{
    logLine(QStringLiteral("Fetching user intelligence for period: ") + period);
    fetchGroupsAtPath(QStringLiteral("/api/intelligence/user?period=%1&tz=%2").arg(period, ciTimeZoneParam()),
                      QStringLiteral("user"));
}

void CallIntelligenceViewController::fetchAccountIntelligence()
{
    logLine(QStringLiteral("Fetching account intelligence for period: ") + period);
    fetchGroupsAtPath(QStringLiteral("/api/intelligence/account?period=%1&tz=%2").arg(period, ciTimeZoneParam()),
                      QStringLiteral("account"));
}

void CallIntelligenceViewController::fetchOrgIntelligence()
{
    logLine(QStringLiteral("Fetching org intelligence for orgId=%1, period=%2").arg(selectedOrgId).arg(period));
    fetchGroupsAtPath(QStringLiteral("/api/intelligence/organization/%1?period=%2&tz=%3")
                          .arg(selectedOrgId)
                          .arg(period, ciTimeZoneParam()),
                      QStringLiteral("org"));
}

// Loads the groups for any scope; scope itself is used only in log lines. A failure empties the
// list, so the figures of an earlier period or organization do not stay under the new selection.
void CallIntelligenceViewController::fetchGroupsAtPath(const QString &path, const QString &scope)
{
    setLoading(true);
    const quint64 generation = ++overviewGeneration;
    intelligenceGet(path, [this, scope, generation](const QVariant &value, const QString &error) {
        if (generation != overviewGeneration)
            return; // a newer overview load was started; its reply decides
        loadingBar->hide();
        if (!error.isEmpty() || value.typeId() != QMetaType::QVariantMap) {
            logLine(scope + QStringLiteral(" intelligence fetch failed: ") + error);
            numberGroups.clear();
            rebuildList();
            return;
        }
        QList<QSharedPointer<CINumberGroup>> groups;
        const QVariant records = value.toMap().value(QStringLiteral("records"));
        if (records.typeId() == QMetaType::QVariantList) {
            const QVariantList list = records.toList();
            logLine(QStringLiteral("%1 records array has %2 items").arg(scope).arg(list.size()));
            // Entries that are not objects are skipped, and a reply without a records list counts
            // as an empty result, not as an error.
            for (const QVariant &entry : list)
                if (entry.typeId() == QMetaType::QVariantMap)
                    groups.append(CINumberGroup::fromMap(entry.toMap()));
        } else {
            logLine(QStringLiteral("'records' key not found or not an array"));
        }
        numberGroups = groups;
        logLine(QStringLiteral("Loaded %1 %2 number groups").arg(numberGroups.size()).arg(scope));
        // New data starts unfiltered. The index and the checked chip have to be changed together,
        // because checking a chip in code does not reach filterChipClicked.
        filterIndex = 0;
        if (QAbstractButton *all = chipGroup->button(0))
            all->setChecked(true);
        rebuildList();
    });
}

void CallIntelligenceViewController::fetchNumberHistory(const QString &number)
{
    setLoading(true);
    QString path;
    // The same scope as in the overview decides the path, so the history covers the calls the
    // group was counted from. Number and time zone go into one arg call: a leading plus is encoded
    // as %2B, and a separate second call would take its %2 for a place marker.
    if (selectedOrgId > 0)
        path = QStringLiteral("/api/intelligence/organization/%1/number/%2?tz=%3")
                   .arg(selectedOrgId)
                   .arg(pathSegment(number), ciTimeZoneParam());
    else if (selectedOrgId == -1)
        path = QStringLiteral("/api/intelligence/account/number/%1?tz=%2").arg(pathSegment(number), ciTimeZoneParam());
    else
        path = QStringLiteral("/api/intelligence/number/%1?tz=%2").arg(pathSegment(number), ciTimeZoneParam());
    const quint64 generation = ++historyGeneration;
    // Remembers the group by identity. Going back clears currentGroup and opening another group
    // replaces it, so a reply for the earlier one no longer matches, even though going back does
    // not raise historyGeneration.
    const QSharedPointer<CINumberGroup> group = currentGroup;
    intelligenceGet(path, [this, number, generation, group](const QVariant &value, const QString &error) {
        // Only the newest history load applies, and only while its number is still the one shown.
        if (generation != historyGeneration || currentGroup != group)
            return;
        loadingBar->hide();
        if (!error.isEmpty() || value.typeId() != QMetaType::QVariantMap) {
            logLine(QStringLiteral("Number history fetch failed: ") + error);
            dayGroups.clear();
            rebuildList();
            return;
        }
        QList<QSharedPointer<CIDayGroup>> days;
        const QVariant list = value.toMap().value(QStringLiteral("days"));
        if (list.typeId() == QMetaType::QVariantList)
            for (const QVariant &entry : list.toList())
                if (entry.typeId() == QMetaType::QVariantMap)
                    days.append(CIDayGroup::fromMap(entry.toMap()));
        dayGroups = days;
        logLine(QStringLiteral("Loaded %1 day groups for %2").arg(dayGroups.size()).arg(number));
        rebuildList();
    });
}

void CallIntelligenceViewController::orgPickerChanged(int index)
{
    selectedOrgId = orgPicker->itemData(index).toLongLong();
    logLine(QStringLiteral("Org selection changed to %1 (%2)").arg(selectedOrgId).arg(orgPicker->itemText(index)));
    loadGroupsForScope();
}

void CallIntelligenceViewController::periodPickerChanged(int index)
{
    // Server keys in the order of the entries in periodPicker, so index 2, This Week, gives week.
    // A new entry must be added in both places at the same position, and the range check below has
    // to grow with it.
    static const char *const keys[] = {"today", "yesterday", "week", "month"};
    if (index < 0 || index > 3)
        return;
    period = QString::fromLatin1(keys[index]);
    loadGroupsForScope();
}

// Reloads what the current page shows, with the scope and period already chosen. On the history
// page the group stays the same object, so the reply still passes the check in fetchNumberHistory.
void CallIntelligenceViewController::refreshClicked()
{
    logLine(QStringLiteral("Refresh clicked"));
    if (page == CIPage::Overview)
        loadGroupsForScope();
    else if (currentGroup)
        fetchNumberHistory(currentGroup->number);
}

// Makes the same choice as refreshClicked except on a history page without a group: there this
// loads the overview groups, while a click on refresh does nothing.
void CallIntelligenceViewController::reload()
{
    if (page == CIPage::NumberHistory && currentGroup)
        fetchNumberHistory(currentGroup->number);
    else
        loadGroupsForScope();
}
