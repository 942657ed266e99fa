/*
 * Drives a side car gutter with synthetic mouse events and compares the whole-pixel drag deltas
 * and drag ends it reports, then checks the pixels it paints. The drag cases push global x
 * positions through send(), which delivers synchronously, so the callbacks have filled the local
 * variables before the comparisons run. The painting case renders the widget to an image in both
 * appearance modes.
 */
#include "KTAppearance.h"
#include "KTShellTheme.h"
#include "KTSideCarGutterView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

namespace {
void send(QWidget *w, QEvent::Type type, double globalX, Qt::MouseButton button, Qt::MouseButtons held)
{
    // The local position stays fixed while the global x varies, as when the gutter travels with
    // the pointer. Deltas taken from local coordinates would come out as 0.
    const QPointF local(4, 10);
    QMouseEvent event(type, local, QPointF(globalX, 300), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}
} // namespace

class tst_SideCarGutter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dragDeltas_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QList<double>>("moves");
        QTest::addColumn<QList<int>>("reports");
        const QList<double> steps{101, 102, 103};
        QTest::newRow("left, one pixel at a time") << int(Qt::LeftButton) << steps << QList<int>{1, 1, 1};
        // The press is at 100, so 100.3 and 100.49 stay on that pixel and report nothing, not even
        // 0. 100.5 rounds to 101 and reports 1, then 99.4 rounds to 99 and reports -2.
        QTest::newRow("left, sub-pixel moves add up") << int(Qt::LeftButton) << QList<double>{100.3, 100.49, 100.5, 99.4}
                                                      << QList<int>{1, -2};
        // Each delta counts from the previous move, not from the press: 100 to 90 is -10, 90 to 70
        // is -20.
        QTest::newRow("left, to the left") << int(Qt::LeftButton) << QList<double>{90, 70} << QList<int>{-10, -20};
        QTest::newRow("right") << int(Qt::RightButton) << steps << QList<int>{};
        QTest::newRow("middle") << int(Qt::MiddleButton) << steps << QList<int>{};
    }
    void dragDeltas()
    {
        QFETCH(int, button);
        QFETCH(QList<double>, moves);
        QFETCH(QList<int>, reports);
        KTSideCarGutterView gutter;
        gutter.resize(8, 400);
        QList<int> seen;
        int ends = 0;
        gutter.onDragDelta = [&seen](int delta) { seen << delta; };
        gutter.onDragEnd = [&ends] { ++ends; };
        const auto b = Qt::MouseButton(button);
        send(&gutter, QEvent::MouseButtonPress, 100, b, b);
        for (double x : moves)
            send(&gutter, QEvent::MouseMove, x, Qt::NoButton, b);
        send(&gutter, QEvent::MouseButtonRelease, moves.last(), b, Qt::NoButton);
        QCOMPARE(seen, reports);
        // The right and middle rows expect an end as well, although they report no deltas.
        QCOMPARE(ends, 1);
    }

    void movesWithoutTheLeftButtonReportNothing()
    {
        KTSideCarGutterView gutter;
        QList<int> seen;
        int ends = 0;
        gutter.onDragDelta = [&seen](int delta) { seen << delta; };
        send(&gutter, QEvent::MouseMove, 50, Qt::NoButton, Qt::NoButton);
        send(&gutter, QEvent::MouseButtonRelease, 50, Qt::LeftButton, Qt::NoButton); // no handler: nothing
        gutter.onDragEnd = [&ends] { ++ends; };
        // The end is reported without a preceding press and for the right button too.
        send(&gutter, QEvent::MouseButtonRelease, 50, Qt::RightButton, Qt::NoButton);
        QVERIFY(seen.isEmpty());
        QCOMPARE(ends, 1);
    }

    void paintsItsLineInTheMiddle()
    {
        for (int mode : {KTAppearance::Dark, KTAppearance::Light}) {
            KTAppearance::instance()->setMode(mode);
            KTSideCarGutterView gutter;
            gutter.resize(8, 40);
            const QImage image = gutter.grab().toImage();
            const QColor background = KTShellTheme::backgroundColor();
            // Comparing rgb() values ignores differences in colour model or in precision beyond 8
            // bits, which would make two QColor objects unequal.
            QCOMPARE(image.pixelColor(1, 20).rgb(), background.rgb());
            QVERIFY(image.pixelColor(4, 20) != image.pixelColor(1, 20));
            QCOMPARE(image.pixelColor(3, 20), image.pixelColor(1, 20));
            QCOMPARE(image.pixelColor(5, 20), image.pixelColor(1, 20));
        }
    }
};

QTEST_MAIN(tst_SideCarGutter)
#include "tst_sidecargutter.moc"
