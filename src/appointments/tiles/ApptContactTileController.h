#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>

// The side tile of a caller's contact, beside the appointments grid: finds the address-book
// contact behind a number and shows its card.
class ApptContactTileController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptContactTileController(QWidget *parent = nullptr);
    ~ApptContactTileController() override;

    QString number;
    QString name;
    // Optional: the screen's address-book lookup; without it the appointment service's search.
    std::function<void(const QString &number, QObject *context, std::function<void(const QVariantMap &)> done)>
        lookupContact;

    std::function<void(const QString &number, const QString &name)> onOpenInContacts;
    std::function<void(const QString &number)> onCall;
    std::function<void(const QString &number, const QString &name)> onMessage;
    std::function<void(const QString &handle)> onChatWithHandle;
    std::function<void(const QString &handle)> onVideoWithHandle;
    std::function<void()> onClose;

    // Builds the frame and looks the number up; called once, after the fields are set.
    void load();

    class Private;
    Private *d;
};
