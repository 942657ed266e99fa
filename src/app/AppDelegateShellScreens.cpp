/*
 * Builds the shell's screens on demand and wires their signals to the controller's calling,
 * routing and badge methods. Each ensure method returns the existing screen or creates, stores and
 * connects a new one; screenForSurface looks screens up by surface id without creating them. Work
 * that needs the calendar passes through withAppointmentsLoaded, which runs it at once or parks it
 * on a named child object until the screen's own bundle arrives. At logout stopSessionScreens
 * halts the screens that exist, drops parked work and empties the chat queue.
 */
#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "CallHistoryViewController.h"
#include "CallIntelligenceViewController.h"
#include "ChatPendingQueue.h"
#include "ChatViewController.h"
#include "ContactManager.h"
#include "ContactsViewController.h"
#include "DirectoryManager.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTNotificationCenter.h"
#include "KTPhoneViewController.h"
#include "KTServiceEntry.h"
#include "KTShellWindowController.h"
#include "KTSurfaceRegistry.h"
#include "KTVideoViewController.h"
#include "SIPManager.h"
#include "SideCarViewController.h"
#include "VoicemailViewController.h"

#include <memory>

// The screens of the shell: each is created once, without a parent, by its ensure operation,
// which connects its requests to the controller at once. Screens never call one another; the
// routing handlers carry a request into the screen that serves it.

using AppDelegatePrivate::logLine;

// Screens ask for calls through here; the checks of an account without a phone come first.
void AppDelegate::placeCallFromScreen(const QString &number, bool digitsOnly)
{
    // With digitsOnly the number is handed on exactly as given, together with the flag; otherwise
    // surrounding white space goes first, so " 1042 " is passed on as "1042".
    placeCallToNumber(digitsOnly ? number : number.trimmed(), digitsOnly);
}

QWidget *AppDelegate::ensureSideCarViewController()
{
    if (sideCarViewController)
        return sideCarViewController;
    auto *sideCar = new SideCarViewController;
    // Stored before any signal is connected, so wiring code that asks for the side car again gets
    // this one and does not build a second. The other ensure methods keep the same order.
    sideCarViewController = sideCar;
    // Held calls, the active-call provider, resume, merge and transfers: the call road's.
    connectSideCarCalls(sideCar);
    sideCar->callInProgressProvider = [] { return SIPManager::instance()->hasActiveCalls(); };
    connect(sideCar, &SideCarViewController::didRequestCallToExtension, this, [this](const QString &extension) {
        // The empty test comes first, so an empty extension does nothing and raises no
        // phone-disabled alert. When the alert check answers true, the call is not made.
        if (extension.isEmpty() || alertIfPhoneDisabled())
            return;
        SIPManager::instance()->makeCall(extension);
    });
    connect(sideCar, &SideCarViewController::didRequestVideoCallToHandle, this,
            [this](const QString &handle, const QString &) { startVideoCallToHandle(handle); });
    connect(sideCar, &SideCarViewController::didRequestChatWithHandle, this,
            [this](const QString &handle, const QString &) {
                if (!handle.isEmpty())
                    routeChatWithHandle(handle);
            });
    // Makes one handler per surface id. The inner lambda copies id, because the reference passed
    // to the outer one is gone by the time the signal fires.
    const auto open = [this](const QString &id) { return [this, id] { showShellSurface(id); }; };
    connect(sideCar, &SideCarViewController::didRequestOpenVoicemail, this, open(QStringLiteral("voicemail")));
    connect(sideCar, &SideCarViewController::didRequestOpenChat, this, open(QStringLiteral("chat")));
    connect(sideCar, &SideCarViewController::didRequestOpenContacts, this, open(QStringLiteral("contacts")));
    connect(sideCar, &SideCarViewController::didRequestOpenCallHistory, this, [this] {
        // Opening the history counts as having seen the missed calls, so their count is zeroed on
        // the side car and the rail, and taken out of the header total, before the surface is
        // shown.
        setMissedCallsBadgeCount(0);
        showShellSurface(QStringLiteral("callhistory"));
    });
    connect(sideCar, &SideCarViewController::didRequestOpenCallIntelligence, this, open(QStringLiteral("intel")));
    connect(sideCar, &SideCarViewController::didRequestOpenBrowser, this, open(QStringLiteral("browser")));
    connect(sideCar, &SideCarViewController::didRequestOpenAppointments, this, open(QStringLiteral("calendar")));
    connect(sideCar, &SideCarViewController::didRequestOpenVideo, this, open(QStringLiteral("videohub")));

    // The badge setters skip a side car that does not exist, so counts that came earlier are
    // handed over here. The test is for non-zero, not positive, so that -1, unread without a
    // number, gets through too.
    if (voicemailUnreadCount != 0)
        sideCar->setNewVoicemailCount(voicemailUnreadCount);
    if (chatUnreadCount != 0)
        sideCar->setNewMessageCount(chatUnreadCount);
    if (missedCallCount != 0)
        sideCar->setMissedCallCount(missedCallCount);
    if (!sipCredentials.isEmpty()) {
        const QVariantMap extension = KTJson::mapValue(sipCredentials, QStringLiteral("extension"));
        QString name = KTJson::stringValue(extension, QStringLiteral("extname"));
        if (name.isEmpty())
            name = KTJson::stringValue(sipCredentials, QStringLiteral("name"));
        sideCar->setMyExtension(name, KTJson::stringValue(extension, QStringLiteral("ext")));
    }
    return sideCar;
}

