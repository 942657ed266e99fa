/*
 * Sends HTTP requests to a primary or a secondary host and hands the replies to their callers in
 * order of arrival. JSON requests go through send, which freezes key, account, headers and session
 * generation into an Attempt; firstReply settles it or moves it to the other host, failoverReply
 * ends the second try, and both lead to receive or failed. These draw a ticket, and complete
 * releases tickets in strict sequence, so a large reply parsed on the worker holds back smaller
 * ones that arrived after it. The calendar-file download takes its own path without tickets, as it
 * returns raw bytes. The lead flag is shared by all requests, and teardown raises the generation
 * by which late replies are recognised.
 */
#include "AppointmentManager.h"

#include "AppointmentManager_p.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThreadPool>
#include <QUrl>
#include <cmath>

namespace {
constexpr int kLeadTimeoutMs = 15000; // the first attempt while the primary leads
constexpr int kOtherTimeoutMs = 10000; // the secondary leading, and every second attempt

// Shared by every manager in the process and read whenever a request is prepared, so a change also
// applies to the second try of a request already under way.
double g_timeScale = 1.0;

using Finish = std::function<void(const QVariant &value, const std::any &digested, const ApptError &error)>;

// A client-side failure: handed to the completion on a later turn of the event loop.
void postFailure(const Finish &finish, const ApptError &error)
{
    performOnMainThread([finish, error] { finish(QVariant(), std::any(), error); });
}
} // namespace

AppointmentManager::Private::Private(AppointmentManager *q)
    : q(q)
{
}

void AppointmentManager::Private::log(const QString &text)
{
    qInfo().noquote().nospace() << "[AppointmentManager] " << text;
}

// Rounds to whole milliseconds and never gives 0: at a scale of 0.00001, 15000 becomes 0.15,
// rounds to 0 and is raised to 1.
int AppointmentManager::Private::timeoutMs(int milliseconds)
{
    return std::max(1, int(std::lround(milliseconds * g_timeScale)));
}

// Fills the request for one host; the first and the second try both use it, so they differ only in
// base and time-out. On false the request is already partly filled and must not be sent.
bool AppointmentManager::Private::buildRequest(const QString &base, const QString &path, const QByteArray &method,
                                               const QString &apiKey, std::optional<qint64> accountId,
                                               const QByteArray &body, const Headers &headers,
                                               KTHttpRequest *request)
{
    const QUrl url(base + path, QUrl::TolerantMode);
    request->method = method;
    request->url = url;
    request->headers.clear();
    request->headers.append({"X-Api-Key", apiKey.toUtf8()});
    if (accountId)
        request->headers.append({"X-Account-Id", QByteArray::number(*accountId)});
    // Appended after the key and account headers: a caller's header of the same name becomes a
    // further entry and replaces nothing.
    for (const auto &[name, value] : headers)
        request->headers.append({name, value});
    // Null, not empty, means "no body": a GET passes a null array and so gets no content type.
    if (!body.isNull()) {
        request->contentType = "application/json";
        request->body = body;
    }
    // The base needs its own test, because a path such as "/api/x" alone still parses as a valid
    // relative URL.
    return !base.isEmpty() && url.isValid();
}

