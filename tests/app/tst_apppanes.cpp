// Two screens side by side in the shell as a user opens them (the rail's Alt+click), at the
// window's smallest width, at 900 px and at its first size, light and dark, with the side car
// docked (as at the first registration) and collapsed, under Xvfb: the real screens as the
// controller makes them, filled from the stand-in's voicemail, intelligence and call log. At each
// width neither pane is narrower than 320 px or lies under the other or the side car, the right
// pane's title and close button are inside the window, and no text of the window (labels,
// buttons, the rows the lists paint) is cut without "…" or drawn over another. A window that the
// window system holds narrower than its minimum gives the panes the side car's room.
// On screens of 1024 x 768 and 800 x 600 (monitors of the X screen), with no window manager and
// with openbox, a fresh window and each pair, with the side car at its first width and at its
// widest, lie within the screen; the side car narrows or steps aside for a second pane and comes
// back when it closes, also when the window changes screens or its screen changes size; a width
// set by hand comes back after a pane opened and closed.
// Under KT_SCREENSHOTS=<folder> each state leaves a picture, for a person to look at.
#include "AppDelegate.h"
#include "CallHistoryListModel.h"
#include "CallHistoryManager.h"
#include "CallHistoryRowLayout.h"
#include "CallHistoryViewController.h"
#include "CallIntelligenceViewController.h"
#include "KTAppScriptedPhone.h"
#include "KTAppearance.h"
#include "KTNavRailView.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTTestOnScreen.h"
#include "KTTestScreens.h"
#include "KTTestTextFit.h"
#include "KTTestTray.h"
#include "KTTextLine.h"
#include "KTVideoCallManager.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <X11/Xlib.h>

using namespace KTTestScreens;

