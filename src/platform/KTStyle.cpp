/*
 * Paints three things itself, namely checked segments, default push buttons and scroll bars, and
 * leaves the rest to the base style apart from a few metrics, hints and check or radio outlines.
 * Small helpers judge from the style option whether an element belongs here; on a no, the base
 * draws it. A button arrives as two calls, panel and label, and both go through the same helper,
 * so accent fill and highlighted text appear together or not at all. For scroll bars,
 * subControlRect supplies the geometry and drawComplexControl asks it where the thumb is. Nothing
 * is remembered between calls.
 */
#include "KTStyle.h"

#include <QPainter>
#include <QStyleOption>
#include <algorithm>

namespace {
// Thickness of the bar as laid out and hit; the painted thumb is 3 pixels thinner on either side,
// so 6 of these 12.
constexpr int kScrollBarExtent = 12;
constexpr int kScrollBarSliderMin = 28;

// A slider option of a current enough version, else null.
const QStyleOptionSlider *scrollBarOption(QStyle::ComplexControl control, const QStyleOptionComplex *option)
{
    if (control != QStyle::CC_ScrollBar)
        return nullptr;
    const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
    return slider && slider->version >= 1 ? slider : nullptr;
}

// An enabled, non-flat default push button, else null.
const QStyleOptionButton *accentButtonOption(const QStyleOption *option)
{
    // The cast gives null for a null option or one of another type, so drawControl can pass
    // whatever it was given.
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (!button || button->version < 1)
        return nullptr;
    if (!(button->features & QStyleOptionButton::DefaultButton) || (button->features & QStyleOptionButton::Flat))
        return nullptr;
    // A disabled default button fails here for panel and label alike, so the base draws both in
    // its disabled look.
    if (!(button->state & QStyle::State_Enabled))
        return nullptr;
    return button;
}

// A checked tool button drawn as a panel of its own: a tab or a segmented choice.
bool isSelectedSegment(const QStyleOption *option)
{
    return option && (option->state & QStyle::State_On) && !(option->state & QStyle::State_AutoRaise)
        && (option->state & QStyle::State_Enabled);
}

// A copy of a label's option whose text takes the highlighted-text colour of the palette it had.
template<typename Option>
Option withHighlightedText(const Option &option)
{
    // The caller's option is const, so the change goes into a copy. The colour is read from the
    // Active group, as the fills are, and setColor without a group writes it to all groups: a
    // button in an inactive window keeps matching text.
    Option label(option);
    const QColor text = option.palette.color(QPalette::Active, QPalette::HighlightedText);
    label.palette.setColor(QPalette::ButtonText, text);
    label.palette.setColor(QPalette::WindowText, text);
    return label;
}

// Fills a rounded rectangle one pixel inside the given one, so 80 x 24 is painted as 78 x 22. The
// painter is shared with whatever is drawn next, hence the save and restore around the changed
// pen, brush and hint.
void fillAccent(QPainter *painter, const QRect &rect, QColor fill, qreal radius)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(rect.adjusted(1, 1, -1, -1)), radius, radius, Qt::AbsoluteSize);
    painter->restore();
}
} // namespace

KTStyle::KTStyle(QStyle *base)
    : QProxyStyle(base)
{
}

KTStyle::~KTStyle() = default;

void KTStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                            const QWidget *widget) const
{
    if (element == PE_PanelButtonTool && isSelectedSegment(option)) {
        QColor fill = option->palette.color(QPalette::Active, QPalette::Highlight);
        if (option->state & State_Sunken)
            fill = fill.darker(120);
        fillAccent(painter, option->rect, fill, 4);
        return;
    }
    if ((element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) && option
        && option->palette.color(QPalette::Window).lightness() <= 127) {
        // Fusion outlines the box a shade darker than the window, which on the dark palette is
        // the colour of the field it sits on: an unticked box vanished. Its outline is drawn a
        // light grey instead (Fusion takes the outline from the window colour only).
        const QColor outlineSource(0xC4, 0xC4, 0xC8);
        // Copying a button option as a plain QStyleOption would cut off its button fields, so the
        // full type is tried first. The changed window colour lives only in the local copy and
        // reaches just this one call.
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            QStyleOptionButton lit(*button);
            lit.palette.setColor(QPalette::Window, outlineSource);
            QProxyStyle::drawPrimitive(element, &lit, painter, widget);
        } else {
            QStyleOption lit(*option);
            lit.palette.setColor(QPalette::Window, outlineSource);
            QProxyStyle::drawPrimitive(element, &lit, painter, widget);
        }
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void KTStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                          const QWidget *widget) const
{
    // Counterpart of the panel filled in drawPrimitive: without it the label would keep its normal
    // text colour on the accent fill.
    if (element == CE_ToolButtonLabel && isSelectedSegment(option)) {
        if (const auto *tool = qstyleoption_cast<const QStyleOptionToolButton *>(option)) {
            const QStyleOptionToolButton label = withHighlightedText(*tool);
            QProxyStyle::drawControl(element, &label, painter, widget);
            return;
        }
    }
    const QStyleOptionButton *button = accentButtonOption(option);
    if (button && element == CE_PushButtonBevel) {
        QColor fill = button->palette.color(QPalette::Active, QPalette::Highlight);
        // Pressed is tested before hovered because a button under the mouse is usually both, and
        // the press has to show.
        if (button->state & State_Sunken)
            fill = fill.darker(120);
        else if (button->state & State_MouseOver)
            fill = fill.lighter(108);
        fillAccent(painter, button->rect, fill, 4);
        return;
    }
    if (button && element == CE_PushButtonLabel) {
        const QStyleOptionButton label = withHighlightedText(*button);
        QProxyStyle::drawControl(element, &label, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void KTStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                 const QWidget *widget) const
{
    const QStyleOptionSlider *bar = scrollBarOption(control, option);
    if (!bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // With nothing to scroll, neither thumb nor track is painted.
    if (bar->minimum >= bar->maximum)
        return;

    const bool lightBackground = bar->palette.color(QPalette::Window).lightness() > 127;
    // A press elsewhere on the bar does not count as holding the thumb, though the hover state
    // alone is enough for the stronger colour.
    const bool pressed = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
    const bool active = pressed || (bar->state & State_MouseOver);
    QColor thumb;
    // Black at about 45% or 30% opacity, so the background shows through; on dark backgrounds the
    // thumb is an opaque grey.
    if (lightBackground)
        thumb = QColor(0, 0, 0, active ? 115 : 77);
    else
        thumb = active ? QColor(0x7A, 0x7A, 0x7A) : QColor(0x5A, 0x5A, 0x5A);

    // The rectangle is the one the mouse is tested against; the insets below affect painting only,
    // so the thumb can be grabbed a little outside its visible edge.
    QRect r = subControlRect(control, bar, SC_ScrollBarSlider, widget);
    if (bar->orientation == Qt::Horizontal)
        r.adjust(2, 3, -2, -3);
    else
        r.adjust(3, 2, -3, -2);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(thumb);
    painter->drawRoundedRect(QRectF(r), 3, 3, Qt::AbsoluteSize);
    painter->restore();
}

// Splits the bar into page area, thumb and page area, with no room for arrows. For a vertical bar
// 200 long with range 0 to 800 and page step 200, the thumb is 200 * 200 / 1000 = 40 long; at
// position 400 it starts at 80 of the 160 free pixels, leaving 0 to 80 before it and 120 to 200
// after it.
QRect KTStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                              const QWidget *widget) const
{
    const QStyleOptionSlider *bar = scrollBarOption(control, option);
    if (!bar)
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    const bool horizontal = bar->orientation == Qt::Horizontal;
    const QRect &rect = bar->rect;
    const int length = horizontal ? rect.width() : rect.height();
    // Widened before subtracting: the difference of two ints, and the product of length and page
    // step below, can exceed an int.
    const qint64 range = qint64(bar->maximum) - qint64(bar->minimum);
    // An empty range keeps this value, a thumb as long as the bar, and avoids dividing by a zero
    // sum.
    qint64 thumb = length;
    if (range > 0)
        thumb = qint64(length) * bar->pageStep / (range + bar->pageStep);
    // The minimum is applied first and the bar's length last, so a bar of 20 gets a thumb of 20,
    // not 28, and length - size never goes negative for a bar of real length.
    const int size = int(std::min<qint64>(std::max<qint64>(thumb, kScrollBarSliderMin), length));
    // Uses the slider position, not the value: the two differ during a drag when tracking is off.
    const int pos = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - size,
                                            bar->upsideDown);

    // One span along the bar, always at the bar's full thickness.
    auto span = [&](int offset, int extent) {
        return horizontal ? QRect(rect.left() + offset, rect.top(), extent, rect.height())
                          : QRect(rect.left(), rect.top() + offset, rect.width(), extent);
    };
    switch (subControl) {
    case SC_ScrollBarAddLine:
    case SC_ScrollBarSubLine:
        // Empty rectangles leave no arrow to click, and the page areas reach both ends of the bar.
        return {};
    case SC_ScrollBarSubPage:
        return span(0, pos);
    case SC_ScrollBarAddPage:
        return span(pos + size, length - pos - size);
    case SC_ScrollBarSlider:
        return span(pos, size);
    case SC_ScrollBarGroove:
        return rect;
    default:
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

int KTStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (metric == PM_ScrollBarExtent)
        return kScrollBarExtent;
    // The same floor subControlRect applies; the two must stay equal, or size hints and the drawn
    // thumb disagree.
    if (metric == PM_ScrollBarSliderMin)
        return kScrollBarSliderMin;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int KTStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                       QStyleHintReturn *returnData) const
{
    // Qt's scroll bar makes this jump for a left press on a page area, so subControlRect still has
    // to report those areas.
    if (hint == SH_ScrollBar_LeftClickAbsolutePosition)
        return 1;
    // Fusion would put its old bitmap icons on OK, Cancel and the like of every message box.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
