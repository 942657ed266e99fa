/*
 * Draws one appointment inside the day grid and lets the mouse move it or change its end. Setting
 * an appointment fills in the tool tip and opacity, and painting goes through a picture kept under
 * a key of everything visible. A left press picks the mode, a few pixels of travel start the drag,
 * and later moves or auto-scroll ticks recompute the tile from the pointer's place in the grid.
 * The release compares the result with the appointment, then calls the grid's callback or puts the
 * tile back. The appointment itself is not changed here; applying the new time is up to the
 * callback.
 */
#include "ApptBlockView.h"

#include "ApptDayGridView.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "KTAppearance.h"
#include "KTPlainText.h"

#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {
// Status decides more than looks: only a booked appointment can be dragged, a completed one is
// faded and a no-show is painted red.
const QString kBooked = QStringLiteral("BOOKED");
const QString kCompleted = QStringLiteral("COMPLETED");
const QString kNoShow = QStringLiteral("NOSHOW");
// Compared with the two reply fields, rsvp_state and confirm_state, not with status.
const QString kDeclined = QStringLiteral("DECLINED");

QString timeRange(int start, int end)
{
    return QStringLiteral("%1 \u2013 %2").arg(apptFormatTimeOfDay(start), apptFormatTimeOfDay(end));
}

// Runs a callback with the tile marked busy, so a render() it starts does not reuse the tile.
class CallbackScope
{
public:
    explicit CallbackScope(bool &flag)
        : m_flag(flag), m_was(flag)
    {
        m_flag = true;
    }
    // Puts back the earlier value instead of false, so an inner scope that ends first leaves the
    // tile busy for the outer one.
    ~CallbackScope() { m_flag = m_was; }

private:
    bool &m_flag;
    bool m_was;
};
// The rounded body, its border and the colour bar of a tile. Tiles of one size and colour (most
// of a busy week) share one picture: drawn once, copied since.
QImage tileBackground(const QSize &size, qreal dpr, double h, const QColor &fill, const QColor &border,
                      const QColor &bar)
{
    // Shared by all tiles and used without a lock, so this belongs on the GUI thread. The three
    // colours are part of the key, so a colour that changes with the appearance gets an entry of
    // its own.
    static QHash<QString, QImage> cache;
    static qsizetype cachedBytes = 0;
    const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(dpr)
                            .arg(h)
                            .arg(fill.rgba())
                            .arg(border.rgba())
                            .arg(bar.rgba());
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return found.value();
    // A few megabytes hold every size and colour of a busy week; beyond that, start over.
    if (cachedBytes > 16 * 1024 * 1024) {
        // The limit is tested before the new image is added, so the total can pass 16 MiB until
        // the next miss. Images already handed out survive the clear, because QImage counts
        // references to its data.
        cache.clear();
        cachedBytes = 0;
    }
    const double w = size.width();
    // Sized in device pixels but painted in logical ones: a 100 by 40 tile at ratio 1.5 gets 150
    // by 60 pixels, or 36,000 bytes at four bytes a pixel.
    QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    // The half-pixel inset puts the 1 px border exactly on a pixel row; at 0 it would straddle two
    // rows and blur.
    body.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 5, 5);
    QPainterPath barPath;
    barPath.addRoundedRect(QRectF(0, 0, 3, h), 1.5, 1.5);
    apptPaintInBands(&painter, QRectF(0, 0, w, h), [&] {
        painter.fillPath(body, fill);
        painter.strokePath(body, QPen(border, 1));
        painter.fillPath(barPath, bar);
    });
    // Painting has to be finished before the image is copied into the cache and returned.
    painter.end();
    cache.insert(key, image);
    cachedBytes += image.sizeInBytes();
    return image;
}
} // namespace

