// The schedule tile: booking a video meeting on the user's own schedule through the appointment
// service (its own requests, boot bundle and account users), the open times of a day, and the
// people invited.

#include "KTVideoViewController.h"

#include "KTHttp.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTVideoChipView.h"
#include "KTVideoFlowWidget.h"
#include "KTFlowLayout.h"
#include "KTVideoPeopleHooks.h"
#include "KTVideoSignalingManager.h"
#include "KTZoneTime.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {
// Milliseconds. The primary address gets the shorter wait because the secondary may still have to
// be tried after it.
constexpr int kPrimaryTimeoutMs = 5000;
constexpr int kSecondaryTimeoutMs = 10000;

// A missing field comes back as an empty string, so callers test isEmpty() and need no separate
// check for the key.
QString str(const QVariantMap &m, const char *key)
{
    return KTJson::stringValue(m, QString::fromLatin1(key), QString());
}

// Returns an invalid QDateTime when neither form fits, so callers must check isValid(). A text
// that carries no offset is read by Qt as this computer's local time.
QDateTime parseIso(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t;
}

// The colour comes from a palette role, not a fixed value, so the label follows light and dark
// themes. The parent owns the label.
QLabel *smallLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(12);
    l->setFont(f);
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}
} // namespace

// ---- Appointment requests ----

void KTVideoViewController::apptRequest(const QByteArray &method, const QString &path, const QVariantMap &body,
                                        ApptCompletion completion)
{
    // The completion receives (value, error, code), and an empty error means success. Without an
    // API key it runs right here, before apptRequest returns, so a caller must have its own state
    // in order before it calls.
    KTLoginManager *login = KTLoginManager::instance();
    const QString key = login->apiKey();
    if (key.isEmpty()) {
        completion(QVariant(), QStringLiteral("Not authenticated"), QString());
        return;
    }
    KTHttpRequest request;
    request.method = method;
    // The URL holds just the path. The base is joined later, once for each address tried, which is
    // why the request itself must stay relative.
    request.url = QUrl(path);
    request.headers.append({"X-Api-Key", key.toUtf8()});
    // The account header is left out when the account has no id, rather than sent as 0.
    const QVariant id = login->currentAccount().value(QStringLiteral("id"));
    if (!KTJson::isNull(id))
        request.headers.append({"X-Account-Id", QByteArray::number(KTJson::toInt64(id, 0))});
    if (!body.isEmpty())
        request.setJsonBody(body);

    // Taken when the request leaves and compared when the reply arrives. After an account change
    // the completion is not run at all, neither with a value nor with an error.
    const int generation = accountGeneration;
    auto reply = [this, generation, completion](const KTHttpResponse &response) {
        // A reply for the account before a change reaches nobody.
        if (generation != accountGeneration)
            return;
        // Transport failures and statuses outside 200–299 share this branch. A non-zero status
        // means the service did answer, so its own "error" and "code" are preferred. A 502 whose
        // body has no error text becomes "Server error (HTTP 502)".
        if (!response.errorString.isEmpty() || response.statusCode < 200 || response.statusCode > 299) {
            if (response.statusCode != 0) {
                const QVariantMap m = response.json().toMap();
                QString error = str(m, "error");
                if (error.isEmpty())
                    error = QStringLiteral("Server error (HTTP %1)").arg(response.statusCode);
                completion(QVariant(), error, str(m, "code"));
            } else {
                // Status 0 means there was no HTTP answer, so there is no body to read and no
                // service code to pass on.
                completion(QVariant(), response.errorMessage(), QString());
            }
            return;
        }
        // Success says nothing about the shape of the JSON. Callers check for a map or a list
        // themselves.
        completion(response.json(), QString(), QString());
    };
    const QString primary = login->appointmentsBaseURL();
    const QString secondary = login->appointmentsFallbackBaseURL();
    // Reading twice changes nothing on the service, so a GET may be handed to the general failover
    // with both addresses.
    if (method == "GET") {
        KTHttp::sendWithFailover(request, primary, secondary, this, reply, kPrimaryTimeoutMs, kSecondaryTimeoutMs);
        return;
    }
    // A change (a booking books and mails invitations) is sent once: it moves to the secondary
    // only when it certainly never reached the primary; a time-out is reported, not repeated.
    KTHttpRequest first = request;
    // The copy gets the primary's full URL, while the captured request keeps the bare path for the
    // secondary.
    first.url = KTHttp::urlWithBase(primary, request.url);
    first.timeoutMs = kPrimaryTimeoutMs;
    KTHttp::send(first, this, [this, request, secondary, primary, reply](const KTHttpResponse &response) {
        // All four conditions must hold before a change is sent again. A secondary that is empty
        // or equal to the primary offers nothing new, so the first failure then goes to the caller
        // through reply, as does an HTTP error such as 500.
        if (response.statusCode == 0 && response.certainlyNotDelivered() && !secondary.isEmpty()
            && secondary != primary) {
            qInfo().noquote() << "[KTVideoVC] Appointment service primary unreachable (" + response.errorString
                                     + ") for " + request.url.path() + " — trying secondary";
            KTHttpRequest second = request;
            second.url = KTHttp::urlWithBase(secondary, request.url);
            second.timeoutMs = kSecondaryTimeoutMs;
            KTHttp::send(second, this, reply);
            return;
        }
        reply(response);
    });
}

// Hands over the boot bundle, fetched once and then kept in apptBoot. With a kept bundle the
// completion runs before this method returns, otherwise when the reply comes. A failure is not
// remembered, so the next call asks again. Calls made while the first reply is still on its way
// send requests of their own.
void KTVideoViewController::ensureAppointmentBoot(std::function<void(const QVariantMap &, const QString &)> completion)
{
    if (!apptBoot.isEmpty()) {
        completion(apptBoot, QString());
        return;
    }
    apptRequest("GET", QStringLiteral("/api/bundle/boot"), {},
                [this, completion](const QVariant &value, const QString &error, const QString &) {
                    // apptBoot is set before the completion runs, because scheduleTimeZone() reads
                    // the member and not the argument. A reply of an empty map arrives with no
                    // error text, which is why the users of this method test boot.isEmpty() and
                    // supply a message of their own.
                    if (error.isEmpty() && KTJson::isMap(value)) {
                        apptBoot = value.toMap();
                        completion(apptBoot, QString());
                        return;
                    }
                    completion({}, error.isEmpty() ? QStringLiteral("Malformed boot bundle") : error);
                });
}

// Fills the list that runSchedSearch looks through for colleagues. An error leaves the list empty
// without a message, so the search simply finds no colleagues and the next prepareScheduleForm
// tries again.
void KTVideoViewController::loadAccountUsers()
{
    if (!accountUsers.isEmpty())
        return;
    apptRequest("GET", QStringLiteral("/api/account-users"), {},
                [this](const QVariant &value, const QString &error, const QString &) {
                    if (error.isEmpty() && KTJson::isList(value))
                        accountUsers = value.toList();
                });
}

