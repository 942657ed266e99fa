// The program's quit while saved logins wait for a locked keyring whose unlock prompt nobody
// answers (a real gnome-keyring on a private bus, its prompt left open). Each start is this test
// run again as the program (the controller, its termination signals, the password store), in the
// test's own HOME, reporting each step as a "stage" line of JSON.
#include "AppDelegate.h"
#include "BrowserPasswordManager.h"
#include "KTCrypto.h"
#include "KTHttp.h"
#include "KTJson.h"
#include "KTPaths.h"
#include "KTTerminationSignals.h"
#include "KTTestKeyring.h"
#include "KTTestStagedProgram.h"
#include "KTVideoCallManager.h"
#include "KTWebProfiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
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

// One start of the program, as main() runs it, in one of these ways:
// "start": says which notices came with the first window ("started"), then ends.
// "signal", "signal at the question", "killed": a page's Save stores the logins while the keyring
//   is locked ("waiting" once the store asks the keyring; with the quit question open for "signal
//   at the question"), then the program runs until it is ended.
// "quit again, <answer>": one login; the user quits, presses "Unlock" ("unlocking"), quits again
//   from the tray once the test says so ("asked again") and answers; "ended" once the quit went on.
int programMain(QApplication &app, const QString &mode)
{
    AppDelegate::setTimeScale(0.1);
    // The controller's life, as in main(); then what main() ends before the application object.
    const auto run = [&]() -> int {
        AppDelegate delegate;
        QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
        KTTerminationSignals termination;
        QObject::connect(&termination, &KTTerminationSignals::terminationRequested, &delegate,
                         &AppDelegate::quitOnTerminationSignal);
        termination.install();
        if (!QTest::qWaitFor([&] { return delegate.pairingWindow() && delegate.pairingWindow()->isVisible(); }, 20000))
            return 2;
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
            KTTestStagedProgram::say("waiting", {{"waitingLogins", store->waitingLoginCount()}, {"questions", shownBoxes(kQuestion)}});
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
