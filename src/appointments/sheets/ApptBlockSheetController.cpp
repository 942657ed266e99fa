/*
 * Collects a block for one schedule or for all offered ones and creates it there as an exception,
 * one request per schedule. load() builds the form from the preset and the bundle, which must both
 * be set before it. save() checks the input, turns it into one request body and a list of targets,
 * and hands these to saveToTargets(), which works through the list one reply at a time. The
 * schedules that accepted the block are remembered between attempts, so a retry after a failure
 * resumes instead of starting over. completion gets true once no target is left and false on
 * Cancel or Escape.
 */
#include "ApptBlockSheetController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptJson.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "ApptSheetFields.h"
#include "KTJson.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

class ApptBlockSheetController::Private
{
public:
    explicit Private(ApptBlockSheetController *q)
        : q(q)
    {
    }

    ApptBlockSheetController *q;
    // Set before the form is built, so a repeated load() can't add a second set of widgets and
    // layouts.
    bool loaded = false;
    QComboBox *resourceCombo = nullptr;
    QLineEdit *labelEdit = nullptr;
    QComboBox *kindCombo = nullptr;
    ApptLabel *capacityLabel = nullptr;
    QLineEdit *capacityEdit = nullptr;
    QDateEdit *startDate = nullptr;
    QCheckBox *ongoingCheck = nullptr;
    QDateEdit *endDate = nullptr;
    QCheckBox *allDayCheck = nullptr;
    QComboBox *startTime = nullptr;
    ApptLabel *toLabel = nullptr;
    QComboBox *endTime = nullptr;
    QList<QPushButton *> dayButtons;
    ApptLabel *errorLabel = nullptr;
    QPushButton *saveButton = nullptr;
    // Schedules that accepted the block last sent, with that body and target list: a retry after
    // a partial failure skips them so that no schedule gets the same block twice.
    QVariantMap sentBody;
    QList<qint64> sentTargets;
    // Holds ids from sentTargets only: save() empties it when the body or the targets change, and
    // saveToTargets() adds an id after a successful reply.
    QSet<qint64> accepted;

    void buildForm();
    QTimeZone sheetZone() const;
    void modeChanged();
    void save();
    void saveToTargets(const QList<qint64> &targets, int index, const QVariantMap &body);
    QList<qint64> offeredSchedules() const;
};

ApptBlockSheetController::ApptBlockSheetController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptBlockSheetController::~ApptBlockSheetController()
{
    delete d;
}

void ApptBlockSheetController::load()
{
    if (d->loaded)
        return;
    d->loaded = true;
    d->buildForm();
}

// Uses the same filter as the resource combo, so "All Appointment Resources" covers exactly the
// schedules the user could have picked singly: active ones whose name doesn't start with two
// underscores. Without a bundle the list is empty.
QList<qint64> ApptBlockSheetController::Private::offeredSchedules() const
{
    QList<qint64> ids;
    if (!q->bundle)
        return ids;
    for (const auto &r : q->bundle->resources)
        if (r && r->active && !r->name.startsWith(QLatin1String("__")))
            ids << r->rid;
    return ids;
}

// Picks the zone that gives the sheet its dates: the chosen schedule's own if it is valid, else
// that of the bundle's auth, else the default. The entry for all schedules has id 0 and so goes
// straight to the second step.
QTimeZone ApptBlockSheetController::Private::sheetZone() const
{
    if (resourceCombo && resourceCombo->currentIndex() >= 0 && q->bundle) {
        const qint64 id = resourceCombo->currentData().toLongLong();
        if (id != 0) {
            const QTimeZone zone = q->bundle->timeZoneForResource(id);
            if (zone.isValid())
                return zone;
        }
    }
    if (q->bundle && q->bundle->auth)
        return q->bundle->auth->timeZone();
    return apptDefaultSheetZone();
}

namespace {
// The fixed width and right alignment make the captions end at the same edge in front of the
// fields.
ApptLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new ApptLabel(text, 12, 400, ApptColorRole::SecondaryText, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFixedWidth(90);
    return label;
}
} // namespace

