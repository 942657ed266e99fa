/*
 * Builds and saves the form for one appointment schedule, as a short owner version or a fuller
 * admin version chosen by ownerMode. load() creates the form once from the controller's resource
 * and bootMap, and the fetches then fill the combos, the hours grid and the booking windows in
 * whatever order their answers arrive. Saving validates first, sends the plain fields, and then
 * sends the hours as a second request when they are to be written, so completion(true) follows
 * only the last success. Flags such as hoursLoaded, phoneSchedulesLoaded and createdId carry the
 * state between these steps, so that hours or a phone schedule that never arrived are not saved as
 * empty.
 */
#include "ApptResourceSheetController.h"
#include "ApptResourceSheetController_p.h"

#include "AppointmentManager.h"
#include "ApptAppearsOnView.h"
#include "ApptCalendarInfo.h"
#include "ApptClearLayout.h"
#include "ApptFormView.h"
#include "ApptHoursGrid.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "ApptSharingView.h"
#include "KTAppearance.h"
#include "KTJson.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Shown for owner id 0, both when the form is built and when loadAccountUsers refills the combo.
const QString kNobody = QStringLiteral("Nobody (room, bay, shared)");
// These texts are both the combo's rows and the values saveAdmin sends as ai_access, so rewording
// one changes what is stored.
const QStringList kAiAccess{QStringLiteral("BOOK"), QStringLiteral("READ"), QStringLiteral("NONE")};
} // namespace

// A value of another type, such as a number or null, reads as an empty string, so callers need
// only one isEmpty() test for missing and unusable values.
QString apptResourceSheetMapString(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    return KTJson::isString(value) ? value.toString() : QString();
}

// The shade is picked at the moment of the call, so whatever was coloured with it has to be
// rendered again after an appearance change.
QColor apptResourceSheetWarningOrange()
{
    return apptIsDarkAppearance() ? QColor(0xff, 0x9f, 0x0a) : QColor(0xff, 0x95, 0x00);
}

// Sets up only an empty, marginless layout. The form waits for load(), because buildForm reads
// ownerMode, resource and bootMap, which must be in place by then.
ApptResourceSheetController::ApptResourceSheetController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

ApptResourceSheetController::~ApptResourceSheetController()
{
    if (d->bookingDialog)
        d->bookingDialog->close();
    delete d->bookingDialog.data(); // close only schedules the deletion; the sheet it holds goes now
    delete d;
}

void ApptResourceSheetController::load()
{
    // A second call does nothing, so edits in a form that is already built survive, and a resource
    // changed later is not picked up here.
    if (!d->form)
        d->buildForm();
}

void ApptResourceSheetController::clearLayout(QLayout *layout)
{
    apptClearLayout(layout);
}

// ---- shared operations ----

qint64 ApptResourceSheetController::Private::resourceId() const
{
    // Gives 0 when the resource carries no usable rid.
    return KTJson::int64Value(q->resource, QStringLiteral("rid"), 0);
}

// The boot map handed to the sheet decides whenever it holds is_admin, even when that is false;
// the manager's cached boot is asked only if the key is absent. With is_admin false in the map and
// true in the cache, the answer is false.
bool ApptResourceSheetController::Private::isAdmin() const
{
    const QVariantMap auth = KTJson::mapValue(q->bootMap, QStringLiteral("auth"));
    if (auth.contains(QStringLiteral("is_admin")))
        return KTJson::boolValue(auth, QStringLiteral("is_admin"), false);
    const auto boot = AppointmentManager::instance()->cachedBoot();
    // Either pointer may be null before a boot has been cached, and that counts as not being an
    // admin.
    return boot && boot->auth && boot->auth->is_admin;
}

// An empty title falls back to "Couldn't save" in the alert only; the log line keeps the title as
// given.
void ApptResourceSheetController::Private::showError(const ApptError &error, const QString &title)
{
    qInfo().noquote() << QStringLiteral("[ApptResourceSheet] ") + title + QStringLiteral(": ") + error.message;
    apptShowAlert(q, title.isEmpty() ? QStringLiteral("Couldn't save") : title, error.message, {}, nullptr);
}

