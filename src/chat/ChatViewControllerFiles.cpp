// Turning files, folders and images into attachments: the attach menu, the file and folder
// dialogs, handed-over paths, pasted images, dropped data, the send confirmation, shares from
// outside through the share picker, and the folder archives and unpacking on the thread pool.
#include "ChatViewController.h"

#include "ChatArchive.h"
#include "ChatSharePicker.h"
#include "KTDesktop.h"
#include "KTImages.h"
#include "KTMainThread.h"
#include "KTPlainText.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace {

// Delay between looks for a loaded conversation list and the number of delays: at scale 1.0 a
// share waits about 20 times 300 ms, or 6 seconds, before giving up.
constexpr int kShareRetryMs = 300;
constexpr int kShareRetryLimit = 20;
// Multiplies the delay, not the number of tries: 0.01 turns 300 ms into 3 ms.
double s_shareRetryScale = 1.0;

void logLine(const QString &line)
{
    qInfo().noquote() << line;
}

QString tooLargeText(const QString &name, qint64 size)
{
    // The limit is spelled out in the text while the checks use ChatArchive::kAttachmentLimit, so
    // the two must change together. Passing both values to one arg call keeps a "%2" inside a file
    // name from being replaced.
    return QStringLiteral("\"%1\" is %2 \u2014 the maximum attachment size is 100 MB.")
        .arg(name, ChatViewController::formatFileSize(size));
}

} // namespace

void ChatViewController::setShareRetryScaleForTesting(double scale)
{
    // Zero and negative scales fall back to the normal delay.
    s_shareRetryScale = scale > 0 ? scale : 1.0;
}

// Lower case and without dots; callers must lower the suffix before they compare.
const QStringList &ChatViewController::imageFileExtensions()
{
    static const QStringList extensions{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("gif"),  QStringLiteral("heic"), QStringLiteral("heif"),
                                        QStringLiteral("webp"), QStringLiteral("bmp"),  QStringLiteral("tiff")};
    return extensions;
}

QString ChatViewController::uniqueFilePath(const QString &name, const QString &folder)
{
    return ChatArchive::uniqueFilePath(name, folder);
}

// ---- attach menu and dialogs ------------------------------------------------------------------

void ChatViewController::showAttachMenu()
{
    QMenu menu(this);
    menu.addAction(KTImages::symbolIcon(QStringLiteral("doc"), QColor(), 20), QStringLiteral("Send a File"), this,
                   &ChatViewController::chooseFilesToSend);
    menu.addAction(KTImages::symbolIcon(QStringLiteral("folder"), QColor(), 20), QStringLiteral("Send a Folder"), this,
                   &ChatViewController::chooseFolderToSend);
    menu.addAction(KTImages::symbolIcon(QStringLiteral("text.document"), QColor(), 20), QStringLiteral("Template Message"),
                   this, &ChatViewController::showTemplatePanel);
    // Without an attach button the menu is placed by the controller's own top left corner. Moving
    // up by the menu's height makes it end where the button begins: a button at y 700 and a menu
    // 90 high give y 610.
    QPoint at = attachButton ? attachButton->mapToGlobal(QPoint(0, 0)) : mapToGlobal(QPoint(0, 0));
    at.ry() -= menu.sizeHint().height();
    menu.exec(at);
}

void ChatViewController::chooseFilesToSend()
{
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("Choose Files"));
    // A cancelled dialog gives an empty list.
    if (!paths.isEmpty())
        sendFilesAtPaths(paths);
}

// Files are confirmed and sent; folders are packed first, with the files behind them.
void ChatViewController::sendFilesAtPaths(const QStringList &paths)
{
    QList<ChatShareFile> files;
    QStringList folders;
    // The user has already seen an alert when this is false, and the whole batch is given up.
    if (!readFilesAtPaths(paths, files, folders))
        return;
    // The files already read travel along, so that one confirmation covers them and the archives.
    if (!folders.isEmpty())
        compressDirectories(folders, files);
    else if (!files.isEmpty())
        confirmAndSendFiles(files);
}

void ChatViewController::chooseFolderToSend()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose a Folder"), QString(),
                                                             QFileDialog::ShowDirsOnly);
    // An empty path means the dialog was cancelled. Otherwise the archive is the only thing to be
    // sent.
    if (!folder.isEmpty())
        compressDirectories({folder}, {});
}

// ---- reading ----------------------------------------------------------------------------------

