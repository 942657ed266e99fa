#include "AppDelegate.h"
#include "AppDelegateCalls_p.h"
#include "AppDelegate_p.h"

#include "CallHistory.h"
#include "CallHistoryManager.h"
#include "CallViewController.h"
#include "DialViewController.h"
#include "IncomingViewController.h"
#include "KTLoginManager.h"
#include "KTPhoneKit.h"
#include "KTRingtoneManager.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "SIPManager.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <algorithm>

// The controller's side of calls as they begin: the incoming-call window, its notification and
// ring, caller names, the dial popover and the calls the screens ask for.

using AppDelegatePrivate::logLine;

namespace {
constexpr int kIncomingWidth = 446;
constexpr int kIncomingHeight = 75;
constexpr int kPopoverWidth = 375;
constexpr int kPopoverHeight = 100;
const QString kIncomingFrameKey = QStringLiteral("IncomingCallWindowFrame");

// Short internal numbers are dialled as 99 followed by the extension; the extension is the number.
QString withoutExtensionPrefix(const QString &number)
{
    if (number.size() >= 4 && number.size() <= 6 && number.startsWith(QLatin1String("99")))
        return number.mid(2);
    return number;
}

bool sipIsRunning()
{
    return !SIPManager::instance()->isDestroyed();
}
} // namespace

namespace AppDelegateCalls {

QString numberFromRemote(const QString &remote)
{
    QString s = remote;
    // A display name may hold digits of its own ("Suite 3"): only the address counts.
    const qsizetype open = s.indexOf(QLatin1Char('<'));
    if (open >= 0) {
        const qsizetype close = s.indexOf(QLatin1Char('>'), open + 1);
        if (close > open)
            s = s.mid(open + 1, close - open - 1);
    }
    const qsizetype at = s.indexOf(QLatin1Char('@'));
    if (at >= 0)
        s.truncate(at);
    if (s.startsWith(QLatin1String("sip:")))
        s.remove(0, 4);
    if (s.startsWith(QLatin1Char('+')) || s.size() > 6) {
        const QString digits = KTPhoneKit::digitsOnly(s);
        const QString filtered = s.startsWith(QLatin1Char('+')) ? QLatin1Char('+') + digits : digits;
        if (!digits.isEmpty())
            return filtered;
    }
    return s;
}

QString digitsFromRemote(const QString &remote)
{
    QString s = remote;
    const qsizetype sip = s.indexOf(QLatin1String("sip:"));
    if (sip >= 0)
        s = s.mid(sip + 4);
    const qsizetype at = s.indexOf(QLatin1Char('@'));
    if (at >= 0)
        s.truncate(at);
    return KTPhoneKit::digitsOnly(s);
}

QString displayNumber(const QString &number)
{
    const QString formatted = KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(number));
    return formatted.isEmpty() ? number : formatted;
}

} // namespace AppDelegateCalls

using AppDelegateCalls::numberFromRemote;

QVariantMap AppDelegate::callerInfoFromRemote(const QString &remote)
{
    QString name;
    QString address = remote;
    if (remote.isEmpty())
        return {{QStringLiteral("name"), QString()}, {QStringLiteral("number"), QString()}};
    if (remote.startsWith(QLatin1Char('"'))) {
        const qsizetype closing = remote.indexOf(QLatin1Char('"'), 1);
        if (closing > 0) {
            name = remote.mid(1, closing - 1);
            const qsizetype open = remote.indexOf(QLatin1Char('<'), closing + 1);
            const qsizetype close = open >= 0 ? remote.indexOf(QLatin1Char('>'), open + 1) : -1;
            if (close > open && open >= 0)
                address = remote.mid(open + 1, close - open - 1);
        }
    }
    return {{QStringLiteral("name"), name},
            {QStringLiteral("number"), withoutExtensionPrefix(numberFromRemote(address))}};
}

