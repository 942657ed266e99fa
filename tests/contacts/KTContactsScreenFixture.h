#pragma once

#include "ContactsViewController.h"
#include "KTContactsStandIn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

// Reaches the screen's widgets and state the way a user sees them.
struct ContactsViewControllerTestAccess
{
    using C = ContactsViewController;
    // The widget accessors hand out the screen's own pointers. The caller owns none of them, and
    // form() can be null, which field() allows for.
    static QLineEdit *searchField(C *s) { return s->searchField; }
    static QListWidget *list(C *s) { return s->listWidget; }
    static QWidget *listPane(C *s) { return s->listPane; }
    static QWidget *detailPane(C *s) { return s->detailPane; }
    static QSplitter *splitter(C *s) { return s->splitter; }
    static QScrollArea *card(C *s) { return s->cardScrollArea; }
    static QWidget *cardContent(C *s) { return s->cardContent; }
    static QLabel *toolbarLabel(C *s) { return s->cardToolbarLabel; }
    static QList<QToolButton *> railButtons(C *s) { return s->widgetRailButtons; }
    static QScrollArea *editor(C *s) { return s->editScrollArea; }
    static QWidget *form(C *s) { return s->editFormWidget; }
    static QWidget *placeholder(C *s) { return s->emptyPlaceholder; }
    static QProgressBar *busy(C *s) { return s->busyBar; }
    static QTimer *autoSaveTimer(C *s) { return s->autoSaveTimer; }
    static QPushButton *deleteButton(C *s) { return s->deleteButton; }
    static QPushButton *editButton(C *s) { return s->editButton; }
    static QToolButton *addButton(C *s) { return s->addContactButton; }
    static QLabel *saveStatus(C *s) { return s->saveStatusLabel; }
    static QPlainTextEdit *notes(C *s) { return s->notesField; }
    static QList<QLineEdit *> extraPhones(C *s)
    {
        QList<QLineEdit *> out;
        for (const auto &f : s->extraPhoneFields)
            out << f.data();
        return out;
    }
    // From here on the accessors return copies: a value taken before an action does not change
    // with the screen and must be fetched again afterwards.
    static QStringList editGroups(C *s) { return s->editGroupIds; }
    static bool isEditing(C *s) { return s->isEditing; }
    static bool isCreating(C *s) { return s->isCreating; }
    static std::optional<Contact> current(C *s) { return s->currentContact; }
    static QList<ContactRow> rows(C *s) { return s->rows; }
    static QString pendingTitle(C *s) { return s->pendingTitle; }
};
using TA = ContactsViewControllerTestAccess;

