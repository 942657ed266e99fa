/*
 * Builds the form that opens time for self-service booking on a schedule or edits such a window,
 * and sends the result to AppointmentManager. load() builds the form once from window, preset,
 * resourceId and the bundle; a non-empty window means editing. Choosing another schedule rebuilds
 * just the appointment type chips. saveClicked() checks the input, gathers it in one map and
 * creates or updates the window. A successful reply is stored for savedWindow() before
 * completion(true) runs, while Cancel and Escape end in completion(false).
 */
#include "ApptBookingSheetController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "ApptSheetFields.h"
#include "KTJson.h"
#include "KTPlainText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

// State and widgets of the form. Apart from the chips, which renderTypes() replaces, the widgets
// are made once by buildForm() and live as long as the sheet.
class ApptBookingSheetController::Private
{
public:
    explicit Private(ApptBookingSheetController *q)
        : q(q)
    {
    }

    ApptBookingSheetController *q;
    bool loaded = false;
    // Empty until a save has succeeded, and also when the reply to it was not a map.
    QVariantMap saved;
    QComboBox *resourceCombo = nullptr;
    QLineEdit *labelEdit = nullptr;
    QList<QPushButton *> dayButtons;
    QComboBox *startTime = nullptr;
    QComboBox *endTime = nullptr;
    ApptLabel *toLabel = nullptr;
    QCheckBox *anyTimeCheck = nullptr;
    QDateEdit *startDate = nullptr;
    QDateEdit *endDate = nullptr;
    QCheckBox *ongoingCheck = nullptr;
    QWidget *typesArea = nullptr;
    QVBoxLayout *typesLayout = nullptr;
    // The chips on display, each with its type id in the "rid" property. Their checked states are
    // the sole record of the selection.
    QList<QPushButton *> chips;
    ApptLabel *typesHint = nullptr;
    QLineEdit *maxEdit = nullptr;
    ApptLabel *errorLabel = nullptr;
    QPushButton *saveButton = nullptr;

    QSharedPointer<ApptBootBundle> bundleInUse() const
    {
        return q->bundle ? q->bundle : AppointmentManager::instance()->cachedBoot();
    }
    bool editing() const { return !q->window.isEmpty(); }
    // A missing, null or non-string value comes back as an empty string, so callers have one case
    // to test.
    QString windowText(const char *key) const
    {
        const QVariant v = q->window.value(QLatin1String(key));
        return KTJson::isString(v) ? v.toString() : QString();
    }

    void buildForm();
    QTimeZone sheetZone() const;
    qint64 resourceId() const;
    void renderTypes(const QSet<qint64> &chosen);
    void resourceChanged();
    void saveClicked();
};

ApptBookingSheetController::ApptBookingSheetController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptBookingSheetController::~ApptBookingSheetController()
{
    delete d;
}

// The caller's fields are read while the form is built, so they must be set before this call; the
// guard makes later calls do nothing.
void ApptBookingSheetController::load()
{
    if (d->loaded)
        return;
    d->loaded = true;
    d->buildForm();
}

QVariantMap ApptBookingSheetController::savedWindow() const
{
    return d->saved;
}

// A schedule fixed by the caller wins, and in that case no picker is created. Otherwise the picker
// decides; 0 means that there is no schedule to save to.
qint64 ApptBookingSheetController::Private::resourceId() const
{
    if (q->resourceId != 0)
        return q->resourceId;
    if (resourceCombo && resourceCombo->currentIndex() >= 0)
        return resourceCombo->currentData().toLongLong();
    return 0;
}

// Takes the fixed schedule's zone if it is valid, then the one from the bundle's auth, then the
// general default. buildForm() asks before the picker exists, so a schedule picked there plays no
// part.
QTimeZone ApptBookingSheetController::Private::sheetZone() const
{
    const auto b = bundleInUse();
    if (q->resourceId != 0 && b) {
        const QTimeZone zone = b->timeZoneForResource(q->resourceId);
        if (zone.isValid())
            return zone;
    }
    if (b && b->auth)
        return b->auth->timeZone();
    return apptDefaultSheetZone();
}

