/*
 * Runs one pane: a header, a web view with captions over it, and the way from an entry to a shown
 * document. Control centres on reload(), which resets the state, asks the catalog for an address
 * and passes the answer to loadResolvedURL; the engine's report then comes back through
 * pageLoadingChanged and ends in pageDidLoad, an error text or one retry with a fresh token.
 * Showing the pane, activating the application, new parameters and an ended session can all lead
 * back to reload(). Panes share one web profile for the current account, so a pane picks up an
 * account change when it next reloads.
 */
#include "KTServiceViewController.h"

#include "KTAccountStorage.h"
#include "KTAppearance.h"
#include "KTDesktop.h"
#include "KTImages.h"
#include "KTNotificationCenter.h"
#include "KTPaths.h"
#include "KTPlainText.h"
#include "KTServiceCatalog.h"
#include "KTServicePage.h"
#include "KTSpinnerWidget.h"
#include "KTWebBridge.h"
#include "KTWebProfiles.h"
#include "KTWidgetTokenManager.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>
#include <QWebEngineHttpRequest>
#include <QScreen>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>
#include <QtDebug>

#include <algorithm>

// The pane itself: building it, its header and captions, loading with the widget credential,
// the credential retry, renewals on show, activation and session end, and the assistant state.

namespace {
std::function<qint64()> &clockFunction()
{
    static std::function<qint64()> clock;
    return clock;
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}
} // namespace

KTServiceViewController::Hooks &KTServiceViewController::hooks()
{
    static Hooks table;
    return table;
}

void KTServiceViewController::setClockForTesting(std::function<qint64()> clock)
{
    clockFunction() = std::move(clock);
}

// Serves the guard in pageReportedSessionEnded. Token expiry is compared with the real time
// instead, so a test clock does not move it.
qint64 KTServiceViewController::currentTimeMs()
{
    const auto &clock = clockFunction();
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

KTServiceViewController::KTServiceViewController(std::shared_ptr<KTServiceEntry> entry_,
                                                 std::optional<KTServiceContext> context_,
                                                 const QMap<QString, QString> &parameters_, QWidget *parent)
    : QWidget(parent)
    , entry(std::move(entry_))
    , context(std::move(context_))
    , parameters(parameters_)
    , hostChrome(context.has_value())
{
    // title() and refreshHeader() use the entry without testing it, so a missing one is replaced
    // before setupUI() runs.
    if (!entry)
        entry = std::make_shared<KTServiceEntry>();
    resize(900, 640);
    setupUI();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &KTServiceViewController::applicationBecameActive);
    KTNotificationCenter::instance()->addObserver(KTVideoCallStateDidChangeNotification, this,
                                                  [this](const KTNotification &) { pushCallState(); });
    connect(qApp, &QGuiApplication::screenAdded, this, [this] { pushCallState(); });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] { pushCallState(); });
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { pushCallState(); });
}

KTServiceViewController::KTServiceViewController(std::shared_ptr<KTServiceEntry> entry_, QWidget *parent)
    : KTServiceViewController(std::move(entry_), std::nullopt, {}, parent)
{
}

KTServiceViewController::~KTServiceViewController()
{
    // Runs first, while the page and the widgets still exist for the hook to use.
    if (hooks().paneWillClose)
        hooks().paneWillClose(this);
    delete printer;
    printer = nullptr;
    // The page goes before the view that shows it, and before the bridge it talks through.
    if (webView)
        webView->setPage(nullptr);
    delete page;
    page = nullptr;
}

QString KTServiceViewController::title() const
{
    return entry->displayTitle();
}

namespace {
QPointer<QWebEngineProfile> sharedWidgetsProfile;
// The account whose storage the profile uses.
QString widgetsProfileAccount;
// An account change seen before the profile existed: what it finds on disk is the old account's.
bool forgetSessionsOnCreation = false;

// Cookies only: with Qt 6.4 a page load started while clearHttpCache() runs can hang, and the
// pages load again at once (no signal says when the cache is clear before Qt 6.7).
void clearSessions(QWebEngineProfile *profile)
{
    profile->cookieStore()->deleteAllCookies();
}
} // namespace