void AppDelegate::sipManagerIncomingCall(const SIPCallInfo &call)
{
    if (!sessionActive)
        return;
    const SIPCallInfo active = SIPManager::instance()->activeCall();
    const bool otherLive = active.callId != -1 && !active.isOnHold && active.callId != call.callId;

    forgetCallBookkeeping(call.callId);
    incomingRinging = true;
    currentCallId = call.callId;
    const QString number = numberFromRemote(call.remoteInfo);
    logLine(QStringLiteral("Incoming call %1 from ").arg(call.callId) + number);

    // The caller's own display name stays with the record, so Recents shows it when no contact
    // or caller-name lookup names the number (a lookup's name replaces it when the call ends).
    const QString uuid = CallHistory::newCallUuid();
    const QString offeredName = callerInfoFromRemote(call.remoteInfo).value(QStringLiteral("name")).toString();
    CallHistoryManager::instance()->addLocalCallRecord(
        CallHistory::makeLocal(number, CallHistory::Incoming, CallHistory::Pending, uuid, offeredName));
    historyUuidByCall.insert(call.callId, uuid);

    ensureIncomingCallWindow();
    if (incomingViewController) {
        incomingViewController->setProfileImageData(QString());
        // The caller's own display name stands until the service names the number.
        incomingViewController->setCaller(callerInfoFromRemote(call.remoteInfo).value(QStringLiteral("name")).toString());
        incomingViewController->setPhoneNumber(number);
        incomingViewController->callId = call.callId;
    }
    callerPictureData.clear();
    showIncomingCallWindow();
    // A second call during a conversation is announced without the ring.
    if (!otherLive)
        startRingtone();
    updateTrayIcon();
    if (incomingViewController) {
        // The labels' refresh replaces a notification of this call; the first one is posted here.
        incomingViewController->updateCallerLabel();
        if (incomingViewController->notificationKey() != QStringLiteral("incoming-call-%1").arg(call.callId))
            incomingViewController->postIncomingNotification();
    }
    fetchCNAMDataForIncomingCall(number);
}

void AppDelegate::sipManagerMediaActive(const SIPCallInfo &call)
{
    if (!sessionActive || !callViewController)
        return;
    // The far end holding us is a hold too, shown as our own, until its media comes back; a call
    // of ours held (or whose hold waits to be made again) stays so while its media runs meanwhile.
    if (call.isRemoteHeld || call.isOnHold)
        callViewController->setStatusText(QStringLiteral("On Hold"), AppDelegatePrivate::onHoldOrange());
    else
        callViewController->setStatusText(QStringLiteral("Active"), AppDelegatePrivate::statusGreen());
    // The devices are opened again on each offer/answer exchange (a device that came or went).
    const SIPManager *sip = SIPManager::instance();
    callViewController->setMissingAudioDevices(sip->callMicrophoneMissing(), sip->callSpeakerMissing());
}

// A call's devices may go or come at any time during the call (a headset, the sound server).
void AppDelegate::sipManagerAudioDevicesMissingChanged(bool microphone, bool speaker)
{
    if (!sessionActive || !callViewController)
        return;
    callViewController->setMissingAudioDevices(microphone, speaker);
}

// ---- The incoming-call window ----

void AppDelegate::ensureIncomingCallWindow()
{
    if (incomingCallWindow)
        return;
    if (!incomingViewController)
        ensureCallViewControllers();
    auto *window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint
                                            | Qt::CustomizeWindowHint);
    window->setWindowTitle(QStringLiteral("Incoming Call"));
    window->setWindowIcon(QIcon(QStringLiteral(":/images/AppIcon.png")));
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (incomingViewController)
        layout->addWidget(incomingViewController);
    window->setFixedSize(kIncomingWidth, kIncomingHeight);
    incomingCallWindow = window;

    const bool restored = KTSettings::restoreWindowGeometry(kIncomingFrameKey, window);
    window->setFixedSize(kIncomingWidth, kIncomingHeight);
    bool onScreen = false;
    for (QScreen *screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersects(window->geometry());
    if (!restored || !onScreen)
        positionIncomingCallWindow();
    window->installEventFilter(this);
}

void AppDelegate::positionIncomingCallWindow()
{
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!incomingCallWindow || !primary)
        return;
    const QRect available = primary->availableGeometry();
    incomingCallWindow->move(available.right() - incomingCallWindow->width() - 20, available.top() + 20);
}

QPoint AppDelegate::clearWindowSpot(const QRect &available, const QSize &size, const QList<QRect> &covers)
{
    constexpr int kMargin = 20;
    const int left = available.left() + kMargin;
    const int right = available.right() + 1 - size.width() - kMargin;
    const int top = available.top() + kMargin;
    const int bottom = available.bottom() + 1 - size.height() - kMargin;
    QList<QPoint> spots{{right, top}};
    // Just below, then just above, each cover, at the right edge; then the other corners.
    for (const QRect &cover : covers) {
        spots.append({right, cover.bottom() + 1 + 12});
        spots.append({right, cover.top() - 12 - size.height()});
    }
    spots.append({right, bottom});
    spots.append({left, top});
    spots.append({left, bottom});
    for (const QPoint &spot : std::as_const(spots)) {
        const QRect place(spot, size);
        if (!available.contains(place))
            continue;
        if (std::none_of(covers.cbegin(), covers.cend(), [&](const QRect &c) { return c.intersects(place); }))
            return spot;
    }
    return spots.constFirst();
}

