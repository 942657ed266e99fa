/*
 * Decides what happens when a pane's page goes beyond showing itself: links, redirects, new
 * windows, file choices and downloads. The page class holds no policy; it passes navigations to
 * its pane and file choices to the picker. The pane then lets an address load, refuses it or hands
 * it on, judging origins by one shared rule. A download is written under a temporary name and
 * moved to its final one, and its completion brings up the notice strip, whose hiding is governed
 * by a generation counter.
 */
#include "KTServicePage.h"

#include "KTDesktop.h"
#include "KTMainThread.h"
#include "KTPaths.h"
#include "KTServiceViewController.h"
#include "KTUniqueFile.h"
#include "KTWebDebugAddress.h"
#include "KTWebFilePicker.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUuid>
#include <QWebEngineDownloadRequest>
#include <QWebEngineView>
#include <QtDebug>

// The page class and the pane's policies for what a page does beyond showing itself: links,
// new windows and downloads.

KTServicePage::KTServicePage(QWebEngineProfile *profile, KTServiceViewController *pane_, QObject *parent)
    : QWebEnginePage(profile, parent)
    , pane(pane_)
{
}

KTServicePage::~KTServicePage() = default;

// Null gives the engine no second page; the requested address reaches handleNewWindowRequest
// through the signal connected in createPage.
QWebEnginePage *KTServicePage::createWindow(WebWindowType)
{
    return nullptr;
}

QStringList KTServicePage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                       const QStringList &acceptedMimeTypes)
{
    return KTWebFilePicker::chooseFilesForPage(this, int(mode), oldFiles, acceptedMimeTypes);
}

bool KTServicePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (pane)
        return pane->acceptNavigation(url, int(type), isMainFrame);
    return true;
}

int KTServiceViewController::defaultPortForScheme(const QString &scheme)
{
    const QString s = scheme.toLower();
    if (s == QLatin1String("https"))
        return 443;
    if (s == QLatin1String("http"))
        return 80;
    return -1;
}

// Two addresses share an origin when scheme, host and effective port agree. A missing port is
// filled in from the scheme, so https without a port equals https with 443 but not with 8443. An
// address without a host, such as about:blank, matches nothing, not even itself.
bool KTServiceViewController::isSameOrigin(const QUrl &a, const QUrl &b)
{
    if (a.host(QUrl::FullyDecoded).isEmpty() || b.host(QUrl::FullyDecoded).isEmpty())
        return false;
    if (a.scheme().compare(b.scheme(), Qt::CaseInsensitive) != 0)
        return false;
    if (a.host().compare(b.host(), Qt::CaseInsensitive) != 0)
        return false;
    return a.port(defaultPortForScheme(a.scheme())) == b.port(defaultPortForScheme(b.scheme()));
}

// Returning false cancels the navigation, so a refusal that should still have an effect starts it
// separately: the dial hook for tel and keltrano links, a fresh load for a redirect to another
// origin.
bool KTServiceViewController::acceptNavigation(const QUrl &address, int navigationType, bool mainFrame)
{
    // The engine's debug addresses end its processes, some the program: never loaded, nor
    // reloaded as a redirect's target.
    if (KTWebDebugAddress::isDebugAddress(address))
        return false;
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("tel") || scheme == QLatin1String("keltrano")) {
        const QUrl link = address;
        performOnMainThreadGuarded(this, [link, scheme] {
            if (hooks().dial)
                hooks().dial(link);
            else
                qInfo().noquote().nospace() << "[Widgets] no dial hook \u2014 " << scheme << ": link ignored";
        });
        return false;
    }
    // The engine repeats the request's headers, the widget credential among them, when it follows
    // a redirect, whatever the origin: a redirect out of the loaded origin is refused and its
    // target loaded afresh without them.
    if (mainFrame && navigationType == int(QWebEnginePage::NavigationTypeRedirect) && !loadedURL.isEmpty()
        && !isSameOrigin(address, loadedURL)) {
        // Redirects 1 to 20 out of the origin are loaded afresh and the 21st stops, so sites that
        // keep redirecting cannot loop for ever; loadResolvedURL sets the count back to 0. The
        // fresh load leaves loadedURL as it was, so a later hop back to the first origin is
        // followed by the engine itself.
        if (refusedRedirects >= 20) {
            qInfo().noquote().nospace() << "[Widgets] too many redirects \u2014 stopped at "
                                        << (address.host().isEmpty() ? QStringLiteral("a link") : address.host());
            return false;
        }
        ++refusedRedirects;
        const QUrl target = address;
        QPointer<KTServicePage> guardedPage(page);
        performOnMainThreadGuarded(this, [guardedPage, target] {
            if (guardedPage)
                guardedPage->load(target);
        });
        return false;
    }
    return true;
}

