/*
 * Lays out appointment tiles over a painted time grid and turns mouse presses into callbacks.
 * render() places the tiles from columns and columnWidth and asks for a repaint; paintEvent() then
 * draws what lies beneath them and rebuilds hitRegions as it goes. A press is looked up in those
 * regions first, and only then translated into a column and a half-hour slot. Whoever changes
 * columns or columnWidth has to call render() afterwards, because the tiles keep their old
 * geometry until then.
 */
#include "ApptDayGridView.h"

#include "ApptBlockView.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "KTAppearance.h"
#include "KTJson.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {
// Both keys must match the ones used in the maps of ApptGridColumn::windows, which shading and
// slot presses read through the two helpers below.
const QString kStartKey = QStringLiteral("startMin");
const QString kEndKey = QStringLiteral("endMin");

int apptIntervalStartMinute(const QVariant &interval)
{
    return int(KTJson::toInt64(interval.toMap().value(kStartKey), 0));
}

int apptIntervalEndMinute(const QVariant &interval)
{
    return int(KTJson::toInt64(interval.toMap().value(kEndKey), 0));
}

void apptDrawHatch(QPainter *painter, const QRectF &rect, const QColor &color)
{
    painter->save();
    // Intersecting keeps a clip that is already set, such as that of a partial repaint, while
    // cutting off the line ends that stick out at both sides.
    painter->setClipRect(rect, Qt::IntersectClip);
    painter->setPen(QPen(color, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    for (double c = rect.x() - rect.height(); c < rect.x() + rect.width(); c += 8)
        painter->drawLine(QPointF(c, rect.y()), QPointF(c + rect.height(), rect.y() + rect.height()));
    painter->restore();
}

void strokeInset(QPainter &painter, const QRectF &rect, const QColor &color, bool dashed)
{
    QPen pen(color, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    if (dashed)
        pen.setDashPattern({4, 3});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Half a pixel inwards puts the 1 px pen on pixel centres, so the outline is sharp and stays
    // within the rect.
    painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
}

// Nearly transparent, so it has to be laid over the base colour just once per area; a second layer
// would show as a darker or lighter patch.
QColor closedColor()
{
    return apptIsDarkAppearance() ? QColor(255, 255, 255, 11) : QColor(0, 0, 0, 12);
}
} // namespace

ApptDayGridView::ApptDayGridView(QWidget *parent)
    : QWidget(parent)
{
    // Promises Qt that each paint covers its whole area, which is why paintEvent() starts by
    // filling the dirty rect.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Colours are looked up while painting, so a repaint is enough to take on a new appearance.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, qOverload<>(&QWidget::update));
}

ApptDayGridView::~ApptDayGridView() = default;

// Gives -1 for an x outside the columns. With a width of 170, x = 340 gives 2 and x = -1 gives -1.
// The range is tested while the value is still a double, since converting NaN or a huge number to
// int is undefined.
int ApptDayGridView::columnIndexAtX(double x) const
{
    const double index = std::floor(x / std::max(1.0, columnWidth));
    if (std::isnan(index) || index < 0 || index >= double(columns.size()))
        return -1;
    return int(index);
}

// Accepts the -1 of columnIndexAtX(); the result is null for that, and also where the list itself
// holds a null entry.
QSharedPointer<ApptGridColumn> ApptDayGridView::columnAt(int index) const
{
    if (index < 0 || index >= columns.size())
        return {};
    return columns.at(index);
}

void ApptDayGridView::render()
{
    // Tiles are reused from one render to the next (creating hundreds of widgets per reload costs
    // more than a frame). A tile that is pressed, dragging or running a callback is left alone:
    // it is hidden and released once the event loop has run, as is anything beyond the pool.
    QList<ApptBlockView *> reusable;
    reusable.reserve(tiles.size() + m_spareTiles.size());
    for (ApptBlockView *tile : std::as_const(tiles)) {
        // Comes before the busy test, so that the test sees the tile as it is once its drag has
        // been cancelled.
        tile->cancelDrag();
        if (tile->isBusy()) {
            tile->hide();
            tile->deleteLater();
        } else {
            reusable.append(tile);
        }
    }
    // Tiles that were just visible are used first, the hidden spares after them, and new widgets
    // are created only when both have run out.
    reusable += m_spareTiles;
    m_spareTiles.clear();
    tiles.clear();

    qsizetype next = 0;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QSharedPointer<ApptGridColumn> &column = columns.at(i);
        if (!column)
            continue;
        const bool locked = column->isPast || column->readOnly;
        for (const QSharedPointer<Appointment> &appointment : std::as_const(column->items)) {
            if (!appointment)
                continue;
            const Appointment &a = *appointment;
            // Lanes share what the margins leave of the column. At 170 px and two lanes each gets
            // (170 - 18 - 1) / 2 = 75.5 px, so lane 1 of column 0 starts at 93.5 and its tile is
            // 73.5 px wide.
            const double laneWidth = (columnWidth - kTileLeftMargin - kTileRightMargin) / std::max(1, a.laneCount);
            const double x = a.lane * laneWidth + (kTileLeftMargin + i * columnWidth);
            const double y = apptMinutesToPixels(std::max(0, a.startMinute));
            const double w = std::max(12.0, laneWidth - 2);
            // The minimum keeps short appointments readable and clickable: 15 minutes would be 20
            // px and become 22, so such a tile reaches slightly past its end time.
            const double h = std::max(22.0, apptMinutesToPixels(a.endMinute - a.startMinute));

            ApptBlockView *tile = next < reusable.size() ? reusable.at(next++) : new ApptBlockView(this);
            // A pooled tile still carries the state of its former appointment, so it is reset
            // before anything new is set on it.
            tile->resetForReuse();
            tile->setGeometry(QRectF(x, y, w, h).toAlignedRect());
            // Both values go into one arg() call, so a percent sign followed by a digit in a name
            // is not taken for a placeholder.
            tile->label = QStringLiteral("%1 %2").arg(apptFormatTimeOfDay(a.startMinute),
                                                      column->allSchedules ? a.resource_name : a.appt_type_name);
            tile->setAppointment(appointment);
            tile->locked = locked;
            // Set again at each render, as tiles put back into the pool lose their handler. The
            // screen's callback is looked up at click time, so it may be set or changed after
            // render().
            tile->onClick = [this](ApptBlockView *clicked) {
                if (!onAppointmentClicked)
                    return;
                // The callback may render again or replace onAppointmentClicked. The local copies
                // keep the running function and the appointment alive until it returns.
                const auto callback = onAppointmentClicked;
                const QSharedPointer<Appointment> shown = clicked->appointment;
                callback(shown, clicked);
            };
            // A child added to a visible parent stays hidden until it is shown, and tiles from the
            // spare pool were hidden on purpose.
            if (tile->isHidden())
                tile->show();
            tiles.append(tile);
        }
    }
    // Leftover tiles go to the pool without appointment, handler and cached picture, so a hidden
    // tile does not keep old data or image memory alive.
    for (; next < reusable.size(); ++next) {
        ApptBlockView *spare = reusable.at(next);
        spare->hide();
        spare->resetForReuse();
        spare->onClick = nullptr;
        spare->appointment.reset();
        spare->m_picture = QImage();
        spare->m_paintKey.clear();
        m_spareTiles.append(spare);
    }
    // Moving tiles does not redraw the closed time and exceptions, which may have changed along
    // with the columns.
    update();
}

// Paints from back to front: base, closed time, lines, exceptions, now line. The tiles are child
// widgets and therefore appear above all of it, the now line included.
void ApptDayGridView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    const double cw = columnWidth;
    const double fullWidth = columns.size() * cw;

    painter.fillRect(dirty, apptColor(ApptColorRole::Base));

    // Closed time: a past day whole, otherwise every gap between open intervals.
    const QColor closed = closedColor();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QSharedPointer<ApptGridColumn> &column = columns.at(i);
        if (!column)
            continue;
        const double x = i * cw;
        // right() of a QRect is the last pixel inside it, hence the + 1 for the outer edge.
        if (x > dirty.right() + 1 || x + cw < dirty.left())
            continue;
        auto shade = [&](int from, int to) {
            const double top = apptMinutesToPixels(from);
            apptFillRect(&painter, QRectF(x, top, cw, apptMinutesToPixels(to) - top).intersected(dirty), closed);
        };
        // The whole day is shaded in one go and the gaps are skipped, which would otherwise add a
        // second translucent layer.
        if (column->isPast) {
            shade(0, 1440);
            continue;
        }
        // Sorts a copy, because the sweep below needs ascending starts and the column is shared
        // with others.
        QVariantList windows = column->windows;
        std::stable_sort(windows.begin(), windows.end(), [](const QVariant &a, const QVariant &b) {
            return apptIntervalStartMinute(a) < apptIntervalStartMinute(b);
        });
        // End of the time handled so far. Windows 540-720 and 780-1020 shade 0-540, 720-780 and
        // finally 1020-1440; with no windows the whole day is shaded.
        int covered = 0;
        for (const QVariant &interval : std::as_const(windows)) {
            const int s = apptIntervalStartMinute(interval);
            const int e = apptIntervalEndMinute(interval);
            if (covered < s)
                shade(covered, s);
            // The maximum matters for nested windows: after 540-720, a window 600-660 must not
            // pull the mark back to 660 and shade open time.
            covered = std::max(covered, e);
        }
        if (covered <= 1439)
            shade(covered, 1440);
    }

    // Hour and half-hour lines, then the column separators (also at the right edge).
    const QColor hourLine = apptColor(ApptColorRole::Separator);
    const QColor halfLine = apptColorWithAlpha(hourLine, hourLine.alphaF() * 0.4);
    for (int m = 0; m <= 1440; m += 30) {
        const double y = apptMinutesToPixels(m);
        if (y > dirty.bottom() + 1 || y + 1 < dirty.top())
            continue;
        painter.fillRect(QRectF(0, y, fullWidth, 1), m % 60 == 0 ? hourLine : halfLine);
    }
    for (qsizetype i = 0; i <= columns.size(); ++i)
        apptFillRect(&painter, QRectF(i * cw, dirty.top(), 1, dirty.height()), hourLine);

    // Exceptions: booking bands first, so the busy and closed blocks lie over them and their hit
    // regions come first.
    hitRegions.clear();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Runs over all columns, not just the dirty ones, because hitRegions was emptied and has to be
    // complete again after a partial repaint.
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QSharedPointer<ApptGridColumn> &column = columns.at(i);
        if (!column)
            continue;
        for (const ApptException &exception : std::as_const(column->blocks))
            if (exception.isBookingWindow())
                paintException(painter, exception, column, i * cw, dirty);
        for (const ApptException &exception : std::as_const(column->blocks))
            if (!exception.isBookingWindow())
                paintException(painter, exception, column, i * cw, dirty);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);

    if (nowMinute >= 0 && nowMinute <= 1440) {
        // Rounded down to a whole pixel so that the line stays 1 px thick: minute 605 lies at
        // 806.67 and is drawn at 806.
        const double y = std::floor(apptMinutesToPixels(nowMinute));
        const QColor red = apptColor(ApptColorRole::Red);
        for (qsizetype i = 0; i < columns.size(); ++i)
            if (columns.at(i) && columns.at(i)->isToday)
                painter.fillRect(QRectF(i * cw, y, cw, 1), red);
    }
}