namespace {
ApptLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new ApptLabel(text, 12, 400, ApptColorRole::SecondaryText, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFixedWidth(96);
    label->setMinimumHeight(24);
    // The grid has no column spacing: keep the caption off its field.
    label->setContentsMargins(0, 0, 8, 0);
    return label;
}

// A wrapping hint grows downwards. The other kind stays on one line and ignores its size hint, so
// a long text is cut instead of widening the grid.
ApptLabel *hint(const QString &text, bool wrap, QWidget *parent)
{
    auto *label = new ApptLabel(text, 11, 400, ApptColorRole::SecondaryText, parent);
    if (wrap) {
        label->setWordWrap(true);
    } else {
        label->setMinimumWidth(1);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    return label;
}
} // namespace

void ApptBookingSheetController::Private::buildForm()
{
    const QVariant presetDate = q->preset.value(QStringLiteral("date"));
    const QVariant presetTimeValue = q->preset.value(QStringLiteral("time"));
    QString date = KTJson::isString(presetDate) ? presetDate.toString() : QString();
    const QString presetTime = KTJson::isString(presetTimeValue) ? presetTimeValue.toString() : QString();
    const QTimeZone zone = sheetZone();
    // "Today" is asked for in the sheet's zone, because the computer's own date can differ from it
    // around midnight.
    if (date.isEmpty())
        date = apptTodayInZone(zone);
    const auto b = bundleInUse();

    auto *outer = new QVBoxLayout(q);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(6);
    outer->addWidget(new ApptLabel(editing() ? QStringLiteral("Edit booking window") : QStringLiteral("Open time for booking"),
                                   15, 600, ApptColorRole::PrimaryText, q));
    outer->addWidget(hint(QStringLiteral("Phone (AI attendant) and website bookings are only accepted inside windows like "
                                         "this one. Staff can book any time. Nothing is reserved."),
                          true, q));
    outer->addSpacing(8);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(8);
    grid->setColumnMinimumWidth(0, 96);
    grid->setColumnStretch(1, 1);
    outer->addLayout(grid);
    const auto addCaption = [&](const QString &text, int row) {
        grid->addWidget(caption(text, q), row, 0, Qt::AlignRight | Qt::AlignTop);
    };

    addCaption(QStringLiteral("Schedule:"), 0);
    if (q->resourceId != 0) {
        // The id stands in, as in "#12", when the bundle is missing, does not know the schedule or
        // has no name for it.
        QString name = QStringLiteral("#%1").arg(q->resourceId);
        if (b)
            if (const auto r = b->resourceById(q->resourceId); r && !r->name.isEmpty())
                name = r->name;
        auto *label = new ApptLabel(name, 13, 400, ApptColorRole::PrimaryText, q);
        label->setMinimumHeight(24);
        grid->addWidget(label, 0, 1);
    } else {
        resourceCombo = new QComboBox(q);
        // Inactive schedules and those whose name starts with two underscores are left out, the
        // same rule renderTypes() applies to types.
        if (b)
            for (const auto &r : b->resources)
                if (r && r->active && !r->name.startsWith(QLatin1String("__")))
                    resourceCombo->addItem(r->name, r->rid);
        grid->addWidget(resourceCombo, 0, 1, Qt::AlignLeft);
        // Connected after the picker is filled: adding the first entry changes the current index,
        // and resourceChanged() would then reach renderTypes() before typesLayout exists.
        QObject::connect(resourceCombo, &QComboBox::currentIndexChanged, q, [this] { resourceChanged(); });
    }

    addCaption(QStringLiteral("Label:"), 1);
    labelEdit = new QLineEdit(windowText("description"), q);
    labelEdit->setPlaceholderText(QStringLiteral("Optional — e.g. Phone & web bookings"));
    grid->addWidget(labelEdit, 1, 1);

    addCaption(QStringLiteral("Days:"), 2);
    auto *dayRow = new QHBoxLayout;
    dayRow->setSpacing(2);
    // A comma-separated list of day numbers from 0 to 6. "0, 2" checks the first and the third
    // button; an empty text, as in a new window, checks all seven.
    const QString daysText = windowText("days_of_week");
    QSet<int> days;
    if (!daysText.isEmpty())
        for (const QString &part : daysText.split(QLatin1Char(',')))
            days.insert(part.trimmed().toInt());
    for (int day = 0; day < 7; ++day) {
        QPushButton *b = apptWeekdayButton(day, 50, q);
        b->setChecked(daysText.isEmpty() || days.contains(day));
        dayButtons << b;
        dayRow->addWidget(b);
    }
    dayRow->addStretch();
    grid->addLayout(dayRow, 2, 1);

    addCaption(QStringLiteral("Time:"), 3);
    const QString ts = windowText("time_start");
    const QString te = windowText("time_end");
    // Minutes since midnight: 540 is 9:00 and 660 is 11:00, used when neither the window nor the
    // preset gives a time.
    int startMinute = 540;
    int endMinute = 660;
    bool anyTime = false;
    // Just the hours and minutes are kept: "09:30:00" is cut to "09:30", which is minute 570. If
    // either time is missing, the window being edited counts as "Any time".
    if (editing() && !ts.isEmpty() && !te.isEmpty()) {
        startMinute = apptMinutesFromHHMM(ts.left(5));
        endMinute = apptMinutesFromHHMM(te.left(5));
    } else {
        anyTime = editing();
        if (!presetTime.isEmpty()) {
            startMinute = apptMinutesFromHHMM(presetTime);
            // Two hours are suggested, ending at 23:30 at the latest: 10:00 gives 600 to 720,
            // while 22:30 is 1350 and would give 1470, so the end is held at 1410.
            endMinute = qMin(startMinute + 120, 1410);
        }
    }
    auto *timeRow = new QHBoxLayout;
    timeRow->setSpacing(6);
    startTime = apptHalfHourCombo(startMinute, q);
    toLabel = new ApptLabel(QStringLiteral("to"), 12, 400, ApptColorRole::SecondaryText, q);
    endTime = apptHalfHourCombo(endMinute, q);
    anyTimeCheck = new QCheckBox(QStringLiteral("Any time"), q);
    anyTimeCheck->setFont(apptFont(12, 400));
    anyTimeCheck->setChecked(anyTime);
    timeRow->addWidget(startTime);
    timeRow->addWidget(toLabel);
    timeRow->addWidget(endTime);
    timeRow->addSpacing(6);
    timeRow->addWidget(anyTimeCheck);
    timeRow->addStretch();
    grid->addLayout(timeRow, 3, 1);
    QObject::connect(anyTimeCheck, &QCheckBox::toggled, q, [this](bool on) {
        startTime->setEnabled(!on);
        endTime->setEnabled(!on);
    });
    grid->addWidget(hint(QStringLiteral("“Any time” opens the whole of the schedule’s hours on those days."), false, q), 4,
                    1);

    addCaption(QStringLiteral("Dates:"), 5);
    const QString ds = windowText("date_start");
    const QString de = windowText("date_end");
    bool ongoing = true;
    QString startText = date;
    if (editing()) {
        // No end date and the far date 9999-12-31 both mean an open end. The first ten characters
        // are compared, so a time part after the date does not matter.
        ongoing = de.isEmpty() || de.left(10) == QLatin1String("9999-12-31");
        if (!ds.isEmpty())
            startText = ds;
    }
    auto *dateRow = new QHBoxLayout;
    dateRow->setSpacing(6);
    startDate = apptSheetDateEdit(startText, zone, q);
    // For an ongoing window the end field starts at the start date, so that unticking "Ongoing"
    // offers a nearby day and not the year 9999.
    endDate = apptSheetDateEdit(ongoing ? startText : de, zone, q);
    ongoingCheck = new QCheckBox(QStringLiteral("Ongoing"), q);
    ongoingCheck->setFont(apptFont(12, 400));
    ongoingCheck->setChecked(ongoing);
    dateRow->addWidget(startDate);
    dateRow->addWidget(new ApptLabel(QStringLiteral("to"), 12, 400, ApptColorRole::SecondaryText, q));
    dateRow->addWidget(endDate);
    dateRow->addSpacing(6);
    dateRow->addWidget(ongoingCheck);
    dateRow->addStretch();
    grid->addLayout(dateRow, 5, 1);
    QObject::connect(ongoingCheck, &QCheckBox::toggled, q, [this](bool on) { endDate->setEnabled(!on); });
    grid->addWidget(hint(QStringLiteral("Ongoing keeps the window open from the start date on."), false, q), 6, 1);

    addCaption(QStringLiteral("Types:"), 7);
    auto *typesColumn = new QVBoxLayout;
    typesColumn->setSpacing(6);
    typesArea = new QWidget(q);
    // The same 390 px at which renderTypes() breaks its rows; change them together.
    typesArea->setFixedWidth(390);
    typesLayout = new QVBoxLayout(typesArea);
    typesLayout->setContentsMargins(0, 0, 0, 0);
    typesLayout->setSpacing(4);
    typesHint = hint(QString(), true, q);
    typesColumn->addWidget(typesArea);
    typesColumn->addWidget(typesHint);
    grid->addLayout(typesColumn, 7, 1);
    QSet<qint64> chosen;
    // The ids of the window being edited. A new window has none, so all chips start unselected.
    for (const QVariant &v : KTJson::listValue(q->window, QStringLiteral("appt_type_ids")))
        if (!KTJson::isNull(v))
            chosen.insert(KTJson::toInt64(v));
    // Comes after the picker, typesLayout and typesHint have been created, since renderTypes()
    // uses all three.
    renderTypes(chosen);

    addCaption(QStringLiteral("Max online:"), 8);
    auto *maxRow = new QHBoxLayout;
    maxRow->setSpacing(10);
    const QVariant capacity = q->window.value(QStringLiteral("capacity"));
    maxEdit = new QLineEdit(q);
    maxEdit->setPlaceholderText(QStringLiteral("no limit"));
    maxEdit->setFixedWidth(70);
    // Null, zero and negative values leave the field blank, which stands for no limit.
    if (!KTJson::isNull(capacity) && KTJson::toInt64(capacity) > 0)
        maxEdit->setText(QString::number(KTJson::toInt64(capacity)));
    maxRow->addWidget(maxEdit, 0, Qt::AlignTop);
    maxRow->addWidget(hint(QStringLiteral("Most self-service bookings allowed inside this window each day. Blank = only "
                                          "the schedule’s normal capacity applies."),
                           true, q),
                      1);
    grid->addLayout(maxRow, 8, 1);

    outer->addSpacing(6);
    errorLabel = new ApptLabel(QString(), 12, 400, ApptColorRole::Red, q);
    errorLabel->setWordWrap(true);
    errorLabel->setMinimumHeight(34);
    errorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    outer->addWidget(errorLabel);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), q);
    // Leaves the Return key to the save button, which is the dialog's default.
    cancel->setAutoDefault(false);
    cancel->setFixedWidth(90);
    saveButton = new QPushButton(editing() ? QStringLiteral("Save") : QStringLiteral("Open for booking"), q);
    saveButton->setDefault(true);
    saveButton->setMinimumWidth(140);
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    outer->addLayout(buttons);

    // Shared by Cancel and Escape. Nothing is closed here; that is up to whoever set completion.
    auto finishFalse = [this] {
        if (q->completion)
            q->completion(false);
    };
    QObject::connect(cancel, &QPushButton::clicked, q, finishFalse);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), q);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, q, finishFalse);
    QObject::connect(saveButton, &QPushButton::clicked, q, [this] { saveClicked(); });

    q->setFixedWidth(520);
    // The boxes were ticked before their toggled signals were connected, so the first enabled
    // state has to be set by hand.
    startTime->setEnabled(!anyTimeCheck->isChecked());
    endTime->setEnabled(!anyTimeCheck->isChecked());
    endDate->setEnabled(!ongoingCheck->isChecked());
    QPointer<QLineEdit> label(labelEdit);
    // Runs on the next turn of the event loop, when the caller has had the chance to place the
    // sheet in its dialog. The field may be gone by then, hence the QPointer.
    QTimer::singleShot(0, q, [label] {
        if (label)
            label->setFocus();
    });
}

