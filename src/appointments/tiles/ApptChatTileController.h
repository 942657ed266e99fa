#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>

// The side tile with the conversation of some people: it finds or starts the conversation over
// the "chat" real-time service and shows it in the one shared chat view, which its presenter
// lends it and gets back through the callbacks. Starts on its first show.
class ApptChatTileController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptChatTileController(QWidget *parent = nullptr);
    ~ApptChatTileController() override;

    QList<QVariantMap> people; // "name", "handle" (with or without "@"), "digits"
    // Preset by a presenter that knows it (no lookup then); else filled in by the lookup.
    QString conversationUuid;

    std::function<void(const QString &conversationUuid)> onRequestChatView;
    std::function<void()> onReturnChatView;
    std::function<void(const QString &conversationUuid, const QString &number)> onOpenInChat;
    std::function<void()> onClose;

    // Puts the lent chat view into the tile; null shows that chat is unavailable. A view lent
    // after shutdown() goes straight back.
    void adoptSharedChatView(QWidget *view);
    // Runs once: stops the tile's real-time handling and gives a held view back.
    void shutdown();

    class Private;
    Private *d;

protected:
    void showEvent(QShowEvent *event) override;
};