QWidget *AppDelegate::ensureContactsViewController()
{
    if (contactsViewController)
        return contactsViewController;
    auto *contacts = new ContactsViewController;
    contactsViewController = contacts;
    connect(contacts, &ContactsViewController::didRequestCallToNumber, this,
            [this](const QString &number) { placeCallFromScreen(number, false); });
    // Contacts and appointments pass false for inVisibleShell; voicemail, call history and call
    // intelligence pass true, which asks for the chat to open beside what the user looks at.
    connect(contacts, &ContactsViewController::didRequestTextToNumber, this,
            [this](const QString &number) { routeTextToNumber(number, false); });
    connect(contacts, &ContactsViewController::didRequestChatWithHandle, this, &AppDelegate::routeChatWithHandle);
    connect(contacts, &ContactsViewController::didRequestVideoWithHandle, this, &AppDelegate::startVideoCallToHandle);
    connect(contacts, &ContactsViewController::didRequestSeeAllCallsForNumber, this,
            [this](const QString &number) { showNumberSummary(number, QString()); });
    connect(contacts, &ContactsViewController::didRequestAddNoteForNumber, this,
            [this](const QString &number, const QString &) { routeNoteForNumber(number); });
    connect(contacts, &ContactsViewController::didRequestWidget, this,
            [this](const QString &widget, const QString &contactUUID, const QString &name) {
                openWidget(widget, KTServiceContextContact, contactContextParameters(contactUUID, name));
            });
    connect(contacts, &ContactsViewController::didChangeSelectedContactUUID, this,
            [this](const QString &contactUUID, const QString &name) {
                // An empty uuid leaves the context panes on what they showed last.
                if (!contactUUID.isEmpty())
                    updateContextPanes(KTServiceContextContact, contactContextParameters(contactUUID, name));
            });
    return contacts;
}

QWidget *AppDelegate::ensureVoicemailViewController()
{
    if (voicemailViewController)
        return voicemailViewController;
    auto *voicemail = new VoicemailViewController;
    voicemailViewController = voicemail;
    connect(voicemail, &VoicemailViewController::unreadCountChanged, this, [this](int count) {
        logLine(QStringLiteral("=== VOICEMAIL === Socket.IO says unread=%1, app shows=%2")
                    .arg(count)
                    .arg(voicemailUnreadCount));
        // The screen's count replaces the stored one as it stands: it is not reconciled like a
        // poll's, and this path plays no new voicemail sound. It is stored before the badge is
        // set, since the missed-call setter reads the member for the header total.
        voicemailUnreadCount = count;
        setVoicemailBadgeCount(count);
    });
    connect(voicemail, &VoicemailViewController::didRequestContactForNumber, this,
            [this](const QString &number, const QString &name) { routeContactForNumber(number, name, true); });
    connect(voicemail, &VoicemailViewController::didRequestTextToNumber, this,
            [this](const QString &number) { routeTextToNumber(number, true); });
    connect(voicemail, &VoicemailViewController::didRequestSeeAllCallsForNumber, this,
            [this](const QString &number) { showNumberSummary(number, QString()); });
    connect(voicemail, &VoicemailViewController::didRequestCallToNumber, this,
            [this](const QString &number) { placeCallFromScreen(number, false); });
    return voicemail;
}

