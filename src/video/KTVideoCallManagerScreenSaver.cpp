// Holding the screen saver off while a call runs. Every D-Bus call is asynchronous: a desktop
// service that answers slowly, or never, must not hold the window for the D-Bus time-out.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
// Serves as bus name and as interface name, which is why screenSaverCall passes it twice.
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

QDBusMessage screenSaverCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}
} // namespace

void KTVideoCallManager::setDisplaySleepInhibited(bool inhibited)
{
    // Repeating the current setting sends nothing, so one hold is asked for per change.
    if (inhibited == d->displaySleepInhibited)
        return;
    // Recorded before the desktop is asked. The answers come later and are judged against this
    // wish, not against the one in force when the question was sent.
    d->displaySleepInhibited = inhibited;
    if (inhibited)
        d->whenScreenSaverPresent([this] { d->inhibitScreenSaver(); }, false);
    else
        d->whenScreenSaverPresent([this] { d->releaseScreenSaver(); }, true);
}

// Runs "then" once the bus confirms that the service has an owner. Without a bus connection the
// absent branch runs at once, before this function returns; otherwise the decision falls later,
// from the event loop.
void KTVideoCallManager::Private::whenScreenSaverPresent(std::function<void()> then, bool forgetCookieWhenAbsent)
{
    const auto absent = [this, forgetCookieWhenAbsent] {
        log(QStringLiteral("no ScreenSaver service — display sleep not inhibited"));
        // A cookie is worth nothing once the service that issued it is gone. Cleared on the way
        // off, it does not block the next call's inhibitScreenSaver, which refuses while a cookie
        // is held.
        if (forgetCookieWhenAbsent)
            inhibitCookie = 0;
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        absent();
        return;
    }
    // Put to the bus itself rather than to the screen saver, so a missing service is reported
    // without calling or starting it.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("NameHasOwner"));
    ask << kService;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), q);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, q,
                     [absent, then = std::move(then)](QDBusPendingCallWatcher *call) {
                         call->deleteLater();
                         const QDBusPendingReply<bool> reply = *call;
                         // A failed question counts as absence, so neither Inhibit nor UnInhibit
                         // is sent on a guess.
                         if (reply.isError() || !reply.value())
                             absent();
                         else
                             then();
                     });
}

void KTVideoCallManager::Private::inhibitScreenSaver()
{
    // The wish may have been withdrawn since the presence check began, a hold may already exist,
    // or one may be on its way. Each of these would turn a new request into a surplus hold.
    if (!displaySleepInhibited || inhibitCookie != 0 || inhibitInFlight)
        return;
    // Covers a quick on, off, on. The off finds no cookie to release, the second on sends nothing
    // because of this flag, and when cookie 7 arrives the wish is on again, so 7 is simply kept.
    inhibitInFlight = true;
    QDBusMessage inhibit = screenSaverCall(QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("Keltrano Voice") << QStringLiteral("Video call in progress");
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(inhibit), q);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, q, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        inhibitInFlight = false;
        const QDBusPendingReply<uint> reply = *call;
        // The cookie stays 0, so switching off and on again can make a fresh attempt.
        if (reply.isError())
            return;
        const quint32 cookie = reply.value();
        if (displaySleepInhibited && inhibitCookie == 0) {
            inhibitCookie = cookie;
            log(QStringLiteral("Display sleep disabled for the call"));
            return;
        }
        // The call ended while the desktop was answering: give the hold back at once.
        QDBusMessage release = screenSaverCall(QStringLiteral("UnInhibit"));
        release << cookie;
        QDBusConnection::sessionBus().asyncCall(release);
    });
}

// With cookie 0 there is nothing to give back. A request still in flight is left alone: its own
// answer handler sees that the wish is gone and releases the new cookie.
void KTVideoCallManager::Private::releaseScreenSaver()
{
    if (inhibitCookie == 0)
        return;
    QDBusMessage release = screenSaverCall(QStringLiteral("UnInhibit"));
    release << inhibitCookie;
    QDBusConnection::sessionBus().asyncCall(release);
    // Forgotten without waiting for the reply, so a call that starts right away can ask for a new
    // hold.
    inhibitCookie = 0;
    log(QStringLiteral("Display sleep re-enabled"));
}
