#pragma once

#include <QProxyStyle>

// The program's widget style: Fusion with accent-filled default buttons and slim rounded scroll
// bars without arrows or track, whose track click jumps straight to the click point. Checked
// tool buttons that are not auto-raised (tabs and segmented choices) are accent-filled too, since
// Fusion's sunken look vanishes on the dark palette; dialog buttons carry no icons.
class KTStyle : public QProxyStyle
{
public:
    // Takes ownership of the base style (normally a new Fusion style).
    explicit KTStyle(QStyle *base = nullptr);
    ~KTStyle() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                         const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};
