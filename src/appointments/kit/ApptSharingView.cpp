/*
 * Builds the section's widgets once, then redraws the changing parts from a small state: the
 * listed people, the account's users and the restricted flag. The constructor fetches the
 * account's users first and the access list second, and reload turns the reply into that state and
 * calls rebuild. User actions send requests to AppointmentManager, whose completions report the
 * outcome and reload, so the widgets end up showing what the service holds. Only the choice of a
 * mode is at times shown ahead of a reply.
 */
#include "ApptSharingView.h"
#include "AppointmentManager.h"
#include "ApptClearLayout.h"
#include "ApptFormView.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTJson.h"
#include "KTPlainText.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
ApptLabel *noteLabel(const QString &text, QWidget *parent)
{
    auto *label = new ApptLabel(text, 10.5, 400, ApptColorRole::SecondaryText, parent);
    // Wrapping also hands the painting to QLabel, so a long note takes several lines instead of
    // being elided.
    label->setWordWrap(true);
    return label;
}

QString errorText(const ApptError &error)
{
    return error.text(QStringLiteral("Something went wrong"));
}
} // namespace

class ApptSharingView::Private
{
public:
    struct Person
    {
        long long id = 0;
        QString name;
    };

    ApptSharingView *view = nullptr;
    long long scheduleId = 0;
    QString scheduleName;
    // 0 or less means no known owner: no summary line is shown and nobody is added automatically.
    long long ownerUserRid = 0;
    QString ownerName;
    bool viewerIsOwner = false;
    bool canShare = false;
    QRadioButton *everyoneRadio = nullptr;
    QRadioButton *onlyTheseRadio = nullptr;
    QWidget *listSection = nullptr;
    QVBoxLayout *rowsLayout = nullptr;
    // Stays null when the viewer may not share; rebuild and addClicked test for that.
    QComboBox *addCombo = nullptr;
    ApptLabel *summaryLabel = nullptr;
    ApptLabel *errorLabel = nullptr;
    QList<ApptAccountUser> accountUsers;
    QList<Person> listed;
    // The mode on display. It can be true while listed is empty, after "Only these people" was
    // chosen and before anyone was added; the next successful reload sets it from the list again.
    bool restricted = false;

    QString path() const { return QStringLiteral("/api/resources/%1/users").arg(scheduleId); }

    void showError(const ApptError &error)
    {
        errorLabel->setText(errorText(error));
        errorLabel->show();
    }

    void changed()
    {
        if (view->onChanged)
            view->onChanged();
    }

    // Replaces the listed people with the service's reply and redraws. The error label is left
    // alone, so a message shown just before the call stays readable. A failed fetch keeps the
    // previous list and widgets.
    void reload()
    {
        AppointmentManager::instance()->fetchAccessUsers(
            path(), view, [this](const QVariant &reply, const ApptError &error) {
                if (error.isSessionEnded())
                    return;
                if (error.isError) {
                    showError(error);
                    return;
                }
                listed.clear();
                if (KTJson::isList(reply)) {
                    for (const QVariant &element : reply.toList()) {
                        if (!KTJson::isMap(element))
                            continue;
                        const QVariantMap map = element.toMap();
                        // "rid" wins whenever the key is present, even if its value is not a
                        // number; such an entry is then skipped without trying "user_rid".
                        const QVariant idValue = map.contains(QStringLiteral("rid")) ? map.value(QStringLiteral("rid"))
                                                                                      : map.value(QStringLiteral("user_rid"));
                        if (!KTJson::isNumber(idValue))
                            continue;
                        const long long id = KTJson::toInt64(idValue);
                        QString name = KTJson::stringValue(map, QStringLiteral("contact_name"));
                        if (name.isEmpty())
                            name = KTJson::stringValue(map, QStringLiteral("userid_handle"));
                        if (name.isEmpty())
                            name = QStringLiteral("User %1").arg(id);
                        listed.append({id, name});
                    }
                }
                restricted = !listed.isEmpty();
                rebuild();
            });
    }

