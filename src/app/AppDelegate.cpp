#include "AppDelegate.h"

#include "CodePairingViewController.h"
#include "KTDesktop.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTServiceConfig.h"
#include "KTSettings.h"
#include "KTWidgetTokenManager.h"
#include "SIPManager.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
}

AppDelegate::~AppDelegate()
{
    delete m_pairingWindow;
}

void AppDelegate::handleArguments(const QStringList &arguments)
{
    const KTLaunchArguments parsed = KTSingleInstance::parseArguments(arguments);
    if (!m_didFinishLaunching) {
        m_pendingArguments.append(parsed);
        return;
    }
    handleLaunchArguments(parsed);
}

void AppDelegate::handleLaunchArguments(const KTLaunchArguments &arguments)
{
    const bool asksForNothing = arguments.urls.isEmpty() && arguments.files.isEmpty() && !arguments.dial;
    for (const QString &text : arguments.urls) {
        const QUrl url(text);
        if (!url.isValid())
            continue;
        const QString scheme = url.scheme().toLower();
        // Dialling and meeting links belong to the call handling, which this build does not have
        // yet; every other link may be a sign-in callback.
        if (scheme == QLatin1String("keltrano") || scheme == QLatin1String("tel") || scheme == QLatin1String("callto"))
            continue;
        KTLoginManager::instance()->handleCallbackURL(url);
    }
    if (asksForNothing)
        bringForward();
}

void AppDelegate::bringForward()
{
    // The shell window is not built yet; until it is, only the unpaired state has a window.
    if (!KTLoginManager::instance()->isLoggedIn())
        showPairingPopover();
}

void AppDelegate::onNotificationActivated(const QString &key, const QString &action)
{
    Q_UNUSED(key)
    // A click on the body ("default"); the buttons belong to the call notifications.
    if (action == QLatin1String("default"))
        bringForward();
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_didFinishLaunching)
        return;
    m_didFinishLaunching = true;
    qInfo().noquote().nospace() << "[AppDelegate] Application did finish launching (version "
                                << QCoreApplication::applicationVersion() << ")";

    m_trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/images/AppIcon.png")), this);
    m_trayIcon->setToolTip(QStringLiteral("Keltrano Voice"));
    KTDesktop::instance()->setTrayIcon(m_trayIcon);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_trayIcon->show();
    connect(KTDesktop::instance(), &KTDesktop::notificationActivated, this, &AppDelegate::onNotificationActivated);

    connectLoginManager();
    connect(SIPManager::instance(), &SIPManager::didRegister, this, &AppDelegate::sipManagerDidRegister);

    KTLoginManager *login = KTLoginManager::instance();
    if (login->isLoggedIn()) {
        qInfo().noquote().nospace() << "[AppDelegate] User already logged in, fetching SIP credentials";
        login->fetchSIPCredentials();
        login->startVersionPolling();
        qInfo().noquote().nospace() << "[AppDelegate] Started version polling at launch";
        login->startVoicemailPolling();
    } else {
        showPairingPopover();
    }

    // Command lines that came before the launch sequence (the program's own among them); the
    // program's own empty one must not bring a second window forward.
    const QList<KTLaunchArguments> pending = std::exchange(m_pendingArguments, {});
    for (const KTLaunchArguments &arguments : pending) {
        if (!arguments.urls.isEmpty() || !arguments.files.isEmpty() || arguments.dial)
            handleLaunchArguments(arguments);
    }
}

void AppDelegate::connectLoginManager()
{
    KTLoginManager *login = KTLoginManager::instance();
    connect(login, &KTLoginManager::didReceiveToken, this,
            [] { KTLoginManager::instance()->fetchSIPCredentialsAfterPairing(); });
    connect(login, &KTLoginManager::buildUpgradeAvailable, this, &AppDelegate::onBuildUpgradeAvailable);
    connect(login, &KTLoginManager::credentialsRefreshed, this, &AppDelegate::onCredentialsRefreshed);
    connect(login, &KTLoginManager::userHasNoAccount, this, &AppDelegate::unpair);
    connect(login, &KTLoginManager::didReceiveSIPCredentials, this, [this](const QVariantMap &) {
        // Paired: the pairing window has done its work.
        if (m_pairingWindow)
            m_pairingWindow->close();
        noteAccount();
        KTWidgetTokenManager::instance()->prefetchToken();
    });
    // The widget token belongs to the account: it must not outlive a logout.
    connect(login, &KTLoginManager::didLogout, this, [this] {
        m_accountId.clear();
        KTWidgetTokenManager::instance()->reset();
    });
}

