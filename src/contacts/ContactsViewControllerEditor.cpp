/*
 * Builds the form for a new or an existing contact, reads it back into a Contact and decides when
 * edits go to the service. showEditViewForContact starts a session and resets the save flags;
 * buildEditViewForContact can then run repeatedly within it, as Add Phone does. Existing contacts
 * are saved while being edited, whereas a new one is sent when Done is pressed. Answers can arrive
 * after the user has moved on, so editSession tells whether the form that asked is still the one
 * shown. Leaving by another route goes through leaveEditor, which must run before the current
 * contact changes.
 */
#include "ContactsViewController.h"
#include "ContactsViewController_p.h"

#include "KTAvatar.h"
#include "KTPlainText.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

using namespace ContactsUI;

namespace {
void logLine(const QString &text)
{
    qInfo().noquote() << QStringLiteral("[ContactsViewController] ") + text;
}

// A QPointer turns null once its field is deleted, and such a field reads as empty.
QString textOf(const QPointer<QLineEdit> &field)
{
    return field ? field->text() : QString();
}

// exec() runs its own event loop, so timers and service answers are handled while the box is open.
// The callers here show it as their last step and rely on no state afterwards.
void warnPlain(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText); // service text, shown as it is
    box.exec();
}
} // namespace

void ContactsViewController::showEditViewForContact(const Contact &contact, bool creating)
{
    emptyPlaceholder->hide();
    cardScrollArea->hide();
    cardToolbar->hide();
    deleteBar->hide();
    editScrollArea->show();
    // Both flags must be set before the form is built, because the builder picks its layout by
    // isCreating.
    isEditing = true;
    isCreating = creating;
    // A new editing session: earlier sessions' answers no longer drive this form.
    ++editSession;
    saveInFlight = false;
    savePending = false;
    doneRequested = false;
    acceptedContact.reset();
    buildEditViewForContact(contact);
    // Taken from the built form rather than from the argument, because the form may hold a
    // different list. With mobile A and phone_numbers A, B there is a field for B alone, so the
    // form yields just B. leaveEditor compares the groups with this baseline to tell whether they
    // were cleared.
    if (!creating)
        acceptedContact = formContact();
}

int ContactsViewController::addEditSectionHeader(const QString &title, int y, int x)
{
    QColor colour = textColorFor(this);
    colour.setAlphaF(0.6);
    QLabel *label = makeLabel(editFormWidget, title, fontWith(font(), 11, 700), colour);
    label->setGeometry(x, y, 200, 16);
    return y + 20;
}

// The signals are connected after setText, so filling the form does not count as typing. The
// header follows each change, saving waits until the field loses focus or Return is pressed, and
// Return also acts as Done.
QLineEdit *ContactsViewController::addEditField(const QString &placeholder, const QString &text, int y, int x,
                                                int width, int height)
{
    auto *field = new QLineEdit(editFormWidget);
    field->setPlaceholderText(placeholder);
    field->setText(text);
    field->setFont(fontWith(font(), 13, 400));
    field->setGeometry(x, y, width, height);
    connect(field, &QLineEdit::textChanged, this, [this] { updateEditHeader(); });
    connect(field, &QLineEdit::editingFinished, this, [this] {
        // A new contact has nothing at the service to update yet, so its fields do not save on
        // their own.
        if (isEditing && !isCreating)
            autoSaveContact();
    });
    connect(field, &QLineEdit::returnPressed, this, [this] { doneButtonClicked(); });
    return field;
}

