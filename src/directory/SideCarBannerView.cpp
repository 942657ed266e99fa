/*
 * Paints a clickable strip itself and leaves its text to a child label, which resizeEvent fits
 * between the symbol and the chevron. A press is accepted so that the matching release arrives,
 * and the release decides whether onClick runs.
 */
#include "SideCarBannerView.h"

#include "KTImages.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTTextLine.h"

#include <QMouseEvent>
#include <QPainter>

SideCarBannerView::SideCarBannerView(const QString &symbolName, std::function<QColor()> tintProvider,
                                     const QColor &fillColor, QWidget *parent)
    : QWidget(parent)
    , symbolName(symbolName)
    , tintProvider(std::move(tintProvider))
    , fillColor(fillColor)
{
    setCursor(Qt::PointingHandCursor);
    label = new KTPhoneKit::KTTextLine(QString(), this);
    KTPhoneKit::applyFont(label, 12, 500);
    // An explicit hide keeps the banner hidden when its parent is shown.
    hide();
}

SideCarBannerView::~SideCarBannerView() = default;

void SideCarBannerView::mousePressEvent(QMouseEvent *event)
{
    // Accepted so that the release comes here too.
    event->accept();
}

void SideCarBannerView::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off the banner before letting go cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (onClick)
        onClick();
}

void SideCarBannerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = tintProvider ? tintProvider() : KTPhoneKit::secondaryTextColor();
    painter.setPen(QPen(tint, 1, Qt::SolidLine));
    painter.setBrush(fillColor);
    // The half-pixel inset centres the one-pixel outline on the edge pixels, so it is neither
    // blurred nor cut off.
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 6, 6);
    painter.drawPixmap(QPoint(10, 9), KTImages::symbolPixmap(symbolName, 18, tint));
    painter.drawPixmap(QPoint(width() - 28, 10),
                       KTImages::symbolPixmap(QStringLiteral("chevron.right"), 12, KTPhoneKit::tertiaryTextColor()));
}

void SideCarBannerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The symbol ends at 28 and the chevron starts at width - 28. At width 224 the text gets 156
    // pixels, from 32 to 188.
    label->setGeometry(32, 9, qMax(10, width() - 68), 18);
}
