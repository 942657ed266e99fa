#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace KTStartupEnvironment {
// The value a switch variable gets when `switches` is merged into its `current` value: unchanged
// when the whole switch text already occurs in it, else appended after one blank.
QByteArray mergedSwitches(const QByteArray &current, const QByteArray &switches);

// The web engine's switches that keep its memory down: pages of one site share one renderer
// process (by default each tab had its own), while every site keeps a process of its own (site
// isolation, which this engine leaves off by default, is turned on: the limit never puts two
// sites into one process).
QByteArray webEngineMemorySwitches();

// The web engine's switch that lets its sound find a sound server started (or started again)
// since the engine first used one: its sound runs in a helper process that connects to the server
// once and never again, which the engine now ends whenever it has been idle for a second (no
// microphone open, nothing playing); the next sound starts a new one, on the server there then.
QByteArray webEngineSoundSwitches();

// The C library's allocator in this process and in the processes it starts (the web engine's
// among them). glibc serves a block of 128 kB or more from a mapping of its own, returned when
// freed, but raises that bound to the size of each such block freed, up to 32 MB: from then on
// large buffers (a page's frames, canvases and audio processing in the renderer; captured screen
// frames in this process, where the web engine's browser side captures) are cut from the heap,
// and what a video call frees there stays as holes. The bound is kept at 128 kB (mallopt here,
// MALLOC_MMAP_THRESHOLD_ for the processes started later), unless the user set one (that variable
// or glibc.malloc.mmap_threshold, which glibc already applied to this process). Before anything
// large is allocated.
void fixLargeBlockThreshold();

// Before the application object: on X11 the program draws without OpenGL (QT_XCB_GL_INTEGRATION
// "none") unless the user chose an integration, or `openGLWanted` (the user's background effects
// need the video page's WebGL, which the web engine gives only with OpenGL). The linked web engine
// would otherwise set up an OpenGL context at every start, idle or not (with Mesa's software GL:
// some 57 MiB and 17 threads; bench/video/gl-cost.sh measures it).
void preferSoftwareRendering(bool openGLWanted = false);
// After it, once the platform is known: web views on X11 without OpenGL draw with Qt Quick's
// software back end (they crash without one), unless the user chose a back end.
void completeSoftwareRendering(const QString &platformName);

// The web engine's (Chromium's) sandbox. Chromium refuses to sandbox a process that runs as root,
// and without user namespaces it has no sandbox it can start; either way it ends the whole
// program at its first web page. So the sandbox runs wherever it can, and is left off only there.
enum class WebSandbox {
    On,
    OffByUser,       // QTWEBENGINE_DISABLE_SANDBOX or --no-sandbox was given
    OffAsRoot,
    OffNoNamespaces, // this system lets no user make user namespaces
};
WebSandbox webSandbox(bool root, bool userNamespacesUsable, const QByteArray &disableVariable,
                      const QByteArray &chromiumFlags);
// The one log line for a sandbox left off by the program; empty otherwise.
QString webSandboxLogLine(WebSandbox choice);
// Whether a process of this user can make the namespaces the sandbox runs in (tried in a child).
bool userNamespacesUsable();
// Before the application object and the web engine: decides from this process and the
// environment, turns the sandbox off (QTWEBENGINE_DISABLE_SANDBOX) where it cannot run, and
// returns the choice.
WebSandbox applyWebSandbox();

// What the program sets up before its application object, in this order: each piece of
// `switchPieces` merged into QTWEBENGINE_CHROMIUM_FLAGS (mergedSwitches), the allocator of this
// process and of those it starts (fixLargeBlockThreshold), the sandbox (applyWebSandbox), the software
// rendering (preferSoftwareRendering) and OpenGL contexts shared with the web engine.
WebSandbox prepareProcess(const QByteArrayList &switchPieces, bool openGLWanted);

// Whether the web engine can show pages at all: its page process (QtWebEngineProcess) is where
// the web engine looks for it (QTWEBENGINEPROCESS_PATH when set, else Qt's program folder, else
// the program's own) and may be run. Without it the web engine ends the whole program at its first
// page, so nothing of the web engine is made then: the panes say that web pages can't be shown.
// Decided at the first call, once the application object exists.
bool webEngineAvailable();
// Where the page process was looked for, for the log; empty when it was found.
QString webEngineUnavailableLogLine();
} // namespace KTStartupEnvironment