// The video screen. Building it starts no web engine (the stage takes the engine's view on the
// first join), so the shell may restore a saved video pane at start. Full screen is a window of
// the controller's own (AppDelegateVideo.cpp).
QWidget *AppDelegate::ensureVideoViewController()
{
    if (videoViewController)
        return videoViewController;
    auto *video = new KTVideoViewController;
    videoViewController = video;
    // The screen outlives a controller in tests: the hooks hold it weakly.
    const QPointer<AppDelegate> self(this);
    // These are plain function members, not connections, so destroying the controller does not
    // remove them; the weak pointer is tested on each call, and with the controller gone both
    // answer false.
    video->showChatInShell = [self](const QString &uuid) { return self && self->showVideoChatInShell(uuid); };
    video->fullScreenQuery = [self] { return self && self->videoFullScreen; };
    connect(video, &KTVideoViewController::fullScreenRequested, this, &AppDelegate::setVideoFullScreen);
    installVideoChatPanel(video);
    return video;
}

QWidget *AppDelegate::ensureChatViewController()
{
    if (chatViewController)
        return chatViewController;
    auto *chat = new ChatViewController;
    chatViewController = chat;
    connect(chat, &ChatViewController::didUpdateUnreadCount, this, [this](int count) {
        logLine(QStringLiteral("Chat unread count updated from chat screen: %1").arg(count));
        chatUnreadCount = count;
        setChatBadgeCount(count);
    });
    connect(chat, &ChatViewController::didRequestContactForNumber, this,
            [this](const QString &number, const QString &name) { routeContactForNumber(number, name, true); });
    connect(chat, &ChatViewController::didRequestVideoCallWithHandles, this, [this](const QStringList &handles) {
        logLine(QStringLiteral("Chat requested video call with %1 handle(s)").arg(handles.size()));
        // One handle starts a direct call, two or more a joint one, and an empty list is only
        // logged.
        if (handles.size() == 1)
            startVideoCallToHandle(handles.constFirst());
        else if (handles.size() > 1)
            startVideoCallWithHandles(handles);
    });
    connect(chat, &ChatViewController::didRequestCallBackWithHandle, this, &AppDelegate::chatDidRequestCallBack);
    connect(chat, &ChatViewController::didRequestFileInWidget, this, &AppDelegate::chatDidRequestFileInWidget);
    return chat;
}

QWidget *AppDelegate::ensureCallHistoryViewController()
{
    if (callHistoryViewController)
        return callHistoryViewController;
    auto *history = new CallHistoryViewController;
    callHistoryViewController = history;
    connectCallHistorySignals(history);
    return history;
}

// The message request stays unconnected: the screen then handles it itself.
void AppDelegate::connectCallHistorySignals(QWidget *screen)
{
    auto *history = qobject_cast<CallHistoryViewController *>(screen);
    if (!history)
        return;
    // True asks for digitsOnly, so a number from the history goes out untrimmed, unlike those from
    // contacts, voicemail and appointments.
    connect(history, &CallHistoryViewController::didRequestCallToNumber, this,
            [this](const QString &number) { placeCallFromScreen(number, true); });
    connect(history, &CallHistoryViewController::didRequestTextToNumber, this,
            [this](const QString &number) { routeTextToNumber(number, true); });
    connect(history, &CallHistoryViewController::didRequestContactForNumber, this,
            [this](const QString &number, const QString &name) { routeContactForNumber(number, name, true); });
    connect(history, &CallHistoryViewController::didRequestShowContactForNumber, this,
            [this](const QString &number, const QString &name) { routeContactForNumber(number, name, true); });
    connect(history, &CallHistoryViewController::didRequestSeeAllCallsForNumber, this,
            [this](const QString &number) { showNumberSummary(number, QString()); });
    connect(history, &CallHistoryViewController::didRequestVideoWithHandle, this, &AppDelegate::startVideoCallToHandle);
}