void AppDelegate::keepIncomingCallWindowClear()
{
    QWidget *window = incomingCallWindow;
    if (!window || !window->isVisible())
        return;
    QList<QRect> covers;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const bool floating = w->inherits("QBalloonTip")
            || ((w->windowFlags() & Qt::WindowStaysOnTopHint) && !w->inherits("QTipLabel"));
        if (w != window && w->isVisible() && floating)
            covers << w->frameGeometry();
    }
    const QRect frame = window->frameGeometry();
    if (std::none_of(covers.cbegin(), covers.cend(), [&](const QRect &c) { return c.intersects(frame); }))
        return;
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame's extra size (title bar) moves with the window.
    const QPoint offset = window->pos() - frame.topLeft();
    const QPoint spot = clearWindowSpot(screen->availableGeometry(), frame.size(), covers);
    window->move(spot + offset);
    logLine(QStringLiteral("Incoming call window moved clear of a message balloon"));
}

void AppDelegate::showIncomingCallWindow()
{
    ensureIncomingCallWindow();
    if (!incomingCallWindow)
        return;
    if (incomingCallWindow->isHidden())
        incomingCallWindow->show();
    incomingCallWindow->raise();
    keepIncomingCallWindowClear();
}

void AppDelegate::hideIncomingCallWindow()
{
    if (incomingCallWindow && incomingCallWindow->isVisible())
        incomingCallWindow->hide();
    if (incomingViewController)
        incomingViewController->dismissNotification();
}

// A click on the notification of a call that stopped ringing does not bring the window back.
void AppDelegate::showIncomingCallWindowIfRinging()
{
    if (!incomingCallWindow || !incomingRinging)
        return;
    incomingCallWindow->show();
    incomingCallWindow->raise();
}

void AppDelegate::setCallPresentation(int mode)
{
    callPresentationMode = mode;
    switch (mode) {
    case 1:
        showIncomingCallWindow();
        break;
    case 2:
        if (dialPopover && dialPopover->isVisible())
            dialPopover->hide();
        refreshPhoneCallContext();
        presentPhoneSurface();
        break;
    case 0:
        if (incomingCallWindow && incomingCallWindow->isVisible())
            incomingCallWindow->hide();
        break;
    default:
        break;
    }
}

void AppDelegate::incomingViewDidAnswer()
{
    logLine(QStringLiteral("User clicked Accept on incoming call - NOW showing the call"));
    stopRingtone();
    SIPManager *sip = SIPManager::instance();
    const SIPCallInfo active = sip->activeCall();
    if (active.callId != -1 && !active.isOnHold && active.callId != currentCallId) {
        logLine(QStringLiteral("Holding current call %1 before answering incoming call").arg(active.callId));
        sip->holdCall(active.callId);
    }
    incomingRinging = false;
    sip->answerCall(currentCallId);
    hideIncomingCallWindow();
    if (incomingViewController)
        incomingViewController->setProfileImageData(QString());
    setCallPresentation(2);
    if (callViewController) {
        callViewController->resetDuration();
        callViewController->setProfileImageData(callerPictureData);
    }
    refreshPhoneCallContext();
    presentPhoneSurface();
}

void AppDelegate::incomingViewDidReject()
{
    stopRingtone();
    incomingRinging = false;
    SIPManager *sip = SIPManager::instance();
    int other = -1;
    for (const SIPCallInfo &call : sip->calls()) {
        if (call.callId != currentCallId) {
            other = call.callId;
            break;
        }
    }
    sip->hangupCall(currentCallId);
    hideIncomingCallWindow();
    if (incomingViewController)
        incomingViewController->setProfileImageData(QString());
    if (other == -1) {
        logLine(QStringLiteral("User rejected incoming call - no other active calls"));
        return;
    }
    logLine(QStringLiteral("User rejected incoming call - active call %1 still exists").arg(other));
    currentCallId = other;
    if (phoneViewController && phoneScreenIsOnCall() && shellWindowController && shellWindowController->isVisible())
        presentPhoneSurface();
}

// ---- Caller names ----

void AppDelegate::fetchCNAMDataForIncomingCall(const QString &number)
{
    if (number.isEmpty())
        return;
    const int callId = currentCallId;
    KTLoginManager::instance()->fetchCNAMForPhoneNumber(
        number, this, [this, callId](const QVariantMap &data, const QString &error) {
            applyCallerName(callId, true, data, error);
        });
}

