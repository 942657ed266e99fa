/*
 * Builds the error values handed to appointment completions and chooses the words a user sees.
 * Transport failures and ended sessions share status 0, so only the code tells them apart.
 */
#include "ApptError.h"

#include "KTHttp.h"

namespace {
const QString kSessionEndedCode = QStringLiteral("session_ended");
} // namespace

ApptError::ApptError(int status, const QString &message, const QString &code, const QVariantMap &details)
    : isError(true)
    , status(status)
    , code(code)
    , message(message)
    , details(details)
{
}

ApptError ApptError::fromResponse(const KTHttpResponse &response)
{
    const QString text = response.errorMessage();
    ApptError error(0, text.isEmpty() ? QStringLiteral("Network error") : text);
    error.timedOut = response.timedOut;
    return error;
}

ApptError ApptError::sessionEnded()
{
    return ApptError(0, QStringLiteral("Signed out or switched account before the reply arrived"), kSessionEndedCode);
}

bool ApptError::isSessionEnded() const
{
    return isError && status == 0 && code == kSessionEndedCode;
}

QString ApptError::text(const QString &fallback) const
{
    // The comparison is exact, status number included, so a client text worded differently would
    // be shown to the user instead of the fallback.
    if (message.isEmpty() || message == QStringLiteral("Server error (HTTP %1)").arg(status))
        return fallback;
    return message;
}
