// Run: QT_QPA_PLATFORM=offscreen ./bench_chatmessages
// A conversation of 10,000 mixed messages in a 600 px wide message list. Prints the first layout
// (the rows on screen measured, the others estimated; target 100 ms) and the idle slices that
// measure the rest (each within a 16 ms frame, the view kept at the end), a rebuild after one
// appended message and after one acknowledged message (target: within two 60 Hz frames, 33 ms),
// and the paint of one scroll step and of one page step (target: within a 16 ms frame). Then the
// heap in use per message of an open conversation of 1,000 and of 10,000 messages: laid out,
// measured whole, painted at the end and scrolled through to the top.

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
#include <malloc.h>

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

ChatConversationPtr conversationOf(int count, const QDateTime &base)
{
    const QVariantMap json{{"uuid", "C"},
                           {"participants", QVariantList{QVariantMap{{"pid", 11}, {"user_id", kMe}, {"contact_name", "Me"}},
                                                         QVariantMap{{"pid", 21}, {"user_id", 2}, {"contact_name", "Pat Doe"},
                                                                     {"userid_handle", "pat"}}}}};
    ChatConversationPtr conversation = ChatConversation::fromMap(json);
    conversation->messages.clear();
    for (int i = 0; i < count; ++i)
        conversation->messages << ChatMessage::fromMap(message(i, base));
    return conversation;
}

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

// The screen's message list in a window of its own: rows 600 px wide, 700 px high.
ChatMessageListView *detachedView(ChatViewController &screen)
{
    screen.currentUserId = kMe;
    screen.resize(900, 700);
    screen.show();
    QApplication::processEvents();
    ChatMessageListView *view = screen.messageListView;
    view->setParent(nullptr);
    view->resize(600 + view->verticalScrollBar()->sizeHint().width(), 700);
    view->show();
    QApplication::processEvents();
    return view;
}

// What an open conversation keeps per message: the messages themselves, and what the list view
// adds for them once every row is measured, painted and scrolled through.
void heapPerMessage(QTextStream &out, const QDateTime &base)
{
    out << "heap in use per message (kB): messages, list view laid out and painted at the end, after "
           "scrolling to the top\n";
    for (const int count : {1000, 10000}) {
        ChatViewController screen;
        ChatMessageListView *view = detachedView(screen);
        view->viewport()->repaint();
        const qint64 empty = heapInUse();
        ChatConversationPtr conversation = conversationOf(count, base);
        const qint64 parsed = heapInUse();
        screen.selectedConversation = conversation;
        view->rebuildLayout();
        screen.scrollToBottom();
        view->viewport()->repaint();
        while (view->unmeasuredRows() > 0)
            QApplication::processEvents();
        QApplication::processEvents();
        view->viewport()->repaint();
        const qint64 open = heapInUse();
        QScrollBar *bar = view->verticalScrollBar();
        while (bar->value() > 0) {
            bar->setValue(bar->value() - view->viewport()->height() / 2);
            view->viewport()->repaint();
        }
        const qint64 scrolled = heapInUse();
        const auto perMessage = [count](qint64 bytes) { return QString::number(double(bytes) / count / 1024.0, 'f', 2); };
        out << "  " << count << " messages: " << perMessage(parsed - empty) << " + " << perMessage(open - parsed)
            << " = " << perMessage(open - empty) << "; after scrolling to the top " << perMessage(scrolled - empty)
            << " (the list view's " << perMessage(scrolled - parsed) << ")\n";
        out.flush();
        delete view;
        screen.messageListView = nullptr;
    }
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
    ChatMessageListView *view = detachedView(screen);
    ChatConversationPtr conversation = conversationOf(10000, base);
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

    // A row laid out again would format its date line anew.
    const void *firstDateLine = view->rows.at(0).timestampText.constData();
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
    out << "rows kept across rebuilds: "
        << (view->rows.at(0).timestampText.constData() == firstDateLine ? "yes" : "no") << "\n";
    out << "rebuild after one appended message: median " << median(appended) << " ms (target 33 ms)\n";
    out << "rebuild after one acknowledged message: median " << median(settled) << " ms (target 33 ms)\n";

    // Scroll steps from a place in the conversation: the paint of each, as a frame would show it.
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar *bar = view->verticalScrollBar();
    const auto paintSteps = [&](const char *name, int from, int step) {
        QList<double> paints;
        bar->setValue(from);
        for (int k = 0; k < 60; ++k) {
            bar->setValue(bar->value() + step);
            timer.restart();
            view->viewport()->render(&image);
            paints << timer.nsecsElapsed() / 1e6;
        }
        out << "paint of one " << name << ": median " << median(paints) << " ms, worst "
            << *std::max_element(paints.cbegin(), paints.cend()) << " ms (target 16 ms)\n";
    };
    paintSteps("scroll step", bar->maximum() / 2, bar->singleStep() * 3);
    // A page down shows rows whose text was not laid out a moment before.
    paintSteps("page step", bar->maximum() / 4, bar->pageStep());
    out.flush();
    heapPerMessage(out, base);
    return 0;
}
