// The edit sheet's people: topic, main contact, further people, reminders with text consent, the
// video meeting, and the contact search while a name is typed.
#include "AppointmentManager.h"
#include "ApptEditSheetController_p.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

using Sheet = ApptEditSheetController::Private;

namespace {
// Limit on the rows in personRows; the main contact is not counted.
constexpr int kMaxPeople = 10;
// Pause after the last keystroke before a search is sent: typing "john" quickly costs one search
// instead of one each for "jo", "joh" and "john".
constexpr int kTypeaheadDebounceMs = 300;
// Grace period after a name field loses the focus, so that a move of the focus into the result
// list does not close the list first.
constexpr int kTypeaheadFocusLossMs = 150;
} // namespace

// ---- pre-fill and people ----

void Sheet::prefillForm()
{
    // A new appointment starts with the reminder ticked; nothing else is filled here, and the
    // prefill map is not read.
    if (!isEditing()) {
        reminderCheck->setChecked(true);
        updateNameHighlight();
        return;
    }
    const Appointment &a = *q->appointment;
    topicEdit->setText(a.title);
    contactNameEdit->setText(a.contact_name);
    contactPhoneEdit->setText(a.contact_phone.isEmpty() ? QString() : apptFormatPhoneNumber(a.contact_phone));
    contactEmailEdit->setText(a.contact_email);
    notesEdit->setPlainText(a.notes);
    consentCheck->setChecked(a.sms_consent_staff);
    // An empty status counts as BOOKED. findData gives -1 for a status the combo does not offer,
    // and the combo then keeps its current entry.
    const int status = statusCombo->findData(a.status.isEmpty() ? QStringLiteral("BOOKED") : a.status);
    if (status >= 0)
        statusCombo->setCurrentIndex(status);
    reminderCheck->setChecked(a.reminder_enabled);
    // The link label needs some name to show, so a linked contact without one reads "Linked:
    // contact".
    if (!a.contact_uuid.isEmpty())
        setLinkedContact(a.contact_uuid, a.contact_name.isEmpty() ? QStringLiteral("contact") : a.contact_name);
    // Loading must not count as editing: with markDirty false, peopleEdited stays unset and
    // saveEdit leaves the participants out of the patch until a person is really changed.
    for (const ApptParticipant &p : a.participants)
        addPersonRow(p.contact_name, p.contact_phone, p.contact_email, p.contact_uuid, false);
}

// Appends one person row and refreshes everything that depends on the people: topic placeholder,
// text consent and video note. The layout is always redone, because a new row makes the form
// taller. At the limit the call does nothing.
void Sheet::addPersonRow(const QString &name, const QString &phone, const QString &email, const QString &uuid,
                         bool markDirty)
{
    if (personRows.size() >= kMaxPeople)
        return;
    // The record belongs to personRows until removePersonRow deletes it. Its widgets belong to the
    // row widget, and that one to peopleBox.
    auto *row = new ApptEditPersonRow;
    row->row = new QWidget(peopleBox);
    row->name = makeLineEdit(QStringLiteral("Name"), row->row, 11.5);
    row->phone = makeLineEdit(QStringLiteral("Phone"), row->row, 11.5);
    row->email = makeLineEdit(QStringLiteral("Email"), row->row, 11.5);
    row->remove = apptLinkButton(QStringLiteral("✕"), row->row, 11);
    row->remove->setFixedSize(20, 20);
    apptSetButtonColorRole(row->remove, ApptColorRole::SecondaryText);
    row->remove->setToolTip(QStringLiteral("Remove"));
    // The button serves as the row's key. An index captured here would go stale as soon as an
    // earlier row is removed.
    QPushButton *remove = row->remove;
    QObject::connect(remove, &QPushButton::clicked, q, [this, remove] { removePersonRow(remove); });
    row->uuid = uuid;
    if (!name.isEmpty())
        row->name->setText(name);
    if (!phone.isEmpty())
        row->phone->setText(apptFormatPhoneNumber(phone));
    if (!email.isEmpty())
        row->email->setText(email);
    // A child created under a parent that is already visible stays hidden until it is shown
    // explicitly.
    row->row->show();
    personRows.append(row);
    if (markDirty) {
        peopleEdited = true;
        dirty = true;
    }
    updateTopicPlaceholder();
    updateConsentRow();
    updateVideoSection();
    relayout();
}

