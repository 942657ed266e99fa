/*
 * Lays out the phone screen as two nested splitters: a main column with an optional detail pane,
 * and a side car column beside them. The main column switches between an idle page, with the dial
 * area over the recents, and a call page that borrows its call view from a provider. Call overlays
 * sit on a backdrop above everything. Call view, side car and overlays are only borrowed: they are
 * detached, not deleted, when the screen is done with them. Showing the screen docks the side car
 * and starts polling, hiding it reverses both, and each resize fits the panes again.
 */
#include "KTPhoneViewController.h"

#include "CallHistoryViewController.h"
#include "KTAppearance.h"
#include "KTNotificationCenter.h"
#include "KTNumberSummaryViewController.h"
#include "KTPhoneViewController_p.h"
#include "KTSettings.h"
#include "KTShellTheme.h"
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Holds the idle splitter's whole saved state, whereas the detail key below holds a width in
// pixels.
const QString kIdleSplitKey = QStringLiteral("KTPhoneIdleSplit");
const QString kDetailWidthKey = QStringLiteral("KTPhoneDetailPaneWidth");
// The surface the detail pane opens with by default, and the one that gives way to the column when
// space is short.
const QString kVoicemail = QStringLiteral("voicemail");

// Takes the widget out of the layout but leaves its parent alone. Does nothing for a widget
// without a parent or whose parent has no layout.
void removeFromParentLayout(QWidget *widget)
{
    if (QWidget *parent = widget->parentWidget())
        if (QLayout *layout = parent->layout())
            layout->removeWidget(widget);
}
} // namespace

// Changes only the text colour, for all colour groups, and keeps the rest of the label's palette.
void setLabelColor(QWidget *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, color);
    label->setPalette(palette);
}

