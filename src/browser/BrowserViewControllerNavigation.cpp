/*
 * Decides whether a page may go to an address, and carries logins typed into pages to the question
 * whether to save them. Addresses the engine does not keep are handed on, telephone links as a
 * signal and other schemes to the desktop. A login reaches offerToSaveCredentials in two ways: at
 * once from a formSubmitted message, or through the pending fields, which
 * capturePendingCredentials fills and tabLoadStarted empties. These fields belong to the
 * controller, not to a tab, and hold one login at a time.
 */
#include "BrowserViewController.h"

#include "BrowserLog.h"
#include "BrowserPage.h"
#include "BrowserPasswordManager.h"
#include "KTDesktop.h"
#include "KTJson.h"
#include "KTPaths.h"

#include <QFile>
#include <QSet>
#include <QTimer>

// The navigation policy (telephone links, schemes for the desktop, the capture of a typed login
// before a page is left) and the messages of the page scripts.

namespace {
// Schemes that stay in the engine. One that is not listed, such as mailto, is passed to the
// desktop by acceptNavigation. The comparison needs lower case, which the caller provides.
const QSet<QString> &internalSchemes()
{
    static const QSet<QString> schemes{QStringLiteral("https"),  QStringLiteral("http"),
                                       QStringLiteral("about"),  QStringLiteral("data"),
                                       QStringLiteral("blob"),   QStringLiteral("chrome"),
                                       QStringLiteral("chrome-extension"), QStringLiteral("devtools"),
                                       QStringLiteral("view-source")};
    return schemes;
}

QString hostOf(const QUrl &url)
{
    return url.host(QUrl::FullyDecoded);
}
} // namespace

// Returns true to let the navigation go on and false to stop it. The tests go from debug addresses
// to telephone links to other outside schemes; the login is looked for only once the address has
// been accepted.
bool BrowserViewController::acceptNavigation(BrowserPage *page, const QUrl &url, int type, bool isMainFrame)
{
    // A link, a redirect or a new window to one of the engine's debug addresses; a frame's is
    // refused without a word over the page.
    if (refuseDebugAddress(url, isMainFrame ? tabForPage(page) : nullptr))
        return false;
    const QString scheme = url.scheme().toLower();
    // This has to come before the test for outside schemes: tel is not in the internal set and
    // would go to the desktop instead of being emitted as a number.
    if (scheme == QLatin1String("tel")) {
        handleTelephoneLink(url);
        return false;
    }
    // An address without a scheme is not treated as an outside one and stays with the engine.
    if (!scheme.isEmpty() && !internalSchemes().contains(scheme)) {
        browserLogLine(QStringLiteral("Opening external URL scheme: ") + url.toString());
        KTDesktop::openUrl(url);
        return false;
    }
    // For these types the page is asked for a typed login. The answer comes through a callback,
    // and the navigation is not held back until then.
    if (type == 0 || type == 2 || type == 5)
        capturePendingCredentials(page);
    return true;
}

// Reduces the link to its digits. "tel:+1-555-010-0199" gives "15550100199", eleven digits with a
// leading 1, which becomes "5550100199" and is emitted.
void BrowserViewController::handleTelephoneLink(const QUrl &url)
{
    const QString encoded = url.toString(QUrl::FullyEncoded);
    // The offset skips the scheme and its colon, four characters for "tel:". Decoding comes before
    // the digits are picked, otherwise the 2 of an encoded plus sign, "%2B", would count as part
    // of the number.
    const QString raw = QUrl::fromPercentEncoding(encoded.mid(url.scheme().size() + 1).toUtf8());
    QString cleaned;
    for (const QChar c : raw) {
        // A range test, not QChar::isDigit, which also accepts the digits of other scripts.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            cleaned.append(c);
    }
    if (cleaned.size() == 11 && cleaned.startsWith(QLatin1Char('1')))
        cleaned.remove(0, 1);
    browserLogLine(QStringLiteral("tel: link clicked, raw: ") + raw + QStringLiteral(", cleaned: ") + cleaned);
    // The length is tested after the leading 1 has been removed, so a number of eleven digits that
    // gets this far begins with another digit.
    if (cleaned.size() < 7 || cleaned.size() > 11) {
        browserLogLine(QStringLiteral("Ignoring tel: link with invalid length (%1 digits)").arg(cleaned.size()));
        return;
    }
    // Emitted from the event loop, so that acceptNavigation has returned its refusal before a
    // receiver starts to act on the number.
    QTimer::singleShot(0, this, [this, cleaned] { Q_EMIT didRequestCallToNumber(cleaned); });
}

