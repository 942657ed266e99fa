// Scheduled meetings: joining by meeting code, creating, extending and asking about one.

#include "KTVideoSignalingManager.h"
#include "KTVideoSignalingManager_p.h"

#include "KTJson.h"

#include <QHash>

namespace {
// Serves both for a request that can't be sent and for an answer that carries no error code, so
// callers handle the two alike. Each table below maps it to the same sentence.
const QString kTimeoutCode = QStringLiteral("timeout");
const QString kNoAnswer = QStringLiteral("The video service didn't answer.");

using TextTable = QHash<QString, QString>;

// Maps refusal codes to sentences for the user. The table is built on the first call and shared by
// later ones. A code missing here is not lost: joinRoomByCode() then shows the code itself.
const TextTable &joinTexts()
{
    static const TextTable table{
        {QStringLiteral("not-found"), QStringLiteral("No meeting has that code.")},
        {QStringLiteral("not-open-yet"), QStringLiteral("This meeting isn't open yet.")},
        {QStringLiteral("closed"), QStringLiteral("This meeting has ended.")},
        {QStringLiteral("not-invited"), QStringLiteral("You're not on this meeting's invitation list.")},
        {QStringLiteral("wrong-room"), QStringLiteral("That code belongs to a different meeting.")},
        {QStringLiteral("full"), QStringLiteral("The meeting is full.")},
        {QStringLiteral("rate-limited"), QStringLiteral("Too many attempts — wait a moment and try again.")},
        {QStringLiteral("bad-request"), QStringLiteral("Enter a valid meeting code.")},
        {kTimeoutCode, kNoAnswer},
    };
    return table;
}

const TextTable &createTexts()
{
    static const TextTable table{
        {QStringLiteral("unregistered"), QStringLiteral("Not connected to video yet.")},
        {QStringLiteral("forbidden"), QStringLiteral("Guests can't create meetings.")},
        {QStringLiteral("bad-request"), QStringLiteral("The meeting details were rejected.")},
        {QStringLiteral("not-found"), QStringLiteral("Some invitees have no Keltrano handle.")},
        {QStringLiteral("unavailable"), QStringLiteral("The meeting service is unavailable right now.")},
        {QStringLiteral("server-error"), QStringLiteral("The meeting couldn't be created.")},
        {kTimeoutCode, kNoAnswer},
    };
    return table;
}

const TextTable &extendTexts()
{
    static const TextTable table{
        {QStringLiteral("not-host"), QStringLiteral("Only the meeting's organizer can extend it.")},
        {QStringLiteral("not-in-room"), QStringLiteral("You're not in a scheduled meeting.")},
        {QStringLiteral("limit"), QStringLiteral("This meeting can't be extended any further.")},
        {QStringLiteral("closed"), QStringLiteral("The meeting has already ended.")},
        {QStringLiteral("unavailable"), QStringLiteral("The meeting service is unavailable right now.")},
        {kTimeoutCode, kNoAnswer},
    };
    return table;
}

// A missing "ok" counts as false, so an empty answer takes the refusal path and ends as a time-out
// through refusalCode().
bool isOk(const QVariantMap &answer)
{
    return KTJson::boolValue(answer, QStringLiteral("ok"), false);
}

// The refusal code of an answer; an answer without one (a time-out included) is a time-out.
QString refusalCode(const QVariantMap &answer)
{
    return KTJson::stringValue(answer, QStringLiteral("error"), kTimeoutCode);
}

// Converts to UTC before formatting, so the text names the same instant in any time zone: 14:30 at
// UTC+2 becomes 12:30:00.000 with a trailing Z.
QString isoUtcWithMilliseconds(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}
} // namespace

// Each path ends in one call of `done` with room, peers, meeting details and error. On success the
// error is empty; on refusal the first three are empty and the error holds text, code and opening
// time.
void KTVideoSignalingManager::joinRoomByCode(const QString &codeOrLink, QObject *context,
                                             CodeJoinCompletion completion)
{
    auto done = guarded(context, std::move(completion));
    // The request, the log line and the fallback room name below all use this normalized code, not
    // the text the user entered.
    const QString code = normalizedMeetingCode(codeOrLink);
    // Tested before the connection, so an empty code is reported as bad-request even when nothing
    // can be sent. Its wording differs from the table's bad-request entry, which answers a code
    // the service turned down.
    if (code.isEmpty()) {
        done({}, {}, {}, {QStringLiteral("Enter a meeting code"), QStringLiteral("bad-request"), {}});
        return;
    }
    if (!d->canSend()) {
        done({}, {}, {}, {kNoAnswer, kTimeoutCode, {}});
        return;
    }
    // The callback captures `this` because a successful join changes the manager's state; the
    // create, extend and info callbacks capture only `done`.
    d->request(QStringLiteral("join-by-code"), {{QStringLiteral("code"), code}}, [this, code, done](const QVariantList &ack) {
        const QVariantMap answer = firstAckMap(ack);
        if (isOk(answer)) {
            // If the answer names no room, the name is built from the code: 12345 gives
            // "sched-12345".
            const QString room = KTJson::stringValue(answer, QStringLiteral("room"), QStringLiteral("sched-") + code);
            const QVariantList peers = KTJson::listValue(answer, QStringLiteral("peers"));
            // The manager's room state is updated before `done` runs, so a completion that asks
            // the manager already finds it in the new room.
            d->currentRoom = room;
            d->inRoom = true;
            d->clearPendingInvite(QString());
            Private::log(QStringLiteral("joined scheduled room=") + room + QStringLiteral(" code=") + code
                         + QStringLiteral(" peers=") + QString::number(peers.size()));
            done(room, peers, KTJson::mapValue(answer, QStringLiteral("scheduled")), {});
            return;
        }
        const QString error = refusalCode(answer);
        Private::log(QStringLiteral("join-by-code refused: ") + error);
        // The code is its own fallback text: "full" gives "The meeting is full.", while an
        // unlisted "paused" is shown as "paused". Only this error fills the third field, with the
        // answer's "opensAt"; the other errors in these methods leave it empty.
        done({}, {}, {},
             {joinTexts().value(error, error), error, KTJson::stringValue(answer, QStringLiteral("opensAt"))});
    });
}