    // Redraws everything that depends on the state, and must run after each change to listed or
    // restricted. It sends no requests, so it also serves to put the radio buttons back when a
    // choice is dropped.
    void rebuild()
    {
        everyoneRadio->setChecked(!restricted);
        // An exclusive group ignores unchecking its checked button, so going from everyone to
        // restricted takes effect here, where checking this button releases the other. setChecked
        // does not emit clicked, so radioChanged is not entered again.
        onlyTheseRadio->setChecked(restricted);
        listSection->setVisible(restricted);
        apptClearLayout(rowsLayout);
        // The rows are created without a parent; adding them to the layout gives them to the
        // widget that holds it.
        if (listed.isEmpty())
            rowsLayout->addWidget(noteLabel(QStringLiteral("Nobody yet — until you add someone, everyone can see it"),
                                            nullptr));
        for (const Person &person : std::as_const(listed)) {
            if (canShare) {
                QPushButton *remove = apptSmallButton(
                    QStringLiteral("%1  ✕").arg(KTPlainText::menuText(person.name)), nullptr);
                // In a dialog, push buttons are auto-default, and Return pressed in some field
                // could otherwise remove a person.
                remove->setAutoDefault(false);
                remove->setToolTip(QStringLiteral("Remove"));
                // Copied by value because person refers into listed, which the next reload clears
                // while the button may still exist.
                const long long id = person.id;
                QObject::connect(remove, &QPushButton::clicked, view, [this, id] { removeClicked(id); });
                rowsLayout->addWidget(remove, 0, Qt::AlignLeft);
            } else {
                auto *label = new ApptLabel(person.name, 12, 400, ApptColorRole::PrimaryText, nullptr);
                rowsLayout->addWidget(label);
            }
        }
        if (addCombo) {
            // Offers the account's users who are not listed yet. With users 3, 5 and 8 and 5
            // already listed, the combo holds the placeholder, 3 and 8. The placeholder carries 0,
            // which addClicked takes as no choice.
            addCombo->clear();
            addCombo->addItem(QStringLiteral("-- Add a person --"), QVariant::fromValue<qlonglong>(0));
            for (const ApptAccountUser &user : std::as_const(accountUsers)) {
                if (user.rid <= 0)
                    continue;
                bool isListed = false;
                for (const Person &p : std::as_const(listed))
                    isListed = isListed || p.id == user.rid;
                if (isListed)
                    continue;
                QString text = user.contact_name;
                if (text.isEmpty())
                    text = user.userid_handle;
                if (text.isEmpty())
                    text = QStringLiteral("User #%1").arg(user.rid);
                // Tested after the fallbacks, so a handle starting with two underscores is left
                // out just as a contact name is.
                if (text.startsWith(QLatin1String("__")))
                    continue;
                addCombo->addItem(text, QVariant::fromValue<qlonglong>(user.rid));
            }
            addCombo->setCurrentIndex(0);
        }
        if (ownerUserRid <= 0) {
            summaryLabel->hide();
            return;
        }
        // The owner's name comes from the account's users, else from the name given to the
        // constructor, else it is "Its owner". This gives "You always see this schedule." for the
        // owner and "Its owner always sees this schedule." when no name is known.
        QString who;
        QString verb = QStringLiteral("sees");
        if (viewerIsOwner) {
            who = QStringLiteral("You");
            verb = QStringLiteral("see");
        } else {
            for (const ApptAccountUser &user : std::as_const(accountUsers))
                if (user.rid == ownerUserRid && !user.contact_name.isEmpty())
                    who = user.contact_name;
            if (who.isEmpty())
                who = ownerName;
            if (who.isEmpty())
                who = QStringLiteral("Its owner");
        }
        // Both values go into one arg call, which replaces them in a single pass; chained calls
        // would treat a "%2" inside a name as a placeholder.
        summaryLabel->setText(QStringLiteral("%1 always %2 this schedule.").arg(who, verb));
        summaryLabel->show();
    }

