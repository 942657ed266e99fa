// The detail popover's people: who is listed, which recipient record belongs to whom, the status
// texts and marks, and setting a status by hand.
#include "ApptDetailPopoverController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTPlainText.h"

#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// Works out who the popover lists, links each person to a recipient record, draws the rows and
// lets the user change a status. Rows are drawn from the people list, and their click handlers
// keep only an index into it, so the list must keep its order once rows exist. The record found
// for a person drives the status text, the mark, the reminder tag and whether a status button
// appears. A chosen menu entry becomes a set of field changes, which is sent after the popover has
// closed.
QList<ApptDetailPopoverController::Person> ApptDetailPopoverController::collectPeople() const
{
    QList<Person> list;
    if (!appointment)
        return list;
    const Appointment &a = *appointment;
    Person contact;
    contact.name = a.contact_name.isEmpty() ? QStringLiteral("(no name)") : a.contact_name;
    contact.phone = a.contact_phone;
    contact.email = a.contact_email;
    // Only the main contact may fall back to the primary record. A participant with no matching
    // address or number gets no record, and so no status and no status button.
    contact.recipient = findRecipient(a.contact_name, a.contact_phone, a.contact_email, true);
    contact.isContact = true;
    list << contact;
    for (const ApptParticipant &p : a.participants) {
        Person person;
        person.name = p.contact_name;
        person.phone = p.contact_phone;
        person.email = p.contact_email;
        person.recipient = findRecipient(p.contact_name, p.contact_phone, p.contact_email, false);
        list << person;
    }
    // Schedules come last and exist only as recipient records, so each takes its record directly
    // instead of searching for it.
    for (const ApptRecipient &r : a.recipients) {
        if (!r.isResource())
            continue;
        Person schedule;
        schedule.name = r.contact_name;
        schedule.phone = r.contact_phone;
        schedule.email = r.contact_email;
        schedule.recipient = r;
        schedule.isResource = true;
        list << schedule;
    }
    return list;
}

// Looks for the address first and the number second, and returns the first match in list order.
// The address is compared without regard to case and the number in normalized form, so different
// spellings of one number can match. The name plays no part.
std::optional<ApptRecipient> ApptDetailPopoverController::findRecipient(const QString &name, const QString &phone,
                                                                         const QString &email,
                                                                         bool primaryFallback) const
{
    Q_UNUSED(name)
    if (!appointment)
        return std::nullopt;
    const QString e = email.trimmed().toLower();
    const QString p = apptNormalizePhone(phone);
    const QList<ApptRecipient> &recipients = appointment->recipients;
    // Without this check an empty address would match the first record that has no address; the
    // phone check below has the same purpose.
    if (!e.isEmpty()) {
        // Schedules are passed over, so a person who shares an address with one is not given its
        // record.
        for (const ApptRecipient &r : recipients)
            if (!r.isResource() && r.contact_email.toLower() == e)
                return r;
    }
    if (!p.isEmpty()) {
        for (const ApptRecipient &r : recipients)
            if (!r.isResource() && apptNormalizePhone(r.contact_phone) == p)
                return r;
    }
    if (primaryFallback) {
        for (const ApptRecipient &r : recipients)
            if (r.is_primary)
                return r;
    }
    return std::nullopt;
}

// The leading space belongs to the label, because statusText appends it straight after the date.
// Unlisted codes give no label.
QString ApptDetailPopoverController::viaLabel(const QString &via)
{
    if (via == QLatin1String("MEET_JOIN"))
        return QStringLiteral(" (joined)");
    if (via == QLatin1String("STAFF"))
        return QStringLiteral(" by staff");
    if (via == QLatin1String("EMAIL_REPLY"))
        return QStringLiteral(" by email");
    return {};
}