// Picks the user's own schedule among the bundle's resources: the first active one, else the first
// inactive one, else an empty map. With rid 3 inactive and rid 5 active, both the user's, the
// result is 5 whatever their order.
QVariantMap KTVideoViewController::mySchedule(const QVariantMap &boot)
{
    // A missing user id reads as 0, and so does the owner of a resource that has none. Without
    // this guard the two would match and somebody else's or a shared resource would pass for the
    // user's schedule.
    const qint64 userRid = KTJson::int64Value(KTJson::mapValue(boot, QStringLiteral("auth")), QStringLiteral("user_rid"), 0);
    if (userRid <= 0)
        return {};
    QVariantMap first;
    for (const QVariant &v : KTJson::listValue(boot, QStringLiteral("resources"))) {
        const QVariantMap r = v.toMap();
        if (KTJson::int64Value(r, QStringLiteral("user_rid"), 0) != userRid)
            continue;
        if (KTJson::boolValue(r, QStringLiteral("active"), false))
            return r;
        if (first.isEmpty())
            first = r;
    }
    return first;
}

// Picks the appointment type to book: active, video-enabled and offered on this schedule. Among
// those, the first with "video" in its name wins, else the first of all. Given "Intro call" and
// then "Video visit", both suitable, the second is returned. An empty map means that none fits.
QVariantMap KTVideoViewController::videoMeetingType(const QVariantMap &schedule, const QVariantMap &boot)
{
    const qint64 rid = KTJson::int64Value(schedule, QStringLiteral("rid"), 0);
    QVariantMap first;
    for (const QVariant &v : KTJson::listValue(boot, QStringLiteral("appt_types"))) {
        const QVariantMap t = v.toMap();
        // A missing flag reads as false, so a type has to state both explicitly to be considered.
        if (!KTJson::boolValue(t, QStringLiteral("video_enabled"), false) || !KTJson::boolValue(t, QStringLiteral("active"), false))
            continue;
        bool offered = false;
        // resource_ids lists the schedules that offer the type. A type without this schedule's rid
        // is passed over even if its name fits.
        for (const QVariant &id : KTJson::listValue(t, QStringLiteral("resource_ids"))) {
            if (KTJson::toInt64(id, 0) == rid) {
                offered = true;
                break;
            }
        }
        if (!offered)
            continue;
        if (str(t, "name").contains(QLatin1String("video"), Qt::CaseInsensitive))
            return t;
        if (first.isEmpty())
            first = t;
    }
    return first;
}

// The zone in which dates and times of the form are meant: the schedule's, else the user's from
// the bundle, else a fixed one. The answer can change when the bundle arrives, so callers ask each
// time and keep no copy across that moment.
QTimeZone KTVideoViewController::scheduleTimeZone() const
{
    for (const QString &name : {str(mySchedule(apptBoot), "timezone"),
                                str(KTJson::mapValue(apptBoot, QStringLiteral("auth")), "timezone")}) {
        if (name.isEmpty())
            continue;
        // A name that the zone helper does not know counts like a missing one, and the next
        // candidate is tried.
        const QTimeZone zone = KTZoneTime::zoneForId(name);
        if (zone.isValid())
            return zone;
    }
    // With a bundle but no usable name the zone is fixed and does not depend on this computer. The
    // computer's own zone serves only until the bundle is there.
    if (!apptBoot.isEmpty())
        return QTimeZone("America/New_York");
    return QTimeZone::systemTimeZone();
}

// ---- The form ----

