/*
 * Finds or starts the chat conversation for a set of people and shows a borrowed chat view for it
 * inside a tile. The first show starts the work: a known conversationUuid goes straight to
 * borrowing the view, otherwise people are resolved one after another into targets. The chat
 * service is then asked for its conversations, and one with the same participants is taken or a
 * new one is created. The view comes from the owner through onRequestChatView and
 * adoptSharedChatView, and shutdown hands it back. Replies arrive asynchronously, so the handlers
 * check the shutDown flag before going on.
 */
#include "ApptChatTileController.h"

#include "ApptChatTileController_p.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "ApptTileFrame.h"
#include "ChatRecords.h"
#include "Contact.h"
#include "ContactManager.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTNotificationCenter.h"
#include "KTPlainText.h"
#include "KTSocketIOClient.h"

#include <QDebug>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace {
const QString kChatService = QStringLiteral("chat");
// Tells the chat client's connect notification apart from those of clients on other ports.
constexpr int kChatPort = 3003;
constexpr double kAutoCompleteTimeout = 8;
constexpr double kNewConversationTimeout = 15;

// Shown when the owner has no onRequestChatView callback and when it answers with a null view.
QString unavailableText()
{
    return QStringLiteral("Chat is unavailable right now.\nUse Open in Chat instead.");
}

void logLine(const QString &text)
{
    qInfo().noquote() << QStringLiteral("[ApptChatTile] ") + text;
}

// A QVariant that holds a null pointer, so the key is present in the request with an explicit null
// value.
QVariant jsonNull()
{
    return QVariant::fromValue(nullptr);
}

// The value of key a unless null, else of key b unless null, else 0.
QVariant firstNonNullValue(const QVariantMap &row, const QString &a, const QString &b)
{
    // With user_id null and id 42, asking for either one first gives 42. An absent key counts as
    // null too.
    if (!KTJson::isNull(row.value(a)))
        return row.value(a);
    if (!KTJson::isNull(row.value(b)))
        return row.value(b);
    return 0;
}

KTSocketIOClient *chatClient()
{
    return KTSocketIOClient::clientForService(kChatService);
}
} // namespace

// Brings phone numbers to one form so they can be compared as text. "+1 (202) 555-0123" has eleven
// digits starting with 1 and becomes 2025550123, the same as "202-555-0123". Other lengths keep
// all their digits, and text without digits gives an empty string.
QString chatTileDigits(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    if (digits.size() == 11 && digits.startsWith(QLatin1Char('1')))
        digits.remove(0, 1);
    return digits;
}

// The key is built from the tile's address, which makes it unique among living tiles. Handlers are
// registered under it, and shutdown removes them by it.
ApptChatTileController::Private::Private(ApptChatTileController *q)
    : q(q)
    , handlerKey(QStringLiteral("ApptChatTile-%1").arg(quintptr(q), 0, 16))
{
}

ApptChatTileController::ApptChatTileController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
    d->buildFrame();
}

ApptChatTileController::~ApptChatTileController()
{
    // Before the children go: a lent view is un-parented and handed back, never destroyed here.
    shutdown();
    delete d;
}

// Builds the header and a body that holds just the status text at first. The chat view is later
// added to the same body. The owner's callbacks are tested when a button is clicked, so they can
// be set after construction.
void ApptChatTileController::Private::buildFrame()
{
    auto *layout = new QVBoxLayout(q);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);
    openButton = apptSmallButton(QStringLiteral("Open in Chat \u2197"), q);
    QObject::connect(openButton, &QPushButton::clicked, q, [this] {
        if (q->onOpenInChat)
            q->onOpenInChat(q->conversationUuid, fallbackNumber());
    });
    titleLabel = apptAddTileHeader(q, layout, QStringLiteral("Messages"), 8, openButton, &closeButton, [this] {
        if (q->onClose)
            q->onClose();
    });
    body = new QWidget(q);
    bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    layout->addWidget(body, 1);
    statusLabel = new ApptLabel(QStringLiteral("Finding conversation\u2026"), 12.5, 300, ApptColorRole::SecondaryText,
                                body);
    statusLabel->setWordWrap(true);
    statusLabel->setAlignment(Qt::AlignCenter);
    bodyLayout->addWidget(statusLabel);
}