bool AppDelegate::noteAccount()
{
    const QVariant id = KTLoginManager::instance()->currentAccount().value(QStringLiteral("id"));
    const bool changed = m_accountId.isValid() && id.isValid() && id.toString() != m_accountId.toString();
    if (id.isValid())
        m_accountId = id;
    return changed;
}

void AppDelegate::showPairingPopover()
{
    if (m_pairingWindow) {
        m_pairingWindow->show();
        m_pairingWindow->raise();
        m_pairingWindow->activateWindow();
        return;
    }
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(QStringLiteral("Pair Account"));
    window->setFixedSize(400, 380);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new CodePairingViewController(window);
    layout->addWidget(panel);
    connect(panel, &CodePairingViewController::didStartGetCode, this, [] {
        qInfo().noquote().nospace() << "[AppDelegate] Opening browser to get code";
        KTDesktop::openUrl(QUrl(KTLoginManager::instance()->siteBaseURL()
                                + QStringLiteral("/manage/controlpanel/login/auto/home/account*desktop_login_code")));
    });
    connect(panel, &CodePairingViewController::didPairWithCode, this, [](const QString &code) {
        qInfo().noquote().nospace() << "[AppDelegate] Pairing with code (" << code.length() << " chars)";
        KTLoginManager::instance()->exchangeCodeForToken(code);
    });
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    m_pairingWindow = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void AppDelegate::sipManagerDidRegister()
{
    KTLoginManager::instance()->startVersionPolling();
    KTLoginManager::instance()->startVoicemailPolling();
}

void AppDelegate::onBuildUpgradeAvailable(int serverBuild)
{
    Q_UNUSED(serverBuild)
    KTSettings::setValue(QStringLiteral("lastBuildPromptDate"), QDateTime::currentDateTimeUtc());
    QMessageBox box(QMessageBox::Question, QStringLiteral("Update Available"),
                    QStringLiteral("A new version of Keltrano Voice is available. Would you like to upgrade?"));
    QPushButton *upgrade = box.addButton(QStringLiteral("Upgrade"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == upgrade) {
        const QString page = KTServiceConfig::downloadPageURL();
        if (!page.isEmpty())
            KTDesktop::openUrl(QUrl(page));
    }
}

void AppDelegate::onCredentialsRefreshed()
{
    qInfo().noquote().nospace() << "[AppDelegate] Configuration refreshed \u2014 re-applying";
    // The widget token belongs to the account: a switch to another account needs a new one.
    if (noteAccount()) {
        KTWidgetTokenManager::instance()->reset();
        KTWidgetTokenManager::instance()->prefetchToken();
    }
    performOnMainThreadGuarded(this, [] {
        const QVariantMap credentials = KTLoginManager::instance()->cachedSIPCredentials();
        if (credentials.isEmpty()) {
            qInfo().noquote().nospace() << "[AppDelegate] ERROR: No cached credentials available after refresh";
            return;
        }
        qInfo().noquote().nospace() << "[AppDelegate] Stopping current SIP registration";
        SIPManager::instance()->stop();
        SIPManager::instance()->addAccount(credentials);
    });
}

void AppDelegate::unpair()
{
    qInfo().noquote().nospace() << "[AppDelegate] Unpairing - removing token";
    KTLoginManager *login = KTLoginManager::instance();
    login->stopVersionPolling();
    login->sendUnpairToServer();
    SIPManager::instance()->stop();
    qInfo().noquote().nospace() << "[AppDelegate] SIP manager stopped";
    QTimer::singleShot(3000, this, [this] {
        if (m_pairingWindow)
            m_pairingWindow->close();
        KTLoginManager::instance()->logout();
        qInfo().noquote().nospace() << "[AppDelegate] Unpairing complete";
    });
}
