// The painted hour gutter and year view, offscreen: which labels the gutter paints in each column
// for zones apart by odd offsets and on a day whose midnight a clock change skips; the year view's
// height for a width, its day tints, today's ring, faded past days, and which clicks report a day
// or a month. What is read is what is painted: the texts and shapes a recording device receives.
#include "ApptKit.h"
#include "ApptTimeGutterView.h"
#include "ApptYearView.h"
#include "KTPaintRecorder.h"

#include <QApplication>
#include <QTest>

namespace {
// The gutter's labels by hour line: the right (grid zone) and left (second zone) text of each.
struct GutterLines
{
    QStringList right;
    QStringList left;
};

GutterLines gutterLines(ApptTimeGutterView &gutter)
{
    KTPaintRecorder recorder(gutter.size());
    KTPaintRecorder::paint(&gutter, recorder);
    QList<KTPaintRecorder::Text> texts = recorder.texts;
    std::stable_sort(texts.begin(), texts.end(),
                     [](const auto &a, const auto &b) { return a.at.y() < b.at.y() - 2; });
    GutterLines out;
    const double half = gutter.width() / 2.0;
    for (const auto &t : texts)
        (gutter.showsTwoZones() && t.at.x() < half ? out.left : out.right) << t.text;
    return out;
}

QList<ApptYearMonth> yearMonths(int year, int count = 12)
{
    static const char *const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
    QList<ApptYearMonth> out;
    for (int i = 0; i < count; ++i) {
        const QDate first(year + i / 12, i % 12 + 1, 1);
        out.append({QString::fromLatin1(names[i % 12]), first.toString(QStringLiteral("yyyy-MM")),
                    first.dayOfWeek() % 7, first.daysInMonth()});
    }
    return out;
}
} // namespace

