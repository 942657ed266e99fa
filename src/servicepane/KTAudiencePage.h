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
    // A main-frame redirect out of the audience origin was refused: the page will not arrive.
    std::function<void()> redirectRefused;

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};
