#pragma once

#include <functional>

// ALSA's devices as the SIP stack lists them, found in a thread of their own.
//
// ALSA's "default" device goes through the sound server whenever one answered when ALSA first
// read its configuration (Debian's pulseaudio routes it there), and the stack's ALSA search opens
// it: against a hung server that open waits for good, and the stack searches on the thread that
// asks (the window's, when a core is made or its devices are looked at again). Here the stack's
// search runs in a thread of its own and its caller is given the devices the last search found.
// One search at a time: while one is held by a hung server, no other starts, and the devices stay
// as they were.
namespace SIPAlsaCards
{
// Before the first SIP core: the stack's ALSA search is replaced by this one.
void replaceStackSearch();
// Called on the search's thread when a search found other devices than the one before. Runs
// nothing itself: the handler posts.
void setDevicesChangedHandler(std::function<void()> handler);
// ALSA's "default" device reaches the sound server (as the last search found).
bool defaultOnSoundServer();
} // namespace SIPAlsaCards
