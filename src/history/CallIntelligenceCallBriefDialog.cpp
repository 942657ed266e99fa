/*
 * Shows a call's Markdown brief in a window and saves it as a PDF or as the original Markdown. The
 * text is turned into one HTML page when the dialog is built, and both the on-screen view and the
 * PDF use that same page. Saving Markdown finishes within the click, while the PDF is made through
 * web engine signals that arrive after the click has returned. Both saves ask for a path in the
 * same way, and a chooser set for the whole process can replace the file dialog.
 */
#include "CallIntelligenceCallBriefDialog.h"

#include "KTDesktop.h"
#include "KTThemedIcon.h"
#include "KTPaths.h"
#include "KTStartupEnvironment.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPageLayout>
#include <QPageSize>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>

namespace {
void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[CallIntelligenceVC] " << text;
}

// The chooser lives in a function-local static, so it is created on first use and shared by every
// dialog. While it is empty, chooseSavePath falls back to Qt's own file dialog.
CallIntelligenceCallBriefDialog::SaveFileChooser &chooserHook()
{
    static CallIntelligenceCallBriefDialog::SaveFileChooser chooser;
    return chooser;
}

// Leaves body and html open; markdownToHtml appends the blocks and then the closing tags.
const char *kHead =
    "<html><head><style>body { font-family: -apple-system, Helvetica Neue, Ubuntu, Cantarell, sans-serif; "
    "font-size: 13px; color: #1a1a1a; background: #ffffff; line-height: 1.6; padding: 8px 12px; }"
    "h1 { font-size: 20px; margin: 28px 0 12px 0; }"
    "h2 { font-size: 16px; margin: 28px 0 10px 0; border-top: 1px solid #e0e0e0; padding-top: 16px; }"
    "h2:first-child { border-top: none; padding-top: 0; }"
    "h3 { font-size: 14px; margin: 24px 0 6px 0; }"
    "p { margin: 12px 0; }ul, ol { margin: 6px 0; padding-left: 24px; }li { margin: 3px 0; }"
    "table { border-collapse: collapse; margin: 10px 0 20px 0; }"
    "th, td { border: 1px solid #ccc; padding: 4px 8px; text-align: left; }"
    "th { font-weight: bold; background: #f5f5f5; }</style></head><body>";

// Tab is tested by itself because Unicode classes it as a control character, not a space
// separator. The category covers the plain space and others such as the no-break space.
bool isBlank(QChar c)
{
    return c == QChar(0x09) || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// The brief is the service's text: it is escaped first, so markup in it shows as text and the
// export page has nothing to load; only the bold and italic markers become tags.
QString inlineMarkdownToHtml(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // The lazy match ends at the nearest closing marker, so "**a** and **b**" gives two bold runs,
    // not one long one. Being static, both patterns are built once.
    static const QRegularExpression bold(QStringLiteral("\\*\\*(.+?)\\*\\*"));
    static const QRegularExpression italic(QStringLiteral("\\*(.+?)\\*"));
    // Escaping leaves asterisks alone, so the markers still match afterwards. Done after the
    // replacements, it would turn the new tags into visible text.
    QString out = text.toHtmlEscaped();
    // Bold has to go before italic: the italic pattern run first on "**a**" would match "**a*" and
    // leave a stray asterisk.
    out.replace(bold, QStringLiteral("<strong>\\1</strong>"));
    out.replace(italic, QStringLiteral("<em>\\1</em>"));
    return out;
}

// Digits of other scripts, such as Arabic-Indic ones, count too, so their numbered lists are
// recognised.
bool isDecimalDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c.category() == QChar::Number_DecimalDigit;
}

