// The call page: stage, the round call bar, full-screen controls, the in-call menu and the
// meeting chat panel.

#include "KTVideoViewController.h"

#include "KTAppearance.h"
#include "KTCallRecorder.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTPlainText.h"
#include "KTSocketIOClient.h"
#include "KTVideoCallManager.h"
#include "KTVideoCircleButton.h"
#include "KTVideoSignalingManager.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QColor neutralFill()
{
    return QColor::fromRgbF(0.22f, 0.22f, 0.22f, 1.0f);
}
QColor openFill()
{
    return QColor::fromRgbF(0.04f, 0.52f, 1.0f, 1.0f);
}
} // namespace

void KTVideoViewController::buildCallPage()
{
    callPage = new QWidget(mainStack);
    QPalette black = callPage->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        black.setColor(group, QPalette::Window, Qt::black);
    callPage->setPalette(black);
    callPage->setAutoFillBackground(true);

    auto *h = new QHBoxLayout(callPage);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto *column = new QWidget(callPage);
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    stageView = new QWidget(column);
    stageView->setPalette(black);
    stageView->setAutoFillBackground(true);
    callBar = new QWidget(column);
    callBar->setPalette(black);
    callBar->setAutoFillBackground(true);
    callBar->setFixedHeight(64);
    v->addWidget(stageView, 1);
    v->addWidget(callBar, 0);
    stageView->installEventFilter(this);
    callBar->installEventFilter(this);

    sidePanel = new QWidget(callPage);
    auto *side = new QVBoxLayout(sidePanel);
    side->setContentsMargins(0, 0, 0, 0);
    sidePanel->setFixedWidth(340);
    sidePanel->hide();
    h->addWidget(column, 1);
    h->addWidget(sidePanel, 0);

    shareButton = makeCallBarButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Share Screen"), neutralFill());
    cameraButton = makeCallBarButton(QStringLiteral("video.fill"), QStringLiteral("Camera"), neutralFill());
    hangUpButton = makeCallBarButton(QStringLiteral("phone.down.fill"), QStringLiteral("Hang Up"),
                                     QColor::fromRgbF(1.0f, 0.23f, 0.19f, 1.0f));
    muteButton = makeCallBarButton(QStringLiteral("mic.fill"), QStringLiteral("Mute"), neutralFill());
    moreButton = makeCallBarButton(QStringLiteral("ellipsis"), QStringLiteral("More"), neutralFill());
    fullScreenButton = makeCallBarButton(QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                         QStringLiteral("Full Screen"), neutralFill());
    layoutButton = makeCallBarButton(QStringLiteral("square.grid.2x2"), QStringLiteral("Grid View"), neutralFill());
    addPeopleButton = makeCallBarButton(QStringLiteral("plus"), QStringLiteral("Add People"), neutralFill());
    chatButton = makeCallBarButton(QStringLiteral("message.fill"), QStringLiteral("Message the Call"), neutralFill());
    recordButton = makeCallBarButton(QStringLiteral("record.circle"), QStringLiteral("Record Call"), neutralFill());
    recordButton->hide();

    connect(cameraButton, &QAbstractButton::clicked, this, [this] { setCameraOn(cameraOff); });
    connect(hangUpButton, &QAbstractButton::clicked, this, &KTVideoViewController::hangUpClicked);
    connect(muteButton, &QAbstractButton::clicked, this, [this] { setMicMuted(!micMuted); });
    connect(moreButton, &QAbstractButton::clicked, this, &KTVideoViewController::moreClicked);
    connect(fullScreenButton, &QAbstractButton::clicked, this, &KTVideoViewController::fullScreenClicked);
    connect(layoutButton, &QAbstractButton::clicked, this, &KTVideoViewController::layoutClicked);
    connect(chatButton, &QAbstractButton::clicked, this, &KTVideoViewController::chatClicked);
    connect(shareButton, &QAbstractButton::clicked, this, &KTVideoViewController::shareClicked);
    connect(recordButton, &QAbstractButton::clicked, this, &KTVideoViewController::recordClicked);
    connect(addPeopleButton, &QAbstractButton::clicked, this, &KTVideoViewController::plusClicked);

    ringPanel = new QWidget(stageView);
    ringPanel->setAttribute(Qt::WA_StyledBackground);
    ringPanel->setStyleSheet(QStringLiteral("background: rgba(0,0,0,140); border-radius: 10px;"));
    ringPanel->hide();

    mainStack->addWidget(callPage);
}

