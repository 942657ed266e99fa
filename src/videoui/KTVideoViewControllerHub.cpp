// The hub's people: the search behind "Who would you like to call?" (local matches first, then the
// video service's), the picked people, ringing them, and the meeting with a link.

#include "KTVideoViewController.h"

#include "KTAppearance.h"
#include "KTDesktop.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTVideoCallManager.h"
#include "KTVideoPeopleHooks.h"
#include "KTVideoPeoplePickerViewController.h"
#include "KTVideoSignalingError.h"
#include "KTVideoSignalingManager.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

// ---- Input helpers ----

QString KTVideoViewController::normalizedHandle(const QString &text)
{
    // Trims first, then drops every leading "@": " @@ann " becomes "ann". Text made only of "@"
    // gives an empty string, which callers treat as no handle.
    QString t = text.trimmed();
    int i = 0;
    while (i < t.size() && t.at(i) == QLatin1Char('@'))
        ++i;
    return t.mid(i);
}

QString KTVideoViewController::digitsOnly(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        // Digits of other scripts are kept but not converted to 0–9, so they don't compare equal
        // to their ASCII counterparts. "(555) 01-00" gives "5550100".
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c.unicode() > 0x7f && c.isDigit()))
            out += c;
    }
    return out;
}

bool KTVideoViewController::looksLikeEmail(const QString &text)
{
    const int at = int(text.indexOf(QLatin1Char('@')));
    return at > 0 && text.indexOf(QLatin1Char('.'), at) > at && !text.contains(QLatin1Char(' '));
}

// One character outside the allowed set rejects the whole text, so letters never get silently
// dropped. "+1 (555) 010-99" gives "155501099", while "555-010" has only six digits and gives an
// empty string.
QString KTVideoViewController::guestPhoneDigits(const QString &text)
{
    static const QString allowed = QStringLiteral("0123456789 +-().");
    for (const QChar c : text) {
        if (!allowed.contains(c))
            return {};
    }
    const QString digits = digitsOnly(text);
    return digits.size() >= 7 ? digits : QString();
}