// Returns the current account's profile and makes it when needed. If the tag changes from A to B,
// the next call retires A's profile and makes B's, while panes already showing a page on A keep it
// until they reload.
QWebEngineProfile *KTServiceViewController::widgetsProfile()
{
    QPointer<QWebEngineProfile> &profile = sharedWidgetsProfile;
    const QString account = KTAccountStorage::instance()->tag();
    if (profile && widgetsProfileAccount != account) {
        // Another account: a profile of its own (clearing the cache hangs loads in Qt 6.4); the
        // old one goes with the last page on it.
        KTWebProfiles::retire(profile);
        profile = nullptr;
        forgetSessionsOnCreation = false;
    }
    if (!profile) {
        // Every pane's page lives on it, one per account, by storage name.
        profile = new QWebEngineProfile(KTAccountStorage::instance()->scopedName(QStringLiteral("KeltranoWidgets")), qApp);
        widgetsProfileAccount = account;
        profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        profile->setDownloadPath(KTPaths::downloadsDirectory());
        KTWebBridge::installWebTheme(profile);
        KTWebProfiles::closeAtQuit(profile);
        // The flag is cleared as it is read, so the cookies are deleted for this profile and not
        // again for a later one.
        if (std::exchange(forgetSessionsOnCreation, false))
            clearSessions(profile);
    }
    return profile;
}

// There are three cases: a live profile of this account loses its cookies now, a live profile of
// another account is left alone, and with no profile the wish is noted for widgetsProfile() to
// carry out.
void KTServiceViewController::forgetAccountSessions()
{
    // Starting the web engine only to clear it would cost every account change; the first pane
    // of the new account clears it instead.
    // A profile of another account is made on the next use; the cookies are cleared only when
    // the account's storage stayed the same (no account id was known).
    if (sharedWidgetsProfile && widgetsProfileAccount == KTAccountStorage::instance()->tag())
        clearSessions(sharedWidgetsProfile);
    else if (!sharedWidgetsProfile)
        forgetSessionsOnCreation = true;
}

// The pane's page on the current account's profile, with its bridge and connections.
void KTServiceViewController::createPage()
{
    // The web view must exist and an earlier bridge must be deleted by now: the page becomes the
    // view's child, and the bridge pointer is simply overwritten.
    QWebEngineProfile *profile = widgetsProfile();
    page = new KTServicePage(profile, this, webView);
    KTWebProfiles::track(page);
    // Lets scripts open windows without a click; the request then reaches handleNewWindowRequest,
    // which chooses between this page and the system's browser.
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    webView->setPage(page);

    bridge = new KTWebBridge(page, {QStringLiteral("kt")}, this);
    connect(bridge, &KTWebBridge::messageReceived, this, &KTServiceViewController::bridgeMessage);

    connect(page, &QWebEnginePage::loadingChanged, this, &KTServiceViewController::pageLoadingChanged);
    connect(page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) { handleNewWindowRequest(request.requestedUrl()); });
    // The profile can outlive a single page, so a second page of this pane on it must not add a
    // second handler: each download would be handled twice.
    connect(profile, &QWebEngineProfile::downloadRequested, this, &KTServiceViewController::handleDownloadRequest,
            Qt::UniqueConnection);
}

// After an account switch the page moves to the new account's profile: the old account's
// cookies, storage and cache stay with the old one.
void KTServiceViewController::replacePageIfProfileChanged()
{
    // Asking for widgetsProfile() already makes the new profile if the account has changed, which
    // is why the two pointers then differ.
    if (!page || page->profile() == widgetsProfile())
        return;
    KTServicePage *old = page;
    // Cut first, so that nothing the old page still reports is taken for news of the new one. The
    // new page is in the view before the old one is deleted, so the view is not left on a deleted
    // page.
    old->disconnect(this);
    delete bridge;
    bridge = nullptr;
    createPage();
    delete old;
}

