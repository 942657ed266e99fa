/*
 * Draws a clickable tile whose layout depends on its width. wrapsTitle() makes that choice for
 * titleRect(), subtitleRect() and paintEvent() alike, so the measured places and the drawn text
 * agree. Selection and highlight are separate flags that look the same when painted, and a change
 * to either asks for a repaint.
 */
#include "KTVideoHubTileView.h"

#include "KTAppearance.h"
#include "KTImages.h"

#include <QPainter>
#include <QPainterPath>

KTVideoHubTileView::KTVideoHubTileView(const QString &symbol, const QString &title, const QString &subtitle,
                                       QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_title(title)
    , m_subtitle(subtitle)
{
    setFixedHeight(96);
    setMinimumWidth(88);
    setMaximumWidth(184);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    // Passing `this` as the context ends the connection when the tile is destroyed, so the lambda
    // can't run on a dead tile.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { update(); });
}

KTVideoHubTileView::~KTVideoHubTileView() = default;

void KTVideoHubTileView::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void KTVideoHubTileView::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    update();
}

QFont KTVideoHubTileView::titleFont(const QFont &base)
{
    QFont f = base;
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont KTVideoHubTileView::subtitleFont(const QFont &base)
{
    QFont f = base;
    f.setPixelSize(11);
    return f;
}

// The limit is exclusive: 149 px wraps, 150 px does not. At the fixed height of 96, a wrapped
// title gets the strip from y 40 to 92.
bool KTVideoHubTileView::wrapsTitle() const
{
    return width() < 150;
}

// The symbol is 26 px high at y 12; the title follows it.
QRect KTVideoHubTileView::titleRect() const
{
    // Wrapped, the title takes up to three lines across the tile, right under the symbol.
    if (wrapsTitle())
        return QRect(4, 26 + 14, width() - 8, height() - 4 - 40);
    // The side margins are 8 and 9 px. The height is measured with the title font, so a larger
    // line pushes the subtitle down.
    const int w = width() - 9 - 8;
    return QRect(8, 26 + 18, w, QFontMetrics(titleFont(font())).boundingRect(QRect(0, 0, w, 100), 0, m_title).height());
}

QRect KTVideoHubTileView::subtitleRect() const
{
    if (wrapsTitle())
        return {};
    // QRect::bottom() is the last row inside the rectangle, hence the 1; the 2 is the gap. A title
    // at y 44 that is 17 high has bottom 60, so the subtitle starts at 63 and gets 96 - 9 - 63 =
    // 24 px.
    const int top = titleRect().bottom() + 1 + 2;
    return QRect(10, top, width() - 11 - 10, height() - 9 - top);
}

void KTVideoHubTileView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    // The selected tile (the sub-page shown below) is marked like the highlighted state.
    const bool marked = m_highlighted || m_selected;
    const QColor accent = KTAppearance::accentColor();

    QPainterPath outline;
    // The 1 px inset leaves room for the outer half of the 2 px pen used on marked tiles.
    outline.addRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 10, 10);
    QColor fill = pal.color(QPalette::Current, QPalette::Base);
    // The opaque base goes down first, so the 12 % tint blends with the palette's colour and not
    // with what lies behind the tile.
    painter.fillPath(outline, fill);
    if (marked) {
        QColor tint = accent;
        tint.setAlphaF(0.12f);
        painter.fillPath(outline, tint);
    }
    QPen pen(marked ? accent : pal.color(QPalette::Current, QPalette::Mid));
    pen.setWidth(marked ? 2 : 1);
    painter.setPen(pen);
    painter.drawPath(outline);

    const QColor symbolColor = marked ? accent : pal.color(QPalette::Current, QPalette::PlaceholderText);
    const QPixmap symbol = KTImages::symbolPixmap(m_symbol, 26, symbolColor);
    if (!symbol.isNull())
        painter.drawPixmap((width() - qRound(symbol.width() / symbol.devicePixelRatio())) / 2, 12, symbol);

    painter.setFont(titleFont(font()));
    painter.setPen(pal.color(QPalette::Current, QPalette::WindowText));
    // Wrapping must be switched on together with the taller rectangle from titleRect().
    painter.drawText(titleRect(), Qt::AlignHCenter | Qt::AlignTop | (wrapsTitle() ? Qt::TextWordWrap : 0), m_title);
    if (wrapsTitle())
        return;
    painter.setFont(subtitleFont(font()));
    painter.setPen(pal.color(QPalette::Current, QPalette::PlaceholderText));
    painter.drawText(subtitleRect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_subtitle);
}
