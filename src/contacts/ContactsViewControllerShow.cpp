/*
 * Decides what the detail side shows: an empty placeholder, a contact's card, or the editor for a
 * new contact. A list selection, a contact passed in and a finished lookup all leave the editor
 * first, then set the current contact and only then build the view. Showing a card also drops a
 * mobile number repeated among the other numbers, at once in memory and later in the service's own
 * record. Deleting asks for confirmation and reloads the contacts on success.
 */
#include "ContactsViewController.h"
#include "ContactsViewController_p.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>

using namespace ContactsUI;

namespace {
void logLine(const QString &text)
{
    qInfo().noquote() << QStringLiteral("[ContactsViewController] ") + text;
}

// Splits at the first space: "Mary Ann Lee" gives "Mary" and "Ann Lee", and a single word fills
// only the first name. An empty name leaves the contact unchanged.
void splitName(Contact &contact, const QString &name)
{
    if (name.isEmpty())
        return;
    const QStringList parts = name.split(QLatin1Char(' '));
    if (parts.size() < 2) {
        contact.firstname = name;
        return;
    }
    contact.firstname = parts.first();
    contact.lastname = parts.mid(1).join(QLatin1Char(' '));
}
} // namespace

// Clearing isEditing also stops autoSaveContact from saving. The current contact is not touched,
// so callers clear it beforehand.
void ContactsViewController::showEmptyDetail()
{
    emptyPlaceholder->show();
    cardScrollArea->hide();
    editScrollArea->hide();
    deleteBar->hide();
    cardToolbar->hide();
    isEditing = false;
    isCreating = false;
}

void ContactsViewController::showDetailForContact(const Contact &contact)
{
    emptyPlaceholder->hide();
    editScrollArea->hide();
    cardScrollArea->show();
    deleteBar->show();
    cardToolbar->show();
    isEditing = false;

    Contact c = contact;
    // Numbers are compared as exact text: with mobile "555-01" the list {"555-01", "555-02"}
    // shrinks to {"555-02"}, but "55501" would stay.
    if (!c.mobile_phone.isEmpty() && !c.phone_numbers.isEmpty()) {
        QStringList filtered;
        for (const QString &n : std::as_const(c.phone_numbers))
            if (n != c.mobile_phone)
                filtered << n;
        // A difference in size means something was removed. Otherwise nothing is written, so
        // merely opening a card does not cause a save.
        if (filtered.size() != c.phone_numbers.size()) {
            logLine(QStringLiteral("Auto-removing duplicate mobile from phone_numbers for ") + c.displayName());
            c.phone_numbers = filtered;
            if (currentContact && currentContact->uuid == c.uuid)
                currentContact->phone_numbers = filtered;
            if (!c.uuid.isEmpty()) {
                // The list keeps its own copies of the contact. If they stayed as they were,
                // selecting the row again would find the duplicate once more and repeat the
                // repair.
                for (Contact &other : contacts)
                    if (other.uuid == c.uuid)
                        other.phone_numbers = filtered;
                for (ContactRow &row : rows)
                    if (!row.isHeader && row.rowContact.uuid == c.uuid)
                        row.rowContact.phone_numbers = filtered;
            }
            repairFromFreshCopy(c);
        }
    }
    buildDetailViewForContact(c);
}

// The screen's copy may be older than the service's record; the repair is written on the record
// as the service holds it now, so it never brings back values someone changed since.
void ContactsViewController::repairFromFreshCopy(const Contact &shown)
{
    if (shown.uuid.isEmpty())
        return;
    QString digits = shown.mobile_phone;
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    const QString uuid = shown.uuid;
    // Several contacts can share a number, so the search by digits only narrows the candidates and
    // the uuid picks the right one.
    ContactManager::instance()->searchContactsByPhone(digits, this, [this, uuid](const QList<Contact> &found,
                                                                                 const QString &error) {
        auto fresh = std::find_if(found.cbegin(), found.cend(), [&uuid](const Contact &c) { return c.uuid == uuid; });
        if (fresh == found.cend()) {
            logLine(QStringLiteral("Dedup fix not saved: the contact was not found again") +
                    (error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')')));
            return;
        }
        Contact record = *fresh;
        QStringList filtered;
        for (const QString &n : std::as_const(record.phone_numbers))
            if (n != record.mobile_phone)
                filtered << n;
        // The duplicate is looked for again in the fresh record. If it is already gone there, or
        // the mobile number has been cleared, nothing is written.
        if (record.mobile_phone.isEmpty() || filtered.size() == record.phone_numbers.size())
            return;
        record.phone_numbers = filtered;
        writeContact(record, false, [](bool ok, const QString &e) {
            if (!ok)
                logLine(QStringLiteral("Failed to save dedup fix: ") + e);
        });
    });
}

