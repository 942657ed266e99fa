#include "KTStartupEnvironment.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include <cerrno>
#include <malloc.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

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

void KTStartupEnvironment::fixLargeBlockThreshold()
{
    // Either of the user's settings reached this process's allocator before main, as it reaches
    // the processes it starts.
    if (qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_") || qgetenv("GLIBC_TUNABLES").contains("glibc.malloc.mmap_threshold"))
        return;
    // glibc's own default, which a value given keeps from moving: here through the call (the
    // variable is read only as a process starts), for the processes started later through it.
    constexpr int threshold = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, threshold);
    qputenv("MALLOC_MMAP_THRESHOLD_", QByteArray::number(threshold));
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

KTStartupEnvironment::WebSandbox KTStartupEnvironment::webSandbox(bool root, bool userNamespacesUsable,
                                                                  const QByteArray &disableVariable,
                                                                  const QByteArray &chromiumFlags)
{
    if (!disableVariable.isEmpty() || chromiumFlags.split(' ').contains("--no-sandbox"))
        return WebSandbox::OffByUser;
    if (root)
        return WebSandbox::OffAsRoot;
    if (!userNamespacesUsable)
        return WebSandbox::OffNoNamespaces;
    return WebSandbox::On;
}

QString KTStartupEnvironment::webSandboxLogLine(WebSandbox choice)
{
    switch (choice) {
    case WebSandbox::OffAsRoot:
        return QStringLiteral("[main] Running as root: web pages run without the web engine's sandbox "
                              "(it cannot sandbox a root process)");
    case WebSandbox::OffNoNamespaces:
        return QStringLiteral("[main] This system gives no user namespaces: web pages run without the web "
                              "engine's sandbox");
    case WebSandbox::On:
    case WebSandbox::OffByUser:
        break;
    }
    return {};
}

bool KTStartupEnvironment::userNamespacesUsable()
{
    // The namespaces the sandbox itself makes. In a child: a process that has threads, or has made
    // them once, cannot make a user namespace, and this one must not change.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

KTStartupEnvironment::WebSandbox KTStartupEnvironment::applyWebSandbox()
{
    const QByteArray disable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const bool root = geteuid() == 0;
    // The probe only where its answer counts.
    const bool namespaces = !disable.isEmpty() || root || userNamespacesUsable();
    const WebSandbox choice = webSandbox(root, namespaces, disable, flags);
    if (choice == WebSandbox::OffAsRoot || choice == WebSandbox::OffNoNamespaces)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return choice;
}

QByteArray KTStartupEnvironment::webEngineMemorySwitches()
{
    return QByteArrayLiteral("--site-per-process --renderer-process-limit=1");
}

QByteArray KTStartupEnvironment::webEngineSoundSwitches()
{
    return QByteArrayLiteral("--audio-service-quit-timeout-ms=1000");
}

KTStartupEnvironment::WebSandbox KTStartupEnvironment::prepareProcess(const QByteArrayList &switchPieces,
                                                                      bool openGLWanted)
{
    // Before anything of the web engine exists, so its first start sees the switches.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    QByteArray merged = flags;
    for (const QByteArray &piece : switchPieces)
        merged = mergedSwitches(merged, piece);
    if (merged != flags)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", merged);
    fixLargeBlockThreshold();
    // Decided while this is the only thread (it may fork to probe).
    const WebSandbox sandbox = applyWebSandbox();
    preferSoftwareRendering(openGLWanted);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return sandbox;
}

namespace {
struct WebEngineProcess
{
    bool usable = false;
    QString logLine;
};

const WebEngineProcess &webEngineProcess()
{
    static const WebEngineProcess found = [] {
        // The web engine's own search: the variable alone when it is set, else these two in order;
        // it takes the first that exists.
        const QString name = QStringLiteral("QtWebEngineProcess");
        QStringList candidates;
        if (const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH"); !fromEnvironment.isEmpty())
            candidates << fromEnvironment;
        else
            candidates << QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QLatin1Char('/') + name
                       << QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
        WebEngineProcess result;
        for (const QString &candidate : std::as_const(candidates)) {
            const QFileInfo file(candidate);
            if (!file.exists())
                continue;
            result.usable = file.isFile() && file.isExecutable();
            if (!result.usable)
                result.logLine = QStringLiteral("[main] Web pages can't be shown: the web engine's page process %1 "
                                                "cannot be run")
                                     .arg(candidate);
            return result;
        }
        result.logLine =
            QStringLiteral("[main] Web pages can't be shown: the web engine's page process was not found (%1)")
                .arg(candidates.join(QLatin1String(", ")));
        return result;
    }();
    return found;
}
} // namespace

bool KTStartupEnvironment::webEngineAvailable()
{
    return webEngineProcess().usable;
}

QString KTStartupEnvironment::webEngineUnavailableLogLine()
{
    return webEngineProcess().logLine;
}
