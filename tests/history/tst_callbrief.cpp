/*
 * Checks how the brief dialog turns markdown into HTML and how it saves a brief as PDF or
 * markdown. The conversion tests are tables of input and expected text. The saving tests run
 * without a desktop: a replaced file chooser returns the path held in one member, and a URL
 * handler records which files the dialog opens. Those recorders are shared by the tests and
 * emptied before each one, so a test sets its chosen path first, then saves, then compares the
 * whole lists.
 */
#include "CallIntelligenceCallBriefDialog.h"
#include "KTHistoryStandIn.h"
#include "KTLogCapture.h"
#include "KTPaths.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

namespace {
// Returns what follows the opening body tag, so expected values leave out the style sheet but
// still end with the closing body and html tags.
QString body(const QString &markdown)
{
    auto *dialog = new CallIntelligenceCallBriefDialog(markdown, QString());
    const QString html = dialog->html();
    delete dialog;
    const QString head = "</style></head><body>";
    return html.mid(html.indexOf(head) + head.size());
}

QString pdfText(const QString &path)
{
    QProcess p;
    // The "-" sends the text to standard output. The tool has to be on the path; if it can't
    // start, the result is empty and the caller's search for words fails.
    p.start("pdftotext", {path, "-"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
} // namespace

class tst_CallBrief : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Local paths of the files the dialog asked the desktop to open, in order.
    QStringList opened;
    // One "caption|path|filter" entry for each time the chooser was asked.
    QStringList asked;
    // The path the chooser returns next; empty stands for a cancelled choice.
    QString answer;

public Q_SLOTS:
    // Has to stay a slot, because QDesktopServices calls it by its name.
    void recordOpenedUrl(const QUrl &url) { opened << url.toLocalFile(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QDesktopServices::setUrlHandler("file", this, "recordOpenedUrl");
        CallIntelligenceCallBriefDialog::setSaveFileChooser(
            [this](QWidget *, const QString &caption, const QString &path, const QString &filter) {
                asked << caption + "|" + path + "|" + filter;
                return answer;
            });
    }

    // QtTest runs this before each test function and each data row, so no recorded path or answer
    // carries over.
    void init()
    {
        opened.clear();
        asked.clear();
        answer.clear();
    }

    void markdown_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("html");
        QTest::newRow("empty") << "" << "</body></html>";
        // Three levels are headings and a fourth is plain text. The last line loses its trailing
        // blank, so a lone "#" remains and becomes a paragraph.
        QTest::newRow("headings need the blank") << "# A\n## B\n### C\n#### D\n#E\n# "
                                                 << "<h1>A</h1><h2>B</h2><h3>C</h3><p>#### D</p><p>#E</p><p>#</p></body></html>";
        // Both bullet signs continue one list; only the change to numbers closes it and starts
        // another.
        QTest::newRow("list switching") << "* one\n- two\n3. three\n12. four"
                                        << "<ul><li>one</li><li>two</li></ul><ol><li>three</li><li>four</li></ol></body></html>";
        // Two digits still number an item, as "12." does above, but four don't.
        QTest::newRow("not numbered") << "1234. a\na. b\n1.5. c" << "<p>1234. a</p><p>a. b</p><p>1.5. c</p></body></html>";
        QTest::newRow("blank splits a list") << "* a\n\n* b" << "<ul><li>a</li></ul><ul><li>b</li></ul></body></html>";
        QTest::newRow("bold and italic") << "**Label:** *word*" << "<p><strong>Label:</strong> <em>word</em></p></body></html>";
        QTest::newRow("table") << "| H1 | **H2** |\n|---|---|\n| a | b |"
                               << "<table><tr><th>H1</th><th><strong>H2</strong></th></tr><tr><td>a</td><td>b</td></tr></table></body></html>";
        // The second row is dropped as a separator because of the dashes inside its cell, and the
        // row above it becomes the header.
        QTest::newRow("dashes anywhere make th") << "| a | b |\n| x --- | y |"
                                                 << "<table><tr><th>a</th><th>b</th></tr></table></body></html>";
        QTest::newRow("row without closing bar") << "| a |\n| b" << "<table><tr><td>a</td></tr></table><p>| b</p></body></html>";
        QTest::newRow("single bar and rule") << "|\n---" << "<p>|</p><p>---</p></body></html>";
        // A carriage return stays part of its line: the first line no longer ends in a bar, so it
        // is no table row, and the second is not blank.
        QTest::newRow("carriage returns") << "| a |\r\n\r\n# T\r"
                                          << "<p>| a |\r</p><p>\r</p><h1>T\r</h1></body></html>";
        // An entity in the brief is escaped again, so the reader sees the characters as they were
        // written.
        QTest::newRow("markup is text") << "<img src=\"https://x/p.png\"> & <a href=\"https://x\">go</a> &amp;"
                                        << "<p>&lt;img src=&quot;https://x/p.png&quot;&gt; &amp; &lt;a href=&quot;https://x&quot;&gt;go&lt;/a&gt; &amp;amp;</p></body></html>";
        QTest::newRow("nbsp and tab trimmed") << QString("\t\u00a0- item \t") << "<ul><li>item</li></ul></body></html>";
    }
    void markdown()
    {
        QFETCH(QString, markdown);
        QTEST(body(markdown), "html");
    }

    void stripComments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stripped");
        QTest::newRow("two comments and a blank") << "<!-- a -->\n<!-- b -->\n\n# Title\nx" << "# Title\nx";
        // Comments go before blanks: the leading blank ends the search for comments, so the
        // comment after it is kept.
        QTest::newRow("blank first keeps comment") << "\n<!-- a -->\n# T" << "<!-- a -->\n# T";
        QTest::newRow("indented comment stays") << " <!-- a -->\n# T" << " <!-- a -->\n# T";
        QTest::newRow("only comments") << "<!-- a -->\n  \n" << "";
    }
    void stripComments()
    {
        QFETCH(QString, text);
        QTEST(stripLeadingCommentLines(text), "stripped");
    }

    // A brief that names the stand-in's address shows the markup as text; its PDF holds the words
    // and nothing was fetched.
    void hostileBriefRendersAsTextAndPrints()
    {
        KTTestStandIn standIn;
        QVERIFY2(standIn.start({"account"}), qPrintable(standIn.lastError()));
        const QString url = standIn.baseUrl(false, 443) + "/pixel.png";
        const QString brief = QString("# Brief for Zanzibar\n<img src=\"%1\"> <a href=\"%1\">link</a> &amp; done\n"
                                      "<iframe src=\"%1\"></iframe>\n* Quarterly figures")
                                  .arg(url);
        auto *dialog = new CallIntelligenceCallBriefDialog(brief, "Brief 5553330000");
        dialog->show();
        const QString shown = dialog->browser()->toPlainText();
        QVERIFY2(shown.contains(QString("<img src=\"%1\">").arg(url)), qPrintable(shown));
        QVERIFY(shown.contains("&amp; done"));
        QVERIFY(shown.contains("<a href="));

        answer = dir.filePath("brief.pdf");
        dialog->savePdf();
        QCOMPARE(asked, QStringList{"Save PDF|" + QDir(KTPaths::downloadsDirectory()).filePath("Brief 5553330000.pdf") + "|PDF (*.pdf)"});
        // The PDF is written in the background; its opening is the sign that it can be read.
        QTRY_COMPARE_WITH_TIMEOUT(opened, QStringList{answer}, 60000);
        const QString text = pdfText(answer);
        QVERIFY2(text.contains("Zanzibar") && text.contains("Quarterly figures") && text.contains("<img src="), qPrintable(text));
        // Leaves time for a late request to arrive before they are counted.
        QTest::qWait(300);
        QCOMPARE(standIn.requests().size(), 0);
        dialog->close();
    }

    // Starts a second export while the first may still be running; only the second file may be
    // opened.
    void secondExportWins()
    {
        auto *dialog = new CallIntelligenceCallBriefDialog("# First and second", "");
        answer = dir.filePath("one.pdf");
        dialog->savePdf();
        answer = dir.filePath("two.pdf");
        dialog->savePdf();
        QTRY_COMPARE_WITH_TIMEOUT(opened, QStringList{answer}, 60000);
        // Without this wait, a late opening of the first file would go unnoticed.
        QTest::qWait(1000);
        QCOMPARE(opened, QStringList{answer});
        dialog->close();
    }

    void saveMarkdown()
    {
        const QString brief = QString::fromUtf8("# Café ☎\n* Ümlaut");
        auto *dialog = new CallIntelligenceCallBriefDialog(brief, "");
        answer = dir.filePath("brief.md");
        // The older file is longer than the brief, so the comparison below fails if any of its
        // tail survives the save.
        QFile old(answer);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents that are longer than the brief itself");
        old.close();
        dialog->saveMarkdown();
        // With an empty title the proposed name falls back to "Call Brief".
        QCOMPARE(asked, QStringList{"Save Markdown|" + QDir(KTPaths::downloadsDirectory()).filePath("Call Brief.md") + "|Markdown (*.md)"});
        QFile file(answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), brief.toUtf8());
        QCOMPARE(opened, QStringList{answer});
        // No temporary file left beside it.
        QCOMPARE(QDir(dir.path()).entryList({"brief.md*"}, QDir::Files), QStringList{"brief.md"});

        // Cancelled: nothing happens.
        opened.clear();
        answer.clear();
        dialog->saveMarkdown();
        QCOMPARE(opened, QStringList{});

        // A folder that does not exist: one log line, nothing opened.
        answer = dir.filePath("missing/brief.md");
        KTLogCapture log;
        dialog->saveMarkdown();
        QVERIFY(log.containsPart("[CallIntelligenceVC] Could not write " + answer + ": "));
        QCOMPARE(opened, QStringList{});
        dialog->close();
    }

    // With nothing to save, the chooser isn't even asked.
    void emptyBriefSavesNoMarkdown()
    {
        auto *dialog = new CallIntelligenceCallBriefDialog("", "");
        answer = dir.filePath("empty.md");
        dialog->saveMarkdown();
        QCOMPARE(asked, QStringList{});
        QVERIFY(!QFileInfo::exists(answer));
        dialog->close();
    }
};

int main(int argc, char **argv)
{
    // Qt requires this attribute to be set before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_CallBrief test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_callbrief.moc"