// The order of the tests decides which answer is shown. A confirmation or refusal comes before the
// answer to the invitation, so someone who accepted and later declined to confirm reads "Can’t
// make it". An answered invitation in turn hides a pending confirmation. The wording matters
// beyond display: addPersonRow picks the mark from the start of these texts and from "no reply",
// so change both together.
QString ApptDetailPopoverController::statusText(const std::optional<ApptRecipient> &recipient) const
{
    if (!recipient)
        return {};
    const ApptRecipient &r = *recipient;
    const QTimeZone zone = displayZone();
    const auto date = [&zone](const QString &t) { return apptFormatMonthDay(t, zone); };
    if (r.confirm_status == QLatin1String("CONFIRMED"))
        return QStringLiteral("Confirmed %1%2").arg(date(r.confirm_at), viaLabel(r.confirm_via));
    if (r.confirm_status == QLatin1String("DECLINED"))
        return QStringLiteral("Can\u2019t make it %1%2").arg(date(r.confirm_at), viaLabel(r.confirm_via));
    // Must come before the general accepted case, which would otherwise show a date and ignore
    // that the person made the booking.
    if (r.rsvp_status == QLatin1String("ACCEPTED") && r.rsvp_via == QLatin1String("SELF"))
        return QStringLiteral("Accepted (own booking)");
    if (r.rsvp_status == QLatin1String("ACCEPTED"))
        return QStringLiteral("Accepted %1%2").arg(date(r.rsvp_at), viaLabel(r.rsvp_via));
    if (r.rsvp_status == QLatin1String("DECLINED"))
        return QStringLiteral("Declined %1%2").arg(date(r.rsvp_at), viaLabel(r.rsvp_via));
    if (r.confirm_status == QLatin1String("PENDING"))
        return QStringLiteral("Asked to confirm \u2014 no reply");
    if (r.rsvp_status == QLatin1String("PENDING"))
        return QStringLiteral("Invited %1 \u2014 no reply").arg(date(r.invite_sent_at));
    return {};
}