// Works line by line, with three flags for the block that is still open. Each branch closes
// whatever can't contain its line before adding to the page, so at most one list or table is open
// at a time. Lines that match no block form become paragraphs of their own.
QString markdownToHtml(const QString &markdown)
{
    QString html = QString::fromLatin1(kHead);
    const QStringList lines = markdown.split(QLatin1Char('\n'));
    bool bulletOpen = false;
    bool numberedOpen = false;
    bool tableOpen = false;
    auto closeLists = [&] {
        if (bulletOpen)
            html += QLatin1String("</ul>");
        if (numberedOpen)
            html += QLatin1String("</ol>");
        bulletOpen = numberedOpen = false;
    };
    auto closeAll = [&] {
        closeLists();
        if (tableOpen)
            html += QLatin1String("</table>");
        tableOpen = false;
    };

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = trimBlanks(lines.at(i));
        if (line.isEmpty()) {
            // A blank line ends the open block, so items on either side of it land in separate
            // lists.
            closeAll();
            continue;
        }
        // The rule under a table's heading, such as "|---|---|", yields no output and leaves the
        // table open, so the rows below join the same table.
        if (line.startsWith(QLatin1Char('|')) && line.contains(QLatin1String("---")))
            continue;
        // The size check keeps a lone "|", which both starts and ends with the bar, from counting
        // as a row.
        if (line.startsWith(QLatin1Char('|')) && line.endsWith(QLatin1Char('|')) && line.size() > 1) {
            if (!tableOpen) {
                closeLists();
                html += QLatin1String("<table>");
            }
            // A row is a heading only if the next line holds the dashes, which is why this looks
            // ahead before that line is skipped.
            const bool header = i + 1 < lines.size() && lines.at(i + 1).contains(QLatin1String("---"));
            const QString tag = header ? QStringLiteral("th") : QStringLiteral("td");
            html += QLatin1String("<tr>");
            // The outer bars are cut off first, or the split would add an empty cell at each end:
            // "| A | B |" becomes " A | B " and then two cells.
            const QStringList cells = line.mid(1, line.size() - 2).split(QLatin1Char('|'));
            // Both values go in through one arg call, so a "%1" inside the cell text is not taken
            // for a placeholder.
            for (const QString &cell : cells)
                html += QStringLiteral("<%1>%2</%1>").arg(tag, inlineMarkdownToHtml(trimBlanks(cell)));
            html += QLatin1String("</tr>");
            tableOpen = true;
            closeLists();
            continue;
        }
        if (tableOpen) {
            html += QLatin1String("</table>");
            tableOpen = false;
        }
        // The space is part of each prefix, so the order of the heading tests doesn't matter: "###
        // x" doesn't start with "## ". "#### x" and "#x" match none of them and become paragraphs.
        if (line.startsWith(QLatin1String("### "))) {
            closeLists();
            html += QStringLiteral("<h3>%1</h3>").arg(inlineMarkdownToHtml(line.mid(4)));
        } else if (line.startsWith(QLatin1String("## "))) {
            closeLists();
            html += QStringLiteral("<h2>%1</h2>").arg(inlineMarkdownToHtml(line.mid(3)));
        } else if (line.startsWith(QLatin1String("# "))) {
            closeLists();
            // The space after the asterisk keeps a line that opens with bold text, such as
            // "**Note** more", out of the bullets.
            html += QStringLiteral("<h1>%1</h1>").arg(inlineMarkdownToHtml(line.mid(2)));
        } else if (line.startsWith(QLatin1String("* ")) || line.startsWith(QLatin1String("- "))) {
            if (numberedOpen)
                html += QLatin1String("</ol>");
            if (!bulletOpen)
                html += QLatin1String("<ul>");
            html += QStringLiteral("<li>%1</li>").arg(inlineMarkdownToHtml(line.mid(2)));
            bulletOpen = true;
            numberedOpen = false;
        } else {
            const qsizetype mark = line.indexOf(QLatin1String(". "));
            // One to three digits must precede the first ". ". "12. Call back" has its mark at 2
            // and the item text starts at 4, while "2024. Review" has it at 4 and stays a
            // paragraph.
            bool numbered = mark >= 1 && mark <= 3;
            for (qsizetype c = 0; numbered && c < mark; ++c)
                numbered = isDecimalDigit(line.at(c));
            if (numbered) {
                if (bulletOpen)
                    html += QLatin1String("</ul>");
                if (!numberedOpen)
                    html += QLatin1String("<ol>");
                // The written number is dropped; the ordered list numbers its own items.
                html += QStringLiteral("<li>%1</li>").arg(inlineMarkdownToHtml(line.mid(mark + 2)));
                numberedOpen = true;
                bulletOpen = false;
            } else {
                closeLists();
                html += QStringLiteral("<p>%1</p>").arg(inlineMarkdownToHtml(line));
            }
        }
    }
    // Text that ends inside a list or table has no later line to close it.
    if (bulletOpen)
        html += QLatin1String("</ul>");
    if (numberedOpen)
        html += QLatin1String("</ol>");
    if (tableOpen)
        html += QLatin1String("</table>");
    html += QLatin1String("</body></html>");
    return html;
}
} // namespace

// Drops whole lines that start with "<!--" at the very top, then the blank lines after them. The
// order matters: a comment line below a blank one stays. Text with nothing else in it comes back
// empty.
QString stripLeadingCommentLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.first().startsWith(QLatin1String("<!--")))
        lines.removeFirst();
    while (!lines.isEmpty() && lines.first().trimmed().isEmpty())
        lines.removeFirst();
    return lines.join(QLatin1Char('\n'));
}

void CallIntelligenceCallBriefDialog::setSaveFileChooser(SaveFileChooser chooser)
{
    chooserHook() = std::move(chooser);
}

