// Screenshots of the list rows a user sees: the side car (banners, a held call, extensions with
// presence, a hovered row) beside the call-intelligence screen (the overview of numbers, then one
// number's timeline with an opened analysis, a voicemail and notes). Run on an X server (Xvfb);
// each state is saved with ImageMagick's `import -window root`.
//
//   shot_lists OUTDIR light|dark
//
// Starts in the given appearance, takes the overview and the timeline, switches the appearance
// live and takes both again: OUTDIR/<start>-overview.png, <start>-history.png,
// <start>-live-overview.png, <start>-live-history.png.

#include "CIRecords.h"
#include "CallIntelligenceViewController.h"
#include "KTAppearance.h"
#include "KTLoginManager.h"
#include "KTTestStandIn.h"
#include "SideCarViewController.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {
const QString kToken = QStringLiteral("5b075b075b075b075b075b075b075b075b075b075b075b075b075b075b075b07");

// Runs a nested event loop for the given time, so timers, network replies and repaints go on while
// main waits. A plain sleep would hold them all back until it ended.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool shoot(const QString &path)
{
    // Pending layout and painting must reach the X server before the root window is read. The next
    // call blocks this thread until import ends, so nothing is repainted while the picture is
    // taken.
    settle(400);
    // The result is import's exit code, or a negative number when the program could not be started
    // or crashed, so the one test against zero covers a missing ImageMagick too.
    const int rc = QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    if (rc != 0)
        fprintf(stderr, "import failed for %s\n", qPrintable(path));
    return rc == 0;
}

QJsonObject sideCarProfile()
{
    struct E
    {
        // An empty handle, not a null one, marks an entry without an owner: the loop reads the
        // first character to decide whether to write owner_handle.
        const char *number, *value, *type, *handle;
        bool highlighted;
    };
    const E entries[] = {{"101", "101 - Alice Archer", "extension", "alice", true},
                         {"102", "102 - Bob Brown", "extension", "bob", false},
                         {"103", "103 - Carol Clark with a rather long name", "extension", "", false},
                         {"104", "104 - Dave Dunn", "extension", "dave", false},
                         {"500", "Main Menu", "dial", "", false},
                         {"600", "Sales Queue", "queue", "", false},
                         {"105", "105 - Erin Eve", "extension", "erin", false},
                         {"106", "106 - Frank Fox", "extension", "", false},
                         {"107", "107 - Gina Gold", "extension", "gina", false},
                         {"108", "108 - Hank Hill", "extension", "hank", false}};
    QJsonObject inner;
    QJsonArray hints;
    int order = 0;
    for (const E &e : entries) {
        // The increment happens inside this initializer, so the uses of order further down see the
        // next value. Alice is stored with order 0 but under the key "1".
        QJsonObject o{{"number", e.number}, {"value", e.value}, {"type", e.type}, {"order", order++}};
        if (*e.handle)
            o["owner_handle"] = e.handle;
        if (e.highlighted)
            o["highlighted"] = true;
        inner[QString::number(order)] = o;
        // With order already raised, status 1 falls on the 1st, 4th, 7th and 10th entries: 101,
        // 104, 105 and 108. The other six get 0, so both states appear among the rows.
        hints.append(QJsonObject{{"extension", e.number}, {"status", order % 3 == 1 ? 1 : 0}});
    }
    return QJsonObject{{"shape", "v2"},
                       {"version", 1},
                       {"v2", QJsonObject{{"name", "Shots"}, {"account", QJsonObject{{"id", 1}, {"name", "Shots"}}}}},
                       {"extdirectory", QJsonObject{{"Shots", inner}}},
                       {"hints", QJsonObject{{"extensions", hints}}}};
}

// Makes a call record with the fields that the samples share; callers add the extension,
// recording, brief or summary to the returned object.
QSharedPointer<CICallRecord> call(qint64 rid, const QString &date, bool outgoing, const QString &disposition)
{
    auto c = QSharedPointer<CICallRecord>::create();
    c->rid = rid;
    c->calldate = date;
    c->outgoing = outgoing;
    c->disposition = disposition;
    // Derives a varied but repeatable length from the id, so two runs show the same figures: id 11
    // gives 407 % 400 = 7, and id 31 gives 1147 % 400 = 347.
    c->billsec = rid * 37 % 400;
    c->dateKey = QStringLiteral("Today");
    return c;
}

