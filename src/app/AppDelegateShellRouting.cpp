/*
 * Turns requests such as texting a number, opening a contact or showing call history into two
 * steps: bring a surface forward, then call the screen behind it. The screen pointer is read only
 * after the first step, since bringing a surface up may create its screen, and the cast gives null
 * when there is none, which ends the request there. The routes differ in whether they go through
 * bringUpSurface, showShellSurface or the shell window itself.
 */
#include "AppDelegate.h"

#include "CallIntelligenceViewController.h"
#include "ChatViewController.h"
#include "ContactsViewController.h"
#include "KTNumberSummaryViewController.h"
#include "KTPhoneViewController.h"
#include "KTShellWindowController.h"

// The screens' requests carried into the screen that serves them: the target surface is brought
// up first (beside what the user looks at when asked to), then the target screen acts, when it
// exists.

void AppDelegate::routeContactForNumber(const QString &number, const QString &name, bool inVisibleShell)
{
    // The flag is up only while the surface is brought forward, which is when a new contacts
    // screen would start its full load. Lowering it at once lets a later ordinary opening load the
    // address book.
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

void AppDelegate::routeNoteForNumber(const QString &number)
{
    showShellSurface(QStringLiteral("intel"));
    if (auto *intel = qobject_cast<CallIntelligenceViewController *>(callIntelligenceViewController.data()))
        intel->addNoteForNumber(number);
}

void AppDelegate::routeIntelligenceForNumber(const QString &number)
{
    // A visible shell only switches its surface; a hidden or missing one goes through
    // showShellSurface.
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
    // The request comes from the summary pane beside the primary surface, so that pane is
    // dismissed before the history takes over.
    if (auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data())) {
        shell->dismissSecondaryPane();
        shell->showSurface(QStringLiteral("intel"));
    } else {
        showShellSurface(QStringLiteral("intel"));
    }
    if (auto *intel = qobject_cast<CallIntelligenceViewController *>(callIntelligenceViewController.data()))
        intel->showNumberHistory(number);
}

// One contact is shown: a screen created for it does not load the whole address book over it.
void AppDelegate::routeOpenContact(const Contact &contact)
{
    skipNextContactsLoad = true;
    bringUpSurface(QStringLiteral("contacts"), true);
    skipNextContactsLoad = false;
    if (auto *contacts = qobject_cast<ContactsViewController *>(contactsViewController.data()))
        contacts->presentContact(contact);
}

void AppDelegate::routeMessageForNumber(const QString &number, const QString &handle)
{
    // Checked before the surface is brought up, so a request with nothing to address does not
    // change what the user sees. When both are given, the handle wins and the number is not used.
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
    // The number serves only when there is no uuid; with both empty the chat surface is shown and
    // no conversation is picked.
    if (!uuid.isEmpty())
        chat->selectConversationWithUUID(uuid);
    else if (!fallbackNumber.isEmpty())
        chat->startConversationWithPhoneNumber(fallbackNumber);
}

// "See all calls" for a number: its recent activity beside what the user looks at (in the phone
// screen's detail area while the phone is primary), else its call-intelligence history.
void AppDelegate::showNumberSummary(const QString &number, const QString &name)
{
    if (number.isEmpty())
        return;
    auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data());
    auto *phone = qobject_cast<KTPhoneViewController *>(phoneViewController.data());
    if (shell && shell->isVisible()) {
        if (phone && shell->primarySurfaceID() == QLatin1String("phone")) {
            shell->dismissSecondaryPane();
            phone->showRecentActivity(number, name);
            return;
        }
        if (phone)
            phone->closeDetailSurface();
        auto *summary = new KTNumberSummaryViewController(number, name);
        connect(summary, &KTNumberSummaryViewController::didRequestIntelligenceForNumber, this,
                &AppDelegate::routeIntelligenceFromSummary);
        shell->showWidgetBeside(summary, QStringLiteral("Recent Activity"));
        summary->reload();
        // The earlier summary is released only after the new one is in the pane, and before the
        // member is overwritten; assigning first would delete the new summary and leave the old
        // one.
        if (numberSummaryView)
            numberSummaryView->deleteLater();
        numberSummaryView = summary;
        return;
    }
    showShellSurface(QStringLiteral("intel"));
    if (auto *intel = qobject_cast<CallIntelligenceViewController *>(callIntelligenceViewController.data()))
        intel->showNumberHistory(number);
}