// Finds the row by its remove button and drops it. With no match only the refresh runs, and
// neither edit flag is set.
void Sheet::removePersonRow(QAbstractButton *removeButton)
{
    ApptEditPersonRow *found = nullptr;
    for (ApptEditPersonRow *row : std::as_const(personRows))
        if (row->remove == removeButton)
            found = row;
    if (found) {
        // The open results belong to the field that is going away. Closing the list also
        // supersedes a search still pending for it.
        if (typeaheadTarget == found->name)
            hideTypeahead();
        found->row->hide();
        // This runs inside the clicked signal of a button within the row, so deleting the row at
        // once would destroy the sender in mid-signal. The row is hidden first because the
        // relayout below happens before the deferred deletion.
        found->row->deleteLater();
        personRows.removeOne(found);
        delete found;
        peopleEdited = true;
        dirty = true;
    }
    updateTopicPlaceholder();
    updateConsentRow();
    updateVideoSection();
    relayout();
}

// Places the rows at a pitch of 52 pixels, each 48 high: the third one (i = 2) starts at 2 + 52 *
// 2 = 106. The name takes the upper line, phone and email share the lower one.
void Sheet::layoutPersonRows()
{
    const int W = peopleBox->width();
    for (int i = 0; i < personRows.size(); ++i) {
        ApptEditPersonRow *row = personRows.at(i);
        row->row->setGeometry(0, 2 + 52 * i, W, 48);
        // The name ends 30 pixels before the right edge and the button starts 24 before it, which
        // leaves a gap of 6. The minimum width keeps the field usable while the box is still very
        // narrow.
        row->name->setGeometry(0, 1, qMax(W - 30, 60), 21);
        row->remove->setGeometry(W - 24, 1, 20, 20);
        // Phone and email split the width less a gap of 6. With W = 307, h is 150 and the email
        // gets 307 - 6 - 150 = 151, so an odd pixel goes to the email.
        const int h = (W - 6) / 2;
        row->phone->setGeometry(0, 26, h, 21);
        row->email->setGeometry(h + 6, 26, qMax(W - 6 - h, 60), 21);
    }
}

// Null means the field is not a further person's name; the main contact's name field gives null as
// well, so callers test for that one first.
ApptEditPersonRow *Sheet::rowOfNameField(const QLineEdit *field) const
{
    for (ApptEditPersonRow *row : personRows)
        if (row->name == field)
            return row;
    return nullptr;
}

// Sorts a keystroke by its field. Any field marks the sheet dirty, but only fields of the further
// people set peopleEdited, and only the name fields start a contact search.
void Sheet::onTextEdited(QLineEdit *field)
{
    dirty = true;
    for (ApptEditPersonRow *row : std::as_const(personRows)) {
        if (row->phone == field || row->email == field) {
            peopleEdited = true;
            refreshAfterPeopleEdit();
            return;
        }
    }
    // The main contact travels under payload keys of its own, so peopleEdited stays as it is here
    // and for the name below.
    if (field == contactPhoneEdit || field == contactEmailEdit) {
        refreshAfterPeopleEdit();
        return;
    }
    if (field == contactNameEdit) {
        updateNameHighlight();
        refreshAfterPeopleEdit();
        startTypeahead(field);
        return;
    }
    if (rowOfNameField(field)) {
        peopleEdited = true;
        refreshAfterPeopleEdit();
        startTypeahead(field);
    }
}

// Runs on each keystroke in a person's field, so it redoes the layout only if the consent row or
// the video note appeared or vanished. The other rows updated here do not depend on typed text and
// need no comparison.
void Sheet::refreshAfterPeopleEdit()
{
    const bool consentHidden = !isShown(consentRow);
    const bool noteHidden = !isShown(videoNote);
    updateTopicPlaceholder();
    updateConsentRow();
    updateVideoSection();
    if (consentHidden != !isShown(consentRow) || noteHidden != !isShown(videoNote))
        relayout();
}

// Previews the default topic: "Ann" with two named further people gives "Ann +2". Rows without a
// name are not counted.
QString Sheet::topicPlaceholder() const
{
    const QString name = contactNameEdit->text().trimmed();
    if (name.isEmpty())
        return QStringLiteral("Optional (defaults to the contact’s name)");
    int n = 0;
    for (const ApptEditPersonRow *row : personRows)
        if (!row->name->text().trimmed().isEmpty())
            ++n;
    return n > 0 ? QStringLiteral("%1 +%2").arg(name).arg(n) : name;
}

