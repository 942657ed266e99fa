/*
 * Typing restarts a timer, and its end starts a search of the signaling manager and, if set, the
 * contacts hook. Both answers go through mergeResults(), which drops repeated handles and looks up
 * contacts' online state. currentQuery ties late answers to their search. Picking a row adds its
 * handle to selectedHandles, which rebuildChips() shows as chips. finishWithHandles() and reject()
 * both end the dialog, and share `finished` so that the completion runs once.
 */
#include "KTVideoPeoplePickerViewController.h"

#include "KTAppearance.h"
#include "KTJson.h"
#include "KTVideoChipView.h"
#include "KTVideoPeopleHooks.h"
#include "KTVideoSignalingManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

KTVideoPeoplePickerViewController::KTVideoPeoplePickerViewController(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add People"));
    resize(380, 430);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(20, 18, 20, 16);
    v->setSpacing(10);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Add people"), this);
    QFont tf = title->font();
    tf.setPixelSize(16);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    auto *hint = new QLabel(QStringLiteral("Search by handle, name, or number"), this);
    QFont hf = hint->font();
    hf.setPixelSize(12);
    hint->setFont(hf);
    hint->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(hint);
    v->addLayout(header);

    searchField = new QLineEdit(this);
    searchField->setPlaceholderText(QStringLiteral("@handle"));
    searchField->setClearButtonEnabled(true);
    QFont sf = searchField->font();
    sf.setPixelSize(14);
    searchField->setFont(sf);
    v->addWidget(searchField);

    resultList = new QListWidget(this);
    resultList->setFixedHeight(190);
    resultList->setUniformItemSizes(true);
    v->addWidget(resultList);

    chipRow = new QWidget(this);
    chipLayout = new QHBoxLayout(chipRow);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(6);
    chipLayout->addStretch();
    chipRow->setMinimumHeight(26);
    v->addWidget(chipRow);
    v->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Keeps Cancel from becoming the button that Enter presses; that stays with the add button.
    cancel->setAutoDefault(false);
    addButton = new QPushButton(actionTitle, this);
    addButton->setDefault(true);
    // Stays disabled until rebuildChips() finds a selected handle.
    addButton->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(addButton);
    v->addLayout(buttons);

    debounceTimer = new QTimer(this);
    debounceTimer->setSingleShot(true);
    debounceTimer->setInterval(300);
    connect(debounceTimer, &QTimer::timeout, this, [this] { runSearch(pendingQuery); });
    connect(searchField, &QLineEdit::textChanged, this, &KTVideoPeoplePickerViewController::onSearchTextChanged);
    // The clicked row is used as an index into `results`, which works because renderResults() adds
    // one list item per entry, in order.
    connect(resultList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { pickResultAt(resultList->row(item)); });
    connect(cancel, &QPushButton::clicked, this, &KTVideoPeoplePickerViewController::reject);
    connect(addButton, &QPushButton::clicked, this, [this] { finishWithHandles(selectedHandles); });
}

void KTVideoPeoplePickerViewController::setActionTitle(const QString &title)
{
    actionTitle = title;
    addButton->setText(title);
}

// Each change restarts the 300 ms wait, so three keys typed 100 ms apart cause one search, 300 ms
// after the last. Below two characters the list is emptied, and clearing currentQuery makes
// answers still on their way fail their check.
void KTVideoPeoplePickerViewController::onSearchTextChanged(const QString &text)
{
    debounceTimer->stop();
    if (text.size() >= 2) {
        pendingQuery = text;
        debounceTimer->start();
        return;
    }
    currentQuery.clear();
    results.clear();
    renderResults();
}

void KTVideoPeoplePickerViewController::runSearch(const QString &query)
{
    // Set before the requests go out, since their callbacks compare against it.
    currentQuery = query;
    results.clear();
    renderResults();
    KTVideoSignalingManager::instance()->searchHandles(query, this, [this, query](const QVariantList &users) {
        if (currentQuery == query)
            mergeResults(users);
    });
    if (KTVideoPeopleHooks::contactSearch) {
        KTVideoPeopleHooks::contactSearch(query, this, [this, query](const QVariantList &contacts) {
            if (currentQuery != query)
                return;
            QVariantList rows;
            for (const QVariant &c : contacts) {
                const QVariantMap m = c.toMap();
                const QString handle = KTJson::stringValue(m, QStringLiteral("userHandle"), QString());
                // A contact without a handle can't be picked, so it gets no row. The others start
                // as offline, and "fromContacts" tells mergeResults() to look up their real state.
                if (handle.isEmpty())
                    continue;
                rows << QVariantMap{{"handle", handle},
                                    {"name", KTJson::stringValue(m, QStringLiteral("displayName"), QString())},
                                    {"online", false},
                                    {"fromContacts", true}};
            }
            mergeResults(rows);
        });
    }
}

