/*
 * Shows a hosted web assistant in a pane that switches between a web view and a status page. A
 * load fetches a token, sends it as a bearer header, and the page's loadingChanged signal then
 * decides what appears: the page, an error text, or one more attempt with a new token after a 401.
 * HelpPage passes navigation requests back to the pane, which turns dialling links into a signal
 * and loads redirects to another origin again without the header. A page has to be deleted before
 * the profile it was created on, both at teardown and when the account changes.
 */
#include "HelpViewController.h"

#include "KTAppearance.h"
#include "KTDesktop.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTServiceViewController.h"
#include "KTSettings.h"
#include "KTWebBridge.h"
#include "KTWebDebugAddress.h"
#include "KTWebFilePicker.h"
#include "KTWidgetTokenManager.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtDebug>

namespace {
const QString kFrameKey = QStringLiteral("HelpWindowFrame");
}

HelpPage::HelpPage(QWebEngineProfile *profile, HelpViewController *pane_, QObject *parent)
    : QWebEnginePage(profile, parent)
    , pane(pane_)
{
}

HelpPage::~HelpPage() = default;

QWebEnginePage *HelpPage::createWindow(WebWindowType)
{
    // No second page is made. The address of such a request reaches the user's browser through the
    // newWindowRequested handler set up in createPage.
    return nullptr;
}

QStringList HelpPage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                  const QStringList &acceptedMimeTypes)
{
    return KTWebFilePicker::chooseFilesForPage(this, int(mode), oldFiles, acceptedMimeTypes);
}

bool HelpPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (pane)
        return pane->acceptNavigation(url, int(type), isMainFrame);
    return true;
}

HelpViewController::HelpViewController(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Brisko AI"));
    resize(440, 640);
    setAutoFillBackground(true);

    // The layout holds the web view and the status page and shows one at a time. Every change of
    // state ends in a setCurrentWidget call that picks between them.
    stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);

    webView = new QWebEngineView(this);
    createPage();
    stack->addWidget(webView);

    statusPage = new QWidget(this);
    auto *box = new QVBoxLayout(statusPage);
    box->setContentsMargins(20, 20, 20, 20);
    box->addStretch(1);
    progressBar = new QProgressBar(statusPage);
    // A range from 0 to 0 makes the bar a busy indicator, since no percentage is tracked here.
    progressBar->setRange(0, 0);
    progressBar->setTextVisible(false);
    progressBar->setFixedSize(120, 6);
    progressBar->hide();
    box->addWidget(progressBar, 0, Qt::AlignHCenter);
    messageLabel = new QLabel(statusPage);
    QFont font = messageLabel->font();
    font.setPixelSize(13);
    messageLabel->setFont(font);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    // Messages can contain error strings from the engine or the token manager, so markup in them
    // is shown as written and not interpreted.
    messageLabel->setTextFormat(Qt::PlainText);
    dimMessageText();
    // The dimmed colour is the label's own: it follows a switch between light and dark.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { dimMessageText(); });
    messageLabel->hide();
    box->addWidget(messageLabel);
    tryAgainButton = new QPushButton(QStringLiteral("Try Again"), statusPage);
    tryAgainButton->hide();
    connect(tryAgainButton, &QPushButton::clicked, this, [this] {
        // A click counts as a fresh attempt, so the single automatic retry after a 401 becomes
        // available again.
        retriedAfterRefusal = false;
        loadBriskoAI();
    });
    box->addSpacing(8);
    box->addWidget(tryAgainButton, 0, Qt::AlignHCenter);
    box->addStretch(1);
    stack->addWidget(statusPage);
    stack->setCurrentWidget(statusPage);

    // The token can run out while the program is in the background. A hidden pane is passed over
    // here because showEvent makes the same check when it appears.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible())
            reloadIfTokenExpired();
    });
}

// Memory only: the assistant's cookies, storage and cache live as long as the profile, which is
// the pane's until the account changes.
void HelpViewController::createPage()
{
    // No storage name is given, which is what keeps the profile off the record.
    profile = new QWebEngineProfile(this);
    KTWebBridge::installWebTheme(profile);
    // The connections below belong to this one page, so they are made here and not in the
    // constructor: accountDidChange gets a fully wired page from the same call.
    page = new HelpPage(profile, this, webView);
    webView->setPage(page);
    connect(page, &QWebEnginePage::loadingChanged, this, &HelpViewController::pageLoadingChanged);
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (status == QWebEnginePage::NormalTerminationStatus)
                    return;
                qInfo().noquote().nospace() << "[HelpViewController] The page's process ended (status " << int(status)
                                            << ", exit code " << exitCode << ")";
                showMessage(QStringLiteral("Couldn't show Brisko AI: the process that shows its page ended."));
            });
    connect(page, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest &request) {
        const QUrl address = request.requestedUrl();
        // Only web addresses leave for the browser: a page cannot start other programs this way.
        const QString scheme = address.scheme().toLower();
        if (address.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
            KTDesktop::openUrl(address);
    });
}

