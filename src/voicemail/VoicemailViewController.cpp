/*
 * Holds the voicemail list in two layers: the full list from the service and the visible subset
 * behind the table, both sharing the same objects. Replies and pushed events change the full list,
 * then applyFilters rebuilds the subset, moves the playing row along with its voicemail, reloads
 * the table and renews the status line. Row numbers refer to the visible list and lose their
 * meaning at the next filter run. Unread totals and requests to call, text or look up a caller
 * leave as signals.
 */
#include "VoicemailViewController.h"

#include "KTAppearance.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTSettings.h"
#include "KTSoundPlayer.h"
#include "KTThemedIcon.h"
#include "VMTableView.h"
#include "VoicemailDisplay.h"
#include "VoicemailViewController_p.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

const QString kVoicemailWindowFrameKey = QStringLiteral("VoicemailWindowFrame");
// Handlers are removed by this name, so they have to be registered under the same one.
const QString kVoicemailOwner = QStringLiteral("VoicemailVC");

VoicemailViewController::VoicemailViewController(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Voicemail"));
    resize(600, 500);
    setupUI();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this,
            [this](bool) { appearanceChanged(); });
}

VoicemailViewController::~VoicemailViewController()
{
    if (player)
        player->stop();
    voicemailSocketClient()->removeHandlers(kVoicemailOwner);
    // Disconnecting an entry that was never connected or is already cut has no effect, so this
    // also works after disconnectSocketIO.
    for (auto &c : socketConnections)
        disconnect(c);
}

void VoicemailViewController::setupUI()
{
    const QColor text = palette().color(QPalette::WindowText);

    searchField = new QLineEdit(this);
    searchField->setPlaceholderText(QStringLiteral("Search"));
    searchField->setClearButtonEnabled(true);
    searchField->setFont(vmFont(font(), 12, 400));
    KTThemedIcon::bind(searchField->addAction(QIcon(), QLineEdit::LeadingPosition), QStringLiteral("magnifyingglass"), 14);
    connect(searchField, &QLineEdit::textChanged, this, [this] { applyFilters(); });

    mailboxSelector = new QComboBox(this);
    mailboxSelector->setFont(vmFont(font(), 12, 400));
    mailboxSelector->hide();
    // The activated signal comes only from a choice by the user, so refilling the box in
    // rebuildMailboxes does not filter again from here.
    connect(mailboxSelector, &QComboBox::activated, this, [this](int index) {
        const QString value = mailboxSelector->itemData(index, Qt::UserRole).toString();
        mailboxFilter = value.isNull() ? QStringLiteral("all") : value;
        applyFilters();
    });

    menuButton = new QToolButton(this);
    menuButton->setAutoRaise(true);
    menuButton->setIcon(KTImages::symbolIcon(QStringLiteral("ellipsis.circle"), text, 17));
    menuButton->setIconSize(QSize(17, 17));
    menuButton->setToolTip(QStringLiteral("Mark all read, archive all, show archived"));
    connect(menuButton, &QToolButton::clicked, this, [this] { showActionsMenu(); });

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setFont(vmFont(font(), 12, 400));
    applyStatusColour();

    tableView = new VMTableView(this);
    tableView->setFrameShape(QFrame::NoFrame);
    tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableView->verticalScrollBar()->setSingleStep(24);

    loadingBar = new QProgressBar(this);
    // Equal bounds of zero make the bar indeterminate.
    loadingBar->setRange(0, 0);
    loadingBar->setTextVisible(false);
    loadingBar->setFixedSize(64, 6);
    loadingBar->hide();

    layoutHeader();
}

