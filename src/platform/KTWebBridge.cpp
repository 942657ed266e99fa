/*
 * Connects web pages to the program and themes their scroll bars. The constructor publishes this
 * object as ktHost on a web channel and injects a shim; a page's call is queued in the shim until
 * the channel is up, then arrives at postMessage, which checks the handler name and emits
 * messageReceived. The theme half is static and works per profile: installWebTheme records the
 * profile in a list shared by the whole process, and retheme later replaces the stored script of
 * each listed profile and runs the new one in pages already open in views.
 */
#include "KTWebBridge.h"

#include "KTAppearance.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

const QString kThemeScriptName = QStringLiteral("kt-web-theme");
const QString kBridgeScriptName = QStringLiteral("kt-webkit-bridge");

// %1: the declared handler names as an array literal.
const char kBridgeScript[] = R"JS(
(function() {
  if (window !== window.top) return;
  if (window.__ktBridgeInstalled) return;
  window.__ktBridgeInstalled = true;
  var pending = [];
  var host = null;
  function send(name, body) {
    if (host) host.postMessage(name, body); else pending.push([name, body]);
  }
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 20); return; }
    new QWebChannel(qt.webChannelTransport, function(channel) {
      host = channel.objects.ktHost;
      var queued = pending;
      pending = [];
      for (var i = 0; i < queued.length; ++i) host.postMessage(queued[i][0], queued[i][1]);
    });
  }
  connect();
  var handlers = {};
  %1.forEach(function(name) {
    handlers[name] = { postMessage: function(body) { send(name, body === undefined ? null : body); } };
  });
  if (!window.webkit) window.webkit = {};
  window.webkit.messageHandlers = new Proxy(handlers, {
    get: function(target, key) {
      return Object.prototype.hasOwnProperty.call(target, key) ? target[key] : undefined;
    }
  });
})();
)JS";

// %1: the style sheet, escaped for a single-quoted string.
const char kThemeScript[] = R"JS(
(function() {
  var sheet = '%1';
  function apply() {
    var root = document.documentElement;
    if (!root) return false;
    var element = document.getElementById('kt-web-theme');
    if (!sheet) { if (element) element.remove(); return true; }
    if (!element) {
      element = document.createElement('style');
      element.id = 'kt-web-theme';
      root.insertBefore(element, root.firstChild);
    }
    element.textContent = sheet;
    return true;
  }
  if (apply()) return;
  var observer = new MutationObserver(function() { if (apply()) observer.disconnect(); });
  observer.observe(document, { childList: true });
})();
)JS";

const char kDarkSheet[] =
    "::-webkit-scrollbar{width:12px;height:12px;background:#1e1e1e}"
    "::-webkit-scrollbar-thumb{background:#5a5a5a;border-radius:6px;border:3px solid #1e1e1e}"
    "::-webkit-scrollbar-thumb:hover{background:#7a7a7a}"
    "::-webkit-scrollbar-corner{background:#1e1e1e}";

// The transparent border with padding-box clipping narrows the visible thumb: 12px less 3px on
// each side leaves 6px. The dark sheet gets the same look by painting the border in the track's
// colour.
const char kLightSheet[] =
    "::-webkit-scrollbar{width:12px;height:12px;background:transparent}"
    "::-webkit-scrollbar-thumb{background:rgba(0,0,0,.3);border-radius:6px;border:3px solid "
    "transparent;background-clip:padding-box}"
    "::-webkit-scrollbar-thumb:hover{background:rgba(0,0,0,.45);background-clip:padding-box}"
    "::-webkit-scrollbar-corner{background:transparent}";

// The library that defines QWebChannel for the page, read from Qt's resources on first use and
// kept for the life of the process.
const QString &channelScript()
{
    static const QString text = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }();
    return text;
}

// Entries are not removed when a profile dies; their QPointer turns null, so each loop over the
// list has to test for that.
QList<QPointer<QWebEngineProfile>> &themedProfiles()
{
    static QList<QPointer<QWebEngineProfile>> profiles;
    return profiles;
}

bool isThemed(const QWebEngineProfile *profile)
{
    for (const QPointer<QWebEngineProfile> &p : themedProfiles()) {
        // The null test comes first so that a null profile does not match the cleared entry of a
        // destroyed one.
        if (p && p == profile)
            return true;
    }
    return false;
}

QWebEngineScript makeScript(const QString &name, const QString &source,
                            QWebEngineScript::InjectionPoint point, quint32 world, bool subFrames)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(point);
    script.setWorldId(world);
    script.setRunsOnSubFrames(subFrames);
    return script;
}