// The order matters in places: the resource combo is filled and preset before sheetZone() reads
// it, and the date fields are created from the zone and date that follow from it.
void ApptBlockSheetController::Private::buildForm()
{
    QString date = KTJson::stringValue(q->preset, QStringLiteral("date"), QString());
    const QString time = KTJson::stringValue(q->preset, QStringLiteral("time"), QString());
    const qint64 presetResource = KTJson::int64Value(q->preset, QStringLiteral("resourceId"), 0);

    auto *outer = new QVBoxLayout(q);
    outer->setContentsMargins(0, 20, 20, 12);
    outer->setSpacing(10);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);
    outer->addLayout(grid);

    ApptLabel *resourceCaption = caption(QStringLiteral("Appointment Resource:"), q);
    resourceCaption->setWordWrap(true);
    grid->addWidget(resourceCaption, 0, 0);
    resourceCombo = new QComboBox(q);
    // Id 0 stands for all schedules; sheetZone() and save() both test for it.
    resourceCombo->addItem(QStringLiteral("All Appointment Resources"), qint64(0));
    if (q->bundle)
        for (const auto &r : q->bundle->resources)
            if (r && r->active && !r->name.startsWith(QLatin1String("__")))
                resourceCombo->addItem(r->name, r->rid);
    if (presetResource != 0) {
        const int index = resourceCombo->findData(presetResource);
        // findData() gives -1 for a schedule that is not offered, such as an inactive one, and the
        // selection then stays on all schedules at index 0.
        if (index > 0)
            resourceCombo->setCurrentIndex(index);
    }
    grid->addWidget(resourceCombo, 0, 1);

    const QTimeZone zone = sheetZone();
    if (date.isEmpty())
        date = apptTodayInZone(zone);

    grid->addWidget(caption(QStringLiteral("Label:"), q), 1, 0);
    labelEdit = new QLineEdit(q);
    labelEdit->setPlaceholderText(QStringLiteral("Vacation, Lunch, Reduced crew, ..."));
    grid->addWidget(labelEdit, 1, 1);

    grid->addWidget(caption(QStringLiteral("Kind:"), q), 2, 0);
    auto *kindRow = new QHBoxLayout;
    kindRow->setSpacing(10);
    kindCombo = new QComboBox(q);
    // The item data is what save() sends as the mode, so the visible texts can change without
    // touching the request.
    kindCombo->addItem(QStringLiteral("Block completely"), QStringLiteral("CLOSED"));
    kindCombo->addItem(QStringLiteral("Limit capacity"), QStringLiteral("LIMIT"));
    kindCombo->addItem(QStringLiteral("Extra open hours"), QStringLiteral("OPEN"));
    kindCombo->setFixedWidth(200);
    capacityLabel = new ApptLabel(QStringLiteral("Max at once:"), 12, 400, ApptColorRole::SecondaryText, q);
    capacityEdit = new QLineEdit(QStringLiteral("1"), q);
    capacityEdit->setFixedWidth(50);
    capacityLabel->hide();
    capacityEdit->hide();
    kindRow->addWidget(kindCombo);
    kindRow->addWidget(capacityLabel);
    kindRow->addWidget(capacityEdit);
    kindRow->addStretch();
    grid->addLayout(kindRow, 2, 1);
    QObject::connect(kindCombo, &QComboBox::currentIndexChanged, q, [this] { modeChanged(); });

    grid->addWidget(caption(QStringLiteral("Starts:"), q), 3, 0);
    startDate = apptSheetDateEdit(date, zone, q);
    grid->addWidget(startDate, 3, 1, Qt::AlignLeft);

    grid->addWidget(caption(QStringLiteral("Ends:"), q), 4, 0);
    auto *endRow = new QHBoxLayout;
    endRow->setSpacing(10);
    endDate = apptSheetDateEdit(date, zone, q);
    ongoingCheck = new QCheckBox(QStringLiteral("Ongoing (no end date)"), q);
    ongoingCheck->setFont(apptFont(12, 400));
    endRow->addWidget(endDate);
    endRow->addWidget(ongoingCheck);
    endRow->addStretch();
    grid->addLayout(endRow, 4, 1);
    QObject::connect(ongoingCheck, &QCheckBox::toggled, q, [this](bool on) { endDate->setEnabled(!on); });

    grid->addWidget(caption(QStringLiteral("All day:"), q), 5, 0);
    auto *timeBox = new QWidget(q);
    auto *timeRow = new QHBoxLayout(timeBox);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->setSpacing(6);
    allDayCheck = new QCheckBox(timeBox);
    allDayCheck->setChecked(time.isEmpty());
    // Minutes since midnight: without a preset time the fields hold 12:00 to 13:00, ready for when
    // All day is switched off.
    int startMinute = 720;
    int endMinute = 780;
    if (!time.isEmpty()) {
        startMinute = apptMinutesFromHHMM(time);
        // The end is an hour after the start but no later than 1410, which is 23:30, the last half
        // hour of the day. A start of 14:00 is 840 and gives 900, or 15:00; a start of 23:00 is
        // 1380, and 1440 is cut to 1410.
        endMinute = qMin(startMinute + 60, 1410);
    }
    startTime = apptHalfHourCombo(startMinute, timeBox);
    toLabel = new ApptLabel(QStringLiteral("to"), 12, 400, ApptColorRole::SecondaryText, timeBox);
    endTime = apptHalfHourCombo(endMinute, timeBox);
    timeRow->addWidget(allDayCheck);
    timeRow->addSpacing(10);
    timeRow->addWidget(startTime);
    timeRow->addWidget(toLabel);
    timeRow->addWidget(endTime);
    timeRow->addStretch();
    // Reserves the height of the time fields, so the row doesn't shrink and move the rows below
    // when All day hides them.
    timeBox->setMinimumHeight(startTime->sizeHint().height());
    grid->addWidget(timeBox, 5, 1);
    auto applyAllDay = [this](bool on) {
        startTime->setVisible(!on);
        toLabel->setVisible(!on);
        endTime->setVisible(!on);
    };
    QObject::connect(allDayCheck, &QCheckBox::toggled, q, applyAllDay);
    // The box got its state before the signal was connected, so the first state has to be applied
    // by hand.
    applyAllDay(allDayCheck->isChecked());

    grid->addWidget(caption(QStringLiteral("Days:"), q), 6, 0);
    auto *dayRow = new QHBoxLayout;
    dayRow->setSpacing(2);
    for (int day = 0; day < 7; ++day) {
        dayButtons << apptWeekdayButton(day, 48, q);
        dayRow->addWidget(dayButtons.last());
    }
    dayRow->addStretch();
    grid->addLayout(dayRow, 6, 1);

    auto *bottom = new QVBoxLayout;
    bottom->setContentsMargins(20, 6, 0, 0);
    bottom->setSpacing(8);
    errorLabel = new ApptLabel(QString(), 12, 400, ApptColorRole::Red, q);
    errorLabel->setWordWrap(true);
    // Keeps room for the message, so that a short error doesn't push the buttons down.
    errorLabel->setMinimumHeight(34);
    errorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bottom->addWidget(errorLabel);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), q);
    cancel->setAutoDefault(false);
    cancel->setFixedWidth(90);
    saveButton = new QPushButton(QStringLiteral("Save"), q);
    saveButton->setDefault(true);
    saveButton->setFixedWidth(120);
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    bottom->addLayout(buttons);
    outer->addLayout(bottom);

    auto finishFalse = [this] {
        if (q->completion)
            q->completion(false);
    };
    QObject::connect(cancel, &QPushButton::clicked, q, finishFalse);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), q);
    // Escape has to work while the focus is in a field of the sheet, not just on the sheet itself,
    // without reacting elsewhere in the window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, q, finishFalse);
    QObject::connect(saveButton, &QPushButton::clicked, q, [this] { save(); });

    q->setFixedWidth(480);
    QPointer<QLineEdit> label(labelEdit);
    // Runs when control is back in the event loop, after the caller has had the chance to show the
    // sheet. The guarded pointer covers a field deleted in the meantime.
    QTimer::singleShot(0, q, [label] {
        if (label)
            label->setFocus();
    });
}

