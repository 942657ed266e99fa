/*
 * Draws the shell's navigation rail and turns clicks on it into didSelectSurface signals.
 * reloadItems builds the button list, and layoutItems then gives each button either a rectangle or
 * the overflowed flag. Painting, hit testing, tooltips and rectForSurface depend on those two
 * results, so they run a layout pass first. Badges, call marks and the selection are kept by
 * surface id outside the list and therefore survive a reload. A click does not change the
 * selection itself: the highlight moves when the owner calls setSelectedSurface.
 */
#include "KTNavRailView.h"

#include "KTAppearance.h"
#include "KTImages.h"
#include "KTPlainText.h"
#include "KTServiceCatalog.h"
#include "KTSettings.h"
#include "KTShellTheme.h"
#include "KTSurfaceRegistry.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <cmath>

// A click on Add sends this id out through didSelectSurface like a surface's own id. The More id
// is not sent from a click, because mousePressEvent opens the menu instead.
const KTSurfaceID KTNavRailView::AddSurfaceID = QStringLiteral("testmenu");
const KTSurfaceID KTNavRailView::MoreSurfaceID = QStringLiteral("kt.rail.more");

namespace {
const QString kExpandedKey = QStringLiteral("KTShellRailExpanded");
constexpr int kTopMargin = 8;
constexpr int kToggleHeight = 34;
constexpr int kIconSize = 18;

QFont pixelFont(const QFont &base, int pixelSize, int weight)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}
} // namespace

KTNavRailView::KTNavRailView(QWidget *parent)
    : QWidget(parent)
{
    // The invalid default tells a setting that was never stored from a stored false; without a
    // stored value the rail starts expanded.
    const QVariant stored = KTSettings::value(kExpandedKey, QVariant());
    m_expanded = stored.isValid() ? KTSettings::boolValue(kExpandedKey, true) : true;
    // Without tracking, move events arrive only while a button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, true);
    // The fixed horizontal policy makes the parent layout take the width from sizeHint, and so
    // from railWidth.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    reloadItems();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] {
        m_iconCache.clear();
        update();
    });
}

// Builds the list in the order catalogue entries, More, Add. Rectangles and overflow flags start
// at their defaults and get real values in the next layout pass. Called from the constructor, so
// m_moreIndex is valid from then on.
void KTNavRailView::reloadItems()
{
    QList<KTNavRailItem> items;
    const auto menu = KTServiceCatalog::instance()->menuEntries(&KTSurfaceRegistry::isSurfaceAvailable);
    for (const KTServiceMenuItem &entry : menu) {
        KTNavRailItem item;
        item.surfaceId = entry.surfaceID;
        item.title = entry.title;
        item.symbol = entry.symbol;
        item.fallbackGlyph = entry.fallback;
        item.description = entry.description;
        item.entry = entry.entry;
        item.menuOnly = entry.overflow;
        items << item;
    }
    KTNavRailItem more;
    more.surfaceId = MoreSurfaceID;
    more.title = QStringLiteral("More");
    more.symbol = QStringLiteral("ellipsis");
    more.fallbackGlyph = QStringLiteral("\u2026");
    more.overflowed = true;
    // Taken before More is appended, so the size is the index More will get: with 5 catalogue
    // entries, More sits at 5 and Add at 6.
    m_moreIndex = int(items.size());
    items << more;
    KTNavRailItem add;
    add.surfaceId = AddSurfaceID;
    add.title = QStringLiteral("Add");
    add.symbol = QStringLiteral("plus");
    add.fallbackGlyph = QStringLiteral("+");
    add.description = QStringLiteral("Add an app to the rail.");
    add.pinnedBottom = true;
    items << add;
    m_items = items;
    // The cache key holds the surface id but not the symbol or the entry, so a surface that
    // changed its icon would keep the old one.
    m_iconCache.clear();
    // The index pointed into the old list and could now mean another button; the next mouse move
    // sets it again.
    m_hoverIndex = -1;
    update();
}

void KTNavRailView::setSelectedSurface(const KTSurfaceID &surfaceID)
{
    m_selectedSurfaceId = surfaceID;
    update();
}

// Zero means no badge and removes the entry, a negative count shows as a dot, and a positive one
// as a number. Setting the value that is already there returns early without a repaint.
void KTNavRailView::setBadgeCount(int count, const KTSurfaceID &surfaceID)
{
    if (count == 0) {
        // remove returns how many entries it dropped, so 0 means there was no badge to clear.
        if (m_badgeCounts.remove(surfaceID) == 0)
            return;
    } else {
        const auto it = m_badgeCounts.constFind(surfaceID);
        if (it != m_badgeCounts.constEnd() && it.value() == count)
            return;
        m_badgeCounts.insert(surfaceID, count);
    }
    update();
}

