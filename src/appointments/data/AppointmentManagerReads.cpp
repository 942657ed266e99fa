// The reads of the appointment service, the typed results and the contact searches.
#include "AppointmentManager.h"

#include "AppointmentManager_p.h"
#include "KTJson.h"
#include "KTNotificationCenter.h"

#include <QUrl>

namespace {
// Plain decimal text for routes and queries, with no grouping or locale. Giving arg() strings
// throughout lets one call fill several places at once.
QString id(qint64 value)
{
    return QString::number(value);
}

// "&resource_id=…" and friends: a present id of any value.
void appendId(QString *path, const char *name, std::optional<qint64> value)
{
    // The test is for presence, not for truth: an id of 0 is written as "&resource_id=0", and only
    // an empty optional adds nothing. The leading '&' means the path must already hold a '?' with
    // a first parameter.
    if (value)
        *path += QLatin1Char('&') + QLatin1String(name) + QLatin1Char('=') + id(*value);
}

// Stricter than appendId: a calendar id of 0 or below counts as no calendar and is left out, where
// a resource id of 0 would be sent.
void appendCalendar(QString *path, std::optional<qint64> calendarId)
{
    if (calendarId && *calendarId > 0)
        appendId(path, "calendar_id", calendarId);
}
} // namespace

void AppointmentManager::fetchBoot(QObject *context, BootCompletion completion)
{
    // Sent without the caller's context: every good bundle is cached and announced, also when the
    // caller has gone. Its own guard decides whether the caller hears of it.
    const Private::Guard caller = Private::Guard::of(context);
    // The empty guard passed here counts as alive at all times, so the reply is handled even when
    // the caller's context has been destroyed. The last argument builds the bundle; the one before
    // it receives the result as digested.
    d->send(
        "GET", QStringLiteral("/api/bundle/boot"), QVariant(), {}, Private::Guard(),
        [this, caller, completion](const QVariant &value, const std::any &digested, const ApptError &error) {
            // Looked up when the reply arrives, not when the request is sent, so a context
            // destroyed in between silences the completion. An empty completion is covered by the
            // same flag.
            const bool tell = caller.alive() && completion;
            if (error.isError) {
                if (tell)
                    completion({}, error);
                return;
            }
            // The pointer form of any_cast gives null instead of throwing when the value is empty
            // or of another type. The type named here must therefore match exactly what the digest
            // below returns; a change to one needs the other.
            const auto *boot = std::any_cast<QSharedPointer<ApptBootBundle>>(&digested);
            if (!KTJson::isMap(value) || !boot) {
                if (tell)
                    completion({}, ApptError(500, QStringLiteral("Malformed boot bundle")));
                return;
            }
            // The cache is replaced before anyone is told, so the completion and the observers of
            // the notification both find the new bundle. An error or a malformed reply returns
            // earlier, keeping the previous bundle and posting nothing.
            d->bootBundle = *boot;
            if (tell)
                completion(*boot, ApptError());
            KTNotificationCenter::instance()->post(ApptBootDidRefreshNotification, this, {});
        },
        [](const QVariant &value) -> std::any {
            // This part may run on the worker thread for large replies, so it captures nothing and
            // leaves the manager's state alone. An empty result is turned into the malformed error
            // by the handler above.
            if (!KTJson::isMap(value))
                return {};
            return ApptBootBundle::fromMap(value.toMap());
        });
}

// Reads the same route as fetchBoot but hands on the plain JSON under the caller's context; this
// method neither stores a bundle nor posts the notification.
void AppointmentManager::fetchBootRaw(QObject *context, JsonCompletion completion)
{
    getPath(QStringLiteral("/api/bundle/boot"), context, std::move(completion));
}

void AppointmentManager::fetchRange(const QString &from, const QString &to, std::optional<qint64> resourceId,
                                    std::optional<qint64> calendarId, bool windows, QObject *context,
                                    RangeCompletion completion)
{
    // Both required parameters come first, which gives the helpers the '?' they rely on. With from
    // A, to B, resource 5, calendar 0 and windows false, the path ends as
    // /api/bundle/range?from=A&to=B&resource_id=5&windows=0.
    QString path = QStringLiteral("/api/bundle/range?from=%1&to=%2").arg(from, to);
    appendId(&path, "resource_id", resourceId);
    appendCalendar(&path, calendarId);
    // Only the negative case is spelled out; with windows true the parameter is absent.
    if (!windows)
        path += QStringLiteral("&windows=0");
    // Nothing is cached from a range, so unlike fetchBoot the caller's own guard is passed and the
    // reply matters only while that context lives.
    d->send(
        "GET", path, QVariant(), {}, Private::Guard::of(context),
        [completion](const QVariant &value, const std::any &digested, const ApptError &error) {
            // Calling an empty std::function throws, so a caller that passed no completion is
            // sorted out before either outcome.
            if (!completion)
                return;
            if (error.isError) {
                completion({}, error);
                return;
            }
            const auto *bundle = std::any_cast<QSharedPointer<ApptRangeBundle>>(&digested);
            if (!KTJson::isMap(value) || !bundle) {
                completion({}, ApptError(500, QStringLiteral("Malformed range bundle")));
                return;
            }
            completion(*bundle, ApptError());
        },
        [](const QVariant &value) -> std::any {
            if (!KTJson::isMap(value))
                return {};
            return ApptRangeBundle::fromMap(value.toMap());
        });
}

