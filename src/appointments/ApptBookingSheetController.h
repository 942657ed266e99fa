#pragma once

#include "ApptBootBundle.h"

#include <QSharedPointer>
#include <QVariantMap>
#include <QWidget>
#include <functional>

// The sheet that opens time for self-service booking on a schedule, or edits one such window.
class ApptBookingSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptBookingSheetController(QWidget *parent = nullptr);

    QSharedPointer<ApptBootBundle> bootBundle;
    qint64 resourceId = 0;
    QVariantMap window; // an existing booking window; empty for a new one
    QVariantMap preset; // "date" and "time" are read
    std::function<void(bool saved)> onFinished;

    // Builds the editor once from the fields.
    void load();
};