KTPhoneViewController::KTPhoneViewController(QWidget *parent)
    : QWidget(parent)
{
    resize(900, 640);
    setWindowTitle(QStringLiteral("Phone"));

    m_column = new QWidget;
    auto *columnLayout = new QVBoxLayout(m_column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);

    m_sideCarColumn = new QWidget;
    (new QVBoxLayout(m_sideCarColumn))->setContentsMargins(0, 0, 0, 0);
    m_sideCarColumn->hide();
    m_detailPane = new QWidget;
    (new QVBoxLayout(m_detailPane))->setContentsMargins(0, 0, 0, 0);
    m_detailPane->hide();

    m_innerSplitter = new QSplitter(Qt::Horizontal);
    m_innerSplitter->setChildrenCollapsible(false);
    m_innerSplitter->setHandleWidth(1);
    m_innerSplitter->addWidget(m_column);
    m_innerSplitter->addWidget(m_detailPane);
    m_innerSplitter->setStretchFactor(0, 1);
    m_innerSplitter->setStretchFactor(1, 0);

    m_outerSplitter = new QSplitter(Qt::Horizontal, this);
    m_outerSplitter->setChildrenCollapsible(false);
    m_outerSplitter->setHandleWidth(1);
    m_outerSplitter->addWidget(m_innerSplitter);
    m_outerSplitter->addWidget(m_sideCarColumn);
    m_outerSplitter->setStretchFactor(0, 1);
    m_outerSplitter->setStretchFactor(1, 0);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_outerSplitter);

    connect(m_outerSplitter, &QSplitter::splitterMoved, this, [this] {
        // Only a user's drag is stored. Widths the program computes for a small window would
        // otherwise overwrite the preferred one.
        if (m_programmaticResize || m_sideCarColumn->isHidden())
            return;
        const QList<int> sizes = m_outerSplitter->sizes();
        KTShellWindowController::setSideCarPaneWidth(sizes.size() >= 2 ? sizes.at(1) : 0);
    });
    connect(m_innerSplitter, &QSplitter::splitterMoved, this, [this] {
        if (m_programmaticResize || m_detailPane->isHidden() || m_column->isHidden())
            return;
        const QList<int> sizes = m_innerSplitter->sizes();
        KTSettings::setValue(kDetailWidthKey, sizes.size() >= 2 ? sizes.at(1) : 0);
    });

    // These come before the pages below, which take in the dial area, the recents and the context
    // panel.
    buildDialArea();
    buildHistoryArea();
    buildContextPanel();

    m_statusBand = new KTPhoneStatusBand(m_column);
    m_statusBand->setFixedHeight(KTSurfaceHost::headerHeight());
    m_statusBand->hide();
    auto *bandLayout = new QHBoxLayout(m_statusBand);
    bandLayout->setContentsMargins(10, 0, 10, 1);
    m_statusLabel = new QLabel(m_statusBand);
    m_statusLabel->setTextFormat(Qt::RichText);
    bandLayout->addWidget(m_statusLabel);
    columnLayout->addWidget(m_statusBand);

    m_idlePage = new QSplitter(Qt::Vertical);
    m_idlePage->setChildrenCollapsible(false);
    m_idlePage->setHandleWidth(1);
    m_idlePage->addWidget(m_dialArea);
    m_idlePage->addWidget(m_recentsArea);
    m_idlePage->setStretchFactor(0, 2);
    m_idlePage->setStretchFactor(1, 1);
    const QByteArray stored = KTSettings::value(kIdleSplitKey).toByteArray();
    // A restored split counts as initialised, so the default proportions do not replace it on the
    // first resize. A state that cannot be restored leaves the default in force.
    if (!stored.isEmpty() && m_idlePage->restoreState(stored))
        m_idleSplitInitialised = true;
    connect(m_idlePage, &QSplitter::splitterMoved, this,
            [this] { KTSettings::setValue(kIdleSplitKey, m_idlePage->saveState()); });

    m_callPage = new LayoutBox;
    auto *callLayout = new QHBoxLayout(m_callPage);
    callLayout->setContentsMargins(0, 0, 0, 0);
    callLayout->setSpacing(0);
    callLayout->addWidget(m_contextPanel);
    // The panel's visibility depends on the page's width, so it is decided again from the page's
    // layout callback.
    m_callPage->layoutCallback = [this] { updateContextPanelVisibility(); };

    m_pageStack = new QStackedWidget;
    m_pageStack->addWidget(m_idlePage);
    m_pageStack->addWidget(m_callPage);
    m_pageStack->setCurrentWidget(m_idlePage);
    columnLayout->addWidget(m_pageStack, 1);

    updateStatusBand();

    // The backdrop is a direct child outside the layout, so it can cover both splitters. Its
    // geometry is therefore set by hand, on presenting an overlay and on resizing.
    m_backdrop = new OverlayBackdrop(this);
    m_backdrop->hide();
    m_backdrop->layoutCallback = [this] { layoutCallOverlays(); };

    KTNotificationCenter::instance()->addObserver(QStringLiteral("KTSideCarPaneWidthDidChange"), this,
                                                  [this](const KTNotification &) { applySideCarPaneWidth(); });
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { applyAppearance(); });
}

KTPhoneViewController::~KTPhoneViewController()
{
    if (m_recentActivity)
        m_recentActivity->deleteLater();
    // Overlays are children of the backdrop. Dismissing them here removes their parent, otherwise
    // they would be destroyed along with it.
    dismissAllCallOverlays();
    // Widgets the controller owns go back to it, not down with the screen.
    for (QWidget *w : {m_callView.data(), m_dockedSideCar.data()}) {
        if (w) {
            removeFromParentLayout(w);
            w->hide();
            w->setParent(nullptr);
        }
    }
}

QWidget *KTPhoneViewController::callPage() const { return m_callPage; }
QWidget *KTPhoneViewController::contextPanel() const { return m_contextPanel; }
QWidget *KTPhoneViewController::backdrop() const { return m_backdrop; }
QWidget *KTPhoneViewController::dialArea() const { return m_dialArea; }
QWidget *KTPhoneViewController::recentsArea() const { return m_recentsArea; }
QWidget *KTPhoneViewController::statusBand() const { return m_statusBand; }

// Sets sizes on the program's behalf. The flag is up only during the call, so that the handlers
// which store side car and detail widths ignore the change.
void KTPhoneViewController::setSplitterSizes(QSplitter *splitter, const QList<int> &sizes)
{
    if (splitter->sizes() == sizes)
        return;
    m_programmaticResize = true;
    splitter->setSizes(sizes);
    m_programmaticResize = false;
}

