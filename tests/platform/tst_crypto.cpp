/*
 * Checks KTCrypto against the openssl command line tool, which has to be installed, and against
 * known digests. An encrypted blob is a 16-byte IV followed by the padded AES-256-CBC ciphertext,
 * so the tests can take it apart and put it together themselves. Failures are reported as an empty
 * array, in most of the cases here with a logged warning.
 */
#include "KTCrypto.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Runs `openssl enc -aes-256-cbc` over input with the given hex key and IV.
QByteArray opensslEnc(bool decrypt, const QByteArray &input, const QByteArray &key, const QByteArray &iv, bool *ok)
{
    QProcess p;
    QStringList args{"enc", "-aes-256-cbc", "-K", QString::fromLatin1(key.toHex()), "-iv",
                     QString::fromLatin1(iv.toHex())};
    if (decrypt)
        args << "-d";
    p.start("openssl", args);
    p.waitForStarted();
    p.write(input);
    // openssl reads until its input ends. Without this it would wait for more, and the wait below
    // would run out.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    *ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return p.readAllStandardOutput();
}
} // namespace

class tst_Crypto : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void interoperatesWithOpensslBothWays()
    {
        const QByteArray key = KTCrypto::randomBytes(32);
        QCOMPARE(key.size(), 32);
        // Sizes around the 16-byte block: 1, 16, 15 and 1000 bytes.
        for (const QByteArray &plain : {QByteArray("x"), QByteArray(16, 'a'), QByteArray("{\"token\":\"abc\"}"),
                                        QByteArray(1000, '\xfe')}) {
            const QByteArray blob = KTCrypto::encrypt(plain, key);
            // Padding is always added: 1 byte gives 32 in all, 16 bytes give 48 because a whole
            // padding block follows, and 1000 bytes give 1024.
            QCOMPARE(blob.size(), 16 + 16 * (plain.size() / 16 + 1));
            bool ok = false;
            QCOMPARE(opensslEnc(true, blob.mid(16), key, blob.left(16), &ok), plain);
            QVERIFY(ok);

            const QByteArray iv = KTCrypto::randomBytes(16);
            const QByteArray theirs = opensslEnc(false, plain, key, iv, &ok);
            QVERIFY(ok);
            // The other direction: the IV goes in front of the foreign ciphertext to form a blob
            // that decrypt() takes.
            QCOMPARE(KTCrypto::decrypt(iv + theirs, key), plain);
        }
    }

    void freshIvEachTime()
    {
        const QByteArray key(32, 'k');
        const QByteArray a = KTCrypto::encrypt("same", key);
        const QByteArray b = KTCrypto::encrypt("same", key);
        // Key and text are the same, so only a new IV can make the blobs differ.
        QVERIFY(a != b);
        QCOMPARE(KTCrypto::decrypt(a, key), QByteArray("same"));
        QCOMPARE(KTCrypto::decrypt(b, key), QByteArray("same"));
    }

    void failuresAreEmpty()
    {
        const QByteArray key(32, 'k');
        const QByteArray empty = KTCrypto::encrypt(QByteArray(), key);
        // The IV and one block of padding. Decrypting it gives no bytes and is reported like a
        // failure.
        QCOMPARE(empty.size(), 32);
        QTest::ignoreMessage(QtWarningMsg, "[KTCrypto] Decryption failed");
        QVERIFY(KTCrypto::decrypt(empty, key).isEmpty());

        QTest::ignoreMessage(QtWarningMsg, "[KTCrypto] Encryption failed");
        // The key must have exactly 32 bytes; it is neither padded nor cut.
        QVERIFY(KTCrypto::encrypt("x", QByteArray(31, 'k')).isEmpty());
        QTest::ignoreMessage(QtWarningMsg, "[KTCrypto] Encryption failed");
        QVERIFY(KTCrypto::encrypt("x", QByteArray(33, 'k')).isEmpty());

        const QByteArray blob = KTCrypto::encrypt("some secret text", key);
        QTest::ignoreMessage(QtWarningMsg, "[KTCrypto] Decryption failed");
        QVERIFY(KTCrypto::decrypt(blob, QByteArray(31, 'k')).isEmpty());
        // IV only: silent.
        QVERIFY(KTCrypto::decrypt(blob.left(16), key).isEmpty());
        // Truncated ciphertext (not a whole block) and a wrong key: empty, never a crash.
        QTest::ignoreMessage(QtWarningMsg, "[KTCrypto] Decryption failed");
        // The 48-byte blob loses 5 bytes, which leaves 27 bytes of ciphertext.
        QVERIFY(KTCrypto::decrypt(blob.left(blob.size() - 5), key).isEmpty());
        int wrongKeyEmpty = 0;
        for (int i = 0; i < 20; ++i) {
            wrongKeyEmpty += KTCrypto::decrypt(blob, KTCrypto::randomBytes(32)).isEmpty() ? 1 : 0;
        }
        // A wrong key can produce valid padding by chance, about once in 256 tries, so not every
        // result has to be empty. The number of warnings varies for the same reason and is not
        // announced.
        QVERIFY(wrongKeyEmpty >= 15);
    }

    void digestsAndEncoding()
    {
        QCOMPARE(KTCrypto::sha256("abc").toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // RFC 4231 test case 2: key "Jefe".
        QCOMPARE(KTCrypto::hmacSha256("Jefe", "what do ya want for nothing?").toHex(),
                 QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
        // The key comes first, and swapping it with the message must matter.
        QVERIFY(KTCrypto::hmacSha256("a", "b") != KTCrypto::hmacSha256("b", "a"));
        // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the two characters in
        // which the URL alphabet differs from plain base64.
        const QByteArray sixteen = QByteArray::fromHex("fbffbf00000000000000000000000000");
        const QByteArray enc = KTCrypto::base64UrlEncode(sixteen);
        // 16 bytes make 24 characters with padding, 22 without the two equals signs.
        QCOMPARE(enc.size(), 22);
        QVERIFY(!enc.endsWith('='));
        QVERIFY(enc.startsWith("-_-_"));
    }
};

QTEST_GUILESS_MAIN(tst_Crypto)
#include "tst_crypto.moc"
