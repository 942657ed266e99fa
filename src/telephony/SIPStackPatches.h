#pragma once

// Corrections to the SIP stack's own libraries (SIPStackPatches.cpp). Nothing to call: the
// backend names this so the corrections are linked into every program that uses it.
namespace SIPStackPatches {
bool linked();
}
