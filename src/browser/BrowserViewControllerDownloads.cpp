#include "BrowserViewController.h"

#include "BrowserLog.h"
#include "BrowserPage.h"
#include "KTAccountStorage.h"
#include "KTAppearance.h"
#include "KTDesktop.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTPaths.h"
#include "KTPlainText.h"
#include "KTSettings.h"
#include "KTUniqueFile.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QWebEngineDownloadRequest>

#include <algorithm>

#include <unistd.h>

// Downloads: saved without asking into the downloads folder under a name that replaces nothing,
// remembered in a short list per window; PDFs are shown inline first.

namespace {
constexpr int kMaxRecords = 20;

const QSet<QString> &autoOpenSuffixes()
{
    static const QSet<QString> suffixes{
        QStringLiteral("pdf"), QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
        QStringLiteral("gif"), QStringLiteral("tiff"), QStringLiteral("tif"),  QStringLiteral("bmp"),
        QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("svg")};
    return suffixes;
}

// The "Download Failed" box over the browser's window, opened without blocking.
void showDownloadFailure(QWidget *window, const QString &reason)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Download Failed"), reason, QMessageBox::Ok,
                                window);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The longest file name the folder takes, in bytes.
int nameLimit(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? int(qMin(limit, 4096L)) : 255;
}

// The longest start of text that is at most maxBytes bytes in the file system's encoding, never
// splitting a character.
QString leftBytes(const QString &text, int maxBytes)
{
    QString result;
    int bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString one = text.mid(i, step);
        const int size = int(QFile::encodeName(one).size());
        if (bytes + size > maxBytes)
            break;
        result += one;
        bytes += size;
        i += step;
    }
    return result;
}

// Unicode's Default_Ignorable_Code_Point property (DerivedCoreProperties.txt): code points that
// show nothing unless a font draws them on purpose. Qt has no accessor for it.
bool isDefaultIgnorable(char32_t c)
{
    static constexpr struct
    {
        char32_t first, last;
    } ranges[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const auto &range : ranges)
        if (c >= range.first && c <= range.last)
            return true;
    return false;
}

// What a saved name never keeps, by property: control and format characters (direction
// overrides that make "gpj.exe" read "exe.jpg", zero-width joiners, tags), unassigned code points
// and noncharacters, line and paragraph separators, and whatever is default-ignorable.
bool isHiddenInName(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return QChar::isNonCharacter(c) || isDefaultIgnorable(c);
    }
}

bool isMark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

// Letters drawn as blank space: the Hangul fillers and the blank Braille pattern.
bool isBlankLetter(char32_t c)
{
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800;
}

// The code points of the text; a lone surrogate (no character at all) is dropped.
QList<char32_t> codePoints(const QString &text)
{
    QList<char32_t> points;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points << QChar::surrogateToUcs4(c, text.at(i + 1));
            ++i;
        } else if (!c.isSurrogate()) {
            points << c.unicode();
        }
    }
    return points;
}

constexpr int kMaxMarksPerLetter = 3;

// Blank space by its look: Unicode's white space and the letters drawn blank.
bool isBlank(char32_t c)
{
    return QChar::isSpace(c) || isBlankLetter(c);
}

// Solidus and reverse solidus look-alikes.
bool isSlashLookAlike(char32_t c)
{
    switch (c) {
    case 0x1735: // Philippine single punctuation
    case 0x2044: // fraction slash
    case 0x2215: // division slash
    case 0x2216: // set minus
    case 0x2571: // box drawings light diagonal upper right to lower left
    case 0x2572: // box drawings light diagonal upper left to lower right
    case 0x27CB: // mathematical rising diagonal
    case 0x27CD: // mathematical falling diagonal
    case 0x29F5: // reverse solidus operator
    case 0x29F8: // big solidus
    case 0x29F9: // big reverse solidus
    case 0x2AFB: // triple solidus binary relation
    case 0x2AFD: // double solidus operator
    case 0x2F03: // Kangxi radical slash
    case 0x3033: // vertical kana repeat mark upper half
    case 0xFE68: // small reverse solidus
    case 0xFF0F: // fullwidth solidus
    case 0xFF3C: // fullwidth reverse solidus
        return true;
    default:
        return false;
    }
}

