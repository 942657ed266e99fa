#include "KTShellWindowController.h"

#include "KTAppearance.h"
#include "KTLoginManager.h"
#include "KTNavRailView.h"
#include "KTNotificationCenter.h"
#include "KTServiceCatalog.h"
#include "KTSettings.h"
#include "KTShellHeaderView.h"
#include "KTShellTheme.h"
#include "KTSideCarGutterView.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"
#include "KTWindowFit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kFrameKey = QStringLiteral("KTShellWindowFrame");
const QString kTileLayoutKey = QStringLiteral("KTShellTileLayout");
const QString kRailExpandedKey = QStringLiteral("KTShellRailExpanded");
const QString kSideCarCollapsedKey = QStringLiteral("KTShellSideCarCollapsed");
const QString kSideCarWidthKey = QStringLiteral("KTSideCarPaneWidth");
constexpr int kHeaderHeight = 52;
constexpr int kGutterWidth = 8;
constexpr int kPaneMinimumWidth = 320;
constexpr int kPaneDividerWidth = 1;
constexpr int kWindowMinimumWidth = 760;
constexpr int kDefaultSideCarWidth = 232;
constexpr int kSideCarMinimumWidth = 180;
constexpr int kSideCarMaximumWidth = 420;

// The divider between the panes paints its own colour, read at each paint. A style sheet on the
// splitter would put both panes under it, and setting it again when the appearance changes
// repolishes every widget in them, giving each the palette it had before it followed the change.
class KTPaneDivider : public QSplitterHandle
{
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), KTShellTheme::fillColor());
    }
};

class KTPaneSplitter : public QSplitter
{
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle *createHandle() override { return new KTPaneDivider(orientation(), this); }
};
} // namespace

KTShellWindowController::KTShellWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Keltrano Desktop"));
    setMinimumSize(kWindowMinimumWidth, 480);
    resize(1100, 720);

    frameSaveTimer = new QTimer(this);
    frameSaveTimer->setSingleShot(true);
    frameSaveTimer->setInterval(400);
    connect(frameSaveTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            KTSettings::saveWindowGeometry(kFrameKey, this);
    });

    setupUI();
    installShortcuts();

    if (!KTSettings::restoreWindowGeometry(kFrameKey, this)) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            // A screen smaller than the first size (a virtual machine's 1024 x 768) gets a window
            // that fits its area.
            resize(size().boundedTo(screen->availableGeometry().size()).expandedTo(minimumSize()));
            move(screen->availableGeometry().center() - QRect(QPoint(0, 0), size()).center());
        }
    }
    // Laid out again before each fitting: the side car's width and the window's minimum follow
    // the room its screen leaves.
    KTWindowFit::follow(this, [this] { relayout(); });
    KTWindowFit::fit(this, true);
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, qOverload<>(&QWidget::update));
}

KTShellWindowController::~KTShellWindowController()
{
    // The side car belongs to the application: it survives the window.
    if (sideCarController) {
        sideCarController->hide();
        sideCarController->setParent(nullptr);
    }
}

void KTShellWindowController::setupUI()
{
    header = new KTShellHeaderView(this);
    connect(header, &KTShellHeaderView::didInvokeSearch, this, &KTShellWindowController::showCommandPalette);
    connect(header, &KTShellHeaderView::didInvokeHelp, this, [this](QWidget *) { toggleHelpPane(); });
    connect(header, &KTShellHeaderView::didToggleSideCar, this, &KTShellWindowController::didInvokeExtensionsPanel);
    connect(header, &KTShellHeaderView::didInvokeNotifications, this, &KTShellWindowController::didInvokeNotifications);
    connect(header, &KTShellHeaderView::didInvokeAccount, this, &KTShellWindowController::showAccountMenu);
    connect(header, &KTShellHeaderView::didInvokeCallPill, this, &KTShellWindowController::didInvokeCallPill);

    rail = new KTNavRailView(this);
    connect(rail, &KTNavRailView::didSelectSurface, this, &KTShellWindowController::handleRailSelection);
    connect(rail, &KTNavRailView::didToggleWidth, this, &KTShellWindowController::relayout);
    refreshRail();
    connect(KTServiceCatalog::instance(), &KTServiceCatalog::didChange, this, &KTShellWindowController::refreshRail);

    splitter = new KTPaneSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(kPaneDividerWidth);
    connect(splitter, &QSplitter::splitterMoved, this, &KTShellWindowController::savePaneModel);

    primaryHost = new KTSurfaceHost(splitter);
    primaryHost->setPrimary(true);
    primaryHost->setHeaderVisible(false);
    primaryHost->setMinimumWidth(kPaneMinimumWidth);
    connectPane(primaryHost);
    splitter->addWidget(primaryHost);
    primaryHost->setPlaceholderText(QStringLiteral("Pick a screen from the rail."));

    relayout();
}

