#include "CallHistoryViewController.h"

#include "CallHistoryManager.h"
#include "CallHistoryRowWidget.h"
#include "ContactManager.h"
#include "KTAppearance.h"
#include "KTDesktop.h"
#include "KTPhoneKit.h"
#include "KTPhoneKitFont.h"
#include "KTScreenRowDelegate.h"
#include "KTSettings.h"
#include "KTShellTheme.h"
#include "KTSymbolButton.h"
#include "KTTextLine.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMetaMethod>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kFrameKey = QStringLiteral("CallHistoryWindowFrame");
int g_contactAnswerWindowMs = 150;

void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[CallHistoryViewController] " << text;
}
} // namespace

CallHistoryViewController::CallHistoryViewController(QWidget *parent)
    : QWidget(parent)
{
    resize(500, 600);
    m_reloadTimer = new QTimer(this);
    m_reloadTimer->setSingleShot(true);
    connect(m_reloadTimer, &QTimer::timeout, this, &CallHistoryViewController::reloadData);
    setupUI();
    setUpLoadState();
    connect(CallHistoryManager::instance(), &CallHistoryManager::didUpdate, this, &CallHistoryViewController::reloadData);
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this](bool) { reloadData(); });
}

void CallHistoryViewController::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_headerBar = new QWidget(this);
    m_headerBar->setFixedHeight(40);
    auto *header = new QHBoxLayout(m_headerBar);
    header->setContentsMargins(16, 0, 16, 0);
    m_titleLabel = new QLabel(QStringLiteral("Call History"), m_headerBar);
    m_titleLabel->setFont(KTPhoneKit::font(16, 600));
    header->addWidget(m_titleLabel);
    header->addStretch(1);
    m_refreshButton = KTPhoneKit::makeSymbolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"), QColor(),
                                                   m_headerBar, 14);
    connect(m_refreshButton, &QToolButton::clicked, this, &CallHistoryViewController::refreshButtonPressed);
    header->addWidget(m_refreshButton);
    layout->addWidget(m_headerBar);

    auto *border = new QFrame(this);
    border->setFrameShape(QFrame::HLine);
    border->setFrameShadow(QFrame::Sunken);
    border->setObjectName(QStringLiteral("headerBorder"));
    layout->addWidget(border);

    m_listWidget = new QListWidget(this);
    m_listWidget->setFrameShape(QFrame::NoFrame);
    m_listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listWidget->setUniformItemSizes(false);
    m_listWidget->setSpacing(0);
    m_listWidget->setMouseTracking(true);
    KTScreenRowDelegate::installOn(m_listWidget);

    m_emptyLabel = new QLabel(QStringLiteral("No Call History"), this);
    m_emptyLabel->setFont(KTPhoneKit::font(16, 500));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setTextFormat(Qt::PlainText);

    m_pageStack = new QStackedWidget(this);
    m_pageStack->addWidget(m_listWidget);
    m_pageStack->addWidget(m_emptyLabel);
    layout->addWidget(m_pageStack, 1);

    m_headerBar->setVisible(!m_headerHidden);
    border->setVisible(!m_headerHidden);
}

void CallHistoryViewController::loadCallHistory()
{
    logLine(QStringLiteral("Loading call history"));
    loadStarted();
    CallHistoryManager::instance()->fetchHistory(this, [this](const QString &error) {
        if (!error.isEmpty())
            logLine(QStringLiteral("Error loading call history: ") + error);
        reloadData();
        loadFinished(error);
    });
}

void CallHistoryViewController::refreshButtonPressed()
{
    logLine(QStringLiteral("Refresh clicked"));
    loadCallHistory();
}

void CallHistoryViewController::setContactAnswerWindow(int ms)
{
    g_contactAnswerWindowMs = qMax(0, ms);
}

void CallHistoryViewController::scheduleReload(int delayMs)
{
    if (m_reloadTimer->isActive() && m_reloadTimer->remainingTime() <= delayMs)
        return;
    m_reloadTimer->start(delayMs);
}

