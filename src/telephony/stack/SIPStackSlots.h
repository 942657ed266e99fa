#pragma once

#include <vector>

// The call slots through which the loaded libraries call a function by name (their jump and
// data relocations, and a function's address written into their data), read where the dynamic
// linker filled them in.
namespace SIPStackSlots {
struct Slot
{
    void **address = nullptr;
    bool readOnly = false;         // in the library's part made read-only after relocation
    const char *library = nullptr; // the library's file, as the dynamic linker names it
};

// Every slot of the libraries (not of the program itself) for `function`.
std::vector<Slot> of(const char *function);

// True when the library that defines `libraryFunction` calls `function` through at least one
// slot, and every such slot leads to the program's definition `ours` (bound to it, or still to
// be bound by a lookup that finds it). False where the library calls its own or another's
// definition, or calls it through no slot at all (linked to bind it within itself, or the call
// inlined). For a correction that no cheap exchange at start makes the library call.
bool reachOurs(const char *function, const void *ours, const char *libraryFunction);
} // namespace SIPStackSlots
