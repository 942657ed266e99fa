// The appointment settings screen's card rebuild for a large account: an administrator with a
// personal calendar, 200 schedules, 60 appointment types, 40 calendars and 40 shared calendars,
// loaded from the stand-in. An appearance switch rebuilds every card from the stored data without
// a request, so timing the switch times the rebuild itself.
//
//   bench_apptsettings [--rounds N] [--shot DIR]
//
// --shot writes the screen (cards in dark and light, the type editor in the overlay) as PNGs.
//
// Target: each rebuild within six 60 Hz frames (100 ms) on the offscreen platform.

#include "AppointmentManager.h"
#include "ApptSettingsViewController.h"
#include "KTAppearance.h"
#include "KTLoginManager.h"
#include "KTTestStandIn.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {
const QString kToken = QStringLiteral("5e770000be5c0000be5c0000be5c0000be5c0000be5c0000be5c0000be5c0000");

// Replaces Qt's own message output once installed, so debug and info messages are dropped here.
// For a fatal message Qt still aborts after this returns.
void onlyWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

// Record ids are kept in separate ranges: calendars 1 to 41 and 50 to 89, schedules 100 to 299,
// types 400 to 459. The ids that link records point into these ranges, so a larger count in one
// loop must not run into the next range.
QJsonObject bigStore()
{
    QJsonArray calendars{QJsonObject{{"rid", 1}, {"name", "Mine"}, {"kind", "MINE"}, {"resource_ids", QJsonArray{100, 101}}}};
    // Odd rows here are of kind SHARED too, but are named "Calendar N". The load check in main
    // looks for "Shared " in the row text, so these do not count towards its 40.
    for (int i = 0; i < 40; ++i)
        calendars.append(QJsonObject{{"rid", 2 + i}, {"name", QStringLiteral("Calendar %1").arg(i)},
                                     {"kind", i % 2 ? "SHARED" : "OWNED"}, {"active", true}, {"resource_count", 5},
                                     {"viewer_count", i}, {"description", "A calendar of the account"}});
    for (int i = 0; i < 40; ++i)
        calendars.append(QJsonObject{{"rid", 50 + i}, {"name", QStringLiteral("Shared %1").arg(i)}, {"kind", "SHARED"},
                                     {"active", i % 3 != 0}, {"in_menu", i % 4 == 0}, {"resource_count", 3}});
    QJsonArray resources;
    // Each schedule belongs to two different calendars out of 2 to 41, because the two remainders
    // drift apart: i = 45 gives 2 + 5 = 7 and 3 + 6 = 9. With user_rid as i % 5, 40 of the 200
    // schedules belong to user 1, the signed-in administrator.
    for (int i = 0; i < 200; ++i)
        resources.append(QJsonObject{{"rid", 100 + i}, {"name", QStringLiteral("Schedule %1").arg(i)}, {"active", true},
                                     {"ai_access", i % 2 ? "BOOK" : "NONE"}, {"user_rid", i % 5}, {"user_name", "Ann"},
                                     {"calendar_ids", QJsonArray{2 + i % 40, 3 + i % 39}}, {"slot_capacity", i % 4},
                                     {"feed_count", i % 3}});
    QJsonArray types;
    for (int i = 0; i < 60; ++i)
        types.append(QJsonObject{{"rid", 400 + i}, {"name", QStringLiteral("Type %1").arg(i)}, {"active", true},
                                 {"duration_minutes", 30}, {"reminder_enabled", true}, {"video_enabled", i % 2 == 0},
                                 {"resource_ids", QJsonArray{100, 101, 102}}});
    return QJsonObject{{"auth", QJsonObject{{"is_admin", true}, {"user_rid", 1}}},
                       {"calendars", calendars},
                       {"resources", resources},
                       {"appt_types", types}};
}
} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // value already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KT_SOURCE_DIR"))
        qputenv("KT_SOURCE_DIR", KT_DEFAULT_SOURCE_DIR);
    // Points the home and XDG folders at a scratch folder before anything looks them up, which
    // keeps the token and credentials of a real user out of the run. The folder is removed when
    // main returns, after the objects declared below it are gone.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    QApplication app(argc, argv);
    qInstallMessageHandler(onlyWarnings);
    QCommandLineParser parser;
    parser.addOption({"rounds", "rebuilds to time", "n", "20"});
    parser.addOption({"shot", "write screenshots to this folder", "dir"});
    parser.process(app);
    // Text that is not a number parses as 0 and becomes one round, so the list of times is never
    // empty when the median is read.
    const int rounds = std::max(1, parser.value("rounds").toInt());

    KTTestStandIn standIn;
    if (!standIn.start({"account", "appointments"})) {
        fprintf(stderr, "stand-in: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    // The hosts are read only after start() has succeeded, and set before the login manager and
    // the screen are first used.
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    // Account id 7 appears here, in the seed and in the credentials file. The three must agree for
    // the signed-in account to be the one that owns the seeded store.
    const QJsonObject profile{{"shape", "v2"}, {"version", 1},
                              {"v2", QJsonObject{{"name", "Bench"}, {"account", QJsonObject{{"id", 7}}}}}};
    standIn.setState(QJsonObject{{"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile}}}}}});
    const QJsonObject seed{{"account", 7}, {"store", bigStore()}, {"replace", true}};
    standIn.control("POST", "/appointments/seed", QJsonDocument(seed).toJson(QJsonDocument::Compact));
    KTLoginManager::instance()->writeTokenFile(kToken);
    KTLoginManager::instance()->writeCredentialsFile({{"account", QVariantMap{{"id", 7}}}});
    KTLoginManager::instance()->cachedSIPCredentials();

    ApptSettingsViewController screen;
    screen.show();
    screen.reload();
    // Loaded when the shared calendars card lists its 40 rows (the settings list is every
    // calendar of kind SHARED or none).
    const bool loaded = QTest::qWaitFor(
        [&] {
            // The conditional applies to the whole && expression, so a label adds 1 only if it is
            // both visible within the screen and named "Shared N". qWaitFor keeps the event loop
            // running between calls, which lets the replies arrive.
            int rows = 0;
            for (QLabel *l : screen.findChildren<QLabel *>(QStringLiteral("apptSettingsRowText")))
                rows += l->isVisibleTo(&screen) && l->text().contains(QStringLiteral("Shared ")) ? 1 : 0;
            return rows >= 40;
        },
        20000);
    // Timing a partly filled screen would give flattering numbers, so the run ends here if the
    // rows are still missing after 20 seconds.
    if (!loaded) {
        fprintf(stderr, "the screen did not load\n");
        return 1;
    }
    QList<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        // Emits the signal directly instead of going through setMode, with true on even rounds and
        // false on odd ones. Directly connected slots run inside the emit, so their work is
        // finished when the timer is read on the next line.
        Q_EMIT KTAppearance::instance()->appearanceChanged(i % 2 == 0);
        times << t.nsecsElapsed() / 1e6;
        // Objects released with deleteLater are destroyed here, outside the timed part. The
        // explicit call is needed because main never enters app.exec(), and processEvents alone
        // leaves such deletions pending; old cards would otherwise pile up from round to round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Taken after the timing loop, so the resize, the mode changes and the open editor cannot
    // affect the samples.
    if (parser.isSet("shot")) {
        const QString dir = parser.value("shot");
        screen.resize(720, 600);
        // Light first, then a live switch to dark, as a user would see it.
        for (int mode : {KTAppearance::Light, KTAppearance::Dark}) {
            KTAppearance::instance()->setMode(mode);
            QTest::qWait(1000);
            const QString name = mode == KTAppearance::Dark ? "dark" : "light";
            screen.grab().save(dir + "/settings-" + name + ".png");
            // Opens the type editor through its button, as the overlay has to be on screen for the
            // second picture. The visibility test skips buttons with the same text that are
            // hidden.
            for (QPushButton *b : screen.findChildren<QPushButton *>())
                if (b->text() == QLatin1String("+ Add Type") && b->isVisibleTo(&screen))
                    b->click();
            QTest::qWait(1000);
            screen.grab().save(dir + "/settings-type-" + name + ".png");
            // Closes the editor again so that the next mode's first picture shows the cards
            // without the overlay.
            for (QPushButton *b : screen.findChildren<QPushButton *>())
                if (b->objectName() == QLatin1String("apptSettingsEditorCancel"))
                    b->click();
            QTest::qWait(100);
        }
    }
    // Sorting puts the worst time last and the median in the middle. For an even count the upper
    // of the two middle values is used: 20 rounds read index 10, the eleventh smallest.
    std::sort(times.begin(), times.end());
    int rows = 0;
    for (QLabel *l : screen.findChildren<QLabel *>(QStringLiteral("apptSettingsRowText")))
        rows += l->isVisibleTo(&screen) ? 1 : 0;
    printf("rebuildCards (%d rows): median %.1f ms, worst %.1f ms over %d rounds (target 100 ms)\n", rows,
           times.at(times.size() / 2), times.last(), rounds);
    // Only the median decides the result; a single slow round shows up in the printed worst time
    // but does not fail the run.
    return times.at(times.size() / 2) <= 100 ? 0 : 2;
}