QWidget *KTVideoViewController::buildSchedulePage()
{
    // Builds two siblings, the form and the confirmation panel, of which one is shown at a time:
    // showScheduledConfirmation and resetScheduleFormState swap them. The page has no parent yet,
    // so the caller must put it into a layout or own it. The schedule's other methods use these
    // widgets without null checks, so this has to run before them.
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);

    scheduleForm = new QWidget(page);
    auto *grid = new QGridLayout(scheduleForm);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    grid->setColumnMinimumWidth(0, 64);
    // The labels have the same fixed width as the grid's first column, so their right edges line
    // up in front of the fields.
    auto rowLabel = [this](const QString &text) {
        QLabel *l = smallLabel(text, scheduleForm);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setFixedWidth(64);
        return l;
    };
    scheduleTitleField = new QLineEdit(scheduleForm);
    scheduleTitleField->setPlaceholderText(QStringLiteral("Meeting title (optional)"));
    grid->addWidget(rowLabel(QStringLiteral("Title")), 0, 0);
    grid->addWidget(scheduleTitleField, 0, 1);

    // The date and the length side by side, or one under the other in a narrow pane.
    auto *when = new KTVideoFlowWidget(scheduleForm, 8, 8);
    scheduleDateButton = new QPushButton(QStringLiteral("Pick a date"), scheduleForm);
    scheduleDateButton->setIcon(KTImages::symbolIcon(QStringLiteral("calendar"), QColor(), 20));
    scheduleDateButton->setMinimumWidth(170);
    scheduleLengthBox = new QComboBox(scheduleForm);
    scheduleLengthBox->setFixedWidth(130);
    // The minutes travel as item data. 0 stands for the type's own length and must stay the first
    // entry: applyScheduleBoot rewrites the text of item 0, and the reset goes back to index 0.
    const QList<QPair<QString, int>> lengths{{QStringLiteral("Default length"), 0}, {QStringLiteral("15 min"), 15},
                                             {QStringLiteral("30 min"), 30},        {QStringLiteral("45 min"), 45},
                                             {QStringLiteral("1 hour"), 60},        {QStringLiteral("1½ hours"), 90},
                                             {QStringLiteral("2 hours"), 120}};
    for (const auto &[text, minutes] : lengths)
        scheduleLengthBox->addItem(text, minutes);
    when->flowLayout()->addWidget(scheduleDateButton);
    when->flowLayout()->addWidget(scheduleLengthBox);
    grid->addWidget(rowLabel(QStringLiteral("When")), 1, 0);
    grid->addWidget(when, 1, 1);

    // Plain text, because messages from the appointment service end up here and must not be read
    // as markup.
    slotStatusLabel = smallLabel(QString(), scheduleForm);
    slotStatusLabel->setTextFormat(Qt::PlainText);
    slotStatusLabel->setWordWrap(true);
    grid->addWidget(slotStatusLabel, 2, 1);
    slotFlow = new KTVideoFlowWidget(scheduleForm, 4, 4);
    // The cap keeps a day with many open times from pushing the rows below out of the window.
    slotFlow->setMaxFlowHeight(104);
    slotFlow->hide();
    grid->addWidget(slotFlow, 3, 1);

    auto *other = new QHBoxLayout;
    other->setSpacing(8);
    otherTimeButton = new QPushButton(QStringLiteral("Other time…"), scheduleForm);
    // Checkable, so the button itself shows whether the typed time or a slot counts. It and the
    // slot buttons exclude each other through selectSlot and otherTimeToggled.
    otherTimeButton->setCheckable(true);
    QFont small = otherTimeButton->font();
    small.setPixelSize(11);
    otherTimeButton->setFont(small);
    otherTimeEdit = new QTimeEdit(scheduleForm);
    otherTimeEdit->setDisplayFormat(QStringLiteral("h:mm AP"));
    otherTimeEdit->hide();
    other->addWidget(otherTimeButton);
    other->addWidget(otherTimeEdit);
    other->addStretch();
    grid->addLayout(other, 4, 1);

    inviteeField = new QLineEdit(scheduleForm);
    inviteeField->setPlaceholderText(QStringLiteral("Name, @handle, email or phone — press Return to add"));
    inviteeField->installEventFilter(this);
    grid->addWidget(rowLabel(QStringLiteral("People")), 5, 0);
    grid->addWidget(inviteeField, 5, 1);
    inviteeChipFlow = new KTVideoFlowWidget(scheduleForm, 6, 4);
    grid->addWidget(inviteeChipFlow, 6, 1);
    // An empty row, used as a small gap between the chips and the bottom line.
    grid->setRowMinimumHeight(7, 6);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(12);
    scheduleStatusLabel = smallLabel(QString(), scheduleForm);
    scheduleStatusLabel->setWordWrap(true);
    scheduleStatusLabel->setTextFormat(Qt::PlainText);
    // The grid does not grow a row for a wrapped label's second line by itself.
    scheduleStatusLabel->setMinimumHeight(scheduleStatusLabel->fontMetrics().lineSpacing() * 2 + 4);
    scheduleButton = new QPushButton(QStringLiteral("Schedule Meeting"), scheduleForm);
    applyPrimaryStyle(scheduleButton, true);
    bottom->addWidget(scheduleStatusLabel, 1);
    bottom->addWidget(scheduleButton);
    grid->addLayout(bottom, 8, 1);
    // The empty last row takes the spare height, so the rows above keep together at the top.
    grid->setRowStretch(9, 1);

    // A child of the form but in no layout: it floats over the rows below the People field, and
    // placeInviteeSuggestions gives it its position. In the grid it would push those rows down
    // whenever it appeared.
    inviteeSuggestionList = new QListWidget(scheduleForm);
    inviteeSuggestionList->hide();

    scheduledPanel = new QWidget(page);
    scheduledPanel->hide();
    auto *done = new QVBoxLayout(scheduledPanel);
    done->setContentsMargins(0, 12, 0, 0);
    scheduledLabel = new QLabel(scheduledPanel);
    scheduledLabel->setWordWrap(true);
    scheduledLabel->setAlignment(Qt::AlignHCenter);
    scheduledLabel->setTextFormat(Qt::PlainText);
    scheduledLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    done->addWidget(scheduledLabel);
    done->addSpacing(16);
    auto *copy = new QPushButton(QStringLiteral("Copy Link"), scheduledPanel);
    auto *share = new QPushButton(QStringLiteral("Share…"), scheduledPanel);
    scheduledJoinButton = new QPushButton(QStringLiteral("Join Now"), scheduledPanel);
    auto *finish = new QPushButton(QStringLiteral("Done"), scheduledPanel);
    done->addLayout(buttonRow(scheduledPanel, {copy, share, scheduledJoinButton, finish}));

    // Not aligned in the column: an aligned widget gets only its size hint's height, which leaves
    // out the wrapped status lines and the chips' rows.
    v->addLayout(centredUpTo(scheduleForm, 460), 1);
    v->addLayout(centredUpTo(scheduledPanel, 460));
    v->addStretch();
    scheduleFirstField = scheduleTitleField;

    connect(scheduleDateButton, &QPushButton::clicked, this, &KTVideoViewController::toggleDatePopup);
    // toggled also fires when code changes the check mark, unlike clicked. Methods that untick the
    // button themselves therefore block its signals.
    connect(otherTimeButton, &QPushButton::toggled, this, &KTVideoViewController::otherTimeToggled);
    connect(scheduleButton, &QPushButton::clicked, this, &KTVideoViewController::scheduleMeetingClicked);
    connect(inviteeField, &QLineEdit::textChanged, this, &KTVideoViewController::inviteeTextChanged);
    connect(inviteeField, &QLineEdit::returnPressed, this, &KTVideoViewController::inviteeReturnPressed);
    // The row number is used as an index into inviteeSuggestions. That holds because
    // renderInviteeSuggestions rebuilds the list from it, one row per entry in the same order.
    connect(inviteeSuggestionList, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const int row = inviteeSuggestionList->row(item);
        if (row >= 0 && row < inviteeSuggestions.size())
            addInvitee(inviteeSuggestions.at(row).toMap());
    });
    connect(copy, &QPushButton::clicked, this, &KTVideoViewController::copyMeetingLink);
    connect(share, &QPushButton::clicked, this, [this, share] { showShareMenu(share); });
    connect(scheduledJoinButton, &QPushButton::clicked, this, &KTVideoViewController::joinCreatedMeeting);
    connect(finish, &QPushButton::clicked, this, &KTVideoViewController::resetScheduleForm);
    return page;
}

// With a kept bundle applyScheduleBoot runs before this returns, so any reset of the form has to
// be finished first.
void KTVideoViewController::prepareScheduleForm()
{
    loadAccountUsers();
    ensureAppointmentBoot([this](const QVariantMap &boot, const QString &error) { applyScheduleBoot(boot, error); });
}