void KTShellWindowController::connectPane(KTSurfaceHost *host)
{
    connect(host, &KTSurfaceHost::didRequestPromote, this, &KTShellWindowController::handlePromoteRequest);
    connect(host, &KTSurfaceHost::didRequestDemote, this, &KTShellWindowController::handleDemoteRequest);
    connect(host, &KTSurfaceHost::didRequestClose, this, &KTShellWindowController::handleCloseRequest);
    connect(host, &KTSurfaceHost::didBecomeEmpty, this, &KTShellWindowController::handlePaneEmpty);
    connect(host, &KTSurfaceHost::didRequestPopOut, this,
            [this](KTSurfaceHost *, KTSurfaceID surfaceID) { Q_EMIT didRequestPopOutSurface(surfaceID); });
}

void KTShellWindowController::installShortcuts()
{
    const auto bind = [this](const QKeySequence &keys, auto action) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
        return shortcut;
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_K), [this] { showCommandPalette(); });
    const QList<QPair<int, KTSurfaceID>> screens = {
        {Qt::Key_1, KTSurfaceIDs::Voicemail}, {Qt::Key_2, KTSurfaceIDs::Contacts}, {Qt::Key_3, KTSurfaceIDs::Chat},
        {Qt::Key_4, KTSurfaceIDs::CallHistory}, {Qt::Key_5, KTSurfaceIDs::Intel}, {Qt::Key_6, KTSurfaceIDs::Calendar},
        {Qt::Key_7, KTSurfaceIDs::VideoHub},    {Qt::Key_0, KTSurfaceIDs::Browser},
    };
    for (const auto &screen : screens) {
        const KTSurfaceID id = screen.second;
        bind(QKeySequence(Qt::CTRL | screen.first), [this, id] { showSurface(id); });
    }
    bind(QKeySequence(Qt::CTRL | Qt::Key_D), [this] {
        if (KTLoginManager::instance()->isPhoneEnabled())
            Q_EMIT didInvokeDial(nullptr);
    });
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [this] { Q_EMIT didInvokeOnCallView(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_E), [this] { Q_EMIT didInvokeExtensionsPanel(); });
    // On a US keymap one press of Control, Shift and "/" matches both sequences and is delivered as
    // ambiguous to one of the two shortcuts; either way each press toggles exactly once.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Question), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash)}) {
        QShortcut *help = bind(keys, [this] { toggleHelpPane(); });
        connect(help, &QShortcut::activatedAmbiguously, this, [this] { toggleHelpPane(); });
    }
    // The pane header's AI button promises Ctrl+J.
    bind(QKeySequence(Qt::CTRL | Qt::Key_J), [this] { primaryHost->triggerAssistantButton(); });
}

void KTShellWindowController::setRailBadge(int count, KTSurfaceID surfaceID)
{
    rail->setBadgeCount(count, surfaceID);
}

void KTShellWindowController::setRailCallActive(bool active, KTSurfaceID surfaceID)
{
    rail->setSurfaceCallActive(active, surfaceID);
}

void KTShellWindowController::setNotificationCount(int count)
{
    header->setNotificationCount(count);
}

void KTShellWindowController::setCallPillText(QString text)
{
    header->setCallPillText(text);
}

void KTShellWindowController::setServiceNotice(QString text, QString toolTip)
{
    header->setServiceNotice(text, toolTip);
}

void KTShellWindowController::setAccountInitials(QString initials)
{
    header->setAccountInitials(initials);
}

void KTShellWindowController::setAccountName(QString name)
{
    header->setAccountName(name);
}

// The side car's width (with its gutter) beside the rail and the panes in a window this wide:
// its own, narrowed down to its minimum where that does not fit, none where even that does not.
int KTShellWindowController::shownSideCarWidth(int windowWidth) const
{
    if (!sideCarArea || sideCarCollapsed)
        return 0;
    const int room = windowWidth - rail->railWidth() - panesMinimumWidth() - kGutterWidth;
    const int P = qMin(sideCarPaneWidth(), room);
    return P >= kSideCarMinimumWidth ? P + kGutterWidth : 0;
}

int KTShellWindowController::panesMinimumWidth() const
{
    return secondaryHost ? 2 * kPaneMinimumWidth + kPaneDividerWidth : kPaneMinimumWidth;
}

// The widest the window may be on its screen, less the frame the window system draws round it.
int KTShellWindowController::availableWidth() const
{
    return KTWindowFit::room(this).width();
}

