#include "AppDelegate.h"
#include "AppDelegate_p.h"
#include "ApptChatTileController.h"
#include "AppointmentsViewController.h"
#include "ChatViewController.h"
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceID.h"
#include "KTSurfaceRegistry.h"
#include "KTVideoViewController.h"

// The one chat view lent to the appointments screen's chat tile or to the video call's chat
// panel, and taken back. Where it is: chatViewLent / chatViewLentToVideo; whether the shell shows
// the chat surface again when it comes back: reshowChatOnReturn.

using AppDelegatePrivate::logLine;

namespace {
const QString kChat = QStringLiteral("chat");
} // namespace

// The chat factory takes a lent view back first, and so does every hosting of the chat surface.
void AppDelegate::registerChatSurfaceReclaim()
{
    KTSurfaceRegistry *registry = KTSurfaceRegistry::instance();
    QPointer<AppDelegate> self(this);
    registry->registerProvider(kChat, [self]() -> QWidget * {
        if (!self)
            return nullptr;
        self->reclaimLentChatView();
        auto *chat = static_cast<ChatViewController *>(self->ensureChatViewController());
        chat->connectSocketIO();
        return chat;
    });
    registry->setWillHostHandler(kChat, [self] {
        if (self)
            self->reclaimLentChatView();
    });
}

void AppDelegate::connectAppointmentsChatLending(AppointmentsViewController *appointments)
{
    connect(appointments, &AppointmentsViewController::requestBorrowChatView, this,
            &AppDelegate::appointmentsDidRequestBorrowChatView);
    connect(appointments, &AppointmentsViewController::requestReturnChatView, this,
            &AppDelegate::returnChatViewFromCalendarTile);
}

void AppDelegate::installVideoChatPanel(QWidget *screen)
{
    auto *video = qobject_cast<KTVideoViewController *>(screen);
    if (!video)
        return;
    QPointer<AppDelegate> self(this);
    video->chatPanelProvider = [self](const QVariantList &people, const QString &uuid,
                                      std::function<void()> close) -> QWidget * {
        return self ? self->videoChatPanel(people, uuid, std::move(close)) : nullptr;
    };
    connect(video, &KTVideoViewController::chatPanelReturned, this, &AppDelegate::videoChatPanelReturned);
}

void AppDelegate::takeChatSurfaceOutOfShell()
{
    KTSurfaceRegistry *registry = KTSurfaceRegistry::instance();
    KTSurfaceHosting *host = registry->hostForSurface(kChat);
    if (!host)
        return;
    QWidget *window = surfaceWindowForId(kChat);
    const bool windowShowsChat = window && window->isVisible()
                                 && registry->hostForSurface(kChat) == dynamic_cast<KTSurfaceHosting *>(window);
    reshowChatOnReturn = !window || !windowShowsChat;
    if (windowShowsChat)
        window->hide();
    registry->hostSurface(kChat, nullptr);
}

ChatViewController *AppDelegate::chatViewToLend()
{
    if (auto *chat = qobject_cast<ChatViewController *>(KTSurfaceRegistry::instance()->controllerForSurface(kChat)))
        return chat;
    return static_cast<ChatViewController *>(ensureChatViewController());
}

ChatViewController *AppDelegate::lendChatViewToCalendarTile()
{
    logLine(QStringLiteral("Lending chat view to the Calendar tile"));
    // The other holder gives the view back before the shell's part is decided: its return may
    // show the chat surface in the shell again, which is then taken out below.
    if (chatViewLent && chatViewLentToVideo) {
        if (auto *video = qobject_cast<KTVideoViewController *>(videoViewController.data()))
            video->returnChatPanel();
    }
    takeChatSurfaceOutOfShell();
    chatViewLentToVideo = false;
    ChatViewController *chat = chatViewToLend();
    chatViewLent = true;
    chat->setBorrowedMode(true);
    chat->connectSocketIO();
    return chat;
}

ChatViewController *AppDelegate::lendChatViewToVideoPanel()
{
    if (chatViewLent && !chatViewLentToVideo) {
        // The tile panel closes and gives the view back first.
        if (auto *appointments = qobject_cast<AppointmentsViewController *>(appointmentsViewController.data()))
            appointments->closeTilePanel();
    }
    takeChatSurfaceOutOfShell();
    logLine(QStringLiteral("Lending chat view to the Video call panel"));
    ChatViewController *chat = chatViewToLend();
    chatViewLent = true;
    chatViewLentToVideo = true;
    chat->setBorrowedMode(true);
    chat->connectSocketIO();
    return chat;
}

