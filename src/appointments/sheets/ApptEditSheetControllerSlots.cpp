// The edit sheet's pickers (schedule, type, date) and its "Time:" row: open slots from the
// service and the custom start time with the schedule's open-hours rules.
#include "AppointmentManager.h"
#include "ApptEditSheetController_p.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTPlainText.h"

#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QtDebug>

using Sheet = ApptEditSheetController::Private;

// ---- pickers ----

const ApptType *Sheet::typeById(long long id) const
{
    if (!q->boot)
        return nullptr;
    // The result points into the list held by boot, so use it at once and don't keep it across a
    // change of that list. Null means that no type matched.
    for (const ApptType &type : std::as_const(q->boot->appt_types))
        if (type.rid == id)
            return &type;
    return nullptr;
}

// Takes the first type that is active, has at least one schedule and, when a schedule is chosen,
// includes it. With resourceId 0 the last test is skipped. The result is 0 when nothing fits.
long long Sheet::defaultTypeId() const
{
    if (!q->boot)
        return 0;
    for (const ApptType &type : std::as_const(q->boot->appt_types))
        if (type.active && !type.resource_ids.isEmpty() && (resourceId == 0 || type.hasResource(resourceId)))
            return type.rid;
    return 0;
}

// Rebuilds the entries for the current schedule, then brings typeId in line with them: an id that
// is still listed is selected again, any other is reset to 0, the placeholder. Callers must
// therefore read typeId again afterwards.
void Sheet::fillTypeCombo()
{
    typeCombo->clear();
    typeCombo->addItem(QStringLiteral("-- Select type --"), QVariant::fromValue<long long>(0));
    if (!q->boot) {
        if (typeId != 0) {
            typeId = 0;
            typeCombo->setCurrentIndex(0);
        }
        return;
    }
    bool found = false;
    for (const ApptType &t : std::as_const(q->boot->appt_types)) {
        // The edited appointment's own type stays listed even if it is inactive or not offered on
        // this schedule. Otherwise opening an old appointment would reset its type to 0.
        const bool own = isEditing() && t.rid == q->appointment->appt_type_id;
        const bool offered = t.active && !t.resource_ids.isEmpty() && (resourceId == 0 || t.hasResource(resourceId));
        if (!own && !offered)
            continue;
        typeCombo->addItem(QStringLiteral("%1 (%2)").arg(t.name, apptFormatDuration(t.duration_minutes)),
                           QVariant::fromValue<long long>(t.rid));
        if (t.rid == typeId)
            found = true;
    }
    if (typeId != 0) {
        if (!found) {
            typeId = 0;
            typeCombo->setCurrentIndex(0);
        } else {
            typeCombo->setCurrentIndex(typeCombo->findData(QVariant::fromValue<long long>(typeId)));
        }
    }
}

void Sheet::fillResourceCombo()
{
    resourceCombo->clear();
    resourceCombo->addItem(isEditing() ? QStringLiteral("-- Appointment Resource --")
                                       : QStringLiteral("Any Appointment Resource"),
                           QVariant::fromValue<long long>(0));
    // Null while no type is chosen; the type filter below is then skipped and every visible
    // schedule is listed.
    const ApptType *t = typeById(typeId);
    if (q->boot) {
        for (const QSharedPointer<ApptResource> &r : std::as_const(q->boot->resources)) {
            if (!r || !r->active || !r->isListed() || r->name.startsWith(QLatin1String("__")))
                continue;
            // A type without any schedule ids does not narrow the list. A type with ids 3 and 5
            // leaves just those two schedules, if they pass the test above.
            if (t && !t->resource_ids.isEmpty() && !t->hasResource(r->rid))
                continue;
            resourceCombo->addItem(r->name, QVariant::fromValue<long long>(r->rid));
        }
    }
    if (resourceId == 0) {
        resourceCombo->setCurrentIndex(0);
        return;
    }
    const int index = resourceCombo->findData(QVariant::fromValue<long long>(resourceId));
    if (index >= 0) {
        resourceCombo->setCurrentIndex(index);
    } else {
        // The type no longer offers the chosen schedule: fall back to "any", as the type picker
        // does, so that the shown entry and the availability request agree.
        resourceId = 0;
        resourceCombo->setCurrentIndex(0);
    }
}

