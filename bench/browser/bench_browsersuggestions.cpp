// One suggestion pass of a browser window's address bar for a typed letter: the history ranked
// (a full store of 500 entries), merged with 200 bookmarks and bar items, and the popup filled and
// placed (offscreen). Measures each pass's wall time over the letters and short texts a user types.
//
//   bench_browsersuggestions [--rounds N]
//
// Target: the median pass within 4 ms (a quarter of a 60 Hz frame). Exit status 0 when met,
// 2 otherwise.

#include "BrowserHistoryManager.h"
#include "BrowserViewController.h"
#include "KTSettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {
// Writes a synthetic history and two bookmark lists to the settings, loads the shared history
// store and opens one browser window on them. Each timed pass puts a text in the window's
// typedText and calls updateSuggestions() directly, so key handling is not part of the figure. The
// events a pass leaves behind are processed outside the timer. The times of all rounds are pooled
// and sorted for the median, the 95th percentile and the maximum.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtInfoMsg && type != QtDebugMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

const char *const kHosts[] = {"github.com", "www.google.com", "docs.example.org", "news.ycombinator.com",
                              "www.wikipedia.org", "mail.example.com", "shop.example.net", "intranet.local.example"};
const char *const kWords[] = {"Pull request", "Issue", "Search", "Article", "Inbox", "Order", "Report", "Wiki"};

// Entries run from newest to oldest, each 7 hours older than the one before. Visit counts spread
// over 1 to 40: entry 6 gets 1 + 42 % 40 = 3.
QVariantList history()
{
    QVariantList list;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < BrowserHistoryManager::MaxEntries; ++i) {
        const QString host = QString::fromLatin1(kHosts[i % 8]);
        list << QVariantMap{{"url", QStringLiteral("https://%1/section/%2/item-%3").arg(host).arg(i % 37).arg(i)},
                            {"title", QStringLiteral("%1 %2 - %3").arg(QString::fromLatin1(kWords[i % 8])).arg(i).arg(host)},
                            {"domain", host},
                            {"lastVisitedAt", double(now - qint64(i) * 3600 * 1000 * 7) / 1000.0},
                            {"visitCount", 1 + (i * 7) % 40}};
    }
    return list;
}

// The URL depends on the index alone, not on kind, so the 30 bar items repeat the URLs of the
// first 30 saved bookmarks under other titles. None equals a history URL, as the paths differ.
QVariantList bookmarks(int count, const char *kind)
{
    QVariantList list;
    for (int i = 0; i < count; ++i) {
        const QString host = QString::fromLatin1(kHosts[(i + 3) % 8]);
        list << QVariantMap{{"title", QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(kind), QString::fromLatin1(kWords[i % 8])).arg(i)},
                            {"url", QStringLiteral("https://%1/saved/%2").arg(host).arg(i)}};
    }
    return list;
}
} // namespace

int main(int argc, char **argv)
{
    // The environment has to be in place before the QApplication: the platform plugin is chosen in
    // its constructor, and the settings written below must land in the temporary home.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt honours this attribute only if it is set before the application object is created; Qt
    // WebEngine needs the shared contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"rounds", "rounds of the typed texts", "N", "50"});
    parser.process(app);
    // Text that is no number reads as 0. At least one round keeps the list of times non-empty,
    // which the index lookups at the end rely on.
    const int rounds = std::max(1, parser.value("rounds").toInt());
    qInstallMessageHandler(quiet);

    KTSettings::setValue("BrowserHistory", history());
    KTSettings::setValue("BrowserBookmarks", bookmarks(170, "Saved"));
    KTSettings::setValue("BrowserBookmarksBarItems", bookmarks(30, "Bar"));
    // Has to follow the writes above, so that the store reads the generated entries.
    BrowserHistoryManager::instance()->load();

    BrowserViewController window;
    window.windowId = QStringLiteral("bench");
    window.isExtraWindow = true;
    window.resize(1000, 700);
    window.show();
    window.activateWindow();
    window.addressBar->setFocus(Qt::OtherFocusReason);
    // Delivers the pending show, activation and focus events now, so they don't fall into the
    // first timed pass.
    QCoreApplication::processEvents();

    const QStringList typed{"g", "gi", "s", "sa", "w", "i", "o", "r", "b", "ba", "m", "z"};
    QList<double> times;
    int rows = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const QString &text : typed) {
            window.typedText = text;
            QElapsedTimer timer;
            timer.start();
            window.updateSuggestions();
            times << double(timer.nsecsElapsed()) / 1e6;
            rows += window.suggestionPopup->count();
            // Clears what the pass queued, so it is not carried into the next measurement.
            QCoreApplication::processEvents();
        }
    }
    std::sort(times.begin(), times.end());
    const double median = times.at(times.size() / 2);
    // With the default 50 rounds there are 600 times: the median is at index 300 and this one at
    // index 570.
    const double p95 = times.at(std::min<qsizetype>(times.size() - 1, qsizetype(times.size() * 0.95)));
    printf("history entries: %d, bookmarks: 200, passes: %lld, rows shown: %d\n",
           int(BrowserHistoryManager::instance()->entries().size()), static_cast<long long>(times.size()), rows);
    printf("suggestion pass per keystroke: median %.3f ms, p95 %.3f ms, max %.3f ms (target median <= 4 ms)\n", median,
           p95, times.last());
    return median <= 4.0 ? 0 : 2;
}