// Checks key, body and URL before anything leaves. Failures found here are posted without a
// ticket, so they neither wait for replies being parsed nor hold them up. The digest, if given,
// turns a successful JSON value into records and may run on the worker thread, so it must not
// touch GUI-thread state.
void AppointmentManager::Private::send(const QByteArray &method, const QString &path, const QVariant &body,
                                       const Headers &headers, const Guard &guard, Finish finish, Digest digest)
{
    // The guard is tested at the moment of delivery, since the context object can die at any time
    // between sending and completion.
    const Finish guarded = [guard, finish](const QVariant &value, const std::any &digested, const ApptError &error) {
        if (guard.alive() && finish)
            finish(value, digested, error);
    };
    KTLoginManager *login = KTLoginManager::instance();
    Attempt attempt;
    attempt.apiKey = login->apiKey();
    if (attempt.apiKey.isEmpty()) {
        postFailure(guarded, ApptError(401, QStringLiteral("Not authenticated")));
        return;
    }
    if (body.isValid()) {
        attempt.body = KTJson::serialize(body, false);
        if (attempt.body.isEmpty()) {
            postFailure(guarded, ApptError(400, QStringLiteral("Bad request body")));
            return;
        }
    }
    const QString primary = login->appointmentsBaseURL();
    const QString secondary = login->appointmentsFallbackBaseURL();
    // Remembers which host this request tries first. The shared flag may change through other
    // requests before the reply comes, so the reply handlers judge by this copy.
    attempt.secondaryFirst = secondaryLeads;
    attempt.method = method;
    attempt.path = path;
    attempt.otherBase = attempt.secondaryFirst ? primary : secondary;
    attempt.accountId = q->accountId();
    attempt.headers = headers;
    // A teardown after this point makes the number differ from the current one, which is how
    // receive knows that the reply belongs to an ended session.
    attempt.generation = generation;
    attempt.guard = guard;
    attempt.finish = guarded;
    attempt.digest = std::move(digest);

    KTHttpRequest request;
    if (!buildRequest(attempt.secondaryFirst ? secondary : primary, path, method, attempt.apiKey, attempt.accountId,
                      attempt.body, headers, &request)) {
        postFailure(guarded, ApptError(400, QStringLiteral("Invalid URL")));
        return;
    }
    request.timeoutMs = timeoutMs(attempt.secondaryFirst ? kOtherTimeoutMs : kLeadTimeoutMs);
    // The manager, not the caller's context, receives the reply: the lead flag is kept up to date
    // even when the caller has gone.
    KTHttp::send(request, q, [this, attempt](const KTHttpResponse &response) { firstReply(attempt, response); });
}

// Status 0 stands for no HTTP answer. Any other status, even 500, proves that the host was reached
// and ends the request there without trying the other one.
void AppointmentManager::Private::firstReply(const Attempt &attempt, const KTHttpResponse &response)
{
    if (response.statusCode != 0) {
        // An answer from the primary gives it the lead back even if another request running at the
        // same time had just moved the lead to the secondary. An answer from a leading secondary
        // changes nothing.
        if (!attempt.secondaryFirst)
            secondaryLeads = false;
        receive(attempt, response);
        return;
    }
    const QString first = attempt.secondaryFirst ? QStringLiteral("Secondary") : QStringLiteral("Primary");
    const QString other = attempt.secondaryFirst ? QStringLiteral("primary") : QStringLiteral("secondary");
    const QString failure = first + QStringLiteral(" request failed (") + QString::fromLatin1(attempt.method)
        + QLatin1Char(' ') + attempt.path + QStringLiteral("): ") + response.errorMessage();
    // A POST creates, invites, books or imports: sent again after it may have arrived, it could
    // be done twice. It moves only when it certainly never left.
    if (attempt.method == "POST" && !response.certainlyNotDelivered()) {
        log(failure + QStringLiteral(" \u2014 not sent to the ") + other
            + QStringLiteral(" host: the service may have received it"));
        failed(attempt, ApptError::fromResponse(response));
        return;
    }
    log(failure + QStringLiteral(" \u2014 trying ") + other);
    KTHttpRequest request;
    // Uses the key, account and body kept in the attempt, so the second try goes out as the same
    // account even if the login has changed since.
    if (!buildRequest(attempt.otherBase, attempt.path, attempt.method, attempt.apiKey, attempt.accountId,
                      attempt.body, attempt.headers, &request)) {
        failed(attempt, ApptError::fromResponse(response));
        return;
    }
    request.timeoutMs = timeoutMs(kOtherTimeoutMs);
    KTHttp::send(request, q, [this, attempt](const KTHttpResponse &second) { failoverReply(attempt, second); });
}

// Last step of a failover: there is no third try. If this host is silent too, the lead stays where
// it was and the caller gets this second error, not the first.
void AppointmentManager::Private::failoverReply(const Attempt &attempt, const KTHttpResponse &response)
{
    if (response.statusCode == 0) {
        failed(attempt, ApptError::fromResponse(response));
        return;
    }
    if (attempt.secondaryFirst) {
        log(QStringLiteral("Primary answered on fallback \u2014 leading with primary again"));
        secondaryLeads = false;
    } else {
        log(QStringLiteral("Secondary answered \u2014 leading with secondary until primary recovers"));
        secondaryLeads = true;
    }
    receive(attempt, response);
}

