/*
 * Turns links and command-line arguments into actions: dialing a number, joining a meeting,
 * sharing files to chat or finishing a login callback. Links enter through openURLs, which keeps
 * them in pendingURLs until launch has finished, and processURLs then sorts them by scheme.
 * Keltrano, tel and callto links go one at a time through the waitingLinks queue, where a modal
 * box asks the user before a call or a join starts; other schemes go to the login manager. A modal
 * box runs an event loop, so new links can arrive while one is open, and the queue state is built
 * around that.
 */
#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "CallIntelligenceViewController.h"
#include "ChatViewController.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTPhoneKit.h"
#include "KTPlainText.h"
#include "KTRedact.h"
#include "SIPManager.h"
#include "KTVideoSignalingManager.h"

#include <QDebug>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

using AppDelegatePrivate::logLine;

namespace {
constexpr int kFirstCommandLineDialDelayMs = 2500;

// Keeps ASCII digits, '#', '*' and '+' in their order and drops the rest: "+1 (555) 010-2000"
// becomes "+15550102000". Text with none of these gives an empty string, which handleDialURL
// reports as an invalid number.
QString dialableCharacters(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('#') || c == QLatin1Char('*')
            || c == QLatin1Char('+'))
            result += c;
    }
    return result;
}

// The link as text without its scheme and without a leading "//", fully decoded.
QString linkBody(const QUrl &url)
{
    // Works on the whole link rather than on path(), because QUrl reads '#' as the start of a
    // fragment: "tel:*72#" still gives "*72#". The + 1 skips the colon after the scheme.
    const QString encoded = url.toString(QUrl::FullyEncoded).mid(url.scheme().size() + 1);
    QString text = QUrl::fromPercentEncoding(encoded.toUtf8());
    if (text.startsWith(QLatin1String("//")))
        text = text.mid(2);
    return text;
}

QString pathAfterFirstCharacter(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    return path.size() > 1 ? path.mid(1) : QString();
}
} // namespace

// The place of the number depends on the form of the link. For tel and callto it is everything
// after the scheme; for keltrano it is the path after the host "dial" or "call", the body when
// there is no host ("keltrano:5550100"), or else the host itself. An unknown scheme gives an empty
// string.
QString AppDelegate::numberFromDialURL(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("tel") || scheme == QLatin1String("callto"))
        return dialableCharacters(linkBody(url));
    if (scheme != QLatin1String("keltrano"))
        return {};
    const QString host = url.host(QUrl::FullyDecoded);
    if (host == QLatin1String("dial") || host == QLatin1String("call"))
        return dialableCharacters(pathAfterFirstCharacter(url));
    if (host.isEmpty())
        return dialableCharacters(linkBody(url));
    return dialableCharacters(host);
}

// Only the first "ring" parameter counts, whatever the case of its name. "?ring=@Ann,%20bob,,"
// gives "ann" and "bob": the value is decoded, split at commas, trimmed and lowercased, and one
// leading '@' is removed. Duplicates are kept.
QStringList AppDelegate::ringHandlesFromURL(const QUrl &url)
{
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (item.first.compare(QLatin1String("ring"), Qt::CaseInsensitive) != 0)
            continue;
        QStringList handles;
        for (const QString &part : item.second.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            QString handle = part.trimmed().toLower();
            if (handle.startsWith(QLatin1Char('@')))
                handle.remove(0, 1);
            // A part that was only spaces or a lone '@' is empty by now and would otherwise be
            // passed on as a handle.
            if (!handle.isEmpty())
                handles << handle;
        }
        return handles;
    }
    return {};
}