void VoicemailViewController::layoutHeader()
{
    // The button stays null until setupUI creates it, so a resize that comes earlier has nothing
    // to place.
    if (!menuButton)
        return;
    const int W = width();
    const int H = height();
    menuButton->setGeometry(W - 38, 8, 26, 24);
    // The search field gives way first, so that the status ("3 voicemails (2 unread)") keeps its
    // words in a narrow pane.
    const int s = std::clamp(W - 220, 70, 120);
    // A pane 600 wide gives a field of 120 at x 434; at 300 the field shrinks to 80 and starts at
    // x 174.
    const int searchX = W - 46 - s;
    searchField->setGeometry(searchX, 8, s, 24);
    searchField->show();
    int leftmost = searchX;
    bool selectorShown = false;
    if (hasMultipleMailboxes) {
        const int m = std::clamp(mailboxSelector->sizeHint().width(), 90, 200);
        const int x = searchX - 8 - m;
        // The selector needs to start beyond x 119, or it would squeeze the status text. With a
        // selector 90 wide, a 600 pane puts it at 336 and shows it, while a 300 pane would put it
        // at 76 and hides it. Hiding it here leaves the chosen mailbox filter in force.
        if (x > 119) {
            mailboxSelector->setGeometry(x, 8, m, 24);
            leftmost = x;
            selectorShown = true;
        }
    }
    mailboxSelector->setVisible(selectorShown);
    // The label starts at 12, so taking 20 off ends it 8 pixels before its neighbour; the minimum
    // of 40 wins in very narrow panes.
    statusLabel->setGeometry(12, 10, std::max(leftmost - 20, 40), 20);
    statusLabel->show();
    tableView->setGeometry(0, 40, W, std::max(H - 40, 0));
    loadingBar->move((W - loadingBar->width()) / 2, (H - loadingBar->height()) / 2);
    // The bar lies over the middle of the table and would be covered by it without this.
    loadingBar->raise();
}

void VoicemailViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutHeader();
}

void VoicemailViewController::setCompactTileMode(bool compact)
{
    compactTileMode = compact;
    layoutHeader();
}

void VoicemailViewController::saveWindowFrame()
{
    // Inside another window the outer frame is what counts; a screen that is its own window saves
    // itself. Both use the key that restoreWindowFrame reads.
    if (QWidget *top = window(); top && top != this)
        KTSettings::saveWindowGeometry(kVoicemailWindowFrameKey, top);
    else if (isWindow())
        KTSettings::saveWindowGeometry(kVoicemailWindowFrameKey, this);
}

bool VoicemailViewController::restoreWindowFrame(QWidget *window)
{
    return KTSettings::restoreWindowGeometry(kVoicemailWindowFrameKey, window);
}

// Dimmed window text, taken again at every change of appearance.
void VoicemailViewController::applyStatusColour()
{
    QPalette p = statusLabel->palette();
    QColor dim = palette().color(QPalette::WindowText);
    dim.setAlphaF(0.6f);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setBrush(group, QPalette::WindowText, dim);
    statusLabel->setPalette(p);
}

void VoicemailViewController::appearanceChanged()
{
    applyStatusColour();
    // The symbol was drawn in the text colour of the former appearance, so it has to be drawn
    // again.
    menuButton->setIcon(KTImages::symbolIcon(QStringLiteral("ellipsis.circle"), palette().color(QPalette::WindowText), 17));
    if (playingRow >= visibleVoicemails.size())
        playingRow = -1;
    // Cached heights are tied to the appearance; they go before the reload so that rows are
    // measured afresh.
    m_heights.clear();
    tableView->reloadAll();
}

VoicemailPtr VoicemailViewController::visibleAt(int row) const
{
    // A row number that no longer fits the list yields a null pointer, which the button handlers
    // test before doing anything.
    return row >= 0 && row < visibleVoicemails.size() ? visibleVoicemails.at(row) : VoicemailPtr();
}

QString VoicemailViewController::uuidFromPayload(const QVariant &payload)
{
    // Events carry either a map with a "uuid" entry or the bare string. Other payloads give an
    // empty string, which the event handlers take as a reason to ignore the event.
    if (KTJson::isMap(payload))
        return KTJson::stringValue(payload.toMap(), QStringLiteral("uuid"), {});
    if (KTJson::isString(payload))
        return payload.toString();
    return {};
}

void VoicemailViewController::disconnectSocketIO()
{
    // Raised before the teardown, so that an answer to an earlier request can be recognised as
    // belonging to a past session.
    ++m_session;
    stopPlayback();
    // No answer of this session can arrive any more: nothing may keep loading for it.
    stopLoading();
    voicemailSocketClient()->removeHandlers(kVoicemailOwner);
    for (auto &c : socketConnections)
        disconnect(c);
}

// ---- requests for the application controller ----

void VoicemailViewController::callBackPressed(int row)
{
    const VoicemailPtr vm = visibleAt(row);
    if (!vm || vm->callerId.isEmpty())
        return;
    qInfo().noquote() << "[VoicemailViewController] Calling back: " + vm->callerId;
    Q_EMIT didRequestCallToNumber(vm->callerId);
}

void VoicemailViewController::contactPressed(int row)
{
    const VoicemailPtr vm = visibleAt(row);
    // Only a missing row stops this request. Unlike calling or texting, it goes out even with an
    // empty number, since the name is passed along too.
    if (!vm)
        return;
    qInfo().noquote() << "[VoicemailViewController] Contact requested for: " + vm->callerId + " (" + vm->callerName + ")";
    Q_EMIT didRequestContactForNumber(vm->callerId, vm->callerName);
}

