#pragma once

#include "SoakContext.h"

// Requests outside any call, of every method, to the engine from the registrar's address (and
// some from elsewhere, which it refuses), and the registrar's answers to the engine's REGISTERs.
class SoakRequests
{
public:
    explicit SoakRequests(SoakContext &context) : c(context) {}
    // One request outside a dialog; perhaps resent, perhaps with a second message behind it.
    void outsideDialog();
    // A SUBSCRIBE to the engine, then what its answer allows (NOTIFYs of ours are not sent:
    // the engine is the notifier).
    void subscribe();
    // An unsolicited message-summary NOTIFY, as a voicemail system sends.
    void messageWaiting();
    // The engine registers again (a network change) and the registrar answers its REGISTERs.
    void registration();
    // Shapes known to trouble the engine, made only when not left out.
    void knownShape();

private:
    SoakMessage outOfDialog(const QByteArray &method, SoakPeer::Socket from);
    SoakContext &c;
};
