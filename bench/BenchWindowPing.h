#pragma once

#include <QDir>
#include <QString>

namespace KTBench {

// window-ping (it times a window's thread from outside, as a window manager does): from
// KT_WINDOW_PING, else from <repo>/../shared/tools/window-ping.
inline QString windowPingTool()
{
    const QString configured = qEnvironmentVariable("KT_WINDOW_PING");
    if (!configured.isEmpty())
        return configured;
    return QDir(qEnvironmentVariable("KT_SOURCE_DIR")).absoluteFilePath(QStringLiteral("../shared/tools/window-ping"));
}

} // namespace KTBench