// fillTypeCombo has to run before loadSlots, because it may reset typeId to 0 when the new
// schedule doesn't offer the type. loadSlots then asks for a type instead of sending a request.
void Sheet::resourceActivated()
{
    setErrorText(QString());
    dirty = true;
    resourceId = resourceCombo->currentData().toLongLong();
    fillTypeCombo();
    loadSlots();
}

// Mirror image of resourceActivated: fillResourceCombo may set resourceId back to 0, so it comes
// before loadSlots, which sends that id.
void Sheet::typeActivated()
{
    setErrorText(QString());
    dirty = true;
    typeId = typeCombo->currentData().toLongLong();
    fillResourceCombo();
    loadSlots();
    updateReminderRow();
    updateRepeatRow();
    updateVideoSection();
    updateConsentRow();
    // loadSlots has already laid out the sheet through setStatusText, but before the rows above
    // were updated, so one more pass follows them.
    relayout();
}

void Sheet::dateChanged()
{
    setErrorText(QString());
    const QString picked = dateEdit->date().toString(Qt::ISODate);
    // Setting the editor to the date already held ends here, so it neither marks the sheet as
    // changed nor sends another request.
    if (picked == date)
        return;
    dirty = true;
    date = picked;
    loadSlots();
}

// ---- availability ----

QSharedPointer<ApptResource> Sheet::currentResource() const
{
    if (resourceId == 0 || !q->boot)
        return {};
    return q->boot->resourceById(resourceId);
}

// Tries the chosen schedule's zone, then the signed-in account's zone, and uses New York only when
// there is no boot data or no auth in it. With "any" schedule the account's zone applies.
QTimeZone Sheet::sheetTimeZone() const
{
    if (q->boot && resourceId != 0) {
        const QTimeZone zone = q->boot->timeZoneForResource(resourceId);
        if (zone.isValid())
            return zone;
    }
    if (q->boot && q->boot->auth)
        return q->boot->auth->timeZone();
    return QTimeZone(QByteArrayLiteral("America/New_York"));
}

// Example: 23:30 on the 1st in Los Angeles becomes 02:30 on the 2nd for a New York schedule, so
// the date can move as well as the time. It must not run twice, because prefillZone keeps its old
// value and a second call would shift the time again.
void Sheet::prefillInSheetZone()
{
    // The presenter's slot is in the grid's zone; the pickers, the slot list and the saved
    // start_date/start_time are in the schedule's. Convert once, here, at the sheet's edge.
    const QTimeZone from = q->prefillZone;
    const QTimeZone to = sheetTimeZone();
    if (!from.isValid() || !to.isValid() || from.id() == to.id() || prefillTime.isEmpty() || date.size() != 10)
        return;
    const QString utc = apptUtcIsoFromLocal(date, apptMinutesFromHHMM(prefillTime), from);
    QString localDate;
    int localMinute = 0;
    // The results go to local variables first, so that date and prefillTime change together or, if
    // a conversion fails, not at all.
    if (utc.isEmpty() || !apptLocalDateAndMinutes(utc, to, &localDate, &localMinute))
        return;
    date = localDate;
    prefillTime = apptHHMMFromMinutes(localMinute);
}

