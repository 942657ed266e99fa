// The side car's sections offscreen: banners, held calls and the geometry that stacks them above
// the extension list.
#include "KTAppearance.h"
#include "KTPhoneKitColors.h"
#include "SideCarTestAccess.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

using A = SideCarTestAccess;

namespace {
// The fixed time, in milliseconds, from which the tests start. Hold starts are given in seconds,
// so the tests pass kNowMs / 1000.0; dividing by a whole number would drop the fraction.
constexpr qint64 kNowMs = 1'800'000'000'000;

// Collects the time labels in the order of the rows, so index 0 belongs to the first held call. A
// row also has labels that show a picture; those are told apart by their pixmap. Rows that exist
// but are hidden are passed over.
QList<QLabel *> timeLabels(SideCarViewController *sideCar)
{
    QList<QLabel *> labels;
    for (QWidget *row : A::heldRowsContainer(sideCar)->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (row->isHidden())
            continue;
        for (QLabel *label : row->findChildren<QLabel *>())
            if (label->pixmap().isNull())
                labels.append(label);
    }
    return labels;
}

// Uses isHidden() and not isVisible(), because most tests never show the side car and every child
// would then count as not visible.
QList<QWidget *> heldRows(SideCarViewController *sideCar)
{
    QList<QWidget *> rows;
    for (QWidget *row : A::heldRowsContainer(sideCar)->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (!row->isHidden())
            rows.append(row);
    return rows;
}

// Reads the text lines among the row's direct children, in child order, so the result also shows
// which line was created first. The time is a QLabel and does not appear here.
QStringList rowTexts(QWidget *row)
{
    QStringList texts;
    for (QObject *child : row->children())
        if (auto *line = dynamic_cast<KTPhoneKit::KTTextLine *>(child))
            texts.append(line->text());
    return texts;
}

// Sends press and release to the same widget even when the release point lies outside it. That is
// what Qt does with a real mouse: the widget that took the press gets the release too, and has to
// check the position itself.
void release(QWidget *widget, Qt::MouseButton button, QPoint pressAt, QPoint releaseAt)
{
    QTest::mousePress(widget, button, {}, pressAt);
    QTest::mouseRelease(widget, button, {}, releaseAt);
}
} // namespace

// The tests drive the side car through its setters and providers and read the geometry and texts
// that result; no service is involved. Providers are asked during refreshHeldCalls(), so each test
// sets them first and then refreshes. Time comes from nowMs, which stands still unless a test
// moves it, so durations are exact.
class tst_SideCarSections : public QObject
{
    Q_OBJECT
    qint64 nowMs = kNowMs;

private Q_SLOTS:
    void initTestCase()
    {
        // Static, like the clock below, and so valid for every side car of this run. The 50 ms
        // checked in tickRewritesLabels() are one second at this scale.
        SideCarViewController::setTimeScale(0.05);
        // The lambda reads the member at each call, so a test moves the clock just by changing
        // nowMs. It refers to this object, which lives until the run is over.
        SideCarViewController::setClockForTesting([this] { return nowMs; });
    }
    // tickRewritesLabels() moves the clock forward; without this later tests would measure from
    // the wrong time.
    void init() { nowMs = kNowMs; }