void KTServiceViewController::handleNewWindowRequest(const QUrl &address)
{
    if (address.isEmpty()) {
        qInfo().noquote() << "[Widgets] ignoring a new-window request with no URL";
        return;
    }
    // Compared with the page's present address, not loadedURL: after the page has moved to another
    // site, that site's windows stay in the pane.
    if (isSameOrigin(address, page->url())) {
        page->load(address);
        return;
    }
    qInfo().noquote().nospace() << "[Widgets] opening "
                                << (address.host().isEmpty() ? QStringLiteral("a link") : address.host())
                                << " in the default browser";
    QDesktopServices::openUrl(address);
}

void KTServiceViewController::handleDownloadRequest(QWebEngineDownloadRequest *request)
{
    // Panes of one account share a profile, whose signal reaches each of them; the pane whose page
    // started the download takes it and the others leave it untouched.
    if (!request || request->page() != page)
        return;
    const QString folder = KTPaths::downloadsDirectory();
    QString name = request->suggestedFileName();
    if (name.isEmpty())
        name = request->downloadFileName();
    // Directory parts are dropped: a/b/report.pdf becomes report.pdf, and a name ending in a slash
    // leaves nothing and falls back to the default below.
    name = QFileInfo(name).fileName();
    if (name.isEmpty())
        name = QStringLiteral("download");
    // The download runs under a hidden name of its own and takes its final name only when it is
    // complete, without replacing anything: two downloads of one name never meet.
    const QString partial = QStringLiteral(".%1.%2.part")
                                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), name.left(100));
    // Directory and name have to be set before accept(), and partialPath relies on exactly these
    // two. With a 36-character identifier and at most 100 characters of the name, the hidden name
    // stays within 143 characters.
    request->setDownloadDirectory(folder);
    request->setDownloadFileName(partial);
    QPointer<KTServiceViewController> self(this);
    QPointer<QWebEngineDownloadRequest> guarded(request);
    const QString partialPath = QDir(folder).filePath(partial);
    connect(request, &QWebEngineDownloadRequest::stateChanged, this,
            [self, guarded, partialPath, name, folder](QWebEngineDownloadRequest::DownloadState state) {
                if (!self)
                    return;
                if (state == QWebEngineDownloadRequest::DownloadCompleted) {
                    // An empty result means the move failed, so the hidden file is deleted rather
                    // than left behind.
                    const QString target =
                        KTUniqueFile::moveIntoFolder(partialPath, name, folder, KTUniqueFile::dashedName);
                    if (target.isEmpty()) {
                        QFile::remove(partialPath);
                        qInfo().noquote().nospace() << "[Widgets] download failed: could not be saved";
                        return;
                    }
                    qInfo().noquote().nospace() << "[Widgets] downloaded " << QFileInfo(target).fileName();
                    KTDesktop::revealInFileManager(target);
                    self->showDownloadNoticeForFile(target);
                } else if (state == QWebEngineDownloadRequest::DownloadInterrupted) {
                    const QString reason = guarded ? guarded->interruptReasonString() : QString();
                    QFile::remove(partialPath);
                    qInfo().noquote().nospace() << "[Widgets] download failed: " << reason;
                    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Download failed"), reason,
                                                QMessageBox::Ok, self->window());
                    box->setTextFormat(Qt::PlainText);
                    box->setWindowModality(Qt::WindowModal);
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    box->open();
                } else if (state == QWebEngineDownloadRequest::DownloadCancelled) {
                    QFile::remove(partialPath);
                }
            });
    request->accept();
}

void KTServiceViewController::showDownloadNoticeForFile(const QString &path)
{
    lastDownloadPath = path;
    // The whole sentence is kept as a property because layoutDownloadNotice shortens it anew for
    // each width; shortening the shown text again would lose characters for good.
    downloadNotice->setProperty("fullText", QStringLiteral("Saved \u201c%1\u201d to Downloads \u2014 click to show it")
                                                .arg(QFileInfo(path).fileName()));
    layoutDownloadNotice();
    downloadNotice->show();
    downloadNotice->raise();
    // Each showing takes a new number, and its timer hides the strip only while that number is
    // current. If a second download ends 5 s after the first, the first timer does nothing at 8 s
    // and the strip goes at about 13 s.
    const int generation = ++noticeGeneration;
    QTimer::singleShot(8000, Qt::CoarseTimer, this, [this, generation] {
        if (noticeGeneration != generation)
            return;
        ++noticeGeneration;
        downloadNotice->hide();
    });
}

void KTServiceViewController::layoutDownloadNotice()
{
    if (!downloadNotice || !webView)
        return;
    const QRect view = webView->geometry();
    // For a view at (0, 34) measuring 900 by 606 the strip is 876 wide at x 12 and y 600, with 12
    // pixels left below it. The text gets 852, as padding and border take 22.
    const int w = std::max(40, view.width() - 24);
    downloadNotice->setGeometry(view.x() + 12, view.y() + view.height() - 40, w, 28);
    const QString full = downloadNotice->property("fullText").toString();
    downloadNotice->setText(QFontMetrics(downloadNotice->font()).elidedText(full, Qt::ElideMiddle, w - 24));
    downloadNotice->raise();
}

void KTServiceViewController::hideDownloadNotice()
{
    ++noticeGeneration;
    downloadNotice->hide();
}
