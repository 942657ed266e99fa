// Files in chat as a user meets them: the share picker, pasted and dropped data, files shared
// from outside, the send confirmation and folder question, downloads from the stand-in's HTTPS
// file routes (names, errors, refused addresses, unpacking), pictures for the list and the
// desktop viewer, and files sent over the real socket.io chat service.

#include "ChatArchive.h"
#include "ChatElidedLabel.h"
#include "ChatMessageListView.h"
#include "ChatInputTextEdit.h"
#include "ChatPendingQueue.h"
#include "ChatSharePicker.h"
#include "ChatTestSupport.h"
#include "ChatViewController.h"
#include "KTDesktop.h"
#include "KTFinishedReplies.h"
#include "KTHttp.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTPaths.h"
#include "KTSocketIOClient.h"
#include "KTTestDesktopServices.h"
#include "RealtimeTestSupport.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QMenu>
#include <QFileDialog>
#include <QTimer>
#include <QToolButton>
#include <QStackedWidget>
#include <QNetworkAccessManager>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QScopeGuard>
#include <QUrlQuery>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

using namespace ChatTest;

namespace {

const int kChat = 3003;
const QString kAlpha = QStringLiteral("chat-key-alpha");

// Random pixels hardly compress, so the picture's dimensions decide the size of the PNG. The paste
// tests depend on this: 300 x 300 must stay under 500,000 bytes, while 1700 x 1000 and 1800 x 1200
// must go over.
QByteArray noisePng(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // An RGB32 pixel is one 32-bit word, so a scan line takes exactly w random values and has no
    // padding at its end to care about.
    for (int y = 0; y < h; ++y)
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), w);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Builds a zip in memory from (entry name, content) pairs. Names are written just as given, which
// lets a test put "../escape.txt" into an archive; an empty list gives a valid zip without
// entries.
QByteArray zipOf(const QList<QPair<QString, QByteArray>> &files)
{
    QByteArray out;
    // libarchive writes into this fixed 1 MiB buffer and does not grow it, so the whole archive
    // has to fit. The number of bytes really written ends up in `used`.
    out.resize(1 << 20);
    size_t used = 0;
    struct archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    for (const auto &f : files) {
        struct archive_entry *e = archive_entry_new();
        archive_entry_copy_pathname(e, f.first.toUtf8().constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, f.second.size());
        archive_write_header(a, e);
        archive_write_data(a, f.second.constData(), size_t(f.second.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    // Cut to size only after the close, because closing writes the zip's central directory and
    // `used` still grows then.
    out.resize(qsizetype(used));
    return out;
}

// One gzip stream of `data`, as a ".gz" download is.
QByteArray gzipOf(const QByteArray &data)
{
    QByteArray out;
    // Data that does not compress comes out slightly longer than it went in, so the buffer gets 64
    // KiB beyond the input size.
    out.resize(data.size() + (1 << 16));
    size_t used = 0;
    struct archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    // The raw format adds no archive structure of its own and takes a single entry, so the result
    // is a bare gzip stream around `data` and not, for example, a compressed tar.
    archive_write_set_format_raw(a);
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    struct archive_entry *e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(a, e);
    archive_write_data(a, data.constData(), size_t(data.size()));
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    out.resize(qsizetype(used));
    return out;
}

} // namespace

class tst_ChatFiles : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Its list of shown items grows over the whole run and is not emptied between tests, which is
    // why shown() skips the first `shownBefore` entries.
    KTTestFileManager fileManager;
    LogCapture logs;
    // Owned by the test object: created in init(), deleted in cleanup(). The helpers below use it
    // without a null check, so they may only be called in between.
    ChatViewController *screen = nullptr;
    // Local paths the screen asked the desktop to open, collected by recordOpenedUrl() in place of
    // a real application being started.
    QStringList openedFiles;
    QString scratch;
    int shownBefore = 0;

    QByteArray control(const QByteArray &method, const QString &path, const QVariant &body = {})
    {
        return standIn.control(method, path, body.isValid() ? KTJson::serialize(body) : QByteArray());
    }
    // Serves `body` at https://primary:3003/chat-files/<path>; returns that address.
    // `endless`: the body goes on without end after `body`. `hold`: all but the first byte waits
    // at that stand-in gate until the test releases it.
    QString serve(const QString &path, const QByteArray &body, const QVariantMap &headers = {}, int status = 200,
                  int delayMs = 0, bool endless = false, const QString &hold = {})
    {
        QVariantMap file{{"path", path},
                         {"base64", QString::fromLatin1(body.toBase64())},
                         {"headers", headers},
                         {"status", status},
                         {"delayMs", delayMs},
                         {"endless", endless}};
        // The "hold" key is left out when no gate is named, so an ordinary file is not tied to a
        // gate with an empty name.
        if (!hold.isEmpty())
            file.insert("hold", hold);
        const QVariantMap reply = KTJson::parse(control("POST", "/chat/files", file)).toMap();
        return reply.value("url").toString();
    }
    static QByteArray pngOf(int width, int height, Qt::GlobalColor color)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(color);
        QByteArray png;
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        image.save(&b, "PNG");
        return png;
    }
    int requestsFor(const QString &path)
    {
        int n = 0;
        for (const QJsonValue &v : standIn.requests("primary", kChat)) {
            if (v.toObject().value("url").toString() == "/chat-files/" + path)
                ++n;
        }
        return n;
    }
    // What the file manager was asked to show since this test began, as encoded file URLs.
    QList<QStringList> shown() { return fileManager.shownItems().mid(shownBefore); }
    // Encoded the way the file manager receives addresses: "report (1).pdf" becomes
    // "report%20(1).pdf", so a comparison with the plain path would fail.
    static QString fileUrl(const QString &path) { return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()); }
    // Hidden entries are listed too, so a saved ".bashrc" or a leftover hidden partial file shows
    // up. The list is sorted by name, which puts "report (1).pdf" before "report.pdf", and it is
    // empty when the folder does not exist.
    QStringList downloads()
    {
        return QDir(KTPaths::downloadsDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                             QDir::Name);
    }
    // A missing or unreadable file gives the same empty result as an empty one, so callers compare
    // with content that is not empty.
    QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Finds visible widgets of one class, first among the top-level windows and then below the
    // screen, so it does not matter whether a dialog was given a parent.
    template<typename T>
    QList<T *> visibleChildren()
    {
        QList<T *> out;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
                out << t;
        }
        // A dialog whose parent is the screen is a window of its own and also a child object, so
        // it turns up in both searches. Without the contains() check it would be counted twice and
        // the tests that expect exactly one would fail.
        for (T *t : screen->findChildren<T *>()) {
            if (t->isVisible() && !out.contains(t))
                out << t;
        }
        return out;
    }
    // Looks only at boxes visible right now and returns null if there is none with that title. A
    // box that appears later has to be waited for with QTRY_VERIFY(box(...)).
    QMessageBox *box(const QString &title)
    {
        for (QMessageBox *b : visibleChildren<QMessageBox>()) {
            if (b->windowTitle() == title)
                return b;
        }
        return nullptr;
    }
    // One "title: message" line for each visible message box, taking the main text when there is
    // no informative text. Sorted, so the result does not depend on the order in which the windows
    // are found.
    QStringList alerts()
    {
        QStringList out;
        for (QMessageBox *b : visibleChildren<QMessageBox>())
            out << b->windowTitle() + ": " + (b->informativeText().isEmpty() ? b->text() : b->informativeText());
        out.sort();
        return out;
    }
    // Closes visible top-level dialogs first and then the dialogs below the screen, so it needs a
    // live screen. Pending events are processed at the end to let the closing take effect before
    // the caller goes on.
    void closeDialogs()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(w) && w->isVisible())
                w->close();
        }
        for (QDialog *d : screen->findChildren<QDialog *>())
            d->close();
        QCoreApplication::processEvents();
    }
    // Presses a button by its label. The '&' that marks a keyboard shortcut is removed first, so
    // "&Send" is found as "Send".
    void clickButton(QMessageBox *b, const QString &text)
    {
        for (QAbstractButton *button : b->buttons()) {
            if (button->text().remove('&') == text) {
                button->click();
                return;
            }
        }
        // QFAIL marks the running test as failed but returns only from this helper; the calling
        // test goes on with its next line.
        QFAIL(qPrintable("no button " + text));
    }
    // Signs in as the stand-in's account alpha, connects and opens conversation A-1.
    ChatConversationPtr connectAndOpen()
    {
        // The token and the user id are written before connecting, so that they are in place when
        // the connection is set up. The user id is the one init() gives the screen, 101.
        KTLoginManager::instance()->writeTokenFile(kAlpha);
        KTLoginManager::instance()->writeCredentialsFile({{"userid", 101}});
        // The earlier count is remembered, so a "Loaded" line from a previous connection in the
        // same test cannot pass for this one. If no new line comes within 10 seconds the result is
        // null, and the caller's QVERIFY fails.
        const int before = logs.count("[ChatViewController] Loaded ");
        screen->connectSocketIO();
        if (!QTest::qWaitFor([&] { return logs.count("[ChatViewController] Loaded ") > before; }, 10000))
            return {};
        for (const auto &c : std::as_const(screen->conversations)) {
            if (c->uuid == "A-1") {
                // The loop is left right after the selection, so whatever selecting does to the
                // conversation list, it is not walked any further. The screen's own selection is
                // returned, not `c`, so a selection that was refused is noticed.
                screen->selectConversation(c);
                return screen->selectedConversation;
            }
        }
        return {};
    }
    // The "add_message" payloads the chat service received, oldest first.
    QList<QJsonObject> sentMessages()
    {
        QList<QJsonObject> out;
        const QJsonArray log = QJsonDocument::fromJson(standIn.control("GET", "/realtime/log?type=event&port=3003")).array();
        for (const QJsonValue &v : log) {
            // An event is logged with its argument list; the message itself is the first argument.
            if (v.toObject().value("event").toString() == "add_message")
                out << v.toObject().value("args").toArray().first().toObject();
        }
        return out;
    }
    QStringList sentNames()
    {
        QStringList out;
        for (const QJsonObject &o : sentMessages())
            out << o.value("image_name").toString();
        return out;
    }
    static QByteArray sha256Hex(const QByteArray &text)
    {
        return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    }
    // Needs a selected conversation with at least one message. The result changes when the
    // service's copy replaces the local echo, so a test that wants the echo afterwards has to keep
    // the pointer.
    ChatMessagePtr lastMessage() { return screen->selectedConversation->messages.constLast(); }

    // Opens a conversation by setting the screen's fields directly. Nothing is sent or loaded,
    // which suits tests that end at a dialog and do not need the service.
    ChatConversationPtr openLocalConversation()
    {
        auto c = ChatConversation::fromMap(conversation("L-1", 101, "Lee Local"));
        screen->conversations = {c};
        screen->selectedConversation = c;
        return c;
    }
    // Writes a file below the scratch folder and returns its path, or an empty string if it cannot
    // be opened. The name may contain folders: "Folder/inner.txt" creates "Folder" on the way.
    QString writeScratch(const QString &name, const QByteArray &data)
    {
        const QString path = scratch + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(data);
        return path;
    }