// Gives the side car its preferred width, at least 180, while leaving 420 for the rest where both
// fit. With 900 in total and 600 preferred it gets 480; with 500 in total it gets 180 and the rest
// 320.
void KTPhoneViewController::applySideCarPaneWidth()
{
    if (m_sideCarColumn->isHidden())
        return;
    const int total = m_outerSplitter->width() - m_outerSplitter->handleWidth();
    if (total <= 0)
        return;
    int w = qMax(KTShellWindowController::sideCarPaneWidth(), 180);
    w = total - 420 >= 180 ? qMin(w, total - 420) : 180;
    setSplitterSizes(m_outerSplitter, {qMax(total - w, 0), w});
}

bool KTPhoneViewController::detailTakesTurns() const
{
    // The column's dial area and recents, and the pane's lists, want 300 px each.
    const int total = m_innerSplitter->width() - m_innerSplitter->handleWidth();
    // A splitter without a width yet is not taken for a narrow one.
    return total > 0 && total < 600;
}

// Decides which of column and detail pane are shown, then divides the width if both are. In a
// narrow splitter of 500, an open voicemail pane yields to the column, while any other surface
// replaces the column. One of the two is shown in every case.
void KTPhoneViewController::applyDetailPaneWidth()
{
    const bool turns = m_detailOpen && detailTakesTurns();
    const bool userContent = m_detailHost && m_detailHost->surfaceID() != kVoicemail;
    const bool detailShown = m_detailOpen && (!turns || userContent);
    const bool columnShown = !turns || !userContent;
    // Hidden equal to wanted means the state is wrong and must flip. isHidden reports the widget's
    // own setting, so this also works while the screen itself is not visible.
    if (m_detailPane->isHidden() == detailShown)
        m_detailPane->setVisible(detailShown);
    if (m_column->isHidden() == columnShown)
        m_column->setVisible(columnShown);
    if (!detailShown || !columnShown)
        return;
    const int total = m_innerSplitter->width() - m_innerSplitter->handleWidth();
    if (total <= 0)
        return;
    const double pref = KTSettings::doubleValue(kDetailWidthKey, 0);
    // A stored width is raised to at least 300, and without one 420 is used. The cap leaves the
    // column 360 where it can: a total of 700 without a preference gives 360 and 340, a total of
    // 620 gives 320 and 300.
    int w = pref > 0 ? qMax(int(pref), 300) : 420;
    const int cap = qMax(total - 360, 300);
    w = qMin(w, cap);
    setSplitterSizes(m_innerSplitter, {qMax(total - w, 0), w});
}

// Runs once, at the first positive height, and only if no stored split was restored. A height of
// 640 gives 426 to the dial area and 214 to the recents. Later resizes do not come back here, so a
// split the user dragged is kept.
void KTPhoneViewController::applyDefaultIdleSplit()
{
    if (m_idleSplitInitialised || m_idlePage->height() <= 0)
        return;
    m_idleSplitInitialised = true;
    const int height = m_idlePage->height();
    const int top = int(height * 0.6666666666666666);
    setSplitterSizes(m_idlePage, {top, height - top});
}

// Shows the context panel beside the call view only above 640. At 641 the fixed 260 still leaves
// 381 for the call. Without a call the visibility is left as it is.
void KTPhoneViewController::updateContextPanelVisibility()
{
    m_contextPanel->setFixedWidth(260);
    if (!m_onCall)
        return;
    int w = m_callPage->width();
    // A page that has not been laid out yet has no width, so the column's stands in.
    if (w <= 0)
        w = m_column->width();
    const bool visible = w > 640;
    if (m_contextPanel->isHidden() == visible)
        m_contextPanel->setVisible(visible);
}