// An empty text hides the label, which leaves the body to the embedded chat view.
void ApptChatTileController::Private::setStatus(const QString &text)
{
    statusLabel->setText(text);
    statusLabel->setVisible(!text.isEmpty());
}

// The first person's number as it was supplied, not normalised, or an empty string when there is
// nobody. It goes to onOpenInChat along with the conversation id, which may still be empty.
QString ApptChatTileController::Private::fallbackNumber() const
{
    return q->people.isEmpty() ? QString() : q->people.constFirst().value(QStringLiteral("digits")).toString();
}

// Work starts here and not in the constructor, so the owner can set people, conversationUuid and
// the callbacks first. Hiding and showing the tile again does not restart it.
void ApptChatTileController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (d->started || d->shutDown)
        return;
    d->started = true;
    QStringList names;
    for (const QVariantMap &person : std::as_const(people)) {
        const QString name = person.value(QStringLiteral("name")).toString();
        if (!name.isEmpty())
            names << name;
    }
    const QString title = names.isEmpty() ? QStringLiteral("Messages")
                                          : QStringLiteral("Messages \u2014 %1").arg(names.join(QStringLiteral(", ")));
    d->titleLabel->setText(title);
    d->titleLabel->setToolTip(KTPlainText::toolTip(title));
    // Must be known before the lookup starts: it is sent with the queries and used to leave the
    // user out when participants are compared.
    d->myUserId = KTJson::int64Value(KTLoginManager::instance()->cachedSIPCredentials(), QStringLiteral("userid"));
    d->connectAndStart();
}

// Asks the owner for the view at most once at a time: it does nothing while a view is embedded,
// while a request is unanswered or after shutdown.
void ApptChatTileController::Private::requestChatView()
{
    if (chatView || borrowRequested || shutDown)
        return;
    if (q->onRequestChatView) {
        // Set before the callback, because the owner may answer at once by calling
        // adoptSharedChatView, which clears the flag. Setting it afterwards would leave it true
        // and block later requests.
        borrowRequested = true;
        q->onRequestChatView(q->conversationUuid);
        return;
    }
    setStatus(unavailableText());
}

// The owner's answer to onRequestChatView, where null means that no view can be lent.
void ApptChatTileController::adoptSharedChatView(QWidget *view)
{
    d->borrowRequested = false;
    // The tile was shut down while the request was open. The view is handed straight back without
    // being embedded, since the cleanup in shutdown has already run.
    if (d->shutDown) {
        if (view && onReturnChatView)
            onReturnChatView();
        return;
    }
    if (!view) {
        d->setStatus(unavailableText());
        return;
    }
    // Adopting the same view twice would otherwise add it to the layout again.
    if (d->chatView == view)
        return;
    d->chatView = view;
    // Reparenting hides a widget, so the show call below is needed to make it visible again.
    view->setParent(d->body);
    d->bodyLayout->addWidget(view, 1);
    view->show();
    d->setStatus(QString());
    logLine(QStringLiteral("Embedded shared chat view for ") + conversationUuid);
}

void ApptChatTileController::shutdown()
{
    // Runs its steps once, whether called by the owner or by the destructor. The flag is set
    // first, so a callback that arrives during the cleanup already sees it.
    if (std::exchange(d->shutDown, true))
        return;
    chatClient()->removeHandlers(d->handlerKey);
    if (std::exchange(d->observerInstalled, false))
        QObject::disconnect(d->connectObserver);
    // The view is taken out of the layout and un-parented before the owner is told, so it is free
    // to be placed elsewhere. The pointer is cleared first as well, in case the callback leads
    // back into this tile.
    if (QWidget *view = d->chatView.data()) {
        d->bodyLayout->removeWidget(view);
        view->hide();
        view->setParent(nullptr);
        d->chatView.clear();
        if (onReturnChatView)
            onReturnChatView();
    }
}

