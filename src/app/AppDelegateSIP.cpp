#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "CallViewController.h"
#include "DialViewController.h"
#include "IncomingViewController.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTPhoneViewController.h"
#include "KTShellWindowController.h"
#include "SIPManager.h"

#include <QApplication>
#include <QDebug>
#include <QPalette>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>

using AppDelegatePrivate::logLine;

namespace {
constexpr int kShellAfterSetupMs = 400;
const QColor kRegistrationErrorRed(255, 59, 48);

QString extensionValue(const QVariantMap &credentials, const QString &key)
{
    return KTJson::stringValue(KTJson::mapValue(credentials, QStringLiteral("extension")), key);
}

// The extension's name, or the person's name when the extension has none.
QString extensionName(const QVariantMap &credentials)
{
    const QString name = extensionValue(credentials, QStringLiteral("extname"));
    return name.isEmpty() ? KTJson::stringValue(credentials, QStringLiteral("name")) : name;
}
} // namespace

void AppDelegate::proceedWithAppSetup()
{
    logLine(QStringLiteral("proceedWithAppSetup called"));
    sessionActive = true;
    if (reloadAfterSignIn) {
        reloadAfterSignIn = false;
        if (shellWindowController)
            performOnMainThreadGuarded(this, [this] { reloadScreensForAccountChange(); });
    }
    logLine(QStringLiteral("Setting up view controllers"));
    ensureCallViewControllers();
    ensureDialPopover();
    ensureIncomingCallWindow();
    startSIP();
    callPresentationMode = 0;
    updateTrayIcon();
    loadDirectoriesForAutocomplete();
    flushQueuedChatMessages();
    startPersistentListeners();
    if (!shellWindowController || !shellWindowController->isVisible()) {
        QTimer::singleShot(scaledDelay(kShellAfterSetupMs), this, [this] {
            if (!sessionActive)
                return;
            if (!shellWindowController || !shellWindowController->isVisible())
                openShell();
            if (!pendingShareFiles.isEmpty())
                shareFilesToChat(std::exchange(pendingShareFiles, {}));
        });
    }
    logLine(QStringLiteral("App setup complete"));
}

void AppDelegate::ensureCallViewControllers()
{
    if (!dialViewController) {
        auto *dial = new DialViewController;
        dialViewController = dial;
        connect(dial, &DialViewController::didRequestCall, this, &AppDelegate::dialViewDidRequestCall);
        connect(dial, &DialViewController::didRequestQuit, this, &AppDelegate::quitApplication);
        connect(dial, &DialViewController::didRequestStart, this, &AppDelegate::dialViewDidRequestStart);
    }
    if (!callViewController) {
        auto *call = new CallViewController;
        callViewController = call;
        connect(call, &CallViewController::didRequestHold, this, &AppDelegate::callViewDidRequestHold);
        connect(call, &CallViewController::didRequestMute, this, &AppDelegate::toggleMuteActiveCall);
        connect(call, &CallViewController::didRequestHangup, this, &AppDelegate::hangUpActiveCall);
        connect(call, &CallViewController::didRequestKeypad, this, &AppDelegate::callViewDidRequestKeypad);
        connect(call, &CallViewController::didRequestTransfer, this, &AppDelegate::callViewDidRequestTransfer);
        connect(call, &CallViewController::didRequestConference, this, &AppDelegate::callViewDidRequestConference);
        connect(call, &CallViewController::didRequestAudio, this, &AppDelegate::callViewDidRequestAudio);
        connect(call, &CallViewController::didRequestContact, this, &AppDelegate::callViewDidRequestContact);
    }
    if (!incomingViewController) {
        auto *incoming = new IncomingViewController;
        incomingViewController = incoming;
        connect(incoming, &IncomingViewController::didAnswer, this, &AppDelegate::incomingViewDidAnswer);
        connect(incoming, &IncomingViewController::didReject, this, &AppDelegate::incomingViewDidReject);
        connect(incoming, &IncomingViewController::notificationClicked, this,
                &AppDelegate::showIncomingCallWindowIfRinging);
    }
    if (!sipCredentials.isEmpty())
        updateExtensionDisplay(sipCredentials);
}

void AppDelegate::startSIP()
{
    // Credentials or a restart timer that come while the terminate path runs: it has stopped SIP
    // (or is stopping it) and it stays stopped. While a quit only asks its windows, SIP runs on.
    if (terminating) {
        logLine(QStringLiteral("Quitting \u2014 not starting SIP"));
        return;
    }
    KTLoginManager *login = KTLoginManager::instance();
    if (!login->isPhoneEnabled()) {
        const QString reason = login->phoneDisabledReason();
        logLine(QStringLiteral("Phone disabled (%1) \u2014 not starting SIP")
                    .arg(reason.isEmpty() ? QStringLiteral("no extension") : reason));
        SIPManager::instance()->stop();
        return;
    }
    if (sipCredentials.isEmpty()) {
        logLine(QStringLiteral("Warning: No SIP credentials available, using default start"));
        SIPManager::instance()->startWithCachedCredentials();
        return;
    }
    logLine(QStringLiteral("Starting SIP manager with fetched credentials"));
    printConnectionSummary();
    SIPManager::instance()->addAccount(sipCredentials);
}

