#pragma once

#include "Contact.h"
#include "KTHttp.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

// The kinds of free-text query (`ContactManager::classifyQuery`); numbers are searched with
// `searchContactsByPhone` by callers that know they hold one.
enum class ContactQueryKind : int {
    Name = 0,
    Email = 1,
    Handle = 2,
};

// Client of the account's address book on the contacts service (port 4607 of both API hosts).
// Every completion runs on the GUI thread and only while its context object lives (always with a
// null context); some run before the operation returns (missing input, account or API key).
class ContactManager : public QObject
{
    Q_OBJECT
public:
    using ResponseCompletion = std::function<void(const KTHttpResponse &response)>;
    using ListCompletion = std::function<void(const QList<Contact> &contacts, const QString &error)>;
    using ContactCompletion = std::function<void(const Contact &contact, const QString &error)>;
    using StatusCompletion = std::function<void(bool ok, const QString &error)>;
    using GroupsCompletion = std::function<void(const QHash<QString, QString> &groups, const QString &error)>;
    using NamesCompletion = std::function<void(const QList<QString> &names)>;

    // Whether a request may be sent again after an attempt that may have reached the service.
    enum class Delivery {
        Repeatable, // reads, updates and deletes: the full failover
        AtMostOnce, // creates: moved on only when certainly not delivered
    };

    static ContactManager *instance();
    // The program uses `instance`; tests build managers of their own.
    explicit ContactManager(QObject *parent = nullptr);
    ~ContactManager() override;

    // Request frame.
    QString primaryBaseURL() const;
    QString secondaryBaseURL() const;
    QString accountUUID() const;
    void sendRequest(const QByteArray &method, const QString &url, const QByteArray &body, const QString &fallbackURL,
                     ResponseCompletion completion, Delivery delivery = Delivery::Repeatable);

    // Contacts.
    void fetchAllContacts(QObject *context, ListCompletion completion);
    void searchContactsByName(const QString &query, QObject *context, ListCompletion completion);
    void searchContactsByPhone(const QString &number, QObject *context, ListCompletion completion);
    void searchContactsByEmail(const QString &address, QObject *context, ListCompletion completion);
    void searchContactsByHandle(const QString &handle, QObject *context, ListCompletion completion);
    void searchContactsWithQuery(const QString &query, QObject *context, ListCompletion completion);
    void fetchContactsForQuery(const QString &query, QObject *context, ListCompletion completion);
    void createContact(const Contact &contact, QObject *context, ContactCompletion completion);
    // With sendEmptyGroups an empty `groups` goes out as "groups": [] (the record otherwise omits
    // it), so removing a contact's last group reaches the service.
    void updateContact(const Contact &contact, QObject *context, StatusCompletion completion,
                       bool sendEmptyGroups = false);
    void deleteContact(const QString &contactUuid, QObject *context, StatusCompletion completion);
    // A `ContactQueryKind` as int.
    static int classifyQuery(const QString &query);
    // Trimmed, then every '@' at either end removed ("@@ann@" gives "ann").
    static QString strippedHandle(const QString &handle);

    // Contact groups.
    void fetchGroups(QObject *context, GroupsCompletion completion);
    void resolveGroupNames(const QList<QString> &uuids, QObject *context, NamesCompletion completion);
    QString cachedGroupName(const QString &uuid) const;
    // The cached uuid-to-name map as it is (empty until a fetch answered).
    QHash<QString, QString> cachedGroupMap() const { return cachedGroups; }
    void clearCachedGroups();

    // The time-outs of a request to the first host, to the second host and of a repeat, and the
    // pause before a repeat: the program's values, read from here so that a test can set them.
    struct Timing
    {
        int primaryTimeoutMs = 5000;
        int secondaryTimeoutMs = 30000;
        int repeatTimeoutMs = 10000;
        int repeatPauseMs = 2000;
    };
    // Tests only: every interval of Timing scaled, or each one set.
    static void setTimeScale(double scale);
    static void setTiming(const Timing &timing);

private:
    friend struct ContactManagerTestAccess;

    void attemptMethod(const QByteArray &method, const QString &url, const QString &apiKey, const QByteArray &body,
                       int timeoutMs, const QString &fallbackURL, int retriesLeft, ResponseCompletion completion,
                       Delivery delivery);
    void sendSearch(const char *name, const QString &pathTail, const QVariantMap &body, bool emailAnswer,
                    const ListCompletion &done);
    void applyGroupsAnswer(const KTHttpResponse &response, quint64 sequence, quint64 generation,
                           const GroupsCompletion &done);

    QHash<QString, QString> cachedGroups;
    bool groupsLoaded = false;
    // Groups answers apply only when no later fetch's answer was applied and the cache was not
    // cleared (account change) since the fetch was sent.
    quint64 groupsRequestSequence = 0;
    quint64 groupsAppliedSequence = 0;
    quint64 groupsGeneration = 0;
};
