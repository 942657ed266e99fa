#include "KTNavRailView.h"
#include "KTServiceCatalog.h"
#include "KTSettings.h"
#include "KTShellHeaderView.h"
#include "KTShellTestPhone.h"
#include "KTShellWindowController.h"
#include "KTSideCarGutterView.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"
#include "KTTestStandIn.h"
#include "KTTestSurfaces.h"

#include <QApplication>
#include <QLabel>
#include <QWindow>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

namespace {
// initTestCase() registers a pane provider for each of these ids. Ids absent from the list, such
// as "nobody" or "service:none", stand for surfaces that cannot be shown.
const QStringList kScreens{"phone", "chat",  "videohub", "voicemail", "contacts", "callhistory",
                           "intel", "calendar", "browser", "help",    "settings"};

// Finds a button anywhere below the host by its exact tooltip, so a changed tooltip text breaks
// the tests that use it. isVisibleTo() asks whether the button would show if the host did, which
// works even before the window is on screen. The result is null when there is no such button;
// several tests check for just that, and those that click must know the button is there.
QToolButton *headerButton(KTSurfaceHost *host, const QString &toolTip)
{
    for (QToolButton *b : host->findChildren<QToolButton *>())
        if (b->toolTip() == toolTip && b->isVisibleTo(host))
            return b;
    return nullptr;
}

// Runs work that the window has put off, such as closing a pane that lost its surface. Several
// passes are made because handling one event can post another.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    // processEvents() does not by itself deliver the deletions queued by deleteLater() at this
    // level, so they are flushed explicitly. Without this, closed hosts could still turn up in
    // findChildren().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

class tst_ShellWindow : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // The window under test. It outlives the test function until cleanup(), so a test that docks a
    // local widget undocks it or destroys the window before that widget goes out of scope.
    std::unique_ptr<KTShellWindowController> shell;
    // The pane last created for each surface id, filled by the providers. The QPointer turns null
    // when the pane is deleted, so a lookup never yields a dangling pointer.
    QHash<QString, QPointer<TestServicePane>> surfaces;

