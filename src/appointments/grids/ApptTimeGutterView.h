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
    // The second zone's time of day (minutes) at the instant the viewer's zone shows as that
    // minute of the date; the minute itself when the instant cannot be read.
    int secondZoneMinutes(int minute) const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
