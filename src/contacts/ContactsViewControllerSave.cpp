/*
 * Saves edits in the background while the editor is open, and changes group membership along the
 * same path. An edit either starts a save or, if one is running, marks another as pending; the
 * writes pass through a queue that sends the next one only after the previous one has been
 * answered. The answer then decides whether to save again, complete a requested Done or report a
 * failure. The last accepted record is the baseline for what counts as unsaved, and a session
 * number separates answers for the open editor from those for one already left.
 */
#include "ContactsViewController.h"
#include "ContactsViewController_p.h"

#include "KTPlainText.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>

using namespace ContactsUI;

namespace {
void logLine(const QString &text)
{
    qInfo().noquote() << QStringLiteral("[ContactsViewController] ") + text;
}

// A QPointer turns null when its field is destroyed, so a field that no longer exists reads as
// empty text.
QString textOf(const QPointer<QLineEdit> &field)
{
    return field ? field->text() : QString();
}

// Blank entries are dropped but the order is kept: {"", "1"} equals {"1"} in sameEdits, while
// {"1", "2"} and {"2", "1"} still differ.
QStringList withoutEmpty(const QStringList &list)
{
    QStringList out;
    for (const QString &s : list)
        if (!s.isEmpty())
            out << s;
    return out;
}
} // namespace

// Whether two records differ in what the editor edits. An empty phone field holds no number.
bool ContactsViewController::sameEdits(const Contact &a, const Contact &b)
{
    // Groups are compared in order as well. Removing the first of two groups and adding it again
    // moves it to the end, which counts as a change.
    return a.firstname == b.firstname && a.lastname == b.lastname && a.organization == b.organization &&
           a.mobile_phone == b.mobile_phone && a.email == b.email && a.address == b.address && a.city == b.city &&
           a.state == b.state && a.zip == b.zip && a.country == b.country && a.note == b.note &&
           withoutEmpty(a.phone_numbers) == withoutEmpty(b.phone_numbers) && a.groups == b.groups;
}

void ContactsViewController::takeEditSnapshot()
{
    QStringList phones;
    for (const QPointer<QLineEdit> &f : std::as_const(extraPhoneFields))
        phones << textOf(f);
    QVariantMap snapshot;
    snapshot.insert(QStringLiteral("firstname"), textOf(firstNameField));
    snapshot.insert(QStringLiteral("lastname"), textOf(lastNameField));
    snapshot.insert(QStringLiteral("organization"), textOf(organizationField));
    snapshot.insert(QStringLiteral("mobile"), textOf(mobileField));
    snapshot.insert(QStringLiteral("email"), textOf(emailField));
    snapshot.insert(QStringLiteral("address"), textOf(streetField));
    snapshot.insert(QStringLiteral("city"), textOf(cityField));
    snapshot.insert(QStringLiteral("state"), textOf(stateField));
    snapshot.insert(QStringLiteral("zip"), textOf(zipField));
    snapshot.insert(QStringLiteral("country"), textOf(countryField));
    snapshot.insert(QStringLiteral("notes"), notesField ? notesField->toPlainText() : QString());
    snapshot.insert(QStringLiteral("phones"), phones);
    editSnapshot = snapshot;
    // Until this flag is set hasUnsavedChanges reports nothing, so a form without a snapshot is
    // not auto-saved. The snapshot's values are not what the form is compared with.
    hasEditSnapshot = true;
    logLine(QStringLiteral("Snapshot taken — firstname='%1' fields: %2")
                .arg(snapshot.value(QStringLiteral("firstname")).toString())
                .arg(snapshot.size()));
}

// Unsaved means: the form differs from the record the service last accepted for this contact
// (groups included), not from the form as it was at the last rebuild.
bool ContactsViewController::hasUnsavedChanges() const
{
    if (!hasEditSnapshot || !acceptedContact)
        return false;
    return !sameEdits(formContact(), *acceptedContact);
}

// A contact still being created is not auto-saved. During a running save only a flag is set, so
// any number of edits made meanwhile lead to a single follow-up save.
void ContactsViewController::autoSaveContact()
{
    if (!isEditing || isCreating)
        return;
    if (!hasUnsavedChanges())
        return;
    if (saveInFlight) {
        savePending = true;
        return;
    }
    startSave();
}

