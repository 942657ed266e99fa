// Every screen after a live change of light and dark looks exactly like the same screen built in
// that appearance from the start: tinted icons, label colours and palettes all follow the change.
// Under Xvfb with the desktop-neutral theme, whose message boxes would carry bitmap icons.
#include "CallHistoryViewController.h"
#include "CodePairingViewController.h"
#include "CallIntelligenceViewController.h"
#include "CallViewController.h"
#include "ChatViewController.h"
#include "ContactsViewController.h"
#include "DialViewController.h"
#include "IncomingViewController.h"
#include "KTAccountPickerViewController.h"
#include "KTAppearance.h"
#include "KTNumberSummaryViewController.h"
#include "KTPhoneViewController.h"
#include "KTSettingsViewController.h"
#include "KTPhoneKitColors.h"
#include "KTShellTheme.h"
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"
#include "KTTestTray.h"
#include "KTVideoHubTileView.h"
#include "KTVideoViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "PairingViewController.h"
#include "PreferencesViewController.h"
#include "SideCarViewController.h"
#include "TransferViewController.h"
#include "UnpairViewController.h"
#include "VoicemailViewController.h"
#include "WelcomeViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>

namespace {
using Factory = std::function<QWidget *()>;

// One row of the comparison table. The widget that make returns must have no parent, because the
// test puts it in a unique_ptr and deletes it itself.
struct ScreenRow
{
    // Runs three times per row: once for the live screen, then once for the fresh screen of each
    // appearance. It has to build the same content every time, or the pictures differ for reasons
    // that have nothing to do with light and dark.
    Factory make;
    QSize size;
    // The parts compared, when not the whole screen.
    QStringList parts = {};
};

// Where two pictures differ, as text; empty when they are the same.
QString difference(const QImage &a, const QImage &b)
{
    // Sizes come first because the loop below reads b at a's coordinates, which are valid only
    // when both pictures are equally large.
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    QRect box;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // The comparison is exact, alpha included, so a single pixel that is off by one step
            // already counts as a difference.
            if (a.pixel(x, y) != b.pixel(x, y)) {
                // A null QRect united with a rectangle gives that rectangle, so box grows from
                // nothing to the bounds of all differing pixels. Differences at (3,4) and (10,6)
                // alone give a count of 2 and the box 3,4 8x3.
                box |= QRect(x, y, 1, 1);
                ++count;
            }
        }
    }
    if (count == 0)
        return {};
    return QStringLiteral("%1 pixels differ within (%2,%3 %4x%5)")
        .arg(count)
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height());
}

// The video hub's join page after a code was refused.
QWidget *refuseMeetingCode(QWidget *video)
{
    // The tiles are picked by C++ type and keep the order of findChildren, so the click on index 1
    // depends on the order of the view's children. A rearranged hub needs a new index here.
    QList<QAbstractButton *> tiles;
    for (QAbstractButton *b : video->findChildren<QAbstractButton *>())
        if (dynamic_cast<KTVideoHubTileView *>(b))
            tiles << b;
    tiles.at(1)->click();
    // The field is recognised by its exact placeholder text, so that wording has to change here
    // whenever it changes in the view.
    for (QLineEdit *field : video->findChildren<QLineEdit *>()) {
        if (field->placeholderText() == "XXXX-XXXX or meeting link") {
            field->setText("--- ?");
            // The signal is emitted directly instead of sending a key press, so the field needs
            // neither keyboard focus nor an active window.
            Q_EMIT field->returnPressed();
        }
    }
    return video;
}

QWidget *videoHubWithJoinError()
{
    return refuseMeetingCode(new KTVideoViewController);
}

// Switches the application and lets the event loop run before returning, so callers can read theme
// colours or take pictures straight afterwards.
void setDark(bool dark)
{
    KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
    // Screen palettes are put back on a later turn of the event loop.
    QTest::qWait(50);
}
} // namespace

// The table test compares whole screens pixel by pixel through screens(), shown(), part() and
// picture(). The tests after it check single properties that such a comparison can't judge, since
// a fresh screen and a switched one could both be wrong in the same way: contrast, the accent on a
// chosen segment, the error colour and icons on buttons.
class tst_AppearanceSwitch : public QObject
{
    Q_OBJECT