void KTServiceViewController::setupUI()
{
    setWindowTitle(title());
    headerView = new QWidget(this);
    iconLabel = new QLabel(headerView);
    iconLabel->setScaledContents(false);
    titleLabel = new QLabel(title(), headerView);
    titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::Medium);
    titleLabel->setFont(titleFont);
    headerSpinner = new KTSpinnerWidget(16, headerView);

    refreshButton = new QToolButton(headerView);
    refreshButton->setAutoRaise(true);
    refreshButton->setIconSize(QSize(16, 16));
    refreshButton->setToolTip(QStringLiteral("Refresh"));
    connect(refreshButton, &QToolButton::clicked, this, [this] { reload(); });

    assistantButton = new QToolButton(headerView);
    assistantButton->setAutoRaise(true);
    assistantButton->setIconSize(QSize(16, 16));
    assistantButton->setToolTip(QStringLiteral("AI"));
    assistantButton->hide();
    connect(assistantButton, &QToolButton::clicked, this, [this] { toggleAssistant(); });

    headerDivider = new QWidget(headerView);
    headerDivider->setAutoFillBackground(true);

    webView = new QWebEngineView(this);
    createPage();
    connect(webView, &QWebEngineView::printFinished, this, &KTServiceViewController::printDidFinish);

    spinner = new KTSpinnerWidget(32, this);
    loadingLabel = new QLabel(this);
    loadingLabel->setTextFormat(Qt::PlainText);
    loadingLabel->setAlignment(Qt::AlignCenter);
    QFont small = loadingLabel->font();
    small.setPixelSize(11);
    loadingLabel->setFont(small);
    loadingLabel->hide();
    errorLabel = new QLabel(this);
    errorLabel->setTextFormat(Qt::PlainText);
    errorLabel->setAlignment(Qt::AlignCenter);
    errorLabel->setWordWrap(true);
    errorLabel->hide();
    tryAgainButton = new QPushButton(QStringLiteral("Try Again"), this);
    tryAgainButton->hide();
    connect(tryAgainButton, &QPushButton::clicked, this, [this] { reload(); });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                pageProcessEnded(int(status), exitCode);
            });

    downloadNotice = new QPushButton(this);
    downloadNotice->setFlat(true);
    downloadNotice->setCursor(Qt::PointingHandCursor);
    downloadNotice->setToolTip(QStringLiteral("Show in file manager"));
    downloadNotice->hide();
    connect(downloadNotice, &QPushButton::clicked, this, [this] {
        hideDownloadNotice();
        if (!lastDownloadPath.isEmpty())
            KTDesktop::revealInFileManager(lastDownloadPath);
    });

    applyAppearance();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { applyAppearance(); });
}

void KTServiceViewController::layoutPane()
{
    if (!webView)
        return;
    const int w = width();
    const int h = height();
    const int cx = w / 2;
    const int cy = h / 2;
    headerView->setVisible(!hostChrome);
    // For a pane of 900 by 640 the centre is (450, 320): the 32-pixel spinner stands at (434,
    // 292), the loading caption at y 330, the error text from y 290 to 350 and Try Again at y 358.
    spinner->move(cx - 16, cy - 28);
    loadingLabel->setGeometry(20, cy + 10, std::max(40, w - 40), 16);
    errorLabel->setGeometry(24, cy - 30, std::max(40, w - 48), 60);
    const QSize tryAgain = tryAgainButton->sizeHint();
    tryAgainButton->setGeometry(cx - tryAgain.width() / 2, cy + 38, tryAgain.width(), tryAgain.height());
    // With hostChrome the pane's own header is hidden and the page takes the whole area; otherwise
    // the header keeps the top 34 pixels, and the divider lies on the last row of them.
    if (hostChrome) {
        webView->setGeometry(0, 0, w, h);
    } else {
        headerView->setGeometry(0, 0, w, 34);
        headerDivider->setGeometry(0, 33, w, 1);
        refreshButton->setGeometry(w - 32, 6, 22, 22);
        assistantButton->setVisible(assistantAvailable);
        if (assistantAvailable) {
            assistantButton->setGeometry(w - 58, 6, 22, 22);
            const QColor text = palette().color(QPalette::WindowText);
            assistantButton->setIcon(KTImages::symbolIcon(
                QStringLiteral("sparkles"), assistantOpen ? KTAppearance::accentColor() : withAlpha(text, 0.6), 16));
        }
        // At width 900, from right to left: refresh at 868, assistant at 842, spinner at 816.
        // Without an assistant the spinner moves into the free place at 842.
        headerSpinner->move(assistantAvailable ? w - 84 : w - 58, 9);
        int x = 16;
        const QPixmap icon = iconLabel->pixmap();
        // isHidden() tells whether the label itself was hidden; isVisible() would also be false
        // while the pane has not been shown yet, and the title would lose its indent.
        if (!iconLabel->isHidden() && !icon.isNull()) {
            iconLabel->setGeometry(16, 9, 16, 16);
            x = 39;
        }
        titleLabel->setGeometry(x, 8, std::max(40, w - x - 74), 18);
        webView->setGeometry(0, 34, w, std::max(0, h - 34));
    }
    layoutDownloadNotice();
}

void KTServiceViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPane();
}

void KTServiceViewController::applyAppearance()
{
    const QColor text = palette().color(QPalette::WindowText);
    QPalette divider = headerDivider->palette();
    divider.setBrush(QPalette::All, QPalette::Window, withAlpha(text, 0.15));
    headerDivider->setPalette(divider);
    QPalette loading = loadingLabel->palette();
    loading.setColor(QPalette::All, QPalette::WindowText, withAlpha(text, 0.6));
    loadingLabel->setPalette(loading);
    QPalette error = errorLabel->palette();
    error.setColor(QPalette::All, QPalette::WindowText, withAlpha(text, 0.6));
    errorLabel->setPalette(error);
    refreshButton->setIcon(KTImages::symbolIcon(QStringLiteral("arrow.clockwise"), withAlpha(text, 0.6), 16));
    // HexArgb keeps the alpha of the border colour, which the default form of name() would drop.
    downloadNotice->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; border-radius: 6px; color: %3; "
                       "padding: 0 10px; font-size: 12px; text-align: center; }")
            .arg(palette().color(QPalette::Base).name(QColor::HexArgb), withAlpha(text, 0.2).name(QColor::HexArgb),
                 text.name(QColor::HexArgb)));
    refreshHeader();
    layoutPane();
}

void KTServiceViewController::refreshHeader()
{
    titleLabel->setText(title());
    titleLabel->setToolTip(KTPlainText::toolTip(entry->description));
    const QPixmap icon = KTServiceCatalog::iconForEntry(
        entry, 14, withAlpha(palette().color(QPalette::WindowText), 0.6));
    iconLabel->setPixmap(icon);
    iconLabel->setVisible(!icon.isNull());
    setWindowTitle(title());
    layoutPane();
    // Sent on each call, even when the title is the same. As refreshHeader() also runs on each
    // show and page load, observers must expect repeats.
    KTNotificationCenter::instance()->post(KTSurfaceTitleDidChange, this, {});
}

QString KTServiceViewController::surfaceTitle() const
{
    if (context && !context->title.isEmpty())
        return context->title;
    return title();
}

QSize KTServiceViewController::minimumSurfaceSize() const
{
    if (context && context->minWidth > 0)
        return QSize(int(context->minWidth), 240);
    return QSize(320, 240);
}

void KTServiceViewController::refresh()
{
    reload();
}

bool KTServiceViewController::hasAssistant() const
{
    return assistantAvailable;
}

bool KTServiceViewController::isAssistantOpen() const
{
    return assistantOpen;
}

void KTServiceViewController::toggleAssistant()
{
    // Only asks the page: assistantOpen stays as it is until setAssistantState() is called with
    // the new state.
    if (assistantAvailable)
        postMessageToPage({{QStringLiteral("type"), QStringLiteral("kt.ai.toggle")}});
}

