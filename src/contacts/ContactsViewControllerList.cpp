/*
 * Builds the contact list pane and keeps its rows in step with the loaded contacts. Sorted
 * contacts become a flat sequence of section headers and contact rows, and each list item carries
 * an index back into that sequence, so the rows must be rebuilt before the widget is reloaded.
 * Typing restarts a timer, and a search then either starts a full load, when the text is empty, or
 * asks the contact service and applies the answer. The delegate paints from the roles stored on
 * the items and never touches the contacts themselves.
 */
#include "ContactsViewController.h"
#include "ContactsViewController_p.h"

#include "KTAppearance.h"
#include "KTAvatar.h"
#include "KTImages.h"
#include "KTThemedIcon.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using namespace ContactsUI;

namespace {
void logLine(const QString &text)
{
    qInfo().noquote() << QStringLiteral("[ContactsViewController] ") + text;
}

// The last name decides, then the first name, then the organization. A contact with none of them
// gets an empty key, which sectionLetterFor files under "#".
QString contactSortKey(const Contact &c)
{
    if (!c.lastname.isEmpty())
        return c.lastname;
    if (!c.firstname.isEmpty())
        return c.firstname;
    if (!c.organization.isEmpty())
        return c.organization;
    return QString();
}

// The comparison is strict, so contacts with equal keys count as equivalent, as std::stable_sort
// requires, and keep the order they had before.
bool contactSortsBefore(const Contact &a, const Contact &b)
{
    return QString::localeAwareCompare(contactSortKey(a).toLower(), contactSortKey(b).toLower()) < 0;
}

// Removes every character a phone number may contain and checks that nothing is left and that
// there was at least one digit. "+1 (555) 01" passes, "Anna 2" leaves "Anna" and is a name search,
// and "+-" fails for lack of a digit.
bool isPhoneQuery(const QString &text)
{
    static const QRegularExpression phoneChars(QStringLiteral("[0-9+()\\-. ]"));
    static const QRegularExpression digit(QStringLiteral("\\d"));
    QString rest = text;
    rest.remove(phoneChars);
    return rest.isEmpty() && text.contains(digit);
}

// Only the first character of the key counts: "smith" and "Smith" both give "S", and a letter
// beyond ASCII gets a section of its own, so "élan" gives "É". Digits and punctuation share "#".
QString sectionLetterFor(const QString &key)
{
    // This test has to come first, because at(0) must not be called on an empty string.
    if (key.isEmpty())
        return QStringLiteral("#");
    const QChar first = key.at(0);
    const ushort u = first.unicode();
    const bool asciiLetter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    if (asciiLetter || (u > 127 && first.isLetter()))
        return QString(first).toUpper();
    return QStringLiteral("#");
}

// Paints section letters and contact rows (avatar, name, organisation) without the standard
// selection or focus decoration.
class ContactListDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // This override does not consult the SizeHintRole that reloadListWidget stores, so the
    // heights, 24 for a header and 44 for a contact, have to be kept equal in both places.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QSize(option.rect.width(), index.data(ContactListRole::IsHeader).toBool() ? 24 : 44);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *view = option.widget;
        const QFont base = view ? view->font() : QApplication::font();
        const QRect r = option.rect;
        const int x1 = r.left(), y1 = r.top(), x2 = r.right(), y2 = r.bottom();
        // QRect::right() and bottom() are inclusive, hence the extra 1: a row from y 100 to y 143
        // is 44 pixels high.
        const int h = y2 - y1 + 1;
        painter->save();
        if (index.data(ContactListRole::IsHeader).toBool()) {
            painter->setFont(fontWith(base, 12, 700));
            painter->setPen(view ? secondaryTextColorFor(view) : QColor(Qt::gray));
            painter->drawText(QRect(QPoint(x1 + 12, y1), QPoint(x2 - 8, y2)), Qt::AlignLeft | Qt::AlignVCenter,
                              index.data(ContactListRole::Title).toString());
            // The header branch leaves early, so it needs its own restore() to balance the save()
            // above.
            painter->restore();
            return;
        }
        const bool selected = option.state & QStyle::State_Selected;
        QColor primary = option.palette.color(QPalette::Text);
        QColor secondary = primary;
        secondary.setAlphaF(0.6);
        // The base class paint() is not called, so the selection has to be drawn here. In dark
        // mode the accent is translucent and the text keeps its palette colour; in light mode the
        // accent is solid and the text turns white to stay readable on it.
        if (selected) {
            QColor accent = KTAppearance::accentColor();
            if (KTAppearance::instance()->isDark()) {
                accent.setAlphaF(0.35);
                painter->fillRect(r, accent);
            } else {
                painter->fillRect(r, accent);
                primary = Qt::white;
                secondary = QColor(255, 255, 255);
                secondary.setAlphaF(0.8);
            }
        }
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // The pixmap is requested for the view's device pixel ratio and drawn into a rectangle of
        // 28 logical pixels. In a 44 pixel row the avatar starts (44 - 28) / 2 = 8 pixels from the
        // top.
        const QPixmap avatar = KTAvatar::pixmapForInitials(index.data(ContactListRole::Initials).toString(), 28,
                                                           view ? view->devicePixelRatioF() : 1.0);
        painter->drawPixmap(QRect(x1 + 12, y1 + (h - 28) / 2, 28, 28), avatar);