// A refusal in either field wins over a confirmation in the other, so a confirmed appointment with
// a declined RSVP shows the cross. The colour is written only together with a badge: on an empty
// result *color keeps its old value, so test the text first. The pointer must not be null.
QString apptReplyBadge(const Appointment &a, QColor *color)
{
    if (a.rsvp_state == kDeclined || a.confirm_state == kDeclined) {
        *color = apptColor(ApptColorRole::Red);
        return QStringLiteral("\u2717");
    }
    if (a.confirm_state == QLatin1String("CONFIRMED") || a.rsvp_state == QLatin1String("ACCEPTED")) {
        *color = apptColor(ApptColorRole::Green);
        return QStringLiteral("\u2713");
    }
    return {};
}

QStringList apptPeopleNames(const Appointment &appointment)
{
    QStringList names;
    if (!appointment.contact_name.isEmpty())
        names << appointment.contact_name;
    for (const ApptParticipant &participant : appointment.participants)
        if (!participant.contact_name.isEmpty())
            names << participant.contact_name;
    return names;
}

ApptBlockView::ApptBlockView(QWidget *parent)
    : QWidget(parent)
{
    // Without tracking, moves arrive only while a button is down, and the resize cursor could not
    // follow a hovering pointer.
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_Hover);
    // A plain update is enough: the theme colours are in the paint key, so a changed look discards
    // the old picture by itself.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// A tile can be destroyed in mid-drag. This ends the application-wide filter and the timer without
// redrawing or reporting anything.
ApptBlockView::~ApptBlockView()
{
    stopDragMachinery();
}

