// Notes on numbers: the editor, and creating, editing and deleting notes on the intelligence
// server. The screen keeps nothing of its own: after a change the view is loaded again.

#include "CallIntelligenceViewController.h"

#include "CIKit.h"

#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

void noteLog(const QString &text)
{
    qInfo().noquote().nospace() << "[CallIntelligenceVC] " << text;
}

} // namespace

// Finds the number a row belongs to. An open group decides for every row; otherwise the search
// climbs to the nearest Group row. With rows Group, Call, Note, index 2 passes the note and the
// call and returns the group's number. An index past the end starts at the last row; a negative
// one gives an empty string.
QString CallIntelligenceViewController::numberForRow(int index) const
{
    if (currentGroup)
        return currentGroup->number;
    index = qMin(index, int(rows.size()) - 1);
    for (int i = index; i >= 0; --i) {
        const CIListRow &row = rows.at(i);
        if (row.kind == CIListRowKind::Group && row.group)
            return row.group->number;
    }
    return QString();
}

void CallIntelligenceViewController::addNoteForNumber(const QString &number)
{
    if (number.isEmpty())
        return;
    // The match key, not the number as passed in, goes to the dialog and from there into the
    // request.
    const QString key = ciMatchKey(number);
    noteLog(QStringLiteral("addNoteForNumber: ") + key);
    showNoteInputForNumber(key, {}, QString());
}

void CallIntelligenceViewController::addNoteClicked(int index)
{
    const QString number = numberForRow(index);
    if (number.isEmpty())
        return;
    QString dateTime;
    if (index >= 0 && index < rows.size()) {
        // A note added from a day header is dated 60 seconds after that day's last entry. The
        // value is in seconds, so 1700000000 becomes 1700000060000 milliseconds. The text is local
        // time without an offset; from other rows it stays empty and no date is sent.
        const CIListRow &row = rows.at(index);
        if (row.kind == CIListRowKind::DayHeader && row.day && row.day->lastDateSortable > 0)
            dateTime = QDateTime::fromMSecsSinceEpoch(qint64((row.day->lastDateSortable + 60.0) * 1000.0))
                           .toLocalTime()
                           .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    }
    showNoteInputForNumber(number, {}, dateTime);
}

void CallIntelligenceViewController::editNoteClicked(int index)
{
    if (index < 0 || index >= rows.size())
        return;
    // A copy of the row, which keeps the note alive through its shared pointer even if the list
    // changes.
    const CIListRow row = rows.at(index);
    if (row.kind != CIListRowKind::Note || !row.note)
        return;
    const QString number = numberForRow(index);
    if (!number.isEmpty())
        showNoteInputForNumber(number, row.note, QString());
}

void CallIntelligenceViewController::deleteNoteClicked(int index)
{
    if (index < 0 || index >= rows.size())
        return;
    const CIListRow row = rows.at(index);
    if (row.kind != CIListRowKind::Note || !row.note)
        return;
    const QSharedPointer<CINoteRecord> note = row.note;
    // The answer comes later, when the controller may be gone; the guarded pointer then reads null
    // and nothing is deleted. The captured note stays valid even if a reload has replaced the
    // rows.
    QPointer<CallIntelligenceViewController> self(this);
    ciShowMessageBox(this, QStringLiteral("Delete Note"),
                     QStringLiteral("Are you sure you want to delete this note? This cannot be undone."),
                     {QStringLiteral("Delete"), QStringLiteral("Cancel")},
                     [self, note](int pressed) {
                         // Buttons are numbered in the order of the list above, so 0 is Delete.
                         if (pressed == 0 && self)
                             self->performDeleteNote(note);
                     },
                     0);
}

