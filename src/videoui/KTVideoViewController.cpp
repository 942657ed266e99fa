#include "KTVideoViewController.h"

#include "KTCallRecorder.h"

#include "KTAppearance.h"
#include "KTFlowLayout.h"
#include "KTNotificationCenter.h"
#include "KTPhoneKitColors.h"
#include "KTSettings.h"
#include "KTSocketIOClient.h"
#include "KTSurfaceID.h"
#include "KTVideoCallManager.h"
#include "KTVideoChipView.h"
#include "KTVideoCircleButton.h"
#include "KTVideoFlowWidget.h"
#include "KTVideoHubTileView.h"
#include "KTVideoPeopleHooks.h"
#include "KTVideoSignalingManager.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString kWindowFrameKey = QStringLiteral("VideoWindowFrame");
const QString kScheduledPrefix = QStringLiteral("sched-");

// A word-wrapped label narrower than the layout it sits in: the layout asks its height for the
// layout's whole width, where the text takes fewer lines than the label shows, and the text was
// cut at the top and bottom. Its height is the one for the width it really gets.
class NarrowWrappedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override { return QLabel::heightForWidth(qMin(width, maximumWidth())); }
    // Centred by the layout, it gets this width where the page has it, else the page's: never the
    // narrow hint of a word-wrapped label.
    QSize sizeHint() const override { return {maximumWidth(), QLabel::sizeHint().height()}; }
};
} // namespace

KTVideoViewController::KTVideoViewController(QWidget *parent)
    : QWidget(parent)
    , title(QStringLiteral("Video"))
{
    setWindowTitle(title);
    // As narrow as a pane of the shell can be: the hub and the stage narrow with it.
    setMinimumSize(320, 480);

    mainStack = new QStackedWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mainStack);

    hubSearchTimer = new QTimer(this);
    hubSearchTimer->setSingleShot(true);
    hubSearchTimer->setInterval(300);
    inviteeSearchTimer = new QTimer(this);
    inviteeSearchTimer->setSingleShot(true);
    inviteeSearchTimer->setInterval(300);
    controlsHideTimer = new QTimer(this);
    controlsHideTimer->setSingleShot(true);
    controlsHideTimer->setInterval(3000);
    connect(controlsHideTimer, &QTimer::timeout, this, &KTVideoViewController::hideControlsIfIdle);
    countdownTimer = new QTimer(this);
    countdownTimer->setInterval(1000);
    connect(countdownTimer, &QTimer::timeout, this, &KTVideoViewController::updateCountdown);
    connect(hubSearchTimer, &QTimer::timeout, this, [this] { runHubSearch(currentHubQuery()); });
    connect(inviteeSearchTimer, &QTimer::timeout, this, [this] { runSchedSearch(inviteeField->text().trimmed()); });

    buildHubPage();
    // The engine view joins the stage on the first successful join: building the screen (also
    // when the shell restores the video pane at start) starts no web engine.
    buildCallPage();

    setControlsHidden(false);
    mainStack->setCurrentWidget(hubPage);
    setInCallControls(false);
    updateHubStatus();
    updateJoinButton();

    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, &KTVideoViewController::followAppearance);

    KTVideoCallManager::instance()->setHostWidget(this);
    connectCallManager();
    connectRequests();
    // Another window or display picked for the running share: the still and the pause follow it.
    KTNotificationCenter::instance()->addObserver(KTVideoScreenShareContentDidChangeNotification, this,
                                                  [this](const KTNotification &) {
                                                      selfShareStill = QImage();
                                                      updateSelfSharePause(false);
                                                  });
    applySavedBackground();
}

KTVideoViewController::~KTVideoViewController()
{
    // The engine view belongs to the call manager and outlives the screen.
    if (engineView && engineView->parentWidget() == stageView) {
        engineView->removeEventFilter(this);
        engineView->setParent(nullptr);
    }
    if (cursorHidden)
        QApplication::restoreOverrideCursor();
}

