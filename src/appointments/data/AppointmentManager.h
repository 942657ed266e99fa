#pragma once

#include "ApptAccountUser.h"
#include "ApptBootBundle.h"
#include "ApptError.h"
#include "ApptRangeBundle.h"
#include "ApptTask.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <utility>

// The one client of the appointment service (port 4557 of both API hosts). Every request carries
// the account's key (and account id), goes to the leading host first and once to the other when
// the first gives no HTTP answer (a POST only when it certainly never arrived), and ends in one
// completion on the GUI thread: never inside the call that started it, never after its context
// object (when one was given) died. Besides, it keeps the boot bundle of the last `fetchBoot`,
// the calendar scope and the appointments screen's two caches, all reset by `teardown`.
class AppointmentManager : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    using JsonCompletion = std::function<void(const QVariant &value, const ApptError &error)>;
    using BytesCompletion = std::function<void(const QByteArray &bytes, const ApptError &error)>;
    using MutationCompletion = std::function<void(const QVariant &value, const QSharedPointer<ApptRangeBundle> &bundle,
                                                  const ApptError &error)>;
    using BootCompletion = std::function<void(const QSharedPointer<ApptBootBundle> &bundle, const ApptError &error)>;
    using RangeCompletion = std::function<void(const QSharedPointer<ApptRangeBundle> &bundle, const ApptError &error)>;
    using TasksCompletion = std::function<void(const QList<QSharedPointer<ApptTask>> &tasks, const ApptError &error)>;
    using TasksSummaryCompletion =
        std::function<void(const QSharedPointer<ApptTasksSummary> &summary, const ApptError &error)>;
    using AccountUsersCompletion =
        std::function<void(bool ok, const QList<ApptAccountUser> &users, const ApptError &error)>;

    static AppointmentManager *instance();
    // The program uses `instance`; tests build managers of their own.
    explicit AppointmentManager(QObject *parent = nullptr);
    ~AppointmentManager() override;

    // Request path. `path` begins with "/api/" and may carry a query; `body` is invalid for none,
    // else a map or list sent as JSON.
    void requestWithMethod(const QByteArray &method, const QString &path, const QVariant &body,
                           const Headers &extraHeaders, QObject *context, JsonCompletion completion);
    void getPath(const QString &path, QObject *context, JsonCompletion completion);
    // The appointment's calendar file, its bytes unchanged.
    void fetchICSForAppointment(qint64 appointmentId, QObject *context, BytesCompletion completion);
    // The signed-in account's id (sent as X-Account-Id) when the account map holds it as a number.
    std::optional<qint64> accountId() const;
    // True while the secondary host is tried first.
    bool secondaryLeads() const;

    // Shared state.
    // The boot bundle of the last successful fetchBoot; null before it and after teardown.
    QSharedPointer<ApptBootBundle> cachedBoot() const;
    // Counts the teardowns. A screen notes it when it sends a range or year request and writes the
    // answer into the caches only when it is unchanged.
    quint64 sessionGeneration() const;
    // Changes whose reply carries a fresh range bundle of from..to (and of the calendar scope).
    void mutatePath(const QString &path, const QByteArray &method, const QVariant &body, const QString &from,
                    const QString &to, QObject *context, MutationCompletion completion);
    static QString rangeCacheKey(const QString &from, const QString &to, std::optional<qint64> resourceId, bool windows,
                                 std::optional<qint64> calendarId);
    static QString yearCacheKey(const QString &from, std::optional<qint64> resourceId, std::optional<qint64> calendarId);
    void clearCaches();
    // Sign-out and account change: drops the boot bundle, the scope and both caches; replies to
    // requests sent before it reach their completions only as ApptError::sessionEnded.
    void teardown();

    // The calendar the appointments screen shows; mutations ask for its bundle. Written by the screen.
    std::optional<qint64> calendarScope;
    // The appointments screen's caches, keyed by rangeCacheKey and yearCacheKey; filled and read by
    // the screen only.
    QHash<QString, QSharedPointer<ApptRangeBundle>> rangeCache;
    QHash<QString, QVariant> yearCache;

    // Reads.
    void fetchBoot(QObject *context, BootCompletion completion);
    void fetchBootRaw(QObject *context, JsonCompletion completion);
    void fetchRange(const QString &from, const QString &to, std::optional<qint64> resourceId,
                    std::optional<qint64> calendarId, bool windows, QObject *context, RangeCompletion completion);
    void fetchYear(const QString &from, const QString &to, std::optional<qint64> resourceId,
                   std::optional<qint64> calendarId, QObject *context, JsonCompletion completion);
    void fetchAvailability(qint64 apptTypeId, const QString &from, const QString &to, std::optional<qint64> resourceId,
                           std::optional<qint64> excludeApptId, QObject *context, JsonCompletion completion);
    void fetchRecipientsForAppointment(qint64 appointmentId, QObject *context, JsonCompletion completion);
    void fetchFeedEvent(qint64 eventId, QObject *context, JsonCompletion completion);
    void fetchFeedsForResource(qint64 resourceId, QObject *context, JsonCompletion completion);
    void fetchBookingLinkForResource(qint64 resourceId, QObject *context, JsonCompletion completion);
    void fetchCalendarsForResource(qint64 resourceId, QObject *context, JsonCompletion completion);
    void fetchHoursForResource(qint64 resourceId, QObject *context, JsonCompletion completion);
    void fetchRefsForResource(qint64 resourceId, QObject *context, JsonCompletion completion);
    void fetchSettingsCalendars(QObject *context, JsonCompletion completion);
    void fetchAccessUsers(const QString &path, QObject *context, JsonCompletion completion);
    void fetchOrganizations(QObject *context, JsonCompletion completion);
    void fetchPhoneSchedules(QObject *context, JsonCompletion completion);
    void fetchAccountUsers(QObject *context, AccountUsersCompletion completion);
    void fetchTasksDone(bool done, QObject *context, TasksCompletion completion);
    void fetchTasksSummary(QObject *context, TasksSummaryCompletion completion);
    void fetchNotesForNumber(const QString &number, QObject *context, JsonCompletion completion);
    void searchContactsByMobile(const QString &text, QObject *context, JsonCompletion completion);
    void searchContactsByNameAndOrg(const QString &text, QObject *context, JsonCompletion completion);

    // Changes. The four appointment changes ask for a fresh bundle of from..to.
    void createAppointment(const QVariantMap &fields, const QString &from, const QString &to, QObject *context,
                           MutationCompletion completion);
    void updateAppointment(qint64 appointmentId, const QVariantMap &patch, const QString &from, const QString &to,
                           QObject *context, MutationCompletion completion);
    void deleteAppointment(qint64 appointmentId, const QString &from, const QString &to, QObject *context,
                           MutationCompletion completion);
    void sendInviteForAppointment(qint64 appointmentId, const QString &from, const QString &to, QObject *context,
                                  MutationCompletion completion);
    void leaveAppointment(qint64 appointmentId, QObject *context, JsonCompletion completion);
    void updateRecipient(qint64 recipientId, const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void deleteSeries(qint64 seriesId, QObject *context, JsonCompletion completion);
    void extendSeries(qint64 seriesId, const QString &until, QObject *context, JsonCompletion completion);
    void createResource(const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void updateResource(qint64 resourceId, const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void deleteResource(qint64 resourceId, QObject *context, JsonCompletion completion);
    void copyResource(qint64 resourceId, const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void updateHoursForResource(qint64 resourceId, const QVariantList &hours, QObject *context,
                                JsonCompletion completion);
    void addRefToResource(qint64 resourceId, const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void deleteResourceRef(qint64 refId, QObject *context, JsonCompletion completion);
    void addFeedToResource(qint64 resourceId, const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void updateResourceFeed(qint64 feedId, const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void deleteResourceFeed(qint64 feedId, QObject *context, JsonCompletion completion);
    void refreshResourceFeed(qint64 feedId, QObject *context, JsonCompletion completion);
    void createBookingLinkForResource(qint64 resourceId, bool rotate, QObject *context, JsonCompletion completion);
    void updateBookingLinkForResource(qint64 resourceId, const QVariantMap &fields, QObject *context,
                                      JsonCompletion completion);
    void sendBookingLinkForResource(qint64 resourceId, const QString &phone, const QString &name, QObject *context,
                                    JsonCompletion completion);
    void createExceptionForResource(qint64 resourceId, const QVariantMap &fields, QObject *context,
                                    JsonCompletion completion);
    void updateException(qint64 exceptionId, const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void deleteException(qint64 exceptionId, QObject *context, JsonCompletion completion);
    void createCalendar(const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void updateCalendar(qint64 calendarId, const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void deleteCalendar(qint64 calendarId, QObject *context, JsonCompletion completion);
    void addResourceToCalendar(qint64 resourceId, qint64 calendarId, QObject *context, JsonCompletion completion);
    void removeResourceFromCalendar(qint64 resourceId, qint64 calendarId, QObject *context,
                                    JsonCompletion completion);
    void updateCalendarResources(const QList<qint64> &resourceIds, qint64 calendarId, QObject *context,
                                 JsonCompletion completion);
    void updateColumnOrder(qint64 calendarId, const QList<qint64> &resourceOrder, QObject *context,
                           JsonCompletion completion);
    void addAccessUser(const QString &path, qint64 userRid, QObject *context, JsonCompletion completion);
    void removeAccessUser(const QString &path, qint64 userRid, QObject *context, JsonCompletion completion);
    void createApptType(const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void updateApptType(qint64 apptTypeId, const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void deleteApptType(qint64 apptTypeId, QObject *context, JsonCompletion completion);
    void createTask(const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void updateTask(qint64 taskId, const QVariantMap &fields, QObject *context, JsonCompletion completion);
    void deleteTask(qint64 taskId, QObject *context, JsonCompletion completion);
    void importICS(const QVariantMap &fields, QObject *context, JsonCompletion completion);

    // Tests only: scales the 15 s and 10 s transfer time-outs.
    static void setTimeScale(double scale);
    // Replies at least this large are parsed (with their records) off the GUI thread.
    static constexpr qsizetype kWorkerParseBytes = 128 * 1024;

private:
    class Private;
    Private *d;
};