void ContactsViewController::buildEditViewForContact(const Contact &contact)
{
    int w0 = detailPane->width();
    if (w0 < 100)
        w0 = editScrollArea->viewport()->width() >= 100 ? editScrollArea->viewport()->width() : 400;
    const int w = w0 - editScrollArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // hw is half the row with a gap of 8 between two margins of 20. For w = 448, fw is 408 and hw
    // 200; the right column starts at hw + 28 = 228 and ends at 428, in line with the full-width
    // fields.
    const int fw = w - 40, hw = (w - 48) / 2, qw = (w - 68) / 2;

    // Leaving the old form must not count as finishing an edit.
    if (QWidget *old = editScrollArea->widget())
        for (QLineEdit *field : old->findChildren<QLineEdit *>())
            field->blockSignals(true);
    // The height of 700 is provisional; the real one is known after the last section has been
    // placed.
    editFormWidget = replaceScrollContent(editScrollArea, w, 700);
    QWidget *form = editFormWidget;
    const QColor text = textColorFor(this);
    const QColor secondary = secondaryTextColorFor(this);

    int y0 = 0;
    if (isCreating) {
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), form);
        cancel->setGeometry(20, 12, 70, 28);
        connect(cancel, &QPushButton::clicked, this, [this] { cancelEditClicked(); });
        auto *done = new QPushButton(QStringLiteral("Done"), form);
        done->setGeometry(w - 90, 12, 70, 28);
        done->setDefault(true);
        connect(done, &QPushButton::clicked, this, [this] { doneButtonClicked(); });
        editDoneButton = done;
        QLabel *title = makeLabel(form, QStringLiteral("New Contact"), fontWith(font(), 18, 700), text);
        title->setGeometry(20, 52, fw, 24);
        // The new-contact form has no live header. The pointers would otherwise still refer to
        // labels of the replaced form until its deferred deletion.
        editAvatarLabel = nullptr;
        editNameLabel = nullptr;
        editOrganizationLabel = nullptr;
        saveStatusLabel = nullptr;
        y0 = 86;
    } else {
        auto *done = new QPushButton(QStringLiteral("Done"), form);
        done->setGeometry(w - 90, 12, 70, 28);
        done->setDefault(true);
        connect(done, &QPushButton::clicked, this, [this] { doneButtonClicked(); });
        editDoneButton = done;
        saveStatusLabel = makeLabel(form, QString(), fontWith(font(), 11, 400), secondary);
        saveStatusLabel->setGeometry(w - 220, 18, 120, 16);
        saveStatusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        saveStatusLabel->hide();
        editAvatarLabel = makeAvatarLabel(contactInitials(contact), 60, form);
        editAvatarLabel->move(20, 52);
        editNameLabel = makeLabel(form, contact.displayName(), fontWith(font(), 18, 700), text);
        editNameLabel->setGeometry(96, 62, w - 116, 24);
        editOrganizationLabel = makeLabel(form, contact.organization, fontWith(font(), 14, 400), secondary);
        editOrganizationLabel->setGeometry(96, 86, w - 116, 20);
        editOrganizationLabel->setVisible(!contact.organization.isEmpty());
        // y0 is where the shared part of the form begins; the sections below are laid out relative
        // to it for both variants.
        y0 = 132;
    }

    addEditSectionHeader(QStringLiteral("NAME"), y0, 20);
    firstNameField = addEditField(QStringLiteral("First Name"), contact.firstname, y0 + 20, 20, hw, 24);
    lastNameField = addEditField(QStringLiteral("Last Name"), contact.lastname, y0 + 20, hw + 28, hw, 24);
    organizationField = addEditField(QStringLiteral("Organization"), contact.organization, y0 + 52, 20, fw, 24);
    addEditSectionHeader(QStringLiteral("PHONE"), y0 + 92, 20);
    mobileField = addEditField(QStringLiteral("Mobile"), contact.mobile_phone, y0 + 112, 20, fw, 24);

    // The old fields still exist until the event loop deletes them, so their pointers are not null
    // yet and would be read back along with the new ones.
    extraPhoneFields.clear();
    int y = y0 + 144;
    // Looks at the first four entries and gives no second field to one equal to the mobile number.
    // With six numbers of which the second is the mobile, fields appear as Phone 2, Phone 4 and
    // Phone 5, and the last two numbers remain hidden.
    for (int i = 0; i < std::min<qsizetype>(4, contact.phone_numbers.size()); ++i) {
        const QString number = contact.phone_numbers.at(i);
        if (number == contact.mobile_phone)
            continue;
        extraPhoneFields.append(addEditField(QStringLiteral("Phone %1").arg(i + 2), number, y, 20, fw, 24));
        y += 32;
    }
    // The form has four further phone fields; numbers beyond them stay with the contact.
    hiddenPhoneNumbers = contact.phone_numbers.mid(4);
    if (extraPhoneFields.size() < 4) {
        auto *addPhone = new QPushButton(QStringLiteral("+ Add Phone"), form);
        addPhone->setFlat(true);
        addPhone->setGeometry(20, y, 100, 20);
        connect(addPhone, &QPushButton::clicked, this, [this] { addPhoneClicked(); });
        y += 28;
    }

    addEditSectionHeader(QStringLiteral("EMAIL"), y + 8, 20);
    emailField = addEditField(QStringLiteral("Email"), contact.email, y + 28, 20, fw, 24);
    const int e = y + 28;

    addEditSectionHeader(QStringLiteral("GROUPS"), e + 40, 20);
    const int g = e + 60;
    // The working copy of the group ids. formContact takes the groups from here and not from the
    // pills, which merely display them.
    editGroupIds = contact.groups;
    int next = g;
    if (!editGroupIds.isEmpty()) {
        auto *container = new QWidget(form);
        container->setGeometry(20, g, fw, 24);
        const QFont pillFont = fontWith(font(), 11, 400);
        const QFontMetrics fm(pillFont);
        QColor border = text;
        border.setAlphaF(0.2);
        QColor cross = text;
        cross.setAlphaF(0.4);
        int x = 0, row = 0;
        for (const QString &uuid : std::as_const(editGroupIds)) {
            const QString cached = ContactManager::instance()->cachedGroupName(uuid);
            // A null string means that no name is cached, and the id is shown instead. A cached
            // name that is empty is still used as it is.
            const QString name = cached.isNull() ? uuid : cached;
            const int tw = fm.horizontalAdvance(name);
            // Wraps as soon as a pill would pass the right edge, though never before the first
            // pill of a line. With fw = 408 and text widths 150, 150 and 100, the third would end
            // at 376 + 130 = 506 and moves down by 28. The container is then 50 high.
            if (x + tw + 30 > fw && x >= 1) {
                row += 28;
                x = 0;
            }
            auto *pill = new QFrame(container);
            // QLabel is itself a QFrame, so a style rule for plain QFrame would draw a border
            // around the label inside as well. The name limits the rule to the pill.
            pill->setObjectName(QStringLiteral("groupPill"));
            pill->setGeometry(x, row, tw + 30, 22);
            pill->setStyleSheet(QStringLiteral("QFrame#groupPill{border:1px solid %1;border-radius:%2px;}")
                                    .arg(rgbaString(border))
                                    .arg(11));
            QLabel *label = makeLabel(pill, name, pillFont, secondary);
            label->setGeometry(8, 0, tw + 4, 22);
            auto *remove = new QToolButton(pill);
            remove->setAutoRaise(true);
            remove->setText(QStringLiteral("×"));
            remove->setFont(fontWith(font(), 12, 400));
            remove->setStyleSheet(
                QStringLiteral("QToolButton{border:none;background:transparent;color:%1;padding:0}").arg(rgbaString(cross)));
            remove->setGeometry(tw + 12, 4, 14, 14);
            remove->setToolTip(KTPlainText::toolTip(uuid));
            // Removal goes by id, as two groups may show the same name.
            connect(remove, &QToolButton::clicked, this, [this, uuid] { removeGroup(uuid); });
            x += tw + 38;
        }
        container->resize(fw, row + 22);
        next = g + row + 28;
    }
    auto *addGroupButton = new QPushButton(QStringLiteral("+ Add Group"), form);
    addGroupButton->setFlat(true);
    addGroupButton->setGeometry(20, next, 100, 20);
    connect(addGroupButton, &QPushButton::clicked, this, [this, addGroupButton] { addGroupClicked(addGroupButton); });
    const int a = next + 36;

    addEditSectionHeader(QStringLiteral("ADDRESS"), a, 20);
    streetField = addEditField(QStringLiteral("Street Address"), contact.address, a + 20, 20, fw, 24);
    cityField = addEditField(QStringLiteral("City"), contact.city, a + 52, 20, fw, 24);
    stateField = addEditField(QStringLiteral("State"), contact.state, a + 84, 20, qw, 24);
    zipField = addEditField(QStringLiteral("Zip"), contact.zip, a + 84, qw + 28, qw, 24);
    countryField = addEditField(QStringLiteral("Country"), contact.country, a + 116, 20, fw, 24);
    addEditSectionHeader(QStringLiteral("NOTES"), a + 156, 20);
    notesField = new QPlainTextEdit(form);
    notesField->setPlainText(contact.note);
    notesField->setFont(fontWith(font(), 13, 400));
    notesField->setGeometry(20, a + 176, fw, 120);
    // A QPlainTextEdit has no editingFinished signal, so each change starts the timer instead.
    // Starting a running timer begins its interval again, which holds the save back while typing
    // continues.
    connect(notesField, &QPlainTextEdit::textChanged, this, [this] {
        updateEditHeader();
        if (isEditing && !isCreating)
            autoSaveTimer->start();
    });
    // The notes begin at a + 176 and are 120 high, followed by a margin of 20.
    form->resize(w, a + 316);

    // Lists the fields as they appear on screen. The further phone fields were created in the
    // middle, and their number varies.
    QList<QWidget *> order{firstNameField, lastNameField, organizationField, mobileField};
    for (const QPointer<QLineEdit> &f : std::as_const(extraPhoneFields))
        if (f)
            order << f;
    order << emailField << streetField << cityField << stateField << zipField << countryField << notesField;
    for (int i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order.at(i), order.at(i + 1));

    editScrollArea->setWidget(form);
    form->show();

    // Comes last, when the fields hold their initial text. The timer is stopped too, so that a
    // save scheduled by the form just replaced does not fire for this one.
    takeEditSnapshot();
    autoSaveTimer->stop();
}

