#pragma once

#include <QString>

// Sources of the two page scripts of every browser tab: telephone numbers and e-mail addresses
// become links, and login forms report to the window.
namespace BrowserPageScripts {
inline const QString PhoneScriptName = QStringLiteral("kt-phone-detection");
inline const QString PasswordScriptName = QStringLiteral("kt-password-detection");
QString phoneDetection();
QString passwordDetection();
} // namespace BrowserPageScripts
