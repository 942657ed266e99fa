// The stand-in (node, express) answers a request it cannot serve as a production server does: its
// status and a short message, as JSON in the service's error shape or as a short page for a
// browser, never the server's stack trace or file paths. A booking link's days ahead outside what
// the program accepts is refused, and one that reached the store anyway still gives the page.
#include "KTTestStandIn.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

namespace {
// Sent as the X-Api-Key of each request and used as the profile's key in initTestCase; the two
// must be the same for a request to belong to the seeded account.
const QString kToken = QStringLiteral("e440000000000000000000000000000000000000000000000000000000000e44");

// Builds the appointments data for one resource. Its rid 1 recurs in the type's resource_ids, the
// key of the hours and the exception's resource_id, so a change to it must reach all four. The
// days ahead come as a raw JSON value and go in unchecked, which lets a test seed a number out of
// range or a text.
QJsonObject store(const QJsonValue &horizonDays)
{
    const QJsonObject link{{"code", "lee"}, {"url", "https://book.standin.test/book/lee"}, {"enabled", true},
                           {"has_windows", true}, {"horizon_days", horizonDays}};
    // Open every day from 8 to 6, nothing booked, the service's clock at the start of today: the
    // window's whole morning can be booked each day.
    QJsonArray hours;
    // One entry for each weekday, 0 to 6, so that no day in the page's range is without hours.
    for (int day = 0; day < 7; ++day)
        hours << QJsonObject{{"day_of_week", day}, {"start_time", "08:00"}, {"end_time", "18:00"}};
    // The page test counts one 09:00 to 12:00 window a day, today included. That is why the clock
    // stands at midnight: with a clock past the morning, a link of 1 day could list nothing.
    return QJsonObject{
        {"now", QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate) + QStringLiteral("T00:00:00Z")},
        {"auth", QJsonObject{{"user_rid", 1}, {"timezone", "UTC"}}},
        {"resources", QJsonArray{QJsonObject{{"rid", 1}, {"name", "Dr Lee"}, {"active", true}, {"timezone", "UTC"},
                                             {"booking_link", link}}}},
        {"appt_types", QJsonArray{QJsonObject{{"rid", 2}, {"name", "Visit"}, {"duration_minutes", 30},
                                              {"active", true}, {"resource_ids", QJsonArray{1}}}}},
        {"hours", QJsonObject{{"1", hours}}},
        {"exceptions", QJsonArray{QJsonObject{{"exception_rid", 5}, {"resource_id", 1}, {"kind", "BOOKING"},
                                              {"time_start", "09:00"}, {"time_end", "12:00"}}}},
    };
}

// The status stays 0 when no answer came in time, which matches no expected status, so a timeout
// fails the comparison in the calling test.
struct Answer
{
    int status = 0;
    QByteArray type;
    QByteArray body;
};
} // namespace

