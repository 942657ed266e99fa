/*
 * Carries one incoming video call from invitation to answer, one ring at a time, with its state in
 * ringingVideoRoomId, ringFromHandle and ringWhileInVideoCall. videoIncomingCall fills that state,
 * builds the panel and starts a timer whose ticks refresh the participant line until the ring runs
 * out. Accepting, declining, timing out and cancelling all pass through dismissVideoRing, which
 * wipes the state, so callers copy the room or handle they still need beforehand. Replies and
 * call-backs then go on from those copies, through the chat controller or the call manager.
 */
#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "ChatViewController.h"
#include "KTAppearance.h"
#include "KTAvatar.h"
#include "KTCircleButton.h"
#include "KTDesktop.h"
#include "KTJson.h"
#include "KTPlainText.h"
#include "KTRingtoneManager.h"
#include "KTShellWindowController.h"
#include "KTSurfaceID.h"
#include "KTSurfaceRegistry.h"
#include "KTVideoCallManager.h"
#include "KTVideoSignalingManager.h"
#include "KTVideoViewController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

// The ring of an incoming video call (a small panel at the top right, a desktop notification, the
// video ring sound, a 30 s limit), the answers to it, declining with a chat reply, calling back from
// a missed-call note and the call's chat in the shell.

using AppDelegatePrivate::logLine;

namespace {
// Joined with the room id to form the notification's key, so the dismissal can close the same
// notification without having stored a handle to it.
const QString kRingKeyPrefix = QStringLiteral("video-ring-");
constexpr int kRingTickMs = 2000;
// The tick after this one declines: 15 ticks of 2000 ms make the 30 s limit, before scaledDelay is
// applied.
constexpr int kRingLastTick = 14;
// The pause between connecting the chat and sending the reply, also subject to scaledDelay.
constexpr int kReplyDelayMs = 1500;

// The frameless panel: a rounded, translucent card; its children are placed by the controller.
class VideoRingPanel : public QWidget
{
public:
    using QWidget::QWidget;
    ~VideoRingPanel() override = default;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset centres the one-pixel outline on whole pixels. With the path on the
        // widget's edge, half of the line would be clipped and the rest blurred.
        path.addRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 18, 18, Qt::AbsoluteSize);
        const bool dark = KTAppearance::instance()->isDark();
        painter.fillPath(path, dark ? QColor(44, 44, 46, 245) : QColor(246, 246, 246, 245));
        QPen pen(dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 40), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        painter.strokePath(path, pen);
    }
};

// Handles compare without case and without a leading "@".
QString bareHandle(const QString &handle)
{
    // Trims first, so that a blank before the "@" does not hide it, and drops one "@" at most: "
    // @Alice" becomes "alice", "@@bob" becomes "@bob".
    QString h = handle.trimmed();
    if (h.startsWith(QLatin1Char('@')))
        h.remove(0, 1);
    return h.toLower();
}
} // namespace

// ---- Ringing ----

