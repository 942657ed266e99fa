/*
 * Builds a fixed-size panel that offers two ways to activate: a log-in button, whose click goes to
 * didStartGetCode, and a code field with its own button. The text of the code field decides which
 * of the two is open, and each change to it, typed or set through setCode, runs updateButtons,
 * which enables one button and disables the other. A submitted code leaves through the
 * didPairWithCode signal; no pairing is done here.
 */
#include "CodePairingViewController.h"

#include "KTAccountPanelStyle.h"
#include "KTAppearance.h"
#include "KTServiceConfig.h"

#include <QDebug>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

using namespace KTAccountPanelStyle;

namespace {
// %1 is the normal background and %2 the pressed one, both filled in by applyActivateButtonStyle;
// the disabled colours are fixed.
const char kActivateStyleTemplate[] =
    "QPushButton { background-color: %1; color: white; border: none; border-radius: 6px; font-weight: 600; }"
    "QPushButton:pressed { background-color: %2; }"
    "QPushButton:disabled { background-color: rgba(127,184,35,0.45); color: rgba(255,255,255,0.8); }";

// The service's web domain, as configured for this deployment.
QString webDomain()
{
    return QUrl(KTServiceConfig::siteBaseURL()).host();
}
} // namespace

CodePairingViewController::CodePairingViewController(QWidget *parent)
    : QWidget(parent)
{
    qInfo().noquote().nospace() << "[CodePairingViewController] loadView called";
    setFixedSize(400, 380);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 60, 40, 30);
    layout->setSpacing(0);

    titleLabel = makeLabel(QStringLiteral("Activate Keltrano Voice"), 24, 700, this);
    layout->addWidget(titleLabel);
    layout->addSpacing(8);
    subtitleLabel = makeLabel(QStringLiteral("You will need to log in to ") + webDomain(), 13, -1, this);
    // The text includes a configured value, so plain text keeps QLabel from detecting and
    // rendering markup in it.
    subtitleLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(subtitleLabel);
    layout->addSpacing(22);
    loginButton = new QPushButton(QStringLiteral("Log In to Activate"), this);
    loginButton->setFixedSize(200, 36);
    layout->addWidget(loginButton, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    orLabel = makeLabel(QStringLiteral("— or enter code —"), 12, -1, this);
    layout->addWidget(orLabel);
    layout->addSpacing(12);
    codeField = new QLineEdit(this);
    codeField->setPlaceholderText(QStringLiteral("Code"));
    codeField->setAlignment(Qt::AlignCenter);
    QFont codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    codeFont.setPixelSize(24);
    codeFont.setWeight(QFont::Medium);
    codeField->setFont(codeFont);
    codeField->setFixedSize(160, 40);
    layout->addWidget(codeField, 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    activateButton = new QPushButton(QStringLiteral("Activate with Code"), this);
    activateButton->setFixedSize(200, 36);
    layout->addWidget(activateButton, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(loginButton, &QPushButton::clicked, this, &CodePairingViewController::didStartGetCode);
    connect(codeField, &QLineEdit::textChanged, this, &CodePairingViewController::updateButtons);
    // Return follows the button's state, so in an empty field it does nothing instead of raising
    // the warning.
    connect(codeField, &QLineEdit::returnPressed, this, [this] {
        if (activateButton->isEnabled())
            activateButtonPressed();
    });
    connect(activateButton, &QPushButton::clicked, this, &CodePairingViewController::activateButtonPressed);

    // textChanged has not fired yet, so the state for an empty field is set by hand.
    activateButton->setEnabled(false);
    applyActivateButtonStyle(false);

    applyAppearance();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { applyAppearance(); });
}

void CodePairingViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The zero timer puts activation and focus off until control is back in the event loop, after
    // this show event; with this as context, the call is dropped if the panel is destroyed first.
    QTimer::singleShot(0, this, [this] {
        window()->activateWindow();
        codeField->setFocus(Qt::OtherFocusReason);
    });
}

void CodePairingViewController::setCode(const QString &code)
{
    // Fills the field without submitting it; textChanged then updates the buttons, unless the text
    // is the same as before.
    codeField->setText(code);
}

void CodePairingViewController::updateButtons()
{
    // The text is not trimmed here, so a field of spaces counts as entered and enables activation;
    // activateButtonPressed catches that case.
    const bool codeEntered = !codeField->text().isEmpty();
    activateButton->setEnabled(codeEntered);
    activateButton->setDefault(codeEntered);
    loginButton->setEnabled(!codeEntered);
    applyActivateButtonStyle(codeEntered);
}

void CodePairingViewController::applyActivateButtonStyle(bool codeEntered)
{
    const QString style = QString::fromLatin1(kActivateStyleTemplate)
                              .arg(codeEntered ? QStringLiteral("#007AFF") : QStringLiteral("#7FB823"),
                                   codeEntered ? QStringLiteral("#0062CC") : QStringLiteral("#6A9C1C"));
    activateButton->setStyleSheet(style);
}

void CodePairingViewController::activateButtonPressed()
{
    // " 1234 " is sent as "1234", while spaces alone become empty and lead to the warning below.
    const QString code = codeField->text().trimmed();
    if (!code.isEmpty()) {
        Q_EMIT didPairWithCode(code);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Code Required"),
                                QStringLiteral("Please enter a code to pair your account."), QMessageBox::Ok, this);
    box->setWindowModality(Qt::WindowModal);
    // show() returns at once, so the box has to delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void CodePairingViewController::applyAppearance()
{
    dim(this, subtitleLabel);
    dim(this, orLabel);
}