void CallHistoryViewController::reloadData()
{
    if (m_rebuilding) {
        scheduleReload();
        return;
    }
    m_rebuilding = true;
    m_reloadTimer->stop();
    m_shownRecords = CallHistoryManager::instance()->history();

    const int scroll = m_listWidget->verticalScrollBar()->value();
    m_listWidget->setUpdatesEnabled(false);
    m_listWidget->clear();
    const int width = summaryTextWidth();
    for (int row = 0; row < m_shownRecords.size(); ++row) {
        const CallHistoryPtr &record = m_shownRecords.at(row);
        auto *item = new QListWidgetItem(m_listWidget);
        auto *rowWidget = new CallHistoryRowWidget(this, row, record, m_listWidget->viewport());
        rowWidget->clickHandler = [this](int r, Qt::MouseButton button, const QPoint &pos) {
            showContextMenuForRow(r, button, pos);
        };
        item->setSizeHint(QSize(0, baseRowHeight() + summaryHeight(record, width)));
        m_listWidget->setItemWidget(item, rowWidget);
    }
    m_listWidget->setUpdatesEnabled(true);
    m_listWidget->verticalScrollBar()->setValue(scroll);
    m_pageStack->setCurrentIndex(m_shownRecords.isEmpty() ? 1 : 0);
    m_rebuilding = false;
}

int CallHistoryViewController::summaryTextWidth() const
{
    int width = m_listWidget->viewport()->width() - 66;
    if (!m_headerHidden)
        width -= 10;
    return qMax(80, width);
}

void CallHistoryViewController::styleSummaryLine(KTPhoneKit::KTTextLine *line, bool compact)
{
    KTPhoneKit::applyFont(line, compact ? 10 : 11, 400);
    line->setColorRole(KTPhoneKit::KTTextLine::Secondary);
    line->setMaximumLines(0);
}

int CallHistoryViewController::summaryHeight(const CallHistoryPtr &record, int width) const
{
    // Rows show summaries only where the status area is reserved; elsewhere no room is kept.
    if (!m_reservesStatusArea || !record || record->uuid.isEmpty() || width < 60)
        return 0;
    const QString text = m_summaries.value(record->uuid);
    if (text.isEmpty())
        return 0;
    KTPhoneKit::KTTextLine measure(text);
    styleSummaryLine(&measure, m_headerHidden);
    return measure.heightForWidth(width) + 8;
}

void CallHistoryViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_summaries.isEmpty())
        return;
    const int width = m_listWidget->viewport()->width();
    if (width == m_lastViewportWidth)
        return;
    m_lastViewportWidth = width;
    const int textWidth = summaryTextWidth();
    const int count = qMin(m_listWidget->count(), int(m_shownRecords.size()));
    for (int i = 0; i < count; ++i)
        m_listWidget->item(i)->setSizeHint(QSize(0, baseRowHeight() + summaryHeight(m_shownRecords.at(i), textWidth)));
    m_listWidget->doItemsLayout();
}

void CallHistoryViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    KTShellTheme::applyScreenPalette(this);
}

QString CallHistoryViewController::lookupDigits(const QString &number)
{
    QString digits = KTPhoneKit::digitsOnly(number);
    if (digits.size() == 11 && digits.startsWith(QLatin1Char('1')))
        digits.remove(0, 1);
    return digits;
}

