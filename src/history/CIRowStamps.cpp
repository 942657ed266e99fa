/*
 * Measures the pieces of a row with hidden widgets, the stamps, lets Qt layouts place them, and
 * paints them later without a widget per row. A factory method such as label() appends an item to
 * the CIRowLayout and returns a CIStampItem, which the caller puts into a QLayout. place() then
 * runs that layout, whose items write their rectangles back into the row, and deletes it. paint()
 * needs just the finished CIRowLayout. The stamps are shared by all rows, so text, font and style
 * must be set on them before each measurement or painting.
 */
#include "CIRowStamps.h"

#include "CIKit.h"
#include "CIWidgets.h"
#include "KTImages.h"
#include "KTPlainText.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QToolButton>

namespace {

// The stamps expose the style options their widgets paint with.
class ToolButtonStamp : public QToolButton
{
public:
    using QToolButton::initStyleOption;
};

class PushButtonStamp : public QPushButton
{
public:
    using QPushButton::initStyleOption;
};

// Part of the key in plainStamp, so each variant has its own cached label.
enum PlainVariant { Plain = 0, Shrinking = 1, Wrapped = 2, WrappedSelectable = 3, Time = 4 };

// The size rules of a widget in a box layout (those of QWidgetItem).
QSize smartMinSize(const QSize &hint, const QSize &minHint, const QSize &minSize, const QSize &maxSize,
                   const QSizePolicy &policy)
{
    // A policy that may shrink goes down to the minimum hint, others keep the full hint. With a
    // hint of 120 and a minimum hint of 40, Preferred gives 40 and Fixed gives 120.
    QSize s(0, 0);
    if (policy.horizontalPolicy() != QSizePolicy::Ignored) {
        if (policy.horizontalPolicy() & QSizePolicy::ShrinkFlag)
            s.setWidth(minHint.width());
        else
            s.setWidth(qMax(hint.width(), minHint.width()));
    }
    if (policy.verticalPolicy() != QSizePolicy::Ignored) {
        if (policy.verticalPolicy() & QSizePolicy::ShrinkFlag)
            s.setHeight(minHint.height());
        else
            s.setHeight(qMax(hint.height(), minHint.height()));
    }
    // The explicit minimum is applied after the maximum, so it wins where the two conflict.
    s = s.boundedTo(maxSize);
    if (minSize.width() > 0)
        s.setWidth(minSize.width());
    if (minSize.height() > 0)
        s.setHeight(minSize.height());
    return s.expandedTo(QSize(0, 0));
}

QSize smartMaxSize(const QSize &hint, const QSize &minSize, const QSize &maxSize, const QSizePolicy &policy,
                   Qt::Alignment align)
{
    // On an aligned axis the cell may be of any size, because setGeometry shrinks the item inside
    // it; so no limit is reported there.
    if (align & Qt::AlignHorizontal_Mask && align & Qt::AlignVertical_Mask)
        return QSize(QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX);
    QSize s = maxSize;
    const QSize expanded = hint.expandedTo(minSize);
    // A policy that can't grow stops at its hint, but only while no explicit maximum is set; a
    // fixed width is left as it is.
    if (s.width() == QWIDGETSIZE_MAX && !(align & Qt::AlignHorizontal_Mask))
        if (!(policy.horizontalPolicy() & QSizePolicy::GrowFlag))
            s.setWidth(expanded.width());
    if (s.height() == QWIDGETSIZE_MAX && !(align & Qt::AlignVertical_Mask))
        if (!(policy.verticalPolicy() & QSizePolicy::GrowFlag))
            s.setHeight(expanded.height());
    if (align & Qt::AlignHorizontal_Mask)
        s.setWidth(QLAYOUTSIZE_MAX);
    if (align & Qt::AlignVertical_Mask)
        s.setHeight(QLAYOUTSIZE_MAX);
    return s;
}

// Returns an index, not a pointer, because a later append can move the items in memory. The
// factories finish with their reference to the new item before anything else is appended.
int addItem(CIRowLayout &out, CIRowItem::Type type)
{
    CIRowItem item;
    item.type = type;
    out.items.append(item);
    return int(out.items.size()) - 1;
}

// The colour is written with its alpha, so two shades that differ only in opacity get separate
// icons.
QString iconKey(const QString &symbol, const QColor &color, int size)
{
    return symbol + QLatin1Char('|') + color.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(size);
}

} // namespace

// ---- CIStampItem ------------------------------------------------------------------------------

