/*
 * Turns the data held by the screen into rows: five cards read lists in boot, while the shared
 * calendars card reads settingsCalendars, which has its own loading and error state. The helpers
 * at the top smooth over loosely typed JSON, so a missing or wrongly typed field becomes a
 * fallback text, 0 or false instead of stopping the card. Row buttons lead to an opener, a delete,
 * a signal or toggleActive. A change that goes through ends in a reload, which builds the cards
 * again from fetched data, so nothing in a row has to be updated in place.
 */
#include "ApptSettingsViewController_p.h"

#include "AppointmentManager.h"
#include "KTJson.h"

#include <QCheckBox>
#include <QPushButton>

// The six cards of the settings screen. Each walks a list of the screen's data and builds one row
// per record; rows carry only the record's id, and their actions look the record up again.

namespace {
// Goes in front of a description only when there is one, so a row without it does not end in a
// dangling dot.
const QString kSep = QStringLiteral(" · ");

// Suffix to place right after a noun: 1 gives nothing, while 0 and 2 both give "s", as in "0
// schedules".
QString plural(qint64 count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

// Keeps the list's order and drops entries that are not JSON objects, such as a null. Without this
// a stray entry would become an "(unnamed)" row with id 0, and its buttons would act on that id.
QVariantList maps(const QVariantList &list)
{
    QVariantList out;
    for (const QVariant &item : list)
        if (KTJson::isMap(item))
            out.append(item);
    return out;
}

// "name" when it holds text (an empty text stays empty), else "(unnamed)".
QString textNameOrUnnamed(const QVariantMap &map)
{
    const QVariant name = map.value(QStringLiteral("name"));
    return KTJson::isString(name) ? name.toString() : QStringLiteral("(unnamed)");
}

// "name" read as text, "(unnamed)" when that is empty.
QString nameOrUnnamed(const QVariantMap &map)
{
    const QString name = KTJson::stringValue(map, QStringLiteral("name"));
    return name.isEmpty() ? QStringLiteral("(unnamed)") : name;
}

// A missing key and a value that is not text both come back as an empty string, so callers need to
// test only isEmpty.
QString textOnly(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return KTJson::isString(v) ? v.toString() : QString();
}

// Either mark is enough: a schedule with is_private false but sharing "LISTED" still counts.
// resourcesCard shows the result as its PRIVATE badge and mySchedulesCard as "Only some people",
// so both cards agree about the same record.
bool restricted(const QVariantMap &schedule)
{
    return KTJson::boolValue(schedule, QStringLiteral("is_private"), false)
        || KTJson::stringValue(schedule, QStringLiteral("sharing")) == QLatin1String("LISTED");
}
} // namespace

// The match is exact. Any other value, an absent one included, gives an empty string, which
// resourcesCard takes to mean no badge.
QString ApptSettingsViewController::Private::aiAccessBadge(const QString &aiAccess)
{
    if (aiAccess == QLatin1String("BOOK"))
        return QStringLiteral("AI BOOK");
    if (aiAccess == QLatin1String("READ"))
        return QStringLiteral("AI READ");
    return QString();
}

// Uses calendar_ids when it is a list and falls back to the single calendar_name only when it is
// not, so an empty list gives an empty result even if calendar_name is set. An id without a row in
// boot's calendars, or whose row has an empty name, is left out. With ids 3, null and 9, where 3
// is "Clinic" and 9 is not in boot, the result is "Clinic".
QString ApptSettingsViewController::Private::calendarNamesForResource(const QVariantMap &schedule) const
{
    const QVariant ids = schedule.value(QStringLiteral("calendar_ids"));
    if (!KTJson::isList(ids))
        return textOnly(schedule, QStringLiteral("calendar_name"));
    QStringList names;
    for (const QVariant &id : ids.toList()) {
        if (KTJson::isNull(id))
            continue;
        const QString name = KTJson::stringValue(bootRowById(QStringLiteral("calendars"), KTJson::toInt64(id, 0)),
                                                 QStringLiteral("name"));
        if (!name.isEmpty())
            names << name;
    }
    return names.join(QStringLiteral(", "));
}

// Rows here act on the calendar as a record: its users, its details, its active flag and its
// deletion. The other two calendar cards open ApptCalendarEditorController instead, through
// openCalendarViewEditor.
KTApptCardView *ApptSettingsViewController::Private::calendarsCard()
{
    QList<QWidget *> rows;
    for (const QVariant &item : maps(KTJson::listValue(boot, QStringLiteral("calendars")))) {
        const QVariantMap c = item.toMap();
        const QString title = textNameOrUnnamed(c);
        // Records whose name begins with two underscores are kept off the card. The test runs on
        // the displayed title, so a record without a name passes as "(unnamed)".
        if (title.startsWith(QLatin1String("__")))
            continue;
        const qint64 id = KTJson::int64Value(c, QStringLiteral("rid"), 0);
        const qint64 count = KTJson::int64Value(c, QStringLiteral("resource_count"), 0);
        const QString description = textOnly(c, QStringLiteral("description"));
        // The count is filled in first, then the suffix and the description together in one
        // two-argument call, which replaces both places in a single pass. A description that
        // itself contains "%3" is therefore shown as typed. A count of 2 with the description
        // "Main office" reads "2 Appointment Resources · Main office".
        const QString subtitle = QStringLiteral("%1 Appointment Resource%2%3")
                                     .arg(count)
                                     .arg(plural(count), description.isEmpty() ? QString() : kSep + description);
        rows << makeRow(rowTitleHtml(title, subtitle, {}),
                        {cardButton(QStringLiteral("Users"),
                                    [this, id] {
                                        openUsersEditor(QStringLiteral("/api/calendars/%1/users").arg(id),
                                                        QStringLiteral("Calendar Users"));
                                    }),
                         cardButton(QStringLiteral("Edit"),
                                    [this, id] { openCalendarEditor(bootRowById(QStringLiteral("calendars"), id)); }),
                         activeToggle(KTJson::boolValue(c, QStringLiteral("active"), false),
                                      [this, id](bool value) {
                                          // toggleActive owns the completion, that is, the error
                                          // alert and the reload. The inner function only names
                                          // the request to send, and it sends the active field
                                          // alone, so the toggle cannot overwrite other fields
                                          // with old values from the card.
                                          toggleActive(
                                              [this, id](bool v, Result done) {
                                                  AppointmentManager::instance()->updateCalendar(
                                                      id, {{QStringLiteral("active"), v}}, q, std::move(done));
                                              },
                                              value);
                                      }),
                         removeButton([this, id] { calDelete(id); })});
    }
    // Adding goes through the same opener as editing, with an empty map in place of a record.
    return makeCard(QStringLiteral("Calendars"), rows, QStringLiteral("+ Add Calendar"),
                    [this] { openCalendarEditor({}); });
}

// The list comes from settingsCalendars, so the button actions look their row up through
// settingsCalendarById and not in boot. If the calendar is gone from the list by the time of the
// click, the lookup is empty and Open, Members and Edit do nothing.
KTApptCardView *ApptSettingsViewController::Private::sharedCalendarsCard()
{
    QList<QWidget *> rows;
    for (const QVariant &item : settingsCalendars) {
        const QVariantMap c = item.toMap();
        const qint64 id = KTJson::int64Value(c, QStringLiteral("rid"), 0);
        const bool active = KTJson::boolValue(c, QStringLiteral("active"), false);
        const bool inMenu = KTJson::boolValue(c, QStringLiteral("in_menu"), false);
        QStringList badges;
        if (!active)
            badges << QStringLiteral("INACTIVE");
        if (inMenu)
            badges << QStringLiteral("IN MY MENU");
        const qint64 viewerCount = KTJson::int64Value(c, QStringLiteral("viewer_count"), 0);
        QString viewers;
        // viewers_all wins over the number: with it on and a viewer_count of 3 the row reads
        // "Everyone". Without it, 1 gives "1 person", 3 gives "3 people" and 0 gives "nobody yet".
        if (KTJson::boolValue(c, QStringLiteral("viewers_all"), false))
            viewers = QStringLiteral("Everyone");
        else if (viewerCount != 0)
            viewers = QStringLiteral("%1 %2").arg(viewerCount).arg(viewerCount == 1 ? QStringLiteral("person")
                                                                                    : QStringLiteral("people"));
        else
            viewers = QStringLiteral("nobody yet");
        const qint64 count = KTJson::int64Value(c, QStringLiteral("resource_count"), 0);
        QString subtitle = QStringLiteral("%1 schedule%2 · Viewers: %3").arg(count).arg(plural(count), viewers);
        const QString description = KTJson::stringValue(c, QStringLiteral("description"));
        if (!description.isEmpty())
            subtitle += kSep + description;

        QList<QWidget *> controls{
            cardButton(QStringLiteral("Open"),
                       [this, id] {
                           // The preview is not opened here; the signal leaves that to the host
                           // that listens for it.
                           const QVariantMap map = settingsCalendarById(id);
                           if (!map.isEmpty())
                               Q_EMIT q->didRequestPreviewOfCalendar(ApptCalendarInfo::fromMap(map));
                       }),
            cardButton(QStringLiteral("Members"),
                       [this, id] {
                           // The two flags are manage and startAdding: full control over the
                           // calendar, but without starting in the adding step, which is kept for
                           // a calendar that was just created.
                           const QVariantMap map = settingsCalendarById(id);
                           if (!map.isEmpty())
                               openCalendarViewEditor(ApptCalendarInfo::fromMap(map), true, false);
                       }),
            cardButton(QStringLiteral("Viewers"), [this, id] { sharedCalViewers(id); }),
            cardButton(QStringLiteral("Edit"), [this, id] {
                const QVariantMap map = settingsCalendarById(id);
                if (!map.isEmpty())
                    openCalendarDetails(map, true);
            })};
        // A calendar already in the menu carries the IN MY MENU badge instead, and an inactive one
        // is not offered at all.
        if (!inMenu && active)
            controls << cardButton(QStringLiteral("Add to my menu"), [this, id] { sharedCalAddToMenu(id); });
        QPushButton *remove = removeButton([this, id] { calendarViewDelete(id); });
        remove->setToolTip(QStringLiteral("Delete calendar"));
        controls << remove;
        rows << makeRow(rowTitleHtml(nameOrUnnamed(c), subtitle, badges), controls);
    }
    QString emptyText;
    // The order of the tests matters. Before the first load has finished the list is empty too,
    // and after a failed load it may be, so only a loaded list without an error may claim that
    // there are no shared calendars.
    if (!settingsCalendarsLoaded)
        emptyText = QStringLiteral("Loading…");
    else if (!settingsCalendarsError.isEmpty())
        emptyText = QStringLiteral("Could not load calendars: %1").arg(settingsCalendarsError);
    else
        emptyText = QStringLiteral("No shared calendars.");
    return makeCard(QStringLiteral("Shared calendars"),
                    QStringLiteral("A calendar is a view: a list of schedules that appears in its viewers’ calendar "
                                   "list. It never grants access — each schedule’s own “Who can see” decides that."),
                    rows, emptyText, QStringLiteral("+ Shared calendar"), [this] { openCalendarDetails({}, true); });
}

// Picks the calendars of kind MINE or OWNED out of the same boot list that calendarsCard walks.
// The subtitle is made of the names of the calendar's schedules, found by id in boot's resources.
KTApptCardView *ApptSettingsViewController::Private::myCalendarsCard()
{
    QList<QWidget *> rows;
    for (const QVariant &item : maps(KTJson::listValue(boot, QStringLiteral("calendars")))) {
        const QVariantMap c = item.toMap();
        const QString kind = KTJson::stringValue(c, QStringLiteral("kind"));
        if (kind != QLatin1String("MINE") && kind != QLatin1String("OWNED"))
            continue;
        const qint64 id = KTJson::int64Value(c, QStringLiteral("rid"), 0);
        QStringList names;
        for (const QVariant &rid : KTJson::listValue(c, QStringLiteral("resource_ids"))) {
            if (KTJson::isNull(rid))
                continue;
            const QString name = KTJson::stringValue(bootRowById(QStringLiteral("resources"), KTJson::toInt64(rid, 0)),
                                                     QStringLiteral("name"));
            // A schedule that boot does not hold gives an empty name and is passed over. With ids
            // 4 and 8, where only 4 is known and is called "Room A", the subtitle is "Room A".
            if (!name.isEmpty())
                names << name;
        }
        const QString subtitle = names.isEmpty() ? QStringLiteral("No schedules yet") : names.join(QStringLiteral(", "));
        QList<QWidget *> controls{cardButton(QStringLiteral("Edit"), [this, id] {
            // The first flag, manage, is false here, so the editor opens without the full control
            // that the shared calendars card asks for.
            const QVariantMap map = bootRowById(QStringLiteral("calendars"), id);
            if (!map.isEmpty())
                openCalendarViewEditor(ApptCalendarInfo::fromMap(map), false, false);
        })};
        // The personal calendar itself can never be removed from here.
        if (kind != QLatin1String("MINE")) {
            QPushButton *remove = removeButton([this, id] { calendarViewDelete(id); });
            remove->setToolTip(QStringLiteral("Delete calendar"));
            controls << remove;
        }
        rows << makeRow(rowTitleHtml(nameOrUnnamed(c), subtitle, {}), controls);
    }
    // The false passed on adding marks the calendar as a personal one. It also decides where
    // openCalendarDetails looks for the new calendar after saving: in a fresh boot, not in the
    // settings list.
    return makeCard(QStringLiteral("My calendars"), QStringLiteral("Only you see these. Put any schedule you can see on them."),
                    rows, QString(), QStringLiteral("+ New calendar"), [this] { openCalendarDetails({}, false); });
}

KTApptCardView *ApptSettingsViewController::Private::resourcesCard()
{
    QList<QWidget *> rows;
    // The answer is the same for every row, so it is read once for the whole card. When it is
    // true, rows offer the live sections "Appears on" and "Who can see"; otherwise they offer the
    // single Users editor in their place.
    const bool mine = hasMyCalendar();
    for (const QVariant &item : maps(KTJson::listValue(boot, QStringLiteral("resources")))) {
        const QVariantMap r = item.toMap();
        const QString title = textNameOrUnnamed(r);
        if (title.startsWith(QLatin1String("__")))
            continue;
        const qint64 id = KTJson::int64Value(r, QStringLiteral("rid"), 0);
        QStringList badges;
        const QString ai = aiAccessBadge(KTJson::stringValue(r, QStringLiteral("ai_access")));
        if (!ai.isEmpty())
            badges << ai;
        if (restricted(r))
            badges << QStringLiteral("PRIVATE");
        // A user_rid above 0 marks a schedule that belongs to a person. The badge appears even
        // when user_name is missing, then with the figure alone.
        if (KTJson::int64Value(r, QStringLiteral("user_rid"), 0) > 0) {
            const QString owner = textOnly(r, QStringLiteral("user_name"));
            badges << (owner.isEmpty() ? QStringLiteral("👤") : QStringLiteral("👤 %1").arg(owner));
        }
        // A missing, zero or negative slot_capacity is shown as 1, while 4 stays 4.
        const qint64 capacity = std::max<qint64>(1, KTJson::int64Value(r, QStringLiteral("slot_capacity"), 0));
        QString subtitle = QStringLiteral("%1 · capacity %2").arg(calendarNamesForResource(r), QString::number(capacity));
        const qint64 feeds = KTJson::int64Value(r, QStringLiteral("feed_count"), 0);
        if (feeds > 0)
            subtitle += QStringLiteral(" · %1 external calendar%2").arg(feeds).arg(plural(feeds));

        QList<QWidget *> controls;
        if (mine) {
            controls << cardButton(QStringLiteral("Appears on"), [this, id] { openAppearsOn(id); })
                     << cardButton(QStringLiteral("Who can see"), [this, id] { openSharing(id); });
        } else {
            controls << cardButton(QStringLiteral("Users"), [this, id] {
                openUsersEditor(QStringLiteral("/api/resources/%1/users").arg(id),
                                QStringLiteral("Appointment Resource Users"));
            });
        }
        controls << cardButton(QStringLiteral("Edit"),
                               [this, id] { openResourceEditor(bootRowById(QStringLiteral("resources"), id)); })
                 << cardButton(QStringLiteral("Copy"), [this, id] { resCopy(id); })
                 << activeToggle(KTJson::boolValue(r, QStringLiteral("active"), false),
                                 [this, id](bool value) {
                                     toggleActive(
                                         [this, id](bool v, Result done) {
                                             AppointmentManager::instance()->updateResource(
                                                 id, {{QStringLiteral("active"), v}}, q, std::move(done));
                                         },
                                         value);
                                 })
                 << removeButton([this, id] { resDelete(id); });
        rows << makeRow(rowTitleHtml(title, subtitle, badges), controls);
    }
    return makeCard(QStringLiteral("Appointment Resources"), rows, QStringLiteral("+ Add Appointment Resource"),
                    [this] { openResourceEditor({}); });
}

KTApptCardView *ApptSettingsViewController::Private::typesCard()
{
    QList<QWidget *> rows;
    for (const QVariant &item : maps(KTJson::listValue(boot, QStringLiteral("appt_types")))) {
        const QVariantMap t = item.toMap();
        const QString title = textNameOrUnnamed(t);
        if (title.startsWith(QLatin1String("__")))
            continue;
        const qint64 id = KTJson::int64Value(t, QStringLiteral("rid"), 0);
        QStringList badges;
        // Each badge stands for one flag of the type, so a row may carry anything from none to all
        // four, in this fixed order.
        if (KTJson::boolValue(t, QStringLiteral("reminder_enabled"), false))
            badges << QStringLiteral("🔔 REMINDER");
        if (KTJson::boolValue(t, QStringLiteral("confirm_ask"), false))
            badges << QStringLiteral("✓? CONFIRM");
        if (KTJson::boolValue(t, QStringLiteral("invite_on_book"), false))
            badges << QStringLiteral("✉ INVITES");
        if (KTJson::boolValue(t, QStringLiteral("video_enabled"), false))
            badges << QStringLiteral("▶ VIDEO");
        // Counts the ids as they were sent, without looking them up in boot, so schedules that
        // have no row on the resources card are counted too. A duration of 30 with ids 4 and 8
        // reads "30 min · 2 Appointment Resources".
        const qint64 schedules = KTJson::listValue(t, QStringLiteral("resource_ids")).size();
        const QString subtitle = QStringLiteral("%1 min · %2 Appointment Resource%3")
                                     .arg(KTJson::int64Value(t, QStringLiteral("duration_minutes"), 0))
                                     .arg(schedules)
                                     .arg(plural(schedules));
        rows << makeRow(rowTitleHtml(title, subtitle, badges),
                        {cardButton(QStringLiteral("Edit"),
                                    [this, id] { openTypeEditor(bootRowById(QStringLiteral("appt_types"), id)); }),
                         activeToggle(KTJson::boolValue(t, QStringLiteral("active"), false),
                                      [this, id](bool value) {
                                          toggleActive(
                                              [this, id](bool v, Result done) {
                                                  AppointmentManager::instance()->updateApptType(
                                                      id, {{QStringLiteral("active"), v}}, q, std::move(done));
                                              },
                                              value);
                                      }),
                         removeButton([this, id] { typeDelete(id); })});
    }
    return makeCard(QStringLiteral("Appointment Types"), rows, QStringLiteral("+ Add Type"), [this] { openTypeEditor({}); });
}

// Walks the same records as resourcesCard but keeps only those with is_owner set. It offers no
// toggle, copy or delete: the single Edit button opens the resource sheet in owner mode.
KTApptCardView *ApptSettingsViewController::Private::mySchedulesCard()
{
    QList<QWidget *> rows;
    for (const QVariant &item : maps(KTJson::listValue(boot, QStringLiteral("resources")))) {
        const QVariantMap r = item.toMap();
        if (!KTJson::boolValue(r, QStringLiteral("is_owner"), false))
            continue;
        // Here an empty name becomes "(unnamed)", whereas resourcesCard shows the same record with
        // an empty title.
        const QString title = nameOrUnnamed(r);
        if (title.startsWith(QLatin1String("__")))
            continue;
        const qint64 id = KTJson::int64Value(r, QStringLiteral("rid"), 0);
        QStringList badges;
        // This card has no Active toggle, so the badge is its only sign that a schedule is
        // switched off.
        if (!KTJson::boolValue(r, QStringLiteral("active"), false))
            badges << QStringLiteral("INACTIVE");
        // The link counts as present when booking_link is an object; what it contains is not
        // looked at.
        if (KTJson::isMap(r.value(QStringLiteral("booking_link"))))
            badges << QStringLiteral("BOOKING LINK");
        const QString calendars = calendarNamesForResource(r);
        // For a schedule with sharing "LISTED" on the calendars "Clinic" and "Team" this reads
        // "Only some people · On Clinic, Team". An empty list of names turns the second half into
        // "Not on any calendar".
        const QString subtitle =
            QStringLiteral("%1 · %2")
                .arg(restricted(r) ? QStringLiteral("Only some people") : QStringLiteral("Everyone in the account"),
                     calendars.isEmpty() ? QStringLiteral("Not on any calendar") : QStringLiteral("On ") + calendars);
        rows << makeRow(rowTitleHtml(title, subtitle, badges),
                        {cardButton(QStringLiteral("Edit"), [this, id] { openOwnerScheduleEditor(id); })});
    }
    return makeCard(QStringLiteral("My schedules"), QString(), rows, QStringLiteral("You don’t have a schedule of your own yet."),
                    QStringLiteral("+ New schedule"), [this] { openNewSchedule(); });
}
