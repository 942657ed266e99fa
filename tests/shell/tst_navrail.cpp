/*
 * Checks the navigation rail: which buttons fit a given height and which fold into the More menu,
 * the badges, clicks, stored width and tooltips. The tests put chosen rows into the shared service
 * catalog, build a rail on them, and then read its geometry or send it events. Rows have to be in
 * place before the rail is built, or be followed by reloadItems. The catalog and the stored
 * settings outlive a test, so init resets the rows and the width, and a test that changes a
 * catalog entry puts it back.
 */
#include "KTAppearance.h"
#include "KTNavRailView.h"
#include "KTServiceCatalog.h"
#include "KTServiceCatalogTestAccess.h"
#include "KTSettings.h"
#include "KTShellTestPhone.h"
#include "KTTestStandIn.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

namespace {
// The overflow flag marks an entry that belongs to the More menu even when there is room for it.
// An empty label leaves the title to the program, as with "Video" for videohub.
KTWidgetRow screenRow(const QString &id, bool overflow = false, const QString &label = {})
{
    KTWidgetRow r;
    r.id = id;
    r.builtin = true;
    r.menu = true;
    r.overflow = overflow;
    r.label = label;
    return r;
}

// Gives each drawn button as its id and top edge, for example "chat@62"; entries folded into the
// menu are left out.
QStringList drawn(KTNavRailView &rail)
{
    QStringList out;
    for (const KTNavRailItem &item : rail.items())
        if (!item.overflowed)
            out << item.surfaceId + "@" + QString::number(item.rect.top());
    return out;
}

// What a label shows for a tooltip text (QToolTip takes anything that looks like markup as markup).
QString shownText(const QString &tip)
{
    // The document turns markup into the text a reader would see, so a tooltip that was escaped
    // for display compares equal to the text as typed.
    QTextDocument document;
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    return document.toPlainText();
}

// Sends the help event straight to the rail, without the wait of a real hover, and gives an empty
// string when no tooltip is showing.
QString toolTipAt(KTNavRailView &rail, const QPoint &point)
{
    QToolTip::hideText();
    QHelpEvent event(QEvent::ToolTip, point, rail.mapToGlobal(point));
    QApplication::sendEvent(&rail, &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The menu is looked up as a child of the rail, so an earlier one has to be gone first or it may
// be returned instead.
QMenu *openMoreMenu(KTNavRailView &rail)
{
    const QRect more = rail.rectForSurface(KTNavRailView::MoreSurfaceID);
    QTest::mouseClick(&rail, Qt::LeftButton, Qt::NoModifier, more.center());
    return rail.findChild<QMenu *>();
}
} // namespace

class tst_NavRail : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // The program's one catalog, not owned here. Its rows and entries are shared by the tests.
    KTServiceCatalog *catalog = nullptr;

    void useRows(const QList<KTWidgetRow> &rows) { KTServiceCatalogTestAccess::setResolvedRows(*catalog, rows); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
        catalog = KTServiceCatalog::instance();
    }
    void init()
    {
        // widthPersists leaves the narrow width stored; without this the tests after it would
        // start at 56 instead of 76.
        KTSettings::remove("KTShellRailExpanded");
        // An empty list does not mean an empty rail: phoneOffHidesPhoneScreens starts from it and
        // still finds chat.
        useRows({});
    }

    // Layout for a rail of three candidates (button height 54, 8 above, Add and the toggle below).
    void overflow_data()
    {
        QTest::addColumn<QList<KTWidgetRow>>("rows");
        QTest::addColumn<int>("height");
        QTest::addColumn<QStringList>("expected");
        const QList<KTWidgetRow> three{screenRow("phone"), screenRow("chat"), screenRow("videohub")};
        // Eight above, three buttons, the button at the bottom and 34 for the toggle. The bottom
        // button, testmenu, then starts at 258 - 34 - 54 = 170, where the third entry ends.
        const int fits = 8 + 3 * 54 + 54 + 34; // 258
        QTest::newRow("all fit: no More") << three << fits
                                          << QStringList{"phone@8", "chat@62", "videohub@116", "testmenu@170"};
        // At 257 the space above testmenu is 169 - 8 = 161, which holds two buttons. More needs
        // one of them, so phone stays and both chat and videohub fold.
        QTest::newRow("one too many: last two folded")
            << three << fits - 1 << QStringList{"phone@8", "kt.rail.more@62", "testmenu@169"};
        // A menu-only entry brings up More by itself: two drawn entries and More fill the three
        // places.
        QTest::newRow("menu-only entry with room")
            << QList<KTWidgetRow>{screenRow("phone"), screenRow("chat", true), screenRow("videohub")} << fits
            << QStringList{"phone@8", "videohub@62", "kt.rail.more@116", "testmenu@170"};
        // Here More has to take the third place, so videohub folds along with contacts although
        // the three would have fitted.
        QTest::newRow("menu-only entry, slots full")
            << (three + QList<KTWidgetRow>{screenRow("contacts", true)}) << fits
            << QStringList{"phone@8", "chat@62", "kt.rail.more@116", "testmenu@170"};
        // Testmenu starts at 100 - 34 - 54 = 12, which leaves no room for a full button. More is
        // still there at 8 and holds the three entries.
        QTest::newRow("too short for any slot") << three << 100 << QStringList{"kt.rail.more@8", "testmenu@12"};
    }
    void overflow()
    {
        QFETCH(QList<KTWidgetRow>, rows);
        QFETCH(int, height);
        QFETCH(QStringList, expected);
        useRows(rows);
        KTNavRailView rail;
        // The rail is not shown in this test, so its layout has to follow from its current size
        // without waiting for a resize event.
        rail.resize(rail.railWidth(), height);
        QCOMPARE(drawn(rail), expected);
        // An id that is not in the rail gives a null rectangle, while a folded one gives that of
        // the More button.
        QCOMPARE(rail.rectForSurface("unknown"), QRect());
        if (expected.contains("kt.rail.more@62"))
            QCOMPARE(rail.rectForSurface("videohub"), rail.rectForSurface(KTNavRailView::MoreSurfaceID));
    }

    void badgesAndTheMoreSum()
    {
        useRows({screenRow("phone"), screenRow("chat"), screenRow("videohub"), screenRow("voicemail")});
        KTNavRailView rail;
        rail.resize(76, 8 + 3 * 54 + 54 + 34); // phone, chat, More
        rail.show();
        rail.setBadgeCount(5, "videohub");
        rail.setBadgeCount(120, "voicemail");
        rail.setBadgeCount(3, "phone");
        // The rail keeps the count of a folded entry in full, and the menu below shows it in full
        // too.
        QCOMPARE(rail.badgeCount("voicemail"), 120);
        QMenu *menu = openMoreMenu(rail);
        QVERIFY(menu);
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << a->text();
        QCOMPARE(texts, (QStringList{"Video  (5)", "Voicemail  (120)"}));
        menu->close();
        // Deletes the closed menu now, so that it is gone before the rail is drawn and searched
        // for red.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // Red badge pixels on the More button, none once the folded badges are gone.
        const QRect more = rail.rectForSurface(KTNavRailView::MoreSurfaceID);
        // Draws the whole rail and looks for one strongly red pixel inside the rectangle. Widget
        // coordinates are used as pixel positions, which holds at a device pixel ratio of 1.
        const auto redIn = [&rail](const QRect &r) {
            const QImage image = rail.grab().toImage();
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.red() > 200 && c.green() < 90 && c.blue() < 90)
                        return true;
                }
            return false;
        };
        QVERIFY(redIn(more));
        rail.setBadgeCount(0, "videohub");
        rail.setBadgeCount(0, "voicemail");
        QVERIFY(!redIn(more));
        // A negative count still paints a badge; zero is what removes it.
        rail.setBadgeCount(-1, "voicemail");
        QVERIFY(redIn(more));
        QVERIFY(redIn(rail.rectForSurface("phone")));
        rail.setBadgeCount(0, "phone");
        QVERIFY(!redIn(rail.rectForSurface("phone")));
    }

    void selection()
    {
        useRows({screenRow("phone"), screenRow("chat"), screenRow("videohub")});
        KTNavRailView rail;
        rail.resize(76, 8 + 3 * 54 + 54 + 34);
        QSignalSpy chosen(&rail, &KTNavRailView::didSelectSurface);
        QTest::mouseClick(&rail, Qt::LeftButton, Qt::NoModifier, rail.rectForSurface("chat").center());
        QTest::mouseClick(&rail, Qt::LeftButton, Qt::AltModifier, rail.rectForSurface("videohub").center());
        QTest::mouseClick(&rail, Qt::RightButton, Qt::NoModifier, rail.rectForSurface("phone").center());
        // Three clicks give two signals, as the right button chooses nothing. The second argument
        // is true for the click with Alt held.
        QCOMPARE(chosen.size(), 2);
        QCOMPARE(chosen[0], (QVariantList{"chat", false}));
        QCOMPARE(chosen[1], (QVariantList{"videohub", true}));
        QTest::mouseClick(&rail, Qt::LeftButton, Qt::NoModifier, rail.rectForSurface("testmenu").center());
        QCOMPARE(chosen.last(), (QVariantList{"testmenu", false}));
    }

    void widthPersists()
    {
        KTNavRailView rail;
        rail.resize(rail.railWidth(), 500);
        QCOMPARE(rail.railWidth(), 76);
        QSignalSpy toggled(&rail, &KTNavRailView::didToggleWidth);
        // Ten pixels above the bottom edge lies inside the toggle's strip of 34.
        QTest::mouseClick(&rail, Qt::LeftButton, Qt::NoModifier, QPoint(30, 500 - 10));
        QCOMPARE(toggled.size(), 1);
        QCOMPARE(rail.railWidth(), 56);
        // The default passed here is true, so the check fails if nothing was stored.
        QCOMPARE(KTSettings::boolValue("KTShellRailExpanded", true), false);
        KTNavRailView next;
        QCOMPARE(next.railWidth(), 56);
        QCOMPARE(next.sizeHint(), QSize(56, 400));
        // The rail is narrow already, so setting the same width again must not announce a change.
        rail.setExpanded(false);
        QCOMPARE(toggled.size(), 1);
    }

    // Titles and descriptions come from the service: a user sees them as typed.
    void toolTipsArePlainText()
    {
        auto *entry = catalog->entries().at(1).get();
        // The entry belongs to the shared catalog, so its texts are kept here and put back at the
        // end of the test.
        const QString oldName = entry->name, oldDescription = entry->description;
        entry->name = "<b>R&D</b>";
        entry->description = "Maps <i>for</i> you & me";
        KTWidgetRow widgetRow;
        widgetRow.id = entry->id;
        widgetRow.menu = true;
        useRows({screenRow("chat"), widgetRow, screenRow("phone", true)});
        KTNavRailView rail;
        rail.resize(76, 600);
        const QPoint onWidget = rail.rectForSurface("service:" + entry->id).center();
        // A wide rail's tooltip gives just the description; a narrow one puts the title on a line
        // before it.
        QCOMPARE(shownText(toolTipAt(rail, onWidget)), QString("Maps <i>for</i> you & me"));
        rail.setExpanded(false);
        rail.resize(56, 600);
        QCOMPARE(shownText(toolTipAt(rail, rail.rectForSurface("service:" + entry->id).center())),
                 QString("<b>R&D</b>\nMaps <i>for</i> you & me"));
        QCOMPARE(shownText(toolTipAt(rail, QPoint(20, 590))), QString("Expand"));
        // At 400 the point lies below the entries and above testmenu, which starts at 600 - 34 -
        // 54 = 512. The rail handles the event but leaves it unaccepted, as there is nothing to
        // show.
        QHelpEvent nowhere(QEvent::ToolTip, QPoint(20, 400), rail.mapToGlobal(QPoint(20, 400)));
        QVERIFY(QApplication::sendEvent(&rail, &nowhere));
        QVERIFY(!nowhere.isAccepted());

        // The menu keeps a literal "&" (no mnemonic) and shows the description as typed.
        entry->name = "R&D";
        useRows({screenRow("chat"), [&] { KTWidgetRow r = widgetRow; r.overflow = true; return r; }()});
        rail.reloadItems();
        QMenu *menu = openMoreMenu(rail);
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QAction *action = menu->actions().first();
        // A single "&" would make the D a shortcut and vanish from the text. It has to be doubled,
        // and the next check undoes the doubling.
        QCOMPARE(QKeySequence::mnemonic(action->text()), QKeySequence());
        QCOMPARE(action->text().replace("&&", "&"), QString("R&D"));
        QCOMPARE(shownText(action->toolTip()), QString("Maps <i>for</i> you & me"));
        QSignalSpy chosen(&rail, &KTNavRailView::didSelectSurface);
        action->trigger();
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen[0][0].toString(), "service:" + entry->id);
        menu->close();
        entry->name = oldName;
        entry->description = oldDescription;
    }

    void phoneOffHidesPhoneScreens()
    {
        QVERIFY(KTShellTestPhone::setPhoneEnabled(standIn, false));
        KTNavRailView rail;
        // Tall enough that no entry folds for lack of room, since drawn leaves folded ones out and
        // a missing phone would then prove nothing.
        rail.resize(76, 1200);
        const QString all = drawn(rail).join(',');
        QVERIFY2(!all.contains("phone@") && !all.contains("voicemail@"), qPrintable(all));
        QVERIFY(all.contains("chat@"));
        // Puts the account back as it was and, after the reload, shows that the same rail picks
        // the phone up again.
        QVERIFY(KTShellTestPhone::setPhoneEnabled(standIn, true));
        rail.reloadItems();
        QVERIFY(drawn(rail).join(',').contains("phone@"));
    }
};

QTEST_MAIN(tst_NavRail)
#include "tst_navrail.moc"
