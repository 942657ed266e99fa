/*
 * Shows calendars as check boxes, in one of two modes fixed by the constructor used. With a
 * schedule id, the boxes are built from a fetched reply; a click sends an add or remove request,
 * and its answer leads to a message and a fresh fetch. With a list of calendar records, the boxes
 * are built once, no request is made, and the ids are read back from the ticked boxes. Both modes
 * share the widgets that build() sets up, so it has to run before anything is put into the list.
 */
#include "ApptAppearsOnView.h"
#include "AppointmentManager.h"
#include "ApptClearLayout.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTJson.h"
#include "KTPlainText.h"

#include <QCheckBox>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// The parent may be null when the label goes straight into a layout of a widget, which then adopts
// it.
ApptLabel *noteLabel(const QString &text, QWidget *parent)
{
    auto *label = new ApptLabel(text, 10.5, 400, ApptColorRole::SecondaryText, parent);
    label->setWordWrap(true);
    return label;
}
} // namespace

QString apptCalendarKindLabel(const QString &kind)
{
    if (kind == QLatin1String("OWNED"))
        return QStringLiteral("Personal");
    if (kind == QLatin1String("SHARED"))
        return QStringLiteral("Shared");
    return {};
}

QCheckBox *apptCalendarCheckBox(const QString &name, const QString &kindLabel)
{
    const QString shown = KTPlainText::menuText(name);
    // Both texts go in with one arg call, so a "%2" inside a calendar's name is not taken for a
    // placeholder.
    return new QCheckBox(kindLabel.isEmpty() ? shown : QStringLiteral("%1   (%2)").arg(shown, kindLabel));
}

class ApptAppearsOnView::Private
{
public:
    ApptAppearsOnView *view = nullptr;
    // Stays 0 in collect-only mode, where neither load() nor toggled() runs.
    long long scheduleId = 0;
    QVBoxLayout *listLayout = nullptr;
    ApptLabel *statusLabel = nullptr;
    // The maps of the last list reply; toggled() finds the calendar's name in them.
    QVariantList calendars;
    // Filled by the collect-only constructor alone, so checkedCalendarIds returns an empty list in
    // live mode.
    QList<QCheckBox *> checkBoxes;

    void build()
    {
        // The boxes get a container and layout of their own: clearing the list on a reload then
        // leaves the status line and the explaining note in place.
        auto *container = new QWidget(view);
        listLayout = new QVBoxLayout(container);
        listLayout->setContentsMargins(0, 0, 0, 0);
        listLayout->setSpacing(3);
        view->sectionLayout->addWidget(container);
        statusLabel = noteLabel(QString(), view);
        statusLabel->hide();
        view->sectionLayout->addWidget(statusLabel);
    }

    // Fetches the list and rebuilds all the boxes from the reply. It runs once at construction and
    // again after each answered tick or untick.
    void load()
    {
        AppointmentManager::instance()->fetchCalendarsForResource(
            scheduleId, view, [this](const QVariant &reply, const ApptError &error) {
                if (error.isSessionEnded())
                    return;
                // Cleared only now that there is a reply, so the old boxes stay visible while the
                // request runs.
                apptClearLayout(listLayout);
                if (error.isError) {
                    listLayout->addWidget(
                        noteLabel(QStringLiteral("Could not load calendars: %1").arg(error.message), nullptr));
                    return;
                }
                calendars.clear();
                // A reply that is not a list, like an empty one, ends in the "No calendars" note;
                // elements that are not maps are dropped.
                if (KTJson::isList(reply)) {
                    for (const QVariant &element : reply.toList())
                        if (KTJson::isMap(element))
                            calendars.append(element.toMap());
                }
                if (calendars.isEmpty()) {
                    listLayout->addWidget(noteLabel(QStringLiteral("No calendars to put it on."), nullptr));
                    return;
                }
                for (const QVariant &c : std::as_const(calendars)) {
                    const QVariantMap calendar = c.toMap();
                    QString label = apptCalendarKindLabel(KTJson::stringValue(calendar, QStringLiteral("kind")));
                    const QVariant active = calendar.value(QStringLiteral("active"));
                    // A missing or null "active" counts as active. An inactive shared calendar
                    // gets the label "Shared · inactive".
                    if (calendar.contains(QStringLiteral("active")) && !KTJson::isNull(active)
                        && !KTJson::toBool(active, false))
                        label = label.isEmpty() ? QStringLiteral("inactive") : label + QStringLiteral(" · inactive");
                    QCheckBox *box = apptCalendarCheckBox(KTJson::stringValue(calendar, QStringLiteral("name")), label);
                    box->setChecked(KTJson::boolValue(calendar, QStringLiteral("member"), false));
                    box->setEnabled(KTJson::boolValue(calendar, QStringLiteral("can_toggle"), false));
                    if (!box->isEnabled())
                        box->setToolTip(box->isChecked() ? QStringLiteral("Only an admin or whoever added it can take it off")
                                                         : QStringLiteral("You can’t add schedules to this calendar"));
                    const long long calendarId = KTJson::int64Value(calendar, QStringLiteral("rid"), 0);
                    // clicked is emitted for the user's clicks but not for setChecked, so neither
                    // the initial tick nor the one put back after an error sends a request.
                    QObject::connect(box, &QCheckBox::clicked, view,
                                     [this, box, calendarId](bool checked) { toggled(box, calendarId, checked); });
                    listLayout->addWidget(box);
                }
            });
    }

