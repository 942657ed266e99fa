#include "KTCallbackScope.h"
#include "KTContactsStandIn.h"
#include "KTJson.h"
#include "KTLogCapture.h"

#include <QTest>

using namespace KTContactsStandIn;

namespace {
constexpr double kScale = 0.1;

// Keeps the order of the contacts, so comparisons with it check order as well as content.
QStringList uuidsOf(const QList<Contact> &contacts)
{
    QStringList uuids;
    for (const Contact &c : contacts)
        uuids << c.uuid;
    return uuids;
}

// The three numbers all contain 555010 but differ after it, for the number searches. The last
// contact carries many more fields, among them a numeric zip and version, so that an update can
// show what it loses.
QJsonArray book()
{
    return QJsonDocument::fromJson(J("["
                                     "{'uuid':'c-ann','firstname':'Ann','lastname':'Lee','mobile_phone':'+1 (555) 010-2030',"
                                     " 'email':'ann@acme.example','user_handle':'annlee'},"
                                     "{'uuid':'c-bo','firstname':'Bo','lastname':'Park','organization':'Northwind',"
                                     " 'mobile_phone':'5550109999','email':'bo@north.example'},"
                                     "{'uuid':'c-zip','firstname':'Cy','lastname':'Ode','organization':'Harbour',"
                                     " 'mobile_phone':'5550107777','phone_numbers':['5550100001'],'email':'cy@h.example',"
                                     " 'address':'1 Dock','city':'Portland','state':'OR','zip':12345,'country':'US',"
                                     " 'note':'n','picture':'p.png','profile_url':'https://p','groups':['g1'],"
                                     " 'organization_flag':1,'version':4,'user_handle':'cy','user_extension':'207'}"
                                     "]"))
        .array();
}
} // namespace

