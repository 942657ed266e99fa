// The assistant pane against the stand-in's assistant site (port 4621) over HTTPS with the real
// web engine: the bearer token it loads with, its renewal after a refusal or expiry, the service's
// own error pages, dialling links and redirects to another origin.
#include "KTServicePaneFixture.h"

#include "HelpViewController.h"
#include "KTTestWebScript.h"
#include "KTWidgetTokenManager.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QWebEngineView>

using namespace KTServicePaneFixture;

namespace {
constexpr int kAssistantPort = 4621;
}

class tst_HelpPane : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    HelpViewController *pane = nullptr;
    int mintedBefore = 0;

    // Tokens minted since the test began.
    QStringList minted() { return mintedTokens(standIn).mid(mintedBefore); }

    HelpViewController *show()
    {
        pane = new HelpViewController;
        pane->show();
        return pane;
    }

    bool showsPage() const { return pane->stack->currentWidget() == pane->webView; }
    QString message() const { return pane->messageLabel->isVisibleTo(pane) ? pane->messageLabel->text() : QString(); }

    QJsonArray rootRequests(const QString &role = QStringLiteral("primary"))
    {
        QJsonArray out;
        for (const QJsonValue &r : requestsFor(standIn, "/"))
            if (r["port"].toInt() == kAssistantPort && r["role"].toString() == role)
                out << r;
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(start(standIn, &error), qPrintable(error));
        qputenv("KT_ASSISTANT_BASE_URL",
                QStringLiteral("https://%1:%2").arg(standIn.primaryHost()).arg(kAssistantPort).toUtf8());
    }

    void init()
    {
        QVERIFY(resetForTest(standIn));
        KTWidgetTokenManager::instance()->invalidateToken();
        mintedBefore = int(mintedTokens(standIn).size());
    }

    void cleanup() { delete std::exchange(pane, nullptr); }

    // The service checks the token; one refusal gets one new token, a second one the reason,
    // and an answer page of the service's own (404) is shown as it is.
    void answers_data()
    {
        QTest::addColumn<QJsonValue>("answers");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("page");
        QTest::addColumn<QString>("text");
        const QJsonObject ok{{"body", "<title>Brisko</title>hello"}, {"contentType", "text/html"}};
        const auto status = [](int code) {
            return QJsonObject{{"status", code}, {"contentType", "text/html"},
                               {"body", "<html><body>" + QString(600, 'x') + "</body></html>"}};
        };
        QTest::newRow("accepted") << QJsonValue(ok) << 1 << true << QString();
        QTest::newRow("401 then accepted") << QJsonValue(QJsonArray{status(401), ok}) << 2 << true << QString();
        QTest::newRow("401 twice") << QJsonValue(QJsonArray{status(401), status(401), ok}) << 2 << false
                                   << "Brisko AI refused the sign-in. Close and reopen it, or re-pair this computer "
                                      "if it keeps happening.";
        QTest::newRow("404") << QJsonValue(status(404)) << 1 << true << QString();
    }

    void answers()
    {
        QFETCH(QJsonValue, answers);
        QFETCH(int, requests);
        QFETCH(bool, page);
        QFETCH(QString, text);
        QVERIFY(seed(standIn, site(kAssistantPort), {{"tokenCheck", true}, {"pages", QJsonObject{{"/", answers}}}}));
        show();
        QVERIFY(QTest::qWaitFor([&] { return rootRequests().size() >= requests && (showsPage() || !message().isEmpty()); },
                                60000));
        QTest::qWait(1500);
        const QJsonArray got = rootRequests();
        QCOMPARE(got.size(), requests);
        QCOMPARE(minted().size(), requests);
        for (int i = 0; i < got.size(); ++i) {
            QVERIFY(got[i]["authorization"].toBool());
            QCOMPARE(got[i]["token"].toString(), minted().at(i));
        }
        QCOMPARE(showsPage(), page);
        QCOMPARE(message(), text);
        QVERIFY(!pane->progressBar->isVisibleTo(pane));
    }

    // An assistant that cannot be reached says so and offers Try Again, which loads it once it is
    // back.
    void unreachableOffersTryAgain()
    {
        const QByteArray base = qgetenv("KT_ASSISTANT_BASE_URL");
        qputenv("KT_ASSISTANT_BASE_URL", QStringLiteral("https://%1:4999").arg(standIn.primaryHost()).toUtf8());
        QVERIFY(seed(standIn, site(kAssistantPort), {{"tokenCheck", true}, {"page", page("Brisko")}}));
        show();
        QVERIFY(QTest::qWaitFor([&] { return !message().isEmpty(); }, 60000));
        qputenv("KT_ASSISTANT_BASE_URL", base);
        QVERIFY2(message().startsWith(QLatin1String("Couldn't reach Brisko AI:\n")), qPrintable(message()));
        QVERIFY(pane->tryAgainButton->isVisibleTo(pane));
        QVERIFY(rootRequests().isEmpty());
        QTest::mouseClick(pane->tryAgainButton, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return showsPage(); }, 60000));
        QCOMPARE(pane->page->title(), QStringLiteral("Brisko"));
        QVERIFY(!pane->tryAgainButton->isVisibleTo(pane));
    }

    // A token the service does not know (here: minted before the service forgot it) is refused by
    // the service's check; the pane comes back with a new one.
    void unknownTokenIsRenewed()
    {
        bool done = false;
        KTWidgetTokenManager::instance()->tokenWithCompletion(this, [&](const QString &, const QString &) { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 30000));
        QJsonObject tokens = standIn.state()["widgettoken"].toObject();
        tokens["minted"] = QJsonArray{};
        QVERIFY(standIn.setState(QJsonObject{{"widgettoken", tokens}}));
        QVERIFY(seed(standIn, site(kAssistantPort), {{"tokenCheck", true}, {"page", page("Brisko")}}));
        show();
        QVERIFY(QTest::qWaitFor([&] { return showsPage(); }, 60000));
        const QJsonArray got = rootRequests();
        QCOMPARE(got.size(), 2);
        QVERIFY(!mintedTokens(standIn).contains(got[0]["token"].toString()));
        QVERIFY(mintedTokens(standIn).contains(got[1]["token"].toString()));
        QCOMPARE(pane->page->title(), QStringLiteral("Brisko"));
    }

    // The next show after the token's expiry loads again with a fresh request; one before does not.
    void expiredTokenReloadsOnShow()
    {
        QVERIFY(seed(standIn, site(kAssistantPort), {{"page", page("Brisko")}}));
        show();
        QVERIFY(QTest::qWaitFor([&] { return showsPage(); }, 60000));
        QVERIFY(pane->loadedTokenExpiry > QDateTime::currentDateTimeUtc());
        pane->hide();
        pane->show();
        QTest::qWait(1000);
        QCOMPARE(rootRequests().size(), 1);
        pane->loadedTokenExpiry = QDateTime::currentDateTimeUtc().addSecs(-1);
        pane->hide();
        pane->show();
        QVERIFY(QTest::qWaitFor([&] { return rootRequests().size() == 2 && showsPage(); }, 60000));
        QVERIFY(rootRequests().at(1)["authorization"].toBool());
    }

    // A dialling link in the page, in any letter case, leaves the pane once as its full address;
    // the page stays where it is.
    void dialLinkLeavesOnce()
    {
        QVERIFY(seed(standIn, site(kAssistantPort), {{"page", page("Brisko", "KelTrano://dial?number=%2B15551234567")}}));
        show();
        QVERIFY(QTest::qWaitFor([&] { return showsPage(); }, 60000));
        QSignalSpy dial(pane, &HelpViewController::didRequestDialURL);
        // A real click: the engine hands links of schemes it does not know over only on a user's
        // gesture. The view takes input once its render widget exists and the link is laid out.
        QVERIFY(QTest::qWaitFor([&] { return pane->webView->focusProxy() != nullptr; }, 30000));
        const std::optional<QVariant> centre = KTTestWebScript::run(
            pane->page, QStringLiteral("(function(){var r=document.getElementById('away')"
                                       ".getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2];})()"));
        QVERIFY(centre);
        const QVariantList xy = centre->toList();
        const QPoint at(xy.value(0).toInt(), xy.value(1).toInt());
        QVERIFY(!at.isNull());
        // A click that came too early is lost; one that is merely slow must not be repeated.
        for (int attempt = 0; attempt < 5 && dial.isEmpty(); ++attempt) {
            QTest::mouseClick(pane->webView->focusProxy(), Qt::LeftButton, {}, at);
            dial.wait(20000);
        }
        QVERIFY(!dial.isEmpty());
        QTest::qWait(500);
        QCOMPARE(dial.size(), 1);
        const QUrl link = dial.at(0).at(0).toUrl();
        QCOMPARE(link.scheme().toLower(), QStringLiteral("keltrano"));
        QCOMPARE(link.query(QUrl::FullyDecoded), QStringLiteral("number=+15551234567"));
        QCOMPARE(pane->page->url().path(), QStringLiteral("/"));
        QCOMPARE(rootRequests().size(), 1);
    }

    // A redirect from the assistant to another origin is followed without the token.
    void redirectToAnotherOriginGoesWithoutTheToken()
    {
        const QString landing = siteAddress(standIn, kAssistantPort, true) + "landing";
        QVERIFY(seed(standIn, site(kAssistantPort), {{"pages", QJsonObject{{"/", QJsonObject{{"location", landing}}}}}}));
        QVERIFY(seed(standIn, site(kAssistantPort, true), {{"page", page("Elsewhere")}}));
        show();
        QVERIFY(QTest::qWaitFor([&] { return pane->page->url().path() == "/landing" && showsPage(); }, 60000));
        const QJsonArray first = rootRequests();
        QCOMPARE(first.size(), 1);
        QVERIFY(first[0]["authorization"].toBool());
        const QJsonArray landed = requestsFor(standIn, "/landing", "secondary");
        QVERIFY(!landed.isEmpty());
        for (const QJsonValue &r : landed)
            QVERIFY2(!r["authorization"].toBool(), "the token reached another origin");
    }

    // Signed out: the sign-in text, and another show does not retry; nothing reaches the service.
    void signedOutShowsTheSignInText()
    {
        QVERIFY(seed(standIn, site(kAssistantPort), {{"page", page("Brisko")}}));
        const QString token = KTLoginManager::instance()->loadToken();
        QVERIFY(!token.isEmpty());
        QVERIFY(QFile::remove(KTPaths::dataFilePath(QStringLiteral("auth.dat"))));
        show();
        QCOMPARE(message(), QStringLiteral("Sign in to Keltrano Voice first, then reopen Brisko AI."));
        pane->hide();
        QVERIFY(KTLoginManager::instance()->writeTokenFile(token));
        pane->show();
        QTest::qWait(500);
        QCOMPARE(rootRequests().size(), 0);
        pane->accountDidChange();
        QVERIFY(QTest::qWaitFor([&] { return showsPage(); }, 60000));
        QCOMPARE(rootRequests().size(), 1);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_HelpPane test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_helppane.moc"
