/*
 * Each page or window is built on first request, kept in a member and reused, so signal
 * connections are made at creation and not on later visits. The settings view receives one factory
 * per section, which hands over the page when called. showSettings() chooses between the shell's
 * settings surface and the separate window, and both obtain the General page through
 * preferencesViewController(). Calendar access is worked out by refreshCalendarSettingsSection(),
 * at once or after a fetch. Window events pass through eventFilter(), which saves frames and turns
 * closes into hang-ups, surface returns or the end of full screen.
 */
#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "ApptBootBundle.h"
#include "ApptSettingsViewController.h"
#include "KTLoginManager.h"
#include "KTAppearance.h"
#include "KTMainThread.h"
#include "KTSettings.h"
#include "KTSettingsSection.h"
#include "KTSettingsViewController.h"
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceID.h"
#include "KTVideoCallManager.h"
#include "PreferencesViewController.h"
#include "SideCarViewController.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

// The look of the program at launch, the settings view with its sections and the separate
// Settings window (the General page moves between the two: the last to show it owns it), the
// window reset, the shell window's own shortcuts, and the watch over the windows the controller
// creates. The Calendar section comes and goes with the right to manage calendars.

using AppDelegatePrivate::logLine;

void AppDelegate::applyAppearanceMode()
{
    // Runs once per settings store: without the flag, mode 1 is written over whatever is stored,
    // so a stored 2 becomes 1. Once the flag is set, a stored 2 stays 2, which is how a later
    // choice survives the next launch.
    if (!KTSettings::boolValue(QStringLiteral("AppearanceModeHasBeenSet"), false)) {
        KTSettings::setValue(QStringLiteral("AppearanceMode"), 1);
        KTSettings::setValue(QStringLiteral("AppearanceModeHasBeenSet"), true);
    }
    const int mode = KTSettings::intValue(QStringLiteral("AppearanceMode"), 1);
    logLine(QStringLiteral("Applying appearance mode: %1").arg(mode));
    // The mode is set before the side car is told, so the side car applies its look with the new
    // mode already in place. The cast gives null when there is no side car, and the step is
    // skipped.
    KTAppearance::instance()->setMode(mode);
    if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
        sideCar->applyAppearance();
}

// Returns the one General page, without a parent when new. A caller that hosts it must take it out
// of its previous host first, as showPreferences() and the General factory below do.
QWidget *AppDelegate::preferencesViewController()
{
    if (generalPreferencesPage)
        return generalPreferencesPage;
    auto *page = new PreferencesViewController(0);
    generalPreferencesPage = page;
    connect(page, &PreferencesViewController::didChangeAppearanceMode, this, [this](int mode) {
        logLine(QStringLiteral("Preferences: appearance mode changed to %1").arg(mode));
        if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
            sideCar->applyAppearance();
    });
    // These connections belong to the creation path: repeating them on every call would run one
    // reset request several times.
    connect(page, &PreferencesViewController::didRequestResetToDefaults, this, &AppDelegate::resetWindowsToDefaults);
    connect(page, &PreferencesViewController::didRequestOpenSoundSettings, this, &AppDelegate::openSoundSettings);
    return page;
}

