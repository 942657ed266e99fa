// The appointments screen's push refresh: joining the account's room on the appointment service's
// real-time channel after every connection, and what each "appt_changed" refreshes.
#include "AppointmentsViewController.h"

#include "AppointmentManager.h"
#include "ApptTasksPanelController.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTNotificationCenter.h"
#include "KTSocketIOClient.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace {
// The owner name marks this screen's handlers on the shared client, so removeHandlers can drop
// them without touching those of others.
const QString kPushOwner = QStringLiteral("AppointmentsVC");
const QString kService = QStringLiteral("appointment");
// The key the client's current connection was opened with (a dynamic property of the shared
// client, so that it outlives one screen and a later screen of another account sees it).
const char kKeyProperty[] = "apptPushKey";
} // namespace

// May be called again, for instance after a change of account: the old handler is removed before
// the new one is added, so one event does not run handleApptChanged twice. Without an API key
// nothing is set up.
void AppointmentsViewController::connectPush()
{
    const QString key = KTLoginManager::instance()->apiKey();
    if (key.isEmpty())
        return;
    KTSocketIOClient *client = KTSocketIOClient::clientForService(kService);
    client->removeHandlers(kPushOwner);
    QPointer<AppointmentsViewController> self(this);
    client->on(
        QStringLiteral("appt_changed"),
        [self](const QVariant &data) {
            if (self)
                self->handleApptChanged(data);
        },
        kPushOwner);
    // The flag keeps the observer to one registration however often this runs. It is in place
    // before connectToServer below, so the first connection is noticed too, and each later
    // reconnect joins the room again.
    if (!pushObserverInstalled) {
        pushConnectObserver = KTNotificationCenter::instance()->addObserver(
            KTSocketIOClientDidConnectNotification, this, [this](const KTNotification &notification) {
                auto *sender = qobject_cast<KTSocketIOClient *>(notification.sender.data());
                if (!sender)
                    return;
                if (sender->serviceName() == kService || sender->port() == 4557)
                    joinPushRoom(sender);
            });
        pushObserverInstalled = true;
    }
    // A connection opened with another account's key would keep this socket in that account's
    // room: open a new one with the current key and join once it is up.
    if (client->isConnected() && client->property(kKeyProperty).toString() == key) {
        joinPushRoom(client);
    } else {
        // The key is noted before connecting, so the next call can tell whose connection this is.
        // The join is left to the observer, because the socket is not up yet.
        client->setProperty(kKeyProperty, key);
        client->connectToServer(key);
    }
}

// The key is read again at the moment of joining, since the observer can fire long after
// connectPush ran. The account id is added only when the manager knows one.
void AppointmentsViewController::joinPushRoom(KTSocketIOClient *client)
{
    const QString key = KTLoginManager::instance()->apiKey();
    if (key.isEmpty() || !client)
        return;
    QVariantMap join{{QStringLiteral("api_key"), key}};
    if (const std::optional<qint64> account = AppointmentManager::instance()->accountId())
        join.insert(QStringLiteral("account_id"), *account);
    client->emitEventWithoutAck(QStringLiteral("join"), join);
    qInfo().noquote() << QStringLiteral("[AppointmentsVC] Joined appointment push room");
}

// The order of the checks matters: tasks leave the appointment caches alone, settings reload the
// boot data, and only what remains is tested against the screen's own changes and the visible
// dates. A payload that is not a map counts as a change without scope or dates.
void AppointmentsViewController::handleApptChanged(const QVariant &payload)
{
    const QVariantMap map = KTJson::isMap(payload) ? payload.toMap() : QVariantMap();
    const QVariant scope = map.value(QStringLiteral("scope"));
    const bool scopeIsText = KTJson::isString(scope);
    if (scopeIsText && scope.toString() == QLatin1String("tasks")) {
        qInfo().noquote() << QStringLiteral("[AppointmentsVC] Push: tasks changed — refreshing badge");
        refreshTasksSummary();
        if (todosVisible)
            tasksPanel->reload();
        return;
    }
    AppointmentManager *manager = AppointmentManager::instance();
    // The caches are cleared even if the push is skipped further down, so a change outside the
    // visible range does not come back stale when the user pages there.
    manager->clearCaches();
    if (scopeIsText && scope.toString() == QLatin1String("settings")) {
        qInfo().noquote() << QStringLiteral("[AppointmentsVC] Push: settings changed — refetching boot");
        manager->fetchBoot(this, [this](const QSharedPointer<ApptBootBundle> &bundle, const ApptError &) {
            // Without a bundle the old boot data and pickers stay as they are. With one, the
            // pickers are rebuilt before the refresh, so the load runs with choices that match the
            // new data.
            if (!bundle)
                return;
            bootBundle = bundle;
            rebuildPickers();
            refreshPreservingScroll(true);
        });
        return;
    }
    // applyMutationBundle has just shown the result of this screen's own change, so a push within
    // ownChangeEchoMs of it causes no second load. The tasks and settings pushes above are not
    // held back by this.
    if (QDateTime::currentMSecsSinceEpoch() - mutationAppliedAt < ownChangeEchoMs)
        return;
    const QVariant dates = map.value(QStringLiteral("dates"));
    // Missing dates, a value that is not a list, or an empty list mean the extent is unknown, and
    // the screen reloads. A filled list must name at least one day in the range shown.
    if (KTJson::isList(dates)) {
        const QVariantList list = dates.toList();
        if (!list.isEmpty()) {
            bool inRange = false;
            for (const QVariant &element : list) {
                if (!KTJson::isString(element))
                    continue;
                const QString date = element.toString();
                // Year-first dates of fixed width sort as text in calendar order, so plain
                // comparison is enough. Both ends count: for a range from the 6th to the 12th, the
                // 12th reloads and the 13th does not.
                if (!rangeFrom.isEmpty() && !rangeTo.isEmpty() && rangeFrom <= date && date <= rangeTo) {
                    inRange = true;
                    break;
                }
            }
            if (!inRange)
                return;
        }
    }
    qInfo().noquote() << QStringLiteral("[AppointmentsVC] Push: appt_changed in range — refetching");
    refreshPreservingScroll(true);
}

// A failed fetch leaves the last known count on the button. A good one replaces tasksSummary,
// which updateTodosButton prefers over the counts in the boot data.
void AppointmentsViewController::refreshTasksSummary()
{
    AppointmentManager::instance()->fetchTasksSummary(
        this, [this](const QSharedPointer<ApptTasksSummary> &summary, const ApptError &error) {
            if (error.isError || !summary)
                return;
            tasksSummary = summary;
            updateTodosButton();
        });
}
