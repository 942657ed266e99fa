// Browser windows with the real web engine on the offscreen platform, browsing the stand-in's
// pages over HTTPS (its CA in the test HOME's NSS database). Clicks are real mouse events to the
// view's input widget; what a page's own scripts see is read in the page's main world.
#include "BrowserHistoryManager.h"
#include "BrowserPage.h"
#include "BrowserPasswordManager.h"
#include "BrowserQuitQuestion.h"
#include "BrowserTabBar.h"
#include "BrowserViewController.h"
#include "KTStartupEnvironment.h"
#include "KTLoadStateView.h"
#include "KTAccountStorage.h"
#include "KTCrypto.h"
#include "KTJson.h"
#include "KTLogCapture.h"
#include "KTPaths.h"
#include "KTSettings.h"
#include "KTTestKeyring.h"
#include "KTTestStagedProgram.h"
#include "BrowserTestPlainPage.h"
#include "KTTestStandIn.h"
#include "KTTestWebScript.h"
#include "KTWebDebugAddress.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QToolButton>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QScopeGuard>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <csignal>
#include <memory>

namespace {
// Calls `look` whenever the widget's tool tip changes, until the watch goes.
class ToolTipWatch : public QObject
{
public:
    ToolTipWatch(QWidget *widget, std::function<void(QString *)> look) : m_widget(widget), m_look(std::move(look))
    {
        widget->installEventFilter(this);
    }
    ~ToolTipWatch() override
    {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }
    QString seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::ToolTipChange)
            m_look(&seen);
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    std::function<void(QString *)> m_look;
};

// A browser window in a program of its own, whose saved logins wait for a locked keyring: it
// opens the login page, then Manage Saved Passwords, and says what the user sees then ("waiting"
// line) and once the logins came ("unlocked"); each line with how its event loop kept turning
// (a 20 ms timer's ticks and its longest gap).
int lockedKeyringWindow(const QUrl &page)
{
    KTLogCapture log;
    int ticks = 0;
    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGapMs = qMax(longestGapMs, sinceTick.restart());
        ++ticks;
    });
    tick.start(20);
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    const auto say = [&](QJsonObject line) {
        line.insert("ticks", ticks);
        line.insert("longestGapMs", qMax(longestGapMs, sinceTick.elapsed()));
        out.write("stage " + QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        out.flush(); // a pipe: without it the line would wait in the C library's buffer
    };

    BrowserViewController window;
    window.windowId = QStringLiteral("shell");
    window.resize(1000, 700);
    window.show();
    window.addNewTab();
    window.currentTab()->page->load(page);
    if (!QTest::qWaitFor([&] { return log.contains("[BrowserViewController] Found 0 saved credentials for " + page.host()); }, 60000))
        return 2;
    window.showSavedPasswordsDialog();
    auto *dialog = window.findChild<QDialog *>();
    auto *waiting = dialog ? dialog->findChild<QLabel *>("savedPasswordsWaiting") : nullptr;
    auto *table = dialog ? dialog->findChild<QTableWidget *>("savedLoginsTable") : nullptr;
    if (!waiting || !table)
        return 3;
    const auto barText = [&] {
        QStringList texts;
        for (QLabel *label : window.autofillBar->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts << label->text();
        return window.autofillBar->isVisible() ? texts.join('|') : QString();
    };
    say({{"stage", "waiting"},
         {"waitingText", waiting->isVisible() ? waiting->text() : QString()},
         {"rows", table->rowCount()},
         {"bar", barText()}});
    const bool came = QTest::qWaitFor([&] { return table->rowCount() > 0 && window.autofillBar->isVisible(); }, 60000);
    say({{"stage", came ? "unlocked" : "still waiting"},
         {"waitingText", waiting->isVisible() ? waiting->text() : QString()},
         {"rows", table->rowCount()},
         {"user", table->rowCount() > 0 ? table->item(0, 1)->text() : QString()},
         {"bar", barText()}});
    return came ? 0 : 4;
}

// A browser window in a program of its own whose keyring is locked with its unlock prompt left
// open. profile: "fresh" (no password file yet), "listed" (a file, the sites the user refused
// listed beside it) or "held" (the refused sites only inside the file, as an older program kept
// them). On an existing profile a login is sent from the sign-in page of a refused site
// (refusedBase) first; then "ann" and, unless held, "bob" from another site (base), each question
// answered "Save"; Manage Saved Passwords is opened ("saved" line). With choice "Unlock first"
// the user unlocks the keyring now: the held question comes and is answered "Save" ("asked"
// line). Then the program is asked to quit: held questions come now (ann saved, the refused
// site's "Not Now"), then the question about the waiting logins ("quitting" line), answered with
// choice ("Unlock" or "Quit without saving them"); the line "quit" says when the program went on
// to quit.
int lockedKeyringSaves(const QString &base, const QString &refusedBase, const QString &profile, const QString &choice)
{
    KTLogCapture log;
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    BrowserViewController window;
    window.windowId = QStringLiteral("shell");
    window.resize(1000, 700);
    window.show();
    window.addNewTab();
    BrowserTab *tab = window.currentTab();
    const auto question = [&] {
        for (QMessageBox *box : window.findChildren<QMessageBox *>())
            if (box->isVisible() && box->objectName() != QLatin1String("passwordsWaitingAtQuit"))
                return box;
        return static_cast<QMessageBox *>(nullptr);
    };
    const auto click = [](QMessageBox *box, const QString &text) {
        const QPointer<QMessageBox> open(box);
        for (QAbstractButton *button : box->buttons())
            if (button->text() == text)
                QTest::mouseClick(button, Qt::LeftButton);
        return QTest::qWaitFor([&] { return !open || !open->isVisible(); }, 10000);
    };
    // Sends a login from the site's sign-in page, as the page's own submit button does.
    const auto send = [&](const QString &site, const QString &user, const QString &password) {
        const QUrl signin(site + "/signin");
        window.loadUrlInTab(tab, signin);
        if (!QTest::qWaitFor([&] { return !tab->loading && tab->url == signin && tab->page->title() == QLatin1String("Sign in here"); },
                             30000))
            return false;
        const QString script = QStringLiteral("document.getElementById('user').value = %1;"
                                              "document.getElementById('pw').value = %2;"
                                              "document.getElementById('go').click(); true")
                                   .arg(BrowserViewController::javaScriptStringLiteral(user),
                                        BrowserViewController::javaScriptStringLiteral(password));
        return KTTestWebScript::run(tab->page, script).has_value();
    };
    QJsonObject seen;
    const QString refusedHost = QUrl(refusedBase).host();
    const auto say = [&](const QString &stage) {
        seen.insert("stage", stage);
        out.write("stage " + QJsonDocument(seen).toJson(QJsonDocument::Compact) + '\n');
        out.flush();
        seen = {};
    };
    const bool held = profile == QLatin1String("held");
    const QString heldLine = "[BrowserViewController] Save prompt for %1 held until the keyring is unlocked";
    if (profile != QLatin1String("fresh")) {
        if (!send(refusedBase, "nina", "nina-secret"))
            return 2;
        const QString expected = held ? heldLine.arg(refusedHost)
                                      : "[BrowserViewController] Skipping password save prompt — domain on never-save list: "
                + refusedHost;
        if (!QTest::qWaitFor([&] { return log.contains(expected); }, 30000))
            return 3;
        seen.insert("refusedAsked", question() != nullptr);
    }
    QJsonArray questions;
    for (const QString &user : held ? QStringList{"ann"} : QStringList{"ann", "bob"}) {
        if (!send(base, user, user + "-secret"))
            return 4;
        if (held) {
            if (!QTest::qWaitFor([&] { return log.contains(heldLine.arg(QUrl(base).host())); }, 30000))
                return 5;
            seen.insert("asked", question() != nullptr);
            continue;
        }
        QMessageBox *box = nullptr;
        if (!QTest::qWaitFor([&] { return (box = question()) != nullptr; }, 30000))
            return 5;
        questions.append(box->text() + '|' + box->informativeText());
        // The same login may be offered twice (sent, and left by the form's navigation): every
        // question open is answered.
        while ((box = question()))
            if (!click(box, "Save"))
                return 6;
    }
    seen.insert("questions", questions);
    window.showSavedPasswordsDialog();
    QDialog *dialog = nullptr;
    for (QDialog *d : window.findChildren<QDialog *>())
        if (d->windowTitle() == QLatin1String("Manage Saved Passwords"))
            dialog = d;
    auto *table = dialog ? dialog->findChild<QTableWidget *>("savedLoginsTable") : nullptr;
    auto *waiting = dialog ? dialog->findChild<QLabel *>("savedPasswordsWaiting") : nullptr;
    if (!waiting || !table)
        return 7;
    QJsonArray rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows.append(table->item(row, 0)->text() + '|' + table->item(row, 1)->text());
    seen.insert("rows", rows);
    seen.insert("waitingText", waiting->isVisible() ? waiting->text() : QString());
    dialog->close();
    say("saved");
    if (choice == QLatin1String("Unlock first")) {
        QMessageBox *box = nullptr;
        if (!QTest::qWaitFor([&] { return (box = question()) != nullptr; }, 60000))
            return 10;
        seen.insert("question", box->text() + '|' + box->informativeText());
        seen.insert("refusedSkipped",
                    log.contains("[BrowserViewController] Skipping password save prompt — domain on never-save list: "
                                 + refusedHost));
        if (!click(box, "Save")
            || !QTest::qWaitFor([&] { return BrowserPasswordManager::instance()->waitingLoginCount() == 0; }, 30000))
            return 11;
        say("asked");
    }

    // The user quits (the program's Quit does this).
    bool quit = false;
    BrowserQuitQuestion::instance()->requestQuit(&window, [&] { quit = true; });
    QJsonArray atQuit;
    QMessageBox *box = nullptr;
    const auto quitQuestion = [&] {
        for (QMessageBox *b : window.findChildren<QMessageBox *>("passwordsWaitingAtQuit"))
            if (b->isVisible())
                return b;
        return static_cast<QMessageBox *>(nullptr);
    };
    while (QTest::qWaitFor([&] { return quit || quitQuestion() || (box = question()) != nullptr; }, 30000) && !quit
           && !quitQuestion()) {
        atQuit.append(box->text() + '|' + box->informativeText());
        if (!click(box, box->text().contains(refusedHost) ? "Not Now" : "Save"))
            return 8;
    }
    seen.insert("questionsAtQuit", atQuit);
    seen.insert("quitAtOnce", quit);
    if (QMessageBox *asked = quitQuestion()) {
        seen.insert("quitQuestion", asked->text());
        QJsonArray buttons;
        for (QAbstractButton *button : asked->buttons())
            buttons.append(button->text());
        seen.insert("buttons", buttons);
        // Neither Escape nor the window's close button answers it.
        QTest::keyClick(asked, Qt::Key_Escape);
        asked->close();
        QCoreApplication::processEvents();
        seen.insert("stillAsking", asked->isVisible() && !quit);
        say("quitting");
        if (!click(asked, choice))
            return 9;
    } else {
        say("quitting");
    }
    seen.insert("quit", QTest::qWaitFor([&] { return quit; }, 120000));
    seen.insert("waitingLogins", BrowserPasswordManager::instance()->waitingLoginCount());
    say("quit");
    return 0;
}

// This test program run again as a window of its own, in its own data, config and cache folders
// (two programs must not share a web profile), that reports each step as a "stage" line of JSON.
class StagedProgram : public KTTestStagedProgram
{
public:
    StagedProgram(const QTemporaryDir &folders, const QStringList &arguments)
        : KTTestStagedProgram(arguments, environment(folders))
    {
    }

private:
    static QProcessEnvironment environment(const QTemporaryDir &folders)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", folders.filePath("data"));
        env.insert("XDG_CONFIG_HOME", folders.filePath("config"));
        env.insert("XDG_CACHE_HOME", folders.filePath("cache"));
        return env;
    }
};
} // namespace