void AppDelegate::videoIncomingCall(const QString &room, const QString &fromHandle, const QString &fromName,
                                    const QVariantList &participants)
{
    // A panel on screen means a ring is in progress. An invitation to another room is refused as
    // busy and leaves the current ring, its timer and its state untouched.
    if (videoRingPanel) {
        // The ringing room's invitation again (a repeated push) is not a second caller: answering
        // it busy would decline the call the user is looking at.
        if (room != ringingVideoRoomId)
            KTVideoSignalingManager::instance()->respondToInvite(room, false, QStringLiteral("busy"));
        return;
    }
    ringingVideoRoomId = room;
    ringFromHandle = fromHandle;
    KTVideoCallManager *manager = KTVideoCallManager::instance();
    // Taken once, when the ring starts, and kept until the dismissal. It must be set before
    // updateVideoRingSubtitle runs below, which puts the warning about ending the current call
    // ahead of the names. Being alone in a room does not count as a call.
    ringWhileInVideoCall = manager->isInRoom() && manager->peerCount() > 0;

    auto *panel = new VideoRingPanel;
    panel->setAttribute(Qt::WA_TranslucentBackground);
    // Together with WindowDoesNotAcceptFocus below, this keeps the keyboard where the user is
    // typing when a call comes in.
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::WindowDoesNotAcceptFocus);
    panel->setWindowTitle(QStringLiteral("Incoming Video Call"));
    // The children are placed by fixed coordinates that depend on this size. The 44 px avatar at y
    // 16 and the 32 px buttons at y 22 are centred in the height of 76, and the last button ends
    // at 336 + 32 = 368, 16 px before the right edge.
    panel->setFixedSize(384, 76);

    const QString displayName = fromName.isEmpty() ? fromHandle : fromName;
    QString initials = KTAvatar::initialsForName(displayName);
    if (initials.isEmpty())
        initials = QStringLiteral("?");
    auto *avatar = new QLabel(panel);
    avatar->setGeometry(14, 16, 44, 44);
    avatar->setPixmap(KTAvatar::pixmapForInitials(initials, 44, panel->devicePixelRatioF()));

    // A caller without a name, or whose name is exactly the handle, is shown as "@handle". The
    // comparison minds case, so the name "Alice" with the handle "alice" is shown as "Alice".
    const QString title = !fromName.isEmpty() && fromName != fromHandle ? fromName : QStringLiteral("@") + fromHandle;
    auto *titleLabel = new QLabel(panel);
    titleLabel->setObjectName(QStringLiteral("ringTitle"));
    titleLabel->setGeometry(68, 18, 142, 20);
    titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    // Elided only after the font is set, since the metrics must be those of the text as drawn. The
    // tooltip keeps the full title.
    titleLabel->setText(titleLabel->fontMetrics().elidedText(title, Qt::ElideRight, 142));
    titleLabel->setToolTip(KTPlainText::toolTip(title));

    auto *subtitle = new QLabel(QStringLiteral("Keltrano Video"), panel);
    subtitle->setObjectName(QStringLiteral("ringSubtitle"));
    subtitle->setGeometry(68, 39, 142, 18);
    subtitle->setTextFormat(Qt::PlainText);
    QFont subtitleFont = subtitle->font();
    subtitleFont.setPixelSize(12);
    subtitle->setFont(subtitleFont);
    QPalette palette = subtitle->palette();
    palette.setColor(QPalette::All, QPalette::WindowText, palette.color(QPalette::WindowText).darker(140));
    subtitle->setPalette(palette);
    // Set before the call below, which writes through this pointer and does nothing while it is
    // null.
    ringSubtitleLabel = subtitle;
    updateVideoRingSubtitle(participants);

    struct RingButton
    {
        int x;
        const char *tip;
        const char *symbol;
        QColor fill;
    };
    // The order matters: the connections below pick the buttons by index, 0 for the reply up to 3
    // for accepting with the camera. Each x is 40 more than the one before, a 32 px button and an
    // 8 px gap.
    const RingButton ringButtons[] = {
        {216, "Decline with a Message", "text.bubble.fill", QColor::fromRgbF(0.45f, 0.45f, 0.45f)},
        {256, "Decline", "phone.down.fill", QColor::fromRgbF(1.0f, 0.23f, 0.19f)},
        {296, "Accept Without Camera", "video.slash.fill", QColor::fromRgbF(0.45f, 0.45f, 0.45f)},
        {336, "Accept", "video.fill", QColor::fromRgbF(0.2f, 0.78f, 0.35f)},
    };
    QList<KTCircleButton *> buttons;
    for (const RingButton &kind : ringButtons) {
        auto *button = new KTCircleButton(panel);
        button->setGeometry(kind.x, 22, 32, 32);
        button->setDiameter(32);
        button->setSymbolSize(14);
        button->setSymbolName(QString::fromLatin1(kind.symbol));
        button->setSymbolColor(Qt::white);
        button->setFillColor(kind.fill);
        button->setToolTip(QString::fromLatin1(kind.tip));
        // A click must not move the focus into the panel, just as showing it does not.
        button->setFocusPolicy(Qt::NoFocus);
        buttons << button;
    }
    KTCircleButton *replyButton = buttons.at(0);
    connect(replyButton, &QAbstractButton::clicked, this, [this, replyButton] { showDeclineReplyMenu(replyButton); });
    connect(buttons.at(1), &QAbstractButton::clicked, this, &AppDelegate::declineVideoRing);
    connect(buttons.at(2), &QAbstractButton::clicked, this, [this] { acceptVideoRing(true); });
    connect(buttons.at(3), &QAbstractButton::clicked, this, [this] { acceptVideoRing(false); });
    // A call from another device of the same user: no chat reply to oneself.
    const QString ownHandle = KTVideoSignalingManager::instance()->handle();
    replyButton->setVisible(ownHandle.isEmpty() || ownHandle.compare(fromHandle, Qt::CaseInsensitive) != 0);

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // 404 is the panel's width of 384 plus a margin of 20. On an available area from x 0 to
        // 1919, the panel starts at 1515.
        panel->move(available.right() - 404, available.top() + 20);
    }
    videoRingPanel = panel;
    panel->show();
    panel->raise();

    // Uses the same title as the panel. The room in the key ties the notification to this ring.
    KTDesktop::instance()->showNotification(
        kRingKeyPrefix + room, QStringLiteral("Incoming video call"),
        QStringLiteral("%1 is calling (Keltrano Video)").arg(title),
        {{QStringLiteral("accept"), QStringLiteral("Accept")}, {QStringLiteral("decline"), QStringLiteral("Decline")}},
        true, 0);

    // Reset for each ring, because the timer object is made once and reused. A count left over
    // from an earlier ring would cut this one short.
    ringTicks = 0;
    if (!ringTimer) {
        ringTimer = new QTimer(this);
        connect(ringTimer, &QTimer::timeout, this, &AppDelegate::videoRingTick);
    }
    ringTimer->setInterval(scaledDelay(kRingTickMs));
    ringTimer->start();
}