// Works out where an exception lies, records its hit region and paints it if it touches the dirty
// rect. Height comes from its times; width shows how much of the column's capacity it takes.
void ApptDayGridView::paintException(QPainter &painter, const ApptException &e,
                                     const QSharedPointer<ApptGridColumn> &column, double columnX, const QRect &dirty)
{
    // Without times it covers the whole day. A missing end, or one not after the start, means
    // midnight: 22:00 to 02:00 becomes 1320 plus 120 minutes. With only an end it starts at 0, and
    // an end of 00:00 again means the full 1440.
    int start = 0;
    int span = 1440;
    if (!e.time_start.isEmpty()) {
        start = apptMinutesFromHHMM(e.time_start);
        if (!e.time_end.isEmpty()) {
            const int end = apptMinutesFromHHMM(e.time_end);
            span = (start < end ? end : 1440) - start;
        } else {
            span = 1440 - start;
        }
    } else if (!e.time_end.isEmpty()) {
        const int end = apptMinutesFromHHMM(e.time_end);
        span = end > 0 ? end : 1440;
    }
    const double y = apptMinutesToPixels(start);
    const double h = apptMinutesToPixels(span);

    const double w = columnWidth;
    const double capacity = std::max(1, column->slotCapacity);
    double x = columnX + 1;
    double width = w - 2;
    // Sizes a block by its share of the capacity and puts it against the right edge. One place of
    // 4 in a 170 px column gives 168 / 4 = 42 px at x offset 127. Shares above the capacity are
    // cut to full width, small ones raised to 24 px.
    auto rightAligned = [&](double share) {
        width = std::max(24.0, std::min(1.0, share / capacity) * (w - 2));
        x = columnX + w - 1 - width;
    };
    if (e.isBookingWindow()) {
        width = 16;
    } else if (e.isFeed()) {
        if (e.informational) {
            width = 24;
            x = columnX + w - 1 - 24;
        } else {
            // A feed event without a capacity counts as one seat, so in a column with capacity 1
            // it keeps the full width set above.
            const double seats = e.capacity ? std::max<qint64>(1, *e.capacity) : 1;
            if (seats < capacity)
                rightAligned(seats);
        }
    } else if (e.kind != QLatin1String("CLOSED")) {
        // The width stands for places taken away. REF takes its own capacity, or 1 without one;
        // other kinds state what remains, so a limit of 3 in a column of 4 is drawn one quarter
        // wide. Without a capacity such a kind fills the column.
        double share = capacity;
        if (e.kind == QLatin1String("REF"))
            share = e.capacity ? double(std::max<qint64>(1, *e.capacity)) : 1.0;
        else if (e.capacity)
            share = double(std::max<qint64>(1, qint64(capacity) - *e.capacity));
        rightAligned(share);
    }
    const QRectF rect(x, y, width, h);
    const QRect aligned = rect.toAlignedRect();
    // Has to stay ahead of the dirty test, or blocks outside a partial repaint would stop reacting
    // to presses.
    hitRegions.append({aligned, e, column});
    if (!aligned.intersects(dirty))
        return;

    // Only the area is cut to the dirty part; the shape gets its full rect, so hatch and label
    // keep their place when a part is repainted.
    apptPaintInBands(&painter, rect.intersected(dirty), [&] { paintExceptionShape(painter, e, rect); });
}

