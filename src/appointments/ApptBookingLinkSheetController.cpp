#include "ApptBookingLinkSheetController.h"

#include "KTDesktop.h"

#include <QGuiApplication>

ApptBookingLinkSheetController::ApptBookingLinkSheetController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptBookingLinkSheetController::load()
{
}

void ApptBookingLinkSheetController::copyToClipboard(const QString &text)
{
    if (!text.isEmpty() && QGuiApplication::clipboard())
        KTDesktop::copyToClipboard(text);
}

void ApptBookingLinkSheetController::shareLink(const QSharedPointer<ApptBookingLink> &, const QString &, QWidget *)
{
}