KTVideoCircleButton *KTVideoViewController::makeCallBarButton(const QString &symbol, const QString &tip,
                                                              const QColor &fill)
{
    auto *button = new KTVideoCircleButton(callBar);
    button->setFillColor(fill);
    button->setSymbolName(symbol);
    button->setToolTip(tip);
    return button;
}

void KTVideoViewController::setInCallControls(bool on)
{
    inCall = on;
    for (KTVideoCircleButton *b : {cameraButton, hangUpButton, muteButton, layoutButton, fullScreenButton})
        b->setEnabled(on);
    // The chat view is lent by the application controller: without its hooks the button does nothing.
    chatButton->setEnabled(on && (chatPanelProvider || showChatInShell));
    shareButton->setEnabled(on);
    addPeopleButton->setEnabled(on);
    updateFullScreenButton();
    if (!on) {
        micMuted = false;
        cameraOff = false;
        muteButton->setSymbolName(QStringLiteral("mic.fill"));
        muteButton->setFillColor(neutralFill());
        muteButton->setToolTip(QStringLiteral("Mute"));
        cameraButton->setSymbolName(QStringLiteral("video.fill"));
        cameraButton->setFillColor(neutralFill());
        cameraButton->setToolTip(QStringLiteral("Camera"));
        shareButton->setSymbolName(QStringLiteral("square.and.arrow.up"));
        shareButton->setFillColor(neutralFill());
        shareButton->setToolTip(QStringLiteral("Share Screen"));
        activeSpeakerId.clear();
    }
}

void KTVideoViewController::updateFullScreenButton()
{
    if (fullScreenQuery && fullScreenQuery()) {
        fullScreenButton->setSymbolName(QStringLiteral("arrow.down.right.and.arrow.up.left"));
        fullScreenButton->setToolTip(QStringLiteral("Exit Full Screen"));
        if (inCall)
            controlsHideTimer->start();
    } else {
        fullScreenButton->setSymbolName(QStringLiteral("arrow.up.left.and.arrow.down.right"));
        fullScreenButton->setToolTip(QStringLiteral("Full Screen"));
        controlsHideTimer->stop();
        setControlsHidden(false);
    }
}

void KTVideoViewController::setControlsHidden(bool hidden)
{
    if (hidden == controlsHidden)
        return;
    controlsHidden = hidden;
    if (inCall)
        callBar->setVisible(!hidden);
    if (hidden && !cursorHidden) {
        QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        cursorHidden = true;
    } else if (!hidden && cursorHidden) {
        QApplication::restoreOverrideCursor();
        cursorHidden = false;
    }
}

void KTVideoViewController::hideControlsIfIdle()
{
    if (!(fullScreenQuery && fullScreenQuery()) || !inCall)
        return;
    if (callBar->isVisible() && callBar->rect().contains(callBar->mapFromGlobal(QCursor::pos()))) {
        controlsHideTimer->start();
        return;
    }
    if (controlsHidden)
        return;
    controlsHidden = true;
    callBar->hide();
    if (!cursorHidden) {
        QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        cursorHidden = true;
    }
}

void KTVideoViewController::handleStageActivity()
{
    if (!(fullScreenQuery && fullScreenQuery()) || !inCall)
        return;
    if (controlsHidden)
        setControlsHidden(false);
    controlsHideTimer->start();
}

void KTVideoViewController::layoutToolbar()
{
    const int w = callBar->width();
    if (w <= 0 || !inCall)
        return;
    const int rest = w - (w >= 680 ? 276 : 168);
    const int places = rest > 463 ? 3 : rest > 403 ? 2 : rest > 343 ? 1 : 0;
    KTVideoCallManager *m = KTVideoCallManager::instance();
    int shown = 0;
    for (KTVideoCircleButton *b : {addPeopleButton, chatButton, recordButton}) {
        if (b == recordButton && !(m->isOrganizer() && m->isInRoom())) {
            b->hide();
            continue;
        }
        const bool show = shown < places;
        b->setVisible(show);
        if (show)
            ++shown;
    }
    layoutButton->setVisible(w >= 680);
    moreButton->show();
}