QWidget *AppDelegate::ensureCallIntelligenceViewController()
{
    if (callIntelligenceViewController)
        return callIntelligenceViewController;
    auto *intel = new CallIntelligenceViewController;
    callIntelligenceViewController = intel;
    connect(intel, &CallIntelligenceViewController::didRequestCallToNumber, this, [this](const QString &number) {
        // Does not use placeCallFromScreen: it applies the same phone check as the side car, calls
        // directly and then brings the phone forward, through the visible shell when there is one.
        if (number.isEmpty() || alertIfPhoneDisabled())
            return;
        SIPManager::instance()->makeCall(number);
        auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data());
        if (shell && shell->isVisible())
            shell->showSurface(QStringLiteral("phone"));
        else
            presentPhoneSurface();
    });
    connect(intel, &CallIntelligenceViewController::didRequestTextToNumber, this,
            [this](const QString &number) { routeTextToNumber(number, true); });
    connect(intel, &CallIntelligenceViewController::didRequestContactForNumber, this,
            [this](const QString &number) { routeContactForNumber(number, QString(), true); });
    connect(intel, &CallIntelligenceViewController::didRequestVideoWithHandle, this,
            &AppDelegate::startVideoCallToHandle);
    return intel;
}

QWidget *AppDelegate::ensureAppointmentsViewController()
{
    if (appointmentsViewController)
        return appointmentsViewController;
    auto *appointments = new AppointmentsViewController;
    appointmentsViewController = appointments;
    // The lambda captures nothing, so contactMapForNumber has to stay a static member; capturing
    // the controller would tie the hook to its lifetime.
    appointments->contactLookup = [](const QString &number, QObject *context,
                                     std::function<void(const QVariantMap &)> done) {
        // Search errors are not looked at: no contact is an empty map.
        ContactManager::instance()->searchContactsByPhone(
            number, context, [number, done](const QList<Contact> &contacts, const QString &) {
                if (done)
                    done(contactMapForNumber(number, contacts));
            });
    };
    connect(appointments, &AppointmentsViewController::didRequestCallToNumber, this,
            [this](const QString &number) { placeCallFromScreen(number, false); });
    connect(appointments, &AppointmentsViewController::didRequestTextToNumber, this,
            [this](const QString &number) { routeTextToNumber(number, false); });
    connect(appointments, &AppointmentsViewController::didRequestContactForNumber, this,
            [this](const QString &number) { routeContactForNumber(number, QString(), false); });
    connect(appointments, &AppointmentsViewController::didRequestSeeAllCallsForNumber, this,
            [this](const QString &number) { showNumberSummary(number, QString()); });
    connect(appointments, &AppointmentsViewController::didRequestAddNoteForNumber, this,
            [this](const QString &number, const QString &) { routeNoteForNumber(number); });
    connect(appointments, &AppointmentsViewController::didRequestChatWithHandle, this,
            &AppDelegate::routeChatWithHandle);
    connect(appointments, &AppointmentsViewController::didRequestVideoWithHandle, this,
            &AppDelegate::startVideoCallToHandle);
    connect(appointments, &AppointmentsViewController::didRequestJoinVideoRoomWithCode, this,
            [this](const QString &code) { joinVideoMeetingWithCode(code, {}); });
    connect(appointments, &AppointmentsViewController::didRequestOpenChatConversation, this,
            &AppDelegate::routeOpenChatConversation);
    connectAppointmentsChatLending(appointments);
    connect(appointments, &AppointmentsViewController::didRequestCalendarSettings, this,
            [this] { showSettingsItem(QStringLiteral("calendar"), QString()); });
    return appointments;
}

namespace {
// Decimal digits only (any script), the last ten of them when there are more.
QString comparableNumber(const QString &number)
{
    // "+1 (555) 010-1234" gives 15550101234, cut to 5550101234, which equals what "555-010-1234"
    // gives. A number of ten digits or fewer stays whole, so 1042 is compared as 1042.
    QString digits;
    for (const QChar c : number) {
        if (c.isDigit())
            digits.append(c);
    }
    return digits.size() > 10 ? digits.right(10) : digits;
}
} // namespace

QVariantMap AppDelegate::contactMapForNumber(const QString &number, const QList<Contact> &contacts)
{
    if (contacts.isEmpty())
        return {};
    // Contacts are tried in the order given and the first whose listed numbers or mobile phone
    // match is returned, so with two matches the later one is not looked at.
    const QString wanted = comparableNumber(number);
    for (const Contact &contact : contacts) {
        QStringList numbers = contact.phone_numbers;
        numbers << contact.mobile_phone;
        for (const QString &candidate : std::as_const(numbers)) {
            if (comparableNumber(candidate) == wanted)
                return contact.toVariantMap();
        }
    }
    // The list is not empty here. When no number compares equal, the first search result stands
    // in, so a search that found something still gives a contact.
    return contacts.first().toVariantMap();
}

