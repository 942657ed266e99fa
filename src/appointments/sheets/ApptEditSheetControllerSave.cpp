// The edit sheet's primary action: validation, the create and edit payloads, the two conflict
// codes, and the two-step booking of a repeating series.
#include "AppointmentManager.h"
#include "ApptEditSheetController_p.h"
#include "ApptHelpers.h"
#include "ApptLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>

using Sheet = ApptEditSheetController::Private;

namespace {
// Reads only the first ten characters, so a time after the date does no harm. Text that is not an
// ISO date is returned unchanged, and the C locale keeps month names in English.
QString formatOccurrenceDate(const QString &text)
{
    const QDate d = QDate::fromString(text.left(10), Qt::ISODate);
    return d.isValid() ? QLocale::c().toString(d, QStringLiteral("MMM d")) : text;
}
} // namespace

// Blank text becomes an explicit null, so the key stays in the payload and a cleared field differs
// from one that was not sent.
QVariant Sheet::trimmedOrNull(const QString &text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(t);
}

void Sheet::setErrorText(const QString &text)
{
    if (!errorLabel)
        return;
    errorLabel->setText(text);
    setRowHidden(errorLabel, text.isEmpty());
    // The layout comes before the scrolling, which needs the label's final position.
    relayout();
    if (!text.isEmpty())
        scrollArea->ensureWidgetVisible(errorLabel, 50, 50);
}

// Both buttons are locked while a request is running, so a second click cannot book twice. The
// reply handlers unlock them first, whether the request failed or not.
void Sheet::setBusy(bool busy)
{
    primaryButton->setEnabled(!busy);
    headerSaveButton->setEnabled(!busy);
}

void Sheet::save()
{
    // A message from the last attempt must not outlast a new one.
    setErrorText(QString());
    if (isEditing())
        saveEdit();
    else
        saveCreate();
}

// Rows without a name are left out, even if a phone or email was entered. The main contact is not
// part of this list.
QVariantList Sheet::participantsPayload() const
{
    QVariantList list;
    for (const ApptEditPersonRow *row : personRows) {
        const QString name = row->name->text().trimmed();
        if (name.isEmpty())
            continue;
        list.append(QVariantMap{{QStringLiteral("contact_uuid"), row->uuid.isEmpty() ? QVariant::fromValue(nullptr)
                                                                                     : QVariant(row->uuid)},
                                {QStringLiteral("contact_name"), name},
                                {QStringLiteral("contact_phone"), trimmedOrNull(row->phone->text())},
                                {QStringLiteral("contact_email"), trimmedOrNull(row->email->text())}});
    }
    return list;
}

// Fields shared by booking and editing. A hidden row adds no key at all, while a visible one sends
// its state even when unticked.
void Sheet::addCommonFields(QVariantMap &payload) const
{
    payload.insert(QStringLiteral("title"), trimmedOrNull(topicEdit->text()));
    if (isShown(reminderRow) && isShown(consentRow))
        payload.insert(QStringLiteral("sms_consent_staff"), consentCheck->isChecked());
    if (isShown(videoRow))
        payload.insert(QStringLiteral("video_enabled"), videoOn);
}

