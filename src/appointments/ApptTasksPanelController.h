#pragma once

#include "ApptBootBundle.h"

#include <QSharedPointer>
#include <QWidget>
#include <functional>

// The to-dos panel beside the appointments grid.
class ApptTasksPanelController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptTasksPanelController(QWidget *parent = nullptr);

    QSharedPointer<ApptBootBundle> bootBundle;
    std::function<void()> onClose; // the panel's close button
    std::function<void()> onTasksChanged; // after the panel changed a task

    // Reloads the open and done to-dos and the account users.
    void reload();
};
