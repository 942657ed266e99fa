/*
 * Tests how the login manager keeps its token, named values and credentials cache in encrypted
 * files, with the openssl command line as a second, independent implementation. A file is a
 * 16-byte IV followed by AES-256-CBC ciphertext, and the key is a digest over the device
 * identifier and a suffix from the environment. Setup fixes the suffix, creates one manager and
 * derives the same key through openssl; the tests then write with one side and read with the
 * other. That manager serves all tests, so its fields in memory carry over from one to the next
 * while the two main files are removed in between.
 */
#include "KTJson.h"
#include "KTLogCapture.h"
#include "KTLoginTestAccess.h"
#include "KTPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {
// Goes into the manager through the environment and into keyHexFor directly; the two keys agree
// only while both use this value.
const QByteArray kSuffix = "TestSuffix0123456789abcdefg";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns from this helper, not from its caller: a file that can't be opened is recorded
// as a failure, but the calling test runs on. The file is closed on return, so openssl and the
// manager see the full content.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Runs the openssl command line; returns its standard output (empty and a failure on error).
QByteArray openssl(const QStringList &args, const QByteArray &input = {}, bool *ok = nullptr)
{
    QProcess process;
    process.start("openssl", args);
    process.write(input);
    // Ends the input; openssl reads its standard input to the end and would otherwise wait until
    // the timeout.
    process.closeWriteChannel();
    process.waitForFinished(10000);
    // The exit code means something only after a normal exit, so both are checked.
    if (ok)
        *ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

// The storage key as the file format defines it, computed by openssl: SHA-256 of "<device id>:<suffix>".
QString keyHexFor(const QString &deviceId)
{
    // With -r the hex digest comes first on the line, followed by the input's name; 32 bytes make
    // the 64 characters kept below.
    const QByteArray digest = openssl({"dgst", "-sha256", "-r"}, deviceId.toUtf8() + ':' + kSuffix);
    return QString::fromLatin1(digest.left(64));
}

// Gives -1 when the file can't be examined, which no expected mode equals.
int fileMode(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Drops the file type bits and keeps the permission bits: 0100600 for a regular file becomes
    // 0600.
    return int(info.st_mode & 07777);
}

// Tells a replaced file from a rewritten one: a rename puts another inode under the same path,
// while writing in place keeps the old one.
ino_t inodeOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}
} // namespace

class tst_TokenStore : public QObject
{
    Q_OBJECT
    KTLoginManager *manager = nullptr;
    // Keeps cipher.bin out of the data directory's file listing, which one test compares exactly.
    QTemporaryDir scratch;
    QString authPath, credentialsPath, keyHex;

    KTLoginManager::Private *d() { return KTLoginManagerTestAccess::d(manager); }

    // Splits the content as the format lays it down: the first 16 bytes go to openssl as the IV in
    // hex, the rest as the input file. A wrong key or bad padding shows in ok.
    QString opensslDecrypt(const QByteArray &content, bool *ok)
    {
        const QString cipherPath = scratch.filePath("cipher.bin");
        writeRaw(cipherPath, content.mid(16));
        return QString::fromUtf8(openssl({"enc", "-d", "-aes-256-cbc", "-K", keyHex, "-iv",
                                          QString::fromLatin1(content.left(16).toHex()), "-in", cipherPath},
                                         {}, ok));
    }

    // Builds a file the manager should be able to read, IV in front. Without padding the plaintext
    // must be a whole number of 16-byte blocks, or openssl refuses it.
    QByteArray opensslEncrypt(const QByteArray &plaintext, bool pad)
    {
        const QByteArray iv = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        QStringList args{"enc", "-aes-256-cbc", "-K", keyHex, "-iv", QString::fromLatin1(iv.toHex())};
        if (!pad)
            args << "-nopad";
        return iv + openssl(args, plaintext);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to stay set after this point as well, since the manager follows a changed suffix on
        // its next read.
        qputenv("KT_STORAGE_PASSPHRASE_SUFFIX", kSuffix);
        manager = new KTLoginManager(this);
        authPath = KTPaths::dataFilePath("auth.dat");
        credentialsPath = KTPaths::dataFilePath("credentials.dat");
        // The key depends on the device identifier, so the manager must exist first.
        keyHex = keyHexFor(manager->deviceIdentifier());
        // A failed openssl run gives a shorter string. Failing here stops the whole run, as Qt
        // Test runs no test after a failed initTestCase.
        QCOMPARE(keyHex.size(), 64);
    }