void KTVideoViewController::connectCallManager()
{
    KTVideoCallManager *m = KTVideoCallManager::instance();
    auto presence = [this] {
        updateHubStatus();
        refreshHubSelection();
    };
    connect(m, &KTVideoCallManager::didGoOnline, this, presence);
    connect(m, &KTVideoCallManager::registrationFailed, this, presence);
    connect(m, &KTVideoCallManager::signalingDidDisconnect, this, presence);
    connect(m, &KTVideoCallManager::didJoinRoom, this, &KTVideoViewController::handleDidJoinRoom);
    connect(m, &KTVideoCallManager::didStartLocalVideo, this, &KTVideoViewController::handleDidStartLocalVideo);
    connect(m, &KTVideoCallManager::didAddRemoteVideoTrack, this, &KTVideoViewController::handleDidAddRemoteVideoTrack);
    connect(m, &KTVideoCallManager::peerDidLeave, this, &KTVideoViewController::handlePeerDidLeave);
    connect(m, &KTVideoCallManager::peerIceStateChanged, this, &KTVideoViewController::handlePeerIceStateChanged);
    connect(m, &KTVideoCallManager::didLeaveRoom, this, &KTVideoViewController::handleDidLeaveRoom);
    connect(m, &KTVideoCallManager::didUpdateAudioLevels, this, &KTVideoViewController::handleDidUpdateAudioLevels);
    connect(m, &KTVideoCallManager::screenShareChanged, this, &KTVideoViewController::callScreenShareChanged);
    connect(m, &KTVideoCallManager::peerScreenShareStarted, this, &KTVideoViewController::handlePeerScreenShareStarted);
    connect(m, &KTVideoCallManager::peerScreenShareStopped, this, &KTVideoViewController::handlePeerScreenShareStopped);
    connect(m, &KTVideoCallManager::peerCameraChanged, this, &KTVideoViewController::handlePeerCameraChanged);
    connect(m, &KTVideoCallManager::peerMicChanged, this, &KTVideoViewController::handlePeerMicChanged);
    connect(m, &KTVideoCallManager::videoChatChannelResolved, this, &KTVideoViewController::videoChatChannelResolved);
    connect(m, &KTVideoCallManager::recordingStateChanged, this, &KTVideoViewController::handleRecordingStateChanged);
    connect(m, &KTVideoCallManager::recordingInProgressLateJoinBy, this, &KTVideoViewController::recordingLateJoinBy);
    connect(m, &KTVideoCallManager::beingControlledBy, this, &KTVideoViewController::handleBeingControlledBy);
    connect(m, &KTVideoCallManager::controlResponseFromPeer, this,
            &KTVideoViewController::handleControlResponseFromPeer);
    connect(m, &KTVideoCallManager::controlOfPeerEnded, this, &KTVideoViewController::handleControlOfPeerEnded);
    connect(m, &KTVideoCallManager::shareAskAnsweredByPeer, this, &KTVideoViewController::handleShareAskAnsweredByPeer);
    connect(m, &KTVideoCallManager::tileActionRequested, this, &KTVideoViewController::handleTileActionRequested);
    connect(m, &KTVideoCallManager::mutedByOrganizer, this, &KTVideoViewController::handleMutedByOrganizer);
    connect(m, &KTVideoCallManager::scheduledRoomClosed, this, &KTVideoViewController::handleScheduledRoomClosed);
    connect(m, &KTVideoCallManager::meetingClosesAtChanged, this, &KTVideoViewController::handleMeetingClosesAtChanged);
    connect(m, &KTVideoCallManager::stageActivity, this, &KTVideoViewController::handleStageActivity);
    connect(m, &KTVideoCallManager::backgroundEffectUnavailable, this,
            &KTVideoViewController::handleBackgroundEffectUnavailable);
    connect(m, &KTVideoCallManager::engineProblem, this, &KTVideoViewController::handleEngineProblem);
    connect(m, &KTVideoCallManager::didSendInvites, this, &KTVideoViewController::handleDidSendInvites);
    connect(m, &KTVideoCallManager::inviteeDidRespond, this, &KTVideoViewController::handleInviteeDidRespond);
}

// ---- Hub ----

void KTVideoViewController::fitHubHeading()
{
    // The start page lies inside the hub's margins.
    if (hubHeading)
        hubHeading->setWordWrap(QFontMetrics(hubHeading->font()).horizontalAdvance(hubHeading->text()) > width() - 48);
}

