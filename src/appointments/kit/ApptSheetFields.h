#pragma once

#include "ApptKit.h"

#include <QString>
#include <QTimeZone>
#include <QVariantMap>

class QComboBox;
class QDateEdit;
class QPushButton;
class QWidget;

// Field builders the block and booking-window sheets share: half-hour time lists, date edits
// with a zone's today as fallback, and the weekday buttons.

// The 48 half-hour entries 0 … 1410 (text: 12-hour label, data: minutes); the entry of the value
// rounded down to the half hour (negative counts as 0) is current; fixed width 110.
QComboBox *apptHalfHourCombo(int minutes, QWidget *parent = nullptr);
// A calendar-popup date edit showing "MMM d, yyyy": the first 10 characters of the text as
// "yyyy-MM-dd", else today in the zone; fixed width 140.
QDateEdit *apptSheetDateEdit(const QString &text, const QTimeZone &zone, QWidget *parent = nullptr);
// The checkable weekday button of day 0 (Sunday) … 6, carrying the day in the property "day".
QPushButton *apptWeekdayButton(int day, int width, QWidget *parent = nullptr);
// The "day" numbers of the buttons that are checked, in the given (Sunday-first) order.
QList<int> apptCheckedWeekdays(const QList<QPushButton *> &buttons);
// The sheets' own zone fallback when neither the schedule nor the user gives one.
QTimeZone apptDefaultSheetZone();
// The sheets' number fields: white space trimmed, an optional sign, then decimal digits of any
// script up to the first other character; no digits read as 0. Saturates instead of overflowing.
qint64 apptSheetLeadingInt(const QString &text);

// The fields of when a block or booking window applies.
struct ApptSheetWhen
{
    QDateEdit *startDate = nullptr;
    QDateEdit *endDate = nullptr;
    bool ongoing = false;
    bool wholeDay = false; // all day, or any time
    QComboBox *startTime = nullptr;
    QComboBox *endTime = nullptr;
    QList<QPushButton *> dayButtons;
    QString noDaysError;
};
// Checks the dates, times and weekdays in that order and returns the first failure's text, or
// empty after adding "date_start", "date_end", "ongoing", "time_start", "time_end" and, for one
// to six days, "days_of_week" to the body.
QString apptSheetWhenBody(const ApptSheetWhen &when, QVariantMap *body);
