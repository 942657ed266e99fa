/*
 * Shows a title, a subtitle and a Continue button, and passes each click on as didContinue without
 * acting on it. The subtitle is recoloured by applyAppearance at construction and whenever
 * KTAppearance reports a change; the title is left as it was built.
 */
#include "WelcomeViewController.h"

#include "KTAccountPanelStyle.h"
#include "KTAppearance.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace KTAccountPanelStyle;

WelcomeViewController::WelcomeViewController(QWidget *parent)
    : QWidget(parent)
{
    qInfo().noquote().nospace() << "[WelcomeViewController] loadView called";
    setFixedSize(400, 300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 90, 40, 60);
    layout->setSpacing(0);

    titleLabel = makeLabel(QStringLiteral("Welcome to Keltrano"), 32, 700, this);
    // The width is the panel's 400 less the two side margins of 40, so 320; it must change
    // together with setFixedSize and setContentsMargins above.
    fitToWidth(titleLabel, 400 - 40 - 40, 22);
    layout->addWidget(titleLabel);
    layout->addSpacing(14);
    subtitleLabel = makeLabel(QStringLiteral("Your softphone solution"), 18, -1, this);
    layout->addWidget(subtitleLabel);
    layout->addStretch(1);
    continueButton = new QPushButton(QStringLiteral("Continue"), this);
    continueButton->setFixedSize(200, 36);
    continueButton->setDefault(true);
    layout->addWidget(continueButton, 0, Qt::AlignHCenter);
    connect(continueButton, &QPushButton::clicked, this, &WelcomeViewController::didContinue);

    applyAppearance();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { applyAppearance(); });
}

void WelcomeViewController::applyAppearance()
{
    dim(this, subtitleLabel);
}