void KTServiceViewController::setHostShowsAssistantButton(bool shown)
{
    hostShowsAssistantButton = shown;
    updateAssistantHosted();
}

void KTServiceViewController::setHostChrome(bool value)
{
    if (value == hostChrome)
        return;
    hostChrome = value;
    updateAssistantHosted();
    layoutPane();
}

void KTServiceViewController::setParameters(const QMap<QString, QString> &value)
{
    // A reload discards what the user has done in the page, so equal parameters must not cause
    // one.
    if (value == parameters)
        return;
    parameters = value;
    reload();
}

// False until the page has an address and while the expiry is unknown, so a pane that has not
// loaded yet is left to the other test in showEvent(). An expiry equal to the present moment
// counts as expired.
bool KTServiceViewController::tokenExpired() const
{
    return page && !page->url().isEmpty() && tokenExpiry.isValid()
        && tokenExpiry <= QDateTime::currentDateTimeUtc();
}

void KTServiceViewController::setLoading(bool loading)
{
    if (loading) {
        // The web view shows once its page has loaded: until then the caption stands on the pane's
        // own background, not on the engine's white, in either appearance.
        webView->hide();
        loadingLabel->setText(QStringLiteral("Loading %1\u2026").arg(title()));
        loadingLabel->show();
        loadingLabel->raise();
        spinner->start();
        layoutPane();
    } else {
        // The web view is not shown again here: the caller brings up either it or an error.
        loadingLabel->hide();
        spinner->stop();
    }
}

void KTServiceViewController::showError(const QString &text, bool hideView)
{
    errorLabel->setText(text);
    errorLabel->show();
    errorLabel->raise();
    tryAgainButton->show();
    tryAgainButton->raise();
    if (hideView)
        webView->hide();
}

void KTServiceViewController::hideError()
{
    errorLabel->hide();
    tryAgainButton->hide();
}

void KTServiceViewController::pageProcessEnded(int status, int exitCode)
{
    if (status == int(QWebEnginePage::NormalTerminationStatus))
        return;
    qInfo().noquote().nospace() << "[Widgets] " << title() << ": the page's process ended (status " << status
                                << ", exit code " << exitCode << ")";
    setLoading(false);
    headerSpinner->stop();
    pageLoaded = false;
    showError(QStringLiteral("%1 could not be shown \u2014 the process that shows its page ended.").arg(title()), true);
}

void KTServiceViewController::reload()
{
    // Comes first, so that the address, when it arrives, is loaded into the page of the current
    // account.
    replacePageIfProfileChanged();
    pageLoaded = false;
    if (assistantAvailable || assistantOpen) {
        assistantAvailable = false;
        assistantOpen = false;
        layoutPane();
        updateAssistantHosted();
        KTNotificationCenter::instance()->post(KTSurfaceAssistantDidChange, this, {});
    }
    // The next document has been told nothing yet. If this stayed true for a host that shows the
    // button, updateAssistantHosted() would see no change and the new document would not be told.
    hostedShownSent = false;
    setLoading(true);
    hideError();
    // Set before the request: if the callback ran at once, a later assignment would leave the flag
    // true, and showEvent() would not start a load for an empty page.
    urlRequestPending = true;
    KTServiceCatalog::instance()->urlForEntry(
        entry, context, parameters, this,
        [this](const QUrl &address, const QByteArray &name, const QByteArray &value, const QString &error) {
            urlRequestPending = false;
            loadResolvedURL(address, name, value, error);
        });
}