    // Runs before each test and each data row. Other named files aren't covered, so a test that
    // stores one has to remove it itself.
    void init()
    {
        QFile::remove(authPath);
        QFile::remove(credentialsPath);
    }

    void tokenFileIsOwnerOnlyAndDecryptsWithOpenssl()
    {
        const QString token = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
        QVERIFY(manager->writeTokenFile(token));
        QCOMPARE(fileMode(authPath), 0600);
        QCOMPARE(QFileInfo(KTPaths::dataDirectory()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        const QByteArray content = readAll(authPath);
        QVERIFY(content.size() > 16);
        // The token's 64 bytes fill four blocks, so padding adds a fifth: 80 bytes of ciphertext
        // and 96 in the file.
        QCOMPARE((content.size() - 16) % 16, 0);
        bool ok = false;
        QCOMPARE(opensslDecrypt(content, &ok), token);
        QVERIFY(ok);
        QCOMPARE(manager->apiKey(), token);
        QVERIFY(manager->isLoggedIn());
    }

    void fileWrittenByOpensslReadsBack()
    {
        writeRaw(authPath, opensslEncrypt("token-from-an-older-install", true));
        QCOMPARE(manager->loadToken(), QString("token-from-an-older-install"));
    }

    void rewriteReplacesAtomicallyWithFreshIv()
    {
        // Characters of two and three bytes in UTF-8 show that the text is encoded as UTF-8 before
        // encryption and decoded the same way.
        const QString token = QString::fromUtf8("t\u00f6ken-\u20ac-\u6f22");
        QVERIFY(manager->writeTokenFile(token));
        const QByteArray first = readAll(authPath);
        const ino_t firstInode = inodeOf(authPath);
        QVERIFY(manager->writeTokenFile(token));
        const QByteArray second = readAll(authPath);
        QVERIFY(first != second);
        // Compares the IVs by themselves, because the check above would also pass if just the
        // ciphertext differed.
        QVERIFY(first.left(16) != second.left(16));
        // A new file took the old one's place (rename), no partial rewrite in place, no leftovers.
        QVERIFY(inodeOf(authPath) != firstInode);
        QCOMPARE(QDir(KTPaths::dataDirectory()).entryList(QDir::Files), QStringList{"auth.dat"});
        bool ok = false;
        // The first version is gone from disk by now and is decrypted from the bytes read earlier.
        QCOMPARE(opensslDecrypt(first, &ok), token);
        QCOMPARE(opensslDecrypt(second, &ok), token);
        QCOMPARE(manager->apiKey(), token);
    }

    void emptyTokenWritesNothing()
    {
        KTLogCapture log;
        QVERIFY(!manager->writeTokenFile(QString()));
        QVERIFY(!QFile::exists(authPath));
        // Refusing an empty token is reported by the return value alone, without a log line.
        QVERIFY(log.lines.isEmpty());
    }

    void damagedFilesReadAsNoToken_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("decryptionFailedLogged");
        // An IV with no ciphertext after it is turned away before any decryption, so the cipher's
        // own message stays out of the log.
        QTest::newRow("exactly 16 bytes") << QByteArray(16, 'x') << false;
        // These 53 bytes leave 37 after the IV, which is no multiple of 16 either.
        QTest::newRow("garbage") << QByteArray("not an encrypted file at all, just some text here....") << true;
        QTest::newRow("length not a block multiple") << QByteArray(16 + 20, '\x01') << true;
        // Encrypted without padding, the last plaintext byte 0 is never valid PKCS#7.
        QTest::newRow("bad padding in the last block") << QByteArray() << true;
        QTest::newRow("empty file") << QByteArray("") << false;
        // What a wrong key yields when its padding happens to check out: bytes that are no text.
        QTest::newRow("decrypts to no text") << opensslEncrypt(QByteArray("\xff\xfe\x01\x9c tok"), true) << false;
    }
    void damagedFilesReadAsNoToken()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, decryptionFailedLogged);
        // Null marks the bad padding row, whose content is made here; the empty file row is empty
        // but not null and is written as it stands. 31 letters and a zero byte make 32 bytes, two
        // whole blocks, as encryption without padding needs.
        if (content.isNull())
            content = opensslEncrypt(QByteArray(31, 'A') + '\0', false);
        writeRaw(authPath, content);
        KTLogCapture log;
        QCOMPARE(manager->loadToken(), QString());
        QVERIFY(!manager->isLoggedIn());
        // Logged for each row, whatever the cause; the line checked next appears only when the
        // cipher step itself fails.
        QVERIFY(log.contains("[KTLoginManager] Failed to decrypt token"));
        QCOMPARE(log.contains("[KTLoginManager] Decryption failed"), decryptionFailedLogged);
        QVERIFY(QFile::exists(authPath)); // nothing is deleted on a failed read
    }

    void wrongSuffixCannotRead()
    {
        QVERIFY(manager->writeTokenFile("abc"));
        qputenv("KT_STORAGE_PASSPHRASE_SUFFIX", "AnotherSuffix0123456789abcd");
        const QString read = manager->loadToken();
        // Restored before the first comparison: a failing QCOMPARE leaves the test at once, and
        // the wrong suffix would then spoil the tests that follow.
        qputenv("KT_STORAGE_PASSPHRASE_SUFFIX", kSuffix);
        QCOMPARE(read, QString());
        QCOMPARE(manager->loadToken(), QString("abc"));
    }

    void missingTokenFile()
    {
        KTLogCapture log;
        // Earlier tests got tokens from this same manager, so an empty answer also shows that the
        // key comes from the file and not from memory.
        QCOMPARE(manager->apiKey(), QString());
        QVERIFY(log.contains("[KTLoginManager] No token file found"));
    }

    void namedValues()
    {
        QVERIFY(manager->storeEncryptedString("secret value", "a/b"));
        QCOMPARE(manager->encryptedFilePath("a/b"), KTPaths::dataFilePath("a_b.dat"));
        QVERIFY(QFile::exists(KTPaths::dataFilePath("a_b.dat")));
        QCOMPARE(fileMode(KTPaths::dataFilePath("a_b.dat")), 0600);
        QCOMPARE(manager->loadEncryptedString("a/b"), QString("secret value"));
        // The slash becomes an underscore in the file name, so "a/b" and "a_b" are one and the
        // same entry. Names that differ in just this way overwrite each other.
        QCOMPARE(manager->loadEncryptedString("a_b"), QString("secret value"));
        QVERIFY(!manager->storeEncryptedString("", "empty"));
        QVERIFY(!manager->storeEncryptedString("x", ""));
        QVERIFY(!QFile::exists(KTPaths::dataFilePath("empty.dat")));
        QVERIFY(!QFile::exists(KTPaths::dataFilePath(".dat")));
        manager->removeEncryptedString("a/b");
        QVERIFY(!QFile::exists(KTPaths::dataFilePath("a_b.dat")));
        QCOMPARE(manager->loadEncryptedString("a/b"), QString());
    }

    void credentialsCacheRoundTripRestoresAccountFields()
    {
        const QVariantMap credentials{
            {"sip", QVariantMap{{"dns", "sip.example"}, {"passcode", "pw"}}},
            {"sms", QVariantList{"+15550001", "+15550002"}},
            {"phone_enabled", false},
            {"phone_reason", "no_extension"},
            {"account", QVariantMap{{"id", 7}, {"name", "Acme"}}},
            {"accounts", QVariantList{QVariantMap{{"id", 7}, {"active", true}}}},
        };
        QVERIFY(manager->writeCredentialsFile(credentials));
        QCOMPARE(fileMode(credentialsPath), 0600);
        bool ok = false;
        QCOMPARE(KTJson::parse(opensslDecrypt(readAll(credentialsPath), &ok).toUtf8()).toMap(), credentials);
        QVERIFY(ok);

        // Clears the numbers in memory, so that those found after the read must come from the
        // file.
        d()->smsNumbers.clear();
        d()->applyAccountInfo({});
        KTLogCapture log;
        const QVariantMap read = manager->cachedSIPCredentials();
        QCOMPARE(read, credentials);
        QCOMPARE(manager->smsNumbers(), QStringList({"+15550001", "+15550002"}));
        QVERIFY(log.contains("[KTLoginManager] Restored SMS numbers from cache: 2 numbers"));
        QVERIFY(log.contains("[KTLoginManager] SIP credentials retrieved from encrypted cache"));
        QVERIFY(!d()->phoneEnabled);
        QCOMPARE(d()->phoneReason, QString("no_extension"));
        QCOMPARE(d()->account.value("name").toString(), QString("Acme"));
        QCOMPARE(d()->accounts.size(), 1);
        // The passcode in the credentials above is "pw"; reading the cache must not put it in the
        // log.
        QVERIFY(!log.containsPart("pw"));
    }

    void ensureLoadedReadsCacheOnce()
    {
        QVERIFY(manager->writeCredentialsFile({{"phone_enabled", false}, {"sip", QVariantMap()}}));
        d()->applyAccountInfo({});
        d()->cachedCredentialsLoaded = false;
        d()->ensureCachedCredentialsLoaded();
        QVERIFY(d()->cachedCredentialsLoaded);
        QVERIFY(!d()->phoneEnabled);
        // Now differs from the false in the file, so a second read would show by turning it back.
        d()->phoneEnabled = true;
        d()->ensureCachedCredentialsLoaded(); // already loaded: the file is not read again
        QVERIFY(d()->phoneEnabled);
    }

    void unreadableCaches_data()
    {
        QTest::addColumn<QString>("plaintext");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("JSON array") << "[1,2]" << "[KTLoginManager] Failed to deserialize cached SIP credentials";
        QTest::newRow("not JSON") << "{oops" << "[KTLoginManager] Failed to deserialize cached SIP credentials";
        QTest::newRow("absent") << QString() << "[KTLoginManager] No cached SIP credentials found";
    }
    void unreadableCaches()
    {
        QFETCH(QString, plaintext);
        QFETCH(QString, logLine);
        // The credentials cache is the named value "credentials", so text stored under that name
        // is what the cache reader finds. The absent row stores nothing, since an empty value
        // would be refused.
        if (!plaintext.isEmpty())
            QVERIFY(manager->storeEncryptedString(plaintext, "credentials"));
        KTLogCapture log;
        QVERIFY(manager->cachedSIPCredentials().isEmpty());
        QVERIFY(log.contains(logLine));
        QSignalSpy spy(manager, &KTLoginManager::didReceiveSIPCredentials);
        QVERIFY(!d()->deliverCachedCredentials("no token"));
        // Lets the event loop run, because a signal sent by mistake would arrive late and be
        // missed by an immediate check.
        QTest::qWait(20);
        QCOMPARE(spy.size(), 0);
    }

    void deliverCachedCredentialsEmitsLater()
    {
        const QVariantMap credentials{{"name", "Ann"}, {"sip", QVariantMap{{"username", "u"}}}};
        QVERIFY(manager->writeCredentialsFile(credentials));
        QSignalSpy spy(manager, &KTLoginManager::didReceiveSIPCredentials);
        QTest::ignoreMessage(QtInfoMsg, "[KTLoginManager] Using cached SIP credentials (network error fallback)");
        QVERIFY(d()->deliverCachedCredentials("network error fallback"));
        // True is returned before the signal goes out: the emission is queued and needs the event
        // loop, which the next line runs.
        QCOMPARE(spy.size(), 0);
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toMap(), credentials);
    }

    void clearCachedCredentials()
    {
        QVERIFY(manager->writeCredentialsFile({{"sip", QVariantMap{{"dns", "x"}}}}));
        d()->smsNumbers = {"+1"};
        d()->phoneEnabled = false;
        QTest::ignoreMessage(QtInfoMsg, "[KTLoginManager] Cached SIP credentials cleared");
        manager->clearCachedCredentials();
        QVERIFY(!QFile::exists(credentialsPath));

        // The second pass starts with no file. The log line differs, but the account fields must
        // be reset all the same.
        d()->phoneEnabled = false;
        d()->phoneReason = "x";
        d()->account = {{"id", 1}};
        d()->accounts = {1};
        QTest::ignoreMessage(QtInfoMsg, "[KTLoginManager] No cached SIP credentials to clear");
        manager->clearCachedCredentials();
        QVERIFY(d()->phoneEnabled);
        QVERIFY(d()->phoneReason.isEmpty());
        QVERIFY(d()->account.isEmpty());
        QVERIFY(d()->accounts.isEmpty());
        QVERIFY(!d()->cachedCredentialsLoaded);
        // SMS numbers are left alone by both calls, unlike the account fields.
        QCOMPARE(manager->smsNumbers(), QStringList{"+1"});
    }

    void keyFollowsDeviceIdentifier()
    {
        // The manager holds the key as 32 raw bytes, openssl printed it as hex, so the comparison
        // is made in hex.
        QCOMPARE(d()->storageKey().toHex(), keyHex.toLatin1());
        QCOMPARE(d()->storageKey().size(), 32);
    }
};

QTEST_GUILESS_MAIN(tst_TokenStore)
#include "tst_tokenstore.moc"
