/*
 * Plays the prompter's side of a password dialog over D-Bus, with a Diffie-Hellman exchange so
 * that the password crosses the bus encrypted. A service object on its own thread owns the list of
 * prompts; the outer class reaches it through blocking queued calls, but reads the count of open
 * prompts directly. BeginPrompting creates an entry and sends our public half, PerformPrompt
 * derives the key and opens the prompt, answer() sends the result, and StopPrompting drops the
 * entry.
 */
#include "KTTestPrompter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMessageAuthenticationCode>
#include <QUuid>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <list>
#include <memory>

namespace {
const QString kPrompterName = QStringLiteral("org.gnome.keyring.SystemPrompter");
const QString kPrompterPath = QStringLiteral("/org/gnome/keyring/Prompter");
const QString kPrompterInterface = QStringLiteral("org.gnome.keyring.internal.Prompter");
const QString kCallbackInterface = QStringLiteral("org.gnome.keyring.internal.Prompter.Callback");

struct BigNumFree
{
    void operator()(BIGNUM *n) const { BN_clear_free(n); }
};
using BigNum = std::unique_ptr<BIGNUM, BigNumFree>;

// The result has the number's minimal length: 256 gives the two bytes 01 00, and zero gives an
// empty array.
QByteArray bytesOf(const BIGNUM *n)
{
    QByteArray out(BN_num_bytes(n), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

// The shared secret g^(ab) mod p of the 1536-bit IKE group, big-endian without leading zeros.
QByteArray power(const QByteArray &base, const BIGNUM *exponent)
{
    const BigNum prime(BN_get_rfc3526_prime_1536(nullptr));
    const BigNum b(BN_bin2bn(reinterpret_cast<const unsigned char *>(base.constData()), int(base.size()), nullptr));
    const BigNum result(BN_new());
    BN_CTX *ctx = BN_CTX_new();
    BN_mod_exp(result.get(), b.get(), exponent, prime.get(), ctx);
    BN_CTX_free(ctx);
    return bytesOf(result.get());
}

// HKDF-SHA256 without salt or info, 16 bytes: the exchange's AES-128 key.
QByteArray transportKey(const QByteArray &sharedSecret)
{
    // Qt takes the message first and the HMAC key second, so the shared secret is the message here
    // and the salt is the key.
    const QByteArray prk = QMessageAuthenticationCode::hash(sharedSecret, QByteArray(32, '\0'), QCryptographicHash::Sha256);
    // HKDF's expand step with empty info hashes just the counter byte 1; that first block has 32
    // bytes, enough for the 16 kept.
    return QMessageAuthenticationCode::hash(QByteArray(1, '\x01'), prk, QCryptographicHash::Sha256).left(16);
}

QByteArray encrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &plain)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // CBC padding adds 1 to 16 bytes, so the buffer is made larger and cut afterwards: for a
    // 5-byte password it has 37 bytes, of which the 16 written remain.
    QByteArray out(plain.size() + 32, '\0');
    int written = 0;
    int last = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &written,
                      reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + written, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.truncate(written + last);
    return out;
}

// Returns the decoded value of the first line that starts with the name and an equals sign, or an
// empty array. Only that first sign is skipped, so base64 padding at the value's end survives.
QByteArray exchangeField(const QString &exchange, const QString &name)
{
    for (const QString &line : exchange.split(QLatin1Char('\n')))
        if (line.startsWith(name + QLatin1Char('=')))
            return QByteArray::fromBase64(line.mid(name.size() + 1).trimmed().toLatin1());
    return {};
}
} // namespace

class KTTestPrompter::Service : public QDBusVirtualObject
{
public:
    explicit Service(const QString &address)
        : m_connectionName(QStringLiteral("kt-test-prompter-") + QUuid::createUuid().toString(QUuid::Id128))
        , m_address(address)
    {
    }
    ~Service() override { QDBusConnection::disconnectFromBus(m_connectionName); }