QVariantMap CallHistoryViewController::matchInfoForNumber(const QString &number)
{
    const QString key = lookupDigits(number);
    if (key.size() < 3)
        return {};
    const auto cached = m_matchCache.constFind(key);
    if (cached != m_matchCache.constEnd())
        return *cached;
    if (m_pendingLookups.contains(key))
        return {};
    m_pendingLookups.insert(key);
    ContactManager::instance()->searchContactsByPhone(key, this, [this, key](const QList<Contact> &contacts, const QString &) {
        m_pendingLookups.remove(key);
        QVariantMap match{{QStringLiteral("hasContact"), !contacts.isEmpty()},
                          {QStringLiteral("handle"), QString()},
                          {QStringLiteral("name"), QString()}};
        if (!contacts.isEmpty()) {
            const Contact &first = contacts.first();
            QString handle = first.user_handle;
            if (handle.startsWith(QLatin1Char('@')))
                handle.remove(0, 1);
            QStringList parts;
            for (const QString &part : {first.firstname, first.lastname})
                if (!part.isEmpty())
                    parts << part;
            const QString name = parts.isEmpty() ? first.organization : parts.join(QLatin1Char(' '));
            match[QStringLiteral("handle")] = handle;
            match[QStringLiteral("name")] = name;
        }
        m_matchCache.insert(key, match);
        // Never a rebuild inside a rebuild (an answer given at once, while rows are built), and
        // answers arriving one after another share their rebuilds.
        scheduleReload(m_pendingLookups.isEmpty() ? 0 : g_contactAnswerWindowMs);
    });
    return {};
}

void CallHistoryViewController::rowActionClicked(const QString &kind, int row)
{
    if (row < 0 || row >= m_shownRecords.size())
        return;
    const CallHistoryPtr record = m_shownRecords.at(row);
    const QVariantMap match = matchInfoForNumber(record->number);
    const QString handle = match.value(QStringLiteral("handle")).toString();
    const QString matchedName = match.value(QStringLiteral("name")).toString();

    if (kind == QLatin1String("call")) {
        Q_EMIT didRequestCallToNumber(record->number);
    } else if (kind == QLatin1String("video")) {
        if (!handle.isEmpty())
            Q_EMIT didRequestVideoWithHandle(handle);
    } else if (kind == QLatin1String("message")) {
        if (isSignalConnected(QMetaMethod::fromSignal(&CallHistoryViewController::didRequestMessageForNumber)))
            Q_EMIT didRequestMessageForNumber(record->number, handle);
        else
            Q_EMIT didRequestTextToNumber(record->number);
    } else if (kind == QLatin1String("contact")) {
        const QString name = matchedName.isEmpty() ? record->name : matchedName;
        if (isSignalConnected(QMetaMethod::fromSignal(&CallHistoryViewController::didRequestShowContactForNumber)))
            Q_EMIT didRequestShowContactForNumber(record->number, name);
        else
            Q_EMIT didRequestContactForNumber(record->number, name);
    }
}

void CallHistoryViewController::showContextMenuForRow(int row, Qt::MouseButton button, const QPoint &globalPos)
{
    if (row < 0 || row >= m_shownRecords.size())
        return;
    m_listWidget->setCurrentRow(row);
    auto *menu = new QMenu(this);
    fillRowMenu(menu, row);
    if (menu->isEmpty()) {
        menu->deleteLater();
        return;
    }
    QPoint pos = globalPos;
    if (button == Qt::LeftButton) {
        const QRect rect = m_listWidget->visualItemRect(m_listWidget->item(row));
        pos = m_listWidget->viewport()->mapToGlobal(QPoint(rect.left() + 44, rect.bottom()));
    }
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(pos);
}

void CallHistoryViewController::fillRowMenu(QMenu *menu, int row)
{
    if (!menu || row < 0 || row >= m_shownRecords.size())
        return;
    const CallHistoryPtr record = m_shownRecords.at(row);
    const QString number = record->number;
    const QVariantMap match = matchInfoForNumber(number);
    const QString handle = match.value(QStringLiteral("handle")).toString();
    const bool hasContact = match.value(QStringLiteral("hasContact")).toBool();
    const QString key = lookupDigits(number);

    if (!key.isEmpty())
        menu->addAction(QStringLiteral("Call %1").arg(record->displayNumber()), this,
                        [this, row] { rowActionClicked(QStringLiteral("call"), row); });
    if (!handle.isEmpty())
        menu->addAction(QStringLiteral("Video Call"), this, [this, row] { rowActionClicked(QStringLiteral("video"), row); });
    if (!handle.isEmpty() || key.size() == 10)
        menu->addAction(QStringLiteral("Send Message"), this, [this, row] { rowActionClicked(QStringLiteral("message"), row); });
    if (!menu->isEmpty())
        menu->addSeparator();
    menu->addAction(hasContact ? QStringLiteral("Show Contact") : QStringLiteral("Add to Contacts\u2026"), this,
                    [this, row] { rowActionClicked(QStringLiteral("contact"), row); });
    menu->addAction(QStringLiteral("See All Calls"), this, [this, row, number] {
        if (row >= 0 && row < m_shownRecords.size())
            Q_EMIT didRequestSeeAllCallsForNumber(number);
    });
    if (!key.isEmpty()) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Copy Number"), this, [number] {
            if (number.isEmpty())
                return;
            KTDesktop::copyToClipboard(number);
            logLine(QStringLiteral("Copied number: ") + number);
        });
    }
}

