// The message list's own acts: the context menu of a message, opening a link from a message, and
// the button line of an action card. Data from the service is checked before it leaves the screen.
#include "ChatViewController.h"

#include "ChatMessageListView.h"
#include "KTDesktop.h"
#include "KTJson.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QRegularExpression>
#include <QUrl>

// Acts on what a message row offers. Callers hand over a row, an address or a message uuid, and
// each of the three entry points first reports its call through reportMessageSideCall. Menu
// entries lead back into the controller's own reply, reaction and download methods. Links pass
// isOpenableChatLink before they reach the desktop, and shared files pass isValidSharedFileAction
// before a signal is emitted. Opening the file or placing the call back is left to whoever
// receives the signals.
void ChatViewController::showMessageContextMenu(int row, const QString &downloadUrl, const QString &copyText,
                                                const QPoint &globalPos)
{
    reportMessageSideCall(QStringLiteral("showMessageContextMenu"), {row, downloadUrl, copyText, globalPos});
    const ChatMessageLayout *layout = messageListView->layoutAt(row);
    if (!layout)
        return;
    // Copied out of the layout, because the actions run inside exec, whose event loop may have
    // rebuilt the rows by then.
    const QString uuid = layout->uuid;
    const bool interactive = layout->interactive;
    QMenu menu(this);
    if (!copyText.isEmpty()) {
        menu.addAction(QStringLiteral("Copy"), this,
                       [copyText] { QGuiApplication::clipboard()->setText(copyText, QClipboard::Clipboard); });
    }
    if (!downloadUrl.isEmpty()) {
        menu.addAction(QStringLiteral("Download and Reveal in File Manager"), this,
                       [this, downloadUrl] { downloadAndRevealFile(downloadUrl); });
    }
    if (!uuid.isEmpty()) {
        if (!menu.actions().isEmpty())
            menu.addSeparator();
        menu.addAction(QStringLiteral("Reply"), this, [this, uuid] { replyToMessageWithUUID(uuid); });
        if (interactive) {
            QMenu *react = menu.addMenu(QStringLiteral("React"));
            for (const QString &emoji : reactionEmoji())
                react->addAction(emoji, this, [this, uuid, emoji] { toggleReaction(uuid, emoji); });
        }
    }
    if (menu.actions().isEmpty())
        return;
    // exec blocks until the menu closes, which is what lets the menu live on the stack.
    menu.exec(globalPos);
}

bool ChatViewController::isOpenableChatLink(const QString &address)
{
    const QUrl url = QUrl(address, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mail address sits in the path and has no host, so the host test below would refuse it; a
    // bare "mailto:" has an empty path and fails here.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp"))
           && !url.host().isEmpty();
}

void ChatViewController::openLink(const QString &address)
{
    reportMessageSideCall(QStringLiteral("openLink"), {address});
    if (address.isEmpty())
        return;
    // Parsed before the check so that a refusal can log the scheme; the rest of the address stays
    // out of the log.
    const QUrl url = QUrl(address, QUrl::TolerantMode);
    if (!url.isValid())
        return;
    if (!isOpenableChatLink(address)) {
        // Service text decides what the link says; only the web and mail are handed on.
        qInfo().noquote() << QStringLiteral("[ChatViewController] Refused to open link with scheme ") + url.scheme();
        return;
    }
    KTDesktop::openUrl(url);
}

bool ChatViewController::isValidSharedFileAction(const QString &manifestId, const QString &loc, const QString &path)
{
    if (manifestId.isEmpty())
        return false;
    // Anchored as a whole: "$" alone would also accept a line feed at the end.
    static const QRegularExpression contactLoc(
        QRegularExpression::anchoredPattern(QStringLiteral("contact:[A-Za-z0-9_-]{6,128}")));
    // The contact form needs 6 to 128 characters after the colon: "contact:ab_123" passes,
    // "contact:ab_12" has five and is refused.
    if (loc != QLatin1String("mine") && loc != QLatin1String("shared") && !contactLoc.match(loc).hasMatch())
        return false;
    // The limit counts UTF-8 bytes, not characters: 400 characters of three bytes each make 1200
    // and are refused.
    if (path.isEmpty() || path.toUtf8().size() > 1024 || path.startsWith(QLatin1Char('/'))
        || path.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : path) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    // Whole segments are compared: "a/../b" is refused, while "a/notes..txt" passes.
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

void ChatViewController::handleActionClick(const QString &uuid)
{
    reportMessageSideCall(QStringLiteral("handleActionClick"), {uuid});
    const ChatMessagePtr message = messageWithUUID(uuid);
    if (!message)
        return;
    auto entry = [&message](const char *key) { return KTJson::stringValue(message->action, QLatin1String(key)); };
    if (message->actionKind == QLatin1String("file_shared")) {
        const QString manifestId = entry("widget");
        const QString loc = entry("loc");
        const QString path = entry("path");
        if (isValidSharedFileAction(manifestId, loc, path))
            Q_EMIT didRequestFileInWidget(loc, path, manifestId);
        // Reached for a refused file too, so bad data ends here without a signal or an alert.
        return;
    }
    if (message->actionKind != QLatin1String("missed_video_call") || !selectedConversation)
        return;
    QString handle, name;
    // For the user's own call the callee is wanted: the first other participant with a handle, so
    // in a group the order of the participants decides.
    if (isMessageFromCurrentUser(message)) {
        for (const auto &p : selectedConversation->participants) {
            if (p->userId != currentUserId && !p->useridHandle.isEmpty()) {
                handle = p->useridHandle;
                name = p->displayName();
                break;
            }
        }
    } else {
        ChatParticipantPtr sender;
        for (const auto &p : selectedConversation->participants) {
            if (p->pid == message->participantId) {
                sender = p;
                break;
            }
        }
        // The participant record wins over the message. The handle and name stored in the action
        // serve when the sender is no longer listed or has no handle.
        if (sender && !sender->useridHandle.isEmpty()) {
            handle = sender->useridHandle;
            name = sender->displayName();
        } else {
            handle = entry("from");
            name = entry("name");
        }
    }
    if (handle.isEmpty()) {
        showAlert(QStringLiteral("No one to call back"), QStringLiteral("This person has no Keltrano handle to call back."),
                  false);
        return;
    }
    Q_EMIT didRequestCallBackWithHandle(handle, name, entry("room"));
}
