#pragma once

#include "ApptBootBundle.h"

#include <QSharedPointer>
#include <QWidget>
#include <functional>

// The to-dos panel beside the appointments grid: the signed-in user's open to-dos grouped as
// overdue, today and upcoming (sub-tasks under their parent), a collapsible done section, and an
// editor that takes the list's place. Every change goes to the service and is followed by a
// reload; nothing is changed locally.
class ApptTasksPanelController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptTasksPanelController(QWidget *parent = nullptr);
    ~ApptTasksPanelController() override;

    QSharedPointer<ApptBootBundle> bundle; // the screen's boot bundle (may be null)
    std::function<void()> onChanged; // after every rebuild of the list
    std::function<void()> onClose; // the panel's close button

    // Fetches the open and done to-dos and, until one fetch succeeded, the account users.
    void reload();

    class Private;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Private *d;
};