// Checks type, time and name in that order and stops at the first one missing, so one message is
// shown at a time and nothing is sent.
void Sheet::saveCreate()
{
    if (typeId == 0) {
        setErrorText(QStringLiteral("Select an appointment type"));
        return;
    }
    // A custom time that counts wins over a selected slot, here and in saveEdit.
    const bool custom = customTimeCounts();
    if (!custom && selectedSlot.isEmpty()) {
        setErrorText(QStringLiteral("Select a time slot"));
        return;
    }
    const QString name = contactNameEdit->text().trimmed();
    if (name.isEmpty()) {
        setErrorText(QStringLiteral("Enter a contact name"));
        return;
    }
    QVariantMap payload;
    payload.insert(QStringLiteral("appt_type_id"), typeId);
    if (custom) {
        payload.insert(QStringLiteral("resource_id"), resourceId);
        payload.insert(QStringLiteral("start_date"), date);
        payload.insert(QStringLiteral("start_time"), apptHHMMFromMinutes(customTimeMinutes()));
        // This flag and the next are sent only when true.
        if (overrideAllowed)
            payload.insert(QStringLiteral("override"), true);
        if (customTimeInHours)
            payload.insert(QStringLiteral("custom_time"), true);
    } else {
        // The slot names its own resource, which is used instead of the sheet's resourceId.
        payload.insert(QStringLiteral("resource_id"), selectedSlot.value(QStringLiteral("resource_id")));
        payload.insert(QStringLiteral("start_at"), selectedSlot.value(QStringLiteral("start_at")));
    }
    payload.insert(QStringLiteral("contact_uuid"),
                   linkedContactUuid.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(linkedContactUuid));
    payload.insert(QStringLiteral("contact_name"), name);
    payload.insert(QStringLiteral("contact_phone"), trimmedOrNull(contactPhoneEdit->text()));
    payload.insert(QStringLiteral("contact_email"), trimmedOrNull(contactEmailEdit->text()));
    payload.insert(QStringLiteral("notes"), trimmedOrNull(notesEdit->toPlainText()));
    if (isShown(reminderRow))
        payload.insert(QStringLiteral("reminder_enabled"), reminderCheck->isChecked());
    // An empty list is left out for a new appointment; saveEdit does send one, as removing the
    // last person is a change.
    const QVariantList people = participantsPayload();
    if (!people.isEmpty())
        payload.insert(QStringLiteral("participants"), people);
    addCommonFields(payload);

    // A series takes two presses. The first sends the payload with "preview" and books nothing
    // here; once seriesPreviewed is set, the second builds the payload again without that key and
    // goes on to the booking.
    if (isRepeating()) {
        payload.insert(QStringLiteral("repeat"),
                       QVariantMap{{QStringLiteral("freq"), repeatCombo->currentData().toString()},
                                   {QStringLiteral("until"), untilEdit->date().toString(Qt::ISODate)}});
        if (!seriesPreviewed) {
            payload.insert(QStringLiteral("preview"), true);
            runSeriesPreview(payload);
            return;
        }
    }
    setBusy(true);
    AppointmentManager::instance()->createAppointment(
        payload, q->rangeFrom, q->rangeTo, q,
        [this](const QVariant &, const QSharedPointer<ApptRangeBundle> &bundle, const ApptError &err) {
            finishMutation(bundle, err, QStringLiteral("SLOT_UNAVAILABLE"),
                           QStringLiteral("That time was just taken — pick another slot."));
        });
}

// Sends the contact, notes and status whether changed or not, but people and time only under the
// conditions below.
void Sheet::saveEdit()
{
    const Appointment &a = *q->appointment;
    QVariantMap patch;
    patch.insert(QStringLiteral("contact_uuid"),
                 linkedContactUuid.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(linkedContactUuid));
    patch.insert(QStringLiteral("contact_name"), trimmedOrNull(contactNameEdit->text()));
    patch.insert(QStringLiteral("contact_phone"), trimmedOrNull(contactPhoneEdit->text()));
    patch.insert(QStringLiteral("contact_email"), trimmedOrNull(contactEmailEdit->text()));
    patch.insert(QStringLiteral("notes"), trimmedOrNull(notesEdit->toPlainText()));
    const QString status = statusCombo->currentData().toString();
    patch.insert(QStringLiteral("status"), status.isEmpty() ? QStringLiteral("BOOKED") : status);
    if (isShown(reminderRow))
        patch.insert(QStringLiteral("reminder_enabled"), reminderCheck->isChecked());
    // Without this key the patch says nothing about the people. After an edit the whole list goes
    // out, not just the changed rows.
    if (peopleEdited)
        patch.insert(QStringLiteral("participants"), participantsPayload());
    addCommonFields(patch);

    // With no type selected the appointment keeps its own.
    const long long type = typeId != 0 ? typeId : a.appt_type_id;
    // The date part of start_local, or localDate when start_local is too short to hold a date.
    const QString ownDate = a.start_local.size() >= 10 ? a.start_local.left(10) : a.localDate;
    // Three cases: a custom time, a newly picked slot, or neither. In the last one the patch has
    // no time keys, so only the other fields are updated.
    if (customTimeCounts()) {
        patch.insert(QStringLiteral("start_date"), date);
        patch.insert(QStringLiteral("start_time"), apptHHMMFromMinutes(customTimeMinutes()));
        if (overrideAllowed)
            patch.insert(QStringLiteral("override"), true);
        patch.insert(QStringLiteral("resource_id"), resourceId);
        patch.insert(QStringLiteral("appt_type_id"), type);
    } else if (!selectedSlot.isEmpty()) {
        patch.insert(QStringLiteral("start_at"), selectedSlot.value(QStringLiteral("start_at")));
        patch.insert(QStringLiteral("resource_id"), selectedSlot.value(QStringLiteral("resource_id")));
        // The date was changed but no time picked on it. Saving now would silently ignore the new
        // date, so it is refused before the buttons are locked.
        patch.insert(QStringLiteral("appt_type_id"), type);
    } else if (ownDate != date) {
        setErrorText(
            QStringLiteral("Select a time on the new date (or set the date back to keep the current time)."));
        return;
    }
    setBusy(true);
    AppointmentManager::instance()->updateAppointment(
        a.rid, patch, q->rangeFrom, q->rangeTo, q,
        [this](const QVariant &, const QSharedPointer<ApptRangeBundle> &bundle, const ApptError &err) {
            finishMutation(bundle, err, QStringLiteral("AT_CAPACITY"),
                           QStringLiteral("That time is fully booked for this appointment's length — pick another slot."));
        });
}

