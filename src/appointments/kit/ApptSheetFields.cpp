/*
 * Builds the input widgets for the dates, times and weekdays of the appointment sheets and turns
 * their state back into a key-value body. The widgets go into an ApptSheetWhen, which
 * apptSheetWhenBody reads. Both ends meet through stored data rather than labels: minutes as the
 * data of a combo entry, the day number as the "day" property of a button. The body is written
 * only after the checks have passed, so a returned error leaves it untouched.
 */
#include "ApptSheetFields.h"

#include "ApptHelpers.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QPushButton>
#include <QVariant>

#include <limits>

QComboBox *apptHalfHourCombo(int minutes, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    for (int m = 0; m <= 1410; m += 30)
        combo->addItem(apptFormatTimeOfDay(m), m);
    // Integer division rounds down: 569 / 30 is 18, so the entry 540 is wanted. From 1440 up no
    // entry matches and the first one stays current.
    const int wanted = (qMax(0, minutes) / 30) * 30;
    const int index = combo->findData(wanted);
    if (index >= 0)
        combo->setCurrentIndex(index);
    combo->setFixedWidth(110);
    return combo;
}

QDateEdit *apptSheetDateEdit(const QString &text, const QTimeZone &zone, QWidget *parent)
{
    auto *edit = new QDateEdit(parent);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("MMM d, yyyy"));
    QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    // Today is taken in the zone because the date can differ: 23:30 in Los Angeles is already the
    // next day in New York.
    if (!date.isValid())
        date = QDateTime::currentDateTime().toTimeZone(zone.isValid() ? zone : apptDefaultSheetZone()).date();
    edit->setDate(date);
    edit->setFixedWidth(140);
    return edit;
}

QPushButton *apptWeekdayButton(int day, int width, QWidget *parent)
{
    static const char *const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    QPushButton *button = apptSmallButton(QString::fromLatin1(names[qBound(0, day, 6)]), parent);
    // setChecked has an effect only on a checkable button, so this comes first; a new button
    // starts selected.
    button->setCheckable(true);
    button->setChecked(true);
    button->setFixedWidth(width);
    button->setProperty("day", day);
    return button;
}

QList<int> apptCheckedWeekdays(const QList<QPushButton *> &buttons)
{
    QList<int> days;
    for (QPushButton *b : buttons)
        if (b->isChecked())
            days << b->property("day").toInt();
    return days;
}

QTimeZone apptDefaultSheetZone()
{
    return QTimeZone(QByteArrayLiteral("America/New_York"));
}

qint64 apptSheetLeadingInt(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == u'+' || t.at(i) == u'-'))
        negative = t.at(i++) == u'-';
    qint64 value = 0;
    // Walks code points so that digits outside the basic plane count too.
    const QList<uint> points = t.mid(i).toUcs4();
    for (uint cp : points) {
        if (QChar::category(char32_t(cp)) != QChar::Number_DecimalDigit)
            break;
        const int digit = QChar::digitValue(char32_t(cp));
        if (digit < 0)
            break;
        // The limit is tested before multiplying, so nothing overflows. After 922337203685477580 a
        // 7 still fits, while an 8 saturates; further digits keep the maximum.
        value = value > (std::numeric_limits<qint64>::max() - digit) / 10 ? std::numeric_limits<qint64>::max()
                                                                          : value * 10 + digit;
    }
    return negative ? -value : value;
}

QString apptSheetWhenBody(const ApptSheetWhen &when, QVariantMap *body)
{
    const QString start = when.startDate->date().toString(QStringLiteral("yyyy-MM-dd"));
    QString end;
    if (!when.ongoing) {
        end = when.endDate->date().toString(QStringLiteral("yyyy-MM-dd"));
        // Dates written as yyyy-MM-dd sort as text in date order, so comparing strings is enough.
        // Equal dates pass as a one-day range.
        if (end < start)
            return QStringLiteral("The end date is before the start date.");
    }
    const int startMinute = when.startTime->currentData().toInt();
    const int endMinute = when.endTime->currentData().toInt();
    if (!when.wholeDay && startMinute >= endMinute)
        return QStringLiteral("The end time must be after the start time.");
    const QList<int> days = apptCheckedWeekdays(when.dayButtons);
    if (days.isEmpty())
        return when.noDaysError;
    // An open end or a whole day is stored as an explicit null, so the key is still present.
    const QVariant null = QVariant::fromValue(nullptr);
    body->insert(QStringLiteral("date_start"), start);
    body->insert(QStringLiteral("date_end"), when.ongoing ? null : QVariant(end));
    body->insert(QStringLiteral("ongoing"), when.ongoing);
    body->insert(QStringLiteral("time_start"), when.wholeDay ? null : QVariant(apptHHMMFromMinutes(startMinute)));
    body->insert(QStringLiteral("time_end"), when.wholeDay ? null : QVariant(apptHHMMFromMinutes(endMinute)));
    // With all seven days checked there is nothing to restrict, and the key is left out.
    if (days.size() < 7) {
        QVariantList list;
        for (int day : days)
            list << day;
        body->insert(QStringLiteral("days_of_week"), list);
    }
    return QString();
}
