/*
 * Checks the colours, fonts and small painted widgets of the call intelligence views. Widgets are
 * rendered into an image filled with a sentinel colour, and single pixels then tell what was
 * painted and what was left alone. Colours depend on the mode held by the one KTAppearance
 * instance, which outlives each case, so a case that expects the colours of a certain mode sets it
 * first.
 */
#include "CIKit.h"
#include "CIWidgets.h"
#include "KTAppearance.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolButton>

namespace {
// Has to differ from every colour the widgets paint, because a pixel of this value counts as
// untouched.
const QColor kSentinel(1, 2, 3);

// What the widget paints by itself, over a sentinel colour.
QImage paintOf(QWidget *w)
{
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(kSentinel);
    // The empty flags switch off the defaults of render(), which would draw the window background
    // and the children. The background would cover the sentinel and hide which pixels the widget
    // paints itself.
    w->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// The x range of the bottom row that is not the sentinel, as "from-to", or "none".
QString bottomLine(const QImage &image)
{
    // Remembers the first and the last painted pixel, both inclusive, so a gap between them would
    // not show. A row 100 wide with an inset of 10 gives "10-89".
    int from = -1, to = -1;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, image.height() - 1) != kSentinel) {
            if (from < 0)
                from = x;
            to = x;
        }
    return from < 0 ? QString("none") : QString("%1-%2").arg(from).arg(to);
}

// Mixes the palette's text colour into its window colour with share w: 0 gives the window, 1 the
// text. The palette is read at the time of the call, so the appearance has to be set before.
QColor blended(double w)
{
    const QColor a = QApplication::palette().color(QPalette::Window);
    const QColor b = QApplication::palette().color(QPalette::WindowText);
    return QColor::fromRgbF(float(a.redF() * (1 - w) + b.redF() * w), float(a.greenF() * (1 - w) + b.greenF() * w),
                            float(a.blueF() * (1 - w) + b.blueF() * w));
}
} // namespace

