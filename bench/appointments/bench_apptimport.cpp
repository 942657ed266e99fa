// A calendar file at the import cap (10 MB), from its choice in the import sheet to the preview
// request on the wire: the longest GUI-thread stall (a 2 ms timer) and the peak memory, against a
// bare serialisation of the same request body on the GUI thread.
//
//   bench_apptimport [--megabytes N] [--rounds N]
//
// Targets: the stall at most 1.2 times the bare serialisation; peak memory growth at most 8 times
// the file size.

#include "AppointmentManager.h"
#include "ApptImportIntake.h"
#include "ApptImportSheetController.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTTestStandIn.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {
const QString kToken = QStringLiteral("be4c0000be4c0000be4c0000be4c0000be4c0000be4c0000be4c0000be4c0000");

void onlyWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

// Peak resident memory of the process (VmHWM), in bytes.
qint64 peakResident()
{
    // The kernel's high-water mark does not fall when memory is freed, so growth is read as the
    // difference of two calls. An unreadable file or a missing line gives 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The line reads like "VmHWM:   51200 kB": cutting the 6 characters of the label, trimming and
    // taking the first word gives 51200, and times 1024 that is 52428800 bytes.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

QByteArray calendarOfSize(qint64 bytes)
{
    QByteArray out("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n");
    int i = 0;
    // An event takes 98 bytes plus its number twice, about 108 bytes with five digits. Stopping
    // within 200 bytes of the target leaves room for the last event and the 15 bytes of the
    // closing line, so at megabyte sizes the final cut removes nothing and the calendar ends
    // properly.
    while (out.size() < bytes - 200) {
        out += QStringLiteral("BEGIN:VEVENT\r\nUID:ev-%1\r\nDTSTART:20260315T093000\r\nSUMMARY:Appointment %1 "
                              "with a customer\r\nEND:VEVENT\r\n")
                   .arg(i++)
                   .toUtf8();
    }
    out += "END:VCALENDAR\r\n";
    return out.left(bytes);
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir scratch;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "KT_TEST_TMP"})
        qputenv(name, scratch.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("KT_SOURCE_DIR"))
        qputenv("KT_SOURCE_DIR", KT_DEFAULT_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"megabytes", "file size in MiB", "n", "10"}, {"rounds", "choices measured", "n", "5"}});
    parser.addHelpOption();
    parser.process(app);
    // Capped so that a larger argument still yields a file within the import limit.
    qint64 size = qMin<qint64>(parser.value("megabytes").toLongLong() * 1024 * 1024, kApptIcsMaxBytes);
    const int rounds = parser.value("rounds").toInt();
    qInstallMessageHandler(onlyWarnings);

    KTTestStandIn standIn;
    if (!standIn.start({"account", "realtime", "appointments"})) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    const QJsonObject profile{{"shape", "v2"}, {"v2", QJsonObject{{"account", QJsonObject{{"id", 7}}}}}};
    standIn.setState(QJsonObject{{"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile}}}}}});
    // The service's own parsing is not measured: the preview answers at once.
    const QJsonObject answer{{"method", "POST"}, {"path", "/api/import/ics"}, {"status", 200},
                             {"body", QJsonObject{{"events", QJsonArray()}}}};
    // Registered before the first sheet exists, so that even the warm-up preview gets the fixed
    // answer with its empty event list.
    standIn.control("POST", "/appointments/override", QJsonDocument(answer).toJson(QJsonDocument::Compact));
    KTLoginManager::instance()->writeTokenFile(kToken);

    const QString path = scratch.filePath(QStringLiteral("big.ics"));
    {
        QFile file(path);
        const QByteArray data = calendarOfSize(size);
        // The generated text is slightly shorter than asked for. Its real length serves the write
        // check and is later the divisor of the memory growth.
        size = data.size();
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != size) {
            fprintf(stderr, "could not write the calendar file\n");
            return 1;
        }
    }

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    // Tests the condition between batches of events, so the sheet's work, the replies and the
    // ticker all run on this thread while it waits.
    const auto waitFor = [](const std::function<bool()> &done) {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    };

    // Taken before the first sheet is made, so that the warm-up round's memory counts as growth
    // too.
    const qint64 baseline = peakResident();
    QList<double> stalls, bare;
    for (int round = 0; round < rounds + 1; ++round) {
        ApptImportSheetController sheet;
        sheet.load();
        sheet.show();
        QLabel *summary = nullptr;
        // The summary has no name to look up, so it is recognised by word wrap together with a
        // minimum height of 40. Both must go on matching the sheet's label, as the wait after the
        // click depends on it.
        for (QLabel *l : sheet.findChildren<QLabel *>())
            if (l->wordWrap() && l->minimumHeight() == 40)
                summary = l;
        QPushButton *preview = nullptr;
        // Found by its visible caption, which therefore has to stay "Preview".
        for (QPushButton *b : sheet.findChildren<QPushButton *>())
            if (b->text() == QLatin1String("Preview"))
                preview = b;
        lastTick = clock.nsecsElapsed();
        longest = 0;
        ticker.start();
        sheet.chooseFilePath(path);
        // Choosing a file may finish later, so the sheet's labels are searched again on each pass.
        // Either the file's name or a text starting with "The file" ends the wait.
        waitFor([&] {
            for (QLabel *l : sheet.findChildren<QLabel *>())
                if (l->text() == QLatin1String("big.ics") || l->text().startsWith(QLatin1String("The file")))
                    return true;
            return false;
        });
        preview->click();
        // A summary text is the sign that the answer has arrived and been shown, so the stall
        // covers reading, serialising, sending and showing.
        waitFor([&] { return summary && !summary->text().isEmpty(); });
        ticker.stop();
        if (round == 0)
            continue; // warm-up
        stalls << longest / 1e6;
    }
    // Read before the bare serialisation below, which is the bench's own.
    const double growth = double(peakResident() - baseline) / double(size);
    for (int round = 0; round < rounds; ++round) {
        // The body as the sheet sends it, serialised once on this thread.
        ApptIcsIntake intake = apptReadIcsFile(path);
        // Made before the timer starts, so neither reading the file nor building the map counts
        // towards the bare serialisation.
        const QVariantMap body{{QStringLiteral("ics"), intake.text}, {QStringLiteral("resource_id"), 0},
                               {QStringLiteral("horizon_months"), 6}};
        QElapsedTimer serialise;
        serialise.start();
        const QByteArray bytes = KTJson::serialize(body, false);
        bare << serialise.nsecsElapsed() / 1e6;
        // Uses the result and ends the run if serialising produced nothing, since a time for no
        // work would make the comparison meaningless.
        if (bytes.isEmpty())
            return 1;
    }
    std::sort(stalls.begin(), stalls.end());
    std::sort(bare.begin(), bare.end());
    const double stall = stalls[stalls.size() / 2];
    const double serialiseMs = bare[bare.size() / 2];
    printf("bench_apptimport: a %.1f MiB calendar file, %d rounds\n", size / 1048576.0, rounds);
    // The limit moves with the machine: a bare serialisation of 20 ms allows a stall of 24 ms.
    printf("  longest GUI-thread stall median %7.2f ms (bare serialisation %7.2f ms; target %.2f ms: %s)\n", stall,
           serialiseMs, 1.2 * serialiseMs, stall <= 1.2 * serialiseMs ? "met" : "MISSED");
    printf("  peak memory growth %5.1f x the file (target 8x: %s)\n", growth, growth <= 8 ? "met" : "MISSED");
    return 0;
}
