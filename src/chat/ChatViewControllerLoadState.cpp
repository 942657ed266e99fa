// The chat screen's bounded wait for its first conversation list: the real-time channel keeps
// trying to connect by itself, but "Loading conversations…" does not stay for good. After the wait
// the screen says what went wrong and offers to try again; a list that arrives later still replaces
// the failure.
#include "ChatViewController.h"

#include "KTLoadStateView.h"
#include "KTSocketIOClient.h"

#include <QDebug>
#include <QSplitter>
#include <QTimer>

namespace {
constexpr int kLoadWaitMs = 20000;
} // namespace

void ChatViewController::armLoadWait()
{
    if (!loadingOverlay)
        return; // the list is there already
    if (!loadWait) {
        loadWait = new QTimer(this);
        loadWait->setSingleShot(true);
        connect(loadWait, &QTimer::timeout, this, &ChatViewController::loadWaitExpired);
    }
    loadWait->start(scaledMs(kLoadWaitMs));
}

void ChatViewController::loadWaitExpired()
{
    if (!loadingOverlay)
        return;
    const bool connected = socketClient && socketClient->isConnected();
    qInfo().noquote() << QStringLiteral("[ChatViewController] No conversation list after %1 ms (%2)")
                             .arg(scaledMs(kLoadWaitMs))
                             .arg(connected ? QStringLiteral("connected, no answer") : QStringLiteral("not connected"));
    removeLoadingOverlay();
    if (!loadFailureView) {
        loadFailureView = new KTLoadStateView(splitter);
        connect(loadFailureView, &KTLoadStateView::retryRequested, this, [this] {
            showLoadingOverlay();
            connectSocketIO();
        });
    }
    loadFailureView->showFailure(QStringLiteral("Conversations could not be loaded"),
                                 connected ? QStringLiteral("The chat service did not answer.")
                                           : QStringLiteral("The chat service could not be reached."));
}

void ChatViewController::endLoadWait()
{
    if (loadWait)
        loadWait->stop();
    if (loadFailureView)
        loadFailureView->clear();
}

KTLoadStateView *ChatViewController::loadStateView() const
{
    return loadFailureView;
}
