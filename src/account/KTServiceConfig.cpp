#include "KTServiceConfig.h"

#include "KTSettings.h"

#include <QRegularExpression>

namespace {
QString lookup(const char *environmentName, const QString &settingsKey, const char *buildDefault)
{
    const QString fromEnvironment = qEnvironmentVariable(environmentName);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromSettings = KTSettings::stringValue(settingsKey);
    if (!fromSettings.isEmpty())
        return fromSettings;
    return QString::fromUtf8(buildDefault);
}
} // namespace

QString KTServiceConfig::apiHost1()
{
    return lookup("KT_API_HOST1", QStringLiteral("KTServiceAPIHost1"), KT_DEFAULT_API_HOST1);
}

QString KTServiceConfig::apiHost2()
{
    return lookup("KT_API_HOST2", QStringLiteral("KTServiceAPIHost2"), KT_DEFAULT_API_HOST2);
}

QString KTServiceConfig::webBaseURL1()
{
    return lookup("KT_WEB_BASE_URL1", QStringLiteral("KTServiceWebBaseURL1"), KT_DEFAULT_WEB_BASE_URL1);
}

QString KTServiceConfig::webBaseURL2()
{
    return lookup("KT_WEB_BASE_URL2", QStringLiteral("KTServiceWebBaseURL2"), KT_DEFAULT_WEB_BASE_URL2);
}

QString KTServiceConfig::siteBaseURL()
{
    return lookup("KT_SITE_BASE_URL", QStringLiteral("KTServiceSiteBaseURL"), KT_DEFAULT_SITE_BASE_URL);
}

QString KTServiceConfig::assistantBaseURL()
{
    return lookup("KT_ASSISTANT_BASE_URL", QStringLiteral("KTServiceAssistantBaseURL"), KT_DEFAULT_ASSISTANT_BASE_URL);
}

QString KTServiceConfig::downloadPageURL()
{
    return lookup("KT_DOWNLOAD_PAGE_URL", QStringLiteral("KTServiceDownloadPageURL"), KT_DEFAULT_DOWNLOAD_PAGE_URL);
}

QString KTServiceConfig::widgetHost()
{
    return lookup("KT_WIDGET_HOST", QStringLiteral("KTServiceWidgetHost"), KT_DEFAULT_WIDGET_HOST);
}

QString KTServiceConfig::serviceHost()
{
    return lookup("KT_SERVICE_HOST", QStringLiteral("KTServiceHost"), KT_DEFAULT_SERVICE_HOST);
}

QString KTServiceConfig::defaultHomePage()
{
    return lookup("KT_BROWSER_HOME_PAGE", QStringLiteral("KTBrowserDefaultHomePage"), KT_DEFAULT_BROWSER_HOME_PAGE);
}

QString KTServiceConfig::searchAddressPrefix()
{
    return lookup("KT_BROWSER_SEARCH_PREFIX", QStringLiteral("KTBrowserSearchAddressPrefix"),
                  KT_DEFAULT_BROWSER_SEARCH_PREFIX);
}

QStringList KTServiceConfig::widgetTokenHosts()
{
    QString listed = qEnvironmentVariable("KT_WIDGET_TOKEN_HOSTS");
    // The settings file may hold a text or, once a comma is written in it, a list.
    if (listed.isEmpty())
        listed = KTSettings::stringListValue(QStringLiteral("KTServiceWidgetTokenHosts")).join(QLatin1Char(','));
    if (listed.isEmpty())
        listed = QString::fromUtf8(KT_DEFAULT_WIDGET_TOKEN_HOSTS);
    QStringList candidates = listed.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    if (candidates.isEmpty())
        candidates = {widgetHost(), serviceHost()};
    QStringList hosts;
    for (QString host : std::as_const(candidates)) {
        host = host.trimmed().toLower();
        // An IPv6 address may be written as in a URL.
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        if (!host.isEmpty() && !hosts.contains(host))
            hosts << host;
    }
    return hosts;
}

bool KTServiceConfig::mayReceiveWidgetToken(const QString &host)
{
    const QString wanted = host.trimmed().toLower();
    return !wanted.isEmpty() && widgetTokenHosts().contains(wanted);
}

bool KTServiceConfig::isServiceConfigured()
{
    return !apiHost1().isEmpty() && !apiHost2().isEmpty() && !siteBaseURL().isEmpty();
}

QString KTServiceConfig::storagePassphraseSuffix()
{
    return lookup("KT_STORAGE_PASSPHRASE_SUFFIX", QStringLiteral("KTStoragePassphraseSuffix"),
                  KT_DEFAULT_STORAGE_PASSPHRASE_SUFFIX);
}

QString KTServiceConfig::pairingOuterKey()
{
    return lookup("KT_PAIRING_OUTER_KEY", QStringLiteral("KTPairingOuterKey"), KT_DEFAULT_PAIRING_OUTER_KEY);
}

QString KTServiceConfig::pairingInnerKey()
{
    return lookup("KT_PAIRING_INNER_KEY", QStringLiteral("KTPairingInnerKey"), KT_DEFAULT_PAIRING_INNER_KEY);
}

QString KTServiceConfig::widgetSigningKey()
{
    return lookup("KT_WIDGET_SIGNING_KEY", QStringLiteral("KTWidgetSigningKey"), KT_DEFAULT_WIDGET_SIGNING_KEY);
}
