#pragma once

#include <QWebEnginePage>

// The video engine's page: it never opens windows, logs its console under the engine's tag and
// stays inside the program's own engine resources.
class KTVideoEnginePage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    ~KTVideoEnginePage() override;

    // The main frame stays in "qrc:/web/video/"; sub-frames may be qrc, blob or data documents.
    static bool allowsNavigation(const QUrl &url, bool isMainFrame);
    // Camera and microphone for the program's own pages only; everything else is refused.
    static bool grantsFeature(const QUrl &securityOrigin, QWebEnginePage::Feature feature);

protected:
    QWebEnginePage *createWindow(QWebEnginePage::WebWindowType type) override;
    void javaScriptConsoleMessage(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceID) override;
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
};
