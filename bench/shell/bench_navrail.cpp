// Navigation rail paint benchmark: one full paint of a rail with twelve entries (eight built-in
// screens drawn from symbols, two widgets with SVG icon data, two with PNG icon data), as hovering
// causes it. The budget is a quarter of a 60 Hz frame.
//
//   bench_navrail [--paints N]
//
// Runs on the offscreen platform in a throw-away HOME, so no settings of the user are touched.

#include "KTNavRailView.h"
#include "KTServiceCatalog.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {
QByteArray pngIcon(const QColor &colour)
{
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.drawEllipse(8, 8, 112, 112);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray svgIcon(int seed)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
                          "<path d=\"M3 3h18v18H3z M7 7h%1v10H7z\" fill=\"#333\"/>"
                          "<circle cx=\"12\" cy=\"12\" r=\"4\" fill=\"#777\"/></svg>")
        .arg(4 + seed)
        .toUtf8();
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"paints", "number of paints to time", "N", "300"});
    parser.addHelpOption();
    parser.process(app);
    const int paints = qMax(10, parser.value("paints").toInt());

    // First run: Email, Maps, Appointments and Cases after the eight screens.
    KTServiceCatalog *catalog = KTServiceCatalog::instance();
    const auto entries = catalog->entries();
    for (int i = 0; i < entries.size() && i < 4; ++i)
        entries[i]->iconData = i < 2 ? svgIcon(i) : pngIcon(i == 2 ? Qt::darkGreen : Qt::darkBlue);
    catalog->saveEntries();

    KTNavRailView rail;
    rail.resize(rail.railWidth(), 12 * 54 + 8 + 54 + 34);
    int drawn = 0;
    for (const KTNavRailItem &item : rail.items())
        drawn += item.overflowed ? 0 : 1;
    QImage target(rail.size(), QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < 10; ++i) // warm-up: fonts, glyph caches, resource lookups
        rail.render(&target);

    QList<double> times;
    QElapsedTimer timer;
    for (int i = 0; i < paints; ++i) {
        timer.start();
        rail.render(&target);
        times << timer.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    const double median = times.at(times.size() / 2);
    const double p95 = times.at(int(times.size() * 0.95));
    const double budget = 1000.0 / 60.0 / 4.0;
    std::printf("rail paint, %d buttons drawn (%d paints)\n", drawn, paints);
    std::printf("  median %.3f ms   p95 %.3f ms   budget %.3f ms   %s\n", median, p95, budget,
                median <= budget ? "median within budget" : "median OVER BUDGET");
    return 0;
}
