/*
 * Turns each address-book operation into one sendRequest call and its response into contacts, a
 * status or an error text. An operation first binds the completion to the caller's context, then
 * checks the account and its input, and builds the same path on both base URLs so that either host
 * can serve it. The searches meet in sendSearch, and free text is classified first to pick one of
 * them. When input or account is missing no request is sent: reads finish with an empty list and
 * no error, writes with an error text.
 */
#include "ContactManager.h"

#include "ContactManager_p.h"
#include "KTJson.h"

#include <QDebug>

using namespace ContactManagerDetail;

namespace {
// "%1/%2<tail>": the base URL, then the account UUID and every further segment percent-encoded,
// so an identifier holding "/", "?" or "#" cannot name another resource.
QString contactsURL(const QString &base, const QString &accountUuid, const QString &tail)
{
    // The tail is appended as it is, so it must begin with a slash and its identifiers must
    // already be encoded by the caller.
    return base + QLatin1Char('/') + KTHttp::percentEncode(accountUuid) + tail;
}

QString httpError(int status)
{
    return QStringLiteral("HTTP error %1").arg(status);
}

QList<Contact> contactsOfArray(const QVariantList &array)
{
    QList<Contact> contacts;
    contacts.reserve(array.size());
    // Elements that are not objects are left out, so the result can be shorter than the array.
    for (const QVariant &element : array) {
        if (KTJson::isMap(element))
            contacts.append(Contact::fromVariantMap(element.toMap()));
    }
    return contacts;
}

// Answer of the list and of the name, number and handle searches.
void listAnswer(const char *name, const KTHttpResponse &response, const ContactManager::ListCompletion &done)
{
    // Tested before the status because a failure without an HTTP answer has status 0 and would
    // otherwise read "HTTP error 0".
    if (!response.errorString.isEmpty()) {
        logLine(QString::fromLatin1(name) + QStringLiteral(" failed: ") + response.errorString);
        return done({}, response.errorString);
    }
    if (response.statusCode != 200) {
        logLine(QString::fromLatin1(name) + QStringLiteral(" got HTTP ") + QString::number(response.statusCode));
        return done({}, httpError(response.statusCode));
    }
    // A 200 without a body counts as a list without contacts, not as an error.
    if (response.body.isEmpty())
        return done({}, QString());
    QString parseError;
    const QVariant parsed = KTJson::parse(response.body, &parseError);
    if (!parseError.isEmpty() || !KTJson::isList(parsed)) {
        logLine(QString::fromLatin1(name) + QStringLiteral(": the answer is not a list ") + parseError);
        return done({}, parseError);
    }
    const QList<Contact> contacts = contactsOfArray(parsed.toList());
    logLine(QString::fromLatin1(name) + QStringLiteral(" returned ") + QString::number(contacts.size())
            + QStringLiteral(" contacts"));
    done(contacts, QString());
}

// The e-mail search answers 404 when no contact has the address, and one object or a list when
// some do.
void emailAnswer(const KTHttpResponse &response, const ContactManager::ListCompletion &done)
{
    if (!response.errorString.isEmpty()) {
        logLine(QStringLiteral("E-mail search failed: ") + response.errorString);
        return done({}, response.errorString);
    }
    // Must come before the general status test, which would turn "nobody has this address" into
    // "HTTP error 404".
    if (response.statusCode == 404)
        return done({}, QString());
    if (response.statusCode != 200 || response.body.isEmpty()) {
        logLine(QStringLiteral("E-mail search got HTTP ") + QString::number(response.statusCode));
        return done({}, httpError(response.statusCode));
    }
    const QVariant parsed = KTJson::parse(response.body);
    // A single object becomes a list of one, so callers see the same shape for both kinds of
    // answer.
    QList<Contact> contacts;
    if (KTJson::isMap(parsed))
        contacts.append(Contact::fromVariantMap(parsed.toMap()));
    else if (KTJson::isList(parsed))
        contacts = contactsOfArray(parsed.toList());
    done(contacts, QString());
}

void statusAnswer(const char *name, const KTHttpResponse &response, const ContactManager::StatusCompletion &done)
{
    if (!response.errorString.isEmpty()) {
        logLine(QString::fromLatin1(name) + QStringLiteral(" failed: ") + response.errorString);
        return done(false, response.errorString);
    }
    // The body is not read; an update or delete is judged by its status alone.
    if (response.statusCode == 200 || response.statusCode == 204)
        return done(true, QString());
    logLine(QString::fromLatin1(name) + QStringLiteral(" got HTTP ") + QString::number(response.statusCode));
    done(false, httpError(response.statusCode));
}
} // namespace

