// Run: QT_QPA_PLATFORM=offscreen ./bench_chat
// Prints the cost of one "conversations" load of 1,000 conversations, of one "new_message" for a
// listed conversation (target: within a 16 ms frame), and of 50 "new_message" events for a
// conversation the screen does not know, together with the list loads they cause (the screen
// shares one request, and one retry, among them; target: at most 3 list loads' worth).

#include "ChatViewController.h"
#include "KTLoginManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>

namespace {

// Calls the chat screen's event handlers directly with generated payloads, so the figures hold no
// network time. The same list of conversations serves every load. Three measurements run in a
// fixed order on one screen: full loads, single messages for listed conversations, and bursts for
// an unlisted one. The median of the first becomes the yardstick for the last, so the loads have
// to be measured first.
const qint64 kMe = 1;

// Builds a varied but repeatable entry, one minute older for each step of i. Entry 22, for
// example, is a read, unstarred, private notification: 22 % 7 is 1, 22 % 50 is 22, 22 % 4 is 2 and
// 22 % 11 is 0.
QVariantMap conversation(int i, const QDateTime &base)
{
    const QString uuid = QStringLiteral("C-%1").arg(i);
    static const QStringList kinds{QString(), QStringLiteral("video"), QStringLiteral("notification"), QString()};
    QVariantMap c{{"uuid", uuid},
                  {"open", true},
                  {"isRead", i % 7 != 0},
                  {"isStarred", i % 50 == 0},
                  {"updated_at", base.addSecs(-i * 60).toString(Qt::ISODate)},
                  {"participants", QVariantList{QVariantMap{{"user_id", kMe}, {"contact_name", "Me"}},
                                                QVariantMap{{"user_id", 1000 + i}, {"contact_name", QStringLiteral("Person %1").arg(i)},
                                                            {"userid_handle", QStringLiteral("p%1").arg(i)}}}},
                  {"messages", QVariantList{QVariantMap{{"uuid", uuid + "-m"}, {"type", "text"},
                                                        {"message", QStringLiteral("Last words of %1").arg(i)},
                                                        {"received", base.addSecs(-i * 60).toString(Qt::ISODate)}}}}};
    // Indexes 0 and 3 of each four have no kind; the key is then left out instead of being sent
    // empty.
    if (!kinds.at(i % kinds.size()).isEmpty())
        c.insert("kind", kinds.at(i % kinds.size()));
    if (i % 11 == 0)
        c.insert("chat_visibility", "private");
    return c;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. An even
// count gives the upper of the two middle values: index 25 of 50.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const QDateTime base = QDateTime::currentDateTimeUtc();
    QVariantList list;
    for (int i = 0; i < 1000; ++i)
        list << conversation(i, base);

    // The login manager is built on first use; that one-time cost is not the screen's.
    KTLoginManager::instance()->apiKey();
    ChatViewController screen;
    // Matches the "Me" participant in every generated conversation.
    screen.currentUserId = kMe;
    screen.resize(1000, 700);
    screen.show();
    QCoreApplication::processEvents();

    QList<double> loads;
    for (int round = 0; round < 9; ++round) {
        QElapsedTimer t;
        t.start();
        screen.handleConversations(list);
        // Kept inside the timed span, so that updates and repaints the handler posts count as part
        // of the load.
        QCoreApplication::processEvents();
        loads << t.nsecsElapsed() / 1e6;
    }
    // The first round fills an empty screen and the later ones replace a full list; the median
    // keeps that one round from setting the figure.
    const double load = median(loads);
    out << "list load of 1000 conversations: " << load << " ms\n";

    QList<double> singles;
    for (int round = 0; round < 50; ++round) {
        // Steps of 17 reach 833 in the last round, so the 50 messages go to 50 different
        // conversations spread down the list. From the second round on, each message is also newer
        // than anything loaded.
        const QString conv = QStringLiteral("C-%1").arg(round * 17 % 1000);
        QElapsedTimer t;
        t.start();
        screen.handleNewMessage(QVariantMap{{"message", QVariantMap{{"uuid", QStringLiteral("N-%1").arg(round)},
                                                                    {"type", "text"},
                                                                    {"message", "ping"},
                                                                    {"received", base.addSecs(round).toString(Qt::ISODate)}}},
                                            {"conversation_uuid", conv}});
        QCoreApplication::processEvents();
        singles << t.nsecsElapsed() / 1e6;
    }
    const double single = median(singles);
    out << "one new_message: " << single << " ms (frame 16 ms): " << (single <= 16 ? "PASS" : "FAIL") << "\n";

    QList<double> bursts;
    for (int round = 0; round < 7; ++round) {
        // Starts every burst from the same loaded list, outside the timed span.
        screen.handleConversations(list);
        QCoreApplication::processEvents();
        // A new name each round, so the screen cannot know it from an earlier burst. The loaded
        // list never contains it either, so it is still missing after both loads below.
        const QString ghost = QStringLiteral("UNKNOWN-%1").arg(round);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 50; ++i)
            screen.handleNewMessage(QVariantMap{{"message", QVariantMap{{"uuid", QStringLiteral("U-%1").arg(i)}, {"type", "text"}, {"message", "?"}}},
                                                {"conversation_uuid", ghost}});
        // The shared request and its one retry: two list loads.
        screen.handleConversations(list);
        screen.handleConversations(list);
        QCoreApplication::processEvents();
        bursts << t.nsecsElapsed() / 1e6;
    }
    const double burst = median(bursts);
    // The limit scales with the machine: if one load takes 20 ms, it is 60 ms. The two loads
    // inside the burst use about 40 of those, which leaves roughly one load's time for the 50
    // events.
    out << "50 new_message for an unknown conversation with their list loads: " << burst << " ms (limit "
        << 3 * load << " ms): " << (burst <= 3 * load ? "PASS" : "FAIL") << "\n";
    // The verdicts are in the printed text only; the exit status is 0 for PASS and FAIL alike.
    return 0;
}