// The capacity belongs to the LIMIT mode alone. Hiding the field keeps its text, so switching away
// and back restores the number typed.
void ApptBlockSheetController::Private::modeChanged()
{
    const bool limit = kindCombo->currentData().toString() == QLatin1String("LIMIT");
    capacityLabel->setVisible(limit);
    capacityEdit->setVisible(limit);
}

// Checks the label, then the dates, times and weekdays, then the capacity, and stops at the first
// problem. Nothing is sent until all of them pass.
void ApptBlockSheetController::Private::save()
{
    errorLabel->clear();
    const QString label = labelEdit->text().trimmed();
    if (label.isEmpty()) {
        errorLabel->setText(QStringLiteral("Give the block a label."));
        return;
    }
    QVariantMap body;
    // Writes the dates, times and days into the body and returns an error text, which is empty on
    // success. The other keys are added afterwards.
    const QString whenError = apptSheetWhenBody({startDate, endDate, ongoingCheck->isChecked(), allDayCheck->isChecked(),
                                                 startTime, endTime, dayButtons,
                                                 QStringLiteral("Select at least one weekday.")},
                                                &body);
    if (!whenError.isEmpty()) {
        errorLabel->setText(whenError);
        return;
    }
    const QString mode = kindCombo->currentData().toString();
    const qint64 capacity = apptSheetLeadingInt(capacityEdit->text());
    if (mode == QLatin1String("LIMIT") && capacity < 1) {
        errorLabel->setText(QStringLiteral("Enter the maximum concurrent appointments (1 or more)."));
        return;
    }

    body.insert(QStringLiteral("mode"), mode);
    // Text left in the hidden capacity field is neither checked nor sent in the other modes.
    if (mode == QLatin1String("LIMIT"))
        body.insert(QStringLiteral("capacity"), capacity);
    body.insert(QStringLiteral("description"), label);

    QList<qint64> targets;
    const qint64 chosen = resourceCombo->currentData().toLongLong();
    // All schedules means a separate request for each, so the entry is expanded into ids here,
    // from the bundle as it is at the time of saving.
    if (chosen != 0)
        targets << chosen;
    else
        targets = offeredSchedules();

    // The same block to the same schedules again: only those without it are sent to.
    if (body != sentBody || targets != sentTargets) {
        // Any difference makes it a new block, and what was accepted before no longer counts. If
        // schedule 4 took the block and 5 failed, an unchanged retry starts at 5, while a changed
        // label is sent to 4 again as well.
        sentBody = body;
        sentTargets = targets;
        accepted.clear();
    }
    // Stays disabled while requests are out, so a second click can't start a parallel run over the
    // same targets.
    saveButton->setEnabled(false);
    saveToTargets(targets, 0, body);
}