void KTVideoViewController::layoutCallBar()
{
    const int W = callBar->width();
    const int H = callBar->height();
    QList<KTVideoCircleButton *> group;
    for (KTVideoCircleButton *b : {shareButton, cameraButton, hangUpButton, muteButton, addPeopleButton, chatButton,
                                   recordButton, moreButton}) {
        if (!b->isHidden())
            group << b;
    }
    const int n = int(group.size());
    const int y = (H - 44) / 2;
    int gap = 16;
    int x = (W - (44 * n + gap * qMax(n - 1, 0))) / 2;
    // In a narrow pane the group would reach the full-screen button: it closes up and moves left
    // of it.
    const int end = W - 60 - 8;
    if (n > 1 && x + 44 * n + gap * (n - 1) > end) {
        gap = qMax(4, (end - 8 - 44 * n) / (n - 1));
        x = qMax(8, (end - (44 * n + gap * (n - 1))) / 2);
    }
    for (KTVideoCircleButton *b : group) {
        b->move(x, y);
        x += 44 + gap;
    }
    fullScreenButton->move(W - 60, y);
    layoutButton->move(fullScreenButton->x() - 54, y);
    if (chatBadge) {
        chatBadge->move(chatButton->x() + 36, chatButton->y() - 2);
        chatBadge->setVisible(chatBadgeWanted && !chatButton->isHidden() && inCall);
        chatBadge->raise();
    }
}

void KTVideoViewController::applyStageLayout()
{
    KTVideoCallManager::instance()->setLayout(speakerLayout ? QStringLiteral("speaker") : QStringLiteral("grid"),
                                              activeSpeakerId);
}

void KTVideoViewController::hangUpClicked()
{
    stopWaitingCountdown();
    KTVideoCallManager::instance()->leaveRoom();
}

void KTVideoViewController::fullScreenClicked()
{
    Q_EMIT fullScreenRequested(fullScreenQuery ? !fullScreenQuery() : true);
}

void KTVideoViewController::layoutClicked()
{
    speakerLayout = !speakerLayout;
    if (speakerLayout) {
        layoutButton->setSymbolName(QStringLiteral("square.grid.2x2"));
        layoutButton->setToolTip(QStringLiteral("Grid View"));
    } else {
        layoutButton->setSymbolName(QStringLiteral("person.crop.rectangle"));
        layoutButton->setToolTip(QStringLiteral("Speaker View"));
    }
    applyStageLayout();
}

