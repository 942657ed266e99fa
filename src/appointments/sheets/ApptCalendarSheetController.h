#pragma once

#include <QVariantMap>
#include <QWidget>
#include <functional>

class ApptFormView;

// The sheet that creates a calendar (personal, or shared when `shared`) or edits one given as the
// service's map in `calendar`: name, description, and "Everyone in the account" or "Active".
class ApptCalendarSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptCalendarSheetController(QWidget *parent = nullptr);
    ~ApptCalendarSheetController() override;

    QVariantMap calendar; // empty: a new calendar is created
    bool shared = false; // for a new calendar only
    std::function<void(bool saved)> completion;
    std::function<void(qint64 calendarId)> onSaved; // right before completion(true)

    // Builds the form once; later calls do nothing.
    void load();
    ApptFormView *form() const;

    class Private;

private:
    Private *d;
};