// The login typed on the page being left, read before the page goes; the save offer itself comes
// with the password issue, the capture only records what is pending.
void BrowserViewController::capturePendingCredentials(BrowserPage *page)
{
    // The script's answer comes later, and by then the window or the page may have been destroyed.
    QPointer<BrowserViewController> self(this);
    QPointer<BrowserPage> guard(page);
    page->runJavaScript(
        QStringLiteral("window._ktPendingCreds ? JSON.stringify(window._ktPendingCreds) : null"), scriptWorld(),
        [self, guard](const QVariant &result) {
            // A page with nothing pending answers null, which is not a string and ends here.
            if (!self || !guard || result.typeId() != QMetaType::QString)
                return;
            const QVariantMap object = KTJson::parseObject(result.toString().toUtf8());
            const QString password = KTJson::stringValue(object, QStringLiteral("password"));
            // Without a password nothing is recorded, and what an earlier capture left stays in
            // place. A missing user name is accepted.
            if (password.isEmpty())
                return;
            BrowserTab *tab = self->tabForPage(guard.data());
            if (!tab)
                return;
            const QString host = hostOf(tab->url);
            if (host.isEmpty())
                return;
            // The three values are set together and replace an earlier capture that has not been
            // offered yet.
            self->pendingCredentialsPage = tab->url;
            self->pendingUsername = KTJson::stringValue(object, QStringLiteral("username"));
            self->pendingPassword = password;
            browserLogLine(QStringLiteral("Captured pending credentials for ") + host + QStringLiteral(" before navigation"));
        });
}

void BrowserViewController::tabLoadStarted(BrowserTab *tab)
{
    tab->loading = true;
    if (tab == currentTab())
        updateReloadButton();
    // The pending login is not matched with the tab that starts loading: its site is taken from
    // pendingCredentialsPage.
    if (pendingPassword.isEmpty() || pendingCredentialsPage.isEmpty())
        return;
    // Copies are taken and the fields emptied before the offer, so that another load starting
    // meanwhile finds nothing pending and does not ask about the same login again.
    const QUrl where = pendingCredentialsPage;
    const QString host = hostOf(where);
    const QString username = pendingUsername;
    const QString password = pendingPassword;
    pendingCredentialsPage.clear();
    pendingUsername.clear();
    pendingPassword.clear();
    browserLogLine(QStringLiteral("Navigation started — triggering save for pending credentials on ") + host);
    offerToSaveCredentials(where, username, password);
}

void BrowserViewController::handlePageMessage(const QString &handler, const QVariant &body, BrowserPage *from)
{
    if (handler == QLatin1String("phoneDebug")) {
        // The path is worked out at the first message and kept. Each message is appended as a
        // line; if the file cannot be opened the message is dropped.
        static const QString path = KTPaths::dataFilePath(QStringLiteral("phone_debug.log"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return;
        file.write(body.toString().toUtf8());
        file.write("\n");
        return;
    }
    // Messages for other handlers, or with a body that is not a map, are ignored without a log
    // line.
    if (handler != QLatin1String("passwordManager") || !KTJson::isMap(body))
        return;
    const QString type = KTJson::stringValue(body.toMap(), QStringLiteral("type"));
    browserLogLine(QStringLiteral("Password message: ") + type);
    // The site is the posting page's, never the current tab's: a background tab's form or a page
    // that was left must not be offered, or handed, another site's logins.
    BrowserTab *tab = tabForPage(from);
    if (type == QLatin1String("loginFormDetected")) {
        if (!tab || tab->url.isEmpty()) {
            browserLogLine(QStringLiteral("loginFormDetected: no active tab or URL"));
            return;
        }
        const QString domain = hostOf(tab->url);
        browserLogLine(QStringLiteral("Login form detected on domain: ") + domain);
        if (tab != currentTab()) {
            browserLogLine(QStringLiteral("Login form in a background tab; nothing offered"));
            return;
        }
        // Only logins saved on this page's origin: never one saved on https on an http page, nor
        // one of another port.
        BrowserPasswordManager *store = BrowserPasswordManager::instance();
        const QList<BrowserPasswordCredential> saved = store->credentialsForOrigin(tab->url);
        browserLogLine(QStringLiteral("Found %1 saved credentials for ").arg(saved.size()) + domain);
        if (saved.isEmpty()) {
            browserLogLine(QStringLiteral("No saved credentials for ") + domain);
            // No match may only mean that the logins cannot be read yet. The page is remembered, a
            // later form replacing an earlier one, and offerLoginsAwaitingKey repeats this message
            // for it. The unique connection keeps a second form from making that slot run twice
            // per signal.
            if (store->isWaitingForKey()) {
                loginFormAwaitingKey = tab->page;
                connect(store, &BrowserPasswordManager::storedLoginsChanged, this,
                        &BrowserViewController::offerLoginsAwaitingKey, Qt::UniqueConnection);
            }
            return;
        }
        browserLogLine(QStringLiteral("Showing autofill bar for ") + domain);
        showAutofillBar(domain, saved, tab->page);
    } else if (type == QLatin1String("formSubmitted")) {
        const QString username = KTJson::stringValue(body.toMap(), QStringLiteral("username"));
        const QString password = KTJson::stringValue(body.toMap(), QStringLiteral("password"));
        if (password.isEmpty() || !tab || tab->url.isEmpty())
            return;
        const QString domain = hostOf(tab->url);
        browserLogLine(QStringLiteral("Form submitted on ") + domain + QStringLiteral(" (user: ") + username
                       + QStringLiteral(")"));
        // A submitted form is usually followed by a load. With the pending login cleared here,
        // tabLoadStarted does not ask a second time about what is offered now.
        pendingCredentialsPage.clear();
        pendingUsername.clear();
        pendingPassword.clear();
        offerToSaveCredentials(tab->url, username, password);
    }
}
