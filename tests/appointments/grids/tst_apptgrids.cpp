// The painted appointment grids as a user meets them: where presses on the day grid land, where
// tiles stand and what their gestures report, the column header's reorder and tooltips, the month
// grid's chips, drags and clicks, and the colours each paints in both appearances.
#include "ApptBlockView.h"
#include "ApptColumnHeaderView.h"
#include "ApptDayGridView.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptMonthGridView.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTPaintRecorder.h"
#include "KTPlainText.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>

namespace {
// Sets the mode on the one shared instance, so it outlasts the call and stays in force until the
// next switch. Both test classes therefore set dark again in init(), and the loops that end on
// light leave that behind for whatever follows in the same function.
void useAppearance(bool dark)
{
    KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
}

// What a pixel of the base colour looks like under the given translucent layers.
QColor over(QColor base, std::initializer_list<QColor> layers)
{
    // Lets QPainter do the blending on a single premultiplied pixel instead of computing it by
    // hand. The results are compared exactly with grabbed pixels, so the rounding has to come from
    // the same kind of painting. The layers go on in list order: in {closedShade(), line} the line
    // lies over the shade.
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(base);
    QPainter painter(&image);
    for (const QColor &layer : layers)
        painter.fillRect(QRect(0, 0, 1, 1), layer);
    painter.end();
    return image.pixelColor(0, 0);
}

// The shade expected over time outside the opening hours: white at alpha 11 of 255 on dark, black
// at alpha 12 on light. It reads the appearance at the moment of the call, so it must be called
// after useAppearance() within a loop, not cached before it.
QColor closedShade()
{
    return apptIsDarkAppearance() ? QColor(255, 255, 255, 11) : QColor(0, 0, 0, 12);
}

// Delivers the event straight to the target, whatever widget lies under the point. A tile thus
// goes on receiving moves while the pointer is over another column, as with a real grab. The local
// point is worked out anew at every call, which matters because a dragged tile shifts between two
// moves. sendEvent() returns after the handler has run, so reports can be compared at once.
void sendMouse(QWidget *target, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent event(type, local, local, QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A press, moves and a release on a widget in its own coordinates.
void gesture(QWidget *widget, const QPoint &from, const QList<QPoint> &moves, Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(widget, QEvent::MouseButtonPress, widget->mapToGlobal(from), button, button);
    // A move carries no button of its own, just the ones still held, and a release lists none as
    // held. This is how Qt itself reports them, so handlers can rely on buttons() here as in real
    // use.
    for (const QPoint &p : moves)
        sendMouse(widget, QEvent::MouseMove, widget->mapToGlobal(p), Qt::NoButton, button);
    // The release happens where the last move went, or at the press when there was no move, which
    // makes an empty list a plain click.
    const QPoint end = moves.isEmpty() ? from : moves.last();
    sendMouse(widget, QEvent::MouseButtonRelease, widget->mapToGlobal(end), button, Qt::NoButton);
}

// Builds a booked 'Consult' whose times are minutes since midnight, so 540 to 585 is 9:00 to 9:45.
// The duration follows from the two, and tests that change startMinute and endMinute later must
// keep it in step themselves.
QSharedPointer<Appointment> appointment(int start, int end, const QString &date = QStringLiteral("2026-12-16"))
{
    auto a = QSharedPointer<Appointment>::create();
    a->rid = 1;
    a->resource_id = 7;
    a->resource_name = QStringLiteral("Dr Lee");
    a->appt_type_name = QStringLiteral("Consult");
    a->appt_type_color = QStringLiteral("#2E7D32");
    a->status = QStringLiteral("BOOKED");
    a->localDate = date;
    a->startMinute = start;
    a->endMinute = end;
    a->durationMinutes = end - start;
    // The end stays on the appointment's own date whatever the end minute is, even for 1440. Tests
    // of an appointment that runs into a later day overwrite this field, as that is what turns the
    // resize edge off.
    a->end_local = date + QStringLiteral(" 23:59");
    return a;
}

// One stretch of opening hours in minutes since midnight, in the map form that a column's windows
// hold; interval(615, 1020) is 10:15 to 17:00.
QVariantMap interval(int start, int end)
{
    return {{QStringLiteral("startMin"), start}, {QStringLiteral("endMin"), end}};
}

// A column without windows counts as having no opening hours and is painted closed from top to
// bottom. Tests that need the plain base colour as background pass interval(0, 1440).
QSharedPointer<ApptGridColumn> column(qint64 rid, QVariantList windows = {})
{
    auto c = QSharedPointer<ApptGridColumn>::create();
    c->date = QStringLiteral("2026-12-16");
    c->resourceId = rid;
    c->title = QStringLiteral("Schedule %1").arg(rid);
    c->windows = std::move(windows);
    return c;
}

// Empty times stand for an open end: no start means from midnight, no end means until midnight,
// and neither means the whole day. Capacity and exception_rid are left unset here, and tests fill
// them in where the outcome depends on them.
ApptException exception(const QString &kind, const QString &start = {}, const QString &end = {})
{
    ApptException e;
    e.kind = kind;
    e.time_start = start;
    e.time_end = end;
    return e;
}

// Counts the key presses it receives: shows whether a key reached an ordinary widget.
class KeyCounter : public QWidget
{
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    // Does not hand the event to the base class, so a key that arrives is counted once and goes no
    // further. A count of 0 after a key click means that something took the key before it got
    // here.
    void keyPressEvent(QKeyEvent *) override { ++presses; }
};

// A day grid of three 170 px columns in a scroll area: two schedules of today and a past day,
// with one 45-minute appointment at 9:00 in the first.
struct TileFixture
{
    // Declared first because the members below take its address as parent, and so destroyed last,
    // when it deletes the scroll area and the key counter with it.
    QWidget window;
    QScrollArea *area = new QScrollArea(&window);
    // Created without a parent; setWidget() in the constructor hands it to the scroll area, which
    // deletes it. The pointer must not be deleted by hand.
    ApptDayGridView *grid = new ApptDayGridView(nullptr);
    KeyCounter *other = new KeyCounter(&window);
    QSharedPointer<Appointment> appt = appointment(540, 585);
    QStringList reports;

    TileFixture()
    {
        window.resize(640, 420);
        area->setGeometry(0, 0, 600, 400);
        other->setGeometry(600, 0, 40, 40);
        // 1920 px for 1440 minutes makes 4/3 px a minute, the scale behind all the numbers in
        // these tests: 9:00 is 540 minutes and stands at y 720, and 45 minutes are 60 px. The
        // scroll area keeps this size, as it does not resize its widget by default.
        grid->resize(3 * 170, 1920);
        area->setWidget(grid);
        auto past = column(9);
        past->date = QStringLiteral("2026-12-15");
        past->isPast = true;
        grid->columns = {column(7), column(8), past};
        grid->columns[0]->items = {appt};
        // The callbacks write down what they are told and change nothing: the appointment keeps
        // its times and the grid is not rebuilt. A tile therefore stays where a successful drop
        // left it, while a refused or cancelled one has to return by itself.
        grid->onAppointmentMoved = [this](const QSharedPointer<Appointment> &a, int start,
                                          const QSharedPointer<ApptGridColumn> &c) {
            reports << QStringLiteral("moved %1 %2 %3").arg(a->rid).arg(start).arg(c->resourceId);
        };
        grid->onAppointmentResized = [this](const QSharedPointer<Appointment> &a, int duration) {
            reports << QStringLiteral("resized %1 %2").arg(a->rid).arg(duration);
        };
        grid->onAppointmentClicked = [this](const QSharedPointer<Appointment> &a, ApptBlockView *) {
            reports << QStringLiteral("clicked %1").arg(a->rid);
        };
        grid->render();
        window.show();
        // Scrolled to 600 px, which is 7:30, the tile at y 720 stands 120 px below the top of the
        // view. That is well away from the zones near the edges where a drag scrolls, so short
        // drags leave the scroll position alone.
        area->verticalScrollBar()->setValue(600);
    }
    // Looked up at every call, since render() may put a new tile in the list. It gives null when
    // there is none.
    ApptBlockView *tile() const { return grid->tiles.value(0); }
    // Grid points to the tile's own press, move and release, as the pointer grab delivers them.
    void drag(const QPoint &from, const QList<QPoint> &to, bool release = true)
    {
        // One tile takes the whole gesture, even if a callback rebuilds the grid during the
        // release. The points are grid points and are mapped when each event is sent, so they
        // still mean the same time of day after the view has scrolled. With release false the drag
        // is left open for the caller to look at, and to end.
        ApptBlockView *t = tile();
        sendMouse(t, QEvent::MouseButtonPress, grid->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton);
        for (const QPoint &p : to)
            sendMouse(t, QEvent::MouseMove, grid->mapToGlobal(p), Qt::NoButton, Qt::LeftButton);
        if (release)
            sendMouse(t, QEvent::MouseButtonRelease, grid->mapToGlobal(to.isEmpty() ? from : to.last()),
                      Qt::LeftButton, Qt::NoButton);
    }
};
} // namespace

class tst_ApptGrids : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and before every data row, so each starts dark regardless of
    // where the previous one stopped.
    void init() { useAppearance(true); }

    // Columns: 0 open 10:00-17:00 with a booking band 9:00-12:00, a feed event 13:00-14:00 and
    // a closed block 18:00-19:00; 1 a past day; 2 open 0:00-1:00, 10:15-17:00 and 23:20-24:00.
    void dayGridPresses_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("canOverride");
        QTest::addColumn<bool>("overlayId");
        QTest::addColumn<QString>("report");
        const int left = Qt::LeftButton;
        const int right = Qt::RightButton;
        // Five pixels below the minute's line, which is 3.75 minutes later: y(1000) is 1333 + 5 =
        // 1338, or 16:43, and falls in the half-hour slot from 16:30, minute 990. The offset keeps
        // the points off the exact boundary between two slots.
        auto y = [](int minute) { return int(apptMinutesToPixels(minute)) + 5; };
        QTest::newRow("booking band inside open hours") << QPoint(8, y(600)) << left << false << false
                                                        << "booking 0 9:00";
        // The band swallows a right press. Without that the press would fall through to the open
        // slot beneath it and bring up its menu, as the same time does at x 100.
        QTest::newRow("right press on the band") << QPoint(8, y(600)) << right << false << false << "";
        QTest::newRow("feed event") << QPoint(100, y(790)) << left << false << false << "feed 0";
        QTest::newRow("closed block with an id") << QPoint(100, y(1090)) << left << true << true << "overlay 0";
        // This block takes the press even though it has nothing to report. The column allows
        // overriding and 18:13 is outside its hours, so a press that passed through would show up
        // as 'outside 0 1080'.
        QTest::newRow("closed block without an id") << QPoint(100, y(1090)) << left << true << false << "";
        QTest::newRow("right press on a block") << QPoint(100, y(1090)) << right << true << true << "";
        QTest::newRow("open slot 10:00") << QPoint(100, y(600)) << left << false << false << "slot 0 600";
        QTest::newRow("open slot, right press") << QPoint(100, y(610)) << right << false << false << "menu 0 600";
        QTest::newRow("open slot 16:30") << QPoint(100, y(1000)) << left << false << false << "slot 0 990";
        QTest::newRow("17:00 closed") << QPoint(100, y(1020)) << left << false << false << "";
        // Closing time is exclusive: the slot that starts at 17:00 shares no minute with
        // 10:00-17:00. It counts as outside hours, which is reported when the column may be
        // overridden and ignored when it may not.
        QTest::newRow("17:00 closed, may override") << QPoint(100, y(1020)) << left << true << false
                                                    << "outside 0 1020";
        QTest::newRow("9:30 closed, right press, may override") << QPoint(100, y(575)) << right << true << false
                                                                << "outside 0 570";
        QTest::newRow("past day") << QPoint(250, y(600)) << left << true << false << "past 1";
        QTest::newRow("past day, right press") << QPoint(250, y(600)) << right << true << false << "";
        // A slot counts as open when any part of it does. The slot 10:00-10:30 shares its second
        // half with the window from 10:15, and the report gives the slot's own start, 600, not the
        // window's.
        QTest::newRow("10:00 overlaps 10:15-17:00") << QPoint(400, y(600)) << left << false << false
                                                    << "slot 2 600";
        QTest::newRow("y 0") << QPoint(400, 0) << left << false << false << "slot 2 0";
        // The last row of the grid is minute 1439.25, still inside the slot from 23:30, minute
        // 1410. Together with y 0 this holds both ends of the day; the window from 23:20 to 24:00
        // makes that slot open.
        QTest::newRow("y 1919") << QPoint(400, 1919) << left << false << false << "slot 2 1410";
        // x 530 equals the grid's width, one past its last pixel. The press must be dropped here
        // rather than lead to a fourth column that does not exist.
        QTest::newRow("right of every column") << QPoint(530, y(600)) << left << true << false << "";
        QTest::newRow("middle button") << QPoint(100, y(600)) << int(Qt::MiddleButton) << false << false << "";
    }
    void dayGridPresses()
    {
        QFETCH(QPoint, point);
        QFETCH(int, button);
        QFETCH(bool, canOverride);
        QFETCH(bool, overlayId);
        QFETCH(QString, report);
        ApptDayGridView grid(nullptr);
        grid.resize(530, 1920);
        auto open = column(1, {interval(600, 1020)});
        open->canOverrideHours = canOverride;
        auto booking = exception(QStringLiteral("BOOKING"), QStringLiteral("09:00"), QStringLiteral("12:00"));
        auto closed = exception(QStringLiteral("CLOSED"), QStringLiteral("18:00"), QStringLiteral("19:00"));
        if (overlayId)
            closed.exception_rid = 44;
        open->blocks = {exception(QStringLiteral("FEED"), QStringLiteral("13:00"), QStringLiteral("14:00")), closed,
                        booking};
        auto past = column(2);
        past->isPast = true;
        grid.columns = {open, past, column(3, {interval(0, 60), interval(615, 1020), interval(1400, 1440)})};
        QStringList reports;
        auto index = [&](const QSharedPointer<ApptGridColumn> &c) { return grid.columns.indexOf(c); };
        // Columns are reported by their position in grid.columns, so the rows show that the
        // callback got the very column object that was pressed. All six press callbacks write into
        // one list, which makes an extra report fail the comparison as surely as a missing one.
        grid.onSlotClicked = [&](auto c, int slot, const QPoint &) { reports << QStringLiteral("slot %1 %2").arg(index(c)).arg(slot); };
        grid.onSlotContextMenu = [&](auto c, int slot, const QPoint &) { reports << QStringLiteral("menu %1 %2").arg(index(c)).arg(slot); };
        grid.onOutsideHoursClicked = [&](auto c, int slot, const QPoint &) { reports << QStringLiteral("outside %1 %2").arg(index(c)).arg(slot); };
        grid.onPastDayClicked = [&](auto c) { reports << QStringLiteral("past %1").arg(index(c)); };
        grid.onOverlayClicked = [&](const ApptException &, auto c) { reports << QStringLiteral("overlay %1").arg(index(c)); };
        grid.onFeedEventClicked = [&](const ApptException &, auto c, const QRect &) { reports << QStringLiteral("feed %1").arg(index(c)); };
        grid.onBookingWindowClicked = [&](const ApptException &e, auto c, const QRect &) {
            reports << QStringLiteral("booking %1 %2").arg(index(c)).arg(e.time_start);
        };
        grid.grab(); // presses use the regions of the last paint
        QCOMPARE(grid.hitRegions.size(), 3);
        // The band comes first although it is the last of the three blocks, so the order of the
        // regions follows the painting and not the list that the column was given.
        QCOMPARE(grid.hitRegions.first().exception.kind, QStringLiteral("BOOKING")); // painted first
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(point), QPointF(point), grid.mapToGlobal(QPointF(point)),
                          Qt::MouseButton(button), Qt::MouseButton(button), Qt::NoModifier);
        QApplication::sendEvent(&grid, &press);
        // The rows write the band's start as 9:00, while the callback passes on the exception's
        // own text, 09:00. Replacing it here affects just the booking row, because no other report
        // contains that text.
        QCOMPARE(reports, report.isEmpty() ? QStringList() : QStringList{report.replace("9:00", "09:00")});
    }

    // Where a tile stands in a 170 px column (left and right margins 18 and 3 px: the booking band
    // runs down the left edge).
    void tileGeometry_data()
    {
        QTest::addColumn<int>("columnIndex");
        QTest::addColumn<int>("lane");
        QTest::addColumn<int>("laneCount");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QRectF>("expected");
        // The column's 170 px less the margins of 18 and 3 leave 149 px for the tile. 10:00 is 600
        // minutes, so the top is at 600 * 4/3 = 800, and an hour is 80 px high.
        QTest::newRow("alone, 10:00-11:00") << 0 << 0 << 1 << 600 << 660 << QRectF(18, 800, 149, 80);
        QTest::newRow("5 minutes: 22 px floor") << 0 << 0 << 1 << 600 << 605 << QRectF(18, 800, 149, 22);
        QTest::newRow("23:00 to a later day") << 0 << 0 << 1 << 1380 << 1440 << QRectF(18, 1840, 149, 80);
        // Lanes share the 149 px with gaps of 2 px: (149 - 3 * 2) / 4 = 35.75 wide, one lane every
        // 37.75. The last starts at 3 * 37.75 = 113.25 after the second column's left margin, 170
        // + 18 = 188.
        QTest::newRow("four lanes, last, second column") << 1 << 3 << 4 << 600 << 660
                                                          << QRectF(3 * 37.75 + 188, 800, 35.75, 80);
        // Twenty lanes would be (149 - 19 * 2) / 20 = 5.55 px wide. The floor of 12 px widens the
        // tile but not the distance between lanes, which stays 7.55, so neighbours overlap and the
        // last one reaches past the column's edge.
        QTest::newRow("twenty lanes: 12 px floor") << 0 << 19 << 20 << 600 << 660
                                                    << QRectF(19 * 7.55 + 18, 800, 12, 80);
        // A start before midnight is held at the top of the grid, while the height still counts
        // all 90 minutes: 90 * 4/3 = 120.
        QTest::newRow("began the day before") << 0 << 0 << 1 << -30 << 60 << QRectF(18, 0, 149, 120);
    }
    void tileGeometry()
    {
        QFETCH(int, columnIndex);
        QFETCH(int, lane);
        QFETCH(int, laneCount);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QRectF, expected);
        ApptDayGridView grid(nullptr);
        grid.resize(340, 1920);
        grid.columns = {column(7), column(8)};
        auto a = appointment(start, end);
        a->lane = lane;
        a->laneCount = laneCount;
        grid.columns[columnIndex]->items = {a};
        grid.render();
        QCOMPARE(grid.tiles.size(), 1);
        // Widgets stand on whole pixels, and the tile takes the smallest such rectangle that
        // covers the computed one. The last of four lanes, 301.25 to 337, becomes x 301 and width
        // 36.
        QCOMPARE(grid.tiles.first()->geometry(), expected.toAlignedRect());
        QCOMPARE(grid.tiles.first()->parentWidget(), &grid);
    }

    void tileLabelsAndLocks()
    {
        ApptDayGridView grid(nullptr);
        grid.resize(510, 1920);
        auto merged = column(0);
        merged->allSchedules = true;
        auto past = column(9);
        past->isPast = true;
        auto preview = column(8);
        preview->readOnly = true;
        grid.columns = {column(7), merged, past, preview};
        // Every column gets the same appointment, so differences between the four tiles come from
        // the column's flags alone. The merged column names the schedule in place of the type,
        // because its tiles may belong to different people.
        for (const auto &c : grid.columns)
            c->items = {appointment(570, 600)};
        grid.render();
        QCOMPARE(grid.tiles.size(), 4);
        QCOMPARE(grid.tiles[0]->label, QStringLiteral("9:30am Consult"));
        QCOMPARE(grid.tiles[1]->label, QStringLiteral("9:30am Dr Lee"));
        QCOMPARE(grid.tiles[0]->locked, false);
        QCOMPARE(grid.tiles[2]->locked, true);
        QCOMPARE(grid.tiles[3]->locked, true);

        // A re-render with fewer appointments leaves only as many tiles shown as there are.
        grid.columns = {column(7)};
        grid.columns[0]->items = {appointment(600, 660)};
        grid.render();
        QCOMPARE(grid.tiles.size(), 1);
        int shown = 0;
        // Counts the tiles still owned by the grid, not the ones in its list, so a leftover that
        // dropped out of the list but stayed on the screen would be found. isVisibleTo() is needed
        // because the grid itself is not shown, which makes isVisible() false for all of them.
        for (auto *tile : grid.findChildren<ApptBlockView *>())
            shown += tile->isVisibleTo(&grid) ? 1 : 0;
        QCOMPARE(shown, 1);
        QCOMPARE(grid.tiles[0]->locked, false);
        QCOMPARE(grid.tiles[0]->label, QStringLiteral("10am Consult"));
    }

    // Closed time, hour lines, separators and the now line, sampled in both appearances without
    // rebuilding the grid in between.
    void dayGridColours()
    {
        ApptDayGridView grid(nullptr);
        // With 341 px for two columns the separator falls on x 170 and the right edge on x 340,
        // which are the two columns of pixels sampled below.
        grid.resize(341, 1920);
        auto today = column(7, {interval(600, 1020)});
        today->isToday = true;
        grid.columns = {today, column(8)};
        grid.nowMinute = 570;
        // Rendered once, before the appearances change. The grabs in the loop must pick up the new
        // colours by painting alone, which would fail if colours were stored when the grid is
        // built.
        grid.render();
        for (bool dark : {true, false}) {
            useAppearance(dark);
            const QImage image = grid.grab().toImage();
            const QColor base = apptColor(ApptColorRole::Base);
            const QColor line = apptColor(ApptColorRole::Separator);
            const QColor halfLine = apptColorWithAlpha(line, line.alphaF() * 0.4);
            QCOMPARE(image.pixelColor(100, 980), base); // 12:15, open
            QCOMPARE(image.pixelColor(100, 660), over(base, {closedShade()})); // 8:15, before opening
            QCOMPARE(image.pixelColor(100, 1410), over(base, {closedShade()})); // 17:37, after closing
            QCOMPARE(image.pixelColor(270, 980), over(base, {closedShade()})); // no hours at all
            QCOMPARE(image.pixelColor(100, 880), over(base, {line})); // 11:00
            QCOMPARE(image.pixelColor(100, 920), over(base, {halfLine})); // 11:30
            // The separator is drawn over the closed shade of the second column, hence two layers
            // in that order. The right edge below has no shade beneath it.
            QCOMPARE(image.pixelColor(170, 980), over(base, {closedShade(), line})); // separator
            QCOMPARE(image.pixelColor(340, 980), over(base, {line})); // right edge
            QCOMPARE(image.pixelColor(100, 760), apptColor(ApptColorRole::Red)); // now, 9:30
            // 9:30 is a half-hour line too, so in the column that is not today the faint line
            // shows at the height where today's column has the red one.
            QCOMPARE(image.pixelColor(270, 760), over(base, {closedShade(), halfLine})); // not today
        }
        // Minute 1441 lies past the end of the day and draws no now line, whereas minute 0 is a
        // valid time and draws one on the very first row. Treating 0 as 'not set' would break the
        // second check.
        grid.nowMinute = 1441;
        const QImage none = grid.grab().toImage();
        QVERIFY(none.pixelColor(100, 760) != apptColor(ApptColorRole::Red));
        grid.nowMinute = 0;
        QCOMPARE(grid.grab().toImage().pixelColor(100, 0), apptColor(ApptColorRole::Red));
    }

    // Where the exceptions of a 170 px column stand, and what a press there would hit.
    void exceptionGeometry_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("capacity"); // -1: none
        QTest::addColumn<bool>("informational");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("slotCapacity");
        QTest::addColumn<QRect>("expected");
        // Exceptions fill the column from x 1 to 168, leaving 1 px at each side. A limit of 1 out
        // of 4 seats blocks the other three: 168 * 3/4 = 126 px, set against the right side at 169
        // - 126 = 43.
        QTest::newRow("limit 1 of 4: three quarters at the right")
            << "LIMIT" << 1 << false << "09:00" << "10:00" << 4 << QRect(43, 720, 126, 80);
        // A reference takes up its own seats instead of the remainder: 1 of 4 is 168 / 4 = 42 px,
        // starting at 169 - 42 = 127.
        QTest::newRow("ref 1 of 4: a quarter") << "REF" << 1 << false << "09:00" << "10:00" << 4
                                               << QRect(127, 720, 42, 80);
        QTest::newRow("limit without capacity: full share") << "LIMIT" << -1 << false << "09:00" << "10:00" << 4
                                                            << QRect(1, 720, 168, 80);
        QTest::newRow("closed, whole day") << "CLOSED" << -1 << false << "" << "" << 4 << QRect(1, 0, 168, 1920);
        QTest::newRow("from 17:00 to midnight") << "CLOSED" << -1 << false << "17:00" << "" << 1
                                                << QRect(1, 1360, 168, 560);
        // An end of 00:00 means the midnight that closes the day, so with no start it covers all
        // 1920 px rather than nothing.
        QTest::newRow("until 00:00: whole day") << "CLOSED" << -1 << false << "" << "00:00" << 1
                                                << QRect(1, 0, 168, 1920);
        // An end before the start belongs to the next day, and this day's part runs to midnight:
        // 22:00 is y 1760, which leaves 160 px.
        QTest::newRow("ends before it starts: to midnight") << "CLOSED" << -1 << false << "22:00" << "02:00" << 1
                                                             << QRect(1, 1760, 168, 160);
        // An informational event takes no seats and is drawn as a strip of 24 px at the right,
        // whatever the slot capacity is.
        QTest::newRow("informational feed event") << "FEED" << -1 << true << "09:00" << "10:00" << 4
                                                  << QRect(145, 720, 24, 80);
        QTest::newRow("feed event, 1 of 4 seats") << "FEED" << 1 << false << "09:00" << "10:00" << 4
                                                  << QRect(127, 720, 42, 80);
        QTest::newRow("feed event on a single seat") << "FEED" << -1 << false << "09:00" << "10:00" << 1
                                                     << QRect(1, 720, 168, 80);
        QTest::newRow("booking band") << "BOOKING" << -1 << false << "09:00" << "10:00" << 4
                                      << QRect(1, 720, 16, 80);
    }
    void exceptionGeometry()
    {
        QFETCH(QString, kind);
        QFETCH(int, capacity);
        QFETCH(bool, informational);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(int, slotCapacity);
        QFETCH(QRect, expected);
        ApptDayGridView grid(nullptr);
        grid.resize(170, 1920);
        // Open all day, so that no closed shade lies beside the block. The check just outside its
        // left edge expects the bare base colour.
        auto c = column(7, {interval(0, 1440)});
        c->slotCapacity = slotCapacity;
        auto e = exception(kind, start, end);
        e.informational = informational;
        e.label = QStringLiteral("Lunch");
        // The rows use -1 for 'no capacity'. It must not reach the field, since an unset capacity
        // and a number lead to different widths; 'limit without capacity' fills the column.
        if (capacity >= 0)
            e.capacity = capacity;
        c->blocks = {e};
        grid.columns = {c};
        const QImage image = grid.grab().toImage();
        QCOMPARE(grid.hitRegions.size(), 1);
        QCOMPARE(grid.hitRegions.first().rect, expected);
        // Something is painted inside, nothing just outside on the left.
        const QColor base = apptColor(ApptColorRole::Base);
        const QPoint inside = expected.center();
        QVERIFY(image.pixelColor(inside) != base);
        // Blocks that start at x 1 have no free pixel to their left and are skipped. The others
        // run from 9:00 to 10:00, so the centre row is 759, one above the half-hour line at 760
        // that would otherwise be sampled instead of the base colour.
        if (expected.left() > 2)
            QCOMPARE(image.pixelColor(expected.left() - 2, inside.y()), base);
        if (kind == "BOOKING") // the solid bar of the band
            QCOMPARE(image.pixelColor(expected.left() + 1, inside.y()), apptColor(ApptColorRole::Green));
    }

    // The "LIMIT" text shows the label, a middle dot and the capacity, centred at the block's top.
    void exceptionText()
    {
        ApptDayGridView grid(nullptr);
        grid.resize(170, 1920);
        auto c = column(7, {interval(0, 1440)});
        c->slotCapacity = 4;
        auto e = exception(QStringLiteral("LIMIT"), QStringLiteral("09:00"), QStringLiteral("10:00"));
        e.label = QStringLiteral("Lunch");
        e.capacity = 1;
        c->blocks = {e};
        grid.columns = {c};
        const QImage withText = grid.grab().toImage();
        // The strip for the text: 2 px inside the block at the top and both sides, and 13 px high.
        // The block itself is the one from the geometry rows, 126 px wide from x 43.
        const QRect band(43 + 2, 720 + 2, 126 - 4, 13);
        bool textPixels = false;
        const QColor block = withText.pixelColor(43 + 3, 720 + 40);
        for (int x = band.left(); x <= band.right() && !textPixels; ++x)
            for (int y = band.top(); y <= band.bottom() && !textPixels; ++y)
                textPixels = withText.pixelColor(x, y).lightness() - block.lightness() > 40;
        QVERIFY(textPixels);
        const double textWidth = apptTextWidth(QStringLiteral("Lunch \u00B7 max 1"), apptFont(9.5, 500));
        // Centred: the band's first and last columns are clear of text.
        const int margin = int((band.width() - textWidth) / 2) - 2;
        // Makes sure that the two checks below mean something. If the text nearly filled the
        // strip, its outer pixels could touch the edges even when it is centred.
        QVERIFY(margin > 4);
        for (int y = band.top(); y <= band.bottom(); ++y) {
            QVERIFY(withText.pixelColor(band.left() + 1, y).lightness() - block.lightness() <= 40);
            QVERIFY(withText.pixelColor(band.right() - 1, y).lightness() - block.lightness() <= 40);
        }
    }

    void tileGestures_data()
    {
        QTest::addColumn<QPoint>("press"); // grid points; the tile stands at (18, 720, 149, 60)
        QTest::addColumn<QList<QPoint>>("moves");
        QTest::addColumn<QString>("endLocal");
        QTest::addColumn<QString>("report");
        // The pointer goes down 107 px, which is 80.25 minutes. 9:00 becomes 10:20, the nearest
        // quarter hour is 10:15, minute 615, and x 220 lies in the second column, schedule 8.
        QTest::newRow("move to the next column, snapped to 15 minutes")
            << QPoint(50, 740) << QList<QPoint>{QPoint(60, 750), QPoint(220, 847)} << "" << "moved 1 615 8";
        // The whole appointment has to fit in the day, so the latest start is 1440 - 45 = 1395
        // however far down the pointer goes.
        QTest::newRow("move down to the end of the day stops at 1395")
            << QPoint(50, 740) << QList<QPoint>{QPoint(60, 750), QPoint(60, 2600)} << "" << "moved 1 1395 7";
        QTest::newRow("over a past day: stays in the last column, nothing changed")
            << QPoint(50, 740) << QList<QPoint>{QPoint(60, 740), QPoint(400, 740)} << "" << "";
        // A past day is not a target and leaves the last valid one standing. The drop therefore
        // goes to schedule 8 at an unchanged 9:00, not back to where the drag began.
        QTest::newRow("past day after another column: dropped on that one")
            << QPoint(50, 740) << QList<QPoint>{QPoint(220, 740), QPoint(400, 740)} << "" << "moved 1 540 8";
        // The distance is the sum of both directions: 2 + 1 = 3 stays a click, while 2 + 2 = 4 in
        // the next row starts a drag. That drag ends on the same quarter hour, so it reports
        // neither a move nor a click.
        QTest::newRow("3 px is a click") << QPoint(50, 740) << QList<QPoint>{QPoint(52, 741)} << "" << "clicked 1";
        QTest::newRow("4 px drags; same place reports nothing")
            << QPoint(50, 740) << QList<QPoint>{QPoint(52, 742)} << "" << "";
        // The press is 5 px above the tile's lower edge, where it resizes instead of moving. 45 px
        // down adds 33.75 minutes to 45, and 78.75 snaps to 75.
        QTest::newRow("resize by 30 minutes") << QPoint(50, 775) << QList<QPoint>{QPoint(50, 820)} << ""
                                              << "resized 1 75";
        QTest::newRow("resize above the start: 15 minutes") << QPoint(50, 775) << QList<QPoint>{QPoint(50, 600)}
                                                            << "" << "resized 1 15";
        // The end stops at midnight, so the longest duration from 9:00 is 1440 - 540 = 900.
        QTest::newRow("resize past midnight: to 1440") << QPoint(50, 775) << QList<QPoint>{QPoint(50, 2600)} << ""
                                                       << "resized 1 900";
        QTest::newRow("resize back to the same length: nothing")
            << QPoint(50, 775) << QList<QPoint>{QPoint(50, 820), QPoint(50, 780)} << "" << "";
        // The same press as in the resize rows, but the end lies on another day and cannot be
        // dragged here. The tile moves instead: 25 px are 18.75 minutes, and 9:18 snaps to 9:15,
        // minute 555.
        QTest::newRow("ends on a later day: the resize edge moves")
            << QPoint(50, 775) << QList<QPoint>{QPoint(220, 800)} << "2026-12-17 00:30" << "moved 1 555 8";
    }
    void tileGestures()
    {
        QFETCH(QPoint, press);
        QFETCH(QList<QPoint>, moves);
        QFETCH(QString, endLocal);
        QFETCH(QString, report);
        TileFixture f;
        if (!endLocal.isEmpty())
            f.appt->end_local = endLocal;
        QCOMPARE(f.tile()->geometry(), QRect(18, 720, 149, 60));
        f.drag(press, moves);
        QCOMPARE(f.reports, report.isEmpty() ? QStringList() : QStringList{report});
        // After a reported move or resize the tile keeps its new place, as the fixture does not
        // render again. In the other cases no one would correct it, so the tile has to restore its
        // geometry, label and opacity itself.
        if (report.isEmpty() || report.startsWith("clicked")) { // put back as it was
            QCOMPARE(f.tile()->geometry(), QRect(18, 720, 149, 60));
            QCOMPARE(f.tile()->label, QStringLiteral("9am Consult"));
            QCOMPARE(f.tile()->opacity, 1.0);
        }
        // No drag machinery is left behind: Escape reaches an ordinary widget.
        QTest::keyClick(f.other, Qt::Key_Escape);
        QCOMPARE(f.other->presses, 1);
    }

    // What the tile shows while it is dragged, and Escape putting it back.
    void tileDragShowsAndEscapes()
    {
        TileFixture f;
        f.drag(QPoint(50, 740), {QPoint(60, 750), QPoint(220, 847)}, false);
        ApptBlockView *tile = f.tile();
        QCOMPARE(tile->label, QStringLiteral("10:15am \u2013 11am"));
        // The tile shows the snapped place, not the pointer's: minute 615 is y 820 and the second
        // column's margin ends at 188. The label gives the times it would have after a drop, 45
        // minutes from 10:15.
        QCOMPARE(tile->geometry(), QRect(188, 820, 149, 60));
        QCOMPARE(tile->opacity, 0.75);
        QTest::keyClick(f.other, Qt::Key_Escape);
        QCOMPARE(f.other->presses, 0); // consumed by the drag
        QCOMPARE(tile->geometry(), QRect(18, 720, 149, 60));
        QCOMPARE(tile->label, QStringLiteral("9am Consult"));
        QCOMPARE(tile->opacity, 1.0);
        // The button is still down when Escape ends the drag, so a release always comes
        // afterwards. It must count neither as a drop nor as a click.
        sendMouse(tile, QEvent::MouseButtonRelease, f.grid->mapToGlobal(QPoint(220, 847)), Qt::LeftButton,
                  Qt::NoButton);
        QCOMPARE(f.reports, QStringList());
        QTest::keyClick(f.other, Qt::Key_Escape);
        QCOMPARE(f.other->presses, 1);

        // A resize: the tile grows with the pointer, never under 18 px.
        f.drag(QPoint(50, 775), {QPoint(50, 900)}, false);
        // From 720 to 900 are 180 px or 135 minutes, which makes the end 11:15, minute 675.
        QCOMPARE(tile->height(), int(apptMinutesToPixels(675 - 540)));
        QCOMPARE(tile->label, QStringLiteral("9am \u2013 11:15am"));
        sendMouse(tile, QEvent::MouseMove, f.grid->mapToGlobal(QPoint(50, 600)), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(tile->height(), 20);
        sendMouse(tile, QEvent::MouseButtonRelease, f.grid->mapToGlobal(QPoint(50, 600)), Qt::LeftButton,
                  Qt::NoButton);
        QCOMPARE(f.reports, QStringList{QStringLiteral("resized 1 15")});
        QCOMPARE(tile->height(), 20); // 15 minutes, kept until the screen re-renders

        // Locked and completed tiles do not drag; a completed one is dimmed.
        f.reports.clear();
        f.appt->status = QStringLiteral("COMPLETED");
        // Rendering applies the new status and may replace the tile, so the pointer taken at the
        // start is no longer used and f.tile() is asked again.
        f.grid->render();
        QCOMPARE(f.tile()->opacity, 0.55);
        f.drag(QPoint(50, 740), {QPoint(220, 847)});
        QCOMPARE(f.reports, QStringList());
        QCOMPARE(f.tile()->geometry(), QRect(18, 720, 149, 60));
    }

    // A drop whose callback rebuilds the grid, and a rebuild in the middle of a drag.
    void tileRebuiltFromItsCallback()
    {
        TileFixture f;
        // Does what a screen would do on a drop: gives the appointment its new times, puts it in
        // the target column and renders, all while the dragged tile is still inside its release
        // handler. Destroying that tile at once would leave the handler running on a deleted
        // object.
        f.grid->onAppointmentMoved = [&](const QSharedPointer<Appointment> &a, int start, auto target) {
            a->startMinute = start;
            a->endMinute = start + 45;
            f.grid->columns[0]->items.clear();
            target->items = {a};
            f.grid->render();
            f.reports << QStringLiteral("moved");
        };
        // A QPointer turns null when the tile is deleted, so the checks can tell a tile that is
        // hidden from one that is gone.
        QPointer<ApptBlockView> dragged = f.tile();
        f.drag(QPoint(50, 740), {QPoint(60, 750), QPoint(220, 847)});
        QCOMPARE(f.reports, QStringList{QStringLiteral("moved")});
        // The dragged tile outlives its own callback, hidden, with its drag timer stopped.
        QVERIFY(dragged);
        QVERIFY(!dragged->isVisible());
        QVERIFY(dragged->autoScrollTimer && !dragged->autoScrollTimer->isActive());
        QCOMPARE(f.grid->tiles.size(), 1);
        QVERIFY(f.grid->tiles.first() != dragged.data() || !dragged);
        QCOMPARE(f.grid->tiles.first()->geometry(), QRect(188, 820, 149, 60));
        // Deferred deletion waits for the event loop, which this check keeps running until the
        // pointer is null. The checks above depend on no events having been processed before them.
        QTRY_VERIFY(!dragged); // released once the event loop ran
        QTest::keyClick(f.other, Qt::Key_Escape);
        QCOMPARE(f.other->presses, 1);

        // A rebuild while a tile is dragged cancels the drag; nothing is reported later.
        f.reports.clear();
        dragged = f.tile();
        // The rebuilt tile stands at (188, 820), so this presses its top edge, and the move of 10
        // + 80 px is well over the threshold for a drag.
        sendMouse(dragged, QEvent::MouseButtonPress, f.grid->mapToGlobal(QPoint(220, 820)), Qt::LeftButton,
                  Qt::LeftButton);
        sendMouse(dragged, QEvent::MouseMove, f.grid->mapToGlobal(QPoint(230, 900)), Qt::NoButton, Qt::LeftButton);
        QVERIFY(dragged->dragging);
        // Stands for a refresh that arrives while the user is dragging. The tile may be kept or
        // replaced, and the checks accept both as long as nothing drags any more.
        f.grid->render();
        QVERIFY(!dragged || !dragged->dragging);
        // The rest of the gesture reaches a tile that no longer drags.
        if (dragged) {
            sendMouse(dragged, QEvent::MouseMove, f.grid->mapToGlobal(QPoint(240, 1000)), Qt::NoButton,
                      Qt::LeftButton);
            sendMouse(dragged, QEvent::MouseButtonRelease, f.grid->mapToGlobal(QPoint(240, 1000)), Qt::LeftButton,
                      Qt::NoButton);
        }
        QCOMPARE(f.grid->tiles.first()->geometry(), QRect(188, 820, 149, 60));
        QTest::keyClick(f.other, Qt::Key_Escape);
        // The counter runs on from the first half, so 2 means that this Escape arrived as well.
        QCOMPARE(f.other->presses, 2);
        QCOMPARE(f.reports, QStringList());
    }

    // One auto-scroll step for a pointer at a viewport row (the view starts scrolled to 600).
    void autoScroll_data()
    {
        QTest::addColumn<int>("row"); // negative: from the bottom row
        QTest::addColumn<int>("step");
        // The zone is 20 rows deep and the step grows towards the edge: 20 - row at the top, so 20
        // at row 0 and 10 at row 10. The smallest step is 4, which replaces the 1 that row 19
        // would give, and the largest is 60.
        QTest::newRow("top row") << 0 << -20;
        QTest::newRow("row 10") << 10 << -10;
        QTest::newRow("row 19, the least step") << 19 << -4;
        QTest::newRow("row 20, outside the zone") << 20 << 0;
        QTest::newRow("far above, the largest step") << -1000 << -60;
        // At the bottom the step is the row less the first row outside the zone, counted
        // downwards, so the last row gives 19 and not 20. Nineteen rows above it the step is 0 and
        // scrolling stops.
        QTest::newRow("bottom row") << -1 << 19;
        QTest::newRow("18 rows above the bottom") << -19 << 4;
        QTest::newRow("19 rows above the bottom") << -20 << 0;
    }
    void autoScroll()
    {
        QFETCH(int, row);
        QFETCH(int, step);
        TileFixture f;
        QWidget *viewport = f.area->viewport();
        const int bottom = viewport->height() - 1;
        // Turns the table's rows into viewport rows: -1 is the bottom row, -19 is 18 rows above
        // it. The value -1000 is a marker for a point 200 px above the view, far enough for the
        // step to reach its limit.
        const int y = row == -1000 ? -200 : (row < 0 ? bottom + row + 1 : row);
        const int before = f.area->verticalScrollBar()->value();
        QCOMPARE(before, 600);
        const bool scrolled = f.grid->autoScroll(viewport->mapToGlobal(QPoint(100, y)));
        // The return value tells whether the view scrolled, so it must be false outside the zone,
        // where the scroll bar stays put too.
        QCOMPARE(scrolled, step != 0);
        QCOMPARE(f.area->verticalScrollBar()->value(), before + step);
    }

    void dragScrollsNearTheEdge()
    {
        TileFixture f;
        QWidget *viewport = f.area->viewport();
        // The bottom row of the view in grid points, taken before the drag at scroll position 600.
        // The last move then lands in the zone and scrolls by 19 at once, without waiting for the
        // timer, hence 619.
        const QPoint edge = f.grid->mapFrom(viewport, QPoint(100, viewport->height() - 1));
        f.drag(QPoint(50, 740), {QPoint(60, 750), edge}, false);
        QCOMPARE(f.area->verticalScrollBar()->value(), 619);
        // The tile follows the pointer into the newly shown part.
        QVERIFY(f.tile()->y() > 720);
        // Ends the drag that was left open. The tile goes back to its place in the grid; the
        // scroll position is not checked, as it has moved on with the drag.
        QTest::keyClick(f.other, Qt::Key_Escape);
        QCOMPARE(f.tile()->geometry(), QRect(18, 720, 149, 60));
    }

    // Tile painting: the colour bar, the no-show red, the shadow look, people lines.
    void tilePainting()
    {
        {
            // One grid through both appearances: the tiles re-colour without a rebuild.
            ApptDayGridView grid(nullptr);
            grid.resize(340, 1920);
            grid.columns = {column(7), column(8)};
            auto booked = appointment(540, 600);
            auto noShow = appointment(540, 600);
            noShow->status = QStringLiteral("NOSHOW");
            grid.columns[0]->items = {booked};
            grid.columns[1]->items = {noShow};
            grid.render();
            for (bool dark : {true, false}) {
                useAppearance(dark);
                const QImage a = grid.tiles[0]->grab().toImage();
                const QImage b = grid.tiles[1]->grab().toImage();
                // x 1 lies in the colour bar at the tile's left edge. It keeps the type's exact
                // colour in both appearances, while a no-show replaces it with the red of the
                // current one.
                QCOMPARE(a.pixelColor(1, 30), QColor(0x2E, 0x7D, 0x32)); // the type's colour bar
                QCOMPARE(b.pixelColor(1, 30), apptColor(ApptColorRole::Red));
                QCOMPARE(grid.tiles[0]->toolTip(), QStringLiteral("Consult \u2014 Dr Lee"));
            }
        }

        // Without a title the people are listed: one line "%1 +%2" when only one fits. It
        // paints exactly as the same text as a title would.
        ApptDayGridView grid(nullptr);
        grid.resize(170, 1920);
        grid.columns = {column(7)};
        auto people = appointment(540, 570); // 40 px: 36 painted, one line under the first
        people->contact_name = QStringLiteral("Ann <b>Ho</b>");
        // Two participants besides the contact make three people: the first is named and the
        // others are counted, giving 'Ann <b>Ho</b> +2'. The angle brackets show that names are
        // painted and put in the tooltip as plain text.
        people->participants = {ApptParticipant{}, ApptParticipant{}};
        people->participants[0].contact_name = QStringLiteral("Bob");
        people->participants[1].contact_name = QStringLiteral("Cy");
        grid.columns[0]->items = {people};
        grid.render();
        const QImage listed = grid.tiles[0]->grab().toImage();
        QCOMPARE(grid.tiles[0]->toolTip(), KTPlainText::toolTip(QStringLiteral("Consult \u2014 Dr Lee \u2014 Ann <b>Ho</b>, Bob, Cy")));
        auto titled = appointment(540, 570);
        titled->title = QStringLiteral("Ann <b>Ho</b> +2");
        grid.columns[0]->items = {titled};
        grid.render();
        QCOMPARE(grid.tiles[0]->grab().toImage(), listed);
        // Changes the appointment in place without rendering again, so the tile must read the
        // title when it paints. It also shows that the equality above can fail: without the '+2'
        // the picture is a different one.
        titled->title = QStringLiteral("Ann <b>Ho</b>");
        grid.tiles[0]->update();
        QVERIFY(grid.tiles[0]->grab().toImage() != listed);
    }

    // Three schedule headers 170 px wide: a drag ends where the pointer is released.
    void headerReorder_data()
    {
        QTest::addColumn<int>("header");
        QTest::addColumn<int>("releaseX");
        QTest::addColumn<QString>("report");
        // x 400 is 2.35 header widths, nearest to boundary 2. Taking header 0 out first shifts the
        // rest down by one, so it ends at index 1, the place the report names.
        QTest::newRow("first to x 400") << 0 << 400 << "reordered 0 1";
        QTest::newRow("last to x 10") << 2 << 10 << "reordered 2 0";
        // x 300 is 1.76 widths and rounds to boundary 2, the header's own right side. Dropping it
        // there changes no order, so nothing is reported.
        QTest::newRow("middle to its own boundary") << 1 << 300 << "";
        QTest::newRow("first past the end") << 0 << 900 << "reordered 0 2";
        // The press is at x 255 and the pointer also goes 10 px down on the way. Only the sideways
        // distance counts in the header, so 3 px are still a click.
        QTest::newRow("3 px is a click") << 1 << 258 << "clicked 1";
        QTest::newRow("4 px drags") << 1 << 259 << "";
    }
    void headerReorder()
    {
        QFETCH(int, header);
        QFETCH(int, releaseX);
        QFETCH(QString, report);
        ApptColumnHeaderView view(nullptr);
        view.resize(510, 44);
        view.columns = {column(1), column(2), column(3)};
        QStringList reports;
        view.onColumnsReordered = [&](int from, int to) { reports << QStringLiteral("reordered %1 %2").arg(from).arg(to); };
        view.onColumnClicked = [&](auto c) { reports << QStringLiteral("clicked %1").arg(view.columns.indexOf(c)); };
        const QPoint press(header * 170 + 85, 20);
        sendMouse(&view, QEvent::MouseButtonPress, view.mapToGlobal(press), Qt::LeftButton, Qt::LeftButton);
        sendMouse(&view, QEvent::MouseMove, view.mapToGlobal(QPoint(releaseX, 30)), Qt::NoButton, Qt::LeftButton);
        // Looked at while the button is still down, since the bar belongs to the drag; the click
        // row skips it. Boundaries 0 and 510 lie at the very edges, so the sample is pulled in to
        // x 1 and x 509.
        if (view.dragging) { // the insertion bar at the nearest boundary, in the accent colour
            const int boundary = int(std::clamp<long long>(std::llround(releaseX / 170.0), 0, 3)) * 170;
            const QImage image = view.grab().toImage();
            QCOMPARE(image.pixelColor(std::clamp(boundary, 1, 509), 22), apptColor(ApptColorRole::Accent));
        }
        sendMouse(&view, QEvent::MouseButtonRelease, view.mapToGlobal(QPoint(releaseX, 30)), Qt::LeftButton,
                  Qt::NoButton);
        QCOMPARE(reports, report.isEmpty() ? QStringList() : QStringList{report});
    }

    void headerWeekAndTooltips()
    {
        ApptColumnHeaderView view(nullptr);
        view.resize(340, 44);
        auto sunday = column(0);
        sunday->title = QStringLiteral("Sun");
        sunday->dayNumber = QStringLiteral("14");
        auto monday = column(0);
        monday->title = QStringLiteral("Mon");
        monday->dayNumber = QStringLiteral("15");
        monday->isToday = true;
        view.columns = {sunday, monday};
        QStringList reports;
        view.onColumnsReordered = [&](int, int) { reports << QStringLiteral("reordered"); };
        view.onColumnClicked = [&](auto c) { reports << c->title; };
        // Far enough for a drag in the schedule view. With day numbers set, the release counts as
        // a click on the column under it, so it reports Monday although the press was on Sunday.
        gesture(&view, QPoint(85, 20), {QPoint(120, 20), QPoint(250, 20)});
        QCOMPARE(reports, QStringList{QStringLiteral("Mon")}); // the week view never reorders
        // Today's number sits on an accent circle.
        for (bool dark : {true, false}) {
            useAppearance(dark);
            const QImage image = view.grab().toImage();
            // Ten pixels left of the column's centre, a point inside the circle but beside the
            // digits. The same point under Sunday shows the plain window colour, so the circle
            // belongs to today alone.
            QCOMPARE(image.pixelColor(170 + 85 - 10, 30), apptColor(ApptColorRole::Accent));
            QCOMPARE(image.pixelColor(85 - 10, 30), apptColor(ApptColorRole::Window));
        }

        // Tooltips: the zone note shown literally; a header without one hides it.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Set after the column was given to the view. Both share the object, so the tooltip
        // request finds the note without any rebuild.
        sunday->zoneNote = QStringLiteral("<b>Dr Lee</b> works in Pacific Time");
        QHelpEvent help(QEvent::ToolTip, QPoint(20, 20), view.mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(&view, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), KTPlainText::toolTip(sunday->zoneNote));
        QHelpEvent other(QEvent::ToolTip, QPoint(200, 20), view.mapToGlobal(QPoint(200, 20)));
        QApplication::sendEvent(&view, &other);
        // Monday has no note. A tooltip may take a moment to disappear, which is why this keeps
        // trying instead of checking once.
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // A schedule kept in another zone names it under a clock drawn from the program's own
    // symbols (no emoji font needed), the two centred together over the column.
    void headerZoneClock()
    {
        QVERIFY(KTImages::hasSymbol("clock"));
        ApptColumnHeaderView view(nullptr);
        view.resize(340, 44);
        auto lee = column(1);
        lee->title = QStringLiteral("Dr Lee");
        auto desk = column(2);
        desk->title = QStringLiteral("Berlin desk");
        desk->zoneName = QStringLiteral("Berlin");
        view.columns = {lee, desk};
        for (bool dark : {false, true}) {
            useAppearance(dark);
            // Records what the header paints instead of comparing pixels, so the place of the text
            // and the identity of the picture can be checked separately.
            KTPaintRecorder recorder(view.size());
            KTPaintRecorder::paint(&view, recorder);
            const auto *zone = recorder.find(QStringLiteral("Berlin"));
            QVERIFY(zone);
            QVERIFY(!recorder.find(QStringLiteral("\U0001F558 Berlin")));
            const qint64 clock =
                KTImages::symbolPixmap("clock", 11, apptColor(ApptColorRole::SecondaryText)).cacheKey();
            // Just the second column has a zone name, so one picture in all also shows that the
            // first column gets no clock.
            QCOMPARE(recorder.pictures.size(), 1);
            const QRectF icon = recorder.pictures.first().bounds;
            // The keys match when both are the same pixmap, so this relies on symbolPixmap()
            // sharing one for equal name, size and colour. It ties the clock to the secondary text
            // colour of the current appearance.
            QCOMPARE(recorder.pictures.first().cacheKey, clock);
            // The clock ends at most 5 px before the name, stays inside the second column, which
            // begins at x 170, and keeps to the upper half of the 44 px header.
            QVERIFY(icon.right() <= zone->at.x() && icon.right() >= zone->at.x() - 5);
            QVERIFY(icon.left() > 170 && icon.top() >= 0 && icon.bottom() < 22);
            // Centred: as much room left of the clock as right of the name, within a pixel or two.
            const double textRight = zone->at.x() + QFontMetricsF(apptFont(9.5, 400)).horizontalAdvance("Berlin");
            // 174 and 336 are the second column's edges, 170 and 340, each moved in by 4 px. Equal
            // room on both sides means that the clock and the name are centred as one group and
            // not the name alone.
            QVERIFY2(qAbs((icon.left() - 174) - (336 - textRight)) <= 2.5,
                     qPrintable(QStringLiteral("%1 %2").arg(icon.left()).arg(textRight)));
        }
    }
};

// April 2025 in a 700 x 624 month grid: cells of 100 x 100 from Sunday 2025-03-30; today is
// 2025-04-10; five appointments on the 15th, one yesterday, one on the 20th.
class tst_ApptMonthGrid : public QObject
{
    Q_OBJECT
    struct Fixture
    {
        ApptMonthGridView view{nullptr};
        QStringList reports;
        Fixture()
        {
            // 24 px go to the row above the days and 600 to six weeks, so a cell is 100 px square.
            // The 15th is the 17th date, third column and third row, at (200, 224).
            view.resize(700, 624);
            const QDate first(2025, 3, 30);
            for (int i = 0; i < 42; ++i)
                view.dates << first.addDays(i).toString(Qt::ISODate);
            view.monthPrefix = QStringLiteral("2025-04");
            view.today = QStringLiteral("2025-04-10");
            for (int i = 0; i < 5; ++i) {
                auto a = appointment(540 + 60 * i, 570 + 60 * i, QStringLiteral("2025-04-15"));
                a->rid = 10 + i;
                a->title = QStringLiteral("Visit %1").arg(i);
                view.appointmentsByDay[a->localDate] << a;
            }
            auto old = appointment(600, 630, QStringLiteral("2025-04-09"));
            old->rid = 20;
            view.appointmentsByDay[old->localDate] << old;
            view.onAppointmentMoved = [this](auto a, const QString &date) {
                reports << QStringLiteral("moved %1 %2").arg(a->rid).arg(date);
            };
            view.onAppointmentClicked = [this](auto a, const QRect &r) {
                reports << QStringLiteral("chip %1 %2,%3").arg(a->rid).arg(r.x()).arg(r.y());
            };
            view.onDayClicked = [this](const QString &date) { reports << QStringLiteral("day %1").arg(date); };
            // The grab fills chipHits, and without it a press would find no chip. Anything that
            // changes the appointments or the size later needs another grab first.
            view.grab(); // presses use the chips of the last paint
        }
        QPoint cellCentre(const QString &date) const
        {
            return view.cellRect(int(view.dates.indexOf(date))).center().toPoint();
        }
        QPoint firstChip(const QString &date) const
        {
            const QRectF cell = view.cellRect(int(view.dates.indexOf(date)));
            // 30 px in from the cell's left and 29 down from its top is inside the first chip,
            // which starts 4 px in and 21 px down.
            return QPoint(int(cell.x()) + 30, int(cell.y()) + 29);
        }
    };

private Q_SLOTS:
    void init() { useAppearance(true); }

    void gestures_data()
    {
        QTest::addColumn<QString>("from"); // a chip's day, or "cell DATE" for a day outside chips
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("report");
        QTest::newRow("chip to another day") << "2025-04-15" << "2025-04-17" << "moved 10 2025-04-17";
        // Today is still a valid target, unlike the days before it and the days of other months
        // shown in the grid; dropping on those reports nothing.
        QTest::newRow("chip to today") << "2025-04-15" << "2025-04-10" << "moved 10 2025-04-10";
        QTest::newRow("chip on its own day") << "2025-04-15" << "2025-04-15" << "";
        QTest::newRow("chip on a past day") << "2025-04-15" << "2025-04-05" << "";
        QTest::newRow("chip on the next month") << "2025-04-15" << "2025-05-02" << "";
        // The callback gets the chip's rectangle in the view, so that something can be placed
        // beside it: the cell at (200, 224) plus (4, 21) is 204,245.
        QTest::newRow("chip clicked") << "2025-04-15" << "" << "chip 10 204,245";
        // A chip of a past day cannot be dragged, so the gesture ends as a click on the day under
        // the release. Pressed and released in place, the same chip still reports itself, as the
        // next row shows.
        QTest::newRow("yesterday's chip does not drag") << "2025-04-09" << "2025-04-17" << "day 2025-04-17";
        QTest::newRow("yesterday's chip clicked") << "2025-04-09" << "" << "chip 20 304,145";
        QTest::newRow("day clicked") << "cell 2025-04-17" << "" << "day 2025-04-17";
        QTest::newRow("past day of the month clicked") << "cell 2025-04-02" << "" << "day 2025-04-02";
        QTest::newRow("day of the last month clicked") << "cell 2025-03-31" << "" << "";
    }
    void gestures()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, report);
        Fixture f;
        const QPoint start = from.startsWith("cell ") ? f.cellCentre(from.mid(5)) : f.firstChip(from);
        QList<QPoint> moves;
        // The first move adds up to 3 + 1 = 4 px, just enough to start a drag, and the second goes
        // to the target day.
        if (!to.isEmpty())
            moves = {start + QPoint(3, 1), f.cellCentre(to)};
        gesture(&f.view, start, moves);
        QCOMPARE(f.reports, report.isEmpty() ? QStringList() : QStringList{report});
    }

    void shortDragIsAClick()
    {
        Fixture f;
        const QPoint chip = f.firstChip(QStringLiteral("2025-04-15"));
        gesture(&f.view, chip, {chip + QPoint(2, 1)});
        QCOMPARE(f.reports, QStringList{QStringLiteral("chip 10 204,245")});
        f.reports.clear();
        // While dragging, a ghost chip follows the pointer and the target day is outlined.
        sendMouse(&f.view, QEvent::MouseButtonPress, f.view.mapToGlobal(chip), Qt::LeftButton, Qt::LeftButton);
        const QPoint target = f.cellCentre(QStringLiteral("2025-04-17"));
        sendMouse(&f.view, QEvent::MouseMove, f.view.mapToGlobal(target), Qt::NoButton, Qt::LeftButton);
        const QImage image = f.view.grab().toImage();
        const QRectF cell = f.view.cellRect(int(f.view.dates.indexOf(QStringLiteral("2025-04-17"))));
        // One pixel inside the target's left side, halfway down, where the outline runs and the
        // ghost's position does not matter for the other checks.
        QCOMPARE(image.pixelColor(int(cell.x()) + 1, int(cell.center().y())), apptColor(ApptColorRole::Accent));
        // 55 px left of the pointer is x 395, in the cell of the 16th. That day is empty, unshaded
        // and not outlined, so any colour but the base there comes from the ghost.
        QVERIFY(image.pixelColor(target + QPoint(-55, 0)) != apptColor(ApptColorRole::Base)); // the ghost
        sendMouse(&f.view, QEvent::MouseButtonRelease, f.view.mapToGlobal(target), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(f.reports, QStringList{QStringLiteral("moved 10 2025-04-17")});
    }

    // Two chips and the count: the five-appointment day differs from a two-appointment day only
    // in the "%1 appts" line under the chips.
    void chipsAndCount()
    {
        Fixture f;
        const QString day = QStringLiteral("2025-04-15");
        int chips = 0;
        for (const auto &hit : f.view.chipHits)
            chips += hit.appointment->localDate == day ? 1 : 0;
        QCOMPARE(chips, 2);
        const QImage five = f.view.grab().toImage();
        // Leaves the two appointments whose chips are shown. The chips stay the same, and the
        // count line goes because there is no more to count.
        f.view.appointmentsByDay[day] = f.view.appointmentsByDay[day].mid(0, 2);
        const QImage two = f.view.grab().toImage();
        const QRectF cell = f.view.cellRect(int(f.view.dates.indexOf(day)));
        const QRect countLine(int(cell.x()) + 6, int(cell.y()) + 57, int(cell.width()) - 12, 12);
        QRect changed;
        for (int y = 0; y < five.height(); ++y)
            for (int x = 0; x < five.width(); ++x)
                if (five.pixel(x, y) != two.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        // Collects every differing pixel of the whole view into one rectangle. Checking that it
        // lies in the count line shows at once that the line appeared and that nothing else moved.
        QVERIFY(!changed.isEmpty());
        QVERIFY2(countLine.contains(changed), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(changed.x()).arg(changed.y()).arg(changed.width()).arg(changed.height())));
        // The count is as wide as its text.
        const double width = apptTextWidth(QStringLiteral("5 appts"), apptFont(9.5, 500));
        QVERIFY(std::abs(changed.width() - width) <= 3);

        // In short cells only the chips that fit, and no count.
        f.view.appointmentsByDay[day] = {};
        for (int i = 0; i < 5; ++i)
            f.view.appointmentsByDay[day] << appointment(540, 570, day);
        // Cells of 50 px instead of 100. chipHits still describes the old layout until the grab on
        // the next line paints again.
        f.view.resize(700, 24 + 6 * 50);
        f.view.grab();
        chips = 0;
        for (const auto &hit : f.view.chipHits)
            chips += hit.appointment->localDate == day ? 1 : 0;
        QCOMPARE(chips, 1);
    }

    // Today's outline, past and foreign days shaded, the chip colours, in both appearances.
    void colours()
    {
        Fixture f;
        for (bool dark : {true, false}) {
            useAppearance(dark);
            const QImage image = f.view.grab().toImage();
            const QColor base = apptColor(ApptColorRole::Base);
            const QColor shade = dark ? QColor(255, 255, 255, 11) : QColor(0, 0, 0, 12);
            // The 10th is in the fifth column of the second row, at (400, 124), so x 401 is one
            // pixel inside its left side, on the outline.
            QCOMPARE(image.pixelColor(401, 200), apptColor(ApptColorRole::Accent)); // today, 2025-04-10
            QCOMPARE(image.pixelColor(650, 100), over(base, {shade})); // past, 2025-04-05
            QCOMPARE(image.pixelColor(50, 100), over(base, {shade})); // 2025-03-30, last month
            QCOMPARE(image.pixelColor(50, 300), base); // 2025-04-13, ahead
            // A chip: the type's colour at the chip alpha.
            const QColor chip = apptColorWithAlpha(QColor(0x2E, 0x7D, 0x32), dark ? 0.3 : 0.16);
            // The chip's right end, beyond its short text, so the sample shows the fill alone. The
            // fill is translucent and is blended over the base before comparing.
            QCOMPARE(image.pixelColor(293, 253), over(base, {chip})); // right end of the 15th's first chip
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Collects the results of both classes. qExec() returns non-zero when something failed, and
    // joining with |= keeps a failure of the first class from being overwritten by a clean run of
    // the second.
    int status = 0;
    {
        tst_ApptGrids grids;
        status |= QTest::qExec(&grids, argc, argv);
    }
    {
        tst_ApptMonthGrid month;
        status |= QTest::qExec(&month, argc, argv);
    }
    return status;
}

#include "tst_apptgrids.moc"