CIStampItem::CIStampItem(CIRowLayout *row, int index)
    : m_row(row)
    , m_index(index)
    , m_maximum(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)
{
}

// The stamp item owns its inner layout, and deleting that deletes the items nested in it. So
// deleting a row's outermost layout frees the whole tree.
CIStampItem::~CIStampItem()
{
    delete m_inner;
}

// Equal minimum and maximum fix the width whatever the hint says, as with a widget's own
// setFixedWidth.
void CIStampItem::setFixedWidth(int width)
{
    m_minimum.setWidth(width);
    m_maximum.setWidth(width);
}

void CIStampItem::setFixedHeight(int height)
{
    m_minimum.setHeight(height);
    m_maximum.setHeight(height);
}

void CIStampItem::setFixedSize(int width, int height)
{
    setFixedWidth(width);
    setFixedHeight(height);
}

void CIStampItem::setMinimumWidth(int width)
{
    m_minimum.setWidth(width);
}

void CIStampItem::setMinimumHeight(int height)
{
    m_minimum.setHeight(height);
}

void CIStampItem::setSizePolicy(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical)
{
    // The control type is carried over because a style may choose the spacing between neighbours
    // by it.
    const QSizePolicy::ControlType type = m_policy.controlType();
    m_policy = QSizePolicy(horizontal, vertical, type);
}

void CIStampItem::setTextAlignment(Qt::Alignment alignment)
{
    // A container that paints nothing has index -1 and no item to align.
    if (m_index >= 0)
        m_row->items[m_index].alignment = alignment;
}

// A container is measured by its inner layout, margins included; a leaf returns the hint copied
// from its stamp when it was made.
QSize CIStampItem::rawHint() const
{
    return m_inner ? m_inner->totalSizeHint() : m_hint;
}

QSize CIStampItem::rawMinimumHint() const
{
    return m_inner ? m_inner->totalMinimumSize() : m_minimumHint;
}

QSize CIStampItem::sizeHint() const
{
    QSize s = rawHint().expandedTo(rawMinimumHint());
    // Maximum first, then minimum, so the minimum wins. A hint of 80 with a height fixed at 24
    // gives 24.
    s = s.boundedTo(m_maximum).expandedTo(m_minimum);
    if (m_policy.horizontalPolicy() == QSizePolicy::Ignored)
        s.setWidth(0);
    if (m_policy.verticalPolicy() == QSizePolicy::Ignored)
        s.setHeight(0);
    return s;
}

QSize CIStampItem::minimumSize() const
{
    return smartMinSize(rawHint(), rawMinimumHint(), m_minimum, m_maximum, m_policy);
}

// The minimum hint is merged in first, so an item that can't grow is not capped below the size it
// needs.
QSize CIStampItem::maximumSize() const
{
    return smartMaxSize(rawHint().expandedTo(rawMinimumHint()), m_minimum, m_maximum, m_policy, alignment());
}

Qt::Orientations CIStampItem::expandingDirections() const
{
    Qt::Orientations e = m_policy.expandingDirections();
    // A widget whose own layout expands expands with it.
    if (m_inner) {
        if (m_policy.horizontalPolicy() & QSizePolicy::GrowFlag && (m_inner->expandingDirections() & Qt::Horizontal))
            e |= Qt::Horizontal;
        if (m_policy.verticalPolicy() & QSizePolicy::GrowFlag && (m_inner->expandingDirections() & Qt::Vertical))
            e |= Qt::Vertical;
    }
    // An aligned item keeps its preferred size and leaves the spare room empty, so it must not ask
    // the layout for more on that axis.
    if (alignment() & Qt::AlignHorizontal_Mask)
        e &= ~Qt::Horizontal;
    if (alignment() & Qt::AlignVertical_Mask)
        e &= ~Qt::Vertical;
    return e;
}

// For a container the inner layout alone decides. A leaf needs both the policy's flag and a
// function that computes the height.
bool CIStampItem::hasHeightForWidth() const
{
    if (m_inner)
        return m_inner->hasHeightForWidth();
    return m_policy.hasHeightForWidth() && bool(m_heightForWidth);
}

int CIStampItem::heightForWidth(int width) const
{
    int hfw = -1;
    if (m_inner)
        hfw = m_inner->totalHeightForWidth(width);
    else if (m_heightForWidth)
        hfw = m_heightForWidth(width);
    // The limits are applied in the order used by sizeHint, so a fixed height of 24 gives 24 at
    // any width. With no source for the height, -1 is raised to the minimum, and never ends below
    // 0.
    if (hfw > m_maximum.height())
        hfw = m_maximum.height();
    if (hfw < m_minimum.height())
        hfw = m_minimum.height();
    return qMax(0, hfw);
}

