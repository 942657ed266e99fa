/*
 * Shows the form for one appointment type and turns its widgets into a single map for the
 * appointment service. The load method builds the form once from the type and boot maps, so both
 * must be set before it is called. Private keeps pointers to the widgets it must read later, and
 * the click and toggle handlers reach it through them. On Save, the save method reads the widgets
 * back, picks update or create by whether the type map is empty, and calls completion(true) once
 * the service reports no error. A failed save leaves the form open with its values.
 */
#include "ApptTypeSheetController.h"

#include "AppointmentManager.h"
#include "ApptBlockView.h"
#include "ApptBootBundle.h"
#include "ApptFormView.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTJson.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {
// The type's colour: a painted swatch that opens the colour dialog. Its name (#rrggbb) is the
// value the form's change tracking reads.
class ApptColorWell : public QPushButton
{
public:
    // The fixed size matters to the painting below, which derives its two rectangles from it. With
    // auto-default off, Enter in a surrounding dialog does not press the swatch and open the
    // colour dialog.
    explicit ApptColorWell(QWidget *parent = nullptr) : QPushButton(parent)
    {
        setFixedSize(60, 24);
        setAutoDefault(false);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("apptColorWell"));
    }

    // Sets the colour and its text form together, so code that reads the property sees the same
    // value that save sends. Assigning the color member directly would leave the property and the
    // painted swatch behind. The text has no alpha part and is lower case, for example #1778ba.
    void setColor(const QColor &c)
    {
        color = c;
        setProperty("apptFormValue", c.name(QColor::HexRgb).toLower());
        update();
    }

    QColor color;

protected:
    // Replaces the button's native look completely, since the base paintEvent is not called.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel border on pixel centres, which keeps it sharp
        // under antialiasing. At 60 by 24 the outer box is 59 by 23, and the colour inside it,
        // inset by 4 on each side, is 51 by 15.
        const QRectF outer(0.5, 0.5, width() - 1, height() - 1);
        p.setPen(apptColor(ApptColorRole::Separator));
        p.setBrush(apptColor(ApptColorRole::Base));
        p.drawRoundedRect(outer, 4, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(outer.adjusted(4, 4, -4, -4), 2, 2);
    }
};

QCheckBox *makeCheck(bool ticked)
{
    auto *box = new QCheckBox;
    box->setChecked(ticked);
    return box;
}

// Hints are full sentences, so they wrap over several lines and are not elided.
ApptLabel *makeHint(const QString &text)
{
    auto *label = new ApptLabel(text, 10.5, 400, ApptColorRole::SecondaryText, nullptr);
    label->elideMode = Qt::ElideNone;
    label->setWordWrap(true);
    return label;
}