bool ChatViewController::readFilesAtPaths(const QStringList &paths, QList<ChatShareFile> &files, QStringList &folders)
{
    // Sorts the paths into file contents and folders, appending to both lists. False means a file
    // was over the limit; the lists may then be partly filled, and callers drop them.
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            // Made absolute because the folder is packed later on another thread, when a relative
            // path would depend on the working directory of that moment.
            folders << info.absoluteFilePath();
            continue;
        }
        // Only regular files, and only when their size on disk is within the limit: a FIFO or
        // device could block or never end, and a huge file is refused before it is read.
        QByteArray data;
        qint64 size = 0;
        switch (ChatArchive::readRegularFile(path, ChatArchive::kAttachmentLimit, &data, &size)) {
        case ChatArchive::ReadStatus::Ok:
            files << ChatShareFile{data, info.fileName()};
            break;
        case ChatArchive::ReadStatus::TooLarge:
            // One file over the limit ends the batch, even if earlier ones were read.
            showAlert(QStringLiteral("File Too Large"), tooLargeText(info.fileName(), size), true);
            return false;
        default:
            // An unreadable file is logged and left out, and the rest go on.
            logLine(QStringLiteral("[ChatViewController] Could not read file: ") + path);
            break;
        }
    }
    return true;
}

void ChatViewController::handleReceivedFilePaths(const QStringList &paths)
{
    if (selectedConversation)
        sendFilesAtPaths(paths);
}

void ChatViewController::sendPastedImage(const QByteArray &pngData)
{
    if (!selectedConversation)
        return;
    QByteArray bytes = pngData;
    // Only a PNG above 500000 bytes is re-encoded. If decoding or saving fails, the original bytes
    // are sent.
    if (pngData.size() > 500000) {
        QImage image;
        if (image.loadFromData(pngData)) {
            // The test keeps smaller pictures from being scaled up. One of 3200 by 2000 becomes
            // 1600 by 1000, its proportions kept.
            if (image.width() > 1600 || image.height() > 1600)
                image = image.scaled(1600, 1600, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            // JPEG has no alpha channel, hence the conversion to an opaque format first.
            if (image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 80) && !jpeg.isEmpty())
                bytes = jpeg;
        }
    }
    // Decides the file extension. Byte arrays share their data until one is changed, so an
    // untouched copy has the same pointer and the long comparison is skipped.
    const bool unchanged = bytes.constData() == pngData.constData() || bytes == pngData;
    const QString name = QStringLiteral("pasted_%1.%2")
                             .arg(QDateTime::currentSecsSinceEpoch())
                             .arg(unchanged ? QStringLiteral("png") : QStringLiteral("jpg"));
    logLine(QStringLiteral("[ChatViewController] Pasted image: %1 bytes \u2192 %2 bytes (%3)")
                .arg(pngData.size())
                .arg(bytes.size())
                .arg(name));
    confirmAndSendFiles({ChatShareFile{bytes, name}});
}

bool ChatViewController::takeDroppedMimeData(const QMimeData *data)
{
    // Tries the sources in order: local files and folders, then PNG bytes, then a decoded image.
    // True means the drop was dealt with, also when it was refused with an alert; false means
    // nothing usable was found.
    if (!selectedConversation || !data)
        return false;
    QStringList paths;
    const QList<QUrl> urls = data->urls();
    for (const QUrl &url : urls) {
        // Links to other places are passed over, so a picture dragged with a web address can still
        // be taken from its image data below.
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    QList<ChatShareFile> files;
    QStringList folders;
    if (!paths.isEmpty() && !readFilesAtPaths(paths, files, folders))
        return true; // refused with "File Too Large"
    if (!folders.isEmpty()) {
        compressDirectories(folders, files);
        return true;
    }
    // If no path could be read, both lists are empty and the image data gets its turn.
    if (!files.isEmpty()) {
        confirmAndSendFiles(files);
        return true;
    }
    // PNG bytes are sent as they are, without the loss of a JPEG encoding.
    const QByteArray png = data->data(QStringLiteral("image/png"));
    if (!png.isEmpty()) {
        confirmAndSendFiles({ChatShareFile{png, QStringLiteral("image.png")}});
        return true;
    }
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull())
            return false;
        // The decoded image has no file bytes of its own, so it is encoded here, at quality 85.
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 85))
            return false;
        confirmAndSendFiles({ChatShareFile{jpeg, QStringLiteral("image.jpg")}});
        return true;
    }
    return false;
}

