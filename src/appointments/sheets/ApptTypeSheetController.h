#pragma once

#include <QVariantMap>
#include <QWidget>
#include <functional>

class ApptFormView;

// The editor of one appointment type (or a new one): name, length, booking limits, colour, the
// schedules it can be booked on, reminder and confirmation messages, invitations, video and
// buffers. The opener sets type, boot and completion, calls load once and shows it; it saves
// through the appointment service and reports completion(true) after a save, (false) on Cancel.
class ApptTypeSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptTypeSheetController(QWidget *parent = nullptr);
    ~ApptTypeSheetController() override;

    QVariantMap type; // empty for a new type
    QVariantMap boot; // the settings screen's boot map; only "resources" is read
    std::function<void(bool saved)> completion;

    // Builds the form the first time; later calls do nothing.
    void load();
    ApptFormView *formView() const;

    class Private;

private:
    Private *d;
};
