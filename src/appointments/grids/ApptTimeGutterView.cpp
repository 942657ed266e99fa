/*
 * Paints the hour labels for minutes 60 to 1380 of the day, each in a 12 px box centred on the
 * height apptMinutesToPixels gives. The public fields are read afresh at every paint, so whoever
 * changes them must call update() as well; the one repaint requested here follows an appearance
 * change. showsTwoZones picks the layout, and with two zones each left-hand label goes through
 * secondZoneMinutes.
 */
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

int ApptTimeGutterView::secondZoneMinutes(int minute) const
{
    // Each label has its own instant: a clock change in either zone later in the day moves the
    // labels after it only. A time a change skips is read with the offset before it.
    const QDateTime instant = apptParseDateTime(apptUtcIsoFromLocal(date, minute, viewerZone));
    if (!instant.isValid())
        return minute;
    // Offsets are in seconds east of UTC. With the viewer at UTC-5 and the second zone at UTC+1,
    // diff is 360, so minute 1200 gives 1560 % 1440 = 120.
    const int diff = (secondZone.offsetFromUtc(instant) - viewerZone.offsetFromUtc(instant)) / 60;
    int s = (minute + diff) % 1440;
    // C++ keeps the sign in a remainder: minute 60 with diff -360 is -300, which becomes 1140 on
    // the day before.
    if (s < 0)
        s += 1440;
    return s;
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
        // Midnight gets no label at either end, where half of its box would fall outside the day.
        for (int m = 60; m <= 1380; m += 60) {
            const double y = apptMinutesToPixels(m);
            apptDrawText(&painter, QRectF(0, y - 6, W - 8, 12), apptFormatTimeOfDay(m), mainFont, mainColor,
                         Qt::AlignRight, false);
        }
        return;
    }

    const double half = W / 2;
    const QFont secondFont = apptFont(9.5, 400);
    const QColor secondColor = apptColor(ApptColorRole::TertiaryText);
    for (int m = 60; m <= 1380; m += 60) {
        const double y = apptMinutesToPixels(m);
        apptDrawText(&painter, QRectF(half, y - 6, half - 8, 12), apptFormatTimeOfDay(m), mainFont, mainColor,
                     Qt::AlignRight, false);
        apptDrawText(&painter, QRectF(0, y - 6, half - 8, 12), apptFormatTimeOfDay(secondZoneMinutes(m)), secondFont, secondColor,
                     Qt::AlignRight, false);
    }
    apptFillRect(&painter, QRectF(half - 1, 0, 1, H), apptColor(ApptColorRole::Separator));
}