namespace {

QString dayAt(int daysAgo, const QTime &time, bool spaced)
{
    const QDateTime at(QDate::currentDate().addDays(-daysAgo), time, Qt::UTC);
    return spaced ? at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : at.toString(Qt::ISODate);
}

QJsonObject voicemail(const QString &uuid, const QString &number, const QString &name, int daysAgo, bool read,
                      const QString &summary, const QString &message)
{
    return QJsonObject{{"uuid", uuid},       {"extension", "1001"},      {"caller_id", number},
                       {"caller_name", name}, {"date", dayAt(daysAgo, QTime(9, 41), false)},
                       {"is_read", read},     {"is_archived", 0},         {"summary", summary},
                       {"message", message}};
}

QJsonObject callRecord(const QString &number, const QString &name, int daysAgo, int seconds, const QString &disposition,
                       const QString &direction)
{
    return QJsonObject{{"cidnumber_outside", number}, {"cidname_outside", name},
                       {"calldate", dayAt(daysAgo, QTime(14, 5), true)},
                       {"billsec", seconds},          {"disposition", disposition},
                       {"direction", direction},      {"cidfinal_inside", "Front Desk Reception"}};
}

QJsonObject numberGroup(const QString &number, const QString &name, const QString &last, int missed)
{
    return QJsonObject{{"number", number},        {"callerId", name},       {"lastDate", last},
                       {"state", missed ? "missed" : "answered"},           {"missedCount", missed},
                       {"contactInfo", QJsonObject{{"name", name}}},        {"flags", QJsonObject{{"hasVoicemail", true}}},
                       {"records", QJsonArray{}}};
}

// What is wrong with the rows a call log paints where they show.
QStringList callRowProblems(CallHistoryViewController *log)
{
    QStringList found;
    QListView *list = log->listView();
    const QRect shown = list->viewport()->rect();
    for (int i = 0; i < log->listModel()->rowCount(); ++i) {
        const QRect r = list->visualRect(log->listModel()->index(i));
        if (!r.intersects(shown))
            continue;
        const CallHistoryRowLayout row = log->rowLayout(i, r.size());
        const bool compact = row.compact;
        const QList<std::tuple<const char *, QRect, QString, QFont>> pieces{
            {"name", row.name, row.nameText, CallHistoryRowLayout::nameFont(compact)},
            {"date", row.date, row.dateText, CallHistoryRowLayout::dateFont(compact)},
            {"number", row.number, row.numberText, CallHistoryRowLayout::detailFont(compact)},
            {"status", row.status, row.statusText, CallHistoryRowLayout::detailFont(compact)}};
        QList<QRect> drawn;
        for (const auto &[what, rect, text, font] : pieces) {
            if (text.isEmpty())
                continue;
            const QString at = QStringLiteral("call row %1, %2 \"%3\"").arg(i).arg(what, text);
            if (rect.left() < 0 || rect.right() >= r.width())
                found << at + " leaves the row";
            const QString line = KTPhoneKit::wrapLines(text, font, rect.width(), 1).value(0);
            if (line != text && !line.endsWith(QStringLiteral("…")))
                found << at + " is cut without \"…\"";
            for (const QRect &other : std::as_const(drawn))
                if (rect.intersects(other))
                    found << at + " lies over another text";
            drawn << rect;
        }
    }
    return found;
}

// The same for the rows of the call-intelligence list.
QStringList intelligenceRowProblems(CallIntelligenceViewController *screen)
{
    QStringList found;
    for (int i = 0; i < screen->rows.size(); ++i) {
        const CIRowLayout row = screen->rowLayout(i);
        if (!row.isValid())
            continue;
        QList<const CIRowItem *> drawn;
        for (const CIRowItem &item : row.items) {
            if (item.type == CIRowItem::Hairline || item.type == CIRowItem::RatingBox || item.rect.isEmpty())
                continue;
            const QString at = QStringLiteral("intelligence row %1, \"%2\"").arg(i).arg(item.text + item.toolTip);
            if (item.rect.left() < 0 || item.rect.right() >= row.size.width())
                found << at + " leaves the row";
            if (item.type == CIRowItem::Text && !item.wrap && !item.elides
                && QFontMetrics(item.font).horizontalAdvance(item.text) > item.rect.width())
                found << at + " is cut without \"…\"";
            for (const CIRowItem *other : std::as_const(drawn))
                if (item.rect.intersects(other->rect))
                    found << at + " lies over \"" + other->text + other->toolTip + "\"";
            drawn << &item;
        }
    }
    return found;
}

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

class tst_AppPanes : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTAppScriptedPhone phone;
    AppDelegate *delegate = nullptr;
    KTTestScreens::WindowManager windowManager;

    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }
    KTVideoCallManager *manager() const { return KTVideoCallManager::instance(); }

    static void keepPicture(QWidget *window, const QString &name)
    {
        const QString shots = qEnvironmentVariable("KT_SCREENSHOTS");
        if (!shots.isEmpty())
            KTTestOnScreen::pixels(window).save(QDir(shots).filePath(QString(name).replace(' ', '-') + ".png"));
    }

    // The screens beside each other as the rail's Alt+click puts them.
    bool openPair(const QString &left, const QString &right)
    {
        shell()->dismissSecondaryPane();
        delegate->showShellSurface(left);
        Q_EMIT shell()->rail->didSelectSurface(right, true);
        return QTest::qWaitFor([&] { return shell()->primarySurfaceID() == left && shell()->secondarySurfaceID() == right; }, 10000);
    }

    // The pairs the rows open: left, right, and whether a meeting is on.
    static QList<std::tuple<const char *, const char *, const char *, bool>> pairs()
    {
        return {{"voicemail | call intelligence", "voicemail", "intel", false},
                {"call history | phone", "callhistory", "phone", false},
                {"browser | video hub", "browser", "videohub", false},
                {"browser | a meeting", "browser", "videohub", true}};
    }

    void setInMeeting(bool meeting)
    {
        if (meeting && !manager()->isInRoom()) {
            delegate->showShellSurface(QStringLiteral("videohub"));
            KTVideoCallManagerTestAccess::d(manager())->inRoom = true;
            Q_EMIT manager()->didJoinRoom(QStringLiteral("room-panes"), {}, {}, {});
        } else if (!meeting && manager()->isInRoom()) {
            KTVideoCallManagerTestAccess::d(manager())->inRoom = false;
            Q_EMIT manager()->didLeaveRoom();
        }
    }

    // The pair beside each other, their lists filled from the stand-in.
    bool openFilledPair(const QString &left, const QString &right)
    {
        if (!openPair(left, right))
            return false;
        if (right == QLatin1String("intel")
            && !QTest::qWaitFor([&] { return qobject_cast<CallIntelligenceViewController *>(delegate->screenForSurface(right))->rows.size() >= 3; },
                                20000))
            return false;
        if (left == QLatin1String("voicemail")
            && !QTest::qWaitFor([&] { return delegate->screenForSurface(left)->findChild<QLabel *>("nameLabel") != nullptr; }, 20000))
            return false;
        if (left == QLatin1String("callhistory")
            && !QTest::qWaitFor(
                [&] { return qobject_cast<CallHistoryViewController *>(delegate->screenForSurface(left))->listModel()->rowCount() >= 4; },
                20000))
            return false;
        return true;
    }

    bool setSideCarDocked(bool docked)
    {
        if (!shell()->hasSideCar())
            return false;
        if (shell()->sideCarCollapsed == docked)
            shell()->toggleSideCar();
        return shell()->sideCarCollapsed != docked;
    }

    // The room the screen under test leaves the side car beside two panes, with its gutter.
    int sideCarRoom() const
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        return area.width() - (frameOf(shell()).width() - shell()->width()) - shell()->rail->railWidth() - 641;
    }

    bool useWindowManager(bool wanted) { return windowManager.use(wanted, shell()); }
    // The shell's frame put at a point of the screen, as a program moves its window.
    void placeFrameAt(const QPoint &at) { QVERIFY(KTTestScreens::placeFrameAt(shell(), at)); }

    // What is wrong with the window at its width.
    QStringList windowProblems(const QString &right)
    {
        QStringList found;
        KTShellWindowController *w = shell();
        const QRect window = w->rect();
        const QRect left(w->primaryHost->mapTo(w, QPoint()), w->primaryHost->size());
        const QRect beside(w->secondaryHost->mapTo(w, QPoint()), w->secondaryHost->size());
        if (left.width() < 320 || beside.width() < 320)
            found << QStringLiteral("panes %1 and %2 px wide").arg(left.width()).arg(beside.width());
        if (left.intersects(beside) || !window.contains(left) || !window.contains(beside))
            found << "the panes lie over each other or leave the window";
        if (w->sideCarArea && w->sideCarArea->isVisible() && w->sideCarArea->geometry().intersects(beside))
            found << "the right pane lies under the side car";
        auto *title = w->secondaryHost->findChild<QLabel *>();
        QToolButton *close = nullptr;
        for (QToolButton *b : w->secondaryHost->findChildren<QToolButton *>())
            if (b->toolTip() == QLatin1String("Close this pane") && b->isVisible())
                close = b;
        if (!title || !title->isVisible() || title->text() != w->secondaryHost->titleForSurface(right) || title->text().isEmpty())
            found << "the right pane shows no title";
        if (!close)
            found << "the right pane has no close button";
        for (QWidget *part : {static_cast<QWidget *>(title), static_cast<QWidget *>(close)})
            if (part && !window.contains(QRect(part->mapTo(w, QPoint()), part->size())))
                found << QStringLiteral("the right pane's %1 is outside the window").arg(part->metaObject()->className());
        found << KTTestTextFit::problems(w);
        for (CallHistoryViewController *log : w->findChildren<CallHistoryViewController *>())
            if (log->isVisible())
                found << callRowProblems(log);
        for (CallIntelligenceViewController *intel : w->findChildren<CallIntelligenceViewController *>())
            if (intel->isVisible())
                found << intelligenceRowProblems(intel);
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAppTest::startStandIn(standIn, {"account", "realtime", "chat", "contacts", "voicemail", "intelligence", "video"}),
                 qPrintable(standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
        const QString long1 = QStringLiteral("Northwind Supplies International Logistics");
        const QString long2 = QStringLiteral("Harbour Freight Logistics Dispatch Desk");
        const QJsonArray voicemails{
            voicemail("V-1", "15555550142", "Carla Mendes", 0, false, "Container arrives Tuesday morning.",
                      "Hi, this is Carla. Your container arrives on Tuesday."),
            voicemail("V-2", "15555550177", long1, 1, false, "Can ship the order on Friday.",
                      "Hello, returning your call about the order."),
            voicemail("V-3", "202", "Ann Lee", 2, true, QString(), "The team meeting moved to three.")};
        const QJsonArray groups{numberGroup("15555550142", "Carla Mendes", "2 hours ago", 0),
                                numberGroup("15555550177", long1, "4:45 PM", 2),
                                numberGroup("15555550123", long2, "9:05 AM", 0)};
        const QJsonObject chatKey{{"account", "acme"}, {"userId", 55}};
        const QJsonObject chat{{"keys", QJsonObject{{KTAppTest::kToken, chatKey}}},
                               {"accounts", QJsonObject{{"acme", QJsonObject{{"conversations", QJsonArray{}}}}}}};
        const QJsonObject mailbox{{"extensions", QJsonArray{}}, {"voicemails", voicemails}};
        const QJsonObject voicemailArea{{"keys", QJsonObject{{KTAppTest::kToken, "acme"}}},
                                        {"accounts", QJsonObject{{"acme", mailbox}}}};
        const QJsonObject overviews{{"user", QJsonObject{{"today", QJsonObject{{"records", groups}}}}}};
        QVERIFY(standIn.setState(
            QJsonObject{{"chat", chat}, {"voicemail", voicemailArea}, {"intelligence", QJsonObject{{"overviews", overviews}}}}));
        QJsonObject profile = KTAppTest::sipProfile(5060, 1, QStringLiteral("uuid-7"), true);
        profile["callHistory"] = QJsonArray{callRecord("5555550142", "Carla Mendes", 0, 254, "ANSWERED", "INCOMING"),
                                            callRecord("5555550177", long1, 1, 0, "MISSED", "INCOMING"),
                                            callRecord("5555550123", long2, 2, 3725, "ANSWERED", "OUTGOING"),
                                            callRecord("202", "Ann Lee", 3, 61, "ANSWERED", "INSIDE")};
        KTSettings::store()->clear();
        delegate = new AppDelegate;
        bool launched = false;
        QVERIFY(KTAppScriptedPhone::launchSignedIn(standIn, delegate, profile, launched));
        QVERIFY(phone.registerPhone());
        // The first registration brings the shell forward with the side car docked.
        QTRY_VERIFY_WITH_TIMEOUT(shell() && shell()->isVisible() && shell()->hasSideCar(), 20000);
        QVERIFY(QTest::qWaitForWindowExposed(shell()));
    }

    void cleanupTestCase()
    {
        windowManager.stop();
        if (manager()->isInRoom()) {
            KTVideoCallManagerTestAccess::d(manager())->inRoom = false;
            Q_EMIT manager()->didLeaveRoom();
        }
        KTAppScriptedPhone::tearDown(delegate);
        // As the program ends: the browser's pages before their profiles.
        QVERIFY(AppDelegate::tearDownBeforeApplication());
    }

    void twoPanesAtTheWindowsWidths_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<bool>("meeting");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("sideCar");
        for (const auto &[name, left, right, meeting] : pairs())
            for (const bool dark : {false, true})
                for (const bool sideCar : {true, false})
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2, side car %3")
                                                 .arg(name, dark ? "dark" : "light", sideCar ? "docked" : "collapsed")))
                        << QString(left) << QString(right) << meeting << dark << sideCar;
    }
    void twoPanesAtTheWindowsWidths()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(bool, meeting);
        QFETCH(bool, dark);
        QFETCH(bool, sideCar);
        KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
        QVERIFY(setSideCarDocked(sideCar));
        setInMeeting(meeting);
        QVERIFY(openFilledPair(left, right));
        // The docked side car, two panes of 320 px and the rail need more than the window's own
        // minimum; collapsed, the window keeps its own.
        const int needed = sideCar ? 76 + 240 + 641 : 760;
        QCOMPARE(shell()->minimumWidth(), needed);
        for (const int asked : {760, 900, 1100}) {
            shell()->resize(asked, 720);
            settle();
            QCOMPARE(shell()->width(), qMax(asked, needed));
            QCOMPARE(shell()->sideCarArea->isVisible(), sideCar);
            QStringList problems;
            QTRY_VERIFY2_WITH_TIMEOUT((problems = windowProblems(right)).isEmpty(),
                                      qPrintable(QStringLiteral("at %1: ").arg(asked) + problems.join("\n")), 5000);
            keepPicture(shell(), QStringLiteral("%1 at %2").arg(QTest::currentDataTag()).arg(asked));
        }
    }

    // A window manager may ignore the window's minimum: held at 760 px with two panes, the
    // window gives the panes the side car's room; widened again, the side car is back.
    void heldNarrowerThanItsMinimum()
    {
        KTAppearance::instance()->setMode(KTAppearance::Light);
        QVERIFY(setSideCarDocked(true));
        QVERIFY(openPair(QStringLiteral("voicemail"), QStringLiteral("intel")));
        shell()->resize(1100, 720);
        settle();
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        XResizeWindow(x11->display(), shell()->winId(), 760, 720);
        XFlush(x11->display());
        QTRY_COMPARE(shell()->width(), 760);
        settle();
        QVERIFY(!shell()->sideCarArea->isVisible());
        QStringList problems;
        QTRY_VERIFY2_WITH_TIMEOUT((problems = windowProblems(QStringLiteral("intel"))).isEmpty(), qPrintable(problems.join("\n")),
                                  5000);
        keepPicture(shell(), QStringLiteral("held at 760"));
        XResizeWindow(x11->display(), shell()->winId(), 1100, 720);
        XFlush(x11->display());
        QTRY_COMPARE(shell()->width(), 1100);
        QTRY_VERIFY(shell()->sideCarArea->isVisible());
    }

    void freshWindowOnSmallScreens_data() { smallScreens_data(); }
    // A window made with no frame stored, as at the first start, on the screen under test.
    void freshWindowOnSmallScreens()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, openbox);
        QVERIFY(useScreen(screen));
        QVERIFY(useWindowManager(openbox));
        KTSettings::remove(QStringLiteral("KTShellWindowFrame"));
        KTShellWindowController fresh;
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        if (openbox)
            QTRY_VERIFY(framed(&fresh));
        QStringList problems;
        QTRY_VERIFY2_WITH_TIMEOUT((problems = placementProblems(&fresh) + KTTestTextFit::problems(&fresh)).isEmpty(),
                                  qPrintable(problems.join("\n")), 5000);
        keepScreenPicture(QStringLiteral("fresh window on %1x%2%3").arg(screen.width()).arg(screen.height()).arg(openbox ? " openbox" : ""));
    }

    void smallScreens_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("openbox");
        for (const bool openbox : {false, true})
            for (const QSize &screen : {QSize(1024, 768), QSize(800, 600)})
                QTest::newRow(qPrintable(QStringLiteral("%1 x %2, %3").arg(screen.width()).arg(screen.height()).arg(openbox ? "openbox" : "no window manager")))
                    << screen << openbox;
    }

    void twoPanesOnSmallScreens_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("openbox");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<bool>("meeting");
        QTest::addColumn<bool>("dark");
        // Light and dark in turn: each pair is seen in both on each screen.
        bool dark = false;
        for (const bool openbox : {false, true})
            for (const QSize &screen : {QSize(1024, 768), QSize(800, 600)}) {
                for (const auto &[name, left, right, meeting] : pairs()) {
                    QTest::newRow(qPrintable(QStringLiteral("%1 x %2, %3, %4")
                                                 .arg(screen.width())
                                                 .arg(screen.height())
                                                 .arg(openbox ? "openbox" : "no window manager", name)))
                        << screen << openbox << QString(left) << QString(right) << meeting << dark;
                    dark = !dark;
                }
                dark = !dark;
            }
    }
    // The window as the previous row left it, widened a little and put at the screen's right edge:
    // the pair opened beside each other, the side car at its first width and at its widest, the
    // window then maximized under the window manager; then the pane closed again.
    void twoPanesOnSmallScreens()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, openbox);
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(bool, meeting);
        QFETCH(bool, dark);
        QVERIFY(useScreen(screen));
        QVERIFY(useWindowManager(openbox));
        KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
        QVERIFY(setSideCarDocked(true));
        setInMeeting(meeting);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(" | ", "-").replace(", ", "-");
        for (const int sideCar : {232, 420}) {
            shell()->dismissSecondaryPane();
            KTShellWindowController::setSideCarPaneWidth(sideCar);
            shell()->relayout();
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            // As narrow as it goes with one pane (760 px, wider beside a wide side car), its frame
            // at the screen's right edge.
            shell()->resize(760, shell()->height());
            QTRY_COMPARE(shell()->width(), shell()->minimumWidth());
            placeFrameAt(QPoint(area.right() + 1 - frameOf(shell()).width(), area.top()));
            QVERIFY(openFilledPair(left, right));
            const QString at = QStringLiteral("side car %1: ").arg(sideCar);
            QStringList problems;
            const auto check = [&] {
                problems = placementProblems(shell()) + windowProblems(right);
                // The side car narrows to its minimum before it steps aside for the panes.
                const bool room = sideCarRoom() >= 180 + 8;
                if (shell()->sideCarArea->isVisible() != room)
                    problems << QStringLiteral("the side car is %1 with %2 px of room").arg(room ? "hidden" : "shown").arg(sideCarRoom());
                return problems.isEmpty();
            };
            QTRY_VERIFY2_WITH_TIMEOUT(check(), qPrintable(at + problems.join("\n")), 10000);
            keepScreenPicture(QStringLiteral("%1 side car %2").arg(tag).arg(sideCar));
            if (openbox) {
                shell()->showMaximized();
                QTRY_VERIFY2_WITH_TIMEOUT(shell()->isMaximized() && check(), qPrintable(at + "maximized: " + problems.join("\n")), 10000);
                QTRY_COMPARE(frameOf(shell()).width(), area.width());
                keepScreenPicture(QStringLiteral("%1 side car %2 maximized").arg(tag).arg(sideCar));
                shell()->showNormal();
                QTRY_VERIFY(!shell()->isMaximized());
            }
            shell()->dismissSecondaryPane();
            QTRY_VERIFY2_WITH_TIMEOUT(shell()->sideCarArea->isVisible() && (problems = placementProblems(shell())).isEmpty(),
                                      qPrintable(at + "one pane: " + problems.join("\n")), 10000);
        }
    }

    void widthSetByHand_data()
    {
        // On 800 px the side car steps aside and the window need not widen.
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("openbox");
        QTest::newRow("1024 x 768, no window manager") << QSize(1024, 768) << false;
        QTest::newRow("1024 x 768, openbox") << QSize(1024, 768) << true;
    }
    // A width set by hand (by the window system, as a user's drag is) is the window's width again
    // once the pane it widened for is closed.
    void widthSetByHand()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, openbox);
        QVERIFY(useScreen(screen));
        QVERIFY(useWindowManager(openbox));
        KTAppearance::instance()->setMode(KTAppearance::Light);
        QVERIFY(setSideCarDocked(true));
        setInMeeting(false);
        KTShellWindowController::setSideCarPaneWidth(232);
        shell()->dismissSecondaryPane();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        placeFrameAt(area.topLeft());
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        XResizeWindow(x11->display(), shell()->winId(), 760, shell()->height());
        XFlush(x11->display());
        QTRY_COMPARE(shell()->width(), 760);
        QVERIFY(openFilledPair(QStringLiteral("voicemail"), QStringLiteral("intel")));
        QTRY_VERIFY(shell()->width() > 760);
        QTRY_VERIFY((placementProblems(shell()) + windowProblems(QStringLiteral("intel"))).isEmpty());
        shell()->dismissSecondaryPane();
        QTRY_COMPARE(shell()->width(), 760);
        QVERIFY(shell()->sideCarArea->isVisible());
        QVERIFY(placementProblems(shell()).isEmpty());
    }

    // Two panes and the widest side car in a window on a 1024 px screen; the window taken to an
    // 800 px screen beside it and back, and then its screen itself made 800 x 600: each time it
    // fits the screen it is on, the side car where there is room for it. It begins as a row that
    // ended under openbox with the frame at the screen's corner may leave it: the window manager
    // goes and the window keeps its frame's offset, which Qt's own record of the frame (and so
    // QWidget::move()) does not see.
    void followsItsScreen()
    {
        QVERIFY(useWindowManager(true));
        placeFrameAt(QPoint(0, 0));
        // Once the widget has taken in that frame.
        QTRY_COMPARE(shell()->frameGeometry(), frameOf(shell()));
        QVERIFY(useWindowManager(false));
        QVERIFY(useScreen(QSize(1824, 900)));
        QVERIFY(xrandr({"--setmonitor", "KT-LEFT", monitorGeometry(QSize(1024, 768), 0), "screen", "--setmonitor",
                        "KT-RIGHT", monitorGeometry(QSize(800, 600), 1024), "none"}));
        QTRY_VERIFY(screenNamed("KT-LEFT") && screenNamed("KT-RIGHT"));
        KTAppearance::instance()->setMode(KTAppearance::Light);
        QVERIFY(setSideCarDocked(true));
        setInMeeting(false);
        KTShellWindowController::setSideCarPaneWidth(420);
        QVERIFY(openFilledPair(QStringLiteral("voicemail"), QStringLiteral("intel")));
        shell()->resize(1024, 700);
        placeFrameAt(QPoint(0, 0));
        QStringList problems;
        const auto fits = [&](const char *screenName) {
            problems = windowProblems(QStringLiteral("intel"));
            if (shell()->screen() != screenNamed(screenName))
                problems << QStringLiteral("the window is not on %1").arg(screenName);
            else if (!shell()->screen()->availableGeometry().contains(frameOf(shell())))
                problems << QStringLiteral("the window's frame %1,%2 %3 x %4 leaves %5")
                                .arg(frameOf(shell()).x())
                                .arg(frameOf(shell()).y())
                                .arg(frameOf(shell()).width())
                                .arg(frameOf(shell()).height())
                                .arg(screenName);
            return problems.isEmpty();
        };
        QTRY_VERIFY2(fits("KT-LEFT"), qPrintable(problems.join("\n")));
        QVERIFY(shell()->sideCarArea->isVisible());
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        XMoveWindow(x11->display(), shell()->winId(), 1024, 0);
        XFlush(x11->display());
        QTRY_VERIFY2(fits("KT-RIGHT"), qPrintable(problems.join("\n")));
        QVERIFY(!shell()->sideCarArea->isVisible());
        XMoveWindow(x11->display(), shell()->winId(), 0, 0);
        XFlush(x11->display());
        QTRY_VERIFY2(fits("KT-LEFT") && shell()->sideCarArea->isVisible(),
                     qPrintable(problems.join("\n") + QStringLiteral(" (%1 px wide, at least %2)").arg(shell()->width()).arg(shell()->minimumWidth())));
        QVERIFY(xrandr({"--delmonitor", "KT-LEFT", "--delmonitor", "KT-RIGHT"}));
        // The screen itself made smaller under the window.
        QVERIFY(useScreen(QSize(1024, 768)));
        shell()->resize(1024, 700);
        placeFrameAt(QPoint(0, 0));
        QTRY_VERIFY(shell()->sideCarArea->isVisible() && shell()->width() == 1024);
        QVERIFY(useScreen(QSize(800, 600)));
        QTRY_VERIFY2(fits("screen") && !shell()->sideCarArea->isVisible(), qPrintable(problems.join("\n")));
        shell()->dismissSecondaryPane();
        QTRY_VERIFY(shell()->sideCarArea->isVisible());
        QVERIFY(placementProblems(shell()).isEmpty());
    }
};

// Wide enough for a 1024 px and an 800 px screen side by side.
KT_TEST_MAIN_XVFB_SCREEN(tst_AppPanes, QSize(1824, 900))
#include "tst_apppanes.moc"