void CallIntelligenceViewController::performDeleteNote(const QSharedPointer<CINoteRecord> &note)
{
    // Only the id is kept for the reply, which therefore does not depend on the record. On an
    // error the list stays as it is; on success the reload removes the row.
    const qint64 rid = note->rid;
    intelligenceDelete(QStringLiteral("/api/intelligence/notes/%1").arg(rid), [this, rid](const QVariant &, const QString &error) {
        if (!error.isEmpty()) {
            noteLog(QStringLiteral("Delete note failed: ") + error);
            ciShowMessageBox(this, QStringLiteral("Delete Failed"), error, {QStringLiteral("OK")}, {}, -1);
            return;
        }
        noteLog(QStringLiteral("Note %1 deleted").arg(rid));
        reload();
    });
}

// One dialog for both cases: a null note means create, otherwise the note is edited. The date is
// used only when creating. The function returns while the dialog is still open, so the handlers
// capture what they need by value.
void CallIntelligenceViewController::showNoteInputForNumber(const QString &number, const QSharedPointer<CINoteRecord> &note,
                                                           const QString &dateTime)
{
    const bool editing = !note.isNull();
    const QString display = ciFormattedNumber(number);
    auto *dialog = new QDialog(this);
    // The dialog deletes itself after closing, whether saved or cancelled, and its child widgets
    // go with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(editing ? QStringLiteral("Edit Note") : QStringLiteral("Add Note"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 16, 20, 14);
    layout->setSpacing(8);
    layout->addWidget(ciLabel(editing ? QStringLiteral("Edit Note") : QStringLiteral("Add Note for %1").arg(display), 700,
                              ciPrimaryText(), dialog, 13));
    QLabel *hint = ciLabel(editing ? QStringLiteral("Update the note text below.")
                                   : QStringLiteral("Enter a note about this customer or phone number."),
                           400, ciPrimaryText(), dialog, 12);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto *editor = new QPlainTextEdit(dialog);
    editor->setFont(ciFont(400, 13));
    editor->setMinimumSize(300, 100);
    if (editing && !note->noteText.isEmpty())
        editor->setPlainText(note->noteText);
    layout->addWidget(editor, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    connect(dialog, &QDialog::accepted, this, [this, editor, editing, note, number, dateTime] {
        const QString text = editor->toPlainText().trimmed();
        // Blank text ends here without a request. When editing, clearing the text therefore leaves
        // the stored note unchanged rather than deleting it.
        if (text.isEmpty())
            return;
        if (editing) {
            const qint64 rid = note->rid;
            // An edit sends just the new text; number, organisation and date are not part of it.
            intelligencePut(QStringLiteral("/api/intelligence/notes/%1").arg(rid), {{QStringLiteral("note"), text}},
                            [this, rid](const QVariant &, const QString &error) {
                                if (!error.isEmpty()) {
                                    noteLog(QStringLiteral("Edit note failed: ") + error);
                                    ciShowMessageBox(this, QStringLiteral("Save Failed"), error, {QStringLiteral("OK")}, {}, -1);
                                    return;
                                }
                                noteLog(QStringLiteral("Note %1 updated").arg(rid));
                                reload();
                            });
            return;
        }
        // A selected organisation takes precedence; a selectedOrgId of 0 or less falls back to
        // orgId.
        QVariantMap body{{QStringLiteral("phoneNumber"), number},
                         {QStringLiteral("note"), text},
                         {QStringLiteral("orgId"), selectedOrgId > 0 ? selectedOrgId : orgId}};
        // The key is left out altogether rather than sent empty when no date was worked out.
        if (!dateTime.isEmpty())
            body.insert(QStringLiteral("dateTime"), dateTime);
        intelligencePost(QStringLiteral("/api/intelligence/notes"), body, [this, number](const QVariant &, const QString &error) {
            // The dialog has already closed by the time the reply arrives, so a failure is
            // reported in a message box of its own and the typed text is not offered again.
            if (!error.isEmpty()) {
                noteLog(QStringLiteral("Create note failed: ") + error);
                ciShowMessageBox(this, QStringLiteral("Save Failed"), error, {QStringLiteral("OK")}, {}, -1);
                return;
            }
            noteLog(QStringLiteral("Note created for ") + number);
            reload();
        });
    });
    // Unlike exec, open does not block, so the focus can be set on the next line with the dialog
    // already showing.
    dialog->open();
    editor->setFocus();
}