// Starts over for the current type, schedule and date: drops the chosen slot, closes the custom
// time and requests one day's slots. Every change of these three values has to end here, or the
// list would show times for the old choice.
void Sheet::loadSlots()
{
    selectedSlot.clear();
    if (!isEditing())
        resetSeriesPreview();
    // Runs after selectedSlot is cleared and before the request. If it restores a custom time, the
    // flags it sets keep fillSlotList from preselecting a slot on top of it.
    refreshOtherTime();
    qInfo() << "[ApptEditSheet] loadSlots: type=" << typeId << " date=" << date << " resource=" << resourceId
            << " edit=" << isEditing();
    if (typeId == 0) {
        qInfo() << "[ApptEditSheet] loadSlots: no type selected — waiting for a type pick";
        setStatusText(QStringLiteral("Select a type to see availability."));
        return;
    }
    setStatusText(QStringLiteral("Loading availability..."));
    // The reply compares its own copy with this counter. If the user picks two dates quickly, the
    // requests get 1 and 2, and reply 1 is dropped even when it arrives last.
    const int generation = ++slotsGeneration;
    // Left unset for "any" schedule, so that the 0 used inside the sheet is not sent as if it were
    // an id.
    std::optional<qint64> schedule;
    if (resourceId != 0)
        schedule = resourceId;
    std::optional<qint64> exclude;
    if (isEditing())
        exclude = q->appointment->rid;
    AppointmentManager::instance()->fetchAvailability(
        typeId, date, date, schedule, exclude, q, [this, generation](const QVariant &reply, const ApptError &err) {
            // A newer request, or a reply of a session that ended (sign-out, other account).
            if (generation != slotsGeneration || err.isSessionEnded())
                return;
            // The error text hides the slot list, so buttons from an earlier reply are not left on
            // view for the new date.
            if (err.isError) {
                qInfo() << "[ApptEditSheet] loadSlots FAILED: http=" << err.status
                        << " code=" << (err.code.isEmpty() ? QStringLiteral("-") : err.code) << " msg=" << err.message;
                setStatusText(QStringLiteral("Error: %1").arg(err.message));
                return;
            }
            // The reply may be a map with a "slots" list or the bare list. Anything else leaves
            // the list empty and ends in the "No open times" text.
            QVariantList list;
            if (reply.typeId() == QMetaType::QVariantMap)
                list = reply.toMap().value(QStringLiteral("slots")).toList();
            else if (reply.typeId() == QMetaType::QVariantList)
                list = reply.toList();
            qInfo() << "[ApptEditSheet] loadSlots: " << list.size() << " slots";
            availableSlots = list;
            if (!list.isEmpty()) {
                // Filled before the status is cleared, because clearing it runs the layout, and
                // slotListHeight must be up to date by then.
                fillSlotList();
                setStatusText(QString());
            } else {
                setStatusText(QStringLiteral("No open times on this date."));
            }
        });
}

// Keeps the status label and the slot list exclusive: a text shows the label and hides the list,
// an empty text does the reverse.
void Sheet::setStatusText(const QString &text)
{
    statusLabel->setText(text);
    setRowHidden(statusLabel, text.isEmpty());
    setRowHidden(slotScroll, !text.isEmpty());
    relayout();
}

void Sheet::fillSlotList()
{
    for (QAbstractButton *button : std::as_const(slotButtons))
        delete button;
    slotButtons.clear();

    // Room for one row of buttons, never less than 120. A sheet 600 wide with a 16 pixel scroll
    // bar gives 600 - 16 - 106 = 478.
    const int maxRowWidth = qMax(120, q->width() - q->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 106);
    const QString preferredText = prefillTime;
    // Set only if the presenter gave a time and neither a slot nor a usable custom time is chosen
    // yet. Without it no slot is preselected.
    std::optional<int> preferred;
    if (!preferredText.isEmpty() && selectedSlot.isEmpty() && !customTimeInHours && !overrideAllowed)
        preferred = apptMinutesFromHHMM(preferredText);

    int x = 0;
    int y = 2;
    int bestIndex = -1;
    int bestDistance = 0;
    for (int i = 0; i < availableSlots.size(); ++i) {
        const QVariantMap slot = availableSlots.at(i).toMap();
        const QString startLocal = slot.value(QStringLiteral("start_local")).toString();
        // start_local is expected as date and time with one space between them. Any other form is
        // labelled "?" and is left out of the preselection.
        const QStringList parts = startLocal.split(QLatin1Char(' '));
        const QString label =
            parts.size() == 2 ? apptFormatTimeOfDay(apptMinutesFromHHMM(parts.at(1))) : QStringLiteral("?");
        const QString text = resourceId != 0
                                 ? label
                                 : QStringLiteral("%1 · %2").arg(label, slot.value(QStringLiteral("resource_name")).toString());
        // A schedule name is text, not a shortcut marker: "R&D" stays "R&D".
        auto *button = new QPushButton(KTPlainText::menuText(text), slotContent);
        button->setFont(apptFont(11, 400));
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::TabFocus);
        // Measured on the plain text, not on the escaped button text, whose shortcut escapes would
        // count as extra width.
        const int w = int(apptTextWidth(text, button->font()));
        // Wraps when the next button would not fit. With 478 of room and texts 60 wide, buttons
        // start at 0, 90, 180, 270 and 360; the sixth would need 450 + 86 = 536 and moves down 26.
        // The x > 0 test keeps an overlong first button from leaving an empty row above it.
        if (x > 0 && maxRowWidth < x + w + 26) {
            y += 26;
            x = 0;
        }
        button->setGeometry(x, y, w + 22, 22);
        button->show();
        slotButtons.append(button);
        QObject::connect(button, &QPushButton::clicked, q, [this, button] { chooseSlot(button); });
        // The schedule is compared too, because with "any" schedule the same start time can be
        // listed for several of them.
        if (isEditing() && startLocal == q->appointment->start_local
            && slot.value(QStringLiteral("resource_id")).toLongLong() == q->appointment->resource_id) {
            button->setToolTip(QStringLiteral("Current time"));
            apptSetButtonColorRole(button, ApptColorRole::Accent);
        }
        // Looks for the slot nearest to the wanted time on the sheet's date. For 09:10, the slots
        // 09:00 and 09:20 are both 10 minutes away; the strict comparison keeps the one listed
        // first.
        if (preferred && selectedSlot.isEmpty() && parts.size() == 2 && parts.at(0) == date) {
            const int distance = qAbs(apptMinutesFromHHMM(parts.at(1)) - *preferred);
            if (bestIndex < 0 || distance < bestDistance) {
                bestIndex = i;
                bestDistance = distance;
            }
        }
        x += w + 30;
    }
    // Done without chooseSlot, so the preselection does not set dirty. setChecked doesn't emit
    // clicked, so chooseSlot isn't reached that way either.
    if (selectedSlot.isEmpty() && !customTimeInHours && !overrideAllowed && bestIndex >= 0) {
        slotButtons.at(bestIndex)->setChecked(true);
        selectedSlot = availableSlots.at(bestIndex).toMap();
    }
    slotListHeight = y + 26;
    slotContent->resize(maxRowWidth, y + 26);
}

