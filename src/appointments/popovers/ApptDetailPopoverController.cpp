/*
 * Shows one appointment in a popover, from its type and times down to the buttons that act on it.
 * popup() collects the people and builds the content once, and rows whose data is missing are
 * mostly left out, so the height follows the appointment. Stamps such as invitations and reminders
 * are shown in displayZone(), while the main time line uses the appointment's own zone and
 * yourTimeText() adds the system's. Buttons that lead elsewhere go through closeThen(), which
 * closes the popover before the owner's callback runs; copying text leaves it open.
 */
#include "ApptDetailPopoverController.h"

#include "ApptBlockView.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "DotWidget.h"
#include "KTAppearance.h"
#include "KTDesktop.h"
#include "KTJson.h"
#include "KTZoneTime.h"

#include <QCursor>
#include <QDate>
#include <QFontMetrics>
#include <QHash>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// 360 is the content width of 332 plus the left and right margins of 14.
constexpr int kWidth = 360;
constexpr int kContentWidth = 332;

QWidget *fixedRow(QWidget *parent, int height)
{
    auto *row = new QWidget(parent);
    row->setFixedSize(kContentWidth, height);
    return row;
}

// The role is the numeric value of an ApptColorRole, so reordering that enum would change the
// colours of the labels made here.
ApptLabel *label(const QString &text, double size, int weight, int role, QWidget *parent)
{
    return new ApptLabel(text, size, weight, ApptColorRole(role), parent);
}

// A wrapped label, left and top aligned.
ApptLabel *wrappedLabel(const QString &text, double size, int weight, int role, QWidget *parent)
{
    auto *l = label(text, size, weight, role, parent);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}
} // namespace

ApptDetailPopoverController::ApptDetailPopoverController(QWidget *parent)
    : QFrame(parent)
{
    apptSetUpPopoverFrame(this, kWidth);
}

void ApptDetailPopoverController::popup(QWidget *anchor, const QRect &rect)
{
    // Without an appointment the frame is shown empty and contentBuilt stays false, so a later
    // popup can still build. Once built, a changed appointment no longer alters the rows.
    if (!contentBuilt && appointment) {
        contentBuilt = true;
        // The people must be collected first, because the content adds one row for each entry of
        // this list.
        people = collectPeople();
        buildContentView();
    }
    apptShowPopover(this, anchor, rect);
}

// ---- helpers of the content ----------------------------------------------------------------------

QTimeZone ApptDetailPopoverController::displayZone() const
{
    // The user's zone wins; an empty or unknown id falls back to the zone of the system.
    if (!userTimeZone.isEmpty()) {
        const QTimeZone zone = KTZoneTime::zoneForId(userTimeZone);
        if (zone.isValid())
            return zone;
    }
    return QTimeZone::systemTimeZone();
}

int ApptDetailPopoverController::paddedTextWidth(const QString &text, const QFont &font)
{
    // The 4 extra pixels keep a label from being exactly as narrow as its text.
    return QFontMetrics(font).horizontalAdvance(text) + 4;
}

namespace {
QString formatWith(const QString &text, const QString &format)
{
    // Text that is too short or holds no valid date comes back unchanged. A longer stamp is cut to
    // its first 10 characters, so its time and offset play no part and the date is not shifted
    // between zones.
    if (text.size() < 10)
        return text;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? QLocale::c().toString(date, format) : text;
}
} // namespace

QString ApptDetailPopoverController::formatDate(const QString &text)
{
    return formatWith(text, QStringLiteral("dddd, MMMM d, yyyy"));
}

QString ApptDetailPopoverController::formatShortDate(const QString &text)
{
    return formatWith(text, QStringLiteral("MMM d"));
}

