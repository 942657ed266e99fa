#pragma once

// Another person in a video call, for tests and benchmarks: an engine page of its own with
// Chromium's fake devices and its own connection to the stand-in's video service, relaying its
// page's signals as the program does. Also the page query the tests read media statistics with.

#include "KTJson.h"
#include "KTWebBridge.h"
#include "VideoTestSupport.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

// Gives a test the page's internals (peers, state) as window.__frame.
inline QWebEngineScript frameHook()
{
    QWebEngineScript hook;
    hook.setName("frame-hook");
    hook.setSourceCode("window.__ktEngineFrameTest = function (frame) { window.__frame = frame; };");
    hook.setInjectionPoint(QWebEngineScript::DocumentCreation);
    hook.setWorldId(QWebEngineScript::MainWorld);
    return hook;
}

// This machine has no camera the program can list, but Chromium's fake one: the page's starts of
// local media open it as if the program had chosen it, so that calls carry camera video.
inline void useFakeCamera(QWebEnginePage *page)
{
    evaluate(page, R"JS(
        (function () {
          const real = ktEngine.startLocalMedia;
          ktEngine.startLocalMedia = function (config) {
            const c = Object.assign({}, config || {});
            if (!c.camera) c.camera = { id: '', label: 'fake_device_0', explicit: false };
            return real(c);
          };
        })();
        true)JS");
}

// Inbound media of one peer connection of a page: "<video frames decoded> <audio packets>".
inline QString inboundMedia(QWebEnginePage *page, const QString &peerId)
{
    evaluate(page, QString(R"JS(
        window.__media = null;
        (function () {
          const p = __frame.peers.get(%1);
          if (!p || !p.pc) { window.__media = 'no peer'; return; }
          p.pc.getStats().then((report) => {
            let frames = 0, packets = 0;
            report.forEach((s) => {
              if (s.type === 'inbound-rtp' && s.kind === 'video') frames += s.framesDecoded || 0;
              if (s.type === 'inbound-rtp' && s.kind === 'audio') packets += s.packetsReceived || 0;
            });
            window.__media = frames + ' ' + packets;
          });
        })();
        true)JS")
                           .arg(QString::fromUtf8(KTJson::serialize(peerId, false))));
    QString media;
    (void)QTest::qWaitFor(
        [&] {
            media = evaluate(page, "window.__media").toString();
            return !media.isEmpty();
        },
        10000);
    return media;
}

// The camera lane of one peer connection of a page: how its sender is tuned ("scale", "maxBitrate",
// "degradation"), what it sends ("sent") and what arrives from the other side ("received"), each
// with "width", "height", "fps", "codec" and the encoder's or decoder's name, and why the encoder
// holds back ("limit"), and the size of the track it is given ("captured"). Empty when the peer has
// no connection.
inline QVariantMap cameraLane(QWebEnginePage *page, const QString &peerId)
{
    evaluate(page, QString(R"JS(
        window.__lane = null;
        (async function () {
          const p = __frame.peers.get(%1);
          if (!p || !p.pc || !p.cameraSender) { window.__lane = '{}'; return; }
          const video = function (report, type) {
            const codecs = {};
            report.forEach((s) => { if (s.type === 'codec') codecs[s.id] = s.mimeType; });
            let out = null;
            report.forEach((s) => {
              if (s.type !== type || s.kind !== 'video') return;
              out = { width: s.frameWidth || 0, height: s.frameHeight || 0, fps: s.framesPerSecond || 0,
                      codec: codecs[s.codecId] || '', implementation: s.encoderImplementation || s.decoderImplementation || '',
                      limit: s.qualityLimitationReason || '' };
            });
            return out;
          };
          const params = p.cameraSender.getParameters();
          const e = (params.encodings || [])[0] || {};
          const own = p.cameraSender.track ? p.cameraSender.track.getSettings() : {};
          const lane = { scale: e.scaleResolutionDownBy || 1, maxBitrate: e.maxBitrate || 0,
                         degradation: params.degradationPreference || '',
                         captured: { width: own.width || 0, height: own.height || 0 },
                         sent: video(await p.cameraSender.getStats(), 'outbound-rtp') };
          const remote = p.cameraStream ? p.cameraStream.getVideoTracks()[0] : null;
          if (remote) lane.received = video(await p.pc.getStats(remote), 'inbound-rtp');
          window.__lane = JSON.stringify(lane);
        })().catch((e) => { window.__lane = JSON.stringify({ error: String(e) }); });
        true)JS")
                           .arg(QString::fromUtf8(KTJson::serialize(peerId, false))));
    QString lane;
    (void)QTest::qWaitFor([&] { return !(lane = evaluate(page, "window.__lane").toString()).isEmpty(); }, 10000);
    return QJsonDocument::fromJson(lane.toUtf8()).toVariant().toMap();
}

inline bool hasMediaBothLanes(const QString &media)
{
    const QStringList parts = media.split(' ');
    return parts.size() == 2 && parts.at(0).toInt() > 0 && parts.at(1).toInt() > 0;
}