// Applies the same id rules as fetchRange but has no digest: the caller receives the JSON value,
// not a typed bundle.
void AppointmentManager::fetchYear(const QString &from, const QString &to, std::optional<qint64> resourceId,
                                   std::optional<qint64> calendarId, QObject *context, JsonCompletion completion)
{
    QString path = QStringLiteral("/api/bundle/year?from=%1&to=%2").arg(from, to);
    appendId(&path, "resource_id", resourceId);
    appendCalendar(&path, calendarId);
    getPath(path, context, std::move(completion));
}

// Both optional ids go through appendId, so a present 0 is sent for either of them; the
// positive-only rule applies to calendars alone.
void AppointmentManager::fetchAvailability(qint64 apptTypeId, const QString &from, const QString &to,
                                           std::optional<qint64> resourceId, std::optional<qint64> excludeApptId,
                                           QObject *context, JsonCompletion completion)
{
    QString path = QStringLiteral("/api/availability?appt_type_id=%1&from=%2&to=%3").arg(id(apptTypeId), from, to);
    appendId(&path, "resource_id", resourceId);
    appendId(&path, "exclude_appt_id", excludeApptId);
    getPath(path, context, std::move(completion));
}

void AppointmentManager::fetchRecipientsForAppointment(qint64 appointmentId, QObject *context,
                                                       JsonCompletion completion)
{
    getPath(QStringLiteral("/api/appointments/%1/recipients").arg(id(appointmentId)), context, std::move(completion));
}

void AppointmentManager::fetchFeedEvent(qint64 eventId, QObject *context, JsonCompletion completion)
{
    getPath(QStringLiteral("/api/feed-events/%1").arg(id(eventId)), context, std::move(completion));
}

void AppointmentManager::fetchFeedsForResource(qint64 resourceId, QObject *context, JsonCompletion completion)
{
    getPath(QStringLiteral("/api/resources/%1/feeds").arg(id(resourceId)), context, std::move(completion));
}

void AppointmentManager::fetchBookingLinkForResource(qint64 resourceId, QObject *context, JsonCompletion completion)
{
    getPath(QStringLiteral("/api/resources/%1/booking-link").arg(id(resourceId)), context, std::move(completion));
}

void AppointmentManager::fetchCalendarsForResource(qint64 resourceId, QObject *context, JsonCompletion completion)
{
    getPath(QStringLiteral("/api/resources/%1/calendars").arg(id(resourceId)), context, std::move(completion));
}

void AppointmentManager::fetchHoursForResource(qint64 resourceId, QObject *context, JsonCompletion completion)
{
    getPath(QStringLiteral("/api/resources/%1/hours").arg(id(resourceId)), context, std::move(completion));
}

void AppointmentManager::fetchRefsForResource(qint64 resourceId, QObject *context, JsonCompletion completion)
{
    getPath(QStringLiteral("/api/resources/%1/refs").arg(id(resourceId)), context, std::move(completion));
}

void AppointmentManager::fetchSettingsCalendars(QObject *context, JsonCompletion completion)
{
    getPath(QStringLiteral("/api/calendars?scope=settings"), context, std::move(completion));
}

// The path is used exactly as given, so the caller decides whose viewers are read, as with
// addAccessUser and removeAccessUser.
void AppointmentManager::fetchAccessUsers(const QString &path, QObject *context, JsonCompletion completion)
{
    getPath(path, context, std::move(completion));
}

void AppointmentManager::fetchOrganizations(QObject *context, JsonCompletion completion)
{
    getPath(QStringLiteral("/api/organizations"), context, std::move(completion));
}

void AppointmentManager::fetchPhoneSchedules(QObject *context, JsonCompletion completion)
{
    getPath(QStringLiteral("/api/phone-schedules"), context, std::move(completion));
}

