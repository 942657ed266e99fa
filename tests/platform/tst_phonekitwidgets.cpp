/*
 * Checks colours, fonts, symbol buttons and text lines in light and dark mode. The appearance mode
 * is shared by the whole process, so init returns it to light before each test and the tests
 * switch to dark themselves. Colours are looked up anew after such a switch, and a symbol button
 * has to rebuild its icon in response to it. Painted results are judged by sampling or counting
 * pixels in images, which avoids tying the checks to one font. Clicks are tested by sending events
 * straight to a text line whose parent counts what is passed on.
 */
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTShellTheme.h"
#include "KTSymbolButton.h"
#include "KTTextLine.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <functional>

using KTPhoneKit::KTTextLine;

namespace {

// Has to return void because QCOMPARE leaves the function with a bare return; a mismatch is
// recorded as a failure, but the calling test goes on.
void setDark(bool dark)
{
    KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
    QCOMPARE(KTAppearance::instance()->isDark(), dark);
}

// The colour of the most covered pixel of an icon's normal pixmap, made opaque.
QColor iconColour(const QIcon &icon, int size)
{
    const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    // Invalid until the first pixel is read. Edge pixels are partly transparent and may round
    // their colour, so the pixel with the highest alpha is the best sample; on a tie the first one
    // stays.
    QColor best;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!best.isValid() || image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
    best.setAlpha(255);
    return best;
}

QColor opaque(QColor c)
{
    c.setAlpha(255);
    return c;
}

// Counts rows that hold any pixel of the given colour (red channel > 200, others < 80).
int redRows(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Faint edges do not count: red at half coverage over white has green and blue near
            // 128.
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

// A parent that records the mouse events its child passed on.
class Recorder : public QWidget
{
public:
    int presses = 0;
    int releases = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
};

// Delivers at once and straight to the target, even when pos lies outside it, as happens in real
// use while a button is held down. An event the target ignores goes on to its parent. The set of
// held buttons is as in a real event: the button itself on press, none on release.
void sendMouse(QWidget *target, QEvent::Type type, Qt::MouseButton button, QPoint pos)
{
    QMouseEvent event(type, QPointF(pos), target->mapToGlobal(QPointF(pos)), button,
                      type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class tst_PhoneKitWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { setDark(false); }

    void statusColours_data()
    {
        // The rows hold functions, not colours, because the colour depends on the mode at the time
        // of the call.
        QTest::addColumn<std::function<QColor()>>("colour");
        QTest::addColumn<QString>("dark");
        QTest::addColumn<QString>("light");
        QTest::newRow("green") << std::function<QColor()>(KTPhoneKit::greenColor) << "#30d158" << "#34c759";
        QTest::newRow("red") << std::function<QColor()>(KTPhoneKit::redColor) << "#ff453a" << "#ff3b30";
        QTest::newRow("orange") << std::function<QColor()>(KTPhoneKit::orangeColor) << "#ff9f0a" << "#ff9500";
        QTest::newRow("blue") << std::function<QColor()>(KTPhoneKit::blueColor) << "#0a84ff" << "#007aff";
        QTest::newRow("teal") << std::function<QColor()>(KTPhoneKit::tealColor) << "#40c8e0" << "#30b0c7";
    }
    void statusColours()
    {
        QFETCH(std::function<QColor()>, colour);
        QFETCH(QString, dark);
        QFETCH(QString, light);
        QCOMPARE(colour().name(), light);
        QCOMPARE(colour().alpha(), 255);
        setDark(true);
        QCOMPARE(colour().name(), dark);
    }

    void textColoursFollowTheTheme()
    {
        QCOMPARE(KTPhoneKit::secondaryTextColor(), KTShellTheme::secondaryTextColor());
        QCOMPARE(KTPhoneKit::separatorColor(), KTShellTheme::separatorColor());
        const QColor lightPrimary = KTPhoneKit::primaryTextColor();
        QCOMPARE(opaque(lightPrimary).name(), QApplication::palette().color(QPalette::WindowText).name());
        // Light text is the palette's colour at 85 percent opacity; the margin allows for rounding
        // of the stored alpha.
        QVERIFY(qAbs(lightPrimary.alphaF() - 0.85f) < 0.01f);
        setDark(true);
        QCOMPARE(KTPhoneKit::backgroundColor().name(), QStringLiteral("#1e1e1e"));
        QVERIFY(opaque(KTPhoneKit::primaryTextColor()) != opaque(lightPrimary));
    }

    void fonts()
    {
        // 11.5 rounds up to 12, and sizes that would round to zero or lie below it are raised to
        // 1, since Qt refuses a pixel size of zero or less.
        QCOMPARE(KTPhoneKit::font(11.5, 600).pixelSize(), 12);
        QCOMPARE(KTPhoneKit::font(11.5, 600).weight(), QFont::DemiBold);
        QCOMPARE(KTPhoneKit::font(0.2, 400).pixelSize(), 1);
        QCOMPARE(KTPhoneKit::font(-5, 400).pixelSize(), 1);
        QCOMPARE(KTPhoneKit::font(13, 400).family(), QApplication::font().family());
        QLabel label;
        KTPhoneKit::applyFont(&label, 20, 700);
        QCOMPARE(label.font().pixelSize(), 20);
        QCOMPARE(label.font().weight(), QFont::Bold);
    }

    void symbolButton()
    {
        QWidget parent;
        // An invalid colour asks for the theme's secondary text colour, which follows the mode; a
        // valid one stays fixed.
        QToolButton *themed = KTPhoneKit::makeSymbolButton("phone.fill", "Call", QColor(), &parent, 14);
        QToolButton *fixed = KTPhoneKit::makeSymbolButton("phone.fill", "Call", QColor(Qt::red), &parent, 14);
        QCOMPARE(themed->parent(), &parent);
        QCOMPARE(themed->iconSize(), QSize(16, 16));
        QCOMPARE(themed->toolTip(), QStringLiteral("Call"));
        QVERIFY(themed->autoRaise());
        QCOMPARE(themed->focusPolicy(), Qt::NoFocus);
        QCOMPARE(themed->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(themed->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(themed->icon().pixmap(QSize(16, 16)).deviceIndependentSize(), QSizeF(16, 16));

        QCOMPARE(iconColour(themed->icon(), 16).name(), opaque(KTShellTheme::secondaryTextColor()).name());
        // The key changes with a new icon even when it looks the same, so it reveals a rebuild of
        // the red button, whose colour gives nothing away.
        const qint64 fixedKey = fixed->icon().cacheKey();
        setDark(true);
        QCOMPARE(iconColour(themed->icon(), 16).name(), opaque(KTShellTheme::secondaryTextColor()).name());
        // A literal value, so that the line above cannot pass with a theme colour that never
        // changed.
        QCOMPARE(iconColour(themed->icon(), 16).name(), QStringLiteral("#ffffff"));
        QCOMPARE(iconColour(fixed->icon(), 16), QColor(Qt::red));
        QVERIFY(fixed->icon().cacheKey() != fixedKey); // rebuilt all the same
        // Deleted before the switch back, which would reach a freed button if its connection
        // outlived it.
        delete themed;
        setDark(false); // the dead button's handler is gone with it
    }

    void textLineDefaults()
    {
        KTTextLine line(QStringLiteral("Hello"));
        QCOMPARE(line.text(), QStringLiteral("Hello"));
        QCOMPARE(line.maximumLines(), 1);
        QCOMPARE(line.colorRole(), int(KTTextLine::Primary));
        QVERIFY(!line.color().isValid());
        QCOMPARE(line.alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(line.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(line.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
        QVERIFY(!line.hasHeightForWidth());
        const QFontMetrics fm(line.font());
        QCOMPARE(line.sizeHint(), QSize(fm.horizontalAdvance("Hello") + 2, fm.height()));
        QCOMPARE(line.minimumSizeHint(), QSize(10, fm.height()));
        line.setText(QString(500, u'x'));
        QCOMPARE(line.sizeHint().width(), 400);

        // Negative limits become 0, which stands for no limit. Without a limit the height depends
        // on the width, and the size policy has to be kept in step with that.
        line.setMaximumLines(-3);
        QCOMPARE(line.maximumLines(), 0);
        QVERIFY(line.hasHeightForWidth());
        QVERIFY(line.sizePolicy().hasHeightForWidth());
        line.setMaximumLines(1);
        QVERIFY(!line.sizePolicy().hasHeightForWidth());

        // Setting a colour selects the Custom role, and choosing a role afterwards overrides the
        // colour again.
        line.setColor(Qt::green);
        QCOMPARE(line.colorRole(), int(KTTextLine::Custom));
        QCOMPARE(line.textColor(), QColor(Qt::green));
        line.setColorRole(KTTextLine::Tertiary);
        QCOMPARE(line.textColor(), KTShellTheme::tertiaryTextColor());
        line.setColorRole(42);
        QCOMPARE(line.textColor(), KTPhoneKit::primaryTextColor());
    }

    void sameTextNoGeometryUpdate()
    {
        QWidget parent;
        auto *line = new KTTextLine(QStringLiteral("Same"), &parent);
        parent.show();
        // Lets the requests caused by showing the window drain first, so the count starts clean.
        // The parent has to be visible, as no request would be posted to a hidden one.
        QCoreApplication::processEvents();
        int layoutRequests = 0;
        struct Filter : QObject
        {
            int *count;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::LayoutRequest)
                    ++*count;
                return false;
            }
        } filter;
        filter.count = &layoutRequests;
        parent.installEventFilter(&filter);
        line->setText(QStringLiteral("Same"));
        QCoreApplication::processEvents();
        QCOMPARE(layoutRequests, 0);
        line->setText(QStringLiteral("Other"));
        QCoreApplication::processEvents();
        QVERIFY(layoutRequests > 0);
    }

    void wrapping()
    {
        QFont font = KTPhoneKit::font(13, 400);
        const QFontMetrics fm(font);
        // Exactly as wide as the first three words, so the first break is known whatever the font.
        const int width = fm.horizontalAdvance(QStringLiteral("alpha beta gamma"));
        const QString text = QStringLiteral("alpha beta gamma delta epsilon zeta\n"
                                            "eta theta iota kappa\nlambda mu nu xi omicron");
        const QStringList all = KTPhoneKit::wrapLines(text, font, width, 0);
        QVERIFY(all.size() >= 5);
        QCOMPARE(all.first(), QStringLiteral("alpha beta gamma"));
        for (const QString &line : all)
            QVERIFY2(fm.horizontalAdvance(line) <= width, qPrintable(line));

        const QStringList two = KTPhoneKit::wrapLines(text, font, width, 2);
        QCOMPARE(two.size(), 2);
        QCOMPARE(two.at(0), QStringLiteral("alpha beta gamma"));
        // The last line allowed takes all the remaining text, with line feeds turned into spaces,
        // and is shortened with an ellipsis.
        QCOMPARE(two.at(1), fm.elidedText(QStringLiteral("delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron"),
                                          Qt::ElideRight, width));
        QVERIFY(two.at(1).endsWith(QChar(0x2026)));

        // With a limit of two, the blank line merges into the last line and disappears; without a
        // limit it keeps its place.
        QCOMPARE(KTPhoneKit::wrapLines(QStringLiteral("first\n\nthird"), font, 500, 2),
                 QStringList({"first", "third"}));
        QCOMPARE(KTPhoneKit::wrapLines(QStringLiteral("first\n\nthird"), font, 500, 0),
                 QStringList({"first", "", "third"}));
        QVERIFY(KTPhoneKit::wrapLines(QString(), font, 100, 0).isEmpty());
        QVERIFY(KTPhoneKit::wrapLines(QStringLiteral("x"), font, 0, 0).isEmpty());

        // A word wider than the line is broken inside.
        const QStringList broken = KTPhoneKit::wrapLines(QString(40, u'w'), font, fm.horizontalAdvance("wwww"), 0);
        QVERIFY(broken.size() >= 10);
    }

    void heightForWidth()
    {
        // Braces are needed: with parentheses this would declare a function.
        KTTextLine line{QString()};
        line.setMaximumLines(3);
        const QFontMetrics fm(line.font());
        // Empty text still takes up one line. Further down, four lines under a limit of three
        // measure three line spacings, while a single-line label measures just the font height,
        // without the leading.
        QCOMPARE(line.heightForWidth(100), fm.lineSpacing());
        line.setText(QStringLiteral("one\ntwo\nthree\nfour"));
        QCOMPARE(line.heightForWidth(300), 3 * fm.lineSpacing());
        line.setMaximumLines(1);
        QCOMPARE(line.heightForWidth(300), fm.height());
    }

    void painting()
    {
        KTTextLine line{QString()};
        line.setColor(Qt::red);
        line.resize(300, 200);
        QImage blank = line.grab().toImage();
        QCOMPARE(redRows(blank), 0);

        // One line: line feeds become spaces.
        line.setText(QStringLiteral("first\nsecond"));
        const int oneLine = redRows(line.grab().toImage());
        QVERIFY(oneLine > 0);
        QVERIFY(oneLine <= QFontMetrics(line.font()).height());

        line.setMaximumLines(0);
        const int threeLines = [&] {
            line.setText(QStringLiteral("a\nb\nc"));
            return redRows(line.grab().toImage());
        }();
        // The letters a, b and c are no taller than the tallest ones before, so more than twice
        // that ink needs three lines.
        QVERIFY(threeLines > 2 * oneLine);

        // Painting stops at the first line that would end more than 1 pixel below the widget.
        const QFontMetrics fm(line.font());
        // With a line spacing of 16 and a height of 15 the widget is 29 high; the second line
        // would end at 31, two pixels below, and is left out.
        line.resize(300, fm.lineSpacing() + fm.height() - 2);
        const QImage cut = line.grab().toImage();
        const QImage top = cut.copy(0, 0, 300, fm.lineSpacing());
        QCOMPARE(redRows(cut), redRows(top));
    }

    void clicks()
    {
        Recorder parent;
        auto *line = new KTTextLine(QStringLiteral("Link"), &parent);
        line->setGeometry(0, 0, 100, 20);

        // Without a callback everything reaches the parent.
        sendMouse(line, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
        sendMouse(line, QEvent::MouseButtonRelease, Qt::LeftButton, {5, 5});
        QCOMPARE(parent.presses, 1);
        QCOMPARE(parent.releases, 1);

        int clicked = 0;
        line->onClick = [&clicked] { ++clicked; };
        sendMouse(line, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
        sendMouse(line, QEvent::MouseButtonRelease, Qt::LeftButton, {5, 5});
        QCOMPARE(clicked, 1);
        QCOMPARE(parent.presses, 1);
        QCOMPARE(parent.releases, 1);

        // Released outside: nothing.
        sendMouse(line, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
        // An x of 150 is outside the 100 pixel width. The press was kept, yet the release goes on
        // to the parent.
        sendMouse(line, QEvent::MouseButtonRelease, Qt::LeftButton, {150, 5});
        QCOMPARE(clicked, 1);
        QCOMPARE(parent.releases, 2);

        // The right button never clicks.
        sendMouse(line, QEvent::MouseButtonPress, Qt::RightButton, {5, 5});
        sendMouse(line, QEvent::MouseButtonRelease, Qt::RightButton, {5, 5});
        QCOMPARE(clicked, 1);
        QCOMPARE(parent.presses, 2);
    }
};

QTEST_MAIN(tst_PhoneKitWidgets)
#include "tst_phonekitwidgets.moc"
