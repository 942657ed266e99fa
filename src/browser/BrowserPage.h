#pragma once

#include <QPointer>
#include <QWebEnginePage>

class BrowserViewController;

// A browser tab's page: asks its window about every navigation and opens new windows as tabs.
class BrowserPage : public QWebEnginePage
{
public:
    BrowserPage(QWebEngineProfile *profile, BrowserViewController *owner, QObject *parent);
    ~BrowserPage() override;

    QPointer<BrowserViewController> ownerWindow;

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};
