/*
 * Checks the appearance singleton by what it leaves behind: the application palette, the style
 * object, the stored settings, and the signal and notification that announce a change. A local
 * portal plays the desktop's colour preference, where 1 is dark, 2 is light and 0 is none. The
 * slots run in declared order and share the singleton, the settings and the portal. The first test
 * must therefore be the first to touch KTAppearance::instance(), and the portal's value passes
 * from one slot to the next.
 */
#include "KTAppearance.h"
#include "KTColorSchemeWatcher.h"
#include "KTNotificationCenter.h"
#include "KTSettings.h"
#include "KTStyle.h"
#include "KTTestDesktopServices.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

// Palette colours a user sees in each appearance, checked role by role.
class tst_Appearance : public QObject
{
    Q_OBJECT
    KTTestPortalSettings m_portal{2}; // the desktop prefers light until a test says otherwise
    // Grows over the whole run, so a later test compares it with a value it took beforehand.
    int m_notifications = 0;

private Q_SLOTS:
    void initTestCase()
    {
        // Started before anything asks for the appearance, so that the preference can already be
        // read then.
        QVERIFY(m_portal.start());
        KTNotificationCenter::instance()->addObserver(KTAppearanceDidChangeNotification, this,
                                                      [this](const KTNotification &n) {
                                                          // A failed comparison leaves only this lambda: the
                                                          // test is marked as failed and the notification is
                                                          // not counted.
                                                          QCOMPARE(n.sender.data(), KTAppearance::instance());
                                                          ++m_notifications;
                                                      });
    }

    void firstRunWritesDarkOnceOverAnOlderMode()
    {
        // A mode stored before the flag existed is replaced once by the first-run default.
        KTSettings::setValue("AppearanceMode", 2);
        // The first call creates the object, and that is what replaces the stored 2 (light) by 1
        // (dark) and sets the flag.
        KTAppearance *appearance = KTAppearance::instance();
        QCOMPARE(KTSettings::intValue("AppearanceMode"), 1);
        QCOMPARE(KTSettings::boolValue("AppearanceModeHasBeenSet"), true);
        QCOMPARE(appearance->mode(), 1);
        QVERIFY(appearance->isDark());
    }

    void firstApplicationAsDarkAnnouncesNothing()
    {
        QSignalSpy spy(KTAppearance::instance(), &KTAppearance::appearanceChanged);
        // This is also a check: QTest fails the test when an announced message does not come.
        QTest::ignoreMessage(QtInfoMsg, "[KTAppearance] mode 1 -> dark");
        KTAppearance::instance()->applyAppearance();
        // The mode was already dark, so applying it for the first time is no change, although the
        // palette and the style are only now put in place.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(m_notifications, 0);
        QVERIFY(dynamic_cast<KTStyle *>(QApplication::style()));
    }

