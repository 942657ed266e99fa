#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;

// Carries a page's window.webkit.messageHandlers.<name>.postMessage(body) calls over a web channel
// to the program as messageReceived. Only the handler names given at construction are accepted.
// Also home of the web scroll-bar theme that follows the light or dark appearance.
class KTWebBridge : public QObject
{
    Q_OBJECT
public:
    // world: the script world of the channel, the shim and the scripts added with addUserScript.
    // The main world (0) shares them with the page's own scripts; another world keeps them apart.
    KTWebBridge(QWebEnginePage *page, const QStringList &handlerNames, QObject *parent = nullptr,
                quint32 world = 0);

    // Called by the page through the channel.
    Q_INVOKABLE void postMessage(const QString &handler, const QVariant &body);

    void addUserScript(const QString &name, const QString &source, bool atDocumentReady, bool runsOnSubFrames);

    static QString webThemeScript(bool dark);
    static void updateWebThemeScript(QWebEngineProfile *profile, bool dark);
    // Themes every page of the profile now and after each appearance change.
    static void installWebTheme(QWebEngineProfile *profile);

Q_SIGNALS:
    void messageReceived(const QString &handler, const QVariant &body, const QUrl &frameUrl);

private:
    QPointer<QWebEnginePage> m_page;
    QWebChannel *m_channel = nullptr;
    QStringList m_handlerNames;
    quint32 m_world = 0;
};