    // Completion of add, remove and the owner's automatic addition.
    AppointmentManager::JsonCompletion completionC()
    {
        return [this](const QVariant &, const ApptError &error) {
            if (error.isSessionEnded())
                return;
            if (error.isError)
                showError(error);
            else
                changed();
            // Reloads after a failure too: a mode switched ahead of the request then goes back to
            // what the service reports.
            reload();
        };
    }

    void addClicked()
    {
        // A missing combo, the placeholder and a row without data all give 0 here, and no request
        // is sent.
        const long long id = addCombo ? addCombo->currentData().toLongLong() : 0;
        if (id <= 0)
            return;
        errorLabel->hide();
        AppointmentManager::instance()->addAccessUser(path(), id, view, completionC());
    }

    void removeClicked(long long id)
    {
        errorLabel->hide();
        AppointmentManager::instance()->removeAccessUser(path(), id, view, completionC());
    }

    // Removes the people one after another, each request starting from the completion of the one
    // before. For ids 4 and 9 it removes 4, then 9, and the call with the empty list reports a
    // single change and reloads. The list is passed by value, so each step works on its own
    // remainder.
    void removeAll(QList<long long> ids)
    {
        if (ids.isEmpty()) {
            changed();
            reload();
            return;
        }
        const long long id = ids.takeFirst();
        AppointmentManager::instance()->removeAccessUser(
            path(), id, view, [this, ids](const QVariant &, const ApptError &error) {
                if (error.isSessionEnded())
                    return;
                if (error.isError) {
                    showError(error);
                    // People earlier in the list may already be gone when a later removal fails,
                    // so the change is reported along with the error. The remaining ids are not
                    // tried.
                    changed();
                    reload();
                    return;
                }
                removeAll(ids);
            });
    }

    void radioChanged(bool onlyTheseChosen)
    {
        errorLabel->hide();
        if (onlyTheseChosen) {
            // clicked also fires for a radio button that is already checked, so a repeated click
            // on the current mode must do nothing.
            if (restricted)
                return;
            // Set before the reply so that a second click does not add the owner twice. When a
            // request is sent, its completion redraws through reload; otherwise rebuild shows the
            // list section at once.
            restricted = true;
            if (ownerUserRid > 0 && listed.isEmpty())
                AppointmentManager::instance()->addAccessUser(path(), ownerUserRid, view, completionC());
            else
                rebuild();
            return;
        }
        if (!restricted)
            return;
        // Nobody was added since the switch to restricted, so there is nothing to remove or ask
        // about, and the mode changes back locally.
        if (listed.isEmpty()) {
            restricted = false;
            rebuild();
            return;
        }
        // The question covers the people listed at this moment; a reload while the alert is open
        // does not alter which ids are removed.
        QList<long long> ids;
        for (const Person &p : std::as_const(listed))
            ids.append(p.id);
        QPointer<ApptSharingView> guard(view);
        // Cancel is the default: Return must not empty the list.
        apptShowAlert(
            view, QStringLiteral("Let everyone in the account see “%1”?").arg(scheduleName),
            QStringLiteral("Everyone on the list is removed from it."),
            {QStringLiteral("Everyone"), QStringLiteral("Cancel")},
            [this, guard, ids](int answer) {
                // The alert does not block, so the view can be destroyed before the answer comes.
                // Private goes with it, which is why this test comes before any use of its
                // members.
                if (!guard)
                    return;
                // Both Cancel (1) and closing the alert (-1) land in the else branch. The click
                // has already checked "Everyone" while restricted is still true, and rebuild
                // restores the button.
                if (answer == 0)
                    removeAll(ids);
                else
                    rebuild();
            },
            nullptr, 1);
    }
};