void VoicemailViewController::messagePressed(int row)
{
    const VoicemailPtr vm = visibleAt(row);
    if (!vm || vm->callerId.isEmpty())
        return;
    qInfo().noquote() << "[VoicemailViewController] Chat requested for: " + vm->callerId;
    Q_EMIT didRequestTextToNumber(vm->callerId);
}

void VoicemailViewController::seeAllCallsPressed(int row)
{
    const VoicemailPtr vm = visibleAt(row);
    if (!vm || vm->callerId.isEmpty())
        return;
    qInfo().noquote() << "[VoicemailViewController] See all calls requested for: " + vm->callerId;
    Q_EMIT didRequestSeeAllCallsForNumber(vm->callerId);
}

// ---- list ----

void VoicemailViewController::handleVoicemailsReply(const QVariantList &arguments)
{
    loadingBar->hide();
    if (arguments.isEmpty()) {
        // A timed-out acknowledgement says nothing about the mailbox: keep what is shown.
        statusLabel->setText(QStringLiteral("Error loading voicemails"));
        listReplyArrived(false);
        return;
    }
    QVariantList items;
    // Two reply shapes are accepted: one list holding all voicemails, or the voicemails themselves
    // as separate map arguments. Another type in first place counts as a failed load and leaves
    // the current list alone.
    const QVariant first = arguments.first();
    if (KTJson::isList(first))
        items = first.toList();
    else if (KTJson::isMap(first))
        items = arguments;
    else {
        statusLabel->setText(QStringLiteral("Error loading voicemails"));
        listReplyArrived(false);
        return;
    }
    QList<VoicemailPtr> parsed;
    for (const QVariant &item : std::as_const(items)) {
        // Entries that are not maps are skipped without failing the whole reply.
        if (KTJson::isMap(item))
            parsed << Voicemail::fromMap(item.toMap());
    }
    // Newest first, with undated voicemails after all dated ones. Two undated or equally dated
    // entries compare as equal, and the stable sort then keeps the order of the service.
    std::stable_sort(parsed.begin(), parsed.end(), [](const VoicemailPtr &a, const VoicemailPtr &b) {
        return a->date.isValid() && (!b->date.isValid() || b->date < a->date);
    });
    // The cache is keyed by object address. The reply brings new objects, and one of them could
    // later sit at the address of a freed one and inherit its height.
    m_heights.clear();
    allVoicemails = parsed;
    // Mailboxes come first because applyFilters reads hasMultipleMailboxes and mailboxFilter,
    // which this call may change. The visible list still holds the old objects at that point,
    // which lets applyFilters find the playing voicemail again by its uuid.
    rebuildMailboxes();
    applyFilters();
    updateUnreadCount();
    listReplyArrived(true);
    qInfo().noquote() << QStringLiteral("[VoicemailViewController] Loaded %1 voicemails").arg(allVoicemails.size());
}

void VoicemailViewController::handleVmExtensionsReply(const QVariantList &arguments)
{
    const QVariantMap reply = !arguments.isEmpty() && KTJson::isMap(arguments.first()) ? arguments.first().toMap()
                                                                                       : QVariantMap();
    if (!reply.isEmpty() && KTJson::boolValue(reply, QStringLiteral("success"), false)
        && KTJson::isList(reply.value(QStringLiteral("extensions")))) {
        vmExtensions = reply.value(QStringLiteral("extensions")).toList();
        qInfo().noquote() << QStringLiteral("[VoicemailViewController] Loaded %1 mailboxes from vmextensions")
                                 .arg(vmExtensions.size());
    } else {
        // An empty list is the sign for rebuildMailboxes to collect the extensions from the
        // voicemails instead.
        vmExtensions.clear();
        qInfo().noquote() << "[VoicemailViewController] vmextensions unavailable, will infer from voicemails";
    }
    rebuildMailboxes();
}

