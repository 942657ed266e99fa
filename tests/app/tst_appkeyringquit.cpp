// The program's quit while saved logins wait for a locked keyring whose unlock prompt nobody
// answers (a real gnome-keyring on a private bus, its prompt left open), and a quit that a window
// refuses. Each start is this test run again as the program (the controller, its termination
// signals, the password store), in the test's own HOME, reporting each step as a "stage" line of
// JSON.
#include "AppDelegate.h"
#include "BrowserPasswordManager.h"
#include "KTAppBuiltProgram.h"
#include "KTCrypto.h"
#include "KTHttp.h"
#include "KTJson.h"
#include "KTPaths.h"
#include "KTTerminationSignals.h"
#include "KTTestKeyring.h"
#include "KTTestStagedProgram.h"
#include "KTVideoCallManager.h"
#include "KTWebProfiles.h"
#include "SIPManager.h"
#include "SippProcess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace {
const QString kQuestion = QStringLiteral("passwordsWaitingAtQuit");
const QString kNotice = QStringLiteral("passwordsNotStoredAtLastEnd");
// The logins a page's Save stored while the keyring was locked: site as the page gave it, the
// site as the user is told it, user name, password.
struct Login
{
    QString host, site, user, password;
};
const QList<Login> kLogins{{"www.Shop.example", "shop.example", "ann", "Ann-pw-7c1e-locked"},
                           {"mail.example.org", "mail.example.org", "bob", "Bob-pw-93fa-locked"}};

QJsonArray shownBoxes(const QString &name)
{
    QJsonArray boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box || !box->isVisible() || box->objectName() != name)
            continue;
        QJsonArray buttons;
        for (QAbstractButton *button : box->buttons())
            buttons.append(button->text());
        boxes.append(QJsonObject{{"text", box->text()},
                                 {"informative", box->informativeText()},
                                 {"buttons", buttons},
                                 {"overWindow", box->parentWidget() != nullptr}});
    }
    return boxes;
}

QMessageBox *shownBox(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible() && box->objectName() == name)
            return box;
    return nullptr;
}

// The test's word to go on (a line on standard input), the event loop turning meanwhile.
bool goAhead()
{
    return QTest::qWaitFor(
        [] {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            char line[64];
            return ::poll(&input, 1, 0) == 1 && ::read(STDIN_FILENO, line, sizeof line) > 0;
        },
        60000);
}

bool press(const QString &name, const QString &text)
{
    QMessageBox *box = nullptr;
    if (!QTest::qWaitFor([&] { return (box = shownBox(name)) != nullptr; }, 10000))
        return false;
    for (QAbstractButton *button : box->buttons())
        if (button->text() == text) {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }
    return false;
}

// A window that refuses to close once, as the video window does when the user cancels its
// "Leave the video call?"; with `asks`, it asks first (a nested event loop, "asking") until a
// line comes on standard input.
class RefusingWindow : public QWidget
{
public:
    bool asks = false;
    int closeRequests = 0;
    std::function<void()> answered;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (++closeRequests > 1)
            return event->accept();
        if (asks) {
            QEventLoop question;
            answered = [&question] { question.quit(); };
            KTTestStagedProgram::say("asking");
            question.exec();
            answered = {};
        }
        event->ignore();
    }
};