int KTNavRailView::badgeCount(const KTSurfaceID &surfaceID) const
{
    return m_badgeCounts.value(surfaceID, 0);
}

void KTNavRailView::setSurfaceCallActive(bool active, const KTSurfaceID &surfaceID)
{
    // A change is adding a surface that is absent or removing one that is present; other calls end
    // without a repaint.
    const bool changed = active ? !m_callActiveSurfaces.contains(surfaceID) : m_callActiveSurfaces.contains(surfaceID);
    if (!changed)
        return;
    if (active)
        m_callActiveSurfaces.insert(surfaceID);
    else
        m_callActiveSurfaces.remove(surfaceID);
    update();
}

// Stores the choice for the next start. updateGeometry makes the parent layout ask sizeHint again,
// and the signal comes last so that a slot reading isExpanded or railWidth gets the new values.
void KTNavRailView::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    KTSettings::setValue(kExpandedKey, expanded);
    updateGeometry();
    update();
    Q_EMIT didToggleWidth();
}

int KTNavRailView::railWidth() const
{
    return m_expanded ? 76 : 56;
}

int KTNavRailView::buttonHeight() const
{
    return m_expanded ? 54 : 44;
}

QSize KTNavRailView::sizeHint() const
{
    return QSize(railWidth(), 400);
}

// Gives callers a place to point at. A surface folded into the menu answers with the More button's
// rectangle, and an unknown id gives a null one. Not const, because it lays the items out for the
// current size first.
QRect KTNavRailView::rectForSurface(const KTSurfaceID &surfaceID)
{
    layoutItems();
    for (const KTNavRailItem &item : std::as_const(m_items)) {
        if (item.surfaceId != surfaceID)
            continue;
        if (item.overflowed && m_moreIndex >= 0)
            return m_items.at(m_moreIndex).rect;
        return item.rect;
    }
    return QRect();
}

QList<KTNavRailItem> KTNavRailView::items()
{
    layoutItems();
    return m_items;
}

// Places pinned buttons from the bottom up, then the others from the top down, folding what does
// not fit. Example, collapsed at height 400: buttons are 44 high, the toggle starts at 366 and Add
// at 322, so (322 - 8) / 44 leaves 7 slots. With 9 ordinary items, 6 are shown, More takes the
// seventh slot at y = 8 + 6 * 44 = 272, and 3 are folded.
void KTNavRailView::layoutItems()
{
    const int W = width();
    const int H = height();
    const int h = buttonHeight();
    // A QRect made from two points includes both corners, hence the - 1 on the right and bottom
    // edges here and below.
    m_toggleRect = QRect(QPoint(0, H - kToggleHeight), QPoint(W - 1, H - 1));

    int bottom = H - kToggleHeight; // top row of the highest pinned button
    for (KTNavRailItem &item : m_items) {
        if (!item.pinnedBottom)
            continue;
        item.rect = QRect(QPoint(0, bottom - h), QPoint(W - 1, bottom - 1));
        item.overflowed = false;
        // Moves the limit up, so a further pinned item would stack above this one, and the space
        // counted for ordinary buttons ends here.
        bottom -= h;
    }

    QList<int> candidates;
    bool hasMenuOnly = false;
    for (int i = 0; i < m_items.size(); ++i) {
        KTNavRailItem &item = m_items[i];
        if (item.pinnedBottom || i == m_moreIndex)
            continue;
        if (item.menuOnly) {
            item.overflowed = true;
            item.rect = QRect();
            // One menu-only item is enough to need the More button, even when the other buttons
            // all fit.
            hasMenuOnly = true;
            continue;
        }
        candidates << i;
    }
    const int n = int(candidates.size());
    const int slotCount = int(std::floor(double(bottom - kTopMargin) / double(h)));
    const bool overflows = (n > 0 && slotCount < n) || hasMenuOnly;
    // More uses up a slot itself, so one is held back when it is needed. With 5 slots and 5 items
    // all are shown, but a menu-only item in addition reduces that to 4. The inner qMax keeps a
    // very short rail, whose slot count can be zero or negative, from giving a negative number.
    const int shown = overflows ? qMin(qMax(slotCount - 1, 0), n) : qMin(qMax(slotCount, 0), n);
    for (int k = 0; k < n; ++k) {
        KTNavRailItem &item = m_items[candidates.at(k)];
        if (k < shown) {
            const int y = kTopMargin + k * h;
            item.rect = QRect(QPoint(0, y), QPoint(W - 1, y + h - 1));
            item.overflowed = false;
        } else {
            item.rect = QRect();
            item.overflowed = true;
        }
    }
    if (m_moreIndex >= 0) {
        KTNavRailItem &more = m_items[m_moreIndex];
        if (overflows) {
            const int y = kTopMargin + h * shown;
            more.rect = QRect(QPoint(0, y), QPoint(W - 1, y + h - 1));
            more.overflowed = false;
        } else {
            more.rect = QRect();
            // For More the flag means that it is not needed. Loops that collect folded surfaces
            // must therefore skip m_moreIndex, or More would be listed inside its own menu.
            more.overflowed = true;
        }
    }
}