void KTServiceViewController::loadResolvedURL(const QUrl &address, const QByteArray &headerName,
                                              const QByteArray &headerValue, const QString &error)
{
    // No load starts without an address. If the page had none before, its URL stays empty and the
    // next showEvent() tries again, even if the button is not pressed.
    if (address.isEmpty()) {
        setLoading(false);
        const QString reason =
            error.isEmpty() ? QStringLiteral("its address needs a credential that is not available") : error;
        showError(QStringLiteral("%1 could not be opened \u2014 %2.").arg(title(), reason), true);
        return;
    }
    QStringList names;
    for (const auto &item : QUrlQuery(address).queryItems())
        names << item.first;
    // Query values may carry the credential: only their names are logged.
    qInfo().noquote().nospace() << "[Widgets] loading " << address.scheme() << "://" << address.host()
                                << (address.port() >= 0 ? QStringLiteral(":%1").arg(address.port()) : QString())
                                << address.path() << " ? " << names.join(QLatin1Char(','));
    qInfo().noquote().nospace() << "[Widgets] view context=" << (context ? context->id : QStringLiteral("(none)"))
                                << " hostChrome=" << (hostChrome ? "YES" : "NO");
    hideError();
    headerSpinner->start();
    QWebEngineHttpRequest request(address, QWebEngineHttpRequest::Get);
    if (!headerName.isEmpty() && !headerValue.isEmpty())
        request.setHeader(headerName, headerValue);
    // Read as the load starts, so that tokenExpired() judges the credential of this load and not
    // one obtained later for another pane.
    tokenExpiry = KTWidgetTokenManager::instance()->tokenExpiry();
    // Must be set before load(): acceptNavigation() compares this load's redirects with it, and
    // the previous address would give wrong answers. The count of refused redirects starts anew
    // with it.
    loadedURL = address;
    refusedRedirects = 0;
    page->load(request);
}

void KTServiceViewController::pageLoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
        return;
    // Tested before success, so that an answer of 400 or above is treated as an error even if a
    // page came with it. Stopped loads are left to the code below.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400
        && info.status() != QWebEngineLoadingInfo::LoadStoppedStatus) {
        setLoading(false);
        headerSpinner->stop();
        const int code = info.errorCode();
        // A first 401 sets tokenRetried, drops the token and reloads; a second finds the flag set
        // and shows the error. Without the flag a lasting refusal would reload for ever. It stays
        // set until pageDidLoad() clears it, so Try Again after the error makes a single attempt.
        if ((code == 401 || code == 403 || code == 404) && !tokenRetried) {
            tokenRetried = true;
            KTWidgetTokenManager::instance()->invalidateToken();
            qInfo().noquote().nospace() << "[Widgets] " << code << " with a token \u2014 minting a fresh one and retrying";
            reload();
            return;
        }
        QString path = info.url().path(QUrl::FullyDecoded);
        if (path.isEmpty())
            path = QStringLiteral("/");
        QString reason;
        if (code == 401 || code == 403)
            reason = QStringLiteral("the app refused the account's credential");
        else if (code == 404)
            reason = QStringLiteral("the app has no page at %1").arg(path);
        else
            reason = QStringLiteral("the app answered %1").arg(code);
        showError(QStringLiteral("%1 could not be shown \u2014 %2.").arg(title(), reason), true);
        qInfo().noquote().nospace() << "[Widgets] " << code << " from " << path;
        return;
    }
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        pageDidLoad();
        return;
    }
    setLoading(false);
    headerSpinner->stop();
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != -3 && info.errorCode() != 0) {
        // The engine's own error page under this text would only repeat it, less readably.
        showError(QStringLiteral("Could not load this service.\n%1").arg(info.errorString()), true);
        return;
    }
    // Reached by a stopped load and by a failure with code -3 or 0: no error is shown, and the
    // view, hidden by setLoading(true), comes back with what it holds.
    webView->show();
}