class tst_BrowserWindow : public QObject
{
    Q_OBJECT
    KTTestKeyring keyring;
    KTTestStandIn standIn;
    KTTestStandIn untrusted;
    QString base;
    QList<QUrl> handedToDesktop;
    // The window the debug-address rows share; gone before any other test.
    std::unique_ptr<BrowserViewController> debugWindow;

    std::unique_ptr<BrowserViewController> makeWindow(const QString &id = QStringLiteral("shell"), bool extra = false)
    {
        auto window = std::make_unique<BrowserViewController>();
        window->windowId = id;
        window->isExtraWindow = extra;
        window->resize(1000, 700);
        window->show();
        return window;
    }
    // A window with one tab that shows the stand-in page at path, loaded.
    std::unique_ptr<BrowserViewController> windowAt(const QString &path)
    {
        auto window = makeWindow();
        window->addNewTab();
        window->currentTab()->page->load(QUrl(base + path));
        if (!waitLoaded(window->currentTab()))
            return nullptr;
        return window;
    }
    static bool waitLoaded(BrowserTab *tab, const QString &title = {})
    {
        return QTest::qWaitFor(
            [&] {
                return !tab->loading && !tab->url.isEmpty() && tab->page->title() != QLatin1String("Loading...")
                    && (title.isEmpty() || tab->page->title() == title);
            },
            30000);
    }
    static QVariant js(QWebEnginePage *page, const QString &code, quint32 world = QWebEngineScript::MainWorld)
    {
        const std::optional<QVariant> result = KTTestWebScript::run(page, code, world);
        if (!result)
            qWarning("script result did not come");
        return result.value_or(QVariant());
    }
    // The centre of an element, in the view's coordinates; inside the frame when frame is set.
    static QPoint centreOf(BrowserTab *tab, const QString &id, const QString &frame = {})
    {
        const QString code = QStringLiteral(R"((function() {
              var doc = document, dx = 0, dy = 0;
              if ('%2') { var f = document.getElementById('%2'); var r = f.getBoundingClientRect();
                          dx = r.left + f.clientLeft; dy = r.top + f.clientTop; doc = f.contentDocument; }
              var e = doc.getElementById('%1'); if (!e) return null;
              var b = e.getBoundingClientRect();
              return [Math.round(dx + b.left + b.width / 2), Math.round(dy + b.top + b.height / 2)];
            })())")
                                 .arg(id, frame);
        const QVariantList xy = js(tab->page, code).toList();
        return xy.size() == 2 ? QPoint(xy.at(0).toInt(), xy.at(1).toInt()) : QPoint(-1, -1);
    }
    static bool click(BrowserTab *tab, const QString &id, const QString &frame = {})
    {
        const QPoint at = centreOf(tab, id, frame);
        QWidget *input = tab->view->focusProxy();
        if (at.x() < 0 || !input)
            return false;
        QTest::mouseMove(input, at);
        QTest::mouseClick(input, Qt::LeftButton, {}, at);
        return true;
    }


    static QPushButton *buttonWithText(QWidget *parent, const QString &text)
    {
        for (QPushButton *b : parent->findChildren<QPushButton *>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    }
    static QString barText(BrowserViewController *window)
    {
        QStringList texts;
        for (QLabel *label : window->autofillBar->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts << label->text();
        return texts.join('|');
    }
    static QString fieldValue(BrowserTab *tab, const QString &id)
    {
        return js(tab->page, QStringLiteral("document.getElementById('%1') ? document.getElementById('%1').value : null").arg(id))
            .toString();
    }
    // A login saved on the stand-in's pages: https, its web port.
    static void saveLogin(const QString &host, const QString &user, const QString &password)
    {
        BrowserPasswordManager::instance()->saveCredential(
            {host, user, password, {}, {}, QStringLiteral("https://%1:4695").arg(host)});
    }
    // Waits until the page's login form was looked up in the store; the number found for host.
    static int foundForHost(const KTLogCapture &log, const QString &host)
    {
        const QString suffix = " saved credentials for " + host;
        int found = -1;
        // Not found in time reads as -1.
        (void)QTest::qWaitFor(
            [&] {
                for (const QString &line : log.lines)
                    if (line.startsWith("[BrowserViewController] Found ") && line.endsWith(suffix))
                        found = line.section(' ', 2, 2).toInt();
                return found >= 0;
            },
            20000);
        return found;
    }
    QJsonArray signins() { return standIn.state().value("web").toObject().value("signins").toArray(); }
    // Types a login into /signin's form with real clicks and keys.
    static bool typeLogin(BrowserTab *tab, const QString &user, const QString &password)
    {
        if (!click(tab, "user"))
            return false;
        QTest::keyClicks(tab->view->focusProxy(), user);
        if (!click(tab, "pw"))
            return false;
        QTest::keyClicks(tab->view->focusProxy(), password);
        return QTest::qWaitFor([&] { return fieldValue(tab, "pw") == password; }, 10000);
    }
    static QMessageBox *openQuestion(QWidget *window)
    {
        for (QMessageBox *box : window->findChildren<QMessageBox *>())
            if (box->isVisible())
                return box;
        return nullptr;
    }

    // The visible line that says an address was refused.
    static QLabel *refusalShown(QWidget *window)
    {
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->isVisible() && label->height() > 0
                && label->text() == QLatin1String("This address can't be opened in Keltrano Voice."))
                return label;
        return nullptr;
    }

public Q_SLOTS:
    void openOnDesktop(const QUrl &url) { handedToDesktop << url; }

private Q_SLOTS:
    void initTestCase()
    {
        // Saved logins go to a real keyring of the test's own, before anything uses the session bus.
        QVERIFY(keyring.startBus());
        QVERIFY2(keyring.startDaemon(), qPrintable(keyring.lastError()));
        QVERIFY2(standIn.start({"web"}), qPrintable(standIn.lastError()));
        QString error;
        QVERIFY2(standIn.certificates().trustInNssDatabase(&error), qPrintable(error));
        base = standIn.baseUrl(false, 4695);
        qputenv("KT_BROWSER_HOME_PAGE", (base + "/").toUtf8());
        qputenv("KT_BROWSER_SEARCH_PREFIX", (base + "/search?q=").toUtf8());
        QDesktopServices::setUrlHandler("mailto", this, "openOnDesktop");
        QDesktopServices::setUrlHandler("ktcustom", this, "openOnDesktop");
    }
    // Every test starts as the first account (the unmarked names), whatever the last one left.
    void cleanup() { KTAccountStorage::instance()->setAccount("account-a"); }
    void init()
    {
        if (qstrcmp(QTest::currentTestFunction(), "debugAddressesAreNeverLoaded") != 0)
            debugWindow.reset();
        BrowserPasswordManager::instance()->clearAll();
        KTSettings::store()->clear();
        handedToDesktop.clear();
    }

    void loadAddressNavigates_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        const QString search = QStringLiteral("SEARCH");
        QTest::newRow("host") << "example.com" << "https://example.com";
        QTest::newRow("host and port") << "example.com:8443/path" << "https://example.com:8443/path";
        QTest::newRow("bare word") << "intranet" << search + "intranet";
        QTest::newRow("bare host with port") << "intranet:8080" << "https://intranet:8080";
        QTest::newRow("localhost with scheme") << "http://localhost:18800/login" << "http://localhost:18800/login";
        QTest::newRow("localhost") << "localhost" << "https://localhost";
        QTest::newRow("localhost with port") << "localhost:18800/login" << "https://localhost:18800/login";
        QTest::newRow("IPv4 with scheme") << "http://127.0.0.1" << "http://127.0.0.1";
        QTest::newRow("IPv4 with port") << "127.0.0.1:18800" << "https://127.0.0.1:18800";
        QTest::newRow("bracketed IPv6") << "[::1]" << "https://[::1]";
        QTest::newRow("bracketed IPv6 with port") << "[::1]:8080/x" << "https://[::1]:8080/x";
        QTest::newRow("IPv4") << "1.2.3.4" << "https://1.2.3.4";
        QTest::newRow("localhost with a port") << "localhost:8080" << "https://localhost:8080";
        QTest::newRow("https with a query") << "https://example.org/a?b=c" << "https://example.org/a?b=c";
        QTest::newRow("data") << "data:text/plain,hello" << "data:text/plain,hello";
        QTest::newRow("blob") << "blob:https://example.org/0b5e" << "blob:https://example.org/0b5e";
        QTest::newRow("mailto") << "mailto:sales@example.com" << "mailto:sales@example.com";
        // Schemes off the list are searched for, with or without slashes or a dot: the engine would
        // run a javascript: address in the page shown.
        QTest::newRow("javascript") << "javascript:document.title='x'" << search + "javascript%3Adocument.title%3D%27x%27";
        QTest::newRow("javascript in mixed case")
            << "JavaScript:void(document.title='JS3')" << search + "JavaScript%3Avoid%28document.title%3D%27JS3%27%29";
        QTest::newRow("javascript with slashes") << "javascript://example.com/%0Aalert(1)"
                                                 << search + "javascript%3A%2F%2Fexample.com%2F%250Aalert%281%29";
        QTest::newRow("vbscript") << "vbscript:msgbox(a.b)" << search + "vbscript%3Amsgbox%28a.b%29";
        QTest::newRow("other scheme with slashes") << "ssh://files/a" << search + "ssh%3A%2F%2Ffiles%2Fa";
        QTest::newRow("word with a colon") << "define:word" << search + "define%3Aword";
        QTest::newRow("words") << "http is a protocol" << search + "http is a protocol";
        // The log shows the address as QUrl writes it by default: the encoded blank as a blank.
        QTest::newRow("text with spaces") << "cheap flights.com" << search + "cheap flights.com";
        QTest::newRow("blanks around") << "  example.org  " << "https://example.org";
        QTest::newRow("typed http scheme") << "http://example.org/a" << "http://example.org/a";
        QTest::newRow("typed file scheme") << "file:///tmp/a.txt" << "file:///tmp/a.txt";
        QTest::newRow("blank text") << "   " << "";
    }
    void loadAddressNavigates()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        expected.replace("SEARCH", base + "/search?q=");
        auto window = makeWindow();
        KTLogCapture log;
        window->loadAddress(typed);
        if (expected.isEmpty()) {
            QVERIFY(!log.containsPart("Navigating to"));
            QCOMPARE(window->tabs.size(), 0);
            return;
        }
        QVERIFY(log.contains("[BrowserViewController] Navigating to: " + expected));
        // No tab yet: the address goes into a new "New Tab" tab.
        QCOMPARE(window->tabs.size(), 1);
        QVERIFY(window->currentTab()->loading);
    }

    // Return in the address bar loads the typed text; a search result page is not history.
    void typedSearchIsNotHistory()
    {
        auto window = windowAt("/page/Alpha");
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(BrowserHistoryManager::instance()->suggestions("alpha", 6).size() == 1, 15000);
        window->addressBar->setText("two words");
        QTest::keyClick(window->addressBar, Qt::Key_Return);
        QVERIFY(waitLoaded(window->currentTab(), "Results for two words"));
        QCOMPARE(window->currentTab()->url.toString(QUrl::FullyEncoded), base + "/search?q=two%20words");
        QVERIFY(BrowserHistoryManager::instance()->suggestions("Results", 6).isEmpty());
        QCOMPARE(window->addressBar->text(), base + "/search?q=two words");
        QCOMPARE(window->securityIcon->toolTip(), QString("Secure Connection (HTTPS)"));
    }

    // A javascript: address typed into the address bar never runs in the page shown: it is searched
    // for, and the page's script never sets the title.
    void typedScriptDoesNotRunInThePage_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("scriptTitle");
        QTest::newRow("javascript") << "javascript:document.title='x'" << "x";
        QTest::newRow("mixed case") << "JavaScript:void(document.title='JS3')" << "JS3";
    }
    void typedScriptDoesNotRunInThePage()
    {
        QFETCH(QString, typed);
        QFETCH(QString, scriptTitle);
        auto window = windowAt("/page/Alpha");
        QVERIFY(window);
        BrowserTab *tab = window->currentTab();
        QSignalSpy titles(tab->page, &QWebEnginePage::titleChanged);
        window->addressBar->setFocus();
        window->addressBar->setText(typed);
        QTest::keyClick(window->addressBar, Qt::Key_Return);
        const auto scriptRan = [&] {
            return std::any_of(titles.cbegin(), titles.cend(),
                               [&](const QList<QVariant> &title) { return title.at(0).toString() == scriptTitle; });
        };
        QVERIFY(QTest::qWaitFor([&] { return scriptRan() || (!tab->loading && tab->url.path() == "/search"); }, 30000));
        QVERIFY(!scriptRan());
        QVERIFY(waitLoaded(tab, "Results for " + typed));
        QVERIFY(!scriptRan());
    }

    // The reload button stops a load that has not been answered yet, and reads "Reload" again.
    void stopEndsALoad()
    {
        auto window = windowAt("/page/First");
        QVERIFY(window);
        // Every request to the site waits unanswered (the last page's icon too) until the stop.
        QVERIFY(standIn.holdAt("primary", 4695, "slow", 0));
        // The site answers again for the next cases, also when this one fails.
        const auto answerAgain = qScopeGuard([this] {
            standIn.release("slow");
            standIn.setFault("primary", 4695, "none");
        });
        window->loadAddress(base + "/page/Slow");
        QTRY_VERIFY_WITH_TIMEOUT(window->currentTab()->loading, 15000);
        QTRY_COMPARE(window->reloadButton->toolTip(), QString("Stop"));
        // The navigation is on its way once the stand-in has the request.
        const auto asked = [this] {
            for (const QJsonValue &r : standIn.requests("primary", 4695))
                if (r["url"].toString() == "/page/Slow")
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(asked(), 15000);
        window->reloadButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->currentTab()->loading, 10000);
        QCOMPARE(window->reloadButton->toolTip(), QString("Reload"));
        QVERIFY(window->currentTab()->page->title() != QLatin1String("Slow"));
        // The page shown is still the verified one it was.
        QCOMPARE(window->currentTab()->url, QUrl(base + "/page/First"));
        QCOMPARE(window->securityIcon->toolTip(), QString("Secure Connection (HTTPS)"));
        QVERIFY(standIn.release("slow"));
        QVERIFY(standIn.setFault("primary", 4695, "none"));
    }

    // Pages of one site opened together share one renderer process; another site never shares it
    // (the engine's limit on processes yields to site isolation).
    void rendererProcessesBySite()
    {
        auto window = makeWindow();
        const QList<QPair<QString, QString>> pages{{base, "One"}, {base, "Two"}, {standIn.baseUrl(true, 4695), "Three"}};
        for (const auto &[address, title] : pages) {
            window->addNewTab();
            window->currentTab()->page->load(QUrl(address + "/page/" + title));
        }
        for (int i = 0; i < pages.size(); ++i)
            QVERIFY(waitLoaded(window->tabs.at(i), pages.at(i).second));
        const qint64 one = window->tabs.at(0)->page->renderProcessPid();
        const qint64 two = window->tabs.at(1)->page->renderProcessPid();
        const qint64 three = window->tabs.at(2)->page->renderProcessPid();
        QVERIFY(one > 0 && three > 0);
        QCOMPARE(two, one);
        QVERIFY(three != one);
    }

    // A tab left hidden long enough gives up its page (and so its renderer); shown again it shows
    // its page once more, with its history. The tab on screen is kept all along.
    void hiddenTabReleasesItsPage()
    {
        BrowserViewController::setHiddenPageDiscardMsForTesting(500);
        const auto restore = qScopeGuard([] { BrowserViewController::setHiddenPageDiscardMsForTesting(0); });
        auto window = windowAt("/page/First");
        QVERIFY(window);
        BrowserTab *first = window->currentTab();
        first->page->load(QUrl(base + "/page/Second"));
        QVERIFY(waitLoaded(first, "Second"));
        window->addNewTab();
        BrowserTab *second = window->currentTab();
        second->page->load(QUrl(base + "/page/Third"));
        QVERIFY(waitLoaded(second, "Third"));

        QTRY_COMPARE_WITH_TIMEOUT(first->page->lifecycleState(), QWebEnginePage::LifecycleState::Discarded, 15000);
        // No renderer of its own is left: none at all, or the one the other page of its site uses.
        QVERIFY(second->page->renderProcessPid() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(first->page->renderProcessPid() == 0
                                     || first->page->renderProcessPid() == second->page->renderProcessPid(),
                                 15000);
        QCOMPARE(second->page->lifecycleState(), QWebEnginePage::LifecycleState::Active);

        window->selectTab(0);
        QTRY_COMPARE_WITH_TIMEOUT(first->page->lifecycleState(), QWebEnginePage::LifecycleState::Active, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(js(first->page, "document.querySelector('h1') ? document.querySelector('h1').textContent : ''")
                                      .toString(),
                                  QString("Second"), 15000);
        QCOMPARE(first->page->url(), QUrl(base + "/page/Second"));
        QCOMPARE(window->addressBar->text(), base + "/page/Second");
        QVERIFY(first->page->history()->canGoBack());
        QCOMPARE(first->page->history()->backItem().url(), QUrl(base + "/page/First"));
    }

    void closeTabShowsTheRightTab_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("closed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("index");
        QTest::newRow("C current, close C") << 2 << 2 << "B" << 1;
        QTest::newRow("B current, close B") << 1 << 1 << "C" << 1;
        QTest::newRow("C current, close A") << 2 << 0 << "C" << 1;
        QTest::newRow("A current, close C") << 0 << 2 << "A" << 0;
        QTest::newRow("out of range") << 1 << 3 << "B" << 1;
    }
    void closeTabShowsTheRightTab()
    {
        QFETCH(int, current);
        QFETCH(int, closed);
        QFETCH(QString, shown);
        QFETCH(int, index);
        auto window = makeWindow();
        for (const char *title : {"A", "B", "C"}) {
            window->addNewTab();
            window->tabTitleChanged(window->tabs.constLast(), QString::fromLatin1(title));
        }
        window->switchToTab(current);
        window->closeTab(closed);
        QCOMPARE(window->currentTabIndex, index);
        QCOMPARE(window->currentTab()->title, shown);
        QCOMPARE(window->tabBar->count(), window->tabs.size());
        QCOMPARE(window->tabBar->currentIndex(), index);
        QCOMPARE(window->tabBar->tabText(index), shown);
    }
    // Each tab's close button is a quiet × (a flat tool button in the toolbar's grey, no filled
    // box) that closes its own tab.
    void tabCloseButtonsAreQuietAndCloseTheirTab()
    {
        auto window = makeWindow();
        for (const char *title : {"A", "B", "C"}) {
            window->addNewTab();
            window->tabTitleChanged(window->tabs.constLast(), QString::fromLatin1(title));
        }
        auto *close = qobject_cast<QToolButton *>(window->tabBar->tabButton(1, QTabBar::RightSide));
        QVERIFY(close);
        QCOMPARE(close->objectName(), QString("tabCloseButton"));
        QVERIFY(close->autoRaise());
        QCOMPARE(close->size(), QSize(16, 16));
        QCOMPARE(close->toolTip(), QString("Close Tab"));
        // At rest nothing but the grey × is drawn: no pixel of the button is strongly coloured.
        window->show();
        const QImage image = close->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                QVERIFY2(c.hsvSaturationF() < 0.3 || c.alphaF() < 0.2, qPrintable(c.name(QColor::HexArgb)));
            }
        close->click();
        QCOMPARE(window->tabs.size(), 2);
        QCOMPARE(window->tabBar->count(), 2);
        QCOMPARE(window->tabBar->tabText(0), QString("A"));
        QCOMPARE(window->tabBar->tabText(1), QString("C"));
    }
    void closingTheLastTabLeavesANewTab()
    {
        auto window = makeWindow();
        window->addNewTab();
        window->tabTitleChanged(window->currentTab(), "Only");
        KTLogCapture log;
        window->closeTab(0);
        QCOMPARE(window->tabs.size(), 1);
        QCOMPARE(window->currentTabIndex, 0);
        QCOMPARE(window->tabBar->tabText(0), QString("New Tab"));
        QVERIFY(log.contains("[BrowserViewController] Added new tab (total: 1)"));
        QVERIFY(!log.containsPart("Closed tab"));
    }
    // A tab whose page process is killed says so over the page with Try Again (only while it is the
    // current tab); Try Again shows the page again from a new process.
    void endedPageProcessOffersTryAgain()
    {
        auto window = windowAt("/page/Alpha");
        QVERIFY(window);
        BrowserTab *tab = window->currentTab();
        QCOMPARE(js(tab->page, "document.querySelector('h1').textContent").toString(), QString("Alpha"));
        const qint64 pid = tab->page->renderProcessPid();
        QVERIFY(pid > 0);
        QVERIFY(!window->pageFailure->isVisible());
        KTLogCapture log;
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(window->pageFailure->isVisible(), 20000);
        QCOMPARE(window->pageFailure->titleText(), QString("This page could not be shown"));
        QVERIFY(window->pageFailure->reasonText().startsWith("The process that showed it "));
        QVERIFY(window->pageFailure->retryButton()->isVisible());
        QCOMPARE(window->pageFailure->geometry(), window->pageStack->geometry());
        QVERIFY(log.containsPart("[BrowserViewController] A tab's page process ended"));

        window->addNewTab();
        QVERIFY(!window->pageFailure->isVisible());
        window->selectTab(0);
        QVERIFY(window->pageFailure->isVisible());

        QTest::mouseClick(window->pageFailure->retryButton(), Qt::LeftButton);
        QVERIFY(!window->pageFailure->isVisible());
        QVERIFY(waitLoaded(tab, "Alpha"));
        QTRY_COMPARE_WITH_TIMEOUT(js(tab->page, "document.querySelector('h1') && document.querySelector('h1').textContent")
                                      .toString(),
                                  QString("Alpha"), 15000);
        QVERIFY(tab->page->renderProcessPid() > 0);
        QVERIFY(tab->page->renderProcessPid() != pid);
        QVERIFY(!window->pageFailure->isVisible());
    }
    // Page titles are text: an ampersand and markup are shown as written.
    void tabTitlesArePlainText()
    {
        auto window = makeWindow();
        window->addNewTab();
        window->tabTitleChanged(window->currentTab(), "R&D <b>news</b>");
        QCOMPARE(window->tabBar->tabText(0), QString("R&&D <b>news</b>"));
        const QString tip = window->tabBar->tabToolTip(0);
        QVERIFY(!tip.contains("<b>"));
        QVERIFY(tip.contains("&lt;b&gt;"));
        window->tabTitleChanged(window->currentTab(), QString());
        QCOMPARE(window->tabBar->tabToolTip(0), QString("New Tab"));
    }

    // Tabs share the strip: 80 to 180 px each.
    void tabWidthsFollowTheStrip_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("tabWidth");
        QTest::newRow("ten tabs in 660 px: the minimum") << 660 << 10 << 80;
        QTest::newRow("two tabs in 1000 px: the maximum") << 1000 << 2 << 180;
        QTest::newRow("five tabs in 900 px: shared") << 900 << 5 << 168;
    }
    void tabWidthsFollowTheStrip()
    {
        QFETCH(int, width);
        QFETCH(int, count);
        QFETCH(int, tabWidth);
        auto window = makeWindow();
        for (int i = 0; i < count; ++i)
            window->addNewTab();
        window->resize(width, 700);
        QTRY_COMPARE(window->tabStrip->width(), width);
        QTRY_COMPARE(window->tabBar->tabRect(0).width(), tabWidth);
        QCOMPARE(window->tabBar->tabRect(count - 1).width(), tabWidth);
        QVERIFY(window->tabBar->tabRect(0).height() >= 24 && window->tabBar->tabRect(0).height() <= 28);
    }

    // The lock shows only for a page that came over https; the PDF button only for a current .pdf
    // address. An https address that no load has verified is not secure.
    void securityIconAndPdfButton_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<bool>("pdf");
        QTest::newRow("https, not loaded") << QUrl("https://example.org/a") << "Not Secure" << false;
        QTest::newRow("http") << QUrl("http://example.org/a") << "Not Secure (HTTP)" << false;
        QTest::newRow("file") << QUrl("file:///tmp/a.txt") << "Not Secure (HTTP)" << false;
        QTest::newRow("about") << QUrl("about:blank") << "Not Secure (HTTP)" << false;
        QTest::newRow("pdf in capitals") << QUrl("https://example.org/Report.PDF") << "Not Secure" << true;
        QTest::newRow("empty") << QUrl() << "" << false;
    }
    void securityIconAndPdfButton()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, tip);
        QFETCH(bool, pdf);
        auto window = makeWindow();
        window->addNewTab();
        window->tabUrlChanged(window->currentTab(), url);
        QCOMPARE(window->securityIcon->toolTip(), tip);
        QVERIFY(!window->securityIcon->pixmap().isNull());
        QCOMPARE(window->pdfDownloadButton->isVisibleTo(window.get()), pdf);
        // Another tab without that address hides the button again.
        window->addNewTab();
        QVERIFY(!window->pdfDownloadButton->isVisibleTo(window.get()));
        QCOMPARE(window->securityIcon->toolTip(), QString());
    }

    // The padlock after a real load: secure for the stand-in whose CA the engine trusts; not for the
    // engine's error page of a certificate it refused, nor of a host it could not reach, even when
    // the page before was verified.
    void securityIconFollowsTheConnection_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("tip");
        QTest::newRow("verified") << "trusted" << "Secure Connection (HTTPS)";
        QTest::newRow("unknown certificate authority") << "untrusted" << "Not Secure";
        QTest::newRow("unreachable") << "unreachable" << "Not Secure";
    }
    void securityIconFollowsTheConnection()
    {
        QFETCH(QString, site);
        QFETCH(QString, tip);
        QString address = base + QStringLiteral("/page/Alpha");
        if (site == QLatin1String("untrusted")) {
            // A second stand-in with a CA of its own that nothing trusts.
            if (!untrusted.isRunning())
                QVERIFY2(untrusted.start({"web"}), qPrintable(untrusted.lastError()));
            address = untrusted.baseUrl(false, 4695) + QStringLiteral("/page/Alpha");
        } else if (site == QLatin1String("unreachable")) {
            address = standIn.baseUrl(false, 4999) + QStringLiteral("/"); // nothing listens there
        }
        auto window = windowAt("/page/First");
        QVERIFY(window);
        BrowserTab *tab = window->currentTab();
        QCOMPARE(window->securityIcon->toolTip(), QString("Secure Connection (HTTPS)"));
        tab->loading = true;
        tab->page->load(QUrl(address));
        QVERIFY(QTest::qWaitFor([&] { return !tab->loading && tab->url == QUrl(address); }, 30000));
        QCOMPARE(window->securityIcon->toolTip(), tip);
    }

    // A target=_blank link opens a current "Loading..." tab with the stop button; window.close
    // closes the page's tab on a later turn.
    void newWindowLinksAndWindowClose()
    {
        auto window = windowAt("/links");
        QVERIFY(window);
        QSignalSpy titles(window->tabs.first()->page, &QWebEnginePage::titleChanged);
        // The new tab as it first shows: when the reload button turns into Stop for it (the
        // engine may name the page by its address a moment later, before its own title comes).
        ToolTipWatch firstLook(window->reloadButton, [&window](QString *seen) {
            if (window->tabs.size() == 2 && seen->isEmpty())
                *seen = window->tabBar->tabText(1) + QLatin1Char('|') + window->reloadButton->toolTip();
        });
        QVERIFY(click(window->currentTab(), "blank"));
        QTRY_COMPARE_WITH_TIMEOUT(window->tabs.size(), 2, 15000);
        BrowserTab *opened = window->tabs.at(1);
        QCOMPARE(window->currentTabIndex, 1);
        QCOMPARE(firstLook.seen, QString("Loading...|Stop"));
        QVERIFY(waitLoaded(opened, "Opened"));
        QCOMPARE(window->reloadButton->toolTip(), QString("Reload"));
        QCOMPARE(opened->url.toString(), base + "/page/Opened");

        window->addNewTab();
        BrowserTab *closer = window->currentTab();
        closer->page->load(QUrl(base + "/closer"));
        QVERIFY(waitLoaded(closer, "Closer"));
        QVERIFY(click(closer, "close"));
        QTRY_COMPARE_WITH_TIMEOUT(window->tabs.size(), 2, 15000);
        QVERIFY(!window->tabs.contains(closer));
        QCOMPARE(window->tabs.at(1)->title, QString("Opened"));
    }

    void telephoneLinksReachTheDialPrompt_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("digits");
        QTest::newRow("+1 (555) 123-4567") << "tel-us" << "" << "5551234567" << 10;
        QTest::newRow("555-1234") << "tel-short" << "" << "5551234" << 7;
        QTest::newRow("911") << "tel-911" << "" << "" << 3;
        QTest::newRow("11 digits not beginning with 1") << "tel-uk" << "" << "44207946095" << 11;
        QTest::newRow("10 digits keep a leading 1") << "tel-ten" << "" << "1234567890" << 10;
        QTest::newRow("12 digits") << "tel-intl" << "" << "" << 12;
        QTest::newRow("1-800-FLOWERS") << "tel-words" << "" << "" << 4;
        QTest::newRow("TEL: in capitals") << "tel-caps" << "" << "5551234567" << 10;
        QTest::newRow("inside a frame") << "tel-us" << "inner" << "5551234567" << 10;
    }
    void telephoneLinksReachTheDialPrompt()
    {
        QFETCH(QString, link);
        QFETCH(QString, frame);
        QFETCH(QString, number);
        QFETCH(int, digits);
        auto window = windowAt(frame.isEmpty() ? "/links" : "/frame");
        QVERIFY(window);
        if (!frame.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(centreOf(window->currentTab(), link, frame).x() >= 0, 15000);
        const QUrl before = window->currentTab()->url;
        QCOMPARE(window->securityIcon->toolTip(), QString("Secure Connection (HTTPS)"));
        QSignalSpy calls(window.get(), &BrowserViewController::didRequestCallToNumber);
        KTLogCapture log;
        QVERIFY(click(window->currentTab(), link, frame));
        if (number.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(
                log.contains(QStringLiteral("[BrowserViewController] Ignoring tel: link with invalid length (%1 digits)")
                                 .arg(digits)),
                15000);
            QTest::qWait(100);
            QCOMPARE(calls.size(), 0);
        } else {
            QVERIFY(calls.wait(15000));
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls.at(0).at(0).toString(), number);
        }
        // The tab stays where it was, and so does its padlock once the refused navigation ended.
        QCOMPARE(window->currentTab()->url, before);
        QCOMPARE(window->tabs.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!window->currentTab()->loading, 15000);
        QCOMPARE(window->securityIcon->toolTip(), QString("Secure Connection (HTTPS)"));
    }

    // Schemes the engine is not for go to the desktop and the tab stays; about, blob and data
    // pages load in the tab.
    void otherSchemes()
    {
        auto window = windowAt("/links");
        QVERIFY(window);
        BrowserTab *tab = window->currentTab();
        const QUrl links = tab->url;
        KTLogCapture log;
        QVERIFY(click(tab, "mail"));
        QTRY_COMPARE_WITH_TIMEOUT(handedToDesktop.size(), 1, 15000);
        QCOMPARE(handedToDesktop.at(0), QUrl("mailto:sales@example.com"));
        QVERIFY(log.contains("[BrowserViewController] Opening external URL scheme: mailto:sales@example.com"));
        QVERIFY(click(tab, "custom"));
        QTRY_COMPARE_WITH_TIMEOUT(handedToDesktop.size(), 2, 15000);
        QCOMPARE(handedToDesktop.at(1), QUrl("ktcustom://open/thing"));
        QTest::qWait(200);
        QCOMPARE(tab->url, links);
        QTRY_VERIFY_WITH_TIMEOUT(!tab->loading, 15000);
        QCOMPARE(window->securityIcon->toolTip(), QString("Secure Connection (HTTPS)"));

        QVERIFY(click(tab, "blob"));
        QVERIFY(waitLoaded(tab, "Blob page"));
        QCOMPARE(tab->url.scheme(), QString("blob"));
        tab->page->load(QUrl(base + "/links"));
        QVERIFY(waitLoaded(tab, "Links"));
        QVERIFY(click(tab, "about"));
        QTRY_COMPARE_WITH_TIMEOUT(tab->url, QUrl("about:blank"), 15000);
        tab->page->load(QUrl("data:text/html,<title>Data page</title><p>data</p>"));
        QVERIFY(waitLoaded(tab, "Data page"));
        QCOMPARE(tab->url.scheme(), QString("data"));
        QCOMPARE(handedToDesktop.size(), 2);
    }

    // The engine's debug addresses (a crash, a kill, a hang of one of its processes or of the
    // program) are never loaded, whichever way they come; every tab and the program go on.
    void debugAddressesAreNeverLoaded_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("address");
        QTest::newRow("typed gpucrash") << "typed" << "chrome://gpucrash";
        QTest::newRow("typed browser crash") << "typed" << "chrome://inducebrowsercrashforrealz";
        QTest::newRow("typed checkcrash") << "typed" << "chrome://checkcrash";
        QTest::newRow("typed badcastcrash") << "typed" << "chrome://badcastcrash";
        QTest::newRow("typed about: kill, capitals") << "typed" << "About:Kill/";
        QTest::newRow("bookmark gpucrash") << "bookmark" << "chrome://gpucrash";
        QTest::newRow("link gpucrash") << "link" << "chrome://gpucrash";
        QTest::newRow("script navigation crash") << "script" << "chrome://crash";
        QTest::newRow("refresh redirect gpuclean") << "refresh" << "chrome://gpuclean";
        QTest::newRow("server redirect browser crash") << "redirect" << "chrome://inducebrowsercrashforrealz";
        QTest::newRow("new window link crash") << "window" << "chrome://crash";
        QTest::newRow("restored tab gpucrash") << "restored" << "chrome://gpucrash";
    }
    void debugAddressesAreNeverLoaded()
    {
        QFETCH(QString, how);
        QFETCH(QString, address);
        KTLogCapture log;
        const QUrl alpha(base + "/page/Alpha");
        std::unique_ptr<BrowserViewController> restoredWindow;
        BrowserViewController *window = nullptr;
        if (how == QLatin1String("restored")) {
            KTSettings::setValue("BrowserSavedTabs_shell", QStringList{base + "/page/Other", address, base + "/page/Alpha"});
            KTSettings::setValue("BrowserSelectedTabIndex_shell", 2);
            restoredWindow = makeWindow();
            window = restoredWindow.get();
            window->restoreTabs();
            QCOMPARE(window->tabs.size(), 3);
            QVERIFY(waitLoaded(window->tabs.at(0), "Other"));
            QVERIFY(waitLoaded(window->tabs.at(2), "Alpha"));
        } else {
            // One window for the rows (its two pages take seconds to load): the tabs "Other" and
            // "Alpha" as every row leaves them, or brought back.
            if (!debugWindow) {
                debugWindow = makeWindow();
                debugWindow->addNewTab();
                debugWindow->currentTab()->page->load(QUrl(base + "/page/Other"));
                debugWindow->addNewTab();
            }
            window = debugWindow.get();
            while (window->tabs.size() > 2)
                window->closeTab(2);
            window->selectTab(1);
            if (window->tabs.at(1)->page->url() != alpha)
                window->loadUrlInTab(window->tabs.at(1), alpha);
            QVERIFY(waitLoaded(window->tabs.at(0), "Other"));
            QVERIFY(waitLoaded(window->tabs.at(1), "Alpha"));
        }
        BrowserTab *other = window->tabs.at(0);
        BrowserTab *shown = window->tabs.constLast();
        QCOMPARE(window->currentTab(), shown);
        const qint64 pid = shown->page->renderProcessPid();
        const QString literal = BrowserViewController::javaScriptStringLiteral(address);
        if (how == QLatin1String("typed")) {
            QVERIFY(!refusalShown(window));
            window->addressBar->setFocus();
            window->addressBar->setText(address);
            QTest::keyClick(window->addressBar, Qt::Key_Return);
        } else if (how == QLatin1String("bookmark")) {
            window->openBookmarkUrl(address);
        } else if (how == QLatin1String("link") || how == QLatin1String("window")) {
            js(shown->page, "var a = document.createElement('a'); a.id = 'debug'; a.href = " + literal
                                + "; a.target = " + (how == QLatin1String("window") ? "'_blank'" : "''")
                                + "; a.textContent = 'Debug'; a.style.fontSize = '40px'; document.body.appendChild(a); true");
            QVERIFY(click(shown, "debug"));
        } else if (how == QLatin1String("script")) {
            js(shown->page, "location.href = " + literal + "; true");
        } else if (how == QLatin1String("refresh")) {
            js(shown->page, "var m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=' + "
                                + literal + "; document.head.appendChild(m); true");
        } else if (how == QLatin1String("redirect")) {
            window->loadUrlInTab(shown, QUrl(base + "/moved?to=" + QString::fromLatin1(QUrl::toPercentEncoding(address))));
        }
        // A page's own attempt (a refresh is a timer of the page's) is made before a later timer
        // of the page fires.
        if (how != QLatin1String("redirect")) {
            js(shown->page, "window._ktSettled = false; setTimeout(function() { window._ktSettled = true; }, 100); true");
            QTRY_VERIFY_WITH_TIMEOUT(js(shown->page, "window._ktSettled === true").toBool(), 20000);
        }
        // Refused by the window, or by the engine before the window was asked: either way the
        // attempt is over once the tab's load ended.
        for (BrowserTab *tab : std::as_const(window->tabs))
            QTRY_VERIFY_WITH_TIMEOUT(!tab->loading, 20000);
        if (how == QLatin1String("typed") || how == QLatin1String("bookmark") || how == QLatin1String("restored"))
            QVERIFY(log.containsPart("[BrowserViewController] Refused the web engine's debug address: "));
        QVERIFY(!log.containsPart("Navigating to: chrome") && !log.containsPart("Navigating to: about")
                && !log.containsPart("Navigating to: view-source"));
        // The page shown, the other tab and the program answer as before. A server's redirect is
        // refused by the engine itself: the tab shows its error page for the address that
        // redirected, in a page that answers.
        if (how == QLatin1String("redirect")) {
            QVERIFY(!js(shown->page, "document.title").toString().isEmpty());
            QCOMPARE(shown->page->url().path(), QString("/moved"));
        } else {
            QCOMPARE(js(shown->page, "document.title").toString(), QString("Alpha"));
            QCOMPARE(shown->page->url(), alpha);
            QCOMPARE(shown->page->renderProcessPid(), pid);
        }
        QCOMPARE(js(other->page, "document.title").toString(), QString("Other"));
        for (BrowserTab *tab : std::as_const(window->tabs)) {
            QCOMPARE(tab->endedProcessStatus, 0);
            QVERIFY(!KTWebDebugAddress::isDebugAddress(tab->page->url()));
        }
        if (how == QLatin1String("restored"))
            QVERIFY(window->tabs.at(1)->page->url().isEmpty());
        if (how != QLatin1String("typed"))
            return;
        // Typed, the refusal is said over the page of its tab, under the address bar, which shows
        // the page's address again; the next load of the tab takes it away.
        QLabel *said = refusalShown(window);
        QVERIFY(said);
        QVERIFY(said->mapTo(window, QPoint(0, said->height())).y() <= window->pageStack->mapTo(window, QPoint()).y());
        QVERIFY(said->mapTo(window, QPoint()).y() >= window->addressBar->mapTo(window, QPoint(0, window->addressBar->height())).y());
        QCOMPARE(window->addressBar->text(), alpha.toString());
        window->selectTab(0);
        QVERIFY(!refusalShown(window));
        window->selectTab(1);
        QVERIFY(refusalShown(window));
        window->addressBar->setFocus();
        window->addressBar->setText(alpha.toString());
        QTest::keyClick(window->addressBar, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!refusalShown(window), 20000);
        QVERIFY(waitLoaded(shown, "Alpha"));
    }
    // What the browser reads as a debug address: the engine's spellings of one, and nothing else.
    void debugAddressSpellings_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("debug");
        QTest::newRow("chrome://gpucrash") << "chrome://gpucrash" << true;
        QTest::newRow("trailing slash and path") << "chrome://crash/browser/use-after-free" << true;
        QTest::newRow("query and fragment") << "chrome://kill?x#y" << true;
        QTest::newRow("capitals") << "Chrome://GpuHang" << true;
        QTest::newRow("about: spelling") << "about:inducebrowsercrashforrealz" << true;
        QTest::newRow("about: with slashes") << "about://hang" << true;
        QTest::newRow("no slashes") << "chrome:checkcrash" << true;
        QTest::newRow("three slashes") << "chrome:///badcastcrash" << true;
        QTest::newRow("backslashes") << "chrome:\\\\gpucrash" << true;
        QTest::newRow("escaped host") << "chrome://%67pucrash" << true;
        QTest::newRow("trailing dot") << "chrome://gpucrash./" << true;
        QTest::newRow("port") << "chrome://crash:80/" << true;
        QTest::newRow("user name") << "chrome://me@kill/" << true;
        QTest::newRow("blanks and a tab") << " chrome://gpu\tcrash " << true;
        QTest::newRow("full-width letters") << QString::fromUtf8("chrome://\uFF47\uFF50\uFF55\uFF43\uFF52\uFF41\uFF53\uFF48") << true;
        QTest::newRow("source view") << "view-source:chrome://crashdump" << true;
        QTest::newRow("memory pressure") << "chrome://memory-pressure-critical" << true;
        QTest::newRow("memory pressure moderate") << "chrome://memory-pressure-moderate" << true;
        QTest::newRow("ppapi flash") << "chrome://ppapiflashcrash" << true;
        QTest::newRow("dcheck") << "chrome://inducebrowserdcheckforrealz" << true;
        QTest::newRow("web ui error") << "chrome://webuijserror" << true;
        QTest::newRow("quit") << "chrome://quit" << true;
        QTest::newRow("restart") << "about:restart" << true;
        QTest::newRow("another chrome page") << "chrome://gpu" << false;
        QTest::newRow("chrome version") << "chrome://version/" << false;
        QTest::newRow("about:blank") << "about:blank" << false;
        QTest::newRow("a web host named crash") << "https://crash/" << false;
        QTest::newRow("in a web address's path") << "https://example.com/chrome://crash" << false;
        QTest::newRow("a name that begins like one") << "chrome://crashes" << false;
    }
    void debugAddressSpellings()
    {
        QFETCH(QString, address);
        QFETCH(bool, debug);
        QCOMPARE(KTWebDebugAddress::isDebugAddress(address), debug);
        // Asked for by a page (a link, a redirect, a new window): refused by the navigation policy
        // as well, should the engine ever let it through to the window.
        const QUrl asked(address);
        if (debug && asked.isValid()) {
            BrowserViewController window;
            KTLogCapture log;
            QVERIFY(!window.acceptNavigation(nullptr, asked, 0, true));
            QVERIFY(log.contains("[BrowserViewController] Refused the web engine's debug address: " + asked.toString()));
        }
        // As the address bar reads it.
        const QUrl typed = BrowserViewController::addressForTypedText(address);
        if (typed.scheme() != QLatin1String("https") || address.startsWith(QLatin1String("https")))
            QCOMPARE(KTWebDebugAddress::isDebugAddress(typed), debug);
    }

    // Numbers in text become telephone links, in buttons and inputs they stay as they are;
    // e-mail addresses become mailto links.
    void pageScriptsLinkNumbers_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("text");
        QTest::newRow("10 digits in a paragraph") << "p10" << "tel:5551234567" << "555.123.4567";
        QTest::newRow("11 digits in a paragraph") << "p11" << "tel:15551234567" << "1-555-123-4567";
        QTest::newRow("5 digits") << "short" << "" << "";
        QTest::newRow("button") << "button" << "" << "";
        QTest::newRow("e-mail") << "email" << "mailto:sales@example.com" << "sales@example.com";
    }
    void pageScriptsLinkNumbers()
    {
        QFETCH(QString, element);
        QFETCH(QString, href);
        QFETCH(QString, text);
        auto window = windowAt("/numbers");
        QVERIFY(window);
        BrowserTab *tab = window->currentTab();
        QTRY_VERIFY_WITH_TIMEOUT(js(tab->page, "document.querySelectorAll('#p10 a').length").toInt() == 1, 15000);
        const QVariantList link =
            js(tab->page, QStringLiteral("(function(){var a=document.querySelector('#%1 a');"
                                         "return a ? [a.getAttribute('href'), a.textContent] : [];})()")
                              .arg(element))
                .toList();
        if (href.isEmpty()) {
            QVERIFY(link.isEmpty());
        } else {
            QCOMPARE(link.value(0).toString(), href);
            QCOMPARE(link.value(1).toString(), text);
        }
        // The input keeps its value and the button its text.
        QCOMPARE(js(tab->page, "document.getElementById('input').value").toString(), QString("555.123.4567"));
        QCOMPARE(js(tab->page, "document.getElementById('button').textContent").toString(), QString("555.123.4567"));
    }

    // A form built late is reported once the page has been quiet for 500 ms. The test builds it on
    // the loaded page, as the page's own script would, and times from before it asks for it: the
    // form certainly comes later (a load's end reaches the test late on a busy machine).
    void lateLoginFormIsReported()
    {
        auto window = makeWindow();
        window->addNewTab();
        KTLogCapture log;
        BrowserTab *tab = window->currentTab();
        tab->page->load(QUrl(base + "/page/Late"));
        QVERIFY(waitLoaded(tab, "Late"));
        // The password script runs on the page, which holds no login form.
        QTRY_COMPARE_WITH_TIMEOUT(
            js(tab->page, "typeof window._ktAutofillCredentials", BrowserViewController::scriptWorld()).toString(),
            QString("function"), 15000);
        QVERIFY(!log.contains("[BrowserViewController] Password message: loginFormDetected"));
        QElapsedTimer sinceAsked;
        sinceAsked.start();
        tab->page->runJavaScript("var f = document.createElement('form'); f.id = 'late';"
                                 " f.innerHTML = '<input type=\"text\" name=\"username\" id=\"user\"><input type=\"password\" id=\"pw\">';"
                                 " document.body.appendChild(f);");
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("[BrowserViewController] Password message: loginFormDetected"), 20000);
        QVERIFY2(sinceAsked.elapsed() >= 500, qPrintable(QString::number(sinceAsked.elapsed())));
        QVERIFY(log.contains("[BrowserViewController] Login form detected on domain: " + standIn.primaryHost()));
    }

    // The page scripts see what the user types, the page's own scripts see none of them.
    void pageScriptsRunApartFromThePage()
    {
        auto window = makeWindow();
        window->addNewTab();
        KTLogCapture log;
        BrowserTab *tab = window->currentTab();
        tab->page->load(QUrl(base + "/login"));
        QVERIFY(waitLoaded(tab, "Sign in"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("[BrowserViewController] Password message: loginFormDetected"), 15000);
        QVERIFY(click(tab, "user"));
        QTest::keyClicks(tab->view->focusProxy(), "ann");
        QVERIFY(click(tab, "pw"));
        QTest::keyClicks(tab->view->focusProxy(), "s3cret");
        QTRY_COMPARE_WITH_TIMEOUT(
            js(tab->page, "JSON.stringify(window._ktPendingCreds)", BrowserViewController::scriptWorld()).toString(),
            QString(R"({"username":"ann","password":"s3cret"})"), 15000);
        const QVariantList seen =
            js(tab->page, "[typeof qt, typeof window.webkit, typeof window._ktPendingCreds,"
                          " typeof window._ktAutofillCredentials, typeof QWebChannel]")
                .toList();
        QCOMPARE(seen, QVariantList({"undefined", "undefined", "undefined", "undefined", "undefined"}));
    }


    // Saved logins: the bar offers the posting page's site and fills only that page.
    void autofillFillsTheOfferedPage()
    {
        const QString host = standIn.primaryHost();
        const QString password = QStringLiteral("it's a \\ \"quoted\" pass");
        saveLogin("www." + host, "ann", password);
        auto window = windowAt("/signin");
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->autofillBar->isVisible(), 15000);
        QCOMPARE(barText(window.get()), QStringLiteral("Saved password for %1 (ann)").arg(host));
        QPushButton *fill = buttonWithText(window->autofillBar, "Autofill");
        QVERIFY(fill);
        QTest::mouseClick(fill, Qt::LeftButton);
        BrowserTab *tab = window->currentTab();
        QTRY_COMPARE_WITH_TIMEOUT(fieldValue(tab, "pw"), password, 10000);
        QCOMPARE(fieldValue(tab, "user"), QString("ann"));
        QVERIFY(!window->autofillBar->isVisible());
        const qsizetype sent = signins().size();
        QVERIFY(click(tab, "go"));
        QTRY_COMPARE_WITH_TIMEOUT(signins().size(), sent + 1, 15000);
        QCOMPARE(signins().last().toObject().value("password").toString(), password);
        QCOMPARE(signins().last().toObject().value("username").toString(), QString("ann"));
        // The same login typed again is no news: no question.
        QTest::qWait(300);
        QVERIFY(!openQuestion(window.get()));
    }

    void severalLoginsAndBackgroundTabs()
    {
        const QString host = standIn.primaryHost();
        saveLogin(host, "a-very-long-user-name-indeed", "one");
        saveLogin(host, "", "two");
        auto window = windowAt("/signin");
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->autofillBar->isVisible(), 15000);
        QCOMPARE(barText(window.get()), QStringLiteral("Saved password for %1 (a-very-long-user-n...)").arg(host));
        auto *choice = window->autofillBar->findChild<QComboBox *>();
        QVERIFY(choice);
        QCOMPARE(choice->count(), 2);
        QCOMPARE(choice->itemText(0), QString("a-very-long-user-name-indeed"));
        QCOMPARE(choice->itemText(1), QString("(no username)"));
        window->hideAutofillBar();

        // A form that appears in a tab the user is not looking at offers nothing.
        BrowserTab *background = window->currentTab();
        window->addNewTab();
        KTLogCapture log;
        background->page->load(QUrl(base + "/signin"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("[BrowserViewController] Login form in a background tab; nothing offered"), 15000);
        QVERIFY(!window->autofillBar->isVisible());
    }

    void noFillAfterTheOfferedPageWasLeft_data()
    {
        QTest::addColumn<bool>("switchTab");
        QTest::newRow("tab switch") << true;
        QTest::newRow("navigation to the other origin") << false;
    }
    void noFillAfterTheOfferedPageWasLeft()
    {
        QFETCH(bool, switchTab);
        saveLogin(standIn.primaryHost(), "ann", "primary-secret");
        auto window = windowAt("/signin");
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->autofillBar->isVisible(), 15000);
        BrowserTab *offered = window->currentTab();
        const QString other = standIn.baseUrl(true, 4695) + "/signin";
        if (switchTab) {
            window->addNewTab();
            window->currentTab()->page->load(QUrl(other));
        } else {
            offered->page->load(QUrl(other));
        }
        QVERIFY(waitLoaded(window->currentTab(), "Sign in here"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentTab()->url.host(), standIn.secondaryHost(), 10000);
        QVERIFY(window->autofillBar->isVisible()); // nothing saved for the other site: the bar stays
        QTest::mouseClick(buttonWithText(window->autofillBar, "Autofill"), Qt::LeftButton);
        QVERIFY(!window->autofillBar->isVisible());
        QTest::qWait(500);
        QCOMPARE(fieldValue(window->currentTab(), "pw"), QString(""));
        if (switchTab)
            QCOMPARE(fieldValue(offered, "pw"), QString(""));
    }

    // A saved login is offered on its own origin only: scheme, host and port.
    void autofillOnlyOnTheSavedOrigin_data()
    {
        QTest::addColumn<QString>("saved");   // the origin saved; "P"/"S" the stand-in's hosts, "" none (an old entry)
        QTest::addColumn<QString>("visited"); // "https", "http" (a plain server on P) or "frame"
        QTest::addColumn<bool>("offered");
        QTest::newRow("same origin") << "https://P:4695" << "https" << true;
        QTest::newRow("saved on https, page on http") << "https://P:4695" << "http" << false;
        QTest::newRow("saved on https default port") << "https://P" << "https" << false;
        QTest::newRow("old entry without origin") << "" << "https" << false;
        QTest::newRow("other host") << "https://S:4695" << "https" << false;
        QTest::newRow("in a frame of another site") << "https://P:4695" << "frame" << false;
    }
    void autofillOnlyOnTheSavedOrigin()
    {
        QFETCH(QString, saved);
        QFETCH(QString, visited);
        QFETCH(bool, offered);
        const QString primary = standIn.primaryHost();
        const QString secondary = standIn.secondaryHost();
        QString origin = saved;
        origin.replace("P", primary).replace("S", secondary);
        BrowserPasswordManager::instance()->saveCredential(
            {origin.isEmpty() ? primary : QUrl(origin).host(), "ann", "secret", {}, {}, origin});
        BrowserTestPlainPage plain;
        QVERIFY(plain.listen(primary));
        auto window = makeWindow();
        window->addNewTab();
        KTLogCapture log;
        QString host = primary;
        if (visited == "http") {
            window->currentTab()->page->load(QUrl(plain.url()));
        } else if (visited == "frame") {
            host = secondary;
            window->currentTab()->page->load(QUrl(standIn.baseUrl(true, 4695) + "/signin-frame?host=" + primary));
        } else {
            window->currentTab()->page->load(QUrl(base + "/signin"));
        }
        QCOMPARE(foundForHost(log, host), offered ? 1 : 0);
        QCOMPARE(window->autofillBar->isVisible(), offered);
        if (visited == "frame") // the framed form of the saved site reports nothing of its own
            QVERIFY(!log.contains("[BrowserViewController] Login form detected on domain: " + primary));
    }

    // The bar goes with the tab it was shown for; a fill without that page fills nothing.
    void autofillBarGoesWithItsTab()
    {
        saveLogin(standIn.primaryHost(), "ann", "primary-secret");
        auto window = windowAt("/signin");
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->autofillBar->isVisible(), 15000);
        const BrowserPasswordCredential offered = window->autofillCredentials.first();
        window->addNewTab();
        BrowserTab *other = window->currentTab();
        other->page->load(QUrl(standIn.baseUrl(true, 4695) + "/signin"));
        QVERIFY(waitLoaded(other, "Sign in here"));
        window->switchToTab(0);
        window->closeTab(0);
        QCOMPARE(window->currentTab(), other);
        QVERIFY(!window->autofillBar->isVisible());
        // What the bar's button did when it was still there: now it fills nothing.
        window->performAutofill(offered);
        QTRY_VERIFY_WITH_TIMEOUT(window->autofillPage.isNull(), 15000);
        window->performAutofill(offered);
        // Scripts run in order: a fill started before this read would show in it.
        QCOMPARE(fieldValue(other, "pw"), QString(""));
        QCOMPARE(fieldValue(other, "user"), QString(""));
    }

    // Another account: none of the first one's cookies, history, logins or downloads list.
    void accountSwitchKeepsWebDataApart()
    {
        KTAccountStorage::instance()->setAccount("account-a");
        const QString primary = standIn.primaryHost();
        auto window = windowAt("/session?who=alice");
        QVERIFY(window);
        window->currentTab()->page->load(QUrl(base + "/page/Alphaville"));
        QVERIFY(waitLoaded(window->currentTab(), "Alphaville"));
        QTRY_VERIFY_WITH_TIMEOUT(!BrowserHistoryManager::instance()->suggestions("alphaville", 6).isEmpty(), 15000);
        const auto cookieOf = [&](const QString &path) {
            const QJsonArray seen = standIn.requests("primary", 4695);
            for (qsizetype i = seen.size() - 1; i >= 0; --i)
                if (seen.at(i).toObject().value("url").toString() == path)
                    return seen.at(i).toObject().value("headers").toObject().value("cookie").toString();
            return QString("(no request)");
        };
        QCOMPARE(cookieOf("/page/Alphaville"), QString("session=alice"));
        saveLogin(primary, "alice", "alice-secret");
        window->recordDownload("alice.txt", "/nowhere/alice.txt");
        window->saveTabs();

        KTAccountStorage::instance()->setAccount("account-b");
        QVERIFY(!KTAccountStorage::instance()->tag().isEmpty());
        QCOMPARE(window->tabs.size(), 1);
        QVERIFY(waitLoaded(window->currentTab(), "Stand-in Home"));
        QVERIFY(window->downloadHistory.isEmpty());
        QVERIFY(BrowserHistoryManager::instance()->suggestions("alphaville", 6).isEmpty());
        QVERIFY(BrowserPasswordManager::instance()->allCredentials().isEmpty());
        window->currentTab()->page->load(QUrl(base + "/page/Probe"));
        QVERIFY(waitLoaded(window->currentTab(), "Probe"));
        QCOMPARE(cookieOf("/page/Probe"), QString());
        KTLogCapture log;
        window->currentTab()->page->load(QUrl(base + "/signin"));
        QCOMPARE(foundForHost(log, primary), 0);
        QVERIFY(!window->autofillBar->isVisible());

        // Back to the first account: its data were kept apart, not lost.
        KTAccountStorage::instance()->setAccount("account-a");
        QVERIFY(KTAccountStorage::instance()->tag().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(window->currentTab()->url.path(), QString("/page/Alphaville"), 30000);
        QCOMPARE(window->downloadHistory.size(), 1);
        QVERIFY(!BrowserHistoryManager::instance()->suggestions("alphaville", 6).isEmpty());
        QVERIFY(!BrowserHistoryManager::instance()->suggestions("probe", 6).size());
        QCOMPARE(BrowserPasswordManager::instance()->allCredentials().size(), 1);
    }

    // The keyring locked with its unlock prompt left open, in a program whose store has not had
    // the key yet: a login page leaves the window answering, Manage Saved Passwords says that the
    // saved passwords wait for the keyring, and once the user unlocks, the dialog lists them and
    // the page that waited is offered its login.
    void lockedKeyringLeavesTheWindowAnswering()
    {
        const QString host = standIn.primaryHost();
        saveLogin(host, "ann", "ann-secret");
        const QString file = KTPaths::dataFilePath("browser_passwords.dat");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file) && !BrowserPasswordManager::instance()->isAskingKeyring(), 20000);
        // The program's own folders (two programs must not share a web profile), with the file.
        QTemporaryDir folders(qEnvironmentVariable("KT_TEST_TMP", QDir::tempPath()) + "/window-XXXXXX");
        QVERIFY(folders.isValid());
        QVERIFY(QDir().mkpath(folders.filePath("data/KeltranoVoice")));
        QVERIFY(QFile::copy(file, folders.filePath("data/KeltranoVoice/browser_passwords.dat")));
        QVERIFY(keyring.lock());
        QVERIFY(keyring.startPrompter());
        const auto restore = qScopeGuard([&] {
            keyring.stopPrompter();
            keyring.unlock();
        });

        StagedProgram child(folders, {"--locked-keyring-window", base + "/signin"});
        QProcess &program = child.process;
        const auto nextLine = [&] { return child.nextStage(90000); };
        // What the program said of its store and window, for a failure's message.
        const auto said = [&] {
            QStringList lines;
            for (const QString &line : QString::fromUtf8(child.readLog()).split('\n'))
                if (line.contains("[BrowserPasswordManager]") || line.contains("[BrowserViewController] Found"))
                    lines << line;
            if (program.state() == QProcess::NotRunning)
                lines << QStringLiteral("(ended: exit code %1, %2)").arg(program.exitCode()).arg(program.exitStatus() == QProcess::CrashExit ? "crashed" : "exited");
            return lines.join('\n');
        };

        const QJsonObject waiting = nextLine();
        QVERIFY2(waiting.value("stage").toString() == "waiting", qPrintable(said()));
        QCOMPARE(waiting.value("waitingText").toString(), QString("Saved passwords are waiting for the keyring to be unlocked."));
        QCOMPARE(waiting.value("rows").toInt(), 0);
        QCOMPARE(waiting.value("bar").toString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(keyring.openPrompts(), 1, 20000);

        // The user types the keyring's password into the prompt.
        QVERIFY(keyring.answerPrompt(true));
        const QJsonObject unlocked = nextLine();

        QVERIFY2(unlocked.value("stage").toString() == "unlocked",
                 qPrintable(QString::fromUtf8(QJsonDocument(unlocked).toJson(QJsonDocument::Compact)) + '\n' + said()));
        QCOMPARE(unlocked.value("waitingText").toString(), QString());
        QCOMPARE(unlocked.value("rows").toInt(), 1);
        QCOMPARE(unlocked.value("user").toString(), QString("ann"));
        QCOMPARE(unlocked.value("bar").toString(), QStringLiteral("Saved password for %1 (ann)").arg(host));
        // Its event loop turned all along, the prompt open or not.
        QVERIFY(unlocked.value("ticks").toInt() > waiting.value("ticks").toInt());
        QVERIFY2(unlocked.value("longestGapMs").toInt() < 5000, qPrintable(QString::number(unlocked.value("longestGapMs").toInt())));
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
    }

    // The keyring locked with its unlock prompt left open, on a fresh profile and on one with a
    // password file: the save question says that the login will wait, a site the user refused is
    // not asked about, Manage Saved Passwords marks what waits. Unlocked before a quit, a held
    // question comes for the site not refused only, and the quit goes on at once. At quit the
    // held questions are asked, then the user is asked about the logins that wait, and neither
    // Escape nor closing answers: "Unlock" stores them once the user unlocked the keyring, then
    // quits; "Quit without saving them" quits, names them in the log (never a password) and
    // writes nothing, and the keyring's daemon outlives the program that quit with its prompt open.
    void loginsSavedWhileLockedAreNeverLostSilently_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("choice");
        QTest::newRow("fresh profile, unlock") << "fresh" << "Unlock";
        QTest::newRow("fresh profile, quit without saving") << "fresh" << "Quit without saving them";
        QTest::newRow("refused sites listed, quit without saving") << "listed" << "Quit without saving them";
        QTest::newRow("refused sites only in the file, unlock") << "held" << "Unlock";
        QTest::newRow("refused sites only in the file, unlocked before quit") << "held" << "Unlock first";
    }
    void loginsSavedWhileLockedAreNeverLostSilently()
    {
        QFETCH(QString, profile);
        QFETCH(QString, choice);
        const bool unlockFirst = choice == QLatin1String("Unlock first");
        const bool unlock = unlockFirst || choice == QLatin1String("Unlock");
        const bool held = profile == QLatin1String("held");
        const bool fresh = profile == QLatin1String("fresh");
        const QString host = standIn.primaryHost();
        const QString refusedBase = standIn.baseUrl(true, 4695);
        const QString refusedHost = QUrl(refusedBase).host();
        QVERIFY(refusedHost != host);
        // An older login, and a site the user refused.
        saveLogin(host, "old", "old-secret");
        BrowserPasswordManager::instance()->addNeverSaveDomain(refusedHost);
        const QString file = KTPaths::dataFilePath("browser_passwords.dat");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file) && !BrowserPasswordManager::instance()->isAskingKeyring(), 20000);
        QTemporaryDir folders(qEnvironmentVariable("KT_TEST_TMP", QDir::tempPath()) + "/window-XXXXXX");
        QVERIFY(folders.isValid());
        QVERIFY(QDir().mkpath(folders.filePath("data/KeltranoVoice")));
        const QString childFile = folders.filePath("data/KeltranoVoice/browser_passwords.dat");
        if (!fresh) {
            const QStringList names = QDir(KTPaths::dataDirectory()).entryList({"browser_*"}, QDir::Files);
            QVERIFY(names.contains("browser_neversave.json"));
            for (const QString &name : names)
                if (!held || name != QLatin1String("browser_neversave.json"))
                    QVERIFY(QFile::copy(KTPaths::dataFilePath(name), folders.filePath("data/KeltranoVoice/" + name)));
        }
        QVERIFY(keyring.lock());
        QVERIFY(keyring.startPrompter());
        // The next cases get the keyring back as it was, whatever happened here.
        const auto restore = qScopeGuard([&] { keyring.endOpenPrompt(); });

        StagedProgram child(folders, {"--locked-keyring-saves", base, refusedBase, profile, choice});
        QProcess &program = child.process;
        const auto nextStage = [&] { return child.nextStage(120000); };
        // What the program said of its store and window, for a failure's message.
        const auto said = [&] {
            QStringList lines{QStringLiteral("exit code %1").arg(program.exitCode())};
            for (const QString &line : QString::fromUtf8(child.readLog()).split('\n'))
                if (line.contains("[Browser"))
                    lines << line;
            return lines.join('\n');
        };
        const QString waitLine = "\nThe password will be stored once the keyring is unlocked.";
        const QStringList users = held ? QStringList{"ann"} : QStringList{"ann", "bob"};

        const QJsonObject saved = nextStage();
        QVERIFY2(saved.value("stage").toString() == "saved", qPrintable(said()));
        QTRY_COMPARE_WITH_TIMEOUT(keyring.openPrompts(), 1, 20000);
        QVERIFY(!saved.value("refusedAsked").toBool());
        QJsonArray questions, rows;
        for (const QString &user : users) {
            if (!held) {
                questions.append("Save password for " + host + "?|Username: " + user + waitLine);
                rows.append(host + "|" + user + " (waiting for the keyring)");
            }
        }
        QCOMPARE(saved.value("questions").toArray(), questions);
        QVERIFY(!saved.value("asked").toBool());
        QCOMPARE(saved.value("rows").toArray(), rows);
        QCOMPARE(saved.value("waitingText").toString(),
                 fresh ? QString("Passwords marked as waiting are stored once the keyring is unlocked.")
                       : QString("Saved passwords are waiting for the keyring to be unlocked."));

        if (unlockFirst) {
            // The user types the keyring's password into the prompt: the held question comes,
            // for the site not refused only, and the login is stored at once.
            QVERIFY(keyring.answerPrompt(true));
            const QJsonObject asked = nextStage();
            QVERIFY2(asked.value("stage").toString() == "asked", qPrintable(said()));
            QCOMPARE(asked.value("question").toString(), "Save password for " + host + "?|Username: ann");
            QVERIFY(asked.value("refusedSkipped").toBool());
            // Nothing waits: the quit goes on at once.
            const QJsonObject quitting = nextStage();
            QVERIFY2(quitting.value("stage").toString() == "quitting", qPrintable(said()));
            QVERIFY(quitting.value("quitAtOnce").toBool());
            QCOMPARE(quitting.value("questionsAtQuit").toArray(), QJsonArray());
            QCOMPARE(quitting.value("quitQuestion").toString(), QString());
        } else {
            const QJsonObject quitting = nextStage();
            QVERIFY2(quitting.value("stage").toString() == "quitting", qPrintable(said()));
            QCOMPARE(quitting.value("questionsAtQuit").toArray(),
                     held ? QJsonArray({"Save password for " + refusedHost + "?|Username: nina" + waitLine,
                                        "Save password for " + host + "?|Username: ann" + waitLine})
                          : QJsonArray());
            QVERIFY(!quitting.value("quitAtOnce").toBool());
            QCOMPARE(quitting.value("quitQuestion").toString(),
                     held ? QString("1 password is waiting for the keyring to be unlocked.")
                          : QString("2 passwords are waiting for the keyring to be unlocked."));
            QCOMPARE(quitting.value("buttons").toArray(), QJsonArray({"Unlock", "Quit without saving them"}));
            QVERIFY(quitting.value("stillAsking").toBool());
            if (unlock) {
                // The prompt the store opened is still there: the user types the keyring's password.
                QCOMPARE(keyring.openPrompts(), 1);
                QVERIFY(keyring.answerPrompt(true));
            }
        }
        const QJsonObject ended = nextStage();
        QVERIFY2(ended.value("stage").toString() == "quit", qPrintable(said()));
        QVERIFY(ended.value("quit").toBool());
        QCOMPARE(ended.value("waitingLogins").toInt(), unlock ? 0 : int(users.size()));
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        const QString all = QString::fromUtf8(child.readLog());
        for (const char *secret : {"ann-secret", "bob-secret", "nina-secret", "old-secret"})
            QVERIFY(!all.contains(secret));

        if (unlock) {
            QVERIFY2(!all.contains("Not stored"), qPrintable(said()));
            // Read back with the keyring's key: the older login and the ones that waited.
            const QList<QVariantMap> items = keyring.items({{"account", "browser-passwords-key"}});
            QCOMPARE(items.size(), 1);
            const QByteArray key = QByteArray::fromBase64(items.first().value("secret").toByteArray());
            QFile stored(childFile);
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QStringList logins;
            for (const QVariant &c : KTJson::parseObject(KTCrypto::decrypt(stored.readAll(), key)).value("credentials").toList())
                logins << c.toMap().value("username").toString() + '|' + c.toMap().value("password").toString();
            QCOMPARE(logins, fresh ? QStringList({"ann|ann-secret", "bob|bob-secret"})
                                   : QStringList({"old|old-secret", "ann|ann-secret"}));
            return;
        }
        for (const QString &user : users)
            QVERIFY2(all.contains("[BrowserPasswordManager] Not stored, the keyring never handed over the key: the password for "
                                  + host + " (" + user + ")"),
                     qPrintable(said()));
        // Nothing was written without the key.
        if (fresh) {
            QVERIFY(!QFile::exists(childFile));
        } else {
            QFile before(file), after(childFile);
            QVERIFY(before.open(QIODevice::ReadOnly) && after.open(QIODevice::ReadOnly));
            QCOMPARE(after.readAll(), before.readAll());
        }
        // The program quit with the keyring's prompt open and left it to the desktop: the daemon
        // still answers (a call sent now reaches it after the bus told it that the program is
        // gone), and once the user closes the prompt it still unlocks, without a restart.
        QVERIFY(keyring.isDaemonRunning());
        QCOMPARE(keyring.items({{"account", "browser-passwords-key"}}).size(), 1);
        QCOMPARE(keyring.openPrompts(), 1);
        QVERIFY(keyring.answerPrompt(false));
        QVERIFY2(keyring.unlock(), qPrintable(keyring.lastError()));
        QCOMPARE(keyring.items({{"account", "browser-passwords-key"}}).size(), 1);
        QVERIFY(keyring.isDaemonRunning());
    }

    // The question after a login was typed and sent, by what the store already holds.
    void saveQuestion_data()
    {
        QTest::addColumn<QString>("stored");   // password already saved for "ann", or empty
        QTest::addColumn<QString>("question"); // %1 is the host; empty: no question
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("kept");     // the password for "ann" afterwards
        QTest::newRow("new, saved") << "" << "Save password for %1?" << "Save" << "typed";
        QTest::newRow("new, not now") << "" << "Save password for %1?" << "Not Now" << "";
        QTest::newRow("changed, updated") << "old" << "Update password for %1?" << "Update" << "typed";
        QTest::newRow("identical") << "typed" << "" << "" << "typed";
        QTest::newRow("never for this site") << "" << "Save password for %1?" << "Never for This Site" << "";
    }
    void saveQuestion()
    {
        QFETCH(QString, stored);
        QFETCH(QString, question);
        QFETCH(QString, answer);
        QFETCH(QString, kept);
        const QString host = standIn.primaryHost();
        if (!stored.isEmpty())
            saveLogin(host, "ann", stored);
        auto window = windowAt("/signin");
        QVERIFY(window);
        window->hideAutofillBar();
        BrowserTab *tab = window->currentTab();
        KTLogCapture log;
        const qsizetype sent = signins().size();
        QVERIFY(typeLogin(tab, "ann", "typed"));
        QVERIFY(click(tab, "go"));
        QTRY_COMPARE_WITH_TIMEOUT(signins().size(), sent + 1, 15000);
        if (question.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(log.contains("[BrowserViewController] Credential already saved for " + host + " (ann), updated lastUsedAt"), 10000);
            QVERIFY(!openQuestion(window.get()));
        } else {
            QMessageBox *box = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((box = openQuestion(window.get())), 10000);
            QCOMPARE(box->text(), question.arg(host));
            QCOMPARE(box->informativeText(), QString("Username: ann"));
            QCOMPARE(box->textFormat(), Qt::PlainText);
            // The user name is the page's: its markup must show as typed.
            QCOMPARE(box->findChild<QLabel *>("qt_msgbox_informativelabel")->textFormat(), Qt::PlainText);
            QPushButton *button = buttonWithText(box, answer);
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_VERIFY(!openQuestion(window.get()));
        }
        const QList<BrowserPasswordCredential> saved = BrowserPasswordManager::instance()->credentialsForDomain(host);
        QCOMPARE(saved.isEmpty() ? QString() : saved.first().password, kept);
        if (answer == QLatin1String("Never for This Site")) {
            QVERIFY(BrowserPasswordManager::instance()->isNeverSaveDomain(host));
            window->offerToSaveCredentials(QUrl(base), "bob", "x");
            QVERIFY(log.contains("[BrowserViewController] Skipping password save prompt — domain on never-save list: " + host));
            QVERIFY(!openQuestion(window.get()));
        }
        // A window nobody sees asks nothing.
        window->hide();
        window->offerToSaveCredentials(QUrl("https://fresh.example"), "carl", "x");
        QVERIFY(!openQuestion(window.get()));
    }

    // A login typed and then left by a link: offered at the next load start, for the login's site.
    void loginTypedBeforeALinkIsOffered()
    {
        auto window = windowAt("/signin");
        QVERIFY(window);
        BrowserTab *tab = window->currentTab();
        QVERIFY(typeLogin(tab, "", "no-user-pass"));
        KTLogCapture log;
        QVERIFY(click(tab, "away"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("[BrowserViewController] Captured pending credentials for " + standIn.primaryHost()
                                              + " before navigation"), 15000);
        QVERIFY(waitLoaded(tab, "Away"));
        if (!openQuestion(window.get())) // the capture came after that load start: the next one takes it
            tab->page->load(QUrl(base + "/page/Next"));
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = openQuestion(window.get())), 15000);
        QCOMPARE(box->text(), QStringLiteral("Save password for %1?").arg(standIn.primaryHost()));
        QCOMPARE(box->informativeText(), QString("No username detected"));
        QTest::mouseClick(buttonWithText(box, "Save"), Qt::LeftButton);
        QCOMPARE(BrowserPasswordManager::instance()->credentialsForDomain(standIn.primaryHost()).size(), 1);
    }

    void manageDialogDeletes()
    {
        saveLogin("example.com", "ann", "a");
        saveLogin("example.org", "<b>bob</b>", "b");
        BrowserPasswordManager::instance()->addNeverSaveDomain("never.example");
        auto window = makeWindow();
        window->showSavedPasswordsDialog();
        QDialog *dialog = window->findChild<QDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Manage Saved Passwords"));
        auto *logins = dialog->findChild<QTableWidget *>("savedLoginsTable");
        auto *never = dialog->findChild<QTableWidget *>("neverSaveTable");
        QVERIFY(logins && never);
        QCOMPARE(logins->rowCount(), 2);
        QCOMPARE(logins->item(1, 1)->text(), QString("<b>bob</b>"));
        for (int row = 0; row < logins->rowCount(); ++row)
            for (int column = 0; column < 2; ++column)
                QVERIFY(logins->item(row, column)->text() != "a" && logins->item(row, column)->text() != "b");
        QTest::mouseClick(qobject_cast<QToolButton *>(logins->cellWidget(0, 2)), Qt::LeftButton);
        QCOMPARE(logins->rowCount(), 1);
        QCOMPARE(BrowserPasswordManager::instance()->credentialsForDomain("example.com").size(), 0);
        QCOMPARE(BrowserPasswordManager::instance()->credentialsForDomain("example.org").size(), 1);
        QTest::mouseClick(qobject_cast<QToolButton *>(never->cellWidget(0, 1)), Qt::LeftButton);
        QCOMPARE(never->rowCount(), 0);
        QVERIFY(BrowserPasswordManager::instance()->neverSaveDomains().isEmpty());
        dialog->close();
    }

    // What the fill hands the page comes out as the same text, whatever it holds.
    void javaScriptLiteralsKeepTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("apostrophe and backslash") << QStringLiteral("it's \\ a \\' test");
        QTest::newRow("line breaks") << QStringLiteral("one\ntwo\r\nthree");
        QTest::newRow("quotes and non-ASCII") << QStringLiteral("\"ß\" – ✓");
        QTest::newRow("empty") << QString("");
    }
    void javaScriptLiteralsKeepTheText()
    {
        QFETCH(QString, text);
        auto window = windowAt("/page/Literal");
        QVERIFY(window);
        QCOMPARE(js(window->currentTab()->page, BrowserViewController::javaScriptStringLiteral(text)).toString(), text);
    }

    // Window state: what a window reopens, and what it keeps or forgets.
    void firstStartOpensTheHomePage()
    {
        auto window = makeWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        KTLogCapture log;
        window->restoreTabs();
        QCOMPARE(window->tabs.size(), 1);
        QVERIFY(window->addressBar->hasFocus());
        QVERIFY(!log.containsPart("Restored"));
        QVERIFY(waitLoaded(window->currentTab(), "Stand-in Home"));
        QCOMPARE(KTSettings::stringListValue("BrowserSavedTabs_shell"), QStringList{base + "/"});
        QCOMPARE(KTSettings::stringValue("BrowserLastURL_shell"), base + "/");
    }
    void restoresStoredTabs_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("logged");
        // What a quit writes before any page reported its address.
        QTest::addColumn<QStringList>("saved");
        QTest::newRow("three with an empty one, index 1")
            << QStringList{"/page/A", "", "/page/C"} << 1 << QStringList{"/page/A", "/", "/page/C"} << 1
            << "[BrowserViewController] Restored 3 tabs, selected index 1" << QStringList{"/page/A", "/", "/page/C"};
        // The home page of a fresh start carries no stored address: an empty entry, which opens
        // the home page again.
        QTest::newRow("one empty entry") << QStringList{""} << 0 << QStringList{""} << 0 << "" << QStringList{""};
        QTest::newRow("index out of range") << QStringList{"/page/A", "/page/B"} << 5
                                            << QStringList{"/page/A", "/page/B"} << 1
                                            << "[BrowserViewController] Restored 2 tabs, selected index 5"
                                            << QStringList{"/page/A", "/page/B"};
    }
    void restoresStoredTabs()
    {
        QFETCH(QStringList, stored);
        QFETCH(int, index);
        QFETCH(QStringList, opened);
        QFETCH(int, current);
        QFETCH(QString, logged);
        QFETCH(QStringList, saved);
        QStringList list;
        for (const QString &path : stored)
            list << (path.isEmpty() ? QString() : base + path);
        KTSettings::setValue("BrowserSavedTabs_shell", list);
        KTSettings::setValue("BrowserSelectedTabIndex_shell", index);
        auto window = makeWindow();
        KTLogCapture log;
        window->restoreTabs();
        QCOMPARE(window->tabs.size(), opened.size());
        QCOMPARE(window->currentTabIndex, current);
        for (int i = 0; i < opened.size(); ++i) {
            // A single empty entry opens the home page without a pending address.
            const QString pending = opened.at(i).isEmpty() ? QString() : base + opened.at(i);
            if (!pending.isEmpty())
                QCOMPARE(window->tabs.at(i)->pendingUrl.isEmpty() ? window->tabs.at(i)->url.toString()
                                                                  : window->tabs.at(i)->pendingUrl,
                         pending);
            QVERIFY(window->tabs.at(i)->loading || !window->tabs.at(i)->url.isEmpty());
        }
        if (logged.isEmpty())
            QVERIFY(!log.containsPart("Restored"));
        else
            QVERIFY(log.contains(logged));
        // Quitting before the pages report their addresses keeps the stored ones.
        window->saveTabs();
        QStringList expected;
        for (const QString &path : saved)
            expected << (path.isEmpty() ? QString() : base + path);
        QCOMPARE(KTSettings::stringListValue("BrowserSavedTabs_shell"), expected);
        QCOMPARE(KTSettings::intValue("BrowserSelectedTabIndex_shell"), current);
    }
    void extraWindowLeavesNoKeys()
    {
        KTSettings::setValue("BrowserSavedTabs_shell", QStringList{base + "/page/Shell"});
        auto window = makeWindow("0A1B", true);
        window->restoreTabs();
        QCOMPARE(window->tabs.size(), 1);
        QVERIFY(waitLoaded(window->currentTab(), "Stand-in Home"));
        window->addNewTab();
        window->windowWillClose();
        window->forgetWindowState();
        for (const QString &key : KTSettings::store()->allKeys())
            QVERIFY2(!key.endsWith("_0A1B"), qPrintable(key));
        QCOMPARE(KTSettings::stringListValue("BrowserSavedTabs_shell"), QStringList{base + "/page/Shell"});
    }
    void windowWillCloseStoresTheVisibleFrame()
    {
        auto window = makeWindow();
        window->windowWillClose();
        QVERIFY(KTSettings::contains("BrowserWindowFrame_shell"));
        QWidget frame;
        frame.resize(300, 200);
        QVERIFY(BrowserViewController::restoreWindowFrame("shell", &frame));
        QCOMPARE(frame.size(), window->size());
        KTSettings::remove("BrowserWindowFrame_shell");
        window->hide();
        window->windowWillClose();
        QVERIFY(!KTSettings::contains("BrowserWindowFrame_shell"));
        QVERIFY(!BrowserViewController::restoreWindowFrame("shell", &frame));
    }
};

int main(int argc, char **argv)
{
    // The web engine starts with the program's switches for its processes.
    KTStartupEnvironment::prepareProcess({KTStartupEnvironment::webEngineMemorySwitches()}, false);
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--locked-keyring-window") == 0)
        return lockedKeyringWindow(QUrl(QString::fromUtf8(argv[2])));
    if (argc == 6 && qstrcmp(argv[1], "--locked-keyring-saves") == 0)
        return lockedKeyringSaves(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]), QString::fromUtf8(argv[4]),
                                  QString::fromUtf8(argv[5]));
    tst_BrowserWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browserwindow.moc"