void ContactsViewController::startSave()
{
    // Set before the write is queued, so that any edit from here until the answer takes the
    // pending path in autoSaveContact.
    saveInFlight = true;
    setSaveStatus(QStringLiteral("Saving..."), secondaryTextColorFor(this));
    const Contact contact = contactFromEditor();
    inFlightContact = contact;
    // True only when the last groups were removed: accepted {g1} and an empty form give true,
    // while a contact that had no groups before gives false.
    const bool clearGroups = contact.groups.isEmpty() && acceptedContact && !acceptedContact->groups.isEmpty();
    // Captured by value, so that saveAnswered can compare the session that sent the save with the
    // one open when the answer arrives.
    const quint64 session = editSession;
    writeContact(contact, clearGroups, [this, contact, session](bool ok, const QString &error) {
        saveAnswered(contact, session, ok, error);
    });
}

void ContactsViewController::saveAnswered(const Contact &sent, quint64 session, bool ok, const QString &error)
{
    // Both signs must agree: an answer with ok set but an error text counts as a failure.
    const bool success = ok && error.isEmpty();
    // An answer from an earlier session must leave saveInFlight, inFlightContact and the status
    // label alone, since they may belong to another editor by now.
    if (session != editSession) {
        // The editor was left while this save ran: it stands for the changes left behind.
        if (success) {
            logLine(QStringLiteral("Auto-save succeeded"));
            acceptedByService(sent);
        } else {
            logLine(QStringLiteral("Auto-save failed: ") + error);
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Failed to save contact"),
                            QStringLiteral("Changes to %1 were not saved: %2").arg(sent.displayName(), error),
                            QMessageBox::Ok, this);
            // QMessageBox otherwise guesses the format, and a name or error that looks like markup
            // would be shown as rich text.
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        return;
    }
    saveInFlight = false;
    inFlightContact.reset();
    if (success) {
        logLine(QStringLiteral("Auto-save succeeded"));
        // The baseline becomes what was sent, not what the form holds now. If "Ann" was sent and
        // the field has since become "Anna", the check below still sees a difference and starts
        // another save.
        acceptedContact = sent;
        if (currentContact && currentContact->uuid == sent.uuid)
            setCurrentContact(contactFromEditor());
        // A requested Done goes first; finishDone takes over from here, so neither the follow-up
        // save nor the "Saved" status is reached.
        if (doneRequested) {
            finishDone();
            return;
        }
        if (hasUnsavedChanges()) {
            // Typed while the save ran: these edits were not in it.
            savePending = false;
            startSave();
            return;
        }
        savePending = false;
        setSaveStatus(QStringLiteral("Saved"), greenStatusColor());
        if (isEditing && firstNameField)
            takeEditSnapshot();
    } else {
        logLine((doneRequested ? QStringLiteral("Final save on Done failed: ") : QStringLiteral("Auto-save failed: ")) +
                error);
        setSaveStatus(QStringLiteral("Save failed"), redStatusColor());
        if (doneRequested) {
            // These flags are reset before the box opens, because exec() runs an event loop in
            // which timers and other answers can be handled.
            doneRequested = false;
            savePending = false;
            showBusy(false);
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Failed to save contact"), error, QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return;
        }
    }
    // By the time this fires a new save may be showing "Saving...", so the label is hidden only
    // when none is running. Passing this as context cancels the call if the controller is
    // destroyed first.
    QTimer::singleShot(scaled(3000), Qt::CoarseTimer, this, [this] {
        if (!saveInFlight && saveStatusLabel)
            saveStatusLabel->hide();
    });
    // Reached with the flag set only after a failure, since the success path has cleared it. Edits
    // made during the failed save thus trigger another attempt; without them nothing is retried
    // here.
    if (savePending) {
        savePending = false;
        autoSaveContact();
    }
}

void ContactsViewController::setSaveStatus(const QString &text, const QColor &colour)
{
    if (!saveStatusLabel)
        return;
    saveStatusLabel->setText(text);
    QPalette pal = saveStatusLabel->palette();
    pal.setBrush(QPalette::All, QPalette::WindowText, QBrush(colour));
    saveStatusLabel->setPalette(pal);
    saveStatusLabel->show();
}

