// Construction, appearance, compact mode, the event filter and the window frame of the chat screen.
#include "ChatViewController.h"

#include "ChatConversationDelegate.h"
#include "ChatElidedLabel.h"
#include "ChatFillWidget.h"
#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTThemedIcon.h"
#include "KTLoadStateView.h"
#include "KTMainThread.h"
#include "KTPhoneKitFont.h"
#include "KTSettings.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

const QString kTitleRestingStyle = QStringLiteral("QLineEdit { background: transparent; border: none; }");

QColor grey(int level)
{
    return QColor(level, level, level);
}

QColor byAppearance(const QColor &dark, const QColor &light)
{
    return ChatColors::isDark() ? dark : light;
}

QToolButton *symbolButton(QWidget *parent, const QString &tooltip, int size, int iconSize)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(size, size);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(tooltip);
    return button;
}

} // namespace

ChatViewController::ChatViewController(QWidget *parent)
    : QWidget(parent)
{
    imageCache.setMaxCost(200);
    setWindowTitle(QStringLiteral("Chat"));
    setupUI();
    showLoadingOverlay();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this](bool) { handleAppearanceChanged(); });
}

ChatViewController::~ChatViewController()
{
    if (overlayFilterInstalled)
        qApp->removeEventFilter(this);
    detachHandlers();
}

void ChatViewController::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setupSmsBanner();
    layout->addWidget(smsBanner, 0);

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(1);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(setupLeftPane());
    splitter->addWidget(setupRightPane());
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 540});
    layout->addWidget(splitter, 1);
}

