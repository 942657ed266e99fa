#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

namespace KTPhoneKit {
class KTTextLine;
}

// A rounded, tinted strip with a symbol, a text and a chevron; a left click inside runs onClick.
// Hidden until its owner shows it.
class SideCarBannerView : public QWidget
{
public:
    SideCarBannerView(const QString &symbolName, std::function<QColor()> tintProvider, const QColor &fillColor,
                      QWidget *parent = nullptr);
    ~SideCarBannerView() override;

    std::function<void()> onClick;
    QString symbolName;
    // Asked at every paint, so the banner follows appearance changes.
    std::function<QColor()> tintProvider;
    QColor fillColor;
    KTPhoneKit::KTTextLine *label = nullptr;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};