// Needs seven characters starting with "#". "#3366CC" parses to 0x3366CC and splits into 51, 102
// and 204. The painters take an invalid result as a cue to use the accent colour.
QColor ApptBlockView::colorFromHex(const QString &text)
{
    if (text.size() != 7 || text.at(0) != u'#')
        return {};
    bool ok = false;
    const uint value = text.mid(1).toUInt(&ok, 16);
    if (!ok)
        return {};
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

// Opacity goes back to 1.0 first, so the fading of an earlier appointment or drag does not carry
// over. A null appointment clears the tip and the accessible name, and paintEvent then draws
// nothing. Geometry and label are not touched.
void ApptBlockView::setAppointment(const QSharedPointer<Appointment> &value)
{
    appointment = value;
    opacity = 1.0;
    if (!appointment) {
        setToolTip(QString());
        setAccessibleName(QString());
        update();
        return;
    }
    const Appointment &a = *appointment;
    QString tip;
    if (a.shadow) {
        tip = QStringLiteral("%1 \u2014 on %2\u2019s schedule \u2014 you\u2019re attending")
                  .arg(a.displayTitle(),
                       a.home_resource_name.isEmpty() ? QStringLiteral("another schedule") : a.home_resource_name);
    } else {
        QStringList parts;
        for (const QString &part : {a.title, a.appt_type_name, a.resource_name})
            if (!part.isEmpty())
                parts << part;
        const QString people = apptPeopleNames(a).join(QStringLiteral(", "));
        if (!people.isEmpty())
            parts << people;
        if (a.hasVideoRoom())
            parts << QStringLiteral("Video meeting %1")
                         .arg(a.video_code_display.isEmpty() ? a.video_room_code : a.video_code_display);
        tip = parts.join(QStringLiteral(" \u2014 "));
        // Shadow tiles never get here, so they keep full opacity whatever their status.
        if (a.status == kCompleted)
            opacity = 0.55;
    }
    // Titles and names come from the service: shown literally, never as markup.
    setToolTip(KTPlainText::toolTip(tip));
    // A screen reader reads the tile as its tool tip says it (the tile itself is painted).
    setAccessibleName(tip);
    update();
}

// Null when the parent is not a day grid; each step of a drag tests for that before using it.
ApptDayGridView *ApptBlockView::grid() const
{
    return qobject_cast<ApptDayGridView *>(parentWidget());
}

// The null test has to come first, since the later ones read the appointment. A press checks this
// once; the drag that follows does not ask again.
bool ApptBlockView::isDraggable() const
{
    return appointment && !locked && !appointment->shadow && appointment->status == kBooked;
}

// The bottom 12 px: in a tile 40 px high, a localY of 28 or more.
bool ApptBlockView::isInResizeZone(double localY) const
{
    return localY >= height() - 12;
}

// Only chooses the mode and records where things stood; nothing moves until mouseMoveEvent sees
// enough travel. The event is accepted even for a tile that can't be dragged, so its release still
// arrives here and can count as a click.
void ApptBlockView::mousePressEvent(QMouseEvent *event)
{
    dragMode = 0;
    dragging = false;
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    ApptDayGridView *g = grid();
    if (!g || !isDraggable())
        return;
    // Held in grid coordinates, because the tile itself moves under the pointer during a drag and
    // its own coordinates would shift with it.
    pressPoint = QPointF(g->mapFromGlobal(event->globalPosition().toPoint()));
    pressGeometry = geometry();
    // Distance from the tile's top to the pointer. Subtracting it later keeps the grabbed spot
    // under the pointer instead of making the tile's top jump there.
    grabOffset = pressPoint.y() - geometry().top();
    dragMode = 1;
    const Appointment &a = *appointment;
    // The first ten characters of end_local are its date. An appointment that ends on another day
    // can't be resized, since a resize stops at minute 1440 of the starting day; grabbing its
    // lower edge moves it instead.
    const bool endsOnLaterDay =
        a.end_local.size() >= 10 && a.localDate.size() >= 10 && a.end_local.left(10) != a.localDate;
    if (!endsOnLaterDay && isInResizeZone(event->position().y()))
        dragMode = 2;
}

// With no left button held this only picks the cursor. With it held, the first moves are measured
// against the press point, and from the threshold on each one updates the tile.
void ApptBlockView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        if (isDraggable() && height() > 12 && isInResizeZone(event->position().y()))
            setCursor(Qt::SizeVerCursor);
        else
            unsetCursor();
        return;
    }
    ApptDayGridView *g = grid();
    if (!g || dragMode == 0)
        return;
    const QPoint global = event->globalPosition().toPoint();
    if (!dragging) {
        const QPoint p = g->mapFromGlobal(global);
        // Horizontal and vertical travel are added: 2 px across and 1 px down is still a click, 2
        // and 2 starts the drag.
        if (std::abs(p.x() - pressPoint.x()) + std::abs(p.y() - pressPoint.y()) < 4)
            return;
        beginDrag();
    }
    // Scroll first, map second: scrolling shifts the grid under a still pointer, so a point mapped
    // earlier would be out of date.
    g->autoScroll(global);
    updateDrag(QPointF(g->mapFromGlobal(global)));
}

// Saves what restoreAfterDrag needs, then starts the filter and the timer that run until
// stopDragMachinery. The geometry was already saved at the press.
void ApptBlockView::beginDrag()
{
    dragging = true;
    savedLabel = label;
    labelSaved = true;
    ApptDayGridView *g = grid();
    // Looks up the column from the tile's own left edge, 2 px inside, not from the pointer. It
    // stays the target until the pointer reaches a column that accepts drops.
    dragColumn = g ? g->columnIndexAtX(pressGeometry.left() + 2) : -1;
    dragStartMinute = appointment->startMinute;
    dragEndMinute = appointment->endMinute;
    // A draggable tile is booked and normally at 1.0, so it drops to 0.75.
    opacity *= 0.75;
    raise();
    if (!filterInstalled) {
        // Installed on the application so that Escape is seen whichever widget has the focus, and
        // so that deactivation is noticed. The flag keeps install and remove in pairs.
        qApp->installEventFilter(this);
        filterInstalled = true;
    }
    if (!autoScrollTimer) {
        autoScrollTimer = new QTimer(this);
        autoScrollTimer->setInterval(autoScrollIntervalMs);
        connect(autoScrollTimer, &QTimer::timeout, this, &ApptBlockView::autoScrollTick);
    }
    // Mouse moves stop when the pointer rests near an edge; the timer keeps the scrolling going.
    autoScrollTimer->start();
}

