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
    ~ApptBookingSheetController() override;

    // Null: the data service's cached boot bundle at each use.
    QSharedPointer<ApptBootBundle> bundle;
    qint64 resourceId = 0; // 0: the sheet offers a schedule list
    QVariantMap window; // an existing booking window; empty for a new one
    QVariantMap preset; // "date" and "time" are read
    std::function<void(bool saved)> completion;

    // Builds the editor once from the fields.
    void load();
    // The service's reply to the last successful save when it was an object, else empty.
    QVariantMap savedWindow() const;

    class Private;

private:
    Private *d;
};