HelpViewController::~HelpViewController()
{
    // The page goes before the profile it was created on.
    disconnect(page, nullptr, this, nullptr);
    // The signals are cut first so that the dying page cannot call into a pane that is being
    // destroyed. The profile is a child of the pane and goes later, with the pane's remaining
    // children.
    delete page;
    page = nullptr;
    delete webView;
    webView = nullptr;
}

void HelpViewController::dimMessageText()
{
    QPalette palette = messageLabel->palette();
    // The base colour comes from the application's palette. The label's own palette already holds
    // the colour set by the last call and would keep the old theme's text colour after a switch.
    QColor dimmed = QApplication::palette(messageLabel).color(QPalette::WindowText);
    dimmed.setAlphaF(0.6);
    palette.setColor(QPalette::All, QPalette::WindowText, dimmed);
    messageLabel->setPalette(palette);
}

QSize HelpViewController::minimumSurfaceSize() const
{
    return QSize(320, 400);
}

void HelpViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Loading waits for the first show. Later shows keep the page that is there and replace it
    // only when its token has expired.
    if (!loadStarted)
        loadBriskoAI();
    else
        reloadIfTokenExpired();
}

void HelpViewController::loadBriskoAI()
{
    // Set before any check can fail. accountDidChange reads it to decide whether the new account
    // needs a load now or can wait for the first show.
    loadStarted = true;
    if (!KTLoginManager::instance()->isLoggedIn()) {
        showMessage(QStringLiteral("Sign in to Keltrano Voice first, then reopen Brisko AI."), false);
        return;
    }
    const QString base = KTLoginManager::instance()->assistantBaseURL();
    const QUrl url(base + QStringLiteral("/"), QUrl::TolerantMode);
    // An empty base would give the address "/", which QUrl accepts as a valid relative address, so
    // base is tested on its own.
    if (base.isEmpty() || !url.isValid()) {
        showMessage(QStringLiteral("Could not build Brisko AI URL."));
        return;
    }
    showProgress();
    // The pane may be destroyed before the token arrives; the completion then finds a null pointer
    // and does nothing.
    QPointer<HelpViewController> self(this);
    KTWidgetTokenManager::instance()->tokenWithCompletion(
        this, [self, base, url](const QString &token, const QString &error) {
            if (!self)
                return;
            if (!token.isEmpty()) {
                QWebEngineHttpRequest request(url);
                request.setHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
                self->loadedTokenExpiry = KTWidgetTokenManager::instance()->tokenExpiry();
                // The origin and the redirect count are set before load(), because
                // acceptNavigation compares the first redirect of this load with them.
                self->loadedURL = url;
                self->refusedRedirects = 0;
                qInfo().noquote().nospace() << "[HelpViewController] Loading " << base
                                            << "/  (Authorization: Bearer <token>)";
                self->page->load(request);
                return;
            }
            qInfo().noquote().nospace() << "[HelpViewController] No token for Brisko AI: "
                                        << (error.isEmpty() ? QStringLiteral("none minted") : error);
            self->showMessage(QStringLiteral("Brisko AI could not be opened \u2014 %1.")
                                  .arg(error.isEmpty() ? QStringLiteral("a sign-in token is not available") : error));
        });
}

void HelpViewController::accountDidChange()
{
    // A new profile rather than a cleared one (clearing the cache hangs loads in Qt 6.4): nothing
    // of the old account's session or cache reaches the new one. The page goes before its profile.
    QWebEngineProfile *oldProfile = profile;
    HelpPage *oldPage = page;
    // Late signals from the old account's page must not change what the pane shows for the new
    // one.
    disconnect(oldPage, nullptr, this, nullptr);
    createPage();
    delete oldPage;
    delete oldProfile;
    // An invalid expiry keeps reloadIfTokenExpired quiet until a load for the new account has
    // recorded its own.
    loadedTokenExpiry = {};
    retriedAfterRefusal = false;
    if (loadStarted)
        loadBriskoAI();
}

void HelpViewController::reloadIfTokenExpired()
{
    // The expiry is invalid until a load has been sent with a token, and then there is nothing to
    // renew. A token whose expiry equals the current time counts as expired.
    if (loadedTokenExpiry.isValid() && loadedTokenExpiry <= QDateTime::currentDateTimeUtc()) {
        qInfo().noquote() << "[HelpViewController] Token the page was loaded with has expired \u2014 reloading";
        loadBriskoAI();
    }
}

