#pragma once

#include "BrowserPasswordCredential.h"
#include "KTEmbeddable.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariant>
#include <QWidget>

class BrowserPage;
class BrowserTabBar;
class KTLoadStateView;
class KTWebBridge;
class QFrame;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QTableWidget;
class QTableWidgetItem;
class QWebEngineDownloadRequest;
struct KTNotification;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWebEngineProfile;
class QWebEngineView;

// One row of the address bar's suggestion popup: a history entry or a bookmark.
struct BrowserSuggestion
{
    QString url;
    QString title;
    QString domain;
    bool isBookmark = false;
};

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
    // The page shown came over HTTPS and its load finished with a certificate the engine verified.
    bool verified = false;
    bool certificateErrorSeen = false; // during the load under way
    // How the process that showed the page ended (a QWebEnginePage::RenderProcessTerminationStatus),
    // while the tab has nothing to show for it; 0 when it shows its page.
    int endedProcessStatus = 0;
    // The last address asked of the tab was one of the engine's debug addresses, which is never
    // loaded: the tab says so until its next load starts.
    bool refusedAddress = false;
};

// A tabbed browser window: the toolbar with the address bar, the tab strip and the pages of the
// tabs. Shown as the shell's "browser" surface (window id "shell") or in a window of its own.
class BrowserViewController : public QWidget, public KTEmbeddable
{
    Q_OBJECT
public:
    explicit BrowserViewController(QWidget *parent = nullptr);
    ~BrowserViewController() override;

    // The profile of the current account (cookies, storage and cache under a storage name of the
    // account's own); the one of an account switched away from goes once its last page is gone.
    static QWebEngineProfile *sharedProfile();

    // How long a tab's page stays hidden (a tab behind another, or the browser not shown) before
    // its page is discarded, which frees its renderer; shown again, the page loads anew with its
    // history. Tests shorten it; 0 or less restores the program's value.
    static constexpr int kHiddenPageDiscardMs = 10 * 60 * 1000;
    static int hiddenPageDiscardMs();
    static void setHiddenPageDiscardMsForTesting(int ms);
    // Another account: every tab of the old one closes, with its bars, questions and lists, and
    // the window comes back with the new account's tabs on its profile.
    void accountDidChange();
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
    // Every address the window hands its pages to load goes through here (or loadAddress, which
    // ends here): true, with a log line, for one of the engine's debug addresses, which is never
    // loaded; the tab it was meant for, if any, then says so.
    bool refuseDebugAddress(const QUrl &url, BrowserTab *tab);
    // The line over the current tab's page that says its address was refused, shown while it is.
    void updateRefusedAddressNotice();
    // The address typed text stands for, or the search for it; empty for blank text.
    static QUrl addressForTypedText(const QString &text);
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
    // The page's process ended: the tab says so, with Try Again, until it loads again.
    void tabPageProcessEnded(BrowserTab *tab, int status, int exitCode);
    void updatePageFailure();
    void reloadAfterPageFailure();

    // Navigation policy and page messages.
    bool acceptNavigation(BrowserPage *page, const QUrl &url, int type, bool isMainFrame);
    // from: the page that posted the message; the site of a login is always that page's.
    void handlePageMessage(const QString &handler, const QVariant &body, BrowserPage *from);

    // Saved logins: the autofill bar, the save question and the manage dialog.
    void buildAutofillBar();
    void showAutofillBar(const QString &domain, const QList<BrowserPasswordCredential> &credentials,
                         BrowserPage *page);
    void hideAutofillBar();
    void performAutofill(BrowserPasswordCredential credential);
    static QString javaScriptStringLiteral(const QString &text);
    // page: the address of the page the login was typed on; the login is kept for its origin.
    void offerToSaveCredentials(const QUrl &page, const QString &username, const QString &password);
    // The question whether to save (or update) a login, opened without blocking on parent (no
    // parent: a window of its own); while the keyring's key has not come it says that the login
    // will wait. nullptr when nothing is asked: the same login is saved already (its last use is
    // noted), or parent is hidden.
    static QMessageBox *openSaveQuestion(QWidget *parent, const QUrl &page, const QString &username,
                                         const QString &password);
    // The sites the user refused are known now: this window's held save questions are asked.
    void askHeldSaveQuestions();
    void showSavedPasswordsDialog();
    // The saved logins came from the keyring: the page that reported a login form meanwhile is
    // offered them, when it is still the current tab's.
    void offerLoginsAwaitingKey();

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

    // Bookmarks and the bookmarks bar.
    static void startBookmarksSync();
    static void applyServerBookmarks(const QVariantMap &data);
    void createBookmarksBar();
    void loadBookmarks();
    void saveBookmarks();
    void persistBookmarks(bool rebuildBar);
    void rebuildBookmarksBar();
    void bookmarksDidChange(const KTNotification &notification);
    void addBookmark();
    void addToBookmarksBar();
    void showAddBookmarkMenu();
    void showBookmarksMenu();
    void clearAllBookmarks();
    void openBarItem(int index);
    void openBookmarkUrl(const QString &url);

