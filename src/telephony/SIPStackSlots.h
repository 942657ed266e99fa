#pragma once

// How a stack library's calls to a function are bound, read from its call slots (its
// relocations): for a correction that no cheap exchange at start makes the library call.
namespace SIPStackSlots {
// True when the library that defines `libraryFunction` calls `function` through at least one
// slot, and every such slot leads to the program's definition `ours` (bound to it, or still to be bound
// by a lookup that finds it). False where the library calls its own or another's definition, or
// calls it through no slot at all (linked to bind it within itself, or the call inlined).
bool reachOurs(const char *function, const void *ours, const char *libraryFunction);
} // namespace SIPStackSlots