// Turns the bundle into the form's state: the ids for the availability query, the default length,
// whether booking is possible, and a first date and time.
void KTVideoViewController::applyScheduleBoot(const QVariantMap &boot, const QString &error)
{
    if (boot.isEmpty()) {
        scheduleStatusLabel->setText(error.isEmpty() ? QStringLiteral("Couldn't reach the appointment service.") : error);
        return;
    }
    // Reads apptBoot, which ensureAppointmentBoot has filled by now, so this is already the
    // schedule's zone.
    const QTimeZone zone = scheduleTimeZone();
    const QVariantMap schedule = mySchedule(boot);
    const QVariantMap type = schedule.isEmpty() ? QVariantMap() : videoMeetingType(schedule, boot);
    // Both ids become 0 when the schedule or the type is missing, and fetchOpenSlots sends nothing
    // for a 0.
    scheduleResourceId = KTJson::int64Value(schedule, QStringLiteral("rid"), 0);
    scheduleTypeId = KTJson::int64Value(type, QStringLiteral("rid"), 0);
    scheduleTypeMinutes = KTJson::intValue(type, QStringLiteral("duration_minutes"), 0);
    const bool ready = !schedule.isEmpty() && !type.isEmpty();
    if (ready) {
        scheduleLengthBox->setItemText(0, QStringLiteral("%1 min (default)").arg(scheduleTypeMinutes));
        const QString name = str(schedule, "name");
        scheduleStatusLabel->setText(QStringLiteral("Booked on %1 · invitations go out on save")
                                         .arg(name.isEmpty() ? QStringLiteral("your schedule") : name));
    } else if (!schedule.isEmpty()) {
        scheduleStatusLabel->setText(QStringLiteral("No video meeting type is set up on your schedule."));
    } else {
        scheduleStatusLabel->setText(QStringLiteral("Your account has no schedule yet, so a meeting can't be booked."));
    }
    scheduleButton->setEnabled(ready);
    // "Today" is the schedule's day, not the computer's: at 03:00 UTC on June 10 it is still June
    // 9 in New York. A date that is already chosen stays.
    if (scheduleDate.isEmpty())
        scheduleDate = QDateTime::currentDateTimeUtc().toTimeZone(zone).date().toString(QStringLiteral("yyyy-MM-dd"));
    // Suggests the next half hour, strictly after now: 10:10 gives 10:30, and 10:30 sharp gives
    // 11:00, because the division drops the remainder before one step is added. While the user is
    // entering a time of their own, the field is left alone.
    if (!otherTimeMode) {
        const qint64 next = (QDateTime::currentSecsSinceEpoch() / 1800 + 1) * 1800;
        otherTimeEdit->setTime(QDateTime::fromSecsSinceEpoch(next, Qt::UTC).toTimeZone(zone).time());
    }
    updateScheduleDateButton();
    if (ready)
        fetchOpenSlots();
}

// Asks for the open times of the chosen day. It does nothing until applyScheduleBoot has found
// both a schedule and a type.
void KTVideoViewController::fetchOpenSlots()
{
    if (scheduleResourceId == 0 || scheduleTypeId == 0 || scheduleDate.isEmpty())
        return;
    // The old slots and the selection go before the request leaves. selectedSlot is an index into
    // openSlots, so keeping it would make it point at another day's time.
    openSlots.clear();
    selectedSlot = -1;
    rebuildSlotButtons();
    slotStatusLabel->setText(QStringLiteral("Checking your calendar…"));
    // Raised for each query, so that when the user clicks through several days just the last one's
    // reply is shown, in whatever order the replies come.
    const int generation = ++slotRequestGeneration;
    // %2 stands twice in the path, so the range begins and ends on the same day.
    apptRequest("GET",
                QStringLiteral("/api/availability?appt_type_id=%1&from=%2&to=%2&resource_id=%3")
                    .arg(scheduleTypeId)
                    .arg(scheduleDate)
                    .arg(scheduleResourceId),
                {}, [this, generation](const QVariant &value, const QString &error, const QString &) {
                    applyOpenSlots(generation, value, error);
                });
}

void KTVideoViewController::applyOpenSlots(int generation, const QVariant &value, const QString &error)
{
    // An outdated reply must not touch the status line either, since that line already speaks of
    // the newer query.
    if (generation != slotRequestGeneration)
        return;
    if (!error.isEmpty()) {
        slotStatusLabel->setText(QStringLiteral("Couldn't check availability: %1").arg(error));
        return;
    }
    // Takes both {"slots": [...]} and a bare list. Anything else counts as a day without open
    // times.
    const QVariantList raw = KTJson::isMap(value)    ? KTJson::listValue(value.toMap(), QStringLiteral("slots"))
                             : KTJson::isList(value) ? value.toList()
                                                     : QVariantList();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QVariantList kept;
    for (const QVariant &v : raw) {
        const QDateTime at = parseIso(str(v.toMap(), "start_at"));
        // A slot stays for one minute after its start: one at 10:00 is kept at 10:01:00 and
        // dropped at 10:01:01. scheduleMeetingClicked allows the same minute, so a slot just shown
        // can still be booked. An entry with an unreadable start is not judged here and stays.
        if (at.isValid() && at.secsTo(now) > 60)
            continue;
        kept << v;
    }
    // The buttons are made from openSlots, so it has to be set before the rebuild.
    openSlots = kept;
    rebuildSlotButtons();
    // The raw list tells two empty results apart: entries that have all passed, or a day that had
    // none from the start.
    if (!kept.isEmpty())
        slotStatusLabel->setText(QStringLiteral("Open times on your calendar (%1)").arg(kept.size()));
    else if (!raw.isEmpty())
        slotStatusLabel->setText(QStringLiteral("No open times left today — use Other time… or pick another day."));
    else
        slotStatusLabel->setText(QStringLiteral("No open times on this day — pick another day, or use Other time…."));
}

// Makes a button text from a local "date time" pair without converting zones: "2025-06-10 14:30"
// becomes "2:30pm" and "2025-06-10 09:00" becomes "9am". There must be exactly one space. A text
// joined by "T" is one part and gives "?". Seconds are ignored.
QString KTVideoViewController::slotLabel(const QString &startLocal)
{
    const QStringList parts = startLocal.split(QLatin1Char(' '));
    if (parts.size() != 2)
        return QStringLiteral("?");
    const QStringList hm = parts.at(1).split(QLatin1Char(':'));
    if (hm.size() < 2)
        return QStringLiteral("?"); // a day and a time without ":": nothing to show
    bool okH = false, okM = false;
    qint64 hours = hm.at(0).toLongLong(&okH);
    qint64 minutes = hm.at(1).toLongLong(&okM);
    // An unreadable or huge hour counts as 0. The limit to int range also keeps hours * 60 below
    // from overflowing 64 bits.
    if (!okH || hours > INT_MAX || hours < INT_MIN)
        hours = 0;
    qint64 hour = 0, minute = 0;
    if (!okM || minutes > INT_MAX || minutes < INT_MIN) {
        hour = hours;
        minute = 0;
    } else {
        // Minutes beyond 59 carry into the hour: "9:75" is 615 minutes, thus 10:15. With
        // unreadable minutes the branch above shows the hour alone.
        const qint64 total = hours * 60 + minutes;
        hour = total / 60;
        minute = total % 60;
    }
    // C++ keeps the sign of a negative remainder, so 24 is added before the second modulo: 25
    // becomes 1 and -1 becomes 23.
    const qint64 h24 = ((hour % 24) + 24) % 24;
    const QString suffix = h24 < 12 ? QStringLiteral("am") : QStringLiteral("pm");
    // The twelve-hour clock has no 0: hour 0 reads 12am and hour 12 reads 12pm.
    qint64 h = h24 % 12;
    if (h == 0)
        h = 12;
    if (minute == 0)
        return QStringLiteral("%1%2").arg(h).arg(suffix);
    // Two digits with a leading zero, as in "9:05am". A negative total leaves a negative
    // remainder, whose sign is dropped here.
    return QStringLiteral("%1:%2%3").arg(h).arg(qAbs(minute), 2, 10, QLatin1Char('0')).arg(suffix);
}

