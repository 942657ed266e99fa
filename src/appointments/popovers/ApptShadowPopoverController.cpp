/*
 * Shows an appointment with its people's answers and offers buttons to join, copy, respond and
 * cancel or leave. The caller sets the appointment, the user's id and the callbacks, then calls
 * popup(), which builds the content on the first call that has an appointment. Buttons that leave
 * the popover go through closeThen(), which closes the frame before it runs the action, while the
 * copy buttons leave it open. Joining, cancelling and leaving are handed to the caller's
 * callbacks.
 */
#include "ApptShadowPopoverController.h"

#include "ApptBlockView.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "DotWidget.h"
#include "KTAppearance.h"
#include "KTDesktop.h"
#include "KTPlainText.h"
#include "KTSettings.h"
#include "KTZoneTime.h"

#include <QDate>
#include <QFontMetrics>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The frame width of 340 less the two 14 pixel layout margins: 340 - 28 = 312. The positions in
// the rows below are worked out against this width.
constexpr int kContentWidth = 312;

int textWidth(const QString &text, const QFont &font)
{
    return QFontMetrics(font).horizontalAdvance(text);
}
} // namespace

ApptShadowPopoverController::ApptShadowPopoverController(QWidget *parent)
    : QFrame(parent)
{
    apptSetUpPopoverFrame(this, 340);
}

ApptShadowPopoverController::~ApptShadowPopoverController() = default;

void ApptShadowPopoverController::popup(QWidget *anchor, const QRect &rect)
{
    // The flag is set just when there is an appointment, so a popup() without one shows an empty
    // frame and a later call can still build the content. Once built, the content is not
    // refreshed.
    if (!contentBuilt && appointment) {
        contentBuilt = true;
        buildContent();
    }
    apptShowPopover(this, anchor, rect);
}

// The order of the tests is the rule: a definite confirmation answer beats the invitation answer,
// and either beats a pending state. CONFIRMED with a DECLINED invitation reads "Confirmed"; a
// PENDING confirmation with an ACCEPTED invitation reads "Accepted". buildContent() picks the mark
// and colour from the wording returned here, so a changed text must be changed there too.
QString ApptShadowPopoverController::statusText(const ApptPerson &person)
{
    if (person.confirm_status == QLatin1String("CONFIRMED"))
        return QStringLiteral("Confirmed");
    if (person.confirm_status == QLatin1String("DECLINED"))
        return QStringLiteral("Can\u2019t make it");
    if (person.rsvp_status == QLatin1String("ACCEPTED"))
        return QStringLiteral("Accepted");
    if (person.rsvp_status == QLatin1String("DECLINED"))
        return QStringLiteral("Declined");
    if (person.confirm_status == QLatin1String("PENDING"))
        return QStringLiteral("Asked to confirm \u2014 no reply");
    if (person.rsvp_status == QLatin1String("PENDING"))
        return QStringLiteral("Invited \u2014 no reply");
    return {};
}

// Uses the first ten characters as the day and gives back the input unchanged when they are too
// few or not a valid day. Names come out in English through the C locale.
QString ApptShadowPopoverController::formatDate(const QString &text)
{
    if (text.size() < 10)
        return text;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? QLocale::c().toString(date, QStringLiteral("dddd, MMMM d, yyyy")) : text;
}

// Can be overridden by a setting. It affects the tool tip text alone; the button opens the address
// stored in the appointment.
QString ApptShadowPopoverController::meetingSiteHost()
{
    return KTSettings::stringValue(QStringLiteral("KTMeetingSiteHost"), QStringLiteral("meet.keltrano.com"));
}

void ApptShadowPopoverController::copyText(const QString &text)
{
    KTDesktop::copyToClipboard(text);
    // The toast callback is optional; the text reaches the clipboard either way.
    if (onToast)
        onToast(QStringLiteral("Copied: %1").arg(text));
}

void ApptShadowPopoverController::closeThen(const std::function<void()> &action)
{
    // The parameter is a reference that may point into something owned by the popover. The local
    // copy lives until this function returns, so the action can run after close() without needing
    // the popover.
    const std::function<void()> copy = action;
    close();
    if (copy)
        copy();
}

