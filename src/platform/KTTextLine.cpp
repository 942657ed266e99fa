/*
 * Breaks text into lines that fit a width and paints them, either as a widget or through paintText
 * on a painter the caller supplies. wrapLines decides the breaks and the ellipsis for both
 * measuring and painting: heightForWidth counts its lines, paintText draws them, and the two agree
 * only while they pass the same font, width and limit. A limit of one line bypasses it in both
 * places, and a limit of zero means no limit.
 */
#include "KTTextLine.h"

#include "KTPhoneKitColors.h"
#include "KTShellTheme.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace KTPhoneKit {

namespace {

constexpr int kMaximumHintWidth = 400;

} // namespace

// Empty text or a width of zero or less gives no lines. With a limit of 2, "a", a blank line and
// "b" become "a" and "b": the blank paragraph falls on the last allowed line, which also takes in
// what follows.
QStringList wrapLines(const QString &text, const QFont &font, int width, int maximumLines)
{
    QStringList lines;
    if (text.isEmpty() || width <= 0)
        return lines;
    const QStringList paragraphs = text.split(u'\n', Qt::KeepEmptyParts);
    const QFontMetrics metrics(font);

    // The last allowed line takes the rest of this paragraph and every later one.
    auto lastLine = [&](qsizetype paragraph, int from) {
        QString rest = paragraphs.at(paragraph).mid(from);
        for (qsizetype p = paragraph + 1; p < paragraphs.size(); ++p)
            rest += QLatin1Char(' ') + paragraphs.at(p);
        // Joined paragraphs may bring runs of blanks, which simplified() collapses; the ellipsis
        // appears only if the rest is too wide.
        lines.append(metrics.elidedText(rest.simplified(), Qt::ElideRight, width));
    };
    auto isLastAllowed = [&] { return maximumLines > 0 && lines.size() == maximumLines - 1; };

    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs.at(p);
        if (paragraph.isEmpty()) {
            if (isLastAllowed()) {
                lastLine(p, 0);
                return lines;
            }
            lines.append(QString());
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Setting the width is what makes the layout choose the break, so it has to come
            // before textLength is read.
            line.setLineWidth(width);
            any = true;
            if (isLastAllowed()) {
                layout.endLayout();
                lastLine(p, line.textStart());
                return lines;
            }
            // Blanks at a break belong to the line and would shift centred or right-aligned text.
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        if (!any)
            lines.append(QString());
    }
    return lines;
}

KTTextLine::KTTextLine(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(false);
    setSizePolicy(policy);
}

KTTextLine::~KTTextLine() = default;

void KTTextLine::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void KTTextLine::setMaximumLines(int lines)
{
    m_maximumLines = qMax(0, lines);
    QSizePolicy policy = sizePolicy();
    // Kept in step with hasHeightForWidth: one line has the same height at any width.
    policy.setHeightForWidth(m_maximumLines != 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QColor KTTextLine::textColor() const
{
    switch (m_colorRole) {
    case Secondary:
        return KTShellTheme::secondaryTextColor();
    case Tertiary:
        return KTShellTheme::tertiaryTextColor();
    case Custom:
        return m_color;
    default:
        return primaryTextColor();
    }
}

// Measures the text unwrapped, whatever the limit; the cap keeps a long text from asking for a
// very wide window.
QSize KTTextLine::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {qMin(metrics.horizontalAdvance(m_text) + 2, kMaximumHintWidth), metrics.height()};
}

QSize KTTextLine::minimumSizeHint() const
{
    return {10, QFontMetrics(font()).height()};
}

int KTTextLine::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    if (m_maximumLines == 1)
        return metrics.height();
    const qsizetype lines = wrapLines(m_text, font(), width, m_maximumLines).size();
    // Empty text still takes the height of one line.
    return metrics.lineSpacing() * int(qMax<qsizetype>(1, lines));
}

bool KTTextLine::hasHeightForWidth() const
{
    return m_maximumLines != 1;
}

void KTTextLine::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from passing to the parent, so the matching release arrives
    // here.
    if (onClick && event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void KTTextLine::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the widget cancels the click.
    if (onClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        onClick();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void KTTextLine::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    paintText(&painter, rect(), m_text, font(), textColor(), m_alignment, m_maximumLines);
}

void KTTextLine::paintText(QPainter *painter, const QRect &rect, const QString &text, const QFont &font,
                           const QColor &color, Qt::Alignment alignment, int maximumLines)
{
    if (text.isEmpty())
        return;
    painter->setFont(font);
    painter->setPen(color);
    const QFontMetrics metrics(font);
    const int w = rect.width();

    if (maximumLines == 1) {
        QString single = text;
        single.replace(u'\n', u' ');
        painter->drawText(rect, int(alignment | Qt::TextSingleLine), metrics.elidedText(single, Qt::ElideRight, w));
        return;
    }
    const QStringList lines = wrapLines(text, font, w, maximumLines);
    // Only the horizontal alignment is kept: wrapped lines are stacked from the top of the
    // rectangle, while the single line above honours the vertical one too.
    const int flags = int((alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    int y = 0;
    for (const QString &line : lines) {
        // A line that would not fit is left out, with one pixel of tolerance: at height 16 and
        // spacing 18 the second line ends at 34 and is drawn from a rectangle height of 33.
        if (y + metrics.height() > rect.height() + 1)
            break;
        painter->drawText(QRect(rect.x(), rect.y() + y, w, metrics.height()), flags, line);
        y += metrics.lineSpacing();
    }
}

} // namespace KTPhoneKit
