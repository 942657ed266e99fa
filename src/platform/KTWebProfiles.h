#pragma once

class QWebEnginePage;
class QWebEngineProfile;

// Web profiles that are replaced while pages still use them (an account switch): the old one is
// deleted once the last page made on it is gone, never under a page. Profiles that keep their
// cookies on disk are deleted at quit, before the web engine's own end, and the quit waits until
// their cookies are on disk.
namespace KTWebProfiles {

// Counts page as a user of its profile until page is destroyed.
void track(QWebEnginePage *page);
// No new page is made on profile; it is deleted when no tracked page uses it.
void retire(QWebEngineProfile *profile);
// At quit, before the application object goes: deletes every page still alive (tracked ones and
// those in any window), so none outlives the profile the web engine then releases.
void releasePages();
// profile keeps its cookies on disk: releaseProfiles deletes it at quit.
void closeAtQuit(QWebEngineProfile *profile);
// At quit, after releasePages and before the application object goes: deletes every profile given
// to closeAtQuit and waits (a few seconds at most) until the web engine has written and closed
// their cookie stores.
void releaseProfiles();

} // namespace KTWebProfiles