void ApptResourceSheetController::Private::showMessage(const QString &text)
{
    apptShowAlert(q, text, QString(), {}, nullptr);
}

void ApptResourceSheetController::Private::relayout()
{
    if (form)
        form->relayout();
}

// The one place that shows or clears an error line: empty text hides the label, so passing
// QString() clears an earlier message. A null label is ignored.
void ApptResourceSheetController::Private::setErrorLine(ApptLabel *label, const QString &text)
{
    if (!label)
        return;
    label->setText(text);
    label->setVisible(!text.isEmpty());
    // Showing, hiding or rewrapping the text changes the height the form needs.
    relayout();
}

// Made without a parent; the layout or form it is added to has to take it over.
ApptLabel *ApptResourceSheetController::Private::hintLabel(const QString &text)
{
    auto *label = new ApptLabel(text, 10.5, 400, ApptColorRole::SecondaryText, nullptr);
    label->setWordWrap(true);
    return label;
}

// Starts hidden so that it takes no room until setErrorLine gives it text.
ApptLabel *ApptResourceSheetController::Private::makeErrorLabel()
{
    auto *label = new ApptLabel(QString(), 10.5, 400, ApptColorRole::Red, nullptr);
    label->setWordWrap(true);
    label->hide();
    return label;
}

QPushButton *ApptResourceSheetController::Private::makeButton(const QString &text, std::function<void()> action)
{
    QPushButton *button = apptSmallButton(text, nullptr);
    // Inside a dialog, an auto-default button could be triggered by Enter pressed in a line edit,
    // running its action by surprise.
    button->setAutoDefault(false);
    // An empty function would throw when called, so a button without an action is simply left
    // unconnected.
    if (action)
        QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QWidget *ApptResourceSheetController::Private::buttonRow(const QList<QWidget *> &widgets, int spacing)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *w : widgets)
        layout->addWidget(w);
    // The stretch takes up the spare width, which keeps the widgets together at the left.
    layout->addStretch(1);
    return row;
}

QWidget *ApptResourceSheetController::Private::labelledRow(const QString &text, QWidget *field)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *caption = new ApptLabel(text, 11.5, 400, ApptColorRole::SecondaryText, row);
    caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // The same fixed width in each such row lines up the fields beside the captions.
    caption->setFixedWidth(110);
    caption->setContentsMargins(0, 3, 0, 0);
    layout->addWidget(caption, 0, Qt::AlignTop);
    layout->addWidget(field, 1);
    return row;
}