    // A banner takes 40 px: 4 px of space and 36 px of height. Held calls need 32 px for the
    // heading, 48 for each row less the last gap of 4, 36 more with the merge button, and 8 at the
    // bottom: one call with merge is 32 + 44 + 36 + 8 = 120. The list starts 8 px below them, here
    // at 4 + 120 + 8 = 132, and takes the remaining 468 of 600.
    void sections_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("banners");
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QRect>("heldView");
        QTest::addColumn<QRect>("list");
        QTest::newRow("nothing above the list") << 232 << 600 << 0 << 0 << false << QRect() << QRect(0, 0, 232, 600);
        QTest::newRow("155 px, three banners") << 155 << 600 << 3 << 0 << false << QRect() << QRect(0, 120, 155, 480);
        QTest::newRow("one held, merge") << 232 << 600 << 0 << 1 << true << QRect(4, 4, 224, 120)
                                         << QRect(0, 132, 232, 468);
        QTest::newRow("one held, no merge") << 232 << 600 << 0 << 1 << false << QRect(4, 4, 224, 84)
                                            << QRect(0, 96, 232, 504);
        QTest::newRow("two held, no merge") << 232 << 600 << 0 << 2 << false << QRect(4, 4, 224, 132)
                                            << QRect(0, 144, 232, 456);
        QTest::newRow("banner and held") << 232 << 600 << 1 << 1 << true << QRect(4, 44, 224, 120)
                                         << QRect(0, 172, 232, 428);
        // The sections need 84 + 120 + 8 = 212 px but the side car has 100. They keep their full
        // size, and the list ends with a height of 0 and not a negative one.
        QTest::newRow("overflow") << 200 << 100 << 2 << 1 << true << QRect(4, 84, 192, 120)
                                  << QRect(0, 212, 200, 0);
    }
    void sections()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, banners);
        QFETCH(int, held);
        QFETCH(bool, active);
        QFETCH(QRect, heldView);
        QFETCH(QRect, list);
        SideCarViewController sideCar;
        sideCar.resize(width, height);
        // The counts themselves do not matter, only that they are not 0. Banners are switched on
        // from the top down, so the expected position of each follows from its index.
        if (banners > 0)
            sideCar.setNewVoicemailCount(2);
        if (banners > 1)
            sideCar.setNewMessageCount(1);
        if (banners > 2)
            sideCar.setMissedCallCount(3);
        QList<SideCarHeldCallInfo> calls;
        for (int i = 0; i < held; ++i)
            calls.append({i + 1, "Caller", "555", kNowMs / 1000.0});
        // The providers are in place before refreshHeldCalls(), which reads both: the calls decide
        // the rows and the active call decides whether the merge button is there.
        sideCar.heldCallsProvider = [calls] { return calls; };
        sideCar.activeCallProvider = [active] { return active; };
        sideCar.refreshHeldCalls();

        const QList<SideCarBannerView *> shown{A::voicemailBanner(&sideCar), A::messagesBanner(&sideCar),
                                               A::missedCallsBanner(&sideCar)};
        for (int i = 0; i < banners; ++i)
            QCOMPARE(shown[i]->geometry(), QRect(4, 4 + 40 * i, width - 8, 36));
        // Without held calls the section is hidden and its geometry is of no interest, which is
        // why those rows carry an empty QRect.
        if (held > 0) {
            QCOMPARE(A::heldCallsView(&sideCar)->geometry(), heldView);
            QCOMPARE(A::onHoldLabel(&sideCar)->geometry(), QRect(10, 4, width - 28, 18));
            QCOMPARE(A::heldRowsContainer(&sideCar)->geometry(), QRect(8, 32, width - 24, 48 * held - 4));
            QCOMPARE(A::mergeButton(&sideCar)->isHidden(), !active);
            if (active)
                QCOMPARE(A::mergeButton(&sideCar)->geometry(), QRect(8, 48 * held + 36, width - 24, 28));
        }
        QCOMPARE(A::heldCallsView(&sideCar)->isHidden(), held == 0);
        QCOMPARE(A::rowList(&sideCar)->geometry(), list);
    }

    // A hidden banner gives its room back: the held calls and the list move up by 40 px.
    void bannerHiddenMovesSectionsUp()
    {
        SideCarViewController sideCar;
        sideCar.heldCallsProvider = [] { return QList<SideCarHeldCallInfo>{{7, "Bob", "", kNowMs / 1000.0}}; };
        sideCar.refreshHeldCalls();
        sideCar.setNewVoicemailCount(4);
        // One banner, 4 + 36 px, and the 4 px gap under it.
        QCOMPARE(A::heldCallsView(&sideCar)->y(), 44);
        const int listY = A::rowList(&sideCar)->y();
        // Only the setter is called here, with no refreshHeldCalls() after it, so the count alone
        // has to cause the new layout.
        sideCar.setNewVoicemailCount(0);
        QVERIFY(A::voicemailBanner(&sideCar)->isHidden());
        QCOMPARE(A::heldCallsView(&sideCar)->y(), 4);
        QCOMPARE(A::rowList(&sideCar)->y(), listY - 40);
    }

    // A count of 0 hides the banner and a count of 1 takes the singular. At -1 the voicemail and
    // message banners drop the number, while the missed calls banner prints it as it is.
    void bannerTexts_data()
    {
        QTest::addColumn<int>("banner"); // 0 voicemail, 1 messages, 2 missed calls
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text"); // empty: hidden
        QTest::newRow("voicemail 2") << 0 << 2 << "2 New Voicemails";
        QTest::newRow("voicemail 1") << 0 << 1 << "1 New Voicemail";
        QTest::newRow("voicemail -1") << 0 << -1 << "New Voicemail";
        QTest::newRow("voicemail 0") << 0 << 0 << "";
        QTest::newRow("messages 1") << 1 << 1 << "1 New Message";
        QTest::newRow("messages 5") << 1 << 5 << "5 New Messages";
        QTest::newRow("messages -1") << 1 << -1 << "New Messages";
        QTest::newRow("missed 3") << 2 << 3 << "3 Missed Calls";
        QTest::newRow("missed 1") << 2 << 1 << "1 Missed Call";
        QTest::newRow("missed -1") << 2 << -1 << "-1 Missed Calls";
        QTest::newRow("missed 0") << 2 << 0 << "";
    }
    void bannerTexts()
    {
        QFETCH(int, banner);
        QFETCH(int, count);
        QFETCH(QString, text);
        SideCarViewController sideCar;
        const QList<std::function<void(int)>> setters{[&](int c) { sideCar.setNewVoicemailCount(c); },
                                                      [&](int c) { sideCar.setNewMessageCount(c); },
                                                      [&](int c) { sideCar.setMissedCallCount(c); }};
        const QList<SideCarBannerView *> banners{A::voicemailBanner(&sideCar), A::messagesBanner(&sideCar),
                                                 A::missedCallsBanner(&sideCar)};
        // A banner starts out hidden, so a count of 0 would pass even if the setter did nothing.
        // Showing 7 first makes the second call do the hiding or replace an older text.
        setters[banner](7);
        setters[banner](count);
        QCOMPARE(banners[banner]->isHidden(), text.isEmpty());
        if (!text.isEmpty())
            QCOMPARE(banners[banner]->label->text(), text);
        // Catches a setter that writes to the wrong banner or shows more than its own.
        for (int other = 0; other < 3; ++other)
            if (other != banner)
                QVERIFY(banners[other]->isHidden());
    }

    void bannerClicks_data()
    {
        QTest::addColumn<int>("banner");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QPoint>("releaseAt");
        QTest::addColumn<bool>("opens");
        // A banner is 36 px high, so a release at y 60 is below it while y 18 is in the middle.
        // Only a left button both pressed and released inside may open something.
        for (int banner = 0; banner < 3; ++banner) {
            const QByteArray name = QByteArray::number(banner);
            QTest::newRow(name + " left inside") << banner << Qt::LeftButton << QPoint(50, 18) << true;
            QTest::newRow(name + " left released outside") << banner << Qt::LeftButton << QPoint(50, 60) << false;
            QTest::newRow(name + " right inside") << banner << Qt::RightButton << QPoint(50, 18) << false;
        }
    }
    void bannerClicks()
    {
        QFETCH(int, banner);
        QFETCH(Qt::MouseButton, button);
        QFETCH(QPoint, releaseAt);
        QFETCH(bool, opens);
        SideCarViewController sideCar;
        // All three banners are shown, so a click that reaches the wrong one has a signal to send
        // and is noticed.
        sideCar.setNewVoicemailCount(1);
        sideCar.setNewMessageCount(1);
        sideCar.setMissedCallCount(1);
        QSignalSpy voicemail(&sideCar, &SideCarViewController::didRequestOpenVoicemail);
        QSignalSpy chat(&sideCar, &SideCarViewController::didRequestOpenChat);
        QSignalSpy history(&sideCar, &SideCarViewController::didRequestOpenCallHistory);
        const QList<SideCarBannerView *> banners{A::voicemailBanner(&sideCar), A::messagesBanner(&sideCar),
                                                 A::missedCallsBanner(&sideCar)};
        release(banners[banner], button, QPoint(50, 18), releaseAt);
        const QList<QSignalSpy *> spies{&voicemail, &chat, &history};
        // Banners and spies are listed in the same order, so the index ties each banner to its
        // signal. The other two must stay silent even when the click counts.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(spies[i]->size(), i == banner && opens ? 1 : 0);
    }

    // The label starts at 32 and leaves 36 px free on the right: 100 - 68 = 32. At 78 px this
    // gives exactly 10, which is also the least width, so 60 px gives 10 again and not -8.
    void bannerLabelWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("labelWidth");
        QTest::newRow("100") << 100 << 32;
        QTest::newRow("78") << 78 << 10;
        QTest::newRow("60") << 60 << 10;
    }
    void bannerLabelWidth()
    {
        QFETCH(int, width);
        QFETCH(int, labelWidth);
        SideCarBannerView banner("envelope.badge.fill", &KTPhoneKit::tealColor, QColor(0, 0, 0, 40));
        banner.resize(width, 36);
        // Qt holds back the resize event of a hidden widget until it is shown. Showing the banner
        // makes sure its contents have been laid out for the new width.
        banner.show();
        QCOMPARE(banner.label->geometry(), QRect(32, 9, labelWidth, 18));
    }

    // The border is drawn in the tint of the moment: it follows the appearance.
    void bannerFollowsAppearance()
    {
        SideCarBannerView banner("envelope.badge.fill", &KTPhoneKit::tealColor, QColor(0, 0, 0, 0));
        banner.resize(120, 36);
        // Draws without the window background on a transparent image, and the banner has a
        // transparent fill, so the pixel in the middle of the top edge holds the border and
        // nothing else.
        const auto border = [&] {
            QImage image(banner.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            banner.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image.pixelColor(60, 0);
        };
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        const QColor dark = border();
        KTAppearance::instance()->setMode(KTAppearance::Light);
        const QColor light = border();
        // Building a QColor from rgb() drops the alpha value, so only red, green and blue are
        // compared and a partly transparent border does not matter.
        QCOMPARE(QColor(dark.rgb()), QColor(QColor("#40C8E0").rgb()));
        QCOMPARE(QColor(light.rgb()), QColor(QColor("#30B0C7").rgb()));
    }

    // Fractions are cut off and not rounded. Hours appear from 3600 s on, and the minutes then get
    // two digits: 3725 = 3600 + 2 * 60 + 5 gives 1:02:05. A start later than the clock counts as 0
    // and never shows a negative time.
    void holdDurations_data()
    {
        QTest::addColumn<double>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("0 s") << 0.0 << "0:00";
        QTest::newRow("0.9 s") << 0.9 << "0:00";
        QTest::newRow("59 s") << 59.0 << "0:59";
        QTest::newRow("60 s") << 60.0 << "1:00";
        QTest::newRow("3599 s") << 3599.0 << "59:59";
        QTest::newRow("3600 s") << 3600.0 << "1:00:00";
        QTest::newRow("3725 s") << 3725.0 << "1:02:05";
        QTest::newRow("ten hours") << 36000.0 << "10:00:00";
        QTest::newRow("start 5 s ahead of the clock") << -5.0 << "0:00";
        QTest::newRow("start 2 h ahead of the clock") << -7200.0 << "0:00";
    }
    void holdDurations()
    {
        QFETCH(double, secondsAgo);
        QFETCH(QString, text);
        SideCarViewController sideCar;
        sideCar.heldCallsProvider = [secondsAgo] {
            return QList<SideCarHeldCallInfo>{{3, "Ann", "", kNowMs / 1000.0 - secondsAgo}};
        };
        sideCar.refreshHeldCalls();
        QCOMPARE(timeLabels(&sideCar).size(), 1);
        QCOMPARE(timeLabels(&sideCar).first()->text(), text);
    }

    // The number gets a line of its own only when it adds something. If it equals the name or one
    // of the two is empty, a single line remains, and with neither the row says "Unknown".
    void heldRowTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("name and number") << "Bob" << "555 0100" << QStringList{"Bob", "555 0100"};
        QTest::newRow("name equals number") << "555 0100" << "555 0100" << QStringList{"555 0100"};
        QTest::newRow("number only") << "" << "555 0100" << QStringList{"555 0100"};
        QTest::newRow("name only") << "Bob" << "" << QStringList{"Bob"};
        QTest::newRow("neither") << "" << "" << QStringList{"Unknown"};
    }
    void heldRowTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, number);
        QFETCH(QStringList, lines);
        SideCarViewController sideCar;
        sideCar.heldCallsProvider = [=] { return QList<SideCarHeldCallInfo>{{3, name, number, kNowMs / 1000.0}}; };
        sideCar.refreshHeldCalls();
        QCOMPARE(heldRows(&sideCar).size(), 1);
        QCOMPARE(rowTexts(heldRows(&sideCar).first()), lines);
    }

    // The tick rewrites the time labels of the same rows; a refresh continues from the hold start.
    void tickRewritesLabels()
    {
        SideCarViewController sideCar;
        // 58 s ago for the first call and 3658 s for the second, so that three more seconds carry
        // both into the next minute and one label shows hours.
        const double start = kNowMs / 1000.0 - 58;
        sideCar.heldCallsProvider = [start] {
            return QList<SideCarHeldCallInfo>{{1, "Ann", "", start}, {2, "Bob", "", start - 3600}};
        };
        sideCar.refreshHeldCalls();
        QVERIFY(A::heldCallTimer(&sideCar));
        QCOMPARE(A::heldCallTimer(&sideCar)->interval(), 50);
        // The pointers are kept across the tick on purpose. The later checks read the same labels
        // and compare the same rows, which fails if the tick builds new ones.
        const QList<QWidget *> rows = heldRows(&sideCar);
        const QList<QLabel *> labels = timeLabels(&sideCar);
        QCOMPARE(labels[0]->text(), "0:58");
        QCOMPARE(labels[1]->text(), "1:00:58");
        nowMs += 3000;
        // Waits for the timer, as nothing else rewrites the text here. The second label is then
        // compared without waiting, because one tick has to update all rows.
        QTRY_COMPARE(labels[0]->text(), "1:01");
        QCOMPARE(labels[1]->text(), "1:01:01");
        QCOMPARE(heldRows(&sideCar), rows);

        nowMs += 60000;
        QTimer *timer = A::heldCallTimer(&sideCar);
        sideCar.refreshHeldCalls();
        // A refresh must keep the running timer. Were a new one started each time, frequent
        // refreshes could push the next tick back again and again.
        QCOMPARE(A::heldCallTimer(&sideCar), timer);
        // 58 + 3 + 60 = 121 s. No events are processed between the refresh and this line, so the
        // text comes from the refresh itself and not from a tick.
        QCOMPARE(timeLabels(&sideCar).first()->text(), "2:01");
    }

    void noHeldCallsRemovesTimer()
    {
        SideCarViewController sideCar;
        QList<SideCarHeldCallInfo> calls{{1, "Ann", "", kNowMs / 1000.0}};
        // Captured by reference, so the test adds and removes calls in the list and each refresh
        // sees the current ones.
        sideCar.heldCallsProvider = [&calls] { return calls; };
        sideCar.refreshHeldCalls();
        QVERIFY(A::heldCallTimer(&sideCar));
        calls.clear();
        sideCar.refreshHeldCalls();
        // The timer is removed and not just stopped, and the section gives its room back so the
        // list starts at 0. The call added afterwards checks that all of it comes back.
        QVERIFY(!A::heldCallTimer(&sideCar));
        QVERIFY(A::heldCallsView(&sideCar)->isHidden());
        QCOMPARE(A::rowList(&sideCar)->y(), 0);
        calls.append({2, "Bob", "", kNowMs / 1000.0});
        sideCar.refreshHeldCalls();
        QVERIFY(A::heldCallTimer(&sideCar));
        QVERIFY(A::heldCallTimer(&sideCar)->isActive());
        QVERIFY(!A::heldCallsView(&sideCar)->isHidden());

        // No provider at all: nothing held.
        SideCarViewController bare;
        bare.refreshHeldCalls();
        QVERIFY(A::heldCallsView(&bare)->isHidden());
        QVERIFY(!A::heldCallTimer(&bare));
    }

    // Rows are 44 px high, so a release at y 80 is outside. The point at x 190 lies at the right
    // end of the 208 px wide row, where the time stands, and has to count as a click on the row.
    void heldRowClicks_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QPoint>("releaseAt");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("left inside") << Qt::LeftButton << QPoint(20, 20) << true;
        QTest::newRow("left on the time") << Qt::LeftButton << QPoint(190, 22) << true;
        QTest::newRow("left released outside") << Qt::LeftButton << QPoint(20, 80) << false;
        QTest::newRow("right inside") << Qt::RightButton << QPoint(20, 20) << false;
    }
    void heldRowClicks()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(QPoint, releaseAt);
        QFETCH(bool, resumes);
        SideCarViewController sideCar;
        sideCar.heldCallsProvider = [] {
            // Two calls with ids that are not their positions, and the click goes to the second. A
            // signal that carried the index or the first call's id would not give 9.
            return QList<SideCarHeldCallInfo>{{4, "Ann", "", kNowMs / 1000.0}, {9, "Bob", "", kNowMs / 1000.0}};
        };
        // childAt() passes over children that are not visible, so the check on the child under the
        // pointer would find nothing in a side car that was never shown.
        sideCar.show();
        sideCar.refreshHeldCalls();
        QSignalSpy resume(&sideCar, &SideCarViewController::didRequestResumeCall);
        QWidget *second = heldRows(&sideCar).at(1);
        QWidget *target = second->childAt(releaseAt) ? second->childAt(releaseAt) : second;
        // release() sends its events straight to the row and would work even if a label covered
        // it. With a real mouse the child on top is hit first, so it has to let mouse events
        // through, or there must be no child at that point.
        QVERIFY(target->testAttribute(Qt::WA_TransparentForMouseEvents) || target == second);
        release(second, button, QPoint(20, 20), releaseAt);
        QCOMPARE(resume.size(), resumes ? 1 : 0);
        if (resumes)
            QCOMPARE(resume.first().first().toInt(), 9);
    }

    void mergeClicks()
    {
        SideCarViewController sideCar;
        sideCar.heldCallsProvider = [] { return QList<SideCarHeldCallInfo>{{4, "Ann", "", kNowMs / 1000.0}}; };
        sideCar.activeCallProvider = [] { return true; };
        sideCar.refreshHeldCalls();
        QSignalSpy merge(&sideCar, &SideCarViewController::didRequestMergeCalls);
        QTest::mouseClick(A::mergeButton(&sideCar), Qt::LeftButton);
        // The second click must ask again: the side car does not block the button after the first
        // request or wait for an answer.
        QTest::mouseClick(A::mergeButton(&sideCar), Qt::LeftButton);
        QCOMPARE(merge.size(), 2);
    }

    void embeddingAndOwnExtension()
    {
        SideCarViewController sideCar;
        // The size before any content or embedding. The section tests count on the 232 px width
        // where they do not set one.
        QCOMPARE(sideCar.size(), QSize(232, 600));
        QCOMPARE(sideCar.minimumSize(), QSize(155, 80));
        // Name and number are joined with the number first. When one is missing the other stands
        // alone with no dash left over, and with both empty the text is cleared, which the earlier
        // texts make a real change.
        sideCar.setMyExtension("Ann", "101");
        QCOMPARE(A::myExtensionText(&sideCar), "101 - Ann");
        sideCar.setMyExtension("", "101");
        QCOMPARE(A::myExtensionText(&sideCar), "101");
        sideCar.setMyExtension("Ann", "");
        QCOMPARE(A::myExtensionText(&sideCar), "Ann");
        sideCar.setMyExtension("", "");
        QVERIFY(A::myExtensionText(&sideCar).isEmpty());
    }
};

QTEST_MAIN(tst_SideCarSections)
#include "tst_sidecarsections.moc"
