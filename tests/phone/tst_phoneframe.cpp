/*
 * Drives the phone screen's frame and checks which panes, bars and keys show at a given size,
 * which splitter positions are stored, and how borrowed widgets are handed back. The tests build
 * their own KTPhoneViewController, size it or one area of it, and read back geometry and
 * visibility. State that outlives a test sits in the settings, whose two splitter keys init()
 * removes, and in the surface registry, which initTestCase() fills once with voicemail and
 * contacts. Several tests that show the screen end by unhosting voicemail, so that a later one
 * finds it free.
 */
#include "KTDialKey.h"
#include "KTNumberSummaryViewController.h"
#include "KTPhoneViewController.h"
#include "KTSettings.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>

namespace {
// An overlay as the call windows present them: a widget with its own preferred size.
class SizedWidget : public QWidget
{
public:
    explicit SizedWidget(QSize hint)
        : m_hint(hint)
    {
    }
    // The overlay test derives its expected geometry from this hint: 2000x2000 is cut to the
    // 900x640 screen, 300x200 is kept.
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

// Lays out a widget that is not shown. Qt holds back the resize event of a hidden widget until it
// is shown, so the event is sent by hand; sendEvent() is synchronous, and the geometry can be read
// as soon as this returns.
void sendResize(QWidget *w, QSize size)
{
    w->resize(size);
    QResizeEvent event(size, QSize());
    QCoreApplication::sendEvent(w, &event);
}
} // namespace

// The two QPointers become null when their widget is destroyed, so a provider that finds null
// builds a new widget instead of returning a dangling one.
class tst_PhoneFrame : public QObject
{
    Q_OBJECT
    QPointer<QWidget> voicemail;
    QPointer<QWidget> contacts;

private Q_SLOTS:
    // Runs once before the first test. The registry is a singleton and the lambdas capture this,
    // so the providers serve all tests below with the same two cached widgets.
    void initTestCase()
    {
        KTSurfaceRegistry::instance()->registerProvider("voicemail", [this] {
            if (!voicemail)
                voicemail = new QWidget;
            return voicemail.data();
        });
        KTSurfaceRegistry::instance()->registerProvider("contacts", [this] {
            if (!contacts)
                contacts = new QWidget;
            return contacts.data();
        });
    }

    // Runs before every test function and again before each data row. Without it the width stored
    // by one row's drag would be found by the next, and the "default" row would not start from an
    // unset value.
    void init()
    {
        KTSettings::remove("KTPhoneDetailPaneWidth");
        KTSettings::remove("KTPhoneIdleSplit");
    }

    // The sizes add up to one less than the screen's width, because QSplitter counts its 1 px
    // handle separately: 380 + 420 + 1 = 801. A stored 200 is raised to 300 for the detail pane,
    // and a stored 900 is cut to 440, which leaves the column 360. At 601 px both rows end at 300
    // each, whatever was stored.
    void detailPaneWidth_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("default") << 0 << 801 << QList<int>{380, 420};
        QTest::newRow("stored 200") << 200 << 801 << QList<int>{500, 300};
        QTest::newRow("stored 900") << 900 << 801 << QList<int>{360, 440};
        QTest::newRow("narrow, default") << 0 << 601 << QList<int>{300, 300};
        QTest::newRow("narrow, stored 200") << 200 << 601 << QList<int>{300, 300};
    }