// The layout has no parent yet, so the caller must install it on a widget or add it to another
// layout.
QVBoxLayout *ApptResourceSheetController::Private::vbox(int spacing)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Returns 0 for a null combo, for no selection and for the entries stored with id 0 ("Account
// default", "Nobody"). Callers can therefore treat anything above 0 as a real choice.
qint64 ApptResourceSheetController::Private::comboCurrentId(const QComboBox *combo)
{
    if (!combo || combo->currentIndex() < 0)
        return 0;
    return KTJson::toInt64(combo->currentData(Qt::UserRole), 0);
}

// Picks the first row with this id. When none matches, the current selection stays, so a caller
// that wants a fallback must set it beforehand.
void ApptResourceSheetController::Private::selectComboId(QComboBox *combo, qint64 id)
{
    if (!combo)
        return;
    for (int i = 0; i < combo->count(); ++i) {
        if (KTJson::toInt64(combo->itemData(i, Qt::UserRole), 0) == id) {
            combo->setCurrentIndex(i);
            return;
        }
    }
}

// ---- building ----

void ApptResourceSheetController::Private::buildForm()
{
    // The owner form is completed and left halfway through this method; the rest builds the admin
    // form for a new or existing schedule.
    const QVariantMap &res = q->resource;
    QString title;
    if (q->ownerMode) {
        title = ApptFormView::variantText(res.value(QStringLiteral("name")));
        if (title.isEmpty())
            title = QStringLiteral("My schedule");
    } else {
        title = isNew() ? QStringLiteral("New Appointment Resource") : QStringLiteral("Appointment Resource");
    }
    form = new ApptFormView(title, 520, q);
    q->layout()->addWidget(form);

    // The feed titles and the booking line's warning carry colours of the appearance they were
    // built in.
    QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, q, [this] {
        // The layouts double as a sign of which sections were built: the owner form, for one,
        // returns before the feeds section is added.
        if (feedsLayout)
            renderFeeds();
        if (bookingLineLayout)
            renderBookingLine();
    });

    nameEdit = ApptFormView::makeLineEdit(res.value(QStringLiteral("name")),
                                          q->ownerMode ? QStringLiteral("Schedule name")
                                                       : QStringLiteral("Appointment Resource name"));
    // Fires when the field loses focus or Enter is pressed, not on each keystroke, so a half-typed
    // name picks nobody. In the owner form autoPickOwner gives up at once, as there is no owner
    // combo.
    QObject::connect(nameEdit, &QLineEdit::editingFinished, q, [this] { autoPickOwner(); });
    form->addRow(QStringLiteral("Name"), nameEdit);

    if (q->ownerMode) {
        descriptionEdit = ApptFormView::makeLineEdit(res.value(QStringLiteral("description")),
                                                     QStringLiteral("What this schedule is for (optional)"));
        form->addRow(QStringLiteral("Description"), descriptionEdit);
        form->addSectionHeader(QStringLiteral("Hours"));
        hoursGrid = new ApptHoursGrid(form);
        buildCalendarViewsSections();
        // Booking is offered if the resource grants it or the user is an admin; either one is
        // enough.
        if (KTJson::boolValue(res, QStringLiteral("can_edit_booking"), false) || isAdmin()) {
            buildSelfServiceBookingSection();
            const QString ai = apptResourceSheetMapString(res, QStringLiteral("ai_access"));
            // An admin does not need this hint, and it has no use once AI access is BOOK or READ.
            if (!isAdmin() && (ai.isEmpty() || ai == QLatin1String("NONE")))
                form->addWidget(hintLabel(QStringLiteral(
                    "Your booking link opens these times to the public right away. The AI phone attendant joins "
                    "once an admin turns it on for this schedule.")));
        }
        errorLabel = makeErrorLabel();
        form->addWidget(errorLabel);
        QObject::connect(form->cancelButton, &QPushButton::clicked, q, [this] {
            if (q->completion)
                q->completion(false);
        });
        QObject::connect(form->saveButton, &QPushButton::clicked, q, [this] { save(); });
        // Stays disabled until loadHours has its answer, since saveOwner would refuse before that.
        // The answer enables it even if the load failed.
        form->saveButton->setEnabled(false);
        loadHours();
        // The combos and the capacity field below are not created for the owner form, so code
        // shared by both forms must not rely on them.
        return;
    }

    organizationCombo = new QComboBox;
    organizationCombo->addItem(QStringLiteral("Account default"), qint64(0));
    const qint64 organizationId = KTJson::int64Value(res, QStringLiteral("organization_id"), 0);
    // Holds the stored choice under a provisional label, such as "Organization #7" for id 7, until
    // loadOrganizations brings the names. If that list fails to arrive, the row stays and saving
    // sends the same id back.
    if (organizationId > 0) {
        organizationCombo->addItem(QStringLiteral("Organization #%1").arg(organizationId), organizationId);
        organizationCombo->setCurrentIndex(1);
    }
    form->addRow(QStringLiteral("Organization (time zone)"), organizationCombo);
    form->addWidget(hintLabel(QStringLiteral("Sets this schedule’s time zone, text-message number and company name.")));

    ownerCombo = new QComboBox;
    ownerCombo->addItem(kNobody, qint64(0));
    const qint64 ownerId = KTJson::int64Value(res, QStringLiteral("user_rid"), 0);
    // Same provisional row for the owner, with the stored user name when there is one, so a failed
    // user list does not cost the schedule its owner.
    if (ownerId > 0) {
        QString label = apptResourceSheetMapString(res, QStringLiteral("user_name"));
        if (label.isEmpty())
            label = QStringLiteral("User #%1").arg(ownerId);
        ownerCombo->addItem(label, ownerId);
        ownerCombo->setCurrentIndex(1);
    }
    form->addRow(QStringLiteral("Belongs to"), ownerCombo);
    form->addWidget(hintLabel(QStringLiteral(
        "When this schedule is a person, they are on every appointment: invited with the calendar file and "
        "meeting link, named as the organizer, host of video meetings, and their own bookings count as "
        "accepted. They do not get customer reminders.")));

    descriptionEdit = ApptFormView::makeLineEdit(res.value(QStringLiteral("description")),
                                                 QStringLiteral("AI matching hint (optional)"));
    form->addRow(QStringLiteral("Description"), descriptionEdit);

    // A new schedule starts at a capacity of 1, the same value saveAdmin falls back to.
    capacityEdit = ApptFormView::makeLineEdit(isNew() ? QVariant(QStringLiteral("1"))
                                                      : res.value(QStringLiteral("slot_capacity")),
                                              QStringLiteral("1"));
    form->addRow(QStringLiteral("Slot capacity"), capacityEdit);

    QString ai = apptResourceSheetMapString(res, QStringLiteral("ai_access"));
    // A schedule with no stored access is shown, and later saved, as NONE.
    if (ai.isEmpty())
        ai = QStringLiteral("NONE");
    aiAccessCombo = ApptFormView::makeComboBox(kAiAccess, qMax(0, int(kAiAccess.indexOf(ai))));
    form->addRow(QStringLiteral("AI access"), aiAccessCombo);

    phoneScheduleCombo = ApptFormView::makeComboBox({QStringLiteral("None")}, 0);
    // Runs parallel to the combo: row n there is entry n here, and saveAdmin looks up the rid by
    // row. Row 0 has no rid and means no schedule.
    phoneSchedules = {QVariantMap{{QStringLiteral("name"), QStringLiteral("None")}}};
    form->addRow(QStringLiteral("Phone schedule"), phoneScheduleCombo);

    buildCalendarViewsSections();
    form->addSectionHeader(QStringLiteral("Hours"));
    hoursGrid = new ApptHoursGrid(form);
    // These sections are built only for a schedule that already exists; a new one gets just the
    // hours grid.
    if (!isNew()) {
        buildSelfServiceBookingSection();
        buildLinkedSchedulesSection();
        buildExternalCalendarsSection();
    }
    errorLabel = makeErrorLabel();
    form->addWidget(errorLabel);
    QObject::connect(form->cancelButton, &QPushButton::clicked, q, [this] {
        if (q->completion)
            q->completion(false);
    });
    QObject::connect(form->saveButton, &QPushButton::clicked, q, [this] { save(); });

    // The requests start after the combos and the hours grid exist, because the answers write
    // straight into them.
    loadOrganizations();
    loadPhoneSchedules();
    loadAccountUsers();
    if (!isNew()) {
        loadHours();
        loadRefs();
        loadFeeds();
    }
}

