#include "BrowserPasswordManager.h"
#include "KTAccountStorage.h"
#include "KTCrypto.h"
#include "KTJson.h"
#include "KTPaths.h"
#include "KTSettings.h"
#include "KTTestKeyring.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QMap<QString, QString> kKeyAttributes{{QStringLiteral("account"), QStringLiteral("browser-passwords-key")}};
const QString kSchema = QStringLiteral("com.keltrano.voice.BrowserPasswords");

QString passwordFile()
{
    return KTPaths::dataFilePath(QStringLiteral("browser_passwords.dat"));
}

QString keyFile()
{
    return KTPaths::dataFilePath(QStringLiteral("browser_key.bin"));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int fileMode(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void removeStoreFiles()
{
    QDir data(KTPaths::dataDirectory());
    for (const QString &name : data.entryList({QStringLiteral("browser_*")}, QDir::Files))
        data.remove(name);
}

// Until the store's question to the keyring (asked off this thread) is answered and applied.
bool keyringAnswered(BrowserPasswordManager &store)
{
    return QTest::qWaitFor([&] { return !store.isAskingKeyring(); }, 30000);
}

QStringList asideFiles()
{
    return QDir(KTPaths::dataDirectory()).entryList({QStringLiteral("browser_passwords.dat.*")}, QDir::Files);
}

// One program start: runs the operations in a fresh process (a fresh Secret Service client) and
// returns what it saw: {"credentials": [...], "neverSave": [...], "log": "..."}.
QJsonObject runProgram(const QJsonArray &operations)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QString::fromUtf8(QJsonDocument(operations).toJson(QJsonDocument::Compact))});
    if (!child.waitForFinished(60000))
        return {};
    QJsonObject result = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    result.insert(QStringLiteral("log"), QString::fromUtf8(child.readAllStandardError()));
    return result;
}

QJsonObject save(const QString &domain, const QString &user, const QString &password)
{
    return {{"op", "save"}, {"domain", domain}, {"username", user}, {"password", password}};
}

QStringList logins(const QJsonObject &result)
{
    QStringList list;
    for (const QJsonValue &v : result.value(QStringLiteral("credentials")).toArray()) {
        const QJsonObject c = v.toObject();
        list << c.value("domain").toString() + '|' + c.value("username").toString() + '|' + c.value("password").toString();
    }
    return list;
}

// What the program offers now: its logins and never-save domains, whether they wait for the
// keyring's key, and how its event loop kept turning (a 20 ms timer's ticks and longest gap).
struct Heartbeat
{
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    int ticks = 0;
};

// The logins saved that wait for the key to be written, "domain|user".
QJsonArray waitingLogins(BrowserPasswordManager &store)
{
    QJsonArray list;
    for (const BrowserPasswordCredential &c : store.allCredentials())
        if (store.isWaitingToBeStored(c))
            list.append(c.domain + '|' + c.username);
    return list;
}

QJsonObject report(BrowserPasswordManager &store, const Heartbeat *heartbeat = nullptr)
{
    QJsonArray credentials;
    for (const BrowserPasswordCredential &c : store.allCredentials())
        credentials.append(QJsonObject{{"domain", c.domain}, {"username", c.username}, {"password", c.password}});
    QJsonObject out{{"credentials", credentials},
                    {"neverSave", QJsonArray::fromStringList(store.neverSaveDomains())},
                    {"waiting", store.isWaitingForKey()},
                    {"savesWait", store.savesWaitForKey()},
                    {"waitingLogins", waitingLogins(store)},
                    {"asking", store.isAskingKeyring()},
                    {"tag", KTAccountStorage::instance()->tag()}};
    if (heartbeat) {
        out.insert("ticks", heartbeat->ticks);
        out.insert("longestGapMs", qMax(heartbeat->longestGapMs, heartbeat->sinceTick.elapsed()));
    }
    return out;
}

