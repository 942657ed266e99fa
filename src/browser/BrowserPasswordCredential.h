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

    static BrowserPasswordCredential fromMap(const QVariantMap &map);
    QVariantMap toMap() const;
};
