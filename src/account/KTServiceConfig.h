#pragma once

#include <QString>
#include <QStringList>

// The deployment's values in one place: host names and URLs of the hosted service and the keys
// built into the program. Each value is looked up at every call, in this order: the environment
// variable (for example KT_API_HOST1), the settings key (for example KTServiceAPIHost1), the value
// fixed at build time. So tests and a local stand-in point the program elsewhere without a rebuild.
namespace KTServiceConfig {
QString apiHost1();
QString apiHost2();
QString webBaseURL1();
QString webBaseURL2();
QString siteBaseURL();
QString assistantBaseURL();
// The product's download page for Linux, opened when a new build is offered.
QString downloadPageURL();
// Host names of the hosted widgets (built-in widgets, hosted settings) and of the hosted service's
// own pages (the seed entry of the service catalog).
QString widgetHost();
QString serviceHost();
// The web browser's start page (an https address) and the search address to which typed text is
// appended (its host also names the search engine whose result pages history skips).
QString defaultHomePage();
QString searchAddressPrefix();
// The hosts that may receive the widget token (in the "Authorization" header of pages, manifests
// and icons): a list separated by commas or spaces (KT_WIDGET_TOKEN_HOSTS, KTServiceWidgetTokenHosts,
// the build value); when none is given, the widget host and the service host. Lower case.
QStringList widgetTokenHosts();
bool mayReceiveWidgetToken(const QString &host);
// Whether the service's hosts are known at all (a build without defaults and no override has none).
bool isServiceConfigured();

// Secrets: never logged.
QString storagePassphraseSuffix();
QString pairingOuterKey();
QString pairingInnerKey();
// 64 hexadecimal digits; the widget-token endpoint checks the signature made with it.
QString widgetSigningKey();
} // namespace KTServiceConfig
