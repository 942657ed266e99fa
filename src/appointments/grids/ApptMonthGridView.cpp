/*
 * Paints a month of six weeks with up to two appointment chips a day, and handles clicks and the
 * dragging of a chip to another day. Each paint rebuilds chipHits, which press and release then
 * search to find the chip under the pointer. A press on a movable chip is remembered, moves turn
 * it into a drag and keep dropDate current, and the release clears that state before it reports a
 * move, a chip click or a day click. Painting and hit testing both go through cellRect(), so they
 * agree on the cells.
 */
#include "ApptMonthGridView.h"

#include "ApptBlockView.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "KTAppearance.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
const QString kBooked = QStringLiteral("BOOKED");
// Six rows of seven, the same split cellRect() uses; further entries in dates are neither painted
// nor hit.
constexpr int kMaxCells = 42;
constexpr double kHeader = 24;

void outlineCell(QPainter &painter, const QRectF &cell, const QColor &accent)
{
    apptPaintInBands(&painter, cell, [&] {
        painter.setPen(QPen(accent, 2));
        painter.setBrush(Qt::NoBrush);
        // With the 2 px pen the stroke runs from 0.5 to 2.5 px inside the cell, so neighbouring
        // cells do not paint over it.
        painter.drawRect(QRectF(cell.x() + 1.5, cell.y() + 1.5, cell.width() - 3, cell.height() - 3));
    });
}

// Prefers the person or title, then the type's name, and falls back to a fixed word so that a chip
// never shows just a time.
QString chipName(const Appointment &a)
{
    if (!a.contact_name.isEmpty() || !a.title.isEmpty())
        return a.displayTitle();
    if (!a.appt_type_name.isEmpty())
        return a.appt_type_name;
    return QStringLiteral("Appt");
}
} // namespace

ApptMonthGridView::ApptMonthGridView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// Row-major from the top left, below the weekday header. At 700 x 624 px the cells are 100 x 100,
// and index 9 is column 2, row 1, at (200, 124).
QRectF ApptMonthGridView::cellRect(int index) const
{
    const double cellWidth = width() / 7.0;
    const double cellHeight = (height() - kHeader) / 6.0;
    return QRectF((index % 7) * cellWidth, (index / 7) * cellHeight + kHeader, cellWidth, cellHeight);
}

// A point on the edge between two cells belongs to both rects, and the lower index wins. Gives -1
// in the header and where dates has no entry.
int ApptMonthGridView::cellIndexAt(const QPointF &point) const
{
    const int count = int(std::min<qsizetype>(dates.size(), kMaxCells));
    for (int i = 0; i < count; ++i)
        if (cellRect(i).contains(point))
            return i;
    return -1;
}