void AppDelegate::withAppointmentsLoaded(const std::function<void(AppointmentsViewController *)> &work)
{
    // Read before the surface is shown, because showing it may create the screen, and the pointer
    // would then no longer tell an old screen from a new one.
    const bool existed = !appointmentsViewController.isNull();
    showShellSurface(QStringLiteral("calendar"));
    auto *screen = qobject_cast<AppointmentsViewController *>(appointmentsViewController.data());
    if (!screen)
        return;
    // Loaded means the screen's own bundle: the manager's cache may come from another reader
    // (settings, a pop-out) while this screen's load is still under way.
    if (screen->bootBundle && AppointmentManager::instance()->cachedBoot()) {
        // Runs before this method returns; in the other case the work runs later, from the
        // notification, so callers must not count on either order.
        if (work)
            work(screen);
        return;
    }
    // A screen made just now was loaded by its factory; an older one is asked again, and the
    // bundle it showed before does not count as the answer.
    QSharedPointer<ApptBootBundle> stale;
    if (existed) {
        // The old bundle is noted before the reload, so that a later one can be told from it. With
        // A on screen, another reader's refresh still finds A and the wait goes on; once the
        // screen holds B, the work runs. For a new screen stale stays null, and the first bundle
        // it holds is enough.
        stale = screen->bootBundle;
        screen->loadAppointments();
    }
    // One observer per call, ended by the first notification that finds the screen loaded; the
    // flag holds off a second post that arrives before the context's deletion. The work is for
    // this very screen, and waits that a sign-out or an account change dropped run nothing
    // (dropAppointmentsWaits).
    auto *context = new QObject(this);
    // The context is a child of the controller, so the wait ends with it at the latest. The name
    // is what dropAppointmentsWaits searches by, and both places must use the same text.
    context->setObjectName(QStringLiteral("appointmentsWait"));
    // Shared through a pointer because a copied std::function would carry its own bool, and a
    // captured value could not be changed in a lambda that is not mutable.
    auto ran = std::make_shared<bool>(false);
    const QPointer<QObject> contextGuard(context);
    const QPointer<AppointmentsViewController> screenGuard(screen);
    KTNotificationCenter::instance()->addObserver(
        ApptBootDidRefreshNotification, context,
        [contextGuard, screenGuard, ran, work, stale](const KTNotification &) {
            if (*ran)
                return;
            // A screen that has been deleted does not stop here: the wait is marked done and its
            // context released, and the work is skipped further down.
            if (screenGuard && (!screenGuard->bootBundle || screenGuard->bootBundle == stale))
                return; // another reader's refresh: this screen's own answer is still to come
            *ran = true;
            // Deferred, because this code runs inside the very observer that belongs to the
            // context; deleting the context now could destroy the closure while it runs.
            if (contextGuard)
                contextGuard->deleteLater();
            if (screenGuard && work)
                work(screenGuard);
        });
}

void AppDelegate::dropAppointmentsWaits()
{
    // Only direct children are searched, which is where withAppointmentsLoaded puts them. They are
    // deleted at once, not with deleteLater, so that a refresh posted right after this finds no
    // wait left to run.
    const QList<QObject *> waits =
        findChildren<QObject *>(QStringLiteral("appointmentsWait"), Qt::FindDirectChildrenOnly);
    qDeleteAll(waits);
}

QWidget *AppDelegate::screenForSurface(const QString &surfaceID) const
{
    // Maps ids to members, not to widgets, so one static table serves the whole run while the
    // pointers are read afresh on each call.
    static const QHash<QString, QPointer<QWidget> AppDelegate::*> screens{
        {QStringLiteral("contacts"), &AppDelegate::contactsViewController},
        {QStringLiteral("voicemail"), &AppDelegate::voicemailViewController},
        {QStringLiteral("chat"), &AppDelegate::chatViewController},
        {QStringLiteral("callhistory"), &AppDelegate::callHistoryViewController},
        {QStringLiteral("intel"), &AppDelegate::callIntelligenceViewController},
        {QStringLiteral("calendar"), &AppDelegate::appointmentsViewController},
        {QStringLiteral("phone"), &AppDelegate::phoneViewController},
        {QStringLiteral("sidecar"), &AppDelegate::sideCarViewController},
        {QStringLiteral("settings"), &AppDelegate::settingsController},
        {QStringLiteral("help"), &AppDelegate::helpViewController},
        {QStringLiteral("videohub"), &AppDelegate::videoViewController},
    };
    const auto member = screens.value(surfaceID);
    // An id without an entry, such as browser, gives a null member pointer and so a null result,
    // the same as a screen that has not been created or has been deleted.
    return member ? (this->*member).data() : nullptr;
}

