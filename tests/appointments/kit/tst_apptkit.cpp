// The appointment interface kit: colours per appearance, fonts and buttons, the label, popover
// placement against the screen, and the alert dialog's buttons, answers and plain text.
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTAppearance.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cmath>

namespace {
// Switches the one shared appearance object, and the setting stays after the test that made it. A
// test that depends on colours therefore sets the mode itself first. A failed comparison returns
// from this helper alone; the calling test goes on.
void useAppearance(bool dark)
{
    KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
    QCOMPARE(KTAppearance::instance()->isDark(), dark);
}

// Paints a widget into an image of its own size without needing it on screen. The transparent
// start keeps unpainted pixels equal between two renderings, so images can be compared as a whole.
QImage rendered(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

// Returns the first visible top-level dialog, or null when there is none. This is unambiguous as
// long as one alert is open at a time, so a test waits for its alert to be deleted before it opens
// the next.
QDialog *openAlert()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Finds a button by its object name, which carries the index the completion receives, so the
// lookup depends on neither the text nor the position. Gives null when there is no such index.
QPushButton *alertButton(QDialog *dialog, int index)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("apptAlertButton%1").arg(index));
}

// A popup of a fixed size, as the popovers are.
QFrame *popupOfSize(QSize size)
{
    // The popup deletes itself after being closed, so a caller should hold it in a QPointer.
    auto *popup = new QFrame(nullptr, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFixedSize(size);
    return popup;
}
} // namespace