// Moves the view from wherever it is into the call page, left of the context panel and with all
// the stretch. The panel is then checked again.
void KTPhoneViewController::insertCallView(QWidget *view)
{
    removeFromParentLayout(view);
    view->setParent(m_callPage);
    static_cast<QHBoxLayout *>(m_callPage->layout())->insertWidget(0, view, 1);
    // Changing the parent hides a widget, so it has to be shown explicitly.
    view->show();
    m_callView = view;
    updateContextPanelVisibility();
}

// Switches between the idle and call pages; a repeated state is ignored. The call page is shown
// even if the provider gives no view, and restoreCallView can fill it in later.
void KTPhoneViewController::setOnCall(bool onCall)
{
    if (onCall == m_onCall)
        return;
    m_onCall = onCall;
    if (onCall) {
        if (callViewProvider)
            if (QWidget *view = callViewProvider())
                insertCallView(view);
        m_pageStack->setCurrentWidget(m_callPage);
    } else {
        // The call flag is already false here, so a handler of the dismissal signal cannot present
        // a new overlay while the call is being closed.
        dismissAllCallOverlays();
        if (m_callView) {
            m_callPage->layout()->removeWidget(m_callView);
            m_callView->setParent(nullptr);
            m_callView->hide();
            // Forgetting the view makes the next call ask the provider again.
            m_callView.clear();
            m_pageStack->setCurrentWidget(m_idlePage);
            m_historyList->loadCallHistory();
        } else {
            m_pageStack->setCurrentWidget(m_idlePage);
        }
    }
    updateContextPanelVisibility();
}

// Brings the call view back during a call, for instance after another parent took it. The
// remembered view comes first, then the provider's; a view still in its place is not touched.
void KTPhoneViewController::restoreCallView()
{
    if (!m_onCall)
        return;
    QWidget *candidate = m_callView.data();
    if (!candidate && callViewProvider)
        candidate = callViewProvider();
    if (!candidate)
        return;
    if (candidate->parentWidget() == m_callPage && m_callPage->layout()->indexOf(candidate) >= 0)
        return;
    insertCallView(candidate);
}

bool KTPhoneViewController::hasCallOverlay(QWidget *overlay) const
{
    // Both conditions count: an overlay that something else has given a new parent is no longer
    // ours, even if it is still listed.
    return overlay && overlay->parentWidget() == m_backdrop && m_callOverlays.contains(QPointer<QWidget>(overlay));
}

// Refuses a null overlay, and any overlay without a call or while the screen is not visible.
// Presenting one that is already up succeeds without changing anything, so callers may repeat it.
bool KTPhoneViewController::presentCallOverlay(QWidget *overlay)
{
    if (!overlay || !m_onCall || !isVisible())
        return false;
    if (hasCallOverlay(overlay))
        return true;
    m_callOverlays.removeIf([](const QPointer<QWidget> &p) { return p.isNull(); });
    m_callOverlays.append(overlay);
    removeFromParentLayout(overlay);
    overlay->setParent(m_backdrop);
    overlay->setAutoFillBackground(true);
    m_backdrop->setGeometry(rect());
    m_backdrop->show();
    m_backdrop->raise();
    layoutCallOverlays();
    overlay->show();
    overlay->raise();
    overlay->setFocus(Qt::OtherFocusReason);
    return true;
}

// Centres each overlay horizontally at the top edge and cuts it to the backdrop. On a backdrop 900
// wide, an overlay of 500 starts at 200 and one of 1000 is narrowed to 900 at 0.
void KTPhoneViewController::layoutCallOverlays()
{
    const int bw = m_backdrop->width();
    const int bh = m_backdrop->height();
    for (const QPointer<QWidget> &p : std::as_const(m_callOverlays)) {
        QWidget *overlay = p.data();
        if (!overlay)
            continue;
        QSize size = overlay->sizeHint().expandedTo(overlay->minimumSize());
        if (size.width() < 0 || size.height() < 0)
            size = overlay->size();
        const int w = qMin(size.width(), bw);
        const int h = qMin(size.height(), bh);
        overlay->setGeometry((bw - w) / 2, 0, w, h);
    }
}

