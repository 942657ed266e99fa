#pragma once

#include <QDateTime>
#include <QString>
#include <QTime>

// Times of day and dates as the screens show them in the default locale, without seconds. The
// "C" locale (no language set, as on a bare system) gives the same "6:20 AM" and "12/17/26" that
// the phone and call-history screens use, where its own short formats would read "06:20:00".
namespace KTClockText {
QString shortTime(const QTime &time);
QString shortDate(const QDate &date);
QString shortDateTime(const QDateTime &dateTime);
} // namespace KTClockText
