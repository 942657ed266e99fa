#pragma once

#include <QByteArray>
#include <QString>

namespace KTStartupEnvironment {
// The value a switch variable gets when `switches` is merged into its `current` value: unchanged
// when the whole switch text already occurs in it, else appended after one blank.
QByteArray mergedSwitches(const QByteArray &current, const QByteArray &switches);

// Before the application object: on X11 the program draws without OpenGL (QT_XCB_GL_INTEGRATION
// "none") unless the user chose an integration, or `openGLWanted` (the user's background effects
// need the video page's WebGL, which the web engine gives only with OpenGL). The linked web engine
// would otherwise set up an OpenGL context at every start, idle or not (with Mesa's software GL:
// some 57 MiB and 17 threads; bench/video/gl-cost.sh measures it).
void preferSoftwareRendering(bool openGLWanted = false);
// After it, once the platform is known: web views on X11 without OpenGL draw with Qt Quick's
// software back end (they crash without one), unless the user chose a back end.
void completeSoftwareRendering(const QString &platformName);
} // namespace KTStartupEnvironment