void AppDelegate::loadDirectoriesForAutocomplete()
{
    const QString apiKey = KTLoginManager::instance()->apiKey();
    if (apiKey.isEmpty()) {
        logLine(QStringLiteral("No API key available for loading directories"));
        return;
    }
    logLine(QStringLiteral("Loading directories for autocomplete"));
    // The directories stay in the manager; the callback only logs the outcome, and nothing is
    // retried here after an error.
    DirectoryManager::instance()->fetchDirectoriesWithAPIKey(apiKey, this, [](const QString &error) {
        if (!error.isEmpty()) {
            logLine(QStringLiteral("Error loading directories: ") + error);
            return;
        }
        logLine(QStringLiteral("Loaded %1 directories for autocomplete")
                    .arg(DirectoryManager::instance()->directories().size()));
    });
}

void AppDelegate::flushQueuedChatMessages()
{
    flushPendingChatMessages();
}

void AppDelegate::flushPendingChatMessages()
{
    // Tested first, so that an empty queue does not build a chat screen and open its connection
    // for nothing.
    if (!ChatPendingQueue::hasPendingMessages())
        return;
    logLine(QStringLiteral("Pending chat messages found \u2014 connecting chat client to flush"));
    // A chat screen already registered for the surface is left to do its own connecting; only
    // without one is the screen built or reused here and connected without being shown.
    if (qobject_cast<ChatViewController *>(KTSurfaceRegistry::instance()->controllerForSurface(QStringLiteral("chat"))))
        return;
    static_cast<ChatViewController *>(ensureChatViewController())->connectSocketIO();
}

// The logout stops what the screens run; it deletes none of them.
void AppDelegate::stopSessionScreens()
{
    // The casts give null for screens that do not exist, so logout creates none just to stop them.
    if (auto *phone = qobject_cast<KTPhoneViewController *>(phoneViewController.data())) {
        phone->setOnCall(false);
        // What was typed belongs to the account that is leaving.
        phone->clearDialField();
    }
    if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
        sideCar->stopRefreshTimer();
    if (auto *voicemail = qobject_cast<VoicemailViewController *>(voicemailViewController.data()))
        voicemail->disconnectSocketIO();
    // The chat view comes home from a tile or a video panel before the session's screens stop.
    reclaimLentChatView();
    if (auto *chat = qobject_cast<ChatViewController *>(chatViewController.data()))
        chat->detachFromSocketIO();
    // The screen goes before the manager it reads from, and the parked work only after both, so a
    // wait still there when they finish is removed too.
    if (auto *appointments = qobject_cast<AppointmentsViewController *>(appointmentsViewController.data()))
        appointments->teardown();
    AppointmentManager::instance()->teardown();
    // Work waiting for this account's calendar is not run for the next one.
    dropAppointmentsWaits();
    // Messages written under this account are not sent under the next one.
    ChatPendingQueue::clearAll();
}

// The side car leaves the shell before it is deleted.
void AppDelegate::undockSideCarFromShell()
{
    // The phone screen and the shell can each hold the side car, so both are asked; docking a null
    // controller empties the shell's place, and is skipped when nothing is docked there.
    if (auto *phone = qobject_cast<KTPhoneViewController *>(phoneViewController.data()))
        phone->undockSideCar();
    auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data());
    if (shell && shell->hasSideCar())
        shell->dockSideCarController(nullptr);
}

void AppDelegate::copyMyBookingLink()
{
    // Copies at once when the calendar is loaded, otherwise after its bundle arrives. The lambda
    // uses the screen it is given and captures nothing, so it holds no pointer that could go stale
    // while it waits.
    withAppointmentsLoaded([](AppointmentsViewController *screen) { screen->copyMyBookingLink(); });
}
