/*
 * Paints the row of headers above the grid columns and turns mouse input on it into a click or a
 * reorder. Painting and hit testing both work from the shared columnWidth and column list. A press
 * notes the column, horizontal travel turns it into a drag with a drop mark, and the release
 * reports the outcome through a callback. The column list is not reordered here, so the handler
 * has to do that. Tool tips show a column's zone note.
 */
#include "ApptColumnHeaderView.h"

#include "ApptKit.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTPlainText.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

ApptColumnHeaderView::ApptColumnHeaderView(QWidget *parent)
    : QWidget(parent)
{
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// With columns 120 px wide, x = 250 gives 2; left of the first or past the last column gives -1.
// The width counts as at least 1 to avoid dividing by zero, and the range is checked before the
// cast, because converting NaN or a huge double to int is undefined.
int ApptColumnHeaderView::indexAtX(double x) const
{
    const double index = std::floor(x / std::max(1.0, columnWidth));
    if (std::isnan(index) || index < 0 || index >= double(columns.size()))
        return -1;
    return int(index);
}

// A column with a day number gets its title above the number; one without is a schedule header
// with the title centred. A null column shows just its separator.
void ApptColumnHeaderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const double h = height();
    const double w = columnWidth;
    const QColor separator = apptColor(ApptColorRole::Separator);
    painter.fillRect(rect(), apptColor(ApptColorRole::Window));
    painter.fillRect(QRectF(0, h - 1, width(), 1), separator);

    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QSharedPointer<ApptGridColumn> &column = columns.at(i);
        const double x = i * w;
        painter.fillRect(QRectF(x, 0, 1, h), separator);
        if (!column)
            continue;
        if (!column->dayNumber.isEmpty()) {
            apptDrawText(&painter, QRectF(x + 2, 5, w - 4, 12), column->title, apptFont(10, 400),
                         apptColor(ApptColorRole::SecondaryText), Qt::AlignHCenter, true);
            QColor numberColor = apptColor(ApptColorRole::PrimaryText);
            if (column->isToday) {
                painter.save();
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(apptColor(ApptColorRole::Accent));
                painter.drawEllipse(QRectF((w - 24) * 0.5 + x, 18, 24, 24));
                painter.restore();
                numberColor = Qt::white;
            }
            apptDrawText(&painter, QRectF(x + 2, 21, w - 4, 20), column->dayNumber, apptFont(15, 300), numberColor,
                         Qt::AlignHCenter, true);
        } else {
            const bool dragged = dragging && pressedColumn == i;
            // The title moves down 6 px to make room for a zone name: at a height of 44 it starts
            // at 18, and the zone row runs from 5 to 17.
            double top = (h - 20) * 0.5;
            if (!column->zoneName.isEmpty())
                top += 6;
            apptDrawText(&painter, QRectF(x + 4, top, w - 8, 20), column->title, apptFont(15, 300),
                         apptColor(dragged ? ApptColorRole::TertiaryText : ApptColorRole::PrimaryText),
                         Qt::AlignHCenter, true);
            if (!column->zoneName.isEmpty())
                paintZoneName(painter, QRectF(x + 4, top - 13, w - 8, 12), column->zoneName);
        }
    }
    // The mark straddles the boundary: width 120 and drop index 2 give 238.5 to 241.5. At index 0
    // it is moved inside the edge.
    if (dragging)
        painter.fillRect(QRectF(std::max(0.0, dropIndex * w - 1.5), 0, 3, h), apptColor(ApptColorRole::Accent));
}

