// Manifests, icons and the widget token's hosts, against the stand-in's widget hosts and token
// endpoint: what reaches which host (the widget host's own log), what a manifest does to an entry,
// which icons are kept, and the time limit of the stale refresh.
#include "KTCallbackScope.h"
#include "KTLogCapture.h"
#include "KTServiceCatalog.h"
#include "KTSettings.h"
#include "KTWidgetStandIn.h"
#include "KTWidgetTokenManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <limits>

using namespace KTWidgetStandIn;
using Entry = KTServiceCatalog::Entry;

namespace {
struct Done
{
    bool arrived = false;
    bool ok = false;
    QString error;
};

struct URLAnswer
{
    bool arrived = false;
    QUrl url;
    QByteArray name, value;
    QString error;
};

// The resident memory of this process, in bytes.
qint64 residentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// The CPU time this thread has used, in milliseconds. Work done without returning to the event
// loop is what keeps a window from answering; a loaded machine stretches it in wall time, not in
// CPU time.
qint64 threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

QString describe(const Entry &entry, const QString &field)
{
    if (field == "manifest_id")
        return entry->manifest_id;
    if (field == "supports")
        return QStringLiteral("standalone=%1 presents=%2").arg(int(entry->standalone)).arg(int(entry->presents));
    if (field == "opens")
        return entry->opens.join(',');
    if (field == "contexts") {
        QStringList out;
        for (const KTServiceContext &c : entry->contexts)
            out << c.id + ':' + c.path + (c.minWidth > 0 ? ':' + QString::number(c.minWidth) : QString());
        return out.join(',');
    }
    if (field == "texts")
        return QStringList{entry->name, entry->description, entry->iconSymbol, entry->iconFallback, entry->iconPath}.join('|');
    return {};
}
} // namespace