QWidget *AppDelegate::settingsViewController()
{
    if (settingsController)
        return settingsController;
    auto *settings = new KTSettingsViewController;
    // Stored before the sections are added, because refreshCalendarSettingsSection() at the end
    // returns at once while this member is empty.
    settingsController = settings;
    // The factories are kept by the settings view and can be called much later, so they hold a
    // guarded pointer that turns null if the delegate is destroyed first.
    QPointer<AppDelegate> self(this);
    settings->addSection(
        KTSettingsSectionIDs::General, QStringLiteral("General"), QStringLiteral("gearshape"),
        [self]() -> QWidget * {
            if (!self)
                return nullptr;
            QWidget *window = self->preferencesWindow;
            QWidget *page = self->generalPreferencesPage;
            // The separate window may hold the General page right now. The page is taken out of
            // its layout and detached, and the window, which would be left empty, is hidden but
            // kept for the next showPreferences().
            if (window && page && page->parentWidget() == window) {
                window->layout()->removeWidget(page);
                page->setParent(nullptr);
                window->hide();
            }
            return self->preferencesViewController();
        },
        false);
    settings->addSection(
        KTSettingsSectionIDs::AudioVideo, QStringLiteral("Audio/Video"), QStringLiteral("waveform"),
        [self]() -> QWidget * {
            if (!self)
                return nullptr;
            if (!self->audioVideoPreferencesPage) {
                auto *page = new PreferencesViewController(1);
                self->audioVideoPreferencesPage = page;
                connect(page, &PreferencesViewController::didRequestOpenSoundSettings, self.data(),
                        &AppDelegate::openSoundSettings);
                connect(page, &PreferencesViewController::didRequestResetToDefaults, self.data(),
                        &AppDelegate::resetWindowsToDefaults);
            }
            return self->audioVideoPreferencesPage;
        },
        false);
    settings->addSection(
        KTSettingsSectionIDs::Test, QStringLiteral("Apps"), QStringLiteral("square.grid.2x2"),
        [self]() -> QWidget * {
            if (!self)
                return nullptr;
            // The page is requested on the first visit and then reused; if the call yields null,
            // nothing is remembered and the next visit tries again.
            if (!self->appsSettingsPage)
                self->appsSettingsPage = self->settingsServicePage(QStringLiteral("widgets"));
            return self->appsSettingsPage;
        },
        true);
    settings->addSection(
        KTSettingsSectionIDs::AI, QStringLiteral("AI"), QStringLiteral("sparkles"),
        [self]() -> QWidget * {
            if (!self)
                return nullptr;
            if (!self->aiSettingsPage)
                self->aiSettingsPage = self->settingsServicePage(QStringLiteral("keys"));
            return self->aiSettingsPage;
        },
        true);
    // Calendar comes after the fixed sections, and possibly only once a fetch has answered, so
    // callers can receive the view without it.
    refreshCalendarSettingsSection();
    return settings;
}

void AppDelegate::refreshCalendarSettingsSection()
{
    // Nothing to update before the settings view exists; building it calls this method again.
    if (!settingsController)
        return;
    // Each refresh takes a new number and its answer counts only while that number is the latest.
    // If refresh 1 is still waiting when refresh 2 starts, the counter is 2, so the answer
    // carrying 1 is dropped.
    const quint64 generation = ++calendarSectionRefreshes;
    QPointer<AppDelegate> self(this);
    const auto apply = [self, generation](bool allowed) {
        // A slower answer of an earlier refresh never overrules a newer one.
        if (!self || !self->settingsController || generation != self->calendarSectionRefreshes)
            return;
        auto *settings = static_cast<KTSettingsViewController *>(self->settingsController.data());
        if (!allowed) {
            settings->removeSection(KTSettingsSectionIDs::Calendar);
            return;
        }
        // The section is added only when absent, so repeated refreshes do not produce a second
        // Calendar entry.
        if (settings->hasSection(KTSettingsSectionIDs::Calendar)) {
            // The page built earlier may still show what an account before this refresh held:
            // reload it, so that no action of the old list reaches the current account.
            if (auto *page = qobject_cast<ApptSettingsViewController *>(self->calendarSettingsPage.data()))
                page->reload();
            return;
        }
        settings->addSection(
            KTSettingsSectionIDs::Calendar, QStringLiteral("Calendar"), QStringLiteral("calendar"),
            [self]() -> QWidget * {
                if (!self)
                    return nullptr;
                if (!self->calendarSettingsPage) {
                    auto *page = new ApptSettingsViewController;
                    self->calendarSettingsPage = page;
                    // A change made on this page leads to a new fetch, which brings the
                    // appointments screen up to date.
                    connect(page, &ApptSettingsViewController::didMutate, self.data(),
                            &AppDelegate::settingsViewControllerDidMutate);
                    connect(page, &ApptSettingsViewController::didRequestPreviewOfCalendar, self.data(),
                            [self](const ApptCalendarInfo &calendar) {
                                if (!self)
                                    return;
                                // The callback keeps its own copy, so it does not depend on the
                                // signal's argument still existing when the screen is ready.
                                const ApptCalendarInfo copy = calendar;
                                self->withAppointmentsLoaded(
                                    [copy](AppointmentsViewController *screen) { screen->previewCalendar(copy); });
                            });
                }
                auto *page = static_cast<ApptSettingsViewController *>(self->calendarSettingsPage.data());
                // Reloaded each time the factory is asked, so a reused page does not open with its
                // old list.
                page->reload();
                return page;
            },
            true);
    };
    auto *appointments = qobject_cast<AppointmentsViewController *>(appointmentsViewController.data());
    // A bundle already held by the appointments screen answers at once. Otherwise a logged-in user
    // needs a fetch, and a logged-out one has no access, without any request.
    if (appointments && appointments->bootBundle) {
        apply(AppointmentsViewController::canManageCalendars(appointments->bootBundle));
    } else if (KTLoginManager::instance()->isLoggedIn()) {
        AppointmentManager::instance()->fetchBoot(
            this, [apply](const QSharedPointer<ApptBootBundle> &bundle, const ApptError &) {
                // An answer without a bundle counts as no right, so the section is then removed or
                // not added.
                apply(bundle && AppointmentsViewController::canManageCalendars(bundle));
            });
    } else {
        apply(false);
    }
}

