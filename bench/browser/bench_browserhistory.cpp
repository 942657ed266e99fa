// Ranking the browser history for typed text: a full store of 500 entries (the store's limit)
// with realistic addresses, titles, counts and ages, queried with the texts a user types one
// keystroke at a time ("g", "gi", "git", ... and a title word). Measures each query's wall time.
//
//   bench_browserhistory [--rounds N]
//
// Target: the median query within 2 ms (an eighth of a 60 Hz frame). Exit status 0 when met,
// 2 otherwise.

#include "BrowserHistoryManager.h"
#include "KTSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtInfoMsg && type != QtDebugMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

QVariantList fullStore()
{
    static const char *hosts[] = {"github.com", "www.google.com", "docs.example.org", "news.ycombinator.com",
                                  "www.wikipedia.org", "mail.example.com", "shop.example.net", "intranet.local.example"};
    static const char *words[] = {"Pull request", "Issue", "Search", "Article", "Inbox", "Order", "Report", "Wiki"};
    QVariantList list;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < BrowserHistoryManager::MaxEntries; ++i) {
        const QString host = QString::fromLatin1(hosts[i % 8]);
        const QString url = QStringLiteral("https://%1/section/%2/item-%3?ref=bench").arg(host).arg(i % 37).arg(i);
        list << QVariantMap{{"url", url},
                            {"title", QStringLiteral("%1 %2 - %3").arg(QString::fromLatin1(words[i % 8])).arg(i).arg(host)},
                            {"domain", host},
                            {"lastVisitedAt", double(now - qint64(i) * 3600 * 1000 * 7) / 1000.0},
                            {"visitCount", 1 + (i * 7) % 40}};
    }
    return list;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"rounds", "rounds of the typed texts", "N", "50"});
    parser.process(app);
    const int rounds = std::max(1, parser.value("rounds").toInt());

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qInstallMessageHandler(quiet);
    KTSettings::setValue("BrowserHistory", fullStore());
    BrowserHistoryManager store;

    const QStringList typed{"g", "gi", "git", "gith", "github", "github.c", "w", "ww", "www.", "www.w",
                            "s", "se", "sea", "sear", "search", "inbox", "item-4", "zzz"};
    QList<double> times;
    int results = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const QString &text : typed) {
            QElapsedTimer timer;
            timer.start();
            results += int(store.suggestions(text, 6).size());
            times << double(timer.nsecsElapsed()) / 1e6;
        }
    }
    std::sort(times.begin(), times.end());
    const double median = times.at(times.size() / 2);
    const double p95 = times.at(std::min<qsizetype>(times.size() - 1, qsizetype(times.size() * 0.95)));
    printf("history entries: %d, queries: %lld, results: %d\n", int(store.entries().size()),
           static_cast<long long>(times.size()), results);
    printf("ranking per keystroke: median %.3f ms, p95 %.3f ms, max %.3f ms (target median <= 2 ms)\n", median, p95,
           times.constLast());
    return median <= 2.0 ? 0 : 2;
}