// ---- Finding or creating the conversation ----

void ApptChatTileController::Private::connectAndStart()
{
    // The checks go from cheapest to dearest: without an API key nothing can be done, a known
    // conversation needs no lookup, and without people there is nothing to look up. None of these
    // three paths touches the chat client.
    const QString apiKey = KTLoginManager::instance()->apiKey();
    if (apiKey.isEmpty()) {
        setStatus(QStringLiteral("Not signed in."));
        return;
    }
    if (!q->conversationUuid.isEmpty()) {
        requestChatView();
        return;
    }
    if (q->people.isEmpty()) {
        setStatus(QStringLiteral("No one to message."));
        return;
    }
    KTSocketIOClient *client = chatClient();
    QPointer<ApptChatTileController> guard(q);
    // Registered before connecting or asking for anything, so that the first conversation list is
    // not missed. The guard makes a late event harmless once the tile is gone.
    client->on(
        QStringLiteral("conversations"),
        [guard](const QVariant &data) {
            if (guard)
                guard->d->handleConversations(data);
        },
        handlerKey);
    // Connect notifications come from clients of other services too, so the sender's port is
    // checked.
    if (!observerInstalled) {
        observerInstalled = true;
        connectObserver = KTNotificationCenter::instance()->addObserver(
            KTSocketIOClientDidConnectNotification, q, [this](const KTNotification &note) {
                auto *sender = qobject_cast<KTSocketIOClient *>(note.sender.data());
                if (!sender || sender->port() != kChatPort || shutDown)
                    return;
                // A reconnect starts the lookup only if none has produced targets, none is running
                // and no conversation is known. Otherwise a dropped connection would resolve
                // everybody again.
                if (targets.isEmpty() && !resolving && q->conversationUuid.isEmpty())
                    startLookup();
            });
    }
    // An open connection sends no further connect notification, so the lookup must start here.
    // Otherwise the observer above starts it once the connection is up.
    if (client->isConnected()) {
        client->emitEvent(QStringLiteral("room"), apiKey);
        startLookup();
    } else {
        client->connectToServer(apiKey);
    }
}

// Turns people into a list without duplicates, then resolves it from index 0. A person with a
// handle is keyed by that, others by their normalised number, and someone with neither is left
// out.
void ApptChatTileController::Private::startLookup()
{
    resolving = true;
    QList<QVariantMap> entries;
    QSet<QString> seen;
    for (const QVariantMap &person : std::as_const(q->people)) {
        const QVariant handleValue = person.value(QStringLiteral("handle"));
        const QString name = person.value(QStringLiteral("name")).toString();
        const QString digits = chatTileDigits(person.value(QStringLiteral("digits")).toString());
        if (KTJson::isString(handleValue) && !handleValue.toString().isEmpty()) {
            // "@Ann" and "ann" are one person.
            QString bare = handleValue.toString();
            if (bare.startsWith(QLatin1Char('@')))
                bare.remove(0, 1);
            // The leading @ keeps handles and numbers apart in the set, so a handle made up of
            // digits cannot hide a person with that number.
            const QString key = QLatin1Char('@') + bare.toLower();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            // The number is kept next to the handle because it is the fallback when the handle
            // does not resolve.
            entries.append({{QStringLiteral("name"), name},
                            {QStringLiteral("handle"), handleValue.toString()},
                            {QStringLiteral("digits"), digits}});
            continue;
        }
        if (digits.isEmpty() || seen.contains(digits))
            continue;
        seen.insert(digits);
        entries.append({{QStringLiteral("name"), name}, {QStringLiteral("digits"), digits}});
    }
    if (entries.isEmpty()) {
        setStatus(QStringLiteral("No one to message."));
        resolving = false;
        return;
    }
    resolvePerson(0, entries, {});
}