// Places the item in its cell as a widget item would. Aligned right with a preferred width of 60
// in a cell 200 wide, it gets width 60 and moves right by 140. With no horizontal alignment and a
// fixed width of 20 in a cell of 100, it is centred 40 from the left.
void CIStampItem::setGeometry(const QRect &rect)
{
    QSize s = rect.size().boundedTo(maximumSize());
    int x = rect.x();
    int y = rect.y();
    const Qt::Alignment align = alignment();
    if (align & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)) {
        QSize pref(sizeHint());
        // sizeHint reports 0 for an ignored axis, which would make an aligned item vanish, so the
        // raw hint is used instead.
        if (m_policy.horizontalPolicy() == QSizePolicy::Ignored)
            pref.setWidth(rawHint().expandedTo(m_minimum).width());
        if (m_policy.verticalPolicy() == QSizePolicy::Ignored)
            pref.setHeight(rawHint().expandedTo(m_minimum).height());
        // The width must be settled before the height, because a wrapped text's height is computed
        // from it.
        if (align & Qt::AlignHorizontal_Mask)
            s.setWidth(qMin(s.width(), pref.width()));
        if (align & Qt::AlignVertical_Mask) {
            if (hasHeightForWidth())
                s.setHeight(qMin(s.height(), heightForWidth(s.width())));
            else
                s.setHeight(qMin(s.height(), pref.height()));
        }
    }
    if (align & Qt::AlignRight)
        x = x + (rect.width() - s.width());
    else if (!(align & Qt::AlignLeft))
        x = x + (rect.width() - s.width()) / 2;
    if (align & Qt::AlignBottom)
        y = y + (rect.height() - s.height());
    else if (!(align & Qt::AlignTop))
        y = y + (rect.height() - s.height()) / 2;
    // A widget never gets less than its minimum size nor more than its maximum.
    s = s.expandedTo(m_minimum).boundedTo(m_maximum);
    m_rect = QRect(x, y, s.width(), s.height());
    // This is how a position reaches the row; afterwards the layout items are no longer needed. An
    // inner layout gets the same rectangle and passes it on to its own items in the same way.
    if (m_index >= 0)
        m_row->items[m_index].rect = m_rect;
    if (m_inner)
        m_inner->setGeometry(m_rect);
}

QRect CIStampItem::geometry() const
{
    return m_rect;
}

// Layouts cache their measurements, so the inner one has to be told as well or it would answer
// with old sizes.
void CIStampItem::invalidate()
{
    if (m_inner)
        m_inner->invalidate();
}

// ---- CIRowStamps ------------------------------------------------------------------------------

CIRowStamps::CIRowStamps()
    : m_rich(256)
{
    // Never shown: it lends its style for measuring and painting and holds each row's layout while
    // place() runs.
    m_styleHost = new QWidget;
    m_styleHost->setAttribute(Qt::WA_DontShowOnScreen);
    m_toolButton = new ToolButtonStamp;
    m_toolButton->setAutoRaise(true);
    m_toolButton->setFocusPolicy(Qt::NoFocus);
    m_pushButton = new PushButtonStamp;
    // Qt keeps extra room around auto-default buttons in some styles, which would make the size
    // hint larger.
    m_pushButton->setAutoDefault(false);
    m_pushButton->setFocusPolicy(Qt::NoFocus);
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setRange(0, 1000);
    m_slider->setFocusPolicy(Qt::NoFocus);
}

// The stamps have no parent, so they are deleted by hand. Rich labels are shared pointers instead:
// one that a row still holds lives on after the cache is gone.
CIRowStamps::~CIRowStamps()
{
    qDeleteAll(m_plain);
    delete m_toolButton;
    delete m_pushButton;
    delete m_slider;
    delete m_styleHost;
}

// A style may answer -1, which in Qt means that the spacing depends on the kinds of the
// neighbouring controls.
int CIRowStamps::defaultHorizontalSpacing() const
{
    return m_styleHost->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, m_styleHost);
}

int CIRowStamps::defaultVerticalSpacing() const
{
    return m_styleHost->style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, m_styleHost);
}