// Times and policy are always sent, title and participants only when given. On success the
// completion receives the whole answer, so the caller reads the room and policy from there.
void KTVideoSignalingManager::createScheduledRoom(const QString &title, const QDateTime &start, const QDateTime &end,
                                                  const QString &policy, const QVariantList &participants,
                                                  QObject *context, AckCompletion completion)
{
    auto done = guarded(context, std::move(completion));
    // Reported as unregistered rather than as a time-out, with the same sentence createTexts()
    // holds for that code, so the user reads one wording whichever side notices.
    if (!d->canSend()) {
        done({}, {QStringLiteral("Not connected to video yet."), QStringLiteral("unregistered"), {}});
        return;
    }
    // An empty policy is sent as "invited", so the request always states one.
    QVariantMap payload{{QStringLiteral("startAt"), isoUtcWithMilliseconds(start)},
                        {QStringLiteral("endAt"), isoUtcWithMilliseconds(end)},
                        {QStringLiteral("policy"), policy.isEmpty() ? QStringLiteral("invited") : policy}};
    // Empty optional values are left out of the payload instead of being sent as empty ones.
    if (!title.isEmpty())
        payload.insert(QStringLiteral("title"), title);
    if (!participants.isEmpty())
        payload.insert(QStringLiteral("participants"), participants);
    d->request(QStringLiteral("create-scheduled-room"), payload, [done](const QVariantList &ack) {
        const QVariantMap answer = firstAckMap(ack);
        if (isOk(answer)) {
            Private::log(QStringLiteral("created scheduled room ") + KTJson::stringValue(answer, QStringLiteral("room"))
                         + QStringLiteral(" (") + KTJson::stringValue(answer, QStringLiteral("policy"))
                         + QStringLiteral(")"));
            done(answer, {});
            return;
        }
        const QString error = refusalCode(answer);
        Private::log(QStringLiteral("create-scheduled-room refused: ") + error);
        done({}, {createTexts().value(error, error), error, {}});
    });
}

// The request carries the minutes but no room, so the caller can't choose which meeting is
// extended. A caller who is in none is covered by the "not-in-room" refusal.
void KTVideoSignalingManager::extendScheduledRoomByMinutes(int minutes, QObject *context, AckCompletion completion)
{
    auto done = guarded(context, std::move(completion));
    if (!d->canSend()) {
        done({}, {kNoAnswer, kTimeoutCode, {}});
        return;
    }
    d->request(QStringLiteral("extend-scheduled-room"), {{QStringLiteral("minutes"), minutes}},
               [done](const QVariantList &ack) {
                   const QVariantMap answer = firstAckMap(ack);
                   if (isOk(answer)) {
                       done(answer, {});
                       return;
                   }
                   const QString error = refusalCode(answer);
                   // Unlike joining and creating, an unlisted code gets a general sentence here.
                   // The code itself still reaches the log and the error's second field.
                   const QString message =
                       extendTexts().value(error, QStringLiteral("The meeting couldn't be extended."));
                   Private::log(QStringLiteral("extend refused: ") + error);
                   done({}, {message, error, {}});
               });
}

// Has no text table: the error's text and code are both the bare code, "not-found" for example. A
// caller that shows the failure to a user has to supply the wording.
void KTVideoSignalingManager::fetchScheduledRoomInfoForCode(const QString &codeOrLink, QObject *context,
                                                            AckCompletion completion)
{
    auto done = guarded(context, std::move(completion));
    if (!d->canSend()) {
        done({}, {kTimeoutCode, kTimeoutCode, {}});
        return;
    }
    d->request(QStringLiteral("scheduled-room-info"), {{QStringLiteral("code"), normalizedMeetingCode(codeOrLink)}},
               [done](const QVariantList &ack) {
                   const QVariantMap answer = firstAckMap(ack);
                   if (isOk(answer)) {
                       done(answer, {});
                       return;
                   }
                   const QString error = refusalCode(answer);
                   done({}, {error, error, {}});
               });
}