void Sheet::updateTopicPlaceholder()
{
    topicEdit->setPlaceholderText(topicPlaceholder());
}

// Uses the largest unit that divides the minutes evenly: 1440 is "the day before", 2880 "2 days
// before", 1500 "25 hours before" and 90 "90 minutes before". Expects at least 1, since 0 would
// read "0 days before"; updateReminderRow replaces smaller values beforehand.
QString Sheet::reminderLeadText(int m)
{
    if (m % 1440 == 0)
        return m / 1440 == 1 ? QStringLiteral("the day before") : QStringLiteral("%1 days before").arg(m / 1440);
    if (m % 60 == 0)
        return m / 60 == 1 ? QStringLiteral("1 hour before") : QStringLiteral("%1 hours before").arg(m / 60);
    return QStringLiteral("%1 minutes before").arg(m);
}

void Sheet::updateReminderRow()
{
    // The type is null while none is selected, and the row is then hidden as for a type without
    // reminders.
    const ApptType *t = typeById(typeId);
    const bool shown = t && t->reminder_enabled;
    setRowHidden(reminderRow, !shown);
    if (shown) {
        // A type without a usable lead time is described as one day before.
        const int lead = t->reminder_lead_minutes < 1 ? 1440 : t->reminder_lead_minutes;
        // A lead of 120 with confirm_ask reads "Remind everyone 2 hours before and ask them to
        // confirm".
        reminderCheck->setText(QStringLiteral("Remind everyone %1%2")
                                   .arg(reminderLeadText(lead),
                                        t->confirm_ask ? QStringLiteral(" and ask them to confirm") : QString()));
        // The row is narrower than the longest sentence: the whole of it on hover.
        reminderCheck->setToolTip(reminderCheck->text());
    }
    // Consent depends on whether the reminder row is shown, so it is updated last, and also when
    // the row has just been hidden.
    updateConsentRow();
}

// Names the people a reminder could reach only by text: they have a name, no email, and a phone
// number of at least ten characters once normalized. A shorter number, such as one still being
// typed, does not ask for consent yet.
QStringList Sheet::textOnlyPeople() const
{
    QStringList names;
    const auto textOnly = [](const QLineEdit *name, const QLineEdit *phone, const QLineEdit *email) {
        return !name->text().trimmed().isEmpty() && apptNormalizePhone(phone->text()).size() > 9
               && email->text().trimmed().isEmpty();
    };
    if (textOnly(contactNameEdit, contactPhoneEdit, contactEmailEdit))
        names << contactNameEdit->text().trimmed();
    for (const ApptEditPersonRow *row : personRows)
        if (textOnly(row->name, row->phone, row->email))
            names << row->name->text().trimmed();
    return names;
}

// Asks for consent only while reminders are on and someone can be reached by text alone.
// addCommonFields sends the answer only while this row is shown, so the visibility set here also
// decides what is saved.
void Sheet::updateConsentRow()
{
    const bool reminding = isShown(reminderRow) && reminderCheck->isChecked();
    const QStringList list = reminding ? textOnlyPeople() : QStringList();
    setRowHidden(consentRow, list.isEmpty());
    if (!list.isEmpty())
        consentLabel->setText(QStringLiteral("These people agreed to text reminders: %1").arg(list.join(QStringLiteral(", "))));
    // The note appears only when the boot data says that no sending number is available. Without
    // that data it stays hidden.
    setRowHidden(noSmsLabel, !(reminding && q->boot && q->boot->auth && !q->boot->auth->sms_from_available));
}

// The main contact counts even while its name is still empty; a further person counts only once
// named, as unnamed rows are not saved either.
bool Sheet::someoneLacksEmail() const
{
    if (contactEmailEdit->text().trimmed().isEmpty())
        return true;
    for (const ApptEditPersonRow *row : personRows)
        if (!row->name->text().trimmed().isEmpty() && row->email->text().trimmed().isEmpty())
            return true;
    return false;
}