void CallHistoryViewController::setHeaderHidden(bool hidden)
{
    if (hidden == m_headerHidden)
        return;
    m_headerHidden = hidden;
    m_headerBar->setVisible(!hidden);
    if (auto *border = findChild<QFrame *>(QStringLiteral("headerBorder")))
        border->setVisible(!hidden);
    reloadData();
}

void CallHistoryViewController::setReservesStatusArea(bool reserves)
{
    if (reserves == m_reservesStatusArea)
        return;
    m_reservesStatusArea = reserves;
    reloadData();
}

void CallHistoryViewController::saveWindowFrame()
{
    if (QWidget *top = window())
        KTSettings::saveWindowGeometry(kFrameKey, top);
}

bool CallHistoryViewController::restoreWindowFrame(QWidget *window)
{
    if (!window)
        return false;
    return KTSettings::restoreWindowGeometry(kFrameKey, window);
}

QString CallHistoryViewController::callDateLabel(const QDateTime &date)
{
    if (!date.isValid())
        return QString();
    const QDateTime local = date.toLocalTime();
    const QDate today = CallHistory::currentTime().toLocalTime().date();
    const QLocale c = QLocale::c();
    if (local.date() == today)
        return c.toString(local, QStringLiteral("h:mm AP"));
    if (local.date() == today.addDays(-1))
        return QStringLiteral("Yesterday");
    if (local.date().year() < today.year())
        return c.toString(local, QStringLiteral("MM/dd/yy"));
    return c.toString(local, QStringLiteral("MM/dd"));
}

void CallHistoryViewController::setSummaryState(const QString &text, const QString &callUuid)
{
    if (callUuid.isEmpty())
        return;
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        m_summaries.insert(callUuid, trimmed);
    else
        m_summaries.remove(callUuid);
    reloadData();
}

QList<CallHistoryPtr> CallHistoryViewController::uuidsAwaitingSummary() const
{
    const QDateTime cutoff = CallHistory::currentTime().addSecs(-1800);
    QList<CallHistoryPtr> result;
    int noUuid = 0, have = 0, missed = 0, tooOld = 0;
    for (const CallHistoryPtr &record : m_shownRecords) {
        if (record->uuid.isEmpty())
            ++noUuid;
        else if (m_summaries.contains(record->uuid))
            ++have;
        else if (record->status == CallHistory::Missed)
            ++missed;
        else if (!record->date.isValid() || record->date < cutoff)
            ++tooOld;
        else
            result.append(record);
    }
    if (result.isEmpty() && !m_shownRecords.isEmpty())
        qInfo().noquote().nospace() << "[KTCallSummary] none awaiting: noUuid=" << noUuid << " have=" << have
                                    << " missed=" << missed << " tooOld=" << tooOld << " of " << m_shownRecords.size();
    return result;
}

QList<CallHistoryPtr> CallHistoryViewController::uuidsWithoutSummaryState() const
{
    QList<CallHistoryPtr> result;
    for (const CallHistoryPtr &record : m_shownRecords)
        if (!record->uuid.isEmpty() && !m_summaries.contains(record->uuid) && record->status != CallHistory::Missed)
            result.append(record);
    return result;
}
