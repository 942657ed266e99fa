// The demo account's calendar in the shell at its default size (1100 x 720, the rail expanded and
// the side car docked, as the program opens it), under Xvfb, in the light appearance, after a live
// switch to dark and after one back: the week's seven days are at their least width and scroll
// sideways to Saturday, the day view's top hour label is whole, and no appointment covers the booking window's band,
// whose label runs down it. KT_SCREENSHOTS=<folder> keeps what the window showed at each step.
#include "AppointmentsViewController.h"
#include "ApptBlockView.h"
#include "ApptColumnHeaderView.h"
#include "ApptDayGridView.h"
#include "ApptKit.h"
#include "ApptMonthGridView.h"
#include "ApptTimeGutterView.h"
#include "KTAppearance.h"
#include "KTApptStandIn.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTSurfaceRegistry.h"
#include "KTTestOnScreen.h"
#include "KTTestTray.h"

#include <QDir>
#include <QJsonArray>
#include <QScrollArea>
#include <QScrollBar>
#include <memory>

using namespace KTApptStandIn;

namespace {
constexpr int kWait = 20000;
using KTTestOnScreen::distance;
using KTTestOnScreen::pixels;

// How many pixel rows of the band [top, top + height) of the image hold ink: a pixel that stands
// out from the background.
int inkRows(const QImage &image, int top, int height, const QColor &background)
{
    int rows = 0;
    for (int y = qMax(0, top); y < qMin(image.height(), top + height); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (distance(image.pixelColor(x, y), background) > 60) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}
} // namespace

class tst_ApptDefaultSize : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;
    QPointer<AppointmentsViewController> screen;
    std::unique_ptr<KTShellWindowController> shell;
    // The day of the demo's 10:30–11:15 appointment inside the 09:00–12:00 booking window.
    QDate demoDay;
    // The demo's widget sites (its More ▸ Appointments page among them).
    QJsonObject demoWidgetHost;

    void keepPicture(const QString &name)
    {
        const QString shots = qEnvironmentVariable("KT_SCREENSHOTS");
        if (!shots.isEmpty())
            pixels(shell.get()).save(QDir(shots).filePath(name + ".png"));
    }

    // The shell as the program opens it, the calendar in its main pane, in this view.
    void openShell(int mode)
    {
        KTSettings::setValue("AppointmentsViewMode", mode);
        shell.reset(new KTShellWindowController);
        shell->setAttribute(Qt::WA_ShowWithoutActivating);
        shell->dockSideCarController(new QWidget);
        shell->showSurface("calendar");
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        QCOMPARE(shell->size(), QSize(1100, 720));
        QTRY_VERIFY(screen && screen->isVisible());
        screen->loadAppointments();
        QTRY_VERIFY_WITH_TIMEOUT(screen->rangeLoadedAt > 0, kWait);
    }

    // The view is checked as it is now, then after a live switch to dark and one back to light.
    void inBothAppearances(const QString &name, const std::function<void()> &check)
    {
        for (const bool dark : {false, true, false}) {
            KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
            QCoreApplication::processEvents();
            const QString step = QString("%1-%2").arg(name, dark ? "dark" : "light");
            QTest::qWait(100);
            keepPicture(step);
            check();
            if (QTest::currentTestFailed()) {
                qWarning("%s", qPrintable(step));
                return;
            }
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        KTAppearance::instance()->setMode(KTAppearance::Light);
        QVERIFY(start(standIn, {"widgethost"}));
        QVERIFY(seedProfiles(standIn));
        signIn();
        const QJsonObject seed = demoSeed(standIn);
        demoWidgetHost = seed["widgethost"].toObject();
        QJsonObject demo = seed["appointments"].toObject()["accounts"].toObject()["1"].toObject();
        // The seed's "day +3", on the clocks of the zone it was turned into dates in (this one's).
        demoDay = QDate::currentDate().addDays(3);
        QVERIFY(!demo.isEmpty());
        // The demo user's hours and morning booking window are Monday to Friday's: here every
        // day's, so that the day three days on has them whatever day today is.
        QJsonArray hours;
        for (int weekday = 0; weekday < 7; ++weekday)
            hours << QJsonObject{{"day_of_week", weekday}, {"start_time", "09:00"}, {"end_time", "17:00"}};
        QJsonObject allHours = demo["hours"].toObject();
        allHours["1"] = hours;
        demo["hours"] = allHours;
        QJsonArray exceptions = demo["exceptions"].toArray();
        for (QJsonValueRef e : exceptions) {
            QJsonObject o = e.toObject();
            if (o["exception_rid"].toInt() == 201)
                o["days_of_week"] = "0,1,2,3,4,5,6";
            e = o;
        }
        demo["exceptions"] = exceptions;
        QVERIFY(seedStore(standIn, demo));
    }
    void init()
    {
        KTSurfaceRegistry::instance()->registerProvider("calendar", [this] { return screen = new AppointmentsViewController; });
    }
    void cleanup()
    {
        shell.reset();
        KTSurfaceRegistry::instance()->discardSurface("calendar");
        KTAppearance::instance()->setMode(KTAppearance::Light);
    }

    // The pane holds less than seven columns of their least width (130 px): the week scrolls
    // sideways, and scrolled to its end Saturday's column and its header are in view together.
    void weekScrollsToEveryDay()
    {
        openShell(AppointmentsViewController::Week);
        inBothAppearances("week", [&] {
            QCOMPARE(screen->dayGrid->columns.size(), 7);
            QCOMPARE(screen->dayGrid->columnWidth, 130.0);
            QScrollBar *sideways = screen->dayScrollArea->horizontalScrollBar();
            QTRY_VERIFY(sideways->maximum() > 0 && sideways->isVisible());
            sideways->setValue(sideways->maximum());
            const int saturday = int(6 * screen->columnHeader->columnWidth);
            QVERIFY(screen->headerHost->rect().contains(
                QRect(screen->columnHeader->mapTo(screen->headerHost, QPoint(saturday, 0)), QSize(int(screen->columnHeader->columnWidth), 48))));
            QVERIFY(screen->dayScrollArea->viewport()->rect().contains(
                QRect(screen->dayGrid->mapTo(screen->dayScrollArea->viewport(), QPoint(saturday, screen->dayScrollArea->verticalScrollBar()->value())),
                      QSize(int(screen->dayGrid->columnWidth), 10))));
            sideways->setValue(0);
        });
    }

    // The day opens at 07:00: its label is as whole as the next one (8am) on screen; and on the day
    // of the window 09:00–12:00 with the 10:30–11:15 appointment, the tile leaves the band free.
    void dayShowsItsTopHourAndTheBookingBand()
    {
        openShell(AppointmentsViewController::Day);
        screen->openDay(demoDay.toString(Qt::ISODate));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->dayGrid->tiles.isEmpty(), kWait);
        inBothAppearances("day", [&] {
            const int v = screen->dayScrollArea->verticalScrollBar()->value();
            QCOMPARE(v, 560);
            const QImage gutter = pixels(screen->gutterHost);
            const QColor background = apptColor(ApptColorRole::Window);
            // Hour lines in the gutter host's coordinates.
            const int first = screen->timeGutter->mapTo(screen->gutterHost, QPoint(0, 560)).y();
            const int seven = inkRows(gutter, first - 6, 12, background);
            const int eight = inkRows(gutter, first + 80 - 6, 12, background);
            QVERIFY2(eight >= 6 && seven == eight, qPrintable(QString("7am %1 rows, 8am %2 rows").arg(seven).arg(eight)));

            screen->dayGrid->repaint();
            QList<QRect> bands;
            for (const ApptGridHitRegion &region : std::as_const(screen->dayGrid->hitRegions))
                if (region.exception.isBookingWindow())
                    bands << region.rect;
            QCOMPARE(bands.size(), 1);
            QCOMPARE(bands.first().top(), 720); // 09:00
            QCOMPARE(screen->dayGrid->tiles.size(), 1);
            const QRect tile = screen->dayGrid->tiles.first()->geometry();
            QCOMPARE(tile.top(), 840); // 10:30
            QVERIFY2(!tile.intersects(bands.first()),
                     qPrintable(QString("tile at x %1, band to x %2").arg(tile.left()).arg(bands.first().right())));
        });
    }

