/*
 * Moves surfaces between the shell and KTSurfaceHost windows and looks after the frames of those
 * windows. Opening runs from popOutSurface, which frees the surface from its current host, through
 * openSurfaceWindow to ensureSurfaceWindow, which finds or builds the window. On the way out the
 * frame is saved first, while the screen still sits in the window, and only then is the window
 * hidden or the surface released. These steps share the surfaceWindows map, keyed by surface id,
 * and release a surface by hosting it at nullptr in KTSurfaceRegistry.
 */
#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "AppointmentsViewController.h"
#include "CallHistoryViewController.h"
#include "CallIntelligenceViewController.h"
#include "ChatViewController.h"
#include "ContactsViewController.h"
#include "HelpViewController.h"
#include "KTMainThread.h"
#include "KTPhoneViewController.h"
#include "KTRingtoneManager.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"
#include "KTVideoCallManager.h"
#include "KTVideoViewController.h"
#include "VoicemailViewController.h"

#include <QApplication>
#include <QScreen>

// Pop-out windows: a surface leaves the shell for a top-level pane of its own, one window per
// surface id, kept (hidden) when closed and shown again the next time. Screens with a frame key
// of their own save and restore it; any other surface uses "SurfaceWindowFrame_" + id. Also the
// reset of the shell's layout and the closing of every window.

using AppDelegatePrivate::logLine;

namespace {
struct WindowPreset
{
    QString title;
    QSize size;
    QSize minimum;
};

// An id missing from the table gets the title KTSurfaceHost gives it, a size of 800 by 600 and a
// minimum of 400 by 300, so a new surface opens without an entry here.
WindowPreset presetFor(const QString &id)
{
    static const QHash<QString, WindowPreset> presets{
        {QStringLiteral("voicemail"), {QStringLiteral("Voicemail"), {600, 500}, {620, 320}}},
        {QStringLiteral("contacts"), {QStringLiteral("Contacts"), {800, 600}, {500, 400}}},
        {QStringLiteral("chat"), {QStringLiteral("Chat"), {800, 600}, {600, 400}}},
        {QStringLiteral("callhistory"), {QStringLiteral("Call History"), {500, 600}, {380, 400}}},
        {QStringLiteral("intel"), {QStringLiteral("Call Intelligence"), {700, 650}, {500, 450}}},
        {QStringLiteral("calendar"), {QStringLiteral("Appointments"), {980, 640}, {720, 480}}},
        {QStringLiteral("videohub"), {QStringLiteral("Video"), {900, 600}, {640, 480}}},
        {QStringLiteral("help"), {QStringLiteral("Brisko AI"), {440, 640}, {380, 460}}},
    };
    return presets.value(id, WindowPreset{KTSurfaceHost::defaultTitleForSurface(id), {800, 600}, {400, 300}});
}

// The ids whose screens keep their own frame key.
bool hasScreenFrameKey(const QString &id)
{
    // Must name the same ids as the chain in restoreScreenFrame. An id listed only here would get
    // false from that chain, and its window would be centred instead of restored.
    static const QStringList ids{QStringLiteral("voicemail"), QStringLiteral("contacts"), QStringLiteral("chat"),
                                 QStringLiteral("callhistory"), QStringLiteral("intel"), QStringLiteral("calendar"),
                                 QStringLiteral("videohub"), QStringLiteral("help")};
    return ids.contains(id);
}

bool restoreScreenFrame(const QString &id, QWidget *window)
{
    if (id == QLatin1String("voicemail"))
        return VoicemailViewController::restoreWindowFrame(window);
    if (id == QLatin1String("contacts"))
        return ContactsViewController::restoreWindowFrame(window);
    if (id == QLatin1String("chat"))
        return ChatViewController::restoreWindowFrame(window);
    if (id == QLatin1String("callhistory"))
        return CallHistoryViewController::restoreWindowFrame(window);
    if (id == QLatin1String("intel"))
        return CallIntelligenceViewController::restoreWindowFrame(window);
    if (id == QLatin1String("calendar"))
        return AppointmentsViewController::restoreWindowFrame(window);
    if (id == QLatin1String("videohub"))
        return KTVideoViewController::restoreWindowFrame(window);
    if (id == QLatin1String("help"))
        return HelpViewController::restoreWindowFrame(window);
    return false;
}

// Uses the area left free by panels, not the full screen. With an area of 1920 by 1040 at the
// origin the centre is (959, 519), so an 800 by 600 window goes to (559, 219). The window must
// have its size before this call.
void centreOnPrimaryScreen(QWidget *window)
{
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QPoint centre = screen->availableGeometry().center();
        window->move(centre.x() - window->width() / 2, centre.y() - window->height() / 2);
    }
}
} // namespace

