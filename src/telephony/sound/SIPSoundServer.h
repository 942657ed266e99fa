#pragma once

#include <QString>
#include <QtGlobal>

// The desktop's sound server (PulseAudio, or PipeWire serving its protocol) as its clients find
// it, looked at without ever waiting for it: any thread may ask.
namespace SIPSoundServer
{
// Its socket: the first local one that PULSE_SERVER names, else the one in the runtime folder.
QString socketPath();
// Which server is there now: 0 when none is; otherwise its socket's inode, so that a server
// started again in the meantime is told apart. A hung server is still there.
quint64 now();
} // namespace SIPSoundServer
