#include "BrowserPage.h"

#include "BrowserViewController.h"
#include "KTWebDebugAddress.h"
#include "KTWebFilePicker.h"
#include "KTWebProfiles.h"

BrowserPage::BrowserPage(QWebEngineProfile *profile, BrowserViewController *owner, QObject *parent)
    : QWebEnginePage(profile, parent)
    , ownerWindow(owner)
{
    KTWebProfiles::track(this);
}

BrowserPage::~BrowserPage()
{
    ownerWindow.clear();
}

QWebEnginePage *BrowserPage::createWindow(WebWindowType type)
{
    Q_UNUSED(type)
    if (!ownerWindow)
        return nullptr;
    return ownerWindow->openTabForNewWindow(this);
}

QStringList BrowserPage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                     const QStringList &acceptedMimeTypes)
{
    return KTWebFilePicker::chooseFilesForPage(this, int(mode), oldFiles, acceptedMimeTypes);
}

// Page console output is discarded.
void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) {}

bool BrowserPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (!ownerWindow)
        return !KTWebDebugAddress::isDebugAddress(url);
    return ownerWindow->acceptNavigation(this, url, int(type), isMainFrame);
}
