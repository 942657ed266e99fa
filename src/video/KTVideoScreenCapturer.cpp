/*
 * Answers the web page's requests to capture the desktop and works out which area of the X screen
 * a running share covers. A request is refused, granted at once or put to the user in a dialog,
 * whose result reaches finishPick() later. The pick is kept in members until describeShare()
 * combines it with the surface and size the page reports, so the two must come in that order.
 * resetShare() clears both the pick and the share.
 */
#include "KTVideoScreenCapturer.h"

#include "KTCaptureGrant.h"
#include "KTDesktop.h"

#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace {
void log(const QString &text)
{
    qInfo().noquote().nospace() << "[KTVideoScreenCapturer] " << text;
}

// std::round takes halves away from zero, also for negative coordinates: 2560.5 gives 2561 and
// -0.5 gives -1.
int roundHalfAway(double v)
{
    return int(std::round(v));
}

// Up to two pixels of difference per side are accepted, because scaling to device pixels can
// round. A 2560 pixel wide screen at ratio 1.5 may be 1707 wide in Qt's units, which converts back
// to 2561 and still matches 2560.
bool sizeMatches(const QRect &rect, int width, int height)
{
    return std::abs(rect.width() - width) <= 2 && std::abs(rect.height() - height) <= 2;
}

// The whole X screen (every monitor) in device pixels: what Qt 6.4's capture grant delivers.
QRect nativeVirtualGeometry()
{
    // Starts as a null rectangle, which united() ignores, so the first screen sets the bounds. Two
    // 1920 × 1080 screens side by side give 3840 × 1080; without screens the result stays null.
    QRect all;
    for (QScreen *screen : QGuiApplication::screens())
        all = all.united(nativeScreenGeometry(screen));
    return all;
}
} // namespace

// Qt reports geometry in device-independent pixels, while a capture's size is in device pixels. A
// width of 1280 at ratio 1.5 becomes 1920. A null screen gives a null rectangle.
QRect nativeScreenGeometry(QScreen *screen)
{
    if (!screen)
        return {};
    const QRect g = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    return QRect(roundHalfAway(g.left() * ratio), roundHalfAway(g.top() * ratio), roundHalfAway(g.width() * ratio),
                 roundHalfAway(g.height() * ratio));
}

KTVideoScreenCapturer::KTVideoScreenCapturer(QObject *parent)
    : QObject(parent)
{
}

void KTVideoScreenCapturer::setHostWidget(QWidget *widget)
{
    hostWidget = widget;
}

QDialog *KTVideoScreenCapturer::pickerDialog() const
{
    return dialog;
}

void KTVideoScreenCapturer::attachToPage(QWebEnginePage *enginePage)
{
    page = enginePage;
}

// Each request that gets past the page check ends in setFeaturePermission(), either here or when
// the dialog finishes; a new path must answer too, or the page keeps waiting.
void KTVideoScreenCapturer::handleDesktopCaptureRequest(const QUrl &origin, QWebEnginePage::Feature feature)
{
    if (!page)
        return;
    const QList<QScreen *> screens = QGuiApplication::screens();
    log(QStringLiteral("picker: ") + QString::number(screens.size()) + QStringLiteral(" screen(s), 0 window(s)"));
    // Only the program's own page may capture, and never with sound.
    if (screens.isEmpty() || origin.scheme() != QLatin1String("qrc")
        || feature != QWebEnginePage::DesktopVideoCapture) {
        if (screens.isEmpty())
            log(QStringLiteral("nothing to pick from — cancelling"));
        page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
        return;
    }
    if (dialog) {
        // One question at a time; a second request while it is open is refused.
        page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
        return;
    }
    // The grant shares the whole X screen: on Wayland with a single screen that is what any
    // pick would give, so it goes through without asking, like an automatic pick.
    if (KTDesktop::isWayland() && screens.size() == 1) {
        pickedWindow = false;
        // Index 0 is recorded as a real pick would be, so describeShare() can find the screen.
        pickedScreenIndex = 0;
        grant(origin, feature);
        return;
    }

    auto *box = new QDialog(hostWidget ? hostWidget.data() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Share Screen"));
    // With a host window only that window is blocked, and the rest of the program stays usable;
    // without one the dialog blocks the whole application.
    box->setWindowModality(hostWidget ? Qt::WindowModal : Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(box);
    auto *heading = new QLabel(QStringLiteral("Choose what to share with the call"), box);
    QFont font = heading->font();
    font.setPixelSize(15);
    font.setWeight(QFont::Bold);
    heading->setFont(font);
    layout->addWidget(heading);
    auto *list = new QListWidget(box);
    list->setMinimumSize(420, 300);
    // One row: this engine captures every monitor together and cannot offer single windows.
    const QRect all = nativeVirtualGeometry();
    const QString text = screens.size() == 1
        ? QStringLiteral("Entire screen (%1 × %2)").arg(all.width()).arg(all.height())
        : QStringLiteral("All %1 screens (%2 × %3)").arg(screens.size()).arg(all.width()).arg(all.height());
    // The two QChars form one surrogate pair, so they must stay together and in this order.
    auto *item = new QListWidgetItem(QString(QChar(0xD83D)) + QChar(0xDDA5) + QStringLiteral("  ") + text, list);
    item->setData(Qt::UserRole, QStringLiteral("screen"));
    // This index travels through finishPick() to describeShare(): 0 names the only screen, and -1
    // says that no single screen was picked.
    item->setData(Qt::UserRole + 1, screens.size() == 1 ? 0 : -1);
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto *note = new QLabel(QStringLiteral("Nothing is shared until you pick. Only a whole screen can be handed to "
                                           "someone for remote control."),
                            box);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, box);
    QPushButton *share = buttons->addButton(QStringLiteral("Share"), QDialogButtonBox::AcceptRole);
    share->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::reject);
    connect(list, &QListWidget::itemDoubleClicked, box, &QDialog::accept);
    // Shared with the handler so that a repeated finished signal cannot answer the same request
    // twice.
    auto answered = std::make_shared<bool>(false);
    // The origin and feature are copied, because the handler runs after this function has
    // returned. Using this as the context drops the connection if the capturer is destroyed first.
    connect(box, &QDialog::finished, this, [this, answered, list, origin, feature](int result) {
        if (*answered)
            return;
        *answered = true;
        dialog.clear(); // it closes now; the next request may ask again

        QListWidgetItem *current = list->currentItem();
        // With no row selected, even an accepted dialog counts as a refusal.
        finishPick(current ? result : QDialog::Rejected, origin, feature,
                   current ? current->data(Qt::UserRole + 1).toInt() : -1);
    });
    dialog = box;
    // open() returns at once instead of running a nested event loop; the answer comes through the
    // finished handler above.
    box->open();
}