void AppDelegate::appointmentsDidRequestBorrowChatView(const QString &conversationUuid)
{
    ChatViewController *chat = lendChatViewToCalendarTile();
    if (chatViewController && !conversationUuid.isEmpty())
        chat->selectConversationWithUUID(conversationUuid);
    if (auto *appointments = qobject_cast<AppointmentsViewController *>(appointmentsViewController.data()))
        appointments->acceptBorrowedChatView(chat);
    else
        returnChatViewFromCalendarTile(); // nobody to take it: it stays at home
}

void AppDelegate::returnChatViewFromCalendarTile()
{
    if (!chatViewLent || chatViewLentToVideo)
        return;
    finishChatViewReturn(QStringLiteral("Calendar tile"));
}

void AppDelegate::returnChatViewFromVideoPanel()
{
    if (!chatViewLent || !chatViewLentToVideo)
        return;
    finishChatViewReturn(QStringLiteral("Video call panel"));
}

void AppDelegate::finishChatViewReturn(const QString &holder)
{
    chatViewLent = false;
    chatViewLentToVideo = false;
    if (auto *chat = qobject_cast<ChatViewController *>(chatViewController.data()))
        chat->setBorrowedMode(false);
    auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data());
    if (std::exchange(reshowChatOnReturn, false) && shell && shell->isVisible()) {
        shell->showSurface(kChat);
        return;
    }
    logLine(QStringLiteral("Chat view returned from the ") + holder);
}

void AppDelegate::reclaimLentChatView()
{
    if (!chatViewLent)
        return;
    reshowChatOnReturn = false; // the shell is about to host the chat surface itself
    if (chatViewLentToVideo) {
        if (auto *video = qobject_cast<KTVideoViewController *>(videoViewController.data()))
            video->returnChatPanel();
    } else if (auto *appointments = qobject_cast<AppointmentsViewController *>(appointmentsViewController.data())) {
        appointments->closeTilePanel();
    }
    // A holder that is gone (or no longer holds it) cannot give it back: the view would stay
    // compact, without its list, when the shell shows it.
    if (chatViewLent)
        bringLentChatViewHome();
}

void AppDelegate::bringLentChatViewHome()
{
    const QString holder = chatViewLentToVideo ? QStringLiteral("Video call panel") : QStringLiteral("Calendar tile");
    chatViewLent = false;
    chatViewLentToVideo = false;
    reshowChatOnReturn = false;
    if (auto *chat = qobject_cast<ChatViewController *>(chatViewController.data())) {
        chat->setBorrowedMode(false);
        // Still inside a holder's widget: taken out, never deleted with it.
        if (chat->parentWidget() && !KTSurfaceRegistry::instance()->hostForSurface(kChat)) {
            chat->hide();
            chat->setParent(nullptr);
        }
    }
    logLine(QStringLiteral("Chat view taken back from the ") + holder);
}

ApptChatTileController *AppDelegate::videoChatPanel(const QVariantList &people, const QString &conversationUuid,
                                                    std::function<void()> close)
{
    if (ApptChatTileController *previous = videoChatTile.data()) {
        videoChatTile.clear();
        previous->shutdown();
        previous->deleteLater();
    }
    auto *tile = new ApptChatTileController(nullptr);
    for (const QVariant &person : people)
        tile->people.append(person.toMap());
    tile->conversationUuid = conversationUuid;
    QPointer<AppDelegate> self(this);
    QPointer<ApptChatTileController> guard(tile);
    tile->onRequestChatView = [self, guard](const QString &uuid) {
        if (!self)
            return;
        ChatViewController *chat = self->lendChatViewToVideoPanel();
        if (!uuid.isEmpty() && self->chatViewController)
            chat->selectConversationWithUUID(uuid);
        if (guard)
            guard->adoptSharedChatView(chat);
        else
            self->returnChatViewFromVideoPanel();
    };
    tile->onReturnChatView = [self] {
        if (self)
            self->returnChatViewFromVideoPanel();
    };
    tile->onOpenInChat = [self](const QString &uuid, const QString &number) {
        if (!self)
            return;
        logLine(QStringLiteral("Video panel requested chat (conv=") + (uuid.isEmpty() ? QStringLiteral("-") : uuid)
                + QStringLiteral(")"));
        self->routeOpenChatConversation(uuid, number);
    };
    tile->onClose = std::move(close);
    videoChatTile = tile;
    return tile;
}

void AppDelegate::videoChatPanelReturned(QWidget *panel)
{
    auto *tile = qobject_cast<ApptChatTileController *>(panel);
    if (!tile)
        return;
    if (videoChatTile == tile)
        videoChatTile.clear();
    tile->shutdown();
    tile->deleteLater();
}