        const QFont nameFont = fontWith(base, 13, 400);
        const QFont orgFont = fontWithPixelSize(base, 11);
        // Text starts 50 pixels in, past the 12 pixel margin and the 28 pixel avatar. For a row
        // from x 0 to 299 the width is 291 - 50 = 241, which is exactly the inclusive span 50 to
        // 290 of the drawing rectangles, so elided text fits them.
        const int textWidth = (x2 - 8) - (x1 + 50);
        const QString title = elideRight(index.data(ContactListRole::Title).toString(), nameFont, textWidth);
        const QString organization = index.data(ContactListRole::Organization).toString();
        painter->setPen(primary);
        painter->setFont(nameFont);
        if (organization.isEmpty()) {
            painter->drawText(QRect(QPoint(x1 + 50, y1), QPoint(x2 - 9, y2)), Qt::AlignLeft | Qt::AlignVCenter, title);
        } else {
            // The two lines are placed around the middle of the row. With y1 = 0 and h = 44, m is
            // 22: the name ends at y 20 and the organization starts at y 23, whatever the font
            // heights are.
            const int m = y1 + h / 2;
            const int nameHeight = QFontMetrics(nameFont).height();
            const int orgHeight = QFontMetrics(orgFont).height();
            painter->drawText(QRect(QPoint(x1 + 50, m - 1 - nameHeight), QPoint(x2 - 9, m - 2)),
                              Qt::AlignLeft | Qt::AlignBottom, title);
            painter->setFont(orgFont);
            painter->setPen(secondary);
            painter->drawText(QRect(QPoint(x1 + 50, m + 1), QPoint(x2 - 9, m + orgHeight)), Qt::AlignLeft | Qt::AlignTop,
                              elideRight(organization, orgFont, textWidth));
        }
        painter->restore();
    }
};
} // namespace

// The widgets made here belong to listPane, which itself starts without a parent and must be given
// one by whoever places it.
void ContactsViewController::buildListPane()
{
    listPane = new QWidget;
    auto *layout = new QVBoxLayout(listPane);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(8, 0, 8, 0);
    top->setSpacing(8);
    searchField = new QLineEdit(listPane);
    searchField->setPlaceholderText(QStringLiteral("Search contacts"));
    searchField->setClearButtonEnabled(true);
    KTThemedIcon::bind(searchField->addAction(QIcon(), QLineEdit::LeadingPosition), QStringLiteral("magnifyingglass"), 14);
    // textEdited is emitted for user edits and not for setText(), so presentContact and
    // lookupFinished can fill the field without starting a search that would replace the list they
    // have just applied.
    connect(searchField, &QLineEdit::textEdited, this, [this] { searchTimer->start(); });
    top->addWidget(searchField, 1);

    addContactButton = new QToolButton(listPane);
    addContactButton->setAutoRaise(true);
    addContactButton->setIcon(KTImages::symbolIcon(QStringLiteral("plus"), QColor(), 16));
    addContactButton->setIconSize(QSize(16, 16));
    addContactButton->setFixedSize(32, 28);
    addContactButton->setToolTip(QStringLiteral("Add Contact"));
    connect(addContactButton, &QToolButton::clicked, this, [this] { addContactClicked(); });
    top->addWidget(addContactButton);
    layout->addLayout(top);

    listWidget = new QListWidget(listPane);
    listWidget->setFrameShape(QFrame::NoFrame);
    // The view does not take ownership of its delegate, so the list widget is passed as the parent
    // that deletes it.
    listWidget->setItemDelegate(new ContactListDelegate(listWidget));
    listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    // Header and contact rows differ in height, so the view must not assume one size for all
    // items.
    listWidget->setUniformItemSizes(false);
    listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(listWidget, &QListWidget::itemSelectionChanged, this, [this] { listSelectionChanged(); });
    layout->addWidget(listWidget, 1);
}