// Replaces the chips with those for the current schedule and checks the ones whose id is in
// chosen. Ids without a chip are dropped silently.
void ApptBookingSheetController::Private::renderTypes(const QSet<qint64> &chosen)
{
    // Taking an item out of a layout does not delete its widget, which still belongs to typesArea.
    // So widgets are hidden and deleted one by one, and a row is emptied before the row layout
    // itself is deleted as its item.
    while (QLayoutItem *item = typesLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout *row = item->layout()) {
            while (QLayoutItem *inner = row->takeAt(0)) {
                if (QWidget *w = inner->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete inner;
            }
        }
        delete item;
    }
    // The old buttons are about to be deleted, so whoever needs their checked states must read
    // them before calling, as resourceChanged() does.
    chips.clear();

    const qint64 rid = resourceId();
    const auto b = bundleInUse();
    // These point into the bundle's own list and hold because b keeps the bundle alive until the
    // function returns. With no schedule chosen, the types of all schedules are offered.
    QList<const ApptType *> offered;
    if (b)
        for (const ApptType &t : b->appt_types)
            if (t.active && !t.name.startsWith(QLatin1String("__")) && (rid == 0 || t.hasResource(rid)))
                offered << &t;
    if (offered.isEmpty()) {
        // With no chips there is nothing to leave unselected, so the hint below is hidden along
        // with them.
        auto *none = new ApptLabel(QStringLiteral("No appointment types are mapped to this schedule yet."), 11, 400,
                                   ApptColorRole::SecondaryText, typesArea);
        none->setMinimumHeight(24);
        typesLayout->addWidget(none);
        typesHint->clear();
        typesHint->hide();
        return;
    }
    QHBoxLayout *row = nullptr;
    int rowWidth = 0;
    for (const ApptType *t : offered) {
        QPushButton *chip = apptSmallButton(KTPlainText::menuText(t->name), typesArea);
        chip->setCheckable(true);
        chip->setProperty("rid", t->rid);
        chip->setChecked(chosen.contains(t->rid));
        // At least 44 and at most 390 px: a width of 30 gives 44, 120 gives 128, and 400 is held
        // at 390, so a chip by itself fits a row.
        const int width = qBound(44, chip->width() + 8, 390);
        chip->setFixedWidth(width);
        // Breaks the row when the next chip would pass 390. Widths of 150, 130 and 100 run up 156,
        // then 292; 292 plus 100 is 392, so the third chip starts a new row.
        if (!row || (row->count() > 0 && rowWidth + width > 390)) {
            if (row)
                row->addStretch();
            row = new QHBoxLayout;
            row->setSpacing(6);
            typesLayout->addLayout(row);
            rowWidth = 0;
        }
        row->addWidget(chip);
        rowWidth += width + 6;
        chips << chip;
    }
    // row is set here, because the empty list has already returned above. The stretch keeps the
    // last chips to the left.
    row->addStretch();
    typesHint->setText(QStringLiteral("Leave all unselected to allow any type this schedule offers."));
    typesHint->show();
}

