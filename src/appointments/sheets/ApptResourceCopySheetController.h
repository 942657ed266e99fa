#pragma once

#include <QVariantMap>
#include <QWidget>
#include <functional>

class ApptFormView;

// The sheet that copies a schedule under a new name.
class ApptResourceCopySheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptResourceCopySheetController(QWidget *parent = nullptr);
    ~ApptResourceCopySheetController() override;

    QVariantMap source; // the schedule to copy, as the service sends it
    std::function<void(bool copied)> completion;

    // Builds the copy form once; later calls do nothing.
    void load();
    ApptFormView *form() const;

    class Private;

private:
    Private *d;
};