// Sorts contacts in place and adds a header wherever the letter changes: Adams, Avery, Baker
// become A, Adams, Avery, B, Baker. The rows hold copies, so a later change to a contact has to be
// made in both contacts and rows.
void ContactsViewController::rebuildRows()
{
    std::stable_sort(contacts.begin(), contacts.end(), contactSortsBefore);
    QList<ContactRow> built;
    QString previous;
    for (const Contact &c : std::as_const(contacts)) {
        const QString letter = sectionLetterFor(contactSortKey(c));
        if (built.isEmpty() || letter != previous)
            built.append(ContactRow{true, letter, Contact()});
        built.append(ContactRow{false, QString(), c});
        previous = letter;
    }
    rows = built;
}

void ContactsViewController::reloadListWidget()
{
    // Clearing and reselecting would otherwise emit itemSelectionChanged, and listSelectionChanged
    // would leave the editor and switch the detail view. The earlier blocking state is put back at
    // the end, so a caller that had already blocked signals stays blocked.
    const bool wasBlocked = listWidget->blockSignals(true);
    listWidget->clear();
    const QString currentUuid = currentContact ? currentContact->uuid : QString();
    int currentRow = -1;
    for (int i = 0; i < rows.size(); ++i) {
        const ContactRow &row = rows.at(i);
        auto *item = new QListWidgetItem;
        item->setData(ContactListRole::IsHeader, row.isHeader);
        // listSelectionChanged uses this index to find the row again, so it is valid only as long
        // as rows is not rebuilt without a reload.
        item->setData(ContactListRole::RowIndex, i);
        if (row.isHeader) {
            item->setData(ContactListRole::Title, row.sectionLetter);
            item->setData(Qt::SizeHintRole, QSize(0, 24));
            // Without ItemIsSelectable a header cannot become the selection.
            item->setFlags(Qt::ItemIsEnabled);
        } else {
            item->setData(ContactListRole::Title, row.rowContact.displayName());
            item->setData(ContactListRole::Organization, row.rowContact.organization);
            item->setData(ContactListRole::Initials, contactInitials(row.rowContact));
            item->setData(Qt::SizeHintRole, QSize(0, 44));
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // An empty uuid never matches, so a contact that has not been stored yet does not
            // select some other row without a uuid. The first match wins.
            if (currentRow < 0 && !currentUuid.isEmpty() && row.rowContact.uuid == currentUuid)
                currentRow = i;
        }
        listWidget->addItem(item);
    }
    if (currentRow >= 0)
        listWidget->setCurrentRow(currentRow);
    listWidget->blockSignals(wasBlocked);
}

void ContactsViewController::performSearch()
{
    const QString text = searchField->text();
    searchText = text;
    if (text.isEmpty()) {
        loadContacts();
        // Copied after loadContacts() returns, so that it picks up any change that call makes to
        // loadSequence.
        searchLoadSequence = loadSequence;
        return;
    }
    auto done = [this, text](const QList<Contact> &found, const QString &error) {
        if (!error.isEmpty()) {
            logLine(QStringLiteral("Search error: ") + error);
            return;
        }
        // Answers may arrive after a newer search has begun. If "an" is followed by "ann",
        // searchText is already "ann" when the answer for "an" comes in, and that answer is
        // dropped.
        if (text != searchText)
            return;
        applyContacts(found);
    };
    if (isPhoneQuery(text)) {
        // Only the digits are sent, so "+1 (555) 01" is looked up as "155501".
        QString digits = text;
        digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
        logLine(QStringLiteral("Searching by phone: ") + digits);
        ContactManager::instance()->searchContactsByPhone(digits, this, done);
    } else {
        logLine(QStringLiteral("Searching: ") + text);
        ContactManager::instance()->searchContactsWithQuery(text, this, done);
    }
}
