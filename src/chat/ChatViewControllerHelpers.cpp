// Helpers shared by both sides of the chat screen, the header buttons and the starting of
// conversations by number or handle.
#include "ChatViewController.h"

#include "ChatElidedLabel.h"
#include "ChatFillWidget.h"
#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "KTAppearance.h"
#include "KTLoginManager.h"
#include "KTPhoneKit.h"
#include "KTSocketIOClient.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QUuid>

QString ChatViewController::currentApiKey() const
{
    return KTLoginManager::instance()->apiKey();
}

bool ChatViewController::isOwnedByCurrentUser(const ChatConversationPtr &conversation) const
{
    return conversation && conversation->ownerId != 0 && conversation->ownerId == currentUserId;
}

ChatParticipantPtr ChatViewController::ownerParticipant(const ChatConversationPtr &conversation) const
{
    if (!conversation || conversation->ownerId == 0)
        return {};
    return conversation->participantWithUserId(conversation->ownerId);
}

QString ChatViewController::generateUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void ChatViewController::showAlert(const QString &title, const QString &text, bool warning)
{
    auto *box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok,
                                isVisible() ? this : nullptr);
    // Texts here may carry service words; they are never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (isVisible())
        box->setWindowModality(Qt::WindowModal);
    box->open();
}

void ChatViewController::layoutOverlays()
{
    if (loadingOverlay)
        loadingOverlay->setGeometry(0, 0, width(), height());
    inputBar->setFixedHeight(inputBarHeight);
    if (dropOverlay && messageListView)
        dropOverlay->setGeometry(messageListView->geometry());
}

void ChatViewController::removeLoadingOverlay()
{
    if (!loadingOverlay)
        return;
    loadingOverlay->deleteLater();
    loadingOverlay = nullptr;
    emptyLabel->show();
}

void ChatViewController::returnFocusToInput()
{
    if (!titleEditing)
        focusInput();
}

bool ChatViewController::isMessageListNearBottom() const
{
    return messageListView->isNearBottom();
}

// ---- starting conversations -----------------------------------------------------------------

void ChatViewController::startConversationWithPhoneNumber(const QString &phoneNumber)
{
    pendingStartPhone = phoneNumber;
    qInfo().noquote() << "[ChatViewController] Phone number queued as pending (waiting for conversations refresh)";
}

void ChatViewController::startConversationWithHandle(const QString &handle)
{
    if (handle.isEmpty())
        return;
    pendingStartHandle = handle;
    qInfo().noquote() << "[ChatViewController] Handle queued as pending (waiting for conversations refresh)";
}

void ChatViewController::findOrCreateConversationForPhoneNumber(const QString &phoneNumber)
{
    const QString wanted = KTPhoneKit::normalizedNumber(phoneNumber);
    for (const auto &c : std::as_const(conversations)) {
        for (const auto &p : c->participants) {
            if (p->outsideNumber.isEmpty() || KTPhoneKit::normalizedNumber(p->outsideNumber) != wanted)
                continue;
            touchedConversationUuid = c->uuid;
            touchedAt = currentUtc();
            emitEvent(QStringLiteral("touch_conversation"),
                      QVariantMap{{QStringLiteral("uuid"), c->uuid},
                                  {QStringLiteral("timestamp"), touchedAt.toString(Qt::ISODateWithMs)}});
            selectConversation(c);
            return;
        }
    }
    createConversationForPhoneNumber(phoneNumber);
}

void ChatViewController::createConversationForPhoneNumber(const QString &phoneNumber)
{
    emitEvent(
        QStringLiteral("createConversationForPhonenumber"),
        QVariantMap{{QStringLiteral("to"), KTPhoneKit::normalizedNumber(phoneNumber)},
                    {QStringLiteral("from_user"), currentUserId}},
        [this](const QVariantList &args) {
            // The reply names the new conversation; it opens when the list brings it.
            const QString uuid = args.isEmpty() ? QString() : conversationUuidFromPayload(args.constFirst());
            if (uuid.isEmpty())
                return;
            pendingSelectUuid = uuid;
            requestConversationList();
        },
        15);
}

void ChatViewController::findOrCreateConversationForHandle(const QString &handle)
{
    QString wanted = handle;
    while (wanted.startsWith(QLatin1Char('@')))
        wanted.remove(0, 1);
    for (const auto &c : std::as_const(conversations)) {
        if (c->kind() != QLatin1String("dm"))
            continue;
        for (const auto &p : c->participants) {
            QString have = p->useridHandle;
            while (have.startsWith(QLatin1Char('@')))
                have.remove(0, 1);
            if (p->userId != currentUserId && !have.isEmpty() && have.compare(wanted, Qt::CaseInsensitive) == 0) {
                selectConversation(c);
                return;
            }
        }
    }
    qInfo().noquote() << "[ChatViewController] No conversation with handle " + handle;
}

void ChatViewController::videoCallButtonClicked()
{
    if (!selectedConversation)
        return;
    QStringList handles;
    for (const auto &p : selectedConversation->participants) {
        if (p->userId != currentUserId && !p->useridHandle.isEmpty())
            handles << p->useridHandle;
    }
    if (handles.isEmpty()) {
        showAlert(QStringLiteral("No one to video-call here"), QString(), false);
        return;
    }
    Q_EMIT didRequestVideoCallWithHandles(handles);
}

// ---- the message side's hooks: least behaviour until composing and sending arrive ---------------

void ChatViewController::cacheThumbnailForMessage(const ChatMessagePtr &message)
{
    if (!message || message->thumbnailBase64.isEmpty())
        return;
    const QString url = message->mediaURL();
    if (url.isEmpty())
        return;
    QPixmap pixmap;
    if (pixmap.loadFromData(QByteArray::fromBase64(message->thumbnailBase64.toLatin1())))
        cachePixmapForURL(QStringLiteral("thumb:") + url, pixmap);
}