    static QWidget *shown(QWidget *widget, const QSize &size)
    {
        // The live and the fresh window are open at the same time, and neither should take
        // activation when it appears, as an active window can be drawn differently.
        widget->setAttribute(Qt::WA_ShowWithoutActivating);
        widget->resize(size);
        widget->show();
        // A window that is not exposed in time only gives a warning. The pictures come from
        // QWidget::grab, which renders the widget itself and does not read the display.
        if (!QTest::qWaitForWindowExposed(widget))
            qWarning("window not exposed");
        QTest::qWait(50);
        return widget;
    }

    // The named parts side by side, or the whole widget.
    static QList<QWidget *> part(QWidget *widget, const QStringList &classes)
    {
        // An empty list means the whole widget. Otherwise the parts follow the order of the names,
        // then the order of the children, so the live and the fresh screen yield their parts in
        // the same sequence. The class name must match exactly; a subclass does not count.
        if (classes.isEmpty())
            return {widget};
        QList<QWidget *> parts;
        for (const QString &name : classes)
            for (QWidget *child : widget->findChildren<QWidget *>())
                if (QLatin1String(child->metaObject()->className()) == name)
                    parts << child;
        return parts;
    }

    // The widget's pixels, busy indicators blanked (they move on their own); no focus, so no
    // blinking cursor.
    static QImage picture(const QList<QWidget *> &widgets)
    {
        // Starts as a null image of width 0 and grows to the right by one part per pass. Parts of
        // 200x50 and 60x400 give 200x50 first, then 260x400 with the second part at x = 200 and
        // black below the first.
        QImage all;
        for (QWidget *w : widgets) {
            const QImage one = picture(w);
            QImage joined(all.width() + one.width(), qMax(all.height(), one.height()), QImage::Format_ARGB32);
            joined.fill(Qt::black);
            QPainter p(&joined);
            p.drawImage(0, 0, all);
            p.drawImage(all.width(), 0, one);
            // Painting must end before the image is handed on, since copying a QImage that is
            // still being painted on makes a full copy instead of sharing the data.
            p.end();
            all = joined;
        }
        return all;
    }

    static QImage picture(QWidget *widget)
    {
        // The focused widget is looked up on the window because it may lie outside the part being
        // pictured. The events processed next let the focus change take effect before the grab.
        if (QWidget *focused = widget->window()->focusWidget())
            focused->clearFocus();
        QCoreApplication::processEvents();
        // Both pictures end up in the same 32-bit format, so their pixels can be compared
        // directly.
        QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QPainter painter(&image);
        // A minimum and maximum of 0 is how Qt marks a busy bar. Its area is painted over in one
        // flat colour, so its place and size are still compared but its moving content is not. A
        // bar with a real range, such as 0 to 100, is compared as drawn.
        for (QProgressBar *bar : widget->findChildren<QProgressBar *>()) {
            if (bar->isVisible() && bar->minimum() == 0 && bar->maximum() == 0)
                painter.fillRect(QRect(bar->mapTo(widget, QPoint(0, 0)), bar->size()), Qt::magenta);
        }
        return image;
    }