class tst_ApptKit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A row describes one of three outcomes: the window text colour with an alpha, a fixed colour,
    // or, with neither given, the plain text colour. Roles are passed as integers so that a number
    // outside the enumeration can be tried as well.
    void colours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("role");
        QTest::addColumn<double>("textAlpha"); // < 0: not a WindowText role
        QTest::addColumn<QColor>("fixed"); // invalid: a palette colour
        QTest::newRow("dark primary") << true << 0 << 0.88 << QColor();
        QTest::newRow("light secondary") << false << 1 << 0.5 << QColor();
        QTest::newRow("dark secondary") << true << 1 << 0.55 << QColor();
        QTest::newRow("light tertiary above dark") << false << 2 << 0.26 << QColor();
        QTest::newRow("dark tertiary") << true << 2 << 0.25 << QColor();
        QTest::newRow("dark separator") << true << 3 << 0.16 << QColor();
        QTest::newRow("light separator") << false << 3 << 0.12 << QColor();
        QTest::newRow("dark red") << true << 7 << -1.0 << QColor(0xFF, 0x45, 0x3A);
        QTest::newRow("light red") << false << 7 << -1.0 << QColor(0xFF, 0x3B, 0x30);
        QTest::newRow("dark green") << true << 8 << -1.0 << QColor(0x30, 0xD1, 0x58);
        QTest::newRow("light teal") << false << 9 << -1.0 << QColor(0x30, 0xB0, 0xC7);
        QTest::newRow("light blue") << false << 10 << -1.0 << QColor(0x00, 0x7A, 0xFF);
        QTest::newRow("white") << true << 11 << -1.0 << QColor(Qt::white);
        // Role 12 matches nothing, so the answer is the full text colour and not an invalid one.
        QTest::newRow("outside the roles") << false << 12 << -2.0 << QColor();
    }
    void colours()
    {
        QFETCH(bool, dark);
        QFETCH(int, role);
        QFETCH(double, textAlpha);
        QFETCH(QColor, fixed);
        useAppearance(dark);
        // Read after the switch, because the palette changes with the appearance.
        const QColor text = QGuiApplication::palette().color(QPalette::WindowText);
        const QColor got = apptColor(ApptColorRole(role));
        if (fixed.isValid()) {
            QCOMPARE(got, fixed);
        } else if (textAlpha >= 0) {
            // rgb() leaves the alpha out, so this checks that the hue is the text's own before the
            // alpha is compared.
            QCOMPARE(got.rgb(), text.rgb());
            QColor expected = text;
            // The expected alpha passes through QColor too and is rounded the same way as the
            // result; comparing 0.88 as a double could fail on rounding alone.
            expected.setAlphaF(float(textAlpha));
            QCOMPARE(got, expected);
        } else {
            QCOMPARE(got, text);
        }
        // These two roles follow the palette directly in both appearances, so they are checked on
        // every row whatever its role.
        QCOMPARE(apptColor(ApptColorRole::Base), QGuiApplication::palette().color(QPalette::Base));
        QCOMPARE(apptColor(ApptColorRole::Accent), QGuiApplication::palette().color(QPalette::Highlight));
    }

    void alphaAndFonts()
    {
        QCOMPARE(apptColorWithAlpha(Qt::red, 1.7).alphaF(), 1.0f);
        QCOMPARE(apptColorWithAlpha(Qt::red, -0.3).alphaF(), 0.0f);
        // NaN compares false with everything, so a plain minimum and maximum could let it through;
        // it has to end as fully transparent.
        QCOMPARE(apptColorWithAlpha(Qt::red, std::nan("")).alphaF(), 0.0f);
        // Pixel sizes are whole numbers: 10.5 is rounded up to 11, and 0.2 is raised to 1 because
        // a font cannot have a pixel size of 0.
        QCOMPARE(apptFont(10.5, 500).pixelSize(), 11);
        QCOMPARE(apptFont(10.5, 500).weight(), QFont::Medium);
        QCOMPARE(apptFont(0.2, 400).pixelSize(), 1);
        QCOMPARE(apptItalicFont(12).style(), QFont::StyleItalic);
        QCOMPARE(apptFont(9, 700).family(), QApplication::font().family());
    }

    void buttons()
    {
        QWidget parent;
        QPushButton *narrow = apptSmallButton(QStringLiteral("i"), &parent);
        // A short text does not shrink the button below 40 pixels. A longer one, as below, gets
        // its width in the button's font plus 20.
        QCOMPARE(narrow->width(), 40);
        QCOMPARE(narrow->height(), 22);
        const QString longText = QStringLiteral("Share booking link with everyone");
        QPushButton *wide = apptSmallButton(longText, &parent);
        QCOMPARE(wide->width(), QFontMetrics(apptFont(11, 400)).horizontalAdvance(longText) + 20);
        // The button can be reached with Tab, but a click does not take the focus away from the
        // field being edited.
        QCOMPARE(wide->focusPolicy(), Qt::TabFocus);

        QPushButton *link = apptLinkButton(QStringLiteral("Edit hours"), &parent, 12);
        // A link button is fitted to its text plus 12, measured in the font size passed in.
        QCOMPARE(link->width(), QFontMetrics(apptFont(12, 400)).horizontalAdvance(QStringLiteral("Edit hours")) + 12);
        QVERIFY(link->isFlat());
        useAppearance(true);
        // The button already exists when the appearance changes, so its palette must be updated by
        // the switch itself, in both directions.
        QCOMPARE(link->palette().color(QPalette::ButtonText), apptColor(ApptColorRole::Accent));
        useAppearance(false);
        QCOMPARE(link->palette().color(QPalette::ButtonText), apptColor(ApptColorRole::Accent));

        // A button bound again takes the new role at the next switch instead of the first one.
        QPushButton *plain = apptSmallButton(QStringLiteral("Delete"), &parent);
        // Bound twice before the switch. If the first binding stayed active, the switch could
        // bring its colour back over the red one.
        apptSetButtonColorRole(plain, ApptColorRole::SecondaryText);
        apptSetButtonColorRole(plain, ApptColorRole::Red);
        // A null button is accepted and ignored.
        apptSetButtonColorRole(nullptr, ApptColorRole::Red);
        useAppearance(true);
        // The disabled state is checked as well: Qt keeps a separate colour for it, which would
        // otherwise stay the palette's own.
        QCOMPARE(plain->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(0xFF, 0x45, 0x3A));
        useAppearance(false);
        QCOMPARE(plain->palette().color(QPalette::ButtonText), QColor(0xFF, 0x3B, 0x30));
    }

    // What the label paints, against a painter drawing the expected line in the same place.
    void labelPainting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("elide");
        QTest::addColumn<bool>("wrap");
        QTest::newRow("long text, one elided line")
            << QStringLiteral("Quarterly planning with the whole regional team") << int(Qt::ElideRight) << false;
        QTest::newRow("middle elision") << QStringLiteral("room-3f-north-wing-conference@example.com")
                                        << int(Qt::ElideMiddle) << false;
        QTest::newRow("markup shows literally") << QStringLiteral("<b>Acme</b> &amp; Co") << int(Qt::ElideRight)
                                                << false;
        QTest::newRow("no elision paints as QLabel") << QStringLiteral("Quarterly planning with the whole team")
                                                     << int(Qt::ElideNone) << false;
        // Wrapping wins over eliding: the row asks for ElideRight, yet the label must paint like
        // an ordinary wrapped QLabel.
        QTest::newRow("word wrap paints as QLabel")
            << QStringLiteral("Quarterly planning with the whole regional team") << int(Qt::ElideRight) << true;
    }
    void labelPainting()
    {
        QFETCH(QString, text);
        QFETCH(int, elide);
        QFETCH(bool, wrap);
        useAppearance(true);
        ApptLabel label(text, 13, 400, ApptColorRole::SecondaryText, nullptr);
        label.elideMode = Qt::TextElideMode(elide);
        label.setWordWrap(wrap);
        // 120 pixels is too narrow for the texts on one line, so eliding has something to cut; the
        // wrapped row gets 60 pixels of height for its lines.
        label.resize(120, wrap ? 60 : 20);

        // The reference takes font, palette and size from the label itself, so a difference
        // between the images comes from how the text is painted. Plain text format makes tags show
        // as typed.
        QLabel reference(text);
        reference.setTextFormat(Qt::PlainText);
        reference.setFont(label.font());
        reference.setPalette(label.palette());
        reference.setWordWrap(wrap);
        reference.resize(label.size());
        QImage expected;
        if (elide == Qt::ElideNone || wrap) {
            expected = rendered(&reference);
        } else {
            expected = QImage(label.size(), QImage::Format_ARGB32_Premultiplied);
            expected.fill(Qt::transparent);
            // The painter lives in this block, so it has finished with the image before the
            // comparison below.
            QPainter painter(&expected);
            // The label's own background, then one line shortened to its width.
            reference.setText(QString());
            reference.render(&painter);
            painter.setFont(label.font());
            painter.setPen(apptColor(ApptColorRole::SecondaryText));
            const QString shown = QFontMetrics(label.font()).elidedText(text, Qt::TextElideMode(elide),
                                                                         label.contentsRect().width());
            // Guards the test itself: if the text fitted, a label that does not elide at all would
            // pass too.
            QVERIFY(shown != text);
            painter.drawText(label.contentsRect(), int(label.alignment()) | Qt::TextSingleLine, shown);
        }
        QCOMPARE(rendered(&label), expected);
    }

    void labelClicksAndColours()
    {
        useAppearance(true);
        QWidget window;
        window.resize(200, 60);
        auto *label = new ApptLabel(QStringLiteral("Open"), 12, 400, ApptColorRole::Accent, &window);
        label->setGeometry(10, 10, 100, 20);
        window.show();
        int clicks = 0;
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(clicks, 0); // no handler yet: QLabel's own behaviour
        // Once set, the handler runs for a left press and release inside the label. The right
        // click and the release at x 150, beyond the label's width of 100, must leave the count at
        // 1.
        label->onClick = [&] { ++clicks; };
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(clicks, 1);
        QTest::mouseClick(label, Qt::RightButton, {}, QPoint(5, 5));
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(150, 5)); // released outside
        QCOMPARE(clicks, 1);

        // The colour follows the appearance without rebuilding; an explicit colour wins until
        // a role is set again.
        const QColor darkAccent = label->palette().color(QPalette::WindowText);
        // The accent role is followed through the switch: the dark value first, then the light one
        // on the same label.
        QCOMPARE(darkAccent, QColor(0x0A, 0x84, 0xFF));
        useAppearance(false);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0x00, 0x7A, 0xFF));
        // An explicit colour stays through a switch of appearance, which would otherwise repaint
        // the label with its role's colour.
        label->setColor(QColor(0x12, 0x34, 0x56));
        useAppearance(true);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0x12, 0x34, 0x56));
        label->setColorRole(ApptColorRole::Red);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0xFF, 0x45, 0x3A));
        // An invalid colour counts as none given, so the label keeps showing its role, here still
        // red.
        label->setColor(QColor());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0xFF, 0x45, 0x3A));
    }

    // Anchor rectangles (in a top-level anchor at the screen's top-left) and popup sizes, against
    // the screen's available area.
    void popoverPlacement_data()
    {
        // The popup goes to the right of the anchor if it fits there, else to the left, else
        // centred over it and kept on the screen. Its height is centred on the anchor and shifted
        // to stay inside the available area.
        QTest::addColumn<QRect>("anchorRect");
        QTest::addColumn<QSize>("popupSize");
        QTest::addColumn<QString>("side");
        QTest::newRow("fits on the right") << QRect(100, 200, 80, 40) << QSize(200, 100) << "right";
        // The anchor starts 150 pixels before the right edge and is 80 wide, which leaves about 70
        // beside it: too little for a popup of 200, so it opens on the left.
        QTest::newRow("too wide on the right, fits left") << QRect(-150, 200, 80, 40) << QSize(200, 100) << "left";
        QTest::newRow("fits on neither side") << QRect(-440, 200, 80, 40) << QSize(-40, 100) << "centre";
        QTest::newRow("neither side, near the left edge") << QRect(-390, 200, 20, 40) << QSize(-10, 100)
                                                          << "centre";
        QTest::newRow("kept below the top") << QRect(100, 10, 80, 20) << QSize(200, 300) << "right";
        QTest::newRow("kept above the bottom") << QRect(100, -10, 80, 20) << QSize(200, 300) << "right";
        QTest::newRow("taller than the screen") << QRect(100, 200, 80, 20) << QSize(200, 5000) << "right";
    }
    void popoverPlacement()
    {
        QFETCH(QRect, anchorRect);
        QFETCH(QSize, popupSize);
        QFETCH(QString, side);
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        // The available area leaves out what the desktop reserves, such as a menu bar or a dock,
        // so it need not start at 0.
        const QRect area = screen->availableGeometry();
        // Negative x in the table counts from the area's right edge, negative y from its bottom;
        // a negative width is that much less than the area's width.
        QRect r = anchorRect;
        if (r.x() < 0)
            r.moveLeft(area.right() + r.x());
        // For y -10 and height 20 the top is placed 30 above the area's last row, so the anchor
        // lies just inside the bottom.
        if (r.y() < 0)
            r.moveTop(area.bottom() + r.y() - r.height());
        QSize size = popupSize;
        if (size.width() < 0)
            size.setWidth(area.width() + size.width());

        QWidget anchor;
        anchor.setGeometry(area);
        anchor.show();
        // The window must have its final position before global coordinates are mapped into it.
        QVERIFY(QTest::qWaitForWindowExposed(&anchor));
        // The window system may place the anchor window elsewhere than asked. Mapping the global
        // rectangle back keeps r valid as the place on the screen that the popup is measured
        // against.
        const QRect inAnchor(anchor.mapFromGlobal(r.topLeft()), r.size());
        // Held in a QPointer because the popup deletes itself once closed.
        QPointer<QFrame> popup = popupOfSize(size);
        apptShowPopover(popup, &anchor, inAnchor);
        QVERIFY(popup->isVisible());
        // move() places the window frame; the platform may put a frame around the popup.
        const QMargins frame = popup->windowHandle()->frameMargins();
        const QRect got = popup->geometry().translated(-frame.left(), -frame.top());
        QCOMPARE(got.size(), size);
        // QRect::right() is the last pixel inside: an anchor at 100 with width 80 ends at 179, so
        // the popup starts at 185. On the left, the popup's own width is taken off as well.
        if (side == "right")
            QCOMPARE(got.left(), r.right() + 6);
        else if (side == "left")
            QCOMPARE(got.left(), r.left() - 6 - size.width());
        else
            QCOMPARE(got.left(), std::max(area.left(), std::min(r.center().x() - size.width() / 2,
                                                                area.right() - size.width())));
        QVERIFY2(got.left() >= area.left() && got.right() <= area.right(), qPrintable(side));
        // A popup that fits must lie fully inside the area, and must be exactly centred when
        // centring needs no shift: an anchor at y 200 with height 40 has its centre at 219, so a
        // popup of 100 starts at 169.
        if (size.height() < area.height()) {
            QVERIFY(got.top() >= area.top() && got.bottom() <= area.bottom());
            const int centred = r.center().y() - size.height() / 2;
            if (centred >= area.top() && centred + size.height() - 1 <= area.bottom())
                QCOMPARE(got.top(), centred);
        } else {
            // When the popup is taller than the area, its top wins and the bottom runs off the
            // screen, so its beginning stays readable.
            QCOMPARE(got.top(), area.top());
        }
        popup->close();
        // A null popup or a null anchor is ignored; the popup without an anchor is not shown.
        apptShowPopover(nullptr, &anchor, inAnchor); // nothing happens
        QFrame other;
        apptShowPopover(&other, nullptr, inAnchor);
        QVERIFY(!other.isVisible());
    }

    // Each row opens an alert, answers it one way and reads what the completion got.
    void alertAnswers_data()
    {
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("defaultIndex"); // -1: not given
        QTest::addColumn<QString>("action"); // "click N", "escape", "close", "return"
        QTest::addColumn<int>("answer");
        const QStringList removeCancel{QStringLiteral("Remove"), QStringLiteral("Cancel")};
        QTest::newRow("Remove") << removeCancel << -1 << "click 0" << 0;
        QTest::newRow("Cancel") << removeCancel << -1 << "click 1" << 1;
        // Escape and closing the window report -1 even when there is a Cancel button, so a caller
        // must treat -1 as a refusal too and not test for Cancel's index alone.
        QTest::newRow("Escape") << removeCancel << -1 << "escape" << -1;
        QTest::newRow("closed") << removeCancel << -1 << "close" << -1;
        QTest::newRow("Return presses index 0 by default") << removeCancel << -1 << "return" << 0;
        QTest::newRow("Return presses the safe default") << removeCancel << 1 << "return" << 1;
        QTest::newRow("safe default, action still clickable") << removeCancel << 1 << "click 0" << 0;
        // Index 5 does not exist among two buttons, so index 0 becomes the default, as when none
        // is given.
        QTest::newRow("default out of range is index 0") << removeCancel << 5 << "return" << 0;
        QTest::newRow("three buttons, middle default")
            << QStringList{QStringLiteral("Everyone"), QStringLiteral("Only me"), QStringLiteral("Cancel")} << 2
            << "return" << 2;
        // An empty list still gives one button, OK, with index 0, so an alert can be answered in
        // any case.
        QTest::newRow("no buttons: OK") << QStringList() << -1 << "click 0" << 0;
        QTest::newRow("no buttons, Return") << QStringList() << -1 << "return" << 0;
    }
    void alertAnswers()
    {
        QFETCH(QStringList, buttons);
        QFETCH(int, defaultIndex);
        QFETCH(QString, action);
        QFETCH(int, answer);
        QWidget window;
        window.resize(600, 400);
        // The alert is requested from a child widget, to show that the dialog attaches to the
        // window around it and blocks that window alone.
        auto *child = new QWidget(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<int> answers;
        // Answers are collected in a list and not in a single variable, so a completion called
        // twice shows up as two entries.
        const auto completion = [&](int index) { answers << index; };
        // Two calls, because the first has to leave the last arguments out to test their default
        // values.
        if (defaultIndex < 0)
            apptShowAlert(child, QStringLiteral("Remove this block?"), QStringLiteral("It reopens the time."), buttons,
                          completion);
        else
            apptShowAlert(child, QStringLiteral("Remove this block?"), QStringLiteral("It reopens the time."), buttons,
                          completion, nullptr, defaultIndex);
        QPointer<QDialog> dialog = openAlert();
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), &window);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(answers.isEmpty()); // the call returned without waiting

        // Counts the OK button that stands in for an empty list.
        const int count = std::max<int>(1, buttons.size());
        for (int i = 0; i + 1 < count; ++i) // index 0 at the right, higher ones further left
            QVERIFY(alertButton(dialog, i)->x() > alertButton(dialog, i + 1)->x());
        if (buttons.isEmpty())
            QCOMPARE(alertButton(dialog, 0)->text(), QStringLiteral("OK"));

        // The index is the part after the space, so "click 1" presses button 1.
        if (action.startsWith("click"))
            QTest::mouseClick(alertButton(dialog, action.section(' ', 1).toInt()), Qt::LeftButton);
        else if (action == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (action == "close")
            dialog->close();
        else {
            // Return where the keyboard focus is, as a user presses it.
            QApplication::setActiveWindow(dialog);
            // Without a focus inside the dialog, as can happen when the platform does not activate
            // the window, the key goes to the dialog itself, which passes Return on to its default
            // button.
            QWidget *focus = QApplication::focusWidget();
            QTest::keyClick(focus && focus->window() == dialog ? focus : dialog.data(), Qt::Key_Return);
        }
        QCOMPARE(answers, QList<int>{answer});
        // The dialog may still exist here, since its deletion waits for the event loop. The code
        // 100 matches no expected answer, so a second report would stand out in the list.
        if (dialog) // a second finish of the same dialog reports nothing
            dialog->done(100);
        QTRY_VERIFY(!dialog); // deleted once closed
        // Compared again after the deletion, to catch a report sent while the dialog was being
        // destroyed.
        QCOMPARE(answers, QList<int>{answer});
    }

    void alertTextsArePlain()
    {
        QList<int> answers;
        const QString message = QStringLiteral("Remove <b>Dr. Lee</b>'s schedule?");
        const QString detail = QStringLiteral("<a href='https://example.com'>Acme & Co</a> loses access");
        auto *extra = new QLabel(QStringLiteral("extra"));
        // With no parent there is no window to block, so the alert blocks the whole application.
        // The extra widget is handed over to the dialog and ends up inside it.
        apptShowAlert(nullptr, message, detail, {}, [&](int i) { answers << i; }, extra);
        QPointer<QDialog> dialog = openAlert();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->windowTitle(), message);
        QCOMPARE(extra->window(), dialog.data());
        // Each label paints exactly what a plain-text label of its text paints.
        for (const auto &[name, text] : {std::pair{"apptAlertMessage", message}, std::pair{"apptAlertDetail", detail}}) {
            auto *label = dialog->findChild<QLabel *>(QLatin1String(name));
            QVERIFY(label);
            // A reference label with the same font, wrapping, palette and size. If the alert
            // guessed the format from the text, the tags in it would turn into bold text or a link
            // and the images would differ.
            QLabel plain(text);
            plain.setTextFormat(Qt::PlainText);
            plain.setFont(label->font());
            plain.setWordWrap(true);
            plain.setPalette(label->palette());
            plain.resize(label->size());
            QCOMPARE(rendered(label), rendered(&plain));
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Escape reports -1 here too, although the dialog has just the OK button.
        QCOMPARE(answers, QList<int>{-1});
        QTRY_VERIFY(!dialog);

        // Without a detail there is no detail label; an empty completion only closes.
        apptShowAlert(nullptr, QStringLiteral("Saved"), QString(), {}, nullptr);
        dialog = openAlert();
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("apptAlertDetail")));
        // There is no completion to call in this alert, so the click must simply close it without
        // calling an empty function.
        QTest::mouseClick(alertButton(dialog, 0), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
    }
};

// Creates the QApplication that the widgets, palettes and screens need before the tests start.
QTEST_MAIN(tst_ApptKit)
#include "tst_apptkit.moc"
