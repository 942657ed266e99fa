/*
 * Tracks unread voicemail, unread chats and missed calls, and pushes each figure to the side car
 * and the shell window when they exist. Chat events arrive on the shared client, are carried to
 * the main thread and lead to a get_conversations request whose answer is counted here; the poll
 * hands its numbers to voicemailUnreadCountChanged and chatUnreadCountChanged instead. Either way
 * the figure is stored in a member first and then painted by a badge setter, so a menu or side car
 * made later can still read it. A stored -1 means unread items of unknown number.
 */
#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "ChatViewController.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTRingtoneManager.h"
#include "KTShellWindowController.h"
#include "KTSocketIOClient.h"
#include "KTSoundPlayer.h"
#include "KTSoundServer.h"
#include "KTVideoCallManager.h"
#include "SideCarViewController.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QUrl>

// Unread counts and their badges: the controller's own listener on the real-time "chat" service
// (independent of the chat screen), the counts the voicemail and chat screens report, the
// periodic unread poll, and the banners, rail badges and header count that show them.

using AppDelegatePrivate::logLine;

namespace {
const QString kOwner = QStringLiteral("AppDelegate");
const QString kChatService = QStringLiteral("chat");

// The one observer of the chat client's (re)connections; replaced on every start.
QMetaObject::Connection &connectObserver()
{
    static QMetaObject::Connection connection;
    return connection;
}

// Whether an id sent by the service names this user. Ids sent as text never do.
bool isOwnId(const QVariant &value, qint64 ownId)
{
    // The text test has to come before the conversion, because toLongLong would turn the text "42"
    // into 42 and match it. With ownId 42 the number 42 matches, while "42", null and a map do
    // not.
    if (!value.isValid() || value.isNull() || value.typeId() == QMetaType::QString)
        return false;
    bool ok = false;
    const qint64 id = value.toLongLong(&ok);
    return ok && id == ownId;
}

// The poll's count against the app's: -1 (unread items, number unknown) keeps a known number;
// any other count replaces it. Returns the value to show.
int reconcileUnreadCount(int rest, int &counter)
{
    // With the app at 5, a count of 3 stores and returns 3, while -1 leaves 5 in place. With the
    // app at 0, -1 is stored and returned, so the badge can show that something is unread.
    if (rest != -1) {
        counter = rest;
        return rest;
    }
    if (counter > 0)
        return counter;
    counter = -1;
    return -1;
}

QString plural(int count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}
} // namespace

void AppDelegate::startPersistentListeners()
{
    startPersistentNotificationListeners();
}

void AppDelegate::startPersistentNotificationListeners()
{
    const QString apiKey = KTLoginManager::instance()->apiKey();
    if (apiKey.isEmpty()) {
        logLine(QStringLiteral("No API key for persistent listeners"));
        return;
    }
    logLine(QStringLiteral("Starting persistent Socket.IO chat listener"));
    KTVideoCallManager::instance()->connectWithAPIKey(apiKey);
    KTSocketIOClient *client = KTSocketIOClient::clientForService(kChatService);
    client->removeHandlers(kOwner);
    // The client keeps these handlers and may outlive the controller. The weak pointer goes null
    // with the controller, and an event arriving after that is dropped.
    QPointer<AppDelegate> self(this);
    client->on(QStringLiteral("new_message"), [self](const QVariant &payload) {
        if (self)
            performOnMainThreadGuarded(self, [self, payload] { self->persistentNewMessage(payload); });
    }, kOwner);
    // A read event's payload is not used to adjust the count; both event names ask for the whole
    // list again, and the count is rebuilt from that.
    const auto readState = [self](const QVariant &) {
        if (self)
            performOnMainThreadGuarded(self, [self] { self->requestChatUnreadCounts(); });
    };
    client->on(QStringLiteral("mark_as_read"), readState, kOwner);
    client->on(QStringLiteral("mark_as_is_read"), readState, kOwner);
    client->on(QStringLiteral("conversations"), [self](const QVariant &payload) {
        if (self)
            performOnMainThreadGuarded(self, [self, payload] { self->persistentConversations(payload); });
    }, kOwner);
    if (!client->isConnected())
        client->connectToServer(apiKey);
    // The old connection is ended before its handle is overwritten; otherwise a second start would
    // leave two observers, and each reconnection would join the room and fetch the counts twice.
    QObject::disconnect(connectObserver());
    connectObserver() = KTNotificationCenter::instance()->addObserver(
        KTSocketIOClientDidConnectNotification, this,
        [this](const KTNotification &notification) { persistentChatDidConnect(notification.sender); });
}

