#pragma once

#include "KTEmbeddable.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

class HelpViewController;
class QLabel;
class QPushButton;
class QProgressBar;
class QStackedLayout;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

// The assistant's page: no second window, the program's file dialog, and the pane's navigation
// policy while the pane exists.
class HelpPage : public QWebEnginePage
{
public:
    HelpPage(QWebEngineProfile *profile, HelpViewController *pane, QObject *parent);
    ~HelpPage() override;

    QPointer<HelpViewController> pane;

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};

// The hosted assistant in a pane: its page loaded with the widget token as a bearer credential,
// renewed once when refused and again when it expired; dialling links leave as didRequestDialURL.
class HelpViewController : public QWidget, public KTEmbeddable
{
    Q_OBJECT
public:
    explicit HelpViewController(QWidget *parent = nullptr);
    ~HelpViewController() override;

    QSize minimumSurfaceSize() const override;

    void loadBriskoAI();
    void accountDidChange();
    void reloadIfTokenExpired();
    void pageLoadingChanged(const QWebEngineLoadingInfo &info);
    bool acceptNavigation(const QUrl &url, int navigationType = -1, bool mainFrame = false);
    void saveWindowFrame();
    static bool restoreWindowFrame(QWidget *window);
    void showProgress();
    // A failure's text, with Try Again unless `retry` is false.
    void showMessage(const QString &text, bool retry = true);

    QWebEngineProfile *profile = nullptr;
    QWebEngineView *webView = nullptr;
    HelpPage *page = nullptr;
    QStackedLayout *stack = nullptr;
    QWidget *statusPage = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *messageLabel = nullptr;
    QPushButton *tryAgainButton = nullptr;
    QDateTime loadedTokenExpiry;
    bool retriedAfterRefusal = false;
    bool loadStarted = false;
    // The address the last credentialed load asked for: main-frame redirects out of its origin
    // are loaded afresh, without the header.
    QUrl loadedURL;

Q_SIGNALS:
    void didRequestDialURL(const QUrl &url);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void createPage();
    void dimMessageText();
    int refusedRedirects = 0;
};
