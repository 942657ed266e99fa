#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class ApptFormView;

// The sheet listing the users at a viewers path (a calendar's viewers, a schedule's assigned
// users): adds and removes them at once, and for a calendar switches "Everyone in the account".
class ApptAccessUsersSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptAccessUsersSheetController(QWidget *parent = nullptr);
    ~ApptAccessUsersSheetController() override;

    QString usersPath;
    QString title;
    QString hint; // empty: the default explanation
    qint64 calendarId = 0; // above 0: the list is a calendar's viewers
    bool viewersAll = false;
    std::function<void(bool changed)> completion;

    // Builds the form once and starts loading.
    void load();
    ApptFormView *form() const;

    class Private;

private:
    Private *d;
};
