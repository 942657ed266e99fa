// The settings window's "Calendar" section as the controller builds it: present only while the
// user may manage calendars (an administrator, or a member with a calendar of their own), its
// page the real appointment settings screen, and its changes and previews reaching the open
// appointments screen. Against the stand-in's account and appointment services; the SIP stack is
// scripted.
#include "AppDelegate.h"
#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "ApptLabel.h"
#include "ApptSettingsViewController.h"
#include "KTAppScriptedPhone.h"
#include "KTLoginManager.h"
#include "KTSettings.h"
#include "KTSettingsViewController.h"
#include "KTSocketIOClient.h"
#include "KTSurfaceRegistry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>

namespace {
constexpr int kApptPort = 4557;
constexpr int kWait = 20000;

// An account's appointment store for an administrator or a member, with or without a calendar
// of the member's own.
QJsonObject apptStore(bool admin, bool mine)
{
    QJsonArray calendars{QJsonObject{{"rid", 20}, {"name", "Front desk"}, {"kind", "SHARED"}, {"active", true}}};
    if (mine)
        calendars.append(QJsonObject{{"rid", 21}, {"name", "My Calendar"}, {"kind", "MINE"}, {"active", true},
                                     {"resource_ids", QJsonArray{1}}});
    return QJsonObject{
        {"auth", QJsonObject{{"is_admin", admin}, {"user_rid", 1}, {"timezone", "UTC"}}},
        {"calendars", calendars},
        {"resources", QJsonArray{QJsonObject{{"rid", 1}, {"name", "Dr Lee"}, {"active", true}, {"is_owner", true},
                                             {"calendar_ids", QJsonArray{21}}, {"timezone", "UTC"}}}},
    };
}
} // namespace

