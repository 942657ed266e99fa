#include "ApptTimeGutterView.h"

#include "ApptHelpers.h"
#include "ApptKit.h"
#include "KTAppearance.h"

#include <QPainter>

ApptTimeGutterView::ApptTimeGutterView(QWidget *parent)
    : QWidget(parent)
{
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { update(); });
}

ApptTimeGutterView::~ApptTimeGutterView() = default;

bool ApptTimeGutterView::showsTwoZones() const
{
    return showSecondZone && viewerZone.isValid() && secondZone.isValid() && date.size() >= 10;
}

int ApptTimeGutterView::secondZoneOffsetMinutes() const
{
    // The helper reads a midnight that a clock change skips with the offset before it, so a day
    // that starts in a gap still gives a real instant and the zones' real difference.
    const QDateTime instant = apptParseDateTime(apptUtcIsoFromLocal(date, 0, viewerZone));
    if (!instant.isValid())
        return 0;
    return (secondZone.offsetFromUtc(instant) - viewerZone.offsetFromUtc(instant)) / 60;
}

void ApptTimeGutterView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const double W = width();
    const double H = height();
    apptFillRect(&painter, QRectF(rect()), apptColor(ApptColorRole::Window)); // in bands, as the grids do

    const QFont mainFont = apptFont(10, 400);
    const QColor mainColor = apptColor(ApptColorRole::SecondaryText);
    if (!showsTwoZones()) {
        for (int m = 60; m <= 1380; m += 60) {
            const double y = apptMinutesToPixels(m);
            apptDrawText(&painter, QRectF(0, y - 6, W - 8, 12), apptFormatTimeOfDay(m), mainFont, mainColor,
                         Qt::AlignRight, false);
        }
        return;
    }

    const int diff = secondZoneOffsetMinutes();
    const double half = W / 2;
    const QFont secondFont = apptFont(9.5, 400);
    const QColor secondColor = apptColor(ApptColorRole::TertiaryText);
    for (int m = 60; m <= 1380; m += 60) {
        const double y = apptMinutesToPixels(m);
        apptDrawText(&painter, QRectF(half, y - 6, half - 8, 12), apptFormatTimeOfDay(m), mainFont, mainColor,
                     Qt::AlignRight, false);
        int s = (m + diff) % 1440;
        if (s < 0)
            s += 1440;
        apptDrawText(&painter, QRectF(0, y - 6, half - 8, 12), apptFormatTimeOfDay(s), secondFont, secondColor,
                     Qt::AlignRight, false);
    }
    apptFillRect(&painter, QRectF(half - 1, 0, 1, H), apptColor(ApptColorRole::Separator));
}
