// The command palette: which results a query gives and in what order, and the keys and clicks
// that choose one.
#include "KTCommandPalette.h"
#include "KTLogCapture.h"
#include "KTSettingsViewController.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// Each row is id, title, keywords and description, in that order. A row without a description
// gives a result with an empty detail, as callhistory does. A row of two strings gives no result,
// so an empty query lists three of these four.
const QList<QStringList> kScreens{
    {"phone", "Phone", "dial keypad number", "Dial a number, search recent calls, and see the call you are on."},
    {"callhistory", "Call History", "recent calls log"},
    {"voicemail", "Voicemail", "voice messages inbox", "Listen to your messages."},
    {"broken", "Too short"},
};

// Each call builds an equal item, so a test can compare the item a result carries with a fresh
// one.
KTWidgetInventoryItem notesItem()
{
    KTWidgetInventoryItem item;
    item.id = "w-17";
    item.appId = "app.notes";
    item.url = "https://notes.example/app";
    item.label = "Voice Notes";
    item.iconSymbol = "note.text";
    item.standalone = false;
    return item;
}

QString describe(const KTPaletteResult &r)
{
    // The kind number fills %1 first, then the five strings go in together in one pass, so a
    // percent sign inside a title is not taken for a place marker. The widget item is not part of
    // this text and has a test of its own.
    return QStringLiteral("%1|%2|%3|%4|%5|%6").arg(r.kind).arg(r.title, r.kindLabel, r.detail, r.targetId, r.value);
}

QStringList describeAll(const QList<KTPaletteResult> &results)
{
    QStringList out;
    for (const KTPaletteResult &r : results)
        out << describe(r);
    return out;
}

// The last bar is followed by an empty value: a screen is identified by its target id alone. The
// leading 0 is the kind of a screen; the rows below use 1 for a call, 2 for a meeting, 3 for a
// setting and 4 for a widget.
const QString kPhone = "0|Phone|Screen|Dial a number, search recent calls, and see the call you are on.|phone|";
const QString kHistory = "0|Call History|Screen||callhistory|";
const QString kVoicemail = "0|Voicemail|Screen|Listen to your messages.|voicemail|";
} // namespace

// Each test builds its own palette with makePalette, then asks resultsForQuery directly or works
// the field and the list as a user would. The palettes have no parent and delete themselves when
// closed, so a test that leaves its palette open deletes it by hand.
class tst_CommandPalette : public QObject
{
    Q_OBJECT

    KTCommandPalette *makePalette()
    {
        auto *palette = new KTCommandPalette(nullptr);
        palette->setAttribute(Qt::WA_DeleteOnClose);
        palette->setScreenEntries(kScreens);
        QList<QStringList> settings;
        // These are the program's own settings rows, so the texts expected for "VOLUME" and "mic",
        // and the 17 in the log line, change when those rows do.
        for (const KTSettingsSearchItem &row : KTSettingsViewController::searchableItems())
            settings << row;
        // Settings rows are section, item, title, keywords and description. With four strings the
        // description is empty but the row is still found by its keywords: "fourstrings" gives
        // "3|Short Row|Settings||general|short".
        settings << QStringList{"general", "short", "Short Row", "fourstrings"} << QStringList{"general", "x", "Bad"};
        palette->setSettingsItems(settings);
        palette->setWidgetEntries({{"Voice Notes", "notes recorder dictation", "Notes for calls", notesItem()},
                                   {"Maps", "directions", "", KTWidgetInventoryItem{}}});
        return palette;
    }