// The name without what hides or misleads at its ends: no hidden file (".bashrc" is saved as
// "bashrc"), no mark before everything else (it marks nothing), no trailing dots or blanks
// ("report.pdf." reads as a PDF and is none); "download" for a name that shows nothing (marks,
// blanks and blank letters only).
QString trimmedName(const QString &name)
{
    QList<char32_t> points = codePoints(name);
    qsizetype lead = 0;
    while (lead < points.size() && (points.at(lead) == U'.' || isBlank(points.at(lead)) || isMark(points.at(lead))))
        ++lead;
    // Marks on a trailing dot or blank go with it.
    qsizetype end = points.size();
    for (qsizetype base = end; base > lead;) {
        while (base > lead && isMark(points.at(base - 1)))
            --base;
        if (base == lead || (points.at(base - 1) != U'.' && !isBlank(points.at(base - 1))))
            break;
        end = --base;
    }
    points = points.mid(lead, end - lead);
    if (std::all_of(points.cbegin(), points.cend(), [](char32_t c) { return isMark(c) || isBlank(c); }))
        return QStringLiteral("download");
    return QString::fromUcs4(points.constData(), points.size());
}

// The name a download is saved under when it completes now: "base-n.suffix" for a taken name.
QString uniqueDownloadPath(const QString &fileName, const QString &directory)
{
    return KTUniqueFile::uniquePath(fileName, directory, KTUniqueFile::dashedName);
}
} // namespace

QString BrowserViewController::safeDownloadName(const QString &suggested, int maxBytes)
{
    // A backslash separates folders on other systems: a name sent with one (a Windows path) is
    // its last component, as with a slash.
    const QString last = QFileInfo(suggested).fileName();
    QList<char32_t> kept;
    int marks = 0;
    bool blank = false;
    for (const char32_t c : codePoints(last.mid(last.lastIndexOf(QLatin1Char('\\')) + 1))) {
        if (isHiddenInName(c))
            continue;
        // A stack of marks on one letter draws over the name around it; a few are writing.
        if (isMark(c)) {
            if (++marks > kMaxMarksPerLetter)
                continue;
        } else {
            marks = 0;
        }
        // A run of blanks pushes the real extension out of sight: "report.pdf      .exe".
        if (isBlank(c)) {
            if (!blank)
                kept << U' ';
            blank = true;
            continue;
        }
        blank = false;
        // Slashes that are no separator here still read as folders: a division slash in "invoice.pdf/../x".
        kept << (isSlashLookAlike(c) ? U'_' : c);
    }
    QString name = trimmedName(QString::fromUcs4(kept.constData(), kept.size()));
    if (QFile::encodeName(name).size() > maxBytes) {
        // Too long for the file system: the stem is shortened, the extension kept.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        QString suffix = dot > 0 ? name.mid(dot) : QString();
        if (QFile::encodeName(suffix).size() > qMin(32, maxBytes / 2))
            suffix.clear();
        const QString stem = suffix.isEmpty() ? name : name.left(dot);
        name = trimmedName(leftBytes(stem, maxBytes - int(QFile::encodeName(suffix).size())) + suffix);
    }
    return name;
}