// Returns the one label kept for this weight, size and variant, made on first use. The time label,
// for example, has the key "400/10/4". Colour is not part of the key, since measuring doesn't
// depend on it. The label still carries the text of its last use, so callers set theirs first.
QLabel *CIRowStamps::plainStamp(int weight, double pixelSize, int variant)
{
    const QString key = QStringLiteral("%1/%2/%3").arg(weight).arg(pixelSize).arg(variant);
    if (QLabel *stamp = m_plain.value(key))
        return stamp;
    // Made with the calls that make the row's own labels.
    QLabel *stamp = nullptr;
    switch (variant) {
    case Shrinking:
        stamp = ciShrinkingLabel(QString(), weight, ciPrimaryText(), nullptr, pixelSize);
        break;
    case Wrapped:
    case WrappedSelectable:
        stamp = ciLabel(QString(), weight, ciPrimaryText(), nullptr, pixelSize);
        stamp->setWordWrap(true);
        // Ignoring the horizontal hint lets a wrapped text take whatever width the row has left,
        // instead of asking for the width of its text.
        stamp->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        stamp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (variant == WrappedSelectable)
            stamp->setTextInteractionFlags(Qt::TextSelectableByMouse);
        break;
    case Time: {
        stamp = ciLabel(QString(), weight, ciSecondaryText(), nullptr, pixelSize);
        QFont font = stamp->font();
        font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        // In a fixed-pitch font, times with the same number of characters have the same width, so
        // the label's size holds while the digits change.
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        stamp->setFont(font);
        stamp->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    default:
        stamp = ciLabel(QString(), weight, ciPrimaryText(), nullptr, pixelSize);
        break;
    }
    m_plain.insert(key, stamp);
    return stamp;
}

// Keeps one label per markup text. The cache stores a heap-allocated shared pointer, so eviction
// drops just the cache's reference. The raw pointer returned is not kept alive by itself;
// bodyLabel takes its own reference at once.
QLabel *CIRowStamps::richStamp(const QString &html)
{
    if (QSharedPointer<QLabel> *found = m_rich.object(html))
        return found->data();
    auto *entry = new QSharedPointer<QLabel>(ciBodyLabel(html, nullptr));
    QLabel *label = entry->data();
    m_rich.insert(html, entry);
    return label;
}

// Measures with the shared stamp and copies the results, so later use of the stamp for another
// text does not disturb this item.
CIStampItem *CIRowStamps::label(CIRowLayout &out, const QString &text, int weight, const QColor &color,
                                double pixelSize)
{
    const int index = addItem(out, CIRowItem::Text);
    CIRowItem &piece = out.items[index];
    piece.text = text;
    piece.color = color;
    piece.font = ciFont(weight, pixelSize);
    QLabel *stamp = plainStamp(weight, pixelSize, Plain);
    stamp->setText(text);
    auto *item = new CIStampItem(&out, index);
    item->m_hint = stamp->sizeHint();
    item->m_minimumHint = stamp->minimumSizeHint();
    item->m_policy = stamp->sizePolicy();
    return item;
}

CIStampItem *CIRowStamps::shrinkingLabel(CIRowLayout &out, const QString &text, int weight, const QColor &color,
                                         double pixelSize)
{
    // label() supplies the item, then its measurements are replaced by those of the shrinking
    // stamp. The minimum size is copied too, since that limits how far the layout may squeeze the
    // label before place() cuts its text.
    CIStampItem *item = label(out, text, weight, color, pixelSize);
    out.items.last().elides = true;
    QLabel *stamp = plainStamp(weight, pixelSize, Shrinking);
    stamp->setText(text);
    item->m_hint = stamp->sizeHint();
    item->m_minimumHint = stamp->minimumSizeHint();
    item->m_policy = stamp->sizePolicy();
    item->m_minimum = stamp->minimumSize();
    return item;
}

CIStampItem *CIRowStamps::wrappedLabel(CIRowLayout &out, const QString &text, double pixelSize, bool selectable)
{
    const int index = addItem(out, CIRowItem::Text);
    CIRowItem &piece = out.items[index];
    piece.text = text;
    piece.color = ciPrimaryText();
    piece.font = ciFont(400, pixelSize);
    piece.alignment = Qt::AlignLeft | Qt::AlignTop;
    piece.wrap = true;
    piece.selectable = selectable;
    QLabel *stamp = plainStamp(400, pixelSize, selectable ? WrappedSelectable : Wrapped);
    stamp->setText(text);
    auto *item = new CIStampItem(&out, index);
    item->m_hint = stamp->sizeHint();
    item->m_minimumHint = stamp->minimumSizeHint();
    item->m_policy = stamp->sizePolicy();
    // The layout asks for this height later, when the stamp may hold another label's text, so the
    // text is set again first. The stamp is captured as a plain pointer and must exist until
    // place() is done.
    item->m_heightForWidth = [stamp, text](int width) {
        stamp->setText(text);
        return stamp->heightForWidth(width);
    };
    return item;
}

CIStampItem *CIRowStamps::bodyLabel(CIRowLayout &out, const QString &html)
{
    const int index = addItem(out, CIRowItem::RichText);
    CIRowItem &piece = out.items[index];
    piece.text = html;
    piece.font = ciFont(400, ciBodyFontSize());
    piece.wrap = true;
    QLabel *stamp = richStamp(html);
    // richStamp has just put this entry into the cache, or found it there, so the lookup succeeds.
    // The row's own reference keeps the label for painting even if the cache drops it.
    piece.richLabel = *m_rich.object(html);
    auto *item = new CIStampItem(&out, index);
    item->m_hint = stamp->sizeHint();
    item->m_minimumHint = stamp->minimumSizeHint();
    item->m_policy = stamp->sizePolicy();
    const QSharedPointer<QLabel> keep = piece.richLabel;
    // The text needn't be set again here, because this label belongs to this markup alone. The
    // captured reference keeps it alive while the layout is being worked out.
    item->m_heightForWidth = [keep](int width) { return keep->heightForWidth(width); };
    return item;
}

CIStampItem *CIRowStamps::symbolLabel(CIRowLayout &out, const QString &symbol, const QColor &color, int size,
                                      const QString &toolTip)
{
    const int index = addItem(out, CIRowItem::Symbol);
    CIRowItem &piece = out.items[index];
    piece.symbol = symbol;
    piece.color = color;
    piece.size = size;
    piece.toolTip = toolTip;
    auto *item = new CIStampItem(&out, index);
    // A label showing a pixmap of the symbol, fixed at its size.
    item->m_hint = QSize(size, size);
    item->m_minimumHint = QSize(size, size);
    // The Label control type makes styles space the picture like a real label.
    item->m_policy = QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred, QSizePolicy::Label);
    item->setFixedSize(size, size);
    return item;
}

