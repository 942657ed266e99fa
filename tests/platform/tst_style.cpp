/*
 * Renders scroll bars, push buttons and unticked indicators through KTStyle and checks the
 * resulting pixels, and asks the style directly for metrics, hints and sub-control rectangles. The
 * static helpers build option structs with fixed geometry and colours, the paint helpers draw them
 * with the one style instance that initTestCase creates, and the table-driven tests feed both. The
 * last test instead installs a style on the application and clicks a real scroll bar. Pixel
 * coordinates and expected colours depend on the helpers' sizes and palette, so they have to
 * change together.
 */
#include "KTStyle.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>

// What the style paints and where it puts the scroll bar's parts.
class tst_Style : public QObject
{
    Q_OBJECT
    KTStyle *m_style = nullptr;

    // Roles not set here keep the default palette's values, so a test that depends on Base or
    // Text, such as untickedIndicatorsVisible, has to set them. The light Highlight is the accent
    // colour that the defaultButtonFill rows expect.
    static QPalette palette(bool dark)
    {
        QPalette p;
        p.setColor(QPalette::Window, dark ? QColor("#1e1e1e") : QColor("#ececec"));
        p.setColor(QPalette::Highlight, dark ? QColor("#0a84ff") : QColor("#007aff"));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::ButtonText, QColor("#1d1d1f"));
        p.setColor(QPalette::Button, QColor("#fafafa"));
        return p;
    }

    // Gives a bar 12 px thick with its origin at 0,0, so the rectangles the style returns read
    // directly as offsets along the bar. Position and value are kept equal, as on a bar that is at
    // rest.
    static QStyleOptionSlider bar(Qt::Orientation orientation, int length, int minimum, int maximum, int pageStep,
                                  int position)
    {
        QStyleOptionSlider opt;
        opt.orientation = orientation;
        opt.rect = orientation == Qt::Horizontal ? QRect(0, 0, length, 12) : QRect(0, 0, 12, length);
        opt.minimum = minimum;
        opt.maximum = maximum;
        opt.pageStep = pageStep;
        opt.sliderPosition = position;
        opt.sliderValue = position;
        opt.state = QStyle::State_Enabled;
        // The horizontal state flag is separate from the orientation field, and a style may read
        // either, so the two must agree.
        if (orientation == Qt::Horizontal)
            opt.state |= QStyle::State_Horizontal;
        return opt;
    }

    // A new QImage holds undefined pixels. Clearing it to transparent lets the callers read alpha
    // 0 as "the style painted nothing here".
    QImage paintBar(const QStyleOptionSlider &opt)
    {
        QImage image(opt.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        m_style->drawComplexControl(QStyle::CC_ScrollBar, &opt, &painter);
        return image;
    }

    // The element picks the bevel or the label alone, so the fill can be sampled without text over
    // it and the text without a fill behind it.
    QImage paintButton(QStyle::ControlElement element, QStyleOptionButton opt)
    {
        QImage image(opt.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        m_style->drawControl(element, &opt, &painter);
        return image;
    }

    // The label test needs glyph pixels with alpha 255, so the text has to be drawable and fit in
    // 120 by 32.
    static QStyleOptionButton button(QStyleOptionButton::ButtonFeatures features, QStyle::State state)
    {
        QStyleOptionButton opt;
        opt.rect = QRect(0, 0, 120, 32);
        opt.features = features;
        opt.state = state;
        opt.palette = palette(false);
        opt.text = QStringLiteral("WWWWWW");
        return opt;
    }

private Q_SLOTS:
    // One instance serves all the tests. With Fusion as its base, metricsAndHints can compare a
    // metric with that of a plain Fusion style.
    void initTestCase() { m_style = new KTStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
    void cleanupTestCase() { delete m_style; }

    // An unticked check box or radio button keeps an outline that stands out from the field it
    // sits on, in the light and the dark palette.
    void untickedIndicatorsVisible_data()
    {
        // Qt Test pairs a slot with the one of the same name plus _data. The enum travels as int
        // and is cast back where it is used.
        QTest::addColumn<int>("element");
        QTest::addColumn<bool>("dark");
        for (bool dark : {false, true}) {
            QTest::addRow("check box %s", dark ? "dark" : "light") << int(QStyle::PE_IndicatorCheckBox) << dark;
            QTest::addRow("radio button %s", dark ? "dark" : "light") << int(QStyle::PE_IndicatorRadioButton) << dark;
        }
    }
    void untickedIndicatorsVisible()
    {
        QFETCH(int, element);
        QFETCH(bool, dark);
        QPalette p = palette(dark);
        // Must equal the Window colour from palette(), because it stands in for the background the
        // indicator is drawn on.
        const QColor field = dark ? QColor("#1e1e1e") : QColor("#ececec");
        p.setColor(QPalette::Base, dark ? QColor("#1c1c1e") : QColor("#ffffff"));
        p.setColor(QPalette::Text, dark ? QColor("#e8e8ea") : QColor("#1d1d1f"));
        p.setColor(QPalette::WindowText, p.color(QPalette::Text));
        QStyleOptionButton opt;
        opt.rect = QRect(0, 0, 16, 16);
        opt.state = QStyle::State_Enabled | QStyle::State_Off;
        opt.palette = p;
        QImage image(opt.rect.size(), QImage::Format_ARGB32);
        image.fill(field);
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter painter(&image);
            m_style->drawPrimitive(QStyle::PrimitiveElement(element), &opt, &painter);
        }
        // Keeps the largest lightness difference from the field over all pixels. The indicator's
        // Base fill cannot reach 40 alone: white on #ececec gives 255 - 236 = 19, and #1c1c1e on
        // #1e1e1e gives 1. Some pixel has to contrast more than the fill does.
        int strongest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                strongest = std::max(strongest, std::abs(QColor(image.pixel(x, y)).lightness() - field.lightness()));
        QVERIFY2(strongest >= 40, qPrintable(QStringLiteral("outline differs by %1 in lightness").arg(strongest)));
    }

    void metricsAndHints()
    {
        // The same 12 and 28 appear in bar() and in the scrollBarParts rows, so a new metric means
        // new numbers there too.
        QCOMPARE(m_style->pixelMetric(QStyle::PM_ScrollBarExtent), 12);
        QCOMPARE(m_style->pixelMetric(QStyle::PM_ScrollBarSliderMin), 28);
        // This hint makes a left click on the track jump to the point, which
        // trackClickJumpsToThePoint tries on a widget.
        QCOMPARE(m_style->styleHint(QStyle::SH_ScrollBar_LeftClickAbsolutePosition), 1);
        QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"));
        // A metric that should come through from the base style unchanged.
        QCOMPARE(m_style->pixelMetric(QStyle::PM_ButtonMargin), fusion->pixelMetric(QStyle::PM_ButtonMargin));
        delete fusion;
    }

    // With the minimum at 0, the expected slider length is length * pageStep / (maximum +
    // pageStep), at least 28 and at most the bar. The start is (length - slider) * position /
    // maximum, and the add-page part is what remains. In "middle" that gives 200 * 100 / 200 =
    // 100, then 100 * 50 / 100 = 50, and 50 px left over.
    void scrollBarParts_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("pageStep");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("sliderStart");
        QTest::addColumn<int>("sliderLength");
        QTest::addColumn<int>("addPageLength");
        // 200 px for 100 + 100: half the bar.
        QTest::newRow("at minimum") << int(Qt::Horizontal) << 200 << 100 << 100 << 0 << 0 << 100 << 100;
        QTest::newRow("at maximum") << int(Qt::Horizontal) << 200 << 100 << 100 << 100 << 100 << 100 << 0;
        QTest::newRow("middle") << int(Qt::Vertical) << 200 << 100 << 100 << 50 << 50 << 100 << 50;
        // A maximum equal to the minimum leaves nothing to scroll, so the slider takes the full
        // length and both page areas are empty.
        QTest::newRow("no range") << int(Qt::Horizontal) << 200 << 0 << 10 << 0 << 0 << 200 << 0;
        // 1000 * 10 / 10010 is under 1 px, so the minimum of 28 applies, and at the maximum the
        // slider starts at 1000 - 28 = 972.
        QTest::newRow("tiny thumb grows to 28") << int(Qt::Vertical) << 1000 << 10000 << 10 << 10000 << 972 << 28 << 0;
        // The bar is shorter than the 28 px minimum, so the slider is cut to 20 px and stays at 0
        // although the position is halfway.
        QTest::newRow("short bar") << int(Qt::Horizontal) << 20 << 100 << 1 << 50 << 0 << 20 << 0;
    }

    void scrollBarParts()
    {
        QFETCH(int, orientation);
        QFETCH(int, length);
        QFETCH(int, maximum);
        QFETCH(int, pageStep);
        QFETCH(int, position);
        QFETCH(int, sliderStart);
        QFETCH(int, sliderLength);
        QFETCH(int, addPageLength);
        const auto o = Qt::Orientation(orientation);
        const QStyleOptionSlider opt = bar(o, length, 0, maximum, pageStep, position);
        // Reduces a rectangle to its start and extent on the scrolling axis, so one set of checks
        // serves both orientations.
        auto along = [o](const QRect &r) { return o == Qt::Horizontal ? qMakePair(r.left(), r.width()) : qMakePair(r.top(), r.height()); };
        auto across = [o](const QRect &r) { return o == Qt::Horizontal ? r.height() : r.width(); };

        const QRect slider = m_style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider);
        QCOMPARE(along(slider), qMakePair(sliderStart, sliderLength));
        QCOMPARE(across(slider), 12);
        const QRect subPage = m_style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSubPage);
        // The sub-page area ends where the slider starts and the add-page area begins where it
        // ends, so the three parts tile the bar without gap or overlap.
        QCOMPARE(along(subPage), qMakePair(0, sliderStart));
        const QRect addPage = m_style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddPage);
        QCOMPARE(along(addPage), qMakePair(sliderStart + sliderLength, addPageLength));
        // There are no arrow buttons: both line parts are null and the groove is the entire bar.
        QVERIFY(m_style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddLine).isNull());
        QVERIFY(m_style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSubLine).isNull());
        QCOMPARE(m_style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove), opt.rect);
    }

    // The light thumb is translucent black, alpha 0x4d (77, about 30%) at rest and 0x73 (115,
    // about 45%) when hovered or dragged. The dark thumb is opaque grey.
    void thumbColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("expected"); // #AARRGGBB
        QTest::newRow("light idle") << false << 0 << "#4d000000";
        QTest::newRow("light hover") << false << int(QStyle::State_MouseOver) << "#73000000";
        QTest::newRow("light dragged") << false << int(QStyle::State_Sunken) << "#73000000";
        QTest::newRow("dark idle") << true << 0 << "#ff5a5a5a";
        QTest::newRow("dark hover") << true << int(QStyle::State_MouseOver) << "#ff7a7a7a";
        QTest::newRow("dark dragged") << true << int(QStyle::State_Sunken) << "#ff7a7a7a";
    }

    void thumbColours()
    {
        QFETCH(bool, dark);
        QFETCH(int, state);
        QFETCH(QString, expected);
        // Half the bar is slider, x 0 to 99, so x = 50 samples the thumb and x = 150 the bare
        // track.
        QStyleOptionSlider opt = bar(Qt::Horizontal, 200, 0, 100, 100, 0);
        opt.palette = palette(dark);
        opt.state |= QStyle::State(state);
        // Set in the idle rows as well: an active slider without the hover or sunken flag must
        // still get the idle colour.
        opt.activeSubControls = QStyle::SC_ScrollBarSlider;
        const QImage image = paintBar(opt);
        QCOMPARE(image.pixelColor(50, 6).name(QColor::HexArgb), expected);
        // Inset: 3 px across, 2 px along; the track stays unpainted.
        QCOMPARE(image.pixelColor(50, 1).alpha(), 0);
        QCOMPARE(image.pixelColor(150, 6).alpha(), 0);
        QCOMPARE(image.pixelColor(0, 6).alpha(), 0);
    }

    // The slider rectangle still spans the full bar when there is no range (see the "no range"
    // row), yet nothing may be drawn. The dark thumb is opaque, so a painted one would show at
    // once.
    void emptyRangePaintsNothing()
    {
        QStyleOptionSlider opt = bar(Qt::Vertical, 200, 0, 0, 10, 0);
        opt.palette = palette(true);
        const QImage image = paintBar(opt);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixelColor(x, y).alpha(), 0);
    }

    // The accent fill needs a default button that is enabled and not flat; each of the last three
    // rows drops one of these conditions.
    void defaultButtonFill_data()
    {
        QTest::addColumn<int>("features");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("expected"); // empty: not the accent look
        const int enabled = int(QStyle::State_Enabled);
        QTest::newRow("default") << int(QStyleOptionButton::DefaultButton) << enabled << "#007aff";
        QTest::newRow("pressed") << int(QStyleOptionButton::DefaultButton) << (enabled | int(QStyle::State_Sunken))
                                 << QColor("#007aff").darker(120).name();
        // The accent's HSV value is already at its maximum, so lighter(108) lowers the saturation
        // instead and red rises from 0 to about 20.
        QTest::newRow("hovered") << int(QStyleOptionButton::DefaultButton) << (enabled | int(QStyle::State_MouseOver))
                                 << QColor("#007aff").lighter(108).name();
        QTest::newRow("with menu") << int(QStyleOptionButton::DefaultButton | QStyleOptionButton::HasMenu) << enabled
                                   << "#007aff";
        QTest::newRow("disabled") << int(QStyleOptionButton::DefaultButton) << 0 << "";
        QTest::newRow("flat") << int(QStyleOptionButton::DefaultButton | QStyleOptionButton::Flat) << enabled << "";
        QTest::newRow("plain") << int(QStyleOptionButton::None) << enabled << "";
    }

    void defaultButtonFill()
    {
        QFETCH(int, features);
        QFETCH(int, state);
        QFETCH(QString, expected);
        const QStyleOptionButton opt = button(QStyleOptionButton::ButtonFeatures(features), QStyle::State(state));
        const QImage image = paintButton(QStyle::CE_PushButtonBevel, opt);
        if (expected.isEmpty()) {
            // Only rules out the exact accent at the centre; what these buttons do look like is
            // left open.
            QVERIFY(image.pixelColor(60, 16) != QColor("#007aff"));
        } else {
            // The rows hold #RRGGBB, so "#007aff" becomes "#ff007aff" here, which also demands
            // full opacity.
            QCOMPARE(image.pixelColor(60, 16).name(QColor::HexArgb), "#ff" + expected.mid(1));
            QCOMPARE(image.pixelColor(0, 16).alpha(), 0); // 1 px inset, no frame
            // No menu arrow: the right end is filled like the rest.
            QCOMPARE(image.pixelColor(110, 16), image.pixelColor(60, 16));
        }
    }

    void defaultButtonLabelUsesHighlightedText()
    {
        // Collects the distinct colours of fully opaque pixels. Antialiased glyph edges have lower
        // alpha and are skipped.
        auto textColours = [this](QStyleOptionButton::ButtonFeatures features) {
            const QImage image = paintButton(QStyle::CE_PushButtonLabel, button(features, QStyle::State_Enabled));
            QSet<QRgb> opaque;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) == 255)
                        opaque.insert(image.pixel(x, y));
            return opaque;
        };
        const QSet<QRgb> accent = textColours(QStyleOptionButton::DefaultButton);
        // Tells a label that drew nothing apart from one in the wrong colour.
        QVERIFY(!accent.isEmpty());
        QCOMPARE(accent, QSet<QRgb>{qRgb(255, 255, 255)});
        const QSet<QRgb> plain = textColours(QStyleOptionButton::None);
        QVERIFY(plain.contains(QColor("#1d1d1f").rgb()));
        QVERIFY(!plain.contains(qRgb(255, 255, 255)));
    }

    void trackClickJumpsToThePoint()
    {
        // The widget takes its style from the application, which owns the style it is given, so
        // this is a separate instance from m_style.
        QApplication::setStyle(new KTStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
        QScrollBar scrollBar(Qt::Horizontal);
        scrollBar.setRange(0, 1000);
        scrollBar.setPageStep(10);
        scrollBar.resize(400, 12);
        scrollBar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scrollBar));
        // The page step alone would give a 4 px thumb, so 28 px applies and leaves 400 - 28 = 372
        // px of travel. Centring the thumb on x = 300 puts its start at 286, and 286 * 1000 / 372
        // is about 769, within the allowed 720 to 780.
        QTest::mouseClick(&scrollBar, Qt::LeftButton, {}, QPoint(300, 6));
        // The thumb's centre moves under the click: about three quarters of the range.
        QVERIFY2(qAbs(scrollBar.value() - 750) <= 30, qPrintable(QString::number(scrollBar.value())));
        QCOMPARE(scrollBar.sizeHint().height(), 12);
    }
};

// Styles and widgets need the QApplication this macro creates. The moc output is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_Style)
#include "tst_style.moc"