// Handles one entry and then calls itself, through the helpers, with index + 1. Since each step
// may wait for a reply, the list and the results so far are passed along by value and not kept as
// members. Targets therefore stays empty until everyone is done.
void ApptChatTileController::Private::resolvePerson(int index, const QList<QVariantMap> &entries,
                                                    QList<QVariantMap> found)
{
    if (shutDown)
        return;
    if (index >= entries.size()) {
        resolving = false;
        // Must be set before the list is requested, because handleConversations ignores lists
        // while targets is empty.
        targets = found;
        logLine(QStringLiteral("Resolved %1 participants").arg(targets.size()));
        if (targets.isEmpty()) {
            // Nobody could be reached: say so rather than keep "Finding conversation…".
            setStatus(QStringLiteral("No one to message."));
            return;
        }
        const QString apiKey = KTLoginManager::instance()->apiKey();
        if (!apiKey.isEmpty())
            chatClient()->emitEvent(QStringLiteral("get_conversations"), apiKey);
        return;
    }
    const QVariantMap &entry = entries.at(index);
    const QString digits = entry.value(QStringLiteral("digits")).toString();
    const QString handle = entry.value(QStringLiteral("handle")).toString();
    if (!handle.isEmpty()) {
        resolveHandle(handle, digits, index, entries, found);
        return;
    }
    // A person with just a number may still be a contact with a handle, and then an internal chat
    // is preferred to SMS.
    ContactManager::instance()->searchContactsByPhone(
        digits, q, [this, digits, index, entries, found](const QList<Contact> &contacts, const QString &) {
            if (shutDown)
                return;
            QString handle;
            for (const Contact &contact : contacts) {
                // Search hits are checked again on normalised digits, first the mobile number and
                // then the others until one is equal. The first matching contact that also has a
                // handle wins, so a match without one does not end the search.
                bool match = chatTileDigits(contact.mobile_phone) == digits;
                for (int i = 0; !match && i < contact.phone_numbers.size(); ++i)
                    match = chatTileDigits(contact.phone_numbers.at(i)) == digits;
                if (match && !contact.user_handle.isEmpty()) {
                    handle = contact.user_handle;
                    break;
                }
            }
            if (!handle.isEmpty())
                resolveHandle(handle, digits, index, entries, found);
            else
                addNumberTarget(digits, found, index, entries);
        });
}

// Asks the chat service which user has this handle. The leading @ is removed, because the reply is
// compared with the bare form.
void ApptChatTileController::Private::resolveHandle(const QString &rawHandle, const QString &digits, int index,
                                                    const QList<QVariantMap> &entries, QList<QVariantMap> found)
{
    const QString handle = rawHandle.startsWith(QLatin1Char('@')) ? rawHandle.mid(1) : rawHandle;
    const QVariantMap query{{QStringLiteral("number"), handle},
                            {QStringLiteral("new"), true},
                            {QStringLiteral("fk_user"), myUserId}};
    QPointer<ApptChatTileController> guard(q);
    chatClient()->emitEvent(
        QStringLiteral("auto_complete"), query,
        [guard, handle, digits, index, entries, found](const QList<QVariant> &args) {
            if (guard)
                guard->d->handleAutoCompleteAck(args, handle, digits, index, entries, found);
        },
        kAutoCompleteTimeout);
}

