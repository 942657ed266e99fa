/*
 * Shows a one-field form and turns the typed name into a new schedule through AppointmentManager.
 * load builds the form and wires its buttons; Create runs create, which checks the name, sends the
 * request and reports true through completion only on success. The name field and the error label
 * are not members: create finds them again by object name, so the names set in load and looked up
 * in create must stay the same.
 */
#include "ApptNewScheduleController.h"
#include "AppointmentManager.h"
#include "ApptFormView.h"
#include "ApptKit.h"
#include "ApptLabel.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ApptNewScheduleController::ApptNewScheduleController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptNewScheduleController::load()
{
    // A second call would put another form into this widget, so the first one is kept.
    if (form)
        return;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    form = new ApptFormView(QStringLiteral("New schedule"), 460, this);
    layout->addWidget(form);

    QLineEdit *name = ApptFormView::makeLineEdit(QVariant(), QStringLiteral("e.g. Consultations"));
    name->setObjectName(QStringLiteral("apptNewScheduleName"));
    form->addRow(QStringLiteral("Name"), name);

    auto *note = new ApptLabel(QStringLiteral("It’s yours and starts as Only me, on My Calendar. You can share it and "
                                              "put it on other calendars afterwards."),
                               10.5, 400, ApptColorRole::SecondaryText, nullptr);
    note->setWordWrap(true);
    form->addWidget(note);

    auto *error = new ApptLabel(QString(), 10.5, 400, ApptColorRole::Red, nullptr);
    error->setObjectName(QStringLiteral("apptNewScheduleError"));
    error->setWordWrap(true);
    error->hide();
    form->addWidget(error);

    form->saveButton->setText(QStringLiteral("Create"));
    connect(form->saveButton, &QPushButton::clicked, this, &ApptNewScheduleController::create);
    connect(form->cancelButton, &QPushButton::clicked, this, [this] {
        if (completion)
            completion(false);
    });
}

void ApptNewScheduleController::create()
{
    auto *nameEdit = findChild<QLineEdit *>(QStringLiteral("apptNewScheduleName"));
    auto *error = findChild<ApptLabel *>(QStringLiteral("apptNewScheduleError"));
    // Before load the lookups find nothing, and the test ends before it touches the null form. A
    // disabled button means a request is still running.
    if (!nameEdit || !error || !form->saveButton->isEnabled())
        return;
    const QString name = nameEdit->text().trimmed();
    if (name.isEmpty()) {
        error->setText(QStringLiteral("Name required"));
        error->show();
        form->relayout();
        return;
    }
    form->saveButton->setEnabled(false);
    AppointmentManager::instance()->createResource(
        QVariantMap{{QStringLiteral("name"), name}}, this, [this, error](const QVariant &, const ApptError &failure) {
            // Re-enabled before the outcome is looked at, so that each exit below leaves the form
            // usable for another try.
            form->saveButton->setEnabled(true);
            // An ended session shows no message here and does not call completion.
            if (failure.isSessionEnded())
                return;
            if (failure.isError) {
                error->setText(failure.text(QStringLiteral("Couldn't create it")));
                error->show();
                form->relayout();
                return;
            }
            if (completion)
                completion(true);
        });
}
