#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>
#include <optional>

// A contact attached to an appointment (by value).
struct ApptParticipant
{
    QString contact_uuid;
    QString contact_name;
    QString contact_phone;
    QString contact_email;

    static ApptParticipant fromMap(const QVariantMap &map);
    // The four keys; a field without value as JSON null, except contact_name, then "".
    QVariantMap toMap() const;
};

// A person who receives the appointment's messages (by value).
struct ApptRecipient
{
    qint64 rid = 0;
    QString kind; // "STAFF", "PRIMARY", "RESOURCE"
    bool is_primary = false;
    QString contact_name;
    QString contact_phone;
    QString contact_email;
    QString rsvp_status;
    QString rsvp_at;
    QString rsvp_via;
    QString confirm_status;
    QString confirm_at;
    QString confirm_via;
    std::optional<qint64> headsup_minutes;
    QString invite_sent_at;
    QString channel_next;
    QString skip_reason;
    std::optional<qint64> user_rid; // present only when > 0

    static ApptRecipient fromMap(const QVariantMap &map);
    bool isInternal() const;
    bool isResource() const;
};

// One entry of an appointment's "people" list (by value).
struct ApptPerson
{
    QString name;
    QString kind;
    QString rsvp_status;
    QString confirm_status;
    bool is_me = false;

    static ApptPerson fromMap(const QVariantMap &map);
};

// One appointment (shared by the range bundle, the client's range cache and every screen, so a
// localisation or lane layout done by one holder is seen by all; GUI thread only).
class Appointment
{
public:
    qint64 rid = 0;
    std::optional<qint64> series_id;
    QString freq; // from the nested "series" object
    QString until_date; // from the nested "series" object
    qint64 resource_id = 0;
    QString resource_name;
    qint64 appt_type_id = 0;
    QString appt_type_name;
    QString appt_type_color;
    QString status; // "BOOKED", "COMPLETED", "NOSHOW"…
    QString created_via;
    QString created_at;
    QString contact_uuid;
    QString contact_name;
    QString contact_phone;
    QString contact_email;
    QString notes;
    bool reminder_enabled = false;
    QList<ApptParticipant> participants;
    QString title;
    QString display_title; // title of a shadow appointment
    QList<ApptRecipient> recipients;
    QString rsvp_state;
    QString confirm_state;
    bool sms_consent_staff = false;
    bool type_reminder_enabled = false;
    QVariantMap next_notify;
    QVariantMap notify_sent;
    bool video_enabled = false;
    QString video_room_code;
    QString video_code_display;
    QString video_link;
    QString video_policy;
    QString video_state;
    QString imported_from;
    QString imported_provider;
    QString imported_web_url;
    std::optional<qint64> imported_feed_id;
    bool shadow = false;
    std::optional<qint64> shadow_resource_id;
    std::optional<qint64> home_resource_id;
    QString home_resource_name;
    std::optional<qint64> created_by_rid;
    QList<ApptPerson> people;
    std::optional<qint64> my_recipient_rid;
    QString manage_url;
    QString start_at; // server timestamps
    QString end_at;
    QString start_local; // "yyyy-MM-dd hh:mm" in the appointment's own zone
    QString end_local;
    QString timezone; // IANA zone id
    // View fields: where the appointment sits in the zone it is shown in.
    QString localDate;
    qint32 startMinute = 0;
    qint32 endMinute = 0; // 1440 when the end falls on a later date
    qint32 durationMinutes = 0;
    qint32 lane = 0;
    qint32 laneCount = 1;

    static QSharedPointer<Appointment> fromMap(const QVariantMap &map);

    // The view fields from start_local and end_local (the appointment's own zone).
    void deriveViewFields();
    // The view fields again for display in another zone; nothing when the zone is invalid, the
    // start unreadable, or the zone keeps the appointment's own offset at its start.
    void localizeToZone(const QTimeZone &zone);
    QString displayTitle() const;
    bool hasVideoRoom() const;
};

// "Google Calendar", "Outlook", "iCloud", else "External calendar".
QString apptCalendarProviderName(const QString &providerCode);