    // Runs on the service's thread.
    bool start()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
        // The object is registered before the name is taken, so a caller that sees the name
        // already finds the object. DontQueueService makes start fail when another process owns
        // the name, instead of waiting for it.
        return bus.isConnected() && bus.registerVirtualObject(kPrompterPath, this)
            && bus.interface()->registerService(kPrompterName, QDBusConnectionInterface::DontQueueService,
                                                QDBusConnectionInterface::DontAllowReplacement)
                   .value()
            == QDBusConnectionInterface::ServiceRegistered;
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != kPrompterInterface)
            return false;
        const QString callback = message.arguments().value(0).value<QDBusObjectPath>().path();
        Prompt *prompt = find(message.service(), callback);
        if (message.member() == QLatin1String("BeginPrompting")) {
            connection.send(message.createReply());
            // A prompter ready at once, as the desktop's is: it hands its half of the exchange.
            Prompt fresh{message.service(), callback, BigNum(BN_new()), {}, {}, false};
            // The top bit is forced on, so the private exponent has exactly 1024 bits and cannot
            // be zero.
            BN_rand(fresh.secret.get(), 1024, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
            const BigNum two(BN_new());
            BN_set_word(two.get(), 2);
            fresh.ownHalf = power(bytesOf(two.get()), fresh.secret.get());
            m_prompts.push_back(std::move(fresh));
            ready(m_prompts.back(), QString(), {});
        } else if (message.member() == QLatin1String("PerformPrompt")) {
            if (!prompt) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                         QStringLiteral("Not begun prompting for this prompt callback")));
                return true;
            }
            const QByteArray peer = exchangeField(message.arguments().value(3).toString(), QStringLiteral("public"));
            // The key is derived once, from the first PerformPrompt that carries a public half,
            // and serves every later answer to this prompt.
            if (prompt->key.isEmpty() && !peer.isEmpty())
                prompt->key = transportKey(power(peer, prompt->secret.get()));
            // A repeated PerformPrompt on an open prompt must not count twice; after answer() has
            // cleared the flag, the next one opens the prompt again.
            if (!prompt->shown) {
                prompt->shown = true;
                ++m_open;
            }
            connection.send(message.createReply());
        } else if (message.member() == QLatin1String("StopPrompting")) {
            connection.send(message.createReply());
            for (auto it = m_prompts.begin(); it != m_prompts.end(); ++it) {
                if (&*it == prompt) {
                    if (it->shown)
                        --m_open;
                    m_prompts.erase(it);
                    break;
                }
            }
        } else {
            return false;
        }
        return true;
    }

    // Runs on the service's thread.
    bool answer(const QByteArray &password)
    {
        for (Prompt &prompt : m_prompts) {
            if (!prompt.shown)
                continue;
            // The entry and its key stay in the list until StopPrompting, so the same prompt can
            // be performed and answered again.
            prompt.shown = false;
            --m_open;
            QByteArray secret;
            if (!password.isEmpty() && !prompt.key.isEmpty()) {
                QByteArray iv(16, '\0');
                RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), int(iv.size()));
                secret = QByteArrayLiteral("secret=") + encrypt(prompt.key, iv, password).toBase64()
                    + QByteArrayLiteral("\niv=") + iv.toBase64() + '\n';
            }
            ready(prompt, password.isEmpty() ? QStringLiteral("no") : QStringLiteral("yes"), secret);
            return true;
        }
        return false;
    }

    // Changed on the service's thread and read by openPrompts() on the caller's, hence atomic; the
    // prompt list has no such protection and must stay on the service's thread.
    std::atomic<int> m_open{0};

private:
    struct Prompt
    {
        QString caller;
        QString path;
        BigNum secret;
        QByteArray ownHalf;
        QByteArray key;
        bool shown;
    };

    Prompt *find(const QString &caller, const QString &path)
    {
        for (Prompt &prompt : m_prompts)
            if (prompt.caller == caller && prompt.path == path)
                return &prompt;
        return nullptr;
    }

    // Sends PromptReady without waiting for a reply, so the service's thread stays free for the
    // caller's next message. The exchange carries our public half each time; the secret and iv
    // lines follow it only with a password.
    void ready(const Prompt &prompt, const QString &reply, const QByteArray &secret)
    {
        const QString exchange = QStringLiteral("[sx-aes-1]\npublic=") + QString::fromLatin1(prompt.ownHalf.toBase64())
            + QLatin1Char('\n') + QString::fromLatin1(secret);
        QDBusMessage call = QDBusMessage::createMethodCall(prompt.caller, prompt.path, kCallbackInterface,
                                                           QStringLiteral("PromptReady"));
        call << reply << QVariantMap() << exchange;
        QDBusConnection(m_connectionName).send(call);
    }

    QString m_connectionName;
    QString m_address;
    std::list<Prompt> m_prompts;
};

KTTestPrompter::KTTestPrompter(const QString &busAddress)
    : m_address(busAddress)
{
}

KTTestPrompter::~KTTestPrompter()
{
    // The service must be deleted on the thread it lives on, and the blocking call makes sure it
    // is gone before that thread's event loop is told to quit.
    if (m_service)
        QMetaObject::invokeMethod(m_service, [this] { delete m_service; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool KTTestPrompter::start()
{
    if (m_service)
        return true;
    // The thread has to run before the blocking call below, which would otherwise wait forever for
    // an event loop to take it up.
    m_thread.start();
    m_service = new Service(m_address);
    m_service->moveToThread(&m_thread);
    bool ok = false;
    QMetaObject::invokeMethod(m_service, [&] { ok = m_service->start(); }, Qt::BlockingQueuedConnection);
    return ok;
}

int KTTestPrompter::openPrompts() const
{
    return m_service ? m_service->m_open.load() : 0;
}

bool KTTestPrompter::answer(const QByteArray &password)
{
    if (!m_service)
        return false;
    bool ok = false;
    QMetaObject::invokeMethod(m_service, [&] { ok = m_service->answer(password); }, Qt::BlockingQueuedConnection);
    return ok;
}
