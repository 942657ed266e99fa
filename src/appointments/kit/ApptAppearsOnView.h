#pragma once

#include "ApptCalendarInfo.h"
#include "ApptLiveSectionView.h"

#include <QList>
#include <QString>
#include <functional>

class QCheckBox;

// The calendars a schedule appears on, as check boxes. Live mode (an existing schedule): the
// list comes from the service and each tick or untick is saved at once, then the list reloads.
// Collect-only mode (a schedule not made yet): the boxes come from the caller's calendar records
// and the caller reads the ticked ones with checkedCalendarIds.
class ApptAppearsOnView : public ApptLiveSectionView
{
public:
    ApptAppearsOnView(long long scheduleId, QWidget *parent = nullptr);
    ApptAppearsOnView(const QList<ApptCalendarInfo> &calendars, long long preselectedCalendarId,
                      QWidget *parent = nullptr);
    ~ApptAppearsOnView() override;

    // Collect-only mode: the ids of the ticked boxes, in list order.
    QList<long long> checkedCalendarIds() const;

    // Live mode: called after a tick or untick was saved.
    std::function<void()> onChanged;

    class Private;

private:
    Private *d;
};

// "Personal" for "OWNED", "Shared" for "SHARED", else empty.
QString apptCalendarKindLabel(const QString &kind);
// A check box "name   (label)", or the bare name; an "&" of the name is shown as such.
QCheckBox *apptCalendarCheckBox(const QString &name, const QString &kindLabel);
