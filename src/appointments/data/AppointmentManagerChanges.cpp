// The changes at the appointment service: appointments (with a fresh range bundle), series,
// recipients, schedules with their hours, links, feeds and booking links, exceptions, calendars,
// viewers, appointment types, to-dos and the calendar-file import.
#include "AppointmentManager.h"

namespace {
// Fills the one %1 of a route with the id in plain decimal: path("/api/series/%1/extend", 42)
// gives "/api/series/42/extend". The pattern is read as Latin-1, so routes have to stay within
// that character set. It takes a single id; removeResourceFromCalendar needs two and builds its
// own string. Zero and negative ids are written out like any other number.
QString path(const char *pattern, qint64 id)
{
    return QString::fromLatin1(pattern).arg(QString::number(id));
}

// Turns typed ids into a QVariantList, so the value under a body key is a generic list with one
// number per element, not a QVariant wrapping QList<qint64> as one custom type. Order and
// duplicates are kept, on which updateColumnOrder depends: {7, 3, 7} comes out as 7, 3, 7. Empty
// input gives an empty list, not an absent value.
QVariantList numbers(const QList<qint64> &ids)
{
    QVariantList out;
    out.reserve(ids.size());
    for (qint64 id : ids)
        out.append(id);
    return out;
}

// The body for POST routes that need no fields: a valid value holding an empty map. The DELETE
// calls pass QVariant() instead, which is invalid and holds nothing, so the two are not
// interchangeable. It is const and shared, so a body that needs keys starts from a map of its own.
const QVariantMap kEmptyObject;
} // namespace

// The from and to strings are not part of the appointment: they travel beside the fields to
// mutatePath and are not merged into the body here. Create, update, delete and invite share this
// route and report through a MutationCompletion; the other changes go through requestWithMethod
// and carry no range.
void AppointmentManager::createAppointment(const QVariantMap &fields, const QString &from, const QString &to,
                                           QObject *context, MutationCompletion completion)
{
    mutatePath(QStringLiteral("/api/appointments"), "POST", fields, from, to, context, std::move(completion));
}

// The id goes into the route only. The patch is handed on unchanged, so a key the caller leaves
// out is not filled in here.
void AppointmentManager::updateAppointment(qint64 appointmentId, const QVariantMap &patch, const QString &from,
                                           const QString &to, QObject *context, MutationCompletion completion)
{
    mutatePath(path("/api/appointments/%1", appointmentId), "PUT", patch, from, to, context, std::move(completion));
}

// Has no body, yet still needs from and to, because a deletion goes through mutatePath like the
// other edits.
void AppointmentManager::deleteAppointment(qint64 appointmentId, const QString &from, const QString &to,
                                           QObject *context, MutationCompletion completion)
{
    mutatePath(path("/api/appointments/%1", appointmentId), "DELETE", QVariant(), from, to, context,
               std::move(completion));
}

void AppointmentManager::sendInviteForAppointment(qint64 appointmentId, const QString &from, const QString &to,
                                                  QObject *context, MutationCompletion completion)
{
    mutatePath(path("/api/appointments/%1/invite", appointmentId), "POST", kEmptyObject, from, to, context,
               std::move(completion));
}

// Unlike the invite above, this goes through requestWithMethod: there is no range to pass, and the
// caller gets a JsonCompletion instead of a MutationCompletion.
void AppointmentManager::leaveAppointment(qint64 appointmentId, QObject *context, JsonCompletion completion)
{
    requestWithMethod("POST", path("/api/appointments/%1/leave", appointmentId), kEmptyObject, {}, context,
                      std::move(completion));
}

// Takes the recipient's own id, while fetchRecipientsForAppointment looks recipients up by
// appointment id. Both are plain qint64, so the compiler does not notice a mix-up.
void AppointmentManager::updateRecipient(qint64 recipientId, const QVariantMap &fields, QObject *context,
                                         JsonCompletion completion)
{
    requestWithMethod("PUT", path("/api/recipients/%1", recipientId), fields, {}, context, std::move(completion));
}

