#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>

// The side tile with the conversation of an appointment's people.
class ApptChatTileController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptChatTileController(QWidget *parent = nullptr);

    QList<QVariantMap> people; // "name" and "digits"

    std::function<void(const QString &conversationUuid)> onBorrowChatView;
    std::function<void()> onReturnChatView;
    std::function<void(const QString &uuid, const QString &fallbackNumber)> onOpenConversation;
    std::function<void()> onClose;

    // Puts the lent chat view into the tile; null shows that chat is unavailable.
    void adoptSharedChatView(QWidget *chatView);
    // Runs once: stops the tile's real-time handling and gives a borrowed view back.
    void shutdown();
};