// Draws the complete widget whatever part is dirty, which also keeps chipHits complete after each
// paint.
void ApptMonthGridView::paintEvent(QPaintEvent *)
{
    chipHits.clear();
    QPainter painter(this);
    const double w = width();
    const double h = height();
    const bool dark = apptIsDarkAppearance();
    painter.fillRect(rect(), apptColor(ApptColorRole::Base));

    // The columns are fixed to start on Sunday, so the first entry of dates has to be a Sunday for
    // the names to fit.
    static const char *const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const QFont headerFont = apptFont(11, 400);
    const QColor secondary = apptColor(ApptColorRole::SecondaryText);
    for (int d = 0; d < 7; ++d)
        apptDrawText(&painter, QRectF(d * w / 7, 5, w / 7, 14), QString::fromLatin1(weekdays[d]), headerFont,
                     secondary, Qt::AlignHCenter, true);

    const QColor shade = dark ? QColor(255, 255, 255, 11) : QColor(0, 0, 0, 12);
    const QColor line = apptColor(ApptColorRole::Separator);
    const QColor accent = apptColor(ApptColorRole::Accent);
    const QColor primary = apptColor(ApptColorRole::PrimaryText);
    const QColor tertiary = apptColor(ApptColorRole::TertiaryText);
    const double chipAlpha = dark ? 0.3 : 0.16;
    const QFont numberFont = apptFont(12, 300);
    const QFont chipFont = apptFont(10, 400);
    const QFont badgeFont = apptFont(9, 700);
    const QFont moreFont = apptFont(9.5, 500);

    const int count = int(std::min<qsizetype>(dates.size(), kMaxCells));
    for (int i = 0; i < count; ++i) {
        const QString &date = dates.at(i);
        const QRectF cell = cellRect(i);
        const double x = cell.x();
        const double y = cell.y();
        const bool inMonth = date.startsWith(monthPrefix);
        const bool isToday = date == today;
        // Compares text, which matches the order in time only because year, month and day stand in
        // that order with leading zeros.
        const bool past = date < today;
        if (past || !inMonth)
            apptFillRect(&painter, cell, shade);
        painter.fillRect(QRectF(x, y, cell.width(), 1), line);
        apptFillRect(&painter, QRectF(x, y, 1, cell.height()), line);
        if (isToday) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            outlineCell(painter, cell, accent);
            painter.setRenderHint(QPainter::Antialiasing, false);
        }
        bool ok = false;
        // Takes the characters after year and month; the conversion drops a leading zero, so 07 is
        // shown as 7.
        const int day = date.mid(8).toInt(&ok);
        apptDrawText(&painter, QRectF(x + 6, y + 4, cell.width() - 12, 14), QString::number(ok ? day : 0), numberFont,
                     inMonth ? primary : tertiary, Qt::AlignLeft, true);
        // Days of the neighbouring months show only their number, so they have no chips to click
        // or drag.
        if (!inMonth)
            continue;

        const auto found = appointmentsByDay.constFind(date);
        if (found == appointmentsByDay.constEnd())
            continue;
        const QList<QSharedPointer<Appointment>> &list = found.value();
        painter.setRenderHint(QPainter::Antialiasing, true);
        double chipY = y + 21;
        int drawn = 0;
        for (const QSharedPointer<Appointment> &appointment : list) {
            // Stops after two chips or when the next would come closer than 2 px to the cell's
            // bottom. Chips start 21 px down and follow every 18 px, so the second needs a cell of
            // at least 57 px.
            if (drawn == 2 || chipY + 16 > y + cell.height() - 2)
                break;
            if (!appointment)
                continue;
            const Appointment &a = *appointment;
            const QRectF chip(x + 4, chipY, cell.width() - 8, 16);
            QColor color = ApptBlockView::colorFromHex(a.appt_type_color);
            if (!color.isValid())
                color = accent;
            QPainterPath path;
            path.addRoundedRect(chip, 3, 3);
            if (a.shadow) {
                painter.fillPath(path, dark ? QColor(255, 255, 255, 13) : QColor(0, 0, 0, 13));
                QPen dashed(tertiary, 1);
                dashed.setDashPattern({3, 2});
                painter.strokePath(path, dashed);
            } else {
                painter.fillPath(path, apptColorWithAlpha(color, chipAlpha));
            }
            const QString text = QStringLiteral("%1%2 %3")
                                     .arg(a.hasVideoRoom() ? QStringLiteral("\u25B6 ") : QString(),
                                          apptFormatTimeOfDay(a.startMinute), chipName(a));
            QColor badgeColor;
            const QString badge = apptReplyBadge(a, &badgeColor);
            double textWidth = chip.width() - 8;
            if (!badge.isEmpty()) {
                const double b = apptTextWidth(badge, badgeFont);
                apptDrawText(&painter, QRectF(chip.right() - b - 4, chipY + 2, b + 1, 12), badge, badgeFont,
                             badgeColor, Qt::AlignLeft, false);
                // The badge sits at the right end and the text gives up its width plus a 4 px gap:
                // a 92 px chip has 84 px for text, and 65 beside a 15 px badge.
                textWidth -= b + 4;
            }
            apptDrawText(&painter, QRectF(chip.x() + 4, chipY + 2, std::max(10.0, textWidth), 12), text, chipFont,
                         a.shadow ? secondary : primary, Qt::AlignLeft, true);
            chipHits.append({chip, appointment});
            chipY += 18;
            ++drawn;
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Shown if something was left out and there is room for the line. It names the day's
        // total, not the remainder: with 5 entries and 2 chips it says 5.
        if (drawn < list.size() && chipY + 14 <= y + cell.height() - 2)
            apptDrawText(&painter, QRectF(x + 6, chipY, cell.width() - 12, 12),
                         QStringLiteral("%1 appts").arg(list.size()), moreFont, secondary, Qt::AlignLeft, true);
    }
    // Cells draw only their top and left lines, so the outer bottom and right edges are added
    // here.
    painter.fillRect(QRectF(0, h - 1, w, 1), line);
    apptFillRect(&painter, QRectF(w - 1, kHeader, 1, h - kHeader), line);

    // Drawn last so that the target outline and the ghost, centred on the pointer, lie above the
    // cells.
    if (chipDragging) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        const qsizetype target = dropDate.isEmpty() ? -1 : dates.indexOf(dropDate);
        if (target >= 0 && target < kMaxCells)
            outlineCell(painter, cellRect(int(target)), accent);
        const QRectF ghost(dragPoint.x() - 60, dragPoint.y() - 9, 120, 18);
        QPainterPath path;
        path.addRoundedRect(ghost, 4, 4);
        painter.fillPath(path, apptColorWithAlpha(accent, 0.25));
        if (pressedAppointment)
            apptDrawText(&painter, QRectF(ghost.x() + 4, ghost.y() + 3, 112, 12), pressedAppointment->displayTitle(),
                         apptFont(10, 500), primary, Qt::AlignHCenter, true);
    }
}