// Mirrors what is typed, before anything is saved. The title uses the names present, then the
// organization, then "No Name"; with just an organization, that text appears in both lines. Blanks
// are not trimmed, so a name of one space counts as a name.
void ContactsViewController::updateEditHeader()
{
    if (isCreating || !editNameLabel)
        return;
    const QString first = textOf(firstNameField), last = textOf(lastNameField), org = textOf(organizationField);
    QString title;
    if (!first.isEmpty() && !last.isEmpty())
        title = first + QLatin1Char(' ') + last;
    else
        title = first.isEmpty() ? last : first;
    if (title.isEmpty())
        title = org.isEmpty() ? QStringLiteral("No Name") : org;
    editNameLabel->setText(title);
    if (editOrganizationLabel) {
        editOrganizationLabel->setText(org);
        editOrganizationLabel->setVisible(!org.isEmpty());
    }
    if (editAvatarLabel)
        editAvatarLabel->setPixmap(KTAvatar::pixmapForInitials(contactInitials(first, last, org), 60, devicePixelRatioF()));
}

Contact ContactsViewController::formContact() const
{
    // Starting from the current contact keeps what the form has no field for, such as the uuid,
    // extension and chat handle.
    Contact c = currentContact ? *currentContact : Contact();
    // A missing field leaves the member as it was instead of emptying it.
    auto take = [](const QPointer<QLineEdit> &field, QString &member) {
        if (field)
            member = field->text();
    };
    take(firstNameField, c.firstname);
    take(lastNameField, c.lastname);
    take(organizationField, c.organization);
    take(mobileField, c.mobile_phone);
    take(emailField, c.email);
    take(streetField, c.address);
    take(cityField, c.city);
    take(stateField, c.state);
    take(zipField, c.zip);
    take(countryField, c.country);
    if (notesField)
        c.note = notesField->toPlainText();
    // Without further phone fields the stored list stays as it is. That preserves, for example, a
    // list whose single entry repeats the mobile number and so got no field.
    if (!extraPhoneFields.isEmpty()) {
        QStringList numbers;
        for (const QPointer<QLineEdit> &f : extraPhoneFields)
            numbers << textOf(f);
        // Emptied fields stay in the list as empty strings: fields A and "" with hidden number E
        // give A, "", E. The card skips the empty ones.
        c.phone_numbers = numbers + hiddenPhoneNumbers;
    }
    c.groups = editGroupIds;
    return c;
}