// Only the overall rating and the summary differ between the samples; the purpose, the response
// and the two rated items are fixed.
QSharedPointer<CICallAnalysis> analysis(qint64 rating, const QString &summary)
{
    auto a = QSharedPointer<CICallAnalysis>::create();
    a->summary = summary;
    a->overallRating = rating;
    a->callPurpose = QStringLiteral("Billing question about the March invoice");
    a->serviceRepResponse = QStringLiteral("Explained the pro-rated charge and offered a credit");
    // Each item holds a name, a score and two lists of remarks. Greeting fills both lists and
    // Resolution leaves the second empty, so the opened analysis is drawn with and without it.
    a->ratings = {{QStringLiteral("Greeting"), 8, {QStringLiteral("Warm, named the company")},
                   {QStringLiteral("Did not confirm the caller's name")}},
                  {QStringLiteral("Resolution"), 6, {QStringLiteral("Found the charge quickly")}, {}}};
    return a;
}

// Three groups, each for a different kind of row: a number with a caller name and a missed call, a
// number with just a voicemail, and a three-digit number with an outgoing call. main enters the
// same three numbers in contactMatches, so a number changed here must be changed there too.
QList<QSharedPointer<CINumberGroup>> overviewGroups()
{
    QList<QSharedPointer<CINumberGroup>> groups;
    auto g1 = QSharedPointer<CINumberGroup>::create();
    g1->number = QStringLiteral("5551230001");
    g1->callerId = QStringLiteral("Northwind Traders");
    g1->lastDate = QStringLiteral("10:42 AM");
    g1->missedCount = 1;
    auto c1 = call(11, QStringLiteral("10:42 AM"), false, QStringLiteral("ANSWERED"));
    c1->lastExt = QStringLiteral("101");
    c1->lastExtName = QStringLiteral("Alice");
    // This brief goes with a summary attached below, while the call in the third group is marked
    // PENDING and carries none.
    c1->callBrief = QStringLiteral("AVAILABLE");
    c1->recordingUrl = QStringLiteral("https://example.invalid/r.wav");
    c1->summary = analysis(8, QStringLiteral("The caller asked why the March invoice was higher than usual. Alice "
                                             "explained the pro-rated charge for the new line and offered a credit."));
    auto c2 = call(12, QStringLiteral("9:05 AM"), false, QStringLiteral("NO ANSWER"));
    // Replaces the "Today" that call() sets, so this group's records fall under two different
    // days.
    c2->dateKey = QStringLiteral("Yesterday");
    g1->records << c1 << c2;
    groups << g1;

    auto g2 = QSharedPointer<CINumberGroup>::create();
    g2->number = QStringLiteral("5559870002");
    g2->lastDate = QStringLiteral("9:30 AM");
    auto v = QSharedPointer<CIVoicemailRecord>::create();
    v->rid = 21;
    v->date = QStringLiteral("9:30 AM");
    v->vmExtension = QStringLiteral("201");
    v->extensionName = QStringLiteral("Sales");
    v->vmDuration = 42;
    // This voicemail has both a summary and a transcript; the one in historyRecords has a
    // transcript alone.
    v->vmSummary = QStringLiteral("Wants a quote for twenty seats.");
    v->vmTranscript = QStringLiteral("Hi, this is Dana from Contoso, we'd like a quote for twenty seats, "
                                     "please call me back this afternoon.");
    v->dateKey = QStringLiteral("Today");
    g2->records << v;
    groups << g2;

    auto g3 = QSharedPointer<CINumberGroup>::create();
    g3->number = QStringLiteral("204");
    g3->lastDate = QStringLiteral("8:12 AM");
    auto c3 = call(31, QStringLiteral("8:12 AM"), true, QStringLiteral("ANSWERED"));
    c3->lastExt = QStringLiteral("204");
    c3->callBrief = QStringLiteral("PENDING");
    g3->records << c3;
    groups << g3;
    return groups;
}

