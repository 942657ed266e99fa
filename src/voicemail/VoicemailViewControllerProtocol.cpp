// The voicemail screen's real-time protocol and its bulk actions.

#include "VoicemailViewController.h"

#include "KTImages.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTPlainText.h"
#include "VoicemailViewController_p.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>

namespace {

// Keeps the voicemail list in step with the service over a Socket.IO channel and runs the actions
// on one or many voicemails. connectSocketIO is the entry: it clears the state of another account,
// installs the event handlers, then either asks for the data on an open channel or connects and
// lets socketDidConnect ask. The two list fetches remember m_session, so an answer that belongs to
// an earlier session is dropped. Read and archive marks change the local records at once and are
// sent without waiting for an acknowledgement, while marks made elsewhere come in as pushed
// events. The API key is read anew from the login manager at each use.
QString apiKey()
{
    return KTLoginManager::instance()->apiKey();
}

} // namespace

// May run again at any time, for example from the retry button of the load page, so each step
// replaces what an earlier run set up instead of adding to it.
void VoicemailViewController::connectSocketIO()
{
    const QString key = apiKey();
    if (key.isEmpty()) {
        statusLabel->setText(QStringLiteral("Not authenticated"));
        return;
    }
    // On the first run m_sessionKey is empty and nothing is cleared. A retry with the same key
    // also skips this and keeps the list on screen.
    if (!m_sessionKey.isEmpty() && m_sessionKey != key) {
        // Another account: nothing of the previous one may stay on screen.
        stopPlayback();
        allVoicemails.clear();
        vmExtensions.clear();
        userId = 0;
        orgId = 0;
        // The height cache is keyed by the address of a voicemail record, so it has to go with the
        // records: a new record could get an old address.
        m_heights.clear();
        rebuildMailboxes();
        applyFilters();
        updateUnreadCount();
        // Raised before the requests below are made, so they carry the new number and answers to
        // older ones no longer match.
        ++m_session;
    }
    m_sessionKey = key;
    statusLabel->setText(QStringLiteral("Connecting..."));
    KTSocketIOClient *client = voicemailSocketClient();
    registerSocketIOHandlers();
    // Drops the connections of an earlier run; otherwise one connect would run socketDidConnect
    // twice and fetch everything twice.
    for (auto &c : socketConnections)
        disconnect(c);
    socketConnections[0] = connect(client, &KTSocketIOClient::connected, this, &VoicemailViewController::socketDidConnect);
    socketConnections[1] = connect(client, &KTSocketIOClient::disconnected, this,
                                   &VoicemailViewController::socketDidDisconnect);
    fetchAuthTest();
    // Started before either branch, so one wait covers both an answer that fails to come and a
    // connection that is not made.
    armLoadWait();
    // An open channel will not emit connected again, so the room is joined and the lists are
    // requested here, as socketDidConnect does after a fresh connect.
    if (client->isConnected()) {
        qInfo().noquote() << "[VoicemailViewController] Reusing existing voicemail connection";
        client->emitEventWithoutAck(QStringLiteral("room"), key);
        fetchVmExtensions();
        fetchVoicemails();
    } else {
        client->connectToServer(key);
    }
}

// Removes this owner's handlers before adding them, so repeated calls leave one handler per event.
// Handlers of other owners on the shared client are not named here.
void VoicemailViewController::registerSocketIOHandlers()
{
    KTSocketIOClient *client = voicemailSocketClient();
    client->removeHandlers(kVoicemailOwner);
    QPointer<VoicemailViewController> self(this);
    client->on(QStringLiteral("voicemail_read"), [self](const QVariant &payload) {
        if (self)
            self->handleReadEvent(payload, true);
    }, kVoicemailOwner);
    client->on(QStringLiteral("voicemail_unread"), [self](const QVariant &payload) {
        if (self)
            self->handleReadEvent(payload, false);
    }, kVoicemailOwner);
    client->on(QStringLiteral("voicemail_archived"), [self](const QVariant &payload) {
        if (self)
            self->handleArchivedEvent(payload);
    }, kVoicemailOwner);
    // The payload is ignored: a new voicemail reloads the list, which also brings its position and
    // details.
    client->on(QStringLiteral("new_voicemail"), [self](const QVariant &) {
        if (self)
            self->fetchVoicemails();
    }, kVoicemailOwner);
}

void VoicemailViewController::socketDidConnect()
{
    qInfo().noquote() << "[VoicemailViewController] Socket.IO connected, joining room and fetching voicemails";
    statusLabel->setText(QStringLiteral("Loading voicemails..."));
    const QString key = apiKey();
    if (!key.isEmpty())
        voicemailSocketClient()->emitEventWithoutAck(QStringLiteral("room"), key);
    fetchVmExtensions();
    fetchVoicemails();
}

