// Command lines and links: the numbers and handles a link carries, batches of links, links that
// came before launch, the dial confirmation and the alerts on the way. Runs under Xvfb without a
// tray host, as on a desktop without a tray.
#include "AppDelegate.h"
#include "KTAppScriptedPhone.h"
#include "KTLogCapture.h"
#include "KTSettings.h"
#include "KTTestTray.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSystemTrayIcon>

#include <memory>

class BrowserSink : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void open(const QUrl &) {}
};

class tst_AppURLs : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    BrowserSink browser;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;

    bool signInRegistered(bool withPhone)
    {
        return phone.signIn(standIn, delegate, withPhone) && (!withPhone || phone.registerPhone());
    }
    static int count(const KTLogCapture &log, const QString &line)
    {
        return int(log.lines.count(line));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    }

    void init()
    {
        KTAppTest::signOutAndStopSIP();
        phone.forgetStack();
        delegate = new AppDelegate;
    }

    void cleanup()
    {
        delete delegate;
        delegate = nullptr;
        SIPManager::instance()->stop();
        KTAppTest::deleteTopLevelWidgets();
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    void numberFromDialURL_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("number");
        QTest::newRow("tel with punctuation") << "tel:+1 (555) 123-4567" << "+15551234567";
        QTest::newRow("tel with slashes") << "tel://555-0100" << "5550100";
        QTest::newRow("tel with star and hash") << "tel:*72%23" << "*72#";
        QTest::newRow("callto, upper-case scheme") << "CALLTO:+44 20 7946 0018" << "+442079460018";
        QTest::newRow("tel with letters") << "tel:1-800-FLOWERS" << "1800";
        QTest::newRow("keltrano dial host") << "keltrano://dial/+1%20555%20010%200199" << "+15550100199";
        QTest::newRow("keltrano call host") << "keltrano://call/201" << "201";
        QTest::newRow("keltrano dial without path") << "keltrano://dial/" << "";
        QTest::newRow("keltrano number as host") << "keltrano://555-0100" << "5550100";
        QTest::newRow("keltrano without host") << "keltrano:555-0100" << "5550100";
        QTest::newRow("other scheme") << "https://example.com/5550100" << "";
    }

    void numberFromDialURL()
    {
        QFETCH(QString, url);
        QFETCH(QString, number);
        QCOMPARE(AppDelegate::numberFromDialURL(QUrl(url)), number);
    }

    void ringHandlesFromURL_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("handles");
        QTest::newRow("none") << "keltrano://meet/abc" << QStringList{};
        QTest::newRow("same handle twice, kept") << "keltrano://meet/abc?ring=@Ann,ann" << QStringList{"ann", "ann"};
        QTest::newRow("key in other case, spaces, empty parts") << "keltrano://meet/abc?RING=%20bo%20,,@Cy,@"
                                                                 << QStringList{"bo", "cy"};
        QTest::newRow("first ring item only") << "keltrano://meet/abc?ring=a&ring=b" << QStringList{"a"};
    }

    void ringHandlesFromURL()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, handles);
        QCOMPARE(AppDelegate::ringHandlesFromURL(QUrl(url)), handles);
    }

    // A desktop without a tray: the icon stays hidden, and the pairing window is the way in.
    void noTrayHostLeavesTheIconHidden()
    {
        KTLogCapture log;
        delegate->applicationDidFinishLaunching();
        QVERIFY(delegate->statusTrayIcon());
        QVERIFY(!delegate->statusTrayIcon()->isVisible());
        QVERIFY(log.contains(QStringLiteral("[AppDelegate] No system tray on this desktop \u2014 the main window is the "
                                            "way in (Ubuntu: the AppIndicator extension shows it)")));
        QCOMPARE(log.lines.last(), QStringLiteral("[AppDelegate] User not logged in - showing pairing window"));
        QTRY_VERIFY(delegate->pairingWindow() && delegate->pairingWindow()->isVisible());
    }

    // Links of the first command line wait for launch and are handled once, on a later pass.
    void linksBeforeLaunchAreHandledOnce()
    {
        KTLogCapture log;
        KTAppTest::MessageBoxAnswerer answerer;
        delegate->handleArguments({"keltrano-voice", "tel:555-0100", "--dial"});
        delegate->handleArguments({"keltrano-voice", "callto:555-0101"});
        QVERIFY(log.contains("[AppDelegate] Received URL callback with 1 URLs (hasFinishedLaunching: false)"));
        delegate->applicationDidFinishLaunching();
        QVERIFY(log.contains("[AppDelegate] Processing 2 pending URLs"));
        QCOMPARE(count(log, "[AppDelegate] Handling dial URL (scheme tel)"), 0);
        QTRY_COMPARE(count(log, "[AppDelegate] Handling dial URL (scheme callto)"), 1);
        QTest::qWait(300);
        QCOMPARE(count(log, "[AppDelegate] Handling dial URL (scheme tel)"), 1);
        QCOMPARE(count(log, "[AppDelegate] Handling dial URL (scheme callto)"), 1);
        // Signed out: each link is refused with the pairing hint.
        QTRY_COMPARE(answerer.titles(), (QStringList{"Cannot Make Call", "Cannot Make Call"}));
        QCOMPARE(answerer.seen.first().text, QStringLiteral("Please pair the application first before making calls."));
    }

    // A batch: the meeting is asked about, the sign-in callback ends the batch when the sign-in
    // service takes it; a link it refuses lets the batch go on.
    void batchMeetingCallbackTelephone_data()
    {
        QTest::addColumn<QString>("middle");
        QTest::addColumn<bool>("browserSignInPending");
        QTest::addColumn<bool>("telephoneHandled");
        QTest::addColumn<bool>("pairs");
        QTest::newRow("callback taken") << "keltrano-voice://auth?code=" + KTAppTest::kCode << true << false << true;
        QTest::newRow("callback with nothing pending") << "keltrano-voice://auth?code=" + KTAppTest::kCode << false
                                                       << false << false;
        QTest::newRow("link the sign-in service refuses") << "mailto:someone@example.com" << false << true << false;
    }

    void batchMeetingCallbackTelephone()
    {
        QFETCH(QString, middle);
        QFETCH(bool, browserSignInPending);
        QFETCH(bool, telephoneHandled);
        QFETCH(bool, pairs);
        QVERIFY(KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(5060)));
        const int exchangesBefore = KTAppTest::requestsTo(standIn, QStringLiteral("get_pairing_data"), 443);
        delegate->applicationDidFinishLaunching();
        if (browserSignInPending)
            KTLoginManager::instance()->startLoginWithBrowser();
        KTLogCapture log;
        KTAppTest::MessageBoxAnswerer answerer(QStringLiteral("Cancel"));
        delegate->openURLs({QUrl("keltrano://meet/abc-defg-hij?ring=@Ann,bo"), QUrl(middle), QUrl("tel:555-0100")});
        QTRY_VERIFY(answerer.titles().contains("Keltrano Voice"));
        const auto meeting = answerer.seen.first();
        QCOMPARE(meeting.text, QStringLiteral("Join meeting ABCDEFGHIJ?"));
        QVERIFY(meeting.informative.contains(QLatin1String("ann, bo")));
        QVERIFY(log.contains("[AppDelegate] meet URL \u2192 join by code ABCDEFGHIJ ringing ann, bo"));
        if (pairs)
            QTRY_VERIFY_WITH_TIMEOUT(KTLoginManager::instance()->isLoggedIn(), 10000);
        QTest::qWait(500);
        QCOMPARE(KTLoginManager::instance()->isLoggedIn(), pairs);
        QCOMPARE(log.contains("[AppDelegate] Handling dial URL (scheme tel)"), telephoneHandled);
        QCOMPARE(answerer.titles().contains("Cannot Make Call"), telephoneHandled);
        if (!pairs)
            QCOMPARE(KTAppTest::requestsTo(standIn, QStringLiteral("get_pairing_data"), 443), exchangesBefore);
    }

    // 4,000 meeting links handed over in a burst (they nested modal confirmations until the stack
    // overflowed): one confirmation at a time; repeats of the link being confirmed or of a waiting
    // one are dropped; other links wait in order, up to the bound; later links are confirmed again.
    void linkFloodIsConfirmedOneAtATime()
    {
        delegate->applicationDidFinishLaunching();
        KTLogCapture log;
        for (int i = 0; i < 4000; ++i) {
            // Mostly the first room again; rooms of their own in between, each handed over twice.
            const int room = i % 40 == 20 ? i / 80 + 1 : 0;
            delegate->openURLs({QUrl(QStringLiteral("keltrano://meet/room-%1").arg(room))});
        }
        // Boxes are answered only once every hand-over has arrived (it is posted after them).
        std::unique_ptr<KTAppTest::MessageBoxAnswerer> answerer;
        QMetaObject::invokeMethod(this, [&answerer] { answerer = std::make_unique<KTAppTest::MessageBoxAnswerer>(QStringLiteral("Cancel")); },
                                  Qt::QueuedConnection);
        QStringList expected{QStringLiteral("Join meeting ROOM0?")};
        for (int room = 1; room <= AppDelegate::kMaxWaitingLinks; ++room)
            expected << QStringLiteral("Join meeting ROOM%1?").arg(room);
        QTRY_VERIFY_WITH_TIMEOUT(answerer && answerer->seen.size() == expected.size(), 30000);
        QTest::qWait(500);
        QStringList texts;
        for (const auto &box : answerer->seen)
            texts << box.text;
        QCOMPARE(texts, expected);
        QCOMPARE(count(log, "[AppDelegate] Link dropped: the same link is being confirmed or waits already"), 1);
        QVERIFY(log.contains(QStringLiteral("[AppDelegate] %1 links were dropped while others were being confirmed")
                                 .arg(4000 - expected.size())));
        QCOMPARE(count(log, "[AppDelegate] User cancelled meet URL"), expected.size());
        // Once the burst is over, a link is confirmed again, as is the first room.
        delegate->openURLs({QUrl("keltrano://meet/room-0")});
        QTRY_COMPARE(answerer->seen.size(), expected.size() + 1);
        QCOMPARE(answerer->seen.last().text, QStringLiteral("Join meeting ROOM0?"));
    }

    // A meeting link without a code (nothing of letters and digits) is only logged.
    void meetingLinkWithoutCode()
    {
        delegate->applicationDidFinishLaunching();
        KTLogCapture log;
        KTAppTest::MessageBoxAnswerer answerer;
        delegate->openURLs({QUrl("keltrano://meet/"), QUrl("keltrano://meet"), QUrl("keltrano://meet/-%20-")});
        QTRY_COMPARE(count(log, "[AppDelegate] meet URL without a valid code"), 3);
        QTest::qWait(100);
        QVERIFY(answerer.seen.isEmpty());
    }

    // The confirmation shows the number formatted and dials it as the link gave it.
    void telephoneLinkDialsAfterConfirmation()
    {
        delegate->applicationDidFinishLaunching();
        QVERIFY(signInRegistered(true));
        KTAppTest::MessageBoxAnswerer answerer(QStringLiteral("Call"));
        delegate->handleArguments({"keltrano-voice", "tel:+1 (555) 010-0199"});
        QTRY_COMPARE(SIPManager::instance()->calls().size(), 1);
        const auto box = answerer.seen.first();
        QCOMPARE(box.title, QStringLiteral("Keltrano Voice"));
        QCOMPARE(box.informative, QStringLiteral("Dial (555) 010-0199?"));
        QStringList buttons = box.buttons;
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"Add Note", "Call", "Cancel", "Message", "See Call History"}));
        QVERIFY2(SIPManager::instance()->calls().first().remoteInfo.contains(QLatin1String("+15550100199")),
                 qPrintable(SIPManager::instance()->calls().first().remoteInfo));
    }

    // An account without a phone: only the no-phone alert, naming the company as plain text.
    void telephoneLinkWithoutPhone()
    {
        delegate->applicationDidFinishLaunching();
        QVERIFY(signInRegistered(false));
        KTAppTest::MessageBoxAnswerer answerer;
        delegate->handleArguments({"keltrano-voice", "tel:555-0100"});
        QTRY_COMPARE(answerer.titles(), QStringList{"No phone in this account"});
        QCOMPARE(answerer.seen.first().text,
                 QStringLiteral("You have no phone extension in Acme Widgets, so calls can't be placed from this "
                                "computer."));
        QCOMPARE(answerer.seen.first().format, Qt::PlainText);
        QTest::qWait(200);
        QCOMPARE(answerer.seen.size(), 1);
    }

    // An earlier version's clear-text credentials are removed at launch, once.
    void legacyCredentialsSettingIsRemovedAtLaunch()
    {
        const QString key = QStringLiteral("com.keltrano.voice.sipCredentials");
        const QString line = QStringLiteral("[AppDelegate] Removed cleartext SIP credentials left in preferences by a "
                                            "previous version");
        KTSettings::setValue(key, QVariantMap{{"passcode", "old"}});
        KTSettings::sync();
        {
            KTLogCapture log;
            delegate->applicationDidFinishLaunching();
            QVERIFY(log.contains(line));
        }
        QVERIFY(!KTSettings::contains(key));
        QSettings written(KTSettings::store()->fileName(), QSettings::IniFormat);
        QVERIFY(!written.contains(key));
        AppDelegate second;
        KTLogCapture log;
        second.applicationDidFinishLaunching();
        QVERIFY(!log.containsPart(QStringLiteral("cleartext")));
    }

    // Pairing by code runs the wiring again: each service signal still arrives once.
    void wiringTwiceDeliversOnce()
    {
        delegate->applicationDidFinishLaunching();
        delegate->connectManagerSignals();
        delegate->connectManagerSignals();
        KTAppTest::MessageBoxAnswerer answerer;
        Q_EMIT KTLoginManager::instance()->didFailWithError(KTLoginErrorCode::InvalidResponse, QStringLiteral("boom"));
        QTRY_COMPARE(answerer.titles(), QStringList{"Login Failed"});
        QTest::qWait(200);
        QCOMPARE(answerer.titles(), QStringList{"Login Failed"});
    }
};

KT_TEST_MAIN_XVFB(tst_AppURLs)
#include "tst_appurls.moc"