// Common end of booking and editing, which differ only in the conflict code they expect and its
// wording. Other errors show the message they came with.
void Sheet::finishMutation(const QSharedPointer<ApptRangeBundle> &bundle, const ApptError &err,
                           const QString &conflictCode, const QString &conflictText)
{
    setBusy(false);
    if (err.isError) {
        if (err.code == conflictCode) {
            setErrorText(conflictText);
            // The slots on display are out of date after a conflict, so they are fetched again;
            // the rest of the form keeps its contents.
            loadSlots();
        } else {
            setErrorText(err.message);
        }
        return;
    }
    // The presenter's handler may delete the sheet: call a copy.
    const auto finished = q->onFinished;
    if (finished)
        finished(true, bundle);
}

// ---- repeat and series preview ----

bool Sheet::isRepeating() const
{
    // A choice left in a hidden row does not count, and the entry with empty data stands for no
    // repetition.
    return repeatCombo && isShown(repeatRow) && !repeatCombo->currentData().toString().isEmpty();
}

// The label tells what the next press will do, so this must run after each change to the repeat
// choice or the preview state. With five open dates a previewed series reads "Book 5 appts".
void Sheet::updatePrimaryButton()
{
    QString text;
    if (isEditing())
        text = QStringLiteral("Save");
    else if (!isRepeating())
        text = QStringLiteral("Book Appointment");
    else if (seriesPreviewed)
        text = QStringLiteral("Book %1 appts").arg(seriesOkCount);
    else
        text = QStringLiteral("Preview Series");
    primaryButton->setText(text);
    headerSaveButton->setText(text);
    relayout();
}

void Sheet::updateRepeatRow()
{
    const ApptType *t = typeById(typeId);
    // Only a new appointment whose type allows it can repeat; with no type selected the row is
    // hidden too.
    setRowHidden(repeatRow, isEditing() || !t || !t->allow_recurring);
    // A hidden row books a single appointment: the button says so.
    if (primaryButton)
        updatePrimaryButton();
}

// Takes a series back to its first step, so the next press previews again before anything is
// booked.
void Sheet::resetSeriesPreview()
{
    seriesPreviewed = false;
    setRowHidden(seriesLabel, true);
    updatePrimaryButton();
}

// Uses the same call as the booking, and only the "preview" key tells them apart. The range is
// empty and the returned bundle ignored, as the presenter has nothing to redraw yet.
void Sheet::runSeriesPreview(const QVariantMap &payload)
{
    setBusy(true);
    AppointmentManager::instance()->createAppointment(
        payload, QString(), QString(), q,
        [this](const QVariant &reply, const QSharedPointer<ApptRangeBundle> &, const ApptError &err) {
            seriesPreviewFinished(reply, err);
        });
}

void Sheet::seriesPreviewFinished(const QVariant &reply, const ApptError &err)
{
    setBusy(false);
    if (err.isError) {
        setErrorText(err.message);
        return;
    }
    // A reply that is not a map gives an empty one, so the count is 0 and the case ends in the
    // message at the bottom.
    const QVariantMap map = reply.toMap();
    const int okCount = map.value(QStringLiteral("ok_count")).toInt();
    const QVariantList occurrences = map.value(QStringLiteral("occurrences")).toList();
    QStringList full;
    // Collects the dates that are not "ok" for the message. An occurrence without a date cannot be
    // listed but still counts in the total.
    for (const QVariant &o : occurrences) {
        const QVariantMap occurrence = o.toMap();
        const QString d = occurrence.value(QStringLiteral("date")).toString();
        if (occurrence.value(QStringLiteral("status")).toString() != QLatin1String("ok") && !d.isEmpty())
            full << formatOccurrenceDate(d);
    }
    // With three open dates out of four the label reads "3 of 4 dates are open", followed by the
    // one without room. The state is set before updatePrimaryButton, which takes its text from it.
    if (okCount > 0) {
        seriesPreviewed = true;
        seriesOkCount = okCount;
        seriesLabel->setText(QStringLiteral("%1 of %2 dates are open%3")
                                 .arg(okCount)
                                 .arg(occurrences.size())
                                 .arg(full.isEmpty() ? QString()
                                                     : QStringLiteral(" — no room: %1").arg(full.join(QStringLiteral(", ")))));
        setRowHidden(seriesLabel, false);
        updatePrimaryButton();
        return;
    }
    // With no open date the sheet stays at the preview step, so the button never offers to book 0
    // appointments.
    resetSeriesPreview();
    setErrorText(QStringLiteral("No date in that series has an open slot."));
}
