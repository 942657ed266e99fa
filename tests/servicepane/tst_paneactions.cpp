// What a page may ask of the shell, against the stand-in's widget hosts and the real web engine:
// file references, opening a file in the app that opens it, e-mailing a file through the Mail
// widget or the desktop's mail program (a stub "xdg-email" that records its arguments), printing,
// and downloads that never replace a file.
#include "KTServicePaneFixture.h"

#include "KTPaths.h"

#include <QApplication>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QWebEngineView>

#include <sys/stat.h>
#include <utime.h>

using namespace KTServicePaneFixture;
using Entry = KTServiceCatalog::Entry;

class tst_PaneActions : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Holds the stub programs, the arguments they record and the printed PDF. It is removed with
    // the test object, so it has to live as long as PATH points into it.
    QTemporaryDir stubDir;
    KTServiceViewController *pane = nullptr;
    // The clock the controllers read, in milliseconds. It moves only when a test or init() adds to
    // it, which lets the throttle limits be checked to the exact millisecond.
    qint64 now = 1'000'000;
    // One call of a hook. The entry differs between the two lists: for openFile it is the pane
    // that asked, for showDocument it is the Mail widget that is to take the file.
    struct Shown
    {
        QString loc, path, entryID;
    };
    QList<Shown> opened, shownDocuments;

    Entry entryAt(int port, const QString &label)
    {
        return KTServiceCatalog::instance()->addEntryWithURL(label, siteAddress(standIn, port));
    }

    // The requesting widget's pane, loaded (on the Appointments port).
    void showRequester()
    {
        QVERIFY(seed(standIn, site(kAppointmentsPort), {{"page", page("Planner")}}));
        pane = new KTServiceViewController(entryAt(kAppointmentsPort, "Planner"));
        pane->show();
        QVERIFY(waitLoaded(pane));
    }

    // Enters the bridge as if the loaded page had posted the message, with the pane's own loaded
    // address as the sender. showRequester() has to come first, since pane is null until then.
    void send(const QVariantMap &message) { pane->bridgeMessage("kt", message, pane->loadedURL); }

    QJsonObject answerFor(const QString &type, const QString &path)
    {
        QJsonObject found;
        QTest::qWaitFor([&] {
            for (const QJsonValue &r : receivedOfType(standIn, type))
                if (r["data"]["path"].toString() == path)
                    found = r["data"].toObject();
            return !found.isEmpty();
        }, 30000);
        return found;
    }

    QStringList stubArguments()
    {
        // The stub is started as a separate process and may run after the answer has reached the
        // page, so its file is waited for. If none appears in 20 seconds the list is empty and the
        // callers' comparisons fail.
        QFile f(stubDir.filePath("xdg-email.args"));
        if (!QTest::qWaitFor([&] { return f.exists() && f.size() > 0; }, 20000))
            return {};
        QTest::qWait(100);
        f.open(QIODevice::ReadOnly);
        // The stub writes one argument per line. Skipping empty parts drops the piece after the
        // last line break; an argument with a line break inside would come back as two.
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(start(standIn, &error), qPrintable(error));
        // The stub writes into a temporary name and then renames it. The reader polls for the
        // final name, so it never sees a list that is half written.
        QFile stub(stubDir.filePath("xdg-email"));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/xdg-email.args.tmp\"\n"
                   "mv \"$(dirname \"$0\")/xdg-email.args.tmp\" \"$(dirname \"$0\")/xdg-email.args\"\n");
        stub.close();
        // Without the execute permission a search along PATH would pass over the stub and could
        // find the desktop's real mail program.
        QFile::setPermissions(stub.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Downloads show the folder: nothing to open here.
        QFile opener(stubDir.filePath("xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nexit 0\n");
        opener.close();
        QFile::setPermissions(opener.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The stub folder goes in front, so its programs are found before installed ones of the
        // same name, while the rest of PATH stays usable for the sh, dirname and mv the stubs
        // need.
        qputenv("PATH", stubDir.path().toUtf8() + ":" + qgetenv("PATH"));
    }

    void init()
    {
        QVERIFY(resetForTest(standIn));
        // Hooks are static and outlive a pane, so they are emptied before each test or data row
        // and then filled with recorders. Nothing is really opened while these two are set.
        KTServiceViewController::hooks() = {};
        KTServiceViewController::hooks().openFile = [this](const QString &loc, const QString &path, const Entry &e) {
            opened << Shown{loc, path, e->id};
        };
        KTServiceViewController::hooks().showDocument = [this](const QString &loc, const QString &path,
                                                               const Entry &e) {
            shownDocuments << Shown{loc, path, e->id};
        };
        // The clock goes on by 100 seconds instead of being reset. A request time remembered from
        // an earlier test then lies well outside the 1 and 2 second throttles, and time never runs
        // backwards.
        now += 100'000;
        KTServiceViewController::setClockForTesting([this] { return now; });
        opened.clear();
        shownDocuments.clear();
        // stubArguments() takes any file of this name that is not empty as the answer, so the
        // arguments of the previous row must be gone.
        QFile::remove(stubDir.filePath("xdg-email.args"));
    }

    void cleanup()
    {
        // The pane goes before the catalog entries, because it still refers to its entry. The
        // exchange leaves null behind, so a test that made no pane, or the next cleanup, deletes
        // nothing.
        delete std::exchange(pane, nullptr);
        for (const Entry &e : KTServiceCatalog::instance()->entries())
            KTServiceCatalog::instance()->removeEntry(e->id);
    }

    void fileReferences_data()
    {
        QTest::addColumn<QVariant>("loc");
        QTest::addColumn<QVariant>("path");
        QTest::addColumn<bool>("valid");
        QTest::newRow("mine") << QVariant("mine") << QVariant("a/b.txt") << true;
        QTest::newRow("shared") << QVariant("shared") << QVariant("b.txt") << true;
        QTest::newRow("Mine") << QVariant("Mine") << QVariant("b.txt") << false;
        // The part after "contact:" needs 6 to 128 characters: "abcde" has 5 and fails, "abc-_1"
        // has 6 and passes, which also shows that the hyphen and the underscore are accepted.
        QTest::newRow("contact 5") << QVariant("contact:abcde") << QVariant("b.txt") << false;
        QTest::newRow("contact 6") << QVariant("contact:abc-_1") << QVariant("b.txt") << true;
        QTest::newRow("contact 128") << QVariant("contact:" + QString(128, 'a')) << QVariant("b.txt") << true;
        QTest::newRow("contact 129") << QVariant("contact:" + QString(129, 'a')) << QVariant("b.txt") << false;
        QTest::newRow("contact dot") << QVariant("contact:abc.def") << QVariant("b.txt") << false;
        QTest::newRow("contact space") << QVariant("contact:abc def") << QVariant("b.txt") << false;
        QTest::newRow("absolute") << QVariant("mine") << QVariant("/etc/passwd") << false;
        QTest::newRow("backslash") << QVariant("mine") << QVariant("a\\b") << false;
        QTest::newRow("tab") << QVariant("mine") << QVariant("a\tb") << false;
        QTest::newRow("line break") << QVariant("mine") << QVariant("a\nb") << false;
        QTest::newRow("dot part") << QVariant("mine") << QVariant("a/./b") << false;
        QTest::newRow("dot-dot part") << QVariant("mine") << QVariant("a/../../b") << false;
        // Empty parts are allowed, unlike "." and "..": a doubled slash and a trailing slash both
        // pass. Code that takes the file name from such a path must therefore cope with an empty
        // last part, as composeEdges checks.
        QTest::newRow("double slash") << QVariant("mine") << QVariant("a//b") << true;
        QTest::newRow("trailing slash") << QVariant("mine") << QVariant("a/") << true;
        QTest::newRow("empty") << QVariant("mine") << QVariant("") << false;
        QTest::newRow("1024 bytes") << QVariant("mine") << QVariant(QString(1024, 'a')) << true;
        QTest::newRow("1025 bytes") << QVariant("mine") << QVariant(QString(1025, 'a')) << false;
        // The limit of 1024 counts UTF-8 bytes and not characters: 600 letters of two bytes each
        // make 1200 bytes, so this path is refused although it is shorter than the 1024 letters
        // accepted above.
        QTest::newRow("600 two-byte") << QVariant("mine") << QVariant(QString(600, QChar(0xe9))) << false;
        // The values arrive as variants from a page's message, so a number could be turned into
        // the text "12". The check goes by type and refuses it.
        QTest::newRow("path a number") << QVariant("mine") << QVariant(12.0) << false;
        QTest::newRow("loc a number") << QVariant(1.0) << QVariant("b.txt") << false;
    }

    void fileReferences()
    {
        QFETCH(QVariant, loc);
        QFETCH(QVariant, path);
        QFETCH(bool, valid);
        QCOMPARE(KTServiceViewController::isValidLoc(loc) && KTServiceViewController::isValidPath(path), valid);
    }

    // Answered first, routed after; a second request within 999 ms is refused, at 1000 ms taken.
    void openFileInTheAppThatOpensIt()
    {
        Entry editor = entryAt(kMapsPort, "Editor");
        // The app is chosen by the file's ending without regard to case: "txt" here has to match
        // "docs/a.TXT" below.
        editor->opens = {"txt"};
        showRequester();
        send({{"type", "kt.openFile"}, {"loc", "mine"}, {"path", "docs/a.TXT"}});
        QCOMPARE(opened.size(), 0); // not inside the message
        QJsonObject a = answerFor("kt.openFile.result", "docs/a.TXT");
        QCOMPARE(a["opened"].toBool(), true);
        QCOMPARE(a["by"].toString(), QStringLiteral("Editor"));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].path, QStringLiteral("docs/a.TXT"));
        QCOMPARE(opened[0].entryID, pane->entry->id);

        // 999 ms after the accepted request this one is refused. One more millisecond makes 1000
        // since the accepted request, though only 1 since the refused one, so the next passing
        // shows that a refusal does not restart the interval.
        now += 999;
        send({{"type", "kt.openFile"}, {"loc", "mine"}, {"path", "b.txt"}});
        QCOMPARE(answerFor("kt.openFile.result", "b.txt")["opened"].toBool(), false);
        now += 1;
        send({{"type", "kt.openFile"}, {"loc", "shared"}, {"path", "c.txt"}});
        QCOMPARE(answerFor("kt.openFile.result", "c.txt")["opened"].toBool(), true);
        // The file is routed after the answer has gone out, so the event loop gets a moment before
        // counting. Two openings for three requests show that the refused one opened nothing.
        QTest::qWait(50);
        QCOMPARE(opened.size(), 2);

        // No app opens the kind: after a manifest refresh it is answered false and nothing opens.
        now += 5000;
        send({{"type", "kt.openFile"}, {"loc", "mine"}, {"path", "README"}});
        QJsonObject none = answerFor("kt.openFile.result", "README");
        QCOMPARE(none["opened"].toBool(), false);
        // The name of the opening app is left out altogether, not sent as an empty text.
        QVERIFY(!none.contains("by"));
        QCOMPARE(opened.size(), 2);
        // A malformed reference is refused with an empty path when it was no text.
        now += 5000;
        send({{"type", "kt.openFile"}, {"loc", "mine"}, {"path", 5}});
        QCOMPARE(answerFor("kt.openFile.result", "")["opened"].toBool(), false);
    }

    // The Mail widget takes the file only when it says it is ready; otherwise the desktop's mail
    // program gets it, attached from an owner-only folder.
    void compose_data()
    {
        QTest::addColumn<QJsonObject>("mailAnswer");
        QTest::addColumn<QString>("state");
        QTest::newRow("ready") << QJsonObject{{"json", QJsonObject{{"ready", true}}}} << "mail";
        // A ready value of 1 counts as true, but the text "true" two rows down does not. In the
        // 401 row the body says ready and the status still decides against it.
        QTest::newRow("ready 1") << QJsonObject{{"json", QJsonObject{{"ready", 1}}}} << "mail";
        QTest::newRow("not ready") << QJsonObject{{"json", QJsonObject{{"ready", false}}}} << "system";
        QTest::newRow("ready as text") << QJsonObject{{"json", QJsonObject{{"ready", "true"}}}} << "system";
        QTest::newRow("not JSON") << QJsonObject{{"body", "<html>"}} << "system";
        QTest::newRow("401") << QJsonObject{{"status", 401}, {"json", QJsonObject{{"ready", true}}}} << "system";
        // The answer would be a yes, but it comes after 6 seconds. The shell has stopped waiting
        // by then and turned to the desktop's mail program.
        QTest::newRow("silent") << QJsonObject{{"delayMs", 6000}, {"json", QJsonObject{{"ready", true}}}} << "system";
    }

    void compose()
    {
        QFETCH(QJsonObject, mailAnswer);
        QFETCH(QString, state);
        Entry mail = entryAt(kEmailPort, "Mail");
        // The manifest id marks which entry serves as the Mail widget and which as the Files
        // widget; the labels play no part in the checks.
        mail->manifest_id = "mail";
        Entry files = entryAt(kMapsPort, "Files");
        files->manifest_id = "filestorage";
        QVERIFY(seed(standIn, site(kEmailPort), {{"compose", mailAnswer}}));
        QVERIFY(seed(standIn, site(kMapsPort), {{"download", QJsonObject{{"body", "quarterly numbers"}}}}));
        showRequester();
        send({{"type", "kt.compose"}, {"loc", "shared"}, {"path", "reports/q3.pdf"}, {"subject", "Q3\nreport"}});
        const QJsonObject answer = answerFor("kt.compose.result", "reports/q3.pdf");
        QCOMPARE(answer["state"].toString(), state);
        const QJsonArray composeRequests = requestsFor(standIn, "/api/widget/compose");
        // The Mail widget is asked exactly once, with the credential, in the fallback rows too: a
        // refusal or a timeout does not lead to a second try.
        QCOMPARE(composeRequests.size(), 1);
        QVERIFY(composeRequests[0]["authorization"].toBool());
        if (state == "mail") {
            QCOMPARE(shownDocuments.size(), 1);
            QCOMPARE(shownDocuments[0].entryID, mail->id);
            QCOMPARE(shownDocuments[0].path, QStringLiteral("reports/q3.pdf"));
            // When the Mail widget takes the file it receives the reference alone. The shell
            // downloads the content only for the desktop's mail program, which cannot read from
            // the widget's host.
            QCOMPARE(requestsFor(standIn, "/api/fs/download").size(), 0);
            return;
        }
        QCOMPARE(shownDocuments.size(), 0);
        const QJsonArray downloads = requestsFor(standIn, "/api/fs/download");
        QCOMPARE(downloads.size(), 1);
        // The slash inside the path is encoded as %2F, so the whole path travels as one query
        // value.
        QCOMPARE(downloads[0]["path"].toString(), QStringLiteral("/api/fs/download?loc=shared&path=reports%2Fq3.pdf"));
        const QStringList args = stubArguments();
        QCOMPARE(args.size(), 5);
        // The line break in the subject "Q3\nreport" has become a space. The attachment comes last
        // and is checked apart, because its folder is not known beforehand.
        QCOMPARE(args.mid(0, 4), (QStringList{"--utf8", "--subject", "Q3 report", "--attach"}));
        const QFileInfo attachment(args[4]);
        QCOMPARE(attachment.fileName(), QStringLiteral("q3.pdf"));
        QVERIFY(attachment.absoluteFilePath().startsWith(KTServiceViewController::attachmentRoot() + "/"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(attachment.absolutePath()).constData(), &st), 0);
        // Only the nine permission bits are compared, as st_mode also carries the file type. The
        // value 0700 lets the owner in and nobody else.
        QCOMPARE(st.st_mode & 0777, 0700u);
        QFile f(attachment.absoluteFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("quarterly numbers"));
    }

    // Requests within 1999 ms are refused; no Files widget means nothing is started; folders of
    // earlier mails go once a day old.
    void composeEdges()
    {
        Entry files = entryAt(kMapsPort, "Files");
        files->manifest_id = "filestorage";
        QVERIFY(seed(standIn, site(kMapsPort), {{"download", QJsonObject{{"body", "x"}}}}));
        const QString root = KTPaths::ensureDirectory(KTServiceViewController::attachmentRoot(), true);
        const QString stale = root + "/old-mail";
        const QString fresh = root + "/recent-mail";
        QVERIFY(QDir().mkpath(stale));
        QVERIFY(QDir().mkpath(fresh));
        const qint64 twoDaysAgo = QDateTime::currentSecsSinceEpoch() - 2 * 86400;
        // Both the access and the modification time are set back by two days, which puts this
        // folder past the one-day limit. Its neighbour keeps the current time and has to survive.
        struct utimbuf times {time_t(twoDaysAgo), time_t(twoDaysAgo)};
        QCOMPARE(::utime(QFile::encodeName(stale).constData(), &times), 0);
        showRequester();
        // This path is valid but ends in a slash, so it gives no file name; the attachment is then
        // called "attachment". With no subject in the message the --subject option is missing too,
        // which moves the file to index 2.
        send({{"type", "kt.compose"}, {"loc", "mine"}, {"path", "a/"}});
        QCOMPARE(answerFor("kt.compose.result", "a/")["state"].toString(), QStringLiteral("system"));
        const QStringList args = stubArguments();
        QCOMPARE(args.mid(0, 2), (QStringList{"--utf8", "--attach"}));
        QCOMPARE(QFileInfo(args.value(1 + 1)).fileName(), QStringLiteral("attachment"));
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(fresh));

        now += 1999;
        send({{"type", "kt.compose"}, {"loc", "mine"}, {"path", "b.txt"}});
        QCOMPARE(answerFor("kt.compose.result", "b.txt")["state"].toString(), QStringLiteral("none"));
        // 2000 ms after the accepted request the throttle lets this one through, so the "none"
        // that follows is due to the missing Files widget.
        now += 1;
        KTServiceCatalog::instance()->removeEntry(files->id);
        send({{"type", "kt.compose"}, {"loc", "mine"}, {"path", "c.txt"}});
        QCOMPARE(answerFor("kt.compose.result", "c.txt")["state"].toString(), QStringLiteral("none"));
    }

    void printing()
    {
        showRequester();
        const auto printResults = [&] { return receivedOfType(standIn, "kt.print.result"); };
        // A hidden pane does not print: the request is answered with a single "done" that is not
        // ok, and no "started" before it.
        pane->hide();
        send({{"type", "kt.print"}});
        QVERIFY(QTest::qWaitFor([&] { return printResults().size() == 1; }, 30000));
        pane->show();
        QVERIFY(QTest::qWaitFor([&] { return pane->pageLoaded; }, 30000));
        QCOMPARE(printResults().at(0)["data"]["state"].toString(), QStringLiteral("done"));
        QCOMPARE(printResults().at(0)["data"]["ok"].toBool(), false);

        // Cancelled: "started", then "done" not ok; a second request meanwhile is refused.
        send({{"type", "kt.print"}, {"title", "   "}});
        // A title of blanks counts as none, so the print job takes the name "Planner" instead.
        QPrintDialog *dialog = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (dialog = pane->window()->findChild<QPrintDialog *>()); }, 30000));
        QCOMPARE(pane->printer->docName(), QStringLiteral("Planner"));
        send({{"type", "kt.print"}});
        dialog->reject();
        // Four results by now: one from the hidden pane, then "started", the refusal of the second
        // request and the cancelled dialog's "done". The three "done" results are all not ok.
        QVERIFY(QTest::qWaitFor([&] { return printResults().size() == 4; }, 30000));
        QStringList states;
        int notOk = 0;
        for (const QJsonValue &r : printResults()) {
            states << r["data"]["state"].toString();
            notOk += r["data"]["state"].toString() == "done" && !r["data"]["ok"].toBool();
        }
        QCOMPARE(states.count("started"), 1);
        QCOMPARE(notOk, 3);
        QVERIFY(!pane->printing);

        // Printed into a PDF.
        const QString pdf = stubDir.filePath("page.pdf");
        send({{"type", "kt.print"}, {"title", "Minutes\t2026"}});
        QVERIFY(QTest::qWaitFor([&] { return (dialog = pane->window()->findChild<QPrintDialog *>()); }, 30000));
        QCOMPARE(pane->printer->docName(), QStringLiteral("Minutes 2026"));
        // The printer is redirected to a file while the dialog is still open. done() then closes
        // the dialog as accepted without passing through accept(), and printing starts with these
        // settings.
        pane->printer->setOutputFormat(QPrinter::PdfFormat);
        pane->printer->setOutputFileName(pdf);
        dialog->done(QDialog::Accepted);
        // A successful job adds two results to the four above, "started" and a "done" that is ok.
        // The longer limit leaves time for the page to be rendered.
        QVERIFY(QTest::qWaitFor([&] { return printResults().size() == 6; }, 60000));
        bool printedOk = false;
        for (const QJsonValue &r : printResults())
            printedOk = printedOk || (r["data"]["state"].toString() == "done" && r["data"]["ok"].toBool());
        QVERIFY(printedOk);
        QFile f(pdf);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.read(5) == "%PDF-");
    }

    // Downloads of one name, one after another and two at once: each file keeps its own bytes.
    void downloadsNeverReplace()
    {
        const QString folder = KTPaths::downloadsDirectory();
        // Files left from earlier runs would shift the numbers in the names expected below, and
        // hidden remains of unfinished downloads would spoil the final count.
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(folder + "/" + name);
        QJsonObject pages;
        // All five pages ask for the name notes.txt but carry different text. Pages 4 and 5 answer
        // after 500 ms, so that both downloads are under way at once.
        for (int i = 1; i <= 5; ++i)
            pages[QStringLiteral("/file%1").arg(i)] = QJsonObject{
                {"body", QStringLiteral("content %1").arg(i)}, {"contentType", "text/plain"},
                {"disposition", "attachment; filename=notes.txt"}, {"delayMs", i >= 4 ? 500 : 0}};
        QVERIFY(seed(standIn, site(kAppointmentsPort), {{"pages", pages}}));
        showRequester();
        // Unfinished downloads are hidden files: only finished ones count.
        const auto files = [&] { return QDir(folder).entryList(QDir::Files, QDir::Name); };
        for (int i = 1; i <= 3; ++i) {
            pane->page->runJavaScript(QStringLiteral("location.href = '/file%1';").arg(i));
            QVERIFY(QTest::qWaitFor([&] { return files().size() == i && pane->downloadNotice->isVisible(); }, 30000));
        }
        QCOMPARE(files(), (QStringList{"notes-1.txt", "notes-2.txt", "notes.txt"}));
        // The notice names the file as it was saved, notes-2.txt, and not as the server called it.
        QCOMPARE(pane->downloadNotice->property("fullText").toString(),
                 QStringLiteral("Saved \u201cnotes-2.txt\u201d to Downloads \u2014 click to show it"));
        // Two links are clicked in one script because a second change of location.href would
        // replace the first navigation. The empty download attribute leaves the naming to the
        // server's header.
        pane->page->runJavaScript(QStringLiteral(
            "for (const n of [4, 5]) { const a = document.createElement('a'); a.href = '/file' + n; "
            "a.download = ''; document.body.appendChild(a); a.click(); }"));
        QVERIFY(QTest::qWaitFor([&] { return files().size() == 5; }, 30000));
        QSet<QByteArray> contents;
        for (const QString &name : files()) {
            QFile f(folder + "/" + name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            contents.insert(f.readAll());
        }
        // Five different contents prove that no download wrote over another, which a count of
        // names alone would not show.
        QCOMPARE(contents.size(), 5);
        QVERIFY(files().contains("notes-4.txt"));
        QVERIFY(QTest::qWaitFor([&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden).size() == 5; }, 10000));
    }
};

int main(int argc, char **argv)
{
    // Qt WebEngine needs shared OpenGL contexts, and the attribute has to be set before the
    // application object exists. The test object is declared after the application so that its
    // widgets are destroyed first.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_PaneActions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_paneactions.moc"