// Makes one button for each entry of openSlots, in the same order. The buttons carry that index,
// so every change to openSlots must be followed by a call to this.
void KTVideoViewController::rebuildSlotButtons()
{
    KTFlowLayout *flow = slotFlow->flowLayout();
    // takeAt hands the item over to the caller. Deleting the item does not delete its button, so
    // both are disposed of.
    while (QLayoutItem *item = flow->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    slotButtons.clear();
    for (int i = 0; i < openSlots.size(); ++i) {
        auto *b = new QPushButton(slotLabel(str(openSlots.at(i).toMap(), "start_local")), slotFlow);
        b->setCheckable(true);
        b->setChecked(i == selectedSlot);
        QFont f = b->font();
        f.setPixelSize(11);
        b->setFont(f);
        b->setFixedHeight(22);
        connect(b, &QPushButton::clicked, this, [this, i] { selectSlot(i); });
        flow->addWidget(b);
        slotButtons << b;
    }
    slotFlow->setVisible(!openSlots.isEmpty());
}

// Makes a slot the chosen start and leaves the "Other time" mode.
void KTVideoViewController::selectSlot(int index)
{
    selectedSlot = index;
    // The click has already toggled the checkable button, so a second click on the chosen slot
    // would leave it unticked. Setting all of them again keeps it ticked. setChecked emits no
    // clicked, so this does not call itself.
    for (int i = 0; i < slotButtons.size(); ++i)
        slotButtons.at(i)->setChecked(i == index);
    otherTimeMode = false;
    {
        // Blocked so that otherTimeToggled does not run from here. The mode flag and the time
        // field are set by hand around it.
        const QSignalBlocker block(otherTimeButton);
        otherTimeButton->setChecked(false);
    }
    otherTimeEdit->hide();
}

void KTVideoViewController::toggleDatePopup()
{
    if (scheduleDatePopup && scheduleDatePopup->isVisible()) {
        scheduleDatePopup->hide();
        return;
    }
    // Made at the first opening and used again afterwards. As a Qt::Popup the frame also closes
    // when the user clicks outside it.
    if (!scheduleDatePopup) {
        scheduleDatePopup = new QFrame(this, Qt::Popup);
        scheduleDatePopup->setFrameShape(QFrame::StyledPanel);
        auto *l = new QVBoxLayout(scheduleDatePopup);
        l->setContentsMargins(6, 6, 6, 6);
        scheduleCalendar = new QCalendarWidget(scheduleDatePopup);
        scheduleCalendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        l->addWidget(scheduleCalendar);
        connect(scheduleCalendar, &QCalendarWidget::clicked, this, &KTVideoViewController::pickScheduleDate);
    }
    // Set at every opening, because midnight may have passed or the bundle may have brought
    // another zone since the last one.
    scheduleCalendar->setMinimumDate(QDateTime::currentDateTimeUtc().toTimeZone(scheduleTimeZone()).date());
    const QDate chosen = QDate::fromString(scheduleDate, QStringLiteral("yyyy-MM-dd"));
    // The calendar is connected through clicked, which setSelectedDate does not emit, so
    // preselecting the day starts no query.
    if (chosen.isValid())
        scheduleCalendar->setSelectedDate(chosen);
    scheduleDatePopup->adjustSize();
    // A popup is a window of its own and needs screen coordinates. It sits 2 px below the button.
    scheduleDatePopup->move(scheduleDateButton->mapToGlobal(QPoint(0, scheduleDateButton->height() + 2)));
    scheduleDatePopup->show();
}

void KTVideoViewController::pickScheduleDate(const QDate &date)
{
    if (scheduleDatePopup)
        scheduleDatePopup->hide();
    const QString text = date.toString(QStringLiteral("yyyy-MM-dd"));
    // Picking the same day again keeps the chosen slot and sends no new query.
    if (text == scheduleDate)
        return;
    scheduleDate = text;
    // fetchOpenSlots would clear this too, but it returns early while the ids are unknown, and the
    // old day's choice must go even then. The "Other time" mode stays on, and its time then
    // applies to the new day.
    selectedSlot = -1;
    updateScheduleDateButton();
    fetchOpenSlots();
}

void KTVideoViewController::updateScheduleDateButton()
{
    if (scheduleDate.isEmpty()) {
        scheduleDateButton->setText(QStringLiteral("Pick a date"));
        return;
    }
    // The button is always in English, whatever the system's language: "2025-06-10" shows as "Tue,
    // Jun 10, 2025". A date that cannot be read is shown as it stands.
    const QDate d = QDate::fromString(scheduleDate, QStringLiteral("yyyy-MM-dd"));
    scheduleDateButton->setText(d.isValid() ? QLocale(QLocale::English).toString(d, QStringLiteral("ddd, MMM d, yyyy"))
                                            : scheduleDate);
}

// Switches between a typed time and the slots. Turning it off does not bring back the earlier
// slot, so nothing is chosen until the user picks again.
void KTVideoViewController::otherTimeToggled(bool checked)
{
    otherTimeMode = checked;
    otherTimeEdit->setVisible(checked);
    if (!checked)
        return;
    selectedSlot = -1;
    for (QPushButton *b : std::as_const(slotButtons))
        b->setChecked(false);
    otherTimeEdit->setFocus(Qt::OtherFocusReason);
}

// The start as one moment in time, from the typed time or the selected slot. An invalid result
// means that nothing usable is chosen, and scheduleMeetingClicked then asks for a time.
QDateTime KTVideoViewController::chosenMeetingStart() const
{
    if (otherTimeMode) {
        const QDate d = QDate::fromString(scheduleDate, QStringLiteral("yyyy-MM-dd"));
        if (!d.isValid())
            return {};
        // A wall time that daylight saving skips or repeats: the zone helper reads it with the
        // offset before the change (a skipped 02:30 is 03:30, a repeated 01:30 the first one).
        return KTZoneTime::fromLocal(d, otherTimeEdit->time(), scheduleTimeZone());
    }
    // The slot's start_at is used, not the start_local of its button: the first can be compared
    // with the current time directly. The range check covers the -1 for "none".
    if (selectedSlot >= 0 && selectedSlot < openSlots.size())
        return parseIso(str(openSlots.at(selectedSlot).toMap(), "start_at"));
    return {};
}

void KTVideoViewController::scheduleMeetingClicked()
{
    // One booking at a time: a second click before the reply would book and invite twice.
    if (creatingMeeting)
        return;
    const QDateTime start = chosenMeetingStart();
    if (!start.isValid()) {
        scheduleStatusLabel->setText(otherTimeMode ? QStringLiteral("Enter a time.")
                                                   : QStringLiteral("Pick a time for the meeting."));
        return;
    }
    // One minute of grace, so a start of 10:00 still passes at 10:00:45, after the user has taken
    // a moment to press the button.
    if (start.secsTo(QDateTime::currentDateTimeUtc()) > 60) {
        scheduleStatusLabel->setText(QStringLiteral("Pick a time that hasn't passed."));
        return;
    }
    const int minutes = scheduleLengthBox->currentData().toInt();
    const QString title = scheduleTitleField->text().trimmed();
    creatingMeeting = true;
    scheduleButton->setEnabled(false);
    scheduleStatusLabel->setText(QStringLiteral("Scheduling…"));
    const int generation = accountGeneration;
    bookVideoMeeting(title, start, minutes, invitees,
                     [this, start, generation](const QVariantMap &appointment, const QString &error) {
                         if (generation != accountGeneration)
                             return;
                         // Released before the outcome is looked at, so that after an error the
                         // user can try again. The title, time and people stay in the form for
                         // that.
                         creatingMeeting = false;
                         scheduleButton->setEnabled(true);
                         if (!error.isEmpty()) {
                             scheduleStatusLabel->setText(QStringLiteral("Couldn't schedule: %1").arg(error));
                             return;
                         }
                         // A booking can succeed without a video room. The record then has no
                         // "code", which makes the confirmation say so and hides "Join Now".
                         const QVariantMap video = KTJson::mapValue(appointment, QStringLiteral("video"));
                         const QString code = str(video, "code");
                         QVariantMap record{{"start", start}, {"people", int(invitees.size())}};
                         if (!code.isEmpty()) {
                             record.insert(QStringLiteral("code"), code);
                             // The service's own spelling of the code is preferred. It is
                             // formatted here only if the service sent none.
                             const QVariant display = video.value(QStringLiteral("display"));
                             record.insert(QStringLiteral("display"),
                                           KTJson::isNull(display) ? KTVideoSignalingManager::formattedMeetingCode(code)
                                                                   : KTJson::toString(display, QString()));
                             const QString link = str(video, "link");
                             if (!link.isEmpty())
                                 record.insert(QStringLiteral("link"), link);
                         }
                         // The confirmation reads everything from scheduledMeeting, so the record
                         // has to be stored first.
                         scheduledMeeting = record;
                         showScheduledConfirmation();
                     });
}

// Books one meeting and reports through the completion: an empty error with the appointment, or an
// empty map with the reason. It looks up the schedule and the type in the bundle again and does
// not use the form's ids, so it does not depend on applyScheduleBoot having run.
void KTVideoViewController::bookVideoMeeting(const QString &title, const QDateTime &start, int minutes,
                                             const QList<QVariant> &people,
                                             std::function<void(const QMap<QString, QVariant> &, const QString &)> completion)
{
    ensureAppointmentBoot([this, title, start, minutes, people, completion](const QVariantMap &boot, const QString &error) {
        if (boot.isEmpty()) {
            completion({}, error.isEmpty() ? QStringLiteral("Couldn't reach the appointment service.") : error);
            return;
        }
        const QVariantMap schedule = mySchedule(boot);
        if (schedule.isEmpty()) {
            completion({}, QStringLiteral("Your account has no schedule yet, so a meeting can't be booked."));
            return;
        }
        const QVariantMap type = videoMeetingType(schedule, boot);
        if (type.isEmpty()) {
            completion({}, QStringLiteral("No video meeting type is set up on your schedule."));
            return;
        }
        // The service takes a wall-clock date and time in the schedule's zone, not a moment in
        // time. 18:30 UTC on June 10 is sent as 2025-06-10 and 14:30 for New York. Seconds are
        // dropped.
        const QDateTime local = start.toTimeZone(scheduleTimeZone());
        QVariantMap body{{"appt_type_id", KTJson::int64Value(type, QStringLiteral("rid"), 0)},
                         {"resource_id", KTJson::int64Value(schedule, QStringLiteral("rid"), 0)},
                         {"start_date", local.date().toString(QStringLiteral("yyyy-MM-dd"))},
                         {"start_time", local.time().toString(QStringLiteral("HH:mm"))},
                         {"override", true},
                         {"video_enabled", true}};
        if (!title.isEmpty())
            body.insert(QStringLiteral("title"), title);
        // The length is sent only when it differs from the type's own. For a 30-minute type,
        // "Default length" (0) and "30 min" both leave the field out, and "45 min" sends 45.
        if (minutes > 0 && minutes != KTJson::intValue(type, QStringLiteral("duration_minutes"), 0))
            body.insert(QStringLiteral("duration_minutes"), minutes);
        QVariantList participants;
        // Missing details go out as JSON null instead of empty strings, so each participant has
        // the same four keys.
        auto orNull = [](const QString &s) { return s.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(s); };
        for (const QVariant &v : people) {
            const QVariantMap p = v.toMap();
            // A person without a name is left out of the booking.
            if (str(p, "name").isEmpty())
                continue;
            participants << QVariantMap{{"contact_uuid", orNull(str(p, "uuid"))},
                                        {"contact_name", str(p, "name")},
                                        {"contact_phone", orNull(str(p, "phone"))},
                                        {"contact_email", orNull(str(p, "email"))}};
        }
        if (!participants.isEmpty())
            body.insert(QStringLiteral("participants"), participants);
        apptRequest("POST", QStringLiteral("/api/appointments"), body,
                    [completion](const QVariant &value, const QString &err, const QString &) {
                        if (!err.isEmpty())
                            completion({}, err);
                        else
                            completion(value.toMap(), QString());
                    });
    });
}

void KTVideoViewController::showScheduledConfirmation()
{
    // The stored start is a moment in time. It is shown in the schedule's zone, like the times in
    // the form, but in the date and time format of the user's system.
    const QDateTime local = scheduledMeeting.value(QStringLiteral("start")).toDateTime().toTimeZone(scheduleTimeZone());
    const int people = scheduledMeeting.value(QStringLiteral("people")).toInt();
    QString text = QStringLiteral("Scheduled for %1 at %2")
                       .arg(QLocale().toString(local.date(), QLocale::LongFormat),
                            QLocale().toString(local.time(), QLocale::ShortFormat));
    if (people > 0)
        text += QStringLiteral("\n%1 %2 invited — invitations are on their way")
                    .arg(people)
                    .arg(people == 1 ? QStringLiteral("person") : QStringLiteral("people"));
    const QString display = str(scheduledMeeting, "display");
    if (!display.isEmpty())
        text += QStringLiteral("\n\nMeeting code  ") + display;
    else
        text += QStringLiteral("\n\nNo video room was created for this meeting.");
    scheduledLabel->setText(text);
    // Joining is offered from 15 minutes (900 s) before the start: for 14:00 from 13:45 on. This
    // is decided once, as the panel opens, so a panel left open does not gain the button later.
    const QDateTime start = scheduledMeeting.value(QStringLiteral("start")).toDateTime();
    scheduledJoinButton->setVisible(!str(scheduledMeeting, "code").isEmpty()
                                    && QDateTime::currentDateTimeUtc() >= start.addSecs(-900));
    scheduleForm->hide();
    // Hidden by itself as well, or it would reappear together with its parent when the form is
    // shown again.
    inviteeSuggestionList->hide();
    scheduledPanel->show();
}

// Empties the form and brings it back in front of the confirmation without sending a request. The
// boot bundle and the account users are kept.
void KTVideoViewController::resetScheduleFormState()
{
    scheduledMeeting.clear();
    scheduleTitleField->clear();
    // An empty date makes the next applyScheduleBoot begin with today again.
    scheduleDate.clear();
    otherTimeMode = false;
    selectedSlot = -1;
    {
        const QSignalBlocker block(otherTimeButton);
        otherTimeButton->setChecked(false);
    }
    otherTimeEdit->hide();
    scheduleLengthBox->setCurrentIndex(0);
    invitees.clear();
    renderInvitees();
    clearInviteeField();
    openSlots.clear();
    // A slot reply still on its way now carries an old number and cannot fill the emptied form.
    ++slotRequestGeneration;
    rebuildSlotButtons();
    slotStatusLabel->clear();
    scheduleStatusLabel->clear();
    scheduleButton->setEnabled(true);
    // Zero ids hold back the availability query until applyScheduleBoot has set them anew.
    scheduleResourceId = scheduleTypeId = 0;
    scheduleTypeMinutes = 0;
    scheduledPanel->hide();
    scheduleForm->show();
    updateScheduleDateButton();
}

// The order matters: the bundle is usually at hand by now, so prepareScheduleForm fills in the ids
// and today's date at once, and a reset after it would wipe them.
void KTVideoViewController::resetScheduleForm()
{
    resetScheduleFormState();
    prepareScheduleForm();
}

// ---- Invitees ----

void KTVideoViewController::inviteeTextChanged(const QString &text)
{
    // Each change to the text restarts the timer, so the wait begins again with every key and a
    // fast typist does not set off a search per letter. Below two characters the list is emptied
    // at once.
    inviteeSearchTimer->stop();
    if (text.trimmed().size() >= 2) {
        inviteeSearchTimer->start();
        return;
    }
    inviteeSuggestions.clear();
    renderInviteeSuggestions();
}

// Builds the suggestions in two steps: colleagues and a typed guest from what is at hand, shown
// right away, then the contacts when their search answers.
void KTVideoViewController::runSchedSearch(const QString &query)
{
    if (query.size() < 2)
        return;
    // The "@" of a handle is removed for matching colleagues only. The email and phone checks and
    // the contact search get the text as typed.
    const QString term = query.startsWith(QLatin1Char('@')) ? query.mid(1) : query;
    const qint64 myRid = KTJson::int64Value(KTJson::mapValue(apptBoot, QStringLiteral("auth")), QStringLiteral("user_rid"), 0);
    QVariantList rows;
    for (const QVariant &v : std::as_const(accountUsers)) {
        // Six colleagues at most. With one guest row that makes seven, which leaves room for
        // contacts up to the ten rows allowed by mergeInviteeContacts.
        if (rows.size() >= 6)
            break;
        const QVariantMap u = v.toMap();
        const qint64 rid = KTJson::int64Value(u, QStringLiteral("rid"), 0);
        if (rid == myRid)
            continue;
        const QString name = str(u, "contact_name");
        const QString email = str(u, "email_address");
        const QString handle = str(u, "userid_handle");
        if (!name.contains(term, Qt::CaseInsensitive) && !email.contains(term, Qt::CaseInsensitive)
            && !handle.contains(term, Qt::CaseInsensitive))
            continue;
        if (name.startsWith(QLatin1String("__")))
            continue;
        // A colleague without a name appears under the handle, or else as "User 12" for rid 12.
        // The entry thus always has a name, without which bookVideoMeeting would skip it.
        QVariantMap entry{{"name", !name.isEmpty()     ? name
                                   : !handle.isEmpty() ? handle
                                                       : QStringLiteral("User %1").arg(rid)},
                          {"kind", "staff"}};
        if (!email.isEmpty())
            entry.insert(QStringLiteral("email"), email);
        if (!handle.isEmpty())
            entry.insert(QStringLiteral("handle"), handle);
        rows << entry;
    }
    // A complete address or phone number can be invited without being known. The name stays as
    // typed, while "phone" holds the digits taken from it.
    if (looksLikeEmail(query)) {
        rows << QVariantMap{{"name", query}, {"email", query}, {"kind", "guest"}};
    } else if (const QString digits = guestPhoneDigits(query); !digits.isEmpty()) {
        rows << QVariantMap{{"name", query}, {"phone", digits}, {"kind", "guest"}};
    }
    inviteeSuggestions = rows;
    renderInviteeSuggestions();
    // The hook may be unset, in which case the list ends with the rows above. The account number
    // is compared on return, so contacts found for an earlier account are not shown.
    if (KTVideoPeopleHooks::contactSearch) {
        const int generation = accountGeneration;
        KTVideoPeopleHooks::contactSearch(query, this, [this, query, generation](const QVariantList &summaries) {
            if (generation == accountGeneration)
                mergeInviteeContacts(query, summaries);
        });
    }
}

// Adds found contacts below the rows already shown.
void KTVideoViewController::mergeInviteeContacts(const QString &query, const QVariantList &summaries)
{
    // The answer counts only while the field still holds the text that was searched for. If the
    // user typed on or added someone meanwhile, it is dropped. The comparison uses the trimmed
    // text, so the query has to be trimmed too.
    if (summaries.isEmpty() || inviteeField->text().trimmed() != query)
        return;
    QVariantList rows = inviteeSuggestions;
    for (const QVariant &v : summaries) {
        if (rows.size() >= 10)
            break;
        const QVariantMap c = v.toMap();
        const QString name = str(c, "displayName");
        if (name.isEmpty())
            continue;
        QVariantMap entry{{"name", name}, {"kind", "contact"}};
        // Renames the contact's fields to those of an invitee entry. The uuid kept here is what
        // bookVideoMeeting later sends as contact_uuid.
        for (const auto &[to, from] : {std::pair{"uuid", "uuid"}, std::pair{"handle", "userHandle"},
                                       std::pair{"phone", "primaryPhoneNumber"}, std::pair{"email", "email"}}) {
            const QString value = str(c, from);
            if (!value.isEmpty())
                entry.insert(QString::fromLatin1(to), value);
        }
        bool dup = false;
        // Compares with the rows added in this loop too, so neither a colleague nor a contact
        // found twice gets a second row.
        for (const QVariant &r : std::as_const(rows)) {
            if (isSamePerson(r.toMap(), entry)) {
                dup = true;
                break;
            }
        }
        if (!dup)
            rows << entry;
    }
    inviteeSuggestions = rows;
    renderInviteeSuggestions();
}

void KTVideoViewController::renderInviteeSuggestions()
{
    inviteeSuggestionList->clear();
    for (const QVariant &v : std::as_const(inviteeSuggestions)) {
        const QVariantMap e = v.toMap();
        const QString name = str(e, "name");
        const QString handle = str(e, "handle");
        // One detail tells people of the same name apart: the handle, else the email, else the
        // phone.
        QString secondary = !handle.isEmpty() ? QStringLiteral("@") + handle : str(e, "email");
        if (secondary.isEmpty())
            secondary = str(e, "phone");
        const QString kind = str(e, "kind");
        const QString kindLabel = kind == QLatin1String("staff")   ? QStringLiteral("colleague")
                                  : kind == QLatin1String("guest") ? QStringLiteral("add as guest")
                                                                   : QStringLiteral("contact");
        // The label is rich text, so names and details are escaped. A "<" in a name would
        // otherwise be taken as markup.
        QString text = QStringLiteral("<b>%1</b>").arg(name.toHtmlEscaped());
        // A guest typed as an email has that email as the name as well, and it is not shown twice.
        if (!secondary.isEmpty() && secondary != name)
            text += QStringLiteral("&nbsp;&nbsp;<span style='color:gray'>%1</span>").arg(secondary.toHtmlEscaped());
        text += QStringLiteral("<span style='color:#8e8e93'>&nbsp;&nbsp;· %1</span>").arg(kindLabel);
        auto *item = new QListWidgetItem(inviteeSuggestionList);
        // The list does not take the row's height from the label set on it, so the height is given
        // here.
        item->setSizeHint(QSize(0, 24));
        auto *label = new QLabel(text);
        label->setTextFormat(Qt::RichText);
        label->setContentsMargins(8, 0, 8, 0);
        // Lets clicks pass through the label to the list. Otherwise itemClicked might not fire and
        // the suggestion could not be picked.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        inviteeSuggestionList->setItemWidget(item, label);
    }
    // Placed and raised before it is shown, so it does not first appear at an old position or
    // behind the form's other widgets.
    if (!inviteeSuggestions.isEmpty()) {
        placeInviteeSuggestions();
        inviteeSuggestionList->raise();
    }
    inviteeSuggestionList->setVisible(!inviteeSuggestions.isEmpty());
}

void KTVideoViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitHubHeading();
    // The suggestions stay under the People field when the form moves with the window.
    if (inviteeSuggestionList && inviteeSuggestionList->isVisible())
        placeInviteeSuggestions();
}

