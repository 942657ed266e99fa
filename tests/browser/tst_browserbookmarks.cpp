// Bookmarks of browser windows on the offscreen platform with the real web engine: the bar, the
// menus, the Manage Bookmarks dialog and the sync with the stand-in's account area (its request log
// shows the uploaded lists); and the address bar's suggestions from the history and the bookmarks.
#include "BrowserHistoryManager.h"
#include "BrowserPage.h"
#include "BrowserTestMenus.h"
#include "BrowserTestPlainPage.h"
#include "BrowserViewController.h"
#include "KTAccountStandIn.h"
#include "KTJson.h"
#include "KTLogCapture.h"
#include "KTLoginTestAccess.h"
#include "KTPlainText.h"
#include "KTSettings.h"

#include <QApplication>
#include <QInputDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineView>

#include <functional>
#include <memory>

using namespace KTAccountStandIn;
using namespace BrowserTestMenus;

namespace {
const QString kToken = QStringLiteral("feedbeef00feedbeef00feedbeef00feedbeef00feedbeef00feedbeef005678");
// Used both for reading the request log and for setting faults, so the two address the same
// service.
constexpr int kApiPort = 443;

// The exact form of a stored entry. Tests compare whole maps with it, so a further key in a stored
// bookmark would make them fail.
QVariantMap mark(const QString &title, const QString &url)
{
    return {{"title", title}, {"url", url}};
}
} // namespace