// Shortens the name first, then centres clock, gap and text as one group: in a 112 px box a 50 px
// name leaves (112 - 11 - 3 - 50) / 2 = 24 px on the left. The clock is rounded to whole pixels to
// stay sharp.
void ApptColumnHeaderView::paintZoneName(QPainter &painter, const QRectF &box, const QString &zoneName) const
{
    // A clock from the program's own symbols, not an emoji that needs a colour emoji font.
    constexpr int kClock = 11;
    constexpr double kGap = 3;
    const QFont font = apptFont(9.5, 400);
    const QColor color = apptColor(ApptColorRole::SecondaryText);
    const QFontMetricsF metrics(font);
    const QString name = metrics.elidedText(zoneName, Qt::ElideRight, std::max(0.0, box.width() - kClock - kGap));
    const double textWidth = std::ceil(metrics.horizontalAdvance(name));
    const double left = box.x() + std::max(0.0, (box.width() - kClock - kGap - textWidth) / 2);
    painter.drawPixmap(QPointF(std::round(left), std::round(box.y() + (box.height() - kClock) / 2)),
                       KTImages::symbolPixmap(QStringLiteral("clock"), kClock, color));
    apptDrawText(&painter, QRectF(left + kClock + kGap, box.y(), textWidth + 1, box.height()), name, font, color,
                 Qt::AlignLeft, false);
}

void ApptColumnHeaderView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    dragging = false;
    pressedColumn = -1;
    pressPoint = event->position().toPoint();
    // A valid index proves the list is not empty, so the test must stay ahead of columns.first().
    const int index = indexAtX(pressPoint.x());
    // Only schedule headers (the day view) reorder.
    if (index >= 0 && columns.first() && columns.first()->dayNumber.isEmpty() && columns.size() > 1
        && onColumnsReordered)
        pressedColumn = index;
}

// Ignores presses that did not land on a column that can be reordered. Past 3 px of horizontal
// travel the drag stays on, even if the pointer returns.
void ApptColumnHeaderView::mouseMoveEvent(QMouseEvent *event)
{
    if (pressedColumn < 0 || !(event->buttons() & Qt::LeftButton))
        return;
    const int x = event->position().toPoint().x();
    if (!dragging) {
        if (std::abs(x - pressPoint.x()) <= 3)
            return;
        dragging = true;
    }
    // Picks the nearest boundary, not the column: at width 120, x = 170 gives 1 and x = 190 gives
    // 2. The last boundary equals the column count.
    dropIndex = int(std::clamp<long long>(std::llround(x / std::max(1.0, columnWidth)), 0, columns.size()));
    update();
}

// Copies and clears the drag state first, so a callback finds the header at rest. A finished drag
// never counts as a click, even if nothing moved.
void ApptColumnHeaderView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int from = pressedColumn;
    const bool dragged = dragging;
    const int drop = dropIndex;
    pressedColumn = -1;
    dragging = false;
    update();
    if (from >= 0 && dragged) {
        // Taking the column out shifts the later ones left: from 0 to boundary 2 means new index
        // 1. Boundaries 1 and 2 both leave column 1 in place and report nothing.
        const int to = from < drop ? drop - 1 : drop;
        if (to != from && onColumnsReordered) {
            const auto callback = onColumnsReordered;
            callback(from, to);
        }
        return;
    }
    const int index = indexAtX(event->position().toPoint().x());
    if (onColumnClicked && index >= 0) {
        const auto callback = onColumnClicked;
        // Holds its own reference, so the column outlives a callback that replaces the list.
        const QSharedPointer<ApptGridColumn> column = columns.at(index);
        callback(column);
    }
}

bool ApptColumnHeaderView::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const double w = columnWidth;
    const int index = int(std::floor(help->pos().x() / std::max(1.0, w)));
    if (w > 0 && index >= 0 && index < columns.size() && columns.at(index) && !columns.at(index)->zoneNote.isEmpty()) {
        // The note names the schedule, which is service text: shown literally.
        QToolTip::showText(help->globalPos(), KTPlainText::toolTip(columns.at(index)->zoneNote), this);
        return true;
    }
    // No note here: hides a tip left from a neighbouring column.
    QToolTip::hideText();
    event->ignore();
    return true;
}
