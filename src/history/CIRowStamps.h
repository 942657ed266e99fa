#pragma once

#include "CIRowLayout.h"

#include <QCache>
#include <QLayoutItem>
#include <QHash>
#include <QIcon>
#include <QSize>
#include <QSizePolicy>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QLayout;
class QLayoutItem;
class QPainter;
class QPushButton;
class QSlider;
class QStyle;
class QToolButton;
class QWidget;
class CIStampItem;

// Lays out and paints call-intelligence rows without a widget per row. Each piece of a row is
// measured by a hidden stamp widget made with the same factory calls as the row widget it stands
// for (a label, a button, a circle...), and the pieces are placed by Qt's own box layouts, so a
// painted row keeps the exact geometry of the widgets it replaces.
class CIRowStamps
{
public:
    CIRowStamps();
    ~CIRowStamps();
    CIRowStamps(const CIRowStamps &) = delete;
    CIRowStamps &operator=(const CIRowStamps &) = delete;

    // Builders of row pieces. Each adds an item to `out` and returns the layout item that places
    // it; the item behaves as the widget would in a layout, and the setters on it are the widget's.
    CIStampItem *label(CIRowLayout &out, const QString &text, int weight, const QColor &color, double pixelSize);
    CIStampItem *shrinkingLabel(CIRowLayout &out, const QString &text, int weight, const QColor &color,
                                double pixelSize);
    // A word-wrapped plain label, aligned left and top, optionally selectable with the mouse.
    CIStampItem *wrappedLabel(CIRowLayout &out, const QString &text, double pixelSize, bool selectable);
    CIStampItem *bodyLabel(CIRowLayout &out, const QString &html);
    CIStampItem *symbolLabel(CIRowLayout &out, const QString &symbol, const QColor &color, int size,
                             const QString &toolTip = {});
    CIStampItem *iconButton(CIRowLayout &out, const QString &symbol, const QColor &color, int size,
                            const QString &toolTip, const QString &action);
    // An icon button with text beside the icon (the brief button).
    CIStampItem *textButton(CIRowLayout &out, const QString &symbol, const QColor &color, int iconSize,
                            const QString &toolTip, const QString &text, const QFont &font, const QString &action);
    CIStampItem *pushButton(CIRowLayout &out, const QString &text, const QFont &font, const QString &action);
    CIStampItem *circle(CIRowLayout &out, const QColor &color, const QString &text, const QString &symbol,
                        int diameter);
    CIStampItem *hairline(CIRowLayout &out);
    CIStampItem *timeLabel(CIRowLayout &out, const QString &text);
    CIStampItem *slider(CIRowLayout &out);
    // A plain widget of its own holding `inner` (a column, the player strip, a rating box); the
    // item of type `paintedAs` (or none) is painted over its whole rectangle.
    CIStampItem *container(CIRowLayout &out, QLayout *inner, int paintedAs = -1);

    // The style's spacing of a widget's own layout whose spacing is not set.
    int defaultHorizontalSpacing() const;
    int defaultVerticalSpacing() const;

    // Places a row: `rowLayout` is the row widget's layout, the row has this minimum and maximum
    // height; sets out.size and every item's rectangle. Deletes rowLayout.
    void place(CIRowLayout &out, QLayout *rowLayout, int width, int minimumHeight, int maximumHeight);

    // Paints a placed row at target's top-left (width and height from the layout). hoveredItem
    // and pressedItem are indexes of out.items (or -1); items in `skip` are drawn by live widgets.
    void paint(QPainter *painter, const CIRowLayout &row, const QPoint &origin, QWidget *styleWidget,
               int hoveredItem, int pressedItem, const QList<int> &skip) const;

    // The icon of a symbol at a size in a colour, made once.
    QIcon icon(const QString &symbol, const QColor &color, int size) const;
    // Drops the measured rich labels and icons (after an appearance change).
    void clearCaches();

private:
    QLabel *plainStamp(int weight, double pixelSize, int variant);
    QLabel *richStamp(const QString &html);
    void paintLabel(QPainter *painter, const CIRowItem &item, const QRect &rect) const;

    QWidget *m_styleHost = nullptr;
    QHash<QString, QLabel *> m_plain;
    mutable QCache<QString, QSharedPointer<QLabel>> m_rich;
    mutable QHash<QString, QIcon> m_icons;
    QToolButton *m_toolButton = nullptr;
    QPushButton *m_pushButton = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_selectable = nullptr;
};

// A piece of a row in a box layout, standing for a widget: its size facts are those of the widget
// (taken from its stamp when it was made), and its final place is written into the row's item.
// The setters are the widget's own; setAlignment (of QLayoutItem) is the alignment in the layout.
class CIStampItem : public QLayoutItem
{
public:
    CIStampItem(CIRowLayout *row, int index);
    ~CIStampItem() override;

    void setFixedWidth(int width);
    void setFixedHeight(int height);
    void setFixedSize(int width, int height);
    void setMinimumWidth(int width);
    void setMinimumHeight(int height);
    void setSizePolicy(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical);
    // The label's own text alignment.
    void setTextAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    QRect geometry() const override;
    bool isEmpty() const override { return false; }
    void invalidate() override;

private:
    friend class CIRowStamps;
    QSize rawHint() const;
    QSize rawMinimumHint() const;

    CIRowLayout *m_row;
    int m_index;
    QSize m_hint{-1, -1};
    QSize m_minimumHint{-1, -1};
    QSize m_minimum{0, 0};
    QSize m_maximum;
    QSizePolicy m_policy{QSizePolicy::Preferred, QSizePolicy::Preferred};
    std::function<int(int)> m_heightForWidth;
    QLayout *m_inner = nullptr;
    QRect m_rect;
};
