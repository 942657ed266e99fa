#include "KTSpinnerWidget.h"

#include <QPainter>

#include <algorithm>

KTSpinnerWidget::KTSpinnerWidget(int diameter_, QWidget *parent)
    : QWidget(parent)
    , diameter(diameter_)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(diameter, diameter);
    timer.setInterval(80);
    QObject::connect(&timer, &QTimer::timeout, this, [this] { advance(); });
    hide();
}

void KTSpinnerWidget::start()
{
    if (!timer.isActive())
        timer.start();
    show();
    raise();
}

void KTSpinnerWidget::stop()
{
    timer.stop();
    hide();
}

void KTSpinnerWidget::advance()
{
    step = (step + 1) % 12;
    update();
}

void KTSpinnerWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = palette().color(QPalette::WindowText);
    const double r = diameter * 0.5;
    p.translate(r, r);
    for (int i = 0; i < 12; ++i) {
        QColor c = base;
        c.setAlphaF(float(std::max(0.15, 1.0 - ((step - i + 12) % 12) / 12.0)));
        p.setPen(QPen(c, std::max(1.5, diameter / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        p.save();
        p.rotate(30.0 * i);
        p.drawLine(QPointF(0, -0.45 * r), QPointF(0, -0.9 * r));
        p.restore();
    }
}
