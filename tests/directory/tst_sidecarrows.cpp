// The side car's extension list against the stand-in's voice interface: what the rows show, what
// their clicks ask for, the 10 s refresh and the two preferences.
#include "DirectoryManager.h"
#include "KTAppearance.h"
#include "KTAccountStandIn.h"
#include "KTLogCapture.h"
#include "KTLoginManager.h"
#include "KTPhoneKitColors.h"
#include "KTImages.h"
#include "KTPaths.h"
#include "KTSettings.h"
#include "KTTestRichText.h"
#include "SideCarTestAccess.h"

#include <QGraphicsEffect>
#include <QJsonArray>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

using namespace KTAccountStandIn;
using A = SideCarTestAccess;

namespace {
// Stands in three places that must agree: seed() uses it as the key of the profile, init() writes
// it as the login token, and refreshWhileShown() expects it in the request URL. If one of them
// differed, the side car would ask with a key that the seeded profile does not have.
const QString kToken = QStringLiteral("5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e");
// Passed with "primary" to setFault() and holdAt(), which pick the answers to break or hold by
// host and port.
constexpr int kApiPort = 443;
// The mark of a free extension, written out as a literal. The busy colour is instead read from
// KTPhoneKit::redColor() when a test compares it.
const QColor kGreen(127, 184, 35);

// Builds one directory entry as the service would send it. Value and order are written in every
// case, while an empty number or handle leaves its key out, so a test can tell a missing key from
// an empty one.
QJsonObject entry(const QString &number, const QString &value, int order, const QJsonValue &type = QJsonValue(),
                  const QString &handle = {})
{
    QJsonObject e{{"value", value}, {"order", order}};
    if (!number.isEmpty())
        e["number"] = number;
    // A default-constructed QJsonValue is null, not undefined. An entry made without a type, such
    // as 104 in standardDirectory(), therefore carries "type": null, and its row is still expected
    // to show a free or busy mark like an extension.
    if (!type.isUndefined())
        e["type"] = type;
    if (!handle.isEmpty())
        e["owner_handle"] = handle;
    return e;
}

// Six of the seven entries are expected as rows; "My Cell Number 2" is expected to be left out.
// 102 sits in a second company with order 2 and must land between 101 and 103, which shows that
// the order value sorts across companies and not within one.
QJsonObject standardDirectory()
{
    // Keys and labels in another order than the service's order, which the rows follow.
    return QJsonObject{
        {"Acme", QJsonObject{{"a", entry("103", "103 - Carol", 3, "extension")},
                             {"b", entry("101", "101 - Alice", 1, "extension", "alice")},
                             {"c", entry("5550100", "My Cell Number 2", 2, "extension")},
                             {"d", entry("104", "104 - Dave", 4)},
                             {"e", entry("500", "Main Menu", 6, "dial")},
                             {"f", entry("600", "Sales Queue", 7, "queue")}}},
        {"Branch", QJsonObject{{"z", entry("102", "102 - Bob", 2, "extension")}}}};
}

// Mixes usable and unusable hints. 101 and 102 are busy, with the status once as a number and once
// as text. 103 appears three times, twice with a numeric extension, and its last status 0 must
// win. An empty extension, a null status and a plain string have to be passed over without
// spooling the rest.
QJsonObject standardHints()
{
    return QJsonObject{{"extensions", QJsonArray{QJsonObject{{"extension", "101"}, {"status", 1}},
                                                 QJsonObject{{"extension", "102"}, {"status", "1"}},
                                                 QJsonObject{{"extension", "103"}, {"status", 0}},
                                                 QJsonObject{{"extension", ""}, {"status", 1}},
                                                 QJsonObject{{"extension", "104"}, {"status", QJsonValue()}},
                                                 QJsonObject{{"extension", 103}, {"status", 1}},
                                                 QJsonObject{{"extension", 103}, {"status", 0}},
                                                 "not an object"}}};
}

// Samples one pixel of the status picture, which is 22 px wide, at x 13 and half height. The tests
// compare the colour exactly, so the point has to lie in the solid part of the mark and not on its
// smoothed edge.
QColor centreColour(const SideCarRowParts &parts)
{
    const QImage image = parts.statusImage();
    return image.pixelColor(13, image.height() / 2);
}
} // namespace

