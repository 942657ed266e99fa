/*
 * Builds the tray menu, colours the tray icon and answers clicks on it, and shows the About box
 * and the way to the sound settings. The menu is not patched but emptied and rebuilt from the
 * current state: signed in or not, phone enabled, calls running, surfaces available. Menu, icon
 * and click all ask anyCallIn about SIPManager's calls, each with its own set of states. The
 * entries mostly hand over to other AppDelegate methods.
 */
#include "AppDelegate.h"
#include "AppDelegate_p.h"
#include "AppointmentManager.h"
#include "AppointmentsViewController.h"

#include "KTImages.h"
#include "KTLoginManager.h"
#include "KTShellWindowController.h"
#include "KTSettings.h"
#include "KTSurfaceRegistry.h"
#include "SIPManager.h"

#include <QAction>
#include <QDebug>
#include <QDesktopServices>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QUrlQuery>

namespace {
// Reads "Version 5.1.7 (106)" and serves both the menu's last line and the About box.
const QString kVersionLine = QStringLiteral("Version %1 (%2)").arg(QStringLiteral("5.1.7")).arg(106);
const QColor kRegisteredColor(255, 204, 0);
// Room a title bar takes besides its title: the window's icon and its buttons.
constexpr int kAboutTitleBarAllowance = 150;

struct ScreenEntry
{
    const char *surfaceID;
    const char *title;
    const char *symbol;
    Qt::Key digit;
};

// The order here is the order in the menu, and each digit becomes a Ctrl shortcut. Ctrl+0 belongs
// to the Browser entry added after the loop, so a new row needs another key.
const ScreenEntry kScreenEntries[] = {
    {"voicemail", "Voicemail", "envelope.fill", Qt::Key_1},
    {"contacts", "Contacts", "person.crop.circle", Qt::Key_2},
    {"chat", "Chat", "message.fill", Qt::Key_3},
    {"callhistory", "Call History", "clock.arrow.circlepath", Qt::Key_4},
    {"intel", "Call Intelligence", "sparkles", Qt::Key_5},
    {"calendar", "Appointments", "calendar", Qt::Key_6},
    {"videohub", "Video", "video.fill", Qt::Key_7},
};

QKeySequence ctrl(int key)
{
    return QKeySequence(int(Qt::CTRL) | key);
}

// True as soon as one call is in one of the given states. The engine is asked for its calls only
// while it is not destroyed; after that the answer is false.
bool anyCallIn(std::initializer_list<int> states)
{
    SIPManager *sip = SIPManager::instance();
    if (sip->isDestroyed())
        return false;
    for (const SIPCallInfo &call : sip->calls()) {
        if (std::find(states.begin(), states.end(), call.state) != states.end())
            return true;
    }
    return false;
}

// The documentation's host is a setting; only its path and query are fixed.
QUrl documentationURL()
{
    // The environment variable wins over the setting, and an empty one counts as not set. Either
    // must hold a bare host name, since setHost() takes no scheme or path.
    const QByteArray fromEnvironment = qgetenv("KT_DOCUMENTATION_HOST");
    const QString host = fromEnvironment.isEmpty()
        ? KTSettings::stringValue(QStringLiteral("KTServiceDocumentationHost"), QStringLiteral("docs.keltrano.com"))
        : QString::fromUtf8(fromEnvironment);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPath(QStringLiteral("/getting-started/what-is-keltrano"));
    url.setQuery(QStringLiteral("mode=user"));
    return url;
}
} // namespace

// The action is a child of the menu, so the clear() in rebuildStatusMenu deletes it, and no
// pointer to it may be kept across a rebuild. A symbol that KTImages does not know leaves the
// entry without an icon. The action is returned so that callers can disable it or give it a
// tooltip.
QAction *AppDelegate::addMenuAction(QWidget *menu, const QString &title, const QString &symbol,
                                    std::function<void()> action, const QKeySequence &shortcut)
{
    auto *item = new QAction(title, menu);
    if (!symbol.isEmpty() && KTImages::hasSymbol(symbol))
        item->setIcon(KTImages::symbolIcon(symbol, QColor(), 16));
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    connect(item, &QAction::triggered, this, [action] {
        if (action)
            action();
    });
    menu->addAction(item);
    return item;
}

