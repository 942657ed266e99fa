/*
 * Runs the side car panel: banners and a held-calls section stacked above a list of extensions.
 * Setters and events change what is shown, then layoutSections() places the sections from the top
 * and gives the list the height that is left. Showing the panel loads the directory and starts a
 * repeating refresh timer, and hiding it discards the timer. Colours fixed in palettes or style
 * sheets are renewed by applyAppearance(), while painted ones just need a repaint. The time scale
 * and the clock are shared by all panels of the process.
 */
#include "SideCarViewController.h"

#include "KTAppearance.h"
#include "KTPhoneKitColors.h"
#include "KTRestingTimer.h"
#include "KTSettings.h"
#include "KTShellTheme.h"
#include "KTTextLine.h"
#include "SideCarBannerView.h"
#include "SideCarHeldCallsView.h"
#include "SideCarRowDelegate.h"
#include "SideCarRowModel.h"
#include "SideCarViewController_p.h"

#include <QDateTime>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>

#include <cmath>

namespace {
constexpr int kRefreshIntervalMs = 10000;
constexpr int kAutoResizeFlagMs = 300;
constexpr int kBannerHeight = 36;
constexpr int kBusyRowHeight = 44;
constexpr int kBusyRowsShown = 10;
constexpr int kMinimumWindowHeight = 100;

double g_timeScale = 1.0;
// Empty means the system clock.
std::function<qint64()> g_clock;
// A banner's text for a count: -1 means "some, number unknown".
QString bannerText(int count, const char *unknown, const char *one, const char *many)
{
    if (count == 1)
        return QString::fromLatin1(one);
    const QString text = QString::fromLatin1(count == -1 ? unknown : many);
    // Calling arg() on a text without a placeholder would log a warning, and "New Messages" has
    // none. A count of 5 gives "5 New Messages".
    return text.contains(QLatin1String("%1")) ? text.arg(count) : text;
}
} // namespace

namespace SideCarTiming {
int scaled(int milliseconds)
{
    // At least 1 ms, since a repeating timer of 0 would fire without pause: 300 ms at scale 0.001
    // rounds to 0 and becomes 1.
    return std::max(1, int(std::lround(milliseconds * g_timeScale)));
}

qint64 nowMs()
{
    return g_clock ? g_clock() : QDateTime::currentMSecsSinceEpoch();
}
} // namespace SideCarTiming

using SideCarTiming::scaled;

void SideCarViewController::setTimeScale(double scale)
{
    // Zero or a negative scale restores normal speed.
    g_timeScale = scale > 0 ? scale : 1.0;
}

void SideCarViewController::setClockForTesting(std::function<qint64()> clock)
{
    g_clock = std::move(clock);
}

SideCarViewController::SideCarViewController(QWidget *parent)
    : QWidget(parent)
{
    resize(232, 600);
    setMinimumSize(155, 80);
    setupUI();
    qInfo().noquote() << "[SideCarViewController] viewDidLoad";
    // Read straight into the fields: no rows have been loaded yet, so nothing needs refreshing.
    showExtensionNumbers = KTSettings::boolValue(QStringLiteral("SideCarShowExtensions"), false);
    showBusyOnly = KTSettings::boolValue(QStringLiteral("SideCarShowBusyOnly"), false);
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this](bool) { applyAppearance(); });
}

SideCarViewController::~SideCarViewController()
{
    stopRefreshTimer();
    // The pointer is cleared after deleteLater(), so nothing run later in the destruction can
    // reach the timer through it.
    if (heldCallTimer) {
        heldCallTimer->stop();
        heldCallTimer->deleteLater();
        heldCallTimer = nullptr;
    }
}