QHBoxLayout *KTVideoViewController::centredUpTo(QWidget *widget, int maximumWidth)
{
    widget->setMaximumWidth(maximumWidth);
    widget->setSizePolicy(QSizePolicy::Expanding, widget->sizePolicy().verticalPolicy());
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(0);
    row->addWidget(widget, 1);
    row->addStretch(0);
    return row;
}

QHBoxLayout *KTVideoViewController::buttonRow(QWidget *parent, const QList<QPushButton *> &buttons)
{
    auto *flow = new KTVideoFlowWidget(parent, 8, 8);
    int oneRow = -8;
    for (QPushButton *b : buttons) {
        flow->flowLayout()->addWidget(b);
        oneRow += b->sizeHint().width() + 8;
    }
    return centredUpTo(flow, oneRow);
}

void KTVideoViewController::buildHubPage()
{
    hubPage = new QWidget(mainStack);
    auto *v = new QVBoxLayout(hubPage);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    hubStatusLabel = new QLabel(hubPage);
    QFont statusFont = hubStatusLabel->font();
    statusFont.setPixelSize(12);
    hubStatusLabel->setFont(statusFont);
    hubStatusLabel->setForegroundRole(QPalette::PlaceholderText);
    hubStatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Join errors and peer names reach this line: never markup.
    hubStatusLabel->setTextFormat(Qt::PlainText);

    const struct
    {
        const char *symbol, *title, *subtitle;
    } tiles[] = {
        {"video.fill", "Start a call", "Ring people now, or start alone and share the link"},
        {"link", "Join a meeting", "Enter a meeting code or paste a link"},
        {"calendar.badge.plus", "Schedule a meeting", "Pick a time and invite people"},
    };
    auto *tileRow = new QHBoxLayout;
    tileRow->setContentsMargins(12, 0, 12, 0);
    tileRow->setSpacing(14);
    tileRow->addStretch();
    for (const auto &t : tiles) {
        auto *tile = new KTVideoHubTileView(QString::fromUtf8(t.symbol), QString::fromUtf8(t.title),
                                            QString::fromUtf8(t.subtitle), hubPage);
        const int index = int(hubTiles.size());
        connect(tile, &QAbstractButton::clicked, this, [this, index] { selectHubTile(index); });
        hubTiles << tile;
        tileRow->addWidget(tile);
    }
    tileRow->addStretch();

    hubPageStack = new QStackedWidget(hubPage);
    hubPageStack->addWidget(buildStartCallPage());
    hubPageStack->addWidget(buildJoinPage());
    hubPageStack->addWidget(buildSchedulePage());

    v->addSpacing(22);
    v->addItem(new QSpacerItem(0, 72, QSizePolicy::Minimum, QSizePolicy::Preferred));
    v->addLayout(tileRow);
    v->addSpacing(22);
    auto *stackRow = new QHBoxLayout;
    stackRow->setContentsMargins(24, 0, 24, 0);
    stackRow->addWidget(hubPageStack);
    v->addLayout(stackRow, 1);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(14, 8, 14, 10);
    footer->addWidget(hubStatusLabel, 1);
    v->addLayout(footer);

    mainStack->addWidget(hubPage);
    selectHubTile(0);
}