// One operation of a program run; false when it could not be done.
bool runOperation(BrowserPasswordManager &store, const QJsonObject &op)
{
    const QString kind = op.value("op").toString();
    if (kind == QLatin1String("save")) {
        BrowserPasswordCredential c;
        c.domain = op.value("domain").toString();
        c.username = op.value("username").toString();
        c.password = op.value("password").toString();
        store.saveCredential(c);
    } else if (kind == QLatin1String("unlock")) {
        KTTestKeyring keyring;
        return keyring.attach(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")) && keyring.unlock();
    } else if (kind == QLatin1String("never")) {
        store.addNeverSaveDomain(op.value("domain").toString());
    } else if (kind == QLatin1String("find")) {
        // What a page showing a login form makes the window ask, once per form report.
        for (int i = op.value("times").toInt(1); i > 0; --i)
            store.credentialsForOrigin(QUrl("https://" + op.value("domain").toString()));
    } else if (kind == QLatin1String("act")) {
        store.userWantsLogins();
    } else if (kind == QLatin1String("account")) {
        KTAccountStorage::instance()->setAccount(op.value("name").toString());
    } else if (kind == QLatin1String("settle")) {
        // Until the keyring's answer is in.
        return QTest::qWaitFor([&] { return !store.isAskingKeyring(); }, 30000);
    }
    return true;
}

void writeOut(const QJsonObject &out)
{
    QFile stdoutFile;
    stdoutFile.open(stdout, QIODevice::WriteOnly);
    stdoutFile.write(QJsonDocument(out).toJson(QJsonDocument::Compact) + '\n');
}

int childMain(const QByteArray &operations)
{
    BrowserPasswordManager store;
    for (const QJsonValue &v : QJsonDocument::fromJson(operations).array())
        if (!runOperation(store, v.toObject()))
            return 3;
    // What was changed reaches the disk once the keyring has answered.
    if (!QTest::qWaitFor([&] { return !store.isAskingKeyring(); }, 30000))
        return 3;
    writeOut(report(store));
    return 0;
}

// A program that stays up between operations, as the browser does: one operation a line on its
// input, answered by a report() line. The store comes into being with the first operation that
// is not an account change, as at a page's first login form.
int interactiveChildMain(QCoreApplication &app)
{
    std::unique_ptr<BrowserPasswordManager> store;
    Heartbeat heartbeat;
    heartbeat.sinceTick.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        heartbeat.longestGapMs = qMax(heartbeat.longestGapMs, heartbeat.sinceTick.restart());
        ++heartbeat.ticks;
    });
    tick.start(20);
    QByteArray input;
    QSocketNotifier reader(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&reader, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            app.exit(0);
            return;
        }
        input.append(buffer, got);
        qsizetype end;
        while ((end = input.indexOf('\n')) >= 0) {
            const QJsonObject op = QJsonDocument::fromJson(input.left(end)).object();
            input.remove(0, end + 1);
            const bool accountChange = op.value("op").toString() == QLatin1String("account");
            if (!store && !accountChange)
                store = std::make_unique<BrowserPasswordManager>();
            bool done = true;
            if (accountChange)
                KTAccountStorage::instance()->setAccount(op.value("name").toString());
            else
                done = runOperation(*store, op);
            QJsonObject out = store ? report(*store, &heartbeat)
                                    : QJsonObject{{"tag", KTAccountStorage::instance()->tag()}, {"ticks", heartbeat.ticks}};
            if (!done)
                out.insert("failed", true);
            writeOut(out);
        }
    });
    return app.exec();
}

// A program start that stays up (see interactiveChildMain).
class RunningProgram
{
public:
    RunningProgram()
    {
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--interactive")});
    }
    ~RunningProgram()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(15000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    // Its answer to one operation; empty when none came in time (the program hangs).
    QJsonObject run(const QJsonObject &op, int timeoutMs = 20000)
    {
        m_process.write(QJsonDocument(op).toJson(QJsonDocument::Compact) + '\n');
        qsizetype end = -1;
        const bool answered = QTest::qWaitFor(
            [&] {
                m_log += m_process.readAllStandardError(); // drained, so the program never blocks writing it
                m_out += m_process.readAllStandardOutput();
                return (end = m_out.indexOf('\n')) >= 0;
            },
            timeoutMs);
        if (!answered)
            return {};
        const QJsonObject result = QJsonDocument::fromJson(m_out.left(end)).object();
        m_out.remove(0, end + 1);
        return result;
    }
    QString log()
    {
        m_log += m_process.readAllStandardError();
        return QString::fromUtf8(m_log);
    }
    // Quits (its input ends) and returns all it logged; empty when it did not end in time.
    QString quit()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            return {};
        return log();
    }

private:
    QProcess m_process;
    QByteArray m_out, m_log;
};

} // namespace

class TestBrowserPasswords : public QObject
{
    Q_OBJECT

    KTTestKeyring keyring;

    QByteArray keyInKeyring()
    {
        const QList<QVariantMap> items = keyring.items(kKeyAttributes);
        return items.size() == 1 ? QByteArray::fromBase64(items.first().value("secret").toByteArray()) : QByteArray();
    }

    QVariantMap decryptedFile(const QByteArray &key, const QString &path = passwordFile())
    {
        return KTJson::parseObject(KTCrypto::decrypt(readAll(path), key));
    }
    // The logins a password file holds, read with the key.
    QStringList fileLogins(const QString &path, const QByteArray &key)
    {
        QJsonArray credentials;
        for (const QVariant &c : decryptedFile(key, path).value("credentials").toList())
            credentials.append(QJsonObject::fromVariantMap(c.toMap()));
        return logins(QJsonObject{{"credentials", credentials}});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(keyring.startBus());
        QVERIFY2(keyring.startDaemon(), qPrintable(keyring.lastError()));
    }

    void init() { removeStoreFiles(); }

