#pragma once

// Shared by the video tests: reaching the managers' private state, the stand-in's video service
// and a second signaling user played by a plain real-time client.

#include "KTCallbackScope.h"
#include "KTSocketIOClient.h"
#include "KTTestStandIn.h"
#include "KTTestWebScript.h"
#include "KTVideoCallManager_p.h"
#include "KTVideoSignalingManager_p.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineScript>

struct KTVideoCallManagerTestAccess
{
    static KTVideoCallManager::Private *d(KTVideoCallManager *manager) { return manager->d; }
};

struct KTVideoSignalingTestAccess
{
    static KTVideoSignalingManager::Private *d(KTVideoSignalingManager *manager) { return manager->d; }
};

inline QByteArray compactJson(const QVariant &value)
{
    return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
}

// An acknowledged request on `client`, waited for; the answer map, empty when none came.
inline QVariantMap ackedRequest(KTSocketIOClient *client, const QString &event, const QVariantMap &payload)
{
    KTCallbackScope scope;
    bool done = false;
    QVariantMap answer;
    client->emitEvent(
        event, payload,
        scope([&](const QList<QVariant> &ack) {
            answer = ack.isEmpty() ? QVariantMap() : ack.constFirst().toMap();
            done = true;
        }),
        10);
    (void)QTest::qWaitFor([&done] { return done; }, 20000);
    return answer;
}

// Runs `script` in the page's main world and waits for its value.
inline QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    return KTTestWebScript::run(page, script).value_or(QVariant(QStringLiteral("<no answer>")));
}

// The stand-in's video service (port 3030) and its real-time test controls.
class VideoStandIn : public KTTestStandIn
{
public:
    static constexpr int kPort = 3030;

    // Pushes `event` with `args` (a JSON array) to the connected clients, or to one host ("role").
    bool push(const QString &event, const QByteArray &args, const QString &role = {})
    {
        QJsonObject body{{"port", kPort}, {"event", event}, {"args", QJsonDocument::fromJson(args).array()}};
        if (!role.isEmpty())
            body.insert("role", role);
        int status = 0;
        control("POST", "/realtime/emit", QJsonDocument(body).toJson(QJsonDocument::Compact), &status);
        return status == 200;
    }
    // Scripts the acknowledgement of `event`: mode "args" answers `args`, "none" never answers.
    bool reply(const QString &event, const QString &mode, const QByteArray &args = "[]", int delayMs = 0)
    {
        const QJsonObject body{{"port", kPort}, {"event", event}, {"mode", mode},
                               {"args", QJsonDocument::fromJson(args).array()}, {"delayMs", delayMs}};
        int status = 0;
        control("POST", "/realtime/reply", QJsonDocument(body).toJson(QJsonDocument::Compact), &status);
        return status == 200;
    }
    // Forgets the log and every scripted answer.
    void clearLog() { control("DELETE", "/realtime/log"); }
    // What the service saw of one type ("event", "connect", "disconnect"), oldest first.
    QJsonArray log(const QString &type, const QString &role = {})
    {
        QUrlQuery q;
        q.addQueryItem("port", QString::number(kPort));
        q.addQueryItem("type", type);
        if (!role.isEmpty())
            q.addQueryItem("role", role);
        return QJsonDocument::fromJson(control("GET", "/realtime/log?" + q.toString())).array();
    }
    // The first argument of each `event` the clients sent, oldest first.
    QList<QJsonValue> sent(const QString &event)
    {
        QList<QJsonValue> out;
        for (const QJsonValue &entry : log("event")) {
            if (entry["event"].toString() == event)
                out << entry["args"].toArray().at(0);
        }
        return out;
    }
    QString plainHost() { return QJsonDocument::fromJson(control("GET", "/video/plain")).object().value("host").toString(); }
    // The people the service knows, by API key: {key: {"handle": …, "displayName": …}}.
    bool setUsers(const QJsonObject &users)
    {
        int status = 0;
        control("POST", "/video/state", QJsonDocument(QJsonObject{{"users", users}}).toJson(), &status);
        return status == 200;
    }
};

// Another person on the video service: a plain real-time client that registers with its own key
// and records what the server pushes to it.
class VideoPeer
{
public:
    explicit VideoPeer(const QString &apiKey)
        : m_apiKey(apiKey)
    {
    }
    ~VideoPeer() { delete m_client; }

    bool start()
    {
        m_client = new KTSocketIOClient(VideoStandIn::kPort);
        for (const char *event : {"incoming-call", "invite-canceled", "invite-response", "peer-joined", "peer-left",
                                  "signal", "room-closed", "room-extended"}) {
            const QString name = QString::fromLatin1(event);
            m_client->on(name, [this, name](const QVariant &data) { events.append({name, data.toMap()}); }, "peer");
        }
        m_client->connectToServer(m_apiKey);
        if (!QTest::qWaitFor([this] { return m_client->isConnected(); }, 10000))
            return false;
        const QVariantMap answer = request("register", {{"api_key", m_apiKey}, {"device", "peer"}});
        selfId = answer.value("selfId").toString();
        return answer.value("ok").toBool();
    }
    // An acknowledged request; the answer map, empty when none came.
    QVariantMap request(const QString &event, const QVariantMap &payload) { return ackedRequest(m_client, event, payload); }
    void send(const QString &event, const QVariantMap &payload) { m_client->emitEventWithoutAck(event, payload); }
    // The first pushed `event` still unread, waiting for it.
    QVariantMap next(const QString &event, int timeoutMs = 10000)
    {
        QVariantMap found;
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype i = 0; i < events.size(); ++i) {
                    if (events.at(i).first == event) {
                        found = events.takeAt(i).second;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    QString selfId;
    QList<std::pair<QString, QVariantMap>> events;

private:
    QString m_apiKey;
    KTSocketIOClient *m_client = nullptr;
};