// Writes go out strictly in the order they were queued, so an older version of a contact cannot
// overtake a newer one. The queue is shared with the repair in repairFromFreshCopy.
void ContactsViewController::writeContact(const Contact &contact, bool clearGroups,
                                          ContactManager::StatusCompletion completion)
{
    writeQueue.append(PendingWrite{contact, clearGroups, std::move(completion)});
    if (!writeRunning)
        runNextWrite();
}

void ContactsViewController::runNextWrite()
{
    if (writeQueue.isEmpty()) {
        writeRunning = false;
        return;
    }
    writeRunning = true;
    // Taken out as a copy, which the callback keeps alive until the answer arrives.
    const PendingWrite write = writeQueue.takeFirst();
    ContactManager::instance()->updateContact(
        write.contact, this,
        [this, write](bool ok, const QString &error) {
            // The completion runs while writeRunning is still true, so a write it queues waits its
            // turn instead of starting a second chain. The next write is started only afterwards.
            if (write.completion)
                write.completion(ok, error);
            runNextWrite();
        },
        write.clearGroups);
}

void ContactsViewController::addGroupClicked(QWidget *anchor)
{
    const QHash<QString, QString> cached = ContactManager::instance()->cachedGroupMap();
    if (!cached.isEmpty()) {
        showGroupsMenu(anchor, cached);
        return;
    }
    // The button may be destroyed before the groups arrive, for example when applyGroupChange
    // rebuilds the form. The guarded pointer is then null and no menu is shown.
    QPointer<QWidget> guardAnchor(anchor);
    ContactManager::instance()->fetchGroups(this, [this, guardAnchor](const QHash<QString, QString> &groups,
                                                                      const QString &) {
        if (groups.isEmpty() || !guardAnchor)
            return;
        showGroupsMenu(guardAnchor, groups);
    });
}

void ContactsViewController::showGroupsMenu(QWidget *anchor, const QHash<QString, QString> &groups)
{
    auto *menu = new QMenu(QStringLiteral("Groups"), this);
    QStringList uuids = groups.keys();
    // Sorting works on the uuids but compares the names, so two groups with the same name both
    // stay in the menu.
    std::sort(uuids.begin(), uuids.end(), [&groups](const QString &a, const QString &b) {
        return QString::compare(groups.value(a), groups.value(b), Qt::CaseInsensitive) < 0;
    });
    int added = 0;
    for (const QString &uuid : std::as_const(uuids)) {
        if (editGroupIds.contains(uuid))
            continue;
        const QString name = groups.value(uuid);
        QAction *action = menu->addAction(KTPlainText::menuText(name));
        connect(action, &QAction::triggered, this, [this, uuid, name] { addGroup(uuid, name); });
        ++added;
    }
    if (added == 0)
        menu->addAction(QStringLiteral("No more groups available"))->setEnabled(false);
    // exec() returns only when the menu closes, so addGroup and its rebuild of the form can run
    // inside this call. The anchor must not be used after it.
    menu->exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
    menu->deleteLater();
}

// There is no check for duplicates here; showGroupsMenu already leaves out groups the contact
// belongs to.
void ContactsViewController::addGroup(const QString &uuid, const QString &name)
{
    if (uuid.isEmpty())
        return;
    logLine(QStringLiteral("Adding group: %1 (%2)").arg(name, uuid));
    editGroupIds.append(uuid);
    applyGroupChange();
}

void ContactsViewController::removeGroup(const QString &uuid)
{
    if (uuid.isEmpty())
        return;
    logLine(QStringLiteral("Removing group: ") + uuid);
    editGroupIds.removeAll(uuid);
    applyGroupChange();
}

// A membership change is saved like any other edit; the form is rebuilt around the new pills.
void ContactsViewController::applyGroupChange()
{
    // The form is read before it is rebuilt, so text typed but not yet saved carries over. The
    // auto-save comes last because it compares the rebuilt form with the accepted record.
    Contact c = contactFromEditor();
    c.groups = editGroupIds;
    if (currentContact)
        currentContact->groups = editGroupIds;
    buildEditViewForContact(c);
    autoSaveContact();
}
