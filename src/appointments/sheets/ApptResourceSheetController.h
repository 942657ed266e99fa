#pragma once

#include <QVariantMap>
#include <QWidget>
#include <functional>

class QLayout;

// The settings sheet of one schedule: general fields and weekly hours saved by one Save, and live
// sections (booking windows and link, linked schedules, external calendars, calendars and
// viewers) that send each change at once. Its layout helper is shared with the form kit's live
// sections. The presenter sets the fields, calls load and shows the sheet; the sheet never closes
// itself.
class ApptResourceSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptResourceSheetController(QWidget *parent = nullptr);
    ~ApptResourceSheetController() override;

    QVariantMap resource; // empty creates a new schedule
    QVariantMap bootMap; // the boot data as the settings screen holds it ("auth", "calendars", "resources")
    bool ownerMode = false; // the owner's form ("My schedule")
    std::function<void()> onChanged; // a live section saved a change; the sheet stays open
    std::function<void(bool saved)> completion;

    // Builds the form the first time.
    void load();

    // Empties a layout: every item is taken out; a widget is hidden, unparented and deleted
    // later; a nested layout is emptied the same way and deleted later; the layout itself stays.
    static void clearLayout(QLayout *layout);

    class Private;

private:
    Private *d;
};
