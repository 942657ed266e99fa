#include "KTColorSchemeWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QStyleHints>

namespace {
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
// The first read blocks start-up at most this long when the portal hangs.
constexpr int kPortalReplyTimeoutMs = 1000;

// The portal's values: 0 no preference, 1 prefers dark, 2 prefers light. Read() wraps the value
// in one more variant than ReadOne() and the signal do.
KTColorSchemeWatcher::Scheme schemeFromPortalValue(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint n = value.toUInt(&ok);
    if (!ok)
        return KTColorSchemeWatcher::Unknown;
    if (n == 1)
        return KTColorSchemeWatcher::Dark;
    if (n == 2)
        return KTColorSchemeWatcher::Light;
    return KTColorSchemeWatcher::Unknown;
}
} // namespace

KTColorSchemeWatcher *KTColorSchemeWatcher::instance()
{
    static KTColorSchemeWatcher *watcher = new KTColorSchemeWatcher(QCoreApplication::instance());
    return watcher;
}

KTColorSchemeWatcher::KTColorSchemeWatcher(QObject *parent)
    : QObject(parent)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    auto fromQt = [](Qt::ColorScheme s) {
        return s == Qt::ColorScheme::Dark ? Dark : s == Qt::ColorScheme::Light ? Light : Unknown;
    };
    m_scheme = fromQt(QGuiApplication::styleHints()->colorScheme());
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this,
            [this, fromQt](Qt::ColorScheme s) { update(fromQt(s)); });
#else
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribing by the portal's well-known name: only signals of its owner arrive here.
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onPortalSettingChanged(QDBusMessage)));

    // The first read blocks, but only briefly: a missing or hung portal leaves the scheme unknown.
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       QStringLiteral("ReadOne"));
    call << kAppearanceGroup << kColorSchemeKey;
    QDBusMessage reply = bus.call(call, QDBus::Block, kPortalReplyTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply")
        && reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
        // Portals before version 2 know only the older Read.
        call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                              QStringLiteral("Read"));
        call << kAppearanceGroup << kColorSchemeKey;
        reply = bus.call(call, QDBus::Block, kPortalReplyTimeoutMs);
    }
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        m_scheme = schemeFromPortalValue(reply.arguments().constFirst());
#endif
}

void KTColorSchemeWatcher::onPortalSettingChanged(const QDBusMessage &message)
{
    // (namespace, key, value); Qt cannot hand a variant argument to a slot directly.
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 3 || arguments.at(0).toString() != kAppearanceGroup
        || arguments.at(1).toString() != kColorSchemeKey)
        return;
    update(schemeFromPortalValue(arguments.at(2)));
}

void KTColorSchemeWatcher::update(Scheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT colorSchemeChanged(scheme);
}