void ApptResourceSheetController::Private::buildCalendarViewsSections()
{
    form->addSectionHeader(QStringLiteral("Appears on"));
    const QVariantMap &res = q->resource;
    // An existing schedule gets a view tied to its id, whose changes are passed on through
    // onChanged. A new one has no id yet, so it gets a plain list of calendars, and the ticked
    // ones travel with the create request in saveAdmin.
    if (!isNew()) {
        appearsOnView = new ApptAppearsOnView(resourceId(), nullptr);
        appearsOnView->onChanged = [this] {
            if (q->onChanged)
                q->onChanged();
        };
        form->addWidget(appearsOnView);
        form->addSectionHeader(QStringLiteral("Who can see this schedule"));
        // Sharing can be edited by an admin or by someone the resource marks with can_share.
        auto *sharing = new ApptSharingView(resourceId(), ApptFormView::variantText(res.value(QStringLiteral("name"))),
                                            KTJson::int64Value(res, QStringLiteral("user_rid"), 0),
                                            apptResourceSheetMapString(res, QStringLiteral("user_name")),
                                            KTJson::boolValue(res, QStringLiteral("is_owner"), false),
                                            isAdmin() || KTJson::boolValue(res, QStringLiteral("can_share"), false),
                                            nullptr);
        sharing->onChanged = [this] {
            if (q->onChanged)
                q->onChanged();
        };
        form->addWidget(sharing);
        return;
    }
    QList<ApptCalendarInfo> calendars;
    for (const QVariant &entry : KTJson::listValue(q->bootMap, QStringLiteral("calendars")))
        if (KTJson::isMap(entry))
            calendars << ApptCalendarInfo::fromMap(entry.toMap());
    // The cached boot stands in only when the sheet's own map yields no calendars at all.
    if (calendars.isEmpty())
        if (const auto boot = AppointmentManager::instance()->cachedBoot())
            calendars = boot->calendars;
    // With no scope set, 0 is passed on.
    const qint64 scope = AppointmentManager::instance()->calendarScope.value_or(0);
    appearsOnView = new ApptAppearsOnView(calendars, scope, nullptr);
    form->addWidget(appearsOnView);
}

