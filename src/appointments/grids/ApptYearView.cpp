/*
 * Draws up to twelve small month calendars in as many columns as the width allows, and turns left
 * clicks back into a month or a day. paintEvent and mousePressEvent both place a month through
 * blockRect, so a change to the geometry has to suit both. The height follows from the width
 * through heightForWidth, which lets a layout give the view enough room for its rows. Days are
 * looked up and compared as text keys, so months, dayCounts and today must share one date format.
 */
#include "ApptYearView.h"

#include "ApptKit.h"
#include "KTAppearance.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
constexpr double kMinBlockWidth = 240;
constexpr double kBlockHeight = 156;
constexpr double kTopMargin = 10;
constexpr double kTitleBand = 20;
constexpr double kRowHeight = 17;
constexpr int kMaxMonths = 12;

// The day is padded to two digits, "2024-03" and 5 giving "2024-03-05". Lookups in dayCounts, the
// match with today and the text comparison for past days all depend on that.
QString dayKey(const QString &month, int day)
{
    return QStringLiteral("%1-%2").arg(month).arg(day, 2, 10, QLatin1Char('0'));
}
} // namespace

ApptYearView::ApptYearView(QWidget *parent)
    : QWidget(parent)
{
    // Qt does not clear the background of an opaque widget, so paintEvent has to cover the whole
    // rectangle itself, even when there are no months.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { update(); });
}

ApptYearView::~ApptYearView() = default;

bool ApptYearView::hasHeightForWidth() const
{
    return true;
}

int ApptYearView::columnsForWidth(double width)
{
    // A width below 240 would give 0 columns, and the callers divide by this number.
    return std::max(1, int(std::floor(width / kMinBlockWidth)));
}

int ApptYearView::heightForWidth(int width) const
{
    const int columns = columnsForWidth(width);
    // Division rounded up, always for twelve months whatever the list holds: 5 columns need (5 +
    // 11) / 5 = 3 rows, so the height is 3 * 156 + 10 = 478.
    const int rows = (columns + kMaxMonths - 1) / columns;
    return int(rows * kBlockHeight + kTopMargin);
}

QRectF ApptYearView::blockRect(int index) const
{
    const int columns = columnsForWidth(width());
    // The columns share the full width: at 800 px there are 3 of about 266.7 px each.
    const double cw = double(width()) / columns;
    return QRectF((index % columns) * cw, (index / columns) * kBlockHeight + kTopMargin, cw, kBlockHeight);
}

QRectF ApptYearView::dayGridRect(const QRectF &block)
{
    // The 34 px leave room for the title band and the weekday letters, and 102 is six rows of
    // kRowHeight. paintEvent repeats the 10 and 34 in its own sums, so they must change together.
    return QRectF(block.x() + 10, block.y() + 34, block.width() - 20, 102);
}

double ApptYearView::tintAlpha(int count)
{
    if (count <= 0)
        return 0;
    if (count <= 2)
        return 0.18;
    if (count <= 5)
        return 0.35;
    return 0.55;
}

void ApptYearView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    apptFillRect(&painter, QRectF(rect()), apptColor(ApptColorRole::Base)); // in bands: no raster thread-pool wait
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor accent = apptColor(ApptColorRole::Accent);
    if (months.isEmpty())
        return;

    const QFont titleFont = apptFont(13, 500);
    const QFont letterFont = apptFont(9, 400);
    const QFont dayFont = apptFont(9.5, 400);
    const QColor primary = apptColor(ApptColorRole::PrimaryText);
    const QColor tertiary = apptColor(ApptColorRole::TertiaryText);
    QPen ring(accent, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    static const char *const letters[] = {"S", "M", "T", "W", "T", "F", "S"};

    const int count = std::min(int(months.size()), kMaxMonths);
    for (int i = 0; i < count; ++i) {
        const ApptYearMonth &month = months.at(i);
        const QRectF block = blockRect(i);
        const double cellW = (block.width() - 20) / 7;
        apptDrawText(&painter, QRectF(block.x() + 10, block.y() + 2, block.width() - 20, 16), month.title, titleFont,
                     accent, Qt::AlignLeft, true);
        for (int c = 0; c < 7; ++c)
            apptDrawText(&painter, QRectF(block.x() + 10 + c * cellW, block.y() + kTitleBand, cellW, 12),
                         QString::fromLatin1(letters[c]), letterFont, tertiary, Qt::AlignHCenter, false);
        for (int d = 1; d <= month.days; ++d) {
            // With 6 blanks, day 31 falls in cell 36, which is row 5, column 1. Cells past 41
            // would lie below the sixth row.
            const int cell = month.leadingBlanks + d - 1;
            if (cell > 41)
                break;
            const double x = block.x() + 10 + (cell % 7) * cellW;
            const double y = block.y() + 34 + (cell / 7) * kRowHeight;
            const QString key = dayKey(month.key, d);
            const QRectF mark(x + 1.5, y + 1.5, cellW - 3, 14);
            // Tint first, then ring, then number, so that the digits stay on top of both.
            if (const double alpha = tintAlpha(dayCounts.value(key, 0)); alpha > 0) {
                QPainterPath path;
                path.addRoundedRect(mark, 3, 3);
                painter.fillPath(path, apptColorWithAlpha(accent, alpha));
            }
            if (key == today) {
                painter.setPen(ring);
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(mark, 3, 3);
            }
            // Keys of the form "yyyy-MM-dd" sort as text in date order, so a plain string
            // comparison finds the past days.
            apptDrawText(&painter, QRectF(x, y + 2, cellW, 12), QString::number(d), dayFont,
                         key < today ? tertiary : primary, Qt::AlignHCenter, false);
        }
    }
}

void ApptYearView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF p = event->position();
    const int count = std::min(int(months.size()), kMaxMonths);
    // Neighbouring blocks share an edge; a click on it goes to the block with the lower index,
    // since the first match ends the search.
    for (int i = 0; i < count; ++i) {
        const QRectF block = blockRect(i);
        // Edges included on every side, as the hit-test of the view asks.
        if (p.x() < block.left() || p.x() > block.right() || p.y() < block.top() || p.y() > block.bottom())
            continue;
        const ApptYearMonth &month = months.at(i);
        if (p.y() < block.y() + kTitleBand) {
            if (onMonthClicked)
                onMonthClicked(month.key);
            return;
        }
        const QRectF grid = dayGridRect(block);
        if (p.x() >= grid.left() && p.x() <= grid.right() && p.y() >= grid.top() && p.y() <= grid.bottom()) {
            const double cellW = grid.width() / 7;
            // The grid's right and bottom edges belong to the last column and row, not to the
            // first cell of the next row.
            const int col = std::min(int((p.x() - grid.x()) / cellW), 6);
            const int row = std::min(int((p.y() - grid.y()) / kRowHeight), int(grid.height() / kRowHeight) - 1);
            // The reverse of the cell sum in paintEvent: with 3 blanks, row 1 and column 2 give 7
            // + 2 - 3 + 1 = day 7. Blank cells come out below 1 or above the month's days and
            // report nothing.
            const int d = row * 7 + col - month.leadingBlanks + 1;
            if (d >= 1 && d <= month.days && onDayClicked)
                onDayClicked(dayKey(month.key, d));
        }
        return;
    }
}
