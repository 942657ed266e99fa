#pragma once

#include "Appointment.h"
#include "ApptBootBundle.h"
#include "ApptRangeBundle.h"

#include <QSharedPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>

// The appointment editor, shown in the appointments screen's tile panel.
class ApptEditSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptEditSheetController(QWidget *parent = nullptr);

    QSharedPointer<Appointment> appointment; // null for a new appointment
    QSharedPointer<ApptBootBundle> bootBundle;
    QVariantMap preset; // slot preset; empty when editing
    std::function<std::optional<QVariantList>(qint64 scheduleId, const QString &isoDate)> windowsProvider;
    QString bundleFrom;
    QString bundleTo;

    std::function<void(bool saved, const QSharedPointer<ApptRangeBundle> &bundle)> onFinished;
    std::function<void(const QSharedPointer<Appointment> &)> onCancelAppointment;

    // Builds the form and starts loading, once.
    void load();
    bool hasUnsavedChanges() const;
    // Calls done once: true to discard the edits and go on, false to keep editing.
    void confirmDiscardIfNeeded(std::function<void(bool)> done);
};