// Relies on the last layout pass, so callers run layoutItems first. Folded items are skipped, and
// -1 means that the point is on no button.
int KTNavRailView::indexAt(const QPoint &point) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (!m_items.at(i).overflowed && m_items.at(i).rect.contains(point))
            return i;
    return -1;
}

// Prefers the item's symbol and falls back to the catalogue's icon for its entry. The result can
// be a null pixmap; that is cached too, so the lookup is not repeated at each paint. paintItem
// then draws the fallback glyph, and the menu leaves the icon out.
QPixmap KTNavRailView::itemIcon(const KTNavRailItem &item, int size, const QColor &colour) const
{
    // The device pixel ratio is part of the key, so moving the window to a screen with another
    // scale fetches a new pixmap.
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(item.surfaceId)
                            .arg(size)
                            .arg(colour.rgba())
                            .arg(devicePixelRatioF());
    const auto cached = m_iconCache.constFind(key);
    if (cached != m_iconCache.constEnd())
        return cached.value();
    QPixmap pixmap;
    if (!item.symbol.isEmpty() && KTImages::hasSymbol(item.symbol))
        pixmap = KTImages::symbolPixmap(item.symbol, size, colour);
    else if (item.entry)
        pixmap = KTServiceCatalog::iconForEntry(item.entry, size, colour);
    m_iconCache.insert(key, pixmap);
    return pixmap;
}

// An expanded rail already shows the title as a caption, so the tooltip holds the description
// alone, which may be empty. The collapsed rail puts the title first.
QString KTNavRailView::toolTipForItem(const KTNavRailItem &item) const
{
    if (m_expanded)
        return item.description;
    if (item.description.isEmpty())
        return item.title;
    return item.title + QLatin1Char('\n') + item.description;
}

bool KTNavRailView::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    auto *help = static_cast<QHelpEvent *>(event);
    layoutItems();
    const int index = indexAt(help->pos());
    if (index >= 0) {
        const KTNavRailItem &item = m_items.at(index);
        // More has no description, so on an expanded rail toolTipForItem would return nothing for
        // it; its title is used in both states.
        const QString text = index == m_moreIndex ? item.title : toolTipForItem(item);
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // Passing the rectangle makes Qt hide the tip once the pointer leaves this button.
            QToolTip::showText(help->globalPos(), KTPlainText::toolTip(text), this, item.rect);
        }
    } else if (m_toggleRect.contains(help->pos())) {
        QToolTip::showText(help->globalPos(), m_expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"), this,
                           m_toggleRect);
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}

// Acts on the press, not on the release. The toggle area is tested before the buttons, and a press
// on empty rail does nothing. Alt marks the choice as secondary; what that means is left to the
// receiver.
void KTNavRailView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    // The hit test has to use rectangles for the current size and mode, which may have changed
    // since the last paint.
    layoutItems();
    if (m_toggleRect.contains(point)) {
        setExpanded(!m_expanded);
        return;
    }
    const int index = indexAt(point);
    if (index < 0)
        return;
    if (index == m_moreIndex) {
        showMoreMenu();
        return;
    }
    // The signal carries the id by value, so a slot may call reloadItems and replace the list
    // while it runs.
    Q_EMIT didSelectSurface(m_items.at(index).surfaceId, event->modifiers().testFlag(Qt::AltModifier));
}