// One field that both sides fill with the same text is enough, and an empty field never counts as
// a match. Phones are compared as written, so "555-0100" and "5550100" don't match here.
bool KTVideoViewController::isSamePerson(const QVariantMap &a, const QVariantMap &b)
{
    for (const char *key : {"email", "phone", "handle", "uuid"}) {
        const QString k = QString::fromLatin1(key);
        const QString x = a.value(k).toString();
        const QString y = b.value(k).toString();
        if (!x.isEmpty() && !y.isEmpty() && x.compare(y, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// An empty result tells the search to treat the query as text. "42" gives "42", a single "4" gives
// nothing, and "ann 42" gives nothing either because its letters aren't allowed, although it has
// two digits.
QString KTVideoViewController::phoneDigitsOfQuery(const QString &query)
{
    const QString d = digitsOnly(query);
    if (d.size() < 2)
        return {};
    static const QString allowed = QStringLiteral("0123456789+()-. ");
    for (const QChar c : query) {
        if (!allowed.contains(c))
            return {};
    }
    return d;
}

namespace {
QString str(const QVariantMap &m, const QString &key)
{
    // The common case (a text) without the general conversion: this runs over every contact on
    // every search.
    const auto it = m.constFind(key);
    if (it == m.constEnd())
        return {};
    if (it->typeId() == QMetaType::QString)
        return it->toString();
    return KTJson::stringValue(m, key, QString());
}
// Convenient for literal keys, but it builds a new QString on each call. The search loop uses the
// constants below instead.
QString str(const QVariantMap &m, const char *key)
{
    return str(m, QString::fromLatin1(key));
}

const QString kDisplayName = QStringLiteral("displayName");
const QString kOrganization = QStringLiteral("organization");
const QString kEmail = QStringLiteral("email");
const QString kUserHandle = QStringLiteral("userHandle");
const QString kUserExtension = QStringLiteral("userExtension");
const QString kMobilePhone = QStringLiteral("mobilePhone");
const QString kPrimaryPhone = QStringLiteral("primaryPhoneNumber");
const QString kPhoneNumbers = QStringLiteral("phoneNumbers");

// The contact's numbers in the order the phone rule tests them.
QStringList contactNumbers(const QVariantMap &c)
{
    QStringList numbers = KTJson::stringListValue(c, kPhoneNumbers);
    // Empty entries go first, so callers needn't test for them. The mobile number is added last
    // and may repeat one from the list; that does no harm, since the callers stop at their first
    // hit.
    numbers.removeAll(QString());
    const QString mobile = str(c, kMobilePhone);
    if (!mobile.isEmpty())
        numbers << mobile;
    return numbers;
}
} // namespace

// Finds callable people for the text q or, when p isn't empty, by the digits p alone; names aren't
// compared then. Rows are collected in three lists so that extension hits come before phone hits,
// whatever the order of the contacts. The set of lower-case handles keeps a person from appearing
// twice.
QVariantList KTVideoViewController::matchLocalPeople(const QVariantList &contacts, const QString &q, const QString &p)
{
    const qsizetype n = p.size();
    QSet<QString> taken;
    QVariantList exact, phones, texts;
    // The directory is asked only for two to nine digits and only if the hook is set. Its owner
    // enters the taken set first, so a contact with the same handle is skipped below and the
    // directory row stands.
    if (n >= 2 && n <= 9 && KTVideoPeopleHooks::extensionLookup) {
        const QVariantMap entry = KTVideoPeopleHooks::extensionLookup(p);
        const QString owner = normalizedHandle(str(entry, "ownerHandle"));
        if (!owner.isEmpty()) {
            taken.insert(owner.toLower());
            const QString number = str(entry, "number");
            exact << QVariantMap{{"handle", owner},
                                 {"name", str(entry, "nameOnly")},
                                 {"phone", QStringLiteral("ext %1").arg(number.isEmpty() ? p : number)},
                                 {"source", "directory"}};
        }
    }
    for (const QVariant &v : contacts) {
        const QVariantMap c = v.toMap();
        const QString h = normalizedHandle(str(c, kUserHandle));
        // A contact without a handle can't be called and gets no row. The explain methods below
        // tell the user about such contacts when nothing else was found.
        if (h.isEmpty() || taken.contains(h.toLower()))
            continue;
        QString name = str(c, kDisplayName).trimmed();
        if (name.isEmpty())
            name = str(c, kOrganization);
        if (p.isEmpty()) {
            bool match = false;
            for (const QString &field : {name, str(c, kOrganization), str(c, kEmail), h}) {
                if (!field.isEmpty() && field.contains(q, Qt::CaseInsensitive)) {
                    match = true;
                    break;
                }
            }
            if (match) {
                taken.insert(h.toLower());
                QVariantMap row{{"handle", h}, {"name", name}, {"source", "contact"}};
                // The row shows the primary number as extra information; the number played no part
                // in this text match.
                const QString primary = str(c, kPrimaryPhone);
                if (!primary.isEmpty())
                    row.insert(QStringLiteral("phone"), primary);
                texts << row;
            }
        } else {
            if (n <= 9) {
                const QString ext = digitsOnly(str(c, kUserExtension));
                // An extension has to match in full: "42" finds extension 42 but not 421. Digits
                // are extracted first, so punctuation in the stored extension doesn't matter.
                if (!ext.isEmpty() && ext == p) {
                    taken.insert(h.toLower());
                    exact << QVariantMap{{"handle", h},
                                         {"name", name},
                                         {"phone", QStringLiteral("ext %1").arg(ext)},
                                         {"source", "contact"}};
                    // With five to nine digits the phone rule below would apply as well. Moving on
                    // here keeps the same contact from getting a second row.
                    continue;
                }
            }
            // Fewer than five digits would occur inside too many numbers to be useful. The query
            // may sit anywhere in the number: "5550100" is found in "+1 (555) 010-0123", whose
            // digits are 15550100123. The row shows the number that matched.
            if (n >= 5) {
                for (const QString &number : contactNumbers(c)) {
                    const QString d = digitsOnly(number);
                    if (!d.isEmpty() && d.contains(p)) {
                        taken.insert(h.toLower());
                        phones << QVariantMap{{"handle", h}, {"name", name}, {"phone", number}, {"source", "contact"}};
                        break;
                    }
                }
            }
        }
        // With eight or more rows the loop ends here and later contacts aren't looked at, so the
        // order of the contacts decides who gets in when there are many hits.
        if (exact.size() + phones.size() + texts.size() > 7)
            break;
    }
    return exact + phones + texts;
}

QVariantList KTVideoViewController::localHubCandidates(const QString &query, const QString &digits) const
{
    return matchLocalPeople(contactsCache, query, digits);
}

// Called when the local search found nothing, and repeats the number rules of matchLocalPeople
// without its handle test. A contact found here therefore lacks a handle, which is what the
// message says. The two sets of rules have to change together, or the message could name someone
// who does have a handle.
void KTVideoViewController::explainNoMatchForNumber(const QString &p)
{
    const qsizetype n = p.size();
    // The wording follows the length of the query: "42" is called "extension 42", while ten or
    // more digits are called "a number containing" them.
    const QString subject =
        n <= 9 ? QStringLiteral("extension %1").arg(p) : QStringLiteral("a number containing %1").arg(p);
    for (const QVariant &v : std::as_const(contactsCache)) {
        const QVariantMap c = v.toMap();
        bool found = false;
        if (n <= 9) {
            const QString ext = digitsOnly(str(c, "userExtension"));
            found = !ext.isEmpty() && ext == p;
        }
        // Five to nine digits go through both tests, as in the search: the extension first, then
        // the phone numbers.
        if (!found && n >= 5) {
            for (const QString &number : contactNumbers(c)) {
                if (digitsOnly(number).contains(p)) {
                    found = true;
                    break;
                }
            }
        }
        if (found) {
            QString name = str(c, "displayName").trimmed();
            if (name.isEmpty())
                name = QStringLiteral("A contact");
            hubStatusLabel->setText(
                QStringLiteral("%1 has %2 but no Keltrano handle, so they can't be video called.").arg(name, subject));
            refreshStatusLineSoon();
            return;
        }
    }
    hubStatusLabel->setText(QStringLiteral("No contact has %1.").arg(subject));
    refreshStatusLineSoon();
}

// Looks for the first contact whose email contains the query and who has no handle. When there is
// none, the status line is left as it is.
void KTVideoViewController::explainNoHandleForEmail(const QString &query)
{
    for (const QVariant &v : std::as_const(contactsCache)) {
        const QVariantMap c = v.toMap();
        const QString email = str(c, "email");
        if (email.isEmpty() || !email.contains(query, Qt::CaseInsensitive) || !str(c, "userHandle").isEmpty())
            continue;
        QString name = str(c, "displayName").trimmed();
        if (name.isEmpty())
            name = QStringLiteral("A contact");
        hubStatusLabel->setText(
            QStringLiteral("%1 has that email but no Keltrano handle, so they can't be video called.").arg(name));
        refreshStatusLineSoon();
        return;
    }
}

// ---- Hub search ----

QString KTVideoViewController::currentHubQuery() const
{
    return normalizedHandle(hubSearchField->text());
}

void KTVideoViewController::hubSearchTextChanged()
{
    // Stopping the timer on each edit makes the wait count from the last one. When fewer than two
    // characters remain, the timer stays stopped and the old results go at once.
    hubSearchTimer->stop();
    if (currentHubQuery().size() >= 2)
        hubSearchTimer->start();
    else
        setHubResults({});
}

// Keeps a contact list for 300 seconds. An invalid time, as resetForAccountChange leaves it,
// counts as stale, so the next call loads again.
void KTVideoViewController::loadContactsIfStale()
{
    if (contactsCacheTime.isValid() && contactsCacheTime.secsTo(QDateTime::currentDateTimeUtc()) < 300)
        return;
    if (!KTVideoPeopleHooks::contactList)
        return;
    // Captured before the request so that a list asked for under one account can't fill the cache
    // after a change to another.
    const int generation = accountGeneration;
    KTVideoPeopleHooks::contactList(this, [this, generation](const QVariantList &contacts) {
        if (generation != accountGeneration)
            return;
        contactsCache = contacts;
        contactsCacheTime = QDateTime::currentDateTimeUtc();
    });
}

// Shows results in stages: local rows at once, then the online state of each, then people found by
// the service. The later stages carry the query q with them, because the user may have typed on
// before they arrive.
void KTVideoViewController::runHubSearch(const QString &q)
{
    if (q.size() < 2)
        return;
    const QString p = phoneDigitsOfQuery(q);
    const QVariantList local = localHubCandidates(q, p);
    // The rows have to be in place before the requests below, since their answers update or extend
    // hubResults instead of starting a new list.
    setHubResults(local);
    if (local.isEmpty()) {
        if (!p.isEmpty())
            explainNoMatchForNumber(p);
        else if (q.contains(QLatin1Char('@')))
            explainNoHandleForEmail(q);
    }
    KTVideoSignalingManager *s = KTVideoSignalingManager::instance();
    // Rows built from contacts or the directory carry no online state, so it is asked for one
    // handle at a time.
    for (const QVariant &v : local) {
        const QString h = v.toMap().value(QStringLiteral("handle")).toString();
        s->resolveHandle(h, this, [this, q, h](const QVariantMap &user, const QString &) { applyHubPresence(q, h, user); });
    }
    s->searchHandles(q, this, [this, q](const QVariantList &users) { mergeHubServerResults(q, users); });
}

void KTVideoViewController::applyHubPresence(const QString &q, const QString &h, const QVariantMap &user)
{
    // An answer for an older query is dropped, as is one without a user. The row then keeps no
    // "online" value and is drawn as offline.
    if (user.isEmpty() || currentHubQuery() != q)
        return;
    // The list holds the rows as values, so changing one means changing a copy. A new list is
    // built and set as a whole, which also redraws it.
    QVariantList rows;
    for (const QVariant &v : std::as_const(hubResults)) {
        QVariantMap row = v.toMap();
        if (row.value(QStringLiteral("handle")).toString().compare(h, Qt::CaseInsensitive) == 0)
            row.insert(QStringLiteral("online"), KTJson::boolValue(user, QStringLiteral("online"), false));
        rows << row;
    }
    setHubResults(rows);
}

// Adds the service's people below the local rows. On a shared handle the local row wins and keeps
// its name and phone: with "Ann" already listed, an answer of "@ann" and "bob" adds only "bob".
void KTVideoViewController::mergeHubServerResults(const QString &q, const QVariantList &users)
{
    if (currentHubQuery() != q)
        return;
    QSet<QString> taken;
    QVariantList rows = hubResults;
    for (const QVariant &v : std::as_const(rows))
        taken.insert(v.toMap().value(QStringLiteral("handle")).toString().toLower());
    for (const QVariant &v : users) {
        const QString h = normalizedHandle(str(v.toMap(), "handle"));
        if (h.isEmpty() || taken.contains(h.toLower()))
            continue;
        taken.insert(h.toLower());
        // The row goes in as received, perhaps with a leading "@" in its handle. That is why
        // drawing and picking both normalize the handle again.
        rows << v;
    }
    setHubResults(rows);
}

// The one place here that replaces hubResults, so the stored rows and the drawn ones stay in step.
// pickHubResult relies on this when it uses a list row as an index.
void KTVideoViewController::setHubResults(const QVariantList &rows)
{
    hubResults = rows;
    hubResultList->setVisible(!rows.isEmpty());
    hubResultList->setFixedHeight(rows.isEmpty() ? 0 : 140);
    renderHubResults();
}

void KTVideoViewController::renderHubResults()
{
    hubResultList->clear();
    const QString green = KTAppearance::greenColor().name();
    for (const QVariant &v : std::as_const(hubResults)) {
        const QVariantMap r = v.toMap();
        const bool online = KTJson::boolValue(r, QStringLiteral("online"), false);
        const QString handle = normalizedHandle(str(r, "handle"));
        const QString name = str(r, "name");
        const QString phone = str(r, "phone");
        QString text = QStringLiteral("<span style='color:%1'>●</span> ").arg(online ? green : QStringLiteral("#8e8e93"));
        // A name that merely repeats the handle, with or without "@", is shown once as "@ann".
        // Both texts are escaped because the label renders rich text, and they are filled in with
        // one arg call, so a "%2" inside a name isn't taken for a placeholder.
        if (!name.isEmpty() && name.compare(handle, Qt::CaseInsensitive) != 0
            && name.compare(QStringLiteral("@") + handle, Qt::CaseInsensitive) != 0)
            text += QStringLiteral("<b>%1</b><span style='color:gray'> (@%2)</span>")
                        .arg(name.toHtmlEscaped(), handle.toHtmlEscaped());
        else
            text += QStringLiteral("<b>@%1</b>").arg(handle.toHtmlEscaped());
        if (!phone.isEmpty())
            text += QStringLiteral("<span style='color:gray'>&nbsp;&nbsp;· %1</span>").arg(phone.toHtmlEscaped());
        // Giving the list as parent appends the item, which keeps the list in the same order as
        // hubResults.
        auto *item = new QListWidgetItem(hubResultList);
        item->setSizeHint(QSize(0, 30));
        auto *label = new QLabel(text);
        label->setTextFormat(Qt::RichText);
        label->setContentsMargins(8, 0, 8, 0);
        // The label covers its item, so without this it would receive the clicks meant for the
        // list.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        hubResultList->setItemWidget(item, label);
    }
}

void KTVideoViewController::pickHubResult(int row)
{
    // Also covers a row of -1 and a row number that no longer fits a list that has since become
    // shorter.
    if (row < 0 || row >= hubResults.size())
        return;
    const QVariantMap r = hubResults.at(row).toMap();
    const QString h = normalizedHandle(str(r, "handle"));
    if (h.isEmpty())
        return;
    const QString name = str(r, "name");
    // Stored under the lower-case handle, so a lookup doesn't depend on how the handle was
    // spelled. Without a name, an earlier entry is kept.
    if (!name.isEmpty())
        hubSelectedNames.insert(h.toLower(), name);
    addHubSelection(h);
    hubSearchField->clear();
    setHubResults({});
}

void KTVideoViewController::addHubSelection(const QString &handle)
{
    // Handles that differ only in case count as the same person; the spelling picked first stays.
    if (hubSelectedHandles.contains(handle, Qt::CaseInsensitive))
        return;
    hubSelectedHandles << handle;
    refreshHubSelection();
}

void KTVideoViewController::hubStartClicked()
{
    if (!hubSelectedHandles.isEmpty())
        startCallWithHandles(hubSelectedHandles);
    else
        startInstantMeeting();
}

// ---- Ringing ----

void KTVideoViewController::startCallWithHandles(const QStringList &handles)
{
    KTVideoCallManager *m = KTVideoCallManager::instance();
    if (inCall || m->isInRoom()) {
        // With others in the room, the user decides what happens to the call. Alone in a scheduled
        // meeting the user is asked too, with a count of 0, as others may still be expected. Only
        // a room without scheduled info is left without asking.
        const int others = m->peerCount();
        if (others > 0) {
            askToCallHandles(handles, others);
            return;
        }
        if (!m->scheduledRoomInfo().isEmpty()) {
            askToCallHandles(handles, 0);
            return;
        }
        qInfo().noquote() << "[KTVideoVC] startCallWithHandles: alone in an ad-hoc room - leaving it for the new call";
        stopWaitingCountdown();
        m->leaveRoom();
    }
    if (KTVideoSignalingManager::instance()->registrationState() != KTVideoRegistrationState::Registered) {
        hubStatusLabel->setText(QStringLiteral("Not connected to video yet."));
        refreshStatusLineSoon();
        return;
    }
    QStringList names;
    for (const QString &h : handles) {
        // The rows appear before the service answers. handleDidSendInvites and
        // handleInviteeDidRespond later find them again by handle.
        setRingStatus(QStringLiteral("Calling…"), h, false);
        names << QStringLiteral("@") + h;
    }
    hubStatusLabel->setText(QStringLiteral("Calling %1…").arg(names.join(QStringLiteral(", "))));
    m->callHandles(handles);
}

// An otherCount of 0 stands for being alone in a scheduled meeting, which has nobody to end a call
// for; hence the different wording and buttons.
void KTVideoViewController::askToCallHandles(const QStringList &handles, int otherCount)
{
    QStringList at;
    for (const QString &h : handles)
        at << QStringLiteral("@") + h;
    const QString names = at.join(QStringLiteral(", "));
    QString informative;
    QStringList buttons;
    if (otherCount <= 0) {
        informative = QStringLiteral("Add %1 to this meeting, or leave it and call %1 instead?").arg(names);
        buttons = {QStringLiteral("Add to This Call"), QStringLiteral("Leave and Call"), QStringLiteral("Cancel")};
    } else {
        // A count of 1 reads "1 other person is in this call", a count of 3 "3 other people are in
        // this call".
        informative = QStringLiteral("%1 other %2 in this call. Add %3 to it, or end it and call %3 instead?")
                          .arg(otherCount)
                          .arg(otherCount == 1 ? QStringLiteral("person is") : QStringLiteral("people are"), names);
        buttons = {QStringLiteral("Add to This Call"), QStringLiteral("End Call and Call"), QStringLiteral("Cancel")};
    }
    // The answer may come after this controller is gone. The QPointer is null by then, and the
    // callback returns.
    const QPointer<KTVideoViewController> self(this);
    presentDialog(QStringLiteral("You're already in a video call"), informative, buttons,
                  [self, handles](int index) {
                      if (!self)
                          return;
                      // The index follows the order of the buttons above, so reordering them means
                      // changing these tests. Cancel, at 2, falls through and does nothing.
                      if (index == 0) {
                          for (const QString &h : handles)
                              self->setRingStatus(QStringLiteral("Calling…"), h, false);
                          KTVideoCallManager::instance()->inviteHandles(handles);
                      } else if (index == 1) {
                          self->stopWaitingCountdown();
                          KTVideoCallManager::instance()->leaveRoom();
                          // Starts over from the top, so the room and registration checks run
                          // again for the new call.
                          self->startCallWithHandles(handles);
                      }
                  },
                  false);
}

// Shows one row per handle, made on its first status and reused for later ones. A final status
// hides the cancel button and takes the row away after four seconds; an empty handle is ignored.
void KTVideoViewController::setRingStatus(const QString &status, const QString &handle, bool final)
{
    if (handle.isEmpty())
        return;
    const QString key = handle.toLower();
    QWidget *row = ringRows.value(key);
    if (!row) {
        row = new QWidget(ringPanel);
        row->setStyleSheet(QStringLiteral("background: transparent;"));
        auto *label = new QLabel(row);
        label->setObjectName(QStringLiteral("ringLabel"));
        label->setGeometry(10, 5, 190, 16);
        label->setStyleSheet(QStringLiteral("color: white; font-size: 12px; background: transparent;"));
        label->setTextFormat(Qt::PlainText);
        auto *cancel = new QToolButton(row);
        cancel->setObjectName(QStringLiteral("ringCancel"));
        cancel->setAutoRaise(true);
        cancel->setGeometry(206, 3, 20, 20);
        cancel->setIcon(KTImages::symbolIcon(QStringLiteral("xmark.circle.fill"), QColor(255, 255, 255, 178), 16));
        cancel->setIconSize(QSize(16, 16));
        cancel->setToolTip(QStringLiteral("Stop ringing"));
        cancel->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
        // The row goes at once, without waiting for the service to confirm the cancellation.
        connect(cancel, &QToolButton::clicked, this, [this, handle] {
            KTVideoCallManager::instance()->cancelInviteForHandle(handle);
            removeRingEntry(handle);
        });
        ringRows.insert(key, row);
        ringOrder << key;
        // A child added to a parent that is already visible stays hidden until it is shown.
        row->show();
    }
    // ringRows keeps only the plain row widget, so its parts are found by object name. The text is
    // cut to 190 pixels, the label's width set above; the two numbers belong together.
    if (auto *label = row->findChild<QLabel *>(QStringLiteral("ringLabel"))) {
        const QString text = QStringLiteral("@%1 — %2").arg(handle, status);
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, 190));
    }
    if (auto *cancel = row->findChild<QToolButton *>(QStringLiteral("ringCancel")))
        cancel->setVisible(!final);
    layoutNotices();
    // The row may already be gone when the timer fires; removeRingEntry then finds nothing and
    // returns.
    if (final)
        QTimer::singleShot(4000, this, [this, handle] { removeRingEntry(handle); });
}

// Safe to call twice for one handle: the first call takes the row out of the map, and the second
// gets null.
void KTVideoViewController::removeRingEntry(const QString &handle)
{
    const QString key = handle.toLower();
    QWidget *row = ringRows.take(key);
    if (!row)
        return;
    // Deletion waits for the event loop because this can run from the click of the row's own
    // cancel button, which must not be destroyed while its signal is being handled.
    row->deleteLater();
    ringOrder.removeAll(key);
    layoutNotices();
}

void KTVideoViewController::clearRingEntries()
{
    // Works on a copy of the keys, as each removal changes ringRows.
    const QStringList keys = ringRows.keys();
    for (const QString &k : keys)
        removeRingEntry(k);
}

// Turns the service's acknowledgement into row states. Ringing stays open until the person
// responds, while an offline or unknown handle is final and its row disappears by itself.
void KTVideoViewController::handleDidSendInvites(const QVariantMap &ack)
{
    for (const QString &h : KTJson::stringListValue(ack, QStringLiteral("ringing")))
        setRingStatus(QStringLiteral("Ringing…"), h, false);
    for (const QString &h : KTJson::stringListValue(ack, QStringLiteral("offline")))
        setRingStatus(QStringLiteral("Offline"), h, true);
    for (const QString &h : KTJson::stringListValue(ack, QStringLiteral("unknown")))
        setRingStatus(QStringLiteral("No such handle"), h, true);
}

void KTVideoViewController::handleInviteeDidRespond(const QString &handle, bool accepted, const QString &reason)
{
    qInfo().noquote() << QStringLiteral("[KTVideoVC] invitee @%1 -> %2")
                             .arg(handle, accepted ? QStringLiteral("accepted")
                                                   : (reason.isEmpty() ? QStringLiteral("declined") : reason));
    if (accepted) {
        removeRingEntry(handle);
        return;
    }
    static const QHash<QString, QString> labels{{"declined", "Declined"},
                                                {"busy", "Busy"},
                                                {"timeout", "No answer"},
                                                {"offline", "Offline"}};
    // A reason missing from the table, or an empty one, shows as "Declined". The log line above
    // keeps the reason as received.
    setRingStatus(labels.value(reason, QStringLiteral("Declined")), handle, true);
}

void KTVideoViewController::plusClicked()
{
    auto *picker = new KTVideoPeoplePickerViewController(this);
    // The picker deletes itself on closing, since open() returns at once and nothing here keeps a
    // pointer to it.
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    picker->setActionTitle(QStringLiteral("Add to Call"));
    const QPointer<KTVideoViewController> self(this);
    picker->completion = [self](const QStringList &handles) {
        // Confirming without a selection leaves the call untouched. The same "Calling…" rows are
        // used as for a new call, but the people are invited into the current room.
        if (!self || handles.isEmpty())
            return;
        for (const QString &h : handles)
            self->setRingStatus(QStringLiteral("Calling…"), h, false);
        KTVideoCallManager::instance()->inviteHandles(handles);
    };
    picker->open();
}

// ---- The meeting with a link ----

void KTVideoViewController::startInstantMeeting()
{
    // creatingMeeting stays true from the request to its answer, so a second click in between
    // doesn't create a second room.
    if (creatingMeeting || inCall || KTVideoCallManager::instance()->isInRoom())
        return;
    KTVideoSignalingManager *s = KTVideoSignalingManager::instance();
    if (s->registrationState() != KTVideoRegistrationState::Registered) {
        hubStatusLabel->setText(QStringLiteral("Not connected to video yet."));
        refreshStatusLineSoon();
        return;
    }
    creatingMeeting = true;
    refreshHubSelection();
    hubStatusLabel->setText(QStringLiteral("Setting up your meeting…"));
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const int generation = accountGeneration;
    // The room runs from now for 3600 seconds, which is the hour that showLinkReady promises.
    // Changing one means changing the other.
    s->createScheduledRoom(QStringLiteral("Video call"), start, start.addSecs(3600), QStringLiteral("open"), {}, this,
                           [this, start, generation](const QVariantMap &result, const KTVideoSignalingError &error) {
                               // Returning early leaves creatingMeeting alone on purpose:
                               // resetForAccountChange has already cleared it, and it may since
                               // belong to a request of the new account.
                               if (generation != accountGeneration)
                                   return;
                               instantMeetingCreated(start, result, error);
                           });
}

void KTVideoViewController::instantMeetingCreated(const QDateTime &start, const QVariantMap &result,
                                                  const KTVideoSignalingError &error)
{
    // Cleared ahead of all the outcomes below, so the user can try again after a failure.
    creatingMeeting = false;
    refreshHubSelection();
    const QString code = str(result, "code");
    if (!error.message.isEmpty()) {
        hubStatusLabel->setText(QStringLiteral("Couldn't set up the meeting: %1").arg(error.message));
        refreshStatusLineSoon();
        return;
    }
    // Success needs both no error code and a room code. An error that carries a code but no
    // message falls through to the general text at the end.
    if (error.code.isEmpty() && !code.isEmpty()) {
        QVariantMap record{{"code", code}, {"start", start}, {"people", 0}};
        const QVariant display = result.value(QStringLiteral("display"));
        // When the service sends no display form, one is made from the code, so the user still
        // sees a readable meeting code.
        record.insert(QStringLiteral("display"), KTJson::isNull(display)
                                                     ? KTVideoSignalingManager::formattedMeetingCode(code)
                                                     : KTJson::toString(display, QString()));
        // The link under "codeLink" is preferred, with "link" as the fallback. When both are empty
        // the record gets no link, and the panel, copying and sharing make do with the display
        // code.
        QString link = str(result, "codeLink");
        if (link.isEmpty())
            link = str(result, "link");
        if (!link.isEmpty())
            record.insert(QStringLiteral("link"), link);
        scheduledMeeting = record;
        showLinkReady();
        return;
    }
    hubStatusLabel->setText(QStringLiteral("Couldn't set up the meeting: %1").arg(QStringLiteral("no room code came back")));
    refreshStatusLineSoon();
}

void KTVideoViewController::showLinkReady()
{
    QString text = QStringLiteral("Your meeting is ready — share the link, then join when you're set. The room stays "
                                  "open for an hour.");
    const QString link = str(scheduledMeeting, "link");
    const QString display = str(scheduledMeeting, "display");
    if (!link.isEmpty())
        text += QStringLiteral("\n\n") + link;
    if (!display.isEmpty())
        text += QStringLiteral("\nMeeting code  ") + display;
    linkReadyLabel->setText(text);
    hubPickerPanel->hide();
    linkReadyPanel->show();
    hubStatusLabel->setText(QStringLiteral("Meeting room is open now."));
}

// Forgets the record and brings the picker back. The method itself makes no request to close the
// room.
void KTVideoViewController::leaveLinkReadyPanel()
{
    scheduledMeeting.clear();
    linkReadyPanel->hide();
    hubPickerPanel->show();
    updateHubStatus();
}

void KTVideoViewController::copyMeetingLink()
{
    const QString link = str(scheduledMeeting, "link");
    // Without a link the display code is copied instead, and the status text says which of the two
    // it was. With neither, the clipboard keeps its content.
    const QString text = link.isEmpty() ? str(scheduledMeeting, "display") : link;
    if (text.isEmpty())
        return;
    KTDesktop::copyToClipboard(text);
    hubStatusLabel->setText(link.isEmpty() ? QStringLiteral("Meeting code copied") : QStringLiteral("Meeting link copied"));
    refreshStatusLineSoon();
}

void KTVideoViewController::showShareMenu(QWidget *anchor)
{
    // Despite the variable's name this can be the display code. The email then carries the code,
    // and the browser item is left out because the text doesn't start with "http".
    QString link = str(scheduledMeeting, "link");
    if (link.isEmpty())
        link = str(scheduledMeeting, "display");
    if (link.isEmpty())
        return;
    // popup() returns while the menu is still open, so the menu lives on the heap and deletes
    // itself on closing.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Reads scheduledMeeting again when clicked, while the two items below use the link captured
    // when the menu was built.
    menu->addAction(QStringLiteral("Copy Link"), this, &KTVideoViewController::copyMeetingLink);
    menu->addAction(QStringLiteral("Email Link…"), this, [link] {
        // One encoded value per item: a link holding "&cc=" or "#" adds no header to the mail.
        KTDesktop::openUrl(QUrl::fromEncoded("mailto:?subject="
                                             + QUrl::toPercentEncoding(QStringLiteral("Join my Keltrano video meeting"))
                                             + "&body=" + QUrl::toPercentEncoding(link),
                                             QUrl::StrictMode));
    });
    // Only a link that parses as http(s) opens in the browser: a "http"-prefixed text with any
    // other scheme is not handed to the desktop.
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (link.startsWith(QLatin1String("http")) && url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        menu->addAction(QStringLiteral("Open in Browser"), this, [url] { KTDesktop::openUrl(url); });
    menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
}

void KTVideoViewController::joinCreatedMeeting()
{
    // Joins with the plain code, not the display form made for reading. The record itself is kept,
    // unlike in leaveLinkReadyPanel.
    const QString code = str(scheduledMeeting, "code");
    if (code.isEmpty())
        return;
    linkReadyPanel->hide();
    hubPickerPanel->show();
    joinRoomWithCode(code);
}

void KTVideoViewController::resetForAccountChange()
{
    // Raised first, so contact lists and meetings still on their way for the former account are
    // dropped when they arrive.
    ++accountGeneration;
    stopWaitingCountdown();
    apptBoot.clear();
    accountUsers.clear();
    contactsCache.clear();
    contactsCacheTime = QDateTime();
    scheduledMeeting.clear();
    hubSelectedHandles.clear();
    hubSelectedNames.clear();
    hubSearchTimer->stop();
    {
        // Keeps the clearing from signalling a text change; the results are emptied by hand below
        // instead. Late search answers fall away too, because the now empty field no longer equals
        // their query of at least two characters.
        const QSignalBlocker block(hubSearchField);
        hubSearchField->clear();
    }
    setHubResults({});
    // Has to be reset here, since the answer that would normally do it is dropped by the
    // generation check. Left true, it would block startInstantMeeting for the new account.
    creatingMeeting = false;
    refreshHubSelection();
    linkReadyPanel->hide();
    hubPickerPanel->show();
    resetScheduleFormState();
    updateHubStatus();
}