// Goes to standard output, not the log. The passcode is only ever "[PRESENT]" or "nil".
void AppDelegate::printConnectionSummary() const
{
    const QVariantMap sip = KTJson::mapValue(sipCredentials, QStringLiteral("sip"));
    const auto sipValue = [&sip](const char *key) { return KTJson::stringValue(sip, QString::fromLatin1(key)); };
    const auto present = [](const QString &value) {
        return value.isEmpty() ? QStringLiteral("nil") : QStringLiteral("[PRESENT]");
    };
    const QString rule = QStringLiteral("========================================");
    const QStringList lines{
        QString(),
        rule,
        QStringLiteral("=== SIP CONNECTION INFO ==="),
        rule,
        QStringLiteral("Server (dns):    ") + sipValue("dns"),
        QStringLiteral("Port:            ") + sipValue("port"),
        QStringLiteral("Username:        ") + sipValue("username"),
        QStringLiteral("Passcode:        ") + present(sipValue("passcode")),
        QStringLiteral("Transport:       ") + sipValue("transport"),
        QStringLiteral("Account:         ") + sipValue("account"),
        QStringLiteral("Account UUID:    ") + sipValue("account_uuid").left(15),
        QStringLiteral("Extension:       ") + extensionValue(sipCredentials, QStringLiteral("ext")),
        QStringLiteral("Ext Name:        ") + extensionValue(sipCredentials, QStringLiteral("extname")),
        QStringLiteral("Certificate:     ")
            + present(KTJson::stringValue(sipCredentials, QStringLiteral("certificate"))),
        rule,
        QString(),
    };
    for (const QString &line : lines)
        std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

void AppDelegate::sipManagerDidRegister()
{
    updatePhoneStatusBand(false);
    if (!sessionActive)
        return;
    if (dialViewController)
        dialViewController->setStatusText(QStringLiteral("Registered"), AppDelegatePrivate::statusGreen());
    updateTrayIcon();
    KTLoginManager::instance()->startVersionPolling();
    KTLoginManager::instance()->startVoicemailPolling();
    logLine(QStringLiteral("Started version + voicemail polling after SIP registration"));
    if (!shellShownAfterRegistration) {
        shellShownAfterRegistration = true;
        showShellWithSideCar();
    }
}

void AppDelegate::sipManagerDidUnregister()
{
    updatePhoneStatusBand(false);
    if (!sessionActive)
        return;
    if (dialViewController)
        dialViewController->setStatusText(QStringLiteral("Unregistered"),
                                          QApplication::palette().color(QPalette::PlaceholderText));
    updateTrayIcon();
}

void AppDelegate::sipManagerRegistrationFailed(const QString &error)
{
    updatePhoneStatusBand(true);
    if (!sessionActive)
        return;
    if (dialViewController)
        dialViewController->setStatusText(error, kRegistrationErrorRed);
    updateTrayIcon();
}

void AppDelegate::updatePhoneStatusBand(bool failed)
{
    auto *phone = qobject_cast<KTPhoneViewController *>(phoneViewController.data());
    if (!phone)
        return;
    if (!KTLoginManager::instance()->isPhoneEnabled()) {
        phone->setRegistrationStatus(0, QString());
        return;
    }
    const int registration = SIPManager::instance()->registrationState();
    const int state = (failed || registration == 3) ? 3 : registration == 2 ? 2 : 1;
    phone->setRegistrationStatus(state, extensionValue(sipCredentials, QStringLiteral("ext")));
    phone->setServiceUnavailable(!KTLoginManager::instance()->isServiceReachable());
}

// A phone registered from the saved credentials looks as usual: the band and the header say that
// the service itself is not answering, until it answers again.
void AppDelegate::showServiceReachability()
{
    const bool reachable = KTLoginManager::instance()->isServiceReachable();
    updatePhoneStatusBand(false);
    if (auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data())) {
        shell->setServiceNotice(reachable ? QString() : QStringLiteral("Service unavailable"),
                                reachable ? QString()
                                          : QStringLiteral("The Keltrano service is not answering. Calls use the "
                                                           "settings saved on this computer; contacts, chat and "
                                                           "voicemail may not load until it answers again."));
    }
}

void AppDelegate::updateExtensionDisplay(const QVariantMap &credentials)
{
    if (credentials.isEmpty())
        return;
    const QString ext = extensionValue(credentials, QStringLiteral("ext"));
    const QString name = extensionName(credentials);
    logLine(QStringLiteral("Updating dial view with extension: %1, name: %2").arg(ext, name));
    if (dialViewController)
        dialViewController->setNameAndExtension(name, ext);
    showExtensionInShell(credentials, name, ext);
    updatePhoneStatusBand(false);
}

void AppDelegate::updateCallViewExtensionName()
{
    if (!callViewController || sipCredentials.isEmpty())
        return;
    callViewController->setExtensionName(extensionValue(sipCredentials, QStringLiteral("ext")),
                                         extensionName(sipCredentials));
}

QString AppDelegate::accountDisplayName(const QVariantMap &credentials)
{
    const QVariantMap account = KTJson::mapValue(credentials, QStringLiteral("account"));
    const QString company = KTJson::stringValue(account, QStringLiteral("company"));
    return company.isEmpty() ? KTJson::stringValue(account, QStringLiteral("name")) : company;
}

QString AppDelegate::initialsFromName(const QString &name)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QString initials;
    for (const QString &part : name.trimmed().split(whitespace, Qt::SkipEmptyParts)) {
        initials += part.at(0).toUpper();
        if (initials.size() >= 2)
            break;
    }
    return initials;
}