void AppDelegate::rebuildStatusMenu()
{
    if (!statusMenu)
        return;
    statusMenu->clear();
    KTLoginManager *login = KTLoginManager::instance();
    // Both have to hold: a stored sign-in whose session is not running still gets the short menu
    // with Pair Account.
    const bool signedIn = sessionActive && login->isLoggedIn();
    if (signedIn) {
        const bool phone = login->isPhoneEnabled();
        if (phone) {
            addMenuAction(statusMenu, QStringLiteral("Place a Call\u2026"), QStringLiteral("phone.fill"),
                          [this] { showDialPopover(); }, ctrl(Qt::Key_D));
            // State 2 counts here but not in handleTrayActivation. With a single call in state 2
            // this entry is offered, while a click on the icon opens the dial popover.
            if (!incomingRinging && callPresentationMode != 1 && anyCallIn({2, 3, 4, 5})) {
                addMenuAction(statusMenu, QStringLiteral("On Call View"), QString(), [this] { showDialer(); },
                              QKeySequence(int(Qt::CTRL) | int(Qt::SHIFT) | Qt::Key_O));
            }
            addMenuAction(statusMenu, QStringLiteral("Extensions"), QString(), [this] { toggleExtensionsPanel(); },
                          ctrl(Qt::Key_E));
        }
        statusMenu->addSeparator();
        addMenuAction(statusMenu, QStringLiteral("Keltrano Desktop"), QStringLiteral("sidebar.left"),
                      [this] { openShell(); });
        addMenuAction(statusMenu, QStringLiteral("Search Screens and Actions\u2026"), QString(), [this] {
            if (!shellWindowController)
                openShell();
            if (auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data()))
                shell->showCommandPalette();
        }, ctrl(Qt::Key_K));
        statusMenu->addSeparator();
        for (const ScreenEntry &entry : kScreenEntries) {
            const QString id = QString::fromLatin1(entry.surfaceID);
            // A surface that is not available leaves a gap and does not shift the others: without
            // chat, Call History is still Ctrl+4. The id is captured by value because it ends with
            // each pass of the loop.
            if (!KTSurfaceRegistry::isSurfaceAvailable(id))
                continue;
            addMenuAction(statusMenu, QString::fromLatin1(entry.title), QString::fromLatin1(entry.symbol),
                          [this, id] { showShellSurface(id); }, ctrl(entry.digit));
        }
        addMenuAction(statusMenu, QStringLiteral("Browser"), QStringLiteral("globe"),
                      [this] { showShellSurface(QStringLiteral("browser")); }, ctrl(Qt::Key_0));
        addMenuAction(statusMenu, QStringLiteral("New Browser Window"), QStringLiteral("plus.rectangle"),
                      [this] { openNewBrowserWindow(); }, ctrl(Qt::Key_N));

        QMenu *calendar = statusMenu->addMenu(QStringLiteral("Calendar"));
        // QMenu hides the tooltips of its entries unless told otherwise, and the reason for a
        // disabled entry is given in one.
        calendar->setToolTipsVisible(true);
        QAction *copyLink = addMenuAction(calendar, QStringLiteral("Copy My Booking Link"), QStringLiteral("link"),
                                          [this] { copyMyBookingLink(); },
                                          QKeySequence(int(Qt::CTRL) | int(Qt::ALT) | Qt::Key_B));
        QAction *shareLink = addMenuAction(
            calendar, QStringLiteral("Share My Booking Link\u2026"), QStringLiteral("square.and.arrow.up"), [this] {
                withAppointmentsLoaded([](AppointmentsViewController *screen) { screen->shareMyBookingLink(); });
            });
        // Whether the user owns a schedule is known only once a boot bundle was fetched.
        const QSharedPointer<ApptBootBundle> boot = AppointmentManager::instance()->cachedBoot();
        // Without a cached bundle both entries stay enabled; only a bundle that lists no schedule
        // of the user's turns them off.
        if (boot && boot->myResources().isEmpty()) {
            for (QAction *item : {copyLink, shareLink}) {
                item->setEnabled(false);
                item->setToolTip(QStringLiteral(
                    "No schedule belongs to you \u2014 ask an admin to set one in Settings \u2192 Resources \u2192 Belongs to."));
            }
        }
        QAction *bookingLink = addMenuAction(calendar, QStringLiteral("Booking Link\u2026"), QString(), [this] {
            withAppointmentsLoaded([](AppointmentsViewController *screen) { screen->openBookingLinkTileForResource(0); });
        });
        bookingLink->setToolTip(QStringLiteral("Copy, email, share or text a schedule's booking link"));

        QMenu *help = statusMenu->addMenu(QStringLiteral("Help"));
        addMenuAction(help, QStringLiteral("Chat with Support"), QString(),
                      [this] { showShellSurface(QStringLiteral("help")); }, ctrl(Qt::Key_Question));
        addMenuAction(help, QStringLiteral("Keltrano Documentation"), QString(),
                      [] { QDesktopServices::openUrl(documentationURL()); });
    } else {
        addMenuAction(statusMenu, QStringLiteral("Pair Account\u2026"), QString(), [this] {
            AppDelegatePrivate::logLine(QStringLiteral("Pair menu item clicked"));
            showPairingPopover();
        });
        // Meets the separator that follows the branch; QMenu draws neighbouring separators as one
        // by default.
        statusMenu->addSeparator();
    }
    statusMenu->addSeparator();
    addMenuAction(statusMenu, QStringLiteral("Settings\u2026"), QStringLiteral("gearshape"), [this] { showSettings(); },
                  ctrl(Qt::Key_Comma));
    addMenuAction(statusMenu, QStringLiteral("About Keltrano Voice"), QString(), [this] { showAboutBox(); });
    statusMenu->addSeparator();
    if (signedIn)
        addMenuAction(statusMenu, QStringLiteral("Unpair Account"), QString(), [this] { performUnpair(); });
    addMenuAction(statusMenu, QStringLiteral("Quit Keltrano Voice"), QString(), [this] { quitApplication(); },
                  ctrl(Qt::Key_Q));
    statusMenu->addSeparator();
    QAction *version = statusMenu->addAction(kVersionLine);
    version->setEnabled(false);
}

