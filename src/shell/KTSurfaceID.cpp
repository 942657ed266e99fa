/*
 * Defines the shared id strings and notification names once, so that code all over the shell
 * compares and posts the same values.
 */
#include "KTSurfaceID.h"

namespace KTSurfaceIDs {
const KTSurfaceID TestMenu = QStringLiteral("testmenu");
const KTSurfaceID Settings = QStringLiteral("settings");
const KTSurfaceID Help = QStringLiteral("help");
const KTSurfaceID Calendar = QStringLiteral("calendar");
const KTSurfaceID Intel = QStringLiteral("intel");
const KTSurfaceID Phone = QStringLiteral("phone");
const KTSurfaceID CallHistory = QStringLiteral("callhistory");
const KTSurfaceID Contacts = QStringLiteral("contacts");
const KTSurfaceID Voicemail = QStringLiteral("voicemail");
const KTSurfaceID VideoHub = QStringLiteral("videohub");
const KTSurfaceID Chat = QStringLiteral("chat");
const KTSurfaceID Browser = QStringLiteral("browser");
// The colon keeps the main browser apart: "browser" does not start with "browser:", while
// "browser:7" does, so isBrowserSurfaceID accepts only the second.
const QString BrowserPrefix = QStringLiteral("browser:");
} // namespace KTSurfaceIDs

const QString KTSurfaceTitleDidChangeNotification = QStringLiteral("KTSurfaceTitleDidChange");
const QString KTSurfaceAssistantDidChangeNotification = QStringLiteral("KTSurfaceAssistantDidChange");
