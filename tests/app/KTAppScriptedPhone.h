#pragma once

#include "AppDelegate.h"
#include "KTAppTestWorld.h"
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
        return QTest::qWaitFor([&] { return delegate->isSessionActive(); }, 20000);
    }
    bool registerPhone()
    {
        if (!QTest::qWaitFor([&] { return backend && backend->events(); }, 5000))
            return false;
        backend->events()->registrationChanged(SIPRegistrationEvent::Ok, 200, QStringLiteral("OK"));
        return QTest::qWaitFor([] { return SIPManager::instance()->registrationState() == 2; }, 5000);
    }
};
