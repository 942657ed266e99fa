#include "AppDelegate.h"
#include "AppDelegate_p.h"

#include "CallViewController.h"
#include "Contact.h"
#include "KTMainThread.h"
#include "KTPhoneViewController.h"
#include "KTSurfaceID.h"
#include "KTSurfaceRegistry.h"

#include <QPointer>

using AppDelegatePrivate::logLine;

// The phone surface's factory: the one screen, its recent calls loaded when it is handed out.
void AppDelegate::registerPhoneSurface()
{
    QPointer<AppDelegate> self(this);
    KTSurfaceRegistry::instance()->registerProvider(KTSurfaceIDs::Phone, [self]() -> QWidget * {
        if (!self)
            return nullptr;
        KTPhoneViewController *phone = self->ensurePhoneViewController();
        phone->setOnCall(self->hasCallForCallScreen());
        phone->reloadCallHistory();
        performOnMainThreadGuarded(self.data(), [self] {
            if (self)
                self->updatePhoneStatusBand(false);
        });
        return phone;
    });
}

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
    connect(phone, &P::didRequestCallToNumber, this,
            [this](const QString &number) { placeCallToNumber(number, true); });
    connect(phone, &P::didRequestOpenContact, this, &AppDelegate::routeOpenContact);
    connect(phone, &P::didRequestOpenContactForNumber, this,
            [this](const QString &number) { routeContactForNumber(number, QString(), true); });
    connect(phone, &P::didRequestIntelligenceForNumber, this,
            &AppDelegate::routeIntelligenceForNumber);
    connect(phone, &P::didRequestPromoteSurface, this, [this](const QString &surfaceID) { showShellSurface(surfaceID); });
    connect(phone, &P::didRequestVideoWithHandle, this, &AppDelegate::startVideoCallToHandle);
    connect(phone, &P::didRequestMessageForNumber, this,
            [this](const QString &number, const QString &handle) { routeMessageForNumber(number, handle); });
    connect(phone, &P::didRequestAddNoteForNumber, this, [this](const QString &number) { routeNoteForNumber(number); });
    return phone;
}
