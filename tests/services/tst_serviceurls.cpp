#include "KTCallbackScope.h"
#include "KTLogCapture.h"
#include "KTLoginManager.h"
#include "KTServiceCatalog.h"
#include "KTSettings.h"
#include "KTTestStandIn.h"
#include "KTWidgetTokenManager.h"

#include <QPointer>
#include <QTest>
#include <QUrlQuery>

namespace {
// The port whose answers deadContextGetsNothing() slows down and then restores.
constexpr int kTokenPort = 3022;
const QByteArray kSigningKey = "00112233445566778899aabbccddeeff0123456789abcdef0123456789abcdef";
const QString kApiToken = QStringLiteral("api-token-catalog");

// What one callback delivered. The arrived flag is needed because empty fields are a valid answer:
// a refused entry has no address, and an address on another host has no header.
struct Answer
{
    bool arrived = false;
    QUrl url;
    QByteArray name, value;
    QString error;
    // An answer that comes after this result is gone reaches nobody.
    KTCallbackScope scope;
};

// Wraps the storing callback in the Answer's own scope, because it writes through a reference to a
// local variable of the test. A test that fails early destroys that local while a request may
// still be running.
KTServiceCatalog::URLCompletion recorder(Answer &answer)
{
    return answer.scope([&answer](const QUrl &url, const QByteArray &name, const QByteArray &value, const QString &error) {
        // All fields are replaced together, so a test that sees arrived set also sees the matching
        // values.
        answer = Answer{true, url, name, value, error};
    });
}

// The entry is built by hand and not added to the catalog, which shows that the catalog works from
// the entry it is passed.
KTServiceCatalog::Entry entryAt(const QString &url)
{
    auto entry = std::make_shared<KTServiceEntry>();
    entry->label = "Widget";
    entry->url = url;
    return entry;
}

// Returns names in query order and keeps duplicates. QUrl decodes letters that were
// percent-encoded without need, so %74oken is listed as token and cannot slip past the checks.
QStringList queryNames(const QUrl &url)
{
    QStringList names;
    for (const auto &item : QUrlQuery(url).queryItems())
        names << item.first;
    return names;
}
} // namespace

