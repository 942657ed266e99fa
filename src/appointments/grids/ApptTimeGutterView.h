#pragma once

#include <QString>
#include <QTimeZone>
#include <QWidget>

// The painted hour column beside the day grid: the grid zone's hours, and the same instants in a
// second zone in a narrower, fainter left column while that is shown. The appointments screen
// writes the fields, sizes the gutter and repaints it; the gutter takes no input.
class ApptTimeGutterView : public QWidget
{
    Q_OBJECT
public:
    explicit ApptTimeGutterView(QWidget *parent = nullptr);
    ~ApptTimeGutterView() override;

    QTimeZone viewerZone; // the zone the grid is displayed in
    QTimeZone secondZone; // the computer's own zone
    QString date; // "yyyy-MM-dd"
    bool showSecondZone = false;

    // Both columns are painted: asked for, both zones valid and a date of at least ten characters.
    bool showsTwoZones() const;
    // Minutes the second zone is ahead of the viewer's zone at that day's midnight (0 when the
    // midnight cannot be read).
    int secondZoneOffsetMinutes() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