// Decides between the video checkbox row and the button that adds one, then words the note below.
// The order matters, because the note depends on whether the row ended up shown.
void Sheet::updateVideoSection()
{
    const ApptType *t = typeById(typeId);
    const bool typeVideo = t && t->video_enabled;
    bool want = false;
    // Until videoTouched is set, videoOn is derived again on each call, so for a new appointment
    // it follows the selected type. Afterwards videoOn is left alone and a change of type cannot
    // overturn it.
    if (videoTouched) {
        want = typeVideo || videoOn;
    } else {
        const bool own = isEditing() ? q->appointment->video_enabled : typeVideo;
        // An appointment without video whose type offers it still gets the row, but unticked,
        // because videoOn takes the appointment's own value.
        want = isEditing() ? (own || typeVideo) : typeVideo;
        videoOn = own;
        videoCheck->setChecked(own);
    }
    // Once offered, the row stays, even after a change to a type without video. Hiding it would
    // drop video_enabled from the payload.
    if (want || videoOffered) {
        videoOffered = true;
        setRowHidden(videoRow, false);
        setRowHidden(addVideoButton, true);
    } else {
        setRowHidden(videoRow, true);
        setRowHidden(addVideoButton, false);
    }
    QStringList lines;
    if (isShown(videoRow) && videoOn) {
        // An existing meeting is mentioned only if the saved appointment has video on and a room
        // code. Otherwise the note announces a new link.
        if (isEditing() && !q->appointment->video_room_code.isEmpty() && q->appointment->video_enabled) {
            const QString code = q->appointment->video_code_display.isEmpty() ? q->appointment->video_room_code
                                                                              : q->appointment->video_code_display;
            lines << QStringLiteral("Meeting %1 follows this appointment.").arg(code);
        } else {
            lines << QStringLiteral("A meeting link is created when you save.");
        }
        if (someoneLacksEmail())
            lines << QStringLiteral("People without an email get the code, not an invitation.");
    }
    videoNote->setText(lines.join(QLatin1Char(' ')));
    setRowHidden(videoNote, lines.isEmpty());
}

// ---- contact search ----

void Sheet::startTypeahead(QLineEdit *field)
{
    const QString t = field->text().trimmed();
    // One character is too little to search for. Closing the list also cancels the search that the
    // longer text had scheduled.
    if (t.size() < 2) {
        hideTypeahead();
        return;
    }
    typeaheadTarget = field;
    // Each keystroke takes a new number and starts its own timer. If "jo" got 5 and "joh" got 6,
    // the timer of "jo" still fires but finds 6 and does nothing.
    const int generation = ++typeaheadGeneration;
    // The timer deletes itself when it fires; if the sheet goes first, it is destroyed with its
    // parent.
    QTimer *timer = new QTimer(q);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, q, [this, generation, t, timer] {
        timer->deleteLater();
        if (generation == typeaheadGeneration)
            runTypeaheadSearch(t);
    });
    timer->start(kTypeaheadDebounceMs);
}

void Sheet::runTypeaheadSearch(const QString &text)
{
    // Tells a phone number from a name: kept is the text without phone punctuation, digits only
    // its digits. "(555) 12-34" gives "5551234" for both and is searched as a number; "555a"
    // leaves an extra letter in kept and is searched as a name.
    QString digits;
    QString kept;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits += c;
            kept += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('+')
                   || c == QLatin1Char('-') || c == QLatin1Char('.')) {
            continue;
        } else {
            kept += c;
        }
    }
    // Replies can arrive out of order: only the newest search may fill the list, or a slow
    // answer for "jo" would replace the one for "john" and a choice would link the wrong person.
    const int generation = typeaheadGeneration;
    auto done = [this, generation](const QVariant &reply, const ApptError &err) {
        if (generation != typeaheadGeneration)
            return;
        showTypeaheadResults(reply, err.isError);
    };
    // Fewer than three digits, such as "12", go to the name search. Both searches get the text as
    // typed, punctuation included.
    if (digits.size() >= 3 && digits.size() == kept.size())
        AppointmentManager::instance()->searchContactsByMobile(text, q, done);
    else
        AppointmentManager::instance()->searchContactsByNameAndOrg(text, q, done);
}