void ChatViewController::setupSmsBanner()
{
    smsBanner = new ChatFillWidget(this);
    smsBanner->fillColor = [] { return byAppearance(QColor(26, 51, 102), QColor(232, 245, 252)); };
    smsBanner->setFixedHeight(60);
    smsBanner->hide();
    auto *row = new QHBoxLayout(smsBanner);
    row->setContentsMargins(16, 8, 20, 8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    smsBannerTitle = new ChatElidedLabel(smsBanner);
    KTPhoneKit::applyFont(smsBannerTitle, 13, 600);
    smsBannerDetail = new ChatElidedLabel(smsBanner);
    KTPhoneKit::applyFont(smsBannerDetail, 12, 400);
    smsBannerDetail->setColorRole(ChatElidedLabel::Secondary);
    texts->addWidget(smsBannerTitle);
    texts->addWidget(smsBannerDetail);
    row->addLayout(texts, 1);
    smsMoreOptionsButton = new QPushButton(QStringLiteral("More Options"), smsBanner);
    smsMoreOptionsButton->setFlat(true);
    smsMoreOptionsButton->hide();
    row->addWidget(smsMoreOptionsButton);
    smsEnableButton = new QPushButton(QStringLiteral("Enable"), smsBanner);
    smsEnableButton->setMinimumWidth(100);
    smsEnableButton->hide();
    row->addWidget(smsEnableButton);
    connect(smsMoreOptionsButton, &QPushButton::clicked, this, &ChatViewController::openMessagePreferencesPage);
    connect(smsEnableButton, &QPushButton::clicked, this, &ChatViewController::smsBannerButtonClicked);
}

QWidget *ChatViewController::setupLeftPane()
{
    leftPane = new QWidget;
    leftPane->setMinimumWidth(240);
    auto *column = new QVBoxLayout(leftPane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *searchRow = new QWidget(leftPane);
    searchRow->setFixedHeight(52);
    auto *row = new QHBoxLayout(searchRow);
    row->setContentsMargins(8, 12, 6, 12);
    row->setSpacing(8);
    searchField = new QLineEdit(searchRow);
    searchField->setPlaceholderText(QStringLiteral("Search..."));
    searchField->setClearButtonEnabled(true);
    KTThemedIcon::bind(searchField->addAction(QIcon(), QLineEdit::LeadingPosition), QStringLiteral("magnifyingglass"), 20);
    row->addWidget(searchField, 1);
    newConversationButton = symbolButton(searchRow, QStringLiteral("New Conversation"), 28, 18);
    newConversationButton->setIcon(KTImages::symbolIcon(QStringLiteral("plus.message"), KTAppearance::accentColor(), 18));
    row->addWidget(newConversationButton);
    column->addWidget(searchRow);

    conversationModel = new ChatConversationListModel(this);
    conversationDelegate = new ChatConversationDelegate(this, this);

    conversationListView = new QListView(leftPane);
    conversationListView->setModel(conversationModel);
    conversationListView->setItemDelegate(conversationDelegate);
    conversationListView->setSelectionMode(QAbstractItemView::SingleSelection);
    conversationListView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    conversationListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    conversationListView->setFrameShape(QFrame::NoFrame);
    conversationListView->setUniformItemSizes(false);
    conversationListView->setResizeMode(QListView::Adjust);
    conversationListView->setMouseTracking(true);
    conversationListView->setContextMenuPolicy(Qt::CustomContextMenu);
    conversationListView->viewport()->installEventFilter(this);
    column->addWidget(conversationListView, 1);

    moreButton = symbolButton(conversationListView->viewport(), QStringLiteral("More"), 22, 16);
    moreButton->setIcon(KTImages::symbolIcon(QStringLiteral("ellipsis.circle"), ChatColors::secondaryTint(0.6), 16));
    moreButton->hide();

    connect(searchField, &QLineEdit::textChanged, this, &ChatViewController::handleSearchFieldChanged);
    connect(newConversationButton, &QToolButton::clicked, this, &ChatViewController::newConversationButtonPressed);
    connect(conversationListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ChatViewController::conversationSelectionChanged);
    connect(conversationListView, &QListView::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = conversationListView->indexAt(pos);
        if (!index.isValid() || index.row() >= listRows.size())
            return;
        const ChatConversationListItem &row = listRows.at(index.row());
        if (row.kind != ChatConversationListItem::ConversationRow || !row.conversation)
            return;
        showConversationContextMenu(row.conversation, conversationListView->viewport()->mapToGlobal(pos));
    });
    connect(conversationListView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ChatViewController::positionRowActionButton);
    connect(moreButton, &QToolButton::clicked, this, &ChatViewController::showSelectedConversationMenu);
    return leftPane;
}

QWidget *ChatViewController::setupRightPane()
{
    rightPane = new QWidget;
    rightPane->setMinimumWidth(300);
    auto *rightLayout = new QVBoxLayout(rightPane);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    pageStack = new QStackedWidget(rightPane);
    rightLayout->addWidget(pageStack);

    emptyPage = new QWidget(pageStack);
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->addStretch();
    emptyLabel = new ChatElidedLabel(emptyPage);
    emptyLabel->setText(QStringLiteral("Select a conversation to begin"));
    KTPhoneKit::applyFont(emptyLabel, 14, 400);
    emptyLabel->setColorRole(ChatElidedLabel::Secondary);
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyLabel);
    emptyLayout->addStretch();
    pageStack->addWidget(emptyPage);

    conversationPage = new QWidget(pageStack);
    auto *page = new QVBoxLayout(conversationPage);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    headerBar = new QWidget(conversationPage);
    headerBar->setFixedHeight(52);
    auto *header = new QHBoxLayout(headerBar);
    header->setContentsMargins(12, 6, 8, 4);
    header->setSpacing(4);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titleField = new QLineEdit(headerBar);
    titleField->setReadOnly(true);
    titleField->setFrame(false);
    KTPhoneKit::applyFont(titleField, 16, 600);
    titleField->setStyleSheet(kTitleRestingStyle);
    titleField->setFocusPolicy(Qt::ClickFocus);
    titleField->setCursor(Qt::IBeamCursor);
    titleField->installEventFilter(this);
    subtitleLabel = new ChatElidedLabel(headerBar);
    KTPhoneKit::applyFont(subtitleLabel, 11, 400);
    subtitleLabel->setColorRole(ChatElidedLabel::Secondary);
    subtitleLabel->setFixedHeight(15);
    subtitleLabel->setAttribute(Qt::WA_Hover);
    subtitleLabel->installEventFilter(this);
    titles->addWidget(titleField);
    titles->addWidget(subtitleLabel);
    header->addLayout(titles, 1);
    videoCallButton = symbolButton(headerBar, QStringLiteral("Start a video call"), 28, 18);
    videoCallButton->setIcon(KTImages::symbolIcon(QStringLiteral("video.fill"), KTAppearance::accentColor(), 18));
    header->addWidget(videoCallButton, 0, Qt::AlignVCenter);
    participantsButton = symbolButton(headerBar, QStringLiteral("Participants"), 28, 18);
    participantsButton->setIcon(KTImages::symbolIcon(QStringLiteral("person.2"), KTAppearance::accentColor(), 18));
    header->addWidget(participantsButton, 0, Qt::AlignVCenter);
    page->addWidget(headerBar);

    messageListView = new ChatMessageListView(this, conversationPage);
    page->addWidget(messageListView, 1);

    replyBar = new ChatFillWidget(conversationPage);
    replyBar->fillColor = [] { return byAppearance(grey(51), grey(237)); };
    replyBar->setFixedHeight(30);
    auto *reply = new QHBoxLayout(replyBar);
    reply->setContentsMargins(10, 6, 6, 6);
    reply->setSpacing(7);
    auto *strip = new ChatFillWidget(replyBar);
    strip->fillColor = [] { return KTAppearance::accentColor(); };
    strip->cornerRadius = 1.5;
    strip->setFixedWidth(3);
    reply->addWidget(strip);
    replyLabel = new ChatElidedLabel(replyBar);
    KTPhoneKit::applyFont(replyLabel, 11, 400);
    replyLabel->setColorRole(ChatElidedLabel::Secondary);
    reply->addWidget(replyLabel, 1);
    auto *closeReply = symbolButton(replyBar, QStringLiteral("Cancel reply"), 24, 16);
    closeReply->setIcon(KTImages::symbolIcon(QStringLiteral("xmark.circle.fill"), ChatColors::secondaryTint(0.3), 16));
    reply->addWidget(closeReply);
    replyBar->hide();
    page->addWidget(replyBar);

    setupInputBar();
    page->addWidget(inputBar);

    notificationBar = new QWidget(conversationPage);
    notificationBar->setFixedHeight(44);
    auto *notif = new QHBoxLayout(notificationBar);
    notif->setContentsMargins(12, 8, 12, 8);
    notif->setSpacing(8);
    messageSenderButton = new QPushButton(QStringLiteral("Message Sender"), notificationBar);
    messageSenderButton->setMinimumWidth(140);
    leaveHideButton = new QPushButton(QStringLiteral("Leave && Hide"), notificationBar);
    leaveHideButton->setMinimumWidth(130);
    notif->addWidget(messageSenderButton);
    notif->addWidget(leaveHideButton);
    notif->addStretch();
    notificationBar->hide();
    page->addWidget(notificationBar);
    pageStack->addWidget(conversationPage);
    pageStack->setCurrentWidget(emptyPage);

    connect(titleField, &QLineEdit::editingFinished, this, &ChatViewController::saveCustomTitle);
    connect(videoCallButton, &QToolButton::clicked, this, &ChatViewController::videoCallButtonClicked);
    connect(participantsButton, &QToolButton::clicked, this, &ChatViewController::showParticipantsMenu);
    connect(messageListView->verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatViewController::hideReactionOverlay);
    connect(closeReply, &QToolButton::clicked, this, &ChatViewController::cancelReply);
    connect(messageSenderButton, &QPushButton::clicked, this, &ChatViewController::messageSenderClicked);
    connect(leaveHideButton, &QPushButton::clicked, this, &ChatViewController::notifLeaveClicked);
    return rightPane;
}