void AppointmentManager::deleteSeries(qint64 seriesId, QObject *context, JsonCompletion completion)
{
    requestWithMethod("DELETE", path("/api/series/%1", seriesId), QVariant(), {}, context, std::move(completion));
}

// The "until" text is passed on as given, with no parsing or check here, and its key is in the
// body even when the text is empty.
void AppointmentManager::extendSeries(qint64 seriesId, const QString &until, QObject *context,
                                      JsonCompletion completion)
{
    requestWithMethod("POST", path("/api/series/%1/extend", seriesId), QVariantMap{{QStringLiteral("until"), until}},
                      {}, context, std::move(completion));
}

void AppointmentManager::createResource(const QVariantMap &fields, QObject *context, JsonCompletion completion)
{
    requestWithMethod("POST", QStringLiteral("/api/resources"), fields, {}, context, std::move(completion));
}

void AppointmentManager::updateResource(qint64 resourceId, const QVariantMap &fields, QObject *context,
                                        JsonCompletion completion)
{
    requestWithMethod("PUT", path("/api/resources/%1", resourceId), fields, {}, context, std::move(completion));
}

void AppointmentManager::deleteResource(qint64 resourceId, QObject *context, JsonCompletion completion)
{
    requestWithMethod("DELETE", path("/api/resources/%1", resourceId), QVariant(), {}, context, std::move(completion));
}

// The id names the resource being copied; the fields form the body of that copy request and do not
// touch the route.
void AppointmentManager::copyResource(qint64 resourceId, const QVariantMap &fields, QObject *context,
                                      JsonCompletion completion)
{
    requestWithMethod("POST", path("/api/resources/%1/copy", resourceId), fields, {}, context, std::move(completion));
}

// The body of a request is a map, so the list is wrapped under "hours". It goes out whole in one
// PUT, and an empty list still sends the key with an empty list.
void AppointmentManager::updateHoursForResource(qint64 resourceId, const QVariantList &hours, QObject *context,
                                                JsonCompletion completion)
{
    requestWithMethod("PUT", path("/api/resources/%1/hours", resourceId), QVariantMap{{QStringLiteral("hours"), hours}},
                      {}, context, std::move(completion));
}

void AppointmentManager::addRefToResource(qint64 resourceId, const QVariantMap &fields, QObject *context,
                                          JsonCompletion completion)
{
    requestWithMethod("POST", path("/api/resources/%1/refs", resourceId), fields, {}, context, std::move(completion));
}

// A ref is added under its resource but deleted by its own id under another root. With resource 5
// and ref 9 the calls are POST /api/resources/5/refs and DELETE /api/resource-refs/9.
void AppointmentManager::deleteResourceRef(qint64 refId, QObject *context, JsonCompletion completion)
{
    requestWithMethod("DELETE", path("/api/resource-refs/%1", refId), QVariant(), {}, context, std::move(completion));
}

void AppointmentManager::addFeedToResource(qint64 resourceId, const QVariantMap &fields, QObject *context,
                                           JsonCompletion completion)
{
    requestWithMethod("POST", path("/api/resources/%1/feeds", resourceId), fields, {}, context, std::move(completion));
}

// Feeds follow the same split as refs: adding and listing take the resource id, while update,
// delete and refresh take the feed id under /api/resource-feeds.
void AppointmentManager::updateResourceFeed(qint64 feedId, const QVariantMap &fields, QObject *context,
                                            JsonCompletion completion)
{
    requestWithMethod("PUT", path("/api/resource-feeds/%1", feedId), fields, {}, context, std::move(completion));
}

void AppointmentManager::deleteResourceFeed(qint64 feedId, QObject *context, JsonCompletion completion)
{
    requestWithMethod("DELETE", path("/api/resource-feeds/%1", feedId), QVariant(), {}, context,
                      std::move(completion));
}

void AppointmentManager::refreshResourceFeed(qint64 feedId, QObject *context, JsonCompletion completion)
{
    requestWithMethod("POST", path("/api/resource-feeds/%1/refresh", feedId), kEmptyObject, {}, context,
                      std::move(completion));
}

