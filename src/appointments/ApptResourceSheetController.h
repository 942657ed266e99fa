#pragma once

#include <QVariantMap>
#include <QWidget>
#include <functional>

class QLayout;

// The settings sheet of one schedule. Its layout helper is shared with the form kit's live
// sections.
class ApptResourceSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptResourceSheetController(QWidget *parent = nullptr);

    QVariantMap resource; // empty creates a new schedule
    QVariantMap boot; // the boot bundle as a map
    bool personal = false; // the owner's presentation of the schedule
    std::function<void()> onChanged; // a live section saved a change; the sheet stays open
    std::function<void(bool saved)> completion;

    // Builds the form the first time.
    void load();

    // Empties a layout: every item is taken out; a widget is hidden, unparented and deleted
    // later; a nested layout is emptied the same way and deleted later; the layout itself stays.
    static void clearLayout(QLayout *layout);
};
