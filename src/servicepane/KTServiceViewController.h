#pragma once

#include "KTAssistantSurface.h"
#include "KTEmbeddable.h"
#include "KTRefreshableSurface.h"
#include "KTServiceEntry.h"

#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class KTServicePage;
class KTSpinnerWidget;
class KTWebBridge;
class QLabel;
class QPrinter;
class QPushButton;
class QToolButton;
class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

// One hosted service (widget) of the catalog in a pane of the shell: its page loaded with the
// widget credential, renewed when the credential or the page's session ends, and the page's "kt."
// messages to the shell. Its page speaks only with the origin the pane loaded.
class KTServiceViewController : public QWidget, public KTEmbeddable, public KTRefreshableSurface, public KTAssistantSurface
{
    Q_OBJECT
public:
    // Process-wide hooks into the application, filled once at start-up.
    struct Hooks
    {
        std::function<void(const QUrl &)> dial;
        std::function<void(const QString &loc, const QString &path, const std::shared_ptr<KTServiceEntry> &)> openFile;
        std::function<void(const QString &loc, const QString &path, const std::shared_ptr<KTServiceEntry> &)>
            showDocument;
        std::function<void(const QString &section)> openSettings;
        std::function<void(const QString &type, const QVariantMap &message, KTServiceViewController *pane)>
            presentationMessage;
        std::function<QVariantMap()> callStateMessage;
        std::function<void(KTServiceViewController *pane)> presentState;
        std::function<void(KTServiceViewController *pane)> paneWillClose;
    };
    static Hooks &hooks();

    KTServiceViewController(std::shared_ptr<KTServiceEntry> entry, std::optional<KTServiceContext> context,
                            const QMap<QString, QString> &parameters, QWidget *parent = nullptr);
    KTServiceViewController(std::shared_ptr<KTServiceEntry> entry, QWidget *parent = nullptr);
    ~KTServiceViewController() override;

    void reload();
    void setParameters(const QMap<QString, QString> &parameters);
    void setHostChrome(bool hostChrome);
    bool tokenExpired() const;

    QString surfaceTitle() const override;
    QSize minimumSurfaceSize() const override;
    void refresh() override;
    bool hasAssistant() const override;
    bool isAssistantOpen() const override;
    void toggleAssistant() override;
    void setHostShowsAssistantButton(bool shown) override;
    // The host's header carries the title and Refresh while it is shown: the pane's own header
    // stands in for it only where the host has none.
    void setHostShowsHeader(bool shown) override { setHostChrome(shown); }

    void setAssistantState(bool available, bool open);
    void pageReportedSessionEnded(const QString &reason);

    // The page protocol.
    void bridgeMessage(const QString &handler, const QVariant &body, const QUrl &senderAddress);
    void postMessageToPage(const QVariantMap &message);
    void pushCallState();
    static QString messageString(const QVariantMap &message, const QString &key);
    static bool messageHasString(const QVariantMap &message, const QString &key);

    // Page-requested actions.
    void pageAskedToOpenFile(const QVariantMap &message);
    void pageAskedToCompose(const QVariantMap &message);
    void pageAskedToPrint(const QVariantMap &message);
    void composeInSystemMail(const QString &loc, const QString &path, const QString &subject,
                             std::function<void(const QString &state)> done);
    void requestWidget(const std::shared_ptr<KTServiceEntry> &entry, const QString &path,
                       const QList<std::pair<QString, QString>> &query, int timeoutMs,
                       std::function<void(int status, const QByteArray &body)> done);
    void printDidFinish(bool ok);
    void postPrintRefused();
    void openPath(const QString &loc, const QString &path);
    static QVariantMap openFileResult(const QString &path, bool opened);
    static bool isValidLoc(const QVariant &value);
    static bool isValidPath(const QVariant &value);
    static bool isValidFileReference(const QString &loc, const QString &path);
    static QString sanitizedText(const QString &text);

    // The page's policies.
    static bool isSameOrigin(const QUrl &a, const QUrl &b);
    static int defaultPortForScheme(const QString &scheme);
    bool acceptNavigation(const QUrl &address, int navigationType, bool mainFrame);
    void handleNewWindowRequest(const QUrl &address);
    void handleDownloadRequest(QWebEngineDownloadRequest *request);
    void showDownloadNoticeForFile(const QString &path);
    void layoutDownloadNotice();
    void hideDownloadNotice();

    static QWebEngineProfile *widgetsProfile();
    // The signed-in account changed: the widget pages' cookies (kept on disk) go, now when the
    // profile exists, else as soon as it is created.
    static void forgetAccountSessions();
    // The owner-only folder that holds the attachments handed to the desktop's mail program.
    static QString attachmentRoot();

    // Tests: the clock of the debounces and the session-end guard (ms since the epoch).
    static void setClockForTesting(std::function<qint64()> clock);
    static qint64 currentTimeMs();

    std::shared_ptr<KTServiceEntry> entry;
    std::optional<KTServiceContext> context;
    QMap<QString, QString> parameters;
    bool hostChrome = false;
    QWidget *headerView = nullptr;
    QLabel *iconLabel = nullptr;
    QLabel *titleLabel = nullptr;
    KTSpinnerWidget *headerSpinner = nullptr;
    QToolButton *refreshButton = nullptr;
    QToolButton *assistantButton = nullptr;
    QWidget *headerDivider = nullptr;
    QWebEngineView *webView = nullptr;
    KTServicePage *page = nullptr;
    KTWebBridge *bridge = nullptr;
    KTSpinnerWidget *spinner = nullptr;
    QLabel *loadingLabel = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *tryAgainButton = nullptr; // under errorLabel: loads the pane again
    QPushButton *downloadNotice = nullptr;
    QString lastDownloadPath;
    int noticeGeneration = 0;
    QUrl loadedURL;
    QDateTime tokenExpiry;
    bool urlRequestPending = false;
    qint64 lastSessionEndReloadAt = 0;
    qint64 lastOpenFileAt = 0;
    qint64 lastComposeAt = 0;
    bool printing = false;
    QPrinter *printer = nullptr;
    bool openFileRetried = false;
    bool pageLoaded = false;
    bool assistantAvailable = false;
    bool assistantOpen = false;
    bool hostedShownSent = false;
    bool hostShowsAssistantButton = false;
    bool manifestRefreshStarted = false;
    bool tokenRetried = false;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setupUI();
    void createPage();
    void replacePageIfProfileChanged();
    void layoutPane();
    void applyAppearance();
    void refreshHeader();
    void setLoading(bool loading);
    void showError(const QString &text, bool hideView);
    void hideError();
    void pageProcessEnded(int status, int exitCode);
    void loadResolvedURL(const QUrl &address, const QByteArray &headerName, const QByteArray &headerValue,
                         const QString &error);
    void pageLoadingChanged(const QWebEngineLoadingInfo &info);
    void pageDidLoad();
    void applicationBecameActive(Qt::ApplicationState state);
    bool isOnScreen() const;
    void updateAssistantHosted();
    QString title() const;
    // True while the page shows the origin the pane loaded: only then does it hear from the shell.
    bool pageIsOnLoadedOrigin() const;

    // Main-frame redirects out of the loaded origin refused and loaded afresh since the last
    // load of the pane's own; a loop of them stops.
    int refusedRedirects = 0;
};