// Recomputes the tile from the grid point and the unchanged appointment rather than from the last
// step, so rounding does not build up over a long drag. Only the tile and the drag fields change.
void ApptBlockView::updateDrag(const QPointF &p)
{
    ApptDayGridView *g = grid();
    if (!g || !appointment)
        return;
    const Appointment &a = *appointment;
    if (dragMode == 1) {
        // A shorter appointment is treated as 15 minutes long while it is moved.
        const int length = std::max(15, a.endMinute - a.startMinute);
        int start = apptSnapToQuarterHour(apptPixelsToMinutes(p.y() - grabOffset));
        // Keeps the whole tile within the day: with a length of 60 the latest start is 1380, which
        // is 23:00.
        start = std::min(std::max(start, 0), 1440 - length);
        const int index = g->columnIndexAtX(p.x());
        const QSharedPointer<ApptGridColumn> column = g->columnAt(index);
        // A past day is never a drop target: the tile stays in the last column that was one.
        if (column && !column->isPast)
            dragColumn = index;
        dragStartMinute = start;
        dragEndMinute = start + length;
        setGeometry(int(dragColumn * g->columnWidth + ApptDayGridView::kTileLeftMargin), int(apptMinutesToPixels(start)),
                    width(), height());
        label = timeRange(dragStartMinute, dragEndMinute);
        update();
    } else if (dragMode == 2) {
        int end = apptSnapToQuarterHour(apptPixelsToMinutes(p.y()));
        // At least 15 minutes and never past midnight: with a start of 540, a pointer at 530 gives
        // 555.
        end = std::min(std::max(end, a.startMinute + 15), 1440);
        dragEndMinute = end;
        // The drawn height stops shrinking at 18 px even when the minutes would take less;
        // dragEndMinute keeps the exact value.
        resize(width(), int(std::max(18.0, apptMinutesToPixels(end - a.startMinute))));
        label = timeRange(a.startMinute, end);
        update();
    }
}

void ApptBlockView::autoScrollTick()
{
    ApptDayGridView *g = grid();
    if (!dragging || !g)
        return;
    const QPoint cursor = QCursor::pos();
    // Updates only when the grid reports a scroll; otherwise the pointer still covers the same
    // time.
    if (g->autoScroll(cursor))
        updateDrag(QPointF(g->mapFromGlobal(cursor)));
}

// Can be called repeatedly and without a drag. The timer is stopped but kept for the next drag; as
// a child of the tile it is deleted with it.
void ApptBlockView::stopDragMachinery()
{
    if (filterInstalled) {
        qApp->removeEventFilter(this);
        filterInstalled = false;
    }
    if (autoScrollTimer)
        autoScrollTimer->stop();
}

// Ends a drag or reports a click. The drag state is cleared before a callback runs, while
// CallbackScope keeps the tile busy. After a reported move or resize the tile stays as dragged, so
// the new look has to come from whoever handles the callback.
void ApptBlockView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int mode = dragMode;
    stopDragMachinery();
    dragMode = 0;
    ApptDayGridView *g = grid();
    if (dragging) {
        dragging = false;
        // Copies: the callback may re-render the grid, which reassigns the grid's tiles.
        const QSharedPointer<Appointment> a = appointment;
        CallbackScope scope(m_inCallback);
        if (mode == 2) {
            // The new length counts from the appointment's own start: an end of 630 with a start
            // of 540 gives 90. An unchanged length is not reported.
            const int duration = dragEndMinute - a->startMinute;
            if (duration == a->durationMinutes || !g || !g->onAppointmentResized) {
                restoreAfterDrag();
                return;
            }
            const auto resized = g->onAppointmentResized;
            resized(a, duration);
            return;
        }
        if (!g) {
            restoreAfterDrag();
            return;
        }
        const QSharedPointer<ApptGridColumn> column = g->columnAt(dragColumn);
        // A merged week column (schedule 0) keeps the appointment's schedule, so landing there at
        // the same day and time is no change either.
        const bool sameSchedule = column && (column->resourceId == a->resource_id || column->resourceId == 0);
        if (!column || (sameSchedule && column->date == a->localDate && dragStartMinute == a->startMinute)
            || !g->onAppointmentMoved) {
            restoreAfterDrag();
            return;
        }
        // The function object is copied before the call, so replacing the grid's callback from
        // inside it does not destroy the one that is running.
        const auto moved = g->onAppointmentMoved;
        moved(a, dragStartMinute, column);
        return;
    }
    // Reached when no drag was running, also for locked and shadow tiles. Releasing outside the
    // tile cancels the click.
    if (onClick && rect().contains(event->position().toPoint())) {
        CallbackScope scope(m_inCallback);
        const auto click = onClick;
        click(this);
    }
}

