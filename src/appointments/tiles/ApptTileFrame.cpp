#include "ApptTileFrame.h"

#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTAppearance.h"
#include "KTImages.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QScrollArea>

ApptLabel *apptAddTileHeader(QWidget *tile, QBoxLayout *tileLayout, const QString &title, int spacing,
                             QPushButton *extraButton, QPushButton **closeButton, std::function<void()> close)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(14, 0, 8, 0);
    if (spacing >= 0)
        row->setSpacing(spacing);
    auto *titleLabel = new ApptLabel(title, 15, 300, ApptColorRole::PrimaryText, tile);
    row->addWidget(titleLabel, 1);
    if (extraButton)
        row->addWidget(extraButton);
    auto *button = new QPushButton(tile);
    button->setFlat(true);
    button->setFixedSize(24, 24);
    button->setToolTip(QStringLiteral("Close"));
    auto tint = [button] {
        button->setIcon(KTImages::symbolIcon(QStringLiteral("xmark"), apptColor(ApptColorRole::SecondaryText), 14));
    };
    tint();
    QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, button, tint);
    QObject::connect(button, &QPushButton::clicked, tile, [close = std::move(close)] {
        if (close)
            close();
    });
    row->addWidget(button);
    tileLayout->addLayout(row);
    if (closeButton)
        *closeButton = button;
    return titleLabel;
}

QScrollArea *apptTileScrollArea(QWidget *tile)
{
    auto *area = new QScrollArea(tile);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    return area;
}