void SideCarViewController::setupUI()
{
    // The colour function is passed, not its result, so the banner asks for the current tint at
    // each paint.
    voicemailBanner = new SideCarBannerView(QStringLiteral("envelope.badge.fill"), &KTPhoneKit::tealColor,
                                            QColor::fromRgbF(0, 0.5, 0.7, 0.15), this);
    voicemailBanner->onClick = [this] {
        qInfo().noquote() << "[SideCarViewController] Voicemail banner clicked";
        Q_EMIT didRequestOpenVoicemail();
    };
    messagesBanner = new SideCarBannerView(QStringLiteral("message.badge.fill"), &KTPhoneKit::greenColor,
                                           QColor::fromRgbF(0.2, 0.7, 0.3, 0.15), this);
    messagesBanner->onClick = [this] {
        qInfo().noquote() << "[SideCarViewController] Chat banner clicked";
        Q_EMIT didRequestOpenChat();
    };
    missedCallsBanner = new SideCarBannerView(QStringLiteral("phone.down.fill"), &KTPhoneKit::redColor,
                                              QColor::fromRgbF(0.8, 0.2, 0.2, 0.15), this);
    missedCallsBanner->onClick = [this] {
        qInfo().noquote() << "[SideCarViewController] Missed calls banner clicked";
        Q_EMIT didRequestOpenCallHistory();
    };

    setupHeldCallsView();

    rowModel = new SideCarRowModel(this);
    rowList = new QListView(this);
    rowList->setFrameShape(QFrame::NoFrame);
    rowList->setSelectionMode(QAbstractItemView::SingleSelection);
    rowList->setAlternatingRowColors(true);
    rowList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The view measures one row and uses that size for the others, which holds because the model
    // gives them one height.
    rowList->setUniformItemSizes(true);
    rowList->setSpacing(0);
    // Without tracking, mouse moves would be reported just while a button is held, and hovering
    // would go unnoticed.
    rowList->setMouseTracking(true);
    rowList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rowList->setModel(rowModel);
    KTShellTheme::setScreenRole(1, rowList);
    // A view does not own its delegate, so the list is made its parent.
    rowList->setItemDelegate(new SideCarRowDelegate(this, rowList));
    // Mouse events of a scroll area go to its viewport, not to the list itself.
    rowList->viewport()->installEventFilter(this);
    // Scrolling moves rows under a resting pointer without a mouse move. The hovered row is found
    // first, then the buttons are placed on it.
    connect(rowList->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        hoverAtCursor();
        placeHoverButtons();
    });
}

void SideCarViewController::setEmbeddedInShell(bool embedded)
{
    if (embedded == embeddedInShell)
        return;
    embeddedInShell = embedded;
    layoutSections();
}

// Name "Ann" and extension "101" give "101 - Ann". With one part missing the other stands alone,
// and with neither the text is empty.
void SideCarViewController::setMyExtension(const QString &name, const QString &extension)
{
    if (!extension.isEmpty() && !name.isEmpty())
        myExtensionText = QStringLiteral("%1 - %2").arg(extension, name);
    else if (!extension.isEmpty())
        myExtensionText = extension;
    else if (!name.isEmpty())
        myExtensionText = name;
    else
        myExtensionText = QStringLiteral("");
}

void SideCarViewController::layoutSections()
{
    const int w = width();
    const int h = height();
    int y = 0;
    for (SideCarBannerView *banner : {voicemailBanner, messagesBanner, missedCallsBanner}) {
        // isHidden() tells whether the section itself was hidden; isVisible() would be false for
        // all of them while the window is not yet shown.
        if (!banner || banner->isHidden())
            continue;
        banner->setGeometry(4, y + 4, w - 8, kBannerHeight);
        // The height of 36 plus the 4 pixels above it: with two banners shown, the next section
        // starts from y 80.
        y += 40;
    }
    const int n = int(heldCalls.size());
    if (heldCallsView && !heldCallsView->isHidden() && n > 0) {
        const int m = mergeButton && !mergeButton->isHidden() ? 36 : 0;
        // 48 per call plus 36 for the heading and margins, and 36 more for the merge button. Two
        // calls give a frame 132 high, or 168 with the button.
        heldCallsView->setGeometry(4, y + 4, w - 8, 48 * n + 36 + m);
        onHoldLabel->setGeometry(10, 4, w - 28, 18);
        heldRowsContainer->setGeometry(8, 32, w - 24, 48 * n - 4);
        if (m == 36)
            mergeButton->setGeometry(8, 48 * n + 36, w - 24, 28);
        // The frame height plus 4 above and 8 below: two calls without the merge button move y
        // down by 144. This must follow any change to the frame height.
        y += 48 * n + 48 + m;
    }
    // In a low window the sections above can use up all the height; the list then gets 0, not a
    // negative value.
    if (rowList)
        rowList->setGeometry(0, y, w, std::max(0, h - y));
}

void SideCarViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSections();
}

void SideCarViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window returns. The
    // timer was kept running through the matching hide, so there is nothing to start.
    if (event->spontaneous())
        return;
    KTShellTheme::applyScreenPalette(this);
    qInfo().noquote() << "[SideCarViewController] viewDidAppear";
    layoutSections();
    // Loaded at once, because the timer first fires after a whole interval.
    loadDirectories();
    startRefreshTimer();
}

void SideCarViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    discardRefreshTimer();
}

void SideCarViewController::discardRefreshTimer()
{
    if (!refreshTimer)
        return;
    refreshTimer->stop();
    // Deleted later rather than here, so this can also be reached from the timer's own timeout.
    refreshTimer->deleteLater();
    refreshTimer = nullptr;
    qInfo().noquote() << "[SideCarViewController] Stopped refresh timer";
}

void SideCarViewController::startRefreshTimer()
{
    // Replaces a timer that is still running, so repeated calls leave a single one.
    discardRefreshTimer();
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(scaled(kRefreshIntervalMs));
    // The type is chosen from the interval, which must therefore be set first.
    refreshTimer->setTimerType(ktRestingTimerType(refreshTimer->interval()));
    connect(refreshTimer, &QTimer::timeout, this, &SideCarViewController::refreshTimerFired);
    refreshTimer->start();
    qInfo().noquote() << "[SideCarViewController] Started refresh timer (10 second interval)";
}

void SideCarViewController::stopRefreshTimer()
{
    discardRefreshTimer();
}

void SideCarViewController::applyAppearance()
{
    // The label and the button hold copies of their colours, so these are set again. Either may
    // not exist yet.
    if (onHoldLabel) {
        QPalette palette = onHoldLabel->palette();
        palette.setBrush(QPalette::All, QPalette::WindowText, KTPhoneKit::orangeColor());
        onHoldLabel->setPalette(palette);
    }
    if (mergeButton) {
        mergeButton->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 4px; "
                           "padding: 4px; }")
                .arg(KTPhoneKit::blueColor().name(QColor::HexRgb)));
    }
    update();
    // The rows take their colours when painted and the hover buttons tint themselves again:
    // nothing is made anew.
    for (QWidget *child : findChildren<QWidget *>())
        child->update();
}

void SideCarViewController::autoResizeForBusyExtensions()
{
    // An embedded panel or a child widget takes its size from its surroundings; just a window of
    // its own is resized.
    if (embeddedInShell || !isWindow())
        return;
    const int n = int(directories.size());
    const int rows = n == 0 ? 1 : std::min(n, kBusyRowsShown);
    // Two entries need 88 and are raised to 100, three give 132, and fifteen are cut to ten rows,
    // 440.
    const int height = std::max(std::min(n, kBusyRowsShown) * kBusyRowHeight, kMinimumWindowHeight);
    // Raised before resize(), so it already holds during the resize events, and lowered after a
    // scaled delay because the window system may report the new size later.
    autoResizing = true;
    resize(width(), height);
    QTimer::singleShot(scaled(kAutoResizeFlagMs), this, [this] { autoResizing = false; });
    qInfo().noquote().nospace() << "[SideCarViewController] Auto-resized window for " << n
                                << " busy extensions (showing " << rows << " rows, height: " << height << ")";
}

// ---- banners ---------------------------------------------------------------------------------

void SideCarViewController::updateBanner(SideCarBannerView *banner, const QString &text, bool shown)
{
    banner->label->setText(text);
    // Visibility is set before the layout, which skips hidden banners and closes the gap they
    // leave.
    banner->setVisible(shown);
    layoutSections();
}

void SideCarViewController::setNewVoicemailCount(int count)
{
    newVoicemailCount = count;
    // Any count but 0 shows the banner, so -1 shows "New Voicemail" without a number.
    updateBanner(voicemailBanner, bannerText(count, "New Voicemail", "1 New Voicemail", "%1 New Voicemails"),
                 count != 0);
}

void SideCarViewController::setNewMessageCount(int count)
{
    newMessageCount = count;
    updateBanner(messagesBanner, bannerText(count, "New Messages", "1 New Message", "%1 New Messages"), count != 0);
}

void SideCarViewController::setMissedCallCount(int count)
{
    missedCallCount = count;
    updateBanner(missedCallsBanner, bannerText(count, "%1 Missed Calls", "1 Missed Call", "%1 Missed Calls"),
                 count != 0);
}
