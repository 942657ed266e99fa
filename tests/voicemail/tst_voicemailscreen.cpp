// The voicemail screen without a service: list replies, mailboxes, search, the header and row
// geometry, the list view, the bulk-action menu and the requests it hands to the application.

#include "KTSettings.h"
#include "KTTestRichText.h"
#include "VoicemailTestSupport.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using namespace VoicemailTest;

namespace {
// The outer JSON array is the argument list of a reply and each element is one argument, so
// "[[...]]" is a single list argument and "[42]" a single number. Text that does not parse gives
// an empty list, the same as a reply without arguments.
QVariantList args(const char *json)
{
    return QJsonDocument::fromJson(json).toVariant().toList();
}
} // namespace

// Drives one VoicemailViewController per test row by handing it replies and events directly, then
// reads its members, child widgets and signals. Most tests start with load(), which stands in for
// a list reply and replaces whatever the screen held. Functions ending in _data fill the columns
// that the test of the same name fetches, and init() and cleanup() run around each of those rows,
// so no filter, width or list carries over.
class tst_VoicemailScreen : public QObject
{
    Q_OBJECT
    VoicemailViewController *screen = nullptr;

    // Takes the first half of each option pair, the text shown to the user; the selector keeps the
    // extension itself as item data.
    QStringList optionLabels()
    {
        QStringList out;
        for (const auto &o : screen->mailboxOptions)
            out << o.first;
        return out;
    }
    // Sends the list as one argument that holds it, the shape that args("[[...]]") gives. An empty
    // list therefore means an empty mailbox and clears the rows, unlike a reply with no arguments.
    void load(const QVariantList &list) { screen->handleVoicemailsReply({QVariant(list)}); }

private Q_SLOTS:
    // The screen has to be shown, because isVisible() on its children stays false while their
    // window is hidden. Tests that set no size of their own rely on the 600 px width, at which the
    // header has room for the mailbox selector.
    void init()
    {
        screen = new VoicemailViewController;
        screen->resize(600, 500);
        screen->show();
    }
    // Also runs after a failed check, and deleting the screen takes its child widgets along,
    // including a message box that a test left open.
    void cleanup()
    {
        delete screen;
        screen = nullptr;
    }