void AppointmentManager::createBookingLinkForResource(qint64 resourceId, bool rotate, QObject *context,
                                                      JsonCompletion completion)
{
    // The key is present only when rotation is wanted: rotate == true sends {"rotate": true}, and
    // false sends an empty map rather than {"rotate": false}.
    const QVariantMap body = rotate ? QVariantMap{{QStringLiteral("rotate"), true}} : kEmptyObject;
    requestWithMethod("POST", path("/api/resources/%1/booking-link", resourceId), body, {}, context,
                      std::move(completion));
}

// The booking link is addressed through its resource, with no link id: reading, creating, updating
// and sending all build on /api/resources/<id>/booking-link.
void AppointmentManager::updateBookingLinkForResource(qint64 resourceId, const QVariantMap &fields, QObject *context,
                                                      JsonCompletion completion)
{
    requestWithMethod("PUT", path("/api/resources/%1/booking-link", resourceId), fields, {}, context,
                      std::move(completion));
}

void AppointmentManager::sendBookingLinkForResource(qint64 resourceId, const QString &phone, const QString &name,
                                                    QObject *context, JsonCompletion completion)
{
    // A null phone is replaced before it enters the map, so the "phone" key is in every request
    // and holds a non-null string.
    QVariantMap body{{QStringLiteral("phone"), phone.isNull() ? QString(QLatin1String("")) : phone}};
    // The name is optional: null and empty both count as absent, and the key is then left out
    // altogether.
    if (!name.isEmpty())
        body.insert(QStringLiteral("name"), name);
    requestWithMethod("POST", path("/api/resources/%1/booking-link/send", resourceId), body, {}, context,
                      std::move(completion));
}

void AppointmentManager::createExceptionForResource(qint64 resourceId, const QVariantMap &fields, QObject *context,
                                                    JsonCompletion completion)
{
    requestWithMethod("POST", path("/api/resources/%1/exceptions", resourceId), fields, {}, context,
                      std::move(completion));
}

// An exception is created under its resource, but from then on it is addressed by its own id, here
// and in deleteException.
void AppointmentManager::updateException(qint64 exceptionId, const QVariantMap &fields, QObject *context,
                                         JsonCompletion completion)
{
    requestWithMethod("PUT", path("/api/exceptions/%1", exceptionId), fields, {}, context, std::move(completion));
}

void AppointmentManager::deleteException(qint64 exceptionId, QObject *context, JsonCompletion completion)
{
    requestWithMethod("DELETE", path("/api/exceptions/%1", exceptionId), QVariant(), {}, context,
                      std::move(completion));
}

void AppointmentManager::createCalendar(const QVariantMap &fields, QObject *context, JsonCompletion completion)
{
    requestWithMethod("POST", QStringLiteral("/api/calendars"), fields, {}, context, std::move(completion));
}

// Changes the calendar's own fields. Its resources have separate routes below, under
// /api/calendars/<id>/resources.
void AppointmentManager::updateCalendar(qint64 calendarId, const QVariantMap &fields, QObject *context,
                                        JsonCompletion completion)
{
    requestWithMethod("PUT", path("/api/calendars/%1", calendarId), fields, {}, context, std::move(completion));
}

void AppointmentManager::deleteCalendar(qint64 calendarId, QObject *context, JsonCompletion completion)
{
    requestWithMethod("DELETE", path("/api/calendars/%1", calendarId), QVariant(), {}, context, std::move(completion));
}

// The parameters come as resource, then calendar, while the route is built from the calendar and
// the resource goes into the body. Both are qint64, so swapped arguments still compile.
void AppointmentManager::addResourceToCalendar(qint64 resourceId, qint64 calendarId, QObject *context,
                                               JsonCompletion completion)
{
    requestWithMethod("POST", path("/api/calendars/%1/resources", calendarId),
                      QVariantMap{{QStringLiteral("resource_id"), resourceId}}, {}, context, std::move(completion));
}

void AppointmentManager::removeResourceFromCalendar(qint64 resourceId, qint64 calendarId, QObject *context,
                                                    JsonCompletion completion)
{
    // The two-argument arg() fills both places in one pass, calendar first, against the parameter
    // order: resource 7 and calendar 3 give /api/calendars/3/resources/7.
    requestWithMethod("DELETE",
                      QStringLiteral("/api/calendars/%1/resources/%2")
                          .arg(QString::number(calendarId), QString::number(resourceId)),
                      QVariant(), {}, context, std::move(completion));
}