void KTVideoViewController::moreClicked()
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    KTVideoCallManager *m = KTVideoCallManager::instance();
    // What the bar has no room for comes first.
    if (addPeopleButton->isHidden())
        menu->addAction(QStringLiteral("Add People…"), this, &KTVideoViewController::plusClicked);
    if (chatButton->isHidden())
        menu->addAction(QStringLiteral("Chat"), this, &KTVideoViewController::chatClicked);
    if (recordButton->isHidden() && m->isOrganizer() && m->isInRoom()) {
        menu->addAction(recorder && recorder->isRecording() ? QStringLiteral("Stop Recording")
                                                            : QStringLiteral("Record…"),
                        this, &KTVideoViewController::recordClicked);
    }
    if (layoutButton->isHidden()) {
        menu->addAction(speakerLayout ? QStringLiteral("Grid View") : QStringLiteral("Speaker View"), this,
                        &KTVideoViewController::layoutClicked);
    }
    const QVariantList people = m->isInRoom() ? m->participants() : QVariantList();
    for (const QVariant &p : people) {
        const QVariantMap map = p.toMap();
        if (!map.value(QStringLiteral("sharing")).toBool())
            continue;
        const QString id = map.value(QStringLiteral("id")).toString();
        const QString name = map.value(QStringLiteral("name")).toString();
        if (!map.value(QStringLiteral("controllable")).toBool()) {
            menu->addAction(KTPlainText::menuText(QStringLiteral("%1's share can't be controlled from here").arg(name)))->setEnabled(false);
            continue;
        }
        const QString text = id == controlledPeerId ? QStringLiteral("Stop Controlling %1's Screen").arg(name)
                                                    : QStringLiteral("Request Control of %1's Screen").arg(name);
        menu->addAction(KTPlainText::menuText(text), this, [this, id] {
            if (controlOffers.contains(id))
                requestControlClicked(id);
            else
                showMeetingBanner(
                    QStringLiteral("Their share can't be controlled — ask them to share a window or their whole screen again"),
                    true);
        });
    }
    if (m->isOrganizer() && !people.isEmpty()) {
        QMenu *mute = menu->addMenu(QStringLiteral("Mute"));
        for (const QVariant &p : people) {
            const QVariantMap map = p.toMap();
            const bool micOn = map.value(QStringLiteral("micOn")).toBool();
            const QString name = map.value(QStringLiteral("name")).toString();
            const QString id = map.value(QStringLiteral("id")).toString();
            QAction *a = mute->addAction(KTPlainText::menuText(micOn ? name : QStringLiteral("%1 (muted)").arg(name)),
                                         this, [id] { KTVideoCallManager::instance()->mutePeer(id); });
            a->setEnabled(micOn);
        }
        if (people.size() > 1) {
            mute->addSeparator();
            mute->addAction(QStringLiteral("Mute Everyone Else"), this, [this] {
                KTVideoCallManager::instance()->muteAllPeers();
                showMeetingBanner(QStringLiteral("Everyone else is muted — they can unmute themselves"), true);
            });
        }
    }
    if (!m->isScreenShareActive() && !m->isFrameShareActive()) {
        QList<QPair<QString, QString>> candidates;
        for (const QVariant &p : people) {
            const QVariantMap map = p.toMap();
            const QString id = map.value(QStringLiteral("id")).toString();
            if (!map.value(QStringLiteral("sharing")).toBool() && !tileProps.contains(id + QStringLiteral("#screen")))
                candidates.append({id, map.value(QStringLiteral("name")).toString()});
        }
        auto ask = [this](const QString &id, const QString &name) {
            KTVideoCallManager::instance()->askPeerToShareScreen(id);
            showMeetingBanner(QStringLiteral("Asked %1 to share their screen…").arg(name), true);
        };
        if (candidates.size() == 1) {
            const auto [id, name] = candidates.constFirst();
            menu->addAction(KTPlainText::menuText(QStringLiteral("Ask %1 to Share Screen").arg(name)), this, [ask, id, name] { ask(id, name); });
        } else if (candidates.size() > 1) {
            QMenu *sub = menu->addMenu(QStringLiteral("Ask to Share Screen"));
            for (const auto &[id, name] : std::as_const(candidates))
                sub->addAction(KTPlainText::menuText(name), this, [ask, id, name] { ask(id, name); });
        }
    }
    if (!menu->isEmpty())
        menu->addSeparator();
    if (m->isInRoom()) {
        menu->addAction(QStringLiteral("Transfer Video to Another Device"), this,
                        &KTVideoViewController::transferToAnotherDeviceChosen);
        menu->addSeparator();
    }
    QMenu *background = buildBackgroundMenu(menu);
    background->setTitle(QStringLiteral("Background"));
    menu->addMenu(background);
    connect(background, &QMenu::triggered, this,
            [this](QAction *a) { applyBackgroundChoice(a->data().toInt(), window()); });
    const QPoint at = moreButton->mapToGlobal(QPoint(0, 0));
    menu->popup(QPoint(at.x(), at.y() - menu->sizeHint().height() - 4));
}

// ---- Meeting chat ----

void KTVideoViewController::chatClicked()
{
    if (chatPanelWidget) {
        returnChatPanel();
        return;
    }
    KTVideoCallManager *m = KTVideoCallManager::instance();
    if (!inCall || m->roomId().isEmpty())
        return;
    const QString room = m->roomId();
    const QString own = KTVideoSignalingManager::instance()->handle();
    const int generation = callGeneration;
    QPointer<KTVideoViewController> self(this);
    m->fetchRoomInfo(room, this, [self, room, own, generation](const QVariantList &participants) {
        if (self && self->callGeneration == generation)
            self->roomInfoForChat(room, own, participants);
    });
}

void KTVideoViewController::roomInfoForChat(const QString &room, const QString &ownHandle,
                                            const QVariantList &participants)
{
    if (chatPanelWidget || !inCall)
        return;
    QVariantList people;
    QStringList handles;
    for (const QVariant &entry : participants) {
        const QVariantMap map = entry.toMap();
        const QString handle = KTJson::stringValue(map, QStringLiteral("handle"), QString());
        if (handle.isEmpty())
            continue;
        handles << handle;
        if (handle.compare(ownHandle, Qt::CaseInsensitive) != 0) {
            people << QVariantMap{{QStringLiteral("name"), KTJson::stringValue(map, QStringLiteral("name"), QString())},
                                  {QStringLiteral("handle"), handle}};
        }
    }
    openVideoChatForRoom(room, people, handles);
}

