#pragma once

#include <QAudioDevice>
#include <QList>
#include <QObject>

#include <functional>

// The one thread where the program meets Qt Multimedia's side of the sound server: its device
// lists (which the settings page follows), and the decoding of the program's sounds (rings,
// alerts, recordings). The sounds themselves play on connections of the program's own
// (KTSoundPlayer, KTSoundServer), which never wait for the server.
//
// Qt 6.4's PulseAudio back end waits for the server when it first connects (the first device
// list anyone reads), and again each time it connects anew after losing the server. A hung server
// holds those waits for as long as it hangs: here they hold this thread, never the window's. The
// window thread hands work over and never waits for it. While this thread is held, work that
// starts a sound is not taken (the sound is skipped, and that is logged once), work whose turn
// came too late is dropped rather than heard late, and work that ends a sound always runs, once
// the thread is free.
class KTSoundThread : public QObject
{
    Q_OBJECT
public:
    // Started before anything else touches Qt Multimedia (main does), or on first use.
    static KTSoundThread *instance();
    // At quit: the thread ends, without waiting for one the sound server holds. False when it
    // was left behind (it then must not meet the framework's teardown at exit); a second call
    // says what the first did. The application object's end calls it for a program that did not:
    // the framework's teardown at exit must not meet the thread at work (a sound server gone a
    // moment before has the framework let its connections go there while the exit does too).
    static bool finish();

    // The framework has met the sound server (or found none), and so has the server's watch
    // (KTSoundServer): the device lists can be read on any thread without waiting. Until then
    // every list below is empty.
    bool isReady() const;
    QList<QAudioDevice> audioOutputs() const;
    QList<QAudioDevice> audioInputs() const;
    QAudioDevice defaultAudioOutput() const;
    QAudioDevice defaultAudioInput() const;
    // Runs `then` on the window thread once the thread is ready (at once when it is), unless
    // `context` is gone by then.
    void whenReady(QObject *context, std::function<void()> then);

    enum class Work { Starts, Ends };
    // Runs `work` on the sound thread, later. Work that Starts a sound is refused (false) while
    // the thread is held, and dropped when its turn comes too late (`dropped` then runs there
    // instead); work that Ends one always runs.
    bool post(Work kind, std::function<void()> work, std::function<void()> dropped = {});
    // The parent of everything made on the sound thread.
    QObject *home() const { return m_home; }
    // On the sound thread: deletes the object from a call of its own, soon (ask once per object).
    // Qt's sinks and sources run the event loop in their destructors, and a deleteLater asked for
    // from in there can wait for good.
    static void deleteSoon(QObject *object);
    // One piece of work has held the thread for longer than any sound takes to start, or a sound
    // of the program's own found the server not answering (and it has not answered since).
    bool isHeld() const;
    // A sound of the program's own did not start in time, for a server that takes connections and
    // does not answer: said once, and sounds are skipped until the server answers again (the
    // server's watch finds out).
    static void serverDoesNotAnswer();
    // A sound is skipped while the thread is held: said once, until the server answers again.
    static void soundSkipped();

Q_SIGNALS:
    // Emitted on the sound thread once the framework is ready.
    void ready();

private:
    explicit KTSoundThread(QObject *parent = nullptr);
    void run(Work kind, qint64 postedAt, const std::function<void()> &work, const std::function<void()> &dropped);

    QObject *m_home = nullptr;
};
