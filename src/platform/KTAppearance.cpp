#include "KTAppearance.h"

#include "KTColorSchemeWatcher.h"
#include "KTJson.h"
#include "KTNotificationCenter.h"
#include "KTSettings.h"
#include "KTStyle.h"
#include "KTWheelGuard.h"
#include "KTWindowFit.h"
#include "KTWindowFrameTheme.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QPalette>
#include <QStyleFactory>

namespace {
const QString kModeKey = QStringLiteral("AppearanceMode");
const QString kModeHasBeenSetKey = QStringLiteral("AppearanceModeHasBeenSet");

struct RoleColors
{
    QPalette::ColorRole role;
    QRgb light;
    QRgb dark;
};

// Set in this order, for every colour group.
constexpr RoleColors kPaletteRoles[] = {
    {QPalette::Window, 0xFFECECEC, 0xFF1E1E1E},
    {QPalette::WindowText, 0xFF1D1D1F, 0xFFE8E8EA},
    {QPalette::Base, 0xFFFFFFFF, 0xFF1C1C1E},
    {QPalette::AlternateBase, 0xFFF4F5F5, 0xFF262629},
    {QPalette::ToolTipBase, 0xFFFFFFF0, 0xFF262629},
    {QPalette::ToolTipText, 0xFF1D1D1F, 0xFFE8E8EA},
    {QPalette::PlaceholderText, 0xFF8E8E93, 0xFF8E8E93},
    {QPalette::Text, 0xFF1D1D1F, 0xFFE8E8EA},
    {QPalette::Button, 0xFFFAFAFA, 0xFF323235},
    {QPalette::ButtonText, 0xFF1D1D1F, 0xFFE8E8EA},
    {QPalette::BrightText, 0xFF000000, 0xFFFFFFFF},
    {QPalette::Light, 0xFFFFFFFF, 0xFF48484A},
    {QPalette::Midlight, 0xFFE3E3E3, 0xFF3A3A3C},
    {QPalette::Mid, 0xFFC8C8C8, 0xFF2C2C2E},
    {QPalette::Dark, 0xFFA0A0A0, 0xFF121214},
    {QPalette::Shadow, 0xFF606060, 0xFF000000},
    {QPalette::Highlight, 0xFF007AFF, 0xFF0A84FF},
    {QPalette::HighlightedText, 0xFFFFFFFF, 0xFFFFFFFF},
    {QPalette::Link, 0xFF0066D6, 0xFF419CFF},
};
constexpr QRgb kDisabledText = 0xFF8E8E93;
} // namespace

KTAppearance *KTAppearance::instance()
{
    static KTAppearance *appearance = new KTAppearance(QCoreApplication::instance());
    return appearance;
}

KTAppearance::KTAppearance(QObject *parent)
    : QObject(parent)
{
    // How the controls take the wheel goes with how they look: every window that shows the
    // program's widgets reads the appearance, so each has the guard, in tests as in the program.
    KTWheelGuard::install();
    // The window manager's frames around those windows follow the appearance as well.
    KTWindowFrameTheme::install();
    // And each of those windows fits the screen it is on.
    KTWindowFit::install();
    if (!KTSettings::boolValue(kModeHasBeenSetKey, false)) {
        KTSettings::setValue(kModeKey, int(Dark));
        KTSettings::setValue(kModeHasBeenSetKey, true);
    }
    m_mode = KTSettings::intValue(kModeKey, int(Dark));

    // The new scheme itself is not used: applyAppearance asks the desktop again.
    connect(KTColorSchemeWatcher::instance(), &KTColorSchemeWatcher::colorSchemeChanged, this, [this](int) {
        if (m_mode == Auto)
            applyAppearance();
    });
}

bool KTAppearance::systemPrefersDark()
{
    const KTColorSchemeWatcher::Scheme scheme = KTColorSchemeWatcher::instance()->scheme();
    if (scheme == KTColorSchemeWatcher::Dark)
        return true;
    if (scheme == KTColorSchemeWatcher::Light)
        return false;
    if (qEnvironmentVariable("GTK_THEME").toLower().contains(QLatin1String("dark")))
        return true;
    return QGuiApplication::palette().color(QPalette::Window).lightness() <= 127;
}

void KTAppearance::applyAppearance()
{
    bool dark = false;
    if (m_mode == Dark)
        dark = true;
    else if (m_mode == Auto)
        dark = systemPrefersDark();

    // The application takes the style and deletes the one it replaces.
    QApplication::setStyle(new KTStyle(QStyleFactory::create(QStringLiteral("Fusion"))));

    QPalette palette = QGuiApplication::palette();
    for (const RoleColors &entry : kPaletteRoles)
        palette.setColor(entry.role, QColor::fromRgba(dark ? entry.dark : entry.light));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        palette.setColor(QPalette::Disabled, role, QColor::fromRgba(kDisabledText));
    QApplication::setPalette(palette);
    // Qt hands the new palette to the widgets through posted events: deliver them now, so that
    // whoever follows appearanceChanged reads the new colours from its widgets, not the old ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationPaletteChange);

    // The frames the window manager draws around the windows: title bars, borders and the
    // resize handle along a dialog's bottom edge.
    KTWindowFrameTheme::setDark(dark);

    const bool wasDark = m_dark;
    m_dark = dark;
    qInfo().noquote().nospace() << "[KTAppearance] mode " << m_mode << " -> " << (dark ? "dark" : "light");

    if (wasDark != dark) {
        Q_EMIT appearanceChanged(dark);
        KTNotificationCenter::instance()->post(KTAppearanceDidChangeNotification, this, {});
    }
}

void KTAppearance::setMode(int mode)
{
    m_mode = mode;
    KTSettings::setValue(kModeKey, mode);
    applyAppearance();
}

QColor KTAppearance::accentColor()
{
    return QGuiApplication::palette().color(QPalette::Highlight);
}

QColor KTAppearance::greenColor()
{
    return instance()->isDark() ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59);
}

KTAppearance::ColorTable KTAppearance::loadColorTable()
{
    ColorTable table;
    QFile file(QStringLiteral(":/colors.json"));
    if (!file.open(QIODevice::ReadOnly))
        return table;
    const QVariantMap entries = KTJson::parseObject(file.readAll());
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QVariantMap pair = it.value().toMap();
        table.insert(it.key(), {QColor::fromString(pair.value(QStringLiteral("light")).toString()),
                                QColor::fromString(pair.value(QStringLiteral("dark")).toString())});
    }
    return table;
}

QColor KTAppearance::namedColor(const QString &name, bool dark)
{
    static const ColorTable table = loadColorTable();
    const auto it = table.constFind(name);
    if (it == table.constEnd())
        return {};
    return dark ? it->second : it->first;
}

QColor KTAppearance::color(const QString &name)
{
    return namedColor(name, instance()->isDark());
}
