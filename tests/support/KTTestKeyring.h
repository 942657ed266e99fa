#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <memory>

class KTTestPrompter;

// A desktop keyring for one test process: a session bus of its own that activates nothing (so no
// second keyring daemon can start behind the test's back) and gnome-keyring-daemon's Secret
// Service on it, started unlocked with a known password. startBus() must run before anything in
// the process touches the session bus: it sets DBUS_SESSION_BUS_ADDRESS.
class KTTestKeyring
{
public:
    KTTestKeyring();
    ~KTTestKeyring();

    bool startBus();
    // Uses a bus another process started (and its daemon), without owning either.
    bool attach(const QString &busAddress);
    // Starts the daemon on the bus; with a fresh keyring folder unless keepKeyrings.
    bool startDaemon(bool keepKeyrings = false);
    void stopDaemon();
    bool isDaemonRunning() const;
    // Locks or unlocks the default collection as a desktop would.
    bool lock();
    bool unlock();
    // The desktop's unlock prompt: without a prompter (the default) an unlock prompt fails at
    // once, as if dismissed; with one, a prompt stays open until answerPrompt(). Served from a
    // thread of its own, so the test may block meanwhile.
    bool startPrompter();
    void stopPrompter();
    int openPrompts() const;
    // After a case that left the unlock prompt open: the user closes the prompts still open, the
    // prompter goes and the keyring is unlocked again; false when the daemon does not answer.
    bool endOpenPrompt();
    // Answers the oldest open prompt: the keyring's password typed, or the prompt closed.
    bool answerPrompt(bool unlock);
    // Removes every item of the default collection whose attributes include these.
    bool deleteItems(const QMap<QString, QString> &attributes);
    // Stores an item in the default collection (replacing one with the same attributes).
    bool storeItem(const QMap<QString, QString> &attributes, const QString &label, const QByteArray &secret);
    // The items with these attributes: each as {path, label, secret, attributes}.
    QList<QVariantMap> items(const QMap<QString, QString> &attributes);

    QString busAddress() const { return m_address; }
    QString lastError() const { return m_error; }
    static QByteArray password() { return QByteArrayLiteral("kt-test-keyring"); }

private:
    QDBusConnection bus() const;
    QString defaultCollection();
    QString openSession();

    std::unique_ptr<KTTestPrompter> m_prompter;
    QProcess *m_bus = nullptr;
    QProcess *m_daemon = nullptr;
    QString m_address, m_folder, m_error, m_connection, m_session;
};