void AppDelegate::persistentChatDidConnect(QObject *sender)
{
    const QString apiKey = KTLoginManager::instance()->apiKey();
    // The notification may come from the client of another service, so the sender is compared with
    // the chat client. That match is also what makes the static_cast below valid.
    if (!sender || apiKey.isEmpty() || sender != KTSocketIOClient::clientForService(kChatService))
        return;
    logLine(QStringLiteral("Persistent chat connection (re)connected \u2014 joining room and fetching counts"));
    auto *client = static_cast<KTSocketIOClient *>(sender);
    client->emitEventWithoutAck(QStringLiteral("room"), apiKey);
    client->emitEventWithoutAck(QStringLiteral("get_conversations"), apiKey);
}

void AppDelegate::requestChatUnreadCounts()
{
    const QString apiKey = KTLoginManager::instance()->apiKey();
    KTSocketIOClient *client = KTSocketIOClient::clientForService(kChatService);
    // A request made while disconnected is dropped, not queued; persistentChatDidConnect asks
    // again once the connection is back.
    if (apiKey.isEmpty() || !client->isConnected())
        return;
    client->emitEventWithoutAck(QStringLiteral("get_conversations"), apiKey);
}

void AppDelegate::persistentNewMessage(const QVariant &payload)
{
    logLine(QStringLiteral("Persistent listener: new_message received"));
    // A missing or non-numeric userid gives 0, which the ownId test below treats as unknown: the
    // message then counts as someone else's and may sound the alert.
    const qint64 ownId =
        KTLoginManager::instance()->cachedSIPCredentials().value(QStringLiteral("userid")).toLongLong();
    QVariantMap message = payload.toMap();
    if (message.isEmpty() && !payload.toList().isEmpty())
        message = payload.toList().constFirst().toMap();
    bool own = false;
    if (!message.isEmpty() && ownId >= 1) {
        QVariant from = message.value(QStringLiteral("from"));
        if (!from.isValid() || from.isNull())
            from = message.value(QStringLiteral("from_user"));
        if (from.isValid() && !from.isNull())
            own = isOwnId(from, ownId);
        // The inner id is tried also when the outer sender did not match. With ownId 42, a from of
        // "42" is refused as text, but a numeric message.user_id of 42 still marks the message as
        // the user's own.
        if (!own) {
            const QVariantMap inner = message.value(QStringLiteral("message")).toMap();
            own = isOwnId(inner.value(QStringLiteral("user_id")), ownId);
        }
    }
    QWidget *chat = chatViewController;
    const bool chatInFront = chat && chat->isVisible() && chat->window() == QApplication::activeWindow();
    if (!chatInFront && !own)
        KTRingtoneManager::instance()->playMessageAlert();
    requestChatUnreadCounts();
}

void AppDelegate::persistentConversations(const QVariant &payload)
{
    // An unexpected payload or an unknown own id leaves the last count and badge alone instead of
    // resetting them to 0.
    if (payload.typeId() != QMetaType::QVariantList)
        return;
    bool ok = false;
    const qint64 ownId =
        KTLoginManager::instance()->cachedSIPCredentials().value(QStringLiteral("userid")).toLongLong(&ok);
    if (!ok)
        return;
    // Counts conversations, not messages: three unread messages in one conversation add 1.
    int count = 0;
    for (const QVariant &item : payload.toList()) {
        const QVariantMap conversation = item.toMap();
        if (conversation.isEmpty())
            continue;
        const QVariant open = conversation.value(QStringLiteral("open"));
        const QVariant hidden = conversation.value(QStringLiteral("hidden"));
        // Only real booleans exclude a conversation; a missing flag or a numeric 0 or 1 keeps it
        // in the count.
        if ((open.typeId() == QMetaType::Bool && !open.toBool())
            || (hidden.typeId() == QMetaType::Bool && hidden.toBool()))
            continue;
        for (const QVariant &p : conversation.value(QStringLiteral("participants")).toList()) {
            const QVariantMap participant = p.toMap();
            bool idOk = false;
            const qint64 userId = participant.value(QStringLiteral("user_id")).toLongLong(&idOk);
            if (!idOk || userId != ownId)
                continue;
            // Missing, null and text values count as unread, so "true" is unread, while the
            // boolean true and the number 1 are read. The break then ends the search, since only
            // the user's own entry matters.
            const QVariant isRead = participant.value(QStringLiteral("is_read"));
            if (!isRead.isValid() || isRead.isNull() || isRead.typeId() == QMetaType::QString || !isRead.toBool())
                ++count;
            break;
        }
    }
    logLine(QStringLiteral("Persistent chat count: %1 unread").arg(count));
    chatUnreadCount = count;
    setChatBadgeCount(count);
}