void VoicemailViewController::rebuildMailboxes()
{
    QList<QPair<QString, QString>> boxes;
    if (vmExtensions.isEmpty()) {
        QStringList seen;
        for (const VoicemailPtr &vm : std::as_const(allVoicemails)) {
            // Many voicemails share an extension, so each one is taken once; voicemails without an
            // extension add no mailbox.
            if (!vm->extension.isEmpty() && !seen.contains(vm->extension)) {
                seen << vm->extension;
                boxes.append({vm->extension, QString()});
            }
        }
    } else {
        for (const QVariant &element : std::as_const(vmExtensions)) {
            if (!KTJson::isMap(element))
                continue;
            const QVariantMap m = element.toMap();
            const QString ext = KTJson::toString(m.value(QStringLiteral("extension")), {});
            if (ext.isEmpty())
                continue;
            const QVariant name = m.value(QStringLiteral("name"));
            boxes.append({ext, KTJson::isString(name) ? name.toString() : QString()});
        }
    }
    std::stable_sort(boxes.begin(), boxes.end(), [](const auto &a, const auto &b) {
        bool okA = false, okB = false;
        const qint64 na = a.first.toLongLong(&okA, 10);
        const qint64 nb = b.first.toLongLong(&okB, 10);
        // Non-zero numbers compare by value, which puts 99 before 101 where text order would
        // reverse them. Other pairs compare as text.
        if (okA && okB && na != 0 && nb != 0)
            return na < nb;
        return a.first < b.first;
    });
    hasMultipleMailboxes = boxes.size() >= 2;
    // With fewer than two mailboxes there is nothing to choose, and the filter returns to "all" so
    // that a hidden selector cannot keep voicemails out of the list.
    if (!hasMultipleMailboxes) {
        mailboxSelector->hide();
        mailboxFilter = QStringLiteral("all");
        mailboxOptions.clear();
        layoutHeader();
        return;
    }
    mailboxOptions.clear();
    mailboxOptions.append({QStringLiteral("All Mailboxes"), QStringLiteral("all")});
    bool filterKnown = false;
    for (const auto &[ext, name] : std::as_const(boxes)) {
        // Extension 101 named "Sales" reads "101 — Sales"; without a name, or with a name equal to
        // the extension, the number stands alone.
        const QString label = name.isEmpty() || name == ext ? ext : QStringLiteral("%1 — %2").arg(ext, name);
        mailboxOptions.append({label, ext});
        filterKnown = filterKnown || ext == mailboxFilter;
    }
    // The chosen mailbox may be gone from the new set; keeping it would match no entry of the
    // selector.
    if (mailboxFilter != QLatin1String("all") && !filterKnown)
        mailboxFilter = QStringLiteral("all");
    {
        // Clearing and filling the box moves its current index, and the blocker keeps those steps
        // from being signalled as changes.
        const QSignalBlocker blocker(mailboxSelector);
        mailboxSelector->clear();
        for (const auto &[label, value] : std::as_const(mailboxOptions)) {
            mailboxSelector->addItem(label, value);
            // Clearing dropped the selection, so the entry that matches the current filter is
            // selected again.
            if (value == mailboxFilter)
                mailboxSelector->setCurrentIndex(mailboxSelector->count() - 1);
        }
    }
    layoutHeader();
}

void VoicemailViewController::applyFilters()
{
    const QString query = searchField->text().trimmed().toLower();
    const bool mailboxActive = hasMultipleMailboxes && mailboxFilter != QLatin1String("all");
    QString playingUuid;
    // The playing voicemail is remembered by uuid before the list is replaced, because its row
    // number means nothing in the new one.
    const bool hadPlaying = playingRow >= 0 && playingRow < visibleVoicemails.size();
    if (hadPlaying)
        playingUuid = visibleVoicemails.at(playingRow)->uuid;

    QList<VoicemailPtr> visible;
    for (const VoicemailPtr &vm : std::as_const(allVoicemails)) {
        if (mailboxActive && vm->extension != mailboxFilter)
            continue;
        // One matching field is enough. The number is tried both as stored and as displayed, so a
        // query typed in either form finds it. An empty query lets everything through.
        if (!query.isEmpty() && !vm->callerName.toLower().contains(query) && !vm->callerId.contains(query)
            && !vmDisplayNumber(vm->callerId).contains(query) && !vm->message.toLower().contains(query)
            && !vm->summary.toLower().contains(query))
            continue;
        visible << vm;
    }
    visibleVoicemails = visible;
    if (hadPlaying) {
        // Reset before the search, so that a voicemail filtered out of view is left at -1.
        playingRow = -1;
        for (int i = 0; i < visibleVoicemails.size(); ++i) {
            if (visibleVoicemails.at(i)->uuid == playingUuid) {
                playingRow = i;
                break;
            }
        }
        // Playback ends when its row is no longer visible. As playingRow is already -1,
        // stopPlayback reloads no single row, and the table reload below covers the change.
        if (playingRow < 0)
            stopPlayback();
    }
    if (playingRow >= visibleVoicemails.size())
        playingRow = -1;
    tableView->reloadAll();
    updateSummaryLabel();
}

