#pragma once

#include "ApptBootBundle.h"

#include <QSharedPointer>
#include <QWidget>
#include <functional>

// The sheet that imports appointments from a calendar file or address.
class ApptImportSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptImportSheetController(QWidget *parent = nullptr);

    QSharedPointer<ApptBootBundle> bootBundle;
    std::function<void(bool imported)> onFinished;

    // Builds the import form once.
    void load();
};