    KTShellWindowController *newShell()
    {
        // The new window is built before the assignment destroys the old one, so for a moment both
        // exist. Tests that play a restart call shell.reset() first, so that the old window is
        // gone before the new one reads the settings.
        shell = std::make_unique<KTShellWindowController>();
        return shell.get();
    }
    // A window made after these settings: the rail's width, the side car's stored width (none
    // when 0) and whether it is collapsed.
    KTShellWindowController *newShellWith(bool railExpanded, double storedWidth, bool collapsed)
    {
        // The settings come before newShell() because the window takes its starting layout from
        // them. A storedWidth of 0 leaves the key unwritten, which is how a test gets the default
        // side car: 232 px plus the 8 px gutter, 240 in all.
        KTSettings::setValue("KTShellRailExpanded", railExpanded);
        if (storedWidth > 0)
            KTSettings::setValue("KTSideCarPaneWidth", storedWidth);
        KTSettings::setValue("KTShellSideCarCollapsed", collapsed);
        return newShell();
    }
    // Puts the pane model into one string: primary|secondary|promoted>displaced|header. For
    // instance "contacts|chat|>|header:on" is two panes with no promotion, and
    // "chat||chat>contacts|header:on" is chat promoted over contacts with no second pane. A lone
    // pane that was not promoted gives "header:off". It needs a live window.
    QString state()
    {
        settle();
        // The first widget below the primary host is taken to be its header, so adding another
        // child before it would change what is measured. isHidden() reports an explicit hide,
        // independent of whether the window itself is on screen.
        return QStringLiteral("%1|%2|%3>%4|header:%5")
            .arg(shell->primarySurfaceID(), shell->secondarySurfaceID(), shell->promotedSurfaceID,
                 shell->displacedSurfaceID, shell->primaryHost->findChildren<QWidget *>().first()->isHidden() ? "off" : "on");
    }

private Q_SLOTS:
    // Runs once, before the first test. The providers stay in the registry singleton for the whole
    // run and are called when a surface is first needed, so they capture the id by value and reach
    // this object through the pointer.
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
        QVERIFY(KTShellTestPhone::setPhoneEnabled(standIn, true));
        for (const QString &id : kScreens)
            KTSurfaceRegistry::instance()->registerProvider(id, [this, id] {
                auto *pane = new TestServicePane(id == "help" ? "Support" : id);
                // The browser pane alone offers an assistant; otherShortcuts() relies on this for
                // Ctrl+J.
                pane->assistant = id == "browser";
                surfaces.insert(id, pane);
                return pane;
            });
    }
    // Runs before each test and each data row, so no row inherits the panes, widths or window
    // frame that an earlier one stored.
    void init()
    {
        for (const QString &key : KTShellWindowController::layoutSettingsKeys())
            KTSettings::remove(key);
    }
    // Runs after a failed check too. The window goes first, then settle() delivers the deletions
    // it queued, so they do not spill into the next test.
    void cleanup()
    {
        shell.reset();
        settle();
    }

    // The window is 1100 x 720 with a 52 px header, which leaves 668 px of height below it. The
    // rail takes 76 px, or 56 when narrow, the side car area takes its stored width plus 8, and
    // the splitter gets what remains.
    void geometry_data()
    {
        QTest::addColumn<bool>("railExpanded");
        QTest::addColumn<bool>("docked");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<double>("storedWidth");
        QTest::addColumn<QRect>("railRect");
        QTest::addColumn<QRect>("splitterRect");
        // A null rectangle means that no side car area may be showing.
        QTest::addColumn<QRect>("areaRect");
        QTest::newRow("no side car") << true << false << false << 0.0 << QRect(0, 52, 76, 668) << QRect(76, 52, 1024, 668)
                                     << QRect();
        QTest::newRow("collapsed rail") << false << false << false << 0.0 << QRect(0, 52, 56, 668)
                                        << QRect(56, 52, 1044, 668) << QRect();
        // The area is 300 + 8 = 308 wide and starts at 1100 - 308 = 792; the splitter gets 792 -
        // 76 = 716.
        QTest::newRow("side car 300") << true << true << false << 300.0 << QRect(0, 52, 76, 668)
                                      << QRect(76, 52, 716, 668) << QRect(792, 52, 308, 668);
        // A width out of range is dropped in favour of the default and not clamped to the nearest
        // limit: the area is 240 wide, starts at 860 and leaves 784 for the splitter.
        QTest::newRow("stored 500 is out of range") << true << true << false << 500.0 << QRect(0, 52, 76, 668)
                                                    << QRect(76, 52, 784, 668) << QRect(860, 52, 240, 668);
        // The stored 300 has no effect while collapsed, so the splitter takes the same 1024 px as
        // without a side car.
        QTest::newRow("collapsed side car") << true << true << true << 300.0 << QRect(0, 52, 76, 668)
                                            << QRect(76, 52, 1024, 668) << QRect();
    }
    void geometry()
    {
        QFETCH(bool, railExpanded);
        QFETCH(bool, docked);
        QFETCH(bool, collapsed);
        QFETCH(double, storedWidth);
        QFETCH(QRect, railRect);
        QFETCH(QRect, splitterRect);
        QFETCH(QRect, areaRect);
        newShellWith(railExpanded, storedWidth, collapsed);
        // Lives on the stack, so the window must let go of it without deleting it.
        QWidget sideCar;
        if (docked)
            shell->dockSideCarController(&sideCar);
        shell->resize(1100, 720);
        // A hidden widget receives its resize event only when it is shown, so the layout is asked
        // for directly.
        shell->relayout();
        QCOMPARE(shell->header->geometry(), QRect(0, 0, 1100, 52));
        QCOMPARE(shell->rail->geometry(), railRect);
        QCOMPARE(shell->splitter->geometry(), splitterRect);
        if (areaRect.isNull()) {
            // The area may never have been created or may exist and be hidden; both count as
            // absent.
            QVERIFY(!shell->sideCarArea || shell->sideCarArea->isHidden());
        } else {
            QCOMPARE(shell->sideCarArea->geometry(), areaRect);
            // The gutter and the column are placed in the area's own coordinates: the gutter
            // covers the first 8 px and the column the rest, 300 px of a 308 px area.
            QCOMPARE(shell->gutter->geometry(), QRect(0, 0, 8, 668));
            QCOMPARE(shell->sideCarColumn->geometry(), QRect(8, 0, areaRect.width() - 8, 668));
            QCOMPARE(sideCar.parentWidget(), shell->sideCarColumn);
        }
        shell.reset();
        QVERIFY(!sideCar.parent()); // borrowed, never owned
    }

    // Follows the stored width through a series of drags. A negative delta moves the gutter left
    // and widens the side car, and the setting holds the column's width without the 8 px gutter.
    void sideCarDrags()
    {
        newShell();
        shell->resize(1100, 720);
        QWidget sideCar;
        shell->toggleSideCar(); // nothing docked: nothing written
        QVERIFY(!KTSettings::contains("KTShellSideCarCollapsed"));
        shell->dockSideCarController(&sideCar);
        QCOMPARE(shell->sideCarArea->width(), 240);
        const auto drag = [this](int delta) { shell->gutter->onDragDelta(delta); };
        // The default 232 grows by 20 to 252, and the area measures 252 + 8 = 260.
        drag(-20);
        QCOMPARE(KTSettings::doubleValue("KTSideCarPaneWidth"), 252.0);
        QCOMPARE(shell->sideCarArea->width(), 260);
        // 252 - 200 = 52 lies below the smallest column width, so the drag stops at 180.
        drag(200); // would reach 52
        QCOMPARE(KTSettings::doubleValue("KTSideCarPaneWidth"), 180.0);
        shell->toggleSideCar();
        QCOMPARE(KTSettings::boolValue("KTShellSideCarCollapsed"), true);
        // A drag while collapsed must leave the stored width alone, so that expanding brings back
        // the width the user last saw.
        drag(-50);
        QCOMPARE(KTSettings::doubleValue("KTSideCarPaneWidth"), 180.0);
        // QRect::right() is the last pixel inside, so 1099 means that the splitter reaches the
        // edge of the 1100 px window.
        QCOMPARE(shell->splitter->geometry().right(), 1099);
        // Docking null releases the borrowed widget and leaves the window with no side car.
        shell->dockSideCarController(nullptr);
        QVERIFY(!sideCar.parent());
        QVERIFY(!shell->hasSideCar());
    }

    // Depends on init() having removed the stored frame. The expected position subtracts one
    // centre from the other so that rounding matches: on a 1920 x 1080 area at the origin, (959,
    // 539) - (549, 359) gives (410, 180).
    void centredWithoutStoredFrame()
    {
        newShell();
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(shell->size(), QSize(1100, 720));
        QCOMPARE(shell->pos(), available.center() - QRect(0, 0, 1100, 720).center());
        QCOMPARE(shell->windowTitle(), QString("Keltrano Desktop"));
    }

    // Saving is delayed until the window has been still for 400 ms, and every further move starts
    // the wait again.
    void frameSavedAfterTheLastMove()
    {
        newShell();
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        // Showing the window can itself start the timer. The test waits that save out and removes
        // the key, so that a key found later can only come from the moves below.
        QTRY_VERIFY(!shell->frameSaveTimer->isActive() || KTSettings::contains("KTShellWindowFrame"));
        QTRY_VERIFY(!shell->frameSaveTimer->isActive());
        KTSettings::remove("KTShellWindowFrame");
        shell->move(shell->pos() + QPoint(30, 20));
        // The move may be reported by the window system a little later, hence the retry.
        QTRY_VERIFY(shell->frameSaveTimer->isActive());
        QCOMPARE(shell->frameSaveTimer->interval(), 400);
        QVERIFY(!KTSettings::contains("KTShellWindowFrame"));
        QTest::qWait(200);
        shell->move(shell->pos() + QPoint(30, 20));
        // This tells a restarted timer from one still running from the first move: after the 200
        // ms wait that one would have at most about 200 ms left, not over 300.
        QTRY_VERIFY(shell->frameSaveTimer->remainingTime() > 300);
        QVERIFY(!KTSettings::contains("KTShellWindowFrame"));
        QTRY_VERIFY(KTSettings::contains("KTShellWindowFrame"));
        QCOMPARE(KTSettings::value("KTShellWindowFrame").toByteArray(), shell->saveGeometry());
        const QPoint saved = shell->pos();
        shell.reset();
        newShell();
        // The restored position may differ from the saved one by up to 6 px, x and y added
        // together.
        QVERIFY2((shell->pos() - saved).manhattanLength() <= 6, qPrintable(QString("%1,%2").arg(shell->pos().x()).arg(shell->pos().y())));
    }

    // The layout survives a restart: a new window restores panes and promotion.
    void paneModelRoundTrip()
    {
        // The two sizes plus the 1 px handle fill the 1024 px beside the rail, so the stored
        // fraction is near 600 / 1024 = 0.59. setSizes() does not emit splitterMoved, so the test
        // asks for the save itself.
        newShell();
        shell->resize(1100, 720);
        shell->showSurface("contacts");
        shell->showSurfaceBeside("chat");
        shell->splitter->setSizes({600, 423});
        shell->savePaneModel();
        QVariantMap model = KTSettings::mapValue("KTShellTileLayout");
        QCOMPARE(model.value("primary").toString(), QString("contacts"));
        QCOMPARE(model.value("secondary").toString(), QString("chat"));
        const double fraction = model.value("dividerFraction").toDouble();
        QVERIFY(fraction > 0.5 && fraction < 0.7);
        shell->close();
        shell.reset();
        // The old window and its queued deletions must be gone before the next one is built, or
        // the surfaces could still belong to the old hosts.
        settle();

        newShell();
        shell->resize(1100, 720);
        shell->showSurface(QString()); // empty id: restore
        settle();
        QCOMPARE(shell->primarySurfaceID(), QString("contacts"));
        QCOMPARE(shell->secondarySurfaceID(), QString("chat"));
        QCOMPARE(shell->rail->selectedSurface(), QString("contacts"));

        // Promotion is stored once it is recorded, and restored.
        headerButton(shell->secondaryHost, "Open in its own window") ? void() : void();
        // Chat moves into the primary host, the second pane closes, and contacts is remembered as
        // the surface to go back to.
        shell->showSurface("chat"); // the surface beside: promotion
        QCOMPARE(state(), QString("chat||chat>contacts|header:on"));
        model = KTSettings::mapValue("KTShellTileLayout");
        QCOMPARE(model.value("promoted").toString(), QString("chat"));
        QCOMPARE(model.value("displaced").toString(), QString("contacts"));
        // No explicit save comes before this restart, so the new window depends on what the
        // promotion stored at once.
        shell.reset();
        settle();
        newShell();
        shell->showSurface(QString());
        settle();
        QCOMPARE(state(), QString("chat||chat>contacts|header:on"));
        QVERIFY(headerButton(shell->primaryHost, "Shrink back to a side pane"));
        QVERIFY(headerButton(shell->primaryHost, "Close this pane"));
    }

    // Each row is a stored model that is empty or contradictory, with the state a window must
    // reach from it. The "header:off" in each result shows that neither a second pane nor a
    // promotion survived.
    void restoreEdgeCases_data()
    {
        QTest::addColumn<QVariantMap>("model");
        QTest::addColumn<QString>("expected");
        // With no stored primary, the browser is the screen to start on.
        QTest::newRow("nothing stored") << QVariantMap{} << "browser||>|header:off";
        QTest::newRow("secondary equal to primary")
            << QVariantMap{{"primary", "chat"}, {"secondary", "chat"}} << "chat||>|header:off";
        // No provider is registered for "nobody", so the second pane has nothing to show and goes
        // away while the primary stays.
        QTest::newRow("unknown secondary closes again")
            << QVariantMap{{"primary", "chat"}, {"secondary", "nobody"}} << "chat||>|header:off";
        // A promotion counts only when the promoted surface is the primary one. Here that is chat
        // and not help, so the displaced browser is forgotten as well.
        QTest::newRow("promotion of another surface ignored")
            << QVariantMap{{"primary", "chat"}, {"promoted", "help"}, {"displaced", "browser"}} << "chat||>|header:off";
    }
    void restoreEdgeCases()
    {
        QFETCH(QVariantMap, model);
        QFETCH(QString, expected);
        KTSettings::setValue("KTShellTileLayout", model);
        newShell();
        shell->showSurface(QString());
        settle();
        QCOMPARE(state(), expected);
    }

    // Two panes at every width the window allows, with the rail wide or narrow and the side car
    // docked, collapsed or absent: the window is at least as wide as the rail, the side car and two
    // panes of 320 px need, each pane keeps its 320 px, neither lies under the other or the side
    // car, and the right pane's title and close button lie inside the window. Closing the second
    // pane gives the window back its own minimum.
    void twoPanesAtEveryWidth_data()
    {
        // The minimum is the larger of the window's own 760 and the sum of the rail, the side car
        // area and the panes, where two panes need 320 + 1 + 320 = 641. With no side car 76 + 641
        // = 717, so 760 stands; with the default one docked the sum is 957.
        QTest::addColumn<bool>("railExpanded");
        QTest::addColumn<QString>("sideCar"); // "none", "docked", "collapsed"
        QTest::addColumn<double>("storedWidth");
        QTest::addColumn<int>("onePaneMinimum");
        QTest::addColumn<int>("twoPanesMinimum");
        QTest::newRow("no side car") << true << "none" << 0.0 << 760 << 760;
        QTest::newRow("side car docked") << true << "docked" << 0.0 << 760 << 76 + 240 + 641;
        QTest::newRow("side car docked, narrow rail") << false << "docked" << 0.0 << 760 << 56 + 240 + 641;
        // A wide side car raises the minimum even for one pane: 76 + 428 + 320 = 824, and 1145
        // with two.
        QTest::newRow("side car 420 wide") << true << "docked" << 420.0 << 76 + 428 + 320 << 76 + 428 + 641;
        QTest::newRow("side car collapsed") << true << "collapsed" << 300.0 << 760 << 760;
    }
    // Starts at the smallest size so that opening the second pane has to widen the window by
    // itself, then asks for many widths, including ones below the minimum.
    void twoPanesAtEveryWidth()
    {
        QFETCH(bool, railExpanded);
        QFETCH(QString, sideCar);
        QFETCH(double, storedWidth);
        QFETCH(int, onePaneMinimum);
        QFETCH(int, twoPanesMinimum);
        newShellWith(railExpanded, storedWidth, sideCar == "collapsed");
        QWidget sideCarWidget;
        if (sideCar != "none")
            shell->dockSideCarController(&sideCarWidget);
        shell->resize(760, 720);
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        shell->showSurface("voicemail");
        QCOMPARE(shell->width(), onePaneMinimum);
        shell->showSurfaceBeside("intel");
        settle();
        QCOMPARE(shell->minimumWidth(), twoPanesMinimum);
        QCOMPARE(shell->width(), twoPanesMinimum);
        // These jump around before the even steps of 37, so the layout is also tried after a large
        // shrink, from 1400 straight back to 700.
        QList<int> widths{700, 760, 900, 1100, 1400};
        for (int w = 700; w <= 1400; w += 37)
            widths << w;
        for (const int asked : std::as_const(widths)) {
            shell->resize(asked, 720);
            settle();
            const QString at = QStringLiteral("asked %1: ").arg(asked);
            // A request below the minimum is raised to it: with the default side car docked,
            // asking for 700 gives 957.
            QCOMPARE(shell->width(), qMax(asked, twoPanesMinimum));
            const QRect window = shell->rect();
            // The hosts sit inside the splitter, so their corners are mapped to the window before
            // they are compared with each other and with the side car.
            const QRect left(shell->primaryHost->mapTo(shell.get(), QPoint()), shell->primaryHost->size());
            const QRect right(shell->secondaryHost->mapTo(shell.get(), QPoint()), shell->secondaryHost->size());
            QVERIFY2(left.width() >= 320 && right.width() >= 320,
                     qPrintable(at + QStringLiteral("panes %1 and %2 wide").arg(left.width()).arg(right.width())));
            QVERIFY2(!left.intersects(right) && left.right() < right.left(), qPrintable(at + "the panes overlap"));
            QVERIFY2(window.contains(left) && window.contains(right), qPrintable(at + "a pane leaves the window"));
            if (shell->sideCarArea && shell->sideCarArea->isVisible()) {
                const QRect area = shell->sideCarArea->geometry();
                QVERIFY2(!area.intersects(right) && right.right() < area.left(), qPrintable(at + "a pane under the side car"));
                QCOMPARE(area.right(), window.right());
            }
            // A docked side car must remain visible at every width the window accepts. Meeting the
            // pane minimum by hiding it would be wrong here.
            QCOMPARE(shell->sideCarArea && shell->sideCarArea->isVisible(), sideCar == "docked");
            QToolButton *close = headerButton(shell->secondaryHost, "Close this pane");
            QVERIFY(close);
            auto *title = shell->secondaryHost->findChild<QLabel *>();
            QVERIFY(title && title->isVisibleTo(shell.get()));
            // The provider uses the surface id as the title, so this also confirms that the label
            // found is the pane's title.
            QCOMPARE(title->text(), QString("intel"));
            // The casts give both list elements one type, which the braced list needs.
            for (QWidget *part : {static_cast<QWidget *>(close), static_cast<QWidget *>(title)}) {
                const QRect r(part->mapTo(shell.get(), QPoint()), part->size());
                QVERIFY2(right.contains(r) && window.contains(r), qPrintable(at + part->metaObject()->className() + " outside"));
            }
        }
        // Closing the pane has to lower the minimum again, or the window could not be narrowed
        // afterwards.
        shell->dismissSecondaryPane();
        settle();
        QCOMPARE(shell->minimumWidth(), onePaneMinimum);
        shell->resize(700, 720);
        QCOMPARE(shell->width(), onePaneMinimum);
        QVERIFY(shell->primaryHost->width() >= 320);
    }

    // With two panes the gutter widens the side car only into the room the panes leave; it
    // narrows it as before. A side car shown or docked beside two panes widens the window.
    void sideCarBesideTwoPanes()
    {
        // Works at 1000 px, where the rail, the default side car and two panes need 957. Docking
        // therefore leaves the window's width alone and 43 px remain to drag into.
        newShell();
        shell->resize(1000, 720);
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        shell->showSurface("contacts");
        shell->showSurfaceBeside("chat");
        QCOMPARE(shell->width(), 1000);
        QWidget sideCar;
        shell->dockSideCarController(&sideCar);
        QCOMPARE(shell->width(), 1000);
        // The drag asks for 232 + 100 = 332 and gets 275. The panes are then at exactly their 641
        // px, so the next drag outward changes nothing.
        shell->gutter->onDragDelta(-100); // 1000 - 76 - 8 - 641 = 275 at the most
        QCOMPARE(KTSettings::doubleValue("KTSideCarPaneWidth"), 275.0);
        QCOMPARE(shell->splitter->width(), 641);
        shell->gutter->onDragDelta(-30);
        QCOMPARE(KTSettings::doubleValue("KTSideCarPaneWidth"), 275.0);
        // Narrowing is not held back by the panes: 275 - 45 = 230, and the splitter gets 1000 - 76
        // - 238 = 686.
        shell->gutter->onDragDelta(45);
        QCOMPARE(KTSettings::doubleValue("KTSideCarPaneWidth"), 230.0);
        QCOMPARE(shell->splitter->width(), 686);
        // Collapsed, the window may narrow to its own minimum; shown again, it widens.
        shell->toggleSideCar();
        shell->resize(760, 720);
        QCOMPARE(shell->width(), 760);
        shell->toggleSideCar();
        // The side car returns at its stored 230 px plus the gutter, so the window grows from 760
        // to 955 to keep both panes at their minimum.
        QCOMPARE(shell->width(), 76 + 238 + 641);
        QVERIFY(shell->primaryHost->width() >= 320 && shell->secondaryHost->width() >= 320);
        // The local widget is about to be destroyed while the window lives on, so it is undocked
        // first.
        shell->dockSideCarController(nullptr);
    }

    // A window held narrower than its minimum by the window system (a window manager may ignore
    // it): the side car gives the two panes its room while that lasts.
    void windowHeldNarrowerThanItsMinimum()
    {
        newShell();
        QWidget sideCar;
        shell->dockSideCarController(&sideCar);
        shell->resize(1100, 720);
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        shell->showSurface("contacts");
        shell->showSurfaceBeside("chat");
        // QWidget::resize() would raise the size to the minimum. Resizing the native window
        // underneath gets past that, as a window manager can.
        shell->windowHandle()->resize(760, 720);
        QTRY_COMPARE(shell->width(), 760);
        shell->relayout();
        // With the side car 760 - 76 - 240 = 444 px would be left, too little for two panes;
        // without it they share 684.
        QVERIFY(!shell->sideCarArea->isVisible());
        QCOMPARE(shell->splitter->geometry(), QRect(76, 52, 684, 668));
        QVERIFY(shell->primaryHost->width() >= 320 && shell->secondaryHost->width() >= 320);
        shell->resize(1100, 720);
        // The hiding is temporary and is not a collapse: once there is room the side car returns
        // by itself at its old width.
        QTRY_VERIFY(shell->sideCarArea->isVisible());
        QCOMPARE(shell->sideCarArea->geometry(), QRect(860, 52, 240, 668));
        shell->dockSideCarController(nullptr);
    }

    // Two fractions too extreme to use and a missing one, all expected to give the default split
    // of 0.6.
    void dividerFraction_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("0.97") << QVariant(0.97);
        QTest::newRow("0.05") << QVariant(0.05);
        QTest::newRow("none") << QVariant();
    }
    void dividerFraction()
    {
        QFETCH(QVariant, stored);
        // The "none" row leaves the key unwritten, so an absent model is tested and not one
        // holding an invalid value.
        if (stored.isValid())
            KTSettings::setValue("KTShellTileLayout", QVariantMap{{"dividerFraction", stored}});
        newShell();
        shell->resize(1100, 720);
        shell->showSurface("contacts");
        shell->showSurfaceBeside("chat");
        const int total = shell->splitter->width();
        // For a 1024 px splitter the first pane should be int(614.4) = 614 px, give or take one.
        QVERIFY(qAbs(shell->splitter->sizes().first() - int(total * 0.6)) <= 1); // less the 1-pixel handle
    }

    // Walks chat through being beside, promoted, shrunk back, promoted again and closed, reading
    // the whole state after each step. The header buttons are clicked, so their connections are
    // tested along with the controller.
    void promoteDemoteClose()
    {
        newShell();
        shell->resize(1100, 720);
        shell->show();
        shell->showSurface("contacts");
        QCOMPARE(state(), QString("contacts||>|header:off"));
        shell->showSurfaceBeside("chat");
        settle();
        QCOMPARE(state(), QString("contacts|chat|>|header:on"));
        // A pane shown beside is told to be compact; the last recorded call is what it currently
        // obeys.
        QCOMPARE(surfaces["chat"]->compactCalls.last(), true);
        QVERIFY(!headerButton(shell->primaryHost, "Open in its own window"));

        headerButton(shell->secondaryHost, "Open in the main pane")->click();
        settle();
        QCOMPARE(state(), QString("chat||chat>contacts|header:on"));
        QCOMPARE(KTSettings::mapValue("KTShellTileLayout").value("promoted").toString(), QString("chat"));
        QCOMPARE(shell->rail->selectedSurface(), QString("chat"));

        // Shrinking back undoes the promotion: contacts returns to the primary host and chat goes
        // beside it.
        headerButton(shell->primaryHost, "Shrink back to a side pane")->click();
        settle();
        QCOMPARE(state(), QString("contacts|chat|>|header:on"));
        QVERIFY(headerButton(shell->secondaryHost, "Open in the main pane")); // compact and promotable again
        QCOMPARE(surfaces["chat"]->compactCalls.last(), true);

        headerButton(shell->secondaryHost, "Open in the main pane")->click();
        settle();
        // Closing a promoted pane brings back the surface it displaced and also removes the
        // promotion from the stored layout, so a restart cannot revive it.
        headerButton(shell->primaryHost, "Close this pane")->click();
        settle();
        QCOMPARE(state(), QString("contacts||>|header:off"));
        QVERIFY(!KTSettings::mapValue("KTShellTileLayout").contains("promoted"));

        // The secondary pane closes when it loses its surface, e.g. popped out elsewhere.
        shell->showSurfaceBeside("help");
        QSignalSpy popOut(shell.get(), &KTShellWindowController::didRequestPopOutSurface);
        // A second host outside the window takes the surface over, as a popped-out window would.
        KTSurfaceHost window;
        KTSurfaceRegistry::instance()->hostSurface("help", &window);
        // The pane is still there right after losing its surface and goes only when events run.
        // Code that moves a surface must not count on the pane vanishing within the same call.
        QVERIFY(shell->secondaryHost);
        settle();
        QVERIFY(!shell->secondaryHost);
        QCOMPARE(state(), QString("contacts||>|header:off"));

        // A plain widget beside is not recorded; showing beside what the primary shows only raises.
        auto *note = new QWidget;
        shell->showWidgetBeside(note, "Note");
        QVERIFY(!KTSettings::mapValue("KTShellTileLayout").contains("secondary"));
        shell->dismissSecondaryPane();
        QVERIFY(!shell->secondaryHost);
        // The pane only borrowed the widget, so it still belongs to the test after the dismissal.
        delete note;
        shell->showSurfaceBeside("contacts");
        QVERIFY(!shell->secondaryHost);
    }

    // The signal announces the attempt, not the success: it is emitted once even though the
    // surface cannot be shown. The pane and the rail selection must then stay as they were.
    void failedShowKeepsThePane()
    {
        newShell();
        shell->showSurface("contacts");
        QSignalSpy adopts(shell.get(), &KTShellWindowController::willAdoptSurface);
        shell->showSurface("service:none");
        QCOMPARE(adopts.size(), 1);
        QCOMPARE(shell->primarySurfaceID(), QString("contacts"));
        QCOMPARE(shell->rail->selectedSurface(), QString("contacts"));
    }

    // Turns the phone off under an open window, then looks at the panes, the rail, Ctrl+D and the
    // palette, and lastly at a window built while it is off.
    void phoneFallbacks()
    {
        newShell();
        shell->showSurface("phone");
        shell->showSurfaceBeside("voicemail");
        QCOMPARE(state(), QString("phone|voicemail|>|header:on"));
        // The account changes first and the window is told afterwards. Both panes depend on the
        // phone, so the primary falls back to chat and the second closes.
        QVERIFY(KTShellTestPhone::setPhoneEnabled(standIn, false));
        shell->setPhoneEnabled(false);
        settle();
        QCOMPARE(state(), QString("chat||>|header:off"));
        QVERIFY(!shell->rail->rectForSurface("chat").isNull());
        QVERIFY(shell->rail->rectForSurface("phone").isNull());

        shell->showSurface("contacts");
        shell->showSurface("phone");
        // With a screen already open, a request for the phone is ignored and does not jump to
        // chat.
        QCOMPARE(shell->primarySurfaceID(), QString("contacts"));
        shell->showSurfaceBeside("callhistory");
        QVERIFY(!shell->secondaryHost);

        QSignalSpy dial(shell.get(), &KTShellWindowController::didInvokeDial);
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        QTest::keyClick(shell.get(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(dial.size(), 0);

        const QList<QStringList> entries = KTShellWindowController::paletteScreenEntries();
        QStringList builtins;
        for (const QStringList &e : entries)
            if (!e.first().startsWith("service:"))
                builtins << e.at(1);
        // Eight of the eleven built-in screens remain; phone, voicemail and call history are left
        // out.
        QCOMPARE(builtins, (QStringList{"Chat", "Video", "Contacts", "Call Intelligence", "Calendar", "Browser",
                                        "Support", "Settings"}));
        shell.reset();
        newShell();
        shell->showSurface("phone"); // empty primary: chat
        QCOMPARE(shell->primarySurfaceID(), QString("chat"));

        QVERIFY(KTShellTestPhone::setPhoneEnabled(standIn, true));
        QTest::keyClick(shell.get(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(dial.size(), 0); // that window is gone; the new one:
        QSignalSpy dial2(shell.get(), &KTShellWindowController::didInvokeDial);
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        QTest::keyClick(shell.get(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(dial2.size(), 1);
        // A shortcut has no widget to anchor to, so the signal carries null; receivers must accept
        // that.
        QCOMPARE(dial2[0][0].value<QWidget *>(), nullptr);
    }

    // The digits follow their own order, not that of kScreens. Keys 8 and 9 expect "settings"
    // because that is where the test starts.
    void screenShortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1") << int(Qt::Key_1) << "voicemail";
        QTest::newRow("2") << int(Qt::Key_2) << "contacts";
        QTest::newRow("3") << int(Qt::Key_3) << "chat";
        QTest::newRow("4") << int(Qt::Key_4) << "callhistory";
        QTest::newRow("5") << int(Qt::Key_5) << "intel";
        QTest::newRow("6") << int(Qt::Key_6) << "calendar";
        QTest::newRow("7") << int(Qt::Key_7) << "videohub";
        QTest::newRow("8 is free") << int(Qt::Key_8) << "settings";
        QTest::newRow("9 is free") << int(Qt::Key_9) << "settings";
        QTest::newRow("0") << int(Qt::Key_0) << "browser";
    }
    void screenShortcuts()
    {
        QFETCH(int, key);
        QFETCH(QString, expected);
        newShell();
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        // No digit in the table leads to settings, so staying there shows that the key did
        // nothing.
        shell->showSurface("settings");
        QTest::keyClick(shell.get(), Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(shell->primarySurfaceID(), expected);
    }

    void otherShortcuts()
    {
        newShell();
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        QSignalSpy onCall(shell.get(), &KTShellWindowController::didInvokeOnCallView);
        QSignalSpy extensions(shell.get(), &KTShellWindowController::didInvokeExtensionsPanel);
        QTest::keyClick(shell.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(shell.get(), Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(onCall.size(), 1);
        QCOMPARE(extensions.size(), 1);

        // Ctrl+J runs the primary pane's AI button while it is shown.
        shell->showSurface("browser");
        shell->showSurfaceBeside("chat");
        settle();
        // The count is compared with its value here and not with a fixed number, so earlier
        // presses on the same pane do not matter.
        const int before = surfaces["browser"]->toggles;
        QTest::keyClick(shell.get(), Qt::Key_J, Qt::ControlModifier);
        QCOMPARE(surfaces["browser"]->toggles, before + 1);
        surfaces["browser"]->assistant = false;
        // Makes the header take in the changed flag. With the AI button gone, Ctrl+J must leave
        // the count as it is.
        shell->primaryHost->updateHeader();
        QTest::keyClick(shell.get(), Qt::Key_J, Qt::ControlModifier);
        QCOMPARE(surfaces["browser"]->toggles, before + 1);
        surfaces["browser"]->assistant = true;
    }

    // Covers three kinds of click on the rail: the add entry asks for a menu, Alt with a click
    // opens a screen beside, and a plain click replaces the primary one.
    void railAddEntry()
    {
        newShell();
        shell->resize(1100, 720);
        shell->showSurface("chat");
        QSignalSpy menu(shell.get(), &KTShellWindowController::didInvokeTestMenu);
        // In the rail's coordinates, which serve both for the click and for the rectangle sent
        // with the signal, so a receiver can place the menu next to the entry.
        const QRect add = shell->rail->rectForSurface("testmenu");
        QTest::mouseClick(shell->rail, Qt::LeftButton, Qt::NoModifier, add.center());
        QCOMPARE(menu.size(), 1);
        QCOMPARE(menu[0][0].value<QWidget *>(), shell->rail);
        QCOMPARE(menu[0][1].toRect(), add);
        // The add entry is an action and not a screen, so the selection stays on chat.
        QCOMPARE(shell->rail->selectedSurface(), QString("chat"));
        QTest::mouseClick(shell->rail, Qt::LeftButton, Qt::AltModifier, shell->rail->rectForSurface("contacts").center());
        QCOMPARE(shell->secondarySurfaceID(), QString("contacts"));
        QVERIFY(!headerButton(shell->secondaryHost, "Open in the main pane")); // not promotable from the rail
        QTest::mouseClick(shell->rail, Qt::LeftButton, Qt::NoModifier, shell->rail->rectForSurface("videohub").center());
        QCOMPARE(shell->primarySurfaceID(), QString("videohub"));
    }

    // A palette entry is a list of four strings: id, title, search words and description. Built-in
    // screens come first, then the catalog's services under "service:" ids.
    void paletteEntriesFromTheCatalog()
    {
        KTServiceCatalog *catalog = KTServiceCatalog::instance();
        const auto named = catalog->addEntryWithURL("Named", "https://n.example/");
        // The entry is changed in place after it was added; the title, the search words and the
        // description must follow the new name.
        named->name = "Ledger";
        const auto hidden = catalog->addEntryWithURL("Hidden", "https://h.example/");
        hidden->enabled = false;
        const auto inner = catalog->addEntryWithURL("Inner", "https://i.example/");
        inner->standalone = false;
        const QList<QStringList> entries = KTShellWindowController::paletteScreenEntries();
        QCOMPARE(entries.first(), (QStringList{"phone", "Phone", "dial dialpad keypad call number extension dialer telephone make a call",
                                               "Dial a number, search recent calls, and see the call you are on."}));
        // The built-in screens fill positions 0 to 10 while the phone is on, so the services start
        // at 11.
        QCOMPARE(entries.at(10).at(1), QString("Settings"));
        QStringList ids;
        for (const QStringList &e : entries)
            ids << e.first();
        QVERIFY(!ids.contains("service:" + hidden->id));
        QVERIFY(!ids.contains("service:" + inner->id));
        // Named comes last although two entries were added after it, because the disabled one and
        // the one that is not standalone are left out.
        QCOMPARE(entries.last(), (QStringList{"service:" + named->id, "Ledger", "Ledger  app widget", "The Ledger app."}));
        QCOMPARE(entries.at(11).at(1), QString("Email"));
        // The catalog is a singleton, so entries left behind would appear in the palettes of later
        // tests.
        for (const auto &e : {named, hidden, inner})
            catalog->removeEntry(e->id);
    }

    // Opens the palette from a hidden window, tries to open a second one, picks a screen with the
    // keyboard and then hands over results directly.
    void paletteOpensOnceAndShowsScreens()
    {
        newShell();
        QList<QStringList> settingsAsked;
        shell->paletteSettingsProvider = [] { return QList<QStringList>{}; };
        QVERIFY(!shell->isVisible());
        shell->showCommandPalette(); // hidden window: shown and restored first
        QVERIFY(shell->isVisible());
        // Nothing is stored, so restoring gives the default screen.
        QCOMPARE(shell->primarySurfaceID(), QString("browser"));
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        QTRY_VERIFY(shell->palette && shell->palette->isVisible());
        // The shortcut goes to both the window and the open palette, since either may have the
        // focus; neither may create a second palette.
        QTest::keyClick(shell.get(), Qt::Key_K, Qt::ControlModifier);
        QTest::keyClick(shell->palette, Qt::Key_K, Qt::ControlModifier);
        settle();
        QCOMPARE(shell->findChildren<KTCommandPalette *>().size(), 1);

        auto *field = shell->palette->findChild<QLineEdit *>();
        QVERIFY(field);
        QTest::keyClicks(field, "Support");
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        QCOMPARE(shell->primarySurfaceID(), QString("help"));
        QVERIFY(!shell->secondaryHost);
        // The window's palette pointer clears once the closed palette is gone, which may take a
        // little longer than settle().
        QTRY_VERIFY(!shell->palette);

        QSignalSpy other(shell.get(), &KTShellWindowController::didChoosePaletteResult);
        KTPaletteResult number;
        number.kind = KTPaletteResult::Number;
        number.value = "5551234";
        // A number is not a screen, so the window passes it on through the signal.
        shell->handlePaletteResult(number);
        QCOMPARE(other.size(), 1);
        // A result left at its defaults must not disturb the open screen.
        KTPaletteResult empty;
        shell->handlePaletteResult(empty);
        QCOMPARE(shell->primarySurfaceID(), QString("help"));
    }

    // The builder can end with a separator when nothing follows it, and the window has to trim it
    // before the menu shows.
    void accountMenuWithoutTrailingSeparator()
    {
        newShell();
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        shell->accountMenuBuilder = [](QMenu *menu) {
            menu->addAction("Sign Out");
            menu->addSeparator();
        };
        // The call has to return while the menu is open; one that blocked until it closed would
        // keep the checks below from running.
        shell->showAccountMenu(nullptr);
        QMenu *menu = shell->findChild<QMenu *>();
        QVERIFY(menu);
        QVERIFY(!menu->actions().isEmpty());
        QVERIFY(!menu->actions().last()->isSeparator());
        QCOMPARE(menu->actions().last()->text(), QString("Sign Out"));
        // Closed and settled here so that the popup does not stay open into cleanup().
        menu->close();
        settle();
    }
};

// The class is declared in this source file, so its moc output has to be included after it, below.
QTEST_MAIN(tst_ShellWindow)
#include "tst_shellwindow.moc"
