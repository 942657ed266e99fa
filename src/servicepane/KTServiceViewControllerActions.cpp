/*
 * Answers what a hosted page asks of the shell: opening a file, e-mailing one or printing itself.
 * Each request is checked, answered to the page through postMessageToPage and handed on to a hook,
 * a mail program or a printer. Composing goes through requestWidget, which gets a widget's address
 * and credential from the catalog and sends a GET to that host; its callbacks arrive later, so the
 * pane is held by QPointer there. Debounce times, the retry flag and the current printer live on
 * the pane, so one pane's requests don't hold back another's.
 */
#include "KTServiceViewController.h"

#include "KTHttp.h"
#include "KTJson.h"
#include "KTMainThread.h"
#include "KTPaths.h"
#include "KTServiceCatalog.h"
#include "KTServicePage.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <QWebEngineView>
#include <QtDebug>

// What a page may ask of the shell: open a file in the app that opens its kind, e-mail a file,
// print itself; and the authenticated request to a widget's own host that composing uses.

namespace {
// Only the last path component counts: "a.d/readme" gives an empty suffix, "x/b.tar.gz" gives
// "gz", and both "name" and "name." give an empty one.
QString suffixOf(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot + 1) : QString();
}

bool hasControl(const QString &text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// Percent-encodes every byte but the unreserved ones.
QString encodeQueryPart(const QString &text)
{
    // The UTF-8 bytes become plain ASCII, so no character is lost: "a/b&c.txt" turns into
    // "a%2Fb%26c.txt", and a value can't end its own pair early.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}
} // namespace

// Accepts "mine", "shared", or "contact:" followed by an id of 6 to 128 characters. The comparison
// is case-sensitive, and a value that isn't a string is refused before it is converted.
bool KTServiceViewController::isValidLoc(const QVariant &value)
{
    if (!KTJson::isString(value))
        return false;
    const QString loc = value.toString();
    if (loc == QLatin1String("mine") || loc == QLatin1String("shared"))
        return true;
    if (!loc.startsWith(QLatin1String("contact:")))
        return false;
    // 8 is the length of "contact:". For "contact:ab_12-" the id is "ab_12-", 6 characters, which
    // just passes; "contact:ab12" leaves 4 and fails.
    const QString id = loc.mid(8);
    if (id.size() < 6 || id.size() > 128)
        return false;
    for (const QChar c : id) {
        // Compared with ASCII ranges because QChar's own letter and digit tests would also let in
        // other scripts.
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '-'
            || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

// A path must be relative, use forward slashes and hold no control characters. Its limit is
// counted in UTF-8 bytes, so 600 letters "é" make 1200 bytes and are refused.
bool KTServiceViewController::isValidPath(const QVariant &value)
{
    if (!KTJson::isString(value))
        return false;
    const QString path = value.toString();
    if (path.isEmpty() || path.toUtf8().size() > 1024 || path.startsWith(QLatin1Char('/'))
        || path.contains(QLatin1Char('\\')) || hasControl(path))
        return false;
    // Whole components are compared: "a/../b" is refused while "a/..b" passes. Empty components
    // pass too, so "docs/" is a valid path with no file name.
    for (const QString &part : path.split(QLatin1Char('/')))
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

bool KTServiceViewController::isValidFileReference(const QString &loc, const QString &path)
{
    return isValidLoc(loc) && isValidPath(path);
}

// Makes page-supplied text fit for a single line, such as a mail subject or a print job's name.
// Each control character becomes one space, so a line break can't survive; the result is cut to
// 200 UTF-16 units.
QString KTServiceViewController::sanitizedText(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    if (out.size() > 200)
        out.truncate(200);
    return out;
}

// The path is echoed so that the page can match the answer to its request.
QVariantMap KTServiceViewController::openFileResult(const QString &path, bool opened)
{
    return {{QStringLiteral("type"), QStringLiteral("kt.openFile.result")},
            {QStringLiteral("path"), path},
            {QStringLiteral("opened"), opened}};
}

// Looks up the app for the file's suffix, answers the page, then routes the file to the openFile
// hook. "opened" means that an app for the kind was found; the answer is posted before the hook is
// called.
void KTServiceViewController::pageAskedToOpenFile(const QVariantMap &message)
{
    const QVariant locValue = message.value(QStringLiteral("loc"));
    const QVariant pathValue = message.value(QStringLiteral("path"));
    const QString pathText = messageString(message, QStringLiteral("path"));
    if (!isValidLoc(locValue) || !isValidPath(pathValue)) {
        qInfo().noquote().nospace() << "[Widgets] " << title() << " posted kt.openFile with a malformed loc/path - refused";
        postMessageToPage(openFileResult(pathText, false));
        return;
    }
    const qint64 now = currentTimeMs();
    // Zero means that no request has been accepted yet. After one accepted at 5000, a request at
    // 5999 is refused and one at 6000 passes; a refused request doesn't move the mark.
    if (lastOpenFileAt > 0 && now - lastOpenFileAt <= 999) {
        postMessageToPage(openFileResult(pathText, false));
        return;
    }
    lastOpenFileAt = now;
    const QString loc = locValue.toString();
    const QString path = pathValue.toString();
    const QString kind = suffixOf(path);
    const auto app = KTServiceCatalog::instance()->entryThatOpens(kind);
    // An unknown kind may only mean that the manifests are stale, so they are refreshed and the
    // same message is run again. The flag lets that second run fall through to the negative answer
    // instead of refreshing without end.
    if (!app && !openFileRetried) {
        openFileRetried = true;
        KTServiceCatalog::instance()->refreshStaleManifestsWithTimeout(1200, this, [this, message] {
            // Without this reset, a refresh that finishes within the debounce window would have
            // its own second run refused as a repeat.
            lastOpenFileAt = 0;
            pageAskedToOpenFile(message);
            // Cleared only after the second run has used it, so a later request for an unknown
            // kind can refresh again.
            openFileRetried = false;
        });
        return;
    }
    qInfo().noquote().nospace() << "[Widgets] " << title() << " asked to open ." << kind.toLower() << " in " << loc
                                << " -> " << (app ? app->displayTitle() : QStringLiteral("(no app opens it)"));
    QVariantMap answer = openFileResult(pathText, app != nullptr);
    if (app)
        answer.insert(QStringLiteral("by"), app->displayTitle());
    postMessageToPage(answer);
    if (!app)
        return;
    // A copy of the shared pointer keeps the entry alive for the call, whatever happens to the
    // member meanwhile.
    const auto own = entry;
    performOnMainThreadGuarded(this, [loc, path, own] {
        if (hooks().openFile)
            hooks().openFile(loc, path, own);
        else
            qInfo().noquote() << "[Widgets] no openFile hook \u2014 kt.openFile answered but not routed";
    });
}

// Tries the "mail" entry first and falls back to the desktop's mail program. The page hears
// "mail", "system" or "none", the last for a refused request or a failed hand-over.
void KTServiceViewController::pageAskedToCompose(const QVariantMap &message)
{
    const QVariant locValue = message.value(QStringLiteral("loc"));
    const QVariant pathValue = message.value(QStringLiteral("path"));
    const QString pathText = messageString(message, QStringLiteral("path"));
    QPointer<KTServiceViewController> self(this);
    // The answer may come after network requests, when the pane is already destroyed; it is then
    // dropped. It captures the path text so that late answers still name their file.
    const auto answer = [self, pathText](const QString &state) {
        if (self)
            self->postMessageToPage({{QStringLiteral("type"), QStringLiteral("kt.compose.result")},
                                     {QStringLiteral("path"), pathText},
                                     {QStringLiteral("state"), state}});
    };
    if (!isValidLoc(locValue) || !isValidPath(pathValue)) {
        qInfo().noquote().nospace() << "[Widgets] " << title() << " posted kt.compose with a malformed loc/path - refused";
        answer(QStringLiteral("none"));
        return;
    }
    const qint64 now = currentTimeMs();
    if (lastComposeAt > 0 && now - lastComposeAt <= 1999) {
        answer(QStringLiteral("none"));
        return;
    }
    lastComposeAt = now;
    const QString loc = locValue.toString();
    const QString path = pathValue.toString();
    const QString subject = sanitizedText(messageString(message, QStringLiteral("subject")));
    const auto mail = KTServiceCatalog::instance()->entryWithManifestID(QStringLiteral("mail"));
    if (mail) {
        // The wait is kept to 4 seconds because this is only a readiness question: a timeout or an
        // error leads on to the system's mail.
        requestWidget(mail, QStringLiteral("/api/widget/compose"), {}, 4000,
                      [self, loc, path, subject, mail, answer](int status, const QByteArray &body) {
                          if (!self)
                              return;
                          const QVariant value = body.isEmpty() ? QVariant() : KTJson::parse(body);
                          const QVariant ready =
                              KTJson::isMap(value) ? value.toMap().value(QStringLiteral("ready")) : QVariant();
                          // A string such as "true" doesn't count as ready, nor does a missing
                          // field: only a JSON boolean or number that converts to true, with
                          // status 200.
                          const bool useMail = status == 200 && (KTJson::isBool(ready) || KTJson::isNumber(ready))
                              && KTJson::toBool(ready, false);
                          qInfo().noquote().nospace()
                              << "[Widgets] " << self->title() << " asked to email ." << suffixOf(path).toLower()
                              << " -> " << (useMail ? "Mail" : "the system's mail");
                          if (useMail) {
                              answer(QStringLiteral("mail"));
                              // This hook receives the mail entry, whereas openFile receives the
                              // pane's own entry.
                              if (hooks().showDocument)
                                  hooks().showDocument(loc, path, mail);
                              else
                                  qInfo().noquote() << "[Widgets] no showDocument hook \u2014 Mail not shown";
                              return;
                          }
                          self->composeInSystemMail(loc, path, subject, answer);
                      });
        return;
    }
    composeInSystemMail(loc, path, subject, answer);
}

// Only builds the path; composeInSystemMail creates the folder when it first needs it.
QString KTServiceViewController::attachmentRoot()
{
    return QDir(KTPaths::cacheDirectory()).filePath(QStringLiteral("Keltrano Mail"));
}

// Downloads the file through the "filestorage" entry, stores it in a folder of its own and passes
// that copy to xdg-email. Each failure handled here reports "none" through done.
void KTServiceViewController::composeInSystemMail(const QString &loc, const QString &path, const QString &subject,
                                                  std::function<void(const QString &state)> done)
{
    const auto files = KTServiceCatalog::instance()->entryWithManifestID(QStringLiteral("filestorage"));
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    // Checked before the download, so that a file isn't fetched when nothing could attach it.
    if (!files || program.isEmpty()) {
        done(QStringLiteral("none"));
        return;
    }
    requestWidget(
        files, QStringLiteral("/api/fs/download"), {{QStringLiteral("loc"), loc}, {QStringLiteral("path"), path}},
        60000, [path, subject, program, done](int status, const QByteArray &body) {
            // An empty body counts as a failed read, so a zero-length file also ends in "none".
            if (status != 200 || body.isEmpty()) {
                qInfo().noquote().nospace() << "[Widgets] email: the file could not be read from Files (" << status
                                            << ")";
                done(QStringLiteral("none"));
                return;
            }
            QString name = QFileInfo(path).fileName();
            // Reached for a path that ends in a slash, such as "docs/", which isValidPath accepts.
            if (name.isEmpty())
                name = QStringLiteral("attachment");
            // Owner-only, in the per-user cache rather than the shared temporary folder; folders
            // of earlier mails go once they are a day old (the mail program has long read them).
            const QString root = KTPaths::ensureDirectory(attachmentRoot(), true);
            const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addDays(-1);
            for (const QFileInfo &old : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
                if (old.lastModified().toUTC() < dayAgo)
                    QDir(old.filePath()).removeRecursively();
            // A new folder for each mail lets the attachment keep its real name even when two
            // mails carry files named alike.
            const QString folder = QDir(root).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
            if (root.isEmpty() || !QDir().mkpath(folder)) {
                qInfo().noquote() << "[Widgets] email: could not create the attachment folder";
                done(QStringLiteral("none"));
                return;
            }
            // Narrowed before the file is written, since mkpath leaves the permissions to the
            // process defaults.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile file(QDir(folder).filePath(name));
            // A short write, for example on a full disk, counts as a failure, so a truncated file
            // is never attached.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(body) < body.size()) {
                qInfo().noquote().nospace() << "[Widgets] email: could not write the attachment: "
                                            << file.errorString();
                done(QStringLiteral("none"));
                return;
            }
            // Closing flushes what is still buffered; the mail program must find the complete
            // file.
            file.close();
            // The arguments go as a list without a shell, so spaces, quotes or "&" in the subject
            // reach the program unchanged.
            QStringList arguments{QStringLiteral("--utf8")};
            if (!subject.isEmpty())
                arguments << QStringLiteral("--subject") << subject;
            arguments << QStringLiteral("--attach") << QFileInfo(file).absoluteFilePath();
            // Success means only that the program was started: whether the mail is then sent isn't
            // known here.
            if (QProcess::startDetached(program, arguments)) {
                done(QStringLiteral("system"));
            } else {
                qInfo().noquote() << "[Widgets] email: xdg-email could not be started";
                done(QStringLiteral("none"));
            }
        });
}

// Keeps the scheme, host and port of the address the catalog gives and replaces its path, query
// and fragment. Status 0 tells done that no request was sent; if the pane is gone by the time the
// address arrives, done isn't called at all.
void KTServiceViewController::requestWidget(const std::shared_ptr<KTServiceEntry> &target, const QString &path,
                                            const QList<std::pair<QString, QString>> &query, int timeoutMs,
                                            std::function<void(int status, const QByteArray &body)> done)
{
    QPointer<KTServiceViewController> self(this);
    KTServiceCatalog::instance()->urlForEntry(
        target, std::nullopt, {}, this,
        [self, path, query, timeoutMs, done](const QUrl &address, const QByteArray &headerName,
                                             const QByteArray &headerValue, const QString &) {
            if (!self)
                return;
            if (address.isEmpty() || headerName.isEmpty()) {
                done(0, {});
                return;
            }
            QUrl url = address;
            // The path is given as plain text, so a "%" in it is a literal character and not the
            // start of an escape.
            url.setPath(path, QUrl::DecodedMode);
            if (query.isEmpty()) {
                // A null string removes the query altogether; otherwise the one in the entry's own
                // address would go along.
                url.setQuery(QString());
            } else {
                QStringList pairs;
                for (const auto &pair : query)
                    pairs << encodeQueryPart(pair.first) + QLatin1Char('=') + encodeQueryPart(pair.second);
                // The pairs are already encoded, as in "loc=mine&path=a%2Fb.txt", and strict mode
                // takes them as they stand.
                url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
            }
            url.setFragment(QString());
            // The credential travels in a header, so an address with another scheme ends here,
            // before the request is built.
            if (url.scheme().toLower() != QLatin1String("https")) {
                done(0, {});
                return;
            }
            KTHttpRequest request;
            request.method = "GET";
            request.url = url;
            request.timeoutMs = timeoutMs;
            request.followRedirects = true;
            request.headers = {{headerName, headerValue}, {"Cache-Control", "no-cache"}};
            KTHttp::send(request, self, [done](const KTHttpResponse &response) {
                done(response.statusCode, response.body);
            });
        });
}

// Sends the same message as a failed print, so the page needs no separate case for a refused or
// cancelled one.
void KTServiceViewController::postPrintRefused()
{
    postMessageToPage({{QStringLiteral("type"), QStringLiteral("kt.print.result")},
                       {QStringLiteral("state"), QStringLiteral("done")},
                       {QStringLiteral("ok"), false}});
}

void KTServiceViewController::pageAskedToPrint(const QVariantMap &message)
{
    QWidget *w = window();
    // One print at a time, and only from a pane whose window is on screen, since the dialog is
    // modal to that window.
    if (printing || !isVisible() || !w || !w->isVisible() || w->isMinimized()) {
        postPrintRefused();
        return;
    }
    QString docName = sanitizedText(messageString(message, QStringLiteral("title"))).trimmed();
    if (docName.isEmpty())
        docName = title();
    // Set before the dialog opens, so a second request is refused while the user is still
    // choosing.
    printing = true;
    postMessageToPage({{QStringLiteral("type"), QStringLiteral("kt.print.result")},
                       {QStringLiteral("state"), QStringLiteral("started")}});
    delete printer;
    printer = new QPrinter(QPrinter::HighResolution);
    printer->setDocName(docName);
    printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    // An empty output name makes QPrinter print to a printer instead of into a file.
    printer->setOutputFileName(QString());
    auto *dialog = new QPrintDialog(printer, w);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<KTServiceViewController> self(this);
    connect(dialog, &QDialog::finished, this, [self](int result) {
        if (!self)
            return;
        if (result == QDialog::Accepted && self->printer) {
            // The view prints asynchronously and needs the printer until it ends, so this branch
            // leaves both printer and printing set; printDidFinish clears them.
            self->webView->print(self->printer);
            return;
        }
        self->printing = false;
        delete self->printer;
        self->printer = nullptr;
        qInfo().noquote().nospace() << "[Widgets] " << self->title() << " printed: cancelled";
        self->postPrintRefused();
    });
    // open() returns at once, so the user's choice arrives through the finished signal.
    dialog->open();
}

// Ends an accepted job: the printer may be freed only now, and clearing the flag lets the page
// print again.
void KTServiceViewController::printDidFinish(bool ok)
{
    printing = false;
    delete printer;
    printer = nullptr;
    qInfo().noquote().nospace() << "[Widgets] " << title() << " printed: " << (ok ? "yes" : "no");
    postMessageToPage({{QStringLiteral("type"), QStringLiteral("kt.print.result")},
                       {QStringLiteral("state"), QStringLiteral("done")},
                       {QStringLiteral("ok"), ok}});
}

// Replaces all parameters with these two, so keys set earlier are dropped, then asks the loaded
// page to show the file without a reload.
void KTServiceViewController::openPath(const QString &loc, const QString &path)
{
    parameters = {{QStringLiteral("loc"), loc}, {QStringLiteral("path"), path}};
    postMessageToPage({{QStringLiteral("type"), QStringLiteral("kt.open")},
                       {QStringLiteral("loc"), loc},
                       {QStringLiteral("path"), path}});
}