// Puts back the geometry from the press and the label from beginDrag.
void ApptBlockView::restoreAfterDrag()
{
    setGeometry(pressGeometry);
    // Worked out anew from the status, because the drag multiplied the old value.
    opacity = appointment && appointment->status == kCompleted ? 0.55 : 1.0;
    if (labelSaved)
        label = savedLabel;
    update();
}

// Does nothing unless a drag is running. With the mode back at 0, further moves with the button
// still held are ignored until the next press.
void ApptBlockView::cancelDrag()
{
    if (!dragging)
        return;
    dragging = false;
    dragMode = 0;
    stopDragMachinery();
    restoreAfterDrag();
}

// cancelDrag returns early for a tile that was pressed but not yet dragged, so the fields are
// cleared here once more. Opacity, appointment and label are left for the next user of the tile to
// set.
void ApptBlockView::resetForReuse()
{
    cancelDrag();
    stopDragMachinery();
    dragMode = 0;
    dragging = false;
    labelSaved = false;
    savedLabel.clear();
    dragColumn = -1;
    unsetCursor();
}

// Acts only during a drag and sees the events of the whole application, so anything but Escape and
// deactivation is passed on.
bool ApptBlockView::eventFilter(QObject *watched, QEvent *event)
{
    if (dragging) {
        const QEvent::Type type = event->type();
        if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride)
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            // The override is accepted too, so no Escape shortcut fires before the key press.
            event->accept();
            if (type == QEvent::KeyPress)
                cancelDrag();
            return true;
        }
        // Cancels but returns false, so the application and its other filters still get the event.
        if (type == QEvent::ApplicationDeactivate) {
            cancelDrag();
            return false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ApptBlockView::leaveEvent(QEvent *event)
{
    if (!dragging)
        unsetCursor();
    QWidget::leaveEvent(event);
}

// Needs a non-null appointment, which paintEvent checks. Anything new that paintTile or
// paintShadow draws from must be added here, or a kept picture would go on showing the old state.
QString ApptBlockView::paintKey() const
{
    const Appointment &a = *appointment;
    QStringList parts{QString::number(width()), QString::number(height()), QString::number(devicePixelRatioF()),
                      QString::number(opacity), label, QApplication::font().key(),
                      QString::number(apptColor(ApptColorRole::PrimaryText).rgba()),
                      QString::number(apptColor(ApptColorRole::Accent).rgba()),
                      apptIsDarkAppearance() ? QStringLiteral("d") : QStringLiteral("l"), a.status,
                      a.shadow ? QStringLiteral("s") : QString(), a.appt_type_color, a.title, a.display_title,
                      a.contact_name, a.rsvp_state, a.confirm_state, a.home_resource_name,
                      a.hasVideoRoom() ? QStringLiteral("v") : QString()};
    for (const ApptParticipant &participant : a.participants)
        parts << participant.contact_name;
    // A separator that ordinary text does not contain keeps neighbouring fields apart: "ab" and
    // "c" must not give the same key as "a" and "bc".
    return parts.join(QChar(0x1F));
}

void ApptBlockView::paintEvent(QPaintEvent *)
{
    if (!appointment)
        return;
    // Repaints (scrolling, a re-render with the same appointments, hover) reuse the last picture:
    // one image copy instead of antialiased shapes and elided text for each of hundreds of tiles.
    // The first paint of a look draws straight onto the grid: a picture for each of hundreds of
    // new tiles would cost more than the drawing (fresh memory for every one); it is kept from
    // the second paint on.
    const QString key = paintKey();
    if (key != m_paintKey) {
        m_paintKey = key;
        m_picture = QImage();
        QPainter painter(this);
        paintTile(painter);
        return;
    }
    // Null only on the second paint of a look; from the third on, the picture is just copied. The
    // inner painter ends with this block, before the picture is drawn.
    if (m_picture.isNull()) {
        const qreal dpr = devicePixelRatioF();
        m_picture = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        m_picture.setDevicePixelRatio(dpr);
        m_picture.fill(Qt::transparent);
        QPainter picture(&m_picture);
        paintTile(picture);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_picture);
}

// Paints from the background up, giving away width as it goes: the badge takes its share on the
// right, the video mark on the left, and the label, then the title or the names, get what is left.
void ApptBlockView::paintTile(QPainter &painter)
{
    const Appointment &a = *appointment;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    const double w = width();
    // Leaves 4 px free below the body, so a 40 px tile has a 36 px body, but never goes under 14.
    const double h = std::max(14, height() - 4);
    if (a.shadow) {
        paintShadow(painter, w, h);
        return;
    }
    const bool dark = apptIsDarkAppearance();
    const bool noShow = a.status == kNoShow;
    QColor tile = colorFromHex(a.appt_type_color);
    if (!tile.isValid())
        tile = apptColor(ApptColorRole::Accent);
    // Placed after the type's colour so that a no-show is red whatever its type.
    if (noShow)
        tile = apptColor(ApptColorRole::Red);

    painter.drawImage(QPointF(0, 0),
                      tileBackground(size(), devicePixelRatioF(), h, apptColorWithAlpha(tile, dark ? 0.3 : 0.16),
                                     noShow ? apptColor(ApptColorRole::Red) : apptColorWithAlpha(tile, 0.45), tile));

    double textWidth = w - 10;
    if (textWidth <= 8)
        return;
    const QFont first = apptFont(10, 500);
    const QFont rest = apptFont(10, 400);
    const QColor primary = apptColor(ApptColorRole::PrimaryText);

    QColor badgeColor;
    const QString badge = apptReplyBadge(a, &badgeColor);
    if (!badge.isEmpty() && textWidth > 30) {
        const QFont badgeFont = apptFont(10, 700);
        const double b = apptTextWidth(badge, badgeFont);
        apptDrawText(&painter, QRectF(w - (b + 2) - 3, 2, b + 2, 13), badge, badgeFont, badgeColor, Qt::AlignLeft,
                     false);
        // The badge starts 5 px plus its own width before the right edge; taking off its width
        // plus 4 leaves a 2 px gap after the text.
        textWidth -= b + 4;
    }
    const double x = drawVideoMark(painter, a, tile, textWidth);
    double y = 2;
    if (!label.isEmpty()) {
        apptDrawText(&painter, QRectF(x, 2, textWidth, 13), label, first, primary, Qt::AlignLeft, true);
        y = 15;
    }
    const QString title = a.title.trimmed();
    if (!title.isEmpty()) {
        if (h - y - 2 >= 13)
            apptDrawText(&painter, QRectF(x, y, textWidth, 13), title, rest, primary, Qt::AlignLeft, true);
        return;
    }
    const QStringList names = apptPeopleNames(a);
    // Rows of 13 px that still fit: a 36 px body with a label has (36 - 15 - 2) / 13, so 1 row.
    // Three names then become the first one and "+2". On a very low tile the count can be negative
    // and nothing is drawn.
    const int lines = int(std::floor((h - y - 2) / 13));
    if (lines >= names.size()) {
        for (const QString &name : names) {
            apptDrawText(&painter, QRectF(x, y, textWidth, 13), name, rest, primary, Qt::AlignLeft, true);
            y += 13;
        }
    } else if (lines >= 1) {
        const QString line = names.size() == 1 ? names.first()
                                               : QStringLiteral("%1 +%2").arg(names.first()).arg(names.size() - 1);
        apptDrawText(&painter, QRectF(x, y, textWidth, 13), line, rest, primary, Qt::AlignLeft, true);
    }
}

// Changes textWidth along with the returned x, so the right end of the text stays put: 7 + (w -
// 10) and 17 + (w - 20) both end at w - 3.
double ApptBlockView::drawVideoMark(QPainter &painter, const Appointment &a, const QColor &tile, double &textWidth)
{
    if (!a.hasVideoRoom())
        return 7;
    apptDrawText(&painter, QRectF(7, 4, 9, 13), QStringLiteral("\u25B6"), apptFont(8, 700), tile, Qt::AlignLeft, false);
    textWidth -= 10;
    return 17;
}

// Drawn directly rather than through the shared background cache, with a dashed outline and bar. A
// label pushes both text rows down by 13 px, and rows that no longer fit are dropped from the
// bottom.
void ApptBlockView::paintShadow(QPainter &painter, double w, double h)
{
    const Appointment &a = *appointment;
    const bool dark = apptIsDarkAppearance();
    QColor tile = colorFromHex(a.appt_type_color);
    if (!tile.isValid())
        tile = apptColor(ApptColorRole::Accent);

    QPainterPath body;
    body.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 5, 5);
    QPen outline(apptColor(ApptColorRole::TertiaryText), 1);
    outline.setDashPattern({3, 2});
    QPen barPen(apptColorWithAlpha(tile, 0.7), 3);
    barPen.setCapStyle(Qt::FlatCap);
    // Dash lengths count in pen widths: at width 3 this is 3 px of bar and 2 px of gap. The flat
    // cap keeps the dashes from growing into the gaps.
    barPen.setDashPattern({1, 2.0 / 3.0});
    apptPaintInBands(&painter, QRectF(0, 0, w, h), [&] {
        painter.fillPath(body, dark ? QColor(255, 255, 255, 15) : QColor(0, 0, 0, 12));
        painter.strokePath(body, outline);
        painter.setPen(barPen);
        painter.drawLine(QPointF(1.5, 2), QPointF(1.5, h - 2));
    });

    double textWidth = w - 10;
    if (textWidth <= 8)
        return;
    const double x = drawVideoMark(painter, a, tile, textWidth);
    const QFont medium = apptFont(10, 500);
    const QColor secondary = apptColor(ApptColorRole::SecondaryText);
    double y1 = 2;
    double y2 = 15;
    if (!label.isEmpty()) {
        apptDrawText(&painter, QRectF(x, 2, textWidth, 13), label, medium, secondary, Qt::AlignLeft, true);
        y1 = 15;
        y2 = 28;
    }
    // Without a label the title needs a body of 17 px and the second row 30; with one, 30 and 43.
    if (h - y1 - 2 < 13)
        return;
    apptDrawText(&painter, QRectF(x, y1, textWidth, 13), a.displayTitle(), medium, secondary, Qt::AlignLeft, true);
    if (h - y2 - 2 >= 13)
        apptDrawText(&painter, QRectF(x, y2, textWidth, 13),
                     QStringLiteral("with %1")
                         .arg(a.home_resource_name.isEmpty() ? QStringLiteral("another schedule")
                                                             : a.home_resource_name),
                     apptFont(10, 400), apptColor(ApptColorRole::TertiaryText), Qt::AlignLeft, true);
}