// Fills the list from a reply. A failure, a reply that is not a list and an empty list all close
// it, so results of an earlier text never stay on display.
void Sheet::showTypeaheadResults(const QVariant &reply, bool failed)
{
    if (failed || reply.typeId() != QMetaType::QVariantList) {
        hideTypeahead();
        return;
    }
    const QVariantList list = reply.toList();
    // Rows of the list widget and entries here share their index, which is how a chosen row finds
    // its contact. Both must be refilled together.
    typeaheadResults = list.mid(0, 10);
    if (typeaheadResults.isEmpty()) {
        hideTypeahead();
        return;
    }
    typeaheadList->clear();
    const QColor accent = apptColor(ApptColorRole::Accent);
    for (int i = 0; i < typeaheadResults.size(); ++i) {
        auto *item = new QListWidgetItem(typeaheadList);
        item->setSizeHint(QSize(0, 20));
        // Every service value is escaped: the label below renders rich text.
        QString html = typeaheadDisplayName(i, true).toHtmlEscaped();
        // Stray "@" signs and spaces are cut from both ends, so that the "@" added below is never
        // doubled: "@ann " is shown as "@ann".
        QString handle = typeaheadResults.at(i).toMap().value(QStringLiteral("user_handle")).toString();
        while (handle.startsWith(QLatin1Char('@')) || handle.startsWith(QLatin1Char(' ')))
            handle.remove(0, 1);
        while (handle.endsWith(QLatin1Char('@')) || handle.endsWith(QLatin1Char(' ')))
            handle.chop(1);
        if (!handle.isEmpty()) {
            // Both values go into a single arg() call, which fills the markers in one pass, so a
            // "%1" inside a handle is not replaced.
            html += QStringLiteral("&nbsp;&nbsp;<span style=\"color:%1; font-weight:600; font-size:10px;\">@%2</span>")
                        .arg(accent.name(), handle.toHtmlEscaped());
            item->setToolTip(QStringLiteral("Keltrano user — will show on their own schedule once they accept"));
        }
        auto *label = new QLabel(typeaheadList);
        label->setTextFormat(Qt::RichText);
        label->setText(html);
        label->setFont(apptFont(11.5, 400));
        label->setContentsMargins(4, 0, 4, 0);
        label->setToolTip(item->toolTip());
        typeaheadList->setItemWidget(item, label);
    }
    // No row is current, so the first Down picks the first result.
    typeaheadList->setCurrentRow(-1);
    positionTypeahead();
    setRowHidden(typeaheadList, false);
    // positionTypeahead skips a hidden list, so one that was closed gets its geometry only now
    // that it is shown.
    positionTypeahead();
    typeaheadList->raise();
}

// Falls back from the person's name to the organization, then the email, then "Contact". The list
// shows the name with the phone, while the form fields receive it without. A row out of range
// gives an empty string.
QString Sheet::typeaheadDisplayName(int row, bool withPhone) const
{
    if (row < 0 || row >= typeaheadResults.size())
        return {};
    const QVariantMap r = typeaheadResults.at(row).toMap();
    // With one part missing the joining space is left over at an end, and trimming removes it.
    QString name = QStringLiteral("%1 %2")
                       .arg(r.value(QStringLiteral("firstname")).toString(), r.value(QStringLiteral("lastname")).toString())
                       .trimmed();
    if (name.isEmpty()) {
        const QString org = r.value(QStringLiteral("organization")).toString();
        const QString email = r.value(QStringLiteral("email")).toString();
        name = !org.isEmpty() ? org : !email.isEmpty() ? email : QStringLiteral("Contact");
    }
    const QString mobile = r.value(QStringLiteral("mobile_phone")).toString();
    if (withPhone && !mobile.isEmpty())
        return QStringLiteral("%1 · %2").arg(name, apptFormatPhoneNumber(mobile));
    return name;
}

void Sheet::positionTypeahead()
{
    if (!typeaheadTarget || !isShown(typeaheadList))
        return;
    // The field may sit inside a person row, so its position is converted to the form's
    // coordinates, in which the list is placed.
    const QPoint p = typeaheadTarget->mapTo(form, QPoint(0, 0));
    // Height for at most eight rows: three results give 21 * 3 + 4 = 67 pixels, ten give 172 and
    // the last two are reached by scrolling.
    typeaheadList->setGeometry(p.x(), p.y() + typeaheadTarget->height() + 2, qMax(220, typeaheadTarget->width()),
                               21 * int(qMin<qsizetype>(typeaheadResults.size(), 8)) + 4);
}