void KTVideoPeoplePickerViewController::mergeResults(const QVariantList &incoming)
{
    // Handles are compared in lower case, so "Ann" and "ann" make one row. The first to arrive
    // wins: a contact the service has already listed is neither added nor looked up.
    QSet<QString> seen;
    for (const QVariant &r : std::as_const(results))
        seen.insert(r.toMap().value(QStringLiteral("handle")).toString().toLower());
    const QString query = currentQuery;
    for (const QVariant &v : incoming) {
        const QVariantMap m = v.toMap();
        const QString handle = KTJson::stringValue(m, QStringLiteral("handle"), QString());
        if (handle.isEmpty() || seen.contains(handle.toLower()))
            continue;
        seen.insert(handle.toLower());
        results << m;
        if (!m.value(QStringLiteral("fromContacts")).toBool())
            continue;
        // The row is already in `results` by now, so the callback can find it by handle. It leaves
        // the list alone if the search has changed since.
        KTVideoSignalingManager::instance()->resolveHandle(
            handle, this, [this, query](const QVariantMap &user, const QString &) {
                if (user.isEmpty() || currentQuery != query)
                    return;
                const QString resolved = KTJson::stringValue(user, QStringLiteral("handle"), QString());
                const bool online = KTJson::boolValue(user, QStringLiteral("online"), false);
                for (QVariant &r : results) {
                    // toMap() returns a copy, so the changed row has to be assigned back to the
                    // list entry.
                    QVariantMap row = r.toMap();
                    if (row.value(QStringLiteral("handle")).toString().compare(resolved, Qt::CaseInsensitive) == 0) {
                        row.insert(QStringLiteral("online"), online);
                        r = row;
                    }
                }
                renderResults();
            });
    }
    renderResults();
}

// Rebuilds the whole list from `results`. Handle and name are escaped because the label reads rich
// text: a "<" in a name would otherwise start a tag.
void KTVideoPeoplePickerViewController::renderResults()
{
    resultList->clear();
    const QString green = KTAppearance::greenColor().name();
    for (const QVariant &v : std::as_const(results)) {
        const QVariantMap r = v.toMap();
        const QString handle = KTJson::stringValue(r, QStringLiteral("handle"), QStringLiteral("?"));
        const QString name = KTJson::stringValue(r, QStringLiteral("name"), QString());
        const bool online = KTJson::boolValue(r, QStringLiteral("online"), false);
        QString text = QStringLiteral("<span style='color:%1'>●</span> <b>@%2</b>")
                           .arg(online ? green : QStringLiteral("#8e8e93"), handle.toHtmlEscaped());
        if (!name.isEmpty() && name != handle)
            text += QStringLiteral("&nbsp;&nbsp;<span style='color:gray'>%1</span>").arg(name.toHtmlEscaped());
        auto *item = new QListWidgetItem(resultList);
        item->setSizeHint(QSize(0, 30));
        auto *label = new QLabel(text);
        label->setTextFormat(Qt::RichText);
        label->setContentsMargins(8, 0, 8, 0);
        // Lets clicks pass through the label to the list, which would not report itemClicked
        // otherwise.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The list takes ownership of the label, and clear() deletes it with its item.
        resultList->setItemWidget(item, label);
    }
}

void KTVideoPeoplePickerViewController::pickResultAt(int row)
{
    if (row < 0 || row >= results.size())
        return;
    const QString handle = KTJson::stringValue(results.at(row).toMap(), QStringLiteral("handle"), QString());
    if (handle.isEmpty())
        return;
    // A handle already chosen, in whatever case, is ignored, and the search stays as it is.
    if (selectedHandles.contains(handle, Qt::CaseInsensitive))
        return;
    selectedHandles << handle;
    rebuildChips();
    // Emptying the field runs onSearchTextChanged() with an empty text, which stops the timer and
    // voids outstanding answers.
    searchField->clear();
    results.clear();
    renderResults();
}

void KTVideoPeoplePickerViewController::rebuildChips()
{
    // Also takes out the trailing stretch, which has no widget. Chips go by deleteLater() because
    // this may be running inside the clicked() signal of the very chip being removed.
    while (QLayoutItem *item = chipLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (const QString &handle : std::as_const(selectedHandles)) {
        auto *chip = new KTVideoChipView(QStringLiteral("@") + handle, chipRow);
        chip->handle = handle;
        // The lambda keeps its own copy of the handle, so it stays valid while the selection
        // changes.
        connect(chip, &KTVideoChipView::clicked, this, [this, handle] {
            selectedHandles.removeAll(handle);
            rebuildChips();
        });
        chipLayout->addWidget(chip);
    }
    // The stretch takes the spare width and keeps the chips to the left.
    chipLayout->addStretch();
    addButton->setEnabled(!selectedHandles.isEmpty());
}

void KTVideoPeoplePickerViewController::finishWithHandles(const QStringList &handles)
{
    if (finished)
        return;
    // Set before the completion runs, so a completion that closes the dialog can't trigger a
    // second call.
    finished = true;
    debounceTimer->stop();
    if (completion)
        completion(handles);
    // An empty list counts as cancelling. The base class's reject() is named outright because the
    // override would return at once, `finished` being set, and leave the dialog open.
    if (!handles.isEmpty())
        accept();
    else
        QDialog::reject();
}

// Cancel and Escape arrive here. The completion still runs, with an empty list, so its caller
// always learns that the dialog ended this way.
void KTVideoPeoplePickerViewController::reject()
{
    if (finished)
        return;
    finished = true;
    debounceTimer->stop();
    if (completion)
        completion({});
    QDialog::reject();
}