// One start of the program, as main() runs it, in one of these ways:
// "start": says which notices came with the first window ("started"), then ends.
// "signal", "signal at the question", "killed": a page's Save stores the logins while the keyring
//   is locked ("waiting" once the store asks the keyring; with the quit question open for "signal
//   at the question"), then the program runs until it is ended.
// "quit again, <answer>": one login; the user quits, presses "Unlock" ("unlocking"), quits again
//   from the tray once the test says so ("asked again") and answers; "ended" once the quit went on.
// "registered: <step>": signed in and registered at the test's registrar first, then "signal at
//   the question" as above, or "unlocked": the user quits and presses "Unlock" ("waiting" once the
//   keyring is asked again); from then on each line on standard input is a Quit from the tray,
//   taken whenever the event loop turns.
// "refusing window, <then>": a window that refuses the quit's first close ("shown"); each line on
//   standard input is a Quit from the tray, or the answer to the window's question while it asks;
//   "ended" says how often the window was asked to close.
int programMain(QApplication &app, QString mode)
{
    AppDelegate::setTimeScale(0.1);
    const QString registeredPrefix = QStringLiteral("registered: ");
    const bool registered = mode.startsWith(registeredPrefix);
    if (registered)
        mode.remove(0, registeredPrefix.size());
    // The controller's life, as in main(); then what main() ends before the application object.
    const auto run = [&]() -> int {
        AppDelegate delegate;
        QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
        KTTerminationSignals termination;
        QObject::connect(&termination, &KTTerminationSignals::terminationRequested, &delegate,
                         &AppDelegate::quitOnTerminationSignal);
        termination.install();
        const bool up = registered
            ? QTest::qWaitFor([] { return SIPManager::instance()->registrationState() == 2; }, 20000)
            : QTest::qWaitFor([&] { return delegate.pairingWindow() && delegate.pairingWindow()->isVisible(); }, 20000);
        if (!up)
            return 2;
        if (mode.startsWith(QLatin1String("refusing window"))) {
            auto *window = new RefusingWindow;
            window->asks = mode.endsWith(QLatin1String("asks"));
            window->resize(300, 200);
            window->show();
            auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &delegate);
            QObject::connect(input, &QSocketNotifier::activated, &delegate, [&delegate, window] {
                char line[64];
                if (::read(STDIN_FILENO, line, sizeof line) <= 0)
                    return;
                if (window->answered)
                    window->answered();
                else
                    delegate.quitApplication();
            });
            QTimer::singleShot(0, &delegate, &AppDelegate::quitApplication);
            KTTestStagedProgram::say("shown");
            const int status = app.exec();
            KTTestStagedProgram::say("ended", {{"closeRequests", window->closeRequests}});
            delete window;
            return status;
        }
        if (mode == QLatin1String("start")) {
            KTTestStagedProgram::say("started", {{"notices", shownBoxes(kNotice)}});
            // Nothing waits: the Quit entry ends it at once.
            QTimer::singleShot(0, &delegate, &AppDelegate::quitApplication);
            return app.exec();
        }
        const bool quitAgain = mode.startsWith(QLatin1String("quit again"));
        BrowserPasswordManager *store = BrowserPasswordManager::instance();
        for (const Login &login : quitAgain ? kLogins.mid(0, 1) : kLogins)
            store->saveCredential({login.host, login.user, login.password, {}, {}, "https://" + login.host});
        if (!QTest::qWaitFor([&] { return store->isAskingKeyring(); }, 20000))
            return 3;
        if (quitAgain) {
            QTimer::singleShot(0, &delegate, [&delegate, store, mode] {
                delegate.quitApplication();
                if (!press(kQuestion, "Unlock"))
                    return;
                const bool closed = QTest::qWaitFor([] { return !shownBox(kQuestion); }, 10000);
                KTTestStagedProgram::say("unlocking", {{"questionClosed", closed}, {"askingKeyring", store->isAskingKeyring()}});
                if (!goAhead())
                    return;
                // The tray's Quit, Ctrl+Q and the dial window's quit all come here.
                delegate.quitApplication();
                (void)QTest::qWaitFor([] { return shownBox(kQuestion) != nullptr; }, 10000);
                KTTestStagedProgram::say("asked again", {{"questions", shownBoxes(kQuestion)}});
                const QString answer = mode.section(QLatin1String(", "), 1);
                if (!press(kQuestion, answer))
                    return;
                if (answer == QLatin1String("Unlock"))
                    KTTestStagedProgram::say("unlocking again", {{"askingKeyring", store->isAskingKeyring()}});
            });
        } else {
            if (mode == QLatin1String("signal at the question"))
                delegate.quitApplication();
            if (mode == QLatin1String("unlocked")) {
                delegate.quitApplication();
                if (!press(kQuestion, "Unlock") || !QTest::qWaitFor([] { return !shownBox(kQuestion); }, 10000))
                    return 4;
                // The tray's Quit reaches the program as a socket does, also while a quit's drain
                // turns the event loop.
                auto *tray = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &delegate);
                QObject::connect(tray, &QSocketNotifier::activated, &delegate, [&delegate] {
                    char line[64];
                    if (::read(STDIN_FILENO, line, sizeof line) > 0)
                        delegate.quitApplication();
                });
            }
            KTTestStagedProgram::say("waiting", {{"waitingLogins", store->waitingLoginCount()},
                                                 {"questions", shownBoxes(kQuestion)},
                                                 {"askingKeyring", store->isAskingKeyring()}});
        }
        const int status = app.exec();
        KTTestStagedProgram::say("ended", {{"waitingLogins", store->waitingLoginCount()}});
        return status;
    };
    const int status = run();
    KTVideoCallManager::instance()->releaseEngine();
    KTWebProfiles::releasePages();
    KTHttp::releaseNetworkManager();
    return status;
}