QString ApptDetailPopoverController::repeatLabel(const QString &freq)
{
    if (freq == QLatin1String("WEEKLY"))
        return QStringLiteral("weekly");
    if (freq == QLatin1String("BIWEEKLY"))
        return QStringLiteral("every 2 weeks");
    if (freq == QLatin1String("MONTHLY"))
        return QStringLiteral("monthly");
    // Other values are shown in lower case, so "DAILY" becomes "daily".
    return freq.toLower();
}

QString ApptDetailPopoverController::yourTimeText() const
{
    if (!appointment)
        return {};
    // The appointment's own zone, else (none, or one the system does not know) the user's.
    const QTimeZone zone = KTZoneTime::zoneForId(appointment->timezone, KTZoneTime::zoneForId(userTimeZone));
    // The comparison is with the zone of the system, not with userTimeZone, which serves above
    // only as a fallback for the appointment's zone.
    const QTimeZone system = QTimeZone::systemTimeZone();
    if (!zone.isValid() || appointment->start_at.isEmpty())
        return {};
    const QDateTime start = apptParseDateTime(appointment->start_at);
    // The zones are compared at the start of this appointment, since the offset between two zones
    // can change over the year.
    if (!start.isValid() || !apptZonesDiffer(zone, system, start))
        return {};
    QString date;
    int minutes = 0;
    // The start is converted to the system's zone as a date plus minutes after midnight: 14:00 in
    // New York is 660 minutes, or 11:00, in Los Angeles.
    if (!apptLocalDateAndMinutes(appointment->start_at, system, &date, &minutes))
        return {};
    QString text = apptFormatTimeOfDay(minutes);
    int end = 0;
    // An end that cannot be converted is left out, and the start is still shown.
    if (apptLocalDateAndMinutes(appointment->end_at, system, nullptr, &end))
        text += QStringLiteral(" \u2013 ") + apptFormatTimeOfDay(end);
    // The day is named only when it differs from the appointment's own: 01:00 in New York is 22:00
    // of the day before in Los Angeles.
    if (date != appointment->localDate)
        text += QLatin1Char(' ') + apptFormatMonthDay(appointment->start_at, system);
    return text + QStringLiteral(" your time");
}

void ApptDetailPopoverController::copyText(const QString &text)
{
    // The popover stays open here, so several values can be copied one after another.
    KTDesktop::copyToClipboard(text);
    if (onToast)
        onToast(QStringLiteral("Copied: %1").arg(text));
}

void ApptDetailPopoverController::closeThen(const std::function<void()> &action)
{
    // The action holds copies: nothing of the popover is used after it, which may delete it.
    const std::function<void()> copy = action;
    // Closing comes first, so the action can open another window without this popover in front.
    // Callers copy the member callback into the action beforehand, because reading the member
    // inside it could touch a deleted popover.
    close();
    if (copy)
        copy();
}

// ---- the content ----------------------------------------------------------------------------------

