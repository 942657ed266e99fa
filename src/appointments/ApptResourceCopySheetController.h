#pragma once

#include <QVariantMap>
#include <QWidget>
#include <functional>

// The sheet that copies a schedule under a new name.
class ApptResourceCopySheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptResourceCopySheetController(QWidget *parent = nullptr);

    QVariantMap resource; // the schedule to copy
    std::function<void(bool saved)> completion;

    // Builds the copy form once.
    void load();
};
