// Caller notes on the intelligence service, and the screen's confirmation box.

#include "VoicemailViewController.h"

#include "KTHttp.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTPhoneKit.h"
#include "KTPlainText.h"
#include "VMTableView.h"
#include "VoicemailDisplay.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Shows a choice box and carries caller notes to and from the intelligence service over HTTP,
// signed with the login's API key. Editing, creating and deleting a note all pass through
// intelligenceRequest, which picks the host, and decodeIntelligenceReply, which folds transport,
// status and JSON results into one callback where an empty error text means success. fetchAuthTest
// fills userId and orgId, and orgId goes into the body of a new note. Replies come back later, so
// the screen's callbacks test a QPointer before they touch it. The choice box does not block its
// caller: it reports the index of the clicked label, or -1 when no listed button was clicked.
void showChoiceDialog(QWidget *parent, const QString &text, const QString &informativeText, const QStringList &labels,
                      bool destructive, std::function<void(int)> completion)
{
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::NoIcon);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    // The text carries service data (mailbox names): never read as markup.
    KTPlainText::setInformativeText(box, informativeText);
    // Kept in the order of labels, because the position in this list is the number handed to
    // completion.
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < labels.size(); ++i) {
        // The first label is the action and the rest are ways out. With exactly one reject button
        // Qt also makes it the escape button, so for {"Delete", "Cancel"} the Escape key reports 1
        // and the action is not run.
        const QMessageBox::ButtonRole role = i == 0 ? (destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole)
                                                    : QMessageBox::RejectRole;
        buttons << box->addButton(labels.at(i), role);
    }
    // Return triggers the first label. The qobject_cast is needed because the list holds
    // QAbstractButton while setDefaultButton takes a QPushButton.
    if (!buttons.isEmpty())
        box->setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    // The argument of finished is ignored, since for custom buttons it does not give the index;
    // clickedButton does. The completion may be empty, as for a plain "OK" notice.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, completion](int) {
        if (completion)
            completion(int(buttons.indexOf(box->clickedButton())));
    });
    // open() returns at once and the completion runs later from the event loop, so callers must
    // capture what they need by value and guard the screen pointer.
    box->open();
}

// Calls the completion exactly once on each path. The order matters: no HTTP status first, then a
// status outside 200 to 299, then an empty body, and JSON is parsed only for what remains.
void VoicemailViewController::decodeIntelligenceReply(const KTHttpResponse &response, const RequestCompletion &completion)
{
    // Status 0 means that no HTTP answer came, so the text is the transport's own message instead
    // of a status number.
    if (response.statusCode == 0) {
        completion(QVariant(), response.errorMessage());
        return;
    }
    if (response.statusCode < 200 || response.statusCode > 299) {
        completion(QVariant(), QStringLiteral("Server error: %1").arg(response.statusCode));
        return;
    }
    // A success without a body, such as a 204 to a delete, gives an invalid value and an empty
    // error. Callers must therefore judge success by the error text, not by whether the value is
    // valid.
    if (response.body.trimmed().isEmpty()) {
        completion(QVariant(), QString());
        return;
    }
    QString error;
    const QVariant value = KTJson::parse(response.body, &error);
    // A 2xx answer whose body does not parse takes the error path, so the caller treats it as a
    // failed request.
    if (value.isValid())
        completion(value, QString());
    else
        completion(QVariant(), error);
}