    // Both helpers search by type alone and take the first match, so a second line edit or list
    // inside the palette could make them return the wrong one.
    static QLineEdit *field(KTCommandPalette *p) { return p->findChild<QLineEdit *>(); }
    static QListWidget *list(KTCommandPalette *p) { return p->findChild<QListWidget *>(); }

private Q_SLOTS:
    void resultOrder_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // With no query the screens are listed in the order they were given, without settings or
        // widgets. A query of spaces counts as empty.
        QTest::newRow("empty") << "" << QStringList{kPhone, kHistory, kVoicemail};
        QTest::newRow("blank") << "   " << QStringList{kPhone, kHistory, kVoicemail};
        QTest::newRow("ten digits") << "555 123 4567" << QStringList{"1|Call 555 123 4567|Place a call|||5551234567"};
        // A call is offered from seven digits on: "555 123" has six and gives nothing, "555 1234"
        // has seven. The title keeps the text as typed, while the value keeps just what can be
        // dialled.
        QTest::newRow("six digits") << "555 123" << QStringList{};
        QTest::newRow("seven digits") << "555 1234" << QStringList{"1|Call 555 1234|Place a call|||5551234"};
        QTest::newRow("letters and digits") << "ext 555 1234" << QStringList{"1|Call ext 555 1234|Place a call|||5551234"};
        // Outer spaces are dropped from the title, and the plus sign stays in the number to dial.
        QTest::newRow("international") << " +44 20 7946 0958 "
                                       << QStringList{"1|Call +44 20 7946 0958|Place a call|||+442079460958"};
        QTest::newRow("star and hash") << "*72 555 1234#" << QStringList{"1|Call *72 555 1234#|Place a call|||*725551234#"};
        // Digits of another script count towards the seven and are turned into 0 to 9 in the
        // value, while the title shows them as typed.
        QTest::newRow("other digits") << QString::fromUtf8("٥٥٥١٢٣٤")
                                      << QStringList{QString::fromUtf8("1|Call ٥٥٥١٢٣٤|Place a call|||5551234")};
        // Four characters, a hyphen and four more make a meeting code. The title shows it in
        // capitals with the hyphen, the value without it.
        QTest::newRow("code with hyphen") << "abcd-efgh" << QStringList{"2|Join meeting ABCD-EFGH|Video|||ABCDEFGH"};
        // Without a hyphen, eight letters are taken as a plain word. A digit among the eight is
        // enough to make them a code, as in the next row, whose four digits are too few for a
        // call.
        QTest::newRow("letters only") << "abcdefgh" << QStringList{};
        QTest::newRow("code held back")
            << "ab12cd34" << QStringList{"2|Join meeting AB12-CD34|Video|||AB12CD34"};
        // Eight digits are both a number and a code, so both rows appear, the call before the
        // meeting.
        QTest::newRow("digits with hyphen")
            << "1234-5678"
            << QStringList{"1|Call 1234-5678|Place a call|||12345678", "2|Join meeting 1234-5678|Video|||12345678"};
        QTest::newRow("eight digits") << "12345678"
                                      << QStringList{"1|Call 12345678|Place a call|||12345678",
                                                     "2|Join meeting 1234-5678|Video|||12345678"};
        QTest::newRow("nine characters") << "abcd-efgh1" << QStringList{};
        // The query has to occur in one piece: "call hist" is part of "Call History", "history
        // call" is not.
        QTest::newRow("substring") << "call hist" << QStringList{kHistory};
        QTest::newRow("not a substring") << "history call" << QStringList{};
        QTest::newRow("screen then settings")
            << "VOLUME" << QStringList{"3|Ring Volume|Settings|How loud an incoming call rings.|general|ring.audio.volume"};
        QTest::newRow("four-string setting") << "fourstrings" << QStringList{"3|Short Row|Settings||general|short"};
        // The widget row has neither target id nor value; what it stands for travels in its widget
        // item.
        QTest::newRow("screens, settings, widgets")
            << "voice"
            << QStringList{kVoicemail, "4|Voice Notes|Add app|Notes for calls||"};
        QTest::newRow("everything but a hyphen code")
            << "mic"
            << QStringList{"3|Microphone|Settings|Which microphone calls use. Only this app's calls change; the desktop's "
                           "own default stays as it is.|audiovideo|audio.input",
                           "3|Test Microphone|Settings|Watch a live level meter to check the microphone is picking you "
                           "up.|audiovideo|audio.micTest"};
        QTest::newRow("plus as a query") << "+" << QStringList{};
    }
    void resultOrder()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        KTCommandPalette *palette = makePalette();
        // The same query is checked twice, first through the function and then through the field
        // and the list, so that the two cannot drift apart.
        QCOMPARE(describeAll(palette->resultsForQuery(query)), expected);
        // Typing shows the same rows, the first one current.
        field(palette)->setText(query);
        // For the empty query setText changes nothing and sends no textChanged, so the three
        // screens have to be in the list already.
        QCOMPARE(list(palette)->count(), expected.size());
        QCOMPARE(list(palette)->currentRow(), expected.isEmpty() ? -1 : 0);
        // Section 1 of the expected text is the title, the part between the first and the second
        // bar.
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(list(palette)->item(i)->text(), expected.at(i).section(u'|', 1, 1));
        delete palette;
    }

    void widgetResultCarriesItsItem()
    {
        KTCommandPalette *palette = makePalette();
        const QList<KTPaletteResult> results = palette->resultsForQuery("dictation");
        // "dictation" occurs just in the keywords of the notes widget, so one result is expected.
        QCOMPARE(results.size(), 1);
        QVERIFY(results.first().widgetItem.has_value());
        QCOMPARE(*results.first().widgetItem, notesItem());
        QVERIFY(!palette->resultsForQuery("Phone").first().widgetItem.has_value());
        delete palette;
    }

    // Nothing found is said in the list's place, with the query as typed (as text).
    void nothingFoundSaysSo()
    {
        KTCommandPalette *palette = makePalette();
        palette->show();
        auto *empty = palette->findChild<QLabel *>("paletteEmpty");
        QVERIFY(empty);
        // isHidden tells whether the label itself was hidden, whatever the state of the window
        // around it.
        QVERIFY(empty->isHidden());
        field(palette)->setText("<b>zzqx</b>");
        QVERIFY(!empty->isHidden());
        QVERIFY(list(palette)->isHidden());
        QCOMPARE(empty->text(), QString::fromUtf8("No results for “<b>zzqx</b>”"));
        QCOMPARE(empty->textFormat(), Qt::PlainText);
        field(palette)->setText("voi");
        QVERIFY(empty->isHidden());
        QVERIFY(!list(palette)->isHidden());
        delete palette;
    }

    void refreshLogsTheQuery()
    {
        KTLogCapture log;
        KTCommandPalette *palette = makePalette();
        field(palette)->setText("  voi ");
        // The logged query is trimmed. The two results are Voicemail and Voice Notes, and the 4
        // surfaces include the row of two strings that gives no result.
        QCOMPARE(log.lines.last(), QString("[Palette] q='voi' -> 2 results (index: 4 surfaces, 17 settings, 2 widgets)"));
        delete palette;
    }

    void keysInTheField()
    {
        KTCommandPalette *palette = makePalette();
        QSignalSpy chosen(palette, &KTCommandPalette::didChooseResult);
        QSignalSpy finished(palette, &QDialog::finished);
        palette->open();
        QVERIFY(QTest::qWaitForWindowExposed(palette));
        // Key events go to the field directly, but a user's typing reaches it only if it takes the
        // focus when the palette opens.
        QTRY_VERIFY(field(palette)->hasFocus());
        QCOMPARE(list(palette)->count(), 3);
        // Up on the first row stays there; the choice does not wrap round to the last.
        QTest::keyClick(field(palette), Qt::Key_Up);
        QCOMPARE(list(palette)->currentRow(), 0);
        QTest::keyClick(field(palette), Qt::Key_Down);
        QTest::keyClick(field(palette), Qt::Key_Down);
        QTest::keyClick(field(palette), Qt::Key_Down);
        QCOMPARE(list(palette)->currentRow(), 2); // stays on the last row
        QTest::keyClick(field(palette), Qt::Key_Up);
        QCOMPARE(list(palette)->currentRow(), 1);
        QCOMPARE(field(palette)->text(), QString()); // the arrows never reach the field
        // No rows: Return and the arrows do nothing.
        QTest::keyClicks(field(palette), "zzzz");
        QCOMPARE(list(palette)->count(), 0);
        QTest::keyClick(field(palette), Qt::Key_Down);
        QTest::keyClick(field(palette), Qt::Key_Return);
        QVERIFY(palette->isVisible());
        QCOMPARE(chosen.size(), 0);
        // Return chooses the current row once and closes.
        field(palette)->clear();
        // Clearing the field brings back the three screens with the first one current, so one Down
        // makes Call History the choice.
        QTest::keyClick(field(palette), Qt::Key_Down);
        // The palette is deleted after it closes, so the guard watches it without keeping a
        // dangling pointer.
        QPointer<KTCommandPalette> guard(palette);
        QTest::keyClick(field(palette), Qt::Key_Enter);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(describe(chosen.first().first().value<KTPaletteResult>()), kHistory);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QTRY_VERIFY(guard.isNull()); // deleted on close
    }

    void escapeAndCloseChooseNothing_data()
    {
        QTest::addColumn<bool>("useEscape");
        QTest::newRow("escape") << true;
        QTest::newRow("close button") << false;
    }
    void escapeAndCloseChooseNothing()
    {
        QFETCH(bool, useEscape);
        KTCommandPalette *palette = makePalette();
        QSignalSpy chosen(palette, &KTCommandPalette::didChooseResult);
        QSignalSpy finished(palette, &QDialog::finished);
        palette->open();
        QVERIFY(QTest::qWaitForWindowExposed(palette));
        // The query leaves rows with a current one, so there is something that closing could
        // choose by mistake.
        QTest::keyClicks(field(palette), "voice");
        if (useEscape)
            QTest::keyClick(field(palette), Qt::Key_Escape);
        else
            palette->findChild<QPushButton *>()->click();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        QCOMPARE(chosen.size(), 0);
    }

    void doubleClickChoosesOnce()
    {
        KTCommandPalette *palette = makePalette();
        QSignalSpy chosen(palette, &KTCommandPalette::didChooseResult);
        palette->open();
        QVERIFY(QTest::qWaitForWindowExposed(palette));
        QListWidget *rows = list(palette);
        // The rectangle is in the viewport's coordinates, which is why the clicks go to the
        // viewport and not to the list.
        const QRect second = rows->visualItemRect(rows->item(1));
        QCOMPARE(second.height(), 50);
        // What a window system delivers for a double click: press, release, double click, release.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseRelease(rows->viewport(), Qt::LeftButton, {}, second.center());
        QTRY_COMPARE(chosen.size(), 1);
        // A second signal from the late part of the double click would arrive in this time and be
        // counted below.
        QTest::qWait(50);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(describe(chosen.first().first().value<KTPaletteResult>()), kHistory);
    }
};

QTEST_MAIN(tst_CommandPalette)
#include "tst_commandpalette.moc"
