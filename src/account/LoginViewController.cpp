/*
 * Builds a fixed 400 by 300 sign-in panel and hands the work to KTLoginManager when its button is
 * clicked. The busy flag ties the parts together: showIdleState and connectButtonPressed set it
 * along with the status text and the button's enabled state, then call applyAppearance, which
 * turns it into the status colour. A change of appearance runs applyAppearance again, so the
 * colour has to follow from the flag.
 */
#include "LoginViewController.h"

#include "KTAccountPanelStyle.h"
#include "KTAppearance.h"
#include "KTLoginManager.h"

#include <QDebug>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

using namespace KTAccountPanelStyle;

namespace {
const char kConnectStyle[] = "QPushButton { background-color: #7FB823; color: white; border: none; border-radius: 6px; "
                             "font-size: 16px; font-weight: 600; }QPushButton:pressed { background-color: #6A9C1C; }"
                             "QPushButton:disabled { background-color: rgba(127,184,35,0.45); }";

QPixmap logoTile()
{
    QPixmap pixmap(240, 240);
    // The ratio makes 240 real pixels count as 120 logical ones, so the 120 by 120 text rectangle
    // below spans the whole tile. It must be set before the painter opens, or the letters would be
    // centred in the top left quarter.
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(QColor(0x8E, 0x8E, 0x93));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font;
    font.setPixelSize(48);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, 120, 120), Qt::AlignCenter, QStringLiteral("KT"));
    return pixmap;
}
} // namespace

LoginViewController::LoginViewController(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(400, 300);
    auto *layout = new QVBoxLayout(this);
    // Margins 60 above and below leave 180 pixels for 193 of logo, gap, status line and button,
    // which squeezed the gap away and pressed the status line onto the button: 50 and 40 fit.
    layout->setContentsMargins(40, 50, 40, 40);
    layout->setSpacing(0);

    logoLabel = new QLabel(this);
    logoLabel->setAlignment(Qt::AlignCenter);
    logoLabel->setFixedSize(120, 120);
    logoLabel->setScaledContents(true);
    logoLabel->setPixmap(logoTile());
    layout->addWidget(logoLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    statusLabel = makeLabel(QString(), 14, -1, this);
    layout->addWidget(statusLabel);
    layout->addStretch(1);
    connectButton = new QPushButton(QStringLiteral("Connect"), this);
    connectButton->setFixedSize(200, 36);
    connectButton->setDefault(true);
    connectButton->setStyleSheet(QString::fromLatin1(kConnectStyle));
    layout->addWidget(connectButton, 0, Qt::AlignHCenter);
    connect(connectButton, &QPushButton::clicked, this, &LoginViewController::connectButtonPressed);

    showIdleState();
    // With this as the context the connection ends with the panel, so the lambda never runs on a
    // deleted one.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { applyAppearance(); });
}

void LoginViewController::showIdleState()
{
    busy = false;
    statusLabel->setText(QStringLiteral("Connect to Keltrano"));
    connectButton->setEnabled(true);
    applyAppearance();
}

void LoginViewController::connectButtonPressed()
{
    qInfo().noquote().nospace() << "[LoginViewController] Connect button clicked";
    // Set before applyAppearance, which reads it: the other order would leave the status text
    // dimmed.
    busy = true;
    statusLabel->setText(QStringLiteral("Opening your browser..."));
    connectButton->setEnabled(false);
    applyAppearance();
    // Directly connected receivers run here, before the browser sign-in is started.
    Q_EMIT didStartConnect();
    KTLoginManager::instance()->startLoginWithBrowser();
}

void LoginViewController::applyAppearance()
{
    setTextColor(statusLabel, busy ? QColor(0xFF, 0x95, 0x00) : dimmedTextColor(this));
}