    // The store's own rules, in this process, against the running keyring.
    void sitesAndUsersMatchAsTheUserExpects()
    {
        BrowserPasswordManager store;
        QCOMPARE(BrowserPasswordManager::normalizeDomain(QString()), QString(""));
        QCOMPARE(BrowserPasswordManager::normalizeDomain("WWW.Example.COM"), QString("example.com"));
        QCOMPARE(BrowserPasswordManager::normalizeDomain("www.www.example.com"), QString("www.example.com"));
        QCOMPARE(BrowserPasswordManager::normalizeDomain(" example.com."), QString(" example.com."));

        store.saveCredential({"www.Example.com", "ann", "first", {}, {}});
        store.saveCredential({"example.com", "Ann", "other", {}, {}}); // user names are case-sensitive
        store.saveCredential({"mail.example.com", "ann", "sub", {}, {}});
        QCOMPARE(store.allCredentials().size(), 3);
        QVERIFY(keyringAnswered(store)); // the first change waits for the key, then is written
        QCOMPARE(store.allCredentials().first().domain, QString("example.com"));
        const QDateTime created = store.allCredentials().first().createdAt;
        QVERIFY(created.isValid());

        QTest::qWait(5);
        store.saveCredential({"EXAMPLE.com", "ann", "second", {}, {}});
        const QList<BrowserPasswordCredential> site = store.credentialsForDomain("www.example.com");
        QCOMPARE(site.size(), 2);
        QCOMPARE(site.at(0).password, QString("second"));
        QCOMPARE(site.at(0).createdAt, created);
        QVERIFY(site.at(0).lastUsedAt > created);
        QCOMPARE(store.credentialsForDomain("example.com.").size(), 0);
        QCOMPARE(store.credentialsForDomain("mail.example.com").size(), 1);

        // A null user name is no login; an empty one is.
        store.saveCredential({"example.org", QString(), "x", {}, {}});
        QCOMPARE(store.credentialsForDomain("example.org").size(), 0);
        store.saveCredential({"example.org", QString(""), "x", {}, {}});
        QCOMPARE(store.credentialsForDomain("example.org").size(), 1);

        // A valid creation time from the caller is kept; the last use is now.
        const QDateTime past = QDateTime::currentDateTime().addDays(-3);
        store.saveCredential({"example.net", "bob", "p", past, past});
        QCOMPARE(store.credentialsForDomain("example.net").first().createdAt, past);
        QVERIFY(store.credentialsForDomain("example.net").first().lastUsedAt > past);

        // Deleting what is not there writes nothing.
        const QByteArray before = readAll(passwordFile());
        store.deleteCredential("example.com", "ANN");
        QCOMPARE(readAll(passwordFile()), before);
        store.deleteCredential("WWW.example.com", "Ann");
        QCOMPARE(store.credentialsForDomain("example.com").size(), 1);
        QVERIFY(readAll(passwordFile()) != before);

        store.addNeverSaveDomain("www.Zeta.com");
        store.addNeverSaveDomain("alpha.com");
        QVERIFY(store.isNeverSaveDomain("zeta.COM"));
        QCOMPARE(store.neverSaveDomains(), QStringList({"alpha.com", "zeta.com"}));
        store.addNeverSaveDomain("example.com");
        QCOMPARE(store.credentialsForDomain("example.com").size(), 1); // saved logins stay usable

        // What this store wrote, a later start reads back.
        BrowserPasswordManager again;
        QVERIFY(keyringAnswered(again));
        QCOMPARE(again.allCredentials().size(), store.allCredentials().size());
        QCOMPARE(again.neverSaveDomains(), store.neverSaveDomains());
        QCOMPARE(again.credentialsForDomain("example.com").first().createdAt, created);

        store.clearAll();
        QVERIFY(!QFile::exists(passwordFile()));
        QVERIFY(store.allCredentials().isEmpty());
        store.saveCredential({"example.com", "ann", "new", {}, {}});
        QCOMPARE(decryptedFile(keyInKeyring()).value("credentials").toList().size(), 1); // same key
    }

    // The file's fields as other versions wrote them.
    void storedFieldsAreReadAsWritten_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QStringList>("never");
        QTest::addColumn<qint64>("createdMs"); // -1: invalid

