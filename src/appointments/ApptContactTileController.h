/*
 * Declares a widget configured through public fields and callbacks, with its lookup kept behind a
 * private class.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>

// The side tile of a caller's contact, beside the appointments grid.
class ApptContactTileController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptContactTileController(QWidget *parent = nullptr);
    ~ApptContactTileController() override;

    QString number;
    QString name;
    // Like the callbacks below, this starts out empty, and calling an empty std::function throws,
    // so test it first.
    std::function<void(const QString &number, QObject *context, std::function<void(const QVariantMap &)> done)>
        contactLookup;

    std::function<void(const QString &number)> onShowContact;
    std::function<void(const QString &number)> onCall;
    std::function<void(const QString &number, const QString &name)> onChat;
    std::function<void(const QString &handle)> onChatWithHandle;
    std::function<void(const QString &handle)> onVideoWithHandle;
    std::function<void()> onClose;

    // Public, so code that includes the _p header can reach fetchContact() through d.
    class Private;
    // Owned by the tile.
    Private *d;
};
