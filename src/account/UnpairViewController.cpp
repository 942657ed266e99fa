/*
 * Asks the user to confirm or cancel an unpairing and reports the answer through didConfirm or
 * didCancel. The token is not touched here; removing it is left to the receiver of didConfirm.
 * Cancelling has two ways in, the Cancel button and the Escape key, and both end in the same
 * signal. The panel neither hides nor closes itself after an answer.
 */
#include "UnpairViewController.h"

#include "KTAccountPanelStyle.h"
#include "KTAppearance.h"

#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace KTAccountPanelStyle;

namespace {
const char kUnpairStyle[] = "QPushButton { background-color: #FF3B30; color: white; border: none; border-radius: 6px; "
                            "font-weight: 600; }QPushButton:pressed { background-color: #D63027; }";
}

UnpairViewController::UnpairViewController(QWidget *parent)
    : QWidget(parent)
{
    qInfo().noquote().nospace() << "[UnpairViewController] loadView called";
    setFixedSize(400, 300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 70, 40, 40);
    layout->setSpacing(0);

    titleLabel = makeLabel(QStringLiteral("Unpair Account"), 28, 700, this);
    layout->addWidget(titleLabel);
    layout->addSpacing(12);
    descriptionLabel = makeLabel(QStringLiteral("This will remove your stored authentication token. You will need to "
                                                "pair again to use the app."),
                                 14, -1, this);
    descriptionLabel->setWordWrap(true);
    layout->addWidget(descriptionLabel);
    layout->addSpacing(20);
    unpairButton = new QPushButton(QStringLiteral("Unpair"), this);
    unpairButton->setFixedSize(200, 36);
    unpairButton->setStyleSheet(QString::fromLatin1(kUnpairStyle));
    layout->addWidget(unpairButton, 0, Qt::AlignHCenter);
    // The panel has 300 - 70 - 40 = 190 pixels of height to share, and buttons and gaps take 100
    // of them. What the two labels leave of the other 90 goes here, which keeps Cancel at the
    // bottom margin, apart from Unpair.
    layout->addStretch(1);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setFixedSize(200, 32);
    cancelButton->setDefault(true);
    layout->addWidget(cancelButton, 0, Qt::AlignHCenter);
    connect(unpairButton, &QPushButton::clicked, this, &UnpairViewController::didConfirm);
    connect(cancelButton, &QPushButton::clicked, this, &UnpairViewController::didCancel);

    applyAppearance();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { applyAppearance(); });
}

void UnpairViewController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        Q_EMIT didCancel();
        return;
    }
    // Other keys go to the base class, which lets them travel on to the parent widget.
    QWidget::keyPressEvent(event);
}

void UnpairViewController::applyAppearance()
{
    dim(this, descriptionLabel);
}
