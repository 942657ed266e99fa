#pragma once

#include <QString>
#include <QTimeZone>
#include <QWidget>

// The painted hour column beside the day grid: the grid zone's hours, and the viewer's own hours
// in a second column while that is shown. The appointments screen writes the fields and repaints.
class ApptTimeGutterView : public QWidget
{
    Q_OBJECT
public:
    explicit ApptTimeGutterView(QWidget *parent = nullptr);

    QTimeZone mainZone;
    QTimeZone secondZone;
    QString date; // "yyyy-MM-dd"
    bool showSecondZone = false;
};