// The leading '@' is tested first, so "@ann@host" is a handle, while "ann@host" is an e-mail
// address. "@@" holds nothing after stripping and counts as a name, as do empty text and digits.
int ContactManager::classifyQuery(const QString &query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return int(ContactQueryKind::Name);
    if (trimmed.startsWith(QLatin1Char('@')))
        return int(strippedHandle(trimmed).isEmpty() ? ContactQueryKind::Name : ContactQueryKind::Handle);
    return int(trimmed.contains(QLatin1Char('@')) ? ContactQueryKind::Email : ContactQueryKind::Name);
}

// Only the ends are stripped: "@ann@host@" gives "ann@host". White space is trimmed once, before
// the '@' signs go, so "@ ann" keeps its inner space.
QString ContactManager::strippedHandle(const QString &handle)
{
    QString text = handle.trimmed();
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == QLatin1Char('@'))
        ++start;
    qsizetype end = text.size();
    // The bound end > start matters for text made of '@' only: with "@@@" start is already 3, the
    // loop does not run, and the result is empty.
    while (end > start && text.at(end - 1) == QLatin1Char('@'))
        --end;
    return text.mid(start, end - start);
}

void ContactManager::fetchAllContacts(QObject *context, ListCompletion completion)
{
    // Binding comes first so that the early exits below honour the context as well. The completion
    // has been moved from after this line; only done may be used.
    const ListCompletion done = guarded(context, std::move(completion));
    const QString account = accountUUID();
    // With an empty account the URL would lack its account segment.
    if (account.isEmpty()) {
        logLine(QStringLiteral("No account UUID, cannot fetch contacts"));
        if (done)
            done({}, QString());
        return;
    }
    const QString tail = QStringLiteral("/contacts");
    sendRequest("GET", contactsURL(primaryBaseURL(), account, tail), QByteArray(),
                contactsURL(secondaryBaseURL(), account, tail), [done](const KTHttpResponse &response) {
                    if (done)
                        listAnswer("Contact list", response, done);
                });
}

// `completion` is already bound to the caller's context.
void ContactManager::sendSearch(const char *name, const QString &pathTail, const QVariantMap &body, bool emailSearch,
                                const ListCompletion &completion)
{
    const QString account = accountUUID();
    if (account.isEmpty()) {
        logLine(QStringLiteral("No account UUID, cannot search contacts"));
        if (completion)
            completion({}, QString());
        return;
    }
    // The tail is a fixed path chosen by the search methods; the text searched for travels in the
    // JSON body and needs no percent-encoding.
    const QString tail = QStringLiteral("/contacts/search/") + pathTail;
    // The default Delivery lets a search go to the second host even if the first may have received
    // it, which is harmless as it stores nothing. The name is captured as a bare pointer, so
    // callers must pass text that outlives the request, such as a string literal.
    sendRequest("POST", contactsURL(primaryBaseURL(), account, tail), KTJson::serialize(body, false),
                contactsURL(secondaryBaseURL(), account, tail),
                [name, emailSearch, completion](const KTHttpResponse &response) {
                    if (!completion)
                        return;
                    // The e-mail search needs its own reader for its 404 and its single object. A
                    // parameter named emailAnswer would hide the function called here.
                    if (emailSearch)
                        emailAnswer(response, completion);
                    else
                        listAnswer(name, response, completion);
                });
}