// Sends to one target and continues with the next from its reply, so there is one request at a
// time and the first failure stops the run. The handler copies the list and the body because the
// caller's references are gone when the reply comes.
void ApptBlockSheetController::Private::saveToTargets(const QList<qint64> &targets, int index, const QVariantMap &body)
{
    // Skips what an earlier attempt achieved: with targets 4, 5 and 6 and 4 accepted, index 0
    // moves to 1 and the request goes to 5.
    while (index < targets.size() && accepted.contains(targets.at(index)))
        ++index;
    if (index >= targets.size()) {
        if (q->completion)
            q->completion(true);
        return;
    }
    const qint64 target = targets.at(index);
    AppointmentManager::instance()->createExceptionForResource(
        target, body, q, [this, targets, index, body, target](const QVariant &, const ApptError &error) {
            if (!error.isError) {
                // Recorded before moving on, so a failure at the next target already finds this
                // one marked as done.
                accepted.insert(target);
                saveToTargets(targets, index + 1, body);
                return;
            }
            saveButton->setEnabled(true);
            QString text = error.message;
            // Tells the user how far the run got. If 4 is accepted and 5 fails out of three, the
            // text says 1 of 3; if the first target fails on a fresh run, the error stands alone.
            if (!accepted.isEmpty())
                text += QLatin1Char('\n')
                        + QStringLiteral("%1 of %2 schedules already have this block; Save sends it only to the others.")
                              .arg(accepted.size())
                              .arg(targets.size());
            errorLabel->setText(text);
        });
}