    // Covers the shapes a reply can take: a list of maps, bare maps as arguments, mixed junk, an
    // empty list, and replies that hold no list at all. The last kind must leave the earlier row
    // "P" in place.
    void listReplies_data()
    {
        QTest::addColumn<QVariantList>("reply");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("status");
        // Newest first: C at 12:00 leads, A and D share 10:00 and stay in reply order, and B
        // without a date goes last. An item without is_read counts as unread, hence 4 unread.
        QTest::newRow("date ties keep reply order")
            << args(R"([[{"uuid":"A","date":"2026-01-01T10:00:00Z"},{"uuid":"B"},
                         {"uuid":"C","date":"2026-01-01T12:00:00Z"},{"uuid":"D","date":"2026-01-01T10:00:00Z"}]])")
            << QStringList{"C", "A", "D", "B"} << "4 voicemails (4 unread)";
        QTest::newRow("one map") << args(R"([{"uuid":"X","is_read":true}])") << QStringList{"X"} << "1 voicemail (0 unread)";
        // Each map argument counts as a voicemail of its own, and the string among them is skipped
        // without turning the reply into an error.
        QTest::newRow("one map per argument") << args(R"([{"uuid":"X"},{"uuid":"Y"},"junk"])") << QStringList{"X", "Y"}
                                              << "2 voicemails (2 unread)";
        QTest::newRow("items that are not maps") << args(R"([[1,{"uuid":"Z"},"x"]])") << QStringList{"Z"}
                                                 << "1 voicemail (1 unread)";
        // One argument that is an empty list is a valid answer, so "P" goes and the status shows
        // zero instead of an error.
        QTest::newRow("empty array empties") << args("[[]]") << QStringList{} << "0 voicemails (0 unread)";
        // A number is neither a list nor a map, so the reply counts as failed and the rows already
        // shown stay.
        QTest::newRow("number keeps rows") << args("[42]") << QStringList{"P"} << "Error loading voicemails";
        // A timed-out acknowledgement says nothing about the mailbox.
        QTest::newRow("no arguments keeps rows") << QVariantList{} << QStringList{"P"} << "Error loading voicemails";
    }
    void listReplies()
    {
        QFETCH(QVariantList, reply);
        QFETCH(QStringList, rows);
        QFETCH(QString, status);
        // With "P" loaded first, a list that was kept can be told from one that was emptied. The
        // spy is made after this load, so the signal of the load is not counted.
        load({voicemail("P")});
        QSignalSpy unread(screen, &VoicemailViewController::unreadCountChanged);
        // Shown by hand, so that finding it hidden afterwards proves that the reply hid it, on the
        // error path as well.
        screen->loadingBar->show();
        screen->handleVoicemailsReply(reply);
        QCOMPARE(uuids(screen->visibleVoicemails), rows);
        QCOMPARE(screen->statusLabel->text(), status);
        QVERIFY(screen->loadingBar->isHidden());
        // A failed reply changes no voicemail and must not announce an unread count; a good one
        // announces it exactly once, even when the list is empty.
        if (status.startsWith("Error"))
            QCOMPARE(unread.count(), 0);
        else
            QCOMPARE(unread.count(), 1);
    }

    // The expected labels start with "All Mailboxes". The rest come from the extensions reply if
    // it is successful, otherwise from the extensions found on the loaded voicemails.
    void mailboxes_data()
    {
        QTest::addColumn<QVariantList>("extensionsReply");
        QTest::addColumn<QStringList>("labels");
        // The voicemails carry 200, 100, 100 and 30: the duplicate merges, and the order is by
        // number, since as plain text "100" would come before "30".
        QTest::newRow("inferred and sorted") << QVariantList{} << QStringList{"All Mailboxes", "30", "100", "200"};
        // A name is added when it differs from the extension, so 101 gets "Sales" and 102 named
        // "102" stays bare. The entry without an extension and the plain string are dropped. The
        // reply replaces the inferred list, so 30 and 200 are gone.
        QTest::newRow("from vmextensions")
            << args(R"([{"success":true,"extensions":[{"extension":"103"},{"extension":"102","name":"102"},
                        {"extension":"101","name":"Sales"},{"name":"no ext"},"x"]}])")
            << QStringList{"All Mailboxes", "101 — Sales", "102", "103"};
        // Numeric extensions come first in number order, 9 before 100, then the others as text,
        // "ab" before "b".
        QTest::newRow("text order") << args(R"([{"success":true,"extensions":[{"extension":"b"},{"extension":"ab"},
                                                 {"extension":"100"},{"extension":"9"}]}])")
                                    << QStringList{"All Mailboxes", "9", "100", "ab", "b"};
        // The extensions in an unsuccessful reply are ignored, so 1 and 2 do not appear and the
        // list is inferred from the voicemails.
        QTest::newRow("not successful infers") << args(R"([{"success":false,"extensions":[{"extension":"1"},{"extension":"2"}]}])")
                                               << QStringList{"All Mailboxes", "30", "100", "200"};
    }
    void mailboxes()
    {
        QFETCH(QVariantList, extensionsReply);
        QFETCH(QStringList, labels);
        // The reply comes after the voicemails, so the inferred options already exist when it
        // either replaces them or leaves them standing.
        load({voicemail("a", "200"), voicemail("b", "100"), voicemail("c", "100"), voicemail("d", "30")});
        screen->handleVmExtensionsReply(extensionsReply);
        QCOMPARE(optionLabels(), labels);
        QCOMPARE(screen->mailboxSelector->count(), labels.size());
        QVERIFY(screen->hasMultipleMailboxes);
        QVERIFY(screen->mailboxSelector->isVisible());
    }

    // Mailbox extensions and every other text of a voicemail come from the service: seeded with
    // markup, neither the rows nor the Archive All confirmation (which names the mailbox) render it.
    void serviceTextIsNeverMarkup()
    {
        const QString hostile = KTTestRichText::hostileMarker();
        const QVariantMap texts{{"caller_id", hostile}, {"caller_name", hostile}, {"message", hostile},
                                {"summary", hostile}, {"sentiment", hostile},
                                {"notes", QVariantList{QVariantMap{{"rid", 1}, {"note_text", hostile}, {"author_name", hostile}}}}};
        // Two different extensions give the screen a choice of mailboxes, and one of them is the
        // markup itself, so it also reaches the selector and the row badge.
        load({voicemail("a", hostile, {}, texts), voicemail("b", "100", {}, texts)});
        screen->selectMailbox(hostile);
        QCOMPARE(screen->mailboxScopeLabel(), "mailbox " + hostile);
        QPointer<QMessageBox> box;
        // Registered before the button is pressed, so that it is in place when the dialog appears.
        // It writes to box by reference, which is why box must outlive the wait below.
        onNextDialog(screen, [&box](QWidget *w) { box = qobject_cast<QMessageBox *>(w); });
        screen->archiveAllPressed();
        // Runs the event loop until the dialog has been caught; the QPointer falls back to null if
        // the dialog is deleted meanwhile.
        QTRY_VERIFY(box);
        QVERIFY(box->informativeText().contains(hostile));
        // Collected while the box is still open, so that its window is searched along with the
        // rows.
        const QStringList found = KTTestRichText::findingsInAllWindows();
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
        box->reject();
    }

    // Two voicemails that share extension 200 make one mailbox: there is nothing to choose, the
    // selector hides, and the scope stays "all mailboxes" instead of naming 200.
    void oneMailbox()
    {
        load({voicemail("a", "200"), voicemail("b", "200")});
        QVERIFY(!screen->hasMultipleMailboxes);
        QVERIFY(screen->mailboxSelector->isHidden());
        QCOMPARE(screen->voicemailsInScope().size(), 2);
        QCOMPARE(screen->mailboxScopeLabel(), QString("all mailboxes"));
    }

    void mailboxFilterAndFallback()
    {
        load({voicemail("a", "101"), voicemail("b", "102"), voicemail("c", "102")});
        // Looks the entry up by its data, the bare extension, so a label such as "101 — Sales"
        // would be found the same way.
        const int index = screen->mailboxSelector->findData("102");
        screen->mailboxSelector->setCurrentIndex(index);
        // QComboBox emits activated() when a user picks an entry, not when setCurrentIndex() is
        // called, so the test emits it to play the user's part.
        Q_EMIT screen->mailboxSelector->activated(index);
        QCOMPARE(uuids(screen->visibleVoicemails), (QStringList{"b", "c"}));
        QCOMPARE(screen->mailboxScopeLabel(), QString("mailbox 102"));
        QCOMPARE(uuids(screen->voicemailsInScope()), (QStringList{"b", "c"}));
        // The new extension list no longer has 102, the mailbox being filtered on. The filter must
        // fall back to "all", or the screen would keep filtering by a mailbox that the selector
        // cannot show.
        screen->handleVmExtensionsReply(args(R"([{"success":true,"extensions":[{"extension":"101"},{"extension":"103"}]}])"));
        QCOMPARE(screen->mailboxFilter, QString("all"));
        QCOMPARE(screen->mailboxSelector->currentData().toString(), QString("all"));
    }

    // Each query hits one field of one voicemail, so the uuid that remains tells which field
    // matched. Matching ignores case: "AB" finds "Cabot" and "invoice" finds "INVOICE".
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("name, any case") << "AB" << QStringList{"n"};
        QTest::newRow("stored digits") << "4155550123" << QStringList{"d"};
        // The stored value holds digits alone, so this query matches the number as it is formatted
        // for display.
        QTest::newRow("formatted number") << "(415) 555-0123" << QStringList{"d"};
        QTest::newRow("transcript") << "gate" << QStringList{"t"};
        QTest::newRow("summary") << "invoice" << QStringList{"s"};
        // Spaces alone count as no query and leave every row in place, in reply order because none
        // has a date.
        QTest::newRow("blank") << "   " << QStringList{"n", "d", "t", "s"};
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        // Three of the four are read. The status therefore stays at "4 voicemails (1 unread)" for
        // every query: it counts the loaded list, not the rows left by the search.
        load({voicemail("n", {}, {}, {{"caller_name", "Cabot"}, {"is_read", true}}),
              voicemail("d", {}, {}, {{"caller_id", "4155550123"}, {"is_read", true}}),
              voicemail("t", {}, {}, {{"message", "The Gate code"}}),
              voicemail("s", {}, {}, {{"summary", "Wants the INVOICE"}, {"is_read", true}})});
        screen->searchField->setText(query);
        QCOMPARE(uuids(screen->visibleVoicemails), rows);
        QCOMPARE(screen->statusLabel->text(), QString("4 voicemails (1 unread)"));
    }

    // An event names its voicemail either by a bare uuid string or by a map with a "uuid" key, and
    // both forms must work.
    void pushedEvents()
    {
        load({voicemail("a"), voicemail("b")});
        QSignalSpy unread(screen, &VoicemailViewController::unreadCountChanged);
        screen->handleReadEvent(QVariant("a"), true);
        screen->handleReadEvent(QVariantMap{{"uuid", "b"}}, true);
        QCOMPARE(unread.last().at(0).toInt(), 0);
        screen->handleReadEvent(QVariantMap{{"uuid", "b"}}, false);
        QCOMPARE(unread.last().at(0).toInt(), 1);
        // A number names no voicemail, so the event is dropped without a signal. The count stays
        // at three, one for each of the events before it.
        screen->handleReadEvent(QVariant(42), true);
        QCOMPARE(unread.count(), 3);
        screen->handleArchivedEvent(QVariant("a"));
        QCOMPARE(uuids(screen->allVoicemails), QStringList{"b"});
        // Archiving takes a voicemail out of the list while archived ones are hidden, as happened
        // to "a". Once they are shown, "b" stays in the list and is marked archived instead.
        screen->showArchived = true;
        screen->handleArchivedEvent(QVariant("b"));
        QCOMPARE(uuids(screen->allVoicemails), QStringList{"b"});
        QVERIFY(screen->allVoicemails[0]->isArchived);
    }

    // The search field ends 8 px before the menu button, which starts at width - 38: at 600 that
    // is 434 + 120 = 554 = 562 - 8, and at 200 it is 84 + 70 = 154 = 162 - 8. At 200 the selector
    // stays hidden although there are two mailboxes.
    void header_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("mailboxes");
        QTest::addColumn<int>("searchX");
        QTest::addColumn<int>("searchWidth");
        QTest::addColumn<bool>("selector");
        QTest::newRow("200") << 200 << true << 84 << 70 << false;
        QTest::newRow("600 one mailbox") << 600 << false << 434 << 120 << false;
        QTest::newRow("600 several") << 600 << true << 434 << 120 << true;
    }
    void header()
    {
        QFETCH(int, width);
        QFETCH(bool, mailboxes);
        QFETCH(int, searchX);
        QFETCH(int, searchWidth);
        QFETCH(bool, selector);
        if (mailboxes)
            load({voicemail("a", "101"), voicemail("b", "102")});
        // A height of 30 is less than the 40 px above the table, so the table must get height 0
        // and not a negative one.
        screen->resize(width, 30);
        QCOMPARE(screen->menuButton->geometry(), QRect(width - 38, 8, 26, 24));
        QCOMPARE(screen->searchField->geometry(), QRect(searchX, 8, searchWidth, 24));
        QCOMPARE(screen->mailboxSelector->isVisible(), selector);
        int left = searchX;
        if (selector) {
            // The selector's natural width depends on font and style, so the expected value is
            // computed here and held between 90 and 200 px.
            const int m = std::clamp(screen->mailboxSelector->sizeHint().width(), 90, 200);
            QCOMPARE(screen->mailboxSelector->geometry(), QRect(searchX - 8 - m, 8, m, 24));
            left = searchX - 8 - m;
        }
        // The label starts at 12 and stops 8 px before its right neighbour, hence left - 20. With
        // the search field at 84 that gives 64 px; 40 is the least it may shrink to.
        QCOMPARE(screen->statusLabel->geometry(), QRect(12, 10, std::max(left - 20, 40), 20));
        QCOMPARE(screen->tableView->geometry(), QRect(0, 40, width, 0));
        QCOMPARE(screen->surfaceTitle(), QString("Voicemail"));
    }

    // The slider starts at 143 and takes width - 286, but at least 20: 114 at 400, 314 at 600, and
    // 20 at 250, where the difference would be negative. The duration follows 4 px after it, for
    // example 143 + 114 + 4 = 261.
    void plainRowGeometry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("sliderWidth");
        QTest::addColumn<int>("durationX");
        QTest::newRow("400") << 400 << 114 << 261;
        QTest::newRow("250") << 250 << 20 << 167;
        QTest::newRow("600") << 600 << 314 << 461;
    }
    void plainRowGeometry()
    {
        QFETCH(int, width);
        QFETCH(int, sliderWidth);
        QFETCH(int, durationX);
        // Being read, with no number, date or text, this voicemail gives the smallest row. Its
        // duration arrives as a string of seconds, and "75" must show as 1:15.
        load({voicemail("a", {}, {}, {{"is_read", true}, {"vm_duration", "75"}})});
        QCOMPARE(screen->heightForRow(0, width), 126);
        // Row 1 is past the end of the list. It must still give a height, 80, and no widget,
        // instead of reading beyond the list.
        QCOMPARE(screen->heightForRow(1, width), 80);
        QVERIFY(!screen->viewForRow(1, width));
        // The test takes ownership of the row widget, which is built for it here apart from those
        // the table holds.
        std::unique_ptr<QWidget> row(screen->viewForRow(0, width));
        QCOMPARE(row->size(), QSize(width, 126));
        auto *body = row->findChild<QLabel *>("transcriptLabel");
        QCOMPARE(body->text(), QString("No transcription available"));
        QCOMPARE(body->geometry(), QRect(12, 40, width - 36, 18));
        QCOMPARE(row->findChild<QToolButton *>("play_0")->geometry(), QRect(71, 72, 28, 28));
        QCOMPARE(row->findChild<QSlider *>("playbackSlider")->geometry(), QRect(143, 76, sliderWidth, 20));
        QCOMPARE(row->findChild<QLabel *>("durationLabel")->geometry().x(), durationX);
        QCOMPARE(row->findChild<QLabel *>("durationLabel")->text(), QString("1:15"));
        auto *name = row->findChild<QLabel *>("nameLabel");
        // The label may hold a shortened name, in which case the whole of it must be in the tool
        // tip.
        QVERIFY(name->text() == "Unknown" || name->toolTip().contains("Unknown"));
        // Where the name would not keep its whole beside the (empty) date, the row shows no date
        // and the name may use the line up to the buttons.
        const int advance = QFontMetrics(name->font()).horizontalAdvance("Unknown") + 4;
        // The name gets the text's own width when there is room and never less than 60 px. The
        // room is 600 - 156 - 114 - 50 - 24 = 256 at 600, 220 at 400 and 70 at 250.
        QCOMPARE(name->width(), width >= 600 ? std::max(std::min(width - 156 - 114 - 50 - 24, advance), 60)
                                             : std::max(std::min(width - 156 - 24, advance), 60));
        // A read voicemail has no unread bar, and one without a number offers neither a call nor
        // "See All Calls". The contact button, checked at the end, is there regardless.
        QVERIFY(!row->findChild<QWidget *>("unreadBar"));
        QVERIFY(!row->findChild<QToolButton *>("callButton"));
        QVERIFY(!row->findChild<QPushButton *>("seeAllButton"));
        // No number: L = W - 156; without a date the date label is 50 px.
        const int L = width - 156;
        auto *date = row->findChild<QLabel *>("dateLabel");
        // At 600, L is 444, so the empty date label sits at x 274. At the narrower widths the
        // label is not created at all.
        if (width >= 600)
            QCOMPARE(date->geometry(), QRect(L - 170, 8, 50, 18));
        else
            QVERIFY(!date);
        QCOMPARE(row->findChild<QToolButton *>("contactButton")->toolTip().contains("Open contact for"), true);
    }

    // Rows in a narrowing pane (a voicemail screen beside another is 320 px at the least): the
    // texts, buttons and player never lie over one another, each text fits its label (cut ones
    // end in "…"), and a cut name keeps at least as much of its line as any other text there.
    // Where one line leaves the name too little, date, number and "See All Calls" go to a line
    // of their own under it.
    void rowsInANarrowPane_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("mailboxes");
        // Each width runs with and without mailboxes, because the "Ext" badge is one more item
        // competing for the name's line.
        for (const int width : {600, 480, 420, 360, 320, 305, 290, 270}) {
            QTest::newRow(qPrintable(QString::number(width))) << width << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, mailboxes").arg(width))) << width << true;
        }
    }
    void rowsInANarrowPane()
    {
        QFETCH(int, width);
        QFETCH(bool, mailboxes);
        // Built from the current local date and then converted to UTC, so that the voicemail falls
        // on today in local time whatever day and time zone the test runs in.
        const QString today = QDateTime(QDate::currentDate(), QTime(6, 20)).toUTC().toString(Qt::ISODate);
        const QString yesterday = QDateTime(QDate::currentDate().addDays(-1), QTime(13, 56)).toUTC().toString(Qt::ISODate);
        const QVariantMap note{{"rid", 5}, {"note_text", "Prefers a call before 10 am."}, {"author_id", 99},
                               {"author_name", "Demo User"}, {"date", "2026-12-27T23:56:00.000Z"}};
        // The rows mix a note with a summary, a long name with a transcript, a long name without a
        // number, and a three-digit number. How the fixed date sorts against the relative ones
        // depends on the day of the run, so the checks below read what they need from each row and
        // not from its index.
        load({voicemail("a", mailboxes ? "201" : "", today,
                        {{"caller_id", "15555550142"}, {"caller_name", "Carla Mendes"},
                         {"summary", "Container arrives Tuesday morning."}, {"notes", QVariantList{note}}}),
              voicemail("b", mailboxes ? "202" : "", yesterday,
                        {{"caller_id", "15555550177"}, {"caller_name", "Northwind Supplies International"}, {"is_read", true},
                         {"message", "Hello, Northwind Supplies here, returning your call about the order."}}),
              voicemail("c", "", "2026-11-03T09:15:00Z", {{"caller_name", "Harbour Freight Logistics Dispatch"}}),
              voicemail("d", "", yesterday, {{"caller_id", "202"}, {"caller_name", "Ann Lee"}})});
        int numbers = 0;
        for (int row = 0; row < 4; ++row) {
            std::unique_ptr<QWidget> w(screen->viewForRow(row, width));
            // The table places rows by heightForRow(), so a widget of another height would overlap
            // the next row or leave a gap.
            QCOMPARE(w->size(), QSize(width, screen->heightForRow(row, width)));
            const QString at = QStringLiteral("row %1 at %2: ").arg(row).arg(width);
            // What the row draws: every child but the click areas laid over the name and body and
            // the unread bar at the very edge.
            QList<QWidget *> drawn;
            // Limited to direct children, because a nested widget's geometry is relative to its
            // own parent and cannot be compared with the others.
            for (QWidget *child : w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
                if (child->objectName() != QLatin1String("readToggle") && child->objectName() != QLatin1String("unreadBar"))
                    drawn << child;
            }
            for (QWidget *child : std::as_const(drawn)) {
                const QRect g = child->geometry();
                QVERIFY2(g.left() >= 0 && g.right() < width, qPrintable(at + child->objectName() + " leaves the row"));
                for (QWidget *other : std::as_const(drawn)) {
                    QVERIFY2(other == child || !g.intersects(other->geometry()),
                             qPrintable(at + child->objectName() + " lies over " + other->objectName()));
                }
                auto *label = qobject_cast<QLabel *>(child);
                // A wrapping label may hold text longer than its width, so the one-line measure
                // below does not apply to it.
                if (!label || label->wordWrap() || label->text().isEmpty())
                    continue;
                QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= g.width(),
                         qPrintable(at + label->objectName() + " wider than its label: " + label->text()));
                // A cut text says so, and keeps its whole in the tool tip.
                if (!label->toolTip().isEmpty())
                    QVERIFY2(label->text().endsWith(QStringLiteral("…")), qPrintable(at + label->text()));
            }
            auto *name = w->findChild<QLabel *>("nameLabel");
            QVERIFY(name);
            if (name->text().endsWith(QStringLiteral("…"))) {
                // A widget that starts at or below the name's last pixel row is on another line
                // and may have any width. One on the same line may not be wider than a name that
                // had to be cut.
                for (const char *other : {"dateLabel", "numberLabel", "seeAllButton", "mailboxBadge"}) {
                    QWidget *o = w->findChild<QWidget *>(other);
                    QVERIFY2(!o || o->y() >= name->geometry().bottom() || o->width() <= name->width(),
                             qPrintable(at + "the cut name has less of its line than " + other));
                }
            }
            // Every row still offers its date, and its number and "See All Calls" where it has a
            // number: the number whole, or cut with "…" (then whole in its tool tip).
            QVERIFY2(w->findChild<QLabel *>("dateLabel"), qPrintable(at + "no date"));
            QCOMPARE(bool(w->findChild<QPushButton *>("seeAllButton")), bool(w->findChild<QToolButton *>("callButton")));
            // The row's call button names the number.
            auto *call = w->findChild<QToolButton *>("callButton");
            // Everything after the first space of the tool tip is the number, which keeps a
            // formatted number with spaces of its own whole.
            const QString number = call ? call->toolTip().section(' ', 1) : QString();
            auto *numberLabel = w->findChild<QLabel *>("numberLabel");
            QCOMPARE(bool(numberLabel), !number.isEmpty());
            numbers += numberLabel ? 1 : 0;
            if (numberLabel)
                QVERIFY2(numberLabel->text() == number || (numberLabel->text().endsWith("…") && numberLabel->toolTip().contains(number)),
                         qPrintable(at + numberLabel->text()));
        }
        // Three of the four voicemails have a caller number. Without this total the checks above
        // would also pass if rows dropped both the number and the call button.
        QCOMPARE(numbers, 3);
    }

    void unreadArchivedAndNotes()
    {
        // Neither voicemail has a date, so "u" is row 0 and "z" is row 1. The flag is_archived
        // comes as the number 1 and must be read as true.
        load({voicemail("u", "101", {}, {{"caller_id", "4155550123"}, {"caller_name", "Ann"},
                                         {"message", "Call me"},
                                         {"notes", QVariantList{QVariantMap{{"rid", 5}, {"note_text", "Other's note"},
                                                                            {"author_id", 99}, {"author_name", "Bo"}},
                                                                QVariantMap{{"rid", 6}, {"note_text", "Mine"}, {"author_id", 7}}}}}),
              voicemail("z", "102", {}, {{"is_archived", 1}, {"is_read", true}})});
        // Set before the row is built, because building it compares the user with each note's
        // author_id. Note 6 by author 7 gets edit and delete buttons, note 5 by author 99 no edit
        // button.
        screen->userId = 7;
        const int W = 600;
        std::unique_ptr<QWidget> row(screen->viewForRow(0, W));
        QVERIFY(row->findChild<QWidget *>("unreadBar"));
        QCOMPARE(row->findChild<QWidget *>("unreadBar")->geometry(), QRect(0, 0, 3, row->height()));
        QCOMPARE(row->findChild<QLabel *>("nameLabel")->font().weight(), QFont::DemiBold);
        QCOMPARE(row->findChild<QWidget *>("readToggle")->toolTip(), QString("Mark as read"));
        QCOMPARE(row->findChild<QLabel *>("mailboxBadge")->text(), QString("Ext 101"));
        QVERIFY(row->findChild<QToolButton *>("callButton"));
        QVERIFY(!row->findChild<QToolButton *>("editNote_5"));
        QVERIFY(row->findChild<QToolButton *>("editNote_6"));
        QVERIFY(row->findChild<QToolButton *>("deleteNote_6"));
        // QRect::right() is the last pixel inside, so W - 25 means that the author ends 24 px
        // before the row's edge.
        QCOMPARE(row->findChild<QLabel *>("noteAuthor")->geometry().right(), W - 25);
        auto *seeAll = row->findChild<QPushButton *>("seeAllButton");
        QCOMPARE(seeAll->geometry().right() + 1, W - 163);
        // The number is 105 px wide and starts 114 px before the "See All Calls" button, which
        // leaves a gap of 9 px between them.
        QCOMPARE(row->findChild<QLabel *>("numberLabel")->geometry(), QRect(seeAll->x() - 114, 8, 105, 18));
        // Height: the notes block and the transcript grow the row by what they measure.
        const int h = screen->heightForRow(0, W);
        QCOMPARE(row->height(), h);
        // The exact height depends on the font, so this is a lower bound: 126 for the plain row
        // plus more than 26 for each of the two notes, 178 in all.
        QVERIFY(h > 126 + 2 * 26);

        std::unique_ptr<QWidget> archived(screen->viewForRow(1, W));
        QCOMPARE(archived->findChild<QToolButton *>("archiveButton")->toolTip().contains("Unarchive"), true);
        // An archived row is dimmed as a whole by an effect on the row widget, so its children
        // need no colours of their own.
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(archived->graphicsEffect());
        QVERIFY(effect);
        QCOMPARE(effect->opacity(), 0.5);
    }

    // A click on the overlay changes the voicemail and the unread count at once, with no reply
    // from a service.
    void clickingTheRowTogglesRead()
    {
        load({voicemail("u", {}, {}, {{"caller_name", "Ann"}})});
        QSignalSpy unread(screen, &VoicemailViewController::unreadCountChanged);
        QWidget *row = rowWidget(screen, 0);
        QVERIFY(row);
        QWidget *toggle = row->findChild<QWidget *>("readToggle");
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(screen->allVoicemails[0]->isRead);
        QCOMPARE(unread.last().at(0).toInt(), 0);
        // The row is looked up again because the change may have rebuilt it; the pointer taken
        // before the click must not be used any more.
        QVERIFY(!rowWidget(screen, 0)->findChild<QWidget *>("unreadBar"));
    }

    void tableView()
    {
        QVariantList list;
        // The hours run down from 20 to 13, so that "v0" is the newest and row i shows "v"
        // followed by i. The transcripts grow from 0 to 280 words, which gives the rows different
        // heights.
        for (int i = 0; i < 8; ++i)
            list << voicemail(QString("v%1").arg(i), {}, QString("2026-01-01T%1:00:00Z").arg(20 - i, 2, 10, QChar('0')),
                              {{"message", QString("word ").repeated(i * 40)}});
        screen->resize(600, 440);
        load(list);
        // The scroll bar that the rows call for narrows the viewport once events run.
        QTest::qWait(20);
        VMTableView *view = screen->tableView;
        const int w = view->viewport()->width();
        // Eight rows have nine offsets: each entry is the top of its row, and the last is the
        // height of all rows together.
        QCOMPARE(view->rowOffsets.size(), 9);
        int total = 0;
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(view->rowOffsets[i], total);
            total += screen->heightForRow(i, w);
        }
        QCOMPARE(view->rowOffsets.last(), total);
        const int h = view->viewport()->height();
        // The range is what does not fit in the viewport and stops at 0 when everything fits.
        QCOMPARE(view->verticalScrollBar()->maximum(), std::max(total - h, 0));
        QCOMPARE(view->verticalScrollBar()->pageStep(), h);
        // Even rows take the Base colour and odd rows AlternateBase, counted by position in the
        // visible list.
        QCOMPARE(rowWidget(screen, 0)->palette().color(QPalette::Window), view->palette().color(QPalette::Base));
        QCOMPARE(rowWidget(screen, 1)->palette().color(QPalette::Window), view->palette().color(QPalette::AlternateBase));

        // A row that ends exactly at the scroll value is not shown.
        view->verticalScrollBar()->setValue(view->rowOffsets[1]);
        QVERIFY(!rowWidget(screen, 0));
        QVERIFY(rowWidget(screen, 1));
        QCOMPARE(rowWidget(screen, 1)->geometry(), QRect(0, 0, w, view->rowOffsets[2] - view->rowOffsets[1]));
        // Row 1 is now at the top, so a later row has a widget exactly when its top lies above the
        // viewport's lower edge. Rows further down have none until they are scrolled to.
        for (int i = 2; i < 8; ++i)
            QCOMPARE(rowWidget(screen, i) != nullptr, view->rowOffsets[i] < view->rowOffsets[1] + h);

        // A height-only resize keeps the row widgets; a width change makes them again.
        QPointer<QWidget> kept = rowWidget(screen, 1);
        screen->resize(600, 400);
        QCOMPARE(rowWidget(screen, 1), kept.data());
        screen->resize(500, 400);
        QTRY_VERIFY(!kept);

        // A filter change that moves a voicemail to an even row gives it the Base background.
        screen->searchField->setText("v");
        // The list is replaced while the filter is still set. After the field is cleared, "x" is
        // the newer one in row 0, and "y" is in row 1 with the odd-row colour.
        load({voicemail("x", {}, "2026-01-02T10:00:00Z"), voicemail("y", {}, "2026-01-01T10:00:00Z")});
        screen->searchField->clear();
        QCOMPARE(rowWidget(screen, 1)->palette().color(QPalette::Window), view->palette().color(QPalette::AlternateBase));
        // This is a valid empty reply, so the rows go, the scroll range returns to 0 and no row
        // widget may remain.
        load({});
        QCOMPARE(view->verticalScrollBar()->maximum(), 0);
        QVERIFY(!view->rowWidgets || view->rowWidgets->isEmpty());
    }

    void requestSignals()
    {
        // Without dates the two keep reply order: "n", which has no number, is row 0, and "c",
        // which has one, is row 1.
        load({voicemail("n"), voicemail("c", {}, {}, {{"caller_id", "4155550123"}, {"caller_name", "Ann"}})});
        QSignalSpy call(screen, &VoicemailViewController::didRequestCallToNumber);
        QSignalSpy contact(screen, &VoicemailViewController::didRequestContactForNumber);
        QSignalSpy text(screen, &VoicemailViewController::didRequestTextToNumber);
        QSignalSpy all(screen, &VoicemailViewController::didRequestSeeAllCallsForNumber);
        // Row 1 has no caller number (rows without date keep reply order).
        screen->callBackPressed(0);
        screen->messagePressed(0);
        screen->seeAllCallsPressed(0);
        // Unlike the other three requests, a contact can be asked for without a number; number and
        // name are then both empty strings.
        screen->contactPressed(0);
        // Row 5 does not exist, so the press must be ignored.
        screen->callBackPressed(5);
        QCOMPARE(call.count() + text.count() + all.count(), 0);
        QCOMPARE(contact.count(), 1);
        QCOMPARE(contact.at(0), (QVariantList{QString(), QString()}));
        // Each button is found afresh through rowWidget(), so no pointer is carried from one click
        // to the next. Number requests carry the stored digits, not the formatted text.
        rowWidget(screen, 1)->findChild<QToolButton *>("callButton")->click();
        rowWidget(screen, 1)->findChild<QToolButton *>("messageButton")->click();
        rowWidget(screen, 1)->findChild<QPushButton *>("seeAllButton")->click();
        rowWidget(screen, 1)->findChild<QToolButton *>("contactButton")->click();
        QCOMPARE(call.at(0).at(0).toString(), QString("4155550123"));
        QCOMPARE(text.at(0).at(0).toString(), QString("4155550123"));
        QCOMPARE(all.at(0).at(0).toString(), QString("4155550123"));
        QCOMPARE(contact.at(1), (QVariantList{QString("4155550123"), QString("Ann")}));
    }

    // The two flags tell which bulk actions have something to work on, and the last column whether
    // the menu takes over the mailbox choice from the header.
    void actionsMenu_data()
    {
        QTest::addColumn<QVariantList>("list");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("markAll");
        QTest::addColumn<bool>("archiveAll");
        QTest::addColumn<bool>("mailboxMenu");
        QTest::newRow("only archived") << QVariantList{voicemail("a", {}, {}, {{"is_archived", 1}})} << 600 << false << false << false;
        // The unread voicemail is archived, so it does not enable "Mark All Read". The other is
        // read but not archived, which is enough for "Archive All…".
        QTest::newRow("unread but archived") << QVariantList{voicemail("a", {}, {}, {{"is_archived", 1}}),
                                                             voicemail("b", {}, {}, {{"is_read", true}})}
                                             << 600 << false << true << false;
        QTest::newRow("wide header, several mailboxes")
            << QVariantList{voicemail("a", "101"), voicemail("b", "102")} << 600 << true << true << false;
        // At 300 px the header has no room for the selector, so the menu must offer the mailboxes;
        // at 600 the same list adds no such entry.
        QTest::newRow("narrow header") << QVariantList{voicemail("a", "101"), voicemail("b", "102")} << 300 << true << true << true;
    }
    void actionsMenu()
    {
        QFETCH(QVariantList, list);
        QFETCH(int, width);
        QFETCH(bool, markAll);
        QFETCH(bool, archiveAll);
        QFETCH(bool, mailboxMenu);
        screen->resize(width, 400);
        load(list);
        QStringList seen;
        QMap<QString, bool> enabled;
        QObject reader; // a reader that found no menu ends here instead of writing into a finished frame
        // Armed before the menu opens, because the results are compared as soon as
        // showActionsMenu() returns. The timer therefore has to read and close the menu while that
        // call is still running.
        QTimer::singleShot(50, &reader, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *a : menu->actions()) {
                if (a->isSeparator())
                    continue;
                seen << a->text();
                enabled[a->text()] = a->isEnabled();
            }
            menu->close();
        });
        screen->showActionsMenu();
        QStringList expected{"Mark All Read", "Archive All…", "Show Archived"};
        if (mailboxMenu)
            expected << "Mailbox";
        // Checks the order of the entries too, and fails on an empty list if no menu was found.
        QCOMPARE(seen, expected);
        QCOMPARE(enabled["Mark All Read"], markAll);
        QCOMPARE(enabled["Archive All…"], archiveAll);
    }

    void archiveAllQuestion_data()
    {
        QTest::addColumn<QVariantList>("list");
        QTest::addColumn<QString>("mailbox");
        QTest::addColumn<QString>("question");
        // An empty mailbox column means that none is selected. A single voicemail takes the
        // singular, "1 voicemail".
        QTest::newRow("one, all mailboxes") << QVariantList{voicemail("a")} << "" << "Archive all 1 voicemail in all mailboxes?";
        // The fourth voicemail lies in 202, so with 201 selected the question must speak of 3, not
        // 4.
        QTest::newRow("three in 201") << QVariantList{voicemail("a", "201"), voicemail("b", "201"), voicemail("c", "201"),
                                                      voicemail("d", "202")}
                                      << "201" << "Archive all 3 voicemails in mailbox 201?";
    }
    void archiveAllQuestion()
    {
        QFETCH(QVariantList, list);
        QFETCH(QString, mailbox);
        QFETCH(QString, question);
        load(list);
        if (!mailbox.isEmpty())
            screen->selectMailbox(mailbox);
        // Selecting a mailbox in code must also move the selector, so that the header names the
        // same mailbox as the question.
        if (!mailbox.isEmpty())
            QCOMPARE(screen->mailboxSelector->currentData().toString(), mailbox);
        const QStringList before = uuids(screen->allVoicemails);
        screen->archiveAllPressed();
        // The box is looked for right after the call, so archiveAllPressed() has to return with
        // the question still open. It is found as a child of the screen.
        auto *box = screen->findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Archive All Voicemails"));
        QCOMPARE(box->informativeText(), question);
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == "Cancel")
                b->click();
        }
        // After Cancel the list must be unchanged, in content and in order.
        QCOMPARE(uuids(screen->allVoicemails), before);
    }

    // The frame saved is that of the window around the screen, not of the screen itself, which is
    // why the screen is put inside a 640 by 480 window first.
    void windowFrame()
    {
        QWidget window;
        window.setGeometry(100, 120, 640, 480);
        // A null window is refused with false instead of being resized.
        QVERIFY(!VoicemailViewController::restoreWindowFrame(nullptr));
        screen->setParent(&window);
        screen->saveWindowFrame();
        QWidget other;
        QVERIFY(VoicemailViewController::restoreWindowFrame(&other));
        QCOMPARE(other.size(), QSize(640, 480));
        // Takes the screen out again before the window goes out of scope. The window would
        // otherwise delete it as a child, and cleanup() would delete it a second time.
        screen->setParent(nullptr);
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(tst_VoicemailScreen)
#include "tst_voicemailscreen.moc"