// Besides reading the form, this makes its content the current contact, without waiting for the
// service to accept it. Use formContact to look without changing anything.
Contact ContactsViewController::contactFromEditor()
{
    const Contact c = formContact();
    if (currentContact)
        currentContact = c;
    return c;
}

void ContactsViewController::addPhoneClicked()
{
    if (extraPhoneFields.size() >= 4)
        return;
    // What was typed so far leaves before the form is rebuilt around the new field.
    autoSaveContact();
    Contact c = contactFromEditor();
    QStringList shown;
    for (const QPointer<QLineEdit> &f : std::as_const(extraPhoneFields))
        shown << textOf(f);
    // The empty entry at the end turns into the new blank field: A and B become A, B and "", and
    // the rebuild makes three fields.
    shown << QString();
    c.phone_numbers = shown + hiddenPhoneNumbers;
    // contactFromEditor has just stored the list without the blank entry, so the current contact
    // has to be brought in line.
    if (currentContact)
        currentContact->phone_numbers = c.phone_numbers;
    // Rebuilds the form alone. Going through showEditViewForContact would start a new session and
    // forget a running save.
    buildEditViewForContact(c);
}

void ContactsViewController::addContactClicked()
{
    logLine(QStringLiteral("Add contact clicked"));
    // Has to come first: it reads the old form and the current contact, and the next line replaces
    // the latter.
    leaveEditor();
    // An empty contact, not none, so that contactFromEditor has something to write the typed
    // values into.
    setCurrentContact(Contact());
    showEditViewForContact(Contact(), true);
}

