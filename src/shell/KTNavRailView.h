#pragma once

#include "KTSurfaceID.h"

#include <QHash>
#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>

struct KTServiceEntry;
class QMenu;

// One button of the rail.
struct KTNavRailItem
{
    KTSurfaceID surfaceId;
    QString title;
    QString symbol;
    QString fallbackGlyph;
    QString description;
    std::shared_ptr<KTServiceEntry> entry;
    // Never drawn on the rail; offered only in the More menu.
    bool menuOnly = false;
    // Sits at the bottom above the toggle area and never overflows.
    bool pinnedBottom = false;
    // Layout output: not drawn, offered in the More menu.
    bool overflowed = false;
    QRect rect;
};

// The vertical strip of surface buttons down the left edge of the shell window: expanded (with
// captions) or collapsed, buttons that do not fit folded into a More menu, an Add button pinned at
// the bottom, count badges and a mark on surfaces with a call. It only reports choices.
class KTNavRailView : public QWidget
{
    Q_OBJECT
public:
    explicit KTNavRailView(QWidget *parent = nullptr);

    void reloadItems();
    void setSelectedSurface(const KTSurfaceID &surfaceID);
    KTSurfaceID selectedSurface() const { return m_selectedSurfaceId; }
    void setBadgeCount(int count, const KTSurfaceID &surfaceID);
    int badgeCount(const KTSurfaceID &surfaceID) const;
    void setSurfaceCallActive(bool active, const KTSurfaceID &surfaceID);
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    int railWidth() const;
    QRect rectForSurface(const KTSurfaceID &surfaceID);
    // The buttons after a layout pass for the current size.
    QList<KTNavRailItem> items();
    QSize sizeHint() const override;

    // The rail's own ids: the Add button and the More button.
    static const KTSurfaceID AddSurfaceID;  // "testmenu"
    static const KTSurfaceID MoreSurfaceID; // "kt.rail.more"

Q_SIGNALS:
    void didSelectSurface(KTSurfaceID surfaceID, bool secondary);
    void didToggleWidth();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int buttonHeight() const;
    void layoutItems();
    int indexAt(const QPoint &point) const;
    QPixmap itemIcon(const KTNavRailItem &item, int size, const QColor &colour) const;
    QString toolTipForItem(const KTNavRailItem &item) const;
    void paintItem(QPainter &painter, const KTNavRailItem &item, bool selected, bool hovered, int badge);
    void paintBadge(QPainter &painter, int ix, int iy, int badge);
    void paintToggle(QPainter &painter);
    void showMoreMenu();

    QList<KTNavRailItem> m_items;
    int m_moreIndex = -1;
    bool m_expanded = true;
    KTSurfaceID m_selectedSurfaceId;
    QHash<KTSurfaceID, int> m_badgeCounts;
    QSet<KTSurfaceID> m_callActiveSurfaces;
    int m_hoverIndex = -1;
    // Icons by surface, size and colour; dropped when the items or the appearance change.
    mutable QHash<QString, QPixmap> m_iconCache;
    QRect m_toggleRect;
    bool m_toggleHovered = false;
};