// Two panes beside the rail and the side car need more than the window's own minimum: the window
// is then at least that wide (and grows to it), so neither pane is ever squeezed under the other.
// The side car keeps its width where the screen has room for it (it is where held calls are
// shown); where it has not, the side car narrows or steps aside instead of the window outgrowing
// the screen. A window that widened itself goes back to its width when the second pane has
// closed, unless it was resized in between.
void KTShellWindowController::updateMinimumWidth()
{
    const int needed = qMax(kWindowMinimumWidth, rail->railWidth() + shownSideCarWidth(availableWidth()) + panesMinimumWidth());
    if (minimumWidth() == needed)
        return;
    const bool lowered = needed < minimumWidth();
    const int before = width();
    const bool widens = needed > before;
    if (widens) {
        if (!widthBeforeWidening)
            widthBeforeWidening = before;
        widenedWidth = needed;
        // Kept on its screen once it is that wide, now or when the window system widens it.
        placeWhenWidened = true;
    }
    setMinimumWidth(needed);
    if (!widens && lowered && widthBeforeWidening && !secondaryHost) {
        const int back = qMax(widthBeforeWidening, needed);
        if (width() == widenedWidth && back < width()) {
            widenedWidth = back;
            resize(back, height());
        }
        if (width() != widenedWidth || back == widthBeforeWidening)
            widthBeforeWidening = widenedWidth = 0;
    }
}

void KTShellWindowController::relayout()
{
    // First, as it may widen the window (which lays it out again).
    updateMinimumWidth();
    const int W = width();
    const int H = height();
    header->setGeometry(0, 0, W, kHeaderHeight);
    const int h = qMax(0, H - kHeaderHeight);
    const int R = rail->railWidth();
    rail->setGeometry(0, kHeaderHeight, R, h);
    // A window held narrower than its minimum (a window manager may ignore it), or one on a
    // screen too small for it: the side car narrows, then gives the panes its room while it lasts.
    const int S = shownSideCarWidth(W);
    const int P = qMax(0, S - kGutterWidth);
    if (sideCarArea) {
        sideCarArea->setVisible(S > 0);
        sideCarArea->setGeometry(W - S, kHeaderHeight, S, h);
        gutter->setGeometry(0, 0, kGutterWidth, h);
        sideCarColumn->setGeometry(kGutterWidth, 0, P, h);
    }
    splitter->setGeometry(R, kHeaderHeight, qMax(0, W - R - S), h);
    rail->update();
}

void KTShellWindowController::refreshRail()
{
    rail->reloadItems();
    rail->setSelectedSurface(primaryHost ? primaryHost->surfaceID() : KTSurfaceID());
}

void KTShellWindowController::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), KTShellTheme::backgroundColor());
}

void KTShellWindowController::restartFrameSave()
{
    if (isVisible())
        frameSaveTimer->start();
}

void KTShellWindowController::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    restartFrameSave();
}

void KTShellWindowController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
    if (placeWhenWidened && width() == widenedWidth) {
        placeWhenWidened = false;
        KTWindowFit::fit(this, true);
    }
    restartFrameSave();
}

void KTShellWindowController::closeEvent(QCloseEvent *event)
{
    if (isVisible())
        KTSettings::saveWindowGeometry(kFrameKey, this);
    savePaneModel();
    event->accept();
}

int KTShellWindowController::sideCarPaneWidth()
{
    const double stored = KTSettings::doubleValue(kSideCarWidthKey, 0);
    return stored >= kSideCarMinimumWidth && stored <= kSideCarMaximumWidth ? int(stored) : kDefaultSideCarWidth;
}

void KTShellWindowController::setSideCarPaneWidth(int width)
{
    KTSettings::setValue(kSideCarWidthKey, double(qBound(kSideCarMinimumWidth, width, kSideCarMaximumWidth)));
    KTNotificationCenter::instance()->post(KTSideCarPaneWidthDidChange, nullptr, {});
}

QStringList KTShellWindowController::layoutSettingsKeys()
{
    return {kFrameKey, kTileLayoutKey, kRailExpandedKey, kSideCarCollapsedKey, kSideCarWidthKey};
}