// ---- loads ----
// Each answer fills fields of the form (and the lists of the sections, loadRefs and loadFeeds):
// the form takes its baseline again once the filling has settled, so what arrived is not
// counted as the user's edit.

void ApptResourceSheetController::Private::loadOrganizations()
{
    AppointmentManager::instance()->fetchOrganizations(q, [this](const QVariant &reply, const ApptError &error) {
        // On failure the combo keeps the rows buildForm gave it, including the stored
        // organization.
        if (error.isError || !KTJson::isList(reply))
            return;
        // Read before clear(), which drops the selection. It is the combo's present choice rather
        // than the stored one, so a pick made while the list was loading is kept.
        const qint64 current = comboCurrentId(organizationCombo);
        organizationCombo->clear();
        organizationCombo->addItem(QStringLiteral("Account default"), qint64(0));
        for (const QVariant &entry : reply.toList()) {
            if (!KTJson::isMap(entry))
                continue;
            const QVariantMap map = entry.toMap();
            const qint64 rid = KTJson::int64Value(map, QStringLiteral("rid"), 0);
            // Ids of 0 or less would be mistaken for "Account default" by comboCurrentId's
            // callers.
            if (rid <= 0)
                continue;
            QString label = KTJson::stringValue(map, QStringLiteral("organization_name"));
            if (label.isEmpty())
                label = QStringLiteral("Organization #%1").arg(rid);
            organizationCombo->addItem(label, rid);
        }
        organizationCombo->setCurrentIndex(0);
        selectComboId(organizationCombo, current);
        form->scheduleMarkClean();
    });
}

void ApptResourceSheetController::Private::loadAccountUsers()
{
    AppointmentManager::instance()->fetchAccountUsers(
        q, [this](bool ok, const QList<ApptAccountUser> &users, const ApptError &error) {
            if (error.isError)
                return;
            // An answer that is not ok, yet carries no error, counts as an empty list: the combo
            // is then rebuilt with only "Nobody" and the current owner.
            accountUsers = ok ? users : QList<ApptAccountUser>();
            const qint64 current = comboCurrentId(ownerCombo);
            ownerCombo->clear();
            ownerCombo->addItem(kNobody, qint64(0));
            for (const ApptAccountUser &user : std::as_const(accountUsers)) {
                QString label = user.contact_name;
                if (label.isEmpty())
                    label = user.userid_handle;
                if (label.isEmpty())
                    label = QStringLiteral("User #%1").arg(user.rid);
                // Such users get no row, but they remain in accountUsers, which is why
                // autoPickOwner checks that a match is really in the combo.
                if (label.startsWith(QLatin1String("__")))
                    continue;
                ownerCombo->addItem(label, user.rid);
            }
            if (current > 0) {
                // The current owner may be missing from the list or have been skipped above.
                // Without this extra row the selection would fall to "Nobody" and the next save
                // would send a null owner.
                if (ownerCombo->findData(current) < 0) {
                    QString label = apptResourceSheetMapString(q->resource, QStringLiteral("user_name"));
                    if (label.isEmpty())
                        label = QStringLiteral("Current owner");
                    ownerCombo->addItem(label, current);
                }
                selectComboId(ownerCombo, current);
            } else {
                ownerCombo->setCurrentIndex(0);
                // The name may have been typed before the users arrived, when there was nothing to
                // match, so the match is tried again now.
                autoPickOwner();
            }
            form->scheduleMarkClean();
        });
}