// The page is checked again because it may have gone while the dialog was open.
void KTVideoScreenCapturer::finishPick(int result, const QUrl &origin, QWebEnginePage::Feature feature,
                                       int screenIndex)
{
    if (!page)
        return;
    if (result != QDialog::Accepted) {
        log(QStringLiteral("picker cancelled"));
        page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
        return;
    }
    // Read before the grant, so that contentChanged() is sent only when this pick replaces the
    // content of a share already running, not for a first share.
    const bool wasSharing = sharing;
    pickedWindow = false;
    pickedScreenIndex = screenIndex;
    pickedWindowTitle.clear();
    log(QStringLiteral("picked screen ") + QString::number(screenIndex));
    grant(origin, feature);
    if (wasSharing)
        Q_EMIT contentChanged();
}

// The callback holds references to this function's arguments, so it must run before grant()
// returns.
void KTVideoScreenCapturer::grant(const QUrl &origin, QWebEnginePage::Feature feature)
{
    // The X connection the web engine opens for the grant and drops is closed here.
    KTCaptureGrant::handOver([&] { page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionGrantedByUser); });
}

void KTVideoScreenCapturer::describeShare(const QVariantMap &message)
{
    const QString surface = message.value(QStringLiteral("displaySurface")).toString();
    const int width = message.value(QStringLiteral("width")).toInt();
    const int height = message.value(QStringLiteral("height")).toInt();
    sharing = true;
    // A surface named by the page decides; when it names none, the kind of the last pick does.
    fullDisplay = surface.isEmpty() ? !pickedWindow : surface == QLatin1String("monitor");
    displayRect = QRect();
    if (fullDisplay) {
        const QList<QScreen *> screens = QGuiApplication::screens();
        const bool noSize = width < 1 || height < 1;
        QScreen *chosen = nullptr;
        // The pick counts only if its index is still valid and its size agrees with the capture;
        // without a reported size the index alone is enough. An index of -1 goes on to the size
        // search.
        if (pickedScreenIndex >= 0 && pickedScreenIndex < screens.size()
            && (noSize || sizeMatches(nativeScreenGeometry(screens.at(pickedScreenIndex)), width, height)))
            chosen = screens.at(pickedScreenIndex);
        // Among screens of equal size the first in Qt's list wins, so size alone cannot tell two
        // identical monitors apart.
        if (!chosen && !noSize) {
            for (QScreen *screen : screens) {
                if (sizeMatches(nativeScreenGeometry(screen), width, height)) {
                    chosen = screen;
                    break;
                }
            }
        }
        // Qt 6.4 captures every monitor at once: a capture the size of all of them is all of them.
        const QRect all = nativeVirtualGeometry();
        // Two 1920 × 1080 monitors side by side and a 3840 × 1080 capture match no single screen,
        // so the joint rectangle is used.
        if (!chosen && !noSize && screens.size() > 1 && sizeMatches(all, width, height))
            displayRect = all;
        else
            displayRect = nativeScreenGeometry(chosen ? chosen : QGuiApplication::primaryScreen());
    }
    if (fullDisplay)
        log(QStringLiteral("sharing display %1,%2 %3x%4")
                .arg(displayRect.left())
                .arg(displayRect.top())
                .arg(displayRect.width())
                .arg(displayRect.height()));
    else
        log(QStringLiteral("sharing window ") + pickedWindowTitle);
}

// Call this when a share has ended, not between a pick and describeShare(), which would then have
// lost the picked index. It only clears state: an open dialog stays open and the page is not told.
void KTVideoScreenCapturer::resetShare()
{
    sharing = false;
    fullDisplay = false;
    displayRect = QRect();
    pickedScreenIndex = -1;
    pickedWindow = false;
    pickedWindowTitle.clear();
}