QWidget *KTVideoViewController::buildStartCallPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);

    hubPickerPanel = new QWidget(page);
    auto *p = new QVBoxLayout(hubPickerPanel);
    p->setContentsMargins(0, 0, 0, 0);
    p->setSpacing(0);
    auto *heading = new QLabel(QStringLiteral("Who would you like to call?"), hubPickerPanel);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(20);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    hubHeading = heading;
    p->addWidget(heading);
    p->addSpacing(8);
    auto *hint = new NarrowWrappedLabel(QStringLiteral("Search by @handle, name, email, extension, or phone number — only people with "
                                           "a Keltrano handle can be video called. Or start with nobody and share the "
                                           "meeting link."),
                            hubPickerPanel);
    QFont hintFont = hint->font();
    hintFont.setPixelSize(12);
    hint->setFont(hintFont);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setMaximumWidth(520);
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint->setObjectName(QStringLiteral("hubSearchHint"));
    p->addWidget(hint, 0, Qt::AlignHCenter);
    p->addSpacing(14);
    hubSearchField = new QLineEdit(hubPickerPanel);
    hubSearchField->setPlaceholderText(QStringLiteral("@handle, name, email, extension, or phone"));
    QFont searchFont = hubSearchField->font();
    searchFont.setPixelSize(16);
    hubSearchField->setFont(searchFont);
    hubSearchField->setFixedHeight(34);
    hubSearchField->setClearButtonEnabled(true);
    hubSearchField->installEventFilter(this);
    p->addLayout(centredUpTo(hubSearchField, 400));
    p->addSpacing(8);
    hubResultList = new QListWidget(hubPickerPanel);
    hubResultList->setFixedHeight(0);
    hubResultList->hide();
    p->addLayout(centredUpTo(hubResultList, 400));
    p->addSpacing(12);
    hubChipStrip = new QWidget(hubPickerPanel);
    auto *chips = new QHBoxLayout(hubChipStrip);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(6);
    hubChipStrip->setMinimumHeight(24);
    p->addWidget(hubChipStrip, 0, Qt::AlignHCenter);
    p->addSpacing(24);
    startButton = new QPushButton(QStringLiteral("Start && Get Link"), hubPickerPanel);
    applyPrimaryStyle(startButton, true);
    p->addWidget(startButton, 0, Qt::AlignHCenter);
    connect(hubSearchField, &QLineEdit::textChanged, this, &KTVideoViewController::hubSearchTextChanged);
    connect(hubSearchField, &QLineEdit::returnPressed, this, &KTVideoViewController::hubStartClicked);
    connect(hubResultList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { pickHubResult(hubResultList->row(item)); });
    connect(startButton, &QPushButton::clicked, this, &KTVideoViewController::hubStartClicked);

    linkReadyPanel = new QWidget(page);
    linkReadyPanel->hide();
    auto *r = new QVBoxLayout(linkReadyPanel);
    r->setContentsMargins(0, 12, 0, 0);
    linkReadyLabel = new QLabel(linkReadyPanel);
    linkReadyLabel->setWordWrap(true);
    linkReadyLabel->setAlignment(Qt::AlignCenter);
    linkReadyLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    linkReadyLabel->setTextFormat(Qt::PlainText);
    r->addWidget(linkReadyLabel);
    r->addSpacing(16);
    linkCopyButton = new QPushButton(QStringLiteral("Copy Link"), linkReadyPanel);
    linkShareButton = new QPushButton(QStringLiteral("Share…"), linkReadyPanel);
    linkJoinButton = new QPushButton(QStringLiteral("Join Now"), linkReadyPanel);
    applyPrimaryStyle(linkJoinButton, true);
    auto *back = new QPushButton(QStringLiteral("Back"), linkReadyPanel);
    r->addLayout(buttonRow(linkReadyPanel, {linkCopyButton, linkShareButton, linkJoinButton, back}));
    connect(linkCopyButton, &QPushButton::clicked, this, &KTVideoViewController::copyMeetingLink);
    connect(linkShareButton, &QPushButton::clicked, this, [this] { showShareMenu(linkShareButton); });
    connect(linkJoinButton, &QPushButton::clicked, this, &KTVideoViewController::joinCreatedMeeting);
    connect(back, &QPushButton::clicked, this, &KTVideoViewController::leaveLinkReadyPanel);

    v->addWidget(hubPickerPanel);
    v->addLayout(centredUpTo(linkReadyPanel, 460));
    v->addStretch();
    return page;
}

