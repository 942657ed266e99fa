// The voicemail screen's bounded wait for its list: the real-time channel keeps trying to connect
// by itself, but the screen says after a while that nothing came, and offers to try again. A
// mailbox reads as empty only once the service said so.

#include "VoicemailViewController.h"

#include "KTLoadStateView.h"
#include "VMTableView.h"
#include "VoicemailViewController_p.h"

#include <QDebug>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace {
int g_loadWaitMs = 20000;
} // namespace

void VoicemailViewController::setLoadWaitForTesting(int ms)
{
    g_loadWaitMs = qMax(1, ms);
}

void VoicemailViewController::armLoadWait()
{
    if (!m_loadState) {
        m_loadState = new KTLoadStateView(tableView);
        connect(m_loadState, &KTLoadStateView::retryRequested, this, [this] {
            m_loadState->clear();
            connectSocketIO();
        });
        m_loadWait = new QTimer(this);
        m_loadWait->setSingleShot(true);
        connect(m_loadWait, &QTimer::timeout, this, &VoicemailViewController::loadWaitExpired);
    }
    // Over a failure page the bar would sit on its text: the attempt runs quietly, and an answer
    // replaces the page.
    loadingBar->setVisible(!m_loadState->isShowingFailure());
    m_loadWait->start(g_loadWaitMs);
}

void VoicemailViewController::stopLoading()
{
    loadingBar->hide();
    if (m_loadWait)
        m_loadWait->stop();
}

void VoicemailViewController::loadWaitExpired()
{
    const bool connected = voicemailSocketClient()->isConnected();
    qInfo().noquote() << QStringLiteral("[VoicemailViewController] No voicemail list after %1 ms (%2)")
                             .arg(g_loadWaitMs)
                             .arg(connected ? QStringLiteral("connected, no answer") : QStringLiteral("not connected"));
    stopLoading();
    statusLabel->setText(connected ? QStringLiteral("Error loading voicemails") : QStringLiteral("Not connected"));
    if (allVoicemails.isEmpty())
        m_loadState->showFailure(QStringLiteral("Voicemails could not be loaded"),
                                 connected ? QStringLiteral("The voicemail service did not answer.")
                                           : QStringLiteral("The voicemail service could not be reached."));
}

void VoicemailViewController::listReplyArrived(bool ok)
{
    stopLoading();
    if (!m_loadState)
        return;
    if (ok)
        m_loadState->clear();
    else if (allVoicemails.isEmpty())
        m_loadState->showFailure(QStringLiteral("Voicemails could not be loaded"),
                                 QStringLiteral("The voicemail service did not answer in time."));
}