// Turns a status and parsed body into an error; any 2xx gives the empty one. With status 409 and a
// body of {"error": "Taken", "code": "X"} the message is "Taken", the code "X" and the details the
// whole map. A 502 with an HTML page has no map, so the message is "Server error (HTTP 502)".
ApptError AppointmentManager::Private::errorFor(int status, const QVariant &value)
{
    if (status >= 200 && status <= 299)
        return ApptError();
    QString code, message;
    QVariantMap details;
    if (KTJson::isMap(value)) {
        details = value.toMap();
        const QVariant error = details.value(QStringLiteral("error"));
        if (KTJson::isString(error))
            message = error.toString();
        const QVariant errorCode = details.value(QStringLiteral("code"));
        if (KTJson::isString(errorCode))
            code = errorCode.toString();
    }
    if (message.isEmpty())
        message = QStringLiteral("Server error (HTTP %1)").arg(status);
    return ApptError(status, message, code, details);
}

void AppointmentManager::Private::receive(const Attempt &attempt, const KTHttpResponse &response)
{
    // Drawn on arrival, before any parsing, to fix the delivery order. Each ticket drawn must
    // reach complete exactly once, because a missing one would block all later deliveries.
    const quint64 ticket = nextTicket++;
    if (attempt.generation != generation) {
        log(QStringLiteral("Reply to ") + QString::fromLatin1(attempt.method)
            + QStringLiteral(" dropped: sent before the teardown"));
        const Finish finish = attempt.finish;
        complete(ticket, [finish] { finish(QVariant(), std::any(), ApptError::sessionEnded()); });
        return;
    }
    const int status = response.statusCode;
    const QByteArray body = response.body;
    // A caller that has gone needs no records.
    const Digest digest = attempt.guard.alive() ? attempt.digest : Digest();
    // Captures copies only, as it may run on the worker after the response is gone. The value is
    // cleared on an error status; what the body said survives in the error's details.
    const auto settle = [status, body, digest](QVariant *value, std::any *digested) {
        *value = body.isEmpty() ? QVariant() : KTJson::parse(body);
        const ApptError error = errorFor(status, *value);
        if (error.isError)
            *value = QVariant();
        else if (digest)
            *digested = digest(*value);
        return error;
    };
    if (body.size() < kWorkerParseBytes) {
        QVariant value;
        std::any digested;
        const ApptError error = settle(&value, &digested);
        const Finish finish = attempt.finish;
        complete(ticket, [finish, value, digested, error] { finish(value, digested, error); });
        return;
    }
    // A month of appointments is megabytes of JSON: parsed, with its records, off the GUI thread.
    QPointer<AppointmentManager> manager(q);
    // Only parsing and record building happen on the worker. The result is queued back to the
    // manager's thread, where the ticket order, the generation and the completions are handled.
    parser->start([this, manager, settle, ticket, attempt] {
        QVariant value;
        std::any digested;
        const ApptError error = settle(&value, &digested);
        QMetaObject::invokeMethod(
            q,
            [this, manager, ticket, attempt, value, digested, error] {
                if (!manager)
                    return;
                const Finish finish = attempt.finish;
                // Compared again because a teardown may have happened during the parse. The ticket
                // is completed in either case, so that the replies behind it can move on.
                if (attempt.generation != generation)
                    complete(ticket, [finish] { finish(QVariant(), std::any(), ApptError::sessionEnded()); });
                else
                    complete(ticket, [finish, value, digested, error] { finish(value, digested, error); });
            },
            Qt::QueuedConnection);
    });
}

// A failure draws a ticket as well, so it waits its turn behind replies that arrived earlier and
// are still being parsed.
void AppointmentManager::Private::failed(const Attempt &attempt, const ApptError &error)
{
    const Finish finish = attempt.finish;
    complete(nextTicket++, [finish, error] { finish(QVariant(), std::any(), error); });
}

// Stores the delivery and then runs every one that is now due. If ticket 7 is still being parsed
// when 8 completes, 8 stays in the map; once 7 completes, both run, 7 first.
void AppointmentManager::Private::complete(quint64 ticket, std::function<void()> deliver)
{
    ready.insert(ticket, std::move(deliver));
    // A completion may spin an event loop of its own: each delivery is taken out before it runs.
    while (!ready.isEmpty() && ready.firstKey() == nextDelivery) {
        const std::function<void()> next = ready.take(nextDelivery);
        // Advanced before the call, so that a nested complete, run from an event loop inside the
        // completion, goes on with the following ticket.
        ++nextDelivery;
        next();
    }
}

// The first call must come after the QCoreApplication exists: the manager becomes its child and is
// deleted with it.
AppointmentManager *AppointmentManager::instance()
{
    static AppointmentManager *manager = new AppointmentManager(QCoreApplication::instance());
    return manager;
}

