/*
 * Finds what the search field's text matches and shows it as rows with actions. runSearch() first
 * lists a dialable number and matching extensions, then appends contacts when their asynchronous
 * answer arrives. m_results is the shared model: reloadSearchResults() builds one row widget per
 * entry, and these widgets remember only their index, so it must run after each change to the
 * list. Row buttons and the row's menu end in performResultAction(), which emits the signal for
 * the chosen action.
 */
#include "ContactManager.h"
#include "DirectoryManager.h"
#include "KTImages.h"
#include "KTPhoneKit.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTPhoneViewController.h"
#include "KTPhoneViewController_p.h"
#include "KTSymbolButton.h"
#include "KTTextLine.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Chooses between the two contact searches. At least one ASCII digit is required, and beside
// digits only plus, brackets, hyphen, dot and space may occur: "(555) 01" passes, while "()" and
// "*72" do not.
bool isDialString(const QString &text)
{
    if (text.isEmpty())
        return false;
    bool digit = false;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = true;
        else if (!QStringLiteral("+()-. ").contains(c))
            return false;
    }
    return digit;
}

// The mobile number comes first, then the first of the other numbers. An empty result makes
// runSearch() leave the contact out, as there would be nothing to dial.
QString contactNumber(const Contact &contact)
{
    if (!contact.mobile_phone.isEmpty())
        return contact.mobile_phone;
    return contact.phone_numbers.isEmpty() ? QString() : contact.phone_numbers.first();
}

QString contactResultSubtitle(const Contact &contact, const QString &number)
{
    QStringList parts;
    parts << KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(number));
    if (!contact.user_extension.isEmpty())
        parts << QStringLiteral("ext %1").arg(contact.user_extension);
    if (!contact.user_handle.isEmpty())
        parts << withLeadingAt(contact.user_handle);
    parts << contact.organization;
    // Comparing with a null QString also matches empty strings, so missing parts go and no
    // separator is left standing alone.
    parts.removeAll(QString());
    return parts.join(QStringLiteral("  \u00b7  "));
}

// Texts and symbol for one kind of action: the tooltip belongs to the row's button, the menu text
// to the popup menu.
struct ActionInfo
{
    QString tooltip;
    QString menuText;
    QString symbol;
};

// Built on first use and then shared. The keys are the same strings that offeredActions() returns
// and performResultAction() compares, so a new kind needs an entry in all three.
const QHash<QString, ActionInfo> &resultActionSymbols()
{
    static const QHash<QString, ActionInfo> table{
        {QStringLiteral("call"), {QStringLiteral("Audio call"), QStringLiteral("Audio Call"), QStringLiteral("phone.fill")}},
        {QStringLiteral("video"), {QStringLiteral("Video call"), QStringLiteral("Video Call"), QStringLiteral("video.fill")}},
        {QStringLiteral("message"), {QStringLiteral("Message"), QStringLiteral("Message"), QStringLiteral("message.fill")}},
        {QStringLiteral("contact"),
         {QStringLiteral("Show contact"), QStringLiteral("Show Contact"), QStringLiteral("person.crop.circle")}},
    };
    return table;
}
} // namespace

// Takes the first that is filled in: the name, the organization, the email address, and last a
// fixed word, so a row is never without a title.
QString contactDisplayTitle(const Contact &contact)
{
    QStringList names{contact.firstname, contact.lastname};
    names.removeAll(QString());
    if (!names.isEmpty())
        return names.join(QLatin1Char(' '));
    if (!contact.organization.isEmpty())
        return contact.organization;
    if (!contact.email.isEmpty())
        return contact.email;
    return QStringLiteral("Contact");
}

// A handle is enough; otherwise the number must have ten digits, or eleven with a leading 1. An
// extension such as 204 without a handle cannot be messaged.
bool PhoneSearchResult::canMessage() const
{
    if (!handle.isEmpty())
        return true;
    const QString digits = KTPhoneKit::digitsOnly(number);
    return digits.size() == 10 || (digits.size() == 11 && digits.startsWith(QLatin1Char('1')));
}

