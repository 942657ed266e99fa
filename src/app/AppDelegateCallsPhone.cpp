#include "AppDelegate.h"

// What the call road asks of the phone screen: its call page, the call-context number, the
// in-call view and the overlays (keypad, transfer) over it. These are the only places that talk
// to it; without the phone screen in the build it is never on call and shows no overlay.

#if __has_include("KTPhoneViewController.h")
#include "KTPhoneViewController.h"

namespace {
KTPhoneViewController *phoneScreen(const QPointer<QWidget> &widget)
{
    return qobject_cast<KTPhoneViewController *>(widget.data());
}
} // namespace

bool AppDelegate::phoneScreenIsOnCall() const
{
    KTPhoneViewController *phone = phoneScreen(phoneViewController);
    return phone && phone->isOnCall();
}

void AppDelegate::phoneScreenSetOnCall(bool onCall)
{
    if (KTPhoneViewController *phone = phoneScreen(phoneViewController))
        phone->setOnCall(onCall);
}

void AppDelegate::phoneScreenSetCallContextNumber(const QString &number)
{
    if (KTPhoneViewController *phone = phoneScreen(phoneViewController))
        phone->setCallContextNumber(number);
}

void AppDelegate::phoneScreenRestoreCallView()
{
    if (KTPhoneViewController *phone = phoneScreen(phoneViewController))
        phone->restoreCallView();
}

bool AppDelegate::phoneScreenPresentCallOverlay(QWidget *widget)
{
    KTPhoneViewController *phone = phoneScreen(phoneViewController);
    return phone && phone->presentCallOverlay(widget);
}

bool AppDelegate::phoneScreenDismissCallOverlay(QWidget *widget)
{
    KTPhoneViewController *phone = phoneScreen(phoneViewController);
    return phone && phone->dismissCallOverlay(widget);
}

#else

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

#endif
