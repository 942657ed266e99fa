// Call log first display at a business user's size: a log of N calls (10,000 by default) whose
// numbers each have a contact at the stand-in, shown in the phone screen's set-up (hover buttons
// need the contact of every row on screen). Measures the GUI thread's CPU time of:
//   - the first display: fetch, parse, rows, contact answers for the rows on screen, painting;
//   - the display alone (the log already fetched, a new screen shown and painted);
//   - one new call added to the log (the row inserted and painted);
// and counts the list's model changes per change of the data.
//
//   bench_callhistory [--calls N] [--rounds N] [--new-calls N]
//
// Targets: 10,000 calls shown in <= 50 ms of GUI time (the display; the fetch's parsing is
// printed beside it), exactly one model change per change of the data, a new call <= 2 ms.

#include "CallHistoryManager.h"
#include "CallHistoryViewController.h"
#include "KTLoginManager.h"
#include "KTTestStandIn.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCommandLineParser>
#include <QCursor>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "CallHistoryListModel.h"
#include "CallHistoryRowDelegate.h"
#include <QListView>
#include <QScrollBar>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {
const QString kToken = QStringLiteral("b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0");
const QString kAccountUuid = QStringLiteral("acct-bench-0000-4000-8000-000000000001");

bool g_fetched = false;

void onlyWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith(QLatin1String("[CallHistoryManager] Parsed ")))
        g_fetched = true;
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs the event loop (sleeping while nothing happens: processEvents with a time limit would spin
// and count its spinning as GUI time) until `done` holds or the time is up.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 120000)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(10);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// Lets the event loop run, sleeping, for a while (queued rebuilds and repaints included).
void settle(int quietMs = 600)
{
    QEventLoop loop;
    QTimer::singleShot(quietMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop (sleeping) until the watched widget has been painted and flushed.
class PaintWatch : public QObject
{
public:
    void waitForPaint()
    {
        QEventLoop loop;
        m_loop = &loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        m_loop = nullptr;
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_loop)
            QTimer::singleShot(0, m_loop, &QEventLoop::quit);
        return false;
    }

private:
    QEventLoop *m_loop = nullptr;
};

QString numberOf(int i)
{
    return QStringLiteral("55520%1").arg(i, 5, 10, QLatin1Char('0'));
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir scratch;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "KT_TEST_TMP"})
        qputenv(name, scratch.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KT_SOURCE_DIR"))
        qputenv("KT_SOURCE_DIR", KT_DEFAULT_SOURCE_DIR);
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addOptions({{"calls", "calls in the log, each with its own number", "n", "10000"},
                       {"rounds", "rebuilds timed for the per-rebuild cost", "n", "10"},
                       {"new-calls", "new calls timed (default: rounds)", "n", ""}});
    parser.addHelpOption();
    parser.process(app);
    const int calls = parser.value("calls").toInt();
    const int rounds = parser.value("rounds").toInt();
    const int newCalls = parser.isSet("new-calls") ? std::max(1, parser.value("new-calls").toInt()) : rounds;
    qInstallMessageHandler(onlyWarnings);

    KTTestStandIn standIn;
    if (!standIn.start({"account", "contacts"})) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());

    QJsonArray log, contacts;
    for (int i = 0; i < calls; ++i) {
        log.append(QJsonObject{{"cidnumber_outside", numberOf(i)},
                               {"cidname_outside", QStringLiteral("Caller %1").arg(i)},
                               {"uid", QStringLiteral("call-%1").arg(i)},
                               // Newest first, as the server sends the log: one call every 20 minutes.
                               {"calldate", QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc())
                                                .addSecs(-1200LL * i)
                                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                               {"billsec", i}});
        contacts.append(QJsonObject{{"firstname", QStringLiteral("Person%1").arg(i)},
                                    {"mobile_phone", numberOf(i)},
                                    {"user_handle", QStringLiteral("@person%1").arg(i)}});
    }
    const QJsonObject profile{{"shape", "v2"},
                              {"version", 1},
                              {"callHistory", log},
                              {"v2", QJsonObject{{"name", "Bench"}, {"account", QJsonObject{{"id", 1}, {"name", "Bench"}, {"uuid", kAccountUuid}}}}}};
    if (!standIn.setState(QJsonObject{
            {"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile}}}}},
            {"contacts", QJsonObject{{"accounts", QJsonObject{{kAccountUuid, QJsonObject{{"contacts", contacts}, {"groups", QJsonArray{}}}}}}}}})
        || !KTLoginManager::instance()->writeTokenFile(kToken)
        || !KTLoginManager::instance()->writeCredentialsFile(
            {{"sip", QVariantMap{{"account_uuid", kAccountUuid}, {"account", "bench"}}}, {"extension", QVariantMap{{"ext", "200"}}}})) {
        fprintf(stderr, "seeding failed\n");
        return 1;
    }

    CallHistoryViewController screen;
    screen.setHeaderHidden(true);
    screen.setReservesStatusArea(true);
    screen.resize(360, 800);
    screen.show();
    settle(200);
    int changes = 0;
    QAbstractItemModel *model = screen.listModel();
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++changes; });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, [&] { ++changes; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++changes; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&] { ++changes; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++changes; });

    // The first display: load, wait for the log, for the contacts of the rows on screen, and the
    // last repaint.
    const auto lastShown = [&] {
        const QModelIndex bottom = screen.listView()->indexAt(QPoint(5, screen.listView()->viewport()->height() - 5));
        return bottom.isValid() ? bottom.row() : 0;
    };
    changes = 0;
    g_fetched = false;
    double start = threadCpuMs();
    screen.loadCallHistory();
    if (!waitUntil([&] {
            return g_fetched && model->rowCount() == calls
                && !screen.matchInfoForNumber(numberOf(lastShown())).isEmpty()
                && !screen.matchInfoForNumber(numberOf(0)).isEmpty();
        })) {
        fprintf(stderr, "the log did not show %d rows with their contacts\n", calls);
        return 1;
    }
    settle();
    const double first = threadCpuMs() - start;
    const int firstChanges = changes;

    // The same log fetched again: nothing changed, nothing rebuilt.
    // The median of several fetches: one alone is at the mercy of the machine's load.
    changes = 0;
    QList<double> fetches;
    for (int i = 0; i < std::max(1, rounds / 2); ++i) {
        g_fetched = false;
        start = threadCpuMs();
        screen.loadCallHistory();
        waitUntil([&] { return g_fetched; });
        settle();
        fetches.append(threadCpuMs() - start);
    }
    std::sort(fetches.begin(), fetches.end());
    const double again = fetches.at(fetches.size() / 2);

    const int againChanges = changes;

    // The display alone: the log is in memory; a new screen is made, filled and painted.
    QList<double> display;
    for (int i = 0; i < rounds; ++i) {
        start = threadCpuMs();
        auto *other = new CallHistoryViewController;
        other->setHeaderHidden(true);
        other->setReservesStatusArea(true);
        other->resize(360, 800);
        other->show();
        other->reloadData();
        QCoreApplication::processEvents(); // layout and first paint
        other->repaint();
        display.append(threadCpuMs() - start);
        delete other;
        settle(100);
    }
    std::sort(display.begin(), display.end());

    // One new call from a new number: the manager announces it, the screen inserts and paints its
    // row and starts the number's contact search; with the pointer resting on the top rows (their
    // hover buttons follow the rows) and with the pointer away from the list.
    int addedChanges = 0;
    const auto *delegate = qobject_cast<const CallHistoryRowDelegate *>(screen.listView()->itemDelegate());
    const int keptBefore = delegate ? delegate->keptPaints() : 0;
    const int drawnBefore = delegate ? delegate->drawnPaints() : 0;
    int callNumber = 0;
    PaintWatch painted;
    screen.listView()->viewport()->installEventFilter(&painted);
    bool knownNumbers = false;
    const auto newCallRounds = [&](QList<double> &added, QList<double> &applied) {
        for (int i = 0; i < newCalls; ++i) {
            changes = 0;
            start = threadCpuMs();
            CallHistoryManager::instance()->addLocalCallRecord(
                CallHistory::makeLocal(knownNumbers ? numberOf(i % 10) : QStringLiteral("5559%1").arg(callNumber++, 6, 10, QLatin1Char('0')),
                                       CallHistory::Incoming, CallHistory::Pending, CallHistory::newCallUuid(), QString()));
            applied.append(threadCpuMs() - start);
            // Until the list has painted: the window's repaint waits for its update timer.
            painted.waitForPaint();
            added.append(threadCpuMs() - start);
            addedChanges = std::max(addedChanges, changes);
            settle(50);
        }
        std::sort(added.begin(), added.end());
        std::sort(applied.begin(), applied.end());
    };
    QList<double> added, applied, addedAway, appliedAway;
    QCursor::setPos(screen.listView()->viewport()->mapToGlobal(QPoint(60, 20)));
    settle(100);
    const bool hovered = screen.hoveredRow() >= 0;
    newCallRounds(added, applied);
    QCursor::setPos(screen.mapToGlobal(QPoint(screen.width() + 200, screen.height() + 200)));
    settle(100);
    newCallRounds(addedAway, appliedAway);
    // The same from numbers whose contacts are known already: no contact search is sent (the
    // search reads the stored credentials afresh, as every contacts request does).
    QList<double> addedKnown, appliedKnown;
    knownNumbers = true;
    newCallRounds(addedKnown, appliedKnown);
    // Where the rest goes: the list's placing of its rows and one repaint of the rows on screen.
    QList<double> placing, repaint;
    for (int i = 0; i < rounds; ++i) {
        start = threadCpuMs();
        screen.listView()->doItemsLayout();
        placing.append(threadCpuMs() - start);
        start = threadCpuMs();
        screen.listView()->viewport()->repaint();
        repaint.append(threadCpuMs() - start);
    }
    std::sort(placing.begin(), placing.end());
    std::sort(repaint.begin(), repaint.end());
    const int keptRows = delegate ? delegate->keptPaints() - keptBefore : 0;
    const int drawnRows = delegate ? delegate->drawnPaints() - drawnBefore : 0;

    // Where a fetch's GUI time goes: the reply parsed, the records made (as the manager reads a
    // reply), the shown list merged; the first two also for a log twice as long, whose cost should
    // be twice as much.
    const auto fetchParts = [&](int size, double *parseMs, double *recordsMs) {
        QJsonArray entries;
        for (int i = 0; i < size; ++i)
            entries.append(log.at(i % calls));
        const QByteArray body = QJsonDocument(entries).toJson(QJsonDocument::Compact);
        QList<double> parses, makes;
        for (int round = 0; round < 5; ++round) {
            double at = threadCpuMs();
            const QJsonArray parsed = QJsonDocument::fromJson(body).array();
            parses.append(threadCpuMs() - at);
            at = threadCpuMs();
            QList<CallHistoryPtr> made;
            made.reserve(parsed.size());
            for (const QJsonValue &entry : parsed)
                made.append(CallHistory::fromJson(entry.toObject()));
            makes.append(threadCpuMs() - at);
        }
        std::sort(parses.begin(), parses.end());
        std::sort(makes.begin(), makes.end());
        *parseMs = parses.at(parses.size() / 2);
        *recordsMs = makes.at(makes.size() / 2);
    };
    double parseMs = 0, recordsMs = 0, parseTwiceMs = 0, recordsTwiceMs = 0;
    fetchParts(calls, &parseMs, &recordsMs);
    fetchParts(2 * calls, &parseTwiceMs, &recordsTwiceMs);
    start = threadCpuMs();
    const int shownCount = int(CallHistoryManager::instance()->history().size());
    const double historyMs = threadCpuMs() - start;

    const double displayMs = display.at(display.size() / 2);
    const double addedMs = added.at(added.size() / 2);
    const double addedAwayMs = addedAway.at(addedAway.size() / 2);
    printf("call log of %d calls (each number with a contact), phone-screen rows, GUI-thread CPU ms\n", calls);
    printf("%-52s %10.1f  (model changes: %d)\n", "first display: fetch, parse, rows, contacts, paint", first,
           firstChanges);
    printf("%-52s %10.1f  (median of %d; model changes: %d)\n", "the same log fetched again", again,
           int(fetches.size()), againChanges);
    printf("%-52s %10.1f  (median of %d)\n", "display of the fetched log (new screen, painted)", displayMs, rounds);
    printf("%-52s %10.1f / %.1f / %.1f  (%d shown)\n", "of a fetch: JSON parse / records / merged list", parseMs,
           recordsMs, historyMs, shownCount);
    printf("%-52s %10.1f / %.1f  (%d calls)\n", "  the same of a log twice as long: parse / records", parseTwiceMs,
           recordsTwiceMs, 2 * calls);
    printf("%-52s %10.2f  (median of %d; model changes: %d)\n",
           hovered ? "one new call added, pointer on the top rows" : "one new call added (pointer not on the list)", addedMs,
           newCalls, addedChanges);
    printf("%-52s %10.2f\n", "  of it: recorded and applied to the list", applied.at(applied.size() / 2));
    printf("%-52s %10.2f  (of it applied: %.2f)\n", "one new call added, pointer away from the list", addedAwayMs,
           appliedAway.at(appliedAway.size() / 2));
    printf("%-52s %10.2f\n", "  the same from a number looked up before", addedKnown.at(addedKnown.size() / 2));
    printf("%-52s %10d / %d\n", "  rows painted from kept pictures / drawn", keptRows, drawnRows);
    printf("%-52s %10.2f / %.2f  (median of %d)\n", "  the list's placing of all rows / one repaint", placing.at(placing.size() / 2),
           repaint.at(repaint.size() / 2), rounds);
    const bool displayMet = displayMs <= 50;
    const bool changesMet = firstChanges == 1 && againChanges == 0 && addedChanges == 1;
    const bool addedMet = std::max(addedMs, addedAwayMs) <= 2;
    printf("target: display <= 50 ms: %s\n", displayMet ? "met" : "missed");
    printf("target: exactly one model change per data change: %s\n", changesMet ? "met" : "missed");
    printf("target: a new call <= 2 ms: %s\n", addedMet ? "met" : "missed");
    return displayMet && changesMet && addedMet ? 0 : 2;
}