void KTPhoneViewController::runSearch()
{
    const QString q = m_searchField->text().trimmed();
    // Fewer than two characters search nothing and empty the list, which also brings the hint text
    // back in search mode.
    if (q.size() < 2) {
        m_results.clear();
        reloadSearchResults();
        return;
    }
    QList<PhoneSearchResult> list;
    const QString d = KTPhoneKit::normalizedNumber(q);
    // Only a typed number gets a row that dials it; a name is never dialled.
    if (d.size() > 2 && isDialableText(q))
        list.append({KTPhoneKit::formattedNumber(d), QStringLiteral("Dial this number"), d, QString(), false});
    for (const Directory &entry : DirectoryManager::instance()->directories()) {
        const QString number = entry.number();
        // Both the entry's name and its number are compared, and a match anywhere in them counts,
        // so "20" finds extension 1204.
        if (!entry.value.contains(q, Qt::CaseInsensitive) && !number.contains(q, Qt::CaseInsensitive))
            continue;
        list.append({entry.value.isEmpty() ? number : entry.value, QStringLiteral("Extension %1").arg(number), number,
                     entry.ownerHandle, false});
        // The check follows the append, so the loop stops at 41 rows, the dial row included.
        // Contacts are added later and do not count here.
        if (list.size() > 40)
            break;
    }
    // The local rows are shown without waiting, and must be in m_results before the contact search
    // starts, because its completion appends to them.
    m_results = list;
    reloadSearchResults();

    QPointer<KTPhoneViewController> self(this);
    auto completion = [self, q](const QList<Contact> &contacts, const QString &error) {
        // An answer is dropped if the controller is gone, the search failed or the text has
        // changed meanwhile: results for "an" must not appear under "ann". The local rows stay in
        // place.
        if (!self || self->m_searchField->text().trimmed() != q || !error.isEmpty())
            return;
        for (const Contact &contact : contacts) {
            const QString number = contactNumber(contact);
            if (number.isEmpty())
                continue;
            self->m_results.append({contactDisplayTitle(contact), contactResultSubtitle(contact, number), number,
                                    withoutLeadingAt(contact.user_handle), true});
        }
        self->reloadSearchResults();
    };
    if (isDialString(q))
        ContactManager::instance()->searchContactsByPhone(KTPhoneKit::digitsOnly(q), this, completion);
    else
        ContactManager::instance()->searchContactsWithQuery(q, this, completion);
}

void KTPhoneViewController::reloadSearchResults()
{
    m_resultsList->clearSelection();
    m_resultsList->clear();
    for (int i = 0; i < m_results.size(); ++i) {
        auto *item = new QListWidgetItem(m_resultsList);
        // The height of 40 is also what layoutDialArea() counts per row when it shares the space
        // with the keypad, so both have to change together.
        item->setSizeHint(QSize(0, 40));
        m_resultsList->setItemWidget(item, pickerRowWidget(i));
    }
    // No row is left selected after a reload, so Return dials the typed text until the user picks
    // a row.
    m_resultsList->setCurrentRow(-1);
    m_resultsList->clearSelection();
    // The number of results decides whether the list or the hint is visible and how much room the
    // keypad gets.
    layoutDialArea();
}

// The order here is the order of the buttons from left to right, with the call button at the outer
// edge. The menu has its own order.
QStringList KTPhoneViewController::offeredActions(const PhoneSearchResult &result)
{
    QStringList kinds;
    if (result.isContact)
        kinds << QStringLiteral("contact");
    if (result.canMessage())
        kinds << QStringLiteral("message");
    if (!result.handle.isEmpty())
        kinds << QStringLiteral("video");
    if (!result.number.isEmpty())
        kinds << QStringLiteral("call");
    return kinds;
}

