/*
 * Builds a small form and turns it into a create or an update request to AppointmentManager. An
 * empty `calendar` map selects creating, and save() asks again rather than remembering, so the
 * public inputs must be set before load() and left unchanged afterwards. Save checks the name,
 * sends the request and, in the reply, either shows the error and lets the user try again or ends
 * through finish(). Cancel goes straight to completion(false).
 */
#include "ApptCalendarSheetController.h"

#include "AppointmentManager.h"
#include "ApptFormView.h"
#include "ApptLabel.h"
#include "KTJson.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

class ApptCalendarSheetController::Private
{
public:
    explicit Private(ApptCalendarSheetController *q)
        : q(q)
    {
    }

    ApptCalendarSheetController *q;
    ApptFormView *form = nullptr;
    QLineEdit *nameEdit = nullptr;
    QLineEdit *descriptionEdit = nullptr;
    // At most one of the two check boxes exists: everyoneCheck for a new shared calendar,
    // activeCheck when editing a shared one. Test for null before use.
    QCheckBox *everyoneCheck = nullptr;
    QCheckBox *activeCheck = nullptr;
    ApptLabel *errorLabel = nullptr;

    bool editing() const { return !q->calendar.isEmpty(); }
    // For an existing calendar its own `kind` decides and q->shared is ignored. A missing or
    // non-string kind counts as shared; a string counts as shared when it is exactly "SHARED".
    bool isShared() const
    {
        if (!editing())
            return q->shared;
        const QVariant kind = q->calendar.value(QStringLiteral("kind"));
        return !KTJson::isString(kind) || kind.toString() == QLatin1String("SHARED");
    }

    void build();
    void save();
    void showError(const ApptError &error);
    void finish(qint64 id);
};

namespace {
ApptLabel *hintLabel(const QString &text)
{
    auto *label = new ApptLabel(text, 10.5, 400, ApptColorRole::SecondaryText, nullptr);
    label->setWordWrap(true);
    return label;
}
} // namespace

ApptCalendarSheetController::ApptCalendarSheetController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptCalendarSheetController::~ApptCalendarSheetController()
{
    delete d;
}

void ApptCalendarSheetController::load()
{
    // The form pointer doubles as the "already built" flag.
    if (d->form)
        return;
    d->build();
}

ApptFormView *ApptCalendarSheetController::form() const
{
    return d->form;
}

void ApptCalendarSheetController::Private::build()
{
    const bool edit = editing();
    const bool shared = isShared();
    auto *outer = new QVBoxLayout(q);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    form = new ApptFormView(edit     ? QStringLiteral("Edit calendar")
                            : shared ? QStringLiteral("New shared calendar")
                                     : QStringLiteral("New calendar"),
                            460, q);
    outer->addWidget(form);

    nameEdit = ApptFormView::makeLineEdit(edit ? q->calendar.value(QStringLiteral("name")) : QVariant(),
                                          shared ? QStringLiteral("e.g. Front office") : QStringLiteral("e.g. My team"));
    form->addRow(QStringLiteral("Name"), nameEdit);
    // No mode check is needed here: for a new calendar the map is empty and value() yields an
    // invalid QVariant.
    descriptionEdit = ApptFormView::makeLineEdit(q->calendar.value(QStringLiteral("description")), QStringLiteral("Optional"));
    form->addRow(QStringLiteral("Description"), descriptionEdit);

    if (edit && shared) {
        activeCheck = new QCheckBox;
        activeCheck->setChecked(KTJson::boolValue(q->calendar, QStringLiteral("active"), false));
        form->addRow(QStringLiteral("Active"), activeCheck);
        form->addWidget(hintLabel(QStringLiteral("An inactive calendar drops out of everyone’s list. Its schedules are not affected.")));
    } else if (!edit && shared) {
        everyoneCheck = new QCheckBox;
        form->addRow(QStringLiteral("Everyone in the account"), everyoneCheck);
        form->addWidget(hintLabel(QStringLiteral("On: everyone has this calendar in their list, new people included. "
                                                 "Off: only the people under Viewers.")));
    } else if (!edit) {
        form->addWidget(hintLabel(QStringLiteral("Only you see this calendar. Next, add the schedules you want on it.")));
    }

    errorLabel = new ApptLabel(QString(), 10.5, 400, ApptColorRole::Red, nullptr);
    errorLabel->setWordWrap(true);
    errorLabel->hide();
    form->addWidget(errorLabel);

    if (!edit)
        form->saveButton->setText(QStringLiteral("Create"));
    QObject::connect(form->cancelButton, &QPushButton::clicked, q, [this] {
        if (q->completion)
            q->completion(false);
    });
    QObject::connect(form->saveButton, &QPushButton::clicked, q, [this] { save(); });
}