void KTVideoViewController::openVideoChatForRoom(const QString &room, const QVariantList &participants,
                                                 const QStringList &handles)
{
    const QString apiKey = KTLoginManager::instance()->apiKey();
    if (apiKey.isEmpty()) {
        openChatPanel(participants, QString());
        return;
    }
    const QVariantMap payload{
        {QStringLiteral("api"), apiKey},
        {QStringLiteral("room"), room},
        {QStringLiteral("name"), QStringLiteral("Video Chat — %1")
                                     .arg(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat))},
        {QStringLiteral("members"), handles},
    };
    QPointer<KTVideoViewController> self(this);
    const int generation = callGeneration;
    KTSocketIOClient::clientForService(QStringLiteral("chat"))
        ->emitEvent(
            QStringLiteral("create_video_channel"), payload,
            [self, participants, generation](const QVariantList &args) {
                if (!self)
                    return;
                QString uuid;
                if (!args.isEmpty() && KTJson::isMap(args.constFirst())) {
                    const QVariantMap ack = args.constFirst().toMap();
                    if (KTJson::boolValue(ack, QStringLiteral("success"), false))
                        uuid = KTJson::stringValue(ack, QStringLiteral("uuid"), QString());
                }
                // A reply from a call that has ended names that call's conversation: it is
                // neither shared into nor opened over a later call.
                if (self->callGeneration != generation)
                    return;
                if (!uuid.isEmpty())
                    KTVideoCallManager::instance()->shareVideoChatChannel(uuid);
                if (!self->chatPanelWidget && self->inCall)
                    self->openChatPanel(participants, uuid);
            },
            10);
}

void KTVideoViewController::openChatPanel(const QVariantList &participants, const QString &uuid)
{
    if (showChatInShell && showChatInShell(uuid))
        return;
    if (!chatPanelProvider) {
        qInfo().noquote() << "[KTVideoVC] no chat panel provider wired";
        return;
    }
    QPointer<KTVideoViewController> self(this);
    QWidget *view = chatPanelProvider(participants, uuid, [self] {
        if (self)
            self->returnChatPanel();
    });
    if (!view)
        return;
    chatPanelWidget = view;
    sidePanel->layout()->addWidget(view);
    view->show();
    sidePanel->show();
    chatButton->setFillColor(openFill());
    setChatBadgeVisible(false);
}

void KTVideoViewController::returnChatPanel()
{
    if (QWidget *view = chatPanelWidget.data()) {
        chatPanelWidget.clear();
        sidePanel->layout()->removeWidget(view);
        view->hide();
        view->setParent(nullptr);
        Q_EMIT chatPanelReturned(view);
    }
    chatPanelWidget.clear();
    sidePanel->hide();
    chatButton->setFillColor(neutralFill());
}

void KTVideoViewController::setChatBadgeVisible(bool show)
{
    if (!chatBadge) {
        chatBadgeWanted = show;
        if (!show)
            return;
        chatBadge = new QWidget(callBar);
        chatBadge->setAttribute(Qt::WA_StyledBackground);
        chatBadge->setFixedSize(11, 11);
        applyChatBadgeColor();
    }
    chatBadgeWanted = show;
    layoutCallBar();
}

void KTVideoViewController::applyChatBadgeColor()
{
    chatBadge->setStyleSheet(QStringLiteral("background: %1; border: 1.5px solid black; border-radius: 5px;")
                                 .arg(KTAppearance::greenColor().name()));
}

void KTVideoViewController::videoChatChannelResolved(const QString &uuid)
{
    if (uuid.isEmpty())
        return;
    videoChatUuid = uuid;
    KTSocketIOClient *chat = KTSocketIOClient::clientForService(QStringLiteral("chat"));
    chat->removeHandlers(QStringLiteral("videochatbadge"));
    QPointer<KTVideoViewController> self(this);
    chat->on(
        QStringLiteral("new_message"),
        [self](const QVariant &payload) {
            if (self)
                self->handleNewChatMessageForBadge(payload);
        },
        QStringLiteral("videochatbadge"));
}

void KTVideoViewController::handleNewChatMessageForBadge(const QVariant &payload)
{
    QVariantMap map;
    if (KTJson::isMap(payload) && !payload.toMap().isEmpty())
        map = payload.toMap();
    else if (KTJson::isList(payload) && !payload.toList().isEmpty())
        map = payload.toList().constFirst().toMap();
    QString uuid = KTJson::stringValue(map, QStringLiteral("conv_uuid"), QString());
    if (uuid.isEmpty())
        uuid = KTJson::stringValue(map, QStringLiteral("conversation_uuid"), QString());
    if (uuid.isEmpty())
        return;
    if (uuid == videoChatUuid && !chatPanelWidget)
        setChatBadgeVisible(true);
}