// Runs once with the invitation's participants and again with each room answer that arrives during
// the ring. A participant without a name appears by handle, and one with neither is left out. Ann
// and Bo give "Video · with Ann, Bo", while an empty list gives the plain product line.
void AppDelegate::updateVideoRingSubtitle(const QVariantList &participants)
{
    auto *label = qobject_cast<QLabel *>(ringSubtitleLabel.data());
    if (!label)
        return;
    QStringList names;
    for (const QVariant &entry : participants) {
        const QVariantMap participant = entry.toMap();
        QString name = KTJson::stringValue(participant, QStringLiteral("name"));
        if (name.isEmpty())
            name = KTJson::stringValue(participant, QStringLiteral("handle"));
        if (!name.isEmpty())
            names << name;
    }
    QString text;
    if (ringWhileInVideoCall)
        text = QStringLiteral("Accepting ends your current call");
    else if (!names.isEmpty())
        text = QStringLiteral("Video \u00b7 with %1").arg(names.join(QStringLiteral(", ")));
    else
        text = QStringLiteral("Keltrano Video");
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
    label->setToolTip(KTPlainText::toolTip(text));
}

void AppDelegate::videoRingTick()
{
    // Counts before comparing: ticks 1 to 14 refresh the participants, the 15th declines and makes
    // no further request.
    if (++ringTicks > kRingLastTick) {
        declineVideoRing();
        return;
    }
    if (ringingVideoRoomId.isEmpty())
        return;
    const QString room = ringingVideoRoomId;
    KTVideoCallManager::instance()->fetchRoomInfo(room, this, [this, room](const QVariantList &participants) {
        // The answer may come after the ring has ended or another has begun. The dismissal clears
        // the id, so a late answer fails this comparison and cannot write into another caller's
        // panel.
        if (ringingVideoRoomId == room)
            updateVideoRingSubtitle(participants);
    });
}