// Can run before or after launch has finished. Before that, links and files are stored and the
// dial popover is delayed; afterwards they are acted on at once. Links, files and the dial flag
// are independent, so one call can trigger all three.
void AppDelegate::handleArguments(const QStringList &arguments)
{
    const KTLaunchArguments parsed = KTSingleInstance::parseArguments(arguments);
    QList<QUrl> urls;
    for (const QString &text : parsed.urls)
        urls << QUrl(text);
    if (!urls.isEmpty())
        openURLs(urls);
    if (!parsed.files.isEmpty()) {
        // Files also wait when launch is over and the user is logged in but the shell window does
        // not exist yet. Without a login they go straight to shareFilesToChat, which asks for
        // pairing and does not keep them.
        if (!hasFinishedLaunching || (!shellWindowController && KTLoginManager::instance()->isLoggedIn()))
            pendingShareFiles << parsed.files;
        else
            shareFilesToChat(parsed.files);
    }
    if (parsed.dial) {
        if (hasFinishedLaunching)
            showDialPopover();
        else
            QTimer::singleShot(scaledDelay(kFirstCommandLineDialDelayMs), Qt::CoarseTimer, this,
                               &AppDelegate::showDialPopover);
    }
    // Arguments that ask for nothing bring a window to the user, but only once launch is over;
    // during launch this branch stays out of the way.
    if (urls.isEmpty() && parsed.files.isEmpty() && !parsed.dial && hasFinishedLaunching) {
        if (KTLoginManager::instance()->isLoggedIn())
            openShell();
        else
            showPairingPopover();
    }
}

void AppDelegate::openURLs(const QList<QUrl> &urls)
{
    logLine(QStringLiteral("Received URL callback with %1 URLs (hasFinishedLaunching: %2)")
                .arg(urls.size())
                .arg(hasFinishedLaunching ? QStringLiteral("true") : QStringLiteral("false")));
    // The lambda holds its own copy of the list, so it does not depend on the caller's reference
    // staying alive.
    if (hasFinishedLaunching)
        performOnMainThreadGuarded(this, [this, urls] { processURLs(urls); });
    else
        pendingURLs << urls;
}

void AppDelegate::processURLs(const QList<QUrl> &urls)
{
    logLine(QStringLiteral("Processing %1 URLs").arg(urls.size()));
    for (const QUrl &url : urls) {
        if (!url.isValid() || url.isEmpty()) {
            logLine(QStringLiteral("Skipping invalid URL"));
            continue;
        }
        const QString scheme = url.scheme().toLower();
        logLine(QStringLiteral("Processing URL with scheme: ") + scheme);
        if (scheme == QLatin1String("keltrano") || scheme == QLatin1String("tel") || scheme == QLatin1String("callto")) {
            confirmLink(url);
            continue;
        }
        const bool handled = KTLoginManager::instance()->handleCallbackURL(url);
        logLine(QStringLiteral("URL ") + (handled ? QStringLiteral("handled") : QStringLiteral("was NOT handled"))
                + QStringLiteral(" by loginManager"));
        // A handled callback ends the whole batch: links after it in the list are not looked at,
        // while dial and meet links before it have already been passed to confirmLink.
        if (handled)
            return;
    }
}

// Queues a link unless it is the one being confirmed, waits already, or the queue is full. The
// link being confirmed has left the queue, so it does not count towards kMaxWaitingLinks. Once a
// link is done, the same link is accepted again.
void AppDelegate::confirmLink(const QUrl &url)
{
    if (url == linkBeingConfirmed || waitingLinks.contains(url)) {
        noteDroppedLink(QStringLiteral("the same link is being confirmed or waits already"));
        return;
    }
    if (waitingLinks.size() >= kMaxWaitingLinks) {
        noteDroppedLink(QStringLiteral("%1 links wait already").arg(kMaxWaitingLinks));
        return;
    }
    waitingLinks.append(url);
    runLinkConfirmations();
}

void AppDelegate::runLinkConfirmations()
{
    // A confirmation is open further down the stack: its loop takes this link next, so modal boxes
    // never nest (thousands of hand-overs nested them until the stack overflowed).
    if (!linkBeingConfirmed.isEmpty())
        return;
    // The boxes opened by actOnLink run an event loop in which this object may be destroyed, so
    // every member access after it has to check self first.
    QPointer<AppDelegate> self(this);
    while (self && !waitingLinks.isEmpty()) {
        // This member doubles as the busy flag tested above, so it must not be an empty URL while
        // a box is open; processURLs filters those out. Clearing it after each link lets the next
        // confirmLink start a new loop.
        linkBeingConfirmed = waitingLinks.takeFirst();
        actOnLink(linkBeingConfirmed);
        if (self)
            linkBeingConfirmed.clear();
    }
    // The first drop was already logged with its reason, so a count is added only from two on:
    // five drops give one reason line and then "5 links were dropped". The reset below makes the
    // next burst log its reason again.
    if (self && droppedLinks > 1)
        logLine(QStringLiteral("%1 links were dropped while others were being confirmed").arg(droppedLinks));
    if (self)
        droppedLinks = 0;
}

