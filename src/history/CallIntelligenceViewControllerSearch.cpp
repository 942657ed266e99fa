// The search field's people popup (directory extensions and contacts) and the per-number contact
// matches the row actions use.

#include "CallIntelligenceViewController.h"

#include "CIKit.h"
#include "ContactManager.h"
#include "DirectoryManager.h"

#include <QDebug>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

namespace {

void searchLog(const QString &text)
{
    qInfo().noquote().nospace() << "[CallIntelligenceVC] " << text;
}

bool holdsLetter(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u > 127 && c.isLetter()))
            return true;
    }
    return false;
}

Contact contactForDirectory(const Directory &entry)
{
    QVariantMap map;
    const QString number = entry.number();
    if (!number.isEmpty())
        map.insert(QStringLiteral("mobile_phone"), number);
    const QString name = entry.nameOnly();
    const int blank = name.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        map.insert(QStringLiteral("firstname"), name);
    } else {
        map.insert(QStringLiteral("firstname"), name.left(blank));
        map.insert(QStringLiteral("lastname"), name.mid(blank + 1));
    }
    return Contact::fromVariantMap(map);
}

} // namespace

void CallIntelligenceViewController::buildSearch()
{
    searchTimer = new QTimer(this);
    searchTimer->setSingleShot(true);
    searchTimer->setInterval(300);
    connect(searchTimer, &QTimer::timeout, this, [this] { performSearchQuery(searchField->text()); });
    connect(searchField, &QLineEdit::textChanged, this, &CallIntelligenceViewController::searchTextChanged);

    searchPopup = new QTreeWidget(this);
    searchPopup->setObjectName(QStringLiteral("ciSearchPopup"));
    searchPopup->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    searchPopup->setAttribute(Qt::WA_ShowWithoutActivating);
    searchPopup->setFocusPolicy(Qt::NoFocus);
    searchPopup->setColumnCount(2);
    searchPopup->setHeaderHidden(true);
    searchPopup->setRootIsDecorated(false);
    searchPopup->setUniformRowHeights(true);
    searchPopup->setSelectionMode(QAbstractItemView::SingleSelection);
    searchPopup->setColumnWidth(0, 180);
    searchPopup->header()->setStretchLastSection(true);
    searchPopup->setFixedSize(320, 220);
    searchPopup->hide();
    connect(searchPopup, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item, int) { selectSearchResult(searchPopup->indexOfTopLevelItem(item)); });
}

void CallIntelligenceViewController::searchTextChanged(const QString &text)
{
    searchTimer->stop();
    ++searchGeneration;
    if (!text.isEmpty()) {
        searchTimer->start();
        return;
    }
    searchResults.clear();
    hideSearchPopup();
}

void CallIntelligenceViewController::performSearchQuery(const QString &query)
{
    if (query.isEmpty())
        return;
    const QString lower = query.toLower();
    const qint64 generation = ++searchGeneration;
    const QString digits = ciDigitsOnly(query);

    QList<Contact> local;
    for (const Directory &entry : DirectoryManager::instance()->directories()) {
        const QString number = entry.number();
        const bool byNumber = !number.isEmpty() && !digits.isEmpty() && ciDigitsOnly(number).startsWith(digits);
        if (byNumber || entry.displayName().toLower().contains(lower))
            local.append(contactForDirectory(entry));
    }
    const auto done = [this, local, generation](const QList<Contact> &contacts, const QString &error) {
        showSearchResults(local, generation, contacts, error);
    };
    if (holdsLetter(query))
        ContactManager::instance()->searchContactsWithQuery(query, this, done);
    else if (digits.size() >= 3)
        ContactManager::instance()->searchContactsByPhone(digits, this, done);
    else
        showSearchResults(local, generation, {}, QString());
}

void CallIntelligenceViewController::showSearchResults(const QList<Contact> &localMatches, qint64 generation,
                                                       const QList<Contact> &remote, const QString &error)
{
    Q_UNUSED(error) // a failed contacts search shows the directory matches alone
    if (generation != searchGeneration)
        return;
    searchResults = localMatches + remote;
    searchPopup->clear();
    for (const Contact &contact : std::as_const(searchResults)) {
        auto *item = new QTreeWidgetItem(searchPopup);
        item->setText(0, contact.displayName());
        item->setFont(0, ciFont(400, 12));
        item->setText(1, ciFormattedNumber(contact.primaryPhoneNumber()));
        item->setFont(1, ciFont(400, 11));
        item->setForeground(1, ciSecondaryText());
        item->setSizeHint(0, QSize(0, 32));
    }
    if (searchResults.isEmpty())
        hideSearchPopup();
    else
        showSearchPopup();
}

