#include "AppDelegate.h"

#include "CallIntelligenceViewController.h"
#include "ChatViewController.h"
#include "ContactsViewController.h"
#include "KTShellWindowController.h"

// The screens' requests carried into the screen that serves them: the target surface is brought
// up first (beside what the user looks at when asked to), then the target screen acts, when it
// exists.

void AppDelegate::routeContactForNumber(const QString &number, const QString &name, bool inVisibleShell)
{
    skipNextContactsLoad = true;
    bringUpSurface(QStringLiteral("contacts"), inVisibleShell);
    skipNextContactsLoad = false;
    if (auto *contacts = qobject_cast<ContactsViewController *>(contactsViewController.data()))
        contacts->searchForPhoneNumber(number, name);
}

void AppDelegate::routeTextToNumber(const QString &number, bool inVisibleShell)
{
    bringUpSurface(QStringLiteral("chat"), inVisibleShell);
    if (auto *chat = qobject_cast<ChatViewController *>(chatViewController.data()))
        chat->startConversationWithPhoneNumber(number);
}

void AppDelegate::routeChatWithHandle(const QString &handle)
{
    showShellSurface(QStringLiteral("chat"));
    if (auto *chat = qobject_cast<ChatViewController *>(chatViewController.data()))
        chat->startConversationWithHandle(handle);
}

// The notes of a number live in its call-intelligence history.
void AppDelegate::routeNoteForNumber(const QString &number)
{
    showShellSurface(QStringLiteral("intel"));
    if (auto *intel = qobject_cast<CallIntelligenceViewController *>(callIntelligenceViewController.data()))
        intel->showNumberHistory(number);
}

void AppDelegate::routeIntelligenceForNumber(const QString &number)
{
    auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data());
    if (shell && shell->isVisible())
        shell->showSurface(QStringLiteral("intel"));
    else
        showShellSurface(QStringLiteral("intel"));
    if (auto *intel = qobject_cast<CallIntelligenceViewController *>(callIntelligenceViewController.data()))
        intel->showNumberHistory(number);
}

void AppDelegate::routeIntelligenceFromSummary(const QString &number)
{
    if (auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data())) {
        shell->dismissSecondaryPane();
        shell->showSurface(QStringLiteral("intel"));
    } else {
        showShellSurface(QStringLiteral("intel"));
    }
    if (auto *intel = qobject_cast<CallIntelligenceViewController *>(callIntelligenceViewController.data()))
        intel->showNumberHistory(number);
}

void AppDelegate::routeMessageForNumber(const QString &number, const QString &handle)
{
    if (number.isEmpty() && handle.isEmpty())
        return;
    bringUpSurface(QStringLiteral("chat"), true);
    auto *chat = qobject_cast<ChatViewController *>(chatViewController.data());
    if (!chat)
        return;
    if (!handle.isEmpty())
        chat->startConversationWithHandle(handle);
    else
        chat->startConversationWithPhoneNumber(number);
}

void AppDelegate::routeOpenChatConversation(const QString &uuid, const QString &fallbackNumber)
{
    showShellSurface(QStringLiteral("chat"));
    auto *chat = qobject_cast<ChatViewController *>(chatViewController.data());
    if (!chat)
        return;
    if (!uuid.isEmpty())
        chat->selectConversationWithUUID(uuid);
    else if (!fallbackNumber.isEmpty())
        chat->startConversationWithPhoneNumber(fallbackNumber);
}

// "See all calls" for a number. The "Recent Activity" summary beside the primary pane arrives
// with the phone screen; until then the number's call-intelligence history answers it.
void AppDelegate::showNumberSummary(const QString &number, const QString &)
{
    if (number.isEmpty())
        return;
    showShellSurface(QStringLiteral("intel"));
    if (auto *intel = qobject_cast<CallIntelligenceViewController *>(callIntelligenceViewController.data()))
        intel->showNumberHistory(number);
}