CIStampItem *CIRowStamps::iconButton(CIRowLayout &out, const QString &symbol, const QColor &color, int size,
                                     const QString &toolTip, const QString &action)
{
    const int index = addItem(out, CIRowItem::ToolButton);
    CIRowItem &piece = out.items[index];
    piece.symbol = symbol;
    piece.color = color;
    piece.size = size;
    piece.toolTip = toolTip;
    piece.action = action;
    piece.pointingHand = true;
    // The tool button is shared with textButton, so style, text and font are all reset; a leftover
    // text or font could give the wrong size. No icon is needed for measuring, as the hint counts
    // the icon size.
    m_toolButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolButton->setText(QString());
    m_toolButton->setIconSize(QSize(size, size));
    m_toolButton->setFont(QApplication::font());
    auto *item = new CIStampItem(&out, index);
    item->m_hint = m_toolButton->sizeHint();
    item->m_minimumHint = m_toolButton->minimumSizeHint();
    item->m_policy = m_toolButton->sizePolicy();
    return item;
}

CIStampItem *CIRowStamps::textButton(CIRowLayout &out, const QString &symbol, const QColor &color, int iconSize,
                                     const QString &toolTip, const QString &text, const QFont &font,
                                     const QString &action)
{
    const int index = addItem(out, CIRowItem::ToolButton);
    CIRowItem &piece = out.items[index];
    piece.symbol = symbol;
    piece.color = color;
    piece.size = iconSize;
    piece.toolTip = toolTip;
    piece.action = action;
    piece.text = text;
    piece.font = font;
    piece.pointingHand = true;
    // Whatever is set here has to match what paint() sets for a tool button with text, or the
    // button would be drawn in a place measured for another look.
    m_toolButton->setIconSize(QSize(iconSize, iconSize));
    m_toolButton->setText(text);
    m_toolButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolButton->setFont(font);
    auto *item = new CIStampItem(&out, index);
    item->m_hint = m_toolButton->sizeHint();
    item->m_minimumHint = m_toolButton->minimumSizeHint();
    item->m_policy = m_toolButton->sizePolicy();
    return item;
}