void KTServiceViewController::pageDidLoad()
{
    setLoading(false);
    webView->show();
    headerSpinner->stop();
    pageLoaded = true;
    tokenRetried = false;
    // A title that is really an address is not adopted: one with ://, or one with a slash that
    // also occurs in the page's URL. So host/board is refused on the page of that address, while
    // Q1/Q2 is kept if the URL does not contain it. In a context the entry keeps its name.
    const QString pageTitle = page->title();
    // Only the widget's own page names it: a site it links to does not rename the entry.
    const bool adoptable = !pageTitle.isEmpty() && !pageTitle.contains(QLatin1String("://"))
        && (!pageTitle.contains(QLatin1Char('/')) || !page->url().toString().contains(pageTitle)) && !context
        && pageIsOnLoadedOrigin();
    if (adoptable && pageTitle != entry->reportedTitle) {
        entry->reportedTitle = pageTitle;
        KTServiceCatalog::instance()->saveEntries();
    }
    refreshHeader();
    // A new document knows nothing of the call or of a running show, so both states are sent again
    // after each load, though not in a context.
    if (entry->presents && !context) {
        if (hooks().callStateMessage)
            postMessageToPage(hooks().callStateMessage());
        if (hooks().presentState)
            hooks().presentState(this);
    }
}

void KTServiceViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshHeader();
    if (!manifestRefreshStarted) {
        manifestRefreshStarted = true;
        KTServiceCatalog::instance()->refreshManifestForEntry(entry, true, this, [this](bool changed, const QString &) {
            if (changed)
                refreshHeader();
        });
    }
    // The first show starts the load, unless reload() was called already and its address is still
    // on the way: the page's URL is empty until then, and a second request would run beside the
    // first.
    if ((page->url().isEmpty() && !urlRequestPending) || tokenExpired())
        reload();
}

bool KTServiceViewController::isOnScreen() const
{
    const QWidget *w = window();
    // isVisible() stays true in a minimised window, hence the last test.
    return isVisible() && w && w->isVisible() && !w->isMinimized();
}

void KTServiceViewController::applicationBecameActive(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive)
        return;
    // A hidden pane is passed over; its showEvent() makes the same test when it comes back.
    if (isOnScreen() && tokenExpired()) {
        qInfo().noquote().nospace() << "[Widgets] " << title()
                                    << ": token expired while the app was in the background \u2014 reloading";
        reload();
    }
}

void KTServiceViewController::pageReportedSessionEnded(const QString &reason)
{
    const qint64 now = currentTimeMs();
    // Lets one reload through per 30 s, so a page that reports its end straight after loading
    // cannot reload for ever; 0 means none so far. With the last reload at 100000 ms, a report at
    // 129999 shows the error and one at 130000 reloads. A refusal does not move the time, so
    // steady reports cannot put off the next reload.
    if (lastSessionEndReloadAt <= 0 || now - lastSessionEndReloadAt > 29999) {
        lastSessionEndReloadAt = now;
        const bool expired = !tokenExpiry.isValid() || tokenExpiry <= QDateTime::currentDateTimeUtc();
        qInfo().noquote().nospace() << "[Widgets] " << title() << " reported its session ended (" << reason
                                    << "; token " << (expired ? "expired" : "still current") << ") \u2014 reloading";
        reload();
        return;
    }
    qInfo().noquote().nospace() << "[Widgets] " << title() << " reported its session ended again within " << 30
                                << "s of a reload \u2014 not reloading";
    setLoading(false);
    showError(QStringLiteral("%1's session ended and could not be renewed. Press \u21bb to try again.").arg(title()),
              true);
}

void KTServiceViewController::setAssistantState(bool available, bool open)
{
    if (available == assistantAvailable && open == assistantOpen)
        return;
    assistantAvailable = available;
    assistantOpen = open;
    layoutPane();
    updateAssistantHosted();
    KTNotificationCenter::instance()->post(KTSurfaceAssistantDidChange, this, {});
}

// Tells the page whether a button for its assistant is shown outside it, by the host or in the
// pane's header. Only changes are sent. After a reload false counts as sent, so in a pane with its
// own header the first report of an assistant sends true, and a switch to hostChrome without a
// host button then sends false.
void KTServiceViewController::updateAssistantHosted()
{
    const bool shown = hostShowsAssistantButton || (!hostChrome && assistantAvailable);
    if (shown == hostedShownSent)
        return;
    hostedShownSent = shown;
    postMessageToPage({{QStringLiteral("type"), QStringLiteral("kt.ai.hosted")}, {QStringLiteral("shown"), shown}});
}