void ChatViewController::setupInputBar()
{
    inputBarHeight = 44;
    inputBar = new ChatFillWidget(conversationPage);
    inputBar->fillColor = [] { return byAppearance(QColor(Qt::transparent), QColor(Qt::white)); };
    inputBar->setFixedHeight(44);
    inputBar->installEventFilter(this);
    attachButton = new QToolButton(inputBar);
    attachButton->setFixedSize(28, 28);
    attachButton->setIconSize(QSize(16, 16));
    attachButton->setToolTip(QStringLiteral("Attach file"));
    emojiButton = new QToolButton(inputBar);
    emojiButton->setFixedSize(28, 28);
    emojiButton->setIconSize(QSize(16, 16));
    emojiButton->setToolTip(QStringLiteral("Emoji"));
    sendButton = new QPushButton(QStringLiteral("Send"), inputBar);
    sendButton->setFixedSize(60, 28);
    sendButton->setEnabled(false);
    inputField = new ChatFillWidget(inputBar);
    inputField->cornerRadius = 16;
    inputField->fillColor = [] { return byAppearance(grey(44), grey(245)); };
    inputField->borderColor = [] { return byAppearance(grey(89), grey(217)); };
    inputTextEdit = new ChatInputTextEdit(inputField);
    KTPhoneKit::applyFont(inputTextEdit, 13, 400);

    connect(attachButton, &QToolButton::clicked, this, &ChatViewController::showAttachMenu);
    connect(sendButton, &QPushButton::clicked, this, &ChatViewController::sendCurrentMessage);
    connect(inputTextEdit, &ChatInputTextEdit::sendRequested, this, &ChatViewController::sendCurrentMessage);
    connect(inputTextEdit, &QTextEdit::textChanged, this, [this] {
        updateSendButtonState();
        updateInputHeight();
    });
    connect(inputTextEdit, &ChatInputTextEdit::pastedImage, this, &ChatViewController::sendPastedImage);
    connect(emojiButton, &QToolButton::clicked, this, &ChatViewController::showEmojiPicker);
    connect(inputTextEdit, &ChatInputTextEdit::receivedFilePaths, this, &ChatViewController::handleReceivedFilePaths);
}