public Q_SLOTS:
    // QDesktopServices calls the handler by name, so it has to be a slot. It is a public one
    // because Qt Test runs private slots as test functions.
    void recordOpenedUrl(const QUrl &url) { openedFiles << url.toLocalFile(); }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        QVERIFY2(standIn.start({"chat", "realtime"}), qPrintable(standIn.lastError()));
        QVERIFY(fileManager.start());
        const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
        // The hosts are captured by value, so the providers stay usable after this function has
        // returned.
        KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
        // Factors on the built-in waiting times: 0.05 makes them a twentieth as long, and a larger
        // factor makes them longer, as attachmentLimit() needs.
        KTSocketIOClient::setTimeScaleForTesting(0.05);
        ChatViewController::setTimeScaleForTesting(0.05);
        ChatViewController::setShareRetryScaleForTesting(0.05);
        // From here on file addresses go to recordOpenedUrl(), so a test can open downloads
        // without a viewer appearing on the desktop.
        QDesktopServices::setUrlHandler("file", this, "recordOpenedUrl");
        scratch = QDir::homePath() + "/scratch";
        // A temporary folder of this test's own, so what lands there is this test's doing.
        QDir().mkpath(QDir::homePath() + "/tmp");
        qputenv("TMPDIR", QFile::encodeName(QDir::homePath() + "/tmp"));
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler("file");
        // Open HTTPS connections are closed now, while the test log still exists.
        KTHttp::networkManager()->clearConnectionCache();
        QTest::qWait(100);
        standIn.stop();
    }
    void init()
    {
        ::umask(022);
        QVERIFY(standIn.reset());
        control("POST", "/state", QVariantMap{{"chat", QVariant()}});
        // The service's event log outlives a single test; emptied here, it makes sentMessages()
        // return only what the coming test sends.
        control("DELETE", "/realtime/log");
        // The Downloads folder is removed and not created again, so tests also cover the first
        // download into a folder that is not there yet. A test that needs the folder beforehand
        // creates it itself.
        QDir(KTPaths::downloadsDirectory()).removeRecursively();
        QDir(scratch).removeRecursively();
        QDir().mkpath(scratch);
        // Undoes what the "unreadable" row of outsideShares() sets. The setting is global, so it
        // would otherwise carry over into later tests.
        ChatArchive::setUnreadablePathsForTesting({});
        openedFiles.clear();
        shownBefore = int(fileManager.shownItems().size());
        screen = new ChatViewController;
        screen->currentUserId = 101;
        screen->resize(900, 600);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen));
        // Cleared last, so the lines written while the screen was built do not count in the exact
        // log counts below.
        logs.clear();
    }
    void cleanup()
    {
        // Order matters: closing the dialogs goes through the screen, so it comes before the
        // delete. The sockets are dropped after the screen is gone, and the short wait lets the
        // remaining events run before the next init().
        closeDialogs();
        delete screen;
        screen = nullptr;
        KTSocketIOClient::disconnectAll();
        QTest::qWait(50);
    }

    // ---- sending files ----

    void sendKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<bool>("picture");
        // The kind follows the last extension, whatever its case: "Photo.JPG" is an image and
        // "archive.tar.gz" a plain file. A leading dot does not start an extension, so ".bashrc"
        // is a plain file too.
        QTest::newRow("upper-case JPG") << "Photo.JPG" << int(ChatMessageType::Image) << "[Image]" << true;
        QTest::newRow("pdf") << "report.Pdf" << int(ChatMessageType::Pdf) << "[PDF]" << false;
        QTest::newRow("double extension") << "archive.tar.gz" << int(ChatMessageType::File) << "[File]" << false;
        QTest::newRow("hidden name") << ".bashrc" << int(ChatMessageType::File) << "[File]" << false;
        QTest::newRow("no dot") << "README" << int(ChatMessageType::File) << "[File]" << false;
        // The name alone makes this an image message, but its bytes do not decode, so there is no
        // preview. Kind and preview are decided separately.
        QTest::newRow("undecodable picture") << "broken.png" << int(ChatMessageType::Image) << "[Image]" << false;
    }
    void sendKinds()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QString, placeholder);
        QFETCH(bool, picture);
        QVERIFY(connectAndOpen());
        QByteArray bytes = "plain bytes";
        if (picture) {
            QImage image(40, 30, QImage::Format_RGB32);
            image.fill(Qt::green);
            QBuffer b(&bytes);
            b.open(QIODevice::WriteOnly);
            image.save(&b, "JPEG");
        }
        screen->sendFileWithData(bytes, name);
        // The echo is there as soon as the call returns, so nothing is waited for. The pointer is
        // kept because the last message of the conversation is later replaced by the service's
        // copy.
        const ChatMessagePtr echo = lastMessage();
        QCOMPARE(int(echo->type), type);
        QCOMPARE(echo->text, placeholder);
        QCOMPARE(echo->imageName, name);
        QCOMPARE(echo->fileSize, qint64(bytes.size()));
        // Until the service has named an address, the preview is found under "local:" and the
        // message's own uuid; a file that is no picture has an empty preview address.
        QCOMPARE(echo->previewUrl, picture ? "local:" + echo->uuid : QString());
        if (picture)
            QCOMPARE(screen->cachedPixmapForURL("local:" + echo->uuid).width(), 40);
        QTRY_COMPARE(sentMessages().size(), 1);
        const QJsonObject sent = sentMessages().first();
        // The placeholder such as "[PDF]" is only shown locally; the message goes out with an
        // empty text.
        QCOMPARE(sent.value("text").toString(), QString());
        QCOMPARE(sent.value("image_name").toString(), name);
        QCOMPARE(sent.value("image").toString().toLatin1(), bytes.toBase64());
        QCOMPARE(sent.value("uuid").toString(), echo->uuid);
        QCOMPARE(sent.value("to").toInteger(), 11);
        QCOMPARE(sent.value("from").toInteger(), 101);
        QVERIFY(!sent.contains("reply_to_uuid"));
        // Confirmed: out of the queue; the service's copy replaces the echo and names its address.
        QTRY_VERIFY(ChatPendingQueue::loadAll().isEmpty());
        QTRY_VERIFY(lastMessage()->previewUrl.startsWith("https://"));
        // Checked at once, without waiting: the picture has to be in the cache under its new
        // address already, so that the list does not lose it when the echo is replaced.
        if (picture)
            QCOMPARE(screen->cachedPixmapForURL(lastMessage()->previewUrl).width(), 40);
    }

    void threeFilesInOrderWithOneReply()
    {
        QVERIFY(connectAndOpen());
        screen->beginReply(screen->selectedConversation->messages.first());
        QVERIFY(screen->replyTarget);
        // The contents are 1, 2 and 3 bytes long, which gives the "3 files (6 B)" in the question.
        screen->confirmAndSendFiles({ChatShareFile{"a", "a.txt"}, ChatShareFile{"bb", "b.txt"}, ChatShareFile{"ccc", "c.txt"}});
        QMessageBox *b = box("Send File");
        QVERIFY(b);
        QCOMPARE(b->informativeText(), QString("Send 3 files (6 B)?"));
        clickButton(b, "Send");
        QTRY_COMPARE_WITH_TIMEOUT(sentNames(), (QStringList{"a.txt", "b.txt", "c.txt"}), 10000);
        // The first file goes out directly. The second finds 2 messages pending and the third
        // finds 3, so exactly two of the three are logged as queued.
        QCOMPARE(logs.count(" pending) \u2014 queuing file "), 2);
        QVERIFY(logs.has("[ChatViewController] Backlog detected (2 pending)"));
        QVERIFY(logs.has("[ChatViewController] Backlog detected (3 pending)"));
        const QList<QJsonObject> sent = sentMessages();
        // The reply belongs to the first file only. If it stayed set, the other two would be sent
        // as replies as well.
        QCOMPARE(sent.at(0).value("reply_to_uuid").toString(), QString("AM-1"));
        QVERIFY(!sent.at(1).contains("reply_to_uuid"));
        QVERIFY(!sent.at(2).contains("reply_to_uuid"));
        // "Y2Nj" is the base64 form of "ccc", so the third message carries the third file's
        // content and not just its name.
        QCOMPARE(sent.at(2).value("image").toString(), QString("Y2Nj"));
        QVERIFY(!screen->replyTarget);
        QTRY_VERIFY(ChatPendingQueue::loadAll().isEmpty());
    }

    // A large file is stored on a worker; a text written right after it still goes out after it,
    // and the file was on disk before it went out.
    void textAfterLargeFileKeepsItsPlace()
    {
        QVERIFY(connectAndOpen());
        const QByteArray bytes(2 * 1024 * 1024, 'f');
        screen->sendFileWithData(bytes, "large.bin");
        // Read before the text is written, because lastMessage() returns the text's echo from then
        // on.
        const QString file = lastMessage()->uuid;
        QCOMPARE(lastMessage()->imageName, QString("large.bin"));
        screen->inputTextEdit->setPlainText("after the file");
        screen->sendCurrentMessage();
        const QString text = lastMessage()->uuid;
        QCOMPARE(lastMessage()->text, QString("after the file"));
        // In the order they first reached the service (a reconnection may replay one).
        const auto arrived = [this] {
            QStringList uuids;
            for (const QJsonObject &o : sentMessages())
                if (!uuids.contains(o.value("uuid").toString()))
                    uuids << o.value("uuid").toString();
            return uuids;
        };
        QTRY_COMPARE_WITH_TIMEOUT(arrived(), (QStringList{file, text}), 30000);
        // 2 x 1024 x 1024 is 2,097,152 bytes; the line shows that the file was stored whole, with
        // its attachment.
        QVERIFY(logs.has("[ChatPendingQueue] Enqueued message " + file + " (attachment: yes, 2097152 bytes)"));
        QTRY_VERIFY(ChatPendingQueue::loadAll().isEmpty());
    }

    void pastedPictureArrivesShrunk()
    {
        QVERIFY(connectAndOpen());
        // The picture has to be over 500,000 bytes and wider than 1600 pixels, so that it is both
        // turned into a JPEG and scaled down.
        const QByteArray png = noisePng(1800, 1200);
        QVERIFY(png.size() > 500000);
        screen->sendPastedImage(png);
        QMessageBox *b = box("Send File");
        QVERIFY(b);
        clickButton(b, "Send");
        QTRY_COMPARE_WITH_TIMEOUT(sentMessages().size(), 1, 20000);
        const QJsonObject sent = sentMessages().first();
        QVERIFY(QRegularExpression("^pasted_\\d+\\.jpg$").match(sent.value("image_name").toString()).hasMatch());
        // The service's copy names where it keeps the bytes; they are a JPEG 1600 pixels wide.
        QTRY_VERIFY(lastMessage()->previewUrl.startsWith("https://"));
        QByteArray body;
        bool done = false;
        // Declared after `body` and `done`, so it is destroyed before them. An answer that comes
        // after a failed check then has no context left and cannot write to variables that are
        // gone.
        QObject context; // the answer reaches this test only
        KTHttp::get(QUrl(lastMessage()->previewUrl), &context, [&](const KTHttpResponse &r) { body = r.body; done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QImage arrived;
        QVERIFY(arrived.loadFromData(body, "JPEG"));
        // 1800 x 1200 scaled to a width of 1600 gives 1200 x 1600 / 1800 = 1066.67, so a height of
        // 1066 to 1068 is accepted whichever way it is rounded.
        QCOMPARE(arrived.width(), 1600);
        QVERIFY(qAbs(arrived.height() - 1067) <= 1); // the aspect ratio kept, to the pixel
    }

    void attachmentLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sent");
        // The limit itself is still allowed; the first refused size is one byte more.
        QTest::newRow("exactly 100 MB") << ChatArchive::kAttachmentLimit << true;
        QTest::newRow("one byte more") << ChatArchive::kAttachmentLimit + 1 << false;
        // The LL suffix is needed: 10 shifted left by 30 is 10,737,418,240, which does not fit in
        // a 32-bit int.
        QTest::newRow("sparse 10 GB") << (10LL << 30) << false;
    }
    void attachmentLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, sent);
        // The stand-in's single thread spends some 15 s on a 140 MB packet and answers no
        // keep-alive meanwhile: a longer keep-alive window here.
        KTSocketIOClient::setTimeScaleForTesting(5.0);
        // The scale is global. The guard puts it back on each way out, including the early return
        // of the refused rows and a failed check.
        auto restore = qScopeGuard([] { KTSocketIOClient::setTimeScaleForTesting(0.05); });
        QVERIFY(connectAndOpen());
        const QString path = scratch + "/big.bin";
        {
            // The inner block closes the file, so its content is on disk before the path is handed
            // to the screen.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("head");
            // Growing the file with resize() fills it with zeros without writing them, so a 10 GB
            // row takes next to no disk space where the file system supports sparse files.
            QVERIFY(f.resize(size));
        }
        screen->handleReceivedFilePaths({path});
        if (!sent) {
            QVERIFY(box("File Too Large"));
            QCOMPARE(box("File Too Large")->text(),
                     QString("\"big.bin\" is %1 \u2014 the maximum attachment size is 100 MB.")
                         .arg(ChatViewController::formatFileSize(size)));
            QVERIFY(!box("Send File"));
            return;
        }
        QMessageBox *b = box("Send File");
        QVERIFY(b);
        QCOMPARE(b->informativeText(), QString("Send \"big.bin\" (100.0 MB)?"));
        clickButton(b, "Send");
        // The same content is built again in memory, "head" followed by zeros, and hashed in the
        // base64 form in which it travels. It is freed before the wait, so that 100 MB are not
        // held for nothing.
        QByteArray expected(size, '\0');
        memcpy(expected.data(), "head", 4);
        const QByteArray hash = sha256Hex(expected.toBase64());
        expected.clear();
        QTRY_COMPARE_WITH_TIMEOUT(sentMessages().size(), 1, 60000);
        const QJsonObject image = sentMessages().first().value("image").toObject();
        // 100 MB are 104,857,600 bytes. Base64 turns each started group of 3 bytes into 4
        // characters: 34,952,534 groups x 4 = 139,810,136.
        QCOMPARE(image.value("length").toInteger(), 139810136);
        QCOMPARE(image.value("sha256").toString().toLatin1(), hash);
        // Without the attachments: reading 100 MB back at every poll starves a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(ChatPendingQueue::loadAllWithoutAttachments().isEmpty(), 60000);
        QVERIFY(alerts().isEmpty());
    }

    void sharedFilesGoThroughThePicker()
    {
        QVERIFY(connectAndOpen());
        // With nothing selected beforehand, finding A-1 selected at the end shows that the
        // picker's choice did it.
        screen->clearSelectedConversation();
        screen->shareFilesAtPaths({writeScratch("minutes.txt", "minutes"), writeScratch("plan.txt", "plan")});
        QTRY_VERIFY(screen->sharePicker);
        ChatSharePicker *picker = screen->sharePicker;
        QCOMPARE(picker->findChild<ChatElidedLabel *>("sharePrompt")->text(), QString("Choose a conversation for 2 files"));
        // The filter leaves one row, and Return in the search field takes it without the list
        // being touched.
        picker->searchField->setText("ann");
        QCOMPARE(picker->list->count(), 1);
        QTest::keyClick(picker->searchField, Qt::Key_Return);
        QTRY_VERIFY(!screen->sharePicker);
        QCOMPARE(screen->selectedConversation->uuid, QString("A-1"));
        QTRY_COMPARE(sentNames(), (QStringList{"minutes.txt", "plan.txt"}));
        QCOMPARE(sentMessages().first().value("conv_uuid").toString(), QString("A-1"));
    }

    // ---- share picker ----

    void pickerFilter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        // A starred conversation carries a star and two spaces before its title, and an empty
        // query lists both conversations.
        QTest::newRow("empty") << "" << QStringList{"\u2605  Alpha Team", "Bravo"};
        QTest::newRow("substring of a title") << "lp" << QStringList{"\u2605  Alpha Team"};
        QTest::newRow("participant handle") << "zed" << QStringList{"Bravo"};
        // The query is matched as typed and the handle is stored without an at sign, so "@zed"
        // finds nothing where "zed" does.
        QTest::newRow("at sign must be there") << "@zed" << QStringList{};
        QTest::newRow("spaces and case") << "  BRAVO " << QStringList{"Bravo"};
    }
    void pickerFilter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        auto alpha = ChatConversation::fromMap(conversation("P-1", 101, "Ann", true, {}, {{"chat_name", "Alpha Team"},
                                                                                          {"isStarred", true}}));
        auto bravo = ChatConversation::fromMap(conversation("P-2", 101, "Bob", true, {}, {{"chat_name", "Bravo"}}));
        // The handle appears in no title, so the "zed" row can match only through the
        // participants.
        bravo->participants.last()->useridHandle = "zed";
        ChatSharePicker picker({alpha, bravo}, 101, {});
        picker.searchField->setText(query);
        QStringList texts;
        for (int i = 0; i < picker.list->count(); ++i) {
            texts << picker.list->item(i)->text();
            QCOMPARE(picker.list->item(i)->sizeHint().height(), 28);
        }
        QCOMPARE(texts, shown);
        // The first match is selected already, so Return can take it; with an empty list there is
        // no current row and the value is -1.
        QCOMPARE(picker.list->currentRow(), shown.isEmpty() ? -1 : 0);
    }

    void pickerEndsOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("Return in the search field") << "return" << "P-2";
        QTest::newRow("double-click") << "double" << "P-2";
        QTest::newRow("window closed") << "close" << "";
        QTest::newRow("Escape") << "escape" << "";
        QTest::newRow("Send with nothing listed") << "empty" << "";
    }
    void pickerEndsOnce()
    {
        QFETCH(QString, how);
        QFETCH(QString, chosen);
        auto a = ChatConversation::fromMap(conversation("P-1", 101, "Ann"));
        auto b = ChatConversation::fromMap(conversation("P-2", 101, "Bob"));
        // The pointer turns null when the picker is destroyed, which is how the end of this test
        // sees that a finished picker removes itself.
        QPointer<ChatSharePicker> picker = new ChatSharePicker({a, b}, 101, "Choose a conversation for x.txt", screen);
        // The list is shared with the callback and not captured by reference. A failed check
        // leaves this function early while the picker, a child of the screen, lives on, and
        // closing it later still calls back.
        auto shared = std::make_shared<QStringList>();
        QStringList &results = *shared;
        // A picker closed without a choice reports a null conversation, recorded as an empty
        // string. One empty entry therefore means "called once, nothing chosen", and an empty list
        // means "not called".
        picker->openWithCompletion([shared](const ChatConversationPtr &c) { *shared << (c ? c->uuid : QString()); });
        QVERIFY(picker->isVisible());
        QCOMPARE(picker->windowModality(), Qt::WindowModal);
        if (how == "return") {
            picker->searchField->setText("bob");
            QTest::keyClick(picker->searchField, Qt::Key_Return);
        } else if (how == "double") {
            // Row 1 is P-2. The signal is sent twice in a row, and the second one must not produce
            // a second result.
            QListWidgetItem *item = picker->list->item(1);
            picker->list->setCurrentRow(1);
            Q_EMIT picker->list->itemDoubleClicked(item);
            Q_EMIT picker->list->itemDoubleClicked(item);
        } else if (how == "close") {
            picker->close();
        } else if (how == "escape") {
            QTest::keyClick(picker->searchField, Qt::Key_Escape);
        } else {
            // With no match, Return neither chooses nor closes. The picker stays open and silent
            // until it is closed, and only that gives the one empty result.
            picker->searchField->setText("nobody");
            QTest::keyClick(picker->searchField, Qt::Key_Return);
            QVERIFY(picker->isVisible());
            QVERIFY(results.isEmpty());
            picker->close();
        }
        QCOMPARE(results, QStringList{chosen});
        if (picker)
            picker->close(); // a finished picker never calls again
        QTRY_VERIFY(!picker);
        QCOMPARE(results.size(), 1);
    }

    // ---- paste and drop ----

    void pasteAndDrop_data()
    {
        // `question` is the start of the expected text, with * for the time stamp in a pasted
        // name. "Compress Folder" stands for the folder dialog, and an empty value for a drop that
        // is refused.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("question");
        QTest::newRow("small paste kept as PNG") << "paste-small" << "Send \"pasted_*.png\"";
        QTest::newRow("large paste shrunk to JPEG") << "paste-large" << "Send \"pasted_*.jpg\"";
        QTest::newRow("web URL and PNG data") << "drop-url-png" << "Send \"image.png\"";
        QTest::newRow("image only") << "drop-image" << "Send \"image.jpg\"";
        QTest::newRow("two local files") << "drop-files" << "Send 2 files (6 B)?";
        QTest::newRow("files and a folder") << "drop-folder" << "Compress Folder";
        QTest::newRow("a FIFO is never read") << "drop-fifo" << "";
    }
    void pasteAndDrop()
    {
        QFETCH(QString, kind);
        QFETCH(QString, question);
        openLocalConversation();
        QMimeData data;
        // Pasting has no return value to check, so `taken` stays true for those rows; the drop
        // rows overwrite it.
        bool taken = true;
        QByteArray png;
        if (kind == "paste-small") {
            png = noisePng(300, 300); // about 360 KB
            QVERIFY(png.size() < 500000);
            screen->sendPastedImage(png);
        } else if (kind == "paste-large") {
            png = noisePng(1700, 1000);
            QVERIFY(png.size() > 500000);
            screen->sendPastedImage(png);
        } else if (kind == "drop-url-png") {
            // The data offers a web address and picture bytes together. The bytes are to be sent,
            // not the address.
            data.setUrls({QUrl("https://example.com/a.html")});
            data.setData("image/png", noisePng(4, 4));
            taken = screen->handleDroppedMimeData(&data);
        } else if (kind == "drop-image") {
            // Only a decoded image is offered here, with no encoded bytes, so the screen has to
            // encode it itself and chooses JPEG.
            data.setImageData(QImage(8, 8, QImage::Format_ARGB32));
            taken = screen->handleDroppedMimeData(&data);
        } else if (kind == "drop-files") {
            data.setUrls({QUrl::fromLocalFile(writeScratch("a.txt", "abc")), QUrl::fromLocalFile(writeScratch("b.txt", "def"))});
            taken = screen->handleDroppedMimeData(&data);
        } else if (kind == "drop-folder") {
            writeScratch("Folder/inner.txt", "x");
            data.setUrls({QUrl::fromLocalFile(writeScratch("a.txt", "abc")), QUrl::fromLocalFile(scratch + "/Folder")});
            taken = screen->handleDroppedMimeData(&data);
        } else if (kind == "drop-fifo") {
            // Opening a FIFO for reading normally blocks until somebody writes to it. Nobody does
            // here, so a screen that tried to read it would hang the test.
            QCOMPARE(::mkfifo(QFile::encodeName(scratch + "/pipe").constData(), 0644), 0);
            data.setUrls({QUrl::fromLocalFile(scratch + "/pipe")});
            taken = screen->handleDroppedMimeData(&data); // returns at once instead of blocking
        }
        QCOMPARE(taken, !question.isEmpty());
        if (question.isEmpty()) {
            QVERIFY(alerts().isEmpty());
            QCOMPARE(logs.count("[ChatViewController] Could not read file: " + scratch + "/pipe"), 1);
            return;
        }
        // A folder among the dropped items brings up the format question for the whole drop.
        // Cancel gives up all of it, including the plain file "a.txt".
        if (question == "Compress Folder") {
            QMessageBox *b = box("Compress Folder");
            QVERIFY(b);
            QCOMPARE(b->informativeText(), QString("Choose archive format for: Folder"));
            clickButton(b, "Cancel");
            QTest::qWait(100);
            QVERIFY(alerts().isEmpty()); // not even the plain file is offered
            return;
        }
        QMessageBox *b = box("Send File");
        QVERIFY(b);
        // The size that follows the name depends on random picture data, so only the beginning is
        // fixed and a * takes the rest. A mismatch prints the real text.
        QVERIFY2(QRegularExpression(QRegularExpression::wildcardToRegularExpression(question + "*",
                                                                                  QRegularExpression::UnanchoredWildcardConversion))
                     .match(b->informativeText())
                     .hasMatch(),
                 qPrintable(b->informativeText()));
        // The question shows a small version of the 1700 x 1000 picture, scaled down to a width of
        // 64.
        if (kind == "paste-large")
            QCOMPARE(b->iconPixmap().width(), 64);
    }

    void foldersArePackedBehindTheFiles_data()
    {
        QTest::addColumn<QString>("format");
        // A limit of 0 stands for the normal one; the same zeros are passed at the end of the
        // failing row to restore it.
        QTest::addColumn<qint64>("packLimit");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("TGZ") << "TGZ" << qint64(0) << "Send 4 files";
        QTest::newRow("ZIP") << "ZIP" << qint64(0) << "Send 4 files";
        // Beta holds 200 KiB of random bytes, which no compression brings below 64 KiB. Alpha
        // holds five bytes and fits, so the refusal has to name Beta.
        QTest::newRow("a folder past the limit") << "ZIP" << qint64(64 * 1024) << "File Too Large";
    }
    void foldersArePackedBehindTheFiles()
    {
        QFETCH(QString, format);
        QFETCH(qint64, packLimit);
        QFETCH(QString, outcome);
        openLocalConversation();
        QByteArray noise(200 * 1024, Qt::Uninitialized);
        // The fill works in 32-bit words: 200 x 1024 bytes make 51,200 of them. The size has to
        // stay a multiple of 4 for the whole array to be filled.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        writeScratch("Alpha/a.txt", "alpha");
        writeScratch("Beta/deep/b.bin", noise);
        // Taken before anything is packed and compared at the end, so an archive or work folder
        // left in the temporary folder makes the test fail.
        const QStringList tempBefore = QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(writeScratch("one.txt", "1")), QUrl::fromLocalFile(scratch + "/Alpha"),
                      QUrl::fromLocalFile(writeScratch("two.txt", "22")), QUrl::fromLocalFile(scratch + "/Beta")});
        QVERIFY(screen->handleDroppedMimeData(&data));
        QMessageBox *question = box("Compress Folder");
        QVERIFY(question);
        QCOMPARE(question->informativeText(), QString("Choose archive format for: Alpha, Beta"));
        // The limit is set after the question has opened and before it is answered, because
        // packing begins with the click.
        ChatArchive::setLimitsForTesting(packLimit, 0, 0);
        clickButton(question, format);
        if (outcome == "File Too Large") {
            QTRY_VERIFY(box("File Too Large"));
            // The message speaks of 100 MB although the test's limit is 64 KiB: its wording does
            // not follow the limit set for testing.
            QCOMPARE(box("File Too Large")->text(),
                     QString("\"Beta.zip\" would be larger than 100 MB \u2014 the maximum attachment size is 100 MB."));
            QVERIFY(!box("Send File"));
            ChatArchive::setLimitsForTesting(0, 0, 0);
            return;
        }
        // Packing takes time, so the question is waited for. It counts four files: the two plain
        // ones and one archive for each folder.
        QTRY_VERIFY(box("Send File"));
        QVERIFY(box("Send File")->informativeText().startsWith(outcome));
        const QString ext = format == "ZIP" ? ".zip" : ".tgz";
        QVERIFY(logs.has("[ChatViewController] Compressed Alpha \u2192 Alpha" + ext + " ("));
        QVERIFY(logs.has("[ChatViewController] Compressed Beta \u2192 Beta" + ext + " ("));
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), tempBefore);
    }

    void attachMenuAndDialogs_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("Send a File") << "Send a File" << "Send File";
        QTest::newRow("Send a Folder") << "Send a Folder" << "Compress Folder";
    }
    void attachMenuAndDialogs()
    {
        QFETCH(QString, entry);
        QFETCH(QString, outcome);
        openLocalConversation();
        // The conversation page has to be showing and laid out, because the menu's place is later
        // compared with the attach button's position on the screen.
        screen->pageStack->setCurrentWidget(screen->conversationPage);
        QCoreApplication::processEvents();
        const QString file = writeScratch("pick/notes.txt", "notes");
        QStringList entries;
        QRect menuGeometry;
        bool dialogSeen = false;
        // The menu and the dialogs run their own event loops: they are driven from timers.
        auto *timer = new QTimer(this);
        // Two timers: the one that picks the menu entry is busy inside the dialog's loop.
        auto *menuTimer = new QTimer(this);
        // The handler writes to this function's local variables through references. It stops its
        // timer as soon as it has seen the menu, so it acts only once.
        connect(menuTimer, &QTimer::timeout, this, [&, menuTimer] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            menuTimer->stop();
            for (QAction *a : menu->actions())
                entries << a->text() + (a->isEnabled() ? "" : " (off)");
            menuGeometry = menu->geometry();
            // The menu is closed before the entry is triggered, because the trigger opens a file
            // dialog and does not return until that is done.
            menu->close();
            for (QAction *a : menu->actions()) {
                if (a->text() == entry)
                    a->trigger();
            }
        });
        menuTimer->start(20);
        connect(timer, &QTimer::timeout, this, [&, timer] {
            QFileDialog *dialog = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                    dialog = d;
            }
            if (dialog) {
                dialogSeen = true;
                timer->stop();
                dialog->setDirectory(scratch);
                if (entry == "Send a File") {
                    QCOMPARE(dialog->windowTitle(), QString("Choose Files"));
                    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
                    dialog->selectFile(file);
                } else {
                    QCOMPARE(dialog->windowTitle(), QString("Choose a Folder"));
                    QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
                    dialog->selectFile(scratch + "/pick");
                }
                // The accept is queued, so this handler returns first and the dialog's own event
                // loop then closes it with the file or folder just selected.
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            }
        });
        timer->start(20);
        // The timers have to be running before this call: it shows the menu, and from there on
        // only they can move things forward.
        screen->showAttachMenu();
        QTRY_VERIFY(dialogSeen);
        timer->deleteLater();
        menuTimer->deleteLater();
        QCOMPARE(entries, (QStringList{"Send a File", "Send a Folder", "Template Message"}));
        // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the edge below
        // it: the menu sits directly on top of the button.
        QCOMPARE(menuGeometry.bottom() + 1, screen->attachButton->mapToGlobal(QPoint(0, 0)).y());
        QTRY_VERIFY(box(outcome));
        if (outcome == "Send File")
            QCOMPARE(box(outcome)->informativeText(), QString("Send \"notes.txt\" (5 B)?"));
        else
            QCOMPARE(box(outcome)->informativeText(), QString("Choose archive format for: pick"));
    }

    // ---- files from outside ----

    void outsideShares_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expectedAlerts");
        // Things that are not regular files, and files that cannot be read, are dropped without a
        // dialog; only a file over the limit is reported to the user.
        QTest::newRow("FIFO") << "fifo" << QStringList{};
        QTest::newRow("device") << "device" << QStringList{};
        QTest::newRow("folder") << "folder" << QStringList{};
        QTest::newRow("unreadable") << "unreadable" << QStringList{};
        QTest::newRow("sparse 10 GB, unread")
            << "sparse" << QStringList{"File Too Large: \"big.iso\" exceeds the 100 MB attachment limit."};
        QTest::newRow("one byte over")
            << "over" << QStringList{"File Too Large: \"over.bin\" exceeds the 100 MB attachment limit."};
    }
    void outsideShares()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, expectedAlerts);
        openLocalConversation();
        QString path;
        if (kind == "fifo") {
            path = scratch + "/pipe";
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else if (kind == "device") {
            // Reading this device gives zeros without end, so it has to be turned away for what it
            // is, before any reading.
            path = "/dev/zero";
        } else if (kind == "folder") {
            path = scratch;
        } else if (kind == "unreadable") {
            path = writeScratch("secret.txt", "s");
            ChatArchive::setUnreadablePathsForTesting({path});
        } else {
            path = scratch + (kind == "sparse" ? "/big.iso" : "/over.bin");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Both files are made by resizing alone. "over" exceeds the limit by a single byte,
            // and "sparse" is so large that a screen reading it first would be noticed.
            QVERIFY(f.resize(kind == "sparse" ? 10LL << 30 : ChatArchive::kAttachmentLimit + 1));
        }
        screen->shareFilesAtPaths({path});
        // A fixed wait, since most rows expect that nothing happens; a QTRY check would be
        // satisfied at once, before a late dialog could appear.
        QTest::qWait(100);
        QCOMPARE(alerts(), expectedAlerts);
        QVERIFY(!screen->sharePicker);
    }

    void pickerWaitsForConversations()
    {
        const QString file = writeScratch("x.txt", "hello");
        screen->shareFilesAtPaths({file});
        QTest::qWait(60); // a few 15 ms ticks
        QVERIFY(!screen->sharePicker);
        // The list is set directly and nothing is signalled, so the waiting share has to find the
        // conversations by looking again on its own.
        screen->conversations = {ChatConversation::fromMap(conversation("W-1", 101, "Wes"))};
        QTRY_VERIFY_WITH_TIMEOUT(screen->sharePicker, 1000);
        QCOMPARE(screen->sharePicker->list->count(), 1);
        QCOMPARE(screen->sharePicker->findChild<ChatElidedLabel *>("sharePrompt")->text(),
                 QString("Choose a conversation for x.txt"));
        closeDialogs();
        QTRY_VERIFY(!screen->sharePicker);

        // Without any conversation the waiting ends after a while with a message, and the share is
        // given up; the shortened retry times keep that within 3 seconds.
        screen->conversations.clear();
        screen->shareFilesAtPaths({file});
        QTRY_COMPARE_WITH_TIMEOUT(alerts(), (QStringList{"No Conversations: Open a conversation in Chat first, then share the file again."}), 3000);
    }

    void secondShareClosesTheFirst()
    {
        auto c = openLocalConversation();
        screen->shareFilesAtPaths({writeScratch("one.txt", "1")});
        QTRY_VERIFY(screen->sharePicker);
        // Kept apart from screen->sharePicker, which is about to point to the second picker. It
        // turns null once the first one is destroyed.
        QPointer<ChatSharePicker> first = screen->sharePicker;
        screen->shareFilesAtPaths({writeScratch("two.txt", "2"), writeScratch("three.txt", "3")});
        QTRY_VERIFY(screen->sharePicker && screen->sharePicker != first);
        QTRY_VERIFY(!first);
        QCOMPARE(visibleChildren<ChatSharePicker>().size(), 1);
        // Replacing the first picker counts as no choice, so its file must not be sent; the same
        // holds when the second is closed below.
        QCOMPARE(logs.count("[ChatViewController] Sending file: "), 0);
        screen->sharePicker->close();
        QTRY_VERIFY(!screen->sharePicker);
        QCOMPARE(logs.count("[ChatViewController] Sending file: "), 0);
    }

    // ---- downloads ----

    void downloadNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("disposition");
        QTest::addColumn<QStringList>("saved");
        // The extended form wins over the plain one, although both are there. Its bytes E2 82 AC
        // are UTF-8 for the euro sign and %20 is a space.
        QTest::newRow("extended and plain") << "f1/x.bin" << "attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf; filename=\"rates.pdf\""
                                            << QStringList{"\u20AC rates.pdf"};
        QTest::newRow("plain quoted") << "f2/x.bin" << "attachment; filename=\"plan.docx\"" << QStringList{"plan.docx"};
        // Only the last part of a name is used, so "../../.bashrc" ends as ".bashrc" inside
        // Downloads. For ".." no usable name is left, and "attachment" is taken instead.
        QTest::newRow("traversal") << "f3/x.bin" << "attachment; filename=\"../../.bashrc\"" << QStringList{".bashrc"};
        QTest::newRow("dot-dot") << "f4/x.bin" << "attachment; filename=\"..\"" << QStringList{"attachment"};
        QTest::newRow("absolute") << "f5/x.bin" << "attachment; filename=\"/etc/cron.d/job\"" << QStringList{"job"};
        QTest::newRow("from the path") << "files/report.pdf" << "" << QStringList{"report.pdf"};
    }
    void downloadNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, disposition);
        QFETCH(QStringList, saved);
        QVariantMap headers;
        if (!disposition.isEmpty())
            headers.insert("Content-Disposition", disposition);
        // The query is added to the address, so the last row also shows that "?sig=abc" does not
        // become part of a name taken from the path.
        const QString url = serve(path, "file body", headers) + "?sig=abc";
        screen->downloadFile(url, false);
        QTRY_COMPARE_WITH_TIMEOUT(downloads(), saved, 10000);
        const QString file = KTPaths::downloadsDirectory() + "/" + saved.first();
        QCOMPARE(readFile(file), QByteArray("file body"));
        // init() sets the umask to 022, under which an ordinary new file is readable by everybody.
        // The saved file must be stricter: nothing for others, and no writing for the group.
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup), QFile::Permissions());
        QTRY_COMPARE(openedFiles, QStringList{file});
        QVERIFY(QFile::exists(QDir::homePath()) && !QFileInfo::exists(QDir::homePath() + "/.bashrc"));
        QVERIFY(visibleChildren<QProgressDialog>().isEmpty());
    }

    void downloadTwiceGetsAUniqueName()
    {
        const QString url = serve("files/report.pdf", "one");
        // downloadFile() opens the saved file and downloadAndRevealFile() shows it in the file
        // manager, so at the end there is one opened file and one shown item.
        screen->downloadFile(url + "?sig=abc", false);
        QTRY_COMPARE(downloads(), QStringList{"report.pdf"});
        screen->downloadAndRevealFile(url);
        QTRY_COMPARE(downloads(), (QStringList{"report (1).pdf", "report.pdf"}));
        QTRY_COMPARE(shown().size(), 1);
        QCOMPARE(shown().first(),
                 QStringList{fileUrl(KTPaths::downloadsDirectory() + "/report (1).pdf")});
        QCOMPARE(openedFiles.size(), 1);
    }

    void downloadFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("alerted");
        QTest::newRow("404") << "404" << true;
        QTest::newRow("https to http redirect") << "redirect" << true;
        QTest::newRow("redirect to file:") << "redirect-file" << true;
        QTest::newRow("cancelled") << "cancel" << false;
        QTest::newRow("file: address") << "file" << false;
        QTest::newRow("ftp address") << "ftp" << false;
    }
    void downloadFailures()
    {
        QFETCH(QString, kind);
        QFETCH(bool, alerted);
        QString url;
        if (kind == "404") {
            url = serve("gone/a.pdf", "x").replace("gone/a.pdf", "missing/a.pdf");
        } else if (kind == "redirect") {
            // The redirect leads from https to plain http on the same host. That r2/a.pdf is not
            // requested, checked at the end, shows the redirect was not followed.
            url = serve("r/a.pdf", "", {{"Location", QString("http://%1:%2/chat-files/r2/a.pdf").arg(standIn.primaryHost()).arg(kChat)}}, 302);
        } else if (kind == "redirect-file") {
            url = serve("rf/a.pdf", "", {{"Location", "file:///etc/passwd"}}, 302);
        } else if (kind == "cancel") {
            // The answer is held back for 20 seconds, so the cancel surely falls into a running
            // download.
            url = serve("slow/a.pdf", QByteArray(1000, 'x'), {}, 200, 20000);
        } else if (kind == "file") {
            url = QUrl::fromLocalFile(writeScratch("local.pdf", "secret")).toString();
        } else {
            url = "ftp://" + standIn.primaryHost() + "/a.pdf";
        }
        screen->downloadFile(url, false);
        // Addresses of these kinds are turned away before a download begins, so not even the
        // progress dialog may appear.
        if (kind == "file" || kind == "ftp") {
            QTest::qWait(100);
            QVERIFY(visibleChildren<QProgressDialog>().isEmpty());
        } else {
            QTRY_COMPARE(visibleChildren<QProgressDialog>().size(), 1);
            QProgressDialog *d = visibleChildren<QProgressDialog>().first();
            QCOMPARE(d->windowTitle(), QString("Downloading\u2026"));
            QCOMPARE(d->labelText(), QString("Please wait while the file downloads."));
            if (kind == "cancel") {
                QTRY_VERIFY(requestsFor("slow/a.pdf") == 1);
                QTest::qWait(100);
                d->cancel();
            }
            QTRY_VERIFY_WITH_TIMEOUT(visibleChildren<QProgressDialog>().isEmpty(), 10000);
        }
        QTest::qWait(100);
        // Cancelling is the user's own choice and brings no error message, unlike the 404 and the
        // refused redirects.
        QCOMPARE(!alerts().isEmpty(), alerted);
        if (alerted)
            QVERIFY(alerts().first().startsWith("Download Failed: "));
        QCOMPARE(downloads(), QStringList{});
        QVERIFY(openedFiles.isEmpty());
        QCOMPARE(requestsFor("r2/a.pdf"), 0);
    }

    void downloadedArchivesAreUnpacked()
    {
        const QString one = serve("a/photos.zip", zipOf({{"photos/a.jpg", "A"}, {"photos/b.jpg", "B"}}));
        const QString two = serve("b/photos.zip", zipOf({{"x.txt", "X"}}));
        const QString pic = serve("c/diagram.zip", zipOf({{"diagram.PNG", noisePng(2, 2)}}));
        // "photos" exists already, so the first archive has to go to "photos (1)" and the second
        // to "photos (2)"; an existing folder is not mixed with new content.
        QDir().mkpath(KTPaths::downloadsDirectory() + "/photos");
        screen->imageClicked(one);
        QTRY_COMPARE_WITH_TIMEOUT(shown().size(), 1, 10000);
        // What is shown depends on the content: with several files it is the new folder, and with
        // a single file, as in the next archive, that file itself.
        QCOMPARE(shown().first(),
                 QStringList{fileUrl(KTPaths::downloadsDirectory() + "/photos (1)")});
        screen->imageClicked(two);
        QTRY_COMPARE_WITH_TIMEOUT(shown().size(), 2, 10000);
        QCOMPARE(shown().last(),
                 QStringList{fileUrl(KTPaths::downloadsDirectory() + "/photos (2)/x.txt")});
        // An archive holding just one picture has it opened, not shown in the file manager. The
        // extension's case does not matter, as "diagram.PNG" shows.
        screen->imageClicked(pic);
        QTRY_COMPARE_WITH_TIMEOUT(openedFiles, QStringList{KTPaths::downloadsDirectory() + "/diagram/diagram.PNG"}, 10000);
        // The three zip files are gone after unpacking; only the folders made from them remain.
        QCOMPARE(downloads(), (QStringList{"diagram", "photos", "photos (1)", "photos (2)"}));
        QCOMPARE(readFile(KTPaths::downloadsDirectory() + "/photos (1)/photos/b.jpg"), QByteArray("B"));
    }

    // A ".gz" is one compressed file and gives back the file it holds, whatever that is; an
    // archive that yields nothing is not a success: the download is kept and the user is told.
    void downloadedGzipAndEmptyArchives_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("content"); // what comes out as <stem>/<stem>; empty: nothing does
        const QByteArray zip = zipOf({{"x.txt", "X"}});
        // Blocks of zeros are how a tar archive ends, so this content could pass for an empty one.
        // All 4,099 bytes, 4096 zeros and "end", have to come out.
        const QByteArray zeros = QByteArray(4096, '\0') + "end";
        QTest::newRow("zip inside a gzip stays a zip") << "backup.zip.gz" << gzipOf(zip) << zip;
        QTest::newRow("content that starts with zeros") << "zeros.bin.gz" << gzipOf(zeros) << zeros;
        QTest::newRow("zip without entries") << "empty.zip" << zipOf({}) << QByteArray();
    }
    void downloadedGzipAndEmptyArchives()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, content);
        const QString downloadsPath = KTPaths::downloadsDirectory();
        screen->imageClicked(serve("gz/" + name, body));
        QTRY_COMPARE_WITH_TIMEOUT(shown().size(), 1, 10000);
        if (content.isEmpty()) {
            QCOMPARE(shown().first(), QStringList{fileUrl(downloadsPath + "/" + name)});
            QCOMPARE(downloads(), QStringList{name});
            QTRY_COMPARE(alerts(), QStringList{"Nothing to Unpack: " + name
                                               + " holds no files to unpack. The download was kept in your Downloads folder."});
            QVERIFY(logs.has("[ChatViewController] libarchive extraction of " + name + " failed: nothing to unpack"));
            return;
        }
        // Without ".gz" the name serves twice, for the folder and for the file in it:
        // "backup.zip.gz" becomes "backup.zip/backup.zip".
        const QString stem = name.chopped(3);
        QCOMPARE(shown().first(), QStringList{fileUrl(downloadsPath + "/" + stem + "/" + stem)});
        QCOMPARE(downloads(), QStringList{stem});
        QCOMPARE(readFile(downloadsPath + "/" + stem + "/" + stem), content);
        QVERIFY(alerts().isEmpty());
    }

    void hostileDownloadedArchiveIsShownNotUnpacked()
    {
        // One ordinary entry and one that climbs out of the folder. The archive is refused as a
        // whole, so "ok.txt" is not unpacked either.
        const QString url = serve("h/evil.zip", zipOf({{"ok.txt", "fine"}, {"../escape.txt", "bad"}}));
        screen->imageClicked(url);
        QTRY_COMPARE_WITH_TIMEOUT(shown().size(), 1, 10000);
        const QString archive = KTPaths::downloadsDirectory() + "/evil.zip";
        QCOMPARE(shown().first(), QStringList{fileUrl(archive)});
        QCOMPARE(openedFiles, QStringList{archive});
        QCOMPARE(downloads(), QStringList{"evil.zip"});
        // The entry would land here if it were resolved from Downloads itself; resolved from a new
        // folder inside Downloads, it would show up in the listing above.
        QVERIFY(!QFileInfo::exists(QFileInfo(KTPaths::downloadsDirectory()).absolutePath() + "/escape.txt"));
        QVERIFY(logs.has("[ChatViewController] libarchive extraction of evil.zip failed: "));
    }

    // ---- pictures ----

    void onePictureRequestPerAddress()
    {
        const QByteArray png = pngOf(20, 10, Qt::red);
        // The answer comes 300 ms late, so the second and third request below are made while the
        // first is still under way.
        const QString url = serve("p/pic.png", png, {}, 200, 300);
        for (int i = 0; i < 3; ++i)
            screen->loadImageForURL(url, 0);
        QTRY_VERIFY(!screen->cachedPixmapForURL(url).isNull());
        QCOMPARE(requestsFor("p/pic.png"), 1);
        QCOMPARE(screen->cachedPixmapForURL(url).width(), 20);

        const QString broken = serve("p/broken.png", "not a picture at all");
        screen->loadImageForURL(broken, 0);
        QTRY_VERIFY(logs.has("[ChatViewController] Failed to create image from data. Preview: not a picture at all"));
        for (const QString &refused : {QString("file:///etc/hostname"), QString("ftp://h/x.png"), QString("local:ABC")}) {
            screen->loadImageForURL(refused, 0);
            // A refused address must not be noted as loading, since no answer would ever come to
            // remove it.
            QVERIFY(!screen->pendingImageLoads.contains(refused));
        }
        // One line for the picture asked for three times and one for the broken picture; the three
        // refused addresses add none.
        QCOMPARE(logs.count("[ChatViewController] Loading image from URL: "), 2);
    }

    // A picture address whose body never ends: the download is given up past the picture size
    // limit (memory grew past 1 GB and stayed there), logged once, and not fetched again; the
    // screen keeps loading other pictures.
    void endlessPictureIsGivenUp()
    {
        // The body starts with the first 40 bytes of a real PNG, so it cannot be dismissed by its
        // beginning, and then goes on without end.
        const QString url = serve("p/endless.png", pngOf(4, 4, Qt::blue).left(40), {{"Content-Type", "image/png"}}, 200, 0, true);
        screen->loadImageForURL(url, 0);
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[ChatViewController] Picture not loaded: larger than 64 MiB (URL: " + url + ")"), 60000);
        QVERIFY(screen->cachedPixmapForURL(url).isNull());
        for (int i = 0; i < 3; ++i)
            screen->loadImageForURL(url, 0);
        QTest::qWait(300);
        QCOMPARE(requestsFor("p/endless.png"), 1);
        QCOMPARE(logs.count("[ChatViewController] Picture not loaded: "), 1);
        const QString fine = serve("p/fine.png", pngOf(6, 3, Qt::red));
        screen->loadImageForURL(fine, 0);
        QTRY_VERIFY(!screen->cachedPixmapForURL(fine).isNull());
        // Asked for after those three: had any of them gone out, it would have by now.
        QCOMPARE(requestsFor("p/endless.png"), 1);
    }

    // A picture address of 12,000 characters that fails (it was logged whole on both lines of every
    // try): each line that names it keeps its start and gives its length, never the whole address.
    void longPictureAddressIsShortenedInTheLog()
    {
        const QString served = serve("p/small.png", pngOf(2, 2, Qt::red));
        const QString url = served.left(served.indexOf("/chat-files/")) + "/chat-files/p/" + QString(12000, 'a') + ".png";
        screen->loadImageForURL(url, 0);
        // The first 60 characters are enough to find the lines about this address. There are two
        // of them: one for the start and one for the failure.
        QTRY_COMPARE_WITH_TIMEOUT(logs.matching(url.left(60)).size(), 2, 15000);
        const QStringList named = logs.matching(url.left(60));
        QVERIFY(named.first().startsWith("[ChatViewController] Loading image from URL: "));
        QVERIFY(named.last().startsWith("[ChatViewController] Failed to load image: "));
        for (const QString &line : named) {
            QVERIFY2(line.size() < 400, qPrintable(line.left(400)));
            // The length given is that of the whole address, not of the part that is kept.
            QVERIFY(line.contains(QStringLiteral("(%1 characters)").arg(url.size())));
        }
    }

    // A picture asked for by the session before (signed out meanwhile) is neither cached nor
    // holds back the same address later.
    void pictureOfTheSessionBeforeIsDropped()
    {
        const QByteArray png = pngOf(16, 8, Qt::green);
        const QString url = serve("p/late.png", png, {}, 200, 0, false, "late-picture");
        // Created before the request is made, so it cannot miss the reply's end.
        KTFinishedReplies finished(KTHttp::networkManager());
        screen->loadImageForURL(url, 0);
        // Once the request waits at the gate it is known to be under way, and the session can end
        // in the middle of it.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-picture"), 1, 20000);
        screen->detachFromSocketIO();
        QVERIFY(standIn.release("late-picture"));
        // The reply has come and gone (the screen's handler runs within the reply's finish).
        QTRY_VERIFY_WITH_TIMEOUT(finished.contains(QUrl(url)), 20000);
        QVERIFY(screen->cachedPixmapForURL(url).isNull());
        screen->loadImageForURL(url, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->cachedPixmapForURL(url).isNull(), 20000);
        // Two requests: the dropped answer was not reused, and the address was not left marked as
        // still loading.
        QCOMPARE(requestsFor("p/late.png"), 2);
        QCOMPARE(screen->cachedPixmapForURL(url).width(), 16);
    }

    void viewerCopiesArePrivate()
    {
        QPixmap pixmap(12, 12);
        pixmap.fill(Qt::blue);
        const QString dir = ChatViewController::viewerCopyDirectory();
        QFile stale(dir + "/chat_image_OLD.png");
        // A copy left by an earlier run would be swept when the folder is first used; this run
        // has used it already, so only the new copy is checked.
        screen->cachePixmapForURL("https://h.example/photos/cat.jpeg", pixmap);
        screen->imageClicked("https://h.example/photos/cat.jpeg");
        QTRY_COMPARE(openedFiles.size(), 1);
        const QString path = openedFiles.first();
        QCOMPARE(QFileInfo(path).absolutePath(), dir);
        QVERIFY(QFileInfo(path).fileName().startsWith("chat_image_"));
        // The copy gets a ".jpg" name for a ".jpeg" address, and the check below makes sure the
        // content really is a JPEG and not only named so.
        QVERIFY(path.endsWith(".jpg"));
        QCOMPARE(QImageReader(path).format(), QByteArray("jpeg"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits. With the umask of 022 set in init(), default
        // permissions would be 0644 for the file and 0755 for the folder, so 0600 and 0700 have to
        // be set on purpose.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(dir).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QVERIFY(QFileInfo(path).absolutePath() != QDir::tempPath());
        Q_UNUSED(stale);
    }
};

// The class is declared in this source file, so its generated meta-object code has to be included
// after it; without that the test slots could not be found or linked.
QTEST_MAIN(tst_ChatFiles)
#include "tst_chatfiles.moc"