AppointmentManager::AppointmentManager(QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
    d->parser = new QThreadPool(this);
    // One thread parses large replies one after another, in the order they came in.
    d->parser->setMaxThreadCount(1);
    d->parser->setExpiryTimeout(30000);
}

AppointmentManager::~AppointmentManager()
{
    // A parse still running posts its result to this object: let it finish while the object is whole.
    d->parser->waitForDone();
    delete d;
}

// Zero, a negative number or NaN restores the normal scale of 1.
void AppointmentManager::setTimeScale(double scale)
{
    g_timeScale = scale > 0 ? scale : 1.0;
}

// Without a numeric id the result is empty, and buildRequest then leaves out X-Account-Id. An id
// held as text does not count as a number.
std::optional<qint64> AppointmentManager::accountId() const
{
    const QVariant id = KTLoginManager::instance()->currentAccount().value(QStringLiteral("id"));
    if (!KTJson::isNumber(id))
        return std::nullopt;
    return KTJson::toInt64(id);
}

bool AppointmentManager::secondaryLeads() const
{
    return d->secondaryLeads;
}

void AppointmentManager::requestWithMethod(const QByteArray &method, const QString &path, const QVariant &body,
                                           const Headers &extraHeaders, QObject *context, JsonCompletion completion)
{
    d->send(method, path, body, extraHeaders, Private::Guard::of(context),
            [completion](const QVariant &value, const std::any &, const ApptError &error) {
                if (completion)
                    completion(value, error);
            });
}

void AppointmentManager::getPath(const QString &path, QObject *context, JsonCompletion completion)
{
    requestWithMethod("GET", path, QVariant(), {}, context, std::move(completion));
}

// Follows the same two-host order as send but skips JSON parsing and tickets, so its completion
// can overtake JSON replies that arrived earlier. As a GET it may be repeated on the other host
// without the delivery check that a POST needs.
void AppointmentManager::fetchICSForAppointment(qint64 appointmentId, QObject *context, BytesCompletion completion)
{
    const Private::Guard guard = Private::Guard::of(context);
    const BytesCompletion finish = [guard, completion](const QByteArray &bytes, const ApptError &error) {
        if (guard.alive() && completion)
            completion(bytes, error);
    };
    KTLoginManager *login = KTLoginManager::instance();
    const QString apiKey = login->apiKey();
    if (apiKey.isEmpty()) {
        performOnMainThread([finish] { finish(QByteArray(), ApptError(401, QStringLiteral("Not authenticated"))); });
        return;
    }
    const QString path = QStringLiteral("/api/appointments/%1/ics").arg(appointmentId);
    const bool secondaryFirst = d->secondaryLeads; // read only: this fetch never moves the lead
    const QString firstBase = secondaryFirst ? login->appointmentsFallbackBaseURL() : login->appointmentsBaseURL();
    const QString otherBase = secondaryFirst ? login->appointmentsBaseURL() : login->appointmentsFallbackBaseURL();
    const std::optional<qint64> account = accountId();
    const quint64 generation = d->generation;
    KTHttpRequest request;
    if (!Private::buildRequest(firstBase, path, "GET", apiKey, account, QByteArray(), {}, &request)) {
        performOnMainThread([finish] { finish(QByteArray(), ApptError(400, QStringLiteral("Invalid URL"))); });
        return;
    }
    request.timeoutMs = Private::timeoutMs(kLeadTimeoutMs);
    // Shared by both tries, so each outcome is reported the same way. The generation comes first:
    // after a teardown even a good file is withheld. A 2xx without bytes counts as an error, so
    // success implies a non-empty file.
    const auto result = [this, finish, generation](const KTHttpResponse &response) {
        if (generation != d->generation)
            finish(QByteArray(), ApptError::sessionEnded());
        else if (response.statusCode == 0)
            finish(QByteArray(), ApptError::fromResponse(response));
        else if (response.statusCode >= 200 && response.statusCode <= 299 && !response.body.isEmpty())
            finish(response.body, ApptError());
        else if (response.statusCode >= 200 && response.statusCode <= 299)
            finish(QByteArray(), ApptError(response.statusCode, QStringLiteral("The calendar file was empty.")));
        else
            finish(QByteArray(), ApptError(response.statusCode,
                                           QStringLiteral("The calendar file couldn't be downloaded (HTTP %1).")
                                               .arg(response.statusCode)));
    };
    KTHttp::send(request, this, [this, result, path, apiKey, account, otherBase](const KTHttpResponse &response) {
        if (response.statusCode != 0) {
            result(response);
            return;
        }
        KTHttpRequest again;
        if (!Private::buildRequest(otherBase, path, "GET", apiKey, account, QByteArray(), {}, &again)) {
            // The second URL could not be built, so the first response, with status 0, is reported
            // as the transport error it was.
            result(response);
            return;
        }
        again.timeoutMs = Private::timeoutMs(kOtherTimeoutMs);
        KTHttp::send(again, this, result);
    });
}