class tst_SideCarRows : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;

    // Replaces the account with a single profile that holds the given directory and hints. Both
    // are plain JSON values and not objects, so a test can also seed content of the wrong shape.
    // Returns what setAccount() reports, and callers check it.
    bool seed(const QJsonValue &directory, const QJsonValue &hints)
    {
        QJsonObject p = v2Profile(1);
        p["extdirectory"] = directory;
        p["hints"] = hints;
        return setAccount(standIn, QJsonObject{{"profiles", QJsonObject{{kToken, p}}}});
    }
    // Counts by prefix because the logged URLs go on after the path with the token and sometimes a
    // query, as in "?owner=1".
    int requestsTo(const QString &path)
    {
        int count = 0;
        for (const QJsonValue &r : standIn.requests())
            if (r["url"].toString().startsWith(path))
                ++count;
        return count;
    }
    // Loads directory and hints and waits until the hints answer has been applied.
    bool load(SideCarViewController &sideCar)
    {
        // The count is taken before the load, so requests left in the log by an earlier load in
        // the same test do not satisfy the wait.
        const int before = requestsTo("/apps.php/voice/hints/");
        sideCar.loadDirectories();
        // The request is logged before its answer reaches the side car, hence the later steps. A
        // status table covers loads that give no rows, such as busy-only with nobody busy. On a
        // second load the table or rows already exist and that wait ends at once, so the last 100
        // ms are what gives the new answer time to be applied. The comma expression turns that
        // wait into true; a timeout gives false.
        return QTest::qWaitFor([&] { return requestsTo("/apps.php/voice/hints/") > before; }, 10000)
               && QTest::qWaitFor([&] { return A::hasStatusTable(&sideCar) || A::rowCount(&sideCar); }, 10000)
               && (QTest::qWait(100), true);
    }
    // Fills the list without loadDirectories(), so these tests need no account and no hints. The
    // fixed 232 by 600 size is set first because row rectangles and click positions depend on it,
    // and the filter runs before the rows are built.
    void useEntries(SideCarViewController &sideCar, const QList<Directory> &entries)
    {
        A::layOut(&sideCar, 232, 600);
        A::allDirectories(&sideCar) = entries;
        sideCar.applyFilters();
        sideCar.rebuildRows();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        // The scale is static and holds for each side car made later. At 0.02 the 10 s refresh
        // becomes 200 ms, the interval refreshWhileShown() checks.
        SideCarViewController::setTimeScale(0.02);
    }

    void init()
    {
        QVERIFY(standIn.reset());
        QVERIFY(seed(standardDirectory(), standardHints()));
        QVERIFY(KTLoginManager::instance()->writeTokenFile(kToken));
        // Stored preferences outlive a side car, so a test that sets one would otherwise change
        // the rows of the tests after it. Removing the keys, not writing false, also gives the
        // tests the defaults.
        KTSettings::remove("SideCarShowBusyOnly");
        KTSettings::remove("SideCarShowExtensions");
        // The manager is a singleton and keeps its list between tests; without this a new side car
        // could start with the rows of the previous test.
        DirectoryManager::instance()->clearDirectories();
    }

    void rowsFollowDirectoryAndHints()
    {
        SideCarViewController sideCar;
        QVERIFY(load(sideCar));
        // With the extension preference absent the number prefix is dropped, so "103 - Carol"
        // becomes "Carol".
        QTRY_COMPARE(rowLabels(&sideCar),
                     (QStringList{"Alice", "Bob", "Carol", "Dave", "Main Menu", "Sales Queue"}));
        const QColor red = KTPhoneKit::redColor();
        // 101 number 1 and 102 text "1" busy; 103's later duplicate (0) wins; 104's null status and
        // the empty extension are skipped.
        QCOMPARE(centreColour(rowParts(&sideCar, 0)), red);
        QCOMPARE(centreColour(rowParts(&sideCar, 1)), red);
        QCOMPARE(centreColour(rowParts(&sideCar, 2)), kGreen);
        QCOMPARE(centreColour(rowParts(&sideCar, 3)), kGreen);

        // Other types: the keypad for "dial", a star for anything else.
        const auto symbolImage = [](const QString &name, const QSize &size) {
            // Paints the expected picture by itself: a 10 px symbol at x 4, centred vertically, on
            // a transparent ground. In a 44 px high row that puts its top at (44 - 10) / 2 = 17.
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.drawPixmap(QPoint(4, (size.height() - 10) / 2),
                               KTImages::symbolPixmap(name, 10, KTPhoneKit::secondaryTextColor()));
            return image;
        };
        const SideCarRowParts dial = rowParts(&sideCar, 4);
        const SideCarRowParts queue = rowParts(&sideCar, 5);
        QCOMPARE(dial.statusImage(), symbolImage("circle.grid.3x3.fill", dial.layout.status.size()));
        QCOMPARE(queue.statusImage(), symbolImage("star.fill", queue.layout.status.size()));
        // If both symbol names gave an empty picture, the two comparisons above would still pass.
        // This one fails in that case.
        QVERIFY(dial.statusImage() != queue.statusImage());
    }

    // Each row is valid JSON of the wrong shape: an object where the array belongs, no
    // "extensions" key, and an array at the top level.
    void unusableHintsLeaveEveryoneFree_data()
    {
        QTest::addColumn<QJsonValue>("hints");
        QTest::newRow("extensions object") << QJsonValue(QJsonObject{{"extensions", QJsonObject{{"101", 1}}}});
        QTest::newRow("extensions missing") << QJsonValue(QJsonObject{{"other", 1}});
        QTest::newRow("hints not an object") << QJsonValue(QJsonArray{1});
    }
    void unusableHintsLeaveEveryoneFree()
    {
        QFETCH(QJsonValue, hints);
        QVERIFY(seed(standardDirectory(), hints));
        SideCarViewController sideCar;
        // Called directly and not through load(), since hints of the wrong shape need not leave a
        // status table to wait for. The row count shows that the directory alone is enough to fill
        // the list.
        sideCar.loadDirectories();
        QTRY_COMPARE(A::rowCount(&sideCar), 6);
        // The rows can appear before the hints answer is in. The pause lets that answer arrive, so
        // the colours below are those after the unusable hints were handled.
        QTest::qWait(100);
        // Rows 4 and 5 are the "dial" and "queue" entries, which show a symbol and have no free or
        // busy colour.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(centreColour(rowParts(&sideCar, i)), kGreen);

        // Busy-only then shows nothing.
        A::setShowBusyOnly(&sideCar, true);
        // Without usable hints nobody counts as busy, so the filter must give an empty list and
        // not fall back to showing everyone.
        sideCar.loadDirectories();
        QTRY_COMPARE(A::rowCount(&sideCar), 0);
    }

    // Outside a call the handle brings Video Call and Chat and the number brings Call. During a
    // call the handle brings nothing, the number brings Transfer Call, and the type "extension"
    // brings Transfer to Voicemail, even when there is no number.
    void buttonsByCallState_data()
    {
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("toolTips");
        QTest::newRow("call: handle and number") << false << "h1" << "101" << "extension"
                                                 << QStringList{"Video Call", "Chat", "Call"};
        QTest::newRow("call: number only") << false << "" << "101" << "extension" << QStringList{"Call"};
        QTest::newRow("call: handle only") << false << "h1" << "" << "extension" << QStringList{"Video Call", "Chat"};
        QTest::newRow("call: neither") << false << "" << "" << "extension" << QStringList{};
        QTest::newRow("transfer: extension with number") << true << "h1" << "101" << "extension"
                                                         << QStringList{"Transfer Call", "Transfer to Voicemail"};
        QTest::newRow("transfer: queue with number") << true << "" << "600" << "queue" << QStringList{"Transfer Call"};
        QTest::newRow("transfer: extension without number") << true << "" << "" << "extension"
                                                             << QStringList{"Transfer to Voicemail"};
        QTest::newRow("transfer: empty type is no extension") << true << "" << "101" << "" << QStringList{"Transfer Call"};
    }
    void buttonsByCallState()
    {
        QFETCH(bool, inCall);
        QFETCH(QString, handle);
        QFETCH(QString, number);
        QFETCH(QString, type);
        QFETCH(QStringList, toolTips);
        QVariantMap map{{"value", "Someone"}, {"type", type}};
        // Number and handle are left out when empty, as the service would do, while the type is
        // always set. That is how the row with an empty type differs from one where the type is
        // missing.
        if (!number.isEmpty())
            map["number"] = number;
        if (!handle.isEmpty())
            map["owner_handle"] = handle;
        SideCarViewController sideCar;
        // Set before useEntries(), because the tool tips read below depend on the call state at
        // the time the rows are built.
        sideCar.callInProgressProvider = [inCall] { return inCall; };
        useEntries(sideCar, {Directory(map, "Acme")});
        SideCarRowParts parts = rowParts(&sideCar, 0);
        QCOMPARE(parts.toolTips(), toolTips);
        // No button shows until the pointer is over the row; then exactly these.
        QVERIFY(sideCar.shownHoverButtons().isEmpty());
        parts.hover(true);
        QStringList shown;
        for (QToolButton *b : parts.buttons())
            shown.append(b->toolTip());
        QCOMPARE(shown, toolTips);
        parts.hover(false);
        QVERIFY(sideCar.shownHoverButtons().isEmpty());
    }

    // The two flags separate the call state when the row and its buttons are made from the state
    // at the click. An empty signal name means that none of the five signals may be sent. The
    // expected arguments are in the order in which the signal carries them, such as handle and
    // then name for "video".
    void clicks_data()
    {
        QTest::addColumn<bool>("builtInCall");
        QTest::addColumn<bool>("inCallAtClick");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("target"); // "label" or a button's tool tip
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("blinks");
        QTest::newRow("label, no call") << false << false << "205" << "label" << "call" << QStringList{"205"} << false;
        QTest::newRow("label, call") << true << true << "205" << "label" << "transfer" << QStringList{"205"} << false;
        // The row was built with no call, yet the click must transfer. The label therefore has to
        // ask for the call state when it is clicked and not use what was known when the row was
        // built.
        QTest::newRow("label follows the call at click time")
            << false << true << "205" << "label" << "transfer" << QStringList{"205"} << false;
        QTest::newRow("label, call ended since") << true << false << "205" << "label" << "call" << QStringList{"205"}
                                                 << false;
        QTest::newRow("label without number") << false << false << "" << "label" << "" << QStringList{} << false;
        QTest::newRow("Call") << false << false << "205" << "Call" << "call" << QStringList{"205"} << false;
        QTest::newRow("Video Call") << false << false << "205" << "Video Call" << "video"
                                    << QStringList{"zoe", "Zoe"} << false;
        QTest::newRow("Chat") << false << false << "205" << "Chat" << "chat" << QStringList{"zoe", "Zoe"} << false;
        QTest::newRow("Transfer Call") << true << true << "205" << "Transfer Call" << "transfer"
                                       << QStringList{"205"} << false;
        // The expected target is the number 205 with 99 in front. The entry also has the
        // voicemail_extension "8205", which no expected result contains.
        QTest::newRow("voicemail during a call") << true << true << "205" << "Transfer to Voicemail" << "voicemail"
                                                 << QStringList{"99205"} << true;
        // The button was made during a call that is over by the time of the click. The same 99205
        // is then called directly, and the button does not blink.
        QTest::newRow("voicemail after the call ended") << true << false << "205" << "Transfer to Voicemail"
                                                        << "call" << QStringList{"99205"} << false;
        QTest::newRow("voicemail without number") << true << true << "" << "Transfer to Voicemail" << ""
                                                  << QStringList{} << false;
    }
    void clicks()
    {
        QFETCH(bool, builtInCall);
        QFETCH(bool, inCallAtClick);
        QFETCH(QString, number);
        QFETCH(QString, target);
        QFETCH(QString, signal);
        QFETCH(QStringList, arguments);
        QFETCH(bool, blinks);

        QVariantMap map{{"value", "205 - Zoe"}, {"type", "extension"}, {"owner_handle", "zoe"},
                        {"voicemail_extension", "8205"}};
        if (!number.isEmpty())
            map["number"] = number;
        SideCarViewController sideCar;
        bool inCall = builtInCall;
        // Captured by reference, so changing the variable later changes the provider's answer
        // without rebuilding the row.
        sideCar.callInProgressProvider = [&inCall] { return inCall; };
        useEntries(sideCar, {Directory(map, "Acme")});
        SideCarRowParts parts = rowParts(&sideCar, 0);
        parts.hover(true);
        // Comes after hover(true), so the buttons already exist for the earlier state, and before
        // the click, which must see the new one.
        inCall = inCallAtClick;

        QSignalSpy call(&sideCar, &SideCarViewController::didRequestCallToExtension);
        QSignalSpy transfer(&sideCar, &SideCarViewController::didRequestTransferToExtension);
        QSignalSpy voicemail(&sideCar, &SideCarViewController::didRequestVoicemailForExtension);
        QSignalSpy video(&sideCar, &SideCarViewController::didRequestVideoCallToHandle);
        QSignalSpy chat(&sideCar, &SideCarViewController::didRequestChatWithHandle);

        QWidget *clicked = nullptr;
        if (target == "label") {
            // A click on the painted label, as the list's viewport receives it.
            clicked = A::rowList(&sideCar)->viewport();
            const QRect label = parts.labelInViewport();
            QVERIFY(!label.isEmpty());
            QTest::mouseClick(clicked, Qt::LeftButton, {}, label.topLeft() + QPoint(5, 5));
        } else {
            // Tool tips identify the buttons. If the row has no button with this one, the pointer
            // stays null and the check below stops the test before the click.
            for (QToolButton *b : parts.buttons())
                if (b->toolTip() == target)
                    clicked = b;
            QVERIFY(clicked);
            // The side car is not shown in this test, so isVisible() would be false for every
            // child. isHidden() tells whether the button itself was hidden.
            QVERIFY(!clicked->isHidden());
            QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(5, 5));
        }

        const QMap<QString, QSignalSpy *> spies{
            {"call", &call}, {"transfer", &transfer}, {"voicemail", &voicemail}, {"video", &video}, {"chat", &chat}};
        // Goes through all five signals, so a click that sends the right one and a second one as
        // well still fails. An empty expected name matches no key, and every spy must then be
        // empty.
        for (auto it = spies.cbegin(); it != spies.cend(); ++it) {
            if (it.key() != signal) {
                QVERIFY2(it.value()->isEmpty(), qPrintable(it.key()));
                continue;
            }
            QCOMPARE(it.value()->size(), 1);
            QStringList got;
            // The first entry of the spy is the argument list of the first emission. Arguments are
            // compared as text, in order, so one with a missing or an extra argument fails too.
            for (const QVariant &v : it.value()->first())
                got.append(v.toString());
            QCOMPARE(got, arguments);
        }
        // Checked right after the click, as the effect has to be in place at once. For a label the
        // widget is the viewport, which must stay without an effect.
        QCOMPARE(clicked->graphicsEffect() != nullptr, blinks);
        if (blinks) // three blinks in 1.5 s, then the effect is gone
            QTRY_VERIFY_WITH_TIMEOUT(clicked->graphicsEffect() == nullptr, 4000);
    }

    // The label starts at 24 and each button takes 30 px from the right edge. At 200 px the label
    // gets 200 - 24 - 90 = 86 and the buttons start at 200 - 90 + 1 = 111. At 100 px that would be
    // -14, so the label keeps its least width of 10 while the buttons stay tied to the right edge,
    // at 11, 41 and 71.
    void hoveredRowGeometry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("hoveredLabel");
        QTest::addColumn<QList<int>>("buttonXs");
        QTest::addColumn<int>("restingLabel");
        QTest::newRow("200 px") << 200 << 86 << QList<int>{111, 141, 171} << 176;
        QTest::newRow("100 px") << 100 << 10 << QList<int>{11, 41, 71} << 76;
    }
    void hoveredRowGeometry()
    {
        QFETCH(int, width);
        QFETCH(int, hoveredLabel);
        QFETCH(QList<int>, buttonXs);
        QFETCH(int, restingLabel);
        SideCarViewController sideCar;
        useEntries(sideCar, {Directory({{"number", "101"}, {"value", "101 - Alice"}, {"owner_handle", "alice"}},
                                       "Acme")});
        // The layout is computed for any size passed in, so both widths are checked without
        // resizing the list. Number and handle with no call in progress give the three buttons.
        const SideCarRowLayout hovered = sideCar.rowLayout(0, QSize(width, 44), true);
        QCOMPARE(hovered.label, QRect(24, 0, hoveredLabel, 44));
        QCOMPARE(hovered.buttons.size(), buttonXs.size());
        for (int i = 0; i < buttonXs.size(); ++i)
            QCOMPARE(hovered.buttons[i], QRect(buttonXs[i], 7, 28, 30));
        QCOMPARE(hovered.status, QRect(0, 0, 22, 44));
        QCOMPARE(sideCar.rowLayout(0, QSize(width, 44), false).label, QRect(24, 0, restingLabel, 44));

        // The buttons shown over the row under the pointer sit where its layout puts them, and go
        // when the pointer leaves.
        SideCarRowParts parts = rowParts(&sideCar, 0);
        parts.hover(true);
        QCOMPARE(parts.buttons().size(), buttonXs.size());
        for (int i = 0; i < buttonXs.size(); ++i) {
            // The layout counts from the row's own corner and the button's geometry from its
            // parent, so the row's position has to be added before the two can be compared.
            QCOMPARE(parts.buttons()[i]->geometry(), parts.layout.buttons[i].translated(parts.rect().topLeft()));
            QVERIFY(!parts.buttons()[i]->isHidden());
        }
        QCOMPARE(parts.layout.label.width(), parts.rect().width() - 24 - 30 * buttonXs.size());
        parts.hover(false);
        QCOMPARE(parts.layout.label.width(), parts.rect().width() - 24);
        QVERIFY(parts.buttons().isEmpty());
    }

    void plainValueWithNumbers()
    {
        // Set before the side car exists, so that its first load already runs with the preference
        // on.
        KTSettings::setValue("SideCarShowExtensions", true);
        QVERIFY(seed(QJsonObject{{"Acme", QJsonObject{{"a", entry("101", "Alice", 1, "extension")},
                                                      {"b", entry("600", "600 - Sales", 2, "queue")}}}},
                     standardHints()));
        SideCarViewController sideCar;
        QVERIFY(load(sideCar));
        // The number is put before an extension's name even when the directory sent the name
        // alone. The queue loses its "600 - " and does not get it back, so the preference touches
        // extensions only.
        QTRY_COMPARE(rowLabels(&sideCar), (QStringList{"101 - Alice", "Sales"}));
    }

    // Names, numbers and handles of the directory, seeded with markup: the rows show them as typed
    // and nothing of the side car (labels, tool tips, banners) renders them.
    void serviceTextIsNeverMarkup()
    {
        // The same marker goes into the company name, the labels, a handle, a number and a type,
        // so each text that comes from the directory is covered by one load.
        const QString hostile = KTTestRichText::hostileMarker();
        QVERIFY(seed(QJsonObject{{hostile, QJsonObject{{"a", entry("101", hostile, 1, "extension", hostile)},
                                                       {"b", entry(hostile, "600 - " + hostile, 2, hostile)}}}},
                     standardHints()));
        SideCarViewController sideCar;
        sideCar.resize(320, 480);
        sideCar.show();
        QVERIFY(load(sideCar));
        // Makes sure the marker really reached a label. With an empty list the scan below would
        // find nothing and pass without having tested anything.
        QTRY_VERIFY(rowLabels(&sideCar).contains(hostile));
        const QStringList found = KTTestRichText::findings(&sideCar);
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    // A live change of appearance restyles the rows it keeps: a highlighted label takes the new
    // accent colour, the others keep the default text colour, and no row is made anew.
    void appearanceRestylesKeptRows()
    {
        QJsonObject alice = entry("101", "Alice", 1, "extension");
        // entry() has no parameter for this key, so it is added by hand. The second entry goes
        // without it and serves as the comparison.
        alice["highlighted"] = true;
        QVERIFY(seed(QJsonObject{{"Acme", QJsonObject{{"a", alice}, {"b", entry("102", "Bob", 2, "extension")}}}},
                     standardHints()));
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        SideCarViewController sideCar;
        QVERIFY(load(sideCar));
        QTRY_COMPARE(rowLabels(&sideCar), (QStringList{"Alice", "Bob"}));
        // The model's own counter and the two spies are both taken after the rows are complete, so
        // what they record can come only from the appearance changes.
        const int changesBefore = A::rowModel(&sideCar)->changeCount();
        QSignalSpy changed(A::rowModel(&sideCar), &QAbstractItemModel::dataChanged);
        QSignalSpy reset(A::rowModel(&sideCar), &QAbstractItemModel::modelReset);
        QCOMPARE(rowParts(&sideCar, 0).layout.labelColor, KTAppearance::accentColor());
        KTAppearance::instance()->setMode(KTAppearance::Light);
        // The colours change although the model reports nothing: they are worked out when the
        // layout is asked for and are not stored in the rows.
        QCOMPARE(A::rowModel(&sideCar)->changeCount(), changesBefore);
        QCOMPARE(changed.size() + reset.size(), 0);
        QCOMPARE(rowParts(&sideCar, 0).layout.labelColor, KTAppearance::accentColor());
        QVERIFY(!rowParts(&sideCar, 1).layout.highlighted);
        QCOMPARE(rowParts(&sideCar, 1).layout.labelColor, KTPhoneKit::primaryTextColor());
        // Goes back to dark as well, so a colour that changed once and was then kept would be
        // noticed.
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        QCOMPARE(rowParts(&sideCar, 0).layout.labelColor, KTAppearance::accentColor());
    }

    // Preferences may be stored as text: "yes" and "TRUE" switch the filter on, "no" switches it
    // off. An invalid QVariant stands for a key that was never written. With the standard hints
    // just 101 and 102 are busy.
    void busyOnly_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("stored yes") << QVariant("yes") << QStringList{"Alice", "Bob"};
        QTest::newRow("stored TRUE") << QVariant("TRUE") << QStringList{"Alice", "Bob"};
        QTest::newRow("stored no") << QVariant("no") << QStringList{"Alice", "Bob", "Carol", "Dave", "Main Menu",
                                                                   "Sales Queue"};
        QTest::newRow("absent") << QVariant() << QStringList{"Alice", "Bob", "Carol", "Dave", "Main Menu",
                                                             "Sales Queue"};
    }
    void busyOnly()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, labels);
        // Storing an invalid value would not be the same as having no key, so the "absent" row
        // writes nothing and relies on init() having removed it.
        if (stored.isValid())
            KTSettings::setValue("SideCarShowBusyOnly", stored);
        SideCarViewController sideCar;
        sideCar.setEmbeddedInShell(true);
        QVERIFY(load(sideCar));
        QTRY_COMPARE(rowLabels(&sideCar), labels);
    }

    // Rows are 44 px high: three need 3 * 44 = 132. Two would need 88 and get the least height of
    // 100, and twelve would need 528 and stop at 440, the height of ten. A docked side car keeps
    // its 600 whatever the number of rows.
    void busyWindowHeight_data()
    {
        QTest::addColumn<int>("busy");
        QTest::addColumn<bool>("docked");
        QTest::addColumn<int>("height");
        QTest::newRow("none") << 0 << false << 100;
        QTest::newRow("two") << 2 << false << 100;
        QTest::newRow("three") << 3 << false << 132;
        QTest::newRow("ten") << 10 << false << 440;
        QTest::newRow("twelve") << 12 << false << 440;
        QTest::newRow("docked") << 3 << true << 600;
    }
    void busyWindowHeight()
    {
        QFETCH(int, busy);
        QFETCH(bool, docked);
        QFETCH(int, height);
        QJsonObject inner;
        QJsonArray hints;
        // There are always twelve entries and only the number of busy ones varies, so the height
        // has to follow the filtered rows and not the size of the directory.
        for (int i = 0; i < 12; ++i) {
            const QString number = QString::number(300 + i);
            inner[number] = entry(number, "Person " + number, i, "extension");
            hints.append(QJsonObject{{"extension", number}, {"status", i < busy ? 1 : 0}});
        }
        QVERIFY(seed(QJsonObject{{"Acme", inner}}, QJsonObject{{"extensions", hints}}));
        // Must be stored before the side car is made, so the first list it shows is already
        // filtered and the window is sized for it.
        KTSettings::setValue("SideCarShowBusyOnly", true);
        SideCarViewController sideCar;
        sideCar.setEmbeddedInShell(docked);
        QVERIFY(load(sideCar));
        QTRY_COMPARE(A::rowCount(&sideCar), busy);
        QCOMPARE(sideCar.height(), height);
        QCOMPARE(sideCar.width(), 232);
    }

    // An application-driven show loads at once and then every 10 s (scaled); a hide stops it.
    void refreshWhileShown()
    {
        SideCarViewController sideCar;
        sideCar.show();
        QVERIFY(A::refreshTimer(&sideCar));
        // 10 s at the scale of 0.02.
        QCOMPARE(A::refreshTimer(&sideCar)->interval(), 200);
        // One request comes from the show itself, so three prove that the timer keeps running and
        // does not fire just once.
        QTRY_VERIFY(requestsTo("/apps.php/voice/extdirectory/") >= 3);
        QTRY_VERIFY(requestsTo("/apps.php/voice/hints/") >= 3);
        // The directory has to be asked for before the hints, so it is the first request in the
        // log that init() emptied.
        QCOMPARE(standIn.requests().first()["url"].toString(),
                 "/apps.php/voice/extdirectory/" + kToken + "?owner=1");
        QTRY_COMPARE(A::rowCount(&sideCar), 6);

        // The window system minimising or covering the window leaves the refresh running.
        QHideEvent minimised;
        QSpontaneKeyEvent::setSpontaneous(&minimised);
        qApp->notify(&sideCar, &minimised); // sendEvent would clear the spontaneous flag
        // A spontaneous hide comes from the window system and must be told apart from hide()
        // called by the application. The requests counted next show that the timer still fires and
        // was not merely left in place.
        QVERIFY(A::refreshTimer(&sideCar));
        const int whileMinimised = requestsTo("/apps.php/voice/extdirectory/");
        QTRY_VERIFY(requestsTo("/apps.php/voice/extdirectory/") > whileMinimised);

        sideCar.hide();
        QVERIFY(!A::refreshTimer(&sideCar));
        // Two refresh intervals, so that a request already on its way is logged before the count
        // is taken. The next 600 ms cover three intervals in which nothing may be added.
        QTest::qWait(400);
        const int directories = requestsTo("/apps.php/voice/extdirectory/");
        QTest::qWait(600);
        QCOMPARE(requestsTo("/apps.php/voice/extdirectory/"), directories);
    }

    // After rows were shown, a load without a key or a failed load empties them at once.
    void rowsEmptiedWhenLoadFails_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("no API key") << "no key";
        QTest::newRow("directory HTTP 500") << "500";
        QTest::newRow("directory not JSON") << "garbage";
    }
    void rowsEmptiedWhenLoadFails()
    {
        QFETCH(QString, failure);
        SideCarViewController sideCar;
        QVERIFY(load(sideCar));
        QTRY_COMPARE(A::rowCount(&sideCar), 6);
        // Empties the request log after the successful load. The last check of this test, that no
        // hints were asked for, counts from here.
        standIn.reset();
        const int before = standIn.requests().size();
        if (failure == "no key") {
            QVERIFY(QFile::remove(KTPaths::dataFilePath("auth.dat")));
            // Confirms that the login manager does not go on handing out a remembered key once the
            // file is gone, as the case would then not be the one meant.
            QVERIFY(KTLoginManager::instance()->apiKey().isEmpty());
            sideCar.refreshFromMenu();
            // Compared without waiting: with no key there is no answer to wait for, so the rows
            // must be gone when the call returns. The pause after it gives a request sent by
            // mistake time to show up in the log.
            QCOMPARE(A::rowCount(&sideCar), 0);
            QTest::qWait(200);
            QCOMPARE(standIn.requests().size(), before);
            return;
        }
        if (failure == "500")
            QVERIFY(standIn.setFault("primary", kApiPort, "respond", 500, "{}"));
        else
            QVERIFY(seed(QJsonValue("this is not json"), standardHints()));
        sideCar.refreshFromMenu();
        QTRY_COMPARE(A::rowCount(&sideCar), 0);
        // The stored entries have to go as well as the rows, or the next rebuild would bring the
        // old ones back.
        QVERIFY(A::directories(&sideCar).isEmpty());
        QCOMPARE(requestsTo("/apps.php/voice/hints/"), 0);
    }

    // A directory answer that arrives after the key is gone (logout, account change) shows nothing.
    void lateAnswerAfterLogoutIsDropped()
    {
        SideCarViewController sideCar;
        QVERIFY(load(sideCar));
        QTRY_COMPARE(A::rowCount(&sideCar), 6);
        // Keeps the next answer back under this name, so the test decides when it arrives. The
        // hold has to be in place before the refresh sends its request.
        QVERIFY(standIn.holdAt("primary", kApiPort, "late-directory"));
        KTLogCapture log;
        sideCar.refreshFromMenu();
        // Only when the request is known to be held is the key removed. Removed earlier, the
        // refresh might not have sent it at all.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-directory"), 1, 20000);
        QVERIFY(QFile::remove(KTPaths::dataFilePath("auth.dat")));
        sideCar.refreshFromMenu();
        QCOMPARE(A::rowCount(&sideCar), 0);
        // Taken while the answer is still held, so that a hints request caused by the late
        // directory would show as a difference.
        const int hints = requestsTo("/apps.php/voice/hints/");
        // The held answer arrives now (successful: the manager's list is replaced) and is dropped.
        QVERIFY(standIn.release("late-directory"));
        // The log line proves that the answer was read in full. Without it the empty list below
        // could just mean that nothing had arrived yet.
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("[DirectoryManager] Loaded "), 20000);
        QTest::qWait(100);
        QCOMPARE(A::rowCount(&sideCar), 0);
        QCOMPARE(requestsTo("/apps.php/voice/hints/"), hints);
    }

    // Unchanged rows stay as they are; a changed status replaces only its own row.
    void refreshKeepsUnchangedRows()
    {
        SideCarViewController sideCar;
        QVERIFY(load(sideCar));
        QTRY_COMPARE(A::rowCount(&sideCar), 6);
        SideCarRowModel *model = A::rowModel(&sideCar);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);

        // The same data again, so not a single model signal may be sent. A list rebuilt with equal
        // rows would look the same and still fail here.
        QVERIFY(load(sideCar));
        QCOMPARE(changed.size() + inserted.size() + removed.size() + reset.size(), 0);

        QJsonObject hints = standardHints();
        QJsonArray list = hints["extensions"].toArray();
        // Added behind the older entries for 103, of which the last had status 0. As the last one
        // wins, 103 turns busy and the change must be reported for row 2 alone.
        list.append(QJsonObject{{"extension", "103"}, {"status", 1}});
        hints["extensions"] = list;
        QVERIFY(seed(standardDirectory(), hints));
        QVERIFY(load(sideCar));
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
        QCOMPARE(centreColour(rowParts(&sideCar, 2)), KTPhoneKit::redColor());
        QCOMPARE(inserted.size() + removed.size() + reset.size(), 0);

        // A call starting switches every row to transfer actions.
        changed.clear();
        // The provider is only read when the rows are worked out again, so the list has to be
        // reloaded for the new state to show.
        sideCar.callInProgressProvider = [] { return true; };
        sideCar.reloadExtensionList();
        QCOMPARE(rowParts(&sideCar, 0).toolTips(), (QStringList{"Transfer Call", "Transfer to Voicemail"}));
        // All rows change together and are expected as one signal starting at row 0, not as one
        // signal for each row.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
    }

    void rebuildKeepsScrollPosition()
    {
        QJsonObject inner;
        // As text the keys sort as 0, 1, 10, 11 and so on, so the rows take their sequence from
        // the order value.
        for (int i = 0; i < 40; ++i)
            inner[QString::number(i)] = entry(QString::number(400 + i), "Person", i, "extension");
        QVERIFY(seed(QJsonObject{{"Acme", inner}}, standardHints()));
        SideCarViewController sideCar;
        sideCar.setEmbeddedInShell(true);
        sideCar.resize(232, 300);
        sideCar.show();
        QTRY_COMPARE(A::rowCount(&sideCar), 40);
        // A refresh during the rest of the test could move or rebuild the list by itself and hide
        // what applyAppearance() does.
        sideCar.stopRefreshTimer();
        QScrollBar *bar = A::rowList(&sideCar)->verticalScrollBar();
        // The scroll bar cuts a value down to its maximum. If the list were too short,
        // setValue(200) would give less and the last comparison would fail for the wrong reason.
        QVERIFY(bar->maximum() > 200);
        bar->setValue(200);
        sideCar.applyAppearance(); // every row restyled
        QCOMPARE(bar->value(), 200);
    }
};

QTEST_MAIN(tst_SideCarRows)
#include "tst_sidecarrows.moc"