void KTVideoViewController::placeInviteeSuggestions()
{
    // 2 px under the field, its width, 104 px high, in the form's coordinates.
    const QRect field(inviteeField->mapTo(scheduleForm, QPoint(0, 0)), inviteeField->size());
    // QRect::bottom() is the last pixel row inside the field, hence the + 1. A field at y 200 with
    // a height of 24 has its bottom at 223, and the list begins at 226.
    inviteeSuggestionList->setGeometry(field.left(), field.bottom() + 1 + 2, field.width(), 104);
}

// Adds one person, from a suggestion or typed. Someone already invited just clears the field. At
// the limit of ten the text stays in the field and the status line says why.
void KTVideoViewController::addInvitee(const QVariantMap &entry)
{
    for (const QVariant &v : std::as_const(invitees)) {
        if (isSamePerson(v.toMap(), entry)) {
            clearInviteeField();
            return;
        }
    }
    if (invitees.size() >= 10) {
        scheduleStatusLabel->setText(QStringLiteral("Up to 10 people per meeting."));
        return;
    }
    invitees << entry;
    clearInviteeField();
    renderInvitees();
}

// Return takes the first suggestion if the list is open, else a typed email, else a typed phone
// number. Other text stays in the field and adds nobody.
void KTVideoViewController::inviteeReturnPressed()
{
    const QString text = inviteeField->text().trimmed();
    if (inviteeSuggestionList->isVisible() && !inviteeSuggestions.isEmpty()) {
        addInvitee(inviteeSuggestions.constFirst().toMap());
    } else if (looksLikeEmail(text)) {
        addInvitee({{"name", text}, {"email", text}, {"kind", "guest"}});
    } else if (const QString digits = guestPhoneDigits(text); !digits.isEmpty()) {
        addInvitee({{"name", text}, {"phone", digits}, {"kind", "guest"}});
    }
}

