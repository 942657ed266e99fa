// The input bar's height and Send button, the drop overlay, replies, the image cache, and the
// message list's calls into features that come later.
#include "ChatViewController.h"

#include "ChatElidedLabel.h"
#include "ChatFillWidget.h"
#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "KTAppearance.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Empty until setMessageSideHookForTesting fills it, and shared by every controller because it
// belongs to the file and not to an object.
std::function<void(const QString &, const QVariantList &)> s_messageSideHook;

void reportToHook(const QString &operation, const QVariantList &arguments)
{
    if (s_messageSideHook)
        s_messageSideHook(operation, arguments);
}

QColor sendBlue()
{
    return ChatColors::isDark() ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
}

} // namespace

// Has external linkage, unlike reportToHook, so other source files can reach the same hook.
void reportMessageSideCall(const QString &operation, const QVariantList &arguments)
{
    reportToHook(operation, arguments);
}

void ChatViewController::setMessageSideHookForTesting(std::function<void(const QString &, const QVariantList &)> hook)
{
    s_messageSideHook = std::move(hook);
}

// ---- input bar ------------------------------------------------------------------------------

void ChatViewController::updateInputHeight()
{
    if (!inputTextEdit)
        return;
    // The document reports a fractional height. Rounding up avoids clipping the last pixel row of
    // the text.
    const int h = int(std::ceil(inputTextEdit->document()->size().height()));
    // The bar adds 12 to the text height and stays between 44 and 120. A text height of 20 gives
    // 32, raised to 44; 60 gives 72; 108 or more gives 120.
    const int target = qBound(44, h + 12, 120);
    // A change of one pixel is ignored, so rounding in the document height does not set off a new
    // layout.
    if (qAbs(target - inputBarHeight) <= 1)
        return;
    inputBarHeight = target;
    // 108 plus 12 is the 120 limit, so the scroll bar is allowed from the text height at which the
    // bar stops growing.
    inputTextEdit->setVerticalScrollBarPolicy(h < 108 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    layoutOverlays();
}

void ChatViewController::updateSendButtonState()
{
    if (!sendButton || !inputTextEdit)
        return;
    // Text made up only of spaces and line breaks counts as empty and leaves the button disabled.
    const bool enabled = !inputTextEdit->toPlainText().trimmed().isEmpty();
    sendButton->setEnabled(enabled);
    if (enabled) {
        const QColor blue = sendBlue();
        sendButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                                 "border-radius: 6px; font-weight: 500; }"
                                                 "QPushButton:pressed { background: %2; }")
                                      .arg(blue.name(), blue.darker(120).name()));
    } else {
        // Clearing the sheet drops the blue look, and the button falls back to whatever style it
        // inherits.
        sendButton->setStyleSheet(QString());
    }
}

void ChatViewController::focusInput()
{
    if (inputTextEdit && inputTextEdit->isVisible())
        inputTextEdit->setFocus(Qt::OtherFocusReason);
}

// ---- drop overlay ---------------------------------------------------------------------------

void ChatViewController::showDropOverlay()
{
    // The timer is created once and outlives each overlay. It is a single shot of 500 ms, and
    // start() at the end of this method restarts it, so the overlay goes half a second after the
    // last call, not the first.
    if (!dropOverlayTimer) {
        dropOverlayTimer = new QTimer(this);
        dropOverlayTimer->setSingleShot(true);
        dropOverlayTimer->setInterval(500);
        connect(dropOverlayTimer, &QTimer::timeout, this, &ChatViewController::hideDropOverlay);
    }
    if (!dropOverlay) {
        const QColor blue = sendBlue();
        auto *frame = new QFrame(conversationPage);
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Each colour marker appears twice, and one arg() call replaces every occurrence of its
        // number, so three calls fill both the background and the border.
        frame->setStyleSheet(QStringLiteral("QFrame { background: rgba(%1,%2,%3,26); border: 2px solid rgba(%1,%2,%3,128); "
                                            "border-radius: 8px; }")
                                 .arg(blue.red())
                                 .arg(blue.green())
                                 .arg(blue.blue()));
        auto *layout = new QVBoxLayout(frame);
        auto *label = new QLabel(QStringLiteral("Drop files to send"), frame);
        label->setFont(chatFont(16, 500));
        label->setAlignment(Qt::AlignCenter);
        // QLabel derives from QFrame, so the frame's rule above matches the label too. Without
        // this override the label would draw its own tint and border inside the overlay.
        label->setStyleSheet(QStringLiteral("QLabel { background: transparent; border: none; color: %1; }").arg(blue.name()));
        layout->addWidget(label, 0, Qt::AlignCenter);
        dropOverlay = frame;
    }
    // The position is taken again on each call, since the list may have moved or changed size
    // while the overlay was up.
    dropOverlay->setGeometry(messageListView->geometry());
    dropOverlay->show();
    dropOverlay->raise();
    dropOverlayTimer->start();
}

