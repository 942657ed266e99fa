#pragma once

#include <QPointer>
#include <QWebEnginePage>

class KTServiceViewController;

// The pane's page: no windows of its own (new-window requests go to the pane), the toolkit's
// file dialog, and the pane's navigation policy.
class KTServicePage : public QWebEnginePage
{
public:
    KTServicePage(QWebEngineProfile *profile, KTServiceViewController *pane, QObject *parent);
    ~KTServicePage() override;

    QPointer<KTServiceViewController> pane;

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};
