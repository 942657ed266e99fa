#include "KTCallbackScope.h"
#include "KTHttp.h"
#include "KTTestStandIn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>

#include <cstdio>

namespace {
// Primary and secondary share this port and differ by host alone. The "https to http" row writes
// 8443 out in its address, so it has to change together with this constant.
constexpr int kPort = 8443;

// Takes one answer and lives on the stack of a test. A QTRY macro that times out returns from the
// test at once, so the answer may still be on its way when this object goes. As the last member,
// the scope is destroyed first, before the response that the completion writes to.
struct Result
{
    bool done = false;
    KTHttpResponse response;
    // An answer that comes after this result is gone reaches nobody.
    KTCallbackScope scope;
};

// The completion keeps a reference to r, so r has to stay where it is until the answer is in. Use
// a fresh Result for each request: done is never lowered again, and a wait on a used one would end
// at once.
KTHttpCompletion collect(Result &r)
{
    return r.scope([&r](const KTHttpResponse &resp) {
        r.response = resp;
        r.done = true;
    });
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data feeds
// rows to the slot of the same name without it. The order matters around the blackhole cases,
// because a connection left by one is still there for the next.
class tst_HttpFailover : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Base addresses, set in initTestCase. Cases either put a path straight behind them or hand
    // them to sendWithFailover, which joins them with a relative address.
    QString primary, secondary;

private Q_SLOTS:
    void initTestCase()
    {
        // This version comes back in the User-Agent that requestAsServerSawIt expects, so the two
        // change together.
        QCoreApplication::setApplicationVersion("5.1.7");
        // A failure here ends initTestCase, and Qt Test then runs none of the cases.
        QVERIFY2(standIn.start({"echo"}, {"--with-echo", "--echo-port", QString::number(kPort)}),
                 qPrintable(standIn.lastError()));
        primary = standIn.baseUrl(false, kPort);
        secondary = standIn.baseUrl(true, kPort);
    }
    // Qt Test calls this before each data row too, not just once per slot, so the request counts
    // below start from zero for every row.
    void init() { QVERIFY(standIn.reset()); }

    void requestAsServerSawIt_data()
    {
        // The first two columns are what the caller sets, the last two what the server must
        // report: "post" has to arrive as "POST".
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("sentMethod");
        QTest::addColumn<QString>("sentBody");
        QTest::newRow("lower-case post") << QByteArray("post") << QByteArray("a=1") << "POST" << "a=1";
        QTest::newRow("patch is custom with body") << QByteArray("patch") << QByteArray("{}") << "PATCH" << "{}";
        QTest::newRow("delete with body") << QByteArray("DELETE") << QByteArray("x") << "DELETE" << "x";
        QTest::newRow("delete without body") << QByteArray("delete") << QByteArray() << "DELETE" << "";
        QTest::newRow("get") << QByteArray("GET") << QByteArray() << "GET" << "";
    }
    void requestAsServerSawIt()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(QString, sentMethod);
        QFETCH(QString, sentBody);
        KTHttpRequest req;
        req.method = method;
        req.url = QUrl(primary + "/echo/path?q=1");
        req.body = body;
        req.contentType = "text/plain";
        // The two headers are treated differently: the caller's User-Agent gives way to the
        // client's own, while X-Extra goes through as given.
        req.headers = {{"User-Agent", "Spoofed/1.0"}, {"X-Extra", "yes"}};
        Result r;
        KTHttp::send(req, nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
        QCOMPARE(r.response.statusCode, 200);
        const QVariantMap echoed = r.response.jsonObject();
        QCOMPARE(echoed.value("method").toString(), sentMethod);
        QCOMPARE(echoed.value("body").toString(), sentBody);
        // The echo lists header names in lower case, so X-Extra is looked up as "x-extra".
        const QVariantMap headers = echoed.value("headers").toMap();
        QCOMPARE(headers.value("user-agent").toString(), QString("KeltranoVoice/5.1.7 (Linux)"));
        QCOMPARE(headers.value("x-extra").toString(), QString("yes"));
        QCOMPARE(r.response.header("x-standin-role"), QByteArray("primary"));
        QVERIFY(r.response.errorMessage().isEmpty());
    }

    void redirectNotFollowedWhenAsked()
    {
        KTHttpRequest req;
        req.url = QUrl(primary + "/redirect");
        req.followRedirects = false;
        Result r;
        KTHttp::send(req, nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
        QCOMPARE(r.response.statusCode, 302);
        // Just the end is compared, which holds whether the address in the header is relative or
        // absolute.
        QVERIFY(r.response.header("location").endsWith("/echo/redirected"));
        // An unfollowed redirect reads as an error here, although the server answered and the
        // caller asked for it.
        QCOMPARE(r.response.errorMessage(), QString("HTTP 302"));

        // A second Result is needed, since done is already true in the first.
        Result followed;
        req.followRedirects = true;
        KTHttp::send(req, nullptr, collect(followed));
        QTRY_VERIFY_WITH_TIMEOUT(followed.done, 10000);
        QCOMPARE(followed.response.statusCode, 200);
        // The echoed address proves that the final page was fetched, which the status 200 alone
        // would not.
        QCOMPARE(followed.response.jsonObject().value("url").toString(), QString("/echo/redirected"));
    }

    // Redirects are followed hop by hop: a request with "Authorization" stays within its origin
    // (else the caller gets the 3xx), other credential headers never reach another origin, and
    // nothing goes from https to http. The secondary host is another origin on the same port.
    void redirectsAndCredentials_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<KTHttpHeaders>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("to");           // {primary}, {secondary} replaced
        QTest::addColumn<int>("expectedStatus");   // what the caller gets
        QTest::addColumn<QString>("arrivedAt");    // role that served the last hop; empty: none
        QTest::addColumn<QString>("arrivedMethod");
        QTest::addColumn<QStringList>("arrived");  // header names the target saw
        QTest::addColumn<QStringList>("absent");   // header names the target must not see
        // The two sets separate the rules. bearer has an Authorization header, so a redirect to
        // another origin stops; keyed has none, so the redirect is followed but its credential
        // headers are left behind.
        const KTHttpHeaders bearer{{"Authorization", "Bearer SECRET"}, {"X-API-Key", "K1"}};
        const KTHttpHeaders keyed{{"X-API-Key", "K1"}, {"Cookie", "c=1"}, {"X-Auth-Token", "T"}, {"X-Extra", "yes"}};
        QTest::newRow("same origin keeps every header")
            << QByteArray("GET") << bearer << 302 << "/echo/same" << 200 << "primary" << "GET"
            << QStringList{"authorization", "x-api-key"} << QStringList{};
        // Written in full, the address still has the same scheme, host and port, so it counts as
        // the same origin and the header stays.
        QTest::newRow("same origin by full address")
            << QByteArray("GET") << bearer << 301 << "{primary}/echo/same" << 200 << "primary" << "GET"
            << QStringList{"authorization"} << QStringList{};
        QTest::newRow("bearer to another origin is not followed")
            << QByteArray("GET") << bearer << 302 << "{secondary}/echo/other" << 302 << "" << "" << QStringList{}
            << QStringList{};
        QTest::newRow("lower-case authorization to another origin is not followed")
            << QByteArray("GET") << KTHttpHeaders{{"authorization", "Bearer S"}} << 307 << "{secondary}/echo/other"
            << 307 << "" << "" << QStringList{} << QStringList{};
        QTest::newRow("credential headers dropped on another origin")
            << QByteArray("GET") << keyed << 302 << "{secondary}/echo/other" << 200 << "secondary" << "GET"
            << QStringList{"x-extra"} << QStringList{"x-api-key", "cookie", "x-auth-token"};
        QTest::newRow("307 repeats a POST with its body")
            << QByteArray("POST") << bearer << 307 << "/echo/again" << 200 << "primary" << "POST"
            << QStringList{"authorization"} << QStringList{};
        // A 303 turns the POST into a GET without a body, which is why content-type must be gone
        // along with the key. The 307 row above keeps both method and body.
        QTest::newRow("303 to another origin fetches without the key")
            << QByteArray("POST") << keyed << 303 << "{secondary}/echo/result" << 200 << "secondary" << "GET"
            << QStringList{"x-extra"} << QStringList{"x-api-key", "content-type"};
        // keyed has no Authorization header, so it is the step down from https that stops this
        // redirect, not the rule for bearer requests.
        QTest::newRow("https to http is not followed")
            << QByteArray("GET") << keyed << 302 << "http://{host}:8443/echo/plain" << 302 << "" << ""
            << QStringList{} << QStringList{};
    }
    void redirectsAndCredentials()
    {
        QFETCH(QByteArray, method);
        QFETCH(KTHttpHeaders, headers);
        QFETCH(int, status);
        QFETCH(QString, to);
        QFETCH(int, expectedStatus);
        QFETCH(QString, arrivedAt);
        QFETCH(QString, arrivedMethod);
        QFETCH(QStringList, arrived);
        QFETCH(QStringList, absent);
        to.replace("{primary}", primary).replace("{secondary}", secondary).replace("{host}", standIn.primaryHost());
        KTHttpRequest req;
        req.method = method;
        // The target is itself an address inside a query, so it is percent-encoded to keep its own
        // reserved characters from being read as part of the outer one.
        req.url = QUrl(primary + "/redirect-to?status=" + QString::number(status) + "&to=" + KTHttp::percentEncode(to));
        req.headers = headers;
        if (method == "POST") {
            req.body = "payload";
            req.contentType = "text/plain";
        }
        Result r;
        KTHttp::send(req, nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
        QCOMPARE(r.response.statusCode, expectedStatus);
        QTest::qWait(100);
        if (arrivedAt.isEmpty()) {
            // Only the first hop reached any server.
            QCOMPARE(standIn.requests().size(), 1);
            QCOMPARE(r.response.header("location"), to.toUtf8());
            return;
        }
        const QVariantMap echoed = r.response.jsonObject();
        QCOMPARE(echoed.value("role").toString(), arrivedAt);
        QCOMPARE(echoed.value("method").toString(), arrivedMethod);
        // The 303 row sends "payload" but arrives as a GET, so an empty body is expected there.
        QCOMPARE(echoed.value("body").toString(), QString(arrivedMethod == "POST" ? "payload" : ""));
        const QVariantMap seen = echoed.value("headers").toMap();
        for (const QString &name : arrived)
            QVERIFY2(seen.contains(name), qPrintable(name));
        for (const QString &name : absent)
            QVERIFY2(!seen.contains(name), qPrintable(name));
        // One request for the redirect itself and one for its target.
        QCOMPARE(standIn.requests().size(), 2);
    }

    void refusedPrimaryRetriesOnceOnSecondary()
    {
        QVERIFY(standIn.setFault("primary", kPort, "down"));
        KTHttpRequest req;
        req.method = "POST";
        // The address has no host, as sendWithFailover puts the base in front. The long last
        // segment is there for the log check below.
        req.url = QUrl("/apps.php/voice/hints/0123456789abcdef0123456789abcdef0123?x=1");
        req.body = "payload";
        // Qt Test fails the case if an announced message never comes, so this also checks the log
        // line: the long segment is cut to six characters and the query "?x=1" is left out.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(
            "^\\[KTHttp\\] Primary failed \\(.+\\) for /apps\\.php/voice/hints/012345\u2026 \u2014 trying secondary$"));
        Result r;
        KTHttp::sendWithFailover(req, primary, secondary, nullptr, collect(r), 5000, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 15000);
        QCOMPARE(r.response.statusCode, 200);
        QVERIFY(!r.response.fromPrimary);
        QCOMPARE(r.response.jsonObject().value("role").toString(), QString("secondary"));
        QCOMPARE(r.response.jsonObject().value("body").toString(), QString("payload"));
        // A second retry would arrive after the first answer, so the count is taken a little
        // later.
        QTest::qWait(300);
        QCOMPARE(standIn.requests("secondary").size(), 1);
        // The refused connection never became a request, so the primary has nothing in its log.
        QCOMPARE(standIn.requests("primary").size(), 0);
    }

