/*
 * Builds, lays out and closes the sheet that books a new appointment or edits an existing one.
 * start() runs once, from load() or the first show: it settles type, schedule and date, creates
 * the widgets, fills them and then loads the time slots. Rows are placed by hand in relayout(), so
 * code that changes a row's visibility or height has to call it afterwards. User edits set
 * `dirty`, which decides whether closing asks first. Callbacks to the owner may delete the sheet,
 * so they run from local copies or behind a QPointer.
 */
#include "ApptEditSheetController.h"

#include "ApptEditSheetController_p.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTAppearance.h"
#include "KTImages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>

ApptEditSheetController::ApptEditSheetController(QWidget *parent)
    : QWidget(parent), d(new Private(this))
{
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
}

ApptEditSheetController::~ApptEditSheetController()
{
    // The children outlive the Private by a moment (QWidget deletes them last): cut every path
    // from them back into the sheet first, so that no signal or filtered event of a dying child
    // reaches freed state.
    const QList<QObject *> descendants = findChildren<QObject *>();
    for (QObject *child : descendants) {
        // This also cuts the lambdas, because they were connected with the sheet as context
        // object. A connection from a child made without that context would survive this loop and
        // could reach the freed Private.
        QObject::disconnect(child, nullptr, this, nullptr);
        child->removeEventFilter(this);
    }
    // The row records are held by raw pointer and are deleted here, before the Private that lists
    // them.
    qDeleteAll(d->personRows);
    d->personRows.clear();
    delete d;
    // eventFilter() tests d, so a late event finds null instead of a dangling pointer.
    d = nullptr;
}

void ApptEditSheetController::load()
{
    if (!d->loaded)
        d->start();
}

bool ApptEditSheetController::hasUnsavedChanges() const
{
    return d->dirty;
}

// With nothing to lose, `done` runs before this call returns; otherwise it runs when the question
// is answered. Callers must cope with both. The index passed back is the button's position, so 0
// is "Discard", and the trailing 1 makes the second button the default.
void ApptEditSheetController::confirmDiscardIfNeeded(std::function<void(bool)> done)
{
    if (!d->dirty) {
        done(true);
        return;
    }
    // "Keep Editing" is the default: Return in the question must not throw edits away.
    apptShowAlert(this, QStringLiteral("Discard unsaved changes?"),
                  QStringLiteral("This appointment has edits that haven't been saved."),
                  {QStringLiteral("Discard"), QStringLiteral("Keep Editing")},
                  [done = std::move(done)](int index) { done(index == 0); }, nullptr, 1);
}

void ApptEditSheetController::showEvent(QShowEvent *event)
{
    // A sheet shown without an earlier load() is built here, ahead of the relayout() below, which
    // needs the widgets.
    if (!d->loaded)
        d->start();
    QWidget::showEvent(event);
    d->relayout();
}

void ApptEditSheetController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Harmless before the sheet is built: relayout() returns early then.
    d->relayout();
}

