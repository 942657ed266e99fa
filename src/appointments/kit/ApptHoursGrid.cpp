/*
 * Edits a week of opening hours as seven rows in a form and converts between those widgets and the
 * wire rows. setHours groups incoming rows by day: a day with at most one span goes to its check
 * box and two time lists, a day with more is held in splitSpans and shown as text. hours reads
 * both sources back, and a day with a non-empty splitSpans entry is taken from there, not from its
 * time lists. Times travel as zero-padded "HH:MM" text, so plain string comparison puts them in
 * clock order.
 */
#include "ApptHoursGrid.h"
#include "ApptFormView.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTJson.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

namespace {
// The order is the contract: the index is the day_of_week of the wire rows, with 0 for Sunday.
const QStringList &dayNames()
{
    static const QStringList names{QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"),
                                   QStringLiteral("Wed"), QStringLiteral("Thu"), QStringLiteral("Fri"),
                                   QStringLiteral("Sat")};
    return names;
}

// Hours 0 and 12 both give 12, and 13 gives 1.
int hour12(int hour)
{
    const int h = hour % 12;
    return h == 0 ? 12 : h;
}

// Builds the text the user reads: hour 0 with "00" gives "12:00 AM", hour 13 with "30" gives "1:30
// PM".
QString comboLabel(int hour, const QString &minutes)
{
    return QStringLiteral("%1:%2 %3").arg(hour12(hour)).arg(minutes, hour < 12 ? QStringLiteral("AM")
                                                                               : QStringLiteral("PM"));
}

// Cuts seconds off, so "08:00:00" becomes "08:00" and matches the item data of the time lists. A
// value that is not a string gives empty text, which apptSelectTimeInComboBox ignores.
QString hhmmText(const QVariant &value)
{
    if (value.metaType().id() != QMetaType::QString)
        return {};
    return value.toString().left(5);
}

bool startTimeLess(const QVariant &a, const QVariant &b)
{
    return a.toMap().value(QStringLiteral("start_time")).toString()
           < b.toMap().value(QStringLiteral("start_time")).toString();
}
} // namespace

// Each item carries two forms: the label for the user and "HH:MM" as item data, which selecting
// and reading work with. Item 17, for example, is hour 8 with "30": label "8:30 AM", data "08:30".
// An initial text under five characters selects midnight, the first item.
QComboBox *apptMakeTimeComboBox(const QString &initial)
{
    auto *combo = new QComboBox;
    for (int i = 0; i < 48; ++i) {
        const int hour = i / 2;
        const QString minutes = i % 2 ? QStringLiteral("30") : QStringLiteral("00");
        combo->addItem(comboLabel(hour, minutes), QString::asprintf("%02d:%s", hour, qPrintable(minutes)));
    }
    if (initial.size() > 4)
        apptSelectTimeInComboBox(combo, initial.left(5));
    else
        combo->setCurrentIndex(0);
    return combo;
}

// Selects the item whose data equals the time, or inserts one when the time is off the half-hour
// steps, so a loaded "08:15" is kept exactly instead of being rounded. Text that is too short,
// lacks the colon or is out of range leaves the current selection as it was.
void apptSelectTimeInComboBox(QComboBox *combo, const QString &time)
{
    if (!combo || time.size() < 5)
        return;
    const QString v = time.left(5);
    if (v.at(2) != QLatin1Char(':'))
        return;
    bool ok = false;
    int hour = v.left(2).toInt(&ok);
    if (!ok)
        hour = 0;
    bool minuteOk = false;
    const int minute = v.mid(3, 2).toInt(&minuteOk);
    if (hour < 0 || hour > 23 || !minuteOk || minute < 0 || minute > 59)
        return;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i).toString() == v) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    // The new item goes before the first later time: "08:15" lands at index 17, between "08:00"
    // and "08:30". With no later time, as for "23:45", it goes to the end.
    int at = combo->count();
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i).toString() > v) {
            at = i;
            break;
        }
    }
    combo->insertItem(at, comboLabel(hour, v.mid(3, 2)), v);
    combo->setCurrentIndex(at);
}

// Returns the item data, not the label, because hours and validationError need "HH:MM". The
// visible text is used only for an item without string data; no selection gives empty text.
QString apptComboTimeValue(const QComboBox *combo)
{
    if (!combo || combo->currentIndex() < 0)
        return {};
    const QVariant data = combo->currentData();
    if (data.metaType().id() == QMetaType::QString)
        return data.toString();
    return combo->currentText();
}

