#pragma once

// The functions of the SIP stack's libraries, and of the C library as the stack calls it, that the
// engine puts its own in front of: SIPStackCorrections.cpp defines them, each handing the call to
// the class that holds its correction, and SIPStackCorrections.exports (the linker's dynamic list
// beside it) makes every program that links the engine export them, so that the libraries' calls
// bind to these definitions instead of their own.
namespace SIPStackCorrections {
// Nothing to call: the backend names this so the definitions are linked into every program that
// uses it.
bool linked();
}