bool ApptEditSheetController::eventFilter(QObject *watched, QEvent *event)
{
    // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press to the
    // focused editor, so the Return and Enter shortcuts from buildChrome() do not fire.
    if (d && watched == d->notesEdit && event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // A line break in the notes, not the sheet's save shortcut.
            event->accept();
            return false;
        }
    }
    if (d) {
        // Every field from makeLineEdit() passes through here. A true result from
        // typeaheadFilter() consumes the event, so the field never sees it.
        if (auto *field = qobject_cast<QLineEdit *>(watched); field && d->typeaheadFilter(field, event))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- start routine and construction ----

void ApptEditSheetController::Private::start()
{
    // Set first, so that a show or load() arriving while the sheet is being built does not start a
    // second build.
    loaded = true;
    // When editing, the date is the first ten characters of start_local: "2024-05-07T14:30" gives
    // "2024-05-07". A shorter value falls back to localDate, and an empty localDate to today in
    // the sheet's zone.
    if (isEditing()) {
        typeId = q->appointment->appt_type_id;
        resourceId = q->appointment->resource_id;
        // The sheet works in the schedule's zone: the appointment's own date, not the grid's.
        date = q->appointment->start_local.size() >= 10 ? q->appointment->start_local.left(10)
               : q->appointment->localDate.isEmpty() ? apptTodayInZone(sheetTimeZone())
                                                     : q->appointment->localDate;
        linkedContactUuid = q->appointment->contact_uuid;
    } else {
        // Keys missing from the prefill map read as 0 or an empty string, which the lines below
        // take as "not given".
        typeId = q->prefill.value(QStringLiteral("typeId")).toLongLong();
        resourceId = q->prefill.value(QStringLiteral("resourceId")).toLongLong();
        const QString pre = q->prefill.value(QStringLiteral("date")).toString();
        date = pre.isEmpty() ? apptTodayInZone(sheetTimeZone()) : pre;
        prefillTime = q->prefill.value(QStringLiteral("time")).toString();
        // Runs after both the date and the time have been taken from the prefill map.
        prefillInSheetZone();
        if (typeId == 0)
            typeId = defaultTypeId();
    }
    // relayout() refuses to work below a width of 100, so a sheet without a usable size gets one
    // before anything is placed.
    if (q->width() < 100)
        q->resize(380, 620);

    buildChrome();
    buildForm();

    fillTypeCombo();
    fillResourceCombo();
    updateReminderRow();
    updateRepeatRow();

    prefillForm();
    // Connected after prefillForm() because textChanged also fires for text set by code; earlier,
    // opening the sheet would already count as an edit. The line edits avoid this by using
    // textEdited, which fires for user input only.
    QObject::connect(notesEdit, &QPlainTextEdit::textChanged, q, [this] { dirty = true; });

    updateVideoSection();
    updateConsentRow();
    updateTopicPlaceholder();
    updatePrimaryButton();
    relayout();
    loadSlots();

    // The close icon and the name field's border have their colours fixed when they are made, so
    // both are made again when the appearance changes.
    QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, q, [this] {
        retintChrome();
        updateNameHighlight();
    });
}

void ApptEditSheetController::Private::retintChrome()
{
    if (closeButton)
        closeButton->setIcon(KTImages::symbolIcon(QStringLiteral("xmark"), apptColor(ApptColorRole::SecondaryText), 14));
}

void ApptEditSheetController::Private::buildChrome()
{
    titleLabel = new ApptLabel(isEditing() ? QStringLiteral("Edit Appointment") : QStringLiteral("New Appointment"), 15,
                               300, ApptColorRole::PrimaryText, q);

    closeButton = new QPushButton(q);
    closeButton->setFlat(true);
    closeButton->setIconSize(QSize(14, 14));
    closeButton->setToolTip(QStringLiteral("Close"));
    closeButton->setFocusPolicy(Qt::NoFocus);
    retintChrome();
    QObject::connect(closeButton, &QPushButton::clicked, q, [this] { dismissPanel(); });

    headerSaveButton = apptSmallButton(QStringLiteral("Save"), q);
    headerSaveButton->setMinimumWidth(0);
    headerSaveButton->setMaximumWidth(16777215);
    QObject::connect(headerSaveButton, &QPushButton::clicked, q, [this] { save(); });

    scrollArea = new QScrollArea(q);
    scrollArea->setFrameShape(QFrame::NoFrame);
    // relayout() sets the size of the form itself; a resizable scroll area would override it.
    scrollArea->setWidgetResizable(false);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Created without a parent: setWidget() makes the scroll area its owner.
    form = new QWidget;
    scrollArea->setWidget(form);

    cancelButton = new QPushButton(QStringLiteral("Cancel"), q);
    cancelButton->setAutoDefault(false);
    QObject::connect(cancelButton, &QPushButton::clicked, q, [this] { dismissPanel(); });

    // This button exists only for an existing appointment, so relayout() checks the pointer.
    if (isEditing()) {
        cancelApptButton = new QPushButton(QStringLiteral("Cancel Appt"), q);
        cancelApptButton->setAutoDefault(false);
        apptSetButtonColorRole(cancelApptButton, ApptColorRole::Red);
        QObject::connect(cancelApptButton, &QPushButton::clicked, q, [this] { cancelAppointmentClicked(); });
    }

    primaryButton = new QPushButton(isEditing() ? QStringLiteral("Save") : QStringLiteral("Book Appointment"), q);
    primaryButton->setDefault(true);
    QObject::connect(primaryButton, &QPushButton::clicked, q, [this] { save(); });

    // Return and the keypad's Enter are different keys and need a shortcut each. The shortcut
    // calls save() directly, so it has to check the button's enabled state itself, or the keyboard
    // could save while the button is disabled.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(QKeySequence(key), q);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, q, [this] {
            if (primaryButton && primaryButton->isEnabled())
                save();
        });
    }
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), q);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, q, [this] { dismissPanel(); });
}