// Records of three types in one list, converted to the common pointer type on return. The id 41 of
// the first call is repeated in main, where it selects the call shown opened.
QList<CIRecordPtr> historyRecords()
{
    auto c1 = call(41, QStringLiteral("11:20 AM"), false, QStringLiteral("ANSWERED"));
    c1->lastExt = QStringLiteral("101");
    c1->lastExtName = QStringLiteral("Alice");
    c1->recordingUrl = QStringLiteral("https://example.invalid/r.wav");
    c1->summary = analysis(7, QStringLiteral("Follow-up on the credit: the caller confirmed it arrived and asked to "
                                             "move the renewal date to the first of the month."));
    auto c2 = call(42, QStringLiteral("10:02 AM"), true, QStringLiteral("BUSY"));
    c2->callBrief = QString();
    auto n = QSharedPointer<CINoteRecord>::create();
    n->rid = 51;
    n->noteText = QStringLiteral("VIP customer: renewal due in April. Prefers calls after 2 pm.");
    n->authorName = QStringLiteral("Ann");
    // Equal to the userId that main gives the view, which makes this a note written by the current
    // user.
    n->authorId = 42;
    n->updatedAt = QStringLiteral("Mar 3, 9:14 AM");
    auto v = QSharedPointer<CIVoicemailRecord>::create();
    v->rid = 61;
    v->date = QStringLiteral("8:45 AM");
    v->vmExtension = QStringLiteral("101");
    v->vmDuration = 18;
    v->vmTranscript = QStringLiteral("Just checking the credit went through, thanks.");
    return {c1, c2, n, v};
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir scratch;
    // Set before QApplication is constructed, because Qt and the libraries below it may look up
    // these directories early. The run then neither reads nor changes the settings of the user who
    // starts it.
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "KT_TEST_TMP"})
        qputenv(name, scratch.path().toUtf8());
    // A directory given by the caller wins; the compiled-in default just fills the gap.
    if (qEnvironmentVariableIsEmpty("KT_SOURCE_DIR"))
        qputenv("KT_SOURCE_DIR", KT_DEFAULT_SOURCE_DIR);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        fprintf(stderr, "usage: shot_lists OUTDIR light|dark\n");
        return 1;
    }
    const QString out = args.at(1);
    // Any other word than "dark" counts as light.
    const bool dark = args.at(2) == QLatin1String("dark");
    QDir().mkpath(out);
    // Chosen before a widget exists, so the first two pictures show widgets built in this
    // appearance rather than switched to it.
    KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);

    KTTestStandIn standIn;
    if (!standIn.start({QStringLiteral("account")})) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    // The profile is filed under the same token that is written to the token file; with two
    // different values the side car's request would not match the seeded profile. The token is not
    // written if seeding the state fails.
    if (!standIn.setState(QJsonObject{{"account", QJsonObject{{"profiles", QJsonObject{{kToken, sideCarProfile()}}}}}})
        || !KTLoginManager::instance()->writeTokenFile(kToken)) {
        fprintf(stderr, "seeding failed\n");
        return 1;
    }

    SideCarViewController sideCar;
    sideCar.setEmbeddedInShell(true);
    // The start time is worked out at each call as 83 seconds before now, so the held call has the
    // same age however long the setup took.
    sideCar.heldCallsProvider = [] {
        return QList<SideCarHeldCallInfo>{{7, QStringLiteral("Bob Brown"), QStringLiteral("555 0100"),
                                           QDateTime::currentMSecsSinceEpoch() / 1000.0 - 83}};
    };
    sideCar.activeCallProvider = [] { return true; };
    // The side car covers x 0 to 232 and the other window x 250 to 950, down to y 650. The X
    // screen must be at least 950 by 650 for both to be in the picture.
    sideCar.setGeometry(0, 0, 232, 640);
    sideCar.show();
    sideCar.setNewVoicemailCount(2);
    sideCar.setMissedCallCount(1);
    sideCar.refreshHeldCalls();

    CallIntelligenceViewController vc;
    vc.userId = 42;
    vc.setGeometry(250, 0, 700, 650);
    // Plain assignments to members, which is why rebuildList has to follow once the groups and
    // matches are in place.
    vc.numberGroups = overviewGroups();
    vc.contactMatches.insert(QStringLiteral("5551230001"), QStringLiteral("northwind"));
    vc.contactMatches.insert(QStringLiteral("5559870002"), QString());
    vc.contactMatches.insert(QStringLiteral("204"), QString());
    vc.show();
    vc.rebuildList();
    settle(1500); // the side car's directory and hints arrive

    // The pointer rests on the third extension: its action buttons show.
    QCursor::setPos(sideCar.mapToGlobal(QPoint(100, sideCar.height() - 400)));
    const QString start = dark ? QStringLiteral("dark") : QStringLiteral("light");
    bool ok = shoot(out + "/" + start + "-overview.png");

    // Puts the view on the timeline by setting its state directly: page, group, days and the
    // opened call. The rebuild comes last because it draws from all of these.
    const auto showHistory = [&] {
        auto group = QSharedPointer<CINumberGroup>::create();
        group->number = QStringLiteral("5551230001");
        group->callerId = QStringLiteral("Northwind Traders");
        vc.page = CIPage::NumberHistory;
        vc.currentGroup = group;
        auto day = QSharedPointer<CIDayGroup>::create();
        day->title = QStringLiteral("Today");
        day->lastDate = QStringLiteral("11:20 AM");
        day->records = historyRecords();
        vc.dayGroups = {day};
        vc.expandedCallIds.insert(41);
        vc.rebuildList();
    };
    showHistory();
    // shoot stands on the left of && so that the picture is still taken after an earlier one
    // failed.
    ok = shoot(out + "/" + start + "-history.png") && ok;

    // No rebuild follows the switch, so the next picture shows how rows that already exist take on
    // the new appearance. The timeline comes first here because it is the page on screen.
    KTAppearance::instance()->setMode(dark ? KTAppearance::Light : KTAppearance::Dark);
    ok = shoot(out + "/" + start + "-live-history.png") && ok;
    vc.showOverview();
    ok = shoot(out + "/" + start + "-live-overview.png") && ok;
    return ok ? 0 : 1;
}
