#pragma once

#include "AppDelegate.h"
#include "KTAppTestWorld.h"
#include "KTSocketIOClient.h"
#include "KTSurfaceRegistry.h"
#include "ScriptedSIPBackend.h"
#include "SIPManager.h"

// The controller signed in at the stand-in, with a scripted SIP stack in place of the real one:
// the test says when registration succeeds and how calls go.
class KTAppScriptedPhone
{
public:
    ScriptedSIPBackend *backend = nullptr;

    KTAppScriptedPhone()
    {
        SIPManager::setBackendFactory([this] {
            backend = new ScriptedSIPBackend;
            return backend;
        });
    }
    // The stack goes with the engine's stop.
    void forgetStack() { backend = nullptr; }

    bool signIn(KTTestStandIn &standIn, AppDelegate *delegate, bool phone)
    {
        if (!KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(5060, 1, QStringLiteral("uuid-7"), phone))
            || !KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken))
            return false;
        KTLoginManager::instance()->fetchSIPCredentials();
        // Bounds of a failure only: a loaded machine may take many seconds.
        return QTest::qWaitFor([&] { return delegate->isSessionActive(); }, 60000);
    }
    // A paired computer with this profile starts (launch fetches the credentials), or, once
    // launched, fetches them again; true once the session is active.
    static bool launchSignedIn(KTTestStandIn &standIn, AppDelegate *delegate, const QJsonObject &profile,
                               bool &launched)
    {
        if (!KTAppTest::seedAccount(standIn, profile) || !KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken))
            return false;
        if (launched)
            KTLoginManager::instance()->fetchSIPCredentials();
        else
            delegate->applicationDidFinishLaunching();
        launched = true;
        // Bounds of a failure only: a loaded machine may take many seconds.
        return QTest::qWaitFor([&] { return delegate->isSessionActive(); }, 60000);
    }
    // The screens of the shell go first, through the registry, as an account change discards them;
    // then the controller, SIP, the real-time clients and the windows. Deleting top-level widgets
    // while screens live would take their combo boxes' popups from under them.
    static void tearDown(AppDelegate *&delegate)
    {
        for (const char *id : {"contacts", "voicemail", "chat", "callhistory", "intel", "settings", "phone", "calendar"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete delegate;
        delegate = nullptr;
        SIPManager::instance()->stop();
        KTSocketIOClient::disconnectAll();
        KTAppTest::deleteTopLevelWidgets();
    }
    bool registerPhone()
    {
        if (!QTest::qWaitFor([&] { return backend && backend->events(); }, 30000))
            return false;
        backend->events()->registrationChanged(SIPRegistrationEvent::Ok, 200, QStringLiteral("OK"));
        return QTest::qWaitFor([] { return SIPManager::instance()->registrationState() == 2; }, 30000);
    }
};
