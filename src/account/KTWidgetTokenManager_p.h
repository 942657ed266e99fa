#pragma once

#include "KTWidgetTokenManager.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>

class QTimer;
struct KTHttpResponse;

class KTWidgetTokenManager::Private
{
public:
    struct Waiter
    {
        QPointer<QObject> context;
        bool hasContext = false;
        Completion completion;
    };

    explicit Private(KTWidgetTokenManager *owner);

    void loadCachedToken();
    void storeToken(const QString &newToken, const QDateTime &newExpiry);
    void scheduleRefresh();
    void refreshTimerFired();
    static QString makeNonce();
    static QByteArray signingKey();
    static QString signPayload(const QString &apiKey, const QString &deviceId, const QString &appId,
                               const QString &ts, const QString &nonce);
    void mintToken();
    void postPayload(const QByteArray &payload, const QString &host, bool retry);
    void handleReply(const KTHttpResponse &response, const QByteArray &payload, bool retry, quint64 generation);
    void finishWithToken(const QString &newToken, const QString &error);

    static double timeScale;
    static int scaled(int milliseconds);

    KTWidgetTokenManager *q;
    QString token;
    QDateTime expiry;
    QList<Waiter> waiters;
    bool inFlight = false;
    QTimer *refreshTimer = nullptr;
    QElapsedTimer lastFailure;
    // Bumped by reset(): a mint begun for the previous account must not land in the store.
    quint64 generation = 0;
    // A mint was asked for while a mint begun before reset() was still under way.
    bool mintWantedAfterReset = false;
};
