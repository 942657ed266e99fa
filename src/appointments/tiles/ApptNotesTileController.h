#pragma once

#include <QString>
#include <QWidget>
#include <functional>

// The side tile with a caller's customer notes, newest first.
class ApptNotesTileController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptNotesTileController(QWidget *parent = nullptr);
    ~ApptNotesTileController() override;

    QString number;
    QString name;
    std::function<void()> onClose;

    // Builds the frame and asks for the notes; called once, after the fields are set.
    void load();

    class Private;
    Private *d;
};