    // The Manage Bookmarks dialog.
    void showManageBookmarks();
    void fillBookmarksTable(QTableWidget *table, bool isBar);
    void editBookmarkCell(QTableWidgetItem *item, bool isBar);
    // row: the row's index at the table's last fill; record: the entry the row showed then.
    void moveBookmarkUp(int row, QTableWidget *table, bool isBar, const QVariantMap &record);
    void moveBookmarkDown(int row, QTableWidget *table, bool isBar, const QVariantMap &record);
    void deleteBookmarkRow(int row, QTableWidget *table, bool isBar, const QVariantMap &record);

    // Address-bar suggestions.
    void createSuggestionPopup();
    void addressTextEdited(const QString &text);
    void updateSuggestions();
    void showSuggestionPopup();
    void positionSuggestionPopup();
    void applyInlineCompletion(const QString &typed);
    void hideSuggestions();
    void setAddressTextSilently(const QString &text);
    void chooseSuggestion(int row);
    void addressEditingFinished();

    // Downloads.
    void handleDownloadRequest(QWebEngineDownloadRequest *request);
    // The name a page's suggested file name is saved under: its last component (after a slash or
    // a backslash) without hidden controls, leading dots, trailing dots and blanks, with runs of
    // blanks made one, slash look-alikes made "_" and at most three marks on a letter; at most
    // maxBytes bytes with its extension kept; "download" when nothing is left.
    static QString safeDownloadName(const QString &suggested, int maxBytes);
    void recordDownload(const QString &fileName, const QString &path, bool openNow = false);
    // The settings key of the current account's downloads list.
    static QString downloadHistoryKey();
    void showDownloadsMenu();
    void clearDownloadHistory();
    void downloadCurrentPdf();
    // Loads an address into a tab (sets its loading flag); nothing for an invalid address or one
    // of the engine's debug addresses.
    void loadUrlInTab(BrowserTab *tab, const QUrl &url);

    // Find in page and sharing.
    void buildFindBar();
    void showFindBar();
    void findNext(bool backward);
    void closeFindBar();
    void showShareMenu();
    static void emailLink(const QUrl &url, const QString &title);

    QString windowId;
    bool isExtraWindow = false;

    QVBoxLayout *mainLayout = nullptr;
    QStackedWidget *pageStack = nullptr;
    KTLoadStateView *pageFailure = nullptr; // over pageStack while the current tab cannot show its page
    QLabel *refusedAddressNotice = nullptr; // above pageStack while the current tab's address was refused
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

    QVariantList bookmarks;
    QVariantList barItems;
    QWidget *bookmarksBar = nullptr;

    QString typedText;
    QList<BrowserSuggestion> currentSuggestions;
    QListWidget *suggestionPopup = nullptr;
    QTimer *suggestionTimer = nullptr;
    int selectedSuggestion = -1;
    bool ignoreAddressEdits = false;
    // The inline completion shown in the address bar (its scheme left out) and the http or https
    // address of the row it came from; cleared by the user's next edit.
    QString inlineCompletionText;
    QString inlineCompletionAddress;

    QVariantList downloadHistory;
    QSet<QString> pdfDownloadRequests;
    QSet<QString> inlinePdfUrls;

    QWidget *findBar = nullptr;
    QLineEdit *findField = nullptr;
    QLabel *findResultLabel = nullptr;

    QFrame *autofillBar = nullptr;
    QHBoxLayout *autofillLayout = nullptr;
    QList<BrowserPasswordCredential> autofillCredentials;
    QTimer *autofillHideTimer = nullptr;
    // The tab page and origin the bar's logins belong to: it fills nothing anywhere else, and
    // nothing at all once that page is gone.
    QPointer<BrowserPage> autofillPage;
    QString autofillOrigin;
    // The page whose login form was reported while the saved logins waited for the keyring.
    QPointer<BrowserPage> loginFormAwaitingKey;

    QUrl pendingCredentialsPage;
    QString pendingUsername;
    QString pendingPassword;

Q_SIGNALS:
    void didRequestCallToNumber(const QString &number);
    void didRequestNewWindow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static QWebEngineProfile *createBrowserProfile();
    void buildToolbar();
    void buildTabStrip();
    QToolButton *makeToolButton(const QString &symbol, const QString &tooltip);
    void handleTelephoneLink(const QUrl &url);
    void capturePendingCredentials(BrowserPage *page);
    void requestPageClose(BrowserPage *page);
    bool addressBarKey(QKeyEvent *key);
    bool findFieldKey(QKeyEvent *key);
};