class tst_AppCalendarSettings : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone; // the SIP stack the controller starts is scripted
    bool launched = false;

    bool seed(const QJsonObject &store)
    {
        int code = 0;
        const QJsonObject body{{"account", 7}, {"store", store}, {"replace", true}};
        standIn.control("POST", "/appointments/seed", QJsonDocument(body).toJson(QJsonDocument::Compact), &code);
        return code == 200;
    }
    int bootRequests()
    {
        int n = 0;
        for (const QJsonValue &r : standIn.requests("primary", kApptPort))
            n += r["method"].toString() == "GET" && r["url"].toString() == "/api/bundle/boot" ? 1 : 0;
        return n;
    }
    bool signIn()
    {
        return KTAppScriptedPhone::launchSignedIn(standIn, delegate, KTAppTest::sipProfile(5060), launched);
    }
    KTSettingsViewController *settings()
    {
        return static_cast<KTSettingsViewController *>(delegate->settingsViewController());
    }
    // The section's tabs as the user sees them.
    int calendarTabs()
    {
        int n = 0;
        for (QAbstractButton *b : settings()->findChildren<QAbstractButton *>())
            n += b->text() == QLatin1String("Calendar") ? 1 : 0;
        return n;
    }
    // Waits until every boot request sent so far was answered and applied.
    void settle(int before)
    {
        QTRY_VERIFY_WITH_TIMEOUT(bootRequests() > before, kWait);
        QTest::qWait(300);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(standIn, {"account", "realtime", "appointments"}), qPrintable(standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
        KTSocketIOClient::setTimeScaleForTesting(0.1);
    }

    void init()
    {
        KTAppTest::signOutAndStopSIP();
        KTSocketIOClient::disconnectAll();
        phone.forgetStack();
        for (const char *id : {"settings", "calendar"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        QVERIFY(standIn.reset());
        KTSettings::store()->clear();
        AppointmentManager::instance()->teardown();
        delegate = new AppDelegate;
        launched = false;
    }

    void cleanup()
    {
        KTAppScriptedPhone::tearDown(delegate);
        AppointmentManager::instance()->teardown();
    }

    // Who gets the section, and its page: the real settings screen, loaded each time it is shown.
    void sectionByRight_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<bool>("present");
        QTest::newRow("admin with a calendar of their own") << true << true << true;
        QTest::newRow("admin") << true << false << true;
        QTest::newRow("member with a calendar of their own") << false << true << true;
        QTest::newRow("member without") << false << false << false;
    }

    void sectionByRight()
    {
        QFETCH(bool, admin);
        QFETCH(bool, mine);
        QFETCH(bool, present);
        QVERIFY(seed(apptStore(admin, mine)));
        QVERIFY(signIn());
        const int before = bootRequests();
        settings();
        settle(before);
        QCOMPARE(settings()->hasSection("calendar"), present);
        QCOMPARE(calendarTabs(), present ? 1 : 0);
        if (!present)
            return;
        const int loads = bootRequests();
        settings()->showSection("calendar");
        auto *page = qobject_cast<ApptSettingsViewController *>(settings()->currentPage());
        QVERIFY(page);
        QCOMPARE(page, delegate->calendarSettingsScreen());
        QTRY_VERIFY_WITH_TIMEOUT(bootRequests() == loads + 1, kWait);
        const QString firstCard = admin ? (mine ? "Shared calendars" : "Calendars") : "My schedules";
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QLabel *l : page->findChildren<QLabel *>(QStringLiteral("apptSettingsCardTitle")))
                    if (l->text() == firstCard)
                        return true;
                return false;
            }(),
            kWait);
        // Shown again: the same page.
        settings()->showSection("general");
        settings()->showSection("calendar");
        QCOMPARE(settings()->currentPage(), page);
    }

    // The right can change: gaining it adds the section at the next refresh, losing it removes
    // it, two refreshes add it once, and signing out takes it away.
    void sectionFollowsTheRight()
    {
        QVERIFY(seed(apptStore(false, false)));
        QVERIFY(signIn());
        int before = bootRequests();
        settings();
        settle(before);
        QVERIFY(!settings()->hasSection("calendar"));

        QVERIFY(seed(apptStore(true, false)));
        before = bootRequests();
        delegate->refreshCalendarSettingsSection();
        delegate->refreshCalendarSettingsSection();
        settle(before + 1);
        QVERIFY(settings()->hasSection("calendar"));
        QCOMPARE(calendarTabs(), 1);

        QVERIFY(seed(apptStore(false, false)));
        before = bootRequests();
        delegate->refreshCalendarSettingsSection();
        settle(before);
        QVERIFY(!settings()->hasSection("calendar"));
        QCOMPARE(calendarTabs(), 0);

        QVERIFY(seed(apptStore(false, true)));
        before = bootRequests();
        delegate->refreshCalendarSettingsSection();
        settle(before);
        QVERIFY(settings()->hasSection("calendar"));

        // A failed boot bundle counts as no right.
        QVERIFY(standIn.setFault("primary", kApptPort, "respond", 500, "{}", 0, 0));
        QVERIFY(standIn.setFault("secondary", kApptPort, "respond", 500, "{}", 0, 0));
        delegate->refreshCalendarSettingsSection();
        QTRY_VERIFY_WITH_TIMEOUT(!settings()->hasSection("calendar"), kWait);
        QVERIFY(standIn.setFault("primary", kApptPort, "none"));
        QVERIFY(standIn.setFault("secondary", kApptPort, "none"));
        before = bootRequests();
        delegate->refreshCalendarSettingsSection();
        settle(before);
        QVERIFY(settings()->hasSection("calendar"));

        KTLoginManager::instance()->logout();
        QTRY_VERIFY_WITH_TIMEOUT(!delegate->isSessionActive(), kWait);
        delegate->refreshCalendarSettingsSection();
        QVERIFY(!settings()->hasSection("calendar"));
    }

    // A refresh (as after an account change) reloads a page that was built before, so it never
    // keeps showing what it listed for the account before.
    void refreshReloadsTheBuiltPage()
    {
        QVERIFY(seed(apptStore(true, false)));
        QVERIFY(signIn());
        int before = bootRequests();
        settings();
        settle(before);
        settings()->showSection("calendar");
        auto *page = qobject_cast<ApptSettingsViewController *>(delegate->calendarSettingsScreen());
        QVERIFY(page);
        const auto rowTexts = [&] {
            QStringList texts;
            for (QLabel *l : page->findChildren<QLabel *>(QStringLiteral("apptSettingsRowText"))) {
                // Cards of an earlier build are hidden at once and deleted later.
                bool gone = false;
                for (QWidget *w = l; w && w != page; w = w->parentWidget())
                    gone = gone || (w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden());
                if (!gone)
                    texts << l->text();
            }
            return texts.join('|');
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowTexts().contains("Front desk"), kWait);
        QJsonObject other = apptStore(true, false);
        other["calendars"] = QJsonArray{QJsonObject{{"rid", 30}, {"name", "Other account's desk"}, {"active", true}}};
        QVERIFY(seed(other));
        delegate->refreshCalendarSettingsSection();
        QTRY_VERIFY_WITH_TIMEOUT(rowTexts().contains("Other account") && !rowTexts().contains("Front desk"), kWait);
    }

    // A change made in the section reaches the open appointments screen (one boot fetch, its
    // bundle applied); an Open in the section shows the calendar there read-only.
    void changesAndPreviewReachTheScreen()
    {
        QVERIFY(seed(apptStore(true, true)));
        QVERIFY(signIn());
        delegate->showShellSurface("calendar");
        auto *screen = qobject_cast<AppointmentsViewController *>(delegate->screenForSurface("calendar"));
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(screen->bootBundle, kWait);
        settings();
        QVERIFY(settings()->hasSection("calendar"));
        settings()->showSection("calendar");
        auto *page = qobject_cast<ApptSettingsViewController *>(delegate->calendarSettingsScreen());
        QVERIFY(page);

        QJsonObject renamed = apptStore(true, true);
        QJsonArray calendars = renamed["calendars"].toArray();
        QJsonObject mineCalendar = calendars[1].toObject();
        mineCalendar["name"] = "Renamed";
        calendars[1] = mineCalendar;
        renamed["calendars"] = calendars;
        QVERIFY(seed(renamed));
        QTest::qWait(300);
        const int before = bootRequests();
        const auto oldBundle = screen->bootBundle;
        Q_EMIT page->didMutate();
        QTRY_VERIFY_WITH_TIMEOUT(screen->bootBundle != oldBundle, kWait);
        const ApptCalendarInfo *calendar = screen->bootBundle->calendarById(21);
        QVERIFY(calendar);
        QCOMPARE(calendar->name, QStringLiteral("Renamed"));
        QTest::qWait(300);
        QCOMPARE(bootRequests(), before + 1);

        ApptCalendarInfo shared;
        shared.rid = 20;
        shared.name = "Front desk";
        shared.kind = "SHARED";
        Q_EMIT page->didRequestPreviewOfCalendar(shared);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (ApptLabel *l : screen->findChildren<ApptLabel *>())
                    if (l->isVisibleTo(screen) && l->text() == QStringLiteral("Previewing Front desk — read-only"))
                        return true;
                return false;
            }(),
            kWait);
    }
};

QTEST_MAIN(tst_AppCalendarSettings)
#include "tst_appcalendarsettings.moc"
