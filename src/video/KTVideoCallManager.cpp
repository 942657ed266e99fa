#include "KTVideoCallManager.h"

QString KTVideoCallManager::chromiumFlags()
{
    return QStringLiteral("--disable-background-timer-throttling --disable-renderer-backgrounding "
                          "--disable-backgrounding-occluded-windows --enable-features=WebRTCPipeWireCapturer");
}
