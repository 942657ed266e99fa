// Times of the phone-number functions on long typed or pasted text: each must grow linearly with
// the length of the text (doubling the length about doubles the time).
// Run from the build folder: bench/platform/bench_phonekit [longest length]

#include "KTPhoneKit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <functional>

namespace {
// Times four phone-number functions on six shapes of text, mostly a long run of one character or
// marker with something before or after it. Each Shape pairs a label with a function that builds
// the text for a requested length; main walks the shapes, doubles the length and prints one
// tab-separated row per text.
struct Shape
{
    const char *name;
    std::function<QString(int)> make;
};

// Times a single call, without warm-up or averaging, so short texts give noisier figures than long
// ones.
double millisecondsFor(const std::function<void()> &fn)
{
    QElapsedTimer timer;
    timer.start();
    fn();
    return double(timer.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int longest = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 400000;
    QTextStream out(stdout);
    const QList<Shape> shapes{
        {"digit, spaces, letter", [](int n) { return QStringLiteral("5") + QString(n, u' ') + QStringLiteral("z"); }},
        {"spaces before extension",
         [](int n) { return QStringLiteral("5551234567") + QString(n, u' ') + QStringLiteral("x12"); }},
        {"commas then letter", [](int n) { return QStringLiteral("1") + QString(n, u',') + QStringLiteral("q"); }},
        {"repeated markers", [](int n) { return QStringLiteral("ext").repeated(n / 3) + QStringLiteral("1"); }},
        {"dots after marker", [](int n) { return QStringLiteral("5 x") + QString(n, u'.') + QStringLiteral("y"); }},
        {"digits and spaces", [](int n) { return QStringLiteral("1 ").repeated(n / 2); }},
    };
    out << "shape\tlength\tnormalizedNumber ms\tformattedNumber ms\tlookupVariants ms\tcomparableDigits ms\n";
    for (const Shape &shape : shapes) {
        // The default of 400000 gives four rows per shape: 50000, 100000, 200000 and 400000.
        for (int n = longest / 8; n <= longest; n *= 2) {
            // Built once outside the timed calls, so the cost of making the text is not counted.
            const QString text = shape.make(n);
            const double normalize = millisecondsFor([&] { (void)KTPhoneKit::normalizedNumber(text); });
            const double format = millisecondsFor([&] { (void)KTPhoneKit::formattedNumber(text); });
            const double variants = millisecondsFor([&] { (void)KTPhoneKit::lookupVariants(text); });
            const double comparable = millisecondsFor([&] { (void)KTPhoneKit::comparableDigits(text); });
            // Prints the real size, since the shapes add to or round the requested length: 50000
            // spaces between a digit and a letter make 50002.
            out << shape.name << '\t' << text.size() << '\t' << normalize << '\t' << format << '\t' << variants << '\t'
                << comparable << '\n';
            out.flush();
        }
    }
    return 0;
}
