#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Keltrano Voice"));
    QApplication::setApplicationVersion(QStringLiteral("5.1.7"));
    return 0;
}