// Turns the end of a load into what the user sees. HTTP failures are handled first, because their
// code is a status such as 401, while the codes further down are the engine's own.
void HelpViewController::pageLoadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        retriedAfterRefusal = false;
        progressBar->hide();
        messageLabel->hide();
        stack->setCurrentWidget(webView);
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        break;
    }
    const auto domain = info.errorDomain();
    const int code = info.errorCode();
    if (domain == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        // The first 401 sets the flag, drops the cached token and loads again; a second 401 in a
        // row finds the flag set and shows the text below. The flag goes up before the load so
        // that the retry cannot start another one. Success, Try Again, an account change or a
        // different HTTP status lowers it.
        if (code == 401 && !retriedAfterRefusal) {
            retriedAfterRefusal = true;
            qInfo().noquote() << "[HelpViewController] Token refused (401) \u2014 minting a new one and retrying once";
            KTWidgetTokenManager::instance()->invalidateToken();
            loadBriskoAI();
        } else if (code == 401) {
            showMessage(QStringLiteral("Brisko AI refused the sign-in. Close and reopen it, or re-pair this computer "
                                       "if it keeps happening."));
        } else {
            // With any other status, 500 for instance, the server did answer, so the web view is
            // shown with whatever it holds.
            retriedAfterRefusal = false;
            progressBar->hide();
            messageLabel->hide();
            stack->setCurrentWidget(webView);
        }
        return;
    }
    // A failure with this code changes nothing: what is on screen stays, with no message and no
    // retry.
    if (code == -3)
        return;
    if (domain == QWebEngineLoadingInfo::ConnectionErrorDomain || domain == QWebEngineLoadingInfo::DnsErrorDomain
        || domain == QWebEngineLoadingInfo::CertificateErrorDomain) {
        qInfo().noquote().nospace() << "[HelpViewController] Provisional navigation failed: " << info.errorString();
        showMessage(QStringLiteral("Couldn't reach Brisko AI:\n%1").arg(info.errorString()));
        return;
    }
    qInfo().noquote().nospace() << "[HelpViewController] Navigation failed: " << info.errorString();
    showMessage(QStringLiteral("Couldn't load Brisko AI:\n%1").arg(info.errorString()));
}

// Returning false drops the navigation. Dialling links and redirects out of the origin are dropped
// as well, but each is handed on in another form first.
bool HelpViewController::acceptNavigation(const QUrl &url, int navigationType, bool mainFrame)
{
    // The engine's debug addresses end its processes, some the program: never loaded, nor
    // reloaded as a redirect's target.
    if (KTWebDebugAddress::isDebugAddress(url))
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("keltrano") || scheme == QLatin1String("tel")) {
        // The lambda needs its own copy, since url is a reference that belongs to the caller.
        const QUrl link = url;
        performOnMainThreadGuarded(this, [this, link] { Q_EMIT didRequestDialURL(link); });
        return false;
    }
    // The engine repeats the request's headers, the token among them, when it follows a redirect:
    // a main-frame redirect out of the loaded origin is refused and its target loaded without them.
    if (mainFrame && navigationType == int(QWebEnginePage::NavigationTypeRedirect) && loadedURL.isValid()
        && !KTServiceViewController::isSameOrigin(url, loadedURL)) {
        // Each reissued load can be redirected again, and two sites pointing at each other would
        // go round without end. The count covers one credentialed load: the twentieth redirect is
        // still followed, the twenty-first is dropped, and loadBriskoAI starts again from 0.
        if (refusedRedirects >= 20)
            return false;
        ++refusedRedirects;
        const QUrl target = url;
        // An account change can delete this page before the lambda runs; the redirect is then
        // forgotten and not loaded into the new account's page.
        QPointer<HelpPage> guardedPage(page);
        performOnMainThreadGuarded(this, [guardedPage, target] {
            if (guardedPage)
                guardedPage->load(target);
        });
        return false;
    }
    return true;
}

void HelpViewController::saveWindowFrame()
{
    // The frame saved is that of the top-level window around the pane, and only while it is
    // visible. restoreWindowFrame reads it back under the same key.
    QWidget *top = window();
    if (top && top->isVisible())
        KTSettings::saveWindowGeometry(kFrameKey, top);
}

bool HelpViewController::restoreWindowFrame(QWidget *window)
{
    return KTSettings::restoreWindowGeometry(kFrameKey, window);
}

void HelpViewController::showProgress()
{
    messageLabel->hide();
    tryAgainButton->hide();
    progressBar->show();
    stack->setCurrentWidget(statusPage);
}

void HelpViewController::showMessage(const QString &text, bool retry)
{
    progressBar->hide();
    messageLabel->setText(text);
    messageLabel->show();
    tryAgainButton->setVisible(retry);
    stack->setCurrentWidget(statusPage);
}