// Stops the timer first, so a search still waiting cannot reopen the list after the field is
// emptied.
void KTVideoViewController::clearInviteeField()
{
    inviteeSearchTimer->stop();
    {
        // Without the block, clear() would call inviteeTextChanged, whose work is done by the
        // lines here.
        const QSignalBlocker block(inviteeField);
        inviteeField->clear();
    }
    inviteeSuggestions.clear();
    renderInviteeSuggestions();
    // The cursor returns to the field, so several people can be added one after another.
    inviteeField->setFocus(Qt::OtherFocusReason);
}

// Rebuilds all chips after each change, because each holds its index: when person 0 of three goes,
// persons 1 and 2 become 0 and 1, and kept chips would remove the wrong one.
void KTVideoViewController::renderInvitees()
{
    KTFlowLayout *flow = inviteeChipFlow->flowLayout();
    // deleteLater matters here: this also runs from a chip's own click, and deleting the chip at
    // once would destroy it while it is still sending its signal.
    while (QLayoutItem *item = flow->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (int i = 0; i < invitees.size(); ++i) {
        const QVariantMap e = invitees.at(i).toMap();
        auto *chip = new KTVideoChipView(str(e, "name"), inviteeChipFlow);
        QString tip = str(e, "email");
        if (tip.isEmpty())
            tip = str(e, "phone");
        chip->setToolTip(tip.isEmpty() ? QStringLiteral("Remove") : tip);
        connect(chip, &KTVideoChipView::clicked, this, [this, i] {
            // Guards against a second click on a chip that is already replaced but not yet
            // deleted.
            if (i < invitees.size()) {
                invitees.removeAt(i);
                renderInvitees();
            }
        });
        flow->addWidget(chip);
    }
    // More or fewer chips can change the number of rows, so the form's layout is told to ask for
    // the height again.
    inviteeChipFlow->updateGeometry();
}
