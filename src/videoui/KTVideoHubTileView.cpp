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
    setFixedSize(184, 96);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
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

void KTVideoHubTileView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    // The selected tile (the sub-page shown below) is marked like the highlighted state.
    const bool marked = m_highlighted || m_selected;
    const QColor accent = KTAppearance::accentColor();

    QPainterPath outline;
    outline.addRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 10, 10);
    QColor fill = pal.color(QPalette::Current, QPalette::Base);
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
    int symbolHeight = 0;
    if (!symbol.isNull()) {
        const qreal ratio = symbol.devicePixelRatio();
        const int w = qRound(symbol.width() / ratio);
        symbolHeight = qRound(symbol.height() / ratio);
        painter.drawPixmap((width() - w) / 2, 12, symbol);
    }

    QFont titleFont = font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    const int titleLine = QFontMetrics(titleFont).height();
    painter.setFont(titleFont);
    painter.setPen(pal.color(QPalette::Current, QPalette::WindowText));
    const int titleTop = symbolHeight + 18;
    painter.drawText(QRect(8, titleTop, width() - 9 - 8, titleLine), Qt::AlignHCenter | Qt::AlignTop, m_title);

    QFont subFont = font();
    subFont.setPixelSize(11);
    painter.setFont(subFont);
    painter.setPen(pal.color(QPalette::Current, QPalette::PlaceholderText));
    const int subTop = titleTop + titleLine + 2;
    painter.drawText(QRect(10, subTop, width() - 11 - 10, height() - 9 - subTop),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_subtitle);
}
