/*
 * Checks that posted notifications reach their observers in registration order, and that calls
 * handed over to the main thread run later, in order, with guarded ones dropped once their context
 * object is gone. The notification tests share one process-wide center, so each uses its own
 * notification name and a context object whose death ends its observers. A post made on the GUI
 * thread is delivered before post returns, while one made on a worker waits for the event loop.
 * The tests therefore compare at once in the first case and poll with the QTRY macros in the
 * second.
 */
#include "KTMainThread.h"
#include "KTNotificationCenter.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

class tst_NotificationCenter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void guiThreadPostIsSynchronousInOrder()
    {
        QObject ctx;
        QStringList seen;
        KTNotificationCenter::instance()->addObserver("A", &ctx, [&](const KTNotification &) { seen << "first"; });
        KTNotificationCenter::instance()->addObserver("A", &ctx, [&](const KTNotification &n) {
            seen << "second:" + n.userInfo.value("k").toString();
        });
        // Differs from the posted name in case alone; the exact list below fails if names are
        // matched without regard to case.
        KTNotificationCenter::instance()->addObserver("a", &ctx, [&](const KTNotification &) { seen << "lower"; });
        KTNotificationCenter::instance()->post("A", nullptr, {{"k", "v"}});
        QCOMPARE(seen, QStringList({"first", "second:v"}));
    }

    void workerThreadPostArrivesOnGuiThread()
    {
        QObject ctx;
        QThread *deliveredOn = nullptr;
        int count = 0;
        KTNotificationCenter::instance()->addObserver("Worker", &ctx, [&](const KTNotification &) {
            deliveredOn = QThread::currentThread();
            ++count;
        });
        QThread *worker = QThread::create([] { KTNotificationCenter::instance()->post("Worker"); });
        worker->start();
        // Blocks without running the event loop, so the delivery cannot slip in before the zero
        // check.
        worker->wait();
        delete worker;
        QCOMPARE(count, 0); // not yet: queued for the event loop
        QTRY_COMPARE(count, 1);
        QCOMPARE(deliveredOn, QCoreApplication::instance()->thread());
    }

    void deadContextStopsObserving()
    {
        int count = 0;
        auto *ctx = new QObject;
        KTNotificationCenter::instance()->addObserver("Ctx", ctx, [&](const KTNotification &) { ++count; });
        KTNotificationCenter::instance()->post("Ctx");
        delete ctx;
        KTNotificationCenter::instance()->post("Ctx");
        QCOMPARE(count, 1);
    }

    void senderFilter()
    {
        QObject ctx;
        auto *sender = new QObject;
        QObject other;
        int count = 0;
        KTNotificationCenter::instance()->addObserver(
            "S", &ctx, [&](const KTNotification &) { ++count; }, sender);
        KTNotificationCenter::instance()->post("S", &other);
        KTNotificationCenter::instance()->post("S", nullptr);
        KTNotificationCenter::instance()->post("S", sender);
        QCOMPARE(count, 1);
        delete sender;
        // With its sender gone, the filter must not turn into one that accepts a null sender.
        KTNotificationCenter::instance()->post("S", nullptr);
        QCOMPARE(count, 1);
    }

    void senderDestroyedBeforeQueuedDelivery()
    {
        QObject ctx;
        auto *sender = new QObject;
        int filtered = 0;
        bool sawNullSender = false;
        KTNotificationCenter::instance()->addObserver(
            "Q", &ctx, [&](const KTNotification &) { ++filtered; }, sender);
        KTNotificationCenter::instance()->addObserver("Q", &ctx, [&](const KTNotification &n) {
            sawNullSender = n.sender.isNull();
        });
        QThread *worker = QThread::create([sender] { KTNotificationCenter::instance()->post("Q", sender); });
        worker->start();
        worker->wait();
        delete worker;
        delete sender;
        // The unfiltered observer doubles as proof that delivery took place; without it, a zero in
        // filtered could just mean too early.
        QTRY_VERIFY(sawNullSender);
        QCOMPARE(filtered, 0);
    }

    void dispatchIsAlwaysDeferred()
    {
        bool ran = false;
        performOnMainThread([&] { ran = true; });
        QVERIFY(!ran);
        QTRY_VERIFY(ran);
    }

    void guardedDispatchDropsDeadOrNullContext()
    {
        // The steps differ so that a failure names its cause: 1 is the null context, 10 the
        // deleted one, 11 both.
        int ran = 0;
        performOnMainThreadGuarded(nullptr, [&] { ++ran; });
        auto *ctx = new QObject;
        performOnMainThreadGuarded(ctx, [&] { ran += 10; });
        delete ctx;
        QObject alive;
        bool aliveRan = false;
        // Queued last, so once it has run the two earlier calls have had their turn.
        performOnMainThreadGuarded(&alive, [&] { aliveRan = true; });
        QTRY_VERIFY(aliveRan);
        QCOMPARE(ran, 0);
    }

    void dispatchFromWorkersKeepsOrder()
    {
        QList<int> order;
        QThread *worker = QThread::create([&order] {
            for (int i = 0; i < 50; ++i)
                performOnMainThread([&order, i] { order << i; });
        });
        worker->start();
        worker->wait();
        delete worker;
        QTRY_COMPARE(order.size(), 50);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(order.at(i), i);
    }
};

QTEST_GUILESS_MAIN(tst_NotificationCenter)
#include "tst_notificationcenter.moc"