    void toggled(QCheckBox *box, long long calendarId, bool checked)
    {
        // The name is copied into the callback now, because a reload may replace the list before
        // the answer arrives.
        QString name;
        for (const QVariant &c : std::as_const(calendars)) {
            const QVariantMap calendar = c.toMap();
            if (KTJson::int64Value(calendar, QStringLiteral("rid"), 0) == calendarId) {
                name = KTJson::stringValue(calendar, QStringLiteral("name"));
                break;
            }
        }
        // Blocks a second click while the request runs. The box is not enabled again here: load()
        // replaces it with a new one in the state the service reports.
        box->setEnabled(false);
        // Two boxes can have requests running at once; the first answer reloads the list and
        // deletes both boxes, so the second must check that its box still exists.
        QPointer<QCheckBox> guard(box);
        auto done = [this, guard, checked, name](const QVariant &, const ApptError &error) {
            if (error.isSessionEnded())
                return;
            if (error.isError) {
                // The click has already flipped the box, so a refused change is flipped back until
                // the reload arrives.
                if (guard)
                    guard->setChecked(!checked);
                statusLabel->setText(error.text(QStringLiteral("You can’t change that on this calendar")));
                statusLabel->setColorRole(ApptColorRole::Red);
            } else {
                statusLabel->setText(QStringLiteral("%1 %2").arg(
                    checked ? QStringLiteral("Now on") : QStringLiteral("Removed from"),
                    name.isEmpty() ? QStringLiteral("the calendar") : name));
                statusLabel->setColorRole(ApptColorRole::SecondaryText);
                if (view->onChanged)
                    view->onChanged();
            }
            statusLabel->setVisible(!statusLabel->text().isEmpty());
            // Reloaded after a failure too, as the service's list may differ from what the boxes
            // show.
            load();
        };
        if (checked)
            AppointmentManager::instance()->addResourceToCalendar(scheduleId, calendarId, view, done);
        else
            AppointmentManager::instance()->removeResourceFromCalendar(scheduleId, calendarId, view, done);
    }
};

ApptAppearsOnView::ApptAppearsOnView(long long scheduleId, QWidget *parent)
    : ApptLiveSectionView(parent)
    , d(new Private)
{
    d->view = this;
    d->scheduleId = scheduleId;
    d->build();
    d->listLayout->addWidget(noteLabel(QStringLiteral("Loading…"), nullptr));
    sectionLayout->addWidget(noteLabel(QStringLiteral("Tick the calendars that should show this schedule. This changes "
                                                      "what people see in their calendar lists, not who may see the "
                                                      "schedule."),
                                       this));
    d->load();
}

ApptAppearsOnView::ApptAppearsOnView(const QList<ApptCalendarInfo> &calendars, long long preselectedCalendarId,
                                     QWidget *parent)
    : ApptLiveSectionView(parent)
    , d(new Private)
{
    d->view = this;
    d->build();
    for (const ApptCalendarInfo &calendar : calendars) {
        // Inactive calendars, those that take no additions and names starting with two underscores
        // get no box, even if one of them is the preselected calendar.
        if (!calendar.active || !calendar.can_add || calendar.name.startsWith(QLatin1String("__")))
            continue;
        QCheckBox *box = apptCalendarCheckBox(calendar.name, apptCalendarKindLabel(calendar.kind));
        // The id travels on the box itself, and checkedCalendarIds reads it back under the same
        // property name.
        box->setProperty("calRid", QVariant::fromValue<qlonglong>(calendar.rid));
        box->setChecked(calendar.rid == preselectedCalendarId);
        d->checkBoxes.append(box);
        d->listLayout->addWidget(box);
    }
    if (d->checkBoxes.isEmpty())
        d->listLayout->addWidget(noteLabel(QStringLiteral("No calendars to put it on."), nullptr));
    sectionLayout->addWidget(noteLabel(QStringLiteral("Nothing ticked: it goes on My Calendar."), this));
}

ApptAppearsOnView::~ApptAppearsOnView()
{
    delete d;
}

QList<long long> ApptAppearsOnView::checkedCalendarIds() const
{
    QList<long long> ids;
    for (QCheckBox *box : d->checkBoxes)
        if (box->isChecked())
            ids.append(box->property("calRid").toLongLong());
    return ids;
}
