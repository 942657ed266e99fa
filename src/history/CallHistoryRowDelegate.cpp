/*
 * Paints the rows of the call log and keeps pictures of them, so that a row whose look is
 * unchanged is drawn as one pixmap. paint() takes the layout from the screen and the record from
 * its model, then either draws directly, copies a kept picture, or draws a new picture and keeps
 * it. The direct way and the picture both go through paintRow(), which makes them look alike. The
 * store of pictures is bounded by rows and bytes, and the pictures unused for longest are dropped
 * first.
 */
#include "CallHistoryRowDelegate.h"

#include "CallHistoryRowLayout.h"
#include "CallHistoryViewController.h"
#include "CallHistoryListModel.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTShellTheme.h"
#include "KTTextLine.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>

using KTPhoneKit::KTTextLine;

namespace {

// The arrow at the size it is shown, scaled once as a label with scaled contents would.
QPixmap arrowPixmap(const QString &name, int size, qreal ratio)
{
    // A null pixmap is the answer for no name and for an unknown image; paintRow() then draws no
    // arrow.
    if (name.isEmpty())
        return {};
    // QPixmapCache is shared by the whole application, hence the prefix. Size and ratio are part
    // of the key because the scaled pixels depend on both.
    const QString key = QStringLiteral("kt-callhistory-arrow-%1-%2-%3").arg(name).arg(size).arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const QPixmap source = KTImages::imagePixmap(name);
    if (source.isNull())
        return {};
    // An arrow of size 16 at ratio 2 is scaled to 32 device pixels; the ratio set on the pixmap
    // makes it cover 16 again when drawn.
    const int device = qRound(size * ratio);
    pixmap = source.scaled(device, device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace

CallHistoryRowDelegate::CallHistoryRowDelegate(CallHistoryViewController *screen, QObject *parent)
    : KTScreenRowDelegate(parent)
    , m_screen(screen)
{
}

void CallHistoryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const CallHistoryRowLayout row = m_screen->rowLayout(index.row(), option.rect.size());
    const CallHistoryPtr record = m_screen->listModel()->recordAt(index.row());
    // A kept picture is a copy of what painting here gives: the row over the list's own plain
    // background, on whole device pixels, without effects on the painter.
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const QWidget *viewport = view ? view->viewport() : nullptr;
    const QBrush background = viewport ? viewport->palette().brush(viewport->backgroundRole()) : QBrush();
    const qreal ratio = painter->device()->devicePixelRatioF();
    const QTransform &transform = painter->transform();
    // A fractional ratio or offset would put row edges between device pixels: 61 high at ratio 1.5
    // is 91.5 pixels. A scaled or rotated painter, or a background that is not one opaque colour,
    // could not be matched by a copy either.
    const bool keepable = record && !row.nameText.isEmpty() && viewport && viewport->autoFillBackground()
                          && background.style() == Qt::SolidPattern && background.isOpaque() && ratio == std::floor(ratio)
                          && transform.type() <= QTransform::TxTranslate && transform.dx() == std::floor(transform.dx())
                          && transform.dy() == std::floor(transform.dy()) && painter->opacity() == 1.0
                          && painter->compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!keepable) {
        ++m_drawnPaints;
        paintRow(painter, option, index, row);
        return;
    }
    // What the picture depends on has to be in here. If paintRow() comes to read something new,
    // such as another setting, it must be added, or old pictures stay in use after it changes.
    Look look{row,
              option.rect.size(),
              ratio,
              int(option.state),
              int(option.features),
              KTAppearance::instance()->isDark(),
              QApplication::palette().cacheKey(),
              option.palette.cacheKey(),
              background.color().rgba(),
              QApplication::font()};
    // Only the first row has no hairline: the row number matters no further.
    look.layout.row = row.row > 0 ? 1 : 0;
    ++m_paints;
    // The record's address only finds the entry; the look decides. A local record completed in
    // place keeps its address, but its changed texts give another layout, so the row is drawn
    // again.
    const auto kept = m_kept.find(record.data());
    if (kept != m_kept.end() && kept->look == look) {
        // m_paints serves as a clock: the stamp marks this picture as the latest used, which
        // keep() goes by when it makes room.
        kept->used = m_paints;
        ++m_keptPaints;
        painter->drawPixmap(option.rect.topLeft(), kept->pixmap);
        return;
    }
    ++m_drawnPaints;
    // The pixmap is sized in device pixels: a row of 320 by 60 at ratio 2 takes 640 by 120.
    QPixmap pixmap(option.rect.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(background.color());
    {
        // The inner block ends this painter before the pixmap is drawn and stored. A new painter
        // starts with default render hints, so they are copied, and the rectangle moves to the
        // origin because the pixmap holds this row alone.
        QPainter rowPainter(&pixmap);
        rowPainter.setRenderHints(painter->renderHints());
        QStyleOptionViewItem at(option);
        at.rect = QRect(QPoint(0, 0), option.rect.size());
        paintRow(&rowPainter, at, index, row);
    }
    painter->drawPixmap(option.rect.topLeft(), pixmap);
    keep(record.data(), look, pixmap);
}

// The pictures of the rows painted last are kept, up to a size: a screen's worth and more.
void CallHistoryRowDelegate::keep(const CallHistory *record, const Look &look, const QPixmap &pixmap) const
{
    constexpr int kMaxRows = 96;
    constexpr qint64 kMaxBytes = 24 * 1024 * 1024;
    // Replaces an older picture of the same record, so there is one per record, in its latest
    // look.
    m_kept.insert(record, Kept{look, pixmap, m_paints});
    qint64 bytes = 0;
    for (const Kept &k : std::as_const(m_kept))
        bytes += qint64(k.pixmap.width()) * k.pixmap.height() * 4;
    // Either limit starts the trimming. Pictures of 640 by 120 take 307200 bytes, so the 82nd goes
    // over 24 MB, well before 96 rows are reached.
    if (m_kept.size() <= kMaxRows && bytes <= kMaxBytes)
        return;
    // The least recently painted go until a quarter of the room is free again.
    QList<std::pair<quint64, const CallHistory *>> order;
    for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it)
        order.append({it->used, it.key()});
    std::sort(order.begin(), order.end());
    // Stops once both are met, 72 rows and 18 MB; in that example 61 pictures remain. The keys
    // come from a separate list, so removing entries does not disturb the loop.
    for (const auto &[used, key] : std::as_const(order)) {
        if (m_kept.size() <= kMaxRows * 3 / 4 && bytes <= kMaxBytes * 3 / 4)
            break;
        const QPixmap &dropped = m_kept.value(key).pixmap;
        bytes -= qint64(dropped.width()) * dropped.height() * 4;
        m_kept.remove(key);
    }
}

void CallHistoryRowDelegate::paintRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                                      const CallHistoryRowLayout &row) const
{
    // The item's background and selection first, as behind a row of its own.
    KTScreenRowDelegate::paint(painter, option, index);
    // A row without a name text shows only its background, and paint() keeps no picture of it.
    if (row.nameText.isEmpty())
        return;
    const QRect all(QPoint(0, 0), option.rect.size());
    painter->save();
    // The layout's rectangles are relative to the row's top left corner, so the painter is moved
    // there and clipped to the row.
    painter->translate(option.rect.topLeft());
    painter->setClipRect(all);
    if (row.local) {
        QColor tint = KTPhoneKit::blueColor();
        tint.setAlphaF(0.06f);
        painter->fillRect(all, tint);
    }
    // The hairline is the row's only use of its number, which is why paint() reduces it to 0 or 1.
    if (row.row > 0)
        painter->fillRect(QRect(0, 0, all.width(), 1), KTPhoneKit::fillColor());
    if (row.local) {
        // The inner save and restore confine antialiasing, pen and brush to the dot.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(KTPhoneKit::blueColor());
        painter->drawEllipse(row.dot);
        painter->restore();
    }
    const QPixmap arrow = arrowPixmap(row.arrowName, row.icon.width(), painter->device()->devicePixelRatioF());
    if (!arrow.isNull())
        painter->drawPixmap(row.icon.topLeft(), arrow);

    const bool compact = row.compact;
    const QColor secondary = KTShellTheme::secondaryTextColor();
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    KTTextLine::paintText(painter, row.name, row.nameText, CallHistoryRowLayout::nameFont(compact),
                          KTPhoneKit::primaryTextColor(), left, 1);
    KTTextLine::paintText(painter, row.date, row.dateText, CallHistoryRowLayout::dateFont(compact), secondary, right, 1);
    const QFont small = CallHistoryRowLayout::detailFont(compact);
    KTTextLine::paintText(painter, row.number, row.numberText, small, secondary, left, 1);
    KTTextLine::paintText(painter, row.status, row.statusText, small,
                          row.statusMissed ? KTPhoneKit::redColor() : secondary, right, 1);
    // An empty rectangle means that the layout has no summary line for this row.
    if (!row.summary.isEmpty())
        KTTextLine::paintText(painter, row.summary, row.summaryText, KTPhoneKit::font(compact ? 10 : 11, 400), secondary,
                              left, 0);
    painter->restore();
}
