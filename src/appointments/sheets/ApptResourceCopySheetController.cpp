/*
 * Prefills a form from the source schedule and asks AppointmentManager to copy that schedule under
 * the edited name and description. The widget keeps its state in Private, whose build makes the
 * form and whose save runs on the save button. The caller must fill source before load, because
 * build takes the first texts from it, and leave its rid in place, because save reads that later.
 * A failed copy leaves the sheet open with the text as typed; completion is called on success and
 * on Cancel.
 */
#include "ApptResourceCopySheetController.h"

#include "AppointmentManager.h"
#include "ApptFormView.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTJson.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

class ApptResourceCopySheetController::Private
{
public:
    explicit Private(ApptResourceCopySheetController *q)
        : q(q)
    {
    }

    ApptResourceCopySheetController *q;
    ApptFormView *form = nullptr;
    QLineEdit *nameEdit = nullptr;
    QLineEdit *descriptionEdit = nullptr;

    void build();
    void save();
};

ApptResourceCopySheetController::ApptResourceCopySheetController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptResourceCopySheetController::~ApptResourceCopySheetController()
{
    // Frees only the private object. The form and its fields are child widgets, which QWidget's
    // destructor deletes afterwards.
    delete d;
}

void ApptResourceCopySheetController::load()
{
    if (d->form)
        return;
    d->build();
}

ApptFormView *ApptResourceCopySheetController::form() const
{
    // Null until load has run.
    return d->form;
}

void ApptResourceCopySheetController::Private::build()
{
    auto *outer = new QVBoxLayout(q);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    form = new ApptFormView(QStringLiteral("Copy Appointment Resource"), 460, q);
    outer->addWidget(form);

    const QVariant name = q->source.value(QStringLiteral("name"));
    // A missing name, or one that is not a string, falls back to the generic one: "Front desk"
    // gives "Front desk Copy", no name gives "Appointment Resource Copy".
    const QString base = KTJson::isString(name) ? name.toString() : QStringLiteral("Appointment Resource");
    nameEdit = ApptFormView::makeLineEdit(base + QStringLiteral(" Copy"), QStringLiteral("New Appointment Resource name"));
    form->addRow(QStringLiteral("Name"), nameEdit);
    descriptionEdit = ApptFormView::makeLineEdit(q->source.value(QStringLiteral("description")), QStringLiteral("Optional"));
    form->addRow(QStringLiteral("Description"), descriptionEdit);

    auto *note = new ApptLabel(QStringLiteral("Copies hours, capacity, and type mappings. Exceptions are not copied."), 11,
                               400, ApptColorRole::SecondaryText, nullptr);
    note->setWordWrap(true);
    form->addWidget(note);

    QObject::connect(form->cancelButton, &QPushButton::clicked, q, [this] {
        if (q->completion)
            q->completion(false);
    });
    QObject::connect(form->saveButton, &QPushButton::clicked, q, [this] { save(); });
}

void ApptResourceCopySheetController::Private::save()
{
    const QString name = nameEdit->text().trimmed();
    if (name.isEmpty()) {
        QApplication::beep();
        return;
    }
    const QString description = descriptionEdit->text();
    // Unlike the name, the description goes out untrimmed, and an empty one is sent as null, not
    // as an empty string.
    const QVariantMap body{{QStringLiteral("name"), name},
                           {QStringLiteral("description"),
                            description.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(description)}};
    // One request at a time; the reply turns the button back on whether the copy succeeded or
    // failed.
    form->saveButton->setEnabled(false);
    const qint64 id = KTJson::int64Value(q->source, QStringLiteral("rid"), 0);
    AppointmentManager::instance()->copyResource(id, body, q, [this](const QVariant &, const ApptError &error) {
        form->saveButton->setEnabled(true);
        if (error.isError) {
            apptShowAlert(q, QStringLiteral("Couldn't copy"), error.message, {QStringLiteral("OK")}, nullptr);
            return;
        }
        if (q->completion)
            q->completion(true);
    });
}