QSharedPointer<ApptBootBundle> AppointmentManager::cachedBoot() const
{
    return d->bootBundle;
}

quint64 AppointmentManager::sessionGeneration() const
{
    return d->generation;
}

// The bundle is asked for only when both ends of the range are given; otherwise the path goes out
// unchanged. For path "/api/x?a=1", range A to B and scope 3, the target is
// "/api/x?a=1&bundle_from=A&bundle_to=B&bundle_calendar=3". The range ends are inserted as given,
// without encoding.
void AppointmentManager::mutatePath(const QString &path, const QByteArray &method, const QVariant &body,
                                    const QString &from, const QString &to, QObject *context,
                                    MutationCompletion completion)
{
    QString target = path;
    Headers headers;
    if (!from.isEmpty() && !to.isEmpty()) {
        const QString separator = path.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
        // All four values go into one arg call, which replaces in a single pass: a "%20" inside
        // the path is not taken for a place marker, as it could be with chained calls.
        target = QStringLiteral("%1%2bundle_from=%3&bundle_to=%4").arg(path, separator, from, to);
        if (calendarScope && *calendarScope > 0)
            target += QStringLiteral("&bundle_calendar=%1").arg(*calendarScope);
        headers.append(std::pair<QByteArray, QByteArray>("X-Bundle", "1"));
    }
    d->send(
        method, target, body, headers, Private::Guard::of(context),
        [completion](const QVariant &value, const std::any &digested, const ApptError &error) {
            if (!completion)
                return;
            // The pointer form of any_cast yields null instead of throwing when nothing was
            // digested. A failed request, or a reply without a "bundle" map, thus reaches the
            // caller with a null bundle.
            const auto *bundle = std::any_cast<QSharedPointer<ApptRangeBundle>>(&digested);
            completion(value, bundle ? *bundle : QSharedPointer<ApptRangeBundle>(), error);
        },
        [](const QVariant &value) -> std::any {
            if (!KTJson::isMap(value))
                return {};
            const QVariant bundle = value.toMap().value(QStringLiteral("bundle"));
            if (!KTJson::isMap(bundle))
                return {};
            return ApptRangeBundle::fromMap(bundle.toMap());
        });
}

// No resource and resource 0 give the same key, and likewise for calendars. Range A to B with
// windows, no resource and calendar 3 gives "range|A|B|0|1|3".
QString AppointmentManager::rangeCacheKey(const QString &from, const QString &to, std::optional<qint64> resourceId,
                                          bool windows, std::optional<qint64> calendarId)
{
    return QStringLiteral("range|%1|%2|%3|%4|%5")
        .arg(from, to, QString::number(resourceId.value_or(0)), windows ? QStringLiteral("1") : QStringLiteral("0"),
             QString::number(calendarId.value_or(0)));
}

// The end of the year range is not part of the key, so two requests with the same start but
// different ends would share an entry.
QString AppointmentManager::yearCacheKey(const QString &from, std::optional<qint64> resourceId,
                                         std::optional<qint64> calendarId)
{
    return QStringLiteral("year|%1|%2|%3")
        .arg(from, QString::number(resourceId.value_or(0)), QString::number(calendarId.value_or(0)));
}

// Leaves the generation alone, so replies already on their way still count as current and may fill
// the caches again. The boot bundle and the calendar scope stay too.
void AppointmentManager::clearCaches()
{
    rangeCache.clear();
    yearCache.clear();
}

// Requests in flight are not aborted here; raising the generation marks them as belonging to the
// old session. The lead flag is kept, since it describes the hosts and not the account. Holders of
// the boot bundle keep their shared copy alive; only the manager's reference is dropped.
void AppointmentManager::teardown()
{
    d->bootBundle.reset();
    calendarScope.reset();
    rangeCache.clear();
    yearCache.clear();
    // Replies to what the ended session asked for must not fill the next one's state.
    ++d->generation;
    Private::log(QStringLiteral("Teardown complete"));
}
