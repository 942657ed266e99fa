#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

class ApptFormView;
class ApptLabel;
class QCheckBox;
class QComboBox;
class QWidget;

// The weekly opening hours of a schedule, edited in seven rows ("Sun" to "Sat") of a form: a check
// box (open that day) and a start and an end time in half-hour steps. It reads and writes the wire
// rows {"day_of_week", "start_time", "end_time"}. A day that arrives with two or more spans is
// shown as a list with "Edit as one span", which turns it into one span from the first start to
// the last end. Its widgets belong to the form's body (so the form's dirty tracking sees them);
// the grid is a QObject child of the form and keeps only its lists.
class ApptHoursGrid : public QObject
{
public:
    explicit ApptHoursGrid(ApptFormView *form);

    void setHours(const QVariantList &rows);
    // Checked single-span days first (Sunday first), then each split day's spans as loaded.
    QVariantList hours() const;
    // Empty, or "End time must be after start time." for a checked single-span day.
    QString validationError() const;
    void mergeDayIntoOneSpan(int day);
    void setDaySplit(bool split, int day);
    QVariantList singleSpanRows() const;

    // Per day (index = day_of_week).
    QList<QCheckBox *> dayChecks;
    QList<QComboBox *> startBoxes;
    QList<QComboBox *> endBoxes;
    QList<QWidget *> spanRows;
    QList<QWidget *> mergeRows;
    QList<ApptLabel *> mergeLabels;
    QList<QVariantList> splitSpans;

private:
    ApptFormView *form;
};

// Exposed for the tests: the time list's helpers.
QComboBox *apptMakeTimeComboBox(const QString &initial);
void apptSelectTimeInComboBox(QComboBox *combo, const QString &time);
QString apptComboTimeValue(const QComboBox *combo);
QString apptCompactTimeLabel(const QString &time);