// A start of the program in the test's HOME.
class ProgramStart : public KTTestStagedProgram
{
public:
    explicit ProgramStart(const QString &mode)
        : KTTestStagedProgram({"--program", mode})
    {
    }
    QJsonObject nextStage() { return KTTestStagedProgram::nextStage(60000); }
    bool ended(int ms) { return process.state() == QProcess::NotRunning || process.waitForFinished(ms); }
    QString log() { return QString::fromUtf8(readLog()); }
    // What it said of its store and its quit, for a failure's message.
    QString said()
    {
        QStringList lines;
        for (const QString &line : log().split('\n'))
            if (line.contains("[Browser") || line.contains("[KTTerminationSignals]"))
                lines << line;
        if (process.state() == QProcess::NotRunning)
            lines << QStringLiteral("(ended: exit code %1)").arg(process.exitCode());
        return lines.join('\n');
    }
};

QJsonObject notice(const QStringList &sites)
{
    return {{"text", sites.size() == 1 ? "The password saved for this site was not stored: the keyring was still locked "
                                         "when Keltrano Voice was ended."
                                       : "The passwords saved for these sites were not stored: the keyring was still "
                                         "locked when Keltrano Voice was ended."},
            {"informative", sites.join('\n')},
            {"buttons", QJsonArray{"OK"}},
            {"overWindow", true}};
}

// The files of the test's HOME (settings, data, cache) that hold any of these passwords, in
// UTF-8 or UTF-16.
QStringList filesHolding(const QList<Login> &logins)
{
    QStringList found;
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const Login &login : logins) {
            const QByteArray utf16(reinterpret_cast<const char *>(login.password.utf16()), login.password.size() * 2);
            if (bytes.contains(login.password.toUtf8()) || bytes.contains(utf16)) {
                found << file.fileName();
                break;
            }
        }
    }
    return found;
}
} // namespace

class tst_AppKeyringQuit : public QObject
{
    Q_OBJECT
    KTTestKeyring keyring;
    SippProcess registrar;

    // The keyring locked, its unlock prompt left open to a user who never answers it.
    bool lockWithAPromptNobodyAnswers()
    {
        QDir data(KTPaths::dataDirectory());
        for (const QString &name : data.entryList({QStringLiteral("browser_*")}, QDir::Files))
            data.remove(name);
        return keyring.lock() && keyring.startPrompter();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(keyring.startBus());
        QVERIFY2(keyring.startDaemon(), qPrintable(keyring.lastError()));
        // The key of the browser's passwords, from an earlier run that had them stored.
        QVERIFY(keyring.storeItem({{"account", "browser-passwords-key"}, {"xdg:schema", "com.keltrano.voice.BrowserPasswords"}},
                                  "Keltrano Voice browser passwords key", KTCrypto::randomBytes(32).toBase64()));
        // No service answers: the program starts signed out, with its pairing window.
        qputenv("KT_API_HOST1", "127.0.0.1");
        qputenv("KT_API_HOST2", "127.0.0.1");
        qputenv("KT_SITE_BASE_URL", "https://127.0.0.1");
        QVERIFY(registrar.start(QStringLiteral("server.xml")));
    }

