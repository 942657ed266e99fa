#pragma once

#include "CallHistoryRowLayout.h"
#include "KTScreenRowDelegate.h"

#include <QFont>
#include <QHash>
#include <QPixmap>

class CallHistory;
class CallHistoryViewController;

// Paints the rows of the call log from their layouts (arrow, texts, local tint and dot, hairline,
// summary), over the background and selection of the screen lists. A row's picture is kept while
// everything it is painted from stays the same, so rows moved by a new call or repainted by the
// list are copied instead of laid out and drawn again.
class CallHistoryRowDelegate : public KTScreenRowDelegate
{
    Q_OBJECT
public:
    CallHistoryRowDelegate(CallHistoryViewController *screen, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Rows painted from a kept picture and rows drawn, since the delegate was made.
    int keptPaints() const { return m_keptPaints; }
    int drawnPaints() const { return m_drawnPaints; }

private:
    // Everything a row's pixels depend on besides the shared images.
    struct Look
    {
        CallHistoryRowLayout layout;
        QSize size;
        qreal ratio = 1;
        int state = 0;
        int features = 0;
        bool dark = false;
        qint64 appPalette = 0;
        qint64 rowPalette = 0;
        QRgb background = 0;
        QFont appFont;
        bool operator==(const Look &other) const = default;
    };
    struct Kept
    {
        Look look;
        QPixmap pixmap;
        quint64 used = 0;
    };

    void paintRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                  const CallHistoryRowLayout &row) const;
    void keep(const CallHistory *record, const Look &look, const QPixmap &pixmap) const;

    CallHistoryViewController *m_screen;
    mutable QHash<const CallHistory *, Kept> m_kept;
    mutable quint64 m_paints = 0;
    mutable int m_keptPaints = 0;
    mutable int m_drawnPaints = 0;
};
