// The settings window's own Apps page over the process's service catalog: the details a selected
// entry shows, edits in the table, and the checks it runs against the stand-in's widget hosts.
#include "KTAppearance.h"
#include "KTServiceCatalog.h"
#include "KTServiceCatalogTestAccess.h"
#include "KTTestSettingsViewController.h"
#include "KTWidgetStandIn.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace KTWidgetStandIn;

namespace {
using Entry = KTServiceCatalog::Entry;

// The entry is shared and not copied: a test that keeps the pointer sees the changes the page and
// the catalog make to it later.
Entry makeEntry(const QString &id, const QString &label, const QString &url)
{
    auto entry = std::make_shared<KTServiceEntry>();
    entry->id = id;
    entry->label = label;
    entry->url = url;
    return entry;
}

// Only the id is filled in, which is enough for the panel to choose its wording.
KTServiceContext context(const QString &id)
{
    KTServiceContext c;
    c.id = id;
    return c;
}

// The colour expected for a failed check. The fixed value is used when the appearance has no valid
// colour by that name.
QColor redColour()
{
    const QColor named = KTAppearance::color(QStringLiteral("Red"));
    return named.isValid() ? named : QColor(QStringLiteral("#ff453a"));
}
} // namespace

class tst_AppsSettings : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Made anew in init() and deleted in cleanup(), so no selection or status passes from one test
    // to the next.
    KTTestSettingsViewController *page = nullptr;

    static KTServiceCatalog *catalog() { return KTServiceCatalog::instance(); }

    // The page keeps its entries in table order, so the index found here is also the table row.
    // Returns -1 for an unknown id.
    int rowOf(const QString &id) const
    {
        for (int i = 0; i < page->rows.size(); ++i)
            if (page->rows.at(i)->id == id)
                return i;
        return -1;
    }
    void select(const QString &id)
    {
        const int row = rowOf(id);
        // Fails with the missing id as its message instead of passing row -1 to the table.
        QVERIFY2(row >= 0, qPrintable(id));
        page->table->selectRow(row);
    }
    QString site(int port) const { return siteAddress(const_cast<KTTestStandIn &>(standIn), port); }
    // Makes the host at this port serve a manifest that holds just a name. Call it before the
    // action that starts a check, because the check begins at once.
    bool manifestAt(int port, const QString &name)
    {
        return seedSite(standIn, QString::number(port), "manifest", QJsonObject{{"json", QJsonObject{{"name", name}}}});
    }
    // Runs the event loop until the text begins with the prefix, for up to 20 seconds. Comparing
    // only the beginning leaves room for a time or an error text after it.
    bool waitForStatus(const QString &prefix)
    {
        return QTest::qWaitFor([&] { return page->statusLabel->text().startsWith(prefix); }, 20000);
    }
    // An open cell editor is a child of the table's viewport, so this gives null when no cell is
    // being edited.
    QLineEdit *openEditor() const { return page->table->viewport()->findChild<QLineEdit *>(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(standIn.start(modules()), qPrintable(standIn.lastError()));
        QVERIFY(configure(standIn));
    }

    void init()
    {
        QVERIFY(resetForTest(standIn));
        // The rows are fixed from here on: 0 is the built-in Email, 1 is Notes and 2 is Plain.
        // Several tests use these numbers directly.
        auto builtin = makeEntry("builtin-email", "Email", site(kEmailPort));
        builtin->builtin = "email";
        auto notes = makeEntry("notes", "Notes", site(kMapsPort) + "notes/");
        notes->name = "Notes Manifest";
        // A fetch time marks Notes as already checked; the other two entries have none and count
        // as unchecked.
        notes->manifestFetchedAt = QDateTime::currentDateTimeUtc();
        // Set before the page is built, so that its first fill already shows these three.
        KTServiceCatalogTestAccess::setEntries(*catalog(), {builtin, notes, makeEntry("plain", "Plain", site(kCasesPort))});
        page = new KTTestSettingsViewController;
        page->show();
        // The window must be active, because addingAnApp() looks at which widget has the keyboard
        // focus.
        QVERIFY(QTest::qWaitForWindowActive(page));
    }
    void cleanup() { delete std::exchange(page, nullptr); }

    void nothingSelected()
    {
        QCOMPARE(page->table->rowCount(), 3);
        QCOMPARE(page->table->item(1, 0)->text(), QString("Notes"));
        QCOMPARE(page->table->item(1, 1)->text(), site(kMapsPort) + "notes/");
        // The Menu column holds a tick box, so its cell must not open a text editor.
        QCOMPARE(page->table->item(0, 2)->flags() & Qt::ItemIsEditable, Qt::ItemFlags());
        QCOMPARE(page->descriptionLabel->text(), QString("Select a service to see what it reports about itself."));
        QCOMPARE(page->statusLabel->text(), QString());
        QVERIFY(page->iconLabel->isHidden());
        QVERIFY(!page->checkButton->isEnabled());
        QVERIFY(!page->removeButton->isEnabled());
    }

    // What the details panel says about the selected entry.
    void details_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("removable");
        const QString own = "\n\u2003Opens in a screen of its own.";
        const QString builtIn = "\n\u2003Built in \u2014 always included. Edit the address to use your own server.";
        // The default locale formats the expected times, so the rows hold on machines with other
        // time formats.
        const QLocale locale;
        const QDateTime yesterday = QDateTime(QDate::currentDate().addDays(-1), QTime(9, 5));
        const QDateTime lastWeek = QDateTime(QDate::currentDate().addDays(-7), QTime(16, 40));
        QTest::newRow("never checked, undescribed")
            << "plain" << "Plain" << "This app has not described itself." + own << "Not checked yet" << true;
        // Email is the one kind that cannot be removed, and the panel adds a line saying why.
        QTest::newRow("built in") << "builtin" << "Email" << "This app has not described itself." + own + builtIn
                                  << "Not checked yet" << false;
        // This entry has the contexts contact, other and call. The unknown "other" adds nothing to
        // the sentence, so two panes are named.
        QTest::newRow("standalone with contact and call panes")
            << "contexts" << "Plain"
            << "Described.\n\u2003Opens in a screen of its own, and a pane beside Contacts, and a pane beside a call record."
            << "Not checked yet" << true;
        QTest::newRow("only beside contacts") << "paneonly" << "Plain"
                                              << "Described.\n\u2003Opens in a pane beside Contacts." << "Not checked yet"
                                              << true;
        // Not standalone, and its one context is "Call" with a capital. Ids are matched exactly,
        // so the panel has no place to name and leaves out the whole line.
        QTest::newRow("nowhere it can open") << "nowhere" << "Plain" << "Described." << "Not checked yet" << true;
        // The tags and the &amp; must appear as typed, since a manifest's text comes from another
        // server.
        QTest::newRow("markup shows literally")
            << "markup" << "<i>Plain</i>" << "<b>Bold</b> &amp; more" + own << "Not checked yet" << true;
        // One minute past midnight belongs to the current date whatever the hour of the run. The
        // expected name is the manifest's, which goes before the label "Notes".
        QTest::newRow("checked today") << "today" << "Notes Manifest" << "This app has not described itself." + own
                                       << "Connected \u2014 checked today at " + locale.toString(QTime(0, 1), QLocale::ShortFormat)
                                       << true;
        // Stored in UTC by details() but expected in local time: 9:05 local has to come back as
        // 9:05, on the local calendar day.
        QTest::newRow("checked yesterday")
            << "yesterday" << "Plain" << "This app has not described itself." + own
            << "Connected \u2014 checked yesterday at " + locale.toString(yesterday.time(), QLocale::ShortFormat) << true;
        // From further back the text gives the date as well as the time.
        QTest::newRow("checked last week") << "lastweek" << "Plain" << "This app has not described itself." + own
                                           << "Connected \u2014 checked " + locale.toString(lastWeek, QLocale::ShortFormat)
                                           << true;
    }
    void details()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, status);
        QFETCH(bool, removable);
        QString id = "plain";
        // This is the catalog's own entry, so it has to be changed before select(); the panel is
        // filled from it at that moment.
        const Entry plain = catalog()->entryWithID("plain");
        if (kind == "builtin")
            id = "builtin-email";
        if (kind == "contexts" || kind == "paneonly" || kind == "nowhere")
            plain->description = "Described.";
        if (kind == "contexts")
            plain->contexts = {context("contact"), context("other"), context("call")};
        if (kind == "paneonly" || kind == "nowhere") {
            plain->standalone = false;
            plain->contexts = {context(kind == "paneonly" ? "contact" : "Call")};
        }
        if (kind == "markup") {
            plain->name = "<i>Plain</i>";
            plain->description = "<b>Bold</b> &amp; more";
        }
        if (kind == "today") {
            id = "notes";
            catalog()->entryWithID("notes")->manifestFetchedAt = QDateTime(QDate::currentDate(), QTime(0, 1));
        }
        if (kind == "yesterday")
            plain->manifestFetchedAt = QDateTime(QDate::currentDate().addDays(-1), QTime(9, 5)).toUTC();
        if (kind == "lastweek")
            plain->manifestFetchedAt = QDateTime(QDate::currentDate().addDays(-7), QTime(16, 40));
        select(id);
        QCOMPARE(page->nameLabel->text(), name);
        QCOMPARE(page->descriptionLabel->text(), description);
        // Plain text is what keeps the markup row literal; with automatic detection a QLabel would
        // render the tags.
        QCOMPARE(page->descriptionLabel->textFormat(), Qt::PlainText);
        QCOMPARE(page->nameLabel->textFormat(), Qt::PlainText);
        QCOMPARE(page->statusLabel->text(), status);
        QCOMPARE(page->removeButton->isEnabled(), removable);
        QVERIFY(page->checkButton->isEnabled());
        // None of these states is a failure, so red must not appear in any row.
        QVERIFY(page->statusLabel->palette().color(QPalette::WindowText) != redColour());
    }

    // "+" appends "New app" and opens its address; the typed address is stored normalised and
    // checked at once.
    void addingAnApp()
    {
        QVERIFY(manifestAt(kEmailPort, "Mail Desk"));
        QTest::mouseClick(page->addButton, Qt::LeftButton);
        QCOMPARE(page->table->rowCount(), 4);
        QCOMPARE(page->table->item(3, 0)->text(), QString("New app"));
        QCOMPARE(page->table->item(3, 1)->text(), QString());
        // The new row's address cell must be current, so that the user can type straight away.
        QCOMPARE(page->table->currentRow(), 3);
        QCOMPARE(page->table->currentColumn(), 1);
        QLineEdit *editor = openEditor();
        QVERIFY(editor);
        QCOMPARE(QApplication::focusWidget(), editor);
        const Entry added = catalog()->entries().last();
        QCOMPARE(added->label, QString("New app"));

        // Counted beforehand, so that the later comparison proves exactly one check for one edit.
        const int before = hostRequests(standIn, "manifest", kEmailPort);
        // Typed as host and port alone; the stored address must be the complete one that site()
        // gives.
        editor->setText(standIn.primaryHost() + ":" + QString::number(kEmailPort));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(added->url, site(kEmailPort));
        QVERIFY(waitForStatus("Connected"));
        // The status quotes the name from the manifest, although the entry's label is still "New
        // app".
        QCOMPARE(page->statusLabel->text(), QString("Connected \u2014 reports \u201cMail Desk\u201d"));
        QCOMPARE(hostRequests(standIn, "manifest", kEmailPort), before + 1);
        // The cell is awaited because the table takes over the normalised address later than the
        // entry does.
        QTRY_COMPARE(page->table->item(3, 1)->text(), site(kEmailPort));
        QVERIFY(page->progressBar->isHidden());
    }

    // The same address once normalised keeps the manifest's data and checks nothing; another one
    // clears it, and a host that does not answer is reported in red.
    void editingAddresses()
    {
        const Entry notes = catalog()->entryWithID("notes");
        select("notes");
        const int row = rowOf("notes");
        // Without a port this counts manifest requests to all hosts, so a check sent to the wrong
        // one would be noticed too.
        const int before = hostRequests(standIn, "manifest");
        // Setting the item's text has the effect of a finished edit, without opening an editor.
        // The entry is updated within the call, so the next lines need no wait.
        page->table->item(row, 1)->setText(standIn.primaryHost() + ":" + QString::number(kMapsPort) + "/notes/");
        QCOMPARE(notes->url, site(kMapsPort) + "notes/");
        QCOMPARE(notes->name, QString("Notes Manifest"));
        QVERIFY(notes->manifestFetchedAt.isValid());
        QTest::qWait(300);
        QCOMPARE(hostRequests(standIn, "manifest"), before);
        QVERIFY(page->statusLabel->text().startsWith("Connected \u2014 checked today"));

        // Nothing is expected to listen on this local port, so the check fails quickly. The typed
        // http also has to become https.
        page->table->item(row, 1)->setText("http://127.0.0.1:1/elsewhere");
        QCOMPARE(notes->url, QString("https://127.0.0.1:1/elsewhere"));
        QCOMPARE(notes->name, QString());
        QVERIFY(!notes->manifestFetchedAt.isValid());
        // Read before the event loop runs again, so the check cannot have ended yet.
        QCOMPARE(page->statusLabel->text(), QString("Checking\u2026"));
        QVERIFY(page->progressBar->isVisible());
        QVERIFY(waitForStatus("Could not connect \u2014 "));
        // Some reason must follow the prefix; its wording depends on the network error, so only
        // its presence is tested.
        QVERIFY(page->statusLabel->text().size() > QString("Could not connect \u2014 ").size());
        QCOMPARE(page->statusLabel->palette().color(QPalette::WindowText), redColour());
        QVERIFY(page->progressBar->isHidden());
        // The edit has to reach the saved settings too, at the same position as in the table.
        QCOMPARE(KTSettings::listValue("KTExternalServices").at(rowOf("notes")).toMap().value("url").toString(),
                 QString("https://127.0.0.1:1/elsewhere"));
    }

    void renamingShowsTheNewName()
    {
        select("notes");
        page->table->item(rowOf("notes"), 0)->setText("My Notes");
        const Entry notes = catalog()->entryWithID("notes");
        QCOMPARE(notes->label, QString("My Notes"));
        // Until now the manifest's name, "Notes Manifest", was shown; a name typed by the user has
        // to take its place.
        QCOMPARE(notes->displayTitle(), QString("My Notes"));
        QTRY_COMPARE(page->nameLabel->text(), QString("My Notes"));
    }

    // Ticking Menu on an entry never checked starts a check; unticking checks nothing.
    void tickingMenu()
    {
        QVERIFY(manifestAt(kCasesPort, "Cases"));
        const Entry plain = catalog()->entryWithID("plain");
        select("plain");
        QTableWidgetItem *menu = page->table->item(rowOf("plain"), 2);
        menu->setCheckState(Qt::Checked);
        // The entry changes at once, while the check that the tick started is still to come.
        QVERIFY(plain->menu);
        QVERIFY(waitForStatus("Connected \u2014 reports \u201cCases\u201d"));
        QCOMPARE(hostRequests(standIn, "manifest", kCasesPort), 1);
        // The item is looked up again, because a refill of the table may have replaced the one
        // that menu points to.
        QTRY_COMPARE(page->table->item(rowOf("plain"), 2)->checkState(), Qt::Checked);
        page->table->item(rowOf("plain"), 2)->setCheckState(Qt::Unchecked);
        QVERIFY(!plain->menu);
        // Leaves time for an unwanted second check to show up in the count.
        QTest::qWait(300);
        QCOMPARE(hostRequests(standIn, "manifest", kCasesPort), 1);
    }

    // A catalog change while a cell is being edited leaves the editor and its text alone.
    void catalogChangeKeepsAnOpenEditor()
    {
        const int row = rowOf("plain");
        page->table->setCurrentCell(row, 0);
        page->table->editItem(page->table->item(row, 0));
        QLineEdit *editor = openEditor();
        QVERIFY(editor);
        editor->setText("Half typed");
        // Changes the catalog behind the open editor. A refill at this point would destroy the
        // editor and the half-typed text.
        catalog()->addEntryWithURL("Another", site(kCasesPort) + "x/");
        QTest::qWait(200);
        QCOMPARE(openEditor(), editor);
        QCOMPARE(editor->text(), QString("Half typed"));
        // The catalog holds four entries by now, but the table keeps its three rows until editing
        // is over.
        QCOMPARE(page->table->rowCount(), 3);
        // Once the editor has closed, the next change fills the table again.
        QTest::keyClick(editor, Qt::Key_Escape);
        // Saving again announces a change without altering the entries, so the fourth row can come
        // only from the delayed refill.
        catalog()->saveEntries();
        QTRY_COMPARE(page->table->rowCount(), 4);
    }

    void removing()
    {
        select("builtin-email");
        QVERIFY(!page->removeButton->isEnabled());
        select("plain");
        QTest::mouseClick(page->removeButton, Qt::LeftButton);
        QVERIFY(!catalog()->entryWithID("plain"));
        QCOMPARE(page->table->rowCount(), 2);
        // Which row is selected after the removal is left open; the panel just must not go on
        // describing the removed entry.
        QVERIFY(page->nameLabel->text() != "Plain");
        // The removal has to be saved as well, leaving Email and Notes.
        QCOMPARE(KTSettings::listValue("KTExternalServices").size(), 2);
    }

    // A live switch of the appearance recolours the quiet texts from the new palette.
    void coloursFollowTheAppearance()
    {
        select("notes");
        // Returning to the first mode shows that the colours follow a switch in both directions.
        for (int mode : {1, 2, 1}) {
            KTAppearance::instance()->setMode(mode);
            // Delivers the pending palette events, so that the labels have been recoloured before
            // they are compared.
            QApplication::processEvents();
            // The quiet colour is derived from the window's text colour: the same hue at 0.6
            // opacity for the info and description texts, and at 0.4 for the status. A colour kept
            // from the previous mode would fail here.
            QColor quiet = page->palette().color(QPalette::WindowText);
            QCOMPARE(quiet, QApplication::palette().color(QPalette::WindowText));
            quiet.setAlphaF(0.6);
            QCOMPARE(page->infoLabel->palette().color(QPalette::WindowText), quiet);
            QCOMPARE(page->descriptionLabel->palette().color(QPalette::WindowText), quiet);
            quiet.setAlphaF(0.4);
            QCOMPARE(page->statusLabel->palette().color(QPalette::WindowText), quiet);
        }
    }

    // Two checks under way: the bar goes with the first that ends; the slower one still reports.
    void twoChecksAtOnce()
    {
        QVERIFY(manifestAt(kCasesPort, "Cases"));
        QVERIFY(manifestAt(kMapsPort, "Maps"));
        // The notes host's answer waits at a gate until the other check has ended.
        QVERIFY(standIn.holdAt("primary", kMapsPort, "notes"));
        // Notes starts first but is held at the gate, so Plain is certain to end first.
        page->checkEntry(catalog()->entryWithID("notes"));
        page->checkEntry(catalog()->entryWithID("plain"));
        QVERIFY(page->progressBar->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(page->statusByID.value("plain").startsWith("Connected"), 20000);
        QVERIFY(page->progressBar->isHidden());
        // No check counts as current any more, although Notes is still waiting; its own status in
        // statusByID is what remembers that.
        QVERIFY(page->checkingID.isEmpty());
        QCOMPARE(page->statusByID.value("notes"), QString("Checking\u2026"));
        // Selecting the waiting entry must show its stored status and not the result of the other
        // check.
        select("notes");
        QCOMPARE(page->statusLabel->text(), QString("Checking\u2026"));
        // Lets the held answer through. The label must then change by itself, because the entry
        // that has just ended is the selected one.
        QVERIFY(standIn.release("notes"));
        QTRY_COMPARE_WITH_TIMEOUT(page->statusLabel->text(), QString("Connected \u2014 reports \u201cMaps\u201d"), 20000);
        QVERIFY(page->progressBar->isHidden());
    }

    // Appearing as a section checks the entries never checked (the built-in one and "plain"), and
    // only those.
    void appearingChecksTheUnchecked()
    {
        QVERIFY(manifestAt(kCasesPort, "Cases"));
        page->settingsSectionWillAppear();
        // The bar goes with the first check that ends: wait for each one's own outcome.
        const auto ended = [this](const QString &id) {
            // A failed check counts as ended too, which matters for Email: this test gives its
            // host no manifest. An empty status means that the check has not begun.
            return !page->statusByID.value(id).isEmpty() && page->statusByID.value(id) != QString("Checking\u2026");
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended("plain") && ended("builtin-email"), 20000);
        QVERIFY(page->progressBar->isHidden());
        QCOMPARE(hostRequests(standIn, "manifest", kCasesPort), 1);
        QCOMPARE(hostRequests(standIn, "manifest", kEmailPort), 1);
        // Notes has a fetch time from init(), so its host must not be asked.
        QCOMPARE(hostRequests(standIn, "manifest", kMapsPort), 0);
        select("plain");
        QCOMPARE(page->statusLabel->text(), QString("Connected \u2014 reports \u201cCases\u201d"));
    }
};

// Q_OBJECT is used in this .cpp file, so the moc output must be included after the class.
QTEST_MAIN(tst_AppsSettings)
#include "tst_appssettings.moc"