    void palettes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("expected");
        const struct
        {
            QPalette::ColorRole role;
            const char *light;
            const char *dark;
        } rows[] = {
            {QPalette::Window, "#ececec", "#1e1e1e"},   {QPalette::WindowText, "#1d1d1f", "#e8e8ea"},
            {QPalette::Base, "#ffffff", "#1c1c1e"},     {QPalette::Button, "#fafafa", "#323235"},
            {QPalette::Highlight, "#007aff", "#0a84ff"}, {QPalette::Link, "#0066d6", "#419cff"},
            {QPalette::ToolTipBase, "#fffff0", "#262629"}, {QPalette::Shadow, "#606060", "#000000"},
        };
        for (const auto &row : rows) {
            const QByteArray role = QMetaEnum::fromType<QPalette::ColorRole>().valueToKey(row.role);
            // 2 and 1 are the stored mode numbers for light and dark. Each table line gives two
            // rows, such as "light Window" and "dark Window".
            QTest::newRow("light " + role) << 2 << int(row.role) << QString(row.light);
            QTest::newRow("dark " + role) << 1 << int(row.role) << QString(row.dark);
        }
    }

    void palettes()
    {
        QFETCH(int, mode);
        QFETCH(int, role);
        QFETCH(QString, expected);
        KTAppearance::instance()->setMode(mode);
        // setMode takes effect before it returns, so the palette is read without waiting. A window
        // without focus must look the same as the active one; the disabled group has its own grey,
        // equal in both modes.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            QCOMPARE(QApplication::palette().color(group, QPalette::ColorRole(role)).name(), expected);
        QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::Text).name(), QString("#8e8e93"));
        QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::WindowText).name(), QString("#8e8e93"));
        // The accent follows the palette: #007aff in light and #0a84ff in dark.
        QCOMPARE(KTAppearance::accentColor(), QApplication::palette().color(QPalette::Highlight));
        QCOMPARE(KTAppearance::greenColor().name(), QString(mode == 1 ? "#30d158" : "#34c759"));
    }

    void flipsAnnounceOnceAndRepeatsReplaceTheStyle()
    {
        KTAppearance *appearance = KTAppearance::instance();
        // Set before the spy and the count are taken, because the palette rows may have left
        // either mode behind.
        appearance->setMode(KTAppearance::Dark);
        QSignalSpy spy(appearance, &KTAppearance::appearanceChanged);
        const int before = m_notifications;

        // A QPointer turns null when its object is deleted, which shows that the style was really
        // replaced.
        QPointer<QStyle> oldStyle = QApplication::style();
        QTest::ignoreMessage(QtInfoMsg, "[KTAppearance] mode 1 -> dark");
        appearance->setMode(KTAppearance::Dark);
        QVERIFY(oldStyle.isNull()); // replaced (and deleted) although nothing changed
        QCOMPARE(spy.count(), 0);

        QTest::ignoreMessage(QtInfoMsg, "[KTAppearance] mode 2 -> light");
        appearance->setMode(KTAppearance::Light);
        QCOMPARE(spy.count(), 1);
        // The signal carries the new state: true for dark, false for light.
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        // The repeated dark mode added nothing, the change to light exactly one.
        QCOMPARE(m_notifications, before + 1);
        QCOMPARE(KTSettings::intValue("AppearanceMode"), 2);
        QCOMPARE(appearance->isDark(), false);
    }

    void unknownModeShowsLightAndStaysStored()
    {
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        QTest::ignoreMessage(QtInfoMsg, "[KTAppearance] mode 7 -> light");
        // Any number is accepted and stored as it is; only the look falls back to light.
        KTAppearance::instance()->setMode(7);
        QCOMPARE(KTAppearance::instance()->isDark(), false);
        QCOMPARE(KTSettings::intValue("AppearanceMode"), 7);
    }

    void autoFollowsThePortal()
    {
        KTAppearance *appearance = KTAppearance::instance();
        // Starting from dark makes the switch to Auto a visible change, so the spy counts it as
        // the first one.
        appearance->setMode(KTAppearance::Dark);
        QSignalSpy spy(appearance, &KTAppearance::appearanceChanged);
        appearance->setMode(KTAppearance::Auto); // the portal says light
        QCOMPARE(appearance->isDark(), false);
        QCOMPARE(spy.count(), 1);

        m_portal.setColorScheme(1);
        // The portal's change arrives through the event loop, so it has to be waited for.
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toBool(), true);
        QCOMPARE(appearance->isDark(), true);
        QCOMPARE(QApplication::palette().color(QPalette::Window).name(), QString("#1e1e1e"));

        // Back to light, which the next test relies on: its switch to 1 must be a change for the
        // watcher to report it.
        m_portal.setColorScheme(2);
        QTRY_COMPARE(spy.count(), 3);
        QCOMPARE(appearance->isDark(), false);
    }

    void fixedModeIgnoresThePortal()
    {
        KTAppearance *appearance = KTAppearance::instance();
        appearance->setMode(KTAppearance::Light);
        QSignalSpy watcher(KTColorSchemeWatcher::instance(), &KTColorSchemeWatcher::colorSchemeChanged);
        QSignalSpy spy(appearance, &KTAppearance::appearanceChanged);
        m_portal.setColorScheme(1);
        // Waiting for the watcher proves that the change has arrived. Without it, the zero below
        // could just mean that it was checked too early.
        QTRY_COMPARE(watcher.count(), 1);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(appearance->isDark(), false);
    }

    void noPreferenceFallsBackToGtkThemeThenPalette()
    {
        KTAppearance *appearance = KTAppearance::instance();
        QSignalSpy watcher(KTColorSchemeWatcher::instance(), &KTColorSchemeWatcher::colorSchemeChanged);
        // The portal still says 1 from the test before, so 0 is a change that the watcher reports.
        m_portal.setColorScheme(0);
        QTRY_COMPARE(watcher.count(), 1);

        // The upper-case DARK shows that the case of the theme variant does not matter.
        qputenv("GTK_THEME", "Adwaita:DARK");
        QVERIFY(KTAppearance::systemPrefersDark());
        // Removed again, since the variable would otherwise decide before the palette is looked
        // at.
        qunsetenv("GTK_THEME");

        // Then the window colour of the palette in force decides, so a re-evaluation keeps it.
        appearance->setMode(KTAppearance::Dark);
        // The window colour in force is #1e1e1e here, which reads as dark, so Auto stays dark.
        // After the light mode below it is #ececec and Auto stays light.
        appearance->setMode(KTAppearance::Auto);
        QCOMPARE(appearance->isDark(), true);
        appearance->setMode(KTAppearance::Light);
        appearance->setMode(KTAppearance::Auto);
        QCOMPARE(appearance->isDark(), false);
    }

    void namedColors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        // Names are matched exactly, with blanks, spelling and case: "Navbarcolor 1" is found and
        // "navbarcolor 1" is not.
        QTest::newRow("blank in name") << "Navbarcolor 1" << "#ff1d2e31" << "#ff000000";
        QTest::newRow("odd spelling") << "HolButtonLowerText" << "#ff2089cc" << "#ffebebeb";
        QTest::newRow("lower case") << "background" << "#ffffffff" << "#ff1d1c21";
        QTest::newRow("near black") << "HoldBackground" << "#ffeeeff0" << "#ff000001";
        QTest::newRow("other case") << "navbarcolor 1" << "" << "";
        QTest::newRow("absent") << "Red" << "" << "";
    }

    void namedColors()
    {
        QFETCH(QString, name);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        // An invalid QColor would print as #ff000000, the same as a real black in the table, so it
        // is turned into an empty text.
        auto text = [](const QColor &c) { return c.isValid() ? c.name(QColor::HexArgb) : QString(); };
        QCOMPARE(text(KTAppearance::namedColor(name, false)), light);
        QCOMPARE(text(KTAppearance::namedColor(name, true)), dark);
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        // color() picks the column by the current mode, whereas namedColor() is told which one to
        // use.
        QCOMPARE(text(KTAppearance::color(name)), dark);
    }

    void colorTableHoldsEveryOpaqueEntry()
    {
        const KTAppearance::ColorTable table = KTAppearance::loadColorTable();
        // Adding or removing a colour in the table means changing this number too.
        QCOMPARE(table.size(), 27);
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            QVERIFY2(it->first.isValid() && it->first.alpha() == 255, qPrintable(it.key()));
            QVERIFY2(it->second.isValid() && it->second.alpha() == 255, qPrintable(it.key()));
        }
    }
};

QTEST_MAIN(tst_Appearance)
#include "tst_appearance.moc"