void KTNavRailView::mouseMoveEvent(QMouseEvent *event)
{
    layoutItems();
    const QPoint point = event->position().toPoint();
    const int hover = indexAt(point);
    const bool toggleHovered = m_toggleRect.contains(point);
    // Mouse moves come in quickly; repainting only when the hovered part changes keeps moves
    // within one button cheap.
    if (hover != m_hoverIndex || toggleHovered != m_toggleHovered) {
        m_hoverIndex = hover;
        m_toggleHovered = toggleHovered;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void KTNavRailView::leaveEvent(QEvent *event)
{
    m_hoverIndex = -1;
    m_toggleHovered = false;
    update();
    QWidget::leaveEvent(event);
}

void KTNavRailView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutItems();
}

// Works in two passes. The first sums up the folded items for the More button, the second paints
// the visible ones. The layout has to come first, as both passes read the overflow flags.
void KTNavRailView::paintEvent(QPaintEvent *)
{
    layoutItems();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), KTShellTheme::chromeColor());
    painter.fillRect(QRect(width() - 1, 0, 1, height()), KTShellTheme::fillColor());

    bool moreSelected = false;
    bool moreDot = false;
    int moreSum = 0;
    for (int i = 0; i < m_items.size(); ++i) {
        const KTNavRailItem &item = m_items.at(i);
        if (i == m_moreIndex || !item.overflowed)
            continue;
        // A selected surface that is folded away has no button of its own, so More is highlighted
        // for it.
        if (item.surfaceId == m_selectedSurfaceId)
            moreSelected = true;
        const int badge = m_badgeCounts.value(item.surfaceId, 0);
        if (badge < 0)
            moreDot = true;
        else
            moreSum += badge;
    }
    for (int i = 0; i < m_items.size(); ++i) {
        const KTNavRailItem &item = m_items.at(i);
        if (item.overflowed)
            continue;
        const bool isMore = i == m_moreIndex;
        const bool selected = isMore ? moreSelected : item.surfaceId == m_selectedSurfaceId;
        // One folded dot outranks the numbers: badges of 3 and 4 show 7 on More, while -1 and 3
        // show a dot.
        const int badge = isMore ? (moreDot ? -1 : moreSum) : m_badgeCounts.value(item.surfaceId, 0);
        paintItem(painter, item, selected, i == m_hoverIndex, badge);
    }
    paintToggle(painter);
}

// Paints from back to front: highlight, selection bar, icon or glyph, caption, call mark, badge.
// Selection wins over hover for the background tint.
void KTNavRailView::paintItem(QPainter &painter, const KTNavRailItem &item, bool selected, bool hovered, int badge)
{
    const QRect r = item.rect;
    const int W = width();
    const int h = buttonHeight();
    if (selected || hovered) {
        QPainterPath path;
        path.addRoundedRect(QRectF(r.left() + 5, r.top() + 3, r.width() - 10, r.height() - 6), 7, 7);
        painter.fillPath(path, selected ? KTShellTheme::accentTintColor() : KTShellTheme::faintFillColor());
    }
    if (selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(0, r.top() + 6, 3, h - 12), 1.5, 1.5);
        painter.fillPath(path, KTShellTheme::accentColor());
    }
    const QColor foreground = selected ? KTShellTheme::accentColor() : KTShellTheme::iconColor();
    // The icon area is 19 pixels wide and centred: ix is 28 on the 76-pixel rail and 18 on the
    // 56-pixel one. Expanded buttons keep it near the top to leave room for the caption.
    const int ix = (W - 19) / 2;
    const int iy = m_expanded ? r.top() + 8 : r.top() + (h - 19) / 2;
    const QPixmap icon = itemIcon(item, kIconSize, foreground);
    if (!icon.isNull()) {
        // Pixmap sizes are in device pixels. Dividing by the ratio gives the size in widget
        // coordinates, so 36 pixels at ratio 2 are drawn 18 wide, centred on the middle of the
        // icon area.
        const QSizeF logical = QSizeF(icon.size()) / icon.devicePixelRatio();
        painter.drawPixmap(QRectF(QPointF(ix + 9.5 - logical.width() / 2, iy + 9.5 - logical.height() / 2), logical), icon,
                           QRectF(icon.rect()));
    } else {
        painter.setPen(foreground);
        painter.setFont(pixelFont(font(), 15, font().weight()));
        painter.drawText(QRect(ix, iy, kIconSize, kIconSize), Qt::AlignCenter, item.fallbackGlyph);
    }
    if (m_expanded) {
        const QFont captionFont = pixelFont(font(), 10, selected ? 600 : 400);
        painter.setFont(captionFont);
        painter.setPen(foreground);
        const QRect box(QPoint(2, r.top() + 30), QPoint(W - 3, r.top() + 43));
        // Measured with the very font that is drawn, because the heavier weight of a selected
        // caption makes it wider. On the 76-pixel rail the box is 72 wide.
        const QString caption = QFontMetrics(captionFont).elidedText(item.title, Qt::ElideRight, box.width());
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, caption);
    }
    if (m_callActiveSurfaces.contains(item.surfaceId)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(KTAppearance::greenColor());
        // Sits at the lower left of the icon, while the badge goes to the upper right, so both can
        // be seen at once.
        painter.drawEllipse(QRect(ix - 3, iy + 12, 8, 8));
        // The painter is shared by all items, so the brush is cleared for whatever is drawn next.
        painter.setBrush(Qt::NoBrush);
    }
    if (badge != 0)
        paintBadge(painter, ix, iy, badge);
}