void ChatViewController::hideDropOverlay()
{
    // Stopping the timer matters when this is called before the timeout; a pending shot could
    // otherwise remove an overlay shown later.
    if (dropOverlayTimer)
        dropOverlayTimer->stop();
    if (dropOverlay) {
        dropOverlay->deleteLater();
        // Clearing the pointer makes the next showDropOverlay build a new frame, which also picks
        // up the colours of the theme then in use.
        dropOverlay = nullptr;
    }
}

// ---- replies --------------------------------------------------------------------------------

ChatMessagePtr ChatViewController::messageWithUUID(const QString &uuid) const
{
    if (uuid.isEmpty() || !selectedConversation)
        return {};
    // A linear search through the selected conversation only. The uuid of a message in another
    // conversation yields null, and replyToMessageWithUUID then does nothing.
    for (const ChatMessagePtr &message : selectedConversation->messages) {
        if (message && message->uuid == uuid)
            return message;
    }
    return {};
}

void ChatViewController::replyToMessageWithUUID(const QString &uuid)
{
    const ChatMessagePtr message = messageWithUUID(uuid);
    if (message)
        beginReply(message);
}

void ChatViewController::beginReply(const ChatMessagePtr &message)
{
    if (!message)
        return;
    // Starting a second reply simply replaces the first target; cancelReply need not run in
    // between.
    replyTarget = message;
    QString name = senderNameForMessage(message);
    if (name.isEmpty())
        name = QStringLiteral("message");
    // The two-argument arg() fills both markers in one pass, so a name that contains "%2" is shown
    // as written and does not swallow the snippet.
    replyLabel->setText(QStringLiteral("Replying to %1: %2").arg(name, replySnippet(message)));
    replyBar->show();
    layoutOverlays();
    if (inputTextEdit && inputTextEdit->isVisible())
        inputTextEdit->setFocus(Qt::OtherFocusReason);
}

void ChatViewController::cancelReply()
{
    replyTarget.reset();
    replyBar->hide();
    layoutOverlays();
}

QString ChatViewController::replySnippet(const ChatMessagePtr &message) const
{
    if (!message)
        return QString();
    QString text;
    switch (message->type) {
    case ChatMessageType::Image:
        text = QStringLiteral("\U0001F4F7 Photo");
        break;
    case ChatMessageType::Pdf:
        // For PDFs and other files, imageName holds the name to show; the generic wording is used
        // when it is empty.
        text = !message->imageName.isEmpty() ? message->imageName : QStringLiteral("\U0001F4C4 Attachment");
        break;
    case ChatMessageType::File:
        text = !message->imageName.isEmpty() ? message->imageName : QStringLiteral("\U0001F4CE Attachment");
        break;
    case ChatMessageType::Action:
        text = message->actionText();
        break;
    case ChatMessageType::Text:
    case ChatMessageType::Website:
        text = message->text;
        break;
    }
    // Line breaks become spaces so that the snippet stays on one line. This happens before the cut
    // and does not alter the length.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Text of exactly 120 code units is kept whole. With 121 or more, the first 120 are kept and
    // an ellipsis is added, giving 121.
    if (text.size() > 120)
        text = text.left(120) + QChar(0x2026);
    return text;
}

// ---- image cache ----------------------------------------------------------------------------

QPixmap ChatViewController::cachedPixmapForURL(const QString &key) const
{
    // layoutMessage treats a null pixmap from here as a miss and then requests a load or decodes
    // the data itself.
    return imageCache.take(key);
}

void ChatViewController::cachePixmapForURL(const QString &key, const QPixmap &pixmap)
{
    imageCache.insert(key, pixmap);
}

// ---- calls into features that come later ----------------------------------------------------

void ChatViewController::loadImageForURL(const QString &url, int row)
{
    // The hook hears of the call before the load starts, so it sees the request whatever
    // startImageLoad does with it.
    reportToHook(QStringLiteral("loadImageForURL"), {url, row});
    startImageLoad(url, row);
}

bool ChatViewController::handleDroppedMimeData(const QMimeData *data)
{
    // The hook is told only that a drop happened; the argument list is empty and the data itself
    // goes to takeDroppedMimeData.
    reportToHook(QStringLiteral("handleDroppedMimeData"), {});
    return takeDroppedMimeData(data);
}

void ChatViewController::imageClicked(const QString &url)
{
    reportToHook(QStringLiteral("imageClicked"), {url});
    openClickedMedia(url);
}