void AppDelegate::voicemailUnreadCountChanged(int count)
{
    logLine(QStringLiteral("=== VOICEMAIL === REST says unread=%1, app shows=%2").arg(count).arg(voicemailUnreadCount));
    const int old = voicemailUnreadCount;
    const int shown = reconcileUnreadCount(count, voicemailUnreadCount);
    QWidget *voicemail = voicemailViewController;
    // The sound needs a rise between two known numbers with the voicemail screen out of sight: 2
    // to 3 plays, 3 to 2 and -1 to 3 do not.
    if (count != -1 && old >= 0 && count > old && !(voicemail && voicemail->isVisible()))
        playNewVoicemailSound();
    setVoicemailBadgeCount(shown);
}

void AppDelegate::chatUnreadCountChanged(int count)
{
    logLine(QStringLiteral("=== CHAT === REST says unread=%1, app shows=%2").arg(count).arg(chatUnreadCount));
    setChatBadgeCount(reconcileUnreadCount(count, chatUnreadCount));
}

// The player belongs to the application object and goes when its sound ends or fails. Without
// an audio output nothing can be heard, so the desktop's beep stands in, as it does for a sound
// that cannot be found.
void AppDelegate::playNewVoicemailSound()
{
    const QString path = KTRingtoneManager::resolveSound(QStringLiteral("system:Tink"));
    if (path.isEmpty() || !KTSoundServer::hasOutput()) {
        logLine(QStringLiteral("New voicemail: no sound or no audio output, beeping"));
        QApplication::beep();
        return;
    }
    logLine(QStringLiteral("New voicemail: playing ") + path);
    auto *player = new KTSoundPlayer(qApp);
    player->setVolume(0.8f);
    // Connected before setSource, so a failure reported while the source is being set still frees
    // the player. More than one of these paths may ask for deletion; repeated deleteLater calls
    // delete the object once.
    connect(player, &KTSoundPlayer::mediaStatusChanged, player, [player](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia)
            player->deleteLater();
    });
    connect(player, &KTSoundPlayer::errorOccurred, player, [player] { player->deleteLater(); });
    player->setSource(path.startsWith(QLatin1String(":/")) ? QUrl(QStringLiteral("qrc") + path)
                                                           : QUrl::fromLocalFile(path));
    // Skipped while the sound server does not answer.
    if (!player->play())
        player->deleteLater();
}

void AppDelegate::setVoicemailBadgeCount(int count)
{
    // Does not store the count: callers update voicemailUnreadCount first, because
    // setMissedCallsBadgeCount reads that member for the header total.
    if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
        sideCar->setNewVoicemailCount(count);
    if (auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data())) {
        shell->setRailBadge(count, QStringLiteral("voicemail"));
        // The side car and the rail get the raw -1, but the header total clamps it: 2 missed calls
        // with voicemail at -1 give 2, not 1.
        shell->setNotificationCount(qMax(missedCallCount, 0) + qMax(count, 0));
    }
}

void AppDelegate::setChatBadgeCount(int count)
{
    if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
        sideCar->setNewMessageCount(count);
    if (auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data()))
        shell->setRailBadge(count, QStringLiteral("chat"));
}

void AppDelegate::setMissedCallsBadgeCount(int count)
{
    // Stored here, unlike in the other two setters, so the next voicemail update adds the new
    // figure to the header total.
    missedCallCount = count;
    if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
        sideCar->setMissedCallCount(count);
    if (auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data())) {
        shell->setRailBadge(count, QStringLiteral("callhistory"));
        shell->setNotificationCount(qMax(voicemailUnreadCount, 0) + qMax(count, 0));
    }
}

void AppDelegate::showNotificationsMenu(QWidget *anchor)
{
    auto *menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    notificationsMenu = menu;
    QString voicemail;
    if (voicemailUnreadCount > 0)
        voicemail = QStringLiteral("%1 unread voicemail%2").arg(voicemailUnreadCount).arg(plural(voicemailUnreadCount));
    else if (voicemailUnreadCount < 0)
        voicemail = QStringLiteral("New voicemail");
    else
        voicemail = QStringLiteral("No unread voicemail");
    menu->addAction(voicemail, this, [this] { showShellSurface(QStringLiteral("voicemail")); });
    const QString missed = missedCallCount < 1
                               ? QStringLiteral("No missed calls")
                               : QStringLiteral("%1 missed call%2").arg(missedCallCount).arg(plural(missedCallCount));
    menu->addAction(missed, this, [this] { showShellSurface(QStringLiteral("callhistory")); });
    menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
}

void AppDelegate::clearShellBadges()
{
    auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data());
    if (!shell)
        return;
    // The ids must match those the badge setters use. The stored counts are not reset here, only
    // what the shell shows.
    for (const char *id : {"callhistory", "voicemail", "chat"})
        shell->setRailBadge(0, QString::fromLatin1(id));
    shell->setCallPillText(QString());
}