void KTNavRailView::paintBadge(QPainter &painter, int ix, int iy, int badge)
{
    const QString text = badge < 0 ? QStringLiteral("•") : badge > 99 ? QStringLiteral("99+") : QString::number(badge);
    const QFont badgeFont = pixelFont(font(), 9, 600);
    // Short texts get the minimum width of 15, longer ones grow with their text.
    const int w = qMax(15, QFontMetrics(badgeFont).horizontalAdvance(text) + 7);
    constexpr int bh = 14;
    int x = ix + 14;
    // Shifts a wide badge left so that it ends inside the rail. On the 56-pixel rail x starts at
    // 32; a badge 24 wide would end at 55, so x becomes 30 and its last column is 53.
    if (x + w - 1 >= width() - 2)
        x = width() - 3 - w + 1;
    const QRect box(x, iy - 3, w, bh);
    QColor red = KTAppearance::color(QStringLiteral("Red"));
    if (!red.isValid())
        red = QColor(QStringLiteral("#FF3B30"));
    QPainterPath path;
    path.addRoundedRect(QRectF(box), 7, 7);
    painter.fillPath(path, red);
    painter.setFont(badgeFont);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

void KTNavRailView::paintToggle(QPainter &painter)
{
    if (m_toggleHovered) {
        QPainterPath path;
        path.addRoundedRect(QRectF(m_toggleRect.adjusted(5, 4, -5, -4)), 6, 6);
        painter.fillPath(path, KTShellTheme::faintFillColor());
    }
    painter.setFont(pixelFont(font(), 13, font().weight()));
    painter.setPen(KTShellTheme::tertiaryTextColor());
    painter.drawText(m_toggleRect, Qt::AlignCenter, m_expanded ? QStringLiteral("«") : QStringLiteral("»"));
}

// Lists the folded surfaces with their badges as text and a check mark on the selected one. It
// uses the flags and the More rectangle as they stand, so layoutItems must have run, as
// mousePressEvent does just before.
void KTNavRailView::showMoreMenu()
{
    auto *menu = new QMenu(this);
    // popup returns at once while the menu stays open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    const QColor tint = palette().color(QPalette::WindowText);
    for (int i = 0; i < m_items.size(); ++i) {
        const KTNavRailItem &item = m_items.at(i);
        if (i == m_moreIndex || !item.overflowed || item.pinnedBottom)
            continue;
        QString text = item.title;
        const int badge = m_badgeCounts.value(item.surfaceId, 0);
        if (badge > 0)
            text += QStringLiteral("  (%1)").arg(badge);
        else if (badge < 0)
            text += QStringLiteral("  •");
        QAction *action = menu->addAction(KTPlainText::menuText(text));
        const QPixmap icon = itemIcon(item, 16, tint);
        if (!icon.isNull())
            action->setIcon(QIcon(icon));
        if (!item.description.isEmpty()) {
            action->setToolTip(KTPlainText::toolTip(item.description));
            action->setStatusTip(item.description);
        }
        action->setCheckable(true);
        action->setChecked(item.surfaceId == m_selectedSurfaceId);
        // The lambda runs after this loop has ended, when the item reference is no longer usable,
        // so it holds its own copy of the id.
        const KTSurfaceID id = item.surfaceId;
        connect(action, &QAction::triggered, this, [this, id] {
            // triggered carries no modifiers, so the Alt key is read from the keyboard state when
            // the entry is chosen.
            Q_EMIT didSelectSurface(id, QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier));
        });
    }
    const QRect more = m_items.at(m_moreIndex).rect;
    menu->popup(mapToGlobal(QPoint(more.x() + more.width() - 3, more.top())));
}
