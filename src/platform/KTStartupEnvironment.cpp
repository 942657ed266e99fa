#include "KTStartupEnvironment.h"

QByteArray KTStartupEnvironment::mergedSwitches(const QByteArray &current, const QByteArray &switches)
{
    // One piece, not switch by switch: the user's own order or subset does not count as present.
    if (switches.isEmpty() || current.contains(switches))
        return current;
    QByteArray merged = current;
    if (!merged.isEmpty())
        merged += ' ';
    return merged + switches;
}

void KTStartupEnvironment::preferSoftwareRendering(bool openGLWanted)
{
    if (!openGLWanted && !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

void KTStartupEnvironment::completeSoftwareRendering(const QString &platformName)
{
    if (platformName == QLatin1String("xcb") && qgetenv("QT_XCB_GL_INTEGRATION") == "none"
        && !qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
}
