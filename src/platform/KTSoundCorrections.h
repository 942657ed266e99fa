#pragma once

// Corrections of how Qt Multimedia 6.4 uses PulseAudio's client library, defined in front of the
// library's own functions (KTSoundCorrections.cpp says what each corrects). Every program that
// links the platform library exports them (see its CMakeLists.txt), so the dynamic linker binds
// Qt's calls to them.
namespace KTSoundCorrections {
// Every correction is where the library's callers reach it (false: a link without the exports).
bool inForce();
} // namespace KTSoundCorrections
