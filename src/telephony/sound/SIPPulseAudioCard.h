#pragma once

#include <functional>

struct _MSFactory;

// The calls' sound on the desktop's sound server (PulseAudio, or PipeWire serving its protocol),
// built so that no thread ever waits on the server: neither the window's, nor the SIP stack's.
//
// The stack's own PulseAudio devices connect to the server once per process and wait for it in
// the media thread and in the caller's (a device list, a stream's start and end), and the ALSA
// "default" device routed to the server can block the media thread for good when the server dies
// and returns; the stack then waits for that thread whenever a call's audio is rebuilt or ended.
// These devices talk to the server from threads of their own that poll with a bounded wait: the
// media thread only hands samples to and from a buffer, a stream whose server died connects again
// by itself (the call gets its sound back when the server returns), and a stream ends the moment
// it is told to, however the server is doing.
namespace SIPPulseAudioCard
{
// Driver name of the devices: the stack's device ids read "PulseAudio: <description>".
inline constexpr const char *kDriver = "PulseAudio";

// Puts these devices in place of the stack's own PulseAudio ones and starts following the
// server's devices. Before the first SIP core: switches the stack's own off (their first search
// would wait on the server).
void replaceStackDevices();
// Starts following the server's devices (its device lists, its coming and going), once per
// process.
void watchServer();
// With a core's media factory: lists the server's devices among the factory's, as the server
// last told them (a device search never waits for the server).
void install(_MSFactory *factory);

// Called on a thread of this file's whenever the server's devices change, the server comes or it
// goes. Runs nothing itself: the handler posts.
void setDevicesChangedHandler(std::function<void()> handler);

// The calls' streams now: how many run, how many of those have left a request to the server
// unanswered for a while (a hung server; a source that hands its samples over in bursts answers),
// and how many the server has answered lately (their sound flows).
struct StreamHealth
{
    int running = 0;
    int stalled = 0;
    int answered = 0;
};
StreamHealth streamHealth();
} // namespace SIPPulseAudioCard