QWidget *KTVideoViewController::buildJoinPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    auto *hint = new QLabel(QStringLiteral("Enter the meeting code (XXXX-XXXX) or paste the meeting link."), page);
    QFont hintFont = hint->font();
    hintFont.setPixelSize(12);
    hint->setFont(hintFont);
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    v->addWidget(hint);
    v->addSpacing(14);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    joinCodeField = new QLineEdit(page);
    joinCodeField->setPlaceholderText(QStringLiteral("XXXX-XXXX or meeting link"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(14);
    joinCodeField->setFont(mono);
    joinCodeField->setMinimumWidth(120);
    joinCodeField->setMaximumWidth(270);
    joinCodeField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    joinButton = new QPushButton(QStringLiteral("Join Meeting"), page);
    row->addStretch();
    row->addWidget(joinCodeField);
    row->addWidget(joinButton);
    row->addStretch();
    v->addLayout(row);
    v->addSpacing(10);
    joinErrorLabel = new QLabel(page);
    joinErrorLabel->setObjectName(QStringLiteral("joinError"));
    // The typed code and the service's reason reach this line: never markup.
    joinErrorLabel->setTextFormat(Qt::PlainText);
    joinErrorLabel->setWordWrap(true);
    joinErrorLabel->setAlignment(Qt::AlignHCenter);
    QFont errorFont = joinErrorLabel->font();
    errorFont.setPixelSize(13);
    errorFont.setWeight(QFont::DemiBold);
    joinErrorLabel->setFont(errorFont);
    applyJoinErrorColor();
    joinErrorLabel->hide();
    // The whole page's width, the text centred in it: a longer reason is never cut.
    v->addWidget(joinErrorLabel);
    v->addStretch();
    connect(joinCodeField, &QLineEdit::textChanged, this, [this] { showJoinError(QString()); });
    connect(joinCodeField, &QLineEdit::textChanged, this, &KTVideoViewController::updateJoinButton);
    connect(joinCodeField, &QLineEdit::returnPressed, this, &KTVideoViewController::joinFromCodeField);
    connect(joinButton, &QPushButton::clicked, this, &KTVideoViewController::joinFromCodeField);
    return page;
}

void KTVideoViewController::applyPrimaryStyle(QPushButton *button, bool on)
{
    if (!on) {
        button->setStyleSheet(QString());
        return;
    }
    const QColor green = KTAppearance::greenColor();
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; font-weight: 600; border: none; border-radius: 6px; "
                       "padding: 5px 16px; }QPushButton:pressed { background: %2; }QPushButton:disabled { background: "
                       "%3; color: rgba(255,255,255,0.7); }")
            .arg(green.name(), green.darker(115).name(), green.lighter(130).name()));
}

void KTVideoViewController::selectHubTile(int index)
{
    hubTileIndex = index;
    for (int i = 0; i < hubTiles.size(); ++i)
        hubTiles.at(i)->setSelected(i == index);
    hubPageStack->setCurrentIndex(index);
    QWidget *focus = index == 0 ? static_cast<QWidget *>(hubSearchField)
                     : index == 1 ? static_cast<QWidget *>(joinCodeField)
                                  : scheduleFirstField;
    if (!inCall && isVisible() && focus)
        focus->setFocus(Qt::OtherFocusReason);
    if (index == 0)
        loadContactsIfStale();
    else if (index == 2)
        prepareScheduleForm();
}

void KTVideoViewController::updateHubStatus()
{
    KTVideoSignalingManager *s = KTVideoSignalingManager::instance();
    QString text;
    switch (s->registrationState()) {
    case KTVideoRegistrationState::Registered: {
        const QString handle = s->handle();
        text = QStringLiteral("Online as @%1 — ready for calls").arg(handle.isEmpty() ? QStringLiteral("?") : handle);
        break;
    }
    case KTVideoRegistrationState::NoHandle:
        text = QStringLiteral("Video calling requires a Keltrano handle — contact your administrator.");
        break;
    case KTVideoRegistrationState::Registering:
        text = QStringLiteral("Connecting…");
        break;
    default:
        text = QStringLiteral("Not connected");
        break;
    }
    hubStatusLabel->setText(text);
}

void KTVideoViewController::refreshStatusLineSoon()
{
    QTimer::singleShot(4000, Qt::CoarseTimer, this, [this] {
        if (!inCall)
            updateHubStatus();
    });
}

