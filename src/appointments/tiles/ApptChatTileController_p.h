/*
 * Keeps the chat tile's widgets, flags and lookup state out of its public class and declares the
 * steps from a list of people to a shown conversation. The resolving steps take an index, the
 * entries and the targets gathered so far, so a pass still under way carries its progress in
 * arguments and not in fields. The boolean fields stand beside them to mark what has been started,
 * asked for or shut down.
 */
#pragma once

#include "ApptChatTileController.h"

#include <QMetaObject>
#include <QPointer>
#include <QSharedPointer>

class ApptLabel;
class QPushButton;
class QVBoxLayout;
struct ChatConversation;

class ApptChatTileController::Private
{
public:
    explicit Private(ApptChatTileController *q);

    void buildFrame();
    void setStatus(const QString &text);
    void requestChatView();
    QString fallbackNumber() const;

    // Finding or creating the conversation.
    void connectAndStart();
    void startLookup();
    // The targets come in by value, so a step can add to its own copy without changing the
    // caller's list.
    void resolvePerson(int index, const QList<QVariantMap> &entries, QList<QVariantMap> targets);
    void resolveHandle(const QString &handle, const QString &digits, int index, const QList<QVariantMap> &entries,
                       QList<QVariantMap> targets);
    void handleAutoCompleteAck(const QList<QVariant> &args, const QString &handle, const QString &digits, int index,
                               const QList<QVariantMap> &entries, QList<QVariantMap> targets);
    void addNumberTarget(const QString &digits, QList<QVariantMap> targets, int index,
                         const QList<QVariantMap> &entries);
    void handleConversations(const QVariant &data);
    bool matchesConversation(const QSharedPointer<ChatConversation> &conversation) const;
    void createConversation();
    void handleNewConversationAck(const QList<QVariant> &args);

    ApptChatTileController *q;
    ApptLabel *titleLabel = nullptr;
    QPushButton *openButton = nullptr;
    QPushButton *closeButton = nullptr;
    QWidget *body = nullptr;
    QVBoxLayout *bodyLayout = nullptr;
    ApptLabel *statusLabel = nullptr;
    QString handlerKey;
    QList<QVariantMap> targets;
    QString createdConversationUuid;
    // The view is only lent to the tile. QPointer turns null by itself if its owner destroys it,
    // so no dangling pointer stays here.
    QPointer<QWidget> chatView;
    bool borrowRequested = false;
    qint64 myUserId = 0;
    QMetaObject::Connection connectObserver;
    bool observerInstalled = false;
    bool resolving = false;
    bool shutDown = false;
    bool started = false;
    // A "new_conversation" is out and unanswered: no second one is sent meanwhile.
    bool creating = false;
};

// The comparison key of a phone number: its ASCII digits, a leading 1 of exactly 11 dropped.
QString chatTileDigits(const QString &text);