// The index must be valid for people, as it is not checked here, and the popover's layout must
// already be a QVBoxLayout because the cast below is unchecked.
void ApptDetailPopoverController::addPersonRow(int index)
{
    const Person &p = people.at(index);
    const QString status = statusText(p.recipient);
    const QString reminder = reminderLine(p.recipient);
    QStringList tipParts;
    for (const QString &part : {status, reminder})
        if (!part.isEmpty())
            tipParts << part;
    // Reminder lines carry the service's own codes: the tool tip shows them literally.
    const QString tip = KTPlainText::toolTip(tipParts.join(QStringLiteral(" \u00B7 ")));

    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("personRow"));
    row->setFixedSize(332, 22);
    static_cast<QVBoxLayout *>(layout())->addWidget(row);

    // The mark.
    QString mark;
    // The default role stays for the open circle, which stands for a pending answer; with no
    // status the mark is empty but its space is kept, so the names line up.
    ApptColorRole markRole = ApptColorRole::TertiaryText;
    if (status.startsWith(QStringLiteral("Declined")) || status.startsWith(QStringLiteral("Can\u2019t"))) {
        mark = QStringLiteral("\u2717");
        markRole = ApptColorRole::Red;
    } else if (status.startsWith(QStringLiteral("Accepted")) || status.startsWith(QStringLiteral("Confirmed"))) {
        mark = QStringLiteral("\u2713");
        markRole = ApptColorRole::Green;
    } else if (status.contains(QStringLiteral("no reply"))) {
        mark = QStringLiteral("\u25CB");
    }
    auto *markLabel = new ApptLabel(mark, 13, 400, markRole, row);
    markLabel->setObjectName(QStringLiteral("mark"));
    markLabel->setAlignment(Qt::AlignCenter);
    markLabel->setGeometry(0, 2, 14, 17);
    if (!tip.isEmpty())
        markLabel->setToolTip(tip);

    // The name, with who the person is, the number and the address.
    QString nameText = p.name.isEmpty() ? QStringLiteral("(no name)") : p.name;
    if (p.isResource) {
        nameText += QStringLiteral(" (schedule)");
    } else if (p.recipient) {
        // A zero user id means the user is not known, so nobody is marked as "you". This test
        // comes before the staff test, so a signed-in staff member sees "(you)" on their own row.
        if (p.recipient->user_rid && myUserRid != 0 && *p.recipient->user_rid == myUserRid)
            nameText += QStringLiteral(" (you)");
        else if (p.recipient->isInternal())
            nameText += QStringLiteral(" (staff)");
    }
    if (!p.phone.isEmpty() && !p.isResource)
        nameText += QStringLiteral(" \u00B7 ") + apptFormatPhoneNumber(p.phone);
    if (!p.email.isEmpty() && !p.isResource)
        nameText += QStringLiteral(" \u00B7 ") + p.email;

    QString tag;
    // Only a missing reminder is worth space in the row. "Reminder: none — no phone" becomes "no
    // reminder — no phone", with two leading spaces to set it off from the name.
    if (reminder.startsWith(QStringLiteral("Reminder: none")) && !reminder.endsWith(QStringLiteral("staff")))
        tag = QStringLiteral("  ") + QString(reminder).replace(QStringLiteral("Reminder: none"),
                                                               QStringLiteral("no reminder"));

    // A record with id 0 cannot be updated through applyStatus, so it gets no button;
    // showStatusMenu repeats the check.
    const bool hasButton = p.recipient && p.recipient->rid != 0;
    // The row is 332 wide and the name starts at 18. Without a button 314 fills the rest; with
    // one, 284 ends at 302 and leaves a gap of 4 before the button at 306. The tag limits are half
    // of these widths.
    const int nameLimit = hasButton ? 284 : 314;
    const int tagLimit = hasButton ? 142 : 157;
    auto *nameLabel = new ApptLabel(nameText, 12, p.isContact ? 500 : 400,
                                    p.isContact ? ApptColorRole::PrimaryText : ApptColorRole::SecondaryText, row);
    nameLabel->setObjectName(QStringLiteral("name"));
    if (tag.isEmpty()) {
        nameLabel->setGeometry(18, 2, nameLimit, 17);
    } else {
        auto *tagLabel = new ApptLabel(tag, row);
        tagLabel->setObjectName(QStringLiteral("tag"));
        tagLabel->setFont(apptItalicFont(11));
        tagLabel->setColorRole(ApptColorRole::TertiaryText);
        // The tag's share is reserved first, up to half, and the name gets what remains. With a
        // button, a tag needing 200 is held to 142, so a long name also gets 142. If the name
        // needs only 80, the tag label widens to 204.
        const int tagWidth = std::min(paddedTextWidth(tag, tagLabel->font()), tagLimit);
        const int nameWidth = std::min(paddedTextWidth(nameText, nameLabel->font()), nameLimit - tagWidth);
        nameLabel->setGeometry(18, 2, nameWidth, 17);
        tagLabel->setGeometry(18 + nameWidth, 3, nameLimit - nameWidth, 17);
        if (!tip.isEmpty())
            tagLabel->setToolTip(tip);
    }
    // Only people with a number can be clicked, since the contact record is opened by number. The
    // status tip, when there is one, takes the place of the hint.
    if (!p.phone.isEmpty() && !p.isResource) {
        nameLabel->setToolTip(tip.isEmpty() ? QStringLiteral("Open the contact record") : tip);
        nameLabel->setCursor(Qt::PointingHandCursor);
        nameLabel->onClick = [this, index] { personClicked(index); };
    } else if (!tip.isEmpty()) {
        nameLabel->setToolTip(tip);
    }

    if (hasButton) {
        QPushButton *button = apptSmallButton(QStringLiteral("\u2026"), row);
        button->setObjectName(QStringLiteral("statusButton"));
        button->setToolTip(QStringLiteral("Set status by hand"));
        button->setFixedWidth(26);
        button->setGeometry(306, 0, 26, 21);
        connect(button, &QPushButton::clicked, this, [this, index, button] { showStatusMenu(index, button); });
    }
}

