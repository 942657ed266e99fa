/*
 * Drives the picker's file dialog and compares both what the dialog showed and what the picker
 * returned. The picker call blocks while its modal dialog runs, so a test first calls
 * answerDialog(), which queues a timer that fires inside the dialog's own event loop, copies the
 * dialog's settings into a Seen and then types names or cancels. That reaches into Qt's own dialog
 * widgets, so main() turns native dialogs off. The filter tests call the pattern function directly
 * and open no dialog.
 */
#include "KTWebFilePicker.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

namespace {

// The dialog's settings just before it was answered. The starting file mode and accept mode differ
// from what the tests expect, so a value that was not filled in fails its comparison.
struct Seen
{
    bool shown = false;
    QString title;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    bool dirsOnly = false;
    QStringList filters;
    QString directory;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
    Qt::WindowModality modality = Qt::NonModal;
};

// Looks at the dialog once it runs, then answers it: `typed` goes into the file name field and
// the dialog is accepted, or it is rejected when `typed` is null.
void answerDialog(Seen &seen, const QString &typed)
{
    // Must be queued before the blocking picker call. `seen` is captured by reference and has to
    // live until the timer has fired; `typed` is copied.
    QTimer::singleShot(0, [&seen, typed] {
        // With no file dialog on top nothing is recorded, and `shown` stays false for the test to
        // report.
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen.shown = true;
        seen.title = dialog->windowTitle();
        seen.fileMode = dialog->fileMode();
        seen.dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        seen.filters = dialog->nameFilters();
        seen.directory = dialog->directory().absolutePath();
        seen.acceptMode = dialog->acceptMode();
        seen.modality = dialog->windowModality();
        // Null and empty differ here: QString() cancels, while an empty but non-null text would be
        // typed and accepted.
        if (typed.isNull()) {
            dialog->reject();
            return;
        }
        // This is the object name of the name field in Qt's own dialog; a native dialog has no
        // such child.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(typed);
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base still runs the file dialog's version.
        static_cast<QDialog *>(dialog)->accept();
    });
}

// Creates or truncates a one-byte file and returns its absolute path, the form in which the chosen
// files are compared.
QString writeFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

class tst_WebFilePicker : public QObject
{
    Q_OBJECT
    QString folder;

private Q_SLOTS:
    void initTestCase()
    {
        // Made absolute because the tests compare it with the dialog's absolutePath().
        folder = QDir(qEnvironmentVariable("KT_TEST_TMP", QDir::tempPath())).absoluteFilePath("picks");
        QVERIFY(QDir().mkpath(folder));
    }

    void filtersFromTypes_data()
    {
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<QStringList>("filters");
        // Both entries lead to *.png, which must be listed once.
        QTest::newRow("extension and mime give one pattern")
            << QStringList{".png", "image/png"} << QStringList{"Accepted files (*.png)", "All files (*)"};
        // Entries are trimmed and lower-cased: " .JPG " becomes *.jpg. The patterns keep the order
        // of the entries.
        QTest::newRow("upper case with blanks") << QStringList{" .JPG ", ".PDF "}
                                                << QStringList{"Accepted files (*.jpg *.pdf)", "All files (*)"};
        QTest::newRow("pdf by type") << QStringList{"application/pdf"}
                                     << QStringList{"Accepted files (*.pdf)", "All files (*)"};
        // Unknown types and blank entries add no pattern, and without any pattern the list is
        // empty: not even the "All files" entry is offered.
        QTest::newRow("unknown types only") << QStringList{"application/x-nothing-known", "", "  "}
                                            << QStringList{};
        QTest::newRow("nothing") << QStringList{} << QStringList{};
    }
    void filtersFromTypes()
    {
        QFETCH(QStringList, accepted);
        QFETCH(QStringList, filters);
        QCOMPARE(KTWebFilePicker::nameFilters(accepted), filters);
    }

    void wildcardTakesEveryTypeOnce()
    {
        // The wildcard already brings in *.png, so the extra ".png" must add nothing.
        const QStringList filters = KTWebFilePicker::nameFilters({"image/*", ".png"});
        QCOMPARE(filters.size(), 2);
        QRegularExpression shape(QStringLiteral("^Accepted files \\((.*)\\)$"));
        const auto match = shape.match(filters.first());
        QVERIFY(match.hasMatch());
        const QStringList patterns = match.captured(1).split(u' ');
        QVERIFY(patterns.contains("*.png"));
        QVERIFY(patterns.contains("*.jpg"));
        QVERIFY(patterns.contains("*.gif"));
        QVERIFY(!patterns.contains("*.pdf"));
        // A set drops duplicates, so equal sizes mean that no pattern is repeated.
        QCOMPARE(QSet<QString>(patterns.begin(), patterns.end()).size(), patterns.size());
        // Every pattern belongs to an image type.
        QMimeDatabase db;
        // The expected patterns are rebuilt from the MIME database of the machine, so the test
        // does not depend on a fixed list of image types.
        QSet<QString> imageGlobs;
        for (const QMimeType &t : db.allMimeTypes())
            if (t.name().startsWith("image/"))
                for (const QString &g : t.globPatterns())
                    imageGlobs.insert(g);
        for (const QString &p : patterns)
            QVERIFY2(imageGlobs.contains(p), qPrintable(p));
        // The patterns are free of duplicates and were each found in the set, so equal sizes make
        // the two the same collection.
        QCOMPARE(patterns.size(), imageGlobs.size());
    }

