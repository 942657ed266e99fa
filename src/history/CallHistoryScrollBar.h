#pragma once

#include <QRect>
#include <QScrollBar>

// The call log's scroll bar: a change of its range or value is repainted only when what it
// shows changes (the handle's place and size, an end reached, enabled or not). A new call in a
// log of thousands changes the range by one row and rarely moves the handle by a pixel, and the
// style's scroll bar costs as much to paint as the rows on screen.
class CallHistoryScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    explicit CallHistoryScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Shown
    {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool scrolls = false;
        bool operator==(const Shown &other) const = default;
    };
    Shown shownNow() const;
    Shown m_painted;
    bool m_hasPainted = false;
};