// The first integer at the start of the text (blanks and a sign allowed), if any.
std::optional<qint64> leadingInteger(const QString &text)
{
    // Anchored at the start, so trailing text is ignored: "15 min" gives 15 and "1.5" gives 1,
    // while "about 15" gives nothing.
    static const QRegularExpression re(QStringLiteral("^\\s*([-+]?\\d+)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // Digits that do not fit in 64 bits match the pattern but fail the conversion, and then count
    // as no number. Callers supply their own fallback.
    bool ok = false;
    const qint64 v = m.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// The positions here must agree with leadMinutes, which load fills: the combo boxes show these
// texts, and the chosen index is looked up in that list. Adding or moving a text needs the same
// change there.
const QStringList kLeadTexts{QStringLiteral("30 min before"), QStringLiteral("1 hour before"),
                             QStringLiteral("2 hours before"), QStringLiteral("4 hours before"),
                             QStringLiteral("1 day before"), QStringLiteral("2 days before")};
} // namespace

// Holds the widgets load creates and the logic that links them. The widget pointers stay null
// until load has run, so the methods below may be called only after it.
class ApptTypeSheetController::Private
{
public:
    explicit Private(ApptTypeSheetController *sheet) : q(sheet) {}

    ApptTypeSheetController *q;
    ApptFormView *formView = nullptr;
    QLineEdit *nameEdit = nullptr;
    QComboBox *durationCombo = nullptr;
    QLineEdit *maxAdvanceEdit = nullptr;
    ApptColorWell *colorWell = nullptr;
    QCheckBox *recurringCheck = nullptr;
    QList<QCheckBox *> scheduleChecks;
    QCheckBox *reminderCheck = nullptr;
    QComboBox *reminderWhenCombo = nullptr;
    QPlainTextEdit *reminderTemplateEdit = nullptr;
    // The rows and hints that are shown only while the reminder is on. confirmWhenRow is among
    // them but has a further condition of its own.
    QList<QWidget *> reminderWidgets;
    QCheckBox *confirmCheck = nullptr;
    QComboBox *confirmWhenCombo = nullptr;
    QWidget *confirmWhenRow = nullptr;
    QCheckBox *inviteCheck = nullptr;
    // Becomes true once the user clicks the invitation box. From then on, ticking the video box
    // leaves that choice alone.
    bool inviteTouched = false;
    QCheckBox *videoCheck = nullptr;
    QLineEdit *bufferBeforeEdit = nullptr;
    QLineEdit *bufferAfterEdit = nullptr;
    QLineEdit *minNoticeEdit = nullptr;
    // Minutes for the entries of kLeadTexts, in the same order.
    QList<int> leadMinutes;

    QVariant typeValue(const QString &key) const { return q->type.value(key); }
    QVariantList resources() const { return KTJson::listValue(q->boot, QStringLiteral("resources")); }

    // Gives the combo index for a stored lead time: 120 is found at index 2. A value not in the
    // list, such as 90 or 0, falls back to index 4, which is "1 day before".
    int leadIndex(qint64 minutes) const
    {
        const int i = int(leadMinutes.indexOf(int(minutes)));
        return i >= 0 ? i : 4;
    }

    // The inverse of leadIndex, used when saving: index 2 gives 120. A combo with no selection
    // reports -1, which is turned into the first entry, 30 minutes.
    int leadAt(QComboBox *combo) const
    {
        const int i = combo->currentIndex();
        return leadMinutes.value(i >= 0 && i < leadMinutes.size() ? i : 0);
    }

    // Changes what is shown and nothing else. Hidden rows keep their values, and save sends them
    // even while the reminder is off.
    void updateReminderVisibility()
    {
        const bool on = reminderCheck->isChecked();
        for (QWidget *w : reminderWidgets)
            w->setVisible(on);
        // Must follow the loop, which has just shown this row along with the others. It stays
        // visible only when both the reminder and the confirmation question are on.
        confirmWhenRow->setVisible(on && confirmCheck->isChecked());
        formView->relayout();
    }

    // Ticking video also ticks the invitation, as long as the user has not clicked that box.
    // Unticking video does not undo this. setChecked does not emit clicked, so this automatic tick
    // leaves inviteTouched false.
    void videoClicked(bool ticked)
    {
        if (ticked && !inviteTouched)
            inviteCheck->setChecked(true);
    }

    // Opens the dialog without blocking, so the method returns before a colour is picked. The
    // dialog deletes itself on closing, and cancelling emits no colorSelected, which leaves the
    // swatch as it was.
    void chooseColor()
    {
        auto *dialog = new QColorDialog(colorWell->color, colorWell->window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        // The dialog belongs to the window, not to the swatch, and may outlive it. The guarded
        // pointer turns a late answer into a no-op.
        QPointer<ApptColorWell> well(colorWell);
        QObject::connect(dialog, &QColorDialog::colorSelected, q, [well](const QColor &c) {
            if (well)
                well->setColor(c);
        });
        dialog->open();
    }

    void save();
};

ApptTypeSheetController::ApptTypeSheetController(QWidget *parent) : QWidget(parent), d(new Private(this)) {}

// The widgets are not owned by d. They are children of this widget and go later, in the base
// destructor.
ApptTypeSheetController::~ApptTypeSheetController()
{
    delete d;
}

// Null until load has run.
ApptFormView *ApptTypeSheetController::formView() const
{
    return d->formView;
}

void ApptTypeSheetController::load()
{
    if (d->formView)
        return;
    // An empty type map means a new type. The same test in save chooses between create and update,
    // so the map should not change between empty and filled while the form is open.
    const bool existing = !type.isEmpty();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *form = new ApptFormView(existing ? QStringLiteral("Appointment Type") : QStringLiteral("New Appointment Type"),
                                  500, this);
    d->formView = form;
    layout->addWidget(form);

    d->nameEdit = ApptFormView::makeLineEdit(d->typeValue(QStringLiteral("name")), QStringLiteral("Type name"));
    d->nameEdit->setObjectName(QStringLiteral("apptTypeName"));
    form->addRow(QStringLiteral("Name"), d->nameEdit);

    QStringList durations;
    for (int m = 5; m <= 240; m += 5)
        durations << QStringLiteral("%1 min").arg(m);
    const qint64 duration = existing ? KTJson::toInt64(d->typeValue(QStringLiteral("duration_minutes")), 0) : 30;
    // The list holds 5 to 240 in steps of 5, so the index is the duration divided by 5, less 1: 45
    // gives 8, which save turns back into 8 * 5 + 5 = 45. A stored value off that grid, or a
    // missing one, selects index 5, which is 30 minutes.
    const int durationIndex = duration >= 5 && duration <= 240 && duration % 5 == 0 ? int(duration / 5 - 1) : 5;
    d->durationCombo = ApptFormView::makeComboBox(durations, durationIndex);
    d->durationCombo->setObjectName(QStringLiteral("apptTypeDuration"));
    form->addRow(QStringLiteral("Duration"), d->durationCombo);

    d->maxAdvanceEdit = ApptFormView::makeLineEdit(
        existing ? QVariant(ApptFormView::variantText(d->typeValue(QStringLiteral("max_advance_days"))))
                 : QVariant(QStringLiteral("90")),
        QStringLiteral("90"));
    d->maxAdvanceEdit->setObjectName(QStringLiteral("apptTypeMaxAdvance"));
    form->addRow(QStringLiteral("Max advance (days)"), d->maxAdvanceEdit);

    // The swatch has a fixed size, so it sits in a holder with a stretch after it, which keeps it
    // at the left of the row.
    auto *wellHolder = new QWidget;
    auto *wellLayout = new QHBoxLayout(wellHolder);
    wellLayout->setContentsMargins(0, 0, 0, 0);
    d->colorWell = new ApptColorWell;
    wellLayout->addWidget(d->colorWell);
    wellLayout->addStretch();
    QColor color = ApptBlockView::colorFromHex(ApptFormView::variantText(d->typeValue(QStringLiteral("color"))));
    // Covers a new type, which has no colour yet, as well as stored text that does not give a
    // valid one.
    if (!color.isValid())
        color = QColor::fromRgbF(0.09f, 0.47f, 0.73f, 1.0f);
    d->colorWell->setColor(color);
    connect(d->colorWell, &QPushButton::clicked, this, [this] { d->chooseColor(); });
    form->addRow(QStringLiteral("Color"), wellHolder);

    d->recurringCheck = makeCheck(KTJson::toBool(d->typeValue(QStringLiteral("allow_recurring")), false));
    form->addRow(QStringLiteral("Can repeat"), d->recurringCheck);

    form->addSectionHeader(QStringLiteral("Bookable on"));
    auto *schedules = new QWidget;
    auto *schedulesLayout = new QVBoxLayout(schedules);
    schedulesLayout->setContentsMargins(0, 0, 0, 0);
    schedulesLayout->setSpacing(4);
    // Ids are converted to integers first, so the comparison below does not depend on how the map
    // stores them.
    QList<qint64> ticked;
    for (const QVariant &id : KTJson::listValue(type, QStringLiteral("resource_ids")))
        ticked << KTJson::toInt64(id, 0);
    for (const QVariant &item : d->resources()) {
        if (!KTJson::isMap(item))
            continue;
        const QVariantMap r = item.toMap();
        const QString name = KTJson::stringValue(r, QStringLiteral("name"));
        // Inactive schedules and those whose name starts with two underscores get no box. As save
        // collects ids from the boxes, it sends no id for a schedule skipped here.
        if (!KTJson::boolValue(r, QStringLiteral("active"), false) || name.startsWith(QLatin1String("__")))
            continue;
        auto *box = new QCheckBox(name.isEmpty() ? QStringLiteral("?") : name);
        const qint64 rid = KTJson::int64Value(r, QStringLiteral("rid"), 0);
        // The id travels on the box itself, and save reads it back from this property.
        box->setProperty("rid", rid);
        box->setChecked(ticked.contains(rid));
        schedulesLayout->addWidget(box);
        d->scheduleChecks << box;
    }
    form->addWidget(schedules);

    form->addSectionHeader(QStringLiteral("Reminder"));
    d->reminderCheck = makeCheck(KTJson::toBool(d->typeValue(QStringLiteral("reminder_enabled")), false));
    d->reminderCheck->setObjectName(QStringLiteral("apptTypeReminder"));
    form->addRow(QStringLiteral("Send reminder"), d->reminderCheck);
    form->addWidget(makeHint(QStringLiteral("Remind everyone before appointments of this type. New appointments start "
                                            "with the reminder on (each can be switched off).")));

    // Must be filled before the leadIndex calls below. With an empty list, leadIndex would find
    // nothing and select "1 day before" for both combos.
    d->leadMinutes = {30, 60, 120, 240, 1440, 2880};
    const qint64 reminderLead =
        existing ? KTJson::toInt64(d->typeValue(QStringLiteral("reminder_lead_minutes")), 0) : 1440;
    d->reminderWhenCombo = ApptFormView::makeComboBox(kLeadTexts, d->leadIndex(reminderLead));
    d->reminderWhenCombo->setObjectName(QStringLiteral("apptTypeReminderWhen"));
    QWidget *whenRow = form->addRow(QStringLiteral("When"), d->reminderWhenCombo);

    d->reminderTemplateEdit = ApptFormView::makePlainTextEdit(d->typeValue(QStringLiteral("reminder_template")), 60);
    d->reminderTemplateEdit->setObjectName(QStringLiteral("apptTypeReminderTemplate"));
    QWidget *messageRow = form->addRow(QStringLiteral("Message"), d->reminderTemplateEdit);
    ApptLabel *placeholders = makeHint(QStringLiteral(
        "Placeholders filled per appointment: {contact_name} {type} {resource} {date} {time} {company} {title} "
        "{organizer} {link} {join_link}. The response link is added automatically when {link} is absent."));
    form->addWidget(placeholders);

    d->confirmCheck = makeCheck(KTJson::toBool(d->typeValue(QStringLiteral("confirm_ask")), false));
    d->confirmCheck->setObjectName(QStringLiteral("apptTypeConfirm"));
    QWidget *confirmRow = form->addRow(QStringLiteral("Ask to confirm"), d->confirmCheck);
    ApptLabel *confirmNote = makeHint(QStringLiteral("Text (or email) everyone a “can you still make it?” with Confirm / "
                                                     "Can’t make it links. Answers show on the appointment."));
    form->addWidget(confirmNote);

    // A new type, or a stored lead of zero or less, starts at 1440 minutes, one day.
    qint64 confirmLead = 1440;
    if (existing) {
        confirmLead = KTJson::toInt64(d->typeValue(QStringLiteral("confirm_lead_minutes")), 0);
        if (confirmLead <= 0)
            confirmLead = 1440;
    }
    d->confirmWhenCombo = ApptFormView::makeComboBox(kLeadTexts, d->leadIndex(confirmLead));
    d->confirmWhenCombo->setObjectName(QStringLiteral("apptTypeConfirmWhen"));
    d->confirmWhenRow = form->addRow(QStringLiteral("Ask when"), d->confirmWhenCombo);
    // Filled once the rows exist and before the toggles are connected, because
    // updateReminderVisibility walks this list and uses confirmWhenRow.
    d->reminderWidgets = {whenRow, messageRow, placeholders, confirmRow, confirmNote, d->confirmWhenRow};
    connect(d->reminderCheck, &QCheckBox::toggled, this, [this] { d->updateReminderVisibility(); });
    connect(d->confirmCheck, &QCheckBox::toggled, this, [this] { d->updateReminderVisibility(); });

    form->addSectionHeader(QStringLiteral("Invitations"));
    d->inviteCheck = makeCheck(KTJson::toBool(d->typeValue(QStringLiteral("invite_on_book")), false));
    d->inviteCheck->setObjectName(QStringLiteral("apptTypeInvite"));
    // Uses clicked, not toggled, so that a user's click counts but the setChecked call in
    // videoClicked does not.
    connect(d->inviteCheck, &QCheckBox::clicked, this, [this] { d->inviteTouched = true; });
    form->addRow(QStringLiteral("Email invitation when booked"), d->inviteCheck);
    form->addWidget(makeHint(QStringLiteral("Everyone with an email gets a calendar invitation (with Accept / Decline "
                                            "links) as soon as the appointment is booked, and an update or "
                                            "cancellation later.")));

    form->addSectionHeader(QStringLiteral("Video"));
    d->videoCheck = makeCheck(KTJson::toBool(d->typeValue(QStringLiteral("video_enabled")), false));
    d->videoCheck->setObjectName(QStringLiteral("apptTypeVideo"));
    connect(d->videoCheck, &QCheckBox::clicked, this, [this](bool on) { d->videoClicked(on); });
    form->addRow(QStringLiteral("Video meeting"), d->videoCheck);
    form->addWidget(makeHint(QStringLiteral("Appointments of this type get a Keltrano Meet room by default (each can be "
                                            "switched off). Invited people receive the link; people without an email "
                                            "get the code.")));

    // The boxes got their initial ticks before toggled was connected, so the matching visibility
    // has to be applied once by hand.
    d->updateReminderVisibility();

    form->addSectionHeader(QStringLiteral("Advanced"));
    // Builds one minutes field: the stored value as text for an existing type, "0" for a new one.
    // It captures locals by reference, so it must not be kept beyond load.
    const auto numberEdit = [&](const char *key, const char *name) {
        QLineEdit *edit = ApptFormView::makeLineEdit(
            existing ? QVariant(ApptFormView::variantText(d->typeValue(QString::fromLatin1(key))))
                     : QVariant(QStringLiteral("0")),
            QStringLiteral("0"));
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    d->bufferBeforeEdit = numberEdit("buffer_before_min", "apptTypeBufferBefore");
    form->addRow(QStringLiteral("Buffer before (min)"), d->bufferBeforeEdit);
    d->bufferAfterEdit = numberEdit("buffer_after_min", "apptTypeBufferAfter");
    form->addRow(QStringLiteral("Buffer after (min)"), d->bufferAfterEdit);
    d->minNoticeEdit = numberEdit("min_notice_minutes", "apptTypeMinNotice");
    form->addRow(QStringLiteral("Min notice (min)"), d->minNoticeEdit);

    // Completion is optional and is looked up at click time, so the opener may set it after load.
    connect(form->cancelButton, &QPushButton::clicked, this, [this] {
        if (completion)
            completion(false);
    });
    connect(form->saveButton, &QPushButton::clicked, this, [this] { d->save(); });
}

// Reads the form, sends it and waits for the answer in done. A blank name stops it before anything
// is sent, with a beep and the form left open.
void ApptTypeSheetController::Private::save()
{
    const QString name = nameEdit->text().trimmed();
    if (name.isEmpty()) {
        QApplication::beep();
        return;
    }
    QVariantList resourceIds;
    for (QCheckBox *box : scheduleChecks)
        if (box->isChecked())
            resourceIds << box->property("rid").toLongLong();

    const QString text = reminderTemplateEdit->toPlainText().trimmed();
    // An empty message, or one equal to the default in the cached boot data, is sent as null, so
    // the type gets no text of its own. Without cached data the comparison is skipped and the
    // typed text is sent.
    bool asDefault = text.isEmpty();
    if (!asDefault) {
        const QSharedPointer<ApptBootBundle> cached = AppointmentManager::instance()->cachedBoot();
        if (cached && cached->auth && text == cached->auth->reminder_default_template)
            asDefault = true;
    }
    // Empty, non-numeric or overflowing text counts as 0.
    const auto number = [](QLineEdit *edit) { return leadingInteger(edit->text()).value_or(0); };
    // The booking window is at least one day: "90 days" gives 90, while "0", a negative number or
    // empty text gives 1.
    const qint64 maxAdvance = std::max<qint64>(1, leadingInteger(maxAdvanceEdit->text()).value_or(1));

    // Create and update send the same full set of fields, not just the changed ones. The two
    // leadAt calls turn combo positions back into minutes.
    const QVariantMap body{
        {QStringLiteral("name"), name},
        {QStringLiteral("duration_minutes"), durationCombo->currentIndex() * 5 + 5},
        {QStringLiteral("buffer_before_min"), number(bufferBeforeEdit)},
        {QStringLiteral("buffer_after_min"), number(bufferAfterEdit)},
        {QStringLiteral("min_notice_minutes"), number(minNoticeEdit)},
        {QStringLiteral("max_advance_days"), maxAdvance},
        {QStringLiteral("color"), colorWell->color.name(QColor::HexRgb).toLower()},
        {QStringLiteral("reminder_enabled"), reminderCheck->isChecked()},
        {QStringLiteral("resource_ids"), resourceIds},
        {QStringLiteral("reminder_lead_minutes"), leadAt(reminderWhenCombo)},
        {QStringLiteral("reminder_template"), asDefault ? QVariant::fromValue(nullptr) : QVariant(text)},
        {QStringLiteral("allow_recurring"), recurringCheck->isChecked()},
        {QStringLiteral("confirm_ask"), confirmCheck->isChecked()},
        {QStringLiteral("confirm_lead_minutes"), leadAt(confirmWhenCombo)},
        {QStringLiteral("invite_on_book"), inviteCheck->isChecked()},
        {QStringLiteral("video_enabled"), videoCheck->isChecked()},
    };
    // Stops a second click from sending the form again while the request is running. The handler
    // below enables the button again on success and on failure.
    formView->saveButton->setEnabled(false);
    const auto done = [this](const QVariant &, const ApptError &error) {
        formView->saveButton->setEnabled(true);
        if (error.isError) {
            // When the session has ended, no alert is shown from here and completion is not
            // called.
            if (error.isSessionEnded())
                return;
            // The form keeps the user's values; the service's text is shown as plain text.
            apptShowAlert(q, QStringLiteral("Couldn't save"), error.message, {QStringLiteral("OK")}, nullptr);
            return;
        }
        if (q->completion)
            q->completion(true);
    };
    // An update is addressed by the type's own rid, which is not part of the body.
    if (!q->type.isEmpty())
        AppointmentManager::instance()->updateApptType(KTJson::int64Value(q->type, QStringLiteral("rid"), 0), body, q,
                                                       done);
    else
        AppointmentManager::instance()->createApptType(body, q, done);
}
