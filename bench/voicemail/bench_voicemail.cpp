// Run: QT_QPA_PLATFORM=offscreen ./bench_voicemail
// Prints the cost of the first load of 1,000 voicemails (each with a summary, a transcript and a
// note) and of one search keystroke over them at 600 px: the filter and the full relayout that
// measures every row (target: two 60 Hz frames, 33 ms).

#include "VMTableView.h"
#include "VoicemailViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTextStream>

#include <algorithm>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    VoicemailViewController screen;
    screen.resize(600, 800);
    screen.show();
    QVariantList list;
    const QDateTime base = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 1000; ++i) {
        list << QVariantMap{{"uuid", QStringLiteral("V-%1").arg(i)},
                            {"caller_id", QStringLiteral("415555%1").arg(i, 4, 10, QChar('0'))},
                            {"caller_name", QStringLiteral("Caller %1").arg(i)},
                            {"date", base.addSecs(-i * 600).toString(Qt::ISODate)},
                            {"summary", QStringLiteral("Asks about order %1 and wants a call back before Friday").arg(i)},
                            {"message", QStringLiteral("Hello, this is caller %1. I am calling about the order I placed last "
                                                       "week; it has not arrived yet. Please call me back.").arg(i)},
                            {"notes", QVariantList{QVariantMap{{"rid", i + 1}, {"note_text", "Prefers mornings, gate code 4411"},
                                                               {"date_time", base.toString(Qt::ISODate)}, {"author_name", "Ann"}}}}};
    }
    QElapsedTimer t;
    t.start();
    screen.handleVoicemailsReply({QVariant(list)});
    const qint64 load = t.nsecsElapsed();
    QList<qint64> keys;
    const QString query = QStringLiteral("caller");
    for (int round = 0; round < 5; ++round) {
        for (int n = 1; n <= query.size(); ++n) {
            t.restart();
            screen.searchField->setText(query.left(n));
            keys << t.nsecsElapsed();
        }
        screen.searchField->clear();
    }
    std::sort(keys.begin(), keys.end());
    QTextStream out(stdout);
    out << "first load of 1000 voicemails: " << load / 1e6 << " ms\n";
    out << "search keystroke (filter + relayout), median: " << keys.at(keys.size() / 2) / 1e6 << " ms, worst: "
        << keys.last() / 1e6 << " ms (target 33 ms)\n";
    return 0;
}