    // The demo's booking page offers that day's window around the appointment, not through it
    // (the schedule takes one appointment at a time).
    void demoBookingPageLeavesTheAppointment()
    {
        const QString html = bookingPage(standIn, "demo-user");
        QVERIFY(!html.isEmpty());
        QCOMPARE(bookingPageTimes(html, demoDay), (QStringList{"09:00\u201310:30", "11:30\u201312:00"}));
    }

    // The demo's Appointments page (More ▸ Appointments, a widget page of its own host) shows the
    // booking page its customers see: the link, the schedule, and the same days and times, that
    // day's two stretches around the appointment among them.
    void demoAppointmentsPageShowsTheBookingPage()
    {
        const QByteArray token("demo-widget-token");
        QVERIFY(standIn.setState(QJsonObject{{"widgethost", demoWidgetHost},
                                             {"widgettoken", QJsonObject{{"minted", QJsonArray{QJsonObject{{"token", QString(token)}}}}}}}));
        const QString before = bookingPage(standIn, "demo-user");
        const QString shown = fetchPage(QUrl(standIn.baseUrl(false, 4688) + "/"), token);
        const QString after = bookingPage(standIn, "demo-user");
        QVERIFY(!shown.isEmpty());
        // A day may begin between the two looks at the booking page: the page agrees with one.
        const QList<QStringList> lines = bookingPageLines(shown);
        QVERIFY(!bookingPageLines(before).isEmpty());
        QVERIFY2(lines == bookingPageLines(before) || lines == bookingPageLines(after), qPrintable(shown));
        QCOMPARE(bookingPageTimes(shown, demoDay), (QStringList{"09:00\u201310:30", "11:30\u201312:00"}));
        for (const QStringList &line : lines)
            QCOMPARE(line.last(), QString("Morning bookings"));
        QVERIFY(shown.contains("<p class=\"lead\">The booking page your customers see, with the times it offers them now.</p>"));
        QVERIFY2(shown.contains(QString("<div class=\"address\">https://%1/book/demo-user</div>").arg(standIn.primaryHost())),
                 qPrintable(shown));
        QVERIFY(shown.contains("<h2>Demo User</h2>"));
        QVERIFY(shown.contains("Choose a time for your appointment."));
    }

    // The month's six weeks fit the pane.
    void monthFits()
    {
        openShell(AppointmentsViewController::Month);
        inBothAppearances("month", [&] {
            QVERIFY(screen->monthGrid->isVisible());
            QVERIFY(screen->rect().contains(QRect(screen->monthGrid->mapTo(screen, QPoint(0, 0)), screen->monthGrid->size())));
            QCOMPARE(screen->monthGrid->dates.size(), 42);
        });
    }
};

KT_TEST_MAIN_XVFB(tst_ApptDefaultSize)
#include "tst_apptdefaultsize.moc"