// Works in two steps: the stored scripts are replaced for documents loaded from now on, then the
// script is run in documents that are already loaded, which a change to the collection does not
// touch.
void retheme(bool dark)
{
    for (const QPointer<QWebEngineProfile> &profile : themedProfiles()) {
        if (profile)
            KTWebBridge::updateWebThemeScript(profile, dark);
    }
    const QString script = KTWebBridge::webThemeScript(dark);
    const QList<QWidget *> widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        auto *view = qobject_cast<QWebEngineView *>(widget);
        QWebEnginePage *page = view ? view->page() : nullptr;
        // The program may have views on other profiles, and those keep their own look. A page
        // without a view is not found here and gets the new sheet with its next document.
        if (page && isThemed(page->profile()))
            page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
    }
}

} // namespace

KTWebBridge::KTWebBridge(QWebEnginePage *page, const QStringList &handlerNames, QObject *parent, quint32 world)
    : QObject(parent)
    , m_page(page)
    , m_channel(new QWebChannel(this))
    , m_handlerNames(handlerNames)
    , m_world(world)
{
    // The name must match channel.objects.ktHost in the bridge script. The object is registered
    // before the page gets the channel, so it is already there when the script connects.
    m_channel->registerObject(QStringLiteral("ktHost"), this);
    page->setWebChannel(m_channel, world);

    // Names are fixed identifiers of the program, inserted without escaping.
    const QString names = QLatin1String("[\"") + handlerNames.join(QLatin1String("\",\"")) + QLatin1String("\"]");
    // The library goes first in the same source because the shim calls new QWebChannel. For
    // handlers a and b, %1 becomes ["a","b"].
    const QString source = channelScript() + QString::fromUtf8(kBridgeScript).arg(names);
    // Document creation puts the shim in place before the page's own scripts run, so even their
    // earliest postMessage calls find a handler.
    page->scripts().insert(makeScript(kBridgeScriptName, source, QWebEngineScript::DocumentCreation, world, false));
}

void KTWebBridge::postMessage(const QString &handler, const QVariant &body)
{
    // The shim offers only declared names, but script in the channel's world can also call
    // ktHost.postMessage directly with any name, so the check is repeated on this side.
    if (!m_handlerNames.contains(handler)) {
        qWarning().noquote().nospace() << "[KTWebBridge] message for unknown handler " << handler;
        return;
    }
    // The URL is that of the page, read when the message arrives. The shim quits in subframes, so
    // its messages come from the top frame. The URL is empty once the page is gone.
    Q_EMIT messageReceived(handler, body, m_page ? m_page->url() : QUrl());
}

void KTWebBridge::addUserScript(const QString &name, const QString &source, bool atDocumentReady,
                                bool runsOnSubFrames)
{
    if (!m_page)
        return;
    // Using the channel's world lets the added script see window.webkit.messageHandlers as set up
    // by the shim.
    m_page->scripts().insert(makeScript(name, source,
                                        atDocumentReady ? QWebEngineScript::DocumentReady
                                                        : QWebEngineScript::DocumentCreation,
                                        m_world, runsOnSubFrames));
}

QString KTWebBridge::webThemeScript(bool dark)
{
    QString sheet = QString::fromLatin1(dark ? kDarkSheet : kLightSheet);
    // Backslashes must be doubled before quotes are escaped. In the other order the backslash
    // added to a quote would itself be doubled, and the quote would end the script's string early.
    sheet.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    sheet.replace(QLatin1String("'"), QLatin1String("\\'"));
    return QString::fromUtf8(kThemeScript).arg(sheet);
}

void KTWebBridge::updateWebThemeScript(QWebEngineProfile *profile, bool dark)
{
    QWebEngineScriptCollection *scripts = profile->scripts();
    const QList<QWebEngineScript> old = scripts->find(kThemeScriptName);
    // The collection can hold several scripts of one name, so the old ones are taken out first;
    // otherwise each appearance change would leave one more to run in every new document.
    for (const QWebEngineScript &script : old)
        scripts->remove(script);
    scripts->insert(makeScript(kThemeScriptName, webThemeScript(dark), QWebEngineScript::DocumentCreation,
                               QWebEngineScript::ApplicationWorld, true));
}

void KTWebBridge::installWebTheme(QWebEngineProfile *profile)
{
    if (!profile || isThemed(profile))
        return;
    QList<QPointer<QWebEngineProfile>> &profiles = themedProfiles();
    // The list is empty only before the first profile, as entries are never removed, so retheme is
    // connected once. This test must stay ahead of the append.
    if (profiles.isEmpty())
        QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, qApp, &retheme);
    profiles.append(profile);
    updateWebThemeScript(profile, KTAppearance::instance()->isDark());
}
