#pragma once

class QWebEnginePage;
class QWebEngineProfile;

// Web profiles that are replaced while pages still use them (an account switch): the old one is
// deleted once the last page made on it is gone, never under a page.
namespace KTWebProfiles {

// Counts page as a user of its profile until page is destroyed.
void track(QWebEnginePage *page);
// No new page is made on profile; it is deleted when no tracked page uses it.
void retire(QWebEngineProfile *profile);
// At quit, before the application object goes: deletes every page still alive (tracked ones and
// those in any window), so none outlives the profile the web engine then releases.
void releasePages();

} // namespace KTWebProfiles