void AppDelegate::popOutSurface(const QString &surfaceID)
{
    if (surfaceID == KTSurfaceIDs::Browser) {
        openNewBrowserWindow();
        return;
    }
    // Hosting the surface at nullptr takes it out of its present pane before the new window asks
    // for it.
    KTSurfaceRegistry::instance()->hostSurface(surfaceID, nullptr);
    openSurfaceWindow(surfaceID);
}

void AppDelegate::openSurfaceWindow(const QString &surfaceID)
{
    logLine(QStringLiteral("open window for ") + surfaceID);
    if (surfaceID == KTSurfaceIDs::Settings) {
        showPreferences();
        return;
    }
    if (surfaceID == KTSurfaceIDs::Chat) {
        KTRingtoneManager::instance()->stopMessageAlert();
        reclaimLentChatView();
    }
    // The static_cast relies on the map holding KTSurfaceHost objects, as those inserted by
    // ensureSurfaceWindow are.
    auto *window = static_cast<KTSurfaceHost *>(ensureSurfaceWindow(surfaceID));
    window->showSurface(surfaceID);
    window->show();
    window->raise();
    window->activateWindow();
    if (surfaceID == KTSurfaceIDs::Chat) {
        if (auto *chat = qobject_cast<ChatViewController *>(chatViewController.data()))
            chat->connectSocketIO();
    } else if (surfaceID == KTSurfaceIDs::Voicemail) {
        if (auto *voicemail = qobject_cast<VoicemailViewController *>(voicemailViewController.data()))
            voicemail->connectSocketIO();
    }
}

// Returns an existing window untouched, so preset and saved frame count only when the window is
// built. The preset size is set before the restore and therefore stays in force when no frame was
// stored. The window has no parent and is not shown here; openSurfaceWindow does that.
QWidget *AppDelegate::ensureSurfaceWindow(const QString &surfaceID)
{
    if (QWidget *existing = surfaceWindowForId(surfaceID))
        return existing;
    const WindowPreset preset = presetFor(surfaceID);
    auto *window = new KTSurfaceHost;
    window->setWindowFlag(Qt::Window);
    window->setHeaderVisible(false);
    window->setPrimary(true);
    window->setWindowIcon(QIcon(QStringLiteral(":/images/AppIcon.png")));
    window->setWindowTitle(preset.title);
    window->setMinimumSize(preset.minimum);
    window->resize(preset.size);
    const bool restored = hasScreenFrameKey(surfaceID)
                              ? restoreScreenFrame(surfaceID, window)
                              : KTSettings::restoreWindowGeometry(QStringLiteral("SurfaceWindowFrame_") + surfaceID, window);
    if (!restored)
        centreOnPrimaryScreen(window);
    window->installEventFilter(this);
    installQuitShortcut(window);
    surfaceWindows.insert(surfaceID, window);
    return window;
}

// An unknown id and a window that has since been deleted both give nullptr, because the map holds
// QPointers.
QWidget *AppDelegate::surfaceWindowForId(const QString &surfaceID) const
{
    return surfaceWindows.value(surfaceID).data();
}

void AppDelegate::saveSurfaceWindowFrame(const QString &surfaceID)
{
    saveSurfaceWindowFrame(surfaceID, surfaceWindowForId(surfaceID));
}

// A screen saves its own frame only while it sits in that very window.
void AppDelegate::saveSurfaceWindowFrame(const QString &surfaceID, QWidget *window)
{
    if (!hasScreenFrameKey(surfaceID)) {
        if (window)
            KTSettings::saveWindowGeometry(QStringLiteral("SurfaceWindowFrame_") + surfaceID, window);
        return;
    }
    // window() is the top-level widget the screen sits in now. For a chat that has moved into the
    // shell that is the shell, and saving would store the shell's frame as the chat's.
    QWidget *screen = screenForSurface(surfaceID);
    if (!screen || !window || screen->window() != window)
        return;
    if (auto *voicemail = qobject_cast<VoicemailViewController *>(screen))
        voicemail->saveWindowFrame();
    else if (auto *contacts = qobject_cast<ContactsViewController *>(screen))
        contacts->saveWindowFrame();
    else if (auto *chat = qobject_cast<ChatViewController *>(screen))
        chat->saveWindowFrame();
    else if (auto *history = qobject_cast<CallHistoryViewController *>(screen))
        history->saveWindowFrame();
    else if (auto *intel = qobject_cast<CallIntelligenceViewController *>(screen))
        intel->saveWindowFrame();
    else if (auto *appointments = qobject_cast<AppointmentsViewController *>(screen))
        appointments->saveWindowFrame();
    else if (auto *video = qobject_cast<KTVideoViewController *>(screen))
        video->saveWindowFrame();
    else if (auto *help = qobject_cast<HelpViewController *>(screen))
        help->saveWindowFrame();
}

