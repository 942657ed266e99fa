#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>

// Light or dark for the whole program: the user's choice (follow the desktop, dark, light) kept
// in the settings, the application style and palette that go with it, and the named colours of
// ":/colors.json". Screens read isDark() and follow appearanceChanged().
class KTAppearance : public QObject
{
    Q_OBJECT
public:
    enum Mode { Auto = 0, Dark = 1, Light = 2 };
    Q_ENUM(Mode)

    // Name -> (light colour, dark colour).
    using ColorTable = QHash<QString, QPair<QColor, QColor>>;

    static KTAppearance *instance();

    void applyAppearance();
    void setMode(int mode);
    int mode() const { return m_mode; }
    bool isDark() const { return m_dark; }

    static bool systemPrefersDark();
    static QColor accentColor();
    static QColor greenColor();
    static QColor namedColor(const QString &name, bool dark);
    static QColor color(const QString &name);
    static ColorTable loadColorTable();

Q_SIGNALS:
    void appearanceChanged(bool dark);

private:
    explicit KTAppearance(QObject *parent);

    int m_mode = Dark;
    bool m_dark = true;
};