void ApptResourceSheetController::Private::loadPhoneSchedules()
{
    AppointmentManager::instance()->fetchPhoneSchedules(q, [this](const QVariant &reply, const ApptError &error) {
        // Unlike the other lists, this one is rebuilt even after a failure, leaving just "None";
        // phoneSchedulesLoaded tells saveAdmin which case it is.
        QVariantList entries{QVariantMap{{QStringLiteral("name"), QStringLiteral("None")}}};
        const bool listed = !error.isError && KTJson::isList(reply);
        if (listed) {
            for (const QVariant &entry : reply.toList()) {
                if (!KTJson::isMap(entry))
                    continue;
                const QVariantMap map = entry.toMap();
                QString name = KTJson::stringValue(map, QStringLiteral("name"));
                if (name.isEmpty())
                    name = KTJson::stringValue(map, QStringLiteral("schedule_name"));
                if (name.isEmpty())
                    name = QStringLiteral("Schedule");
                const QVariant rid = map.value(QStringLiteral("rid"));
                entries << QVariantMap{{QStringLiteral("rid"), KTJson::isNull(rid) ? QVariant(qint64(0)) : rid},
                                       {QStringLiteral("name"), name}};
            }
        }
        phoneSchedulesLoaded = listed;
        phoneSchedules = entries;
        phoneScheduleCombo->clear();
        for (const QVariant &entry : std::as_const(entries))
            phoneScheduleCombo->addItem(entry.toMap().value(QStringLiteral("name")).toString());
        int index = 0;
        const QVariant stored = q->resource.value(QStringLiteral("hours_schedule_id"));
        // Finds the row of the stored schedule: with id 12 and rows None, 5, 12 the index becomes
        // 2. Without a stored id or a match it stays 0.
        if (q->resource.contains(QStringLiteral("hours_schedule_id")) && !KTJson::isNull(stored)) {
            const qint64 id = KTJson::toInt64(stored, 0);
            for (int i = 0; i < entries.size(); ++i) {
                const QVariantMap map = entries.at(i).toMap();
                // The contains() test matters for row 0: its absent rid would otherwise convert to
                // 0 and could match a stored 0.
                if (map.contains(QStringLiteral("rid")) && KTJson::toInt64(map.value(QStringLiteral("rid")), 0) == id)
                    index = i;
            }
        }
        phoneScheduleCombo->setCurrentIndex(index);
        form->scheduleMarkClean();
    });
}

void ApptResourceSheetController::Private::autoPickOwner()
{
    // Only fills a gap on a new schedule; an owner already chosen is never replaced.
    if (!isNew() || !ownerCombo || comboCurrentId(ownerCombo) > 0)
        return;
    const QString name = nameEdit->text().trimmed().toLower();
    if (name.isEmpty())
        return;
    for (const ApptAccountUser &user : std::as_const(accountUsers)) {
        // Compared trimmed and in lower case, so " ana lopez" typed as the name matches the
        // contact "Ana Lopez".
        if (user.contact_name.trimmed().toLower() != name)
            continue;
        const int index = ownerCombo->findData(user.rid);
        if (index >= 0) {
            ownerCombo->setCurrentIndex(index);
            return;
        }
    }
}

void ApptResourceSheetController::Private::loadHours()
{
    const qint64 id = resourceId();
    // Each request remembers its number. If requests 1 and 2 overlap and answer 1 comes last, 1 no
    // longer equals the counter and the windows from answer 2 stay.
    const quint64 generation = ++hoursGeneration;
    AppointmentManager::instance()->fetchHoursForResource(
        id, q, [this, id, generation](const QVariant &reply, const ApptError &error) {
            const QVariantMap map = KTJson::isMap(reply) ? reply.toMap() : QVariantMap();
            // An older reload arriving after a newer one would show windows that are gone.
            if (generation == hoursGeneration) {
                bookingWindows.clear();
                for (const QVariant &entry : KTJson::listValue(map, QStringLiteral("exceptions")))
                    if (KTJson::isMap(entry)
                        && KTJson::stringValue(entry.toMap(), QStringLiteral("mode")) == QLatin1String("BOOKING"))
                        bookingWindows << entry;
                if (windowsLayout)
                    renderBookingWindows();
            }
            if (KTJson::isMap(reply) && KTJson::isList(map.value(QStringLiteral("hours")))) {
                // The grid is filled by the first good answer only. Later reloads still refresh
                // the booking windows but leave hours the user may have edited alone.
                if (!hoursLoaded) {
                    hoursGrid->setHours(map.value(QStringLiteral("hours")).toList());
                    hoursLoaded = true;
                    relayout();
                }
            } else if (!hoursLoaded) {
                // Set only while no hours have ever arrived; it lets saveOwner go ahead with name
                // and description alone.
                hoursLoadFailed = true;
                qInfo().noquote() << QStringLiteral("[ApptResourceSheet] hours load failed for %1: %2")
                                         .arg(id)
                                         .arg(error.message);
            }
            // While a save is running its own callbacks decide when the button comes back, so an
            // answer arriving meanwhile must not enable it.
            if (q->ownerMode && !saving)
                form->saveButton->setEnabled(true);
            form->scheduleMarkClean();
        });
}