// Booking windows and feed events have painters of their own; what is left is closed time and the
// capacity kinds, told apart by a grey or an accent outline.
void ApptDayGridView::paintExceptionShape(QPainter &painter, const ApptException &e, const QRectF &rect)
{
    const double x = rect.x();
    const double y = rect.y();
    const double width = rect.width();
    const double h = rect.height();
    if (e.isBookingWindow()) {
        paintBookingWindow(painter, e, rect);
        return;
    }
    if (e.isFeed()) {
        paintBusyBlock(painter, e, rect);
        return;
    }
    const bool dark = apptIsDarkAppearance();
    painter.fillRect(rect, dark ? QColor(255, 255, 255, 17) : QColor(0, 0, 0, 15));
    const QColor tertiary = apptColor(ApptColorRole::TertiaryText);
    apptDrawHatch(&painter, rect, apptColorWithAlpha(tertiary, tertiary.alphaF() * 0.35));
    const bool closedKind = e.kind == QLatin1String("CLOSED");
    strokeInset(painter, rect,
                closedKind ? tertiary : apptColorWithAlpha(apptColor(ApptColorRole::Accent), 0.7), true);
    // The label states the number as entered, not the drawn share: a LIMIT of 3 reads "max 3" even
    // where its block covers one place of 4, while REF shows a minus.
    QString text = e.label;
    if (e.capacity && e.kind == QLatin1String("LIMIT"))
        text = QStringLiteral("%1 \u00B7 max %2").arg(e.label).arg(*e.capacity);
    else if (e.capacity && e.kind == QLatin1String("REF"))
        text = QStringLiteral("%1 \u00B7 \u2212%2").arg(e.label).arg(*e.capacity);
    // 14 px are 10.5 minutes; shorter blocks have no room for a line of text.
    if (!text.isEmpty() && h >= 14)
        apptDrawText(&painter, QRectF(x + 2, y + 2, width - 4, 13), text, apptFont(9.5, 500),
                     apptColor(ApptColorRole::SecondaryText), Qt::AlignHCenter, true);
}