// The voicemails already loaded stay visible and usable; only the status text changes.
void VoicemailViewController::socketDidDisconnect()
{
    qInfo().noquote() << "[VoicemailViewController] Socket.IO disconnected";
    statusLabel->setText(QStringLiteral("Disconnected"));
}

void VoicemailViewController::fetchVmExtensions()
{
    const QString key = apiKey();
    if (key.isEmpty())
        return;
    QPointer<VoicemailViewController> self(this);
    const quint64 session = m_session;
    voicemailSocketClient()->emitEvent(QStringLiteral("vmextensions"), key, [self, session](const QVariantList &args) {
        // A reply for a session torn down since (logout, other account) is dropped.
        if (self && self->m_session == session)
            self->handleVmExtensionsReply(args);
    }, 10);
}

// Used for the first load and for each refresh after a change. Without a key it does nothing.
void VoicemailViewController::fetchVoicemails()
{
    const QString key = apiKey();
    if (key.isEmpty())
        return;
    qInfo().noquote() << QStringLiteral("[VoicemailViewController] Fetching voicemails (showArchived=%1)").arg(showArchived ? 1 : 0);
    // The plain request carries just the key; with archived voicemails it becomes a list of the
    // key and an options map.
    const QVariant data = showArchived
        ? QVariant(QVariantList{key, QVariantMap{{QStringLiteral("include_archived"), true}}})
        : QVariant(key);
    QPointer<VoicemailViewController> self(this);
    // Taken when the request is made, so a reply that arrives after an account change does not
    // fill the new account's list.
    const quint64 session = m_session;
    voicemailSocketClient()->emitEvent(QStringLiteral("voicemails"), data, [self, session](const QVariantList &args) {
        if (self && self->m_session == session)
            self->handleVoicemailsReply(args);
    }, 15);
}

// The flag must be flipped before fetchVoicemails, which reads it to build the request.
void VoicemailViewController::toggleShowArchived()
{
    showArchived = !showArchived;
    qInfo().noquote() << QStringLiteral("[VoicemailViewController] Show archived: %1").arg(showArchived ? 1 : 0);
    // Not connected, the request goes nowhere and no answer will hide the bar: the wait does.
    armLoadWait();
    fetchVoicemails();
}

// The record is changed first and the service told without waiting, so the row reacts at once. The
// filters run after the flag is set because they decide from it what is shown.
void VoicemailViewController::markVoicemailRead(const VoicemailPtr &vm)
{
    qInfo().noquote() << "[VoicemailViewController] Marking voicemail read: " + vm->uuid;
    vm->isRead = true;
    voicemailSocketClient()->emitEventWithoutAck(QStringLiteral("read_voicemail"), QVariantMap{{QStringLiteral("uuid"), vm->uuid}});
    applyFilters();
    updateUnreadCount();
    updateSummaryLabel();
}

void VoicemailViewController::markVoicemailUnread(const VoicemailPtr &vm)
{
    qInfo().noquote() << "[VoicemailViewController] Marking voicemail unread: " + vm->uuid;
    vm->isRead = false;
    voicemailSocketClient()->emitEventWithoutAck(QStringLiteral("unread_voicemail"), QVariantMap{{QStringLiteral("uuid"), vm->uuid}});
    applyFilters();
    updateUnreadCount();
    updateSummaryLabel();
}

// Works from the record's present state, not from what the row showed when it was built, so a mark
// pushed meanwhile is respected.
void VoicemailViewController::readTogglePressed(int row)
{
    const VoicemailPtr vm = visibleAt(row);
    if (!vm)
        return;
    if (vm->isRead)
        markVoicemailUnread(vm);
    else
        markVoicemailRead(vm);
}

// Removes the voicemail locally without waiting for the service.
void VoicemailViewController::archivePressed(int row)
{
    const VoicemailPtr vm = visibleAt(row);
    if (!vm)
        return;
    qInfo().noquote() << "[VoicemailViewController] Archiving voicemail: " + vm->uuid;
    voicemailSocketClient()->emitEventWithoutAck(QStringLiteral("archive_voicemail"), QVariantMap{{QStringLiteral("uuid"), vm->uuid}});
    // playingRow is an index into the visible list. Playback has to stop before the removal, after
    // which the same index would mean another voicemail.
    if (row == playingRow)
        stopPlayback();
    removeVoicemail(vm);
    applyFilters();
    updateUnreadCount();
    updateSummaryLabel();
}