class tst_ServiceManifests : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTServiceCatalog *catalog = nullptr;

    Done refresh(const Entry &entry, bool force)
    {
        KTCallbackScope scope;
        Done done;
        catalog->refreshManifestForEntry(entry, force, this, scope([&done](bool ok, const QString &error) {
            done = Done{true, ok, error};
        }));
        if (done.arrived)
            qWarning("the completion ran inside the call");
        if (!QTest::qWaitFor([&] { return done.arrived; }, 30000))
            qWarning("no completion");
        return done;
    }

    URLAnswer urlFor(const Entry &entry)
    {
        KTCallbackScope scope;
        URLAnswer answer;
        catalog->urlForEntry(entry, std::nullopt, {}, this,
                             scope([&answer](const QUrl &url, const QByteArray &n, const QByteArray &v, const QString &e) {
                                 answer = URLAnswer{true, url, n, v, e};
                             }));
        if (!QTest::qWaitFor([&] { return answer.arrived; }, 30000))
            qWarning("no URL");
        return answer;
    }

    Entry entryOn(int port, bool secondary = false)
    {
        return catalog->addEntryWithURL(QStringLiteral("Widget %1").arg(port), siteAddress(standIn, port, secondary));
    }

    QString site(int port, bool secondary = false)
    {
        return secondary ? QStringLiteral("secondary:%1").arg(port) : QString::number(port);
    }

    bool serveManifest(int port, const QJsonObject &manifest, bool secondary = false)
    {
        return seedSite(standIn, site(port, secondary), "manifest", QJsonObject{{"json", manifest}});
    }

    void clearHostLog()
    {
        QJsonObject host = standIn.state()["widgethost"].toObject();
        host["log"] = QJsonArray{};
        QVERIFY(standIn.setState(QJsonObject{{"widgethost", host}}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(standIn.start(modules()), qPrintable(standIn.lastError()));
        QVERIFY(configure(standIn));
    }

    void init()
    {
        QVERIFY(resetForTest(standIn));
        catalog = new KTServiceCatalog(this);
    }
    void cleanup() { delete std::exchange(catalog, nullptr); }

    // Which requests carried "Authorization", by the host of the entry.
    void tokenOnlyForAllowedHosts_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<bool>("redirected"); // the manifest answers a 302 to the second origin
        QTest::addColumn<bool>("withToken");
        QTest::newRow("widget host") << kEmailPort << false << false << true;
        QTest::newRow("service host") << kCasesPort << false << false << true;
        QTest::newRow("a host not listed") << kEmailPort << true << false << false;
        QTest::newRow("302 to the second origin") << kMapsPort << false << true << true;
    }
    void tokenOnlyForAllowedHosts()
    {
        QFETCH(int, port);
        QFETCH(bool, secondary);
        QFETCH(bool, redirected);
        QFETCH(bool, withToken);
        const QJsonObject manifest{{"name", "Mail"}, {"icon", QJsonObject{{"url", "/api/widget/icon"}}}};
        QVERIFY(serveManifest(port, manifest, secondary));
        QVERIFY(serveManifest(port, manifest, true));
        QVERIFY(seedSite(standIn, site(port, secondary), "icon", QJsonObject{{"size", 300}}));
        if (redirected)
            QVERIFY(seedSite(standIn, site(port), "manifest",
                             QJsonObject{{"location", siteAddress(standIn, port, true) + "api/widget/manifest"}}));
        const Entry entry = entryOn(port, secondary);
        KTWidgetTokenManager::instance()->prefetchToken();
        QTRY_VERIFY_WITH_TIMEOUT(!KTWidgetTokenManager::instance()->cachedToken().isEmpty(), 15000);

        const Done done = refresh(entry, true);
        const QString token = KTWidgetTokenManager::instance()->cachedToken();
        QVERIFY(!token.isEmpty());
        const QJsonArray log = hostLog(standIn);
        if (redirected) {
            QCOMPARE(done.ok, false);
            QCOMPARE(done.error, QString("the service answered 302"));
            QCOMPARE(log.size(), 1); // the second origin heard nothing
            QCOMPARE(log[0]["role"].toString(), QString("primary"));
            QCOMPARE(log[0]["token"].toString(), token);
            QVERIFY(entry->name.isEmpty());
            return;
        }
        QVERIFY2(done.ok, qPrintable(done.error));
        QCOMPARE(entry->name, QString("Mail"));
        QCOMPARE(entry->iconData.size(), 300);
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0]["what"].toString(), QString("manifest"));
        QCOMPARE(log[1]["what"].toString(), QString("icon"));
        for (const QJsonValue &request : log) {
            QCOMPARE(request["role"].toString(), QString(secondary ? "secondary" : "primary"));
            QCOMPARE(request["authorization"].toBool(), withToken);
            QCOMPARE(request["token"].toString(), withToken ? token : QString());
        }

        // The pane's URL: with the header for a listed host, without it (and without an error) else.
        const URLAnswer answer = urlFor(entry);
        QCOMPARE(answer.error, QString());
        QCOMPARE(answer.url.host(), secondary ? standIn.secondaryHost() : standIn.primaryHost());
        QCOMPARE(answer.value, withToken ? "Bearer " + token.toUtf8() : QByteArray());
        QCOMPARE(answer.name, withToken ? QByteArray("Authorization") : QByteArray());
    }

    // A refusal from a listed host discards the token and the next refresh mints anew; one from
    // a host that never had the token discards nothing.
    void refusalsAndTheToken_data()
    {
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("discarded");
        QTest::newRow("401 from the widget host") << false << "the credential was refused" << true;
        QTest::newRow("401 from a host not listed") << true << "the service answered 401" << false;
    }
    void refusalsAndTheToken()
    {
        QFETCH(bool, secondary);
        QFETCH(QString, error);
        QFETCH(bool, discarded);
        const Entry entry = entryOn(kEmailPort, secondary);
        QVERIFY(seedSite(standIn, site(kEmailPort, secondary), "manifest", QJsonObject{{"status", 401}}));
        // A token to lose.
        KTWidgetTokenManager::instance()->prefetchToken();
        QTRY_VERIFY_WITH_TIMEOUT(!KTWidgetTokenManager::instance()->cachedToken().isEmpty(), 15000);
        const QString before = KTWidgetTokenManager::instance()->cachedToken();
        const int minted = int(mintedTokens(standIn).size());

        const Done done = refresh(entry, true);
        QVERIFY(!done.ok);
        QCOMPARE(done.error, error);
        QCOMPARE(KTWidgetTokenManager::instance()->cachedToken().isEmpty(), discarded);

        // The next refresh of a listed host's entry asks with a freshly minted token.
        QVERIFY(serveManifest(kAppointmentsPort, QJsonObject{{"name", "Appointments"}}));
        const Entry listed = entryOn(kAppointmentsPort);
        QVERIFY(refresh(listed, true).ok);
        const QStringList tokens = mintedTokens(standIn);
        QCOMPARE(int(tokens.size()), discarded ? minted + 1 : minted);
        const QJsonArray log = hostLog(standIn);
        QCOMPARE(log.last()["token"].toString(), discarded ? tokens.last() : before);
    }

    void freshness_data()
    {
        QTest::addColumn<int>("fetchedSecondsAgo"); // 0: never fetched
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("asked");
        QTest::newRow("never fetched") << 0 << false << true;
        QTest::newRow("299 s ago") << 299 << false << false;
        QTest::newRow("300 s ago") << 300 << false << true;
        QTest::newRow("in the future") << -600 << false << false;
        QTest::newRow("10 s ago, forced") << 10 << true << true;
    }
    void freshness()
    {
        QFETCH(int, fetchedSecondsAgo);
        QFETCH(bool, force);
        QFETCH(bool, asked);
        QVERIFY(serveManifest(kEmailPort, QJsonObject{{"name", "Mail"}}));
        const Entry entry = entryOn(kEmailPort);
        if (fetchedSecondsAgo != 0)
            entry->manifestFetchedAt = QDateTime::currentDateTimeUtc().addSecs(-fetchedSecondsAgo);
        const Done done = refresh(entry, force);
        QVERIFY(done.ok);
        QCOMPARE(hostRequests(standIn, "manifest", kEmailPort), asked ? 1 : 0);
        QCOMPARE(entry->name, asked ? QString("Mail") : QString());
    }

    // Two unforced refreshes while the first is on its way ask the service once.
    void overlappingRefreshesAskOnce()
    {
        QVERIFY(serveManifest(kEmailPort, QJsonObject{{"name", "Mail"}}));
        QVERIFY(standIn.setFault("primary", kEmailPort, "delay", 0, {}, 300));
        const Entry entry = entryOn(kEmailPort);
        int completions = 0;
        for (int i = 0; i < 3; ++i)
            catalog->refreshManifestForEntry(entry, false, this, [&completions](bool ok, const QString &) {
                completions += ok ? 1 : 0;
            });
        QTRY_COMPARE_WITH_TIMEOUT(completions, 3, 15000);
        QCOMPARE(hostRequests(standIn, "manifest", kEmailPort), 1);
        QCOMPARE(entry->name, QString("Mail"));
    }

    // What a manifest does to its entry; each row starts from an entry with earlier values.
    void manifestFields_data()
    {
        QTest::addColumn<QJsonObject>("manifest");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("id with a capital letter") << QJsonObject{{"id", "Notes"}} << "manifest_id" << "";
        QTest::newRow("id of 65 characters") << QJsonObject{{"id", QString(65, 'a')}} << "manifest_id" << "";
        QTest::newRow("id of 64 characters") << QJsonObject{{"id", QString(64, 'a')}} << "manifest_id" << QString(64, 'a');
        QTest::newRow("id notes-2_b") << QJsonObject{{"id", "notes-2_b"}} << "manifest_id" << "notes-2_b";
        QTest::newRow("id missing clears it") << QJsonObject{} << "manifest_id" << "";
        QTest::newRow("no supports") << QJsonObject{} << "supports" << "standalone=1 presents=0";
        QTest::newRow("presents 1") << QJsonObject{{"supports", QJsonObject{{"presents", 1}}}} << "supports"
                                    << "standalone=1 presents=1";
        QTest::newRow("presents yes") << QJsonObject{{"supports", QJsonObject{{"presents", "yes"}}}} << "supports"
                                      << "standalone=1 presents=0";
        QTest::newRow("standalone 0") << QJsonObject{{"supports", QJsonObject{{"standalone", 0}, {"presents", true}}}}
                                      << "supports" << "standalone=0 presents=1";
        QTest::newRow("standalone null") << QJsonObject{{"supports", QJsonObject{{"standalone", QJsonValue::Null}}}}
                                         << "supports" << "standalone=1 presents=0";
        QTest::newRow("opens") << QJsonObject{{"opens", QJsonArray{".PDF", "pdf", "docx", "tar.gz", "a_b", 7}}} << "opens"
                               << "pdf,docx";
        QTest::newRow("opens not a list") << QJsonObject{{"opens", "pdf"}} << "opens" << "";
        QTest::newRow("contexts")
            << QJsonObject{{"contexts", QJsonArray{QJsonObject{{"type", "Contact"}}, QJsonObject{{"path", "/x"}}, "call",
                                                   QJsonObject{{"type", "call"}, {"path", "c"}, {"min_width", 300},
                                                               {"icon", QJsonObject{{"symbol", "phone"}}}}}}}
            << "contexts" << "contact:/,call:c:300";
        QTest::newRow("contexts missing clears them") << QJsonObject{} << "contexts" << "";
        QTest::newRow("texts keep earlier values when empty")
            << QJsonObject{{"name", "  "}, {"description", 5}, {"icon", QJsonObject{{"fallback", ""}}}} << "texts"
            << "Old name|Old description||O|/api/widget/icon";
        QTest::newRow("texts replaced, trimmed")
            << QJsonObject{{"name", " New "}, {"description", "Desc"},
                           {"icon", QJsonObject{{"symbol", "nosuch"}, {"fallback", "N"}, {"url", "/i.svg"}}}}
            << "texts" << "New|Desc|nosuch|N|/i.svg";
    }
    void manifestFields()
    {
        QFETCH(QJsonObject, manifest);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QVERIFY(serveManifest(kEmailPort, manifest));
        const Entry entry = entryOn(kEmailPort);
        entry->name = "Old name";
        entry->description = "Old description";
        entry->iconSymbol = "old.symbol";
        entry->iconFallback = "O";
        entry->manifest_id = "old-id";
        entry->standalone = false;
        entry->presents = true;
        entry->opens = {"txt"};
        entry->contexts = {*KTServiceContext::fromManifestHint(QVariantMap{{"type", "old"}})};
        const QString label = entry->label;
        const Done done = refresh(entry, true);
        QVERIFY2(done.ok, qPrintable(done.error));
        QCOMPARE(describe(entry, field), expected);
        QCOMPARE(entry->label, label);
        // Stored with the batch of answers it came in, with the time of the fetch.
        const auto stored = [] { return KTSettings::listValue("KTExternalServices").last().toMap(); };
        QTRY_VERIFY_WITH_TIMEOUT(
            QDateTime::fromString(stored().value("manifestFetchedAt").toString(), Qt::ISODateWithMs).isValid(), 15000);
        QCOMPARE(stored().value("id").toString(), entry->id);
    }

    // Answers that are no manifest leave the entry as it was.
    void unusableAnswers_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("404") << QJsonObject{{"status", 404}} << "no app information there" << "(status 404)";
        QTest::newRow("200, empty body") << QJsonObject{{"status", 200}, {"body", ""}} << "the service answered 200"
                                         << "(status 200)";
        QTest::newRow("200, an array") << QJsonObject{{"body", "[1]"}} << "the answer was not app information" << "";
        QTest::newRow("500") << QJsonObject{{"status", 500}, {"body", "x"}} << "the service answered 500" << "(status 500)";
    }
    void unusableAnswers()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, error);
        QFETCH(QString, logLine);
        QVERIFY(seedSite(standIn, site(kEmailPort), "manifest", answer));
        const Entry entry = entryOn(kEmailPort);
        entry->name = "Kept";
        KTLogCapture log;
        const Done done = refresh(entry, true);
        QVERIFY(!done.ok);
        QCOMPARE(done.error, error);
        QCOMPARE(entry->name, QString("Kept"));
        QVERIFY(!entry->manifestFetchedAt.isValid());
        if (!logLine.isEmpty())
            QVERIFY(log.contains("[KTServiceCatalog] manifest for '" + entry->label + "' unavailable " + logLine));
    }

    void iconSizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("taken");
        QTest::newRow("65536 bytes") << 65536 << true;
        QTest::newRow("65537 bytes") << 65537 << false;
    }
    void iconSizes()
    {
        QFETCH(int, size);
        QFETCH(bool, taken);
        QVERIFY(serveManifest(kEmailPort, QJsonObject{{"name", "Mail"}}));
        QVERIFY(seedSite(standIn, site(kEmailPort), "icon", QJsonObject{{"size", size}}));
        const Entry entry = entryOn(kEmailPort);
        QVERIFY(refresh(entry, true).ok);
        QCOMPARE(entry->iconData.size(), taken ? size : 0);
        QFile cache(KTServiceCatalog::iconCachePath(entry->id));
        if (!taken) {
            catalog->saveEntries(); // whatever waits for its batch is written now
            QVERIFY(!cache.exists());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(cache.exists() && cache.size() == size, 15000);
        QVERIFY(cache.open(QIODevice::ReadOnly));
        QCOMPARE(cache.readAll(), entry->iconData);

        // The same icon again saves nothing.
        QSignalSpy changes(catalog, &KTServiceCatalog::didChange);
        bool arrived = false, changed = true;
        catalog->fetchIconIfNeededForEntry(entry, {}, {}, true, [&](bool c) {
            arrived = true;
            changed = c;
        });
        QVERIFY(!arrived);
        QTRY_VERIFY_WITH_TIMEOUT(arrived, 15000);
        QVERIFY(!changed);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(hostRequests(standIn, "icon", kEmailPort), 2);

        // A stale manifest that names the same icon keeps it, and the icon is not asked again.
        entry->manifestFetchedAt = QDateTime::currentDateTimeUtc().addSecs(-400);
        QVERIFY(refresh(entry, false).ok);
        QCOMPARE(hostRequests(standIn, "manifest", kEmailPort), 2);
        QCOMPARE(hostRequests(standIn, "icon", kEmailPort), 2);
        QCOMPARE(entry->iconData.size(), size);

        // A manifest whose icon moves forgets the old one and asks the new path.
        QVERIFY(serveManifest(kEmailPort, QJsonObject{{"name", "Mail"}, {"icon", QJsonObject{{"url", "/alt-icon.svg"}}}}));
        entry->manifestFetchedAt = QDateTime();
        QVERIFY(refresh(entry, false).ok);
        QVERIFY(entry->iconData.isEmpty()); // the new path has no icon here
        QCOMPARE(hostLog(standIn).last()["path"].toString(), QString("/alt-icon.svg"));
    }

    // A host that sends without end is cut off while its answer arrives: the manifest (far below
    // the icon's limit) and the icon alike. Memory stays flat and the refresh ends.
    void endlessAnswersAreCut_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("limit"); // bytes the host may send before it is cut off, with buffers
        QTest::newRow("manifest") << "manifest" << "the app information is too large" << qint64(8 << 20);
        QTest::newRow("icon") << "icon" << "" << qint64(8 << 20);
    }
    void endlessAnswersAreCut()
    {
        QFETCH(QString, what);
        QFETCH(QString, error);
        QFETCH(qint64, limit);
        const QJsonObject endless{{"body", what == "manifest" ? "{\"name\": \"Endless\"" : "<svg"}, {"endless", true}};
        if (what == "manifest") {
            QVERIFY(seedSite(standIn, site(kEmailPort), "manifest", endless));
        } else {
            QVERIFY(serveManifest(kEmailPort, QJsonObject{{"name", "Mail"}}));
            QVERIFY(seedSite(standIn, site(kEmailPort), "icon", endless));
        }
        const Entry entry = entryOn(kEmailPort);
        const qint64 before = residentBytes();
        KTLogCapture log;
        Done done;
        catalog->refreshManifestForEntry(entry, true, this, [&done](bool ok, const QString &e) { done = Done{true, ok, e}; });
        // Without a cap this never ends: stop waiting once memory has plainly grown.
        QVERIFY(QTest::qWaitFor([&] { return done.arrived || residentBytes() - before > (512 << 20); }, 30000));
        QVERIFY2(done.arrived, "the refresh did not end");
        QVERIFY(residentBytes() - before < (64 << 20));
        QCOMPARE(done.ok, what == "icon");
        QCOMPARE(done.error, error);
        QVERIFY(entry->iconData.isEmpty());
        if (what == "manifest")
            QVERIFY(log.contains("[KTServiceCatalog] manifest for '" + entry->label + "' refused: larger than 256 KiB"));
        const qint64 sent = standIn.state()["widgethost"].toObject()["sent"].toObject()[QString("%1:%2").arg(kEmailPort).arg(what)]
                                .toVariant()
                                .toLongLong();
        QVERIFY2(sent < limit, qPrintable(QString::number(sent)));
    }

    // A gateway of thousands of widgets: every manifest and icon arrives at start, and the window
    // keeps answering (between two heartbeats this thread never works a second) while they are
    // saved in batches.
    void thousandsOfWidgetsKeepTheWindowAnswering()
    {
        constexpr int kWidgets = 3000;
        const QString host = siteAddress(standIn, kEmailPort);
        QJsonArray widgets;
        for (int i = 0; i < kWidgets; ++i)
            widgets << QJsonObject{{"id", QString("w%1").arg(i)}, {"url", host + QString("w%1").arg(i)},
                                   {"label", QString("Widget %1").arg(i)}, {"menu", i < 5}};
        QVERIFY(seedGateway(standIn, {{"resolved", QJsonObject{{"widgets", widgets}}}}));
        QVERIFY(serveManifest(kEmailPort, QJsonObject{{"name", "Mail"}, {"description", "Mail and more"}}));
        QVERIFY(seedSite(standIn, site(kEmailPort), "icon", QJsonObject{{"size", 2000}}));
        KTWidgetTokenManager::instance()->prefetchToken();
        QTRY_VERIFY_WITH_TIMEOUT(!KTWidgetTokenManager::instance()->cachedToken().isEmpty(), 15000);

        qint64 last = threadCpuMs(), longest = 0;
#ifdef __SANITIZE_ADDRESS__
        // The sanitizer build: its allocator, which fills and poisons every block, makes this
        // test's slices of thousands of small allocations several times longer (well over a
        // second of this thread's time); what is measured there is the sanitizer, so the bound
        // is not held.
        const qint64 bound = std::numeric_limits<qint64>::max();
#else
        const qint64 bound = 1000;
#endif
        QTimer heartbeat;
        heartbeat.setInterval(50);
        connect(&heartbeat, &QTimer::timeout, this, [&] {
            const qint64 now = threadCpuMs();
            longest = qMax(longest, now - last);
            last = now;
        });
        heartbeat.start();
        QSignalSpy changes(catalog, &KTServiceCatalog::didChange);
        bool listed = false;
        catalog->refreshFromGateway(this, [&listed](bool, const QString &) { listed = true; });
        QVERIFY(QTest::qWaitFor([&] { return listed || longest > bound; }, 60000));
        QVERIFY2(longest <= bound, qPrintable(QString("worked %1 ms without answering, applying the list").arg(longest)));
        QCOMPARE(int(catalog->entries().size()), kWidgets);
        bool refreshed = false;
        catalog->refreshStaleManifestsWithTimeout(300000, this, [&refreshed] { refreshed = true; });
        QVERIFY(QTest::qWaitFor([&] { return refreshed || longest > bound; }, 300000));
        QVERIFY2(longest <= bound, qPrintable(QString("worked %1 ms without answering").arg(longest)));
        QVERIFY(refreshed);
        QCOMPARE(hostRequests(standIn, "manifest", kEmailPort), kWidgets);
        QCOMPARE(hostRequests(standIn, "icon", kEmailPort), kWidgets);

        // Everything is stored: the list with every manifest's time, and every icon's file.
        const auto storedFetched = [] {
            int n = 0;
            for (const QVariant &v : KTSettings::listValue("KTExternalServices"))
                n += v.toMap().contains("manifestFetchedAt") ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(storedFetched(), kWidgets, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(int(QDir(QDir(KTPaths::cacheDirectory()).filePath("WidgetIcons")).entryList(QDir::Files).size()),
                                  kWidgets, 10000);
        QVERIFY(longest <= bound);
        // Saved and told in batches, not once per answer.
        QVERIFY2(changes.size() * 20 < 2 * kWidgets, qPrintable(QString::number(changes.size())));
    }

    // The stale refresh ends once, at its limit at the latest; answers that come later still count.
    void staleRefreshTimeLimit()
    {
        // No enabled entry: the completion comes at once (long before the limit), once.
        for (const Entry &entry : catalog->entries())
            entry->enabled = false;
        int calls = 0;
        catalog->refreshStaleManifestsWithTimeout(60000, this, [&calls] { ++calls; });
        QCOMPARE(calls, 0);
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);
        QTest::qWait(200);
        QCOMPARE(calls, 1);

        // One host never answers, one answers late: its answer waits at a gate until the limit
        // has passed.
        QVERIFY(serveManifest(kMapsPort, QJsonObject{{"name", "Late"}}));
        QVERIFY(standIn.setFault("primary", kAppointmentsPort, "blackhole"));
        QVERIFY(standIn.holdAt("primary", kMapsPort, "late"));
        const Entry silent = entryOn(kAppointmentsPort);
        const Entry late = entryOn(kMapsPort);
        calls = 0;
        QElapsedTimer clock;
        clock.start();
        catalog->refreshStaleManifestsWithTimeout(1000, this, [&calls] { ++calls; });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 15000);
        QVERIFY(clock.elapsed() >= 950);
        QVERIFY(late->name.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late"), 1, 10000);
        QVERIFY(standIn.release("late"));
        QTRY_COMPARE_WITH_TIMEOUT(late->name, QString("Late"), 10000);
        QCOMPARE(calls, 1);
        QVERIFY(silent->name.isEmpty());
    }
};

QTEST_MAIN(tst_ServiceManifests)
#include "tst_servicemanifests.moc"