// Returns false for an overlay that is not presented. Otherwise the overlay is left hidden and
// without a parent, not deleted, so whoever supplied it still has to dispose of it.
bool KTPhoneViewController::dismissCallOverlay(QWidget *overlay)
{
    if (!hasCallOverlay(overlay))
        return false;
    // Entries of destroyed overlays go too, since one of them would keep the backdrop up after the
    // last real overlay.
    m_callOverlays.removeIf([overlay](const QPointer<QWidget> &p) { return p.isNull() || p.data() == overlay; });
    overlay->hide();
    overlay->setParent(nullptr);
    if (m_callOverlays.isEmpty())
        m_backdrop->hide();
    else
        layoutCallOverlays();
    // Sent last, when list and backdrop are settled, so that a handler can present another
    // overlay.
    emit callOverlayDismissed(overlay);
    return true;
}

void KTPhoneViewController::dismissAllCallOverlays()
{
    // Each dismissal changes the list, hence the copy. Its guarded pointers are tested one by one
    // because a signal handler may delete an overlay that is still to come.
    const QList<QPointer<QWidget>> copy = m_callOverlays;
    for (const QPointer<QWidget> &p : copy)
        if (p)
            dismissCallOverlay(p.data());
    // Drops what could not be dismissed: destroyed overlays and those moved to another parent.
    m_callOverlays.clear();
    if (m_backdrop)
        m_backdrop->hide();
}

// Borrows the side car from the provider and does nothing if one is docked. Without a provider or
// a widget the column stays hidden.
void KTPhoneViewController::dockSideCar()
{
    if (m_dockedSideCar)
        return;
    QWidget *sideCar = sideCarProvider ? sideCarProvider() : nullptr;
    if (sideCar) {
        removeFromParentLayout(sideCar);
        sideCar->setParent(m_sideCarColumn);
        m_sideCarColumn->layout()->addWidget(sideCar);
        sideCar->show();
        m_dockedSideCar = sideCar;
    }
    updateSideCarDockVisibility();
}

void KTPhoneViewController::updateSideCarDockVisibility()
{
    const bool visible = !m_dockedSideCar.isNull();
    if (m_sideCarColumn->isHidden() == visible) {
        // Shown before the width is set, because applySideCarPaneWidth returns early for a hidden
        // column.
        m_sideCarColumn->setVisible(visible);
        applySideCarPaneWidth();
    }
}

void KTPhoneViewController::undockSideCar()
{
    if (!m_dockedSideCar)
        return;
    QWidget *sideCar = m_dockedSideCar.data();
    m_sideCarColumn->layout()->removeWidget(sideCar);
    sideCar->setParent(nullptr);
    sideCar->hide();
    // Cleared before the handler runs, so the handler finds the side car free and the column
    // closed.
    m_dockedSideCar.clear();
    updateSideCarDockVisibility();
    if (sideCarUndockedHandler)
        sideCarUndockedHandler();
}

void KTPhoneViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applySideCarPaneWidth();
    applyDetailPaneWidth();
    applyDefaultIdleSplit();
    if (m_backdrop)
        m_backdrop->setGeometry(rect());
}

void KTPhoneViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as restoring a minimised window. The
    // side car is still docked then, as hideEvent ignores the counterpart.
    if (event->spontaneous())
        return;
    KTShellTheme::applyScreenPalette(this);
    dockSideCar();
    startSummaryPolling();
    // Voicemail fills the pane by default, unless a surface is open here or voicemail already has
    // a host elsewhere.
    if (!m_detailOpen && !KTSurfaceRegistry::instance()->hostForSurface(kVoicemail))
        showDetailSurface(kVoicemail);
    // The splitters may not have their final sizes during the show event, so the widths are fitted
    // again from the event loop. With this screen as context, nothing runs if it is destroyed
    // first.
    QTimer::singleShot(0, this, [this] {
        applySideCarPaneWidth();
        applyDetailPaneWidth();
        applyDefaultIdleSplit();
    });
}

void KTPhoneViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    // A real hide releases the side car for use elsewhere and ends the polling; the next show
    // event takes up both again.
    undockSideCar();
    if (m_pollTimer) {
        m_pollTimer->stop();
        m_pollTimer->deleteLater();
        m_pollTimer.clear();
    }
}
