// Calls through the controller against real SIP peers: sipp callers ringing our extension, sipp's
// exchange answering, refusing or only ringing our calls, the stand-in's caller names and the
// harness's notification server. No audio server runs: a ring that cannot play must not matter.
#include "AppDelegate.h"
#include "CallHistory.h"
#include "CallHistoryManager.h"
#include "CallHistoryRowLayout.h"
#include "CallHistoryViewController.h"
#include "CallViewController.h"
#include "IncomingViewController.h"
#include "KTAppTestWorld.h"
#include "KTDesktop.h"
#include "KTLogCapture.h"
#include "KTShellWindowController.h"
#include "KTTestDesktopServices.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

namespace {
// "Now" of the call log and the controller's connect times: stands still at the start of each
// test and moves only as the test says, so a long call lasts a moment.
QDateTime clockBase;
qint64 clockOffsetSeconds = 0;

QColor opaqueColour(const QIcon &icon)
{
    const QImage image = icon.pixmap(32, 32).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                return image.pixelColor(x, y);
    return {};
}

bool sameColour(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}
} // namespace

class tst_AppCalls : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    SippProcess exchange;
    KTTestNotificationServer notifications;
    AppDelegate *delegate = nullptr;
    QString ourAddress;

    CallHistoryManager *history() { return CallHistoryManager::instance(); }
    SIPManager *sip() { return SIPManager::instance(); }

    // A far end calling our extension with a name and number of its own.
    bool ring(SippProcess &caller, const QString &scenario, const QString &user, const QString &name, int pauseMs = 0)
    {
        QStringList args{ourAddress, QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-key"),
                         QStringLiteral("caller_user"), user, QStringLiteral("-key"), QStringLiteral("caller_name"), name};
        if (pauseMs > 0)
            args << QStringLiteral("-d") << QString::number(pauseMs);
        return caller.start(scenario, args);
    }
    SIPCallInfo waitForIncoming(QSignalSpy &spy, int n = 1)
    {
        if (!QTest::qWaitFor([&] { return spy.size() >= n; }, 20000))
            return {};
        return spy.at(n - 1).first().value<SIPCallInfo>();
    }
    // The id the notification server gave the latest notification.
    uint latestNotificationId() const
    {
        const QList<KTTestNotificationServer::Call> calls = notifications.calls();
        if (calls.isEmpty())
            return 0;
        if (calls.last().replacesId != 0)
            return calls.last().replacesId;
        uint issued = 0;
        for (const auto &c : calls)
            issued += c.replacesId == 0 ? 1 : 0;
        return issued;
    }
    QStringList cnamLookups()
    {
        QStringList numbers;
        for (const QJsonValue &r : standIn.requests(QStringLiteral("primary"), 443)) {
            const QString url = r[QStringLiteral("url")].toString();
            const qsizetype at = url.indexOf(QLatin1String("/apps.php/voice/CNAM/"));
            if (at >= 0)
                numbers << url.section(QLatin1Char('/'), -1);
        }
        return numbers;
    }
    bool delayNextCallerName(int ms)
    {
        const QJsonObject fault{{"host", "primary"}, {"port", 443}, {"mode", "delay"}, {"delayMs", ms}, {"count", 1}};
        int code = 0;
        standIn.control("POST", QStringLiteral("/fault"), QJsonDocument(fault).toJson(QJsonDocument::Compact), &code);
        return code == 200;
    }
    CallHistoryPtr latestRecord()
    {
        return history()->localRecords.isEmpty() ? CallHistoryPtr() : history()->localRecords.last();
    }
    bool noCallsLeft() { return QTest::qWaitFor([&] { return sip()->calls().isEmpty(); }, 20000); }
    int invitesWith(const SippProcess &peer, const QString &part) const
    {
        int n = 0;
        for (const QString &invite : peer.messagesStartingWith(QStringLiteral("INVITE")))
            n += invite.contains(part) ? 1 : 0;
        return n;
    }
    // Places a call to the exchange and waits for the state.
    int placeAndWait(const QString &number, int state)
    {
        QSignalSpy states(sip(), &SIPManager::callStateChanged);
        delegate->placeCallToNumber(number, true);
        if (!waitForCallState(states, state))
            return -1;
        return sip()->activeCall().callId;
    }
    // Waits for sipp to end while the event loop (and so the SIP stack) keeps running.
    static bool finished(SippProcess &peer, int ms)
    {
        return QTest::qWaitFor([&] { return !peer.isRunning(); }, ms);
    }
    static int ringAttempts(const KTLogCapture &log)
    {
        int n = 0;
        for (const QString &line : log.lines)
            n += line.startsWith(QLatin1String("[KTRingtoneManager] No audio output for")) ? 1 : 0;
        return n;
    }

    // Opens the call window's audio menu and reads its entries ("-" for a separator) as shown.
    void readAudioMenu(QStringList &entries, QList<bool> &enabled)
    {
        QObject reader; // the menu runs inside the press; a reader that found none ends here
        QTimer::singleShot(300, &reader, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions()) {
                entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
                enabled << action->isEnabled();
            }
            menu->close();
        });
        delegate->callView()->audioButtonPressed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(notifications.start());
        KTDesktop::setReplyTimeout(1000);
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
        // The exchange serves the whole test case, longer than sipp's usual minute.
        QVERIFY(exchange.start(QStringLiteral("pbx.xml"), {QStringLiteral("-timeout"), QStringLiteral("900s")}));
        QJsonObject profile = KTAppTest::sipProfile(exchange.port());
        QVERIFY(KTAppTest::seedAccount(standIn, profile));
        QJsonObject account = standIn.state()[QStringLiteral("account")].toObject();
        QJsonObject profiles = account[QStringLiteral("profiles")].toObject();
        QJsonObject seeded = profiles[KTAppTest::kToken].toObject();
        seeded[QStringLiteral("cnam")] = QJsonObject{
            {"5551110001", QJsonObject{{"number", "5551110001"}, {"name", "Alice First"}, {"picture", ""}}},
            {"5552220002", QJsonObject{{"number", "5552220002"}, {"name", "Bob Second"}, {"picture", ""}}},
        };
        profiles[KTAppTest::kToken] = seeded;
        account[QStringLiteral("profiles")] = profiles;
        QVERIFY(KTAccountStandIn::setAccount(standIn, account));

        SIPLinphoneBackend::setUseSoundFiles(true);
        AppDelegate::setTimeScale(0.1);
        CallHistory::setClock([] { return clockBase.addSecs(clockOffsetSeconds); });
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));
        delegate = new AppDelegate;
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(delegate->isSessionActive(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sip()->registrationState(), 2, 15000);
        const QString first = exchange.messagesStartingWith(QStringLiteral("REGISTER")).value(0);
        const auto via = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+:\\d+)")).match(first);
        QVERIFY(via.hasMatch());
        ourAddress = via.captured(1);
    }

    void init()
    {
        clockBase = QDateTime::currentDateTimeUtc();
        clockOffsetSeconds = 0;
        history()->clear();
        QVERIFY(standIn.setFault("primary", 0, "none"));
    }

    void cleanup()
    {
        for (const SIPCallInfo &call : sip()->calls())
            sip()->hangupCall(call.callId);
        QVERIFY(noCallsLeft());
        QTest::qWait(200);
    }

    void cleanupTestCase()
    {
        delete delegate;
        sip()->stop();
        CallHistory::setClock({});
        KTAppTest::deleteTopLevelWidgets();
    }

    // The incoming-call window's place among our floating windows (the tray's message balloon
    // on a desktop without a notification server): never under one of them.
    void incomingWindowStaysClear_data()
    {
        QTest::addColumn<QList<QRect>>("covers");
        QTest::addColumn<QPoint>("spot");
        QTest::newRow("nothing floats") << QList<QRect>{} << QPoint(814, 20);
        QTest::newRow("balloon top right") << QList<QRect>{QRect(900, 10, 360, 110)} << QPoint(814, 132);
        QTest::newRow("balloon elsewhere") << QList<QRect>{QRect(20, 600, 300, 100)} << QPoint(814, 20);
        QTest::newRow("balloon over the right edge")
            << QList<QRect>{QRect(700, 0, 580, 800)} << QPoint(20, 20);
    }
    void incomingWindowStaysClear()
    {
        QFETCH(QList<QRect>, covers);
        QFETCH(QPoint, spot);
        const QRect screen(0, 0, 1280, 800);
        const QSize size(446, 75);
        const QPoint got = AppDelegate::clearWindowSpot(screen, size, covers);
        QCOMPARE(got, spot);
        for (const QRect &cover : covers)
            QVERIFY(!cover.intersects(QRect(got, size)));
    }

    // The main road of a call: it rings in, is answered from the notification and ended by the
    // caller; the log shows one answered incoming call of three seconds.
    void incomingCallAnsweredFromTheNotification()
    {
        KTLogCapture log;
        SippProcess caller;
        QSignalSpy incoming(sip(), &SIPManager::incomingCall);
        QSignalSpy states(sip(), &SIPManager::callStateChanged);
        const int notifiedBefore = notifications.calls().size();
        QVERIFY(ring(caller, QStringLiteral("caller-bye.xml"), QStringLiteral("5551110001"), QStringLiteral("Far End"),
                     3000));
        const SIPCallInfo call = waitForIncoming(incoming);
        QVERIFY(call.callId >= 0);

        // The window and the notification, with the caller's name once the service named it.
        QTRY_VERIFY(delegate->incomingWindow() && delegate->incomingWindow()->isVisible());
        QCOMPARE(delegate->incomingWindow()->windowTitle(), QStringLiteral("Incoming Call"));
        QCOMPARE(delegate->incomingWindow()->size(), QSize(446, 75));
        QTRY_VERIFY(notifications.calls().size() > notifiedBefore);
        const KTTestNotificationServer::Call posted = notifications.calls().last();
        QCOMPARE(posted.summary, QStringLiteral("Incoming Call"));
        QVERIFY(posted.actions.contains(QStringLiteral("answer")));
        QVERIFY(posted.actions.contains(QStringLiteral("decline")));
        QTRY_VERIFY(cnamLookups().contains(QStringLiteral("5551110001")));
        QTRY_COMPARE(delegate->incomingView()->displayName(), QStringLiteral("Alice First"));
        QTRY_VERIFY(notifications.calls().last().body.contains(QLatin1String("Alice First")));
        // The local record is open while it rings, and names the caller as the service does.
        QCOMPARE(history()->localRecords.size(), 1);
        QCOMPARE(latestRecord()->statusText(), QStringLiteral("Processing..."));
        QCOMPARE(latestRecord()->number, QStringLiteral("5551110001"));
        QTRY_COMPARE(latestRecord()->name, QStringLiteral("Alice First"));
        // The ring was asked for, found no audio output and the call went on.
        QCOMPARE(ringAttempts(log), 1);

        notifications.emitActionInvoked(latestNotificationId(), QStringLiteral("answer"));
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        QTRY_COMPARE(caller.messagesStartingWith(QStringLiteral("SIP/2.0 200")).size(), 1);
        QTRY_VERIFY(!delegate->incomingWindow()->isVisible());
        QVERIFY(sameColour(opaqueColour(delegate->statusTrayIcon()->icon()), QColor::fromRgbF(0.498f, 0.722f, 0.137f)));
        QCOMPARE(delegate->callView()->isHeld(), false);

        // Three seconds pass on the call log's clock while the caller waits to hang up.
        clockOffsetSeconds = 3;
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected, 10000));
        QVERIFY(finished(caller, 5000));
        QCOMPARE(caller.exitCode(), 0);
        const QList<CallHistoryPtr> shown = history()->history();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first()->direction, qint32(CallHistory::Incoming));
        QCOMPARE(shown.first()->statusText(), QStringLiteral("Answered"));
        QCOMPARE(shown.first()->duration, QStringLiteral("3s"));
        QCOMPARE(shown.first()->name, QStringLiteral("Alice First"));
        QCOMPARE(delegate->presentationMode(), 0);
        QCOMPARE(delegate->missedCalls(), 0);
    }

    // How a call ended decides its local record, the row the call log shows for it and the
    // missed-call count: only a caller who gave up while it rang is missed; a call of ours that
    // never connected is no missed call.
    void localRecordOfEachEnding_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<int>("missedAdded");
        QTest::newRow("outgoing answered 75 s") << "outgoing-75" << 1 << "Answered" << "1m 15s" << 0;
        QTest::newRow("outgoing busy") << "outgoing-486" << 1 << "Answered" << "0s" << 0;
        QTest::newRow("outgoing cancelled while ringing") << "outgoing-cancel" << 1 << "Answered" << "0s" << 0;
        QTest::newRow("incoming answered") << "incoming-answered" << 0 << "Answered" << "42s" << 0;
        QTest::newRow("incoming rejected") << "incoming-rejected" << 0 << "Answered" << "0s" << 0;
        QTest::newRow("caller gave up") << "caller-gave-up" << 0 << "Missed" << "0s" << 1;
        QTest::newRow("eleven minutes") << "incoming-11min" << 0 << "Answered" << "11m 0s" << 0;
    }
    void localRecordOfEachEnding()
    {
        QFETCH(QString, ending);
        QFETCH(int, direction);
        QFETCH(QString, status);
        QFETCH(QString, duration);
        QFETCH(int, missedAdded);
        const int missedBefore = delegate->missedCalls();
        QSignalSpy states(sip(), &SIPManager::callStateChanged);
        QSignalSpy incoming(sip(), &SIPManager::incomingCall);
        SippProcess caller;

        if (ending == QLatin1String("outgoing-75")) {
            const int id = placeAndWait(QStringLiteral("2000"), SIPCallInfo::Connected);
            QVERIFY(id >= 0);
            QCOMPARE(latestRecord()->statusText(), QStringLiteral("Answered"));
            QTRY_COMPARE(delegate->callPillText(), QStringLiteral("2000"));
            clockOffsetSeconds = 75;
            delegate->callView()->endCallButtonPressed();
        } else if (ending == QLatin1String("outgoing-486")) {
            delegate->placeCallToNumber(QStringLiteral("486"), true);
            QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
            QTRY_VERIFY(!exchange.messagesStartingWith(QStringLiteral("SIP/2.0 486"), false).isEmpty());
        } else if (ending == QLatin1String("outgoing-cancel")) {
            QVERIFY(placeAndWait(QStringLiteral("487"), SIPCallInfo::Early) >= 0);
            // A call of ours is an answered one from the start.
            QCOMPARE(latestRecord()->statusText(), QStringLiteral("Answered"));
            QCOMPARE(latestRecord()->direction, qint32(CallHistory::Outgoing));
            delegate->callView()->endCallButtonPressed();
            QTRY_VERIFY(!exchange.messagesStartingWith(QStringLiteral("CANCEL")).isEmpty());
        } else if (ending == QLatin1String("caller-gave-up")) {
            QVERIFY(ring(caller, QStringLiteral("caller-cancel.xml"), QStringLiteral("5552220002"),
                         QStringLiteral("Bob"), 1000));
            QVERIFY(waitForIncoming(incoming).callId >= 0);
            QVERIFY(finished(caller, 8000));
            QCOMPARE(caller.exitCode(), 0);
        } else {
            QVERIFY(ring(caller, QStringLiteral("caller-named.xml"), QStringLiteral("5552220002"),
                         QStringLiteral("Bob")));
            QVERIFY(waitForIncoming(incoming).callId >= 0);
            QTRY_VERIFY(delegate->incomingView() && !delegate->incomingView()->notificationKey().isEmpty());
            if (ending == QLatin1String("incoming-rejected")) {
                notifications.emitActionInvoked(latestNotificationId(), QStringLiteral("decline"));
                QVERIFY(finished(caller, 8000));
                QVERIFY(caller.messagesStartingWith(QStringLiteral("SIP/2.0 200")).isEmpty());
            } else {
                delegate->incomingView()->answerButtonPressed();
                QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
                clockOffsetSeconds = ending == QLatin1String("incoming-11min") ? 660 : 42;
                delegate->callView()->endCallButtonPressed();
                QTRY_COMPARE(caller.messagesStartingWith(QStringLiteral("BYE")).size(), 1);
            }
        }
        QVERIFY(noCallsLeft());
        QTRY_VERIFY(latestRecord() && latestRecord()->localCompletedAt.isValid());
        QCOMPARE(history()->localRecords.size(), 1);
        const CallHistoryPtr record = latestRecord();
        QCOMPARE(record->direction, qint32(direction));
        QCOMPARE(record->statusText(), status);
        QCOMPARE(record->duration, duration);
        QCOMPARE(delegate->missedCalls(), missedBefore + missedAdded);
        // The call log's row: the status line, red only for a missed call, and the arrow.
        CallHistoryViewController log;
        log.reloadData();
        QCOMPARE(log.shownRecords().size(), 1);
        const CallHistoryRowLayout row = log.rowLayout(0, QSize(500, 70));
        QCOMPARE(row.statusText, status);
        QCOMPARE(row.statusMissed, status == QLatin1String("Missed"));
        QCOMPARE(row.arrowName, direction == 1 ? QStringLiteral("outbound-arrow")
                                 : status == QLatin1String("Missed") ? QStringLiteral("missed-arrow")
                                                                     : QStringLiteral("answered-arrow"));
        // A long call is still in the log once it is over, whenever it began.
        QCOMPARE(history()->history().size(), 1);
        QVERIFY(!delegate->incomingWindow() || !delegate->incomingWindow()->isVisible());
        QCOMPARE(delegate->presentationMode(), 0);
        QCOMPARE(delegate->callPillText(), QString());
    }

    // A second caller during a conversation: announced without the ring; answering it holds the
    // first; the first caller's late name never lands on the second call.
    void secondCallDuringAConversation_data()
    {
        QTest::addColumn<bool>("answerSecond");
        QTest::newRow("answered") << true;
        QTest::newRow("rejected") << false;
    }
    void secondCallDuringAConversation()
    {
        QFETCH(bool, answerSecond);
        KTLogCapture log;
        QSignalSpy incoming(sip(), &SIPManager::incomingCall);
        QSignalSpy states(sip(), &SIPManager::callStateChanged);
        SippProcess first;
        SippProcess second;
        // The service answers the first caller's name only after the second call rang in.
        QVERIFY(delayNextCallerName(1500));
        QVERIFY(ring(first, QStringLiteral("caller-named.xml"), QStringLiteral("5551110001"), QStringLiteral("A")));
        const SIPCallInfo a = waitForIncoming(incoming, 1);
        QVERIFY(a.callId >= 0);
        delegate->incomingView()->answerButtonPressed();
        QTRY_COMPARE(sip()->callInfo(a.callId).state, int(SIPCallInfo::Connected));
        const int ringsBefore = ringAttempts(log);

        QVERIFY(ring(second, QStringLiteral("caller-named.xml"), QStringLiteral("5552220002"), QStringLiteral("B")));
        const SIPCallInfo b = waitForIncoming(incoming, 2);
        QVERIFY(b.callId >= 0 && b.callId != a.callId);
        QTRY_VERIFY(delegate->incomingWindow()->isVisible());
        QCOMPARE(delegate->followedCallId(), b.callId);
        QCOMPARE(ringAttempts(log), ringsBefore);
        QCOMPARE(history()->localRecords.size(), 2);

        // The delayed name of the first caller arrives: kept for that call, never shown for B.
        QTRY_COMPARE_WITH_TIMEOUT(delegate->callerNameForCall(a.callId), QStringLiteral("Alice First"), 20000);
        QTRY_COMPARE(delegate->incomingView()->displayName(), QStringLiteral("Bob Second"));
        QTest::qWait(300);
        QCOMPARE(delegate->incomingView()->displayName(), QStringLiteral("Bob Second"));
        QCOMPARE(delegate->callerNameForCall(b.callId), QStringLiteral("Bob Second"));

        if (answerSecond) {
            notifications.emitActionInvoked(latestNotificationId(), QStringLiteral("answer"));
            QTRY_COMPARE(sip()->callInfo(b.callId).state, int(SIPCallInfo::Connected));
            QTRY_COMPARE(invitesWith(first, QStringLiteral("a=sendonly")), 1);
            QVERIFY(sip()->callInfo(a.callId).isOnHold);
            QCOMPARE(delegate->heldCallInfos().size(), 1);
            QCOMPARE(delegate->heldCallInfos().first().callId, a.callId);
            QCOMPARE(delegate->heldCallInfos().first().callerName, QStringLiteral("Alice First"));
            // The pill shows the live call's digits, not the caller's name.
            QTRY_COMPARE(delegate->callPillText(), QStringLiteral("5552220002"));
        } else {
            notifications.emitActionInvoked(latestNotificationId(), QStringLiteral("decline"));
            QVERIFY(finished(second, 8000));
            QTRY_COMPARE(sip()->callCount(), 1);
            QCOMPARE(delegate->followedCallId(), a.callId);
            QCOMPARE(sip()->callInfo(a.callId).state, int(SIPCallInfo::Connected));
            QCOMPARE(invitesWith(first, QStringLiteral("a=sendonly")), 0);
            QVERIFY(log.contains(QStringLiteral("[AppDelegate] User rejected incoming call - active call %1 still exists")
                                     .arg(a.callId)));
        }
    }

    // Hold and resume from the in-call window, and the call pill that follows the calls.
    void holdAndResumeFromTheCallWindow()
    {
        const int id = placeAndWait(QStringLiteral("2000"), SIPCallInfo::Connected);
        QVERIFY(id >= 0);
        QTRY_COMPARE(delegate->callPillText(), QStringLiteral("2000"));
        delegate->callView()->holdButtonPressed();
        QTRY_VERIFY(sip()->callInfo(id).isOnHold);
        QTRY_COMPARE(invitesWith(exchange, QStringLiteral("a=sendonly")) > 0, true);
        QTRY_VERIFY(delegate->callView()->isHeld());
        QCOMPARE(delegate->callPillText(), QStringLiteral("1 call on hold"));
        QCOMPARE(delegate->heldCallInfos().size(), 1);

        // One held call and nothing live: the shell's call pill resumes it.
        const int invitesBefore = exchange.messagesStartingWith(QStringLiteral("INVITE")).size();
        auto *shell = qobject_cast<KTShellWindowController *>(delegate->shellWindow());
        QVERIFY(shell);
        emit shell->didInvokeCallPill();
        QTRY_VERIFY(!sip()->callInfo(id).isOnHold);
        QTRY_VERIFY(exchange.messagesStartingWith(QStringLiteral("INVITE")).size() > invitesBefore);
        QVERIFY(!exchange.messagesStartingWith(QStringLiteral("INVITE")).last().contains(QLatin1String("a=sendonly")));
        QTRY_VERIFY(!delegate->callView()->isHeld());
        QTRY_COMPARE(delegate->callPillText(), QStringLiteral("2000"));
        QVERIFY(delegate->heldCallInfos().isEmpty());

        // A second call holds the first; two held calls read as such.
        const int other = placeAndWait(QStringLiteral("2001"), SIPCallInfo::Connected);
        QVERIFY2(other >= 0 && other != id, qPrintable(QStringLiteral("%1 %2").arg(other).arg(id)));
        QTRY_VERIFY(sip()->callInfo(id).isOnHold);
        delegate->callView()->holdButtonPressed();
        QTRY_VERIFY(sip()->callInfo(other).isOnHold);
        QTRY_COMPARE(delegate->callPillText(), QStringLiteral("2 calls on hold"));
        // Resuming one from the side car's list takes it off hold and follows it.
        delegate->resumeHeldCall(id);
        QTRY_VERIFY(!sip()->callInfo(id).isOnHold);
        QCOMPARE(delegate->followedCallId(), id);
        QTRY_COMPARE(delegate->callPillText(), QStringLiteral("2000"));
    }

    // The exchange's own re-INVITE crosses the user's hold (or resume) from the call window, and
    // each side refuses the other's with 491. While the engine waits to offer again the window
    // and the shell's call pill show what the user asked; answered, they stay so; refused again,
    // they show the call as it was and an alert says the hold (or resume) failed.
    void glareOnHoldAndResumeFromTheCallWindow_data() { addGlareRows(); }
    void glareOnHoldAndResumeFromTheCallWindow()
    {
        QFETCH(QString, number);
        QFETCH(bool, resume);
        QFETCH(bool, refusedAgain);
        const int id = placeAndWait(number, SIPCallInfo::Connected);
        QVERIFY(id >= 0);
        auto *status = delegate->callView()->findChild<QLabel *>(QStringLiteral("statusLabel"));
        QVERIFY(status);
        QTRY_COMPARE(status->text(), QStringLiteral("Active"));
        // What the exchange received of this call from here on.
        const auto count = [&](const QString &first, const QString &part = {}) {
            return int(exchange.messagesStartingWith(first).filter(part).size());
        };
        const int invites = count(QStringLiteral("INVITE"));
        const int acks = count(QStringLiteral("ACK"));
        const int retaken = count(QStringLiteral("SIP/2.0 200"), QStringLiteral("CSeq: 2 INVITE"));
        const auto settled = [&](int offers) {
            return count(QStringLiteral("INVITE")) - invites == offers && count(QStringLiteral("ACK")) - acks == offers;
        };
        KTAppTest::MessageBoxAnswerer answerer;
        if (resume) {
            delegate->callView()->holdButtonPressed();
            QTRY_VERIFY_WITH_TIMEOUT(settled(1), 10000);
            QTRY_COMPARE(status->text(), QStringLiteral("On Hold"));
        }
        const int offers = resume ? 2 : 1;
        delegate->callView()->holdButtonPressed();
        // Refused, and the exchange's own offer made again is taken: the window shows what was asked.
        QTRY_VERIFY_WITH_TIMEOUT(count(QStringLiteral("SIP/2.0 200"), QStringLiteral("CSeq: 2 INVITE")) > retaken, 10000);
        QCOMPARE(status->text(), resume ? QStringLiteral("Connected") : QStringLiteral("On Hold"));
        QCOMPARE(delegate->callView()->isHeld(), !resume);
        const QString held = QStringLiteral("1 call on hold");
        QTRY_COMPARE(delegate->callPillText(), resume ? number : held);
        QTRY_VERIFY_WITH_TIMEOUT(settled(offers + 1), 4000 + kEngineLatenessMs + 2000);
        if (refusedAgain) {
            QTRY_COMPARE(answerer.seen.size(), 1);
            QCOMPARE(answerer.seen.first().title, resume ? QStringLiteral("Resume Failed") : QStringLiteral("Hold Failed"));
            QCOMPARE(answerer.seen.first().text, resume ? QStringLiteral("Failed to take the call off hold. The call is still on hold.")
                                                       : QStringLiteral("Failed to put the call on hold. The call is still connected."));
            QTRY_COMPARE(status->text(), resume ? QStringLiteral("On Hold") : QStringLiteral("Active"));
            QCOMPARE(delegate->callView()->isHeld(), resume);
            QTRY_COMPARE(delegate->callPillText(), resume ? held : number);
        } else {
            QTRY_COMPARE(status->text(), resume ? QStringLiteral("Active") : QStringLiteral("On Hold"));
            QCOMPARE(sip()->callInfo(id).isOnHold, !resume);
            QCOMPARE(delegate->callView()->isHeld(), !resume);
            QCOMPARE(delegate->callPillText(), resume ? number : held);
            QVERIFY(answerer.seen.isEmpty());
        }
    }

    // The call page's time is the call's own: a new call that rings shows nothing of the call
    // before, and a call counts from its connect across hold and resume.
    void callPageTimeAcrossRingConnectHoldResume()
    {
        QLabel *status = nullptr;
        const auto durationText = [&] { return delegate->callView()->durationText(); };

        // A first call, held and resumed after eleven seconds: its time is on the window when it ends.
        const int first = placeAndWait(QStringLiteral("2000"), SIPCallInfo::Connected);
        QVERIFY(first >= 0);
        status = delegate->callView()->findChild<QLabel *>("statusLabel");
        clockOffsetSeconds = 11;
        delegate->callView()->holdButtonPressed();
        QTRY_VERIFY(sip()->callInfo(first).isOnHold);
        QTRY_COMPARE(status->text(), QStringLiteral("On Hold"));
        delegate->resumeHeldCall(first);
        QTRY_VERIFY2(durationText() >= QLatin1String("00:11") && durationText() <= QLatin1String("00:13"),
                     qPrintable(durationText()));
        delegate->callView()->endCallButtonPressed();
        QVERIFY(noCallsLeft());
        QVERIFY(durationText().startsWith(QLatin1String("00:1")));

        // A call that only rings: no time yet.
        QVERIFY(placeAndWait(QStringLiteral("487"), SIPCallInfo::Early) >= 0);
        QCOMPARE(status->text(), QStringLiteral("Calling..."));
        QCOMPARE(durationText(), QStringLiteral("00:00"));
        QTest::qWait(1300);
        QCOMPARE(durationText(), QStringLiteral("00:00"));
        delegate->callView()->endCallButtonPressed();
        QVERIFY(noCallsLeft());

        // Connected, forty seconds on, held and resumed: the count goes on from forty.
        clockOffsetSeconds = 100;
        const int second = placeAndWait(QStringLiteral("2000"), SIPCallInfo::Connected);
        QVERIFY(second >= 0);
        QVERIFY2(durationText() <= QLatin1String("00:02"), qPrintable(durationText()));
        clockOffsetSeconds = 140;
        delegate->callView()->holdButtonPressed();
        QTRY_VERIFY(sip()->callInfo(second).isOnHold);
        emit qobject_cast<KTShellWindowController *>(delegate->shellWindow())->didInvokeCallPill();
        QTRY_VERIFY(!sip()->callInfo(second).isOnHold);
        QTRY_VERIFY2(durationText() >= QLatin1String("00:40") && durationText() <= QLatin1String("00:42"),
                     qPrintable(durationText()));
        // It counts on (same "mm:ss" form, so the texts compare as the times do).
        QTRY_VERIFY_WITH_TIMEOUT(durationText() >= QLatin1String("00:42"), 4000);
        QVERIFY2(durationText() < QLatin1String("00:50"), qPrintable(durationText()));
    }

    // Who is on the line: the name the service gave, else the caller's own display name, else the
    // number; a hold and a resume change none of it.
    void callerNamesThroughHoldAndResume_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("ringing");
        QTest::addColumn<QString>("answered");
        QTest::newRow("named by the service") << "5551110001" << "A" << "Alice First" << "Alice First";
        QTest::newRow("only the caller's name") << "5553330003" << "Far End" << "Far End" << "Far End";
        QTest::newRow("digits as the display name") << "5553330003" << "5553330003" << "(555) 333-0003"
                                                    << "(555) 333-0003";
    }
    void callerNamesThroughHoldAndResume()
    {
        QFETCH(QString, user);
        QFETCH(QString, displayName);
        QFETCH(QString, ringing);
        QFETCH(QString, answered);
        QSignalSpy incoming(sip(), &SIPManager::incomingCall);
        SippProcess caller;
        QVERIFY(ring(caller, QStringLiteral("caller-named.xml"), user, displayName));
        const SIPCallInfo call = waitForIncoming(incoming);
        QVERIFY(call.callId >= 0);
        QTRY_VERIFY(cnamLookups().contains(user));
        QTRY_COMPARE(delegate->incomingView()->displayName(), ringing);
        delegate->incomingView()->answerButtonPressed();
        QTRY_COMPARE(sip()->callInfo(call.callId).state, int(SIPCallInfo::Connected));
        auto *name = delegate->callView()->findChild<QLabel *>("nameLabel");
        QTRY_COMPARE(name->text(), answered);
        delegate->callView()->holdButtonPressed();
        QTRY_VERIFY(sip()->callInfo(call.callId).isOnHold);
        delegate->resumeHeldCall(call.callId);
        QTRY_VERIFY(!sip()->callInfo(call.callId).isOnHold);
        QTRY_COMPARE(delegate->callView()->findChild<QLabel *>("statusLabel")->text(), QStringLiteral("Connected"));
        QCOMPARE(name->text(), answered);
    }

    // Whom we call: the number when nobody named it, never "Unknown Caller".
    void outgoingCallShowsTheNumber()
    {
        QVERIFY(placeAndWait(QStringLiteral("5554440004"), SIPCallInfo::Connected) >= 0);
        QTRY_VERIFY(cnamLookups().contains(QStringLiteral("5554440004")));
        QTest::qWait(200);
        QCOMPARE(delegate->callView()->findChild<QLabel *>("nameLabel")->text(), QStringLiteral("(555) 444-0004"));
        QTRY_COMPARE(delegate->callPillText(), QStringLiteral("5554440004"));
    }

    // A blind transfer: REFER to the exchange, the call ends and the transfer is over.
    void blindTransferEndsTheCall()
    {
        KTLogCapture log;
        const int id = placeAndWait(QStringLiteral("2000"), SIPCallInfo::Connected);
        QVERIFY(id >= 0);
        delegate->transferCallToTarget(QStringLiteral("2002"), false);
        QVERIFY(log.containsPart(QStringLiteral("*** TRANSFER *** initiated to 2002")));
        QTRY_VERIFY(!exchange.messagesStartingWith(QStringLiteral("REFER")).isEmpty());
        QVERIFY(exchange.messagesStartingWith(QStringLiteral("REFER")).last().contains(QLatin1String("sip:2002@")));
        QVERIFY(noCallsLeft());
        QTRY_VERIFY(!delegate->transferInProgress());
        QCOMPARE(latestRecord()->statusText(), QStringLiteral("Answered"));
    }

    // Transfer requests that cannot work tell the user, in plain text.
    void transferWithoutCallOrTarget_data()
    {
        QTest::addColumn<bool>("withCall");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("voicemail");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("no call") << false << "2002" << false << "Cannot Transfer" << "No active call or invalid extension";
        QTest::newRow("empty target") << true << "" << true << "Cannot Transfer"
                                      << "No active call or invalid voicemail extension";
        QTest::newRow("refused target") << true << "<b>x</b>" << false << "Transfer Failed"
                                        << "Failed to transfer call to extension <b>x</b>";
    }
    void transferWithoutCallOrTarget()
    {
        QFETCH(bool, withCall);
        QFETCH(QString, target);
        QFETCH(bool, voicemail);
        QFETCH(QString, title);
        QFETCH(QString, text);
        if (withCall)
            QVERIFY(placeAndWait(QStringLiteral("2000"), SIPCallInfo::Connected) >= 0);
        const int refers = exchange.messagesStartingWith(QStringLiteral("REFER")).size();
        KTAppTest::MessageBoxAnswerer answerer;
        delegate->transferCallToTarget(target, voicemail);
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.first().title, title);
        QCOMPARE(answerer.seen.first().text, text);
        QCOMPARE(answerer.seen.first().format, Qt::PlainText);
        QCOMPARE(exchange.messagesStartingWith(QStringLiteral("REFER")).size(), refers);
        QVERIFY(!delegate->transferInProgress());
    }

    // Two calls joined: the held one is taken off hold at its far end.
    void conferenceOfTwoCalls()
    {
        KTLogCapture log;
        const int first = placeAndWait(QStringLiteral("2000"), SIPCallInfo::Connected);
        const int second = placeAndWait(QStringLiteral("2001"), SIPCallInfo::Connected);
        QVERIFY(first >= 0 && second >= 0);
        QTRY_VERIFY(sip()->callInfo(first).isOnHold);
        delegate->callView()->conferenceButtonPressed();
        QVERIFY(log.contains(QStringLiteral("[AppDelegate] Successfully conferenced all calls")));
        QTRY_VERIFY(!sip()->callInfo(first).isOnHold);
        QTRY_VERIFY(sip()->callInfo(first).inConference && sip()->callInfo(second).inConference);
        QVERIFY(delegate->heldCallInfos().isEmpty());
    }

    // The audio menu lists the engine's devices, or says there are none, and the system default.
    void audioMenu()
    {
        QVERIFY(placeAndWait(QStringLiteral("2000"), SIPCallInfo::Connected) >= 0);
        QStringList entries;
        QList<bool> enabled;
        readAudioMenu(entries, enabled);
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.value(0), QStringLiteral("Input"));
        QVERIFY(!enabled.value(0));
        QCOMPARE(entries.value(1), QStringLiteral("  System Default"));
        QVERIFY(entries.contains(QStringLiteral("Output")));
        QCOMPARE(entries.last(), QStringLiteral("Open Sound Settings\u2026"));
        const QList<SIPAudioDevice> inputs = sip()->audioInputDeviceNames();
        if (inputs.isEmpty()) {
            QCOMPARE(entries.value(2), QStringLiteral("  No input devices"));
            QVERIFY(!enabled.value(2));
        } else {
            QVERIFY(entries.value(2).startsWith(QStringLiteral("  ") + inputs.first().name));
        }
    }

    // The dial popover opens on the screen and closes when asked for again.
    void dialPopoverToggles()
    {
        delegate->showDialPopover();
        QFrame *popover = delegate->dialPopoverFrame();
        QVERIFY(popover);
        QTRY_VERIFY(popover->isVisible());
        QCOMPARE(popover->size(), QSize(375, 100));
        QVERIFY(popover->screen()->availableGeometry().contains(popover->geometry()));
        delegate->showDialPopover();
        QVERIFY(!popover->isVisible());
    }

    // The remote party as the stack reports it, read for name and number.
    void callerFromRemote_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::newRow("name and address") << "\"Ann Lee\" <sip:5551234567@pbx.example>" << "Ann Lee" << "5551234567";
        QTest::newRow("formatted international")
            << "\"X\" <sip:+1 (555) 123-4567@pbx.example>" << "X" << "+15551234567";
        QTest::newRow("extension") << "<sip:204@pbx.example>" << "" << "204";
        QTest::newRow("dialled extension") << "sip:99204@pbx.example" << "" << "204";
        QTest::newRow("long number with 99") << "sip:9912345@pbx.example" << "" << "9912345";
        // Digits in an unquoted display name are not the caller's number.
        QTest::newRow("digits in the name") << "Suite 3 <sip:5551234567@pbx.example>" << "" << "5551234567";
        QTest::newRow("empty") << "" << "" << "";
    }
    void callerFromRemote()
    {
        QFETCH(QString, remote);
        QFETCH(QString, name);
        QFETCH(QString, number);
        const QVariantMap info = AppDelegate::callerInfoFromRemote(remote);
        QCOMPARE(info.value(QStringLiteral("name")).toString(), name);
        QCOMPARE(info.value(QStringLiteral("number")).toString(), number);
    }

    // The name of whom we call is asked for by the number they answer to: a dialled extension
    // loses its 99.
    void outgoingCallerNameLookup_data()
    {
        QTest::addColumn<QString>("dialled");
        QTest::addColumn<QString>("asked");
        QTest::newRow("99 and an extension") << "99204" << "204";
        QTest::newRow("two digits") << "99" << "99";
        QTest::newRow("seven digits") << "9912345" << "9912345";
    }
    void outgoingCallerNameLookup()
    {
        QFETCH(QString, dialled);
        QFETCH(QString, asked);
        const int before = cnamLookups().size();
        QVERIFY(placeAndWait(dialled, SIPCallInfo::Connected) >= 0);
        QTRY_VERIFY(cnamLookups().size() > before);
        QCOMPARE(cnamLookups().at(before), asked);
    }

    // What the screens ask to dial, with digitsOnly: formatting goes, dial characters stay.
    void screenDialing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("dialled");
        QTest::newRow("formatted") << "(555) 123-4567" << "5551234567";
        QTest::newRow("star code") << "*72" << "*72";
        QTest::newRow("international") << "+44 20 7946 0000" << "+442079460000";
        QTest::newRow("a name") << "john" << "";
    }
    void screenDialing()
    {
        QFETCH(QString, typed);
        QFETCH(QString, dialled);
        const int invites = exchange.messagesStartingWith(QStringLiteral("INVITE")).size();
        QSignalSpy states(sip(), &SIPManager::callStateChanged);
        delegate->placeCallToNumber(typed, true);
        if (dialled.isEmpty()) {
            QTest::qWait(500);
            QCOMPARE(states.size(), 0);
            QCOMPARE(exchange.messagesStartingWith(QStringLiteral("INVITE")).size(), invites);
            return;
        }
        QTRY_VERIFY(exchange.messagesStartingWith(QStringLiteral("INVITE")).size() > invites);
        const QString invite = exchange.messagesStartingWith(QStringLiteral("INVITE")).last();
        const QString requestLine = invite.section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(requestLine.startsWith(QStringLiteral("INVITE sip:") + dialled + QLatin1Char('@'))
                     || requestLine.startsWith(QStringLiteral("INVITE sip:")
                                               + QString::fromLatin1(QUrl::toPercentEncoding(dialled))
                                               + QLatin1Char('@')),
                 qPrintable(requestLine));
    }

    // Last, as it stops the engine: with no device listed, each direction offers the system
    // default and says it has none.
    void audioMenuWithoutDevices()
    {
        sip()->stop();
        QStringList entries;
        QList<bool> enabled;
        readAudioMenu(entries, enabled);
        const QStringList expected{QStringLiteral("Input"), QStringLiteral("  System Default"),
                                   QStringLiteral("  No input devices"), QStringLiteral("-"),
                                   QStringLiteral("Output"), QStringLiteral("  System Default"),
                                   QStringLiteral("  No output devices"), QStringLiteral("-"),
                                   QStringLiteral("Open Sound Settings\u2026")};
        QCOMPARE(entries, expected);
        QCOMPARE(enabled, (QList<bool>{false, true, false, true, false, true, false, true, true}));
    }
};

QTEST_MAIN(tst_AppCalls)
#include "tst_appcalls.moc"
