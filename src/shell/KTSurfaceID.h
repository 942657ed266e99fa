#pragma once

#include <QString>

// A surface is one screen the shell can show in a pane, in the phone screen's detail area or in a
// window of its own; it is named by its id. Ids compare exactly (case matters).
using KTSurfaceID = QString;

namespace KTSurfaceIDs {
extern const KTSurfaceID TestMenu; // the rail entry that opens the apps menu; never a surface
extern const KTSurfaceID Settings;
extern const KTSurfaceID Help;
extern const KTSurfaceID Calendar;
extern const KTSurfaceID Intel;
extern const KTSurfaceID Phone;
extern const KTSurfaceID CallHistory;
extern const KTSurfaceID Contacts;
extern const KTSurfaceID Voicemail;
extern const KTSurfaceID VideoHub;
extern const KTSurfaceID Chat;
extern const KTSurfaceID Browser;
// Browser windows beside the main browser: this prefix followed by their creator's key.
extern const QString BrowserPrefix;
} // namespace KTSurfaceIDs

// Posted through KTNotificationCenter by a surface's controller (the sender), without user info.
extern const QString KTSurfaceTitleDidChangeNotification;     // "KTSurfaceTitleDidChange"
extern const QString KTSurfaceAssistantDidChangeNotification; // "KTSurfaceAssistantDidChange"