class tst_ApptSideViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gutterColumns_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("show");
        QTest::addColumn<QString>("leftAt1am"); // empty: one column only
        QTest::addColumn<QString>("leftAt6am");
        QTest::addColumn<QString>("leftAt9am");

        QTest::newRow("+5:30") << "UTC" << "Asia/Kolkata" << "2026-01-15" << true << "6:30am" << "11:30am" << "2:30pm";
        QTest::newRow("-5:00") << "UTC" << "America/New_York" << "2026-01-15" << true << "8pm" << "1am" << "4am";
        QTest::newRow("same offset") << "Europe/Paris" << "Europe/Berlin" << "2026-01-15" << true << "1am" << "6am"
                                     << "9am";
        // Santiago's clocks go from 00:00 to 01:00 on this day: its hours are 3 hours behind UTC.
        QTest::newRow("midnight skipped") << "America/Santiago" << "UTC" << "2026-09-06" << true << "4am" << "9am"
                                          << "12pm";
        // New York moves its clocks at 7am UTC: the labels after it move by an hour, not before.
        QTest::newRow("change later that day") << "UTC" << "America/New_York" << "2026-03-08" << true << "8pm"
                                               << "1am" << "5am";
        // The change in the grid's own zone: 3am in New York is 4 hours before UTC, 1am 5.
        QTest::newRow("change in the grid zone") << "America/New_York" << "UTC" << "2026-03-08" << true << "6am"
                                                 << "10am" << "1pm";
        QTest::newRow("ten letters") << "UTC" << "Asia/Kolkata" << "abcdefghij" << true << "1am" << "6am" << "9am";
        QTest::newRow("not asked") << "UTC" << "Asia/Kolkata" << "2026-01-15" << false << "" << "" << "";
        QTest::newRow("nine characters") << "UTC" << "Asia/Kolkata" << "2026-01-1" << true << "" << "" << "";
        QTest::newRow("second zone invalid") << "UTC" << "Nowhere/Else" << "2026-01-15" << true << "" << "" << "";
    }

    void gutterColumns()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, second);
        QFETCH(QString, date);
        QFETCH(bool, show);
        QFETCH(QString, leftAt1am);
        QFETCH(QString, leftAt6am);
        QFETCH(QString, leftAt9am);

        ApptTimeGutterView gutter;
        gutter.resize(104, 1920);
        gutter.viewerZone = QTimeZone(viewer.toUtf8());
        gutter.secondZone = QTimeZone(second.toUtf8());
        gutter.date = date;
        gutter.showSecondZone = show;
        const GutterLines lines = gutterLines(gutter);

        // The grid zone's 23 inner hours, no midnight, always.
        QCOMPARE(lines.right.size(), 23);
        QCOMPARE(lines.right.first(), QStringLiteral("1am"));
        QCOMPARE(lines.right.at(11), QStringLiteral("12pm"));
        QCOMPARE(lines.right.last(), QStringLiteral("11pm"));
        if (leftAt1am.isEmpty()) {
            QVERIFY(lines.left.isEmpty());
            return;
        }
        QCOMPARE(lines.left.size(), 23);
        QCOMPARE(lines.left.at(0), leftAt1am);
        QCOMPARE(lines.left.at(5), leftAt6am);
        QCOMPARE(lines.left.at(8), leftAt9am);
    }

    void gutterPlaces()
    {
        ApptTimeGutterView gutter;
        gutter.resize(100, 1920);
        gutter.viewerZone = QTimeZone("UTC");
        gutter.secondZone = QTimeZone("Asia/Kolkata");
        gutter.date = QStringLiteral("2026-01-15");
        KTPaintRecorder recorder(gutter.size());

        // One column: labels end 8 px before the right edge, each on its hour line.
        KTPaintRecorder::paint(&gutter, recorder);
        const auto *oneAm = recorder.find(QStringLiteral("1am"));
        QVERIFY(oneAm);
        QVERIFY(oneAm->at.x() > 50 && oneAm->at.x() < 92);
        QVERIFY(oneAm->at.y() > 80 - 6 && oneAm->at.y() < 80 + 12);
        QCOMPARE(oneAm->pixelSize, 10);

        // Two columns: the divider at half the width minus one, the second zone smaller and fainter.
        gutter.showSecondZone = true;
        KTPaintRecorder::paint(&gutter, recorder);
        QRectF divider; // painted in bands: their union
        for (const auto &s : recorder.shapes)
            if (s.bounds.x() == 49 && s.bounds.width() == 1 && s.fill == apptColor(ApptColorRole::Separator))
                divider = divider.united(s.bounds);
        QCOMPARE(divider, QRectF(49, 0, 1, 1920));
        const auto *left = recorder.find(QStringLiteral("6:30am"));
        QVERIFY(left);
        QVERIFY(left->at.x() < 42);
        QCOMPARE(left->pixelSize, 10); // 9.5 px rounds half away from zero
        QCOMPARE(left->color, apptColor(ApptColorRole::TertiaryText));
        QCOMPARE(recorder.find(QStringLiteral("1am"))->color, apptColor(ApptColorRole::SecondaryText));
    }

    void yearHeightForWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("239: one column") << 239 << 1882;
        QTest::newRow("480: two") << 480 << 946;
        QTest::newRow("720: three") << 720 << 634;
        QTest::newRow("1000: four") << 1000 << 478;
    }

    void yearHeightForWidth()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        ApptYearView view;
        QVERIFY(view.hasHeightForWidth());
        QCOMPARE(view.heightForWidth(width), height);
    }

    void yearTintsAndToday()
    {
        ApptYearView view;
        view.resize(1000, 478);
        view.months = yearMonths(2026);
        view.today = QStringLiteral("2026-03-10");
        view.dayCounts = {{"2026-03-02", 2}, {"2026-03-03", 3}, {"2026-03-05", 5}, {"2026-03-06", 6},
                          {"2026-03-07", 0}, {"2026-03-08", -4}, {"2026-03-10", 1}};
        KTPaintRecorder recorder(view.size());
        KTPaintRecorder::paint(&view, recorder);

        // March 2026 starts on a Sunday: day d sits in column (d - 1) % 7, row (d - 1) / 7 of block 2.
        const QRectF block = view.blockRect(2);
        const double cellW = (block.width() - 20) / 7;
        auto mark = [&](int day) {
            const int cell = day - 1;
            return QRectF(block.x() + 10 + cell % 7 * cellW + 1.5, block.y() + 34 + cell / 7 * 17 + 1.5, cellW - 3,
                          14);
        };
        auto shapeAt = [&](int day, bool stroke) -> const KTPaintRecorder::Shape * {
            for (const auto &s : recorder.shapes)
                if (qAbs(s.bounds.x() - mark(day).x()) < 1 && qAbs(s.bounds.y() - mark(day).y()) < 1 &&
                    (stroke ? s.stroke.isValid() && !s.fill.isValid() : s.fill.isValid()))
                    return &s;
            return nullptr;
        };
        const QColor accent = apptColor(ApptColorRole::Accent);
        const QList<std::pair<int, double>> tints{{2, 0.18}, {3, 0.35}, {5, 0.35}, {6, 0.55}, {10, 0.18}};
        for (const auto &[day, alpha] : tints) {
            const auto *s = shapeAt(day, false);
            QVERIFY2(s, qPrintable(QString::number(day)));
            QCOMPARE(s->fill.rgb(), accent.rgb());
            QVERIFY2(qAbs(s->fill.alphaF() - alpha) < 0.01, qPrintable(QString::number(day)));
        }
        QVERIFY(!shapeAt(7, false)); // 0
        QVERIFY(!shapeAt(8, false)); // below 0
        QVERIFY(!shapeAt(4, false)); // no entry
        const auto *ring = shapeAt(10, true);
        QVERIFY(ring);
        QCOMPARE(ring->stroke.rgb(), accent.rgb());
        QVERIFY(!shapeAt(9, true));

        // Past days fainter, today and later in the primary colour; titles in the accent colour.
        QList<KTPaintRecorder::Text> march;
        for (const auto &t : recorder.texts)
            if (block.contains(t.at) && t.at.y() > block.y() + 34)
                march << t;
        QCOMPARE(march.size(), 31);
        QCOMPARE(march.at(8).text, QStringLiteral("9"));
        QCOMPARE(march.at(8).color, apptColor(ApptColorRole::TertiaryText));
        QCOMPARE(march.at(9).color, apptColor(ApptColorRole::PrimaryText));
        QCOMPARE(march.at(30).color, apptColor(ApptColorRole::PrimaryText));
        QCOMPARE(recorder.find(QStringLiteral("March"))->color, accent);

        // Without today no ring, every day primary.
        view.today.clear();
        KTPaintRecorder::paint(&view, recorder);
        QVERIFY(!shapeAt(10, true));
        for (const auto &t : recorder.texts)
            if (t.pixelSize == 10 && t.text == QStringLiteral("1"))
                QCOMPARE(t.color, apptColor(ApptColorRole::PrimaryText));
    }

    void yearPaintsTwelveAndSixRows()
    {
        ApptYearView view;
        view.resize(1000, 640);
        view.months = yearMonths(2026, 13);
        // August 2026 starts on a Saturday: 31 days over six rows, all drawn.
        QCOMPARE(view.months.at(7).leadingBlanks, 6);
        KTPaintRecorder recorder(view.size());
        KTPaintRecorder::paint(&view, recorder);
        QCOMPARE(recorder.readingOrder().count(QStringLiteral("January")), 1); // not the 13th entry
        const QRectF august = view.blockRect(7);
        int augustDays = 0;
        double lowest = 0;
        for (const auto &t : recorder.texts)
            if (august.contains(t.at) && t.at.y() > august.y() + 34) {
                ++augustDays;
                lowest = std::max(lowest, t.at.y());
            }
        QCOMPARE(augustDays, 31);
        QVERIFY(lowest > august.y() + 34 + 5 * 17);
    }

    void yearClicks_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("month");

        // Width 1000: four blocks of 250 per row; January 2026 starts on a Thursday (4 blanks).
        const double cellW = (250 - 20) / 7.0;
        QTest::newRow("month title") << QPointF(100, 15) << int(Qt::LeftButton) << "" << "2026-01";
        QTest::newRow("title over the side inset") << QPointF(3, 12) << int(Qt::LeftButton) << "" << "2026-01";
        QTest::newRow("weekday letters") << QPointF(100, 35) << int(Qt::LeftButton) << "" << "";
        QTest::newRow("blank before the 1st") << QPointF(15, 50) << int(Qt::LeftButton) << "" << "";
        QTest::newRow("the 1st") << QPointF(10 + 4 * cellW + 5, 50) << int(Qt::LeftButton) << "2026-01-01" << "";
        // The grid's right edge is Saturday's: the 3rd, not the 4th on the next row.
        QTest::newRow("right edge of the grid") << QPointF(10 + 7 * cellW, 50) << int(Qt::LeftButton) << "2026-01-03"
                                                << "";
        QTest::newRow("the 31st") << QPointF(10 + 6 * cellW + 5, 44 + 4 * 17 + 5) << int(Qt::LeftButton)
                                  << "2026-01-31" << "";
        QTest::newRow("below the last day") << QPointF(15, 44 + 5 * 17 + 5) << int(Qt::LeftButton) << "" << "";
        QTest::newRow("side inset") << QPointF(4, 60) << int(Qt::LeftButton) << "" << "";
        QTest::newRow("top margin") << QPointF(100, 5) << int(Qt::LeftButton) << "" << "";
        QTest::newRow("second block") << QPointF(250 + 15, 50) << int(Qt::LeftButton) << "2026-02-01" << "";
        QTest::newRow("December title") << QPointF(750 + 100, 10 + 2 * 156 + 8) << int(Qt::LeftButton) << ""
                                        << "2026-12";
        QTest::newRow("13th entry") << QPointF(100, 10 + 3 * 156 + 8) << int(Qt::LeftButton) << "" << "";
        QTest::newRow("13th entry day") << QPointF(200, 10 + 3 * 156 + 50) << int(Qt::LeftButton) << "" << "";
        QTest::newRow("right button") << QPointF(10 + 4 * cellW + 5, 50) << int(Qt::RightButton) << "" << "";
    }

    void yearClicks()
    {
        QFETCH(QPointF, point);
        QFETCH(int, button);
        QFETCH(QString, day);
        QFETCH(QString, month);

        ApptYearView view;
        view.resize(1000, 700);
        view.months = yearMonths(2026, 13);
        QStringList days, months;
        view.onDayClicked = [&](const QString &d) { days << d; };
        view.onMonthClicked = [&](const QString &m) { months << m; };
        QTest::mouseClick(&view, Qt::MouseButton(button), {}, point.toPoint());
        QCOMPARE(days, day.isEmpty() ? QStringList() : QStringList{day});
        QCOMPARE(months, month.isEmpty() ? QStringList() : QStringList{month});

        // Without a day callback a day click does nothing; the month callback is independent.
        view.onDayClicked = nullptr;
        QTest::mouseClick(&view, Qt::MouseButton(button), {}, point.toPoint());
        QCOMPARE(months.size(), month.isEmpty() ? 0 : 2);
    }
};

QTEST_MAIN(tst_ApptSideViews)
#include "tst_apptsideviews.moc"