// Informational events are drawn fainter, with a solid outline and no hatch, so they stand apart
// from those that take up seats.
void ApptDayGridView::paintBusyBlock(QPainter &painter, const ApptException &e, const QRectF &rect)
{
    const QColor teal = apptColor(ApptColorRole::Teal);
    if (e.informational) {
        painter.fillRect(rect, apptColorWithAlpha(teal, 0.1));
        strokeInset(painter, rect, apptColorWithAlpha(teal, 0.45), false);
    } else {
        painter.fillRect(rect, apptColorWithAlpha(teal, 0.16));
        apptDrawHatch(&painter, rect, apptColorWithAlpha(teal, 0.3));
        strokeInset(painter, rect, apptColorWithAlpha(teal, 0.8), true);
    }
    // Also leaves blocks at the 24 px minimum width without text.
    if (rect.height() < 14 || rect.width() < 30)
        return;
    const QString text = e.label.isEmpty() ? QStringLiteral("Busy") : e.label;
    apptDrawText(&painter, QRectF(rect.x() + 2, rect.y() + 2, rect.width() - 4, 13), text,
                 apptFont(9.5, e.informational ? 400 : 500),
                 apptColor(e.informational ? ApptColorRole::TertiaryText : ApptColorRole::SecondaryText),
                 Qt::AlignHCenter, true);
}

