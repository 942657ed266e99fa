/*
 * Checks symbols, pictures and initials avatars by the sizes and pixels they come out with at a
 * device pixel ratio of 2. main sets that scale before the application exists, so sizes given to
 * KTImages are logical and the pixel data is twice as large, while KTAvatar is handed its ratio.
 * The helpers in the unnamed namespace reduce an image to counts, an alpha mask or a text height
 * that the tests can compare. The application palette is shared state, so the tests that rely on
 * WindowText set it first.
 */
#include "KTAvatar.h"
#include "KTImages.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

namespace {

// One string split at single spaces. Every line but the last must end in a space or two names run
// together, and a space after the final name would add an empty entry.
const QStringList kSymbols = QStringLiteral(
    "archivebox.fill archivebox arrow.clockwise arrow.counterclockwise arrow.down.doc "
    "arrow.down.left arrow.down.right.and.arrow.up.left arrow.down arrow.down.to.line arrow.forward "
    "arrow.up.left.and.arrow.down.right arrow.up.right arrow.up.square arrow.up arrow.uturn.right "
    "arrowshape.turn.up.left arrowshape.turn.up.right.fill arrowshape.turn.up.right audio.input "
    "audio.output bell.fill bell book.fill building.2 calendar.badge.plus calendar camera.fill "
    "checkmark.circle.fill checkmark chevron.down chevron.left chevron.right chevron.up "
    "circle.grid.3x3.fill clock.arrow.circlepath clock cursorarrow.rays delete.left display doc.fill "
    "doc.on.doc doc.plaintext doc.richtext.fill doc doc.text.fill doc.text doc.zipper ellipsis.circle "
    "ellipsis envelope.badge.fill envelope.fill envelope.open envelope exclamationmark.triangle.fill "
    "face.smiling folder gearshape.fill gearshape globe hand.raised.fill info.circle key.fill link "
    "lock.fill lock.open.fill macwindow.badge.plus macwindow.on.rectangle magnifyingglass "
    "message.badge.fill message.fill message mic.fill mic.slash.fill minus.circle minus "
    "note.text.badge.plus note.text paperclip pause.fill pencil person.2.fill person.2 "
    "person.badge.plus person.circle.fill person.crop.circle person.crop.rectangle "
    "person.text.rectangle phone.arrow.up.right phone.badge.waveform phone.circle.fill "
    "phone.down.fill phone.down phone.fill phone photo play.fill plus.circle plus.message "
    "plus.rectangle plus printer questionmark.circle record.circle rectangle.grid.3x2.fill "
    "rectangle.inset.filled.and.person.filled rectangle.on.rectangle ring.audio.sound "
    "ring.audio.volume ring.chat.sound ring.video.sound sidebar.left sidebar.right sparkles "
    "speaker.slash.fill speaker.wave.2.fill square.and.arrow.down square.and.arrow.up "
    "square.and.pencil square.grid.2x2 star.fill star text.bubble.fill text.document trash "
    "video.background video.camera video.fill video.preview video.slash.fill video waveform "
    "xmark.circle.fill xmark.square xmark").split(u' ');

// Pixels with partial alpha are counted in neither total, so the two need not add up to the image
// size.
struct Coverage
{
    int opaque = 0;      // alpha 255
    int transparent = 0; // alpha 0
    // Stays true when no pixel is opaque, so it proves a tint only together with opaque > 0.
    bool onlyTint = true;
};

// Compares colour on opaque pixels alone. Pixmaps usually store premultiplied colour, and
// converting a faint edge pixel back rounds it away from the exact tint.
Coverage coverage(const QImage &source, const QColor &tint)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    Coverage c;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor px = image.pixelColor(x, y);
            if (px.alpha() == 255) {
                ++c.opaque;
                // rgb() reports full opacity whatever the alpha, so a translucent tint is compared
                // by its colour only.
                if (px.rgb() != tint.rgb())
                    c.onlyTint = false;
            } else if (px.alpha() == 0) {
                ++c.transparent;
            }
        }
    }
    return c;
}

// Drops the colour and keeps the alpha channel, so two results with different tints compare equal
// when their shapes match.
QImage alphaOf(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_Alpha8);
}