// The first match decides the colour: a call in state 3 or 4 gives green, else registration state
// 2 gives kRegisteredColor, and the rest, including no session, stays white. Callers must
// therefore update sessionActive before they call this.
void AppDelegate::updateTrayIcon()
{
    if (!trayIcon)
        return;
    QColor color = Qt::white;
    if (sessionActive) {
        if (anyCallIn({3, 4}))
            color = AppDelegatePrivate::statusGreen();
        else if (!SIPManager::instance()->isDestroyed() && SIPManager::instance()->registrationState() == 2)
            color = kRegisteredColor;
    }
    QIcon icon;
    // One pixmap per size lets the desktop pick a sharp one. If none could be drawn, the icon is
    // still null and the app icon takes its place.
    for (int size : {16, 22, 24, 32, 48}) {
        const QPixmap pixmap = KTImages::symbolPixmap(QStringLiteral("phone.fill"), size, color);
        if (!pixmap.isNull())
            icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/images/AppIcon.png"));
    trayIcon->setIcon(icon);
}

void AppDelegate::trayIconActivated(int reason)
{
    // Other reasons, such as a middle click or the request for the context menu, do nothing here.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        handleTrayActivation();
}

// A running call comes first and brings up the dialer, unless a call is ringing or
// callPresentationMode is 1. Otherwise the sign-in alone decides between dialling and pairing.
void AppDelegate::handleTrayActivation()
{
    if (sessionActive && !incomingRinging && callPresentationMode != 1 && anyCallIn({3, 4, 5})) {
        showDialer();
        return;
    }
    if (KTLoginManager::instance()->isLoggedIn())
        showDialPopover();
    else
        showPairingPopover();
}

void AppDelegate::showAboutBox()
{
    QMessageBox box(presentingWindow());
    box.setWindowTitle(QStringLiteral("About Keltrano Voice"));
    box.setIconPixmap(AppDelegatePrivate::appIconPixmap());
    box.setText(QStringLiteral("<b>%1</b>").arg(QStringLiteral("Keltrano Voice")));
    box.setInformativeText(kVersionLine + QStringLiteral("<br>Made by Keltrano"));
    // The box's texts are short; kept that narrow, the window would cut its own title. Its grid
    // is held wide enough for the title in a title bar's (bold, larger) font and the bar's buttons.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        // An estimate of the title bar's font: 10 pt becomes 12 pt bold. A title 190 pixels wide
        // in it then asks for 340 pixels with the allowance.
        QFont titleFont = box.font();
        titleFont.setBold(true);
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
        const int wanted = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kAboutTitleBarAllowance;
        // The spacer has no height and sits in a new last row across all columns, so it widens the
        // box without moving its contents. The grid takes ownership of it.
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    box.exec();
}

void AppDelegate::openSoundSettings()
{
    AppDelegatePrivate::logLine(QStringLiteral("Opening the desktop's sound settings"));
    const QList<QPair<QString, QStringList>> commands{
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
        {QStringLiteral("pavucontrol"), {}},
    };
    // The first program that is both installed and starts ends the search; one that is found but
    // fails to start passes the turn to the next. The message appears only when none worked.
    for (const auto &command : commands) {
        const QString path = QStandardPaths::findExecutable(command.first);
        if (!path.isEmpty() && QProcess::startDetached(path, command.second, QString()))
            return;
    }
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Sound Settings"),
                                QStringLiteral("Open your desktop's Sound settings to change the default devices."),
                                QMessageBox::Ok, presentingWindow());
    // open() returns at once, so the box has to live on the heap and delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