ApptSharingView::ApptSharingView(long long scheduleId, const QString &scheduleName, long long ownerUserRid,
                                 const QString &ownerName, bool viewerIsOwner, bool canShare, QWidget *parent)
    : ApptLiveSectionView(parent)
    , d(new Private)
{
    sectionLayout->setSpacing(6);
    d->view = this;
    d->scheduleId = scheduleId;
    d->scheduleName = scheduleName.isEmpty() ? QStringLiteral("this schedule") : scheduleName;
    d->ownerUserRid = ownerUserRid;
    d->ownerName = ownerName;
    d->viewerIsOwner = viewerIsOwner;
    d->canShare = canShare;

    auto *radioRow = new QWidget(this);
    auto *radioLayout = new QHBoxLayout(radioRow);
    radioLayout->setContentsMargins(0, 0, 0, 0);
    radioLayout->setSpacing(16);
    d->everyoneRadio = new QRadioButton(QStringLiteral("Everyone in the account"), radioRow);
    d->onlyTheseRadio = new QRadioButton(QStringLiteral("Only these people"), radioRow);
    radioLayout->addWidget(d->everyoneRadio);
    radioLayout->addWidget(d->onlyTheseRadio);
    radioLayout->addStretch(1);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(d->everyoneRadio);
    group->addButton(d->onlyTheseRadio);
    d->everyoneRadio->setEnabled(canShare);
    d->onlyTheseRadio->setEnabled(canShare);
    // Connected to clicked rather than toggled, since toggled would also fire for the setChecked
    // calls in rebuild and start requests without a user action.
    connect(d->everyoneRadio, &QRadioButton::clicked, this, [this] { d->radioChanged(false); });
    connect(d->onlyTheseRadio, &QRadioButton::clicked, this, [this] { d->radioChanged(true); });

    d->listSection = new QWidget(this);
    auto *listLayout = new QVBoxLayout(d->listSection);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(4);
    auto *rows = new QWidget(d->listSection);
    d->rowsLayout = new QVBoxLayout(rows);
    d->rowsLayout->setContentsMargins(0, 0, 0, 0);
    d->rowsLayout->setSpacing(3);
    // Rows are aligned one by one (buttons to the left) so a wrapped note keeps the full width.
    listLayout->addWidget(rows);
    if (canShare) {
        auto *addRow = new QWidget(d->listSection);
        auto *addLayout = new QHBoxLayout(addRow);
        addLayout->setContentsMargins(0, 0, 0, 0);
        addLayout->setSpacing(8);
        d->addCombo = ApptFormView::makeComboBox({QStringLiteral("Loading…")}, 0);
        addLayout->addWidget(d->addCombo);
        QPushButton *add = apptSmallButton(QStringLiteral("Add"), addRow);
        add->setAutoDefault(false);
        connect(add, &QPushButton::clicked, this, [this] { d->addClicked(); });
        addLayout->addWidget(add);
        addLayout->addStretch(1);
        listLayout->addWidget(addRow);
    }
    // Stays hidden, with neither radio button checked, until the first reload tells which mode
    // applies.
    d->listSection->hide();

    d->summaryLabel = noteLabel(QString(), this);
    d->summaryLabel->hide();

    sectionLayout->addWidget(radioRow);
    sectionLayout->addWidget(d->listSection);
    sectionLayout->addWidget(d->summaryLabel);
    if (!canShare)
        sectionLayout->addWidget(noteLabel(QStringLiteral("Only an admin or the schedule’s owner can change this."), this));
    d->errorLabel = new ApptLabel(QString(), 10.5, 400, ApptColorRole::Red, this);
    d->errorLabel->setWordWrap(true);
    d->errorLabel->hide();
    sectionLayout->addWidget(d->errorLabel);

    // The users come before the access list because rebuild needs them for the combo and the
    // owner's name. Errors other than an ended session do not stop the sequence, as the access
    // list can be shown without them.
    AppointmentManager::instance()->fetchAccountUsers(
        this, [this](bool, const QList<ApptAccountUser> &users, const ApptError &error) {
            if (error.isSessionEnded())
                return;
            d->accountUsers = users;
            d->reload();
        });
}

ApptSharingView::~ApptSharingView()
{
    // Frees only the state; the widgets it points to belong to their Qt parents and are destroyed
    // by the base class afterwards.
    delete d;
}