// Another person in the call: an engine page of its own with the fake devices, and its own
// connection to the video service. It relays its page's signals as the program does.
class FarEnd : public QObject
{
public:
    explicit FarEnd(const QString &apiKey)
        : m_apiKey(apiKey)
    {
    }
    ~FarEnd() override
    {
        delete m_client;
        delete m_page;
        delete m_profile;
    }

    bool start()
    {
        m_profile = new QWebEngineProfile;
        m_profile->scripts()->insert(frameHook());
        m_page = new QWebEnginePage(m_profile);
        connect(m_page, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                    m_page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionGrantedByUser);
                });
        auto *bridge = new KTWebBridge(m_page, {"ktVideo"}, m_page);
        connect(bridge, &KTWebBridge::messageReceived, this, [this](const QString &, const QVariant &body, const QUrl &) {
            const QVariantMap message = body.toMap();
            const QString type = message.value("type").toString();
            if (type == "ready")
                m_ready = true;
            else if (type == "localMedia")
                m_localMedia = true;
            else if (type == "ice")
                iceStates[message.value("peer").toString()] = message.value("state").toString();
            else if (type == "control")
                controls.append(message.value("msg").toMap());
            else if (type == "signal")
                m_client->emitEventWithoutAck("signal", QVariantMap{{"to", message.value("peer")}, {"data", message.value("data")}});
        });
        m_page->load(QUrl("qrc:/web/video/engine.html"));
        if (!QTest::qWaitFor([this] { return m_ready; }, 30000))
            return false;
        call("startLocalMedia", {QVariantMap{{"gen", 1},
                                             {"iceServers", QVariantList()},
                                             {"camera", QVariantMap{{"id", "x"}, {"label", "fake_device_0"}, {"explicit", false}}}}});
        if (!QTest::qWaitFor([this] { return m_localMedia; }, 15000))
            return false;

        m_client = new KTSocketIOClient(VideoStandIn::kPort);
        m_client->on("peer-joined", [this](const QVariant &v) { call("createPeer", {v.toMap().value("id"), false, false}); }, "far");
        m_client->on("peer-left", [this](const QVariant &v) { call("closePeer", {v.toMap().value("id")}); }, "far");
        m_client->on("signal", [this](const QVariant &v) {
            const QVariantMap event = v.toMap();
            const QString from = event.value("from").toString();
            const QVariantMap data = event.value("data").toMap();
            received.append({from, data});
            const QString type = data.value("type").toString();
            if (type == "offer")
                call("createPeer", {from, false, false});
            if (type == "offer" || type == "answer" || type == "candidate")
                call("handleSignal", {from, data});
        }, "far");
        m_client->connectToServer(m_apiKey);
        if (!QTest::qWaitFor([this] { return m_client->isConnected(); }, 10000))
            return false;
        const QVariantMap answer = request("register", {{"api_key", m_apiKey}, {"device", "far end"}});
        selfId = answer.value("selfId").toString();
        return answer.value("ok").toBool();
    }
    // Joins as the program does: the joiner offers to everyone already in the room.
    bool join(const QString &room)
    {
        const QVariantMap answer = request("join", {{"room", room}});
        for (const QVariant &peer : answer.value("peers").toList())
            call("createPeer", {peer.toMap().value("id"), true, false});
        return answer.value("ok").toBool();
    }
    void leave() { m_client->emitEventWithoutAck("leave", QVariantMap()); }
    // An application-state map to one peer, relayed by the signaling service as the program does.
    void sendAppState(const QString &to, const QVariantMap &data)
    {
        m_client->emitEventWithoutAck("signal", QVariantMap{{"to", to}, {"data", data}});
    }
    QVariantMap request(const QString &event, const QVariantMap &payload) { return ackedRequest(m_client, event, payload); }
    void call(const QString &function, const QVariantList &arguments)
    {
        QStringList texts;
        for (const QVariant &a : arguments)
            texts << QString::fromUtf8(KTJson::serialize(a, false));
        m_page->runJavaScript(QString("ktEngine.%1(%2);").arg(function, texts.join(',')), QWebEngineScript::MainWorld);
    }
    QWebEnginePage *page() const { return m_page; }
    // The application-state maps received, as "type:value" in arrival order.
    QStringList appState() const
    {
        QStringList out;
        for (const auto &[from, data] : received) {
            const QString type = data.value("type").toString();
            if (type == "camera" || type == "mic")
                out << type + ":" + (data.value("on").toBool() ? "on" : "off");
            else if (type == "video-channel")
                out << type + ":" + data.value("uuid").toString();
            else if (type == "screen-share" || type == "rec-state")
                out << type;
        }
        return out;
    }

    QString selfId;
    QList<std::pair<QString, QVariantMap>> received;
    // Control-channel messages from the program, in arrival order.
    QVariantList controls;
    QHash<QString, QString> iceStates;

private:
    QString m_apiKey;
    QWebEngineProfile *m_profile = nullptr;
    QWebEnginePage *m_page = nullptr;
    KTSocketIOClient *m_client = nullptr;
    bool m_ready = false;
    bool m_localMedia = false;
};

