#pragma once

#include <QWebEnginePage>

#include <functional>

// The audience page: its main frame stays on the audience origin, links of the web go to the
// user's browser, and nothing it opens is shown inside the program.
class KTAudiencePage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    ~KTAudiencePage() override;

    std::function<bool(const QUrl &)> isAllowed;

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};