void AppDelegate::fetchCNAMDataForOutgoingCall(const QString &number)
{
    if (number.isEmpty())
        return;
    const int callId = currentCallId;
    KTLoginManager::instance()->fetchCNAMForPhoneNumber(
        withoutExtensionPrefix(number), this, [this, callId](const QVariantMap &data, const QString &error) {
            applyCallerName(callId, false, data, error);
        });
}

// A reply belongs to the call it was asked for: it is kept for that call while the call exists,
// and shown only while that call is still the one on screen, so a slow answer about the first
// caller never names a second call that rang in meanwhile.
void AppDelegate::applyCallerName(int callId, bool incoming, const QVariantMap &data, const QString &error)
{
    if (!error.isEmpty() || data.isEmpty())
        return;
    if (incoming ? !incomingViewController : !callViewController)
        return;
    const bool callExists = callId != -1 && sipIsRunning() && SIPManager::instance()->callInfo(callId).callId != -1;
    const bool onScreen = callExists
        && (incoming ? incomingViewController->callId == callId : currentCallId == callId);
    const QString name = data.value(QStringLiteral("name")).toString();
    const QString number = data.value(QStringLiteral("number")).toString();
    const QString picture = data.value(QStringLiteral("picture")).toString();
    if (!name.isEmpty() && callExists) {
        callerNameByCall.insert(callId, name);
        // The recents row of the ringing or running call names the caller too.
        CallHistoryManager::instance()->nameLocalCallRecord(historyUuidByCall.value(callId), name);
    }
    if (!onScreen)
        return;
    if (!name.isEmpty()) {
        if (incoming)
            incomingViewController->setCaller(name);
        else
            callViewController->setCallerName(name);
    }
    if (!number.isEmpty()) {
        if (incoming)
            incomingViewController->setPhoneNumber(number);
        else
            callViewController->setPhoneNumber(number);
    }
    if (!picture.isEmpty()) {
        if (incoming)
            incomingViewController->setProfileImageData(picture);
        else
            callViewController->setProfileImageData(picture);
        callerPictureData = picture;
    }
    if (incoming && incomingRinging)
        incomingViewController->updateCallerLabel();
}

void AppDelegate::showCallerInCallView(int callId, const QString &remote)
{
    if (!callViewController)
        return;
    const QVariantMap info = callerInfoFromRemote(remote);
    const QString looked = callerNameByCall.value(callId);
    callViewController->setCallerName(looked.isEmpty() ? info.value(QStringLiteral("name")).toString() : looked);
    callViewController->setPhoneNumber(info.value(QStringLiteral("number")).toString());
}

// ---- Placing calls ----

void AppDelegate::dialViewDidRequestCall(const QString &number)
{
    if (alertIfPhoneDisabled())
        return;
    logLine(QStringLiteral("dialViewDidRequestCall"));
    SIPManager *sip = SIPManager::instance();
    const SIPCallInfo active = sip->activeCall();
    if (active.callId != -1 && !active.isOnHold) {
        logLine(QStringLiteral("Putting current call %1 on hold before making new call").arg(active.callId));
        sip->holdCall(active.callId);
    }
    if (dialPopover && dialPopover->isVisible())
        dialPopover->hide();
    sip->makeCall(number);
}

// With digitsOnly the screens' formatting goes, but what a dial pad can dial stays: "*72" rings
// 72 with its star, "+44 20 …" keeps its plus, and a text without a digit dials nothing.
void AppDelegate::placeCallToNumber(const QString &number, bool digitsOnly)
{
    if (number.isEmpty() || alertIfPhoneDisabled())
        return;
    QString target = number;
    if (digitsOnly) {
        QString kept;
        for (const char32_t codePoint : number.toUcs4()) {
            if (QChar::isDigit(codePoint) || codePoint == U'*' || codePoint == U'#'
                || (codePoint == U'+' && kept.isEmpty()))
                kept += QString::fromUcs4(&codePoint, 1);
        }
        if (KTPhoneKit::digitsOnly(kept).isEmpty()) {
            logLine(QStringLiteral("Screen dialing refused - no digits to dial"));
            return;
        }
        target = kept;
    }
    logLine(QStringLiteral("Screen dialing %1 digits").arg(target.size()));
    SIPManager::instance()->makeCall(target);
}

// ---- The dial popover ----

