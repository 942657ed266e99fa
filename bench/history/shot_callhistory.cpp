// Screenshots of the call log a user sees: the phone screen's compact rows (hover buttons, a call
// summary, a call going on) beside the call-history window's rows. Run on an X server (Xvfb);
// each state is saved with ImageMagick's `import -window root`.
//
//   shot_callhistory OUTDIR light|dark
//
// Starts in the given appearance: OUTDIR/<start>-log.png; a new call arrives and another is
// completed (rows moved and changed in place): <start>-newcall.png; the appearance switched
// live: <start>-live.png. The clock is fixed, so runs of two builds can be compared pixel by pixel.

#include "CallHistoryManager.h"
#include "CallHistoryViewController.h"
#include "KTAppearance.h"
#include "KTLoginManager.h"
#include "KTTestStandIn.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <cstdio>

namespace {
const QString kToken = QStringLiteral("c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4");
const QString kAccountUuid = QStringLiteral("acct-shot-0000-4000-8000-000000000001");

// Sleeps in a local event loop rather than blocking, so timers, replies and queued repaints are
// still handled while it waits. It always waits the full time and checks no condition.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits before the capture so that pending repaints reach the X server, because `import` reads the
// root window's pixels and not the widgets. QProcess::execute blocks until the program ends and
// returns a negative value if it cannot start or crashes, so a missing ImageMagick also counts as
// a failed shot.
bool shoot(const QString &path)
{
    settle(600);
    const int rc = QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    if (rc != 0)
        fprintf(stderr, "import failed for %s\n", qPrintable(path));
    return rc == 0;
}

QString stamp(const QDateTime &when)
{
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir scratch;
    // Set before QApplication and the managers exist, so that whatever looks up these directories
    // finds the scratch one and not the user's own. The directory is declared first and is
    // therefore removed last, after the screens and the application are gone.
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "KT_TEST_TMP"})
        qputenv(name, scratch.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("KT_SOURCE_DIR"))
        qputenv("KT_SOURCE_DIR", KT_DEFAULT_SOURCE_DIR);
    QApplication app(argc, argv);
    // Taken from the application and not from argv, since QApplication removes the options Qt
    // itself handles. The program name counts as one entry, hence the test for three.
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        fprintf(stderr, "usage: shot_callhistory OUTDIR light|dark\n");
        return 1;
    }
    const QString out = args.at(1);
    // Any word other than "dark" starts in the light appearance.
    const bool dark = args.at(2) == QLatin1String("dark");
    QDir().mkpath(out);
    KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
    QDateTime now(QDate(2026, 3, 10), QTime(15, 30), QTimeZone::utc());
    // The clock holds a reference to `now`, so assigning to `now` further down moves the time that
    // the call log sees.
    CallHistory::setClock([&now] { return now; });

    KTTestStandIn standIn;
    if (!standIn.start({QStringLiteral("account"), QStringLiteral("contacts")})) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());

    // Answered, missed and outgoing calls, inside calls, callers with and without names, some
    // numbers of contacts; today, yesterday and earlier.
    struct Call
    {
        const char *number, *name, *disposition;
        int direction; // 0 incoming, 1 outgoing, 2 inside
        int minutesAgo, seconds;
    };
    // Ordered newest first. Counted back from 15:30 UTC, offsets below 930 minutes fall on the
    // same day: 300 gives 10:30 on 10 March, 1000 gives 22:50 on 9 March, and 3000 gives 13:30 on
    // 8 March.
    const Call calls[] = {{"5551230001", "Northwind Traders", "ANSWERED", 0, 12, 317},
                          {"5559870002", "", "NO ANSWER", 0, 45, 0},
                          {"204", "Sales Desk", "ANSWERED", 2, 80, 64},
                          {"5554440003", "", "ANSWERED", 1, 130, 1204},
                          {"5553330004", "Contoso Purchasing Department of the Eastern Region", "ANSWERED", 0, 300, 45},
                          {"5552220005", "", "BUSY", 1, 1000, 0},
                          {"5551110006", "Ann", "NO ANSWER", 0, 1500, 0},
                          {"101", "", "ANSWERED", 2, 1700, 12},
                          {"5556660007", "Fabrikam", "ANSWERED", 1, 3000, 98},
                          {"5557770008", "", "ANSWERED", 0, 9000, 7},
                          {"5558880009", "Tailspin Toys", "NO ANSWER", 0, 12000, 0},
                          {"5559990010", "", "ANSWERED", 1, 20000, 3600},
                          {"5550000011", "Wide World Importers", "ANSWERED", 0, 40000, 61}};
    QJsonArray log;
    int uid = 0;
    for (const Call &c : calls) {
        // The counter is raised before use, so the first entry is shot-1, the id the summary is
        // attached to below.
        log.append(QJsonObject{{"cidnumber_outside", c.number},
                               {"cidname_outside", c.name},
                               {"uid", QStringLiteral("shot-%1").arg(++uid)},
                               {"disposition", c.disposition},
                               {"direction", c.direction == 1 ? "OUTGOING" : c.direction == 2 ? "INSIDE" : "INCOMING"},
                               {"calldate", stamp(now.addSecs(-60LL * c.minutesAgo))},
                               {"billsec", c.seconds}});
    }
    // These three numbers belong to calls logged with an empty name, so a name shown for them has
    // to come from the contact answers.
    const QJsonArray contacts{QJsonObject{{"firstname", "Dana"}, {"lastname", "Scott"}, {"mobile_phone", "5559870002"},
                                          {"user_handle", "@dana"}},
                              QJsonObject{{"organization", "Litware"}, {"mobile_phone", "5554440003"}},
                              QJsonObject{{"firstname", "Erin"}, {"mobile_phone", "5557770008"}, {"user_handle", "@erin"}}};
    const QJsonObject profile{{"shape", "v2"},
                              {"version", 1},
                              {"callHistory", log},
                              {"v2", QJsonObject{{"name", "Shot"}, {"account", QJsonObject{{"id", 1}, {"name", "Shot"}, {"uuid", kAccountUuid}}}}}};
    if (!standIn.setState(QJsonObject{
            {"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile}}}}},
            {"contacts", QJsonObject{{"accounts", QJsonObject{{kAccountUuid, QJsonObject{{"contacts", contacts}, {"groups", QJsonArray{}}}}}}}}})
        || !KTLoginManager::instance()->writeTokenFile(kToken)
        || !KTLoginManager::instance()->writeCredentialsFile(
            {{"sip", QVariantMap{{"account_uuid", kAccountUuid}, {"account", "shot"}}}, {"extension", QVariantMap{{"ext", "200"}}}})) {
        fprintf(stderr, "seeding failed\n");
        return 1;
    }
    // A call going on, made on this device.
    auto *manager = CallHistoryManager::instance();
    // The id local-1 is what the later update uses to find this record and complete it.
    manager->addLocalCallRecord(CallHistory::makeLocal(QStringLiteral("5557770008"), CallHistory::Incoming,
                                                       CallHistory::Pending, QStringLiteral("local-1"), QString()));

    CallHistoryViewController phone;
    phone.setHeaderHidden(true);
    phone.setReservesStatusArea(true);
    // The phone screen covers x 0 to 359 and the window starts at 380 with the same height, so one
    // capture of the root window holds both without overlap.
    phone.setGeometry(0, 0, 360, 620);
    phone.show();
    CallHistoryViewController window;
    window.setGeometry(380, 0, 500, 620);
    window.show();
    phone.loadCallHistory();
    window.loadCallHistory();
    settle(2500); // the log and the contact answers arrive
    phone.setSummaryState(QStringLiteral("Asked why the March invoice was higher; a credit was offered and accepted."),
                          QStringLiteral("shot-1"));
    // The pointer rests on the phone screen's fourth row: its buttons show.
    QCursor::setPos(phone.listView()->viewport()->mapToGlobal(QPoint(120, 38 * 3 + 50)));
    // Names the starting appearance and is not changed by the switch, so dark-live.png shows the
    // light appearance.
    const QString start = dark ? QStringLiteral("dark") : QStringLiteral("light");
    bool ok = shoot(out + "/" + start + "-log.png");

    // Moves the fixed clock to 15:30:40, so the outgoing call is stamped later than local-1.
    now = now.addSecs(40);
    manager->addLocalCallRecord(CallHistory::makeLocal(QStringLiteral("5551230001"), CallHistory::Outgoing,
                                                       CallHistory::Pending, QStringLiteral("local-2"), QString()));
    manager->updateLocalCallRecord(QStringLiteral("local-1"), QString(), CallHistory::durationText(95),
                                   CallHistory::Answered);
    // The shot comes before `ok` in the condition, so it is taken even when an earlier one failed,
    // while the failure still reaches the exit status.
    ok = shoot(out + "/" + start + "-newcall.png") && ok;

    // Both screens stay open across the switch, so the last picture shows existing rows recoloured
    // and not a freshly built list.
    KTAppearance::instance()->setMode(dark ? KTAppearance::Light : KTAppearance::Dark);
    ok = shoot(out + "/" + start + "-live.png") && ok;
    return ok ? 0 : 1;
}