void VoicemailViewController::unarchivePressed(int row)
{
    const VoicemailPtr vm = visibleAt(row);
    if (!vm)
        return;
    qInfo().noquote() << "[VoicemailViewController] Unarchiving voicemail: " + vm->uuid;
    voicemailSocketClient()->emitEventWithoutAck(QStringLiteral("unarchive_voicemail"), QVariantMap{{QStringLiteral("uuid"), vm->uuid}});
    // The record stays in the list and just loses its mark; applyFilters then redraws it as an
    // ordinary row.
    vm->isArchived = false;
    applyFilters();
}

void VoicemailViewController::archiveAfterForward(const VoicemailPtr &vm)
{
    voicemailSocketClient()->emitEventWithoutAck(QStringLiteral("archive_voicemail"), QVariantMap{{QStringLiteral("uuid"), vm->uuid}});
    // The list may have been reloaded while the prompt was open: the voicemail is found by uuid.
    if (playingRow >= 0 && playingRow < visibleVoicemails.size() && visibleVoicemails.at(playingRow)->uuid == vm->uuid)
        stopPlayback();
    // Compares uuids and not pointers, since after a reload the same voicemail is a different
    // object.
    allVoicemails.removeIf([&vm](const VoicemailPtr &other) { return other->uuid == vm->uuid; });
    applyFilters();
    updateUnreadCount();
    updateSummaryLabel();
}

// Sends at most ten events, then schedules itself for the rest 400 ms later. With 25 voicemails it
// sends 0 to 9 at once, 10 to 19 after 400 ms and 20 to 24 after 800 ms, where end reaches 25 and
// it stops. An empty list sends nothing.
void VoicemailViewController::emitPaced(const QString &event, const QList<VoicemailPtr> &voicemails, int start)
{
    const int end = std::min(int(voicemails.size()), start + 10);
    KTSocketIOClient *client = voicemailSocketClient();
    for (int i = start; i < end; ++i)
        client->emitEventWithoutAck(event, QVariantMap{{QStringLiteral("uuid"), voicemails.at(i)->uuid}});
    if (end < voicemails.size()) {
        // The list travels by value and keeps its records alive even after they left
        // allVoicemails. With this as the timer's context, pending batches end with the screen.
        QTimer::singleShot(400, Qt::PreciseTimer, this, [this, event, voicemails, end] { emitPaced(event, voicemails, end); });
    }
}

// ---- bulk actions ----

void VoicemailViewController::showActionsMenu()
{
    const QList<VoicemailPtr> scope = voicemailsInScope();
    bool archivable = false, unread = false;
    for (const VoicemailPtr &vm : scope) {
        // Unread counts only outside the archive. A scope holding just one archived, unread
        // voicemail leaves both bulk actions disabled.
        archivable = archivable || !vm->isArchived;
        unread = unread || (!vm->isArchived && !vm->isRead);
    }
    QMenu menu(this);
    QAction *markAll = menu.addAction(KTImages::symbolIcon(QStringLiteral("envelope.open"), QColor(), 16), QStringLiteral("Mark All Read"));
    markAll->setEnabled(unread);
    connect(markAll, &QAction::triggered, this, &VoicemailViewController::markAllReadPressed);
    QAction *archiveAll = menu.addAction(KTImages::symbolIcon(QStringLiteral("archivebox"), QColor(), 16), QStringLiteral("Archive All…"));
    archiveAll->setEnabled(archivable);
    connect(archiveAll, &QAction::triggered, this, &VoicemailViewController::archiveAllPressed);
    menu.addSeparator();
    QAction *archived = menu.addAction(QStringLiteral("Show Archived"));
    archived->setCheckable(true);
    archived->setChecked(showArchived);
    // Uses triggered, which setChecked does not emit, so setting the initial tick above does not
    // toggle the view.
    connect(archived, &QAction::triggered, this, &VoicemailViewController::toggleShowArchived);
    // The mailbox choice moves into this menu when the selector itself is hidden and there is more
    // than one mailbox to choose from.
    if (hasMultipleMailboxes && mailboxSelector->isHidden()) {
        menu.addSeparator();
        QMenu *boxes = menu.addMenu(QStringLiteral("Mailbox"));
        for (const auto &[label, value] : std::as_const(mailboxOptions)) {
            QAction *a = boxes->addAction(KTPlainText::menuText(label));
            a->setCheckable(true);
            a->setChecked(value == mailboxFilter);
            // A plain copy, because a structured binding cannot be captured by a lambda before
            // C++20.
            const QString v = value;
            connect(a, &QAction::triggered, this, [this, v] { selectMailbox(v); });
        }
    }
    menu.exec(menuButton->mapToGlobal(QPoint(0, menuButton->height() + 2)));
}