void ContactManager::searchContactsByName(const QString &query, QObject *context, ListCompletion completion)
{
    const ListCompletion done = guarded(context, std::move(completion));
    // The text is neither trimmed nor changed, so only a truly empty query stops here.
    if (query.isEmpty()) {
        if (done)
            done({}, QString());
        return;
    }
    sendSearch("Name search", QStringLiteral("nameandorg"), {{QStringLiteral("searchString"), query}}, false, done);
}

void ContactManager::searchContactsByPhone(const QString &number, QObject *context, ListCompletion completion)
{
    const ListCompletion done = guarded(context, std::move(completion));
    if (number.isEmpty()) {
        if (done)
            done({}, QString());
        return;
    }
    // The number goes out exactly as given; spaces or a prefix are the caller's concern.
    sendSearch("Number search", QStringLiteral("mobile/like"), {{QStringLiteral("mobile_phone"), number}}, false, done);
}

void ContactManager::searchContactsByEmail(const QString &address, QObject *context, ListCompletion completion)
{
    const ListCompletion done = guarded(context, std::move(completion));
    // classifyQuery judges the trimmed text but passes on only a kind, so the trimming is repeated
    // here: " ann@host " is sent as "ann@host".
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) {
        if (done)
            done({}, QString());
        return;
    }
    sendSearch("E-mail search", QStringLiteral("email"), {{QStringLiteral("email_address"), trimmed}}, true, done);
}

void ContactManager::searchContactsByHandle(const QString &handle, QObject *context, ListCompletion completion)
{
    const ListCompletion done = guarded(context, std::move(completion));
    // Accepts the handle with or without its '@'; the service receives it without. A text of '@'
    // signs alone ends without a request.
    const QString stripped = strippedHandle(handle);
    if (stripped.isEmpty()) {
        if (done)
            done({}, QString());
        return;
    }
    sendSearch("Handle search", QStringLiteral("handle"), {{QStringLiteral("handle"), stripped}}, false, done);
}

// The completion is bound here only for the empty query. In the other cases the chosen search
// binds it, so context and completion are passed on untouched.
void ContactManager::searchContactsWithQuery(const QString &query, QObject *context, ListCompletion completion)
{
    if (query.isEmpty()) {
        const ListCompletion done = guarded(context, std::move(completion));
        if (done)
            done({}, QString());
        return;
    }
    // There is no default label, so compilers that check enum switches can point out a kind added
    // later without a case here.
    switch (ContactQueryKind(classifyQuery(query))) {
    case ContactQueryKind::Email:
        return searchContactsByEmail(query, context, std::move(completion));
    case ContactQueryKind::Handle:
        return searchContactsByHandle(query, context, std::move(completion));
    case ContactQueryKind::Name:
        break;
    }
    searchContactsByName(query, context, std::move(completion));
}

void ContactManager::fetchContactsForQuery(const QString &query, QObject *context, ListCompletion completion)
{
    // An empty query means the whole address book here, whereas searchContactsWithQuery answers it
    // with an empty list.
    if (query.isEmpty())
        fetchAllContacts(context, std::move(completion));
    else
        searchContactsWithQuery(query, context, std::move(completion));
}