    void severalFilesChosen()
    {
        const QString a = writeFile(folder + "/a.txt");
        const QString b = writeFile(folder + "/b.txt");
        const QString c = writeFile(folder + "/c.txt");
        Seen seen;
        // Several names are typed in quotes with blanks between them. They are relative, so they
        // resolve in the folder the dialog opened in, that of a.txt.
        answerDialog(seen, QStringLiteral("\"a.txt\" \"b.txt\" \"c.txt\""));
        // Has to be announced before the call that logs it. Qt Test also fails the function if the
        // message does not come.
        QTest::ignoreMessage(QtInfoMsg, "[KTWebFilePicker] 3 item(s) chosen");
        const QStringList chosen = KTWebFilePicker::chooseFiles(nullptr, 1, {a}, {".txt"});
        QVERIFY(seen.shown);
        QCOMPARE(seen.title, QStringLiteral("Choose the file to send to this page."));
        QCOMPARE(seen.fileMode, QFileDialog::ExistingFiles);
        QCOMPARE(seen.filters, QStringList({"Accepted files (*.txt)", "All files (*)"}));
        QCOMPARE(seen.directory, folder);
        QCOMPARE(seen.acceptMode, QFileDialog::AcceptOpen);
        // Compared as sets: the order of the chosen files is not part of the check.
        QCOMPARE(QSet<QString>(chosen.begin(), chosen.end()), QSet<QString>({a, b, c}));
    }

    void modes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("dirsOnly");
        QTest::addColumn<QString>("title");
        // Modes 0, 3 and 9 lead to the same single-file dialog; among these rows just mode 2
        // changes the file mode, the title and the folders-only option.
        QTest::newRow("open one") << 0 << int(QFileDialog::ExistingFile) << false << "Choose the file to send to this page.";
        QTest::newRow("folder") << 2 << int(QFileDialog::Directory) << true << "Choose the file or folder to send to this page.";
        QTest::newRow("save shows open") << 3 << int(QFileDialog::ExistingFile) << false << "Choose the file to send to this page.";
        QTest::newRow("unknown mode") << 9 << int(QFileDialog::ExistingFile) << false << "Choose the file to send to this page.";
    }
    void modes()
    {
        QFETCH(int, mode);
        QFETCH(int, fileMode);
        QFETCH(bool, dirsOnly);
        QFETCH(QString, title);
        Seen seen;
        answerDialog(seen, QString());
        // Cancelled: nothing chosen, nothing logged.
        const QStringList chosen = KTWebFilePicker::chooseFiles(nullptr, mode, {"/no/such/folder/x"}, {".png"});
        QVERIFY(seen.shown);
        QVERIFY(chosen.isEmpty());
        QCOMPARE(int(seen.fileMode), fileMode);
        QCOMPARE(seen.dirsOnly, dirsOnly);
        QCOMPARE(seen.title, title);
        // Folder mode shows no type filters; the old file's folder is gone, so home it is.
        QCOMPARE(seen.filters.contains("Accepted files (*.png)"), mode != 2);
        QCOMPARE(seen.directory, QDir::homePath());
    }

    void pageViewWindowIsTheParent()
    {
        QWidget window;
        // The view is a child of `window`, so a dialog opened for its page should be modal to that
        // window. The null page further down has no window to find, yet the dialog must still
        // appear.
        auto *view = new QWebEngineView(&window);
        Seen seen;
        answerDialog(seen, QString());
        const QStringList chosen = KTWebFilePicker::chooseFilesForPage(view->page(), 0, {}, {});
        QVERIFY(seen.shown);
        QVERIFY(chosen.isEmpty());
        QCOMPARE(seen.modality, Qt::WindowModal);
        // Qt's own default filter is spelled "All Files", unlike the picker's "All files", so
        // either outcome shows that the picker set no filters.
        QVERIFY(seen.filters.isEmpty() || seen.filters == QStringList{"All Files (*)"});

        Seen orphan;
        answerDialog(orphan, QString());
        KTWebFilePicker::chooseFilesForPage(nullptr, 0, {}, {});
        QVERIFY(orphan.shown);
        QVERIFY(orphan.modality != Qt::WindowModal);
    }
};

int main(int argc, char **argv)
{
    // Both attributes are set before the application object is created. The first makes Qt build
    // the widget dialog whose name field answerDialog() looks up.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_WebFilePicker test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_webfilepicker.moc"