// Short form for the list of a split day: "13:30" becomes "1:30pm". Text of four characters or
// fewer comes back unchanged.
QString apptCompactTimeLabel(const QString &time)
{
    if (time.size() <= 4)
        return time;
    bool ok = false;
    int hour = time.left(2).toInt(&ok);
    if (!ok)
        hour = 0;
    return QStringLiteral("%1:%2%3").arg(hour12(hour)).arg(time.mid(3, 2), hour < 12 ? QStringLiteral("am")
                                                                                     : QStringLiteral("pm"));
}

// Starts with Monday to Friday checked and 08:00 to 17:00 on each day, until setHours replaces
// that. The widgets are created without a parent and get one when a layout or the form takes them;
// the form, as QObject parent, deletes the grid.
ApptHoursGrid::ApptHoursGrid(ApptFormView *form_)
    : QObject(form_)
    , form(form_)
{
    for (int d = 0; d < 7; ++d) {
        auto *check = new QCheckBox;
        check->setChecked(d >= 1 && d <= 5);
        QComboBox *start = apptMakeTimeComboBox(QStringLiteral("08:00"));
        QComboBox *end = apptMakeTimeComboBox(QStringLiteral("17:00"));

        auto *spanRow = new QWidget;
        auto *spanLayout = new QHBoxLayout(spanRow);
        spanLayout->setContentsMargins(0, 0, 0, 0);
        spanLayout->setSpacing(6);
        spanLayout->addWidget(check);
        spanLayout->addWidget(start);
        spanLayout->addWidget(new QLabel(QStringLiteral("–"), spanRow));
        spanLayout->addWidget(end);
        spanLayout->addStretch(1);

        auto *mergeRow = new QWidget;
        auto *mergeLayout = new QHBoxLayout(mergeRow);
        mergeLayout->setContentsMargins(0, 0, 0, 0);
        mergeLayout->setSpacing(10);
        auto *label = new ApptLabel(QString(), 12, 400, ApptColorRole::PrimaryText, mergeRow);
        // Wraps between spans, so "Edit as one span" keeps its room beside a long list.
        label->setWordWrap(true);
        mergeLayout->addWidget(label);
        QPushButton *merge = apptSmallButton(QStringLiteral("Edit as one span"), mergeRow);
        // In a dialog an auto-default button can be pressed by Enter; this one must act only when
        // the user means it.
        merge->setAutoDefault(false);
        merge->setToolTip(QStringLiteral("Turn this day into one span, first start to last end"));
        // The user's edit of the hours, whatever answers the sheet takes in after it.
        connect(merge, &QPushButton::clicked, this,
                [this, d] { form->applyUserChange([this, d] { mergeDayIntoOneSpan(d); }); });
        mergeLayout->addWidget(merge);
        mergeLayout->addStretch(1);
        // An explicitly hidden child stays hidden when its parent is shown, so each day opens with
        // its check box and time lists.
        mergeRow->hide();

        auto *dayWidget = new QWidget;
        auto *dayLayout = new QHBoxLayout(dayWidget);
        dayLayout->setContentsMargins(0, 0, 0, 0);
        dayLayout->setSpacing(0);
        dayLayout->addWidget(spanRow);
        dayLayout->addWidget(mergeRow);

        // All the lists grow together once per pass, so the same index means the same day in each
        // of them.
        dayChecks.append(check);
        startBoxes.append(start);
        endBoxes.append(end);
        spanRows.append(spanRow);
        mergeRows.append(mergeRow);
        mergeLabels.append(label);
        splitSpans.append(QVariantList());
        form->addRow(dayNames().at(d), dayWidget);
    }
}

