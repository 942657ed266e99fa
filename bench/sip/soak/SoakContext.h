#pragma once

#include "SoakBodies.h"
#include "SoakEngineProcess.h"
#include "SoakGenerator.h"
#include "SoakPeer.h"
#include "SoakRandom.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

// What one case of the soak works with: its own random stream, the generator, the wire and the
// engine; and the small pieces of SIP behaviour every case needs (sending a request and waiting
// for its answer, answering one of the engine's, a dialog's next request).
class SoakContext
{
public:
    // One dialog between the soak (a far end, through the proxy or straight) and the engine.
    struct Dialog
    {
        QByteArray callId;
        QByteArray ourTag, engineTag;
        QByteArray ourAddress, engineAddress; // addresses in angle brackets without tags, as the dialog's From/To
        QByteArray engineTarget;              // the engine's Contact URI
        QByteArray ourContact;
        QByteArray routeSet;                  // Record-Route we gave (the engine's Route back)
        quint32 ourCSeq = 1;
        quint64 sdpVersion = 1;
        QByteArray engineOffer;               // the engine's last SDP
        SoakPeer::Socket socket = SoakPeer::Registrar; // where the far end sends from
        bool weCalled = true;                 // the soak sent the INVITE
        int engineCall = -1;                  // the engine's call id
        bool confirmed = false;
        bool over = false;
        QList<QByteArray> layout;             // the session's media kinds, in the order of its m-lines
    };

    SoakContext(SoakRandom &random, const SoakGenerator &generator, SoakPeer &peer, SoakEngineProcess &engine)
        : r(random), g(generator), bodies(generator), peer(peer), engine(engine)
    {
    }

    SoakRandom &r;
    const SoakGenerator &g;
    SoakBodies bodies;
    SoakPeer &peer;
    SoakEngineProcess &engine;
    QStringList steps;     // what the case did, for the report
    QStringList unanswered; // requests the engine never answered

    void step(const QString &text);
    bool alive() const { return engine.running(); }
    // Tells the engine to do something (as a user would).
    void ask(const QByteArray &command);

    // Writes the message out with the generator's liberties and sends it.
    void send(SoakPeer::Socket from, const SoakMessage &m);
    // A request's answer (the final one unless `provisional`), matched by its branch.
    std::optional<SoakPeer::Received> waitAnswer(const SoakMessage &request, int ms = 5000, bool provisional = false);
    // A request of the engine's, by method (and Call-ID when given).
    std::optional<SoakPeer::Received> waitRequest(const QByteArray &method, const QByteArray &callId, int ms = 5000);
    // Answers one of the engine's requests.
    void answer(const SoakPeer::Received &request, int code, const QByteArray &toTag = {},
                const SoakBodies::Body &body = {}, const QList<SoakMessage::Header> &extra = {});
    // Sends a request and waits for its final answer; its code (0: none came).
    int transact(SoakPeer::Socket from, const SoakMessage &request, int ms = 5000);

    // The next request of a dialog, from the soak's side.
    SoakMessage inDialog(Dialog &d, const QByteArray &method) const;
    // The ACK of a 2xx (with SDP when the 2xx held an offer).
    void ackTwoHundred(Dialog &d, const SoakPeer::Received &ok, const SoakMessage &invite);
    // Odd but legal extras on a request or response (fewer when the message is long already).
    void decorate(SoakMessage &m, int most = 4) const;
    // The inventory's headers for the place a message goes in (soak/README.md), added as it is
    // sent: requests by their method and dialog, answers by what they answer.
    void inventory(SoakMessage &m, SoakPeer::Socket from, const QString &place, int most) const;
    static QString placeOf(const SoakMessage &m, const QByteArray &answeredMethod = {});
    // The body's Content-Type in another of its inventory spellings (application/SDP…), now and then.
    void respellBody(SoakMessage &m) const;
    SoakGenerator::Vars varsFor(const SoakMessage &m, SoakPeer::Socket from) const;
    static void setBody(SoakMessage &m, const SoakBodies::Body &body);
};