    // The table of screens by name. Names must be unique, because inserting a name again replaces
    // the earlier row. Building the table creates no widgets; that happens only when a row's make
    // is called, so the table can be rebuilt cheaply for every test row.
    static QHash<QString, ScreenRow> screens()
    {
        QHash<QString, ScreenRow> rows;
        rows.insert("phone", {[] { return new KTPhoneViewController; }, {900, 640}});
        rows.insert("phone, keypad mode", {[] {
                                               auto *phone = new KTPhoneViewController;
                                               // The mode is chosen inside the factory, so the live
                                               // screen is already in it before the switch and the
                                               // fresh one has it from the start.
                                               phone->keypadModeButton()->setChecked(true);
                                               return phone;
                                           },
                                           {900, 640}});
        rows.insert("voicemail, connecting", {[] {
                                                  auto *voicemail = new VoicemailViewController;
                                                  // The text is set straight on the label, found by
                                                  // its object name, so the picture shows this state
                                                  // without a connection being made.
                                                  voicemail->findChild<QLabel *>("statusLabel")->setText("Connecting...");
                                                  return voicemail;
                                              },
                                              {600, 500}});
        rows.insert("contacts", {[] { return new ContactsViewController; }, {800, 600}});
        rows.insert("chat", {[] { return new ChatViewController; }, {900, 600}});
        rows.insert("call history", {[] {
                                         auto *history = new CallHistoryViewController;
                                         history->loadCallHistory();
                                         return history;
                                     },
                                     {500, 600}});
        rows.insert("call intelligence", {[] { return new CallIntelligenceViewController; }, {900, 640}});
        rows.insert("general settings", {[] { return new PreferencesViewController(PreferencesPage::General); }, {420, 640}});
        rows.insert("audio and video settings",
                    {[] { return new PreferencesViewController(PreferencesPage::AudioVideo); }, {420, 700}});
        rows.insert("settings window, audio and video", {[] {
                                                             // Reuses the factory of the plain settings window,
                                                             // so both rows have the same sections. The nested
                                                             // call to screens() runs when this factory is
                                                             // invoked, not while the table is being filled, so
                                                             // it doesn't recurse without end and the order of
                                                             // the two rows doesn't matter.
                                                             QWidget *view = screens().value("settings window").make();
                                                             // The cast is valid because the "settings window"
                                                             // factory returns a KTSettingsViewController; the
                                                             // two rows have to stay in step.
                                                             static_cast<KTSettingsViewController *>(view)->showSection("audiovideo");
                                                             return view;
                                                         },
                                                         {820, 640}});
        rows.insert("settings window", {[] {
                                            auto *view = new KTSettingsViewController;
                                            view->addSection("general", "General", "gearshape",
                                                             [] { return new PreferencesViewController(PreferencesPage::General); },
                                                             false);
                                            view->addSection("audiovideo", "Audio/Video", "waveform",
                                                             [] { return new PreferencesViewController(PreferencesPage::AudioVideo); },
                                                             false);
                                            return view;
                                        },
                                        {820, 640}});
        rows.insert("in-call window", {[] {
                                           auto *call = new CallViewController;
                                           call->setCallerName("Ann Lee");
                                           call->setPhoneNumber("5551234567");
                                           call->setStatusText("Connected", QColor(52, 199, 89));
                                           return call;
                                       },
                                       {340, 555}});
        rows.insert("incoming-call window", {[] {
                                                 auto *strip = new IncomingViewController;
                                                 strip->setPhoneNumber("5551234567");
                                                 return strip;
                                             },
                                             {446, 80}});
        rows.insert("keypad", {[] { return new KeypadViewController; }, {340, 555}});
        rows.insert("transfer", {[] { return new TransferViewController; }, {340, 555}});
        rows.insert("dial", {[] { return new DialViewController; }, {375, 100}});
        rows.insert("phone on a call", {[] {
                                            auto *phone = new KTPhoneViewController;
                                            // The call view is a child of the phone and is deleted
                                            // with it. The provider below hands out this same
                                            // pointer each time and owns nothing.
                                            auto *call = new CallViewController(phone);
                                            call->setCallerName("Ann Lee");
                                            call->setPhoneNumber("5551234567");
                                            // The provider is in place before the phone is told
                                            // that it is on a call, so it is there if the phone
                                            // asks for the view at that moment.
                                            phone->callViewProvider = [call] { return call; };
                                            phone->setOnCall(true);
                                            phone->setCallContextNumber("5551234567");
                                            return phone;
                                        },
                                        {1000, 640}});
        rows.insert("number summary", {[] { return new KTNumberSummaryViewController("5551234567", "Ann Lee"); }, {320, 500}});
        // The panes hold whatever the stored layout says; the chrome is what is compared.
        rows.insert("shell window", {[] { return new KTShellWindowController; }, {1100, 720},
                                     {"KTShellHeaderView", "KTNavRailView"}});
        rows.insert("video hub", {[] { return new KTVideoViewController; }, {900, 600}});
        rows.insert("video hub, join error", {[] { return videoHubWithJoinError(); }, {900, 600}});
        rows.insert("side car", {[] { return new SideCarViewController; }, {260, 600}});
        rows.insert("welcome", {[] { return new WelcomeViewController; }, {480, 420}});
        rows.insert("sign-in", {[] { return new LoginViewController; }, {480, 420}});
        rows.insert("pairing", {[] { return new PairingViewController; }, {480, 420}});
        rows.insert("pairing code", {[] { return new CodePairingViewController; }, {480, 420}});
        rows.insert("unpair", {[] { return new UnpairViewController; }, {480, 420}});
        rows.insert("account picker", {[] {
                                           return new KTAccountPickerViewController(
                                               {QVariantMap{{"id", 1}, {"name", "Acme"}}, QVariantMap{{"id", 2}, {"name", "Beta"}}},
                                               {});
                                       },
                                       {420, 360}});
        return rows;
    }

private Q_SLOTS:
    // Runs once before the first test. The tests that look at colours set the appearance again
    // themselves, so each of them can also be run alone.
    void initTestCase() { setDark(true); }

    void liveSwitchLooksLikeAFreshScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QStringList names = screens().keys();
        // The key order of a QHash is not fixed, so the names are sorted to make the rows run in
        // the same order every time.
        names.sort();
        for (const QString &name : std::as_const(names))
            QTest::newRow(qPrintable(name)) << name;
    }
    // One live screen is built in dark and taken through light and back to dark. At each step it
    // is compared with a screen built after the switch. The first step finds what stays dark, the
    // second what does not return from light.
    void liveSwitchLooksLikeAFreshScreen()
    {
        QFETCH(QString, screen);
        const ScreenRow row = screens().value(screen);
        setDark(true);
        // Made once, outside the loop, so the second comparison sees a screen that has been
        // through two changes.
        std::unique_ptr<QWidget> live(shown(row.make(), row.size));
        for (const bool dark : {false, true}) {
            setDark(dark);
            // Must come after setDark, so that this screen has never known the other appearance.
            // It is deleted at the end of each pass.
            std::unique_ptr<QWidget> fresh(shown(row.make(), row.size));
            const QImage switched = picture(part(live.get(), row.parts));
            const QImage built = picture(part(fresh.get(), row.parts));
            // KT_SCREENSHOTS=<folder> keeps every picture, for a person to look at.
            const QString shots = qEnvironmentVariable("KT_SCREENSHOTS");
            if (!shots.isEmpty()) {
                // Spaces become dashes: "phone, keypad mode" in dark gives
                // "phone,-keypad-mode-dark-switched.png" and the matching "-fresh.png". The folder
                // must already exist, as saving an image does not create it.
                const QString stem = QDir(shots).filePath(screen.simplified().replace(' ', '-') + (dark ? "-dark" : "-light"));
                switched.save(stem + "-switched.png");
                built.save(stem + "-fresh.png");
            }
            const QString diff = difference(switched, built);
            if (!diff.isEmpty()) {
                // On a difference both pictures go to the temporary folder even without
                // KT_SCREENSHOTS, and the message names them. QFAIL then leaves the test, so a
                // failure in light means that the return to dark is not tried.
                const QString stem = QDir::temp().filePath(screen.simplified().replace(' ', '-') + (dark ? "-dark" : "-light"));
                switched.save(stem + "-switched.png");
                built.save(stem + "-fresh.png");
                QFAIL(qPrintable(QStringLiteral("%1 after the switch to %2: %3 (pictures at %4-*.png)")
                                     .arg(screen, dark ? "dark" : "light", diff, stem)));
            }
        }
    }

    // The chosen segment of a segmented control stands out in both appearances.
    void segmentedChoiceShowsWhichIsChosen()
    {
        for (const bool dark : {true, false}) {
            setDark(dark);
            std::unique_ptr<PreferencesViewController> page(new PreferencesViewController(PreferencesPage::General));
            shown(page.get(), {420, 640});
            QList<QToolButton *> segments;
            // The page may hold other tool buttons, so the segments are told apart by being
            // checkable and by their texts. The count of 3 below fails if one of the texts is
            // renamed.
            for (QToolButton *b : page->findChildren<QToolButton *>())
                if (b->isCheckable() && (b->text() == "Auto" || b->text() == "Dark" || b->text() == "Light"))
                    segments << b;
            QCOMPARE(segments.size(), 3);
            QToolButton *chosen = nullptr;
            QToolButton *other = nullptr;
            // The checked segment goes to chosen, and other keeps the last unchecked one. With
            // Auto, Dark and Light in that order and Dark checked, other ends up as Light.
            for (QToolButton *b : std::as_const(segments))
                (b->isChecked() ? chosen : other) = b;
            QVERIFY(chosen && other);
            const QImage on = chosen->grab().toImage();
            const QImage off = other->grab().toImage();
            // Read inside the loop, after the switch, so it is the accent of the appearance now on
            // screen.
            const QColor accent = KTAppearance::accentColor();
            // A point near the left edge at half height, where the segment's fill is expected and
            // not its text. The comparisons use rgb() because QColor's own equality also looks at
            // how the colour is stored.
            const QPoint inside(4, on.height() / 2);
            QCOMPARE(on.pixelColor(inside).rgb(), accent.rgb());
            QVERIFY(off.pixelColor(inside).rgb() != accent.rgb());
        }
    }

    // In the shell, which sets its style sheet again at every change, the video hub's refusal of a
    // meeting code keeps the error colour of the appearance it is shown in.
    void videoJoinErrorKeepsItsColourInTheShell()
    {
        setDark(true);
        const QString id = "video-join-error";
        // Filled in by the provider when the registry builds the surface, which gives the test
        // access to the view inside the shell. A QPointer turns null if that view is deleted.
        QPointer<QWidget> video;
        KTSurfaceRegistry::instance()->registerProvider(id, [&video] { return video = new KTVideoViewController; });
        // The guard also runs when a check fails and leaves the test early. It is declared before
        // the shell, so the shell is destroyed first and the surface is discarded after that.
        auto discard = qScopeGuard([id] { KTSurfaceRegistry::instance()->discardSurface(id); });
        std::unique_ptr<KTShellWindowController> shell(new KTShellWindowController);
        shell->showSurface(id);
        shown(shell.get(), {1100, 720});
        QVERIFY(video && video->isVisible());
        // Refused once the screen is on show, as a user types.
        refuseMeetingCode(video);
        auto *error = video->findChild<QLabel *>("joinError");
        QVERIFY(error && error->isVisible());
        // The screen was built in dark, so each of the three passes is a real change, and light is
        // reached both directly and after a return to dark.
        for (const bool dark : {false, true, false}) {
            setDark(dark);
            const QColor red = KTPhoneKit::redColor();
            QCOMPARE(error->palette().color(QPalette::WindowText), red);
            // The text is drawn in it.
            const QImage drawn = picture(error);
            if (const QString shots = qEnvironmentVariable("KT_SCREENSHOTS"); !shots.isEmpty())
                picture(shell.get()).save(QDir(shots).filePath(QString("video-join-error-in-shell-%1-switched.png").arg(dark ? "dark" : "light")));
            // The palette alone proves little, because a style sheet can draw the text in another
            // colour. Only exact matches count, so the blended pixels at the edges of the letters
            // are left out and more than 20 solid ones must remain.
            int reds = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    reds += drawn.pixelColor(x, y).rgb() == red.rgb() ? 1 : 0;
            QVERIFY2(reds > 20, qPrintable(QString("%1 pixels in %2").arg(reds).arg(red.name())));
        }
    }

    // Every pane header the shell shows keeps its title readable after live switches both ways:
    // the title is drawn in the current secondary text colour, which stands apart from the header.
    void paneHeaderTitlesFollowTheAppearance_data()
    {
        QTest::addColumn<QString>("arrangement");
        QTest::newRow("a screen beside another") << "beside";
        QTest::newRow("a widget beside a screen") << "widget";
        QTest::newRow("a promoted side pane") << "promoted";
    }
    // Each arrangement is built once in dark and then switched four times. At each step the
    // title's colour is checked by calculation first, then in the pixels actually drawn.
    void paneHeaderTitlesFollowTheAppearance()
    {
        QFETCH(QString, arrangement);
        setDark(true);
        const QString mainID = "appearance-cases";
        const QString sideID = "appearance-notes";
        for (const auto &[id, title] : {std::pair(mainID, "Cases"), std::pair(sideID, "Notes")}) {
            // The title is copied into the lambda under its own name, since C++17 does not let a
            // lambda capture a structured binding directly. The copy also stays valid when the
            // provider runs after the loop has ended.
            KTSurfaceRegistry::instance()->registerProvider(id, [title = QString(title)] {
                auto *screen = new QWidget;
                screen->setWindowTitle(title);
                return screen;
            });
        }
        // Declared before the widget and the shell, so it runs after both are gone, also when a
        // check fails.
        auto discard = qScopeGuard([&] {
            KTSurfaceRegistry::instance()->discardSurface(mainID);
            KTSurfaceRegistry::instance()->discardSurface(sideID);
        });
        // The pane hands a widget back unparented when it goes, so the widget outlives the shell.
        std::unique_ptr<QWidget> widget(new QWidget);
        std::unique_ptr<KTShellWindowController> shell(new KTShellWindowController);
        shell->showSurface(mainID);
        if (arrangement == "widget")
            shell->showWidgetBeside(widget.get(), "Notes");
        else
            shell->showSurfaceBeside(sideID);
        // The side surface is now asked for as the main one. The count of hosts below expects a
        // single pane afterwards.
        if (arrangement == "promoted")
            shell->showSurface(sideID);
        shown(shell.get(), {1100, 720});

        // The hosts are collected once and used through all four switches, so a switch must keep
        // the same host objects.
        QList<KTSurfaceHost *> hosts = {shell->primaryHost};
        if (shell->secondaryHost)
            hosts << shell->secondaryHost;
        QCOMPARE(hosts.size(), arrangement == "promoted" ? 1 : 2);
        for (const bool dark : {false, true, false, true}) {
            setDark(dark);
            if (const QString shots = qEnvironmentVariable("KT_SCREENSHOTS"); !shots.isEmpty())
                picture(shell.get()).save(QDir(shots).filePath(
                    QString("pane-headers-%1-%2-switched.png").arg(arrangement, dark ? "dark" : "light")));
            for (KTSurfaceHost *host : std::as_const(hosts)) {
                // The title is the label on the header, the bar along the host's top edge.
                QLabel *title = nullptr;
                // The title is found by its place: its grandparent is the host and its parent has
                // the header's height. A label placed directly in the host is passed over, because
                // its grandparent is not the host.
                for (QLabel *label : host->findChildren<QLabel *>())
                    if (label->isVisible() && label->parentWidget()->parentWidget() == host
                        && label->parentWidget()->height() == KTSurfaceHost::headerHeight())
                        title = label;
                QVERIFY2(title && !title->text().isEmpty() && title->text() == host->titleText(), qPrintable(host->titleText()));
                QWidget *header = title->parentWidget();
                const QString where = QString("\"%1\" after the switch to %2").arg(title->text(), dark ? "dark" : "light");

                // The colour the title is drawn in, laid over the header, stands apart from it.
                const QColor background = KTShellTheme::backgroundColor();
                const QColor colour = title->palette().color(QPalette::WindowText);
                QCOMPARE(colour, KTShellTheme::secondaryTextColor());
                // The text colour may be translucent, so its lightness is blended with the
                // header's before the two are compared. White at alpha 0.6 over a lightness of 40
                // gives 153 + 16 = 169, which is 129 away and passes. At alpha 0.2 it gives 51 +
                // 32 = 83, only 43 away, and fails.
                const qreal a = colour.alphaF();
                const int seen = qRound(a * colour.lightness() + (1 - a) * background.lightness());
                QVERIFY2(qAbs(seen - background.lightness()) >= 60,
                         qPrintable(QString("%1: %2 over %3").arg(where, colour.name(QColor::HexArgb), background.name())));

                // And the header's pixels show it: enough of the title's box is clearly darker (light
                // appearance) or lighter (dark) than the header.
                const QImage drawn = picture(header);
                // The label's geometry is in the header's coordinates, the same as the picture's.
                // Clipping it to the picture keeps every pixel read within range.
                const QRect box = title->geometry() & drawn.rect();
                int ink = 0;
                for (int y = box.top(); y <= box.bottom(); ++y)
                    for (int x = box.left(); x <= box.right(); ++x) {
                        const int step = drawn.pixelColor(x, y).lightness() - background.lightness();
                        // The sign is turned so that a step towards the text colour is positive in
                        // both appearances. In light, a pixel of 120 on a header of 240 gives 120
                        // and counts; in dark, a pixel of 60 on a header of 30 gives only 30 and
                        // does not.
                        ink += (dark ? step : -step) >= 40 ? 1 : 0;
                    }
                // Saved before the check below, because a failing check leaves the test at once.
                if (ink <= 20)
                    drawn.save(QDir::temp().filePath(QString("pane-header-%1-%2.png").arg(arrangement, dark ? "dark" : "light")));
                QVERIFY2(ink > 20, qPrintable(QString("%1: %2 title pixels").arg(where).arg(ink)));
            }
        }
    }

    // Message box buttons carry no icons, although this platform's theme would give them some.
    void messageBoxButtonsHaveNoIcons()
    {
        // The hint is asked of a separate Fusion style and not of the application's own, so the
        // skip does not depend on how the application's style answers. Where the theme gives no
        // icons, the test could not show anything.
        std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
        if (!fusion->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons))
            QSKIP("this platform's theme gives dialog buttons no icons anyway");
        QMessageBox box(QMessageBox::Warning, "Title", "Text", QMessageBox::Ok | QMessageBox::Cancel);
        // The box is never shown; its buttons exist as soon as it is constructed. The count makes
        // sure that the loop below really has buttons to check.
        QCOMPARE(box.buttons().size(), 2);
        for (QAbstractButton *button : box.buttons())
            QVERIFY2(button->icon().isNull(), qPrintable(button->text()));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
KT_TEST_MAIN_XVFB(tst_AppearanceSwitch)
#include "tst_appearanceswitch.moc"
