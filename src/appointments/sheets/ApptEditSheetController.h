#pragma once

#include "Appointment.h"
#include "ApptBootBundle.h"
#include "ApptRangeBundle.h"

#include <QSharedPointer>
#include <QString>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>

// The appointment editor, shown in the appointments screen's tile panel: books a new appointment
// (optionally a weekly, two-weekly or monthly series) or edits an existing one. The presenter
// fills the public fields, calls load() and shows it; the sheet reports back only through the
// two callbacks and never hides or deletes itself.
class ApptEditSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptEditSheetController(QWidget *parent = nullptr);
    ~ApptEditSheetController() override;

    QSharedPointer<Appointment> appointment; // null for a new appointment
    QSharedPointer<ApptBootBundle> boot;
    // New appointment only: "typeId", "resourceId" (0 = none), "date", "time" ("9:30"), "outside".
    QVariantMap prefill;
    // The zone prefill's "date" and "time" are in (the presenter's grid); invalid: the sheet's own.
    QTimeZone prefillZone;
    // Open windows ({"startMin", "endMin"}) of a schedule on a date; no value without data.
    std::function<std::optional<QVariantList>(long long scheduleId, const QString &date)> windowsProvider;
    // The presenter's visible range; both empty when it shows a month or a year.
    QString rangeFrom;
    QString rangeTo;

    std::function<void(bool saved, const QSharedPointer<ApptRangeBundle> &bundle)> onFinished;
    std::function<void(const QSharedPointer<Appointment> &)> onCancelAppointment;

    class Private;
    Private *d;

    // Builds the form and starts loading, once.
    void load();
    bool hasUnsavedChanges() const;
    // Calls done once: true to discard the edits and go on, false to keep editing.
    void confirmDiscardIfNeeded(std::function<void(bool)> done);

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
};
