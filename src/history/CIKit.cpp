#include "CIKit.h"

#include "CIWidgets.h"
#include "KTAppearance.h"
#include "KTImages.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QToolButton>
#include <cmath>

namespace {
bool dark()
{
    return KTAppearance::instance()->isDark();
}

QColor pick(const char *darkName, const char *lightName)
{
    return QColor(QString::fromLatin1(dark() ? darkName : lightName));
}

QColor blend(const QColor &a, const QColor &b, double w)
{
    return QColor::fromRgbF(float(a.redF() * (1 - w) + b.redF() * w), float(a.greenF() * (1 - w) + b.greenF() * w),
                            float(a.blueF() * (1 - w) + b.blueF() * w));
}

QColor windowColor()
{
    return QApplication::palette().color(QPalette::Window);
}
} // namespace

QColor ciGreen() { return pick("#30D158", "#34C759"); }
QColor ciRed() { return pick("#FF453A", "#FF3B30"); }
QColor ciBlue() { return pick("#0A84FF", "#007AFF"); }
QColor ciOrange() { return pick("#FF9F0A", "#FF9500"); }
QColor ciYellow() { return pick("#FFD60A", "#FFCC00"); }
QColor ciGray() { return QColor(0x8E, 0x8E, 0x93); }
QColor ciLinkColor() { return pick("#419CFF", "#0068DA"); }
QColor ciPrimaryText() { return QApplication::palette().color(QPalette::WindowText); }
QColor ciSecondaryText() { return ciTextBlend(dark() ? 0.55 : 0.5); }
QColor ciTertiaryText() { return ciTextBlend(dark() ? 0.25 : 0.26); }
QColor ciSeparatorColor() { return ciTextBlend(dark() ? 0.16 : 0.1); }

QColor ciTextBlend(double weight)
{
    return blend(windowColor(), ciPrimaryText(), weight);
}

QColor ciTint(const QColor &color, double weight)
{
    return blend(windowColor(), color, weight);
}

QColor ciScoreColor(qint64 score)
{
    if (score <= 3)
        return ciRed();
    if (score <= 6)
        return ciYellow();
    return ciGreen();
}

QString ciColorName(const QColor &color)
{
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'));
}

double ciBodyFontSize()
{
    return 13.0;
}

QFont ciFont(int weight, double pixelSize)
{
    QFont font = QApplication::font();
    font.setWeight(QFont::Weight(weight));
    font.setPixelSize(int(std::lround(pixelSize)));
    return font;
}

QLabel *ciLabel(const QString &text, int weight, const QColor &color, QWidget *parent, double pixelSize)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(ciFont(weight, pixelSize));
    QPalette palette = label->palette();
    palette.setColor(QPalette::All, QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QLabel *ciShrinkingLabel(const QString &text, int weight, const QColor &color, QWidget *parent, double pixelSize)
{
    QLabel *label = ciLabel(text, weight, color, parent, pixelSize);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(20);
    return label;
}

QLabel *ciBodyLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setFont(ciFont(400, ciBodyFontSize()));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setText(text);
    return label;
}

QToolButton *ciIconButton(const QString &symbol, const QColor &color, int size, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(KTImages::symbolIcon(symbol, color, size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QLabel *ciSymbolLabel(const QString &symbol, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(KTImages::symbolPixmap(symbol, size, color));
    label->setFixedSize(size, size);
    return label;
}

CICircleView *ciSymbolCircle(const QString &symbol, int diameter, QWidget *parent)
{
    return new CICircleView(ciGray(), QString(), symbol, diameter, parent);
}

CICircleView *ciScoreCircle(qint64 score, int diameter, QWidget *parent)
{
    return new CICircleView(ciScoreColor(score), QString::number(score), QString(), diameter, parent);
}
