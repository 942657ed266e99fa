// Helpers shared by both sides of the chat screen.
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
    // An ownerId of 0 stands for no owner. Testing for it first keeps such a conversation from
    // counting as owned when currentUserId also happens to be 0.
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
    // The box gets this view as parent only while the view is visible; otherwise it is a top-level
    // window with no parent to centre on or block. The modality below follows the same test.
    auto *box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok,
                                isVisible() ? this : nullptr);
    // Texts here may carry service words; they are never read as markup.
    box->setTextFormat(Qt::PlainText);
    // open() returns at once, so the caller keeps no pointer and the box frees itself when it
    // closes.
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
    // The wait ends before the overlay is tested, so it ends even when there is no overlay to
    // remove.
    endLoadWait();
    if (!loadingOverlay)
        return;
    // Deletion is deferred, so the pointer is cleared by hand; layoutOverlays tests it before use.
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

// ---- the message side's hooks: least behaviour until composing and sending arrive ---------------

void ChatViewController::cacheThumbnailForMessage(const ChatMessagePtr &message)
{
    if (!message || message->thumbnailBase64.isEmpty())
        return;
    const QString url = message->mediaURL();
    // The "thumb:" prefix keeps thumbnails apart from full images. layoutMessage looks up the bare
    // URL, so a small thumbnail is never taken there for the loaded picture.
    if (url.isEmpty() || imageCache.contains(QStringLiteral("thumb:") + url))
        return;
    QPixmap pixmap;
    if (pixmap.loadFromData(QByteArray::fromBase64(message->thumbnailBase64.toLatin1())))
        cachePixmapForURL(QStringLiteral("thumb:") + url, pixmap);
}