// Qt Test runs the slots in the order they are declared, which syncWithoutWindow relies on.
// Windows are held by unique_ptr and end with their test, so none lives on into the next.
class tst_BrowserBookmarks : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    QString base;

    // The id "shell" marks the main window and any other id an extra one. The caller owns the
    // window.
    std::unique_ptr<BrowserViewController> makeWindow(const QString &id = QStringLiteral("shell"))
    {
        auto window = std::make_unique<BrowserViewController>();
        window->windowId = id;
        window->isExtraWindow = id != QLatin1String("shell");
        window->resize(1000, 700);
        window->show();
        return window;
    }
    // Loads through the page itself and not through the address bar, so no suggestion or
    // completion is involved. Both conditions are needed: a title can arrive while the page is
    // still loading.
    bool loadPage(BrowserViewController *window, const QString &path, const QString &title)
    {
        if (!window->currentTab())
            window->addNewTab();
        BrowserTab *tab = window->currentTab();
        tab->page->load(QUrl(base + path));
        return QTest::qWaitFor([&] { return !tab->loading && tab->title == title; }, 30000);
    }
    // The log also holds the login manager's own requests, so only the bookmark address counts.
    QJsonArray uploads()
    {
        QJsonArray out;
        for (const QJsonValue &r : standIn.requests("primary", kApiPort))
            if (r["url"].toString() == QLatin1String("/apps.php/voice/browserBookmarks"))
                out << r;
        return out;
    }
    // The last upload to arrive, which need not be the last change when several are under way.
    // With none it returns an empty map, so checks on it fail instead of reading past the end.
    QVariantMap lastUpload()
    {
        const QJsonArray all = uploads();
        return all.isEmpty() ? QVariantMap() : KTJson::parseObject(all.last()["body"].toString().toUtf8());
    }
    static QStringList barTexts(BrowserViewController *window)
    {
        QStringList texts;
        for (QToolButton *b : window->bookmarksBar->findChildren<QToolButton *>())
            texts << b->text();
        return texts;
    }
    // The bar table carries the property ktIsBar. A table without it reads as false and so counts
    // as the plain list. Returns null while no dialog is open.
    static QTableWidget *table(QWidget *window, bool bar)
    {
        for (QDialog *d : window->findChildren<QDialog *>())
            for (QTableWidget *t : d->findChildren<QTableWidget *>())
                if (t->property("ktIsBar").toBool() == bar)
                    return t;
        return nullptr;
    }
    // Column 2 moves a row up, 3 moves it down and 4 deletes it. Fetch the button again for each
    // click, since a move or delete changes which entry a row holds.
    static QToolButton *rowButton(QTableWidget *t, int row, int column)
    {
        return qobject_cast<QToolButton *>(t->cellWidget(row, column));
    }
    static QStringList titles(const QVariantList &list)
    {
        QStringList out;
        for (const QVariant &v : list)
            out << v.toMap().value("title").toString();
        return out;
    }
    static QStringList column(QTableWidget *t, int c)
    {
        QStringList out;
        for (int r = 0; r < t->rowCount(); ++r)
            out << (t->item(r, c) ? t->item(r, c)->text() : QString());
        return out;
    }
    // Types into the address bar with real keys and waits for the suggestion pass.
    static void type(BrowserViewController *window, const QString &text)
    {
        // The field needs the focus: focusLostBeforeTimer shows that without it no suggestions
        // appear.
        window->activateWindow();
        window->addressBar->setFocus(Qt::OtherFocusReason);
        window->addressBar->clear();
        QTest::keyClicks(window->addressBar, text);
        // A fixed wait, because the pass leaves no sign of its own when the popup does not change.
        // It has to be longer than the pause after the last key.
        QTest::qWait(250);
    }
    static QStringList rows(BrowserViewController *window)
    {
        QStringList out;
        for (int i = 0; i < window->suggestionPopup->count(); ++i) {
            QListWidgetItem *item = window->suggestionPopup->item(i);
            out << (item->data(Qt::UserRole + 2).toBool() ? "B " : "H ") + item->data(Qt::UserRole + 1).toString();
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn, {"account", "web"}), qPrintable(standIn.lastError()));
        QString error;
        QVERIFY2(standIn.certificates().trustInNssDatabase(&error), qPrintable(error));
        base = standIn.baseUrl(false, 4695);
        // The service must know the same token that is written to the token file below; the
        // uploads carry it as api_key.
        QVERIFY(setAccount(standIn, QJsonObject{{"profiles", QJsonObject{{kToken, v2Profile(3)}}}}));
        QVERIFY(KTLoginManager::instance()->writeTokenFile(kToken));
        QApplication::setActiveWindow(nullptr);
    }
    // A test that expects no menu leaves its poller running, as emptyMenuAndStarWithoutPage does,
    // and it would act on the first menu of the next test. Only the children go, since pollers()
    // keeps handing out the same parent.
    void cleanup() { qDeleteAll(pollers()->children()); }
    void init()
    {
        // Windows read their lists from the settings when they are made, so tests that need
        // bookmarks store them after this and before makeWindow().
        KTSettings::store()->clear();
        BrowserHistoryManager::instance()->clear();
        QVERIFY(standIn.reset());
    }

    // Lists from the service are stored while no browser window exists (the program's start makes
    // the connection); this runs first, before any window made it.
    void syncWithoutWindow()
    {
        BrowserViewController::startBookmarksSync();
        // The payload nests both lists under "bookmarks", next to the same version number that is
        // set below.
        QVERIFY(standIn.setFault("primary", kApiPort, "respond", 200,
                                 R"({"changed":true,"bookmarks_version":4,"bookmarks":{"bookmarks":[],"bar_items":[{"title":"Early","url":"https://early.example/"}]}})",
                                 0, 1));
        // The version is put into the login manager by hand and the check called directly, so the
        // fetch starts now.
        KTLoginManagerTestAccess::d(KTLoginManager::instance())->serverBookmarksVersion = 4;
        KTLoginManagerTestAccess::d(KTLoginManager::instance())->checkBookmarksVersion();
        // With no window to look at, the settings are the only place where the arrival shows.
        QTRY_COMPARE_WITH_TIMEOUT(titles(KTSettings::listValue("BrowserBookmarksBarItems")), QStringList{"Early"}, 10000);
        // The empty list must be stored as well: the key exists although nothing is in it.
        QVERIFY(KTSettings::contains("BrowserBookmarks"));
        auto w = makeWindow();
        QCOMPARE(barTexts(w.get()), QStringList{"Early"});
    }

    // Adding in one window shows in the other at once; the upload carries both lists; page text
    // stays text on the bar and in the menu.
    void windowsStayInStepAndUpload()
    {
        auto a = makeWindow();
        auto b = makeWindow("B2");
        QVERIFY(!a->bookmarksBar->isVisible());
        QVERIFY(loadPage(a.get(), "/page/Alpha", "Alpha"));

        // Both pollers are set before the click, since the menu and the name dialog each run their
        // own event loop inside it. They do not get in each other's way, because each waits for
        // its own widget type. When click() returns, both are closed and the bookmark exists.
        chooseInMenu("Add to Bookmarks Bar...");
        whenShown<QInputDialog>([](QInputDialog *d) {
            QCOMPARE(d->windowTitle(), QString("Add to Bookmarks Bar"));
            QCOMPARE(d->textValue(), QString("Alpha"));
            d->setTextValue("Tea & <b>Cake</b>");
            d->accept();
        });
        a->addBookmarkButton->click();
        // A button takes a single & as the mark of a shortcut letter, so the text doubles it. The
        // stored title, checked further down, keeps the single one.
        QCOMPARE(barTexts(b.get()), QStringList{"Tea && <b>Cake</b>"});
        QCOMPARE(barTexts(a.get()), QStringList{"Tea && <b>Cake</b>"});
        QVERIFY(b->bookmarksBar->isVisible());
        QCOMPARE(b->bookmarksBar->findChild<QToolButton *>()->toolTip(), KTPlainText::toolTip(base + "/page/Alpha"));
        QCOMPARE(KTSettings::listValue("BrowserBookmarksBarItems"), QVariantList{mark("Tea & <b>Cake</b>", base + "/page/Alpha")});

        // A bookmark with an empty name: "Untitled" in the menu, listed under the bar items.
        whenShown<QInputDialog>([](QInputDialog *d) {
            QCOMPARE(d->labelText(), QString("Enter a name for this bookmark:"));
            d->setTextValue("");
            d->accept();
        });
        a->addBookmark();
        // One upload for the bar item and one for the bookmark.
        QTRY_COMPARE_WITH_TIMEOUT(uploads().size(), 2, 10000);
        const QVariantMap body = lastUpload();
        QCOMPARE(body.value("api_key").toString(), kToken);
        QCOMPARE(body.value("bookmarks").toList(), QVariantList{mark("", base + "/page/Alpha")});
        // The second change touched only the other list, yet the bar item is sent again: an upload
        // carries both lists whole.
        QCOMPARE(body.value("bar_items").toList(), QVariantList{mark("Tea & <b>Cake</b>", base + "/page/Alpha")});
        QCOMPARE(b->bookmarks, a->bookmarks);

        QStringList texts;
        // The empty text matches no entry, so the menu closes once its entries are noted, and
        // texts is complete when click() returns.
        chooseInMenu("", &texts);
        b->bookmarksButton->click();
        QCOMPARE(texts, (QStringList{"Bookmarks Bar (off)", "Tea && <b>Cake</b>", "-", "Untitled", "-",
                                     "Clear All Bookmarks...", "Manage Bookmarks...", "Add Bookmark...",
                                     "Add to Bookmarks Bar...", "-", "Manage Saved Passwords..."}));

        // Cancelling the name question adds and uploads nothing.
        whenShown<QInputDialog>([](QInputDialog *d) { d->reject(); });
        a->addBookmark();
        // Leaves time for an unwanted upload to reach the log; the count must stay at 2.
        QTest::qWait(300);
        QCOMPARE(a->bookmarks.size(), 1);
        QCOMPARE(uploads().size(), 2);

        // Choosing a bar button loads its page.
        QVERIFY(loadPage(b.get(), "/page/Other", "Other"));
        // The window shows Other at this point, so the title Alpha can only come from the new
        // load.
        b->bookmarksBar->findChild<QToolButton *>()->click();
        QTRY_COMPARE_WITH_TIMEOUT(b->currentTab()->title, QString("Alpha"), 30000);
    }

    void emptyMenuAndStarWithoutPage()
    {
        auto a = makeWindow();
        QStringList texts;
        chooseInMenu("", &texts);
        a->bookmarksButton->click();
        // With both lists empty, the entries for clearing and managing bookmarks are missing,
        // unlike in windowsStayInStepAndUpload.
        QCOMPARE(texts, (QStringList{"No Bookmarks (off)", "-", "Add Bookmark...", "Add to Bookmarks Bar...", "-",
                                     "Manage Saved Passwords..."}));
        // No page: the star beeps and opens no menu.
        bool menuSeen = false;
        whenShown<QMenu>([&](QMenu *m) {
            menuSeen = true;
            m->close();
        });
        a->addBookmarkButton->click();
        // The poller looks every 20 ms, so it gets several chances to see a menu in this time.
        QTest::qWait(300);
        QVERIFY(!menuSeen);
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }

    // The service's lists arrive through the login manager's version check: a payload with only
    // "bookmarks" replaces those, keeps the bar items, reloads every window and uploads nothing.
    void serverPayloadReplacesStoredLists()
    {
        KTSettings::setValue("BrowserBookmarksBarItems", QVariantList{mark("Bar", "https://bar.example/")});
        KTSettings::setValue("BrowserBookmarks", QVariantList{mark("Old", "https://old.example/")});
        auto a = makeWindow();
        auto b = makeWindow("B2");
        BrowserViewController::startBookmarksSync(); // once per process, however often it is called
        // There is no bar_items key in this payload. A missing key leaves the stored list alone,
        // while an empty list replaces it, as in syncWithoutWindow.
        QVERIFY(standIn.setFault("primary", kApiPort, "respond", 200,
                                 R"({"changed":true,"bookmarks_version":9,"bookmarks":{"bookmarks":[{"title":"New","url":"https://new.example/"}]}})",
                                 0, 1));
        // The capture has to exist before the check starts, or the lines could be missed.
        KTLogCapture log;
        KTLoginManagerTestAccess::d(KTLoginManager::instance())->serverBookmarksVersion = 9;
        KTLoginManagerTestAccess::d(KTLoginManager::instance())->checkBookmarksVersion();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("[BrowserViewController] Browser bookmarks updated from server sync"), 10000);
        // A second connection would log this line twice, so the count proves that neither two
        // windows nor the repeated startBookmarksSync() add one.
        QCOMPARE(log.lines.count("[BrowserViewController] Received browser bookmarks from server"), 1);
        for (BrowserViewController *w : {a.get(), b.get()}) {
            QCOMPARE(titles(w->bookmarks), QStringList{"New"});
            QCOMPARE(titles(w->barItems), QStringList{"Bar"});
        }
        QCOMPARE(titles(KTSettings::listValue("BrowserBookmarks")), QStringList{"New"});
        // An upload here would send the service its own lists back; the wait gives it time to
        // show.
        QTest::qWait(300);
        QCOMPARE(uploads().size(), 0);
    }

    void clearUploadsEmptyLists_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Clear") << "Clear";
        QTest::newRow("Cancel") << "Cancel";
    }
    void clearUploadsEmptyLists()
    {
        QFETCH(QString, button);
        KTSettings::setValue("BrowserBookmarksBarItems", QVariantList{mark("Bar", "https://bar.example/")});
        KTSettings::setValue("BrowserBookmarks", QVariantList{mark("Old", "https://old.example/")});
        auto a = makeWindow();
        QVERIFY(a->bookmarksBar->isVisible());
        // The menu entry opens the message box from inside the menu's click, so the poller for the
        // box must be waiting already.
        chooseInMenu("Clear All Bookmarks...");
        whenShown<QMessageBox>([button](QMessageBox *box) {
            QCOMPARE(box->text(), QString("This will remove all bookmarks and bookmarks bar items."));
            // The button is found by its caption, so its place in the box does not matter.
            for (QAbstractButton *b : box->buttons())
                if (b->text() == button)
                    b->click();
        });
        a->bookmarksButton->click();
        if (button == "Cancel") {
            QTest::qWait(300);
            QCOMPARE(a->bookmarks.size(), 1);
            QCOMPARE(uploads().size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(uploads().size(), 1, 10000);
        // value() of a missing key also reads as an empty list, hence the check with contains():
        // the upload has to name both lists to empty them.
        QVERIFY(lastUpload().contains("bookmarks") && lastUpload().value("bookmarks").toList().isEmpty());
        QVERIFY(lastUpload().contains("bar_items") && lastUpload().value("bar_items").toList().isEmpty());
        QVERIFY(!a->bookmarksBar->isVisible());
        QCOMPARE(KTSettings::listValue("BrowserBookmarks"), QVariantList());
    }

    // The dialog's moves, edits and deletes act on the lists, save and upload; opening saves nothing.
    void manageDialogEditsWhatItShows()
    {
        KTSettings::setValue("BrowserBookmarksBarItems", QVariantList{mark("Bar", "https://bar.example/")});
        KTSettings::setValue("BrowserBookmarks", QVariantList{mark("A", "https://a.example/"), mark("B", "https://b.example/"),
                                                              mark("C", "https://c.example/")});
        auto w = makeWindow();
        w->showManageBookmarks();
        QTableWidget *list = table(w.get(), false);
        QTableWidget *bar = table(w.get(), true);
        QVERIFY(list && bar);
        // The plain list is 140 high when there are bar items too, and 300 without them, as in
        // manageDialogAfterServerSync.
        QCOMPARE(list->minimumHeight(), 140);
        QCOMPARE(column(list, 0), (QStringList{"A", "B", "C"}));
        // The first row cannot go up and the last cannot go down; the single bar row can do
        // neither.
        QVERIFY(!rowButton(list, 0, 2)->isEnabled());
        QVERIFY(!rowButton(list, 2, 3)->isEnabled());
        QVERIFY(!rowButton(bar, 0, 2)->isEnabled() && !rowButton(bar, 0, 3)->isEnabled());
        QTest::qWait(200);
        QCOMPARE(uploads().size(), 0);

        // A, B, C becomes B, A, C. The next click moves C from row 2 up to row 1, which gives B,
        // C, A.
        rowButton(list, 0, 3)->click(); // A down
        QCOMPARE(column(list, 0), (QStringList{"B", "A", "C"}));
        QCOMPARE(titles(KTSettings::listValue("BrowserBookmarks")), (QStringList{"B", "A", "C"}));
        rowButton(list, 2, 2)->click(); // C up
        QCOMPARE(titles(w->bookmarks), (QStringList{"B", "C", "A"}));

        // setText() raises the table's change signal just as typing does. The spaces stay, so the
        // address is stored exactly as entered.
        list->item(1, 1)->setText(" typed as is "); // C's address
        QCOMPARE(w->bookmarks.at(1).toMap().value("url").toString(), QString(" typed as is "));
        bar->item(0, 0)->setText("Renamed & co");
        QCOMPARE(barTexts(w.get()), QStringList{"Renamed && co"});
        // An edited row's buttons act on the entry as edited.
        rowButton(list, 1, 2)->click(); // C up
        QCOMPARE(titles(w->bookmarks), (QStringList{"C", "B", "A"}));

        rowButton(list, 2, 4)->click(); // delete A
        QCOMPARE(titles(w->bookmarks), (QStringList{"C", "B"}));
        // The list changes at once but the table may lose its row a little later, so only the row
        // count is polled.
        QTRY_COMPARE(list->rowCount(), 2);
        rowButton(bar, 0, 4)->click();
        QVERIFY(!w->bookmarksBar->isVisible());
        QTRY_COMPARE(bar->rowCount(), 0);
        // One upload per change: A down, C up, the new address, the new name, C up again, A
        // deleted, Bar deleted.
        QTRY_COMPARE_WITH_TIMEOUT(uploads().size(), 7, 10000);
        // Uploads run side by side: the last change's lists are among them, whatever the order.
        bool lastSeen = false;
        for (const QJsonValue &r : uploads()) {
            const QVariantMap body = KTJson::parseObject(r["body"].toString().toUtf8());
            lastSeen = lastSeen
                || (body.value("bar_items").toList().isEmpty()
                    && titles(body.value("bookmarks").toList()) == QStringList{"C", "B"});
        }
        QVERIFY(lastSeen);
    }

    // The lists change under the open dialog: it shows them as they now are, and a row that no
    // longer matches its entry changes nothing.
    void manageDialogAfterServerSync()
    {
        KTSettings::setValue("BrowserBookmarks", QVariantList{mark("A", "https://a.example/"), mark("B", "https://b.example/"),
                                                              mark("C", "https://c.example/")});
        auto w = makeWindow();
        w->showManageBookmarks();
        QTableWidget *list = table(w.get(), false);
        QVERIFY(list);
        QCOMPARE(list->minimumHeight(), 300);
        // Drops B and swaps the other two, so the row numbers from before now point at different
        // entries.
        BrowserViewController::applyServerBookmarks(
            {{"bookmarks", QVariantList{mark("C", "https://c.example/"), mark("A", "https://a.example/")}}});
        QCOMPARE(column(list, 0), (QStringList{"C", "A"}));
        rowButton(list, 0, 4)->click(); // delete C, the entry shown
        QCOMPARE(titles(w->bookmarks), QStringList{"A"});
        QTRY_COMPARE(list->rowCount(), 1);

        // A click of a row filled before the change: nothing happens.
        const QVariantMap stale = mark("B", "https://b.example/");
        // Row 0 exists, but it holds A. The call passes the entry its row was filled with, and
        // because B does not match, neither the delete nor the move happens.
        w->deleteBookmarkRow(0, list, false, stale);
        w->moveBookmarkDown(0, list, false, stale);
        QCOMPARE(titles(w->bookmarks), QStringList{"A"});
        // An edit of a stale row changes nothing either and the row shows the entry again.
        BrowserViewController::applyServerBookmarks({{"bookmarks", QVariantList{mark("Z", "https://z.example/")}}});
        // Makes the row stale by hand: UserRole + 1 holds the entry the row was filled with. With
        // signals on, this setData() would itself count as an edit, so they come back only for the
        // setText() below.
        QSignalBlocker block(list);
        list->item(0, 0)->setData(Qt::UserRole + 1, mark("A", "https://a.example/"));
        block.unblock();
        list->item(0, 0)->setText("Edited");
        QCOMPARE(titles(w->bookmarks), QStringList{"Z"});
        QTRY_COMPARE(column(list, 0), QStringList{"Z"});
    }

    // History rows first (at most 6), then bookmarks and bar items up to 8 rows; a page is listed once.
    void suggestionRows()
    {
        // Ten pages match the typed letters, four more than the history's share of six rows.
        for (int i = 0; i < 10; ++i)
            BrowserHistoryManager::instance()->recordVisit(QString("https://shop%1.example/").arg(i), QString("Shop %1").arg(i));
        // Asks for the address that history lists first instead of assuming one, so the bookmark
        // made from it surely repeats a page already shown.
        const QString twin = BrowserHistoryManager::instance()->suggestions("SHO", 6).first().url;
        // Of these the twin is already shown as history and "Empty shop" has no address, so
        // "Shoes" and "shop b" fill rows 7 and 8. "Shop c" finds no room, and "Shoes again"
        // repeats the page of "Shoes".
        KTSettings::setValue("BrowserBookmarks",
                             QVariantList{mark("SHOP history twin", twin), mark("Empty shop", ""),
                                          mark("Shoes", "https://m.example/a"), mark("shop b", "https://m.example/b"),
                                          mark("Shop c", "https://m.example/c")});
        KTSettings::setValue("BrowserBookmarksBarItems", QVariantList{mark("Shoes again", "https://m.example/a")});
        auto w = makeWindow();
        type(w.get(), "SHO");
        QTRY_VERIFY(w->suggestionPopup->isVisible());
        const QStringList shown = rows(w.get());
        QCOMPARE(shown.size(), 8);
        for (int i = 0; i < 6; ++i)
            QVERIFY2(shown.at(i).startsWith("H https://shop"), qPrintable(shown.at(i)));
        QCOMPARE(shown.mid(6), (QStringList{"B https://m.example/a", "B https://m.example/b"}));
        // 32 pixels for each row and 4 more in all: 260 for eight rows.
        QCOMPARE(w->suggestionPopup->height(), 8 * 32 + 4);

        // Only bookmarks: bookmarks first, then bar items, each page once; an empty title shows the host.
        BrowserHistoryManager::instance()->clear();
        type(w.get(), "sho");
        // With the history gone, the twin appears as a bookmark and "Shop c" has room.
        QTRY_COMPARE(rows(w.get()),
                     (QStringList{"B " + twin, "B https://m.example/a", "B https://m.example/b",
                                  "B https://m.example/c"}));
        // Added to the window's own list and not to the settings, which shows that suggestions
        // read the window's copy. "shoe" matches "Shoes" by title and this entry by its address,
        // so it is in row 1.
        w->bookmarks.append(mark("", "https://untitled.example/shoe"));
        type(w.get(), "shoe");
        QTRY_COMPARE(w->suggestionPopup->item(1)->text(), QString("untitled.example"));

        // Nothing matches: the popup closes; so it does for an emptied bar after the pause.
        type(w.get(), "zzz");
        QTRY_VERIFY(!w->suggestionPopup->isVisible());
        type(w.get(), "sho");
        QTRY_VERIFY(w->suggestionPopup->isVisible());
        // Select all and delete with real keys, so the field empties the way it does for a user.
        QTest::keyClick(w->addressBar, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w->addressBar, Qt::Key_Backspace);
        QTRY_VERIFY(!w->suggestionPopup->isVisible());
    }

    void inlineCompletion_data()
    {
        // selected is the part the completion added: "exa" is followed by "mple.com/Path".
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("selected");
        QTest::newRow("host letters") << "exa" << "Example.com/Path" << "mple.com/Path";
        // The completed text takes over the bookmark's own capitals, so the typed EXA turns into
        // Exa.
        QTest::newRow("capitals") << "EXA" << "Example.com/Path" << "mple.com/Path";
        QTest::newRow("www and host") << "www.ex" << "www.Example.com/Path" << "ample.com/Path";
        // The address does begin with these letters, but the scheme is never completed; the same
        // holds when it is typed in full. The popup still opens.
        QTest::newRow("scheme letters") << "htt" << "htt" << "";
        QTest::newRow("whole scheme") << "https://www.e" << "https://www.e" << "";
        QTest::newRow("title only") << "tour" << "tour" << "";
    }
    void inlineCompletion()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, selected);
        KTSettings::setValue("BrowserBookmarks", QVariantList{mark("Tour", "https://www.Example.com/Path")});
        auto w = makeWindow();
        type(w.get(), typed);
        QTRY_VERIFY(w->suggestionPopup->isVisible());
        QCOMPARE(w->addressBar->text(), shown);
        QCOMPARE(w->addressBar->selectedText(), selected);
        // typedText keeps the user's own letters apart from the completion.
        QCOMPARE(w->typedText, typed);
    }

    // Down, Up, Escape and Return in the address bar; a click on a row.
    void suggestionKeys()
    {
        KTSettings::setValue("BrowserBookmarks",
                             QVariantList{mark("Target", base + "/page/Target"), mark("Second", base + "/page/Second")});
        auto w = makeWindow();
        const QString host = QUrl(base).host();
        type(w.get(), host.left(3));
        QTRY_VERIFY(w->suggestionPopup->isVisible());
        QLineEdit *bar = w->addressBar;
        QTest::keyClick(bar, Qt::Key_Down);
        // Selecting a row puts its full address with the scheme into the field, unlike the inline
        // completion.
        QCOMPARE(bar->text(), base + "/page/Target");
        QTest::keyClick(bar, Qt::Key_Down);
        // The third Down has no row to go to: the selection stays on the second of two.
        QTest::keyClick(bar, Qt::Key_Down);
        QCOMPARE(bar->text(), base + "/page/Second");
        QCOMPARE(w->suggestionPopup->currentRow(), 1);
        QTest::keyClick(bar, Qt::Key_Up);
        // From row 1 the first Up goes to row 0 and the second to no row at all (-1), which brings
        // the typed letters back.
        QTest::keyClick(bar, Qt::Key_Up);
        QCOMPARE(bar->text(), host.left(3));
        QCOMPARE(w->selectedSuggestion, -1);
        QTest::keyClick(bar, Qt::Key_Escape);
        QVERIFY(!w->suggestionPopup->isVisible());
        QCOMPARE(bar->text(), host.left(3));

        // Return with no row selected loads the text with its inline completion.
        type(w.get(), host.left(3));
        QTRY_VERIFY(w->suggestionPopup->isVisible());
        QCOMPARE(bar->text(), QString(base + "/page/Target").mid(8));
        QTest::keyClick(bar, Qt::Key_Return);
        QVERIFY(!w->suggestionPopup->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(w->currentTab()->title, QString("Target"), 30000);

        // A click on the second row loads it.
        type(w.get(), host.left(3));
        QTRY_VERIFY(w->suggestionPopup->isVisible());
        QWidget *viewport = w->suggestionPopup->viewport();
        // An item view takes its mouse events in the viewport, so the click goes there, with the
        // position in viewport coordinates.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, w->suggestionPopup->visualItemRect(w->suggestionPopup->item(1)).center());
        QVERIFY(!w->suggestionPopup->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(w->currentTab()->title, QString("Second"), 30000);
    }

    // Return on the inline completion of a history page loads the page as it was visited, over
    // plain http too; text edited after the completion loads as typed (an address without a
    // scheme goes over https), and so does the completion of a page of any other scheme.
    void returnOnCompletionLoadsVisitedAddress_data()
    {
        QTest::addColumn<QString>("visited");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("title");
        QTest::newRow("http page") << "http://H/page" << "" << "http://H/page" << "Plain page";
        QTest::newRow("https page") << "S/page/Target" << "" << "S/page/Target" << "Target";
        // The edit breaks the tie to the visited page, so the text loads over https although the
        // visit was over http. An empty title means that no page is expected to arrive.
        QTest::newRow("edited after the completion") << "http://H/page" << "?edited" << "https://H/page?edited" << "";
        QTest::newRow("other scheme") << "ftp://H/page" << "" << "https://H/page" << "";
    }
    void returnOnCompletionLoadsVisitedAddress()
    {
        QFETCH(QString, visited);
        QFETCH(QString, edit);
        QFETCH(QString, loaded);
        QFETCH(QString, title);
        BrowserTestPlainPage plain;
        plain.setPage("<!doctype html><html><head><title>Plain page</title></head><body>Plain</body></html>");
        QVERIFY(plain.listen("127.0.0.1"));
        const QString host = QString("127.0.0.1:%1").arg(plain.serverPort());
        // replace() is case-sensitive, so the letters of "http" are untouched. S is replaced last,
        // so a capital H in the base address could not be replaced in turn.
        visited.replace("H", host).replace("S", base);
        loaded.replace("H", host).replace("S", base);
        BrowserHistoryManager::instance()->recordVisit(visited, "Visited");
        auto w = makeWindow();
        w->addNewTab();
        w->activateWindow();
        QLineEdit *bar = w->addressBar;
        bar->setFocus(Qt::OtherFocusReason);
        const QString completed = visited.mid(visited.indexOf("://") + 3);
        QTest::keyClicks(bar, completed.left(5));
        QTRY_VERIFY(w->suggestionPopup->isVisible());
        QTRY_COMPARE(bar->text(), completed);
        QCOMPARE(bar->selectedText(), completed.mid(5));
        if (!edit.isEmpty()) {
            // End drops the selection and puts the cursor behind the completion. Typing straight
            // away would replace the selected part.
            QTest::keyClick(bar, Qt::Key_End);
            QTest::keyClicks(bar, edit);
        }
        KTLogCapture log;
        QTest::keyClick(bar, Qt::Key_Return);
        QVERIFY(!w->suggestionPopup->isVisible());
        // The log line is checked rather than the page, because the plain server cannot answer the
        // rows that go over https.
        QVERIFY2(log.contains("[BrowserViewController] Navigating to: " + loaded), qPrintable(log.lines.join('\n')));
        if (!title.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(w->currentTab()->title, title, 30000);
    }

    // The address bar lost its focus before the pause ended: nothing is filled or shown.
    void focusLostBeforeTimer()
    {
        KTSettings::setValue("BrowserBookmarks", QVariantList{mark("Tour", "https://www.example.com/")});
        auto w = makeWindow();
        w->activateWindow();
        w->addressBar->setFocus(Qt::OtherFocusReason);
        // Typed without type(), which would wait out the pause before the focus can move.
        QTest::keyClicks(w->addressBar, "exa");
        // Opening the find bar takes the focus from the address bar while the pause is still
        // running.
        w->showFindBar();
        QTest::qWait(400);
        QVERIFY(!w->suggestionPopup->isVisible());
        QCOMPARE(w->suggestionPopup->count(), 0);
        // No completion was added either: the text is just what was typed.
        QCOMPARE(w->addressBar->text(), QString("exa"));
    }
};

// Written out instead of QTEST_MAIN because Qt WebEngine needs its OpenGL contexts shared, and
// that attribute has to be set before the QApplication is constructed.
int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_BrowserBookmarks test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browserbookmarks.moc"
