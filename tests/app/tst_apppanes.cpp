// Two screens side by side in the shell as a user opens them (the rail's Alt+click), at the
// window's smallest width, at 900 px and at its first size, light and dark, with the side car
// docked (as at the first registration) and collapsed, under Xvfb: the real screens as the
// controller makes them, filled from the stand-in's voicemail, intelligence and call log. At each
// width neither pane is narrower than 320 px or lies under the other or the side car, the right
// pane's title and close button are inside the window, and no text of the window (labels,
// buttons, the rows the lists paint) is cut without "…" or drawn over another. A window that the
// window system holds narrower than its minimum gives the panes the side car's room.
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
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <X11/Xlib.h>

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

    bool setSideCarDocked(bool docked)
    {
        if (!shell()->hasSideCar())
            return false;
        if (shell()->sideCarCollapsed == docked)
            shell()->toggleSideCar();
        return shell()->sideCarCollapsed != docked;
    }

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
        const QList<std::tuple<const char *, const char *, const char *, bool>> pairs{
            {"voicemail | call intelligence", "voicemail", "intel", false},
            {"call history | phone", "callhistory", "phone", false},
            {"browser | video hub", "browser", "videohub", false},
            {"browser | a meeting", "browser", "videohub", true}};
        for (const auto &[name, left, right, meeting] : pairs)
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
        if (meeting && !manager()->isInRoom()) {
            delegate->showShellSurface(QStringLiteral("videohub"));
            KTVideoCallManagerTestAccess::d(manager())->inRoom = true;
            Q_EMIT manager()->didJoinRoom(QStringLiteral("room-panes"), {}, {}, {});
        } else if (!meeting && manager()->isInRoom()) {
            KTVideoCallManagerTestAccess::d(manager())->inRoom = false;
            Q_EMIT manager()->didLeaveRoom();
        }
        QVERIFY(openPair(left, right));
        if (right == QLatin1String("intel"))
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CallIntelligenceViewController *>(delegate->screenForSurface(right))->rows.size() >= 3,
                                     20000);
        if (left == QLatin1String("voicemail"))
            QTRY_VERIFY_WITH_TIMEOUT(delegate->screenForSurface(left)->findChild<QLabel *>("nameLabel"), 20000);
        if (left == QLatin1String("callhistory"))
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CallHistoryViewController *>(delegate->screenForSurface(left))->listModel()->rowCount() >= 4,
                                     20000);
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
};

KT_TEST_MAIN_XVFB(tst_AppPanes)
#include "tst_apppanes.moc"
