// Run: QT_QPA_PLATFORM=offscreen ./bench_chatmessages
// A conversation of 10,000 mixed messages in a 600 px wide message list. Prints the first layout
// (the rows on screen measured, the others estimated; target 100 ms) and the idle slices that
// measure the rest (each within a 16 ms frame, the view kept at the end), a rebuild after one appended message and after one acknowledged
// message (target: within two 60 Hz frames, 33 ms), and the paint of one scroll step (target:
// within a 16 ms frame).

#include "ChatMessageListView.h"
#include "ChatViewController.h"
#include "KTLoginManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextStream>

#include <algorithm>
#include <ctime>

namespace {

const qint64 kMe = 1;

QVariantMap message(int i, const QDateTime &base)
{
    QVariantMap m{{"uuid", QStringLiteral("M-%1").arg(i)},
                  {"conversation_uuid", "C"},
                  {"participant_id", i % 3 == 0 ? 11 : 21},
                  {"received", base.addSecs(i * 120).toString(Qt::ISODate)}};
    switch (i % 10) {
    case 7:
        m.insert("type", "website");
        m.insert("message", QStringLiteral("https://news.example.com/story/%1").arg(i));
        m.insert("title", "A headline that is long enough to wrap onto a second line of the card");
        break;
    case 8:
        m.insert("type", "pdf");
        m.insert("message", "");
        m.insert("image_name", QStringLiteral("report-%1.pdf").arg(i));
        m.insert("file_size", 120000 + i);
        break;
    case 9:
        m.insert("type", "action");
        m.insert("message", R"({"kind":"missed_video_call"})");
        break;
    default:
        m.insert("type", "text");
        m.insert("message", QStringLiteral("Message %1: see www.example.com/page/%1 or mail team@example.org, "
                                           "then reply when you have read the notes.")
                                .arg(i));
        if (i % 13 == 0)
            m.insert("reactions", QVariantMap{{"👍", QVariantList{kMe, 2}}});
        if (i % 17 == 0)
            m.insert("reply_snippet", "an earlier line");
    }
    return m;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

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
    KTLoginManager::instance()->apiKey();
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-30);

    ChatViewController screen;
    screen.currentUserId = kMe;
    screen.resize(900, 700);
    screen.show();
    app.processEvents();
    ChatMessageListView *view = screen.messageListView;
    view->setParent(nullptr);
    view->resize(600 + view->verticalScrollBar()->sizeHint().width(), 700);
    view->show();
    app.processEvents();

    const QVariantMap json{{"uuid", "C"},
                           {"participants", QVariantList{QVariantMap{{"pid", 11}, {"user_id", kMe}, {"contact_name", "Me"}},
                                                         QVariantMap{{"pid", 21}, {"user_id", 2}, {"contact_name", "Pat Doe"},
                                                                     {"userid_handle", "pat"}}}}};
    ChatConversationPtr conversation = ChatConversation::fromMap(json);
    conversation->messages.clear();
    for (int i = 0; i < 10000; ++i)
        conversation->messages << ChatMessage::fromMap(message(i, base));
    screen.selectedConversation = conversation;

    // GUI-thread CPU time: a loaded machine's waiting is not the program's.
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = threadCpuMs();
    view->rebuildLayout();
    const double layoutMs = threadCpuMs() - cpuStart;
    screen.scrollToBottom();
    view->viewport()->repaint();
    const double firstMs = threadCpuMs() - cpuStart;
    out << "  of which the layout " << layoutMs << " ms, scrolling to the end and the first paint "
        << firstMs - layoutMs << " ms\n";
    out << "first layout of 10000 messages at " << view->layoutWidth() << " px, end of the conversation painted: "
        << firstMs << " ms (target 100 ms: " << (firstMs <= 100 ? "met" : "missed") << ")\n";
    // The other rows are measured in idle slices; the end of the conversation stays in view.
    const int endBefore = view->verticalScrollBar()->maximum() - view->verticalScrollBar()->value();
    QList<double> slices;
    QElapsedTimer all;
    all.start();
    while (view->unmeasuredRows() > 0 && all.elapsed() < 60000) {
        const double before = threadCpuMs();
        app.processEvents();
        slices << threadCpuMs() - before;
    }
    const double longest = *std::max_element(slices.cbegin(), slices.cend());
    out << "rest measured in " << slices.size() << " idle slices, longest " << longest << " ms (target 16 ms: "
        << (longest <= 16 ? "met" : "missed") << "), view still at the end: "
        << (endBefore == 0 && view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum() ? "yes" : "no")
        << "\n";

    const void *firstDocument = view->rows.at(1).textDocument.data();
    QList<double> appended;
    QList<double> settled;
    for (int k = 0; k < 20; ++k) {
        auto sent = ChatMessage::fromMap(message(10000 + k * 10, base));
        sent->participantId = 11;
        screen.unconfirmedMessageUuids.insert(sent->uuid);
        conversation->messages << sent;
        timer.restart();
        view->rebuildLayout();
        appended << timer.nsecsElapsed() / 1e6;
        screen.unconfirmedMessageUuids.remove(sent->uuid);
        timer.restart();
        view->rebuildLayout();
        settled << timer.nsecsElapsed() / 1e6;
    }
    out << "rows kept across rebuilds: " << (view->rows.at(1).textDocument.data() == firstDocument ? "yes" : "no") << "\n";
    out << "rebuild after one appended message: median " << median(appended) << " ms (target 33 ms)\n";
    out << "rebuild after one acknowledged message: median " << median(settled) << " ms (target 33 ms)\n";

    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QList<double> paints;
    QScrollBar *bar = view->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    for (int k = 0; k < 60; ++k) {
        bar->setValue(bar->value() + bar->singleStep() * 3);
        timer.restart();
        view->viewport()->render(&image);
        paints << timer.nsecsElapsed() / 1e6;
    }
    out << "paint of one scroll step: median " << median(paints) << " ms, worst "
        << *std::max_element(paints.cbegin(), paints.cend()) << " ms (target 16 ms)\n";
    return 0;
}