// An empty value stands for "all", so mailboxFilter is not left empty.
void VoicemailViewController::selectMailbox(const QString &value)
{
    mailboxFilter = value.isEmpty() ? QStringLiteral("all") : value;
    // The item data is compared exactly and by case. If the selector has no such entry, the filter
    // still takes effect and the selector keeps its old position.
    const int index = mailboxSelector->findData(mailboxFilter, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        // Blocks the selector's signals while it is moved to match, so its own change handling
        // does not run on top of the applyFilters below.
        const QSignalBlocker blocker(mailboxSelector);
        mailboxSelector->setCurrentIndex(index);
    }
    applyFilters();
}

void VoicemailViewController::markAllReadPressed()
{
    QList<VoicemailPtr> targets;
    for (const VoicemailPtr &vm : voicemailsInScope()) {
        if (!vm->isRead && !vm->isArchived)
            targets << vm;
    }
    qInfo().noquote() << QStringLiteral("[VoicemailViewController] Mark all read: %1 in %2").arg(targets.size()).arg(mailboxScopeLabel());
    if (targets.isEmpty())
        return;
    // All flags are set before the paced sending starts, so the list shows the result at once even
    // when the events take several batches.
    for (const VoicemailPtr &vm : std::as_const(targets))
        vm->isRead = true;
    emitPaced(QStringLiteral("read_voicemail"), targets, 0);
    applyFilters();
    updateUnreadCount();
}

// The targets are collected before the question is asked. A voicemail that arrives while the box
// is open is not in this local set.
void VoicemailViewController::archiveAllPressed()
{
    QList<VoicemailPtr> targets;
    for (const VoicemailPtr &vm : voicemailsInScope()) {
        if (!vm->isArchived)
            targets << vm;
    }
    if (targets.isEmpty())
        return;
    // Picks the plural: 1 gives "1 voicemail", 3 gives "3 voicemails".
    const qsizetype n = targets.size();
    QPointer<VoicemailViewController> self(this);
    showChoiceDialog(this, QStringLiteral("Archive All Voicemails"),
                     QStringLiteral("Archive all %1 voicemail%2 in %3?")
                         .arg(n)
                         .arg(n == 1 ? QString() : QStringLiteral("s"))
                         .arg(mailboxScopeLabel()),
                     {QStringLiteral("Archive All"), QStringLiteral("Cancel")}, true, [self, targets](int choice) {
        if (choice != 0 || !self)
            return;
        VoicemailViewController *screen = self;
        const QString key = apiKey();
        // A single chosen mailbox is sent as the extension; for all mailboxes the extension is an
        // explicit null.
        const bool oneMailbox = screen->hasMultipleMailboxes && screen->mailboxFilter != QLatin1String("all");
        const QVariant extension = oneMailbox ? QVariant(screen->mailboxFilter) : QVariant::fromValue(nullptr);
        qInfo().noquote() << QStringLiteral("[VoicemailViewController] Archive all: %1 in %2").arg(targets.size()).arg(screen->mailboxScopeLabel());
        screen->stopPlayback();
        // Local removal goes by uuid, because the list may have been reloaded with new objects
        // since the box opened.
        QSet<QString> uuids;
        for (const VoicemailPtr &vm : targets)
            uuids.insert(vm->uuid);
        // With archived voicemails on show the rows stay and are marked; otherwise they leave the
        // list.
        if (screen->showArchived) {
            for (const VoicemailPtr &vm : targets)
                vm->isArchived = true;
        } else {
            screen->allVoicemails.removeIf([&uuids](const VoicemailPtr &vm) { return uuids.contains(vm->uuid); });
        }
        screen->applyFilters();
        screen->updateUnreadCount();
        voicemailSocketClient()->emitEvent(
            QStringLiteral("archive_all_voicemails"),
            QVariantMap{{QStringLiteral("extension"), extension}, {QStringLiteral("api"), key}},
            [self, targets](const QVariantList &args) {
                if (!self)
                    return;
                // An empty argument list counts as a failure, like a reply without success. Both
                // fall back to archiving the collected targets one by one, paced by emitPaced.
                const QVariant first = args.isEmpty() ? QVariant() : args.first();
                if (KTJson::isMap(first) && KTJson::boolValue(first.toMap(), QStringLiteral("success"), false)) {
                    self->fetchVoicemails();
                    return;
                }
                qInfo().noquote() << "[VoicemailViewController] Bulk archive unsupported or failed — archiving one by one";
                self->emitPaced(QStringLiteral("archive_voicemail"), targets, 0);
            },
            10);
    });
}
