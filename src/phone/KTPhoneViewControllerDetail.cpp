/*
 * Builds the recent calls area and runs the detail pane beside it, which shows either a registered
 * surface or a number's recent activity. The pane's host is created on first use and then kept.
 * Voicemail is the pane's default: closing something else falls back to it, while closing
 * voicemail itself closes the pane. Opening, closing and promoting all end in one method that
 * records whether the pane is open and applies its width.
 */
#include "CallHistoryViewController.h"
#include "KTNumberSummaryViewController.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTPhoneViewController.h"
#include "KTPhoneViewController_p.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
const QString kVoicemail = QStringLiteral("voicemail");
}

// The list's call, video and message requests are passed straight on as this view's own signals.
// Seeing all calls of a number is handled here instead, by opening its recent activity without a
// name.
void KTPhoneViewController::buildHistoryArea()
{
    m_recentsArea = new LayoutBox;
    m_recentsArea->layoutCallback = [this] { layoutRecentsArea(); };
    m_recentsHeader = new QLabel(QStringLiteral("Recents"), m_recentsArea);
    KTPhoneKit::applyFont(m_recentsHeader, 12, 600);
    setLabelColor(m_recentsHeader, KTPhoneKit::secondaryTextColor());
    m_historyList = new CallHistoryViewController(m_recentsArea);
    m_historyList->setHeaderHidden(true);
    m_historyList->setReservesStatusArea(true);
    using C = CallHistoryViewController;
    connect(m_historyList, &C::didRequestCallToNumber, this, &KTPhoneViewController::didRequestCallToNumber);
    connect(m_historyList, &C::didRequestVideoWithHandle, this, &KTPhoneViewController::didRequestVideoWithHandle);
    connect(m_historyList, &C::didRequestMessageForNumber, this, &KTPhoneViewController::didRequestMessageForNumber);
    connect(m_historyList, &C::didRequestShowContactForNumber, this,
            [this](const QString &number, const QString &) { emit didRequestOpenContactForNumber(number); });
    connect(m_historyList, &C::didRequestSeeAllCallsForNumber, this,
            [this](const QString &number) { showRecentActivity(number, QString()); });
}

void KTPhoneViewController::layoutRecentsArea()
{
    const int W = m_recentsArea->width();
    const int H = m_recentsArea->height();
    // The header is shown only when there is height to spare: at 94 the list gets 70 below it, at
    // 93 the header goes and the list takes all 93.
    if (H > 93) {
        m_recentsHeader->show();
        m_recentsHeader->setGeometry(16, 2, qMax(W - 32, 40), 16);
        m_historyList->setGeometry(0, 24, W, H - 24);
    } else {
        m_recentsHeader->hide();
        m_historyList->setGeometry(0, 0, W, H);
    }
}

void KTPhoneViewController::reloadCallHistory()
{
    m_historyList->loadCallHistory();
}

// Every path that puts something in the pane calls this first. The early return also keeps the
// connections below from being made twice. The pane must already have a layout.
void KTPhoneViewController::ensureDetailHost()
{
    if (m_detailHost)
        return;
    m_detailHost = new KTSurfaceHost(m_detailPane);
    m_detailPane->layout()->addWidget(m_detailHost);
    m_detailHost->setPrimary(false);
    m_detailHost->setHeaderVisible(true);
    m_detailHost->setForceCompact(true);
    m_detailHost->setPromotable(true);
    connect(m_detailHost, &KTSurfaceHost::didRequestClose, this, [this] { closeDetailSurface(); });
    connect(m_detailHost, &KTSurfaceHost::didBecomeEmpty, this, [this] { setDetailPaneVisible(false); });
    // Promoting and popping out are treated alike: the request goes out with the surface's id,
    // then the pane closes.
    auto promote = [this](KTSurfaceHost *, const KTSurfaceID &id) {
        emit didRequestPromoteSurface(id);
        setDetailPaneVisible(false);
    };
    connect(m_detailHost, &KTSurfaceHost::didRequestPromote, this, promote);
    connect(m_detailHost, &KTSurfaceHost::didRequestPopOut, this, promote);
}

// Empty while the pane is closed, even if the host still holds a surface.
QString KTPhoneViewController::detailSurfaceID() const
{
    return (m_detailHost && m_detailOpen) ? m_detailHost->surfaceID() : QString();
}

void KTPhoneViewController::setDetailPaneVisible(bool visible)
{
    m_detailOpen = visible;
    applyDetailPaneWidth();
    phoneLog(QStringLiteral("detail pane visible=%1 host=%2")
                 .arg(visible ? QStringLiteral("true") : QStringLiteral("false"),
                      m_detailHost ? m_detailHost->surfaceID() : QString()));
}

void KTPhoneViewController::showDetailSurface(const KTSurfaceID &surfaceID)
{
    phoneLog(QStringLiteral("showDetailSurface:") + surfaceID);
    if (surfaceID.isEmpty())
        return;
    ensureDetailHost();
    m_detailHost->setClosable(surfaceID != kVoicemail);
    m_detailHost->showSurface(surfaceID);
    // The host is asked what it really holds, since a surface may fail to arrive; the pane then
    // closes.
    if (m_detailHost->surfaceID() == surfaceID) {
        setDetailPaneVisible(true);
    } else {
        phoneLog(QStringLiteral("showDetailSurface: ") + surfaceID + QStringLiteral(" did not arrive"));
        setDetailPaneVisible(false);
    }
}

// Detaches the current surface, then decides what follows. Closing voicemail ends there, as
// falling back to it would reopen what was just closed.
void KTPhoneViewController::closeDetailSurface()
{
    const QString current = m_detailHost ? m_detailHost->surfaceID() : QString();
    if (!current.isEmpty()) {
        KTSurfaceRegistry::instance()->hostSurface(current, nullptr);
        if (current == kVoicemail) {
            setDetailPaneVisible(false);
            return;
        }
    }
    // Voicemail returns only if no host has it, so it is not pulled out of another place.
    if (!KTSurfaceRegistry::instance()->hostForSurface(kVoicemail))
        showDetailSurface(kVoicemail);
    else
        setDetailPaneVisible(false);
}

void KTPhoneViewController::showRecentActivity(const QString &number, const QString &name)
{
    if (number.isEmpty())
        return;
    ensureDetailHost();
    // Remembered before the member is overwritten, so the old summary can be deleted once the new
    // one has taken its place. It is null if there was none or it is already gone.
    QPointer<KTNumberSummaryViewController> previous = m_recentActivity;
    auto *summary = new KTNumberSummaryViewController(number, name);
    m_recentActivity = summary;
    connect(summary, &KTNumberSummaryViewController::didRequestIntelligenceForNumber, this,
            [this](const QString &n) {
                emit didRequestIntelligenceForNumber(n);
                setDetailPaneVisible(false);
            });
    m_detailHost->setClosable(true);
    m_detailHost->setContentWidget(summary, QStringLiteral("Recent Activity"));
    // Deferred deletion lets a signal handler of the old summary that is still running finish
    // first.
    if (previous && previous != summary)
        previous->deleteLater();
    setDetailPaneVisible(true);
    // Showing the pane may already have started the summary's request; one request is enough.
    if (!summary->isLoading())
        summary->reload();
}
