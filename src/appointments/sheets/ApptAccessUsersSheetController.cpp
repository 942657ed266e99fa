/*
 * Edits the users listed at a users path, sending an add, a remove or a switch of the everyone
 * option as soon as it is clicked. load() builds the form and starts two separate fetches, one for
 * the account's users and one for those already assigned. Their replies fill two lists, from which
 * the assigned buttons and the combo of candidates are redrawn. An add or remove touches the
 * assigned list after the server has accepted it, so a failed request leaves the display as it
 * was. The fields that describe the list must be set before load(), and closing reports through
 * completion whether anything changed.
 */
#include "ApptAccessUsersSheetController.h"

#include "AppointmentManager.h"
#include "ApptAccountUser.h"
#include "ApptClearLayout.h"
#include "ApptFormView.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTJson.h"
#include "KTPlainText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

class ApptAccessUsersSheetController::Private
{
public:
    // The rid is the identity used for matching and for requests. The name is for display, and two
    // users may share one.
    struct UserEntry
    {
        qint64 rid = 0;
        QString name;
    };

    explicit Private(ApptAccessUsersSheetController *q)
        : q(q)
    {
    }

    ApptAccessUsersSheetController *q;
    // Null until build() runs, which is how load() knows that the sheet already exists; form()
    // returns null until then too.
    ApptFormView *form = nullptr;
    QWidget *listHost = nullptr;
    QVBoxLayout *listLayout = nullptr;
    QComboBox *userCombo = nullptr;
    // Stays null unless calendarId is above 0. everyoneClicked() uses it without a check because
    // the box's own click is the one way to get there.
    QCheckBox *everyoneCheck = nullptr;
    QList<UserEntry> accountUsers;
    QList<UserEntry> assignedUsers;
    // Set when the server has accepted a change and not reset afterwards, so adding a user and
    // then removing them still reports true.
    bool changed = false;
    bool adding = false; // an add is out: a second click would post the same user again

    void build();
    void loadData();
    void addClicked();
    void removeClicked(qint64 rid);
    void everyoneClicked(bool on);
    void renderAssigned();
    void renderCandidates();
    void showError(const ApptError &error, const QString &title);
    bool isAssigned(qint64 rid) const;
};

ApptAccessUsersSheetController::ApptAccessUsersSheetController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptAccessUsersSheetController::~ApptAccessUsersSheetController()
{
    delete d;
}

void ApptAccessUsersSheetController::load()
{
    if (d->form)
        return;
    d->build();
}

ApptFormView *ApptAccessUsersSheetController::form() const
{
    return d->form;
}

void ApptAccessUsersSheetController::Private::build()
{
    auto *outer = new QVBoxLayout(q);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    form = new ApptFormView(q->title, 460, q);
    outer->addWidget(form);
    const bool calendarMode = q->calendarId > 0;

    if (calendarMode) {
        everyoneCheck = new QCheckBox;
        everyoneCheck->setChecked(q->viewersAll);
        // clicked is emitted for the user's clicks but not for setChecked(), so putting the box
        // back after a failed request doesn't send a second one.
        QObject::connect(everyoneCheck, &QCheckBox::clicked, q, [this](bool on) { everyoneClicked(on); });
        form->addRow(QStringLiteral("Everyone in the account"), everyoneCheck);
    }
    auto *hint = new ApptLabel(q->hint.isEmpty() ? QStringLiteral("No users listed = visible to everyone in the account. "
                                                                  "Add users to make it private to them.")
                                                 : q->hint,
                               11, 400, ApptColorRole::SecondaryText, nullptr);
    hint->setWordWrap(true);
    form->addWidget(hint);

    form->addSectionHeader(calendarMode ? QStringLiteral("Viewers") : QStringLiteral("Assigned users"));
    listHost = new QWidget;
    listLayout = new QVBoxLayout(listHost);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(4);
    listLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->addWidget(listHost);

    form->addSectionHeader(QStringLiteral("Add a user"));
    auto *addHost = new QWidget;
    auto *addLayout = new QHBoxLayout(addHost);
    addLayout->setContentsMargins(0, 0, 0, 0);
    addLayout->setSpacing(8);
    userCombo = ApptFormView::makeComboBox({QStringLiteral("Loading…")}, 0);
    userCombo->setParent(addHost);
    auto *addButton = new QPushButton(QStringLiteral("Add"), addHost);
    // In a dialog, an auto-default button with the focus would take the Return key; Add leaves it
    // to the default button.
    addButton->setAutoDefault(false);
    QObject::connect(addButton, &QPushButton::clicked, q, [this] { addClicked(); });
    addLayout->addWidget(userCombo);
    addLayout->addWidget(addButton);
    addLayout->addStretch(1);
    form->addWidget(addHost);

    form->saveButton->setText(QStringLiteral("Done"));
    // Both buttons end the sheet alike, because there is nothing left to save or undo by then.
    // Cancel is hidden but stays connected, so a click triggered from code still reports the
    // changes made.
    auto done = [this] {
        if (q->completion)
            q->completion(changed);
    };
    QObject::connect(form->saveButton, &QPushButton::clicked, q, done);
    QObject::connect(form->cancelButton, &QPushButton::clicked, q, done);
    form->cancelButton->hide();

    loadData();
}

