#include "AppDelegate.h"
#include "KTAppearance.h"
#include "KTDesktop.h"
#include "KTSettings.h"
#include "KTSingleInstance.h"
#include "KTSoundThread.h"
#include "KTStartupEnvironment.h"
#include "KTTerminationSignals.h"
#include "KTVideoCallManager.h"
#include "KTWheelGuard.h"
#include "KTWindowFit.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic_bool leftMain{false};

// The application's life, from its making to its end: when it returns, the application object is
// gone with what it owned, the web engine with it (the profiles' cookies were written before).
// soundThreadHeld: the sounds' thread was held by a hung sound server and left behind.
int runApplication(int &argc, char **argv, const KTStartupEnvironment::WebSandbox &sandbox, bool &soundThreadHeld)
{
    QApplication app(argc, argv);
    // The sounds' thread meets the sound server before anything else does: the window's never
    // waits for it.
    KTSoundThread::instance();
    KTWheelGuard::install();
    // Every window of the program fits the screen it opens on, from the first.
    KTWindowFit::install();
    KTStartupEnvironment::completeSoftwareRendering(QGuiApplication::platformName());
    QApplication::setApplicationName(QStringLiteral("Keltrano Voice"));
    QApplication::setApplicationDisplayName(QStringLiteral("Keltrano Voice"));
    QApplication::setOrganizationName(QStringLiteral("Keltrano"));
    QApplication::setOrganizationDomain(QStringLiteral("keltrano.com"));
    QApplication::setApplicationVersion(QStringLiteral("5.1.7"));
    QApplication::setDesktopFileName(KTDesktopEntryIdentifier);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/AppIcon.png")));
    // The program lives on in the tray when its windows are closed.
    QApplication::setQuitOnLastWindowClosed(false);

    KTSingleInstance singleInstance;
    if (!singleInstance.start(QApplication::arguments())) {
        qInfo().noquote().nospace() << "[main] Another instance is running — arguments handed over";
        return 0;
    }

    if (const QString line = KTStartupEnvironment::webSandboxLogLine(sandbox); !line.isEmpty())
        qInfo().noquote() << line;
    if (const QString line = KTStartupEnvironment::webEngineUnavailableLogLine(); !line.isEmpty())
        qInfo().noquote() << line;

    // A library that ends the process itself (the web engine does on a fault it cannot survive)
    // leaves at least this line behind.
    std::atexit([] {
        if (!leftMain)
            std::fputs("[main] The program was ended by one of its libraries; the lines above say why\n", stderr);
    });

    KTAppearance::instance()->applyAppearance();

    // A session logout or Ctrl+C quits as the Quit entry does, so the registrar is told, but asks
    // nobody and waits for no keyring: nobody answers at a logout. Caught until the process ends:
    // a session's end sends SIGTERM and SIGHUP at once, and the second must not cut the teardown.
    KTTerminationSignals termination;
    termination.install();

    int status = 0;
    {
        AppDelegate delegate;
        QObject::connect(&singleInstance, &KTSingleInstance::argumentsReceived, &delegate,
                         &AppDelegate::handleArguments);
        delegate.handleArguments(QApplication::arguments());
        QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
        QObject::connect(&termination, &KTTerminationSignals::terminationRequested, &delegate,
                         &AppDelegate::quitOnTerminationSignal);

        status = app.exec();
        leftMain = true;
    }
    soundThreadHeld = !AppDelegate::tearDownBeforeApplication();
    // Where the sound server hangs, what the quit wrote so far is on disk before the application's
    // teardown begins (the settings store writes itself at exit, which the program then skips).
    if (soundThreadHeld)
        KTSettings::sync();
    return status;
}
} // namespace

int main(int argc, char *argv[])
{
    // The web engine's switches, its sandbox and the rendering, before anything of the engine
    // exists; said by the instance that runs.
    const KTStartupEnvironment::WebSandbox sandbox = KTStartupEnvironment::prepareProcess(
        {KTVideoCallManager::chromiumFlags().toUtf8(), KTStartupEnvironment::webEngineMemorySwitches(),
         KTStartupEnvironment::webEngineSoundSwitches()},
        KTVideoCallManager::backgroundEffectsWantOpenGL());

    // One media back end for the whole program: GStreamer crashes on playback without plugin
    // packages that are not part of the program's dependencies.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");

    bool soundThreadHeld = false;
    const int status = runApplication(argc, argv, sandbox, soundThreadHeld);
    if (soundThreadHeld) {
        // The multimedia framework's teardown at exit would meet the thread a hung sound server
        // holds inside it: the program ends here, its work done, once what the application's
        // teardown wrote to the settings is on disk too.
        KTSettings::sync();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
