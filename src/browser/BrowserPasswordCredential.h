#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

// One saved site login. The password exists only in memory and inside the encrypted file.
struct BrowserPasswordCredential
{
    QString domain;
    QString username;
    QString password;
    QDateTime createdAt;
    QDateTime lastUsedAt;
    // Where the login was saved: "scheme://host:port". Logins saved before origins were kept
    // have none and stand for https on the default port.
    QString origin;

    static BrowserPasswordCredential fromMap(const QVariantMap &map);
    QVariantMap toMap() const;
};
