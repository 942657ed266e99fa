#pragma once

#include "Directory.h"
#include "KTHttp.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The account's extension directory, fetched from the voice interface on request and kept as one
// list sorted by the service's order. One per process (`instance`); nothing is stored on disk.
class DirectoryManager : public QObject
{
    Q_OBJECT
public:
    using Completion = std::function<void(const QString &error)>;

    static DirectoryManager *instance();
    // The program uses `instance`; tests build managers of their own.
    explicit DirectoryManager(QObject *parent = nullptr);
    ~DirectoryManager() override;

    const QList<Directory> &directories() const;
    // Counts the lists read from replies: unchanged while the list is the one last read.
    quint64 revision() const { return m_revision; }
    // The completion gets an empty text on success; it is not called once `context` (when given)
    // has died. An empty key is answered at once, before this returns.
    void fetchDirectoriesWithAPIKey(const QString &apiKey, QObject *context, Completion completion);
    void clearDirectories();
    std::optional<Directory> userExtensionForNumber(const QString &number) const;
    QList<Directory> directoriesWithAccount(const QString &account) const;

Q_SIGNALS:
    void directoriesChanged();

private:
    // Reads a reply and replaces the list; returns the error text for the completion.
    QString handleReply(const KTHttpResponse &response, quint64 sequence, quint64 generation);

    QList<Directory> m_directories;
    // The reply the list was read from: the same reply again (the side car asks every 10 s) is not
    // read again.
    QByteArray m_lastBody;
    qsizetype m_lastAccounts = 0;
    quint64 m_revision = 0;
    // Replies are applied only when no later request's reply has been applied and the list has
    // not been cleared (account change) since the request was sent.
    quint64 m_nextSequence = 0;
    quint64 m_appliedSequence = 0;
    quint64 m_generation = 0;
};
