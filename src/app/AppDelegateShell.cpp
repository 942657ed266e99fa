#include "AppDelegate.h"

// The shell window, its surfaces and screens, appearance and settings, unread badges, widgets
// and the account-changed reload. Until they are built here, these operations do nothing; the
// launch, sign-in and tray code already calls them where they belong.

void AppDelegate::openShell() {}
void AppDelegate::showShellSurface(const QString &) {}
void AppDelegate::showShellWithSideCar() {}
void AppDelegate::toggleExtensionsPanel() {}
void AppDelegate::showSettings() {}
void AppDelegate::openNewBrowserWindow() {}
void AppDelegate::applyAppearanceMode() {}
void AppDelegate::applyPhoneEnabledState() {}
void AppDelegate::loadDirectoriesForAutocomplete() {}
void AppDelegate::flushQueuedChatMessages() {}
void AppDelegate::startPersistentListeners() {}
void AppDelegate::reloadScreensForAccountChange() {}
void AppDelegate::installWidgetHooks() {}
void AppDelegate::refreshWidgetInventory() {}
void AppDelegate::startBookmarksSync() {}
void AppDelegate::saveSurfaceWindowFrame(const QString &) {}
void AppDelegate::voicemailUnreadCountChanged(int) {}
void AppDelegate::chatUnreadCountChanged(int) {}
