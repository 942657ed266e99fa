/*
 * Runs live Qt WebEngine pages to check that script messages reach C++ in the order they were
 * posted, that a message for an undeclared handler is dropped with a warning, and that the
 * injected scrollbar sheet follows the light or dark appearance. Page loads, script results and
 * channel messages arrive through the event loop, so the tests attach the bridge first, then load,
 * then wait. The message handler set up in initTestCase fills one shared list of warnings, which a
 * test clears before the step whose warning it looks for. The appearance belongs to the whole
 * process, so the theme test puts it back to light.
 */
#include "KTAppearance.h"
#include "KTTestWebScript.h"
#include "KTWebBridge.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <memory>

namespace {

// Shared by the tests of this program. A search in it proves something only after a clear(),
// otherwise a warning from an earlier test could satisfy it.
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

// Records warnings and passes the message on to the handler that was there before, so Qt Test's
// own logging keeps working.
void captureWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        warnings.append(message);
    previousHandler(type, context, message);
}

// Handed to setHtml() as the base URL, which gives pages made from a string an https address that
// the tests can compare with the one reported for each message.
const QUrl kBase(QStringLiteral("https://bridge.test/page.html"));

// Returns false both when no loadFinished comes within 20 s and when it comes with a failure. The
// spy has to exist before setHtml(), or a quick load could be missed.
bool load(QWebEnginePage *page, const QString &html)
{
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    page->setHtml(html, kBase);
    return loaded.wait(20000) && loaded.first().first().toBool();
}

// When the helper yields no value, the caller gets a readable text instead, so a failed comparison
// shows that the script did not answer.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    return KTTestWebScript::run(page, script, 0).value_or(QVariant(QStringLiteral("<no answer>")));
}

// One messageReceived emission, kept so that order and contents can be checked after the wait.
struct Message
{
    QString handler;
    QVariant body;
    QUrl url;
};

} // namespace

