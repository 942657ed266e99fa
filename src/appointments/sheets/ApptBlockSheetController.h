#pragma once

#include "ApptBootBundle.h"

#include <QSharedPointer>
#include <QVariantMap>
#include <QWidget>
#include <functional>

// The sheet that blocks time on one or more schedules, presented in the appointments screen's
// sheet dialog.
class ApptBlockSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptBlockSheetController(QWidget *parent = nullptr);
    ~ApptBlockSheetController() override;

    QSharedPointer<ApptBootBundle> bundle;
    QVariantMap preset; // slot preset: "date", "time" and "resourceId" are read
    // True once every target schedule has the block; false on Cancel and Escape.
    std::function<void(bool saved)> completion;

    // Builds the form once from the fields.
    void load();

    class Private;

private:
    Private *d;
};