// Has to run before the screen moves to its new host: afterwards saveSurfaceWindowFrame would find
// a screen with its own frame key in another window and store nothing.
void AppDelegate::surfaceWillBeAdopted(const QString &surfaceID)
{
    QWidget *window = surfaceWindowForId(surfaceID);
    if (!window || !window->isVisible())
        return;
    // A meeting's pop-out window stays on screen.
    if (surfaceID == KTSurfaceIDs::VideoHub && videoViewController && KTVideoCallManager::instance()->isInRoom())
        return;
    saveSurfaceWindowFrame(surfaceID, window);
    window->hide();
}

// The frame is saved before the surface is released, since the check in saveSurfaceWindowFrame
// fails for a screen that has already left the window.
void AppDelegate::surfaceWindowWillClose(QWidget *window, const QString &surfaceID)
{
    saveSurfaceWindowFrame(surfaceID, window);
    auto *host = qobject_cast<KTSurfaceHost *>(window);
    // The surface is released only while this host still reports it as its own, so closing a
    // window that shows something else does not pull the surface out of another host.
    if (host && host->surfaceID() == surfaceID) {
        if (surfaceID == KTSurfaceIDs::Intel) {
            if (auto *intel = qobject_cast<CallIntelligenceViewController *>(callIntelligenceViewController.data()))
                intel->stopPlayback();
        }
        KTSurfaceRegistry::instance()->hostSurface(surfaceID, nullptr);
    }
    // The assistant does not outlive its window: the next request builds a fresh one.
    if (surfaceID == KTSurfaceIDs::Help) {
        KTSurfaceRegistry::instance()->discardSurface(KTSurfaceIDs::Help);
        helpViewController = nullptr;
        registerHelpSurface();
    }
}

void AppDelegate::closeAllWindows()
{
    // The returned list is a copy, so closing windows does not disturb the loop. Popups, tooltips
    // and tool windows fail the type test, and hidden windows are passed over.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (widget->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            widget->close();
    }
}

// Joins the shell's own list with the fixed keys below, each key once. A layout setting found in
// neither list survives a reset.
QStringList AppDelegate::allLayoutSettingsKeys()
{
    QStringList keys = KTShellWindowController::layoutSettingsKeys();
    for (const char *key : {"KTSideCarMode", "KTPhoneIdleSplit", "KTPhoneDetailPaneWidth", "KTShellWindowFrame",
                            "KTShellTileLayout", "KTShellRailExpanded", "KTShellSideCarCollapsed",
                            "KTSideCarPaneWidth"}) {
        if (!keys.contains(QLatin1String(key)))
            keys << QLatin1String(key);
    }
    return keys;
}

// The stored keys go first, so that the shell built at the end does not find the old values. The
// side car is undocked from the phone screen before the phone surface is discarded.
void AppDelegate::resetShellLayout()
{
    performOnMainThreadGuarded(this, [this] {
        for (const QString &key : allLayoutSettingsKeys())
            KTSettings::remove(key);
        if (auto *phone = qobject_cast<KTPhoneViewController *>(phoneViewController.data()))
            phone->undockSideCar();
        KTSurfaceRegistry::instance()->discardSurface(KTSurfaceIDs::Phone);
        phoneViewController = nullptr;
        if (auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data())) {
            if (shell->hasSideCar())
                shell->dockSideCarController(nullptr);
            // Screens leave the panes before the window goes: un-parenting them while the window
            // is being destroyed crashes.
            for (const QString &id : {shell->primarySurfaceID(), shell->secondarySurfaceID()}) {
                // Both ids were copied into the list before the loop began, so emptying the first
                // pane cannot change which surface comes second.
                if (!id.isEmpty())
                    KTSurfaceRegistry::instance()->hostSurface(id, nullptr);
            }
            shell->hide();
            // deleteLater() deletes only once control is back in the event loop, so the pointer is
            // cleared by hand; otherwise the code below would still see the old shell.
            shell->deleteLater();
            shellWindowController = nullptr;
        }
        // Discarding the phone surface forgot its factory; the new shell registers it again.
        openShell();
        showShellSurface(KTSurfaceIDs::Settings);
        logLine(QStringLiteral("Layout reset to defaults"));
    });
}