// Sends the complete id list in one PUT, where the two methods above handle one resource at a
// time. An empty list is sent as an empty "resource_ids", not skipped.
void AppointmentManager::updateCalendarResources(const QList<qint64> &resourceIds, qint64 calendarId,
                                                 QObject *context, JsonCompletion completion)
{
    requestWithMethod("PUT", path("/api/calendars/%1/resources", calendarId),
                      QVariantMap{{QStringLiteral("resource_ids"), numbers(resourceIds)}}, {}, context,
                      std::move(completion));
}

// This route has no id in it, so the calendar travels in the body next to the order. The calendar
// comes first in the parameters here, the reverse of updateCalendarResources.
void AppointmentManager::updateColumnOrder(qint64 calendarId, const QList<qint64> &resourceOrder, QObject *context,
                                           JsonCompletion completion)
{
    requestWithMethod("PUT", QStringLiteral("/api/column-order"),
                      QVariantMap{{QStringLiteral("calendar_id"), calendarId},
                                  {QStringLiteral("resource_order"), numbers(resourceOrder)}},
                      {}, context, std::move(completion));
}

// The caller supplies the whole route, so the same method serves any kind of object that has a
// viewers list.
void AppointmentManager::addAccessUser(const QString &viewersPath, qint64 userRid, QObject *context,
                                       JsonCompletion completion)
{
    requestWithMethod("POST", viewersPath, QVariantMap{{QStringLiteral("user_rid"), userRid}}, {}, context,
                      std::move(completion));
}

void AppointmentManager::removeAccessUser(const QString &viewersPath, qint64 userRid, QObject *context,
                                          JsonCompletion completion)
{
    // The user id is appended after a slash, so viewersPath must not end in one. Filling both
    // places in one arg() call also keeps a percent sign inside viewersPath from being taken for a
    // placeholder.
    requestWithMethod("DELETE", QStringLiteral("%1/%2").arg(viewersPath, QString::number(userRid)), QVariant(), {},
                      context, std::move(completion));
}

void AppointmentManager::createApptType(const QVariantMap &fields, QObject *context, JsonCompletion completion)
{
    requestWithMethod("POST", QStringLiteral("/api/appt-types"), fields, {}, context, std::move(completion));
}

void AppointmentManager::updateApptType(qint64 apptTypeId, const QVariantMap &fields, QObject *context,
                                        JsonCompletion completion)
{
    requestWithMethod("PUT", path("/api/appt-types/%1", apptTypeId), fields, {}, context, std::move(completion));
}

void AppointmentManager::deleteApptType(qint64 apptTypeId, QObject *context, JsonCompletion completion)
{
    requestWithMethod("DELETE", path("/api/appt-types/%1", apptTypeId), QVariant(), {}, context,
                      std::move(completion));
}

// Posts to the same route that fetchTasksDone reads for open tasks; update and delete add the task
// id to it.
void AppointmentManager::createTask(const QVariantMap &fields, QObject *context, JsonCompletion completion)
{
    requestWithMethod("POST", QStringLiteral("/api/tasks"), fields, {}, context, std::move(completion));
}

void AppointmentManager::updateTask(qint64 taskId, const QVariantMap &fields, QObject *context,
                                    JsonCompletion completion)
{
    requestWithMethod("PUT", path("/api/tasks/%1", taskId), fields, {}, context, std::move(completion));
}

void AppointmentManager::deleteTask(qint64 taskId, QObject *context, JsonCompletion completion)
{
    requestWithMethod("DELETE", path("/api/tasks/%1", taskId), QVariant(), {}, context, std::move(completion));
}

// No file is opened or parsed here: what the caller puts into the fields is the whole request.
void AppointmentManager::importICS(const QVariantMap &fields, QObject *context, JsonCompletion completion)
{
    requestWithMethod("POST", QStringLiteral("/api/import/ics"), fields, {}, context, std::move(completion));
}