// Accepts one user for the handle, or falls back to the number, and then moves on to the next
// person.
void ApptChatTileController::Private::handleAutoCompleteAck(const QList<QVariant> &args, const QString &handle,
                                                            const QString &digits, int index,
                                                            const QList<QVariantMap> &entries,
                                                            QList<QVariantMap> found)
{
    if (shutDown)
        return;
    // Two reply shapes are understood: one argument that is a list of rows, or the rows themselves
    // as separate arguments. An empty reply or another shape leaves no rows and so leads to the
    // fallback.
    QVariantList rows;
    if (!args.isEmpty() && KTJson::isList(args.constFirst()))
        rows = args.constFirst().toList();
    else if (!args.isEmpty() && KTJson::isMap(args.constFirst()))
        rows = args;
    QVariantMap match;
    for (const QVariant &value : std::as_const(rows)) {
        if (!KTJson::isMap(value))
            continue;
        const QVariantMap row = value.toMap();
        // Suggestions may include similar names, so the whole handle must be equal apart from
        // case: "Ann" matches "ann" but not "annabel".
        if (KTJson::stringValue(row, QStringLiteral("type")) == QLatin1String("keltrano_user")
            && KTJson::stringValue(row, QStringLiteral("handle")).compare(handle, Qt::CaseInsensitive) == 0) {
            match = row;
            break;
        }
    }
    if (match.isEmpty()) {
        logLine(QStringLiteral("Handle @") + handle + QStringLiteral(" did not resolve \u2014 falling back to SMS ")
                + digits);
        addNumberTarget(digits, found, index, entries);
        return;
    }
    const QVariant systemName = match.value(QStringLiteral("system_name"));
    // The two id fields stand in for each other: a row with id 42 and no user_id gets 42 in both.
    // If both are missing they become 0, which matchesConversation treats as no match.
    const QVariantMap target{
        {QStringLiteral("user_id"), firstNonNullValue(match, QStringLiteral("user_id"), QStringLiteral("id"))},
        {QStringLiteral("id"), firstNonNullValue(match, QStringLiteral("id"), QStringLiteral("user_id"))},
        {QStringLiteral("system_name"), KTJson::isNull(systemName) ? jsonNull() : systemName},
        {QStringLiteral("type"), QStringLiteral("keltrano_user")},
        {QStringLiteral("outside_phone"), jsonNull()},
        {QStringLiteral("parent_id"), jsonNull()},
        {QStringLiteral("_digits"), digits},
    };
    logLine(digits + QStringLiteral(" resolved to internal user @") + handle + QStringLiteral(" (rid ")
            + KTJson::toString(target.value(QStringLiteral("user_id"))) + QStringLiteral(")"));
    found.append(target);
    resolvePerson(index + 1, entries, found);
}

// Adds a person to be reached by SMS. Ids are 0 because there is no user behind the number.
void ApptChatTileController::Private::addNumberTarget(const QString &digits, QList<QVariantMap> found, int index,
                                                      const QList<QVariantMap> &entries)
{
    // A handle that did not resolve and has no number is dropped, but the chain must still go on,
    // or the remaining people would never be resolved.
    if (digits.isEmpty()) {
        logLine(QStringLiteral("Skipping unresolvable participant (no handle match, no number)"));
        resolvePerson(index + 1, entries, found);
        return;
    }
    found.append({{QStringLiteral("user_id"), 0},
                  {QStringLiteral("id"), 0},
                  {QStringLiteral("system_name"), jsonNull()},
                  {QStringLiteral("type"), QStringLiteral("sms")},
                  {QStringLiteral("outside_phone"), digits},
                  {QStringLiteral("parent_id"), jsonNull()},
                  {QStringLiteral("_digits"), digits}});
    resolvePerson(index + 1, entries, found);
}

// Runs for each conversation list that arrives, requested or not. It does nothing before the
// targets are known or after a conversation has been settled.
void ApptChatTileController::Private::handleConversations(const QVariant &data)
{
    if (shutDown || !q->conversationUuid.isEmpty() || targets.isEmpty() || !KTJson::isList(data))
        return;
    for (const QVariant &value : data.toList()) {
        if (!KTJson::isMap(value))
            continue;
        const QSharedPointer<ChatConversation> conversation = ChatConversation::fromMap(value.toMap());
        if (!conversation || !conversation->open)
            continue;
        // Before a creation, a conversation is recognised by its participants. After one, only the
        // created id counts, so a list that does not contain it yet leaves the tile waiting for a
        // later one.
        const bool taken = createdConversationUuid.isEmpty() ? matchesConversation(conversation)
                                                             : conversation->uuid == createdConversationUuid;
        if (taken) {
            q->conversationUuid = conversation->uuid;
            break;
        }
    }
    if (!q->conversationUuid.isEmpty()) {
        logLine(QStringLiteral("Conversation resolved: ") + q->conversationUuid);
        requestChatView();
        return;
    }
    // One creation at a time: a list that comes while one is unanswered starts no second one.
    if (createdConversationUuid.isEmpty() && !creating)
        createConversation();
}

