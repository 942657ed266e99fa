// The screens' requests as the controller carries them, and what each screen shows when its
// service fails: the shell and the real screens on the offscreen platform, the stand-in's account,
// chat, contacts, voicemail and intelligence services, and a scripted SIP stack. Every case looks
// at what the user then sees: the note editor, the number's history, the conversation asked for,
// the contact card, the call, the palette, the refused file, the failure page and its retry.
#include "AppDelegate.h"
#include "CallHistoryManager.h"
#include "CallHistoryViewController.h"
#include "ChatElidedLabel.h"
#include "ChatSharePicker.h"
#include "ChatViewController.h"
#include "ContactManager.h"
#include "ContactsViewController.h"
#include "CallIntelligenceViewController.h"
#include "KTAppScriptedPhone.h"
#include "KTCommandPalette.h"
#include "KTLoadStateView.h"
#include "KTLoginManager_p.h"
#include "KTPhoneViewController.h"
#include "KTSettings.h"
#include "KTSettingsViewController.h"
#include "KTShellHeaderView.h"
#include "KTShellWindowController.h"
#include "KTSocketIOClient.h"
#include "KTSurfaceRegistry.h"
#include "VoicemailViewController.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

namespace {
// The same number in two forms: requests mostly carry the bare digits 5550100199, while the
// screens are expected to show (555) 010-0199. Some cases send one form and check for the other,
// so the two constants have to change together.
const QString kNumber = QStringLiteral("5550100199");
const QString kShown = QStringLiteral("(555) 010-0199");
const QString kConversation = QStringLiteral("C-555");
// The surfaces init() discards before a case. They are held by a registry that outlives the
// controller, so a surface used by a new case belongs in this list too, or its screen carries over
// from one case to the next.
const QStringList kSurfaces{"contacts", "voicemail", "chat", "callhistory", "intel", "settings", "phone"};

// Collects texts from the whole widget tree below root, hidden labels included. A match here shows
// that the text exists, not that the user sees it, so visibility has to be checked separately.
QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// Returns the first visible top-level widget of type T, or null. An empty title accepts whatever
// title the window has. Callers poll it, because a dialog may open some time after the request
// that leads to it.
template <typename T>
T *visibleTopLevel(const QString &title = {})
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *t = qobject_cast<T *>(w);
        if (t && t->isVisible() && (title.isEmpty() || t->windowTitle() == title))
            return t;
    }
    return nullptr;
}
} // namespace