    void detailPaneWidth()
    {
        QFETCH(int, stored);
        QFETCH(int, width);
        QFETCH(QList<int>, sizes);
        // 0 stands for "nothing stored". An unset key also reads back as 0 through toInt(), so the
        // later comparison with stored holds for both kinds of row.
        if (stored)
            KTSettings::setValue("KTPhoneDetailPaneWidth", stored);
        KTPhoneViewController screen;
        screen.resize(width, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // Shown with the detail pane free: the voicemail surface fills it.
        QTRY_COMPARE(screen.detailSurfaceID(), QString("voicemail"));
        // The sizes settle only once the event loop has run the layout, hence the retrying
        // compare.
        QTRY_COMPARE(screen.innerSplitter()->sizes(), sizes);
        // Sizes the screen set itself are not remembered as the user's.
        QCOMPARE(KTSettings::value("KTPhoneDetailPaneWidth").toInt(), stored);

        // The user's drag is remembered.
        QSplitterHandle *handle = screen.innerSplitter()->handle(1);
        const QPoint at = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        QTest::mouseMove(handle, at - QPoint(30, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at - QPoint(30, 0));
        // The stored width is compared with the live one, and the next check asks only that it
        // differs from the start. How far a 30 px drag really moves the handle depends on the
        // limits of the panes, so no exact figure is expected.
        QTRY_COMPARE(KTSettings::value("KTPhoneDetailPaneWidth").toInt(), screen.innerSplitter()->sizes().at(1));
        QVERIFY(screen.innerSplitter()->sizes().at(1) != sizes.at(1));
        screen.hide();
        // The registry outlives this screen, so voicemail is unhosted before the screen is
        // destroyed and the next row begins with it free.
        KTSurfaceRegistry::instance()->hostSurface("voicemail", nullptr);
    }

    // Narrower than the column and the detail pane need side by side (300 px each), as beside
    // another screen in the shell: the voicemail pane gives way to the dial area and recents, a
    // number's recent activity takes the whole width until it is closed; never both squeezed.
    void narrowScreenTakesTurns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideBySide");
        for (const int width : {320, 360, 470, 600})
            QTest::newRow(qPrintable(QString::number(width))) << width << false;
        // The first width that holds both panes: 300 + 1 + 300 = 601. At 600 one of them would
        // fall to 299, so they take turns.
        QTest::newRow("601") << 601 << true;
        QTest::newRow("800") << 800 << true;
    }
    void narrowScreenTakesTurns()
    {
        QFETCH(int, width);
        QFETCH(bool, sideBySide);
        KTPhoneViewController screen;
        screen.resize(width, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // The surface ID tells what the pane holds, not whether it can be seen: it is "voicemail"
        // on a 320 px screen too, where the pane is hidden.
        QTRY_COMPARE(screen.detailSurfaceID(), QString("voicemail"));
        QWidget *column = screen.innerSplitter()->widget(0);
        // Being visible is not enough; a pane squeezed below 300 px counts as not shown.
        const auto shown = [&](QWidget *w) { return w->isVisible() && w->width() >= 300; };
        QTRY_VERIFY(shown(column));
        QCOMPARE(shown(screen.detailPane()), sideBySide);
        // The check before this one would also pass for a pane that is visible but squeezed. This
        // one demands that it is really hidden.
        QCOMPARE(screen.detailPane()->isVisible(), sideBySide);

        screen.showRecentActivity("5551234567", "Ann Lee");
        QTRY_VERIFY(shown(screen.detailPane()));
        // On a narrow screen the summary pushes the column out; on a wide one the column has to
        // stay, at its full minimum width.
        QCOMPARE(column->isVisible(), sideBySide);
        if (sideBySide)
            QVERIFY(shown(column));
        screen.closeDetailSurface();
        QTRY_VERIFY(shown(column));
        // Closing the summary brings voicemail back as the pane's content even where the pane
        // itself stays hidden for lack of room.
        QCOMPARE(screen.detailSurfaceID(), QString("voicemail"));
        QCOMPARE(screen.detailPane()->isVisible(), sideBySide);
        // Widened, both stand side by side again.
        screen.resize(800, 640);
        QTRY_VERIFY(shown(column) && shown(screen.detailPane()));
        screen.hide();
        KTSurfaceRegistry::instance()->hostSurface("voicemail", nullptr);
    }

    void idleSplit_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("restored");
        // A valid state is taken from a real splitter, since the byte format is Qt's own. Its
        // orientation matches the vertical split, and 100 to 400 gives the upper part a fifth,
        // well away from the default of two thirds.
        QSplitter sample(Qt::Vertical);
        sample.addWidget(new QWidget);
        sample.addWidget(new QWidget);
        sample.setSizes({100, 400});
        QTest::newRow("restored") << sample.saveState() << true;
        QTest::newRow("corrupt") << QByteArray("not a splitter state") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    // Stores a state before the screen is built, checks the split the screen starts with, then a
    // resize, then a drag. An unusable or empty state must lead to the default split.
    void idleSplit()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, restored);
        KTSettings::setValue("KTPhoneIdleSplit", stored);
        KTPhoneViewController screen;
        screen.resize(900, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // Gives the splitter time to be laid out; the sizes are read once below, without a retry.
        QTest::qWait(50);
        const QList<int> sizes = screen.idleSplitter()->sizes();
        const int height = screen.idleSplitter()->height();
        // Only "less than half" is asked for: a restored 100 to 400 lies near a fifth, while the
        // default of two thirds would fail.
        if (restored) {
            QVERIFY2(sizes.at(0) < height / 2, qPrintable(QString::number(sizes.at(0))));
        } else {
            // The cast drops the fraction, as the expected value must: a height of 640 gives 426,
            // not 427.
            QCOMPARE(sizes.at(0), int(height * 0.6666666666666666));
        }
        // A later resize keeps the split it has.
        const QList<int> before = screen.idleSplitter()->sizes();
        screen.resize(900, 700);
        QTest::qWait(50);
        // Shares are compared, not pixels. With 426 of 640, about 0.67, any share from roughly
        // 0.55 to 0.78 passes at the new height.
        QVERIFY(qAbs(screen.idleSplitter()->sizes().at(0) * 1.0 / screen.idleSplitter()->height()
                     - before.at(0) * 1.0 / height) < 0.12);
        // Moving it is remembered.
        QSplitterHandle *handle = screen.idleSplitter()->handle(1);
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
        QTest::mouseMove(handle, handle->rect().center() + QPoint(0, 20));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->rect().center() + QPoint(0, 20));
        QCOMPARE(KTSettings::value("KTPhoneIdleSplit").toByteArray(), screen.idleSplitter()->saveState());
    }

