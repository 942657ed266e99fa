#pragma once

#include <dlfcn.h>

// Corrections to the SIP stack's own libraries (SIPStackPatches.cpp). Nothing to call: the
// backend names this so the corrections are linked into every program that uses it.
struct belle_sip_dialog;

namespace SIPStackPatches {
bool linked();

// Whether the stack has made a BYE from this dialog (our hang-up, answered or not).
bool byeSent(const belle_sip_dialog *dialog);

// The stack library's own definition of a function this program puts its own in front of.
template<typename Fn>
Fn libraryFunction(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}