class tst_ContactOperations : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Shared by all tests of the run, so nothing in it is reset between them; only the service and
    // the credentials are.
    ContactManager *manager = nullptr;

    // The requests of the last operation as "METHOD path body".
    QStringList wire()
    {
        // Requests are logged since the last reset(). trimmed() removes the blank left behind by
        // an empty body.
        QStringList lines;
        for (const QJsonValue &r : standIn.requests({}, kPort))
            lines << (r["method"].toString() + ' ' + r["url"].toString() + ' ' + r["body"].toString()).trimmed();
        return lines;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The login manager is made before any host is configured: it knows none, so the
        // contacts client falls back on the program's configured API hosts.
        qunsetenv("KT_API_HOST1");
        qunsetenv("KT_API_HOST2");
        // The first call makes the single instance, so it has to come before start(), which sets
        // both variables.
        KTLoginManager::instance();
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        ContactManager::setTimeScale(kScale);
        manager = new ContactManager(this);
    }

    void init()
    {
        QVERIFY(standIn.reset());
        QVERIFY(seed(standIn, book()));
        // Also repairs what tests leave behind: some clear the credentials or sign in with another
        // account.
        signIn();
    }

    void defaultHostsWhenTheLoginManagerHasNone()
    {
        // With hosts of its own the login manager would not need the fallback, so there would be
        // nothing to check.
        if (!KTLoginManager::instance()->primaryAPIHost().isEmpty())
            QSKIP("this build has built-in API hosts");
        QCOMPARE(manager->primaryBaseURL(), "https://" + standIn.primaryHost() + ":4607/api");
        QCOMPARE(manager->secondaryBaseURL(), "https://" + standIn.secondaryHost() + ":4607/api");
        ListResult r;
        manager->fetchAllContacts(nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
        QCOMPARE(r.contacts.size(), 3);
        // The primary host answered, and one request was enough for the whole list.
        QCOMPARE(standIn.requests("primary", kPort).size(), 1);
    }

    void queries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("request"); // empty: nothing is sent
        const QString base = "POST /api/" + kAccount + "/contacts/search/";
        // Only a truly empty query sends nothing; the row of blanks below does send a request.
        QTest::newRow("empty") << "" << int(ContactQueryKind::Name) << QString();
        // A lone "@" names no handle, so it goes out as a name search with the sign kept.
        QTest::newRow("at sign alone") << "@" << int(ContactQueryKind::Name)
                                       << base + "nameandorg {\"searchString\":\"@\"}";
        // Outer blanks go first, then the signs at both ends: "  @@ann@ " becomes "ann".
        QTest::newRow("handle stripped") << "  @@ann@ " << int(ContactQueryKind::Handle)
                                         << base + "handle {\"handle\":\"ann\"}";
        // The sign is not in front, so this is an address and not a handle, and it is sent with
        // its "@" still at the end.
        QTest::newRow("trailing at is an address") << "ann@" << int(ContactQueryKind::Email)
                                                   << base + "email {\"email_address\":\"ann@\"}";
        QTest::newRow("address trimmed") << " a@b " << int(ContactQueryKind::Email)
                                         << base + "email {\"email_address\":\"a@b\"}";
        // Blanks are not trimmed in a name search: all three reach the service.
        QTest::newRow("blanks are a name") << "   " << int(ContactQueryKind::Name)
                                           << base + "nameandorg {\"searchString\":\"   \"}";
        QTest::newRow("name") << "Lee" << int(ContactQueryKind::Name)
                              << base + "nameandorg {\"searchString\":\"Lee\"}";
    }
    void queries()
    {
        QFETCH(QString, query);
        QFETCH(int, kind);
        QFETCH(QString, request);
        // The classification is checked by itself first, so a wrong request can be told from a
        // wrong kind.
        QCOMPARE(ContactManager::classifyQuery(query), kind);
        ListResult r;
        manager->searchContactsWithQuery(query, nullptr, collect(r));
        if (request.isEmpty()) {
            // Checked before any event loop runs: the completion has to come within the call.
            QVERIFY(r.done); // at once
            QCOMPARE(r.error, QString());
            QVERIFY(r.contacts.isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
        // Leaves time for an unwanted further request to appear in the log, which has to hold
        // exactly the expected one or none.
        QTest::qWait(100);
        QCOMPARE(wire(), request.isEmpty() ? QStringList() : QStringList{request});
    }

    // Unlike searchContactsWithQuery(), which answers an empty query with nothing, this entry
    // point turns it into a plain listing.
    void emptyQueryListsEverything()
    {
        ListResult r;
        manager->fetchContactsForQuery("", nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
        QCOMPARE(uuidsOf(r.contacts), (QStringList{"c-ann", "c-bo", "c-zip"}));
        QCOMPARE(wire(), QStringList{"GET /api/" + kAccount + "/contacts"});
    }

    // The searches against the service's store.
    void searches_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("uuids");
        QTest::newRow("name, any case") << "name" << "lEE" << QStringList{"c-ann"};
        QTest::newRow("organisation") << "name" << "north" << QStringList{"c-bo"};
        // Without punctuation this is 555010, which occurs in all three mobile numbers.
        QTest::newRow("number digits") << "phone" << "555-010" << QStringList{"c-ann", "c-bo", "c-zip"};
        // The digits span the formatting of "+1 (555) 010-2030", whose plain form 15550102030
        // contains 0102030.
        QTest::newRow("number formatted differently") << "phone" << "0102030" << QStringList{"c-ann"};
        QTest::newRow("address exact") << "email" << "bo@north.example" << QStringList{"c-bo"};
        QTest::newRow("address unknown: 404, no error") << "email" << "nobody@x" << QStringList{};
        // The leading sign is not part of the stored handle "annlee", so it must be dropped for
        // the exact match to succeed.
        QTest::newRow("handle") << "handle" << "@annlee" << QStringList{"c-ann"};
        QTest::newRow("handle is exact") << "handle" << "ann" << QStringList{};
    }
    void searches()
    {
        // The kind selects the search method directly, without classifyQuery(); whatever is not
        // name, phone or email goes to the handle search.
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QStringList, uuids);
        ListResult r;
        if (kind == "name")
            manager->searchContactsByName(text, nullptr, collect(r));
        else if (kind == "phone")
            manager->searchContactsByPhone(text, nullptr, collect(r));
        else if (kind == "email")
            manager->searchContactsByEmail(text, nullptr, collect(r));
        else
            manager->searchContactsByHandle(text, nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
        QCOMPARE(r.error, QString());
        QCOMPARE(uuidsOf(r.contacts), uuids);
    }

    // How each kind of operation reads the answers the service may give.
    void answers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // "*": any text
        QTest::addColumn<QStringList>("uuids");

        // For a listing 404 is an error, while for the e-mail search in the next row it just means
        // that nobody was found.
        QTest::newRow("list 404") << "list" << 404 << QByteArray("{}") << "HTTP error 404" << QStringList{};
        QTest::newRow("e-mail 404") << "email" << 404 << QByteArray("{}") << "" << QStringList{};
        // The two operations differ the other way round on an empty 200: the listing reads it as
        // no contacts, and the e-mail search reports it as an error.
        QTest::newRow("list empty 200") << "list" << 200 << QByteArray() << "" << QStringList{};
        QTest::newRow("e-mail empty 200") << "email" << 200 << QByteArray() << "HTTP error 200" << QStringList{};
        QTest::newRow("list 201") << "list" << 201 << QByteArray("[]") << "HTTP error 201" << QStringList{};
        // A listing ignores a lone object without an error, where the e-mail search below accepts
        // it as one contact.
        QTest::newRow("list object") << "list" << 200 << J("{'uuid':'x'}") << "" << QStringList{};
        QTest::newRow("list skips non-objects") << "list" << 200 << J("[1,{'uuid':'x'},'y']") << ""
                                                << QStringList{"x"};
        // Broken JSON is an error for a listing but counts as nothing found in the e-mail search.
        QTest::newRow("list not JSON") << "list" << 200 << QByteArray("[{") << "*" << QStringList{};
        QTest::newRow("e-mail one object") << "email" << 200 << J("{'uuid':'x'}") << "" << QStringList{"x"};
        QTest::newRow("e-mail array") << "email" << 200 << J("[{'uuid':'x'},2,{'uuid':'y'}]") << ""
                                      << QStringList{"x", "y"};
        QTest::newRow("e-mail not JSON") << "email" << 200 << QByteArray("<html>") << "" << QStringList{};
        QTest::newRow("e-mail 500") << "email" << 500 << QByteArray("{}") << "HTTP error 500" << QStringList{};
        // When a successful create brings no record, the caller gets back the contact it sent.
        // That contact has no uuid, so the list expected is one empty string, not an empty list.
        QTest::newRow("create 201 empty: the contact sent") << "create" << 201 << QByteArray() << ""
                                                             << QStringList{""};
        QTest::newRow("create 200 not JSON: the contact sent") << "create" << 200 << QByteArray("ok") << ""
                                                                << QStringList{""};
        QTest::newRow("create 200 array: the contact sent") << "create" << 200 << QByteArray("[]") << ""
                                                             << QStringList{""};
        QTest::newRow("create 201 record") << "create" << 201 << J("{'uuid':'new','firstname':'Sub'}") << ""
                                           << QStringList{"new"};
        // A failed create adds the body to its message, with a fixed text when there is none; the
        // other operations here give the status alone.
        QTest::newRow("create 400 without body") << "create" << 400 << QByteArray()
                                                 << "HTTP error 400: (no body)" << QStringList{};
        QTest::newRow("create 400 with body") << "create" << 400 << QByteArray("missing name")
                                              << "HTTP error 400: missing name" << QStringList{};
        QTest::newRow("delete 204") << "delete" << 204 << QByteArray() << "" << QStringList{};
        QTest::newRow("delete 404") << "delete" << 404 << QByteArray("{}") << "HTTP error 404" << QStringList{};
        // The statuses of create do not carry over: a 201 that is a success there is an error for
        // an update.
        QTest::newRow("update 201") << "update" << 201 << QByteArray("{}") << "HTTP error 201" << QStringList{};
    }
    void answers()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QStringList, uuids);
        // Without a count the fault stays in place for the rest of the row, so the answer does not
        // depend on how many requests are sent.
        QVERIFY(setFault(standIn, "primary", "respond", status, body));
        bool done = false;
        QString gotError;
        QStringList gotUuids;
        bool ok = false;
        // Declared after the variables the callbacks write to, so it is destroyed first. If the
        // wait below fails, a late answer then finds the scope gone and does not touch them.
        KTCallbackScope scope;
        if (operation == "list" || operation == "email") {
            const auto completion = scope([&](const QList<Contact> &contacts, const QString &e) {
                gotUuids = uuidsOf(contacts);
                gotError = e;
                done = true;
            });
            if (operation == "list")
                manager->fetchAllContacts(nullptr, completion);
            else
                manager->searchContactsByEmail("ann@acme.example", nullptr, completion);
        } else if (operation == "create") {
            Contact c;
            // The record of the "create 201 record" row has the same name, so one check fits both
            // the contact sent and the contact returned.
            c.firstname = "Sub";
            manager->createContact(c, nullptr, scope([&](const Contact &contact, const QString &e) {
                // An empty contact stands for none; the contact sent has no uuid and its name.
                if (!contact.firstname.isEmpty())
                    gotUuids << contact.uuid;
                // A mismatch leaves the callback before done is set, so it also shows up as a
                // timeout below.
                QCOMPARE(contact.firstname, QString(contact.firstname.isEmpty() ? "" : "Sub"));
                gotError = e;
                done = true;
            }));
        } else {
            Contact c;
            // An update without a uuid is refused before anything is sent, so the row could not
            // reach its answer.
            c.uuid = "c-ann";
            const auto completion = scope([&](bool success, const QString &e) {
                ok = success;
                gotError = e;
                done = true;
            });
            if (operation == "delete")
                manager->deleteContact("c-ann", nullptr, completion);
            else
                manager->updateContact(c, nullptr, completion);
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        if (error == "*")
            QVERIFY(!gotError.isEmpty());
        else
            QCOMPARE(gotError, error);
        // These two report a success flag instead of contacts. It has to be true exactly when no
        // error is expected.
        if (operation == "delete" || operation == "update")
            QCOMPARE(ok, error.isEmpty());
        else
            QCOMPARE(gotUuids, uuids);
    }

    void earlyAnswers()
    {
        ListResult email, handle;
        // Trimming the blanks, and for the handle the signs too, leaves nothing to search for, so
        // both answer within the call and without an error.
        manager->searchContactsByEmail("   ", nullptr, collect(email));
        manager->searchContactsByHandle(" @@ ", nullptr, collect(handle));
        QVERIFY(email.done && email.error.isEmpty() && email.contacts.isEmpty());
        QVERIFY(handle.done && handle.error.isEmpty() && handle.contacts.isEmpty());
        QString deleteError, updateError;
        // The callbacks need no scope here, because they run before the call returns.
        manager->deleteContact("", nullptr, [&](bool, const QString &e) { deleteError = e; });
        manager->updateContact(Contact(), nullptr, [&](bool, const QString &e) { updateError = e; });
        QCOMPARE(deleteError, QString("Missing UUID"));
        QCOMPARE(updateError, QString("Missing UUID"));

        // Without credentials there is no account uuid. A listing then gives an empty result
        // without an error, while a create says why it did nothing.
        KTLoginManager::instance()->clearCachedCredentials();
        ListResult list;
        QString createError;
        manager->fetchAllContacts(nullptr, collect(list));
        manager->createContact(Contact(), nullptr, [&](const Contact &, const QString &e) { createError = e; });
        QVERIFY(list.done && list.error.isEmpty());
        QCOMPARE(createError, QString("No account UUID"));
        // Gives a stray request time to arrive before the log is found empty, which covers all the
        // calls of this test.
        QTest::qWait(200);
        QCOMPARE(wire(), QStringList());
    }

    void accountUuidSources_data()
    {
        QTest::addColumn<QByteArray>("credentials"); // empty: none stored
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("logLine");
        // The log shows the first ten characters of the uuid: A1234567890123 appears as
        // A123456789.
        QTest::newRow("sip account_uuid") << J("{'sip':{'account_uuid':'A1234567890123'}}") << "A1234567890123"
                                          << "[ContactManager] Found account UUID in sip.account_uuid: A123456789";
        // A null account_uuid does not end the search; api_key in the same object is tried next.
        QTest::newRow("older layout under api_key") << J("{'sip':{'account_uuid':null,'api_key':'B'}}") << "B" << "";
        // An empty text counts as missing too, and the search moves on from sip to the top level
        // of the credentials.
        QTest::newRow("empty sip value, top-level account")
            << J("{'sip':{'account_uuid':''},'account':'C'}") << "C"
            << "[ContactManager] sip.account_uuid exists but is empty";
        // A number is accepted and turned into text, so 42 becomes "42".
        QTest::newRow("no sip, top-level number") << J("{'uuid':42}") << "42"
                                                  << "[ContactManager] No 'sip' key in credentials";
        // The keys have a fixed rank: account_uuid beats uuid even though uuid is written first.
        QTest::newRow("sip without it, top-level order")
            << J("{'sip':{},'uuid':'late','account_uuid':'first'}") << "first"
            << "[ContactManager] No account_uuid in sip dict";
        // An object under account is not turned into text. The log line separates this case from
        // having no credentials at all, which ends in "nil".
        QTest::newRow("objects give nothing") << J("{'sip':{},'account':{'id':1}}") << ""
                                              << "[ContactManager] No account UUID found - credentials: present";
        QTest::newRow("no credentials") << QByteArray() << ""
                                        << "[ContactManager] No account UUID found - credentials: nil";
    }
    void accountUuidSources()
    {
        QFETCH(QByteArray, credentials);
        QFETCH(QString, uuid);
        QFETCH(QString, logLine);
        // init() has already signed in, so the row without credentials has to clear them first.
        if (credentials.isEmpty())
            KTLoginManager::instance()->clearCachedCredentials();
        else
            QVERIFY(KTLoginManager::instance()->writeCredentialsFile(KTJson::parse(credentials).toMap()));
        // The capture starts after the credentials are written, so the lines checked come from the
        // lookup.
        KTLogCapture log;
        QCOMPARE(manager->accountUUID(), uuid);
        if (!logLine.isEmpty())
            QVERIFY2(log.contains(logLine), qPrintable(log.lines.join('\n')));
    }

    // An update is a whole record: what it did not edit reaches the service unchanged.
    void updateKeepsWhatItDidNotEdit()
    {
        ListResult r;
        manager->fetchAllContacts(nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
        // value() gives an empty contact if the list is too short, which the uuid check on the
        // next line then reports instead of an out-of-range access.
        Contact c = r.contacts.value(2);
        QCOMPARE(c.uuid, QString("c-zip"));
        // The service sends the zip as a number, and the contact holds it as text.
        QCOMPARE(c.zip, QString("12345"));
        c.firstname = "Cyra";
        bool ok = false, done = false;
        KTCallbackScope scope;
        manager->updateContact(c, nullptr, scope([&](bool success, const QString &) {
            ok = success;
            done = true;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QVERIFY(ok);
        // Built from the seeded record and not from the fetched contact, so a field lost or
        // changed while reading would show up as well.
        QJsonObject expected = book()[2].toObject();
        expected["firstname"] = "Cyra";
        QCOMPARE(storedContacts(standIn)[2].toObject(), expected);
        // The zip has to go back as the number 12345, not as the text it was held in.
        QVERIFY(standIn.requests({}, kPort).last()["body"].toString().contains("\"zip\":12345"));
    }

    void createThenDelete()
    {
        Contact c;
        c.firstname = "New";
        c.mobile_phone = "5550123";
        Contact created;
        KTCallbackScope scope;
        manager->createContact(c, nullptr, scope([&](const Contact &contact, const QString &) { created = contact; }));
        // The contact sent has no uuid, so one can only come from the record the service returned,
        // and the delete below needs it.
        QTRY_VERIFY_WITH_TIMEOUT(!created.uuid.isEmpty(), 20000);
        QCOMPARE(storedContacts(standIn).size(), 4);
        bool deleted = false;
        manager->deleteContact(created.uuid, nullptr, scope([&](bool ok, const QString &) { deleted = ok; }));
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
        QCOMPARE(storedContacts(standIn).size(), 3);
    }

    // Identifiers are single path segments: none can name another resource.
    void identifiersAreEncoded()
    {
        QString error;
        bool done = false;
        KTCallbackScope scope;
        // Sent raw, the slashes and dots could lead the path to c-ann, and the text after "?" and
        // "#" would leave the path. Encoded, it is one unknown identifier, so the answer is 404
        // and all three contacts remain.
        manager->deleteContact("x/../c-ann?a#b", nullptr, scope([&](bool, const QString &e) {
            error = e;
            done = true;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(error, QString("HTTP error 404"));
        QCOMPARE(wire(), QStringList{"DELETE /api/" + kAccount + "/contacts/x%2F..%2Fc-ann%3Fa%23b"});
        QCOMPARE(storedContacts(standIn).size(), 3);

        // Clears the request log too, so the comparison below sees the listing alone.
        QVERIFY(standIn.reset());
        // The account uuid is also a part of the path, so it gets the same encoding as a contact's
        // uuid.
        signIn("other/../" + kAccount);
        ListResult r;
        manager->fetchAllContacts(nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
        QCOMPARE(r.error, QString("HTTP error 404"));
        QCOMPARE(wire(), QStringList{"GET /api/other%2F..%2F" + kAccount + "/contacts"});
    }

    // The service answers 404, never 403, to a key without access to the account.
    void otherAccountIsRefused()
    {
        // The token stays the same, but its seeded profile belongs to kAccount and not to the
        // account named here.
        signIn("acct-someone-else");
        ListResult r;
        manager->fetchAllContacts(nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
        QCOMPARE(r.error, QString("HTTP error 404"));
    }
};

// The manager works without widgets, so a QCoreApplication with its event loop is enough.
QTEST_GUILESS_MAIN(tst_ContactOperations)
#include "tst_contactoperations.moc"
