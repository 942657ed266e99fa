#pragma once

#include <QString>
#include <QtGlobal>

#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <functional>
#include <string>
#include <vector>

// The desktop's sound server (PulseAudio, or PipeWire serving its protocol) as the program's own
// PulseAudio clients meet it: the calls' sound, and the rings, alerts, tones, recordings and
// microphone test (KTSoundPlayer, KTSoundLevel). Nothing here ever waits for the server: each
// connection has a main loop of its own, which its thread steps with a bounded wait, and any
// thread may ask what the server last said.
namespace KTSoundServer
{
// Its socket: the first local one that PULSE_SERVER names, else the one in the runtime folder.
QString socketPath();
// Which server is there now: 0 when none is; otherwise a number made of its socket's inode and
// the time the socket was made, so that a server started again in the meantime is told apart
// (its new socket may well get the old one's inode). A hung server is still there.
quint64 now();

// A connection to the server with a main loop of its own, driven by the thread that made it in
// steps of a bounded wait.
class Connection
{
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    pa_context *context() const { return m_context; }
    // Never starts a server of its own: the desktop's is the one that counts.
    bool connect();
    pa_context_state_t state() const;
    bool connecting() const;
    // Handles what arrived, waiting at most `ms` for something to arrive; false when the loop broke.
    bool step(int ms);
    // From any thread while the connection lives: the step under way (or the next) returns now.
    void wakeUp();

private:
    pa_mainloop *m_loop;
    pa_context *m_context;
};

struct Device
{
    std::string name, description;
    bool operator==(const Device &) const = default;
};

// The server's devices as it last told them (microphones only: no sink's monitor).
struct Devices
{
    bool reached = false;
    std::string defaultSink, defaultSource;
    std::vector<Device> sinks, sources;
    bool operator==(const Devices &) const = default;
};

// Starts following the server, once per process: one connection that the server tells of every
// change to its devices, made again whenever the server goes and comes.
void watch();
// What the server last told (nothing reached while it is gone). Never waits.
Devices devices();
// There is a server with a sink to play on.
bool hasOutput();
// The watch's first look has ended (it found the server, or none). A server that hung before it
// answered keeps it from ending.
bool settled();
// Waits until then.
void waitSettled();
// `handler` runs on the watch's thread whenever the devices change, the server comes or it goes
// (it posts what it does). Handlers stay for the whole process.
void addDevicesChangedHandler(std::function<void()> handler);
// `answered` runs on the watch's thread as soon as the server answers a question of the watch's,
// or as soon as the watch finds it gone (a server that is gone does not hang).
void whenAnswering(std::function<void()> answered);
} // namespace KTSoundServer