void ApptDetailPopoverController::buildContentView()
{
    // Adds the rows from top to bottom in display order. The layout dictates the size of the
    // popover, so each row has a fixed size and a row left out takes no space.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(4);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    const Appointment &a = *appointment;
    // The handlers capture this shared pointer, which keeps the appointment alive after the
    // popover is gone. The reference above is for use during building and must not be captured by
    // a handler.
    const QSharedPointer<Appointment> appt = appointment;

    // 1. Header: dot, type, then the status or booking-source pill.
    static const QHash<QString, QString> bookingSourceLabels{
        {QStringLiteral("WEB"), QStringLiteral("Booked online")},
        {QStringLiteral("AI"), QStringLiteral("Booked by phone (AI)")},
        {QStringLiteral("CHAT"), QStringLiteral("Booked in chat")},
        {QStringLiteral("API"), QStringLiteral("Booked via API")},
    };
    QWidget *header = fixedRow(this, 18);
    const QColor typeColor = ApptBlockView::colorFromHex(a.appt_type_color);
    auto *dot = new DotWidget(typeColor.isValid() ? typeColor : apptColor(ApptColorRole::Accent), header);
    dot->setGeometry(0, 4, 9, 9);
    // A colour from the appointment type stays the same in any appearance; the accent fallback has
    // to be fetched again when the appearance changes.
    if (!typeColor.isValid()) {
        connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, dot, [dot] {
            dot->color = apptColor(ApptColorRole::Accent);
            dot->update();
        });
    }
    const QString typeName = a.appt_type_name.isEmpty() ? QStringLiteral("Appointment") : a.appt_type_name;
    auto *typeLabel = label(typeName, 12, 500, 1, header);
    // The cap leaves room for a pill: at the full 182 the next free x is 15 + 182 + 8 = 205, with
    // 127 of the 332 pixels left.
    const int typeWidth = std::min(paddedTextWidth(typeName, typeLabel->font()), 182);
    typeLabel->setGeometry(15, 1, typeWidth, 17);
    int x = 15 + typeWidth + 8;
    // This pill is for a status other than BOOKED and the next one for BOOKED alone, so at most
    // one of them appears.
    if (!a.status.isEmpty() && a.status != QLatin1String("BOOKED")) {
        auto *pill = label(a.status, 10, 600, a.status == QLatin1String("NOSHOW") ? 7 : 1, header);
        pill->setObjectName(QStringLiteral("statusPill"));
        const int w = paddedTextWidth(a.status, pill->font());
        pill->setGeometry(x, 2, w, 15);
        x += w + 8;
    }
    if (a.status == QLatin1String("BOOKED") && !bookingSourceLabels.value(a.created_via).isEmpty()) {
        const QString text = bookingSourceLabels.value(a.created_via);
        auto *pill = label(text, 10, 600, 8, header);
        pill->setObjectName(QStringLiteral("bookingPill"));
        // The width is cut to the space left in the row, and max keeps it from turning negative.
        const int w = std::max(0, std::min(paddedTextWidth(text, pill->font()), kContentWidth - x));
        pill->setGeometry(x, 2, w, 15);
        pill->setToolTip(QStringLiteral("Booked %1%2").arg(
            a.created_at.isEmpty() ? QString() : apptFormatMonthDayTime(a.created_at, displayZone()),
            a.created_via == QLatin1String("WEB") ? QStringLiteral(" by the guest on the booking page") : QString()));
    }
    layout->addWidget(header);

    // 2.–5. Title, date, time, your time.
    const QString title = (a.hasVideoRoom() ? QStringLiteral("\u25B6 ") : QString()) + a.displayTitle();
    auto *titleLabel = label(title, 20, 300, 0, this);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setFixedSize(kContentWidth, 26);
    layout->addWidget(titleLabel);
    auto *dateLabel = label(formatDate(a.localDate), 12, 400, 0, this);
    dateLabel->setObjectName(QStringLiteral("date"));
    dateLabel->setFixedSize(kContentWidth, 17);
    layout->addWidget(dateLabel);
    // This is the same choice of zone as in yourTimeText(), so the two lines agree on which zone
    // is the appointment's own.
    const QTimeZone zone = KTZoneTime::zoneForId(a.timezone, KTZoneTime::zoneForId(userTimeZone));
    // The name is asked for at the start time, since a zone can be named differently in summer and
    // winter.
    const QString zoneName = apptZoneDisplayName(zone, apptParseDateTime(a.start_at));
    // The values go into one arg() call, which replaces them in a single pass, so a "%1" inside a
    // resource name stays as it is. The minutes come ready from the appointment and are not
    // converted here.
    const QString timeText = QStringLiteral("%1 \u2013 %2%3%4")
                                 .arg(apptFormatTimeOfDay(a.startMinute), apptFormatTimeOfDay(a.endMinute),
                                      zoneName.isEmpty() ? QString() : QLatin1Char(' ') + zoneName,
                                      a.resource_name.isEmpty() ? QString()
                                                                : QStringLiteral(" \u00B7 ") + a.resource_name);
    auto *timeLabel = label(timeText, 12, 400, 0, this);
    timeLabel->setObjectName(QStringLiteral("time"));
    timeLabel->setFixedSize(kContentWidth, 17);
    layout->addWidget(timeLabel);
    const QString yours = yourTimeText();
    // The line is empty when both zones agree or a time is unusable, and then no label is added.
    if (!yours.isEmpty()) {
        auto *yourLabel = label(yours, 11, 400, 1, this);
        yourLabel->setObjectName(QStringLiteral("yourTime"));
        yourLabel->setFixedSize(kContentWidth, 15);
        layout->addWidget(yourLabel);
    }

    // 6. People.
    for (int i = 0; i < people.size(); ++i)
        addPersonRow(i);

    // 7. Video meeting.
    if (a.hasVideoRoom()) {
        QWidget *row = fixedRow(this, 42);
        row->setObjectName(QStringLiteral("meetingRow"));
        // The display form is preferred for reading and copying, while joining below prefers the
        // raw room code. Each falls back to the other when empty.
        const QString shownCode = a.video_code_display.isEmpty() ? a.video_room_code : a.video_code_display;
        label(QStringLiteral("\u25B6 Video meeting \u00B7 %1%2")
                  .arg(shownCode, a.video_policy == QLatin1String("open")
                                      ? QStringLiteral(" \u00B7 anyone with the code can join")
                                      : QString()),
              12, 500, 0, row)
            ->setGeometry(0, 1, kContentWidth, 17);
        QPushButton *join = apptSmallButton(QStringLiteral("Join"), row);
        join->move(0, 21);
        // The room's state changes only the tooltip; the button stays clickable before the room
        // opens.
        join->setToolTip(a.video_state == QLatin1String("open")
                             ? QStringLiteral("Join the meeting")
                             : QStringLiteral("The room opens 15 minutes before the start"));
        const QString code = a.video_room_code.isEmpty() ? a.video_code_display : a.video_room_code;
        // The popover closes in any case, but the callback runs only with a code to hand over.
        connect(join, &QPushButton::clicked, this, [this, code] {
            const auto callback = onJoin;
            closeThen([callback, code] {
                if (callback && !code.isEmpty())
                    callback(code);
            });
        });
        QPushButton *copyCode = apptSmallButton(QStringLiteral("Copy code"), row);
        copyCode->move(join->width() + 4, 21);
        connect(copyCode, &QPushButton::clicked, this, [this, shownCode] { copyText(shownCode); });
        if (!a.video_link.isEmpty()) {
            QPushButton *copyLink = apptSmallButton(QStringLiteral("Copy link"), row);
            copyLink->move(copyCode->x() + copyCode->width() + 4, 21);
            const QString link = a.video_link;
            connect(copyLink, &QPushButton::clicked, this, [this, link] { copyText(link); });
        }
        layout->addWidget(row);
    }

    // 8. Import source.
    if (!a.imported_from.isEmpty()) {
        QWidget *row = fixedRow(this, 34);
        row->setObjectName(QStringLiteral("importRow"));
        auto *text = wrappedLabel(QStringLiteral("Imported from %1 \u00B7 %2 \u2014 changes there sync here")
                                      .arg(a.imported_from, apptCalendarProviderName(a.imported_provider)),
                                  11, 400, 1, row);
        // With an Open button the text is narrowed to 272, which leaves 60 pixels for the button
        // at the right edge.
        text->setGeometry(0, 0, a.imported_web_url.isEmpty() ? kContentWidth : 272, 34);
        if (!a.imported_web_url.isEmpty()) {
            QPushButton *open = apptSmallButton(QStringLiteral("Open"), row);
            open->move(kContentWidth - open->width(), 5);
            const QString address = a.imported_web_url;
            connect(open, &QPushButton::clicked, this, [this, address] {
                closeThen([address] { apptOpenWebAddress(address, QStringLiteral("[ApptDetailPopover]")); });
            });
        }
        layout->addWidget(row);
    }

    // 9. Invitations (only recipients with an e-mail address count).
    const bool booked = a.status == QLatin1String("BOOKED");
    QList<ApptRecipient> mailed;
    for (const ApptRecipient &r : a.recipients)
        if (!r.contact_email.isEmpty())
            mailed << r;
    if (booked && !mailed.isEmpty()) {
        QString latest;
        int accepted = 0, declined = 0, noReply = 0;
        for (const ApptRecipient &r : mailed) {
            // The latest stamp is found by comparing text, which relies on the stamps sharing one
            // format that sorts by time.
            if (!r.invite_sent_at.isEmpty() && r.invite_sent_at > latest)
                latest = r.invite_sent_at;
            // Each comparison adds 0 or 1. Recipients with ACCEPTED, PENDING and an empty status
            // give 1 accepted and 1 no reply; a status outside these three is counted nowhere.
            accepted += r.rsvp_status == QLatin1String("ACCEPTED");
            declined += r.rsvp_status == QLatin1String("DECLINED");
            noReply += r.rsvp_status == QLatin1String("PENDING");
        }
        // One sent invitation is enough to count as invited. The strip then gains a text line: it
        // is 40 high with the buttons at 18, instead of 24 with the buttons at 2.
        const bool invited = !latest.isEmpty();
        QWidget *strip = fixedRow(this, invited ? 40 : 24);
        strip->setObjectName(QStringLiteral("invitationStrip"));
        const int y = invited ? 18 : 2;
        if (invited) {
            // Counts of zero are left out, so a fresh invitation shows just its date.
            QString text = QStringLiteral("Invited %1").arg(apptFormatMonthDay(latest, displayZone()));
            if (accepted > 0)
                text += QStringLiteral(" \u00B7 %1 accepted").arg(accepted);
            if (declined > 0)
                text += QStringLiteral(" \u00B7 %1 declined").arg(declined);
            if (noReply > 0)
                text += QStringLiteral(" \u00B7 %1 no reply").arg(noReply);
            label(text, 10.5, 400, 1, strip)->setGeometry(0, 2, kContentWidth, 14);
        }
        QPushButton *invite =
            apptSmallButton(invited ? QStringLiteral("Resend invitation") : QStringLiteral("Send invitation"), strip);
        invite->move(0, y);
        connect(invite, &QPushButton::clicked, this, [this, invite] { sendInvite(invite); });
        QPushButton *calendar = apptSmallButton(QStringLiteral("Add to calendar"), strip);
        calendar->move(invite->width() + 6, y);
        connect(calendar, &QPushButton::clicked, this, [this, calendar] { addToCalendar(calendar); });
        layout->addWidget(strip);
    }

    // 10. Reminders.
    if (booked && (!a.next_notify.isEmpty() || !a.notify_sent.isEmpty())) {
        static const QHash<QString, QString> notifyKindLabels{
            {QStringLiteral("REMINDER"), QStringLiteral("reminder")},
            {QStringLiteral("CONFIRM_ASK"), QStringLiteral("day-before ask")},
            {QStringLiteral("HEADSUP"), QStringLiteral("heads-up")},
            {QStringLiteral("INVITE"), QStringLiteral("invitation")},
            {QStringLiteral("UPDATE"), QStringLiteral("update")},
            {QStringLiteral("CANCEL"), QStringLiteral("cancellation")},
        };
        const QTimeZone shown = displayZone();
        QStringList lines;
        if (!a.next_notify.isEmpty()) {
            // A kind without a label of its own is shown in lower case instead of leaving a gap.
            const QString kind = KTJson::stringValue(a.next_notify, QStringLiteral("kind"));
            lines << QStringLiteral("Next: %1, %2")
                         .arg(notifyKindLabels.value(kind, kind.toLower()),
                              apptFormatMonthDayTime(KTJson::stringValue(a.next_notify, QStringLiteral("due_at")),
                                                     shown));
        }
        // Yields the day of the last message of a kind, or nullopt when there is no map entry for
        // it, which drops that part of the line. It captures by reference and so must not outlive
        // this method.
        const auto sentOn = [&](const QString &kind) {
            const QVariant entry = a.notify_sent.value(kind);
            return KTJson::isMap(entry)
                ? std::optional<QString>(
                      apptFormatMonthDay(KTJson::stringValue(entry.toMap(), QStringLiteral("last")), shown))
                : std::nullopt;
        };
        if (const auto day = sentOn(QStringLiteral("CONFIRM_ASK"))) {
            // The answers are counted over all recipients, not just those with an e-mail address
            // as in the invitation strip.
            int confirmed = 0, cannotCome = 0;
            for (const ApptRecipient &r : a.recipients) {
                confirmed += r.confirm_status == QLatin1String("CONFIRMED");
                cannotCome += r.confirm_status == QLatin1String("DECLINED");
            }
            QString line = QStringLiteral("Day-before ask sent %1").arg(*day);
            if (confirmed > 0)
                line += QStringLiteral(" \u00B7 %1 confirmed").arg(confirmed);
            if (cannotCome > 0)
                line += QStringLiteral(" \u00B7 %1 can\u2019t make it").arg(cannotCome);
            lines << line;
        }
        if (const auto day = sentOn(QStringLiteral("REMINDER")))
            lines << QStringLiteral("Reminder sent %1").arg(*day);
        if (const auto day = sentOn(QStringLiteral("HEADSUP")))
            lines << QStringLiteral("Heads-up sent %1").arg(*day);
        // The strip is added even if no line was produced, for example when notify_sent holds only
        // other kinds, so the history stays reachable.
        QWidget *strip = fixedRow(this, 34);
        strip->setObjectName(QStringLiteral("reminderStrip"));
        wrappedLabel(lines.join(QStringLiteral(" \u00B7 ")), 11, 400, 1, strip)->setGeometry(0, 0, 266, 34);
        QPushButton *history = apptSmallButton(QStringLiteral("History"), strip);
        history->move(kContentWidth - history->width(), 5);
        connect(history, &QPushButton::clicked, this, [this, history] { showHistory(history); });
        layout->addWidget(strip);
    }

    // 11. Series.
    if (a.series_id && !a.freq.isEmpty()) {
        QWidget *row = fixedRow(this, 24);
        row->setObjectName(QStringLiteral("repeatRow"));
        const QString text = QStringLiteral("\u21BB Repeats %1%2")
                                 .arg(repeatLabel(a.freq), a.until_date.isEmpty()
                                                               ? QString()
                                                               : QStringLiteral(" until %1").arg(
                                                                     formatShortDate(a.until_date)));
        auto *repeat = label(text, 11.5, 400, 1, row);
        QPushButton *cancelSeries = apptSmallButton(QStringLiteral("Cancel Series"), row);
        QPushButton *extend = apptSmallButton(QStringLiteral("Extend\u2026"), row);
        // The label gives way (elided) so that both buttons stay inside the row.
        const int room = kContentWidth - 6 - cancelSeries->width() - 4 - extend->width();
        const int w = std::max(0, std::min({paddedTextWidth(text, repeat->font()), 182, room}));
        repeat->setGeometry(0, 4, w, 16);
        cancelSeries->move(w + 6, 1);
        connect(cancelSeries, &QPushButton::clicked, this, [this, appt] {
            const auto callback = onCancelSeries;
            closeThen([callback, appt] {
                if (callback)
                    callback(appt);
            });
        });
        extend->move(cancelSeries->x() + cancelSeries->width() + 4, 1);
        connect(extend, &QPushButton::clicked, this, [this, appt] {
            const auto callback = onExtendSeries;
            closeThen([callback, appt] {
                if (callback)
                    callback(appt);
            });
        });
        layout->addWidget(row);
    }

    // 12. Notes.
    if (!a.notes.isEmpty()) {
        auto *notes = wrappedLabel(a.notes, 11.5, 400, 1, this);
        notes->setObjectName(QStringLiteral("notes"));
        // The height is measured with the label's font and capped: a measured 30 gives 34, while
        // 60 gives 50 and the rest of the notes is cut off.
        const int h = QFontMetrics(notes->font())
                          .boundingRect(QRect(0, 0, kContentWidth, 46), Qt::TextWordWrap, a.notes)
                          .height();
        notes->setFixedSize(kContentWidth, std::min(h + 4, 50));
        layout->addWidget(notes);
    }

    // 13. Contact actions, flowing into rows.
    const QString number = apptNormalizePhone(a.contact_phone);
    const QString name = a.contact_name;
    const bool hasPhone = !a.contact_phone.isEmpty();
    const QList<std::pair<QString, std::function<void()>>> actions{
        {QStringLiteral("Contact"),
         [this, number, name] {
             const auto callback = onContact;
             closeThen([callback, number, name] {
                 if (callback)
                     callback(number, name);
             });
         }},
        {QStringLiteral("See All Calls"),
         [this, number] {
             const auto callback = onSeeAllCalls;
             closeThen([callback, number] {
                 if (callback)
                     callback(number);
             });
         }},
        {QStringLiteral("Message"),
         [this, number] {
             const auto callback = onMessage;
             closeThen([callback, number] {
                 if (callback)
                     callback(number);
             });
         }},
        {QStringLiteral("Notes"),
         [this, number, name] {
             const auto callback = onNotes;
             closeThen([callback, number, name] {
                 if (callback)
                     callback(number, name);
             });
         }},
    };
    QWidget *actionRow = nullptr;
    int ax = 0;
    for (const auto &[text, run] : actions) {
        // The width decides which row the button belongs to, so it is created under the popover
        // and moved into its row afterwards.
        QPushButton *button = apptSmallButton(text, this);
        const int w = button->width();
        // A button that no longer fits starts a new row. With four buttons of 80 the offsets are
        // 0, 86 and 172; the fourth would need 258 + 80 + 2 = 340, more than 332, and goes to the
        // next row.
        if (!actionRow || ax + w + 2 > kContentWidth) {
            actionRow = fixedRow(this, 26);
            actionRow->setObjectName(QStringLiteral("contactActions"));
            layout->addWidget(actionRow);
            ax = 0;
        }
        button->setParent(actionRow);
        button->move(ax, 4);
        // These four actions look up or reach the contact by number, so without a phone they stay
        // visible but disabled.
        button->setEnabled(hasPhone);
        connect(button, &QPushButton::clicked, this, run);
        ax += w + 6;
    }

    // 14. Cancel.
    QWidget *cancelRow = fixedRow(this, 34);
    QPushButton *cancel = apptSmallButton(QStringLiteral("Cancel Appt"), cancelRow);
    apptSetButtonColorRole(cancel, ApptColorRole::Red);
    cancel->move(kContentWidth - cancel->width(), 12);
    // Nothing is cancelled here: the popover closes and the owner's callback receives the
    // appointment.
    connect(cancel, &QPushButton::clicked, this, [this, appt] {
        const auto callback = onCancel;
        closeThen([callback, appt] {
            if (callback)
                callback(appt);
        });
    });
    layout->addWidget(cancelRow);

    // 15. Edit, in the top right corner over the content.
    QPushButton *edit = apptSmallButton(QStringLiteral("Edit"), this);
    // 346 is the left margin of 14 plus the content width, so the button ends flush with the rows.
    // It is not in the layout and does not affect the size of the popover.
    edit->move(346 - edit->width(), 14);
    // It overlaps the header row, so it has to be on top to be seen and to get the clicks.
    edit->raise();
    connect(edit, &QPushButton::clicked, this, [this, appt] {
        const auto callback = onEdit;
        closeThen([callback, appt] {
            if (callback)
                callback(appt);
        });
    });
}