    void blackholedPrimaryTimesOutThenSecondary()
    {
        QVERIFY(standIn.setFault("primary", kPort, "blackhole"));
        KTHttpRequest req;
        req.url = QUrl("/status");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^\\[KTHttp\\] Primary failed .* trying secondary$"));
        Result r;
        QElapsedTimer t;
        t.start();
        // The primary gets 700 ms before the secondary is tried.
        KTHttp::sendWithFailover(req, primary, secondary, nullptr, collect(r), 700, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 15000);
        // Shows that the primary was waited for and not skipped. The 50 ms below the limit allow
        // for a timer that fires early, as Qt's coarse timers may by 5 percent, here 35 ms.
        QVERIFY(t.elapsed() >= 650);
        QCOMPARE(r.response.statusCode, 200);
        QVERIFY(!r.response.fromPrimary);
    }

    // On the secondary: the case before leaves Qt's connection to the primary still in its TLS
    // handshake with the blackholed listener (an aborted request's connection is not closed), and
    // when the reset closes that listener's sockets the handshake's failure fails whatever request
    // is queued for that host by then.
    void blackholedHostAloneReportsTimeout()
    {
        QVERIFY(standIn.setFault("secondary", kPort, "blackhole"));
        KTHttpRequest req;
        req.url = QUrl(secondary + "/slow");
        // The default of 30000 ms would outlast the 10000 ms wait below.
        req.timeoutMs = 500;
        Result r;
        KTHttp::send(req, nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
        // Status 0 means that no answer came; timedOut and errorString tell why.
        QCOMPARE(r.response.statusCode, 0);
        QVERIFY(r.response.timedOut);
        QVERIFY(!r.response.errorString.isEmpty());
        QCOMPARE(r.response.errorMessage(), r.response.errorString);
    }

    // A body that breaks off after the status (the connection closed, or silent past the time-out)
    // is a failure, never a complete answer made of what came; as the server answered, the request
    // is not sent again to the secondary.
    void bodyCutShortIsAFailure_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("timedOut");
        // Both rows break off after the status. Only the silent one runs into the 1000 ms limit,
        // so only there is timedOut true.
        QTest::newRow("closed") << "/cut-short" << false;
        QTest::newRow("stalled") << "/cut-short?stall=1" << true;
    }
    void bodyCutShortIsAFailure()
    {
        QFETCH(QString, path);
        QFETCH(bool, timedOut);
        KTHttpRequest req;
        req.url = QUrl(path);
        Result r;
        KTHttp::sendWithFailover(req, primary, secondary, nullptr, collect(r), 1000, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
        // The status stays 200 even though the answer failed, so a caller has to look at
        // errorString or errorMessage() and not at the status alone.
        QCOMPARE(r.response.statusCode, 200);
        QVERIFY(r.response.fromPrimary);
        QVERIFY(!r.response.errorString.isEmpty());
        QCOMPARE(r.response.errorMessage(), r.response.errorString);
        QCOMPARE(r.response.timedOut, timedOut);
        // The part that did arrive is withheld; on failure it is printed as the message.
        QVERIFY2(r.response.body.isEmpty(), r.response.body.constData());
        QCOMPARE(standIn.requests("primary").size(), 1);
        QCOMPARE(standIn.requests("secondary").size(), 0);
    }

    // Failover depends on whether the server answered, not on what it said: a 500 goes to the
    // caller with its body, and the secondary is left alone.
    void serverErrorIsNotRetried()
    {
        QVERIFY(standIn.setFault("primary", kPort, "respond", 500, "boom"));
        KTHttpRequest req;
        req.url = QUrl("/x");
        Result r;
        KTHttp::sendWithFailover(req, primary, secondary, nullptr, collect(r), 5000, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
        QCOMPARE(r.response.statusCode, 500);
        QCOMPARE(r.response.body, QByteArray("boom"));
        QVERIFY(r.response.fromPrimary);
        // errorString is for failures of the transfer. With it empty, errorMessage() falls back to
        // the status and gives "HTTP 500".
        QVERIFY(r.response.errorString.isEmpty());
        QCOMPARE(r.response.errorMessage(), QString("HTTP 500"));
        QTest::qWait(300);
        QCOMPARE(standIn.requests("secondary").size(), 0);
    }

    void noSecondaryOrSameSecondaryDeliversFailureOnce()
    {
        QVERIFY(standIn.setFault("primary", kPort, "down"));
        // An empty secondary and one equal to the primary both mean that there is nowhere else to
        // go.
        for (const QString &second : {QString(), primary}) {
            KTHttpRequest req;
            req.url = QUrl("/y");
            int calls = 0;
            KTHttpResponse last;
            KTHttp::sendWithFailover(req, primary, second, nullptr,
                                     [&](const KTHttpResponse &resp) { ++calls; last = resp; }, 5000, 5000);
            QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
            // The wait above ends at the first call, so a second one could only show up after it.
            QTest::qWait(200);
            QCOMPARE(calls, 1);
            QCOMPARE(last.statusCode, 0);
            QVERIFY(last.fromPrimary);
        }
    }

    void deadContextGetsNothingAndNoSecondary()
    {
        QVERIFY(standIn.setFault("primary", kPort, "blackhole"));
        auto *ctx = new QObject;
        bool called = false;
        KTHttpRequest req;
        req.url = QUrl("/z");
        KTHttp::sendWithFailover(req, primary, secondary, ctx, [&](const KTHttpResponse &) { called = true; }, 400,
                                 5000);
        // The context goes before the event loop has run again, so no completion can have come in
        // between.
        delete ctx;
        // Well past the primary's 400 ms limit, leaving time for a wrong second attempt to be
        // logged.
        QTest::qWait(1500);
        QVERIFY(!called);
        QCOMPARE(standIn.requests("secondary").size(), 0);

        // A plain request goes to the secondary: the primary's aborted handshake is still under way
        // in Qt's connection to it (see blackholedHostAloneReportsTimeout).
        bool plainCalled = false;
        auto *ctx2 = new QObject;
        // Clears the blackhole and the log, so the count below covers the plain request alone.
        QVERIFY(standIn.reset());
        KTHttp::get(QUrl(secondary + "/w"), ctx2, [&](const KTHttpResponse &) { plainCalled = true; }, 5000);
        delete ctx2;
        // The request itself still runs; its answer, once in, reaches nobody.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.requests("secondary").size(), 1, 10000);
        // The request has been logged by now; this leaves time for its answer to come back.
        QTest::qWait(500);
        QVERIFY(!plainCalled);
    }

    void urlJoiningAndEncoding()
    {
        // The base's trailing slashes shrink to a single one before the path, and the space in the
        // query becomes %20.
        QCOMPARE(KTHttp::urlWithBase("https://h:1///", QUrl("a/b?q=x y")).toString(QUrl::FullyEncoded),
                 QString("https://h:1/a/b?q=x%20y"));
        QCOMPARE(KTHttp::urlWithBase("https://h:1", QUrl("/a")).toString(), QString("https://h:1/a"));
        // Encoding works on UTF-8 bytes, so "ä" becomes %C3%A4. The slash is encoded as well,
        // while ~ . _ - stay.
        QCOMPARE(KTHttp::percentEncode("a b/ä~._-"), QString("a%20b%2F%C3%A4~._-"));
        KTHttpResponse r;
        // The steps build on one response: status 0 without a text reads "HTTP 0", 204 is no
        // error, 404 is one, and an errorString then wins over the status.
        QCOMPARE(r.errorMessage(), QString("HTTP 0"));
        r.statusCode = 204;
        QVERIFY(r.errorMessage().isEmpty());
        r.statusCode = 404;
        QCOMPARE(r.errorMessage(), QString("HTTP 404"));
        r.errorString = "Host not found";
        QCOMPARE(r.errorMessage(), QString("Host not found"));
        r.headers = {{"Content-Type", "application/json"}};
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        // Null rather than merely empty, so a missing header can be told from one without a value.
        QVERIFY(r.header("x-none").isNull());
        // Cases above that set no method, time-out or redirect rule run with these defaults.
        KTHttpRequest d;
        QCOMPARE(d.method, QByteArray("GET"));
        QCOMPARE(d.timeoutMs, 30000);
        QVERIFY(d.followRedirects);
    }
};

// As QTEST_GUILESS_MAIN, and then: the shared network manager, which the test's requests made, ends
// while the application object still exists, though nothing here releases it (its thread may still
// deliver events through it, which reached an application already gone).
int main(int argc, char *argv[])
{
    // Declared outside the inner block because the lambda writes to them while that block's
    // objects are being destroyed.
    bool managerEnded = false;
    bool applicationThere = false;
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        tst_HttpFailover tc;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&tc, argc, argv);
        QObject::connect(KTHttp::networkManager(), &QObject::destroyed, [&] {
            managerEnded = true;
            // instance() turns null in the course of the application's destructor, so it shows
            // which of the two went first.
            applicationThere = QCoreApplication::instance() != nullptr;
        });
    }
    if (!managerEnded || !applicationThere) {
        std::fprintf(stderr, "FAIL!  : the network manager %s\n",
                     managerEnded ? "ended after the application object" : "never ended");
        // A failed run keeps its own exit code: 3 stays 3, and only a 0 becomes 1.
        return result == 0 ? 1 : result;
    }
    return result;
}
#include "tst_httpfailover.moc"
