#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

// The widget token: a short-lived bearer credential that the service's token endpoint mints for
// this paired device, asked for with a request signed under the program's widget signing key.
// Cached in memory and in the encrypted value store, refreshed 30 minutes before it expires.
// Lives on the GUI thread; shows nothing and reports failures only as error texts and log lines.
class KTWidgetTokenManager : public QObject
{
    Q_OBJECT
public:
    class Private;
    using Completion = std::function<void(const QString &token, const QString &error)>;

    static KTWidgetTokenManager *instance();
    // The program uses `instance`; tests build managers of their own (for example to restart).
    explicit KTWidgetTokenManager(QObject *parent = nullptr);
    ~KTWidgetTokenManager() override;

    // Asks for a valid token. The completion runs once, later from the event loop, with either
    // (token, "") or ("", error) — not at all when `context` was given and has died by then.
    void tokenWithCompletion(QObject *context, Completion completion);
    void prefetchToken();
    QString cachedToken() const;
    QDateTime tokenExpiry() const;
    bool hasAppTokenSecret() const;
    void invalidateToken();
    void reset();

    // Test hook: scales the cool-down and the request time-outs (the program keeps 1.0).
    static void setTimeScale(double scale);

private:
    friend struct KTWidgetTokenTestAccess;
    Private *d;
};
