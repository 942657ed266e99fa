// The conversation list: order, local filter, server search results, sections and selection.
#include "ChatViewController.h"

#include "KTClockText.h"
#include "KTJson.h"

#include <QListView>
#include <QRegularExpression>
#include <QToolButton>

#include <algorithm>

namespace {

// These titles also serve as keys: appendSection files its counts under them and looks them up in
// collapsedSections and expandedSections. Two sections must therefore not share a title, and
// changing a text loses any fold state held under the old one.
const QString kUnread = QStringLiteral("Unread");
const QString kStarred = QStringLiteral("★  Starred");
const QString kChannels = QStringLiteral("#  Channels");
const QString kNotifications = QStringLiteral("🔔  Notifications");
const QString kVideo = QStringLiteral("Video Chat");
const QString kDirect = QStringLiteral("Direct Messages");
const QString kGroups = QStringLiteral("Groups");
const QString kText = QStringLiteral("Text Messages");

} // namespace

// Reduces a search query to its plain words, for use as highlight text. With "invoice ^from bob
// ^in sales" both caret tokens drop out and "invoice" remains; "^from bob" alone gives an empty
// string.
QString searchHighlightFromQuery(const QString &query)
{
    if (query.isEmpty())
        return QString();
    // A caret token starts at the beginning or after whitespace and runs, blanks included, up to
    // the next whitespace-and-caret or the end. The lookahead leaves that whitespace unconsumed,
    // because the following token needs it for its own first group.
    static const QRegularExpression caretTokens(QStringLiteral("(^|\\s)\\^[^\\^]*?(?=\\s\\^|$)"));
    static const QRegularExpression blanks(QStringLiteral("[ \\t]"));
    QString rest = query;
    rest.replace(caretTokens, QStringLiteral("\\1"));
    // Removed tokens leave their leading blank behind, so empty parts are skipped and runs of
    // blanks shrink to one.
    return rest.split(blanks, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

// A conversation in which the current user is not a participant counts as not muted. The pointer
// must not be null.
bool ChatViewController::isMutedByCurrentUser(const ChatConversationPtr &conversation) const
{
    const ChatParticipantPtr me = conversation->participantWithUserId(currentUserId);
    return me && me->isMuted;
}

// Orders by starred, then not muted, then unread, then newest activity; a later test counts only
// when the earlier ones tie. A starred but muted conversation thus stands above an unstarred
// unread one.
void ChatViewController::sortConversations(QList<ChatConversationPtr> &list) const
{
    std::stable_sort(list.begin(), list.end(), [this](const ChatConversationPtr &a, const ChatConversationPtr &b) {
        if (a->isStarred != b->isStarred)
            return a->isStarred;
        const bool mutedA = isMutedByCurrentUser(a);
        const bool mutedB = isMutedByCurrentUser(b);
        if (mutedA != mutedB)
            return !mutedA;
        if (a->isRead != b->isRead)
            return !a->isRead;
        // Conversations without a valid activity time go last within their group, and times are
        // compared only when both are valid.
        const bool validA = a->lastActivity.isValid();
        const bool validB = b->lastActivity.isValid();
        if (validA != validB)
            return validA;
        if (validA && a->lastActivity != b->lastActivity)
            return a->lastActivity > b->lastActivity;
        // A full tie must answer false in both directions to keep the ordering strict. The stable
        // sort then leaves such rows in their present order, so they do not swap places on a
        // reload.
        return false;
    });
}

// Derives visibleConversations from conversations by a case-insensitive match on the display name.
// It rebuilds listRows but does not touch the model, so the caller still has to hand the rows
// over.
void ChatViewController::applyConversationFilter()
{
    // Server results occupy visibleConversations while a search is shown; filtering here would
    // overwrite them.
    if (showingSearchResults)
        return;
    if (searchText.isEmpty()) {
        visibleConversations = conversations;
    } else {
        const QString needle = searchText.toLower();
        QList<ChatConversationPtr> out;
        for (const auto &c : std::as_const(conversations)) {
            if (c->displayName(currentUserId).toLower().contains(needle))
                out << c;
        }
        visibleConversations = out;
    }
    rebuildConversationSections();
}

void ChatViewController::applySearchResults(const QString &query, quint64 generation, const QVariantList &arguments)
{
    // Replies can arrive after a newer search has begun; one carrying an older generation is
    // dropped before it changes anything.
    if (generation != searchGeneration)
        return;
    QList<ChatConversationPtr> results;
    // A reply without a list as its first argument is treated as no hits: the view still switches
    // to search results and shows an empty list. Elements that are not maps are skipped.
    if (!arguments.isEmpty() && KTJson::isList(arguments.constFirst())) {
        for (const QVariant &element : arguments.constFirst().toList()) {
            if (KTJson::isMap(element))
                results << ChatConversation::fromMap(element.toMap());
        }
    }
    // Set before the rebuild, which reads this flag to choose flat rows instead of sections.
    showingSearchResults = true;
    searchHighlightText = searchHighlightFromQuery(query);
    visibleConversations = results;
    rebuildConversationSections();
    // The model gets the rows before the selection is restored, since selectConversationRow asks
    // the model for an index at a position found in listRows.
    conversationModel->setItems(listRows);
    if (selectedConversation)
        refreshSelectedConversation();
}

// Adds one section's rows to listRows; a limit of 0 means no limit. With 30 conversations and a
// limit of 25, a folded-down list shows 25 rows and a ShowMoreRow carrying 5, while an expanded
// one shows 30 and a ShowMoreRow carrying 0.
void ChatViewController::appendSection(const QString &title, const QList<ChatConversationPtr> &list, int limit)
{
    if (list.isEmpty())
        return;
    // Counts are taken before the collapse and limit checks, so they cover hidden rows too. A
    // section with nothing unread gets no entry in sectionUnreadCounts rather than a zero.
    sectionTotalCounts.insert(title, int(list.size()));
    int unread = 0;
    for (const auto &c : list) {
        if (!c->isRead && !isMutedByCurrentUser(c))
            ++unread;
    }
    if (unread > 0)
        sectionUnreadCounts.insert(title, unread);
    // The header goes in before the collapse check, so a collapsed section still has a row.
    listRows << ChatConversationListItem{ChatConversationListItem::SectionHeaderRow, title, {}, 0};
    if (collapsedSections.contains(title))
        return;
    const bool expanded = expandedSections.contains(title);
    if (limit == 0 || expanded || list.size() <= limit) {
        for (const auto &c : list)
            listRows << ChatConversationListItem{ChatConversationListItem::ConversationRow, QString(), c, 0};
        if (limit != 0 && expanded && list.size() > limit)
            listRows << ChatConversationListItem{ChatConversationListItem::ShowMoreRow, title, {}, 0};
        return;
    }
    // The selected conversation stays listed even beyond the limit; otherwise rowForConversation
    // would not find it and its highlight could not be restored. If it is the 28th of 30, it
    // follows the first 25 and the last row carries 4. The match is by uuid because a reload may
    // bring a new object for the same conversation.
    QList<ChatConversationPtr> shown = list.mid(0, limit);
    const QString selectedUuid = selectedConversation ? selectedConversation->uuid : QString();
    if (!selectedUuid.isEmpty()) {
        const bool among = std::any_of(shown.cbegin(), shown.cend(),
                                       [&selectedUuid](const ChatConversationPtr &c) { return c->uuid == selectedUuid; });
        if (!among) {
            for (const auto &c : list) {
                if (c->uuid == selectedUuid) {
                    shown << c;
                    break;
                }
            }
        }
    }
    for (const auto &c : std::as_const(shown))
        listRows << ChatConversationListItem{ChatConversationListItem::ConversationRow, QString(), c, 0};
    listRows << ChatConversationListItem{ChatConversationListItem::ShowMoreRow, title, {}, int(list.size() - shown.size())};
}

void ChatViewController::rebuildConversationSections()
{
    listRows.clear();
    sectionTotalCounts.clear();
    sectionUnreadCounts.clear();
    // A search or a filter gives one flat list in the order of visibleConversations, with no
    // headers, limits or counts.
    if (showingSearchResults || !searchText.isEmpty()) {
        for (const auto &c : std::as_const(visibleConversations))
            listRows << ChatConversationListItem{ChatConversationListItem::ConversationRow, QString(), c, 0};
        return;
    }
    QList<ChatConversationPtr> unread, starred, channels, notifications, video, direct, groups, text;
    for (const auto &c : std::as_const(visibleConversations)) {
        // Each conversation lands in exactly one section, and unread wins over starred and kind. A
        // muted unread one falls through to its starred or kind section.
        if (!c->isRead && !isMutedByCurrentUser(c)) {
            unread << c;
            continue;
        }
        if (c->isStarred) {
            starred << c;
            continue;
        }
        // Kinds not named here end up in Groups, so no conversation is lost from the list.
        const QString kind = c->kind();
        if (kind == QLatin1String("channel"))
            channels << c;
        else if (kind == QLatin1String("notification"))
            notifications << c;
        else if (kind == QLatin1String("video"))
            video << c;
        else if (kind == QLatin1String("dm"))
            direct << c;
        else if (kind == QLatin1String("sms"))
            text << c;
        else
            groups << c;
    }
    // The order of these calls is the order on screen. Unread and starred conversations are never
    // cut short.
    appendSection(kUnread, unread, 0);
    appendSection(kStarred, starred, 0);
    appendSection(kChannels, channels, 25);
    appendSection(kNotifications, notifications, 25);
    appendSection(kVideo, video, 3);
    appendSection(kDirect, direct, 25);
    appendSection(kGroups, groups, 25);
    appendSection(kText, text, 25);
}

void ChatViewController::refreshConversationListView()
{
    rebuildConversationSections();
    conversationModel->setItems(listRows);
    positionRowActionButton();
}

// Updates listRows only; the model keeps its old rows until setItems is called.
void ChatViewController::setVisibleConversations(const QList<ChatConversationPtr> &list)
{
    visibleConversations = list;
    rebuildConversationSections();
}

// Swaps the selected conversation for the list's object with the same uuid and restores its row.
// If the visible list does not hold it, the old object stays selected.
void ChatViewController::refreshSelectedConversation()
{
    if (!selectedConversation)
        return;
    for (const auto &c : std::as_const(visibleConversations)) {
        if (c->uuid != selectedConversation->uuid)
            continue;
        if (c != selectedConversation) {
            // A list entry with fewer messages than the open conversation would shorten the
            // history on screen, so the loaded messages move to the new object. With 40 loaded and
            // one unknown last message, the result has 41.
            if (c->messages.size() < selectedConversation->messages.size()) {
                // The list brings only its last message; when the loaded history lacks it (a
                // message missed while the connection was down), it is kept at the end.
                const ChatMessagePtr listLast = c->messages.isEmpty() ? ChatMessagePtr() : c->messages.constLast();
                QList<ChatMessagePtr> history = selectedConversation->messages;
                if (listLast && !listLast->uuid.isEmpty()
                    && std::none_of(history.cbegin(), history.cend(),
                                    [&listLast](const ChatMessagePtr &m) { return m->uuid == listLast->uuid; }))
                    history << listLast;
                c->messages = history;
            }
            selectedConversation = c;
        }
        break;
    }
    if (!selectedConversation->uuid.isEmpty()) {
        const int row = rowForConversation(selectedConversation->uuid);
        // The row is -1 when a filter or a collapsed section hides the conversation; the view's
        // selection is then left alone.
        if (row >= 0)
            selectConversationRow(row);
    }
    positionRowActionButton();
}

void ChatViewController::refreshSelectedConversationIfAny()
{
    if (selectedConversation)
        refreshSelectedConversation();
}

// Gives null for headers, ShowMoreRow entries and rows out of range, so callers can test the
// result instead of the row kind.
ChatConversationPtr ChatViewController::conversationAtRow(int row) const
{
    if (row < 0 || row >= listRows.size() || listRows.at(row).kind != ChatConversationListItem::ConversationRow)
        return {};
    return listRows.at(row).conversation;
}

int ChatViewController::rowForConversation(const QString &uuid) const
{
    // Without this, an empty uuid would match the first conversation that has none.
    if (uuid.isEmpty())
        return -1;
    for (int i = 0; i < listRows.size(); ++i) {
        const ChatConversationListItem &row = listRows.at(i);
        if (row.kind == ChatConversationListItem::ConversationRow && row.conversation && row.conversation->uuid == uuid)
            return i;
    }
    return -1;
}

void ChatViewController::selectConversationRow(int row)
{
    if (row < 0)
        return;
    const QModelIndex index = conversationModel->index(row, 0);
    if (!index.isValid())
        return;
    // The selection signals fire during these two calls, and the raised guard lets a slot tell
    // this change from the user's own. NoUpdate moves the current index without altering the
    // selection just made.
    selectionGuard = true;
    conversationListView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    conversationListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    selectionGuard = false;
    conversationListView->scrollTo(index, QAbstractItemView::EnsureVisible);
}

void ChatViewController::positionRowActionButton()
{
    const QModelIndexList selected = conversationListView->selectionModel()->selectedIndexes();
    if (selected.isEmpty() || selected.constFirst().row() < 0 || !conversationAtRow(selected.constFirst().row())) {
        moreButton->hide();
        return;
    }
    const QRect rect = conversationListView->visualRect(selected.constFirst());
    // QRect::right() is the last pixel inside the row, hence the + 1. For a row from 0 to 299 and
    // a button 24 wide, x is 268: the button covers 268 to 291 and leaves 8 pixels free.
    moreButton->move(rect.right() - 8 - moreButton->width() + 1, rect.top() + 4);
    moreButton->show();
    moreButton->raise();
}

// Counts over conversations, not the visible list, so a filter or search does not change the
// number. Muted ones count here, unlike in the section counts.
void ChatViewController::updateUnreadCount()
{
    int count = 0;
    for (const auto &c : std::as_const(conversations))
        count += c->isRead ? 0 : 1;
    Q_EMIT didUpdateUnreadCount(count);
}

void ChatViewController::reloadConversationList()
{
    QList<ChatConversationPtr> copy = conversations;
    sortConversations(copy);
    conversations = copy;
    applyConversationFilter();
    // applyConversationFilter returns early during a search, and this call rebuilds the rows in
    // that case.
    rebuildConversationSections();
    conversationModel->setItems(listRows);
    positionRowActionButton();
    if (selectedConversation)
        refreshSelectedConversation();
}

QString ChatViewController::listTimestampText(const QDateTime &time) const
{
    return dayRelativeText(time, false);
}

QString ChatViewController::dayRelativeText(const QDateTime &time, bool withTime) const
{
    if (!time.isValid())
        return QString();
    // Days are compared in local time: a message from 23:50 already reads "Yesterday" at 00:10.
    const QDateTime local = time.toLocalTime();
    const QDate today = QDate::currentDate();
    const QString clock = KTClockText::shortTime(local.time());
    if (local.date() == today)
        return clock;
    if (local.date() == today.addDays(-1))
        return withTime ? QStringLiteral("Yesterday ") + clock : QStringLiteral("Yesterday");
    return withTime ? KTClockText::shortDateTime(local) : KTClockText::shortDate(local.date());
}

QString ChatViewController::previewTextForConversation(const ChatConversationPtr &conversation) const
{
    // During a search the preview is the text of the entry's first message; without one, it falls
    // back to the usual last-message preview, and a null conversation gives an empty string.
    if (showingSearchResults && conversation && !conversation->messages.isEmpty()
        && !conversation->messages.constFirst()->text.isEmpty())
        return conversation->messages.constFirst()->text;
    return conversation ? conversation->lastMessagePreview() : QString();
}
