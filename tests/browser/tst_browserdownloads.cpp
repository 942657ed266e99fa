// Downloads, find in page and sharing of browser windows on the offscreen platform with the real
// web engine, over the stand-in's pages (HTTPS, its CA in the test HOME's NSS database). What
// reaches the desktop is recorded by URL handlers for "file", "mailto" and "https".
#include "BrowserPage.h"
#include "BrowserTestMenus.h"
#include "BrowserViewController.h"
#include "KTLogCapture.h"
#include "KTPaths.h"
#include "KTSettings.h"
#include "KTTestStandIn.h"
#include "KTTestWebScript.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineView>

#include <functional>
#include <memory>

using namespace BrowserTestMenus;

namespace {
// An unreadable or missing file gives the same empty array as an empty one, so a comparison with
// non-empty bytes fails in either case.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class tst_BrowserDownloads : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    QString base;
    QString downloads;
    // Every URL the desktop handlers received since the last clear, in order. An empty list is the
    // proof that nothing was opened.
    QList<QUrl> opened;

    // Returns null when the page does not arrive within 30 seconds, so every caller checks the
    // pointer before using it. The caller owns the window, which goes at the end of the test.
    std::unique_ptr<BrowserViewController> windowAt(const QString &path, const QString &title)
    {
        auto window = std::make_unique<BrowserViewController>();
        window->windowId = QStringLiteral("shell");
        window->resize(1000, 700);
        window->show();
        window->addNewTab();
        BrowserTab *tab = window->currentTab();
        tab->page->load(QUrl(base + path));
        const QString wanted = QUrl(base + path).path();
        // A tab that is not loading may simply not have started, so the path must match too. The
        // title is compared as well, except where the wanted one ends in ".pdf".
        if (!QTest::qWaitFor([&] { return !tab->loading && tab->url.path() == wanted && (tab->title == title || title.endsWith(".pdf")); }, 30000))
            return nullptr;
        return window;
    }
    // When no result comes, this warns and returns an invalid QVariant. The test then fails at its
    // own next check and not here.
    static QVariant js(QWebEnginePage *page, const QString &code)
    {
        const std::optional<QVariant> result = KTTestWebScript::run(page, code);
        if (!result)
            qWarning("script result did not come");
        return result.value_or(QVariant());
    }
    // The id goes into the script unescaped between single quotes, so it must hold no quote or
    // backslash. The click only starts the download; callers wait for its outcome.
    static void clickLink(BrowserTab *tab, const QString &id)
    {
        js(tab->page, QStringLiteral("document.getElementById('%1').click()").arg(id));
    }
    // Hidden files are listed too, so a leftover or a name with a leading dot cannot go unnoticed.
    // Sorting by name gives the comparisons a fixed order, in which "a-1.txt" comes before
    // "a.txt".
    QStringList files() const
    {
        return QDir(downloads).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // File names in the order of the history, which has the newest download first.
    static QStringList recorded(BrowserViewController *w)
    {
        QStringList out;
        for (const QVariant &r : w->downloadHistory)
            out << r.toMap().value("filename").toString();
        return out;
    }
    // Leaves out mail and web addresses, so a test can ask only whether a saved file was opened.
    QList<QUrl> openedFiles() const
    {
        QList<QUrl> out;
        for (const QUrl &u : opened)
            if (u.isLocalFile())
                out << u;
        return out;
    }

public Q_SLOTS:
    // QDesktopServices calls this by the name given to setUrlHandler(), so the two must stay the
    // same. As a public slot it is callable that way without being run as a test.
    void openOnDesktop(const QUrl &url) { opened << url; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(standIn.start({"web"}), qPrintable(standIn.lastError()));
        QString error;
        // The pages come over HTTPS, so the CA has to be trusted before the first window loads
        // one.
        QVERIFY2(standIn.certificates().trustInNssDatabase(&error), qPrintable(error));
        base = standIn.baseUrl(false, 4695);
        downloads = KTPaths::downloadsDirectory();
        // "data" is handled as well so that share() can show such an address is not passed on.
        // Without a handler it would leave no trace in the list, and that check would prove
        // nothing.
        for (const char *scheme : {"file", "mailto", "https", "data"})
            QDesktopServices::setUrlHandler(scheme, this, "openOnDesktop");
    }
    // Runs after each test, also a failed one, so that nothing left under pollers() can act on a
    // menu of the next test.
    void cleanup() { qDeleteAll(pollers()->children()); }
    void cleanupTestCase()
    {
        // The handlers point at this object, so they must be gone before it is destroyed. The
        // schemes have to match those set in initTestCase().
        for (const char *scheme : {"file", "mailto", "https", "data"})
            QDesktopServices::unsetUrlHandler(scheme);
    }
    // Runs before each test and each data row. The stored history has to go before a window is
    // made, or counts such as "(1 total)" would include earlier downloads.
    void init()
    {
        KTSettings::store()->clear();
        opened.clear();
        QDir(downloads).removeRecursively();
        // removeRecursively() deletes the folder itself too, so it is made again for the files
        // that tests put there first.
        QDir().mkpath(downloads);
    }

    // Taken names are numbered "base-n.suffix"; a text file is saved and listed, not opened.
    void takenNameGetsNextNumber()
    {
        // This source file merely serves as a file with contents. With "a.txt" and "a-1.txt" both
        // taken, the first free number is 2.
        QFile::copy(QFINDTESTDATA("tst_browserdownloads.cpp"), downloads + "/a.txt");
        // The temporary QFile closes at the end of the statement and leaves an empty file, which
        // is enough to take the name.
        QFile(downloads + "/a-1.txt").open(QIODevice::WriteOnly);
        auto w = windowAt("/downloads", "Downloads");
        QVERIFY(w);
        KTLogCapture log;
        clickLink(w->currentTab(), "text");
        QTRY_COMPARE_WITH_TIMEOUT(recorded(w.get()), QStringList{"a-2.txt"}, 30000);
        QVERIFY(log.contains("[BrowserViewController] Auto-downloading to: " + downloads + "/a-2.txt"));
        // The server writes the name it was asked for into the body, so the text says "a.txt"
        // although the file is "a-2.txt".
        QCOMPARE(contents(downloads + "/a-2.txt"), QByteArray("contents of a.txt\n"));
        QCOMPARE(files(), (QStringList{"a-1.txt", "a-2.txt", "a.txt"}));
        QCOMPARE(w->downloadHistory.first().toMap().value("path").toString(), downloads + "/a-2.txt");
        // The stored list must equal the one in memory, so that a record is not merely held by
        // this window.
        QCOMPARE(KTSettings::listValue("BrowserDownloadHistory"), w->downloadHistory);
        // The indicator is on when the record appears and goes off by itself, so the first check
        // is immediate and the second one waits.
        QVERIFY(w->downloadIndicatorActive);
        QTRY_VERIFY(!w->downloadIndicatorActive);
        // Something that must not happen cannot be waited for, so a late opening is given a moment
        // to show up before the list is checked.
        QTest::qWait(200);
        QCOMPARE(openedFiles(), QList<QUrl>());
    }

    // A name with folders stays in the downloads folder.
    void foldersInTheName()
    {
        auto w = windowAt("/downloads", "Downloads");
        QVERIFY(w);
        clickLink(w->currentTab(), "traversal");
        QTRY_COMPARE_WITH_TIMEOUT(recorded(w.get()).size(), 1, 30000);
        const QString path = w->downloadHistory.first().toMap().value("path").toString();
        QCOMPARE(QFileInfo(path).absolutePath(), downloads);
        QVERIFY(!recorded(w.get()).first().contains('/'));
        // The home folder and the parent of the downloads folder are two places where a "../" in
        // the name could have put the file.
        QVERIFY(!QFile::exists(QDir::homePath() + "/escape.txt"));
        QVERIFY(!QFile::exists(QFileInfo(downloads).absolutePath() + "/escape.txt"));
    }

    // What a page names a download is made a safe name for the folder: it fits the file
    // system with its extension, hides nothing, turns no text around, and is listed as saved.
    void downloadNamesAreMadeSafe_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("saved");
        // 255 bytes is the file system's limit here; 4 are kept for a "-n" number.
        QTest::newRow("too long") << QString(300, 'x') + ".txt" << QString(247, 'x') + ".txt";
        // This letter takes two bytes in UTF-8: 123 of them and ".txt" make 250 bytes. One more
        // would make 252, over the 251 that remain.
        QTest::newRow("too long, two-byte letters") << QString(200, QChar(0xe9)) + ".txt"
                                                    << QString(123, QChar(0xe9)) + ".txt";
        QTest::newRow("hidden file") << ".bashrc" << "bashrc";
        // The override turns the text after it around, so the name sent would show as
        // "invoiceexe.txt" while it is a program.
        QTest::newRow("right-to-left override") << QString::fromUtf8("invoice\u202Etxt.exe") << "invoicetxt.exe";
        QTest::newRow("isolate marks") << QString::fromUtf8("\u2067report\u2069.txt") << "report.txt";
        // Nothing is left once the controls are dropped, so the fallback name "download" is used.
        QTest::newRow("only C1 controls") << QString::fromUtf8("\u0085\u009b\u0090") << "download";
        QTest::newRow("invisible marks") << QString::fromUtf8("\u200bnote\ufeff\u2028\u2029.txt") << "note.txt";
        // "%2" looks like a place marker of QString::arg(). The name must come through unchanged
        // wherever it is put into a text.
        QTest::newRow("percent and digit") << "100%2 done.txt" << "100%2 done.txt";
    }
    void downloadNamesAreMadeSafe()
    {
        QFETCH(QString, sent);
        QFETCH(QString, saved);
        auto w = windowAt("/downloads", "Downloads");
        QVERIFY(w);
        KTLogCapture log;
        // The name is wrapped twice: as a string literal for the script, then percent-encoded for
        // the query. encodeURIComponent() throws on half a surrogate pair, so such names are
        // tested in safeNameRules() only.
        js(w->currentTab()->page, QStringLiteral("location.href = '/dl/text?name=' + encodeURIComponent(%1)")
                                      .arg(BrowserViewController::javaScriptStringLiteral(sent)));
        QTRY_COMPARE_WITH_TIMEOUT(recorded(w.get()), QStringList{saved}, 30000);
        QCOMPARE(files(), QStringList{saved});
        // The body repeats the name as sent, which shows that it reached the server whole and was
        // changed only on the browser's side.
        QCOMPARE(contents(downloads + "/" + saved), ("contents of " + sent + "\n").toUtf8());
        QCOMPARE(w->downloadHistory.first().toMap().value("path").toString(), downloads + "/" + saved);
        QVERIFY(log.contains("[BrowserViewController] Recorded download: " + saved + " (1 total)"));
        QVERIFY(!log.containsPart("Download failed"));
    }
    // These rows call the naming function directly, without a page. The limit counts UTF-8 bytes,
    // not characters; 251 is the 255 of the file system less the 4 kept for a number.
    void safeNameRules_data()
    {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("kept") << "a.txt" << 251 << "a.txt";
        QTest::newRow("folders") << "../../b.txt" << 251 << "b.txt";
        QTest::newRow("only dots") << "..." << 251 << "download";
        QTest::newRow("dots and blanks first") << ". .profile" << 251 << "profile";
        QTest::newRow("long without extension") << QString(20, 'y') << 10 << QString(10, 'y');
        // The extension alone is longer than the limit of 20 bytes, so the name is cut as plain
        // text: "a." and 18 letters.
        QTest::newRow("extension too long to keep") << "a." + QString(40, 'z') << 20 << "a." + QString(18, 'z');
        // Two letters of 4 bytes and ".md" fill the 11 bytes exactly. A letter that does not fit
        // is dropped whole, as half of it would be invalid text.
        QTest::newRow("four-byte letters not split") << QString::fromUtf8("\U0001F600\U0001F600\U0001F600.md") << 11
                                                    << QString::fromUtf8("\U0001F600\U0001F600.md");
        QTest::newRow("control characters") << QString::fromUtf8("a\nb\tc.txt") << 251 << "abc.txt";
        QTest::newRow("C1 controls") << QString::fromUtf8("a\u0085b\u009bc\u0090.txt") << 251 << "abc.txt";
        QTest::newRow("only C1 controls") << QString::fromUtf8("\u0085\u009b\u0090") << 251 << "download";
        QTest::newRow("zero-width space and byte-order mark") << QString::fromUtf8("\u200bre\ufeffport.txt") << 251
                                                              << "report.txt";
        QTest::newRow("line and paragraph separators") << QString::fromUtf8("a\u2028b\u2029.txt") << 251 << "ab.txt";
        // Hidden by property, one row each: what the name shows is what is saved.
        const auto text = [](std::initializer_list<char32_t> points) {
            // Code points above 0xFFFF can be written as one number here; fromUcs4() turns them
            // into surrogate pairs.
            return QString::fromUcs4(std::data(points), qsizetype(points.size()));
        };
        QTest::newRow("format (Cf): joiners") << text({'a', 0x200C, 'b', 0x200D, 'c', '.', 't', 'x', 't'}) << 251
                                             << "abc.txt";
        QTest::newRow("format (Cf): word joiner to invisible plus")
            << text({'a', 0x2060, 0x2061, 0x2062, 0x2063, 0x2064, 'b'}) << 251 << "ab";
        QTest::newRow("format (Cf): deprecated format controls")
            << text({'a', 0x206A, 0x206B, 0x206C, 0x206D, 0x206E, 0x206F, 'b'}) << 251 << "ab";
        QTest::newRow("format (Cf): soft hyphen") << text({'p', 'a', 'y', 0x00AD, '.', 'e', 'x', 'e'}) << 251 << "pay.exe";
        QTest::newRow("format (Cf): Mongolian vowel separator") << text({'a', 0x180E, 'b'}) << 251 << "ab";
        QTest::newRow("format (Cf): interlinear annotation") << text({'a', 0xFFF9, 'b', 0xFFFA, 'c', 0xFFFB}) << 251
                                                            << "abc";
        // These points lie above 0xFFFF and take two QChars each, so the filter has to look at
        // whole code points and not at single QChars.
        QTest::newRow("format (Cf): tag characters") << text({'a', 0xE0001, 0xE0041, 0xE007F, 'b'}) << 251 << "ab";
        QTest::newRow("control (Cc)") << text({'a', 0x0007, 'b', 0x001B, 'c', 0x007F}) << 251 << "abc";
        // Built from QChars, because half a pair is a UTF-16 unit and no character. Halves are
        // dropped, while the whole pair in the next row must survive.
        QTest::newRow("lone surrogates (Cs)") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00) + QStringLiteral(".txt") << 251
                                              << "ab.txt";
        QTest::newRow("surrogate pair kept") << text({'a', 0x1F4C4, '.', 't', 'x', 't'}) << 251
                                             << text({'a', 0x1F4C4, '.', 't', 'x', 't'});
        QTest::newRow("unassigned (Cn)") << text({'a', 0x0378, 'b', 0x2FFFD, 'c'}) << 251 << "abc";
        QTest::newRow("noncharacters") << text({'a', 0xFFFE, 'b', 0xFFFF, 'c', 0xFDD0, 'd', 0x1FFFE, 'e'}) << 251
                                       << "abcde";
        // This one and the variation selectors are marks by category and the Hangul fillers are
        // letters, so a test for format characters alone would let them through.
        QTest::newRow("default-ignorable: combining grapheme joiner") << text({'a', 0x034F, 'b'}) << 251 << "ab";
        QTest::newRow("default-ignorable: variation selectors")
            << text({'a', 0xFE00, 'b', 0xFE0F, 'c', 0xE0100, 'd', 0x180B}) << 251 << "abcd";
        QTest::newRow("default-ignorable: Hangul fillers") << text({'a', 0x3164, 'b', 0x115F, 'c', 0xFFA0, 'd'}) << 251
                                                          << "abcd";
        QTest::newRow("default-ignorable: Khmer inherent vowels") << text({'a', 0x17B4, 'b'}) << 251 << "ab";
        // A mark needs a letter to sit on. With none in the name there is nothing to show, so the
        // fallback applies.
        QTest::newRow("shows nothing: only combining marks") << text({0x0301, 0x0301}) << 251 << "download";
        QTest::newRow("shows nothing: marks and blanks") << text({' ', 0x0301, 0x00A0, 0x20DD, 0x3000}) << 251
                                                         << "download";
        QTest::newRow("shows nothing: blank letters") << text({0x3164, 0x115F, 0xFFA0, 0x2800}) << 251 << "download";
        // The blank Braille pattern is a symbol by category, neither a space nor ignorable, yet it
        // shows nothing and must count as a blank.
        QTest::newRow("shows nothing: blank Braille pattern") << text({0x2800, 0x2800}) << 251 << "download";
        // The leading mark must not shield the dot behind it: both are stripped until a letter
        // comes first, or the file would be hidden.
        QTest::newRow("a mark before everything else") << text({0x0301, '.', 'b', 'a', 's', 'h', 'r', 'c'}) << 251
                                                       << "bashrc";
        // The accent stays a separate code point; the name is not composed into a single letter.
        QTest::newRow("marks on letters kept") << text({'c', 'a', 'f', 'e', 0x0301, '.', 't', 'x', 't'}) << 251
                                               << text({'c', 'a', 'f', 'e', 0x0301, '.', 't', 'x', 't'});
        // What pushes the real extension out of sight or reads as a folder.
        QTest::newRow("run of blanks before the extension") << "report.pdf" + QString(50, ' ') + ".exe" << 251
                                                            << "report.pdf .exe";
        // Different kinds of blank count as one run, which becomes a single plain space.
        QTest::newRow("run of mixed blanks") << text({'a', 0x00A0, 0x3000, 0x2003, ' ', 0x2800, 'b', '.', 'e', 'x', 'e'})
                                             << 251 << "a b.exe";
        QTest::newRow("trailing dot") << "report.pdf." << 251 << "report.pdf";
        QTest::newRow("trailing dots and blanks") << "x.txt . . " << 251 << "x.txt";
        // Dots, marks and blanks are stripped from the end in any mixture, until a character that
        // shows remains.
        QTest::newRow("trailing blank letters and marks") << text({'x', '.', 't', 'x', 't', '.', 0x0301, 0x2800}) << 251
                                                          << "x.txt";
        QTest::newRow("only dots and blanks") << " . . ." << 251 << "download";
        // The cap of three marks decides here, not the byte limit: the result has 1 + 6 + 4 = 11
        // bytes. Cutting to 251 bytes alone would leave 123 marks on the letter.
        QTest::newRow("300 marks on one letter") << "a" + QString(300, QChar(0x0301)) + ".txt" << 251
                                                 << "a" + QString(3, QChar(0x0301)) + ".txt";
        // The count starts again at each letter: "a" keeps its three different marks in order, and
        // "b" loses its fourth.
        QTest::newRow("three marks kept on each letter")
            << text({'a', 0x0301, 0x0308, 0x0323, 'b', 0x0301, 0x0301, 0x0301, 0x0301}) << 251
            << text({'a', 0x0301, 0x0308, 0x0323, 'b', 0x0301, 0x0301, 0x0301});
        // A backslash is an ordinary character in a Linux file name, but here it separates folders
        // just as "/" does, and only the last part is kept.
        QTest::newRow("backslashes separate") << "..\\..\\x.txt" << 251 << "x.txt";
        QTest::newRow("Windows path") << "C:\\Users\\ann\\report.pdf" << 251 << "report.pdf";
        // The part after the last separator is empty, so the result is the fallback and not "a".
        QTest::newRow("trailing backslash") << "a\\" << 251 << "download";
        // Slash look-alikes become "_" and do not separate, so the part before them stays, unlike
        // with a real slash or backslash.
        QTest::newRow("division and fraction slashes") << text({'a', 0x2215, '.', '.', 0x2044, 'b', '.', 't', 'x', 't'})
                                                       << 251 << "a_.._b.txt";
        QTest::newRow("fullwidth and big solidus") << text({'a', 0xFF0F, 'b', 0x29F8, 'c'}) << 251 << "a_b_c";
        QTest::newRow("reverse solidus look-alikes") << text({'a', 0xFE68, 'b', 0xFF3C, 'c', 0x29F5, 'd', 0x2216, 'e'})
                                                     << 251 << "a_b_c_d_e";
        QTest::newRow("look-alike first") << text({0x2215, 'e', 't', 'c'}) << 251 << "_etc";
        // The blanks first shrink to one, giving "abc def". Cutting that to 4 bytes leaves "abc "
        // with a blank at its end, so the end has to be trimmed after the cut as well.
        QTest::newRow("cut short at a blank") << "abc   def" << 4 << "abc";
    }
    void safeNameRules()
    {
        QFETCH(QString, suggested);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(BrowserViewController::safeDownloadName(suggested, limit), expected);
    }

    // Two downloads of one name at once: both files whole, under two names.
    void twoOfOneNameAtOnce()
    {
        auto w = windowAt("/downloads", "Downloads");
        QVERIFY(w);
        clickLink(w->currentTab(), "slow");
        // The second click follows without waiting for the first download, so both want the name
        // "same.txt" while neither need be finished.
        clickLink(w->currentTab(), "slow2");
        QTRY_COMPARE_WITH_TIMEOUT(recorded(w.get()).size(), 2, 30000);
        QCOMPARE(files(), (QStringList{"same-1.txt", "same.txt"}));
        // Both links send the same body, so it does not matter which one got the number. A file
        // cut short or mixed with the other would differ from these bytes.
        const QByteArray whole = QByteArray(2048, '.') + "\ncontents of same.txt\n";
        QCOMPARE(contents(downloads + "/same.txt"), whole);
        QCOMPARE(contents(downloads + "/same-1.txt"), whole);
    }

    // A download broken off: the engine's reason in a box, no record and no file left behind.
    void brokenDownloadIsReported()
    {
        auto w = windowAt("/downloads", "Downloads");
        QVERIFY(w);
        KTLogCapture log;
        clickLink(w->currentTab(), "broken");
        QMessageBox *box = nullptr;
        // The box is looked up afresh on each try, since it does not exist until the engine
        // reports the failure.
        QTRY_VERIFY_WITH_TIMEOUT((box = w->findChild<QMessageBox *>()) && box->isVisible(), 30000);
        QCOMPARE(box->windowTitle(), QString("Download Failed"));
        // The wording is the engine's own, so it is not compared with a fixed text, only with what
        // was logged.
        QVERIFY(!box->text().isEmpty());
        QVERIFY(log.contains("[BrowserViewController] Download failed: " + box->text()));
        QCOMPARE(w->downloadHistory.size(), 0);
        QCOMPARE(files(), QStringList());
        box->accept();
    }

    // A PDF sent as a download is shown in its tab first; asked for again it is saved, not opened.
    void pdfInlineThenSaved_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        // This address has no ".pdf" in it, so the type alone must mark it as a PDF; the next row
        // checks that the path is matched whatever its case.
        QTest::newRow("by type") << "pdftype" << "/dl/by-type" << "paper.pdf";
        QTest::newRow("by path, capitals") << "pdfpath" << "/docs/Report.PDF" << "Report.PDF";
    }
    void pdfInlineThenSaved()
    {
        QFETCH(QString, link);
        QFETCH(QString, path);
        QFETCH(QString, name);
        auto w = windowAt("/downloads", "Downloads");
        QVERIFY(w);
        KTLogCapture log;
        clickLink(w->currentTab(), link);
        QTRY_COMPARE_WITH_TIMEOUT(recorded(w.get()), QStringList{name}, 30000);
        // The log line proves that the first answer was shown in the tab. The record alone would
        // look the same if the file had been saved straight away.
        QVERIFY(log.contains("[BrowserViewController] PDF download intercepted \u2014 loading inline: " + base + path));
        QVERIFY(contents(downloads + "/" + name).startsWith("%PDF-1.4"));
        QTest::qWait(300);
        QCOMPARE(openedFiles(), QList<QUrl>());
    }

    // The PDF button saves the PDF the tab shows under its URL's name and opens it.
    void pdfButtonSavesAndOpens()
    {
        // The plain name is taken by an empty file, so the button's save must be numbered too and
        // the opened file must be the numbered one.
        QFile(downloads + "/doc.pdf").open(QIODevice::WriteOnly);
        // A PDF has no title of its own: the load of its address is waited for.
        auto w = windowAt("/view/doc.pdf", "doc.pdf");
        QVERIFY(w);
        // isHidden() asks about the button itself, whatever the state of the widgets around it.
        QVERIFY(!w->pdfDownloadButton->isHidden());
        w->pdfDownloadButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(recorded(w.get()), QStringList{"doc-1.pdf"}, 30000);
        QTRY_COMPARE(openedFiles(), QList<QUrl>{QUrl::fromLocalFile(downloads + "/doc-1.pdf")});
    }

    // A page's picture download is saved and recorded but not opened.
    void pagePictureIsNotOpened()
    {
        auto w = windowAt("/downloads", "Downloads");
        QVERIFY(w);
        clickLink(w->currentTab(), "picture");
        QTRY_COMPARE_WITH_TIMEOUT(recorded(w.get()), QStringList{"picture.png"}, 30000);
        QTest::qWait(300);
        QCOMPARE(openedFiles(), QList<QUrl>());
        // It opens from the Downloads menu.
        QStringList texts;
        // The choice is set up before the click that opens the menu. The entry's text is rebuilt
        // from the record: "date" holds seconds, so it is multiplied by 1000 before the local
        // short time is taken.
        chooseInMenu(recorded(w.get()).first() + "  \u2014  Today, " + QLocale().toString(
                         QDateTime::fromMSecsSinceEpoch(qint64(w->downloadHistory.first().toMap().value("date").toDouble() * 1000)).time(),
                         QLocale::ShortFormat), &texts);
        w->downloadsButton->click();
        QTRY_COMPARE(openedFiles(), QList<QUrl>{QUrl::fromLocalFile(downloads + "/picture.png")});
        // The first entry is the record just chosen by its full text, so only the fixed entries
        // after it are compared; "-" stands for a separator.
        QCOMPARE(texts.mid(1), (QStringList{"-", "Open Downloads Folder", "Clear Download History"}));
    }

    // 21 records keep 20; the menu lists removed files as such; clearing empties it.
    void historyKeepsTwenty()
    {
        auto w = windowAt("/page/Plain", "Plain");
        QVERIFY(w);
        QFile(downloads + "/kept.txt").open(QIODevice::WriteOnly);
        // These files are never created, so the menu must mark them as removed. The "&" in the
        // names tests how the menu shows it.
        for (int i = 0; i < 20; ++i)
            w->recordDownload(QString("gone%1 & co.txt").arg(i), downloads + QString("/gone%1.txt").arg(i));
        w->recordDownload("kept.txt", downloads + "/kept.txt");
        QCOMPARE(w->downloadHistory.size(), 20);
        QCOMPARE(recorded(w.get()).first(), QString("kept.txt"));
        // The 21st record pushed out the oldest, "gone0", so "gone1" is now last.
        QCOMPARE(recorded(w.get()).last(), QString("gone1 & co.txt"));
        QCOMPARE(KTSettings::listValue("BrowserDownloadHistory").size(), 20);

        QVariantMap yesterday{{"filename", "old.txt"}, {"path", downloads + "/kept.txt"},
                              {"date", QDateTime(QDate::currentDate().addDays(-1), QTime(21, 5)).toMSecsSinceEpoch() / 1000.0}};
        // Put straight into the list, past recordDownload(), so the cap of 20 does not apply and
        // the menu gets 21 records.
        w->downloadHistory.insert(1, yesterday);
        QStringList texts;
        chooseInMenu("", &texts);
        w->downloadsButton->click();
        // 21 records, then a separator, the folder entry and the clear entry.
        QCOMPARE(texts.size(), 21 + 3);
        QVERIFY2(texts.at(0).startsWith("kept.txt  \u2014  Today, "), qPrintable(texts.at(0)));
        QCOMPARE(texts.at(1), "old.txt  \u2014  Yesterday, " + QLocale().toString(QTime(21, 5), QLocale::ShortFormat));
        // A single "&" in a menu text would mark a shortcut letter and vanish, so it must be
        // doubled. "gone19" is third, behind "kept" and the inserted "old".
        QVERIFY2(texts.at(2).startsWith("gone19 && co.txt (File Removed)  \u2014  Today, ") && texts.at(2).endsWith("(off)"),
                 qPrintable(texts.at(2)));

        texts.clear();
        chooseInMenu("Clear Download History");
        w->downloadsButton->click();
        // Clearing removes the stored key altogether; it does not leave an empty list behind.
        QVERIFY(!KTSettings::contains("BrowserDownloadHistory"));
        chooseInMenu("", &texts);
        w->downloadsButton->click();
        QCOMPARE(texts, (QStringList{"No Downloads (off)", "-", "Open Downloads Folder"}));
    }

    // Find: counts, next, previous with Shift+Enter, "Not found", Escape gives the page the focus.
    void findInPage()
    {
        auto w = windowAt("/find", "Find me");
        QVERIFY(w);
        // A widget has the keyboard focus only in the active window, so the focus checks below
        // depend on this.
        w->activateWindow();
        w->showFindBar();
        QVERIFY(w->findBar->isVisible());
        QVERIFY(w->findField->hasFocus());
        QTest::keyClicks(w->findField, "apple");
        QTRY_COMPARE_WITH_TIMEOUT(w->findResultLabel->text(), QString("1 of 3"), 15000);
        QTest::keyClick(w->findField, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(w->findResultLabel->text(), QString("2 of 3"), 15000);
        QTest::keyClick(w->findField, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(w->findResultLabel->text(), QString("3 of 3"), 15000);
        QTest::keyClick(w->findField, Qt::Key_Return, Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(w->findResultLabel->text(), QString("2 of 3"), 15000);
        // Typed after the text already there, so the search is for "applezz".
        QTest::keyClicks(w->findField, "zz");
        QTRY_COMPARE_WITH_TIMEOUT(w->findResultLabel->text(), QString("Not found"), 15000);
        w->findField->clear();
        // Checked without waiting: an emptied field must clear the label at once, not when the
        // engine next answers.
        QCOMPARE(w->findResultLabel->text(), QString());

        QTest::keyClicks(w->findField, "pear");
        QTRY_COMPARE_WITH_TIMEOUT(w->findResultLabel->text(), QString("1 of 1"), 15000);
        QTest::keyClick(w->findField, Qt::Key_Escape);
        QVERIFY(!w->findBar->isVisible());
        QCOMPARE(w->findResultLabel->text(), QString());
        // A web view may hand its focus to an inner widget, its focus proxy, so either one counts.
        QTRY_VERIFY(w->currentTab()->view->hasFocus() || w->currentTab()->view->focusProxy()->hasFocus());
        // Opened again: the text is there, selected, and searched at once.
        w->showFindBar();
        QCOMPARE(w->findField->selectedText(), QString("pear"));
        // Escape had emptied the label, so a count here can only come from a new search.
        QTRY_COMPARE_WITH_TIMEOUT(w->findResultLabel->text(), QString("1 of 1"), 15000);
    }

    // The steps share one window and one list of opened URLs, so the list is cleared before a step
    // that counts on it.
    void share()
    {
        auto w = windowAt("/page/Shared", "Shared");
        QVERIFY(w);
        const QUrl url(base + "/page/Shared");
        chooseInMenu("Copy Link");
        w->shareButton->click();
        QCOMPARE(QApplication::clipboard()->text(), url.toString());
        chooseInMenu("Open in Default Browser");
        w->shareButton->click();
        QCOMPARE(opened, QList<QUrl>{url});
        opened.clear();
        QStringList texts;
        chooseInMenu("Email Link\u2026", &texts);
        w->shareButton->click();
        QCOMPARE(texts, (QStringList{"Copy Link", "Email Link\u2026", "Open in Default Browser"}));
        QCOMPARE(opened.size(), 1);
        // FullyEncoded keeps toString() from decoding the escapes, so the comparison sees the link
        // just as it was handed over.
        QCOMPARE(opened.first().toString(QUrl::FullyEncoded),
                 "mailto:?subject=Shared&body=" + QString::fromLatin1(QUrl::toPercentEncoding(url.toString())));

        // Only web addresses go to the default browser.
        w->currentTab()->page->load(QUrl("data:text/html,<title>Data</title>x"));
        QTRY_COMPARE_WITH_TIMEOUT(w->currentTab()->title, QString("Data"), 15000);
        opened.clear();
        chooseInMenu("Open in Default Browser");
        w->shareButton->click();
        QCOMPARE(opened, QList<QUrl>());

        // No address: a beep and no menu.
        w->addNewTab();
        bool menuSeen = false;
        // Set up before the click, so that a menu that does appear is noted and closed and does
        // not hold up the test.
        whenShown<QMenu>([&](QMenu *m) {
            menuSeen = true;
            m->close();
        });
        w->shareButton->click();
        QTest::qWait(300);
        QVERIFY(!menuSeen);
        // A popup left open would take the input meant for the next test's window.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }

    void emailLinkEncodes_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subject");
        QTest::newRow("space and ampersand") << "Tea & Cake" << "Tea%20%26%20Cake";
        QTest::newRow("no title: the host") << "" << "shop.example";
        // Left unencoded, the "&body=" in this title would end the subject and start a body of its
        // own.
        QTest::newRow("query-like title") << "a=b&body=x" << "a%3Db%26body%3Dx";
    }
    void emailLinkEncodes()
    {
        QFETCH(QString, title);
        QFETCH(QString, subject);
        opened.clear();
        // The address has a blank and an "&" of its own. The blank must be encoded just once, as
        // %20, and the "&" as %26, or "y=2" would become a field of the mail link.
        BrowserViewController::emailLink(QUrl("https://shop.example/a b?x=1&y=2"), title);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().toString(QUrl::FullyEncoded),
                 "mailto:?subject=" + subject + "&body=https%3A%2F%2Fshop.example%2Fa%20b%3Fx%3D1%26y%3D2");
    }
};

int main(int argc, char **argv)
{
    // Qt WebEngine needs shared OpenGL contexts, and the attribute has to be set before the
    // application object exists. That is why main() is written out here.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Made after the application, so it is destroyed before it.
    tst_BrowserDownloads test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browserdownloads.moc"
