// The shell as the controller drives it: the shell window, its surfaces and the real screens on
// the offscreen platform, the stand-in's contacts, chat and unread-count services, and a scripted
// SIP stack. No audio server runs: the alerts find no output and are logged, nothing plays.
#include "AppDelegate.h"
#include "HelpViewController.h"
#include "KTAppScriptedPhone.h"
#include "KTAppearance.h"
#include "KTLogCapture.h"
#include "KTNavRailView.h"
#include "KTNotificationCenter.h"
#include "KTPhoneViewController.h"
#include "KTSettings.h"
#include "KTSettingsViewController.h"
#include "KTShellHeaderView.h"
#include "KTShellWindowController.h"
#include "KTSocketIOClient.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"
#include "KTTextLine.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QToolButton>

class tst_AppShell : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Created in init and handed to tearDown in cleanup, so a test body can use it without a null
    // check. The screens and windows it returns stay under its control; tests that expect one to
    // disappear hold it in a QPointer.
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;
    // Goes to launchSignedIn together with the delegate and is reset in init when the delegate is
    // replaced. One test signs in twice on the same delegate, so this state has to outlive a
    // single signIn call.
    bool launched = false;

    static constexpr int kChatPort = 3003;
    static constexpr int kContactsPort = 4607;
    // Only the start of the line is fixed, so it is matched with countStarting. With no audio
    // output, the number of these lines stands for the number of alerts that would have sounded.
    static inline const QString kAlertLine = QStringLiteral("[KTRingtoneManager] No audio output for ");

    // Asked of the delegate on each call and not cached, because a layout reset replaces the
    // window. It is null until the delegate has a shell, and callers wait for it before using its
    // members.
    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }

    // Returns without waiting for the shell, so callers that need the window wait for it
    // themselves. An empty unread object leaves the "unread" key out of the profile altogether,
    // which differs from sending counts of 0.
    bool signIn(bool withPhone = true, const QJsonObject &unread = {})
    {
        QJsonObject profile = KTAppTest::sipProfile(5060, 1, QStringLiteral("uuid-7"), withPhone);
        if (!unread.isEmpty())
            profile["unread"] = unread;
        // A paired computer starts: launch fetches the credentials and opens the shell.
        return KTAppScriptedPhone::launchSignedIn(standIn, delegate, profile, launched);
    }
    // The order matters: registration is what opens the shell, so the wait for a visible window
    // comes last. The chain stops at the first failure, and without a phone the registration step
    // is skipped.
    bool signInRegistered(bool withPhone = true)
    {
        return signIn(withPhone) && (!withPhone || phone.registerPhone())
            && QTest::qWaitFor([&] { return shell() && shell()->isVisible(); }, 20000);
    }

    // Counts lines equal to the whole text; countStarting is for lines whose end varies, such as
    // those carrying a number or a name.
    static int count(const KTLogCapture &log, const QString &line) { return int(log.lines.count(line)); }
    static int countStarting(const KTLogCapture &log, const QString &prefix)
    {
        int n = 0;
        for (const QString &line : log.lines)
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    // The contacts service: full loads (every contact) and number look-ups.
    int contactRequests(const QString &method, const QString &tail)
    {
        int n = 0;
        // The query is cut off before the path's end is compared, so "/contacts?page=2" counts as
        // "/contacts". A look-up at "/contacts/search/mobile/like" does not end in "/contacts" and
        // so is not mistaken for a full load.
        for (const QJsonValue &r : standIn.requests("primary", kContactsPort))
            n += (r["method"].toString() == method && r["url"].toString().section('?', 0, 0).endsWith(tail)) ? 1 : 0;
        return n;
    }

    // What the chat service received from this program.
    QStringList chatEvents()
    {
        // Limited to events on the chat port. The names keep the order of the log, which the
        // reconnect test relies on when it compares positions.
        const QJsonArray log = QJsonDocument::fromJson(
                                   standIn.control("GET", QStringLiteral("/realtime/log?port=%1&type=event").arg(kChatPort)))
                                   .array();
        QStringList events;
        for (const QJsonValue &e : log)
            events << e["event"].toString();
        return events;
    }
    void clearChatLog() { standIn.control("DELETE", QStringLiteral("/realtime/log")); }
    // The array holds the event's arguments, one element per argument. A payload that is itself a
    // list therefore has to be wrapped once more to arrive as a single argument.
    void push(const QString &event, const QJsonArray &args)
    {
        standIn.control("POST", QStringLiteral("/realtime/emit"),
                        QJsonDocument(QJsonObject{{"port", kChatPort}, {"event", event}, {"args", args}}).toJson());
    }
    // Ties the test token to user 55 of one account. The counting and alert tests depend on that
    // number: 55 is the signed-in user and other ids are somebody else. The conversations given
    // become that account's list.
    bool seedConversations(const QJsonArray &conversations)
    {
        return standIn.setState(QJsonObject{
            {"chat", QJsonObject{{"keys", QJsonObject{{KTAppTest::kToken, QJsonObject{{"account", "acme"}, {"userId", 55}}}}},
                                 {"accounts", QJsonObject{{"acme", QJsonObject{{"conversations", conversations}}}}}}}});
    }
    static bool chatConnected() { return KTSocketIOClient::clientForService(QStringLiteral("chat"))->isConnected(); }

    // The texts of the side car's banners that are shown.
    QStringList sideCarBanners() const
    {
        QStringList texts;
        QWidget *sideCar = delegate->screenForSurface(QStringLiteral("sidecar"));
        // A missing side car gives the same empty list as one that shows no banner.
        if (!sideCar)
            return texts;
        for (QWidget *child : sideCar->findChildren<QWidget *>()) {
            if (auto *line = dynamic_cast<KTPhoneKit::KTTextLine *>(child)) {
                const QString text = line->text();
                // Visibility is asked of the line's parent, relative to the side car, so the
                // result does not depend on whether the shell itself is on screen. The two words
                // separate the banners from other text lines in the side car.
                if (line->parentWidget() && line->parentWidget()->isVisibleTo(sideCar)
                    && (text.contains(QLatin1String("New")) || text.contains(QLatin1String("Missed"))))
                    texts << text;
            }
        }
        // Sorted so that the layout order does not matter. Expected lists have to be written in
        // string order, as in "2 New Voicemails", "4 Missed Calls", "5 New Messages".
        texts.sort();
        return texts;
    }
    // Takes the first visible label whose whole text is a number, so a label reading "3" gives 3
    // and one holding words is passed over. No such label gives 0, the same as a count of nothing.
    // A shell must exist, as it is used without a check.
    int headerCount() const
    {
        for (QLabel *label : shell()->header->findChildren<QLabel *>()) {
            bool ok = false;
            const int n = label->text().toInt(&ok);
            if (ok && label->isVisibleTo(shell()->header))
                return n;
        }
        return 0;
    }
    // Opens the real menu, reads it and closes it again, so that no popup is left holding the
    // input for the steps that follow. Callers rely on the positions: entry 0 is the voicemail
    // line and entry 1 the missed calls.
    QStringList notificationsMenuTexts()
    {
        delegate->showNotificationsMenu(nullptr);
        QStringList texts;
        auto *menu = qobject_cast<QMenu *>(delegate->lastNotificationsMenu());
        for (QAction *a : menu->actions())
            texts << a->text();
        menu->close();
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAppTest::startStandIn(standIn, {"account", "realtime", "chat", "contacts", "voicemail", "intelligence"}),
                 qPrintable(standIn.lastError()));
        // The controller's delays run at a tenth for the whole class: a delay of 3 s takes 0.3 s.
        // The fixed waits in the tests are chosen with that in mind.
        AppDelegate::setTimeScale(0.1);
        QVERIFY(seedConversations({}));
    }

    void init()
    {
        // Signing out and dropping the sockets come before the new delegate is built, so that
        // events of the previous session do not reach it.
        KTAppTest::signOutAndStopSIP();
        KTSocketIOClient::disconnectAll();
        phone.forgetStack();
        // Every test starts without screens: discarding also forgets the factories, which the
        // next shell registers again.
        for (const char *id : {"contacts", "voicemail", "chat", "callhistory", "intel", "settings", "phone", "help"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        // Runs the event loop, which also carries out deferred deletions, so that widgets on their
        // way out are gone before the settings are cleared.
        QTest::qWait(20);
        // Cleared before the delegate exists, because it reads settings at launch. The pop-out
        // test also depends on this: it expects no saved frame before the first move.
        KTSettings::store()->clear();
        delegate = new AppDelegate;
        launched = false;
    }

    void cleanup() { KTAppScriptedPhone::tearDown(delegate); }

    // The factories registered are the screens that exist; the first registration opens the
    // shell with the side car, once.
    void shellOpensOnceWithItsScreens()
    {
        // Started before the sign-in, since the docking line is written while the shell opens.
        KTLogCapture log;
        QVERIFY(signInRegistered());
        QCOMPARE(count(log, "[AppDelegate] sidecar docked=true shown=true") > 0, true);
        QVERIFY(shell()->hasSideCar());
        // The shell and the delegate must hold the same side car object. Two different ones would
        // mean that counts set through the delegate miss the banners on screen.
        QCOMPARE(shell()->sideCarController.data(), delegate->screenForSurface("sidecar"));
        KTSurfaceRegistry *registry = KTSurfaceRegistry::instance();
        // Each id is paired with the class its factory must build. Asking the registry creates a
        // screen that does not exist yet, and the delegate must then report that same object.
        const QList<QPair<QString, const char *>> built{{"voicemail", "VoicemailViewController"},
                                                        {"contacts", "ContactsViewController"},
                                                        {"chat", "ChatViewController"},
                                                        {"callhistory", "CallHistoryViewController"},
                                                        {"intel", "CallIntelligenceViewController"},
                                                        {"settings", "KTSettingsViewController"}};
        for (const auto &[id, className] : built) {
            QWidget *screen = registry->controllerForSurface(id);
            QVERIFY2(screen && screen->inherits(className), qPrintable(id));
            QCOMPARE(delegate->screenForSurface(id), screen);
        }
        // The header's account button carries the extension's initials, whenever the
        // credentials arrived.
        const auto initials = [this] {
            QStringList texts;
            for (QToolButton *b : shell()->header->findChildren<QToolButton *>())
                texts << b->text();
            return texts;
        };
        // Retried because the credentials can arrive after the shell has opened, and the button's
        // text then changes late.
        QTRY_VERIFY(initials().contains("FD"));
        QWidget *first = shell();
        delegate->openShell();
        delegate->openShell();
        QCOMPARE(delegate->shellWindow(), first);
    }

    // Two requests for one screen: one screen, one set of connections, so a request coming from
    // it reaches its handler once.
    void twoRequestsMakeOneScreen()
    {
        QVERIFY(signInRegistered());
        delegate->showShellSurface("contacts");
        QWidget *contacts = delegate->screenForSurface("contacts");
        delegate->showShellSurface("contacts");
        QCOMPARE(delegate->screenForSurface("contacts"), contacts);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("contacts"));
        // The capture starts only now, so the showSurface lines of the two calls above are not
        // counted. If the second request had connected the screen again, the count below would be
        // 2.
        KTLogCapture log;
        // Raised by name, which needs no cast to the screen's class. The result is checked right
        // after without a wait, so the handler has to run within this call.
        QMetaObject::invokeMethod(contacts, "didRequestAddNoteForNumber", Q_ARG(QString, "5550100"),
                                  Q_ARG(QString, "Ann"));
        QCOMPARE(countStarting(log, "[Shell] showSurface intel "), 1);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("intel"));
    }

    // A contact request shows the number without loading the whole address book; the rail's
    // contacts afterwards reuse that screen. A screen opened from the rail loads everything.
    void contactsFromARequestSkipTheFullLoad()
    {
        QVERIFY(signInRegistered());
        const int loadsBefore = contactRequests("GET", "/contacts");
        delegate->routeContactForNumber("+1 (555) 010-0199", QString(), false);
        QWidget *contacts = delegate->screenForSurface("contacts");
        QVERIFY(contacts);
        QTRY_COMPARE(contactRequests("POST", "/contacts/search/mobile/like"), 1);
        QTest::qWait(200);
        QCOMPARE(contactRequests("GET", "/contacts"), loadsBefore);
        delegate->showShellSurface("contacts");
        QCOMPARE(delegate->screenForSurface("contacts"), contacts);
        QTest::qWait(200);
        QCOMPARE(contactRequests("GET", "/contacts"), loadsBefore);

        delegate->resetAccountSurfaces();
        // Raises the rail's own signal, so the path from a click to the screen is covered and not
        // only the delegate's method. The old pointer is merely compared afterwards, as the reset
        // gives up that screen.
        Q_EMIT shell()->rail->didSelectSurface(QStringLiteral("contacts"), false);
        QVERIFY(delegate->screenForSurface("contacts") != contacts);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("contacts"));
        QTRY_COMPARE(contactRequests("GET", "/contacts"), loadsBefore + 1);
    }

    // The method refuses while the shell is hidden: it returns false, leaves the window hidden and
    // does not even build the screen. showShellSurface, in contrast, brings the shell back. In a
    // visible shell, a surface that is already primary stays alone, while another one goes into
    // the secondary pane and leaves the primary in place.
    void showSurfaceInVisibleShell()
    {
        QVERIFY(signIn());
        QTRY_VERIFY(shell());
        shell()->hide();
        QVERIFY(!delegate->showSurfaceInVisibleShell("contacts"));
        QVERIFY(!shell()->isVisible());
        QVERIFY(!delegate->screenForSurface("contacts"));

        delegate->showShellSurface("chat");
        QVERIFY(shell()->isVisible());
        QVERIFY(delegate->showSurfaceInVisibleShell("chat"));
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("chat"));
        QCOMPARE(shell()->secondarySurfaceID(), QString());
        QVERIFY(delegate->showSurfaceInVisibleShell("contacts"));
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("chat"));
        QCOMPARE(shell()->secondarySurfaceID(), QStringLiteral("contacts"));
    }

    // Beside the phone means in its detail area; beside anything else, the secondary pane.
    void contactRequestsBesideThePhoneOrChat()
    {
        QVERIFY(signInRegistered());
        delegate->showShellSurface("phone");
        // This local hides the scripted phone of the same name for the rest of the test; here it
        // is the phone's screen.
        QWidget *phone = delegate->screenForSurface("phone");
        QVERIFY(phone);
        // Shown once only so that the screen exists and can raise its request; the phone becomes
        // primary again right after.
        delegate->showShellSurface("callhistory");
        QWidget *history = delegate->screenForSurface("callhistory");
        delegate->showShellSurface("phone");
        // The chat is placed beside the phone first, so the contact request has something to
        // displace and the empty secondary pane below is a real result.
        delegate->showSurfaceInVisibleShell("chat");
        QMetaObject::invokeMethod(history, "didRequestContactForNumber", Q_ARG(QString, "5550100"),
                                  Q_ARG(QString, "Ann"));
        QWidget *contacts = delegate->screenForSurface("contacts");
        QVERIFY(contacts);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("phone"));
        QVERIFY(phone->isAncestorOf(contacts));
        QCOMPARE(shell()->secondarySurfaceID(), QString());

        delegate->showShellSurface("chat");
        delegate->routeContactForNumber("5550100", "Ann", true);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("chat"));
        QCOMPARE(shell()->secondarySurfaceID(), QStringLiteral("contacts"));
        // The same contacts widget has moved: the routing took it out of the phone's detail area,
        // and no second one was built.
        QVERIFY(!phone->isAncestorOf(contacts));
    }

    // See all calls while chat is primary: one "Recent Activity" pane, the earlier summary gone;
    // with the shell hidden the number's call-intelligence history answers.
    void seeAllCallsSummaries()
    {
        QVERIFY(signInRegistered());
        delegate->showShellSurface("chat");
        // Contacts is opened only to have a screen that can raise the request. Chat is then made
        // primary again, as the summary pane depends on what is primary.
        delegate->showShellSurface("contacts");
        QWidget *contacts = delegate->screenForSurface("contacts");
        delegate->showShellSurface("chat");
        QMetaObject::invokeMethod(contacts, "didRequestSeeAllCallsForNumber", Q_ARG(QString, "5550100"));
        // A QPointer, because this summary is to be deleted when the second one replaces it. The
        // retry on it below allows for a deletion that happens later in the event loop.
        QPointer<QWidget> first = shell()->secondaryHost ? shell()->secondaryHost->hostedWidget() : nullptr;
        QVERIFY(first && first->inherits("KTNumberSummaryViewController"));
        QCOMPARE(shell()->secondaryHost->titleText(), QStringLiteral("Recent Activity"));
        QMetaObject::invokeMethod(contacts, "didRequestSeeAllCallsForNumber", Q_ARG(QString, "5550111"));
        QWidget *second = shell()->secondaryHost->hostedWidget();
        QVERIFY(second && second != first.data());
        QTRY_VERIFY(!first);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("chat"));

        shell()->hide();
        QMetaObject::invokeMethod(contacts, "didRequestSeeAllCallsForNumber", Q_ARG(QString, "5550122"));
        QVERIFY(shell()->isVisible());
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("intel"));
    }

    // Losing the phone on a refresh undocks the side car, hides the dial popover and closes the
    // voicemail window; the same availability applied again changes and logs nothing.
    void losingThePhone()
    {
        QVERIFY(signInRegistered());
        delegate->openSurfaceWindow("voicemail");
        QWidget *voicemailWindow = delegate->surfaceWindowForId("voicemail");
        QVERIFY(voicemailWindow && voicemailWindow->isVisible());
        // Captured only after the sign-in, so the lines written when the phone first became
        // available do not disturb the counts of 1 and 0 below.
        KTLogCapture log;
        // A newer configuration version for the same account with the phone switched off, so the
        // session itself goes on and only the availability changes.
        QVERIFY(KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(5060, 2, QStringLiteral("uuid-7"), false)));
        KTLoginManager::instance()->fetchSIPCredentials();
        QTRY_COMPARE(count(log, "[AppDelegate] Phone not available in this account"), 1);
        QVERIFY(!shell()->hasSideCar());
        QVERIFY(!voicemailWindow->isVisible());
        delegate->applyPhoneAvailability();
        delegate->applyPhoneAvailability();
        QCOMPARE(count(log, "[AppDelegate] Phone not available in this account"), 1);
        QCOMPARE(count(log, "[AppDelegate] Phone available"), 0);
        // The phone's surfaces are refused now.
        delegate->showShellSurface("voicemail");
        QVERIFY(shell()->primarySurfaceID() != QLatin1String("voicemail"));
    }

    void popOutWindows_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("frameKey");
        // The columns are the surface, its window title, the size of a first opening and the
        // settings key of its frame. Voicemail opens 620 wide because its minimum width exceeds
        // the preset. A surface without a preset of its own gets 800 by 600 and a key made from
        // its id.
        QTest::newRow("contacts") << "contacts" << "Contacts" << QSize(800, 600) << "ContactsWindowFrame";
        QTest::newRow("voicemail: the minimum width wins") << "voicemail" << "Voicemail" << QSize(620, 500)
                                                            << "VoicemailWindowFrame";
        QTest::newRow("no screen of its own") << "phone" << KTSurfaceHost::defaultTitleForSurface("phone")
                                              << QSize(800, 600) << "SurfaceWindowFrame_phone";
    }

    // A first pop-out opens centred at its preset; its frame is saved as it moves and restored
    // by the next program (a new controller).
    void popOutWindows()
    {
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        QFETCH(QString, frameKey);
        QVERIFY(signInRegistered());
        delegate->popOutSurface(id);
        QWidget *window = delegate->surfaceWindowForId(id);
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), title);
        QCOMPARE(window->size(), size);
        // The window is centred in the area left free by panels. With a centre of (960, 540), a
        // window of 620 by 500 lands at (650, 290). The halves are whole numbers for the sizes
        // used here.
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        QCOMPARE(window->pos(), QPoint(centre.x() - size.width() / 2, centre.y() - size.height() / 2));
        // The phone row can have a window without a screen, so the ownership check applies only
        // when there is one.
        if (QWidget *screen = delegate->screenForSurface(id))
            QCOMPARE(screen->window(), window);
        // Opening at the preset must not store anything; the key appears only once the window has
        // been moved.
        QVERIFY(!KTSettings::contains(frameKey));
        window->move(40, 60);
        QTRY_VERIFY(KTSettings::contains(frameKey));

        // A window built again (as at the next start) gets the saved frame.
        delete window;
        // The delegate must notice that the window was deleted from outside. A stale entry would
        // make the next open use a dead window in place of building one from the saved frame.
        QVERIFY(!delegate->surfaceWindowForId(id));
        delegate->openSurfaceWindow(id);
        QVERIFY(delegate->surfaceWindowForId(id));
        QCOMPARE(delegate->surfaceWindowForId(id)->pos(), QPoint(40, 60));
    }

    // The shell taking a surface back saves and hides its visible window and leaves a hidden one
    // alone; closing a window hides it and keeps it, and the screen comes back into it.
    void adoptingAndClosing()
    {
        QVERIFY(signInRegistered());
        delegate->popOutSurface("contacts");
        QWidget *window = delegate->surfaceWindowForId("contacts");
        QWidget *contacts = delegate->screenForSurface("contacts");
        QCOMPARE(contacts->window(), window);
        // The key is removed first, so finding it again afterwards proves that the adoption wrote
        // it.
        KTSettings::remove("ContactsWindowFrame");
        delegate->showShellSurface("contacts");
        QVERIFY(!window->isVisible());
        QVERIFY(KTSettings::contains("ContactsWindowFrame"));
        QCOMPARE(contacts->window(), shell());
        KTSettings::remove("ContactsWindowFrame");
        // The window is already hidden at this point. A second save here would bring the removed
        // key back.
        delegate->surfaceWillBeAdopted("contacts");
        QVERIFY(!KTSettings::contains("ContactsWindowFrame"));

        delegate->openSurfaceWindow("contacts");
        QCOMPARE(delegate->surfaceWindowForId("contacts"), window);
        QVERIFY(window->isVisible());
        QCOMPARE(contacts->window(), window);
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QCOMPARE(delegate->surfaceWindowForId("contacts"), window);
        QVERIFY(KTSettings::contains("ContactsWindowFrame"));
        // Closing detaches the screen from its window without deleting it, which is what allows
        // the same object to return on the next open.
        QVERIFY(contacts->parentWidget() == nullptr);
        delegate->openSurfaceWindow("contacts");
        QCOMPARE(delegate->screenForSurface("contacts"), contacts);
        QCOMPARE(contacts->window(), window);
    }

    // The assistant: two requests make one screen, whose dialling links reach the dial
    // confirmation. Closing its own window discards it (contacts survive theirs, above): the next
    // request builds a new one, in the window's saved frame.
    void helpGoesWithItsWindow()
    {
        QVERIFY(signInRegistered());
        delegate->showShellSurface("help");
        QPointer<QWidget> help = delegate->screenForSurface("help");
        QVERIFY(help && help->inherits("HelpViewController"));
        delegate->showShellSurface("help");
        QCOMPARE(delegate->screenForSurface("help"), help.data());
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("help"));
        {
            // Answers the confirmation with Cancel, so no call is placed. The block ends its life
            // before the window part of the test begins.
            KTAppTest::MessageBoxAnswerer answerer(QStringLiteral("Cancel"));
            Q_EMIT static_cast<HelpViewController *>(help.data())->didRequestDialURL(QUrl("tel:+15550100199"));
            QTRY_COMPARE(answerer.seen.size(), 1);
            // The number in the link is +15550100199; the question drops the +1 and groups the
            // remaining ten digits as (555) 010-0199.
            QCOMPARE(answerer.seen.first().informative, QStringLiteral("Dial (555) 010-0199?"));
        }

        delegate->popOutSurface("help");
        QWidget *window = delegate->surfaceWindowForId("help");
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Brisko AI"));
        QCOMPARE(help->window(), window);
        window->move(40, 60);
        QTRY_VERIFY(KTSettings::contains("HelpWindowFrame"));
        QVERIFY(window->close());
        // The delegate lets go of the screen at once, while the widget itself may be deleted a
        // little later, hence the retry on the next line.
        QVERIFY(!delegate->screenForSurface("help"));
        QTRY_VERIFY(!help);

        delegate->openSurfaceWindow("help");
        // Only the screen was discarded. The window object is the earlier one, now holding a newly
        // built assistant.
        QCOMPARE(delegate->surfaceWindowForId("help"), window);
        QWidget *fresh = delegate->screenForSurface("help");
        QVERIFY(fresh && fresh->inherits("HelpViewController"));
        QCOMPARE(fresh->window(), window);

        // A window built again (as at the next start) takes the assistant's saved frame.
        QVERIFY(window->close());
        delete window;
        delegate->openSurfaceWindow("help");
        QCOMPARE(delegate->surfaceWindowForId("help")->pos(), QPoint(40, 60));
    }

    // Ctrl+Alt+W closes windows and dialogs, not tool windows or popups; the shell only hides.
    void closeAllWindowsShortcut()
    {
        QVERIFY(signInRegistered());
        delegate->openSurfaceWindow("contacts");
        // The dialog lives on the stack, so closing it may only hide it. It is shown again further
        // down for the popup case.
        QDialog dialog;
        dialog.show();
        QWidget tool(nullptr, Qt::Tool);
        tool.show();
        KTShellWindowController::bringWindowToFront(shell());
        // The shortcut is delivered through the active window, so the key press has to wait until
        // the shell is active.
        QVERIFY(QTest::qWaitForWindowActive(shell()));
        QTest::keyClick(shell(), Qt::Key_W, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY(!dialog.isVisible());
        QVERIFY(!delegate->surfaceWindowForId("contacts")->isVisible());
        QVERIFY(!shell()->isVisible());
        QVERIFY(tool.isVisible());
        // The shell window still exists after being closed; only its visibility has changed.
        QVERIFY(delegate->shellWindow());

        // A popup menu open (it holds the keyboard, so the closing is asked for directly).
        dialog.show();
        QMenu popup;
        popup.addAction("Entry");
        popup.popup(QPoint(10, 10));
        QVERIFY(popup.isVisible());
        delegate->closeAllWindows();
        QVERIFY(!dialog.isVisible());
        QVERIFY(popup.isVisible());
        popup.close();
    }

    // The window reset: exactly the layout keys go, a new shell shows the settings and the side
    // car is docked again.
    void layoutReset()
    {
        QVERIFY(signInRegistered());
        const QStringList layoutKeys{"KTShellWindowFrame", "KTShellTileLayout", "KTShellRailExpanded",
                                     "KTShellSideCarCollapsed", "KTSideCarPaneWidth", "KTSideCarMode",
                                     "KTPhoneIdleSplit", "KTPhoneDetailPaneWidth"};
        QCOMPARE(AppDelegate::allLayoutSettingsKeys(), layoutKeys);
        // The same marker goes into each layout key, so a leftover can be recognised later. A key
        // that is missing or was rewritten by the new shell no longer equals the number 1.
        for (const QString &key : layoutKeys)
            KTSettings::setValue(key, 1);
        KTSettings::setValue("IncomingCallWindowFrame", QByteArray("frame"));
        KTSettings::setValue("ContactsWindowFrame", QByteArray("frame"));
        // Tells the old window from its replacement: once this is null, shell() can only be giving
        // the new one.
        QPointer<QWidget> old = shell();
        KTLogCapture log;
        delegate->resetWindowsToDefaults();
        QTRY_VERIFY(log.contains("[AppDelegate] Layout reset to defaults"));
        QTRY_VERIFY(!old);
        // The new shell writes its own pane model and frame again; none of the old values is left.
        for (const QString &key : layoutKeys)
            QVERIFY2(KTSettings::value(key) != QVariant(1), qPrintable(key));
        // This frame goes as well, although its key is not in the layout list above, while the
        // contacts window keeps its frame.
        QVERIFY(!KTSettings::contains("IncomingCallWindowFrame"));
        QVERIFY(KTSettings::contains("ContactsWindowFrame"));
        QVERIFY(shell() && shell()->isVisible());
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("settings"));
        // The side car must be docked in the new shell too, even though its collapsed state and
        // mode had been overwritten with the marker.
        QVERIFY(shell()->hasSideCar());
        QVERIFY(log.lines.indexOf("[AppDelegate] Window reset complete")
                < log.lines.indexOf("[AppDelegate] Layout reset to defaults"));
    }

    void appearanceAtLaunch_data()
    {
        QTest::addColumn<QVariant>("storedMode");
        QTest::addColumn<bool>("hasBeenSet");
        QTest::addColumn<int>("applied");
        // Mode 1 is dark, 2 is light and 0 follows the system. An invalid QVariant means that
        // nothing is stored. The flag decides: a stored 2 is applied only when the flag is set,
        // and without the flag the result is 1 whatever is stored.
        QTest::newRow("first start is dark") << QVariant() << false << 1;
        QTest::newRow("later start, light") << QVariant(2) << true << 2;
        QTest::newRow("set, mode missing: dark") << QVariant() << true << 1;
        QTest::newRow("first start overrides light") << QVariant(2) << false << 1;
        QTest::newRow("later start, follow the system") << QVariant(0) << true << 0;
    }

    // The appearance engine stores the mode it applies; the controller writes only the first
    // start's default.
    void appearanceAtLaunch()
    {
        QFETCH(QVariant, storedMode);
        QFETCH(bool, hasBeenSet);
        QFETCH(int, applied);
        // Starts from a mode other than the expected one, so a launch that applies nothing is
        // noticed: 2 when 1 is expected, otherwise 1.
        KTAppearance::instance()->setMode(applied == 1 ? 2 : 1);
        // Setting the mode above also stores it, so the key is removed before the row's own state
        // is written.
        KTSettings::remove("AppearanceMode");
        if (storedMode.isValid())
            KTSettings::setValue("AppearanceMode", storedMode);
        if (hasBeenSet)
            KTSettings::setValue("AppearanceModeHasBeenSet", true);
        KTLogCapture log;
        delegate->applicationDidFinishLaunching();
        QVERIFY(log.contains(QStringLiteral("[AppDelegate] Applying appearance mode: %1").arg(applied)));
        QCOMPARE(KTAppearance::instance()->mode(), applied);
        // Under mode 0 the result depends on the platform, so darkness is checked only for the two
        // fixed modes.
        if (applied != 0)
            QCOMPARE(KTAppearance::instance()->isDark(), applied == 1);
        QCOMPARE(KTSettings::intValue("AppearanceMode", -1), applied);
        QCOMPARE(KTSettings::boolValue("AppearanceModeHasBeenSet"), true);
    }

    // The General page moves between its section and the separate Settings window: the last to
    // show it owns it.
    void generalPageMoves()
    {
        delegate->showPreferences();
        QWidget *window = delegate->settingsWindow();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Settings"));
        // There is one General page widget. The checks below follow this same pointer as it
        // changes parents.
        QWidget *general = delegate->preferencesViewController();
        QCOMPARE(general->parentWidget(), window);

        auto *settings = qobject_cast<KTSettingsViewController *>(delegate->settingsViewController());
        QVERIFY(settings->hasSection("general") && settings->hasSection("audiovideo"));
        QVERIFY(!settings->hasSection("calendar"));
        settings->resize(900, 600);
        settings->show();
        settings->showSection("general");
        // Taking the page over leaves the separate window with nothing to show, so it has to hide.
        QVERIFY(!window->isVisible());
        QCOMPARE(settings->currentPage(), general);
        QVERIFY(general->window() == settings);

        delegate->showPreferences();
        QCOMPARE(general->parentWidget(), window);
        QVERIFY(window->isVisible());
        // With its page gone, the settings screen must move to a section it still has instead of
        // keeping an empty one selected.
        QCOMPARE(settings->currentSectionID(), QStringLiteral("audiovideo"));
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QCOMPARE(delegate->settingsWindow(), window);
    }

    // Settings open in the shell while it is on screen, else in the separate window; the
    // account menu offers them and the extensions panel, which it toggles.
    void settingsAndAccountMenu()
    {
        QVERIFY(signInRegistered());
        KTShellWindowController::bringWindowToFront(shell());
        QVERIFY(QTest::qWaitForWindowActive(shell()));
        QTest::keyClick(shell(), Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("settings"));
        // With the shell on screen, the shortcut must not create the separate window even in
        // hidden form.
        QVERIFY(!delegate->settingsWindow());
        delegate->showSettingsItem("audiovideo", QString());
        auto *settings = qobject_cast<KTSettingsViewController *>(delegate->settingsViewController());
        QCOMPARE(settings->currentSectionID(), QStringLiteral("audiovideo"));
        QCOMPARE(settings->window(), shell());

        QMenu menu;
        delegate->buildAccountMenu(&menu);
        QStringList texts;
        for (QAction *a : menu.actions())
            texts << a->text();
        QCOMPARE(texts, (QStringList{"Settings\u2026", "", "Hide Extensions Panel"}));
        menu.actions().constLast()->trigger();
        QVERIFY(shell()->sideCarCollapsed);
        // The entry's text is decided when the menu is built, so a new menu is needed to see the
        // changed wording.
        QMenu again;
        delegate->buildAccountMenu(&again);
        QCOMPARE(again.actions().constLast()->text(), QStringLiteral("Show Extensions Panel"));
        again.actions().constLast()->trigger();
        QVERIFY(!shell()->sideCarCollapsed);

        shell()->hide();
        // This menu was built while the shell was visible. That it now opens the separate window
        // shows that the place is chosen when the entry is triggered, not when the menu is made.
        menu.actions().constFirst()->trigger();
        QVERIFY(delegate->settingsWindow() && delegate->settingsWindow()->isVisible());
        QVERIFY(!shell()->isVisible());
    }

    // Without a phone the account menu has no extensions entry.
    void accountMenuWithoutPhone()
    {
        QVERIFY(signIn(false));
        QMenu menu;
        delegate->buildAccountMenu(&menu);
        // One entry fewer than the three that the menu has with a phone.
        QCOMPARE(menu.actions().size(), 2);
    }

    // The persistent listener started twice: one handler per event, one reconnect observer.
    void persistentListenerStartedTwice()
    {
        QVERIFY(signIn());
        QTRY_VERIFY_WITH_TIMEOUT(chatConnected(), 10000);
        QTRY_VERIFY(chatEvents().contains("get_conversations"));
        // The sign-in has already started the listeners, so this is the second start. The wait
        // above makes sure the first count request is out before the chat log is cleared.
        delegate->startPersistentNotificationListeners();
        QTest::qWait(100);
        clearChatLog();
        KTLogCapture log;
        // The server side drops the connection and the client comes back by itself. A second
        // reconnect observer would then send "room" and "get_conversations" twice.
        standIn.control("POST", "/realtime/disconnect", QJsonDocument(QJsonObject{{"port", kChatPort}}).toJson());
        QTRY_VERIFY_WITH_TIMEOUT(chatEvents().contains("get_conversations"), 15000);
        QTest::qWait(300);
        QCOMPARE(chatEvents().count("room"), 1);
        QCOMPARE(chatEvents().count("get_conversations"), 1);
        QVERIFY(chatEvents().indexOf("room") < chatEvents().indexOf("get_conversations"));

        push("new_message", {QJsonObject{{"from", 77}, {"message", "hi"}}});
        QTRY_COMPARE(count(log, "[AppDelegate] Persistent listener: new_message received"), 1);
        QTest::qWait(200);
        QCOMPARE(count(log, "[AppDelegate] Persistent listener: new_message received"), 1);

        // Another service's connection sends nothing on the chat channel.
        clearChatLog();
        // Posts the same notification as a real connect but with another service's client as its
        // sender, so the observer has to look at who connected.
        KTNotificationCenter::instance()->post(KTSocketIOClientDidConnectNotification,
                                               KTSocketIOClient::clientForService("voicemail"));
        QTest::qWait(300);
        QCOMPARE(chatEvents(), QStringList());
    }

    void conversationCounts_data()
    {
        QTest::addColumn<QJsonObject>("conversation");
        QTest::addColumn<int>("unread");
        // Builds one conversation between user 9 and the user given. The default of 55 is the
        // signed-in user, so passing 56 leaves the own user out. An undefined is_read drops the
        // key from the object, which is not the same as null.
        const auto conv = [](const QJsonValue &isRead, const QJsonObject &extra = {}, qint64 me = 55) {
            QJsonObject c{{"uuid", "C-1"},
                          {"participants", QJsonArray{QJsonObject{{"user_id", 9}, {"is_read", false}},
                                                      QJsonObject{{"user_id", me}, {"is_read", isRead}}}}};
            for (auto it = extra.begin(); it != extra.end(); ++it)
                c[it.key()] = it.value();
            return c;
        };
        QTest::newRow("unread") << conv(false) << 1;
        QTest::newRow("read") << conv(true) << 0;
        QTest::newRow("closed") << conv(false, {{"open", false}}) << 0;
        QTest::newRow("hidden") << conv(false, {{"hidden", true}}) << 0;
        // Only a boolean false closes a conversation, so the text "no" leaves it open. is_read
        // works alike: only a boolean true counts as read, and the text "true", null or a missing
        // key all count as unread.
        QTest::newRow("open as text counts as open") << conv(false, {{"open", "no"}}) << 1;
        QTest::newRow("is_read a string reading true") << conv("true") << 1;
        QTest::newRow("is_read missing") << conv(QJsonValue::Undefined) << 1;
        QTest::newRow("is_read null") << conv(QJsonValue::Null) << 1;
        QTest::newRow("own user absent") << conv(false, {}, 56) << 0;
    }

    // The unread chat count from the service's conversations, refreshed by a pushed read mark.
    void conversationCounts()
    {
        QFETCH(QJsonObject, conversation);
        QFETCH(int, unread);
        // A second conversation with the row's other properties but with both participants marked
        // as read. It must add 0, so the total stays at the row's own figure and a count of
        // conversations alone would be wrong.
        QJsonObject read = conversation;
        read["uuid"] = "C-2";
        QJsonArray participants;
        for (const QJsonValue &p : read["participants"].toArray()) {
            QJsonObject o = p.toObject();
            o["is_read"] = true;
            participants << o;
        }
        read["participants"] = participants;
        QVERIFY(seedConversations({conversation, read}));
        QVERIFY(signInRegistered());
        QTRY_VERIFY_WITH_TIMEOUT(chatConnected(), 10000);
        KTLogCapture log;
        // The push makes the delegate ask for the conversations again. The capture was started
        // just before, so the count line found below most likely stems from this refresh.
        push("mark_as_is_read", {QJsonObject{{"uuid", "C-1"}}});
        QTRY_VERIFY(log.lines.contains(QStringLiteral("[AppDelegate] Persistent chat count: %1 unread").arg(unread)));
        QCOMPARE(delegate->unreadChatMessages(), unread);
        QCOMPARE(shell()->rail->badgeCount("chat"), unread);
        QCOMPARE(sideCarBanners(), unread ? QStringList{"1 New Message"} : QStringList{});
        QVERIFY(seedConversations({}));
    }

    void newMessageAlert_data()
    {
        QTest::addColumn<QJsonValue>("payload");
        QTest::addColumn<bool>("chatInFront");
        QTest::addColumn<int>("alerts");
        QTest::newRow("own id as number") << QJsonValue(QJsonObject{{"from", 55}}) << false << 0;
        // The sender is compared with its type: the text "55" is not the number 55, so this
        // message counts as someone else's and alerts.
        QTest::newRow("own id as string") << QJsonValue(QJsonObject{{"from", "55"}}) << false << 1;
        // A null sender does not end the search; from_user is looked at next and names the own
        // user.
        QTest::newRow("from null, own from_user") << QJsonValue(QJsonObject{{"from", QJsonValue::Null}, {"from_user", 55}})
                                                  << false << 0;
        QTest::newRow("own id in the message, in a list")
            << QJsonValue(QJsonArray{QJsonObject{{"message", QJsonObject{{"user_id", 55}}}}}) << false << 0;
        QTest::newRow("someone else") << QJsonValue(QJsonObject{{"from", 77}}) << false << 1;
        QTest::newRow("chat screen in front") << QJsonValue(QJsonObject{{"from", 77}}) << true << 0;
    }

    // The message alert: not for the user's own messages, nor while the chat screen is in front;
    // the counts are asked for again either way.
    void newMessageAlert()
    {
        QFETCH(QJsonValue, payload);
        QFETCH(bool, chatInFront);
        QFETCH(int, alerts);
        QVERIFY(signInRegistered());
        QTRY_VERIFY_WITH_TIMEOUT(chatConnected(), 10000);
        if (chatInFront) {
            delegate->showShellSurface("chat");
            // The chat being primary is not enough for the silent case; the shell has to be the
            // active window as well.
            QVERIFY(QTest::qWaitForWindowActive(shell()));
        }
        // The sign-in's own count request is out before the log is cleared.
        QTRY_VERIFY_WITH_TIMEOUT(chatEvents().contains("get_conversations"), 15000);
        QTest::qWait(200);
        clearChatLog();
        KTLogCapture log;
        push("new_message", {payload});
        // The alert is decided as the message is taken.
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("[AppDelegate] Persistent listener: new_message received"), 15000);
        QTRY_VERIFY(chatEvents().contains("get_conversations"));
        // The reply to the count request comes after the alert has been decided, so the number of
        // alert lines is final by now.
        QTRY_VERIFY(log.containsPart("[AppDelegate] Persistent chat count: "));
        QCOMPARE(countStarting(log, kAlertLine), alerts);
    }

    void restReconciliation_data()
    {
        // The count the app shows first, what the poll then reports, and the count the delegate
        // must end with. A -1 means that there is unread voicemail but its number is not known;
        // the last column is how often a new voicemail is announced.
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("rest");
        QTest::addColumn<int>("counter");
        QTest::addColumn<QStringList>("banners");
        QTest::addColumn<QString>("menuVoicemail");
        QTest::addColumn<int>("sounds");
        QTest::newRow("-1 with 3 shown keeps 3") << 3 << -1 << 3 << QStringList{"3 New Voicemails"}
                                                 << "3 unread voicemails" << 0;
        // Nothing was shown, so there is no number to keep. The counter becomes -1 and the texts
        // name a new voicemail without a figure.
        QTest::newRow("-1 with 0 shown") << 0 << -1 << -1 << QStringList{"New Voicemail"} << "New voicemail" << 0;
        QTest::newRow("2 to 3 sounds once") << 2 << 3 << 3 << QStringList{"3 New Voicemails"} << "3 unread voicemails"
                                            << 1;
        // A rise from 2 to 3 is announced, but going from the unknown -1 to 3 is not, since the
        // number was merely unknown before.
        QTest::newRow("-1 to 3 silent") << -1 << 3 << 3 << QStringList{"3 New Voicemails"} << "3 unread voicemails"
                                        << 0;
        QTest::newRow("one") << 0 << 1 << 1 << QStringList{"1 New Voicemail"} << "1 unread voicemail" << 1;
        QTest::newRow("down to none") << 2 << 0 << 0 << QStringList{} << "No unread voicemail" << 0;
    }

    // The periodic unread poll against what the app already shows, through the stand-in's route.
    void restReconciliation()
    {
        QFETCH(int, shown);
        QFETCH(int, rest);
        QFETCH(int, counter);
        QFETCH(QStringList, banners);
        QFETCH(QString, menuVoicemail);
        QFETCH(int, sounds);
        // A negative number turns into a reply that has only the flag and no voicemail count; 0
        // and above are sent as the count itself.
        const auto unreadReply = [](int n) {
            return n < 0 ? QJsonObject{{"hasUnreadVoicemails", true}, {"unreadChatCount", 0}}
                         : QJsonObject{{"unreadVoicemailCount", n}, {"unreadChatCount", 0}};
        };
        QVERIFY(signIn(true, unreadReply(shown)));
        QVERIFY(phone.registerPhone());
        QTRY_VERIFY(shell());
        // Asks for a check at once, so the test need not wait for the periodic one. The first
        // check brings the app to the row's starting count.
        KTLoginManager::instance()->checkVoicemailNotificationsWithCompletion(nullptr, {});
        QTRY_COMPARE(delegate->unreadVoicemails(), shown);
        QTest::qWait(100);
        QVERIFY(KTAppTest::seedAccount(standIn, [&] {
            QJsonObject p = KTAppTest::sipProfile(5060);
            p["unread"] = unreadReply(rest);
            return p;
        }()));
        // Started after the first poll has settled, so an announcement caused by reaching the
        // starting count is not included in the sounds.
        KTLogCapture log;
        KTLoginManager::instance()->checkVoicemailNotificationsWithCompletion(nullptr, {});
        QTRY_VERIFY(log.containsPart(QStringLiteral("[AppDelegate] === VOICEMAIL === REST says unread=%1").arg(rest)));
        QCOMPARE(delegate->unreadVoicemails(), counter);
        QCOMPARE(countStarting(log, "[AppDelegate] New voicemail: "), sounds);
        QCOMPARE(sideCarBanners(), banners);
        // The badge follows the counter. With 3 shown and a poll of -1 it stays at 3, with 0 shown
        // and -1 it becomes -1, and in the other rows it equals the polled number.
        QCOMPARE(shell()->rail->badgeCount("voicemail"), rest == -1 && shown > 0 ? shown : rest);
        QCOMPARE(notificationsMenuTexts().value(0), menuVoicemail);
    }

    // A logout clears the badges and hides the shell; the side car leaves the shell before it
    // goes, and the next sign-in docks a new one.
    void logoutClearsBadgesAndReleasesTheSideCar()
    {
        QVERIFY(signIn(true, QJsonObject{{"unreadVoicemailCount", 2}, {"unreadChatCount", 1}}));
        QVERIFY(phone.registerPhone());
        QTRY_VERIFY(shell() && shell()->isVisible());
        KTLoginManager::instance()->checkVoicemailNotificationsWithCompletion(nullptr, {});
        QTRY_COMPARE(shell()->rail->badgeCount("voicemail"), 2);
        // Gives the call history badge a value too, so the check for 0 after the logout has
        // something to clear.
        delegate->setMissedCallsBadgeCount(3);
        QPointer<QWidget> sideCar = delegate->screenForSurface("sidecar");
        QVERIFY(sideCar && shell()->hasSideCar());
        // A number typed under this account is not offered to the next one.
        QPointer<KTPhoneViewController> phoneScreen = delegate->ensurePhoneViewController();
        QVERIFY(phoneScreen);
        phoneScreen->searchField()->setText("5550142");
        KTLogCapture log;
        KTLoginManager::instance()->logout();
        QTRY_VERIFY(log.contains("[AppDelegate] Session torn down"));
        // The screen may already have been released by the logout. If it still exists, its search
        // field must be empty.
        if (phoneScreen)
            QCOMPARE(phoneScreen->searchField()->text(), QString());
        QVERIFY(!shell()->isVisible());
        for (const char *id : {"voicemail", "chat", "callhistory"})
            QCOMPARE(shell()->rail->badgeCount(QString::fromLatin1(id)), 0);
        QCOMPARE(notificationsMenuTexts(), (QStringList{"No unread voicemail", "No missed calls"}));
        QTRY_VERIFY(log.contains("[AppDelegate] Session screens released"));
        // The side car goes with the release of the screens, which comes after the teardown. The
        // shell must have let go of it by then, or it would keep pointing at a deleted widget.
        QTRY_VERIFY(!sideCar);
        QVERIFY(!shell()->hasSideCar());
        QVERIFY(signInRegistered());
        QVERIFY(shell()->hasSideCar());
        QVERIFY(shell()->sideCarController);
    }

    // A side car created while calls were missed shows their banner at once; with nothing
    // counted it shows none.
    void newSideCarShowsTheCounts()
    {
        QVERIFY(delegate->ensureSideCarViewController());
        QCOMPARE(sideCarBanners(), QStringList());
        // A second controller whose count is set before its side car exists, so the banner can
        // only come from the state read at creation. sideCarBanners looks at the member delegate,
        // which is why the lines are gathered by hand here.
        AppDelegate other;
        other.setMissedCallsBadgeCount(2);
        QWidget *sideCar = other.ensureSideCarViewController();
        QStringList texts;
        for (QWidget *child : sideCar->findChildren<QWidget *>()) {
            auto *line = dynamic_cast<KTPhoneKit::KTTextLine *>(child);
            if (line && line->parentWidget()->isVisibleTo(sideCar) && line->text().contains("Missed"))
                texts << line->text();
        }
        QCOMPARE(texts, QStringList{"2 Missed Calls"});
        // This side car was never docked in a shell, so the test deletes it itself while its
        // controller still exists.
        delete sideCar;
    }

    // The header adds missed calls and unread voicemail, each negative as 0; chat is not in it.
    void headerCountAndPlurals()
    {
        QVERIFY(signIn(true, QJsonObject{{"unreadVoicemailCount", 2}, {"unreadChatCount", 5}}));
        QVERIFY(phone.registerPhone());
        QTRY_VERIFY(shell());
        KTLoginManager::instance()->checkVoicemailNotificationsWithCompletion(nullptr, {});
        QTRY_COMPARE(delegate->unreadVoicemails(), 2);
        QTRY_COMPARE(delegate->unreadChatMessages(), 5);
        delegate->setMissedCallsBadgeCount(1);
        // One missed call plus 2 voicemails gives 3, and the 5 chat messages stay out. Below, -1
        // missed calls count as 0 and give 2, and 4 give 6.
        QCOMPARE(headerCount(), 3);
        QCOMPARE(notificationsMenuTexts(), (QStringList{"2 unread voicemails", "1 missed call"}));
        delegate->setMissedCallsBadgeCount(-1);
        QCOMPARE(headerCount(), 2);
        QCOMPARE(notificationsMenuTexts().value(1), QStringLiteral("No missed calls"));
        delegate->setMissedCallsBadgeCount(4);
        QCOMPARE(headerCount(), 6);
        QCOMPARE(notificationsMenuTexts().value(1), QStringLiteral("4 missed calls"));
        QCOMPARE(shell()->rail->badgeCount("callhistory"), 4);
        QCOMPARE(sideCarBanners(), (QStringList{"2 New Voicemails", "4 Missed Calls", "5 New Messages"}));
        // Choosing the missed calls opens the call history.
        delegate->showNotificationsMenu(nullptr);
        auto *menu = qobject_cast<QMenu *>(delegate->lastNotificationsMenu());
        // Position 1 is the missed calls entry, the same order that the texts above were checked
        // in.
        menu->actions().value(1)->trigger();
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("callhistory"));
    }
};

// Provides a main function with a QApplication, which the widgets here need, and runs the private
// slots as tests.
QTEST_MAIN(tst_AppShell)
#include "tst_appshell.moc"
