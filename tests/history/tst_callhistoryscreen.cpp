#include "CallHistoryManager.h"
#include "CallHistoryListModel.h"
#include "CallHistoryRowDelegate.h"
#include "KTAppearance.h"
#include "CallHistoryViewController.h"
#include "KTHistoryStandIn.h"
#include "KTLogCapture.h"
#include "KTTextLine.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTimeZone>

using namespace KTHistoryStandIn;

namespace {
// Date labels go by the local day. Noon UTC still falls on 10 March in zones from twelve hours
// behind UTC to just under twelve hours ahead.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0, 0), QTimeZone::utc());

// What row `row` shows, as the list's delegate paints it.
CallHistoryRowLayout rowAt(CallHistoryViewController *screen, int row)
{
    // The layout depends on the real row size: the width comes from the viewport, which leaves out
    // a scroll bar, and the height from the model's size hint, which differs between the compact
    // and the normal rows.
    const QSize size(screen->listView()->viewport()->width(),
                     screen->listModel()->index(row).data(Qt::SizeHintRole).toSize().height());
    return screen->rowLayout(row, size);
}

int rowCount(CallHistoryViewController *screen)
{
    return screen->listModel()->rowCount();
}

QStringList firstLines(CallHistoryViewController *screen)
{
    QStringList out;
    for (int i = 0; i < rowCount(screen); ++i)
        out << rowAt(screen, i).nameText;
    return out;
}

QStringList menuTexts(CallHistoryViewController *screen, int row)
{
    QMenu menu;
    // The menu is filled without being opened, so its entries can be compared with no popup on the
    // screen. A separator has no text of its own and is written as "-".
    screen->fillRowMenu(&menu, row);
    QStringList out;
    for (QAction *a : menu.actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

QStringList searchBodies(KTTestStandIn &standIn)
{
    QStringList out;
    for (const QJsonValue &r : standIn.requests("", kContactsPort))
        if (r["url"].toString().contains("/contacts/search/"))
            out << r["body"].toString();
    return out;
}

// The first contact has a user handle, which the rows below expect without its "@", and a number
// with hyphens that has to match "+1 555 111 0000". The second has no person's name, so its
// organisation has to serve as the name.
const char *kContacts = "[{'firstname':'Ann','organization':'Acme','mobile_phone':'555-111-0000','user_handle':'@alice'},"
                        " {'firstname':'','lastname':'','organization':'Bolt','mobile_phone':'5552220000'}]";
} // namespace

class tst_CallHistoryScreen : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // The clock reads this member at each call, so a test moves time on by assigning to it.
    QDateTime now = kNow;
    // One instance serves the whole run, and its records outlive the screen that showed them.
    CallHistoryManager *manager() { return CallHistoryManager::instance(); }

    // The hosts' set-ups; the record of every signal the screen emits.
    CallHistoryViewController *makeScreen(bool phone, QStringList *emitted)
    {
        // The caller takes ownership: the tests hold the screen in a unique_ptr or hand it to a
        // window's layout.
        auto *screen = new CallHistoryViewController;
        screen->resize(600, 500);
        // Each call builds a slot that writes one text for one signal, such as
        // "message(5552220000,)" for a number and an empty handle. The name is captured by value
        // because the reference is gone once rec returns; the list is captured by pointer and must
        // outlive the signals.
        auto rec = [emitted](const QString &name) {
            return [emitted, name](const QString &a, const QString &b) { *emitted << QString("%1(%2,%3)").arg(name, a, b); };
        };
        auto rec1 = [emitted](const QString &name) {
            return [emitted, name](const QString &a) { *emitted << QString("%1(%2)").arg(name, a); };
        };
        using C = CallHistoryViewController;
        connect(screen, &C::didRequestCallToNumber, this, rec1("call"));
        connect(screen, &C::didRequestVideoWithHandle, this, rec1("video"));
        connect(screen, &C::didRequestShowContactForNumber, this, rec("showContact"));
        connect(screen, &C::didRequestSeeAllCallsForNumber, this, rec1("seeAll"));
        // The phone host hides the header and reserves the status area, and listens for a message
        // request that carries a handle. The other host listens for a text request with the number
        // alone. The same click is therefore recorded as "message(...)" or as "text(...)",
        // depending on the host.
        if (phone) {
            screen->setHeaderHidden(true);
            screen->setReservesStatusArea(true);
            connect(screen, &C::didRequestMessageForNumber, this, rec("message"));
        } else {
            connect(screen, &C::didRequestTextToNumber, this, rec1("text"));
            connect(screen, &C::didRequestContactForNumber, this, rec("contact"));
        }
        return screen;
    }

    void setRecords(const QList<QVariantMap> &maps)
    {
        QList<CallHistoryPtr> list;
        for (const QVariantMap &m : maps)
            list << CallHistory::fromMap(m);
        // This goes past the fetch, and a plain assignment tells no screen about it. A test makes
        // its screen afterwards or calls reloadData.
        manager()->fetchedRecords = list;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn, {"account", "contacts"}), qPrintable(standIn.lastError()));
        CallHistory::setClock([this] { return now; });
    }

    void init()
    {
        // A test may have moved the clock on, so time goes back first, before anything in this
        // set-up can read it.
        now = kNow;
        // This also starts a new request log, which the tests that count searches rely on.
        QVERIFY(standIn.reset());
        QVERIFY(seed(standIn, J("[]"), J(kContacts).toArray()));
        // Signing in is repeated for each row because searchAnsweringDuringRebuildIsDeferred
        // overwrites the credentials file with an account that is not known.
        signIn();
        manager()->clear();
    }

    void showsLogNewestFirstWithLocalRecords()
    {
        // The records are seeded oldest first, so the expected order cannot come from the reply's
        // own order. The second has exactly the clock's moment, which makes it tie with the local
        // record added below.
        QVERIFY(seed(standIn, J("[{'cidnumber_outside':'5553330000','cidname_outside':'Older','calldate':'2026-03-10 09:00:00'},"
                                "  {'cidnumber_outside':'5554440000','cidname_outside':'Same moment','calldate':'2026-03-10 12:00:00'}]"),
                     J(kContacts).toArray()));
        // Its date is the clock's 12:00:00, the same as that of "Same moment"; on such a tie the
        // local record comes first.
        manager()->addLocalCallRecord(CallHistory::makeLocal("5559990000", CallHistory::Outgoing, CallHistory::Answered,
                                                             "LOCAL-1", "Local call"));
        for (bool phone : {false, true}) {
            QStringList emitted;
            std::unique_ptr<CallHistoryViewController> screen(makeScreen(phone, &emitted));
            screen->show();
            // The capture starts before the load so that the line is not missed, and is new for
            // each host. In the second pass the manager already holds the records, so the rows
            // alone would not prove that this fetch has finished.
            KTLogCapture log;
            screen->loadCallHistory();
            QTRY_VERIFY_WITH_TIMEOUT(log.contains("[CallHistoryManager] Parsed 2 call history records"), 15000);
            QTRY_COMPARE(firstLines(screen.get()), (QStringList{"Local call", "Same moment", "Older"}));
            QCOMPARE(screen->pageStack()->currentIndex(), 0);
            // The header belongs to the host without the phone set-up. isVisible is true just for
            // widgets that are really on show, which is why the screen is shown first.
            QCOMPARE(screen->headerBar()->isVisible(), !phone);
            QVERIFY(screen->listModel()->recordAt(0)->isLocal);
        }
    }

    void emptyLogShowsPlaceholderAndFailedFetchStillRebuilds()
    {
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(false, &emitted));
        screen->show();
        screen->loadCallHistory();
        // Page 1 holds the placeholder and page 0 the list. The reply comes through the event
        // loop, so the page is waited for.
        QTRY_COMPARE(screen->pageStack()->currentIndex(), 1);
        QCOMPARE(screen->emptyLabel()->text(), QString("No Call History"));
        QVERIFY(screen->emptyLabel()->isVisible());

        // A local record added without a signal (as if missed) shows after a failed fetch.
        manager()->localRecords << CallHistory::makeLocal("5559990000", CallHistory::Incoming, CallHistory::Pending, "L", "");
        // Both servers answer with an error, so the fetch cannot succeed by way of the other one.
        QVERIFY(setFault(standIn, "primary", kApiPort, "respond", 500, "{}"));
        QVERIFY(setFault(standIn, "secondary", kApiPort, "respond", 500, "{}"));
        KTLogCapture log;
        screen->loadCallHistory();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("[CallHistoryViewController] Error loading call history: HTTP 500"), 15000);
        // These checks do not wait: the list has to be rebuilt by the time the wait for the error
        // line returns.
        QCOMPARE(screen->pageStack()->currentIndex(), 0);
        // The local record has an empty name, so its formatted number takes the first line.
        QCOMPARE(firstLines(screen.get()), QStringList{"(555) 999-0000"});
        QCOMPARE(rowAt(screen.get(), 0).statusText, QString("Processing..."));
        // The rebuilt row asks the contacts service about its number: that search reaches the
        // stand-in within this case, not in the next one's log.
        QTRY_VERIFY_WITH_TIMEOUT(searchBodies(standIn).contains("{\"mobile_phone\":\"5559990000\"}"), 15000);
    }

    void oneSearchPerLookupKey()
    {
        // The first two spellings both come down to the key 5551234567, without the leading 1 and
        // the punctuation. The third has two digits, too few for a search. None has a calldate, so
        // all three get the clock's moment.
        setRecords({{{"cidnumber_outside", "+1 (555) 123-4567"}, {"uid", "a"}},
                    {{"cidnumber_outside", "555 123 4567"}, {"uid", "b"}},
                    {{"cidnumber_outside", "12"}, {"uid", "c"}}});
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(true, &emitted));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->matchInfoForNumber("555 123 4567").isEmpty(), 15000);
        // That no second search goes out cannot be waited for as a condition, so a late one is
        // given 200 ms to appear in the log.
        QTest::qWait(200);
        QCOMPARE(searchBodies(standIn), QStringList{"{\"mobile_phone\":\"5551234567\"}"});
        QVERIFY(screen->matchInfoForNumber("12").isEmpty());
        // Ten digits are enough for a message button even without a contact; the two-digit number
        // offers a call alone.
        QCOMPARE(rowAt(screen.get(), 0).actionKinds, (QStringList{"message", "call"}));
        QCOMPARE(rowAt(screen.get(), 2).actionKinds, QStringList{"call"});
    }

    // Without a known account the contact search answers before it returns, while the rows are
    // being built: the rebuild it asks for comes after, and the list stays whole.
    void searchAnsweringDuringRebuildIsDeferred()
    {
        KTLoginManager::instance()->writeCredentialsFile({{"name", "nobody"}});
        // The number doubles as the uuid, so the three records stay distinct.
        for (const char *n : {"5551110000", "5552220000", "5553330000"})
            manager()->localRecords << CallHistory::makeLocal(n, CallHistory::Incoming, CallHistory::Answered, n, "");
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(true, &emitted));
        // The count is taken right after construction and again after the event loop has run. A
        // rebuild started inside another one could leave rows out or list them twice.
        QCOMPARE(rowCount(screen.get()), 3);
        QTest::qWait(50);
        QCOMPARE(rowCount(screen.get()), 3);
        // Each layout carries its own row number, so a row left with an old position would show up
        // here.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(rowAt(screen.get(), i).row, i);
        // The searches go out after the paint that asked for them and answer at once.
        QTRY_COMPARE(screen->matchInfoForNumber("5551110000").value("hasContact"), QVariant(false));
        QCOMPARE(rowCount(screen.get()), 3);
        // No request reached the contacts service, so the answer above was made without it.
        QCOMPARE(searchBodies(standIn), QStringList{});
    }

    void rowOffers_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QStringList>("signals"); // of message, video, contact, in this order
        // The label ends in the single ellipsis character, not in three dots.
        const QString add = QString("Add to Contacts") + QChar(0x2026);
        // A contact with a handle brings all four buttons. The message and video requests carry
        // the handle without "@", while the number is passed on as the record has it, not as the
        // menu formats it.
        QTest::newRow("handle, phone") << true << "+1 555 111 0000" << QStringList{"contact", "message", "video", "call"}
            << QStringList{"Call (555) 111-0000", "Video Call", "Send Message", "-", "Show Contact", "See All Calls", "-", "Copy Number"}
            << QStringList{"message(+1 555 111 0000,alice)", "video(alice)", "showContact(+1 555 111 0000,Ann)"};
        // Without the reserved status area the row has no buttons. The menu is the same as on the
        // phone, and the actions still send their requests.
        QTest::newRow("handle, surface") << false << "+1 555 111 0000" << QStringList{}
            << QStringList{"Call (555) 111-0000", "Video Call", "Send Message", "-", "Show Contact", "See All Calls", "-", "Copy Number"}
            << QStringList{"text(+1 555 111 0000)", "video(alice)", "showContact(+1 555 111 0000,Ann)"};
        // Without a handle there is no video entry, and a video click sends nothing. The message
        // request still goes out, with an empty handle.
        QTest::newRow("organisation only") << true << "5552220000" << QStringList{"contact", "message", "call"}
            << QStringList{"Call (555) 222-0000", "Send Message", "-", "Show Contact", "See All Calls", "-", "Copy Number"}
            << QStringList{"message(5552220000,)", "showContact(5552220000,Bolt)"};
        // With no contact found, the menu offers to add one in place of showing it, and the
        // request carries the name from the call record.
        QTest::newRow("10 digits, no contact") << true << "5553330000" << QStringList{"message", "call"}
            << QStringList{"Call (555) 333-0000", "Send Message", "-", add, "See All Calls", "-", "Copy Number"}
            << QStringList{"message(5553330000,)", "showContact(5553330000,Walk In)"};
        // Seven digits are too few for a message, so both the button and the menu entry are left
        // out, and the number is not formatted. The offer is decided by the layout and the menu: a
        // message action called directly still emits.
        QTest::newRow("7 digits") << true << "5550100" << QStringList{"call"}
            << QStringList{"Call 5550100", "-", add, "See All Calls", "-", "Copy Number"}
            << QStringList{"message(5550100,)", "showContact(5550100,Walk In)"};
        // With no number to dial or copy, those entries and the separators around them disappear.
        QTest::newRow("no number") << true << "" << QStringList{} << QStringList{add, "See All Calls"}
            << QStringList{"message(,)", "showContact(,Walk In)"};
    }
    void rowOffers()
    {
        QFETCH(bool, phone);
        QFETCH(QString, number);
        setRecords({{{"cidnumber_outside", number}, {"cidname_outside", "Walk In"}, {"uid", "u1"}}});
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(phone, &emitted));
        screen->reloadData();
        // A number with fewer than three lookup digits is not searched, so waiting for its match
        // would run into the timeout. This is the case for the row without a number.
        if (CallHistoryViewController::lookupDigits(number).size() >= 3)
            QTRY_VERIFY_WITH_TIMEOUT(!screen->matchInfoForNumber(number).isEmpty(), 15000);
        // An answer can leave a row update in the event queue; it has to run before the row is
        // read.
        QCoreApplication::processEvents();
        QTEST(rowAt(screen.get(), 0).actionKinds, "kinds");
        // The two lists run in parallel: the button at an index belongs to the kind at the same
        // index.
        QCOMPARE(rowAt(screen.get(), 0).buttons.size(), rowAt(screen.get(), 0).actionKinds.size());
        QTEST(menuTexts(screen.get(), 0), "menu");
        // The order of these kinds is the order of the texts in the signals column. An action that
        // emits nothing leaves no gap there.
        for (const char *kind : {"message", "video", "contact"})
            screen->rowActionClicked(kind, 0);
        QTEST(emitted, "signals");
        // Emptied so that the two calls below are judged alone: row 5 lies outside the list of one
        // record, and the other kind does not exist. Both have to be ignored.
        emitted.clear();
        screen->rowActionClicked("call", 5);
        screen->rowActionClicked("unknown", 0);
        QCOMPARE(emitted, QStringList{});
    }

    void hoverButtonEmitsThroughScreen()
    {
        setRecords({{{"cidnumber_outside", "5553330000"}, {"uid", "u1"}}});
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(true, &emitted));
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // The answer is waited for before the pointer moves, so that it cannot change the row
        // while its hover buttons are looked at.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->matchInfoForNumber("5553330000").isEmpty(), 15000);
        QWidget *viewport = screen->listView()->viewport();
        const QRect rect = screen->listView()->visualRect(screen->listModel()->index(0));
        QTest::mouseMove(viewport, rect.topLeft() + QPoint(5, 5));
        // A ten-digit number without a contact offers message and call, in this order, so the call
        // button is the one at index 1.
        QTRY_COMPARE(screen->shownHoverButtons().size(), 2);
        QToolButton *call = screen->shownHoverButtons().at(1);
        QCOMPARE(call->toolTip(), QString("Call back"));
        // The layout gives button places relative to the row, while the real button is placed in
        // the viewport; the row's top left corner is the difference.
        QCOMPARE(call->geometry(), rowAt(screen.get(), 0).buttons.at(1).translated(rect.topLeft()));
        // The event is sent directly, so the buttons have to be hidden by the time sendEvent
        // returns, wherever the real pointer is.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(viewport, &leave);
        QVERIFY(!call->isVisible());
        // The pointer goes to another point than before, so that this is a real move. The test
        // goes on using the same button pointer, which means that the screen has to keep its hover
        // buttons and show them again, not delete them.
        QTest::mouseMove(viewport, rect.topLeft() + QPoint(9, 9));
        QTRY_VERIFY(call->isVisible());
        QTest::mouseClick(call, Qt::LeftButton);
        // A single entry also shows that the click on the button did not reach the row below it as
        // a request of its own.
        QCOMPARE(emitted, QStringList{"call(5553330000)"});
    }

    // A left press opens the menu under the row, 44 pixels in; a right press at the pointer.
    void menuPlacementAndCopy()
    {
        setRecords({{{"cidnumber_outside", "+1 555 333 0000"}, {"uid", "a"}}, {{"cidnumber_outside", "5554440000"}, {"uid", "b"}}});
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(false, &emitted));
        screen->reloadData();
        // Away from the screen's corner, global and viewport coordinates differ, so a missing
        // mapToGlobal would show in the menu's position.
        screen->move(20, 30);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        const QRect rowRect = screen->listView()->visualRect(screen->listModel()->index(1));
        QTest::mouseClick(screen->listView()->viewport(), Qt::LeftButton, {}, rowRect.topLeft() + QPoint(200, 10));
        auto *menu = screen->findChild<QMenu *>();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        // The rectangle is read again after the click, so that rows moved in the meantime do not
        // falsify the expected position.
        const QRect rect = screen->listView()->visualRect(screen->listModel()->index(1));
        QCOMPARE(menu->pos(), screen->listView()->viewport()->mapToGlobal(QPoint(rect.left() + 44, rect.bottom())));
        QCOMPARE(screen->listView()->currentIndex().row(), 1);
        menu->close();
        // The closed menu goes away later, through the event loop. Until then findChild could
        // return it in place of the next menu.
        QTRY_VERIFY(!screen->findChild<QMenu *>());

        // For a right press the given point is already global and is used as it is, whichever row
        // it belongs to.
        screen->showContextMenuForRow(0, Qt::RightButton, QPoint(120, 140));
        menu = screen->findChild<QMenu *>();
        QVERIFY(menu);
        QCOMPARE(menu->pos(), QPoint(120, 140));
        QAction *copy = menu->actions().last();
        QCOMPARE(copy->text(), QString("Copy Number"));
        copy->trigger();
        // The clipboard gets the record's own text, with "+1" and spaces, not the formatted number
        // that the menu shows.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("+1 555 333 0000"));
        menu->close();

        // Row 7 does not exist, so no menu may open. The wait also covers the menu closed just
        // before, which may still be waiting for its deletion.
        screen->showContextMenuForRow(7, Qt::RightButton, QPoint(120, 140));
        QTRY_VERIFY(!screen->findChild<QMenu *>());
    }

    // Rows in a narrow pane (the phone's recents beside another screen, the call history in a
    // pane of 320 px): name, date, number and status never lie over one another or leave the
    // row, each text as drawn fits its place (cut ones end in "…"), and a name that is cut keeps
    // at least as much of its line as the date.
    void narrowRows_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<int>("width");
        // Two hosts and seven widths give 14 rows, each named after its host and width.
        for (const bool phone : {true, false}) {
            for (const int width : {190, 240, 280, 300, 320, 360, 470}) {
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(phone ? "recents" : "call history").arg(width)))
                    << phone << width;
            }
        }
    }
    void narrowRows()
    {
        QFETCH(bool, phone);
        QFETCH(int, width);
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(phone, &emitted));
        const QString yesterday = kNow.addDays(-1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The records mix what competes for room: short and very long names, a date as a word or
        // as digits, a duration behind the number (254 s is "4m 14s"), and a long answerer in the
        // status. The last one is an internal call with a short number.
        const QList<QVariantMap> records{
            {{"cidnumber_outside", "5555550142"}, {"cidname_outside", "Carla Mendes"}, {"calldate", yesterday},
             {"billsec", 254}, {"cidfinal_inside", "201"}},
            {{"cidnumber_outside", "5555550177"}, {"cidname_outside", "Northwind Supplies International"},
             {"calldate", "2026-03-06 16:45:00"}, {"disposition", "MISSED"}},
            {{"cidnumber_outside", "5555550123"}, {"cidname_outside", "Harbour Freight Logistics Dispatch Desk"},
             {"calldate", "2025-11-21 08:05:00"}, {"billsec", 3725}, {"cidfinal_inside", "Front Desk Reception"}},
            {{"cidnumber_outside", "202"}, {"cidname_outside", "Ann Lee"}, {"calldate", yesterday}, {"direction", "INSIDE"}}};
        const bool compact = phone;
        for (qsizetype i = 0; i < records.size(); ++i) {
            for (const bool hovered : {false, true}) {
                // The record is laid out directly, without being in the list, so the width can be
                // set freely. The heights 38 and 70 are those of the compact and the normal rows.
                const CallHistoryRowLayout row =
                    screen->layoutForRecord(CallHistory::fromMap(records.at(i)), 0, QSize(width, compact ? 38 : 70), hovered);
                const QString at = QStringLiteral("row %1%2: ").arg(i).arg(hovered ? " hovered" : "");
                struct Piece
                {
                    const char *what;
                    QRect rect;
                    QString text;
                    QFont font;
                };
                // The texts have to be measured in the fonts they are painted with, and these
                // differ between compact and normal rows.
                const QList<Piece> pieces{{"name", row.name, row.nameText, CallHistoryRowLayout::nameFont(compact)},
                                          {"date", row.date, row.dateText, CallHistoryRowLayout::dateFont(compact)},
                                          {"number", row.number, row.numberText, CallHistoryRowLayout::detailFont(compact)},
                                          {"status", row.status, row.statusText, CallHistoryRowLayout::detailFont(compact)}};
                QList<QRect> drawn;
                for (const Piece &p : pieces) {
                    // An empty text draws nothing, so its rectangle may lie anywhere.
                    if (p.text.isEmpty())
                        continue;
                    // QRect::right is the last column inside the rectangle, left + width - 1, so
                    // it has to stay below the row's width.
                    QVERIFY2(p.rect.left() >= 0 && p.rect.right() < width, qPrintable(at + p.what + " leaves the row"));
                    // The list grows by one piece per pass, so each pair of texts is compared
                    // once.
                    for (const QRect &other : std::as_const(drawn))
                        QVERIFY2(!p.rect.intersects(other), qPrintable(at + p.what + " lies over another text"));
                    // The layout lists button places for a row that is not hovered as well, but
                    // there nothing is drawn in them, so texts may use that room.
                    for (const QRect &button : row.buttons)
                        QVERIFY2(!row.hovered || !p.rect.intersects(button), qPrintable(at + p.what + " under a button"));
                    drawn << p.rect;
                    // The text as the delegate draws it: one line, cut at the place's width.
                    const QString shown = KTPhoneKit::wrapLines(p.text, p.font, p.rect.width(), 1).value(0);
                    QVERIFY2(QFontMetrics(p.font).horizontalAdvance(shown) <= p.rect.width(), qPrintable(at + shown));
                    // A text that was cut has to say so with an ellipsis; one that fits has to
                    // stay unchanged.
                    QVERIFY2(shown == p.text || shown.endsWith(QStringLiteral("…")), qPrintable(at + shown));
                }
                const QString name = KTPhoneKit::wrapLines(row.nameText, pieces[0].font, row.name.width(), 1).value(0);
                // A hovered row is left out because its name gives up room to the buttons:
                // rowGeometry pins a name of 60 pixels beside a date of 100 for a hovered compact
                // row 300 wide.
                if (!hovered && name != row.nameText)
                    QVERIFY2(row.name.width() >= row.date.width(), qPrintable(at + "the cut name has less room than the date"));
            }
        }
    }

    void rowGeometry_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<int>("width");
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QRect>("name");
        QTest::addColumn<QRect>("date");
        QTest::addColumn<QRect>("number");
        QTest::addColumn<QRect>("status");
        // The name ends at 42 + 430 = 472, eight pixels before the date column at 480. That column
        // is 100 wide and leaves a margin of 20 at the right. The icon is centred: (70 - 24) / 2 =
        // 23.
        QTest::newRow("normal 600 server") << false << false << false << 600 << QRect(10, 23, 24, 24) << QRect(42, 10, 430, 20)
                                           << QRect(480, 10, 100, 20) << QRect(42, 36, 430, 18) << QRect(480, 36, 100, 18);
        // Compared with the next row, hovering takes 64 pixels from the name and the number (124
        // becomes 60), while the date and status keep their places.
        QTest::newRow("compact 300 local hovered") << true << true << true << 300 << QRect(16, 12, 15, 15) << QRect(48, 4, 60, 14)
                                                   << QRect(180, 4, 100, 14) << QRect(48, 20, 60, 13) << QRect(180, 20, 100, 13);
        // The same gap and margin as in the normal row: 48 + 124 + 8 = 180, and 180 + 100 + 20 =
        // 300.
        QTest::newRow("compact 300 local") << true << true << false << 300 << QRect(16, 12, 15, 15) << QRect(48, 4, 124, 14)
                                           << QRect(180, 4, 100, 14) << QRect(48, 20, 124, 13) << QRect(180, 20, 100, 13);
    }
    void rowGeometry()
    {
        QFETCH(bool, compact);
        QFETCH(bool, local);
        QFETCH(bool, hovered);
        QFETCH(int, width);
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(compact, &emitted));
        const CallHistoryPtr record = local ? CallHistory::makeLocal("12", 0, 0, "x", "Name")
                                            : CallHistory::fromMap({{"cidnumber_outside", "12"}, {"cidname_outside", "Name"}});
        // The row index is given by hand and need not exist in the list, which is empty here.
        const CallHistoryRowLayout row = screen->layoutForRecord(record, 1, QSize(width, compact ? 38 : 70), hovered);
        QTEST(row.icon, "icon");
        QTEST(row.name, "name");
        QTEST(row.date, "date");
        QTEST(row.number, "number");
        QTEST(row.status, "status");
        QCOMPARE(row.dot.y(), compact ? 16 : 33);
    }

    void buttonPositions_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QList<int>>("xs");
        // Buttons are 28 wide and 30 apart, which leaves two pixels between them. The last one
        // ends at 443 + 28 = 471, before the date column at 480.
        QTest::newRow("four kinds") << "5551110000" << QList<int>{353, 383, 413, 443};
        // The two buttons take the last two places of the row above: buttons are packed to the
        // right, so call keeps its place however many others there are.
        QTest::newRow("message and call") << "5553330000" << QList<int>{413, 443};
    }
    void buttonPositions()
    {
        QFETCH(QString, number);
        QFETCH(QList<int>, xs);
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(false, &emitted));
        // In this host a row has no buttons until the status area is reserved; the rows keep their
        // normal height of 70.
        screen->setReservesStatusArea(true);
        // No record holds the number here, so asking for its match is the only thing in this test
        // that can bring about the search.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->matchInfoForNumber(number).isEmpty(), 15000);
        const CallHistoryRowLayout row =
            screen->layoutForRecord(CallHistory::fromMap({{"cidnumber_outside", number}}), 0, QSize(600, 70), false);
        QList<int> got;
        for (const QRect &b : row.buttons) {
            got << b.x();
            QCOMPARE(b.size(), QSize(28, 30));
            // Centred in the row: (70 - 30) / 2 = 20.
            QCOMPARE(b.y(), 20);
        }
        QCOMPARE(got, xs);
    }

    void statusTextsAndArrows_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("red");
        QTest::newRow("missed incoming") << QVariantMap{{"cidnumber_outside", "5553330000"}, {"cidname_outside", "Bob"}, {"disposition", "MISSED"}}
                                         << "missed-arrow" << "Bob" << "(555) 333-0000" << true;
        // The missed arrow is for incoming calls; an outgoing one keeps its direction's arrow and
        // shows the miss by the red status alone. Without a name the formatted number moves up to
        // the first line, and the second stays empty.
        QTest::newRow("missed outgoing") << QVariantMap{{"cidnumber_outside", "5553330000"}, {"direction", "OUTGOING"}, {"disposition", "MISSED"}}
                                         << "outbound-arrow" << "(555) 333-0000" << "" << true;
        // The inside direction also decides the arrow ahead of the missed status, and a
        // three-digit number stays unformatted.
        QTest::newRow("inside") << QVariantMap{{"cidnumber_outside", "204"}, {"direction", "INSIDE"}, {"disposition", "MISSED"}}
                                << "internal-inbound-arrow" << "204" << "" << true;
        // A name that merely repeats the number is dropped, so the number is not shown twice.
        QTest::newRow("name equals number") << QVariantMap{{"cidnumber_outside", "5553330000"}, {"cidname_outside", "5553330000"}}
                                            << "answered-arrow" << "(555) 333-0000" << "" << false;
        QTest::newRow("nothing") << QVariantMap{} << "answered-arrow" << "Unknown" << "" << false;
        // The tags have to stay in the text as they are; a caller's name is not read as markup.
        QTest::newRow("markup name") << QVariantMap{{"cidname_outside", "<b>Eve</b>"}} << "answered-arrow" << "<b>Eve</b>" << "" << false;
    }
    void statusTextsAndArrows()
    {
        QFETCH(QVariantMap, map);
        QFETCH(bool, red);
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(false, &emitted));
        const CallHistoryPtr record = CallHistory::fromMap(map);
        QTEST(CallHistoryRowLayout::arrowImageName(*record), "arrow");
        const CallHistoryRowLayout row = screen->layoutForRecord(record, 0, QSize(600, 70), false);
        QTEST(row.nameText, "first");
        QTEST(row.numberText, "second");
        QCOMPARE(row.statusMissed, red);
    }

    void dateLabels_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("label");
        // Today is worked out in local time, as the labels are, so the expected texts hold in
        // whatever zone the test runs.
        const QDate today = kNow.toLocalTime().date();
        QTest::newRow("today") << QDateTime(today, QTime(9, 5)) << "9:05 AM";
        QTest::newRow("yesterday") << QDateTime(today.addDays(-1), QTime(23, 0)) << "Yesterday";
        // Two to three days back is past "Yesterday" but within the year, so the label has month
        // and day without a year.
        QTest::newRow("this year") << QDateTime(QDate(today.year(), 3, 7), QTime(1, 0)) << "03/07";
        // The expected "25" is the year before the fixed clock's 2026; moving kNow to another year
        // means changing this text.
        QTest::newRow("last year") << QDateTime(QDate(today.year() - 1, 12, 31), QTime(1, 0)) << "12/31/25";
        QTest::newRow("invalid") << QDateTime() << "";
    }
    void dateLabels()
    {
        QFETCH(QDateTime, date);
        QTEST(CallHistoryViewController::callDateLabel(date), "label");
    }

    // Rows are updated in place: a contact answer, a new call and a completed call change what
    // the rows show without rebuilding the list, and the list stays where the user scrolled it.
    void rowsUpdateInPlace_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("changes"); // model changes the change takes
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("secondLine");
        QTest::addColumn<QString>("status");
        // No model change is expected: the record itself stays the same, and just what is shown
        // for it is looked up anew.
        QTest::newRow("contact answer") << "contact" << 30 << 0 << "Ann" << "(555) 111-0000" << "Answered";
        QTest::newRow("new call") << "new" << 31 << 1 << "(555) 999-0000" << "" << "Processing...";
        // 125 s is "2m 5s", set behind the number with a middle dot. The completed call changes
        // the one row in place, so the count stays at 30.
        QTest::newRow("call completed") << "completed" << 30 << 1 << "Cora" << "(555) 888-0000 \u00B7 2m 5s"
                                        << "Answered";
    }
    void rowsUpdateInPlace()
    {
        QFETCH(QString, change);
        QList<QVariantMap> maps;
        // The 29 server records and the local one make 30. Hours run from 20 down to 1 and start
        // again at i = 20, and all lie on the day before the clock's, so the local record is the
        // first row.
        for (int i = 0; i < 29; ++i)
            maps << QVariantMap{{"cidnumber_outside", QString("555700%1").arg(i, 4, 10, QLatin1Char('0'))},
                                {"cidname_outside", QString("Caller %1").arg(i)},
                                {"uid", QString("S%1").arg(i)},
                                {"calldate", QString("2026-03-09 %1:00:00").arg(20 - i % 20, 2, 10, QLatin1Char('0'))}};
        setRecords(maps);
        manager()->localRecords << CallHistory::makeLocal("5558880000", CallHistory::Incoming, CallHistory::Pending,
                                                          "L-1", "");
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(false, &emitted));
        screen->resize(600, 300);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        screen->reloadData();
        QCOMPARE(rowCount(screen.get()), 30);
        // Scrolled down a little; the row at the top of the view is remembered.
        QScrollBar *bar = screen->listView()->verticalScrollBar();
        // setValue cuts a value off at the maximum, so the list has to have placed its rows before
        // it can be scrolled to 140.
        QTRY_VERIFY(bar->maximum() > 140);
        bar->setValue(140);
        // Rows are 70 high, so 140 pixels down puts row 2 at the top.
        QCOMPARE(screen->listView()->indexAt(QPoint(5, 5)).row(), 2);
        const QModelIndex topBefore = screen->listView()->indexAt(QPoint(5, 5));
        // The record is remembered, not its row number, because an inserted call moves it down by
        // one.
        const CallHistoryPtr topRecord = screen->listModel()->recordAt(topBefore.row());
        int changes = 0;
        QAbstractItemModel *model = screen->listModel();
        // A reset counts as 100, so a rebuilt list cannot pass for the expected 0 or 1 changes.
        connect(model, &QAbstractItemModel::modelReset, this, [&] { changes += 100; });
        connect(model, &QAbstractItemModel::rowsInserted, this, [&] { ++changes; });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [&] { ++changes; });
        connect(model, &QAbstractItemModel::dataChanged, this, [&] { ++changes; });

        int row = 0;
        if (change == "contact") {
            // A call from a number of a known contact, without a name of its own: its row learns
            // the contact's name when the search answers.
            manager()->localRecords.first()->number = "5551110000";
            // The call is now over, which gives the row the status "Answered"; the record is
            // changed directly, so the reload below has to pick that up.
            manager()->localRecords.first()->status = CallHistory::Answered;
            screen->reloadData();
            // The reload may have changed the model itself; from here on just the contact's answer
            // is counted.
            changes = 0;
            QTRY_VERIFY_WITH_TIMEOUT(!screen->matchInfoForNumber("5551110000").isEmpty(), 15000);
            QCoreApplication::processEvents();
        } else if (change == "new") {
            // Made at the same moment as the first: local records keep the order they were added in.
            row = 1;
            manager()->addLocalCallRecord(
                CallHistory::makeLocal("5559990000", CallHistory::Incoming, CallHistory::Pending, "L-2", ""));
        } else {
            // The record is found by its uuid, and the name and duration given here replace what
            // it had.
            manager()->updateLocalCallRecord("L-1", "Cora", CallHistory::durationText(125), CallHistory::Answered);
        }
        QCoreApplication::processEvents(); // the list places its rows again
        QTEST(rowCount(screen.get()), "rows");
        QTEST(changes, "changes");
        const CallHistoryRowLayout shown = rowAt(screen.get(), row);
        QTEST(shown.nameText, "firstLine");
        QTEST(shown.numberText, "secondLine");
        QTEST(shown.statusText, "status");
        // What the user was reading is where it was (a row inserted above moves it by one row).
        const int shift = change == "new" ? 70 : 0;
        // For a new call the scroll value stays while the rows move down by 70, so the same record
        // is looked for one row lower.
        QCOMPARE(screen->listModel()->recordAt(screen->listView()->indexAt(QPoint(5, 5 + shift)).row()), topRecord);
    }

    // Rows keep their painted pictures between paints: after each change, what the list shows
    // must be exactly what a screen made after the change paints, while the rows the change did
    // not touch are copied from their pictures.
    void paintedRowsFollowChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("keeps"); // unchanged rows come from kept pictures
        QTest::newRow("contact answer") << "contact" << true << true;
        QTest::newRow("call completed") << "completed" << true << true;
        QTest::newRow("new call above") << "new" << true << true;
        QTest::newRow("new call, shell rows") << "new" << false << true;
        QTest::newRow("summary arrives") << "summary" << true << true;
        QTest::newRow("selected row") << "select" << false << true;
        // New colours touch every row, so no kept picture may be used again.
        QTest::newRow("light to dark") << "theme" << true << false;
    }
    void paintedRowsFollowChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, phone);
        QFETCH(bool, keeps);
        // The appearance is shared by the whole process, and a row that failed halfway may have
        // left it dark.
        KTAppearance::instance()->setMode(KTAppearance::Light);
        QList<QVariantMap> maps;
        for (int i = 0; i < 29; ++i)
            maps << QVariantMap{{"cidnumber_outside", QString("555700%1").arg(i, 4, 10, QLatin1Char('0'))},
                                {"cidname_outside", i % 3 ? QString("Caller %1").arg(i) : QString()},
                                {"uid", QString("S%1").arg(i)},
                                {"billsec", i * 7},
                                {"disposition", i % 4 ? "ANSWERED" : "NO ANSWER"},
                                {"calldate", QString("2026-03-09 %1:00:00").arg(20 - i % 20, 2, 10, QLatin1Char('0'))}};
        setRecords(maps);
        // A call going on from the number of a contact, not yet known as one.
        manager()->localRecords << CallHistory::makeLocal("5551110000", CallHistory::Incoming, CallHistory::Pending,
                                                          "L-1", "");
        // Both screens in one window: the same activation, palette and style.
        QWidget window;
        window.setGeometry(100, 100, 760, 420);
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        QStringList emitted;
        CallHistoryViewController *shown = makeScreen(phone, &emitted);
        // The focus frame of a current row is drawn only in the list holding the focus.
        shown->listView()->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(shown);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The pointer away from both lists: no row narrows its texts for hover buttons.
        QCursor::setPos(window.geometry().bottomRight() + QPoint(100, 100));
        shown->reloadData();
        QCOMPARE(rowCount(shown), 30);
        auto *delegate = qobject_cast<CallHistoryRowDelegate *>(shown->listView()->itemDelegate());
        QVERIFY(delegate);
        QWidget *viewport = shown->listView()->viewport();
        // In the contact case the answer is the change under test and must not be awaited yet. In
        // the others it has to be in before the first picture, or it would redraw a row of its own
        // and spoil the counts.
        if (change != "contact")
            QTRY_VERIFY_WITH_TIMEOUT(!shown->matchInfoForNumber("5551110000").isEmpty(), 15000);
        QCoreApplication::processEvents();
        // Grabbing paints the viewport, which also fills the kept pictures that the second grab
        // should draw from.
        const QImage before = viewport->grab().toImage();
        QVERIFY(delegate->drawnPaints() > 5);

        if (change == "contact") {
            QTRY_VERIFY_WITH_TIMEOUT(!shown->matchInfoForNumber("5551110000").isEmpty(), 15000);
            QCoreApplication::processEvents();
        } else if (change == "completed") {
            manager()->updateLocalCallRecord("L-1", "Cora", CallHistory::durationText(125), CallHistory::Answered);
        } else if (change == "new") {
            // Thirty seconds later the new call is newer than L-1 and goes above it. With the same
            // moment it would come below, as in rowsUpdateInPlace.
            now = now.addSecs(30);
            manager()->addLocalCallRecord(
                CallHistory::makeLocal("5559990000", CallHistory::Outgoing, CallHistory::Pending, "L-2", ""));
        } else if (change == "summary") {
            shown->setSummaryState("Asked about the invoice", "S1");
        } else if (change == "select") {
            shown->listView()->setCurrentIndex(shown->listModel()->index(2));
        } else {
            KTAppearance::instance()->setMode(KTAppearance::Dark);
        }
        QCoreApplication::processEvents();
        // The counters keep running over the delegate's life, so they are read just before the
        // grab. Paints already waiting have been done by then, and the differences cover one full
        // paint of the viewport.
        const int keptBefore = delegate->keptPaints();
        const int drawnBefore = delegate->drawnPaints();
        const QImage after = viewport->grab().toImage();
        // If the change did not show at all, the comparison with the new screen would prove
        // nothing about old pictures.
        QVERIFY(after != before);
        const int kept = delegate->keptPaints() - keptBefore;
        const int drawn = delegate->drawnPaints() - drawnBefore;

        // The second screen shares the window's width with the first, which makes the first one
        // narrower and its kept pictures unfit. This is why the counts are taken before it is
        // added.
        CallHistoryViewController *fresh = makeScreen(phone, &emitted);
        fresh->listView()->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(fresh);
        fresh->show();
        // The summary text and the selection belong to a screen, not to the manager's records, so
        // the new screen has to be given them by hand. Appearance and records are shared.
        if (change == "summary")
            fresh->setSummaryState("Asked about the invoice", "S1");
        fresh->reloadData();
        if (change == "select")
            fresh->listView()->setCurrentIndex(fresh->listModel()->index(2));
        QTRY_VERIFY_WITH_TIMEOUT(!fresh->matchInfoForNumber("5551110000").isEmpty(), 15000);
        QCoreApplication::processEvents();
        // With different sizes the pictures could not match, and the failure would say nothing
        // about painting.
        QCOMPARE(fresh->size(), shown->size());
        // -1 means that no row is hovered. A pointer over one list would narrow the texts of that
        // row in just one of the pictures.
        QCOMPARE(shown->hoveredRow(), -1);
        QCOMPARE(fresh->hoveredRow(), -1);
        // The same pixels as a screen that never kept a picture.
        QCOMPARE(viewport->grab().toImage(), fresh->listView()->viewport()->grab().toImage());
        // What the window shows once its updates went out (its backing store, the scroll bar
        // included): the same in both lists.
        const auto onScreen = [&](QWidget *list) {
            const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
            return shot.copy(QRect(list->mapTo(&window, QPoint(0, 0)), list->size()));
        };
        // Where the platform gives no picture of the window, both shots would be null and so
        // equal, and the next check would pass for nothing.
        QVERIFY(!onScreen(shown->listView()).isNull());
        QTRY_VERIFY(onScreen(shown->listView()) == onScreen(fresh->listView()));
        if (keeps) {
            // A change may redraw up to three rows, and at least three have to come from kept
            // pictures. The message gives both counts, since a failure depends on how many rows
            // fit the window.
            QVERIFY2(kept >= 3 && drawn <= 3, qPrintable(QString("kept %1, drawn %2").arg(kept).arg(drawn)));
        } else {
            QCOMPARE(kept, 0);
        }
        KTAppearance::instance()->setMode(KTAppearance::Light);
    }

    void headerAndWindowFrame()
    {
        QStringList emitted;
        std::unique_ptr<CallHistoryViewController> screen(makeScreen(false, &emitted));
        // Appending to the list directly tells no screen, so the reload below is needed for the
        // row to exist.
        manager()->localRecords << CallHistory::makeLocal("5553330000", 0, 0, "x", "");
        screen->reloadData();
        screen->show();
        QVERIFY(screen->headerBar()->isVisible());
        QCOMPARE(screen->listModel()->index(0).data(Qt::SizeHintRole).toSize().height(), 70);
        screen->setHeaderHidden(true);
        QVERIFY(!screen->headerBar()->isVisible());
        QVERIFY(!screen->findChild<QFrame *>("headerBorder")->isVisible());
        // Hiding the header also switches the rows from the normal height of 70 to the compact 38.
        QCOMPARE(screen->listModel()->index(0).data(Qt::SizeHintRole).toSize().height(), 38);
        screen->setHeaderHidden(false);
        QVERIFY(screen->findChild<QFrame *>("headerBorder")->isVisible());

        QWidget window;
        // Nothing has been saved yet, so there is no frame to restore and the call says so.
        QVERIFY(!CallHistoryViewController::restoreWindowFrame(&window));
        screen->setGeometry(40, 50, 420, 380);
        screen->saveWindowFrame();
        // The frame is restored to a plain widget, not to the screen that saved it: it belongs to
        // the application's state, not to one object. Just the size is compared below, not the
        // position.
        QVERIFY(CallHistoryViewController::restoreWindowFrame(&window));
        QCOMPARE(window.size(), QSize(420, 380));
    }
};

// Widgets need the QApplication that this main creates, unlike the record tests. The moc include
// below belongs to the Q_OBJECT class in this .cpp file.
QTEST_MAIN(tst_CallHistoryScreen)
#include "tst_callhistoryscreen.moc"
