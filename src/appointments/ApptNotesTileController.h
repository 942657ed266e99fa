#pragma once

#include <QString>
#include <QWidget>
#include <functional>

// The side tile with a caller's customer notes.
class ApptNotesTileController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptNotesTileController(QWidget *parent = nullptr);
    ~ApptNotesTileController() override;

    QString number;
    QString name;
    std::function<void()> onClose;

    class Private;
    Private *d;
};