class tst_ServiceURLs : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Created in initTestCase() once the environment is ready; the test object is its parent and
    // deletes it.
    KTServiceCatalog *catalog = nullptr;

    QStringList mintedTokens()
    {
        QStringList out;
        const QJsonArray minted = standIn.state()["widgettoken"].toObject()["minted"].toArray();
        for (const QJsonValue &m : minted)
            out << m["token"].toString();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(standIn.start({"widgettoken"}), qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        qputenv("KT_WIDGET_SIGNING_KEY", kSigningKey);
        // The entries below live on the widget host, which may receive the token; pasted.example
        // stands for any other address a user may paste.
        qputenv("KT_WIDGET_HOST", "w.example");
        qputenv("KT_SERVICE_HOST", "service.example.test");
        QVERIFY(standIn.setState(QJsonObject{{"widgettoken", QJsonObject{{"key", QString::fromLatin1(kSigningKey)},
                                                                         {"apiKeys", QJsonArray{kApiToken}},
                                                                         {"lifetime", 7200}}}}));
        QVERIFY(KTLoginManager::instance()->writeTokenFile(kApiToken));
        // Made after the hosts, the key and the sign-in token are in place, so that nothing it
        // does can meet the defaults.
        catalog = new KTServiceCatalog(this);
    }

    // The pane's URL carries no credential: the token travels only in the header.
    void urlForEntryUsesTheHeader_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("context"); // empty: none
        QTest::addColumn<QString>("expected");
        // The stored query keeps its place, widget=1 is added after it, and the fragment stays at
        // the end.
        QTest::newRow("plain") << "https://w.example/app?lang=en#top" << "" << "https://w.example/app?lang=en&widget=1#top";
        QTest::newRow("stored token") << "https://w.example/?token=SECRET&lang=en" << ""
                                      << "https://w.example/?lang=en&widget=1";
        // The name is compared after decoding: %74 is the letter t, so this is a token parameter
        // too and is dropped.
        QTest::newRow("encoded stored token") << "https://w.example/?%74oken=SECRET" << "" << "https://w.example/?widget=1";
        // The context's path replaces /app/ as a whole, giving /contact. Then come the stored
        // lang, the context, the phone parameter and widget=1, while the stored api_key and the
        // token parameter passed in are both left out.
        QTest::newRow("in a context") << "https://w.example/app/?lang=en&api_key=K" << "contact"
                                      << "https://w.example/contact?lang=en&context=contact&phone=%2B1%20555&widget=1";
    }
    void urlForEntryUsesTheHeader()
    {
        QFETCH(QString, stored);
        QFETCH(QString, context);
        QFETCH(QString, expected);
        std::optional<KTServiceContext> serviceContext;
        if (!context.isEmpty())
            serviceContext = KTServiceContext::fromManifestHint(QVariantMap{{"type", context}, {"path", "contact"}});
        // The token given here is a trap: a caller's parameters must be filtered in the same way
        // as the stored query.
        const QMap<QString, QString> parameters =
            context.isEmpty() ? QMap<QString, QString>{} : QMap<QString, QString>{{"phone", "+1 555"}, {"token", "T"}};
        Answer answer;
        catalog->urlForEntry(entryAt(stored), serviceContext, parameters, this, recorder(answer));
        QVERIFY(!answer.arrived); // never inside the call
        QTRY_VERIFY_WITH_TIMEOUT(answer.arrived, 15000);
        QCOMPARE(answer.error, QString());
        // Compared in encoded form because the plus sign of "+1 555" must travel as %2B; a bare
        // plus is often read as a space.
        QCOMPARE(answer.url.toString(QUrl::FullyEncoded), expected);
        QCOMPARE(answer.name, QByteArray("Authorization"));
        const QStringList minted = mintedTokens();
        QVERIFY(!minted.isEmpty());
        // The last token is the right one whether this row caused a new mint or was served with
        // one from an earlier row.
        QCOMPARE(answer.value, "Bearer " + minted.last().toUtf8());
        // Searched in decoded form, so that percent-encoding could not hide a token in the
        // address.
        const QString decoded = answer.url.toString(QUrl::FullyDecoded);
        QVERIFY(!decoded.contains(minted.last()));
        QVERIFY(!queryNames(answer.url).contains("token", Qt::CaseInsensitive));
        QVERIFY(!queryNames(answer.url).contains("api_key", Qt::CaseInsensitive));
    }

    // An address on a host that may not have the widget token opens without it, and that is no
    // error.
    void otherHostsGetNoToken()
    {
        // One unrelated host, one that merely begins with the permitted name, and the permitted
        // host itself in capitals and with a port.
        for (const QString &stored : {QStringLiteral("https://pasted.example/app"),
                                      QStringLiteral("https://w.example.evil.test/"),
                                      QStringLiteral("https://W.EXAMPLE:8443/")}) {
            Answer answer;
            catalog->urlForEntry(entryAt(stored), std::nullopt, {}, this, recorder(answer));
            QTRY_VERIFY_WITH_TIMEOUT(answer.arrived, 15000);
            QCOMPARE(answer.error, QString());
            QVERIFY(!answer.url.isEmpty());
            // QUrl lowercases host names and keeps the port apart, so W.EXAMPLE:8443 yields
            // w.example and is expected to get the header; the other two are not.
            const bool listed = answer.url.host() == "w.example";
            QCOMPARE(answer.name, listed ? QByteArray("Authorization") : QByteArray());
            QCOMPARE(answer.value.startsWith("Bearer "), listed);

            // The audience address must follow the same host rule as the ordinary one.
            Answer audience;
            catalog->presentationURLForEntry(entryAt(stored), "mine", "a.pdf", 1, this, recorder(audience));
            QTRY_VERIFY_WITH_TIMEOUT(audience.arrived, 15000);
            QCOMPARE(audience.error, QString());
            QCOMPARE(audience.value.startsWith("Bearer "), listed);
        }
    }

    void refusedAddresses_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("http") << "http://w.example/"
                              << "[KTServiceCatalog] refusing a non-https widget address (http) — a bearer token is never "
                                 "sent in the clear";
        QTest::newRow("ftp") << "ftp://w.example/"
                             << "[KTServiceCatalog] refusing a non-https widget address (ftp) — a bearer token is never "
                                "sent in the clear";
        // An empty address is refused with the same error, but the row expects no particular log
        // line.
        QTest::newRow("empty") << "" << "";
    }
    void refusedAddresses()
    {
        QFETCH(QString, stored);
        QFETCH(QString, logLine);
        // Starts before the call, so that a line logged inside it is caught as well.
        KTLogCapture log;
        Answer answer;
        catalog->urlForEntry(entryAt(stored), std::nullopt, {}, this, recorder(answer));
        QTRY_VERIFY_WITH_TIMEOUT(answer.arrived, 15000);
        QCOMPARE(answer.error, QString("its address could not be read"));
        QVERIFY(answer.url.isEmpty() && answer.name.isEmpty() && answer.value.isEmpty());
        if (!logLine.isEmpty())
            QVERIFY(log.contains(logLine));

        // A missing entry has its own error text, and even this immediate failure is reported
        // after the call has returned. It works without a context object too.
        Answer none;
        catalog->urlForEntry(nullptr, std::nullopt, {}, nullptr, recorder(none));
        QVERIFY(!none.arrived);
        QTRY_VERIFY(none.arrived);
        QCOMPARE(none.error, QString("it is not configured"));
    }

    // A pane closed while the token is being minted hears nothing.
    void deadContextGetsNothing()
    {
        // Drops a token kept from earlier slots; otherwise no mint would be needed and the delay
        // below would have no effect.
        KTWidgetTokenManager::instance()->invalidateToken();
        QVERIFY(standIn.setFault("primary", kTokenPort, "delay", 0, {}, 300));
        Answer answer;
        auto *context = new QObject;
        catalog->urlForEntry(entryAt("https://w.example/"), std::nullopt, {}, context, recorder(answer));
        // Deleted before the event loop runs again, so the answer cannot have been delivered yet.
        delete context;
        // The second request starts later and meets the same delay. Once it has been answered, the
        // first has had its chance, and the short wait after it catches a straggler.
        Answer witness;
        catalog->urlForEntry(entryAt("https://w.example/"), std::nullopt, {}, this, recorder(witness));
        QTRY_VERIFY_WITH_TIMEOUT(witness.arrived, 15000);
        QTest::qWait(50);
        QVERIFY(!answer.arrived);
        QVERIFY(standIn.setFault("primary", kTokenPort, "none"));
    }

    void presentationURL_data()
    {
        QTest::addColumn<int>("slide");
        QTest::addColumn<QString>("loc");
        QTest::addColumn<QString>("expected");
        // Slide numbers are held between 0 and 9999, so -5 becomes 0 here and 12000 becomes 9999
        // in the next row. An empty loc is still sent, as "loc=".
        QTest::newRow("negative slide") << -5 << "mine" << "https://w.example/show?widget=1&audience=1&loc=mine&path=deck%2Fa.pdf&slide=0";
        QTest::newRow("huge slide, empty loc") << 12000 << ""
                                               << "https://w.example/show?widget=1&audience=1&loc=&path=deck%2Fa.pdf&slide=9999";
    }
    void presentationURL()
    {
        QFETCH(int, slide);
        QFETCH(QString, loc);
        QFETCH(QString, expected);
        Answer answer;
        // Only the host of the stored address survives: /app turns into /show, and lang, token and
        // the fragment are all gone from the expected result.
        catalog->presentationURLForEntry(entryAt("https://w.example/app?lang=en&token=X#f"), loc, "deck/a.pdf", slide, this,
                                         recorder(answer));
        QTRY_VERIFY_WITH_TIMEOUT(answer.arrived, 25000);
        QCOMPARE(answer.error, QString());
        QCOMPARE(answer.url.toString(QUrl::FullyEncoded), expected);
        QVERIFY(answer.value.startsWith("Bearer "));
    }

    // Last: a failed mint makes the token service wait before it tries again.
    void noTokenStillAnswers()
    {
        // Without this a token kept from an earlier slot would answer the request, and the failure
        // would not be seen.
        KTWidgetTokenManager::instance()->invalidateToken();
        QVERIFY(standIn.setState(QJsonObject{{"widgettoken", QJsonObject{{"unavailable", true}}}}));
        Answer answer;
        catalog->urlForEntry(entryAt("https://w.example/"), std::nullopt, {}, this, recorder(answer));
        QTRY_VERIFY_WITH_TIMEOUT(answer.arrived, 20000);
        QCOMPARE(answer.error, QString("an app token could not be obtained"));
        QVERIFY(answer.url.isEmpty());
        // Without a token, an entry that would not get one opens all the same.
        Answer other;
        catalog->urlForEntry(entryAt("https://pasted.example/"), std::nullopt, {}, this, recorder(other));
        QTRY_VERIFY_WITH_TIMEOUT(other.arrived, 20000);
        QCOMPARE(other.error, QString());
        QCOMPARE(other.url.toString(), QString("https://pasted.example/?widget=1"));
        QVERIFY(other.name.isEmpty() && other.value.isEmpty());
        QVERIFY(standIn.setState(QJsonObject{{"widgettoken", QJsonObject{{"unavailable", false}}}}));
        KTWidgetTokenManager::instance()->invalidateToken();
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included here.
QTEST_MAIN(tst_ServiceURLs)
#include "tst_serviceurls.moc"