void VoicemailViewController::updateSummaryLabel()
{
    // Counts the full list, not the visible part: a search that leaves one row still shows "3
    // voicemails (2 unread)".
    qsizetype unread = 0;
    for (const VoicemailPtr &vm : std::as_const(allVoicemails))
        unread += vm->isRead ? 0 : 1;
    const qsizetype n = allVoicemails.size();
    statusLabel->setText(QStringLiteral("%1 voicemail%2 (%3 unread)")
                             .arg(n)
                             .arg(n == 1 ? QString() : QStringLiteral("s"))
                             .arg(unread));
}

void VoicemailViewController::updateUnreadCount()
{
    int unread = 0;
    for (const VoicemailPtr &vm : std::as_const(allVoicemails))
        unread += vm->isRead ? 0 : 1;
    // Sent on every call, even when the number is the same as before.
    Q_EMIT unreadCountChanged(unread);
}

QList<VoicemailPtr> VoicemailViewController::voicemailsInScope() const
{
    // The search text plays no part in the scope, so voicemails hidden by a search still belong to
    // it.
    if (!hasMultipleMailboxes || mailboxFilter == QLatin1String("all"))
        return allVoicemails;
    QList<VoicemailPtr> out;
    for (const VoicemailPtr &vm : allVoicemails) {
        if (vm->extension == mailboxFilter)
            out << vm;
    }
    return out;
}

QString VoicemailViewController::mailboxScopeLabel() const
{
    // Must test the same condition as voicemailsInScope, or the wording would name a different set
    // than the one returned.
    if (hasMultipleMailboxes && mailboxFilter != QLatin1String("all"))
        return QStringLiteral("mailbox %1").arg(mailboxFilter);
    return QStringLiteral("all mailboxes");
}

void VoicemailViewController::handleReadEvent(const QVariant &payload, bool read)
{
    const QString uuid = uuidFromPayload(payload);
    if (uuid.isEmpty())
        return;
    for (const VoicemailPtr &vm : std::as_const(allVoicemails)) {
        if (vm->uuid == uuid) {
            // The visible list shares this object, so the flag changes there as well; the table
            // only has to be reloaded.
            vm->isRead = read;
            break;
        }
    }
    applyFilters();
    updateUnreadCount();
}

void VoicemailViewController::handleArchivedEvent(const QVariant &payload)
{
    const QString uuid = uuidFromPayload(payload);
    if (uuid.isEmpty())
        return;
    // While archived voicemails are shown the entry stays and is only flagged; otherwise it leaves
    // the list.
    if (showArchived) {
        for (const VoicemailPtr &vm : std::as_const(allVoicemails)) {
            if (vm->uuid == uuid) {
                vm->isArchived = true;
                break;
            }
        }
    } else {
        for (qsizetype i = allVoicemails.size() - 1; i >= 0; --i) {
            if (allVoicemails.at(i)->uuid == uuid) {
                const VoicemailPtr vm = allVoicemails.at(i);
                // Done while playingRow still points into the current visible list, which
                // applyFilters replaces further down.
                if (playingRow >= 0 && playingRow < visibleVoicemails.size() && visibleVoicemails.at(playingRow) == vm)
                    stopPlayback();
                allVoicemails.removeAt(i);
                break;
            }
        }
    }
    applyFilters();
    updateUnreadCount();
    updateSummaryLabel();
}

void VoicemailViewController::stopPlayback()
{
    // A new number on every stop lets a playback request noted under an earlier one be recognised
    // as outdated.
    ++m_playRequest;
    if (player) {
        KTSoundPlayer *old = player;
        // The member is cleared and the signals are cut before stop, so that nothing the player
        // emits while stopping can reach this screen.
        player = nullptr;
        disconnect(old, nullptr, this, nullptr);
        old->stop();
        // Deletion waits for the event loop, because this call may come from within one of the
        // player's own signals.
        old->deleteLater();
    }
    const int former = playingRow;
    // The playing state is cleared before the reload, so that the row is rebuilt as one that is
    // not playing.
    playingRow = -1;
    isPlaying = false;
    if (former >= 0 && former < visibleVoicemails.size())
        tableView->reloadRow(former);
}

void VoicemailViewController::removeVoicemail(const VoicemailPtr &vm)
{
    // Drops the voicemail from the full list only; its row stays visible until applyFilters runs.
    allVoicemails.removeAll(vm);
}