void AppDelegate::settingsViewControllerDidMutate()
{
    // Without a bundle the appointments screen is left as it is, keeping what it already shows.
    AppointmentManager::instance()->fetchBoot(this, [this](const QSharedPointer<ApptBootBundle> &bundle, const ApptError &) {
        auto *appointments = qobject_cast<AppointmentsViewController *>(appointmentsViewController.data());
        if (bundle && appointments)
            appointments->applyBootBundle(bundle);
    });
}

void AppDelegate::showSettings()
{
    // The shell's surface is used only while the shell is visible; with a hidden or missing shell
    // the separate window opens instead.
    auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data());
    if (shell && shell->isVisible())
        shell->showSurface(KTSurfaceIDs::Settings);
    else
        showPreferences();
}

void AppDelegate::showSettingsItem(const QString &section, const QString &item)
{
    showSettings();
    auto *settings = static_cast<KTSettingsViewController *>(settingsViewController());
    // A section this build does not offer opens the settings on General rather than nowhere.
    if (settings->hasSection(section))
        settings->showSectionWithID(section, item);
    else
        settings->showSectionWithID(KTSettingsSectionIDs::General, QString());
}

void AppDelegate::showPreferences()
{
    logLine(QStringLiteral("showPreferences called"));
    if (!preferencesWindow) {
        auto *window = new QWidget(nullptr, Qt::Window);
        window->setWindowTitle(QStringLiteral("Settings"));
        // Closing only hides the window, so the window and the page inside it can be shown again.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        preferencesWindow = window;
    }
    QWidget *window = preferencesWindow;
    QWidget *page = preferencesViewController();
    if (page->parentWidget() != window) {
        // A visible settings view is moved to Audio/Video before General is taken from it, so that
        // it is not left displaying a page that has gone.
        auto *settings = qobject_cast<KTSettingsViewController *>(settingsController.data());
        if (settings && settings->isVisible())
            settings->showSection(KTSettingsSectionIDs::AudioVideo);
        // Changing the parent hides a widget in Qt, hence the explicit show() after the page joins
        // the new layout.
        page->setParent(nullptr);
        window->layout()->addWidget(page);
        page->show();
    }
    window->adjustSize();
    // Centred on every call, using the size adjustSize() has just set. With an available area of
    // 1920 by 1040 at the origin, the centre is (959, 519), so a 600 by 500 window goes to (659,
    // 269). Without a primary screen it is not moved.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QPoint centre = screen->availableGeometry().center();
        window->move(centre.x() - window->width() / 2, centre.y() - window->height() / 2);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void AppDelegate::resetWindowsToDefaults()
{
    logLine(QStringLiteral("Resetting all windows to default sizes and positions"));
    if (auto *sideCar = qobject_cast<SideCarViewController *>(sideCarViewController.data()))
        sideCar->refreshFromMenu();
    // The stored frame is dropped even when no incoming call window exists. Moving a visible one
    // writes the key again through eventFilter().
    KTSettings::remove(QStringLiteral("IncomingCallWindowFrame"));
    if (incomingCallWindow)
        positionIncomingCallWindow();
    resetShellLayout();
    logLine(QStringLiteral("Window reset complete"));
}

void AppDelegate::installShellShortcuts()
{
    QWidget *shell = shellWindowController;
    if (!shell)
        return;
    // Each shortcut is a child of the shell window and goes away with it. Call this once per shell
    // window: Qt treats two equal shortcuts in one window as ambiguous and does not emit activated
    // for either.
    const auto bind = [this, shell](const QKeySequence &keys, std::function<void()> action) {
        auto *shortcut = new QShortcut(keys, shell);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { showSettings(); });
    installQuitShortcut(shell);
    bind(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { openNewBrowserWindow(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { reloadActiveBrowser(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_W), [this] {
        if (shellWindowController)
            shellWindowController->close();
    });
    bind(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W), [this] { closeAllWindows(); });
    bind(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B), [this] { copyMyBookingLink(); });
}

void AppDelegate::installQuitShortcut(QWidget *window)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &AppDelegate::quitApplication);
}