void ChatViewController::layoutInputBar()
{
    const int w = inputBar->width();
    const int h = inputBar->height();
    attachButton->move(8, h - 36);
    emojiButton->move(40, h - 36);
    sendButton->move(w - 68, h - 36);
    const int f = qMax(40, w - 150);
    inputField->setGeometry(74, 6, f, h - 12);
    inputTextEdit->setGeometry(0, 0, f, h - 12);
}

void ChatViewController::showLoadingOverlay()
{
    if (loadFailureView)
        loadFailureView->clear();
    if (loadingOverlay)
        return;
    emptyLabel->hide();
    auto *overlay = new QWidget(this);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *column = new QVBoxLayout(overlay);
    column->addStretch();
    auto *busy = new QProgressBar(overlay);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(120, 6);
    column->addWidget(busy, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    auto *label = new ChatElidedLabel(overlay);
    label->setText(QStringLiteral("Loading conversations…"));
    KTPhoneKit::applyFont(label, 13, 400);
    label->setColorRole(ChatElidedLabel::Secondary);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch();
    overlay->setGeometry(0, 0, width(), height());
    overlay->show();
    overlay->raise();
    loadingOverlay = overlay;
}

void ChatViewController::applyInputBarStyle()
{
    const bool dark = ChatColors::isDark();
    const QColor tint = dark ? grey(178) : grey(102);
    const QColor background = dark ? grey(56) : grey(217);
    const QColor pressed = dark ? grey(82) : grey(191);
    const QString sheet = QStringLiteral("QToolButton { background: %1; border: none; border-radius: 14px; }"
                                         "QToolButton:pressed { background: %2; }")
                              .arg(background.name(QColor::HexArgb), pressed.name(QColor::HexArgb));
    attachButton->setStyleSheet(sheet);
    emojiButton->setStyleSheet(sheet);
    attachButton->setIcon(KTImages::symbolIcon(QStringLiteral("plus"), tint, 16));
    emojiButton->setIcon(KTImages::symbolIcon(QStringLiteral("face.smiling"), tint, 16));
    QPalette palette = inputTextEdit->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, dark ? QColor(Qt::white) : QColor(Qt::black));
        palette.setColor(group, QPalette::Base, Qt::transparent);
    }
    inputTextEdit->setPalette(palette);
    inputBar->update();
    inputField->update();
    updateSendButtonState();
}

void ChatViewController::handleAppearanceChanged()
{
    applyInputBarStyle();
    messageListView->dropLayoutCache();
    messageListView->rebuildLayout();
    conversationListView->viewport()->update();
    moreButton->setIcon(KTImages::symbolIcon(QStringLiteral("ellipsis.circle"), ChatColors::secondaryTint(0.6), 16));
    const QColor accent = KTAppearance::accentColor();
    newConversationButton->setIcon(KTImages::symbolIcon(QStringLiteral("plus.message"), accent, 18));
    participantsButton->setIcon(KTImages::symbolIcon(QStringLiteral("person.2"), accent, 18));
    videoCallButton->setIcon(KTImages::symbolIcon(QStringLiteral("video.fill"), accent, 18));
    update();
}

void ChatViewController::setCompactTileMode(bool compact)
{
    compactTileMode = compact;
    applyConversationListShown();
    qInfo().noquote() << "[ChatViewController] Compact tile mode " + QString(compact ? "ON" : "OFF");
}