        QTest::newRow("fraction kept to the millisecond")
            << QByteArray(R"({"credentials":[{"domain":"a.com","username":"u","password":"p","createdAt":1700000000.1239}]})")
            << QStringList{"u"} << QStringList{} << qint64(1700000000123);
        QTest::newRow("null time") << QByteArray(R"({"credentials":[{"domain":"a.com","username":"u","createdAt":null}]})")
                                   << QStringList{"u"} << QStringList{} << qint64(-1);
        QTest::newRow("credentials not a list, never-save kept")
            << QByteArray(R"({"credentials":{"domain":"a.com"},"neverSaveDomains":["c.com","B.com","",""]})") << QStringList{}
            << QStringList{"", "B.com", "c.com"} << qint64(-2);
        QTest::newRow("entries without a user name skipped")
            << QByteArray(R"({"credentials":[{"domain":"a.com"},{"domain":"a.com","username":""},7],"neverSaveDomains":3})")
            << QStringList{""} << QStringList{} << qint64(-1);
    }
    void storedFieldsAreReadAsWritten()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, users);
        QFETCH(QStringList, never);
        QFETCH(qint64, createdMs);
        {
            BrowserPasswordManager store; // makes the key
            store.addNeverSaveDomain("x");
            QVERIFY(keyringAnswered(store));
        }
        const QByteArray key = keyInKeyring();
        QCOMPARE(key.size(), 32);
        QFile f(passwordFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(KTCrypto::encrypt(json, key));
        f.close();

        BrowserPasswordManager store;
        QVERIFY(keyringAnswered(store));
        QStringList loaded;
        for (const BrowserPasswordCredential &c : store.allCredentials())
            loaded << c.username;
        QCOMPARE(loaded, users);
        QCOMPARE(store.neverSaveDomains(), never);
        QCOMPARE(store.isNeverSaveDomain("B.com"), false); // stored in capitals: never matches
        if (createdMs != -2) {
            const BrowserPasswordCredential c = store.allCredentials().first();
            QCOMPARE(c.createdAt.isValid() ? c.createdAt.toMSecsSinceEpoch() : qint64(-1), createdMs);
            // Written back as read: no time key for an unknown time.
            store.saveCredential({"other.com", "v", "w", {}, {}});
            const QVariantMap first = decryptedFile(key).value("credentials").toList().first().toMap();
            QCOMPARE(first.contains("createdAt"), createdMs >= 0);
        }
    }

    // A login is offered on the origin it was saved on: scheme, host and port.
    void loginsMatchTheirOrigin_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("origin"); // empty: an entry saved before origins were kept
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("offered");
        QTest::newRow("same origin") << "example.com" << "https://example.com:443" << "https://example.com/login" << true;
        QTest::newRow("default port written out") << "example.com" << "https://example.com:443" << "https://example.com:443/" << true;
        QTest::newRow("https login, http page") << "example.com" << "https://example.com:443" << "http://example.com/login" << false;
        QTest::newRow("https login, other port") << "example.com" << "https://example.com:443" << "https://example.com:8443/" << false;
        QTest::newRow("http login, http page") << "example.com" << "http://example.com:80" << "http://example.com/" << true;
        QTest::newRow("http login, https page") << "example.com" << "http://example.com:80" << "https://example.com/" << false;
        QTest::newRow("loopback https, http with port") << "127.0.0.1" << "https://127.0.0.1:443" << "http://127.0.0.1:18800/login" << false;
        QTest::newRow("subdomain page") << "example.com" << "https://example.com:443" << "https://mail.example.com/" << false;
        QTest::newRow("parent page") << "mail.example.com" << "https://mail.example.com:443" << "https://example.com/" << false;
        QTest::newRow("www page") << "example.com" << "https://www.example.com:443" << "https://example.com/" << true;
        QTest::newRow("old entry, https") << "example.com" << "" << "https://example.com/a" << true;
        QTest::newRow("old entry, http") << "example.com" << "" << "http://example.com/a" << false;
        QTest::newRow("old entry, other port") << "example.com" << "" << "https://example.com:8443/a" << false;
        QTest::newRow("file page") << "example.com" << "" << "file:///tmp/login.html" << false;
    }
    void loginsMatchTheirOrigin()
    {
        QVERIFY(keyring.startDaemon());
        QFETCH(QString, domain);
        QFETCH(QString, origin);
        QFETCH(QString, page);
        QFETCH(bool, offered);
        BrowserPasswordManager store;
        store.saveCredential({domain, "ann", "pw", {}, {}, origin});
        QCOMPARE(store.credentialsForOrigin(QUrl(page)).size(), offered ? 1 : 0);
        // Written with its origin and read back so.
        QVERIFY(keyringAnswered(store));
        BrowserPasswordManager again;
        QVERIFY(keyringAnswered(again));
        QCOMPARE(again.credentialsForOrigin(QUrl(page)).size(), offered ? 1 : 0);
    }
    void oneUserOnTwoOriginsIsTwoLogins()
    {
        BrowserPasswordManager store;
        store.saveCredential({"example.com", "ann", "tls", {}, {}, "https://example.com:443"});
        store.saveCredential({"example.com", "ann", "plain", {}, {}, "http://example.com:80"});
        store.saveCredential({"example.com", "ann", "tls2", {}, {}, "https://example.com:443"});
        QCOMPARE(store.allCredentials().size(), 2);
        QCOMPARE(store.credentialsForOrigin(QUrl("https://example.com/")).first().password, QString("tls2"));
        QCOMPARE(store.credentialsForOrigin(QUrl("http://example.com/")).first().password, QString("plain"));
    }

    // Each account its own logins file: another account's store starts empty, and the first
    // account's logins are there again when it comes back.
    void eachAccountHasItsOwnLogins()
    {
        KTSettings::remove("AccountStorageFirstAccount");
        KTAccountStorage::instance()->setAccount("account-1");
        BrowserPasswordManager store;
        store.saveCredential({"example.com", "ann", "a", {}, {}, "https://example.com:443"});
        KTAccountStorage::instance()->setAccount("account-2");
        QVERIFY(store.allCredentials().isEmpty());
        store.saveCredential({"example.com", "bob", "b", {}, {}, "https://example.com:443"});
        QVERIFY(keyringAnswered(store));
        const QString second = KTPaths::dataFilePath("browser_passwords-" + KTAccountStorage::instance()->tag() + ".dat");
        QVERIFY(QFile::exists(second));
        QCOMPARE(fileMode(second), 0600);
        // The key is the desktop user's, one for every account: in the keyring or its file.
        const QByteArray key = QFile::exists(keyFile()) ? readAll(keyFile()) : keyInKeyring();
        const QVariantList firstFile = decryptedFile(key).value("credentials").toList();
        QCOMPARE(firstFile.size(), 1);
        QCOMPARE(firstFile.first().toMap().value("username").toString(), QString("ann"));
        KTAccountStorage::instance()->setAccount("account-1");
        QCOMPARE(store.allCredentials().size(), 1);
        QCOMPARE(store.allCredentials().first().username, QString("ann"));
    }

    // Where the key lives, across program starts, with the keyring there, away, locked or emptied.
    void keyAndFileAcrossStarts()
    {
        // First save: the key goes to the keyring, the file is owner-only AES of 16 + 16k bytes.
        QJsonObject run = runProgram({save("www.Example.com", "ann", "it's \\ \"x\"\nß")});
        QCOMPARE(logins(run), QStringList{"example.com|ann|it's \\ \"x\"\nß"});
        const QList<QVariantMap> items = keyring.items(kKeyAttributes);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().value("label").toString(), QString("Keltrano Voice browser passwords key"));
        QCOMPARE(items.first().value("attributes").toMap().value("xdg:schema").toString(), kSchema);
        QCOMPARE(items.first().value("secret").toByteArray().size(), 44);
        QVERIFY(!QFile::exists(keyFile()));
        const QByteArray file = readAll(passwordFile());
        QCOMPARE(file.size() % 16, 0);
        QVERIFY(file.size() >= 32);
        QCOMPARE(fileMode(passwordFile()), 0600);
        // A second start reads it back.
        QCOMPARE(logins(runProgram({})), logins(run));

        // Keyring away: the file is not touched, the change lives in memory only.
        keyring.stopDaemon();
        run = runProgram({save("example.com", "bob", "b")});
        QVERIFY2(run.value("log").toString().contains("Secret Service lookup failed: "), qPrintable(run.value("log").toString()));
        QCOMPARE(readAll(passwordFile()), file);
        QCOMPARE(logins(run), QStringList{"example.com|bob|b"});

        // Locked: the same; once it is unlocked the old logins come back with the new one on top.
        QVERIFY(keyring.startDaemon(true));
        QVERIFY(keyring.lock());
        QCOMPARE(logins(runProgram({save("example.com", "bob", "b")})), QStringList{"example.com|bob|b"});
        QCOMPARE(readAll(passwordFile()), file);
        QVERIFY(!QFile::exists(keyFile()));
        QCOMPARE(asideFiles(), QStringList{});
        // Unlocked: the next start reads the file as it was.
        QVERIFY2(keyring.unlock(), qPrintable(keyring.lastError()));
        QCOMPARE(logins(runProgram({})), QStringList{"example.com|ann|it's \\ \"x\"\nß"});

        // The keyring lost its item: a new key, and the unreadable file is kept aside, not overwritten.
        QVERIFY(keyring.deleteItems(kKeyAttributes));
        run = runProgram({save("example.com", "carl", "c")});
        QCOMPARE(logins(run), QStringList{"example.com|carl|c"});
        const QStringList aside = asideFiles();
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(KTPaths::dataFilePath(aside.first())), file);
        QCOMPARE(logins(runProgram({})), QStringList{"example.com|carl|c"});
    }

    void keyFileWhileTheKeyringIsAway()
    {
        keyring.stopDaemon();
        QJsonObject run = runProgram({save("example.com", "ann", "a")});
        QVERIFY(run.value("log").toString().contains(
            QStringLiteral("Secret Service store failed: ")));
        QCOMPARE(readAll(keyFile()).size(), 32);
        QCOMPARE(fileMode(keyFile()), 0600);
        const QByteArray key = readAll(keyFile());

        // With the keyring back, the key moves there and its file goes.
        QVERIFY(keyring.startDaemon());
        QCOMPARE(logins(runProgram({})), QStringList{"example.com|ann|a"});
        QVERIFY(!QFile::exists(keyFile()));
        QCOMPARE(keyInKeyring(), key);
        QCOMPARE(logins(runProgram({})), QStringList{"example.com|ann|a"});
    }

    // A key file beside a different key in the keyring (an earlier fault made a second key while
    // the keyring was locked, and wrote a file with it): both keys read, the keyring's item is
    // never replaced, and the next write is under the keyring's key.
    void keyFileBesideAnotherKeyringKey()
    {
        QVERIFY(keyring.startDaemon());
        QCOMPARE(logins(runProgram({save("example.com", "ann", "a")})), QStringList{"example.com|ann|a"});
        const QByteArray key = keyInKeyring();
        QCOMPARE(key.size(), 32);
        const QByteArray other = KTCrypto::randomBytes(32);
        QFile file(keyFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(other);
        file.close();
        QFile passwords(passwordFile());
        QVERIFY(passwords.open(QIODevice::WriteOnly | QIODevice::Truncate));
        passwords.write(KTCrypto::encrypt(R"({"credentials":[{"domain":"example.com","username":"bob","password":"b"}]})", other));
        passwords.close();

        QJsonObject run = runProgram({});
        QCOMPARE(logins(run), QStringList{"example.com|bob|b"});
        QCOMPARE(keyInKeyring(), key);
        QVERIFY2(!run.value("log").toString().contains("Moved the encryption key"), qPrintable(run.value("log").toString()));
        QCOMPARE(readAll(keyFile()), other);
        run = runProgram({save("example.com", "carl", "c")});
        QCOMPARE(logins(run), QStringList({"example.com|bob|b", "example.com|carl|c"}));
        QCOMPARE(fileLogins(passwordFile(), key), logins(run));
        QCOMPARE(keyInKeyring(), key);
        QCOMPARE(asideFiles(), QStringList{});
    }

    void unusableSecretIsNoKey()
    {
        QVERIFY(keyring.startDaemon());
        QVERIFY(keyring.storeItem({{"account", "browser-passwords-key"}, {"xdg:schema", kSchema}}, "old",
                                  QByteArray(31, 'k').toBase64()));
        QCOMPARE(logins(runProgram({save("example.com", "ann", "a")})), QStringList{"example.com|ann|a"});
        QCOMPARE(keyInKeyring().size(), 32);
        QCOMPARE(logins(runProgram({})), QStringList{"example.com|ann|a"});
    }

    // Locked when the program starts, unlocked later in the same run: the logins come back
    // without a restart and nothing typed meanwhile is lost.
    // The keyring is asked again once the user wants the logins (opens them or saves one).
    void unlockedWhileRunning()
    {
        QVERIFY(keyring.startDaemon());
        QCOMPARE(logins(runProgram({save("example.com", "ann", "a")})), QStringList{"example.com|ann|a"});
        QVERIFY(keyring.lock());
        const QJsonObject settle{{"op", "settle"}};
        QJsonObject run = runProgram({save("example.com", "bob", "b"), settle, QJsonObject{{"op", "unlock"}},
                                      save("example.com", "carl", "c"), settle, QJsonObject{{"op", "act"}}, settle});
        QCOMPARE(logins(run), QStringList({"example.com|ann|a", "example.com|bob|b", "example.com|carl|c"}));
        QCOMPARE(logins(runProgram({})), logins(run));
    }

    // While the file waits for its key (keyring locked), pages reporting login forms do not make
    // the store ask the keyring each time: once in the background, then when the user acts.
    void lockedKeyringIsAskedOnce()
    {
        QVERIFY(keyring.startDaemon());
        QCOMPARE(logins(runProgram({save("example.com", "ann", "a")})), QStringList{"example.com|ann|a"});
        QVERIFY(keyring.lock());
        const QJsonObject settle{{"op", "settle"}};
        const QJsonObject forms{{"op", "find"}, {"domain", "example.com"}, {"times", 50}};
        const auto searches = [&](const QJsonArray &operations, QJsonObject *run) {
            QProcess monitor;
            monitor.setProcessChannelMode(QProcess::MergedChannels);
            monitor.start("dbus-monitor", {"--address", keyring.busAddress(),
                                           "type='method_call',interface='org.freedesktop.Secret.Service'"});
            // Listening once the bus took its name away (it does so for every new monitor).
            QByteArray seen;
            if (!QTest::qWaitFor([&] { return (seen += monitor.readAll()).contains("NameLost"); }, 15000))
                return -1;
            *run = runProgram(operations);
            // The bus passes calls on in the order it got them: once the monitor shows this
            // search of ours, it has shown every call of the child, which had ended before.
            const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
            keyring.items({{"marker", marker}});
            if (!QTest::qWaitFor([&] { return (seen += monitor.readAll()).contains(marker.toLatin1()); }, 15000))
                return -1;
            monitor.kill();
            monitor.waitForFinished();
            return int(seen.count("member=SearchItems")) - 1;
        };
        QJsonObject run;
        // The start's own question (a lookup and a search) and one more in the background.
        const int once = searches({forms, settle, forms, settle}, &run);
        QVERIFY2(once >= 2 && once <= 4, qPrintable(QString::number(once)));
        QCOMPARE(logins(run), QStringList{});
        QCOMPARE(run.value("log").toString().count("Asking the Secret Service for the encryption key"), 1);
        // The user opens the logins: one more question.
        const int acted = searches({forms, settle, QJsonObject{{"op", "act"}}, settle, forms, settle}, &run);
        QVERIFY2(acted > once && acted <= 6, qPrintable(QString::number(acted)));
        QCOMPARE(run.value("log").toString().count("Asking the Secret Service for the encryption key"), 2);
    }

    // The keyring is locked and its unlock prompt stays open (the user walked away from it): the
    // program goes on meanwhile, the saved logins wait and say so, nothing is written or made,
    // and once the user unlocks, the logins come through the question that waited.
    void promptLeftOpenKeepsTheProgramGoing()
    {
        QVERIFY(keyring.startDaemon());
        QCOMPARE(logins(runProgram({save("example.com", "ann", "a")})), QStringList{"example.com|ann|a"});
        const QByteArray key = keyInKeyring();
        QCOMPARE(key.size(), 32);
        const QByteArray file = readAll(passwordFile());
        QVERIFY(keyring.lock());
        QVERIFY(keyring.startPrompter());
        const auto restore = qScopeGuard([&] {
            keyring.stopPrompter();
            keyring.unlock();
        });

        RunningProgram program;
        // A page shows a login form: the store comes up, the keyring asks the user to unlock.
        QJsonObject now = program.run({{"op", "find"}, {"domain", "example.com"}});
        QVERIFY2(!now.isEmpty(), qPrintable(program.log()));
        QCOMPARE(logins(now), QStringList{});
        QVERIFY(now.value("waiting").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(keyring.openPrompts(), 1, 20000);
        // With the prompt open: more forms, a save, and the event loop turning all along.
        now = program.run({{"op", "find"}, {"domain", "example.com"}, {"times", 50}});
        QVERIFY2(!now.isEmpty(), qPrintable(program.log()));
        const int ticks = now.value("ticks").toInt();
        now = program.run(save("example.com", "bob", "b"));
        QCOMPARE(logins(now), QStringList{"example.com|bob|b"});
        QVERIFY(now.value("waiting").toBool());
        QTRY_VERIFY_WITH_TIMEOUT((now = program.run({{"op", "status"}})).value("ticks").toInt() > ticks + 25, 20000);
        QCOMPARE(keyring.openPrompts(), 1);
        QVERIFY2(now.value("longestGapMs").toInt() < 5000, qPrintable(QString::number(now.value("longestGapMs").toInt())));
        QCOMPARE(readAll(passwordFile()), file);
        QVERIFY(!QFile::exists(keyFile()));
        QCOMPARE(keyring.items(kKeyAttributes).size(), 1);

        // The user types the keyring's password into the prompt.
        QVERIFY(keyring.answerPrompt(true));
        now = program.run({{"op", "settle"}});
        QVERIFY2(!now.value("failed").toBool(), qPrintable(program.log()));
        QCOMPARE(logins(now), QStringList({"example.com|ann|a", "example.com|bob|b"}));
        QVERIFY(!now.value("waiting").toBool());
        QCOMPARE(keyInKeyring(), key);
        QCOMPARE(fileLogins(passwordFile(), key), logins(now));
    }

    // Logins saved while the keyring's unlock prompt stays open wait in memory and say so; the
    // sites the user refused are known meanwhile; a quit before the key came names each waiting
    // login in the log (site and user name, never the password) and writes nothing.
    void waitingLoginsAreNamedAtQuit()
    {
        QVERIFY(keyring.startDaemon());
        const QJsonObject refuse{{"op", "never"}, {"domain", "www.Refused.example"}};
        QJsonObject run = runProgram({save("example.com", "ann", "a"), refuse});
        QCOMPARE(logins(run), QStringList{"example.com|ann|a"});
        QCOMPARE(run.value("neverSave").toArray(), QJsonArray{"refused.example"});
        const QByteArray file = readAll(passwordFile());
        QVERIFY(keyring.lock());
        QVERIFY(keyring.startPrompter());
        // The next cases get the keyring back as it was.
        const auto restore = qScopeGuard([&] { keyring.endOpenPrompt(); });

        QString log;
        {
            RunningProgram program;
            QJsonObject now = program.run({{"op", "find"}, {"domain", "example.com"}});
            QVERIFY2(now.value("waiting").toBool(), qPrintable(program.log()));
            QTRY_COMPARE_WITH_TIMEOUT(keyring.openPrompts(), 1, 20000);
            QVERIFY(now.value("savesWait").toBool());
            QCOMPARE(now.value("neverSave").toArray(), QJsonArray{"refused.example"});
            QCOMPARE(now.value("waitingLogins").toArray(), QJsonArray{});
            program.run(save("example.org", "bob", "bob-secret"));
            now = program.run(save("www.Example.net", "carl", "carl-secret"));
            QCOMPARE(now.value("waitingLogins").toArray(), QJsonArray({"example.org|bob", "example.net|carl"}));
            QVERIFY(now.value("savesWait").toBool());
            QCOMPARE(keyring.openPrompts(), 1);
            log = program.quit();
        }
        QVERIFY(!log.isEmpty());
        // The prompt was left open to the desktop, not cancelled: the daemon lives on, and once
        // the user closes the prompt it still unlocks.
        QVERIFY(keyring.isDaemonRunning());
        QCOMPARE(keyring.openPrompts(), 1);
        QVERIFY(keyring.endOpenPrompt());
        QVERIFY(keyring.isDaemonRunning());
        for (const char *login : {"example.org (bob)", "example.net (carl)"})
            QVERIFY2(log.contains("[BrowserPasswordManager] Not stored, the keyring never handed over the key: the password for "
                                  + QString::fromLatin1(login)),
                     qPrintable(log));
        QVERIFY2(!log.contains("the password for example.com"), qPrintable(log));
        QVERIFY(!log.contains("bob-secret") && !log.contains("carl-secret"));
        QCOMPARE(readAll(passwordFile()), file);
        QVERIFY(!QFile::exists(keyFile()));
    }

    // With the key at hand nothing waits, and a quit names nothing.
    void nothingWaitsWithTheKey()
    {
        QVERIFY(keyring.startDaemon());
        RunningProgram program;
        QJsonObject now = program.run(save("example.com", "ann", "a"));
        QVERIFY(!program.run({{"op", "settle"}}).value("failed").toBool());
        now = program.run({{"op", "status"}});
        QCOMPARE(logins(now), QStringList{"example.com|ann|a"});
        QVERIFY(!now.value("savesWait").toBool());
        QCOMPARE(now.value("waitingLogins").toArray(), QJsonArray{});
        const QString log = program.quit();
        QVERIFY(!log.isEmpty());
        QVERIFY2(!log.contains("Not stored"), qPrintable(log));
    }

    // A saved a login; with the keyring locked, B saves one and A saves again. No new key is
    // made, nothing on disk is replaced, and once the keyring is unlocked (through the prompt
    // that stayed open, or by other means after it was closed) every login is there, each in
    // its own account's file under the one key.
    void accountSwitchWithTheKeyringLocked_data()
    {
        QTest::addColumn<bool>("promptOpen");
        QTest::newRow("prompt closed") << false;
        QTest::newRow("prompt left open") << true;
    }
    void accountSwitchWithTheKeyringLocked()
    {
        QFETCH(bool, promptOpen);
        QVERIFY(keyring.startDaemon());
        KTSettings::remove("AccountStorageFirstAccount");
        KTSettings::sync();
        const QJsonObject accountA{{"op", "account"}, {"name", "account-a"}};
        const QJsonObject accountB{{"op", "account"}, {"name", "account-b"}};
        const QJsonObject settle{{"op", "settle"}};
        QCOMPARE(logins(runProgram({accountA, save("example.com", "ann", "a")})), QStringList{"example.com|ann|a"});
        const QByteArray key = keyInKeyring();
        QCOMPARE(key.size(), 32);
        const QByteArray fileA = readAll(passwordFile());
        QVERIFY(keyring.lock());
        if (promptOpen)
            QVERIFY(keyring.startPrompter());
        const auto restore = qScopeGuard([&] {
            keyring.stopPrompter();
            keyring.unlock();
        });

        RunningProgram program;
        QVERIFY(!program.run(accountA).isEmpty());
        QJsonObject now = program.run({{"op", "find"}, {"domain", "example.com"}});
        QVERIFY2(now.value("waiting").toBool(), qPrintable(program.log()));
        if (promptOpen)
            QTRY_COMPARE_WITH_TIMEOUT(keyring.openPrompts(), 1, 20000);
        else
            QVERIFY(!program.run(settle).value("failed").toBool());

        // B has no file yet: its login waits for the key as well.
        now = program.run(accountB);
        const QString tagB = now.value("tag").toString();
        QVERIFY(!tagB.isEmpty());
        QCOMPARE(logins(now), QStringList{});
        QCOMPARE(logins(program.run(save("example.com", "bob", "b"))), QStringList{"example.com|bob|b"});
        // Back on A: its logins still wait (not gone); a login saved there waits with them.
        now = program.run(accountA);
        QCOMPARE(logins(now), QStringList{});
        QVERIFY(now.value("waiting").toBool());
        QCOMPARE(logins(program.run(save("example.com", "amy", "m"))), QStringList{"example.com|amy|m"});
        if (!promptOpen)
            QVERIFY(!program.run(settle).value("failed").toBool());

        const QString fileB = KTPaths::dataFilePath("browser_passwords-" + tagB + ".dat");
        QCOMPARE(readAll(passwordFile()), fileA);
        QVERIFY(!QFile::exists(fileB));
        QVERIFY(!QFile::exists(keyFile()));
        QCOMPARE(asideFiles(), QStringList{});
        QCOMPARE(keyring.items(kKeyAttributes).size(), 1);
        QVERIFY2(!program.log().contains("Generated and stored new encryption key"), qPrintable(program.log()));

        // Unlocked: through the prompt, or elsewhere and then the user opens the saved logins.
        if (promptOpen) {
            QVERIFY(keyring.answerPrompt(true));
        } else {
            QVERIFY2(keyring.unlock(), qPrintable(keyring.lastError()));
            QVERIFY(!program.run({{"op", "act"}}).isEmpty());
        }
        now = program.run(settle);
        QVERIFY2(!now.value("failed").toBool(), qPrintable(program.log()));
        QCOMPARE(logins(now), QStringList({"example.com|ann|a", "example.com|amy|m"}));
        QCOMPARE(logins(program.run(accountB)), QStringList{"example.com|bob|b"});
        QCOMPARE(keyInKeyring(), key);
        QCOMPARE(fileLogins(passwordFile(), key), QStringList({"example.com|ann|a", "example.com|amy|m"}));
        QCOMPARE(fileLogins(fileB, key), QStringList{"example.com|bob|b"});
        QVERIFY(!QFile::exists(keyFile()));
        QCOMPARE(asideFiles(), QStringList{});

        // The next start reads both accounts' logins.
        QCOMPARE(logins(runProgram({accountA})), QStringList({"example.com|ann|a", "example.com|amy|m"}));
        QCOMPARE(logins(runProgram({accountB})), QStringList{"example.com|bob|b"});
        QCOMPARE(keyInKeyring(), key);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return childMain(argv[2]);
    }
    if (argc == 2 && qstrcmp(argv[1], "--interactive") == 0) {
        QCoreApplication app(argc, argv);
        return interactiveChildMain(app);
    }
    QCoreApplication app(argc, argv);
    TestBrowserPasswords test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browserpasswords.moc"