    // Follows one call from start to end: overlays are refused while no call is on, stacked over a
    // backdrop during it, and all dismissed when it ends. The call view and both overlays belong
    // to the test, so each must come back without a parent.
    void callPageAndOverlays()
    {
        // A QPointer, so that the test can tell at the end whether the screen destroyed the view
        // it had only borrowed.
        QPointer<QWidget> callView = new QWidget;
        KTPhoneViewController screen;
        int provided = 0;
        // Counts the requests, to prove that a repeated setOnCall(true) does not fetch the call
        // view again.
        screen.callViewProvider = [&] {
            ++provided;
            return callView.data();
        };
        SizedWidget big(QSize(2000, 2000));
        SizedWidget small(QSize(300, 200));
        // Hidden or idle: nothing is presented.
        QVERIFY(!screen.presentCallOverlay(&small));
        screen.resize(900, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(!screen.presentCallOverlay(&small));
        QVERIFY(!screen.presentCallOverlay(nullptr));
        // The call page needs more than 640 px for its panel: no detail pane beside it.
        screen.closeDetailSurface();
        // A refused overlay must be left untouched, not already adopted by the screen.
        QCOMPARE(small.parentWidget(), nullptr);

        screen.setOnCall(true);
        screen.setOnCall(true);
        QCOMPARE(provided, 1);
        QCOMPARE(screen.pageStack()->currentWidget(), screen.callPage());
        QCOMPARE(callView->parentWidget(), screen.callPage());
        QTRY_VERIFY(screen.contextPanel()->isVisible());
        QCOMPARE(screen.contextPanel()->width(), 260);

        QVERIFY(screen.presentCallOverlay(&big));
        QVERIFY(screen.presentCallOverlay(&small));
        // Presenting the same overlay again succeeds but adds no second entry; the count of two
        // dismissals below depends on that.
        QVERIFY(screen.presentCallOverlay(&small));
        QVERIFY(screen.backdrop()->isVisible());
        QCOMPARE(screen.backdrop()->geometry(), screen.rect());
        // Cut to the screen's size, as the hint is larger in both directions.
        QCOMPARE(big.geometry(), QRect(0, 0, 900, 640));
        // Centred across and placed at the top edge: (900 - 300) / 2 = 300.
        QCOMPARE(small.geometry(), QRect(300, 0, 300, 200));

        // A click on the dimmed area reaches nothing beneath.
        QTest::mouseClick(screen.backdrop(), Qt::LeftButton, {}, QPoint(5, 600));
        QVERIFY(screen.backdrop()->isVisible());

        QSignalSpy dismissed(&screen, &KTPhoneViewController::callOverlayDismissed);
        screen.setOnCall(false);
        // Ending the call dismisses what is still presented, with one signal for each overlay: big
        // and small, although small was presented twice.
        QCOMPARE(dismissed.size(), 2);
        QVERIFY(!screen.backdrop()->isVisible());
        QCOMPARE(big.parentWidget(), nullptr);
        QCOMPARE(small.parentWidget(), nullptr);
        // An overlay that is already gone gives false, and the count after this line shows that no
        // further signal is sent.
        QVERIFY(!screen.dismissCallOverlay(&small));
        QCOMPARE(dismissed.size(), 2);
        QCOMPARE(screen.pageStack()->currentWidget(), screen.idleSplitter());
        // The call view goes back to its owner.
        QVERIFY(callView);
        // Without a parent again, the view is the test's to delete; a view left in the call page
        // would be destroyed together with the screen.
        QCOMPARE(callView->parentWidget(), nullptr);
        delete callView;
    }

    // The two rows sit on either side of the limit: the panel needs a call page wider than 640 px,
    // not one of exactly 640.
    void contextPanelNeedsRoom_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("visible");
        QTest::newRow("640") << 640 << false;
        QTest::newRow("641") << 641 << true;
    }