class tst_WebBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The handler is installed here and not in main(), because Qt Test installs its own when the
    // run starts and would replace an earlier one. Starting in light mode gives the theme test a
    // known first sheet.
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(captureWarnings);
        KTAppearance::instance()->setMode(KTAppearance::Light);
    }

    void earlyMessagesArriveInOrder()
    {
        QWebEnginePage page;
        // The bridge is attached before the load, since the page's first script already uses the
        // handler table. Being declared after the page, it is also destroyed before it.
        KTWebBridge bridge(&page, {"first", "second"});
        QList<Message> received;
        connect(&bridge, &KTWebBridge::messageReceived, this,
                [&](const QString &h, const QVariant &b, const QUrl &u) { received.append({h, b, u}); });
        // Posted by the page's first script, long before the channel can be ready.
        QVERIFY(load(&page, QStringLiteral(R"(<html><head><script>
            var h = window.webkit.messageHandlers;
            h.first.postMessage(1);
            h.second.postMessage({n: 2, s: 'two'});
            h.first.postMessage();
            h.second.postMessage(typeof h.undeclared);
            h.first.postMessage(window.top === window ? 'last' : 'frame');
            </script></head><body></body></html>)")));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 5, 10000);
        // Leaves time for a message delivered twice to show up; the count is then compared once
        // more.
        QTest::qWait(100);
        QCOMPARE(received.size(), 5);

        QCOMPARE(received.at(0).handler, QStringLiteral("first"));
        QCOMPARE(received.at(0).body.toInt(), 1);
        QCOMPARE(received.at(1).handler, QStringLiteral("second"));
        QCOMPARE(received.at(1).body.toMap(), QVariantMap({{"n", 2}, {"s", "two"}}));
        QCOMPARE(received.at(2).handler, QStringLiteral("first"));
        QVERIFY(received.at(2).body.isNull());
        QCOMPARE(received.at(3).body.toString(), QStringLiteral("undefined"));
        QCOMPARE(received.at(4).body.toString(), QStringLiteral("last"));
        for (const Message &m : received)
            QCOMPARE(m.url, page.url());
    }

    void undeclaredHandlerIsRejected()
    {
        QWebEnginePage page;
        KTWebBridge bridge(&page, {"known"});
        QStringList handlers;
        connect(&bridge, &KTWebBridge::messageReceived, this,
                [&](const QString &h, const QVariant &, const QUrl &) { handlers.append(h); });
        QVERIFY(load(&page, QStringLiteral("<html><body>x</body></html>")));
        warnings.clear();
        // Straight to the published host, past the handler table.
        evaluate(&page, QStringLiteral("new QWebChannel(qt.webChannelTransport, function(c) {"
                                       "  c.objects.ktHost.postMessage('nope', 1);"
                                       "  c.objects.ktHost.postMessage('known', 2); }); true"));
        // 'known' was posted after 'nope', so its arrival shows that 'nope' has already been dealt
        // with and left no entry.
        QTRY_COMPARE_WITH_TIMEOUT(handlers, QStringList({"known"}), 10000);
        QVERIFY(warnings.contains(QStringLiteral("[KTWebBridge] message for unknown handler nope")));
    }

    void emptyNameListRejectsItsOnlyHandler()
    {
        QWebEnginePage page;
        KTWebBridge bridge(&page, {});
        QSignalSpy spy(&bridge, &KTWebBridge::messageReceived);
        warnings.clear();
        QVERIFY(load(&page, QStringLiteral("<script>window.webkit.messageHandlers[''].postMessage(3)</script>")));
        QTRY_VERIFY_WITH_TIMEOUT(warnings.contains(QStringLiteral("[KTWebBridge] message for unknown handler ")), 10000);
        // Checked after the warning has come: by then the message has reached the bridge, so a
        // count of zero means refused and not merely late.
        QCOMPARE(spy.count(), 0);
    }

    void themeFollowsAppearance()
    {
        auto profile = std::make_unique<QWebEngineProfile>();
        // Installing twice must leave one script under the name, and a null profile must be
        // accepted.
        KTWebBridge::installWebTheme(profile.get());
        KTWebBridge::installWebTheme(profile.get());
        KTWebBridge::installWebTheme(nullptr);
        QCOMPARE(profile->scripts()->find(QStringLiteral("kt-web-theme")).size(), 1);

        // The page is a child of the view and uses the profile. The profile is declared first and
        // the view is reset before the end, because a profile has to outlive its pages.
        auto view = std::make_unique<QWebEngineView>();
        auto *page = new QWebEnginePage(profile.get(), view.get());
        view->setPage(page);
        QVERIFY(load(page, QStringLiteral("<html><body><p>themed</p></body></html>")));
        // Gives an empty text when the sheet is missing, otherwise "true " or "false " for being
        // the first child of the root element, followed by the CSS. The check below therefore
        // expects "true ::-webkit-scrollbar{...".
        const QString sheet = QStringLiteral("(function(){var e=document.getElementById('kt-web-theme');"
                                             "return e ? (e === document.documentElement.firstChild) + ' ' + e.textContent : '';})()");
        QVERIFY(evaluate(page, sheet).toString().startsWith(QStringLiteral("true ::-webkit-scrollbar{width:12px;height:12px;background:transparent}")));

        KTAppearance::instance()->setMode(KTAppearance::Dark);
        // The open page is re-themed at once, and the profile's script is the dark one.
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, sheet).toString().contains(QStringLiteral("#5a5a5a")), 10000);
        // Re-theming must not pile up style elements: after the switch there is still one with
        // this id.
        QCOMPARE(evaluate(page, QStringLiteral("document.querySelectorAll('#kt-web-theme').length")).toInt(), 1);
        const auto scripts = profile->scripts()->find(QStringLiteral("kt-web-theme"));
        QCOMPARE(scripts.size(), 1);
        QVERIFY(scripts.first().sourceCode().contains(QStringLiteral("#5a5a5a")));
        // An application-world script shares the document with the page but not its JavaScript
        // variables, so the element it adds is still found by the probe above.
        QCOMPARE(scripts.first().worldId(), quint32(QWebEngineScript::ApplicationWorld));
        QVERIFY(scripts.first().runsOnSubFrames());

        // A new document gets the dark sheet from the profile script.
        QVERIFY(load(page, QStringLiteral("<html><body><p>again</p></body></html>")));
        QVERIFY(evaluate(page, sheet).toString().contains(QStringLiteral("#1e1e1e")));
        view.reset();
        KTAppearance::instance()->setMode(KTAppearance::Light);
    }

    void themeScriptEscapesItsSheet()
    {
        const QString dark = KTWebBridge::webThemeScript(true);
        // The opening quote is part of the expected text: the sheet sits inside a single-quoted
        // JavaScript string. The next check shows that no placeholder was left unfilled.
        QVERIFY(dark.contains(QStringLiteral("'::-webkit-scrollbar{width:12px;height:12px;background:#1e1e1e}")));
        QVERIFY(!dark.contains(QStringLiteral("%1")));
        QVERIFY(KTWebBridge::webThemeScript(false).contains(QStringLiteral("rgba(0,0,0,.3)")));
    }
};

int main(int argc, char **argv)
{
    // Qt WebEngine needs shared OpenGL contexts, and the attribute takes effect only if set before
    // the application object exists; hence a written-out main().
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_WebBridge test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_webbridge.moc"