QWidget *KTPhoneViewController::pickerRowWidget(int index)
{
    // value() gives an empty result for an index out of range, where at() would assert.
    const PhoneSearchResult result = m_results.value(index);
    auto *row = new PickerRow(m_resultsList->viewport());
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 3, 8, 3);
    layout->setSpacing(0);
    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    auto *title = new KTPhoneKit::KTTextLine(result.title, row);
    KTPhoneKit::applyFont(title, 13, 400);
    auto *subtitle = new KTPhoneKit::KTTextLine(result.subtitle, row);
    KTPhoneKit::applyFont(subtitle, 10, 400);
    subtitle->setColorRole(KTPhoneKit::KTTextLine::Tertiary);
    column->addWidget(title);
    column->addWidget(subtitle);
    layout->addLayout(column, 1);
    layout->addSpacing(4);
    for (const QString &kind : offeredActions(result)) {
        // The table is const, so the lookup inserts nothing, and the reference keeps the returned
        // value alive for this pass of the loop.
        const ActionInfo &info = resultActionSymbols()[kind];
        QToolButton *button = KTPhoneKit::makeSymbolButton(info.symbol, info.tooltip, KTPhoneKit::greenColor(), row, 14);
        button->setObjectName(kind);
        button->setFixedSize(30, 28);
        // The click looks the result up again by index, so it is checked against the list as it is
        // then.
        connect(button, &QToolButton::clicked, this, [this, kind, index] {
            if (index < m_results.size())
                performResultAction(kind, m_results.at(index));
        });
        layout->addWidget(button);
    }
    row->pressCallback = [this, index] { showResultMenu(index); };
    row->doubleClickCallback = [this, index] { rowDoubleClicked(index); };
    return row;
}

// Selects the row and then asks for the call from what is really selected, so an index the list
// does not have emits nothing.
void KTPhoneViewController::rowDoubleClicked(int index)
{
    m_resultsList->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    if (QListWidgetItem *item = m_resultsList->item(index))
        m_resultsList->scrollToItem(item, QAbstractItemView::EnsureVisible);
    const int row = selectedResultRow();
    if (row >= 0 && row < m_results.size())
        emit didRequestCallToNumber(m_results.at(row).number);
}

// Selects the row and opens a menu with the actions its result offers, in a fixed order and below
// the row.
void KTPhoneViewController::showResultMenu(int row)
{
    if (row < 0 || row >= m_results.size())
        return;
    m_resultsList->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    QListWidgetItem *item = m_resultsList->item(row);
    m_resultsList->scrollToItem(item, QAbstractItemView::EnsureVisible);
    // The menu works on a copy, because m_results may be replaced by a late answer while the menu
    // is open; the action still belongs to the row that was pressed.
    const PhoneSearchResult result = m_results.at(row);

    auto *menu = new QMenu(this);
    static const QStringList menuOrder{QStringLiteral("call"), QStringLiteral("video"), QStringLiteral("message"),
                                       QStringLiteral("contact")};
    const QStringList offered = offeredActions(result);
    for (const QString &kind : menuOrder) {
        if (!offered.contains(kind))
            continue;
        const ActionInfo &info = resultActionSymbols()[kind];
        QAction *action = menu->addAction(KTImages::symbolIcon(info.symbol, QColor(), 16), info.menuText);
        connect(action, &QAction::triggered, this, [this, kind, result] { performResultAction(kind, result); });
    }
    if (menu->actions().isEmpty()) {
        menu->deleteLater();
        return;
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Cancel"));
    // popup() returns at once, so the menu lives on the heap and removes itself when it closes.
    // deleteLater() waits for the event loop, which lets a chosen action still deliver its
    // triggered signal.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    const QRect rect = m_resultsList->visualItemRect(item);
    menu->popup(m_resultsList->viewport()->mapToGlobal(QPoint(rect.left() + 20, rect.bottom())));
}

// Repeats the conditions of offeredActions(), so a kind that does not suit the result does
// nothing. The message signal carries both number and handle, and the handle may be empty.
void KTPhoneViewController::performResultAction(const QString &kind, const PhoneSearchResult &result)
{
    if (kind == QLatin1String("call") && !result.number.isEmpty())
        emit didRequestCallToNumber(result.number);
    else if (kind == QLatin1String("video") && !result.handle.isEmpty())
        emit didRequestVideoWithHandle(result.handle);
    else if (kind == QLatin1String("message") && result.canMessage())
        emit didRequestMessageForNumber(result.number, result.handle);
    else if (kind == QLatin1String("contact") && result.isContact)
        emit didRequestOpenContactForNumber(result.number);
}
