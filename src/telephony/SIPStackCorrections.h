#pragma once

#include <QString>

#include <span>

class SIPStackProof;

// The functions of the SIP stack's libraries, and of the C library as the stack calls it, that the
// engine puts its own in front of: SIPStackCorrections.cpp defines them, each handing the call to
// the class that holds its correction, and SIPStackCorrections.exports (the linker's dynamic list
// beside it) makes every program that links the engine export them, so that the libraries' calls
// bind to these definitions instead of their own. Each is proved in force when the engine starts
// (SIPStackProof).
namespace SIPStackCorrections {
struct Correction
{
    const char *function;       // the stack's function the engine defines in front of the library's
    const char *withoutIt;      // what goes wrong where the stack's calls do not reach it
    bool (SIPStackProof::*inForce)(); // the stack's own calls reach it on this build
};

// Every correction, in the order they are proved (a correction's proof may rest on one before it).
std::span<const Correction> all();
const Correction *find(const char *function);

// Why the engine does not start: the stack's calls to `function` do not reach its correction.
QString notInForce(const Correction &correction);
QString notInForce(const char *function);
}