void KTShellWindowController::dockSideCarController(QWidget *controller)
{
    if (!controller) {
        if (sideCarController) {
            sideCarController->hide();
            sideCarController->setParent(nullptr);
        }
        sideCarController = nullptr;
        if (sideCarArea) {
            sideCarArea->deleteLater();
            sideCarArea = nullptr;
            sideCarColumn = nullptr;
            gutter = nullptr;
        }
        relayout();
        return;
    }
    if (!sideCarArea) {
        sideCarArea = new QWidget(this);
        gutter = new KTSideCarGutterView(sideCarArea);
        gutter->setCursor(Qt::SplitHCursor);
        connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, gutter, qOverload<>(&QWidget::update));
        gutter->onDragDelta = [this](int delta) {
            if (sideCarCollapsed)
                return;
            // From the width it is shown at (narrower than its own on a small screen).
            const int shown = shownSideCarWidth(width());
            const int current = shown > 0 ? shown - kGutterWidth : sideCarPaneWidth();
            int wanted = current - delta;
            // Widened only into the room the panes leave in this window.
            if (delta < 0) {
                const int room = width() - rail->railWidth() - kGutterWidth - panesMinimumWidth();
                wanted = qMin(wanted, qMax(room, current));
            }
            setSideCarPaneWidth(wanted);
            relayout();
        };
        sideCarColumn = new QWidget(sideCarArea);
        auto *layout = new QVBoxLayout(sideCarColumn);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        sideCarCollapsed = KTSettings::boolValue(kSideCarCollapsedKey, false);
        header->setSideCarVisible(!sideCarCollapsed);
    }
    if (sideCarController == controller && controller->parentWidget() == sideCarColumn) {
        relayout();
        return;
    }
    if (sideCarController) {
        sideCarController->hide();
        sideCarController->setParent(nullptr);
    }
    if (controller->parentWidget() != sideCarColumn)
        controller->setParent(sideCarColumn);
    sideCarColumn->layout()->addWidget(controller);
    controller->show();
    sideCarController = controller;
    bringWindowToFront(this);
    relayout();
}

void KTShellWindowController::toggleSideCar()
{
    if (!sideCarArea)
        return;
    sideCarCollapsed = !sideCarCollapsed;
    KTSettings::setValue(kSideCarCollapsedKey, sideCarCollapsed);
    header->setSideCarVisible(!sideCarCollapsed);
    relayout();
}

void KTShellWindowController::showAccountMenu(QWidget *anchor)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    KTShellHeaderView::populateAccountMenu(menu, this);
    if (accountMenuBuilder)
        accountMenuBuilder(menu);
    const QList<QAction *> actions = menu->actions();
    if (!actions.isEmpty() && actions.last()->isSeparator())
        menu->removeAction(actions.last());
    if (menu->actions().isEmpty()) {
        menu->deleteLater();
        return;
    }
    QWidget *at = anchor ? anchor : header->findChild<QToolButton *>(QStringLiteral("accountButton"));
    if (!at)
        at = header;
    const QPoint corner = at->mapToGlobal(QPoint(at->width(), at->height()));
    menu->popup(corner - QPoint(menu->sizeHint().width(), 0));
}

void KTShellWindowController::savePaneModel()
{
    QVariantMap model;
    const KTSurfaceID primary = primaryHost->surfaceID();
    if (!primary.isEmpty())
        model.insert(QStringLiteral("primary"), primary);
    if (!promotedSurfaceID.isEmpty() && !displacedSurfaceID.isEmpty()) {
        model.insert(QStringLiteral("promoted"), promotedSurfaceID);
        model.insert(QStringLiteral("displaced"), displacedSurfaceID);
    }
    if (secondaryHost && !secondaryHost->surfaceID().isEmpty()) {
        model.insert(QStringLiteral("secondary"), secondaryHost->surfaceID());
        if (splitter->width() > 0)
            model.insert(QStringLiteral("dividerFraction"), double(secondaryHost->x()) / double(splitter->width()));
    }
    KTSettings::setValue(kTileLayoutKey, model);
}

void KTShellWindowController::ensureSecondaryPane()
{
    if (secondaryHost)
        return;
    secondaryHost = new KTSurfaceHost(splitter);
    secondaryHost->setPrimary(false);
    secondaryHost->setHeaderVisible(true);
    secondaryHost->setMinimumWidth(kPaneMinimumWidth);
    connectPane(secondaryHost);
    splitter->addWidget(secondaryHost);
    secondaryHost->show();
    primaryHost->setHeaderVisible(true);
    primaryHost->setPoppable(false);
    relayout();
    applyDividerFraction();
}

void KTShellWindowController::applyDividerFraction()
{
    if (!secondaryHost)
        return;
    const auto apply = [this] {
        const QVariant stored = KTSettings::mapValue(kTileLayoutKey).value(QStringLiteral("dividerFraction"));
        bool ok = false;
        double f = stored.toDouble(&ok);
        if (!ok)
            f = 0;
        if (f <= 0.05 || f >= 0.95)
            f = 0.6;
        const int W = splitter->width();
        if (W <= 0)
            return false;
        const int first = int(W * f);
        splitter->setSizes({first, qMax(0, W - first)});
        return true;
    };
    if (!apply())
        QTimer::singleShot(0, this, [this, apply] {
            if (secondaryHost)
                apply();
        });
}