CIStampItem *CIRowStamps::pushButton(CIRowLayout &out, const QString &text, const QFont &font, const QString &action)
{
    const int index = addItem(out, CIRowItem::PushButton);
    CIRowItem &piece = out.items[index];
    piece.text = text;
    piece.font = font;
    piece.action = action;
    // Text and font go in before the hints are read, because the button still has those of the
    // last one measured or painted.
    m_pushButton->setText(text);
    m_pushButton->setFont(font);
    auto *item = new CIStampItem(&out, index);
    item->m_hint = m_pushButton->sizeHint();
    item->m_minimumHint = m_pushButton->minimumSizeHint();
    item->m_policy = m_pushButton->sizePolicy();
    return item;
}

CIStampItem *CIRowStamps::circle(CIRowLayout &out, const QColor &color, const QString &text, const QString &symbol,
                                 int diameter)
{
    const int index = addItem(out, CIRowItem::Circle);
    CIRowItem &piece = out.items[index];
    piece.color = color;
    piece.text = text;
    piece.symbol = symbol;
    piece.size = diameter;
    auto *item = new CIStampItem(&out, index);
    // No stamp is needed: with minimum and maximum equal to the diameter, the hint has no effect.
    item->setFixedSize(diameter, diameter);
    return item;
}

CIStampItem *CIRowStamps::hairline(CIRowLayout &out)
{
    const int index = addItem(out, CIRowItem::Hairline);
    auto *item = new CIStampItem(&out, index);
    // Stretches over the free width and keeps one pixel of height; the item has no colour of its
    // own.
    item->m_policy = QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    item->setFixedHeight(1);
    return item;
}

CIStampItem *CIRowStamps::timeLabel(CIRowLayout &out, const QString &text)
{
    const int index = addItem(out, CIRowItem::TimeLabel);
    QLabel *stamp = plainStamp(400, 10, Time);
    CIRowItem &piece = out.items[index];
    piece.text = text;
    piece.color = ciSecondaryText();
    // The item takes the stamp's font, not one from ciFont, so that it is painted in the same
    // fixed-pitch font it was measured in.
    piece.font = stamp->font();
    piece.alignment = Qt::AlignRight | Qt::AlignVCenter;
    stamp->setText(text);
    auto *item = new CIStampItem(&out, index);
    item->m_hint = stamp->sizeHint();
    item->m_minimumHint = stamp->minimumSizeHint();
    item->m_policy = stamp->sizePolicy();
    return item;
}

// Just reserves the place and size of a slider; paint() draws nothing for it.
CIStampItem *CIRowStamps::slider(CIRowLayout &out)
{
    const int index = addItem(out, CIRowItem::Slider);
    auto *item = new CIStampItem(&out, index);
    item->m_hint = m_slider->sizeHint();
    item->m_minimumHint = m_slider->minimumSizeHint();
    item->m_policy = m_slider->sizePolicy();
    return item;
}

// Wraps a nested layout and takes ownership of it. With a negative paintedAs it only groups;
// otherwise it adds an item that gets the container's rectangle. Items are painted in the order
// they were added, so a container made before its contents lies under them, and one made after
// lies over them.
CIStampItem *CIRowStamps::container(CIRowLayout &out, QLayout *inner, int paintedAs)
{
    const int index = paintedAs >= 0 ? addItem(out, CIRowItem::Type(paintedAs)) : -1;
    auto *item = new CIStampItem(&out, index);
    item->m_inner = inner;
    return item;
}