void ApptCalendarSheetController::Private::showError(const ApptError &error)
{
    errorLabel->setText(error.text(QStringLiteral("Couldn't save")));
    errorLabel->show();
    form->relayout();
}

// Ends a successful save. Once onSaved returns, this object may be gone along with the sheet, so
// the second step goes through the local guard and not through q.
void ApptCalendarSheetController::Private::finish(qint64 id)
{
    // The presenter may take the sheet away in either callback.
    QPointer<ApptCalendarSheetController> self(q);
    if (q->onSaved)
        q->onSaved(id);
    if (self && self->completion)
        self->completion(true);
}

void ApptCalendarSheetController::Private::save()
{
    // Trimming comes before the test, so a name of blanks is refused and no request is sent.
    const QString name = nameEdit->text().trimmed();
    if (name.isEmpty()) {
        errorLabel->setText(QStringLiteral("Name required"));
        errorLabel->show();
        form->relayout();
        return;
    }
    const QString description = descriptionEdit->text().trimmed();
    // A blank description is sent as an explicit null, not left out, so that clearing the field is
    // part of the update.
    QVariantMap body{{QStringLiteral("name"), name},
                     {QStringLiteral("description"), description.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(description)}};
    errorLabel->hide();
    form->relayout();
    // Stays disabled until the reply, so a second click cannot send a second request. Each path
    // that ends the request must enable it again.
    form->saveButton->setEnabled(false);
    AppointmentManager *manager = AppointmentManager::instance();

    if (editing()) {
        const qint64 id = KTJson::int64Value(q->calendar, QStringLiteral("rid"), 0);
        // Without the check box the key is left out, so editing a non-shared calendar says nothing
        // about its active state.
        if (activeCheck)
            body.insert(QStringLiteral("active"), activeCheck->isChecked() ? 1 : 0);
        manager->updateCalendar(id, body, q, [this, id](const QVariant &, const ApptError &error) {
            form->saveButton->setEnabled(true);
            if (error.isError) {
                showError(error);
                return;
            }
            finish(id);
        });
        return;
    }

    if (isShared())
        body.insert(QStringLiteral("shared"), true);
    // Read before the request goes out; a click on the box while waiting does not change what
    // follows.
    const bool everyone = everyoneCheck && everyoneCheck->isChecked();
    manager->createCalendar(body, q, [this, everyone](const QVariant &value, const ApptError &error) {
        if (error.isError) {
            form->saveButton->setEnabled(true);
            showError(error);
            return;
        }
        // A reply that is not a map gives id 0, which skips the viewers step and is passed to
        // onSaved as it is.
        const qint64 id = KTJson::isMap(value) ? KTJson::int64Value(value.toMap(), QStringLiteral("rid"), 0) : 0;
        // The calendar already exists here, so a failure of this second request is logged and the
        // sheet still ends as saved. Staying open with an error would make the next Save create
        // another calendar, because `calendar` is still empty.
        if (id > 0 && everyone) {
            AppointmentManager::instance()->updateCalendar(
                id, {{QStringLiteral("viewers_all"), 1}}, q, [this, id](const QVariant &, const ApptError &error) {
                    if (error.isError)
                        qInfo().noquote() << QStringLiteral("[ApptCalendarSheet] viewers_all failed: ") + error.message;
                    form->saveButton->setEnabled(true);
                    finish(id);
                });
            return;
        }
        form->saveButton->setEnabled(true);
        finish(id);
    });
}