// The number, name and callback are copied before closeThen, so the action does not reach into the
// popover after it has closed. The number is passed on in normalized form, not as stored.
void ApptDetailPopoverController::personClicked(int index)
{
    if (index < 0 || index >= people.size())
        return;
    const QString phone = apptNormalizePhone(people.at(index).phone);
    const QString name = people.at(index).name;
    const auto callback = onContact;
    closeThen([callback, phone, name] {
        if (callback)
            callback(phone, name);
    });
}

// Each "Mark" entry sends only the field it sets and leaves the other answer as it is.
QList<std::pair<QString, QVariantMap>> ApptDetailPopoverController::statusMenuEntries(const ApptRecipient &recipient)
{
    const QString rsvp = QStringLiteral("rsvp_status");
    const QString confirm = QStringLiteral("confirm_status");
    return {
        {QStringLiteral("Mark accepted"), {{rsvp, QStringLiteral("ACCEPTED")}}},
        {QStringLiteral("Mark declined"), {{rsvp, QStringLiteral("DECLINED")}}},
        {QStringLiteral("Mark confirmed"), {{confirm, QStringLiteral("CONFIRMED")}}},
        {QStringLiteral("Mark can\u2019t make it"), {{confirm, QStringLiteral("DECLINED")}}},
        {QStringLiteral("Clear status"),
         {{rsvp, recipient.rsvp_status == QLatin1String("NONE") ? QStringLiteral("NONE") : QStringLiteral("PENDING")},
          {confirm, QStringLiteral("NONE")}}},
    };
}

void ApptDetailPopoverController::showStatusMenu(int index, QWidget *anchor)
{
    if (index < 0 || index >= people.size() || !anchor)
        return;
    // A copy, because the people list may be gone once the menu returns; the id and the entries
    // are taken from it before the menu opens.
    const std::optional<ApptRecipient> recipient = people.at(index).recipient;
    if (!recipient || recipient->rid == 0)
        return;
    const qint64 rid = recipient->rid;
    const auto entries = statusMenuEntries(*recipient);
    // The menu runs its own event loop: the popover may be gone when it returns.
    QPointer<ApptDetailPopoverController> self(this);
    // The menu is a child of the popover and is deleted along with it, so the pointer must be able
    // to turn null; deleting null below does nothing.
    QPointer<QMenu> menu = new QMenu(this);
    QHash<QAction *, QVariantMap> changesOf;
    for (const auto &[text, changes] : entries)
        changesOf.insert(menu->addAction(text), changes);
    QAction *chosen = menu->exec(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
    // The action serves only as a lookup key and is not dereferenced. Dismissing the menu gives
    // null, which leads to empty changes and no request.
    const QVariantMap changes = chosen ? changesOf.value(chosen) : QVariantMap();
    delete menu.data();
    if (self && !changes.isEmpty())
        applyStatus(rid, changes);
}

// Closes the popover before sending, so the outcome shows up elsewhere: an alert over the parent
// widget on failure, or a call to onBundle on success.
void ApptDetailPopoverController::applyStatus(qint64 recipientRid, const QVariantMap &changes)
{
    close();
    AppointmentManager::instance()->updateRecipient(
        recipientRid, changes, this, [this](const QVariant &, const ApptError &error) {
            if (error.isError) {
                if (!error.isSessionEnded())
                    apptShowAlert(parentWidget(), QStringLiteral("Could not update the status"), error.message,
                                  {QStringLiteral("OK")}, {});
                return;
            }
            const auto callback = onBundle;
            // The reply's value is not used, so the receiver gets a null bundle and must be able
            // to handle one.
            if (callback)
                callback(QSharedPointer<ApptRangeBundle>());
        });
}
