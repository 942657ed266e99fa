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

    QSharedPointer<ApptBootBundle> bootBundle;
    QVariantMap preset; // slot preset: "date", "time" and "resourceId" are read
    std::function<void(bool saved)> onFinished;

    // Builds the form once from the fields.
    void load();
};
