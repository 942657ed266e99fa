// Renders one SVG document to a square PNG at build time:
//   svgtopng <input.svg> <output.png> <edge in pixels> [<colour> | -]
// A colour replaces every painted pixel's colour and keeps its coverage.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

int main(int argc, char **argv)
{
    QTextStream err(stderr);
    if (argc < 4) {
        err << "usage: svgtopng <input.svg> <output.png> <edge> [colour|-]\n";
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    // Text that is not a number gives 0, which the edge check below rejects along with negative
    // sizes.
    const int edge = QString::fromLatin1(argv[3]).toInt();
    // An invalid QColor means "keep the drawing's own colours"; a missing argument and "-" both
    // lead there.
    const QColor tint = (argc > 4 && qstrcmp(argv[4], "-") != 0) ? QColor::fromString(QLatin1String(argv[4])) : QColor();
    if (edge <= 0) {
        err << "svgtopng: bad edge " << argv[3] << "\n";
        return 2;
    }
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "svgtopng: cannot read " << input << "\n";
        return 1;
    }
    QSvgRenderer renderer(file.readAll());
    if (!renderer.isValid()) {
        err << "svgtopng: not a valid SVG document: " << input << "\n";
        return 1;
    }
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels. They must start transparent, since the tinting step
    // reads their alpha as coverage.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, edge, edge));
        if (tint.isValid()) {
            // SourceIn multiplies the tint by the alpha already drawn: an edge pixel at half
            // coverage becomes the tint at half strength, and an empty pixel stays empty. The
            // drawing must therefore be rendered first.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), tint);
        }
    }
    if (!image.save(output, "PNG")) {
        err << "svgtopng: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