// Takes ownership of rowLayout and deletes it, so neither it nor the stamp items in it may be used
// afterwards. The stamp items hold a pointer to "out", which therefore must stay at the same
// address from the first factory call until here.
void CIRowStamps::place(CIRowLayout &out, QLayout *rowLayout, int width, int minimumHeight, int maximumHeight)
{
    // The row's layout is the layout of a widget of the screen's style, as the row widget's was.
    m_styleHost->setLayout(rowLayout);
    int height = 0;
    // With wrapped text the height depends on the width, so it has to be asked for this width; the
    // plain size hint would not know it.
    if (rowLayout->hasHeightForWidth()) {
        height = rowLayout->totalHeightForWidth(width);
    } else {
        const QSize hint = rowLayout->totalSizeHint().expandedTo(rowLayout->totalMinimumSize());
        height = hint.height();
    }
    // The limits win over the content: with a minimum of 44, a row needing 30 gets 44. The minimum
    // must not exceed the maximum.
    height = qBound(minimumHeight, height, maximumHeight);
    out.size = QSize(width, height);
    // Runs down through the nested layouts; each painted stamp item writes its rectangle, in row
    // coordinates, into "out".
    rowLayout->setGeometry(QRect(0, 0, width, height));
    // Also frees the style host for the next row, since a widget refuses a second layout while it
    // has one.
    delete rowLayout;
    // A label that gives way, narrower than its text, is cut with "…" and whole in its tool tip.
    for (CIRowItem &item : out.items) {
        if (!item.elides || item.text.isEmpty())
            continue;
        const QFontMetrics metrics(item.font);
        if (metrics.horizontalAdvance(item.text) <= item.rect.width())
            continue;
        // The tool tip must be made before the text is cut, as the full text is kept nowhere else
        // in the item. A text 180 wide in a place of 100 is cut, and one that fits gets no tool
        // tip. A tool tip set earlier is kept.
        if (item.toolTip.isEmpty())
            item.toolTip = KTPlainText::toolTip(item.text);
        item.text = metrics.elidedText(item.text, Qt::ElideRight, item.rect.width());
    }
}

// Icons are made once per symbol, colour and size and kept until clearCaches, because painting
// asks for them again and again.
QIcon CIRowStamps::icon(const QString &symbol, const QColor &color, int size) const
{
    const QString key = iconKey(symbol, color, size);
    auto found = m_icons.constFind(key);
    if (found != m_icons.cend())
        return *found;
    const QIcon made = KTImages::symbolIcon(symbol, color, size);
    m_icons.insert(key, made);
    return made;
}

// Rows already laid out keep their rich labels through their own references. The plain stamps are
// left alone: wrapped labels' height functions hold plain pointers to them.
void CIRowStamps::clearCaches()
{
    m_icons.clear();
    m_rich.clear();
}

void CIRowStamps::paintLabel(QPainter *painter, const CIRowItem &item, const QRect &rect) const
{
    if (item.text.isEmpty())
        return;
    QStyle *style = m_styleHost->style();
    QPalette palette = QApplication::palette();
    // The colour goes in through the palette because drawItemText takes its pen from the colour
    // role named in the call.
    palette.setColor(QPalette::All, QPalette::WindowText, item.color);
    const Qt::LayoutDirection direction = item.text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    // Left and right follow the text's direction: left-aligned right-to-left text is drawn at the
    // right edge. The direction is then forced, so alignment and text order agree whatever the
    // painter's own layout direction is.
    int flags = int(QStyle::visualAlignment(direction, item.alignment));
    if (item.wrap)
        flags |= Qt::TextWordWrap;
    flags |= direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft;
    painter->save();
    painter->setFont(item.font);
    style->drawItemText(painter, rect, flags, palette, true, item.text, QPalette::WindowText);
    painter->restore();
}

namespace {
// A hidden stamp widget painted at a place of the list. It is rendered into an image of its own
// first: rendering it straight into the painter of the list being painted places it wrongly.
void renderWidget(QPainter *painter, QWidget *widget, const QRect &rect)
{
    // An empty size would give an image that can't be painted on.
    if (rect.isEmpty())
        return;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Made in device pixels to stay sharp: at a ratio of 2, a 100 by 20 place gets a 200 by 40
    // image, drawn back at 100 by 20.
    QImage image(rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    // Without the window-background flag the label's empty parts stay transparent, so the row's
    // fill shows through.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->drawImage(rect.topLeft(), image);
}

// A painted button's state as its widget would have it: the window's activity, the pointer over
// it, the press held on it.
void setPointerState(QStyleOption &option, const QWidget *styleWidget, bool hovered, bool pressed)
{
    // The option was filled from a hidden stamp, whose own state says nothing about the painted
    // button, so these flags are cleared first and set again from the arguments.
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus | QStyle::State_Active);
    if (styleWidget && styleWidget->isActiveWindow())
        option.state |= QStyle::State_Active;
    if (pressed) {
        // Raised and sunken exclude each other, so a press swaps one for the other.
        option.state |= QStyle::State_Sunken;
        option.state &= ~QStyle::State_Raised;
    }
    if (hovered)
        option.state |= QStyle::State_MouseOver;
}
} // namespace