// Height of the band of rows holding white pixels (the avatar's text).
int whiteRows(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    // -1 marks that no white row has been found yet.
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor px = image.pixelColor(x, y);
            // The threshold admits slightly blended white but not the avatar background: its HSV
            // value of 0.7 keeps every channel near 179 or below.
            if (px.red() > 240 && px.green() > 240 && px.blue() > 240 && px.alpha() == 255) {
                if (first < 0)
                    first = y;
                // One white pixel is enough for a row, so the scan moves on to the next one. Rows
                // without white between the first and last still count towards the height.
                last = y;
                break;
            }
        }
    }
    // Both ends are included: white from row 40 to row 70 gives 31. An image without white gives
    // 0.
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

class tst_SymbolsAvatars : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs slots in the order they are declared, so this comes first. The pixel sizes
    // expected from KTImages below hold only at this ratio.
    void screenHasRatioTwo() { QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 2.0); }

    void everySymbolRendersAtRatioTwo()
    {
        // Catches a name lost to a missing separator. Adding or removing a symbol means changing
        // this number.
        QCOMPARE(kSymbols.size(), 134);
        const QColor tint(0x20, 0x90, 0xE0);
        for (const QString &name : kSymbols) {
            QVERIFY2(KTImages::hasSymbol(name), qPrintable(name));
            const QPixmap pixmap = KTImages::symbolPixmap(name, 16, tint);
            QVERIFY2(!pixmap.isNull(), qPrintable(name));
            // 16 logical px at ratio 2 are 32 px of data, and the pixmap must carry the ratio to
            // report 16 again.
            QCOMPARE(pixmap.size(), QSize(32, 32));
            QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(16, 16));
            const Coverage c = coverage(pixmap.toImage(), tint);
            // Has to be checked before onlyTint, which an empty picture would also pass.
            QVERIFY2(c.opaque > 0, qPrintable(name + " draws nothing"));
            QVERIFY2(c.transparent > 0, qPrintable(name + " fills the whole square"));
            QVERIFY2(c.onlyTint, qPrintable(name + " is not tinted"));
            // symbolIcon takes the colour before the size, while symbolPixmap takes the size
            // first.
            QVERIFY2(!KTImages::symbolIcon(name, tint, 16).isNull(), qPrintable(name));
        }
    }

    void tintKeepsTheAlphaShape()
    {
        const QPixmap red = KTImages::symbolPixmap(QStringLiteral("phone.fill"), 24, Qt::red);
        const QPixmap green = KTImages::symbolPixmap(QStringLiteral("phone.fill"), 24, QColor(0, 200, 0));
        // The tint may change colour only; antialiased edges included, the alpha must match pixel
        // for pixel.
        QCOMPARE(alphaOf(red), alphaOf(green));

        // Tinting a pixmap that is already red must replace its colour, not mix with it, and keep
        // its alpha and ratio.
        const QPixmap retinted = KTImages::tintedPixmap(red, Qt::blue);
        QCOMPARE(retinted.devicePixelRatio(), red.devicePixelRatio());
        QCOMPARE(alphaOf(retinted), alphaOf(red));
        QVERIFY(coverage(retinted.toImage(), Qt::blue).onlyTint);
        // A null pixmap stays null instead of turning into a blank one.
        QVERIFY(KTImages::tintedPixmap(QPixmap(), Qt::blue).isNull());
    }

    // Leaving out the colour takes WindowText from the application palette as it is at the call.
    // The palette set here stays in force afterwards, and the next test saves and restores it as
    // its original.
    void defaultColourIsWindowText()
    {
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::WindowText, QColor(0x12, 0x34, 0x56));
        QApplication::setPalette(palette);
        const QPixmap pixmap = KTImages::symbolPixmap(QStringLiteral("star.fill"), 16);
        QVERIFY(coverage(pixmap.toImage(), QColor(0x12, 0x34, 0x56)).onlyTint);
    }

    // Rendered symbols are kept for reuse, yet whatever changes the pixels gives a fresh render.
    void keptSymbolsFollowColourAndPalette()
    {
        const QPalette original = QApplication::palette();
        QPalette palette = original;
        palette.setColor(QPalette::WindowText, QColor(0x10, 0x20, 0x30));
        palette.setColor(QPalette::HighlightedText, QColor(0, 200, 0));
        QApplication::setPalette(palette);
        const QPixmap first = KTImages::symbolPixmap(QStringLiteral("phone.fill"), 16);
        // Equal cache keys mean the same pixmap data was handed out again, not just a render that
        // looks alike.
        QCOMPARE(KTImages::symbolPixmap(QStringLiteral("phone.fill"), 16).cacheKey(), first.cacheKey());
        // Named after its selected look: the normal tint is red, and HighlightedText is green at
        // this moment.
        const QIcon green = KTImages::symbolIcon(QStringLiteral("phone.fill"), Qt::red, 16);

        palette.setColor(QPalette::WindowText, QColor(0x60, 0x70, 0x80));
        palette.setColor(QPalette::HighlightedText, QColor(0, 0, 200));
        QApplication::setPalette(palette);
        // A store keyed by name and size alone would return the earlier pixmap in #102030 here.
        QVERIFY(coverage(KTImages::symbolPixmap(QStringLiteral("phone.fill"), 16).toImage(), QColor(0x60, 0x70, 0x80))
                    .onlyTint);
        // The size is part of what identifies a render: 24 logical px must give 48, not the kept
        // 32.
        QCOMPARE(KTImages::symbolPixmap(QStringLiteral("phone.fill"), 24).size(), QSize(48, 48));
        QVERIFY(coverage(KTImages::symbolPixmap(QStringLiteral("phone.fill"), 16, Qt::red).toImage(), Qt::red).onlyTint);

        // Same arguments as for the green icon; only the palette has changed in between.
        const QIcon blue = KTImages::symbolIcon(QStringLiteral("phone.fill"), Qt::red, 16);
        const auto selected = [](const QIcon &icon) {
            return icon.pixmap(QSize(16, 16), 2.0, QIcon::Selected).toImage();
        };
        // An icon keeps the selected colour that was current when it was made, so the older one
        // stays green after the palette change and the newer one is blue.
        QVERIFY(coverage(selected(green), QColor(0, 200, 0)).onlyTint);
        QVERIFY(coverage(selected(blue), QColor(0, 0, 200)).onlyTint);
        // The palette affects the selected state only; the normal state keeps the colour it was
        // given.
        QVERIFY(coverage(blue.pixmap(QSize(16, 16), 2.0).toImage(), Qt::red).onlyTint);
        // Puts the palette back for the tests that follow.
        QApplication::setPalette(original);
    }

    void disabledStateHasFixedAlpha()
    {
        // A tint with alpha 40 shows whether the disabled alpha replaces the tint's own or scales
        // it. The expected 89 is about 35% of 255; scaling 40 by that would leave about 14.
        const QIcon icon = KTImages::symbolIcon(QStringLiteral("star.fill"), QColor(255, 0, 0, 40), 16);
        const QImage disabled = icon.pixmap(QSize(16, 16), 2.0, QIcon::Disabled).toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
        // Edges are fainter than the solid inside of the star, so the maximum is the value that
        // tells.
        int maxAlpha = 0;
        for (int y = 0; y < disabled.height(); ++y)
            for (int x = 0; x < disabled.width(); ++x)
                maxAlpha = qMax(maxAlpha, disabled.pixelColor(x, y).alpha());
        QVERIFY2(qAbs(maxAlpha - 89) <= 1, qPrintable(QString::number(maxAlpha)));
    }

    // An unknown name gives null results, not a placeholder picture, so callers can test for it.
    void missingSymbol()
    {
        QVERIFY(!KTImages::hasSymbol(QStringLiteral("no.such.symbol")));
        QVERIFY(KTImages::symbolIcon(QStringLiteral("no.such.symbol")).isNull());
        QVERIFY(KTImages::symbolPixmap(QStringLiteral("no.such.symbol"), 16).isNull());
    }

    void renderSvgShapes()
    {
        QVERIFY(KTImages::renderSvg("not svg", 16, Qt::red).isNull());

        const QByteArray square = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                                  "<rect width='10' height='10' fill='#000'/></svg>";
        // The floor of 1 applies to the final pixels, not to the logical size, which would give 2
        // by 2 at this ratio.
        const QPixmap tiny = KTImages::renderSvg(square, 0, QColor());
        QCOMPARE(tiny.size(), QSize(1, 1));

        // No width or height: the view box fills the whole square.
        const Coverage full = coverage(KTImages::renderSvg(square, 10, Qt::red).toImage(), Qt::red);
        // 10 logical px at ratio 2 make 20 by 20, and every one of those pixels must be opaque.
        QCOMPARE(full.opaque, 20 * 20);

        // A wide document is centred with transparent bands above and below.
        const QByteArray wide = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20' "
                                "viewBox='0 0 40 20'><rect width='40' height='20' fill='#000'/></svg>";
        const QImage image = KTImages::renderSvg(wide, 20, Qt::red).toImage().convertToFormat(QImage::Format_ARGB32);
        // The 40 by 20 drawing fits this square at scale 1 and covers rows 10 to 29. Rows 2 and 37
        // therefore lie in the bands, and x = 1 shows that the full width is used.
        QCOMPARE(image.size(), QSize(40, 40));
        QCOMPARE(image.pixelColor(20, 2).alpha(), 0);
        QCOMPARE(image.pixelColor(20, 37).alpha(), 0);
        QCOMPARE(image.pixelColor(20, 20), QColor(Qt::red));
        QCOMPARE(image.pixelColor(1, 20), QColor(Qt::red));
    }

    void pictures()
    {
        // Pictures are found by name without a suffix and keep their own pixel size; unlike
        // symbols they are not rendered to a requested one.
        QVERIFY(KTImages::hasImage(QStringLiteral("AppIcon")));
        const QPixmap icon = KTImages::imagePixmap(QStringLiteral("AppIcon"));
        QCOMPARE(icon.size(), QSize(512, 512));
        QCOMPARE(QPixmap(QStringLiteral(":/images/AppIcon.png")).size(), QSize(512, 512));
        // A whole file name is found too.
        QCOMPARE(KTImages::imagePixmap(QStringLiteral("AppIcon.png")).size(), QSize(512, 512));
        for (const char *name : {"img_nocontact", "answered-arrow", "missed-arrow", "outbound-arrow",
                                 "internal-inbound-arrow"})
            QVERIFY2(!KTImages::imagePixmap(QLatin1String(name)).isNull(), name);
        QVERIFY(KTImages::imagePixmap(QStringLiteral("nothing-here")).isNull());
        QVERIFY(!KTImages::hasImage(QStringLiteral("nothing-here")));
    }

    void circularPortrait()
    {
        // Without a photo the result still has the full size, 20 logical px at ratio 2, but is
        // transparent throughout.
        const QPixmap empty = KTImages::circularPixmap(QPixmap(), 20);
        QCOMPARE(empty.size(), QSize(40, 40));
        QCOMPARE(coverage(empty.toImage(), Qt::black).transparent, 40 * 40);

        // A wide photo: blue | red | green thirds; the circle shows the red centre.
        QImage photo(300, 100, QImage::Format_ARGB32);
        QPainter painter(&photo);
        painter.fillRect(0, 0, 100, 100, Qt::blue);
        painter.fillRect(100, 0, 100, 100, Qt::red);
        painter.fillRect(200, 0, 100, 100, Qt::green);
        // Ends painting before the image is turned into a pixmap, as the painter itself lives on
        // to the end of the test.
        painter.end();
        // The centred square of a 300 by 100 photo spans x 100 to 199, exactly the red third, and
        // fills 100 by 100 px here.
        const QPixmap round = KTImages::circularPixmap(QPixmap::fromImage(photo), 50);
        QCOMPARE(round.deviceIndependentSize(), QSizeF(50, 50));
        const QImage image = round.toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.pixelColor(50, 50), QColor(Qt::red));
        // Close to the circle's left and right edges. If the photo were squeezed instead of
        // cropped, blue and green would show here, both with red at 0.
        QCOMPARE(image.pixelColor(3, 50).red(), 255);
        QCOMPARE(image.pixelColor(96, 50).red(), 255);
        // The corners are about 69 px from the centre, well outside the radius of 50.
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
        QCOMPARE(image.pixelColor(98, 98).alpha(), 0);
    }

    // Words give the upper-case first characters of the first two, ignoring a leading @. Phone
    // numbers give three digits instead: the first three of ten or more, after dropping the 1 of a
    // +1 number, so 1 555 123 4567 becomes 555.
    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "john smith" << "JS";
        QTest::newRow("handle") << "@jsmith" << "J";
        QTest::newRow("three words") << "Mary Ann Smith" << "MA";
        // The gap between two spaces counts as an empty second word, so Smith is not reached.
        QTest::newRow("two spaces") << "John  Smith" << "J";
        QTest::newRow("plus one number") << "+1 (555) 123-4567" << "555";
        QTest::newRow("ten digits") << "555-123-4567" << "555";
        QTest::newRow("international") << "+44 20 7946 0958" << "442";
        // Seven digits have no area code to show, so the result is a question mark.
        QTest::newRow("seven digits") << "555-1234" << "?";
        QTest::newRow("room") << "Room 101" << "R1";
        // Written with escapes so the row does not depend on the source encoding; it shows that
        // upper-casing covers more than ASCII.
        QTest::newRow("lower case accented") << QString::fromUtf16(u"\u00e9lise b") << QString::fromUtf16(u"\u00c9B");
        QTest::newRow("at sign only") << "@" << "?";
        QTest::newRow("empty") << "" << "";
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(KTAvatar::initialsForName(name), initials);
    }

    void stableColours()
    {
        const QStringList names = {"JS", "MA", "555", "R1", "?", "442"};
        QSet<int> hues;
        for (const QString &name : names) {
            const QColor c = KTAvatar::colorForName(name);
            QCOMPARE(KTAvatar::colorForName(QString(name)), c);
            // Saturation and value are fixed, so only the hue depends on the name. The tolerance
            // allows for the rounding in QColor's integer storage.
            QVERIFY(qAbs(c.saturationF() - 0.5f) < 0.01f);
            QVERIFY(qAbs(c.valueF() - 0.7f) < 0.01f);
            QCOMPARE(c.alpha(), 255);
            hues.insert(c.hsvHue());
        }
        // Two names may share a hue, but not all six.
        QVERIFY(hues.size() > 1);
    }

    void avatarPicture()
    {
        // The ratio is an argument here, not taken from the screen: 55 * 2 = 110.
        const QPixmap pixmap = KTAvatar::pixmapForName(QStringLiteral("john smith"), 55, 2);
        QCOMPARE(pixmap.size(), QSize(110, 110));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        // Above the text, inside the circle: the colour of the initials shown.
        const QColor ring = image.pixelColor(55, 8);
        // The colour follows from the initials, not the full name, so everyone shown as JS shares
        // it.
        const QColor expected = KTAvatar::colorForName(QStringLiteral("JS"));
        QVERIFY(qAbs(ring.red() - expected.red()) <= 2 && qAbs(ring.green() - expected.green()) <= 2
                && qAbs(ring.blue() - expected.blue()) <= 2);
        QVERIFY(whiteRows(image) > 0);

        // A ratio of 0 acts as 1, giving 20 by 20 instead of an empty picture.
        const QPixmap zeroRatio = KTAvatar::pixmapForInitials(QStringLiteral("A"), 20, 0);
        QCOMPARE(zeroRatio.size(), QSize(20, 20));
        // The empty name shows "?" in the colour of "?".
        const QImage unknown = KTAvatar::pixmapForName(QString(), 40, 1).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(unknown.pixelColor(20, 3).rgb(), KTAvatar::colorForName(QStringLiteral("?")).rgb());
        QVERIFY(whiteRows(unknown) > 0);
    }

    // Both texts repeat the same digit, so a difference in height can come only from the font
    // size. The large avatar makes the difference span whole rows.
    void areaCodeUsesSmallerText()
    {
        const int two = whiteRows(KTAvatar::pixmapForInitials(QStringLiteral("55"), 180, 1).toImage());
        const int three = whiteRows(KTAvatar::pixmapForInitials(QStringLiteral("555"), 180, 1).toImage());
        QVERIFY2(three < two, qPrintable(QStringLiteral("%1 vs %2").arg(three).arg(two)));
    }
};

// Written out instead of using QTEST_MAIN because Qt reads the scale factor while the application
// object is being constructed.
int main(int argc, char **argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    tst_SymbolsAvatars test;
    // The number of failed tests becomes the exit code, so 0 means success.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_symbolsavatars.moc"