// ---- save ----

void ApptResourceSheetController::Private::save()
{
    // Checks name and hours before anything is sent, then clears the old message and hands trimmed
    // values to the path for the form in use.
    const QString name = nameEdit->text().trimmed();
    if (name.isEmpty()) {
        setErrorLine(errorLabel, QStringLiteral("Name required"));
        QApplication::beep();
        return;
    }
    const QString invalid = hoursGrid->validationError();
    if (!invalid.isEmpty()) {
        setErrorLine(errorLabel, invalid);
        QApplication::beep();
        return;
    }
    setErrorLine(errorLabel, QString());
    const QString description = descriptionEdit->text().trimmed();
    const QVariantList hours = hoursGrid->hours();
    if (q->ownerMode)
        saveOwner(name, description, hours);
    else
        saveAdmin(name, description, hours);
}

void ApptResourceSheetController::Private::saveAdmin(const QString &name, const QString &description,
                                                     const QVariantList &hours)
{
    QVariantMap body;
    body.insert(QStringLiteral("name"), name);
    // An emptied field is sent as null instead of an empty string; organization, phone schedule
    // and owner below use null for "none" too.
    body.insert(QStringLiteral("description"), description.isEmpty() ? QVariant::fromValue(nullptr) : description);
    bool numeric = false;
    const qint64 capacity = capacityEdit->text().trimmed().toLongLong(&numeric, 10);
    // Text that is not a whole number, or is below 1, becomes 1: "4" sends 4, while "abc", "0" and
    // "-2" each send 1.
    body.insert(QStringLiteral("slot_capacity"), numeric && capacity >= 1 ? capacity : qint64(1));
    const qint64 organization = comboCurrentId(organizationCombo);
    body.insert(QStringLiteral("organization_id"),
                organization > 0 ? QVariant(organization) : QVariant::fromValue(nullptr));
    body.insert(QStringLiteral("ai_access"),
                aiAccessCombo->currentIndex() >= 0 ? aiAccessCombo->currentText() : QStringLiteral("NONE"));
    QVariant phoneSchedule = QVariant::fromValue(nullptr);
    const int phoneIndex = phoneScheduleCombo->currentIndex();
    if (!phoneSchedulesLoaded) {
        // The list never arrived: "None" is only a placeholder, so the stored choice stays.
        const QVariant stored = q->resource.value(QStringLiteral("hours_schedule_id"));
        if (!KTJson::isNull(stored))
            phoneSchedule = KTJson::toInt64(stored, 0);
    } else if (phoneIndex >= 1 && phoneIndex < phoneSchedules.size()) {
        const QVariant rid = phoneSchedules.at(phoneIndex).toMap().value(QStringLiteral("rid"));
        if (!KTJson::isNull(rid))
            phoneSchedule = KTJson::toInt64(rid, 0);
    }
    body.insert(QStringLiteral("hours_schedule_id"), phoneSchedule);
    const qint64 owner = comboCurrentId(ownerCombo);
    body.insert(QStringLiteral("user_rid"), owner > 0 ? QVariant(owner) : QVariant::fromValue(nullptr));

    // A create that already succeeded (its hours failed) is followed by updates of that schedule.
    const bool create = isNew() && createdId <= 0;
    if (create) {
        // Sent on creation only, as the calendar list with ticks to collect belongs to the
        // new-schedule form.
        QVariantList calendarIds;
        if (appearsOnView)
            for (long long id : appearsOnView->checkedCalendarIds())
                calendarIds << qint64(id);
        body.insert(QStringLiteral("calendar_ids"), calendarIds);
    }
    // For an existing schedule whose hours have not loaded, the grid does not show what is stored,
    // so sending it would overwrite the real hours. A new schedule has nothing to lose and always
    // sends them.
    const bool withHours = isNew() || hoursLoaded;
    form->saveButton->setEnabled(false);
    saving = true;
    // Captures the hours as they were when Save was pressed, so later edits in the grid do not
    // slip into the second request.
    auto done = [this, create, withHours, hours](const QVariant &reply, const ApptError &error) {
        if (error.isError) {
            saving = false;
            form->saveButton->setEnabled(true);
            showError(error, QStringLiteral("Couldn't save"));
            return;
        }
        const QVariantMap map = KTJson::isMap(reply) ? reply.toMap() : QVariantMap();
        // A create takes the new id from the reply, at the top level or inside "resource"; an
        // update already knows its id.
        qint64 id = create ? KTJson::int64Value(map, QStringLiteral("rid"), 0) : (createdId > 0 ? createdId : resourceId());
        if (id <= 0)
            id = KTJson::int64Value(KTJson::mapValue(map, QStringLiteral("resource")), QStringLiteral("rid"), 0);
        // Remembered before the hours are sent. If the reply gives 41 and the hours then fail, the
        // next Save updates 41 instead of creating a second schedule.
        if (create && id > 0)
            createdId = id;
        if (withHours && id > 0) {
            // Saving stays true and the button disabled across the second request;
            // saveHoursThenFinish resets both.
            saveHoursThenFinish(id, hours, false);
            return;
        }
        saving = false;
        form->saveButton->setEnabled(true);
        if (q->completion)
            q->completion(true);
    };
    if (create)
        AppointmentManager::instance()->createResource(body, q, done);
    else
        AppointmentManager::instance()->updateResource(createdId > 0 ? createdId : resourceId(), body, q, done);
}