// Makes a slot the sheet's start time and drops a custom time, as only one of the two may count.
void Sheet::chooseSlot(QAbstractButton *button)
{
    setErrorText(QString());
    dirty = true;
    customTimeMode = overrideAllowed = customTimeInHours = false;
    setRowHidden(customTimeCombo, true);
    setRowHidden(customTimeNote, true);
    relayout();
    // The buttons have no exclusive group, so the others are unchecked here. Clicking the checked
    // button would toggle it off; this loop checks it again.
    for (QAbstractButton *b : std::as_const(slotButtons))
        b->setChecked(b == button);
    // Button i belongs to slot i. An index outside availableSlots gives an empty selection instead
    // of a read past the end.
    const int index = int(slotButtons.indexOf(button));
    selectedSlot = index >= 0 && index < availableSlots.size() ? availableSlots.at(index).toMap() : QVariantMap();
}

// ---- custom time ----

void Sheet::closeCustomTime()
{
    // Leaves the layout to the caller: toggleOtherTime lays out itself, and loadSlots gets there
    // through setStatusText.
    customTimeMode = overrideAllowed = customTimeInHours = false;
    setRowHidden(customTimeCombo, true);
    setRowHidden(customTimeNote, true);
}

// Closes any custom time and offers the row only for a specific schedule, because open hours and
// override rights belong to one schedule.
void Sheet::refreshOtherTime()
{
    if (!form)
        return;
    const QSharedPointer<ApptResource> r = currentResource();
    closeCustomTime();
    setRowHidden(otherTimeRow, r.isNull());
    // outsideRestored makes this a single restore. Without it, each later change of date or type
    // would bring the presenter's outside time back over the user's choice.
    if (r && !outsideRestored && q->prefill.value(QStringLiteral("outside")).toBool()) {
        outsideRestored = true;
        const QString t = prefillTime;
        if (!t.isEmpty()) {
            // Rounds down to a five-minute step: 09:13 is 553, and 553 / 5 * 5 = 550, or 09:10. If
            // the box lacks that value, its current entry is used.
            const int m = apptMinutesFromHHMM(t) / 5 * 5;
            const int index = customTimeCombo->findData(m);
            if (index >= 0)
                customTimeCombo->setCurrentIndex(index);
            chooseCustomTime();
        }
    }
}

int Sheet::customTimeMinutes() const
{
    return customTimeCombo ? customTimeCombo->currentData().toInt() : 0;
}

// Tells whether the custom time may serve as the start time. An open custom row is not enough:
// chooseCustomTime must have set one of the two flags.
bool Sheet::customTimeCounts() const
{
    return (overrideAllowed || customTimeInHours) && !currentResource().isNull();
}