// Creates a field that is wired to the sheet: its events go through eventFilter() and typing goes
// to onTextEdited(). Without a parent it lands on the form, which must therefore exist.
QLineEdit *ApptEditSheetController::Private::makeLineEdit(const QString &placeholder, QWidget *parent,
                                                          double pixelSize)
{
    auto *edit = new QLineEdit(parent ? parent : form);
    edit->setFont(apptFont(pixelSize, 400));
    edit->setPlaceholderText(placeholder);
    edit->installEventFilter(q);
    QObject::connect(edit, &QLineEdit::textEdited, q, [this, edit] { onTextEdited(edit); });
    return edit;
}

// Records the wish in hiddenRows as well as applying it, since isVisible() is also false whenever
// a parent is hidden and so cannot tell whether a row is wanted. The other rows do not move until
// relayout() runs.
void ApptEditSheetController::Private::setRowHidden(QWidget *widget, bool hidden)
{
    if (!widget)
        return;
    hiddenRows.insert(widget, hidden);
    widget->setVisible(!hidden);
}

void ApptEditSheetController::Private::buildForm()
{
    resourceCombo = new QComboBox(form);
    QObject::connect(resourceCombo, &QComboBox::activated, q, [this] { resourceActivated(); });
    typeCombo = new QComboBox(form);
    QObject::connect(typeCombo, &QComboBox::activated, q, [this] { typeActivated(); });

    dateEdit = new QDateEdit(form);
    dateEdit->setCalendarPopup(true);
    dateEdit->setDisplayFormat(QStringLiteral("MMM d, yyyy"));
    // An unreadable date leaves the picker on the current day. The signal is connected after
    // setDate(), so this first value does not run dateChanged().
    const QDate first = QDate::fromString(date.left(10), Qt::ISODate);
    dateEdit->setDate(first.isValid() ? first : QDate::currentDate());
    QObject::connect(dateEdit, &QDateEdit::dateChanged, q, [this] { dateChanged(); });

    // The row holds a status line and a scrolling slot list in the same place; timeRowHeight()
    // sizes it for whichever is in use.
    timeRow = new QWidget(form);
    statusLabel = new ApptLabel(QString(), 11.5, 400, ApptColorRole::SecondaryText, timeRow);
    slotScroll = new QScrollArea(timeRow);
    slotScroll->setFrameShape(QFrame::NoFrame);
    slotScroll->setWidgetResizable(false);
    slotScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    slotScroll->viewport()->setAutoFillBackground(false);
    slotContent = new QWidget;
    slotContent->setAutoFillBackground(false);
    slotScroll->setWidget(slotContent);

    otherTimeRow = new QWidget(form);
    otherTimeButton = apptLinkButton(QStringLiteral("Other time…"), otherTimeRow, 11);
    QObject::connect(otherTimeButton, &QPushButton::clicked, q, [this] { toggleOtherTime(); });
    customTimeCombo = new QComboBox(otherTimeRow);
    // One entry per five minutes, with the minute of the day as item data. Index and minute
    // therefore differ by a factor of 5: index 216 (1080 / 5) is 18:00. A change of the step has
    // to be made in the preselection too.
    for (int m = 0; m < 1440; m += 5)
        customTimeCombo->addItem(apptFormatTimeOfDay(m), m);
    customTimeCombo->setCurrentIndex(1080 / 5);
    customTimeCombo->setMaxVisibleItems(16);
    QObject::connect(customTimeCombo, &QComboBox::activated, q, [this] { chooseCustomTime(); });
    customTimeNote = new ApptLabel(QString(), 11, 400, ApptColorRole::SecondaryText, otherTimeRow);
    customTimeNote->setWordWrap(true);
    customTimeNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRowHidden(customTimeCombo, true);
    setRowHidden(customTimeNote, true);
    setRowHidden(otherTimeRow, true);

    repeatRow = new QWidget(form);
    repeatCombo = new QComboBox(repeatRow);
    repeatCombo->addItem(QStringLiteral("Does not repeat"), QString());
    repeatCombo->addItem(QStringLiteral("Weekly"), QStringLiteral("WEEKLY"));
    repeatCombo->addItem(QStringLiteral("Every 2 weeks"), QStringLiteral("BIWEEKLY"));
    repeatCombo->addItem(QStringLiteral("Monthly"), QStringLiteral("MONTHLY"));
    untilLabel = new ApptLabel(QStringLiteral("until"), 11.5, 400, ApptColorRole::SecondaryText, repeatRow);
    untilEdit = new QDateEdit(repeatRow);
    untilEdit->setCalendarPopup(true);
    untilEdit->setDisplayFormat(QStringLiteral("MMM d, yyyy"));
    // The series end starts 90 days after the appointment: 2024-01-01 gives 2024-03-31. If either
    // date does not parse, the current day is used.
    const QDate until = QDate::fromString(apptAddDays(date, 90), Qt::ISODate);
    untilEdit->setDate(QDate::fromString(date, Qt::ISODate).isValid() && until.isValid() ? until
                                                                                        : QDate::currentDate());
    seriesLabel = new ApptLabel(QString(), 11, 400, ApptColorRole::SecondaryText, repeatRow);
    seriesLabel->setWordWrap(true);
    seriesLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRowHidden(seriesLabel, true);
    // A new repeat rule or end date makes the shown series preview stale, so both handlers reset
    // it. Both are connected after the initial values are set and so do not mark the sheet as
    // edited while it is being built.
    QObject::connect(repeatCombo, &QComboBox::activated, q, [this] {
        dirty = true;
        resetSeriesPreview();
    });
    QObject::connect(untilEdit, &QDateEdit::dateChanged, q, [this] {
        dirty = true;
        resetSeriesPreview();
    });

    topicEdit = makeLineEdit(QString(), form, 12.5);
    contactNameEdit = makeLineEdit(QStringLiteral("Main contact name (required)"), form, 12.5);
    contactPhoneEdit = makeLineEdit(QStringLiteral("Phone (optional)"), form, 12.5);
    contactEmailEdit = makeLineEdit(QStringLiteral("Email (optional)"), form, 12.5);

    videoRow = new QWidget(form);
    videoCheck = new QCheckBox(QStringLiteral("Video meeting"), videoRow);
    videoCheck->setFont(apptFont(11.5, 400));
    // clicked fires for the user's own click and not for setChecked(), so videoTouched separates a
    // deliberate choice from a state set by code.
    QObject::connect(videoCheck, &QCheckBox::clicked, q, [this](bool checked) {
        videoTouched = true;
        videoOn = checked;
        dirty = true;
        updateVideoSection();
        relayout();
    });
    videoNote = new ApptLabel(QString(), 10.5, 400, ApptColorRole::SecondaryText, videoRow);
    videoNote->setWordWrap(true);
    videoNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRowHidden(videoRow, true);
    setRowHidden(videoNote, true);
    addVideoButton = apptLinkButton(QStringLiteral("+ Video meeting"), form, 11);
    QObject::connect(addVideoButton, &QPushButton::clicked, q, [this] {
        // setChecked() does not emit clicked, so this handler has to set the flags and refresh the
        // row itself.
        videoOffered = videoTouched = videoOn = true;
        videoCheck->setChecked(true);
        dirty = true;
        updateVideoSection();
        relayout();
    });
    setRowHidden(addVideoButton, true);

    linkedLabel = new ApptLabel(QString(), 10.5, 400, ApptColorRole::Green, form);
    unlinkButton = apptLinkButton(QStringLiteral("unlink"), form, 10);
    QObject::connect(unlinkButton, &QPushButton::clicked, q, [this] { setLinkedContact(QString(), QString()); });
    setRowHidden(linkedLabel, true);
    setRowHidden(unlinkButton, true);

    peopleBox = new QWidget(form);
    addPersonButton = apptLinkButton(QStringLiteral("+ Add another person"), form, 11);
    QObject::connect(addPersonButton, &QPushButton::clicked, q,
                     [this] { addPersonRow(QString(), QString(), QString(), QString(), true); });

    notesEdit = new QPlainTextEdit(form);
    notesEdit->setFont(apptFont(12, 400));
    // Tab moves on to the next field instead of putting a tab character into the notes.
    notesEdit->setTabChangesFocus(true);
    notesEdit->installEventFilter(q);

    reminderRow = new QWidget(form);
    reminderCheck = new QCheckBox(QStringLiteral("Remind everyone the day before"), reminderRow);
    reminderCheck->setFont(apptFont(11.5, 400));
    // The consent row depends on this box, so a click can change which rows are shown and the
    // layout has to follow.
    QObject::connect(reminderCheck, &QCheckBox::clicked, q, [this] {
        dirty = true;
        updateConsentRow();
        relayout();
    });
    consentRow = new QWidget(form);
    // The box has no text of its own because QCheckBox cannot wrap it; the label beside it carries
    // the text and passes clicks on.
    consentCheck = new QCheckBox(consentRow);
    QObject::connect(consentCheck, &QCheckBox::clicked, q, [this] { dirty = true; });
    consentLabel = new ApptLabel(QString(), 11, 400, ApptColorRole::PrimaryText, consentRow);
    consentLabel->setWordWrap(true);
    consentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    consentLabel->setCursor(Qt::PointingHandCursor);
    // setChecked() emits no clicked signal, so the edit is marked here by hand.
    consentLabel->onClick = [this] {
        consentCheck->setChecked(!consentCheck->isChecked());
        dirty = true;
    };
    setRowHidden(consentRow, true);
    noSmsLabel = new ApptLabel(QStringLiteral("No text number on this account — reminders go by email."), 10.5, 400,
                               ApptColorRole::SecondaryText, form);
    noSmsLabel->setWordWrap(true);
    setRowHidden(noSmsLabel, true);

    statusRow = new QWidget(form);
    statusCombo = new QComboBox(statusRow);
    statusCombo->addItem(QStringLiteral("Booked"), QStringLiteral("BOOKED"));
    statusCombo->addItem(QStringLiteral("Completed"), QStringLiteral("COMPLETED"));
    statusCombo->addItem(QStringLiteral("No-show"), QStringLiteral("NOSHOW"));
    // Placed once here; relayout() moves the surrounding row and leaves the combo's geometry
    // alone.
    statusCombo->setGeometry(0, 0, 150, 26);
    QObject::connect(statusCombo, &QComboBox::activated, q, [this] { dirty = true; });
    setRowHidden(statusRow, !isEditing());

    errorLabel = new ApptLabel(QString(), 11.5, 400, ApptColorRole::Red, form);
    errorLabel->setWordWrap(true);
    errorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRowHidden(errorLabel, true);

    // The suggestion list floats over the form and is not one of the stacked rows. It takes no
    // focus, so the user can go on typing in the field it belongs to.
    typeaheadList = new QListWidget(form);
    typeaheadList->setFocusPolicy(Qt::NoFocus);
    typeaheadList->setUniformItemSizes(true);
    typeaheadList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QObject::connect(typeaheadList, &QListWidget::itemClicked, q,
                     [this](QListWidgetItem *item) { chooseTypeaheadResult(typeaheadList->row(item)); });
    setRowHidden(typeaheadList, true);
}