void ContactsViewController::listSelectionChanged()
{
    const QList<QListWidgetItem *> selected = listWidget->selectedItems();
    if (!selected.isEmpty()) {
        const int index = selected.first()->data(ContactListRole::RowIndex).toInt();
        if (index >= 0 && index < rows.size()) {
            // A copy, because showDetailForContact can change the entries of rows while it works
            // on this contact.
            const ContactRow row = rows.at(index);
            if (row.isHeader)
                return;
            leaveEditor();
            setCurrentContact(row.rowContact);
            showDetailForContact(row.rowContact);
            return;
        }
    }
    // Reached when nothing is selected or the stored index lies outside rows.
    leaveEditor();
    setCurrentContact(std::nullopt);
    showEmptyDetail();
}

void ContactsViewController::presentContact(const Contact &contact)
{
    leaveEditor();
    // Trimming removes the space left over when one part is missing, so an empty first name with
    // "Lee" gives "Lee".
    const QString name = QStringLiteral("%1 %2").arg(contact.firstname, contact.lastname).trimmed();
    pendingTitle = name;
    postSurfaceTitleDidChange();
    searchField->setText(name);
    applyContacts({contact});
    setCurrentContact(contact);
    showDetailForContact(contact);
}

// With results, the first one becomes the current contact and the whole set fills the list.
// Without any, the editor opens on a new contact prefilled with the number, if that was searched
// for, and the name.
void ContactsViewController::lookupFinished(const QList<Contact> &found, const QString &number, const QString &name,
                                            bool byNumber)
{
    leaveEditor();
    if (!found.isEmpty()) {
        searchField->setText(byNumber ? number : name);
        applyContacts(found);
        setCurrentContact(found.first());
        showDetailForContact(*currentContact);
        return;
    }
    // This contact has no uuid yet, so reloadListWidget will not match it to a row and
    // deleteContactClicked ignores it.
    Contact fresh;
    if (byNumber)
        fresh.mobile_phone = number;
    splitName(fresh, name);
    setCurrentContact(fresh);
    showEditViewForContact(fresh, true);
}

void ContactsViewController::deleteContactClicked()
{
    if (!currentContact || currentContact->uuid.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Delete Contact"),
                    QStringLiteral("Are you sure you want to delete %1?").arg(currentContact->displayName()),
                    QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton *deleteChoice = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Delete is the default button, so pressing Enter confirms the deletion.
    box.setDefaultButton(deleteChoice);
    box.exec();
    // The current contact is checked again because exec() runs an event loop, during which it may
    // have been cleared or replaced.
    if (box.clickedButton() != deleteChoice || !currentContact || currentContact->uuid.isEmpty())
        return;
    const QString uuid = currentContact->uuid;
    logLine(QStringLiteral("Deleting contact: ") + uuid);
    showBusy(true);
    ContactManager::instance()->deleteContact(uuid, this, [this](bool ok, const QString &error) {
        showBusy(false);
        if (ok && error.isEmpty()) {
            logLine(QStringLiteral("Contact deleted successfully"));
            // Cleared before the reload, so that no deleted uuid is left for the list to reselect.
            // On failure the contact and its card stay as they are.
            setCurrentContact(std::nullopt);
            showEmptyDetail();
            loadContacts();
            return;
        }
        logLine(QStringLiteral("Error deleting contact: ") + error);
        QMessageBox warning(QMessageBox::Warning, QStringLiteral("Failed to delete contact"),
                            error.isEmpty() ? QStringLiteral("Unknown error") : error, QMessageBox::Ok, this);
        warning.setTextFormat(Qt::PlainText);
        warning.exec();
    });
}
