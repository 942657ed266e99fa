#pragma once

#include <QString>
#include <QVariantMap>

struct KTHttpResponse;

// The error of every appointment completion; a default-constructed one means success.
struct ApptError
{
    bool isError = false;
    int status = 0; // the HTTP status; 401/400 for the client's own failures; 0 without an answer
    QString code; // the service's "code"
    QString message; // the service's "error", a fixed client text, or the transport error
    QVariantMap details; // the whole error object of the service
    bool timedOut = false; // no answer because the transfer was cancelled or timed out

    ApptError() = default;
    ApptError(int status, const QString &message, const QString &code = QString(),
              const QVariantMap &details = QVariantMap());

    // A failure without an HTTP answer: the transport's error text, or "Network error".
    static ApptError fromResponse(const KTHttpResponse &response);
    // The reply to a request sent before the sign-out reset (`AppointmentManager::teardown`):
    // belongs to the ended session, so its data is withheld. Screens stay quiet about it.
    static ApptError sessionEnded();
    bool isSessionEnded() const;
    // The service's own words, else the fallback: also when the client only named the status
    // ("Server error (HTTP 500)"), which tells a user nothing.
    QString text(const QString &fallback) const;
};
