#pragma once

#include <QHostAddress>

struct belle_sip_channel; // belle-sip's belle_sip_channel_t

// Where the message the SIP stack is handling came from: the peer of the stack's channel that
// read it (the datagram's source, or the connection's far end), never what the sender wrote in
// it. belle-sip writes the source into the top Via's `received` only when the Via's host differs
// from it, so a sender naming its own address there and any `received` it likes was taken for
// whoever it named (the registrar, whose requests ring the user).
//
// The stack hands each channel's incoming data to belle_sip_channel_process_data, and reads,
// parses and dispatches the messages in it (to the request guard too) before that call returns:
// while it runs, its channel is the one being read.
namespace SIPRequestSource {

// The peer of the channel being read on this thread; false outside the stack's reading.
bool current(QHostAddress *address, quint16 *port = nullptr);
QHostAddress current();

// Whether the channel being read on this thread is a connection (TCP or TLS), not datagrams.
bool currentIsStream();

// The stack's call to belle_sip_channel_process_data, as SIPStackEntryPoints.cpp hands it here;
// calls the library's own.
int stackProcessData(belle_sip_channel *channel, unsigned int revents);

} // namespace SIPRequestSource