// Without an API key the completion runs before this method returns; otherwise it runs when the
// reply arrives. Callers have to cope with both orders.
void VoicemailViewController::intelligenceRequest(const QByteArray &method, const QString &path, const QVariantMap &body,
                                                  bool hasBody, RequestCompletion completion)
{
    const QString key = KTLoginManager::instance()->apiKey();
    if (key.isEmpty()) {
        completion(QVariant(), QStringLiteral("Not authenticated"));
        return;
    }
    KTHttpRequest request;
    request.method = method;
    request.url = QUrl(path);
    request.headers.append({QByteArrayLiteral("X-API-Key"), key.toUtf8()});
    // hasBody is separate from body because an empty map could be a body too; the delete call
    // passes {} and false and sends none.
    if (hasBody)
        request.setJsonBody(body);
    KTLoginManager *login = KTLoginManager::instance();
    const QString primary = login->intelligenceBaseURL();
    const QString secondary = login->intelligenceFallbackBaseURL();
    // Holds just the completion and no screen pointer, so it can still run after the screen is
    // gone; the completions do their own check.
    auto done = [completion](const KTHttpResponse &response) { decodeIntelligenceReply(response, completion); };
    // Repeating a PUT or DELETE ends in the same state on the server, so these may be tried on
    // both hosts. A POST takes the stricter path below.
    if (method != "POST") {
        KTHttp::sendWithFailover(request, primary, secondary, this, done, 15000, 10000);
        return;
    }
    // A create that may have reached the primary host is not sent again: the note would be
    // stored twice. Only a request that certainly never arrived moves to the secondary host.
    request.timeoutMs = 15000;
    request.url = KTHttp::urlWithBase(primary, QUrl(path));
    QPointer<VoicemailViewController> self(this);
    // The second host is used when there was no status, the request certainly did not arrive, and
    // a different secondary is configured. A 500 from the primary, for example, goes straight to
    // done and ends as "Server error: 500".
    KTHttp::send(request, this, [self, request, path, secondary, primary, done](const KTHttpResponse &response) {
        if (!self || response.statusCode != 0 || !response.certainlyNotDelivered() || secondary.isEmpty()
            || secondary == primary) {
            done(response);
            return;
        }
        qInfo().noquote() << "[KTHttp] Primary failed (" + response.errorMessage() + ") for " + path + " — trying secondary";
        // The captured request is const inside this lambda, so the retry works on a copy with its
        // own timeout and host.
        KTHttpRequest again = request;
        again.timeoutMs = 10000;
        again.url = KTHttp::urlWithBase(secondary, QUrl(path));
        KTHttp::send(again, self, done);
    });
}

// Learns the user id and the id of the first managed organisation. An answer that is missing,
// refused or of another shape leaves both ids as they were.
void VoicemailViewController::fetchAuthTest()
{
    const QString key = KTLoginManager::instance()->apiKey();
    if (key.isEmpty())
        return;
    const QUrl url(KTLoginManager::instance()->intelligenceBaseURL() + QStringLiteral("/api/intelligence/auth-test"));
    if (!url.isValid())
        return;
    KTHttpRequest request;
    request.url = url;
    request.headers.append({QByteArrayLiteral("X-API-Key"), key.toUtf8()});
    request.timeoutMs = 10000;
    // connectSocketIO raises m_session when the account changes. Comparing it on arrival keeps a
    // late answer for the previous account from setting the new account's ids.
    const quint64 session = m_session;
    QPointer<VoicemailViewController> self(this);
    KTHttp::send(request, this, [self, session](const KTHttpResponse &response) {
        if (!self || self->m_session != session)
            return;
        if (response.statusCode == 0) {
            if (!response.errorMessage().isEmpty())
                qInfo().noquote() << "[VoicemailViewController] Auth-test failed: " + response.errorMessage();
            return;
        }
        if (response.statusCode < 200 || response.statusCode > 299)
            return;
        const QVariant parsed = response.json();
        if (!KTJson::isMap(parsed))
            return;
        const QVariant user = parsed.toMap().value(QStringLiteral("user"));
        if (!KTJson::isMap(user))
            return;
        const QVariantMap u = user.toMap();
        // The id is accepted as a number or as text. viewForRow compares userId with a note's
        // author to decide whether the edit and delete buttons appear.
        const QVariant rid = u.value(QStringLiteral("rid"));
        if (KTJson::isNumber(rid) || KTJson::isString(rid))
            self->userId = KTJson::toInt64(rid, 0);
        const QVariant orgs = u.value(QStringLiteral("managedOrgs"));
        // An empty list, or a first entry that is not a map, leaves orgId unchanged; later entries
        // are not looked at.
        if (KTJson::isList(orgs) && !orgs.toList().isEmpty() && KTJson::isMap(orgs.toList().first())) {
            const QVariant id = orgs.toList().first().toMap().value(QStringLiteral("id"));
            if (KTJson::isNumber(id) || KTJson::isString(id))
                self->orgId = KTJson::toInt64(id, 0);
        }
        qInfo().noquote() << QStringLiteral("[VoicemailViewController] Auth-test: userId=%1, orgId=%2").arg(self->userId).arg(self->orgId);
    });
}

