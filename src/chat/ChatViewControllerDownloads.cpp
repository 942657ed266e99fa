// Pictures and files that messages refer to by address: fetching pictures for the list, handing a
// picture to the desktop viewer, and downloading files into the Downloads folder, where archives
// are unpacked and other files opened or shown. Only http and https addresses are fetched.
#include "ChatViewController.h"

#include "ChatArchive.h"
#include "ChatConversationListModel.h"
#include "ChatMessageListView.h"
#include "KTDesktop.h"
#include "KTHttp.h"
#include "KTPaths.h"
#include "KTRedact.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUuid>

#include <memory>

namespace {

void logLine(const QString &line)
{
    qInfo().noquote() << line;
}

// Both tests are needed: a 404 can arrive as a complete reply without a transport error, and a
// broken transfer can carry a status of 200.
bool isSuccess(const KTHttpResponse &r)
{
    return r.errorString.isEmpty() && r.statusCode >= 200 && r.statusCode <= 299;
}

// No picture is larger: a body past this is aborted (an endless one would fill memory).
constexpr qint64 kMaxPictureBytes = 64 * 1024 * 1024;

// Shared by the list and the double-click path, so both have the same 30 second limit and the same
// cap of 67,108,864 bytes. Callers must check tooLarge before treating the reply as an ordinary
// failure.
KTHttpRequest pictureRequest(const QString &url)
{
    KTHttpRequest request;
    request.url = QUrl(url);
    request.timeoutMs = 30000;
    request.maxBodyBytes = kMaxPictureBytes;
    return request;
}

// A message's address as the log shows it: never whole when it is long.
QString urlForLog(const QString &url)
{
    return KTRedact::shortenForLog(url, 160);
}

QString decodedPathExtension(const QString &url)
{
    // QUrl::path leaves out the query, so photo.PNG?w=200 is judged by photo.PNG. Lower case lets
    // callers compare with names such as "png".
    return chatFileExtension(QUrl(url).path(QUrl::FullyDecoded)).toLower();
}

// The file name a download is saved under: the reply's Content-Disposition, else the last path
// segment; only ever a bare name.
QString downloadName(const QByteArray &disposition, const QUrl &url)
{
    QString name;
    const QString header = QString::fromUtf8(disposition);
    if (!header.isEmpty()) {
        // The extended form is tried first because it can carry non-ASCII names:
        // filename*=UTF-8''na%C3%AFve.txt becomes naïve.txt.
        static const QRegularExpression extended(QStringLiteral("filename\\*=UTF-8''(.+?)(?:;|$)"));
        static const QRegularExpression plain(QStringLiteral("filename=\"?([^\"]+?)\"?(?:;|$)"));
        const QRegularExpressionMatch m = extended.match(header);
        if (m.hasMatch())
            name = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        // Reached when the extended form is absent or decodes to nothing; filename="a b.pdf" then
        // gives a b.pdf.
        if (name.isEmpty()) {
            const QRegularExpressionMatch p = plain.match(header);
            if (p.hasMatch())
                name = p.captured(1);
        }
    }
    if (name.isEmpty()) {
        const QString path = url.path(QUrl::FullyDecoded);
        // The path /files/report.pdf gives report.pdf, while a path ending in a slash gives an
        // empty segment and so the name attachment.
        QString segment = path.section(QLatin1Char('/'), -1);
        if (segment.isEmpty() || segment == QLatin1String("/")) {
            name = QStringLiteral("attachment");
        } else {
            // The query is not part of path(), so a question mark here came from an encoded %3F.
            // The name is cut there: a%3Fb.txt is saved as a.
            const int q = segment.indexOf(QLatin1Char('?'));
            if (q >= 0)
                segment.truncate(q);
            name = QUrl::fromPercentEncoding(segment.toUtf8());
        }
    }
    // Runs after decoding, since decoding can produce slashes: ..%2Fnotes.txt turns into
    // ../notes.txt and is reduced to notes.txt. This keeps a name chosen by the server from
    // pointing outside the download folder.
    name = QFileInfo(name).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("attachment");
    return name;
}

// Redirects may not leave http(s), nor go from https down to http.
bool redirectAllowed(const QUrl &from, const QUrl &to)
{
    if (!isChatWebURL(to.toString()))
        return false;
    // From http, both http and https targets pass; from https, only https does.
    return !(from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https"));
}

} // namespace

QString ChatViewController::viewerCopyDirectory()
{
    const QString dir = KTPaths::ensureDirectory(KTPaths::cacheDirectory() + QStringLiteral("/chat-viewer"), true);
    // The sweep runs once per process, on the first call. Copies left by earlier runs are removed,
    // while those made during this run stay, since a viewer may still have them open. The pattern
    // must match the names openImageExternally creates.
    static bool swept = false;
    if (!swept) {
        swept = true;
        const QStringList old = QDir(dir).entryList({QStringLiteral("chat_image_*")}, QDir::Files | QDir::Hidden);
        for (const QString &name : old)
            QFile::remove(dir + QLatin1Char('/') + name);
    }
    return dir;
}

// ---- pictures for the list ------------------------------------------------------------------------

void ChatViewController::startImageLoad(const QString &url, int row)
{
    if (url.isEmpty() || url.startsWith(QLatin1String("local:")) || pendingImageLoads.contains(url)
        || oversizedPictures.contains(url))
        return;
    // Only web addresses: the shared network manager would read a file: address from disk.
    if (!isChatWebURL(url))
        return;
    // Inserted before sending so that further calls for the same address, such as those from
    // repaints, do not start a second request. An ordinary failure takes it out again, so a later
    // call may retry.
    pendingImageLoads.insert(url);
    logLine(QStringLiteral("[ChatViewController] Loading image from URL: ") + urlForLog(url));
    const quint64 generation = accountGeneration;
    KTHttp::send(pictureRequest(url), this, [this, url, row, generation](const KTHttpResponse &response) {
        // A picture asked for by the session before is not shown in this one.
        if (!isCurrentAccount(generation))
            return;
        // Must follow the generation check: resetAccountState has already emptied the set, and an
        // entry found there by a stale reply would belong to a newer request for the same address.
        pendingImageLoads.remove(url);
        if (response.tooLarge) {
            // Not asked for again this session: one log line, not one per repaint.
            oversizedPictures.insert(url);
            logLine(QStringLiteral("[ChatViewController] Picture not loaded: larger than %1 MiB (URL: %2)")
                        .arg(kMaxPictureBytes / (1024 * 1024))
                        .arg(urlForLog(url)));
            return;
        }
        if (!isSuccess(response)) {
            logLine(QStringLiteral("[ChatViewController] Failed to load image: ") + response.errorMessage()
                    + QStringLiteral(" (URL: ") + urlForLog(url) + QStringLiteral(")"));
            return;
        }
        QPixmap pixmap;
        if (!pixmap.loadFromData(response.body)) {
            logLine(QStringLiteral("[ChatViewController] Failed to create image from data. Preview: ")
                    + QString::fromUtf8(response.body.left(200)));
            return;
        }
        cachePixmapForURL(url, pixmap);
        // Another conversation may have been selected during the load, so row is checked against
        // the messages shown now, not those present at the time of the request.
        if (selectedConversation && messageListView && row < selectedConversation->messages.size()) {
            // Measured before the relayout, because a row that grows to fit its picture moves the
            // end of the list away from the current scroll position.
            const bool nearBottom = messageListView->isNearBottom();
            messageListView->relayoutRow(row);
            if (nearBottom)
                messageListView->scrollToEnd();
        }
        if (conversationListView)
            conversationListView->viewport()->update();
    });
}

// ---- double-click on a picture or file ----------------------------------------------------------

void ChatViewController::openClickedMedia(const QString &url)
{
    // The extension decides the first step: report.pdf is downloaded at once, while photo.jpg, or
    // an address without an extension, is tried as a picture and downloaded only if that does not
    // work out.
    if (url.isEmpty())
        return;
    const QString extension = decodedPathExtension(url);
    if (!extension.isEmpty() && !imageFileExtensions().contains(extension)) {
        downloadFile(url, false);
        return;
    }
    // The cache is consulted before the web address test, so a cached picture opens even when its
    // address is not a web one.
    const QPixmap cached = cachedPixmapForURL(url);
    if (!cached.isNull()) {
        openImageExternally(cached, url);
        return;
    }
    if (!isChatWebURL(url))
        return;
    const quint64 generation = accountGeneration;
    KTHttp::send(pictureRequest(url), this, [this, url, generation](const KTHttpResponse &response) {
        if (!isCurrentAccount(generation))
            return;
        if (response.tooLarge) {
            // Too large to hold as a picture: saved as a file instead, streamed to disk.
            downloadFile(url, false);
            return;
        }
        if (!isSuccess(response)) {
            logLine(QStringLiteral("[ChatViewController] Image download failed: ") + response.errorMessage());
            return;
        }
        QPixmap pixmap;
        if (pixmap.loadFromData(response.body)) {
            // Cached so that the next double-click opens the picture without fetching it again.
            cachePixmapForURL(url, pixmap);
            openImageExternally(pixmap, url);
        } else {
            // The reply arrived but is not a picture Qt can read, which is possible for an address
            // without an extension, so it is saved as a file.
            downloadFile(url, false);
        }
    });
}

// Writes a copy from the decoded pixmap, not the bytes that were received. A png address stays
// PNG; all others become JPEG, whatever format they had.
void ChatViewController::openImageExternally(const QPixmap &picture, const QString &url)
{
    const bool png = decodedPathExtension(url) == QLatin1String("png");
    const QString path = viewerCopyDirectory()
        + QStringLiteral("/chat_image_%1.%2")
              .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                   png ? QStringLiteral("png") : QStringLiteral("jpg"));
    QFile file(path);
    // NewOnly fails if the path already exists, so nothing is overwritten, and the owner-only
    // permissions apply from the moment the file is created.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return;
    // JPEG has no transparency, so the picture is first converted to a format without an alpha
    // channel.
    const bool ok = png ? picture.save(&file, "PNG")
                        : QPixmap::fromImage(picture.toImage().convertToFormat(QImage::Format_RGB32))
                              .save(&file, "JPEG", 90);
    // Closed before the viewer is started, so that buffered data is on disk when the viewer reads
    // it.
    file.close();
    if (!ok) {
        QFile::remove(path);
        return;
    }
    logLine(QStringLiteral("[ChatViewController] Opening image: ") + path);
    KTDesktop::openFile(path);
}