// Returns true only when Leave Call is clicked; Escape counts as Cancel. The question is modal but
// runs its own event loop, so other handlers can run before the answer arrives.
bool AppDelegate::userLeavesVideoCall(QWidget *window)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Leave the video call?"),
                    QStringLiteral("Closing this window hangs up the video call."), QMessageBox::NoButton, window);
    QPushButton *leave = box.addButton(QStringLiteral("Leave Call"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
    leaveVideoCallButton = leave;
    box.exec();
    // The clicked button is compared directly because exec() returns an opaque value for custom
    // buttons.
    return box.clickedButton() == leave;
}

// Gives the window whose closing should raise the question, or null if none should. It needs a
// pop-out window, a video view and a joined room, even in full screen.
QWidget *AppDelegate::videoCallWindowThatAsks() const
{
    QWidget *popOut = surfaceWindowForId(KTSurfaceIDs::VideoHub);
    if (!popOut || !videoViewController || !KTVideoCallManager::instance()->isInRoom())
        return nullptr;
    if (!videoFullScreen)
        return popOut->isVisible() ? popOut : nullptr;
    // The whole "or" is the condition: the full screen window is returned only when the video is
    // not due back in the shell and a shell window exists.
    return returnVideoToShell || !shellWindowController ? nullptr : videoFullScreenWindow.data();
}

// Watches the windows the controller creates: frames are saved as they move, and a pop-out
// window that closes gives its surface back (the window itself is only hidden).
bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return QObject::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    // Only moves of the visible window are stored, so placing it while hidden does not change the
    // saved frame. Returning false lets the window handle the event as usual.
    if (widget == incomingCallWindow.data() && type == QEvent::Move) {
        if (widget->isVisible())
            KTSettings::saveWindowGeometry(QStringLiteral("IncomingCallWindowFrame"), widget);
        return false;
    }
    if (browserWindowEvent(widget, event))
        return false;
    QString surfaceID;
    // The map is keyed by surface ID, so the window is found by comparing pointers; an empty ID
    // afterwards means it is not a surface window.
    for (auto it = surfaceWindows.cbegin(); it != surfaceWindows.cend(); ++it) {
        if (it.value().data() == widget) {
            surfaceID = it.key();
            break;
        }
    }
    if (!surfaceID.isEmpty()) {
        if (type == QEvent::Close) {
            // Closing the pop-out video window hangs up: the user says so first, unless the quit
            // asks nobody (a session's end, where nobody would answer).
            if (surfaceID == KTSurfaceIDs::VideoHub && videoViewController && !videoFullScreen
                && KTVideoCallManager::instance()->isInRoom()) {
                // With quitAsksNobody set, the question is skipped and the room is left straight
                // away.
                if (!quitAsksNobody && !userLeavesVideoCall(widget)) {
                    // Both steps are needed: ignoring the event makes close() report a refusal,
                    // and returning true keeps it from the window, whose own handler could accept
                    // it.
                    event->ignore();
                    return true;
                }
                KTVideoCallManager::instance()->leaveRoom();
            }
            // Reached by every surface window that really closes, after the room has been left if
            // there was a call.
            surfaceWindowWillClose(widget, surfaceID);
            return false;
        }
        if (type == QEvent::Move || type == QEvent::Resize) {
            if (widget->isVisible())
                saveSurfaceWindowFrame(surfaceID, widget);
            return false;
        }
    }
    if (widget == videoFullScreenWindow.data()) {
        // Acts only while full screen is on, so a close that arrives after it has ended falls
        // through to the default handling.
        if (type == QEvent::Close && videoFullScreen) {
            exitVideoFullScreen();
            return false;
        }
        // The window manager took the window out of full screen.
        if (type == QEvent::WindowStateChange && videoFullScreen && !widget->isFullScreen() && widget->isVisible())
            performOnMainThreadGuarded(this, [this] { exitVideoFullScreen(); });
    }
    return QObject::eventFilter(watched, event);
}
