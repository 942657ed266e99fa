#pragma once

#include "ApptBootBundle.h"

#include <QSharedPointer>
#include <QWidget>
#include <functional>

// The sheet that imports appointments from a calendar file or address: a preview request, then
// a commit of the events left ticked.
class ApptImportSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptImportSheetController(QWidget *parent = nullptr);
    ~ApptImportSheetController() override;

    QSharedPointer<ApptBootBundle> bundle;
    // False on Cancel and Escape; after a commit, whether anything was imported.
    std::function<void(bool imported)> completion;

    // Builds the import form once.
    void load();
    // Reads and checks the file off the GUI thread, as a choice in the file dialog does.
    void chooseFilePath(const QString &path);

    class Private;

private:
    Private *d;
};
