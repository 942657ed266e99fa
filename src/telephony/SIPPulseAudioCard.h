#pragma once

#include <QStringList>

struct _MSFactory;

// The calls' sound on the desktop's sound server (PulseAudio, or PipeWire serving its protocol),
// built so that no thread of the SIP stack ever waits on the server.
//
// The stack's own PulseAudio devices connect to the server once per process and wait for it in
// the media thread and in the caller's (a device list, a stream's start and end), and the ALSA
// "default" device routed to the server can block the media thread for good when the server dies
// and returns; the stack then waits for that thread whenever a call's audio is rebuilt or ended.
// These devices talk to the server from threads of their own: the media thread only hands samples
// to and from a buffer, a stream whose server died connects again by itself (the call gets its sound
// back when the server returns), and a thread stuck on a hung server is left behind, never waited on.
namespace SIPPulseAudioCard
{
// Driver name of the devices: the stack's device ids read "PulseAudio: <description>".
inline constexpr const char *kDriver = "PulseAudio";

// Puts these devices in place of the stack's own PulseAudio ones. Before the first SIP core:
// switches the stack's own off (their first search would wait on the server).
void replaceStackDevices();
// With a core's media factory: lists the server's devices among the factory's.
void install(_MSFactory *factory);

// How long a device search may hold its caller. A search still under way after that ends on its
// own (its result serves the next one); none is started while one is under way.
inline constexpr int kSearchWaitMs = 500;

// Streams whose server has neither taken nor given sound for a while although they run (a hung
// server): the engine tells the call page.
int stalledStreams();
} // namespace SIPPulseAudioCard