// Frames the name field while a new appointment has no name, and removes the frame once there is
// one. Since relayout() calls this each time, the style sheet is compared first and set only when
// it differs, which saves Qt from restyling the field.
void ApptEditSheetController::Private::updateNameHighlight()
{
    if (!contactNameEdit)
        return;
    if (!isEditing() && contactNameEdit->text().trimmed().isEmpty()) {
        const QColor c = apptColorWithAlpha(apptColor(ApptColorRole::Blue), 0.8);
        const QString wanted =
            QStringLiteral("QLineEdit { border: 2px solid rgba(%1,%2,%3,%4); border-radius: 3px; padding: 0px 2px; }")
                .arg(c.red())
                .arg(c.green())
                .arg(c.blue())
                .arg(c.alpha());
        if (contactNameEdit->styleSheet() != wanted)
            contactNameEdit->setStyleSheet(wanted);
    } else if (!contactNameEdit->styleSheet().isEmpty()) {
        contactNameEdit->setStyleSheet(QString());
    }
}

// ---- dismissal ----

void ApptEditSheetController::Private::dismissPanel()
{
    QPointer<ApptEditSheetController> sheet(q);
    q->confirmDiscardIfNeeded([sheet](bool proceed) {
        // The sheet may have been deleted while the question was open.
        if (!proceed || !sheet || !sheet->onFinished)
            return;
        // Called through a copy, because the callback may delete the sheet and with it the
        // std::function that is running.
        const auto finished = sheet->onFinished;
        finished(false, QSharedPointer<ApptRangeBundle>());
    });
}