// The common end of a ring, which sends nothing to the caller. It may run when nothing rings,
// since each step tolerates state that is already cleared.
void AppDelegate::dismissVideoRing()
{
    if (ringTimer)
        ringTimer->stop();
    KTRingtoneManager::instance()->stopRinging();
    // Must come before the id is cleared below, because the key is rebuilt from it.
    if (!ringingVideoRoomId.isEmpty())
        KTDesktop::instance()->closeNotification(kRingKeyPrefix + ringingVideoRoomId);
    if (videoRingPanel) {
        videoRingPanel->hide();
        // Deferred because this often runs inside a click of one of the panel's own buttons.
        // Deleting the panel at once would destroy the button while it is still emitting its
        // signal.
        videoRingPanel->deleteLater();
        videoRingPanel = nullptr;
    }
    ringSubtitleLabel = nullptr;
    ringingVideoRoomId.clear();
    ringFromHandle.clear();
    ringWhileInVideoCall = false;
}

void AppDelegate::acceptVideoRing(bool withoutCamera)
{
    const QString room = ringingVideoRoomId;
    dismissVideoRing();
    // The ring was already over, for instance through a cancellation just before the answer, so
    // there is no room to enter.
    if (room.isEmpty())
        return;
    presentVideoSurface();
    KTVideoCallManager *manager = KTVideoCallManager::instance();
    // Read after presentVideoSurface, so that a controller created while the surface comes up is
    // found.
    KTVideoViewController *video = qobject_cast<KTVideoViewController *>(videoViewController.data());
    if (withoutCamera && video) {
        // The engine starts local media without the camera: switched off afterwards, it would
        // have been opened (its light on) for a moment.
        manager->setCameraOffForNextJoin(true);
        video->acceptIncomingCall(room);
        // Held only around the call above, so that the choice made for this call does not carry
        // over to a later join.
        manager->setCameraOffForNextJoin(false);
    } else {
        manager->acceptIncomingCall(room);
    }
}

// Serves the button, the time limit and the reply paths alike. The ring is taken down first, then
// the manager is told, and with no ringing room nothing is sent.
void AppDelegate::declineVideoRing()
{
    const QString room = ringingVideoRoomId;
    dismissVideoRing();
    if (!room.isEmpty())
        KTVideoCallManager::instance()->declineIncomingCall(room);
}

void AppDelegate::videoRingCanceled(const QString &room, const QString &reason)
{
    // A cancellation for a room other than the ringing one, such as one refused as busy, must not
    // take down the current ring. No decline is sent in return.
    if (!videoRingPanel || room != ringingVideoRoomId)
        return;
    logLine(QStringLiteral("Video ring canceled (%1)").arg(reason.isEmpty() ? QStringLiteral("?") : reason));
    dismissVideoRing();
}

// ---- Declining with a reply ----

void AppDelegate::showDeclineReplyMenu(QWidget *anchor)
{
    const QString cannedFirst = QStringLiteral("Can't talk now \u2014 I'll call you back.");
    const QString cannedSecond = QStringLiteral("I'm on another call. I'll call you shortly.");
    QMenu menu;
    menu.setObjectName(QStringLiteral("declineReplyMenu"));
    QAction *first = menu.addAction(cannedFirst);
    QAction *second = menu.addAction(cannedSecond);
    QAction *custom = menu.addAction(QStringLiteral("Custom Message\u2026"));
    menu.addSeparator();
    QAction *plain = menu.addAction(QStringLiteral("Decline Without a Message"));
    const QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height() + 4)) : QCursor::pos();
    QPointer<AppDelegate> self(this);
    // Runs its own event loop, so the ring timer keeps counting and a cancellation can still
    // arrive while the menu is open. The controller itself may be gone afterwards, hence the check
    // of self. Closing the menu without a choice leaves the call ringing.
    QAction *chosen = menu.exec(at);
    if (!self || !chosen)
        return;
    if (chosen == first || chosen == second) {
        // Copied before declining, which clears ringFromHandle.
        const QString handle = ringFromHandle;
        declineVideoRing();
        sendCallReply(handle, chosen == first ? cannedFirst : cannedSecond);
    } else if (chosen == custom) {
        promptCustomCallReply();
    } else if (chosen == plain) {
        declineVideoRing();
    }
}