// ---- send confirmation --------------------------------------------------------------------------

void ChatViewController::confirmAndSendFiles(const QList<ChatShareFile> &files)
{
    if (files.isEmpty())
        return;
    qint64 total = 0;
    for (const ChatShareFile &f : files) {
        // Checked again here because pasted pictures, dropped image data and finished archives do
        // not come through readFilesAtPaths. One item over the limit refuses them all.
        if (f.data.size() > ChatArchive::kAttachmentLimit) {
            showAlert(QStringLiteral("File Too Large"), tooLargeText(f.name, f.data.size()), true);
            return;
        }
        total += f.data.size();
    }
    const QString question = files.size() == 1
        ? QStringLiteral("Send \"%1\" (%2)?").arg(files.first().name, formatFileSize(files.first().data.size()))
        : QStringLiteral("Send %1 files (%2)?").arg(files.size()).arg(formatFileSize(total));

    // The box is opened without blocking and deletes itself on close; the sending happens in the
    // finished handler, after this method has returned.
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("sendFileConfirmation"));
    box->setWindowTitle(QStringLiteral("Send File"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Send File"));
    KTPlainText::setInformativeText(box, question);
    QPushButton *send = box->addButton(QStringLiteral("Send"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(send);
    // A single file that decodes as an image is shown as a small preview. Anything else fails to
    // load and keeps the box without an icon.
    if (files.size() == 1) {
        QImage image;
        if (image.loadFromData(files.first().data))
            box->setIconPixmap(QPixmap::fromImage(image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    box->setWindowModality(Qt::WindowModal);
    // The controller or the button may be gone by the time the box finishes; the guards then turn
    // null.
    QPointer<ChatViewController> guard(this);
    QPointer<QPushButton> sendButtonGuard(send);
    // The files are held by value, since the caller's list may no longer exist. Cancel, Escape or
    // closing the window leaves another button or none as the clicked one, and nothing is sent.
    connect(box, &QMessageBox::finished, box, [guard, box, sendButtonGuard, files](int) {
        if (!guard || !sendButtonGuard || box->clickedButton() != sendButtonGuard)
            return;
        for (const ChatShareFile &f : files)
            guard->sendFileWithData(f.data, f.name);
    });
    box->open();
}

// ---- shares from outside ----------------------------------------------------------------------

void ChatViewController::shareFilesAtPaths(const QStringList &paths)
{
    QList<ChatShareFile> files;
    for (const QString &path : paths) {
        QByteArray data;
        const QString name = QFileInfo(path).fileName();
        switch (ChatArchive::readRegularFile(path, ChatArchive::kAttachmentLimit, &data)) {
        case ChatArchive::ReadStatus::Ok:
            files << ChatShareFile{data, name.isEmpty() ? QStringLiteral("attachment") : name};
            break;
        case ChatArchive::ReadStatus::TooLarge:
            // Refused unread, with the text the picker would have shown.
            showAlert(QStringLiteral("File Too Large"),
                      QStringLiteral("\"%1\" exceeds the 100 MB attachment limit.").arg(name), true);
            return;
        default:
            break; // folders, FIFOs, devices and unreadable paths are skipped silently
        }
    }
    // If every path was skipped, no picker appears.
    if (!files.isEmpty())
        beginShareWithFileData(files, 0);
}

// Waits for the conversation list by calling itself through a timer with a growing attempt number.
// At attempt 20 it goes on even with an empty list, so that the user gets the "No Conversations"
// notice instead of silence.
void ChatViewController::beginShareWithFileData(const QList<ChatShareFile> &files, int attempt)
{
    if (files.isEmpty())
        return;
    if (!conversations.isEmpty() || attempt >= kShareRetryLimit) {
        presentSharePickerForFiles(files);
        return;
    }
    // At least 1 ms: a scale of 0.001 gives 0.3, which is cut to 0 and raised to 1. With the
    // controller as context, the timer's call is dropped if the controller is destroyed.
    QTimer::singleShot(qMax(1, int(kShareRetryMs * s_shareRetryScale)), this,
                       [this, files, attempt] { beginShareWithFileData(files, attempt + 1); });
}

void ChatViewController::presentSharePickerForFiles(const QList<ChatShareFile> &files)
{
    // The size test precedes the picker, so nobody chooses a conversation for files that would be
    // refused.
    for (const ChatShareFile &f : files) {
        if (f.data.size() > ChatArchive::kAttachmentLimit) {
            showAlert(QStringLiteral("File Too Large"),
                      QStringLiteral("\"%1\" exceeds the 100 MB attachment limit.").arg(f.name), true);
            return;
        }
    }
    if (conversations.isEmpty()) {
        showAlert(QStringLiteral("No Conversations"),
                  QStringLiteral("Open a conversation in Chat first, then share the file again."), false);
        return;
    }
    const QString prompt = files.size() == 1
        ? QStringLiteral("Choose a conversation for %1").arg(files.first().name)
        : QStringLiteral("Choose a conversation for %1 files").arg(files.size());
    // The share starts outside the program, so the window is brought forward for the alert-free
    // case where a choice is needed.
    if (QWidget *top = window()) {
        top->show();
        top->raise();
        top->activateWindow();
    }
    // The old picker is closed before the new one is stored. In the other order, a completion run
    // by that close would clear the pointer to the new picker.
    if (sharePicker)
        sharePicker->close();
    // Only a visible controller serves as parent; otherwise the picker stands on its own.
    auto *picker = new ChatSharePicker(conversations, currentUserId, prompt, isVisible() ? this : nullptr);
    sharePicker = picker;
    QPointer<ChatViewController> guard(this);
    picker->openWithCompletion([guard, files](const ChatConversationPtr &conversation) {
        if (!guard)
            return;
        guard->sharePicker.clear();
        // A null conversation means that none was chosen, and the files are dropped.
        if (!conversation)
            return;
        // Must come before the sending: sendFileWithData is given no conversation.
        guard->selectConversation(conversation);
        for (const ChatShareFile &f : files)
            guard->sendFileWithData(f.data, f.name);
    });
}

// ---- folder archives ----------------------------------------------------------------------------

void ChatViewController::compressDirectories(const QStringList &folders, const QList<ChatShareFile> &files)
{
    // Asks for the format, packs on the thread pool and returns to the main thread for the send
    // confirmation. The names gathered here serve only the question.
    QStringList names;
    for (const QString &f : folders)
        names << QFileInfo(f).fileName();
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("compressFolderQuestion"));
    box->setWindowTitle(QStringLiteral("Compress Folder"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Compress Folder"));
    KTPlainText::setInformativeText(box, QStringLiteral("Choose archive format for: %1").arg(names.join(QStringLiteral(", "))));
    QPushButton *zip = box->addButton(QStringLiteral("ZIP"), QMessageBox::AcceptRole);
    QPushButton *tgz = box->addButton(QStringLiteral("TGZ"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    QPointer<ChatViewController> guard(this);
    // The two button pointers can be captured plainly: the buttons belong to the box, which still
    // exists while it reports that it has finished.
    connect(box, &QMessageBox::finished, box, [guard, box, zip, tgz, folders, files](int) {
        // Both formats have the same role, so the button itself must tell them apart. Cancel and a
        // closed window end here.
        QAbstractButton *clicked = box->clickedButton();
        if (!guard || !clicked || (clicked != zip && clicked != tgz))
            return;
        const bool asZip = clicked == zip;
        // The worker only carries the guard along and does not look at the controller, since
        // widgets may be used on the main thread alone.
        QThreadPool::globalInstance()->start([guard, folders, files, asZip] {
            // Plain files come first, followed by the archives in the order of their folders.
            QList<ChatShareFile> result = files;
            QStringList tooLarge;
            for (const QString &folder : folders) {
                const QString folderName = QFileInfo(folder).fileName();
                const ChatArchive::PackResult packed = ChatArchive::packFolder(folder, asZip);
                if (packed.tooLarge) {
                    logLine(QStringLiteral("[ChatViewController] Archive failed for ") + folderName
                            + QStringLiteral(": ") + packed.error);
                    // Packing goes on for the other folders, but one entry here stops the whole
                    // batch later: with three folders and the second too large, the alert names
                    // the second and nothing is sent, plain files included.
                    tooLarge << packed.name;
                } else if (!packed.error.isEmpty() || packed.data.isEmpty()) {
                    // Unlike an archive over the limit, a failed or empty one is only logged and
                    // left out, and the others are still offered.
                    logLine(QStringLiteral("[ChatViewController] Archive failed for ") + folderName
                            + QStringLiteral(": ") + packed.error);
                } else {
                    logLine(QStringLiteral("[ChatViewController] Compressed %1 \u2192 %2 (%3 bytes)")
                                .arg(folderName, packed.name)
                                .arg(packed.data.size()));
                    result << ChatShareFile{packed.data, packed.name};
                }
            }
            performOnMainThread([guard, result, tooLarge] {
                // Packing can take long, and the controller may have been destroyed meanwhile.
                if (!guard)
                    return;
                if (!tooLarge.isEmpty()) {
                    guard->showAlert(QStringLiteral("File Too Large"),
                                     QStringLiteral("\"%1\" would be larger than 100 MB \u2014 the maximum attachment "
                                                    "size is 100 MB.")
                                         .arg(tooLarge.first()),
                                     true);
                    return;
                }
                // Nothing is asked when every folder failed and there were no plain files.
                if (!result.isEmpty())
                    guard->confirmAndSendFiles(result);
            });
        });
    });
    box->open();
}

void ChatViewController::decompressAndReveal(const QString &archivePath, const QString &folder)
{
    const QString archiveName = QFileInfo(archivePath).fileName();
    QString name = archiveName;
    // Strips the last extension; a dot at position 0 is kept, so a name such as ".zip" does not
    // become empty.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    const int innerDot = name.lastIndexOf(QLatin1Char('.'));
    // Removes an inner ".tar" as well: "photos.tar.gz" is first cut to "photos.tar" and then to
    // "photos", while "a.b.zip" ends as "a.b".
    if (innerDot > 0 && innerDot < name.size() - 1 && name.mid(innerDot + 1).toLower() == QLatin1String("tar"))
        name.chop(4);
    // The name is settled before the worker starts. Later steps use the folder reported in the
    // result.
    const QString wanted = uniqueFilePath(name, folder);
    QPointer<ChatViewController> guard(this);
    // Unpacking runs off the main thread with copies of the strings; everything that touches the
    // desktop or a widget waits for the main thread.
    QThreadPool::globalInstance()->start([guard, archivePath, archiveName, wanted] {
        const ChatArchive::ExtractResult r = ChatArchive::extract(archivePath, wanted);
        if (r.ok) {
            logLine(QStringLiteral("[ChatViewController] Extracted ") + archiveName + QStringLiteral(" into ")
                    + QFileInfo(r.folder).fileName());
        } else {
            logLine(QStringLiteral("[ChatViewController] libarchive extraction of ") + archiveName
                    + QStringLiteral(" failed: ") + r.error);
        }
        performOnMainThread([guard, r, archivePath, archiveName] {
            // After a failure nothing is shown if the controller is gone. The archive is kept on
            // every path through this branch.
            if (!r.ok) {
                if (!guard)
                    return;
                if (r.empty) {
                    // Nothing came out: the download stays where it is, and the user is told.
                    guard->showAlert(QStringLiteral("Nothing to Unpack"),
                                     QStringLiteral("%1 holds no files to unpack. The download was kept in your Downloads folder.")
                                         .arg(archiveName),
                                     false);
                    KTDesktop::revealInFileManager(archivePath);
                    return;
                }
                // For other failures the archive is handed to the desktop's own program for it and
                // also shown in its folder.
                KTDesktop::openFile(archivePath);
                KTDesktop::revealInFileManager(archivePath);
                return;
            }
            // Reached only after a successful extraction, so the archive is not deleted while it
            // is the only copy. From here on the controller is not needed, as the extension list
            // is static.
            QFile::remove(archivePath);
            // Hidden and system entries are counted too; otherwise a folder with one visible and
            // one hidden file would pass for a single file.
            const QFileInfoList entries = QDir(r.folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                     | QDir::NoDotAndDotDot);
            // A symbolic link whose target is missing does not exist in this sense, so its folder
            // is shown instead.
            if (entries.size() == 1 && entries.first().exists() && !entries.first().isDir()) {
                const QFileInfo &only = entries.first();
                // A lone picture is opened at once, and "PHOTO.JPG" matches because the suffix is
                // lowered. Any other lone file is only shown in its folder, not opened.
                if (imageFileExtensions().contains(only.suffix().toLower()))
                    KTDesktop::openFile(only.absoluteFilePath());
                else
                    KTDesktop::revealInFileManager(only.absoluteFilePath());
                return;
            }
            // Several entries, a single subfolder or no entries at all: the folder itself is
            // shown.
            KTDesktop::revealInFileManager(r.folder);
        });
    });
}
