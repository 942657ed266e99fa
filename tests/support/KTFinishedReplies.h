#pragma once

// The addresses of the HTTP replies a network manager finished, in order. The program's request
// helpers run a request's handler within its reply's end, so once a reply's address is here, what
// the program does with it has been done: a test waits for that instead of a guessed time after
// letting a held answer go. (A reply is gone soon after its end: only its address is kept.)

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <algorithm>

class KTFinishedReplies
{
public:
    explicit KTFinishedReplies(QNetworkAccessManager *manager)
    {
        QObject::connect(manager, &QNetworkAccessManager::finished, &m_context,
                         [this](QNetworkReply *reply) { m_urls.append(reply->url()); });
    }
    // How many finished whose path (or, with a '?', path and query) contains `part`.
    int count(const QString &part) const
    {
        return int(std::count_if(m_urls.cbegin(), m_urls.cend(), [&part](const QUrl &url) {
            return url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).contains(part);
        }));
    }
    bool contains(const QUrl &url) const { return m_urls.contains(url); }
    // How many finished on that port.
    int countOnPort(int port) const
    {
        return int(std::count_if(m_urls.cbegin(), m_urls.cend(), [port](const QUrl &url) { return url.port() == port; }));
    }
    int total() const { return int(m_urls.size()); }

private:
    QObject m_context;
    QList<QUrl> m_urls;
};
