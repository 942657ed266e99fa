#pragma once

#include "BrowserPasswordCredential.h"
#include "KTEmbeddable.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWidget>

class BrowserPage;
class BrowserTabBar;
class KTWebBridge;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWebEngineProfile;
class QWebEngineView;

// One tab of a browser window; allocated and deleted by its window.
struct BrowserTab
{
    QWebEngineView *view = nullptr;
    BrowserPage *page = nullptr;
    KTWebBridge *bridge = nullptr;
    QString title;
    QUrl url;
    QString pendingUrl;
    bool loading = false;
};

// A tabbed browser window: the toolbar with the address bar, the tab strip and the pages of the
// tabs. Shown as the shell's "browser" surface (window id "shell") or in a window of its own.
class BrowserViewController : public QWidget, public KTEmbeddable
{
    Q_OBJECT
public:
    explicit BrowserViewController(QWidget *parent = nullptr);
    ~BrowserViewController() override;

    static QWebEngineProfile *sharedProfile();
    // The script world of the page scripts and of the bridge: apart from the pages' own scripts.
    static quint32 scriptWorld();

    BrowserTab *currentTab() const;
    BrowserTab *tabForPage(const QObject *page) const;
    BrowserTab *createTab(const QString &title);
    void addNewTab();
    void switchToTab(int index);
    void selectTab(int index);
    void closeTab(int index);
    BrowserPage *openTabForNewWindow(BrowserPage *requestingPage);
    void loadAddress(const QString &text);
    void updateAddressBar();

    // Toolbar and tab strip.
    void refreshSymbolIcons();
    void updateSecurityIcon(const QUrl &url);
    void updateReloadButton();
    void updateNavigationButtons();
    void updatePdfDownloadButton(BrowserTab *tab);
    void syncTabBar();
    void updateTabWidths();
    void focusAddressBar();
    void goBack();
    void goForward();
    void reloadOrStop();
    QColor secondaryTextColor() const;

    void tabUrlChanged(BrowserTab *tab, const QUrl &url);
    void tabTitleChanged(BrowserTab *tab, const QString &title);
    void tabLoadStarted(BrowserTab *tab);
    void tabLoadFinished(BrowserTab *tab, bool ok);

    // Navigation policy and page messages.
    bool acceptNavigation(BrowserPage *page, const QUrl &url, int type, bool isMainFrame);
    // from: the page that posted the message; the site of a login is always that page's.
    void handlePageMessage(const QString &handler, const QVariant &body, BrowserPage *from);

    // Saved logins: the autofill bar, the save question and the manage dialog.
    void buildAutofillBar();
    void showAutofillBar(const QString &domain, const QList<BrowserPasswordCredential> &credentials,
                         BrowserPage *page = nullptr);
    void hideAutofillBar();
    void performAutofill(BrowserPasswordCredential credential);
    static QString javaScriptStringLiteral(const QString &text);
    void offerToSaveCredentials(const QString &domain, const QString &username, const QString &password);
    void showSavedPasswordsDialog();

    // Window state.
    QString savedTabsKey() const;
    QString selectedTabIndexKey() const;
    QString lastUrlKey() const;
    QString windowFrameKey() const;
    void saveTabs();
    void restoreTabs();
    void restoreSavedTabs();
    void windowWillClose();
    void forgetWindowState();
    static bool restoreWindowFrame(const QString &id, QWidget *window);

    static void startBookmarksSync();

    QString windowId;
    bool isExtraWindow = false;

    QVBoxLayout *mainLayout = nullptr;
    QStackedWidget *pageStack = nullptr;
    QWidget *toolbar = nullptr;
    QWidget *tabStrip = nullptr;
    BrowserTabBar *tabBar = nullptr;
    QToolButton *backButton = nullptr;
    QToolButton *forwardButton = nullptr;
    QToolButton *reloadButton = nullptr;
    QToolButton *addBookmarkButton = nullptr;
    QToolButton *pdfDownloadButton = nullptr;
    QToolButton *bookmarksButton = nullptr;
    QToolButton *downloadsButton = nullptr;
    QToolButton *newWindowButton = nullptr;
    QToolButton *shareButton = nullptr;
    QToolButton *newTabButton = nullptr;
    QToolButton *tabStripWindowButton = nullptr;
    QLabel *securityIcon = nullptr;
    QLineEdit *addressBar = nullptr;
    QUrl displayedUrl;
    QList<BrowserTab *> tabs;
    int currentTabIndex = -1;
    bool restoringTabs = false;
    bool downloadIndicatorActive = false;

    QFrame *autofillBar = nullptr;
    QHBoxLayout *autofillLayout = nullptr;
    QList<BrowserPasswordCredential> autofillCredentials;
    QTimer *autofillHideTimer = nullptr;
    // The tab page and site the bar's logins belong to: it fills nothing anywhere else.
    QPointer<BrowserPage> autofillPage;
    QString autofillHost;

    QString pendingCredentialsHost;
    QString pendingUsername;
    QString pendingPassword;

Q_SIGNALS:
    void didRequestCallToNumber(const QString &number);
    void didRequestNewWindow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static QWebEngineProfile *createBrowserProfile();
    void buildToolbar();
    void buildTabStrip();
    QToolButton *makeToolButton(const QString &symbol, const QString &tooltip);
    void handleTelephoneLink(const QUrl &url);
    void capturePendingCredentials(BrowserPage *page);
    void requestPageClose(BrowserPage *page);
    void hideSuggestions();
};
