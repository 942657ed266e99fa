/*
 * Asks the summary service about calls in the history list and keeps asking, at growing intervals,
 * while rows still await a summary. startSummaryPolling drops a running timer, resets the attempt
 * count, asks at once and arms a single-shot timer; its timeout asks again and re-arms while rows
 * remain. Replies arrive through a callback that writes finished texts into the list by uuid.
 */
#include "CallHistoryViewController.h"
#include "KTCallSummaryService.h"
#include "KTJson.h"
#include "KTPhoneViewController.h"
#include "KTPhoneViewController_p.h"

#include <QPointer>
#include <QTimer>

int KTPhoneViewController::summaryPollPauseMs(int attempt)
{
    // Attempt 0 waits 15 s, 1 waits 30 s, 2 waits 60 s; qBound holds the index at 3 from there on,
    // so later waits stay at 120 s.
    static const int pauses[] = {15000, 30000, 60000, 120000};
    return pauses[qBound(0, attempt, 3)];
}

void KTPhoneViewController::startSummaryPolling()
{
    if (m_pollTimer) {
        m_pollTimer->stop();
        m_pollTimer->deleteLater();
        m_pollTimer.clear();
    }
    m_pollAttempt = 0;
    fetchSummariesForCalls(m_historyList->uuidsWithoutSummaryState());
    scheduleSummaryPoll();
}

void KTPhoneViewController::scheduleSummaryPoll()
{
    if (m_pollTimer) {
        m_pollTimer->stop();
        // deleteLater, because this also runs from the old timer's own timeout handler, where a
        // plain delete would destroy the sender in the middle of its signal.
        m_pollTimer->deleteLater();
    }
    m_pollTimer = new QTimer(this);
    m_pollTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, [this] {
        fetchSummariesForCalls(m_historyList->uuidsAwaitingSummary());
        // Counted before re-arming, so the next pause is read with the raised attempt.
        ++m_pollAttempt;
        if (!m_historyList->uuidsAwaitingSummary().isEmpty())
            scheduleSummaryPoll();
    });
    m_pollTimer->start(summaryPollPauseMs(m_pollAttempt));
}

void KTPhoneViewController::fetchSummariesForCalls(const QList<CallHistoryPtr> &calls)
{
    summaryLog(QStringLiteral("fetch: %1 of %2 rows").arg(calls.size()).arg(m_historyList->shownRecords().size()));
    if (calls.isEmpty())
        return;
    QStringList uuids;
    for (const CallHistoryPtr &call : calls)
        if (call && !call->uuid.isEmpty())
            uuids << call->uuid;
    summaryLog(QStringLiteral("asking about %1 uuids, first=%2")
                   .arg(uuids.size())
                   .arg(uuids.isEmpty() ? QStringLiteral("(none)") : uuids.first()));
    if (uuids.isEmpty())
        return;
    // The list may be gone when the reply comes; the guarded pointer is then null and the text is
    // dropped.
    QPointer<CallHistoryViewController> list(m_historyList);
    KTCallSummaryService::instance()->fetchStatusForCallUUIDs(uuids, this, [list](const QVariantMap &statuses) {
        summaryLog(QStringLiteral("server returned %1 entries").arg(statuses.size()));
        for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
            const QVariantMap status = it.value().toMap();
            const QString state = KTJson::stringValue(status, QStringLiteral("state"));
            summaryLog(QStringLiteral("  ") + it.key() + QStringLiteral(" -> ") + state);
            if (state != QLatin1String("COMPLETE"))
                continue;
            const QString text = KTJson::stringValue(
                KTJson::mapValue(KTJson::mapValue(status, QStringLiteral("summary")), QStringLiteral("call_summary")),
                QStringLiteral("summary"));
            if (!text.isEmpty() && list)
                list->setSummaryState(text, it.key());
        }
    });
}
