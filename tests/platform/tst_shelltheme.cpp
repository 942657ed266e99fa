/*
 * Checks the dark and light colouring of screens by flipping the shared appearance singleton and
 * reading back theme colours, widget palettes or painted pixels. That singleton is process-wide
 * state, so each test starts from light. Handing a widget to the theme colours it at once if dark
 * is on, and also enrols it for later changes. Those later changes are applied from the event
 * loop, so palette checks follow the order switch, settle, compare. The last two tests cover
 * selected rows, first through the theme's helper alone and then through the delegate in a real
 * list.
 */
#include "KTAppearance.h"
#include "KTScreenRowDelegate.h"
#include "KTShellTheme.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStringListModel>
#include <QTest>
#include <functional>

namespace {

void setDark(bool dark)
{
    KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
    // A failed QCOMPARE by default returns from this helper only; the calling test goes on, but is
    // still recorded as failed.
    QCOMPARE(KTAppearance::instance()->isDark(), dark);
}

// Lets the queued re-colouring pass run.
void settle()
{
    QCoreApplication::processEvents();
    // The second turn picks up events that the first one may have left queued.
    QCoreApplication::processEvents();
}

QString baseOf(const QWidget *w)
{
    // name() without a format gives #rrggbb and drops the alpha, so the expected strings here have
    // six digits, unlike the eight in the theme colour table.
    return w->palette().color(QPalette::Base).name();
}

bool owned(const QWidget *w)
{
    // An absent property reads as false too, so this can't tell "removed" from "set to false".
    return w->property("ktScreenPaletteOwned").toBool();
}

} // namespace