// Paints the narrow band at the column's left edge, with its text turned by 90 degrees because the
// band is only 16 px wide.
void ApptDayGridView::paintBookingWindow(QPainter &painter, const ApptException &e, const QRectF &rect)
{
    const bool dark = apptIsDarkAppearance();
    const QColor green = apptColor(ApptColorRole::Green);
    painter.fillRect(rect, apptColorWithAlpha(green, dark ? 0.22 : 0.16));
    painter.fillRect(QRectF(rect.x(), rect.y(), 3, rect.height()), green);
    if (rect.height() < 40)
        return;
    QString text = QStringLiteral("Open for booking");
    if (!e.appt_type_names.isEmpty())
        text += QStringLiteral(" \u00B7 ") + e.appt_type_names.join(QStringLiteral(", "));
    if (!e.time_start.isEmpty() && !e.time_end.isEmpty())
        text += QStringLiteral(" \u00B7 %1\u2013%2")
                    .arg(apptFormatTimeOfDay(apptMinutesFromHHMM(e.time_start)),
                         apptFormatTimeOfDay(apptMinutesFromHHMM(e.time_end)));
    const QFont font = apptFont(10, 500);
    const QColor color = dark ? apptColorWithAlpha(green, 0.95) : QColor::fromRgbF(0.1f, 0.42f, 0.18f, 1.0f);
    if (rect.height() - 8 < 20)
        return;
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    // After the turn the local x axis points down the band and the local y axis to the left. The
    // text box top at -12 therefore lies 16 px from the band's left edge, and its length of height
    // - 8 leaves 4 px free at both ends.
    painter.translate(rect.x() + 4, rect.y() + 4);
    painter.rotate(90);
    // Runs downwards along the band.
    apptDrawText(&painter, QRectF(0, -12, rect.height() - 8, QFontMetricsF(font).height()), text, font, color,
                 Qt::AlignLeft, true);
    painter.restore();
}

void ApptDayGridView::mousePressEvent(QMouseEvent *event)
{
    const Qt::MouseButton button = event->button();
    // Ignoring the other buttons passes the event on to the parent widget.
    if (button != Qt::LeftButton && button != Qt::RightButton) {
        event->ignore();
        return;
    }
    handlePress(button, event->position().toPoint());
}