// Draws the row's background and then its items in order, moved by origin. The hovered, pressed
// and skipped numbers are indexes into row.items; skipped items are left to whoever draws them.
// Without a styleWidget the style host's style is used and buttons are drawn as in an inactive
// window.
void CIRowStamps::paint(QPainter *painter, const CIRowLayout &row, const QPoint &origin, QWidget *styleWidget,
                        int hoveredItem, int pressedItem, const QList<int> &skip) const
{
    QStyle *style = styleWidget ? styleWidget->style() : m_styleHost->style();
    const QRect all(origin, row.size);
    painter->save();
    // Intersecting keeps the painter's existing clip, so a row that is partly scrolled out can't
    // draw outside the list's area.
    painter->setClipRect(all, Qt::IntersectClip);
    CIRowWidget::paintRow(painter, all, row.fill, row.fullSeparator, row.separatorInset);
    for (int i = 0; i < row.items.size(); ++i) {
        if (skip.contains(i))
            continue;
        const CIRowItem &item = row.items.at(i);
        const QRect rect = item.rect.translated(origin);
        switch (item.type) {
        case CIRowItem::Text:
        case CIRowItem::TimeLabel:
            if (item.selectable) {
                // A selectable label lays its text out as a document: its stamp paints it.
                auto *stamp = const_cast<CIRowStamps *>(this)->plainStamp(400, item.font.pixelSize(), WrappedSelectable);
                // The stamp is shared by rows, so colour, text and size are all set again before
                // each rendering.
                QPalette palette = stamp->palette();
                palette.setColor(QPalette::All, QPalette::WindowText, item.color);
                stamp->setPalette(palette);
                stamp->setText(item.text);
                stamp->resize(rect.size());
                renderWidget(painter, stamp, rect);
            } else {
                paintLabel(painter, item, rect);
            }
            break;
        case CIRowItem::RichText:
            if (item.richLabel) {
                // Rows with the same markup share this label, so its size may be that of another
                // row.
                item.richLabel->resize(rect.size());
                renderWidget(painter, item.richLabel.data(), rect);
            }
            break;
        case CIRowItem::Symbol: {
            const QPixmap pixmap = KTImages::symbolPixmap(item.symbol, item.size, item.color);
            style->drawItemPixmap(painter, rect, Qt::AlignLeft | Qt::AlignVCenter, pixmap);
            break;
        }
        case CIRowItem::Circle:
            CICircleView::paintCircle(painter, rect, item.color, item.text, item.symbol, item.size);
            break;
        case CIRowItem::RatingBox:
            CIRatingBox::paintBox(painter, rect);
            break;
        case CIRowItem::Hairline:
            CIHairline::paintLine(painter, rect);
            break;
        case CIRowItem::ToolButton: {
            // The stamp is prepared as iconButton or textButton did for measuring; an empty text
            // tells the two apart. The widget itself is not drawn: it just fills the style option.
            auto *stamp = static_cast<ToolButtonStamp *>(m_toolButton);
            stamp->setIcon(icon(item.symbol, item.color, item.size));
            stamp->setIconSize(QSize(item.size, item.size));
            stamp->setText(item.text);
            stamp->setToolButtonStyle(item.text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
            stamp->setFont(item.text.isEmpty() ? QApplication::font() : item.font);
            QPalette palette = QApplication::palette();
            if (!item.text.isEmpty())
                palette.setColor(QPalette::All, QPalette::ButtonText, item.color);
            stamp->setPalette(palette);
            QStyleOptionToolButton option;
            stamp->initStyleOption(&option);
            // Has to follow initStyleOption, which fills in the stamp's own rectangle and state.
            option.rect = rect;
            setPointerState(option, styleWidget, i == hoveredItem, i == pressedItem);
            // The saved state keeps the button's font from leaking into the items painted after
            // it.
            painter->save();
            painter->setFont(option.font);
            style->drawComplexControl(QStyle::CC_ToolButton, &option, painter, styleWidget);
            painter->restore();
            break;
        }
        case CIRowItem::PushButton: {
            // Same steps as for a tool button, but the text colour is left to the palette.
            auto *stamp = static_cast<PushButtonStamp *>(m_pushButton);
            stamp->setText(item.text);
            stamp->setFont(item.font);
            QStyleOptionButton option;
            stamp->initStyleOption(&option);
            option.rect = rect;
            setPointerState(option, styleWidget, i == hoveredItem, i == pressedItem);
            painter->save();
            painter->setFont(item.font);
            style->drawControl(QStyle::CE_PushButton, &option, painter, styleWidget);
            painter->restore();
            break;
        }
        case CIRowItem::Slider:
            break;
        }
    }
    // Ends the clipping to this row, so the next row can be painted.
    painter->restore();
}