    void contextPanelNeedsRoom()
    {
        QFETCH(int, width);
        QFETCH(bool, visible);
        KTPhoneViewController screen;
        screen.resize(width, 600);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        screen.closeDetailSurface();
        // The detail pane must take no width. Otherwise the call page would be narrower than the
        // screen and the row would test another width than it names.
        screen.setDetailPaneVisible(false);
        screen.setOnCall(true);
        QTRY_COMPARE(screen.callPage()->width(), width);
        QTRY_COMPARE(screen.contextPanel()->isVisible(), visible);
        KTSurfaceRegistry::instance()->hostSurface("voicemail", nullptr);
    }

    void keypadLayout_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<bool>("ownCallKey");
        QTest::addColumn<bool>("padShown");
        QTest::addColumn<QRect>("firstKey");
        QTest::addColumn<QRect>("lastKey");
        // Keys of 64 px with 14 px gaps make a pad 3 * 64 + 2 * 14 = 220 wide, so the left edge is
        // (300 - 220) / 2 = 40. Five rows, the last for call and delete, need 5 * 64 + 4 * 14 =
        // 376, so the top is (500 - 376) / 2 = 62.
        QTest::newRow("300x500") << QSize(300, 500) << true << true << QRect(40, 62, 64, 64) << QRect(196, 296, 64, 64);
        // Too low for a fifth row, so the pad has only its four rows of digits. Keys of 34 px with
        // 7 px gaps need 4 * 34 + 3 * 7 = 157 of the 160 px, which leaves 1 px above; across, (300
        // - 116) / 2 = 92.
        QTest::newRow("300x160") << QSize(300, 160) << false << true << QRect(92, 1, 34, 34) << QRect(174, 124, 34, 34);
        QTest::newRow("50x500") << QSize(50, 500) << false << false << QRect() << QRect();
    }

    void keypadLayout()
    {
        QFETCH(QSize, area);
        QFETCH(bool, ownCallKey);
        QFETCH(bool, padShown);
        QFETCH(QRect, firstKey);
        QFETCH(QRect, lastKey);
        KTPhoneViewController screen;
        // The result tells whether the pad has its own call key. The area starts at (16, 200), yet
        // the expected key positions don't include that offset: they are relative to the pad.
        QCOMPARE(screen.layoutKeypad(QRect(QPoint(16, 200), area)), ownCallKey);
        // This screen is not shown, so isVisible() would be false for every child. isHidden()
        // reports only what the layout decided; the other tests without show() rely on it too.
        QCOMPARE(!screen.keypad()->isHidden(), padShown);
        if (!padShown)
            return;
        QCOMPARE(screen.dialKeys().first()->geometry(), firstKey);
        QCOMPARE(screen.dialKeys().last()->geometry(), lastKey);
        QCOMPARE(!screen.callKey()->isHidden(), ownCallKey);
        QCOMPARE(!screen.deleteKey()->isHidden(), ownCallKey);
        if (ownCallKey) {
            // One step of 64 + 14 = 78 px below the last digit row, 296 + 78 = 374, in the second
            // column, 40 + 78 = 118. The delete key stands in the third.
            QCOMPARE(screen.callKey()->geometry(), QRect(118, 374, 64, 64));
            QCOMPARE(screen.deleteKey()->geometry(), QRect(196, 374, 64, 64));
            QVERIFY(!screen.callKey()->icon.isNull());
        }
    }

    // The heading needs a height of 194; one pixel less and it is dropped, which moves the search
    // field up from 52 to 16.
    void dialAreaLayout_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("heading");
        QTest::addColumn<int>("searchY");
        QTest::newRow("compact") << 193 << false << 16;
        QTest::newRow("tall") << 194 << true << 52;
    }

    void dialAreaLayout()
    {
        QFETCH(int, height);
        QFETCH(bool, heading);
        QFETCH(int, searchY);
        KTPhoneViewController screen;
        sendResize(screen.dialArea(), QSize(400, height));
        QCOMPARE(!screen.headingLabel()->isHidden(), heading);
        // With 16 px margins in a width of 400, the 74 px button ends at 384 and starts at 310; a
        // 16 px gap leaves the field 16 to 294, which is 278 wide.
        QCOMPARE(screen.searchField()->geometry(), QRect(16, searchY, 278, 46));
        QCOMPARE(screen.callButton()->geometry(), QRect(310, searchY, 74, 46));
    }

    // A narrow column never cuts the heading or the search hint off in the middle of a word: the
    // heading gets smaller first and the hint shorter; a wide column shows both as they are.
    void headingAndHintFitTheColumn_data()
    {
        QTest::addColumn<int>("width");
        // 0 means that the font size is left open, and the row checks for the full sentence
        // instead. At 14 only size and fit are checked, not the wording.
        QTest::addColumn<int>("headingPixels");
        QTest::addColumn<QString>("hint");
        QTest::newRow("wide") << 700 << 20 << "Name, number, email or @handle";
        QTest::newRow("pane beside the voicemail") << 340 << 0 << "Name or number";
        QTest::newRow("narrowest") << 200 << 14 << "Search";
    }
    void headingAndHintFitTheColumn()
    {
        QFETCH(int, width);
        QFETCH(int, headingPixels);
        QFETCH(QString, hint);
        KTPhoneViewController screen;
        sendResize(screen.dialArea(), QSize(width, 400));
        QLabel *heading = screen.headingLabel();
        const QFontMetrics headingMetrics(heading->font());
        // Measured with the font the label ended up with, since the layout may have changed its
        // size.
        QVERIFY2(headingMetrics.horizontalAdvance(heading->text()) <= heading->width(), qPrintable(heading->text()));
        if (headingPixels == 20)
            QCOMPARE(heading->text(), QString("Who would you like to call?"));
        if (headingPixels > 0)
            QCOMPARE(heading->font().pixelSize(), headingPixels);
        else
            QCOMPARE(heading->text(), QString("Who would you like to call?"));
        QLineEdit *field = screen.searchField();
        QCOMPARE(field->placeholderText(), hint);
        // The hint has to fit with 64 px of the field's width left over. "Search", the shortest
        // hint here, is exempt.
        if (hint != "Search")
            QVERIFY(QFontMetrics(field->font()).horizontalAdvance(hint) <= field->width() - 64);
    }

    // A list area of 198 px is the least that still shows the list; at 197 the keypad takes the
    // whole room.
    void keypadModeListRows_data()
    {
        QTest::addColumn<int>("listHeight");
        QTest::addColumn<bool>("listShown");
        QTest::newRow("300") << 300 << true;
        QTest::newRow("198") << 198 << true;
        QTest::newRow("197") << 197 << false;
    }

    void keypadModeListRows()
    {
        QFETCH(int, listHeight);
        QFETCH(bool, listShown);
        KTPhoneViewController screen;
        screen.setKeypadMode(true);
        // One result, the dial row of a typed number (no account: no contacts answer).
        screen.searchField()->setText("5551234567");
        // Called directly, so the test need not wait for the search delay. The result must exist
        // before the resize below, because the list's height follows from the number of rows.
        screen.runSearch();
        QCOMPARE(screen.searchResults().size(), 1);
        // Adds the 114 px above the list and the 16 px margin beneath to the height under test.
        // The width of 300 less two margins gives the list its 268.
        sendResize(screen.dialArea(), QSize(300, 114 + listHeight + 16));
        QVERIFY(screen.emptyStateLabel()->isHidden());
        QCOMPARE(!screen.resultsList()->isHidden(), listShown);
        if (listShown)
            QCOMPARE(screen.resultsList()->geometry(), QRect(16, 114, 268, 40));
        // Below one 40 px row and an 8 px gap the keypad starts at 162; with the list hidden it
        // moves up to the list's own top at 114.
        QCOMPARE(screen.keypad()->geometry().top(), listShown ? 114 + 40 + 8 : 114);
    }

    // The header appears from a height of 94 on; the two rows are one pixel apart to pin that
    // limit.
    void recentsHeader_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("header");
        QTest::newRow("93") << 93 << false;
        QTest::newRow("94") << 94 << true;
    }

    void recentsHeader()
    {
        QFETCH(int, height);
        QFETCH(bool, header);
        KTPhoneViewController screen;
        sendResize(screen.recentsArea(), QSize(400, height));
        QCOMPARE(!screen.recentsHeader()->isHidden(), header);
    }

    // The parts are fragments that the label's rich text must contain. The extension is put into
    // that markup, so the "failed" row checks that its angle brackets arrive escaped, and the
    // "connected" row that an empty one leaves out the prefix.
    void statusBand_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("no phone") << 0 << "201" << false << QStringList{};
        QTest::newRow("connecting") << 1 << "201" << true
                                    << QStringList{"Extension 201&nbsp;&nbsp;·&nbsp;&nbsp;", "color: #ff9f0a;", ">Connecting…</span>"};
        QTest::newRow("connected") << 2 << "" << true << QStringList{"color: #30d158;", ">Connected</span>"};
        QTest::newRow("failed") << 3 << "<b>9</b>" << true
                                << QStringList{"Extension &lt;b&gt;9&lt;/b&gt;&nbsp;", "color: #ff453a;", ">Not connected</span>"};
    }

    void statusBand()
    {
        QFETCH(int, state);
        QFETCH(QString, extension);
        QFETCH(bool, visible);
        QFETCH(QStringList, parts);
        KTPhoneViewController screen;
        screen.setRegistrationStatus(state, extension);
        QCOMPARE(!screen.statusBand()->isHidden(), visible);
        for (const QString &part : parts)
            QVERIFY2(screen.statusLabel()->text().contains(part), qPrintable(screen.statusLabel()->text()));
        if (extension.isEmpty())
            QVERIFY(!screen.statusLabel()->text().contains("Extension"));
    }

    // Walks one screen through the states of the detail pane. The order matters, as each step
    // starts from the surface the previous one left behind.
    void detailPaneStates()
    {
        KTPhoneViewController screen;
        QSignalSpy promote(&screen, &KTPhoneViewController::didRequestPromoteSurface);
        screen.resize(900, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_COMPARE(screen.detailSurfaceID(), QString("voicemail"));
        screen.showDetailSurface("contacts");
        QCOMPARE(screen.detailSurfaceID(), QString("contacts"));
        // The host must show the very widget the provider returned, not a copy or a wrapper.
        QCOMPARE(screen.detailHost()->hostedWidget(), contacts.data());
        // Closing another surface brings voicemail back.
        screen.closeDetailSurface();
        QCOMPARE(screen.detailSurfaceID(), QString("voicemail"));
        // A surface nobody provides: the pane hides.
        screen.showDetailSurface("nothing-here");
        QVERIFY(screen.detailPane()->isHidden());

        // Two summaries in a row: one stays, the first goes later.
        screen.showRecentActivity("5551234567", "Ann");
        QPointer<KTNumberSummaryViewController> first = screen.recentActivity();
        screen.showRecentActivity("5559990000", "");
        QVERIFY(first != screen.recentActivity());
        // The replaced summary is destroyed only after control returns to the event loop, so this
        // has to retry instead of checking once.
        QTRY_VERIFY(!first);
        QCOMPARE(screen.detailHost()->titleText(), QString("Recent Activity"));
        QVERIFY(!screen.detailPane()->isHidden());
        // A summary is not a registered surface: the pane is visible with a title, but its surface
        // ID is empty.
        QCOMPARE(screen.detailSurfaceID(), QString());
        // Closing the summary: voicemail is free, so it comes back.
        screen.closeDetailSurface();
        QCOMPARE(screen.detailSurfaceID(), QString("voicemail"));
        // Closing voicemail hides the pane.
        screen.closeDetailSurface();
        QVERIFY(screen.detailPane()->isHidden());

        // With voicemail shown elsewhere, closing contacts hides the pane.
        KTSurfaceHost elsewhere;
        KTSurfaceRegistry::instance()->hostSurface("voicemail", &elsewhere);
        screen.showDetailSurface("contacts");
        screen.closeDetailSurface();
        QVERIFY(screen.detailPane()->isHidden());
        QCOMPARE(elsewhere.surfaceID(), QString("voicemail"));
        // Unhosted while the other host still exists, and free again for later use.
        KTSurfaceRegistry::instance()->hostSurface("voicemail", nullptr);

        // The summary's hand-over to call intelligence hides the pane.
        QSignalSpy intel(&screen, &KTPhoneViewController::didRequestIntelligenceForNumber);
        screen.showRecentActivity("+1 555 123 4567", "");
        screen.recentActivity()->intelligenceButton()->click();
        QCOMPARE(intel.size(), 1);
        // The number is handed on exactly as given, with its plus sign and spaces.
        QCOMPARE(intel.first().first().toString(), QString("+1 555 123 4567"));
        QVERIFY(screen.detailPane()->isHidden());
        Q_UNUSED(promote)
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_PhoneFrame)
#include "tst_phoneframe.moc"
