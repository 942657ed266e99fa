// The service pane against the stand-in's widget hosts and the real web engine: where the widget
// credential goes, the answers to refused credentials, renewals, and the "kt." messages only
// between the pane and the origin it loaded.
#include "KTServicePaneFixture.h"

#include "KTAccountStorage.h"
#include "KTNotificationCenter.h"
#include "KTTestRichText.h"
#include "KTTestWebScript.h"
#include "KTWidgetTokenManager.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <csignal>

using namespace KTServicePaneFixture;
using Entry = KTServiceCatalog::Entry;

class tst_ServicePane : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTServiceViewController *pane = nullptr;
    // Filled by the openSettings hook in call order, so comparing the whole list also catches a
    // section opened twice.
    QStringList settingsOpened;

    Entry entryAt(int port, const QString &path = QString(), bool secondary = false)
    {
        return KTServiceCatalog::instance()->addEntryWithURL(QStringLiteral("Widget"),
                                                             siteAddress(standIn, port, secondary) + path);
    }

    // Overwrites the shared pointer without deleting what it held, so call it at most once per
    // test; cleanup() deletes the pane.
    KTServiceViewController *show(const Entry &entry)
    {
        pane = new KTServiceViewController(entry);
        pane->show();
        return pane;
    }

    // isVisibleTo() asks whether the label would show if the pane did, so the answer also holds
    // while the pane itself is hidden.
    bool errorShown() const { return pane->errorLabel->isVisibleTo(pane); }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(start(standIn, &error), qPrintable(error));
    }

    void init()
    {
        QVERIFY(resetForTest(standIn));
        // Clears the hooks before setting one, because they are static and a callback such as
        // callStateMessage would otherwise last into the next test.
        KTServiceViewController::hooks() = {};
        KTServiceViewController::hooks().openSettings = [this](const QString &s) { settingsOpened << s; };
        // Takes away a clock set by an earlier test. The one in
        // sessionEndRenewsAtMostEvery30Seconds() reads a local variable by reference, which is
        // gone once that test returns.
        KTServiceViewController::setClockForTesting({});
        settingsOpened.clear();
    }

    void cleanup()
    {
        // Runs after a failed test too. The member is null before the destructor starts, and a
        // test that never made a pane deletes null, which does nothing.
        delete std::exchange(pane, nullptr);
        // The catalog is one instance for the whole process, so entries left here would still be
        // listed in the next test or data row.
        for (const Entry &e : KTServiceCatalog::instance()->entries())
            KTServiceCatalog::instance()->removeEntry(e->id);
    }

    // The page's own first request carries the credential; its later requests, and a redirect to
    // another origin, do not. Only the own origin's title names the widget.
    void credentialOnlyOnTheFirstRequest()
    {
        QVERIFY(seed(standIn, site(kEmailPort), {{"page", page("Notes")}}));
        show(entryAt(kEmailPort));
        QVERIFY(waitLoaded(pane));
        // Exactly one request for "/" means the load needed no retry, so the token checked below
        // is the one the pane sent first.
        const QJsonArray first = requestsFor(standIn, "/");
        QCOMPARE(first.size(), 1);
        QVERIFY(first[0]["authorization"].toBool());
        QVERIFY(mintedTokens(standIn).contains(first[0]["token"].toString()));
        QCOMPARE(pane->titleLabel->text(), QStringLiteral("Notes"));

        // The page starts this navigation itself, on the same host and port. It shows that the
        // credential belongs to the pane's own request and not to every request to that origin.
        pane->page->runJavaScript(QStringLiteral("location.href = '/second';"));
        QVERIFY(QTest::qWaitFor([&] { return requestsFor(standIn, "/second").size() == 1; }, 30000));
        QVERIFY(!requestsFor(standIn, "/second").at(0)["authorization"].toBool());
    }

    // Any widget host describes itself, also one that never gets the credential: the title's
    // tool tip shows the description as it is.
    void descriptionStaysText_data() { KTTestRichText::addHostileTextRows(); }
    void descriptionStaysText()
    {
        QFETCH(QString, text);
        QVERIFY(seed(standIn, site(kEmailPort, true),
                     {{"page", page("Notes")}, {"manifest", QJsonObject{{"json", QJsonObject{{"description", text}}}}}}));
        // The entry is on the secondary address, the host that gets no credential, yet its
        // manifest is still read.
        const Entry entry = entryAt(kEmailPort, QString(), true);
        bool refreshed = false;
        KTServiceCatalog::instance()->refreshManifestForEntry(entry, true, this,
                                                              [&refreshed](bool ok, const QString &) { refreshed = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(refreshed, 30000);
        // Checked before the pane exists: the catalog holds the text unchanged, so a difference
        // found further down comes from the pane.
        QCOMPARE(entry->description, text);
        show(entry);
        QVERIFY(waitLoaded(pane));
        QCOMPARE(KTTestRichText::findings(pane, text), QStringList());
        QCOMPARE(KTTestRichText::shownToolTip(pane->titleLabel->toolTip()), text);
    }

    // After an account switch the pane's page comes back on the new account's profile: the
    // old account's cookies stay with the old one, and no cache is cleared under a loading page.
    void anotherAccountsPageHasNoneOfTheOldCookies()
    {
        // Looks up pane->page on each call, so it works on the new page after refresh(). The
        // fallback text keeps "no answer" apart from an empty cookie string, which is the result
        // expected for the second account.
        const auto script = [this](const QString &code) {
            return KTTestWebScript::run(pane->page, code).value_or(QStringLiteral("(no answer)")).toString();
        };
        // Set before the pane is made, so that its first page is created under this account.
        KTAccountStorage::instance()->setAccount(QStringLiteral("pane-account-a"));
        QVERIFY(seed(standIn, site(kEmailPort), {{"page", page("Notes")}}));
        show(entryAt(kEmailPort));
        QVERIFY(waitLoaded(pane));
        script(QStringLiteral("document.cookie = 'session=old-account; max-age=3600; secure'"));
        // Proves the cookie was really stored; otherwise the empty result for the other account
        // would show nothing.
        QCOMPARE(script(QStringLiteral("document.cookie")), QStringLiteral("session=old-account"));
        // A QPointer turns null when the profile is destroyed, which the last check of this test
        // waits for.
        QPointer<QWebEngineProfile> before = pane->page->profile();

        KTAccountStorage::instance()->setAccount(QStringLiteral("pane-account-b"));
        pane->refresh();
        QVERIFY(waitLoaded(pane));
        QVERIFY(pane->page->profile() != before.data());
        QCOMPARE(pane->page->profile(), KTServiceViewController::widgetsProfile());
        QCOMPARE(script(QStringLiteral("document.cookie")), QString());
        // The old profile goes once no page uses it.
        QTRY_VERIFY_WITH_TIMEOUT(before.isNull(), 15000);
    }

    void redirectToAnotherOriginGoesWithoutTheCredential()
    {
        // The same port on the other address, so only the host differs between the two origins.
        const QString landing = siteAddress(standIn, kEmailPort, true) + "landing";
        QVERIFY(seed(standIn, site(kEmailPort), {{"pages", QJsonObject{{"/go", QJsonObject{{"location", landing}}}}}}));
        QVERIFY(seed(standIn, site(kEmailPort, true), {{"page", page("Elsewhere")}}));
        show(entryAt(kEmailPort, "go"));
        // Waits for the path as well as the load, so the checks start only once the redirect has
        // been followed to its end.
        QVERIFY(QTest::qWaitFor([&] { return pane->page->url().path() == "/landing" && pane->pageLoaded; }, 60000));
        const QJsonArray go = requestsFor(standIn, "/go");
        QCOMPARE(go.size(), 1);
        QVERIFY(go[0]["authorization"].toBool());
        const QJsonArray landed = requestsFor(standIn, "/landing", "secondary");
        // Without this check the loop below would pass on an empty log.
        QVERIFY(!landed.isEmpty());
        for (const QJsonValue &r : landed)
            QVERIFY2(!r["authorization"].toBool(), "the credential reached another origin");
        QVERIFY(pane->entry->reportedTitle != QStringLiteral("Elsewhere"));
    }

    // A refused credential gets one retry with a freshly minted token, then the reason.
    void refusedCredentials_data()
    {
        QTest::addColumn<QJsonValue>("answers");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("text");
        const QJsonObject okPage{{"body", "<title>Fine</title>ok"}, {"contentType", "text/html"}};
        const auto status = [](int code) {
            return QJsonObject{{"status", code}, {"contentType", "text/html"},
                               {"body", "<html><body>" + QString(600, 'x') + "</body></html>"}};
        };
        // A single object answers every request alike: the first 401 leads to a new token, the
        // second to the error text, which makes two requests.
        QTest::newRow("401") << QJsonValue(status(401)) << 2
                             << "%1 could not be shown \u2014 the app refused the account's credential.";
        QTest::newRow("403") << QJsonValue(status(403)) << 2
                             << "%1 could not be shown \u2014 the app refused the account's credential.";
        // A 404 is tried a second time just like 401 and 403, while the 500 below is final after
        // one request.
        QTest::newRow("404") << QJsonValue(status(404)) << 2 << "%1 could not be shown \u2014 the app has no page at /.";
        QTest::newRow("500") << QJsonValue(status(500)) << 1 << "%1 could not be shown \u2014 the app answered 500.";
        // An array is answered in order: the first request gets the 401, the second the good page.
        // The empty text means that no error may show.
        QTest::newRow("401 then fine") << QJsonValue(QJsonArray{status(401), okPage}) << 2 << QString();
    }

    void refusedCredentials()
    {
        QFETCH(QJsonValue, answers);
        QFETCH(int, requests);
        QFETCH(QString, text);
        QVERIFY(seed(standIn, site(kEmailPort), {{"pages", QJsonObject{{"/", answers}}}}));
        show(entryAt(kEmailPort));
        // Either outcome ends the wait, so a wrong one fails in the comparisons below and not by
        // running out of time.
        QVERIFY(QTest::qWaitFor([&] { return errorShown() || pane->pageLoaded; }, 60000));
        QTest::qWait(300); // a wrong third request would show here
        const QJsonArray sent = requestsFor(standIn, "/");
        QCOMPARE(sent.size(), requests);
        // The retry must carry a different token; sending the refused one again would also make
        // two requests.
        if (requests == 2)
            QVERIFY(sent[0]["token"].toString() != sent[1]["token"].toString());
        if (text.isEmpty()) {
            QVERIFY(pane->pageLoaded);
            QVERIFY(!errorShown());
        } else {
            QCOMPARE(pane->errorLabel->text(), text.arg(pane->entry->displayTitle()));
            QVERIFY(!pane->webView->isVisibleTo(pane));
        }
    }

    // A page that cannot load says why, with the engine's error page out of sight, and offers Try
    // Again, which loads the pane again.
    void failuresOfferTryAgain_data()
    {
        QTest::addColumn<QString>("address"); // "stand-in": the Email site, seeded below
        QTest::addColumn<QString>("text");     // the start of the text shown
        QTest::addColumn<bool>("recovers");    // Try Again then loads the page
        // The 500 is not retried by the pane itself, so the second seeded answer is still unused
        // when Try Again is clicked.
        QTest::newRow("server error, then fine") << "stand-in" << "%1 could not be shown \u2014 the app answered 500." << true;
        // This text has no %1, so arg() leaves it as it is.
        QTest::newRow("unreachable") << "unreachable" << "Could not load this service.\n" << false;
        QTest::newRow("no host") << "https://:4686/" << "%1 could not be opened \u2014 its address could not be read." << false;
    }
    void failuresOfferTryAgain()
    {
        QFETCH(QString, address);
        QFETCH(QString, text);
        QFETCH(bool, recovers);
        const QJsonObject failing{{"status", 500}, {"contentType", "text/html"}, {"body", "<title>Broken</title>no"}};
        const QJsonObject fine{{"body", "<title>Fine</title>ok"}, {"contentType", "text/html"}};
        QVERIFY(seed(standIn, site(kEmailPort), {{"pages", QJsonObject{{"/", QJsonArray{failing, fine}}}}}));
        if (address == QLatin1String("unreachable"))
            address = siteAddress(standIn, 4999); // nothing listens there
        Entry entry = address == QLatin1String("stand-in") ? entryAt(kEmailPort)
                                                            : KTServiceCatalog::instance()->addEntryWithURL("Widget", address);
        // Writes the row's address straight into the entry, so the pane gets exactly that text
        // whatever the catalog made of it when adding.
        entry->url = address == QLatin1String("stand-in") ? entry->url : address;
        show(entry);
        QVERIFY(QTest::qWaitFor([&] { return errorShown() || pane->pageLoaded; }, 60000));
        // Compares only the beginning, since the text for the unreachable site goes on after its
        // line break.
        QVERIFY2(pane->errorLabel->text().startsWith(text.arg(pane->entry->displayTitle())), qPrintable(pane->errorLabel->text()));
        QVERIFY(!pane->webView->isVisibleTo(pane));
        QVERIFY(pane->tryAgainButton->isVisibleTo(pane));
        QVERIFY(!pane->loadingLabel->isVisibleTo(pane));

        QTest::mouseClick(pane->tryAgainButton, Qt::LeftButton);
        if (recovers) {
            QVERIFY(waitLoaded(pane));
            QVERIFY(!errorShown());
            QVERIFY(!pane->tryAgainButton->isVisibleTo(pane));
            QVERIFY(pane->webView->isVisibleTo(pane));
            // One request for the failure and one for the click; a hidden automatic retry would
            // make it three.
            QCOMPARE(requestsFor(standIn, "/").size(), 2);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return errorShown(); }, 60000));
            QVERIFY(pane->tryAgainButton->isVisibleTo(pane));
        }
    }

    // While the page loads, the caption stands on the pane's own background (the web view shows
    // once the page is there), so it reads in either appearance.
    void loadingCaptionOnThePane()
    {
        // The answer is held back for 1.5 seconds, which leaves time to see the pane while it is
        // still loading.
        const QJsonObject slow{{"body", "<title>Slow</title>slow"}, {"contentType", "text/html"}, {"delayMs", 1500}};
        QVERIFY(seed(standIn, site(kEmailPort), {{"pages", QJsonObject{{"/", slow}}}}));
        show(entryAt(kEmailPort));
        QVERIFY(QTest::qWaitFor([&] { return pane->loadingLabel->isVisibleTo(pane); }, 10000));
        QVERIFY(!pane->webView->isVisibleTo(pane));
        QVERIFY(waitLoaded(pane));
        QVERIFY(pane->webView->isVisibleTo(pane));
        QVERIFY(!pane->loadingLabel->isVisibleTo(pane));
    }

    // The engine's page process ending under a loaded page is said, with Try Again.
    void pageProcessEndIsShown()
    {
        QVERIFY(seed(standIn, site(kEmailPort), {{"page", page("Notes")}}));
        show(entryAt(kEmailPort));
        QVERIFY(waitLoaded(pane));
        const qint64 pid = pane->page->renderProcessPid();
        // Must come before the kill: the pid is 0 when there is no page process, and kill() with 0
        // signals the test's own process group.
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(QTest::qWaitFor([&] { return errorShown(); }, 30000));
        QCOMPARE(pane->errorLabel->text(),
                 QStringLiteral("%1 could not be shown \u2014 the process that shows its page ended.").arg(pane->entry->displayTitle()));
        QVERIFY(pane->tryAgainButton->isVisibleTo(pane));
        QTest::mouseClick(pane->tryAgainButton, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return pane->pageLoaded && !errorShown(); }, 60000));
    }

    // An expired token is noticed at two moments, when the pane is shown and when the application
    // becomes active, and each leads to one new request. With a token that is still good, hiding
    // and showing loads nothing.
    void expiredTokenReloadsOnShowAndActivation()
    {
        QVERIFY(seed(standIn, site(kEmailPort), {{"page", page("Notes")}}));
        show(entryAt(kEmailPort));
        QVERIFY(waitLoaded(pane));
        pane->hide();
        pane->show();
        // Gives a wrong reload time to reach the request log before the count is compared.
        QTest::qWait(200);
        QCOMPARE(requestsFor(standIn, "/").size(), 1);

        // Moves the expiry one second into the past, so the test need not wait out the token's
        // lifetime.
        pane->tokenExpiry = QDateTime::currentDateTimeUtc().addSecs(-1);
        pane->hide();
        pane->show();
        QVERIFY(QTest::qWaitFor([&] { return requestsFor(standIn, "/").size() == 2 && pane->pageLoaded; }, 60000));

        pane->tokenExpiry = QDateTime::currentDateTimeUtc().addSecs(-1);
        // Emits the signal directly, so the result does not depend on the window system activating
        // the test.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(QTest::qWaitFor([&] { return requestsFor(standIn, "/").size() == 3 && pane->pageLoaded; }, 60000));
    }

    // A page whose session ends again within 30 s of the last renewal is not reloaded in a loop.
    void sessionEndRenewsAtMostEvery30Seconds()
    {
        // Milliseconds. The pane loads and first renews at 1,000,000, so the load does not count
        // as a renewal; at 1,029,999 a second renewal is refused, and at 1,030,000 it is allowed.
        qint64 now = 1'000'000;
        KTServiceViewController::setClockForTesting([&now] { return now; });
        QVERIFY(seed(standIn, site(kEmailPort), {{"page", page("Notes")}}));
        show(entryAt(kEmailPort));
        QVERIFY(waitLoaded(pane));
        post(pane, {{"type", "kt.sessionEnded"}, {"reason", "expired"}});
        QVERIFY(QTest::qWaitFor([&] { return requestsFor(standIn, "/").size() == 2 && pane->pageLoaded; }, 60000));

        now += 29'999;
        post(pane, {{"type", "kt.sessionEnded"}});
        QVERIFY(QTest::qWaitFor([&] { return errorShown(); }, 30000));
        QCOMPARE(pane->errorLabel->text(),
                 QStringLiteral("%1's session ended and could not be renewed. Press \u21bb to try again.")
                     .arg(pane->entry->displayTitle()));
        // The refusal sends nothing: still the first load and the one renewal.
        QCOMPARE(requestsFor(standIn, "/").size(), 2);

        // Exactly 30,000 ms after the renewal. That this one succeeds also shows that the refused
        // attempt 1 ms earlier did not start the waiting time again.
        now += 1;
        pane->bridgeMessage("kt", QVariantMap{{"type", "kt.sessionEnded"}}, pane->loadedURL);
        QVERIFY(QTest::qWaitFor([&] { return requestsFor(standIn, "/").size() == 3 && pane->pageLoaded; }, 60000));
        QVERIFY(!errorShown());
    }

    // Which senders the bridge takes: the loaded origin only (https, default port 443).
    void senders_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("logged");
        // Only scheme, host and port decide; the path, query and fragment differ from the loaded
        // address here, and the host is compared without regard to case.
        QTest::newRow("host in other case") << "https://WIDGETS.Example.com/other?x=1#f" << true << QString();
        QTest::newRow("explicit 443") << "https://widgets.example.com:443/" << true << QString();
        QTest::newRow("http") << "http://widgets.example.com/" << false << "widgets.example.com";
        QTest::newRow("port 8443") << "https://widgets.example.com:8443/" << false << "widgets.example.com";
        QTest::newRow("other host") << "https://evil.example.net/" << false << "evil.example.net";
        // This address has no host, so the log line shows "?" in its place.
        QTest::newRow("no host") << "about:blank" << false << "?";
    }

    void senders()
    {
        QFETCH(QString, sender);
        QFETCH(bool, accepted);
        QFETCH(QString, logged);
        pane = new KTServiceViewController(nullptr);
        // Set by hand in place of a load; this is the address the sender's origin is compared
        // with.
        pane->loadedURL = QUrl("https://widgets.example.com/app?token=1");
        KTLogCapture log;
        pane->bridgeMessage("kt", QVariantMap{{"type", "kt.openSettings"}, {"section", "ai"}}, QUrl(sender));
        // Also gives a message that was wrongly accepted time to reach the hook.
        QTest::qWait(50);
        QCOMPARE(settingsOpened, accepted ? QStringList{"ai"} : QStringList{});
        if (!accepted)
            QVERIFY(log.contains("[Widgets] dropping a bridge message from a foreign-origin frame (" + logged + ")"));
    }

    // The page's assistant: flags are booleans or numbers, "open" only with "available"; the
    // header's AI button and "kt.ai.hosted" follow.
    void assistantState_data()
    {
        QTest::addColumn<QVariant>("available");
        QTest::addColumn<QVariant>("open");
        QTest::addColumn<bool>("hasAssistant");
        QTest::addColumn<bool>("isOpen");
        // The text "true" is not a flag, so there is no assistant, and the valid "open" then
        // counts for nothing.
        QTest::newRow("text and true") << QVariant("true") << QVariant(true) << false << false;
        // Numbers from page script can arrive as doubles, so 1.0 has to count as true for both
        // flags.
        QTest::newRow("numbers") << QVariant(1.0) << QVariant(1.0) << true << true;
        QTest::newRow("open without available") << QVariant(false) << QVariant(true) << false << false;
        // An invalid QVariant means the message is sent without the "open" key, which reads as
        // closed.
        QTest::newRow("available, closed") << QVariant(true) << QVariant() << true << false;
    }

    void assistantState()
    {
        QFETCH(QVariant, available);
        QFETCH(QVariant, open);
        QFETCH(bool, hasAssistant);
        QFETCH(bool, isOpen);
        pane = new KTServiceViewController(nullptr);
        pane->loadedURL = QUrl("https://widgets.example.com/");
        QVariantMap message{{"type", "kt.ai.state"}, {"available", available}};
        if (open.isValid())
            message.insert("open", open);
        pane->bridgeMessage("kt", message, pane->loadedURL);
        QCOMPARE(pane->hasAssistant(), hasAssistant);
        QCOMPARE(pane->isAssistantOpen(), isOpen);
        QCOMPARE(pane->assistantButton->isVisibleTo(pane), hasAssistant);
        // The pane notes that it has told the page its assistant is hosted, and does so only when
        // there is one.
        QCOMPARE(pane->hostedShownSent, hasAssistant);
    }

    // Messages go both ways with the loaded origin; once the page went to another site, nothing
    // it posts is taken and nothing the shell sends reaches it.
    void messagesOnlyWithTheLoadedOrigin()
    {
        const QString away = siteAddress(standIn, kEmailPort, true) + "landing";
        // The page gets a link to the other site, which the test clicks further down by its id.
        QVERIFY(seed(standIn, site(kEmailPort), {{"page", page("Notes", away)}}));
        QVERIFY(seed(standIn, site(kEmailPort, true), {{"page", page("Elsewhere")}}));
        KTServiceViewController::hooks().callStateMessage = [] {
            return QVariantMap{{"type", "kt.call"}, {"active", true}, {"sharing", "none"}, {"canShare", true},
                               {"presenting", false}, {"displays", QVariantList{}}};
        };
        Entry entry = entryAt(kEmailPort);
        entry->presents = true;
        show(entry);
        QVERIFY(waitLoaded(pane));
        // The first call state arrives after the load without any notification; the one posted
        // below brings the second.
        QVERIFY(QTest::qWaitFor([&] { return receivedOfType(standIn, "kt.call").size() == 1; }, 30000));

        post(pane, {{"type", "kt.openSettings"}, {"section", "ai"}});
        QVERIFY(QTest::qWaitFor([&] { return settingsOpened == QStringList{"ai"}; }, 30000));
        KTNotificationCenter::instance()->post(KTVideoCallStateDidChangeNotification, nullptr, {});
        pane->openPath("mine", "docs/a.txt");
        QVERIFY(QTest::qWaitFor([&] { return receivedOfType(standIn, "kt.open").size() == 1; }, 30000));
        QCOMPARE(receivedOfType(standIn, "kt.open").at(0)["data"]["path"].toString(), QStringLiteral("docs/a.txt"));
        QVERIFY(QTest::qWaitFor([&] { return receivedOfType(standIn, "kt.call").size() == 2; }, 30000));

        // Leaves through a link in the page, so the pane's loaded origin stays the first site
        // while the page shows another.
        pane->page->runJavaScript(QStringLiteral("document.getElementById('away').click();"));
        QVERIFY(QTest::qWaitFor([&] { return pane->page->url().path() == "/landing" && pane->pageLoaded; }, 60000));
        QVERIFY(!requestsFor(standIn, "/landing", "secondary").at(0)["authorization"].toBool());
        // Starts after the navigation, so the line waited for below can only come from the message
        // posted next.
        KTLogCapture log;
        post(pane, {{"type", "kt.openSettings"}, {"section", "ai"}});
        QVERIFY(QTest::qWaitFor([&] { return log.containsPart("dropping a bridge message from a foreign-origin frame ("
                                                               + standIn.secondaryHost() + ")"); },
                                30000));
        // Tries three ways to the page: a path to open, a change of call state, and a message
        // posted directly.
        pane->openPath("mine", "docs/b.txt");
        KTNotificationCenter::instance()->post(KTVideoCallStateDidChangeNotification, nullptr, {});
        pane->postMessageToPage({{"type", "kt.open"}, {"loc", "mine"}, {"path", "docs/c.txt"}});
        // Nothing is expected to arrive, so there is no condition to wait for; a fixed time gives
        // a stray message the chance to show up.
        QTest::qWait(1500);
        // Still the one entry from before the navigation.
        QCOMPARE(settingsOpened, QStringList{"ai"});
        QCOMPARE(receivedOfType(standIn, "kt.open", "secondary").size(), 0);
        QCOMPARE(receivedOfType(standIn, "kt.call", "secondary").size(), 0);
        const std::optional<QVariant> count = KTTestWebScript::run(pane->page, QStringLiteral("window.ktReceived.length"));
        QVERIFY(count);
        QCOMPARE(count->toInt(), 0);
        QVERIFY(pane->entry->reportedTitle != QStringLiteral("Elsewhere"));
    }
};

int main(int argc, char **argv)
{
    // Qt WebEngine needs shared OpenGL contexts, and the attribute has to be set before the
    // application object is made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Declared after the application, so it is destroyed first, while Qt is still running.
    tst_ServicePane test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_servicepane.moc"