// Carries the selection over to the new schedule. With types 3 and 5 checked and a schedule that
// offers just 5, 5 stays checked; going back does not bring 3 back, as nothing remembers it.
void ApptBookingSheetController::Private::resourceChanged()
{
    QSet<qint64> chosen;
    for (QPushButton *chip : chips)
        if (chip->isChecked())
            chosen.insert(chip->property("rid").toLongLong());
    renderTypes(chosen);
    // Qualified because the sheet's own window field hides QWidget's function of that name.
    auto *dialog = qobject_cast<QDialog *>(q->QWidget::window());
    if (dialog && dialog != static_cast<QWidget *>(q)) {
        QPointer<QDialog> guarded(dialog);
        QTimer::singleShot(0, q, [guarded] {
            if (guarded)
                guarded->adjustSize();
        });
    }
}

// Checks the schedule, then days, times and dates, then the limit. The first failure shows its
// message and returns before anything is sent.
void ApptBookingSheetController::Private::saveClicked()
{
    errorLabel->clear();
    const qint64 rid = resourceId();
    if (rid == 0) {
        errorLabel->setText(QStringLiteral("Choose a schedule."));
        return;
    }
    QVariantMap body;
    // Fills body with the days, times and dates and returns the message to show; an empty text
    // means they were accepted.
    const QString whenError = apptSheetWhenBody({startDate, endDate, ongoingCheck->isChecked(), anyTimeCheck->isChecked(),
                                                 startTime, endTime, dayButtons, QStringLiteral("Select at least one day.")},
                                                &body);
    if (!whenError.isEmpty()) {
        errorLabel->setText(whenError);
        return;
    }
    QVariantList typeIds;
    for (QPushButton *chip : chips)
        if (chip->isChecked())
            typeIds << chip->property("rid").toLongLong();
    const QString maxText = maxEdit->text().trimmed();
    // An explicit null is sent for a blank field, so an update states that there is no limit
    // instead of leaving the key out. The blank label below is handled alike.
    QVariant capacity = QVariant::fromValue(nullptr);
    if (!maxText.isEmpty()) {
        const qint64 n = apptSheetLeadingInt(maxText);
        // An entry of 0 is refused here, because no limit is expressed by a blank field and not by
        // zero.
        if (n < 1) {
            errorLabel->setText(QStringLiteral("Max online must be 1 or more, or blank for no limit."));
            return;
        }
        capacity = n;
    }
    const QString label = labelEdit->text().trimmed();

    body.insert(QStringLiteral("mode"), QStringLiteral("BOOKING"));
    if (!typeIds.isEmpty())
        body.insert(QStringLiteral("appt_type_ids"), typeIds);
    body.insert(QStringLiteral("capacity"), capacity);
    body.insert(QStringLiteral("description"), label.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(label));

    // Blocks a second save while the request runs. The button comes back after an error; after a
    // success it stays disabled, as completion ends the sheet's work.
    saveButton->setEnabled(false);
    auto done = [this](const QVariant &reply, const ApptError &error) {
        if (error.isError) {
            saveButton->setEnabled(true);
            errorLabel->setText(error.text(QStringLiteral("Could not save")));
            return;
        }
        // Stored before completion runs, so that the callback can read savedWindow(). Calling
        // completion is the last step, because the callback may close the sheet.
        saved = KTJson::isMap(reply) ? reply.toMap() : QVariantMap();
        if (q->completion)
            q->completion(true);
    };
    // Updating takes a window with an id of its own. A new window, or one whose "rid" is missing
    // or 0, is created on the chosen schedule.
    const qint64 windowId = KTJson::toInt64(q->window.value(QStringLiteral("rid")), 0);
    if (editing() && windowId != 0)
        AppointmentManager::instance()->updateException(windowId, body, q, done);
    else
        AppointmentManager::instance()->createExceptionForResource(rid, body, q, done);
}