// The two replies may come in either order, so each one redraws the candidates from whatever both
// lists hold at that time. With account users 1, 2 and 3 loaded first, all three are offered; when
// the assigned list then arrives with user 2, the combo shrinks to 1 and 3.
void ApptAccessUsersSheetController::Private::loadData()
{
    AppointmentManager *manager = AppointmentManager::instance();
    // A reply of a session that ended meanwhile carries nothing to show: the sheet stays quiet.
    manager->fetchAccountUsers(q, [this](bool ok, const QList<ApptAccountUser> &users, const ApptError &error) {
        if (error.isSessionEnded())
            return;
        if (error.isError) {
            qInfo().noquote() << QStringLiteral("[ApptAccessUsersSheet] account users load failed: ") + error.message;
            userCombo->clear();
            userCombo->addItem(QStringLiteral("(couldn't load users)"));
            return;
        }
        accountUsers.clear();
        if (ok) {
            for (const ApptAccountUser &u : users) {
                if (u.rid < 1)
                    continue;
                // The contact name wins, then the handle; the question mark keeps a nameless user
                // selectable.
                const QString name = !u.contact_name.isEmpty()    ? u.contact_name
                                     : !u.userid_handle.isEmpty() ? u.userid_handle
                                                                  : QStringLiteral("?");
                accountUsers.append({u.rid, name});
            }
        }
        renderCandidates();
    });
    manager->fetchAccessUsers(q->usersPath, q, [this](const QVariant &value, const ApptError &error) {
        if (error.isSessionEnded())
            return;
        if (error.isError) {
            qInfo().noquote() << QStringLiteral("[ApptAccessUsersSheet] assigned users load failed (") + q->usersPath
                                     + QStringLiteral("): ") + error.message;
            showError(error, QStringLiteral("Couldn't load the current users"));
            return;
        }
        assignedUsers.clear();
        if (KTJson::isList(value)) {
            for (const QVariant &element : value.toList()) {
                if (!KTJson::isMap(element))
                    continue;
                const QVariantMap m = element.toMap();
                // The user's id is accepted under either key, but rid wins whenever it is present,
                // even if its value is not a number, and then the entry is skipped. For example,
                // user_rid 7 with no name and the handle "ann" becomes the entry 7, "ann".
                const QVariant id = m.contains(QStringLiteral("rid")) ? m.value(QStringLiteral("rid"))
                                                                       : m.value(QStringLiteral("user_rid"));
                if (!KTJson::isNumber(id))
                    continue;
                const QVariant named = m.contains(QStringLiteral("contact_name")) ? m.value(QStringLiteral("contact_name"))
                                                                                   : m.value(QStringLiteral("name"));
                const QVariant handle = m.value(QStringLiteral("userid_handle"));
                QString name = QStringLiteral("?");
                if (KTJson::isString(named) && !named.toString().isEmpty())
                    name = named.toString();
                else if (KTJson::isString(handle) && !handle.toString().isEmpty())
                    name = handle.toString();
                assignedUsers.append({KTJson::toInt64(id, 0), name});
            }
        }
        renderAssigned();
        renderCandidates();
    });
}

bool ApptAccessUsersSheetController::Private::isAssigned(qint64 rid) const
{
    for (const UserEntry &e : assignedUsers)
        if (e.rid == rid)
            return true;
    return false;
}