// ---- downloads ------------------------------------------------------------------------------------

void ChatViewController::downloadAndRevealFile(const QString &url)
{
    // Passing true also means that an archive is shown in its folder and left packed.
    if (!url.isEmpty())
        downloadFile(url, true);
}

// Returns at once; the rest happens in the reply's signals. Body data goes to a temporary file as
// it arrives, and the finished handler names it, moves it into place, and then reveals, unpacks or
// opens it.
void ChatViewController::downloadFile(const QString &urlText, bool revealOnly)
{
    const QUrl url(urlText, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty() || !isChatWebURL(url.toString())) {
        // Only a well-formed address with a scheme is logged as refused; anything else is dropped
        // without a line.
        if (url.isValid() && !url.scheme().isEmpty())
            logLine(QStringLiteral("[ChatViewController] Refused download of a non-web address"));
        return;
    }
    logLine(QStringLiteral("[ChatViewController] Downloading file: ") + urlForLog(urlText) + QStringLiteral(" (revealOnly=")
            + (revealOnly ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));

    QNetworkAccessManager *network = KTHttp::networkManager();
    if (!network) // quitting
        return;
    // Minimum and maximum are both 0, which makes Qt show a busy indicator instead of a
    // percentage.
    auto *dialog = new QProgressDialog(QStringLiteral("Please wait while the file downloads."), QStringLiteral("Cancel"),
                                       0, 0, this);
    dialog->setObjectName(QStringLiteral("chatDownloadProgress"));
    dialog->setWindowTitle(QStringLiteral("Downloading\u2026"));
    // The dialog deletes itself when closed, so the finished handler holds it through a QPointer
    // and may find it already gone.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Qt would otherwise wait a few seconds before showing the dialog.
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->show();

    QNetworkRequest request(url);
    // With this policy Qt holds each redirect until redirectAllowed is emitted, so every hop
    // passes through the check in the redirected handler below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // Counts time without any data moving, not the whole download, so a large file that keeps
    // arriving can take longer than two minutes.
    request.setTransferTimeout(120000);
    QNetworkReply *reply = network->get(request);

    // Streamed into an owner-only hidden file beside its final place, then renamed without
    // replacing anything.
    const QString downloads = KTPaths::downloadsDirectory();
    // Owned jointly by the reply's handlers. When the reply is deleted the last reference goes,
    // and QTemporaryFile removes the file, so a cancelled or failed download leaves no partial
    // file behind.
    auto partial = std::make_shared<QTemporaryFile>(downloads + QStringLiteral("/.kt-download-XXXXXX"));
    auto writeFailed = std::make_shared<bool>(false);
    auto refusedRedirect = std::make_shared<bool>(false);
    // The reply belongs to the network manager, not to this screen, and can finish after the
    // screen has been destroyed.
    QPointer<ChatViewController> guard(this);
    QPointer<QProgressDialog> dialogGuard(dialog);

    // Cancelling makes the reply finish with OperationCanceledError, which the finished handler
    // passes over without an alert.
    connect(dialog, &QProgressDialog::canceled, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::redirected, reply, [reply, refusedRedirect](const QUrl &to) {
        if (redirectAllowed(reply->url(), to)) {
            Q_EMIT reply->redirectAllowed();
        } else {
            *refusedRedirect = true;
            // Ends with the same error code as the user's Cancel; refusedRedirect is what lets the
            // finished handler tell them apart and show a message.
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, partial, writeFailed] {
        if (*writeFailed)
            return;
        // Opened with the first data, so a request that fails before any body arrives creates no
        // file.
        if (!partial->isOpen() && !partial->open()) {
            *writeFailed = true;
            return;
        }
        const QByteArray chunk = reply->readAll();
        // A short write, for example on a full disk, marks the download as failed, and later
        // chunks are then no longer written.
        if (partial->write(chunk) != chunk.size())
            *writeFailed = true;
    });
    connect(reply, &QNetworkReply::finished, reply,
            [reply, url, dialogGuard, guard, refusedRedirect, writeFailed, partial, downloads, revealOnly] {
        // Deletion is deferred because the reply is still emitting this signal. It also releases
        // the handlers and the temporary file they share.
        reply->deleteLater();
        if (dialogGuard)
            dialogGuard->close();
        // Checked only after the dialog is closed, and before guard is used for an alert or for
        // unpacking.
        if (!guard)
            return;
        const QNetworkReply::NetworkError error = reply->error();
        if (error != QNetworkReply::NoError) {
            if (error == QNetworkReply::OperationCanceledError && !*refusedRedirect)
                return;
            QString text = *refusedRedirect ? QStringLiteral("The download was redirected to an address that is not allowed.")
                                            : reply->errorString();
            if (text.isEmpty())
                text = QStringLiteral("Could not download the file.");
            guard->showAlert(QStringLiteral("Download Failed"), text, true);
            return;
        }
        // The header comes from the final reply, but the fallback name is taken from the address
        // first asked for, not from a redirect target.
        const QString name = downloadName(reply->rawHeader("Content-Disposition"), url);
        if (!*writeFailed) {
            // An empty body may never trigger readyRead, so the file is opened here and a download
            // of zero bytes is still saved.
            if (!partial->isOpen() && !partial->open())
                *writeFailed = true;
            else {
                const QByteArray rest = reply->readAll();
                // Flushing pushes buffered data out now, so a write error is noticed before the
                // file is moved under its final name.
                if (partial->write(rest) != rest.size() || !partial->flush())
                    *writeFailed = true;
            }
        }
        QString path;
        if (!*writeFailed) {
            partial->close();
            path = ChatArchive::moveIntoFolder(partial->fileName(), name, downloads);
            // After the move the file is no longer the temporary object's to remove. If the move
            // fails, automatic removal stays on and the partial file is deleted.
            if (!path.isEmpty())
                partial->setAutoRemove(false);
        }
        if (path.isEmpty()) {
            logLine(QStringLiteral("[ChatViewController] Failed to write file to: ")
                    + ChatArchive::uniqueFilePath(name, downloads));
            return;
        }
        logLine(QStringLiteral("[ChatViewController] File saved to: ") + path);
        // Taken from the saved file rather than the address, since Content-Disposition may have
        // given a different name. For example, an address ending in /download can be saved as
        // photos.zip and is then unpacked.
        const QString extension = chatFileExtension(path).toLower();
        // Tested first, so a request to reveal never unpacks or opens the file.
        if (revealOnly)
            KTDesktop::revealInFileManager(path);
        else if (extension == QLatin1String("zip") || extension == QLatin1String("tgz")
                 || extension == QLatin1String("tar") || extension == QLatin1String("gz"))
            guard->decompressAndReveal(path, downloads);
        else
            KTDesktop::openFile(path);
    });
}
