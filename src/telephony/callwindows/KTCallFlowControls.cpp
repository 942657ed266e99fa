/*
 * Builds the title label and the back button of small windows and colours them. The make functions
 * fix text, font or size, and applyAppearance writes plain colour values into the button's style
 * sheet, so it has to run again after each change of appearance.
 */
#include "KTCallFlowControls.h"

#include "KTCircleButton.h"

#include <QLabel>
#include <QPushButton>

namespace KTCallFlowControls {

QLabel *makeTitleLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("titleLabel"));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    // Clicks pass through the label, so a wide centred title does not block a control beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QPushButton *makeBackButton(QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("\u2039 Back"), parent);
    button->setObjectName(QStringLiteral("backButton"));
    button->setFixedSize(70, 28);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void applyAppearance(QPushButton *backButton, QLabel *titleLabel, QWidget *window)
{
    const QColor text = window->palette().color(QPalette::WindowText);
    backButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 6px; "
                       "font-size: 13px; font-weight: 500; }QPushButton:pressed { background-color: %3; }")
            .arg(KTCircleButton::defaultFillColor().name(), text.name(), KTCircleButton::defaultPressedColor().name()));
    setTextColor(titleLabel, text);
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette pal = label->palette();
    // QPalette::All gives the inactive and disabled states the same colour; the label's other
    // palette roles are kept.
    pal.setBrush(QPalette::All, QPalette::WindowText, QBrush(color));
    label->setPalette(pal);
}

} // namespace KTCallFlowControls