class tst_ShellTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row as well as each plain test, so rows can't inherit dark from the
    // one before.
    void init() { setDark(false); }

    void themeColours_data()
    {
        // The column holds the function, not its colour: a stored QColor would be frozen at the
        // appearance in force when the table was built.
        QTest::addColumn<std::function<QColor()>>("colour");
        QTest::addColumn<QString>("dark");
        QTest::addColumn<QString>("light");
        QTest::newRow("chrome") << std::function<QColor()>(KTShellTheme::chromeColor) << "#ff161616" << "#ffececec";
        QTest::newRow("background") << std::function<QColor()>(KTShellTheme::backgroundColor) << "#ff1e1e1e" << "#ffffffff";
        QTest::newRow("secondary background") << std::function<QColor()>(KTShellTheme::secondaryBackgroundColor) << "#ff262626" << "#fff5f5f5";
        QTest::newRow("elevated") << std::function<QColor()>(KTShellTheme::elevatedBackgroundColor) << "#ff2c2c2c" << "#ffffffff";
        QTest::newRow("tertiary background") << std::function<QColor()>(KTShellTheme::tertiaryBackgroundColor) << "#ff333333" << "#ffededed";
        QTest::newRow("control") << std::function<QColor()>(KTShellTheme::controlColor) << "#ff383838" << "#ffd9d9d9";
        QTest::newRow("separator") << std::function<QColor()>(KTShellTheme::separatorColor) << "#ff525252" << "#ffbfbfbf";
        QTest::newRow("strong separator") << std::function<QColor()>(KTShellTheme::strongSeparatorColor) << "#ff595959" << "#ffbfbfbf";
        // Alpha comes first: 0x1a is 26 of 255, about 10 % white on dark and 10 % black on light.
        QTest::newRow("fill") << std::function<QColor()>(KTShellTheme::fillColor) << "#1affffff" << "#1a000000";
        QTest::newRow("faint fill") << std::function<QColor()>(KTShellTheme::faintFillColor) << "#14ffffff" << "#0f000000";
        QTest::newRow("icon") << std::function<QColor()>(KTShellTheme::iconColor) << "#ffb8b8b8" << "#ff595959";
        QTest::newRow("secondary text") << std::function<QColor()>(KTShellTheme::secondaryTextColor) << "#8cffffff" << "#80000000";
        QTest::newRow("tertiary text") << std::function<QColor()>(KTShellTheme::tertiaryTextColor) << "#40ffffff" << "#42000000";
        QTest::newRow("accent") << std::function<QColor()>(KTShellTheme::accentColor) << "#ff0a84ff" << "#ff007aff";
        QTest::newRow("accent tint") << std::function<QColor()>(KTShellTheme::accentTintColor) << "#330a84ff" << "#33007aff";
        // The same in both appearances; alpha 0x29 is 41 of 255, the 0.16 that the row band test
        // computes with.
        QTest::newRow("selected row") << std::function<QColor()>(KTShellTheme::selectedRowColor) << "#295b8ef5" << "#295b8ef5";
    }
    void themeColours()
    {
        QFETCH(std::function<QColor()>, colour);
        QFETCH(QString, dark);
        QFETCH(QString, light);
        // Light is compared first because init() has just set it. No settle() is needed after the
        // switch, as the functions are asked directly and not through a widget's palette.
        QCOMPARE(colour().name(QColor::HexArgb), light);
        setDark(true);
        QCOMPARE(colour().name(QColor::HexArgb), dark);
    }

    void listFollowsAppearance()
    {
        QListView view;
        const QString inherited = baseOf(&view);
        // In light this leaves the palette alone, yet the view must be remembered: nothing hands
        // it over again before the dark pass below.
        KTShellTheme::applyScreenPalette(&view);
        QCOMPARE(baseOf(&view), inherited);
        QVERIFY(!owned(&view));

        setDark(true);
        // Not within the signal: on a later turn of the event loop. (The application's own dark
        // palette has reached the view by then already.)
        QVERIFY(!owned(&view));
        QCOMPARE(baseOf(&view), QApplication::palette().color(QPalette::Base).name());
        settle();
        QCOMPARE(baseOf(&view), QStringLiteral("#1c1c1e"));
        QCOMPARE(view.palette().color(QPalette::Window).name(), QStringLiteral("#1c1c1e"));
        // lighter(108) raises the HSV value by 8 %, so the blue part goes from 30 to about 32,
        // just enough to tell alternate rows apart.
        QCOMPARE(view.palette().color(QPalette::AlternateBase), QColor(0x1C, 0x1C, 0x1E).lighter(108));
        QVERIFY(owned(&view));

        setDark(false);
        settle();
        QVERIFY(!owned(&view));
        // The marker has to be gone altogether, which owned() alone would not show.
        QVERIFY(!view.property("ktScreenPaletteOwned").isValid());
        QCOMPARE(baseOf(&view), QApplication::palette().color(QPalette::Base).name());

        // Owned palettes are re-applied on the next dark pass.
        setDark(true);
        settle();
        QCOMPARE(baseOf(&view), QStringLiteral("#1c1c1e"));
    }

    void roles_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("base");
        QTest::newRow("raised") << 1 << "#262629";
        QTest::newRow("field") << 2 << "#303034";
        // A role number without a colour of its own falls back to the base colour.
        QTest::newRow("unknown") << 7 << "#1c1c1e";
        QTest::newRow("base") << 0 << "#1c1c1e";
    }
    void roles()
    {
        QFETCH(int, role);
        QFETCH(QString, base);
        setDark(true);
        QListView view;
        // The role goes on before the palette is applied, so that the apply call finds it. As dark
        // is already on, the colour is there without settle().
        KTShellTheme::setScreenRole(role, &view);
        KTShellTheme::applyScreenPalette(&view);
        QCOMPARE(baseOf(&view), base);
        KTShellTheme::setScreenRole(1, nullptr);
    }

    void containerChildren()
    {
        setDark(true);
        QWidget container;
        KTShellTheme::setScreenRole(1, &container);
        auto *edit = new QLineEdit(&container);
        // Asks for the raised colour #262629, but a text field is expected to keep the field
        // colour #303034.
        KTShellTheme::setScreenRole(1, edit);
        auto *text = new QPlainTextEdit(&container);
        auto *list = new QListView(&container);
        auto *styled = new QListView(&container);
        // A widget with its own style sheet is left out of the colouring.
        styled->setStyleSheet(QStringLiteral("QListView { color: red; }"));
        auto *painted = new QListView(&container);
        QPalette own = painted->palette();
        // An explicitly set Base must survive both the dark pass and the return to light.
        own.setColor(QPalette::Base, QColor(0x11, 0x22, 0x33));
        painted->setPalette(own);
        // A dialog is a window of its own even with a parent, so the walk through the container
        // must stop at it. The list's base is noted before the apply call for comparison.
        auto *dialog = new QDialog(&container);
        auto *dialogList = new QListView(dialog);
        const QString dialogBase = baseOf(dialogList);

        KTShellTheme::applyScreenPalette(&container);
        QVERIFY(!owned(&container));
        QCOMPARE(baseOf(edit), QStringLiteral("#303034"));
        QCOMPARE(baseOf(text), QStringLiteral("#303034"));
        QCOMPARE(baseOf(list), QStringLiteral("#1c1c1e")); // the parent's role does not count
        QVERIFY(!owned(styled));
        QCOMPARE(baseOf(painted), QStringLiteral("#112233"));
        QCOMPARE(baseOf(dialogList), dialogBase);

        setDark(false);
        settle();
        QCOMPARE(baseOf(painted), QStringLiteral("#112233"));
        QVERIFY(!owned(edit));
    }

    // A list coloured inside a registered screen that then moves out of it (a surface taken into
    // another pane) gets its own palette back when the appearance turns light, and is not coloured
    // again where it is now.
    void listThatLeftItsScreen()
    {
        setDark(true);
        QWidget screen;
        QWidget elsewhere;
        auto *list = new QListView(&screen);
        KTShellTheme::applyScreenPalette(&screen);
        QVERIFY(owned(list));
        list->setParent(&elsewhere);
        // Moving the list changes no colours by itself; only the next appearance change sorts it
        // out.
        QCOMPARE(baseOf(list), QStringLiteral("#1c1c1e"));

        setDark(false);
        settle();
        QVERIFY(!owned(list));
        // Qt sets this attribute when a widget is given its own palette. Cleared, it shows that
        // the list inherits again instead of holding a copy of the light colours.
        QVERIFY(!list->testAttribute(Qt::WA_SetPalette));
        QCOMPARE(baseOf(list), QApplication::palette().color(QPalette::Base).name());

        setDark(true);
        settle();
        QVERIFY(!owned(list));
        QCOMPARE(baseOf(list), QApplication::palette().color(QPalette::Base).name());
        // Back in its screen, it follows the screen again.
        list->setParent(&screen);
        // Dark is already on, so light goes first to make a real change. With no settle() between
        // the two, the queued work runs with dark in force and finds the list back under its
        // screen.
        setDark(false);
        setDark(true);
        settle();
        QVERIFY(owned(list));
        QCOMPARE(baseOf(list), QStringLiteral("#1c1c1e"));
    }

    void registryDropsDeadWidgets()
    {
        auto *doomed = new QListView;
        QListView kept;
        KTShellTheme::applyScreenPalette(doomed);
        KTShellTheme::applyScreenPalette(&kept);
        // Applying twice to one widget must do no harm.
        KTShellTheme::applyScreenPalette(&kept);
        // Deleted while enrolled and before any pass: the dark pass below has to skip it rather
        // than touch freed memory.
        delete doomed;
        setDark(true);
        settle();
        QCOMPARE(baseOf(&kept), QStringLiteral("#1c1c1e"));
        KTShellTheme::applyScreenPalette(nullptr);
    }

    void selectedRowBand()
    {
        QImage image(20, 10, QImage::Format_ARGB32);
        // Filled with the dark base colour, so any painting in light would show as a changed
        // pixel.
        image.fill(QColor(0x1C, 0x1C, 0x1E));
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 20, 10);
        option.state = QStyle::State_Selected | QStyle::State_Enabled;
        {
            // The inner scope ends the painter before the pixels are read and before a second
            // painter opens on the same image.
            QPainter painter(&image);
            const QStyleOptionViewItem light = KTShellTheme::selectedRowOption(&painter, option);
            QVERIFY(light.state & QStyle::State_Selected);
        }
        QCOMPARE(image.pixelColor(5, 5), QColor(0x1C, 0x1C, 0x1E));

        setDark(true);
        {
            QPainter painter(&image);
            const QStyleOptionViewItem dark = KTShellTheme::selectedRowOption(&painter, option);
            // In dark the helper paints the band itself and removes the selected state, so the
            // style doesn't draw its strong highlight on top. The other state flags stay.
            QVERIFY(!(dark.state & QStyle::State_Selected));
            QVERIFY(dark.state & QStyle::State_Enabled);
        }
        // #5B8EF5 at 0.16 over #1C1C1E.
        const QColor band = image.pixelColor(5, 5);
        // Red: 28 + (91 - 28) × 0.16 = 38; green: 28 + (142 - 28) × 0.16 = 46; blue: 30 + (245 -
        // 30) × 0.16 = 64. One step either way allows for rounding.
        QVERIFY2(qAbs(band.red() - 38) <= 1 && qAbs(band.green() - 46) <= 1 && qAbs(band.blue() - 64) <= 1,
                 qPrintable(band.name()));
    }

    void delegatePaintsSoftSelection()
    {
        QVERIFY(!KTScreenRowDelegate::installOn(nullptr));
        setDark(true);
        QStringListModel model({"one", "two", "three"});
        QListView view;
        view.setModel(&model);
        view.resize(200, 120);
        KTScreenRowDelegate *delegate = KTScreenRowDelegate::installOn(&view);
        QVERIFY(delegate);
        QCOMPARE(view.itemDelegate(), delegate);
        // A view doesn't take ownership of its delegate, so the parent is what ties the delegate's
        // lifetime to the view.
        QCOMPARE(delegate->parent(), &view);
        // The band is translucent, so the expected pixel holds only over the screen's #1c1c1e
        // base.
        KTShellTheme::applyScreenPalette(&view);
        view.selectionModel()->select(model.index(0), QItemSelectionModel::Select);
        const QRect row = view.visualRect(model.index(0));
        const QImage shot = view.viewport()->grab().toImage();
        // Two pixels in from the right edge lies clear of the short row text, so only the
        // background is sampled.
        const QColor px = shot.pixelColor(row.right() - 2, row.center().y());
        // The soft band, not the palette's strong highlight (#0A84FF).
        QVERIFY2(qAbs(px.red() - 38) <= 2 && qAbs(px.green() - 46) <= 2 && qAbs(px.blue() - 64) <= 2,
                 qPrintable(px.name()));

        setDark(false);
        settle();
        const QImage lightShot = view.viewport()->grab().toImage();
        // In light the selection is left to the style, which fills the row with the plain
        // highlight colour, so the match is exact.
        QCOMPARE(lightShot.pixelColor(row.right() - 2, row.center().y()).name(),
                 view.palette().color(QPalette::Highlight).name());
    }
};

// This variant creates a QApplication, which the widgets and the application palette need.
QTEST_MAIN(tst_ShellTheme)
#include "tst_shelltheme.moc"
