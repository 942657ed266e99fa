/*
 * A parented widget that can also put plain text on the system clipboard.
 */
#include "ApptBookingLinkSheetController.h"

#include <QClipboard>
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
    // Returning here keeps whatever the user had copied before; setting empty text would replace
    // it.
    if (text.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

void ApptBookingLinkSheetController::shareLink(const QSharedPointer<ApptBookingLink> &, const QString &, QWidget *)
{
}