void ContactsViewController::editContactClicked()
{
    if (!currentContact)
        return;
    logLine(QStringLiteral("Edit contact: ") + currentContact->displayName());
    showEditViewForContact(*currentContact, false);
}

// Reached from the Cancel button of the new-contact form. It does not go through leaveEditor and
// sends nothing.
void ContactsViewController::cancelEditClicked()
{
    logLine(QStringLiteral("Cancel edit (creating)"));
    setCurrentContact(std::nullopt);
    showEmptyDetail();
}

void ContactsViewController::doneButtonClicked()
{
    if (!isEditing)
        return;
    if (isCreating) {
        if (createInFlight)
            return; // a second Return while the first create runs would make a duplicate
        const Contact contact = contactFromEditor();
        // One of the three is enough; a phone number or email alone is not. The form stays open
        // with its content after the warning.
        if (contact.firstname.isEmpty() && contact.lastname.isEmpty() && contact.organization.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("Missing Information"),
                                 QStringLiteral("Please enter at least a first name, last name, or organization."),
                                 QMessageBox::Ok);
            return;
        }
        // Set before the request, so that an answer given at once clears the flag and is not
        // overwritten afterwards.
        createInFlight = true;
        showBusy(true);
        const quint64 session = editSession;
        ContactManager::instance()->createContact(contact, this, [this, session](const Contact &created,
                                                                                 const QString &error) {
            createInFlight = false;
            showBusy(false);
            // The answer may touch the view only if the same form is still open. If session 5
            // asked and the user has since left, the counter is at 6 or more: a success then just
            // reloads the list, and an error is just logged.
            const bool stillHere = isEditing && isCreating && session == editSession;
            if (error.isEmpty()) {
                logLine(QStringLiteral("Contact created successfully"));
                if (!stillHere) {
                    loadContacts();
                    return;
                }
                // The contact returned by the service replaces the one typed into the form.
                setCurrentContact(created);
                loadContacts();
                showDetailForContact(created);
                return;
            }
            logLine(QStringLiteral("Error creating contact: ") + error);
            if (stillHere)
                warnPlain(this, QStringLiteral("Failed to create contact"), error);
        });
        return;
    }
    // Done is already waiting for a save, so a second click or Return adds nothing.
    if (doneRequested)
        return;
    // From here Done decides about saving; a pending timer must not start another save beside it.
    autoSaveTimer->stop();
    doneRequested = true;
    if (saveInFlight) {
        showBusy(true); // the running save answers first; Done goes on from there
        return;
    }
    finishDone();
}