void AppDelegate::noteDroppedLink(const QString &why)
{
    // One line per burst; runLinkConfirmations gives the count once the burst is over.
    if (droppedLinks++ == 0)
        logLine(QStringLiteral("Link dropped: ") + why);
}

void AppDelegate::actOnLink(const QUrl &url)
{
    // Only a keltrano link with the host "meet" is a meeting; every other link that gets here is
    // treated as a dial link. A meet link without a usable code stops in this branch and is never
    // tried as a phone number.
    if (url.scheme().toLower() == QLatin1String("keltrano") && url.host().toLower() == QLatin1String("meet")) {
        const QString code = KTVideoSignalingManager::normalizedMeetingCode(pathAfterFirstCharacter(url));
        const QStringList handles = ringHandlesFromURL(url);
        if (code.isEmpty()) {
            logLine(QStringLiteral("meet URL without a valid code"));
            return;
        }
        logLine(QStringLiteral("meet URL \u2192 join by code ") + KTRedact::shortenForLog(code, 80)
                + (handles.isEmpty() ? QString()
                                     : QStringLiteral(" ringing ") + KTRedact::shortenForLog(handles.join(QStringLiteral(", ")), 120)));
        // Any program can hand a link over: joining holds the phone call and rings people,
        // so the user decides.
        if (confirmJoinMeeting(code, handles))
            joinVideoMeetingWithCode(code, handles);
        return;
    }
    handleDialURL(url);
}