// Needs a non-null appointment, which popup() checks. Sections without data add no row, so the
// frame height follows the appointment.
void ApptShadowPopoverController::buildContent()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(4);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    const Appointment &a = *appointment;
    // The click handlers run long after this function has returned. They capture this shared
    // pointer or copied strings and not the reference above, which keeps the data alive for them
    // even if the appointment field is replaced.
    const QSharedPointer<Appointment> appt = appointment;
    const auto row = [this](int height) {
        auto *w = new QWidget(this);
        w->setFixedSize(kContentWidth, height);
        return w;
    };

    // 1. Header: dot, type, home schedule.
    QWidget *header = row(18);
    const QColor typeColor = ApptBlockView::colorFromHex(a.appt_type_color);
    auto *dot = new DotWidget(typeColor.isValid() ? typeColor : apptColor(ApptColorRole::Accent), header);
    dot->setGeometry(0, 4, 9, 9);
    // Just the fallback accent depends on the appearance; a colour given by the appointment type
    // stays the same in light and dark.
    if (!typeColor.isValid()) {
        connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, dot, [dot] {
            dot->color = apptColor(ApptColorRole::Accent);
            dot->update();
        });
    }
    const QString typeName = a.appt_type_name.isEmpty() ? QStringLiteral("Appointment") : a.appt_type_name;
    auto *type = new ApptLabel(typeName, 12, 500, ApptColorRole::SecondaryText, header);
    const int w = std::min(textWidth(typeName, type->font()) + 4, 182);
    type->setGeometry(15, 1, w, 17);
    const QString home = a.home_resource_name.isEmpty() ? QStringLiteral("another schedule") : a.home_resource_name;
    const QString onText = QStringLiteral("On %1").arg(home);
    auto *schedule = new ApptLabel(onText, 10, 600, ApptColorRole::Accent, header);
    schedule->setObjectName(QStringLiteral("schedule"));
    // The badge starts at w + 23 and may be 289 - w wide, so it ends at 312 at the latest,
    // whatever w is. With the longest type label, w = 182, it starts at 205 and has 107 pixels.
    schedule->setGeometry(w + 23, 2, std::min(textWidth(onText, schedule->font()) + 4, 289 - w), 15);
    schedule->setToolTip(
        KTPlainText::toolTip(QStringLiteral("This appointment lives on %1\u2019s schedule; you are attending").arg(home)));
    layout->addWidget(header);

    // 2.–4. Title, date, time.
    const QString title = a.display_title.isEmpty() ? QStringLiteral("Meeting") : a.display_title;
    auto *titleLabel = new ApptLabel(title, 20, 300, ApptColorRole::PrimaryText, this);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setFixedSize(kContentWidth, 26);
    layout->addWidget(titleLabel);
    auto *date = new ApptLabel(formatDate(a.localDate), 12, 400, ApptColorRole::PrimaryText, this);
    date->setObjectName(QStringLiteral("date"));
    date->setFixedSize(kContentWidth, 17);
    layout->addWidget(date);
    // The appointment's own zone comes first and the user's zone is the fallback.
    const QString zoneName = apptZoneDisplayName(KTZoneTime::zoneForId(a.timezone, KTZoneTime::zoneForId(userTimeZone)),
                                                 apptParseDateTime(a.start_at));
    auto *time = new ApptLabel(QStringLiteral("%1 \u2013 %2%3")
                                   .arg(apptFormatTimeOfDay(a.startMinute), apptFormatTimeOfDay(a.endMinute),
                                        zoneName.isEmpty() ? QString() : QLatin1Char(' ') + zoneName),
                               12, 400, ApptColorRole::PrimaryText, this);
    time->setObjectName(QStringLiteral("time"));
    time->setFixedSize(kContentWidth, 17);
    layout->addWidget(time);

    // 5. People and their answers.
    for (const ApptPerson &person : a.people) {
        QWidget *personRow = row(20);
        personRow->setObjectName(QStringLiteral("personRow"));
        const QString s = statusText(person);
        QString glyph;
        ApptColorRole role = ApptColorRole::TertiaryText;
        // The mark follows the start of the status text, and both pending texts are caught by "no
        // reply". With no status the glyph stays empty, but its label keeps its place so that the
        // names line up.
        if (s.startsWith(QStringLiteral("Declined")) || s.startsWith(QStringLiteral("Can\u2019t"))) {
            glyph = QStringLiteral("\u2717");
            role = ApptColorRole::Red;
        } else if (s.startsWith(QStringLiteral("Accepted")) || s.startsWith(QStringLiteral("Confirmed"))) {
            glyph = QStringLiteral("\u2713");
            role = ApptColorRole::Green;
        } else if (s.contains(QStringLiteral("no reply"))) {
            glyph = QStringLiteral("\u25CB");
        }
        auto *mark = new ApptLabel(glyph, 13, 400, role, personRow);
        mark->setObjectName(QStringLiteral("mark"));
        mark->setAlignment(Qt::AlignCenter);
        mark->setGeometry(0, 2, 14, 17);
        QString name = person.name.isEmpty() ? QStringLiteral("(no name)") : person.name;
        // The user's own mark wins over the kind: a staff member looking at their own row sees
        // "(you)" and not "(staff)".
        if (person.is_me)
            name += QStringLiteral(" (you)");
        else if (person.kind == QLatin1String("RESOURCE"))
            name += QStringLiteral(" (schedule)");
        else if (person.kind == QLatin1String("STAFF"))
            name += QStringLiteral(" (staff)");
        auto *nameLabel = new ApptLabel(name, 12, 400, ApptColorRole::SecondaryText, personRow);
        nameLabel->setObjectName(QStringLiteral("name"));
        nameLabel->setGeometry(18, 2, 294, 17);
        if (!s.isEmpty()) {
            mark->setToolTip(s);
            nameLabel->setToolTip(s);
        }
        layout->addWidget(personRow);
    }

    // 6. Meeting.
    if (a.hasVideoRoom()) {
        QWidget *meeting = row(42);
        meeting->setObjectName(QStringLiteral("meetingRow"));
        // The shown and copied code prefers the display form, while joining prefers the plain room
        // code. Each falls back to the other when its own is empty.
        const QString shownCode = a.video_code_display.isEmpty() ? a.video_room_code : a.video_code_display;
        (new ApptLabel(QStringLiteral("\u25B6 Video meeting \u00B7 %1").arg(shownCode), 12, 500,
                       ApptColorRole::PrimaryText, meeting))
            ->setGeometry(0, 1, kContentWidth, 17);
        QPushButton *join = apptSmallButton(QStringLiteral("Join"), meeting);
        join->move(0, 21);
        const QString code = a.video_room_code.isEmpty() ? a.video_code_display : a.video_room_code;
        connect(join, &QPushButton::clicked, this, [this, code] {
            // The callback is copied out of the popover before it closes, so the inner action
            // holds nothing that belongs to it. An empty code or an unset callback still closes
            // the popover.
            const auto callback = onJoin;
            closeThen([callback, code] {
                if (callback && !code.isEmpty())
                    callback(code);
            });
        });
        QPushButton *copyCode = apptSmallButton(QStringLiteral("Copy code"), meeting);
        // Each button is placed four pixels after the one before: a "Join" button 40 wide puts
        // this one at 44. The widths must therefore be final when the buttons are returned.
        copyCode->move(join->width() + 4, 21);
        connect(copyCode, &QPushButton::clicked, this, [this, shownCode] { copyText(shownCode); });
        if (!a.video_link.isEmpty()) {
            QPushButton *copyLink = apptSmallButton(QStringLiteral("Copy link"), meeting);
            copyLink->move(copyCode->x() + copyCode->width() + 4, 21);
            const QString link = a.video_link;
            connect(copyLink, &QPushButton::clicked, this, [this, link] { copyText(link); });
        }
        layout->addWidget(meeting);
    }

    // 7. The user's own response page.
    if (!a.manage_url.isEmpty()) {
        QWidget *response = row(24);
        response->setObjectName(QStringLiteral("responseRow"));
        QPushButton *manage = apptSmallButton(QStringLiteral("Manage my response"), response);
        manage->move(0, 2);
        manage->setToolTip(QStringLiteral("Confirm, decline or change how you\u2019re reminded on ") + meetingSiteHost());
        const QString address = a.manage_url;
        // The address is captured by value in both lambdas, since the action runs after the
        // popover has closed.
        connect(manage, &QPushButton::clicked, this, [this, address] {
            closeThen([address] { apptOpenWebAddress(address, QStringLiteral("[ApptShadowPopover]")); });
        });
        layout->addWidget(response);
    }

    // 8. Cancel for the creator, else leave.
    const bool creator = a.created_by_rid && myUserRid != 0 && *a.created_by_rid == myUserRid;
    const bool attending = std::any_of(a.people.begin(), a.people.end(), [](const ApptPerson &p) { return p.is_me; });
    // A creator who also attends gets just the cancel button. Someone who is neither gets no
    // action row.
    if (creator || attending) {
        QWidget *actions = row(30);
        actions->setObjectName(QStringLiteral("actionRow"));
        QPushButton *button =
            apptSmallButton(creator ? QStringLiteral("Cancel appointment") : QStringLiteral("Remove me"), actions);
        if (creator)
            apptSetButtonColorRole(button, ApptColorRole::Red);
        // Right-aligned: a button 130 wide starts at 182 and ends at the content edge of 312.
        button->move(kContentWidth - button->width(), 8);
        connect(button, &QPushButton::clicked, this, [this, creator, appt] {
            // The callback is read at the click and not at build time, so the owner may set it
            // after the popover is shown.
            const auto callback = creator ? onCancel : onLeave;
            closeThen([callback, appt] {
                if (callback)
                    callback(appt);
            });
        });
        layout->addWidget(actions);
    }
}
