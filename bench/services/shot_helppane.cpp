// Screenshots of the assistant pane at its window's size (440 x 640): the sign-in text, a long
// failure text, the busy indicator and a page, then the failure text after a live appearance
// switch. Run on an X server (Xvfb); each state is saved with ImageMagick's `import -window root`.
//
//   shot_helppane OUTDIR light|dark
//
// Files: OUTDIR/<start>-signin.png, -failure.png, -busy.png, -page.png, -live-failure.png.

#include "HelpViewController.h"
#include "KTAppearance.h"
#include "KTStartupEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStackedLayout>
#include <QWebEngineView>

#include <cstdio>

namespace {
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void shoot(const QString &path)
{
    settle(500);
    if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
        fprintf(stderr, "import failed for %s\n", qPrintable(path));
}
} // namespace

int main(int argc, char **argv)
{
    KTStartupEnvironment::preferSoftwareRendering();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    KTStartupEnvironment::completeSoftwareRendering(QGuiApplication::platformName());
    if (argc < 3) {
        fprintf(stderr, "usage: shot_helppane OUTDIR light|dark\n");
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const bool dark = QString::fromLocal8Bit(argv[2]) == QLatin1String("dark");
    const QString start = dark ? QStringLiteral("dark") : QStringLiteral("light");
    KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);

    HelpViewController pane;
    pane.loadStarted = true; // no load of its own: the states are set by hand
    pane.move(0, 0);
    pane.show();
    pane.showMessage(QStringLiteral("Sign in to Keltrano Voice first, then reopen Brisko AI."));
    shoot(out + "/" + start + "-signin.png");
    pane.showMessage(QStringLiteral("Couldn't reach Brisko AI:\nThe server at assistant.keltrano.example took too "
                                    "long to respond, or the connection was refused (ERR_CONNECTION_REFUSED)."));
    shoot(out + "/" + start + "-failure.png");
    pane.showProgress();
    shoot(out + "/" + start + "-busy.png");
    pane.webView->setHtml(QStringLiteral("<html><body style='font:15px sans-serif;margin:20px'><h2>Brisko AI</h2>"
                                         "<p>How can I help you today?</p><p><a href='tel:+15550100'>Call support"
                                         "</a></p></body></html>"));
    pane.stack->setCurrentWidget(pane.webView);
    settle(1500);
    shoot(out + "/" + start + "-page.png");
    pane.showMessage(QStringLiteral("Brisko AI refused the sign-in. Close and reopen it, or re-pair this computer if "
                                    "it keeps happening."));
    KTAppearance::instance()->setMode(dark ? KTAppearance::Light : KTAppearance::Dark);
    shoot(out + "/" + start + "-live-failure.png");
    return 0;
}
