#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "CallViewController.h"
#include "KTPhoneViewController.h"

using AppDelegatePrivate::logLine;

// The phone surface: created once, on first need; its requests come back here.
KTPhoneViewController *AppDelegate::ensurePhoneViewController()
{
    if (auto *existing = qobject_cast<KTPhoneViewController *>(phoneViewController.data()))
        return existing;
    auto *phone = new KTPhoneViewController;
    phoneViewController = phone;

    phone->callViewProvider = [this]() -> QWidget * {
        if (!callViewController)
            ensureCallViewControllers();
        return callViewController.data();
    };
    // The side car docks in the shell window, never in the phone screen.
    phone->sideCarProvider = []() -> QWidget * { return nullptr; };
    phone->sideCarUndockedHandler = [this] { sideCarEmbeddedInPhone = false; };

    using P = KTPhoneViewController;
    connect(phone, &P::didRequestCallToNumber, this, [this](const QString &number) { dialViewDidRequestCall(number); });
    connect(phone, &P::didRequestOpenContact, this, [this](const Contact &) {
        logLine(QStringLiteral("Phone screen: open contact"));
        showShellSurface(QStringLiteral("contacts"));
    });
    connect(phone, &P::didRequestOpenContactForNumber, this, [this](const QString &) {
        logLine(QStringLiteral("Phone screen: open contact for a number"));
        showShellSurface(QStringLiteral("contacts"));
    });
    connect(phone, &P::didRequestIntelligenceForNumber, this, [this](const QString &) {
        logLine(QStringLiteral("Phone screen: call intelligence for a number"));
        showShellSurface(QStringLiteral("intel"));
    });
    connect(phone, &P::didRequestPromoteSurface, this, [this](const QString &surfaceID) { showShellSurface(surfaceID); });
    connect(phone, &P::didRequestVideoWithHandle, this, [](const QString &) {
        logLine(QStringLiteral("Phone screen: video call requested"));
    });
    connect(phone, &P::didRequestMessageForNumber, this, [this](const QString &, const QString &) {
        logLine(QStringLiteral("Phone screen: message requested"));
        showShellSurface(QStringLiteral("chat"));
    });
    connect(phone, &P::didRequestAddNoteForNumber, this, [](const QString &) {
        logLine(QStringLiteral("Phone screen: add a note requested"));
    });
    return phone;
}