void AppDelegate::promptCustomCallReply()
{
    const QString handle = ringFromHandle;
    // Declined before the dialog opens, so the caller is not left ringing while the user types.
    // Cancelling the dialog therefore drops only the message; the call stays declined.
    declineVideoRing();
    QInputDialog dialog(presentingWindow());
    dialog.setObjectName(QStringLiteral("customReplyDialog"));
    dialog.setWindowTitle(QStringLiteral("Reply with a message"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    // Comes before the loop below, which needs the dialog's label to exist in order to switch it
    // to plain text.
    dialog.setLabelText(QStringLiteral("Sent to @%1 in Chat, under the missed-call note.").arg(handle));
    // The handle is the service's: shown as it is.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    dialog.setTextValue(QString());
    QPointer<AppDelegate> self(this);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Trimmed, so that a text of blanks counts as empty and is not sent.
    const QString text = dialog.textValue().trimmed();
    if (!self || !accepted || text.isEmpty())
        return;
    sendCallReply(handle, text);
}

// Takes the chat controller registered for the chat surface and otherwise has one made, so a reply
// works without the chat having been opened. An empty handle or text sends nothing.
void AppDelegate::sendCallReply(const QString &handle, const QString &text)
{
    if (handle.isEmpty() || text.isEmpty())
        return;
    QWidget *screen = KTSurfaceRegistry::instance()->controllerForSurface(KTSurfaceIDs::Chat);
    auto *chat = qobject_cast<ChatViewController *>(screen);
    if (!chat)
        chat = qobject_cast<ChatViewController *>(ensureChatViewController());
    if (!chat)
        return;
    chat->connectSocketIO();
    const QPointer<ChatViewController> guard(chat);
    // The delay gives the connection requested above time to come up. The chat may be destroyed in
    // the meantime, which the guard catches, and with this as context the timer does not fire once
    // the controller is gone.
    QTimer::singleShot(scaledDelay(kReplyDelayMs), this, [guard, handle, text] {
        if (guard)
            guard->sendQuickReplyToHandle(text, handle);
    });
}

// ---- Call-back from a missed-call note ----

void AppDelegate::chatDidRequestCallBack(const QString &handle, const QString &, const QString &room)
{
    logLine(QStringLiteral("Missed-call callback: handle=%1 room=%2").arg(handle, room.isEmpty() ? QStringLiteral("-") : room));
    if (handle.isEmpty())
        return;
    bringVideoOnline();
    if (room.isEmpty()) {
        startVideoCallToHandle(handle);
        return;
    }
    // Only a room the caller is still in is theirs to join; a room they left may hold others.
    KTVideoCallManager::instance()->fetchRoomInfo(room, this, [this, handle, room](const QVariantList &participants) {
        const QString wanted = bareHandle(handle);
        bool callerInside = false;
        for (const QVariant &entry : participants) {
            // Both sides are reduced the same way, so "@Alice" in the note matches "alice" in the
            // room.
            if (bareHandle(KTJson::stringValue(entry.toMap(), QStringLiteral("handle"))) == wanted) {
                callerInside = true;
                break;
            }
        }
        if (callerInside) {
            presentVideoSurface();
            KTVideoCallManager::instance()->joinRoom(room);
        } else {
            startVideoCallToHandle(handle);
        }
    });
}

// ---- The call's chat in the shell ----

bool AppDelegate::showVideoChatInShell(const QString &uuid)
{
    auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data());
    if (!shell || !shell->isVisible())
        return false;
    const QString secondary = shell->secondarySurfaceID();
    if (secondary.isEmpty())
        return false;
    if (secondary == KTSurfaceIDs::Chat) {
        shell->dismissSecondaryPane();
        return true;
    }
    showSurfaceInVisibleShell(KTSurfaceIDs::Chat);
    if (!uuid.isEmpty()) {
        // Looked up after the surface is shown, so that a chat controller created by showing it
        // can still select the conversation.
        if (auto *chat = qobject_cast<ChatViewController *>(chatViewController.data()))
            chat->selectConversationWithUUID(uuid);
    }
    return true;
}