CallIntelligenceCallBriefDialog::CallIntelligenceCallBriefDialog(const QString &markdown, const QString &baseName,
                                                                 QWidget *parent)
    : QDialog(parent)
    , m_markdown(markdown)
    , m_html(markdownToHtml(markdown))
    , m_baseName(baseName)
{
    setWindowTitle(QStringLiteral("Call Brief"));
    setWindowModality(Qt::WindowModal);
    // The dialog deletes itself once closed, also through accept(), so it must be created with new
    // and not used by the caller afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(620, 540);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 10);
    layout->setSpacing(8);

    m_browser = new QTextBrowser(this);
    m_browser->setOpenExternalLinks(true);
    m_browser->setFrameShape(QFrame::Box);
    // Fixed light colours match the page's own style, so the brief reads the same under a dark
    // theme.
    m_browser->setStyleSheet(QStringLiteral("QTextBrowser { background: #ffffff; color: #1a1a1a; border: 1px solid #b0b0b0; }"));
    m_browser->document()->setDocumentMargin(12);
    m_browser->setHtml(m_html);
    layout->addWidget(m_browser, 1);

    auto *buttons = new QHBoxLayout;
    auto *pdfButton = new QPushButton(QStringLiteral("Save PDF"), this);
    KTThemedIcon::bind(pdfButton, QStringLiteral("arrow.down.doc"), 20);
    auto *markdownButton = new QPushButton(QStringLiteral("Save Markdown"), this);
    KTThemedIcon::bind(markdownButton, QStringLiteral("doc.plaintext"), 20);
    auto *closeButton = new QPushButton(QStringLiteral("Close"), this);
    pdfButton->setIconSize(QSize(20, 20));
    markdownButton->setIconSize(QSize(20, 20));
    // Push buttons in a dialog are auto-default, so Enter could trigger a focused save button;
    // turning this off leaves Enter to Close.
    pdfButton->setAutoDefault(false);
    markdownButton->setAutoDefault(false);
    closeButton->setDefault(true);
    buttons->addWidget(pdfButton);
    buttons->addWidget(markdownButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    connect(pdfButton, &QPushButton::clicked, this, &CallIntelligenceCallBriefDialog::savePdf);
    connect(markdownButton, &QPushButton::clicked, this, &CallIntelligenceCallBriefDialog::saveMarkdown);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

// The extension is appended as given, so callers include the dot: an empty base name with ".pdf"
// proposes "Call Brief.pdf".
QString CallIntelligenceCallBriefDialog::proposedPath(const QString &extension) const
{
    const QString name = (m_baseName.isEmpty() ? QStringLiteral("Call Brief") : m_baseName) + extension;
    return QDir(KTPaths::downloadsDirectory()).filePath(name);
}

namespace {
QString chooseSavePath(QWidget *parent, const QString &caption, const QString &path, const QString &filter)
{
    if (chooserHook())
        return chooserHook()(parent, caption, path, filter);
    return QFileDialog::getSaveFileName(parent, caption, path, filter);
}
} // namespace

// Only starts the export: the loaded page triggers printing, and the end of printing opens the
// file and discards the page. An empty path means the user cancelled.
void CallIntelligenceCallBriefDialog::savePdf()
{
    const QString path = chooseSavePath(this, QStringLiteral("Save PDF"), proposedPath(QStringLiteral(".pdf")),
                                        QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    if (!KTStartupEnvironment::webEngineAvailable()) {
        logLine(QStringLiteral("PDF generation failed: the web engine cannot make pages here"));
        return;
    }
    if (m_pdfPage)
        m_pdfPage->deleteLater();
    // Kept in a member because printing starts after this method has returned. It is cleared when
    // the export ends.
    m_pdfPath = path;
    auto *page = new QWebEnginePage(this);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    m_pdfPage = page;
    const QPointer<QWebEnginePage> guard(page);

    connect(page, &QWebEnginePage::loadFinished, this, [this, guard](bool ok) {
        // A later save replaces m_pdfPage, so a signal from the earlier page fails this comparison
        // and can't print to the newer path.
        if (!guard || guard != m_pdfPage || m_pdfPath.isEmpty())
            return;
        if (ok) {
            // Margins are in points, 72 to the inch, so 36 leaves half an inch on each side.
            const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36),
                                     QPageLayout::Point);
            guard->printToPdf(m_pdfPath, layout);
        } else {
            logLine(QStringLiteral("PDF generation failed: page did not load"));
            guard->deleteLater();
            m_pdfPath.clear();
        }
    });
    connect(page, &QWebEnginePage::pdfPrintingFinished, this, [this, guard](const QString &filePath, bool success) {
        if (!guard || guard != m_pdfPage)
            return;
        if (success)
            KTDesktop::openFile(filePath);
        else
            logLine(QStringLiteral("PDF generation failed for ") + filePath);
        guard->deleteLater();
        m_pdfPath.clear();
    });
    // Loading starts last, once both handlers are connected, so neither signal can be missed.
    page->setHtml(m_html, QUrl());
}

// Writes the Markdown the dialog was given, not the HTML made from it. With no text it returns
// before asking for a path.
void CallIntelligenceCallBriefDialog::saveMarkdown()
{
    if (m_markdown.isEmpty())
        return;
    const QString path = chooseSavePath(this, QStringLiteral("Save Markdown"), proposedPath(QStringLiteral(".md")),
                                        QStringLiteral("Markdown (*.md)"));
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        logLine(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
        return;
    }
    file.write(m_markdown.toUtf8());
    // A failed write also makes commit return false, so this one check covers both steps.
    if (!file.commit()) {
        logLine(QStringLiteral("Could not save %1: %2").arg(path, file.errorString()));
        return;
    }
    KTDesktop::openFile(path);
}