    // A termination signal is no person: the program asks nothing, waits for no keyring and ends
    // within a session's grace time; the logins that waited are named in the log, and the next
    // start tells the user which sites' logins were not saved, once. A program killed without a
    // word first (its display gone, its grace time over) still leaves the sites to be told.
    // Nothing of a password reaches any file.
    void endedWhileLoginsWait_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("SIGTERM (session logout)") << "signal";
        QTest::newRow("SIGTERM with the quit question open") << "signal at the question";
        QTest::newRow("SIGKILL without a signal first") << "killed";
    }
    void endedWhileLoginsWait()
    {
        QFETCH(QString, mode);
        const bool signal = mode != QLatin1String("killed");
        QVERIFY(lockWithAPromptNobodyAnswers());
        const auto restore = qScopeGuard([&] { keyring.endOpenPrompt(); });

        QString log;
        {
            ProgramStart program(mode);
            const QJsonObject waiting = program.nextStage();
            QVERIFY2(waiting.value("stage") == "waiting", qPrintable(program.said()));
            QCOMPARE(waiting.value("waitingLogins").toInt(), 2);
            QCOMPARE(waiting.value("questions").toArray().size(), mode == QLatin1String("signal at the question") ? 1 : 0);
            QTRY_COMPARE_WITH_TIMEOUT(keyring.openPrompts(), 1, 20000);
            // As a session ends its programs: SIGTERM, then SIGKILL for what still runs 5 s later.
            const auto pid = pid_t(program.process.processId());
            if (signal)
                ::kill(pid, SIGTERM);
            const bool endedByItself = signal && program.ended(5000);
            if (!endedByItself) {
                ::kill(pid, SIGKILL);
                QVERIFY(program.ended(10000));
            }
            log = program.log();
            if (signal) {
                QVERIFY2(endedByItself, qPrintable(program.said()));
                QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
                QCOMPARE(program.process.exitCode(), 0);
                QVERIFY2(log.contains("[AppDelegate] Application will terminate"), qPrintable(program.said()));
                for (const Login &login : kLogins)
                    QVERIFY2(log.contains(QStringLiteral("[BrowserPasswordManager] Not stored, the keyring never handed over "
                                                         "the key: the password for %1 (%2)")
                                              .arg(login.site, login.user)),
                             qPrintable(program.said()));
            }
        }
        // The prompt was left to the desktop, not cancelled.
        QVERIFY(keyring.isDaemonRunning());
        QCOMPARE(keyring.openPrompts(), 1);

        ProgramStart next("start");
        QJsonObject started = next.nextStage();
        QVERIFY2(started.value("stage") == "started", qPrintable(next.said()));
        QCOMPARE(started.value("notices").toArray(), QJsonArray{notice({"mail.example.org", "shop.example"})});
        // Told once.
        ProgramStart third("start");
        started = third.nextStage();
        QVERIFY2(started.value("stage") == "started", qPrintable(third.said()));
        QCOMPARE(started.value("notices").toArray(), QJsonArray());
        QVERIFY2(next.ended(20000), qPrintable(next.said()));
        QVERIFY2(third.ended(20000), qPrintable(third.said()));
        log += next.log() + third.log();

        QCOMPARE(filesHolding(kLogins), QStringList());
        for (const Login &login : kLogins)
            QVERIFY(!log.contains(login.password));
        QVERIFY(!QFile::exists(KTPaths::dataFilePath("browser_passwords.dat")));
    }

    // Registered, while logins wait for the keyring (the quit question open, or the keyring asked
    // again after "Unlock"): a session's end, and what comes while its un-REGISTER drains (its
    // second signal, a Quit from the tray), quit once. Nothing is asked, the registrar is told
    // once, and the logins are named in the log and, by their sites, at the next start.
    void registeredQuitOnceWhileLoginsWait_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("SIGTERM and SIGHUP at once with the quit question open") << "signal at the question";
        QTest::newRow("SIGTERM after Unlock, the tray's Quit during its drain") << "unlocked";
    }
    void registeredQuitOnceWhileLoginsWait()
    {
        QFETCH(QString, mode);
        QVERIFY(lockWithAPromptNobodyAnswers());
        const auto restore = qScopeGuard([&] { keyring.endOpenPrompt(); });
        QVERIFY(KTAppBuiltProgram::keepCredentials(registrar));
        const auto signOut = qScopeGuard([] { KTLoginManager().logout(); });
        const int unregistersBefore = KTAppBuiltProgram::registers(registrar, true);

        QString log;
        {
            ProgramStart program("registered: " + mode);
            const QJsonObject waiting = program.nextStage();
            QVERIFY2(waiting.value("stage") == "waiting", qPrintable(program.said()));
            QCOMPARE(waiting.value("waitingLogins").toInt(), 2);
            QCOMPARE(waiting.value("questions").toArray().size(), mode == QLatin1String("unlocked") ? 0 : 1);
            QTRY_COMPARE_WITH_TIMEOUT(keyring.openPrompts(), 1, 20000);
            const auto pid = pid_t(program.process.processId());
            ::kill(pid, SIGTERM);
            if (mode == QLatin1String("unlocked")) {
                QVERIFY2(QTest::qWaitFor([&] { return program.log().contains("[SIPManager] Draining event loop"); }, 10000),
                         qPrintable(program.said()));
                program.process.write("quit\n");
            } else {
                ::kill(pid, SIGHUP);
            }
            // Within a session's grace time.
            const bool endedByItself = program.ended(5000);
            if (!endedByItself)
                ::kill(pid, SIGKILL);
            log = program.log();
            QVERIFY2(endedByItself, qPrintable(program.said()));
            QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.process.exitCode(), 0);
        }
        QCOMPARE(int(log.count("[AppDelegate] Application will terminate")), 1);
        QCOMPARE(int(log.count("[SIPManager] Unregistering account")), 1);
        QCOMPARE(int(log.count("[SIPManager] linphone core destroyed")), 1);
        for (const Login &login : kLogins)
            QCOMPARE(int(log.count(QStringLiteral("[BrowserPasswordManager] Not stored, the keyring never handed over "
                                                  "the key: the password for %1 (%2)")
                                       .arg(login.site, login.user))),
                     1);
        QTRY_COMPARE_WITH_TIMEOUT(KTAppBuiltProgram::registers(registrar, true), unregistersBefore + 1, 20000);
        QVERIFY(keyring.isDaemonRunning());

        KTLoginManager().logout();
        ProgramStart next("start");
        const QJsonObject started = next.nextStage();
        QVERIFY2(started.value("stage") == "started", qPrintable(next.said()));
        QCOMPARE(started.value("notices").toArray(), QJsonArray{notice({"mail.example.org", "shop.example"})});
        QVERIFY2(next.ended(20000), qPrintable(next.said()));
        QCOMPARE(filesHolding(kLogins), QStringList());
    }

    // A quit that a window refused leaves the program running and able to quit: a later Quit or
    // termination signal is a quit of its own, and a signal that came while the window asked is
    // acted on once it has refused.
    void aRefusedQuitLeavesTheNextOne_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("then the tray's Quit") << "quit";
        QTest::newRow("then SIGTERM") << "signal";
        QTest::newRow("SIGTERM while the window asks") << "signal while it asks";
    }
    void aRefusedQuitLeavesTheNextOne()
    {
        QFETCH(QString, then);
        ProgramStart program("refusing window, " + then);
        QVERIFY2(program.nextStage().value("stage") == "shown", qPrintable(program.said()));
        const auto pid = pid_t(program.process.processId());
        const auto logSays = [&](const char *line) {
            return QTest::qWaitFor([&] { return program.log().contains(line); }, 10000);
        };
        if (then == QLatin1String("signal while it asks")) {
            QVERIFY2(program.nextStage().value("stage") == "asking", qPrintable(program.said()));
            ::kill(pid, SIGTERM);
            QVERIFY2(logSays("[AppDelegate] Quit already under way"), qPrintable(program.log()));
            program.process.write("refuse\n");
        } else {
            QVERIFY2(logSays("[AppDelegate] Quit refused by a window that stayed open"), qPrintable(program.log()));
            if (then == QLatin1String("quit"))
                program.process.write("quit\n");
            else
                ::kill(pid, SIGTERM);
        }
        const QJsonObject ended = program.nextStage();
        QVERIFY2(ended.value("stage") == "ended", qPrintable(program.log()));
        QCOMPARE(ended.value("closeRequests").toInt(), 2);
        QVERIFY(program.ended(10000));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        QCOMPARE(int(program.log().count("[AppDelegate] Application will terminate")), 1);
    }

    // "Unlock" pressed in the quit question closes it while the quit waits for the keyring; a
    // second Quit then (its unlock prompt hidden or ignored) asks again instead of doing nothing,
    // and either answer leads out: the login stored once the user unlocks, or named in the log
    // and never told again when the user quits without it.
    void aSecondQuitAsksAgain_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("quit without saving") << "Quit without saving them";
        QTest::newRow("unlock again") << "Unlock";
    }
    void aSecondQuitAsksAgain()
    {
        QFETCH(QString, answer);
        const bool unlock = answer == QLatin1String("Unlock");
        const Login &login = kLogins.first();
        QVERIFY(lockWithAPromptNobodyAnswers());
        const auto restore = qScopeGuard([&] { keyring.endOpenPrompt(); });

        ProgramStart program("quit again, " + answer);
        const QJsonObject unlocking = program.nextStage();
        QVERIFY2(unlocking.value("stage") == "unlocking", qPrintable(program.said()));
        QVERIFY(unlocking.value("questionClosed").toBool());
        QVERIFY(unlocking.value("askingKeyring").toBool());
        // The unlock prompt is there, and the user leaves it be.
        QTRY_COMPARE_WITH_TIMEOUT(keyring.openPrompts(), 1, 20000);
        program.process.write("go\n");
        const QJsonObject asked = program.nextStage();
        QVERIFY2(asked.value("stage") == "asked again", qPrintable(program.said()));
        const QJsonArray questions = asked.value("questions").toArray();
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions.first()["text"].toString(), QString("1 password is waiting for the keyring to be unlocked."));
        QCOMPARE(questions.first()["buttons"].toArray(), QJsonArray({"Unlock", "Quit without saving them"}));
        if (unlock) {
            const QJsonObject again = program.nextStage();
            QVERIFY2(again.value("stage") == "unlocking again", qPrintable(program.said()));
            QVERIFY(again.value("askingKeyring").toBool());
            // The one prompt the store opened: the user types the keyring's password at last.
            QCOMPARE(keyring.openPrompts(), 1);
            QVERIFY(keyring.answerPrompt(true));
        }
        const QJsonObject ended = program.nextStage();
        QVERIFY2(ended.value("stage") == "ended", qPrintable(program.said()));
        QCOMPARE(ended.value("waitingLogins").toInt(), unlock ? 0 : 1);
        QVERIFY2(program.ended(20000), qPrintable(program.said()));
        QCOMPARE(program.process.exitCode(), 0);
        const QString log = program.log();
        QVERIFY(!log.contains(login.password));
        const QString stored = KTPaths::dataFilePath("browser_passwords.dat");
        if (unlock) {
            QVERIFY2(!log.contains("Not stored"), qPrintable(program.said()));
            const QList<QVariantMap> items = keyring.items({{"account", "browser-passwords-key"}});
            QCOMPARE(items.size(), 1);
            const QByteArray key = QByteArray::fromBase64(items.first().value("secret").toByteArray());
            QFile file(stored);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QVariantList credentials =
                KTJson::parseObject(KTCrypto::decrypt(file.readAll(), key)).value("credentials").toList();
            QCOMPARE(credentials.size(), 1);
            QCOMPARE(credentials.first().toMap().value("password").toString(), login.password);
            return;
        }
        QVERIFY2(log.contains(QStringLiteral("[BrowserPasswordManager] Not stored, the keyring never handed over the key: "
                                             "the password for %1 (%2)")
                                  .arg(login.site, login.user)),
                 qPrintable(program.said()));
        QVERIFY(!QFile::exists(stored));
        QCOMPARE(filesHolding({login}), QStringList());
        // The user chose: the next start has nothing to tell.
        ProgramStart next("start");
        const QJsonObject started = next.nextStage();
        QVERIFY2(started.value("stage") == "started", qPrintable(next.said()));
        QCOMPARE(started.value("notices").toArray(), QJsonArray());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--program") == 0)
        return programMain(app, QString::fromUtf8(argv[2]));
    tst_AppKeyringQuit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appkeyringquit.moc"
