#pragma once

#include "ApptBookingLink.h"
#include "ApptBootBundle.h"

#include <QSharedPointer>
#include <QString>
#include <QWidget>
#include <functional>

// The sheet with a schedule's self-service booking link and the ways to pass it on. Its clipboard
// and share-menu operations are static: the appointments screen and the schedule sheet use them
// without a sheet.
class ApptBookingLinkSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptBookingLinkSheetController(QWidget *parent = nullptr);
    ~ApptBookingLinkSheetController() override;

    // Null: the data service's cached boot bundle at each use.
    QSharedPointer<ApptBootBundle> bundle;
    qint64 resourceId = 0; // 0: no schedule chosen in advance
    // Short confirmations; unset: a modal alert.
    std::function<void(const QString &)> onMessage;
    // Close button and Escape.
    std::function<void()> completion;

    // Builds the sheet and starts observing changes of the boot bundle.
    void load();

    // Puts a non-empty text on the system clipboard; nothing else, no message.
    static void copyToClipboard(const QString &text);
    // Pops up the link's share menu (copy, e-mail, text message) at the anchor.
    static void shareLink(const QSharedPointer<ApptBookingLink> &link, const QString &scheduleName, QWidget *anchor);

    class Private;

private:
    Private *d;
};
