#pragma once

#include "ApptLiveSectionView.h"

#include <QString>
#include <functional>

// Who can see a schedule, saved at once: "Everyone in the account" (the service's viewer list of
// the schedule is empty) or "Only these people" (the listed people, each with a remove button,
// and a combo box to add a person of the account). The owner always sees the schedule; choosing
// "Only these people" on an open schedule lists the owner first. Going back to everyone asks, then
// removes the listed people one at a time. Every completion reloads the list from the service.
class ApptSharingView : public ApptLiveSectionView
{
public:
    ApptSharingView(long long scheduleId, const QString &scheduleName, long long ownerUserRid,
                    const QString &ownerName, bool viewerIsOwner, bool canShare, QWidget *parent = nullptr);
    ~ApptSharingView() override;

    // Called after every change the service accepted.
    std::function<void()> onChanged;

    class Private;

private:
    Private *d;
};