void KTVideoViewController::refreshHubSelection()
{
    auto *chips = static_cast<QHBoxLayout *>(hubChipStrip->layout());
    while (QLayoutItem *item = chips->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (const QString &h : std::as_const(hubSelectedHandles)) {
        const QString n = hubSelectedNames.value(h.toLower());
        const bool showName = !n.isEmpty() && n.compare(h, Qt::CaseInsensitive) != 0
                              && n.compare(QStringLiteral("@") + h, Qt::CaseInsensitive) != 0;
        auto *chip = new KTVideoChipView(showName ? QStringLiteral("%1 (@%2)").arg(n, h) : QStringLiteral("@%1").arg(h),
                                         hubChipStrip);
        chip->handle = h;
        connect(chip, &KTVideoChipView::clicked, this, [this, h] {
            hubSelectedHandles.removeAll(h);
            refreshHubSelection();
        });
        chips->addWidget(chip);
    }
    hubChipStrip->adjustSize();
    startButton->setEnabled(!creatingMeeting);
    startButton->setText(hubSelectedHandles.isEmpty() ? QStringLiteral("Start && Get Link")
                                                      : QStringLiteral("Start Video Call"));
}

void KTVideoViewController::updateJoinButton()
{
    const bool ready = !KTVideoSignalingManager::normalizedMeetingCode(joinCodeField->text()).isEmpty();
    applyPrimaryStyle(joinButton, ready);
    joinButton->setDefault(ready);
}

void KTVideoViewController::joinFromCodeField()
{
    const QString typed = joinCodeField->text().trimmed();
    const QString code = KTVideoSignalingManager::normalizedMeetingCode(typed);
    if (code.isEmpty()) {
        hubStatusLabel->setText(QStringLiteral("Enter the meeting code (XXXX-XXXX)."));
        refreshStatusLineSoon();
        showJoinError(typed.isEmpty() ? QStringLiteral("Enter the meeting code (XXXX-XXXX).")
                                      : QStringLiteral("“%1” isn't a meeting code. Enter it as XXXX-XXXX or paste the "
                                                       "meeting link.")
                                            .arg(typed.left(60)));
        joinCodeField->setFocus(Qt::OtherFocusReason);
        joinCodeField->selectAll();
        return;
    }
    joinRoomWithCode(code);
}

void KTVideoViewController::showJoinError(const QString &text)
{
    if (!joinErrorLabel)
        return;
    joinErrorLabel->setText(text);
    joinErrorLabel->setVisible(!text.isEmpty());
}

void KTVideoViewController::applyJoinErrorColor()
{
    // A style sheet of its own, not a palette: the shell sets its style sheet again when the
    // appearance changes, and that gives every label under it back its plain palette.
    joinErrorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(KTPhoneKit::redColor().name()));
}

void KTVideoViewController::followAppearance()
{
    // The colours this screen chose itself; the rest comes with the application's palette.
    applyJoinErrorColor();
    for (QPushButton *button : {startButton, linkJoinButton, scheduleButton})
        applyPrimaryStyle(button, true);
    updateJoinButton();
    if (chatBadge)
        applyChatBadgeColor();
}

void KTVideoViewController::joinRoomWithCode(const QString &text, const QStringList &handles)
{
    const QString code = KTVideoSignalingManager::normalizedMeetingCode(text);
    if (code.isEmpty())
        return;
    KTVideoCallManager *m = KTVideoCallManager::instance();
    if (inCall || m->isInRoom()) {
        qInfo().noquote() << "[KTVideoVC] joinRoomWithCode ignored - already in a call";
        return;
    }
    stopWaitingCountdown();
    const QString shown = KTVideoSignalingManager::formattedMeetingCode(code);
    joinCodeField->setText(shown);
    updateJoinButton();
    hubStatusLabel->setText(handles.isEmpty()
                                ? QStringLiteral("Joining meeting %1…").arg(shown)
                                : QStringLiteral("Calling %1 person(s) into %2…").arg(handles.size()).arg(shown));
    // While the manager is still joining another room it refuses this one itself.
    m->joinRoomWithCode(code, handles);
}