// Decides in a fixed order: painted exceptions, then past days, then open slots, then time outside
// the open hours. The first that applies takes the press, even if its callback is unset.
void ApptDayGridView::handlePress(Qt::MouseButton button, const QPoint &point)
{
    const bool left = button == Qt::LeftButton;
    // The first match wins. Regions are in painting order with booking windows first in each
    // column, so a band can still be pressed where a block is painted over it.
    for (const ApptGridHitRegion &region : std::as_const(hitRegions)) {
        if (!region.rect.contains(point))
            continue;
        // A right press on an exception ends here, so the slot menu does not open through it.
        if (!left)
            return;
        // Copies: a callback may repaint, which rebuilds the regions.
        const ApptGridHitRegion hit = region;
        if (hit.exception.isFeed()) {
            if (const auto callback = onFeedEventClicked)
                callback(hit.exception, hit.column, hit.rect);
        } else if (hit.exception.isBookingWindow()) {
            if (const auto callback = onBookingWindowClicked)
                callback(hit.exception, hit.column, hit.rect);
        } else if (hit.exception.exception_rid) {
            // An overlay without an exception_rid reports nothing, yet it still keeps the press
            // from reaching the slot below.
            if (const auto callback = onOverlayClicked)
                callback(hit.exception, hit.column);
        }
        return;
    }

    const QSharedPointer<ApptGridColumn> column = columnAt(columnIndexAtX(point.x()));
    if (!column)
        return;
    if (column->isPast) {
        if (left && onPastDayClicked) {
            const auto callback = onPastDayClicked;
            callback(column);
        }
        return;
    }
    const int minute = apptPixelsToMinutes(point.y());
    // Rounds down to the half hour: minute 551 gives 540. The clamp keeps a press on the bottom
    // edge, minute 1440, in the last slot at 1410.
    const int slot = std::clamp((minute / 30) * 30, 0, 1410);
    bool open = false;
    for (const QVariant &interval : std::as_const(column->windows)) {
        // A slot counts as open if the window covers any minute of it. A window 555-600 opens slot
        // 540, as 555 <= 569; one starting at 570 does not.
        if (apptIntervalStartMinute(interval) <= slot + 29 && slot < apptIntervalEndMinute(interval)) {
            open = true;
            break;
        }
    }
    // In open time the button picks between booking and context menu; outside it both buttons lead
    // to the same callback, and only if the column allows overriding its hours.
    if (open) {
        if (const auto callback = left ? onSlotClicked : onSlotContextMenu)
            callback(column, slot, point);
    } else if (column->canOverrideHours) {
        if (const auto callback = onOutsideHoursClicked)
            callback(column, slot, point);
    }
}

// Takes a global position because the grid itself moves under the pointer while scrolling, whereas
// the viewport stays put.
bool ApptDayGridView::autoScroll(const QPoint &globalPos)
{
    QScrollArea *area = nullptr;
    for (QWidget *w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea *>(w);
    if (!area)
        return false;
    QWidget *viewport = area->viewport();
    const QPoint p = viewport->mapFromGlobal(globalPos);
    const int bottom = viewport->height() - 1;
    const int right = viewport->width() - 1;
    // Gives the scroll distance for one axis, growing with the depth into the 20 px edge zone and
    // limited to 4..60. Position 19 gives -4, 5 gives -15 and -100 gives -60; with last = 599,
    // position 599 gives 19.
    auto step = [](int pos, int last) {
        if (pos <= 19)
            return -std::clamp(20 - pos, 4, 60);
        if (pos >= last - 18)
            return std::clamp(pos - (last - 19), 4, 60);
        return 0;
    };
    const int dy = step(p.y(), bottom);
    const int dx = step(p.x(), right);
    if (dx == 0 && dy == 0)
        return false;
    bool changed = false;
    if (dy != 0) {
        QScrollBar *bar = area->verticalScrollBar();
        // setValue() stops at the ends of the range, so comparing the values shows whether
        // anything moved; at the end of the content the result is false.
        const int before = bar->value();
        bar->setValue(before + dy);
        changed = bar->value() != before;
    }
    if (dx != 0) {
        QScrollBar *bar = area->horizontalScrollBar();
        const int before = bar->value();
        bar->setValue(before + dx);
        changed = changed || bar->value() != before;
    }
    return changed;
}