void ApptResourceSheetController::Private::saveOwner(const QString &name, const QString &description,
                                                     const QVariantList &hours)
{
    // Until the hours have either arrived or failed it is unknown whether they may be sent, so the
    // attempt ends with a beep.
    if (!hoursLoaded && !hoursLoadFailed) {
        QApplication::beep();
        return;
    }
    form->saveButton->setEnabled(false);
    saving = true;
    // After a failed hours load only name and description are saved, and the stored hours remain
    // as they are.
    const bool withHours = hoursLoaded;
    const QVariantMap body{{QStringLiteral("name"), name},
                           {QStringLiteral("description"),
                            description.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(description)}};
    AppointmentManager::instance()->updateResource(
        resourceId(), body, q, [this, withHours, hours](const QVariant &, const ApptError &error) {
            if (error.isError) {
                saving = false;
                form->saveButton->setEnabled(true);
                // The owner form reports errors in its own line, where the admin form opens an
                // alert.
                setErrorLine(errorLabel, error.message);
                return;
            }
            if (withHours) {
                saveHoursThenFinish(resourceId(), hours, true);
                return;
            }
            saving = false;
            form->saveButton->setEnabled(true);
            if (q->completion)
                q->completion(true);
        });
}

// Last step of both save paths. On failure completion is not called, so although the other fields
// are already stored, the form can be saved again with the same id.
void ApptResourceSheetController::Private::saveHoursThenFinish(qint64 id, const QVariantList &hours, bool ownerForm)
{
    AppointmentManager::instance()->updateHoursForResource(
        id, hours, q, [this, ownerForm](const QVariant &, const ApptError &error) {
            saving = false;
            form->saveButton->setEnabled(true);
            if (error.isError) {
                if (ownerForm)
                    setErrorLine(errorLabel, error.message);
                else
                    showError(error, QStringLiteral("Couldn't save"));
                return;
            }
            if (q->completion)
                q->completion(true);
        });
}