void CallIntelligenceViewController::showSearchPopup()
{
    if (!searchField->isVisible())
        return;
    QPoint at = searchField->mapToGlobal(QPoint(searchField->width() - searchPopup->width(), searchField->height() + 2));
    if (QScreen *screen = searchField->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(qMax(area.left(), qMin(at.x(), area.right() + 1 - searchPopup->width())));
    }
    searchPopup->move(at);
    if (searchPopup->isHidden())
        searchPopup->show();
}

void CallIntelligenceViewController::hideSearchPopup()
{
    if (searchPopup && searchPopup->isVisible())
        searchPopup->hide();
}

void CallIntelligenceViewController::activateSearch()
{
    if (searchPopup->isVisible() && searchPopup->currentItem()) {
        selectSearchResult(searchPopup->indexOfTopLevelItem(searchPopup->currentItem()));
        return;
    }
    const QString text = searchField->text();
    if (ciDigitsOnly(text).size() <= 2)
        return;
    const QString number = ciMatchKey(text);
    hideSearchPopup();
    searchField->clear();
    auto group = QSharedPointer<CINumberGroup>::create();
    group->number = number;
    showHistoryForGroup(group);
}

void CallIntelligenceViewController::selectSearchResult(int index)
{
    if (index < 0 || index >= searchResults.size())
        return;
    const Contact contact = searchResults.at(index);
    const QString number = contact.primaryPhoneNumber();
    if (number.isEmpty())
        return;
    const QString key = ciMatchKey(number);
    searchLog(QStringLiteral("Search selected: %1 (%2)").arg(contact.displayName(), key));
    hideSearchPopup();
    searchField->clear();
    auto group = QSharedPointer<CINumberGroup>::create();
    group->number = key;
    group->callerId = contact.displayName();
    showHistoryForGroup(group);
}

bool CallIntelligenceViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != searchField || !searchPopup)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            activateSearch();
            return true;
        case Qt::Key_Escape:
            hideSearchPopup();
            searchField->clear();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            const int count = searchPopup->topLevelItemCount();
            if (searchPopup->isVisible() && count > 0) {
                const int current = searchPopup->currentItem() ? searchPopup->indexOfTopLevelItem(searchPopup->currentItem()) : -1;
                const int next = key->key() == Qt::Key_Down ? qMin(current + 1, count - 1) : qMax(current - 1, 0);
                searchPopup->setCurrentItem(searchPopup->topLevelItem(next));
            }
            return true;
        }
        default:
            break;
        }
    } else if (event->type() == QEvent::FocusOut) {
        QTimer::singleShot(200, this, [this] {
            if (!searchField->hasFocus() && searchPopup->isVisible() && !searchPopup->underMouse())
                hideSearchPopup();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void CallIntelligenceViewController::hideEvent(QHideEvent *event)
{
    hideSearchPopup();
    QWidget::hideEvent(event);
}

std::optional<QString> CallIntelligenceViewController::matchInfoForNumber(const QString &number)
{
    const QString key = ciDigitsOnly(number);
    if (key.size() < 3)
        return std::nullopt;
    const auto it = contactMatches.constFind(key);
    if (it != contactMatches.constEnd())
        return it.value();
    if (contactLookupsPending.contains(key))
        return std::nullopt;
    contactLookupsPending.insert(key);
    ContactManager::instance()->searchContactsByPhone(key, this, [this, key](const QList<Contact> &contacts, const QString &) {
        contactLookupsPending.remove(key);
        QString handle;
        if (!contacts.isEmpty()) {
            handle = contacts.first().user_handle;
            if (handle.startsWith(QLatin1Char('@')))
                handle.remove(0, 1);
        }
        contactMatches.insert(key, handle);
        if (!handle.isEmpty())
            scheduleRebuild();
    });
    return std::nullopt;
}