// Ends a press or drag completely; called at the start of a new press too, so nothing is left over
// from one whose release never came.
void ApptMonthGridView::resetPress(const QPointF &point)
{
    chipPressed = false;
    pressedChip = QRectF();
    pressedAppointment.reset();
    chipDragging = false;
    dropDate.clear();
    pressPoint = point;
}

void ApptMonthGridView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF point = event->position();
    resetPress(point);
    for (const ChipHit &hit : std::as_const(chipHits)) {
        if (!hit.rect.contains(point))
            continue;
        const Appointment *a = hit.appointment.data();
        // Only booked, non-shadow appointments from today on can be dragged. Others leave no
        // pressed state, but a click on them still works because the release searches chipHits by
        // itself.
        if (!a || a->status != kBooked || a->shadow || a->localDate < today)
            return;
        pressedChip = hit.rect;
        pressedAppointment = hit.appointment;
        chipPressed = true;
        return;
    }
}

void ApptMonthGridView::mouseMoveEvent(QMouseEvent *event)
{
    if (!chipPressed || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF point = event->position();
    if (!chipDragging) {
        // Less than 4 px of horizontal and vertical travel together still counts as a click. Once
        // started, a drag stays one even if the pointer returns.
        if (std::abs(point.y() - pressPoint.y()) + std::abs(point.x() - pressPoint.x()) < 4)
            return;
        chipDragging = true;
    }
    dragPoint = point;
    // Cleared on every move, so leaving a valid day also withdraws it as the target.
    dropDate.clear();
    const int index = cellIndexAt(point);
    if (index >= 0) {
        const QString &date = dates.at(index);
        // Only a day of the shown month from today on accepts the drop.
        if (date.startsWith(monthPrefix) && !(date < today))
            dropDate = date;
    }
    update();
}

void ApptMonthGridView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF point = event->position();
    // The state is copied and then reset before any callback runs, so a callback that opens a
    // dialog or repaints finds no drag still in progress.
    const bool pressed = chipPressed;
    const QSharedPointer<Appointment> appointment = pressedAppointment;
    const QString drop = dropDate;
    const bool dragged = chipDragging;
    resetPress(pressPoint);
    update();

    if (dragged) {
        // Dropping on the same day or outside a valid one does nothing, and a finished drag is
        // never taken for a click either.
        if (pressed && appointment && !drop.isEmpty() && drop != appointment->localDate && onAppointmentMoved) {
            const auto callback = onAppointmentMoved;
            callback(appointment, drop);
        }
        return;
    }
    for (const ChipHit &hit : std::as_const(chipHits)) {
        if (!hit.rect.contains(point))
            continue;
        if (onAppointmentClicked) {
            const auto callback = onAppointmentClicked;
            // Copied because the callback may cause a repaint, which empties chipHits while this
            // entry is in use. The return below also keeps the loop from going on over a changed
            // list, and a chip click from counting as a day click.
            const ChipHit clicked = hit;
            callback(clicked.appointment, clicked.rect.toAlignedRect());
        }
        return;
    }
    if (point.y() < kHeader)
        return;
    const int index = cellIndexAt(point);
    if (index >= 0 && dates.at(index).startsWith(monthPrefix) && onDayClicked) {
        const auto callback = onDayClicked;
        // A copy again, since the callback may fill dates anew for another month.
        const QString date = dates.at(index);
        callback(date);
    }
}