// True when the conversation has the same participants as targets, apart from the user. With
// targets user 42 and number 2025550123, a chat with those two matches, while one with a third
// person fails the size check.
bool ApptChatTileController::Private::matchesConversation(const QSharedPointer<ChatConversation> &conversation) const
{
    QList<QSharedPointer<ChatParticipant>> others;
    for (const auto &participant : std::as_const(conversation->participants)) {
        if (!participant)
            continue;
        // A user id of 0 means our own id is unknown, and then nobody is left out.
        if (myUserId != 0 && participant->userId == myUserId)
            continue;
        others.append(participant);
    }
    if (others.size() != targets.size())
        return false;
    for (const QVariantMap &target : targets) {
        bool found = false;
        if (KTJson::stringValue(target, QStringLiteral("type")) != QLatin1String("sms")) {
            const qint64 userId = KTJson::int64Value(target, QStringLiteral("user_id"));
            // An id of 0 identifies nobody, and comparing it would match a participant whose
            // userId is also 0.
            if (userId == 0)
                return false;
            for (const auto &p : std::as_const(others))
                found = found || p->userId == userId;
        } else {
            const QString digits = target.value(QStringLiteral("_digits")).toString();
            // The participant's number is normalised in the same way as the target's, so a leading
            // +1 or punctuation does not matter.
            for (const auto &p : std::as_const(others))
                found = found || chatTileDigits(p->outsideNumber) == digits;
        }
        if (!found)
            return false;
    }
    return true;
}

// Asks the service for a new conversation with the targets. The answer is handled in
// handleNewConversationAck.
void ApptChatTileController::Private::createConversation()
{
    QVariantList to;
    // Works on copies: _digits is for local use and is not sent, but targets must keep it for
    // comparing with later lists.
    for (QVariantMap target : std::as_const(targets)) {
        target.remove(QStringLiteral("_digits"));
        to.append(target);
    }
    logLine(QStringLiteral("Creating conversation with %1 participants").arg(to.size()));
    setStatus(QStringLiteral("Starting conversation\u2026"));
    // Set before sending, so that a list arriving in the meantime does not start another creation.
    creating = true;
    const QVariantMap request{{QStringLiteral("from_user"), myUserId},
                              {QStringLiteral("handle"), QString()},
                              {QStringLiteral("to"), to},
                              {QStringLiteral("phone"), QString()}};
    QPointer<ApptChatTileController> guard(q);
    chatClient()->emitEvent(
        QStringLiteral("new_conversation"), request,
        [guard](const QList<QVariant> &args) {
            if (guard)
                guard->d->handleNewConversationAck(args);
        },
        kNewConversationTimeout);
}

void ApptChatTileController::Private::handleNewConversationAck(const QList<QVariant> &args)
{
    // Cleared first, so a failed attempt does not block the next one: another conversation list
    // can then start a new creation.
    creating = false;
    if (shutDown)
        return;
    const QVariant first = args.isEmpty() ? QVariant() : args.constFirst();
    const QString uuid = KTJson::isString(first) ? first.toString() : QString();
    // A reply counts as a failure when it is missing, is not a string, is empty or is "-1".
    if (uuid.isEmpty() || uuid == QLatin1String("-1")) {
        logLine(QStringLiteral("new_conversation failed: ") + QString::fromUtf8(KTJson::serialize(QVariant(args))));
        setStatus(QStringLiteral("Could not start the conversation.\nUse Open in Chat to try there."));
        return;
    }
    logLine(QStringLiteral("Conversation created: ") + uuid);
    // The id is remembered but not yet used as conversationUuid. A fresh list is requested, and
    // handleConversations borrows the view once that list shows the conversation as open.
    createdConversationUuid = uuid;
    const QString apiKey = KTLoginManager::instance()->apiKey();
    if (!apiKey.isEmpty())
        chatClient()->emitEvent(QStringLiteral("get_conversations"), apiKey);
}