class tst_StandInErrors : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;

    // Replaces the account's store, so nothing of an earlier row remains. The account number 7 is
    // the one the profile in initTestCase carries. Any status but 200 counts as failure.
    bool seed(const QJsonValue &horizonDays)
    {
        int code = 0;
        const QJsonObject body{{"account", 7}, {"store", store(horizonDays)}, {"replace", true}};
        standIn.control("POST", "/appointments/seed", QJsonDocument(body).toJson(QJsonDocument::Compact), &code);
        return code == 200;
    }

    // Sends one request and waits for its answer while the event loop runs. An error status such
    // as 400 is a normal result here: the reply's error is not looked at, and its body is read as
    // for a 200.
    Answer request(const QByteArray &method, int port, const QString &path, const QByteArray &body,
                   const QByteArray &accept)
    {
        QNetworkAccessManager network;
        // The path as written: "%ff" stays the byte it encodes.
        QNetworkRequest request(QUrl::fromEncoded(standIn.baseUrl(false, port).toUtf8() + path.toUtf8()));
        request.setRawHeader("Accept", accept);
        request.setRawHeader("X-Api-Key", kToken.toUtf8());
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = network.sendCustomRequest(request, method, body);
        Answer answer;
        // After 20 seconds the reply is given up and the default Answer returned. The reply is
        // deleted on both ways out, before the local network manager it came from goes.
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 20000)) {
            reply->abort();
            delete reply;
            return answer;
        }
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        answer.body = reply->readAll();
        delete reply;
        return answer;
    }

    // What a production server never shows: stack lines ("    at decode_param (/…/layer.js:172:12)")
    // and the server's files.
    static QString leak(const QByteArray &body)
    {
        // Matches "at" only at the start of a line or after a <br>: "    at decode_param" is
        // found, "Meet at noon" is not.
        static const QRegularExpression stackLine(QStringLiteral("(^|\\n|<br>)\\s*at \\S"));
        // The word boundary keeps ".json" out: "lib/layer.js:172" gives "lib/layer.js", while
        // "data.json" gives no match.
        static const QRegularExpression sourceFile(QStringLiteral("[\\w/.-]+\\.js\\b"));
        const QString text = QString::fromUtf8(body);
        if (stackLine.match(text).hasMatch())
            return QStringLiteral("a stack line");
        if (text.contains(QLatin1String("node_modules")) || text.contains(KTTestStandIn::sourceDir()))
            return QStringLiteral("a path of the server");
        if (const QRegularExpressionMatch m = sourceFile.match(text); m.hasMatch())
            return QStringLiteral("a source file: ") + m.captured(0);
        // An empty string means that nothing was found; the callers test for that.
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(standIn.start({"account", "realtime", "appointments"}), qPrintable(standIn.lastError()));
        const QJsonObject profile{{"shape", "v2"}, {"version", 1},
                                  {"v2", QJsonObject{{"name", "Ann Example"}, {"account", QJsonObject{{"id", 7}}}}}};
        QVERIFY(standIn.setState(QJsonObject{{"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile}}}}}}));
    }

    // Qt Test runs this before every data row, so a row that saves other days ahead cannot affect
    // the next. The 7 is also what errorsWithoutTrace expects to read back after a refusal.
    void init() { QVERIFY(seed(7)); }

    void errorsWithoutTrace_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("port"); // 0: the control port
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("accept");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // the JSON answer's "error" (empty: a page)

        const QByteArray html = "text/html,application/xhtml+xml,*/*;q=0.8";
        QTest::newRow("booking page, undecodable address, browser")
            << QByteArray("GET") << 443 << "/book/%ff" << QByteArray() << html << 400 << QString();
        // The same address as the row above with another Accept header: that alone decides between
        // a page and JSON.
        QTest::newRow("booking page, undecodable address, program")
            << QByteArray("GET") << 443 << "/book/%ff" << QByteArray() << QByteArray("application/json") << 400
            << "Bad Request";
        QTest::newRow("service, undecodable address")
            << QByteArray("GET") << 4557 << "/api/resources/%ff/booking-link" << QByteArray()
            << QByteArray("application/json") << 400 << "Bad Request";
        const QString days = QStringLiteral("Days ahead must be a whole number from 1 to 31");
        // Each value is put into the body as it stands, so the quoted one arrives as a JSON string
        // and null as JSON null. 0 and 32 lie just outside the accepted 1 to 31.
        for (const char *value : {"1e9", "0", "32", "-3", "7.5", "\"14 days\"", "null"}) {
            QTest::addRow("days ahead %s", value)
                << QByteArray("PUT") << 4557 << "/api/resources/1/booking-link"
                << QByteArray("{\"horizon_days\":") + value + "}" << QByteArray("application/json") << 400 << days;
        }
        // The object breaks off after its colon, so it cannot be parsed. The Accept column is
        // unused for control rows.
        QTest::newRow("control, broken JSON")
            << QByteArray("POST") << 0 << "/state" << QByteArray("{\"account\":") << QByteArray() << 400
            << "Bad Request";
    }
    void errorsWithoutTrace()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, port);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, accept);
        QFETCH(int, status);
        QFETCH(QString, error);

        Answer answer;
        if (port == 0) {
            answer.body = standIn.control(method, path, body, &answer.status);
            // control() hands back a body and a status but no content type, so it is filled in
            // here; only the rows that expect a page check it.
            answer.type = "application/json";
        } else {
            answer = request(method, port, path, body, accept);
        }
        QCOMPARE(answer.status, status);
        // Checked for every row before the answer's shape, so a leak is reported as such and with
        // the whole body.
        QVERIFY2(leak(answer.body).isEmpty(), qPrintable(leak(answer.body) + QStringLiteral(" in:\n") + answer.body));
        if (error.isEmpty()) {
            QVERIFY2(answer.type.startsWith("text/html"), answer.type.constData());
            QVERIFY2(answer.body.size() < 200, answer.body.constData());
        } else {
            const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
            QCOMPARE(object.value("error").toString(), error);
            QVERIFY2(!object.value("code").toString().isEmpty(), answer.body.constData());
        }
        // A refused days ahead leaves the link as it was.
        if (path.endsWith(QLatin1String("booking-link")) && method == "PUT") {
            // Reads the link back from the address the PUT went to. A missing or non-numeric value
            // becomes 0 and fails against the seeded 7 as well.
            const Answer link = request("GET", 4557, path, {}, "application/json");
            QCOMPARE(QJsonDocument::fromJson(link.body).object().value("horizon_days").toInt(), 7);
        }
    }

    // Days ahead the program accepts are saved; a link whose days ahead reached the store out of
    // range still opens its page, over the seven days the program reads it as.
    void daysAheadAndThePage_data()
    {
        QTest::addColumn<QJsonValue>("seeded");
        QTest::addColumn<QByteArray>("put"); // empty: none
        // Compared only when something is put, so the 0 in the seeded rows has no effect.
        QTest::addColumn<int>("saved");
        QTest::addColumn<int>("days"); // the page's days (times listed: one a day)

        // The two saved rows use both ends of the accepted range and start from 7, so neither
        // passes if the PUT changes nothing.
        QTest::newRow("1 saved") << QJsonValue(7) << QByteArray("1") << 1 << 1;
        QTest::newRow("31 saved") << QJsonValue(7) << QByteArray("31") << 31 << 31;
        QTest::newRow("seeded 1e9") << QJsonValue(1e9) << QByteArray() << 0 << 7;
        QTest::newRow("seeded -1") << QJsonValue(-1) << QByteArray() << 0 << 7;
        QTest::newRow("seeded text") << QJsonValue("many") << QByteArray() << 0 << 7;
    }
    void daysAheadAndThePage()
    {
        QFETCH(QJsonValue, seeded);
        QFETCH(QByteArray, put);
        QFETCH(int, saved);
        QFETCH(int, days);
        // Replaces the store that init() has just seeded. Going through the control port, the
        // value does not pass the check that the booking-link PUT makes.
        QVERIFY(seed(seeded));
        if (!put.isEmpty()) {
            const Answer answer = request("PUT", 4557, "/api/resources/1/booking-link",
                                          "{\"horizon_days\":" + put + "}", "application/json");
            QCOMPARE(answer.status, 200);
            QCOMPARE(QJsonDocument::fromJson(answer.body).object().value("horizon_days").toInt(), saved);
        }
        const Answer page = request("GET", 443, "/book/lee", {}, "text/html");
        QCOMPARE(page.status, 200);
        QVERIFY2(page.body.contains("<title>Book with Dr Lee</title>"), page.body.constData());
        // The three escaped bytes are the UTF-8 en dash. The literal is split after them because a
        // hex escape takes in all hex digits that follow, and would swallow the 12.
        QCOMPARE(int(page.body.count("09:00\xe2\x80\x93" "12:00")), days);
    }
};

QTEST_GUILESS_MAIN(tst_StandInErrors)
#include "tst_standinerrors.moc"