namespace KTContactsScreen {
using namespace KTContactsStandIn;

// The line field of the form with this placeholder.
inline QLineEdit *field(ContactsViewController *s, const QString &placeholder)
{
    // Null means either that there is no form or that no field has this placeholder. With equal
    // placeholders the first one found wins.
    if (!TA::form(s))
        return nullptr;
    for (QLineEdit *f : TA::form(s)->findChildren<QLineEdit *>())
        if (f->placeholderText() == placeholder)
            return f;
    return nullptr;
}

// Compares the whole text, including any '&' shortcut mark, which answerNextBox() strips instead.
// Visibility is judged relative to root, so hidden buttons are passed over even when root itself
// is not on screen.
inline QAbstractButton *buttonIn(QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (b->text() == text && b->isVisibleTo(root))
            return b;
    return nullptr;
}

// The texts of the labels of a widget tree, top to bottom then left to right.
inline QStringList labelTexts(QWidget *root)
{
    QList<QLabel *> labels = root ? root->findChildren<QLabel *>() : QList<QLabel *>();
    // Mapping to root gives labels of different parents one coordinate system. Only an equal y
    // counts as the same row: a label at (50, 10) comes before one at (5, 11). Labels at the same
    // point keep the order findChildren gave.
    std::stable_sort(labels.begin(), labels.end(), [root](QLabel *a, QLabel *b) {
        const QPoint pa = a->mapTo(root, QPoint()), pb = b->mapTo(root, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList out;
    for (QLabel *l : labels)
        if (!l->text().isEmpty() && l->isVisibleTo(root))
            out << l->text();
    return out;
}

// Types into a line field and leaves it, as a user does.
inline void typeAndLeave(QLineEdit *f, const QString &text)
{
    f->setFocus();
    // Selecting everything makes the typed text replace the old. An empty text sends no keys, so
    // the old content would stay.
    f->selectAll();
    QTest::keyClicks(f, text);
    // Emitted by hand because the focus does not move to another widget, so the handlers of a
    // finished edit run within this call.
    Q_EMIT f->editingFinished();
}

// Clicks a button of the next modal box (or runs `act` on it) once it opens; returns its text.
struct ModalAnswer
{
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    // Tells a box that never opened from one whose title and text are empty.
    bool seen = false;
};

// Call it before the action that opens the box. The timer shares ownership of the answer, so it
// may fire even after the caller has dropped its copy.
inline std::shared_ptr<ModalAnswer> answerNextBox(const QString &buttonText)
{
    auto answer = std::make_shared<ModalAnswer>();
    auto *timer = new QTimer(qApp);
    // The name and the qApp parent are how cancelPendingAnswers() finds this timer.
    timer->setObjectName(QStringLiteral("ktPendingAnswer"));
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, buttonText] {
        // A tick that finds no modal widget, or one that is not a message box, does nothing and
        // polling goes on.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Read before the click, which can close the box and run its handlers.
        answer->title = box->windowTitle();
        answer->text = box->text();
        answer->format = box->textFormat();
        answer->seen = true;
        // Shortcut marks are removed from a copy of the text, so "&Delete" matches "Delete".
        // buttonText has to name a button of this box, since the timer stops after the first box
        // either way.
        for (QAbstractButton *b : box->buttons())
            if (b->text().remove(QLatin1Char('&')) == buttonText) {
                b->click();
                break;
            }
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
    return answer;
}

// The texts of the next popup menu; chooses the entry `choice` (none when empty).
inline std::shared_ptr<QStringList> answerNextMenu(const QString &choice)
{
    auto entries = std::make_shared<QStringList>();
    auto *timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("ktPendingAnswer"));
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, entries, choice] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *chosen = nullptr;
        // The loop does not stop at the chosen entry, so the list is complete. A disabled "Paste"
        // is recorded as "Paste (disabled)" but is still compared as "Paste".
        for (QAction *a : menu->actions()) {
            *entries << (a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (disabled)")));
            if (a->text() == choice)
                chosen = a;
        }
        // Stopped before the entry is triggered: its handler may open a box with an event loop of
        // its own, in which a running timer would tick again.
        timer->stop();
        timer->deleteLater();
        if (chosen)
            chosen->trigger();
        // Triggering the action directly does not close the popup, and a menu run with exec()
        // returns only once it is closed.
        menu->close();
    });
    timer->start();
    return entries;
}

// Drops the answers armed for boxes or menus that never opened.
inline void cancelPendingAnswers()
{
    // Deleted at once rather than later, so none can tick again. The loop runs over a returned
    // list, which deleting the children does not change.
    for (QTimer *t : qApp->findChildren<QTimer *>(QStringLiteral("ktPendingAnswer"), Qt::FindDirectChildrenOnly))
        delete t;
}

// The requests to the contacts port as "METHOD path body", oldest first.
inline QStringList wire(KTTestStandIn &standIn)
{
    QStringList lines;
    // trimmed() drops the blank that a request without a body would leave at the end.
    for (const QJsonValue &r : standIn.requests({}, kPort))
        lines << (r["method"].toString() + ' ' + r["url"].toString() + ' ' + r["body"].toString()).trimmed();
    return lines;
}

// Only the writes (PUT, POST to the contacts collection, DELETE).
inline QStringList writes(KTTestStandIn &standIn)
{
    QStringList out;
    // Searches are POST requests too but change nothing, so they are told apart by "/search/".
    for (const QString &l : wire(standIn))
        if (l.startsWith("PUT ") || l.startsWith("DELETE ") ||
            (l.startsWith("POST ") && !l.contains("/search/")))
            out << l;
    return out;
}

inline QJsonObject bodyOf(const QString &line)
{
    // Cuts at the first brace: "PUT /x {\"a\":1}" gives the object with a = 1. No brace, or text
    // that does not parse, gives an empty object.
    const int brace = line.indexOf('{');
    return brace < 0 ? QJsonObject() : QJsonDocument::fromJson(line.mid(brace).toUtf8()).object();
}

// An empty object stands for a contact the service does not have.
inline QJsonObject stored(KTTestStandIn &standIn, const QString &uuid)
{
    for (const QJsonValue &v : storedContacts(standIn))
        if (v["uuid"].toString() == uuid)
            return v.toObject();
    return {};
}

// Selects the list row of the contact with this display name.
inline bool selectRow(ContactsViewController *s, const QString &name)
{
    QListWidget *list = TA::list(s);
    // Header rows share the list with contacts and can carry the same title, so they are skipped.
    // Of several contacts with one name, the first is selected.
    for (int i = 0; i < list->count(); ++i)
        if (!list->item(i)->data(ContactListRole::IsHeader).toBool() &&
            list->item(i)->data(ContactListRole::Title).toString() == name) {
            list->setCurrentRow(i);
            return true;
        }
    return false;
}

// Headers are put in brackets, so a header "A" followed by Ann reads "[A]", "Ann" and one
// comparison checks grouping and order together.
inline QStringList listTitles(ContactsViewController *s)
{
    QStringList out;
    QListWidget *list = TA::list(s);
    for (int i = 0; i < list->count(); ++i)
        out << (list->item(i)->data(ContactListRole::IsHeader).toBool() ? "[" : "") +
                   list->item(i)->data(ContactListRole::Title).toString() +
                   (list->item(i)->data(ContactListRole::IsHeader).toBool() ? "]" : "");
    return out;
}
} // namespace KTContactsScreen