void AppointmentManager::fetchAccountUsers(QObject *context, AccountUsersCompletion completion)
{
    getPath(QStringLiteral("/api/account-users"), context, [completion](const QVariant &value, const ApptError &error) {
        if (!completion)
            return;
        if (error.isError) {
            completion(false, {}, error);
            return;
        }
        // The error here is not set, so the leading false is what tells this case from an account
        // without users, which arrives as true with an empty list.
        if (!KTJson::isList(value)) {
            completion(false, {}, error);
            return;
        }
        QList<ApptAccountUser> users;
        // Elements that are not maps are passed over and the rest keep their order, so the result
        // can be shorter than the reply's list.
        for (const QVariant &element : value.toList()) {
            if (KTJson::isMap(element))
                users.append(ApptAccountUser::fromMap(element.toMap()));
        }
        completion(true, users, ApptError());
    });
}

void AppointmentManager::fetchTasksDone(bool done, QObject *context, TasksCompletion completion)
{
    // Open tasks are the plain route; only the done view needs the query.
    const QString path = done ? QStringLiteral("/api/tasks?view=done") : QStringLiteral("/api/tasks");
    getPath(path, context, [completion](const QVariant &value, const ApptError &error) {
        if (!completion)
            return;
        if (error.isError) {
            completion({}, error);
            return;
        }
        // Stays invalid until a list is found. That separates a malformed reply from an empty one:
        // {"tasks": []} and [] both give a valid list and complete with no tasks, while a map
        // without a list under "tasks" ends in the error below.
        QVariant list;
        // Two shapes are accepted, a map with the list under "tasks" or the bare list itself.
        if (KTJson::isMap(value) && KTJson::isList(value.toMap().value(QStringLiteral("tasks"))))
            list = value.toMap().value(QStringLiteral("tasks"));
        else if (KTJson::isList(value))
            list = value;
        if (!list.isValid()) {
            completion({}, ApptError(500, QStringLiteral("Malformed tasks list")));
            return;
        }
        QList<QSharedPointer<ApptTask>> tasks;
        for (const QVariant &element : list.toList()) {
            if (KTJson::isMap(element))
                tasks.append(ApptTask::fromMap(element.toMap()));
        }
        completion(tasks, ApptError());
    });
}

void AppointmentManager::fetchTasksSummary(QObject *context, TasksSummaryCompletion completion)
{
    getPath(QStringLiteral("/api/tasks/summary"), context, [completion](const QVariant &value, const ApptError &error) {
        if (!completion)
            return;
        // The summary is built only from a map in a successful reply; in every other case the
        // completion gets a default summary and the error as it was received.
        if (!error.isError && KTJson::isMap(value))
            completion(ApptTasksSummary::fromMap(value.toMap()), ApptError());
        else
            completion({}, error);
    });
}

void AppointmentManager::fetchNotesForNumber(const QString &number, QObject *context, JsonCompletion completion)
{
    // Letters, digits and "!$&'()*+,-.:;=@_~" stay; every other byte, "/" too, is percent-encoded,
    // so a "number" such as "../tasks" cannot reach another path with the account's key.
    const QByteArray encoded = QUrl::toPercentEncoding(number, "!$&'()*+,:;=@");
    // The encoded text is pure ASCII, so fromLatin1 loses nothing: "+1 555/2" becomes
    // "+1%20555%2F2". Do not run arg() on the finished path, since it would read the "%2" in it as
    // a placeholder.
    getPath(QStringLiteral("/api/notes/") + QString::fromLatin1(encoded), context, std::move(completion));
}

void AppointmentManager::searchContactsByMobile(const QString &text, QObject *context, JsonCompletion completion)
{
    // The text travels in a POST body, so it needs none of the encoding used for notes. A null
    // text is replaced first, which keeps a non-null string under the key.
    const QVariantMap body{{QStringLiteral("mobile_phone"), text.isNull() ? QString(QLatin1String("")) : text}};
    requestWithMethod("POST", QStringLiteral("/api/contacts/search/mobile/like"), body, {}, context,
                      std::move(completion));
}

// Works like the mobile search but with a different body key, "searchString" instead of
// "mobile_phone"; the two bodies cannot be exchanged.
void AppointmentManager::searchContactsByNameAndOrg(const QString &text, QObject *context, JsonCompletion completion)
{
    const QVariantMap body{{QStringLiteral("searchString"), text.isNull() ? QString(QLatin1String("")) : text}};
    requestWithMethod("POST", QStringLiteral("/api/contacts/search/nameandorg"), body, {}, context,
                      std::move(completion));
}
