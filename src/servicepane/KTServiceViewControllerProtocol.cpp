#include "KTServiceViewController.h"

#include "KTJson.h"
#include "KTMainThread.h"
#include "KTServiceCatalog.h"
#include "KTServicePage.h"

#include <QtDebug>

// The "kt." page protocol: which page messages are taken, where each goes, and how the shell
// speaks to the page.

QString KTServiceViewController::messageString(const QVariantMap &message, const QString &key)
{
    const QVariant value = message.value(key);
    return KTJson::isString(value) ? value.toString() : QString();
}

bool KTServiceViewController::messageHasString(const QVariantMap &message, const QString &key)
{
    return KTJson::isString(message.value(key));
}

namespace {
// A flag is a JSON boolean or number; text never counts.
bool messageFlag(const QVariantMap &message, const QString &key)
{
    const QVariant value = message.value(key);
    return (KTJson::isBool(value) || KTJson::isNumber(value)) && KTJson::toBool(value, false);
}
} // namespace

bool KTServiceViewController::pageIsOnLoadedOrigin() const
{
    return page && isSameOrigin(page->url(), loadedURL);
}

void KTServiceViewController::bridgeMessage(const QString &handler, const QVariant &body, const QUrl &senderAddress)
{
    if (handler != QLatin1String("kt"))
        return;
    if (!isSameOrigin(senderAddress, loadedURL)) {
        const QString host = senderAddress.host();
        qInfo().noquote().nospace() << "[Widgets] dropping a bridge message from a foreign-origin frame ("
                                    << (host.isEmpty() ? QStringLiteral("?") : host) << ")";
        return;
    }
    if (!KTJson::isMap(body))
        return;
    const QVariantMap message = body.toMap();
    const QString type = messageString(message, QStringLiteral("type"));
    if (type.isEmpty())
        return;

    if (type == QLatin1String("kt.sessionEnded")) {
        QString reason = messageString(message, QStringLiteral("reason"));
        if (reason.isEmpty() && !messageHasString(message, QStringLiteral("reason")))
            reason = QStringLiteral("unknown");
        pageReportedSessionEnded(reason);
    } else if (type == QLatin1String("kt.widgetsChanged")) {
        const QString scope = messageHasString(message, QStringLiteral("scope"))
            ? messageString(message, QStringLiteral("scope"))
            : QStringLiteral("?");
        qInfo().noquote().nospace() << "[Widgets] " << title() << " saved the widget list (" << scope
                                    << ") \u2014 re-reading it";
        KTServiceCatalog::instance()->refreshFromGateway(nullptr, {});
    } else if (type == QLatin1String("kt.openFile")) {
        pageAskedToOpenFile(message);
    } else if (type == QLatin1String("kt.compose")) {
        pageAskedToCompose(message);
    } else if (type == QLatin1String("kt.print")) {
        pageAskedToPrint(message);
    } else if (type == QLatin1String("kt.openSettings")) {
        const QString section = messageString(message, QStringLiteral("section"));
        if (section == QLatin1String("ai")) {
            performOnMainThreadGuarded(this, [section] {
                if (hooks().openSettings)
                    hooks().openSettings(section);
                else
                    qInfo().noquote() << "[Widgets] no Settings hook \u2014 kt.openSettings ignored";
            });
        } else {
            qInfo().noquote().nospace() << "[Widgets] " << title()
                                        << " asked to open Settings at an unknown section - ignored";
        }
    } else if (type == QLatin1String("kt.ai.state")) {
        const bool available = messageFlag(message, QStringLiteral("available"));
        const bool open = available && messageFlag(message, QStringLiteral("open"));
        setAssistantState(available, open);
    } else if (type.startsWith(QLatin1String("kt.present.")) || type.startsWith(QLatin1String("kt.share."))
               || type == QLatin1String("kt.call.get")) {
        if (!entry->presents || context) {
            qInfo().noquote().nospace() << "[Widgets] " << title() << " posted " << type
                                        << " but does not declare supports.presents - ignored";
            return;
        }
        if (hooks().presentationMessage)
            hooks().presentationMessage(type, message, this);
        else
            qInfo().noquote().nospace() << "[Widgets] presenting is not available in this build - " << type
                                        << " ignored";
    } else {
        qInfo().noquote().nospace() << "[Widgets] " << title() << " posted " << type << " \u2014 not handled";
    }
}

void KTServiceViewController::postMessageToPage(const QVariantMap &message)
{
    if (!page || message.isEmpty())
        return;
    // Only the origin the pane loaded hears from the shell: a site the page went on to gets
    // nothing, and the target origin makes the page drop a message that arrives after it left.
    if (!pageIsOnLoadedOrigin())
        return;
    const QByteArray json = KTJson::serialize(message);
    if (json.isEmpty())
        return;
    QUrl origin;
    origin.setScheme(loadedURL.scheme());
    origin.setHost(loadedURL.host());
    origin.setPort(loadedURL.port());
    const QByteArray target = KTJson::serialize(QVariant(origin.toString(QUrl::FullyEncoded)));
    page->runJavaScript(QStringLiteral("window.postMessage(%1, %2);")
                            .arg(QString::fromUtf8(json), QString::fromUtf8(target)),
                        0);
}

void KTServiceViewController::pushCallState()
{
    if (entry->presents && !context && pageLoaded && hooks().callStateMessage)
        postMessageToPage(hooks().callStateMessage());
}
