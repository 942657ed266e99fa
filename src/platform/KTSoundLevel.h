#pragma once

#include <QString>

#include <functional>
#include <memory>

// The level of what a microphone records (the settings' microphone test), on a connection of the
// program's own to the sound server, from a thread of its own that steps it with a bounded wait
// (KTSoundServer): nothing waits for the server, whatever it does.
class KTSoundLevel
{
public:
    enum class Failure {
        NotOpened,    // the server refused the recording (no such microphone)
        NotAnswering, // the server took the connection and did not answer within a second
        Stopped,      // the recording ended: its server went away
    };
    // Records from the server's source named `source` (empty: its default) from now on.
    // `failed` runs on the window thread, once, unless this is gone by then.
    KTSoundLevel(const QString &source, std::function<void(Failure)> failed);
    // The recording ends at once (its thread lets its connection go within a step).
    ~KTSoundLevel();
    KTSoundLevel(const KTSoundLevel &) = delete;
    KTSoundLevel &operator=(const KTSoundLevel &) = delete;

    // The level of what was recorded last: the root mean square of its samples in dB of full
    // scale, -160 for silence (and before anything was recorded).
    double levelDb() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