// A note is stored under the caller's number, so a voicemail without a caller id opens no editor.
void VoicemailViewController::addNotePressed(int row)
{
    const VoicemailPtr vm = visibleAt(row);
    if (vm && !vm->callerId.isEmpty())
        showNoteInputForVoicemail(vm, {});
}

// Turns the id held by a row's button back into its record. An id that is no longer among the
// visible voicemails does nothing.
void VoicemailViewController::editNoteClicked(qint64 noteId)
{
    if (noteId <= 0)
        return;
    // Stops at the first match. If the same note hangs on several voicemails of one caller, one
    // editor opens, not several.
    for (const VoicemailPtr &vm : std::as_const(visibleVoicemails)) {
        for (const auto &note : std::as_const(vm->notes)) {
            if (note->rid == noteId) {
                showNoteInputForVoicemail(vm, note);
                return;
            }
        }
    }
}

// A null note means create, otherwise edit. A non-empty text takes precedence over the stored
// note, which is how a failed save brings back what was typed.
void VoicemailViewController::showNoteInputForVoicemail(const VoicemailPtr &vm, const QSharedPointer<CINoteRecord> &note,
                                                        const QString &text)
{
    const QString number = KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(vm->callerId));
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(note ? QStringLiteral("Edit Note") : QStringLiteral("Add Note"));
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = new QLabel(note ? QStringLiteral("Edit Note") : QStringLiteral("Add Note for %1").arg(number), dialog);
    // The heading can contain the caller's number, which is service data, so it must not be read
    // as markup.
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(vmFont(font(), 13, 700));
    layout->addWidget(heading);
    auto *hint = new QLabel(note ? QStringLiteral("Update the note text below.") : QStringLiteral("Enter a note about this caller."), dialog);
    layout->addWidget(hint);
    auto *edit = new QPlainTextEdit(dialog);
    edit->setObjectName(QStringLiteral("noteEdit"));
    edit->setFont(vmFont(font(), 13, 400));
    edit->setFixedSize(300, 100);
    if (!text.isEmpty())
        edit->setPlainText(text);
    else if (note && !note->noteText.isEmpty())
        edit->setPlainText(note->noteText);
    layout->addWidget(edit);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    QPointer<VoicemailViewController> self(this);
    // vm and note are captured as shared pointers, so both records outlive a list reload while the
    // editor is open. edit belongs to the dialog and still exists when accepted is emitted.
    connect(dialog, &QDialog::accepted, this, [self, edit, vm, note] {
        if (!self)
            return;
        // Text of nothing but spaces closes the editor without a request, so clearing an existing
        // note does not delete it.
        const QString typed = edit->toPlainText().trimmed();
        if (typed.isEmpty())
            return;
        // A failed save reopens the editor with the text, so nothing typed is lost.
        auto failed = [self, vm, note, typed](const QString &what, const QString &error) {
            qInfo().noquote() << "[VoicemailViewController] " + what + error;
            if (self)
                self->showNoteInputForVoicemail(vm, note, typed);
        };
        if (note) {
            const qint64 id = note->rid;
            self->intelligenceRequest("PUT", QStringLiteral("/api/intelligence/notes/%1").arg(id),
                                      QVariantMap{{QStringLiteral("note"), typed}}, true,
                                      [self, id, failed](const QVariant &, const QString &error) {
                if (!self)
                    return;
                if (!error.isEmpty()) {
                    failed(QStringLiteral("Edit note failed: "), error);
                    return;
                }
                qInfo().noquote() << QStringLiteral("[VoicemailViewController] Note %1 updated").arg(id);
                // After an edit the whole list is fetched again, so the row shows the service's
                // copy of the note rather than a local guess.
                self->fetchVoicemails();
            });
            return;
        }
        // Keeps the ASCII digits and drops everything else: "+1 (555) 010-0199" becomes
        // "15550100199".
        const QString digits = [&] {
            QString out;
            for (QChar c : vm->callerId) {
                if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                    out += c;
            }
            return out;
        }();
        const QVariantMap body{{QStringLiteral("note"), typed},
                               {QStringLiteral("orgId"), self->orgId},
                               {QStringLiteral("phoneNumber"), digits}};
        self->intelligenceRequest("POST", QStringLiteral("/api/intelligence/notes"), body, true,
                                  [self, vm, typed, digits, failed](const QVariant &value, const QString &error) {
            if (!self)
                return;
            if (!error.isEmpty()) {
                failed(QStringLiteral("Create note failed: "), error);
                return;
            }
            qInfo().noquote() << "[VoicemailViewController] Note created for " + digits;
            // A created note is shown without a reload, through a local record with the current
            // UTC time and "You" as its author.
            auto local = CINoteRecord::fromMap(QVariantMap{
                {QStringLiteral("noteText"), typed},
                {QStringLiteral("date"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                {QStringLiteral("authorName"), QStringLiteral("You")}});
            // The id is taken over if the service returned one, since editing and deleting both
            // address a note by its rid.
            if (KTJson::isMap(value) && value.toMap().contains(QStringLiteral("rid")))
                local->rid = KTJson::int64Value(value.toMap(), QStringLiteral("rid"), 0);
            // The longer notes list also outdates the height cached for this voicemail, because
            // heightForRow compares the note count.
            vm->notes.append(local);
            // Playback is tracked by row index, so an index past the end of the visible list is
            // dropped before the rows are rebuilt.
            if (self->playingRow >= self->visibleVoicemails.size())
                self->playingRow = -1;
            self->tableView->reloadAll();
        });
    });
    dialog->open();
    edit->setFocus();
}

// Choice 0 is the "Delete" label. "Cancel" and a closed box give another number and send nothing.
void VoicemailViewController::deleteNoteClicked(qint64 noteId)
{
    if (noteId <= 0)
        return;
    QPointer<VoicemailViewController> self(this);
    showChoiceDialog(this, QStringLiteral("Delete Note"),
                     QStringLiteral("Are you sure you want to delete this note? This cannot be undone."),
                     {QStringLiteral("Delete"), QStringLiteral("Cancel")}, true, [self, noteId](int choice) {
        if (choice == 0 && self)
            self->performDeleteNote(noteId);
    });
}

// The note stays on screen until the service confirms and the list is fetched again; a failure
// changes nothing but the log.
void VoicemailViewController::performDeleteNote(qint64 noteId)
{
    QPointer<VoicemailViewController> self(this);
    intelligenceRequest("DELETE", QStringLiteral("/api/intelligence/notes/%1").arg(noteId), {}, false,
                        [self, noteId](const QVariant &, const QString &error) {
        if (!self)
            return;
        if (!error.isEmpty()) {
            qInfo().noquote() << "[VoicemailViewController] Delete note failed: " + error;
            return;
        }
        qInfo().noquote() << QStringLiteral("[VoicemailViewController] Note %1 deleted").arg(noteId);
        self->fetchVoicemails();
    });
}
