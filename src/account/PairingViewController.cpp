/*
 * Lays out a heading, an explanation and one button, and leaves the pairing itself to whoever
 * receives didStartPairing. The panel keeps no state of its own: a click changes nothing in it.
 * Only the explanation's colour is tied to the appearance, set once at construction and again
 * after each change.
 */
#include "PairingViewController.h"

#include "KTAccountPanelStyle.h"
#include "KTAppearance.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace KTAccountPanelStyle;

namespace {
const char kPairNowStyle[] = "QPushButton { background-color: #7FB823; color: white; border: none; border-radius: 6px; "
                             "font-weight: 600; }QPushButton:pressed { background-color: #6A9C1C; }"
                             "QPushButton:disabled { background-color: rgba(127,184,35,0.45); }";
}

PairingViewController::PairingViewController(QWidget *parent)
    : QWidget(parent)
{
    qInfo().noquote().nospace() << "[PairingViewController] loadView called";
    setFixedSize(400, 300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 70, 40, 30);
    layout->setSpacing(0);

    titleLabel = makeLabel(QStringLiteral("Pair Your Account"), 28, 700, this);
    layout->addWidget(titleLabel);
    layout->addSpacing(12);
    descriptionLabel = makeLabel(
        QStringLiteral("Click the button below to open your browser and pair your Keltrano account."), 14, -1, this);
    // The sentence is wider than the 320 pixels between the side margins (400 - 40 - 40), so it
    // has to break into lines.
    descriptionLabel->setWordWrap(true);
    layout->addWidget(descriptionLabel);
    layout->addSpacing(20);
    pairButton = new QPushButton(QStringLiteral("Pair Now"), this);
    pairButton->setFixedSize(200, 36);
    pairButton->setDefault(true);
    pairButton->setStyleSheet(QString::fromLatin1(kPairNowStyle));
    layout->addWidget(pairButton, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Signal to signal: clicks go out with no slot between, and the button stays enabled
    // afterwards.
    connect(pairButton, &QPushButton::clicked, this, &PairingViewController::didStartPairing);

    applyAppearance();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { applyAppearance(); });
}

void PairingViewController::applyAppearance()
{
    dim(this, descriptionLabel);
}