void AppDelegate::ensureDialPopover()
{
    if (dialPopover)
        return;
    if (!dialViewController)
        ensureCallViewControllers();
    auto *frame = new QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    frame->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    if (dialViewController)
        layout->addWidget(dialViewController);
    frame->setFixedSize(kPopoverWidth, kPopoverHeight);
    dialPopover = frame;
}

void AppDelegate::presentDialPopover(QWidget *anchor)
{
    if (!sessionActive)
        return;
    ensureDialPopover();
    if (!dialPopover)
        return;
    if (dialPopover->isVisible()) {
        dialPopover->hide();
        return;
    }
    const int width = dialPopover->width();
    const int height = dialPopover->height();
    QPoint p;
    QScreen *screen = nullptr;
    const QRect trayGeometry = trayIcon ? trayIcon->geometry() : QRect();
    if (anchor && anchor->isVisible()) {
        p = anchor->mapToGlobal(QPoint(anchor->width() / 2 - width / 2, anchor->height() + 4));
        screen = anchor->screen();
    } else if (trayIcon && trayGeometry.isValid()) {
        p = QPoint((trayGeometry.left() + trayGeometry.right()) / 2 - width / 2, trayGeometry.bottom() + 4);
        screen = QGuiApplication::screenAt(trayGeometry.center());
    } else {
        const QPoint cursor = QCursor::pos();
        p = QPoint(cursor.x() - width / 2, cursor.y() + 12);
        screen = QGuiApplication::screenAt(cursor);
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect a = screen->availableGeometry();
        if (a.bottom() < p.y() + height)
            p.setY(a.bottom() - height - 4);
        p.setX(std::max(std::min(p.x(), a.right() - width - 4), a.left() + 4));
        p.setY(std::max(p.y(), a.top() + 4));
    }
    dialPopover->move(p);
    dialPopover->show();
    dialPopover->activateWindow();
}

void AppDelegate::showDialPopover()
{
    if (!sessionActive) {
        logLine(QStringLiteral("Cannot show dial popover - not logged in"));
        return;
    }
    if (!KTLoginManager::instance()->isPhoneEnabled()) {
        openShell();
        return;
    }
    setCallPresentation(0);
    presentDialPopover(nullptr);
}

void AppDelegate::dialViewDidRequestStart()
{
    logLine(QStringLiteral("Start requested from dial view - handled by DialViewController"));
}

// ---- Bringing the call onto the phone surface ----

void AppDelegate::showDialer()
{
    if (!callViewController)
        ensureCallViewControllers();
    presentPhoneSurface();
}

bool AppDelegate::hasActiveCall() const
{
    if (!sipIsRunning())
        return false;
    const QList<SIPCallInfo> calls = SIPManager::instance()->calls();
    return std::any_of(calls.cbegin(), calls.cend(), [](const SIPCallInfo &call) { return !call.isOnHold; });
}

// A ringing incoming call does not put the phone screen into its call page.
bool AppDelegate::hasCallForCallScreen() const
{
    if (!sipIsRunning())
        return false;
    for (const SIPCallInfo &call : SIPManager::instance()->calls()) {
        if (call.state == SIPCallInfo::Idle || call.state == SIPCallInfo::OnHold
            || call.state == SIPCallInfo::Disconnected || call.isOnHold)
            continue;
        if (isTransferInProgress && call.callId == transferringCallId)
            continue;
        if (call.state == SIPCallInfo::Connected || !call.isIncoming)
            return true;
    }
    return false;
}

void AppDelegate::presentPhoneSurface()
{
    if (!shellWindowController)
        openShell();
    if (auto *shell = qobject_cast<KTShellWindowController *>(shellWindowController.data()))
        shell->showSurface(QStringLiteral("phone"));
    if (phoneViewController) {
        phoneScreenSetOnCall(hasCallForCallScreen());
        phoneScreenRestoreCallView();
    }
    if (shellWindowController)
        KTShellWindowController::bringWindowToFront(shellWindowController);
}

void AppDelegate::refreshPhoneCallContext()
{
    if (phoneViewController && phoneScreenIsOnCall())
        phoneScreenRestoreCallView();
}

void AppDelegate::startRingtone()
{
    KTRingtoneManager::instance()->startRinging(KTRingCategoryAudioCall);
}

void AppDelegate::stopRingtone()
{
    KTRingtoneManager::instance()->stopRinging();
}

QFrame *AppDelegate::dialPopoverFrame() const
{
    return dialPopover;
}

CallViewController *AppDelegate::callView() const
{
    return callViewController;
}

IncomingViewController *AppDelegate::incomingView() const
{
    return incomingViewController;
}