void ChatViewController::setBorrowedMode(bool borrowed)
{
    borrowedMode = borrowed;
    applyConversationListShown();
}

// The list is hidden while the shell shows the screen compact or while the view is lent.
void ChatViewController::applyConversationListShown()
{
    const bool compact = compactTileMode || borrowedMode;
    leftPane->setVisible(!compact);
    if (compact) {
        rightPane->setMinimumWidth(0);
    } else {
        rightPane->setMinimumWidth(300);
        const int s = splitter->width();
        const int h = splitter->handleWidth();
        splitter->setSizes({260, qMax(s - 260 - h, 300)});
    }
    layoutOverlays();
    if (selectedConversation && !selectedConversation->messages.isEmpty())
        performOnMainThreadGuarded(this, [this] { scrollToBottom(); });
}

void ChatViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!compactTileMode && !initialSplitApplied && splitter->width() > 560) {
        splitter->setSizes({260, splitter->width() - splitter->handleWidth() - 260});
        initialSplitApplied = true;
    }
    applyInputBarStyle();
    // Marks that arrived while the screen was hidden are made now that the user sees them.
    if (selectedConversation)
        markConversationReadIfNeeded(selectedConversation);
}

void ChatViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

bool ChatViewController::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    bool skipOverlayKeys = false;
    if (overlayFilterInstalled && reactionOverlay && reactionOverlay->isVisible()) {
        if (type == QEvent::KeyPress) {
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
                hideReactionOverlay();
                return true;
            }
            skipOverlayKeys = true;
        } else if (type == QEvent::MouseButtonPress) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (!widget || widget == reactionOverlay || reactionOverlay->isAncestorOf(widget))
                return false;
            hideReactionOverlay();
        }
    }
    if (!skipOverlayKeys && watched == inputBar && type == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        layoutInputBar();
        if (resize->oldSize().width() != resize->size().width())
            performOnMainThreadGuarded(this, [this] { updateInputHeight(); });
        return false;
    }
    if (watched == conversationListView->viewport()) {
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
            const QModelIndex index = conversationListView->indexAt(pos);
            if (index.isValid() && index.row() < listRows.size()
                && listRows.at(index.row()).kind != ChatConversationListItem::ConversationRow)
                return true;
            return false;
        }
        if (type == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && handleConversationListClick(mouse->position().toPoint()))
                return true;
            return false;
        }
        if (type == QEvent::Resize)
            performOnMainThreadGuarded(this, [this] { positionRowActionButton(); });
        return false;
    }
    if (watched == titleField && type == QEvent::MouseButtonPress) {
        if (!titleEditing)
            beginTitleEditing();
        return false;
    }
    if (watched == subtitleLabel) {
        if (type == QEvent::HoverEnter || type == QEvent::Enter) {
            const QString tip = participantsTooltipText();
            if (!tip.isEmpty())
                QToolTip::showText(subtitleLabel->mapToGlobal(QPoint(0, subtitleLabel->height() + 2)), tip, subtitleLabel);
        } else if (type == QEvent::HoverLeave || type == QEvent::Leave) {
            QTimer::singleShot(scaledMs(300), this, [] { QToolTip::showText(QPoint(), QString()); });
        }
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void ChatViewController::beginTitleEditing()
{
    if (!selectedConversation || titleEditing)
        return;
    titleEditing = true;
    titleField->setReadOnly(false);
    titleField->setFrame(true);
    titleField->setStyleSheet(QString());
    titleField->setFocus();
    QPointer<QLineEdit> field = titleField;
    QTimer::singleShot(0, titleField, [field] {
        if (field)
            field->selectAll();
    });
}

void ChatViewController::restTitleField()
{
    titleField->setReadOnly(true);
    titleField->setFrame(false);
    titleField->setStyleSheet(kTitleRestingStyle);
    titleField->deselect();
    titleField->clearFocus();
}

QString ChatViewController::messageTimestampText(const QDateTime &time) const
{
    return dayRelativeText(time, true);
}

void ChatViewController::saveWindowFrame()
{
    QWidget *w = window();
    if (w && w->isWindow())
        KTSettings::saveWindowGeometry(QStringLiteral("ChatWindowFrame"), w);
}

bool ChatViewController::restoreWindowFrame(QWidget *window)
{
    return KTSettings::restoreWindowGeometry(QStringLiteral("ChatWindowFrame"), window);
}