// Replaces the state of all seven days; a day without rows ends up unchecked. Its time lists keep
// their last times, which come back into use if the user checks the day.
void ApptHoursGrid::setHours(const QVariantList &rows)
{
    QList<QVariantList> days(7);
    for (const QVariant &row : rows) {
        if (!KTJson::isMap(row))
            continue;
        const QVariantMap map = row.toMap();
        const qint64 day = KTJson::int64Value(map, QStringLiteral("day_of_week"), 0);
        // The day indexes a list of exactly seven entries, so a row outside 0 to 6 is dropped.
        if (day < 0 || day > 6)
            continue;
        days[int(day)].append(QVariantMap{{QStringLiteral("start_time"), hhmmText(map.value(QStringLiteral("start_time")))},
                                          {QStringLiteral("end_time"), hhmmText(map.value(QStringLiteral("end_time")))}});
    }
    for (int d = 0; d < 7; ++d) {
        QVariantList &spans = days[d];
        // mergeDayIntoOneSpan relies on this order when it takes the first and the last span.
        std::sort(spans.begin(), spans.end(), startTimeLess);
        if (spans.size() < 2) {
            splitSpans[d].clear();
            setDaySplit(false, d);
            dayChecks[d]->setChecked(spans.size() == 1);
            if (spans.size() == 1) {
                const QVariantMap span = spans.first().toMap();
                apptSelectTimeInComboBox(startBoxes[d], span.value(QStringLiteral("start_time")).toString());
                apptSelectTimeInComboBox(endBoxes[d], span.value(QStringLiteral("end_time")).toString());
            }
            continue;
        }
        splitSpans[d] = spans;
        QStringList parts;
        for (const QVariant &s : spans) {
            const QVariantMap span = s.toMap();
            parts << QStringLiteral("%1–%2").arg(apptCompactTimeLabel(span.value(QStringLiteral("start_time")).toString()),
                                                 apptCompactTimeLabel(span.value(QStringLiteral("end_time")).toString()));
        }
        mergeLabels[d]->setText(parts.join(QStringLiteral(", ")));
        // The check box is hidden while the day is split, and mergeDayIntoOneSpan checks it again.
        dayChecks[d]->setChecked(false);
        setDaySplit(true, d);
    }
}

// The rows the user can edit directly: checked days that hold no split spans. hours and
// validationError both build on it.
QVariantList ApptHoursGrid::singleSpanRows() const
{
    QVariantList out;
    for (int d = 0; d < 7; ++d) {
        if (!dayChecks[d]->isChecked() || !splitSpans[d].isEmpty())
            continue;
        out.append(QVariantMap{{QStringLiteral("day_of_week"), d},
                               {QStringLiteral("start_time"), apptComboTimeValue(startBoxes[d])},
                               {QStringLiteral("end_time"), apptComboTimeValue(endBoxes[d])}});
    }
    return out;
}

// Rows are not in strict day order: with Monday split in two and Tuesday single, Tuesday's row
// comes before Monday's two.
QVariantList ApptHoursGrid::hours() const
{
    QVariantList out = singleSpanRows();
    for (int d = 0; d < 7; ++d) {
        for (const QVariant &s : splitSpans[d]) {
            const QVariantMap span = s.toMap();
            out.append(QVariantMap{{QStringLiteral("day_of_week"), d},
                                   {QStringLiteral("start_time"), span.value(QStringLiteral("start_time"))},
                                   {QStringLiteral("end_time"), span.value(QStringLiteral("end_time"))}});
        }
    }
    return out;
}

// Compares "HH:MM" as text. Equal times are refused, and so is a span past midnight such as 22:00
// to 02:00. Split days are not compared.
QString ApptHoursGrid::validationError() const
{
    for (const QVariant &r : singleSpanRows()) {
        const QVariantMap row = r.toMap();
        if (!(row.value(QStringLiteral("end_time")).toString() > row.value(QStringLiteral("start_time")).toString()))
            return QStringLiteral("End time must be after start time.");
    }
    return {};
}

// Turns 09:00–12:00 and 13:00–17:00 into 09:00–17:00. The day must be split; otherwise nothing
// happens, so a repeated call is harmless.
void ApptHoursGrid::mergeDayIntoOneSpan(int day)
{
    if (day < 0 || day > 6 || splitSpans[day].isEmpty())
        return;
    // A copy, because the stored list is emptied before its times are read. Emptying it is what
    // makes singleSpanRows accept the day again.
    const QVariantList spans = splitSpans[day];
    splitSpans[day].clear();
    dayChecks[day]->setChecked(true);
    apptSelectTimeInComboBox(startBoxes[day], spans.first().toMap().value(QStringLiteral("start_time")).toString());
    apptSelectTimeInComboBox(endBoxes[day], spans.last().toMap().value(QStringLiteral("end_time")).toString());
    setDaySplit(false, day);
}

// Swaps the visible row only; callers update splitSpans themselves, since that list decides what
// hours returns. The form is measured again after each swap because the two rows can differ in
// height.
void ApptHoursGrid::setDaySplit(bool split, int day)
{
    if (day < 0 || day > 6)
        return;
    // Hide first, so the day's widget never holds both rows at once.
    if (split) {
        spanRows[day]->hide();
        mergeRows[day]->show();
    } else {
        mergeRows[day]->hide();
        spanRows[day]->show();
    }
    form->relayout();
}