// Done of an existing contact: the form leaves only once the service holds what it shows.
void ContactsViewController::finishDone()
{
    // With changes left, doneRequested and the busy display stay on while the save runs. They are
    // cleared here only once nothing is unsaved, and the card is shown after that.
    if (hasUnsavedChanges()) {
        logLine(QStringLiteral("Done: saving unsaved changes before exit"));
        showBusy(true);
        startSave();
        return;
    }
    doneRequested = false;
    showBusy(false);
    // Kept as a separate copy, because setCurrentContact replaces the very object that
    // contactFromEditor has just updated.
    const Contact contact = contactFromEditor();
    setCurrentContact(contact);
    autoSaveTimer->stop();
    loadContacts();
    if (currentContact)
        showDetailForContact(*currentContact);
    else
        showEmptyDetail();
}

// Every way out of the editor other than Done and Cancel: what is unsaved goes to the service
// first, and a refusal is shown even though the form is gone.
void ContactsViewController::leaveEditor()
{
    // Makes the call harmless outside the editor, so addContactClicked need not check first.
    if (!isEditing)
        return;
    autoSaveTimer->stop();
    // If the running save already carries exactly what the form shows, a second write would repeat
    // it. Any edit made after that save began makes the two differ, and the contact is sent again.
    const bool carriedByRunningSave = saveInFlight && inFlightContact && sameEdits(formContact(), *inFlightContact);
    if (!isCreating && hasUnsavedChanges() && !carriedByRunningSave) {
        const Contact contact = contactFromEditor();
        // An empty list alone does not tell whether groups were removed or never existed. Accepted
        // group G and an empty form give true; empty on both sides gives false.
        const bool clearGroups = contact.groups.isEmpty() && acceptedContact && !acceptedContact->groups.isEmpty();
        logLine(QStringLiteral("Saving unsaved changes on leaving the editor"));
        // The contact is captured by value since the form and the current contact may be different
        // by the time the answer comes.
        writeContact(contact, clearGroups, [this, contact](bool ok, const QString &error) {
            if (ok && error.isEmpty()) {
                acceptedByService(contact);
                return;
            }
            logLine(QStringLiteral("Saving on leaving the editor failed: ") + error);
            warnPlain(this, QStringLiteral("Failed to save contact"),
                      QStringLiteral("Changes to %1 were not saved: %2").arg(contact.displayName(), error));
        });
    }
    // Answers that remember the old number no longer match. Clearing the flags does not cancel a
    // running request; it only detaches the editor from it. createInFlight is left alone and is
    // cleared by the create's own answer.
    ++editSession;
    isEditing = false;
    saveInFlight = false;
    savePending = false;
    doneRequested = false;
    showBusy(false);
}

// A contact the service accepted after its editor was left: the list and a card showing it
// follow.
void ContactsViewController::acceptedByService(const Contact &contact)
{
    // Entries are matched by uuid. Contacts without one are excluded, because two empty ids would
    // otherwise count as the same contact.
    bool listed = false;
    for (Contact &c : contacts)
        if (!contact.uuid.isEmpty() && c.uuid == contact.uuid) {
            c = contact;
            listed = true;
        }
    // Without a match the list is unchanged and needs no rebuild.
    if (listed) {
        rebuildRows();
        reloadListWidget();
    }
    // Skipped while a form is open: formContact builds on the current contact, so replacing it
    // would change the base of edits in progress.
    if (!isEditing && currentContact && currentContact->uuid == contact.uuid) {
        currentContact = contact;
        rebuildCardIfShown();
    }
}