// Returns true only when Join was clicked; Cancel and Escape both count as a refusal. Whoever is
// rung is named in the box, so the user sees the effect on others before agreeing.
bool AppDelegate::confirmJoinMeeting(const QString &code, const QStringList &handles)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Keltrano Voice"),
                    QStringLiteral("Join meeting %1?").arg(code), QMessageBox::NoButton, presentingWindow());
    box.setTextFormat(Qt::PlainText);
    box.setIconPixmap(AppDelegatePrivate::appIconPixmap());
    QStringList notes;
    if (!handles.isEmpty())
        notes << QStringLiteral("Joining rings %1.").arg(handles.join(QStringLiteral(", ")));
    const SIPCallInfo active = SIPManager::instance()->activeCall();
    // A negative callId means there is no active call. The test mirrors the one in
    // holdPhoneCallForVideo, so the note appears just when joining has a call to hold; change both
    // together.
    if (active.callId >= 0 && !active.isOnHold)
        notes << QStringLiteral("Your current phone call will be put on hold.");
    if (!notes.isEmpty())
        KTPlainText::setInformativeText(&box, notes.join(QLatin1Char('\n')));
    QPushButton *join = box.addButton(QStringLiteral("Join"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(join);
    box.setEscapeButton(cancel);
    box.exec();
    const bool accepted = box.clickedButton() == join;
    if (!accepted)
        logLine(QStringLiteral("User cancelled meet URL"));
    return accepted;
}

// Checks run in a fixed order: session, phone extension, registration, then the number. The first
// one that fails shows its own alert and ends the attempt, so an unpaired user is told to pair
// even if the number is bad too.
void AppDelegate::handleDialURL(const QUrl &url)
{
    logLine(QStringLiteral("Handling dial URL (scheme %1)").arg(url.scheme()));
    if (!sessionActive) {
        logLine(QStringLiteral("Cannot dial - not logged in"));
        showDialErrorAlert(QStringLiteral("Please pair the application first before making calls."));
        return;
    }
    if (alertIfPhoneDisabled())
        return;
    const int state = SIPManager::instance()->registrationState();
    if (state != 2) {
        logLine(QStringLiteral("Cannot dial - not registered (state: %1)").arg(state));
        showDialErrorAlert(QStringLiteral("Phone is not connected. Please wait for registration."));
        return;
    }
    const QString number = numberFromDialURL(url);
    if (number.isEmpty()) {
        logLine(QStringLiteral("No phone number found in URL"));
        showDialErrorAlert(QStringLiteral("Invalid phone number in URL."));
        return;
    }
    confirmDialNumber(number);
}

void AppDelegate::confirmDialNumber(const QString &number)
{
    // Asked here as well, so that the rule also holds for a caller that does not come through
    // handleDialURL.
    if (alertIfPhoneDisabled())
        return;
    // The formatted text is for the question only. The call, the chat and the history all get the
    // number as it was passed in.
    const QString display = KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(number));
    QMessageBox box(presentingWindow());
    box.setWindowTitle(QStringLiteral("Keltrano Voice"));
    box.setText(QStringLiteral("Keltrano Voice"));
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("Dial %1?").arg(display).toHtmlEscaped());
    box.setIconPixmap(AppDelegatePrivate::appIconPixmap());
    QPushButton *call = box.addButton(QStringLiteral("Call"), QMessageBox::AcceptRole);
    QPushButton *message = box.addButton(QStringLiteral("Message"), QMessageBox::ActionRole);
    QPushButton *history = box.addButton(QStringLiteral("See Call History"), QMessageBox::ActionRole);
    QPushButton *note = box.addButton(QStringLiteral("Add Note"), QMessageBox::ActionRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(call);
    box.setEscapeButton(cancel);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == call) {
        logLine(QStringLiteral("User confirmed dial URL call"));
        SIPManager::instance()->makeCall(number);
    } else if (clicked == message) {
        // The surface is shown before its controller is read, since the controller may not exist
        // until then. If the cast still gives null, the surface stays open and nothing more
        // happens.
        showShellSurface(QStringLiteral("chat"));
        if (auto *chat = qobject_cast<ChatViewController *>(chatViewController.data())) {
            chat->startConversationWithPhoneNumber(number);
            chat->connectSocketIO();
        }
    } else if (clicked == history || clicked == note) {
        showShellSurface(QStringLiteral("intel"));
        if (auto *intel = qobject_cast<CallIntelligenceViewController *>(callIntelligenceViewController.data())) {
            if (clicked == history)
                intel->showNumberHistory(number);
            else
                intel->addNoteForNumber(number);
        }
    } else {
        logLine(QStringLiteral("User cancelled dial URL call"));
    }
}

// Returns true when the phone is disabled and the user has been told, so callers just return
// without an alert of their own.
bool AppDelegate::alertIfPhoneDisabled()
{
    KTLoginManager *login = KTLoginManager::instance();
    if (login->isPhoneEnabled())
        return false;
    const QString company = KTJson::stringValue(login->currentAccount(), QStringLiteral("company"));
    const QString text = company.isEmpty()
        ? QStringLiteral("You have no phone extension in this account, so calls can't be placed from this computer.")
        : QStringLiteral("You have no phone extension in %1, so calls can't be placed from this computer.").arg(company);
    QMessageBox box(QMessageBox::Information, QStringLiteral("No phone in this account"), text, QMessageBox::Ok,
                    presentingWindow());
    // The company name comes from account data, so it must not be interpreted as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return true;
}

void AppDelegate::showDialErrorAlert(const QString &message)
{
    // Shown in the link's turn, as its confirmation would be: links that cannot be dialled open
    // one alert at a time, never a window each.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Cannot Make Call"), message, QMessageBox::Ok, presentingWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void AppDelegate::shareFilesToChat(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    // Without a login the files are dropped, not stored: the user has to share them again after
    // pairing.
    if (!KTLoginManager::instance()->isLoggedIn()) {
        logLine(QStringLiteral("Share: not paired \u2014 ignoring %1 file(s)").arg(paths.size()));
        showPairingPopover();
        return;
    }
    logLine(QStringLiteral("Share: send %1 file(s) to Keltrano Chat").arg(paths.size()));
    performOnMainThreadGuarded(this, [this, paths] {
        showShellSurface(QStringLiteral("chat"));
        if (auto *chat = qobject_cast<ChatViewController *>(chatViewController.data()))
            chat->shareFilesAtPaths(paths);
    });
}