void BrowserViewController::handleDownloadRequest(QWebEngineDownloadRequest *request)
{
    if (!request || !request->page())
        return;
    BrowserTab *tab = tabForPage(request->page());
    if (!tab)
        return;
    const QString u = request->url().toString();
    bool pdf = true;
    // Only a PDF the user asked to save with the PDF button is opened at once: a page can start a
    // download of any file, and the desktop would open what the page chose.
    const bool fromPdfButton = pdfDownloadRequests.remove(u);
    if (fromPdfButton)
        pdf = false;
    if (request->mimeType().toLower() != QLatin1String("application/pdf"))
        pdf = pdf && request->url().path(QUrl::FullyDecoded).toLower().endsWith(QLatin1String(".pdf"));
    if (pdf && !request->isSavePageDownload() && !inlinePdfUrls.contains(u)) {
        inlinePdfUrls.insert(u);
        browserLogLine(QStringLiteral("PDF download intercepted \u2014 loading inline: ") + u);
        request->cancel();
        loadUrlInTab(tab, request->url());
        return;
    }

    QString name = request->suggestedFileName();
    if (name.isEmpty())
        name = request->downloadFileName();
    const QString folder = KTPaths::downloadsDirectory();
    // Room for the "-999" a taken name gets.
    name = safeDownloadName(name, nameLimit(folder) - 4);
    browserLogLine(QStringLiteral("Auto-downloading to: ") + uniqueDownloadPath(name, folder));
    // The file is written under a hidden name of its own and takes its free name only when
    // complete: two downloads of one name at once never write the same file.
    const QString partial =
        QStringLiteral(".%1.%2.part").arg(QUuid::createUuid().toString(QUuid::WithoutBraces), leftBytes(name, 64));
    const QString partialPath = QDir(folder).filePath(partial);
    request->setDownloadDirectory(folder);
    request->setDownloadFileName(partial);
    QPointer<BrowserViewController> self(this);
    QPointer<QWebEngineDownloadRequest> guarded(request);
    // A download of an account that was switched away from is not listed for the next one.
    const QString account = KTAccountStorage::instance()->tag();
    // The request is the context: a download that ends after its window closed still gets its name.
    connect(request, &QWebEngineDownloadRequest::stateChanged, request,
            [self, guarded, partialPath, name, folder, fromPdfButton, account](QWebEngineDownloadRequest::DownloadState state) {
                if (state == QWebEngineDownloadRequest::DownloadCompleted) {
                    const QString path =
                        KTUniqueFile::moveIntoFolder(partialPath, name, folder, KTUniqueFile::dashedName);
                    if (path.isEmpty()) {
                        // Complete, but it could not take a name in the folder: say so, never as saved.
                        QFile::remove(partialPath);
                        const QString reason = QStringLiteral("The file could not be saved in the downloads folder.");
                        browserLogLine(QStringLiteral("Download failed: ") + reason);
                        if (self)
                            showDownloadFailure(self->window(), reason);
                        return;
                    }
                    browserLogLine(QStringLiteral("Download completed: ") + path);
                    if (!self || KTAccountStorage::instance()->tag() != account)
                        return;
                    self->recordDownload(QFileInfo(path).fileName(), path, fromPdfButton);
                } else if (state == QWebEngineDownloadRequest::DownloadInterrupted) {
                    QFile::remove(partialPath);
                    if (!self)
                        return;
                    const QString reason = guarded ? guarded->interruptReasonString() : QString();
                    browserLogLine(QStringLiteral("Download failed: ") + reason);
                    showDownloadFailure(self->window(), reason);
                } else if (state == QWebEngineDownloadRequest::DownloadCancelled) {
                    QFile::remove(partialPath);
                }
            });
    request->accept();
}

QString BrowserViewController::downloadHistoryKey()
{
    return KTAccountStorage::instance()->scopedName(QStringLiteral("BrowserDownloadHistory"));
}