void ApptEditSheetController::Private::cancelAppointmentClicked()
{
    // Everything needed is copied out first, since `finished` may delete the sheet before `cancel`
    // runs. The shared pointer keeps the appointment alive in between.
    const QSharedPointer<Appointment> appt = q->appointment;
    // Cleared so that an owner closing the sheet from the callback is not held up by the question
    // about unsaved changes.
    dirty = false;
    const auto finished = q->onFinished;
    const auto cancel = q->onCancelAppointment;
    if (finished)
        finished(false, QSharedPointer<ApptRangeBundle>());
    if (cancel)
        cancel(appt);
}

// ---- layout ----

ApptLabel *ApptEditSheetController::Private::captionLabel(const QString &text)
{
    // Captions are created on first use and kept by their text, so repeated layouts reuse the same
    // labels.
    if (ApptLabel *label = captionLabels.value(text))
        return label;
    auto *label = new ApptLabel(text, 11.5, 400, ApptColorRole::SecondaryText, form);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->elideMode = Qt::ElideLeft;
    label->show();
    captionLabels.insert(text, label);
    // The texts must match the captions in relayout() exactly, because they are also the keys it
    // uses to find the marks.
    if ((text == QLatin1String("Name:") || text == QLatin1String("Time:")) && !isEditing()) {
        auto *mark = new ApptLabel(QStringLiteral("*"), 11.5, 600, ApptColorRole::Red, form);
        mark->show();
        requiredMarks.insert(text, mark);
    }
    return label;
}

