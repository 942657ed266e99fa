#pragma once

// A chat screen signed in to the stand-in's socket.io chat service, with what the service received
// read back from its log. Shared by the tests of starting conversations, composing and members.

#include "ChatViewController.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTPaths.h"
#include "KTSocketIOClient.h"
#include "RealtimeTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>

#include <functional>

class ChatStandInFixture
{
public:
    static constexpr int kChat = 3003;
    KTTestStandIn standIn;
    LogCapture logs;
    ChatViewController *screen = nullptr;
    int beeps = 0;

    bool startService()
    {
        logs.install();
        if (!standIn.start({"chat", "chatpeople", "realtime"}))
            return false;
        const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
        KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
        KTSocketIOClient::setTimeScaleForTesting(0.05);
        ChatViewController::setTimeScaleForTesting(0.05);
        ChatViewController::setBeepHookForTesting([this] { ++beeps; });
        return true;
    }
    // A fresh screen for the account; `sms` are the account's text-message numbers.
    void openScreen(const QString &key = QStringLiteral("chat-key-alpha"), qint64 userId = 101,
                    const QStringList &sms = {})
    {
        standIn.reset();
        control("POST", "/state", QVariantMap{{"chat", QVariant()}, {"chatPeopleDelays", QVariant()}});
        clearServerLog();
        signIn(key, userId, sms);
        screen = new ChatViewController;
        screen->resize(900, 600);
        screen->show();
        logs.clear();
        beeps = 0;
    }
    void closeScreen()
    {
        delete screen;
        screen = nullptr;
        KTSocketIOClient::disconnectAll();
        QTest::qWait(50);
    }
    void signIn(const QString &key, qint64 userId, const QStringList &sms = {})
    {
        KTLoginManager::instance()->writeTokenFile(key);
        QVariantMap credentials{{"userid", userId}};
        credentials.insert("sms", sms);
        KTLoginManager::instance()->writeCredentialsFile(credentials);
        KTLoginManager::instance()->cachedSIPCredentials();
    }
    QByteArray control(const QByteArray &method, const QString &path, const QVariant &body = {})
    {
        return standIn.control(method, path, body.isValid() ? KTJson::serialize(body) : QByteArray());
    }
    void clearServerLog() { standIn.control("DELETE", "/realtime/log"); }
    // The events the chat service received, oldest first: name and the parsed arguments.
    QList<QPair<QString, QVariantList>> received()
    {
        const QByteArray raw = standIn.control("GET", QStringLiteral("/realtime/log?type=event&port=%1").arg(kChat));
        QList<QPair<QString, QVariantList>> out;
        for (const QVariant &v : KTJson::parse(raw).toList()) {
            const QVariantMap e = v.toMap();
            out.append({e.value("event").toString(), e.value("args").toList()});
        }
        return out;
    }
    // The first arguments of every event of that name.
    QVariantList sent(const QString &event)
    {
        QVariantList out;
        for (const auto &e : received()) {
            if (e.first == event)
                out << (e.second.isEmpty() ? QVariant() : e.second.constFirst());
        }
        return out;
    }
    int count(const QString &event) { return int(sent(event).size()); }
    void reply(const QString &event, const QVariantList &args, int delayMs = 0, const QString &mode = "args")
    {
        control("POST", "/realtime/reply",
                QVariantMap{{"port", kChat}, {"event", event}, {"args", args}, {"delayMs", delayMs}, {"mode", mode}});
    }
    // Lets go of the answers held back by reply(..., "hold").
    void release(const QString &event)
    {
        control("POST", "/realtime/release", QVariantMap{{"port", kChat}, {"event", event}});
    }
    // Returns once everything the service sent before now on the connection has been read: an
    // event sent after it arrives after it.
    void sync()
    {
        const QString marker = QStringLiteral("sync_%1").arg(++syncs);
        control("POST", "/realtime/emit", QVariantMap{{"port", kChat}, {"event", marker}});
        QTRY_VERIFY_WITH_TIMEOUT(logs.count("Received event: " + marker) == 1, 30000);
    }
    int syncs = 0;
    void connectAndLoad()
    {
        const int before = logs.count("[ChatViewController] Loaded ");
        screen->connectSocketIO();
        QTRY_VERIFY_WITH_TIMEOUT(logs.count("[ChatViewController] Loaded ") > before, 10000);
    }
    // Pushes a conversation list as the service would, and waits until the screen took it.
    void pushList(const QVariantList &list)
    {
        const int before = logs.count("[ChatViewController] Loaded ");
        control("POST", "/realtime/emit", QVariantMap{{"port", kChat}, {"event", "conversations"}, {"args", QVariantList{list}}});
        QTRY_VERIFY_WITH_TIMEOUT(logs.count("[ChatViewController] Loaded ") > before, 10000);
    }
    void seedConversations(const QString &account, const QVariantList &list)
    {
        QVariantMap state = KTJson::parse(standIn.control("GET", "/chat/state")).toMap();
        QVariantMap accounts = state.value("accounts").toMap();
        QVariantMap acc = accounts.value(account).toMap();
        acc.insert("conversations", list);
        accounts.insert(account, acc);
        state.insert("accounts", accounts);
        control("POST", "/chat/state", state);
    }
    QVariantList serviceConversations(const QString &account = QStringLiteral("alpha"))
    {
        return KTJson::parse(standIn.control("GET", "/chat/state"))
            .toMap().value("accounts").toMap().value(account).toMap().value("conversations").toList();
    }
    ChatConversationPtr find(const QString &uuid)
    {
        for (const auto &c : std::as_const(screen->conversations)) {
            if (c->uuid == uuid)
                return c;
        }
        return {};
    }
    QString openUuid() const { return screen->selectedConversation ? screen->selectedConversation->uuid : QString(); }
    // Runs `act` on the next popup menu or modal dialog that shows. The poller ends with `owner`
    // (the test's screen), so one that saw nothing cannot act in a later test or write into a
    // finished one.
    static void onNextPopup(QObject *owner, std::function<void(QWidget *)> act)
    {
        auto *timer = new QTimer(owner);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
            QWidget *w = QApplication::activePopupWidget();
            if (!w)
                w = QApplication::activeModalWidget();
            if (w && w->isVisible()) {
                timer->stop();
                timer->deleteLater();
                act(w);
            }
        });
        timer->start(10);
    }
};
