#pragma once

#include <QListView>

class CallIntelligenceViewController;

// The call-intelligence list: rows painted by CIRowDelegate from their layouts. The pointer is
// handled here: buttons painted in a row look raised under it and pressed while held, a click on
// one runs its action for the row, and tool tips and the pointing hand come from the row's pieces.
class CIListView : public QListView
{
    Q_OBJECT
public:
    CIListView(CallIntelligenceViewController *screen, QWidget *parent = nullptr);

    // The row and piece under the pointer, and the one a press went down on (-1 for none).
    int hoveredRow() const { return m_hoveredRow; }
    int hoveredItem() const { return m_hoveredItem; }
    int pressedRow() const { return m_pressedRow; }
    int pressedItem() const { return m_pressedItem; }
    // Forgets the pointer's piece (the rows changed under it) and looks again where it is.
    void resetPointer();

protected:
    bool viewportEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    // The row and the index of its piece at a viewport point (piece -1: none).
    QPair<int, int> pieceAt(const QPoint &point) const;
    void setHovered(int row, int item);
    void repaintRow(int row);

    CallIntelligenceViewController *m_screen;
    int m_hoveredRow = -1;
    int m_hoveredItem = -1;
    int m_pressedRow = -1;
    int m_pressedItem = -1;
};
