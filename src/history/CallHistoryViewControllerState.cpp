// The call log's loading and failure page: while the first answer is awaited, and after a failed
// load with nothing to list, the list is covered; the log reads "No Call History" only once the
// service said so.
#include "CallHistoryViewController.h"

#include "CallHistoryManager.h"
#include "KTLoadStateView.h"

#include <QStackedWidget>

void CallHistoryViewController::setUpLoadState()
{
    m_loadState = new KTLoadStateView(m_pageStack);
    connect(m_loadState, &KTLoadStateView::retryRequested, this, &CallHistoryViewController::loadCallHistory);
    // A record made on this computer (a call just ended) is worth showing even when the service
    // failed: the page gives way as soon as there is something to list.
    connect(CallHistoryManager::instance(), &CallHistoryManager::didUpdate, this, [this] {
        if (!CallHistoryManager::instance()->history().isEmpty())
            m_loadState->clear();
    });
}

void CallHistoryViewController::loadStarted()
{
    if (CallHistoryManager::instance()->history().isEmpty())
        m_loadState->showLoading(QStringLiteral("Loading call history\u2026"));
}

void CallHistoryViewController::loadFinished(const QString &error)
{
    if (!error.isEmpty() && CallHistoryManager::instance()->history().isEmpty())
        m_loadState->showFailure(QStringLiteral("Call history could not be loaded"), error);
    else
        m_loadState->clear();
}
