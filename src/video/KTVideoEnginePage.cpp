#include "KTVideoEnginePage.h"

#include <QDebug>
#include <QDir>

KTVideoEnginePage::~KTVideoEnginePage() = default;

bool KTVideoEnginePage::allowsNavigation(const QUrl &url, bool isMainFrame)
{
    const QString scheme = url.scheme();
    if (!isMainFrame)
        return scheme == QLatin1String("qrc") || scheme == QLatin1String("blob") || scheme == QLatin1String("data");
    if (scheme != QLatin1String("qrc"))
        return false;
    // "/web/video/../" would leave the folder through the resource system's own path resolution.
    const QString path = url.path(QUrl::FullyDecoded);
    return path.startsWith(QLatin1String("/web/video/"))
        && QDir::cleanPath(path).startsWith(QLatin1String("/web/video/"));
}

bool KTVideoEnginePage::grantsFeature(const QUrl &securityOrigin, QWebEnginePage::Feature feature)
{
    switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
    case QWebEnginePage::MediaVideoCapture:
    case QWebEnginePage::MediaAudioVideoCapture:
        return securityOrigin.scheme() == QLatin1String("qrc");
    // Qt 6.4 answers a desktop capture grant with the whole screen, without asking the user which
    // screen or window to share: never granted here; the screen capturer asks the user first.
    case QWebEnginePage::DesktopVideoCapture:
    case QWebEnginePage::DesktopAudioVideoCapture:
    default:
        return false;
    }
}

QWebEnginePage *KTVideoEnginePage::createWindow(QWebEnginePage::WebWindowType)
{
    return nullptr;
}

void KTVideoEnginePage::javaScriptConsoleMessage(QWebEnginePage::JavaScriptConsoleMessageLevel level,
                                                 const QString &message, int lineNumber, const QString &)
{
    if (level == QWebEnginePage::ErrorMessageLevel)
        qWarning().noquote().nospace() << "[KTVideoEngine] " << message << " (line " << lineNumber << ")";
    else
        qInfo().noquote().nospace() << "[KTVideoEngine] " << message;
}

bool KTVideoEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType, bool isMainFrame)
{
    return allowsNavigation(url, isMainFrame);
}