void Sheet::hideTypeahead()
{
    // A search still on its way is superseded too: its reply must not reopen the list.
    ++typeaheadGeneration;
    setRowHidden(typeaheadList, true);
    // Without results typeaheadFilter lets keys pass to the field again, and chooseTypeaheadResult
    // refuses any row.
    typeaheadResults.clear();
}

// Copies a result into the person whose name field started the search. Everything needed is read
// first, since hideTypeahead clears the results.
void Sheet::chooseTypeaheadResult(int row)
{
    if (row < 0 || row >= typeaheadResults.size())
        return;
    const QVariantMap r = typeaheadResults.at(row).toMap();
    const QString name = typeaheadDisplayName(row, false);
    const QString phone = r.value(QStringLiteral("mobile_phone")).toString();
    const QString uuid = r.value(QStringLiteral("uuid")).toString();
    const QString email = r.value(QStringLiteral("email")).toString();
    if (typeaheadTarget && typeaheadTarget == contactNameEdit) {
        contactNameEdit->setText(name);
        // A contact without a phone or email leaves what was typed in those fields.
        if (!phone.isEmpty())
            contactPhoneEdit->setText(apptFormatPhoneNumber(phone));
        if (!email.isEmpty())
            contactEmailEdit->setText(email);
        setLinkedContact(uuid, name);
        updateNameHighlight();
    } else if (ApptEditPersonRow *person = typeaheadTarget ? rowOfNameField(typeaheadTarget) : nullptr) {
        person->name->setText(name);
        if (!phone.isEmpty())
            person->phone->setText(apptFormatPhoneNumber(phone));
        if (!email.isEmpty())
            person->email->setText(email);
        // Taken over even when empty, so the link of a previously chosen contact does not stay
        // with the new name.
        person->uuid = uuid;
        peopleEdited = true;
    }
    dirty = true;
    hideTypeahead();
    // Setting text from code does not emit textEdited, so what depends on these fields is
    // refreshed here.
    refreshAfterPeopleEdit();
}

// Links the main contact, or removes the link when uuid is empty; the label and the unlink button
// are shown only while linked.
void Sheet::setLinkedContact(const QString &uuid, const QString &name)
{
    linkedContactUuid = uuid;
    setRowHidden(linkedLabel, uuid.isEmpty());
    setRowHidden(unlinkButton, uuid.isEmpty());
    if (!uuid.isEmpty())
        linkedLabel->setText(QStringLiteral("Linked: %1").arg(name));
    relayout();
}

// Handles the events of a name field while its results are open. True means the event is consumed;
// with false the field processes it as usual.
bool Sheet::typeaheadFilter(QLineEdit *field, QEvent *event)
{
    const bool open = field == typeaheadTarget && isShown(typeaheadList) && !typeaheadResults.isEmpty();
    if (event->type() == QEvent::FocusOut && field == typeaheadTarget) {
        // The row may be removed before the timer fires, and the guarded pointer is then null.
        QPointer<QLineEdit> target(field);
        QTimer *timer = new QTimer(q);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, q, [this, target, timer] {
            timer->deleteLater();
            // The focus has come back or moved into the list, so the results are still in use.
            if (!target || target->hasFocus() || typeaheadList->hasFocus())
                return;
            hideTypeahead();
        });
        timer->start(kTypeaheadFocusLossMs);
        return false;
    }
    if (!open)
        return false;
    // Accepting the override claims the key, so that it arrives as an ordinary key press below and
    // does not trigger a shortcut, for example one on Escape.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Up
            || key == Qt::Key_Down) {
            event->accept();
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    const int count = int(typeaheadResults.size());
    // It is -1 while nothing is picked: Down and Up then both go to row 0. At either end the
    // selection stays put and does not wrap.
    const int current = typeaheadList->currentRow();
    switch (key) {
    case Qt::Key_Down:
        typeaheadList->setCurrentRow(qMin(current + 1, count - 1));
        return true;
    case Qt::Key_Up:
        typeaheadList->setCurrentRow(qMax(current - 1, 0));
        return true;
    case Qt::Key_Escape:
        hideTypeahead();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter without a picked row keeps the typed name and just closes the list. The key is
        // consumed either way.
        if (current >= 0)
            chooseTypeaheadResult(current);
        else
            hideTypeahead();
        return true;
    default:
        return false;
    }
}
