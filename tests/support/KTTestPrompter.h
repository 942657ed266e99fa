#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

// The desktop's system prompter on a test's private bus, as gnome-keyring-daemon asks it for a
// keyring's unlock password (gcr's prompter protocol with its "sx-aes-1" secret exchange). It
// serves from a thread of its own, so the test may block meanwhile. A prompt it is asked to show
// stays open, as a dialog nobody answers, until the test answers it.
class KTTestPrompter
{
public:
    explicit KTTestPrompter(const QString &busAddress);
    ~KTTestPrompter();
    KTTestPrompter(const KTTestPrompter &) = delete;
    KTTestPrompter &operator=(const KTTestPrompter &) = delete;

    // Takes the system prompter's name on the bus.
    bool start();
    // Prompts shown and not answered yet.
    int openPrompts() const;
    // Answers the oldest open prompt: with the password typed, or closed by the user when the
    // password is empty. False when no prompt is open.
    bool answer(const QByteArray &password);

    class Service;

private:
    QString m_address;
    QThread m_thread;
    Service *m_service = nullptr;
};