// Judges the time in the box and ends in one of three states: within hours, outside but allowed,
// or outside and refused. At most one of customTimeInHours and overrideAllowed is true afterwards.
void Sheet::chooseCustomTime()
{
    const QSharedPointer<ApptResource> r = currentResource();
    if (!r)
        return;
    selectedSlot.clear();
    dirty = true;
    customTimeMode = true;
    for (QAbstractButton *b : std::as_const(slotButtons))
        b->setChecked(false);
    setRowHidden(customTimeCombo, false);
    setRowHidden(customTimeNote, false);
    const int m = customTimeMinutes();
    const QString time = apptFormatTimeOfDay(m);
    const QString name = r->name.isEmpty() ? QStringLiteral("this schedule") : r->name;
    QString text;
    if (isWithinOpenHours(r, m)) {
        customTimeInHours = true;
        overrideAllowed = false;
        text = QStringLiteral("Custom time — %1 on %2.").arg(time, name);
    } else if (r->can_override_hours) {
        overrideAllowed = true;
        customTimeInHours = false;
        text = QStringLiteral("Outside %1’s hours — booking anyway at %2. %3")
                   .arg(name, time,
                        r->user_rid ? QStringLiteral("Only you can do this on your schedule.")
                                    : QStringLiteral("Only an admin can do this."));
    } else {
        // Refused: the row and its note stay visible to explain why, but with both flags off
        // customTimeCounts returns false.
        overrideAllowed = customTimeInHours = false;
        text = QStringLiteral("Outside %1’s hours — only %2 can book there.")
                   .arg(name, r->user_name.isEmpty() ? QStringLiteral("the schedule’s owner") : r->user_name);
    }
    const QString local = localTimeNote(m);
    if (!local.isEmpty())
        text += QStringLiteral(" (%1)").arg(local);
    customTimeNote->setText(text);
    if (!isEditing())
        resetSeriesPreview();
    relayout();
}

// Closing the row does not bring back the slot that was chosen before; chooseCustomTime has
// cleared it, so a slot must be picked again.
void Sheet::toggleOtherTime()
{
    setErrorText(QString());
    if (!customTimeMode) {
        chooseCustomTime();
        return;
    }
    closeCustomTime();
    relayout();
}

// The whole appointment must fit into one window. With windows 540-720 and 780-1020 and a 60
// minute type, 660 passes because it ends at 720, while 690 fails because it ends at 750.
bool Sheet::isWithinOpenHours(const QSharedPointer<ApptResource> &resource, int minute) const
{
    if (!q->windowsProvider)
        return true;
    // No value means that the hours are not known, and the time is accepted. An empty list is a
    // real answer, a day without open hours, and refuses every time.
    const std::optional<QVariantList> windows = q->windowsProvider(resource->rid, date);
    if (!windows)
        return true;
    const ApptType *type = typeById(typeId);
    const int duration = type && type->duration_minutes >= 1 ? type->duration_minutes : 30;
    for (const QVariant &w : *windows) {
        const QVariantMap window = w.toMap();
        if (window.value(QStringLiteral("startMin")).toInt() <= minute
            && window.value(QStringLiteral("endMin")).toInt() >= minute + duration)
            return true;
    }
    return false;
}

// Gives the user's own clock time for a minute in the schedule's zone, or an empty text when both
// zones agree or a conversion fails.
QString Sheet::localTimeNote(int minute) const
{
    const QTimeZone zone = sheetTimeZone();
    const QTimeZone own = QTimeZone::systemTimeZone();
    if (!zone.isValid() || date.size() <= 9)
        return {};
    // The zones are compared at this very instant, since two zones can agree in one part of the
    // year and differ in another.
    const QString utc = apptUtcIsoFromLocal(date, minute, zone);
    const QDateTime instant = apptParseDateTime(utc);
    QString localDate;
    int localMinute = 0;
    if (!instant.isValid() || !apptZonesDiffer(zone, own, instant)
        || !apptLocalDateAndMinutes(utc, own, &localDate, &localMinute))
        return {};
    QString text = apptFormatTimeOfDay(localMinute);
    // 22:00 in Los Angeles is 01:00 the next day in New York, so the day is added whenever it
    // differs from the sheet's date.
    if (localDate != date)
        text += QLatin1Char(' ') + apptFormatMonthDay(utc, own);
    return text + QStringLiteral(" your time");
}
