#pragma once

#include <QString>
#include <QWidget>
#include <functional>

// The sheet listing the users at a viewers path (a calendar's viewers, a schedule's assigned users).
class ApptAccessUsersSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptAccessUsersSheetController(QWidget *parent = nullptr);

    QString usersPath;
    QString title;
    QString note;
    qint64 calendarId = 0; // above 0: the list is a calendar's viewers
    bool viewersAll = false;
    std::function<void(bool changed)> completion;

    // Builds the form once and starts loading.
    void load();
};