class tst_CIKit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The rows sit on both sides of each limit: 3 is the last red score, 4 the first yellow, 6 the
    // last yellow and 7 the first green. A negative score is red as well.
    void scoreColors_data()
    {
        QTest::addColumn<qint64>("score");
        QTest::addColumn<QString>("color");
        QTest::newRow("-1") << qint64(-1) << "red";
        QTest::newRow("3") << qint64(3) << "red";
        QTest::newRow("4") << qint64(4) << "yellow";
        QTest::newRow("6") << qint64(6) << "yellow";
        QTest::newRow("7") << qint64(7) << "green";
    }
    void scoreColors()
    {
        QFETCH(qint64, score);
        QFETCH(QString, color);
        for (int mode : {KTAppearance::Dark, KTAppearance::Light}) {
            KTAppearance::instance()->setMode(mode);
            // Computed inside the loop because ciRed() and the others return different shades in
            // the two modes.
            const QColor expected = color == "red" ? ciRed() : color == "yellow" ? ciYellow() : ciGreen();
            QCOMPARE(ciScoreColor(score), expected);
        }
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        // The loop compares the functions only with one another; these literal values pin the
        // actual shades.
        QCOMPARE(ciColorName(ciRed()), QString("#ff453a"));
        KTAppearance::instance()->setMode(KTAppearance::Light);
        QCOMPARE(ciColorName(ciRed()), QString("#ff3b30"));
    }

    void blendsFollowTheAppearance()
    {
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        QVERIFY(KTAppearance::instance()->isDark());
        // The share of the text colour differs by mode, 0.55 in dark and 0.5 in light. Comparing
        // rgb() limits the check to 8 bits per channel, as QColor stores 16 and would differ on
        // rounding.
        QCOMPARE(ciSecondaryText().rgb(), blended(0.55).rgb());
        QCOMPARE(ciSeparatorColor().rgb(), blended(0.16).rgb());
        KTAppearance::instance()->setMode(KTAppearance::Light);
        QVERIFY(!KTAppearance::instance()->isDark());
        QCOMPARE(ciSecondaryText().rgb(), blended(0.5).rgb());
        QCOMPARE(ciTertiaryText().rgb(), blended(0.26).rgb());
    }

    void fonts()
    {
        // Pixel sizes are whole numbers, so the size is rounded and not cut off: 12.5 gives 13 and
        // 12.49 gives 12.
        QCOMPARE(ciFont(600, 12.5).pixelSize(), 13);
        QCOMPARE(ciFont(600, 12.49).pixelSize(), 12);
        QCOMPARE(ciFont(600, 12.5).weight(), QFont::DemiBold);
        QLabel *label = ciLabel("<b>Eve</b>", 400, QColor(Qt::red), nullptr, 13);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // Looks at the Inactive group, which Qt uses while the window is not active; a colour set
        // only for the active state would change when focus leaves.
        QCOMPARE(label->palette().color(QPalette::Inactive, QPalette::WindowText), QColor(Qt::red));
        delete label;
        QToolButton *button = ciIconButton("phone.fill", ciGreen(), 16, "Call", nullptr);
        QCOMPARE(button->accessibleName(), QString("Call"));
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QVERIFY(!button->icon().isNull());
        delete button;
    }

    // An inset of -1 means that the setter is not called. The inset applies to both sides: in a
    // width of 100, an inset of 10 leaves pixels 10 to 89, and 50 leaves 100 - 2 * 50 = 0, so no
    // line. A full separator ignores the inset, even one set afterwards.
    void rowLines_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("inset");
        QTest::addColumn<QString>("line");
        QTest::newRow("new row") << false << -1 << "none";
        QTest::newRow("full, inset ignored") << true << 30 << "0-99";
        QTest::newRow("inset 0") << false << 0 << "0-99";
        QTest::newRow("inset 10") << false << 10 << "10-89";
        QTest::newRow("inset half") << false << 50 << "none";
    }
    void rowLines()
    {
        QFETCH(bool, full);
        QFETCH(int, inset);
        CIRowWidget row;
        row.resize(100, 20);
        if (full)
            row.setFullSeparator(true);
        if (inset != -1)
            row.setSeparatorInset(inset);
        const QImage image = paintOf(&row);
        QTEST(bottomLine(image), "line");
        // Without a fill colour the row must paint nothing but its line, so whatever lies behind
        // it stays visible.
        QCOMPARE(image.pixelColor(50, 5), kSentinel);
        if (bottomLine(image) != "none")
            QCOMPARE(image.pixelColor(image.width() / 2, 19).rgb(), ciSeparatorColor().rgb());
        row.setFillColor(QColor(Qt::blue));
        QCOMPARE(paintOf(&row).pixelColor(50, 5), QColor(Qt::blue));
    }

    void circles_data()
    {
        QTest::addColumn<int>("diameter");
        QTest::addColumn<int>("textSize");
        QTest::addColumn<int>("symbolSize");
        QTest::newRow("24") << 24 << 10 << 11;
        QTest::newRow("32") << 32 << 13 << 14;
    }
    void circles()
    {
        QFETCH(int, diameter);
        QTEST(CICircleView::textPixelSize(diameter), "textSize");
        QTEST(CICircleView::symbolSize(diameter), "symbolSize");
        const QColor color(Qt::red);
        CICircleView ring(color, "", "", diameter);
        CICircleView symbol(color, "", "phone.fill", diameter);
        CICircleView text(color, "7", "", diameter);
        CICircleView both(color, "7", "phone.fill", diameter);
        QCOMPARE(ring.size(), QSize(diameter, diameter));
        const QImage ringImage = paintOf(&ring);
        // The ring is drawn on the square from 1 to d - 1; the corner stays untouched.
        QCOMPARE(ringImage.pixelColor(0, 0), kSentinel);
        QCOMPARE(ringImage.pixelColor(diameter / 2, 1).rgb(), color.rgb());
        QVERIFY(paintOf(&symbol) != ringImage);
        QVERIFY(paintOf(&text) != ringImage);
        // With both a text and a symbol given, the text wins and the symbol is not drawn.
        QCOMPARE(paintOf(&both), paintOf(&text));
        // A score of 8 lies in the green range, which starts at 7. The circle has no parent here,
        // so the case deletes it.
        CICircleView *score = ciScoreCircle(8, diameter, nullptr);
        QCOMPARE(score->text(), QString("8"));
        QCOMPARE(score->color(), ciGreen());
        delete score;
    }

    void hairlineAndBox()
    {
        CIHairline line;
        QCOMPARE(line.maximumHeight(), 1);
        line.resize(40, 1);
        QCOMPARE(paintOf(&line).pixelColor(20, 0).rgb(), ciSeparatorColor().rgb());
        CIRatingBox box;
        box.resize(60, 40);
        const QImage image = paintOf(&box);
        // Only the outline is painted: the middle stays free, the top edge is drawn, and the
        // corner pixel is left out.
        QCOMPARE(image.pixelColor(30, 20), kSentinel);
        QVERIFY(image.pixelColor(30, 0) != kSentinel);
        QCOMPARE(image.pixelColor(0, 0), kSentinel);
    }
};

QTEST_MAIN(tst_CIKit)
#include "tst_cikit.moc"