// On success the completion gets the record the service returned, or else the contact passed in.
// In the second case the uuid is whatever the caller had set, possibly none.
void ContactManager::createContact(const Contact &contact, QObject *context, ContactCompletion completion)
{
    const ContactCompletion done = guarded(context, std::move(completion));
    const QString account = accountUUID();
    if (account.isEmpty()) {
        logLine(QStringLiteral("No account UUID, cannot create a contact"));
        if (done)
            done(Contact(), QStringLiteral("No account UUID"));
        return;
    }
    const QString tail = QStringLiteral("/contacts");
    // AtMostOnce matters when the first host gives no HTTP answer: the create goes to the second
    // host only if it was certainly not delivered, and otherwise ends with the error.
    sendRequest(
        "POST", contactsURL(primaryBaseURL(), account, tail), KTJson::serialize(contact.toVariantMap(), false),
        contactsURL(secondaryBaseURL(), account, tail),
        [done, contact](const KTHttpResponse &response) {
            if (!done)
                return;
            if (!response.errorString.isEmpty()) {
                logLine(QStringLiteral("Create failed: ") + response.errorString);
                return done(Contact(), response.errorString);
            }
            if (response.statusCode != 200 && response.statusCode != 201) {
                const QString body = response.body.isEmpty() ? QStringLiteral("(no body)")
                                                             : QString::fromUtf8(response.body);
                logLine(QStringLiteral("Create got HTTP ") + QString::number(response.statusCode));
                // The body is inserted last, so a "%1" or "%2" inside it is not taken for a
                // placeholder and replaced.
                return done(Contact(), QStringLiteral("HTTP error %1: %2").arg(response.statusCode).arg(body));
            }
            // The status already says the contact was stored, so a missing or unreadable body
            // still counts as success. Reporting an error here would lead callers to create the
            // contact a second time.
            if (response.body.isEmpty())
                return done(contact, QString());
            QString parseError;
            const QVariant parsed = KTJson::parse(response.body, &parseError);
            if (!parseError.isEmpty())
                logLine(QStringLiteral("Create answer not readable: ") + parseError);
            if (parseError.isEmpty() && KTJson::isMap(parsed))
                return done(Contact::fromVariantMap(parsed.toMap()), QString());
            done(contact, QString());
        },
        Delivery::AtMostOnce);
}

// Sends the record built from the whole contact, not only the changed members, so callers should
// start from a contact they have read and edit that.
void ContactManager::updateContact(const Contact &contact, QObject *context, StatusCompletion completion,
                                   bool sendEmptyGroups)
{
    const StatusCompletion done = guarded(context, std::move(completion));
    const QString account = accountUUID();
    // Both identifiers are part of the path; without the contact's uuid it would end in
    // "/contacts/" and name no single record.
    if (account.isEmpty() || contact.uuid.isEmpty()) {
        logLine(QStringLiteral("Missing UUID, cannot update the contact"));
        if (done)
            done(false, QStringLiteral("Missing UUID"));
        return;
    }
    const QString tail = QStringLiteral("/contacts/") + KTHttp::percentEncode(contact.uuid);
    QVariantMap body = contact.toVariantMap();
    // A contact that has groups already carries them in its record, so the flag makes no
    // difference for it.
    if (sendEmptyGroups && contact.groups.isEmpty())
        body.insert(QStringLiteral("groups"), QVariantList());
    // Sending the same full record twice leaves the same result, so the default failover suits
    // this request, unlike a create.
    sendRequest("PUT", contactsURL(primaryBaseURL(), account, tail), KTJson::serialize(body, false),
                contactsURL(secondaryBaseURL(), account, tail), [done](const KTHttpResponse &response) {
                    if (done)
                        statusAnswer("Update", response, done);
                });
}

void ContactManager::deleteContact(const QString &contactUuid, QObject *context, StatusCompletion completion)
{
    const StatusCompletion done = guarded(context, std::move(completion));
    const QString account = accountUUID();
    if (account.isEmpty() || contactUuid.isEmpty()) {
        logLine(QStringLiteral("Missing UUID, cannot delete the contact"));
        if (done)
            done(false, QStringLiteral("Missing UUID"));
        return;
    }
    const QString tail = QStringLiteral("/contacts/") + KTHttp::percentEncode(contactUuid);
    // The null body makes this a request without content or content type. As with the update, the
    // second host may be asked when the first gave no answer.
    sendRequest("DELETE", contactsURL(primaryBaseURL(), account, tail), QByteArray(),
                contactsURL(secondaryBaseURL(), account, tail), [done](const KTHttpResponse &response) {
                    if (done)
                        statusAnswer("Delete", response, done);
                });
}