class tst_AppScreens : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Created in init() and handed to tearDown() in cleanup(), so a pointer to a screen or window
    // taken from it is good for one row only.
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;
    bool launched = false;
    QTemporaryDir files;

    static constexpr int kChatPort = 3003;
    static constexpr int kVoicemailPort = 3013;
    static constexpr int kContactsPort = 4607;

    // Null while there is no shell window, which signInRegistered() relies on when it polls for
    // the window to appear.
    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }
    // Null when the surface has no screen or its screen is of another type, so a wrong surface id
    // shows up as a null pointer and not as a bad cast.
    template <typename T>
    T *screen(const QString &id) const
    {
        return qobject_cast<T *>(delegate->screenForSurface(id));
    }

    // Signs in, registers the scripted phone, then waits up to 30 seconds for the main window. The
    // && chain stops at the first step that fails, so registration is not tried without a
    // completed launch.
    bool signInRegistered()
    {
        return KTAppScriptedPhone::launchSignedIn(standIn, delegate, profile(), launched) && phone.registerPhone()
            && QTest::qWaitFor([&] { return shell() && shell()->isVisible(); }, 30000);
    }
    // The SIP profile with a single answered inbound call added. The call history case in
    // loaders() expects exactly one record, so a second entry here means changing that count as
    // well.
    static QJsonObject profile()
    {
        QJsonObject p = KTAppTest::sipProfile(5060);
        p["callHistory"] = QJsonArray{QJsonObject{{"uid", "H-1"}, {"cidnumber_outside", kNumber},
                                                  {"cidname_outside", "Ann Lee"}, {"direction", "inbound"},
                                                  {"disposition", "ANSWERED"}, {"calldate", "2026-01-05 10:00:00"},
                                                  {"billsec", 42}}};
        return p;
    }

    // What the chat service received: each event with its arguments.
    QJsonArray chatEvents()
    {
        // A reply that is not valid JSON parses to a null document and so to an empty array. To
        // the callers a failed log request therefore looks like "no events yet", and polling
        // simply goes on.
        return QJsonDocument::fromJson(
                   standIn.control("GET", QStringLiteral("/realtime/log?port=%1&type=event").arg(kChatPort)))
            .array();
    }
    // True once the service has received a get_conversation event with this uuid among its
    // arguments, at whatever position. Each call fetches the log anew, so it can be polled while
    // the request is still on its way.
    bool chatOpened(const QString &uuid)
    {
        for (const QJsonValue &e : chatEvents()) {
            if (e["event"].toString() == QLatin1String("get_conversation")
                && e["args"].toArray().contains(QJsonValue(uuid)))
                return true;
        }
        return false;
    }

    // Puts the same fault on both hosts, so that falling back from one to the other does not hide
    // the failure. The mode "none" lifts it again. If the first call fails, the second host is
    // left untouched.
    bool faultBothHosts(int port, const QString &mode)
    {
        return standIn.setFault("primary", port, mode) && standIn.setFault("secondary", port, mode);
    }

    // Makes a file one byte over 100 MiB: 100 * 1024 * 1024 + 1 = 104857601 bytes. It is created
    // on first use and kept in the temporary directory, so later calls only return its path.
    QString bigFile()
    {
        const QString path = files.filePath("recording.wav");
        QFile f(path);
        if (!f.exists() && f.open(QIODevice::WriteOnly))
            f.resize(100LL * 1024 * 1024 + 1); // sparse: nothing is written
        return path;
    }
    // Writes the file anew at each call. The QFile is closed as it leaves scope, so the text is
    // flushed to disk before the caller gets to use the path.
    QString smallFile()
    {
        const QString path = files.filePath("notes.txt");
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("minutes of the meeting\n");
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(files.isValid());
        // Only the services named here are started. A case that needs another one has to add it to
        // this list.
        QVERIFY2(KTAccountStandIn::start(standIn, {"account", "realtime", "chat", "contacts", "voicemail", "intelligence"}),
                 qPrintable(standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
        // Bounded waits short enough for a test, long enough for a loaded machine.
        ChatViewController::setTimeScaleForTesting(0.15);
        VoicemailViewController::setLoadWaitForTesting(3000);
        ContactManager::setTimeScale(0.1);

        // Ann's outside_number is what ties kNumber to the conversation, as the dial
        // confirmation's Message case expects. The other participant's user_id 55 has to equal the
        // userId given for the token in the chat keys below, which makes it the signed-in user.
        const QJsonObject ann{{"user_id", 9}, {"contact_name", "Ann Lee"}, {"outside_number", kNumber}, {"is_read", true}};
        const QJsonObject me{{"user_id", 55}, {"is_read", true}};
        // Seeds one conversation, one contact and one unread voicemail. The checks count on these
        // amounts: the voicemail with is_read false gives the text "1 voicemail (1 unread)". This
        // is set once, while init() and cleanup() call reset() around every row, so the cases
        // depend on the accounts outlasting a reset.
        QVERIFY(standIn.setState(QJsonObject{
            {"chat",
             QJsonObject{{"keys", QJsonObject{{KTAppTest::kToken, QJsonObject{{"account", "acme"}, {"userId", 55}}}}},
                         {"accounts", QJsonObject{{"acme", QJsonObject{{"conversations",
                                                                          QJsonArray{QJsonObject{
                                                                              {"uuid", kConversation},
                                                                              {"open", true},
                                                                              {"participants", QJsonArray{ann, me}},
                                                                              {"messages", QJsonArray{}}}}}}}}}}},
            {"contacts",
             QJsonObject{{"accounts",
                          QJsonObject{{"uuid-7", QJsonObject{{"contacts", QJsonArray{QJsonObject{
                                                                              {"uuid", "K-1"},
                                                                              {"firstname", "Ann"},
                                                                              {"lastname", "Lee"},
                                                                              {"mobile_phone", kNumber}}}},
                                                             {"groups", QJsonArray{}}}}}}}},
            {"voicemail",
             QJsonObject{{"keys", QJsonObject{{KTAppTest::kToken, "acme"}}},
                         {"accounts", QJsonObject{{"acme", QJsonObject{{"extensions", QJsonArray{}},
                                                                       {"voicemails",
                                                                        QJsonArray{QJsonObject{
                                                                            {"uuid", "V-1"},
                                                                            {"extension", "1001"},
                                                                            {"caller_id", kNumber},
                                                                            {"caller_name", "Ann Lee"},
                                                                            {"date", "2026-01-05T10:00:00Z"},
                                                                            {"is_read", false},
                                                                            {"is_archived", 0}}}}}}}}}}}));
    }

    void init()
    {
        KTAppTest::signOutAndStopSIP();
        KTSocketIOClient::disconnectAll();
        phone.forgetStack();
        for (const QString &id : kSurfaces)
            KTSurfaceRegistry::instance()->discardSurface(id);
        QTest::qWait(20);
        QVERIFY(standIn.reset());
        // Must come before the controller is created, which would otherwise start with the
        // previous case's settings, such as its saved sign-in.
        KTSettings::store()->clear();
        // The log of an earlier case (calls made, records fetched) is not this one's.
        CallHistoryManager::instance()->clear();
        delegate = new AppDelegate;
        launched = false;
    }

    // Qt Test runs this after a failed case too. That is why the timeout scale is restored here
    // and not at the end of loaders(), which a failing check leaves early.
    void cleanup()
    {
        KTLoginManager::Private::requestTimeoutScale = 1.0;
        KTAppScriptedPhone::tearDown(delegate);
        QVERIFY(standIn.reset());
    }

    // Each screen request, driven through the controller, ends where its Part says: the effect a
    // user sees, not only the surface that was brought up.
    void routes_data()
    {
        // The trigger reads "source.action" and is split at its first dot. The effect picks the
        // block of checks in routes(), and what expected holds depends on that effect: a title, a
        // number, a section id or a file name.
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("effect");
        QTest::addColumn<QString>("expected");
        QTest::newRow("phone: open a contact found by handle") << "phone.openContact" << "contact" << "Zed Quinn";
        // The request carries the formatted (555) 010-0199, and the call must go out to
        // 5550100199.
        QTest::newRow("phone: call, formatting dropped") << "phone.call" << "call" << kNumber;
        QTest::newRow("phone: intelligence") << "phone.intel" << "history" << kShown;
        QTest::newRow("phone: add note") << "phone.note" << "note" << kShown;
        QTest::newRow("contacts: add note") << "contacts.note" << "note" << kShown;
        // For the confirm rows the part after the dot is the literal text of the button to press,
        // so it must match the message box's wording, spaces included.
        QTest::newRow("dial confirmation: Message") << "confirm.Message" << "conversation" << kConversation;
        QTest::newRow("dial confirmation: See Call History") << "confirm.See Call History" << "history" << kShown;
        QTest::newRow("dial confirmation: Add Note") << "confirm.Add Note" << "note" << kShown;
        QTest::newRow("intelligence: call, then the phone") << "intel.call" << "call" << kNumber;
        // The palette checks do not read expected, hence the empty string.
        QTest::newRow("tray: search screens and actions") << "tray.search" << "palette" << "";
        QTest::newRow("palette: a settings item") << "palette.audiovideo" << "settings" << "audiovideo";
        QTest::newRow("palette: an apps item") << "palette.test" << "settings" << "test";
        // An id without a section of its own must land on the general section and not leave the
        // settings on an empty page.
        QTest::newRow("palette: an item of a section not built") << "palette.calendar" << "settings" << "general";
        QTest::newRow("palette: a number") << "palette.number" << "dial" << kShown;
        QTest::newRow("share: a file over the limit") << "share.big" << "tooLarge" << "recording.wav";
        QTest::newRow("share: a file") << "share.small" << "picker" << "Choose a conversation for notes.txt";
    }

    // Has two halves: the first sends the request named by trigger, the second checks the effect.
    // They are kept apart because several triggers share one effect; the note checks, for example,
    // serve the phone, the contacts and the dial confirmation.
    void routes()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, effect);
        QFETCH(QString, expected);
        QVERIFY(signInRegistered());
        // Has to exist before the request is sent, since a message box can block the code that
        // opens it. It stays in scope to the end, so the checks can read what it has seen.
        KTAppTest::MessageBoxAnswerer answerer;
        // Everything after the first dot: "confirm.See Call History" gives "See Call History", and
        // "phone.call" gives "call".
        const QString part = trigger.section('.', 1);
        if (trigger.startsWith("phone.")) {
            delegate->showShellSurface("phone");
            auto *p = screen<KTPhoneViewController>("phone");
            QVERIFY(p);
            if (part == "openContact") {
                // A colleague matched by chat handle, with no number and not in the address book.
                Contact zed;
                // This uuid is not among the seeded contacts, which hold only K-1, so the card can
                // be filled only from the object handed over with the signal.
                zed.uuid = "K-9";
                zed.firstname = "Zed";
                zed.lastname = "Quinn";
                zed.user_handle = "zed";
                Q_EMIT p->didRequestOpenContact(zed);
            } else if (part == "call") {
                // The signal is emitted on the screen's behalf, without a click. The case
                // therefore covers what the controller does with the request, not the button that
                // leads to it.
                Q_EMIT p->didRequestCallToNumber(kShown);
            } else if (part == "intel") {
                // Chat in front with contacts beside it: the history takes the front, the side stays.
                delegate->showShellSurface("chat");
                // The return value is checked because the later comparison of the secondary
                // surface would mean nothing if contacts had not been placed there first.
                QVERIFY(delegate->showSurfaceInVisibleShell("contacts"));
                Q_EMIT p->didRequestIntelligenceForNumber(kNumber);
                // Compared without waiting, so the controller must have finished rearranging the
                // shell by the time the emit returns.
                QCOMPARE(shell()->secondarySurfaceID(), QStringLiteral("contacts"));
            } else {
                Q_EMIT p->didRequestAddNoteForNumber(kNumber);
            }
        } else if (trigger == "contacts.note") {
            delegate->showShellSurface("contacts");
            Q_EMIT screen<ContactsViewController>("contacts")->didRequestAddNoteForNumber(kNumber, "Ann Lee");
        } else if (trigger.startsWith("confirm.")) {
            // The button is chosen first, so that the answer is ready when the confirmation opens.
            answerer.setButton(part);
            delegate->confirmDialNumber(kNumber);
        } else if (trigger == "intel.call") {
            delegate->showShellSurface("intel");
            Q_EMIT screen<CallIntelligenceViewController>("intel")->didRequestCallToNumber(kNumber);
        } else if (trigger == "tray.search") {
            // The window is hidden so that the later check of its visibility proves the search
            // brought it back.
            shell()->hide();
            delegate->rebuildStatusMenu();
            QAction *search = nullptr;
            // The entry is found by its text, which ends in a single ellipsis character and not in
            // three dots. With no match search stays null, and the check below stops the case
            // before the trigger.
            for (QAction *a : delegate->statusMenuForTray()->actions())
                search = a->text() == QStringLiteral("Search Screens and Actions\u2026") ? a : search;
            QVERIFY(search);
            search->trigger();
        } else if (trigger.startsWith("palette.")) {
            KTPaletteResult result;
            if (part == "number") {
                // The palette only proposes the number. Cancel declines the dial question, which
                // lets the checks below insist that no call was made.
                answerer.setButton("Cancel");
                result.kind = KTPaletteResult::Number;
                result.value = kNumber;
            } else {
                result.kind = KTPaletteResult::Setting;
                result.targetId = part;
            }
            Q_EMIT shell()->didChoosePaletteResult(result);
        } else if (trigger.startsWith("share.")) {
            // The first element stands for the program name, as in argv, so the option starts at
            // the second.
            delegate->handleArguments({"keltrano-voice", "--share", part == "big" ? bigFile() : smallFile()});
        }

        if (effect == "contact") {
            auto *contacts = screen<ContactsViewController>("contacts");
            QVERIFY(contacts);
            // Polls, since the card may take a moment to appear. The same title is compared once
            // more after the pause below, to catch a late load that replaces it.
            QTRY_COMPARE(contacts->surfaceTitle(), expected);
            QVERIFY(contacts->isVisible());
            // Its card, as it was handed over: not a search, not the editor of a new contact, not
            // buried under a load of the whole address book.
            QPushButton *edit = nullptr;
            // Buttons are told apart by their text alone. An editor or a search page in place of
            // the card would lack a visible Edit button.
            for (QPushButton *b : contacts->findChildren<QPushButton *>())
                edit = b->text() == QLatin1String("Edit") ? b : edit;
            QVERIFY(edit && edit->isVisible());
            QTest::qWait(300);
            QCOMPARE(contacts->surfaceTitle(), expected);
            int searchesAndLoads = 0;
            for (const QJsonValue &r : standIn.requests("primary", kContactsPort)) {
                // The query is cut off before the path is compared: a URL ending in
                // "/contacts?limit=50" becomes one ending in "/contacts" and is counted. With the
                // query left on, endsWith() would miss it.
                const QString path = r["url"].toString().section('?', 0, 0);
                searchesAndLoads += (path.endsWith("/contacts") || path.contains("nameandorg")) ? 1 : 0;
            }
            QCOMPARE(searchesAndLoads, 0);
        } else if (effect == "call") {
            QTRY_COMPARE(SIPManager::instance()->calls().size(), 1);
            const QString remote = SIPManager::instance()->calls().first().remoteInfo;
            // Two conditions: the digits are there, and no bracket of the formatted number has
            // slipped into the address.
            QVERIFY2(remote.contains(expected) && !remote.contains('('), qPrintable(remote));
            // For the intelligence row this is the switch of screens itself, as that row starts
            // with another surface in front.
            QTRY_COMPARE(shell()->primarySurfaceID(), QStringLiteral("phone"));
        } else if (effect == "history") {
            auto *intel = screen<CallIntelligenceViewController>("intel");
            QVERIFY(intel && intel->isVisible());
            QVERIFY2(labelTexts(intel).contains(expected + QStringLiteral(" \u2014 All Calls")),
                     qPrintable(labelTexts(intel).join(" | ")));
        } else if (effect == "note") {
            QDialog *editor = nullptr;
            // The inner parentheses hold an assignment that is repeated at each poll, so editor
            // points to the dialog as soon as one is found.
            QTRY_VERIFY((editor = visibleTopLevel<QDialog>("Add Note")));
            QVERIFY2(labelTexts(editor).contains("Add Note for " + expected), qPrintable(labelTexts(editor).join(" | ")));
            // The editor belongs to the intelligence screen whichever screen asked for the note,
            // so a request from the phone or the contacts has to bring that screen up too.
            QCOMPARE(editor->parentWidget(), delegate->screenForSurface("intel"));
        } else if (effect == "conversation") {
            QVERIFY(screen<ChatViewController>("chat")->isVisible());
            // The visible chat screen alone does not tell which conversation it opened. The event
            // in the service's log does, and it takes a round trip, hence the longer wait.
            QTRY_VERIFY_WITH_TIMEOUT(chatOpened(expected), 10000);
        } else if (effect == "palette") {
            QTRY_VERIFY(visibleTopLevel<KTCommandPalette>());
            QVERIFY(shell()->isVisible());
        } else if (effect == "settings") {
            auto *settings = qobject_cast<KTSettingsViewController *>(delegate->settingsViewController());
            // Neither of these comparisons waits: the surface and the section must be in place
            // when the palette's signal returns.
            QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("settings"));
            QCOMPARE(settings->currentSectionID(), expected);
        } else if (effect == "dial") {
            // Waits for the box to have been answered. Only then does seen have a first entry for
            // the next line to read.
            QTRY_COMPARE(answerer.titles(), QStringList{"Keltrano Voice"});
            QCOMPARE(answerer.seen.first().informative, "Dial " + expected + "?");
            QCOMPARE(SIPManager::instance()->calls().size(), 0);
        } else if (effect == "tooLarge") {
            QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains("File Too Large"), 10000);
            QVERIFY(answerer.seen.last().text.contains(expected));
        } else if (effect == "picker") {
            ChatSharePicker *picker = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((picker = visibleTopLevel<ChatSharePicker>()), 15000);
            auto *prompt = picker->findChild<ChatElidedLabel *>("sharePrompt");
            QVERIFY(prompt);
            QCOMPARE(prompt->text(), expected);
            // Checks that the picker offers something to choose; the seeded conversation is enough
            // to satisfy it.
            QVERIFY(picker->list->count() >= 1);
        }
    }

    // Pairs each surface with the port its data comes from and with two kinds of failure: "down"
    // refuses connections, "blackhole" accepts no answer back, so the page has to give up by
    // itself.
    void loaders_data()
    {
        QTest::addColumn<QString>("surface");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reason");
        const QString contacts = QStringLiteral("Contacts could not be loaded");
        const QString history = QStringLiteral("Call history could not be loaded");
        const QString chat = QStringLiteral("Conversations could not be loaded");
        const QString voicemail = QStringLiteral("Voicemails could not be loaded");
        QTest::newRow("contacts, refused") << "contacts" << kContactsPort << "down" << contacts << "refused";
        // An empty reason means the wording is left open: contains("") is true for every string.
        // The separate check in loaders() that the reason is not empty still demands some
        // explanation.
        QTest::newRow("contacts, silent") << "contacts" << kContactsPort << "blackhole" << contacts << "";
        QTest::newRow("call history, refused") << "callhistory" << 443 << "down" << history << "refused";
        QTest::newRow("call history, silent") << "callhistory" << 443 << "blackhole" << history << "";
        QTest::newRow("chat, refused") << "chat" << kChatPort << "down" << chat << "could not be reached";
        QTest::newRow("chat, silent") << "chat" << kChatPort << "blackhole" << chat << "could not be reached";
        QTest::newRow("voicemail, refused") << "voicemail" << kVoicemailPort << "down" << voicemail
                                            << "could not be reached";
        QTest::newRow("voicemail, silent") << "voicemail" << kVoicemailPort << "blackhole" << voicemail
                                           << "could not be reached";
    }

    // A service that refuses or never answers leaves a page that says so and offers to try again,
    // never an endless loader or an empty list; trying again once it answers shows its data.
    void loaders()
    {
        QFETCH(QString, surface);
        QFETCH(int, port);
        QFETCH(QString, mode);
        QFETCH(QString, title);
        QFETCH(QString, reason);
        // The fault is set before the sign-in, so the page's very first load meets it. The sign-in
        // must still succeed, which holds only for ports it does not depend on.
        QVERIFY(faultBothHosts(port, mode));
        QVERIFY(signInRegistered());
        // Short attempts for the page's requests to a silent host only: the sign-in's own took
        // longer than them on a loaded machine and failed it.
        KTLoginManager::Private::requestTimeoutScale = 0.3;
        delegate->showShellSurface(surface);
        QWidget *page = delegate->screenForSurface(surface);
        QVERIFY(page && page->isVisible());
        KTLoadStateView *state = nullptr;
        // Looks the view up again at each poll, because the page may create it only when the load
        // fails. While it is null the && stops before isShowingFailure() is called.
        QTRY_VERIFY_WITH_TIMEOUT((state = page->findChild<KTLoadStateView *>()) && state->isShowingFailure(), 20000);
        QVERIFY(state->isVisible());
        // Guards against a view that counts as visible but has been squeezed to almost nothing by
        // the layout.
        QVERIFY(state->width() > 100 && state->height() > 100);
        QCOMPARE(state->titleText(), title);
        QVERIFY2(state->reasonText().contains(reason, Qt::CaseInsensitive), qPrintable(state->reasonText()));
        QVERIFY(!state->reasonText().isEmpty());
        QVERIFY(state->retryButton()->isVisible());

        // Lifted before the click, so the retry itself meets an answering service. The page must
        // recover from that one press.
        QVERIFY(faultBothHosts(port, "none"));
        state->retryButton()->click();
        // Reads the same view as before, so the page has to hide it and not delete it when the
        // data arrives.
        QTRY_VERIFY_WITH_TIMEOUT(!state->isVisible(), 20000);
        // What the service holds is on screen now.
        if (surface == "contacts") {
            QTRY_VERIFY(page->findChild<QListWidget *>()->count() >= 1);
        } else if (surface == "callhistory") {
            // Exactly one, the call that profile() puts into the account.
            QTRY_COMPARE(qobject_cast<CallHistoryViewController *>(page)->shownRecords().size(), 1);
        } else if (surface == "chat") {
            QTRY_VERIFY(!qobject_cast<ChatViewController *>(page)->conversations.isEmpty());
        } else {
            // The whole label text has to match, so both the number of voicemails and the number
            // of unread ones are checked.
            QTRY_VERIFY(labelTexts(page).contains("1 voicemail (1 unread)"));
        }
        // Checked again now that the data is there, in case the failure came back after the retry
        // had first hidden it.
        QVERIFY(!state->isVisible());
    }

    // Paired and registered from the saved credentials while the service does not answer: the phone
    // band and the shell header say so, and stop saying it once the service answers again.
    void serviceDownIsShown()
    {
        QVERIFY(signInRegistered());
        delegate->showShellSurface("phone");
        auto *p = screen<KTPhoneViewController>("phone");
        QVERIFY(p);
        // Establishes the healthy state first, with no notice in either place. Otherwise the
        // notice awaited below could have been there from the start.
        QTRY_VERIFY(p->statusBandText().contains("Connected"));
        QVERIFY(!p->statusBandText().contains("Service unavailable"));
        QCOMPARE(shell()->header->serviceNoticeText(), QString());

        // This is the port behind the credentials request made next. Nothing is changed in the
        // scripted SIP stack, so the phone stays registered while the service is down.
        QVERIFY(faultBothHosts(3022, "down"));
        KTLoginManager::instance()->fetchSIPCredentials(); // as the next start does
        QTRY_VERIFY_WITH_TIMEOUT(p->statusBandText().contains("Service unavailable"), 15000);
        // Both texts must stand in the band together: the failed request adds its notice without
        // replacing the phone's own state.
        QVERIFY2(p->statusBandText().contains("Connected"), qPrintable(p->statusBandText()));
        QCOMPARE(shell()->header->serviceNoticeText(), QStringLiteral("Service unavailable"));
        // A service that cannot be reached must not be taken for a sign-out: the session goes on
        // with the saved credentials.
        QVERIFY(delegate->isSessionActive());

        QVERIFY(faultBothHosts(3022, "none"));
        // Lifting the fault tells the program nothing by itself. It is this second request, once
        // answered, that clears the notice from the band and the header.
        KTLoginManager::instance()->fetchSIPCredentials();
        QTRY_VERIFY_WITH_TIMEOUT(!p->statusBandText().contains("Service unavailable"), 15000);
        QCOMPARE(shell()->header->serviceNoticeText(), QString());
    }
};

// Creates the application and runs the test slots in the order they are declared, with init() and
// cleanup() around every data row. The platform is not chosen here, so the offscreen one has to be
// selected when the program is started.
QTEST_MAIN(tst_AppScreens)
#include "tst_appscreens.moc"