// Rebuilds the whole list from assignedUsers. An empty list means no restriction, so it is shown
// as public instead of as a blank area.
void ApptAccessUsersSheetController::Private::renderAssigned()
{
    apptClearLayout(listLayout);
    if (assignedUsers.isEmpty()) {
        listLayout->addWidget(new ApptLabel(QStringLiteral("Everyone (public)"), 13, 400, ApptColorRole::SecondaryText, nullptr));
    }
    for (const UserEntry &e : assignedUsers) {
        QPushButton *b = apptSmallButton(KTPlainText::menuText(QStringLiteral("%1  ✕").arg(e.name)), listHost);
        b->setAutoDefault(false);
        // The click comes long after the loop has ended, so the handler keeps its own copy of the
        // rid and not a reference to the entry.
        const qint64 rid = e.rid;
        QObject::connect(b, &QPushButton::clicked, q, [this, rid] { removeClicked(rid); });
        listLayout->addWidget(b);
    }
    form->relayout();
}

// Offers the account users who are not assigned yet, with the rid as item data for addClicked().
// The text shown when nobody is left carries no data.
void ApptAccessUsersSheetController::Private::renderCandidates()
{
    userCombo->clear();
    for (const UserEntry &e : accountUsers)
        if (!isAssigned(e.rid))
            userCombo->addItem(e.name, e.rid);
    if (userCombo->count() == 0)
        userCombo->addItem(QStringLiteral("(no more users)"));
}

void ApptAccessUsersSheetController::Private::addClicked()
{
    const QVariant data = userCombo->currentData();
    // Placeholder entries have no number as data, so clicking Add on one of them sends nothing.
    if (adding || !KTJson::isNumber(data))
        return;
    const qint64 rid = KTJson::toInt64(data, 0);
    // The name is taken now because the combo may be refilled or show another user by the time the
    // reply arrives.
    const QString name = userCombo->currentText();
    adding = true;
    AppointmentManager::instance()->addAccessUser(q->usersPath, rid, q, [this, rid, name](const QVariant &,
                                                                                          const ApptError &error) {
        // Cleared before the error check, so that a failed add can be tried again.
        adding = false;
        if (error.isError) {
            showError(error, QStringLiteral("Couldn't add the user"));
            return;
        }
        changed = true;
        // The list may have been loaded while the add was out and already contain this user; the
        // check keeps them from being listed twice.
        if (!isAssigned(rid))
            assignedUsers.append({rid, name});
        renderAssigned();
        renderCandidates();
    });
}

// The user stays listed until the server confirms, and then moves back among the candidates.
// Removing the last one makes the list read as public.
void ApptAccessUsersSheetController::Private::removeClicked(qint64 rid)
{
    AppointmentManager::instance()->removeAccessUser(q->usersPath, rid, q, [this, rid](const QVariant &,
                                                                                       const ApptError &error) {
        if (error.isError) {
            showError(error, QStringLiteral("Couldn't remove the user"));
            return;
        }
        changed = true;
        assignedUsers.removeIf([rid](const UserEntry &e) { return e.rid == rid; });
        renderAssigned();
        renderCandidates();
    });
}

// The box already shows the new state when this runs. It is disabled while the request is out, so
// a second switch can't overtake the first, and a failure turns it back to the opposite of what
// was asked.
void ApptAccessUsersSheetController::Private::everyoneClicked(bool on)
{
    everyoneCheck->setEnabled(false);
    AppointmentManager::instance()->updateCalendar(
        q->calendarId, {{QStringLiteral("viewers_all"), on ? 1 : 0}}, q, [this, on](const QVariant &, const ApptError &error) {
            everyoneCheck->setEnabled(true);
            if (error.isError) {
                everyoneCheck->setChecked(!on);
                showError(error, QStringLiteral("Couldn't change the viewers"));
                return;
            }
            q->viewersAll = on;
            changed = true;
            // The switch is stored at this point, so it must not count as an unsaved edit of the
            // form.
            form->markClean();
        });
}

// An error without a message still gets a text, so the alert is not left with a title alone.
void ApptAccessUsersSheetController::Private::showError(const ApptError &error, const QString &title)
{
    apptShowAlert(q, title, error.message.isEmpty() ? QStringLiteral("Unknown error") : error.message,
                  {QStringLiteral("OK")}, nullptr);
}