void BrowserViewController::recordDownload(const QString &fileName, const QString &path, bool openNow)
{
    downloadHistory.prepend(QVariantMap{{QStringLiteral("filename"), fileName},
                                        {QStringLiteral("path"), path},
                                        {QStringLiteral("date"), QDateTime::currentMSecsSinceEpoch() / 1000.0}});
    while (downloadHistory.size() > kMaxRecords)
        downloadHistory.removeLast();
    KTSettings::setValue(downloadHistoryKey(), downloadHistory);
    // One arg() call: a chained one would fill a "%2" inside the name itself.
    browserLogLine(QStringLiteral("Recorded download: %1 (%2 total)").arg(fileName, QString::number(downloadHistory.size())));

    downloadIndicatorActive = true;
    const bool dark = KTAppearance::instance()->isDark();
    downloadsButton->setIcon(KTImages::symbolIcon(QStringLiteral("arrow.down.to.line"),
                                                  dark ? QColor(10, 132, 255) : QColor(0, 122, 255), 16));
    QTimer::singleShot(1500, this, [this] {
        downloadIndicatorActive = false;
        downloadsButton->setIcon(KTImages::symbolIcon(QStringLiteral("arrow.down.to.line"), secondaryTextColor(), 16));
    });
    if (openNow && autoOpenSuffixes().contains(QFileInfo(path).suffix().toLower()))
        QTimer::singleShot(0, this, [path] { KTDesktop::openFile(path); });
}

void BrowserViewController::showDownloadsMenu()
{
    QMenu menu(QStringLiteral("Downloads"), this);
    if (downloadHistory.isEmpty()) {
        menu.addAction(QStringLiteral("No Downloads"))->setEnabled(false);
    } else {
        const QLocale locale;
        const QDate today = QDate::currentDate();
        for (const QVariant &entry : std::as_const(downloadHistory)) {
            const QVariantMap record = entry.toMap();
            const QString name = KTJson::stringValue(record, QStringLiteral("filename"), QStringLiteral("Unknown"));
            const QString file = KTJson::stringValue(record, QStringLiteral("path"));
            const bool present = !file.isEmpty() && QFileInfo::exists(file);
            QString label = present ? name : QStringLiteral("%1 (File Removed)").arg(name);
            if (record.contains(QStringLiteral("date"))) {
                const QDateTime t = QDateTime::fromMSecsSinceEpoch(
                    qint64(KTJson::doubleValue(record, QStringLiteral("date"), 0) * 1000));
                const QString time = locale.toString(t.time(), QLocale::ShortFormat);
                QString when;
                if (t.date() == today)
                    when = QStringLiteral("Today, %1").arg(time);
                else if (t.date() == today.addDays(-1))
                    when = QStringLiteral("Yesterday, %1").arg(time);
                else
                    when = locale.toString(t, QLocale::ShortFormat);
                label += QStringLiteral("  \u2014  ") + when;
            }
            // File names come from pages: a literal "&" stays an "&".
            QAction *action = menu.addAction(KTPlainText::menuText(label));
            if (present)
                connect(action, &QAction::triggered, this, [file] { KTDesktop::openFile(file); });
            else
                action->setEnabled(false);
        }
    }
    menu.addSeparator();
    menu.addAction(QStringLiteral("Open Downloads Folder"), this,
                   [] { KTDesktop::openUrl(QUrl::fromLocalFile(KTPaths::downloadsDirectory())); });
    if (!downloadHistory.isEmpty())
        menu.addAction(QStringLiteral("Clear Download History"), this, &BrowserViewController::clearDownloadHistory);
    menu.exec(downloadsButton->mapToGlobal(QPoint(0, downloadsButton->height())));
}

void BrowserViewController::clearDownloadHistory()
{
    downloadHistory.clear();
    KTSettings::remove(downloadHistoryKey());
    browserLogLine(QStringLiteral("Download history cleared"));
}

void BrowserViewController::downloadCurrentPdf()
{
    BrowserTab *tab = currentTab();
    if (!tab || tab->url.isEmpty()) {
        QApplication::beep();
        return;
    }
    QString name = tab->url.fileName(QUrl::FullyDecoded);
    if (name.isEmpty() || name == QLatin1String("/"))
        name = QStringLiteral("download.pdf");
    const QString u = tab->url.toString();
    browserLogLine(QStringLiteral("Downloading PDF: ") + u);
    pdfDownloadRequests.insert(u);
    tab->page->download(tab->url, name);
}

void BrowserViewController::loadUrlInTab(BrowserTab *tab, const QUrl &url)
{
    if (!tab || !url.isValid() || refuseDebugAddress(url, tab))
        return;
    tab->loading = true;
    tab->page->load(url);
}