int ApptEditSheetController::Private::timeRowHeight() const
{
    if (isShown(statusLabel))
        return 20;
    // The row grows with the list between 26 and 110 pixels: a height of 60 stays 60, 0 becomes
    // 26, and 300 becomes 110 with the rest reached by scrolling.
    return qBound(26, slotListHeight, 110);
}

void ApptEditSheetController::Private::relayout()
{
    // `loaded` alone is not enough: start() sets it before its own resize, when the form may not
    // exist yet.
    if (!loaded || !form || q->width() < 100)
        return;
    const int W = q->width();
    const int H = q->height();

    // Header.
    const int bw = int(apptTextWidth(headerSaveButton->text(), headerSaveButton->font())) + 28;
    // For a sheet 380 wide and a button 60 wide, the button starts at 284 and the title ends at
    // 272, leaving a gap of 12.
    headerSaveButton->setFixedWidth(bw);
    headerSaveButton->setGeometry(W - 36 - bw, 6, bw, 22);
    titleLabel->setGeometry(12, 7, qMax(80, W - 60 - bw), 20);
    closeButton->setGeometry(W - 32, 5, 24, 24);

    // Footer.
    const int pw = qMax(100, primaryButton->sizeHint().width() + 12);
    // Laid out from the right edge: at a width of 380 and a 120 wide primary button, that button
    // starts at 250 and Cancel spans 174 to 244.
    primaryButton->setGeometry(W - pw - 10, H - 36, pw, 28);
    cancelButton->setGeometry(W - pw - 86, H - 36, 70, 28);
    if (cancelApptButton)
        cancelApptButton->setGeometry(10, H - 36, 96, 28);

    // The header takes 34 pixels and the footer 45, so a sheet 620 high leaves 541 for the scroll
    // area.
    scrollArea->setGeometry(0, 34, W, H - 79);
    // Room for the scroll bar is always set aside, so the fields keep their width when it appears
    // or goes.
    const int avail = W - q->style()->pixelMetric(QStyle::PM_ScrollBarExtent);

    struct Row
    {
        QString caption;
        QWidget *widget;
        int height;
    };
    QList<Row> rows;
    rows.append({QStringLiteral("Schedule:"), resourceCombo, 25});
    rows.append({QStringLiteral("Type:"), typeCombo, 25});
    rows.append({QStringLiteral("Topic:"), topicEdit, 23});
    rows.append({QStringLiteral("Date:"), dateEdit, 25});
    rows.append({QStringLiteral("Time:"), timeRow, timeRowHeight()});
    if (isShown(otherTimeRow)) {
        // The note wraps to as many lines as it needs (a long schedule name and the local time).
        const int noteWidth = qMax(40, avail - 208);
        // The note begins 18 pixels down, next to the time list, hence 18 + noteHeight for the
        // whole row. Its left edge is 78 + 118 = 196 on the form; with 12 pixels of right margin
        // that makes the 208 subtracted above.
        const int noteHeight = qMax(44, customTimeNote->heightForWidth(noteWidth));
        rows.append({QString(), otherTimeRow, customTimeMode ? 18 + noteHeight : 20});
        otherTimeButton->setGeometry(0, 0, otherTimeButton->width(), 18);
        customTimeCombo->setGeometry(0, 20, 110, 24);
        customTimeNote->setGeometry(118, 18, noteWidth, noteHeight);
    }
    if (isShown(videoRow))
        rows.append({QString(), videoRow, isShown(videoNote) ? 54 : 24});
    // The link to add a video meeting takes a place only while the video row itself is not shown.
    if (!isShown(videoRow) && isShown(addVideoButton))
        rows.append({QString(), addVideoButton, 18});
    if (isShown(repeatRow))
        rows.append({QStringLiteral("Repeats:"), repeatRow, isShown(seriesLabel) ? 58 : 25});
    rows.append({QStringLiteral("Name:"), contactNameEdit, 23});
    if (isShown(linkedLabel))
        rows.append({QString(), linkedLabel, 16});
    rows.append({QStringLiteral("Phone:"), contactPhoneEdit, 23});
    rows.append({QStringLiteral("Email:"), contactEmailEdit, 23});
    peopleBox->setVisible(!personRows.isEmpty());
    // Each further person takes 52 pixels, so three need 156; the rows inside the box are placed
    // by layoutPersonRows() below.
    if (!personRows.isEmpty())
        rows.append({QStringLiteral("Also:"), peopleBox, 52 * int(personRows.size())});
    rows.append({QString(), addPersonButton, 18});
    rows.append({QStringLiteral("Notes:"), notesEdit, 54});
    if (isShown(reminderRow))
        rows.append({QString(), reminderRow, 20});
    if (isShown(consentRow) && isShown(reminderRow))
        rows.append({QString(), consentRow, 36});
    if (isShown(noSmsLabel) && isShown(reminderRow))
        rows.append({QString(), noSmsLabel, 16});
    if (isShown(statusRow))
        rows.append({QStringLiteral("Status:"), statusRow, 25});
    if (isShown(errorLabel))
        rows.append({QString(), errorLabel, 34});

    // All captions and marks are hidden first and the loop shows those in use, so a row that
    // dropped out leaves no caption behind.
    for (ApptLabel *label : std::as_const(captionLabels))
        label->hide();
    for (ApptLabel *mark : std::as_const(requiredMarks))
        mark->hide();

    // Rows stack with a gap of 8: Schedule at 12 with height 25 puts Type at 45, Topic at 78 and,
    // Topic being 23 high, Date at 109.
    int y = 12;
    for (const Row &row : std::as_const(rows)) {
        if (!row.caption.isEmpty()) {
            ApptLabel *caption = captionLabel(row.caption);
            caption->setGeometry(0, y + 3, 70, 16);
            caption->show();
            if (ApptLabel *mark = requiredMarks.value(row.caption)) {
                mark->setGeometry(71, y + 3, 8, 16);
                mark->show();
            }
        }
        if (row.widget == linkedLabel) {
            // The label is as wide as its text but capped, so that the unlink button, which has no
            // row of its own, still fits to its right.
            const int w = qMin(int(apptTextWidth(linkedLabel->text(), linkedLabel->font())) + 4, qMax(40, avail - 146));
            linkedLabel->setGeometry(78, y, w, row.height);
            unlinkButton->setGeometry(78 + w + 6, y - 1, unlinkButton->width(), row.height + 2);
        } else if (row.widget == addVideoButton || row.widget == addPersonButton) {
            // Links keep their own width, so the empty space beside them does not react to clicks.
            row.widget->setGeometry(78, y, row.widget->width(), row.height);
        } else {
            row.widget->setGeometry(78, y, avail - 90, row.height);
        }
        y += row.height + 8;
    }
    y += 12;
    // Never shorter than the scroll area, so the form fills it even with few rows.
    form->resize(avail, qMax(scrollArea->height(), y));

    // The parts inside the rows come after the loop because several of them read the row heights
    // it has just set.
    const int inner = avail - 90;
    statusLabel->setGeometry(0, 2, inner, 15);
    slotScroll->setGeometry(0, 0, inner, timeRow->height());
    videoCheck->setGeometry(0, 2, inner, 20);
    // A row of 54 leaves 28 for the note; one of 24 would give -2, which is raised to 0.
    videoNote->setGeometry(0, 26, inner, qMax(0, videoRow->height() - 26));
    consentCheck->setGeometry(0, 1, 20, 18);
    consentLabel->setGeometry(22, 0, qMax(40, avail - 112), consentRow->height());
    reminderCheck->setGeometry(0, 0, inner, 20);
    repeatCombo->setGeometry(0, 0, 138, 24);
    untilLabel->setGeometry(142, 4, 28, 15);
    untilEdit->setGeometry(172, 0, qMax(100, avail - 262), 24);
    if (isShown(seriesLabel))
        seriesLabel->setGeometry(0, repeatRow->height() - 28, inner, 28);

    // Both need finished geometry: the people rows go into their box, and the suggestion list is
    // positioned against the form as it now stands.
    layoutPersonRows();
    positionTypeahead();
    updateNameHighlight();
    // Captions created during this pass stack above older siblings, so the list is brought back to
    // the front last.
    typeaheadList->raise();
}
