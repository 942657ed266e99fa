#include "AppDelegate.h"

// What the call road asks of the phone screen: its call page, the call-context number, the
// in-call view and the overlays (keypad, transfer) over it. The phone screen is not built yet, so
// it is never on call and shows no overlay; these are the only places that will talk to it.

bool AppDelegate::phoneScreenIsOnCall() const
{
    return false;
}

void AppDelegate::phoneScreenSetOnCall(bool onCall)
{
    Q_UNUSED(onCall)
}

void AppDelegate::phoneScreenSetCallContextNumber(const QString &number)
{
    Q_UNUSED(number)
}

void AppDelegate::phoneScreenRestoreCallView() {}

bool AppDelegate::phoneScreenPresentCallOverlay(QWidget *widget)
{
    Q_UNUSED(widget)
    return false;
}

bool AppDelegate::phoneScreenDismissCallOverlay(QWidget *widget)
{
    Q_UNUSED(widget)
    return false;
}