void KTVideoViewController::showWaitingCountdown(const QString &code, const QString &opensAt)
{
    QDateTime at = QDateTime::fromString(opensAt, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(opensAt, Qt::ISODate);
    if (!at.isValid()) {
        hubStatusLabel->setText(QStringLiteral("This meeting isn't open yet — try again closer to the start."));
        return;
    }
    waitingCode = code;
    waitingOpensAt = at;
    countdownTimer->start();
    updateCountdown();
}

QString KTVideoViewController::countdownText(qint64 leftMs)
{
    const qint64 s = (leftMs + 999) / 1000;
    if (leftMs > 3599000)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void KTVideoViewController::updateCountdown()
{
    if (waitingCode.isEmpty() || !waitingOpensAt.isValid()) {
        stopWaitingCountdown();
        return;
    }
    const qint64 left = QDateTime::currentDateTimeUtc().msecsTo(waitingOpensAt);
    const QString shown = KTVideoSignalingManager::formattedMeetingCode(waitingCode);
    if (left <= 0) {
        const QString code = waitingCode;
        stopWaitingCountdown();
        // Joining holds an active phone call: with one up, the meeting only says it is open and
        // the code stays in the field for the user to join when ready.
        if (KTVideoPeopleHooks::phoneCallActive && KTVideoPeopleHooks::phoneCallActive()) {
            joinCodeField->setText(shown);
            updateJoinButton();
            hubStatusLabel->setText(QStringLiteral("Meeting %1 is open — join when your phone call ends.").arg(shown));
            return;
        }
        joinRoomWithCode(code);
        return;
    }
    hubStatusLabel->setText(
        QStringLiteral("Meeting %1 opens in %2 — you'll be joined automatically.").arg(shown, countdownText(left)));
}

void KTVideoViewController::stopWaitingCountdown()
{
    countdownTimer->stop();
    waitingCode.clear();
    waitingOpensAt = QDateTime();
}

void KTVideoViewController::handleScheduledRoomClosed(const QString &, const QString &reason)
{
    stopWaitingCountdown();
    hubStatusLabel->setText(reason == QLatin1String("canceled") ? QStringLiteral("The meeting was canceled.")
                                                                 : QStringLiteral("The meeting has ended."));
}

// ---- Joining and leaving ----

void KTVideoViewController::takeEngineView()
{
    if (engineView)
        return;
    engineView = KTVideoCallManager::instance()->engineView();
    if (!engineView)
        return;
    engineView->setParent(stageView);
    placeEngineView();
    engineView->show();
    engineView->lower();
}

void KTVideoViewController::handleDidJoinRoom(const QString &room, const QString &errorMessage,
                                              const QString &errorCode, const QString &opensAt)
{
    KTVideoCallManager *m = KTVideoCallManager::instance();
    if (errorMessage.isEmpty() && errorCode.isEmpty()) {
        stopWaitingCountdown();
        takeEngineView();
        mainStack->setCurrentWidget(callPage);
        layoutNotices();
        layoutCallBar();
        if (fullScreenQuery && fullScreenQuery())
            controlsHideTimer->start();
        setInCallControls(true);
        showLocalDeviceState(true);
        recordButton->setVisible(m->isOrganizer() && m->isInRoom());
        layoutToolbar();
        layoutCallBar();
        armMeetingEndWarning();
        updateTitle();
        applyStageLayout();
        return;
    }
    setControlsHidden(false);
    mainStack->setCurrentWidget(hubPage);
    setInCallControls(false);
    if (errorCode == QLatin1String("not-open-yet") && room.startsWith(kScheduledPrefix)) {
        showWaitingCountdown(room.mid(kScheduledPrefix.size()), opensAt);
        return;
    }
    startingCall = false;
    refreshHubSelection();
    clearRingEntries();
    hubStatusLabel->setText((room.startsWith(kScheduledPrefix) ? QStringLiteral("Couldn't join: %1")
                                                               : QStringLiteral("Call failed: %1"))
                                .arg(errorMessage));
    refreshStatusLineSoon();
    // A code typed on the join page: the reason stays next to it.
    if (room.startsWith(kScheduledPrefix) && hubTileIndex == 1) {
        showJoinError(QStringLiteral("Couldn't join: %1")
                          .arg(errorMessage.isEmpty() ? QStringLiteral("the meeting code was not accepted") : errorMessage));
    }
}

void KTVideoViewController::handleDidLeaveRoom()
{
    ++callGeneration;
    retireNotices();
    closeCallQuestions();
    if (recorder && recorder->isRecording())
        stopRecording();
    recordButton->hide();
    if (recordingBadge)
        recordingBadge->hide();
    if (phoneBanner)
        phoneBanner->hide();
    recordingConsentPending = false;
    // The recorder is kept for later recordings: a phone call that outlasts the meeting must not
    // leave them without sound.
    if (steppedAside && recorder)
        recorder->setAudioMuted(false);
    steppedAside = false;
    cameraOffOnJoin = false;
    lateJoinHeld = false;
    returnChatPanel();
    KTSocketIOClient::clientForService(QStringLiteral("chat"))->removeHandlers(QStringLiteral("videochatbadge"));
    videoChatUuid.clear();
    setChatBadgeVisible(false);
    forgetRemoteControl();
    if (controlBanner)
        controlBanner->hide();
    clearRingEntries();
    clearStageTiles();
    mutedPeers.clear();
    // The people picked for this call were called: the next call starts from an empty list.
    hubSelectedHandles.clear();
    refreshHubSelection();
    setControlsHidden(false);
    mainStack->setCurrentWidget(hubPage);
    setInCallControls(false);
    updateHubStatus();
    updateTitle();
}

void KTVideoViewController::updateTitle()
{
    QString next = QStringLiteral("Video");
    const QVariantMap info = KTVideoCallManager::instance()->scheduledRoomInfo();
    if (inCall && !info.isEmpty()) {
        const QString t = info.value(QStringLiteral("title")).toString();
        const QString d = info.value(QStringLiteral("display")).toString();
        next = t.isEmpty() ? QStringLiteral("Video — %1").arg(d) : QStringLiteral("Video — %1 (%2)").arg(t, d);
    }
    if (next == title)
        return;
    title = next;
    setWindowTitle(title);
    KTNotificationCenter::instance()->post(KTSurfaceTitleDidChangeNotification, this);
}

void KTVideoViewController::acceptIncomingCall(const QString &room)
{
    KTVideoCallManager *m = KTVideoCallManager::instance();
    m->acceptIncomingCall(room);
    // Set once accepted: accepting from inside another call leaves that call first, and its end
    // clears what belonged to it. A join that did not start brings no local video to wait for.
    cameraOffOnJoin = m->isJoining();
}

void KTVideoViewController::saveWindowFrame()
{
    if (QWidget *w = window(); w && w != this)
        KTSettings::saveWindowGeometry(kWindowFrameKey, w);
}

bool KTVideoViewController::restoreWindowFrame(QWidget *widget)
{
    return KTSettings::restoreWindowGeometry(kWindowFrameKey, widget);
}

// ---- Events ----

void KTVideoViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *top = window();
    if (top != trackedWindow) {
        if (trackedWindow)
            trackedWindow->removeEventFilter(this);
        trackedWindow = top;
        if (top)
            top->installEventFilter(this);
    }
    updateFullScreenButton();
    updateSelfSharePause(false);
}

bool KTVideoViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched && watched == trackedWindow.data()
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize
            || event->type() == QEvent::WindowStateChange)) {
        // Whether this window lies inside the shared window can change with its place.
        updateSelfSharePause(false);
    }
    if (watched == stageView && event->type() == QEvent::Resize) {
        layoutNotices();
    } else if (watched == meetingBanner && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        placeEngineView();
    } else if (watched == callBar && event->type() == QEvent::Resize) {
        layoutToolbar();
        layoutCallBar();
    } else if (watched == inviteeField && event->type() == QEvent::FocusOut) {
        // A click on a suggestion moves the focus into the list first: let it land.
        QTimer::singleShot(150, this, [this] {
            if (!inviteeSuggestionList->hasFocus())
                inviteeSuggestionList->hide();
        });
    } else if (watched == hubSearchField && event->type() == QEvent::KeyPress
               && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down) {
        if (hubResultList->count() > 0) {
            hubResultList->setFocus(Qt::OtherFocusReason);
            hubResultList->setCurrentRow(0);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
